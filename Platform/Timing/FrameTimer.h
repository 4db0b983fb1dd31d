// The game-speed timer: one per process. With a fixed rate every Tick moves
// time on by exactly one period; with no fixed rate (<= 0) Tick reads the
// clock. Fields are atomics so other threads may read the speed.
#pragma once

#include <atomic>
#include <cstdint>

class FrameTimer {
 public:
  // Sets the rate (frames per second; <= 0 unlimited) and restarts the timer.
  static void SetFPS(double rate);
  // Restarts the timer at the current time, keeping the rate.
  static void Reset();
  // Ends a frame: once per main-loop pass.
  static void Tick();
  // The fixed rate when set; else the rate of the last frame; else 30.
  static double GetFPS();

  static void SetPaused(bool paused);
  static bool IsPaused();
  static double GetFixedRate();
  static int64_t GetAccumulated();
  static int64_t GetLastDelta();
  static int64_t GetLastFrameTime();

  // Longest frame period a fixed rate can give (about 11.5 days).
  static constexpr int64_t kMaxPeriodMicroseconds = 1000000000000LL;

 private:
  static std::atomic<int64_t> s_accumulated;
  static std::atomic<int64_t> s_lastFrameTime;
  static std::atomic<bool> s_paused;
  static std::atomic<double> s_fixedRate;
  static std::atomic<int64_t> s_lastDelta;
};
