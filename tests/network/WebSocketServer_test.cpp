// The WebSocket server (kind 6) against real peers on 127.0.0.1: curl's
// upgrade request and the RFC's example key, a python3-websockets client
// (fragments, ping, close), upgrade requests that must fail, frames a client
// may not send, a raw server answering curl with network_send_raw, and curl
// at a packet server (it reads the greeting; its request is no answer).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "network/NetworkEventTest.h"
#include "network/NetworkTestSupport.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/ManualClockScope.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace websocketserver_test {
namespace {

using asynctest::AsyncListenerTest;
using builtintest::Value;

struct Event {
  std::map<std::string, double> numbers;
  std::string bytes;
};

// Runs a shell command on a thread; its output comes back through a future.
std::future<std::string> RunAsync(const std::string& command) {
  return std::async(std::launch::async, [command] {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  });
}

class WebSocketServer : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([this](CInstance*, CInstance*) {
      Event e;
      const CDS_Map* m = DsMap_Get(g_AsyncLoadMapIndex);
      m->ForEach([&](const DsMapEntry* entry) {
        const char* key = RValue_GetCString(&entry->m_key);
        if (RValue_GetKind(&entry->m_value) == VALUE_REF) {
          IBuffer* b = BufferManager_Get(RValue_RefIndex(&entry->m_value));
          if (b) e.bytes.assign(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize()));
        } else if (RValue_GetKind(&entry->m_value) != VALUE_STRING) {
          e.numbers[key] = entry->m_value.val;
        }
      });
      events.push_back(e);
      if (onEvent) onEvent(events.back());
    });
  }
  void TearDown() override {
    onEvent = nullptr;
    NetworkEventTest::TearDown();
  }
  template <class F>
  bool FramesUntil(F done, int seconds = 120) {
    return NetworkEventTest::FramesUntil(done, seconds);
  }
  int32_t Server(bool raw, int32_t kind = 6) {
    const int32_t id = int32_t(Call(raw ? "network_create_server_raw" : "network_create_server", {kind, 0, 8}).Number());
    EXPECT_GE(id, 0);
    return id;
  }
  bool Logged(const char* text) const { return consoles->Text().find(text) != std::string::npos; }
  std::vector<Event> OfType(int type) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.numbers.at("type") == type) out.push_back(e);
    return out;
  }

  std::vector<Event> events;
  std::function<void(const Event&)> onEvent;
};

TEST_F(WebSocketServer, CurlsUpgradeGetsTheRfcsAcceptValue) {
  EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const int32_t server = Server(true);
  auto out = RunAsync("curl -s -i --http1.1 --max-time 2 -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
                      "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
                      "http://127.0.0.1:" + std::to_string(PortOf(server)) + "/ 2>&1");
  FramesUntil([&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const std::string response = out.get();
  EXPECT_NE(response.find("HTTP/1.1 101 Switching Protocols"), std::string::npos) << response;
  EXPECT_NE(response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << response;
  EXPECT_EQ(OfType(1).size(), 1u);
}

TEST_F(WebSocketServer, APythonClientsFragmentsPingAndCloseArriveAsTheyShould) {
  const int32_t server = Server(true);
  nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/ws_client.py",
                           {std::to_string(PortOf(server))});
  ASSERT_TRUE(FramesUntil([&] { return Logged("Connection closed, error code 1000."); })) << consoles->Text();
  const auto data = OfType(3);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].bytes, "abcdef");
  EXPECT_EQ(data[0].numbers.at("message_type"), 2);
  EXPECT_EQ(data[1].bytes, "pong seen");
  EXPECT_EQ(data[1].numbers.at("message_type"), 1);
}

