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

// Structs made in one game and in the next one of the same process: the
// second game's structs get a prototype of their own, not the first game's
// (freed with its collector; the sanitizer build sees the stale one read).
TEST(GameHarnessRestart, StructsOfTheNextGameGetALivePrototype) {
  for (int run = 0; run < 2; ++run) {
    gameharness::Game game;
    ASSERT_TRUE(game.Start({})) << game.Error();
    game.Builtin("json_parse", {"{\"k\": 1}"});
    game.Builtin("gc_collect");
    const gameharness::Value b = game.Builtin("json_parse", {"{\"k\": 2}"});
    EXPECT_EQ(game.Builtin("variable_struct_get", {b, "k"}).Real(), 2) << "run " << run;
  }
}

}  // namespace
}  // namespace stage_harness_test
