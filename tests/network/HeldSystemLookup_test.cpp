// The threads that look names up through the system's resolver themselves
// (libcurl's, for HTTP requests and WebSocket clients) are never waited for
// by the game: a request or client let go while its host name is being
// looked up ends at once, and the game's end finds its thread ended. The
// system's lookup of a name under ".held.invalid" is held here, as a name
// server that never answers holds it, until the test lets it go: this
// program's getaddrinfo takes those names and hands every other to the
// system's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Network/Network_Main.h"
#include "Network/Network_WebSocketClient.h"
#include "network/NetworkEventTest.h"
#include "network/RationedPeers.h"
#include "support/TestPatience.h"

namespace heldlookup_test {
namespace {

constexpr char kHeldSuffix[] = ".held.invalid";

// Never freed: a held lookup may outlive the test that began it.
struct HeldLookups {
  std::mutex lock;
  std::condition_variable let;
  bool letGo = false;
  std::atomic<int32_t> asked{0}, returned{0};
};
HeldLookups& Held() {
  static HeldLookups* const held = new HeldLookups;
  return *held;
}

bool IsHeld(const char* node) {
  if (!node) return false;
  const size_t n = std::strlen(node), s = sizeof kHeldSuffix - 1;
  return n > s && std::strcmp(node + n - s, kHeldSuffix) == 0;
}

// Until the test lets it go, or the program's deadline (a failing test ends
// instead of hanging): then the name is not found.
int HoldLookup() {
  HeldLookups& h = Held();
  ++h.asked;
  {
    std::unique_lock<std::mutex> hold(h.lock);
    h.let.wait_until(hold, testpatience::Deadline(), [&] { return h.letGo; });
  }
  ++h.returned;
  return EAI_NONAME;
}

}  // namespace
}  // namespace heldlookup_test

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (heldlookup_test::IsHeld(node)) return heldlookup_test::HoldLookup();
  using System = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const System system = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return system ? system(node, service, hints, res) : EAI_SYSTEM;
}

namespace heldlookup_test {
namespace {

class HeldSystemLookup : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([](CInstance*, CInstance*) {});
    // The lookups of earlier tests (let go as they ended) have returned;
    // this test's are held again.
    while (Held().returned.load() < Held().asked.load() && !testpatience::Expired())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> hold(Held().lock);
    Held().letGo = false;
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> hold(Held().lock);
      Held().letGo = true;
    }
    Held().let.notify_all();
    NetworkEventTest::TearDown();
  }
};

// Each kind let go in its lookup, the lookup still held: the HTTP request by
// the game's end, the WebSocket client by network_destroy and by the game's
// end. Each ends without its lookup: the game's end (given until the test's
// deadline) finds every thread ended and leaves none to run on.
TEST_F(HeldSystemLookup, AThreadLetGoInItsLookupEndsWithoutIt) {
  enum class Kind { kHttpAtTheEnd, kWebSocketDestroyed, kWebSocketAtTheEnd };
  struct Row {
    const char* name;
    Kind kind;
  };
  const Row rows[] = {
      {"an HTTP request at the game's end", Kind::kHttpAtTheEnd},
      {"a WebSocket client destroyed", Kind::kWebSocketDestroyed},
      {"a WebSocket client at the game's end", Kind::kWebSocketAtTheEnd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int32_t askedBefore = Held().asked.load(), returnedBefore = Held().returned.load();
    const std::string host = "h" + std::to_string(askedBefore) + kHeldSuffix;
    const int32_t httpLeft = Http_LeftRunningCount();
    const WebSocketCounts ws = WebSocket_Counts();
    int32_t id = -1;
    if (row.kind == Kind::kHttpAtTheEnd) {
      Http_StartGet(("http://" + host + "/").c_str(), nullptr, nullptr, nullptr);
    } else {
      id = int32_t(Call("network_create_socket", {6}).Number());
      Call("network_connect_raw_async", {id, ("ws://" + host + "/").c_str(), 0});
    }
    ASSERT_TRUE(FramesUntil([&] { return Held().asked.load() == askedBefore + 1; }, testpatience::SecondsLeft()));
    if (row.kind == Kind::kHttpAtTheEnd) {
      Http_Shutdown(testpatience::Deadline());
      EXPECT_EQ(Http_RunningCount(), 0);
      EXPECT_EQ(Http_LeftRunningCount(), httpLeft) << "the request's worker waited for its lookup";
      Run_ClearDeferredCallbacks();
    } else {
      if (row.kind == Kind::kWebSocketDestroyed) Call("network_destroy", {id});
      Network_CloseAll(testpatience::Deadline());
      EXPECT_EQ(WebSocket_Counts().reaped, ws.reaped + 1);
      EXPECT_EQ(WebSocket_Counts().leftRunning, ws.leftRunning) << "the client's thread waited for its lookup";
    }
    // Every lookup is still held: nothing above waited for one.
    EXPECT_EQ(Held().returned.load(), returnedBefore);
  }
}

// WebSocket clients share one service thread: a client whose lookup is
// held holds up no other, which connects to a server of this machine while
// the lookup still waits, and neither the one nor the other waits for it
// as they are let go.
TEST_F(HeldSystemLookup, AClientInItsLookupHoldsUpNoOtherClient) {
  const int32_t askedBefore = Held().asked.load(), returnedBefore = Held().returned.load();
  nettest::RationedPeers peers(nettest::RationedPeers::kWebSocket, -1);
  WebSocketURL heldUrl, localUrl;
  ASSERT_TRUE(ParseWebSocketURL(&heldUrl, ("ws://w" + std::to_string(askedBefore) + kHeldSuffix + "/").c_str(),
                                false, nullptr));
  ASSERT_TRUE(ParseWebSocketURL(&localUrl, ("ws://127.0.0.1:" + std::to_string(peers.port) + "/").c_str(), false,
                                nullptr));
  {
    WinHTTPWebSocketClient held(1, heldUrl, nullptr);
    while (Held().asked.load() == askedBefore && !testpatience::Expired())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Held().asked.load(), askedBefore + 1);
    WinHTTPWebSocketClient other(2, localUrl, nullptr);
    EXPECT_EQ(other.WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
    EXPECT_TRUE(other.Send("hello", 5, true));
    EXPECT_EQ(held.PollConnect(), kWebSocket_Connecting);
  }
  Network_CloseAll(testpatience::Deadline());
  EXPECT_EQ(WebSocket_ClosingClients(), 0u);
  EXPECT_EQ(Held().returned.load(), returnedBefore) << "something waited for the lookup";
}

}  // namespace
}  // namespace heldlookup_test
