// The bytecode interpreter: code buffers, verification, and runs of assembled
// programs through every handler it has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "support/VMAssembler.h"

namespace VM_Exec_test {
namespace {

// Assembles short bytecode programs from text, runs them through the interpreter and checks the
// raw item left on top of the stack, the fatal texts and the failure flag. The table tests mostly
// go through RunCode, directly or by way of CheckCase, and get one Outcome per run. Tests that
// expect a thrown script error, look into a VMBuffer or run a CCode build their own buffer
// instead. During a run the fatal hook fills the global list here, which RunCode clears before and
// copies after. The stack overflow tests end the process, so their programs run in a child process
// of the death tests.
std::vector<std::string> g_fatals;
// Copies the text into a string of its own, so what a test compares later does not depend on how
// long the interpreter keeps its message buffer.
void RecordFatal(const char* text) { g_fatals.push_back(text); }

// Holds one run's result after the globals have been copied out, so a later run cannot change it.
// The item carries no mark of its raw type: after push.i only the first four bytes mean something,
// and the test must know which reader fits its program.
struct Outcome {
  RValue top;                       // the 16 bytes left on top (raw)
  std::vector<std::string> fatals;  // fatal texts, in order
  bool failed = false;              // g_VMEvalFailed after the run
};

// Put in the kind field before a run. If it is still there afterwards, the run wrote nothing to
// that field, which a zero or a real kind could not show.
constexpr uint32_t kUntouched = 0x5A5A5A5A;

// Assembles the source and runs it once, collecting what the run leaves. The args array goes to
// the interpreter as it is, so argument values copied back at the end land in the caller's own
// array. argc is the number passed and declared the number the code counts on; a higher declared
// count gets padded with undefined.
Outcome RunCode(const std::string& source, bool quiet = false, int32_t argc = 0, RValue* args = nullptr,
                int32_t declared = 0) {
  // Declared before the buffer, which is built on a pointer to these bytes, so the bytes are still
  // there when the buffer is destroyed.
  const std::vector<uint8_t> code = VM_Assemble(source);
  VMBuffer buffer(code.data(), int32_t(code.size()));
  Outcome out;
  // A run may write as little as four bytes of the sixteen, so the rest gets a known value first.
  // The cast to void* tells the compiler that clearing a class object bytewise is meant.
  std::memset(static_cast<void*>(&out.top), 0, sizeof out.top);
  out.top.kind = kUntouched;
  g_fatals.clear();
  // A fatal run leaves this global set, because it is copied but not reset below. Without clearing
  // it here, the next successful run would report a failure.
  g_VMEvalFailed = false;
  g_VMQuietMode = quiet;
  VM_SetFatalHook(RecordFatal);
  VM_ExecuteBuffer(&buffer, "test", nullptr, nullptr, &out.top, nullptr, argc, args, declared);
  // The hook and quiet mode are global, so they are put back for tests that call the interpreter
  // without RunCode. This is reached when the run returns normally; programs that throw a script
  // error are run with their own try block elsewhere.
  VM_SetFatalHook(nullptr);
  g_VMQuietMode = false;
  out.fatals = g_fatals;
  out.failed = g_VMEvalFailed;
  return out;
}

// These three readers look at the raw bytes without checking the kind. For an item that is not a
// variable the kind says nothing, so the caller picks the reader that matches the program's last
// instruction.
int32_t I32(const Outcome& o) { return o.top.v32; }
int64_t I64(const Outcome& o) { return o.top.v64; }
double F64(const Outcome& o) { return o.top.val; }

// What a case expects on top: a 4-byte int32, an 8-byte int64 or double, a
// variable of a kind, or a fatal text.
enum class Top { Int32, Int64, Double, VarReal, VarInt32, VarInt64, VarBool, Fatal };

struct ValueCase {
  const char* name;
  const char* source;
  Top top;
  // An expected int64 has to be exactly representable as a double to fit here.
  // -9223372036854775808 is a power of two and fits; 0x7FFFFFFFFFFFFFFE needs 62 significant bits
  // and does not, so it is checked outside the tables.
  double value;         // numbers (an int64 compared as a double when it fits)
  const char* fatal;    // Top::Fatal
};

// Runs one table row and compares according to its Top. A fatal row compares the first fatal text
// and returns early, since no value is expected; other rows must produce no fatal text at all
// before their value is compared.
void CheckCase(const ValueCase& c) {
  SCOPED_TRACE(c.name);
  const Outcome o = RunCode(c.source);
  if (c.top == Top::Fatal) {
    // ASSERT rather than EXPECT, because the next line indexes the list and must not be reached
    // when it is empty.
    ASSERT_FALSE(o.fatals.empty());
    EXPECT_EQ(o.fatals[0], c.fatal);
    EXPECT_TRUE(o.failed);
    return;
  }
  // The streamed text is evaluated only when the check fails, and then the list has at least one
  // entry, so the index is valid whenever it is used.
  EXPECT_TRUE(o.fatals.empty()) << o.fatals[0];
  switch (c.top) {
    case Top::Int32:
      EXPECT_EQ(I32(o), int32_t(c.value));
      break;
    case Top::Int64:
      EXPECT_EQ(I64(o), int64_t(c.value));
      break;
    case Top::Double:
      // NaN compares unequal to itself, so an equality check could not pass for a NaN result.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(F64(o)));
      } else {
        EXPECT_EQ(F64(o), c.value);
      }
      break;
    case Top::VarReal:
      EXPECT_EQ(o.top.kind, uint32_t(VALUE_REAL));
      EXPECT_EQ(o.top.val, c.value);
      break;
    case Top::VarInt32:
      EXPECT_EQ(o.top.kind, uint32_t(VALUE_INT32));
      EXPECT_EQ(o.top.v32, int32_t(c.value));
      break;
    case Top::VarInt64:
      EXPECT_EQ(o.top.kind, uint32_t(VALUE_INT64));
      EXPECT_EQ(o.top.v64, int64_t(c.value));
      break;
    // A bool variable keeps its value as a double in val, and that value need not be 0 or 1:
    // negating a true bool variable gives -1 with the kind still VALUE_BOOL.
    case Top::VarBool:
      EXPECT_EQ(o.top.kind, uint32_t(VALUE_BOOL));
      EXPECT_EQ(o.top.val, c.value);
      break;
    // Not reached, as the fatal case has returned above; it is listed so that the switch names the
    // whole enumeration.
    case Top::Fatal:
      break;
  }
}

// A built-in for the call tests: argument 0 x 10 + argument 1, and the count
// of arguments it saw in the flags word.
void BuiltinCombine(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  result->kind = VALUE_REAL;
  result->flags = argc;
  // With fewer than two arguments the array is not read, so a call with none is fine and yields
  // -1. Arguments 5 and 2 give 5 * 10 + 2 = 52, while the swapped order would give 25, so the
  // result shows the argument order.
  result->val = argc >= 2 ? args[0].val * 10 + args[1].val : -1;
}

// The lambda runs on the first call and its result is kept, so the built-in is registered once
// however many tests ask. The number is looked up by name because it is given out at registration
// and cannot be written into a program's text beforehand.
int32_t CombineId() {
  static int32_t id = [] {
    Function_Add("vm_test_combine", BuiltinCombine, -1, 0);
    int32_t found = -1;
    Function_Find("vm_test_combine", &found);
    return found;
  }();
  return id;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace
}  // namespace VM_Exec_test

using namespace VM_Exec_test;

// Operands: the first (top, right-hand) type comes first in the suffix.
TEST(VMArithmetic, EngineRulesTable) {
  // The value pushed first is the left operand: 5 then 2 under sub gives 3. Here rem is the whole
  // quotient of the truncated operands, so 7.9 and 2.5 become 7 / 2 = 3, and 0.5 becomes 0 and
  // divides by zero. mod is the remainder with the dividend's sign: -7 and 3 give -1. A mod
  // divisor as small as 1e-11 counts as zero, a NaN divisor does not. Multiplying 2^62 by 4 wraps
  // to 0.
  const ValueCase cases[] = {
      {"int32 add wraps", "push.i 2147483647\npush.i 1\nadd.i.i", Top::Int32, -2147483648.0, nullptr},
      {"int32 meets int64", "push.l 5\npush.i 2\nadd.i.l", Top::Int64, 7, nullptr},
      {"variable int64 left", "push.l 5\nconv.l.v\npush.i 2\nadd.i.v", Top::VarInt64, 7, nullptr},
      {"variable number", "push.i 5\nconv.i.v\npush.d 0.5\nadd.d.v", Top::VarReal, 5.5, nullptr},
      {"sub second minus first", "push.d 5\npush.i 2\nsub.i.d", Top::Double, 3, nullptr},
      {"int64 mul wraps", "push.l 4611686018427387904\npush.i 4\nmul.i.l", Top::Int64, 0, nullptr},
      {"mode 3 is engine add", "push.i 2\npush.i 3\nadd.i.i mode=3", Top::Int32, 5, nullptr},
      {"div int32", "push.i 7\npush.i 2\ndiv.i.i", Top::Int32, 3, nullptr},
      {"div negative truncates", "push.i -7\npush.i 2\ndiv.i.i", Top::Int32, -3, nullptr},
      {"div double by int32", "push.d 7\npush.i 2\ndiv.i.d", Top::Double, 3.5, nullptr},
      {"div by int32 zero", "push.i 1\npush.i 0\ndiv.i.i", Top::Fatal, 0, "DoDiv :: Divide by zero"},
      {"div by double zero", "push.d 1\npush.d 0\ndiv.d.d", Top::Double, kInf, nullptr},
      {"div zero by zero", "push.d 0\npush.d 0\ndiv.d.d", Top::Double, kNaN, nullptr},
      {"rem doubles", "push.d 7.9\npush.d 2.5\nrem.d.d", Top::Double, 3, nullptr},
      {"rem below one", "push.d 7\npush.d 0.5\nrem.d.d", Top::Fatal, 0, "DoRem :: Divide by zero"},
      {"rem int32", "push.i -7\npush.i 2\nrem.i.i", Top::Int32, -3, nullptr},
      {"rem double by int64", "push.d 9\npush.l 2\nrem.l.d", Top::Int64, 4, nullptr},
      {"rem ignores mode", "push.i 9\npush.i 2\nrem.i.i mode=1", Top::Int32, 4, nullptr},
      {"mod int32", "push.i -7\npush.i 3\nmod.i.i", Top::Int32, -1, nullptr},
      {"mod doubles", "push.d 5.5\npush.d 2\nmod.d.d", Top::Double, 1.5, nullptr},
      {"mod tiny divisor", "push.d 5\npush.d 1e-11\nmod.d.d", Top::Fatal, 0, "DoMod :: Divide by zero"},
      {"mod int64 zero", "push.l 5\npush.l 0\nmod.l.l", Top::Fatal, 0, "DoMod :: Divide by zero"},
      {"mod NaN divisor", "push.d 5\npush.d nan\nmod.d.d", Top::Double, kNaN, nullptr},
      // The most negative value by -1 neither traps nor overflows.
      {"div int32 min by -1", "push.i -2147483648\npush.i -1\ndiv.i.i", Top::Int32, -2147483648.0, nullptr},
      {"mod int32 min by -1", "push.i -2147483648\npush.i -1\nmod.i.i", Top::Int32, 0, nullptr},
      {"rem int64 min by -1", "push.l -9223372036854775808\npush.l -1\nrem.l.l", Top::Int64, -9223372036854775808.0,
       nullptr},
      {"rem truncated doubles min by -1", "push.d -9.3e18\npush.d -1\nrem.d.d", Top::Double, -9223372036854775808.0,
       nullptr},
      {"bool operands", "push.b 1\npush.b 1\nadd.b.b", Top::Fatal, 0, "DoAdd :: Execution Error"},
      {"float operand in sub", "push.f 1\npush.i 1\nsub.i.f", Top::Fatal, 0, "DoSub:: Execution Error"},
      {"bool operand in mul", "push.b 1\npush.i 1\nmul.i.b", Top::Fatal, 0, "DoMul :: Execution Error"},
  };
  for (const ValueCase& c : cases) CheckCase(c);
}

// NaN and doubles out of range become the most negative integer of the target type: 3e9 exceeds
// the int32 maximum and gives -2147483648. Narrowing an int64 keeps the low 32 bits, so
// 4294967301, which is 2^32 + 5, gives 5. Truth needs a value above 0.5, which makes 0.5, NaN and
// -3 false. An int32 turned into a variable becomes a real, whereas an int64 keeps its own kind.
TEST(VMConversion, EngineRulesTable) {
  const ValueCase cases[] = {
      {"double to int32 truncates", "push.d -2.7\nconv.d.i", Top::Int32, -2, nullptr},
      {"NaN to int32", "push.d nan\nconv.d.i", Top::Int32, -2147483648.0, nullptr},
      {"out of range to int32", "push.d 3e9\nconv.d.i", Top::Int32, -2147483648.0, nullptr},
      {"out of range to int64", "push.d 1e19\nconv.d.l", Top::Int64, -9223372036854775808.0, nullptr},
      {"double above half is true", "push.d 0.6\nconv.d.b", Top::Int32, 1, nullptr},
      {"double half is false", "push.d 0.5\nconv.d.b", Top::Int32, 0, nullptr},
      {"NaN is false", "push.d nan\nconv.d.b", Top::Int32, 0, nullptr},
      {"int32 sign-extends", "push.i -1\nconv.i.l", Top::Int64, -1, nullptr},
      {"int64 keeps low bits", "push.l 4294967301\nconv.l.i", Top::Int32, 5, nullptr},
      {"negative int64 is false", "push.l -3\nconv.l.b", Top::Int32, 0, nullptr},
      {"bool to double", "push.b 7\nconv.b.d", Top::Double, 1, nullptr},
      {"int32 to variable is a number", "push.i 9\nconv.i.v", Top::VarReal, 9, nullptr},
      {"int64 to variable", "push.l -9\nconv.l.v", Top::VarInt64, -9, nullptr},
      {"bool to variable", "push.b 2\nconv.b.v", Top::VarBool, 1, nullptr},
      {"variable number to int32", "push.d 41.9\nconv.d.v\nconv.v.i", Top::Int32, 41, nullptr},
      {"variable int64 to double", "push.l 12\nconv.l.v\nconv.v.d", Top::Double, 12, nullptr},
  };
  for (const ValueCase& c : cases) CheckCase(c);
  // Float targets round.
  const Outcome f = RunCode("push.d 0.1\nconv.d.f");
  float value;
  // A float item takes the first four bytes of the result. They are copied out as bytes because
  // Outcome has no reader for floats.
  std::memcpy(&value, &f.top, 4);
  EXPECT_EQ(value, 0.1f);
}

// Doubles are truncated to integers first: 5.9 and 3.2 give 5 & 3 = 1. Shift counts wrap at the
// width of the shifted value, so an int32 shifted by 33 moves by 1, an int64 shifted by 64 stays
// put, and one shifted by -1 moves by 63 into the sign bit. With field=0x8000, -8 >> 1 gives -4,
// or 0xFFFFFFFC, and clearing the top bit leaves 2147483644.
TEST(VMBitwise, EngineRulesTable) {
  const ValueCase cases[] = {
      {"and of doubles", "push.d 5.9\npush.d 3.2\nand.d.d", Top::Double, 1, nullptr},
      {"and int32 with int64", "push.i 6\npush.l 3\nand.l.i", Top::Int64, 2, nullptr},
      {"and of bools", "push.b 1\npush.b 1\nand.b.b", Top::Int32, 1, nullptr},
      {"or of false bools", "push.b 0\npush.b 0\nor.b.b", Top::Int32, 0, nullptr},
      {"xor of true bools", "push.b 1\npush.b 1\nxor.b.b", Top::Int32, 0, nullptr},
      {"xor double with bool", "push.d 1\npush.b 1\nxor.b.d", Top::Fatal, 0, "DoXor :: Execution Error"},
      {"float operand", "push.f 1\npush.i 1\nor.i.f", Top::Fatal, 0, "DoOr :: Execution Error"},
      {"and double with int64 is real", "push.d -1\npush.l 6\nand.l.d", Top::Double, 6, nullptr},
      {"and double with int32", "push.d -1\npush.i 6\nand.i.d", Top::Double, 6, nullptr},
      {"or double with bool", "push.d 4\npush.b 1\nor.b.d", Top::Double, 5, nullptr},
      {"bool variables count as doubles", "push.b 1\nconv.b.v\npush.b 1\nconv.b.v\nand.v.v", Top::VarReal, 1, nullptr},
      {"xor int32 variable", "push.i 6\npush.l 3\nconv.l.v\nxor.v.i", Top::VarInt64, 5, nullptr},
      {"shl int32 by 33", "push.i 1\npush.i 33\nshl.i.i", Top::Int32, 2, nullptr},
      {"shl int64 by 64", "push.l 1\npush.i 64\nshl.i.l", Top::Int64, 1, nullptr},
      {"shl into the sign", "push.i 1073741824\npush.i 1\nshl.i.i", Top::Int32, -2147483648.0, nullptr},
      {"shl by -1 on int64", "push.l 1\npush.l -1\nshl.l.l", Top::Int64, -9223372036854775808.0, nullptr},
      {"shr int32", "push.i -8\npush.i 1\nshr.i.i", Top::Int32, -4, nullptr},
      {"shr unsigned int32", "push.i -8\npush.i 1\nshr.i.i field=0x8000", Top::Int32, 2147483644, nullptr},
      {"shr double", "push.d -8\npush.i 1\nshr.i.d", Top::Double, -4, nullptr},
      {"shr int64 by zero", "push.l 4294967296\npush.i 0\nshr.i.l", Top::Int64, 4294967296.0, nullptr},
      {"shift of a bool", "push.b 1\npush.i 1\nshl.i.b", Top::Fatal, 0, "DoShl :: Execution Error"},
      {"neg of bool", "push.b 1\nneg.b", Top::Int32, -1, nullptr},
      {"neg of int32 min wraps", "push.i -2147483648\nneg.i", Top::Int32, -2147483648.0, nullptr},
      {"neg of bool variable keeps kind", "push.b 1\nconv.b.v\nneg.v", Top::VarBool, -1, nullptr},
      {"neg of int64 variable", "push.l 5\nconv.l.v\nneg.v", Top::VarInt64, -5, nullptr},
      {"neg of type 9 changes nothing", "push.i 3\nneg.u", Top::Int32, 3, nullptr},
      {"not of bool 0", "push.b 0\nnot.b", Top::Int32, 1, nullptr},
      {"not of double", "push.d 1.5\nnot.d", Top::Double, -2, nullptr},
      {"not of bool variable keeps kind", "push.b 1\nconv.b.v\nnot.v", Top::VarBool, -2, nullptr},
      {"not of int32", "push.i 5\nnot.i", Top::Int32, -6, nullptr},
  };
  // The two checks after the loop do not suit the table. The int64 result is too precise for the
  // double that holds expected values, and 0.0 equals -0.0 in a comparison, so the sign bit has to
  // be asked for.
  for (const ValueCase& c : cases) CheckCase(c);
  // Unsigned shr clears only the top bit after the arithmetic shift.
  EXPECT_EQ(I64(RunCode("push.l -8\npush.i 2\nshr.i.l field=0x8000")), INT64_C(0x7FFFFFFFFFFFFFFE));
  // Negating 0.0 flips the sign bit.
  EXPECT_TRUE(std::signbit(F64(RunCode("push.d 0\nneg.d"))));
}

// A gap of 0.000001 counts as equal, so eq, le and ge hold while lt does not; a gap of 0.1 is a
// real difference. Two int64 values are judged by their wrapping difference: -9223372036854775808
// minus 1 wraps to the largest positive value, so lt gives 0. The result is a plain int32, 0 or 1.
TEST(VMComparison, TypedGroupWithEpsilon) {
  struct Case {
    const char* name;
    const char* source;
    int32_t expected;
  };
  const Case cases[] = {
      {"equal within epsilon", "push.d 1\npush.d 1.000001\nset.d.d eq", 1},
      {"not less within epsilon", "push.d 1\npush.d 1.000001\nset.d.d lt", 0},
      {"less beyond epsilon", "push.d 1\npush.d 1.1\nset.d.d lt", 1},
      {"le within epsilon", "push.d 1.000001\npush.d 1\nset.d.d le", 1},
      {"gt", "push.d 2\npush.d 1\nset.d.d gt", 1},
      {"ge within epsilon", "push.d 1\npush.d 1.000001\nset.d.d ge", 1},
      {"ne", "push.d 1\npush.d 2\nset.d.d ne", 1},
      {"infinities equal", "push.d inf\npush.d inf\nset.d.d eq", 1},
      {"NaNs unequal", "push.d nan\npush.d nan\nset.d.d eq", 0},
      {"NaNs differ", "push.d nan\npush.d nan\nset.d.d ne", 1},
      {"NaN against number", "push.d nan\npush.d 1\nset.d.d ne", 0},
      {"int32 against int64", "push.i -1\npush.l -1\nset.l.i eq", 1},
      {"int64 wrapping difference", "push.l -9223372036854775808\npush.l 1\nset.l.l lt", 0},
      {"int32 against double", "push.i 3\npush.d 2.5\nset.d.i gt", 1},
      {"variable against int32", "push.i 4\nconv.i.v\npush.i 4\nset.i.v eq", 1},
      {"float pairs do not compare", "push.f 1\npush.f 1\nset.f.f eq", 0},
      {"float pairs are unequal", "push.f 1\npush.f 1\nset.f.f ne", 1},
      {"kind 0 pushes false", "push.i 1\npush.i 1\nset.i.i none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunCode(c.source);
    EXPECT_TRUE(o.fatals.empty());
    EXPECT_EQ(I32(o), c.expected);
  }
}

// The first pass turns n = 100, sum = 0 into n = 99, sum = 100. The last dup is needed because the
// comparison consumes its operands and the branch consumes the comparison's result, while n has to
// survive for the next pass. When n reaches 0 the loop falls through, popz drops it, and the sum
// 100 * 101 / 2 = 5050 is left on top.
TEST(VMControl, LoopSumsWithDupSwapAndBranches) {
  // Stack (top first): n, sum. Adds n to sum while n > 0.
  const Outcome o = RunCode(
      "  pushi.i 0\n"
      "  pushi.i 100\n"
      "loop:\n"
      "  dup.i 0          ; n n sum\n"
      "  dup.i swap 1 2   ; n sum n\n"
      "  add.i.i          ; sum+n n\n"
      "  dup.i swap 1 1   ; n sum+n\n"
      "  pushi.i 1\n"
      "  sub.i.i          ; n-1 sum\n"
      "  dup.i 0\n"
      "  pushi.i 0\n"
      "  set.i.i gt\n"
      "  bt loop\n"
      "  popz.i\n");
  EXPECT_TRUE(o.fatals.empty());
  EXPECT_EQ(I32(o), 5050);
}

// Rows with code after a jump or return push another number there, so a branch that fails to skip
// it shows up as a wrong value. In the countdown row the counter goes 3, 2, 1, 0; dup gives bt a
// copy to consume, and the final 0 stays on top.
TEST(VMControl, BranchesAndReturns) {
  struct Case {
    const char* name;
    const char* source;
    int32_t expected;
  };
  const Case cases[] = {
      {"b skips", "pushi.i 1\nb end\npushi.i 2\nend:", 1},
      {"bf jumps on zero", "pushi.i 0\nbf yes\npushi.i 5\nb end\nyes:\npushi.i 6\nend:", 6},
      {"bt falls through on zero", "pushi.i 0\nbt yes\npushi.i 5\nb end\nyes:\npushi.i 6\nend:", 5},
      {"backward branch counts down", "pushi.i 3\ntop:\npushi.i 1\nsub.i.i\ndup.i 0\nbt top", 0},
      {"ret ends the run", "pushi.i 7\nret.i\npushi.i 8", 7},
      {"exit ends the run", "pushi.i 9\nexit\npushi.i 10", 9},
      {"pushi sign-extends", "pushi.i -1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunCode(c.source);
    EXPECT_TRUE(o.fatals.empty());
    EXPECT_EQ(I32(o), c.expected);
  }
  // ret.e reports undefined even though an int32 is still on the stack, so the result comes from
  // the return itself and not from the top item.
  const Outcome undefinedReturn = RunCode("pushi.i 1\nret.e");
  EXPECT_EQ(undefinedReturn.top.kind, uint32_t(VALUE_UNDEFINED));
  // An empty operand stack at the end leaves the result alone.
  const Outcome empty = RunCode("pushi.i 1\npopz.i");
  // The marker set by RunCode is still in place, which shows that the result was not written at
  // all, rather than written as zero or undefined.
  EXPECT_EQ(empty.top.kind, kUntouched);
}

TEST(VMControl, BuiltinCalls) {
  // The built-in's number is known only at run time, so the call instruction is put together as
  // text; each test program appends its argument count.
  const std::string call = "call.i " + std::to_string(CombineId()) + " ";
  // Argument 0 is the top item; the result takes the last argument's slot.
  const Outcome two = RunCode("push.d 2\nconv.d.v\npush.d 5\nconv.d.v\n" + call + "2");
  // 5 was pushed last and is therefore argument 0: 5 * 10 + 2 = 52.
  EXPECT_TRUE(two.fatals.empty());
  EXPECT_EQ(two.top.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(two.top.val, 52);
  // An int32 below the arguments stays where it was (4-byte aligned values).
  const Outcome below = RunCode("pushi.i 9\npush.d 1\nconv.d.v\npush.d 3\nconv.d.v\n" + call +
                                "2\npopz.v\n");
  // popz.v removes the 16-byte result and uncovers the 9. Had the call rounded the stack position
  // to a larger alignment, another value would be read here.
  EXPECT_EQ(I32(below), 9);
  const Outcome none = RunCode(call + "0");
  EXPECT_EQ(none.top.val, -1);
  // A missing built-in is fatal.
  const Outcome missing = RunCode("call.i 99999 0");
  // ASSERT stops the test before the next line indexes the list if no fatal text was recorded.
  ASSERT_EQ(missing.fatals.size(), 1u);
  EXPECT_EQ(missing.fatals[0], "Unable to find built-in function 99999");
}

TEST(VMStack, DupCopiesAndSwaps) {
  // dup with count field 2 copies the top three items: 3 2 1 3 2 1.
  const Outcome three = RunCode("pushi.i 1\npushi.i 2\npushi.i 3\ndup.i 2\n"
                                "pushi.i 10\nmul.i.i\nadd.i.i\nadd.i.i\nadd.i.i\nadd.i.i\nadd.i.i");
  // The expected sum is written in the order the items are used: the top 3 is multiplied by 10,
  // then five adds take in the remaining 2, 1, 3, 2 and 1, giving 39. If fewer items had been
  // copied, the adds would run out of operands.
  EXPECT_EQ(I32(three), 30 + 2 + 1 + 3 + 2 + 1);
  // The swap form with a = 1, b = 2 on [x, y, z] (x on top) gives [y, z, x].
  // Read as top * 100 + second * 10 + third.
  const char* swap = "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ndup.v swap 1 2\n"
                     "push.d 10\nconv.d.v\nmul.v.v\nadd.v.v\npush.d 10\nconv.d.v\nmul.v.v\nadd.v.v";
  // After the swap the stack reads 2, 3, 1 from the top. The first multiply and add give 2 * 10 +
  // 3 = 23, the second 23 * 10 + 1 = 231, so each position shows up as its own digit.
  EXPECT_EQ(F64(RunCode(swap)), 231);
}

TEST(VMStack, GrowthKeepsItemsAndArguments) {
  // Doubling the stack with dup until one dup copies 32 KB: each copy needs
  // more than the loop's reserve, and the last more than a growth step.
  std::string doubling = "pushi.i 8\npushi.i 7\n";
  // The count field is one less than the number of items copied, hence items - 1. Fourteen rounds
  // copy 1, 2, 4 and so on up to 8192 four-byte items, the last being 32 KB. The 8 at the bottom
  // is not copied, so a copy reaching one item too far would bring an 8 among the 7s.
  for (int items = 1; items <= 8192; items *= 2) doubling += "dup.i " + std::to_string(items - 1) + "\n";
  RValue args[3];
  for (int k = 0; k < 3; ++k) {
    args[k].val = 100 + k;
    args[k].flags = 0;
    args[k].kind = VALUE_REAL;
  }
  args[2].kind = kUntouched;  // beyond the passed count: never written back
  // Two arguments are passed and four declared, so the run also pads two. Items pushed before the
  // growth must come through it, and so must the arguments, which are written back to the caller
  // at the end.
  const Outcome grown = RunCode(doubling + "popz.i\npopz.i\npopz.i\n", false, 2, args, 4);
  EXPECT_TRUE(grown.fatals.empty());
  EXPECT_EQ(I32(grown), 7);
  EXPECT_EQ(args[0].val, 100);
  EXPECT_EQ(args[1].val, 101);
  EXPECT_EQ(args[1].kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(args[2].kind, kUntouched);
  // Many pushes in a loop grow the stack step by step.
  const Outcome deep = RunCode("pushi.i 5000\ntop:\npushi.i 1\nsub.i.i\ndup.i 0\ndup.i 0\nbt top\n");
  EXPECT_EQ(I32(deep), 0);
  // These globals describe the run in progress, so they have to be null again once the outermost
  // run has returned.
  EXPECT_EQ(g_pCurrentVMExec, nullptr);
  EXPECT_EQ(g_VMArgs, nullptr);
}

// The argument values 10 and 11 differ so that a wrong index is noticed; subtracting argument 1
// from argument 0 gives 10 - 11 = -1. An index beyond both the passed and the declared count reads
// as undefined and is not fatal.
TEST(VMStack, ArgumentsAreReadAndPadded) {
  struct Case {
    const char* name;
    const char* source;
    int32_t argc;
    int32_t declared;
    uint32_t kind;
    double value;
  };
  const Case cases[] = {
      {"argument 0", "pusharg 0", 2, 0, VALUE_REAL, 10},
      {"argument 1", "pusharg 1", 2, 0, VALUE_REAL, 11},
      {"padded to the declared count", "pusharg 2", 1, 3, VALUE_UNDEFINED, 0},
      {"past every argument", "pusharg 7", 2, 3, VALUE_UNDEFINED, 0},
      {"used in arithmetic", "pusharg 0\npusharg 1\nsub.v.v", 2, 0, VALUE_REAL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue args[3];
    for (int k = 0; k < 3; ++k) {
      args[k].val = 10 + k;
      args[k].flags = 0;
      args[k].kind = VALUE_REAL;
    }
    // Marks the first slot past the passed arguments; argc is 1 or 2, so the index stays within
    // the array. In the padded row the program still reads undefined, so padding is not taken from
    // or written to the caller's array.
    args[c.argc].kind = kUntouched;
    const Outcome o = RunCode(c.source, false, c.argc, args, c.declared);
    EXPECT_TRUE(o.fatals.empty());
    EXPECT_EQ(o.top.kind, c.kind);
    // An undefined result carries no number worth comparing, so its kind is the whole check.
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(o.top.val, c.value);
    }
    // Only the passed arguments are copied back.
    EXPECT_EQ(args[c.argc].kind, kUntouched);
    EXPECT_EQ(args[0].val, 10);
  }
}

// Quiet mode drops the text but not the failure: the flag is still set and the run still ends at
// the division, for otherwise 99 would be on top. A program refused before it starts, like the
// lone add, sets the same flag.
TEST(VMFatal, QuietModeStopsTheRunWithoutText) {
  const Outcome o = RunCode("pushi.i 1\npushi.i 0\ndiv.i.i\npushi.i 99", true);
  EXPECT_TRUE(o.failed);
  EXPECT_TRUE(o.fatals.empty());
  EXPECT_NE(I32(o), 99);
  const Outcome refused = RunCode("add.i.i", true);
  EXPECT_TRUE(refused.failed);
  // A later run starts clean.
  EXPECT_FALSE(RunCode("pushi.i 1").failed);
}

TEST(VMFatal, ScriptErrorReachesTheCallerUnchanged) {
  // With the override at 1, the script error leaves the interpreter as a TGCSLException. It is set
  // back to -1 after the try block, which is passed whether or not the exception came, so later
  // tests do not inherit it.
  Runtime_SetGameLoadedOverride(1);
  const std::vector<uint8_t> code = VM_Assemble("push.d 1\npush.d 2\ndup.d swap 1 1\n");
  VMBuffer buffer(code.data(), int32_t(code.size()));
  RValue result;
  RValue_InitUndefined(&result);
  bool caught = false;
  try {
    VM_ExecuteBuffer(&buffer, "test", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
  } catch (const TGCSLException& e) {
    caught = true;
    // The exception is caught by const reference, while RValue_Free needs a value it may change,
    // so a local variable is handed to it.
    RValue copy = e.value;
    RValue_Free(&copy);
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_TRUE(caught);
  // The run was left by an exception and not by returning, so these checks show that the
  // interpreter's globals are restored while the stack unwinds too.
  EXPECT_EQ(g_pCurrentVMExec, nullptr);
  EXPECT_EQ(g_VMArgs, nullptr);
  EXPECT_EQ(g_VMArgCount, 0);
}

TEST(VMVerify, RefusesBrokenPrograms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    const char* reason;  // start of the refusal
  };
  auto assemble = [](const char* s) { return VM_Assemble(s); };
  // One extra byte makes the length no multiple of four. The other program cuts push.d, which
  // takes 12 bytes with its 8-byte operand, down to 8, so that its operand reaches beyond the end.
  std::vector<uint8_t> ragged = assemble("pushi.i 1");
  ragged.push_back(0);
  std::vector<uint8_t> truncated = assemble("push.d 1");
  truncated.resize(8);
  // Offsets in the reasons are in bytes. The low 24 bits of a branch are a signed word count from
  // the branch itself: 0xB6FFFFFF at 12 goes back one word to 8, inside the operand of push.d, and
  // 0xB6000002 at 0 goes to 8, past a 4-byte program. Stack layouts must agree in content as well
  // as depth: at 52 one path brings a 16-byte variable, the other two doubles of 8 bytes, which is
  // refused although the sizes match.
  const Case cases[] = {
      {"length not in words", ragged, "code length"},
      {"operand past the end", truncated, "instruction at 0 runs past"},
      {"pops below its frame", assemble("pushi.i 1\nadd.i.i"), "instruction 0c220000 at 4 pops below"},
      {"branch into an operand", assemble("push.d 1\n.word 0xB6FFFFFF"), "branch at 12 to 8"},
      {"branch past the end", assemble(".word 0xB6000002"), "branch at 0 to 8"},
      {"branch before the start", assemble(".word 0xB6FFFFFF"), "branch at 0 to -4"},
      {"depths differ at a join", assemble("pushi.i 1\nbt x\npushi.i 2\nx:\nexit"), "stack layout at 12"},
      {"layouts differ at a join",
       assemble("pushi.i 1\nbt x\npush.d 1\nconv.d.v\nb y\nx:\npush.d 1\npush.d 1\ny:\npopz.v"),
       "stack layout at 52"},
      {"numbers read as a variable", assemble("pushi.i 1\npushi.i 2\npushi.i 3\npushi.i 4\npopz.v"),
       "instruction 9e050000 at 16 pops below its frame or a mistyped item"},
      {"a variable read as numbers", assemble("push.d 1\nconv.d.v\npopz.d\npopz.d"), "instruction 9e000000 at 16"},
      {"a variable split by a swap", assemble("push.d 1\nconv.d.v\ndup.i swap 1 1"), "instruction 8602"},
      {"unknown opcode", assemble(".word 0x01000000"), "unsupported instruction 01000000"},
      {"unknown sub-operation", assemble(".word 0xFF0FFFF0"), "unsupported instruction ff0ffff0"},
      {"a string outside its table", assemble("push.s 0"), "string 0 at 0 is outside its table"},
      {"a stack-top read without its target", assemble("pushvar stacktop 100000"), "instruction c005fff7 at 0 pops"},
      {"a store without its value", assemble("popvar.v self 100000"), "instruction 4555ffff at 0 pops"},
      {"a store of a float", assemble("push.f 1\npopfirst.f self 100000"), "unsupported instruction 4512ffff"},
      {"popenv without its record", assemble("x:\npopenv x"), "instruction bb000000 at 0 pops below"},
      {"a record taken as numbers", assemble("pushi.i -1\npushenv x\nx:\npopz.d"), "instruction 9e000000 at 8"},
      {"a swap reaching below its frame", assemble("pushi.i 1\npushi.i 2\npopswap.i 2 0"), "instruction 052f0002 at 8 pops below"},
      {"a swap at a negative distance", assemble("pushi.i 1\npushi.i 2\npopswap.i -1 0"), "unsupported instruction 052f00ff"},
      {"a swap moving items above the top", assemble("push.d 1\npush.d 2\npopswap.d 1 0"), "unsupported instruction 050f0001"},
      {"a swap that drops part of a value", assemble("push.d 1\nconv.d.v\npushi.i 2\npopswap.i 2 0"),
       "instruction 052f0002 at 20 copies or drops a value"},
      {"a swap that copies a string", assemble("push.d 1\nconv.d.s\npushi.i 1\npushi.i 2\npushi.i 3\npushi.i 4\npopswap.i 3 0"),
       "instruction 052f0003 at 32 copies or drops a value"},
      {"a swap that pops a value", assemble("push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npopswap.v 4 4"),
       "instruction 055f0404 at 32 pops below"},
      {"a call without its id operand", assemble(".word 0xD90CFE00"), "unsupported instruction d90cfe00"},
      {"a value-rule result read as a number", assemble("push.d 1\npush.d 1\nsub.d.d mode=1\npopz.d"),
       "instruction 9e000000 at 28"},
      {"callv without its self value", assemble("push.d 1\nconv.d.v\ncallv 0"), "instruction 99050000 at 16 pops below"},
      {"callv short of its arguments", assemble("push.d 1\nconv.d.v\npush.d 1\nconv.d.v\ncallv 1"),
       "instruction 99050001 at 32 pops below"},
      {"callv over numbers", assemble("push.d 1\npush.d 1\ncallv 0"), "instruction 99050000 at 24 pops below"},
      {"pushaf without its index", assemble("pusharg 0\npushaf"), "instruction ff0ffffe at 8 pops below"},
      {"pushac of a number item", assemble("pushi.i 1\npushi.i 0\npushac"), "instruction ff0ffffc at 8 pops below"},
      {"popaf without the value it stores", assemble("pusharg 0\npushi.i 0\npopaf"),
       "instruction ff0ffffd at 12 pops below"},
      {"a with over a computed number", assemble("pushi.i 1\npushi.i 2\nadd.i.i\npushenv x\nx:\npopenv x"),
       "pushenv at 12 does not follow the push of its target"},
      {"a with reached by a branch", assemble("pushi.i 1\nbt x\npushi.i -1\nx:\npushenv y\ny:\npopenv y"),
       "pushenv at 12 does not follow"},
      {"a with over -9 without its value", assemble("pushi.i -9\npushenv x\nx:\npopenv x"),
       "instruction ba000001 at 4 pops below"},
      // Ways out: nothing holding a reference may stay where no one releases it.
      {"a value left beneath the end's numbers", assemble("pusharg 0\npushi.i 0"),
       "the end of the code leaves values on the stack"},
      {"a value left beneath ret's item", assemble("pusharg 0\npushi.i 1\nret.i"),
       "instruction 9c020000 at 12 leaves values on the stack"},
      {"a with record left by exit", assemble("pushi.i -1\npushenv x\nx:\nexit"),
       "instruction 9d000000 at 8 leaves values on the stack"},
      {"a value left by a branch to the end", assemble("pusharg 0\npushi.i 1\nb end\nexit\nend:"),
       "the end of the code leaves values on the stack"},
      {"a value on one way out, numbers on another",
       assemble("pushi.i 1\nbt raw\npush.d 1\nconv.d.v\nexit\nraw:\npushi.i 2"),
       "ways out leave a value on some paths and numbers on others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(VM_VerifyCode(c.code.data(), int32_t(c.code.size()), &error));
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test. The table may then leave out the tail of a long message.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    VMBuffer buffer(c.code.data(), int32_t(c.code.size()));
    buffer.PrepareCode();
    // The same code is given to a buffer as well, to show that preparing it reaches the same
    // verdict: it is marked refused and gets no handler array.
    EXPECT_TRUE(buffer.m_refused);
    EXPECT_EQ(buffer.m_pHandlers, nullptr);
  }
  // Refused code does not run: the run reports it as fatal.
  const Outcome o = RunCode("pushi.i 1\nadd.i.i");
  // The refusal is reported once, with the name given to the run in front of the reason. Since
  // nothing ran, the result slot keeps its marker.
  ASSERT_EQ(o.fatals.size(), 1u);
  EXPECT_EQ(o.fatals[0].rfind("Invalid bytecode in test: ", 0), 0u);
  EXPECT_EQ(o.top.kind, kUntouched);

  int32_t depth = -1;
  const std::vector<uint8_t> fine = assemble("push.d 1\npushi.i 2\npopz.i\npopz.d");
  EXPECT_TRUE(VM_VerifyCode(fine.data(), int32_t(fine.size()), nullptr, &depth));
  // The depth is the deepest point in bytes and not what is left at the end: 8 for the double plus
  // 4 for the int32 makes 12, though the pops then empty the stack.
  EXPECT_EQ(depth, 12);
  // Empty code is valid, even with a null pointer, and a caller who does not want the reason may
  // pass null for it.
  EXPECT_TRUE(VM_VerifyCode(nullptr, 0, nullptr));
}

TEST(VMBufferRegistry, SharesArraysAndForgetsFreedCode) {
  // Counts are compared with this starting value because other live buffers in the same process
  // may have entries of their own.
  const int32_t before = VMBuffer_RegistryCount();
  std::vector<uint8_t> code = VM_Assemble("push.d 1\npushi.i 2\npopz.i");
  // On the heap so that it can be deleted while the second buffer is still in use; a local would
  // live to the end of the scope.
  auto* owner = new VMBuffer(code.data(), int32_t(code.size()));
  VMBuffer borrower(code.data(), int32_t(code.size()));
  owner->PrepareCode();
  borrower.PrepareCode();
  // Both buffers point at the same bytes, so they share one pair of arrays and the registry gains
  // a single entry for the two.
  EXPECT_EQ(owner->m_pHandlers, borrower.m_pHandlers);
  EXPECT_EQ(owner->m_pOffsetIndex, borrower.m_pOffsetIndex);
  EXPECT_EQ(VMBuffer_RegistryCount(), before + 1);
  // Words: push.d, its two operand words, pushi, popz; then the spare entry.
  const int32_t expected[] = {0, -1, -1, 1, 2, 0};
  // Each entry gives the instruction number of the word at that position, and -1 marks a word
  // inside an operand. The pushi at word 3 is therefore instruction 1, because push.d takes up
  // words 0 to 2.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(borrower.m_pOffsetIndex[k], expected[k]) << k;
  // The first buffer going keeps the arrays alive for the second.
  delete owner;
  EXPECT_EQ(borrower.m_pOffsetIndex[3], 1);
  EXPECT_EQ(VMBuffer_RegistryCount(), before + 1);
  // This buffer is the last user, so letting go of the code removes the entry at once and does not
  // wait for the destructor.
  borrower.FreeCode();
  EXPECT_EQ(VMBuffer_RegistryCount(), before);
  // New code at the same address gets arrays of its own.
  const std::vector<uint8_t> other = VM_Assemble("pushi.i 4\npushi.i 5\nadd.i.i");
  // Overwrites the old program in place. The new one is three words and the old one five, so it
  // fits without moving the vector's storage, and the address stays the same.
  std::memcpy(code.data(), other.data(), other.size());
  VMBuffer fresh(code.data(), int32_t(other.size()));
  fresh.PrepareCode();
  // Word 2 tells the two programs apart: it is the add here, instruction 2, while in the former
  // index it was an operand word with -1. Leftover arrays from the same address would fail this
  // check.
  EXPECT_EQ(fresh.m_pOffsetIndex[2], 2);
  RValue result;
  VM_ExecuteBuffer(&fresh, "fresh", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
  EXPECT_EQ(result.v32, 9);
  // Empty code: one spare handler and an index of one entry, 0.
  VMBuffer empty(code.data() + 4, 0);
  empty.PrepareCode();
  ASSERT_NE(empty.m_pOffsetIndex, nullptr);
  EXPECT_EQ(empty.m_pOffsetIndex[0], 0);
}

// In order: an unknown instruction, an unknown type letter, a branch to a label that is not
// defined, an operand that is no number, a label defined twice, and more type suffixes than add
// takes.
TEST(VMAssembler, RejectsBadSource) {
  const char* bad[] = {"frob", "push.q 1", "b nowhere", "push.i x", "a:\na:", "add.i.i.i"};
  for (const char* source : bad) {
    SCOPED_TRACE(source);
    EXPECT_THROW(VM_Assemble(source), std::runtime_error);
  }
}

// A code object hands back a result only when a variable or an explicit return supplies one. A
// bare int32 on top leaves the caller's result as it was, unlike VM_ExecuteBuffer, which leaves
// the raw bytes for the caller. Code_Execute returns true in both situations.
TEST(VMCode, CodeObjectsWithBytecodeRunThroughTheInterpreter) {
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;  // of the result afterwards
    double value;
  };
  const Case cases[] = {
      {"a value on top reaches the caller", "pushi.i 4\nconv.i.v", VALUE_REAL, 4},
      {"ret of a variable", "push.d 2.5\nconv.d.v\nret.v\npushi.i 1", VALUE_REAL, 2.5},
      {"ret of undefined", "ret.e", VALUE_UNDEFINED, 0},
      {"raw numbers are not a value", "pushi.i 4", kUntouched, 0},
      {"ret of a string item", "push.s 0\nret.s", VALUE_STRING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = VM_Assemble(c.source);
    CCode code(-1, 1);
    code.m_pName = "vm_code";
    code.m_pVMBuffer = new VMBuffer(bytes.data(), int32_t(bytes.size()));
    static const char* const kStrings[] = {"abc"};
    // push.s names its text by index, so the table and its length have to be set before the code
    // runs; index 0 is valid once the count is 1, and with an empty table the verifier refuses it.
    code.m_pVMBuffer->m_pStrings = kStrings;
    code.m_pVMBuffer->m_stringCount = 1;
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = kUntouched;
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &code, &result, 0));
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(result.val, c.value);
    }
    if (c.kind == VALUE_STRING) {
      EXPECT_STREQ(result.pRefString->Text(), "abc");
      // A string result holds a reference that now belongs to this test, so it is released here.
      // The numbers and undefined in the other rows hold none.
      RValue_Free(&result);
    }
    // Runs the same object a second time with no place for a result, which must be accepted even
    // when the program returns a value.
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &code, nullptr, 0));
  }
}

namespace VM_Exec_test {
namespace {

// A built-in receives nothing but its arguments, so the program it starts again is kept in a
// global. It must be filled before the first run and left alone while runs are nested, because
// their buffers point into it.
std::vector<uint8_t> g_recursive;

// Runs the recursive program again from inside a call of itself, with a
// large frame of its own so that the thread stack runs out soon.
void BuiltinRecurse(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  // volatile keeps the compiler from dropping the array and its writes, so each level really uses
  // these 16 KB and the stack is used up after fewer nested runs.
  volatile char burn[16384];
  burn[0] = 1;
  burn[sizeof burn - 1] = burn[0];
  VMBuffer buffer(g_recursive.data(), int32_t(g_recursive.size()));
  VM_ExecuteBuffer(&buffer, "recursive", nullptr, nullptr, result, nullptr, 0, nullptr, 0);
}

}  // namespace
}  // namespace VM_Exec_test

namespace VM_Exec_test {
namespace {

// Runs the recursive program until the thread stack runs out.
void OverflowTheStack() {
  // The built-in is registered first because its number becomes part of the program text, and the
  // program is stored in the global before the first run reads it. From then on each run calls the
  // built-in and each call starts a run. The process is expected to exit with code 1 before
  // control gets back here, so this belongs inside a death test.
  Function_Add("vm_test_recurse", BuiltinRecurse, 0, 0);
  int32_t id = -1;
  Function_Find("vm_test_recurse", &id);
  g_recursive = VM_Assemble("call.i " + std::to_string(id) + " 0");
  VMBuffer buffer(g_recursive.data(), int32_t(g_recursive.size()));
  RValue result;
  VM_ExecuteBuffer(&buffer, "recursive", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
}

// The box start-up would show, as a line on standard error; also whether the
// abandoned runs are gone by then (the report is made outside the signal).
void BoxOnStderr(const char* caption, const char* text) {
  std::fprintf(stderr, "box [%s] %s, %s\n", caption, text, g_pCurrentVMExec ? "inside a run" : "no run");
}

// Exit code 3 differs from the 1 that the headless test expects, so showing the box makes that
// test fail.
void BoxMustNotShow(const char*, const char*) { _exit(3); }

// Native recursion inside a built-in: no nested run starts, so the stack runs
// out in plain code and the fault handler reports.
volatile bool g_neverStop = false;
// Uses up the stack with 4 KB and more per call. g_neverStop stays false and setting it would end
// the recursion; being volatile, it has to be read at each level, so the compiler cannot assume
// how the recursion goes. Adding burn[0] after the inner call keeps that call from being turned
// into a loop.
int NativeDepth(int n) {
  volatile char burn[4096];
  burn[0] = char(n);
  if (g_neverStop) return 0;
  return NativeDepth(n + 1) + burn[0];
}
void BuiltinNativeRecurse(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  result->kind = VALUE_REAL;
  // The recursion has no end of its own, so this assignment is not expected to finish; it gives
  // the call a use that cannot be dropped.
  result->val = NativeDepth(0);
}

// The output console as lines on standard error.
struct StderrConsole : tagIConsole {
  // The numbers in the format attribute count the hidden this as argument 1, so the format string
  // is 2 and the values start at 3.
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
  }
};

}  // namespace
}  // namespace VM_Exec_test

TEST(VMDeathTest, StackOverflowShowsTheBoxFromTheOutermostRun) {
  // The threadsafe style starts the test program afresh for the child, so the overflow does not
  // happen in a copy of a process with other threads. Hooks and flags set inside the braces stay
  // in the child and need no restoring here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_CommandLine.headless = false;
        VM_SetStackOverflowHook(BoxOnStderr);
        OverflowTheStack();
      },
      ::testing::ExitedWithCode(1), "Stack overflow detected - recursive\n(.|\n)*box \\[Stack overflow\\.\\.\\.\\] recursive, no run");
}

TEST(VMDeathTest, StackOverflowInNativeCodeFaultsAndIsReportedTheSameWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // There is a single interpreter run here, so the stack is used up by NativeDepth's frames. The
  // name in both the report and the box is the one given to that run, and the box must again come
  // after the run is gone.
  EXPECT_EXIT(
      {
        g_CommandLine.headless = false;
        VM_SetStackOverflowHook(BoxOnStderr);
        Function_Add("vm_test_native_recurse", BuiltinNativeRecurse, 0, 0);
        int32_t id = -1;
        Function_Find("vm_test_native_recurse", &id);
        const std::vector<uint8_t> code = VM_Assemble("call.i " + std::to_string(id) + " 0");
        VMBuffer buffer(code.data(), int32_t(code.size()));
        RValue result;
        VM_ExecuteBuffer(&buffer, "native", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
      },
      ::testing::ExitedWithCode(1), "Stack overflow detected - native\n(.|\n)*box \\[Stack overflow\\.\\.\\.\\] native, no run");
}

TEST(VMDeathTest, StackOverflowWithHeadlessIsAScriptErrorReport) {
  // With headless on, the report goes to the output console and no box appears. The console object
  // is static in the child's block because the global keeps a pointer to it, and the report has to
  // reach standard error for the pattern to see it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static StderrConsole console;
        g_pOutputConsole = &console;
        g_CommandLine.headless = true;
        VM_SetStackOverflowHook(BoxMustNotShow);
        OverflowTheStack();
      },
      ::testing::ExitedWithCode(1), "ERROR!!! :: (.|\n)*Stack overflow detected - recursive");
}

