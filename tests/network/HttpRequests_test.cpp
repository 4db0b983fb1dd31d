// HTTP requests as records of the request list, against scripted servers on
// 127.0.0.1: waiting requests and the order they start in, progress while a
// body arrives, pre-sizing, the limits a peer meets, cookies, methods and
// header lines, redirects and TLS verification.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_RValue.h"
#include "Extension/Extension_RunnerInterface.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "core/ValueTestSupport.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace httprequests_test {
namespace {

using nettest::Gate;
using nettest::HttpExchange;
using nettest::Response;
using nettest::ScriptedHttpServer;
using nettest::SendAll;

// What the result callbacks saw.
struct Seen {
  int32_t id;
  int32_t status;
  std::string body;
  std::string error;
  int32_t bufferSize;
  std::string cookieHeader;  // the "Set-Cookie" value in the header map
};
std::vector<Seen> g_seen;

int32_t Record(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  *map = -1;
  Seen s{record->m_id, record->m_httpStatus,
         std::string(record->m_pData ? record->m_pData : "", size_t(record->m_bytesReceived)), "",
         record->m_bufferSize, ""};
  if (const char* e = Http_ErrorText(record)) s.error = e;
  if (CDS_Map* headers = DsMap_Get(record->m_headerMap)) {
    if (DsMapEntry* e = headers->Find(valuetest::Str("Set-Cookie").get()))
      s.cookieHeader = RValue_GetCString(&e->m_value);
  }
  g_seen.push_back(s);
  return 0;
}

template <typename Done>
bool PumpUntil(Done done) {
  const auto end = testpatience::Deadline();
  while (!done() && std::chrono::steady_clock::now() < end) {
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

const Seen* Result(int32_t id) {
  for (const Seen& s : g_seen)
    if (s.id == id) return &s;
  return nullptr;
}

// Tokens a held handler takes one by one.
class Tokens {
 public:
  void Give(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_count += n;
    m_cv.notify_all();
  }
  void Take() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait_until(lock, testpatience::Deadline(), [this] { return m_count > 0; });
    if (m_count > 0) --m_count;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_count = 0;
};

class HttpRequests : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
  void TearDown() override {
    PumpUntil([] { return AsyncRequest_Count() == 0; });
    Http_SetBodyLimit(0);
    Http_SetExtraTrustedCAFile(nullptr);
    Run_ClearDeferredCallbacks();
  }
};

TEST_F(HttpRequests, WaitingPostAndGeneralRequestsStartOldestFirstAsThreadsFree) {
  Tokens tokens;
  ScriptedHttpServer server([&](int fd, const HttpExchange&) {
    tokens.Take();
    SendAll(fd, Response(200, "ok"));
  });
  for (int i = 0; i < kHttpMaxThreads; ++i) Http_StartGet(server.Url("/hold").c_str(), Record, nullptr, nullptr);
  ASSERT_TRUE(server.WaitForRequests(kHttpMaxThreads));
  HTTP_REQ_CONTEXT* post = Http_StartPost(server.Url("/p").c_str(), "a=1", Record, nullptr, nullptr);
  HTTP_REQ_CONTEXT* request =
      Http_StartRequest(server.Url("/r").c_str(), "PUT", "", "x", Record, nullptr, nullptr, -1, false);
  HTTP_REQ_CONTEXT* get = Http_StartGet(server.Url("/g").c_str(), Record, nullptr, nullptr);
  EXPECT_EQ(post->m_state, kAsyncState_WaitingPost);
  EXPECT_EQ(request->m_state, kAsyncState_WaitingRequest);
  EXPECT_EQ(get->m_state, kAsyncState_WaitingGet);
  const int32_t postId = post->m_id, requestId = request->m_id, getId = get->m_id;

  // One worker ends: the oldest waiting request (the POST) takes its thread.
  tokens.Give(1);
  ASSERT_TRUE(PumpUntil([&] { return post->m_state != kAsyncState_WaitingPost; }));
  EXPECT_EQ(request->m_state, kAsyncState_WaitingRequest);
  EXPECT_EQ(get->m_state, kAsyncState_WaitingGet);
  // Another: the general request, made before the GET.
  tokens.Give(1);
  ASSERT_TRUE(PumpUntil([&] { return request->m_state != kAsyncState_WaitingRequest; }));
  EXPECT_EQ(get->m_state, kAsyncState_WaitingGet);
  tokens.Give(kHttpMaxThreads + 3);
  ASSERT_TRUE(PumpUntil([] { return AsyncRequest_Count() == 0; }));
  for (int32_t id : {postId, requestId, getId}) {
    ASSERT_NE(Result(id), nullptr);
    EXPECT_EQ(Result(id)->body, "ok");
  }
  EXPECT_EQ(g_seen.size(), size_t(kHttpMaxThreads + 3));
}

// While the body arrives the record is in state 3 with the bytes so far and
// the announced length (-1 without one; a length past int32 is clamped and
// never pre-sizes the body). A redirect status without a Location is the
// final answer too: its body and length are the ones shown.
TEST_F(HttpRequests, ProgressShowsTheBytesSoFarAndTheAnnouncedLength) {
  struct Case {
    const char* statusLine;
    const char* lengthHeader;
    int32_t announced;
  };
  const Case cases[] = {{"200 OK", "", -1},
                        {"200 OK", "Content-Length: 4294967296\r\n", INT32_MAX},
                        {"300 Multiple Choices", "Content-Length: 7\r\n", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statusLine) + " " + c.lengthHeader);
    g_seen.clear();
    Gate gate;
    ScriptedHttpServer server([&](int fd, const HttpExchange&) {
      SendAll(fd, std::string("HTTP/1.1 ") + c.statusLine + "\r\nConnection: close\r\n" + c.lengthHeader + "\r\nabc");
      gate.Wait();
      SendAll(fd, "defg");
    });
    HTTP_REQ_CONTEXT* record = Http_StartGet(server.Url("/slow").c_str(), Record, nullptr, nullptr);
    const int32_t id = record->m_id;
    ASSERT_TRUE(PumpUntil([&] { return record->m_state == kAsyncState_Receiving && record->m_bytesReceived == 3; }));
    EXPECT_EQ(record->m_contentLength, c.announced);
    gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return Result(id) != nullptr; }));
    EXPECT_EQ(Result(id)->body, "abcdefg");
    EXPECT_LT(Result(id)->bufferSize, 1 << 20);
  }
}

