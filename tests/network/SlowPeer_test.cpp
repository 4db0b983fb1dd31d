// Peers that are slow rather than loud: a peer that stops reading while the
// game sends to it, and one that pauses and then reads everything. Every kind
// of stream socket a script sends on is tried with a real peer on loopback:
// a packet server's client, a raw server's client, a raw WebSocket server's
// client and a script's own raw socket. The sends must never wait (counted
// at the socket layer: no poll that may wait), the bytes held for a peer
// stay within the outgoing queue's bound, a refused send leaves nothing of
// its packet on the stream, and a peer that takes nothing for the stall
// bound is dropped with the Disconnect event (the clock is the test's).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/ManualClock.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkEventTest.h"
#include "support/TestPatience.h"

namespace slowpeer_test {
namespace {

using asynctest::EventMap;
using asynctest::EventMapOf;
using builtintest::Value;

using nettest::ReadSome;
using nettest::Record;
using nettest::U32At;
using nettest::U32Bytes;

// The kinds of stream socket a script sends on, each with its own peer.
enum class Kind { kPacketServerClient, kRawServerClient, kWebSocketServerClient, kScriptRawSocket };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kPacketServerClient: return "a packet server's client";
    case Kind::kRawServerClient: return "a raw server's client";
    case Kind::kWebSocketServerClient: return "a raw WebSocket server's client";
    case Kind::kScriptRawSocket: return "a script's own raw socket";
  }
  return "?";
}

class SlowPeer : public nettest::PeersEventTest {
 protected:
  void TearDown() override {
    PeersEventTest::TearDown();
    Network_SetPassBudget(0, 0);
  }

