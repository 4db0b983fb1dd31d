// Memory manager: size-class routing, pool order and reuse, reallocation,
// aligned blocks, statistics, the failure report, the extra pools, the global
// operator new and a multi-threaded stress run.
#include "MemoryManager/MemoryManager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Base_Console.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"

namespace {

// Points a console slot at a capture console for the lifetime of the object.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(tagIConsole*& slot) : m_slot(slot), m_saved(slot) { slot = &m_console; }
  ~ConsoleCapture() { m_slot = m_saved; }
  const std::string& Text() const { return m_console.text; }

 private:
  tagIConsole*& m_slot;
  tagIConsole* m_saved;
  TextConsole m_console;
};

// Writes to stderr, where death tests look for the message.
struct StderrConsole final : tagIConsole {
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
  }
};

bool AllBytesAre(const void* block, size_t size, unsigned char value) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != value) return false;
  return true;
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager_Init(); }

  // Takes blocks of `size` until the size class's free list is empty, so the
  // next request makes a fresh chunk. The caller frees the returned blocks.
  static std::vector<void*> DrainPool(size_t size) {
    CBucketBase* pool = MemoryManager_GetSizeClassPool(size);
    std::vector<void*> taken;
    if (!pool) return taken;
    // Large enough to come from the large path, never from the pool drained.
    taken.reserve(static_cast<size_t>(pool->FreeCount()) + 20000);
    while (pool->FreeCount() > 0) taken.push_back(MemAllocNoClear(size));
    return taken;
  }
  static void FreeAll(const std::vector<void*>& blocks) {
    for (void* b : blocks) MemFree(b);
  }
};

// ---------------------------------------------------------------------------
// Routing and pool order.

TEST_F(MemoryManagerTest, ZeroSizeRequestsYieldNull) {
  EXPECT_EQ(MemoryManager_Alloc(0, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_Alloc(0, __FILE__, __LINE__, false), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(0, 16, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocNoClear(0), nullptr);
  MemFree(nullptr);  // ignored
}

TEST_F(MemoryManagerTest, SizesGoToTheirClassOrTheLargePath) {
  struct Case {
    size_t size;
    int blockSize;  // 0: large path
  };
  const Case cases[] = {{1, 8},   {8, 8},     {9, 16},        {16, 16},   {17, 32},   {33, 64},
                        {65, 128}, {129, 256}, {257, 512},    {512, 512}, {513, 0},   {16383, 0},
                        {16384, 16384}, {16385, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto* p = static_cast<unsigned char*>(MemAlloc(c.size));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytesAre(p, c.size, 0));
    std::memset(p, 0xab, c.size);  // the whole request is writable
    CBucketBase* owner = MemoryManager_FindPool(p);
    if (c.blockSize == 0) {
      EXPECT_EQ(owner, nullptr);
      EXPECT_TRUE(MemoryManager_IsTrackedBlock(p));
      EXPECT_EQ(MemoryManager_GetSizeClassPool(c.size), nullptr);
    } else {
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(owner, MemoryManager_GetSizeClassPool(c.size));
      EXPECT_EQ(owner->BlockSize(), c.blockSize);
      EXPECT_EQ(Address(p) % static_cast<uintptr_t>(c.blockSize), 0u) << "blocks are aligned to their size";
      EXPECT_FALSE(MemoryManager_IsTrackedBlock(p));
    }
    MemFree(p);
  }
}

TEST_F(MemoryManagerTest, FreedBlockIsTheNextOneHandedOut) {
  for (size_t size : {size_t{3}, size_t{16}, size_t{20}, size_t{64}, size_t{100}, size_t{256}, size_t{400},
                      size_t{16384}}) {
    SCOPED_TRACE(size);
    void* first = MemAlloc(size);
    MemFree(first);
    void* second = MemAllocNoClear(size);
    EXPECT_EQ(first, second);
    MemFree(second);
  }
}

TEST_F(MemoryManagerTest, FreshChunkIsHandedOutFromItsHighestBlockDown) {
  constexpr int kBlocks = 131072 / 8 - 1;  // blocks in one chunk of the 8-byte class
  std::vector<void*> fresh;
  fresh.reserve(kBlocks);
  std::vector<void*> drained = DrainPool(8);
  CBucketBase* pool = MemoryManager_GetSizeClassPool(8);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->FreeCount(), 0);

  for (int i = 0; i < kBlocks; ++i) fresh.push_back(MemAllocNoClear(8));
  EXPECT_EQ(pool->FreeCount(), 0) << "one chunk yields exactly " << kBlocks << " blocks";
  bool descending = true;
  for (int i = 1; i < kBlocks; ++i) descending = descending && Address(fresh[i]) == Address(fresh[i - 1]) - 8;
  EXPECT_TRUE(descending) << "consecutive blocks, highest first";
  // The first block handed out still holds the free-list link: the next lower block.
  void* link = nullptr;
  std::memcpy(&link, fresh[0], sizeof link);
  EXPECT_EQ(link, fresh[1]);

  FreeAll(fresh);
  FreeAll(drained);
}

TEST_F(MemoryManagerTest, UnclearedBlockFromFreshChunkHoldsLinkAndFill) {
  std::vector<void*> drained = DrainPool(64);
  auto* p = static_cast<unsigned char*>(MemAllocNoClear(64));
  ASSERT_NE(p, nullptr);
  void* link = nullptr;
  std::memcpy(&link, p, sizeof link);
  EXPECT_EQ(Address(link), Address(p) - 64);
  EXPECT_TRUE(AllBytesAre(p + 8, 56, 0x78));
  // With clear the same kind of block comes back zeroed.
  auto* q = static_cast<unsigned char*>(MemAlloc(64));
  EXPECT_EQ(Address(q), Address(p) - 64);
  EXPECT_TRUE(AllBytesAre(q, 64, 0));
  MemFree(q);
  MemFree(p);
  FreeAll(drained);
}

// ---------------------------------------------------------------------------
// Reallocation.

TEST_F(MemoryManagerTest, ReallocPoolBlockMovesAndCopiesOldBlockSize) {
  auto* p = static_cast<unsigned char*>(MemAlloc(10));
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i + 1);  // the whole 16-byte block
  auto* q = static_cast<unsigned char*>(MemRealloc(p, 12));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p) << "old size counts as 16, so 12 is a new block";
  for (int i = 0; i < 12; ++i) EXPECT_EQ(q[i], i + 1);
  // The old block went back to its pool: it is the next 16-byte block.
  void* again = MemAllocNoClear(16);
  EXPECT_EQ(again, p);
  MemFree(again);
  MemFree(q);
}

