// The game harness itself: the game starts in this process, frames run,
// injected mouse input reaches the scripts' view of it and the room's drawing
// is recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "Code/Code_Function.h"
#include "GameResources.h"
#include "game/GameHarness.h"

namespace harness_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;

// A test object's Draw event: a red rectangle, then white again.
void RectangleDraw(CInstance* self, CInstance*) {
  auto call = [self](const char* name, std::initializer_list<double> args) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    std::vector<gameharness::Value> values(args.begin(), args.end());
    std::vector<RValue*> argv;
    for (gameharness::Value& v : values) argv.push_back(&v.Raw());
    gameharness::Value result;
    Function_CallByIndex(self, self, &result.Raw(), static_cast<int32_t>(argv.size()), index, argv.data());
  };
  call("draw_set_colour", {255});
  call("draw_rectangle", {10, 20, 50, 60, 0});
  call("draw_set_colour", {0xFFFFFF});
}

// One setup for every case here (the data file is written once): a
// rectangle drawn by its Draw event, a sprite without one, a plain object.
GameSetup HarnessSetup(bool recordDraws = false) {
  GameSetup setup;
  setup.testObjects = {{"test_rectangle"}, {"test_sprite", -1, 19}, {"test_plain"}};
  setup.testCode = {NativeCode_Event("csl_Object_test_rectangle_Draw_0", RectangleDraw)};
  setup.recordDraws = recordDraws;
  return setup;
}

TEST(GameHarness, StartsRunsFramesAndSeesTheMouse) {
  Game game;
  ASSERT_TRUE(game.Start(HarnessSetup())) << game.Error();
  game.MouseMove(300, 200);
  game.Frames(2);
  EXPECT_EQ(game.BuiltinVariable("room_width").Real(), 1280);
  EXPECT_EQ(game.BuiltinVariable("mouse_x").Real(), 300);
  EXPECT_EQ(game.BuiltinVariable("mouse_y").Real(), 200);
  // A press is seen in one frame, held in the next; the wheel for one frame.
  game.MouseDown(1);
  game.Wheel(1);
  game.Frames(1);
  EXPECT_TRUE(game.Builtin("mouse_check_button_pressed", {1}).Truth());
  EXPECT_TRUE(game.Builtin("mouse_wheel_up").Truth());
  EXPECT_FALSE(game.Builtin("mouse_wheel_down").Truth());
  game.Frames(1);
  EXPECT_FALSE(game.Builtin("mouse_check_button_pressed", {1}).Truth());
  EXPECT_TRUE(game.Builtin("mouse_check_button", {1}).Truth());
  EXPECT_FALSE(game.Builtin("mouse_wheel_up").Truth());
  game.Wheel(-1);
  game.MouseUp(1);
  game.Frames(1);
  EXPECT_TRUE(game.Builtin("mouse_wheel_down").Truth());
  EXPECT_TRUE(game.Builtin("mouse_check_button_released", {1}).Truth());
}

// Each run makes instances (which share one prototype object) and collects:
// nothing of an earlier run's collector objects may be used by a later run.
TEST(GameHarness, StartsAgainInOneProcess) {
  for (int run = 0; run < 3; ++run) {
    Game game;
    ASSERT_TRUE(game.Start(HarnessSetup())) << game.Error();
    for (int i = 0; i < 3; ++i) game.Set(game.Create(game.TestObject(2), 10 * i, 0), "made", run);
    game.Builtin("gc_collect");
    game.Frames(2);
    EXPECT_EQ(game.Builtin("instance_number", {game.TestObject(2)}).Real(), 3);
  }
}

// The clock moves one frame period a frame, whatever the audio device's
// thread does meanwhile, and a sound plays out in its own length: at the same
// frame in every run, as the device plays up to each frame's time before the
// next frame starts.
TEST(GameHarness, TheClockMovesAFramePeriodAFrameAndSoundsEndInTheirLength) {
  GameSetup setup = HarnessSetup();
  setup.sounds = true;
  std::vector<int> endFrames;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Game game;
    ASSERT_TRUE(game.Start(setup)) << game.Error();
    game.Frames(1);  // the pacing's time base is set
    const double startMs = game.BuiltinVariable("current_time").Real();
    game.Frames(60);
    EXPECT_NEAR(game.BuiltinVariable("current_time").Real() - startMs, 1000, 1);
    const double length = game.Builtin("audio_sound_length", {kSnd_stage_clear}).Real();
    ASSERT_GT(length, 0.2);
    const gameharness::Value voice = game.Builtin("audio_play_sound", {kSnd_stage_clear, 0, 0});
    int frames = 0;
    while (game.Builtin("audio_is_playing", {voice}).Truth() && frames < 1000) {
      game.Frames(1);
      ++frames;
    }
    // The device plays in blocks of 1/30 s and the end reaches the game at
    // the next frame.
    EXPECT_NEAR(frames / 60.0, length, 0.07) << frames << " frames";
    endFrames.push_back(frames);
  }
  EXPECT_EQ(endFrames[0], endFrames[1]);
}

TEST(GameHarness, RecordsTheRoomsShapesAndSprites) {
  Game game;
  ASSERT_TRUE(game.Start(HarnessSetup(true))) << game.Error();
  game.Create(game.TestObject(0), 0, 0);
  game.Create(game.TestObject(1), 200, 100);
  game.ClearDraws();
  game.Frames(1);
  std::vector<gameharness::DrawnVertex> shape;
  for (const gameharness::DrawnVertex& v : game.DrawnVertices()) {
    if (!v.textured) shape.push_back(v);
  }
  ASSERT_FALSE(shape.empty());
  for (const gameharness::DrawnVertex& v : shape) {
    EXPECT_EQ(v.r, 1.0f);
    EXPECT_EQ(v.g, 0.0f);
    EXPECT_GE(v.x, 10.0f);
    EXPECT_LE(v.x, 51.5f);
  }
  // The sprite without a Draw event: drawn by the engine at its position.
  const std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].left, 200.0f);
  EXPECT_EQ(quads[0].top, 100.0f);
}

}  // namespace
}  // namespace harness_test
