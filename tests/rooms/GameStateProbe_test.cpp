// Saved games of a probe game, as a player meets them: the game (run through
// the game tests' harness) makes globals, instances with variables set by
// variable_instance_set, a deactivated instance, layers of every saved
// element kind, a view with its camera, a virtual key and a second,
// persistent live room, then saves with game_save_buffer. Copies of that save
// with each field set to hostile values, cut short or with bytes flipped are
// loaded: each load either restores a state that keeps the game's rules and
// that the game then plays (making a layer and an instance), changes room in
// and restarts from, or is refused naming a field of the save with the running
// game as it was; another count of globals raises the run-time error, naming
// the load. A save of variables the run named loads in a fresh run of the
// game.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_SavedStream.h"
#include "Buffer/IBuffer.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "Run/Run_MainLoop.h"
#include "game/GameHarness.h"
#include "shell/TestFiles.h"
#include "support/GameStateRules.h"
#include "support/TestPatience.h"

namespace gamestateprobe {
namespace {

using Bytes = std::vector<uint8_t>;
using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;

constexpr int kBufferFixed = 0;
constexpr int kBufferGrow = 1;

// The probe game: two objects (o_probe, o_probe_other) and two rooms of the
// runner's size, each with an instance layer, with a hole between them in the
// room table (room 1 is none); no art and no code of its own.
// Written once into a folder that outlives the tests that start it.
constexpr int32_t kProbeSecondRoom = 2;

const std::string& ProbeDataFile() {
  static testfiles::TempDir folder;
  static const std::string path = [] {
    DataFileWriter w;
    GameHeaderFields h;
    h.gameName = "Probe";
    h.displayName = "Probe";
    h.roomOrder = {0, kProbeSecondRoom};
    h.lastInstanceId = 100000;
    writeGameHeader(w, h);
    ObjectChunkFields objects;
    objects.add("o_probe");
    objects.add("o_probe_other").visible = false;
    writeObjectChunk(w, objects, 15);
    RoomChunkFields rooms;
    for (int32_t k = 0; k < 2; ++k) {
      if (k == 1) rooms.addHole();
      RoomEntryFields& room = rooms.add(k == 0 ? "rm_probe_first" : "rm_probe_second");
      room.width = 1280;
      room.height = 720;
      room.speed = 60;
      room.layers.push_back(RoomLayerFields::Instances("Instances", 1 + k, 0, {}));
    }
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    const std::string file = folder.file("probe.win");
    testfiles::WriteBytes(file, w.build());
    return file;
  }();
  return path;
}

constexpr int32_t kProbeObject = 0;
constexpr int32_t kProbeOtherObject = 1;

GameSetup ProbeSetup() {
  GameSetup setup;
  setup.dataFile = ProbeDataFile();
  return setup;
}

void SetBuiltinVariable(const char* name, const Value& value) {
  Value v = value;
  Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find(name), kArrayIndexNone, &v.Raw());
}

// The probe game's state, made through the built-ins as its scripts would:
// room 0 persistent and dressed, then room 1 dressed and current.
void BuildProbe(Game& game) {
  SetBuiltinVariable("room_persistent", true);
  for (int room = 0; room < 2; ++room) {
    if (room == 1) {
      game.Builtin("room_goto", {kProbeSecondRoom});
      game.Frames(1);
      ASSERT_EQ(Run_RoomIndex, kProbeSecondRoom);
    }
    const int32_t probe = game.Create(kProbeObject, 100 + room, 120);
    game.Set(probe, "hp", 5.5);
    game.Set(probe, "name", "corvid");
    game.Set(probe, "made_in_room", room);
    const int32_t hidden = game.Create(kProbeOtherObject, 40, 60);
    game.Set(hidden, "hp", 1);
    game.Builtin("instance_deactivate_object", {hidden});
    const Value layer = game.Builtin("layer_create", {50, "Probe"});
    game.Builtin("layer_background_create", {layer, -1});
    game.Builtin("layer_sprite_create", {layer, 10, 20, 0});
    game.Builtin("layer_tile_create", {layer, 30, 40, 0, 0, 0, 8, 8});
    game.Builtin("layer_tilemap_create", {layer, 0, 0, -1, 3, 2});
    game.Builtin("view_set_visible", {0, true});
    game.Builtin("view_set_camera", {0, game.Builtin("camera_create_view", {0, 0, 320, 240})});
    game.Frames(1);
  }
  game.Builtin("variable_global_set", {"probe_level", 3});
  game.Builtin("virtual_key_add", {10, 10, 50, 50, 65});
  game.Frames(1);
}

// The bytes game_save_buffer writes now.
Bytes SaveNow(Game& game) {
  const Value index = game.Builtin("buffer_create", {1024, kBufferGrow, 1});
  Bytes out;
  if (game.Builtin("game_save_buffer", {index}).Truth()) {
    const IBuffer* b = BufferManager_Get(static_cast<int32_t>(index.Real()));
    out.assign(b->GetData(), b->GetData() + b->GetUsedSize());
  }
  game.Builtin("buffer_delete", {index});
  return out;
}

// Loads the bytes at once (what the start of a frame runs for
// game_load_buffer), its console text in *said. True when the load was
// taken.
bool LoadNow(Game& game, const Bytes& bytes, std::string* said) {
  IBuffer in(static_cast<int32_t>(bytes.size()), eBuffer_Fixed, 1);
  if (!bytes.empty()) std::memcpy(in.GetData(), bytes.data(), bytes.size());
  game.ClearOutput();
  const bool taken = GameState_LoadFromBuffer(&in);
  *said = game.Output();
  return taken;
}

void Put(Bytes& b, size_t at, const void* value, size_t size) {
  if (at + size <= b.size()) std::memcpy(b.data() + at, value, size);
}
template <class T>
void PutAs(Bytes& b, size_t at, T value) {
  Put(b, at, &value, sizeof value);
}

struct Hostile {
  std::string what;
  Bytes bytes;
};

// The hostile copies of a save for one field: for a whole number -1, 0,
// 2^31 - 1, 2^31 and a count of 1e9; for a float NaN, the infinities and
// values past the integers; for a text one without its end (running into
// what follows) and an empty one; for a value its kind word as a number.
std::vector<Hostile> HostileCopies(const Bytes& good, const SavedField& f, const SavedField* other) {
  std::vector<Hostile> out;
  const auto at = static_cast<size_t>(f.offset);
  auto add = [&](const std::string& what, auto put) {
    Hostile h{what, good};
    put(h.bytes);
    out.push_back(std::move(h));
  };
  switch (f.type) {
    case SavedFieldType::S32:
    case SavedFieldType::U32:
    case SavedFieldType::Value:  // its kind word
      for (const uint32_t v : {0xFFFFFFFFu, 0u, 0x7FFFFFFFu, 0x80000000u, 1000000000u}) {
        add(std::to_string(static_cast<int32_t>(v)), [&](Bytes& b) { PutAs<uint32_t>(b, at, v); });
      }
      // Another field's word of the same name (a copied id).
      if (other && other->type == f.type) {
        add("the word of byte " + std::to_string(other->offset), [&](Bytes& b) {
          Put(b, at, good.data() + other->offset, 4);
        });
      }
      break;
    case SavedFieldType::S16:
      for (const int16_t v : {int16_t(-1), int16_t(0), int16_t(0x7FFF), int16_t(-0x8000)}) {
        add(std::to_string(v), [&](Bytes& b) { PutAs<int16_t>(b, at, v); });
      }
      break;
    case SavedFieldType::F32:
      for (const float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e9f, -1e30f}) {
        add(std::to_string(v), [&](Bytes& b) { PutAs<float>(b, at, v); });
      }
      break;
    case SavedFieldType::F64:
      for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300}) {
        add(std::to_string(v), [&](Bytes& b) { PutAs<double>(b, at, v); });
      }
      break;
    case SavedFieldType::Text:
      add("text without its end", [&](Bytes& b) { b[at + static_cast<size_t>(f.size) - 1] = 'x'; });
      add("empty text", [&](Bytes& b) { b[at] = 0; });
      break;
  }
  return out;
}

