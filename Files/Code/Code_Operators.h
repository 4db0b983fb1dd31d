// Arithmetic and comparison on script values for compiled code.
//
// Each operation decides by the kinds of its operands what it computes and
// which kind the result has; mixed kinds convert one side with the
// conversions of Code_Convert.h, unsupported kinds raise a type error showing
// both operands. Nothing here takes a lock or allocates, except string results
// and error texts. L (the left operand) is changed in place.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"

// Tolerance of number comparisons: 0.00001 at start.
extern double g_MathEpsilon;
// math_set_epsilon's rule: a value outside [0, 1) (NaN included) is ignored,
// 0 stores 1e-11.
void Math_SetEpsilon(double epsilon);

// Results of RValue_Compare.
enum : int32_t {
  RVALUE_CMP_LESS = -1,
  RVALUE_CMP_EQUAL = 0,
  RVALUE_CMP_GREATER = 1,           // also every "they differ" outcome
  RVALUE_CMP_NOT_COMPARABLE = -2,   // undefined against a number-like value
};

RValue* RValue_OpAddAssign(RValue* l, const RValue* r);
RValue* RValue_OpSubAssign(RValue* l, const RValue* r);
RValue* RValue_OpMulAssign(RValue* l, const RValue* r);
RValue* RValue_OpDivAssign(RValue* l, const RValue* r);
RValue* RValue_OpModAssign(RValue* l, const RValue* r);
// += with a right side that compiled code has as a plain number.
RValue* RValue_OpAddAssignReal(RValue* l, double x);
RValue* RValue_OpAddAssignInt(RValue* l, int32_t n);
RValue* RValue_OpIncrement(RValue* l);
RValue* RValue_OpDecrement(RValue* l);

// Binary forms: result is a fresh value (its old content is not released):
// a copy of a, then the compound operation with b.
RValue* RValue_Add(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Sub(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Mul(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_AddInt(RValue* result, const RValue* a, int32_t n);
RValue* RValue_SubInt(RValue* result, const RValue* a, int32_t n);
RValue* RValue_MulInt(RValue* result, const RValue* a, int32_t n);
RValue* RValue_IntMul(RValue* result, int32_t n, const RValue* b);

// "invalid type for <op> lhs=<text> (type=<kind>), rhs=<text> (type=<kind>)".
void RValue_OpTypeError(const char* op, const RValue* l, const RValue* r);

// Called as a string record is freed (any thread): a concatenation no longer
// takes it for the text it last grew (see Concatenate in Code_Operators.cpp).
void RValue_ForgetGrownText(const RefString* record);

// l := the text repeated count times; a count of zero or less, or a null
// text, gives the empty text.
void RValue_RepeatString(RValue* l, const char* text, int32_t count);

// Three-way comparison: -1, 0 (equal within epsilon), 1, or -2. With report
// set, failed text conversions and arrays are reported.
int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool report);
// Shortcuts with the current epsilon and report set; -2 makes each false.
bool RValue_Greater(const RValue* a, const RValue* b);
bool RValue_IntLessEqual(int32_t n, const RValue* v);
bool RValue_IsNonPositive(const RValue* v);
bool RValue_IsPositive(const RValue* v);

// a itself when b <= 0 or 0 <= a < b; otherwise fmod(fmod(a, b) + b, b).
float Math_WrapFloat(float a, float b);
