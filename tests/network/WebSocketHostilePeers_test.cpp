// Hostile peers of the WebSocket server and client on 127.0.0.1: a client
// that sends bursts of pings and never reads the answers (no frame waits on
// it, the answers held stay bounded, the last ping is still answered), one
// that floods pings without pause (each pass takes a bounded share, other
// clients are not held up), four clients that each hold part of one huge
// frame (counted against the cap of held bytes, the ones past it closed with
// 1009), peers that keep sending while the server closes with 1002 or 1009
// (they read the close, never a reset; a python3-websockets client among
// them), servers that flood the engine's client with messages nobody reads
// (the queue stays bounded and the client closes with 1009, which a
// python3-websockets server reads), and accepts that log no error.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketClient.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Data_Structures.h"
#include "support/TestPrograms.h"
#include "network/CountingSockets.h"
#include "network/NetworkEventTest.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPatience.h"

namespace websockethostile_test {
namespace {

constexpr uint8_t kMaskKey[4] = {0x11, 0x22, 0x33, 0x44};

// Bytes a test client sends without ever waiting: what the socket does not
// take stays for the next call.
struct Outbox {
  std::vector<uint8_t> bytes;
  void Push(uint8_t opcode, const std::string& payload, bool final = true) {
    WebSocket_AppendFrame(&bytes, opcode, final, kMaskKey, payload.data(), payload.size());
  }
  void Flush(int fd) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.erase(bytes.begin(), bytes.begin() + n);
    }
  }
};

// Everything readable now (waiting at most `ms` for the first byte).
std::string Drain(int fd, int ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, got.empty() ? ms : 50) > 0) {
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

using nettest::WireFrame;

class WebSocketHostilePeer : public nettest::NetworkEventTest {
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
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    Network_SetMaxHeld(0);
    NetworkEventTest::TearDown();
  }
  int32_t RawServer(int32_t kind) {
    const int32_t id = int32_t(Call("network_create_server_raw", {kind, 0, 8}).Number());
    EXPECT_GE(id, 0);
    return id;
  }
  std::vector<std::map<std::string, double>> OfType(int type) const {
    std::vector<std::map<std::string, double>> out;
    for (const auto& e : events)
      if (e.at("type") == type) out.push_back(e);
    return out;
  }
  // A client upgraded on the raw WebSocket server: its descriptor, and the
  // server-side socket that serves it.
  int Upgraded(int32_t server, tgSocket** client, int receiveBuffer = 0) {
    const int fd = nettest::RawConnect(PortOf(server), receiveBuffer);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    const size_t connects = OfType(1).size();
    const std::string upgrade =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(FramesUntil([&] { return OfType(1).size() > connects; }, 120));
    std::string head;
    pollfd p{fd, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, testpatience::MillisecondsLeft()) > 0) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1) break;
      head += c;
    }
    EXPECT_NE(head.find("101 Switching Protocols"), std::string::npos);
    const int32_t slot = OfType(1).empty() ? -1 : int32_t(OfType(1).back().at("socket"));
    *client = slot >= 0 ? g_SocketTable[slot].socket : nullptr;
    return fd;
  }
  // One frame; the polls of its networking pass that were allowed to wait.
  int64_t WaitsOfAFrame() {
    int64_t waits = 0;
    {
      nettest::CountingSocketsScope polls;
      Network_Update();
      waits = polls->waitingPolls.load();
    }
    AsyncRequest_Pump();
    return waits;
  }

  std::vector<std::map<std::string, double>> events;
  std::vector<int> fds;
};

