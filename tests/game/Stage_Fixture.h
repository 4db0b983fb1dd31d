// The stage tests' shared set-up over the game harness: the objects the
// stage subsystem uses at their game indices (the game's own where the
// harness writes them, test objects in their places where it does not yet),
// a 12 x 12 block sprite and a shot sprite where the objects have none, the
// GPU state built-ins recorded (GpuCalls), and a stand-in for the mask block
// while the game's code has none: o_mask_block with the methods the stage
// calls (set_hit_point, damage once until isDamaged is cleared,
// damage_at_shot of three points, is_destroy, destroy) and a Draw event that
// draws nothing (the real block draws only while collision drawing is on).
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

// The GPU state built-ins called since Start (or the last clear), in order:
// "gpu_set_blendmode_ext(7,8)".
std::vector<std::string>& GpuCalls();
bool GameHasCode(const char* name);

// How many objects the harness writes for the game itself (probed once).
int32_t GameObjectCount();
// The set-up: the stage's objects in their places, the probe object, and the
// block stand-in when the game has no block of its own. Every stage test
// uses this one set-up, so the harness writes its data file once.
GameSetup StageSetup();

// The probe: an object whose Draw event writes down the GPU state it finds
// (an instance at depth -6000 draws after the stage object).
int32_t ProbeObject();
struct StateSeen {
  bool alphaTest = true, blend = false;
  double src = -1, dest = -1, alpha = -1;
};
StateSeen& Seen();
// Starts the game with the set-up, then records the GPU state built-ins and
// gives the block and the shot sprites where their objects have none (the
// block 12 x 12 with its origin at the top-left corner, the whole image its
// box). False, with a failure, when the game did not start.
bool Start(Game& game, const GameSetup& setup);
// The part of Start after the game's start-up.
void Prepare(Game& game);

// The stage object as the in-game controller makes it.
inline int32_t CreateStage(Game& game) { return game.Create(kObj_o_stage_data, kStageX, kStageY, kStageDepth); }

// The stage's circle lists filled as play leaves them: `reveal` circles of
// radius 12 to 16 and `damage` circles of radius 10 at alpha 0.33, spread
// over the stage (the benchmarks' load).
void FillCircles(Game& game, int32_t stage, int reveal, int damage);

// A built-in called with a self (null: none).
HValue CallBuiltin(const char* name, CInstance* self, std::vector<HValue> args);
// Element i of an array value, and its length.
inline HValue At(const HValue& array, int i) { return CallBuiltin("array_get", nullptr, {array, i}); }
inline int Length(const HValue& array) { return static_cast<int>(CallBuiltin("array_length", nullptr, {array}).Real()); }

}  // namespace stagefixture
