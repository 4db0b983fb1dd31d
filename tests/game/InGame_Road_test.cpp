// The game room played through the real objects (stage, blocks, paddle,
// shots, dialogs, the system singleton): a stage whose last blocks fall to
// shots clears, the stage clear sweeps the field and stops the fireworks
// sound, and the all-clear road runs through the next-stage dialog, the
// illustration view and on into room 5 or back to the title (room 2)
// without a script error, for every area; the pause road leads to the title
// too, and writes nothing on the way, and its confirmation takes the clicks
// meant for it while the options under it take none. On the game's own data
// file (its rooms' creation code): a continue after a game over lays the
// same layer out again with three lives, and room 5 leads to a new
// controller with three lives for the next area.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "GameResources.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace ingame_road_test {
namespace {

using gameharness::Value;
using ingamefixture::Phase;
using ingamefixture::RunTo;

class RoadTest : public ::testing::Test {
 protected:
  void TearDown() override { game.Stop(); }

  void Enter(int area, const std::string& dataHome = "") {
    gameharness::GameSetup setup = ingamefixture::RealGameSetup(45);
    setup.dataHome = dataHome;
    ctrl = ingamefixture::EnterGameRoom(game, setup, area);
    ASSERT_GE(ctrl, 0);
    ReachPlay();
  }
  void ReachPlay() {
    stage = static_cast<int32_t>(game.Get(ctrl, "_stage").Real());
    ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 400)) << Phase(game, ctrl) << game.Output();
  }

  double Count(int32_t object) { return game.Builtin("instance_number", {object}).Real(); }
  double BlocksLeft() { return game.Call(stage, "get_block_num").Real(); }
  int32_t Element(const Value& array, int i) {
    return static_cast<int32_t>(game.Builtin("array_get", {array, i}).Real());
  }

  // Every block but the ones `keep` chooses is taken out of its cell and
  // destroyed, as if broken, and the stage recounts.
  void Thin(const std::function<bool(int row, int col)>& keep) {
    const int rows = static_cast<int>(game.Get(stage, "_maxRow").Real());
    const int cols = static_cast<int>(game.Get(stage, "_maxColumn").Real());
    const Value grid = game.Get(stage, "_block");
    for (int row = 0; row < rows; ++row) {
      const Value cells = game.Builtin("array_get", {grid, row});
      for (int col = 0; col < cols; ++col) {
        const Value block = game.Builtin("array_get", {cells, col});
        if (block.IsUndefined() || keep(row, col)) continue;
        game.Destroy(static_cast<int32_t>(block.Real()));
        game.Builtin("array_set", {cells, col, Value()});
      }
    }
    game.Call(stage, "update_block_num");
  }
  bool HasBlock(int row, int col) {
    const Value cells = game.Builtin("array_get", {game.Get(stage, "_block"), row});
    return !game.Builtin("array_get", {cells, col}).IsUndefined();
  }
  // The cells that hold a block, with each block's place.
  std::map<std::pair<int, int>, std::pair<double, double>> Layer() {
    std::map<std::pair<int, int>, std::pair<double, double>> cells;
    const int rows = static_cast<int>(game.Get(stage, "_maxRow").Real());
    const int cols = static_cast<int>(game.Get(stage, "_maxColumn").Real());
    for (int row = 0; row < rows; ++row) {
      const Value line = game.Builtin("array_get", {game.Get(stage, "_block"), row});
      for (int col = 0; col < cols; ++col) {
        const Value block = game.Builtin("array_get", {line, col});
        if (block.IsUndefined()) continue;
        const int32_t id = static_cast<int32_t>(block.Real());
        cells[{row, col}] = {game.BuiltinVariable("x", id).Real(), game.BuiltinVariable("y", id).Real()};
      }
    }
    return cells;
  }
  // What the life label shows: "\"3\"" as Create writes it, "3" as play does.
  std::string LifeLabel() {
    return game.Get(static_cast<int32_t>(game.Get(ctrl, "_labelLife").Real()), "context").Text();
  }

  void Click(int x, int y) {
    game.MouseMove(x, y);
    game.MouseDown();
    game.Frames(1);
    game.MouseUp();
    game.Frames(1);
  }

  // Clears the stage in play by breaking every block; the clear is stored
  // in the next step.
  void ClearByBreakingAll() {
    Thin([](int, int) { return false; });
    game.Frames(1);
    ASSERT_EQ(Phase(game, ctrl), "phase_setup_stageclear");
  }

  // From the first stage to the next-stage dialog opened after the second.
  void PlayToTheNextStageDialog() {
    ClearByBreakingAll();
    ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_waitinput_nextstage", 600)) << Phase(game, ctrl);
    Click(640, 400);
    EXPECT_EQ(game.Get(static_cast<int32_t>(game.Get(ctrl, "_labelStage").Real()), "context").Text(), "\"2/2\"");
    ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 600)) << Phase(game, ctrl);
    ClearByBreakingAll();
    ASSERT_TRUE(RunTo(game, ctrl, "phase_input_allclear", 600)) << Phase(game, ctrl);
    Click(640, 400);
    ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_select_stage", 10)) << Phase(game, ctrl);
    game.Frames(20);  // the dialog's buttons fade in
  }

  gameharness::Game game;
  int32_t ctrl = -4, stage = -4;
};

