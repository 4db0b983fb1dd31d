// A synchronous connect (network_connect, network_connect_raw) holds the
// frame for its peer a few milliseconds at most, however slow the peer is to
// take the connection, to upgrade it or to greet it: what the connect has not
// finished by then goes on in the networking passes, its end told by the
// NonBlockingConnect event, and what the script sends meanwhile waits and
// then goes, in order, behind the handshake's answer. A connect that never
// completes fails at its time-out, and what waited for it is dropped. The
// peers are the test's own sockets on 127.0.0.1, each step of theirs taken
// when the test says.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Network/Network_Socket.h"
#include "network/NetworkEventTest.h"
#include "support/TestPatience.h"

namespace connecthold_test {
namespace {

using nettest::U32Bytes;

// What a peer may hold a frame for.
constexpr uint64_t kFewMilliseconds = 10;

// The payloads of the masked frames a client sent, as far as they are whole.
std::vector<std::string> ClientPayloads(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 6 <= bytes.size()) {
    uint64_t length = uint8_t(bytes[at + 1]) & 0x7F;
    size_t header = 2;
    if (length == 126) {
      length = uint64_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
      header = 4;
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = length << 8 | uint8_t(bytes[at + 2 + size_t(i)]);
      header = 10;
    }
    if (at + header + 4 + length > bytes.size()) break;
    const std::string key = bytes.substr(at + header, 4);
    std::string payload = bytes.substr(at + header + 4, size_t(length));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ key[i & 3]);
    out.push_back(payload);
    at += header + 4 + size_t(length);
  }
  return out;
}

class ConnectHold : public nettest::PeersEventTest {
 protected:
  void TearDown() override {
    g_NetworkConnectTimeout = 50000;
    PeersEventTest::TearDown();
  }
  // A listener whose queue of connections holds one, already taken by a
  // connection of the test's: the next connect is not taken until the test
  // accepts that one (its SYN is dropped and sent again a second later).
  int FullListener(int* port, int* filler) {
    const int fd = Keep(nettest::LoopbackListener(port));
    ::listen(fd, 0);
    *filler = nettest::RawConnect(*port);
    return fd;
  }
  // Frames until a connection waits on the listener; it, or -1.
  int AcceptWhileFrames(int listener) {
    int fd = -1;
    FramesUntil(
        [&] {
          pollfd p{listener, POLLIN, 0};
          if (::poll(&p, 1, 1) > 0) fd = ::accept(listener, nullptr, nullptr);
          return fd >= 0;
        },
        testpatience::SecondsLeft());
    return fd < 0 ? -1 : Keep(fd);
  }
  // Frames while the peer reads until `until` shows in what came.
  std::string ReadUntil(int fd, const std::string& until) {
    std::string got;
    FramesUntil(
        [&] {
          got += nettest::ReadSome(fd, 1);
          return got.find(until) != std::string::npos;
        },
        testpatience::SecondsLeft());
    return got;
  }
  // The engine's greeting, read; then the answer the client sent, read.
  void Greet(int peer) { ASSERT_TRUE(nettest::SendAll(peer, std::string(kNetworkGreeting, 18))); }
  static std::string Reply() {
    uint32_t proof[4];
    Network_ProofWords(proof);
    return U32Bytes(proof[2]) + U32Bytes(proof[3]) + U32Bytes(12);
  }
  static std::string Answer() {
    uint32_t proof[4];
    Network_ProofWords(proof);
    return U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0);
  }
  static std::string Packet(const std::string& payload) {
    return U32Bytes(kPacketMagic) + U32Bytes(12) + U32Bytes(uint32_t(payload.size())) + payload;
  }
  // Connects the script's socket (synchronously): the result, with the
  // polls' waits counted.
  double Connect(int32_t id, bool websocket, bool handshake, int port) {
    counts.Reset();
    const std::string host = websocket ? "ws://127.0.0.1/" : "127.0.0.1";
    const double rc = Call(handshake ? "network_connect" : "network_connect_raw", {id, host, port}).Number();
    // What the connect waited with nothing coming: a few milliseconds at
    // most.
    EXPECT_LE(counts.waitedMs.load(), kFewMilliseconds);
    return rc;
  }
  double Send(int32_t id, bool handshake, const std::string& bytes) {
    const char* name = handshake ? "network_send_packet" : "network_send_raw";
    return Call(name, {id, BufferRef(Buffer(bytes)), int(bytes.size())}).Number();
  }
};