  // Connects a peer of the kind with a small receive buffer (it soon fills
  // when the peer does not read); the id a script sends on, or -1. The peer's
  // end is *peer.
  int32_t Connect(Kind kind, int* peer) {
    const int small = 4096;
    if (kind == Kind::kScriptRawSocket) {
      int port = 0;
      const int listener = nettest::LoopbackListener(&port, small);
      if (listener < 0) return -1;
      Keep(listener);
      const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
      if (Call("network_connect_raw", {id, "127.0.0.1", port}).Number() != 0) return -1;
      *peer = Keep(::accept(listener, nullptr, nullptr));
      return id;
    }
    const bool packets = kind == Kind::kPacketServerClient;
    const int32_t server = int32_t(
        Call(packets ? "network_create_server" : "network_create_server_raw",
             {kind == Kind::kWebSocketServerClient ? int(eSocketType_ws) : 0, 0, 4})
            .Number());
    if (server < 0) return -1;
    *peer = Keep(nettest::RawConnect(PortOf(server), small));
    if (*peer < 0) return -1;
    if (packets) {
      // The engine's handshake, as a peer of another runner answers it.
      std::string greeting = ReadWhileFrames(*peer, 18);
      uint32_t proof[4];
      Network_ProofWords(proof);
      const std::string answer = U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0);
      if (greeting.size() != 18 || ::send(*peer, answer.data(), answer.size(), 0) != 16) return -1;
      if (ReadWhileFrames(*peer, 12).size() != 12) return -1;
    } else if (kind == Kind::kWebSocketServerClient) {
      const std::string upgrade =
          "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
      if (::send(*peer, upgrade.data(), upgrade.size(), 0) != ssize_t(upgrade.size())) return -1;
      std::string answer;
      FramesUntil(
          [&] {
            answer += ReadSome(*peer, 1);
            return answer.find("\r\n\r\n") != std::string::npos;
          },
          60);
      if (answer.find(" 101 ") == std::string::npos) return -1;
    }
    if (!FramesUntil([&] { return !OfType("1").empty(); }, 60)) return -1;
    return std::stoi(OfType("1").back().at("socket"));
  }

  // Numbered records of `size` bytes until one is refused; those taken are
  // added to *accepted.
  void SendUntilRefused(Kind kind, int32_t id, size_t size, uint32_t* seq, std::vector<uint32_t>* accepted) {
    for (bool taken = true; taken;) {
      const int32_t buffer = Buffer(Record(++*seq, size));
      taken = Send(kind, id, buffer, size) >= 0;
      if (taken) accepted->push_back(*seq);
      BufferManager_Delete(buffer);
    }
  }
  // The bytes a socket's kernel holds that its peer has not acknowledged.
  static int KernelHolds(int fd) {
    int held = 0;
    return ::ioctl(fd, SIOCOUTQ, &held) == 0 ? held : -1;
  }
  // One send of the kind: the call's result.
  double Send(Kind kind, int32_t id, int32_t buffer, size_t size) {
    const char* name = kind == Kind::kPacketServerClient ? "network_send_packet" : "network_send_raw";
    return Call(name, {id, BufferRef(buffer), int(size)}).Number();
  }

  // Cuts what the peer received into the records sent, by the kind's
  // framing: false (with the reason) at the first byte that does not fit.
  static bool CutRecords(Kind kind, const std::string& stream, size_t recordSize, std::vector<uint32_t>* seqs,
                         std::string* why) {
    size_t at = 0;
    while (at < stream.size()) {
      size_t payload = recordSize;
      if (kind == Kind::kPacketServerClient) {
        if (stream.size() - at < 12 || U32At(stream, at) != kPacketMagic || U32At(stream, at + 4) != 12 ||
            U32At(stream, at + 8) != recordSize) {
          *why = "a broken packet header at byte " + std::to_string(at);
          return false;
        }
        at += 12;
      } else if (kind == Kind::kWebSocketServerClient) {
        // A server's frame: unmasked, final, binary, with its length.
        if (stream.size() - at < 2 || uint8_t(stream[at]) != 0x82) {
          *why = "a broken frame at byte " + std::to_string(at);
          return false;
        }
        const uint8_t len = uint8_t(stream[at + 1]) & 0x7f;
        size_t header = 2;
        uint64_t n = len;
        if (len == 126) {
          n = uint64_t(uint8_t(stream[at + 2])) << 8 | uint8_t(stream[at + 3]);
          header = 4;
        } else if (len == 127) {
          n = 0;
          for (int i = 0; i < 8; ++i) n = n << 8 | uint8_t(stream[at + 2 + size_t(i)]);
          header = 10;
        }
        if (n != recordSize) {
          *why = "a frame of the wrong length at byte " + std::to_string(at);
          return false;
        }
        at += header;
      }
      if (stream.size() - at < payload) {
        *why = "a record cut short at byte " + std::to_string(at);
        return false;
      }
      const uint32_t seq = U32At(stream, at);
      if (stream.compare(at, payload, Record(seq, recordSize)) != 0) {
        *why = "a record's bytes spliced at byte " + std::to_string(at);
        return false;
      }
      seqs->push_back(seq);
      at += payload;
    }
    return true;
  }
  // The bytes a record takes on the stream.
  static size_t WireSize(Kind kind, size_t recordSize) {
    if (kind == Kind::kPacketServerClient) return recordSize + 12;
    if (kind == Kind::kWebSocketServerClient) return recordSize + (recordSize < 126 ? 2 : recordSize < 65536 ? 4 : 10);
    return recordSize;
  }
  // Frames while the peer reads what was sent: every record accepted, whole
  // and in order, and nothing more.
  void ExpectEveryRecord(Kind kind, int peer, size_t size, const std::vector<uint32_t>& accepted) {
    const std::string stream = ReadWhileFrames(peer, accepted.size() * WireSize(kind, size));
    std::vector<uint32_t> got;
    std::string why;
    EXPECT_TRUE(CutRecords(kind, stream, size, &got, &why)) << why;
    EXPECT_EQ(got, accepted);
    EXPECT_EQ(stream.size(), accepted.size() * WireSize(kind, size));
  }
};

constexpr Kind kKinds[] = {Kind::kPacketServerClient, Kind::kRawServerClient, Kind::kWebSocketServerClient,
                           Kind::kScriptRawSocket};


