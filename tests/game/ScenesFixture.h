// The scenes' tests: the game with empty rooms 1 to 5 to change to, and a
// stand-in for the system singleton that counts what the scenes ask of it
// (sound effects, music, saves), answers the areas' clear states from its
// `clearStates` array and gives the option dialog fixed settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace scenestest {

gameharness::GameSetup ScenesSetup(bool recordDraws = false);

class ScenesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.Start(ScenesSetup(RecordsDraws()))) << game.Error();
    system = game.Create(game.TestObject(0), 0, 0);
    game.Builtin("variable_global_set", {"System", system});
  }
  virtual bool RecordsDraws() const { return false; }
  void TearDown() override { game.Stop(); }

  // The clear state the stand-in answers for an area (-1 at the start).
  void SetClearState(int area, int state) {
    game.Builtin("array_set", {game.Get(system, "clearStates"), area, state});
  }
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  bool Truth(int32_t id, const char* name) { return game.Get(id, name).Truth(); }
  bool Ask(int32_t id, const char* method) { return game.Call(id, method).Truth(); }
  int32_t Member(int32_t id, const char* name) { return static_cast<int32_t>(Real(id, name)); }
  int32_t Element(int32_t id, const char* name, int i) {
    return static_cast<int32_t>(game.Builtin("array_get", {game.Get(id, name), i}).Real());
  }
  double Room() { return game.BuiltinVariable("room").Real(); }
  int Sounds() { return static_cast<int>(Real(system, "sounds")); }

  gameharness::Game game;
  int32_t system = -4;
};

}  // namespace scenestest
