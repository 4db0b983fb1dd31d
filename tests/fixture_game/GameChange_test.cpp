// Handing over to another game: game_change's new process in its folder,
// taking the window over from the shared runner block, the old process
// ending once the new one has shown a frame (or failing when it dies first),
// an inherited block that cannot be mapped, and "-exit" running a second game
// in the same process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_SaveArea.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Runner/Runner_GameChange.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace gamechange {
namespace {

TEST(GameChange, TheNewFolderJoinsTheCurrentOneWithOneSeparator) {
  struct Case {
    const char* current;
    const char* text;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {"/games", "\\sub", "/games/sub"}, {"/games", "/sub", "/games/sub"}, {"/games", "sub", "/games/sub"},
      {"/games/", "sub/x", "/games/sub/x"}, {"/games", "", "/games"},     {"/", "sub", "/sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(Runner_GameChangeFolder(c.current, c.text), c.folder) << c.text;
}

TEST(GameChange, ParametersSplitAsTheCommandLineDoes) {
  EXPECT_EQ(CommandLine_Split("-game \"my game.win\"  -debug"),
            (std::vector<std::string>{"-game", "my game.win", "-debug"}));
  EXPECT_EQ(CommandLine_Split(""), std::vector<std::string>{});
  EXPECT_EQ(CommandLine_Split("a\"\"b \"\""), (std::vector<std::string>{"ab", ""}));
}

// Runs `body` in a forked copy of this process (a game change ends the
// process that makes it), its output (and its new game's) going to `output`,
// and gives its exit code, -1 (the fork killed) at the test program's deadline.
template <class Body>
int InFork(const std::string& output, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(95);
    dup2(fd, 1);
    dup2(fd, 2);
    body();
    _exit(99);
  }
  int status = 0;
  while (!testpatience::Expired()) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool WaitForText(const std::string& path, const std::string& text) {
  while (!testpatience::Expired()) {
    if (testfiles::ReadText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class GameChangeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    testfiles::WriteBytes(dir.file("sub/b.win"), fixturegame::DataFile());
  }
  // In the fork: a 320 x 200 window at (30, 40), then the game change.
  void ChangeGame(const std::string& parameters, const char* folder) {
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    SharedRunnerBlock_Open();
    if (!Window_CreateWithBackend(Window_CreateNullBackend(), 320, 200, 0)) _exit(97);
    Window_GetBackend()->SetPosition(30, 40);
    Runner_GameChange(testprograms::kFixtureRunner, parameters.c_str(), folder);
    _exit(96);  // it did not start
  }

  testfiles::TempDir dir;
};

TEST_F(GameChangeRun, TheNewGameStartsInItsFolderWithTheWindowAndTheOldOneEnds) {
  const std::string log = dir.file("b.log");
  const int code = InFork(dir.file("fork.out"), [&] { ChangeGame("-game b.win -debugoutput " + log, "sub"); });
  EXPECT_EQ(code, 0) << testfiles::ReadText(dir.file("fork.out"));
  // The new game found b.win in <cwd>/sub and took the window's size and place.
  ASSERT_TRUE(WaitForText(log, "Game End")) << testfiles::ReadText(log);
  const std::string text = testfiles::ReadText(log);
  EXPECT_NE(text.find("Window from the shared runner block: 320x200 at 30,40"), std::string::npos) << text;
  EXPECT_NE(text.find(dir.file("sub/b.win")), std::string::npos) << text;
}

// Both games have a temporary folder of their own (the new one is another
// process): the old one's goes when it ends after the new game's first
// frame, the new one's at its own end. The new game becomes this program's
// child when the old one ends, so that its end can be waited for.
TEST_F(GameChangeRun, NeitherGameLeavesItsTemporaryFolder) {
  const std::string base = dir.file("tmp");
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  testfiles::WriteBytes(base + "/neighbour.txt", {'n'});
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string log = dir.file("b.log");
  const int code = InFork(dir.file("fork.out"), [&] {
    setenv("TMPDIR", base.c_str(), 1);
    File_CreateTempDirectory();
    if (!File_GetTempDirectory()) _exit(94);
    ChangeGame("-game b.win -debugoutput " + log, "sub");
  });
  EXPECT_EQ(code, 0) << testfiles::ReadText(dir.file("fork.out"));
  // The new game, orphaned by the old one's end.
  int status = 0;
  while (!testpatience::Expired()) {
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended < 0) break;  // no child left
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_NE(testfiles::ReadText(log).find("Game End"), std::string::npos) << testfiles::ReadText(log);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(base)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"neighbour.txt"});
}

TEST_F(GameChangeRun, TheOldGameFailsWhenTheNewOneEndsBeforeItsFirstFrame) {
  const std::string out = dir.file("fork.out");
  EXPECT_EQ(InFork(out, [&] { ChangeGame("-game missing.win", "sub"); }), 1);
  EXPECT_NE(testfiles::ReadText(out).find("game_change: the new game ended (exit code 1) before showing its first frame"),
            std::string::npos)
      << testfiles::ReadText(out);
  // A program that cannot start: the game goes on.
  EXPECT_EQ(InFork(
                out,
                [&] {
                  SharedRunnerBlock_Open();
                  Runner_GameChange(dir.file("no-such-program").c_str(), "", "");
                  _exit(5);
                }),
            5);
  EXPECT_NE(testfiles::ReadText(out).find("posix_spawn() failed with error code: 0x2"), std::string::npos);
}

TEST_F(GameChangeRun, AnInheritedBlockThatCannotBeMappedEndsTheProcess) {
  setenv(kSharedRunnerBlockVariable, "7FFF", 1);
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-game", dir.file("sub/b.win")}, dir);
  unsetenv(kSharedRunnerBlockVariable);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE((r.out + r.err).find("Unable to map inherited SharedRunnerBlock (error 9)!"), std::string::npos)
      << r.out << r.err;
}

TEST_F(GameChangeRun, ExitRunsTheNextGameInTheSameProcess) {
  testfiles::WriteBytes(dir.file("a.win"), fixturegame::DataFile());
  const std::string log = dir.file("both.log");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", dir.file("a.win"),
                                  "-exit", dir.file("sub/b.win")},
                                 dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string text = testfiles::ReadText(log) + r.out + r.err;
  EXPECT_NE(text.find(dir.file("a.win")), std::string::npos) << text;
  EXPECT_NE(text.find(dir.file("sub/b.win")), std::string::npos) << text;
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

}  // namespace
}  // namespace gamechange
