// base_entity: the update and draw switches as derived objects and owners
// use them, methods read from their variables at the moment of the call, and
// the engine's own drawing of a child without a Draw event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/UIFixture.h"

namespace ui_entity_test {
namespace {

using uitest::UITest;

class EntityTest : public UITest {};
class EntityDrawTest : public UITest {
  bool RecordsDraws() const override { return true; }
};

// Switch calls from creation, then three frames: the pair of switches, what
// is_update and is_draw answer, and whether the Step event did its work.
TEST_F(EntityTest, SwitchesGiveTheFourStatesAndTheStepFollowsTheUpdateSwitch) {
  struct Case {
    std::vector<const char*> calls;
    bool update, draw;
  } const cases[] = {
      {{}, false, false},                               // idle until its owner enables it
      {{"enable"}, true, true},                         // active
      {{"enable", "enable"}, true, true},               // twice changes nothing
      {{"disable"}, false, false},                      // disable on idle changes nothing
      {{"enable_update"}, true, false},                 // hidden: steps, not drawn
      {{"enable_draw"}, false, true},                   // a still picture
      {{"enable", "disable_update"}, false, true},      // frozen
      {{"enable", "disable_draw"}, true, false},        // hidden
      {{"enable", "disable"}, false, false},            // idle again
      {{"enable_update", "enable_draw"}, true, true},   // active by halves
  };
  for (const Case& k : cases) {
    std::string trace;
    for (const char* call : k.calls) trace += std::string(call) + " ";
    SCOPED_TRACE(trace);
    const int32_t id = Make(uitest::kEntity);
    for (const char* call : k.calls) EXPECT_TRUE(game.Call(id, call).IsUndefined()) << call;
    game.Frames(3);
    EXPECT_EQ(Truth(id, "_isUpdate"), k.update);
    EXPECT_EQ(Truth(id, "_isDraw"), k.draw);
    EXPECT_EQ(Ask(id, "is_update"), k.update);
    EXPECT_EQ(Ask(id, "is_draw"), k.draw);
    EXPECT_EQ(Real(id, "steps"), k.update ? 3 : 0);
    game.Destroy(id);
  }
}

TEST_F(EntityTest, FreezingKeepsTheWorkWhereItIsAndResumingGoesOnFromThere) {
  const int32_t id = Make(uitest::kEntity);
  game.Call(id, "enable");
  game.Frames(2);
  game.Call(id, "disable_update");
  game.Frames(3);
  EXPECT_EQ(Real(id, "steps"), 2);
  EXPECT_TRUE(Truth(id, "_isDraw"));
  game.Call(id, "enable_update");
  game.Frames(1);
  EXPECT_EQ(Real(id, "steps"), 3);
}

// A disable from inside the object's own Step event: the rest of that event
// runs, and the object is idle from the next step on.
TEST_F(EntityTest, ADisableInsideTheStepLetsTheStepFinish) {
  const int32_t id = Make(uitest::kEntity);
  game.Set(id, "disableAtStep", 2);
  game.Call(id, "enable");
  game.Frames(4);
  EXPECT_EQ(Real(id, "steps"), 2);
  EXPECT_EQ(Real(id, "stepEnds"), 2);
  EXPECT_FALSE(Ask(id, "is_update"));
  EXPECT_FALSE(Ask(id, "is_draw"));
}

// `enable` calls whatever `enable_draw` holds when it runs: a child that
// binds its own after the inherited Create replaces it for every caller.
TEST_F(EntityTest, AChildsOwnSwitchMethodIsTheOneTheCompositeCalls) {
  const int32_t child = Make(uitest::kOverride);
  const int32_t plain = Make(uitest::kEntity);
  game.Call(child, "enable");
  game.Call(plain, "enable");
  EXPECT_TRUE(Truth(child, "overridden"));
  EXPECT_TRUE(Truth(child, "_isDraw"));
  EXPECT_TRUE(Truth(child, "_isUpdate"));
  EXPECT_TRUE(Truth(plain, "_isDraw"));
  EXPECT_TRUE(game.Get(plain, "overridden").IsUndefined());
}

TEST_F(EntityDrawTest, TheHooksAnswerUndefinedAndChangeNothing) {
  const int32_t id = Make(uitest::kEntity);
  game.Call(id, "enable_update");
  EXPECT_TRUE(game.Call(id, "update").IsUndefined());
  EXPECT_TRUE(game.Call(id, "draw").IsUndefined());
  EXPECT_TRUE(Truth(id, "_isUpdate"));
  EXPECT_FALSE(Truth(id, "_isDraw"));
  game.ClearDraws();
  game.Frames(1);
  EXPECT_EQ(game.DrawnVertices().size(), 6u);  // only the engine's drawing of its sprite
}

// Without a Draw event of its own or inherited, the engine draws the sprite:
// the draw switch only matters to Draw events that test it.
TEST_F(EntityDrawTest, AChildWithASpriteAndNoDrawEventIsDrawnWhateverTheDrawSwitch) {
  for (const char* call : {"disable", "enable"}) {
    SCOPED_TRACE(call);
    const int32_t id = Make(uitest::kEntity, 300, 200);
    game.Call(id, call);
    game.ClearDraws();
    game.Frames(1);
    const std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].left, 300.0f);
    EXPECT_EQ(quads[0].top, 200.0f);
    game.Destroy(id);
  }
}

}  // namespace
}  // namespace ui_entity_test