TEST_F(MemoryManagerTest, ReallocKeepsContentAndZeroesTheGrowth) {
  struct Case {
    size_t from, to;
  };
  const Case cases[] = {{24, 600},   {100, 5000},   {5000, 100},  {600, 16384},
                        {16384, 20}, {7, 513},      {1000, 70000}, {70000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    auto* p = static_cast<unsigned char*>(MemAlloc(c.from));
    for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* q = static_cast<unsigned char*>(MemRealloc(p, c.to));
    ASSERT_NE(q, nullptr);
    const size_t kept = std::min(c.from, c.to);
    bool same = true;
    for (size_t i = 0; i < kept; ++i) same = same && q[i] == static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(same);
    // Past the old request: either the old block's cleared tail or fresh zeroes.
    if (c.to > c.from) {
      EXPECT_TRUE(AllBytesAre(q + c.from, c.to - c.from, 0));
    }
    MemFree(q);
  }
}

TEST_F(MemoryManagerTest, ReallocOfLargeBlockKeepsTheStatisticsRight) {
  void* p = MemAlloc(3000);
  int64_t before = 0;
  int32_t liveBefore = 0;
  MemoryManager_GetLargeStats(&before, nullptr, &liveBefore);
  p = MemRealloc(p, 90000);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(MemoryManager_IsTrackedBlock(p));
  int64_t grown = 0, peak = 0;
  int32_t liveGrown = 0;
  MemoryManager_GetLargeStats(&grown, &peak, &liveGrown);
  EXPECT_EQ(grown - before, 87000);
  EXPECT_EQ(liveGrown, liveBefore);
  EXPECT_GE(peak, grown);
  p = MemRealloc(p, 1000);
  int64_t shrunk = 0;
  MemoryManager_GetLargeStats(&shrunk, nullptr, nullptr);
  EXPECT_EQ(shrunk - before, -2000);
  MemFree(p);
  int64_t freed = 0;
  MemoryManager_GetLargeStats(&freed, nullptr, nullptr);
  EXPECT_EQ(before - freed, 3000);
}

TEST_F(MemoryManagerTest, ReallocSameSizeNullAndZero) {
  void* large = MemAlloc(1000);
  EXPECT_EQ(MemRealloc(large, 1000), large);
  void* small = MemAlloc(10);
  EXPECT_EQ(MemRealloc(small, 16), small) << "a pool block's size is its block size";

  int64_t before = 0;
  int32_t liveBefore = 0;
  MemoryManager_GetLargeStats(&before, nullptr, &liveBefore);
  EXPECT_EQ(MemRealloc(large, 0), nullptr);
  int64_t after = 0;
  int32_t liveAfter = 0;
  MemoryManager_GetLargeStats(&after, nullptr, &liveAfter);
  EXPECT_EQ(before - after, 1000);
  EXPECT_EQ(liveBefore - liveAfter, 1);

  EXPECT_EQ(MemRealloc(small, 0), nullptr);
  EXPECT_EQ(MemAllocNoClear(10), small) << "size 0 put the block back in its pool";
  MemFree(small);

  auto* fresh = static_cast<unsigned char*>(MemRealloc(nullptr, 40));
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(AllBytesAre(fresh, 40, 0));
  MemFree(fresh);
}

TEST_F(MemoryManagerTest, ReallocOfAlignedBlockKeepsItsBytes) {
  auto* p = static_cast<unsigned char*>(MemoryManager_AllocAligned(3000, 4096, __FILE__, __LINE__, true));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 3000; ++i) p[i] = static_cast<unsigned char>(i);
  auto* q = static_cast<unsigned char*>(MemRealloc(p, 6000));
  ASSERT_NE(q, nullptr);
  bool same = true;
  for (int i = 0; i < 3000; ++i) same = same && q[i] == static_cast<unsigned char>(i);
  EXPECT_TRUE(same);
  MemFree(q);
}

