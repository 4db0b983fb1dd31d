// Soak: 2,000 HTTP requests and 200 WebSocket connections made and dropped
// leave no threads behind and no memory growing (the memory manager's figure
// and the process's resident size after a warm-up round, against the end).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Network/Network_WebSocketClient.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace networksoak_test {
namespace {

using nettest::Threads;

int64_t Used() {
  int64_t used = 0, freeBytes = 0, peak = 0;
  MemoryManager_GetUsageFigures(&used, &freeBytes, &peak);
  return used;
}

int g_finished = 0;
int32_t Count(HTTP_REQ_CONTEXT*, void*, int32_t* map) {
  *map = -1;
  ++g_finished;
  return 0;
}

void Requests(const std::string& url, int count) {
  for (int started = 0; started < count;) {
    // Batches larger than the worker limit, so that some wait.
    const int batch = std::min(20, count - started);
    g_finished = 0;
    for (int i = 0; i < batch; ++i) Http_StartGet(url.c_str(), Count, nullptr, nullptr);
    started += batch;
    const auto end = testpatience::Deadline();
    while (g_finished < batch && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(g_finished, batch);
  }
}

TEST(NetworkSoak, ThousandsOfRequestsLeaveNoThreadsAndNoGrowth) {
  nettest::ScriptedHttpServer server(
      [](int fd, const nettest::HttpExchange&) { nettest::SendAll(fd, nettest::Response(200, "soak body")); }, false);
  Requests(server.Url("/s"), 200);
  const int threads = Threads();
  const int64_t used = Used(), resident = nettest::ResidentBytes();
  Requests(server.Url("/s"), 1800);
  EXPECT_EQ(Http_RunningCount(), 0);
  EXPECT_EQ(AsyncRequest_Count(), 0);
  // The server's last connection threads may still be ending: a loaded
  // machine gets them a moment to go.
  for (int i = 0; i < 12000 && Threads() > threads + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(Threads(), threads + 1);
  EXPECT_LT(Used() - used, int64_t(1) << 20);
  // The sanitizer's quarantine holds freed memory: the resident size says
  // nothing there.
  if (!MemoryManager_UnderAddressSanitizer()) {
    EXPECT_LT(nettest::ResidentBytes() - resident, int64_t(16) << 20);
  }
}

TEST(NetworkSoak, WebSocketClientsMadeAndDroppedLeaveNoThreadsAndNoGrowth) {
  nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/ws_server.py", {});
  ASSERT_NE(peer.port, 0);
  WebSocketURL url;
  ASSERT_TRUE(ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(peer.port) + "/echo").c_str(), false,
                                nullptr));
  const auto cycle = [&] {
    auto client = std::make_unique<WinHTTPWebSocketClient>(1, url, nullptr);
    ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
    ASSERT_TRUE(client->Send("ping", 4, true));
    const uint8_t* bytes;
    size_t length;
    bool text;
    const auto end = testpatience::Deadline();
    while (!client->Receive(&bytes, &length, &text) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(length, 4u);
  };
  for (int i = 0; i < 20; ++i) cycle();
  const int threads = Threads();
  const int64_t used = Used(), resident = nettest::ResidentBytes();
  for (int i = 0; i < 180; ++i) cycle();
  for (int i = 0; i < 12000 && Threads() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A thread an earlier test left ending may go meanwhile: fewer is no
  // growth. A client that kept its thread would leave 180 more.
  EXPECT_LE(Threads(), threads);
  EXPECT_LT(Used() - used, int64_t(1) << 20);
  if (!MemoryManager_UnderAddressSanitizer()) {
    EXPECT_LT(nettest::ResidentBytes() - resident, int64_t(16) << 20);
  }
}

}  // namespace
}  // namespace networksoak_test
