// The interpreter's extended operations, the break word and the debug loop,
// with the debugger reached through recording hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_Exec.h"
#include "support/VMAssembler.h"

namespace VM_Extended_test {
namespace {

// Runs short assembled programs through VM_ExecuteBuffer and checks the value left on top, the
// fatal texts and what the debugger hooks were asked to do. The fixture installs hooks that share
// g_log: a test sets its answers there before a run and reads its counters afterwards. Arm plants
// a break word in code the buffer has already prepared, and RunBuffer does one run. The hooks, the
// breakpoint table, the step request and the failed flag are globals, so the fixture resets them
// around each test.
std::vector<std::string> g_breakFatals;
void RecordBreakFatal(const char* text) { g_breakFatals.push_back(text); }

// What the recording debugger saw.
struct DebuggerLog {
  int breakLoops = 0;
  int ticks = 0;
  int conditions = 0;
  // Holds each argument given to SetPaused, in call order, so its size is the number of calls.
  std::vector<bool> paused;
  // From here on the fields are answers a test chooses before the run; the hooks return them or
  // act on them and do not change them.
  double conditionValue = 0;
  bool conditionFails = false;
  bool restarting = false;
  bool server = true;
  bool mainLoop = false;
};
DebuggerLog g_log;

// Starts from the neutral set, so a hook not replaced here keeps its neutral behaviour. The
// lambdas capture nothing and reach their state through g_log.
VMDebugHooks RecordingHooks() {
  VMDebugHooks hooks = VM_NeutralDebugHooks();
  hooks.ServerExists = [] { return g_log.server; };
  hooks.MainLoopRunning = [] { return g_log.mainLoop; };
  hooks.Tick = [] { ++g_log.ticks; };
  hooks.BreakLoop = [] {
    ++g_log.breakLoops;
    return false;
  };
  hooks.EvaluateCondition = [](const uint8_t*, int32_t, RValue* out) {
    ++g_log.conditions;
    out->flags = 0;
    out->kind = VALUE_REAL;
    out->val = g_log.conditionValue;
    // Failure is reported through this global and not through the result, so conditionValue is
    // written to `out` in either case.
    if (g_log.conditionFails) g_VMEvalFailed = true;
  };
  hooks.SetPaused = [](bool paused) { g_log.paused.push_back(paused); };
  hooks.Restarting = [] { return g_log.restarting; };
  return hooks;
}

// Copies the bytes out because a byte vector promises no uint32_t object at `offset`. The caller
// must keep offset + 4 within the code.
uint32_t WordAt(const std::vector<uint8_t>& code, size_t offset) {
  uint32_t w;
  std::memcpy(&w, &code[offset], 4);
  return w;
}

// Prepares the buffer (verification sees the code unpatched), then arms a
// breakpoint at `offset` in entry 0.
void Arm(VMBuffer* buffer, std::vector<uint8_t>* code, size_t offset, uint8_t* condition = nullptr) {
  buffer->PrepareCode();
  // A fatal assertion leaves only this function; the calling test carries on with nothing armed.
  ASSERT_FALSE(buffer->m_refused) << buffer->m_refusal;
  Breakpoint& entry = g_Breakpoints[0];
  // Must be read before the break word goes in below, or the entry would save the break word
  // itself and the real instruction would be lost.
  entry.savedWord = WordAt(*code, offset);
  // Points into the vector's own storage, so the vector must not grow or be destroyed while the
  // entry is armed.
  entry.address = reinterpret_cast<uint32_t*>(code->data() + offset);
  entry.condition = condition;
  entry.conditionLength = condition ? 4 : 0;
  const uint32_t breakWord = kVMBreakWord;
  std::memcpy(code->data() + offset, &breakWord, 4);
}

// Zeroes the whole of `top` first, so that fields a run does not write still compare predictably,
// and clears a failure left by an earlier run. No arguments are passed, which is why pusharg 0
// gives undefined in the table below.
RValue RunBuffer(VMBuffer* buffer, CCode* code = nullptr) {
  RValue top;
  std::memset(static_cast<void*>(&top), 0, sizeof top);
  g_VMEvalFailed = false;
  VM_ExecuteBuffer(buffer, "test", nullptr, nullptr, &top, nullptr, 0, nullptr, 0, code);
  return top;
}

}  // namespace

// Installs the recording debugger for one test and puts everything back.
class DebugLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = DebuggerLog();
    saved = VM_DebugHooks();
    const VMDebugHooks hooks = RecordingHooks();
    VM_SetDebugHooks(&hooks);
    VM_ResetBreakpoints();
    g_DebugStep = DebugStepRequest();
    g_DebugBreakRequest = false;
    g_breakFatals.clear();
    VM_SetFatalHook(RecordBreakFatal);
  }
  void TearDown() override {
    VM_SetFatalHook(nullptr);
    VM_SetDebugHooks(&saved);
    VM_ResetBreakpoints();
    g_DebugStep = DebugStepRequest();
    g_DebugBreakRequest = false;
    g_VMEvalFailed = false;
  }
  VMDebugHooks saved = VM_NeutralDebugHooks();
};

}  // namespace VM_Extended_test

