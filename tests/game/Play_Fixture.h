// The play objects' test world over the game harness: the game in this
// process with the play objects at their indices, the library's services the
// play objects call replaced by recorders (System.play_se, the drawing
// scripts), the sprite drawing built-ins and `randomize` recorded, a fake
// mixer for audio_is_playing / audio_stop_sound, and a minimal stage object
// (object 66) holding the block grid with the stage's damage sweep, as the
// play objects see it.
//
//   PlayTest: game, Step(n), Calls("play_se"), MakePaddle(), MakeBall(), ...
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace playfixture {

using gameharness::Value;

// One recorded call: the frame it was made in (0 before the first) and its
// text, "play_se 18", "draw_sprite 28 0 400 690", "draw_circle_simple ...".
struct Call {
  int frame;
  std::string text;
};

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs n frames.
  void Step(int n = 1);
  int Frame() const;

  // The recorded calls of a frame (-1: every frame) whose text starts with
  // `prefix`.
  std::vector<std::string> Calls(const std::string& prefix, int frame = -1) const;
  void ClearCalls();
  // The fake mixer's playing sounds.
  std::set<int32_t>& Playing();

  // The controller's ways of making the play objects.
  // o_paddle at (640, 700), depth -6000, enable and enable_paddle.
  int32_t MakePaddle();
  // o_ball at (x, y), depth -6000; wait: set_wait_launch as _make_ball does.
  int32_t MakeBall(double x, double y, bool wait);
  // A ball in flight (mode 1) at (x, y) heading `degree`.
  int32_t FlyingBall(double x, double y, double degree);
  // Sets a ball's direction as its own methods keep it (_degree, _radian).
  void Aim(int32_t ball, double degree);
  // The stage object at (386, 0), depth -5000, with an empty 42 x 60 grid.
  int32_t MakeStage();
  // A block in cell (column, row) of the stage with hp hit points.
  int32_t MakeBlock(int32_t column, int32_t row, double hp);
  // Destroys the block of a cell and empties the cell.
  void RemoveBlock(int32_t column, int32_t row);
  // The stage's cell: the block's id, or -1 when empty.
  int32_t BlockAt(int32_t column, int32_t row);

  // Live instances of an object, in instance order.
  std::vector<int32_t> Instances(int32_t object);
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }

  gameharness::Game game;
  int32_t stage = -1;
};

}  // namespace playfixture