// The peer slow at each step in turn: the connect, its answer and what was
// sent meanwhile come whole and in order once it takes its step.
TEST_F(ConnectHold, ASlowPeerHoldsTheConnectAFewMillisecondsAndTheSendsWaitForIt) {
  enum Slow { kTaking, kUpgrading, kGreeting };
  struct Case {
    const char* what;
    bool websocket;
    bool handshake;
    Slow slow;
  };
  const Case cases[] = {
      {"a raw socket, the peer slow to take the connection", false, false, kTaking},
      {"a packet socket, the peer slow to take the connection", false, true, kTaking},
      {"a packet socket, the peer slow to greet", false, true, kGreeting},
      {"a raw WebSocket, the server slow to upgrade", true, false, kUpgrading},
      {"a packet WebSocket, the server slow to greet", true, true, kGreeting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    int port = 0, filler = -1;
    const int listener = c.slow == kTaking ? FullListener(&port, &filler) : Keep(nettest::LoopbackListener(&port));
    const int32_t id = int32_t(Call("network_create_socket", {c.websocket ? 6 : 0}).Number());
    int peer = -1;
    if (c.slow != kTaking) {
      // The peer takes the connection at once (its kernel does), and waits.
      ASSERT_EQ(Connect(id, c.websocket, c.handshake, port), 0) << consoles->Text();
      peer = AcceptWhileFrames(listener);
    } else {
      ASSERT_EQ(Connect(id, c.websocket, c.handshake, port), 0) << consoles->Text();
    }
    ASSERT_TRUE(g_SocketTable[id].socket->Opening());
    EXPECT_TRUE(OfType("4").empty());
    // Sent before the connection is made: it waits.
    EXPECT_GE(Send(id, c.handshake, "first"), 5);
    EXPECT_GE(Send(id, c.handshake, "second"), 6);
    if (c.slow == kTaking) {
      ::close(filler);
      ASSERT_GE(Keep(::accept(listener, nullptr, nullptr)), 0);
      peer = AcceptWhileFrames(listener);
    }
    ASSERT_GE(peer, 0);
    std::string got;
    if (c.websocket) {
      const std::string request = ReadUntil(peer, "\r\n\r\n");
      const size_t at = request.find("Sec-WebSocket-Key: ");
      ASSERT_NE(at, std::string::npos) << request;
      const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
      ASSERT_TRUE(nettest::SendAll(peer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                         "Upgrade\r\nSec-WebSocket-Accept: " +
                                             WebSocket_AcceptValue(key) + "\r\n\r\n"));
    }
    if (c.handshake) {
      // Nothing comes before the greeting: the packets wait for its answer.
      for (int i = 0; i < 20; ++i) Frame();
      got = nettest::ReadSome(peer, 1);
      EXPECT_EQ(got, "");
      if (c.websocket) {
        std::vector<uint8_t> frame;
        WebSocket_AppendFrame(&frame, kWebSocket_Binary, true, nullptr, kNetworkGreeting, sizeof kNetworkGreeting);
        ASSERT_TRUE(nettest::SendAll(peer, std::string(frame.begin(), frame.end())));
      } else {
        Greet(peer);
      }
    }
    // The answer, then what was sent, in order.
    std::vector<std::string> expected;
    if (c.handshake) expected = {Answer(), Packet("first"), Packet("second")};
    else expected = {"first", "second"};
    std::string whole;
    for (const std::string& e : expected) whole += e;
    ASSERT_TRUE(FramesUntil(
        [&] {
          got += nettest::ReadSome(peer, 1);
          if (!c.websocket) return got.size() >= whole.size();
          std::string payloads;
          for (const std::string& p : ClientPayloads(got)) payloads += p;
          return payloads.size() >= whole.size();
        },
        testpatience::SecondsLeft()));
    if (c.websocket) {
      const std::vector<std::string> payloads = ClientPayloads(got);
      ASSERT_EQ(payloads.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(payloads[i], expected[i]);
    } else {
      EXPECT_EQ(got, whole);
    }
    if (c.handshake) {
      if (c.websocket) {
        std::vector<uint8_t> frame;
        const std::string reply = Reply();
        WebSocket_AppendFrame(&frame, kWebSocket_Binary, true, nullptr, reply.data(), reply.size());
        ASSERT_TRUE(nettest::SendAll(peer, std::string(frame.begin(), frame.end())));
      } else {
        ASSERT_TRUE(nettest::SendAll(peer, Reply()));
      }
    }
    // The connect's end is told once, as for an asynchronous one.
    ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); }, testpatience::SecondsLeft())) << consoles->Text();
    EXPECT_EQ(OfType("4").size(), 1u);
    EXPECT_EQ(OfType("4")[0].at("succeeded"), "1");
    EXPECT_FALSE(g_SocketTable[id].socket->Opening());
    Call("network_destroy", {id});
  }
}

