// RFC 6455 on text and on closes, at both ends of the engine's WebSocket
// connections: a text message that is not UTF-8 (whole, split over
// fragments, split between reads) is closed with 1007; a peer's close is
// answered with its code, a close no peer may send with 1002; real peers
// (python3-websockets) see clean closes, read 1007, and read the client's
// 1009 even while sending in a tight loop. And one peer growing one 64 MiB
// message through continuation frames: the held bytes are never copied
// again as it grows, each pass takes no more than its byte budget.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketClient.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Data_Structures.h"
#include "network/NetworkEventTest.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace websocketprotocol_test {
namespace {

using Event = WebSocketReader::Event;
constexpr uint8_t kMaskKey[4] = {0x5A, 0x01, 0xC3, 0x7E};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<uint8_t> WsFrame(uint8_t opcode, bool final, const std::string& payload, const uint8_t* mask = nullptr) {
  std::vector<uint8_t> out;
  WebSocket_AppendFrame(&out, opcode, final, mask, payload.data(), payload.size());
  return out;
}

std::string ClosePayload(uint16_t code, const std::string& reason = "") {
  return std::string{char(code >> 8), char(code & 0xFF)} + reason;
}

// ---------------------------------------------------------------------------
// The reader

// Text as it comes over the wire: one frame or fragments, the bytes fed in
// pieces of every size from 1 up, so that characters split between
// fragments and between reads are seen.
struct TextCase {
  const char* what;
  std::vector<std::string> fragments;
  bool valid;
};

const TextCase kTextCases[] = {
    {"ASCII", {"hello"}, true},
    {"two-, three- and four-byte characters", {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, true},
    {"the largest character", {"\xF4\x8F\xBF\xBF"}, true},
    {"a character split between fragments", {"caf\xC3", "\xA9", "\xF0\x9F", "\x98\x80"}, true},
    {"empty fragments around text", {"", "ok", ""}, true},
    {"a stray continuation byte", {"a\x80z"}, false},
    {"0xFF", {"\xFF"}, false},
    {"an overlong slash", {"\xC0\xAF"}, false},
    {"an overlong three-byte form", {"\xE0\x80\xAF"}, false},
    {"a surrogate", {"\xED\xA0\x80"}, false},
    {"past U+10FFFF", {"\xF4\x90\x80\x80"}, false},
    {"a message ending inside a character", {"ok\xE2\x82"}, false},
    {"a bad byte in the second fragment", {"fine ", "\xC3\x28"}, false},
    {"a character cut by the final fragment's end", {"\xF0\x9F", "\x98"}, false},
    {"a long valid prefix then a bad byte", {std::string(70000, 'a'), std::string(5000, 'b') + "\xFE"}, false},
};

std::vector<uint8_t> TextMessage(const std::vector<std::string>& fragments, const uint8_t* mask) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < fragments.size(); ++i) {
    const std::vector<uint8_t> f =
        WsFrame(i == 0 ? kWebSocket_Text : kWebSocket_Continuation, i + 1 == fragments.size(), fragments[i], mask);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(WebSocketTextCheck, TextThatIsNotUtf8EndsTheStreamWith1007HoweverItIsCut) {
  for (const TextCase& c : kTextCases) {
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(100000)}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      std::vector<uint8_t> bytes = TextMessage(c.fragments, kMaskKey);
      // A binary message after it: delivered only when the text was good.
      const std::vector<uint8_t> after = WsFrame(kWebSocket_Binary, true, "next", kMaskKey);
      bytes.insert(bytes.end(), after.begin(), after.end());
      WebSocketReader reader(true, 1 << 20);
      std::vector<Event> events;
      for (size_t at = 0; at < bytes.size(); at += piece)
        reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), &events);
      std::string whole;
      for (const std::string& f : c.fragments) whole += f;
      if (c.valid) {
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, Event::kMessage);
        EXPECT_TRUE(events[0].text);
        EXPECT_EQ(std::string(events[0].data.begin(), events[0].data.end()), whole);
        EXPECT_EQ(events[1].kind, Event::kMessage);
      } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Event::kError);
        EXPECT_EQ(events[0].closeCode, kWebSocketClose_InvalidText);
        EXPECT_TRUE(reader.Ended());
      }
    }
  }
}