using namespace VM_Extended_test;

TEST_F(DebugLoopTest, ExtendedOperations) {
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;        // of the 16 bytes on top; 0xFFFFFFFF: a raw int32 is compared
    int64_t value;        // int32 on top, or a reference's payload
    const char* fatal;    // or null
  };
  // isnullish leaves the tested value beneath its answer. The branch uses up the answer, so both
  // paths need a popz.v before they push their 1 or 0.
  const Case cases[] = {
      {"chkindex 31999 passes, the index stays", "pushi.i 31999\nchkindex", 0xFFFFFFFF, 31999, nullptr},
      {"chkindex 32000", "pushi.i 32000\nchkindex", 0xFFFFFFFF, 32000, "Array index must be < 32000"},
      {"chkindex -1", "pushi.i -1\nchkindex", 0xFFFFFFFF, -1, "Array index must be positive"},
      {"isnullish of undefined", "pusharg 0\nisnullish\nbf no\npopz.v\npushi.i 1\nb end\nno:\npopz.v\npushi.i 0\nend:",
       0xFFFFFFFF, 1, nullptr},
      {"isnullish keeps its value", "pusharg 0\nisnullish\npopz.i", VALUE_UNDEFINED, 0, nullptr},
      {"isnullish of the number 0",
       "pushi.i 0\nconv.i.v\nisnullish\nbt yes\npopz.v\npushi.i 0\nb end\nyes:\npopz.v\npushi.i 1\nend:", 0xFFFFFFFF,
       0, nullptr},
      {"pushref of an instance", "pushref 14 5", VALUE_REF, (int64_t(0x4000001) << 32) | 5, nullptr},
      {"pushref of a sprite", "pushref 1 3", VALUE_REF, (int64_t(0x1000001) << 32) | 3, nullptr},
      {"isstaticok without a code object", "isstaticok", 0xFFFFFFFF, 0, nullptr},
      {"setowner pops its token", "pushi.i 9\npushi.i 77\nsetowner", 0xFFFFFFFF, 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_breakFatals.clear();
    g_log.server = false;
    const std::vector<uint8_t> code = VM_Assemble(c.source);
    VMBuffer buffer(code.data(), int32_t(code.size()));
    const RValue top = RunBuffer(&buffer);
    // A row with a fatal checks just the text and that there was exactly one; its value column is
    // not compared.
    if (c.fatal) {
      ASSERT_EQ(g_breakFatals.size(), 1u);
      EXPECT_EQ(g_breakFatals[0], c.fatal);
      continue;
    }
    EXPECT_TRUE(g_breakFatals.empty()) << g_breakFatals[0];
    if (c.kind == 0xFFFFFFFF) {
      EXPECT_EQ(top.v32, int32_t(c.value));
    } else {
      EXPECT_EQ(top.kind, c.kind);
      EXPECT_EQ(top.flags, 0u);
      // For the undefined row only kind and flags count. A reference carries its index in the low
      // 32 bits, as with the 5 of "pushref 14 5", and the other word in the high 32.
      if (c.kind == VALUE_REF) {
        EXPECT_EQ(top.v64, c.value);
      }
    }
  }
  // Checked after the loop because the last row is the one that runs setowner: it takes the 77 and
  // leaves the 9 below it on top.
  EXPECT_EQ(g_ArrayOwner, 77);
}

TEST_F(DebugLoopTest, StaticsAreMarkedInTheCodeObjectsStruct) {
  g_log.server = false;
  // Adding the two answers shows both in one number: 0 + 1 on the first run, 1 + 1 on the second,
  // since the mark lives in the code object and outlasts the run.
  const std::vector<uint8_t> code = VM_Assemble("isstaticok\nsetstatic\nisstaticok\nadd.i.i");
  CCode object(-1, 1);
  object.m_pName = "with_statics";
  VMBuffer buffer(code.data(), int32_t(code.size()));
  // Before: 0; after setstatic: 1.
  EXPECT_EQ(RunBuffer(&buffer, &object).v32, 1);
  ASSERT_NE(object.m_pStatic, nullptr);
  EXPECT_STREQ(object.m_pStatic->m_pClassName, "with_statics");
  // The marker stays for the next run.
  EXPECT_EQ(RunBuffer(&buffer, &object).v32, 2);
}