TEST_F(WebSocketServer, UpgradeRequestsThatFailReleaseTheClientQuietly) {
  const int32_t server = Server(true);
  struct Case {
    const char* what;
    std::string request;
    const char* reason;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const Case cases[] = {
      {"not HTTP", "\x01\x02hello", "first packet isn't a HTTP request"},
      {"WebSocket with capitals", "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n" + key + "\r\n",
       "'Upgrade' is not 'websocket'"},
      {"a lower-case upgrade header", "GET / HTTP/1.1\r\nupgrade: websocket\r\nConnection: Upgrade\r\n" + key + "\r\n",
       "'Upgrade' was not sent"},
      {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
      {"a colon at the end of its line", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection:\r\n\r\n",
       "'Connection' does not contain"},
      {"Connection without Upgrade", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\n" + key + "\r\n",
       "'Connection' does not contain 'Upgrade'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->Clear();
    events.clear();
    const int fd = nettest::RawConnect(PortOf(server));
    ASSERT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 1; }));
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), 0), ssize_t(c.request.size()));
    EXPECT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 0; }, 120));
    EXPECT_TRUE(Logged(c.reason)) << consoles->Text();
    EXPECT_TRUE(events.empty());
    ::close(fd);
  }
}

TEST_F(WebSocketServer, FramesAClientMayNotSendCloseTheConnection) {
  const int32_t server = Server(true);
  Network_SetMaxMessage(1000);
  const uint8_t key[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    uint16_t code;
  };
  std::vector<uint8_t> unmasked, big, bigLength;
  WebSocket_AppendFrame(&unmasked, kWebSocket_Text, true, nullptr, "hi", 2);
  const std::string large(1001, 'x');
  WebSocket_AppendFrame(&big, kWebSocket_Binary, true, key, large.data(), large.size());
  // A 64-bit length far past anything held: refused from the header alone.
  bigLength = {0x82, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
  const Case cases[] = {
      {"an unmasked frame", unmasked, 1002},
      {"a message past the maximum", big, 1009},
      {"a 64-bit length past the maximum", bigLength, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    const int fd = nettest::RawConnect(PortOf(server));
    const std::string upgrade =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
    ::send(fd, upgrade.data(), upgrade.size(), 0);
    ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == 1; }));
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (got.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, testpatience::MillisecondsLeft()) > 0) {
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    ::send(fd, c.frame.data(), c.frame.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(FramesUntil([&] { return OfType(2).size() == 1; }));
    EXPECT_TRUE(OfType(3).empty());
    std::string close;
    while (::poll(&p, 1, 1000) > 0) {
      char buf[64];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      close.append(buf, size_t(n));
    }
    ASSERT_GE(close.size(), 4u);
    EXPECT_EQ(uint8_t(close[0]), 0x88);
    EXPECT_EQ(uint16_t(uint8_t(close[2]) << 8 | uint8_t(close[3])), c.code);
    ::close(fd);
  }
  Network_SetMaxMessage(0);
}

// Reads one unmasked frame's payload from a server, or "" after a second.
std::string ReadFrame(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 1000) > 0) {
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    if (got.size() >= 2 && got.size() >= 2 + size_t(uint8_t(got[1]) & 0x7F)) break;
  }
  return got.size() >= 2 ? got.substr(2, uint8_t(got[1]) & 0x7F) : "";
}

