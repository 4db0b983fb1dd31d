// The engine's memory manager.
//
// Small requests (1 to 512 bytes, and exactly 16384 bytes) come from
// fixed-size block pools (`CBucket`) once `MemoryManager_Init` has run;
// everything else comes from the C runtime heap with a 32-byte
// `LargeBlockHeader` in front of the block. Every call names the caller's
// source file and line; the tags are accepted and not stored.
//
// An allocation failure prints the usage figures on the output console and
// hands the failure text to the failure handler; the call then yields null.
// Nothing is thrown through the manager's callers, which expect null.
//
// Global operator new/delete: when the build option CORVID_REPLACE_GLOBAL_NEW
// is on (the default, forced off in sanitizer builds so the sanitizer keeps
// its own allocator) the program's operator new/new[]/delete/delete[] go
// through this manager and every object made with `new` starts zero-filled.
// With the option off `new` is the C++ runtime's: engine code must not rely on
// `new` memory being zeroed; only memory taken from the manager with clear set
// (MemAlloc, MemoryManager_AllocArray, ...) is guaranteed to start at zero.
//
// Thread caches: every thread that allocates or frees keeps a short stack of
// free blocks per size class and serves the size classes from it without a
// lock. An empty stack takes a batch from the pool, a full one hands its
// older half back, each under one hold of the pool's lock; the pool keeps
// handed-back halves as they are (arrays of block addresses), so taking them
// again reads none of the blocks. A thread's stack goes back to the pools
// when the thread ends. Blocks in the caches count as free in the figures.
//
// Locking (all operations may be called from any thread): a block's stripe
// lock is taken first, then a pool's "BucketMutex", then the manager's
// "MemoryManagerMutex", then the list of thread caches. Nothing takes them in
// another order: the pools' free counts are atomics read without the pool
// locks, and the usage figures are copied under "MemoryManagerMutex" and
// printed after it is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Mutex/Mutex.h"

// Whether the program's global operator new/delete go through this manager
// (the CORVID_REPLACE_GLOBAL_NEW option of the engine's build).
bool MemoryManager_OwnsGlobalNew();
// Whether the engine was built with AddressSanitizer, which then checks every
// allocation (tests that share their objects between builds ask at run time).
bool MemoryManager_UnderAddressSanitizer();

// ---------------------------------------------------------------------------
// Allocation entry points.

// A block of at least `size` bytes, or null; size 0 yields null. With `clear`
// the `size` bytes returned are zero.
void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear);
// A block whose address is a multiple of `alignment` (a power of two up to
// 2^31), or null without a failure report. With `clear` the bytes are zero.
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
// Resizes a block (it may move); bytes past the old size are zero. Size 0
// frees the block and yields null. On failure null is returned and the old
// block stays allocated.
void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line);
// The same, but the bytes past the old size are left as they come: a block
// grown only to be filled costs no clearing (a large block's growth is the C
// heap's realloc, which moves pages rather than bytes when it can).
void* MemoryManager_ReallocUncleared(void* block, size_t size, const char* file, int line);
// Realloc through a pointer: the result is stored back through `pBlock`. When
// the reallocation fails the pointer keeps the old (still allocated) block.
void* MemoryManager_ReallocPtr(void** pBlock, size_t size, const char* file, int line);
// Null is ignored.
void MemoryManager_Free(void* block);
// True when the address carries a large-block header (directly or behind an
// aligned-block marker); false for null and for pool blocks.
bool MemoryManager_IsTrackedBlock(const void* block);

// Enables the size-class pools; a second call does nothing. Before it every
// request takes the large path.
void MemoryManager_Init();

// Usage figures: `callback(userData, key, value)` for each non-zero figure,
// keys "totalUsed", "free", "peakUsage" in that order; unless `quiet` the
// figures are also printed on the output console.
typedef void (*MemoryManager_StatsCallback)(void* userData, const char* key, int64_t value);
void MemoryManager_DumpStats(MemoryManager_StatsCallback callback, void* userData, bool quiet);
// Bytes on the free lists of the eight size-class pools and the
// interpreter-stack pool.
int64_t MemoryManager_GetPoolFreeBytes();
// The peak of the bytes in use by large blocks.
int64_t MemoryManager_GetPeakUsage();
// Large-path statistics: bytes in use, their peak, and the live block count.
void MemoryManager_GetLargeStats(int64_t* bytesInUse, int64_t* peak, int32_t* liveBlocks);
// The requests for a block that the calling thread has made since it started:
// every new block (pool or large, a block moved by a resize included) and
// every large block resized through the C heap, which may move it; a resize
// to the size the block has already is not counted. Tests count the
// allocations a path makes with it.
int64_t MemoryManager_GetThreadBlockRequests();
// Frame statistics. The main loop calls CountFrame at the start of every
// pass, on its own thread: the frame is counted and the block requests that
// thread made since the previous call become the last frame's figure (0
// until two frames have been counted).
void MemoryManager_CountFrame();
void MemoryManager_GetFrameStats(int64_t* framesCounted, int64_t* lastFrameRequests);
// The three usage figures: heap bytes in use less the pools' free bytes, the
// pools' free bytes (size classes, interpreter stacks and value slots), and
// the peak. The debugging layer's memory view reads the same figures.
void MemoryManager_GetUsageFigures(int64_t* totalUsed, int64_t* freeBytes, int64_t* peak);

