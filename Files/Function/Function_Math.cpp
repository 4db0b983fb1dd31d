// Numeric built-ins and the plain functions behind them.
#include "Function/Function_Math.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Array.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Method.h"
#include "Function/Function_Random.h"
#include "Function/Function_String.h"
#include "Function/Function_Type.h"
#include "MemoryManager/MemoryManager.h"

// Gives scripts their arithmetic, trigonometry, vector and angle functions. The plain Math_
// functions hold the calculations that engine code can call directly, while the F_ wrappers read
// script arguments, call them or compute in place, and store the answer in the result.
// One-argument operations with no error case are small Op functions bound through F_Call instead
// of a wrapper of their own. Geometry runs mainly in single precision and the scalar functions
// mainly in double. The shared state is g_MathEpsilon, which decides how far outside -1 to 1 an
// inverse sine or cosine argument may lie.
double Math_Cos_Fast(double x) { return std::cos(x); }
double Math_DegToRad_Fast(double x) { return x * kMathPi / 180.0; }

// Negative zero compares equal to 0 and gives 0. NaN fails both tests and falls through to -1.
double Math_Sign(double x) {
  if (x > 0.0) return 1.0;
  if (x == 0.0) return 0.0;
  return -1.0;
}

// Infinities and NaN come back unchanged, because they have no integer to convert to.
double Math_Round(double x) {
  if (!std::isfinite(x)) return x;
  // From 2^52 on every double is a whole number already (and the 64-bit
  // integer conversion would fail past 2^63).
  if (std::fabs(x) >= 4503599627370496.0) return x;
  // llrint follows the current rounding mode, which by default sends halves to the even neighbour:
  // 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  return double(std::llrint(x));
}

// Accepts x up to epsilon beyond either end of -1 to 1 and pulls it back to the end. With an
// epsilon of 0.00001, 1.000005 becomes 1 and 1.1 is refused. On false, *clamped is left unwritten,
// so callers must test the return value first.
bool Math_ClampUnit(double x, double epsilon, double* clamped) {
  // The range test is negated as a whole so that NaN, which fails every comparison, is refused
  // too.
  if (!(x >= -1.0 - epsilon && x <= 1.0 + epsilon)) return false;
  *clamped = x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
  return true;
}

float Math_PointDistance(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

float Math_PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  const float dz = z2 - z1;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Degrees run counterclockwise from the positive x axis while y grows downward, so a target with a
// smaller y lies at 90. Two equal points give 0.
float Math_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  // Vertical lines are answered with exact constants, without the rounding of atan2 and the
  // conversion to degrees.
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float a = std::atan2(dy, dx) * 180.0f / kMathPiF;
  // Flips the sign of the angle, since y points down, and brings it into the 0 to 360 range. From
  // (0, 0) to (1, 1), atan2 gives 45 and the result is 315; to (1, -1) it gives -45 and the result
  // is 45.
  return a <= 0.0f ? -a : 360.0f - a;
}

namespace {

// Cuts a residue below 0.0001 in the fractional part.
float SnapToWhole(float r) {
  const float whole = std::trunc(r);
  // Truncation makes this one-sided: 5.00005 becomes 5, but 4.99995 has a fraction of 0.99995 and
  // stays as it is.
  return std::fabs(r - whole) < 0.0001f ? whole : r;
}

// The factor of the direction, taken in double precision before it is
// narrowed: single-precision trigonometry would miss whole results at the
// common angles (the cosine of 60 degrees comes out below one half), which the
// snap to whole numbers then could not repair.
float DirCos(float direction) { return float(std::cos(double(direction) * kMathPi / 180.0)); }
float DirSin(float direction) { return float(std::sin(double(direction) * kMathPi / 180.0)); }

}  // namespace

// The snap matters at right angles: the cosine of 90 degrees comes out near 6e-17 rather than 0,
// and length 10 would otherwise give a tiny x instead of 0.
float Math_LengthDirX(float length, float direction) { return SnapToWhole(length * DirCos(direction)); }

// Negated to agree with Math_PointDirection, where 90 degrees points to smaller y: length 10 at
// direction 90 gives -10.
float Math_LengthDirY(float length, float direction) { return SnapToWhole(-(length * DirSin(direction))); }

