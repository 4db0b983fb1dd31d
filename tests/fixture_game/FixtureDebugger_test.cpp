// The fixture runner with the debugger link: "-debugserver 0 -debugwait"
// holds the game until a debugger has shown the token and sent its
// breakpoints, starts it paused, and the game runs to its end once resumed;
// without the switch no server starts and no token is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/DebugTestSupport.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace FixtureDebugger_test {
namespace {

using debugtest::Client;
using debugtest::Reader;
using debugtest::Request;

// The runner started in the background, its output in files.
struct Runner {
  Runner(const testfiles::TempDir& dir, std::vector<std::string> argv) : out(dir.file("run.out")) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string err = dir.file("run.err");
    pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      testfiles::UseTempBaseIn(dir.path());
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Runner() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end by the test program's deadline.
  int Wait() {
    while (!testpatience::Expired()) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Waits for `text` in the output; the output so far.
  bool WaitFor(const std::string& text) {
    while (!testpatience::Expired()) {
      if (testfiles::ReadText(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Output() const { return testfiles::ReadText(out); }

  std::string out;
  pid_t pid = -1;
  bool exited = false;
};

std::string FindToken(const std::string& root) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
    if (e.path().filename() == "debugger.token") return testfiles::ReadText(e.path().string());
  return "";
}

}  // namespace
}  // namespace FixtureDebugger_test

using namespace FixtureDebugger_test;

TEST(FixtureDebugger, TheGameWaitsForTheDebuggerAndRunsOnceResumed) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  testsupport::EnvGuard data("XDG_DATA_HOME", dir.file("data").c_str());
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  Runner runner(dir, {testprograms::kFixtureRunner, "-game", game, "-debugserver", "0", "-debugwait"});
  const std::string listening = "Debug server listening on 127.0.0.1 port ";
  ASSERT_TRUE(runner.WaitFor("Waiting for debugger to connect...")) << runner.Output();
  const std::string output = runner.Output();
  const size_t at = output.find(listening);
  ASSERT_NE(at, std::string::npos) << output;
  const int port = std::atoi(output.c_str() + at + listening.size());
  const std::string token = FindToken(dir.file("data"));
  ASSERT_EQ(token.size(), 32u);

  Client client(port, nullptr);
  ASSERT_TRUE(client.Handshake(token.c_str()));
  ASSERT_TRUE(client.Send(Request(9).U32(0).Bytes()));  // breakpoints: none
  ASSERT_TRUE(runner.WaitFor("...Waiting for debugger to connect...")) << runner.Output();
  ASSERT_TRUE(client.Send(Request(1).U32(9).U32(0).Bytes()));
  const std::string status = client.Reply(testpatience::SecondsLeft());
  Reader r(status);
  r.Skip(12);
  EXPECT_EQ(r.U32(), 1u);  // the game starts paused
  EXPECT_EQ(r.U32(), 9u);
  ASSERT_TRUE(client.Send(Request(4).Bytes()));
  EXPECT_EQ(runner.Wait(), 0) << runner.Output();
  EXPECT_NE(runner.Output().find("Debugger connected"), std::string::npos);
}

TEST(FixtureDebugger, WithoutTheSwitchNoServerStarts) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  testsupport::EnvGuard data("XDG_DATA_HOME", dir.file("data").c_str());
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  Runner runner(dir, {testprograms::kFixtureRunner, "-game", game});
  EXPECT_EQ(runner.Wait(), 0) << runner.Output();
  EXPECT_EQ(runner.Output().find("Debug server"), std::string::npos);
  EXPECT_EQ(FindToken(dir.file("data")), "");
}