// The second global lock named "MemoryManagerMutex": it guards the string
// reference counts. Lock creates it when it does not exist yet.
void MemoryManager_InitStringLock();
void MemoryManager_Lock();
void MemoryManager_Unlock();

// Allocation forms used by the container templates.
// count × elementSize cleared bytes; a product that overflows fails like a
// request that is too large (report, then null).
void* MemoryManager_AllocArray(size_t count, size_t elementSize);
void* MemoryManager_ReallocArray(void* block, size_t bytes);
// A cleared copy of a zero-terminated text; null yields null.
char* MemoryManager_StrDup(const char* text);
void* MemoryManager_AllocNoClear(size_t size);

// The most bytes one block sized by a script may take (a grid's cells, a
// map's buckets, a text made by repetition): as large as the biggest surface.
// The built-in that is asked for more refuses it with its own message before
// anything is allocated, so a hostile number neither takes the machine's
// memory nor fails deep inside an allocation.
constexpr uint64_t kMemoryManager_ScriptBlockBound = uint64_t(1) << 30;
// count elements of elementSize bytes fit within that bound (worked out
// without overflow; a negative count never fits).
constexpr bool MemoryManager_FitsScriptBound(int64_t count, uint64_t elementSize) {
  return count >= 0 && (elementSize == 0 || uint64_t(count) <= kMemoryManager_ScriptBlockBound / elementSize);
}

// The failure report: usage figures on the output console, then the failure
// handler with "Memory allocation failed: Attempting to allocate <size>
// bytes\n". Called with no manager lock held.
void MemoryManager_ReportFailure(size_t size);
// How an allocation failure is reported. The failed call yields null once the
// handler returns; an exception the handler lets out is caught and dropped
// here, so a failure never unwinds through a caller that expects null. Null
// (the default) writes the text to stderr; start-up installs the script error
// report (shown, not raised as an exception). Any thread may call it.
using MemoryManagerFailureHandler = void (*)(size_t size, const char* text);
void MemoryManager_SetFailureHandler(MemoryManagerFailureHandler handler);

// ---------------------------------------------------------------------------
// Block pools.

// The 32 bytes in front of every block that did not come from a pool.
struct LargeBlockHeader {
  uint64_t zero0;     // 0
  uint32_t size;      // requested size, low 32 bits
  uint32_t magic1;    // 0xdeadc0de
  uint32_t magic2;    // 0xbaadb00b
  uint32_t zero1[2];  // 20..27
  uint32_t sizeHigh;  // high 32 bits of the requested size
};
static_assert(sizeof(LargeBlockHeader) == 32);

// A run of free blocks a thread cache handed back (MemoryManager.cpp).
struct CBucketFreeBatch;

// A pool of equal blocks carved from chunks. A chunk is one large block of
// chunkBytes + blockSize + 16 bytes: word 0 links the chunk list, word 1 names
// the owning pool (size-class pools only), the rest starts filled with 0x78.
// Blocks are aligned to their own size; a fresh chunk is handed out from its
// highest block downward, and a freed block is the next one handed out.
class CBucketBase {
 public:
  constexpr CBucketBase() = default;
  CBucketBase(const CBucketBase&) = delete;
  CBucketBase& operator=(const CBucketBase&) = delete;

  // Empty lists, counts 0; creates the "BucketMutex" the first time.
  virtual void Init() = 0;
  // Walks the free list under the pool's lock; a block outside every chunk
  // (or a list that does not match the free count) sets the corruption flag
  // and aborts the program with a message on the debug console.
  virtual void Check() = 0;
  virtual int BlockSize() const = 0;
  // Pushes the block on the free list when it belongs to this pool.
  virtual bool FreeIfOwned(void* block) = 0;

  // Blocks the calling thread can be handed without a new chunk (in the pool
  // or in its own cache), and the rest of the blocks carved so far (handed to
  // callers or kept in other threads' caches). The usage figures count every
  // cache's blocks as free.
  int32_t UsedCount() const { return m_usedCount.load(std::memory_order_relaxed) - CachedHere(); }
  int32_t FreeCount() const { return m_freeCount.load(std::memory_order_relaxed) + CachedHere(); }
  // Blocks of this pool in the calling thread's cache (0 for a pool without
  // thread caches).
  int32_t CachedHere() const;
  bool IsInitialised() const { return m_ready.load(std::memory_order_acquire); }
  // Runs Init once, safely from any thread, unless it has run already.
  void EnsureInit();

  // The thread caches' side (size-class pools). GiveBlocks takes back n (1 to
  // kMaxBatch) blocks as one batch, under one hold of the lock and without
  // touching them.
  static constexpr int32_t kMaxBatch = 64;
  void GiveBlocks(void* const* blocks, int32_t n);

