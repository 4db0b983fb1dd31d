// A clock that only moves when told to: sleeping advances it by the time
// slept, and it can step forward on every read. Lets tests drive the frame
// timer, time-sliced jobs and frame pacing back to back.
#pragma once

#include <atomic>
#include <cstdint>

#include "Timing/Timing.h"

class ManualClock final : public IClock {
 public:
  explicit ManualClock(int64_t start = 0) : m_now(start) {}

  int64_t NowMicroseconds() override {
    return m_now.fetch_add(m_stepPerRead.load(std::memory_order_relaxed), std::memory_order_acq_rel);
  }
  void Sleep(int64_t us, bool precise) override {
    m_now.fetch_add(us, std::memory_order_acq_rel);
    m_slept.fetch_add(us, std::memory_order_relaxed);
    m_sleepCalls.fetch_add(1, std::memory_order_relaxed);
    m_lastSleepPrecise.store(precise, std::memory_order_relaxed);
  }

  void Set(int64_t now) { m_now.store(now, std::memory_order_release); }
  void Advance(int64_t us) { m_now.fetch_add(us, std::memory_order_acq_rel); }
  // Every read returns the current time, then moves it on by `us`.
  void SetStepPerRead(int64_t us) { m_stepPerRead.store(us, std::memory_order_relaxed); }

  int64_t Peek() const { return m_now.load(std::memory_order_acquire); }
  int64_t SleptMicroseconds() const { return m_slept.load(std::memory_order_relaxed); }
  int SleepCalls() const { return m_sleepCalls.load(std::memory_order_relaxed); }
  bool LastSleepPrecise() const { return m_lastSleepPrecise.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_now;
  std::atomic<int64_t> m_stepPerRead{0};
  std::atomic<int64_t> m_slept{0};
  std::atomic<int> m_sleepCalls{0};
  std::atomic<bool> m_lastSleepPrecise{false};
};

// Installs a clock for the lifetime of a scope.
class ScopedClockSource {
 public:
  explicit ScopedClockSource(IClock* clock) : m_previous(Timing_GetClockSource()) { Timing_SetClockSource(clock); }
  ~ScopedClockSource() { Timing_SetClockSource(m_previous); }
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;

 private:
  IClock* m_previous;
};
