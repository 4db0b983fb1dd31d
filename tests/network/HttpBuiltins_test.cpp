// The http built-ins as a script meets them: the ids they return and the
// maps of the HTTP events (Other 62) an instance receives, the request each
// one sends to a scripted server on 127.0.0.1, header maps, buffer bodies,
// downloads to files, and the live-wallpaper refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "FileSystem/FileSystem.h"
#include "Function/Function_File.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "files/FileTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "network/NetworkTestSupport.h"
#include "objects/InstanceFixtures.h"
#include "support/AsyncListenerTest.h"
#include "support/CaptureConsoles.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace httpbuiltins_test {
namespace {

using asynctest::AsyncListenerTest;
using asynctest::EventMap;
using asynctest::EventMapOf;
using builtintest::Value;
using nettest::Gate;
using nettest::HttpExchange;
using nettest::Response;
using nettest::ScriptedHttpServer;
using nettest::SendAll;

class HttpBuiltins : public AsyncListenerTest {
 protected:
  void SetUp() override {
    AsyncListenerTest::SetUp();
    RegisterOnce([] {
      File_RegisterFunctions();
      Buffer_RegisterFunctions();
    });
    Listen(kAsyncEvent_Http, [this](CInstance*, CInstance*) {
      EventMap m = EventMapOf(g_AsyncLoadMapIndex);
      (m["status"] == "1" && !m.count("result") ? progress : results).push_back(m);
    });
    ASSERT_FALSE(area.base.empty());
  }
  void TearDown() override {
    PumpAll();
    g_CommandLine.wallpaper = false;
    AsyncListenerTest::TearDown();
  }

  void PumpAll() {
    const auto end = testpatience::Deadline();
    while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(AsyncRequest_Count(), 0);
  }
  // A ds_map holding the pairs; destroyed with the test's maps.
  int32_t Headers(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const int32_t index = DsMap_Create(16);
    CDS_Map* map = DsMap_Get(index);
    for (const auto& [k, v] : pairs) map->AddKeyValue(k.c_str(), 0, v.c_str());
    maps.push_back(index);
    return index;
  }
  std::string Save(const std::string& rest) const { return area.base + "/save/" + rest; }

