// The runner on a real display (a virtual X server): a data file that fails
// its header check, in a folder named in Japanese, is shown in the error box
// with the folder's name drawn as it is; SIGTERM answers the box as Abort
// would: the runner ends with exit code 1 and leaves no window behind. A
// game file that is not there is shown in a message box that ends with the
// runner, whose temporary folder goes with it (the box's process never
// removes it).
// Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/StartupFixtures.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"
#include "support/TestPatience.h"

namespace errorboxrunnertest {
namespace {

// The built-in font's '?' as the box draws it: its dark pixels (the text is
// black on the field's white; the font's pixels are wholly on or off).
struct Mark {
  int width = 0, height = 0;
  std::vector<bool> dark;
};

Mark QuestionMark() {
  ImFontAtlas atlas;
  ImFont* font = atlas.AddFontDefault();
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &w, &h);
  Mark m;
  const ImFontGlyph* g = font->FindGlyphNoFallback('?');
  if (!g) return m;
  const int u = static_cast<int>(g->U0 * w + 0.5f), v = static_cast<int>(g->V0 * h + 0.5f);
  m.width = static_cast<int>((g->U1 - g->U0) * w + 0.5f);
  m.height = static_cast<int>((g->V1 - g->V0) * h + 0.5f);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) m.dark.push_back(alpha[static_cast<size_t>(v + y) * w + u + x] > 128);
  return m;
}

bool Dark(uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 110 && ((rgb >> 8) & 0xFF) < 110 && (rgb & 0xFF) < 110; }

// The places the screen shows the mark, with a blank column on each side.
int CountMarks(const xvfb::Screen& screen, const Mark& m) {
  int found = 0;
  for (int y = 0; y + m.height <= screen.height; ++y) {
    for (int x = 1; x + m.width < screen.width; ++x) {
      bool same = true;
      for (int k = 0; k < m.height * m.width && same; ++k) {
        same = Dark(screen.At(x + k % m.width, y + k / m.width)) == m.dark[static_cast<size_t>(k)];
      }
      for (int k = 0; k < m.height && same; ++k) {
        same = !Dark(screen.At(x - 1, y + k)) && !Dark(screen.At(x + m.width, y + k));
      }
      found += same;
    }
  }
  return found;
}

// Pixels that are not black (the bare screen's colour).
int NonBlackPixels(const xvfb::Server& server) {
  xvfb::Screen screen;
  if (!server.Capture(&screen)) return -1;
  int n = 0;
  for (uint32_t p : screen.pixels) n += p != 0;
  return n;
}

// Pixels of the box's own grey (its background around the text field).
int BoxPixels(const xvfb::Server& server) {
  xvfb::Screen screen;
  if (!server.Capture(&screen)) return -1;
  int n = 0;
  for (uint32_t p : screen.pixels) n += p == 0xF0F0F0u;
  return n;
}

// The runner on the server's display with the game file `game`; its output
// and debug consoles go to the two logs.
// What is in the runner's temporary base (its TMPDIR): its temporary folder
// while it runs, nothing once it has ended.
std::vector<std::string> TempBaseNames(const testfiles::TempDir& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testfiles::ProgramTempBase(dir.path()), ec))
    names.push_back(entry.path().filename().string());
  return names;
}

pid_t StartRunner(const xvfb::Server& server, const testfiles::TempDir& dir, const std::string& game,
                  const std::string& log, const std::string& debugLog) {
  const pid_t runner = ::fork();
  if (runner == 0) {
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    testfiles::UseTempBaseIn(dir.path());
    // SDL's X11 video keeps blocks to the end of the process that no one
    // frees (the sanitizer build).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::execl(testprograms::kRunner, testprograms::kRunner, "-output", log.c_str(), "-debugoutput", debugLog.c_str(),
            "-game", game.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return runner;
}

// The first child process of `pid`, or 0.
pid_t FirstChild(pid_t pid) {
  const std::string text =
      testfiles::ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return static_cast<pid_t>(std::atol(text.c_str()));
}

// Whether a process runs (a zombie no longer does).
bool Runs(pid_t pid) {
  const std::string stat = testfiles::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ErrorBoxRunner, ALoadFailureIsShownAndSigtermAnswersAbort) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  testfiles::TempDir dir;
  std::vector<uint8_t> bytes = startupfixtures::GoodFile();
  startupfixtures::Put32(bytes, 4, static_cast<uint32_t>(bytes.size() - 12));
  // In a folder named in Japanese, with one '?' of its own: the box shows
  // that one '?' glyph and no other.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("ゲーム?")));
  const std::string game = dir.file("ゲーム?/broken.win");
  testfiles::WriteBytes(game, bytes);
  const Mark question = QuestionMark();
  ASSERT_GT(question.width, 0);
  const xvfb::Server& server = xvfb::SharedServer(1280, 720);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  ASSERT_EQ(BoxPixels(server), 0);

  const std::string log = dir.file("output.log"), debugLog = dir.file("debug.log");
  const pid_t runner = StartRunner(server, dir, game, log, debugLog);
  ASSERT_GT(runner, 0);
  // The box comes up (until the test program's deadline at most: a loaded
  // machine starts slowly).
  int shown = 0;
  while (!testpatience::Expired() && shown < 10000) {
    ::usleep(100000);
    shown = BoxPixels(server);
    int status = 0;
    if (::waitpid(runner, &status, WNOHANG) == runner) {
      FAIL() << "the runner ended without the box:\n" << testfiles::ReadText(log) << testfiles::ReadText(debugLog);
    }
  }
  EXPECT_GE(shown, 10000);
  xvfb::Screen screen;
  ASSERT_TRUE(server.Capture(&screen));
  EXPECT_EQ(CountMarks(screen, question), 1) << "the folder's name is not drawn as it is";

  ::kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string output = testfiles::ReadText(log) + testfiles::ReadText(debugLog);
  EXPECT_NE(output.find("Error attempting to load wad file with unexpected size"), std::string::npos) << output;
  EXPECT_EQ(BoxPixels(server), 0);
}

