// The debugger link under a flood from a local program: connections that say
// nothing, renewed as soon as the link closes them, or connection attempts
// at a steady rate of a thousand a second. A debugger that carries the token
// gets in within three attempts, trial after trial, while the link is ticked
// as a running game ticks it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Main.h"
#include "Network/Network_Socket.h"
#include "debug/DebugTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/ManualClockScope.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace debuglinkflood_test {
namespace {

using debugtest::Flood;

class DebugLinkFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_area.base.empty());
    Breakpoints_Reset();
    ASSERT_TRUE(Debug_StartServer(0, false));
    port = Debug_ServerPort();
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    Debug_StopServer();
    Debug_ClearQueuedMessages();
  }

  // One attempt of the debugger while the link is ticked once a frame, as a
  // running game ticks it.
  bool Attempt() { return debugtest::DebuggerAttempt(port, Tick); }
  // A frame of a game at 60 frames a second: the link is ticked once.
  static void Tick() {
    TickDebugger();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }

  int port = 0;
  TempSaveArea m_area{"debuglinkflood"};
};


TEST_F(DebugLinkFlood, ADebuggerWithTheTokenGetsInWithinThreeAttemptsWhateverTheFlood) {
  CaptureConsoles consoles;
  struct Case {
    const char* what;
    int renewing;
    int perSecond;
  };
  const Case cases[] = {
      {"12 renewing silent connections", 12, 0},
      {"16 renewing silent connections", 16, 0},
      {"500 attempts a second", 0, 500},
      {"1,000 attempts a second", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flood flood(port, c.renewing, c.perSecond);
    // The flood under way before the debugger comes.
    for (int i = 0; i < 30; ++i) Tick();
    for (int trial = 0; trial < 8; ++trial) {
      bool in = false;
      int attempts = 0;
      while (!in && attempts < 3) {
        ++attempts;
        in = Attempt();
      }
      EXPECT_TRUE(in) << "trial " << trial << ": kept out for 3 attempts";
    }
    // The flood was real: every renewing connection made, or a tenth of a
    // second's worth of attempts at least.
    EXPECT_GE(flood.attempts.load(), c.renewing > 0 ? c.renewing : c.perSecond / 10);
  }
}

// A local program that opens 200 silent connections at once and opens them
// again each time the link closes them for saying nothing (every 2 s): one
// flood, told in a few lines with its counts, not 200 lines a burst. (The
// clock is the test's.)
TEST_F(DebugLinkFlood, BurstsRenewedAsTheLinkClosesThemAreToldAsOneFlood) {
  ManualClockScope manual;
  ManualClock& clock = manual.clock;
  CaptureConsoles consoles;
  tgServer* server = Debug_GetServer();
  const int burst = 200, bursts = 15;
  for (int b = 0; b < bursts; ++b) {
    std::vector<int> open;
    for (int i = 0; i < burst; ++i) open.push_back(debugtest::BeginConnect(port));
    for (const int fd : open) {
      pollfd p{fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&p, 1, testpatience::MillisecondsLeft()), 1);
    }
    for (int i = 0; i < 1000 && server->m_clientCount < burst; ++i) TickDebugger();
    ASSERT_EQ(server->m_clientCount, burst);
    // The link's window passes, ticked as a game ticks it (a tenth of a
    // second apart here): each is closed for saying nothing.
    for (int64_t t = 0; t <= kDebugTokenWindowMicroseconds; t += 100000) {
      clock.Advance(100000);
      TickDebugger();
    }
    EXPECT_EQ(server->m_clientCount, 0);
    for (const int fd : open) ::close(fd);
  }
  // Quiet: the flood is over.
  clock.Advance(kServerFloodQuiet + 1000);
  TickDebugger();
  const std::string text = consoles.Text();
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  EXPECT_LE(lines, size_t(kServerFloodNewcomers) + 4) << text;
  EXPECT_NE(text.find(std::to_string(burst * bursts) + " let go unproven"), std::string::npos) << text;
}

}  // namespace
}  // namespace debuglinkflood_test
