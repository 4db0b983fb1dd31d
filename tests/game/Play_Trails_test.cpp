// o_ball_trails and o_ball_trails_fireworks: a trail left each step by a
// flying ball shrinking away in 20 steps, the penetrating trail's sprite,
// pausing, and the sparks' life, drift and reseeding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/Play_Fixture.h"

namespace play_trails_test {
namespace {

using playfixture::PlayTest;

class TrailsTest : public PlayTest {
 protected:
  // The scale argument of a draw_sprite_ext text.
  static double ScaleOf(const std::string& draw) {
    // "draw_sprite_ext sprite 0 x y xscale ..."
    size_t at = 0;
    for (int field = 0; field < 5; ++field) at = draw.find(' ', at) + 1;
    return std::stod(draw.substr(at));
  }
};

// A normal ball leaves one trail per step where it stood before the move,
// behind it; the trail is drawn at full size in that frame, then at 19/20
// down to 1/20, and is gone in its 20th Step.
TEST_F(TrailsTest, ATrailShrinksAwayInTwentySteps) {
  const int32_t ball = FlyingBall(600, 400, 270);
  Step();
  const std::vector<int32_t> trails = Instances(kObj_o_ball_trails);
  ASSERT_EQ(trails.size(), 1u);
  const int32_t trail = trails[0];
  EXPECT_EQ(Real(trail, "x"), 600);
  EXPECT_EQ(Real(trail, "y"), 400);
  EXPECT_EQ(Real(trail, "depth"), -5997);
  game.Destroy(ball);  // the trail outlives its ball
  const std::vector<std::string> first = Calls("draw_sprite_ext", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(ScaleOf(first[0]), 1);
  for (int life = 19; life >= 1; --life) {
    Step();
    const std::vector<std::string> draws = Calls("draw_sprite_ext", Frame());
    ASSERT_EQ(draws.size(), 1u) << "life " << life;
    EXPECT_EQ(ScaleOf(draws[0]), life / 20.0) << draws[0];
    EXPECT_NE(draws[0].find(" 0 16777215 1"), std::string::npos) << "no rotation, untinted, opaque: " << draws[0];
  }
  Step();
  EXPECT_FALSE(game.Exists(trail));
  EXPECT_TRUE(Calls("draw_sprite_ext", Frame()).empty());
}

// The penetrating ball's trail shows sprite 73; a normal ball's keeps the
// object's own. A paused trail keeps its size and is still drawn.
TEST_F(TrailsTest, PenetratingTrailsAndPausedTrails) {
  const int32_t normal = FlyingBall(500, 400, 270);
  const int32_t piercing = FlyingBall(700, 400, 270);
  game.Set(piercing, "_ballMode", 2);
  Step();
  const std::vector<int32_t> trails = Instances(kObj_o_ball_trails);
  ASSERT_EQ(trails.size(), 2u);
  const int32_t objectSprite = static_cast<int32_t>(game.Builtin("object_get_sprite", {kObj_o_ball_trails}).Real());
  EXPECT_EQ(Real(trails[0], "sprite_index"), objectSprite);
  EXPECT_EQ(Real(trails[1], "sprite_index"), kSpr_ball_penetrate_trail);
  game.Destroy(normal);
  game.Destroy(piercing);
  game.Call(trails[0], "disable_update");
  Step(3);
  EXPECT_EQ(Real(trails[0], "lifeFrame"), 20);
  EXPECT_EQ(Real(trails[1], "lifeFrame"), 17);
  EXPECT_EQ(Calls("draw_sprite_ext", Frame()).size(), 2u);
}

// A spark reseeds the generator in its Create, moves for 30 Steps and is
// destroyed in its 31st: (-0.75, 2) per step ends (-22.5, 60) away.
TEST_F(TrailsTest, ASparkDriftsThirtyStepsAndGoes) {
  const int32_t spark = game.Create(kObj_o_ball_trails_fireworks, 600, 300, -5997);
  EXPECT_EQ(Calls("randomize").size(), 1u);
  const double scale = Real(spark, "_scale"), angleSpeed = Real(spark, "_angleSpeed");
  EXPECT_GE(scale, 0.5);
  EXPECT_LE(scale, 1.5);
  EXPECT_GE(angleSpeed, -25);
  EXPECT_LE(angleSpeed, 25);
  EXPECT_EQ(angleSpeed, static_cast<int>(angleSpeed));
  const double xSpeed = Real(spark, "_xSpeed") * 100;
  EXPECT_NEAR(xSpeed, static_cast<int>(std::lround(xSpeed)), 1e-9) << "hundredths";
  EXPECT_GE(Real(spark, "_ySpeed"), 1);
  EXPECT_LE(Real(spark, "_ySpeed"), 2);
  game.Set(spark, "_xSpeed", -0.75);
  game.Set(spark, "_ySpeed", 2);
  game.Set(spark, "_angleSpeed", 10);
  game.Call(spark, "disable_update");  // no entity switch: it moves on
  Step(30);
  EXPECT_EQ(Real(spark, "x"), 600 - 22.5);
  EXPECT_EQ(Real(spark, "y"), 360);
  EXPECT_EQ(Real(spark, "_angle"), 300);
  const std::vector<std::string> draws = Calls("draw_sprite_ext", Frame());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_NE(draws[0].find(" 577.5 360 "), std::string::npos) << draws[0];
  EXPECT_NE(draws[0].find(" 300 16777215 1"), std::string::npos) << draws[0];
  Step();
  EXPECT_FALSE(game.Exists(spark));
}

}  // namespace
}  // namespace play_trails_test