// The signed shortest turn from b to a, from -180 up to but not including 180. fmod keeps the sign
// of its dividend, so 540 (180 plus a full turn) is added to make it positive before the second
// fmod. For a = 10 and b = 350: -340, then 200, then 20. Exactly opposite angles give -180.
float Math_AngleDifference(float a, float b) {
  return std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
}

// The cosine of the angle between the vectors: (3, 4) and (4, 3) give 24 / 25 = 0.96. A
// zero-length vector makes this 0 / 0, which is NaN.
float Math_DotProductNormalised(float x1, float y1, float x2, float y2) {
  const float dot = x1 * x2 + y1 * y2;
  return dot / (std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2));
}

float Math_DotProductNormalised3D(float x1, float y1, float z1, float x2, float y2, float z2) {
  const float dot = x1 * x2 + y1 * y2 + z1 * z2;
  return dot / (std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2));
}

// The lower bound is applied first and the upper one last, so high wins when the bounds are
// swapped: value 5, low 10, high 3 gives 3. A NaN value passes through, as both comparisons are
// false.
double Math_Clamp(double value, double low, double high) {
  const double m = low > value ? low : value;
  return high < m ? high : m;
}

// Sorts the caller's array in place, so pass a copy if the order matters.
double Math_Median(double* values, int32_t count) {
  if (count <= 0 || !values) return 0.0;
  // A strict order with NaN after every number, so the sort stays well-defined.
  std::sort(values, values + count, [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // An even count takes the upper of the two middle values, not their average: 1, 2, 3, 4 gives 3.
  return values[count / 2];
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {

// One-argument operations on doubles, bound with F_Call.
double OpAbs(double x) { return std::fabs(x); }
double OpFloor(double x) { return std::floor(x); }
double OpCeil(double x) { return std::ceil(x); }
// modf keeps the sign of its argument, so -2.75 gives -0.75.
double OpFrac(double x) {
  double whole = 0;
  return std::modf(x, &whole);
}
double OpSqr(double x) { return x * x; }
double OpExp(double x) { return std::exp(x); }
// Raises no script error, unlike F_Sqrt: 0 gives negative infinity and a negative number gives
// NaN.
double OpLn(double x) { return std::log(x); }
// A quotient of two rounded logarithms, which may differ in the last bits from std::log2.
double OpLog2(double x) { return std::log(x) / std::log(2.0); }
double OpLog10(double x) { return std::log10(x); }
double OpSin(double x) { return std::sin(x); }
double OpCos(double x) { return std::cos(x); }
double OpTan(double x) { return std::tan(x); }
double OpArcTan(double x) { return std::atan(x); }
// The result is not snapped as in Math_LengthDirX: 180 degrees gives about 1.2e-16, not 0.
double OpDSin(double x) { return std::sin(x * kMathPi / 180.0); }
double OpDCos(double x) { return std::cos(x * kMathPi / 180.0); }
double OpDTan(double x) { return std::tan(x * kMathPi / 180.0); }
double OpDArcTan(double x) { return std::atan(x) * 180.0 / kMathPi; }
double OpRadToDeg(double x) { return x * 180.0 / kMathPi; }

void F_Sqrt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double x = Arg_GetReal(args, 0);
  // Preset so that both error branches below leave 0 as the result.
  RValue_SetReal(result, 0.0);
  // NaN fails this test as well, so it is told apart from negative numbers below. Negative zero
  // passes.
  if (x >= 0.0) {
    RValue_SetReal(result, std::sqrt(x));
  } else if (std::isnan(x)) {
    Runtime_Error("Cannot apply sqrt to NaN");
  } else {
    Runtime_Error("Cannot apply sqrt to negative number.");
  }
}

void F_Power(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double x = Arg_GetReal(args, 0);
  const double n = Arg_GetReal(args, 1);
  RValue_SetReal(result, std::pow(x, n));
}

void F_LogN(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double n = Arg_GetReal(args, 0);
  const double x = Arg_GetReal(args, 1);
  // The base is the first argument: logn(2, 8) divides ln 8 by ln 2 and gives 3.
  RValue_SetReal(result, std::log(x) / std::log(n));
}

// Inverse sine and cosine: the domain test, then the radian or degree result.
void InverseTrig(RValue* result, double x, bool sine, bool degrees) {
  RValue_SetReal(result, 0.0);
  double clamped = 0;
  // Rounding in a script's own arithmetic can push a cosine slightly past 1, where asin and acos
  // would return NaN. The epsilon absorbs that, and anything further out is an error with result
  // 0.
  if (!Math_ClampUnit(x, g_MathEpsilon, &clamped)) {
    Runtime_Error(sine ? "Error in function arcsin()." : "Error in function arccos().");
    return;
  }
  const double r = sine ? std::asin(clamped) : std::acos(clamped);
  RValue_SetReal(result, degrees ? r * 180.0 / kMathPi : r);
}

void F_ArcSin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The argument is narrowed to single precision first, unlike in the other three inverse
  // functions, so 0.1 reaches asin as about 0.1000000015.
  InverseTrig(result, double(Arg_GetFloat(args, 0)), true, false);
}
void F_ArcCos(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  InverseTrig(result, Arg_GetReal(args, 0), false, false);
}
void F_DArcSin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  InverseTrig(result, Arg_GetReal(args, 0), true, true);
}
void F_DArcCos(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  InverseTrig(result, Arg_GetReal(args, 0), false, true);
}

// Takes y before x, as std::atan2 does, and so can tell all four quadrants apart: y = 1 with x =
// -1 is 135 degrees, returned here in radians.
void F_ArcTan2(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double y = Arg_GetReal(args, 0);
  const double x = Arg_GetReal(args, 1);
  RValue_SetReal(result, std::atan2(y, x));
}

void F_DArcTan2(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double y = Arg_GetReal(args, 0);
  const double x = Arg_GetReal(args, 1);
  RValue_SetReal(result, std::atan2(y, x) * 180.0 / kMathPi);
}

void F_DegToRad(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Math_DegToRad_Fast(Arg_GetReal(args, 0)));
}