// Sets neither a box hook nor the headless flag and installs no console, so it checks just what
// holds without them: the line naming the run and exit code 1.
TEST(VMDeathTest, NativeStackOverflowIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Function_Add("vm_test_recurse", BuiltinRecurse, 0, 0);
        int32_t id = -1;
        Function_Find("vm_test_recurse", &id);
        g_recursive = VM_Assemble("call.i " + std::to_string(id) + " 0");
        VMBuffer buffer(g_recursive.data(), int32_t(g_recursive.size()));
        RValue result;
        VM_ExecuteBuffer(&buffer, "recursive", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
      },
      ::testing::ExitedWithCode(1), "Stack overflow detected - recursive");
}

namespace VM_Exec_test {
namespace {

// The message of a script error thrown out of a run, or "" when none is.
std::string RunForScriptError(const std::string& source, RValue* args, RValue* top) {
  // Runs the source with one argument. When no error is thrown, top holds the run's result, which
  // the caller has to free; otherwise the message comes back as the return value.
  const std::vector<uint8_t> code = VM_Assemble(source);
  VMBuffer buffer(code.data(), int32_t(code.size()));
  // Gives top a defined state beforehand, since an exception may leave the run before a result is
  // written.
  RValue_InitUndefined(top);
  std::string message;
  Runtime_SetGameLoadedOverride(1);
  try {
    VM_ExecuteBuffer(&buffer, "test", nullptr, nullptr, top, nullptr, 1, args, 0);
  } catch (const TGCSLException& e) {
    RValue field;
    field.flags = 0;
    RValue_InitUnset(&field);
    // The thrown value is a script object when the runtime raised the error, and its text is read
    // through the ordinary property lookup. For anything else the field stays unset.
    if (TGObjectBase* object = RValue_GetObject(&e.value)) JS_GetProperty(object, &field, "message");
    const char* text = RValue_GetCString(&field);
    // A null text becomes "?" and not "", because an empty return means that no error was thrown.
    message = text ? text : "?";
    RValue copy = e.value;
    RValue_Free(&copy);
  }
  Runtime_SetGameLoadedOverride(-1);
  return message;
}

}  // namespace
}  // namespace VM_Exec_test

