// The runner's temporary folder goes on every way the runner ends: the game's
// own end, a game file that is missing, a window that cannot be made, an
// error that ends the process at once, a crash with the crash handler, a
// second SIGTERM while it ends, its display lost as it starts, a crash on a
// display, "-exit" running a second game in the same process; what a game
// wrote in it goes with it, 60 folder levels deep and folders a helper
// program left without read, write or search permission for their owner
// (at the top, and 49, 60 and 200 levels down) included. A runner killed outright leaves it, and the next runner removes
// it beside its start-up. Nothing else in the temporary base is touched.
//
// Each run has a temporary base of its own (TMPDIR), holding beside the
// runner's folder a file and an earlier folder of the runner's name that is
// not marked as held. The runner runs as an ordinary user (nobody, when the
// tests run as root, who reads every folder whatever its mode), who owns the
// run's folder.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRunnerProcess.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"

namespace runnertempfolder {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNeighbours = {"Corvid.keep00", "neighbour.txt"};

struct TempRun : fixturerunner::RunnerProcess {
  std::string Base() const { return testfiles::ProgramTempBase(dir.path()); }
  std::string Log() const { return testfiles::ReadText(dir.file("debug.log")); }
  std::string Text() const {
    return testfiles::ReadText(dir.file("out.txt")) + testfiles::ReadText(dir.file("err.txt")) + Log();
  }
  // The names in the temporary base, sorted.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Base(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The runner's folder while it runs ("" before it is made).
  std::string Folder() const {
    for (const std::string& name : Left()) {
      if (name.rfind("Corvid.", 0) == 0 && name != "Corvid.keep00") return Base() + "/" + name;
    }
    return "";
  }
};

// The ordinary user the runners run as when the tests run as root.
constexpr uid_t kNobody = 65534;

// Gives `path` and everything below it to the runner's user.
void GiveToRunnerUser(const std::string& path) {
  if (::geteuid() != 0) return;
  std::error_code ec;
  ::lchown(path.c_str(), kNobody, kNobody);
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) ::lchown(entry.path().c_str(), kNobody, kNobody);
}