// 50 MB offered in one frame to a peer that reads nothing: no send waits,
// the refusals come at once with -1, the socket holds at most the queue's
// bound, and once the peer has taken nothing for the stall bound it is
// dropped: a server's client with its Disconnect event, a script's socket
// closed so that its sends fail.
TEST_F(SlowPeer, APeerThatStopsReadingCostsNoWaitAndIsDroppedAfterTheStallBound) {
  constexpr size_t kPacket = 64 * 1024;
  constexpr size_t kOffered = 50u * 1000 * 1000;
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    events.clear();
    int peer = -1;
    const int32_t id = Connect(kind, &peer);
    ASSERT_GE(id, 0) << consoles->Text();
    tgSocket* socket = g_SocketTable[id].socket;
    ASSERT_NE(socket, nullptr);
    const int32_t buffer = Buffer(Record(1, kPacket));
    counts.Reset();
    size_t accepted = 0, refused = 0, calls = 0;
    for (size_t offered = 0; offered < kOffered; offered += kPacket, ++calls) {
      const double r = Send(kind, id, buffer, kPacket);
      if (r < 0) {
        EXPECT_EQ(r, -1);
        ++refused;
      } else {
        ++accepted;
      }
    }
    EXPECT_EQ(counts.waits.load(), 0u) << "a send waited for the peer";
    // One kernel send per call at most, plus the queue's own flushes.
    EXPECT_LE(counts.sends.load(), 3 * calls);
    EXPECT_GT(refused, calls / 2);
    EXPECT_GT(accepted, 0u);
    EXPECT_LE(socket->OutBytes(), Network_SendQueueBytes());
    EXPECT_LE(socket->m_outPeak, Network_SendQueueBytes());
    EXPECT_EQ(socket->m_sendsRefused, refused);

    // Frames go by while the peer reads nothing; the socket stays until the
    // stall bound has passed without a byte taken.
    for (int i = 0; i < 10; ++i) Frame();
    clock.Advance(Network_SendStall() / 2);
    Frame();
    EXPECT_EQ(g_SocketTable[id].socket, socket);
    EXPECT_TRUE(OfType("2").empty());
    // Once the kernel takes nothing more, the bound passes: the clock goes on
    // by a quarter of it a frame.
    const auto dropped = [&] {
      return kind == Kind::kScriptRawSocket ? socket->m_handle == kNoSocket : !OfType("2").empty();
    };
    for (int i = 0; i < 10000 && !dropped(); ++i) {
      clock.Advance(Network_SendStall() / 4);
      Frame();
    }
    if (kind == Kind::kScriptRawSocket) {
      EXPECT_EQ(socket->m_handle, kNoSocket);
      EXPECT_EQ(Send(kind, id, buffer, 16), -1);
      EXPECT_NE(consoles->Text().find("the peer took none of the"), std::string::npos);
      // It says what the peer took before it stalled, not that it read
      // nothing.
      EXPECT_GT(socket->m_outTaken, 0u);
      EXPECT_NE(consoles->Text().find("(the send stall bound); it took " + std::to_string(socket->m_outTaken) +
                                      " bytes in all"),
                std::string::npos)
          << consoles->Text();
    } else {
      ASSERT_EQ(OfType("2").size(), 1u) << consoles->Text();
      EXPECT_EQ(OfType("2")[0].at("socket"), std::to_string(id));
      EXPECT_FALSE(g_SocketTable[id].inUse);
      EXPECT_NE(consoles->Text().find("took none of the"), std::string::npos);
      EXPECT_NE(consoles->Text().find("(the bound for a peer that stops reading); it took "), std::string::npos)
          << consoles->Text();
    }
    CloseSockets();
  }
}

