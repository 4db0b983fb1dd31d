// Globals in saved games: the values travel under the ids the globals live
// at, a save of another game is refused, and a short save changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufferTestSupport.h"
#include "Code/Code_Variable.h"
#include "Room/Room_GameState.h"
#include "core/RuntimeTestSupport.h"

namespace {

class GlobalsSaveTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    m_savedCount = g_VariableGlobalCount;
    // The three globals take the first ids past the runtime's own
    // properties of the global object ("@@" names, such as the root
    // container's), which a save and a load leave alone.
    for (s_first = 0; IsEngineName(Id(0)) || IsEngineName(Id(1)) || IsEngineName(Id(2));) ++s_first;
    g_VariableGlobalCount = s_first + 3;
    Variable_Global_Init();
  }
  void TearDown() override {
    g_VariableGlobalCount = m_savedCount;
    Variable_Global_FreeFlags();
    RuntimeTest::TearDown();
  }

  static int32_t Id(int32_t k) { return kVariableIdBase + s_first + k; }
  static bool IsEngineName(int32_t id) { return std::string(Variable_GetName(id)).rfind("@@", 0) == 0; }
  static inline int32_t s_first = 0;

  // score = 12.5, name = "corvid", list = [1, 2, 3]; global 1 flagged.
  void FillGlobals() {
    RValue v = Real(12.5);
    Variable_Global_Set(Id(0), kArrayIndexNone, &v);
    RValue s;
    s.flags = 0;
    s.kind = VALUE_UNDEFINED;
    RValue_SetString(&s, "corvid");
    Variable_Global_Set(Id(1), kArrayIndexNone, &s);
    RValue_Free(&s);
    for (int32_t i = 0; i < 3; ++i) {
      RValue e = Real(i + 1);
      Variable_Global_Set(Id(2), i, &e);
    }
    Variable_Global_SetFlag(Id(1), true);
  }
  // Overwrites every global with a number and clears the flags.
  void ScrambleGlobals() {
    for (int32_t k = 0; k < 3; ++k) {
      RValue v = Real(-1);
      Variable_Global_Set(Id(k), kArrayIndexNone, &v);
    }
    Variable_Global_Init();
  }
  static double Element(int32_t id, int32_t index) {
    RValue out = Unset();
    Variable_Global_Get(id, index, &out, false, false);
    const double x = RValue_GetKind(&out) == VALUE_REAL ? out.val : -999;
    RValue_Free(&out);
    return x;
  }
  static std::string Text(int32_t id) {
    RValue out = Unset();
    Variable_Global_Get(id, kArrayIndexNone, &out, false, false);
    std::string t = RValue_GetKind(&out) == VALUE_STRING ? RValue_GetCString(&out) : "<not a string>";
    RValue_Free(&out);
    return t;
  }
  static std::vector<uint8_t> Saved() {
    Buffer_Standard buffer(16, eBuffer_Grow, 1);
    EXPECT_TRUE(Variable_Global_Save(&buffer));
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
  }

  int32_t m_savedCount = 0;
};

TEST_F(GlobalsSaveTest, RoundTripPutsEveryGlobalBackAtItsId) {
  FillGlobals();
  const std::vector<uint8_t> bytes = Saved();
  ScrambleGlobals();
  // A value parked at the small key 0 must not be what the load fills.
  RValue decoy = Real(77);
  Variable_Global_Set(0, kArrayIndexNone, &decoy);

  BytesBuffer in(bytes);
  ASSERT_TRUE(Variable_Global_Load(&in));
  EXPECT_EQ(Element(Id(0), kArrayIndexNone), 12.5);
  EXPECT_EQ(Text(Id(1)), "corvid");
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Element(Id(2), i), i + 1) << i;
  EXPECT_EQ(Element(0, kArrayIndexNone), 77);
  EXPECT_TRUE(Variable_IsGlobalVar(Id(1)));
  EXPECT_FALSE(Variable_IsGlobalVar(Id(0)));
  EXPECT_EQ(in.GetPosition(), static_cast<int32_t>(bytes.size()));
}

TEST_F(GlobalsSaveTest, RefusedLoadsChangeNothing) {
  FillGlobals();
  const std::vector<uint8_t> full = Saved();
  g_VariableGlobalCount = s_first + 2;
  const std::vector<uint8_t> otherGame = Saved();
  g_VariableGlobalCount = s_first + 3;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool formatMessage;
  };
  std::vector<Case> cases = {
      {"another game's G", otherGame, true},
      {"empty", {}, false},
      {"cut inside the values", std::vector<uint8_t>(full.begin(), full.begin() + 20), false},
      {"cut inside the flags", std::vector<uint8_t>(full.begin(), full.end() - 4), false},
  };
  for (const Case& c : cases) {
    ScrambleGlobals();
    m_errors.Clear();
    BytesBuffer in(c.bytes);
    EXPECT_FALSE(Variable_Global_Load(&in)) << c.what;
    EXPECT_EQ(Element(Id(0), kArrayIndexNone), -1) << c.what;
    EXPECT_EQ(Element(Id(2), kArrayIndexNone), -1) << c.what;
    EXPECT_FALSE(Variable_IsGlobalVar(Id(1))) << c.what;
    EXPECT_EQ(m_errors.Contains("Save game format has changed"), c.formatMessage) << c.what;
  }
}

// The runtime's own property on the global object, the collector's root
// container, can have an id among the globals' ids (its name is entered
// when the global object is made, before the scripts' names). A save and a
// load leave it where it is: a load that put a copy there orphaned the
// container, and a full collection freed it with what it roots.
TEST_F(GlobalsSaveTest, TheRootContainerStaysThroughASaveAndALoad) {
  const int32_t container = Variable_FindInstanceName("@@ObjectContainer@@");
  ASSERT_GE(container, kVariableIdBase);
  g_VariableGlobalCount = container - kVariableIdBase + 2;
  Variable_Global_Init();
  TGObjectBase* rooted = NewStruct();
  GC_AddToRoot(rooted);
  RValue after = Real(5);
  Variable_Global_Set(container + 1, kArrayIndexNone, &after);

  const std::vector<uint8_t> bytes = Saved();
  RValue changed = Real(-1);
  Variable_Global_Set(container + 1, kArrayIndexNone, &changed);
  BytesBuffer in(bytes);
  ASSERT_TRUE(Variable_Global_Load(&in));

  const RValue* slot = m_global->FindOwnVar(container);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(RValue_GetKind(slot), VALUE_OBJECT);
  EXPECT_EQ(slot->pObj, g_GCRootContainer);
  EXPECT_EQ(Element(container + 1, kArrayIndexNone), 5);
  GC_CollectAll();
  EXPECT_TRUE(IsLive(g_GCRootContainer));
  EXPECT_TRUE(IsLive(rooted));
}

}  // namespace
