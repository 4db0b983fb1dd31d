// A server with many peers that stopped reading (small buffers at both
// ends) and one that reads, the
// script sending two 64 KiB packets a frame to each, with real peers on
// loopback. The reader gets every packet whole and in order; the stalled
// peers' sends are refused with -1 once their queues reach the socket's
// bound or their share of the bound of all queues together, so what the
// queues hold stays within those bounds; the bytes the queues copy in a frame
// are at most the bytes its sends queued, and a frame's networking pass
// copies none (counted, not timed); and once the stall bound passes with
// nothing taken, every stalled peer is dropped with its Disconnect event
// while the reader stays.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Timing/ManualClock.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkEventTest.h"

namespace manypeers_test {
namespace {

using asynctest::EventMap;
using asynctest::EventMapOf;
using nettest::ReadSome;
using nettest::Record;
using nettest::U32At;
using nettest::U32Bytes;

constexpr size_t kPacket = 64 * 1024;
constexpr size_t kWire = kPacket + kPacketHeaderSize;
constexpr int kStalled = 100;

class ManyPeers : public nettest::PeersEventTest {
 protected:
  void TearDown() override {
    PeersEventTest::TearDown();
    Network_SetSendQueueTotal(0);
  }
  // A peer of the packet server, through the engine's handshake, with a
  // receive buffer of that size (0: the system's): its client's id, or -1.
  int32_t Join(int32_t server, int receiveBuffer, int* peer) {
    const size_t connects = OfType("1").size();
    *peer = nettest::RawConnect(PortOf(server), receiveBuffer);
    if (*peer < 0) return -1;
    fds.push_back(*peer);
    if (ReadWhileFrames(*peer, 18).size() != 18) return -1;
    uint32_t proof[4];
    Network_ProofWords(proof);
    const std::string answer = U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0);
    if (::send(*peer, answer.data(), answer.size(), 0) != 16) return -1;
    if (ReadWhileFrames(*peer, 12).size() != 12) return -1;
    if (!FramesUntil([&] { return OfType("1").size() > connects; }, 60)) return -1;
    return std::stoi(OfType("1").back().at("socket"));
  }
};

struct BoundCase {
  const char* name;
  size_t socketBound;   // Network_SendQueueBytes
  uint64_t totalBound;  // Network_SendQueueTotal
};

TEST_F(ManyPeers, StalledPeersAreRefusedWithinTheBoundsAndDroppedWhileTheReaderGetsEveryPacket) {
  const BoundCase cases[] = {
      {"all queues' bound reached first", kNetworkSendQueueBytes, 8u << 20},
      {"each socket's bound reached first", 192 * 1024, kNetworkSendQueueTotal},
  };
  const int frames = MemoryManager_UnderAddressSanitizer() ? 5 : 16;
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    Network_SetSendQueue(c.socketBound, 0);
    Network_SetSendQueueTotal(c.totalBound);
    const int32_t server = int32_t(Call("network_create_server", {0, 0, kStalled + 1}).Number());
    ASSERT_GE(server, 0) << consoles->Text();
    std::vector<int32_t> stalled;
    for (int i = 0; i < kStalled; ++i) {
      int peer = -1;
      const int32_t id = Join(server, 4096, &peer);
      ASSERT_GE(id, 0) << "peer " << i << ": " << consoles->Text();
      // The kernel's side kept small too, as a busy host's would be: what
      // the peer does not read soon waits in the engine's queue.
      const int small = 8192;
      ASSERT_EQ(::setsockopt(g_SocketTable[id].socket->m_handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      stalled.push_back(id);
    }
    int reader = -1;
    const int32_t readerId = Join(server, 0, &reader);
    ASSERT_GE(readerId, 0) << consoles->Text();

    uint32_t seq = 0;
    std::vector<uint64_t> refused(size_t(kStalled), 0);
    std::string received;
    size_t sentToReader = 0;
    const size_t sockets = kStalled + 1;
    for (int frame = 0; frame < frames; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const uint64_t copiedBefore = SendQueue::CopiedBytes();
      size_t acceptedBytes = 0;
      // Two packets to each peer, the reader's among them.
      for (int round = 0; round < 2; ++round) {
        for (size_t p = 0; p <= stalled.size(); ++p) {
          const bool isReader = p == stalled.size();
          const int32_t id = isReader ? readerId : stalled[p];
          const int32_t buffer = Buffer(Record(++seq, kPacket));
          const double r = Call("network_send_packet", {id, BufferRef(buffer), int(kPacket)}).Number();
          BufferManager_Delete(buffer);
          if (isReader) {
            ASSERT_EQ(r, double(kWire)) << "a send to the peer that reads was refused";
            ++sentToReader;
          } else if (r < 0) {
            ASSERT_EQ(r, -1);
            ++refused[p];
          }
          if (r >= 0) acceptedBytes += kWire;
        }
      }
      // The queues copied each byte they took at most once, and nothing
      // they already held.
      EXPECT_LE(SendQueue::CopiedBytes() - copiedBefore, acceptedBytes);
      // Each queue within its bound; all of them within theirs and a
      // packet each.
      for (const int32_t id : stalled) {
        const tgSocket* s = g_SocketTable[id].socket;
        ASSERT_NE(s, nullptr);
        ASSERT_LE(s->OutBytes(), std::max(c.socketBound, kWire));
      }
      EXPECT_LE(SendQueue::TotalBytes(), c.totalBound + sockets * kWire);
      // The frame's pass sends on what waits, copying nothing; the reader
      // reads while frames go by.
      const uint64_t passBefore = SendQueue::CopiedBytes();
      received += ReadWhileFrames(reader, sentToReader * kWire - received.size());
      EXPECT_EQ(SendQueue::CopiedBytes(), passBefore) << "a networking pass copied queued bytes";
      ASSERT_EQ(received.size(), sentToReader * kWire);
    }
    // The reader got every packet whole and in order: its own sequence
    // numbers, one every 101 from its first.
    for (size_t i = 0; i < sentToReader; ++i) {
      const size_t at = i * kWire;
      ASSERT_EQ(U32At(received, at), kPacketMagic) << "packet " << i;
      ASSERT_EQ(U32At(received, at + 8), kPacket) << "packet " << i;
      const uint32_t first = U32At(received, kPacketHeaderSize);
      ASSERT_EQ(received.compare(at + kPacketHeaderSize, kPacket, Record(first + uint32_t(i * sockets), kPacket)), 0)
          << "packet " << i;
    }
    // Every stalled peer was refused, and its socket counted each refusal.
    for (size_t p = 0; p < stalled.size(); ++p) {
      EXPECT_GT(refused[p], 0u) << "peer " << p;
      EXPECT_EQ(g_SocketTable[stalled[p]].socket->m_sendsRefused, refused[p]) << "peer " << p;
    }
    EXPECT_EQ(g_SocketTable[readerId].socket->m_sendsRefused, 0u);

    // The stall bound passes with nothing taken: every stalled peer goes,
    // with its Disconnect event; the reader, whose queue is empty, stays.
    for (int i = 0; i < 8 && OfType("2").size() < stalled.size(); ++i) {
      clock.Advance(Network_SendStall() / 2);
      Frame();
    }
    ASSERT_EQ(OfType("2").size(), stalled.size()) << consoles->Text();
    for (const EventMap& e : OfType("2")) EXPECT_NE(e.at("socket"), std::to_string(readerId));
    for (const int32_t id : stalled) EXPECT_FALSE(g_SocketTable[id].inUse);
    ASSERT_TRUE(g_SocketTable[readerId].inUse);
    EXPECT_EQ(SendQueue::TotalBytes(), 0u);
    EXPECT_EQ(SendQueue::QueuesHolding(), 0u);
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

}  // namespace
}  // namespace manypeers_test
