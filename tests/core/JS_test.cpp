// Script conversions of values and the object protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_JS.h"
#include "Support/Support_Json.h"
#include <json-c/json.h>

#include "Code/Code_Convert.h"
#include "RuntimeTestSupport.h"
#include "ValueTestSupport.h"
#include "core/NativeTestSupport.h"

using namespace valuetest;

namespace {

using nativetest::kNaN;

// Each row is one text and the value it must become. White space at both ends is dropped, Unicode
// spaces included, and blank text counts as 0. Whatever else is left after the number makes the
// whole text NaN, so "12abc" does not give 12.
TEST(JSConvert, ToNumberOfTexts) {
  struct Case {
    const char* text;
    // Asks for an int64 even where the value is small: "0x10" with this set gives int64 16, while
    // "0x1F" without it gives the real 31. Without it, a long value such as 0x123456789 still
    // comes back as an int64.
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
      // Past the 64-bit range held at its top, as strtoll reads hexadecimal,
      // never read modulo 2^64.
      {"0x7FFFFFFFFFFFFFFF", false, I64(INT64_MAX)},
      {"0x8000000000000000", true, I64(INT64_MAX)},
      {"0xFFFFFFFFFFFFFFFF", false, I64(INT64_MAX)},
      {"0x10000000000000001", false, I64(INT64_MAX)},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1", true, I64(INT64_MAX)},
      {"0x000000000000000000001F", false, Num(31)},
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
    // SameValue is the test helper, not JS_SameValue: it has to accept two NaNs as equal, or the
    // NaN rows could not pass.
    EXPECT_TRUE(SameValue(out.get(), c.want));
  }
}

// Undefined, null and a missing string all count as 0 here, and a ref counts as its index. An
// array or pointer is not converted, yet the call still reports JS_CONVERT_OK, so a caller cannot
// learn from the status whether the output was written.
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
    // The output starts with a marker text. The rows for kinds that are left alone expect to find
    // it again, which shows that the call wrote nothing.
    Value out = Str("as set");
    EXPECT_EQ(JS_ToNumber(out.get(), c.in.get(), false), JS_CONVERT_OK);
    EXPECT_TRUE(SameValue(out.get(), c.want));
  }
  // Converting a string value in place.
  Value v = Str("42");
  // Input and output are the same value here, so the text must be fully read before the result
  // replaces it.
  JS_ToNumber(v.get(), v.get(), false);
  EXPECT_TRUE(SameValue(v.get(), Num(42)));
}

// Numbers print in the short script form: no trailing zeros, no sign on a zero, an exponent for
// 1e21 and 1e-7. Kinds without a text form give "[[unknown]]" and still report JS_CONVERT_OK.
TEST(JSConvert, ToString) {
  struct Case {
    const char* name;
    Value in;
    const char* want;
  };
  // The int64 row uses 2^53 + 1, negated, which a double cannot hold. Had the conversion gone
  // through a double, the last digit would come out as 2 instead of 3.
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
  // Converting a string does not copy its characters. Both values point to one counted string, so
  // its count is 2: one for s and one for copy.
  JS_ToString(copy.get(), s.get());
  EXPECT_EQ(copy.v.pRefString, s.v.pRefString);
  EXPECT_EQ(s.v.pRefString->RefCount(), 2);
}

