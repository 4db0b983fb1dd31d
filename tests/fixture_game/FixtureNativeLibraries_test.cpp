// The native libraries a data file names, end to end: the fixture runner
// loads those inside the game's folder (by name, by a folder below it, by an
// absolute path into it) and a bare name through the system's search, and
// refuses, each once with the file and the reason, a path outside the folder,
// "../", a link leading out and a file in the save area (even where that
// lies inside the game's folder); the game runs
// either way. The test library notes every load from its constructor, which
// runs inside dlopen, so a refused copy shows no line at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"

namespace fixturenativelibraries {
namespace {

namespace fs = std::filesystem;
using testfiles::Has;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FixtureRunnerNativeLibraries, OnlyTheGamesFolderAndTheSystemSearchAreLoadedFrom) {
  testfiles::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  const std::string folder = root + "/game";
  // The save area lies inside the game's folder here: still refused.
  const std::string saveArea = folder + "/data/Fixture Game";
  fs::create_directories(folder + "/sub");
  fs::create_directories(saveArea);
  fs::create_directories(root + "/elsewhere");
  auto place = [](const std::string& path) { fs::copy_file(testprograms::kTestExtension, path); };
  place(folder + "/ext.so");
  place(folder + "/sub/ext.so");
  place(folder + "/absolute.so");
  place(root + "/elsewhere/evil.so");
  place(root + "/parent.so");
  place(saveArea + "/plant.so");
  fs::create_symlink(root + "/elsewhere/evil.so", folder + "/leads-out.so");

  struct Named {
    std::string name;
    std::string refusal;  // empty: loads
  };
  const std::vector<Named> names = {
      {"ext.so", ""},
      {"sub/ext.so", ""},
      {folder + "/absolute.so", ""},
      {"libm.so.6", ""},
      {root + "/elsewhere/evil.so", root + "/elsewhere/evil.so: it lies outside the game's folder"},
      {"../parent.so", root + "/parent.so: it lies outside the game's folder"},
      {"leads-out.so", root + "/elsewhere/evil.so: it lies outside the game's folder"},
      {saveArea + "/plant.so", saveArea + "/plant.so: it lies in the game's save area"},
      {"data/Fixture Game/plant.so", saveArea + "/plant.so: it lies in the game's save area"},
  };
  fixturegame::DataFileOptions options;
  for (const Named& n : names) options.nativeLibraries.push_back(n.name);
  const std::string game = folder + "/fixture.win";
  testfiles::WriteBytes(game, fixturegame::DataFile(options));

  const std::string loads = root + "/loads.txt";
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  testsupport::EnvGuard data("XDG_DATA_HOME", (folder + "/data").c_str());
  testsupport::EnvGuard log("CORVID_TEST_EXTENSION_LOG", loads.c_str());
  const testfiles::RunResult r = testfiles::RunProgram({testprograms::kFixtureRunner, "-game", game}, dir);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "fixture: Clean Up rm_second#100004")) << "the game was played to its end\n" << r.out;

  EXPECT_EQ(LinesOf(testfiles::ReadText(loads)),
            (std::vector<std::string>{folder + "/ext.so", folder + "/sub/ext.so", folder + "/absolute.so"}));
  for (const Named& n : names) {
    const std::string said = "Refused to load native library \"" + n.name + "\"";
    if (n.refusal.empty()) {
      EXPECT_FALSE(Has(r.out, said)) << r.out;
      continue;
    }
    EXPECT_TRUE(Has(r.out, said + " for function \"m_n_n\": " + n.refusal)) << r.out;
    // Said once, though the library's initialise entries ask for it again.
    EXPECT_EQ(r.out.find(said), r.out.rfind(said)) << r.out;
  }
}

}  // namespace
}  // namespace fixturenativelibraries
