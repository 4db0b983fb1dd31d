// The game room played through the real objects (stage, blocks, paddle,
// shots, dialogs, the system singleton): a stage whose last blocks fall to
// shots clears, the stage clear sweeps the field and stops the fireworks
// sound, and the all-clear road runs through the next-stage dialog, the
// illustration view and on into room 5 or back to the title (room 2)
// without a script error, for every area; the pause road leads to the title
// too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "GameResources.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"

namespace ingame_road_test {
namespace {

using gameharness::Value;
using ingamefixture::Phase;
using ingamefixture::RunTo;

class RoadTest : public ::testing::Test {
 protected:
  void TearDown() override { game.Stop(); }

  void Enter(int area) {
    ctrl = ingamefixture::EnterGameRoom(game, ingamefixture::RealGameSetup(45), area);
    ASSERT_GE(ctrl, 0);
    stage = static_cast<int32_t>(game.Get(ctrl, "_stage").Real());
    ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 400)) << Phase(game, ctrl) << game.Output();
  }

  double Count(int32_t object) { return game.Builtin("instance_number", {object}).Real(); }
  double BlocksLeft() { return game.Call(stage, "get_block_num").Real(); }
  int32_t Element(const Value& array, int i) {
    return static_cast<int32_t>(game.Builtin("array_get", {array, i}).Real());
  }

  // Every block but the ones `keep` chooses is taken out of its cell and
  // destroyed, as if broken, and the stage recounts.
  void Thin(const std::function<bool(int row, int col)>& keep) {
    const int rows = static_cast<int>(game.Get(stage, "_maxRow").Real());
    const int cols = static_cast<int>(game.Get(stage, "_maxColumn").Real());
    const Value grid = game.Get(stage, "_block");
    for (int row = 0; row < rows; ++row) {
      const Value cells = game.Builtin("array_get", {grid, row});
      for (int col = 0; col < cols; ++col) {
        const Value block = game.Builtin("array_get", {cells, col});
        if (block.IsUndefined() || keep(row, col)) continue;
        game.Destroy(static_cast<int32_t>(block.Real()));
        game.Builtin("array_set", {cells, col, Value()});
      }
    }
    game.Call(stage, "update_block_num");
  }
  bool HasBlock(int row, int col) {
    const Value cells = game.Builtin("array_get", {game.Get(stage, "_block"), row});
    return !game.Builtin("array_get", {cells, col}).IsUndefined();
  }

  void Click(int x, int y) {
    game.MouseMove(x, y);
    game.MouseDown();
    game.Frames(1);
    game.MouseUp();
    game.Frames(1);
  }

  // Clears the stage in play by breaking every block; the clear is stored
  // in the next step.
  void ClearByBreakingAll() {
    Thin([](int, int) { return false; });
    game.Frames(1);
    ASSERT_EQ(Phase(game, ctrl), "phase_setup_stageclear");
  }

  // From the first stage to the next-stage dialog opened after the second.
  void PlayToTheNextStageDialog() {
    ClearByBreakingAll();
    ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_waitinput_nextstage", 600)) << Phase(game, ctrl);
    Click(640, 400);
    EXPECT_EQ(game.Get(static_cast<int32_t>(game.Get(ctrl, "_labelStage").Real()), "context").Text(), "\"2/2\"");
    ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 600)) << Phase(game, ctrl);
    ClearByBreakingAll();
    ASSERT_TRUE(RunTo(game, ctrl, "phase_input_allclear", 600)) << Phase(game, ctrl);
    Click(640, 400);
    ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_select_stage", 10)) << Phase(game, ctrl);
    game.Frames(20);  // the dialog's buttons fade in
  }

  gameharness::Game game;
  int32_t ctrl = -4, stage = -4;
};