// The number is cut towards zero and then taken modulo 2^32; the two calls differ only in how they
// read the top half of that range. For example -4294967297.9 becomes -4294967297, which is -1 as
// int32 and 4294967295 as uint32. NaN and the infinities give 0, and texts are converted to
// numbers first.
TEST(JSConvert, ToInt32AndToUint32) {
  struct Case {
    Value in;
    // The expected values are doubles because both conversions hand back a real, and a double
    // holds every 32-bit value exactly, signed or unsigned.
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

// False are zero, NaN, empty or missing text, false, undefined and null. Text is judged by its
// length and not its value, so "0" is true, and a ref is true even when its index is 0.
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

  // Errors are captured from here on, since a pointer value is a kind neither function handles:
  // the answer is false, but an error naming the kind is reported as well.
  CapturedErrors errors;
  EXPECT_FALSE(JS_ToBoolean(Ptr(nullptr).get()));
  EXPECT_EQ(errors.all(), "unhandled type (3) for JS_ToBoolean");
  errors.clear();
  // Plain values are simply not callable: each gives false without a report. The pointer after the
  // loop is the contrast, with the same answer but an error.
  for (const Value& v : {Num(1), Str("f"), Undef(), I32(1), I64(1), Null(), Bool(1), Ref(1, 1), Unset()})
    EXPECT_FALSE(JS_IsCallable(v.get()));
  EXPECT_EQ(errors.all(), "");
  EXPECT_FALSE(JS_IsCallable(Ptr(nullptr).get()));
  EXPECT_EQ(errors.all(), "unhandled type for JS_IsCallable 3");
}

// A value that is already primitive is passed through with its kind kept, whatever the hint says:
// int64 3 stays an int64 under the number hint and does not become a real.
TEST(JSConvert, ToPrimitiveOfPrimitivesCopies) {
  Value out;
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), Str("p").get(), JS_HINT_STRING), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), Str("p")));
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), I64(3).get(), JS_HINT_NUMBER), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), I64(3)));
  CapturedErrors errors;
  // Unlike JS_ToNumber and JS_ToString, this conversion does fail on a pointer, so callers have to
  // look at the status.
  EXPECT_EQ(F_JS_ToPrimitive(out.get(), Ptr(nullptr).get(), JS_HINT_NUMBER), JS_CONVERT_FAILED);
  EXPECT_EQ(errors.all(), "unhandled type for F_JS_ToPrimitive (3)");
}

// Runs three comparisons over the same pairs. JS_SameValue wants matching kinds, so number 1 and
// int32 1 differ. JS_AbstractEquals converts between kinds, so 12 equals "12" and undefined equals
// null, though undefined does not equal 0. NaN equals nothing in any of them, and the two zeros
// are equal in all three.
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
      // === decides by the left kind: only a number or bool on the left
      // compares numbers; an int32, int64 or ref on the left is unequal.
      {"int64s", I64(5), I64(5), true, false, true},
      {"int32 and number", I32(3), Num(3), false, false, true},
      {"number and int64", Num(3), I64(3), false, true, true},
      {"bool and int32", Bool(1), I32(1), false, true, true},
      {"refs", Ref(1, 1), Ref(1, 1), true, false, true},
      {"text and undefined", Str("undefined"), Undef(), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JS_SameValue(c.a.get(), c.b.get()), c.same);
    EXPECT_EQ(JS_StrictEquals(c.a.get(), c.b.get()), c.strict);
    // The answer comes back as a double, 1.0 or 0.0. Starting from -1 shows up a call that writes
    // nothing.
    double out = -1;
    JS_AbstractEquals(&out, c.a.get(), c.b.get());
    EXPECT_EQ(out, c.abstract ? 1.0 : 0.0);
    // Only the abstract comparison is also tried with the sides swapped, because strict equality
    // here depends on the order: number 3 against int64 3 is equal, int32 3 against number 3 is
    // not.
    JS_AbstractEquals(&out, c.b.get(), c.a.get());
    EXPECT_EQ(out, c.abstract ? 1.0 : 0.0) << "swapped";
  }
}

// The result has three states: true, false, or undefined when either side turns into NaN. Two
// texts are compared as text, so "ab" comes before "abc". As soon as one side is not text, both
// are compared as numbers: "10" against 9 is 10 < 9, which is false, where a text comparison would
// have said true.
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
    // The last argument must make no difference for these operands, which are all primitive, so
    // the same answer is expected with either setting.
    JS_LessThan(again.get(), c.a.get(), c.b.get(), false);
    EXPECT_TRUE(SameValue(again.get(), c.want));
  }
}

class JSObjects : public RuntimeTest {
 protected:
  // Wraps a native function as a script value. The 0 is what the function object reports as its
  // length, and false asks for no construct hook; ObjectsFunctionsAndErrors checks both with other
  // settings.
  static Value Fn(BuiltinFunction function) { return ObjectValue(JS_CreateBuiltinFunction(function, 0, false)); }
  // Property attributes travel in the flags of the stored value, so they are set on the local copy
  // before Store. Passing 7 sets the enumerable, writable and configurable bits together.
  static void Put(TGObjectBase* object, const char* name, Value v, int32_t flags) {
    v.v.flags = flags;
    Store(object, name, v.v);
  }
};

