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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// Starts the program with its TMPDIR in `base`, waits for the main-loop line
// on its output and stops it: the milliseconds to that line, -1 when it ended
// first.
double RunToMainLoop(const std::string& program, const std::string& game, const fs::path& base,
                     const fs::path& saveArea) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (const char* display = std::getenv("CORVID_BENCH_DISPLAY")) {
      ::setenv("DISPLAY", display, 1);
      ::unsetenv("SDL_VIDEODRIVER");
    } else {
      ::setenv("CORVID_WINDOW", "null", 1);
    }
    ::setenv("CORVID_AUDIO", "null", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("XDG_DATA_HOME", saveArea.c_str(), 1);
    ::setenv("TMPDIR", base.c_str(), 1);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::execl(program.c_str(), program.c_str(), "-game", game.c_str(), static_cast<char*>(nullptr));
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
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return found ? ms : -1;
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
