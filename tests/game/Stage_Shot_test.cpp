// The shot in the engine: one point test per pixel climbed, the first block
// cell it touches handed to the stage object (read by name at the call, so a
// test can listen in its place), and the end above the room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Shared.h"
#include "game/Stage_Fixture.h"
#include "library/GameScript.h"
#include "stage/Stage_Grids.h"

namespace stage_shot_test {
namespace {

using namespace stagefixture;

struct ShotHit {
  double col, row, px, py;
};
std::vector<ShotHit>& Hits() {
  static std::vector<ShotHit> s_hits;
  return s_hits;
}

// Stands in for the stage's damage_block_at_shot: writes the call down.
GS_SCRIPT(ListeningDamageBlockAtShot, "csl_Script_test_listening_damage_block_at_shot") {
  Hits().push_back({a[0].Real(), a[1].Real(), a[2].Real(), a[3].Real()});
  return gs::Value();
}

constexpr double kShotDepth = -6001;

double CellCentreX(int col) { return kStageX + 12 * col + 6; }

class Shot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(game, StageSetup()));
    stage = CreateStage(game);
    Hits().clear();
  }
  void Listen() {
    gs::Value method = gs::Value::Method(ListeningDamageBlockAtShot, AsObject(game.Instance(stage)));
    game.Set(stage, "damage_block_at_shot", HValue::Of(*method.Raw()));
  }
  Game game;
  int32_t stage = -1;
};

TEST_F(Shot, HitsTheFirstCellOnItsPathOnePixelAboveTheTest) {
  game.Call(stage, "set_stage_data", {0, 0});
  Listen();
  // Column 20's lowest block is row 51 (y 612 to 623); row 50 above it.
  struct Case {
    double startY;
    double py;  // the shot's y when the stage is called
  } cases[] = {
      {625, 622},  // two misses, a hit at the third pixel
      {623, 622},  // a hit at the first pixel tested
      {613, 612},  // the climb would reach row 50: only row 51 is hit
  };
  for (const Case& k : cases) {
    Hits().clear();
    const int32_t shot = game.Create(kObj_o_shot, CellCentreX(20), k.startY, kShotDepth);
    game.Frames(1);
    ASSERT_EQ(Hits().size(), 1u) << k.startY;
    EXPECT_EQ(Hits()[0].col, 20);
    EXPECT_EQ(Hits()[0].row, 51);
    EXPECT_EQ(Hits()[0].px, CellCentreX(20));
    EXPECT_EQ(Hits()[0].py, k.py) << k.startY;
    EXPECT_FALSE(game.Exists(shot)) << k.startY;
    game.Frames(1);
    EXPECT_EQ(Hits().size(), 1u);
  }
  // Below the gap between rows 35 and 41 a shot flies on through open cells.
  Hits().clear();
  const int32_t shot = game.Create(kObj_o_shot, CellCentreX(20), 41 * 12 - 1, kShotDepth);
  game.Frames(11);  // 60 pixels of gap, then row 35 at y 431
  ASSERT_EQ(Hits().size(), 1u);
  EXPECT_EQ(Hits()[0].row, 35);
  EXPECT_FALSE(game.Exists(shot));
}

TEST_F(Shot, DestroysTheCellAndItsRowNeighboursThroughTheStage) {
  game.Call(stage, "set_stage_data", {0, 1});
  // Column 10 of area 0's second stage ends at row 40 (y 480 to 491).
  const char* cells = StageGrid_Cells(0, 1);
  int expected = 388;
  for (int c : {9, 10, 11}) expected -= cells[40 * 42 + c] == '1';
  const int32_t shot = game.Create(kObj_o_shot, CellCentreX(10), 495, kShotDepth);
  game.Frames(1);
  EXPECT_FALSE(game.Exists(shot));
  EXPECT_EQ(game.Builtin("instance_number", {kObj_o_mask_block}).Real(), expected);
  EXPECT_EQ(game.Call(stage, "get_block_num").Real(), expected);
  EXPECT_EQ(Length(game.Get(stage, "_xMask")), 388 - expected);
  EXPECT_EQ(At(game.Get(stage, "_yMask"), 0).Real(), 490);
}

TEST_F(Shot, LeavesTheRoomOnceItsHeightAboveTheTop) {
  game.Call(stage, "set_stage_data", {0, 0});
  EXPECT_EQ(game.Get(game.Create(kObj_o_shot, 0, 0, kShotDepth), "_speed").Real(), 6);
  EXPECT_EQ(game.MethodName(game.Get(game.Find("o_shot"), "shot_check_collision")),
            "csl_Script_anon@191@csl_Object_o_shot_Create_0");
  // Column 41 never holds a block. After two Steps y + sprite_height is
  // exactly 0 and the shot stays; the third Step takes it below 0.
  const int32_t shot = game.Create(kObj_o_shot, CellCentreX(41), 0, kShotDepth);
  const double height = game.BuiltinVariable("sprite_height", shot).Real();
  ASSERT_GT(height, 0);
  game.Set(shot, "y", 12 - height);
  game.Frames(1);
  EXPECT_TRUE(game.Exists(shot));
  game.Frames(1);
  EXPECT_EQ(game.Get(shot, "y").Real() + height, 0);
  EXPECT_TRUE(game.Exists(shot));
  game.Frames(1);
  EXPECT_FALSE(game.Exists(shot));
}

}  // namespace
}  // namespace stage_shot_test
