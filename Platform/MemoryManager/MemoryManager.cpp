// The engine's memory manager: size-class block pools in front of the C
// runtime heap, with running totals, a peak and the failure report.
#include "MemoryManager/MemoryManager.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Base/Base_Console.h"

// Tags of the manager's own requests. They are not stored anywhere.
#define MM_SOURCE_TAG "MemoryManager.cpp"
#define MM_HEADER_TAG "MemoryManager.h"

#if defined(CORVID_REPLACE_GLOBAL_NEW) && CORVID_REPLACE_GLOBAL_NEW
// The replacement operators live in their own file; referencing it from here
// keeps them linked into every program that uses the manager.
extern const bool g_MemoryManagerOwnsGlobalNew;
[[maybe_unused]] __attribute__((used)) static const bool* const s_globalNewAnchor = &g_MemoryManagerOwnsGlobalNew;
bool MemoryManager_OwnsGlobalNew() { return true; }
#else
bool MemoryManager_OwnsGlobalNew() { return false; }
#endif

// gcc says so with __SANITIZE_ADDRESS__, clang (before 16) only through
// __has_feature.
bool MemoryManager_UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::atomic<int> g_BucketCorrupt{0};

namespace {
std::atomic<MemoryManagerFailureHandler> s_failureHandler{nullptr};
}  // namespace
std::atomic<int64_t> g_BucketCheckCount{0};

void* g_RValueSlotFreeHead = nullptr;
std::atomic<int32_t> g_RValueSlotFreeCount{0};

constinit VMStackPool g_VMStackPool;
constinit RValueSlotPool g_RValueSlotPool;

namespace {

constexpr uint32_t kMagic1 = 0xdeadc0de;
constexpr uint32_t kMagic2 = 0xbaadb00b;
constexpr uint32_t kAlignedMarker = 0x1234abcd;
constexpr uint32_t kAlignedFlag = 0x80000000u;
constexpr size_t kHeaderBytes = sizeof(LargeBlockHeader);
// Requests beyond this fail before reaching the C heap (no allocator can
// serve them, and some sanitizer allocators stop the program instead of
// returning null).
constexpr size_t kMaxRequest = static_cast<size_t>(PTRDIFF_MAX) - kHeaderBytes;

// ---------------------------------------------------------------------------
// Locks. They are built in static storage on first use and never destroyed:
// operator new may run before and after every other static object.

Mutex& ManagerMutex() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* const mutex = ::new (static_cast<void*>(storage)) Mutex("MemoryManagerMutex");
  return *mutex;
}

Mutex& StringMutex() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* const mutex = ::new (static_cast<void*>(storage)) Mutex("MemoryManagerMutex");
  return *mutex;
}

constexpr int kStripeCount = 32;
alignas(Mutex) unsigned char s_stripeStorage[kStripeCount][sizeof(Mutex)];
Mutex* s_stripeLocks[kStripeCount];
std::atomic<bool> s_stripesReady{false};

Mutex& BlockStripeLock(const void* block) {
  if (!s_stripesReady.load(std::memory_order_acquire)) {
    std::lock_guard guard(ManagerMutex());
    if (!s_stripesReady.load(std::memory_order_relaxed)) {
      for (int i = 0; i < kStripeCount; ++i)
        s_stripeLocks[i] = ::new (static_cast<void*>(s_stripeStorage[i])) Mutex("MemoryManagerReallocMutex");
      s_stripesReady.store(true, std::memory_order_release);
    }
  }
  const auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  return *s_stripeLocks[(((a >> 8) ^ a) * 7u) & (kStripeCount - 1)];
}

// ---------------------------------------------------------------------------
// Large path.

struct LargeStats {
  int64_t bytesInUse;
  int64_t peak;
  int32_t liveBlocks;
};
LargeStats s_large;  // guarded by ManagerMutex

void* AllocRaw(size_t size, bool clear) {
  if (size == 0 || size > kMaxRequest) return nullptr;
  void* raw = clear ? std::calloc(1, size + kHeaderBytes) : std::malloc(size + kHeaderBytes);
  if (!raw) return nullptr;
  LargeBlockHeader header{};
  header.size = static_cast<uint32_t>(size);
  header.magic1 = kMagic1;
  header.magic2 = kMagic2;
  header.sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  std::memcpy(raw, &header, sizeof header);
  {
    std::lock_guard guard(ManagerMutex());
    s_large.bytesInUse += static_cast<int64_t>(size);
    s_large.liveBlocks += 1;
    if (s_large.bytesInUse > s_large.peak) s_large.peak = s_large.bytesInUse;
  }
  return static_cast<unsigned char*>(raw) + kHeaderBytes;
}

