// Script conversions of values and the object protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_JS.h"
#include "ValueTestSupport.h"

using namespace valuetest;

namespace {

const double kNaN = std::nan("");

TEST(JSConvert, ToNumberOfTexts) {
  struct Case {
    const char* text;
    bool forceInt64;
    Value want;
  };
  const std::vector<Case> cases = {
      {" 12 ", false, Num(12)},
      {"12abc", false, Num(kNaN)},
      {"0x1F", false, Num(31)},
      {"0X1f", false, Num(31)},
      {"0x", false, Num(kNaN)},
      {"0xg", false, Num(kNaN)},
      {"0x123456789", false, I64(0x123456789LL)},
      {"0x10", true, I64(16)},
      {"0x1F zz", false, Num(kNaN)},
      {"-Infinity", false, Num(-INFINITY)},
      {"+Infinity", false, Num(INFINITY)},
      {"Infinity  ", false, Num(INFINITY)},
      {"", false, Num(0)},
      {"   ", false, Num(0)},
      {"\xc2\xa0" "12\xe2\x80\xa8", false, Num(12)},  // no-break space and line separator around
      {"\xe3\x80\x80" "7", false, Num(7)},            // ideographic space
      {"+5", false, Num(5)},
      {".5", false, Num(0.5)},
      {"-2.5e3", false, Num(-2500)},
      {"+", false, Num(kNaN)},
      {"abc", false, Num(kNaN)},
      {"infinity", false, Num(kNaN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value out;
    EXPECT_EQ(JS_ToNumber(out.get(), Str(c.text).get(), c.forceInt64), JS_CONVERT_OK);
    EXPECT_TRUE(SameValue(out.get(), c.want));
  }
}

TEST(JSConvert, ToNumberOfOtherKinds) {
  struct Case {
    const char* name;
    Value in;
    Value want;
  };
  const std::vector<Case> cases = {
      {"undefined", Undef(), Num(0)},
      {"null", Null(), Num(0)},
      {"bool", Bool(1), Num(1)},
      {"int32", I32(-7), Num(-7)},
      {"int64", I64(1LL << 40), Num(double(1LL << 40))},
      {"ref index", Ref(0x1000001, 5), Num(5)},
      {"missing string", MissingStr(), Num(0)},
      {"array is left alone", NoRecordArray(), Str("as set")},
      {"ptr is left alone", Ptr(nullptr), Str("as set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value out = Str("as set");
    EXPECT_EQ(JS_ToNumber(out.get(), c.in.get(), false), JS_CONVERT_OK);
    EXPECT_TRUE(SameValue(out.get(), c.want));
  }
  // Converting a string value in place.
  Value v = Str("42");
  JS_ToNumber(v.get(), v.get(), false);
  EXPECT_TRUE(SameValue(v.get(), Num(42)));
}

TEST(JSConvert, ToString) {
  struct Case {
    const char* name;
    Value in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"0.1", Num(0.1), "0.1"},
      {"negative zero", Num(-0.0), "0"},
      {"integral", Num(100), "100"},
      {"123.456", Num(123.456), "123.456"},
      {"1e21", Num(1e21), "1e+21"},
      {"small", Num(1e-7), "1e-7"},
      {"NaN", Num(kNaN), "NaN"},
      {"infinity", Num(INFINITY), "Infinity"},
      {"minus infinity", Num(-INFINITY), "-Infinity"},
      {"int32", I32(7), "7"},
      {"int64", I64(-9007199254740993LL), "-9007199254740993"},
      {"ref", Ref(0x1000001, 3), "3"},
      {"true", Bool(1), "true"},
      {"false", Bool(0), "false"},
      {"undefined", Undef(), "undefined"},
      {"null", Null(), "null"},
      {"array", NoRecordArray(), "[[unknown]]"},
      {"ptr", Ptr(nullptr), "[[unknown]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value out;
    EXPECT_EQ(JS_ToString(out.get(), c.in.get()), JS_CONVERT_OK);
    EXPECT_TRUE(SameValue(out.get(), Str(c.want)));
  }
  Value s = Str("shared");
  Value copy;
  JS_ToString(copy.get(), s.get());
  EXPECT_EQ(copy.v.pRefString, s.v.pRefString);
  EXPECT_EQ(s.v.pRefString->RefCount(), 2);
}

TEST(JSConvert, ToInt32AndToUint32) {
  struct Case {
    Value in;
    double int32, uint32;
  };
  const std::vector<Case> cases = {
      {Num(2147483648.0), -2147483648.0, 2147483648.0},
      {Num(-1), -1, 4294967295.0},
      {Num(4294967297.5), 1, 1},
      {Num(-4294967297.9), -1, 4294967295.0},
      {Num(kNaN), 0, 0},
      {Num(INFINITY), 0, 0},
      {Num(-0.0), 0, 0},
      {Str("0xFFFFFFFF"), -1, 4294967295.0},
      {Str("  3.9 "), 3, 3},
  };
  for (const Case& c : cases) {
    Value a, b;
    EXPECT_EQ(JS_ToInt32(a.get(), c.in.get()), JS_CONVERT_OK);
    EXPECT_EQ(JS_ToUint32(b.get(), c.in.get()), JS_CONVERT_OK);
    EXPECT_TRUE(SameValue(a.get(), Num(c.int32)));
    EXPECT_TRUE(SameValue(b.get(), Num(c.uint32)));
  }
}

TEST(JSConvert, ToBooleanAndIsCallable) {
  struct Case {
    const char* name;
    Value v;
    bool want;
  };
  const std::vector<Case> cases = {
      {"zero", Num(0), false},      {"NaN", Num(kNaN), false},        {"number", Num(0.1), true},
      {"int32 zero", I32(0), false}, {"int32", I32(-3), true},        {"int64 huge", I64(0x7ff8000000000000LL), true},
      {"int64 zero", I64(0), false}, {"ref", Ref(0x1000001, 0), true}, {"empty text", Str(""), false},
      {"missing text", MissingStr(), false}, {"text", Str("0"), true}, {"bool", Bool(1), true},
      {"false bool", Bool(0), false}, {"undefined", Undef(), false},  {"null", Null(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(JS_ToBoolean(c.v.get()), c.want) << c.name;

  CapturedErrors errors;
  EXPECT_FALSE(JS_ToBoolean(Ptr(nullptr).get()));
  EXPECT_EQ(errors.all(), "unhandled type (3) for JS_ToBoolean");
  errors.clear();
  for (const Value& v : {Num(1), Str("f"), Undef(), I32(1), I64(1), Null(), Bool(1), Ref(1, 1), Unset()})
    EXPECT_FALSE(JS_IsCallable(v.get()));
  EXPECT_EQ(errors.all(), "");
  EXPECT_FALSE(JS_IsCallable(Ptr(nullptr).get()));
  EXPECT_EQ(errors.all(), "unhandled type for JS_IsCallable 3");
}

TEST(JSConvert, ToPrimitiveOfPrimitivesCopies) {
  Value out;
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), Str("p").get(), JS_HINT_STRING), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), Str("p")));
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), I64(3).get(), JS_HINT_NUMBER), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), I64(3)));
  CapturedErrors errors;
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), Ptr(nullptr).get(), JS_HINT_NUMBER), JS_CONVERT_FAILED);
  EXPECT_EQ(errors.all(), "unhandled type for F_JS_ToPrimitive (3)");
}

