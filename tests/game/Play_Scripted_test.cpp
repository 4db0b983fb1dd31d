// A scripted play of some hundred frames: a ball launched from the paddle
// into a field of blocks, the paddle steered under it, an item caught on
// the way. Every frame's state (each ball's place, direction, mode and
// speed, the blocks and trails left, the sounds) is logged; two runs log the
// same, and the play did what a play does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/Play_Fixture.h"

namespace play_scripted_test {
namespace {

using playfixture::PlayTest;

constexpr int kFrames = 100;

class ScriptedPlayTest : public PlayTest {
 protected:
  std::string Play() {
    std::string log;
    const int32_t paddle = MakePaddle();
    MakeStage();
    for (int row = 28; row < 32; ++row) {
      for (int column = 0; column < 42; ++column) MakeBlock(column, row, 2);
    }
    game.Call(stage, "update_block_num");
    const int32_t first = MakeBall(640, 690, true);
    for (int frame = 1; frame <= kFrames; ++frame) {
      // The player: press at frame 2, keep the paddle under the first ball.
      if (frame == 2) game.MouseDown();
      if (frame == 3) game.MouseUp();
      if (game.Exists(first)) game.MouseMove(static_cast<int>(std::lround(Real(first, "x"))), 300);
      // An item of the long paddle drops onto the paddle at frame 30.
      if (frame == 30) {
        const int32_t item = game.Create(kObj_o_item, Real(paddle, "x") - 10, 680, -7000);
        game.Call(item, "make_item", {3});
      }
      Step();
      char line[160];
      std::snprintf(line, sizeof line, "%d: blocks %g trails %zu items %zu paddle %g/%g", frame,
                    Real(stage, "_numBlock"), Instances(kObj_o_ball_trails).size(), Instances(kObj_o_item).size(),
                    Real(paddle, "x"), Real(paddle, "_paddleWidth"));
      log += line;
      for (int32_t ball : Instances(kObj_o_ball)) {
        std::snprintf(line, sizeof line, " | %.4f,%.4f %g m%g v%g", Real(ball, "x"), Real(ball, "y"),
                      Real(ball, "_degree"), Real(ball, "_ballMode"), Real(ball, "_ballSpeed"));
        log += line;
      }
      for (const std::string& sound : Calls("play_se", Frame())) log += " " + sound;
      log += "\n";
    }
    return log;
  }
};

TEST_F(ScriptedPlayTest, APlayLogsTheSameEveryRun) {
  const std::string first = Play();
  game.Stop();
  SetUp();
  const std::string second = Play();
  EXPECT_EQ(first, second);
  // What happened: the launch, blocks hit and broken, the paddle hit, the
  // item caught (the paddle grew).
  EXPECT_NE(first.find("play_se 18"), std::string::npos);
  EXPECT_NE(first.find("play_se 19"), std::string::npos) << first;
  EXPECT_NE(first.find("play_se 22"), std::string::npos) << first;
  EXPECT_LT(Real(stage, "_numBlock"), 4 * 42);
  EXPECT_TRUE(Instances(kObj_o_item).empty());
}

}  // namespace
}  // namespace play_scripted_test