// An announced length below the limit sizes the body block once (length +
// 1); without one the block grows by half from 128 KiB.
TEST_F(HttpRequests, AnAnnouncedLengthPreSizesTheBody) {
  const std::string body(200000, 'b');
  struct Case {
    bool withLength;
    int32_t bufferSize;
  };
  for (const Case& c : {Case{true, 200001}, Case{false, 294912}}) {
    SCOPED_TRACE(c.withLength);
    g_seen.clear();
    ScriptedHttpServer server(
        [&](int fd, const HttpExchange&) { SendAll(fd, Response(200, body, "", c.withLength)); });
    Http_StartGet(server.Url().c_str(), Record, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_EQ(g_seen[0].body.size(), body.size());
    EXPECT_EQ(g_seen[0].bufferSize, c.bufferSize);
  }
  // The answer to a HEAD announces a body it never sends: nothing is sized.
  g_seen.clear();
  ScriptedHttpServer server([](int fd, const HttpExchange&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 200000\r\n\r\n");
  });
  Http_StartRequest(server.Url().c_str(), "HEAD", "", nullptr, Record, nullptr, nullptr, -1, false);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
  EXPECT_EQ(g_seen[0].error, "");
  EXPECT_LE(g_seen[0].bufferSize, 0x20000);
}

TEST_F(HttpRequests, APeerCannotMakeTheRequestHoldMoreThanItsLimits) {
  Http_SetBodyLimit(1000);
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"/big", "the body is larger than the limit of 1000 bytes"},
      {"/headers", "the response headers are larger than the limit of 256 KiB"},
  };
  ScriptedHttpServer server([](int fd, const HttpExchange& r) {
    if (r.Has("/big")) {
      SendAll(fd, Response(200, std::string(1001, 'x'), "", false));
    } else {
      std::string headers;
      for (int i = 0; i < 300; ++i) headers += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
      SendAll(fd, Response(200, "small", headers));
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_seen.clear();
    Http_StartGet(server.Url(c.path).c_str(), Record, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_NE(g_seen[0].error.find(c.error), std::string::npos) << g_seen[0].error;
  }
}

TEST_F(HttpRequests, RedirectsAreFollowedAndEveryAnswerKeepsItsStatusAndBody) {
  ScriptedHttpServer server([](int fd, const HttpExchange& r) {
    if (r.Has("GET /moved "))
      SendAll(fd, Response(302, "", "Location: /final\r\n"));
    else if (r.Has("GET /final "))
      SendAll(fd, Response(200, "final"));
    else if (r.Has("GET /empty "))
      SendAll(fd, Response(200, ""));
    else
      SendAll(fd, Response(404, "nope"));
  });
  struct Case {
    const char* path;
    int32_t status;
    const char* body;
  };
  const Case cases[] = {{"/moved", 200, "final"}, {"/missing", 404, "nope"}, {"/empty", 200, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_seen.clear();
    Http_StartGet(server.Url(c.path).c_str(), Record, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_EQ(g_seen[0].status, c.status);
    EXPECT_EQ(g_seen[0].body, c.body);
    EXPECT_EQ(g_seen[0].error, "");
  }
}

// Cookies live in one store for every request; a request made without
// cookies neither sends them nor is given the store's. The header map keeps
// the first of two Set-Cookie lines.
TEST_F(HttpRequests, CookiesAreSharedInMemoryUnlessARequestGoesWithout) {
  ScriptedHttpServer server([](int fd, const HttpExchange& r) {
    if (r.Has("GET /set "))
      SendAll(fd, Response(200, "set", "Set-Cookie: first=1; Path=/\r\nSet-Cookie: second=2; Path=/\r\n"));
    else
      SendAll(fd, Response(200, "seen"));
  });
  Http_StartGet(server.Url("/set").c_str(), Record, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
  EXPECT_EQ(g_seen[0].cookieHeader, "first=1; Path=/");

  Http_StartGet(server.Url("/check").c_str(), Record, nullptr, nullptr);
  Http_StartRequest(server.Url("/own").c_str(), "GET", "Cookie: mine=3\r\n", nullptr, Record, nullptr, nullptr, -1,
                    true);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 3; }));
  for (const HttpExchange& r : server.Requests()) {
    if (r.Has("/check")) {
      EXPECT_TRUE(r.Has("first=1")) << r.head;
      EXPECT_TRUE(r.Has("second=2")) << r.head;
    }
    if (r.Has("/own")) {
      EXPECT_TRUE(r.Has("\r\nCookie: mine=3\r\n")) << r.head;
      EXPECT_FALSE(r.Has("first=1")) << r.head;
    }
  }
}

// What leaves for each kind of request: the request line, the headers and
// the body bytes.
TEST_F(HttpRequests, EachKindOfRequestSendsItsMethodHeadersAndBody) {
  ScriptedHttpServer server([](int fd, const HttpExchange&) { SendAll(fd, Response(200, "ok")); });
  struct Case {
    std::function<HTTP_REQ_CONTEXT*()> start;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string body;
  };
  const std::string url = server.Url("/k");
  const Case cases[] = {
      {[&] { return Http_StartPost(url.c_str(), "a=1&b=2", Record, nullptr, nullptr); },
       {"POST /k HTTP/1.1\r\n", "Content-Type: application/x-www-form-urlencoded\r\n", "User-Agent: Corvid HTTP\r\n"},
       {},
       "a=1&b=2"},
      {[&] {
         return Http_StartRequest(url.c_str(), "PUT", "X-One: 1\r\nbroken line\r\n: no key\r\n", "0123456789", Record,
                                  nullptr, nullptr, 4, false);
       },
       {"PUT /k HTTP/1.1\r\n", "X-One: 1\r\n", "Content-Length: 4\r\n"},
       {"broken line", "no key", "Content-Type:"},
       "0123"},
      {[&] { return Http_StartRequest(url.c_str(), "DELETE", nullptr, nullptr, Record, nullptr, nullptr, -1, false); },
       {"DELETE /k HTTP/1.1\r\n"},
       {"Content-Length"},
       ""},
  };
  for (const Case& c : cases) {
    const size_t before = server.Requests().size();
    g_seen.clear();
    c.start();
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_EQ(g_seen[0].body, "ok");
    const std::vector<HttpExchange> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const HttpExchange& r = requests.back();
    for (const std::string& text : c.present) EXPECT_TRUE(r.Has(text)) << text << " in\n" << r.head;
    for (const std::string& text : c.absent) EXPECT_FALSE(r.Has(text)) << text << " in\n" << r.head;
    EXPECT_EQ(r.body, c.body);
  }
}

// Extensions start POSTs and general requests through the runner interface
// (slots 34 and 35); the cleanup callback runs after the result.
TEST_F(HttpRequests, TheRunnerInterfaceStartsPostsAndGeneralRequests) {
  ScriptedHttpServer server([](int fd, const HttpExchange&) { SendAll(fd, Response(200, "ok")); });
  TGRunnerInterface t{};
  RunnerInterface_Fill(&t);
  static int cleanups = 0;
  cleanups = 0;
  const auto cleanup = [](HTTP_REQ_CONTEXT*) { ++cleanups; };
  t.HttpPost(server.Url("/post").c_str(), "x=1", Record, cleanup, nullptr);
  t.HttpRequest(server.Url("/put").c_str(), "PUT", "X-Ext: 1\r\n", "abcdef", Record, cleanup, nullptr, 3);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 2; }));
  EXPECT_EQ(cleanups, 2);
  for (const HttpExchange& r : server.Requests()) {
    if (r.Has("POST /post ")) {
      EXPECT_EQ(r.body, "x=1");
    }
    if (r.Has("PUT /put ")) {
      EXPECT_TRUE(r.Has("\r\nX-Ext: 1\r\n"));
      EXPECT_EQ(r.body, "abc");
    }
  }
}

