/*
 * Checks the locking and scope helpers and the breakpoint reset. Mutex ownership is probed from a
 * second thread, since the owner can always enter again. The profiler scope runs against a fake
 * whose static counters are shared by the scenarios, so they are reset whenever the on/off state
 * is set up anew. The breakpoint test dirties the global table and counter before resetting them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Code/Code_Breakpoints.h"
#include "Mutex/Mutex.h"
#include "Debug/Debug_ProfilerScope.h"

namespace {

// The helper thread releases what it took, and the join ensures `taken` is written before it is
// read.
bool OtherThreadCanTake(Mutex& mutex) {
  bool taken = false;
  std::thread other([&] {
    taken = mutex.TryLock();
    if (taken) mutex.Unlock();
  });
  other.join();
  return taken;
}

}  // namespace

TEST(Mutex, ReentrantAndGuardReleasesOnException) {
  Mutex mutex("TestMutex");
  EXPECT_TRUE(mutex.Init("Renamed"));
  EXPECT_STREQ(mutex.Name(), "Renamed");

  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Lock());  // the owner may enter again
  mutex.Unlock();
  // Two locks and one unlock leave the mutex held once, so another thread is still refused.
  EXPECT_FALSE(OtherThreadCanTake(mutex));
  mutex.Unlock();
  EXPECT_TRUE(OtherThreadCanTake(mutex));

  try {
    MutexGuard guard(&mutex);
    EXPECT_FALSE(OtherThreadCanTake(mutex));
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed the guard before the handler ran.
  EXPECT_TRUE(OtherThreadCanTake(mutex));

  MutexGuard nothing(nullptr);  // a null mutex is allowed
}

namespace {

// `depth` is the number of sections open now, while `pushes` counts openings and never goes down
// between resets.
struct FakeProfiler {
  static inline bool on = false;
  static inline int depth = 0;
  static inline int pushes = 0;
  static bool IsOn() { return on; }
  static void Push(int, int) {
    ++depth;
    ++pushes;
  }
  static void Pop() { --depth; }
  static void Reset(bool state) {
    on = state;
    depth = 0;
    pushes = 0;
  }
};
using TestScope = BasicProfilerScope<FakeProfiler>;

}  // namespace

TEST(ProfilerScope, ClosesOnlyTheSectionItOpened) {
  FakeProfiler::Reset(true);
  { TestScope scope(6, 0); EXPECT_EQ(FakeProfiler::depth, 1); }
  EXPECT_EQ(FakeProfiler::depth, 0);

  try {
    TestScope scope(6, 1);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FakeProfiler::depth, 0);

  FakeProfiler::Reset(false);
  { TestScope scope(6, 2); }
  // Depth alone would not do here: a matched push and pop also ends at 0.
  EXPECT_EQ(FakeProfiler::pushes, 0);
  EXPECT_EQ(FakeProfiler::depth, 0);

  // Switched on inside the scope: nothing was opened, so nothing is closed.
  FakeProfiler::Reset(false);
  {
    TestScope scope(6, 3);
    FakeProfiler::on = true;
  }
  EXPECT_EQ(FakeProfiler::depth, 0);

  // Switched off inside the scope: no calls into a profiler that is off.
  FakeProfiler::Reset(true);
  {
    TestScope scope(6, 4);
    FakeProfiler::on = false;
  }
  // The one Push stays unmatched, so depth remains 1 after the scope ends.
  EXPECT_EQ(FakeProfiler::depth, 1);

  ProfilerScope real(6, 0);  // the engine's scope builds against the profiler's entry points
}

TEST(Breakpoints, ResetFreesEveryEntryAndZeroesTheCounter) {
  static uint32_t code[4];
  for (int i = 0; i < kBreakpointCount; ++i) {
    g_Breakpoints[i].savedWord = 0x12345678;
    g_Breakpoints[i].address = &code[i % 4];
  }
  g_VMInstructionCounter = 99;
  VM_ResetBreakpoints();
  for (const Breakpoint& entry : g_Breakpoints) {
    EXPECT_EQ(entry.savedWord, 0u);
    // A free entry is marked by the 32-bit value 0xFFFFFFFF, not by null; with 64-bit pointers the
    // upper half is zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.address), 0xFFFFFFFFu);
  }
  EXPECT_EQ(g_VMInstructionCounter, 0u);
}
