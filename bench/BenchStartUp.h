// Start-up benchmarks' runs: a program started without a display (null
// window, null audio) and stopped once it prints "Entering main loop.", the
// line before its first frame.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace benchstartup {

// Starts argv[0] with the environment changed by `set` (a name and its value)
// after `unset`, waits for the main-loop line on its output and stops it:
// the milliseconds from the start of the process to that line, -1 when it
// ended first.
inline double RunToMainLoop(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& set,
                            const std::vector<std::string>& unset = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (args.size() < 2 || ::pipe(fds) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const std::string& name : unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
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
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return found ? ms : -1;
}

// The environment of a start without a display, its saves in `saveArea`.
inline std::vector<std::pair<std::string, std::string>> WithoutDisplay(const std::string& saveArea) {
  return {{"CORVID_WINDOW", "null"}, {"CORVID_AUDIO", "null"}, {"SDL_AUDIODRIVER", "dummy"}, {"XDG_DATA_HOME", saveArea}};
}

}  // namespace benchstartup