TEST(WebSocketTextCheck, BinaryMessagesAreNeverChecked) {
  WebSocketReader reader(false, 1 << 20);
  std::vector<Event> events;
  const std::vector<uint8_t> bytes = WsFrame(kWebSocket_Binary, true, "\xFF\xC0\xAF\xED\xA0\x80");
  reader.Feed(bytes.data(), bytes.size(), &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::kMessage);
  EXPECT_EQ(events[0].data.size(), 6u);
}

// Close codes a peer may send, and the ones it may not (RFC 6455 7.4).
struct CloseCase {
  const char* what;
  std::string payload;
  uint16_t answer;  // the code this end answers with; 0: an empty close
};

std::vector<CloseCase> CloseCases() {
  std::vector<CloseCase> cases = {
      {"no body", "", 0},
      {"1000", ClosePayload(1000), 1000},
      {"1001 with a reason", ClosePayload(1001, "going away"), 1001},
      {"1003", ClosePayload(1003), 1003},
      {"1007", ClosePayload(1007), 1007},
      {"1011", ClosePayload(1011), 1011},
      {"1014", ClosePayload(1014), 1014},
      {"3000", ClosePayload(3000), 3000},
      {"4999 with a UTF-8 reason", ClosePayload(4999, "\xC3\xA9t\xC3\xA9"), 4999},
      {"a one-byte body", std::string(1, '\x03'), kWebSocketClose_ProtocolError},
      {"a reason that is not UTF-8", ClosePayload(1000, "\xFF"), kWebSocketClose_InvalidText},
  };
  for (uint16_t bad : {0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535})
    cases.push_back({"invalid code", ClosePayload(bad), kWebSocketClose_ProtocolError});
  return cases;
}

TEST(WebSocketCloseCheck, AValidCloseIsReportedAndAnInvalidOneIsAProtocolError) {
  for (const CloseCase& c : CloseCases()) {
    SCOPED_TRACE(std::string(c.what) + " " + Hex(c.payload));
    WebSocketReader reader(false, 1 << 20);
    std::vector<Event> events;
    const std::vector<uint8_t> bytes = WsFrame(kWebSocket_Close, true, c.payload);
    reader.Feed(bytes.data(), bytes.size(), &events);
    ASSERT_EQ(events.size(), 1u);
    const bool valid = c.payload.size() != 1 && (c.payload.empty() || c.answer == ((uint8_t(c.payload[0]) << 8) |
                                                                                    uint8_t(c.payload[1])));
    if (valid) {
      EXPECT_EQ(events[0].kind, Event::kClose);
      EXPECT_EQ(events[0].closeCode, c.answer);
      EXPECT_TRUE(reader.PeerClosed());
    } else {
      EXPECT_EQ(events[0].kind, Event::kError);
      EXPECT_EQ(events[0].closeCode, c.answer);
    }
  }
}

// ---------------------------------------------------------------------------
// The engine's server

// Everything readable until the peer ends its stream (or `seconds` pass).
std::string ReadToEnd(int fd, int seconds, bool* ended) {
  std::string got;
  *ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pollfd p{fd, POLLIN, 0};
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *ended = n == 0;
      break;
    }
    got.append(buf, size_t(n));
  }
  return got;
}

using nettest::WireFrame;

uint16_t CodeOf(const WireFrame& f) {
  return f.payload.size() >= 2 ? uint16_t(uint8_t(f.payload[0]) << 8 | uint8_t(f.payload[1])) : 0;
}

