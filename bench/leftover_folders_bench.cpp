// Start-up to the first frame while the temporary base holds the folders of
// runners that were killed outright, which a start removes: none (a clean
// start), 32 folders of 1,000 files of 4 KiB, one folder of 300,000 empty
// files. The game on its own data file (build/data.win), without a display
// (null window, null audio; CORVID_BENCH_DISPLAY names an X display to show
// it on instead), stopped once it prints "Entering main loop.", the line
// before its first frame; the time is wall-clock time from the start of the
// process.
//
// CORVID_BENCH_OLD_RUNNER names another build's runner (an old main's, built
// from its own tree): each iteration then starts both, in turns, each on a
// base made anew, and the counters old_ms and new_ms give the means of both.
// The leftovers are made, and written to the disk, before the clock starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BenchStartUp.h"

namespace leftover_folders_bench {
namespace {

namespace fs = std::filesystem;

// build/ (this program lives in build/bench/).
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct Leftovers {
  int folders;
  int filesEach;
  size_t bytesEach;
};
constexpr Leftovers kCases[] = {{0, 0, 0}, {32, 1000, 4096}, {1, 300000, 0}};

// A folder as a runner leaves it when it is killed: named as runners name
// theirs, marked as held (the sticky bit beside 0700), its lock free.
bool MakeLeftovers(const fs::path& base, const Leftovers& l) {
  std::error_code ec;
  fs::remove_all(base, ec);
  if (!fs::create_directories(base, ec)) return false;
  const std::vector<char> bytes(l.bytesEach, 'x');
  for (int f = 0; f < l.folders; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "Corvid.left%02d", f);
    const fs::path folder = base / name;
    if (::mkdir(folder.c_str(), 0700) != 0) return false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    for (int i = 0; i < l.filesEach; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "f%06d", i);
      const int fd = ::openat(dir, file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || (l.bytesEach && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))) {
        if (fd >= 0) ::close(fd);
        ::close(dir);
        return false;
      }
      ::close(fd);
    }
    ::close(dir);
    if (::chmod(folder.c_str(), S_ISVTX | 0700) != 0) return false;
  }
  return true;
}

// Starts the program with its TMPDIR in `base` until its main-loop line: the
// milliseconds to that line, -1 when it ended first.
double RunToMainLoop(const std::string& program, const std::string& game, const fs::path& base,
                     const fs::path& saveArea) {
  std::vector<std::pair<std::string, std::string>> set = benchstartup::WithoutDisplay(saveArea.string());
  set.emplace_back("TMPDIR", base.string());
  std::vector<std::string> unset;
  if (const char* display = std::getenv("CORVID_BENCH_DISPLAY")) {
    // The window on that display, not the null one.
    std::erase_if(set, [](const auto& v) { return v.first == "CORVID_WINDOW"; });
    set.emplace_back("DISPLAY", display);
    unset.push_back("SDL_VIDEODRIVER");
  }
  return benchstartup::RunToMainLoop({program, "-game", game}, set, unset);
}

void BM_FirstFrameBesideLeftFolders(benchmark::State& state) {
  const Leftovers& leftovers = kCases[state.range(0)];
  const fs::path build = BuildDir();
  const std::string program = (build / "runner").string(), game = (build / "data.win").string();
  const char* old = std::getenv("CORVID_BENCH_OLD_RUNNER");
  const fs::path scratch = fs::temp_directory_path() / "corvid-leftover-bench";
  const fs::path base = scratch / "tmp", saveArea = scratch / "save";
  std::error_code ec;
  fs::create_directories(saveArea, ec);
  if (!fs::exists(program) || !fs::exists(game)) {
    state.SkipWithError((program + " or " + game + " is not built").c_str());
    return;
  }
  double newTotal = 0, oldTotal = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    double newMs = -1, oldMs = 0;
    // In turns: the old runner first in every other iteration.
    for (int turn = 0; turn < (old ? 2 : 1); ++turn) {
      const bool isNew = old ? ((turn + runs) % 2 == 0) : true;
      if (!MakeLeftovers(base, leftovers)) {
        state.SkipWithError("the leftovers cannot be made");
        return;
      }
      // Written out first: the writing back of the files just made would
      // otherwise slow the start it is measured against.
      ::sync();
      const double ms = RunToMainLoop(isNew ? program : std::string(old), game, base, saveArea);
      if (ms < 0) {
        state.SkipWithError("a runner ended before its main loop");
        return;
      }
      (isNew ? newMs : oldMs) = ms;
    }
    state.SetIterationTime(newMs / 1000.0);
    newTotal += newMs;
    oldTotal += oldMs;
    ++runs;
  }
  fs::remove_all(scratch, ec);
  state.counters["new_ms"] = runs ? newTotal / static_cast<double>(runs) : 0;
  if (old) state.counters["old_ms"] = runs ? oldTotal / static_cast<double>(runs) : 0;
  state.counters["folders"] = leftovers.folders;
  state.counters["files"] = static_cast<double>(leftovers.folders) * leftovers.filesEach;
}
BENCHMARK(BM_FirstFrameBesideLeftFolders)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace leftover_folders_bench
