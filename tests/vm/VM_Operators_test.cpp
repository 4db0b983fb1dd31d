// The interpreter's bitwise, shift and unary instructions under both rule
// sets (the engine's, mode 0, and the script language's), with number, int32,
// int64, bool, undefined and string operands; the errors that arithmetic,
// conv and set raise when reached; the general stack-swap pop; and === by the
// left operand's kind. Programs are hand-assembled and run on the runtime
// test world (script errors are printed, not raised).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Exception.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "core/RuntimeTestSupport.h"
#include "support/VMAssembler.h"

namespace VM_Operators_test {
namespace {

std::vector<std::string> g_fatals;
void RecordFatal(const char* text) { g_fatals.push_back(text); }

// The string table push.s indexes.
const char* const kStrings[] = {"12", "abc", "3", "2.7", "ab", "", "0x10"};
constexpr int32_t kStringCount = int32_t(sizeof kStrings / sizeof kStrings[0]);

constexpr uint32_t kUntouched = 0x5A5A5A5A;

// What a case leaves on top: a 4-byte int32 (or bool), an 8-byte double, a
// variable of a kind, or the first fatal text; or a reference error's
// message.
enum class Top { Int32, Double, VarReal, VarInt32, VarInt64, VarBool, Fatal, Thrown };

struct Case {
  const char* name;
  const char* source;
  Top top;
  double value;        // numbers; for Fatal and Thrown, unused
  const char* text;    // Fatal: the first fatal text; Thrown: the message
  const char* report;  // a script error printed on the way, or null
};

struct Outcome {
  RValue top;
  std::vector<std::string> fatals;
  std::string thrown;
};

}  // namespace

class VMOperatorsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    VM_SetFatalHook(RecordFatal);
    // Arguments: 0 int32 3, 1 int64 3, 2 a struct, 3 an array; 4 and up
    // (declared, not passed) undefined.
    for (RValue& a : m_args) {
      a.flags = 0;
      RValue_InitUndefined(&a);
    }
    m_args[0].kind = VALUE_INT32;
    m_args[0].v64 = 3;
    m_args[1].kind = VALUE_INT64;
    m_args[1].v64 = 3;
    RValue_InitStruct(&m_args[2]);
    RValue_InitArray(&m_args[3]);
  }
  void TearDown() override {
    for (RValue& a : m_args) RValue_Free(&a);
    VM_SetFatalHook(nullptr);
    RuntimeTest::TearDown();
  }

  Outcome Run(const std::string& source) {
    const std::vector<uint8_t> code = VM_Assemble(source);
    VMBuffer buffer(code.data(), int32_t(code.size()));
    buffer.m_pStrings = kStrings;
    buffer.m_stringCount = kStringCount;
    Outcome out;
    std::memset(static_cast<void*>(&out.top), 0, sizeof out.top);
    out.top.kind = kUntouched;
    g_fatals.clear();
    m_errors.Clear();
    g_VMEvalFailed = false;
    try {
      VM_ExecuteBuffer(&buffer, "ops", nullptr, nullptr, &out.top, nullptr, 4, m_args, 6);
    } catch (const TGCSLException& e) {
      RValue message;
      message.flags = 0;
      RValue_InitUnset(&message);
      if (TGObjectBase* object = RValue_GetObject(&e.value)) JS_GetProperty(object, &message, "message");
      const char* text = RValue_GetCString(&message);
      out.thrown = text ? text : "?";
      RValue copy = e.value;
      RValue_Free(&copy);
      Exception_Reset();
    }
    EXPECT_FALSE(buffer.m_refused) << buffer.m_refusal;
    out.fatals = g_fatals;
    return out;
  }

  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(c.source);
    if (c.report) {
      EXPECT_TRUE(m_errors.Contains(c.report)) << m_errors.Text();
    }
    if (c.top == Top::Fatal) {
      ASSERT_FALSE(o.fatals.empty());
      EXPECT_EQ(o.fatals[0], c.text);
      return;
    }
    EXPECT_TRUE(o.fatals.empty()) << o.fatals[0];
    if (c.top == Top::Thrown) {
      // A reference error: raised, or (with no game loaded) printed.
      EXPECT_TRUE(o.thrown == c.text || m_errors.Contains(std::string("message : ") + c.text))
          << o.thrown << m_errors.Text();
      RValue_Free(&o.top);
      return;
    }
    EXPECT_EQ(o.thrown, "");
    switch (c.top) {
      case Top::Int32:
        EXPECT_EQ(o.top.v32, int32_t(c.value));
        break;
      case Top::Double:
        EXPECT_EQ(o.top.val, c.value);
        break;
      case Top::VarReal:
        EXPECT_EQ(o.top.kind, uint32_t(VALUE_REAL));
        if (std::isnan(c.value)) {
          EXPECT_TRUE(std::isnan(o.top.val));
        } else {
          EXPECT_EQ(o.top.val, c.value);
          EXPECT_EQ(std::signbit(o.top.val), std::signbit(c.value));
        }
        break;
      case Top::VarInt32:
        EXPECT_EQ(o.top.kind, uint32_t(VALUE_INT32));
        EXPECT_EQ(o.top.v32, int32_t(c.value));
        break;
      case Top::VarInt64:
        EXPECT_EQ(o.top.kind, uint32_t(VALUE_INT64));
        EXPECT_EQ(o.top.v64, int64_t(c.value));
        break;
      case Top::VarBool:
        EXPECT_EQ(o.top.kind, uint32_t(VALUE_BOOL));
        EXPECT_EQ(o.top.val, c.value);
        break;
      default:
        break;
    }
    RValue_Free(&o.top);
  }

  RValue m_args[4];
};