// A client sends pings in bursts of 50 and reads nothing. The answers would
// fill its window at once; each one sent with a wait would hold the frame
// for the send time-out, so a burst would take seconds. Instead no frame
// waits (no poll of a pass may wait), at most one answer is held, and the
// last ping is answered once the client reads. (The time of such a frame:
// BM_PingBurstFromAClientThatNeverReads.)
TEST_F(WebSocketHostilePeer, PingBurstsFromAClientThatNeverReadsNeverStallAFrame) {
  const int32_t server = RawServer(eSocketType_ws);
  tgSocket* client = nullptr;
  const int fd = Upgraded(server, &client, 4096);
  ASSERT_NE(client, nullptr);
  // The server's side takes little too, so the window is full within the
  // first bursts rather than after megabytes.
  const int small = 4096;
  ASSERT_EQ(::setsockopt(client->m_handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Outbox out;
  std::string last;
  int64_t waits = 0;
  size_t mostHeld = 0;
  for (int burst = 0; burst < 400; ++burst) {
    for (int k = 0; k < 50; ++k) {
      last = std::to_string(burst) + "/" + std::to_string(k) + std::string(110, 'p');
      out.Push(kWebSocket_Ping, last);
    }
    out.Flush(fd);
    const int64_t frameWaits = WaitsOfAFrame();
    waits += frameWaits;
    mostHeld = std::max(mostHeld, client->ControlOutBytes());
    ASSERT_EQ(frameWaits, 0) << "burst " << burst;
  }
  // Every ping sent and read by the server.
  ASSERT_TRUE(FramesUntil([&] {
    out.Flush(fd);
    return out.bytes.empty();
  }, 120));
  for (int i = 0; i < 5; ++i) waits += WaitsOfAFrame();
  EXPECT_EQ(waits, 0);
  // Two pongs of 125 bytes at most: one begun, one waiting.
  EXPECT_LE(mostHeld, 2u * (2 + 125));
  EXPECT_TRUE(OfType(2).empty()) << "the client stays connected";
  // Now the client reads: the answers end with the last ping's.
  std::string got;
  FramesUntil([&] {
    got += Drain(fd, 10);
    const std::vector<WireFrame> frames = nettest::ServerFrames(got);
    return !frames.empty() && frames.back().payload == last && !client->HasControlOut();
  }, 120);
  const std::vector<WireFrame> frames = nettest::ServerFrames(got);
  ASSERT_FALSE(frames.empty());
  for (const WireFrame& f : frames) EXPECT_EQ(f.opcode, kWebSocket_Pong);
  EXPECT_EQ(frames.back().payload, last);
  EXPECT_LT(frames.size(), 400u * 50u) << "answers were coalesced";
}

// Four clients each begin a 40 MB frame and send 600 KB of it, with the
// held-bytes cap at 1 MiB: the first one's bytes are counted; each later one
// takes the total past the cap and is closed with 1009, its bytes no longer
// counted.
TEST_F(WebSocketHostilePeer, PartialFramesCountAgainstTheHeldCapAndClientsPastItAreClosed) {
  constexpr uint64_t kCap = 1 << 20;
  constexpr size_t kSent = 600 * 1024;
  Network_SetMaxHeld(kCap);
  const int32_t server = RawServer(eSocketType_ws);
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) {
    tgSocket* c = nullptr;
    clients.push_back(Upgraded(server, &c));
  }
  ASSERT_EQ(Network_HeldBytes(), 0u);
  // The header of a masked binary frame of 40,000,000 bytes, then its start.
  std::vector<uint8_t> head = {0x82, 0xFF, 0, 0, 0, 0, 0x02, 0x62, 0x5A, 0x00};
  head.insert(head.end(), kMaskKey, kMaskKey + 4);
  const std::string part(kSent, 'x');
  std::vector<uint64_t> heldAfter;
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    Outbox out;
    out.bytes = head;
    out.bytes.insert(out.bytes.end(), part.begin(), part.end());
    const size_t disconnects = OfType(2).size();
    const bool settled = FramesUntil([&] {
      out.Flush(clients[i]);
      EXPECT_LE(Network_HeldBytes(), kCap);
      return out.bytes.empty() && (i == 0 ? Network_HeldBytes() >= kSent : OfType(2).size() > disconnects);
    }, 120);
    ASSERT_TRUE(settled);
    heldAfter.push_back(Network_HeldBytes());
  }
  // The first client is held in full, the others closed one by one.
  EXPECT_GE(heldAfter[0], kSent);
  for (size_t i = 1; i < heldAfter.size(); ++i) EXPECT_EQ(heldAfter[i], heldAfter[0]) << i;
  EXPECT_EQ(OfType(2).size(), 3u);
  for (size_t i = 1; i < clients.size(); ++i) {
    const std::vector<WireFrame> frames = nettest::ServerFrames(Drain(clients[i], 2000));
    ASSERT_FALSE(frames.empty()) << i;
    EXPECT_EQ(frames.back().opcode, kWebSocket_Close) << i;
    ASSERT_EQ(frames.back().payload.size(), 2u) << i;
    EXPECT_EQ(uint16_t(uint8_t(frames.back().payload[0]) << 8 | uint8_t(frames.back().payload[1])),
              kWebSocketClose_TooBig)
        << i;
  }
  // Closing the server lets go of the last client's bytes.
  CloseSockets();
  EXPECT_EQ(Network_HeldBytes(), 0u);
}