TEST_F(HttpRequests, AnHttpUrlOnPort443GoesOverTls) {
  struct Case {
    const char* url;
    const char* effective;
  };
  const Case cases[] = {
      {"http://example.com:443/a?b=1", "https://example.com:443/a?b=1"},
      {"HTTP://example.com:443/", "https://example.com:443/"},
      {"http://example.com:8080/x", "http://example.com:8080/x"},
      {"http://example.com/x", "http://example.com/x"},
      {"https://example.com:443/", "https://example.com:443/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Http_EffectiveUrl(c.url), c.effective) << c.url;
}

// A method that is not an HTTP token would rewrite the request line: the
// request fails without sending anything.
TEST_F(HttpRequests, AMethodThatIsNotATokenFailsTheRequest) {
  ScriptedHttpServer server([](int fd, const HttpExchange&) { SendAll(fd, Response(200, "ok")); });
  for (const char* method : {"GET /x HTTP/1.1\r\nX-Evil: 1\r\n", "PO ST", ""}) {
    g_seen.clear();
    Http_StartRequest(server.Url("/m").c_str(), method, "", nullptr, Record, nullptr, nullptr, -1, false);
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_NE(g_seen[0].error.find("not a valid HTTP token"), std::string::npos);
    EXPECT_EQ(g_seen[0].status, 200);  // no response: the status it was made with
  }
  EXPECT_TRUE(server.Requests().empty());
}

// The peer stalls until the test lets it go: a shutdown that waited for the
// transfer to end would return only after the peer gave up waiting.
TEST_F(HttpRequests, ShutdownAbortsRunningTransfersAndJoinsTheirWorkers) {
  Gate gate;
  std::atomic<bool> peerLetGo{false};
  ScriptedHttpServer server([&](int fd, const HttpExchange&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc");
    gate.Wait();
    peerLetGo = true;
  });
  Http_StartGet(server.Url("/stall").c_str(), Record, nullptr, nullptr);
  ASSERT_TRUE(server.WaitForRequests(1));
  Http_Shutdown();
  EXPECT_EQ(Http_RunningCount(), 0);
  EXPECT_FALSE(peerLetGo) << "the shutdown waited for the stalled peer";
  gate.Open();
  Run_ClearDeferredCallbacks();  // the records go with the list, undelivered
  EXPECT_TRUE(g_seen.empty());
}

// ---------------------------------------------------------------------------
// TLS: a CA, a certificate for 127.0.0.1 and one for another name, made with
// the openssl command; the Python peer serves one of them.

class HttpTls : public HttpRequests {
 protected:
  static void SetUpTestSuite() {
    s_dir = (std::filesystem::temp_directory_path() / ("corvid-tls-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(s_dir);
    const std::string script = std::string(testprograms::kTestsDir) + "/network/peers/make_certs.sh";
    s_ready = std::system(("sh " + script + " " + s_dir + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }
  std::string Peer() const { return std::string(testprograms::kTestsDir) + "/network/peers/https_server.py"; }
  static inline std::string s_dir;
  static inline bool s_ready = false;
};

TEST_F(HttpTls, PeersAreVerifiedByTheirChainAndTheirName) {
  ASSERT_TRUE(s_ready) << "openssl could not make the test certificates";
  struct Case {
    const char* cert;
    bool trustCA;
    bool succeeds;
    const char* why;
  };
  const Case cases[] = {
      {"local", true, true, "a chain to the trusted CA and the right name"},
      {"local", false, false, "a CA nobody trusts"},
      {"other", true, false, "a certificate for another host"},
      {"self", true, false, "a self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_seen.clear();
    nettest::PythonPeer peer(Peer(), {s_dir + "/" + c.cert + ".crt", s_dir + "/" + c.cert + ".key"});
    ASSERT_NE(peer.port, 0);
    Http_SetExtraTrustedCAFile(c.trustCA ? (s_dir + "/ca.crt").c_str() : nullptr);
    Http_StartGet(("https://127.0.0.1:" + std::to_string(peer.port) + "/").c_str(), Record, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([] { return g_seen.size() == 1; }));
    EXPECT_EQ(g_seen[0].error.empty(), c.succeeds) << g_seen[0].error;
    EXPECT_EQ(g_seen[0].body, c.succeeds ? "secure" : "");
  }
}

}  // namespace
}  // namespace httprequests_test