// The shots take the last blocks: the stage clears. 72 blocks far from the
// shots' columns and one under the left shot are kept (73 of 902: 91.9 %
// broken, below the 92 % clear mark); the ball is held on the paddle so
// that only the shots break anything.
TEST_F(RoadTest, AStageWhoseLastBlocksFallToShotsClearsAndTheClearSweepsTheField) {
  Enter(0);
  const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  game.Call(ball, "disable_update");
  // The paddle at x 640: the shots rise at x 620 and 660, columns 19 and 22.
  constexpr int kLeftShotColumn = 19, kRightShotColumn = 22;
  const int rows = static_cast<int>(game.Get(stage, "_maxRow").Real());
  int target = -1;
  for (int row = rows - 1; row >= 0 && target < 0; --row) {
    if (HasBlock(row, kLeftShotColumn)) target = row;
  }
  ASSERT_GE(target, 0);
  int far = 0;
  Thin([&](int row, int col) {
    if (col == kLeftShotColumn && row == target) return true;
    if (col > kLeftShotColumn - 6 && col < kRightShotColumn + 6) return false;
    return far < 72 && ++far > 0;
  });
  ASSERT_EQ(BlocksLeft(), 73);
  game.MouseMove(640, 600);
  game.Frames(2);
  EXPECT_EQ(Phase(game, ctrl), "phase_main");

  // What the clear must sweep away: trails, sparks, the fireworks sound.
  game.Create(kObj_o_ball_trails, 500, 500, -6001);
  game.Create(kObj_o_ball_trails_fireworks, 520, 500, -6001);
  game.Builtin("audio_play_sound", {kSnd_fireworks_start, 10, true});
  ASSERT_TRUE(game.Builtin("audio_is_playing", {kSnd_fireworks_start}).Truth());

  game.Call(static_cast<int32_t>(game.Get(ctrl, "_paddle").Real()), "enable_shoot");
  Click(640, 600);
  EXPECT_EQ(Count(kObj_o_shot), 2);
  bool cleared = false;
  for (int i = 0; i < 200 && !cleared; ++i) {
    game.Frames(1);
    cleared = Phase(game, ctrl) == "phase_setup_stageclear";
  }
  ASSERT_TRUE(cleared) << BlocksLeft() << " blocks left";
  EXPECT_EQ(BlocksLeft(), 72);
  EXPECT_GE(Count(kObj_o_shot) + Count(kObj_o_ball_trails) + Count(kObj_o_ball_trails_fireworks), 1)
      << "something for the clear to sweep";
  EXPECT_GE(Count(kObj_o_item), 1) << "the breaks dropped items";
  game.Frames(1);
  for (int32_t object : {kObj_o_ball, kObj_o_ball_trails, kObj_o_ball_trails_fireworks, kObj_o_item, kObj_o_shot}) {
    EXPECT_EQ(Count(object), 0) << object;
  }
  EXPECT_FALSE(game.Builtin("audio_is_playing", {kSnd_fireworks_start}).Truth());
  EXPECT_EQ(Phase(game, ctrl), "phase_proccess_stageclear");
  EXPECT_TRUE(game.Running()) << game.Output();
}

