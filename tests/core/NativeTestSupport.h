// Small pieces several core tests share: a built-in that does nothing, a real
// value made by hand, NaN and infinity.
#pragma once

#include <cstdint>
#include <limits>

#include "Code/Code_RValue.h"

class CInstance;

namespace nativetest {

inline void Nop(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

inline RValue Real(double x) {
  RValue v;
  v.val = x;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace nativetest
