// Saved games of rooms a game fills, as a game's own scripts fill them: rooms
// of N instances of every record shape (no variables, variables, on a path,
// deactivated, persistent) saved with game_save and loaded with game_load in
// the same run and in a fresh one, at sizes from none to 100,000; and the
// least size the reader takes for each kind of record, set against what the
// writer writes for the kind's smallest record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_SavedStream.h"
#include "Buffer/IBuffer.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Code/Code_Variable.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "rooms/SavedGameFixture.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"

namespace savedgamerecords {
namespace {

using Bytes = std::vector<uint8_t>;
using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;
namespace fx = savedgamefixture;

// A run of the game as a new process starts it: the name tables hold
// nothing an earlier test of this process made (the legacy list outlives a
// start in one process).
bool StartFresh(Game& game, const GameSetup& setup) {
  Variable_FreeNameTables();
  return game.Start(setup);
}

const std::string& DataFile() {
  static testfiles::TempDir folder;
  static const std::string path = [] {
    const std::string file = folder.file("records.win");
    testfiles::WriteBytes(file, fx::SavedGameFixtureData());
    return file;
  }();
  return path;
}

Bytes SaveNow(Game& game) {
  const Value index = game.Builtin("buffer_create", {1024, 1, 1});
  Bytes out;
  if (game.Builtin("game_save_buffer", {index}).Truth()) {
    const IBuffer* b = BufferManager_Get(static_cast<int32_t>(index.Real()));
    out.assign(b->GetData(), b->GetData() + b->GetUsedSize());
  }
  game.Builtin("buffer_delete", {index});
  return out;
}

// The file game_save wrote under the save area `home`.
Bytes SavedFile(const std::string& home, const std::string& name) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (e.path().filename() == name) {
      std::ifstream in(e.path(), std::ios::binary);
      Bytes bytes(static_cast<size_t>(std::filesystem::file_size(e.path())));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return bytes;
    }
  }
  return {};
}

enum class Shape { Plain, Variables, Path, Deactivated, Persistent };

const char* ShapeName(Shape s) {
  switch (s) {
    case Shape::Plain: return "no variables";
    case Shape::Variables: return "variables";
    case Shape::Path: return "path";
    case Shape::Deactivated: return "deactivated";
    case Shape::Persistent: return "persistent";
  }
  return "?";
}

// Two saves compared: equal, or where they first differ.
::testing::AssertionResult SameSave(const Bytes& a, const Bytes& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::string around;
  for (size_t k = at > 16 ? at - 16 : 0; k < at + 24 && k < a.size() && k < b.size(); ++k)
    around += std::to_string(a[k]) + "/" + std::to_string(b[k]) + " ";
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << at << ": " << around;
}

// N instances of one shape in the first room; their ids.
std::vector<int32_t> FillRoom(Game& game, Shape shape, int32_t n) {
  std::vector<int32_t> ids;
  ids.reserve(size_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = game.Create(fx::kPlainObject, k % 640, (k / 640) % 480);
    ids.push_back(id);
    switch (shape) {
      case Shape::Plain: break;
      case Shape::Variables:
        game.Builtin("variable_instance_set", {id, "rec_k", k});
        game.Builtin("variable_instance_set", {id, "rec_name", "r"});
        break;
      case Shape::Path: game.Builtin("path_start", {fx::kPath, 2, 1, false}, id); break;
      case Shape::Deactivated: break;
      case Shape::Persistent: game.Builtin("variable_instance_set", {id, "persistent", true}); break;
    }
  }
  if (shape == Shape::Deactivated) game.Builtin("instance_deactivate_object", {fx::kPlainObject});
  return ids;
}

// The longest chain of the instance id map: what a lookup by id walks at
// most (each removal and each layer element's lookup while a room is left
// walks one too).
int32_t LongestIdChain() { return Instance_IdMap.LongestChain(); }

