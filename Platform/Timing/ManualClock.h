// A clock that only moves when told to: sleeping advances it by the time
// slept, and it can step forward on every read. Lets tests drive the frame
// timer, time-sliced jobs and frame pacing back to back.
//
// Threads that follow the clock (a device keeping time on it) block in
// WaitUntil until the clock is moved to their due time; they never move it
// themselves. A test that has moved the clock can wait until such threads
// have caught up with it (WaitForWaiters), so that what they do in the time
// passed is done before the test looks.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Timing/Timing.h"

class ManualClock final : public IClock {
 public:
  explicit ManualClock(int64_t start = 0) : m_now(start) {}

  int64_t NowMicroseconds() override {
    const int64_t step = m_stepPerRead.load(std::memory_order_relaxed);
    const int64_t now = m_now.fetch_add(step, std::memory_order_seq_cst);
    if (step > 0) Moved(now + step);
    return now;
  }
  void Sleep(int64_t us, bool precise) override {
    const int64_t now = m_now.fetch_add(us, std::memory_order_seq_cst) + us;
    m_slept.fetch_add(us, std::memory_order_relaxed);
    m_sleepCalls.fetch_add(1, std::memory_order_relaxed);
    m_lastSleepPrecise.store(precise, std::memory_order_relaxed);
    if (precise) m_sleptPrecise.fetch_add(us, std::memory_order_relaxed);
    Moved(now);
  }
  void WaitUntil(int64_t due, int64_t realLimitUs) override {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    if (realLimitUs <= 0 || m_now.load(std::memory_order_seq_cst) >= due) return;
    m_dues.push_back(due);
    PublishEarliestDue();
    m_waiterBlocked.notify_all();
    m_clockMoved.wait_for(lock, std::chrono::microseconds(realLimitUs),
                          [&] { return m_now.load(std::memory_order_seq_cst) >= due; });
    m_dues.erase(std::find(m_dues.begin(), m_dues.end(), due));
    PublishEarliestDue();
  }

  void Set(int64_t now) {
    m_now.store(now, std::memory_order_seq_cst);
    Moved(now);
  }
  void Advance(int64_t us) { Moved(m_now.fetch_add(us, std::memory_order_seq_cst) + us); }
  // Every read returns the current time, then moves it on by `us`.
  void SetStepPerRead(int64_t us) { m_stepPerRead.store(us, std::memory_order_relaxed); }

  // Waits (in real time, at most `realLimitUs`) until `count` threads are
  // blocked in WaitUntil for times still to come: all they had to do up to
  // the clock's present time is done. False when that did not happen in time.
  bool WaitForWaiters(int count, int64_t realLimitUs) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return m_waiterBlocked.wait_for(lock, std::chrono::microseconds(realLimitUs), [&] {
      const int64_t now = m_now.load(std::memory_order_seq_cst);
      return std::count_if(m_dues.begin(), m_dues.end(), [now](int64_t due) { return due > now; }) >= count;
    });
  }

  int64_t Peek() const { return m_now.load(std::memory_order_acquire); }
  int64_t SleptMicroseconds() const { return m_slept.load(std::memory_order_relaxed); }
  int SleepCalls() const { return m_sleepCalls.load(std::memory_order_relaxed); }
  bool LastSleepPrecise() const { return m_lastSleepPrecise.load(std::memory_order_relaxed); }
  // Of the time slept, what was asked to be precise (a system clock spins
  // the end of such a sleep): what the callers handed the spin.
  int64_t PreciseSleptMicroseconds() const { return m_sleptPrecise.load(std::memory_order_relaxed); }

 private:
  // After the clock moved to `now`: wakes the waiters it reached. A waiter
  // publishes its due time and then checks the clock; a mover moves the
  // clock and then reads the earliest due time (all sequentially
  // consistent), so one of them sees the other. The mover takes the lock
  // before it signals, so a waiter that saw the old time is already asleep.
  void Moved(int64_t now) {
    if (now < m_earliestDue.load(std::memory_order_seq_cst)) return;
    { std::lock_guard<std::mutex> lock(m_waitMutex); }
    m_clockMoved.notify_all();
  }
  void PublishEarliestDue() {  // with m_waitMutex held
    const auto earliest = std::min_element(m_dues.begin(), m_dues.end());
    m_earliestDue.store(earliest == m_dues.end() ? INT64_MAX : *earliest, std::memory_order_seq_cst);
  }

  std::atomic<int64_t> m_now;
  std::atomic<int64_t> m_stepPerRead{0};
  std::atomic<int64_t> m_slept{0};
  std::atomic<int> m_sleepCalls{0};
  std::atomic<bool> m_lastSleepPrecise{false};
  std::atomic<int64_t> m_sleptPrecise{0};

  std::mutex m_waitMutex;
  std::condition_variable m_clockMoved;     // the clock reached a waiter's due time
  std::condition_variable m_waiterBlocked;  // a thread began to wait
  std::vector<int64_t> m_dues;              // of the threads in WaitUntil
  std::atomic<int64_t> m_earliestDue{INT64_MAX};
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
