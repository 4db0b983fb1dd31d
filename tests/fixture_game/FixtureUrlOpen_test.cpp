// url_open from a running game: the fixture runner's first room opens a URL
// full of shell and command-line syntax, and a stand-in xdg-open found first
// on PATH writes down the arguments it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace fixture_url_open_test {
namespace {

TEST(FixtureRunner, UrlOpenHandsXdgOpenExactlyTheUrl) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.roomCreationCode[0] = fixturegame::kUrlOpenCode;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));

  // The stand-in: its argument count, then each argument on a line of its
  // own, written to a temporary name and moved into place when complete.
  const std::string bin = dir.file("bin"), argvLog = dir.file("xdg-open.argv");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  const std::string script = bin + "/xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << argvLog
        << ".part'\nmv '" << argvLog << ".part' '" << argvLog << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  const std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  testsupport::EnvGuard pathGuard("PATH", path.c_str());
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  testsupport::EnvGuard shell("CORVID_SHELL", nullptr);  // the real back end
  const std::string log = dir.file("debug.log");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(testfiles::ReadText(log).find("fixture: url_open 0 rm_first\n"), std::string::npos) << testfiles::ReadText(log);

  // xdg-open runs on after the game has ended: wait for its record.
  while (!testpatience::Expired() && ::access(argvLog.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testfiles::ReadText(argvLog), std::string("1\n") + fixturegame::kOpenedUrl + "\n");
}

}  // namespace
}  // namespace fixture_url_open_test
