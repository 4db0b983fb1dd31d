// The hit performances step by step: the clean-hit pair's elastic slide-in,
// fade-out and removal, and the fireworks image's out-back growth; each
// image's alpha as its Step leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/Stage_Fixture.h"

namespace stage_perfome_test {
namespace {

using namespace stagefixture;

// What one image shows after each Step, Step 1 first; the Step in which it
// was removed (0 when it lasted all the Steps run).
struct Life {
  std::vector<double> x, y, alpha, scale;
  int removedInStep = 0;
};

// Runs one image frame by frame and samples it after each Step, so index i in every vector belongs
// to Step i + 1. The run ends at removal or after `steps` frames, whichever comes first.
Life Live(Game& game, int32_t object, double x, double y, double depth, int steps) {
  Life life;
  const int32_t id = game.Create(object, x, y, depth);
  EXPECT_EQ(game.Get(id, "image_alpha").Real(), 0) << "invisible until its first Step";
  for (int step = 1; step <= steps; ++step) {
    game.Frames(1);
    // Existence is checked before any read, so the Step that removes the image leaves no sample:
    // removal in Step 51 gives 50 entries, the last at index 49.
    if (!game.Exists(id)) {
      life.removedInStep = step;
      break;
    }
    life.x.push_back(game.Get(id, "x").Real());
    life.y.push_back(game.Get(id, "y").Real());
    life.alpha.push_back(game.Get(id, "image_alpha").Real());
    // Only the fireworks image is asked for `_scale`; for the clean-hit pair this vector stays
    // empty.
    if (object == kObj_perfome_game_fireworks) life.scale.push_back(game.Get(id, "_scale").Real());
  }
  return life;
}

class Perfome : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start is fatal here, so gtest skips the test body instead of running it on a game
    // that never started.
    ASSERT_TRUE(Start(game, StageSetup()));
  }
  Game game;
};

TEST_F(Perfome, CleanHitLeftSpringsInCappedAndGoesAtStep51) {
  const Life left = Live(game, kObj_perfome_cleanhit_left, -1280, 0, -10000, 60);
  ASSERT_GE(left.x.size(), 41u);
  EXPECT_DOUBLE_EQ(left.x[2], -141);
  EXPECT_DOUBLE_EQ(left.y[2], 12.5);
  EXPECT_DOUBLE_EQ(left.x[28], -239);
  EXPECT_DOUBLE_EQ(left.y[28], 43);
  // The bound is 0.7f because the alpha comes back from a float. Widened to double it lies just
  // below 0.7, so an alpha of exactly double 0.7 would fail.
  for (size_t i = 0; i < left.alpha.size(); ++i) EXPECT_LE(left.alpha[i], 0.7f) << "Step " << i + 1;
  EXPECT_FLOAT_EQ(left.alpha[39], 0.7f);  // image_alpha is kept as a float
  // Step 40 still shows the cap and Step 41 is already below it. The alpha reads 0 in Step 49, yet
  // the image lasts through Step 50.
  EXPECT_NEAR(left.alpha[40], 0.649, 0.0005);
  EXPECT_EQ(left.alpha[48], 0);
  EXPECT_EQ(left.removedInStep, 51);
}

TEST_F(Perfome, CleanHitRightOvershootsItsAlphaAndGoesAtStep41) {
  const Life right = Live(game, kObj_perfome_cleanhit_right, 1280, 0, -10000, 60);
  ASSERT_GE(right.x.size(), 31u);
  EXPECT_DOUBLE_EQ(right.x[2], 791.25);
  EXPECT_DOUBLE_EQ(right.y[2], -10);
  // Unlike the left image, this alpha is not capped: it swings 1.25, 1.125, 0.875 around 1 before
  // it holds at exactly 1 from Step 9 to Step 30. These fractions are exact in a float, so storage
  // does not round them.
  EXPECT_DOUBLE_EQ(right.alpha[0], 1.25);
  EXPECT_DOUBLE_EQ(right.alpha[1], 1.125);
  EXPECT_DOUBLE_EQ(right.alpha[2], 0.875);
  for (size_t i = 8; i < 30; ++i) EXPECT_EQ(right.alpha[i], 1) << "Step " << i + 1;
  EXPECT_NEAR(right.alpha[30], 0.988, 0.0005);
  EXPECT_EQ(right.alpha[38], 0);
  EXPECT_EQ(right.removedInStep, 41);
  // The image that was run is gone by now, so the method's name is read from a fresh one.
  EXPECT_EQ(game.MethodName(game.Get(game.Create(kObj_perfome_cleanhit_right, 1280, 0, -10000), "phase_perfome2")),
            "csl_Script_anon@619@csl_Object_perfome_cleanhit_right_Create_0");
}

TEST_F(Perfome, FireworksGrowsPastOneAndGoesInTheStepItsFadeEnds) {
  const Life burst = Live(game, kObj_perfome_game_fireworks, 640, 400, -5997, 60);
  ASSERT_GE(burst.scale.size(), 29u);
  EXPECT_NEAR(burst.scale[0], 0.320, 0.0005);
  EXPECT_NEAR(burst.scale[1], 0.429, 0.0005);
  EXPECT_NEAR(burst.scale[2], 0.527, 0.0005);
  EXPECT_NEAR(burst.scale[16], 1.080, 0.0005);
  // The scale crosses 1 between Steps 11 and 12, is near 1.08 in Step 17, is still above 1 in Step
  // 28 and rests at exactly 1 from Step 29.
  EXPECT_LT(burst.scale[10], 1);
  EXPECT_GT(burst.scale[11], 1);
  EXPECT_GT(burst.scale[27], 1);
  for (size_t i = 28; i < burst.scale.size(); ++i) EXPECT_EQ(burst.scale[i], 1) << "Step " << i + 1;
  for (size_t i = 0; i < burst.alpha.size(); ++i) EXPECT_LE(burst.alpha[i], 0.7f) << "Step " << i + 1;
  EXPECT_EQ(burst.alpha[49], 0);
  EXPECT_EQ(burst.removedInStep, 51);
  // This instance never gets a frame, so `_scale` still holds its starting 0.2, the value from
  // which Step 1 reached 0.320 above.
  const int32_t unstepped = game.Create(kObj_perfome_game_fireworks, 0, 0, 0);
  EXPECT_NEAR(game.Get(unstepped, "_scale").Real(), 0.2, 1e-12);
  EXPECT_EQ(game.MethodName(game.Get(unstepped, "phase_destroy")),
            "csl_Script_anon@711@csl_Object_perfome_game_fireworks_Create_0");
}

}  // namespace
}  // namespace stage_perfome_test