// The shots take the last blocks: the stage clears. 72 blocks far from the
// shots' columns and one under the left shot are kept (73 of 902: 91.9 %
// broken, below the 92 % clear mark); the ball is held on the paddle so
// that only the shots break anything.
TEST_F(RoadTest, AStageWhoseLastBlocksFallToShotsClearsAndTheClearSweepsTheField) {
  Enter(0);
  const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  game.Call(ball, "disable_update");
  // The paddle at x 640: the shots rise at x 620 and 660, columns 19 and 22.
  constexpr int kLeftShotColumn = 19, kRightShotColumn = 22;
  const int rows = static_cast<int>(game.Get(stage, "_maxRow").Real());
  int target = -1;
  for (int row = rows - 1; row >= 0 && target < 0; --row) {
    if (HasBlock(row, kLeftShotColumn)) target = row;
  }
  ASSERT_GE(target, 0);
  int far = 0;
  Thin([&](int row, int col) {
    if (col == kLeftShotColumn && row == target) return true;
    if (col > kLeftShotColumn - 6 && col < kRightShotColumn + 6) return false;
    return far < 72 && ++far > 0;
  });
  ASSERT_EQ(BlocksLeft(), 73);
  game.MouseMove(640, 600);
  game.Frames(2);
  EXPECT_EQ(Phase(game, ctrl), "phase_main");

  // What the clear must sweep away: trails, sparks, the fireworks sound.
  game.Create(kObj_o_ball_trails, 500, 500, -6001);
  game.Create(kObj_o_ball_trails_fireworks, 520, 500, -6001);
  game.Builtin("audio_play_sound", {kSnd_fireworks_start, 10, true});
  ASSERT_TRUE(game.Builtin("audio_is_playing", {kSnd_fireworks_start}).Truth());

  game.Call(static_cast<int32_t>(game.Get(ctrl, "_paddle").Real()), "enable_shoot");
  Click(640, 600);
  EXPECT_EQ(Count(kObj_o_shot), 2);
  bool cleared = false;
  for (int i = 0; i < 200 && !cleared; ++i) {
    game.Frames(1);
    cleared = Phase(game, ctrl) == "phase_setup_stageclear";
  }
  ASSERT_TRUE(cleared) << BlocksLeft() << " blocks left";
  EXPECT_EQ(BlocksLeft(), 72);
  EXPECT_GE(Count(kObj_o_shot) + Count(kObj_o_ball_trails) + Count(kObj_o_ball_trails_fireworks), 1)
      << "something for the clear to sweep";
  EXPECT_GE(Count(kObj_o_item), 1) << "the breaks dropped items";
  game.Frames(1);
  for (int32_t object : {kObj_o_ball, kObj_o_ball_trails, kObj_o_ball_trails_fireworks, kObj_o_item, kObj_o_shot}) {
    EXPECT_EQ(Count(object), 0) << object;
  }
  EXPECT_FALSE(game.Builtin("audio_is_playing", {kSnd_fireworks_start}).Truth());
  EXPECT_EQ(Phase(game, ctrl), "phase_proccess_stageclear");
  EXPECT_TRUE(game.Running()) << game.Output();
}

// Areas 1 and 3 have no area to offer: their all clear reaches the dialog,
// a press where the left button would be does nothing, the illustration
// view opens and closes, and the return leads to the title. Areas 0 and 2
// take the left choice into room 5 with the other heroine's area.
TEST_F(RoadTest, TheAllClearRoadLeadsThroughTheDialogToTheTitleOrTheNextArea) {
  struct Case {
    int area;
    int next;  // -1: no left choice
  } const cases[] = {{1, -1}, {3, -1}, {0, 2}, {2, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    Enter(k.area);
    PlayToTheNextStageDialog();
    if (HasFailure()) return;
    Click(137, 190);  // the left area button's place
    if (k.next >= 0) {
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_next_stage", 5)) << Phase(game, ctrl);
      for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_nextstage; ++i) game.Frames(1);
      EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_nextstage);
      EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), k.next);
    } else {
      game.Frames(3);
      EXPECT_EQ(Phase(game, ctrl), "phase_proccess_select_stage");
      Click(814, 649);  // the illustration
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_screen_illust", 5)) << Phase(game, ctrl);
      EXPECT_TRUE(game.Call(Element(game.Get(ctrl, "_desc"), 3), "is_draw").Truth());
      game.Frames(20);  // the dialog closes
      Click(640, 400);
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_select_stage", 5)) << Phase(game, ctrl);
      game.Frames(20);
      Click(1077, 649);  // back to the title
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_goto_title", 5)) << Phase(game, ctrl);
      for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_title; ++i) game.Frames(1);
      EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_title);
    }
    EXPECT_TRUE(game.Running());
    EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
    game.Stop();
  }
}

// The pause road back to the title: Escape in play opens the options, their
// return button the confirmation, and its yes the cover and room 2.
TEST_F(RoadTest, ThePauseLeadsBackToTheTitleThroughTheConfirmation) {
  Enter(0);
  game.KeyDown(27);
  game.Frames(1);
  game.KeyUp(27);
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_option", 5)) << Phase(game, ctrl);
  game.Frames(20);  // the buttons fade in
  Click(665, 639);  // return to the title
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_return_title", 5)) << Phase(game, ctrl);
  game.Frames(20);
  Click(530, 452);  // yes
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_goto_title", 5)) << Phase(game, ctrl);
  for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_title; ++i) game.Frames(1);
  EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_title);
  EXPECT_TRUE(game.Running());
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

}  // namespace
}  // namespace ingame_road_test
