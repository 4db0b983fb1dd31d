// Start-up of the runner to its first frame: the game on its own data file
// (build/data.win, every resource of the game) against the fixture game's
// small file (tests/fixture_game) run by fixture-runner. Each iteration starts
// the program without a display (null window, null audio) and stops it once
// it prints "Entering main loop.", the line before its first frame; the time
// is wall-clock time from the start of the process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchStartUp.h"
#include "fixture_game/FixtureGame.h"

namespace game_startup_bench {
namespace {

// build/ (this program lives in build/bench/).
std::filesystem::path BuildDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

void Run(benchmark::State& state, const std::string& program, const std::string& game) {
  const std::string saveArea = (std::filesystem::temp_directory_path() / "corvid-startup-bench").string();
  std::filesystem::create_directories(saveArea);
  if (!std::filesystem::exists(program) || !std::filesystem::exists(game)) {
    state.SkipWithError((program + " or " + game + " is not built").c_str());
    return;
  }
  for (auto _ : state) {
    if (benchstartup::RunToMainLoop({program, "-game", game}, benchstartup::WithoutDisplay(saveArea)) < 0) {
      state.SkipWithError("the program ended before its main loop");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(game));
}

void BM_StartToFirstFrame_Game(benchmark::State& state) {
  const std::filesystem::path build = BuildDir();
  Run(state, (build / "runner").string(), (build / "data.win").string());
}
BENCHMARK(BM_StartToFirstFrame_Game)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The peer: the fixture game's file, written once.
void BM_StartToFirstFrame_Fixture(benchmark::State& state) {
  const std::filesystem::path build = BuildDir();
  const std::string game = (std::filesystem::temp_directory_path() / "corvid-startup-fixture.win").string();
  {
    const std::vector<uint8_t> bytes = fixturegame::DataFile();
    std::ofstream out(game, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Run(state, (build / "tests" / "fixture-runner").string(), game);
}
BENCHMARK(BM_StartToFirstFrame_Fixture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace game_startup_bench