TEST_F(WebSocketServer, APacketServerShakesHandsInsideWebSocketMessages) {
  const int32_t server = Server(false);
  const int fd = nettest::RawConnect(PortOf(server));
  const std::string upgrade =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
  ::send(fd, upgrade.data(), upgrade.size(), 0);
  std::string greeting;
  std::thread reader([&] {
    // The 101 answer, then the greeting as one binary message.
    std::string head;
    pollfd p{fd, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, testpatience::MillisecondsLeft()) > 0) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1) break;
      head += c;
    }
    greeting = ReadFrame(fd);
  });
  FramesUntil([&] { return Logged("switching to WS protocol"); });
  reader.join();
  EXPECT_EQ(greeting, std::string(kNetworkGreeting, sizeof kNetworkGreeting));
  uint32_t proof[4];
  Network_ProofWords(proof);
  const uint32_t answer[4] = {proof[0], proof[1], 16, 0};
  const uint8_t key[4] = {9, 8, 7, 6};
  std::vector<uint8_t> frame;
  WebSocket_AppendFrame(&frame, kWebSocket_Binary, true, key, answer, sizeof answer);
  ::send(fd, frame.data(), frame.size(), 0);
  ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == 1; }));
  const std::string reply = ReadFrame(fd);
  ASSERT_EQ(reply.size(), 12u);
  uint32_t words[3];
  std::memcpy(words, reply.data(), 12);
  EXPECT_EQ(words[0], proof[2]);
  // A packet inside a message arrives as its payload.
  const uint32_t header[3] = {kPacketMagic, 12, 3};
  std::string packet(reinterpret_cast<const char*>(header), 12);
  packet += "abc";
  frame.clear();
  WebSocket_AppendFrame(&frame, kWebSocket_Binary, true, key, packet.data(), packet.size());
  ::send(fd, frame.data(), frame.size(), 0);
  ASSERT_TRUE(FramesUntil([&] { return OfType(3).size() == 1; }));
  EXPECT_EQ(OfType(3)[0].bytes, "abc");
  EXPECT_EQ(OfType(3)[0].numbers.at("message_type"), 1);
  ::close(fd);
}

TEST_F(WebSocketServer, ScriptWebSocketsTalkToPythonAndToThisRunnersServer) {
  // A raw WebSocket socket to python3-websockets' echo.
  nettest::PythonPeer echo(std::string(testprograms::kTestsDir) + "/network/peers/ws_server.py", {});
  ASSERT_NE(echo.port, 0) << "python3-websockets is needed for this test";
  const int32_t raw = int32_t(Call("network_create_socket", {6}).Number());
  ASSERT_EQ(Call("network_connect_raw", {raw, "ws://127.0.0.1:" + std::to_string(echo.port) + "/echo", 0}).Number(), 0)
      << consoles->Text();
  const int32_t hello = BufferManager_CreateBuffer(5, 1, 1);
  BufferManager_Get(hello)->WriteBytes("hello", 1, 5);
  Value ref;
  RValue_InitRef(ref.Raw(), REFTYPE_BUFFER, hello);
  EXPECT_EQ(Call("network_send_raw", {raw, ref, 5, 2}).Number(), 5);
  ASSERT_TRUE(FramesUntil([&] { return !OfType(3).empty(); })) << consoles->Text();
  EXPECT_EQ(OfType(3)[0].bytes, "hello");
  EXPECT_EQ(OfType(3)[0].numbers.at("id"), raw);
  EXPECT_EQ(OfType(3)[0].numbers.at("message_type"), 2);

  // A packet WebSocket socket to this runner's packet WebSocket server: the
  // handshake runs inside messages while the connect polls the server.
  events.clear();
  const int32_t server = Server(false);
  const int32_t client = int32_t(Call("network_create_socket", {6}).Number());
  ASSERT_EQ(Call("network_connect", {client, "ws://127.0.0.1/", PortOf(server)}).Number(), 0) << consoles->Text();
  ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == 1; }));
  EXPECT_EQ(Call("network_send_packet", {client, ref, 5}).Number(), 5);
  ASSERT_TRUE(FramesUntil([&] { return OfType(3).size() == 1; }));
  EXPECT_EQ(OfType(3)[0].bytes, "hello");
  EXPECT_EQ(OfType(3)[0].numbers.at("message_type"), 1);

  consoles->Clear();
  EXPECT_EQ(Call("network_connect", {client, "not a url", 0}).Number(), -1);
  EXPECT_TRUE(Logged("Unable to parse WebSocket URL 'not a url'"));
}

