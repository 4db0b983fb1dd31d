// The fixture game end to end: in process through the shell's own start,
// update and room change (so a failure points at the step), and as the
// fixture-runner program reading fixture.win without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_GameFile.h"
#include "Function/Function_Game.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Run/Run_StaticInit.h"
#include "Run/Run_Update.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "core/RuntimeTestSupport.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRuntimeTest.h"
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
// Each step of a room: Begin Step, the alarm in the step it falls due, Step,
// End Step, each pass in object-index then instance order (the loggers, then
// the stepper when the room has one).
std::vector<std::string> Steps(const std::string& room, int first, bool stepper) {
  std::vector<std::string> out;
  const std::string s = room + "#" + std::to_string(fixturegame::kStepperId);
  for (int frame = 1; frame <= fixturegame::kStepsPerRoom; ++frame) {
    if (stepper) out.push_back("Begin Step " + s);
    if (stepper && frame == fixturegame::kStepperAlarm) out.push_back("Alarm 0 " + s);
    if (frame == fixturegame::kStepsPerRoom) {
      // The first instance's last step asks for the change: the later Step
      // events are held back and the update ends there.
      out.push_back("Step " + room + "#" + std::to_string(first));
      break;
    }
    Each(&out, "Step", room, first);
    if (stepper) out.push_back("Step " + s);
    if (stepper) out.push_back("End Step " + s);
  }
  return out;
}
std::vector<std::string> ExpectedLog() {
  std::vector<std::string> want = Creation("rm_first", 100001);
  Each(&want, "Game Start", "rm_first", 100001);  // first room only, before its creation code
  want.push_back("Room Creation Code rm_first");
  Each(&want, "Room Start", "rm_first", 100001);
  for (const std::string& s : Steps("rm_first", 100001, true)) want.push_back(s);
  Each(&want, "Room End", "rm_first", 100001);
  Each(&want, "Clean Up", "rm_first", 100001);  // the room is not persistent: torn down
  for (const std::string& s : Creation("rm_second", 100003)) want.push_back(s);
  want.push_back("Room Creation Code rm_second");
  Each(&want, "Room Start", "rm_second", 100003);
  for (const std::string& s : Steps("rm_second", 100003, false)) want.push_back(s);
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

// The lines the handlers wrote to a debug output file.
std::vector<std::string> FixtureLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fixture: ", 0) == 0) lines.push_back(line.substr(9));
  }
  return lines;
}

// A run of fixture-runner on the fixture game, without a display, and the
// lines its handlers wrote to the debug output.
struct RunnerRun {
  testfiles::RunResult r;
  std::vector<std::string> lines;
};
// Writes the game with `options` into `dir` and runs it (until the test
// program's deadline at most); with `saveArea`, the game's save area is a
// folder of `dir`.
RunnerRun RunFixtureGame(const testfiles::TempDir& dir, const fixturegame::DataFileOptions& options,
                         bool saveArea = false) {
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (saveArea) setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
  const std::string log = dir.file("debug.log");
  RunnerRun run;
  run.r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
  if (saveArea) unsetenv("XDG_DATA_HOME");
  run.lines = FixtureLines(testfiles::ReadText(log));
  return run;
}
// The lines that start with one of `prefixes`.
std::vector<std::string> Starting(const std::vector<std::string>& lines, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return line.rfind(p, 0) == 0; }))
      out.push_back(line);
  }
  return out;
}