// A server's client whose kernel buffer is full costs the frames' passes no
// send call while its peer reads nothing (its server's poll says when there
// is room), and the moment the peer reads, its queue goes on to the last
// byte; a script's own socket is tried at most once a pass. Counted at the
// socket layer, over the record sizes a game sends.
TEST_F(SlowPeer, AStalledPeerCostsThePassesNoSendUntilItReadsAndThenGetsEverything) {
  Network_SetSendQueue(256 * 1024, 0);
  const size_t sizes[] = {100, 64 * 1024};
  constexpr int kFrames = 30;
  for (const Kind kind : kKinds) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(KindName(kind)) + ", records of " + std::to_string(size));
      events.clear();
      int peer = -1;
      const int32_t id = Connect(kind, &peer);
      ASSERT_GE(id, 0) << consoles->Text();
      tgSocket* socket = g_SocketTable[id].socket;
      // Records until the queue refuses one: the kernel's buffers and the
      // queue are full.
      std::vector<uint32_t> accepted;
      uint32_t seq = 0;
      SendUntilRefused(kind, id, size, &seq, &accepted);
      ASSERT_TRUE(socket->HasOut());
      // The kernel may still find room for a little (acknowledgements
      // coming in): the frames go by until one sends nothing.
      int settle = 0;
      for (uint64_t before = ~uint64_t(0); settle < 20 && counts.sends.load() != before; ++settle) {
        before = counts.sends.load();
        Frame();
      }
      counts.Reset();
      for (int frame = 0; frame < kFrames; ++frame) Frame();
      if (kind == Kind::kScriptRawSocket) {
        EXPECT_LE(counts.sends.load(), uint64_t(kFrames));
      } else {
        EXPECT_LT(settle, 20) << "every frame tried the kernel";
        EXPECT_EQ(counts.sends.load(), 0u) << "a pass offered bytes to a kernel buffer with no room";
      }
      ASSERT_TRUE(g_SocketTable[id].inUse);
      ASSERT_TRUE(socket->HasOut());
      // The peer reads: every record accepted arrives, whole and in order.
      ExpectEveryRecord(kind, peer, size, accepted);
      EXPECT_FALSE(socket->HasOut());
      EXPECT_TRUE(OfType("2").empty());
      CloseSockets();
    }
  }
}

// A peer that reads slowly still reads: as long as it takes some bytes
// within the stall bound it stays, however long the whole takes.
TEST_F(SlowPeer, APeerThatReadsSlowlyIsKept) {
  Network_SetSendQueue(256 * 1024, 0);
  int peer = -1;
  const int32_t id = Connect(Kind::kRawServerClient, &peer);
  ASSERT_GE(id, 0);
  const int32_t buffer = Buffer(Record(1, 32 * 1024));
  size_t accepted = 0;
  while (Send(Kind::kRawServerClient, id, buffer, 32 * 1024) > 0) accepted += 32 * 1024;
  ASSERT_TRUE(g_SocketTable[id].socket->HasOut());
  tgSocket* socket = g_SocketTable[id].socket;
  size_t read = 0;
  // Each step comes just short of the stall bound before the peer makes
  // room for a little more.
  for (int step = 0; socket->HasOut() && step < 10000; ++step) {
    clock.Advance(Network_SendStall() - 1000);
    const uint64_t before = counts.bytesSent.load();
    ASSERT_TRUE(FramesUntil(
        [&] {
          read += ReadSome(peer, 1).size();
          return counts.bytesSent.load() > before || !g_SocketTable[id].inUse;
        },
        60));
    ASSERT_TRUE(g_SocketTable[id].inUse) << "step " << step;
  }
  read += ReadWhileFrames(peer, accepted - read).size();
  EXPECT_EQ(read, accepted);
  EXPECT_TRUE(OfType("2").empty());
}