TEST_F(WebSocketServer, ARawServerAnswersCurlWithSendRaw) {
  const int32_t server = Server(true, 0);
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(page.size()), 1, 1);
  BufferManager_Get(buffer)->WriteBytes(page.data(), 1, int32_t(page.size()));
  Value ref;
  RValue_InitRef(ref.Raw(), REFTYPE_BUFFER, buffer);
  int32_t client = -1;
  onEvent = [&](const Event& e) {
    if (e.numbers.at("type") == 1) client = int32_t(e.numbers.at("socket"));
    if (e.numbers.at("type") == 3) {
      Value r;
      builtintest::CallInto("network_send_raw", {client, ref, int32_t(page.size())}, &r);
      EXPECT_EQ(r.Number(), double(page.size()));
    }
  };
  auto out = RunAsync("curl -s --max-time 3 http://127.0.0.1:" + std::to_string(PortOf(server)) + "/page 2>&1");
  FramesUntil([&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(out.get(), "hello");
}

TEST_F(WebSocketServer, CurlAtAPacketServerReadsTheGreetingAndIsLetGoQuietly) {
  const int32_t server = Server(false, 0);
  auto out = RunAsync("curl -s --http0.9 --max-time 3 http://127.0.0.1:" + std::to_string(PortOf(server)) + "/");
  ASSERT_TRUE(FramesUntil([&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The greeting, NUL included, then the end: an HTTP request is not the
  // handshake's answer, so the server lets the client go without an event.
  EXPECT_EQ(out.get(), std::string(kNetworkGreeting, sizeof kNetworkGreeting));
  EXPECT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 0; }));
  EXPECT_TRUE(events.empty());
}

// An upgrade request of `size` bytes up to and including its blank line
// (a long cookie makes up the size), with the RFC's example key.
std::string UpgradeRequest(size_t size) {
  const std::string head =
      "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nCookie: ";
  const std::string end = "\r\n\r\n";
  return head + std::string(size > head.size() + end.size() ? size - head.size() - end.size() : 0, 'c') + end;
}

// The server's answer to an upgrade, up to its blank line ("" when the
// connection closed first).
std::string ReadAnswer(int fd) {
  std::string head;
  pollfd p{fd, POLLIN, 0};
  while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, testpatience::MillisecondsLeft()) > 0) {
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return "";
    head += c;
  }
  return head;
}

// TCP is a stream: a request cut anywhere, its pieces read one by one, is
// answered as the whole request is, and the frames after it are read as
// frames.
TEST_F(WebSocketServer, AnUpgradeRequestInPiecesUpgradesWhereverItIsCut) {
  const int32_t server = Server(true);
  tgServer* s = g_SocketTable[server].server;
  const std::string request = UpgradeRequest(3000);
  const size_t n = request.size();
  struct Case {
    const char* what;
    std::vector<size_t> cuts;
  };
  std::vector<size_t> forty;
  for (size_t i = 1; i < 40; ++i) forty.push_back(n * i / 40);
  const Case cases[] = {
      {"whole", {}},
      {"in 2 pieces", {n / 2}},
      {"in 3 pieces", {n / 3, 2 * n / 3}},
      {"in 40 pieces", forty},
      {"its first byte alone", {1}},
      {"cut inside its blank line", {n - 2}},
      {"cut inside the request line and the key", {2, 90}},
  };
  int upgrades = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = nettest::RawConnect(PortOf(server));
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 1; }));
    const tgSocket* client = s->m_clients.At(1);
    size_t from = 0;
    for (const size_t cut : c.cuts) {
      ASSERT_EQ(::send(fd, request.data() + from, cut - from, 0), ssize_t(cut - from));
      from = cut;
      // Read by the server before the next piece is sent.
      ASSERT_TRUE(FramesUntil([&] { return client->m_leftover == from; })) << consoles->Text();
      EXPECT_EQ(OfType(1).size(), size_t(upgrades));
    }
    ASSERT_EQ(::send(fd, request.data() + from, n - from, 0), ssize_t(n - from));
    ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == size_t(upgrades + 1); })) << consoles->Text();
    ++upgrades;
    const std::string answer = ReadAnswer(fd);
    EXPECT_NE(answer.find("HTTP/1.1 101 Switching Protocols"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << answer;
    const uint8_t key[4] = {5, 6, 7, 8};
    std::vector<uint8_t> frame;
    WebSocket_AppendFrame(&frame, kWebSocket_Text, true, key, "hi", 2);
    ::send(fd, frame.data(), frame.size(), 0);
    ASSERT_TRUE(FramesUntil([&] { return OfType(3).size() == size_t(upgrades); }));
    EXPECT_EQ(OfType(3).back().bytes, "hi");
    ::close(fd);
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }));
  }
}