TEST_F(DebugLoopTest, BreakpointStopsRunsItsInstructionAndRearms) {
  struct Case {
    const char* name;
    bool withCondition;
    double conditionValue;
    bool conditionFails;
    bool restarting;
    int breakLoops;
  };
  const Case cases[] = {
      {"unconditional", false, 0, false, false, 1},
      {"condition 0 does not stop", true, 0, false, false, 0},
      {"condition 0.5 does not stop", true, 0.5, false, false, 0},
      {"condition 1 stops", true, 1, false, false, 1},
      {"a failed condition stops", true, 0, true, false, 1},
      {"a restart leaves the breakpoint lifted", false, 0, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log, the breakpoint table and the recorded fatals, so every row counts from zero.
    SetUp();
    g_log.conditionValue = c.conditionValue;
    g_log.conditionFails = c.conditionFails;
    g_log.restarting = c.restarting;
    // pushi.i takes 4 bytes, so offset 4 is the push of 7. A result of 12 is possible only if that
    // push still runs after the break word is handled.
    std::vector<uint8_t> code = VM_Assemble("pushi.i 5\npushi.i 7\nadd.i.i");
    const uint32_t original = WordAt(code, 4);
    // The bytes are arbitrary, since the recording hook ignores the condition's code and answers
    // from g_log.
    uint8_t condition[4] = {1, 2, 3, 4};
    VMBuffer buffer(code.data(), int32_t(code.size()));
    Arm(&buffer, &code, 4, c.withCondition ? condition : nullptr);
    EXPECT_EQ(RunBuffer(&buffer).v32, 12);
    EXPECT_TRUE(g_breakFatals.empty());
    EXPECT_EQ(g_log.breakLoops, c.breakLoops);
    EXPECT_EQ(g_log.conditions, c.withCondition ? 1 : 0);
    EXPECT_EQ(g_log.paused.size(), size_t(c.breakLoops));
    // In the failed-condition row the hook sets this flag during the run, so the debug loop has to
    // clear it before the run ends.
    EXPECT_FALSE(g_VMEvalFailed);
    EXPECT_EQ(WordAt(code, 4), c.restarting ? original : kVMBreakWord);
  }
}

TEST_F(DebugLoopTest, ArmedBreakpointsAlwaysRunThroughTheDebugLoop) {
  // The prepared handlers belong to the unpatched words (a break word is
  // shorter than a push.d): with a breakpoint armed even a run without a
  // server decodes each word, and it does not wait.
  std::vector<uint8_t> code = VM_Assemble("push.d 5\npush.d 7\nadd.d.d");
  VMBuffer buffer(code.data(), int32_t(code.size()));
  // push.d is a 4-byte word and an 8-byte operand, so the second one starts at 12. The break word
  // replaces only its first 4 bytes and leaves the operand in place.
  Arm(&buffer, &code, 12);
  g_log.server = false;
  EXPECT_EQ(RunBuffer(&buffer).val, 12.0);
  EXPECT_EQ(g_log.breakLoops, 0);
  EXPECT_EQ(g_log.paused.size(), 1u);
  // The second run relies on the first having put the break word back. The log is not cleared
  // between them, so the counts below add up over both runs.
  g_log.server = true;
  EXPECT_EQ(RunBuffer(&buffer).val, 12.0);
  EXPECT_EQ(g_log.breakLoops, 1);
  EXPECT_EQ(WordAt(code, 12), kVMBreakWord);
}

TEST_F(DebugLoopTest, BrokenPatchesStopTheRun) {
  // A break word no entry holds would run itself forever.
  std::vector<uint8_t> code = VM_Assemble("pushi.i 5\npushi.i 7\nadd.i.i");
  VMBuffer buffer(code.data(), int32_t(code.size()));
  // Prepared while the code is still sound; the patch that follows bypasses Arm, so no entry holds
  // the saved word.
  buffer.PrepareCode();
  const uint32_t breakWord = kVMBreakWord;
  std::memcpy(code.data() + 4, &breakWord, 4);
  RunBuffer(&buffer);
  ASSERT_FALSE(g_breakFatals.empty());
  EXPECT_EQ(g_breakFatals[0], "Unhandled break instruction ffff0000");

  // A word patched after verification that pops past the frame.
  g_breakFatals.clear();
  std::vector<uint8_t> popping = VM_Assemble("pushi.i 1\npopz.i\npushi.i 2\npopz.i");
  VMBuffer second(popping.data(), int32_t(popping.size()));
  second.PrepareCode();
  // Copies the popz.i at offset 4 over the pushi.i at offset 8. The first pair has already emptied
  // the stack by then, so the pop at 8 finds nothing.
  std::memcpy(popping.data() + 8, popping.data() + 4, 4);
  RunBuffer(&second);
  ASSERT_FALSE(g_breakFatals.empty());
  EXPECT_EQ(g_breakFatals[0], "Operand stack underflow at offset 8 in test");
}

TEST_F(DebugLoopTest, BreakRequestStopsAtTheNextInstruction) {
  g_DebugBreakRequest = true;
  // A step is pending along with the break request. The single stop must consume both, or later
  // instructions of the same run could stop again.
  g_DebugStep.kind = 1;
  const std::vector<uint8_t> code = VM_Assemble("pushi.i 5\npushi.i 7\nadd.i.i");
  VMBuffer buffer(code.data(), int32_t(code.size()));
  EXPECT_EQ(RunBuffer(&buffer).v32, 12);
  EXPECT_EQ(g_log.breakLoops, 1);
  EXPECT_FALSE(g_DebugBreakRequest);
  EXPECT_EQ(g_DebugStep.kind, -1);
}

TEST_F(DebugLoopTest, StepsEndWhereTheLineOrDepthAllows) {
  // Three lines of source; the line table maps offsets 0, 4 and 8 to them.
  static const char kSource[] = "a\nb\nc\n";
  static const char kOther[] = "other";
  // The second number of each entry is a position in kSource: 0, 2 and 4 are where "a", "b" and
  // "c" begin.
  static const LineTableEntry kLines[] = {{0, 0}, {4, 2}, {8, 4}};
  const std::vector<uint8_t> code = VM_Assemble("pushi.i 5\npushi.i 7\nadd.i.i");
  struct Case {
    const char* name;
    int32_t kind;
    const char* source;
    int32_t depth;
    int breakLoops;
  };
  // The step is expected to end at most once per run, although the code crosses three lines. The
  // two "over" rows differ only in recorded depth: 1 lets the step end in this run, 0 does not.
  const Case cases[] = {
      {"into: the next line", 0, kSource, 1, 1},
      {"over at the same depth", 1, kSource, 1, 1},
      {"over from a shallower depth runs on", 1, kSource, 0, 0},
      {"out within the same source runs on", 2, kSource, 1, 0},
      {"out into another source", 2, kOther, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.breakLoops = 0;
    g_DebugStep = {c.kind, 1, c.source, c.depth};
    CCode object(-1, 1);
    object.m_pName = "stepping";
    object.m_pSource = kSource;
    object.m_pVMBuffer = new VMBuffer(code.data(), int32_t(code.size()));
    object.m_pLineTable = new VMBuffer(reinterpret_cast<const uint8_t*>(kLines), int32_t(sizeof kLines));
    // Runs the object's own buffer, so that the offsets reached are the ones its line table
    // describes.
    EXPECT_EQ(RunBuffer(object.m_pVMBuffer, &object).v32, 12);
    EXPECT_EQ(g_log.breakLoops, c.breakLoops);
  }
}

TEST_F(DebugLoopTest, PacingServicesTheDebuggerRarely) {
  g_log.mainLoop = true;
  // One instruction, then 16,000 passes of 6: 96,001 instructions.
  const std::vector<uint8_t> code = VM_Assemble(
      "pushi.i 0\n"
      "top:\n"
      "pushi.i 1\nadd.i.i\ndup.i 0\npush.i 16000\nset.i.i lt\nbt top\n");
  struct Case {
    const char* name;
    // Set far in the past, the time since the last service is huge; set far in the future, no time
    // has passed, so no tick is due however many instructions run.
    int64_t lastTick;
    int ticks;
  };
  const Case cases[] = {
      {"long since the last service", -(int64_t(1) << 40), 4},
      {"serviced just now", int64_t(1) << 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.ticks = 0;
    // Restarted for each row, so that the number of ticks does not depend on how many instructions
    // earlier runs executed.
    g_VMInstructionCounter = 0;
    g_DebugLastTickTime = c.lastTick;
    VMBuffer buffer(code.data(), int32_t(code.size()));
    EXPECT_EQ(RunBuffer(&buffer).v32, 16000);
    EXPECT_EQ(g_log.ticks, c.ticks);
  }
  // TearDown does not reset this one. Left at 2 to the power 60, it would keep later tests from
  // seeing a tick.
  g_DebugLastTickTime = 0;
}
