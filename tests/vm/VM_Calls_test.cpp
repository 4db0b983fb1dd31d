// Script calls from bytecode: frames, arguments padded and released, returns
// of every kind, locals per frame, recursion through stack growth, and the
// run stopping inside a call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Exception.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Disassemble.h"
#include "Code/Code_JS.h"
#include "Script/Script_Main.h"
#include "core/RuntimeTestSupport.h"
#include "support/VMAssembler.h"

namespace VM_Calls_test {

std::vector<std::string> g_callFatals;
void RecordCallFatal(const char* text) { g_callFatals.push_back(text); }

// Scripts 100000 + k, each with bytecode (or none) and a declared count.
struct ScriptSource {
  const char* name;
  const char* source;  // null: a script compiled into the program
  int32_t declared;
};

const ScriptSource kScripts[] = {
    {"add_two", "pusharg 0\npusharg 1\nadd.v.v\nret.v", 2},
    {"third_argument", "pusharg 2\nret.v", 3},
    {"off_the_end", "pushi.i 5\npopz.i", 0},
    {"first_argument", "pusharg 0\nret.v", 1},
    {"compiled", nullptr, 0},
    {"own_local", "push.d 2\nconv.d.v\npopvar.v local 100000\npushloc 100000\nret.v", 0},
    {"count_down",
     "pusharg 0\npush.d 0\nconv.d.v\nset.v.v le\nbf recurse\npush.d 0\nconv.d.v\nret.v\n"
     "recurse:\npusharg 0\npush.d 1\nsub.d.v\ncall.i 100006 1\npush.d 1\nadd.d.v\nret.v",
     1},
    {"reads_unset", "pushvar unset 100000\nret.v", 0},
    {"returns_undefined", "ret.e", 0},
    {"exits", "exit", 0},
    {"returns_int32", "pushi.i 6\nret.i", 0},
    {"throws", "push.d 7\nconv.d.v\ncall.i THROW 1\nret.v", 0},
    {"exits_over_a_value", "pusharg 0\nexit", 1},
    {"value_off_the_end", "pusharg 0", 1},
    {"leaves_numbers", "pushi.i 4\npushi.i 5", 0},
    {"throws_over_its_items", "pusharg 0\nconv.v.s\npusharg 0\ncall.i 100011 0\npopz.v\npopz.v\npopz.s\nexit", 1},
    {"argument_two_from_zero", "pusharg 0\npopvar.v arg 2\npush.d 4\nconv.d.v\npopvar.v arg 0\npusharg 2\nret.v", 1},
};
constexpr int kScriptCount = int(sizeof kScripts / sizeof kScripts[0]);

// The source with HOOK, THROW and FINISH replaced by the try built-ins' ids.
std::string WithIds(std::string source) {
  const std::pair<const char*, const char*> names[] = {
      {"HOOK", "@@try_hook@@"}, {"THROW", "@@throw@@"}, {"FINISH", "@@finish_catch@@"}, {"ARRAY", "@@NewCSLArray@@"}};
  int32_t registered = -1;
  if (!Function_Find("@@try_hook@@", &registered)) Function_RegisterRuntimeHelpers();
  for (const auto& [placeholder, name] : names) {
    int32_t id = -1;
    Function_Find(name, &id);
    for (size_t at; (at = source.find(placeholder)) != std::string::npos;) {
      source.replace(at, std::strlen(placeholder), std::to_string(id));
    }
  }
  return source;
}

class VMCallsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    for (int k = 0; k < kScriptCount; ++k) {
      auto script = std::make_unique<CScript>();
      script->m_pName = kScripts[k].name;
      if (kScripts[k].source) {
        bytes[k] = VM_Assemble(WithIds(kScripts[k].source));
        auto code = std::make_unique<CCode>(-1, 1);
        code->m_pName = kScripts[k].name;
        code->m_argCount = kScripts[k].declared;
        code->m_localCount = 4;
        code->m_pVMBuffer = new VMBuffer(bytes[k].data(), int32_t(bytes[k].size()));
        script->m_pCode = code.get();
        codes.push_back(std::move(code));
      }
      table.push_back(script.get());
      scripts.push_back(std::move(script));
    }
    savedCount = kScriptCount;
    savedScripts = Script_SwapTable(table.data(), &savedCount);
    VM_SetFatalHook(RecordCallFatal);
    g_callFatals.clear();
  }
  void TearDown() override {
    VM_SetFatalHook(nullptr);
    g_VMQuietMode = false;
    Script_SwapTable(savedScripts, &savedCount);
    codes.clear();
    RuntimeTest::TearDown();
  }

  RValue RunSource(const std::string& source) {
    g_callFatals.clear();
    g_VMEvalFailed = false;
    const std::vector<uint8_t> code = VM_Assemble(WithIds(source));
    VMBuffer buffer(code.data(), int32_t(code.size()));
    RValue top;
    top.v64 = 0;
    top.flags = 0;
    top.kind = VALUE_UNSET;
    VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &top, nullptr, 0, nullptr, 0);
    return top;
  }

  std::vector<uint8_t> bytes[kScriptCount];
  std::vector<std::unique_ptr<CCode>> codes;
  std::vector<std::unique_ptr<CScript>> scripts;
  std::vector<CScript*> table;
  CScript** savedScripts = nullptr;
  int32_t savedCount = 0;
};

}  // namespace VM_Calls_test

using namespace VM_Calls_test;