// Areas 1 and 3 have no area to offer: their all clear reaches the dialog,
// a press where the left button would be does nothing, the illustration
// view opens and closes, and the return leads to the title. Areas 0 and 2
// take the left choice into room 5 with the other heroine's area.
TEST_F(RoadTest, TheAllClearRoadLeadsThroughTheDialogToTheTitleOrTheNextArea) {
  struct Case {
    int area;
    int next;  // -1: no left choice
  } const cases[] = {{1, -1}, {3, -1}, {0, 2}, {2, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    Enter(k.area);
    PlayToTheNextStageDialog();
    if (HasFailure()) return;
    Click(137, 190);  // the left area button's place
    if (k.next >= 0) {
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_next_stage", 5)) << Phase(game, ctrl);
      for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_nextstage; ++i) game.Frames(1);
      EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_nextstage);
      EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), k.next);
    } else {
      game.Frames(3);
      EXPECT_EQ(Phase(game, ctrl), "phase_proccess_select_stage");
      Click(814, 649);  // the illustration
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_screen_illust", 5)) << Phase(game, ctrl);
      EXPECT_TRUE(game.Call(Element(game.Get(ctrl, "_desc"), 3), "is_draw").Truth());
      game.Frames(20);  // the dialog closes
      Click(640, 400);
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_select_stage", 5)) << Phase(game, ctrl);
      game.Frames(20);
      Click(1077, 649);  // back to the title
      ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_goto_title", 5)) << Phase(game, ctrl);
      for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_title; ++i) game.Frames(1);
      EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_title);
    }
    EXPECT_TRUE(game.Running());
    EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
    game.Stop();
  }
}

// Every file under a folder: its bytes, modification time and inode (a
// file replaced by a rename gets another inode even with equal bytes).
struct FileState {
  std::string bytes;
  int64_t mtimeNs = 0;
  uint64_t inode = 0;
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mtimeNs == o.mtimeNs && inode == o.inode;
  }
};
std::map<std::string, FileState> Files(const std::string& folder) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    files[entry.path().string()] = {testfiles::ReadText(entry.path().string()),
                                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                    uint64_t(st.st_ino)};
  }
  return files;
}

// The pause road back to the title: Escape in play opens the options, their
// return button the confirmation, and its yes the cover and room 2. Nothing
// on it writes the save file, not even with a volume changed in memory.
TEST_F(RoadTest, ThePauseLeadsBackToTheTitleThroughTheConfirmationAndSavesNothing) {
  testfiles::TempDir home;
  Enter(0, home.path());
  const int32_t system = static_cast<int32_t>(game.Global("System").Real());
  game.Call(system, "save_data");
  const std::map<std::string, FileState> before = Files(home.path());
  ASSERT_EQ(before.size(), 1u) << "the save file";
  game.Call(system, "set_volume_master", {0.5});

  game.KeyDown(27);
  game.Frames(1);
  game.KeyUp(27);
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_option", 5)) << Phase(game, ctrl);
  game.Frames(20);  // the buttons fade in
  Click(665, 639);  // return to the title
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_return_title", 5)) << Phase(game, ctrl);
  game.Frames(20);
  Click(530, 452);  // yes
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_goto_title", 5)) << Phase(game, ctrl);
  for (int i = 0; i < 120 && game.BuiltinVariable("room").Real() != kRoom_r_title; ++i) game.Frames(1);
  EXPECT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_title);
  game.Frames(10);
  EXPECT_TRUE(game.Running());
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
  EXPECT_TRUE(Files(home.path()) == before) << "the save area changed";
  EXPECT_EQ(game.Call(system, "get_volume_master").Real(), 0.5) << "the change stays in memory";
}

