// The widget kit's tests: the game with test-only children of the kit's
// objects appended after the game's (their handlers in the test code table),
// one game per test case, started from the same data file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace uitest {

// The test children, in the order of the setup's test objects.
enum TestObject : size_t {
  kEntity,    // base_entity with a sprite and a Step event, no Draw event: counts `steps`
  kOverride,  // base_entity whose Create binds its own enable_draw (sets `overridden`)
  kPicture,   // base_ui_image: Step runs every kit update, Draw draws
  kText,      // base_ui_text: Step runs the slides and fades, Draw draws
  kButton,    // uc_button with a 48 x 48 sprite at its top-left origin
  kCheck,     // uc_check_button with the same sprite
  kBar,       // uc_bar with the 240 x 24 volume bar sprite; Step: _change_value
  kSystem,    // stands for the system singleton: its play_se counts `sounds` and keeps `lastSound`
  kTestObjectCount,
};

// The sprites the children use.
constexpr int32_t kButtonSprite = kSpr_stage_cleared_mark;  // 48 x 48, origin 0, 0
constexpr int32_t kBarSprite = kSpr_option_volume_bar;      // 240 x 24, origin 0, 0

gameharness::GameSetup KitSetup(bool recordDraws = false);

class UITest : public ::testing::Test {
 protected:
  // The game, and the global System replaced by a counter of sound effects.
  void SetUp() override {
    ASSERT_TRUE(game.Start(KitSetup(RecordsDraws()))) << game.Error();
    system = Make(kSystem);
    game.Builtin("variable_global_set", {"System", system});
  }
  // Cases that look at the drawing run on the recording device.
  virtual bool RecordsDraws() const { return false; }
  void TearDown() override { game.Stop(); }

  int32_t Make(TestObject object, double x = 0, double y = 0) { return game.Create(game.TestObject(object), x, y); }
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  bool Truth(int32_t id, const char* name) { return game.Get(id, name).Truth(); }
  bool Ask(int32_t id, const char* method, std::initializer_list<gameharness::Value> args = {}) {
    return game.Call(id, method, args).Truth();
  }
  // Entry k of the curve the instance holds in `curve`.
  double Entry(int32_t id, const char* curve, int k) {
    const gameharness::Value table = game.Builtin("variable_struct_get", {game.Get(id, curve), "_ease"});
    return game.Builtin("array_get", {table, k}).Real();
  }

  // Sound effects played through System.play_se so far.
  int Sounds() { return static_cast<int>(Real(system, "sounds")); }

  gameharness::Game game;
  int32_t system = -4;
};

}  // namespace uitest