// The header words are read byte by byte in a function the sanitizers do not
// instrument: for an address the manager did not hand out (handed to the C
// runtime's free unchanged) the bytes in front of it belong to the C heap's
// own bookkeeping.
__attribute__((no_sanitize("address", "thread"))) uint32_t LoadWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The large-block header of `block` (directly in front of it or behind an
// aligned-block marker), or null when it has none. `usable` receives the
// bytes from `block` to the end of the allocation, `headerSize` the size
// recorded in the header.
//
// Only the 16 bytes in front of a block are read until they show a header
// of ours: every C heap block has its own 16-byte header there, but one the
// C heap maps on its own pages starts a page, and the page before it may not
// be mapped at all.
unsigned char* FindHeader(const void* block, size_t* usable, size_t* headerSize) {
  const auto* a = static_cast<const unsigned char*>(block);
  const uint32_t back = LoadWord(a - 4);
  const unsigned char* header = a - kHeaderBytes;
  if ((back & kAlignedFlag) && LoadWord(a - 8) == kAlignedMarker) header = a - (back & ~kAlignedFlag) - kHeaderBytes;
  if (LoadWord(header + 16) != kMagic2 || LoadWord(header + 12) != kMagic1) return nullptr;
  const size_t size = static_cast<size_t>(LoadWord(header + 8)) | static_cast<size_t>(LoadWord(header + 28)) << 32;
  const auto offset = static_cast<size_t>(a - (header + kHeaderBytes));
  if (offset > size) return nullptr;
  if (usable) *usable = size - offset;
  if (headerSize) *headerSize = size;
  return const_cast<unsigned char*>(header);
}

void FreeLarge(void* block) {
  size_t size = 0;
  unsigned char* header = FindHeader(block, nullptr, &size);
  if (!header) {
    std::free(block);
    return;
  }
  {
    std::lock_guard guard(ManagerMutex());
    s_large.bytesInUse -= static_cast<int64_t>(size);
    s_large.liveBlocks -= 1;
  }
  std::free(header);
}

// ---------------------------------------------------------------------------
// Chunk table: every chunk of the size-class pools as {start, last byte},
// sorted by start. Guarded by ManagerMutex.

struct PoolChunkTable {
  struct Entry {
    uintptr_t start;
    uintptr_t last;
  };
  Entry* entries;
  int32_t count;
  int32_t capacity;
};
PoolChunkTable s_chunkTable;
constexpr int32_t kChunkTableStart = 16;

bool MemoryManager_AddChunk(const void* start, const void* last) {
  std::lock_guard guard(ManagerMutex());
  PoolChunkTable& t = s_chunkTable;
  if (t.count + 1 >= t.capacity) {
    const int32_t capacity = t.capacity + t.capacity / 2;
    auto* grown = static_cast<PoolChunkTable::Entry*>(std::realloc(t.entries, sizeof(PoolChunkTable::Entry) * capacity));
    if (!grown) return false;
    t.entries = grown;
    t.capacity = capacity;
  }
  const PoolChunkTable::Entry entry{reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(last)};
  PoolChunkTable::Entry* end = t.entries + t.count;
  PoolChunkTable::Entry* at = std::upper_bound(
      t.entries, end, entry.start, [](uintptr_t s, const PoolChunkTable::Entry& e) { return s < e.start; });
  std::memmove(at + 1, at, sizeof(PoolChunkTable::Entry) * static_cast<size_t>(end - at));
  *at = entry;
  ++t.count;
  return true;
}

// ---------------------------------------------------------------------------
// Size-class pools.

constinit CBucket<8, 131072, 1> s_pool8;
constinit CBucket<16, 262144, 1> s_pool16;
constinit CBucket<32, 262144, 1> s_pool32;
constinit CBucket<64, 524288, 1> s_pool64;
constinit CBucket<128, 524288, 1> s_pool128;
constinit CBucket<256, 1048576, 1> s_pool256;
constinit CBucket<512, 2097152, 1> s_pool512;
constinit CBucket<16384, 262144, 1> s_pool16384;

constexpr int kSizeClassCount = 8;
CBucketBase* const s_sizeClassPools[kSizeClassCount] = {&s_pool8,   &s_pool16,  &s_pool32,  &s_pool64,
                                                        &s_pool128, &s_pool256, &s_pool512, &s_pool16384};
using PoolAllocFn = void* (*)(bool clear, size_t* failedSize);
const PoolAllocFn s_sizeClassAlloc[kSizeClassCount] = {
    [](bool c, size_t* f) { return s_pool8.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool16.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool32.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool64.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool128.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool256.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool512.AllocQuiet(c, f); },
    [](bool c, size_t* f) { return s_pool16384.AllocQuiet(c, f); },
};

using PoolTakeFn = int32_t (*)(void** out, int32_t max, size_t* failedSize);
const PoolTakeFn s_sizeClassTake[kSizeClassCount] = {
    [](void** o, int32_t m, size_t* f) { return s_pool8.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool16.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool32.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool64.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool128.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool256.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool512.TakeBlocks(o, m, f); },
    [](void** o, int32_t m, size_t* f) { return s_pool16384.TakeBlocks(o, m, f); },
};
constexpr size_t kSizeClassBytes[kSizeClassCount] = {8, 16, 32, 64, 128, 256, 512, 16384};

// The size class of a pool, -1 for a pool outside the table.
int SizeClassOfPool(const CBucketBase* pool) {
  for (int i = 0; i < kSizeClassCount; ++i)
    if (s_sizeClassPools[i] == pool) return i;
  return -1;
}

std::atomic<bool> s_poolsEnabled{false};
std::atomic<bool> s_poolsReady{false};

// ---------------------------------------------------------------------------
// Thread caches (see the header). Each thread's cache is a C-heap record
// found through a thread-local pointer; the owner alone changes it, and the
// counts are atomics only so that the usage figures can read them.

// Blocks a thread keeps per size class: at most a few KiB each for the small
// classes, two blocks of the largest. Half a cache is the batch moved at once.
constexpr int32_t kCacheCapacity[kSizeClassCount] = {128, 128, 128, 128, 64, 32, 16, 2};
constexpr int32_t kMaxCacheCapacity = 128;
static_assert(kMaxCacheCapacity / 2 <= CBucketBase::kMaxBatch);

struct ThreadCache {
  std::atomic<int32_t> count[kSizeClassCount];
  void* blocks[kSizeClassCount][kMaxCacheCapacity];
  ThreadCache* prev;
  ThreadCache* next;
};

constinit thread_local ThreadCache* t_cache = nullptr;
// Set when the thread's cache has been given back (the thread is ending) or
// could not be made: later requests of the thread take the pools' locks.
constinit thread_local bool t_cacheClosed = false;

// The live caches, for the usage figures. Built in static storage and never
// destroyed, like the manager's lock.
Mutex& CacheListMutex() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* const mutex = ::new (static_cast<void*>(storage)) Mutex("MemoryManagerCacheListMutex");
  return *mutex;
}
ThreadCache* s_cacheList = nullptr;  // guarded by CacheListMutex

