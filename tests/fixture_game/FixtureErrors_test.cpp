// Script errors that nothing catches, end to end through the fixture runner:
// in a step while a looping sound plays (the run must end through the
// orderly shutdown, audio stopped before anything it uses goes), while the
// first room starts (its creation code, an instance's Create event: before
// the main loop), and in a Clean Up event a room's teardown runs. Each ends
// the process with the report and exit status 1, and no game code runs
// after the report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace fixtureerrors {
namespace {

struct ErrorRun {
  testfiles::RunResult result;
  std::vector<std::string> lines;  // what the game logged
  std::string text;                // everything the run wrote, for messages
};

ErrorRun RunFailingGame(const testfiles::TempDir& dir, const fixturegame::DataFileOptions& options,
                        bool debug = false) {
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  const std::string log = dir.file("debug.log");
  std::remove(log.c_str());
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // SDL's disk driver: a real device with its own mixing thread.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", dir.file("stream.raw").c_str(), 1);
  ErrorRun run;
  // "-debug" before "-game": a game chosen first turns debugging off.
  std::vector<std::string> args = {testprograms::kFixtureRunner, "-debugoutput", log};
  if (debug) args.push_back("-debug");
  args.insert(args.end(), {"-game", game});
  run.result = testfiles::RunProgram(args, dir);
  unsetenv("SDL_DISKAUDIOFILE");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string logText = testfiles::ReadText(log);
  std::istringstream in(logText);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fixture: ", 0) == 0) run.lines.push_back(line.substr(9));
  }
  run.text = run.result.out + run.result.err + logText;
  return run;
}

bool Logged(const ErrorRun& run, const std::string& prefix) {
  for (const std::string& line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// What the runner says when it ends without its shutdown (the exit could
// not unwind to the entry).
constexpr const char* kEndedAtOnce = "Ending the process at once";

// The report, exit status 1, no sanitizer finding and no abort.
void ExpectReportedExit(const ErrorRun& run, const char* error) {
  ASSERT_FALSE(run.result.timedOut) << run.text;
  EXPECT_EQ(run.result.exitCode, 1) << "(-1: ended by a signal)\n" << run.text;
  EXPECT_NE(run.result.out.find(std::string("ERROR!!! :: ")), std::string::npos) << run.text;
  EXPECT_NE(run.result.out.find(error), std::string::npos) << run.text;
  EXPECT_EQ(run.result.err.find("Sanitizer"), std::string::npos) << run.result.err;
  EXPECT_EQ(run.result.err.find("runtime error"), std::string::npos) << run.result.err;
}

// A physics call the library cannot take (a chain of two equal points) never
// aborts the process: under "-debug" it is a script error naming the failed
// check, otherwise it passes in silence and the game runs to its end.
TEST(FixtureErrors, APhysicsCallTheLibraryRefusesIsAnErrorUnderDebugOnly) {
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.physics = true;
  options.physicsBadChain = true;
  const ErrorRun debug = RunFailingGame(dir, options, true);
  ExpectReportedExit(debug, fixturegame::kPhysicsBadChainCheck);
  EXPECT_TRUE(Logged(debug, "Bad chain")) << debug.text;
  EXPECT_FALSE(Logged(debug, "Bad chain bound")) << debug.text;

  const ErrorRun quiet = RunFailingGame(dir, options);
  ASSERT_FALSE(quiet.result.timedOut) << quiet.text;
  EXPECT_EQ(quiet.result.exitCode, 0) << quiet.text;
  EXPECT_EQ(quiet.text.find(fixturegame::kPhysicsBadChainCheck), std::string::npos) << quiet.text;
  EXPECT_TRUE(Logged(quiet, "Bad chain bound")) << quiet.text;
  EXPECT_TRUE(Logged(quiet, "Box ")) << quiet.text;
}

// The race this guards against showed in about two runs of five: twenty
// runs make a miss unlikely.
TEST(FixtureErrors, AnErrorInAStepWhileASoundLoopsEndsThroughTheOrderlyShutdown) {
  constexpr int kRuns = 20;
  testfiles::TempDir dir;
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.soundSeconds = 0.5;
  options.stepFails = true;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const ErrorRun run = RunFailingGame(dir, options);
    ExpectReportedExit(run, fixturegame::kStepErrorText);
    EXPECT_EQ(run.text.find(kEndedAtOnce), std::string::npos) << "the shutdown was skipped\n" << run.text;
    EXPECT_TRUE(Logged(run, "Loop play")) << run.text;
    EXPECT_TRUE(Logged(run, "Step " + std::to_string(fixturegame::kErrorStep))) << run.text;
    EXPECT_FALSE(Logged(run, "Step " + std::to_string(fixturegame::kErrorStep + 1))) << "a step after the error\n"
                                                                                        << run.text;
    if (HasFailure()) break;
  }
}

// Errors before the main loop and in game_end's events take the same path
// as in it: the report, exit status 1 after the shutdown, and no more of the
// game's events (no step, no Room Start after the error, no Room End, Game
// End or Clean Up in the shutdown). An error in a Clean Up event that a room's teardown runs cannot
// unwind out of it: the runner stops its threads and ends at once.
TEST(FixtureErrors, ErrorsAtStartUpAndInATeardownEndWithTheReport) {
  struct Case {
    const char* what;
    void (*set)(fixturegame::DataFileOptions&);
    const char* error;
    std::vector<std::string> notLogged;
    bool endedAtOnce;
  } cases[] = {
      {"the first room's creation code",
       [](fixturegame::DataFileOptions& o) { o.roomCreationCode[0] = fixturegame::kFailingRoomCode; },
       fixturegame::kRoomErrorText, {"Room Start", "Step", "Room End", "Game End", "Clean Up"}, false},
      {"an instance's Create event", [](fixturegame::DataFileOptions& o) { o.createFails = true; },
       fixturegame::kCreateErrorText, {"Game Start", "Room Start", "Step", "Room End", "Game End", "Clean Up"},
       false},
      {"a Game End event after game_end", [](fixturegame::DataFileOptions& o) { o.gameEndFails = true; },
       fixturegame::kGameEndErrorText, {"Game End rm_second#100004", "Clean Up rm_second"}, false},
      {"a Clean Up event of the first room's end", [](fixturegame::DataFileOptions& o) { o.cleanUpFails = true; },
       fixturegame::kCleanUpErrorText, {"Room Start rm_second", "Game End"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::TempDir dir;
    fixturegame::DataFileOptions options;
    c.set(options);
    const ErrorRun run = RunFailingGame(dir, options);
    ExpectReportedExit(run, c.error);
    for (const std::string& what : c.notLogged) EXPECT_FALSE(Logged(run, what)) << what << "\n" << run.text;
    EXPECT_EQ(run.text.find(kEndedAtOnce) != std::string::npos, c.endedAtOnce) << run.text;
  }
}

}  // namespace
}  // namespace fixtureerrors
