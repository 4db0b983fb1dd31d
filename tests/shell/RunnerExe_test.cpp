// End to end: the datafile-dump executable on good and broken data files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace {

using testfiles::RunProgram;
using testfiles::TempDir;

GameHeaderFields FixtureHeader() {
  GameHeaderFields h;
  h.dataVersion = 15;
  h.gameName = "Fixture Game";
  h.displayName = "Fixture Display";
  h.windowWidth = 800;
  h.windowHeight = 600;
  h.infoFlags = 0x11;
  h.roomOrder = {2, 0, 1};
  h.gameSpeed = 30;
  return h;
}

using testfiles::Put32;

using testfiles::Has;

class RunnerExeTest : public ::testing::Test {
 protected:
  std::string Fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    testfiles::WriteBytes(path, bytes);
    return path;
  }
  TempDir dir;
};

TEST_F(RunnerExeTest, DumpListsChunksAndHeaderAndRefusesBrokenFiles) {
  DataFileWriter w;
  writeGameHeader(w, FixtureHeader());
  w.addChunk("NONE");
  w.addStringTable();
  const std::string good = Fixture("good.win", w.build());

  auto r = RunProgram({testprograms::kDataFileDump, "--strings", good}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "GEN8              8           16          188")) << r.out;
  EXPECT_TRUE(Has(r.out, "NONE            204          212            0  (empty, skipped)")) << r.out;
  EXPECT_TRUE(Has(r.out, "STRG            212          220           52")) << r.out;
  EXPECT_TRUE(Has(r.out, "data version: 15")) << r.out;
  EXPECT_TRUE(Has(r.out, "strings: 2")) << r.out;
  EXPECT_TRUE(Has(r.out, "1  Fixture Display")) << r.out;

  std::vector<uint8_t> bytes = w.build();
  Put32(bytes, 4, static_cast<uint32_t>(bytes.size() - 4));
  const std::string broken = Fixture("broken.win", bytes);
  r = RunProgram({testprograms::kDataFileDump, broken}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, broken + ": Error attempting to load wad file with unexpected size")) << r.err;

  r = RunProgram({testprograms::kDataFileDump}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "usage")) << r.err;
}

TEST_F(RunnerExeTest, TheGamesOwnDataFileHasItsHeader) {
  const std::string data = (std::filesystem::path(testprograms::kRunner).parent_path() / "data.win").string();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "data.win not built";
  auto r = RunProgram({testprograms::kDataFileDump, data}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "data version: 17")) << r.out;
  EXPECT_TRUE(Has(r.out, "game name: Corvid")) << r.out;
  EXPECT_TRUE(Has(r.out, "window size: 1280 x 720")) << r.out;
  EXPECT_TRUE(Has(r.out, "game speed: 60")) << r.out;
}

// A named pipe given as the game is refused at once with exit code 1: the
// runner must not wait for a writer (a run still waiting is killed at the
// test program's deadline).
TEST_F(RunnerExeTest, ANamedPipeAsTheGameIsRefusedAtOnce) {
  const std::string fifo = dir.file("game.win");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = RunProgram({testprograms::kRunner, "-game", fifo}, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, fifo + ": not a regular file")) << r.out << r.err;
}

// "--help" and "-h" print the switches and end with 0 before any game is
// chosen (the runner has its data.win beside it): every switch of the
// README's table is listed with the words its values take.
TEST_F(RunnerExeTest, HelpListsTheReadmesSwitchesAndStartsNoGame) {
  // The README's switch table: rows "| `-record <file>`, `-playback <file>` | ...".
  std::vector<std::string> listed;
  std::istringstream readme(testfiles::ReadText(std::string(testprograms::kTestsDir) + "/../README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| `-", 0) != 0) continue;
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', cell.find('`', open + 1) + 1)) {
      listed.push_back(cell.substr(open + 1, cell.find('`', open + 1) - open - 1));
    }
  }
  ASSERT_GE(listed.size(), 8u);
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    auto r = RunProgram({testprograms::kRunner, flag}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& entry : listed) EXPECT_TRUE(Has(r.out, "\n  " + entry + " ")) << entry << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "Run_Start")) << r.out;
  }
}

}  // namespace
