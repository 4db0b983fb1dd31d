// F_Call: built-ins made of C++ functions, called through the registry the
// way compiled code calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Builtin.h"
#include "MemoryManager/MemoryManager.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

// What the bound operations last received.
struct Seen {
  // Counts runs, so a test can tell an operation that ran on fallback values from one that was not
  // called at all.
  int calls = 0;
  int32_t n = 0;
  std::string text;
  double x = 0;
  bool flag = false;
};
Seen g_seen;

int32_t Sum(int32_t a, int32_t b) { return a + b; }
void Take(int32_t n, const char* text, double x) {
  ++g_seen.calls;
  g_seen.n = n;
  // A std::string cannot be built from a null pointer, so null gets a marker of its own. That also
  // keeps a null text distinct from an empty one in the checks.
  g_seen.text = text ? text : "<null>";
  g_seen.x = x;
}
void TakeStrict(int32_t n, const char* text, bool flag) {
  ++g_seen.calls;
  g_seen.n = n;
  g_seen.text = text ? text : "<null>";
  g_seen.flag = flag;
}
bool IsEmpty(const char* text) { return !*text; }
const char* Greeting() { return "Ren"; }
// A new memory-manager block the built-in takes.
char* Doubled(const char* text) {
  // The second copy takes n + 1 bytes to bring the terminator along. For "ab", n is 2 and the
  // block has 5 bytes: "ab" goes to 0 and 1, then "ab" and its zero to 2 to 4.
  const size_t n = std::strlen(text);
  char* block = static_cast<char*>(MemoryManager_Alloc(2 * n + 1, __FILE__, __LINE__, true));
  std::memcpy(block, text, n);
  std::memcpy(block + n, text, n + 1);
  return block;
}
// Hands its argument straight back, so the test sees how an unsigned 32-bit value survives both
// the reading of the argument and the storing of the result.
uint32_t Colour(uint32_t c) { return c; }

// An object the first argument names: 1 is the counter, anything else none.
struct Counter {
  int32_t Add(int32_t n) {
    total += n;
    return total;
  }
  int32_t total = 0;
};
Counter g_counter;

}  // namespace

// The specialization stands between the two unnamed namespaces because it must be declared in a
// namespace that encloses its class. It also has to come before the table below, whose
// F_Call<&Counter::Add> entries would otherwise instantiate the general reader first.
template <>
Counter* BuiltinArgConvert::Read<Counter*>(RValue* args, int32_t, int32_t i) {
  return Arg_GetInt32(args, i) == 1 ? &g_counter : nullptr;
}

