// Start-up of the runner to its first frame: the game on its own data file
// (build/data.win, every resource of the game) against the fixture game's
// small file (tests/fixture_game) run by fixture-runner. Each iteration starts
// the program without a display (null window, null audio) and stops it once
// it prints "Entering main loop.", the line before its first frame; the time
// is wall-clock time from the start of the process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_game/FixtureGame.h"

namespace game_startup_bench {
namespace {

// build/ (this program lives in build/bench/).
std::filesystem::path BuildDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Starts the program, waits for the main-loop line on its output and stops
// it; false when it ended first.
bool RunToMainLoop(const std::vector<std::string>& argv, const std::string& saveArea) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setenv("CORVID_WINDOW", "null", 1);
    ::setenv("CORVID_AUDIO", "null", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("XDG_DATA_HOME", saveArea.c_str(), 1);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string seen;
  char buffer[4096];
  bool found = false;
  for (ssize_t n; !found && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(n));
    found = seen.find("Entering main loop.") != std::string::npos;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  return found;
}

void Run(benchmark::State& state, const std::string& program, const std::string& game) {
  const std::string saveArea = (std::filesystem::temp_directory_path() / "corvid-startup-bench").string();
  std::filesystem::create_directories(saveArea);
  if (!std::filesystem::exists(program) || !std::filesystem::exists(game)) {
    state.SkipWithError((program + " or " + game + " is not built").c_str());
    return;
  }
  for (auto _ : state) {
    if (!RunToMainLoop({program, "-game", game}, saveArea)) {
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
