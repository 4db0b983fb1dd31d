// The fixture game end to end: in process through the shell's own start,
// update and room change (so a failure points at the step), and as the
// fixture-runner program reading fixture.win without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Function/Function_Game.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Main.h"
#include "Run/Run_Game_Stub.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Runner/Runner_GameFile.h"
#include "core/RuntimeTestSupport.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace {

// The order the game's log must show, room by room.
std::vector<std::string> Creation(const std::string& room, int first) {
  std::vector<std::string> out;
  for (int id = first; id < first + 2; ++id) {
    const std::string at = room + "#" + std::to_string(id);
    for (const char* what : {"Pre Create ", "Pre Creation Code ", "Create ", "Creation Code "}) out.push_back(what + at);
  }
  return out;
}
void Each(std::vector<std::string>* out, const std::string& what, const std::string& room, int first) {
  out->push_back(what + " " + room + "#" + std::to_string(first));
  out->push_back(what + " " + room + "#" + std::to_string(first + 1));
}
std::vector<std::string> Steps(const std::string& room, int first) {
  std::vector<std::string> out;
  for (int frame = 1; frame < fixturegame::kStepsPerRoom; ++frame) Each(&out, "Step", room, first);
  // The last step of the first instance asks for the change: the second
  // instance's step is held back.
  out.push_back("Step " + room + "#" + std::to_string(first));
  return out;
}
std::vector<std::string> ExpectedLog() {
  std::vector<std::string> want = Creation("rm_first", 100001);
  Each(&want, "Game Start", "rm_first", 100001);  // first room only, before its creation code
  want.push_back("Room Creation Code rm_first");
  Each(&want, "Room Start", "rm_first", 100001);
  for (const std::string& s : Steps("rm_first", 100001)) want.push_back(s);
  Each(&want, "Room End", "rm_first", 100001);
  Each(&want, "Clean Up", "rm_first", 100001);  // the room is not persistent: torn down
  for (const std::string& s : Creation("rm_second", 100003)) want.push_back(s);
  want.push_back("Room Creation Code rm_second");
  Each(&want, "Room Start", "rm_second", 100003);
  for (const std::string& s : Steps("rm_second", 100003)) want.push_back(s);
  Each(&want, "Room End", "rm_second", 100003);
  Each(&want, "Game End", "rm_second", 100003);
  Each(&want, "Clean Up", "rm_second", 100003);
  return want;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class FixtureGameTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    fixturegame::Reset();
    Code_SetNativeTable(&fixturegame::CodeTable());
    Code_CreateNativeLink();
    Runtime_SetGameLoadedOverride(0);
    int32_t id;
    if (!Function_Find("room_goto_next", &id)) Game_RegisterFunctions();
    Instance_InitIdMap();
    Run_ResetRoomState();

    const std::vector<uint8_t> bytes = fixturegame::DataFile();
    GameFileError error;
    ASSERT_TRUE(m_image.LoadBytes(bytes.data(), bytes.size(), "fixture.win", &error)) << error.Text();
    GameChunkWalker walker(m_image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("OBJT")) {
        Object_InitTable();
        ASSERT_TRUE(Object_Load(m_image, chunk, 15, &error)) << error.Text();
      } else if (chunk.Is("ROOM")) {
        ASSERT_TRUE(Room_LoadChunk(m_image, chunk, 15, &error)) << error.Text();
      }
    }
    const int32_t order[] = {0, 1};
    Room_LoadOrder(order, 2);
  }

  void TearDown() override {
    Run_ResetRoomState();
    Room_FreeAll();
    Instance_IdMap.Clear(ChainedHashFree::kLeave);
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
    Instance_ForgetPrototype();
    Run_SetRunning(false);
    New_Room = kNewRoom_None;
    ObjectLists_Free();
    Object_FreeAll();
    Code_FreeTable();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
  }

  GameImage m_image;
};

TEST_F(FixtureGameTest, StartUpdateAndRoomChangeRunTheEventsInRoomOrder) {
  Run_SetRunning(true);
  Run_StartGame();
  // The first room: creation in room order, Game Start, the room's creation
  // code, Room Start.
  std::vector<std::string> want = ExpectedLog();
  const size_t started = 4 * 2 + 2 + 1 + 2;
  ASSERT_EQ(Lines(fixturegame::Log()), Lines({want.begin(), want.begin() + started}));
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_EQ(Run_RoomIndex, 0);
  EXPECT_EQ(Run_Room->m_Active.m_count, 2);
  EXPECT_EQ(Instance_FindById(100002)->y, 16.0f);
  EXPECT_EQ(Instance_FindById(100002)->layer, 1);  // placed on its instance layer

  int frames = 0;
  bool ended = false;
  while (!ended && frames < 20) {
    Run_Update();
    ended = Run_ProcessRoomChange();
    ++frames;
    if (Run_RoomIndex == 1 && !ended) {
      EXPECT_EQ(Room_GetLive(0), nullptr) << "the first room is not persistent";
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(frames, 2 * fixturegame::kStepsPerRoom);
  EXPECT_FALSE(Run_IsRunning());
  Run_EndGame();
  EXPECT_EQ(Lines(fixturegame::Log()), Lines(want));
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_EQ(Instance_FindById(100003), nullptr);
}

TEST(FixtureRunner, RunsTheGameToItsEndWithoutADisplay) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string log = dir.file("debug.log");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The debug console writes to the -debugoutput file.
  const std::string text = testfiles::ReadText(log);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fixture: ", 0) == 0) lines.push_back(line.substr(9));
  }
  EXPECT_EQ(Lines(lines), Lines(ExpectedLog())) << r.out << r.err;
}

}  // namespace