// A client floods the server with pings, as fast as the socket takes them,
// while a second client sends one message a frame. Each networking pass
// takes at most its budget of the flood (frames and bytes, counted on the
// flooder's socket), what the server holds stays within one read, the
// process does not grow, no pass waits on a socket, and the second
// client's message arrives in the frame it was sent. (The time of a pass:
// BM_PingFloodPass.)
TEST_F(WebSocketHostilePeer, APingFloodIsTakenABoundedShareAPassAndHoldsUpNoOtherSocket) {
  const int32_t server = RawServer(eSocketType_ws);
  tgSocket* flooder = nullptr;
  tgSocket* other = nullptr;
  const int floodFd = Upgraded(server, &flooder);
  const int otherFd = Upgraded(server, &other);
  ASSERT_NE(flooder, nullptr);
  ASSERT_NE(other, nullptr);
  const int64_t otherId = int64_t(other->m_id);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::thread flood([&] {
    Outbox batch;
    for (int i = 0; i < 500; ++i) batch.Push(kWebSocket_Ping, "flood");
    const std::vector<uint8_t> pings = batch.bytes;
    size_t at = 0;
    while (!stop) {
      const ssize_t n = ::send(floodFd, pings.data() + at, pings.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += uint64_t(n);
        at = (at + size_t(n)) % pings.size();
        continue;
      }
      pollfd p{floodFd, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
  });
  // Until the flood has filled what the kernel holds for the server.
  const auto filled = testpatience::Deadline();
  while (flooder->BytesAvailable() < long(4 * kNetworkReadChunk) && std::chrono::steady_clock::now() < filled)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Frame();
  const int64_t resident = nettest::ResidentBytes();
  int64_t waits = 0;
  uint64_t mostHeld = 0;
  int64_t grown = 0;
  int late = 0;
  Outbox out;
  for (int frame = 0; frame < 300; ++frame) {
    out.Push(kWebSocket_Binary, "other " + std::to_string(frame));
    out.Flush(otherFd);
    // The message is in the server's socket before the frame runs.
    SocketPollEntry ready;
    ready.handle = other->m_handle;
    Socket_Get().Poll(&ready, 1, testpatience::MillisecondsLeft());
    const size_t before = events.size();
    waits += WaitsOfAFrame();
    size_t arrived = 0;
    for (size_t i = before; i < events.size(); ++i)
      if (events[i].at("type") == 3 && int64_t(events[i].at("id")) == otherId) ++arrived;
    if (arrived != 1) ++late;
    ASSERT_LE(flooder->m_lastPassWork, Network_PassMessages()) << frame;
    ASSERT_LE(flooder->m_lastPassBytes, Network_PassBytes()) << frame;
    mostHeld = std::max<uint64_t>(mostHeld, Network_HeldBytes());
    grown = std::max(grown, nettest::ResidentBytes() - resident);
  }
  stop = true;
  flood.join();
  // The flood was being taken the whole time, a full pass each frame.
  EXPECT_EQ(flooder->m_lastPassWork, Network_PassMessages());
  EXPECT_GT(sent.load(), uint64_t(300) * Network_PassBytes() / 16);
  EXPECT_EQ(late, 0) << "frames whose message of the other client did not arrive in them";
  // Held: at most one read of frames not yet taken.
  EXPECT_LE(mostHeld, kNetworkReadChunk);
  EXPECT_EQ(waits, 0) << "polls of the networking passes that waited";
  std::printf("ping flood: resident growth %lld KiB\n", static_cast<long long>(grown / 1024));
  // Before the bound on a pass's work the process grew by hundreds of
  // megabytes.
  if (!MemoryManager_UnderAddressSanitizer()) {
    EXPECT_LT(grown, int64_t(16) << 20);
  }
}

// The server's 1009 and 1002 reach a peer that keeps sending: the close
// frame, then the end of the stream (the write side shut), never a reset,
// though the peer's bytes are still arriving. The client's socket goes once
// the wait for the peer's close has run out; its Disconnect comes at once.
TEST_F(WebSocketHostilePeer, TheServersClosesReachAPeerThatKeepsSending) {
  Network_SetMaxMessage(1000);
  const int32_t server = RawServer(eSocketType_ws);
  const std::string tail(200000, 'z');
  struct Case {
    const char* what;
    std::vector<uint8_t> first;
    uint16_t code;
  };
  std::vector<uint8_t> unmasked, big;
  WebSocket_AppendFrame(&unmasked, kWebSocket_Text, true, nullptr, "hi", 2);
  // The header of a masked binary message of 200,000 bytes.
  big = {0x82, 0xFF, 0, 0, 0, 0, 0, 0x03, 0x0D, 0x40};
  big.insert(big.end(), kMaskKey, kMaskKey + 4);
  const Case cases[] = {{"1002", unmasked, kWebSocketClose_ProtocolError}, {"1009", big, kWebSocketClose_TooBig}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    tgSocket* client = nullptr;
    const int fd = Upgraded(server, &client);
    ASSERT_NE(client, nullptr);
    Outbox out;
    out.bytes = c.first;
    out.bytes.insert(out.bytes.end(), tail.begin(), tail.end());
    std::string got;
    bool ended = false;
    int error = 0;
    // Sending goes on while the close comes back; the client reads all.
    ASSERT_TRUE(FramesUntil([&] {
      out.Flush(fd);
      char buf[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          got.append(buf, size_t(n));
          continue;
        }
        if (n == 0) ended = true;
        if (n < 0 && errno != EAGAIN) error = errno;
        break;
      }
      return ended || error != 0;
    }, 120));
    EXPECT_EQ(error, 0) << std::strerror(error);
    const std::vector<WireFrame> frames = nettest::ServerFrames(got);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().opcode, kWebSocket_Close);
    ASSERT_EQ(frames.back().payload.size(), 2u);
    EXPECT_EQ(uint16_t(uint8_t(frames.back().payload[0]) << 8 | uint8_t(frames.back().payload[1])), c.code);
    EXPECT_EQ(OfType(2).size(), 1u) << "Disconnect when the close begins";
    // Never answered: the socket goes once the wait is over.
    EXPECT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 0; }, 120));
  }
  Network_SetMaxMessage(0);
}