  TempSaveArea area{"corvid-httpbuiltins"};
  std::vector<EventMap> results;
  std::vector<EventMap> progress;
  std::vector<int32_t> maps;
};

ScriptedHttpServer::Handler Routes() {
  return [](int fd, const HttpExchange& r) {
    if (r.Has("GET /missing "))
      SendAll(fd, Response(404, "nope"));
    else if (r.Has("GET /empty "))
      SendAll(fd, Response(200, ""));
    else
      SendAll(fd, Response(200, "body of " + r.head.substr(0, r.head.find(' ')), "X-Reply: yes\r\n"));
  };
}

TEST_F(HttpBuiltins, RequestsReturnTheIdTheirEventCarries) {
  ScriptedHttpServer server(Routes());
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* result;
    const char* httpStatus;
    const char* status;
  };
  const std::string url = server.Url("/data");
  const Case cases[] = {
      {"http_get", {url}, "body of GET", "200", "0"},
      {"http_post_string", {url, "k=v"}, "body of POST", "200", "0"},
      {"http_request", {url, "PATCH", -1, "x"}, "body of PATCH", "200", "0"},
      {"http_get", {server.Url("/missing")}, "nope", "404", "0"},
      {"http_get", {server.Url("/empty")}, "", "200", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    const Value id = Call(c.name, c.args);
    ASSERT_GE(id.Number(), 0);
    PumpAll();
    ASSERT_EQ(results.size(), 1u);
    EventMap& m = results[0];
    EXPECT_EQ(m["id"], std::to_string(int(id.Number())));
    EXPECT_EQ(m["url"], c.args[0].Text());
    EXPECT_EQ(m["result"], c.result);
    EXPECT_EQ(m["http_status"], c.httpStatus);
    EXPECT_EQ(m["status"], c.status);
    EXPECT_TRUE(m.count("response_headers"));
  }
}

TEST_F(HttpBuiltins, UrlsThatAreNotHttpStartNothing) {
  for (const char* url : {"ftp://127.0.0.1/", "HTTP://127.0.0.1/", "http:/127.0.0.1", "127.0.0.1/x", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Call("http_get", {url}).Number(), -1);
    EXPECT_EQ(Call("http_post_string", {url, "x"}).Number(), -1);
    EXPECT_EQ(Call("http_request", {url, "GET", -1, ""}).Number(), -1);
    EXPECT_EQ(Call("http_get_file", {url, "f.txt"}).Number(), -1);
    EXPECT_EQ(AsyncRequest_Count(), 0);
  }
}

TEST_F(HttpBuiltins, HeaderMapsShapeWhatIsSent) {
  ScriptedHttpServer server(Routes());
  const int32_t buffer = BufferManager_CreateBuffer(100, 1, 1);
  std::vector<uint8_t> hundred(100);
  for (int i = 0; i < 100; ++i) hundred[size_t(i)] = uint8_t('a' + i % 26);
  BufferManager_Get(buffer)->WriteBytes(hundred.data(), 1, 100);
  const std::string first60(hundred.begin(), hundred.begin() + 60);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    Value body;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string sent;
  };
  const Case cases[] = {
      {"a buffer and Content-Length 60", {{"Content-Length", "60"}}, buffer, {"\r\nContent-Length: 60\r\n"}, {},
       first60},
      {"the key in lower case", {{"content-length", "60"}}, buffer, {"\r\ncontent-length: 60\r\n"}, {}, first60},
      {"a text and a shorter Content-Length", {{"Content-Length", "5"}}, Value("hello world"),
       {"\r\nContent-Length: 5\r\n"}, {}, "hello"},
      {"a Cookie entry", {{"Cookie", "mine=1"}}, Value(""), {"\r\nCookie: mine=1\r\n"}, {}, ""},
      {"entries that would change the framing",
       {{"X-Good", "1"}, {"X-Evil", "a\r\nInjected: 1"}, {"Bad:Key", "v"}, {"", "v"}, {"X-Lf", "a\nb"}},
       Value(""),
       {"\r\nX-Good: 1\r\n"},
       {"Injected", "Bad", "X-Lf", "\r\n: v"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server.Requests().size();
    ASSERT_GE(Call("http_request", {server.Url("/h"), "POST", Headers(c.headers), c.body}).Number(), 0);
    PumpAll();
    const std::vector<HttpExchange> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const HttpExchange& r = requests.back();
    for (const std::string& text : c.present) EXPECT_TRUE(r.Has(text)) << text << " in\n" << r.head;
    for (const std::string& text : c.absent) EXPECT_FALSE(r.Has(text)) << text << " in\n" << r.head;
    EXPECT_EQ(r.body, c.sent);
  }
  EXPECT_NE(consoles->Text().find("http_request: header \"X-Evil\" left out"), std::string::npos);
  EXPECT_NE(consoles->Text().find("http_request: header \"Bad:Key\" left out"), std::string::npos);
  // A map index that names no map sends no extra headers.
  ASSERT_GE(Call("http_request", {server.Url("/none"), "GET", 9999, ""}).Number(), 0);
  PumpAll();
  EXPECT_TRUE(server.Requests().back().Has("GET /none HTTP/1.1\r\n"));
}

TEST_F(HttpBuiltins, AnEmptyBufferBodyReceivesTheAnswerAtItsPosition) {
  ScriptedHttpServer server(Routes());
  const int32_t buffer = BufferManager_CreateBuffer(4, 1, 1);  // a grow buffer
  BufferManager_Get(buffer)->Seek(eBufferSeek_Start, 2);
  ASSERT_GE(Call("http_request", {server.Url("/into"), "GET", -1, buffer}).Number(), 0);
  PumpAll();
  ASSERT_EQ(results.size(), 1u);
  EventMap& m = results[0];
  const std::string body = "body of GET";
  EXPECT_EQ(m["result"], std::to_string(2 + body.size()));
  EXPECT_EQ(m["contentLength"], std::to_string(body.size()));
  EXPECT_EQ(m["sizeDownloaded"], std::to_string(body.size()));
  EXPECT_EQ(m["status"], "0");
  IBuffer* b = BufferManager_Get(buffer);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->GetData()) + 2, body.size()), body);
  EXPECT_EQ(b->m_RefCount.load(), 0);
}

