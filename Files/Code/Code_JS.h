// The script object protocol (ECMAScript-style) and the script conversions of
// values to primitives, numbers, strings and booleans.
//
// Conversions answer JS_CONVERT_OK, JS_CONVERT_FAILED (the caller reports it
// in its own words) or JS_CONVERT_PENDING (an exception raised in interpreted
// code is pending).
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"

enum : int32_t {
  JS_CONVERT_OK = 0,
  JS_CONVERT_FAILED = 1,
  JS_CONVERT_PENDING = 2,
};

// ToPrimitive hints: 1 string; 0, 7 and 10 number; anything else default.
enum : int32_t {
  JS_HINT_NUMBER = 0,
  JS_HINT_STRING = 1,
  JS_HINT_DEFAULT = 2,
};

// Property attribute bits kept in a property slot's flags word.
enum : int32_t {
  JS_PROP_ENUMERABLE = 1,
  JS_PROP_CONFIGURABLE = 2,
  JS_PROP_WRITABLE = 4,
};

// Primitive kinds pass through; a struct goes through its valueOf / toString.
int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint);
// out becomes a number (kind int64 for hexadecimal texts beyond the int32
// range, or for every hexadecimal text with forceInt64). Kinds without a
// number form (array, ptr, ...) leave out as the caller set it.
int32_t JS_ToNumber(RValue* out, const RValue* in, bool forceInt64);
// out becomes a new string value (released by the caller).
int32_t JS_ToString(RValue* out, const RValue* in);
// ECMAScript's ToInt32 / ToUint32 of JS_ToNumber's result, as a number.
int32_t JS_ToInt32(RValue* out, const RValue* in);
int32_t JS_ToUint32(RValue* out, const RValue* in);
bool JS_ToBoolean(const RValue* v);
bool JS_IsCallable(const RValue* v);
bool JS_SameValue(const RValue* a, const RValue* b);
// The interpreter's ==: *out = 1 or 0.
void JS_AbstractEquals(double* out, const RValue* a, const RValue* b);
// The interpreter's ===.
bool JS_StrictEquals(const RValue* a, const RValue* b);
// The interpreter's <: out becomes a bool, or undefined when a NaN is involved.
void JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst);