class FixtureGameTest : public FixtureRuntimeTest {
 protected:
  void SetUp() override {
    FixtureRuntimeTest::SetUp();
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
  EXPECT_EQ(Run_Room->m_Active.m_count, 3);  // two loggers and the stepper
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
  const auto [r, lines] = RunFixtureGame(dir, {}, 0);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The debug console writes to the -debugoutput file.
  EXPECT_EQ(Lines(lines), Lines(ExpectedLog())) << r.out << r.err;
}

// The physics game: the boxes fall on the ground, each has its Collision
// event, and they come to rest on the ground's top edge (16 pixels tall).
TEST(FixtureRunner, PhysicsBoxesFallOnTheGroundWithCollisionEvents) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.physics = true;
  const auto [r, lines] = RunFixtureGame(dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> collisions = Starting(lines, {"Collision"});
  std::vector<int32_t> rest;
  for (const std::string& line : lines) {
    int32_t id = 0, y = 0;
    if (std::sscanf(line.c_str(), "Box %d y %d", &id, &y) == 2) rest.push_back(y);
  }
  std::sort(collisions.begin(), collisions.end());
  std::vector<std::string> want;
  for (int32_t id : fixturegame::kPhysicsBoxIds) want.push_back("Collision rm_first#" + std::to_string(id));
  EXPECT_EQ(collisions, want) << r.out << r.err;
  // At rest on the ground's top: 16 pixels above it, less the two shapes'
  // skins (a pixel each at this scale).
  ASSERT_EQ(rest.size(), 2u) << r.out << r.err;
  for (int32_t y : rest) {
    EXPECT_GE(y, fixturegame::kPhysicsGroundTop - 16 - 3);
    EXPECT_LE(y, fixturegame::kPhysicsGroundTop - 16);
  }
}

// The layer tour: each room's layers and elements as its Room Start logs
// them. The persistent first room is entered again as it was left: the same
// layers and element ids in the same order, and the layer made at run time on
// the first visit is still there with its id (a rebuilt room would have made
// another).
TEST(FixtureRunner, APersistentRoomKeepsItsLayersAcrossARevisit) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.layerTour = true;
  const auto [r, lines] = RunFixtureGame(dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // Element ids were handed out from 0 as the rooms were read: the first
  // room's instance element 0, its tile 1 and sprite 2 (file order in the
  // live room), its background 3; the second room's instance element 4. The
  // data's largest layer id is 5, so the first layer made at run time is 6.
  const std::vector<std::string> first = {
      "Layer Instances id 1 depth 0: 0/2 rm_first#100001",
      "Layer Assets id 2 depth 50: 1/7 2/4 rm_first#100001",
      "Layer Background id 3 depth 100: 3/1 rm_first#100001",
      "Layer Made id 6 depth 500: rm_first#100001",
  };
  std::vector<std::string> want = first;
  for (const char* line : {"Layer Instances id 4 depth 0: 4/2 rm_second#100002",
                           "Layer Effect id 5 depth 20: rm_second#100002", "Layer Made id 7 depth 500: rm_second#100002"}) {
    want.push_back(line);
  }
  want.insert(want.end(), first.begin(), first.end());
  EXPECT_EQ(Lines(Starting(lines, {"Layer "})), Lines(want)) << r.out << r.err;
}

// The particle tour: a room's own particle system is destroyed at its room's
// end and made afresh (bursting again) when the room is entered again; a
// persistent system made on the layer "Effects" is carried over, landing on
// a layer of that name made at its depth in a room without one, and on the
// room's own "Effects" layer back in the first room.
TEST(FixtureRunner, ParticleSystemsAcrossRoomChanges) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.particleTour = true;
  const auto [r, lines] = RunFixtureGame(dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  const std::vector<std::string> got = Starting(lines, {"Particles "});
  const std::vector<std::string> want = {"Particles Effects depth 30: 1/0 0/2 rm_first#100001",
                                         "Particles Effects depth 30: 1/0 rm_second#100002",
                                         "Particles Effects depth 30: 1/0 0/2 rm_first#100001"};
  EXPECT_EQ(Lines(got), Lines(want)) << r.out << r.err;
}

// The script-made sequence: a sequence built by script plays on a layer element,
// one frame per step, looping over its 4 frames; the type-confused and
// cyclic writes are refused with their messages and change nothing.
TEST(FixtureRunner, ASequenceBuiltByScriptPlaysOnALayer) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.scriptSequence = true;
  const auto [r, lines] = RunFixtureGame(dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  const std::vector<std::string> got = Starting(lines, {"Refused ", "Accepted ", "Sequence "});
  const std::vector<std::string> want = {
      "Refused graphic keyframe on a real track: Invalid value found in keyframe array passed to keyframes "
      "property rm_first#100001",
      "Refused graphic key in a real keyframe: Entry 0 in array passed to channels property is not an keyframe "
      "channel rm_first#100001",
      "Refused parent under its child: Entry 0 in array passed to tracks property is not a track rm_first#100001",
      "Refused one track twice: Entry 1 in array passed to tracks property is not a track rm_first#100001",
      "Sequence built: position subType 14 keyframes 1 rm_first#100001",
      // The group track's node carries its position sub-track's values.
      "Sequence head 1 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
      "Sequence head 2 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
      "Sequence head 3 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
      "Sequence head 0 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
      "Sequence head 1 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
      "Sequence head 2 rm_first#100001",
      "Sequence node 0 posx 5 posy 7 rm_first#100001",
  };
  EXPECT_EQ(Lines(got), Lines(want)) << r.out << r.err;
}

// The save tour: a save in the first room, score and room changed, a load
// in the second; the next frame runs in the saved state (the first room, its
// score), without any creation or room start.
TEST(FixtureRunner, ALoadTakesTheGameBackToTheSaveAtTheNextFrame) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.saveTour = true;
  const auto [r, lines] = RunFixtureGame(dir, options, /*saveArea=*/true);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> got = Starting(lines, {"Save "});
  const std::vector<std::string> want = {"Save score 7 rm_first#100001", "Save score 99 rm_second#100002",
                                         "Save score 7 rm_first#100001"};
  EXPECT_EQ(Lines(got), Lines(want)) << r.out << r.err;
}

