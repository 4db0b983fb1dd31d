// The files the command line names, given as something other than a regular
// file: the fixture runner refuses each at once with the reason and plays the
// game without it (a pipe nobody writes to would otherwise hold the run for
// ever). "-game" itself is tested in tests/shell/RunnerExe_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"

namespace fixturenamedfiles {
namespace {

using testfiles::Has;

TEST(FixtureRunnerNamedFiles, APipeOrADeviceIsRefusedAtOnceAndTheGameStillRuns) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  testsupport::EnvGuard data("XDG_DATA_HOME", dir.file("data").c_str());
  const std::string pipe = dir.file("pipe");
  const std::string recording = dir.file("recording");  // its ".part" file is a pipe
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"-playback", pipe}, "Unable to open input playback file " + pipe + ": not a regular file"},
      {{"-playback", "/dev/zero"}, "Unable to open input playback file /dev/zero: not a regular file"},
      {{"-playback", dir.path()}, "Unable to open input playback file " + dir.path() + ": not a regular file"},
      {{"-record", pipe}, "Unable to open input record file " + pipe + ": not a regular file"},
      {{"-record", recording}, "Unable to open input record file " + recording + ".part: not a regular file"},
      {{"-output", pipe}, pipe + ": not a regular file; no log is written there"},
      {{"-debugoutput", pipe}, pipe + ": not a regular file; no log is written there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    for (const std::string& fifo : {pipe, recording + ".part"}) {
      ::unlink(fifo.c_str());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    std::vector<std::string> argv = {testprograms::kFixtureRunner, "-game", game};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testfiles::RunResult r = testfiles::RunProgram(argv, dir);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "fixture: Clean Up rm_second#100004")) << "the game was played to its end\n" << r.out;
    struct stat st {};
    EXPECT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
  }
}

}  // namespace
}  // namespace fixturenamedfiles