// Progress maps come from the end of the headers (none of the body yet) to
// the last bytes, one each time bytes came: the pumps while the server waits
// fire none. The worker publishes each step on its own, so a pump can
// fall between the headers and the first bytes even when both arrive in one
// packet: the server pauses at each step, and the test waits for the map of
// that step rather than taking the first map it sees.
TEST_F(HttpBuiltins, ProgressMapsCarryTheBytesSoFarAndMinusOneWithoutALength) {
  struct Case {
    const char* lengthHeader;
    const char* contentLength;
  };
  for (const Case& c : {Case{"", "-1"}, Case{"Content-Length: 6\r\n", "6"}}) {
    SCOPED_TRACE(c.contentLength);
    progress.clear();
    results.clear();
    Gate headersRead, firstBytesSeen;
    ScriptedHttpServer server([&](int fd, const HttpExchange&) {
      SendAll(fd, std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n") + c.lengthHeader + "\r\n");
      headersRead.Wait();
      SendAll(fd, "abc");
      firstBytesSeen.Wait();
      SendAll(fd, "def");
    });
    const Value id = Call("http_get", {server.Url("/slow")});
    const auto pumpUntilProgress = [&](const std::string& size) {
      const auto end = testpatience::Deadline();
      while (std::chrono::steady_clock::now() < end) {
        if (!progress.empty() && progress.back()["sizeDownloaded"] == size) return true;
        AsyncRequest_Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    };
    EXPECT_TRUE(pumpUntilProgress("0"));
    headersRead.Open();
    EXPECT_TRUE(pumpUntilProgress("3"));
    const size_t told = progress.size();
    for (int i = 0; i < 20; ++i) AsyncRequest_Pump();
    EXPECT_EQ(progress.size(), told) << "progress with no byte come";
    firstBytesSeen.Open();
    PumpAll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["result"], "abcdef");
    // Every map names the request and the length from the first one on; the
    // sizes grow with each and never pass the body the result holds.
    const EventMap same{{"id", std::to_string(int(id.Number()))},
                        {"status", "1"},
                        {"url", server.Url("/slow")},
                        {"contentLength", c.contentLength}};
    int32_t last = -1;
    for (EventMap m : progress) {
      const int32_t size = std::stoi(m["sizeDownloaded"]);
      EXPECT_GT(size, last);
      EXPECT_LE(size, 6);
      last = size;
      m.erase("sizeDownloaded");
      EXPECT_EQ(m, same);
    }
  }
}

TEST_F(HttpBuiltins, DownloadsToFilesMakeTheirFoldersAndKeepTheOldFileOnFailure) {
  ScriptedHttpServer server(Routes());
  const Value id = Call("http_get_file", {server.Url("/file"), "one/two/got.txt"});
  ASSERT_GE(id.Number(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Save("one/two")));  // before the request ends
  PumpAll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "0");
  EXPECT_EQ(results[0]["result"], Save("one/two/got.txt"));
  EXPECT_EQ(ReadText(Save("one/two/got.txt")), "body of GET");

  // A 404 and a refused connection leave the file as it was.
  const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::ClosedPort()) + "/";
  for (const std::string& url : {server.Url("/missing"), closed}) {
    SCOPED_TRACE(url);
    results.clear();
    ASSERT_GE(Call("http_get_file", {url, "one/two/got.txt"}).Number(), 0);
    PumpAll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "-1");
    EXPECT_EQ(ReadText(Save("one/two/got.txt")), "body of GET");
  }

  // Names the save area refuses, or whose path is too long, start nothing.
  for (const std::string& name : {std::string("../outside/x.txt"), std::string(1100, 'n')}) {
    EXPECT_EQ(Call("http_get_file", {server.Url("/file"), name}).Number(), -1);
    EXPECT_EQ(AsyncRequest_Count(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(area.base + "/outside"));
}

// Each step of a file write the tests watch: whether the frame's thread made
// it, and the step that is made to fail (EIO).
std::thread::id s_frameThread;
std::atomic<int> s_stepsOnTheFrame{0};
std::atomic<int> s_stepsOffTheFrame{0};
std::atomic<int> s_failingStep{-1};
int WatchWriteStep(FileSystemStep step) {
  (std::this_thread::get_id() == s_frameThread ? s_stepsOnTheFrame : s_stepsOffTheFrame)++;
  return int(step) == s_failingStep ? EIO : 0;
}

// However large a download, the frame neither writes nor frees it: the
// request's worker writes the file. A write that fails keeps the old file,
// says why, and the event's status is -1.
TEST_F(HttpBuiltins, DownloadsAreWrittenOffTheFrameAndAFailedWriteKeepsTheOldFile) {
  ScriptedHttpServer server(Routes());
  s_frameThread = std::this_thread::get_id();
  s_stepsOnTheFrame = 0;
  s_stepsOffTheFrame = 0;
  s_failingStep = -1;
  FileSystem_SetFaultHook(WatchWriteStep);
  ASSERT_GE(Call("http_get_file", {server.Url("/file"), "got.txt"}).Number(), 0);
  PumpAll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "0");
  EXPECT_EQ(ReadText(Save("got.txt")), "body of GET");
  EXPECT_EQ(s_stepsOnTheFrame.load(), 0);
  EXPECT_GT(s_stepsOffTheFrame.load(), 0);

  for (FileSystemStep failing : {FileSystemStep::CreateTemp, FileSystemStep::Write, FileSystemStep::Rename}) {
    SCOPED_TRACE(int(failing));
    results.clear();
    s_failingStep = int(failing);
    ASSERT_GE(Call("http_get_file", {server.Url("/second"), "got.txt"}).Number(), 0);
    PumpAll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "-1");
    EXPECT_EQ(ReadText(Save("got.txt")), "body of GET");
    EXPECT_NE(consoles->Text().find("Error! unable to write file '" + Save("got.txt") + "'"), std::string::npos);
  }
  FileSystem_SetFaultHook(nullptr);
  EXPECT_EQ(s_stepsOnTheFrame.load(), 0);
}

TEST_F(HttpBuiltins, ALiveWallpaperMayNotStartRequests) {
  g_CommandLine.wallpaper = true;
  for (const char* name : {"http_get", "http_post_string", "http_request", "http_get_file",
                           "http_get_request_crossorigin", "http_set_request_crossorigin"}) {
    SCOPED_TRACE(name);
    builtintest::CallResult r =
        builtintest::Call(name, {"http://127.0.0.1:1/", "b", -1, "d"});
    EXPECT_NE(r.errors.find(std::string("Error :: ") + name + " invalid in a Live Wallpaper"), std::string::npos)
        << r.errors;
  }
  EXPECT_EQ(AsyncRequest_Count(), 0);
  g_CommandLine.wallpaper = false;
  EXPECT_EQ(Call("http_get_request_crossorigin", {}).Text(), "");
  EXPECT_EQ(Call("http_set_request_crossorigin", {"use-credentials"}).Kind(), VALUE_UNDEFINED);
}

}  // namespace
}  // namespace httpbuiltins_test
