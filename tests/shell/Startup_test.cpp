// End to end: the runner from its entry to "Entering main loop." and back out
// through shutdown, on writer-made data files, good and damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "shell/StartupFixtures.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"

namespace {

using startupfixtures::GoodFile;
using testfiles::RunProgram;
using testfiles::TempDir;

using testfiles::Has;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The save area of the fixture game goes into the test's folder.
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  }
  std::string Fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    testfiles::WriteBytes(path, bytes);
    return path;
  }
  TempDir dir;
};

// Every line of `expected` appears in `text`, each after the one before.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : expected) {
    size_t found = text.find(line, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "\"" << line << "\" missing (or out of order) after byte " << at
                                           << " in:\n" << text;
    }
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(StartupTest, StartsUpInOrderAndShutsDownAfterEnteringTheMainLoop) {
  const std::string game = Fixture("game.win", GoodFile());
  const std::string log = dir.file("debug.log");
  for (const char* mode : {"", "-headless"}) {
    std::vector<std::string> args = {testprograms::kRunner, "-debugoutput", log, "-game", game};
    if (*mode) args.push_back(mode);
    auto r = RunProgram(args, dir);
    EXPECT_EQ(r.exitCode, 0) << mode << r.out << r.err;
    EXPECT_TRUE(InOrder(r.out, {
        "Setting scheduler resolution to 1\n",
        "Create Error Form\n",
        "RunnerLoadGame: " + game + "\n",
        "ZAR Game launching. Game file: " + game + "\n",
        "Checking if INIFile exists at " + dir.file("options.ini") + "\n",
        "Reading File " + game + "\n",
        "Loaded File " + game + "(",
        "Get Resolution\n",
        "Get Header Information\n",
        "InitCSLFunctions\n",
        "HighScore..Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
        "Physics..Gamepad..Buffers..Networking..Shaders..Tanager..Multiplayer..Fini\n",
        "Code_Load()\n",
        "VARI_Load()\n",
        "ID_STRG\n",
        "Create Window\n",
        "Init Graphics\n",
        "GR_D3D_Init()\n",
        "Background_InitTextures()\n",
        "Sprite_InitTextures()\n",
        "IO Init\n",
        "Process Messages\n",
        "Splash!\n",
        "Start Frame\n",
        "Part Create Textures\n",
        "Debug Init Remote Interface\n",
        "VM Init\n",
        "Create Load Form\n",
        "Do The Work\n",
        "LoadGameData()\n",
        "initialise everything! ",
        "Process Chunk: GEN8   ",
        "Process Chunk: OPTN   ",
        "Process Chunk: NINE   ",
        "Nine-slice resource type not handled yet\n",
        "Process Chunk: DAFL   0  (0.00MB)\n",
        "Process Chunk: TXTR   ",
        "Process Chunk: STRG   ",
        "Variable_Global_Init()\n",
        "PrepareGame()\n",
        "Audio_Init()\n",
        "Game_Prepare()\n",
        "Script_Prepare() \n",
        "TimeLine_Prepare() \n",
        "Object_Prepare() \n",
        "Room_Prepare() \n",
        "Finished PrepareGame() \n",
        "Run_Start\n",
        "**********************************.\nEntering main loop.\n**********************************.\n",
        "Unsetting previous scheduler resolution of 1\n",
    })) << mode;
    EXPECT_FALSE(Has(r.out, "Failed to load the game")) << r.out;
    EXPECT_FALSE(Has(r.out, "Wallpaper Network")) << r.out;
    // The quiet lines also went to the -debugoutput file.
    EXPECT_TRUE(Has(testfiles::ReadText(log), "Create Error Form\n"));
    std::filesystem::remove(log);
  }
}