// Whether the runner's user can run the program at `path` (every folder
// above it searchable by that user).
bool RunnerUserCanRun(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixture runner where the runner's user can run it: where it was built,
// or, when the tests run as root from a checkout that user cannot enter (a
// clone in root's home, mode 0700), a copy in a folder of the test program's
// that it can. Empty when no copy could be made.
const std::string& RunnerProgram() {
  static testfiles::TempDir copies;
  static const std::string path = [] {
    const std::string built = testprograms::kFixtureRunner;
    if (::geteuid() != 0 || RunnerUserCanRun(built)) return built;
    const std::string copy = copies.file("fixture-runner");
    std::error_code ec;
    if (::chmod(copies.path().c_str(), 0755) != 0 || !fs::copy_file(built, copy, ec) ||
        ::chmod(copy.c_str(), 0755) != 0 || !RunnerUserCanRun(copy)) {
      return std::string();
    }
    return copy;
  }();
  return path;
}

// The temporary base with its neighbours, made before the runner starts.
void MakeBase(const TempRun& r) {
  fs::create_directory(r.Base());
  fs::create_directory(r.Base() + "/Corvid.keep00");
  testfiles::WriteBytes(r.Base() + "/Corvid.keep00/old.txt", {'o'});
  testfiles::WriteBytes(r.Base() + "/neighbour.txt", {'n'});
}

void ExpectNeighboursKept(const TempRun& r) {
  EXPECT_EQ(testfiles::ReadText(r.Base() + "/Corvid.keep00/old.txt"), "o");
  EXPECT_EQ(testfiles::ReadText(r.Base() + "/neighbour.txt"), "n");
}

// Starts the fixture runner on `options`' game with the arguments after
// "-game <file>"; `display` empty: SDL's dummy driver, "-": no display at all.
void Start(TempRun* r, const fixturegame::DataFileOptions& options, const std::vector<std::string>& arguments,
           const std::string& display, const char* steps, bool gameFile = true) {
  MakeBase(*r);
  const std::string game = r->dir.file("fixture.win");
  if (gameFile) testfiles::WriteBytes(game, fixturegame::DataFile(options));
  std::vector<std::string> argv = {RunnerProgram(), "-debugoutput", r->dir.file("debug.log"), "-game", game};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  GiveToRunnerUser(r->dir.path());
  r->pid = ::fork();
  if (r->pid != 0) return;
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(126);
  ::unsetenv("CORVID_WINDOW");
  ::unsetenv("WAYLAND_DISPLAY");
  if (display.empty()) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  } else if (display == "-") {
    ::unsetenv("DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
  } else {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  fixturerunner::ExecFixtureRunner(r->dir.path(), r->dir.path(), argv, steps);
}

bool WaitUntil(TempRun* r, const std::function<bool()>& reached) {
  while (!testpatience::Expired()) {
    if (reached()) return true;
    if (r->Poll()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// While the game plays: files and nested folders in its temporary folder, as
// a game or a helper program of its writes them (60 levels of folders;
// folders left with modes 0000, 0100 and 0300, each holding a file, at the
// top and 49, 60 and 200 levels down), and a
// link out of it, all of the runner's user. Nothing is made once the folder
// has gone (a game that ended meanwhile): no parent is made again.
void WriteInto(const TempRun& r) {
  const std::string folder = r.Folder();
  std::error_code ec;
  if (folder.empty() || !fs::create_directory(folder + "/a", ec) || !fs::create_directory(folder + "/a/b", ec)) return;
  std::vector<std::string> shut;
  try {
    testfiles::WriteBytes(folder + "/a/b/deep.bin", {1, 2, 3});
    testfiles::WriteBytes(folder + "/top.txt", {'t'});
    std::string deep = folder + "/a/b";
    for (int i = 2; i < 60; ++i) deep += "/d";
    fs::create_directories(deep);
    testfiles::WriteBytes(deep + "/bottom.bin", {'b'});
    for (const char* name : {"/s0000", "/s0100", "/s0300"}) {
      fs::create_directory(folder + name);
      testfiles::WriteBytes(folder + name + "/in.txt", {'i'});
      shut.push_back(folder + name);
    }
    // The same modes 49, 60 and 200 levels down (every depth with every
    // mode: ProcessFolder's tests).
    for (const int depth : {49, 60, 200}) {
      std::string path = folder + "/deep" + std::to_string(depth);
      for (int level = 2; level <= depth; ++level) path += "/d";
      fs::create_directories(path);
      testfiles::WriteBytes(path + "/in.txt", {'i'});
      shut.push_back(path);
    }
  } catch (const std::exception&) {
  }
  fs::create_directory_symlink(r.Base() + "/Corvid.keep00", folder + "/link", ec);
  for (const std::string& made : {folder + "/a", folder + "/top.txt", folder + "/link"}) GiveToRunnerUser(made);
  for (const std::string& made : shut) {
    GiveToRunnerUser(made.substr(0, made.find('/', folder.size() + 1)));
  }
  const mode_t modes[] = {0000, 0100, 0300};
  for (size_t i = 0; i < shut.size(); ++i) ::chmod(shut[i].c_str(), modes[i % 3]);
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(RunnerTempFolder, EveryWayTheRunnerEndsRemovesItsFolderAndNothingElse) {
  if (RunnerProgram().empty()) GTEST_SKIP() << "the runner's user (nobody) can run neither the fixture runner nor a copy of it";
  struct Case {
    const char* what;
    std::function<void(fixturegame::DataFileOptions&)> set;
    std::vector<std::string> arguments;
    std::string display;
    const char* steps;
    bool gameFile;
    // After the game's first step (empty: none): what the test does.
    std::function<void(TempRun&)> whilePlaying;
    int exitCode;  // -1: ended by `signal`
    int signal;
  };
  const auto none = [](fixturegame::DataFileOptions&) {};
  const auto waitForGameEnd = [](TempRun& r) {
    ASSERT_TRUE(WaitUntil(&r, [&] { return Has(r.Log(), "fixture: Game End"); })) << r.Text();
  };
  std::vector<Case> cases = {
      {"the game ends itself",
       [](fixturegame::DataFileOptions& o) { o.gameSpeed = 60; },  // two rooms of half a second
       {}, "", "30", true, WriteInto, 0, 0},
      {"-exit: a second game in the same process", none, {"-exit", "fixture.win"}, "", "3", true, {}, 0, 0},
      {"the game file is missing", none, {}, "", "3", false, {}, 1, 0},
      {"no display for the window", none, {}, "-", "3", true, {}, 1, 0},
      {"an error in a Clean Up event ends the process at once",
       [](fixturegame::DataFileOptions& o) { o.cleanUpFails = true; }, {}, "", "3", true, {}, 1, 0},
      {"a crash with the crash handler (-minidump)", none, {"-minidump"}, "", "100000000", true,
       [](TempRun& r) {
         WriteInto(r);
         ::kill(r.pid, SIGSEGV);
       },
       1, 0},
      {"a second SIGTERM while it ends",
       [](fixturegame::DataFileOptions& o) {
         o.gameSpeed = 60;
         o.slowGameEnd = true;
       },
       {}, "", "100000000", true,
       [&](TempRun& r) {
         WriteInto(r);
         ::kill(r.pid, SIGTERM);
         waitForGameEnd(r);
         ::kill(r.pid, SIGTERM);
       },
       -1, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRun r;
    fixturegame::DataFileOptions options;
    c.set(options);
    Start(&r, options, c.arguments, c.display, c.steps, c.gameFile);
    if (c.whilePlaying) {
      ASSERT_TRUE(WaitUntil(&r, [&] { return Has(r.Log(), "fixture: Step"); })) << r.Text();
      c.whilePlaying(r);
    }
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
      EXPECT_EQ(WEXITSTATUS(r.status), c.exitCode) << r.Text();
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit code " << WEXITSTATUS(r.status) << "\n" << r.Text();
      EXPECT_EQ(WTERMSIG(r.status), c.signal) << r.Text();
    }
    EXPECT_EQ(r.Left(), kNeighbours) << r.Text();
    ExpectNeighboursKept(r);
  }
}

TEST(RunnerTempFolder, ALostDisplayAtStartUpRemovesTheFolder) {
  if (RunnerProgram().empty()) GTEST_SKIP() << "the runner's user (nobody) can run neither the fixture runner nor a copy of it";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  const std::vector<int> delays = testpatience::ShortRuns() ? std::vector<int>{300} : std::vector<int>{300, 500, 800};
  for (const int delay : delays) {
    SCOPED_TRACE("the server ended " + std::to_string(delay) + " ms after the start");
    xvfb::Server server(320, 240);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    TempRun r;
    Start(&r, fixturegame::DataFileOptions{}, {}, server.Display(), "100000000");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    server.StopHoldingItsNumber();
    ASSERT_TRUE(r.WaitForEnd()) << "still running after its display went\n" << r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.Text();
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.Text();
    EXPECT_EQ(r.Left(), kNeighbours) << r.Text();
    ExpectNeighboursKept(r);
  }
}

// On an X display the runner watches crash signals (a crash may be the
// display's end); one whose default action ends the runner takes the folder
// first. SIGABRT: the sanitizers leave its default action in place.
TEST(RunnerTempFolder, ACrashOnADisplayRemovesTheFolderBeforeTheSignalEndsTheRunner) {
  if (RunnerProgram().empty()) GTEST_SKIP() << "the runner's user (nobody) can run neither the fixture runner nor a copy of it";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(320, 240);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  TempRun r;
  Start(&r, fixturegame::DataFileOptions{}, {}, server.Display(), "100000000");
  ASSERT_TRUE(WaitUntil(&r, [&] { return Has(r.Log(), "fixture: Step"); })) << r.Text();
  WriteInto(r);
  ::kill(r.pid, SIGABRT);
  ASSERT_TRUE(r.WaitForEnd()) << r.Text();
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit code " << WEXITSTATUS(r.status) << "\n" << r.Text();
  EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
  EXPECT_EQ(r.Left(), kNeighbours) << r.Text();
  ExpectNeighboursKept(r);
}

// The next runner removes what a runner killed outright left (a second one
// too, killed in the same way before), beside its start-up, while it plays.
TEST(RunnerTempFolder, AFolderLeftByAKilledRunnerGoesWithTheNextRun) {
  if (RunnerProgram().empty()) GTEST_SKIP() << "the runner's user (nobody) can run neither the fixture runner nor a copy of it";
  TempRun next;
  fs::create_directory(next.Base());
  std::vector<std::string> left;
  for (int i = 0; i < 2; ++i) {
    TempRun killed;
    Start(&killed, fixturegame::DataFileOptions{}, {}, "", "100000000");
    ASSERT_TRUE(WaitUntil(&killed, [&] { return Has(killed.Log(), "fixture: Step"); })) << killed.Text();
    WriteInto(killed);
    const std::string folder = killed.Folder();
    ::kill(killed.pid, SIGKILL);
    ASSERT_TRUE(killed.WaitForEnd());
    ASSERT_TRUE(fs::exists(folder));
    left.push_back(next.Base() + "/" + fs::path(folder).filename().string());
    fs::rename(folder, left.back());
  }

  // The next runner, in the same temporary base, plays until the folders
  // left have gone (its sweep runs at the lowest priority: on a busy machine
  // it may take a while), then quits.
  Start(&next, fixturegame::DataFileOptions{}, {}, "", "100000000");
  ASSERT_TRUE(WaitUntil(&next, [&] {
    for (const std::string& folder : left) {
      if (fs::exists(folder)) return false;
    }
    return true;
  })) << next.Text();
  ::kill(next.pid, SIGTERM);
  ASSERT_TRUE(next.WaitForEnd()) << next.Text();
  ASSERT_TRUE(WIFEXITED(next.status)) << next.Text();
  EXPECT_EQ(WEXITSTATUS(next.status), 0) << next.Text();
  EXPECT_EQ(next.Left(), kNeighbours) << next.Text();
  ExpectNeighboursKept(next);
}

}  // namespace
}  // namespace runnertempfolder