// The report text of a run-time error raised as a script exception.
std::string ExceptionText(const TGCSLException& e) {
  const TGObjectBase* object = RValue_GetObject(&e.value);
  RValue* text = object ? const_cast<TGObjectBase*>(object)->FindVarByName("longMessage") : nullptr;
  const char* s = text ? RValue_GetCString(text) : nullptr;
  return s ? s : "";
}

// Two saves compared: equal, or the field where they first differ.
::testing::AssertionResult SameSave(const Bytes& a, const Bytes& b, const std::vector<SavedField>& fields) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const char* name = "?";
  for (const SavedField& f : fields) {
    if (static_cast<size_t>(f.offset) <= at) name = f.name;
  }
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << at << " (" << name << ")";
}

// The rules a running game keeps (support/GameStateRules.h).
::testing::AssertionResult Consistent() {
  const std::string broken = gamestaterules::Broken();
  if (broken.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << broken;
}

// The game a case ends (the failure check takes no locals).
Game* s_ending = nullptr;

class GameStateProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.Start(ProbeSetup())) << game.Error();
    BuildProbe(game);
    // The probe's save, loaded: what a save does not carry (struct values, an
    // element's frame) is now as a load leaves it, so that saving and loading
    // again gives the same bytes.
    const Bytes first = SaveNow(game);
    ASSERT_FALSE(first.empty());
    std::string said;
    ASSERT_TRUE(LoadNow(game, first, &said)) << said;
    good = SaveNow(game);
    // The fields a load reads, in order, from a load of the good save.
    SaveReader_SetFieldLog(&fields);
    const bool loaded = LoadNow(game, good, &said);
    SaveReader_SetFieldLog(nullptr);
    ASSERT_TRUE(loaded) << said;
    for (const SavedField& f : fields) names.insert(f.name);
    ASSERT_TRUE(SameSave(SaveNow(game), good, fields));
  }

  // A copy of the save loaded: taken, the game then plays, changes room and
  // restarts (ending the game it had) and the good save puts the probe back;
  // refused, the console names a field of the save and the game is as it
  // was.
  void Check(const Bytes& bytes, const std::string& what) {
    const Bytes before = SaveNow(game);
    std::string said;
    bool loaded = false;
    try {
      loaded = LoadNow(game, bytes, &said);
    } catch (const TGCSLException& e) {
      // Another count of globals: the run-time error the game's exception
      // handler gets (the runner ends on it), naming the load; nothing of the
      // save was taken.
      ++raised;
      const std::string text = ExceptionText(e);
      RValue copy = e.value;
      RValue_Free(&copy);
      EXPECT_NE(text.find("Save game format has changed"), std::string::npos) << what << ": " << text;
      EXPECT_NE(text.find("the load of a saved game"), std::string::npos) << what << ": " << text;
      ASSERT_TRUE(SameSave(SaveNow(game), before, fields)) << what;
      return;
    }
    if (!loaded) {
      ++refused;
      static const std::regex kNamed("Game load failed: (.+) at byte ([0-9]+): ");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(said, m, kNamed)) << what << ": " << said;
      EXPECT_TRUE(names.count(m[1].str())) << what << ": " << said;
      EXPECT_LE(std::stoul(m[2].str()), bytes.size()) << what << ": " << said;
      ASSERT_TRUE(SameSave(SaveNow(game), before, fields)) << what << ": " << said;
      ++namedBy[m[1].str()];
      return;
    }
    ++taken;
    ASSERT_TRUE(Consistent()) << what;
    game.Frames(1);
    // What scripts go on to do: a layer and an instance made take ids after
    // the loaded ones.
    game.Builtin("layer_create", {10, "After"});
    game.Create(kProbeObject, 5, 5);
    game.Frames(1);
    ASSERT_TRUE(Consistent()) << what << ", then a layer and an instance made";
    game.Builtin("room_goto", {Run_RoomIndex == 0 ? kProbeSecondRoom : 0});
    game.Frames(1);
    game.Builtin("game_restart", {});
    game.Frames(1);
    ASSERT_TRUE(game.Running()) << what;
    ASSERT_TRUE(LoadNow(game, good, &said)) << what << ": " << said;
    ASSERT_TRUE(SameSave(SaveNow(game), good, fields)) << what;
  }

  Game game;
  Bytes good;
  std::vector<SavedField> fields;
  std::set<std::string> names;
  int taken = 0, refused = 0, raised = 0;
  std::map<std::string, int> namedBy;
};