// Gives a cache's blocks back to the pools and forgets the cache: the key's
// destructor when a thread ends.
void CloseThreadCache(void* record) {
  auto* cache = static_cast<ThreadCache*>(record);
  if (t_cache == cache) t_cache = nullptr;
  t_cacheClosed = true;
  for (int cls = 0; cls < kSizeClassCount; ++cls) {
    const int32_t count = cache->count[cls].load(std::memory_order_relaxed);
    for (int32_t at = 0; at < count; at += CBucketBase::kMaxBatch)
      s_sizeClassPools[cls]->GiveBlocks(cache->blocks[cls] + at, std::min(count - at, CBucketBase::kMaxBatch));
    cache->count[cls].store(0, std::memory_order_relaxed);
  }
  {
    std::lock_guard guard(CacheListMutex());
    if (cache->prev) cache->prev->next = cache->next;
    else s_cacheList = cache->next;
    if (cache->next) cache->next->prev = cache->prev;
  }
  std::free(cache);
}

// The calling thread's cache, made on its first pool request; null once the
// thread is ending (or without memory for the record).
ThreadCache* OpenThreadCache() {
  if (ThreadCache* cache = t_cache) return cache;
  if (t_cacheClosed) return nullptr;
  // The key's destructor gives the cache back when the thread ends.
  static pthread_key_t key;
  static const bool keyReady = pthread_key_create(&key, CloseThreadCache) == 0;
  auto* cache = keyReady ? static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache))) : nullptr;
  if (!cache || pthread_setspecific(key, cache) != 0) {
    std::free(cache);
    t_cacheClosed = true;
    return nullptr;
  }
  {
    std::lock_guard guard(CacheListMutex());
    cache->next = s_cacheList;
    if (s_cacheList) s_cacheList->prev = cache;
    s_cacheList = cache;
  }
  t_cache = cache;
  return cache;
}

// Bytes in every thread's cache.
int64_t CachedBytes() {
  std::lock_guard guard(CacheListMutex());
  int64_t bytes = 0;
  for (const ThreadCache* cache = s_cacheList; cache; cache = cache->next)
    for (int cls = 0; cls < kSizeClassCount; ++cls)
      bytes += static_cast<int64_t>(cache->count[cls].load(std::memory_order_relaxed)) *
               static_cast<int64_t>(kSizeClassBytes[cls]);
  return bytes;
}

// A block from the cache's stack for class cls, or null when it is empty.
[[gnu::always_inline]] inline void* CachePop(ThreadCache* cache, int cls, bool clear) {
  const int32_t n = cache->count[cls].load(std::memory_order_relaxed);
  if (n == 0) return nullptr;
  void* block = cache->blocks[cls][n - 1];
  cache->count[cls].store(n - 1, std::memory_order_relaxed);
  // The next block handed out is usually cold (freed long ago, or never
  // touched): start fetching it now.
  if (n > 1) __builtin_prefetch(cache->blocks[cls][n - 2], 1, 3);
  if (clear) std::memset(block, 0, kSizeClassBytes[cls]);
  return block;
}

// Pushes a freed block; a full stack first hands its older half back.
[[gnu::always_inline]] inline void CachePush(ThreadCache* cache, int cls, void* block) {
  int32_t n = cache->count[cls].load(std::memory_order_relaxed);
  void** blocks = cache->blocks[cls];
  if (n == kCacheCapacity[cls]) [[unlikely]] {
    const int32_t half = n / 2;
    s_sizeClassPools[cls]->GiveBlocks(blocks, half);
    std::memmove(blocks, blocks + half, sizeof(void*) * static_cast<size_t>(n - half));
    n -= half;
  }
  blocks[n] = block;
  cache->count[cls].store(n + 1, std::memory_order_relaxed);
}

// A pool request the cache could not serve: a batch into the cache (the
// pool's own path while the thread is ending). No failure report.
[[gnu::noinline]] void* AllocFromPool(int cls, bool clear, size_t* failedSize) {
  ThreadCache* cache = OpenThreadCache();
  if (!cache) return s_sizeClassAlloc[cls](clear, failedSize);
  const int32_t n = s_sizeClassTake[cls](cache->blocks[cls], kCacheCapacity[cls] / 2, failedSize);
  if (n == 0) return nullptr;
  cache->count[cls].store(n, std::memory_order_relaxed);
  return CachePop(cache, cls, clear);
}