void GivesText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, "seven"); }
void GivesSeven(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 7); }
// Hands back the object it was called on. As a toString method this never yields a primitive,
// which is what makes a conversion fail.
void GivesStruct(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  RValue_InitObject(result, reinterpret_cast<TGObjectBase*>(self));
}

// Text conversions ask toString and number conversions ask valueOf. The two methods on the first
// struct give different results, "seven" and 7, so each check shows which of them was called.
TEST_F(JSObjects, StructConversionsGoThroughValueOfAndToString) {
  TGObjectBase* both = NewStruct();
  Put(both, "toString", Fn(GivesText), 7);
  Put(both, "valueOf", Fn(GivesSeven), 7);
  Value out;
  EXPECT_EQ(JS_ToString(out.get(), ObjectValue(both).get()), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), Str("seven")));
  EXPECT_EQ(JS_ToNumber(out.get(), ObjectValue(both).get(), false), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), Num(7)));

  // Its toString answers with the struct itself, so no primitive can be had and the conversion has
  // to report failure instead of calling on without end.
  TGObjectBase* stubborn = NewStruct();
  Put(stubborn, "toString", Fn(GivesStruct), 7);
  EXPECT_EQ(JS_ToString(out.get(), ObjectValue(stubborn).get()), JS_CONVERT_FAILED);

  // This object is allocated directly, without the methods the others were given.
  TGObjectBase* plain = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  EXPECT_EQ(JS_ToNumber(out.get(), ObjectValue(plain).get(), false), JS_CONVERT_OK);
  EXPECT_TRUE(SameValue(out.get(), Num(kNaN)));  // no valueOf: NaN

  // The getters and conversions read structs through the script conversion.
  Arg_SetCurrentFunctionNameSource(nullptr);
  EXPECT_EQ(Arg_GetReal(ObjectValue(both).get(), 0), 7.0);
  EXPECT_EQ(RValue_ToInt64(ObjectValue(both).get()), 7);
  EXPECT_STREQ(Arg_GetString(ObjectValue(both).get(), 0), "seven");
  EXPECT_TRUE(JS_IsCallable(Fn(GivesText).get()));
  EXPECT_FALSE(JS_IsCallable(ObjectValue(plain).get()));
  double equal = 0;
  // Comparing a struct with a number first turns the struct into a primitive, here through
  // valueOf, and then compares 7 with 7.
  JS_AbstractEquals(&equal, ObjectValue(both).get(), Num(7).get());
  EXPECT_EQ(equal, 1.0);
  // None of the steps above may report an error, and that includes the failed conversion of the
  // stubborn struct: it is told only through the status.
  EXPECT_EQ(m_errors.Text(), "");
}

// JS_DefineOwnProperty returns 1 when the property was defined. A refusal gives 0 when the last
// argument is 0, and 2 when it is 1. In both cases the old property stays as it was.
TEST_F(JSObjects, DefineRespectsAttributes) {
  TGObjectBase* s = NewStruct();
  Value fixed = Num(1);
  fixed.v.flags = JS_PROP_ENUMERABLE | JS_PROP_WRITABLE;  // not configurable
  // The attributes are taken from the flags of the value passed in, so they must be set before
  // this call.
  EXPECT_EQ(JS_DefineOwnProperty(s, "a", fixed.get(), 0), 1);
  Value loose = Num(2);
  loose.v.flags = 7;
  EXPECT_EQ(JS_DefineOwnProperty(s, "a", loose.get(), 1), 2);  // cannot become configurable
  EXPECT_EQ(JS_DefineOwnProperty(s, "a", loose.get(), 0), 0);
  Value read;
  // Reads the property back to prove that the two refused definitions changed nothing, not even
  // the value.
  JS_GetValue(s, read.get(), "a");
  EXPECT_TRUE(SameValue(read.get(), Num(1)));

  Value sealed = Num(3);
  sealed.v.flags = 0;  // neither writable nor configurable
  EXPECT_EQ(JS_DefineOwnProperty(s, "b", sealed.get(), 0), 1);
  Value other = Num(4);
  other.v.flags = 0;
  // The attributes are the same as before and only the value differs. That alone is refused,
  // because the property is neither writable nor configurable.
  EXPECT_EQ(JS_DefineOwnProperty(s, "b", other.get(), 0), 0);
  EXPECT_FALSE(JS_CanPut(s, "b"));
  // The last argument asks for an error when the write is not allowed. The read that follows shows
  // that the value is still 3.
  JS_PutValue(s, other.get(), "b", true);
  EXPECT_TRUE(m_errors.Contains("NoMessage"));
  JS_GetValue(s, read.get(), "b");
  EXPECT_TRUE(SameValue(read.get(), Num(3)));

  // Once the struct is no longer extensible, a new name is refused whatever attributes it brings,
  // and no empty property may be left behind under it.
  s->m_flags &= ~OBJFLAG_EXTENSIBLE;
  EXPECT_EQ(JS_DefineOwnProperty(s, "c", loose.get(), 1), 2);
  EXPECT_FALSE(JS_HasProperty(s, "c"));
}