// Each field of the save set to each hostile value of its type: the first and
// the last field of each name (the same reader takes the others), or under
// the sanitizers the first with two of its values in rotation.
TEST_F(GameStateProbeTest, EveryFieldSetHostileLoadsWholeOrIsRefusedNamingAField) {
  const bool brief = testpatience::ShortRuns();
  std::map<std::string, std::vector<size_t>> byName;
  for (size_t k = 0; k < fields.size(); ++k) byName[fields[k].name].push_back(k);
  size_t rotation = 0;
  for (const auto& [name, at] : byName) {
    std::vector<size_t> chosen{at.front()};
    if (!brief && at.size() > 1) chosen.push_back(at.back());
    for (const size_t k : chosen) {
      // The other field of the name whose word differs, nearest first.
      const SavedField* other = nullptr;
      for (const size_t o : at) {
        if (o != k && std::memcmp(good.data() + fields[o].offset, good.data() + fields[k].offset, 4) != 0) {
          other = &fields[o];
          break;
        }
      }
      const std::vector<Hostile> copies = HostileCopies(good, fields[k], other);
      for (size_t v = 0; v < copies.size(); ++v) {
        if (brief && (v + rotation) % copies.size() >= 2) continue;
        Check(copies[v].bytes, name + " (byte " + std::to_string(fields[k].offset) + ") := " + copies[v].what);
        if (HasFatalFailure()) return;
      }
      ++rotation;
    }
  }
  // Both outcomes are met: the table is no pass of refusals only.
  EXPECT_GT(taken, 10);
  EXPECT_GT(refused, 10);
  std::printf("%d hostile copies taken, %d refused, %d raised the run-time error\n", taken, refused, raised);
  // Whatever the copies did, the game ends as a game ends (the harness
  // reports the end as the runner's last line).
  s_ending = &game;
  game.Builtin("game_end", {});
  EXPECT_NONFATAL_FAILURE(s_ending->Frames(1), "###game_end###0");
  EXPECT_FALSE(Run_IsRunning());
}

