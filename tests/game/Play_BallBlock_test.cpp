// o_ball against the blocks and in its special modes: the path probes, the
// face decision, the damage handed to the stage, penetration, the fireworks
// ball's rise and bursts, and the division.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/Play_Fixture.h"

namespace play_ballblock_test {
namespace {

using playfixture::PlayTest;
using playfixture::Value;

class BallBlockTest : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    MakeStage();
  }
  double Degree(int32_t ball) { return Real(ball, "_degree"); }
  // The degrees of the balls other than `except`, in creation order.
  std::vector<double> OtherDegrees(int32_t except) {
    std::vector<double> out;
    for (int32_t ball : Instances(kObj_o_ball)) {
      if (ball != except) out.push_back(Degree(ball));
    }
    return out;
  }
};

// The probes lie 0 to round(speed) - 1 pixels ahead: at 7.4 a block 6
// pixels ahead is met in this step, one 7 pixels ahead in the next.
TEST_F(BallBlockTest, TheProbesReachRoundSpeedMinusOnePixels) {
  const int32_t block = MakeBlock(10, 20, 2);
  const double bottom = Real(block, "y") + Real(block, "sprite_height") - 1;  // its last row
  for (double distance : {6.0, 7.0}) {
    SCOPED_TRACE(distance);
    const int32_t ball = FlyingBall(512, bottom + distance, 270);
    ClearCalls();
    Step();
    EXPECT_EQ(Calls("damage_block").size(), distance == 6 ? 1u : 0u);
    if (distance == 7) {
      Step();
      EXPECT_EQ(Calls("damage_block").size(), 1u) << "met by the first probe of the next step";
    }
    game.Destroy(ball);
    game.Call(stage, "update_block_num");
  }
}

// The face comes from the ball's present rounded centre against the block
// at (506, 240): below (also below a corner) and above-left vertical;
// above-right, beside, and inside horizontal.
TEST_F(BallBlockTest, TheBounceTakesTheFaceTheBallApproaches) {
  struct Case {
    const char* where;
    double x, y, degree, newDegree;
  };
  const Case cases[] = {
      {"below, rising", 512, 255, 270, 90},
      {"below the bottom-left corner", 505, 253, 300, 60},
      {"below the bottom-right corner", 519, 253, 240, 120},
      {"above the top-right corner", 519, 239, 120, 60},
      {"above the top-left corner", 505, 239, 60, 300},
      {"left of it", 503, 246, 0, 180},
      {"its centre inside the box", 510, 245, 300, 240},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    MakeBlock(10, 20, 5);
    const int32_t ball = FlyingBall(k.x, k.y, k.degree);
    ClearCalls();
    game.Call(ball, "_bounce_block");
    EXPECT_EQ(Degree(ball), k.newDegree);
    EXPECT_EQ(game.Get(ball, "_isBounce").Text(), "true");
    char hit[80];
    std::snprintf(hit, sizeof hit, "damage_block 10 20 %.10g %.10g", k.x, k.y);
    EXPECT_EQ(Calls("damage_block"), std::vector<std::string>{hit});
    EXPECT_EQ(Calls("play_se"), std::vector<std::string>{"play_se 18"}) << "nothing broke; the sound plays once";
    // A second call in the same step bounces no more.
    game.Call(ball, "_bounce_block");
    EXPECT_EQ(Degree(ball), k.newDegree);
    game.Destroy(ball);
    RemoveBlock(10, 20);
  }
}

// A penetrating ball damages the first block on its path each step and
// flies on unturned.
TEST_F(BallBlockTest, APenetratingBallDamagesOneAreaPerStep) {
  for (int row = 10; row < 40; ++row) MakeBlock(10, row, 3);
  const int32_t ball = FlyingBall(512, 500, 270);
  game.Set(ball, "_ballMode", 2);
  game.Set(ball, "_ballSpeed", 14.8);
  Step(10);
  for (int frame = 1; frame <= 10; ++frame) {
    const size_t hits = Calls("damage_block", frame).size();
    EXPECT_LE(hits, 1u) << "frame " << frame;
    EXPECT_EQ(Calls("play_se 18", frame).size(), hits) << "frame " << frame;
  }
  EXPECT_GE(Calls("damage_block").size(), 5u);
  EXPECT_EQ(Degree(ball), 270);
  EXPECT_EQ(Real(ball, "_ballMode"), 2);
}