// A delete answers true when the name is no longer an own property afterwards, which covers names
// that were never there, and false when the property is not configurable.
TEST_F(JSObjects, DeleteLeavesTheSlotUnset) {
  TGObjectBase* proto = NewStruct();
  Put(proto, "shared", Num(1), 7);
  TGObjectBase* s = NewStruct();
  s->m_pPrototype = proto;
  Put(s, "a", Num(1), 7);
  Put(s, "shared", Num(2), 7);
  // Only the writable bit is set, so this property may be changed but not deleted.
  Put(s, "fixed", Num(3), JS_PROP_WRITABLE);
  Value out;
  JS_DeleteProperty(s, out.get(), "a", false);
  EXPECT_TRUE(SameValue(out.get(), Bool(1)));
  EXPECT_FALSE(JS_HasProperty(s, "a"));
  // Removes just the struct's own "shared". A lookup then falls through the emptied slot to the
  // prototype.
  JS_DeleteProperty(s, out.get(), "shared", false);
  EXPECT_TRUE(JS_HasProperty(s, "shared"));  // the prototype still has it
  JS_DeleteProperty(s, out.get(), "missing", false);
  EXPECT_TRUE(SameValue(out.get(), Bool(1)));
  // With the last argument true, a refused delete reports an error in addition to answering false.
  JS_DeleteProperty(s, out.get(), "fixed", true);
  EXPECT_TRUE(SameValue(out.get(), Bool(0)));
  EXPECT_TRUE(m_errors.Contains("Trying to delete a non-configurable variable in a strict mode script."));
  EXPECT_TRUE(JS_HasProperty(s, "fixed"));
}

// Writing to a name that does not exist creates it with all three attributes, so a property made
// by plain assignment can later be changed, listed and deleted.
TEST_F(JSObjects, PutCreatesWritableProperties) {
  TGObjectBase* s = NewStruct();
  Value v = Num(5);
  JS_PutValue(s, v.get(), "x", false);
  Value read;
  JS_GetOwnProperty(s, read.get(), "x");
  EXPECT_EQ(read.v.flags, 7);
  EXPECT_EQ(read.v.val, 5.0);
  RValue_InitUndefined(read.get());  // the own-property read took no reference
}

