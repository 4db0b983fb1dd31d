/*
 * Measures frames end to end: Tick works out when the current frame ends, takes the distance from
 * the previous end as the delta and keeps the new end as the start of the next frame. The delta
 * also feeds the unpaused total and, without a fixed rate, GetFPS. Each field is atomic only by
 * itself, so a reader during a Tick can see the new delta beside the old frame time.
 */
#include "Timing/FrameTimer.h"

#include "Timing/Timing.h"

std::atomic<int64_t> FrameTimer::s_accumulated{0};
std::atomic<int64_t> FrameTimer::s_lastFrameTime{0};
std::atomic<bool> FrameTimer::s_paused{false};
std::atomic<double> FrameTimer::s_fixedRate{0.0};
std::atomic<int64_t> FrameTimer::s_lastDelta{0};

void FrameTimer::SetFPS(double rate) {
  s_fixedRate.store(rate, std::memory_order_release);
  Reset();
}

void FrameTimer::Reset() {
  s_accumulated.store(0, std::memory_order_release);
  // The first frame is measured from now whether or not the rate is fixed;
  // counting from zero would make the first unlimited frame span every
  // microsecond since the clock started.
  s_lastFrameTime.store(Clock_GetMicroseconds(), std::memory_order_release);
  s_lastDelta.store(0, std::memory_order_release);
  s_paused.store(false, std::memory_order_release);
}

void FrameTimer::Tick() {
  const double rate = s_fixedRate.load(std::memory_order_acquire);
  const int64_t last = s_lastFrameTime.load(std::memory_order_acquire);
  int64_t end;
  if (rate > 0.0) {
    const double period = 1000000.0 / rate;
    // Compared as a double before the cast, because converting a value too large for int64_t is
    // undefined. The cast truncates: 60 frames a second gives 16,666 microseconds, so 60 ticks add
    // up to 999,960.
    end = last + (period < static_cast<double>(kMaxPeriodMicroseconds) ? static_cast<int64_t>(period)
                                                                         : kMaxPeriodMicroseconds);
  } else {
    end = Clock_GetMicroseconds();
  }
  const int64_t delta = end - last;
  s_lastDelta.store(delta, std::memory_order_release);
  // A paused frame still moves the last frame time on, so resuming does not add the paused span at
  // once.
  if (!s_paused.load(std::memory_order_acquire)) s_accumulated.fetch_add(delta, std::memory_order_acq_rel);
  s_lastFrameTime.store(end, std::memory_order_release);
}

double FrameTimer::GetFPS() {
  const double rate = s_fixedRate.load(std::memory_order_acquire);
  if (rate > 0.0) return rate;
  const int64_t delta = s_lastDelta.load(std::memory_order_acquire);
  // The delta is 0 after Reset or when both clock reads fall in one microsecond; 20,000 gives 50.
  if (delta > 0) return 1000000.0 / static_cast<double>(delta);
  return 30.0;
}

void FrameTimer::SetPaused(bool paused) { s_paused.store(paused, std::memory_order_release); }
bool FrameTimer::IsPaused() { return s_paused.load(std::memory_order_acquire); }
double FrameTimer::GetFixedRate() { return s_fixedRate.load(std::memory_order_acquire); }
int64_t FrameTimer::GetAccumulated() { return s_accumulated.load(std::memory_order_acquire); }
int64_t FrameTimer::GetLastDelta() { return s_lastDelta.load(std::memory_order_acquire); }
int64_t FrameTimer::GetLastFrameTime() { return s_lastFrameTime.load(std::memory_order_acquire); }
