// The runner always ends. On an X server of its own, in each state a player
// can leave it in (the splash, the game room, the error box open, the file
// picker open), the X server ends, alone or together with a SIGTERM to the
// runner, and the runner ends every time: with exit code 1 and a line naming
// the display when the display alone went; a SIGTERM alone cancels the file
// picker. A SIGTERM to a runner that is already ending (its Game End events
// still running) ends it at once, and so does a second one at any time;
// whatever it waits on after a SIGTERM (a Game End event that never returns,
// an X server frozen in play, at the splash or in the error box), it ends
// within the bound, with its line and the signal's status, its temporary
// folder gone. Abort after an error in a Draw event, whose draw still waits for a
// built-in shader nothing has built yet, ends the run with exit code 1 and
// opens no second box, answered with Enter or with a SIGTERM. With
// "-noerrors" an error in a Step or a Draw event opens no box at all: it is
// printed and ends the game with exit code 1.
//
// The runner is the fixture runner, each run with a save area of its own. A
// wait for the runner's end is bounded only as a guard against a runner that
// never ends, which fails the case. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRunnerProcess.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"
#include "support/TestPatience.h"

// Last: Xlib's macros (None, Bool, Status) would rename the engine's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace runnerends {
namespace {

// A runner started on a display (or SDL's dummy driver without one), with
// its output and the debug console's lines in files of its own folder.
struct Runner : fixturerunner::RunnerProcess {
  std::string Log() const { return testfiles::ReadText(dir.file("debug.log")); }
  std::string Err() const { return testfiles::ReadText(dir.file("err.txt")); }
  std::string All() const { return testfiles::ReadText(dir.file("out.txt")) + Err() + Log(); }
};

// Starts the fixture runner in the runner's folder (its working folder and
// save area) with these arguments; `display` empty: SDL's dummy driver.
void Start(Runner* r, const std::string& display, const std::vector<std::string>& arguments, const char* steps) {
  std::vector<std::string> argv = {testprograms::kFixtureRunner, "-debugoutput", r->dir.file("debug.log")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  r->pid = ::fork();
  if (r->pid != 0) return;
  if (display.empty()) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  } else {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  fixturerunner::ExecFixtureRunner(r->dir.path(), r->dir.path(), argv, steps);
}

// Waits until `reached` holds, looking every `interval`; false when the
// runner ended first or the test program's deadline came.
bool WaitUntil(Runner* r, const std::function<bool()>& reached,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  while (!testpatience::Expired()) {
    if (reached()) return true;
    if (r->Poll()) return false;
    std::this_thread::sleep_for(interval);
  }
  return false;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What the runner left in its temporary base (its TMPDIR): nothing, once it ended.
std::vector<std::string> TempLeft(const Runner& r) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testfiles::ProgramTempBase(r.dir.path()), ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// The dialog windows' own grey (the error box's background).
int DialogPixels(const xvfb::Server& server) {
  xvfb::Screen screen;
  if (!server.Capture(&screen)) return 0;
  int n = 0;
  for (uint32_t p : screen.pixels) n += p == 0xF0F0F0u;
  return n;
}

// ---------------------------------------------------------------------------
// The X server's top-level windows, as another client sees them.

// A window that goes between two requests is no failure of the test.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

class Client {
 public:
  explicit Client(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(IgnoreErrors);
  }
  ~Client() {
    if (m_display) XCloseDisplay(m_display);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool Open() const { return m_display != nullptr; }

  // The top-level windows on screen, by id.
  std::set<Window> Shown() {
    std::set<Window> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable) shown.insert(children[i]);
    }
    if (children) XFree(children);
    return shown;
  }
  std::string Title(Window w) {
    char* name = nullptr;
    const std::string title = XFetchName(m_display, w, &name) && name ? name : "";
    if (name) XFree(name);
    return title;
  }
  // The shown top-level window with this title, 0 for none.
  Window Titled(const char* title) {
    for (Window w : Shown()) {
      if (Title(w) == title) return w;
    }
    return 0;
  }
  // Gives the window the keyboard focus and presses and lets go of Enter in it.
  void PressEnter(Window w) {
    XSetInputFocus(m_display, w, RevertToParent, CurrentTime);
    XSync(m_display, False);
    XKeyEvent key{};
    key.display = m_display;
    key.window = w;
    key.root = DefaultRootWindow(m_display);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(m_display, XK_Return);
    for (const int type : {KeyPress, KeyRelease}) {
      key.type = type;
      XEvent event{};
      event.xkey = key;
      XSendEvent(m_display, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
      XSync(m_display, False);
    }
  }

 private:
  Display* m_display;
};

// ---------------------------------------------------------------------------
// The display goes, in each state.

enum class State { Splash, GameRoom, ErrorBox, FilePicker };

const char* Name(State s) {
  switch (s) {
    case State::Splash: return "the splash";
    case State::GameRoom: return "the game room";
    case State::ErrorBox: return "the error box open";
    case State::FilePicker: return "the file picker open";
  }
  return "?";
}

// Starts the runner and waits until it shows the state.
bool StartIn(State state, const xvfb::Server& server, Client* client, Runner* r) {
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.createFails = state == State::ErrorBox;
  const std::string game = r->dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  if (state == State::Splash) {
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xff);
    if (!PNG_WriteFileAtPath(r->dir.file("splash.png").c_str(), pixels.data(), 64, 16)) return false;
  }
  // No "-game" and no data file beside the fixture runner: it asks for one.
  const std::vector<std::string> arguments =
      state == State::FilePicker ? std::vector<std::string>{} : std::vector<std::string>{"-game", game};
  Start(r, server.Display(), arguments, "100000000");
  switch (state) {
    case State::Splash: return WaitUntil(r, [&] { return Has(r->Log(), "Splash!"); });
    case State::GameRoom: return WaitUntil(r, [&] { return Has(r->Log(), "fixture: Step"); });
    case State::ErrorBox: return WaitUntil(r, [&] { return client->Titled("Code Error") != 0; });
    case State::FilePicker: return WaitUntil(r, [&] { return client->Titled("Open") != 0; });
  }
  return false;
}

TEST(RunnerEnds, InEveryStateWhenItsDisplayGoesAloneOrWithASigterm) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  // A runner in each state on one X server, which then ends: alone, and
  // with a SIGTERM to each runner in both orders (the two ends race; a
  // runner that could hang did so in about half of such runs). Under the
  // sanitizers only the signal after the display's end, whose shutdown meets
  // the dead display (the display alone ends the process in Xlib's handler,
  // with nothing of ours run after it), in the game room and the error box.
  struct Trial {
    bool sigterm;
    bool signalFirst;
  };
  const bool sanitized = MemoryManager_UnderAddressSanitizer();
  const std::vector<Trial> trials = sanitized ? std::vector<Trial>{{true, false}}
                                              : std::vector<Trial>{{false, false}, {true, false}, {true, true}};
  // The splash lasts about two seconds: its runner starts last.
  std::vector<State> states = {State::GameRoom, State::ErrorBox};
  if (!sanitized) states.insert(states.end(), {State::FilePicker, State::Splash});
  const size_t count = states.size();
  for (const Trial& trial : trials) {
    const bool sigterm = trial.sigterm;
    SCOPED_TRACE(!sigterm ? "the display alone" : trial.signalFirst ? "a SIGTERM, then the display's end"
                                                                    : "the display's end, then a SIGTERM");
    xvfb::Server server(640, 480);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    std::vector<Runner> runners(count);
    {
      Client client(server.Display());
      ASSERT_TRUE(client.Open());
      for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(StartIn(states[i], server, &client, &runners[i]))
            << Name(states[i]) << " was not reached\n"
            << runners[i].All();
      }
    }
    if (trial.signalFirst) {
      for (Runner& r : runners) ::kill(r.pid, SIGTERM);
    }
    server.Stop();
    if (sigterm && !trial.signalFirst) {
      for (Runner& r : runners) ::kill(r.pid, SIGTERM);
    }
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(Name(states[i]));
      Runner& r = runners[i];
      ASSERT_TRUE(r.WaitForEnd()) << "still running after its display went\n" << r.All();
      ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.All();
      if (sigterm) {
        // Whichever end came first: a quit that finished before the
        // display went ends with 0.
        EXPECT_LE(WEXITSTATUS(r.status), 1) << r.All();
      } else {
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.All();
        EXPECT_TRUE(Has(r.Err(), ("The connection to the X display " + server.Display() + " is lost").c_str()))
            << r.All();
      }
      EXPECT_FALSE(Has(r.Err(), "Sanitizer")) << r.Err();
    }
    if (HasFailure()) return;
  }
}

