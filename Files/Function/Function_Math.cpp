// Numeric built-ins and the plain functions behind them.
#include "Function/Function_Math.h"

#include <algorithm>
#include <cmath>

double g_MathEpsilon = 0.00001;

namespace {
MathEpsilonListener g_EpsilonListener = nullptr;
}  // namespace

void Math_SetEpsilonListener(MathEpsilonListener listener) { g_EpsilonListener = listener; }

void Math_SetEpsilon(double epsilon) {
  if (!(epsilon >= 0.0 && epsilon < 1.0)) return;
  g_MathEpsilon = epsilon == 0.0 ? 0.00000000001 : epsilon;
  if (g_EpsilonListener) g_EpsilonListener(g_MathEpsilon);
}

double Math_Cos_Fast(double x) { return std::cos(x); }
double Math_DegToRad_Fast(double x) { return x * kMathPi / 180.0; }

double Math_Sign(double x) {
  if (x > 0.0) return 1.0;
  if (x == 0.0) return 0.0;
  return -1.0;
}

double Math_Round(double x) {
  if (!std::isfinite(x)) return x;
  // From 2^52 on every double is a whole number already (and the 64-bit
  // integer conversion would fail past 2^63).
  if (std::fabs(x) >= 4503599627370496.0) return x;
  return double(std::llrint(x));
}

bool Math_ClampUnit(double x, double epsilon, double* clamped) {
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

float Math_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float a = std::atan2(dy, dx) * 180.0f / kMathPiF;
  return a <= 0.0f ? -a : 360.0f - a;
}

namespace {

// Cuts a residue below 0.0001 in the fractional part.
float SnapToWhole(float r) {
  const float whole = std::trunc(r);
  return std::fabs(r - whole) < 0.0001f ? whole : r;
}

// The factor of the direction, taken in double precision before it is
// narrowed: single-precision trigonometry would miss whole results at the
// common angles (the cosine of 60 degrees comes out below one half), which the
// snap to whole numbers then could not repair.
float DirCos(float direction) { return float(std::cos(double(direction) * kMathPi / 180.0)); }
float DirSin(float direction) { return float(std::sin(double(direction) * kMathPi / 180.0)); }

}  // namespace

float Math_LengthDirX(float length, float direction) { return SnapToWhole(length * DirCos(direction)); }

float Math_LengthDirY(float length, float direction) { return SnapToWhole(-(length * DirSin(direction))); }

float Math_AngleDifference(float a, float b) {
  return std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
}

float Math_DotProductNormalised(float x1, float y1, float x2, float y2) {
  const float dot = x1 * x2 + y1 * y2;
  return dot / (std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2));
}

float Math_DotProductNormalised3D(float x1, float y1, float z1, float x2, float y2, float z2) {
  const float dot = x1 * x2 + y1 * y2 + z1 * z2;
  return dot / (std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2));
}

double Math_Clamp(double value, double low, double high) {
  const double m = low > value ? low : value;
  return high < m ? high : m;
}

double Math_Median(double* values, int32_t count) {
  if (count <= 0 || !values) return 0.0;
  // A strict order with NaN after every number, so the sort stays well-defined.
  std::sort(values, values + count, [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  return values[count / 2];
}