TEST_F(JSObjects, StructTextAndJson) {
  TGObjectBase* s = NewStruct();
  Put(s, "a", Num(1), 7);
  Value result;
  // The function has the signature of a builtin, so the struct is passed as its self object and
  // there are no arguments.
  JS_StructToString(result.get(), reinterpret_cast<CInstance*>(s), nullptr, 0, nullptr);
  EXPECT_EQ(result.text(), "{ a : 1 }");
  TGObjectBase* empty = NewStruct();
  JS_StructToString(result.get(), reinterpret_cast<CInstance*>(empty), nullptr, 0, nullptr);
  // The two spaces are the one after the opening brace and the one before the closing brace, with
  // nothing in between.
  EXPECT_EQ(result.text(), "{  }");

  // The JSON form takes in inherited members as well as own ones, turns arrays into JSON arrays
  // and leaves out methods.
  TGObjectBase* proto = NewStruct();
  Put(proto, "a", Num(1), 7);
  Put(proto, "b", Str("inherited"), 7);
  TGObjectBase* own = NewStruct();
  own->m_pPrototype = proto;
  Put(own, "a", Num(2), 7);
  Put(own, "list", ArrayOf({Num(1), Bool(1), Str("x")}), 7);
  Put(own, "method", Fn(GivesText), 7);
  // The caller owns the returned object and frees it with json_object_put. The members fetched
  // from it below are borrowed, so they are not released one by one and must not be used after
  // that.
  json_object* json = Json_StructToObject(own);
  json_object* a = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(json, "a", &a));
  EXPECT_EQ(json_object_get_double(a), 2.0);  // the own value hides the inherited one
  json_object* b = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(json, "b", &b));
  EXPECT_STREQ(json_object_get_string(b), "inherited");
  json_object* list = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(json, "list", &list));
  EXPECT_EQ(json_object_array_length(list), 3u);
  // json-c accepts a null output pointer when only the presence of a key is asked for.
  EXPECT_FALSE(json_object_object_get_ex(json, "method", nullptr));
  json_object_put(json);

  TGObjectBase* loop = NewStruct();
  // The struct contains itself. Without a check for this, the conversion would follow the member
  // for ever.
  Put(loop, "self", ObjectValue(loop), 7);
  json = Json_StructToObject(loop);  // a cycle ends in null
  EXPECT_STREQ(json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN), "{\"self\":null}");
  json_object_put(json);
}

// Checks what freshly made objects, functions and errors carry. JS_CreateObjectPrototype has to
// return the same object on repeated calls, since the new object's prototype is compared with it
// by address.
TEST_F(JSObjects, ObjectsFunctionsAndErrors) {
  Value plain;
  JS_NewObject(plain.get());
  TGObjectBase* object = plain.v.pObj;
  EXPECT_EQ(object->m_pPrototype, JS_CreateObjectPrototype());
  EXPECT_STREQ(object->m_pClassName, "Object");
  EXPECT_TRUE(JS_HasProperty(object, "toString"));

  TGObjectBase* function = JS_CreateBuiltinFunction(GivesSeven, 2, true);
  EXPECT_STREQ(function->m_pClassName, "Function");
  Value length;
  JS_GetOwnProperty(function, length.get(), "length");
  EXPECT_EQ(length.v.val, 2.0);
  // No attribute bit is set, so a script can neither change, list nor delete the length.
  EXPECT_EQ(length.v.flags, 0);
  // Empties the value before its destructor runs, for the same reason as in
  // PutCreatesWritableProperties.
  RValue_InitUndefined(length.get());
  EXPECT_NE(static_cast<CScriptRef*>(function)->m_constructHook, nullptr);

  Value error;
  // The first argument ends up in the "name" property and the text passed last in "message". The
  // class name is still "Error", so kinds of error are told apart by name and not by class.
  JS_CreateError("TypeError", JS_CreateObjectPrototype(), error.get(), 1, Str("bad").get());
  Value field;
  JS_GetValue(error.v.pObj, field.get(), "message");
  EXPECT_EQ(field.text(), "bad");
  RValue_InitUndefined(field.get());
  JS_GetValue(error.v.pObj, field.get(), "name");
  EXPECT_EQ(field.text(), "TypeError");
  RValue_InitUndefined(field.get());
  EXPECT_STREQ(error.v.pObj->m_pClassName, "Error");
}

// The answer is 1 or 0 for a usable constructor, with 0 for a value that is not an object at all,
// and 2 when the constructor has no prototype object to look for.
TEST_F(JSObjects, HasInstanceWalksThePrototypeChain) {
  TGObjectBase* prototype = NewStruct();
  TGObjectBase* constructor = NewStruct();
  constructor->FindOrAllocSlot(0);
  // Slot 0 of the constructor is where JS_HasInstance finds the object it searches for in the
  // chain of the instance.
  RValue_InitObject(constructor->FindOrAllocSlot(0), prototype);
  TGObjectBase* instance = NewStruct();
  instance->m_pPrototype = prototype;
  EXPECT_EQ(JS_HasInstance(constructor, ObjectValue(instance).get()), 1);
  EXPECT_EQ(JS_HasInstance(constructor, ObjectValue(NewStruct()).get()), 0);
  EXPECT_EQ(JS_HasInstance(constructor, Num(1).get()), 0);
  EXPECT_EQ(JS_HasInstance(NewStruct(), ObjectValue(instance).get()), 2);
}

}  // namespace