// A game window wider than any back buffer is fitted to the screen first, and
// the back buffer takes the window's size: the device starts. (A device that
// does not start is covered by the renderer's own tests.)
TEST_F(StartupTest, AGameWiderThanAnyBackBufferGetsTheWindowsSize) {
  GameHeaderFields header = startupfixtures::Header();
  header.windowWidth = 20000;
  const std::string game = Fixture("game.win", GoodFile(nullptr, header));
  auto r = RunProgram({testprograms::kRunner, "-headless", "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "Failed to start the graphics device")) << r.out;
  EXPECT_TRUE(Has(r.out, "Entering main loop.")) << r.out;
}

TEST_F(StartupTest, WithoutDebugOutputTheQuietLinesStayQuiet) {
  const std::string game = Fixture("game.win", GoodFile());
  auto r = RunProgram({testprograms::kRunner, "-headless", "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Entering main loop.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "PrepareGame()\n")) << r.out;  // the output console
  EXPECT_FALSE(Has(r.out, "Create Error Form")) << r.out;
  EXPECT_FALSE(Has(r.out, "Process Chunk")) << r.out;
}

TEST_F(StartupTest, DataWinBesideTheExecutableIsTheGameAndAtNamesMoveOnlyThere) {
  // A copy of the runner in a folder of its own, started from another folder.
  const std::string exeDir = dir.file("exe"), workDir = dir.file("work");
  std::filesystem::create_directories(exeDir);
  std::filesystem::create_directories(workDir);
  const std::string runner = exeDir + "/runner";
  std::filesystem::copy_file(testprograms::kRunner, runner);
  std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
  for (const std::string& folder : {exeDir, workDir}) {
    testfiles::WriteBytes(folder + "/a@b@c.txt", {'x'});
    testfiles::WriteBytes(folder + "/readonly@x.txt", {'x'});
    ::chmod((folder + "/readonly@x.txt").c_str(), 0444);
    testfiles::WriteBytes(folder + "/..@escape.txt", {'x'});
  }
  ASSERT_EQ(::chdir(workDir.c_str()), 0);

  // No game: a headless run, and one whose picker cannot be shown (no
  // display), end with exit code 1 and a line naming -game.
  for (const char* mode : {"-headless", ""}) {
    SCOPED_TRACE(mode);
    testsupport::EnvGuard dialogs("CORVID_DIALOG", "null");
    auto r = RunProgram(*mode ? std::vector<std::string>{runner, mode} : std::vector<std::string>{runner}, dir);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "No game file: there is no data.win beside the program; name one with -game <file>\n"))
        << r.out;
  }

  testfiles::WriteBytes(exeDir + "/data.win", GoodFile());
  auto r = RunProgram({runner, "-headless"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Entering main loop.")) << r.out;

  // The game's folder: moved; read-only and escaping names stay.
  EXPECT_TRUE(std::filesystem::exists(exeDir + "/a/b/c.txt"));
  EXPECT_FALSE(std::filesystem::exists(exeDir + "/a@b@c.txt"));
  EXPECT_TRUE(std::filesystem::exists(exeDir + "/readonly@x.txt"));
  EXPECT_TRUE(std::filesystem::exists(exeDir + "/..@escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escape.txt"));
  // The folder the program was started from is the user's: untouched.
  EXPECT_TRUE(std::filesystem::exists(workDir + "/a@b@c.txt"));
  EXPECT_FALSE(std::filesystem::exists(workDir + "/a"));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
}

TEST_F(StartupTest, DumpOnCrashPreparesTheCrashFileOnlyWhenAsked) {
  const std::string game = Fixture("game.win", GoodFile());
  const std::string dumps = dir.file("dumps");
  auto r = RunProgram({testprograms::kRunner, "-minidump", "-minidumpdir", dumps, "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(dumps));
  EXPECT_TRUE(Has(r.out + r.err, "minidump - ")) << r.out << r.err;

  r = RunProgram({testprograms::kRunner, "-game", game}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "minidump - ")) << r.out << r.err;
}

// Damaged data files end the run with the reason and a non-zero exit (the
// whole table of damages is checked in-process by the loader tests).
TEST_F(StartupTest, DamagedDataFilesEndWithTheReasonAndANonZeroExit) {
  std::vector<uint8_t> shortForm = GoodFile();
  startupfixtures::Put32(shortForm, 4, static_cast<uint32_t>(shortForm.size() - 12));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong FORM size", shortForm, "Error attempting to load wad file with unexpected size"},
      {"unknown tag", GoodFile([](DataFileWriter& w) { w.addChunk("ZZZZ").u32(0); }), "unknown chunk \"ZZZZ\""},
      {"unresolved function name",
       GoodFile([](DataFileWriter& w) { w.addChunk("FUNC").u32(1).stringRef("no_such_function").u32(0).u32(0).u32(0); }),
       "Error on load\nUnable to find function no_such_function"},
  };
  for (const Case& c : cases) {
    const std::string path = Fixture("broken.win", c.bytes);
    auto r = RunProgram({testprograms::kRunner, "-headless", "-game", path}, dir);
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Failed to load the game\n" + path + ": ")) << c.name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "Entering main loop.")) << c.name;
  }

  // Sequences that cannot be read stop the game's preparation.
  const std::string sequences =
      Fixture("sequences.win", GoodFile([](DataFileWriter& w) { w.addChunk("SEQN").u32(1).u32(5); }));
  auto prepared = RunProgram({testprograms::kRunner, "-headless", "-game", sequences}, dir);
  EXPECT_TRUE(Has(prepared.out, "Failed to prepare Sequences")) << prepared.out << prepared.err;
  EXPECT_FALSE(Has(prepared.out, "Entering main loop.")) << prepared.out;

  // A file that is not there.
  auto r = RunProgram({testprograms::kRunner, "-headless", "-game", dir.file("missing.win")}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.out, "Unable to find game!!: " + dir.file("missing.win"))) << r.out;
}

}  // namespace
