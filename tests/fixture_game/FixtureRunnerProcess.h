// The fixture runner as a child process of a test: started in a folder of
// its own, where its standard output and errors go (out.txt, err.txt), with
// a save area given, its TMPDIR in that folder (testfiles::ProgramTempBase),
// SDL's dummy audio (unless the test asks for the player's) and the sanitizers' leak check off
// (SDL's X11 video keeps blocks to the end of the process that no one
// frees). The test forks, sets what its case needs (the display, the video
// driver) and calls ExecFixtureRunner in the child; the parent waits with
// RunnerProcess.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/TestFiles.h"
#include "support/TestPatience.h"

namespace fixturerunner {

// A runner's process and the folder it runs in; killed with the object if
// it has not ended.
struct RunnerProcess {
  testfiles::TempDir dir;
  pid_t pid = -1;
  int status = 0;
  bool ended = false;

  RunnerProcess() = default;
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // True once the process has ended (its status kept).
  bool Poll() {
    if (!ended && pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return ended;
  }
  // Waits for the end; false (and the process killed) at the test program's
  // deadline.
  bool WaitForEnd() {
    while (!Poll()) {
      if (testpatience::Expired()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ended = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  ~RunnerProcess() {
    if (pid > 0 && !Poll()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// In the forked child: goes with the test program if it dies, enters
// `folder`, sets the run's environment and runs `argv` (the fixture runner
// and its arguments). `audioDriver` null: SDL picks the sound output as it
// would for a player. Never returns.
[[noreturn]] inline void ExecFixtureRunner(const std::string& folder, const std::string& saveArea,
                                           std::vector<std::string> argv, const char* steps,
                                           const char* audioDriver = "dummy") {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  if (audioDriver) ::setenv("SDL_AUDIODRIVER", audioDriver, 1);
  else ::unsetenv("SDL_AUDIODRIVER");
  ::setenv("XDG_DATA_HOME", saveArea.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  ::setenv("CORVID_FIXTURE_STEPS", steps, 1);
  testfiles::UseTempBaseIn(folder);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
  const int out = ::open((folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace fixturerunner
