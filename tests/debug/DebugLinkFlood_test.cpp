// The debugger link under a flood from a local program: connections that say
// nothing, renewed as soon as the link closes them, or connection attempts
// at a steady rate of a thousand a second. A debugger that carries the token
// gets in within three attempts, trial after trial, while the link is ticked
// as a running game ticks it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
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

}  // namespace
}  // namespace debuglinkflood_test