// The save cut at every 1/16th of its length, and single bytes flipped at
// places spread over it: loaded whole or refused naming a field.
TEST_F(GameStateProbeTest, ACutOrFlippedSaveLoadsWholeOrIsRefused) {
  for (int sixteenth = 0; sixteenth < 16; ++sixteenth) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * sixteenth / 16));
    Check(cut, "cut at " + std::to_string(sixteenth) + "/16");
    if (HasFatalFailure()) return;
  }
  std::mt19937 random(131);
  const int flips = testpatience::ShortRuns() ? 64 : 512;
  for (int k = 0; k < flips; ++k) {
    Bytes flipped = good;
    const size_t at = random() % flipped.size();
    flipped[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    Check(flipped, "byte " + std::to_string(at) + " flipped");
    if (HasFatalFailure()) return;
  }
}

// A variable saved by name under the name of a built-in variable ("hp"
// edited to "id") would take an id the name table never gives that name, and
// a name made later would then find the value there: refused.
TEST_F(GameStateProbeTest, AVariableSavedUnderABuiltInsNameIsRefused) {
  const uint8_t saved[] = {0xFF, 0xFF, 0xFF, 0xFF, 'h', 'p', 0};
  const auto at = std::search(good.begin(), good.end(), std::begin(saved), std::end(saved));
  ASSERT_NE(at, good.end());
  const size_t text = static_cast<size_t>(at - good.begin()) + 4;
  Bytes edited = good;
  edited[text] = 'i';
  edited[text + 1] = 'd';
  std::string said;
  EXPECT_FALSE(LoadNow(game, edited, &said));
  EXPECT_NE(said.find("instance variable name at byte " + std::to_string(text) + ": names a built-in variable"),
            std::string::npos)
      << said;
  EXPECT_TRUE(SameSave(SaveNow(game), good, fields));
}

