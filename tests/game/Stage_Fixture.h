// The stage tests' shared set-up over the game harness: the objects the
// stage subsystem uses at their game indices (the game's own where the
// harness writes them, test objects in their places where it does not yet),
// a 12 x 12 block sprite and a shot sprite where the objects have none, and
// stand-ins for the pieces other subsystems are still writing:
//   - the mask block (o_mask_block), with the methods the stage calls:
//     set_hit_point, damage (once until isDamaged is cleared),
//     damage_at_shot (three points), is_destroy and destroy;
//   - the library scripts rmask_write, rmask_enable and convert_2d_to_1d,
//     registered as built-ins of those names when the name finds nothing:
//     each writes its call into ScriptCalls() and does what the library's
//     script does (the mask scripts set the GPU state and clear the mask).
// A stand-in is used only while the game's code has no function of that name.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "GameCode.h"
#include "GameResources.h"
#include "game/GameHarness.h"

namespace stagefixture {

using gameharness::Game;
using gameharness::GameSetup;
using HValue = gameharness::Value;

// The stage object's position and depth, as the in-game controller creates it.
constexpr double kStageX = 386, kStageY = 0, kStageDepth = -5000;

// What the library stand-ins were called with, in order ("rmask_write(true)").
std::vector<std::string>& ScriptCalls();
bool GameHasCode(const char* name);

// How many objects the harness writes for the game itself (probed once).
int32_t GameObjectCount();
// The set-up: the stage's objects in their places, then `extra` test objects
// (their indices from FirstExtraObject()), and the block stand-in when the
// game has no block of its own.
GameSetup StageSetup(std::vector<gameharness::TestObject> extra = {});
int32_t FirstExtraObject();
// Starts the game with the set-up, then registers the library stand-ins and
// gives the block and the shot sprites where their objects have none (the
// block 12 x 12 with its origin at the top-left corner, the whole image its
// box). False, with a failure, when the game did not start.
bool Start(Game& game, const GameSetup& setup);
// The part of Start after the game's start-up.
void Prepare(Game& game);

// The stage object as the in-game controller makes it.
inline int32_t CreateStage(Game& game) { return game.Create(kObj_o_stage_data, kStageX, kStageY, kStageDepth); }

// A built-in called with a self (null: none).
HValue CallBuiltin(const char* name, CInstance* self, std::vector<HValue> args);
// Element i of an array value, and its length.
inline HValue At(const HValue& array, int i) { return CallBuiltin("array_get", nullptr, {array, i}); }
inline int Length(const HValue& array) { return static_cast<int>(CallBuiltin("array_length", nullptr, {array}).Real()); }

}  // namespace stagefixture
