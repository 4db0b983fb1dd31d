// End to end: the runner and datafile-dump executables on good and broken data files.
#include <gtest/gtest.h>

#include <filesystem>

#include "DataFile/DataFileWriter.h"
#include "shell/TestFiles.h"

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

std::vector<uint8_t> FixtureBytes() {
  DataFileWriter w;
  writeGameHeader(w, FixtureHeader());
  w.addStringTable();
  return w.build();
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunnerExeTest : public ::testing::Test {
 protected:
  std::string Fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    testfiles::WriteBytes(path, bytes);
    return path;
  }
  TempDir dir;
};

TEST_F(RunnerExeTest, ReadsTheGameFileNamedByGameAndPrintsTheHeader) {
  const std::string path = Fixture("good.win", FixtureBytes());
  auto r = RunProgram({CORVID_RUNNER_PATH, "-game", path}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "game name: Fixture Game")) << r.out;
  EXPECT_TRUE(Has(r.out, "display name: Fixture Display")) << r.out;
  EXPECT_TRUE(Has(r.out, "window size: 800 x 600")) << r.out;
  EXPECT_TRUE(Has(r.out, "info flags: 0x00000011")) << r.out;
  EXPECT_TRUE(Has(r.out, "room order (3): 2 0 1")) << r.out;
  EXPECT_TRUE(Has(r.out, "game speed: 30")) << r.out;
  EXPECT_EQ(r.err, "");

  // -inawindow takes the full-screen bit away.
  r = RunProgram({CORVID_RUNNER_PATH, "-inawindow", "-game", path}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "info flags: 0x00000010")) << r.out;
}

TEST_F(RunnerExeTest, BrokenOrMissingGameFileExitsWithAClearMessage) {
  std::vector<uint8_t> shortForm = FixtureBytes();
  Put32(shortForm, 4, static_cast<uint32_t>(shortForm.size() - 12));
  std::vector<uint8_t> truncated = FixtureBytes();
  truncated.resize(100);
  Put32(truncated, 4, 92);  // FORM size matches; the header chunk runs past the end

  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Fixture("short-form.win", shortForm),
       "Error attempting to load wad file with unexpected size " + std::to_string(shortForm.size())},
      {Fixture("truncated.win", truncated), "chunk \"GEN8\" of 188 bytes runs past the end of the file"},
      {Fixture("tiny.win", {'F', 'O', 'R'}), "too short for a data file"},
      {dir.file("missing.win"), "Unable to find game!!: " + dir.file("missing.win")},
  };
  for (const auto& c : cases) {
    auto r = RunProgram({CORVID_RUNNER_PATH, "-game", c.path}, dir);
    EXPECT_EQ(r.exitCode, 1) << c.path;
    EXPECT_TRUE(Has(r.err, c.path)) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_FALSE(Has(r.out, "game name")) << r.out;
  }
}

TEST_F(RunnerExeTest, WithoutGameReadsDataWinBesideTheExecutable) {
  // A copy of the runner in the test's folder, so "beside the executable" is a place we control.
  const std::string runner = dir.file("runner");
  std::filesystem::copy_file(CORVID_RUNNER_PATH, runner);
  std::filesystem::permissions(runner, std::filesystem::perms::owner_all);

  auto r = RunProgram({runner}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "Unable to find game!!: " + dir.file("data.win"))) << r.err;

  Fixture("data.win", FixtureBytes());
  r = RunProgram({runner}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "game name: Fixture Game")) << r.out;
}

TEST_F(RunnerExeTest, DumpListsChunksAndHeaderAndRefusesBrokenFiles) {
  DataFileWriter w;
  writeGameHeader(w, FixtureHeader());
  w.addChunk("NONE");
  w.addStringTable();
  const std::string good = Fixture("good.win", w.build());

  auto r = RunProgram({CORVID_DUMP_PATH, "--strings", good}, dir);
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
  r = RunProgram({CORVID_DUMP_PATH, broken}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, broken + ": Error attempting to load wad file with unexpected size")) << r.err;

  r = RunProgram({CORVID_DUMP_PATH}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "usage")) << r.err;
}

TEST_F(RunnerExeTest, TheGamesOwnDataFileHasItsHeader) {
  const std::string data = (std::filesystem::path(CORVID_RUNNER_PATH).parent_path() / "data.win").string();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "data.win not built";
  auto r = RunProgram({CORVID_DUMP_PATH, data}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "data version: 15")) << r.out;
  EXPECT_TRUE(Has(r.out, "game name: Corvid")) << r.out;
  EXPECT_TRUE(Has(r.out, "window size: 1280 x 720")) << r.out;
  EXPECT_TRUE(Has(r.out, "game speed: 60")) << r.out;
}

}  // namespace
