// o_mask_block: its face test for the ball, its hit points under ball and
// shot damage with the stage's recount, and its collision debug drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/Play_Fixture.h"
#include "library/GameScript.h"

namespace play_maskblock_test {
namespace {

using playfixture::PlayTest;

class MaskBlockTest : public PlayTest {};

TEST_F(MaskBlockTest, CreateSetsTheCellHitPointsAndFlags) {
  const int32_t block = game.Create(kObj_o_mask_block, 506, 120, -5010);
  EXPECT_EQ(game.Get(block, "isDestroy").Text(), "false");
  EXPECT_EQ(Real(block, "xIndex"), -1);
  EXPECT_EQ(Real(block, "yIndex"), -1);
  EXPECT_EQ(Real(block, "hp"), 1);
  EXPECT_EQ(game.Get(block, "isDamaged").Text(), "false");
  // The block's box is its sprite's: one grid cell.
  EXPECT_EQ(Real(block, "sprite_width"), 12);
  EXPECT_EQ(Real(block, "sprite_height"), 12);
  game.Call(block, "set_hit_point");
  EXPECT_TRUE(game.Get(block, "hp").IsUndefined()) << "no argument: undefined";
}

// The answer for points around and on the block at (506, 120), 12 x 12; the
// order of the tests settles the corners.
TEST_F(MaskBlockTest, TellsTheBounceFromThePointsSide) {
  const int32_t block = game.Create(kObj_o_mask_block, 506, 120, -5010);
  struct Case {
    const char* where;
    double px, py;
    const char* answer;
  };
  const Case cases[] = {
      {"below", 510, 133, "true"},
      {"below-left", 505, 133, "true"},
      {"below-right", 519, 133, "true"},
      {"right", 519, 125, "false"},
      {"above-right", 519, 119, "false"},
      {"above", 510, 119, "true"},
      {"above-left", 505, 119, "true"},
      {"left", 505, 125, "false"},
      {"inside", 510, 125, "undefined"},
      {"on the bottom edge", 510, 132, "undefined"},
      {"on the right edge", 518, 125, "undefined"},
      // Within the comparison epsilon of the bottom edge: not below it.
      {"a hair below the bottom edge", 510, 132.000001, "undefined"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(game.Call(block, "is_bounce_vertical", {k.px, k.py}).Text(), k.answer) << k.where;
  }
}

// A ball's hit takes one point between two recounts; the stage's recount
// makes the block damageable again.
TEST_F(MaskBlockTest, BallDamageTakesOnePointPerRecount) {
  MakeStage();
  const int32_t two = MakeBlock(10, 10, 2);
  const int32_t three = MakeBlock(20, 10, 3);
  for (int32_t block : {two, three}) {
    game.Call(block, "damage");
    game.Call(block, "damage");
  }
  EXPECT_EQ(Real(two, "hp"), 1);
  EXPECT_EQ(Real(three, "hp"), 2);
  EXPECT_EQ(game.Get(two, "isDamaged").Text(), "true");
  game.Call(stage, "update_block_num");
  EXPECT_EQ(game.Get(two, "isDamaged").Text(), "false");
  game.Call(two, "damage");
  game.Call(three, "damage");
  EXPECT_EQ(Real(two, "hp"), 0);
  EXPECT_EQ(game.Call(two, "is_destroy").Text(), "true");
  EXPECT_EQ(game.Call(three, "is_destroy").Text(), "false");
  game.Call(stage, "update_block_num");
  game.Call(three, "damage");
  EXPECT_EQ(game.Call(three, "is_destroy").Text(), "true") << "three sweeps for three points";
}

TEST_F(MaskBlockTest, HitPointsWithinTheEpsilonOfZeroCountAsGone) {
  const int32_t block = game.Create(kObj_o_mask_block, 506, 120, -5010);
  game.Call(block, "set_hit_point", {1.000004});
  game.Call(block, "damage");
  EXPECT_EQ(game.Call(block, "is_destroy").Text(), "true");
}

// A shot takes three points whether or not a ball's hit marked the block.
TEST_F(MaskBlockTest, ShotDamageTakesThreePointsAlways) {
  const int32_t block = game.Create(kObj_o_mask_block, 506, 120, -5010);
  game.Call(block, "set_hit_point", {2});
  game.Set(block, "isDamaged", true);
  game.Call(block, "damage_at_shot");
  EXPECT_EQ(Real(block, "hp"), -1);
  EXPECT_EQ(game.Call(block, "is_destroy").Text(), "true");
  EXPECT_EQ(game.Get(block, "isDamaged").Text(), "true") << "neither read nor set";
  game.Call(block, "destroy");
  EXPECT_FALSE(game.Exists(block));
}

// Nothing is drawn unless a debug flag is on; then a faint black rectangle
// over the block, every frame.
TEST_F(MaskBlockTest, DrawsOnlyInTheCollisionView) {
  game.Create(kObj_o_mask_block, 506, 120, -5010);
  Step();
  EXPECT_TRUE(Calls("draw").empty());
  gs::Ctx c(nullptr, nullptr);
  for (const char* flag : {"IsDrawCollision", "IsForceDrawCollision"}) {
    c.SetGlobal(GS_VAR("IsDrawCollision"), std::string(flag) == "IsDrawCollision");
    c.SetGlobal(GS_VAR("IsForceDrawCollision"), std::string(flag) == "IsForceDrawCollision");
    Step();
    EXPECT_EQ(Calls("draw", Frame()), std::vector<std::string>{"draw_rectangle_simple 506 120 12 12 0 0.15 false"})
        << flag;
  }
}

}  // namespace
}  // namespace play_maskblock_test
