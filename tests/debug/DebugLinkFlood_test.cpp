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

#include <atomic>
#include <chrono>
#include <deque>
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

using debugtest::Client;
using debugtest::Flood;
using debugtest::Gone;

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

  // One attempt of the debugger, on a thread of its own: connect, handshake,
  // token; this thread ticks the link meanwhile (once a frame, as a running
  // game does) until the link counts it as the debugger or
  // the attempt has failed. Then it leaves again.
  bool Attempt() {
    std::atomic<int> state{0};  // 0 under way, 1 token sent, 2 failed
    std::atomic<bool> leave{false};
    std::thread debugger([&] {
      Client client(port, nullptr);
      const bool shaken = client.fd >= 0 && client.Handshake(Debug_ServerToken());
      state = shaken ? 1 : 2;
      while (shaken && !leave && !Gone(client.fd)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (shaken && !leave) state = 2;  // closed by the link
      client.Close();
    });
    bool in = false;
    const auto end = testpatience::Deadline();
    while (!in && state != 2 && std::chrono::steady_clock::now() < end) {
      Tick();
      in = g_DebugConnected;
    }
    leave = true;
    debugger.join();
    for (int i = 0; i < 500 && g_DebugConnected; ++i) Tick();
    return in;
  }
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
