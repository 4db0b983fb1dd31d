// Numeric built-ins of the scripts (rounding, powers, trigonometry, geometry,
// aggregates) and the comparison epsilon, with the plain functions behind them
// that compiled scripts and other subsystems call directly.
#pragma once

#include <cstdint>

// The comparison epsilon (g_MathEpsilon) and math_set_epsilon's rule
// (Math_SetEpsilon) belong to the value operations, which compare with it.
#include "Code/Code_Operators.h"

// Degree factors.
constexpr double kMathPi = 3.141592653589793;
constexpr float kMathPiF = 3.1415927f;

// Direct-call forms for compiled scripts.
double Math_Cos_Fast(double x);
double Math_DegToRad_Fast(double x);

// 1 for x > 0, 0 for x == 0 (either zero), -1 for x < 0 and NaN.
double Math_Sign(double x);
// Nearest integer, ties to even; infinities, NaN and values too large to have
// a fraction come back unchanged; the result of a zero or a value that rounds
// to zero is +0.
double Math_Round(double x);

// The inverse sine and cosine domain test: x within [-1 - epsilon, 1 + epsilon]
// is clamped into [-1, 1] and true is returned; false outside (NaN too).
bool Math_ClampUnit(double x, double epsilon, double* clamped);

// Geometry in single precision (screen orientation: degrees counter-clockwise
// from +x with y growing downwards).
float Math_PointDistance(float x1, float y1, float x2, float y2);
float Math_PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2);
// Direction in [0, 360) from the first point to the second; 0 for the same point.
float Math_PointDirection(float x1, float y1, float x2, float y2);
// Components of a vector of the length along the direction; a result whose
// fractional part is below 0.0001 in magnitude is cut to its integral part, so
// exact multiples of 90 degrees give exact results.
float Math_LengthDirX(float length, float direction);
float Math_LengthDirY(float length, float direction);
// Signed difference a - b in (-180, 180].
float Math_AngleDifference(float a, float b);
float Math_DotProductNormalised(float x1, float y1, float x2, float y2);
float Math_DotProductNormalised3D(float x1, float y1, float z1, float x2, float y2, float z2);

// value raised to low, then lowered to high (so low > high gives high).
double Math_Clamp(double value, double low, double high);
// The element at index count / 2 of the values sorted ascending (NaN sorts as
// larger than everything); sorts the values in place; 0 for no value.
double Math_Median(double* values, int32_t count);

// Registers the numeric, string, random, type, array and method built-ins of
// this family with the built-in function table, in that order.
void Math_RegisterFunctions();