namespace {
constexpr const char* kNoText = "unable to convert string \"abc\" to float";

}  // namespace

// Engine rules: strings parsed into doubles, variables resolved by kind.
// Strings: 0 "12", 1 "abc", 2 "3", 3 "2.7", 4 "ab", 5 "", 6 "0x10";
// argument 4 is undefined.
TEST_F(VMOperatorsTest, BitwiseEngineRulesWithEveryOperandKind) {
  const Case cases[] = {
      {"or of the text 12 with int32 3", "push.s 0\npush.i 3\nor.i.s", Top::Double, 15, nullptr, nullptr},
      {"and of int32 6 with a text variable", "push.i 6\npush.s 0\nconv.s.v\nand.v.i", Top::VarReal, 4, nullptr,
       nullptr},
      {"xor of int64 10 with the text 3", "push.l 10\npush.s 2\nxor.s.l", Top::Double, 9, nullptr, nullptr},
      {"and of a text with a bool", "push.s 0\npush.b 1\nand.b.s", Top::Double, 0, nullptr, nullptr},
      {"or of a bool with a text", "push.b 1\npush.s 0\nor.s.b", Top::Double, 13, nullptr, nullptr},
      {"xor of a text with a bool", "push.s 0\npush.b 1\nxor.b.s", Top::Fatal, 0, "DoXor :: Execution Error", nullptr},
      {"and of a text that is no number", "push.s 1\npush.i 1\nand.i.s", Top::Fatal, 0,
       "DoAnd :: Execution Engine - Cannot operate on string type", kNoText},
      {"shr by a text variable that is no number", "push.i 1\npush.s 1\nconv.s.v\nshr.v.i", Top::Fatal, 0,
       "DoShr :: Execution Engine - Cannot operate on string type", kNoText},
      {"or of undefined", "pusharg 4\npush.i 1\nor.i.v", Top::Fatal, 0, "DoOr :2: undefined value", nullptr},
      {"shl of undefined", "push.i 1\npusharg 4\nshl.v.i", Top::Fatal, 0, "DoShl :: undefined value", nullptr},
      {"xor of int32 variables", "pusharg 0\npusharg 0\nxor.v.v", Top::VarInt32, 0, nullptr, nullptr},
      {"and of int64 and int32 variables", "pusharg 1\npusharg 0\nand.v.v", Top::VarInt64, 3, nullptr, nullptr},
      {"shl of the text 3 by 2", "push.s 2\npush.i 2\nshl.i.s", Top::Double, 12, nullptr, nullptr},
      {"shr of int32 -8 by the text 3", "push.i -8\npush.s 2\nshr.s.i", Top::Double, -1, nullptr, nullptr},
      {"shl of int32 1 by 32", "push.i 1\npush.i 32\nshl.i.i", Top::Int32, 1, nullptr, nullptr},
      {"unsigned shr of int32 -1 by 0", "push.i -1\npush.i 0\nshr.i.i field=0x8000", Top::Int32, 2147483647, nullptr,
       nullptr},
      {"unsigned shr of int32 -4 by 1", "push.i -4\npush.i 1\nshr.i.i field=0x8000", Top::Int32, 2147483646, nullptr,
       nullptr},
      {"shift of a text by a bool", "push.s 0\npush.b 1\nshl.b.s", Top::Fatal, 0, "DoShl :: Execution Error", nullptr},
  };
  for (const Case& c : cases) Check(c);
}