 protected:
  ~CBucketBase() = default;

  void InitBase();
  void CheckBase(int blockSize, int chunkBytes);
  void* AllocBase(int blockSize, int chunkBytes, bool ownedChunks, bool clear, size_t* failedSize);
  bool FreeBase(void* block, int chunkBytes, bool ownedChunks);
  int32_t TakeBlocksBase(void** out, int32_t max, int blockSize, int chunkBytes, bool ownedChunks,
                         size_t* failedSize);

  void* m_pChunks = nullptr;
  void* m_pFree = nullptr;
  // Batches handed back by thread caches, newest first; their blocks count in
  // m_freeCount.
  CBucketFreeBatch* m_pBatches = nullptr;
  std::atomic<int32_t> m_usedCount{0};
  std::atomic<int32_t> m_freeCount{0};
  Mutex* m_pMutex = nullptr;

 private:
  bool AddChunk(int blockSize, int chunkBytes, bool ownedChunks, size_t* failedSize);

  std::atomic<bool> m_ready{false};
  alignas(Mutex) unsigned char m_mutexStorage[sizeof(Mutex)] = {};
};

// checkOwner 1: the manager finds the owner through the chunk table, so
// FreeIfOwned pushes without a test. checkOwner 0: the pool's chunks are not
// registered; FreeIfOwned searches the pool's own chunk list.
template <int blockSize, int chunkBytes, int checkOwner>
class CBucket final : public CBucketBase {
  static_assert(blockSize >= 8 && (blockSize & (blockSize - 1)) == 0, "block size must be a power of two >= 8");
  static_assert(chunkBytes % blockSize == 0 && chunkBytes / blockSize >= 2);

 public:
  static constexpr int kBlockSize = blockSize;
  static constexpr int kChunkBytes = chunkBytes;
  static constexpr int kBlocksPerChunk = chunkBytes / blockSize - 1;

  constexpr CBucket() = default;

  void Init() override { InitBase(); }
  void Check() override { CheckBase(blockSize, chunkBytes); }
  int BlockSize() const override { return blockSize; }
  bool FreeIfOwned(void* block) override { return FreeBase(block, chunkBytes, checkOwner != 0); }

  // A block of blockSize bytes (zeroed with clear), or null when no chunk can
  // be made (reported like any failed allocation). Sets the pool up on first
  // use.
  void* Alloc(bool clear) {
    EnsureInit();
    size_t failed = 0;
    void* block = AllocBase(blockSize, chunkBytes, checkOwner != 0, clear, &failed);
    if (!block) MemoryManager_ReportFailure(failed);
    return block;
  }
  // Alloc without the failure report (the manager reports once its locks are
  // released).
  void* AllocQuiet(bool clear, size_t* failedSize) {
    return AllocBase(blockSize, chunkBytes, checkOwner != 0, clear, failedSize);
  }
  // Up to max (at most kMaxBatch) free blocks for a thread's cache, the one to
  // hand out first at out[n - 1]: a whole handed-back batch when there is one,
  // else the next blocks of the free list (a fresh chunk when it is empty).
  // The count, or 0 (no report) when no chunk can be made.
  int32_t TakeBlocks(void** out, int32_t max, size_t* failedSize) {
    return TakeBlocksBase(out, max, blockSize, chunkBytes, checkOwner != 0, failedSize);
  }
};

// The size-class pool serving `size` (null for sizes on the large path or
// before MemoryManager_Init; sets the pools up when they are not yet).
CBucketBase* MemoryManager_GetSizeClassPool(size_t size);
// The pool that owns a size-class pool block (null for any other address).
CBucketBase* MemoryManager_FindPool(const void* address);

// The interpreter's stacks: 32768-byte blocks, set up on first Alloc.
using VMStackPool = CBucket<32768, 1048576, 0>;
extern constinit VMStackPool g_VMStackPool;

// Property value slots of script objects: 16-byte blocks.
using RValueSlotPool = CBucket<16, 1048576, 0>;
extern constinit RValueSlotPool g_RValueSlotPool;

// A 16-byte value slot: from the slot free list when it has one (main thread
// only, no lock), else from the slot pool.
void* RValueSlot_Alloc();
// (pool free count + slot free-list count) × 16.
int64_t RValueSlot_GetFreeBytes();
// The slot free list, linked through the first word of each slot. Only the
// main thread pushes and pops the list; the count is also adjusted by the
// collector thread when it hands slots back, hence atomic.
extern void* g_RValueSlotFreeHead;
extern std::atomic<int32_t> g_RValueSlotFreeCount;

// CBucket::Check's process-wide corruption flag and count of examined blocks.
extern std::atomic<int> g_BucketCorrupt;
extern std::atomic<int64_t> g_BucketCheckCount;

// Convenience forms that fill in the caller's file and line.
#define MemAlloc(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define MemRealloc(block, size) MemoryManager_Realloc((block), (size), __FILE__, __LINE__)
#define MemFree(block) MemoryManager_Free(block)