class WebSocketServerProtocol : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([this](CInstance*, CInstance*) {
      std::map<std::string, double> numbers;
      DsMap_Get(g_AsyncLoadMapIndex)->ForEach([&](const DsMapEntry* entry) {
        if (RValue_GetKind(&entry->m_value) == VALUE_REAL)
          numbers[RValue_GetCString(&entry->m_key)] = entry->m_value.val;
      });
      events.push_back(numbers);
    });
    server = int32_t(Call("network_create_server_raw", {int32_t(eSocketType_ws), 0, 64}).Number());
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    Network_SetMaxMessage(0);
    Network_SetPassBudget(0, 0);
    NetworkEventTest::TearDown();
  }
  size_t Count(int type) const {
    size_t n = 0;
    for (const auto& e : events) n += e.at("type") == type;
    return n;
  }
  // A client of the test's own, upgraded; its server-side socket.
  int Upgraded(tgSocket** client) {
    const int fd = nettest::RawConnect(PortOf(server));
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    const size_t connects = Count(1);
    const std::string upgrade =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(FramesUntil([&] { return Count(1) > connects; }, 20));
    std::string head;
    pollfd p{fd, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1) break;
      head += c;
    }
    EXPECT_NE(head.find("101 Switching Protocols"), std::string::npos);
    int32_t slot = -1;
    for (const auto& e : events)
      if (e.at("type") == 1) slot = int32_t(e.at("socket"));
    *client = slot >= 0 ? g_SocketTable[slot].socket : nullptr;
    return fd;
  }
  // Sends the bytes, runs frames until the server ends the stream, and gives
  // the frames it sent.
  std::vector<WireFrame> SendAndRead(int fd, const std::vector<uint8_t>& bytes, bool* ended) {
    EXPECT_TRUE(nettest::SendAll(fd, std::string(bytes.begin(), bytes.end())));
    std::string got;
    *ended = false;
    FramesUntil([&] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          got.append(buf, size_t(n));
          continue;
        }
        *ended = n == 0 || (n < 0 && errno != EAGAIN);
        break;
      }
      return *ended;
    }, 60);
    return nettest::ServerFrames(got);
  }
  std::string Peers() const { return std::string(testprograms::kTestsDir) + "/network/peers/"; }

  int32_t server = -1;
  std::vector<std::map<std::string, double>> events;
  std::vector<int> fds;
};

TEST_F(WebSocketServerProtocol, TextThatIsNotUtf8IsClosedWith1007AndNeverDelivered) {
  for (const TextCase& c : kTextCases) {
    if (c.valid) continue;
    SCOPED_TRACE(c.what);
    events.clear();
    tgSocket* client = nullptr;
    const int fd = Upgraded(&client);
    bool ended = false;
    const std::vector<WireFrame> frames = SendAndRead(fd, TextMessage(c.fragments, kMaskKey), &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, kWebSocket_Close);
    EXPECT_EQ(CodeOf(frames[0]), kWebSocketClose_InvalidText);
    EXPECT_EQ(Count(3), 0u) << "nothing of the text is delivered";
    EXPECT_EQ(Count(2), 1u);
  }
}

TEST_F(WebSocketServerProtocol, APeersCloseIsAnsweredWithItsCodeAndAnInvalidOneWith1002) {
  for (const CloseCase& c : CloseCases()) {
    SCOPED_TRACE(std::string(c.what) + " " + Hex(c.payload));
    events.clear();
    tgSocket* client = nullptr;
    const int fd = Upgraded(&client);
    bool ended = false;
    const std::vector<WireFrame> frames = SendAndRead(fd, WsFrame(kWebSocket_Close, true, c.payload, kMaskKey), &ended);
    EXPECT_TRUE(ended) << "the server ends its stream after its close";
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, kWebSocket_Close);
    EXPECT_EQ(CodeOf(frames[0]), c.answer);
    if (c.answer == 0) {
      EXPECT_TRUE(frames[0].payload.empty());
    }
    EXPECT_EQ(Count(2), 1u) << "one Disconnect";
  }
  // Every client's socket has gone.
  EXPECT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 0; }, 20));
}