TEST_F(MemoryManagerTest, FailedReallocLeavesTheOldBlock) {
  auto* p = static_cast<unsigned char*>(MemAlloc(64));
  std::memset(p, 0x42, 64);
  {
    ConsoleCapture out(g_pOutputConsole);
    EXPECT_EQ(MemRealloc(p, SIZE_MAX), nullptr);
    EXPECT_NE(out.Text().find("Memory allocation failed: Attempting to allocate 18446744073709551615 bytes"),
              std::string::npos);

    void* block = p;
    EXPECT_EQ(MemoryManager_ReallocPtr(&block, SIZE_MAX, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(block, p) << "the pointer keeps the block that is still allocated";
  }
  EXPECT_TRUE(AllBytesAre(p, 64, 0x42));

  void* block = p;
  void* grown = MemoryManager_ReallocPtr(&block, 300, __FILE__, __LINE__);
  EXPECT_EQ(block, grown);
  EXPECT_TRUE(AllBytesAre(grown, 64, 0x42));
  EXPECT_EQ(MemoryManager_ReallocPtr(&block, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(block, nullptr);
}

TEST_F(MemoryManagerTest, ReallocOfUnknownBlockStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  alignas(64) static unsigned char notFromTheManager[256];
  EXPECT_DEATH(
      {
        static StderrConsole console;
        g_pDebugConsole = &console;
        MemRealloc(notFromTheManager + 64, 10);
      },
      "Why are we reallocing a block that we didn't alloc\\?!");
}

// ---------------------------------------------------------------------------
// Aligned blocks and tracking.

TEST_F(MemoryManagerTest, AlignedBlocksAreAlignedClearedAndFullyReleased) {
  struct Case {
    size_t size, alignment;
  };
  const Case cases[] = {{100, 128}, {8, 8}, {1, 1}, {200, 64}, {1000, 64}, {1000, 4096}, {16384 - 255, 256}, {70000, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " @ " + std::to_string(c.alignment));
    // Once first, so a pool request finds its chunk already made.
    MemFree(MemoryManager_AllocAligned(c.size, c.alignment, __FILE__, __LINE__, false));
    int64_t bytesBefore = 0;
    int32_t liveBefore = 0;
    MemoryManager_GetLargeStats(&bytesBefore, nullptr, &liveBefore);
    auto* p = static_cast<unsigned char*>(MemoryManager_AllocAligned(c.size, c.alignment, __FILE__, __LINE__, true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % c.alignment, 0u);
    EXPECT_TRUE(AllBytesAre(p, c.size, 0));
    std::memset(p, 0x5c, c.size);
    const bool large = MemoryManager_FindPool(p) == nullptr;
    EXPECT_EQ(MemoryManager_IsTrackedBlock(p), large);
    MemFree(p);
    int64_t bytesAfter = 0;
    int32_t liveAfter = 0;
    MemoryManager_GetLargeStats(&bytesAfter, nullptr, &liveAfter);
    EXPECT_EQ(bytesAfter, bytesBefore) << "the whole underlying allocation is released";
    EXPECT_EQ(liveAfter, liveBefore);
  }
}

TEST_F(MemoryManagerTest, MovedAlignedBlockCarriesItsMarker) {
  // A large block lands on a 4096 boundary by chance once in 256 tries; take
  // blocks until one had to move.
  std::vector<void*> blocks;
  unsigned char* moved = nullptr;
  for (int i = 0; i < 16 && !moved; ++i) {
    auto* p = static_cast<unsigned char*>(MemoryManager_AllocAligned(5000, 4096, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
    uint32_t words[2];
    std::memcpy(words, p - 8, sizeof words);
    if (words[0] == 0x1234abcd && (words[1] & 0x80000000u)) moved = p;
  }
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(MemoryManager_IsTrackedBlock(moved));
  FreeAll(blocks);
}

TEST_F(MemoryManagerTest, AlignedRequestsThatCannotBeServedYieldNullSilently) {
  ConsoleCapture out(g_pOutputConsole);
  EXPECT_EQ(MemoryManager_AllocAligned(16, 0, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(16, 3, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(16, 48, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(16, size_t{1} << 32, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(SIZE_MAX - 10, 64, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(SIZE_MAX / 2, 64, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(out.Text(), "");
}

TEST_F(MemoryManagerTest, TrackedBlocksAreTheLargeOnes) {
  EXPECT_FALSE(MemoryManager_IsTrackedBlock(nullptr));
  void* small = MemAlloc(24);
  void* large = MemAlloc(2000);
  EXPECT_FALSE(MemoryManager_IsTrackedBlock(small));
  EXPECT_TRUE(MemoryManager_IsTrackedBlock(large));
  MemFree(small);
  MemFree(large);
}

TEST_F(MemoryManagerTest, ForeignHeapBlockIsHandedToTheRuntimeFree) {
  // Not a manager block: no header, outside every chunk. The leak checker of
  // sanitizer builds reports it if it is not really freed.
  void* p = std::malloc(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0, 64);
  EXPECT_FALSE(MemoryManager_IsTrackedBlock(p));
  MemFree(p);
}

// C heap blocks large enough for pages of their own start a page: the page
// before may be unmapped, and looking for a header there ended the process.
TEST_F(MemoryManagerTest, ForeignBlocksOnTheirOwnPagesAreHandedToTheRuntimeFree) {
  for (size_t size : {size_t{1} << 20, size_t{3} << 20, (size_t{1} << 20) + 4096}) {
    SCOPED_TRACE(size);
    void* p = std::malloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MemoryManager_IsTrackedBlock(p));
    MemFree(p);
  }
}

TEST_F(MemoryManagerTest, LargeStatisticsFollowAllocationAndFree) {
  int64_t bytes0 = 0, peak0 = 0;
  int32_t live0 = 0;
  MemoryManager_GetLargeStats(&bytes0, &peak0, &live0);
  void* p = MemAlloc(100000);
  int64_t bytes1 = 0, peak1 = 0;
  int32_t live1 = 0;
  MemoryManager_GetLargeStats(&bytes1, &peak1, &live1);
  EXPECT_EQ(bytes1 - bytes0, 100000);
  EXPECT_EQ(live1 - live0, 1);
  EXPECT_GE(peak1, bytes1);
  EXPECT_EQ(MemoryManager_GetPeakUsage(), peak1);
  MemFree(p);
  int64_t bytes2 = 0, peak2 = 0;
  int32_t live2 = 0;
  MemoryManager_GetLargeStats(&bytes2, &peak2, &live2);
  EXPECT_EQ(bytes2, bytes0);
  EXPECT_EQ(live2, live0);
  EXPECT_EQ(peak2, peak1) << "the peak stays";
}

// The thread's block requests: each new block and each resize through the C
// heap counts once; frees and same-size resizes do not; another thread's
// requests are its own.
TEST_F(MemoryManagerTest, BlockRequestsCountThisThreadsAllocations) {
  const int64_t start = MemoryManager_GetThreadBlockRequests();
  auto since = [start] { return MemoryManager_GetThreadBlockRequests() - start; };
  void* small = MemAlloc(24);
  void* large = MemAlloc(5000);
  EXPECT_EQ(since(), 2);
  large = MemRealloc(large, 9000);
  EXPECT_EQ(since(), 3);
  EXPECT_EQ(MemRealloc(large, 9000), large);
  small = MemRealloc(small, 200);  // to another size class: a new block
  EXPECT_EQ(since(), 4);
  MemFree(small);
  MemFree(large);
  EXPECT_EQ(since(), 4);
  int64_t other = -1;
  std::thread([&other] {
    const int64_t first = MemoryManager_GetThreadBlockRequests();
    MemFree(MemAlloc(64));
    other = MemoryManager_GetThreadBlockRequests() - first;
  }).join();
  EXPECT_EQ(other, 1);
}

// Counting frames: each call counts one, and the block requests made between
// two calls become the last frame's figure.
TEST_F(MemoryManagerTest, FramesCountTheirBlockRequests) {
  int64_t framesBefore = 0;
  MemoryManager_GetFrameStats(&framesBefore, nullptr);
  MemoryManager_CountFrame();
  struct Frame {
    int blocks;  // allocated (and freed) during the frame
  } const frames[] = {{3}, {0}, {17}};
  for (const Frame& f : frames) {
    for (int i = 0; i < f.blocks; ++i) MemFree(MemAlloc(48));
    MemoryManager_CountFrame();
    int64_t frames = 0, requests = -1;
    MemoryManager_GetFrameStats(&frames, &requests);
    EXPECT_EQ(requests, f.blocks);
  }
  int64_t framesAfter = 0;
  MemoryManager_GetFrameStats(&framesAfter, nullptr);
  EXPECT_EQ(framesAfter - framesBefore, 4);
}

// ---------------------------------------------------------------------------
// Statistics dump and failure report.

std::string Figure(const char* format, int64_t value) {
  char line[256];
  std::snprintf(line, sizeof line, format, static_cast<long long>(value), static_cast<unsigned long long>(value),
                static_cast<double>(value) / 1024.0 / 1024.0);
  return line;
}

TEST_F(MemoryManagerTest, DumpStatsCallsBackForEachNonZeroFigure) {
  void* large = MemAlloc(50000);  // the peak is non-zero
  void* small = MemAlloc(32);
  MemFree(small);  // at least one free pool block
  std::vector<std::pair<std::string, int64_t>> seen;
  auto collect = [](void* user, const char* key, int64_t value) {
    static_cast<std::vector<std::pair<std::string, int64_t>>*>(user)->emplace_back(key, value);
  };

  {
    ConsoleCapture out(g_pOutputConsole);
    MemoryManager_DumpStats(collect, &seen, true);
    EXPECT_EQ(out.Text(), "") << "quiet prints nothing";
  }
  ASSERT_GE(seen.size(), 2u);
  const char* order[] = {"totalUsed", "free", "peakUsage"};
  size_t next = 0;
  for (const auto& [key, value] : seen) {
    while (next < 3 && key != order[next]) ++next;
    ASSERT_LT(next, 3u) << key << " out of order";
    EXPECT_NE(value, 0);
  }
  EXPECT_EQ(seen.back().first, "peakUsage");
  EXPECT_EQ(seen[seen.size() - 2].first, "free");

  // Not quiet: the same figures as the failure report's lines, no callback needed.
  int64_t used = 0, freeBytes = 0, peak = 0;
  ConsoleCapture out(g_pOutputConsole);
  MemoryManager_DumpStats(nullptr, nullptr, false);
  MemoryManager_GetUsageFigures(&used, &freeBytes, &peak);
  EXPECT_NE(out.Text().find(Figure("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak)), std::string::npos);
  EXPECT_NE(out.Text().find("Free memory = "), std::string::npos);
  MemFree(large);
}

TEST_F(MemoryManagerTest, RequestsTooLargeForTheHeapAreReportedAndYieldNull) {
  void* large = MemAlloc(5000);  // the peak is non-zero
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 31, SIZE_MAX - 32, SIZE_MAX / 2 + 1};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ConsoleCapture out(g_pOutputConsole);
    EXPECT_EQ(MemAlloc(size), nullptr);
    EXPECT_NE(out.Text().find("Memory allocation failed: Attempting to allocate " + std::to_string(size) + " bytes"),
              std::string::npos)
        << out.Text();
    EXPECT_NE(out.Text().find("Peak memory used = "), std::string::npos);
  }
  ConsoleCapture out(g_pOutputConsole);
  EXPECT_EQ(MemoryManager_AllocArray(SIZE_MAX / 2, 3), nullptr) << "count × size overflows";
  EXPECT_NE(out.Text().find("Memory allocation failed"), std::string::npos);
  MemFree(large);
}

// ---------------------------------------------------------------------------
// Container helpers and the string lock.

TEST_F(MemoryManagerTest, ContainerHelpers) {
  auto* array = static_cast<unsigned char*>(MemoryManager_AllocArray(10, 24));
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(AllBytesAre(array, 240, 0));
  std::memset(array, 1, 240);
  array = static_cast<unsigned char*>(MemoryManager_ReallocArray(array, 480));
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(AllBytesAre(array, 240, 1));
  EXPECT_TRUE(AllBytesAre(array + 240, 240, 0));
  MemFree(array);
  EXPECT_EQ(MemoryManager_AllocArray(0, 8), nullptr);

  char* copy = MemoryManager_StrDup("corvid");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "corvid");
  MemFree(copy);
  char* empty = MemoryManager_StrDup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  MemFree(empty);
  EXPECT_EQ(MemoryManager_StrDup(nullptr), nullptr);

  void* raw = MemoryManager_AllocNoClear(2000);
  ASSERT_NE(raw, nullptr);
  MemFree(raw);
}

TEST_F(MemoryManagerTest, StringLockIsSeparateFromTheManagersLock) {
  MemoryManager_InitStringLock();
  MemoryManager_Lock();
  MemoryManager_Lock();  // re-entrant
  // Another thread still allocates on the large path, which takes the
  // manager's own lock.
  auto other = std::async(std::launch::async, [] {
    void* p = MemAlloc(100000);
    MemFree(p);
    return p != nullptr;
  });
  const bool finished = other.wait_until(testpatience::Deadline()) == std::future_status::ready;
  MemoryManager_Unlock();
  MemoryManager_Unlock();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(other.get());
}

// ---------------------------------------------------------------------------
// The template pools: private pools, interpreter stacks and value slots.

using TestPool = CBucket<64, 4096, 0>;
constinit TestPool s_testPool;  // static: its chunks stay reachable

TEST_F(MemoryManagerTest, UnregisteredPoolFindsItsOwnBlocks) {
  s_testPool.EnsureInit();
  std::vector<void*> blocks;
  for (int i = 0; i < TestPool::kBlocksPerChunk + 5; ++i) {
    auto* b = static_cast<unsigned char*>(s_testPool.Alloc(true));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Address(b) % 64, 0u);
    EXPECT_TRUE(AllBytesAre(b, 64, 0));
    blocks.push_back(b);
  }
  EXPECT_EQ(s_testPool.UsedCount(), TestPool::kBlocksPerChunk + 5);
  EXPECT_EQ(MemoryManager_FindPool(blocks[0]), nullptr) << "not in the chunk table";

  void* foreign = MemAlloc(64);
  EXPECT_FALSE(s_testPool.FreeIfOwned(foreign));
  MemFree(foreign);

  for (void* b : blocks) EXPECT_TRUE(s_testPool.FreeIfOwned(b));
  EXPECT_EQ(s_testPool.UsedCount(), 0);
  const int64_t examined = g_BucketCheckCount.load();
  s_testPool.Check();
  EXPECT_EQ(g_BucketCheckCount.load() - examined, s_testPool.FreeCount());
  EXPECT_EQ(g_BucketCorrupt.load(), 0);
}

TEST_F(MemoryManagerTest, CorruptFreeListStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  s_testPool.EnsureInit();
  void* b = s_testPool.Alloc(false);
  ASSERT_TRUE(s_testPool.FreeIfOwned(b));
  EXPECT_DEATH(
      {
        static StderrConsole console;
        g_pDebugConsole = &console;
        void* bogus = reinterpret_cast<void*>(uintptr_t{0x1000});
        std::memcpy(b, &bogus, sizeof bogus);  // the head's link now leaves every chunk
        s_testPool.Check();
      },
      "free list of the 64-byte pool is corrupt");
  s_testPool.Check();  // intact in this process
}

TEST_F(MemoryManagerTest, InterpreterStacksComeFromTheirPool) {
  auto* stack = static_cast<unsigned char*>(g_VMStackPool.Alloc(true));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(Address(stack) % 32768, 0u);
  EXPECT_TRUE(AllBytesAre(stack, 32768, 0));
  std::memset(stack, 0x33, 32768);
  EXPECT_FALSE(MemoryManager_IsTrackedBlock(stack));

  const int64_t before = MemoryManager_GetPoolFreeBytes();
  EXPECT_TRUE(g_VMStackPool.FreeIfOwned(stack));
  EXPECT_EQ(MemoryManager_GetPoolFreeBytes() - before, 32768);
  void* other = MemAlloc(100);
  EXPECT_FALSE(g_VMStackPool.FreeIfOwned(other));
  MemFree(other);
  EXPECT_EQ(g_VMStackPool.Alloc(false), stack);
  EXPECT_TRUE(g_VMStackPool.FreeIfOwned(stack));
}

TEST_F(MemoryManagerTest, ValueSlotsComeFromTheFreeListFirst) {
  void* a = RValueSlot_Alloc();
  void* b = RValueSlot_Alloc();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(Address(a) % 16, 0u);

  // Release onto the slot free list the way the object code does.
  const int64_t before = RValueSlot_GetFreeBytes();
  std::memcpy(a, &g_RValueSlotFreeHead, sizeof(void*));
  g_RValueSlotFreeHead = a;
  g_RValueSlotFreeCount.fetch_add(1);
  EXPECT_EQ(RValueSlot_GetFreeBytes() - before, 16);
  EXPECT_EQ(RValueSlot_Alloc(), a);
  EXPECT_EQ(RValueSlot_GetFreeBytes(), before);
  EXPECT_TRUE(g_RValueSlotPool.FreeIfOwned(a));
  EXPECT_TRUE(g_RValueSlotPool.FreeIfOwned(b));
}

// ---------------------------------------------------------------------------
// Global operator new.

TEST_F(MemoryManagerTest, ZeroSizeNewYieldsUniqueBlocks) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  void* c = ::operator new[](0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  ::operator delete(a);
  ::operator delete(b);
  ::operator delete[](c);

  void* aligned = ::operator new(0, std::align_val_t{64});
  EXPECT_NE(aligned, nullptr);
  EXPECT_EQ(Address(aligned) % 64, 0u);
  ::operator delete(aligned, std::align_val_t{64});
}

TEST_F(MemoryManagerTest, NewGoesThroughTheManagerAndStartsZeroed) {
  // Asked at run time: the test sources are compiled once and linked into the
  // programs of both builds (the sanitizer build keeps the runtime's new).
  if (!MemoryManager_OwnsGlobalNew()) GTEST_SKIP() << "operator new is the C++ runtime's in this build";
  for (size_t size : {size_t{24}, size_t{300}, size_t{5000}}) {
    SCOPED_TRACE(size);
    auto* dirty = static_cast<unsigned char*>(::operator new(size));
    std::memset(dirty, 0xee, size);
    EXPECT_EQ(MemoryManager_FindPool(dirty) != nullptr, size <= 512);
    ::operator delete(dirty);
    auto* fresh = static_cast<unsigned char*>(::operator new[](size));
    EXPECT_TRUE(AllBytesAre(fresh, size, 0));
    ::operator delete[](fresh);
  }
  auto* aligned = static_cast<unsigned char*>(::operator new(3000, std::align_val_t{256}));
  EXPECT_EQ(Address(aligned) % 256, 0u);
  EXPECT_TRUE(AllBytesAre(aligned, 3000, 0));
  EXPECT_TRUE(MemoryManager_IsTrackedBlock(aligned));
  ::operator delete(aligned, std::align_val_t{256});

  // A request that cannot be served throws, the nothrow form yields null.
  ConsoleCapture out(g_pOutputConsole);
  volatile size_t huge = SIZE_MAX - 8;  // opaque to the compiler's size checks
  EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
}

// ---------------------------------------------------------------------------
// Threads.

// Blocks are stamped with their size (first 8 bytes) and a fill derived from
// it, so a block handed out twice or overwritten shows up when it is freed.
void Stamp(void* block, size_t size) {
  std::memcpy(block, &size, sizeof size);
  std::memset(static_cast<unsigned char*>(block) + 8, static_cast<int>((size * 13) & 0xff), size - 8);
}
// Checks the stamp at both ends of the block (checking every byte of the
// larger blocks would dominate the run time in sanitizer builds).
bool StampIntact(const void* block) {
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  const auto* bytes = static_cast<const unsigned char*>(block);
  const auto fill = static_cast<unsigned char>(size * 13);
  const size_t head = std::min<size_t>(size - 8, 256);
  const size_t tail = std::min<size_t>(size - 8, 64);
  return AllBytesAre(bytes + 8, head, fill) && AllBytesAre(bytes + size - tail, tail, fill);
}

// The owner of a block is found from the chunk table or from what the thread
// has already looked up: the second lookup (and one from another thread)
// gives the same pool, and an address outside every chunk never gets one.
TEST_F(MemoryManagerTest, OwnerLookupIsTheSameFirstAndAgain) {
  struct Block {
    void* p;
    CBucketBase* pool;  // null: a large block
  };
  std::vector<Block> blocks;
  for (const size_t size : {16, 64, 512}) {
    CBucketBase* pool = MemoryManager_GetSizeClassPool(size);
    ASSERT_NE(pool, nullptr);
    // Several chunks' worth, each followed by a large block in the heap.
    const int count = 3 * (pool->FreeCount() + 1);
    for (int i = 0; i < count; ++i) {
      blocks.push_back({MemAllocNoClear(size), pool});
      if (i % 1024 == 0) blocks.push_back({MemAllocNoClear(4000), nullptr});
    }
  }
  auto check = [&blocks](int* wrong) {
    for (int pass = 0; pass < 2; ++pass)
      for (const Block& b : blocks)
        if (MemoryManager_FindPool(b.p) != b.pool) ++*wrong;
  };
  int wrong = 0;
  check(&wrong);
  int wrongElsewhere = 0;
  std::thread other(check, &wrongElsewhere);
  other.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(wrongElsewhere, 0);
  for (const Block& b : blocks) MemFree(b.p);
}

// A thread keeps the blocks it frees in its own cache; when it ends they go
// back to the pools, and so do blocks freed after its cache is gone (by a
// thread-exit destructor that runs later). Nothing is lost or listed twice.
TEST_F(MemoryManagerTest, EndingThreadGivesItsBlocksBack) {
  static pthread_key_t lateKey;
  ASSERT_EQ(pthread_key_create(&lateKey,
                               [](void* block) {
                                 // After the manager's own destructor: the pools' locked paths.
                                 MemFree(block);
                                 MemFree(MemAlloc(48));
                               }),
            0);
  for (const size_t size : {size_t{16}, size_t{48}, size_t{512}, size_t{16384}}) {
    SCOPED_TRACE(size);
    CBucketBase* pool = MemoryManager_GetSizeClassPool(size);
    ASSERT_NE(pool, nullptr);
    const int32_t usedBefore = pool->UsedCount();
    std::thread worker([size] {
      std::vector<void*> blocks;
      blocks.reserve(300);
      for (int i = 0; i < 300; ++i) blocks.push_back(MemAlloc(size));
      for (void* b : blocks) MemFree(b);  // the last of them stay in the thread's cache
      pthread_setspecific(lateKey, MemAlloc(size));
    });
    worker.join();
    EXPECT_EQ(pool->UsedCount(), usedBefore);
    pool->Check();
  }
  pthread_key_delete(lateKey);
  EXPECT_EQ(g_BucketCorrupt.load(), 0);
}

// The usage figures count a block freed into another thread's cache as free,
// once, and again once when that thread's cache goes back to the pool.
TEST_F(MemoryManagerTest, FiguresCountOtherThreadsCachedBlocksOnce) {
  struct Steps {
    std::atomic<int> at{0};
    void Reach(int step) { at.store(step); }
    void Await(int step) const {
      while (at.load() < step) std::this_thread::yield();
    }
  };
  static Steps steps;
  steps.at.store(0);
  // A bare thread: std::thread would free its own start record on the way out.
  pthread_t worker;
  ASSERT_EQ(pthread_create(
                &worker, nullptr,
                [](void*) -> void* {
                  void* block = MemAlloc(128);
                  steps.Reach(1);
                  steps.Await(2);
                  MemFree(block);
                  steps.Reach(3);
                  steps.Await(4);
                  return nullptr;
                },
                nullptr),
            0);
  steps.Await(1);
  const int64_t held = MemoryManager_GetPoolFreeBytes();
  steps.Reach(2);
  steps.Await(3);
  const int64_t cached = MemoryManager_GetPoolFreeBytes();
  steps.Reach(4);
  pthread_join(worker, nullptr);
  EXPECT_EQ(cached - held, 128);
  EXPECT_EQ(MemoryManager_GetPoolFreeBytes(), cached);
}

TEST_F(MemoryManagerTest, ThreadsShareBlocksSafely) {
  constexpr int kThreads = 4;
  constexpr int kOpsPerThread = 4000;
  constexpr int kSlots = 512;
  static std::atomic<void*> slots[kSlots];
  for (auto& s : slots) s.store(nullptr);
  const size_t sizes[] = {8, 9, 24, 64, 100, 300, 512, 513, 2000, 16383, 16384, 40000};
  std::atomic<int> damaged{0};
  std::atomic<bool> stop{false};

  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int op = 0; op < kOpsPerThread; ++op) {
      const size_t size = sizes[rng() % std::size(sizes)];
      const int choice = static_cast<int>(rng() % 4);
      void* mine = nullptr;
      if (choice == 3) {
        mine = MemoryManager_AllocAligned(size, size_t{16} << (rng() % 4), __FILE__, __LINE__, false);
      } else {
        mine = choice == 0 ? MemAlloc(size) : MemAllocNoClear(size);
      }
      if (!mine) {
        damaged.fetch_add(1);
        continue;
      }
      Stamp(mine, size);
      void* old = slots[rng() % kSlots].exchange(mine);
      if (!old) continue;
      if (!StampIntact(old)) damaged.fetch_add(1);
      if (choice == 1) {
        // Resize the block this thread now owns before dropping it: the
        // stamped size in its first bytes must survive the move.
        size_t stamped = 0;
        std::memcpy(&stamped, old, sizeof stamped);
        void* moved = MemRealloc(old, sizes[rng() % std::size(sizes)]);
        size_t kept = 0;
        if (moved) std::memcpy(&kept, moved, sizeof kept);
        if (!moved || kept != stamped) damaged.fetch_add(1);
        old = moved ? moved : old;
      }
      MemFree(old);
      // A one-byte block, freed at once: exercises the smallest class.
      MemFree(MemAllocNoClear(1));
    }
  };
  // Reads the figures while the others allocate (makes chunks, takes locks).
  auto observer = [&] {
    while (!stop.load()) {
      MemoryManager_DumpStats([](void*, const char*, int64_t) {}, nullptr, true);
      (void)MemoryManager_GetPoolFreeBytes();
      (void)MemoryManager_GetPeakUsage();
      std::this_thread::yield();
    }
  };

  std::thread watch(observer);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1234u + static_cast<unsigned>(t));
  for (auto& t : threads) t.join();
  stop.store(true);
  watch.join();

  for (auto& s : slots) {
    void* block = s.exchange(nullptr);
    if (!block) continue;
    if (!StampIntact(block)) damaged.fetch_add(1);
    MemFree(block);
  }
  EXPECT_EQ(damaged.load(), 0);
  for (size_t size : {size_t{8}, size_t{16}, size_t{32}, size_t{64}, size_t{128}, size_t{256}, size_t{512},
                      size_t{16384}})
    MemoryManager_GetSizeClassPool(size)->Check();  // every free list intact
  EXPECT_EQ(g_BucketCorrupt.load(), 0);
}

}  // namespace
