// The fixture game under a real display: a virtual X server shows the game's
// window filled with the room's background colour, and the game still ends
// itself with exit code 0; the picture room shows its tiles and sprites on
// exactly their pixels through the real window and OpenGL, and so do the
// rectangles an object draws in its Draw event.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/PictureRoom.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"
#include "support/TestPatience.h"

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

// Starts the runner on the display; each room lasts `steps` frames.
pid_t Start(const std::vector<std::string>& argv, const std::string& display, const std::string& output,
            const char* steps = "45") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("CORVID_FIXTURE_STEPS", steps, 1);  // two rooms of 45 frames at 60 per second by default
    testfiles::UseTempBaseIn(output.substr(0, output.rfind('/')));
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

// The exit status once the process ends, or -1 (the process killed) at the
// test program's deadline.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (testpatience::Expired()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the runner left: its exit status (-1 when it did not end) and output.
struct Watched {
  int status = -1;
  std::string output;
};

// Writes the fixture game with `options` at 60 frames per second and runs it
// on `server`'s display. Each capture goes to `look` until it returns true,
// the game is over, the runner says it has no window or the test program's
// deadline comes; then the runner is waited for.
// A game that `endsItself` has rooms of 90 frames and must end on its own;
// otherwise its first room lasts until the look is done and a SIGTERM ends
// the game (a busy machine may take longer than any fixed number of frames
// to capture the window once).
void WatchGame(const xvfb::Server& server, fixturegame::DataFileOptions options,
               const std::function<bool(const xvfb::Screen&)>& look, Watched* watched, bool endsItself = false) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  options.gameSpeed = 60;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  const std::string output = dir.file("runner.out");
  const pid_t runner =
      Start({testprograms::kFixtureRunner, "-game", game}, server.Display(), output, endsItself ? "90" : "100000000");
  ASSERT_GT(runner, 0);
  xvfb::Screen screen;
  int status = -1;
  while (!testpatience::Expired()) {
    if (server.Capture(&screen) && look(screen)) break;
    int s = 0;
    if (::waitpid(runner, &s, WNOHANG) == runner) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (status == -1 && !endsItself) ::kill(runner, SIGTERM);
  if (status == -1) status = WaitFor(runner);
  watched->status = status;
  watched->output = testfiles::ReadText(output);
}

TEST(FixtureWindow, ShowsTheRoomColourUnderADisplayAndEndsItself) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";

  fixturegame::DataFileOptions options;
  options.roomColour = 0x00CC6633;  // 0x00BBGGRR: red 0x33, green 0x66, blue 0xCC
  const uint32_t shown = 0x3366CC;

  // The window appears after its first frame; look until it shows the
  // colour or the game is over.
  Area area;
  Watched run;
  WatchGame(
      server, options,
      [&](const xvfb::Screen& screen) {
        area = FindColour(screen, shown);
        return area.count > 0;
      },
      &run, /*endsItself=*/true);
  if (testing::Test::HasFatalFailure()) return;

  // The whole 320 x 240 client area, and nothing else, has the colour.
  EXPECT_EQ(area.count, 320 * 240);
  EXPECT_EQ(area.right - area.left + 1, 320);
  EXPECT_EQ(area.bottom - area.top + 1, 240);
  EXPECT_EQ(run.status, 0) << run.output;
}

// The picture room at the window's size: the client area, found by the
// room colour around it, must match the room pixel for pixel (the window
// copy is 1:1, top row at the top).
TEST(FixtureWindow, ShowsThePictureRoomPixelForPixel) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";

  fixturegame::DataFileOptions options;
  options.picture = true;
  const uint32_t colour = pictureroom::kRoomColour;
  const uint32_t shown = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);  // as 0xRRGGBB

  // Pixels of the client area that differ from the room (-1: no area of the
  // window's size seen yet); looked at until none differ or the game ends.
  int wrong = -1;
  Area area;
  Watched run;
  WatchGame(
      server, options,
      [&](const xvfb::Screen& screen) {
        area = FindColour(screen, shown);
        if (area.right - area.left + 1 == 320 && area.bottom - area.top + 1 == 240) {
          wrong = 0;
          for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
              const uint32_t p = pictureroom::Pixel(x, y, true);  // 0xAABBGGRR
              const uint32_t want = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
              if (screen.At(area.left + x, area.top + y) != want) ++wrong;
            }
          }
        }
        return wrong == 0;
      },
      &run);
  if (testing::Test::HasFatalFailure()) return;

  EXPECT_EQ(wrong, 0) << "client area at " << area.left << ", " << area.top << "\n" << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
}

// What the shapes room shows at (x, y) as 0xRRGGBB: the last of kShapes
// covering it, else the room colour. A filled rectangle passed top-left first
// covers both its corners.
uint32_t ShapesPixel(int x, int y, uint32_t roomColour) {
  uint32_t bgr = roomColour;
  for (const fixturegame::Shape& s : fixturegame::kShapes) {
    if (x >= s.x1 && x <= s.x2 && y >= s.y1 && y <= s.y2) bgr = s.colour;
  }
  return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

TEST(FixtureWindow, ShowsTheRectanglesADrawEventDrawsPixelForPixel) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";

  fixturegame::DataFileOptions options;
  options.roomColour = 0x00CC6633;
  options.shapes = true;
  const uint32_t shown = 0x3366CC;

  // The client area is found by the room colour's extent (every edge keeps
  // room-coloured pixels); looked at until every pixel matches or the game
  // ends.
  int wrong = -1;
  std::string first;
  Watched run;
  WatchGame(
      server, options,
      [&](const xvfb::Screen& screen) {
        const Area area = FindColour(screen, shown);
        if (area.right - area.left + 1 == 320 && area.bottom - area.top + 1 == 240) {
          int count = 0;
          std::string at;
          for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
              const uint32_t want = ShapesPixel(x, y, options.roomColour);
              const uint32_t got = screen.At(area.left + x, area.top + y);
              if (got != want && count++ < 8) {
                char text[80];
                std::snprintf(text, sizeof text, " (%d, %d) %06x not %06x", x, y, got, want);
                at += text;
              }
            }
          }
          // The closest capture is the one to report (the next room shows
          // no shapes).
          if (wrong < 0 || count < wrong) {
            wrong = count;
            first = at;
          }
        }
        return wrong == 0;
      },
      &run);
  if (testing::Test::HasFatalFailure()) return;

  EXPECT_EQ(wrong, 0) << "wrong pixels, the first:" << first;
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
