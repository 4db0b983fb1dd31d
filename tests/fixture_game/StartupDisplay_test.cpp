// The runner plays only where it is seen. Without "-headless" a window it
// cannot show on a display the user sees (no display named, a display with
// no server, a server that refuses every connection, window back ends named
// that do not exist or do not start, a display without the OpenGL the game
// needs) ends start-up with one line naming the display, exit code 1 and the
// save area untouched: no game runs unseen, and the "-exit" game after it
// does not start either. "-headless" and SDL's dummy driver, named on
// purpose, still play. A display server that takes the connection and never
// answers ends start-up after its bound with the same kind of line, and a
// SIGTERM or SIGINT while the runner waits for it ends the runner at once, as
// a quit during start-up; either way its temporary folder goes. An X server
// that ends 0 to 1 s after the runner starts, while the window and its GL
// context are being made, ends every run with exit code 1 and a line naming
// the display, never a crash.
//
// The runner is the fixture runner; each run has a save area of its own and
// the X server an Xvfb of its own, or a listening socket of the test's that
// never answers. Skipped without Xvfb where one is needed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRunnerProcess.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/DelayingLink.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"

namespace startupdisplay {
namespace {

// The environment of a run: the variables set, and those removed.
struct Environment {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> removed = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "CORVID_WINDOW",
                                      "DBUS_SESSION_BUS_ADDRESS"};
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

// The run's temporary base (its TMPDIR) holds nothing once it has ended.
std::vector<std::string> TempLeft(const RunnerRun& r) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testfiles::ProgramTempBase(r.dir.path()), ec))
    names.push_back(entry.path().filename().string());
  return names;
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

// A display server that takes every connection and never answers (a hung
// server, a dead SSH forward): a listening socket nothing is accepted from,
// whose queue takes the connections. Stops with the object.
class SilentServer {
 public:
  // The X display `number`'s local socket (the abstract one the X libraries
  // try first).
  bool ListenX(int number) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return Listen(AF_UNIX, &address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
  }
  // An X server over TCP on this machine: the display "127.0.0.1:number".
  bool ListenTcp(int number) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    return Listen(AF_INET, &address, sizeof address);
  }
  // A socket file (a Wayland display).
  bool ListenPath(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return Listen(AF_UNIX, &address, sizeof address);
  }
  SilentServer() = default;
  ~SilentServer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

 private:
  bool Listen(int family, const void* address, socklen_t length) {
    m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && ::bind(m_fd, static_cast<const sockaddr*>(address), length) == 0 && ::listen(m_fd, 64) == 0)
      return true;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    return false;
  }
  int m_fd = -1;
};

// The three silent displays of the tests below, each with the environment
// that names it and what the runner's line calls it.
struct SilentDisplays {
  testfiles::TempDir dir;  // the Wayland socket's runtime folder
  SilentServer x, tcp, wayland;
  std::string xName, tcpName;
  bool Start() {
    const int number = FreeDisplayNumber(720);
    if (number < 0 || !x.ListenX(number)) return false;
    xName = ":" + std::to_string(number);
    for (int n = 740; n < 1000; ++n) {
      if (tcp.ListenTcp(n)) {
        tcpName = "127.0.0.1:" + std::to_string(n);
        break;
      }
    }
    // A dbus-launch that waits as the real one does on a display that
    // never answers (it asks the X server for a session bus): found first
    // on the runners' PATH where the system has none.
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    const std::string script = "#!/bin/sh\nexec sleep 600\n";
    testfiles::WriteBytes(bin + "/dbus-launch", std::vector<uint8_t>(script.begin(), script.end()));
    ::chmod((bin + "/dbus-launch").c_str(), 0755);
    const char* path = std::getenv("PATH");
    searchPath = bin + ":" + (path ? path : "/usr/bin:/bin");
    return !tcpName.empty() && wayland.ListenPath(dir.file("wayland-silent"));
  }
  std::string searchPath;
  struct Kind {
    const char* what;
    Environment env;
    std::string named;
  };
  std::vector<Kind> Kinds() const {
    return {
        {"a local X server", {{{"DISPLAY", xName}, {"PATH", searchPath}}}, "the X display \"" + xName + "\""},
        {"an X server over TCP", {{{"DISPLAY", tcpName}, {"PATH", searchPath}}},
         "the X display \"" + tcpName + "\""},
        {"a Wayland compositor",
         {{{"WAYLAND_DISPLAY", "wayland-silent"}, {"XDG_RUNTIME_DIR", dir.path()}}},
         "the Wayland display \"wayland-silent\""},
    };
  }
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
    std::vector<std::string> arguments;
  };
  const std::string noServer = ":" + std::to_string(unused), refused = ":" + std::to_string(refusing);
  const Case cases[] = {
      {"neither DISPLAY nor WAYLAND_DISPLAY set", {}, "DISPLAY and WAYLAND_DISPLAY are not set", {}},
      {"DISPLAY naming no server", {{{"DISPLAY", noServer}}}, "\"" + noServer + "\"", {}},
      {"DISPLAY naming a server that closes every connection", {{{"DISPLAY", refused}}}, "\"" + refused + "\"", {}},
      {"-exit naming a second game, without a display", {}, "DISPLAY and WAYLAND_DISPLAY are not set",
       {"-exit", "fixture.win"}},
      {"CORVID_WINDOW naming the SDL back end, without a display", {{{"CORVID_WINDOW", "sdl"}}},
       "DISPLAY and WAYLAND_DISPLAY are not set", {}},
      {"CORVID_WINDOW naming no back end that exists", {{{"CORVID_WINDOW", "bogus"}, {"DISPLAY", noServer}}},
       "CORVID_WINDOW (\"bogus\") names no window back end", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerRun r;
    Start(&r, SavingGame(), c.arguments, c.env, "3");
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.Text();
    const std::string text = r.Text();
    EXPECT_EQ(Count(text, "Failed to create mainwindow"), 1u) << text;
    EXPECT_EQ(Count(text, "Failed to create mainwindow: "), 1u) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(r.Saved(), std::vector<std::string>{}) << text;
    EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << text;
  }
}

