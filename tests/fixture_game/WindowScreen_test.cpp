// The fixture game under a real display: a virtual X server shows the game's
// window filled with the room's background colour, and the game still ends
// itself with exit code 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"

namespace {

// The window's pixels: how many have the colour, and the rectangle they fill.
struct Area {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Area FindColour(const xvfb::Screen& screen, uint32_t rgb) {
  Area a;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (screen.At(x, y) != rgb) continue;
      ++a.count;
      a.left = std::min(a.left, x);
      a.top = std::min(a.top, y);
      a.right = std::max(a.right, x);
      a.bottom = std::max(a.bottom, y);
    }
  }
  return a;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& display, const std::string& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("CORVID_FIXTURE_STEPS", "45", 1);  // two rooms of 45 frames at 60 per second
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status once the process ends, or -1 after the time limit.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FixtureWindow, ShowsTheRoomColourUnderADisplayAndEndsItself) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";

  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.roomColour = 0x00CC6633;  // 0x00BBGGRR: red 0x33, green 0x66, blue 0xCC
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  const uint32_t shown = 0x3366CC;

  const std::string output = dir.file("runner.out");
  const pid_t runner = Start({testprograms::kFixtureRunner, "-game", game}, server.Display(), output);
  ASSERT_GT(runner, 0);

  // The window appears after its first frame; look until it shows the
  // colour or the game is over.
  Area area;
  xvfb::Screen screen;
  int status = -1;
  for (int tries = 0; tries < 200; ++tries) {
    if (server.Capture(&screen)) area = FindColour(screen, shown);
    if (area.count > 0) break;
    int s = 0;
    if (::waitpid(runner, &s, WNOHANG) == runner) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (status == -1) status = WaitFor(runner, std::chrono::seconds(20));

  // The whole 320 x 240 client area, and nothing else, has the colour.
  EXPECT_EQ(area.count, 320 * 240);
  EXPECT_EQ(area.right - area.left + 1, 320);
  EXPECT_EQ(area.bottom - area.top + 1, 240);
  EXPECT_EQ(status, 0) << testfiles::ReadText(output);
}

}  // namespace
