// The services outside the runner that its libraries reach at start-up (the
// session and system message buses, the sound server) never hold it. One
// that takes the connection and never answers (a socket nobody serves, a bus
// daemon frozen with SIGSTOP), or answers what no bus says, is left out
// with one line naming it, and the game plays and saves without it; a
// working bus is used, with no line. A SIGTERM half a second, two and five
// seconds after the start, while such a service is named, ends the runner
// every time, its temporary folder gone.
//
// The runner is the fixture runner on SDL's dummy video, each run with a
// save area of its own; the services are sockets of the test's, or a
// dbus-daemon of its own where one is installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRunnerProcess.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"

namespace runnerservices {
namespace {

struct ServiceRun : fixturerunner::RunnerProcess {
  std::string SaveArea() const { return dir.file("data"); }
  std::string Text() const { return testfiles::ReadText(dir.file("out.txt")) + testfiles::ReadText(dir.file("err.txt")); }
  size_t SavedFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SaveArea(), ec)) n += entry.is_regular_file();
    return n;
  }
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(testfiles::ProgramTempBase(dir.path()), ec))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

using Variables = std::vector<std::pair<std::string, std::string>>;

// Starts the fixture runner on a game that saves in its first room, on SDL's
// dummy video and the sound output SDL picks, with the variables set (and
// the buses and sound server of the test's own environment not named).
void Start(ServiceRun* r, const Variables& variables, const char* steps) {
  const std::string game = r->dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.roomCreationCode[0] = fixturegame::kSavingRoomCode;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  std::filesystem::create_directory(r->SaveArea());
  r->pid = ::fork();
  if (r->pid != 0) return;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                           "XDG_RUNTIME_DIR", "IBUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
    ::unsetenv(name);
  }
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  // The system bus's usual socket would be asked too: one that is not there.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + r->dir.file("no-system-bus")).c_str(), 1);
  for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  fixturerunner::ExecFixtureRunner(r->dir.path(), r->SaveArea(), {testprograms::kFixtureRunner, "-game", game}, steps,
                                   nullptr);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A Unix socket at `path` that takes connections into its queue and never
// serves them; with `reply`, one that serves each connection with these
// bytes whatever it was asked. Stops with the object.
class Socket {
 public:
  explicit Socket(const std::string& path, const std::string& reply = "") {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_fd < 0 || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 64) != 0) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
    if (reply.empty()) return;
    m_server = std::thread([fd = m_fd, reply] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) {
        char request[512];
        [[maybe_unused]] const ssize_t n = ::recv(client, request, sizeof request, 0);
        [[maybe_unused]] const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~Socket() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_server.joinable()) m_server.join();
    ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool Listening() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::thread m_server;
};

// A session bus daemon of the test's own, listening at `path`.
class BusDaemon {
 public:
  static bool Available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }
  explicit BusDaemon(const std::string& path) {
    int fds[2];
    if (!Available() || ::pipe(fds) != 0) return;
    const std::string address = "--address=unix:path=" + path, print = "--print-address=" + std::to_string(fds[1]);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
              print.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The daemon prints its address once it listens.
    char text[512];
    const ssize_t n = m_pid > 0 ? ::read(fds[0], text, sizeof text) : -1;
    ::close(fds[0]);
    m_ready = n > 0;
  }
  ~BusDaemon() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;
  bool Ready() const { return m_ready; }
  void Freeze() { ::kill(m_pid, SIGSTOP); }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};

// The services of the cases below, in a folder of their own.
struct Services {
  testfiles::TempDir dir;
  std::unique_ptr<Socket> silent, garbage, usualSound;
  std::unique_ptr<BusDaemon> working, frozen;
  bool Start() {
    silent = std::make_unique<Socket>(dir.file("silent"));
    static const char kGarbage[] = "\x07garbage\xff\r\nREJECTED\r\n";
    garbage = std::make_unique<Socket>(dir.file("garbage"), std::string(kGarbage, sizeof kGarbage - 1));
    std::filesystem::create_directories(dir.file("runtime/pulse"));
    usualSound = std::make_unique<Socket>(dir.file("runtime/pulse/native"));
    if (BusDaemon::Available()) {
      working = std::make_unique<BusDaemon>(dir.file("working-bus"));
      frozen = std::make_unique<BusDaemon>(dir.file("frozen-bus"));
      if (!working->Ready() || !frozen->Ready()) return false;
      frozen->Freeze();
    }
    return silent->Listening() && garbage->Listening() && usualSound->Listening();
  }
  std::string Bus(const char* name) const { return "unix:path=" + dir.file(name); }