// Runners wait on servers that never answer (a local X server, one over
// TCP, a Wayland compositor), side by side. Left alone, each ends after the
// bound with its line and exit code 1. A SIGTERM half a second, two and five
// seconds after a runner began making its window (and a SIGINT at two) ends
// it every time: as a quit during start-up (exit code 0), or, at the bound
// itself, with the server's line. Nothing is saved and no temporary folder is
// left.
TEST(StartupDisplay, AServerThatNeverAnswersEndsStartUpAfterItsBoundOrAtASignal) {
  SilentDisplays displays;
  ASSERT_TRUE(displays.Start());
  struct Trial {
    SilentDisplays::Kind kind;
    int delay;   // milliseconds after the runner began making its window
    int signal;  // 0: none
  };
  std::vector<Trial> trials;
  for (const SilentDisplays::Kind& kind : displays.Kinds()) {
    trials.push_back({kind, 0, 0});
    for (const int delay : {500, 2000, 5000}) trials.push_back({kind, delay, SIGTERM});
  }
  trials.push_back({displays.Kinds()[0], 2000, SIGINT});
  std::vector<RunnerRun> runs(trials.size());
  for (size_t i = 0; i < trials.size(); ++i)
    Start(&runs[i], SavingGame(), {"-debugoutput", runs[i].dir.file("debug.log")}, trials[i].kind.env, "3");
  // Each runner's clock starts when it begins to make its window.
  std::vector<std::chrono::steady_clock::time_point> due(trials.size());
  std::vector<bool> done(trials.size(), false);
  size_t left = 0;
  for (size_t i = 0; i < trials.size(); ++i) {
    done[i] = trials[i].signal == 0;  // these end by themselves
    if (!done[i]) ++left;
  }
  while (left > 0 && !testpatience::Expired()) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < trials.size(); ++i) {
      if (done[i]) continue;
      if (due[i] == std::chrono::steady_clock::time_point{}) {
        if (testfiles::ReadText(runs[i].dir.file("debug.log")).find("Create Window") != std::string::npos)
          due[i] = now + std::chrono::milliseconds(trials[i].delay);
        if (runs[i].Poll()) done[i] = true, --left;  // ended first: reported below
      } else if (now >= due[i]) {
        ::kill(runs[i].pid, trials[i].signal);
        done[i] = true;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (size_t i = 0; i < trials.size(); ++i) {
    const Trial& t = trials[i];
    SCOPED_TRACE(std::string(t.kind.what) + (t.signal == 0         ? ", left alone"
                                             : t.signal == SIGTERM ? ", SIGTERM after "
                                                                   : ", SIGINT after ") +
                 (t.signal ? std::to_string(t.delay) + " ms" : ""));
    RunnerRun& r = runs[i];
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    const std::string text = r.Text();
    const bool quit = t.signal != 0 && WEXITSTATUS(r.status) == 0 && Count(text, "Quit during start-up") == 1;
    const bool bound = (t.signal == 0 || t.delay >= 5000) && WEXITSTATUS(r.status) == 1 &&
                       Count(text, "Failed to create mainwindow: " + t.kind.named + " did not answer within 5 s\n") == 1;
    EXPECT_TRUE(quit || bound) << "exit code " << WEXITSTATUS(r.status) << "\n" << text;
    EXPECT_LE(Count(text, "Failed to create mainwindow"), 1u) << text;
    EXPECT_EQ(r.Saved(), std::vector<std::string>{}) << text;
    EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << text;
  }
}

// A display whose every answer comes late (a remote display over a slow
// link) is slow, not silent: the game starts and saves on it, however long
// the window takes to make, up to half a second a reply (SDL and the GL
// driver make some 160 round trips: about 80 s). The runners start side by
// side, each behind a link of its own to one X server. Under the sanitizers
// a link of 100 ms alone (the watchdog once took it for a silent display
// one time in two).
TEST(StartupDisplay, ADisplayWhoseEveryAnswerComesLateStartsTheGame) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(320, 240);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const std::vector<int> delays =
      testpatience::ShortRuns() ? std::vector<int>{100} : std::vector<int>{0, 100, 200, 350, 500};
  std::vector<std::unique_ptr<delayinglink::Link>> links;
  std::vector<RunnerRun> runs(delays.size());
  int number = 760;
  for (size_t i = 0; i < delays.size(); ++i) {
    links.push_back(
        std::make_unique<delayinglink::Link>(server.Display(), std::chrono::milliseconds(delays[i]), number));
    ASSERT_FALSE(links.back()->Display().empty()) << "no display number for the link";
    number = std::atoi(links.back()->Display().c_str() + 1) + 1;
    Environment env;
    env.set = {{"DISPLAY", links.back()->Display()}};
    Start(&runs[i], SavingGame(), {}, env, "3");
  }
  for (size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE("every answer " + std::to_string(delays[i]) + " ms late");
    RunnerRun& r = runs[i];
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.Text();
    EXPECT_EQ(r.Text().find("Failed to create mainwindow"), std::string::npos) << r.Text();
    EXPECT_EQ(r.Saved().size(), 1u) << r.Text();
    EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << r.Text();
  }
}