// Values nested from 10 to 100,000 arrays deep in one run of the runner:
// string() of 20,000 nested arrays and structs and show_debug_message of
// the deepest chain finish, the save is written, and a fresh run of the same
// game loads every chain back whole.
TEST(FixtureRunner, DeepValuesPrintAndSaveForAFreshRun) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.deepValues = true;
  setenv("CORVID_FIXTURE_DEEP", "save", 1);
  const auto [saved, savedLines] = RunFixtureGame(dir, options, /*saveArea=*/true);
  EXPECT_FALSE(saved.timedOut);
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.err.find("Sanitizer"), std::string::npos) << saved.err;
  const std::string arrayText = std::to_string(fixturegame::kDeepTextDepth * 4 + 1);
  const std::string structText = std::to_string(fixturegame::kDeepTextDepth * 8 + 1);
  EXPECT_EQ(Lines(Starting(savedLines, {"Deep "})),
            Lines({"Deep text " + arrayText + " " + structText + " rm_first#100001", "Deep saved rm_first#100001"}))
      << saved.err;

  std::remove(dir.file("debug.log").c_str());  // the fresh run's lines alone
  setenv("CORVID_FIXTURE_DEEP", "load", 1);
  const auto [loaded, loadedLines] = RunFixtureGame(dir, options, /*saveArea=*/true);
  unsetenv("CORVID_FIXTURE_DEEP");
  EXPECT_FALSE(loaded.timedOut);
  EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
  std::vector<std::string> want;
  for (int32_t d : fixturegame::kDeepDepths)
    want.push_back("Deep loaded " + std::to_string(d) + " " + std::to_string(d) + " rm_first#100001");
  EXPECT_EQ(Lines(Starting(loadedLines, {"Deep "})), Lines(want)) << loaded.err;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// With the logger persistent, the first room's instances are carried into
// the second and are still alive when the game ends; shutdown then frees
// them with the rest. Their objects must outlive them (the sanitizer build
// reports any use of a freed object).
void ExpectPersistentInstancesAliveAtTheEnd(const std::vector<std::string>& lines, const std::string& output) {
  for (const char* line : {"Game End rm_second#100001", "Game End rm_second#100002", "Game End rm_second#100003"}) {
    EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << output;
  }
  EXPECT_FALSE(HasLine(lines, "Clean Up rm_first#100001")) << "carried, not torn down with its room\n" << output;
}

// The fixture game with its logger object persistent, written into `dir`.
std::string WritePersistentLoggerGame(const testfiles::TempDir& dir) {
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.persistentLogger = true;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  return game;
}