  struct Case {
    std::string what;
    Variables variables;
    std::string line;  // the start of the line that names the service left out; empty: none
  };
  std::vector<Case> Cases() const {
    std::vector<Case> cases = {
        {"a session bus that never answers", {{"DBUS_SESSION_BUS_ADDRESS", Bus("silent")}},
         "The session bus (DBUS_SESSION_BUS_ADDRESS=" + Bus("silent") + ") did not answer within "},
        {"a session bus that answers garbage", {{"DBUS_SESSION_BUS_ADDRESS", Bus("garbage")}},
         "The session bus (DBUS_SESSION_BUS_ADDRESS=" + Bus("garbage") + ") answered in a way"},
        {"a system bus that never answers", {{"DBUS_SYSTEM_BUS_ADDRESS", Bus("silent")}},
         "The system bus (DBUS_SYSTEM_BUS_ADDRESS=" + Bus("silent") + ") did not answer within "},
        {"a sound server named that never answers", {{"PULSE_SERVER", "unix:" + dir.file("silent")}},
         "The sound server (PULSE_SERVER=unix:" + dir.file("silent") + ") did not answer within "},
        {"the sound server's usual socket, never answering", {{"XDG_RUNTIME_DIR", dir.file("runtime")}},
         "The sound server (its usual socket) did not answer within "},
        {"a bus address the runner does not ask (left to the library)",
         {{"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/bin/false"}}, ""},
    };
    if (working) {
      cases.push_back({"a frozen session bus daemon", {{"DBUS_SESSION_BUS_ADDRESS", Bus("frozen-bus")}},
                       "The session bus (DBUS_SESSION_BUS_ADDRESS=" + Bus("frozen-bus") + ") did not answer within "});
      cases.push_back({"a working session bus beside a system bus that never answers",
                       {{"DBUS_SESSION_BUS_ADDRESS", Bus("working-bus")}, {"DBUS_SYSTEM_BUS_ADDRESS", Bus("silent")}},
                       "The system bus (DBUS_SYSTEM_BUS_ADDRESS=" + Bus("silent") + ") did not answer within "});
      cases.push_back({"a working session bus", {{"DBUS_SESSION_BUS_ADDRESS", Bus("working-bus")}}, ""});
    }
    return cases;
  }
};

TEST(RunnerServices, AServiceThatDoesNotAnswerIsLeftOutAndTheGamePlays) {
  Services services;
  ASSERT_TRUE(services.Start()) << "the test's services did not start";
  const std::vector<Services::Case> cases = services.Cases();
  std::vector<ServiceRun> runs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) Start(&runs[i], cases[i].variables, "3");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Services::Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ServiceRun& r = runs[i];
    ASSERT_TRUE(r.WaitForEnd()) << "still running\n" << r.Text();
    const std::string text = r.Text();
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << text;
    EXPECT_EQ(r.SavedFiles(), 1u) << text;
    const size_t leftOut = Count(text, ": the game goes on without it\n");
    if (c.line.empty()) {
      EXPECT_EQ(leftOut, 0u) << text;
    } else {
      EXPECT_EQ(leftOut, 1u) << text;
      EXPECT_EQ(Count(text, c.line), 1u) << text;
    }
    EXPECT_EQ(r.TempLeft(), std::vector<std::string>{}) << text;
  }
}

// A SIGTERM while the runner asks a service that never answers (half a
// second after it made its temporary folder), and while it plays without it
// (two and five seconds after): it
// ends as after any quit (exit code 0), or, held in a library's wait, after
// the bound with its line and the signal's status; its folder goes. Under
// the sanitizers the session bus alone.
TEST(RunnerServices, ASigtermEndsTheRunnerWhileAServiceIsSilent) {
  Services services;
  ASSERT_TRUE(services.Start()) << "the test's services did not start";
  std::vector<Services::Case> kinds;
  for (const Services::Case& c : services.Cases()) {
    if (!c.line.empty() && (!testpatience::ShortRuns() || kinds.empty())) kinds.push_back(c);
  }
  struct Trial {
    const Services::Case* kind;
    int delay;
  };
  std::vector<Trial> trials;
  for (const Services::Case& kind : kinds) {
    for (const int delay : {500, 2000, 5000}) trials.push_back({&kind, delay});
  }
  std::vector<ServiceRun> runs(trials.size());
  for (size_t i = 0; i < trials.size(); ++i) Start(&runs[i], trials[i].kind->variables, "100000000");
  // Each runner's clock starts once it has made its temporary folder (its
  // quit handlers are in place by then).
  std::vector<std::chrono::steady_clock::time_point> due(trials.size());
  std::vector<bool> done(trials.size(), false);
  for (size_t left = trials.size(); left > 0 && !testpatience::Expired();) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < trials.size(); ++i) {
      if (done[i]) continue;
      if (due[i] == std::chrono::steady_clock::time_point{}) {
        if (!runs[i].TempLeft().empty()) due[i] = now + std::chrono::milliseconds(trials[i].delay);
        if (runs[i].Poll()) done[i] = true, --left;  // ended first: reported below
      } else if (now >= due[i]) {
        ::kill(runs[i].pid, SIGTERM);
        done[i] = true;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (size_t i = 0; i < trials.size(); ++i) {
    SCOPED_TRACE(trials[i].kind->what + ", SIGTERM after " + std::to_string(trials[i].delay) + " ms");
    ServiceRun& r = runs[i];
    ASSERT_TRUE(r.WaitForEnd()) << "still running after the SIGTERM\n" << r.Text();
    const std::string text = r.Text();
    if (WIFEXITED(r.status)) {
      EXPECT_EQ(WEXITSTATUS(r.status), 0) << text;
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status));
      EXPECT_EQ(WTERMSIG(r.status), SIGTERM) << text;
      EXPECT_EQ(Count(text, "The runner did not end within 2 s of the quit signal: it ends now\n"), 1u) << text;
    }
    EXPECT_EQ(r.TempLeft(), std::vector<std::string>{}) << text;
  }
}

}  // namespace
}  // namespace runnerservices
