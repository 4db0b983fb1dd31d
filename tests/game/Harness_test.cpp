// The game harness itself: the game starts in this process, frames run,
// injected mouse input reaches the scripts' view of it and the room's drawing
// is recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "Code/Code_Function.h"
#include "game/GameHarness.h"

namespace harness_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;

TEST(GameHarness, StartsRunsFramesAndSeesTheMouse) {
  Game game;
  ASSERT_TRUE(game.Start({})) << game.Error();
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
  GameSetup setup;
  setup.testObjects = {{"test_plain"}};
  for (int run = 0; run < 3; ++run) {
    Game game;
    ASSERT_TRUE(game.Start(setup)) << game.Error();
    for (int i = 0; i < 3; ++i) game.Set(game.Create(game.TestObject(0), 10 * i, 0), "made", run);
    game.Builtin("gc_collect");
    game.Frames(2);
    EXPECT_EQ(game.Builtin("instance_number", {game.TestObject(0)}).Real(), 3);
  }
}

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

TEST(GameHarness, RecordsTheRoomsShapesAndSprites) {
  GameSetup setup;
  setup.testObjects = {{"test_rectangle"}, {"test_sprite", -100, 19}};
  setup.testCode = {NativeCode_Event("csl_Object_test_rectangle_Draw_0", RectangleDraw)};
  setup.recordDraws = true;
  Game game;
  ASSERT_TRUE(game.Start(setup)) << game.Error();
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