// A request is gathered within a bound of bytes (8 KiB up to its blank line)
// and of time (5 s from the connection): a long header block within it
// upgrades, past it fails at once, and peers that trickle their requests (a
// byte a second) are closed while a client that sends its request whole
// upgrades in the frame it comes.
TEST_F(WebSocketServer, AnUpgradeRequestIsGatheredWithinItsBoundsOfBytesAndTime) {
  ManualClockScope manual;
  ManualClock& clock = manual.clock;
  const int32_t server = int32_t(Call("network_create_server_raw", {6, 0, 64}).Number());
  ASSERT_GE(server, 0);
  tgServer* s = g_SocketTable[server].server;
  struct Case {
    const char* what;
    std::string bytes;
    size_t pieces;
    bool upgrades;
  };
  const std::string noEnd(9000, 'x');
  const Case cases[] = {
      {"8,192 bytes", UpgradeRequest(kWebSocketRequestMost), 1, true},
      {"8,192 bytes in 4 pieces", UpgradeRequest(kWebSocketRequestMost), 4, true},
      {"8,193 bytes", UpgradeRequest(kWebSocketRequestMost + 1), 1, false},
      {"9,000 bytes without a blank line, in 3 pieces", "GET / HTTP/1.1\r\nCookie: " + noEnd, 3, false},
      {"64 KiB without a blank line", "GET / HTTP/1.1\r\nCookie: " + std::string(65536, 'x'), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->Clear();
    events.clear();
    const int fd = nettest::RawConnect(PortOf(server));
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 1; }));
    for (size_t i = 0; i < c.pieces; ++i) {
      const size_t from = c.bytes.size() * i / c.pieces, to = c.bytes.size() * (i + 1) / c.pieces;
      ASSERT_EQ(::send(fd, c.bytes.data() + from, to - from, MSG_NOSIGNAL), ssize_t(to - from));
      Frame();
    }
    if (c.upgrades) {
      ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == 1; })) << consoles->Text();
      EXPECT_NE(ReadAnswer(fd).find("101 Switching Protocols"), std::string::npos);
    } else {
      ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; })) << consoles->Text();
      EXPECT_TRUE(Logged("request over 8192 bytes")) << consoles->Text();
      EXPECT_TRUE(events.empty());
    }
    ::close(fd);
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }));
  }

  // Peers that send their requests a byte a second, and a client that comes
  // in the middle of them.
  consoles->Clear();
  events.clear();
  const std::string request = UpgradeRequest(200);
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) slow.push_back(nettest::RawConnect(PortOf(server)));
  ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == int32_t(slow.size()); }));
  int normal = -1;
  for (int second = 0; second <= 6; ++second) {
    for (const int fd : slow) ::send(fd, request.data() + second, 1, MSG_NOSIGNAL);
    if (second == 2) {
      normal = nettest::RawConnect(PortOf(server));
      ::send(normal, request.data(), request.size(), 0);
      ASSERT_TRUE(FramesUntil([&] { return OfType(1).size() == 1; })) << consoles->Text();
    }
    // What each sent is read before the clock moves on.
    ASSERT_TRUE(FramesUntil([&] {
      for (tgSocket* c : s->m_clients.m_entries)
        if (c->m_state == SocketState_AwaitingUpgrade && c->m_leftover != size_t(second + 1)) return false;
      return true;
    }));
    clock.Advance(1000000);
  }
  // Past the bound: every slow peer closed, none announced; the client stays.
  ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 1; })) << consoles->Text();
  EXPECT_EQ(OfType(1).size(), 1u);
  for (const int fd : slow) {
    EXPECT_EQ(ReadAnswer(fd), "");
    ::close(fd);
  }
  EXPECT_NE(ReadAnswer(normal).find("101 Switching Protocols"), std::string::npos);
  ::close(normal);
  // They came as a flood: told with its counts once it is over.
  ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }));
  clock.Advance(kServerFloodQuiet + 1000);
  Frame();
  EXPECT_NE(consoles->Text().find("1 upgraded, 40 failed their upgrade"), std::string::npos) << consoles->Text();
}

