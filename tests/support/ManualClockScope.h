// A manual clock as the engine's clock for a scope (from 1 s unless told
// otherwise), the system's clock back when the scope ends.
#pragma once

#include <cstdint>

#include "Timing/ManualClock.h"
#include "Timing/Timing.h"

class ManualClockScope {
 public:
  explicit ManualClockScope(int64_t start = 1000000) {
    Timing_SetClockSource(&clock);
    clock.Set(start);
  }
  ~ManualClockScope() { Timing_SetClockSource(nullptr); }
  ManualClockScope(const ManualClockScope&) = delete;
  ManualClockScope& operator=(const ManualClockScope&) = delete;

  ManualClock clock;
};