TEST(FixtureRunner, ShutsDownCleanlyWithPersistentInstancesAliveAtTheEnd) {
  testfiles::TempDir dir;
  const std::string game = WritePersistentLoggerGame(dir);
  const std::string log = dir.file("debug.log");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  ExpectPersistentInstancesAliveAtTheEnd(FixtureLines(testfiles::ReadText(log)), r.out + r.err);
}

// The same game through the runner's entry in this process: start-up, the
// main loop, game end and the whole shutdown.
TEST(FixtureRunnerInProcess, ShutsDownCleanlyWithPersistentInstancesAliveAtTheEnd) {
  testfiles::TempDir dir;
  const std::string game = WritePersistentLoggerGame(dir);
  const std::string log = dir.file("debug.log");
  fixturegame::Reset();
  Code_SetNativeTable(&fixturegame::CodeTable());
  std::vector<std::string> args = {"fixture-runner", "-debugoutput", log, "-game", game};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  New_Room = kNewRoom_None;  // the end of an earlier run in this process
  Runner_StaticInit();
  const int exitCode = Runner_Main(static_cast<int>(argv.size()), argv.data());
  Runner_StaticRelease();
  Code_SetNativeTable(nullptr);
  Run_InstallServices();
  EXPECT_EQ(exitCode, 0);
  ExpectPersistentInstancesAliveAtTheEnd(fixturegame::Log(), testfiles::ReadText(log));
}

// A room's creation code runs on a plain struct, global-initialisation and
// game-end code on the global object: a data file whose slot names code
// compiled for another receiver (an instance event takes an instance) is
// refused where it names it, by the loaders and by the runner, which exits 1.
TEST(FixtureDamage, CodeOfTheWrongKindForItsSlotIsRefused) {
  struct Case {
    const char* what;
    std::function<void(fixturegame::DataFileOptions&)> damage;
    const char* tag;  // the chunk that names the code
    int entry;        // the room, or the list entry
    const char* expect;
  } cases[] = {
      {"room creation code naming an instance event",
       [](fixturegame::DataFileOptions& o) { o.roomCreationCode[0] = "csl_Object_o_logger_Create_0"; }, "ROOM", 0,
       "room 0: creation code names code index 1 (csl_Object_o_logger_Create_0), which is an object event, not room "
       "creation code"},
      {"room creation code naming instance creation code",
       [](fixturegame::DataFileOptions& o) { o.roomCreationCode[1] = "csl_RoomCC_inst_Create"; }, "ROOM", 1,
       "room 1: creation code names code index 9 (csl_RoomCC_inst_Create), which is code of another kind, not room "
       "creation code"},
      {"GLOB naming an instance event",
       [](fixturegame::DataFileOptions& o) { o.globalInitCode = {"csl_Object_o_logger_Step_0"}; }, "GLOB", 0,
       "GLOB entry names code index 2 (csl_Object_o_logger_Step_0), which is an object event, not "
       "global-initialisation code"},
      {"CVEN naming an instance event",
       [](fixturegame::DataFileOptions& o) { o.gameEndCode = {"csl_Object_o_logger_Other_3"}; }, "CVEN", 0,
       "CVEN entry names code index 4 (csl_Object_o_logger_Other_3), which is an object event, not a script"},
      {"CVEN naming room creation code",
       [](fixturegame::DataFileOptions& o) { o.gameEndCode = {"csl_Room_rm_first_Create"}; }, "CVEN", 0,
       "CVEN entry names code index 10 (csl_Room_rm_first_Create), which is room creation code, not a script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::TempDir dir;
    const std::string game = dir.file("fixture.win");
    fixturegame::DataFileOptions options;
    c.damage(options);
    const std::vector<uint8_t> bytes = fixturegame::DataFile(options);
    testfiles::WriteBytes(game, bytes);

    // The loaders, in this process.
    Code_SetNativeTable(&fixturegame::CodeTable());
    Code_CreateNativeLink();
    GameImage image;
    GameFileError error;
    ASSERT_TRUE(image.LoadFile(game, &error)) << error.Text();
    GameChunkWalker walker(image);
    GameChunk chunk;
    bool refused = false;
    uint64_t at = 0;
    while (walker.Next(&chunk)) {
      if (!chunk.Is(c.tag)) continue;
      if (chunk.Is("ROOM")) {
        at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(c.entry)) + 32;  // the creation code field
        refused = !Room_LoadChunk(image, chunk, 15, &error);
      } else {
        at = chunk.dataOffset + 4 + 4 * static_cast<uint64_t>(c.entry);
        refused = !(chunk.Is("GLOB") ? GLOB_Load(image, chunk, &error) : CVEN_Load(image, chunk, &error));
      }
    }
    Room_FreeAll();
    CodeIndexList_Free(&g_GlobalInitCodes);
    CodeIndexList_Free(&g_GameEndCodes);
    Code_FreeTable();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    EXPECT_TRUE(refused);
    const std::string text = game + ": " + c.expect + " (at byte offset " + std::to_string(at) + ")";
    EXPECT_EQ(error.Text(), text);

    // The runner: refused before the game starts, exit code 1.
    const std::string log = dir.file("debug.log");
    auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string output = r.out + r.err + testfiles::ReadText(log);
    EXPECT_NE(output.find(text), std::string::npos) << output;
    EXPECT_TRUE(FixtureLines(testfiles::ReadText(log)).empty()) << "no game code runs\n" << output;
  }
}

}  // namespace