// The instances of a filled room are there after a load, on the list of
// their shape, with what they were given, and a lookup of any of them by id
// walks a node or two however many there are.
void ExpectRoom(Game& game, Shape shape, const std::vector<int32_t>& ids, const std::string& what) {
  const auto n = int32_t(ids.size());
  EXPECT_LE(LongestIdChain(), 2) << what << ", " << Instance_IdMap.m_count << " instances in "
                                 << Instance_IdMap.BucketCount() << " buckets";
  const double active = game.Builtin("instance_number", {fx::kPlainObject}).Real();
  EXPECT_EQ(active, shape == Shape::Deactivated ? 0 : n) << what;
  if (shape == Shape::Deactivated) {
    game.Builtin("instance_activate_object", {fx::kPlainObject});
    game.Frames(1);
    EXPECT_EQ(game.Builtin("instance_number", {fx::kPlainObject}).Real(), n) << what;
  }
  for (const int32_t k : {0, n / 2, n - 1}) {
    if (k < 0 || k >= n) continue;
    const int32_t id = ids[size_t(k)];
    ASSERT_TRUE(game.Exists(id)) << what << ", instance " << k;
    switch (shape) {
      case Shape::Variables:
        EXPECT_EQ(game.Get(id, "rec_k").Real(), k) << what;
        EXPECT_EQ(game.Get(id, "rec_name").Text(), "\"r\"") << what;
        break;
      case Shape::Path: EXPECT_EQ(game.Get(id, "path_index").Real(), fx::kPath) << what; break;
      case Shape::Persistent: EXPECT_TRUE(game.Get(id, "persistent").Truth()) << what; break;
      default: EXPECT_FALSE(game.Builtin("variable_instance_exists", {id, "rec_k"}).Truth()) << what; break;
    }
  }
}

// Every shape at sizes from none to 100,000 (under the sanitizers the sizes
// on either side of where a count check first refused an honest save): the
// file game_save writes is what game_load reads, whole, in the same run
// and in a fresh run of the game, and both runs then save the same record.
TEST(SavedGameRecordsTest, RoomsOfEveryRecordShapeSaveAndLoadAtEverySize) {
  const std::vector<int32_t> sizes = testpatience::ShortRuns() ? std::vector<int32_t>{0, 1, 1450}
                                                               : std::vector<int32_t>{0, 1, 1000, 1450, 10000, 100000};
  for (const Shape shape : {Shape::Plain, Shape::Variables, Shape::Path, Shape::Deactivated, Shape::Persistent}) {
    for (const int32_t n : sizes) {
      const std::string what = std::string(ShapeName(shape)) + " x " + std::to_string(n);
      testfiles::TempDir home;
      GameSetup setup;
      setup.dataFile = DataFile();
      setup.dataHome = home.path();
      std::vector<int32_t> ids;
      Bytes file, reloaded;
      {
        Game game;
        ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
        ids = FillRoom(game, shape, n);
        game.Builtin("game_save", {"records.sav"});
        file = SavedFile(home.path(), "records.sav");
        ASSERT_FALSE(file.empty()) << what << ": " << game.Output();
        // Same run: the instances change, then the load puts them back.
        game.Builtin("instance_destroy", {fx::kPlainObject});
        game.Builtin("instance_activate_all", {});
        game.Builtin("instance_destroy", {fx::kPlainObject});
        game.Frames(1);
        game.ClearOutput();
        game.Builtin("game_load", {"records.sav"});
        ASSERT_TRUE(GameState_ApplyQueuedLoad()) << what << ": " << game.Output();
        // What the load gave, saved again (flags the draw pass derives may
        // differ from the first save's).
        reloaded = SaveNow(game);
        ASSERT_FALSE(reloaded.empty()) << what;
        ExpectRoom(game, shape, ids, what + ", same run");
        if (HasFatalFailure()) return;
      }
      Game game;
      ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
      game.Builtin("game_load", {"records.sav"});
      ASSERT_TRUE(GameState_ApplyQueuedLoad()) << what << ": " << game.Output();
      // (An instance's variables are written in its map's order, which
      // the order they were made in may change: there, the sizes agree.)
      const Bytes fresh = SaveNow(game);
      if (shape == Shape::Variables) {
        ASSERT_EQ(fresh.size(), reloaded.size()) << what << ", fresh run";
      } else {
        ASSERT_TRUE(SameSave(fresh, reloaded)) << what << ", fresh run";
      }
      game.Frames(1);
      EXPECT_EQ(game.Output().find("Game load failed"), std::string::npos) << what << ": " << game.Output();
      ExpectRoom(game, shape, ids, what + ", fresh run");
      if (HasFatalFailure()) return;
      // Leaving the room takes its instances out of the id map.
      if (shape == Shape::Persistent) continue;
      game.Builtin("room_goto", {fx::kSecondRoom});
      game.Frames(1);
      EXPECT_EQ(game.Builtin("instance_number", {fx::kPlainObject}).Real(), 0) << what << ", room left";
      EXPECT_LE(Instance_IdMap.m_count, 2) << what << ", room left";
    }
  }
}

