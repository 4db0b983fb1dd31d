// What every built-in variable accessor shares: how a setter reads the
// number of a value, the fixed conversions it applies, and how an element
// index of an array variable picks its element.
//
// Setters take the value's number as stored when it is a number, else
// through the value conversions (which report kinds that do not convert).
// The conversions mirror the runtime's arithmetic: single precision where a
// field is a float, rounding to nearest with ties to even, truncation toward
// zero; anything out of the 32-bit range (and NaN) gives the most negative
// integer, as the processor's conversion does.
//
// Element indexes are compared as unsigned numbers: a negative index, the
// no-index marker and an index past the array all address element 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"

namespace varaccess {

inline double Number(const RValue* v) { return RValue_ToRealFast(v); }

// Narrowed to a 32-bit float.
inline float Float(const RValue* v) { return static_cast<float>(Number(v)); }

// Rounded to the nearest integer, halves to even.
inline int32_t RoundDouble(double x) { return Double_TruncToInt32(std::nearbyint(x)); }
inline int32_t Rounded(const RValue* v) { return RoundDouble(Number(v)); }

// Rounded toward zero.
inline int32_t Truncated(const RValue* v) { return Double_TruncToInt32(Number(v)); }

// True when the rounded number is 1 or more.
inline bool RoundedBool(const RValue* v) { return Rounded(v) > 0; }

// Narrowed to a float, rounded, true when not 0 (so -1 is true).
inline bool FloatBool(const RValue* v) { return RoundDouble(static_cast<double>(Float(v))) != 0; }

// The element an index addresses in an array variable of `count` elements.
inline int32_t Element(int32_t arrayIndex, int32_t count) {
  return static_cast<uint32_t>(arrayIndex) < static_cast<uint32_t>(count) ? arrayIndex : 0;
}

// Results. Getters overwrite the result's kind and payload; the callers hand
// them an unset or empty value.
inline void Real(RValue* out, double x) {
  out->val = x;
  out->kind = VALUE_REAL;
}
inline void Undefined(RValue* out) { RValue_InitUndefined(out); }
inline void Ref(RValue* out, int32_t typeCode, int32_t index) { RValue_InitRef(out, typeCode, index); }

// Reference type codes of the results.
constexpr int32_t kRefObject = 0x1000000;
constexpr int32_t kRefSprite = 0x1000001;
constexpr int32_t kRefRoom = 0x1000003;
constexpr int32_t kRefPath = 0x1000005;
constexpr int32_t kRefDsMap = 0x2000002;
constexpr int32_t kRefInstance = 0x4000001;
constexpr int32_t kRefSurface = 0x8000004;

}  // namespace varaccess