// pushaf replaces an array and an index by the element; pushac leaves a pointer through which a
// following pushaf or popaf works. A store at index 4 of the inner array fills the gap, so index 3
// reads 0, and the outer length stays 2. pushac at index 5 grows the outer array to 6. Index
// 67108864 would need 67108865 elements, one above the limit. popaf accepts the pointer of the
// latest pushac: a second pushac in between makes the earlier pointer fail.
TEST(VMNestedArrays, ReadEnterAndStore) {
  struct Case {
    const char* name;
    const char* source;
    const char* error;   // script error message, or null
    uint32_t kind;       // of the value on top when there is no error
    double value;        // a number on top
    int32_t outerLength; // of argument 0 afterwards
  };
  // Argument 0 is [10, [20, 21]].
  const Case cases[] = {
      {"pushaf reads an element of an element", "pusharg 0\npushi.i 1\npushaf\npushi.i 0\npushaf", nullptr,
       VALUE_REAL, 20, 2},
      {"pushaf past the end", "pusharg 0\npushi.i 5\npushaf", "Variable Index [5] out of range [2]", 0, 0, 2},
      {"pushaf through a pointer made by pushac", "pusharg 0\npushi.i 1\npushac\npushi.i 1\npushaf", nullptr,
       VALUE_REAL, 21, 2},
      {"popaf stores through pushac's pointer",
       "push.d 7\nconv.d.v\npusharg 0\npushi.i 1\npushac\npushi.i 1\npopaf\n"
       "pusharg 0\npushi.i 1\npushaf\npushi.i 1\npushaf",
       nullptr, VALUE_REAL, 7, 2},
      {"popaf grows the inner array",
       "push.d 9\nconv.d.v\npusharg 0\npushi.i 1\npushac\npushi.i 4\npopaf\n"
       "pusharg 0\npushi.i 1\npushaf\npushi.i 3\npushaf",
       nullptr, VALUE_REAL, 0, 2},
      {"pushac grows the array, the gap reading 0", "pusharg 0\npushi.i 5\npushac\npopz.v\npusharg 0\npushi.i 3\npushaf",
       nullptr, VALUE_REAL, 0, 6},
      {"pushac makes the new last element an empty array",
       "pusharg 0\npushi.i 5\npushac\npopz.v\npusharg 0\npushi.i 5\npushaf", nullptr, VALUE_ARRAY, 0, 6},
      {"pushac replaces a number element by an array", "pusharg 0\npushi.i 0\npushac\npopz.v\npusharg 0\npushi.i 0\npushaf",
       nullptr, VALUE_ARRAY, 0, 2},
      {"pushac of a number", "push.d 1\nconv.d.v\npushi.i 0\npushac", "variable is not an array", 0, 0, 2},
      {"pushac at a negative index", "pusharg 0\npushi.i -1\npushac", "Variable Index [-1] out of range [2]", 0, 0,
       2},
      // Past the largest array (2^26 elements): the script's error before
      // anything is allocated, in the outer and in the inner array.
      {"pushac at the last index", "pusharg 0\npush.i 2147483647\npushac",
       "array index 2147483647 :: an array of 2147483648 elements is out of range (0 to 67108864)", 0, 0, 2},
      {"pushac one past the largest array", "pusharg 0\npush.i 67108864\npushac",
       "array index 67108864 :: an array of 67108865 elements is out of range (0 to 67108864)", 0, 0, 2},
      {"popaf one past the largest array",
       "push.d 9\nconv.d.v\npusharg 0\npushi.i 1\npushac\npush.i 67108864\npopaf",
       "array index 67108864 :: an array of 67108865 elements is out of range (0 to 67108864)", 0, 0, 2},
      {"popaf through a pointer pushac did not make",
       "push.d 1\nconv.d.v\npusharg 0\npushi.i 1\npushac\npusharg 0\npushi.i 0\npushac\npopz.v\npushi.i 0\npopaf",
       "Array setup incorrect", 0, 0, 2},
      {"popaf without a pointer", "push.d 1\nconv.d.v\npusharg 0\npushi.i 0\npopaf", "Array setup incorrect", 0, 0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue args[1];
    args[0].flags = 0;
    RValue_InitUndefined(&args[0]);
    // Built anew for each row because the programs change it. The outer array gets its two
    // elements first, as element 1 has to exist before it can be made an array itself.
    RefArray* outer = RValue_InitArray(&args[0]);
    ASSERT_TRUE(outer->Resize(2));
    RValue_SetReal(outer->ElementAt(0), 10);
    RefArray* inner = RValue_InitArray(outer->ElementAt(1));
    ASSERT_TRUE(inner->Resize(2));
    RValue_SetReal(inner->ElementAt(0), 20);
    RValue_SetReal(inner->ElementAt(1), 21);
    RValue top;
    top.flags = 0;
    const std::string error = RunForScriptError(c.source, args, &top);
    // Error rows compare the whole message; top is then still the undefined value set before the
    // run. Otherwise the result may be an array holding a reference, so it is freed after the
    // checks.
    if (c.error) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(RValue_GetKind(&top), c.kind);
      if (c.kind == VALUE_REAL) {
        EXPECT_EQ(top.val, c.value);
      }
      RValue_Free(&top);
    }
    // The argument must still be an array before its pointer is followed. The length is checked
    // for error rows too, which shows that a refused index did not grow the outer array.
    ASSERT_EQ(RValue_GetKind(&args[0]), VALUE_ARRAY);
    EXPECT_EQ(args[0].pRefArray->m_length, c.outerLength);
    RValue_Free(&args[0]);
  }
}