// Arrays each holding the next one twice (41 levels: 2^41 places) and an
// array that holds itself, in an instance's variables, saved with game_save:
// the save is the size of the distinct arrays, no error is raised and the
// game goes on; a fresh run's game_load gives the same sharing back, and the
// place where the array met itself undefined.
TEST(SavedGameRecordsTest, SharedAndSelfHoldingArraysSaveAndLoadBackInAFreshRun) {
  constexpr int32_t kLevels = 41;
  testfiles::TempDir home;
  GameSetup setup;
  setup.dataFile = DataFile();
  setup.dataHome = home.path();
  int32_t id = -1;
  size_t plain = 0;
  {
    Game game;
    ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
    id = game.Create(fx::kPlainObject, 10, 10);
    game.Builtin("game_save", {"plain.sav"});
    plain = SavedFile(home.path(), "plain.sav").size();
    Value v = game.Builtin("array_create", {1, 7});
    for (int32_t k = 0; k < kLevels; ++k) {
      Value outer = game.Builtin("array_create", {2, 0});
      game.Builtin("array_set", {outer, 0, v});
      game.Builtin("array_set", {outer, 1, v});
      v = outer;
    }
    game.Builtin("variable_instance_set", {id, "shared", v});
    const Value loop = game.Builtin("array_create", {3, 1});
    game.Builtin("array_set", {loop, 1, loop});
    game.Builtin("variable_instance_set", {id, "loop", loop});
    game.ClearOutput();
    game.Builtin("game_save", {"shared.sav"});
    EXPECT_EQ(game.Output(), "");
    game.Frames(1);
    ASSERT_TRUE(game.Running());
    const size_t size = SavedFile(home.path(), "shared.sav").size();
    // Both names, a head and a reference a level, and the loop's 3 places.
    EXPECT_GT(size, plain);
    EXPECT_LE(size, plain + 40 + 24 * (kLevels + 1) + 64);
    // The loop is let go by breaking it.
    game.Builtin("array_set", {loop, 1, 0});
  }
  Game game;
  ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
  game.Builtin("game_load", {"shared.sav"});
  game.Frames(1);
  ASSERT_EQ(game.Output().find("Game load failed"), std::string::npos) << game.Output();
  ASSERT_TRUE(game.Exists(id));
  const Value shared = game.Get(id, "shared");
  const RValue* level = &shared.Raw();
  for (int32_t k = 0; k < kLevels; ++k) {
    ASSERT_EQ(RValue_GetKind(level), uint32_t(VALUE_ARRAY)) << "level " << k;
    ASSERT_EQ(level->pRefArray->m_length, 2) << "level " << k;
    EXPECT_EQ(level->pRefArray->m_pElements[0].pRefArray, level->pRefArray->m_pElements[1].pRefArray) << "level " << k;
    level = &level->pRefArray->m_pElements[0];
  }
  ASSERT_EQ(RValue_GetKind(level), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(level->pRefArray->m_length, 1);
  EXPECT_EQ(game.Builtin("string", {game.Get(id, "loop")}).Text(), "\"[ 1,undefined,1 ]\"");
}

// The bytes a writer gives one record.
template <class Write>
int64_t WrittenBytes(Write write) {
  IBuffer buffer(64, eBuffer_Grow, 1);
  SaveWriter w(&buffer);
  write(w);
  return buffer.GetPosition();
}

// Each kind's least size is what the writer writes for its smallest record:
// above it, a save of many such records would be refused; below it, a
// damaged count would size more than the save holds.
TEST(SavedGameRecordsTest, EachKindsLeastSizeIsItsSmallestRecord) {
  GameSetup setup;
  setup.dataFile = DataFile();
  Game game;
  ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
  const int32_t id = game.Create(fx::kPlainObject, 0, 0);
  CInstance* instance = game.Instance(id);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(WrittenBytes([&](SaveWriter& w) { instance->SaveState(w); }), kGameState_InstanceLeastBytes);
  game.Builtin("variable_instance_set", {id, "least", Value()});
  EXPECT_EQ(WrittenBytes([&](SaveWriter& w) { instance->SaveState(w); }),
            kGameState_InstanceLeastBytes + kGameState_VariableLeastBytes + int64_t(std::strlen("least")) + 1)
      << "a variable the run named is saved by name: -1, the name, the value";

  // A layer with an empty name and each element kind at its smallest.
  const Value layer = game.Builtin("layer_create", {0, ""});
  CLayer* l = Layer_FindByID(Run_Room, static_cast<int32_t>(layer.Real()));
  ASSERT_NE(l, nullptr);
  const int64_t bare = WrittenBytes([&](SaveWriter& w) { l->SaveState(w); });
  EXPECT_EQ(bare, kGameState_LayerLeastBytes);
  struct Element {
    const char* builtin;
    std::vector<Value> args;
    int64_t least;
  };
  const std::vector<Element> elements{
      {"layer_background_create", {layer, -1}, kGameState_BackgroundLeastBytes},
      {"layer_sprite_create", {layer, 0, 0, -1}, kGameState_SpriteLeastBytes},
      {"layer_tile_create", {layer, 0, 0, -1, 0, 0, 0, 0}, kGameState_TileLeastBytes},
      {"layer_tilemap_create", {layer, 0, 0, -1, 0, 0}, kGameState_TilemapLeastBytes},
  };
  int64_t before = bare;
  for (const Element& e : elements) {
    const Value made = e.args.size() == 2   ? game.Builtin(e.builtin, {e.args[0], e.args[1]})
                       : e.args.size() == 4 ? game.Builtin(e.builtin, {e.args[0], e.args[1], e.args[2], e.args[3]})
                       : e.args.size() == 6
                           ? game.Builtin(e.builtin, {e.args[0], e.args[1], e.args[2], e.args[3], e.args[4],
                                                      e.args[5]})
                           : game.Builtin(e.builtin, {e.args[0], e.args[1], e.args[2], e.args[3], e.args[4],
                                                      e.args[5], e.args[6], e.args[7]});
    ASSERT_GE(made.Real(), 0) << e.builtin;
    const int64_t now = WrittenBytes([&](SaveWriter& w) { l->SaveState(w); });
    // A tilemap made without a name has it written as the one-character
    // text 0x04; the least is an empty name.
    const int64_t unnamed = std::string(e.builtin) == "layer_tilemap_create" ? 1 : 0;
    EXPECT_EQ(now - before, e.least + unnamed) << e.builtin;
    before = now;
  }

  // A legacy tile in the room's record.
  const int64_t room = WrittenBytes([&](SaveWriter& w) { Run_Room->SaveState(w); });
  Run_Room->m_tiles.push_back(RoomTile{});
  const int64_t withTile = WrittenBytes([&](SaveWriter& w) { Run_Room->SaveState(w); });
  Run_Room->m_tiles.pop_back();
  EXPECT_EQ(withTile - room, kGameState_LegacyTileLeastBytes);
}

}  // namespace
}  // namespace savedgamerecords
