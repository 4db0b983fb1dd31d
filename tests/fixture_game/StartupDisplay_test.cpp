// The runner plays only where it is seen. Without "-headless" a window it
// cannot show on a display the user sees (no display named, a display with
// no server, a server that refuses every connection) ends start-up with one
// line naming the display, exit code 1 and the save area untouched: no game
// runs unseen. "-headless" and SDL's dummy driver, named on purpose, still
// play. An X server that ends 0 to 1 s after the runner starts, while the
// window and its GL context are being made, ends every run with exit code 1
// and a line naming the display, never a crash.
//
// The runner is the fixture runner; each run has a save area of its own and
// the X server an Xvfb of its own. Skipped without Xvfb where one is needed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRunnerProcess.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"

namespace startupdisplay {
namespace {

// The environment of a run: the variables set, and those removed.
struct Environment {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> removed = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "CORVID_WINDOW"};
};

struct RunnerRun : fixturerunner::RunnerProcess {
  std::string SaveArea() const { return dir.file("data"); }
  std::string Text() const { return testfiles::ReadText(dir.file("out.txt")) + testfiles::ReadText(dir.file("err.txt")); }
  // The files the run left in its save area.
  std::vector<std::string> Saved() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SaveArea(), ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }
};

// Starts the fixture runner on `game` with the arguments, in the run's folder
// with a save area of its own (empty).
void Start(RunnerRun* r, const fixturegame::DataFileOptions& options, const std::vector<std::string>& arguments,
           const Environment& env, const char* steps) {
  const std::string game = r->dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  std::filesystem::create_directory(r->SaveArea());
  std::vector<std::string> argv = {testprograms::kFixtureRunner, "-game", game};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  r->pid = ::fork();
  if (r->pid != 0) return;
  for (const std::string& name : env.removed) ::unsetenv(name.c_str());
  for (const auto& [name, value] : env.set) ::setenv(name.c_str(), value.c_str(), 1);
  fixturerunner::ExecFixtureRunner(r->dir.path(), r->SaveArea(), argv, steps);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A display number from `first` on that no server has: neither its socket
// nor its lock file.
int FreeDisplayNumber(int first) {
  for (int n = first; n < first + 300; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return n;
  }
  return -1;
}

// An X server's socket that takes every connection and closes it at once
// (a server not yet ready, or one refusing this user): the abstract socket
// the X libraries try first. Stops with the object.
class RefusingServer {
 public:
  explicit RefusingServer(int number) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 8) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = -1;
      return;
    }
    m_thread = std::thread([fd = m_fd] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(client);
    });
  }
  ~RefusingServer() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  RefusingServer(const RefusingServer&) = delete;
  RefusingServer& operator=(const RefusingServer&) = delete;
  bool Listening() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::thread m_thread;
};

// The game saves in its first room's creation code: a file in the save area
// says it ran.
fixturegame::DataFileOptions SavingGame() {
  fixturegame::DataFileOptions options;
  options.roomCreationCode[0] = fixturegame::kSavingRoomCode;
  return options;
}

TEST(StartupDisplay, WithoutADisplayTheUserSeesNoGameStarts) {
  const int unused = FreeDisplayNumber(700);
  const int refusing = FreeDisplayNumber(unused + 1);
  ASSERT_GT(unused, 0);
  ASSERT_GT(refusing, 0);
  RefusingServer refuser(refusing);
  ASSERT_TRUE(refuser.Listening());
  struct Case {
    const char* what;
    Environment env;
    std::string named;  // what the line says of the display
  };
  const std::string noServer = ":" + std::to_string(unused), refused = ":" + std::to_string(refusing);
  const Case cases[] = {
      {"neither DISPLAY nor WAYLAND_DISPLAY set", {}, "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"DISPLAY naming no server", {{{"DISPLAY", noServer}}}, "\"" + noServer + "\""},
      {"DISPLAY naming a server that closes every connection", {{{"DISPLAY", refused}}}, "\"" + refused + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerRun r;
    Start(&r, SavingGame(), {}, c.env, "3");
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.Text();
    const std::string text = r.Text();
    EXPECT_EQ(Count(text, "Failed to create mainwindow"), 1u) << text;
    EXPECT_EQ(Count(text, "Failed to create mainwindow: "), 1u) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(r.Saved(), std::vector<std::string>{}) << text;
  }
}

TEST(StartupDisplay, HeadlessAndANamedDummyDriverStillPlay) {
  struct Case {
    const char* what;
    Environment env;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"-headless without a display", {}, {"-headless"}},
      {"SDL_VIDEODRIVER=dummy without a display", {{{"SDL_VIDEODRIVER", "dummy"}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerRun r;
    Start(&r, SavingGame(), c.arguments, c.env, "3");
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.Text();
    EXPECT_EQ(r.Saved().size(), 1u) << r.Text();
    EXPECT_EQ(r.Text().find("Failed to create mainwindow"), std::string::npos) << r.Text();
  }
}

// The X server ends at each delay after the runner starts: before the runner
// connects, while it makes its window and GL context (where the GL driver,
// talking to the server through xcb, met the end with a crash), and once
// the game plays. Several trials a delay; under the sanitizers one trial at
// a few delays.
TEST(StartupDisplay, AnXServerEndingAsTheRunnerStartsEndsItWithItsLine) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  const bool shortRuns = testpatience::ShortRuns();
  const std::vector<int> delays = shortRuns ? std::vector<int>{0, 300, 700}
                                            : std::vector<int>{0, 100, 200, 300, 400, 500, 600, 800, 1000};
  const int trials = shortRuns ? 1 : 3;
  for (const int delay : delays) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("the server ended " + std::to_string(delay) + " ms after the start, trial " +
                   std::to_string(trial + 1));
      xvfb::Server server(320, 240);
      ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
      RunnerRun r;
      Environment env;
      env.set = {{"DISPLAY", server.Display()}};
      Start(&r, fixturegame::DataFileOptions{}, {}, env, "100000000");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // Held: a runner not yet connected must not find another test's server
      // that took the number.
      server.StopHoldingItsNumber();
      ASSERT_TRUE(r.WaitForEnd()) << "still running after its display went\n" << r.Text();
      ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
      EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.Text();
      const std::string text = r.Text();
      const bool lost = text.find("The connection to the X display " + server.Display() + " is lost") != std::string::npos;
      const bool none = text.find("Failed to create mainwindow: ") != std::string::npos &&
                        text.find("\"" + server.Display() + "\"") != std::string::npos;
      EXPECT_TRUE(lost || none) << text;
      EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
      EXPECT_EQ(r.Saved(), std::vector<std::string>{}) << text;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace startupdisplay
