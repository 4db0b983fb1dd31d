// The clock, its sleeps and the game-speed frame timer. Exact checks run on
// an injected clock; the real clock gets loose sanity checks only.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <atomic>

#include "Timing/FrameTimer.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"

namespace {

int64_t RealMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SleepMarginScope {
 public:
  explicit SleepMarginScope(int32_t margin) : m_saved(g_SleepMargin) { g_SleepMargin = margin; }
  ~SleepMarginScope() { g_SleepMargin = m_saved; }

 private:
  int32_t m_saved;
};

}  // namespace

// ---------------------------------------------------------------------------
// Clock

TEST(Clock, ReadsTheInstalledSourceUntilItIsRemoved) {
  Clock_Init();
  const int64_t before = Clock_GetMicroseconds();
  EXPECT_GE(before, 0);
  {
    ManualClock clock(123456789);
    ScopedClockSource useClock(&clock);
    EXPECT_EQ(Timing_GetClockSource(), &clock);
    EXPECT_EQ(Clock_GetMicroseconds(), 123456789);
    clock.Advance(11);
    EXPECT_EQ(Clock_GetMicroseconds(), 123456800);
  }
  EXPECT_EQ(Timing_GetClockSource(), nullptr);
  const int64_t after = Clock_GetMicroseconds();
  EXPECT_GE(after, before);
  EXPECT_LT(after, before + 60 * 1000000LL);
}

