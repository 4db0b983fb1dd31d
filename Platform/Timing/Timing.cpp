// The engine clock on CLOCK_MONOTONIC, and the plain and precise sleeps.
#include "Timing/Timing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

int32_t g_SleepMargin = 10;

namespace {

std::atomic<ClockMessagePump> s_messagePump{nullptr};

int64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until the monotonic clock reaches `deadlineNs`, resuming after signals.
void SleepUntilNanoseconds(int64_t deadlineNs) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  // The deadline is absolute, so a sleep cut off by a signal resumes with the same end; a relative
  // time would start over and wake late.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

class SystemClock final : public IClock {
 public:
  void Start() { m_startNs.store(MonotonicNanoseconds(), std::memory_order_release); }

  int64_t NowMicroseconds() override {
    return (MonotonicNanoseconds() - m_startNs.load(std::memory_order_acquire)) / 1000;
  }

  void Sleep(int64_t us, bool precise) override {
    if (!precise) {
      SleepUntilNanoseconds(MonotonicNanoseconds() + us * 1000);
      return;
    }
    const int64_t start = NowMicroseconds();
    const int64_t end = start + us;
    const int64_t coarseMs = Clock_CoarseSleepMilliseconds(us, g_SleepMargin);
    // With a margin of 10 ms, a sleep of 16,500 microseconds gives 6 ms here and leaves about 10.5
    // ms to the spin; one of 10,999 or less is spun entirely.
    if (coarseMs > 0) SleepUntilNanoseconds(MonotonicNanoseconds() + coarseMs * 1000000);
    // Spin the rest, keeping the window responsive; stop early should the
    // clock ever read before the start.
    for (;;) {
      // Loaded anew on each turn, so a pump installed or removed during the sleep takes effect on
      // the next one. The clock is read after the pump, so time spent in it counts towards the
      // sleep.
      if (ClockMessagePump pump = s_messagePump.load(std::memory_order_acquire)) pump();
      const int64_t now = NowMicroseconds();
      if (now >= end || now < start) break;
      CpuRelax();
    }
  }

 private:
  // Until Clock_Init runs, times count from static initialisation.
  std::atomic<int64_t> m_startNs{MonotonicNanoseconds()};
};

SystemClock s_systemClock;
std::atomic<IClock*> s_installedClock{nullptr};

IClock& ActiveClock() {
  IClock* clock = s_installedClock.load(std::memory_order_acquire);
  return clock ? *clock : s_systemClock;
}

}  // namespace

void IClock::WaitUntil(int64_t due, int64_t realLimitUs) {
  const int64_t left = due - NowMicroseconds();
  if (left <= 0 || realLimitUs <= 0) return;
  // The time left is read from this clock but slept in real time. With 50,000 left and a limit of
  // 5,000, the call returns after about 5 ms, well before the due time.
  SleepUntilNanoseconds(MonotonicNanoseconds() + std::min(left, realLimitUs) * 1000);
}

void Timing_SetClockSource(IClock* clock) { s_installedClock.store(clock, std::memory_order_release); }

IClock* Timing_GetClockSource() { return s_installedClock.load(std::memory_order_acquire); }

// Moves the zero point of the system clock, so times read earlier cannot be compared with later
// ones; an installed clock is not touched.
void Clock_Init() { s_systemClock.Start(); }

int64_t Clock_GetMicroseconds() { return ActiveClock().NowMicroseconds(); }

int64_t Clock_CoarseSleepMilliseconds(int64_t us, int32_t marginMs) {
  // Widened to 64 bits before the multiplication below, which in 32 bits would overflow for
  // margins above about 2.1 million.
  const int64_t margin = marginMs > 0 ? marginMs : 0;
  const int64_t ms = (us - margin * 1000) / 1000;
  return ms > 0 ? ms : 0;
}

void Clock_SleepMicroseconds(int64_t us, bool precise) {
  if (us <= 0) return;
  if (us > kClockMaxSleepMicroseconds) us = kClockMaxSleepMicroseconds;
  ActiveClock().Sleep(us, precise);
}

void Clock_Wait(int64_t us, bool precise) { Clock_SleepMicroseconds(us, precise); }

void Clock_WaitUntil(int64_t due, int64_t realLimitUs) {
  if (realLimitUs <= 0) return;
  ActiveClock().WaitUntil(due, realLimitUs);
}

void Clock_SetMessagePump(ClockMessagePump pump) { s_messagePump.store(pump, std::memory_order_release); }