TEST_F(VMCallsTest, ReturnsOfEveryKind) {
  struct Case {
    const char* name;
    std::string source;
    uint32_t kind;
    double value;
  };
  const Case cases[] = {
      {"two arguments, argument 0 on top", "push.d 3\nconv.d.v\npush.d 40\nconv.d.v\ncall.i 100000 2", VALUE_REAL,
       43},
      {"a missing argument is undefined", "push.d 3\nconv.d.v\ncall.i 100001 1", VALUE_UNDEFINED, 0},
      {"off the end gives 0", "call.i 100002 0", VALUE_REAL, 0},
      {"the script named by argument 0", "push.d 7\nconv.d.v\npush.d 100003\nconv.d.v\ncall.i 499999 2",
       VALUE_REAL, 7},
      {"a compiled script gives undefined", "pushi.i 9\npush.d 1\nconv.d.v\ncall.i 100004 1\npopz.v\nconv.i.v",
       VALUE_REAL, 9},
      {"ret of the error type gives undefined", "call.i 100008 0", VALUE_UNDEFINED, 0},
      {"exit gives undefined", "call.i 100009 0", VALUE_UNDEFINED, 0},
      {"an int32 returned becomes a number", "call.i 100010 0", VALUE_REAL, 6},
      {"locals belong to their frame",
       "push.d 1\nconv.d.v\npopvar.v local 100000\ncall.i 100005 0\npopz.v\npushloc 100000", VALUE_REAL, 1},
      {"the callee's local", "call.i 100005 0", VALUE_REAL, 2},
      {"calls in a row", "call.i 100002 0\ncall.i 100005 0\nadd.v.v", VALUE_REAL, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue top = RunSource(c.source);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    EXPECT_EQ(top.kind, c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(top.val, c.value);
    }
  }
}

TEST_F(VMCallsTest, ValuesLeftAtAWayOutAreReleased) {
  // The run's argument 0, a string, is read by each program (a copy with a
  // reference of its own) and left on top at a way out: afterwards only the
  // argument holds the string.
  RValue arg;
  arg.flags = 0;
  RValue_InitString(&arg, "kept");
  const RefString* record = arg.pRefString;
  // An earlier evaluation's failure stays flagged; it must not keep these
  // runs from releasing what they leave.
  g_VMEvalFailed = true;
  struct Case {
    const char* name;
    const char* source;
    bool withResult;  // the run is given a result to fill
  };
  const Case cases[] = {
      {"exit from a called script", "pusharg 0\ncall.i 100012 1\npopz.v", true},
      {"the end of a called script", "pusharg 0\ncall.i 100013 1\npopz.v", true},
      {"the run's value, wanted by no one", "pusharg 0", false},
      {"the run's value, taken by its caller", "pusharg 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callFatals.clear();
    const std::vector<uint8_t> code = VM_Assemble(c.source);
    VMBuffer buffer(code.data(), int32_t(code.size()));
    RValue top;
    top.flags = 0;
    RValue_InitUndefined(&top);
    VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, c.withResult ? &top : nullptr, nullptr, 1, &arg, 0);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    RValue_Free(&top);
    EXPECT_EQ(record->RefCount(), 1);
  }
  g_VMEvalFailed = false;
  RValue_Free(&arg);
}

TEST_F(VMCallsTest, RecursionGrowsTheStackWithFramesIntact) {
  // A thousand frames of 128 bytes and more each: the first 32 KB block is
  // left behind several times.
  const RValue top = RunSource("push.d 1000\nconv.d.v\ncall.i 100006 1");
  EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
  EXPECT_EQ(top.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(top.val, 1000);
}

TEST_F(VMCallsTest, FailuresInsideCalls) {
  RunSource("call.i 100099 0");
  ASSERT_EQ(g_callFatals.size(), 1u);
  EXPECT_EQ(g_callFatals[0], "call to non-existent script\n");
  // A fatal error three frames down stops the whole run; the frames go.
  g_VMQuietMode = true;
  RunSource("push.d 2\nconv.d.v\ncall.i 100006 1\npopz.v\ncall.i 100007 0");
  EXPECT_TRUE(g_VMEvalFailed);
  EXPECT_TRUE(g_callFatals.empty());
  g_VMQuietMode = false;
  RunSource("call.i 100007 0");
  ASSERT_EQ(g_callFatals.size(), 1u);
  EXPECT_EQ(g_callFatals[0], std::string("Variable <unknown_object>.") + Variable_GetName(100000) +
                                "(100000, -2147483648) not set before reading it.");
}

// A try block entered from bytecode: what is thrown in it (here, in a called
// script, or raised as a script error) resumes at its catch with the value
// on top, frames above the block's gone.
TEST_F(VMCallsTest, TryBlocksCatchWhatIsThrown) {
  const std::string enter =
      "pushi.i -1\nconv.i.v\npushaddr catch\nconv.i.v\ncall.i HOOK 2\npopz.v\n";
  const std::string leave = "push.d 0\nconv.d.v\nb done\ncatch:\ncall.i FINISH 0\npopz.v\ndone:\n";
  struct Case {
    const char* name;
    std::string body;
    uint32_t kind;
    double value;
  };
  // Script errors become exceptions once the game has loaded.
  Runtime_SetGameLoadedOverride(1);
  const Case cases[] = {
      {"a value thrown here", "push.d 42\nconv.d.v\ncall.i THROW 1\npopz.v\n", VALUE_REAL, 42},
      {"a value thrown two frames down", "push.d 3\nconv.d.v\ncall.i 100000 0\npopz.v\n", VALUE_REAL, 7},
      {"a script error", "pusharg 3\npushvar stacktop 100000\npopz.v\n", VALUE_OBJECT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    // The second case calls "throws" (script 11) from inside add_two's place.
    if (std::string(c.name) == "a value thrown two frames down") body = "call.i 100011 0\npopz.v\n";
    const RValue top = RunSource(enter + body + leave);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    EXPECT_EQ(top.kind, c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(top.val, c.value);
    }
    Exception_Reset();
  }
  Runtime_SetGameLoadedOverride(-1);
}

TEST_F(VMCallsTest, ACatchOffsetTheCodeDoesNotAllowIsNotResumed) {
  // The catch offset names the middle of a push.d: the exception goes on to
  // the caller of the run as if no block were there.
  const std::string source =
      "pushi.i -1\nconv.i.v\npushaddr inside\nconv.i.v\ncall.i HOOK 2\npopz.v\n"
      "push.d 42\nconv.d.v\ncall.i THROW 1\npopz.v\nb done\npush.d 1\ninside:\n.word 0\ndone:\n";
  Runtime_SetGameLoadedOverride(1);
  // A thrown number that nothing catches is reported as a script error,
  // which (the game loaded) leaves as an exception.
  bool reached = false;
  try {
    RunSource(source);
  } catch (const TGCSLException& e) {
    reached = true;
    RValue copy = e.value;
    RValue_Free(&copy);
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_TRUE(reached);
  EXPECT_EQ(g_pCurrentVMExec, nullptr);
  Exception_Reset();
}

TEST_F(VMCallsTest, ErrorReportsNameTheLineOfTheRunningCode) {
  // Offsets 0 and 8 lie on lines 1 and 2 of the source.
  static const char kSource[] = "first line\nsecond line\n";
  static const LineTableEntry kLines[] = {{0, 0}, {8, 11}};
  const std::vector<uint8_t> bytes = VM_Assemble("pushi.i 0\npopz.i\npusharg 3\npushvar stacktop 100000\nret.v");
  CCode code(-1, 1);
  code.m_pName = "gml_Script_lines";
  code.m_pSource = kSource;
  code.m_pVMBuffer = new VMBuffer(bytes.data(), int32_t(bytes.size()));
  code.m_pLineTable = new VMBuffer(reinterpret_cast<const uint8_t*>(kLines), int32_t(sizeof kLines));
  m_errors.Clear();
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  Code_Execute(nullptr, nullptr, &code, &result, 0);
  EXPECT_TRUE(m_errors.Contains("cannot be resolved.")) << m_errors.Text();
  EXPECT_TRUE(m_errors.Contains("gml_Script_lines (line 2) - second line")) << m_errors.Text();
}

TEST_F(VMCallsTest, MethodsWithBytecodeRunInTheInterpreter) {
  // add_two through a method value: arguments in, padding, and the locals'
  // enclosing scope is the method's stored struct.
  auto* method = new CScriptRef(0, VALUE_UNSET);
  method->m_pScript = scripts[0].get();
  RValue args[1];
  args[0].flags = 0;
  args[0].kind = VALUE_REAL;
  args[0].val = 5;
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // One argument of two: argument 1 reads undefined, and adding it fails.
  Runtime_SetGameLoadedOverride(1);
  bool raised = false;
  try {
    Method_Call(nullptr, nullptr, &result, method, 1, args);
  } catch (const TGCSLException& e) {
    raised = true;
    RValue copy = e.value;
    RValue_Free(&copy);
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_TRUE(raised || !g_callFatals.empty());
  g_callFatals.clear();
  RValue two[2];
  two[0] = args[0];
  two[1] = args[0];
  two[1].val = 8;
  EXPECT_EQ(Method_Call(nullptr, nullptr, &result, method, 2, two), 0);
  EXPECT_TRUE(g_callFatals.empty());
  EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 13);
  // Code that leaves plain numbers gives its caller no value.
  auto* numbers = new CScriptRef(0, VALUE_UNSET);
  numbers->m_pScript = scripts[14].get();
  RValue_InitUndefined(&result);
  EXPECT_EQ(Method_Call(nullptr, nullptr, &result, numbers, 0, nullptr), 0);
  EXPECT_TRUE(g_callFatals.empty());
  EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(VMCallsTest, CallsThroughAFunctionValue) {
  // Argument 0 of each run: a method of add_two (script 100000).
  auto* method = new CScriptRef(0, VALUE_UNSET);
  method->m_pScript = scripts[0].get();
  int32_t combine = -1;
  if (!Function_Find("vm_calls_combine", &combine)) {
    Function_Add(
        "vm_calls_combine",
        [](RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
          RValue_SetReal(result, argc == 2 ? args[0].val * 10 + args[1].val : -1);
        },
        -1, 0);
    Function_Find("vm_calls_combine", &combine);
  }
  struct Case {
    const char* name;
    std::string source;  // ends with the result on top
    uint32_t kind;       // of the result when there is no error
    double value;
    const char* error;   // the message of the error raised, or null
  };
  const std::string args34 = "push.d 3\nconv.d.v\npush.d 4\nconv.d.v\n";
  const std::string numberSelf = "push.d 0\nconv.d.v\n";
  const std::string undefinedSelf = "pusharg 0\n";
  const Case cases[] = {
      {"a script id", args34 + numberSelf + "push.d 100000\nconv.d.v\ncallv 2", VALUE_REAL, 7, nullptr},
      {"a script id as an int32", args34 + numberSelf + "pushi.i 0\nconv.i.v\npopz.v\npush.i 100000\nconv.i.v\ncallv 2",
       VALUE_REAL, 7, nullptr},
      {"padded to the declared count", "push.d 1\nconv.d.v\n" + undefinedSelf + "push.d 100001\nconv.d.v\ncallv 1",
       VALUE_UNDEFINED, 0, nullptr},
      {"a method value", args34 + numberSelf + "pusharg 0\ncallv 2", VALUE_REAL, 7, nullptr},
      {"a built-in by id", args34 + numberSelf + "push.d COMBINE\nconv.d.v\ncallv 2", VALUE_REAL, 43, nullptr},
      {"a script that calls another", "push.d 3\nconv.d.v\n" + numberSelf + "push.d 100006\nconv.d.v\ncallv 1",
       VALUE_REAL, 3, nullptr},
      {"a script that exits", numberSelf + "push.d 100009\nconv.d.v\ncallv 0", VALUE_UNDEFINED, 0, nullptr},
      {"an item below stays", "pushi.i 9\n" + args34 + numberSelf + "push.d COMBINE\nconv.d.v\ncallv 2\npopz.v",
       0xFFFFFFFF, 9, nullptr},
      {"an id that names nothing", numberSelf + "push.d 100050\nconv.d.v\ncallv 0", 0, 0,
       "attempting to call invalid function with script index 100050"},
      {"a negative id", numberSelf + "push.d -1\nconv.d.v\ncallv 0", 0, 0,
       "attempting to call invalid function with script index -1"},
      {"an undefined function value", numberSelf + "pusharg 5\ncallv 0", 0, 0, "Invalid callv target #2"},
      {"an error inside the callee", numberSelf + "push.d 100011\nconv.d.v\ncallv 0", 0, 0, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callFatals.clear();
    std::string source = WithIds(c.source);
    if (const size_t at = source.find("COMBINE"); at != std::string::npos) {
      source.replace(at, 7, std::to_string(combine));
    }
    const std::vector<uint8_t> code = VM_Assemble(source);
    RValue arg;
    arg.flags = 0;
    RValue_InitObject(&arg, method);
    VMBuffer buffer(code.data(), int32_t(code.size()));
    RValue top;
    top.flags = 0;
    RValue_InitUndefined(&top);
    std::string message;
    bool raised = false;
    Runtime_SetGameLoadedOverride(1);
    try {
      VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &top, nullptr, 1, &arg, 0);
    } catch (const TGCSLException& e) {
      raised = true;
      RValue field;
      field.flags = 0;
      RValue_InitUnset(&field);
      if (TGObjectBase* object = RValue_GetObject(&e.value)) JS_GetProperty(object, &field, "message");
      const char* text = RValue_GetCString(&field);
      message = text ? text : "";
      RValue copy = e.value;
      RValue_Free(&copy);
    }
    Runtime_SetGameLoadedOverride(-1);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    if (c.error) {
      EXPECT_TRUE(raised);
      if (std::strcmp(c.error, "?") != 0) {
        EXPECT_EQ(message, c.error);
      }
      continue;
    }
    ASSERT_FALSE(raised) << message;
    if (c.kind == 0xFFFFFFFF) {
      EXPECT_EQ(top.v32, int32_t(c.value));
      continue;
    }
    EXPECT_EQ(RValue_GetKind(&top), c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(top.val, c.value);
    }
    RValue_Free(&top);
  }
}

// Values and strings on the operand stacks of a run (its own and its called
// scripts') are released when an exception unwinds past the run or to a try
// block above them, and when a fatal error stops the run: afterwards only the
// run's argument holds the string.
TEST_F(VMCallsTest, ValuesOnTheStacksGoWhenARunStopsOrIsUnwound) {
  RValue arg;
  arg.flags = 0;
  RValue_InitString(&arg, "kept");
  const RefString* record = arg.pRefString;
  enum How { kThrown, kCaught, kQuiet, kReported };
  struct Case {
    const char* name;
    std::string source;
    How how;
  };
  const std::string enter = "pushi.i -1\nconv.i.v\npushaddr catch\nconv.i.v\ncall.i HOOK 2\npopz.v\n";
  const std::string leave = "push.d 0\nconv.d.v\nb done\ncatch:\ncall.i FINISH 0\npopz.v\ndone:\n";
  // A value, a string item, a value; the same dropped after the call.
  const std::string items = "pusharg 0\npusharg 0\nconv.v.s\npusharg 0\n";
  const std::string drop = "popz.v\npopz.v\npopz.s\npopz.v\n";
  // After a call (the last value was its argument) or a one-value result.
  const std::string dropAfterCall = "popz.v\npopz.s\npopz.v\n";
  const Case cases[] = {
      {"thrown here, past the run", items + "push.d 7\nconv.d.v\ncall.i THROW 1\n" + drop, kThrown},
      {"thrown two scripts down, past the run", items + "call.i 100015 1\n" + dropAfterCall, kThrown},
      {"caught here", enter + items + "push.d 7\nconv.d.v\ncall.i THROW 1\n" + drop + leave, kCaught},
      {"caught above two scripts' items", enter + items + "call.i 100015 1\n" + dropAfterCall + leave, kCaught},
      {"a fatal error in quiet mode", items + "call.i 100099 0\n" + drop, kQuiet},
      {"a fatal error in a called script", items + "call.i 100007 0\n" + drop, kQuiet},
      {"a reported fatal error in a called script", items + "call.i 100007 0\n" + drop, kReported},
      {"a fatal error inside a try block", enter + items + "call.i 100099 0\n" + drop + leave, kQuiet},
      // The failing instruction's own operands: a text that is no number is
      // reported (a script error raised here), an array is fatal.
      {"the operands of a failed and", items + "pusharg 0\nand.v.v\n" + dropAfterCall, kThrown},
      {"the operand of a failed neg", items + "neg.v\n" + dropAfterCall, kThrown},
      {"the operand of a failed not", items + "not.v\n" + dropAfterCall, kThrown},
      {"the operands of a failed or", items + "popz.v\ncall.i ARRAY 0\ncall.i ARRAY 0\nor.v.v\n" + dropAfterCall, kQuiet},
      {"the operand of a failed shl", items + "popz.v\ncall.i ARRAY 0\npush.d 1\nshl.d.v\n" + dropAfterCall, kReported},
  };
  Runtime_SetGameLoadedOverride(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callFatals.clear();
    g_VMEvalFailed = false;
    g_VMQuietMode = c.how == kQuiet;
    const std::vector<uint8_t> code = VM_Assemble(WithIds(c.source));
    VMBuffer buffer(code.data(), int32_t(code.size()));
    RValue top;
    top.flags = 0;
    RValue_InitUndefined(&top);
    bool thrown = false;
    try {
      VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &top, nullptr, 1, &arg, 0);
    } catch (const TGCSLException& e) {
      thrown = true;
      RValue copy = e.value;
      RValue_Free(&copy);
    }
    g_VMQuietMode = false;
    ASSERT_FALSE(buffer.m_refused) << buffer.m_refusal;
    EXPECT_EQ(thrown, c.how == kThrown);
    EXPECT_EQ(g_VMEvalFailed, c.how == kQuiet || c.how == kReported);
    EXPECT_EQ(g_callFatals.empty(), c.how != kReported) << (g_callFatals.empty() ? "" : g_callFatals[0]);
    if (c.how == kCaught) {
      EXPECT_EQ(RValue_GetKind(&top), uint32_t(VALUE_REAL));
      EXPECT_EQ(top.val, 7);
    } else {
      // A stopped run hands its caller no top item.
      EXPECT_EQ(RValue_GetKind(&top), uint32_t(VALUE_UNDEFINED));
    }
    RValue_Free(&top);
    EXPECT_EQ(record->RefCount(), 1);
    EXPECT_EQ(g_pCurrentVMExec, nullptr);
    // No try block the run entered stays open after it.
    EXPECT_EQ(Exception_InnermostTry(), nullptr);
    Exception_Reset();
  }
  Runtime_SetGameLoadedOverride(-1);
  RValue_Free(&arg);
}

// A report that raises partway through an instruction (the game loaded, no
// fatal hook) releases that instruction's own operands, and only once: the
// unwinder releases what lies beneath it. Each case runs with a value, a
// string item and a value beneath it, uncaught and inside a try block;
// afterwards only the run's argument holds the string.
TEST_F(VMCallsTest, AnInstructionsOwnOperandsGoWhenItsReportRaises) {
  // The string, and an array (no primitive for the script-language modes).
  RValue args[2];
  args[0].flags = args[1].flags = 0;
  RValue_InitString(&args[0], "kept");
  RValue_InitArray(&args[1]);
  const RefString* record = args[0].pRefString;
  const std::string member = std::to_string(Variable_FindOrAddInstanceName("leak_member"));
  struct Case {
    const char* name;
    std::string source;  // leaves what `drop` drops
    std::string drop;
    int64_t stringLimit;  // 0: none
  };
  const Case cases[] = {
      {"sub with a text that does not parse on the left", "pusharg 0\npush.d 1\nconv.d.v\nsub.v.v\n", "popz.v\n", 0},
      {"div with a text that does not parse on the right", "push.d 1\nconv.d.v\npusharg 0\ndiv.v.v\n", "popz.v\n", 0},
      {"mod of a string item", "push.d 1\nconv.d.v\npusharg 0\nconv.v.s\nmod.s.v\n", "popz.v\n", 0},
      {"add of a number and a text that does not parse", "push.d 1\nconv.d.v\npusharg 0\nadd.v.v\n", "popz.v\n",
       0},
      {"mul of a text by a number", "pusharg 0\npush.d 2\nconv.d.v\nmul.v.v\n", "popz.v\n", 0},
      {"two texts joined past the limit", "pusharg 0\npusharg 0\nadd.v.v\n", "popz.v\n", 6},
      {"lt of a text and a number", "pusharg 0\npush.d 1\nconv.d.v\nset.v.v lt\n", "popz.b\n", 0},
      {"ge of a string item and a number", "pusharg 0\nconv.v.s\npush.d 1\nset.d.s ge\n", "popz.b\n", 0},
      {"a member of a text on the stack", "pusharg 0\npushvar stacktop " + member + "\n", "popz.v\n", 0},
      {"an array-style read keyed by a text, no instance",
       "pusharg 0\npushi.i 0\nconv.i.v\npushvar array " + member + "\n", "popz.v\n", 0},
      {"a script-language add of a text and an array", "pusharg 0\npusharg 1\nadd.v.v mode=1\n", "popz.v\n", 0},
      {"an array-style read of a text target", "pushi.i 0\nconv.i.v\npusharg 0\npushvar array " + member + "\n",
       "popz.v\n", 0},
      {"an array-style store to a text target",
       "pusharg 0\npushi.i 0\nconv.i.v\npusharg 0\npopvar.v array " + member + "\n", "", 0},
      {"pushac on a text", "pusharg 0\npushi.i 0\npushac\n", "popz.v\n", 0},
      {"a store to self that fails", "pusharg 0\npopvar.v self " + member + "\n", "", 0},
  };
  const std::string enter = "pushi.i -1\nconv.i.v\npushaddr catch\nconv.i.v\ncall.i HOOK 2\npopz.v\n";
  const std::string leave = "push.d 0\nconv.d.v\nb done\ncatch:\ncall.i FINISH 0\npopz.v\ndone:\n";
  const std::string items = "pusharg 0\npusharg 0\nconv.v.s\npusharg 0\n";
  const std::string drop = "popz.v\npopz.s\npopz.v\n";
  Runtime_SetGameLoadedOverride(1);
  VM_SetFatalHook(nullptr);
  for (const Case& c : cases) {
    for (const bool caught : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (caught ? ", caught" : ", uncaught"));
      VM_SetMaxStringBytes(c.stringLimit);
      // Counted per case: one leak does not show in the cases after it.
      const int32_t before = record->RefCount();
      const std::string body = items + c.source + c.drop + drop;
      const std::vector<uint8_t> code = VM_Assemble(WithIds(caught ? enter + body + leave : body));
      VMBuffer buffer(code.data(), int32_t(code.size()));
      RValue top;
      top.flags = 0;
      RValue_InitUndefined(&top);
      bool thrown = false;
      try {
        VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &top, nullptr, 2, args, 0);
      } catch (const TGCSLException& e) {
        thrown = true;
        RValue copy = e.value;
        RValue_Free(&copy);
      }
      VM_SetMaxStringBytes(0);
      ASSERT_FALSE(buffer.m_refused) << buffer.m_refusal;
      EXPECT_EQ(thrown, !caught);
      RValue_Free(&top);
      EXPECT_EQ(record->RefCount(), before);
      EXPECT_EQ(g_pCurrentVMExec, nullptr);
      EXPECT_EQ(Exception_InnermostTry(), nullptr);
      Exception_Reset();
    }
  }
  EXPECT_EQ(record->RefCount(), 1);
  VM_SetFatalHook(RecordCallFatal);
  Runtime_SetGameLoadedOverride(-1);
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);
}

// With a breakpoint armed on the way to a failing instruction (its break
// word in the code), the items beneath that instruction are still found and
// released: the layout is read with the breakpoint's saved word. The break
// runs first (its word lifted around the covered instruction, armed again
// after it), so the failure meets an armed breakpoint.
TEST_F(VMCallsTest, ItemsBeneathAFailureGoWhileABreakpointIsArmed) {
  RValue arg;
  arg.flags = 0;
  RValue_InitString(&arg, "kept");
  const RefString* record = arg.pRefString;
  enum How { kThrown, kCaught, kQuiet };
  struct Case {
    const char* name;
    std::string source;
    How how;
  };
  const std::string enter = "pushi.i -1\nconv.i.v\npushaddr catch\nconv.i.v\ncall.i HOOK 2\npopz.v\n";
  const std::string leave = "push.d 0\nconv.d.v\nb done\ncatch:\ncall.i FINISH 0\npopz.v\ndone:\n";
  const std::string items = "pusharg 0\npusharg 0\nconv.v.s\npusharg 0\n";
  const std::string drop = "popz.v\npopz.s\npopz.v\n";
  const std::string raises = "pusharg 0\npush.d 1\nconv.d.v\nsub.v.v\npopz.v\n";
  const Case cases[] = {
      {"a report raised past the run", items + raises + drop, kThrown},
      {"a report caught by a try block", enter + items + raises + drop + leave, kCaught},
      {"a fatal error in quiet mode", items + "pushi.i 1\npushi.i 0\ndiv.i.i\npopz.i\n" + drop, kQuiet},
  };
  Runtime_SetGameLoadedOverride(1);
  VM_SetFatalHook(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = VM_Assemble(WithIds(c.source));
    // Listed, so that a breakpoint may stand in it; on the first instruction.
    CCode listed(95, 1);
    listed.m_pName = "armed";
    listed.m_pVMBuffer = new VMBuffer(bytes.data(), int32_t(bytes.size()));
    auto* first = reinterpret_cast<uint32_t*>(bytes.data());
    ASSERT_TRUE(Breakpoint_Add(first, 0, nullptr));
    Breakpoints_Apply();
    g_VMQuietMode = c.how == kQuiet;
    RValue top;
    top.flags = 0;
    RValue_InitUndefined(&top);
    bool thrown = false;
    try {
      VM_ExecuteBuffer(listed.m_pVMBuffer, "armed", nullptr, nullptr, &top, nullptr, 1, &arg, 0);
    } catch (const TGCSLException& e) {
      thrown = true;
      RValue copy = e.value;
      RValue_Free(&copy);
    }
    g_VMQuietMode = false;
    // Still armed after the run.
    EXPECT_EQ(*first, kVMBreakWord);
    Breakpoints_Lift();
    Breakpoints_Reset();
    ASSERT_FALSE(listed.m_pVMBuffer->m_refused) << listed.m_pVMBuffer->m_refusal;
    EXPECT_EQ(thrown, c.how == kThrown);
    RValue_Free(&top);
    EXPECT_EQ(record->RefCount(), 1);
    EXPECT_EQ(g_pCurrentVMExec, nullptr);
    EXPECT_EQ(Exception_InnermostTry(), nullptr);
    Exception_Reset();
  }
  VM_SetFatalHook(RecordCallFatal);
  Runtime_SetGameLoadedOverride(-1);
  RValue_Free(&arg);
}

// A method's "length" above the argument count pads the call with undefined
// arguments (a store to one then succeeds); the passed ones come back to the
// caller, the padding is released. Directly and through callv.
TEST_F(VMCallsTest, AMethodsLengthPadsItsArguments) {
  struct Case {
    const char* name;
    double length;  // NaN: no "length" property
    bool throughCallv;
    bool stored;  // the store to argument 2 succeeded
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"no length", none, false, false},
      {"a length of the argument count", 1, false, false},
      {"a length of 3", 3, false, true},
      {"a length of 3 through callv", 3, true, true},
      {"a negative length", -4, false, false},
      {"a huge length", 1e12, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callFatals.clear();
    auto* method = new CScriptRef(0, VALUE_UNSET);
    method->m_pScript = scripts[16].get();
    if (!std::isnan(c.length)) method->SetPropReal("length", c.length, 0);
    RValue methodValue;
    methodValue.flags = 0;
    RValue_InitObject(&methodValue, method);
    RValue arg;
    arg.flags = 0;
    RValue_InitString(&arg, "kept");
    const RefString* record = arg.pRefString;
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    if (c.throughCallv) {
      // The run's arguments: the string, then the method.
      RValue runArgs[2] = {arg, methodValue};
      const std::vector<uint8_t> code = VM_Assemble("pusharg 0\npush.d 0\nconv.d.v\npusharg 1\ncallv 1\nret.v");
      VMBuffer buffer(code.data(), int32_t(code.size()));
      VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &result, nullptr, 2, runArgs, 0);
      arg = runArgs[0];
    } else {
      Method_Call(nullptr, nullptr, &result, method, 1, &arg);
    }
    if (c.stored) {
      EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
      ASSERT_EQ(RValue_GetKind(&result), uint32_t(VALUE_STRING));
      EXPECT_EQ(result.pRefString, record);
      if (c.throughCallv) {
        // The run's argument and the result hold it; argument 2 let go.
        EXPECT_EQ(record->RefCount(), 2);
      } else {
        // The result alone: the callee's store to argument 0 came back to
        // the caller, and argument 2 let go.
        EXPECT_EQ(record->RefCount(), 1);
        EXPECT_EQ(RValue_GetKind(&arg), uint32_t(VALUE_REAL));
        EXPECT_EQ(arg.val, 4);
      }
    } else {
      // The store past the argument count fails and stops the run.
      EXPECT_FALSE(g_callFatals.empty());
      EXPECT_EQ(RValue_GetKind(&arg), uint32_t(VALUE_STRING));
    }
    RValue_Free(&result);
    RValue_Free(&arg);
    RValue_Free(&methodValue);
  }
}