// Real peers: a standard close completes its handshake (it is answered, so
// the peer does not wait out its time-out and report 1006), and text that is
// not UTF-8, whole or in fragments, is closed with 1007.
TEST_F(WebSocketServerProtocol, PythonClientsCloseCleanlyAndRead1007ForBadText) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"close", "4000"}, "close 4000 clean"},
      {{"close", "1000"}, "close 1000 clean"},
      {{"badtext", Hex("abc\xC3\x28")}, "close 1007"},
      {{"splittext", Hex("caf\xC3"), Hex("\xFF")}, "close 1007"},
      {{"badtext", Hex("\xED\xA0\x80")}, "close 1007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> args = {"client", std::to_string(PortOf(server))};
    args.insert(args.end(), c.args.begin(), c.args.end());
    nettest::PythonPeer peer(Peers() + "ws_protocol.py", args);
    std::string said;
    ASSERT_TRUE(FramesUntil([&] {
      said = peer.Line(1);
      return !said.empty();
    }, 120));
    EXPECT_EQ(said, c.expected);
  }
}

// One peer grows one message of 64 MiB through continuation frames of 64 KiB.
// The message's bytes are never copied again as it grows (what the store
// copies stays under the size where it turns to remapped pages), no pass
// reads past its byte budget, and the message arrives whole.
TEST_F(WebSocketServerProtocol, AGrowing64MiBMessageCostsEachPassItsOwnBytesOnly) {
  constexpr size_t kMessage = size_t(64) << 20;
  constexpr size_t kPiece = size_t(64) << 10;
  Network_SetMaxMessage(kMessage);
  tgSocket* client = nullptr;
  const int fd = Upgraded(&client);
  ASSERT_NE(client, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::thread feeder([&] {
    const std::string piece(kPiece, 'g');
    std::vector<uint8_t> frame;
    for (size_t at = 0; at < kMessage && !stop; at += kPiece) {
      frame = WsFrame(at == 0 ? kWebSocket_Binary : kWebSocket_Continuation, at + kPiece == kMessage, piece, kMaskKey);
      if (!nettest::SendAll(fd, std::string(frame.begin(), frame.end()))) break;
      sent += kPiece;
    }
  });
  const uint64_t copiedBefore = WebSocketBytes::CopiedBytes();
  uint64_t mostCopied = 0;
  size_t mostRead = 0, passes = 0;
  // Every pass measured: the frame's networking pass, then its events.
  const auto end = testpatience::Deadline();
  while (Count(3) == 0 && std::chrono::steady_clock::now() < end) {
    const uint64_t before = WebSocketBytes::CopiedBytes();
    Network_Update();
    mostCopied = std::max<uint64_t>(mostCopied, WebSocketBytes::CopiedBytes() - before);
    mostRead = std::max(mostRead, client->m_lastPassBytes);
    ++passes;
    AsyncRequest_Pump();
  }
  const bool arrived = Count(3) > 0;
  stop = true;
  feeder.join();
  ASSERT_TRUE(arrived) << sent.load() << " bytes sent";
  double size = 0;
  for (const auto& e : events)
    if (e.at("type") == 3) size = e.at("size");
  EXPECT_EQ(size, double(kMessage));
  EXPECT_LE(mostRead, Network_PassBytes());
  EXPECT_GE(passes, kMessage / Network_PassBytes());
  // Only the heap store's doublings below the mapped size copy anything.
  EXPECT_LT(mostCopied, uint64_t(WebSocketBytes::kMappedFrom));
  EXPECT_LT(WebSocketBytes::CopiedBytes() - copiedBefore, uint64_t(2 * WebSocketBytes::kMappedFrom));
  EXPECT_EQ(Count(2), 0u);
}

// ---------------------------------------------------------------------------
// The engine's client

// A server that answers the upgrade, sends one frame, then reads the
// client's frames until it ends its stream: the close codes it read.
class OneFrameServer {
 public:
  explicit OneFrameServer(std::vector<uint8_t> frame)
      : m_frame(std::move(frame)), m_server([this](int fd, const nettest::HttpExchange& r) { Serve(fd, r); }) {}
  int Port() const { return m_server.port; }
  bool Done() const { return m_done; }
  std::vector<uint16_t> Closes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closes;
  }
  bool ClosedEmpty() const { return m_emptyClose; }

 private:
  void Serve(int fd, const nettest::HttpExchange& r) {
    const size_t at = r.head.find("Sec-WebSocket-Key: ");
    const std::string key = at == std::string::npos ? "" : r.head.substr(at + 19, r.head.find("\r\n", at) - at - 19);
    nettest::SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             WebSocket_AcceptValue(key) + "\r\n\r\n");
    nettest::SendAll(fd, std::string(m_frame.begin(), m_frame.end()));
    bool ended = false;
    const std::string got = ReadToEnd(fd, 30, &ended);
    WebSocketReader reader(true, 1 << 20);
    std::vector<Event> events;
    reader.Feed(reinterpret_cast<const uint8_t*>(got.data()), got.size(), &events);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (const Event& e : events) {
        if (e.kind == Event::kClose) {
          m_closes.push_back(e.closeCode);
          m_emptyClose = e.closeCode == 0;
        }
      }
    }
    m_done = true;
  }

  std::vector<uint8_t> m_frame;
  std::mutex m_lock;
  std::vector<uint16_t> m_closes;
  std::atomic<bool> m_emptyClose{false};
  std::atomic<bool> m_done{false};
  nettest::ScriptedHttpServer m_server;
};

