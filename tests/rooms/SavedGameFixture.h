// The game the saved-game fixtures in tests/fixtures/saves/ were written by,
// and the state they hold. The same code wrote each fixture with an earlier
// build of the runner (tests/fixtures/saves/README.md says how), so a test
// that starts this game and loads a fixture loads a save an earlier runner
// really wrote.
//
// The game has no code: every instance variable is a name the run made with
// variable_instance_set, in the order BuildSavedGameFixture meets them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/PathChunk.h"
#include "DataFile/RoomChunk.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Variable.h"
#include "game/GameHarness.h"

namespace savedgamefixture {

constexpr int32_t kPlainObject = 0;
constexpr int32_t kOtherObject = 1;
constexpr int32_t kFirstRoom = 0;
constexpr int32_t kSecondRoom = 1;
constexpr int32_t kPath = 0;

// The names the fixture's instances carry, in the order the run made them.
inline const std::vector<std::string>& VariableNames() {
  static const std::vector<std::string> names{"fx_hp", "fx_name", "fx_list", "fx_flag"};
  return names;
}

// Two objects, a path and two rooms of 640 x 480, each with one instance
// layer.
inline std::vector<uint8_t> SavedGameFixtureData() {
  DataFileWriter w;
  GameHeaderFields h;
  h.gameName = "SaveFixture";
  h.displayName = "SaveFixture";
  h.roomOrder = {kFirstRoom, kSecondRoom};
  h.lastInstanceId = 100000;
  writeGameHeader(w, h);
  ObjectChunkFields objects;
  objects.add("o_fixture_plain");
  objects.add("o_fixture_other");
  writeObjectChunk(w, objects, 15);
  PathChunkFields paths;
  paths.add("pth_fixture").points = {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}};
  writePathChunk(w, paths);
  RoomChunkFields rooms;
  for (int32_t k = 0; k < 2; ++k) {
    RoomEntryFields& room = rooms.add(k == 0 ? "rm_fixture_first" : "rm_fixture_second");
    room.width = 640;
    room.height = 480;
    room.speed = 60;
    room.layers.push_back(RoomLayerFields::Instances("Instances", 1 + k, 0, {}));
  }
  writeRoomChunk(w, rooms, 15);
  w.addStringTable();
  return w.build();
}

// The state the fixtures hold, made through the built-ins as a game's
// scripts would: the first room persistent with plain instances, instances
// with variables (a number, a text, a nested array, a bool), one on the path,
// a deactivated one and a persistent one; then the second room current with
// an instance of its own. The ids it made, in order, go to *ids.
inline void BuildSavedGameFixture(gameharness::Game& game, std::vector<int32_t>* ids) {
  using gameharness::Value;
  Value yes(true);
  Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find("room_persistent"), kArrayIndexNone, &yes.Raw());
  for (int32_t k = 0; k < 3; ++k) ids->push_back(game.Create(kPlainObject, 10 + 20 * k, 40));
  const int32_t a = game.Create(kPlainObject, 100, 100);
  ids->push_back(a);
  game.Builtin("variable_instance_set", {a, "fx_hp", 12.5});
  game.Builtin("variable_instance_set", {a, "fx_name", "corvid"});
  const Value inner = game.Builtin("array_create", {2, 7});
  const Value list = game.Builtin("array_create", {3, 0});
  game.Builtin("array_set", {list, 0, 1});
  game.Builtin("array_set", {list, 1, "a"});
  game.Builtin("array_set", {list, 2, inner});
  game.Builtin("variable_instance_set", {a, "fx_list", list});
  game.Builtin("variable_instance_set", {a, "fx_flag", yes});
  const int32_t b = game.Create(kOtherObject, 200, 150);
  ids->push_back(b);
  game.Builtin("variable_instance_set", {b, "fx_name", "second"});
  game.Builtin("path_start", {kPath, 4, 1, false}, b);
  const int32_t hidden = game.Create(kOtherObject, 300, 300);
  ids->push_back(hidden);
  game.Builtin("variable_instance_set", {hidden, "fx_hp", 3});
  game.Builtin("instance_deactivate_object", {hidden});
  const int32_t kept = game.Create(kPlainObject, 50, 60);
  ids->push_back(kept);
  game.Builtin("variable_instance_set", {kept, "persistent", yes});
  game.Builtin("variable_instance_set", {kept, "fx_hp", 99});
  game.Frames(1);
  game.Builtin("room_goto", {kSecondRoom});
  game.Frames(1);
  const int32_t c = game.Create(kOtherObject, 400, 20);
  ids->push_back(c);
  game.Builtin("variable_instance_set", {c, "fx_flag", 0});
  game.Frames(1);
}

}  // namespace savedgamefixture
