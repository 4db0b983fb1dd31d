// Arithmetic and comparison of script values by the kinds of their operands.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Operators.h"
#include "Code/Code_TextCursor.h"
#include "MemoryManager/MemoryManager.h"
#include "ValueTestSupport.h"
#include "core/NativeTestSupport.h"

using namespace valuetest;

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace operators_test {
namespace {

using CompoundOp = RValue* (*)(RValue*, const RValue*);

// One row of the table: op is applied to a copy of l with r on the right, and want is what the
// left side must then hold, in kind as well as value. Where an operation is refused, want repeats
// l.
struct CompoundCase {
  const char* name;
  CompoundOp op;
  Value l;
  Value r;
  Value want;
  std::string error;  // every error reported, joined by " | "
};

using nativetest::kNaN;
const double kInf = INFINITY;

// The result kind depends on both sides. Two int32 values stay int32 and wrap, an int64 on either
// side of an integer pair gives int64, and a number on the right turns int32 or int64 into a
// number. A bool on the left keeps its kind even when the value leaves 0 and 1, as in 1 * 3 = 3.
TEST(Operators, CompoundAssignmentsFollowTheKindTables) {
  // Errors come in two sorts. A refused operation leaves the left side as it was, such as 7 / 0 on
  // int32. A failed conversion reports the error and carries on with 0, so "x" - 1 gives -1.
  // Numbers differ from integers at zero: 1 / 0 is infinity with no error, while 5.5 % 0 gives NaN
  // and an error. The most negative integer divided by -1 keeps its value, a case in which a plain
  // C++ division would overflow.
  const std::vector<CompoundCase> cases = {
      // +=
      {"int32 += number becomes a number", RValue_OpAddAssign, I32(1), Num(2.5), Num(3.5), ""},
      {"int32 += numeric string stays int32", RValue_OpAddAssign, I32(1), Str("2"), I32(3), ""},
      {"int32 += int64 becomes int64", RValue_OpAddAssign, I32(1), I64(5), I64(6), ""},
      {"int32 += wraps", RValue_OpAddAssign, I32(INT32_MAX), I32(1), I32(INT32_MIN), ""},
      {"int64 += number becomes a number", RValue_OpAddAssign, I64(5), Num(0.5), Num(5.5), ""},
      {"int64 += int32", RValue_OpAddAssign, I64(5), I32(-7), I64(-2), ""},
      {"int64 += wraps", RValue_OpAddAssign, I64(INT64_MAX), I64(1), I64(INT64_MIN), ""},
      {"string += string", RValue_OpAddAssign, Str("a"), Str("b"), Str("ab"), ""},
      {"missing string += string", RValue_OpAddAssign, MissingStr(), Str("b"), Str("b"), ""},
      {"string += number refused", RValue_OpAddAssign, Str("a"), Num(1), Str("a"),
       "unable to add a number to string"},
      {"number += numeric string", RValue_OpAddAssign, Num(1), Str("2"), Num(3), ""},
      {"bool += keeps the kind", RValue_OpAddAssign, Bool(1), Num(1), Bool(2), ""},
      {"undefined += is a type error", RValue_OpAddAssign, Undef(), Num(1), Undef(),
       "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
      {"number += undefined converts to 0", RValue_OpAddAssign, Num(1), Undef(), Num(1),
       "REAL argument incorrect type undefined"},
      // -=
      {"numeric string -= number", RValue_OpSubAssign, Str("10"), Num(3), Num(7), ""},
      {"bad string -= number", RValue_OpSubAssign, Str("x"), Num(1), Num(-1),
       "unable to convert string \"x\" to number"},
      {"int32 -= number", RValue_OpSubAssign, I32(5), Num(0.5), Num(4.5), ""},
      {"int32 -= int64", RValue_OpSubAssign, I32(5), I64(7), I64(-2), ""},
      {"int32 -= int32 wraps", RValue_OpSubAssign, I32(INT32_MIN), I32(1), I32(INT32_MAX), ""},
      {"bool -= keeps the kind", RValue_OpSubAssign, Bool(1), Num(1), Bool(0), ""},
      {"int64 -= number", RValue_OpSubAssign, I64(1), Num(0.25), Num(0.75), ""},
      {"ptr -= is a type error", RValue_OpSubAssign, Ptr(nullptr), Num(1), Ptr(nullptr),
       "invalid type for -= lhs=null (type=3), rhs=1 (type=0)"},
      // *=
      {"number *= string repeats", RValue_OpMulAssign, Num(3), Str("ab"), Str("ababab"), ""},
      {"int32 *= string repeats", RValue_OpMulAssign, I32(2), Str("ab"), Str("abab"), ""},
      {"int64 *= string repeats", RValue_OpMulAssign, I64(2), Str("xy"), Str("xyxy"), ""},
      {"bool *= string repeats", RValue_OpMulAssign, Bool(1), Str("q"), Str("q"), ""},
      {"zero *= string is empty", RValue_OpMulAssign, Num(0), Str("ab"), Str(""), ""},
      {"negative *= string is empty", RValue_OpMulAssign, Num(-2), Str("ab"), Str(""), ""},
      {"number *= missing string is empty", RValue_OpMulAssign, Num(4), MissingStr(), Str(""), ""},
      {"string *= number is a type error", RValue_OpMulAssign, Str("ab"), Num(3), Str("ab"),
       "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
      {"int32 *= int64", RValue_OpMulAssign, I32(-2), I64(3), I64(-6), ""},
      {"int32 *= int32 wraps", RValue_OpMulAssign, I32(0x10000), I32(0x10000), I32(0), ""},
      {"int32 *= number", RValue_OpMulAssign, I32(3), Num(1.5), Num(4.5), ""},
      {"int64 *= int32", RValue_OpMulAssign, I64(-4), I32(3), I64(-12), ""},
      {"int64 *= number", RValue_OpMulAssign, I64(3), Num(0.5), Num(1.5), ""},
      {"bool *= keeps the kind", RValue_OpMulAssign, Bool(1), Num(3), Bool(3), ""},
      // /=
      {"int32 /= int32 truncates", RValue_OpDivAssign, I32(-7), I32(2), I32(-3), ""},
      {"int32 /= zero", RValue_OpDivAssign, I32(7), I32(0), I32(7), "divide by zero"},
      {"int32 /= int64 zero", RValue_OpDivAssign, I32(7), I64(0), I32(7), "divide by zero"},
      {"most negative int32 /= -1", RValue_OpDivAssign, I32(INT32_MIN), I32(-1), I32(INT32_MIN), ""},
      {"most negative int64 /= -1", RValue_OpDivAssign, I64(INT64_MIN), I64(-1), I64(INT64_MIN), ""},
      {"int32 /= number", RValue_OpDivAssign, I32(1), Num(4), Num(0.25), ""},
      {"int32 /= int64", RValue_OpDivAssign, I32(-9), I64(2), I64(-4), ""},
      {"int64 /= int32", RValue_OpDivAssign, I64(7), I32(2), I64(3), ""},
      {"int64 /= int32 zero", RValue_OpDivAssign, I64(7), I32(0), I64(7), "divide by zero"},
      {"number /= zero is infinite", RValue_OpDivAssign, Num(1), Num(0), Num(kInf), ""},
      {"number /= ptr is a type error", RValue_OpDivAssign, Num(1), Ptr(nullptr), Num(1),
       "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
      {"int64 /= ptr is a type error", RValue_OpDivAssign, I64(1), Ptr(nullptr), I64(1),
       "invalid type for /= lhs=1 (type=10), rhs=null (type=3)"},
      {"string /= number", RValue_OpDivAssign, Str("9"), Num(2), Num(4.5), ""},
      // %=
      {"int32 %= int32 has the sign of L", RValue_OpModAssign, I32(-7), I32(2), I32(-1), ""},
      {"int32 %= zero", RValue_OpModAssign, I32(7), I32(0), I32(7), "unable to mod by 0"},
      {"most negative int32 %= -1", RValue_OpModAssign, I32(INT32_MIN), I32(-1), I32(0), ""},
      {"most negative int64 %= -1", RValue_OpModAssign, I64(INT64_MIN), I64(-1), I64(0), ""},
      {"number %= zero", RValue_OpModAssign, Num(5.5), Num(0), Num(kNaN), "unable to mod by 0"},
      {"number %= NaN", RValue_OpModAssign, Num(5.5), Num(kNaN), Num(kNaN), "unable to mod by 0"},
      {"number %= number", RValue_OpModAssign, Num(5.5), Num(2), Num(1.5), ""},
      {"number %= ptr is a type error", RValue_OpModAssign, Num(1), Ptr(nullptr), Num(1),
       "invalid type for %= lhs=1 (type=0), rhs=null (type=3)"},
      {"int32 %= ptr is a type error", RValue_OpModAssign, I32(1), Ptr(nullptr), I32(1),
       "invalid type for %= lhs=1 (type=7), rhs=null (type=3)"},
      {"string %= number", RValue_OpModAssign, Str("7"), Num(4), Num(3), ""},
      {"int64 %= int32", RValue_OpModAssign, I64(-7), I32(2), I64(-1), ""},
      {"int32 %= number", RValue_OpModAssign, I32(7), Num(2.5), Num(2), ""},
      {"undefined %= is a type error", RValue_OpModAssign, Undef(), I32(2), Undef(),
       "invalid type for %= lhs=undefined (type=5), rhs=2 (type=7)"},
  };
  for (const CompoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so an error reported by one case cannot count against the next.
    CapturedErrors errors;
    // The operators write into their left operand and the table is const, so each case works on a
    // copy.
    Value l = c.l;
    c.op(l.get(), c.r.get());
    EXPECT_TRUE(SameValue(l.get(), c.want));
    EXPECT_EQ(errors.all(), c.error);
  }
}

// Both arguments are the same value, so the operator must not lose the right operand while it
// writes the left. With "6" -= "6" the value also changes kind, from string to number, during the
// call.
TEST(Operators, OperandMayBeBothSides) {
  Value s = Str("ab");
  RValue_OpAddAssign(s.get(), s.get());
  EXPECT_TRUE(SameValue(s.get(), Str("abab")));
  Value n = Str("6");
  RValue_OpSubAssign(n.get(), n.get());
  EXPECT_TRUE(SameValue(n.get(), Num(0)));
}

// += on a text that nothing else holds grows it in place: the texts are the
// ones a new record per step gives, and other holders never see a change.
TEST(Operators, AddAssignOfStringsGrowsAnUnsharedTextInPlace) {
  CapturedErrors errors;
  // A text built a piece at a time, then copied: the copy keeps its text
  // while the original grows on.
  Value s = Str("ab");
  RValue_OpAddAssign(s.get(), Str("c").get());
  RValue_OpAddAssign(s.get(), Str("def").get());
  // From here on two values hold the text "abcdef". The next += must give s a text of its own,
  // since growing the shared one would change the copy too.
  Value copy = s;
  RValue_OpAddAssign(s.get(), Str("g").get());
  EXPECT_TRUE(SameValue(s.get(), Str("abcdefg")));
  EXPECT_TRUE(SameValue(copy.get(), Str("abcdef")));
  // Checks the length kept in each record as well as the characters: 7 for the grown text and 6
  // for the copy.
  EXPECT_EQ(s.v.pRefString->Length(), 7);
  EXPECT_EQ(copy.v.pRefString->Length(), 6);
  // Each text is measured anew by the position cursor after it grows.
  EXPECT_EQ(TextCursor_ByteLength(s.v.pRefString), 7);
  RValue_OpAddAssign(s.get(), Str("hi").get());
  // The cursor was asked about this text two bytes ago. A length remembered from then would still
  // say 7.
  EXPECT_EQ(TextCursor_ByteLength(s.v.pRefString), 9);
  bool ended = true;
  // Skipping 8 of the 9 characters of "abcdefghi" leaves "i", so the end has not been reached. The
  // flag starts out true to show that the call clears it.
  EXPECT_STREQ(TextCursor_Skip(s.v.pRefString, 8, &ended), "i");
  EXPECT_FALSE(ended);
  // The text onto itself, an empty piece, and a piece with a NUL inside
  // (its text ends at the NUL, as always).
  RValue_OpAddAssign(s.get(), s.get());
  EXPECT_TRUE(SameValue(s.get(), Str("abcdefghiabcdefghi")));
  RValue_OpAddAssign(s.get(), Str("").get());
  Value withNul;
  RefString* record = RefString::CreateSized(3);
  // memcpy with an explicit size is needed here, because a string copy would stop at the NUL and
  // leave the last byte unset.
  std::memcpy(const_cast<char*>(record->Text()), "x\0y", 3);
  // The record is put into the value by hand, with no further reference taken, and the kind is set
  // after it to make the value a string.
  withNul.v.pRefString = record;
  withNul.v.kind = VALUE_STRING;
  // Only the "x" before the NUL is added, so the length goes from 18 to 19 and not to 21.
  RValue_OpAddAssign(s.get(), withNul.get());
  EXPECT_TRUE(SameValue(s.get(), Str("abcdefghiabcdefghix")));
  EXPECT_EQ(s.v.pRefString->Length(), 19);
  // A text with a NUL inside, grown: from its first NUL, as before.
  RValue_OpAddAssign(withNul.get(), Str("z").get());
  // The first += already dropped the NUL and the "y" after it, giving "xz". The second checks that
  // the grown text has a correct length to build on, ending at "xzw" with length 3.
  RValue_OpAddAssign(withNul.get(), Str("w").get());
  EXPECT_TRUE(SameValue(withNul.get(), Str("xzw")));
  EXPECT_EQ(withNul.v.pRefString->Length(), 3);
  EXPECT_EQ(errors.all(), "");
}

// A freed text is forgotten: a new record in its place (the pools hand the
// last freed block out first) is not taken for it.
TEST(Operators, AFreedTextIsNotGrownAgain) {
  // Holds only the address of the record, for comparison. It is never followed, because the record
  // is freed when the block below ends.
  const RefString* grown = nullptr;
  {
    Value s = Str("abc");
    // Growing the text makes it the one that later appends could extend in place. The end of the
    // scope then frees it.
    RValue_OpAddAssign(s.get(), Str("defghijk").get());
    grown = s.v.pRefString;
  }
  // Lengths that differ widely, so that at least one new record is likely to need a block of the
  // size that was just freed.
  const std::vector<std::string> texts = {"xy", "q", "long enough to take another block"};
  std::vector<Value> values;
  // The new strings are made before anything is added to them and stay alive in the vector, so
  // each has a record of its own.
  for (const std::string& t : texts) values.push_back(Str(t.c_str()));
  bool reused = false;
  for (size_t i = 0; i < texts.size(); ++i) {
    reused = reused || values[i].v.pRefString == grown;
    // If the freed text were still remembered as growable, this append would use its old length
    // and capacity on a record that merely has the same address.
    RValue_OpAddAssign(values[i].get(), Str("z").get());
    EXPECT_TRUE(SameValue(values[i].get(), Str((texts[i] + "z").c_str())));
  }
  // Guards the test itself: if no new string landed on the old address, the checks above would
  // pass without having tried the case.
  EXPECT_TRUE(reused) << "no new record took the freed one's place: the case shows nothing";
}

// n pieces make O(log n) blocks: the capacity at least doubles each time
// the text outgrows it.
TEST(Operators, AddAssignOfNPiecesMakesLogarithmicallyManyBlocks) {
  for (const int n : {1 << 10, 1 << 14, 1 << 18}) {
    SCOPED_TRACE(n);
    // The piece and the empty start text are made before the counter is read, so only blocks
    // requested by the appends are counted.
    const Value piece = Str("x");
    Value s = Str("");
    const int64_t before = MemoryManager_GetThreadBlockRequests();
    for (int i = 0; i < n; ++i) RValue_OpAddAssign(s.get(), piece.get());
    const int64_t blocks = MemoryManager_GetThreadBlockRequests() - before;
    EXPECT_EQ(s.v.pRefString->Length(), n);
    // strlen agrees with the stored length only if the text is terminated after the last append
    // and has no NUL inside it.
    EXPECT_EQ(std::strlen(s.v.pRefString->Text()), size_t(n));
    // Finds the smallest power of two that is not below n: 10 for 1024 pieces, 14 for 16384 and 18
    // for 262144.
    int log2 = 0;
    while ((1 << log2) < n) ++log2;
    // The 4 extra blocks allow for small first steps. For 1024 pieces the limit is 14 blocks,
    // where a new block per append would take about 1024.
    EXPECT_LE(blocks, log2 + 4) << "blocks for " << n << " pieces";
  }
}

TEST(Operators, RepeatOfAHugeCountIsRefusedWithoutAllocating) {
  CapturedErrors errors;
  // The count itself fits in an int32, whose maximum is 2147483647. Only the product with the
  // three bytes of "abc", 6000000000, is too long, so the check has to be made on the product.
  Value l = Num(2e9);
  RValue_OpMulAssign(l.get(), Str("abc").get());
  // The left side is still the number, so the refusal comes before the result is written.
  EXPECT_TRUE(SameValue(l.get(), Num(2e9)));
  EXPECT_EQ(errors.all(), "unable to repeat string: result too long");
}

// The two directions differ for a bool: ++ turns it into a number, while -- keeps it a bool. An
// undefined operand is left alone, and since there is no right side, the message shows the left
// operand twice.
TEST(Operators, IncrementAndDecrement) {
  struct Case {
    const char* name;
    bool increment;
    Value l;
    Value want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"number ++", true, Num(1.5), Num(2.5), ""},
      {"bool ++ becomes a number", true, Bool(1), Num(2), ""},
      {"bool -- keeps the kind", false, Bool(1), Bool(0), ""},
      {"string ++ becomes a number", true, Str("4"), Num(5), ""},
      {"string --", false, Str("4"), Num(3), ""},
      {"int32 ++ wraps", true, I32(INT32_MAX), I32(INT32_MIN), ""},
      {"int64 --", false, I64(0), I64(-1), ""},
      {"undefined ++", true, Undef(), Undef(), "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)"},
      {"undefined --", false, Undef(), Undef(), "invalid type for -- lhs=undefined (type=5), rhs=undefined (type=5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    Value l = c.l;
    if (c.increment) RValue_OpIncrement(l.get());
    else RValue_OpDecrement(l.get());
    EXPECT_TRUE(SameValue(l.get(), c.want));
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(Operators, AddAssignWithPlainRightSide) {
  struct Case {
    const char* name;
    // Chooses the entry point: true calls the form that takes a double, false the one that takes
    // an int32.
    bool real;
    Value l;
    double x;
    Value want;
    std::string error;
  };
  // The int form keeps int32 and int64 as they are, while the real form turns both into a number.
  // In the error texts both kinds of right side appear as type 0, the number kind, so 1 is
  // reported as a number even when it was passed as an int.
  const std::vector<Case> cases = {
      {"int32 + real becomes a number", true, I32(1), 0.5, Num(1.5), ""},
      {"int32 + int stays int32", false, I32(1), 2, I32(3), ""},
      {"int64 + int stays int64", false, I64(1), 2, I64(3), ""},
      {"int64 + real becomes a number", true, I64(1), 0.5, Num(1.5), ""},
      {"bool + int keeps the kind", false, Bool(1), 2, Bool(3), ""},
      {"string + real", true, Str("a"), 1, Str("a"), "unable to add a number to string"},
      {"string + int", false, Str("a"), 1, Str("a"), "unable to add a number to string"},
      {"undefined + int", false, Undef(), 1, Undef(), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
      {"undefined + real", true, Undef(), 0.5, Undef(),
       "invalid type for += lhs=undefined (type=5), rhs=0.50 (type=0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    Value l = c.l;
    if (c.real) RValue_OpAddAssignReal(l.get(), c.x);
    else RValue_OpAddAssignInt(l.get(), int32_t(c.x));
    EXPECT_TRUE(SameValue(l.get(), c.want));
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(Operators, BinaryFormsLeaveTheOperandsAlone) {
  Value a = I32(4);
  // The same result value is reused for the next three calls, so each must replace what the last
  // one left, including its kind.
  Value result;
  // Adding a plain int keeps int32, giving 7 as an int32, whereas SubInt and MulInt below give
  // numbers.
  RValue_AddInt(result.get(), a.get(), 3);
  EXPECT_TRUE(SameValue(result.get(), I32(7)));
  RValue_SubInt(result.get(), a.get(), 3);
  EXPECT_TRUE(SameValue(result.get(), Num(1)));  // a number right side turns int32 into a number
  RValue_MulInt(result.get(), a.get(), 3);
  EXPECT_TRUE(SameValue(result.get(), Num(12)));
  EXPECT_TRUE(SameValue(a.get(), I32(4)));

  Value s = Str("x");
  Value t = Str("y");
  {
    // sum lives in its own scope so that it is gone before the reference count of s is read. A
    // reference that Add took to s and failed to drop would then show as a count above 1.
    Value sum;
    RValue_Add(sum.get(), s.get(), t.get());
    EXPECT_TRUE(SameValue(sum.get(), Str("xy")));
  }
  EXPECT_TRUE(SameValue(s.get(), Str("x")));
  EXPECT_EQ(s.v.pRefString->RefCount(), 1);  // the copy's reference went with the old result

  Value product;
  // The count stands on the left here, the only side from which a string can be repeated. A string
  // times a number is a type error.
  RValue_IntMul(product.get(), 3, Str("ab").get());
  EXPECT_TRUE(SameValue(product.get(), Str("ababab")));
  Value difference;
  RValue_Sub(difference.get(), Num(5).get(), I32(2).get());
  EXPECT_TRUE(SameValue(difference.get(), Num(3)));
  Value mul;
  // Two int32 values give an int32, unlike MulInt, which treats its plain int as a number.
  RValue_Mul(mul.get(), I32(5).get(), I32(2).get());
  EXPECT_TRUE(SameValue(mul.get(), I32(10)));
}

// want is -1, 0 or 1 for an ordered pair and -2 for one that cannot be compared. An error may come
// along with any ordinary result, so both are checked.
struct CompareCase {
  const char* name;
  Value a;
  Value b;
  int32_t want;
  std::string error;
};

// Numbers closer than the epsilon are equal: 1.0 and 1.000001 differ by 0.000001, below 0.00001.
// An int32 against a number is compared in single precision, where 16777217 rounds to 16777216,
// and an int64 in double precision, where 9007199254740993 rounds to 9007199254740992. Both pairs
// therefore give 0.
TEST(Operators, CompareFollowsThePairTable) {
  // Two elements of one array, so that their addresses have a known order: the first is lower. The
  // table expects pointers to compare the other way round, with the lower one giving 1.
  int anchor[2] = {0, 0};
  // Swapping the sides does not always flip the sign. A missing string against a text gives 1 both
  // ways, and so does undefined against a string, so a caller cannot get one order from the other.
  // NaN gives 1 even against itself. Texts compare as unsigned bytes: 0xc3 is 195 and comes after
  // "z" at 122, where signed bytes would put it before.
  const std::vector<CompareCase> cases = {
      {"numbers within epsilon", Num(1.0), Num(1.000001), 0, ""},
      {"numbers below", Num(1.0), Num(1.1), -1, ""},
      {"numbers above", Num(1.1), Num(1.0), 1, ""},
      {"NaN against a number", Num(kNaN), Num(1.0), 1, ""},
      {"NaN against NaN", Num(kNaN), Num(kNaN), 1, ""},
      {"same infinities", Num(kInf), Num(kInf), 0, ""},
      {"opposite infinities", Num(-kInf), Num(kInf), -1, ""},
      {"bool against number", Bool(1), Num(1), 0, ""},
      {"int32 against number in single precision", I32(16777217), Num(16777216.0), 0, ""},
      {"number against int32 in single precision", Num(16777216.0), I32(16777217), 0, ""},
      {"number against int32", Num(1.5), I32(2), -1, ""},
      {"number against ref index", Num(3), Ref(0x1000001, 3), 0, ""},
      {"number against int64 in double precision", Num(9007199254740992.0), I64(9007199254740993LL), 0, ""},
      {"number against int64", Num(1), I64(2), -1, ""},
      {"int64 against number", I64(2), Num(1), 1, ""},
      {"number against numeric string", Num(2), Str("1.5"), 1, ""},
      {"numeric string against number", Str("1.5"), Num(2), -1, ""},
      {"number against bad string", Num(2), Str("x"), 1, "unable to convert string \"x\" to float"},
      {"numeric string against int32", Str("10"), I32(9), 1, ""},
      {"int32 against numeric string", I32(9), Str("10"), -1, ""},
      {"bad string against int32", Str("abc"), I32(9), 1, "unable to convert string \"abc\" to int64"},
      {"string against bool", Str("true"), Bool(1), 0, ""},
      {"bool against string", Bool(0), Str("0.7"), -1, ""},
      {"bad string against bool", Str("maybe"), Bool(1), 1, "unable to convert string \"maybe\" to bool"},
      {"texts", Str("abc"), Str("abd"), -1, ""},
      {"texts equal", Str("abc"), Str("abc"), 0, ""},
      {"texts as unsigned bytes", Str("\xc3\xa9"), Str("z"), 1, ""},
      {"empty against missing", Str(""), MissingStr(), 0, ""},
      {"missing against empty", MissingStr(), Str(""), 0, ""},
      {"empty against text", Str(""), Str("a"), -1, ""},
      {"missing against text", MissingStr(), Str("a"), 1, ""},
      {"text against missing", Str("a"), MissingStr(), 1, ""},
      {"most negative int32 against 1", I32(INT32_MIN), I32(1), -1, ""},
      {"int32 against int64", I32(-1), I64(5), -1, ""},
      {"bool against int32 truncated", Bool(1.9), I32(1), 0, ""},
      {"int32 against ref differs", I32(3), Ref(0x1000001, 3), 1, ""},
      {"ref against int32 differs", Ref(0x1000001, 3), I32(3), 1, ""},
      {"int64 against ref index", I64(5), Ref(0x2000002, 5), 0, ""},
      {"refs of one type by index", Ref(0x1000001, 5), Ref(0x1000001, 6), -1, ""},
      {"refs by type code first", Ref(0x2000002, 0), Ref(0x1000001, 9), 1, ""},
      {"same pointer", Ptr(&anchor[0]), Ptr(&anchor[0]), 0, ""},
      {"lower pointer gives 1", Ptr(&anchor[0]), Ptr(&anchor[1]), 1, ""},
      {"higher pointer gives -1", Ptr(&anchor[1]), Ptr(&anchor[0]), -1, ""},
      {"undefined against number", Undef(), Num(0), -2, ""},
      {"number against undefined", Num(0), Undef(), -2, ""},
      {"undefined against bool", Undef(), Bool(0), -2, ""},
      {"undefined against undefined", Undef(), Undef(), 0, ""},
      {"undefined against string", Undef(), Str("a"), 1, ""},
      {"string against undefined", Str("a"), Undef(), 1, ""},
      {"number against ptr", Num(1), Ptr(nullptr), -1, ""},
      {"ptr against number", Ptr(nullptr), Num(1), 1, ""},
      {"array without record against undefined", NoRecordArray(), Undef(), 0, ""},
      {"arrays without record", NoRecordArray(), NoRecordArray(), 1, ""},
      {"array against number", NoRecordArray(), Num(1), 1, "Illegal array use"},
      {"number against array", Num(1), NoRecordArray(), 1, "Illegal array use"},
      {"unset against number", Unset(), Num(0), 0, "Cannot compare unset variables"},
      {"number against unset", Num(0), Unset(), 0, "Cannot compare unset variables"},
      {"unset against unset", Unset(), Unset(), 0, "Cannot compare unset variables"},
      {"unset against string", Unset(), Str("a"), 1, ""},
      {"null against null", Null(), Null(), 1, ""},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    // The epsilon is passed in here and does not come from the global setting. The last argument
    // turns on error reports, which the table expects.
    EXPECT_EQ(RValue_Compare(c.a.get(), c.b.get(), 0.00001, true), c.want);
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(Operators, CompareWithoutReportIsSilentExceptForUnset) {
  CapturedErrors errors;
  // The same pair reports a failed conversion in the table above. With reporting off, the result
  // is still 1 but nothing is logged.
  EXPECT_EQ(RValue_Compare(Str("abc").get(), I32(9).get(), 0.00001, false), 1);
  EXPECT_EQ(RValue_Compare(NoRecordArray().get(), Num(1).get(), 0.00001, false), 1);
  EXPECT_EQ(errors.all(), "");
  // Unset is the exception: it reports even with the flag off, and the result is 0, so a caller
  // that looks only at the result would take the two as equal.
  EXPECT_EQ(RValue_Compare(Unset().get(), Num(1).get(), 0.00001, false), 0);
  EXPECT_EQ(errors.all(), "Cannot compare unset variables");
}

TEST(Operators, EpsilonFollowsTheSetterRule) {
  // The epsilon is a global that other comparisons use, so it is put back at the end. The checks
  // in between are EXPECTs, which do not leave the function, so a failed one does not skip the
  // restore.
  const double saved = g_MathEpsilon;
  EXPECT_EQ(g_MathEpsilon, 0.00001);
  Math_SetEpsilon(0.5);
  EXPECT_EQ(g_MathEpsilon, 0.5);
  EXPECT_TRUE(RValue_IntLessEqual(1, Num(0.7).get()));  // 1 and 0.7 are equal within 0.5
  // These three are refused: 1.0 is too large, -0.1 is negative and NaN is no number. The earlier
  // 0.5 stays in place.
  Math_SetEpsilon(1.0);
  Math_SetEpsilon(-0.1);
  Math_SetEpsilon(kNaN);
  EXPECT_EQ(g_MathEpsilon, 0.5);
  // Zero is accepted but stored as 1e-11, so the epsilon never becomes exactly zero through the
  // setter.
  Math_SetEpsilon(0.0);
  EXPECT_EQ(g_MathEpsilon, 1e-11);
  // 1 and 0.99999 are about 0.00001 apart, far more than 1e-11, so 1 now counts as greater.
  EXPECT_FALSE(RValue_IntLessEqual(1, Num(0.99999).get()));
  // Written directly and not through the setter, so the saved value returns exactly as it was.
  g_MathEpsilon = saved;
}

TEST(Operators, ComparisonShortcuts) {
  EXPECT_TRUE(RValue_Greater(Num(2).get(), Num(1).get()));
  EXPECT_FALSE(RValue_Greater(Num(1).get(), Num(1.000001).get()));
  // Equal values satisfy less-or-equal, just as zero counts as non-positive two lines down.
  EXPECT_TRUE(RValue_IntLessEqual(1, Num(1).get()));
  EXPECT_FALSE(RValue_IntLessEqual(2, Num(1).get()));
  EXPECT_TRUE(RValue_IsNonPositive(Num(0).get()));
  EXPECT_TRUE(RValue_IsNonPositive(Num(-1).get()));
  EXPECT_FALSE(RValue_IsNonPositive(Num(1).get()));
  EXPECT_TRUE(RValue_IsPositive(I32(1).get()));
  // 0.000001 lies within the default epsilon of zero, so it counts as equal to zero and not as
  // positive. An int32 of 1 is well clear of it.
  EXPECT_FALSE(RValue_IsPositive(Num(0.000001).get()));
  // Undefined against a number is not comparable: every shortcut is false.
  EXPECT_FALSE(RValue_Greater(Undef().get(), Num(0).get()));
  // Such a pair compares as -2, which is below zero. A bare test for a result of at most 0 would
  // wrongly answer true here and for the non-positive check.
  EXPECT_FALSE(RValue_IntLessEqual(0, Undef().get()));
  EXPECT_FALSE(RValue_IsNonPositive(Undef().get()));
  EXPECT_FALSE(RValue_IsPositive(Undef().get()));
}

// Wraps a into the range from 0 up to but not including b, for example an angle in degrees: -30
// becomes 330, and 725 loses two full turns to become 5.
TEST(Operators, WrapFloat) {
  struct Case {
    float a, b, want;
  };
  // A full turn gives 0 and not 360, while 359 is left alone. With b zero or negative there is no
  // range to wrap into, and a comes back unchanged: 10 by 0 stays 10, and 5 by -1 stays 5.
  for (const Case& c : {Case{-30, 360, 330}, Case{725, 360, 5}, Case{10, 0, 10}, Case{359, 360, 359},
                        Case{360, 360, 0}, Case{-720, 360, 0}, Case{5, -1, 5}}) {
    // Compares with a small tolerance for rounding, under which a negative zero also equals 0.
    EXPECT_FLOAT_EQ(Math_WrapFloat(c.a, c.b), c.want) << c.a << " wrapped by " << c.b;
  }
}

}  // namespace
}  // namespace operators_test