// 1..8 -> 0, 9..16 -> 1, ..., 257..512 -> 6, 16384 -> 7, else -1.
int SizeClassIndex(size_t size) {
  if (size == 0) return -1;
  if (size <= 512) return std::max(0, static_cast<int>(std::bit_width(size - 1)) - 3);
  if (size == 16384) return 7;
  return -1;
}

// Sets the pools up on the first pool request after MemoryManager_Init.
bool EnsurePools() {
  if (s_poolsReady.load(std::memory_order_acquire)) return true;
  std::lock_guard guard(ManagerMutex());
  if (s_poolsReady.load(std::memory_order_relaxed)) return true;
  if (!s_chunkTable.entries) {
    s_chunkTable.entries = static_cast<PoolChunkTable::Entry*>(std::malloc(sizeof(PoolChunkTable::Entry) * kChunkTableStart));
    if (!s_chunkTable.entries) return false;
    s_chunkTable.capacity = kChunkTableStart;
    s_chunkTable.count = 0;
  }
  for (CBucketBase* pool : s_sizeClassPools) pool->Init();
  s_poolsReady.store(true, std::memory_order_release);
  return true;
}

// Requests for a new or resized block this thread has made (see
// MemoryManager_GetThreadBlockRequests).
thread_local int64_t t_blockRequests = 0;

// Serves a request from the pools or the C heap; no failure report.
// `failedSize` names the request that could not be served.
void* AllocInternal(size_t size, bool clear, size_t* failedSize) {
  *failedSize = size;
  if (size == 0) return nullptr;
  ++t_blockRequests;
  if (s_poolsEnabled.load(std::memory_order_acquire)) {
    const int cls = SizeClassIndex(size);
    if (cls >= 0) {
      // A cache holds blocks only once the pools are set up.
      if (ThreadCache* cache = t_cache) {
        if (void* block = CachePop(cache, cls, clear)) return block;
      }
      if (EnsurePools()) return AllocFromPool(cls, clear, failedSize);
    }
  }
  return AllocRaw(size, clear);
}

bool PoolServes(size_t size) { return s_poolsEnabled.load(std::memory_order_acquire) && SizeClassIndex(size) >= 0; }

// Resizes a large block through the C heap's realloc (in place when the heap
// can). Bytes past the old size are zeroed; null leaves the block untouched.
void* ReallocLarge(unsigned char* header, size_t oldSize, size_t size, bool clear) {
  if (size > kMaxRequest) return nullptr;
  ++t_blockRequests;
  auto* raw = static_cast<unsigned char*>(std::realloc(header, size + kHeaderBytes));
  if (!raw) return nullptr;
  const auto low = static_cast<uint32_t>(size);
  const auto high = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  std::memcpy(raw + offsetof(LargeBlockHeader, size), &low, sizeof low);
  std::memcpy(raw + offsetof(LargeBlockHeader, sizeHigh), &high, sizeof high);
  {
    std::lock_guard guard(ManagerMutex());
    s_large.bytesInUse += static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
    if (s_large.bytesInUse > s_large.peak) s_large.peak = s_large.bytesInUse;
  }
  if (clear && size > oldSize) std::memset(raw + kHeaderBytes + oldSize, 0, size - oldSize);
  return raw + kHeaderBytes;
}

// ---------------------------------------------------------------------------
// Usage figures.

struct UsageFigures {
  int64_t totalUsed;
  int64_t freeBytes;
  int64_t peak;
};

UsageFigures ReadUsageFigures() {
  std::lock_guard guard(ManagerMutex());
  UsageFigures f{};
  // The C heap's bytes in use: the arenas' used chunks plus mapped blocks.
  const struct mallinfo2 info = mallinfo2();
  const auto heapUsed = static_cast<int64_t>(info.uordblks + info.hblkhd);
  f.freeBytes = MemoryManager_GetPoolFreeBytes() + RValueSlot_GetFreeBytes();
  f.totalUsed = std::max<int64_t>(0, heapUsed - f.freeBytes);
  f.peak = s_large.peak;
  return f;
}

void PrintFigure(const char* format, int64_t value) {
  if (value == 0 || !g_pOutputConsole) return;
  g_pOutputConsole->Output(format, static_cast<long long>(value), static_cast<unsigned long long>(value),
                           static_cast<double>(value) / 1024.0 / 1024.0);
}

void PrintFigures(const UsageFigures& f) {
  PrintFigure("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", f.totalUsed);
  PrintFigure("Free memory = %lld (0x%08llx) bytes %.2fMB\n", f.freeBytes);
  PrintFigure("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", f.peak);
}

[[noreturn]] void BucketCorrupt(int blockSize, const void* block) {
  int expected = 0;
  g_BucketCorrupt.compare_exchange_strong(expected, 1);
  if (g_pDebugConsole)
    g_pDebugConsole->Output("CBucket::Check: free list of the %d-byte pool is corrupt at %p\n", blockSize, block);
  std::abort();
}

}  // namespace

// ---------------------------------------------------------------------------
// CBucketBase

// A batch of free blocks as a thread cache handed it back: the addresses are
// kept here, so the blocks themselves are not written when they are given
// back nor read when they are taken again. The record comes from the C heap.
struct CBucketFreeBatch {
  CBucketFreeBatch* next;
  int32_t count;
  void* blocks[CBucketBase::kMaxBatch];
};