// A real peer (python3-websockets) sending a message past the maximum reads
// the server's 1009; sending on as it does, it would otherwise see the
// connection reset.
TEST_F(WebSocketHostilePeer, APythonClientReadsTheServers1009) {
  Network_SetMaxMessage(1000);
  const int32_t server = RawServer(eSocketType_ws);
  nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/ws_flood.py",
                           {"client", std::to_string(PortOf(server)), "8000000"});
  std::string said;
  ASSERT_TRUE(FramesUntil([&] {
    said = peer.Line(1);
    return !said.empty();
  }, 120)) << consoles->Text();
  EXPECT_EQ(said, "close 1009");
  Network_SetMaxMessage(0);
}

TEST_F(WebSocketHostilePeer, AcceptingClientsLogsNoError) {
  for (int32_t kind : {int32_t(eSocketType_tcp), int32_t(eSocketType_ws)}) {
    SCOPED_TRACE(kind);
    const int32_t server = RawServer(kind);
    const int a = nettest::RawConnect(PortOf(server));
    const int b = nettest::RawConnect(PortOf(server));
    fds.push_back(a);
    fds.push_back(b);
    ASSERT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 2; }, 120));
    for (int i = 0; i < 3; ++i) Frame();
  }
  const std::string text = consoles->Text();
  EXPECT_NE(text.find("Connected: 127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("WSAE"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The engine's client against a server that floods it

// A server that answers the upgrade, then sends two-byte messages in
// batches until it has sent `total` or the client's close frame arrives; the
// close code it read (0 for none).
class FloodingServer {
 public:
  explicit FloodingServer(size_t total)
      : m_server([this, total](int fd, const nettest::HttpExchange& r) { Serve(fd, r, total); }) {}
  int Port() const { return m_server.port; }
  uint16_t CloseCode() const { return m_closeCode; }
  bool Done() const { return m_done; }
  size_t Sent() const { return m_sent; }

 private:
  static std::string KeyOf(const nettest::HttpExchange& r) {
    const size_t at = r.head.find("Sec-WebSocket-Key: ");
    return at == std::string::npos ? "" : r.head.substr(at + 19, r.head.find("\r\n", at) - at - 19);
  }
  void Serve(int fd, const nettest::HttpExchange& r, size_t total) {
    nettest::SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             WebSocket_AcceptValue(KeyOf(r)) + "\r\n\r\n");
    std::vector<uint8_t> batch;
    for (int i = 0; i < 2000; ++i) WebSocket_AppendFrame(&batch, kWebSocket_Binary, true, nullptr, "ab", 2);
    const std::string bytes(batch.begin(), batch.end());
    std::string in;
    // Reads what the client sent; true once its close is in: 0x88, masked,
    // two bytes of code.
    const auto readClose = [&](int waitMs) {
      pollfd p{fd, POLLIN, 0};
      while (in.size() < 8 && ::poll(&p, 1, waitMs) > 0) {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, size_t(n));
      }
      if (in.size() < 8 || uint8_t(in[0]) != 0x88) return false;
      m_closeCode = uint16_t((uint8_t(in[6]) ^ uint8_t(in[2])) << 8 | (uint8_t(in[7]) ^ uint8_t(in[3])));
      return true;
    };
    bool closed = false;
    while (m_sent < total && !closed) {
      if (!nettest::SendAll(fd, bytes)) break;
      m_sent += 2000;
      closed = readClose(0);
    }
    if (!closed) readClose(2000);
    m_done = true;
  }

  std::atomic<uint16_t> m_closeCode{0};
  std::atomic<bool> m_done{false};
  std::atomic<size_t> m_sent{0};
  nettest::ScriptedHttpServer m_server;
};

