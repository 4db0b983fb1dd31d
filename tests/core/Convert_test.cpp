// Conversions, built-in argument getters, text parsers and value hashes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include "Base/Base_Hash.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "RuntimeTestSupport.h"
#include "ValueTestSupport.h"
#include "core/NativeTestSupport.h"

using namespace valuetest;

namespace {

using nativetest::kNaN;
const double kInf = INFINITY;

// A plain variable, because the name source is a bare function pointer and can carry no state. A
// test changes the reported name by assigning here.
const char* g_builtinName = "foo";
const char* CurrentName() { return g_builtinName; }

// Names the running built-in "foo" (or what a test sets) for the getters.
class Getters : public ::testing::Test {
 protected:
  // Resets the name as well as the source, since TypedReferences leaves "bar" behind and the other
  // tests expect "foo".
  void SetUp() override {
    g_builtinName = "foo";
    Arg_SetCurrentFunctionNameSource(CurrentName);
  }
  // The source is global to the program, so without this a later test would still see its messages
  // start with this fixture's name.
  void TearDown() override { Arg_SetCurrentFunctionNameSource(nullptr); }
  CapturedErrors errors;
};

// One row of the integer tables. The expected value is 64 bits wide so that the same type serves
// the int32 and int64 tests, including INT64_MIN and INT64_MAX. An empty error means the
// conversion has to stay silent.
struct IntCase {
  const char* name;
  Value v;
  int64_t want;
  std::string error;
};

TEST(Convert, ToInt32) {
  // A real that does not fit, NaN included, gives INT32_MIN, while an int64 just loses its upper
  // half: 0x100000005 becomes 5. A ref yields its index without its type. Kinds with no integer
  // meaning give 0 and a report, but missing text gives 0 silently.
  const std::vector<IntCase> cases = {
      {"truncates", Num(-3.7), -3, ""},
      {"outside int32 range", Num(3e9), INT32_MIN, ""},
      {"NaN", Num(kNaN), INT32_MIN, ""},
      {"bool", Bool(1), 1, ""},
      {"decimal text", Str("12"), 12, ""},
      {"hexadecimal text", Str("0x1A"), 26, ""},
      {"bad text", Str("abc"), 0, "unable to convert string \"abc\" to integer"},
      {"missing text", MissingStr(), 0, ""},
      {"int64 low bits", I64(0x100000005LL), 5, ""},
      {"ref index", Ref(0x1000001, 9), 9, ""},
      {"array", NoRecordArray(), 0, "I32 argument is array"},
      {"undefined", Undef(), 0, "I32 argument is undefined"},
      {"unset", Unset(), 0, "I32 argument is unset"},
      {"vec3", Kind(VALUE_VEC3), 0, "I32 argument incorrect type 4"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each row, so one row's reports cannot leak into the next comparison.
    CapturedErrors errors;
    EXPECT_EQ(RValue_ToInt32(c.v.get()), c.want);
    EXPECT_EQ(RValue_AsInt32(c.v.get()), c.want);
    // Both conversions above run under the same capture, so a failing row reports twice. The
    // capture joins messages with " | ", and the expected text is therefore doubled, except when
    // it is empty.
    EXPECT_EQ(errors.all(), c.error + (c.error.empty() ? "" : " | " + c.error));
  }
}

TEST(Convert, ToInt64) {
  // The 64-bit conversion has other edge rules than the 32-bit one: NaN gives 0 instead of the
  // minimum, and reals beyond the range stop at the nearer end, so 1e30 becomes INT64_MAX. An
  // int32 keeps its sign when widened.
  const std::vector<IntCase> cases = {
      {"NaN", Num(kNaN), 0, ""},
      {"+infinity", Num(kInf), INT64_MAX, ""},
      {"-infinity", Num(-kInf), INT64_MIN, ""},
      {"beyond the range", Num(1e30), INT64_MAX, ""},
      {"truncates", Num(-2.9), -2, ""},
      {"text", Str("0x10"), 16, ""},
      {"bad text", Str("x"), 0, "unable to convert string \"x\" to int64"},
      {"int32 sign-extended", I32(-1), -1, ""},
      {"ptr as stored", Ptr(reinterpret_cast<void*>(0x1234)), 0x1234, ""},
      {"array", NoRecordArray(), 0, "INT64 argument is array"},
      {"undefined", Undef(), 0, "I64 argument is undefined"},
      {"unset", Unset(), 0, "I64 argument is unset"},
      {"null", Null(), 0, "I64 argument incorrect type 12"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    EXPECT_EQ(RValue_ToInt64(c.v.get()), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

// The cuts a built-in uses for what it does with a number: the truncations
// give the most negative integer for NaN and values outside the range, the
// saturating forms hold them at the nearer end (NaN 0), the wide sum is held
// to 32 bits.
TEST(Convert, TruncationsAndSaturationsOfAnyNumber) {
  // The limits apply to the number after its fraction is dropped: 2147483647.9 becomes 2147483647
  // and still fits, while 2147483648.0 does not. At 64 bits, 0x1p63 is one past INT64_MAX and so
  // out of range, but -0x1p63 is exactly INT64_MIN and valid.
  struct Case {
    double x;
    int32_t trunc32, saturate32;
    int64_t trunc64, saturate64;
  } const cases[] = {
      {NAN, INT32_MIN, 0, INT64_MIN, 0},
      {INFINITY, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX},
      {-INFINITY, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
      {2147483647.9, INT32_MAX, INT32_MAX, 2147483647, 2147483647},
      {2147483648.0, INT32_MIN, INT32_MAX, 2147483648LL, 2147483648LL},
      {-2147483648.9, INT32_MIN, INT32_MIN, -2147483648LL, -2147483648LL},
      {-2147483649.0, INT32_MIN, INT32_MIN, -2147483649LL, -2147483649LL},
      {-7.9, -7, -7, -7, -7},
      {0x1p63, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX},
      {-0x1p63, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
      {1e300, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX},
      {5e-324, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Double_TruncToInt32(c.x), c.trunc32);
    EXPECT_EQ(Double_SaturateToInt32(c.x), c.saturate32);
    EXPECT_EQ(Double_TruncToInt64(c.x), c.trunc64);
    EXPECT_EQ(Double_SaturateToInt64(c.x), c.saturate64);
  }
  // The casts make the addition and subtraction happen in 64 bits. In plain int they would
  // overflow before the function saw the value.
  EXPECT_EQ(Int64_SaturateToInt32(int64_t(INT32_MAX) + 10), INT32_MAX);
  EXPECT_EQ(Int64_SaturateToInt32(int64_t(INT32_MIN) - 1), INT32_MIN);
  EXPECT_EQ(Int64_SaturateToInt32(-5), -5);
}

// The frame an image index shows: the whole part modulo the frame count,
// counting back from the last below 0, exact for every finite index (the
// remainders of the huge ones worked out as integers); NaN, the infinities
// and a count below 1 show the first.
TEST(Convert, AnyIndexWrapsToAFrame) {
  // The fraction goes first, then the remainder is lifted into 0 to frames - 1. 3e9 leaves 4 over
  // a multiple of 7, so -3e9 leaves -4 and shows frame 7 - 4 = 3. Likewise -8 leaves -1 and shows
  // 6, while -0.5 cuts to 0 and shows the first frame. 0x1p31 gives 2 because 2^3 leaves 1 modulo
  // 7, so 2^31 leaves 2.
  struct Case {
    double index;
    int32_t frames, frame;
  } const cases[] = {
      {NAN, 7, 0},      {INFINITY, 7, 0},   {-INFINITY, 7, 0},  {3e9, 7, 4},       {-3e9, 7, 3},
      {1e300, 7, 1},    {-1e300, 7, 6},     {0x1p31, 7, 2},     {-0x1p63, 7, 6},   {1.5e19, 7, 1},
      {6.99, 7, 6},     {7, 7, 0},          {-1, 7, 6},         {-7, 7, 0},        {-8, 7, 6},
      {-0.5, 7, 0},     {5e-324, 7, 0},     {3e9, 0, 0},        {5, -3, 0},        {12345, 1, 0},
      {2147483646.5, INT32_MAX, INT32_MAX - 1}, {-1, INT32_MAX, INT32_MAX - 1},
  };
  for (const Case& c : cases) {
    // Both values go into the trace because the same index appears with different counts, as 3e9
    // does with 7 and 0.
    SCOPED_TRACE(testing::Message() << c.index << " of " << c.frames);
    EXPECT_EQ(Double_WrapToFrame(c.index, c.frames), c.frame);
  }
}

TEST(Convert, ToBool) {
  struct Case {
    const char* name;
    Value v;
    bool want;
    std::string error;
  };
  // True means strictly above one half, not merely non-zero: 0.51 is true, 0.5 is false, and the
  // text "0.5" follows the same cut. An int32 of -1 is false for the same reason. Undefined is a
  // silent false here, although the integer and real conversions report it.
  const std::vector<Case> cases = {
      {"number above one half", Num(0.51), true, ""},
      {"one half", Num(0.5), false, ""},
      {"TRUE", Str("TRUE"), true, ""},
      {"0.7", Str("0.7"), true, ""},
      {"0.5", Str("0.5"), false, ""},
      {"yes", Str("yes"), false, "unable to convert string \"yes\" to bool"},
      {"missing text", MissingStr(), false, ""},
      {"int32 positive", I32(1), true, ""},
      {"int32 negative", I32(-1), false, ""},
      {"int64", I64(2), true, ""},
      {"null ptr", Ptr(nullptr), false, ""},
      {"undefined", Undef(), false, ""},
      {"array", NoRecordArray(), false, "bool argument is array"},
      {"unset", Unset(), false, "bool argument is unset"},
      {"null", Null(), false, "bool argument incorrect type 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    EXPECT_EQ(RValue_ToBool(c.v.get()), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(Convert, ToReal) {
  struct Case {
    const char* name;
    Value v;
    double want;
    std::string error;
  };
  // Undefined, arrays and pointers are reported with their type's name, while unset has a message
  // of its own. The int64 row uses 2^40, which a double holds exactly, so an exact comparison is
  // sound.
  const std::vector<Case> cases = {
      {"number", Num(2.5), 2.5, ""},
      {"text", Str("1e3"), 1000, ""},
      {"bad text", Str("x"), 0, "unable to convert string \"x\" to number"},
      {"missing text", MissingStr(), 0, ""},
      {"int64", I64(1LL << 40), double(1LL << 40), ""},
      {"ref index", Ref(0x1000001, 7), 7, ""},
      {"ptr", Ptr(nullptr), 0, "REAL argument incorrect type ptr"},
      {"undefined", Undef(), 0, "REAL argument incorrect type undefined"},
      {"array", NoRecordArray(), 0, "REAL argument incorrect type array"},
      {"unset", Unset(), 0, "REAL argument is unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    EXPECT_EQ(RValue_ToReal(c.v.get()), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(Convert, ToPointer) {
  CapturedErrors errors;
  // A number is cut to an integer address, so 16.9 gives 16. Text is read as hexadecimal even
  // without a prefix, which makes "ff" 255. An int32 is sign-extended, so -1 sets all the bits of
  // the pointer.
  EXPECT_EQ(RValue_ToPointer(Num(16.9).get()), reinterpret_cast<void*>(16));
  EXPECT_EQ(RValue_ToPointer(Str("ff").get()), reinterpret_cast<void*>(255));
  EXPECT_EQ(RValue_ToPointer(MissingStr().get()), nullptr);
  EXPECT_EQ(RValue_ToPointer(I32(-1).get()), reinterpret_cast<void*>(intptr_t(-1)));
  // Checked before the refused kinds below, which proves that the conversions so far, missing text
  // included, reported nothing.
  EXPECT_EQ(errors.all(), "");
  EXPECT_EQ(RValue_ToPointer(Undef().get()), nullptr);
  EXPECT_EQ(RValue_ToPointer(Unset().get()), nullptr);
  EXPECT_EQ(RValue_ToPointer(Kind(VALUE_VEC3).get()), nullptr);
  EXPECT_EQ(errors.all(), "PTR argument is undefined | PTR argument is unset | PTR argument incorrect type 4");
}

// The lambdas widen each getter's result to double so that one table covers them all. The int32,
// uint32 and float results survive that exactly. INT64_MAX rounds to 2^63, but the expected
// constant rounds the same way.
TEST_F(Getters, NumericGetters) {
  struct Case {
    const char* name;
    std::function<double(const RValue*)> get;
    Value v;
    double want;
    std::string error;
  };
  auto i32 = [](const RValue* a) { return double(Arg_GetInt32(a, 0)); };
  auto u32 = [](const RValue* a) { return double(Arg_GetUInt32(a, 0)); };
  auto i64 = [](const RValue* a) { return double(Arg_GetInt64(a, 0)); };
  auto real = [](const RValue* a) { return Arg_GetReal(a, 0); };
  auto flt = [](const RValue* a) { return double(Arg_GetFloat(a, 0)); };
  auto boolean = [](const RValue* a) { return Arg_GetBool(a, 0) ? 1.0 : 0.0; };
  auto ptrnum = [](const RValue* a) { return double(Arg_GetPtrOrNumber(a, 0)); };
  // The int32 getter keeps the low 32 bits, so 3e9 becomes 3e9 - 2^32 = -1294967296, where
  // RValue_ToInt32 gives INT32_MIN. For uint32, -3e9 gives 2147483648, the bit pattern of
  // INT32_MIN, and not its own low bits, 1294967296. Hexadecimal text past the range stops at
  // INT64_MAX, whose low 32 bits are all ones, hence -1 as an int32. A leading minus is refused by
  // the int32, uint32, int64 and real getters but accepted by the float one.
  const std::vector<Case> cases = {
      {"int32 of 3e9 keeps the low bits", i32, Num(3e9), -1294967296.0, ""},
      {"int32 of an int64", i32, I64(0x100000007LL), 7, ""},
      {"int32 of a digit-led text", i32, Str("12"), 12, ""},
      {"int32 refuses a minus-led text", i32, Str("-12.5"), 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGI32)"},
      {"int32 refuses undefined", i32, Undef(), 0, "foo argument 1 incorrect type (undefined) expecting a Number (TGGI32)"},
      {"uint32 of -1", u32, Num(-1.0), 4294967295.0, ""},
      {"uint32 of 5e9", u32, Num(5e9), 705032704.0, ""},
      {"uint32 of -3e9", u32, Num(-3e9), 2147483648.0, ""},
      {"uint32 of an int32", u32, I32(-2), 4294967294.0, ""},
      {"uint32 refuses a minus-led text", u32, Str("-12.5"), 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGU32)"},
      {"int64 of a hexadecimal text", i64, Str("0x10"), 16, ""},
      {"int64 of a hexadecimal text past the range", i64, Str("0xFFFFFFFFFFFFFFFF"), 9223372036854775807.0, ""},
      {"int32 of a hexadecimal text past the range keeps the top's low bits", i32, Str("0x10000000000000001"), -1, ""},
      {"real of a hexadecimal text past the range", real, Str("0x10000000000000001"), 9223372036854775807.0, ""},
      {"int64 of a number", i64, Num(-7.9), -7, ""},
      {"int64 refuses a minus-led text", i64, Str("-12.5"), 0,
       "foo argument 1 incorrect type (string) expecting a Number"},
      {"real of 12abc is what the script conversion makes of it", real, Str("12abc"), std::nan(""), ""},
      {"real refuses abc", real, Str("abc"), 0, "foo argument 1 incorrect type (string) expecting a Number (TGGR)"},
      {"real refuses a minus-led text", real, Str("-12.5"), 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGR)"},
      {"real of a ref", real, Ref(0x1000001, 4), 4, ""},
      {"real refuses ptr", real, Ptr(nullptr), 0, "foo argument 1 incorrect type (ptr) expecting a Number (TGGR)"},
      {"float accepts a minus-led text", flt, Str("-12.5"), -12.5, ""},
      {"float narrows", flt, Num(0.1), double(0.1f), ""},
      {"float refuses a blank-led text", flt, Str(" 1"), 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGF)"},
      {"bool of a number", boolean, Num(0.6), 1, ""},
      {"bool of a NaN bool", boolean, Bool(std::nan("")), 1, ""},
      {"bool of a null ptr", boolean, Ptr(nullptr), 0, ""},
      {"bool of undefined", boolean, Undef(), 0, ""},
      {"bool refuses a string", boolean, Str("1"), 0, "foo argument 1 incorrect type (string) expecting a Boolean (TGGB)"},
      {"ptr-or-number of an int32", ptrnum, I32(-2), -2, ""},
      {"ptr-or-number refuses a bool", ptrnum, Bool(1), -1,
       "foo argument 1 incorrect type (bool) expecting a Number or Pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture belongs to the fixture and lives through the whole loop, so it has to be emptied
    // before each row.
    errors.clear();
    const double got = c.get(c.v.get());
    // NaN is unequal to itself, so EXPECT_EQ would fail on the "12abc" row even when the getter is
    // right.
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << got;
    else EXPECT_EQ(got, c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

// The strict getters read number kinds (and strings for text) only; an
// argument past the caller's count reads as 0 without a report.
TEST_F(Getters, StrictGetters) {
  // Adds the caller's argument count to the row. With argc 0, argument 0 is missing, and the value
  // is ignored even if its type would be refused, as in the row with the text "12".
  struct Case {
    const char* name;
    std::function<double(const RValue*, int32_t)> get;
    Value v;
    int32_t argc;
    double want;
    std::string error;
  };
  auto i32 = [](const RValue* a, int32_t n) { return double(Arg_GetStrictInt32(a, n, 0)); };
  auto u32 = [](const RValue* a, int32_t n) { return double(Arg_GetStrictUInt32(a, n, 0)); };
  auto boolean = [](const RValue* a, int32_t n) { return Arg_GetStrictBool(a, n, 0) ? 1.0 : 0.0; };
  // The int32 results match a cut to 64 bits followed by keeping the low half: 3e9 wraps, while
  // NaN and 1e19 give INT64_MIN, whose low half is 0. A ref to index 0 is still true as a bool,
  // because its payload also holds the non-zero type. Digit text, which the ordinary int32 getter
  // reads, is refused here.
  const std::vector<Case> cases = {
      {"int32 truncates", i32, Num(800.9), 1, 800, ""},
      {"int32 of 3e9 keeps the low bits", i32, Num(3e9), 1, -1294967296.0, ""},
      {"int32 of NaN", i32, Num(kNaN), 1, 0, ""},
      {"int32 of a real past the 64-bit range", i32, Num(1e19), 1, 0, ""},
      {"int32 of a ref", i32, Ref(0x1000001, 4), 1, 4, ""},
      {"int32 refuses a digit text", i32, Str("12"), 1, 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGI32)"},
      {"int32 refuses undefined", i32, Undef(), 1, 0,
       "foo argument 1 incorrect type (undefined) expecting a Number (TGGI32)"},
      {"int32 names an unset value", i32, Unset(), 1, 0,
       "foo argument 1 incorrect type (unset) expecting a Number (TGGI32)"},
      {"int32 of a missing argument", i32, Str("12"), 0, 0, ""},
      {"uint32 of -1", u32, Num(-1.0), 1, 4294967295.0, ""},
      {"uint32 of -3e9", u32, Num(-3e9), 1, 2147483648.0, ""},
      {"uint32 of 5e9", u32, Num(5e9), 1, 705032704.0, ""},
      {"uint32 of an int32", u32, I32(-2), 1, 4294967294.0, ""},
      {"uint32 refuses a text", u32, Str("1"), 1, 0,
       "foo argument 1 incorrect type (string) expecting a Number (TGGU32)"},
      {"bool of a number", boolean, Num(0.6), 1, 1, ""},
      {"bool of a NaN bool", boolean, Bool(kNaN), 1, 1, ""},
      {"bool of a ref reads its whole payload", boolean, Ref(0x1000001, 0), 1, 1, ""},
      {"bool of undefined", boolean, Undef(), 1, 0, ""},
      {"bool refuses a string", boolean, Str("1"), 1, 0,
       "foo argument 1 incorrect type (string) expecting a Boolean (TGGB)"},
      {"bool of a missing argument", boolean, Num(1), 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    EXPECT_EQ(c.get(c.v.get(), c.argc), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }

  const Value text = Str("Kotone");
  EXPECT_STREQ(Arg_GetStrictText(text.get(), 1, 0), "Kotone");
  // A missing argument and one of the wrong type both give nullptr; the report is all that
  // separates them. The capture is checked in between to show that the missing one stays silent.
  EXPECT_EQ(Arg_GetStrictText(text.get(), 0, 0), nullptr);
  EXPECT_EQ(errors.all(), "");
  const Value number = Num(1);
  EXPECT_EQ(Arg_GetStrictText(number.get(), 1, 0), nullptr);
  EXPECT_EQ(errors.all(), "foo argument 1 incorrect type (number) expecting a String (TGGS)");
}

TEST_F(Getters, MessagesNameTheArgumentAndTheBuiltin) {
  const Value args[2] = {Num(1), Undef()};
  // The getters take a pointer to the first argument and an index, so this relies on an array of
  // Value being laid out like an array of RValue. Index 1 is reported as "argument 2", since these
  // messages count from one.
  Arg_GetReal(&args[0].v, 1);
  EXPECT_EQ(errors.all(), "foo argument 2 incorrect type (undefined) expecting a Number (TGGR)");
  errors.clear();
  // With no source registered and no built-in running, the message falls back to "Unknown
  // Function".
  Arg_SetCurrentFunctionNameSource(nullptr);
  Arg_GetPointer(&args[0].v, 0);
  EXPECT_EQ(errors.all(), "Unknown Function argument 1 incorrect type (number) expecting a Pointer");
  errors.clear();
  // Without a source of its own the getters name the registry's running built-in.
  const BuiltinFunctionEntry entry{"draw_it", nullptr, 1};
  // The entry is a local of this test and the fixture does not reset this global, so it must be
  // cleared again below, or it would point at a dead object once the test ends.
  g_pCurrentBuiltin = &entry;
  Arg_GetPointer(&args[0].v, 0);
  g_pCurrentBuiltin = nullptr;
  EXPECT_EQ(errors.all(), "draw_it argument 1 incorrect type (number) expecting a Pointer");
}

TEST_F(Getters, StringGetterGivesTextForms) {
  struct Case {
    const char* name;
    Value v;
    const char* want;
    std::string error;
  };
  // Whole numbers print without a fraction, others here with two decimals, so 2.5 becomes "2.50".
  // Undefined is valid text for this getter. An unset value is named "unknown" in the message,
  // where the strict int32 getter calls it "unset".
  const std::vector<Case> cases = {
      {"string", Str("x"), "x", ""},
      {"missing string", MissingStr(), "", ""},
      {"undefined", Undef(), "undefined", ""},
      {"integral number", Num(3.0), "3", ""},
      {"fraction", Num(2.5), "2.50", ""},
      {"ref", Ref(0x1000001, 4), "ref sprite 4", ""},
      {"bool", Bool(1), "1", ""},
      {"int64", I64(-5), "-5", ""},
      {"unset", Unset(), "", "foo argument 1 incorrect type (unknown) expecting a String (TGGS)"},
      {"vec3", Kind(VALUE_VEC3), "", "foo argument 1 incorrect type (vec3) expecting a String (TGGS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    // Compares characters, not addresses. A refused kind gives an empty string and not nullptr,
    // which differs from Arg_GetStrictText.
    EXPECT_STREQ(Arg_GetString(c.v.get(), 0), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

// A validity check for Arg_GetRefValidated that accepts 4 and rejects 3, so both outcomes can be
// reached with plain numbers.
bool OnlyEven(int32_t index) { return index % 2 == 0; }

TEST_F(Getters, TypedReferences) {
  constexpr int32_t kSprite = 0x1000001;
  // Takes effect although the source was registered earlier, because the getters ask the source
  // for the name instead of keeping a copy from registration.
  g_builtinName = "bar";
  EXPECT_EQ(Arg_GetRef(Ref(kSprite, 3).get(), 0, kSprite, false), 3);
  // A bare number is taken as an index of the wanted type, with no type to check. A ref carries
  // its type, so one of another type gives -1 and a report.
  EXPECT_EQ(Arg_GetRef(Num(3).get(), 0, kSprite, false), 3);
  EXPECT_EQ(errors.all(), "");
  EXPECT_EQ(Arg_GetRef(Ref(0x1000002, 3).get(), 0, kSprite, false), -1);
  EXPECT_EQ(errors.all(), "bar argument 1 incorrect type (sound) expecting a sprite");
  errors.clear();
  EXPECT_EQ(Arg_GetRef(Undef().get(), 0, kSprite, false), -1);
  // Three calls fail but two messages are expected: this one passes true as its last argument and
  // adds none. The next call shows that a type without a known name is printed as "unknown".
  EXPECT_EQ(Arg_GetRef(Ref(0x1000002, 3).get(), 0, 0x7777, true), -1);
  EXPECT_EQ(Arg_GetRef(Undef().get(), 0, 0x7777, false), -1);
  EXPECT_EQ(errors.all(),
            "bar argument 1 incorrect type (undefined) expecting a sprite | "
            "bar argument 1 incorrect type (undefined) expecting a unknown");
  errors.clear();

  // Slots 0 and 2 hold some non-null address and slot 1 is empty. Index 2 therefore passes, 5
  // fails on the count of 3, and 1 is in range but fails on its empty slot.
  void* table[3] = {&errors, nullptr, &errors};
  EXPECT_EQ(Arg_GetRefInRange(Ref(kSprite, 2).get(), 0, kSprite, 3, table, false, false), 2);
  EXPECT_EQ(errors.all(), "");
  // The requested index comes back even when it is reported as invalid, so the return value alone
  // does not tell a caller that the reference was bad.
  EXPECT_EQ(Arg_GetRefInRange(Ref(kSprite, 5).get(), 0, kSprite, 3, table, false, false), 5);
  EXPECT_EQ(Arg_GetRefInRange(Ref(kSprite, 1).get(), 0, kSprite, 3, table, false, false), 1);
  EXPECT_EQ(Arg_GetRefInRange(Num(-1).get(), 0, kSprite, 3, nullptr, false, false), -1);
  EXPECT_EQ(errors.all(),
            "bar argument 1 invalid reference to (sprite) - requested 5 max is 3 | "
            "bar argument 1 invalid reference to (sprite) - requested 1 max is 3 | "
            "bar argument 1 invalid reference to (sprite) - requested -1 max is 3");
  errors.clear();
  // With the first of the two flags set, the same out-of-range index 5 is returned without a
  // report.
  EXPECT_EQ(Arg_GetRefInRange(Ref(kSprite, 5).get(), 0, kSprite, 3, table, true, false), 5);
  EXPECT_EQ(Arg_GetRefValidated(Num(4).get(), 0, kSprite, OnlyEven, false, false), 4);
  // A null check function accepts the index, so 3 passes here but is reported below, where
  // OnlyEven rejects it.
  EXPECT_EQ(Arg_GetRefValidated(Num(3).get(), 0, kSprite, nullptr, false, false), 3);
  EXPECT_EQ(errors.all(), "");
  EXPECT_EQ(Arg_GetRefValidated(Num(3).get(), 0, kSprite, OnlyEven, false, false), 3);
  EXPECT_EQ(errors.all(), "bar argument 1 invalid reference to (sprite) - requested 3");
}

TEST(Convert, NumberParser) {
  struct Case {
    const char* text;
    bool ok;
    double want;
  };
  // Parsing stops at the first character that does not fit, so "12abc" succeeds with 12. A prefix
  // with no valid digit after it fails, as "0b2" does, since 2 is not a binary digit.
  for (const Case& c : {Case{"0b101", true, 5}, Case{"ref 7", true, 7}, Case{"0x1A", true, 26},
                        Case{"  12", true, 12}, Case{"12abc", true, 12}, Case{"-1e3", true, -1000},
                        Case{"inf", true, INFINITY}, Case{"abc", false, 0}, Case{"", false, 0},
                        Case{"0b", false, 0}, Case{"0b2", false, 0}, Case{"ref x", false, 0}}) {
    // Starts at a value that no row expects, so the failing rows prove that the parser stores 0
    // and does not leave the output untouched.
    double got = -1;
    EXPECT_EQ(String_ParseNumber(c.text, &got), c.ok) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  double got = -1;
  EXPECT_FALSE(String_ParseNumber(nullptr, &got));
}

TEST(Convert, IntegerParsers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t want;
  };
  // The hexadecimal prefix is case-sensitive: "0X1A" is read as decimal, stops at the X and
  // succeeds with 0, while "0x1A" gives 26. Values past the range are held at the nearer end, so
  // "0xffffffff" becomes INT32_MAX and not -1.
  for (const Case& c : {Case{"0X1A", true, 0}, Case{"0x1A", true, 26}, Case{"0b11", true, 3},
                        Case{" -42", true, -42}, Case{"99999999999", true, INT32_MAX},
                        Case{"-99999999999", true, INT32_MIN}, Case{"0xffffffff", true, INT32_MAX},
                        Case{"x", false, 0}, Case{"0xZ", false, 0}, Case{"0b", false, 0}, Case{"", false, 0}}) {
    int32_t got = -1;
    EXPECT_EQ(String_ParseInt32(c.text, &got), c.ok) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  int64_t n = 0;
  // INT64_MAX has no exact double, the nearest being 2^63, so this passes only if the digits are
  // parsed as an integer.
  EXPECT_TRUE(String_ParseInt64("9223372036854775807", &n));
  EXPECT_EQ(n, INT64_MAX);
  EXPECT_TRUE(String_ParseInt64("0xFFFFFFFFFF", &n));
  EXPECT_EQ(n, 0xFFFFFFFFFFLL);
  EXPECT_FALSE(String_ParseInt64("zz", &n));
}

TEST(Convert, BoolParserAndReportingForms) {
  struct Case {
    const char* text;
    bool ok;
    bool want;
  };
  for (const Case& c : {Case{"TRUE", true, true}, Case{"False", true, false}, Case{"0.7", true, true},
                        Case{"0.5", true, false}, Case{"yes", false, false}}) {
    // Starts as the opposite of the expected value, so each row also proves that the output was
    // written, including false for the rejected "yes".
    bool got = !c.want;
    EXPECT_EQ(String_ParseBool(c.text, &got), c.ok) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  CapturedErrors errors;
  bool failed = false;
  EXPECT_EQ(String_ToReal("2.5", true, &failed), 2.5);
  EXPECT_FALSE(failed);
  // The result is not checked here; the flag turning true is what matters, after the successful
  // parse above left it false.
  String_ToReal("q", true, &failed);
  EXPECT_TRUE(failed);
  String_ToBool("q", true, &failed);
  String_ToInt64("q", true, &failed);
  // Passing false as the second argument silences the report, so four failed conversions leave
  // three messages. The one for reals says "float", where RValue_ToReal says "number".
  String_ToInt64("q", false, &failed);
  EXPECT_EQ(errors.all(),
            "unable to convert string \"q\" to float | unable to convert string \"q\" to bool | "
            "unable to convert string \"q\" to int64");
}

TEST(Convert, CharacterClasses) {
  // Letters count in either case and stand for 10 and up: 'F' is 15 and fits base 16, 'G' is 16
  // and does not, and 'Z' is 35, the last digit of base 36.
  EXPECT_TRUE(Char_IsRadixDigit('a', 16));
  EXPECT_TRUE(Char_IsRadixDigit('F', 16));
  EXPECT_FALSE(Char_IsRadixDigit('G', 16));
  EXPECT_TRUE(Char_IsRadixDigit('9', 10));
  EXPECT_FALSE(Char_IsRadixDigit('a', 10));
  EXPECT_TRUE(Char_IsRadixDigit('Z', 36));

  // This set is not the Unicode White_Space property: it takes in a combining mark (0x0903), a
  // surrogate (0xD800) and private-use code points, while 0x85, which Unicode counts as white
  // space, is refused below. Swapping in a library test would change the results.
  for (uint32_t cp : {32u, 9u, 13u, 160u, 0x2028u, 0x2029u, 0x3000u, 0xFEFFu, 0x0903u, 0xE000u, 0xD800u, 0x10FFFDu})
    EXPECT_TRUE(Char_IsWhiteSpace(cp)) << std::hex << cp;
  // The last two values lie beyond 0x10FFFF, the end of Unicode, and have to be refused like any
  // other non-space.
  for (uint32_t cp : {0u, 14u, 97u, 0x85u, 0x4E00u, 0x110000u, 0xFFFFFFFFu})
    EXPECT_FALSE(Char_IsWhiteSpace(cp)) << std::hex << cp;

  EXPECT_TRUE(Double_IsInfOrNaN(INFINITY));
  EXPECT_TRUE(Double_IsInfOrNaN(-INFINITY));
  EXPECT_TRUE(Double_IsInfOrNaN(std::nan("")));
  // The largest finite double, which guards against a test that draws the line too low.
  EXPECT_FALSE(Double_IsInfOrNaN(1.7976931348623157e308));
}

TEST(Convert, ValueHashes) {
  CapturedErrors errors;
  EXPECT_EQ(RValue_Hash(Undef().get()), 1);
  // The string hash is widened without a sign: 3403398717 is 0xCADBBE3D. The 32-bit form below has
  // the same bits but reads as a negative number. An int32 keeps its sign instead, so -1 hashes to
  // -1.
  EXPECT_EQ(RValue_Hash(Str("abc").get()), 3403398717LL);
  EXPECT_EQ(RValue_Hash(MissingStr().get()), 0);
  EXPECT_EQ(RValue_Hash(I32(-1).get()), -1);
  EXPECT_EQ(RValue_Hash(I64(1LL << 40).get()), 1LL << 40);
  // Numbers are cut to an integer, so 3.9 and 3 share a hash. An equal hash does not mean equal
  // values.
  EXPECT_EQ(RValue_Hash32(Num(3.9).get()), 3);
  EXPECT_EQ(RValue_Hash32(Str("abc").get()), int32_t(0xCADBBE3Du));
  EXPECT_EQ(RValue_Hash32(Undef().get()), 1);
  EXPECT_EQ(RValue_Hash32(I64(0x100000002LL).get()), 2);
  EXPECT_EQ(errors.all(), "");
  RValue_Hash(Unset().get());
  RValue_Hash32(Unset().get());
  EXPECT_EQ(errors.all(), "HASH argument is unset | HASH argument is unset");

  // Ties the string hash to MurmurHash3 over the characters without the terminator, with seed 0.
  // Changing either one would change the hashes expected above.
  EXPECT_EQ(Hash_String("abc"), Hash_MurmurHash3("abc", 3, 0));
  EXPECT_TRUE(String_Equal("abc", "abc"));
  EXPECT_FALSE(String_Equal("abc", "abd"));
}

// Getter tests that need real objects and arrays. The base fixture is set up first and torn down
// last, so the name source is in place only while the base is ready. Reports are read from
// m_errors, which gives a prefix and a newline to each message instead of joining them with " | ".
class ObjectGetters : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_builtinName = "foo";
    Arg_SetCurrentFunctionNameSource(CurrentName);
  }
  void TearDown() override {
    Arg_SetCurrentFunctionNameSource(nullptr);
    RuntimeTest::TearDown();
  }
};

TEST_F(ObjectGetters, StructArrayAndMethodGetters) {
  TGObjectBase* s = NewStruct();
  EXPECT_EQ(Arg_GetStruct(ObjectValue(s).get(), 0), s);
  // An object of the instance kind is refused even though the message calls its type "struct": the
  // getter looks at the object's kind as well as the value's type.
  TGObjectBase* instance = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_INSTANCE, false);
  EXPECT_EQ(Arg_GetStruct(ObjectValue(instance).get(), 0), nullptr);
  EXPECT_EQ(Arg_GetStruct(Num(1).get(), 0), nullptr);
  EXPECT_EQ(m_errors.Text(),
            "ERROR!!! :: foo argument 1 incorrect type (struct) needs to be a struct\n"
            "ERROR!!! :: foo argument 1 incorrect type (number) needs to be a struct\n");
  m_errors.Clear();

  Value array = ArrayOf({Num(1)});
  EXPECT_EQ(Arg_GetArray(array.get(), 0, true), array.v.pRefArray);
  // Marks the array as read-only. The last argument of Arg_GetArray says whether the caller needs
  // to write, so the same array is still returned with false and refused with true.
  array.v.pRefArray->m_flags |= REFARRAY_FLAG_IMMUTABLE;
  EXPECT_EQ(Arg_GetArray(array.get(), 0, false), array.v.pRefArray);
  EXPECT_EQ(Arg_GetArray(array.get(), 0, true), nullptr);
  const Value args[2] = {Num(1), Num(2)};
  // The array and method messages count arguments from 0, unlike the struct and number getters, so
  // index 1 is reported as "argument 1".
  EXPECT_EQ(Arg_GetArray(&args[0].v, 1, false), nullptr);
  EXPECT_EQ(m_errors.Text(),
            "ERROR!!! :: foo :: argument 0 cannot be an immutable array\n"
            "ERROR!!! :: foo :: argument 1 is not an array\n");
  m_errors.Clear();

  Value method = ObjectValue(JS_CreateBuiltinFunction(nullptr, 0, false));
  // The getter hands back the address of the argument itself, so the result is valid only as long
  // as the argument is.
  EXPECT_EQ(Arg_GetMethod(method.get(), 0, nullptr, nullptr), method.get());
  Value unknown = Num(5000000);
  EXPECT_EQ(Arg_GetMethod(unknown.get(), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: foo :: argument 0 is neither a method or a function\n");
  m_errors.Clear();

  // An instance passes silently, which is checked before the struct is tried, so the message that
  // follows can come only from the struct.
  Function_RequireInstance(instance);
  EXPECT_EQ(m_errors.Text(), "");
  Function_RequireInstance(s);
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: foo() must be called in an instance context\n");

  // An array hashes by the low 32 bits of its element storage address, not by its contents. Two
  // arrays with equal elements can therefore differ, and the hash changes if the storage moves. An
  // array without a record gives 0.
  EXPECT_EQ(RValue_Hash32(array.get()), int32_t(uint32_t(uintptr_t(array.v.pRefArray->m_pElements))));
  EXPECT_EQ(RValue_Hash32(NoRecordArray().get()), 0);
}

}  // namespace
