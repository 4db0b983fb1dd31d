// The game's start-up on its own data file (build/data.win) in this
// process, with a save area kept from one start to the next: the first
// start opens the intro with the first-run flag already saved as 0, later
// ones the title; a save file the store refuses, or one written on another
// device, does not keep the game from starting; the pass-through room leads
// to the game room.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "Code/Code_Object.h"
#include "Code/Code_Shared.h"
#include "GameResources.h"
#include "game/GameHarness.h"
#include "library/Library.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace library_startup_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;

constexpr int32_t kRoomIntro = 1;
constexpr int32_t kRoomTitle = 2;
constexpr int32_t kRoomGame = 4;
constexpr int32_t kRoomNextStage = 5;

std::string BuiltDataFile() {
  return (std::filesystem::path(testprograms::kRunner).parent_path() / "data.win").string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(BuiltDataFile())) GTEST_SKIP() << "data.win not built";
  }

  // Starts the game on the built data file and runs frames until it has
  // left its first room; the room it reached.
  int32_t Start() {
    GameSetup setup;
    setup.dataFile = BuiltDataFile();
    setup.dataHome = home.path();
    EXPECT_TRUE(game.Start(setup)) << game.Error();
    for (int frame = 0; frame < 5 && game.Running() && Room() == 0; ++frame) game.Frames(1);
    return Room();
  }
  int32_t Room() { return static_cast<int32_t>(game.BuiltinVariable("room").Real()); }

  // The folder the game keeps its save file in: where the first start wrote
  // "save" under the data home.
  std::string SaveFolder() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (entry.path().filename() == "save") return entry.path().parent_path().string();
    }
    return "";
  }

  gs::Ctx Library() const { return gs::Ctx(AsInstance(g_GlobalObject), AsInstance(g_GlobalObject)); }

  // An entry of section "save" as the library loads the file now (the
  // load's failure code when it refuses the file).
  double Saved(const char* key) const {
    const gs::Ctx c = Library();
    const gs::Value map = c.Run(csl_Script_safe_load, "save", GameLibrary_SaveKey());
    if (!c.Call(GS_FN("ds_exists"), map, 1).Truth()) return map.Real();
    const double value = c.Call(GS_FN("ds_map_find_value"), map, std::string("save_") + key).Real();
    c.Call(GS_FN("ds_map_destroy"), map);
    return value;
  }

  // The bytes of "save" as another device writes it: the same key and
  // format, a device id that is not this one's, the first run over and
  // area 0 cleared.
  std::string ForeignSave() const {
    const gs::Ctx c = Library();
    const gs::Value map = c.Call(GS_FN("ds_map_create"));
    c.Call(GS_FN("ds_map_set"), map, "save_isFirstRun", 0);
    c.Call(GS_FN("ds_map_set"), map, "save_clearstateren1", 1);
    c.Call(GS_FN("ds_map_set"), map, "_safeini_devID", "another device");
    c.Call(GS_FN("ds_map_set"), map, "_safeini_salt", "abcdefgh");
    const gs::Value json = c.Call(GS_FN("json_encode"), map);
    c.Call(GS_FN("ds_map_destroy"), map);
    const gs::Value payload = json + c.Call(GS_FN("sha1_string_utf8"), json);
    const gs::Value cipher = c.Run(csl_Script_rc4, c.Run(csl_Script_stringToList, payload),
                                   c.Run(csl_Script_stringToList, GameLibrary_SaveKey()));
    std::string bytes;
    const int32_t n = c.Call(GS_FN("ds_list_size"), cipher).Int();
    for (int32_t i = 0; i < n; ++i) bytes += char(c.Call(GS_FN("ds_list_find_value"), cipher, i).Int() & 0xFF);
    return bytes;
  }

  testfiles::TempDir home;
  Game game;
};

TEST_F(StartUpTest, TheFirstStartOpensTheIntroAndLaterOnesTheTitle) {
  EXPECT_EQ(Start(), kRoomIntro);
  EXPECT_EQ(Saved("isFirstRun"), 0) << "the flag is saved before the intro shows";
  EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), -1);
  game.Stop();
  EXPECT_EQ(Start(), kRoomTitle);
  game.Stop();
  EXPECT_EQ(Start(), kRoomTitle);
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

// A file the store refuses (a short one, or 4 MB of noise) is kept as
// save.bad and the game starts as on a first run; a file from another device
// starts with its progress.
TEST_F(StartUpTest, RefusedAndForeignSavesStillStart) {
  EXPECT_EQ(Start(), kRoomIntro);
  const std::string folder = SaveFolder();
  ASSERT_FALSE(folder.empty());
  game.Stop();

  // A short file, and 4 MB of random bytes (refused by its size before it
  // is read).
  std::mt19937 random(5);
  std::string big(4u << 20, '\0');
  for (char& b : big) b = char(random());
  for (const std::string& refused : {std::string("abc"), big}) {
    SCOPED_TRACE(refused.size());
    std::ofstream(folder + "/save", std::ios::binary | std::ios::trunc) << refused;
    EXPECT_EQ(Start(), kRoomIntro);
    EXPECT_TRUE(ReadFile(folder + "/save.bad") == refused);
    EXPECT_EQ(Saved("isFirstRun"), 0);
    EXPECT_LT(ReadFile(folder + "/save").size(), 2048u) << "the game's own save replaced it";
    game.Stop();
  }

  EXPECT_EQ(Start(), kRoomTitle);
  const std::string foreign = ForeignSave();
  game.Stop();
  std::ofstream(folder + "/save", std::ios::binary) << foreign;
  EXPECT_EQ(Start(), kRoomTitle);
  const int32_t system = static_cast<int32_t>(game.Global("System").Real());
  EXPECT_EQ(game.Call(system, "get_clear_state", {0}).Real(), 1) << "progress from the other device kept";
  EXPECT_EQ(game.Call(system, "get_clear_state", {1}).Real(), -1);
  EXPECT_TRUE(game.Running());
}

TEST_F(StartUpTest, ThePassThroughRoomLeadsToTheGameRoom) {
  ASSERT_EQ(Start(), kRoomIntro);
  game.Builtin("room_goto", {kRoomNextStage});
  for (int frame = 0; frame < 5 && Room() != kRoomGame; ++frame) game.Frames(1);
  EXPECT_EQ(Room(), kRoomGame);
  EXPECT_EQ(game.Builtin("instance_number", {kObj_scn_game}).Real(), 1);
  EXPECT_TRUE(game.Running());
}

}  // namespace
}  // namespace library_startup_test
