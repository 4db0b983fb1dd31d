// Saves earlier runners wrote (tests/fixtures/saves/, each named after the
// commit whose build wrote it, with the game and the state of
// rooms/SavedGameFixture.h), loaded with game_load by this one: every
// instance, its list, its variables (numbers, texts, a nested array, a
// bool), its path and persistence come back.
//
// The runners before names were saved by name wrote the variables a run made
// under that run's ids: such a save loads into a run that made the same
// names in the same order, as those runners loaded it, and is refused by a
// run that made none (nothing changes).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Variable.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "rooms/SavedGameFixture.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace savedgamefixtures {
namespace {

using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;
namespace fx = savedgamefixture;

// The ids BuildSavedGameFixture made: three plain instances, the one with
// variables, the one on the path, the deactivated one, the persistent one,
// and the one in the second room.
constexpr int32_t kPlainIds[] = {100001, 100002, 100003};
constexpr int32_t kVariablesId = 100004;
constexpr int32_t kPathId = 100005;
constexpr int32_t kHiddenId = 100006;
constexpr int32_t kKeptId = 100007;
constexpr int32_t kSecondRoomId = 100008;

struct Fixture {
  const char* file;
  bool byName;  // the runner saved the names a run made by name
};

const Fixture kFixtures[] = {
    {"3919b716.sav", false},
    {"ae68ba3d.sav", true},
};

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
    const std::string file = folder.file("fixture.win");
    testfiles::WriteBytes(file, fx::SavedGameFixtureData());
    return file;
  }();
  return path;
}

// Puts the fixture in the running game's save area as `name`.
void PlaceInSaveArea(const Fixture& f, const char* name) {
  char path[1024];
  ASSERT_EQ(LoadSave_ResolveSavePath(path, sizeof path, name), 0);
  ASSERT_NE(path[0], 0);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(std::string(testprograms::kTestsDir) + "/fixtures/saves/" + f.file, path,
                             std::filesystem::copy_options::overwrite_existing);
}

// Makes the fixture's names in the order its run made them, on an instance
// that then goes.
void NameTheVariables(Game& game) {
  const int32_t scratch = game.Create(fx::kOtherObject, 0, 0);
  for (const std::string& name : fx::VariableNames()) game.Builtin("variable_instance_set", {scratch, name.c_str(), 0});
  game.Builtin("instance_destroy", {scratch});
  game.Frames(1);
}

std::string TextOf(Game& game, const Value& v) { return game.Builtin("string", {v}).Text(); }

// The fixture's state, as the game then plays it.
void ExpectFixtureState(Game& game, const std::string& what) {
  EXPECT_EQ(Run_RoomIndex, fx::kSecondRoom) << what;
  ASSERT_TRUE(game.Exists(kSecondRoomId)) << what;
  EXPECT_EQ(game.Get(kSecondRoomId, "fx_flag").Real(), 0) << what;
  ASSERT_TRUE(game.Exists(kKeptId)) << what << ": the persistent instance came along to the second room";
  EXPECT_TRUE(game.Get(kKeptId, "persistent").Truth()) << what;
  EXPECT_EQ(game.Get(kKeptId, "fx_hp").Real(), 99) << what;
  // The first room is live and persistent: going back finds its instances.
  game.Builtin("room_goto", {fx::kFirstRoom});
  game.Frames(1);
  ASSERT_EQ(Run_RoomIndex, fx::kFirstRoom) << what;
  for (const int32_t id : kPlainIds) {
    ASSERT_TRUE(game.Exists(id)) << what << ", instance " << id;
    EXPECT_FALSE(game.Builtin("variable_instance_exists", {id, "fx_hp"}).Truth()) << what;
  }
  ASSERT_TRUE(game.Exists(kVariablesId)) << what;
  EXPECT_EQ(game.Get(kVariablesId, "fx_hp").Real(), 12.5) << what;
  EXPECT_EQ(game.Get(kVariablesId, "fx_name").Text(), "\"corvid\"") << what;
  EXPECT_EQ(TextOf(game, game.Get(kVariablesId, "fx_list")), "\"[ 1,\"a\",[ 7,7 ] ]\"") << what;
  EXPECT_TRUE(game.Get(kVariablesId, "fx_flag").Truth()) << what;
  ASSERT_TRUE(game.Exists(kPathId)) << what;
  EXPECT_EQ(game.Get(kPathId, "path_index").Real(), fx::kPath) << what;
  EXPECT_EQ(game.Get(kPathId, "fx_name").Text(), "\"second\"") << what;
  EXPECT_FALSE(game.Builtin("instance_exists", {kHiddenId}).Truth()) << what << ": still deactivated";
  game.Builtin("instance_activate_all", {});
  game.Frames(1);
  ASSERT_TRUE(game.Exists(kHiddenId)) << what;
  EXPECT_EQ(game.Get(kHiddenId, "fx_hp").Real(), 3) << what;
}

// Each fixture loads in a fresh run that made the fixture's names first.
TEST(SavedGameFixturesTest, SavesEarlierRunnersWroteLoad) {
  for (const Fixture& f : kFixtures) {
    testfiles::TempDir home;
    GameSetup setup;
    setup.dataFile = DataFile();
    setup.dataHome = home.path();
    Game game;
    ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
    PlaceInSaveArea(f, "fixture.sav");
    NameTheVariables(game);
    game.ClearOutput();
    game.Builtin("game_load", {"fixture.sav"});
    game.Frames(1);
    ASSERT_EQ(game.Output().find("Game load failed"), std::string::npos) << f.file << ": " << game.Output();
    ExpectFixtureState(game, f.file);
  }
}

// Without the names made first: a save by name brings its names; one by the
// writing run's ids names variables this run does not have and is refused
// whole, naming the field, with the game as it was.
TEST(SavedGameFixturesTest, ARunThatMadeNoNamesLoadsSavesByNameAndRefusesSavesById) {
  for (const Fixture& f : kFixtures) {
    testfiles::TempDir home;
    GameSetup setup;
    setup.dataFile = DataFile();
    setup.dataHome = home.path();
    Game game;
    ASSERT_TRUE(StartFresh(game, setup)) << game.Error();
    PlaceInSaveArea(f, "fixture.sav");
    const int32_t mine = game.Create(fx::kPlainObject, 5, 5);
    game.ClearOutput();
    game.Builtin("game_load", {"fixture.sav"});
    game.Frames(1);
    if (f.byName) {
      ASSERT_EQ(game.Output().find("Game load failed"), std::string::npos) << f.file << ": " << game.Output();
      ExpectFixtureState(game, f.file);
    } else {
      EXPECT_NE(game.Output().find("Game load failed: instance variable id at byte "), std::string::npos)
          << f.file << ": " << game.Output();
      EXPECT_NE(game.Output().find("names a variable the game does not have"), std::string::npos) << game.Output();
      EXPECT_EQ(Run_RoomIndex, fx::kFirstRoom) << f.file;
      EXPECT_TRUE(game.Exists(mine)) << f.file;
      EXPECT_FALSE(game.Builtin("instance_exists", {kVariablesId}).Truth()) << f.file;
    }
  }
}

}  // namespace
}  // namespace savedgamefixtures