std::unique_ptr<WinHTTPWebSocketClient> Connect(int port) {
  WebSocketURL url;
  if (!ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(port) + "/").c_str(), false, nullptr))
    return nullptr;
  auto client = std::make_unique<WinHTTPWebSocketClient>(7, url, nullptr);
  if (client->WaitForConnect(20000) != kWebSocket_Connected) return nullptr;
  return client;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(WebSocketClientProtocol, TheServersCloseIsAnsweredWithItsCodeAndAnInvalidOneWith1002) {
  for (const CloseCase& c : CloseCases()) {
    SCOPED_TRACE(std::string(c.what) + " " + Hex(c.payload));
    OneFrameServer server(WsFrame(kWebSocket_Close, true, c.payload));
    std::unique_ptr<WinHTTPWebSocketClient> client = Connect(server.Port());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return server.Done(); }, 60));
    EXPECT_TRUE(client->IsClosed());
    const std::vector<uint16_t> closes = server.Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], c.answer);
  }
}

TEST(WebSocketClientProtocol, TextThatIsNotUtf8IsClosedWith1007AndNeverQueued) {
  for (const TextCase& c : kTextCases) {
    if (c.valid) continue;
    SCOPED_TRACE(c.what);
    OneFrameServer server(TextMessage(c.fragments, nullptr));
    std::unique_ptr<WinHTTPWebSocketClient> client = Connect(server.Port());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return server.Done(); }, 60));
    const std::vector<uint16_t> closes = server.Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], kWebSocketClose_InvalidText);
    const uint8_t* bytes;
    size_t length;
    bool text;
    EXPECT_FALSE(client->Receive(&bytes, &length, &text));
  }
}

// Real servers (python3-websockets): a standard close is answered (the
// server's closing handshake completes), text that is not UTF-8 gets 1007,
// and a server flooding in a loop that yields only when its writes wait
// still reads the client's 1009 (the client stops reading after its close,
// so the server's writes wait and it reads the close), however slowly it
// sends: one held up after every message fills the client's bound and the
// kernel's buffers long after a second has passed.
TEST(WebSocketClientProtocol, PythonServersSeeTheClientsClosesEvenWhenFloodingInATightLoop) {
  WebSocket_SetMaxQueued(256 << 10);
  WebSocket_SetMaxMessage(8000);
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"close", "4001"}, "close 4001 clean"},
      {{"badtext", Hex("ok\xF4\x90\x80\x80")}, "close 1007"},
      {{"tightflood", "1000"}, "close 1009"},
      {{"tightflood", "4000"}, "close 1009"},
      {{"slowflood", "4000", "20"}, "close 1009"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what + "-> " + c.expected);
    std::vector<std::string> args = {"server"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/ws_protocol.py", args);
    ASSERT_NE(peer.port, 0);
    std::unique_ptr<WinHTTPWebSocketClient> client = Connect(peer.port);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(peer.Line(testpatience::MillisecondsLeft()), c.expected);
    EXPECT_TRUE(WaitFor([&] { return client->IsClosed(); }, 60));
  }
  WebSocket_SetMaxQueued(0);
  WebSocket_SetMaxMessage(0);
}

}  // namespace
}  // namespace websocketprotocol_test