// A peer that reads, but between passes frees less of the kernel's send
// buffer than the poll needs to call it writable, is still a reading peer:
// kept as long as it takes some bytes within the stall bound, and every
// record reaches it. Each server kind, the server's end given a large send
// buffer; the peer reads a few KiB a step.
TEST_F(SlowPeer, APeerThatReadsLessThanTheKernelBufferNeedsToCountAsRoomIsKept) {
  Network_SetSendQueue(256 * 1024, 0);
  const size_t size = 4096;
  for (const Kind kind : kKinds) {
    if (kind == Kind::kScriptRawSocket) continue;
    SCOPED_TRACE(KindName(kind));
    events.clear();
    int peer = -1;
    const int32_t id = Connect(kind, &peer);
    ASSERT_GE(id, 0) << consoles->Text();
    tgSocket* socket = g_SocketTable[id].socket;
    const int sendBuffer = 512 * 1024;
    ::setsockopt(socket->m_handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::vector<uint32_t> accepted;
    uint32_t seq = 0;
    for (int frame = 0; frame < 8; ++frame) {
      SendUntilRefused(kind, id, size, &seq, &accepted);
      Frame();
    }
    ASSERT_TRUE(socket->HasOut());
    // Three stall bounds' worth of steps, each a little over half of one,
    // the peer reading only what its receive buffer holds.
    std::string stream;
    for (int step = 0; step < 6; ++step) {
      // The server's kernel holds what it sent until the peer acknowledges
      // it: the peer reads a few KiB, and a little more while its kernel
      // waits for room to reopen its window, until some of that is freed.
      const int held = KernelHolds(socket->m_handle);
      size_t stepRead = 0;
      while (stepRead < 32 * 1024 && !testpatience::Expired()) {
        char bytes[2048];
        const ssize_t n = ::recv(peer, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
          stream.append(bytes, size_t(n));
          stepRead += size_t(n);
        }
        if (stepRead >= 4096 && KernelHolds(socket->m_handle) < held) break;
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      clock.Advance(Network_SendStall() * 6 / 10);
      for (int frame = 0; frame < 3; ++frame) Frame();
      ASSERT_TRUE(g_SocketTable[id].inUse) << "dropped at step " << step << " having read " << stream.size();
    }
    const size_t want = accepted.size() * WireSize(kind, size);
    ASSERT_LT(stream.size(), want / 2) << "the peer read too much to show the fault";
    stream += ReadWhileFrames(peer, want - stream.size());
    std::vector<uint32_t> got;
    std::string why;
    EXPECT_TRUE(CutRecords(kind, stream, size, &got, &why)) << why;
    EXPECT_EQ(got, accepted);
    EXPECT_TRUE(OfType("2").empty());
    CloseSockets();
  }
}

// A peer that pauses while packets are offered, then reads everything,
// receives every packet that was accepted, whole and in order, and nothing
// of those refused: over the record sizes a game sends, from small updates
// to packets larger than the queue's bound.
TEST_F(SlowPeer, APeerThatPausesThenReadsGetsEveryAcceptedPacketWholeAndInOrder) {
  Network_SetSendQueue(512 * 1024, 0);
  const size_t sizes[] = {100, 10000, 300000, 700000};
  for (const Kind kind : kKinds) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(KindName(kind)) + ", records of " + std::to_string(size));
      events.clear();
      int peer = -1;
      const int32_t id = Connect(kind, &peer);
      ASSERT_GE(id, 0) << consoles->Text();
      // Offered over frames while the peer does not read: several times
      // what the queue and the kernel can hold.
      std::vector<uint32_t> accepted;
      uint32_t seq = 0;
      const size_t offered = std::max<size_t>(16u << 20, size * 8);
      for (size_t total = 0; total < offered; total += size) {
        const int32_t buffer = Buffer(Record(++seq, size));
        if (Send(kind, id, buffer, size) >= 0) accepted.push_back(seq);
        BufferManager_Delete(buffer);
        if (seq % 16 == 0) Frame();
      }
      ASSERT_FALSE(accepted.empty());
      ASSERT_LT(accepted.size(), seq) << "nothing was refused: the peer's pause did not fill the queue";
      ExpectEveryRecord(kind, peer, size, accepted);
      CloseSockets();
    }
  }
}