TEST(Clock, SleepsAreLimitedAndForwardedToTheSource) {
  const struct {
    int64_t asked;
    bool precise;
    int64_t slept;
  } cases[] = {
      {-5, true, 0},
      {0, false, 0},
      {1, true, 1},
      {2500, false, 2500},
      {3000000, true, 3000000},
      {5000000, false, 3000000},
      {std::numeric_limits<int64_t>::max(), true, 3000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    for (int viaWait = 0; viaWait < 2; ++viaWait) {
      ManualClock clock(1000);
      ScopedClockSource useClock(&clock);
      if (viaWait)
        Clock_Wait(c.asked, c.precise);
      else
        Clock_SleepMicroseconds(c.asked, c.precise);
      EXPECT_EQ(clock.SleptMicroseconds(), c.slept);
      EXPECT_EQ(clock.SleepCalls(), c.slept > 0 ? 1 : 0);
      if (c.slept > 0) {
        EXPECT_EQ(clock.LastSleepPrecise(), c.precise);
      }
      EXPECT_EQ(Clock_GetMicroseconds(), 1000 + c.slept);
    }
  }
}

TEST(Clock, PreciseSleepLeavesTheMarginToTheSpin) {
  const struct {
    int64_t us;
    int32_t margin;
    int64_t coarseMs;
  } cases[] = {
      {20000, 10, 10}, {15999, 10, 5},   {10999, 10, 0}, {9000, 10, 0},
      {16667, 2, 14},  {16667, 0, 16},   {999, 0, 0},
      {5000, -5, 5},  // a negative margin never makes the coarse wait overshoot
      {3000000, 2147483647, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Clock_CoarseSleepMilliseconds(c.us, c.margin), c.coarseMs) << c.us << " margin " << c.margin;
}

TEST(Clock, RealSleepsLastAtLeastTheTimeAsked) {
  SleepMarginScope margin(1);
  Clock_Init();
  const struct {
    int64_t us;
    bool precise;
  } cases[] = {{1500, false}, {800, true}, {2500, true}};
  for (const auto& c : cases) {
    const int64_t engineStart = Clock_GetMicroseconds();
    const int64_t realStart = RealMicroseconds();
    Clock_SleepMicroseconds(c.us, c.precise);
    // Both clocks count whole microseconds: allow one for the rounding.
    EXPECT_GE(RealMicroseconds() - realStart, c.us - 1);
    EXPECT_GE(Clock_GetMicroseconds() - engineStart, c.us);
  }
}

// A thread that follows a test's clock waits until another thread moves the
// clock to its due time (or until its real-time limit), and never moves the
// clock itself; while it waits for a time still to come it counts as caught up.
TEST(Clock, WaitingOnATestClockEndsWhenTheClockIsMovedToTheDueTime) {
  // Waits for an event end with it; the limit only ends a test that fails.
  constexpr int64_t kGenerousUs = 2 * 60 * 1000000LL;
  // A wait that must be cut by its limit, not by any event: an hour.
  constexpr int64_t kHourUs = 60 * 60 * 1000000LL;
  ManualClock clock(1000);
  ScopedClockSource useClock(&clock);
  // Due already, or no real time allowed: back at once.
  Clock_WaitUntil(1000, kGenerousUs);
  Clock_WaitUntil(5000, 0);
  // Nobody moves the clock: back after the real limit.
  const int64_t realStart = RealMicroseconds();
  Clock_WaitUntil(5000, 20000);
  EXPECT_GE(RealMicroseconds() - realStart, 20000 - 1);
  EXPECT_EQ(clock.Peek(), 1000) << "a waiter moved the clock";
  EXPECT_FALSE(clock.WaitForWaiters(1, 1000)) << "no thread waits";

  std::atomic<int64_t> seenOnReturn{-1};
  std::thread waiter([&] {
    Clock_WaitUntil(5000, kHourUs);
    seenOnReturn = clock.Peek();
  });
  ASSERT_TRUE(clock.WaitForWaiters(1, kGenerousUs));
  const struct {
    const char* move;
    int64_t to;
  } moves[] = {{"a step short of the due time", 4000}, {"back", 2000}, {"a microsecond short", 4999}};
  for (const auto& m : moves) {
    clock.Set(m.to);
    EXPECT_TRUE(clock.WaitForWaiters(1, kGenerousUs)) << m.move;
    EXPECT_EQ(seenOnReturn.load(), -1) << m.move;
  }
  // The move wakes it: a waiter left to its hour's limit would never let
  // the join return within the suite's cap.
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(seenOnReturn.load(), 5000);
  EXPECT_FALSE(clock.WaitForWaiters(1, 1000)) << "the waiter has left";
}

// On the real clock a wait sleeps the time left, cut at the limit.
TEST(Clock, WaitingOnTheRealClockSleepsTheTimeLeftWithinTheLimit) {
  Clock_Init();
  constexpr int64_t kHourUs = 60 * 60 * 1000000LL;
  const struct {
    int64_t left;
    int64_t limit;
    int64_t atLeast;
  } cases[] = {{2000, 1000000, 2000}, {kHourUs, 3000, 3000}, {-5, 1000000, 0}, {2000, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const int64_t realStart = RealMicroseconds();
    Clock_WaitUntil(Clock_GetMicroseconds() + c.left, c.limit);
    const int64_t took = RealMicroseconds() - realStart;
    // A wait that ignored its limit would sleep the whole hour and never
    // come back within the suite's cap: returning at all is the check.
    EXPECT_GE(took, c.atLeast - 1);
  }
}

// ---------------------------------------------------------------------------
// FrameTimer

class FrameTimerTest : public ::testing::Test {
 protected:
  FrameTimerTest() : m_useClock(&m_clock) {}
  ~FrameTimerTest() override { FrameTimer::SetFPS(0); }
  ManualClock m_clock{5000000};

 private:
  ScopedClockSource m_useClock;
};

TEST_F(FrameTimerTest, FixedRateStepsWholePeriodsWithoutReadingTheClock) {
  const struct {
    double rate;
    int64_t period;
  } cases[] = {{60, 16666}, {30, 33333}, {144, 6944}, {1, 1000000}, {0.5, 2000000}, {1000000, 1}, {3000000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    m_clock.SetStepPerRead(0);
    m_clock.Set(5000000);
    FrameTimer::SetFPS(c.rate);
    EXPECT_EQ(FrameTimer::GetLastFrameTime(), 5000000);
    m_clock.SetStepPerRead(1);  // any read of the clock would now show
    for (int i = 0; i < 60; ++i) FrameTimer::Tick();
    EXPECT_EQ(m_clock.Peek(), 5000000);
    EXPECT_EQ(FrameTimer::GetLastDelta(), c.period);
    EXPECT_EQ(FrameTimer::GetAccumulated(), 60 * c.period);
    EXPECT_EQ(FrameTimer::GetLastFrameTime(), 5000000 + 60 * c.period);
    EXPECT_EQ(FrameTimer::GetFPS(), c.rate);
  }
}

TEST_F(FrameTimerTest, UnlimitedRateMeasuresFramesOnTheClock) {
  FrameTimer::SetFPS(0);
  EXPECT_EQ(FrameTimer::GetFPS(), 30.0);  // no frame yet
  m_clock.Advance(25000);
  FrameTimer::Tick();
  // The first frame counts from SetFPS, not from when the clock started.
  EXPECT_EQ(FrameTimer::GetLastDelta(), 25000);
  EXPECT_EQ(FrameTimer::GetFPS(), 40.0);
  m_clock.Advance(20000);
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetLastDelta(), 20000);
  EXPECT_EQ(FrameTimer::GetAccumulated(), 45000);
  EXPECT_EQ(FrameTimer::GetFPS(), 50.0);
  FrameTimer::Tick();  // no time passed
  EXPECT_EQ(FrameTimer::GetLastDelta(), 0);
  EXPECT_EQ(FrameTimer::GetFPS(), 30.0);

  FrameTimer::SetFPS(-5);
  EXPECT_EQ(FrameTimer::GetFPS(), 30.0);
  m_clock.Advance(100000);
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetFPS(), 10.0);
}

TEST_F(FrameTimerTest, PausedFramesAreNotAccumulatedAndResetKeepsTheRate) {
  FrameTimer::SetFPS(50);
  FrameTimer::Tick();
  FrameTimer::SetPaused(true);
  FrameTimer::Tick();
  FrameTimer::Tick();
  EXPECT_TRUE(FrameTimer::IsPaused());
  EXPECT_EQ(FrameTimer::GetLastDelta(), 20000);
  EXPECT_EQ(FrameTimer::GetAccumulated(), 20000);
  FrameTimer::SetPaused(false);
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetAccumulated(), 40000);

  m_clock.Set(9000000);
  FrameTimer::SetPaused(true);
  FrameTimer::Reset();
  EXPECT_FALSE(FrameTimer::IsPaused());
  EXPECT_EQ(FrameTimer::GetAccumulated(), 0);
  EXPECT_EQ(FrameTimer::GetLastDelta(), 0);
  EXPECT_EQ(FrameTimer::GetLastFrameTime(), 9000000);
  EXPECT_EQ(FrameTimer::GetFixedRate(), 50.0);
  EXPECT_EQ(FrameTimer::GetFPS(), 50.0);
}

TEST_F(FrameTimerTest, ExtremeRatesStayInRange) {
  FrameTimer::SetFPS(1e-300);  // the period would not fit in 64 bits
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetLastDelta(), FrameTimer::kMaxPeriodMicroseconds);

  FrameTimer::SetFPS(std::numeric_limits<double>::infinity());
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetLastDelta(), 0);

  FrameTimer::SetFPS(std::nan(""));  // not a rate: unlimited
  m_clock.Advance(40000);
  FrameTimer::Tick();
  EXPECT_EQ(FrameTimer::GetFPS(), 25.0);
}