// "-profiledump <file> <seconds>": the frame profiler measures the run and
// writes its report once the main loop has ended (the run is shorter than the
// interval); without the switch nothing is written.
TEST(FixtureRunner, TheProfileReportIsWrittenAfterTheLoop) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string report = dir.file("prof.txt");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-profiledump", report, "1", "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string text = testfiles::ReadText(report);
  EXPECT_EQ(text.rfind(game + " (Win32)\n\nFrame Count:", 0), 0u) << text;
  EXPECT_NE(r.out.find("Profile report written to " + report + "\n"), std::string::npos) << r.out;
  for (const char* row : {"[DoAStep]", "[HandleStep]", "[Start_Frame]", "[End_Frame]"}) {
    EXPECT_NE(text.find(std::string("\n") + row + " "), std::string::npos) << row << "\n" << text;
  }
  testfiles::TempDir quiet;
  const std::string quietGame = quiet.file("fixture.win");
  testfiles::WriteBytes(quietGame, fixturegame::DataFile());
  r = testfiles::RunProgram({testprograms::kFixtureRunner, "-game", quietGame}, quiet);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Dumping profile data"), std::string::npos);
}

// The sequence tour: a looping room sequence's instance track makes and
// moves an instance, its message reaches Broadcast Message and its moment
// calls a compiled script, a sprite element and an instance show the frames
// their sprite's own sequence keys, and a sequence that holds itself plays
// without end.
TEST(FixtureRunner, SequencesPlayOnTheirLayer) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.sequenceTour = true;
  const auto [r, lines] = RunFixtureGame(dir, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  const std::vector<std::string> got = Starting(lines, {"Seq ", "Broadcast", "Moment"});
  // One frame a step: the mover goes 10 to the right each step and wraps
  // with the sequence; the frames count down from image 3.
  const std::vector<std::string> want = {"Seq 1 mover 10,8 element 2 framed 2 rm_first#100001",
                                         "Seq 2 mover 20,8 element 1 framed 1 rm_first#100001",
                                         "Broadcast hello sequence event rm_first#100001",
                                         "Seq 3 mover 30,8 element 0 framed 0 rm_first#100001",
                                         "Moment rm_first",
                                         "Seq 4 mover 40,8 element 3 framed 3 rm_first#100001",
                                         "Seq 5 mover 50,8 element 2 framed 2 rm_first#100001",
                                         "Seq 6 mover 0,8 element 1 framed 1 rm_first#100001",
                                         "Seq 7 mover 10,8 element 0 framed 0 rm_first#100001",
                                         "Seq 8 mover 20,8 element 3 framed 3 rm_first#100001"};
  EXPECT_EQ(Lines(got), Lines(want)) << r.out << r.err;
}