// The script-language rules: ToInt32 (ToUint32 for >>>) of decoded values,
// a number variable pushed.
TEST_F(VMOperatorsTest, BitwiseScriptRulesWithEveryOperandKind) {
  const Case cases[] = {
      {"and of the text 12 and the number 10", "push.s 0\npush.d 10\nand.d.s mode=1", Top::VarReal, 8, nullptr,
       nullptr},
      {"or of undefined and 5", "push.u 0\npush.i 5\nor.i.u mode=1", Top::VarReal, 5, nullptr, nullptr},
      {"or of an undefined variable and 5", "pusharg 4\npush.i 5\nor.i.v mode=1", Top::VarReal, 5, nullptr, nullptr},
      {"xor of int64 3 and bool true", "pusharg 1\npush.b 1\nxor.b.v mode=1", Top::VarReal, 2, nullptr, nullptr},
      {"or of an int32 variable and a hexadecimal text", "pusharg 0\npush.s 6\nor.s.v mode=1", Top::VarReal, 19,
       nullptr, nullptr},
      {"or of a text that is no number", "push.s 1\npush.i 1\nor.i.s mode=1", Top::VarReal, 1, nullptr, nullptr},
      {"shl of 1 by 32", "push.i 1\npush.i 32\nshl.i.i mode=1", Top::VarReal, 1, nullptr, nullptr},
      {"shl into the sign", "push.d 1\npush.d 31\nshl.d.d mode=1", Top::VarReal, -2147483648.0, nullptr, nullptr},
      {"signed shr of -8 by 1", "push.d -8\npush.d 1\nshr.d.d mode=1", Top::VarReal, -4, nullptr, nullptr},
      {"unsigned shr of -1 by 0", "push.i -1\npush.i 0\nshr.i.i field=0x8100", Top::VarReal, 4294967295.0, nullptr,
       nullptr},
      {"unsigned shr of -8 by 1", "push.d -8\npush.d 1\nshr.d.d field=0x8100", Top::VarReal, 2147483644, nullptr,
       nullptr},
      // Operands without a value: a reference error, the left one first.
      {"or with no left value", "push.i 5\n.word 0x0F820100", Top::Thrown, 0, "could not find variable before '|'",
       nullptr},
      {"xor with no right value", "push.i 5\n.word 0x10280100", Top::Thrown, 0, "could not find variable after '^'",
       nullptr},
      {"shr with no values", ".word 0x14880100", Top::Thrown, 0, "could not find variable before '>>'", nullptr},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(VMOperatorsTest, NegAndNotUnderBothRules) {
  const Case cases[] = {
      // Engine rules: a text grows into a number variable.
      {"neg of the text 3", "push.s 2\nneg.s", Top::VarReal, -3, nullptr, nullptr},
      {"not of the text 3", "push.s 2\nnot.s", Top::VarReal, -4, nullptr, nullptr},
      {"neg of a text variable", "push.s 3\nconv.s.v\nneg.v", Top::VarReal, -2.7, nullptr, nullptr},
      {"not of a text variable", "push.s 3\nconv.s.v\nnot.v", Top::VarReal, -3, nullptr, nullptr},
      {"neg of a text that is no number", "push.s 1\nneg.s", Top::Fatal, 0,
       "DoNeg :: Execution Engine - Cannot operate on string type", kNoText},
      {"not of a text variable that is no number", "push.s 1\nconv.s.v\nnot.v", Top::Fatal, 0,
       "DoNot :: Execution Engine - Cannot operate on string type", kNoText},
      {"neg of undefined", "pusharg 4\nneg.v", Top::Fatal, 0, "DoNeg :1: undefined value", nullptr},
      {"not of undefined", "pusharg 4\nnot.v", Top::Fatal, 0, "DoNot :: Malformed variable", nullptr},
      {"neg of an int32 variable", "pusharg 0\nneg.v", Top::VarInt32, -3, nullptr, nullptr},
      {"not of an int64 variable", "pusharg 1\nnot.v", Top::VarInt64, -4, nullptr, nullptr},
      {"neg of an array", "pusharg 3\nneg.v", Top::Fatal, 0, "DoNeg :1: illegal array use", nullptr},
      // The script language's unary minus and plus.
      {"unary minus of 0", "push.d 0\nneg.d mode=1", Top::VarReal, -0.0, nullptr, nullptr},
      {"unary minus of a text", "push.s 0\nneg.s mode=1", Top::VarReal, -12, nullptr, nullptr},
      {"unary minus of int64 3", "pusharg 1\nneg.v mode=1", Top::VarReal, -3, nullptr, nullptr},
      {"unary minus of bool true", "push.b 1\nneg.b mode=1", Top::VarReal, -1, nullptr, nullptr},
      // (This runtime's ToNumber gives 0 for undefined.)
      {"unary minus of undefined", "push.u 0\nneg.u mode=1", Top::VarReal, -0.0, nullptr, nullptr},
      {"unary plus of a text", "push.s 6\nneg.s mode=2", Top::VarReal, 16, nullptr, nullptr},
      {"unary plus of int32 -5", "push.i -5\nneg.i mode=2", Top::VarReal, -5, nullptr, nullptr},
      {"unary minus of nothing", "neg.~ mode=1", Top::Thrown, 0, "could not find lhs variable in unary-", nullptr},
      {"unary plus of nothing", "neg.~ mode=2", Top::Thrown, 0, "could not find lhs variable in unary - #2", nullptr},
      // The script language's logical and bitwise not.
      {"logical not of the empty text", "push.s 5\nnot.s mode=1", Top::Int32, 1, nullptr, nullptr},
      {"logical not of a text", "push.s 1\nnot.s mode=1", Top::Int32, 0, nullptr, nullptr},
      {"logical not of undefined", "pusharg 4\nnot.v mode=1", Top::Int32, 1, nullptr, nullptr},
      {"logical not of a struct", "pusharg 2\nnot.v mode=1", Top::Int32, 0, nullptr, nullptr},
      {"bitwise not of 5", "push.i 5\nnot.i mode=2", Top::VarReal, -6, nullptr, nullptr},
      {"bitwise not of a hexadecimal text", "push.s 6\nnot.s mode=2", Top::VarReal, -17, nullptr, nullptr},
      {"bitwise not of bool true", "push.b 1\nnot.b mode=2", Top::VarReal, -2, nullptr, nullptr},
      {"bitwise not of 2^32 + 1", "push.d 4294967297\nnot.d mode=2", Top::VarReal, -2, nullptr, nullptr},
      {"logical not of nothing", "not.~ mode=1", Top::Thrown, 0, "could not find lhs variable in logical not",
       nullptr},
      {"bitwise not of nothing", "not.~ mode=2", Top::Thrown, 0, "could not find lhs variable in binary not",
       nullptr},
  };
  for (const Case& c : cases) Check(c);
  // The NaN the unary minus makes has every bit but the sign set.
  for (const char* source : {"push.d nan\nneg.d mode=1", "push.d -nan\nneg.d mode=1", "push.s 1\nneg.s mode=1"}) {
    SCOPED_TRACE(source);
    const Outcome o = Run(source);
    EXPECT_EQ(o.top.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(uint64_t(o.top.v64), UINT64_C(0x7FFFFFFFFFFFFFFF));
  }
  // The engine's neg of a string item makes the stack 8 bytes deeper: the
  // int32 beneath stays where it was.
  const Outcome below = Run("push.i 77\npush.s 2\nneg.s\npopz.v");
  EXPECT_EQ(below.top.v32, 77);
}

// What the tables hold no operation for passes the verifier and stops the
// run when reached, with the handler's text.
TEST_F(VMOperatorsTest, ErrorsRaisedWhenReached) {
  const Case cases[] = {
      {"add of the text 2.7 and the number 1.5", "push.s 3\npush.d 1.5\nadd.d.s", Top::Fatal, 0,
       "DoAdd :: Execution Error", nullptr},
      {"mul of the text ab by 3", "push.s 4\npush.i 3\nmul.i.s", Top::Fatal, 0, "DoMul :: Execution Error", nullptr},
      {"mul of two texts", "push.s 4\npush.s 4\nmul.s.s\npopz.s", Top::Fatal, 0, "DoMul :: Execution Error", nullptr},
      {"add of an int32 and undefined", "push.i 1\nadd.u.i", Top::Fatal, 0, "DoAdd :: Execution Error", nullptr},
      {"sub with a debug-string type", "push.d 1\nsub.ds.d", Top::Fatal, 0, "DoSub:: Execution Error", nullptr},
      {"conv to a debug string", "push.d 1\nconv.d.ds", Top::Fatal, 0, "DoConv :: Execution Error", nullptr},
      {"conv of undefined to a double", "conv.u.d", Top::Fatal, 0, "DoConv :: Execution Error", nullptr},
      {"conv of a struct to no type", "pusharg 2\nconv.v.e", Top::Fatal, 0, "DoConv :: Execution Error", nullptr},
      // The typed comparisons compare nothing with types 7 and up.
      {"typed != with undefined", "push.d 1\nset.u.d ne", Top::Int32, 1, nullptr, nullptr},
      {"typed == with undefined", "push.d 1\nset.u.d eq", Top::Int32, 0, nullptr, nullptr},
      {"typed < of two debug-string types", "set.ds.ds lt", Top::Int32, 0, nullptr, nullptr},
      {"value == with no right value", "push.d 1\nset.ds.d kind=12", Top::Thrown, 0,
       "could not find variable after comparison", nullptr},
  };
  for (const Case& c : cases) Check(c);
}

// The stack-swap pop: the top s bytes set aside, the d bytes from d beneath
// the top moved s toward it, the set-aside bytes written d beneath the top,
// then the pointer moved. Items on top before: 4 3 2 1.
TEST_F(VMOperatorsTest, StackSwapPopForms) {
  const std::string four = "pushi.i 1\npushi.i 2\npushi.i 3\npushi.i 4\n";
  struct Form {
    const char* name;
    std::string swap;
    std::vector<int32_t> after;  // from the top
  };
  const Form forms[] = {
      {"d = s exchanges the two top items", "popswap.i 1 0", {3, 4, 2, 1}},
      {"d = 2s", "popswap.i 2 0", {4, 2, 4, 1}},
      {"d = 2s, then two cells popped", "popswap.i 2 2", {4, 1}},
      {"an 8-byte item over 8 bytes", "popswap.d 2 0", {2, 1, 4, 3}},
      {"d = 0 moves nothing", "popswap.i 0 0", {4, 3, 2, 1}},
      {"a type without bytes moves nothing", "popswap.u 2 1", {3, 2, 1}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    for (size_t k = 0; k < f.after.size(); ++k) {
      std::string source = four + f.swap + "\n";
      for (size_t drop = 0; drop < k; ++drop) source += "popz.i\n";
      const Outcome o = Run(source);
      EXPECT_TRUE(o.fatals.empty());
      EXPECT_EQ(o.top.v32, f.after[k]) << "item " << k;
    }
  }
  // A value beneath the cells the swap reaches stays whole.
  const Outcome value = Run("push.d 7\nconv.d.v\n" + four + "popswap.i 2 0\npopz.i\npopz.i\npopz.i\npopz.i");
  EXPECT_EQ(value.top.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(value.top.val, 7);
  // A string moved whole past two int32 items.
  const Outcome string = Run("pushi.i 5\npushi.i 6\npush.s 2\npopswap.s 2 0\npopz.i\npopz.i\nconv.s.v");
  ASSERT_EQ(string.top.kind, uint32_t(VALUE_STRING));
  EXPECT_STREQ(string.top.pRefString->Text(), "3");
  RValue top = string.top;
  RValue_Free(&top);
}

// === by the left kind: a number or bool on the left compares values, an
// int32, int64, ref or array on the left is never equal. Arguments: 0 int32
// 3, 1 int64 3, 2 a struct, 3 an array, 4 undefined.
TEST_F(VMOperatorsTest, StrictEqualityByTheLeftKind) {
  struct Strict {
    const char* name;
    const char* source;
    int32_t equal;
  };
  const Strict cases[] = {
      {"number and int32", "push.d 3\npusharg 0\nset.v.d kind=14", 1},
      {"int32 and number", "pusharg 0\npush.d 3\nset.d.v kind=14", 0},
      {"int32 and itself", "pusharg 0\npusharg 0\nset.v.v kind=14", 0},
      {"int64 and itself", "pusharg 1\npusharg 1\nset.v.v kind=14", 0},
      {"number and int64", "push.d 3\npusharg 1\nset.v.d kind=14", 1},
      {"bool and number", "push.b 1\npush.d 1\nset.d.b kind=14", 1},
      {"number and bool", "push.d 0\npush.b 0\nset.b.d kind=14", 1},
      {"NaN and itself", "push.d nan\npush.d nan\nset.d.d kind=14", 0},
      {"texts", "push.s 4\npush.s 4\nset.s.s kind=14", 1},
      {"text and number", "push.s 0\npush.d 12\nset.d.s kind=14", 0},
      {"struct and itself", "pusharg 2\npusharg 2\nset.v.v kind=14", 1},
      {"array and itself", "pusharg 3\npusharg 3\nset.v.v kind=14", 0},
      {"ref and itself", "pushref 1 3\npushref 1 3\nset.v.v kind=14", 0},
      {"undefined and undefined", "pusharg 4\npush.u 0\nset.u.v kind=14", 1},
      {"undefined and number", "pusharg 4\npush.d 0\nset.d.v kind=14", 0},
      {"!== of int32 and number", "pusharg 0\npush.d 3\nset.d.v kind=15", 1},
  };
  for (const Strict& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.source);
    EXPECT_TRUE(o.fatals.empty());
    EXPECT_EQ(o.thrown, "");
    EXPECT_EQ(o.top.v32, c.equal);
  }
}

}  // namespace VM_Operators_test
