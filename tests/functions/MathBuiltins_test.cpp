/*
 * Calls the math built-ins by name through Call and checks the number, the value's kind and the
 * error text that come back. One table covers plain results; separate tests cover what its
 * comparison can't see, such as the sign of a zero or which argument min and max return. The
 * epsilon is global state shared with the inverse trigonometry, so the test that changes it has to
 * put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BuiltinFixture.h"
#include "core/NativeTestSupport.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

using nativetest::kNaN;
using nativetest::kInf;

struct MathCase {
  const char* name;
  V args;
  double expected;
};

TEST(MathBuiltins, Values) {
  // Rows worth knowing: round takes halves to the even neighbour, median of an even count gives
  // the upper middle value (1, 2, 3, 4 gives 3), and clamp with its bounds reversed (5, 10, 0)
  // ends on the last argument, 0. angle_difference wraps, so 10 - 350 = -340 becomes 20. No row
  // can expect NaN, because it compares unequal to itself.
  const MathCase cases[] = {
      {"abs", {-3.5}, 3.5},
      {"sign", {-0.0}, 0},
      {"sign", {kNaN}, -1},
      {"round", {0.5}, 0},
      {"round", {1.5}, 2},
      {"round", {2.5}, 2},
      {"round", {-2.5}, -2},
      {"round", {kInf}, kInf},
      {"floor", {-1.5}, -2},
      {"ceil", {-1.5}, -1},
      {"frac", {-1.25}, -0.25},
      {"sqrt", {16}, 4},
      {"sqr", {-3}, 9},
      {"power", {2, 10}, 1024},
      {"exp", {0}, 1},
      {"ln", {0}, -kInf},
      {"log2", {8}, 3},
      {"log10", {1000}, 3},
      {"logn", {3, 81}, 4},
      {"sin", {0}, 0},
      {"cos", {0}, 1},
      {"arctan2", {1, 1}, std::atan2(1.0, 1.0)},
      {"dsin", {90}, 1},
      {"dcos", {180}, -1},
      {"darcsin", {1}, 90},
      {"darccos", {-1}, 180},
      {"arccos", {1.000001}, 0},
      {"darctan", {1}, 45},
      {"darctan2", {1, 0}, 90},
      {"degtorad", {180}, 3.141592653589793},
      {"radtodeg", {3.141592653589793}, 180},
      {"point_distance", {0, 0, 3, 4}, 5},
      {"point_distance_3d", {0, 0, 0, 2, 3, 6}, 7},
      {"point_direction", {0, 0, 0, 1}, 270},
      {"point_direction", {0, 0, 0, -1}, 90},
      {"point_direction", {0, 0, -1, 0}, 180},
      {"point_direction", {3, 3, 3, 3}, 0},
      {"lengthdir_x", {10, 90}, 0},
      {"lengthdir_y", {10, 90}, -10},
      {"lengthdir_x", {10, 60}, 5},
      {"dot_product", {1, 2, 3, 4}, 11},
      {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
      {"dot_product_normalised", {3, 0, -2, 0}, -1},
      {"dot_product_normalized", {0, 3, 0, 2}, 1},
      {"dot_product_3d_normalised", {0, 0, 3, 0, 0, 2}, 1},
      {"dot_product_3d_normalized", {0, 0, 3, 0, 2, 0}, 0},
      {"angle_difference", {10, 350}, 20},
      {"angle_difference", {350, 10}, -20},
      {"lerp", {10, 20, 0.25}, 12.5},
      {"clamp", {5, 10, 0}, 0},
      {"clamp", {5, 0, 10}, 5},
      {"mean", {1, 2, 3, 4}, 2.5},
      {"mean", {}, 0},
      {"median", {1, 2, 3, 4}, 3},
      {"median", {5, 1, 3}, 3},
      {"median", {}, 0},
      {"min", {}, 0},
  };
  // The error text must be empty too, so arccos of 1.000001 has to pass as 1 under the current
  // epsilon.
  for (const MathCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_EQ(r.result.Kind(), VALUE_REAL) << c.name;
    EXPECT_DOUBLE_EQ(r.result.Number(), c.expected) << c.name;
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

// The table's comparison treats -0.0 and 0 as equal, so the sign bit is read here. The square root
// of -0.0 keeps its sign and counts as no domain error.
TEST(MathBuiltins, SignsOfZeros) {
  EXPECT_TRUE(std::signbit(Call("point_direction", {0, 0, 1, 0}).result.Number()));
  EXPECT_FALSE(std::signbit(Call("round", {-0.5}).result.Number()));
  EXPECT_FALSE(std::signbit(Call("abs", {-0.0}).result.Number()));
  const auto r = Call("sqrt", {-0.0});
  EXPECT_TRUE(std::signbit(r.result.Number()));
  EXPECT_EQ(r.errors, "");
}

TEST(MathBuiltins, MedianOfManyArguments) {
  V args;
  // 37 and 501 share no factor, so this yields each number from 0 to 500 once, out of order; the
  // middle one is 250.
  for (int i = 0; i < 501; ++i) args.push_back(Value(double((i * 37) % 501)));
  EXPECT_EQ(Call("median", args).result.Number(), 250);
}

// The winner comes back as the argument it was, keeping its kind, not as a converted real. Text is
// compared by its number: "2" beats 4 and is returned as text.
TEST(MathBuiltins, MinAndMaxReturnTheWinningArgument) {
  const V three = {1, 3, 3};
  auto r = Call("max", three);
  EXPECT_EQ(r.result.Number(), 3);
  r = Call("max", {2, Value::Int64(5)});
  EXPECT_EQ(r.result.Kind(), VALUE_INT64);
  EXPECT_EQ(r.result.Raw()->v64, 5);
  r = Call("min", {Value::Bool(false), -0.0});  // a tie keeps the earlier
  EXPECT_EQ(r.result.Kind(), VALUE_BOOL);
  r = Call("min", {4, "2"});
  EXPECT_EQ(r.result.Kind(), VALUE_STRING);
  EXPECT_EQ(r.result.Text(), "2");
}

TEST(MathBuiltins, Epsilon) {
  const double saved = g_MathEpsilon;
  // Zero is not kept as it is: the epsilon then reads 1e-11, and still does after 1 and -0.1 are
  // tried.
  EXPECT_EQ(Call("math_set_epsilon", {0}).result.Number(), 0);
  EXPECT_EQ(Call("math_get_epsilon", {}).result.Number(), 1e-11);
  Call("math_set_epsilon", {1});
  Call("math_set_epsilon", {-0.1});
  EXPECT_EQ(Call("math_get_epsilon", {}).result.Number(), 1e-11);
  Call("math_set_epsilon", {0.5});
  // The inverse-trigonometry domain follows the epsilon.
  EXPECT_EQ(Call("arccos", {1.4}).errors, "");
  // Later tests share this global. With the saved value back, 1.4 must again be outside the
  // domain, which 0.5 had widened to 1.5.
  Math_SetEpsilon(saved);
  g_MathEpsilon = saved;
  EXPECT_NE(Call("arccos", {1.4}).errors, "");
}

}  // namespace