// Sends and receives interleaved at random by a peer that reads when it
// likes and writes what it likes (packets, a large packet's header and
// filler, bytes that frame nothing) while the game sends packets of every
// size around the queue's bound and frames run: every step keeps the queue
// within its bound (or one packet alone) and the held bytes within the cap,
// and in the end the peer has every accepted packet whole and in order.
TEST_F(SlowPeer, HostileInterleavingsOfSendsAndReceivesKeepTheStreamWhole) {
  constexpr size_t kQueue = 64 * 1024;
  Network_SetSendQueue(kQueue, 0);
  Network_SetPassBudget(16 * 1024, 32);
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    events.clear();
    std::mt19937 random(seed);
    const auto pick = [&](size_t n) { return size_t(random() % n); };
    int peer = -1;
    const int32_t id = Connect(Kind::kPacketServerClient, &peer);
    ASSERT_GE(id, 0) << consoles->Text();
    tgSocket* socket = g_SocketTable[id].socket;
    std::vector<uint32_t> accepted;
    std::vector<size_t> sizes;
    std::string received;
    uint32_t seq = 0;
    for (int step = 0; step < 3000; ++step) {
      switch (pick(6)) {
        case 0: {
          const size_t size = 4 + pick(2 * kQueue);
          const int32_t buffer = Buffer(Record(++seq, size));
          const bool queued = socket->HasOut();
          if (Send(Kind::kPacketServerClient, id, buffer, size) >= 0) {
            accepted.push_back(seq);
            sizes.push_back(size);
          } else {
            ASSERT_TRUE(queued) << "an empty queue refused a packet";
          }
          BufferManager_Delete(buffer);
          break;
        }
        case 1: {
          char bytes[8192];
          const ssize_t n = ::recv(peer, bytes, 1 + pick(sizeof bytes), MSG_DONTWAIT);
          if (n > 0) received.append(bytes, size_t(n));
          break;
        }
        case 2:
          Frame();
          break;
        case 3: {
          // A packet of the peer's, or a large one's header, or filler.
          std::string bytes;
          const size_t what = pick(3);
          if (what == 0) {
            const size_t size = pick(2000);
            bytes = U32Bytes(kPacketMagic) + U32Bytes(12) + U32Bytes(uint32_t(size)) + std::string(size, 'p');
          } else if (what == 1) {
            bytes = U32Bytes(kPacketMagic) + U32Bytes(12) + U32Bytes(uint32_t(64 * 1024 + pick(1 << 20)));
          } else {
            bytes.assign(pick(40000), char(pick(256)));
          }
          [[maybe_unused]] const ssize_t w = ::send(peer, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          break;
        }
        default:
          // A burst of small sends within one frame.
          for (int i = 0; i < 8; ++i) {
            const size_t size = 4 + pick(300);
            const int32_t buffer = Buffer(Record(++seq, size));
            if (Send(Kind::kPacketServerClient, id, buffer, size) >= 0) {
              accepted.push_back(seq);
              sizes.push_back(size);
            }
            BufferManager_Delete(buffer);
          }
          break;
      }
      ASSERT_TRUE(g_SocketTable[id].inUse) << "step " << step;
      ASSERT_TRUE(socket->OutBytes() <= kQueue || socket->OutBytes() <= 12 + 4 + 2 * kQueue) << "step " << step;
      ASSERT_LE(socket->m_lastPassBytes, Network_PassBytes());
    }
    // The peer reads everything.
    size_t wire = 0;
    for (const size_t size : sizes) wire += size + 12;
    ASSERT_GE(wire, received.size());
    received += ReadWhileFrames(peer, wire - received.size());
    ASSERT_EQ(received.size(), wire);
    size_t at = 0;
    for (size_t i = 0; i < accepted.size(); ++i) {
      ASSERT_EQ(U32At(received, at), kPacketMagic) << "packet " << i;
      ASSERT_EQ(U32At(received, at + 8), sizes[i]) << "packet " << i;
      ASSERT_EQ(received.compare(at + 12, sizes[i], Record(accepted[i], sizes[i])), 0) << "packet " << i;
      at += 12 + sizes[i];
    }
    CloseSockets();
  }
}

}  // namespace
}  // namespace slowpeer_test