// A handshake that goes on in the passes answers the greeting in the pass
// that reads it, however little of its time that pass has left, and offers
// again in the passes after what the kernel refused: no pass offers the
// queue of a socket in its handshake, so an answer left there would keep
// the peer's reply from ever coming. A pass with no time left is one in
// which every clock read moves the game's clock on a millisecond, past a
// pass's time to send, as a loaded machine does.
TEST_F(ConnectHold, TheHandshakesAnswerGoesWhateverThePassHasLeftOrTheKernelRefused) {
  struct Case {
    const char* what;
    bool async;
    int64_t stepPerReadUs;
    uint64_t refusals;
  };
  const Case cases[] = {
      {"an asynchronous connect, passes with no time left", true, 1000, 0},
      {"a synchronous connect whose peer greets after the hold, passes with no time left", false, 1000, 0},
      {"an asynchronous connect, the kernel refusing the answer twice", true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    int port = 0;
    const int listener = Keep(nettest::LoopbackListener(&port));
    const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
    if (c.async) {
      ASSERT_EQ(Call("network_connect_async", {id, "127.0.0.1", port}).Number(), 0) << consoles->Text();
    } else {
      ASSERT_EQ(Connect(id, false, true, port), 0) << consoles->Text();
    }
    const int peer = AcceptWhileFrames(listener);
    ASSERT_GE(peer, 0);
    EXPECT_GE(Send(id, true, "meanwhile"), 9);
    Greet(peer);
    counts.Reset();
    counts.refuseSends = c.refusals;
    clock.SetStepPerRead(c.stepPerReadUs);
    std::string got;
    for (int frame = 0; frame < 20 && got.size() < Answer().size(); ++frame) {
      Frame();
      got += nettest::ReadSome(peer, 1);
    }
    EXPECT_EQ(got, Answer()) << consoles->Text();
    EXPECT_EQ(counts.sendsFull.load(), c.refusals);
    ASSERT_TRUE(nettest::SendAll(peer, Reply()));
    ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); }, testpatience::SecondsLeft())) << consoles->Text();
    EXPECT_EQ(OfType("4")[0].at("succeeded"), "1");
    // With time to send again, what the script sent follows.
    clock.SetStepPerRead(0);
    got.clear();
    ASSERT_TRUE(FramesUntil(
        [&] {
          got += nettest::ReadSome(peer, 1);
          return got.size() >= Packet("meanwhile").size();
        },
        testpatience::SecondsLeft()));
    EXPECT_EQ(got, Packet("meanwhile"));
    Call("network_destroy", {id});
  }
}

// A connect that the peer never takes fails at its time-out (the game's
// clock), told by the event; what waited for it is dropped, and later sends
// fail.
TEST_F(ConnectHold, AConnectNeverTakenFailsAtItsTimeOutAndDropsWhatWaited) {
  int port = 0, filler = -1;
  FullListener(&port, &filler);
  Keep(filler);
  Call("network_set_config", {0, 2000});
  const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
  ASSERT_EQ(Connect(id, false, true, port), 0) << consoles->Text();
  EXPECT_GE(Send(id, true, "waits"), 5);
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_TRUE(OfType("4").empty());
  clock.Advance(2001000);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); }, testpatience::SecondsLeft()));
  EXPECT_EQ(OfType("4")[0].at("succeeded"), "0");
  EXPECT_FALSE(g_SocketTable[id].socket->HasOut());
  EXPECT_EQ(Send(id, true, "later"), -1);
}

}  // namespace
}  // namespace connecthold_test
