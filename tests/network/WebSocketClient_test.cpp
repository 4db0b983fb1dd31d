// The WebSocket client: the URL parser's table, then connections to a Python
// peer (python3-websockets) over ws and wss and to scripted peers that break
// the protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Hash.h"
#include "Network/Network_Main.h"
#include "Network/Network_WebSocketClient.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Base64.h"
#include "network/NetworkTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace websocketclient_test {
namespace {

using nettest::HttpExchange;
using nettest::SendAll;

// URL parsing is checked first on its own, since each connection below is opened from a parsed
// URL. WebSocketPeer then runs every one of its tests twice, over ws and over wss, against a
// Python server started anew for each test. The last test replaces that server with lambdas that
// write raw bytes, using AcceptFor, KeyOf and Upgrade to complete a correct handshake where the
// breach is meant to come after it. Connection state, messages and console lines turn up some time
// after the call that causes them, so the tests poll through WaitUntil or ReceiveN and do not
// expect them at once.
TEST(WebSocketURLParse, ValidURLsGiveTheirPartsAndOthersTheirError) {
  struct Case {
    const char* text;
    bool defaultSecure;
    bool ok;
    int32_t secure;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"ws://example.com:8080/chat?room=1", false, true, 0, "example.com", 8080, "/chat?room=1"},
      {"wss://example.com", false, true, 1, "example.com", 443, "/"},
      {"example.com:9000", true, true, 1, "example.com", 9000, "/"},
      {"ws://h", true, true, 0, "h", 80, "/"},
      {"ws://[::1]:81/x", false, true, 0, "[::1]", 81, "/x"},
      {"http://example.com/", false, false, 0, "", 0, ""},
      {"ws://example.com:/", false, false, 0, "", 0, ""},
      {"ws://example.com:70000/", false, false, 0, "", 0, ""},
      {"ws://example.com?x=1", false, false, 0, "", 0, ""},
      {"ws://", false, false, 0, "", 0, ""},
      {"ws://exa mple.com/", false, false, 0, "", 0, ""},
      {"ws://example.com/a\r\nX-Evil: 1", false, false, 0, "", 0, ""},
      {"ws://[::1/x", false, false, 0, "", 0, ""},
      {"", false, false, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WebSocketURL url;
    std::string error;
    EXPECT_EQ(ParseWebSocketURL(&url, c.text, c.defaultSecure, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(url.secure, c.secure);
      EXPECT_EQ(url.host, c.host);
      EXPECT_EQ(url.port, c.port);
      EXPECT_EQ(url.path, c.path);
    } else {
      // A refused URL is judged by its message alone; the zeros and empty strings in its row are
      // not compared.
      EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.text + "'");
    }
  }
}

// Polls every 2 ms until the condition holds or time is up. The condition is asked once more at
// the end, even after it was true, so it must stay true and bear an extra call.
template <typename Done>
bool WaitUntil(Done done, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

struct Received {
  std::string bytes;
  bool text;
};

// Collects n messages (waiting at most two minutes).
std::vector<Received> ReceiveN(WebSocketClient& client, size_t n) {
  std::vector<Received> out;
  WaitUntil([&] {
    const uint8_t* bytes;
    size_t length;
    bool text;
    // Takes everything that is waiting, so the result can hold more than n messages; after a
    // timeout it holds fewer. Callers therefore check the size before they index. The bytes are
    // copied at once, so nothing depends on how long the client keeps them.
    while (client.Receive(&bytes, &length, &text))
      out.push_back({std::string(reinterpret_cast<const char*>(bytes), length), text});
    return out.size() >= n;
  });
  return out;
}

// The Python peer over ws or wss (certificates made for the suite).
class WebSocketPeer : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time out of each other's directory.
    s_dir = (std::filesystem::temp_directory_path() / ("corvid-wss-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(s_dir);
    const std::string script = std::string(testprograms::kTestsDir) + "/network/peers/make_certs.sh";
    s_certs = std::system(("sh " + script + " " + s_dir + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }
  void SetUp() override {
    // The script's outcome is only stored by the suite's set-up; it is checked here, where a
    // failed assertion keeps the test body from running.
    ASSERT_TRUE(s_certs);
    std::vector<std::string> args;
    // For wss the peer serves local.crt with its key, and the client is told of the CA that goes
    // with it.
    if (GetParam()) {
      args = {s_dir + "/local.crt", s_dir + "/local.key"};
      Http_SetExtraTrustedCAFile((s_dir + "/ca.crt").c_str());
    }
    peer = std::make_unique<nettest::PythonPeer>(std::string(testprograms::kTestsDir) + "/network/peers/ws_server.py",
                                                 args);
    ASSERT_NE(peer->port, 0) << "python3-websockets is needed for these tests";
  }
  void TearDown() override {
    // Both settings are global to the process and would otherwise carry over into later tests.
    Http_SetExtraTrustedCAFile(nullptr);
    WebSocket_SetMaxMessage(0);
  }
  std::unique_ptr<WinHTTPWebSocketClient> Connect(const std::string& path) {
    WebSocketURL url;
    const std::string text =
        std::string(GetParam() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(peer->port) + path;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(ParseWebSocketURL(&url, text.c_str(), false, nullptr));
    // 7 is the id that appears as "Socket(7)" in the console lines checked below; the null is the
    // subprotocol, for which the last test passes "chat".
    return std::make_unique<WinHTTPWebSocketClient>(7, url, nullptr);
  }

  static inline std::string s_dir;
  static inline bool s_certs = false;
  CaptureConsoles consoles;
  std::unique_ptr<nettest::PythonPeer> peer;
};

TEST_P(WebSocketPeer, QueuedMessagesComeBackInOrderWithTheirTypes) {
  auto client = Connect("/echo");
  ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected) << consoles.Text();
  EXPECT_EQ(client->PollConnect(), kWebSocket_Connected);
  EXPECT_TRUE(client->Send("one", 3, true));
  // The zero byte inside shows that the given length counts, not a terminator. The comparison
  // below needs an explicit length too, or the expected string would end after "t".
  EXPECT_TRUE(client->Send("t\0o", 3, false));
  EXPECT_TRUE(client->Send("three", 5, true));
  const std::vector<Received> got = ReceiveN(*client, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, "one");
  EXPECT_TRUE(got[0].text);
  EXPECT_EQ(got[1].bytes, std::string("t\0o", 3));
  EXPECT_FALSE(got[1].text);
  EXPECT_EQ(got[2].bytes, "three");
  EXPECT_TRUE(got[2].text);
  EXPECT_NE(consoles.Text().find("Socket(7): WebSocket connection established\n"), std::string::npos);
}

TEST_P(WebSocketPeer, ALongMessageArrivesWhole) {
  auto client = Connect("/big");
  ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected) << consoles.Text();
  const std::vector<Received> got = ReceiveN(*client, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].bytes.size(), 10000u);
  EXPECT_FALSE(got[0].text);
  // Samples 11 bytes, from 0 to 9970; byte 997, for one, must be 997 % 251 = 244. A lost or
  // repeated piece shifts the pattern unless its length is a multiple of 251.
  for (size_t i = 0; i < 10000; i += 997) EXPECT_EQ(uint8_t(got[0].bytes[i]), uint8_t(i % 251));
}

TEST_P(WebSocketPeer, AMessageOverTheMaximumClosesTheConnection) {
  WebSocket_SetMaxMessage(5000);
  auto client = Connect("/big");
  ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
  ASSERT_TRUE(WaitUntil([&] { return client->IsClosed(); }));
  const uint8_t* bytes;
  size_t length;
  bool text;
  // Nothing of the 10,000-byte message is handed over, not even the 5,000 bytes that would have
  // fitted.
  EXPECT_FALSE(client->Receive(&bytes, &length, &text));
  EXPECT_NE(consoles.Text().find("a message longer than the maximum"), std::string::npos);
}

TEST_P(WebSocketPeer, ARefusedUpgradePrintsItsStatusAndBodyLinesThenFails) {
  auto client = Connect("/notfound");
  ASSERT_TRUE(WaitUntil([&] { return client->PollConnect() != kWebSocket_Connecting; }));
  EXPECT_EQ(client->PollConnect(), kWebSocket_Failed);
  const std::string text = consoles.Text();
  EXPECT_NE(text.find("Socket(7): Bad HTTP response code from server (404)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Socket(7): first line\nSocket(7): second line\n"), std::string::npos) << text;
  EXPECT_FALSE(client->Send("x", 1, true));
}

TEST_P(WebSocketPeer, AfterTheServerClosesSendingIsRefused) {
  auto client = Connect("/close");
  ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
  EXPECT_TRUE(client->Send("bye", 3, true));
  ASSERT_TRUE(WaitUntil([&] { return client->IsClosed(); }));
  // Sent only after IsClosed holds; before that the client could still accept it.
  EXPECT_FALSE(client->Send("late", 4, true));
  const std::string text = consoles.Text();
  EXPECT_NE(text.find("Socket(7) - Lost connection to 127.0.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Attempted to send packet on closed WebSocket\n"), std::string::npos) << text;
}

TEST_P(WebSocketPeer, PingsAreAnswered) {
  auto client = Connect("/ping");
  ASSERT_EQ(client->WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
  // The test sends nothing itself: the proof is the peer's own message.
  const std::vector<Received> got = ReceiveN(*client, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "pong seen");
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, WebSocketPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wss" : "ws"; });

// ---------------------------------------------------------------------------
// Scripted peers that break the protocol.

std::string AcceptFor(const std::string& key) {
  // The answer the WebSocket standard (RFC 6455) asks of a server: the SHA-1 of the client's key
  // followed by a fixed string, in base64.
  SHA1Context sha;
  SHA1_Init(&sha);
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1_Update(&sha, input.data(), int32_t(input.size()));
  SHA1_Final(&sha);
  uint8_t digest[20];
  // Writes each 32-bit word with its highest byte first, whatever the machine's byte order:
  // digest[6] is bits 8 to 15 of H[1].
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) digest[i * 4 + b] = uint8_t(sha.H[i] >> (24 - 8 * b));
  // 20 bytes become 28 characters and a terminator, well within 64.
  char text[64];
  base64_encode(digest, 20, text, sizeof text);
  return text;
}

std::string KeyOf(const HttpExchange& r) {
  const size_t at = r.head.find("Sec-WebSocket-Key: ");
  // 19 is the length of "Sec-WebSocket-Key: ". With the header at 100 and the line break at 143,
  // the key is 143 - 100 - 19 = 24 characters. A request without the header gives an empty string.
  return at == std::string::npos ? "" : r.head.substr(at + 19, r.head.find("\r\n", at) - at - 19);
}

std::string Upgrade(const std::string& accept) {
  // Ends with the blank line that closes the head, so a frame appended to it reaches the client in
  // the same write.
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

TEST(WebSocketBrokenPeer, EachBreachFailsOrClosesTheClient) {
  struct Case {
    const char* what;
    std::function<void(int, const HttpExchange&)> peer;
    int connect;        // what PollConnect settles on
    const char* line;   // on the debug console
  };
  const uint8_t key[4] = {9, 9, 9, 9};
  // The first two peers spoil the handshake, so the client never connects. The other two answer it
  // correctly and then send a bad frame: a masked one, which only clients may send, and one
  // starting with 0xC1, the final-frame bit, a reserved bit and opcode 1 for text. No extension
  // was agreed that would give the reserved bit a meaning.
  const Case cases[] = {
      {"a wrong accept value", [](int fd, const HttpExchange&) { SendAll(fd, Upgrade("d3JvbmcgdmFsdWUgaGVyZQ==")); },
       kWebSocket_Failed, "wrong Sec-WebSocket-Accept"},
      {"an answer over 16 KiB",
       [](int fd, const HttpExchange&) {
         SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n");
       },
       kWebSocket_Failed, "larger than 16 KiB"},
      {"a masked frame from the server",
       [&](int fd, const HttpExchange& r) {
         std::vector<uint8_t> frame;
         WebSocket_AppendFrame(&frame, kWebSocket_Text, true, key, "hi", 2);
         SendAll(fd, Upgrade(AcceptFor(KeyOf(r))) + std::string(frame.begin(), frame.end()));
         // Lingers so that the client can act on the frame before the peer is done with the
         // connection.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
       },
       kWebSocket_Connected, "WebSocket protocol error: a masked frame"},
      {"reserved bits",
       [](int fd, const HttpExchange& r) {
         SendAll(fd, Upgrade(AcceptFor(KeyOf(r))) + std::string("\xC1\x02hi", 4));
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
       },
       kWebSocket_Connected, "WebSocket protocol error: reserved bits set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so that a line from an earlier one cannot satisfy the search.
    CaptureConsoles consoles;
    nettest::ScriptedHttpServer server(c.peer);
    WebSocketURL url;
    ASSERT_TRUE(ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(server.port) + "/").c_str(), false,
                                  nullptr));
    WinHTTPWebSocketClient client(3, url, "chat");
    ASSERT_TRUE(WaitUntil([&] { return client.PollConnect() != kWebSocket_Connecting; }));
    // The bad frame may already have closed the connection by now; that shows in IsClosed, while
    // PollConnect keeps the outcome of the handshake.
    EXPECT_EQ(client.PollConnect(), c.connect);
    if (c.connect == kWebSocket_Connected) {
      EXPECT_TRUE(WaitUntil([&] { return client.IsClosed(); }));
      const uint8_t* bytes;
      size_t length;
      bool text;
      EXPECT_FALSE(client.Receive(&bytes, &length, &text));
    }
    EXPECT_TRUE(WaitUntil([&] { return consoles.Text().find(c.line) != std::string::npos; })) << consoles.Text();
    // The handshake as sent.
    ASSERT_TRUE(server.WaitForRequests(1));
    const HttpExchange r = server.Requests()[0];
    EXPECT_TRUE(r.Has("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(r.Has("\r\nSec-WebSocket-Version: 13\r\n"));
    EXPECT_TRUE(r.Has("\r\nSec-WebSocket-Protocol: chat\r\n"));
    EXPECT_TRUE(r.Has("\r\nUser-Agent: Corvid\r\n"));
    EXPECT_EQ(KeyOf(r).size(), 24u);  // 16 random bytes in base64
  }
}

}  // namespace
}  // namespace websocketclient_test