// The X server stops answering (frozen, as SIGSTOP leaves it) while the
// runner plays, shows its splash or its error box: the main thread then
// waits inside a library's call on the server's reply (GLX asking for the
// window's size at each frame), which neither times out nor returns on a
// signal. A SIGTERM ends the runner all the same, while the server is still
// frozen: after the bound, with its line and the signal's status, its
// temporary folder gone. Under the sanitizers the game room alone.
TEST(RunnerEnds, ASigtermEndsItWhileItsDisplayIsFrozen) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  std::vector<State> states = {State::GameRoom};
  if (!MemoryManager_UnderAddressSanitizer()) states.insert(states.end(), {State::ErrorBox, State::Splash});
  for (const State state : states) {
    SCOPED_TRACE(Name(state));
    xvfb::Server server(640, 480);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    Runner r;
    {
      Client client(server.Display());
      ASSERT_TRUE(client.Open());
      ASSERT_TRUE(StartIn(state, server, &client, &r)) << Name(state) << " was not reached\n" << r.All();
    }
    ::kill(server.Pid(), SIGSTOP);
    ::kill(r.pid, SIGTERM);
    const bool ended = r.WaitForEnd();
    ::kill(server.Pid(), SIGCONT);
    ASSERT_TRUE(ended) << "still running after the SIGTERM\n" << r.All();
    // A quit that finished before it met the frozen server ends with 0.
    if (WIFEXITED(r.status)) {
      EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.All();
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status));
      EXPECT_EQ(WTERMSIG(r.status), SIGTERM) << r.All();
      EXPECT_TRUE(Has(r.Err(), "The runner did not end within 2 s of the quit signal: it ends now\n")) << r.All();
    }
    EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << r.All();
  }
}