// Connections that send nothing, however many there are and however fast
// they are renewed as the server refuses or closes them, keep out no client
// that sends its request whole: a full server closes a silent one to make
// room for it, and it is upgraded at its first try, every second of the
// flood (by the clock of the test), before and after the silent ones' 5 s
// are up. The renewed surplus is smaller than the places, as with 2,000
// connections against the most a server takes (1,014).
TEST_F(WebSocketServer, SilentConnectionsRenewedKeepNoHonestClientOut) {
  struct Case {
    int places;
    int silent;
  };
  std::vector<Case> cases = {{8, 14}};
  if (!testpatience::ShortRuns()) cases.push_back({kServerMaxClients, 2000});
  Socket_RaiseDescriptorLimit();
  const std::string request = UpgradeRequest(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.silent) + " silent connections, " + std::to_string(c.places) + " places");
    ManualClockScope manual;
    const int32_t server = int32_t(Call("network_create_server_raw", {6, 0, c.places}).Number());
    ASSERT_GE(server, 0);
    tgServer* s = g_SocketTable[server].server;
    std::vector<int> silent;
    for (int i = 0; i < c.silent; ++i) silent.push_back(nettest::RawConnect(PortOf(server)));
    // A connection the server refused or closed comes back at once.
    std::vector<pollfd> polls(silent.size());
    const auto renew = [&] {
      for (size_t i = 0; i < silent.size(); ++i) polls[i] = {silent[i], POLLIN, 0};
      if (::poll(polls.data(), polls.size(), 0) <= 0) return;
      for (size_t i = 0; i < silent.size(); ++i) {
        if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ::close(silent[i]);
        silent[i] = nettest::RawConnect(PortOf(server));
      }
    };
    ASSERT_TRUE(FramesUntil([&] {
      renew();
      return s->m_clientCount == c.places;
    })) << s->m_clientCount << consoles->Text().substr(0, 3000);
    for (int second = 1; second <= 7; ++second) {
      SCOPED_TRACE("second " + std::to_string(second));
      manual.clock.Advance(1000000);
      const int honest = nettest::RawConnect(PortOf(server));
      ASSERT_EQ(::send(honest, request.data(), request.size(), 0), ssize_t(request.size()));
      std::string answer;
      ASSERT_TRUE(FramesUntil([&] {
        renew();
        answer += nettest::ReadSome(honest, 0);
        return answer.find("\r\n\r\n") != std::string::npos || answer.find("CV:BYE") != std::string::npos;
      })) << consoles->Text();
      ::close(honest);
      EXPECT_NE(answer.find("101 Switching Protocols"), std::string::npos) << answer;
    }
    // One connect event each, the honest clients': the silent ones closed
    // to make room or past their time were never the game's.
    EXPECT_EQ(OfType(1).size(), 7u);
    for (int fd : silent) ::close(fd);
    Call("network_destroy", {server});
    events.clear();
  }
}

}  // namespace
}  // namespace websocketserver_test
