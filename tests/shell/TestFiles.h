// Test helpers: a per-test temporary folder and running a program with its
// output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPatience.h"

namespace testfiles {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvid-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `v` little-endian into bytes[at..at+3].
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The folder a program started for a test in `folder` takes as its TMPDIR
// (a runner makes its temporary folder there), so that no run leaves
// anything in the system's. Made by the child before it starts the program.
inline std::string ProgramTempBase(const std::string& folder) { return folder + "/program-tmp"; }

// In a forked child, before the program starts: its TMPDIR inside `folder`.
inline void UseTempBaseIn(const std::string& folder) {
  const std::string base = ProgramTempBase(folder);
  ::mkdir(base.c_str(), 0700);
  ::setenv("TMPDIR", base.c_str(), 1);
}

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  bool timedOut = false;  // killed at the test program's deadline
  std::string out;
  std::string err;
};

// Runs `argv[0]` with the arguments, stdout and stderr going to files in
// `dir`, its TMPDIR there too (ProgramTempBase).
// A program still running at the test program's deadline
// (testpatience::Deadline()) is killed, so a test of something that could
// hang always ends, with its own failure before CTest's limit.
inline RunResult RunProgram(const std::vector<std::string>& argv, const TempDir& dir) {
  const std::string outPath = dir.file("run.out"), errPath = dir.file("run.err");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(126);
    UseTempBaseIn(dir.path());
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  RunResult r;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (testpatience::Expired()) {
      ::kill(pid, SIGKILL);
      r.timedOut = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

}  // namespace testfiles
