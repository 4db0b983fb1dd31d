// HTTP bodies a peer makes huge, endless or slow, against scripted servers on
// 127.0.0.1: the result's text is the body's own block (delivering it
// allocates nothing the size of the body on the main thread, whatever its
// size), its text still ends at the body's first NUL, and a body trickled
// below the low-speed limit or past the deadline ends the request with the
// error its event carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_RValue.h"
#include "Function/Function_Http.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPatience.h"

namespace httpbody_test {
namespace {

using nettest::HttpExchange;
using nettest::ScriptedHttpServer;
using nettest::SendAll;

// What the text result made of a request, and what making it cost.
struct Delivered {
  int32_t received = 0;     // body bytes the record held
  double status = 0;        // the event's "status"
  std::string result;       // the event's "result" (its first 64 bytes)
  int64_t resultLength = -1;
  std::string error;
  int64_t largeGrowth = 0;  // large-block bytes in use after the result, less before
};
std::vector<Delivered> g_delivered;

int32_t Measure(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  Delivered d;
  d.received = record->m_bytesReceived;
  if (const char* e = Http_ErrorText(record)) d.error = e;
  int64_t before = 0, after = 0, peak = 0;
  int32_t live = 0;
  MemoryManager_GetLargeStats(&before, &peak, &live);
  const int32_t kind = Http_ResultText(record, payload, map);
  MemoryManager_GetLargeStats(&after, &peak, &live);
  d.largeGrowth = after - before;
  {
    DsMutexGuard ds;
    if (CDS_Map* m = DsMap_Get(*map)) {
      m->ForEach([&](const DsMapEntry* entry) {
        const std::string key = RValue_GetCString(&entry->m_key);
        if (key == "status") d.status = entry->m_value.val;
        if (key == "result" && RValue_GetKind(&entry->m_value) == VALUE_STRING && entry->m_value.pRefString) {
          d.resultLength = entry->m_value.pRefString->Length();
          d.result.assign(RValue_GetCString(&entry->m_value), size_t(std::min<int64_t>(d.resultLength, 64)));
        }
      });
    }
  }
  g_delivered.push_back(d);
  return kind;
}

bool PumpUntilDelivered(size_t n, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (g_delivered.size() < n && std::chrono::steady_clock::now() < end) {
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return g_delivered.size() >= n;
}

class HttpBody : public ::testing::Test {
 protected:
  void SetUp() override { g_delivered.clear(); }
  void TearDown() override {
    const auto end = testpatience::Deadline();
    while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Http_SetBodyLimit(0);
    Http_SetTimeLimits(HttpTimeLimits{0, 0, 0});
  }
};

constexpr int64_t kLimit = int64_t(32) << 20;

// An endless chunked body (cut at the body limit), bodies up to the limit,
// and bodies holding a NUL: the result is the body's block as it is, so the
// main thread allocates nothing near the body's size to deliver it.
TEST_F(HttpBody, TheResultTakesOverTheBodyWithoutACopyWhateverItsSize) {
  Http_SetBodyLimit(kLimit);
  const std::string chunk(64 << 10, 'c');
  std::atomic<int64_t> chunksSent{0};
  ScriptedHttpServer server([&](int fd, const HttpExchange& r) {
    if (r.Has("/endless")) {
      SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string framed = "10000\r\n" + chunk + "\r\n";
      // Endless as far as the client is concerned: it stops reading first.
      for (int i = 0; i < 4 * (kLimit >> 16) && SendAll(fd, framed); ++i) ++chunksSent;
    } else if (r.Has("/full")) {
      SendAll(fd, nettest::Response(200, std::string(size_t(kLimit), 'f')));
    } else if (r.Has("/nul")) {
      std::string body = std::string(3 << 20, 'a') + std::string(1, '\0') + std::string(1 << 20, 'b');
      SendAll(fd, nettest::Response(200, body));
    } else {
      SendAll(fd, nettest::Response(200, "hello"));
    }
  }, false);
  struct Case {
    const char* path;
    double status;
    int64_t minReceived;
    int64_t textLength;  // -1: all that was received
    const char* error;
    const char* start;
  };
  const Case cases[] = {
      {"/endless", -1, kLimit - (256 << 10), -1, "the body is larger than the limit", "cccc"},
      {"/full", 0, kLimit, -1, "", "ffff"},
      {"/nul", 0, 4 << 20, 3 << 20, "", "aaaa"},
      {"/small", 0, 5, -1, "", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_delivered.clear();
    Http_StartGet(server.Url(c.path).c_str(), Measure, nullptr, nullptr);
    ASSERT_TRUE(PumpUntilDelivered(1, 120));
    const Delivered& d = g_delivered[0];
    EXPECT_EQ(d.status, c.status);
    EXPECT_GE(d.received, c.minReceived);
    EXPECT_EQ(d.resultLength, c.textLength < 0 ? d.received : c.textLength);
    EXPECT_EQ(d.result.substr(0, 4), std::string(c.start).substr(0, 4));
    if (*c.error) {
      EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    } else {
      EXPECT_EQ(d.error, "");
    }
    // A map and its keys at most: nothing the size of the body.
    EXPECT_LT(d.largeGrowth, int64_t(256) << 10) << "bytes allocated to deliver " << d.received;
  }
}

// A body announced as 10 GB and trickled: below the low-speed limit it ends
// once the limit's time has passed; above it, at the deadline. Either way
// the event comes with status -1 and the error.
TEST_F(HttpBody, ATrickledBodyEndsAtTheLowSpeedLimitOrTheDeadline) {
  struct Case {
    const char* what;
    HttpTimeLimits limits;
    int bytesPerTick;  // one tick each 50 ms
    const char* error;
  };
  const Case cases[] = {
      {"2 bytes a second, under a limit of 1,000 over 1 s", {600000, 1000, 1}, -10, "too slow"},
      {"2,000 bytes a second, deadline 1.5 s", {1500, 1, 60}, 100, "timed out"},
  };
  std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_delivered.clear();
    stop = false;
    Http_SetTimeLimits(c.limits);
    ScriptedHttpServer trickler([&](int fd, const HttpExchange&) {
      SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10000000000\r\n\r\n");
      const auto end = testpatience::Deadline();
      // Negative: one byte every that many ticks.
      for (int tick = 0; !stop && std::chrono::steady_clock::now() < end; ++tick) {
        const int n = c.bytesPerTick > 0 ? c.bytesPerTick : (tick % -c.bytesPerTick == 0 ? 1 : 0);
        if (n > 0 && !SendAll(fd, std::string(size_t(n), 't'))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }, false);
    Http_StartGet(trickler.Url("/slow").c_str(), Measure, nullptr, nullptr);
    ASSERT_TRUE(PumpUntilDelivered(1, 120));
    const Delivered& d = g_delivered[0];
    EXPECT_EQ(d.status, -1);
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    EXPECT_GT(d.received, 0) << "what arrived is delivered";
    stop = true;
  }
}

}  // namespace
}  // namespace httpbody_test
