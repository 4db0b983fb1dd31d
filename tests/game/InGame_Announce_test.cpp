// The game room's announcements, step by step from their creation: the
// stage-start and stage-clear pictures (values per step, the end reported
// from step 44), the miss and game-over banners (their lives, with and
// without a click, and the game-over tilt) and the countdown's digit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace ingame_announce_test {
namespace {

class AnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.Start(gameharness::GameSetup{})) << game.Error(); }
  void TearDown() override { game.Stop(); }
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  // Steps `count` frames and reports the step at which `id` was gone (0: alive).
  int LifeEnd(int32_t id, int count) {
    for (int step = 1; step <= count; ++step) {
      game.Frames(1);
      if (!game.Exists(id)) return step;
    }
    return 0;
  }
  gameharness::Game game;
};

TEST_F(AnnounceTest, StageAnnouncementsAppearHoldLeaveAndReportTheirEndFromStep44) {
  struct Row {
    int step;
    double startScale, startAlpha, clearScale, clearAlpha, phase;
  } const rows[] = {
      {1, 0.84, 0.2, 1.04, 0.4, 0},  {5, 1.0, 1.0, 1.2, 1.2, 0},    {6, 1, 1, 1, 1, 1},
      {37, 1, 1, 1, 1, 2},           {38, 1.04, 0.84, 1.04, 0.84, 2}, {43, 1.24, 0.04, 1.24, 0.04, 2},
      {44, 1.28, -0.12, 1.28, -0.12, 3},
  };
  const int32_t start = game.Create(kObj_ui_game_perfome_stagestart, 640, 201, -9000);
  const int32_t clear = game.Create(kObj_ui_game_perfome_stageclear, 640, 201, -9000);
  int at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    game.Frames(r.step - at);
    at = r.step;
    EXPECT_NEAR(Real(start, "_scale"), r.startScale, 1e-9);
    EXPECT_NEAR(Real(start, "_alpha"), r.startAlpha, 1e-9);
    EXPECT_NEAR(Real(clear, "_scale"), r.clearScale, 1e-9);
    EXPECT_NEAR(Real(clear, "_alpha"), r.clearAlpha, 1e-9);
    EXPECT_EQ(Real(start, "_phase"), r.phase);
    EXPECT_EQ(game.Call(start, "is_ended").Truth(), r.step >= 44);
    EXPECT_EQ(game.Call(clear, "is_ended").Truth(), r.step >= 44);
  }
  game.Frames(20);  // the picture never removes itself
  EXPECT_TRUE(game.Exists(start));
  game.Call(start, "destroy");
  EXPECT_FALSE(game.Exists(start));
}

TEST_F(AnnounceTest, BannersLiveTheirTimeOrEndSixStepsAfterAClickWhileWaiting) {
  struct Case {
    const char* what;
    int32_t object;
    int clickAt;  // the banner's step that sees a left press; 0: none
    int gone;     // the step in which it destroys itself
  } const cases[] = {
      {"miss", kObj_ui_game_miss, 0, 208},
      {"miss clicked at its first waiting step", kObj_ui_game_miss, 21, 27},
      {"miss clicked during the slide-in", kObj_ui_game_miss, 10, 208},
      {"game over", kObj_ui_game_gameover, 0, 293},
      {"game over clicked during the tilt", kObj_ui_game_gameover, 100, 293},
      {"game over clicked while waiting", kObj_ui_game_gameover, 106, 112},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t id = game.Create(k.object, 0, 0, -16000);
    int step = 0;
    if (k.clickAt > 0) {
      game.Frames(k.clickAt - 1);
      game.MouseDown(1);
      game.Frames(1);
      game.MouseUp(1);
      step = k.clickAt;
    }
    const int end = LifeEnd(id, 400);
    EXPECT_EQ(end == 0 ? 0 : step + end, k.gone);
  }
}

TEST_F(AnnounceTest, TheGameOverBannerSlidesInThenTiltsToMinusTwoAtStep104) {
  const int32_t id = game.Create(kObj_ui_game_gameover, 0, 0, -16000);
  EXPECT_EQ(Builtin(id, "x"), 295);
  EXPECT_EQ(Builtin(id, "image_alpha"), 0);
  game.Frames(59);
  EXPECT_NEAR(Builtin(id, "y"), 308, 1e-9);
  game.Frames(30);  // step 89
  EXPECT_EQ(Real(id, "_rot"), 0);
  game.Frames(1);  // step 90: the first tilt value, 0
  EXPECT_EQ(Real(id, "_rot"), 0);
  game.Frames(13);  // step 103
  EXPECT_GT(Real(id, "_rot"), -2);
  game.Frames(1);  // step 104
  EXPECT_NEAR(Real(id, "_rot"), -2, 1e-9);
}

TEST_F(AnnounceTest, ACountdownDigitGrowsInTurnsBackAndEndsOnItsStep62) {
  for (int32_t digit : {kObj_ui_game_countdown_3, kObj_ui_game_countdown_2, kObj_ui_game_countdown_1}) {
    SCOPED_TRACE(digit);
    const int32_t id = game.Create(digit, 640, 190, -10000);
    EXPECT_EQ(Builtin(id, "image_alpha"), 0);
    EXPECT_NEAR(Builtin(id, "image_xscale"), 1.6, 1e-6);
    EXPECT_NEAR(Builtin(id, "image_yscale"), 1.3, 1e-6);
    game.Frames(14);
    EXPECT_NEAR(Builtin(id, "image_xscale"), 1, 1e-6);
    EXPECT_NEAR(Builtin(id, "image_angle"), 0, 1e-6);
    EXPECT_EQ(Builtin(id, "image_alpha"), 1);
    EXPECT_EQ(LifeEnd(id, 100) + 14, 62);
  }
}

}  // namespace
}  // namespace ingame_announce_test