namespace VM_Calls_test {
namespace {

// A native method's view of its call: argc * 1000 plus the arguments as
// decimal digits, first argument first (a text reads as 0); the self it ran
// with.
CInstance* g_nativeSelf = nullptr;
void DigitsOfArguments(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  g_nativeSelf = self;
  double digits = 0;
  for (int32_t k = 0; k < argc; ++k) digits = digits * 10 + (RValue_GetKind(&args[k]) == VALUE_REAL ? args[k].val : 0);
  RValue_SetReal(result, argc * 1000 + digits);
}

}  // namespace
}  // namespace VM_Calls_test

TEST_F(VMCallsTest, BoundArgumentsGoBeforeTheCallsOwn) {
  // self.tag + argument0 * 100 + argument1 * 10 + argument2.
  const int32_t tag = Variable_FindOrAddInstanceName("tag");
  const std::vector<uint8_t> bytes = VM_Assemble(
      "pusharg 0\npush.d 100\nconv.d.v\nmul.v.v\npusharg 1\npush.d 10\nconv.d.v\nmul.v.v\nadd.v.v\npusharg 2\n"
      "add.v.v\npushvar self " + std::to_string(tag) + "\nadd.v.v\nret.v");
  CCode code(-1, 1);
  code.m_pName = "three_digits";
  code.m_argCount = 3;
  code.m_localCount = 1;
  code.m_pVMBuffer = new VMBuffer(bytes.data(), int32_t(bytes.size()));
  CScript script;
  script.m_pName = "three_digits";
  script.m_pCode = &code;
  TGObjectBase* bound = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  Store(bound, "tag", Real(1000));
  RValue keepBound = Object(bound);
  GC_PushContainer(bound);
  // The bound values: 1, 2 and a string whose reference count is watched.
  auto withBoundArgs = [&](CScriptRef* method, bool isBound, bool withText) {
    if (isBound) {
      method->m_boundSelf.flags = 0;
      RValue_InitObject(&method->m_boundSelf, bound);
    }
    RValue* slot = method->FindOrAllocVarByName("[[BoundArgs]]");
    RefArray* array = RValue_InitArray(slot);
    array->Resize(withText ? 3 : 2);
    array->m_pElements[0].val = 1;
    array->m_pElements[1].val = 2;
    if (withText) RValue_InitString(&array->m_pElements[2], "bound");
    return array;
  };
  struct Case {
    const char* name;
    bool native;
    bool isBound;
    bool withText;
    double value;
  };
  const Case cases[] = {
      {"a bound script method runs with the struct", false, true, false, 1123},
      {"a bound native method", true, true, false, 3123},
      {"a bound native method with a text among them", true, true, true, 5203},
      {"an unbound method's bound values are not used", true, false, false, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callFatals.clear();
    g_nativeSelf = nullptr;
    auto* method = new CScriptRef(0, VALUE_UNSET);
    if (c.native) {
      method->m_builtin = DigitsOfArguments;
    } else {
      method->m_pScript = &script;
    }
    const RefArray* array = withBoundArgs(method, c.isBound, c.withText);
    RValue arg = Object(method);
    const std::vector<uint8_t> caller = VM_Assemble("push.d 3\nconv.d.v\npush.d 0\nconv.d.v\npusharg 0\ncallv 1");
    VMBuffer buffer(caller.data(), int32_t(caller.size()));
    RValue top;
    top.flags = 0;
    RValue_InitUndefined(&top);
    VM_ExecuteBuffer(&buffer, "caller", nullptr, nullptr, &top, nullptr, 1, &arg, 0);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    ASSERT_EQ(RValue_GetKind(&top), uint32_t(VALUE_REAL));
    EXPECT_EQ(top.val, c.value);
    if (c.native) {
      EXPECT_EQ(g_nativeSelf, c.isBound ? AsInstance(bound) : nullptr);
    }
    if (c.withText) {  // the call's copy is released
      EXPECT_EQ(array->m_pElements[2].pRefString->RefCount(), 1);
    }
    EXPECT_EQ(array->Length(), c.withText ? 3 : 2);
  }
  GC_PopContainers(1);
  RValue_Free(&keepBound);
}

// Arguments pushed over 4-byte items start off the 16-byte grid: the callee's
// frame, arguments and operand stack are laid out aligned all the same (the
// sanitizer build checks every access), and the caller's items below survive.
TEST_F(VMCallsTest, CallsOverOddItemsKeepFramesAligned) {
  struct Case {
    const char* name;
    std::string below;  // 4-byte items under the call
    std::string call;   // arguments and call; `add.v.i` adds the int32 9 below
    uint32_t kind;
    double value;
  };
  const std::string one = "pushi.i 9\n", two = "pushi.i 1\npushi.i 9\n", three = "pushi.i 1\npushi.i 2\npushi.i 9\n";
  const std::string addTwo = "push.d 3\nconv.d.v\npush.d 40\nconv.d.v\ncall.i 100000 2\nadd.v.i";
  const Case cases[] = {
      {"one item below", one, addTwo, VALUE_REAL, 52},
      {"two items below", two, addTwo, VALUE_REAL, 52},
      {"three items below", three, addTwo, VALUE_REAL, 52},
      {"no arguments, off the end", one, "call.i 100002 0\nadd.v.i", VALUE_REAL, 9},
      {"no arguments, the callee's local", three, "call.i 100005 0\nadd.v.i", VALUE_REAL, 11},
      {"a missing argument padded", one, "push.d 3\nconv.d.v\ncall.i 100001 1", VALUE_UNDEFINED, 0},
      {"the script named by argument 0", one,
       "push.d 7\nconv.d.v\npush.d 100003\nconv.d.v\ncall.i 499999 2\nadd.v.i", VALUE_REAL, 16},
      {"recursion", two, "push.d 5\nconv.d.v\ncall.i 100006 1\nadd.v.i", VALUE_REAL, 14},
      {"exit", three, "call.i 100009 0", VALUE_UNDEFINED, 0},
      {"an int32 returned", one, "call.i 100010 0\nadd.v.i", VALUE_REAL, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue top = RunSource(c.below + c.call);
    EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
    EXPECT_EQ(top.kind, c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(top.val, c.value);
    }
  }
}

// A struct property made of a getter and a setter (the pair "@@NewProperty@@"
// makes) whose methods are bytecode scripts: reads and writes of the property
// run them in the interpreter with the struct as self.
TEST_F(VMCallsTest, AccessorPropertiesRunBytecodeGettersAndSetters) {
  const std::string backing = std::to_string(Variable_FindOrAddInstanceName("backing"));
  struct Method {
    std::vector<uint8_t> bytes;
    std::unique_ptr<CCode> code;
    CScript script;
    CScriptRef* ref = nullptr;
  };
  auto make = [](Method& m, const char* name, const std::string& source, int32_t declared) {
    m.bytes = VM_Assemble(WithIds(source));
    m.code = std::make_unique<CCode>(-1, 1);
    m.code->m_pName = name;
    m.code->m_argCount = declared;
    m.code->m_localCount = 2;
    m.code->m_pVMBuffer = new VMBuffer(m.bytes.data(), int32_t(m.bytes.size()));
    m.script.m_pName = name;
    m.script.m_pCode = m.code.get();
    m.ref = new CScriptRef(0, VALUE_UNSET);
    m.ref->m_pScript = &m.script;
  };
  Method getter, setter, throwing;
  make(getter, "get_p", "pushvar self " + backing + "\npush.d 1\nconv.d.v\nadd.v.v\nret.v", 0);
  make(setter, "set_p", "pusharg 0\npush.d 2\nconv.d.v\nmul.v.v\npopvar.v self " + backing, 1);
  make(throwing, "get_q", "push.d 7\nconv.d.v\ncall.i THROW 1\nret.v", 0);

  int32_t newProperty = -1;
  ASSERT_TRUE(Function_Find("@@NewProperty@@", &newProperty));
  const char* name = nullptr;
  TBuiltinFunction makePair = nullptr;
  int32_t declared = 0;
  Function_GetInfo(newProperty, &name, &makePair, &declared);
  auto pair = [&](CScriptRef* set, CScriptRef* get) {
    RValue args[2] = {Object(set), Object(get)};
    RValue out = Unset();
    makePair(&out, nullptr, nullptr, 2, args);
    return out;
  };
  TGObjectBase* object = NewStruct();
  Store(m_global, "holder", Object(object));
  Store(object, "backing", Real(8));
  Store(object, "p", pair(setter.ref, getter.ref));
  Store(object, "q", pair(nullptr, throwing.ref));

  RValue read = Unset();
  JS_GetValue(object, &read, "p");
  EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
  ASSERT_EQ(RValue_GetKind(&read), uint32_t(VALUE_REAL));
  EXPECT_EQ(read.val, 9);

  RValue five = Real(5);
  JS_PutValue(object, &five, "p", false);
  EXPECT_TRUE(g_callFatals.empty()) << g_callFatals[0];
  JS_GetValue(object, &read, "p");
  EXPECT_EQ(read.val, 11);
  // The struct's printed form reads the property through its getter too.
  RValue text = Unset();
  RValue_InitUndefined(&text);
  JS_StructToString(&text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
  EXPECT_NE(std::string(RValue_GetCString(&text)).find("p : 11"), std::string::npos) << RValue_GetCString(&text);
  RValue_Free(&text);

  // A getter that throws: the exception reaches the reader, and the
  // collector's container stack is as it was.
  Runtime_SetGameLoadedOverride(1);
  const int32_t depth = GC_ContainerDepth();
  bool thrown = false;
  try {
    JS_GetValue(object, &read, "q");
  } catch (const TGCSLException& e) {
    thrown = true;
    RValue copy = e.value;
    RValue_Free(&copy);
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(GC_ContainerDepth(), depth);
  EXPECT_EQ(g_pCurrentVMExec, nullptr);
  Exception_Reset();
}
