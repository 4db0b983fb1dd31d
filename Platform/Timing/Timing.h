// The engine clock and its sleeps. Times are signed 64-bit microseconds since
// Clock_Init. Time comes from a clock source: by default the system's
// monotonic clock; tests install their own (see ManualClock.h) so that frame
// pacing can be driven without real waiting.
#pragma once

#include <cstdint>

class IClock {
 public:
  virtual ~IClock() = default;
  // Microseconds since the clock started.
  virtual int64_t NowMicroseconds() = 0;
  // Sleeps `us` microseconds (already limited to 1 .. 3,000,000). A precise
  // sleep wakes at the due time; a plain one may wake later.
  virtual void Sleep(int64_t us, bool precise) = 0;
  // Waits, without moving the clock, until it reads `due` or later, but no
  // longer than `realLimitUs` microseconds of real time (a thread that must
  // also notice other events keeps the limit short). For threads that follow
  // the clock, such as a device that keeps time on it. The clock's own time
  // may run apart from real time, so callers read the clock again after.
  // By default: a real sleep of the time left, within the limit.
  virtual void WaitUntil(int64_t due, int64_t realLimitUs);
};

// Installs the clock the engine reads and sleeps on; null restores the
// system clock. Meant for tests; the clock must outlive its installation.
void Timing_SetClockSource(IClock* clock);
IClock* Timing_GetClockSource();

// Milliseconds the precise sleep leaves to its final spin (default 10). Set
// from "-sleepmargin", the options file and the timer period.
extern int32_t g_SleepMargin;

// Longest single sleep: 3 seconds.
constexpr int64_t kClockMaxSleepMicroseconds = 3000000;

void Clock_Init();
int64_t Clock_GetMicroseconds();
// Sleeps `us` microseconds (nothing for us <= 0, at most 3 s). Precise: a
// coarse system sleep that stops the sleep margin short of the due time, then
// a spin that pumps window messages until the due time.
void Clock_SleepMicroseconds(int64_t us, bool precise);
// What the precise sleep's spin calls on each turn to keep the window
// responsive: the shell's message pump, installed at start-up. None by
// default; null removes it.
using ClockMessagePump = void (*)();
void Clock_SetMessagePump(ClockMessagePump pump);
void Clock_Wait(int64_t us, bool precise);
// Waits on the installed clock until it reads `due` (see IClock::WaitUntil);
// returns at once when it already does or the limit is not positive.
void Clock_WaitUntil(int64_t due, int64_t realLimitUs);

// Whole milliseconds the precise sleep hands to the system before spinning:
// (us - margin) truncated, never negative. A negative margin counts as 0 so
// that the coarse part never runs past the due time.
int64_t Clock_CoarseSleepMilliseconds(int64_t us, int32_t marginMs);

// Tells the processor that the caller is spinning (a pause hint), to be
// called in each round of a busy-wait loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