// The rocket: its first step searches nothing (0.5 rounds to 0) and rises
// half a pixel; its second searches one probe at its own place and bursts
// on the block there into four balls, leaving the block undamaged.
TEST_F(BallBlockTest, AFireworksBallBurstsOnABlockIntoFour) {
  MakePaddle();
  game.MouseMove(512, 300);  // the paddle under the rocket: it rises straight
  Step();
  ClearCalls();
  const int32_t block = MakeBlock(10, 20, 2);
  const int32_t ball = MakeBall(512, 246, false);
  game.Call(ball, "set_fireworks");
  EXPECT_EQ(Calls("play_se"), std::vector<std::string>{"play_se 26"});
  ASSERT_TRUE(Playing().count(kSnd_fireworks_start));
  Step();
  EXPECT_EQ(Real(ball, "_ballMode"), 4);
  EXPECT_FLOAT_EQ(Real(ball, "y"), 245.5f);
  EXPECT_FLOAT_EQ(Real(ball, "_ballSpeed"), 0.51f);
  EXPECT_EQ(Calls("randomize", Frame()).size(), 2u) << "two sparks, each reseeding";
  const double x = Real(ball, "x"), y = Real(ball, "y");
  ClearCalls();
  Step();
  EXPECT_EQ(Real(ball, "_ballMode"), 1);
  EXPECT_EQ(Degree(ball), 260);
  EXPECT_EQ(OtherDegrees(ball), (std::vector<double>{220, 250, 110, 140}));
  EXPECT_EQ(Real(block, "hp"), 2);
  EXPECT_TRUE(Calls("damage_block").empty());
  EXPECT_EQ(Calls("audio_stop_sound"), std::vector<std::string>{"audio_stop_sound 26"});
  EXPECT_EQ(Calls("play_se"), std::vector<std::string>{"play_se 17"});
  for (int32_t other : Instances(kObj_o_ball)) {
    if (other == ball) continue;
    EXPECT_FLOAT_EQ(Real(other, "x"), static_cast<float>(x));
    EXPECT_FLOAT_EQ(Real(other, "_ballSpeed"), 7.4f);
  }
  const std::vector<int32_t> bursts = Instances(kObj_perfome_game_fireworks);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(Real(bursts[0], "y"), y);
  EXPECT_EQ(Real(bursts[0], "depth"), -5997);
}

// At y 80 (not 80.5) the rocket bursts into eight; up there a block on its
// path makes it burst twice in one step.
TEST_F(BallBlockTest, AFireworksBallBurstsAtTheTopIntoEight) {
  MakePaddle();
  const int32_t high = MakeBall(600, 80.5, false);
  game.Call(high, "set_fireworks");
  Step();
  EXPECT_EQ(Real(high, "_ballMode"), 4) << "80.5: rises on";
  EXPECT_FLOAT_EQ(Real(high, "y"), 80);
  Step();
  EXPECT_EQ(Real(high, "_ballMode"), 1);
  EXPECT_EQ(Degree(high), 210);
  EXPECT_EQ(OtherDegrees(high), (std::vector<double>{210, 250, 280, 320, 30, 70, 100, 140}));
  EXPECT_EQ(Instances(kObj_perfome_game_fireworks).size(), 1u);

  for (int32_t ball : Instances(kObj_o_ball)) game.Destroy(ball);
  MakeBlock(10, 5, 2);  // y 60 to 72
  const int32_t twice = MakeBall(512, 66, false);
  game.Call(twice, "set_fireworks");
  game.Set(twice, "_ballSpeed", 1);
  ClearCalls();
  game.Call(twice, "_hit_block");
  game.Call(twice, "_check_position");
  EXPECT_EQ(OtherDegrees(twice).size(), 12u) << "four, then eight";
  EXPECT_EQ(Calls("play_se 17").size(), 2u);
}

