// The play field as a player sees it in the game room: the stage's picture
// reaches the walls the paddle stops at (x 386 and 894) on both sides, so
// the paddle at either wall, at each of its sizes, stands on the picture
// instead of past its edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"

namespace ingame_field_test {
namespace {

TEST(PlayField, ThePaddleAtEitherWallStandsOnTheFieldsPicture) {
  gameharness::Game game;
  gameharness::GameSetup setup = ingamefixture::RealGameSetup(45);
  setup.recordDraws = true;
  const int32_t ctrl = ingamefixture::EnterGameRoom(game, setup, 0);
  ASSERT_GE(ctrl, 0);
  ASSERT_TRUE(ingamefixture::RunTo(game, ctrl, "phase_main", 400)) << ingamefixture::Phase(game, ctrl);
  const int32_t paddle = game.Find("o_paddle");
  ASSERT_GE(paddle, 0);
  for (const char* size : {"to_short", "set_default_size", "to_long"}) {
    game.Call(paddle, size);
    for (const int mouse : {0, 1279}) {
      SCOPED_TRACE(std::string(size) + ", mouse at " + std::to_string(mouse));
      game.MouseMove(mouse, 600);
      game.Frames(1);
      game.ClearDraws();
      game.Frames(1);
      // The stage's picture is drawn from (386, 0), the field's height; the
      // paddle (y 700, 12 high) below the ball resting on it.
      const gameharness::DrawnQuad* picture = nullptr;
      std::vector<gameharness::DrawnQuad> row;
      const std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
      for (const gameharness::DrawnQuad& q : quads) {
        if (q.left == 386 && q.top == 0 && q.bottom == 720) picture = &q;
        if (q.top >= 693 && q.bottom <= 707) row.push_back(q);
      }
      ASSERT_NE(picture, nullptr);
      ASSERT_FALSE(row.empty()) << "no paddle drawn";
      const double x = game.Get(paddle, "x").Real(), half = game.Get(paddle, "_paddleWidth").Real() / 2;
      EXPECT_DOUBLE_EQ(mouse == 0 ? x - half : x + half, mouse == 0 ? 386 : 894) << "the paddle is at the wall";
      for (const gameharness::DrawnQuad& q : row) {
        EXPECT_GE(q.left, picture->left) << "the picture ends at " << picture->left;
        EXPECT_LE(q.right, picture->right) << "the picture ends at " << picture->right;
      }
    }
  }
}

}  // namespace
}  // namespace ingame_field_test