namespace {

// The last column is the argument count. For a member function it includes the object, so Add,
// with its single parameter, is listed with 2.
const BuiltinFunctionEntry kTestBuiltins[] = {
    {"bind_sum", F_Call<Sum>, 2},
    {"bind_take", F_Call<Take>, 3},
    {"bind_take_strict", F_Call<TakeStrict, BuiltinArgStrict>, 3},
    {"bind_is_empty", F_Call<IsEmpty>, 1},
    {"bind_greeting", F_Call<Greeting>, 0},
    {"bind_doubled", F_Call<Doubled>, 1},
    {"bind_colour", F_Call<Colour>, 1},
    {"bind_counter_add", F_Call<&Counter::Add>, 2},
    {"bind_counter_add_quietly", F_Call<&Counter::Add, BuiltinArgConvert, BuiltinResult::Ignore>, 2},
};

class BuiltinCall : public ::testing::Test {
 protected:
  // Runs before each test, while the static lambda adds the table to the registry just once per
  // process. The records are reset each time, so call counts and the counter's total start from 0
  // whatever ran earlier.
  void SetUp() override {
    static const bool registered = [] {
      Function_AddTable(kTestBuiltins);
      return true;
    }();
    (void)registered;
    g_seen = Seen{};
    g_counter = Counter{};
  }
};

TEST_F(BuiltinCall, ResultsFollowTheReturnType) {
  const auto sum = Call("bind_sum", {2, 3});
  EXPECT_EQ(sum.result.Kind(), VALUE_REAL);
  EXPECT_EQ(sum.result.Number(), 5);
  const auto empty = Call("bind_is_empty", {""});
  EXPECT_EQ(empty.result.Kind(), VALUE_BOOL);
  EXPECT_EQ(empty.result.Number(), 1);
  const auto greeting = Call("bind_greeting", {});
  EXPECT_EQ(greeting.result.Kind(), VALUE_STRING);
  EXPECT_EQ(greeting.result.Text(), "Ren");
  const auto doubled = Call("bind_doubled", {"ab"});
  EXPECT_EQ(doubled.result.Text(), "abab");
  // As an unsigned 32-bit number, -1 is 2^32 - 1. A result that passed through a signed type would
  // come out as -1 instead.
  EXPECT_EQ(Call("bind_colour", {-1}).result.Number(), 4294967295.0);
  const auto none = Call("bind_take", {1, "a", 2});
  EXPECT_EQ(none.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.n, 1);
  EXPECT_EQ(g_seen.text, "a");
  EXPECT_EQ(g_seen.x, 2);
  // The joined text is empty only if each of the five calls raised nothing.
  EXPECT_EQ(none.errors + sum.errors + empty.errors + greeting.errors + doubled.errors, "");
}

// Each argument is read by its parameter's type through the convention's
// getter, left to right, and the messages name the built-in as called.
TEST_F(BuiltinCall, ArgumentsAreReadLeftToRightAndMissingOnesAreRefused) {
  // The first and third arguments have the wrong type for their parameters, while the number 7 in
  // the middle is acceptable as text. Two refusals in one call make the reading order visible in
  // the message positions.
  const auto bad = Call("bind_take", {Value(), 7, Value::Array({})});
  const size_t first = bad.errors.find("bind_take argument 1 incorrect type (undefined) expecting a Number (TGGI32)");
  const size_t third = bad.errors.find("bind_take argument 3 incorrect type (array) expecting a Number (TGGR)");
  ASSERT_NE(first, std::string::npos) << bad.errors;
  ASSERT_NE(third, std::string::npos) << bad.errors;
  EXPECT_LT(first, third);
  EXPECT_EQ(g_seen.text, "7");  // texts come from any value with a text form
  EXPECT_EQ(g_seen.calls, 1);   // the operation still runs, with the fallbacks

  const auto missing = Call("bind_sum", {4});
  EXPECT_NE(missing.errors.find("bind_sum argument 2 incorrect type (undefined) expecting a Number (TGGI32)"),
            std::string::npos)
      << missing.errors;
  // The missing second argument falls back to 0 after its message, so the sum is 4 + 0.
  EXPECT_EQ(missing.result.Number(), 4);
}

TEST_F(BuiltinCall, TheStrictConventionReadsOnlyNumbersAndStringsAndMissingArgumentsAsZero) {
  // The default convention would take 5 as the text "7" was taken above, but here both mismatches
  // are refused. The number falls back to 0 and the text to null, and the valid third argument is
  // still read.
  const auto text = Call("bind_take_strict", {"12", 5, 1});
  EXPECT_NE(text.errors.find("bind_take_strict argument 1 incorrect type (string) expecting a Number (TGGI32)"),
            std::string::npos)
      << text.errors;
  EXPECT_NE(text.errors.find("bind_take_strict argument 2 incorrect type (number) expecting a String (TGGS)"),
            std::string::npos)
      << text.errors;
  EXPECT_EQ(g_seen.n, 0);
  EXPECT_EQ(g_seen.text, "<null>");
  EXPECT_TRUE(g_seen.flag);

  // Here the text and the flag are absent rather than of a wrong type, so they become null and
  // false with no message.
  const auto missing = Call("bind_take_strict", {9});
  EXPECT_EQ(missing.errors, "");
  EXPECT_EQ(g_seen.n, 9);
  EXPECT_EQ(g_seen.text, "<null>");
  EXPECT_FALSE(g_seen.flag);
}

// A member function's object comes from argument 0; without one nothing is
// called and the arguments after it are not read.
TEST_F(BuiltinCall, MemberFunctionsTakeTheirObjectFromTheFirstArgument) {
  const auto added = Call("bind_counter_add", {1, 5});
  EXPECT_EQ(added.result.Number(), 5);
  EXPECT_EQ(g_counter.total, 5);

  // The Ignore variant still runs Add, taking the total from 5 to 7, but drops the returned number
  // and leaves the result undefined.
  const auto quiet = Call("bind_counter_add_quietly", {1, 2});
  EXPECT_EQ(quiet.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(g_counter.total, 7);

  // The value 2 names no counter. An undefined second argument would raise a type message if it
  // were read, so the empty error text shows that reading stopped at the object.
  const auto none = Call("bind_counter_add", {2, Value()});
  EXPECT_EQ(none.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(none.errors, "");
  EXPECT_EQ(g_counter.total, 7);
}

}  // namespace