// The start sound: a burst on a block stops it even while another rocket
// rises; a burst at the top only when no rocket is left.
TEST_F(BallBlockTest, TheStartSoundStopsWhenNoRocketIsLeft) {
  MakePaddle();
  const int32_t first = MakeBall(600, 80, false);
  const int32_t second = MakeBall(700, 400, false);
  game.Call(first, "set_fireworks");
  game.Call(second, "set_fireworks");
  ClearCalls();
  game.Call(first, "_check_position");
  EXPECT_TRUE(Calls("audio_stop_sound").empty()) << "the second still rises";
  EXPECT_TRUE(Playing().count(kSnd_fireworks_start));
  game.Call(second, "_check_position");
  EXPECT_TRUE(Calls("audio_stop_sound").empty()) << "below 80: no burst";
  game.Set(second, "y", 80);
  game.Call(second, "_check_position");
  EXPECT_EQ(Calls("audio_stop_sound"), std::vector<std::string>{"audio_stop_sound 26"});

  const int32_t third = MakeBall(512, 246, false);
  const int32_t fourth = MakeBall(700, 400, false);
  game.Call(third, "set_fireworks");
  game.Call(fourth, "set_fireworks");
  MakeBlock(10, 20, 2);
  game.Set(third, "_ballSpeed", 1);
  ClearCalls();
  game.Call(third, "_hit_block");
  EXPECT_EQ(Calls("audio_stop_sound"), std::vector<std::string>{"audio_stop_sound 26"}) << "the fourth still rises";
}

// The rocket closes 5 % of its distance to the paddle's x each step.
TEST_F(BallBlockTest, TheRocketIsSteeredByThePaddle) {
  const int32_t paddle = MakePaddle();
  game.MouseMove(500, 300);
  Step();
  const int32_t ball = MakeBall(600, 600, false);
  game.Call(ball, "set_fireworks");
  Step();
  EXPECT_FLOAT_EQ(Real(ball, "x"), 595.0f);
  EXPECT_EQ(Real(paddle, "x"), 500);
  std::vector<int32_t> sparks = Instances(kObj_o_ball_trails_fireworks);
  ASSERT_EQ(sparks.size(), 2u);
  EXPECT_EQ(Real(sparks[0], "x"), 600) << "left before the steering";
  EXPECT_EQ(Real(sparks[0], "depth"), -5997);
}

// Division: a lone ball gets three companions; with more balls, one each,
// at 220, or 250 beside a ball flying at 220; none once 32 exist.
TEST_F(BallBlockTest, DivisionAddsCompanionsUpToThirtyTwoBalls) {
  const int32_t lone = FlyingBall(600, 300, 45);
  game.Call(lone, "execute_division_ball");
  EXPECT_EQ(OtherDegrees(lone), (std::vector<double>{220, 250, 110}));
  EXPECT_EQ(Degree(lone), 45) << "the dividing ball keeps its course";
  for (int32_t ball : Instances(kObj_o_ball)) {
    if (ball != lone) game.Destroy(ball);
  }
  const int32_t at220 = FlyingBall(500, 300, 220);
  game.Set(lone, "_ballMode", 2);
  game.Call(at220, "execute_division_ball");
  game.Call(lone, "execute_division_ball");
  const std::vector<int32_t> balls = Instances(kObj_o_ball);
  ASSERT_EQ(balls.size(), 4u);
  EXPECT_EQ(Degree(balls[2]), 250);
  EXPECT_EQ(Degree(balls[3]), 220);
  EXPECT_EQ(Real(balls[3], "_ballMode"), 1) << "new balls are normal";
  while (Instances(kObj_o_ball).size() < 31) FlyingBall(600, 300, 90);
  game.Call(lone, "execute_division_ball");
  EXPECT_EQ(Instances(kObj_o_ball).size(), 32u);
  game.Call(lone, "execute_division_ball");
  EXPECT_EQ(Instances(kObj_o_ball).size(), 32u);
}

}  // namespace
}  // namespace play_ballblock_test