// The confirmation asked over the pause's options is the only thing that
// reads the pointer while it is open. Its No button lies over the 1600x900
// choice and its window over the sound-effect bar: a wheel turn and a drag
// there leave the bar alone, and the press on No answers the question in
// its own step without choosing 1600x900 (which would also resize the
// window under the pointer). Answered, the options take clicks again.
TEST_F(RoadTest, TheConfirmationOverTheOptionsTakesItsClicksAndTheOptionsNone) {
  Enter(0);
  const int32_t system = static_cast<int32_t>(game.Global("System").Real());
  const int32_t option = static_cast<int32_t>(game.Get(ctrl, "_option").Real());
  const int32_t resolutions = static_cast<int32_t>(game.Get(option, "rBtnResolution").Real());
  const int32_t bar = static_cast<int32_t>(game.Get(option, "barSSE").Real());
  auto resolution = [&] { return game.Call(resolutions, "get_selected_index").Real(); };
  auto windowWidth = [&] { return game.Builtin("window_get_width").Real(); };

  game.KeyDown(27);
  game.Frames(1);
  game.KeyUp(27);
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_option", 5)) << Phase(game, ctrl);
  game.Frames(20);  // the options and their buttons fade in
  ASSERT_EQ(resolution(), 0);
  ASSERT_EQ(game.Call(bar, "get_value").Real(), 80);
  Click(665, 639);  // return to the title
  ASSERT_TRUE(RunTo(game, ctrl, "phase_proccess_return_title", 5)) << Phase(game, ctrl);
  game.Frames(20);  // the confirmation fades in

  game.MouseMove(600, 303);  // on the bar, under the confirmation's window
  game.Wheel(-1);
  game.Frames(1);
  game.MouseDown();
  game.Frames(1);
  game.MouseMove(480, 303);
  game.Frames(1);
  game.MouseUp();
  game.Frames(2);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 80);
  EXPECT_EQ(game.Call(system, "get_volume_se").Real(), 0.8);
  EXPECT_EQ(Phase(game, ctrl), "phase_proccess_return_title");

  game.MouseMove(760, 442);  // No, over the 1600x900 choice
  game.MouseDown();
  game.Frames(1);
  EXPECT_EQ(Phase(game, ctrl), "phase_proccess_option") << "No is taken on its own press";
  game.MouseUp();
  game.Frames(1);
  EXPECT_EQ(resolution(), 0);
  EXPECT_EQ(game.Call(system, "get_screen_resolution").Real(), 0);
  EXPECT_EQ(windowWidth(), 1280);

  game.Frames(20);  // the confirmation fades out
  game.MouseMove(600, 303);
  game.Wheel(-1);
  game.Frames(2);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 75);
  Click(752, 452);  // 1600x900, uncovered now
  game.Frames(1);
  EXPECT_EQ(resolution(), 1);
  EXPECT_EQ(windowWidth(), 1600);
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