TEST(JSEquality, SameStrictAndAbstract) {
  struct Case {
    const char* name;
    Value a, b;
    bool same, strict, abstract;
  };
  const std::vector<Case> cases = {
      {"equal numbers", Num(1), Num(1), true, true, true},
      {"NaN", Num(kNaN), Num(kNaN), false, false, false},
      {"signed zeros", Num(0.0), Num(-0.0), true, true, true},
      {"number and int32", Num(1), I32(1), false, true, true},
      {"number and bool", Num(1), Bool(1), false, true, true},
      {"number and numeric text", Num(12), Str("12"), false, false, true},
      {"text and number", Str(" 12 "), Num(12), false, false, true},
      {"number and other text", Num(12), Str("12a"), false, false, false},
      {"bool and text", Bool(1), Str("1"), false, false, true},
      {"texts", Str("ab"), Str("ab"), true, true, true},
      {"different texts", Str("ab"), Str("b"), false, false, false},
      {"undefined and null", Undef(), Null(), false, false, true},
      {"null and null", Null(), Null(), true, true, true},
      {"undefined and zero", Undef(), Num(0), false, false, false},
      {"bools", Bool(1), Bool(1), false, true, true},
      {"int64s", I64(5), I64(5), true, true, true},
      {"text and undefined", Str("undefined"), Undef(), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JS_SameValue(c.a.get(), c.b.get()), c.same);
    EXPECT_EQ(JS_StrictEquals(c.a.get(), c.b.get()), c.strict);
    double out = -1;
    JS_AbstractEquals(&out, c.a.get(), c.b.get());
    EXPECT_EQ(out, c.abstract ? 1.0 : 0.0);
    JS_AbstractEquals(&out, c.b.get(), c.a.get());
    EXPECT_EQ(out, c.abstract ? 1.0 : 0.0) << "swapped";
  }
}

TEST(JSEquality, LessThan) {
  struct Case {
    const char* name;
    Value a, b;
    Value want;
  };
  const std::vector<Case> cases = {
      {"numbers", Num(1), Num(2), Bool(1)},
      {"equal", Num(2), Num(2), Bool(0)},
      {"signed zeros", Num(-0.0), Num(0.0), Bool(0)},
      {"NaN", Num(kNaN), Num(2), Undef()},
      {"text NaN", Str("x"), Num(2), Undef()},
      {"+infinity left", Num(INFINITY), Num(2), Bool(0)},
      {"+infinity right", Num(2), Num(INFINITY), Bool(1)},
      {"-infinity right", Num(2), Num(-INFINITY), Bool(0)},
      {"-infinity left", Num(-INFINITY), Num(2), Bool(1)},
      {"prefix is less", Str("ab"), Str("abc"), Bool(1)},
      {"longer is not less", Str("abc"), Str("ab"), Bool(0)},
      {"code points", Str("\xc3\xa9"), Str("\xe2\x82\xac"), Bool(1)},
      {"equal texts", Str("a"), Str("a"), Bool(0)},
      {"text and number", Str("10"), Num(9), Bool(0)},
      {"int32 and int64", I32(3), I64(4), Bool(1)},
      {"undefined counts as 0", Undef(), Num(1), Bool(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value out;
    JS_LessThan(out.get(), c.a.get(), c.b.get(), true);
    EXPECT_TRUE(SameValue(out.get(), c.want));
    Value again;
    JS_LessThan(again.get(), c.a.get(), c.b.get(), false);
    EXPECT_TRUE(SameValue(again.get(), c.want));
  }
}

}  // namespace