// A real server (python3-websockets) flooding the engine's client, which
// nobody reads: the server reads the client's 1009.
TEST(WebSocketClientFlood, APythonServerReadsTheClients1009) {
  WebSocket_SetMaxQueued(256 << 10);
  WebSocket_SetMaxMessage(1000);
  {
    nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/ws_flood.py", {"server"});
    ASSERT_NE(peer.port, 0);
    WebSocketURL url;
    ASSERT_TRUE(ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(peer.port) + "/").c_str(), false,
                                  nullptr));
    WinHTTPWebSocketClient client(5, url, nullptr);
    ASSERT_EQ(client.WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
    EXPECT_EQ(peer.Line(testpatience::MillisecondsLeft()), "close 1009");
    EXPECT_TRUE(client.IsClosed());
  }
  WebSocket_SetMaxQueued(0);
  WebSocket_SetMaxMessage(0);
}

TEST(WebSocketClientFlood, UnreadMessagesStayBoundedAndTheClientClosesWith1009) {
  constexpr uint64_t kQueued = 1 << 20;
  WebSocket_SetMaxQueued(kQueued);
  // The bound never falls below one message of the maximum.
  WebSocket_SetMaxMessage(1000);
  ASSERT_EQ(WebSocket_MaxQueued(), kQueued);
  {
    FloodingServer server(200000);
    WebSocketURL url;
    ASSERT_TRUE(ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str(), false,
                                  nullptr));
    WinHTTPWebSocketClient client(5, url, nullptr);
    ASSERT_EQ(client.WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
    const auto end = testpatience::Deadline();
    while (!(client.IsClosed() && server.Done()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(client.IsClosed());
    EXPECT_EQ(server.CloseCode(), kWebSocketClose_TooBig);
    // What was queued is still there to read, whole, and within the bound.
    size_t count = 0;
    const uint8_t* bytes;
    size_t length;
    bool text;
    while (client.Receive(&bytes, &length, &text)) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "ab");
      ++count;
    }
    EXPECT_GT(count, 0u);
    EXPECT_LE(count * (2 + kWebSocketQueuedMessageCost), WebSocket_MaxQueued());
  }
  WebSocket_SetMaxQueued(0);
  WebSocket_SetMaxMessage(0);
}