// On the game's own data file, whose rooms run their creation code: room 4
// makes the controller, room 5 leads straight back to room 4.
class DataFileRoadTest : public RoadTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DataFile())) GTEST_SKIP() << "data.win not built";
  }
  static std::string DataFile() {
    return (std::filesystem::path(testprograms::kRunner).parent_path() / "data.win").string();
  }
  double Room() { return game.BuiltinVariable("room").Real(); }
  // The controller of the game room once it is there (-4 after `limit` frames).
  int32_t AwaitController(int32_t other, int limit) {
    for (int i = 0; i < limit && game.Running(); ++i) {
      const int32_t found = game.Find("scn_game");
      if (Room() == kRoom_r_game && found >= 0 && found != other) return found;
      game.Frames(1);
    }
    return -4;
  }
  // The last ball lost: destroyed in play, the miss seen by the next step.
  void LoseTheBall() {
    game.Builtin("instance_destroy", {kObj_o_ball});
    game.Frames(1);
    ASSERT_EQ(Phase(game, ctrl), "phase_setup_miss");
  }

  testfiles::TempDir home;
};

// A game over on a half-broken layer, then yes: the same layer again, whole,
// with no block of the old grid left and three lives. A miss later, the
// area's two stages cleared and the left choice taken: room 5 leads to a new
// controller for area 2 with three lives and its first stage.
TEST_F(DataFileRoadTest, AContinueReplaysTheLayerWithThreeLivesAndRoomFiveStartsTheNextAreaAfresh) {
  gameharness::GameSetup setup = ingamefixture::RealGameSetup(45);
  setup.dataFile = DataFile();
  setup.dataHome = home.path();
  ASSERT_TRUE(game.Start(setup)) << game.Error();
  game.Builtin("variable_global_set", {"AreaSelectedIndex", 0});
  game.Builtin("room_goto", {kRoom_r_game});
  ctrl = AwaitController(-4, 10);
  ASSERT_GE(ctrl, 0) << Room();
  ReachPlay();
  const auto layer = Layer();
  const double blocks = BlocksLeft();
  ASSERT_EQ(double(layer.size()), blocks);
  ASSERT_EQ(Count(kObj_o_mask_block), blocks);

  Thin([](int row, int col) { return (row + col) % 2 == 0; });
  ASSERT_LT(BlocksLeft(), blocks);
  game.Set(ctrl, "_life", 1);
  LoseTheBall();
  ASSERT_TRUE(RunTo(game, ctrl, "phase_input_continue", 400)) << Phase(game, ctrl);
  game.Frames(12);  // the dialog fades in
  Click(530, 452);  // yes
  EXPECT_EQ(game.Get(ctrl, "_life").Real(), 3);
  ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 200)) << Phase(game, ctrl);
  EXPECT_EQ(LifeLabel(), "3") << "the continue shows the lives it gives";
  game.Frames(1);
  EXPECT_EQ(LifeLabel(), "3");
  EXPECT_EQ(game.Get(ctrl, "_stageIndex").Real(), 0);
  EXPECT_TRUE(Layer() == layer) << "another layer";
  EXPECT_EQ(BlocksLeft(), blocks);
  EXPECT_EQ(Count(kObj_o_mask_block), blocks) << "blocks of the old grid left";
  EXPECT_EQ(Count(kObj_o_ball), 1);

  LoseTheBall();
  ASSERT_TRUE(RunTo(game, ctrl, "phase_main", 400)) << Phase(game, ctrl);
  EXPECT_EQ(game.Get(ctrl, "_life").Real(), 2);
  PlayToTheNextStageDialog();
  if (HasFailure()) return;
  Click(137, 190);  // the left area button
  const int32_t old = ctrl;
  ctrl = AwaitController(old, 200);
  ASSERT_GE(ctrl, 0) << Room();
  EXPECT_EQ(game.Get(ctrl, "_areaIndex").Real(), 2);
  EXPECT_EQ(game.Get(ctrl, "_life").Real(), 3);
  EXPECT_EQ(game.Get(ctrl, "_stageIndex").Real(), 0);
  EXPECT_EQ(LifeLabel(), "\"3\"");
  ReachPlay();
  game.Frames(1);
  EXPECT_EQ(LifeLabel(), "3");
  EXPECT_EQ(game.Get(ctrl, "_life").Real(), 3);
  EXPECT_TRUE(game.Running());
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

}  // namespace
}  // namespace ingame_road_test