void F_Sign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Math_Sign(Arg_GetReal(args, 0)));
}

void F_Round(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Math_Round(Arg_GetReal(args, 0)));
}

// Reads n single-precision arguments in order.
template <int N>
void ReadFloats(RValue* args, float (&out)[N]) {
  // N comes from the array's size, so the array must be no longer than the argument count the
  // caller has checked.
  for (int i = 0; i < N; ++i) out[i] = Arg_GetFloat(args, i);
}

void F_PointDistance(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  float a[4];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_PointDistance(a[0], a[1], a[2], a[3])));
}

void F_PointDistance3D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  float a[6];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_PointDistance3D(a[0], a[1], a[2], a[3], a[4], a[5])));
}

void F_PointDirection(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  float a[4];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_PointDirection(a[0], a[1], a[2], a[3])));
}

void F_LengthDirX(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  float a[2];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_LengthDirX(a[0], a[1])));
}

void F_LengthDirY(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  float a[2];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_LengthDirY(a[0], a[1])));
}

void F_DotProduct(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = Arg_GetReal(args, i);
  // The first two arguments are one vector and the last two the other. Unlike the normalised
  // forms, this stays in double precision throughout.
  RValue_SetReal(result, a[0] * a[2] + a[1] * a[3]);
}

void F_DotProduct3D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  double a[6];
  for (int i = 0; i < 6; ++i) a[i] = Arg_GetReal(args, i);
  RValue_SetReal(result, a[0] * a[3] + a[1] * a[4] + a[2] * a[5]);
}

void F_DotProductNormalised(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  float a[4];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_DotProductNormalised(a[0], a[1], a[2], a[3])));
}

void F_DotProduct3DNormalised(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  float a[6];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_DotProductNormalised3D(a[0], a[1], a[2], a[3], a[4], a[5])));
}

void F_AngleDifference(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  float a[2];
  ReadFloats(args, a);
  RValue_SetReal(result, double(Math_AngleDifference(a[0], a[1])));
}

void F_Lerp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const double a = Arg_GetReal(args, 0);
  const double b = Arg_GetReal(args, 1);
  const double t = Arg_GetReal(args, 2);
  // t is not limited to 0 to 1, so it extrapolates: lerp(10, 20, 1.5) gives 25.
  RValue_SetReal(result, a + (b - a) * t);
}

void F_Clamp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const double value = Arg_GetReal(args, 0);
  const double low = Arg_GetReal(args, 1);
  const double high = Arg_GetReal(args, 2);
  RValue_SetReal(result, Math_Clamp(value, low, high));
}