// ---------------------------------------------------------------------------
// The engine's client against a server that stops reading

// A server that answers the upgrade and then reads nothing until the test
// lets it; then it reads until `expected` bytes have come (or two minutes),
// and keeps the connection open until it goes.
class StalledServer {
 public:
  StalledServer()
      : m_server([this](int fd, const nettest::HttpExchange& r) { Serve(fd, r); }) {}
  ~StalledServer() { m_finish = true; }
  int Port() const { return m_server.port; }
  void ReadUntil(size_t expected) {
    m_expected = expected;
    m_reading = true;
  }
  size_t Read() const { return m_read; }
  bool Done() const { return m_done; }

 private:
  void Serve(int fd, const nettest::HttpExchange& r) {
    const size_t at = r.head.find("Sec-WebSocket-Key: ");
    const std::string key =
        at == std::string::npos ? "" : r.head.substr(at + 19, r.head.find("\r\n", at) - at - 19);
    nettest::SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             WebSocket_AcceptValue(key) + "\r\n\r\n");
    const auto end = testpatience::Deadline();
    while (!m_reading && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<char> buffer(1 << 16);
    pollfd p{fd, POLLIN, 0};
    while (m_read < m_expected && std::chrono::steady_clock::now() < end && ::poll(&p, 1, 100) >= 0) {
      if (!(p.revents & POLLIN)) continue;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      m_read += size_t(n);
    }
    m_done = true;
    // The connection stays open until the test is over.
    while (!m_finish && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::atomic<bool> m_reading{false};
  std::atomic<size_t> m_expected{0};
  std::atomic<size_t> m_read{0};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_finish{false};
  nettest::ScriptedHttpServer m_server;
};

// A script that keeps sending to a server that has stopped reading: what the
// kernel does not take waits in the client's queue, up to its bound; past it
// a message is refused whole, and once the server reads again every accepted
// message arrives and sends are taken again.
TEST(WebSocketClientStalledServer, QueuedSendsStayBoundedAndAcceptedOnesArriveWhole) {
  constexpr size_t kBound = 256 << 10;
  constexpr size_t kMessage = 64 << 10;
  constexpr size_t kFrame = kMessage + 2 + 8 + 4;  // 64-bit length, masked
  constexpr size_t kAttempts = 1024;               // 64 MiB
  Network_SetSendQueue(kBound, 0);
  {
    StalledServer server;
    WebSocketURL url;
    ASSERT_TRUE(ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str(), false,
                                  nullptr));
    WinHTTPWebSocketClient client(5, url, nullptr);
    ASSERT_EQ(client.WaitForConnect(testpatience::MillisecondsLeft()), kWebSocket_Connected);
    const std::vector<uint8_t> message(kMessage, 0x5A);
    size_t accepted = 0, refused = 0;
    for (size_t i = 0; i < kAttempts; ++i) {
      if (client.Send(message.data(), message.size(), false))
        ++accepted;
      else
        ++refused;
    }
    ASSERT_FALSE(client.IsClosed());
    EXPECT_GT(refused, 0u);
    // The kernel's buffers on both ends take some megabytes; the rest is the
    // queue's bound and one message.
    EXPECT_LE(accepted * kMessage, size_t(16) << 20);
    server.ReadUntil(accepted * kFrame);
    const auto end = testpatience::Deadline();
    while (!server.Done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.Read(), accepted * kFrame);
    EXPECT_TRUE(client.Send(message.data(), message.size(), false));
    EXPECT_FALSE(client.IsClosed());
  }
  Network_SetSendQueue(0, 0);
}

}  // namespace
}  // namespace websockethostile_test
