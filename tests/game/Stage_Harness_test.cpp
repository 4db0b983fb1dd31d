// What the game harness gives the stage tests beyond the UI's: keys through
// the null window, instances found by object name.
#include <gtest/gtest.h>

#include "Window/Window.h"
#include "game/GameHarness.h"
#include "game/Stage_Fixture.h"

namespace stage_harness_test {
namespace {

TEST(GameHarnessKeys, AKeyIsSeenFromTheNextFrame) {
  gameharness::Game game;
  ASSERT_TRUE(game.Start({})) << game.Error();
  game.KeyDown('A');
  game.Frames(1);
  EXPECT_TRUE(game.Builtin("keyboard_check_pressed", {int('A')}).Truth());
  game.Frames(1);
  EXPECT_TRUE(game.Builtin("keyboard_check", {int('A')}).Truth());
  game.KeyUp('A');
  game.Frames(1);
  EXPECT_TRUE(game.Builtin("keyboard_check_released", {int('A')}).Truth());
  EXPECT_FALSE(game.Builtin("keyboard_check", {int('A')}).Truth());
}

TEST(GameHarnessFind, FindsTheNthInstanceOfAnObjectByName) {
  gameharness::Game game;
  ASSERT_TRUE(stagefixture::Start(game, stagefixture::StageSetup()));
  const int32_t first = game.Create(stagefixture::ProbeObject(), 0, 0);
  const int32_t second = game.Create(stagefixture::ProbeObject(), 10, 0);
  EXPECT_EQ(game.Find("t_stage_probe", 0), first);
  EXPECT_EQ(game.Find("t_stage_probe", 1), second);
  EXPECT_EQ(game.Find("t_stage_probe", 2), -4);
  EXPECT_EQ(game.Find("no_such_object"), -4);
}

}  // namespace
}  // namespace stage_harness_test