// The probe game's room 1 is a hole in its room table: its live room slot
// filled with a copy of room 0's state names a room the game does not have.
TEST_F(GameStateProbeTest, ALiveRoomForAHoleInTheRoomTableIsRefused) {
  std::vector<size_t> flags;
  for (const SavedField& f : fields) {
    if (std::string(f.name) == "live room flag") flags.push_back(static_cast<size_t>(f.offset));
  }
  ASSERT_EQ(flags.size(), 3u);
  ASSERT_EQ(good[flags[1]], 0);
  Bytes edited(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(flags[1]));
  const uint8_t one[4] = {1, 0, 0, 0};
  edited.insert(edited.end(), std::begin(one), std::end(one));
  edited.insert(edited.end(), good.begin() + static_cast<std::ptrdiff_t>(flags[0] + 4),
                good.begin() + static_cast<std::ptrdiff_t>(flags[1]));
  edited.insert(edited.end(), good.begin() + static_cast<std::ptrdiff_t>(flags[1] + 4), good.end());
  std::string said;
  EXPECT_FALSE(LoadNow(game, edited, &said));
  EXPECT_NE(said.find("live room flag at byte " + std::to_string(flags[1]) + ": holds a room the game does not have"),
            std::string::npos)
      << said;
  EXPECT_TRUE(SameSave(SaveNow(game), good, fields));
}

// A save (game_save) of instance variables the run named with
// variable_instance_set, loaded (game_load) by a fresh run of the game that
// named other variables first: the names take other ids in that run, and the
// instance gets its own variables back by name.
TEST(GameStateFreshRunTest, VariablesTheRunNamedLoadInAFreshRun) {
  testfiles::TempDir home;
  GameSetup setup = ProbeSetup();
  setup.dataHome = home.path();
  int32_t id = -1;
  {
    Game game;
    ASSERT_TRUE(game.Start(setup)) << game.Error();
    id = game.Create(kProbeObject, 64, 32);
    game.Set(id, "probe_hp", 7.5);
    game.Set(id, "probe_name", "kept");
    game.Builtin("game_save", {"probe.sav"});
    game.Frames(1);
  }
  Game game;
  ASSERT_TRUE(game.Start(setup)) << game.Error();
  const int32_t other = game.Create(kProbeOtherObject, 0, 0);
  game.Set(other, "probe_unrelated", 1);
  game.Set(other, "probe_name", "other");
  game.ClearOutput();
  game.Builtin("game_load", {"probe.sav"});
  game.Frames(1);
  EXPECT_EQ(game.Output().find("Game load failed"), std::string::npos) << game.Output();
  ASSERT_TRUE(game.Exists(id));
  EXPECT_EQ(game.Get(id, "probe_hp").Real(), 7.5);
  EXPECT_EQ(game.Get(id, "probe_name").Text(), "\"kept\"");
  EXPECT_FALSE(game.Builtin("variable_instance_exists", {id, "probe_unrelated"}).Truth());
}

}  // namespace
}  // namespace gamestateprobe