// The file picker (no game named) takes a SIGTERM as its Cancel: the runner
// ends as after any cancelled pick, with exit code 1.
TEST(RunnerEnds, ASigtermCancelsTheFilePicker) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  Runner r;
  {
    Client client(server.Display());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(StartIn(State::FilePicker, server, &client, &r)) << r.All();
  }
  ::kill(r.pid, SIGTERM);
  ASSERT_TRUE(r.WaitForEnd()) << "still running after the SIGTERM\n" << r.All();
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.All();
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.All();
}

// ---------------------------------------------------------------------------
// SIGTERM to a runner that is ending.

TEST(RunnerEnds, ASignalWhileItEndsOrASecondOneEndsItAtOnce) {
  struct Case {
    const char* what;
    bool quitFirst;  // the game room, then a SIGTERM that ends the game
    int signal;      // sent while the Game End events run
  };
  const Case cases[] = {
      {"SIGTERM while the game that ended itself runs its Game End events", false, SIGTERM},
      {"SIGINT after the SIGTERM that ended the game", true, SIGINT},
      {"a second SIGTERM after the one that ended the game", true, SIGTERM},
      {"nothing after the SIGTERM that ended the game (the bound ends it)", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runner r;
    fixturegame::DataFileOptions options;
    options.gameSpeed = 60;
    options.slowGameEnd = true;
    const std::string game = r.dir.file("fixture.win");
    testfiles::WriteBytes(game, fixturegame::DataFile(options));
    // Rooms of a few steps end the game by themselves; a long one waits for
    // the quit.
    Start(&r, "", {"-game", game}, c.quitFirst ? "100000000" : "3");
    if (c.quitFirst) {
      ASSERT_TRUE(WaitUntil(&r, [&] { return Has(r.Log(), "fixture: Step"); })) << r.All();
      ::kill(r.pid, SIGTERM);
    }
    ASSERT_TRUE(WaitUntil(&r, [&] { return Has(r.Log(), "fixture: Game End"); })) << r.All();
    if (c.signal) ::kill(r.pid, c.signal);
    ASSERT_TRUE(r.WaitForEnd()) << "still running after the signal\n" << r.All();
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit code " << WEXITSTATUS(r.status) << "\n" << r.All();
    if (c.signal) {
      EXPECT_EQ(WTERMSIG(r.status), c.signal) << r.All();
    } else {
      EXPECT_EQ(WTERMSIG(r.status), SIGTERM) << r.All();
      EXPECT_TRUE(Has(r.Err(), "The runner did not end within 2 s of the quit signal: it ends now\n")) << r.All();
    }
    EXPECT_EQ(TempLeft(r), std::vector<std::string>{}) << r.All();
  }
}

// ---------------------------------------------------------------------------
// Abort after an error in a Draw event.

TEST(RunnerEnds, AbortAfterAnErrorInADrawEventEndsTheRunWithoutASecondBox) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  Client client(server.Display());
  ASSERT_TRUE(client.Open());
  // Under the sanitizers the signal alone: either answer takes the same
  // shutdown.
  const std::vector<bool> answers =
      MemoryManager_UnderAddressSanitizer() ? std::vector<bool>{true} : std::vector<bool>{false, true};
  for (const bool sigterm : answers) {
    SCOPED_TRACE(sigterm ? "SIGTERM answers the box" : "Enter answers the box");
    Runner r;
    fixturegame::DataFileOptions options;
    options.gameSpeed = 60;
    options.shapes = true;
    options.drawFails = true;
    const std::string game = r.dir.file("fixture.win");
    testfiles::WriteBytes(game, fixturegame::DataFile(options));
    Start(&r, server.Display(), {"-game", game}, "100000000");
    // The box's window is made anew once for its painter: it is the box
    // once it shows the box's grey.
    ASSERT_TRUE(WaitUntil(&r, [&] { return client.Titled("Code Error") != 0; })) << r.All();
    ASSERT_TRUE(WaitUntil(&r, [&] { return DialogPixels(server) > 10000; }, std::chrono::milliseconds(100))) << r.All();
    const Window box = client.Titled("Code Error");
    ASSERT_NE(box, 0u);
    std::set<Window> before = client.Shown();
    before.erase(box);
    if (sigterm) ::kill(r.pid, SIGTERM);
    // Until the runner ends, no other window comes up. Enter goes to the box
    // again each second it stays (its window may take the keyboard focus
    // late).
    std::set<Window> other;
    auto press = std::chrono::steady_clock::now();
    while (!r.Poll() && other.empty() && !testpatience::Expired()) {
      const std::set<Window> shown = client.Shown();
      if (!sigterm && shown.count(box) && std::chrono::steady_clock::now() >= press) {
        client.PressEnter(box);
        press += std::chrono::seconds(1);
      }
      for (Window w : shown) {
        if (w != box && !before.count(w)) other.insert(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string titles;
    for (Window w : other) titles += " \"" + client.Title(w) + "\"";
    ASSERT_TRUE(other.empty()) << "a second box came up:" << titles << "\n" << r.All();
    ASSERT_TRUE(r.WaitForEnd()) << r.All();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.All();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.All();
    const std::string all = r.All();
    EXPECT_TRUE(Has(all, fixturegame::kDrawErrorText)) << all;
    EXPECT_TRUE(Has(r.Log(), "fixture: Draw")) << all;
    EXPECT_FALSE(Has(all, "cannot be made")) << all;
    EXPECT_FALSE(Has(all, "Win32 function failed")) << all;
  }
}

// "-noerrors": no box; the error goes to the output console and, fatal,
// ends the game with exit code 1. Both runners play on one server, watched
// until they end: no window of theirs but the game's shows.
TEST(RunnerEnds, WithNoErrorsAScriptErrorOpensNoBoxAndEndsTheGame) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  Client client(server.Display());
  ASSERT_TRUE(client.Open());
  struct Case {
    const char* what;
    std::function<void(fixturegame::DataFileOptions&)> set;
    const char* error;
  };
  const Case cases[] = {
      {"an error in a Step event",
       [](fixturegame::DataFileOptions& o) {
         o.soundSeconds = 0.2;
         o.stepFails = true;
       },
       fixturegame::kStepErrorText},
      {"an error in a Draw event",
       [](fixturegame::DataFileOptions& o) {
         o.shapes = true;
         o.drawFails = true;
       },
       fixturegame::kDrawErrorText},
  };
  std::vector<Runner> runners(std::size(cases));
  for (size_t i = 0; i < runners.size(); ++i) {
    fixturegame::DataFileOptions options;
    options.gameSpeed = 60;
    cases[i].set(options);
    const std::string game = runners[i].dir.file("fixture.win");
    testfiles::WriteBytes(game, fixturegame::DataFile(options));
    Start(&runners[i], server.Display(), {"-noerrors", "-game", game}, "100000000");
  }
  std::set<Window> seen;
  std::set<std::string> titles;
  const auto ended = [&] {
    for (Runner& r : runners) {
      if (!r.Poll()) return false;
    }
    return true;
  };
  while (!ended() && !testpatience::Expired()) {
    for (Window w : client.Shown()) {
      if (seen.insert(w).second) titles.insert(client.Title(w));
    }
    if (titles.count("Code Error")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (titles.count("Code Error")) {
    // It waits for an answer nobody gives.
    for (Runner& r : runners) ::kill(r.pid, SIGKILL);
    FAIL() << "the error box came up";
  }
  EXPECT_LE(seen.size(), runners.size()) << "windows besides the games'";
  for (size_t i = 0; i < runners.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Runner& r = runners[i];
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.All();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.All();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.All();
    const std::string out = testfiles::ReadText(r.dir.file("out.txt"));
    EXPECT_TRUE(Has(out, "ERROR!!! :: ")) << r.All();
    EXPECT_TRUE(Has(out, cases[i].error)) << r.All();
  }
}

}  // namespace
}  // namespace runnerends
