/*
 * Checks the plain math functions directly, with C++ numbers in place of script values. Tests run
 * through small tables of inputs and expected results, then single out the cases where a tolerance
 * or an ordinary comparison would hide a difference. Nothing is shared between the tests: even the
 * epsilon is passed in as an argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Function/Function_Math.h"
#include "core/NativeTestSupport.h"

namespace {

using nativetest::kInf;
using nativetest::kNaN;

// The large inputs must come back unchanged. 1e300 and -1e19 do not fit a 64-bit integer, so
// rounding by way of one would break them.
TEST(MathPlain, RoundHalvesToEven) {
  struct Case {
    double in, out;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {-0.5, 0}, {3.7, 4},
               {-3.7, -4}, {1e300, 1e300}, {9007199254740993.0, 9007199254740993.0}, {-1e19, -1e19}};
  for (const Case& c : cases) EXPECT_EQ(Math_Round(c.in), c.out) << c.in;
  // A negative input that rounds to zero gives a positive zero, which the table can't show because
  // -0.0 equals 0.
  EXPECT_FALSE(std::signbit(Math_Round(-0.5)));
  EXPECT_FALSE(std::signbit(Math_Round(-0.0)));
  EXPECT_EQ(Math_Round(kInf), kInf);
  EXPECT_EQ(Math_Round(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(Math_Round(kNaN)));
}

TEST(MathPlain, Sign) {
  EXPECT_EQ(Math_Sign(3), 1);
  EXPECT_EQ(Math_Sign(-0.001), -1);
  EXPECT_EQ(Math_Sign(-0.0), 0);
  EXPECT_EQ(Math_Sign(kNaN), -1);
  EXPECT_EQ(Math_Sign(kInf), 1);
}

// 1.000001 is over by about 0.000001, within the epsilon of 0.00001, so it is accepted and becomes
// exactly 1; 1.1 is over by 0.1 and is refused, as is NaN. A value already in range passes through
// unchanged.
TEST(MathPlain, UnitClampUsesTheEpsilon) {
  double v = 0;
  EXPECT_TRUE(Math_ClampUnit(1.000001, 0.00001, &v));
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(Math_ClampUnit(-1.000001, 0.00001, &v));
  EXPECT_EQ(v, -1.0);
  EXPECT_FALSE(Math_ClampUnit(1.1, 0.00001, &v));
  EXPECT_FALSE(Math_ClampUnit(kNaN, 0.00001, &v));
  EXPECT_TRUE(Math_ClampUnit(0.25, 0.00001, &v));
  EXPECT_EQ(v, 0.25);
}

// Degrees run counter-clockwise on a screen whose y grows downwards, so a target at y = 1 lies at
// 270 and one at y = -1 at 90. Two equal points give 0.
TEST(MathPlain, PointDirection) {
  struct Case {
    float x1, y1, x2, y2, expected;
  } cases[] = {{0, 0, 1, 0, 0},     {0, 0, 0, 1, 270},    {0, 0, 0, -1, 90},  {0, 0, -1, 0, 180},
               {5, 5, 5, 5, 0},     {0, 0, 1, -1, 45},    {0, 0, 1, 1, 315},  {0, 0, -1, 1, 225},
               {10, 10, 9, 9, 135}};
  for (const Case& c : cases) {
    EXPECT_NEAR(Math_PointDirection(c.x1, c.y1, c.x2, c.y2), c.expected, 1e-4)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
  EXPECT_EQ(Math_PointDirection(0, 0, -1, 0), 180.0f);
  EXPECT_TRUE(std::signbit(Math_PointDirection(0, 0, 1, 0)));  // the negation of a zero angle
}

// The y part is the negated sine: length 10 at 90 degrees gives y = -10.
TEST(MathPlain, LengthDirSnapsExactMultiples) {
  struct Case {
    float length, direction, x, y;
  } cases[] = {{10, 0, 10, 0},    {10, 90, 0, -10},  {10, 180, -10, 0}, {10, 270, 0, 10},
               {10, 60, 5, -8.660254f}, {10, 30, 8.660254f, -5}, {10, 360, 10, 0}, {0, 45, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Math_LengthDirX(c.length, c.direction), c.x) << c.direction;
    EXPECT_FLOAT_EQ(Math_LengthDirY(c.length, c.direction), c.y) << c.direction;
  }
  // Exact, not merely close.
  EXPECT_EQ(Math_LengthDirX(10, 90), 0.0f);
  // EXPECT_FLOAT_EQ in the loop accepts a few units in the last place, so these cases ask for
  // equality to the bit.
  EXPECT_EQ(Math_LengthDirY(10, 90), -10.0f);
  EXPECT_EQ(Math_LengthDirX(10, 60), 5.0f);
  EXPECT_EQ(Math_LengthDirY(10, 210), 5.0f);
}

// The result is a - b wrapped to at least -180 and below 180, so opposite directions give -180
// whichever comes first.
TEST(MathPlain, AngleDifference) {
  struct Case {
    float a, b, expected;
  } cases[] = {{10, 350, 20}, {350, 10, -20}, {0, 180, -180}, {180, 0, -180}, {90, 90, 0},
               {720, 0, 0},   {-90, 90, -180}, {45, 0, 45}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Math_AngleDifference(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(MathPlain, DistancesAndDots) {
  EXPECT_FLOAT_EQ(Math_PointDistance(0, 0, 3, 4), 5);
  EXPECT_FLOAT_EQ(Math_PointDistance3D(1, 1, 1, 3, 4, 7), 7);
  EXPECT_FLOAT_EQ(Math_DotProductNormalised(2, 0, 0, 5), 0);
  EXPECT_FLOAT_EQ(Math_DotProductNormalised(2, 0, -4, 0), -1);
  EXPECT_FLOAT_EQ(Math_DotProductNormalised3D(0, 0, 3, 0, 0, 1), 1);
  // A vector without length makes the division 0 / 0, and the NaN is passed on, not replaced by 0.
  EXPECT_TRUE(std::isnan(Math_DotProductNormalised(0, 0, 1, 0)));
}

TEST(MathPlain, ClampAndMedian) {
  EXPECT_EQ(Math_Clamp(5, 10, 0), 0);
  EXPECT_EQ(Math_Clamp(5, 0, 10), 5);
  EXPECT_EQ(Math_Clamp(-5, 0, 10), 0);
  EXPECT_EQ(Math_Clamp(50, 0, 10), 10);
  std::vector<double> v = {4, 1, 3, 2};
  EXPECT_EQ(Math_Median(v.data(), 4), 3);
  std::vector<double> odd = {9, -1, 5};
  EXPECT_EQ(Math_Median(odd.data(), 3), 5);
  // The result fits NaNs ordered after the numbers: 1, 2, 3, NaN, NaN has 3 in the middle. Ordered
  // first, they would leave 1 there.
  std::vector<double> withNaN = {kNaN, 1, kNaN, 2, 3};
  EXPECT_EQ(Math_Median(withNaN.data(), 5), 3);
  // An empty list gives 0, and its pointer may be null.
  EXPECT_EQ(Math_Median(nullptr, 0), 0);
}

TEST(MathPlain, FastForms) {
  EXPECT_EQ(Math_Cos_Fast(0), 1);
  EXPECT_DOUBLE_EQ(Math_DegToRad_Fast(180), kMathPi);
  EXPECT_DOUBLE_EQ(Math_DegToRad_Fast(90), kMathPi / 2);
}

}  // namespace
