// The debugger link under a heavy flood from a local program: thousands of
// connection attempts a second (more newcomers in one pass than the link has
// places), or more renewing connections than places, silent or stopping
// halfway through their answer to the greeting. A debugger that carries
// the token gets in within three attempts in every trial, whether the link
// is ticked once a frame (a running game) or polled as soon as a connection
// stirs (the wait for a debugger before the first room). Each flood makes a
// bounded number of attempts, and the console tells it in a bounded number
// of lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Debug/Debug_Main.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Socket.h"
#include "debug/DebugTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"

namespace debuglinkheavyflood_test {
namespace {

using debugtest::Flood;

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A flood keeps this many of its newest connections open: enough to fill
// the link's places many times over. Each is closed abortively (thousands
// leave no ports waiting out their TIME_WAIT).
constexpr size_t kFloodOpen = 1500;

// How the runner polls the link: once a frame of a game at 60 frames a
// second, or as the wait for a debugger does (as soon as a handle of the
// link stirs, at most a frame apart).
enum class Polling { kEachFrame, kWaiting };

void Tick(Polling polling) {
  if (polling == Polling::kEachFrame) {
    TickDebugger();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    return;
  }
  std::vector<pollfd> handles;
  {
    SocketLock lock;
    for (tgSocket* s : Debug_GetServer()->m_clients.m_entries) handles.push_back({s->m_handle, POLLIN, 0});
  }
  ::poll(handles.data(), handles.size(), 16);
  TickDebugger();
}

class DebugLinkHeavyFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_area.base.empty());
    Breakpoints_Reset();
    // Both ends of every flood connection live in this process.
    ::getrlimit(RLIMIT_NOFILE, &m_files);
    rlimit raised = m_files;
    raised.rlim_cur = std::max<rlim_t>(m_files.rlim_cur, std::min<rlim_t>(m_files.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  void TearDown() override {
    Debug_StopServer();
    Debug_ClearQueuedMessages();
    ::setrlimit(RLIMIT_NOFILE, &m_files);
  }
  rlimit m_files{};

  // One attempt of the debugger while the link is polled, for at most
  // `ticks` polls.
  bool Attempt(int port, Polling polling, int ticks) {
    return debugtest::DebuggerAttempt(port, [polling] { Tick(polling); }, ticks, /*cutShort=*/true);
  }

  TempSaveArea m_area{"debuglinkheavyflood"};
};

TEST_F(DebugLinkHeavyFlood, ADebuggerWithTheTokenGetsInWithinThreeAttemptsEveryTrial) {
  const bool sanitized = MemoryManager_UnderAddressSanitizer();
  struct Case {
    const char* what;
    Polling polling;
    int renewing;
    int perSecond;
    bool halfAnswer;  // the renewing connections send 8 of the answer's 16 bytes
  };
  std::vector<Case> cases = {
      {"5,000 attempts a second, polled each frame", Polling::kEachFrame, 0, 5000, false},
      {"5,000 attempts a second, polled while waiting", Polling::kWaiting, 0, 5000, false},
      {"20,000 attempts a second, polled each frame", Polling::kEachFrame, 0, 20000, false},
      {"20,000 attempts a second, polled while waiting", Polling::kWaiting, 0, 20000, false},
      {"128 renewing connections, polled each frame", Polling::kEachFrame, 128, 0, false},
      {"128 renewing connections, polled while waiting", Polling::kWaiting, 128, 0, false},
      {"300 renewing half answers, polled each frame", Polling::kEachFrame, 300, 0, true},
      {"300 renewing half answers, polled while waiting", Polling::kWaiting, 300, 0, true},
  };
  // More renewing connections than places, where the descriptors allow.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur >= 4096)
    cases.push_back({"400 renewing connections, polled while waiting", Polling::kWaiting, 400, 0, false});
  if (files.rlim_cur >= 8192) {
    cases.push_back({"2,000 renewing half answers, polled each frame", Polling::kEachFrame, 2000, 0, true});
    cases.push_back({"2,000 renewing half answers, polled while waiting", Polling::kWaiting, 2000, 0, true});
  }
  uint32_t proof[4];
  Network_ProofWords(proof);
  std::string halfAnswer;
  for (int i = 0; i < 8; ++i) halfAnswer.push_back(char(proof[i / 4] >> (8 * (i % 4))));
  const int trials = sanitized ? 2 : 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureConsoles consoles;
    ASSERT_TRUE(Debug_StartServer(0, false));
    const int port = Debug_ServerPort();
    // A flood's attempts: the places filled and renewed several times over
    // before the debugger comes, and enough for its three attempts.
    const int warm = c.renewing > 0 ? c.renewing : 3 * kDebugConnectionsMax;
    const int limit = c.renewing > 0 ? 100000 : c.perSecond * 4;
    // Under the sanitizers the link's pass costs several times more while the
    // flood's connects cost the kernel what they always do: a quarter of the
    // rate puts the link under the same pressure (its places still renew
    // every dozen passes), where the full rate measured the sanitizer's
    // slowness on a loaded machine instead.
    const int perSecond = sanitized ? c.perSecond / 4 : c.perSecond;
    int debuggerAttempts = 0;
    for (int trial = 0; trial < trials; ++trial) {
      Flood flood(port, c.renewing, perSecond, limit, kFloodOpen, /*abortive=*/true, c.halfAnswer ? halfAnswer : "");
      for (int i = 0; i < 2000 && flood.attempts < warm; ++i) Tick(c.polling);
      ASSERT_GE(flood.attempts.load(), warm) << "the flood did not start";
      bool in = false;
      int attempts = 0;
      while (!in && attempts < 3) {
        ++attempts;
        in = Attempt(port, c.polling, 600);
      }
      debuggerAttempts += attempts;
      EXPECT_TRUE(in) << "trial " << trial << ": kept out for 3 attempts";
      // The flood was under way all along.
      EXPECT_LT(flood.attempts.load(), limit) << "trial " << trial;
    }
    // The console tells the flood in a bounded number of lines: a few for
    // each time the debugger came and went, and the flood's own.
    Debug_StopServer();
    const std::string text = consoles.Text();
    EXPECT_LE(Lines(text), size_t(6 * debuggerAttempts + 4 * trials + 2 * kServerFloodNewcomers + 8)) << text;
    EXPECT_NE(text.find("the flood of connections is over"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace debuglinkheavyflood_test