void CBucketBase::EnsureInit() {
  if (m_ready.load(std::memory_order_acquire)) return;
  std::lock_guard guard(ManagerMutex());
  if (!m_ready.load(std::memory_order_relaxed)) Init();
}

void CBucketBase::InitBase() {
  if (!m_pMutex) m_pMutex = ::new (static_cast<void*>(m_mutexStorage)) Mutex("BucketMutex");
  // The first set-up runs before the pool is published (under the manager's
  // lock, which must not be held while a pool lock is taken); only resetting
  // a pool that is in use needs its lock.
  std::unique_lock<Mutex> guard;
  if (m_ready.load(std::memory_order_acquire)) guard = std::unique_lock<Mutex>(*m_pMutex);
  m_pChunks = nullptr;
  m_pFree = nullptr;
  while (CBucketFreeBatch* batch = m_pBatches) {
    m_pBatches = batch->next;
    std::free(batch);
  }
  m_usedCount.store(0, std::memory_order_relaxed);
  m_freeCount.store(0, std::memory_order_relaxed);
  m_ready.store(true, std::memory_order_release);
}

bool CBucketBase::AddChunk(int blockSize, int chunkBytes, bool ownedChunks, size_t* failedSize) {
  const size_t total = static_cast<size_t>(chunkBytes) + static_cast<size_t>(blockSize) + 16;
  auto* chunk = static_cast<unsigned char*>(AllocRaw(total, false));
  if (!chunk) {
    *failedSize = total;
    return false;
  }
  std::memset(chunk, 0, 16);
  std::memset(chunk + 16, 0x78, total - 16);
  void** words = reinterpret_cast<void**>(chunk);
  words[1] = ownedChunks ? this : nullptr;
  if (ownedChunks && !MemoryManager_AddChunk(chunk, chunk + total - 1)) {
    FreeLarge(chunk);
    *failedSize = total;
    return false;
  }
  words[0] = m_pChunks;
  m_pChunks = chunk;

  // Pushed in increasing address order: the highest block ends up first.
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(chunk) + 16 + static_cast<uintptr_t>(blockSize)) & ~static_cast<uintptr_t>(blockSize - 1);
  const int count = chunkBytes / blockSize - 1;
  void* head = m_pFree;
  for (int i = 0; i < count; ++i) {
    void* block = reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * static_cast<uintptr_t>(blockSize));
    *static_cast<void**>(block) = head;
    head = block;
  }
  m_pFree = head;
  m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
  return true;
}