// An X server that answers the runner's first connection (its own watch)
// and then freezes, before SDL's connection is answered: the runner's own
// questions on the watch go unanswered too, and start-up ends after the
// bound with the line, nothing saved, the temporary folder gone.
TEST(StartupDisplay, AnXServerThatFreezesPartWayEndsStartUpAfterItsBound) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(320, 240);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  delayinglink::Link link(server.Display(), std::chrono::milliseconds(0), 780, 1);
  ASSERT_FALSE(link.Display().empty()) << "no display number for the link";
  RunnerRun r;
  Environment env;
  env.set = {{"DISPLAY", link.Display()}};
  Start(&r, SavingGame(), {}, env, "3");
  ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
  const std::string text = r.Text();
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << text;
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << text;
  EXPECT_EQ(Count(text, "Failed to create mainwindow: the X display \"" + link.Display() + "\" did not answer within 5 s\n"),
            1u)
      << text;
  EXPECT_EQ(r.Saved(), std::vector<std::string>{}) << text;
  EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << text;
}

// A display that has no OpenGL for the game's window (an X server without
// GLX, an 8-bit screen), one that refuses an indirect context (Xlib's own
// error handler used to end the runner without its line), and an OpenGL
// below what the renderer needs: start-up ends with the line naming what is
// missing, exit code 1, nothing saved. Under the sanitizers one server of
// each kind that is started for it.
TEST(StartupDisplay, ADisplayWithoutTheOpenGLTheGameNeedsEndsStartUpWithItsLine) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  struct Case {
    const char* what;
    int depth;
    std::vector<std::string> serverArguments;
    std::vector<std::pair<std::string, std::string>> env;
    std::string named;  // what the line says is missing
  };
  std::vector<Case> cases = {
      {"an X server without GLX", 24, {"-extension", "GLX"}, {}, "no OpenGL window on the X display"},
      {"indirect contexts on a server that refuses them", 24, {}, {{"LIBGL_ALWAYS_INDIRECT", "1"}},
       "the X server refused an OpenGL request"},
      {"OpenGL 2.1", 24, {}, {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}, "OpenGL 3.3"},
  };
  if (!testpatience::ShortRuns()) cases.push_back({"an 8-bit screen", 8, {}, {}, "no OpenGL window on the X display"});
  std::unique_ptr<xvfb::Server> plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<xvfb::Server> own;
    const xvfb::Server* server;
    if (c.depth == 24 && c.serverArguments.empty()) {
      if (!plain) plain = std::make_unique<xvfb::Server>(320, 240);
      server = plain.get();
    } else {
      own = std::make_unique<xvfb::Server>(320, 240, c.depth, c.serverArguments);
      server = own.get();
    }
    ASSERT_FALSE(server->Display().empty()) << "Xvfb did not start";
    RunnerRun r;
    Environment env;
    env.set = c.env;
    env.set.emplace_back("DISPLAY", server->Display());
    Start(&r, SavingGame(), {}, env, "3");
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.Text();
    const std::string text = r.Text();
    EXPECT_EQ(Count(text, "Failed to create mainwindow: "), 1u) << text;
    const size_t line = text.find("Failed to create mainwindow: ");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.substr(line, text.find('\n', line) - line).find(c.named), std::string::npos) << text;
    EXPECT_EQ(Count(text, "X Error of failed request"), 0u) << text;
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