// Waits until the runner shows SDL's message box (until the test program's
// deadline at most): the box's process, 0 when the runner ended first or the
// box did not come.
pid_t WaitForMessageBox(const xvfb::Server& server, pid_t runner) {
  pid_t box = 0;
  while (!testpatience::Expired() && (box == 0 || NonBlackPixels(server) < 10000)) {
    ::usleep(100000);
    box = FirstChild(runner);
    if (::waitpid(runner, nullptr, WNOHANG) == runner) return 0;
  }
  return NonBlackPixels(server) >= 10000 ? box : 0;
}

// A game file that is not there is shown in SDL's message box, which SDL runs
// in a process of its own. Signals end the runner (the first closes the box,
// the second ends the runner at once), and the box's process and window go
// with it.
TEST(ErrorBoxRunner, TheMissingGamesBoxEndsWithTheRunner) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  testfiles::TempDir dir;
  const xvfb::Server& server = xvfb::SharedServer(1280, 720);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const std::string log = dir.file("output.log"), debugLog = dir.file("debug.log");
  const pid_t runner = StartRunner(server, dir, dir.file("missing.win"), log, debugLog);
  ASSERT_GT(runner, 0);
  const pid_t box = WaitForMessageBox(server, runner);
  ASSERT_GT(box, 0) << "the box did not come:\n" << testfiles::ReadText(log) << testfiles::ReadText(debugLog);
  EXPECT_NE(testfiles::ReadText(log).find("Unable to find game!!: " + dir.file("missing.win")), std::string::npos);
  // The box's process, forked from the runner, leaves the runner's folder.
  EXPECT_EQ(TempBaseNames(dir).size(), 1u);

  ::kill(runner, SIGTERM);
  ::usleep(300000);
  ::kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !Runs(box);
    if (!gone) ::usleep(50000);
  }
  EXPECT_TRUE(gone) << "the box's process " << box << " outlived the runner";
  if (!gone) ::kill(box, SIGKILL);
  // However the signals ended it, the runner took its folder along.
  EXPECT_EQ(TempBaseNames(dir), std::vector<std::string>{});
  // The server takes the window down once it has seen the box's connection
  // close, which may come a moment after the process has gone.
  int left = NonBlackPixels(server);
  while (left != 0 && !testpatience::Expired()) {
    ::usleep(20000);
    left = NonBlackPixels(server);
  }
  EXPECT_EQ(left, 0);
}

// Two SIGTERMs 0 to 50 ms apart end a runner whose SDL message box is open,
// every trial: sent at once they may arrive as one signal, which must end
// the box (and so the runner) by itself. The box's process goes too.
TEST(ErrorBoxRunner, TwoSigtermsEndARunnerWhoseMessageBoxIsOpen) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  const xvfb::Server& server = xvfb::SharedServer(1280, 720);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const bool shortRuns = testpatience::ShortRuns();
  const std::vector<int> gaps = shortRuns ? std::vector<int>{0, 50} : std::vector<int>{0, 1, 5, 20, 50};
  const int trials = shortRuns ? 1 : 3;
  for (const int gap : gaps) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::to_string(gap) + " ms apart, trial " + std::to_string(trial + 1));
      testfiles::TempDir dir;
      const std::string log = dir.file("output.log"), debugLog = dir.file("debug.log");
      const pid_t runner = StartRunner(server, dir, dir.file("missing.win"), log, debugLog);
      ASSERT_GT(runner, 0);
      const pid_t box = WaitForMessageBox(server, runner);
      ASSERT_GT(box, 0) << "the box did not come:\n" << testfiles::ReadText(log) << testfiles::ReadText(debugLog);
      ::kill(runner, SIGTERM);
      if (gap > 0) ::usleep(static_cast<useconds_t>(gap) * 1000);
      ::kill(runner, SIGTERM);
      bool ended = false;
      while (!ended && !testpatience::Expired()) {
        ended = ::waitpid(runner, nullptr, WNOHANG) == runner;
        if (!ended) ::usleep(10000);
      }
      if (!ended) {
        ::kill(runner, SIGKILL);
        ::waitpid(runner, nullptr, 0);
      }
      ASSERT_TRUE(ended) << "the runner did not end";
      bool gone = false;
      while (!gone && !testpatience::Expired()) {
        gone = !Runs(box);
        if (!gone) ::usleep(10000);
      }
      ASSERT_TRUE(gone) << "the box's process " << box << " outlived the runner";
      EXPECT_EQ(TempBaseNames(dir), std::vector<std::string>{});
      // The box's window has left the screen before the next trial looks.
      while (NonBlackPixels(server) != 0 && !testpatience::Expired()) ::usleep(20000);
    }
  }
}

}  // namespace
}  // namespace errorboxrunnertest