void* CBucketBase::AllocBase(int blockSize, int chunkBytes, bool ownedChunks, bool clear, size_t* failedSize) {
  *failedSize = static_cast<size_t>(blockSize);
  std::lock_guard guard(*m_pMutex);
  void* block = nullptr;
  if (!m_pFree && m_pBatches) {
    // A thread ending, or a pool reset, meets handed-back batches: the
    // newest batch's last block.
    CBucketFreeBatch* batch = m_pBatches;
    block = batch->blocks[--batch->count];
    if (batch->count == 0) {
      m_pBatches = batch->next;
      std::free(batch);
    }
  } else {
    if (!m_pFree && !AddChunk(blockSize, chunkBytes, ownedChunks, failedSize)) return nullptr;
    block = m_pFree;
    m_pFree = *static_cast<void**>(block);
    // The free list runs through the blocks themselves in the order they were
    // freed, which is scattered after a container is emptied: reading the next
    // link is a cache miss on every allocation. Fetch it now, while the caller
    // fills this block. (A prefetch never faults; the head is a live block or null.)
    __builtin_prefetch(m_pFree, 0, 3);
  }
  m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  m_usedCount.store(m_usedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (clear) std::memset(block, 0, static_cast<size_t>(blockSize));
  return block;
}

bool CBucketBase::FreeBase(void* block, int chunkBytes, bool ownedChunks) {
  if (!block || !IsInitialised()) return false;
  std::lock_guard guard(*m_pMutex);
  if (!ownedChunks) {
    const auto b = reinterpret_cast<uintptr_t>(block);
    bool found = false;
    for (void* chunk = m_pChunks; chunk && !found; chunk = *static_cast<void**>(chunk)) {
      const uintptr_t area = reinterpret_cast<uintptr_t>(chunk) + 16;
      found = b >= area && b < area + static_cast<uintptr_t>(chunkBytes);
    }
    if (!found) return false;
  }
  *static_cast<void**>(block) = m_pFree;
  m_pFree = block;
  m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  m_usedCount.store(m_usedCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return true;
}

int32_t CBucketBase::TakeBlocksBase(void** out, int32_t max, int blockSize, int chunkBytes, bool ownedChunks,
                                    size_t* failedSize) {
  *failedSize = static_cast<size_t>(blockSize);
  max = std::clamp(max, 1, kMaxBatch);
  CBucketFreeBatch* spent = nullptr;
  int32_t n = 0;
  {
    std::lock_guard guard(*m_pMutex);
    if (CBucketFreeBatch* batch = m_pBatches) {
      // The newest batch, whole when it fits (as a cache gives it back), else
      // its last max blocks.
      n = std::min(batch->count, max);
      batch->count -= n;
      std::memcpy(out, batch->blocks + batch->count, sizeof(void*) * static_cast<size_t>(n));
      if (batch->count == 0) {
        m_pBatches = batch->next;
        spent = batch;
      }
    } else {
      if (!m_pFree && !AddChunk(blockSize, chunkBytes, ownedChunks, failedSize)) return 0;
      // The list's order kept: its head is handed out first.
      void* block = m_pFree;
      for (; n < max && block; ++n) {
        out[n] = block;
        block = *static_cast<void**>(block);
      }
      m_pFree = block;
      std::reverse(out, out + n);
    }
    m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
    m_usedCount.store(m_usedCount.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  std::free(spent);
  return n;
}

void CBucketBase::GiveBlocks(void* const* blocks, int32_t n) {
  if (n <= 0) return;
  n = std::min(n, kMaxBatch);
  auto* batch = static_cast<CBucketFreeBatch*>(std::malloc(sizeof(CBucketFreeBatch)));
  if (batch) {
    batch->count = n;
    std::memcpy(batch->blocks, blocks, sizeof(void*) * static_cast<size_t>(n));
  } else {
    // No record: the blocks are linked among themselves and join the list.
    for (int32_t i = 0; i + 1 < n; ++i) *static_cast<void**>(blocks[i]) = blocks[i + 1];
  }
  std::lock_guard guard(*m_pMutex);
  if (batch) {
    batch->next = m_pBatches;
    m_pBatches = batch;
  } else {
    *static_cast<void**>(blocks[n - 1]) = m_pFree;
    m_pFree = blocks[0];
  }
  m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  m_usedCount.store(m_usedCount.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
}

void CBucketBase::CheckBase(int blockSize, int chunkBytes) {
  if (!IsInitialised()) return;
  std::lock_guard guard(*m_pMutex);
  const int32_t expected = m_freeCount.load(std::memory_order_relaxed);
  int32_t seen = 0;
  // Outside every chunk, off a block boundary, or more blocks than counted
  // (a cycle): the list cannot be followed any further.
  auto examine = [&](void* block) {
    g_BucketCheckCount.fetch_add(1, std::memory_order_relaxed);
    const auto b = reinterpret_cast<uintptr_t>(block);
    bool inside = false;
    for (void* chunk = m_pChunks; chunk && !inside; chunk = *static_cast<void**>(chunk)) {
      const uintptr_t area = reinterpret_cast<uintptr_t>(chunk) + 16;
      inside = b >= area && b < area + static_cast<uintptr_t>(chunkBytes);
    }
    if (!inside || b % static_cast<uintptr_t>(blockSize) != 0 || ++seen > expected) BucketCorrupt(blockSize, block);
  };
  for (void* block = m_pFree; block; block = *static_cast<void**>(block)) examine(block);
  for (const CBucketFreeBatch* batch = m_pBatches; batch; batch = batch->next) {
    if (batch->count < 1 || batch->count > kMaxBatch) BucketCorrupt(blockSize, nullptr);
    for (int32_t i = 0; i < batch->count; ++i) examine(batch->blocks[i]);
  }
  if (seen != expected) BucketCorrupt(blockSize, nullptr);
}

// ---------------------------------------------------------------------------
// Entry points.

void MemoryManager_Init() {
  std::lock_guard guard(ManagerMutex());
  s_poolsEnabled.store(true, std::memory_order_release);
}

void MemoryManager_ReportFailure(size_t size) {
  PrintFigures(ReadUsageFigures());
  char text[1024];
  std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(size));
  MemoryManagerFailureHandler handler = s_failureHandler.load(std::memory_order_acquire);
  if (!handler) {
    std::fputs(text, stderr);
    return;
  }
  try {
    handler(size, text);
  } catch (...) {
    // The caller expects null, not an exception.
  }
}

void MemoryManager_SetFailureHandler(MemoryManagerFailureHandler handler) {
  s_failureHandler.store(handler, std::memory_order_release);
}

void* MemoryManager_Alloc(size_t size, const char*, int, bool clear) {
  if (size == 0) return nullptr;
  size_t failed = 0;
  void* block = AllocInternal(size, clear, &failed);
  if (!block) MemoryManager_ReportFailure(failed);
  return block;
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char*, int, bool clear) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > (size_t{1} << 31)) return nullptr;
  if (size > SIZE_MAX - (alignment - 1)) return nullptr;
  size_t failed = 0;
  void* raw = AllocInternal(size + alignment - 1, false, &failed);
  if (!raw) return nullptr;
  const auto a = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (a + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  auto* result = reinterpret_cast<unsigned char*>(aligned);
  if (aligned != a) {
    // Raw blocks are at least 8-aligned, so a move is always 8 bytes or more:
    // room for the marker inside the raw block.
    const uint32_t marker[2] = {kAlignedMarker, static_cast<uint32_t>(aligned - a) | kAlignedFlag};
    std::memcpy(result - 8, marker, sizeof marker);
  }
  if (clear) std::memset(result, 0, size);
  return result;
}

namespace {

// The chunks this thread has found, by address: slot (address >> 16) & 255
// holds the last chunk found that covers an address of that slot. A
// registered chunk is never freed or moved and its table entry never
// changes, so an entry copied from the table stays true for the life of the
// process and is read here without the lock: a container emptied block by
// block finds nearly every block's chunk here. (Only chunks are cached: an
// address outside every chunk may later lie in a new one.)
struct ChunkCache {
  static constexpr int kSlots = 256;
  static constexpr int kShift = 16;
  struct Slot {
    uintptr_t start;
    uintptr_t last;
    CBucketBase* pool;
    int32_t sizeClass;  // the pool's, -1 for a pool outside the size classes
  };
  Slot slots[kSlots];
};
thread_local ChunkCache t_chunkCache;

}  // namespace

namespace {

// The slot that covers address when this thread has found its chunk before.
[[gnu::always_inline]] inline const ChunkCache::Slot* KnownChunk(uintptr_t a) {
  const ChunkCache::Slot& slot = t_chunkCache.slots[(a >> ChunkCache::kShift) & (ChunkCache::kSlots - 1)];
  return slot.pool && a - slot.start <= slot.last - slot.start ? &slot : nullptr;
}

// The slot of the chunk that covers address, looked up in the table and
// remembered when this thread has not met the chunk yet; null when no chunk
// covers it.
const ChunkCache::Slot* FindChunk(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (const ChunkCache::Slot* known = KnownChunk(a)) return known;
  std::lock_guard guard(ManagerMutex());
  const PoolChunkTable& t = s_chunkTable;
  if (!t.entries || t.count == 0) return nullptr;
  // The table read as one sorted run of boundaries: start, last, start, ...
  const auto* run = reinterpret_cast<const uintptr_t*>(t.entries);
  const size_t below = static_cast<size_t>(std::lower_bound(run, run + 2 * t.count, a) - run);
  if ((below & 1) == 0) return nullptr;
  const PoolChunkTable::Entry& entry = t.entries[below / 2];
  CBucketBase* pool = reinterpret_cast<CBucketBase* const*>(entry.start)[1];
  ChunkCache::Slot& slot = t_chunkCache.slots[(a >> ChunkCache::kShift) & (ChunkCache::kSlots - 1)];
  slot = {entry.start, entry.last, pool, SizeClassOfPool(pool)};
  return &slot;
}

}  // namespace

CBucketBase* MemoryManager_FindPool(const void* address) {
  const ChunkCache::Slot* slot = FindChunk(address);
  return slot ? slot->pool : nullptr;
}

void MemoryManager_Free(void* block) {
  if (!block) return;
  // A size-class block whose chunk this thread knows goes on its cache
  // without a lock.
  if (ThreadCache* cache = t_cache) {
    const ChunkCache::Slot* slot = KnownChunk(reinterpret_cast<uintptr_t>(block));
    if (slot && slot->sizeClass >= 0) [[likely]] {
      CachePush(cache, slot->sizeClass, block);
      return;
    }
  }
  std::lock_guard stripe(BlockStripeLock(block));
  const ChunkCache::Slot* slot = FindChunk(block);
  if (slot && slot->sizeClass >= 0) {
    if (ThreadCache* cache = OpenThreadCache()) {
      CachePush(cache, slot->sizeClass, block);
      return;
    }
  }
  if (slot && slot->pool->FreeIfOwned(block)) return;
  FreeLarge(block);
}

namespace {
void* ReallocBlock(void* block, size_t size, const char* file, int line, bool clear);
}  // namespace

void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line) {
  return ReallocBlock(block, size, file, line, true);
}

void* MemoryManager_ReallocUncleared(void* block, size_t size, const char* file, int line) {
  return ReallocBlock(block, size, file, line, false);
}

namespace {
void* ReallocBlock(void* block, size_t size, const char* file, int line, bool clear) {
  if (!block) return MemoryManager_Alloc(size, file, line, clear);
  size_t failed = 0;
  {
    std::lock_guard stripe(BlockStripeLock(block));
    size_t oldSize = 0;
    unsigned char* header = nullptr;
    {
      std::lock_guard guard(ManagerMutex());
      if (CBucketBase* pool = MemoryManager_FindPool(block)) {
        oldSize = static_cast<size_t>(pool->BlockSize());
      } else if (!(header = FindHeader(block, &oldSize, nullptr))) {
        if (g_pDebugConsole) g_pDebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
        std::abort();
      }
    }
    if (size == oldSize) return block;
    if (size == 0) {
      MemoryManager_Free(block);
      return nullptr;
    }
    if (header && header + kHeaderBytes == block && !PoolServes(size)) {
      // Large to large: the C heap resizes, often without copying.
      if (void* resized = ReallocLarge(header, oldSize, size, clear)) return resized;
      failed = size;
    } else if (auto* moved = static_cast<unsigned char*>(AllocInternal(size, false, &failed))) {
      // The same bytes as a cleared block with the old contents copied in.
      std::memcpy(moved, block, std::min(oldSize, size));
      if (clear && size > oldSize) std::memset(moved + oldSize, 0, size - oldSize);
      MemoryManager_Free(block);
      return moved;
    }
  }
  // The old block stays allocated; the report runs with no lock held.
  MemoryManager_ReportFailure(failed);
  return nullptr;
}
}  // namespace

void* MemoryManager_ReallocPtr(void** pBlock, size_t size, const char* file, int line) {
  if (!pBlock) return nullptr;
  void* result = MemoryManager_Realloc(*pBlock, size, file, line);
  if (result || size == 0) *pBlock = result;
  return result;
}

bool MemoryManager_IsTrackedBlock(const void* block) {
  if (!block || MemoryManager_FindPool(block)) return false;
  return FindHeader(block, nullptr, nullptr) != nullptr;
}

int32_t CBucketBase::CachedHere() const {
  const ThreadCache* cache = t_cache;
  if (!cache) return 0;
  const int cls = SizeClassOfPool(this);
  return cls < 0 ? 0 : cache->count[cls].load(std::memory_order_relaxed);
}

int64_t MemoryManager_GetPoolFreeBytes() {
  int64_t bytes = CachedBytes();
  for (const CBucketBase* pool : s_sizeClassPools)
    bytes += static_cast<int64_t>(pool->FreeCount() - pool->CachedHere()) * pool->BlockSize();
  bytes += static_cast<int64_t>(g_VMStackPool.FreeCount()) * VMStackPool::kBlockSize;
  return bytes;
}

int64_t MemoryManager_GetPeakUsage() {
  std::lock_guard guard(ManagerMutex());
  return s_large.peak;
}

int64_t MemoryManager_GetThreadBlockRequests() { return t_blockRequests; }

namespace {
// The frame figures: written by the thread that counts frames (the main
// loop's), read by any.
std::atomic<int64_t> s_framesCounted{0};
std::atomic<int64_t> s_lastFrameRequests{0};
thread_local int64_t t_requestsAtFrameStart = 0;
}  // namespace

void MemoryManager_CountFrame() {
  const int64_t now = t_blockRequests;
  // The first frame counted has no frame before it to measure.
  if (s_framesCounted.load(std::memory_order_relaxed) > 0)
    s_lastFrameRequests.store(now - t_requestsAtFrameStart, std::memory_order_relaxed);
  t_requestsAtFrameStart = now;
  s_framesCounted.fetch_add(1, std::memory_order_relaxed);
}

void MemoryManager_GetFrameStats(int64_t* framesCounted, int64_t* lastFrameRequests) {
  if (framesCounted) *framesCounted = s_framesCounted.load(std::memory_order_relaxed);
  if (lastFrameRequests) *lastFrameRequests = s_lastFrameRequests.load(std::memory_order_relaxed);
}

void MemoryManager_GetLargeStats(int64_t* bytesInUse, int64_t* peak, int32_t* liveBlocks) {
  std::lock_guard guard(ManagerMutex());
  if (bytesInUse) *bytesInUse = s_large.bytesInUse;
  if (peak) *peak = s_large.peak;
  if (liveBlocks) *liveBlocks = s_large.liveBlocks;
}

void MemoryManager_GetUsageFigures(int64_t* totalUsed, int64_t* freeBytes, int64_t* peak) {
  const UsageFigures f = ReadUsageFigures();
  if (totalUsed) *totalUsed = f.totalUsed;
  if (freeBytes) *freeBytes = f.freeBytes;
  if (peak) *peak = f.peak;
}

void MemoryManager_DumpStats(MemoryManager_StatsCallback callback, void* userData, bool quiet) {
  // The figures are copied under the manager's lock; the callback and the
  // console run after it is released (they may allocate).
  const UsageFigures f = ReadUsageFigures();
  if (callback) {
    if (f.totalUsed) callback(userData, "totalUsed", f.totalUsed);
    if (f.freeBytes) callback(userData, "free", f.freeBytes);
    if (f.peak) callback(userData, "peakUsage", f.peak);
  }
  if (!quiet) PrintFigures(f);
}

CBucketBase* MemoryManager_GetSizeClassPool(size_t size) {
  const int cls = SizeClassIndex(size);
  if (cls < 0 || !s_poolsEnabled.load(std::memory_order_acquire) || !EnsurePools()) return nullptr;
  return s_sizeClassPools[cls];
}

void MemoryManager_InitStringLock() { (void)StringMutex(); }
void MemoryManager_Lock() { StringMutex().Lock(); }
void MemoryManager_Unlock() { StringMutex().Unlock(); }

void* MemoryManager_AllocArray(size_t count, size_t elementSize) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, elementSize, &bytes)) {
    MemoryManager_ReportFailure(SIZE_MAX);
    return nullptr;
  }
  return MemoryManager_Alloc(bytes, MM_HEADER_TAG, 93, true);
}

void* MemoryManager_ReallocArray(void* block, size_t bytes) { return MemoryManager_Realloc(block, bytes, MM_HEADER_TAG, 97); }

char* MemoryManager_StrDup(const char* text) {
  if (!text) return nullptr;
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemoryManager_Alloc(length, MM_HEADER_TAG, 93, true));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

void* MemoryManager_AllocNoClear(size_t size) { return MemoryManager_Alloc(size, MM_SOURCE_TAG, 586, false); }

// ---------------------------------------------------------------------------
// Value slots.

void* RValueSlot_Alloc() {
  if (void* slot = g_RValueSlotFreeHead) {
    g_RValueSlotFreeHead = *static_cast<void**>(slot);
    g_RValueSlotFreeCount.fetch_sub(1, std::memory_order_relaxed);
    return slot;
  }
  return g_RValueSlotPool.Alloc(false);
}

int64_t RValueSlot_GetFreeBytes() {
  return (static_cast<int64_t>(g_RValueSlotPool.FreeCount()) + g_RValueSlotFreeCount.load(std::memory_order_relaxed)) *
         RValueSlotPool::kBlockSize;
}

#undef MM_SOURCE_TAG
#undef MM_HEADER_TAG