// min and max: the winning argument itself is the result, kind and all.
void Extreme(RValue* result, int32_t argc, RValue* args, bool largest) {
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  int32_t best = 0;
  double bestValue = Arg_GetReal(args, 0);
  for (int32_t i = 1; i < argc; ++i) {
    const double v = Arg_GetReal(args, i);
    // The strict comparison keeps the earliest of equal arguments. A later NaN can never win,
    // while a NaN in first place is never replaced.
    if (largest ? v > bestValue : v < bestValue) {
      best = i;
      bestValue = v;
    }
  }
  RValue_Assign(result, &args[best]);
}

void F_Min(BUILTIN_PARAMS) { Extreme(result, argc, args, false); }
void F_Max(BUILTIN_PARAMS) { Extreme(result, argc, args, true); }

void F_Mean(BUILTIN_PARAMS) {
  // Also keeps the division below from becoming 0 / 0.
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += Arg_GetReal(args, i);
  RValue_SetReal(result, sum / double(argc));
}

void F_Median(BUILTIN_PARAMS) {
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // Small calls sort on the stack; a call with very many arguments gets a
  // heap block instead of a stack frame of unbounded size.
  double local[64];
  // Up to 64 values fit the local array; 65 take a block of 65 doubles. The block needs no
  // clearing because the loop below fills every slot.
  double* values = argc <= 64 ? local : static_cast<double*>(MemAllocNoClear(sizeof(double) * size_t(argc)));
  if (!values) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // Copying out the numbers means the sort in Math_Median reorders this buffer, not the script's
  // arguments.
  for (int32_t i = 0; i < argc; ++i) values[i] = Arg_GetReal(args, i);
  RValue_SetReal(result, Math_Median(values, argc));
  // Only a heap block may be freed; local belongs to the stack.
  if (values != local) MemFree(values);
}

void F_MathSetEpsilon(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Math_SetEpsilon(Arg_GetReal(args, 0));
  // The call returns 0, not the previous epsilon; a script that wants to restore it must read
  // math_get_epsilon first.
  RValue_SetReal(result, 0.0);
}

void F_MathGetEpsilon(BUILTIN_PARAMS) { RValue_SetReal(result, g_MathEpsilon); }

}  // namespace

// The last number is the argument count, with -1 for the functions that take any number and handle
// an empty call themselves. Both spellings of the normalised dot products share one function.
static const BuiltinFunctionEntry kMathBuiltins[] = {
    {"abs", F_Call<OpAbs>, 1},
    {"sign", F_Sign, 1},
    {"round", F_Round, 1},
    {"floor", F_Call<OpFloor>, 1},
    {"ceil", F_Call<OpCeil>, 1},
    {"frac", F_Call<OpFrac>, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Call<OpSqr>, 1},
    {"power", F_Power, 2},
    {"exp", F_Call<OpExp>, 1},
    {"ln", F_Call<OpLn>, 1},
    {"log2", F_Call<OpLog2>, 1},
    {"log10", F_Call<OpLog10>, 1},
    {"logn", F_LogN, 2},
    {"sin", F_Call<OpSin>, 1},
    {"cos", F_Call<OpCos>, 1},
    {"tan", F_Call<OpTan>, 1},
    {"arcsin", F_ArcSin, 1},
    {"arccos", F_ArcCos, 1},
    {"arctan", F_Call<OpArcTan>, 1},
    {"arctan2", F_ArcTan2, 2},
    {"dsin", F_Call<OpDSin>, 1},
    {"dcos", F_Call<OpDCos>, 1},
    {"dtan", F_Call<OpDTan>, 1},
    {"darcsin", F_DArcSin, 1},
    {"darccos", F_DArcCos, 1},
    {"darctan", F_Call<OpDArcTan>, 1},
    {"darctan2", F_DArcTan2, 2},
    {"degtorad", F_DegToRad, 1},
    {"radtodeg", F_Call<OpRadToDeg>, 1},
    {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthDirX, 2},
    {"lengthdir_y", F_LengthDirY, 2},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"angle_difference", F_AngleDifference, 2},
    {"lerp", F_Lerp, 3},
    {"clamp", F_Clamp, 3},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
};

// Also registers the string, random, type, array and method families, so a caller gets them all
// through this one call.
void Math_RegisterFunctions() {
  Function_AddTable(kMathBuiltins);
  String_RegisterFunctions();
  Random_RegisterFunctions();
  Type_RegisterFunctions();
  Array_RegisterFunctions();
  Method_RegisterFunctions();
}
