// HTTP GET over a loopback server: the body reaches the request pump whole
// with its status and headers, a refused connection finishes with its error
// text, and requests beyond the worker limit wait for a free thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_RValue.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "core/ValueTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPatience.h"

namespace httpget_test {
namespace {

// What the result callbacks saw, by request id.
struct Seen {
  int32_t id;
  int32_t status;
  std::string body;
  std::string error;
  std::string header;  // the first "X-Test" value, "" when none
};
std::vector<Seen> g_seen;

int32_t Record(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  *map = -1;
  Seen s{record->m_id, record->m_httpStatus,
         std::string(record->m_pData ? record->m_pData : "", size_t(record->m_bytesReceived)), "", ""};
  if (const char* e = Http_ErrorText(record)) s.error = e;
  if (CDS_Map* headers = DsMap_Get(record->m_headerMap)) {
    if (DsMapEntry* e = headers->Find(valuetest::Str("X-Test").get())) s.header = RValue_GetCString(&e->m_value);
  }
  g_seen.push_back(s);
  return 0;  // no event
}

// Pumps until `count` results were seen (at most until the test program's
// deadline).
void PumpUntil(size_t count) {
  const auto end = testpatience::Deadline();
  while (g_seen.size() < count && std::chrono::steady_clock::now() < end) {
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class HttpGet : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
  void TearDown() override {
    PumpUntil(0);
    Run_ClearDeferredCallbacks();
  }
};

TEST_F(HttpGet, ALoopbackBodyReachesThePumpWhole) {
  std::string body(100 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char((i * 7 + i / 251) & 0xFF);
  LoopbackHttpServer server(body, 1, "X-Test: first\r\nX-Test: second\r\n");
  ASSERT_NE(server.port, 0);
  HTTP_REQ_CONTEXT* record = Http_StartGet(server.Url().c_str(), Record, nullptr, nullptr);
  const int32_t id = record->m_id;
  EXPECT_NE(record->m_state, kAsyncState_Finished);
  PumpUntil(1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].id, id);
  EXPECT_EQ(g_seen[0].status, 200);
  EXPECT_EQ(g_seen[0].body.size(), body.size());
  EXPECT_TRUE(g_seen[0].body == body);
  EXPECT_EQ(g_seen[0].error, "");
  EXPECT_EQ(g_seen[0].header, "first");  // a repeated header keeps its first value
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

TEST_F(HttpGet, AClosedPortFinishesWithItsErrorText) {
  const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::ClosedPort()) + "/x";
  Http_StartGet(url.c_str(), Record, nullptr, nullptr);
  PumpUntil(1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].body, "");
  EXPECT_EQ(g_seen[0].status, 200);  // no response: the record's status stays
  EXPECT_EQ(g_seen[0].error.rfind("curl_easy_perform: ", 0), 0u) << g_seen[0].error;
  EXPECT_NE(g_seen[0].error.find("onnect"), std::string::npos) << g_seen[0].error;
}

TEST_F(HttpGet, RequestsBeyondTheThreadLimitWaitAndStartInOrder) {
  LoopbackHttpServer server("ok", kHttpMaxThreads + 2, "", kHttpMaxThreads);
  ASSERT_NE(server.port, 0);
  std::vector<HTTP_REQ_CONTEXT*> records;
  for (int i = 0; i < kHttpMaxThreads + 2; ++i)
    records.push_back(Http_StartGet(server.Url().c_str(), Record, nullptr, nullptr));
  EXPECT_EQ(Http_RunningCount(), kHttpMaxThreads);
  EXPECT_EQ(records[kHttpMaxThreads]->m_state, kAsyncState_WaitingGet);
  EXPECT_EQ(records[kHttpMaxThreads + 1]->m_state, kAsyncState_WaitingGet);
  const int32_t ninth = records[kHttpMaxThreads]->m_id, tenth = records[kHttpMaxThreads + 1]->m_id;
  // Whether the request is still waiting (a delivered one is gone from the list).
  auto waiting = [](int32_t id) {
    for (int32_t i = 0; i < AsyncRequest_Count(); ++i) {
      HTTP_REQ_CONTEXT* r = AsyncRequest_At(i);
      if (r->m_id == id) return r->m_state == kAsyncState_WaitingGet;
    }
    return false;
  };
  const auto end = testpatience::Deadline();
  while (g_seen.size() < size_t(kHttpMaxThreads + 2) && std::chrono::steady_clock::now() < end) {
    AsyncRequest_Pump();
    // The older waiting request never starts after the newer one.
    EXPECT_FALSE(waiting(ninth) && !waiting(tenth));
    EXPECT_LE(Http_RunningCount(), kHttpMaxThreads);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(g_seen.size(), size_t(kHttpMaxThreads + 2));
  for (const Seen& s : g_seen) EXPECT_EQ(s.body, "ok");
  EXPECT_EQ(Http_RunningCount(), 0);
}

}  // namespace
}  // namespace httpget_test
