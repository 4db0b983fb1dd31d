// The compiled-script layer: values release what they hold and frames stay
// balanced whichever way a function is left.
#include <gtest/gtest.h>

#include <utility>

#include "Code/Code_Runtime.h"
#include "Script/Script_Native.h"
#include "core/RuntimeTestSupport.h"

namespace {

using ScriptNativeTest = RuntimeTest;

// The value starts as undefined so that RValue_SetString finds no earlier contents to release. The
// caller owns the single string reference.
RValue MakeString(const char* text) {
  RValue v;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  RValue_SetString(&v, text);
  return v;
}

TEST_F(ScriptNativeTest, ValuesGiveTheirStringReferencesBack) {
  RValue original = MakeString("feather");
  RefString* record = original.pRefString;
  ASSERT_EQ(record->RefCount(), 1);
  {
    ScriptValue a(original);
    EXPECT_EQ(record->RefCount(), 2);
    ScriptValue b = a;  // copy adds a reference
    EXPECT_EQ(record->RefCount(), 3);
    ScriptValue c = std::move(b);  // move takes it over
    EXPECT_EQ(record->RefCount(), 3);
    // The moved-from value is undefined, so its destructor gives back nothing.
    EXPECT_EQ(b.Kind(), VALUE_UNDEFINED);
    ScriptValue d(1.0);
    d = c;  // assignment over a number
    EXPECT_EQ(record->RefCount(), 4);
    d = ScriptValue(2.0);  // and back: the string reference goes
    EXPECT_EQ(record->RefCount(), 3);
    a = a;  // self-assignment keeps the count
    EXPECT_EQ(record->RefCount(), 3);
    // Release hands the reference to a raw RValue without touching the count, and Adopt takes it
    // over the same way. The three left are held by original, a and back.
    RValue out = c.Release();
    EXPECT_EQ(record->RefCount(), 3);
    ScriptValue back = ScriptValue::Adopt(out);
    EXPECT_EQ(record->RefCount(), 3);
  }
  EXPECT_EQ(record->RefCount(), 1);
  RValue_Free(&original);
}

// The counter rises just before the error, so a value of 1 shows that both guards were already
// live when the exception started.
void Inner(int* reached) {
  ScriptFrameGuard frame("gml_Script_inner", 3);
  ScriptValue local = ScriptValue::Adopt(MakeString("temporary"));  // released by the unwinding
  ++*reached;
  Runtime_Error("thrown through the frames");
}

void Outer(int* reached) {
  ScriptFrameGuard frame("gml_Script_outer");
  frame.SetLine(7);
  EXPECT_EQ(g_pScriptFrameHead, frame.Frame());
  Inner(reached);
}

TEST_F(ScriptNativeTest, FramesStayBalancedWhenAnExceptionPassesThrough) {
  // The head is compared with its value at entry, so the test does not depend on an empty list.
  ScriptFrame* const before = g_pScriptFrameHead;
  {
    ScriptFrameGuard a("a");
    {
      ScriptFrameGuard b("b", 2);
      EXPECT_EQ(g_pScriptFrameHead, b.Frame());
      EXPECT_EQ(g_pScriptFrameHead->previous, a.Frame());
    }
    EXPECT_EQ(g_pScriptFrameHead, a.Frame());
  }
  EXPECT_EQ(g_pScriptFrameHead, before);

  Runtime_SetGameLoadedOverride(1);
  int reached = 0;
  bool caught = false;
  try {
    Outer(&reached);
  } catch (TGCSLException& e) {
    caught = true;
    // Whoever catches the exception releases the value it carries.
    RValue_Free(&e.value);
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_TRUE(caught);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(g_pScriptFrameHead, before);
}

}  // namespace
