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
//
// Stalled peers that join once the others' queues are full add no more than
// a packet each past the bound of all queues, and the reader is still never
// refused. A crowd whose backlog the kernel can suddenly take, or whose
// queues are dropped at once, costs no networking pass more than the pass's
// allowance of bytes sent and freed: the rest is carried to the next passes
// (counted in bytes, the clock standing still).
//
// A pass of a server with a crowd of idle clients asks the kernel about, and
// visits, the few clients with something to do, not the crowd.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkTestSupport.h"
#include "network/NetworkEventTest.h"
#include "support/TestPatience.h"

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
// The most sends the kernel turns away for want of room in a pass with a
// crowd of stalled peers and one reader.
constexpr uint64_t kPassSendsRefusedMost = 2;

class ManyPeers : public nettest::PeersEventTest {
 protected:
  void TearDown() override {
    PeersEventTest::TearDown();
    Network_SetSendQueueTotal(0);
  }
  // A packet server with room for `places` clients, the bound of all
  // queues `total` and the other send bounds the defaults, the events so far
  // let go: its id, or -1.
  int32_t CrowdServer(int places, uint64_t total) {
    events.clear();
    Network_SetSendQueue(0, 0);
    Network_SetSendQueueTotal(total);
    return int32_t(Call("network_create_server", {0, 0, places}).Number());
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
  // `count` peers of the packet server at once, through the engine's
  // handshake, each with a receive buffer of `receiveBuffer` bytes and the
  // server's end a send buffer of `sendBuffer` (0: the system's): their
  // clients' ids, or fewer when one did not get in. The peers' descriptors
  // are added to `peers` in the same order.
  std::vector<int32_t> JoinCrowd(int32_t server, int count, int receiveBuffer, int sendBuffer,
                                 std::vector<int>* peers) {
    std::vector<int32_t> ids;
    const size_t connects = OfType("1").size();
    std::vector<int> fds;
    std::map<int, size_t> byPort;  // a peer's own port: its place in fds
    for (int i = 0; i < count; ++i) {
      const int fd = nettest::RawConnect(PortOf(server), receiveBuffer);
      if (fd < 0) return ids;
      this->fds.push_back(fd);
      sockaddr_in local{};
      socklen_t size = sizeof local;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
      byPort[ntohs(local.sin_port)] = fds.size();
      fds.push_back(fd);
    }
    // Each peer reads its greeting, answers, and reads the reply.
    uint32_t proof[4];
    Network_ProofWords(proof);
    const std::string answer = U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0);
    std::vector<std::string> got(fds.size());
    std::vector<bool> answered(fds.size(), false);
    size_t done = 0;
    while (done < fds.size() && !testpatience::Expired()) {
      Frame();
      for (size_t i = 0; i < fds.size(); ++i) {
        got[i] += ReadSome(fds[i], 0);
        if (!answered[i] && got[i].size() >= 18) {
          if (::send(fds[i], answer.data(), answer.size(), 0) != 16) return ids;
          answered[i] = true;
        }
      }
      done = size_t(std::count_if(got.begin(), got.end(), [](const std::string& g) { return g.size() >= 30; }));
    }
    if (!FramesUntil([&] { return OfType("1").size() >= connects + fds.size(); }, 60)) return ids;
    const std::vector<EventMap> joined = OfType("1");
    ids.assign(fds.size(), -1);
    for (size_t e = connects; e < joined.size(); ++e) {
      const auto at = byPort.find(std::stoi(joined[e].at("other_port")));
      if (at != byPort.end()) ids[at->second] = std::stoi(joined[e].at("socket"));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] < 0) return {};
      if (sendBuffer > 0)
        ::setsockopt(g_SocketTable[ids[i]].socket->m_handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    peers->insert(peers->end(), fds.begin(), fds.end());
    return ids;
  }
};

// Room for `want` descriptors (both ends of every connection live in this
// process): the soft limit raised toward the hard one for the scope. False
// from Ok() when there cannot be that many.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(rlim_t want) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit raised = m_saved;
    raised.rlim_cur = std::max(m_saved.rlim_cur, std::min(m_saved.rlim_max, want));
    m_ok = raised.rlim_cur >= want && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;
  bool Ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

// Counts the writes that reach the debug console while it lives (each goes
// on to the console it stands in for): a write to a busy pipe costs the
// pass, however short the line.
class CountedWrites : public tagIConsole {
 public:
  CountedWrites() : m_inner(g_pDebugConsole) { g_pDebugConsole = this; }
  ~CountedWrites() override { g_pDebugConsole = m_inner; }
  CountedWrites(const CountedWrites&) = delete;
  CountedWrites& operator=(const CountedWrites&) = delete;
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char text[kConsoleLineMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ++writes;
    m_inner->Output("%s", text);
  }
  int writes = 0;

 private:
  tagIConsole* m_inner;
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
    // A peer's kernel may still acknowledge a segment a moment later on a
    // loaded machine, which counts as taken and starts its bound again: past
    // four bounds the loop also gives the kernel real time between passes.
    for (int i = 0; i < 64 && OfType("2").size() < stalled.size(); ++i) {
      clock.Advance(Network_SendStall() / 2);
      Frame();
      if (i >= 8) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

struct LateCase {
  const char* name;
  int early;      // stalled peers there when the sends begin
  int late;       // stalled peers that join once the early ones' queues are full
  uint64_t total; // Network_SendQueueTotal
};

TEST_F(ManyPeers, StalledPeersJoiningLateAddAtMostAPacketEachPastTheBoundAndTheReaderIsNeverRefused) {
  const std::vector<LateCase> cases =
      testpatience::ShortRuns()
          ? std::vector<LateCase>{{"10 + 30 late, 4 MiB", 10, 30, 4u << 20}}
          : std::vector<LateCase>{{"50 + 250 late", 50, 250, kNetworkSendQueueTotal},
                                  {"100 + 900 late", 100, 900, kNetworkSendQueueTotal}};
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptorRoom room(rlim_t(2 * (c.early + c.late) + 256));
    if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
    const int32_t server = CrowdServer(c.early + c.late + 1, c.total);
    ASSERT_GE(server, 0) << consoles->Text();
    std::vector<int> peers;
    std::vector<int32_t> stalled = JoinCrowd(server, c.early, 4096, 8192, &peers);
    ASSERT_EQ(stalled.size(), size_t(c.early)) << consoles->Text();
    int reader = -1;
    const int32_t readerId = Join(server, 0, &reader);
    ASSERT_GE(readerId, 0) << consoles->Text();

    // Two packets a frame to every peer: the stalled ones' all alike, the
    // reader's each its own record, read while frames go by.
    uint32_t seq = 0;
    std::vector<uint32_t> readerSeqs;
    std::string received;
    const auto frameOfSends = [&](bool* allStalledRefused) {
      const int32_t filler = Buffer(Record(0, kPacket));
      int refused = 0;
      for (int round = 0; round < 2; ++round) {
        for (const int32_t id : stalled)
          refused += Call("network_send_packet", {id, BufferRef(filler), int(kPacket)}).Number() < 0;
        const int32_t buffer = Buffer(Record(++seq, kPacket));
        const double r = Call("network_send_packet", {readerId, BufferRef(buffer), int(kPacket)}).Number();
        BufferManager_Delete(buffer);
        ASSERT_EQ(r, double(kWire)) << "a send to the peer that reads was refused";
        readerSeqs.push_back(seq);
      }
      BufferManager_Delete(filler);
      *allStalledRefused = refused == int(2 * stalled.size());
      // However late each came, the queues together hold at most the bound
      // and a packet a socket.
      const uint64_t sockets = stalled.size() + 1;
      ASSERT_LE(SendQueue::TotalBytes() + SendQueue::DroppedBytes(), c.total + sockets * kWire)
          << SendQueue::QueuesHolding() << " queues holding";
      // The frame's pass offers nothing to a stalled peer's full kernel
      // buffer, however large the crowd: it sends to the reader and to a
      // peer whose kernel has found room, and only the reader's kernel may
      // turn a send away.
      counts.Reset();
      Frame();
      EXPECT_LE(counts.sendsFull.load(), kPassSendsRefusedMost) << counts.sends.load() << " sends in the pass";
      received += ReadWhileFrames(reader, readerSeqs.size() * kWire - received.size());
      ASSERT_EQ(received.size(), readerSeqs.size() * kWire);
    };
    // The early peers' queues fill until every send to them is refused.
    bool full = false;
    for (int frame = 0; frame < 40 && !full; ++frame) {
      SCOPED_TRACE("early frame " + std::to_string(frame));
      ASSERT_NO_FATAL_FAILURE(frameOfSends(&full));
    }
    ASSERT_TRUE(full);
    // Seconds later (within the stall bound), the rest join, and the sends
    // go on to all.
    clock.Advance(4000000);
    const std::vector<int32_t> late = JoinCrowd(server, c.late, 4096, 8192, &peers);
    ASSERT_EQ(late.size(), size_t(c.late)) << consoles->Text();
    stalled.insert(stalled.end(), late.begin(), late.end());
    for (int frame = 0; frame < 6; ++frame) {
      SCOPED_TRACE("late frame " + std::to_string(frame));
      ASSERT_NO_FATAL_FAILURE(frameOfSends(&full));
    }
    // The reader got every packet whole and in order, and was never refused.
    for (size_t i = 0; i < readerSeqs.size(); ++i) {
      const size_t at = i * kWire;
      ASSERT_EQ(U32At(received, at), kPacketMagic) << "packet " << i;
      ASSERT_EQ(U32At(received, at + 8), kPacket) << "packet " << i;
      ASSERT_EQ(received.compare(at + kPacketHeaderSize, kPacket, Record(readerSeqs[i], kPacket)), 0) << "packet " << i;
    }
    EXPECT_EQ(g_SocketTable[readerId].socket->m_sendsRefused, 0u);
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

struct ShareCase {
  int peers;
  size_t packet;
  uint64_t total;  // Network_SendQueueTotal
};

// Peers that stopped reading, sent a packet each in turn, fill the bound of
// all queues but for a share (the bound divided among the queues holding
// bytes and one more), not half of it; then the next peer to come still gets
// its share.
TEST_F(ManyPeers, StalledPeersFillTheBoundOfAllQueuesButForAShareThatTheNextOneGets) {
  const std::vector<ShareCase> cases =
      testpatience::ShortRuns()
          ? std::vector<ShareCase>{{10, kPacket, 4u << 20}, {60, 4096, 2u << 20}}
          : std::vector<ShareCase>{{10, kPacket, 8u << 20}, {100, 4096, 8u << 20}, {300, 16384, 32u << 20}};
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.peers) + " peers, packets of " + std::to_string(c.packet) + " bytes, bound " +
                 std::to_string(c.total >> 20) + " MiB");
    DescriptorRoom room(rlim_t(2 * c.peers + 256));
    if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
    const int32_t server = CrowdServer(c.peers + 1, c.total);
    ASSERT_GE(server, 0) << consoles->Text();
    std::vector<int> peers;
    const std::vector<int32_t> ids = JoinCrowd(server, c.peers, 4096, 8192, &peers);
    ASSERT_EQ(ids.size(), size_t(c.peers)) << consoles->Text();
    const size_t wire = c.packet + kPacketHeaderSize;
    const int32_t buffer = Buffer(Record(1, c.packet));
    // Frames of a packet to each until every one is refused.
    const auto fill = [&](const std::vector<int32_t>& to) {
      bool anyTaken = true;
      for (int frame = 0; frame < 4096 && anyTaken; ++frame) {
        anyTaken = false;
        for (const int32_t id : to)
          anyTaken |= Call("network_send_packet", {id, BufferRef(buffer), int(c.packet)}).Number() >= 0;
        Frame();
      }
      EXPECT_FALSE(anyTaken);
    };
    fill(ids);
    // Each was refused once its next packet would pass its share: together
    // they hold the bound less a share and a packet each, at least.
    const uint64_t share = c.total / uint64_t(c.peers + 1);
    EXPECT_GE(SendQueue::TotalBytes() + uint64_t(c.peers) * wire, uint64_t(c.peers) * share);
    EXPECT_LE(SendQueue::TotalBytes(), c.total);
    // One more joins: it gets its share of the bound, less a packet.
    const std::vector<int32_t> next = JoinCrowd(server, 1, 4096, 8192, &peers);
    ASSERT_EQ(next.size(), 1u) << consoles->Text();
    fill(next);
    EXPECT_GE(g_SocketTable[next[0]].socket->OutBytes() + wire, c.total / uint64_t(c.peers + 2));
    EXPECT_LE(SendQueue::TotalBytes(), c.total);
    BufferManager_Delete(buffer);
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

struct DroppedCase {
  int peers;            // stalled peers sent a 1 MiB packet each, then dropped
  uint64_t total;       // Network_SendQueueTotal
  size_t readerPacket;  // two a frame to the peer that reads
};

// A crowd's queues dropped at once leave far more memory to give back than
// the bound of all queues; while the passes give it back, a peer that reads
// (its queue holding the rest of one packet when the next comes) is sent
// every packet, and its queue takes the memory waiting to be given back
// rather than new memory.
TEST_F(ManyPeers, MemoryWaitingToBeGivenBackShutsOutNoPeerThatReads) {
  const std::vector<DroppedCase> cases = testpatience::ShortRuns()
                                             ? std::vector<DroppedCase>{{16, 2u << 20, 512u << 10}}
                                             : std::vector<DroppedCase>{{40, 4u << 20, 1u << 20},
                                                                        {80, 16u << 20, 1u << 20}};
  for (const DroppedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.peers) + " peers dropped, bound " + std::to_string(c.total >> 20) +
                 " MiB, the reader's packets " + std::to_string(c.readerPacket >> 10) + " KiB");
    DescriptorRoom room(rlim_t(2 * c.peers + 256));
    if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
    const int32_t server = CrowdServer(c.peers + 1, c.total);
    ASSERT_GE(server, 0) << consoles->Text();
    std::vector<int> peers;
    const std::vector<int32_t> ids = JoinCrowd(server, c.peers, 4096, 8192, &peers);
    ASSERT_EQ(ids.size(), size_t(c.peers)) << consoles->Text();
    int reader = -1;
    const int32_t readerId = Join(server, 256 << 10, &reader);
    ASSERT_GE(readerId, 0) << consoles->Text();
    const int buffer = 256 << 10;
    ::setsockopt(g_SocketTable[readerId].socket->m_handle, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // A packet each (an empty queue takes one, past the bound), then the
    // stall bound passes: every one is dropped.
    const int32_t large = Buffer(std::string(1u << 20, 'd'));
    for (const int32_t id : ids) ASSERT_GE(Call("network_send_packet", {id, BufferRef(large), 1 << 20}).Number(), 0);
    BufferManager_Delete(large);
    // (A peer whose kernel acknowledged a segment late goes a bound later.)
    clock.Advance(Network_SendStall() + 1);
    for (int i = 0; i < 16 && OfType("2").size() < ids.size(); ++i) {
      Frame();
      clock.Advance(Network_SendStall() / 4);
    }
    ASSERT_EQ(OfType("2").size(), ids.size()) << consoles->Text();
    const uint64_t mappedAtTheDrop = SendQueue::MappedBytes();
    // Two packets a frame to the reader while what waits to be given back is
    // more than the bound; it reads all that comes while the passes go on.
    uint32_t seq = 0;
    std::vector<uint32_t> sent;
    std::string received;
    int frames = 0;
    for (; frames < 16 && SendQueue::DroppedBytes() > c.total; ++frames) {
      SCOPED_TRACE("frame " + std::to_string(frames));
      for (int round = 0; round < 2; ++round) {
        const int32_t buffer = Buffer(Record(++seq, c.readerPacket));
        const double r = Call("network_send_packet", {readerId, BufferRef(buffer), int(c.readerPacket)}).Number();
        BufferManager_Delete(buffer);
        ASSERT_EQ(r, double(c.readerPacket + kPacketHeaderSize)) << "a send to the peer that reads was refused";
        sent.push_back(seq);
      }
      EXPECT_LE(SendQueue::MappedBytes(), mappedAtTheDrop);
      received += ReadWhileFrames(reader, sent.size() * (c.readerPacket + kPacketHeaderSize) - received.size());
      ASSERT_EQ(received.size(), sent.size() * (c.readerPacket + kPacketHeaderSize));
    }
    EXPECT_GE(frames, 2) << "the dropped storage was given back before the reader was tried";
    for (size_t i = 0; i < sent.size(); ++i) {
      const size_t at = i * (c.readerPacket + kPacketHeaderSize);
      ASSERT_EQ(received.compare(at + kPacketHeaderSize, c.readerPacket, Record(sent[i], c.readerPacket)), 0)
          << "packet " << i;
    }
    EXPECT_EQ(g_SocketTable[readerId].socket->m_sendsRefused, 0u);
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

// How a server speaks to its peers: the engine's packets and handshake,
// raw bytes, or a raw WebSocket server's binary messages.
enum class Speech { kFramed, kRaw, kWebSocket };

const char* SpeechName(Speech s) {
  switch (s) {
    case Speech::kFramed: return "framed";
    case Speech::kRaw: return "raw";
    case Speech::kWebSocket: return "WebSocket";
  }
  return "?";
}

// What a packet of `size` bytes goes out as: its prefix on the wire.
std::string WirePrefix(Speech s, size_t size) {
  if (s == Speech::kFramed)
    return U32Bytes(kPacketMagic) + U32Bytes(uint32_t(kPacketHeaderSize)) + U32Bytes(uint32_t(size));
  if (s == Speech::kRaw) return "";
  std::string head(1, char(0x82));  // a whole binary message
  if (size < 126) return head + char(size);
  if (size < 65536) return head + char(126) + char(size >> 8) + char(size);
  head += char(127);
  for (int i = 7; i >= 0; --i) head += char(uint64_t(size) >> (8 * i));
  return head;
}

// The reader's stream as it comes: past the handshake's bytes (the greeting
// and the reply, or the upgrade's answer), the records sent to it, each
// whole and in order, after its prefix. Bytes are checked and let go as they
// come, and each record once it has come.
class ReaderStream {
 public:
  ReaderStream(Speech s, size_t packet) : m_speech(s), m_prefix(WirePrefix(s, packet)) {
    m_handshakeLeft = s == Speech::kFramed ? sizeof kNetworkGreeting + 12 : 0;
  }
  // A record sent: the bytes that must come.
  void Sent(std::string record) { m_waiting.push_back(std::move(record)); }
  // Takes what came; false at the first byte that is not what was sent.
  bool Take(const std::string& bytes) {
    m_pending.append(bytes);
    if (m_speech == Speech::kWebSocket && !m_upgraded) {
      const size_t end = m_pending.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      if (m_pending.compare(0, 12, "HTTP/1.1 101") != 0) return false;
      m_pending.erase(0, end + 4);
      m_upgraded = true;
    }
    const size_t skip = std::min(m_handshakeLeft, m_pending.size());
    m_pending.erase(0, skip);
    m_handshakeLeft -= skip;
    size_t at = 0;
    while (!m_waiting.empty() && m_pending.size() - at >= m_prefix.size() + m_waiting.front().size()) {
      const std::string& record = m_waiting.front();
      if (m_pending.compare(at, m_prefix.size(), m_prefix) != 0 ||
          m_pending.compare(at + m_prefix.size(), record.size(), record) != 0)
        return false;
      at += m_prefix.size() + record.size();
      m_waiting.pop_front();
      ++packets;
    }
    m_pending.erase(0, at);
    // Nothing but what was sent.
    return !m_waiting.empty() || m_pending.empty();
  }
  size_t packets = 0;

 private:
  Speech m_speech;
  std::string m_prefix;
  std::string m_pending;
  std::deque<std::string> m_waiting;
  size_t m_handshakeLeft = 0;
  bool m_upgraded = false;
};

struct WaveCase {
  Speech speech;
  int late;             // peers joining after the first ones
  int waves;            // in that many waves
  size_t readerPacket;  // the reader's packets (the crowd's are 64 KiB)
  uint64_t total;       // Network_SendQueueTotal
};

// Ten stalled peers and a reader, then a crowd of stalled peers joining at
// once or in waves, every one sending its side of the handshake (its answer
// to the greeting, or its upgrade request) as it connects: each pass takes
// at most its share of newcomers (accepts, greetings and refusals, answers
// and upgrades: counted at the socket layer and in the connections the
// passes announce), every joiner is taken in or refused, and the reader,
// which reads all that comes between the game's sends, is never refused and
// gets every packet whole and in order, while the joiners' queues take the
// bound of all queues and more (each joiner's first packet).
TEST_F(ManyPeers, AWaveOfJoinersIsTakenAShareAPassAndAReaderThatKeepsUpIsNeverRefused) {
  constexpr int kEarly = 10;
  std::vector<WaveCase> cases;
  for (const Speech speech : {Speech::kFramed, Speech::kRaw, Speech::kWebSocket}) {
    if (testpatience::ShortRuns()) {
      cases.push_back({speech, 150, 1, kPacket, 2u << 20});
      cases.push_back({speech, 150, 3, 1u << 20, 2u << 20});
      continue;
    }
    cases.push_back({speech, 2000, 1, kPacket, kNetworkSendQueueTotal});
    cases.push_back({speech, 1000, 5, size_t(1) << 20, kNetworkSendQueueTotal});
  }
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(std::string(SpeechName(c.speech)) + ", " + std::to_string(c.late) + " in " +
                 std::to_string(c.waves) + " waves, the reader's packets " + std::to_string(c.readerPacket >> 10) +
                 " KiB");
    DescriptorRoom room(rlim_t(2 * (kEarly + 1 + c.late) + 256));
    if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
    events.clear();
    counts.Reset();
    Network_SetSendQueue(0, 0);
    Network_SetSendQueueTotal(c.total);
    const bool raw = c.speech != Speech::kFramed;
    const int32_t server = int32_t(
        Call(raw ? "network_create_server_raw" : "network_create_server",
             {c.speech == Speech::kWebSocket ? int(eSocketType_ws) : int(eSocketType_tcp), 0, kServerMaxClients})
            .Number());
    ASSERT_GE(server, 0) << consoles->Text();
    const int port = PortOf(server);
    const int listening = g_SocketTable[server].server->m_listen->m_handle;
    uint32_t proof[4];
    Network_ProofWords(proof);
    const std::string hello =
        c.speech == Speech::kFramed ? U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0)
        : c.speech == Speech::kWebSocket
            ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
            : "";
    // A peer connects and sends its side of the handshake at once.
    const auto arrive = [&](int receiveBuffer) {
      const int fd = nettest::RawConnect(port, receiveBuffer);
      if (fd < 0) return -1;
      fds.push_back(fd);
      if (!hello.empty() && ::send(fd, hello.data(), hello.size(), 0) != ssize_t(hello.size())) return -1;
      return fd;
    };
    const auto send = [&](int32_t id, int32_t buffer, size_t size) {
      return Call(raw ? "network_send_raw" : "network_send_packet", {id, BufferRef(buffer), int(size)}).Number();
    };

    // A pass, its newcomers counted: the connections it accepted (greeted,
    // or refused and closed), and on a server with a handshake the ones
    // whose answer or upgrade it took. The clients it announced are `joined`.
    std::vector<int32_t> joined;
    size_t eventsSeen = 0;
    int passes = 0;
    const auto pass = [&] {
      const uint64_t acceptsBefore = counts.accepts;
      Frame();
      ++passes;
      int announced = 0;
      for (; eventsSeen < events.size(); ++eventsSeen) {
        if (events[eventsSeen].at("type") != "1") continue;
        joined.push_back(std::stoi(events[eventsSeen].at("socket")));
        ++announced;
      }
      const uint64_t steps = counts.accepts - acceptsBefore + uint64_t(c.speech == Speech::kRaw ? 0 : announced);
      EXPECT_LE(steps, uint64_t(kNetworkPassNewcomers)) << "pass " << passes;
    };
    // The first peers and the reader.
    for (int i = 0; i < kEarly; ++i) ASSERT_GE(arrive(4096), 0);
    for (int i = 0; i < 60 && joined.size() < size_t(kEarly); ++i) pass();
    ASSERT_EQ(joined.size(), size_t(kEarly)) << consoles->Text();
    const std::vector<int32_t> early = joined;
    const int reader = arrive(0);
    ASSERT_GE(reader, 0);
    for (int i = 0; i < 60 && joined.size() == size_t(kEarly); ++i) pass();
    ASSERT_EQ(joined.size(), size_t(kEarly) + 1) << consoles->Text();
    const int32_t readerId = joined.back();
    joined.clear();

    // Each frame: the reader's packet, each its own record, read while the
    // passes go on until all of it has come.
    ReaderStream stream(c.speech, c.readerPacket);
    size_t sentToReader = 0;
    const auto toTheReader = [&] {
      std::string record = Record(uint32_t(++sentToReader), c.readerPacket);
      const int32_t buffer = Buffer(record);
      const double r = send(readerId, buffer, c.readerPacket);
      BufferManager_Delete(buffer);
      ASSERT_GE(r, 0) << "a send to the peer that reads was refused";
      stream.Sent(std::move(record));
      for (int i = 0; i < 600 && stream.packets < sentToReader; ++i) {
        pass();
        ASSERT_TRUE(stream.Take(ReadSome(reader, 0))) << "packet " << stream.packets;
      }
      ASSERT_EQ(stream.packets, sentToReader);
    };
    const int32_t filler = Buffer(Record(0, kPacket));
    // The first peers' queues fill until every send to them is refused.
    bool full = false;
    for (int frame = 0; frame < 40 && !full; ++frame) {
      int refused = 0;
      for (int k = 0; k < 8; ++k)
        for (const int32_t id : early) refused += send(id, filler, kPacket) < 0;
      full = refused == 8 * kEarly;
      ASSERT_NO_FATAL_FAILURE(toTheReader());
    }
    ASSERT_TRUE(full);

    // The crowd: each wave connects at once; the frames go on until every
    // one of it is taken in or refused (none waits in the kernel), each
    // joiner sent a packet once it is announced.
    size_t crowd = 0, arrived = 0;
    // The kernel's side of a joiner kept small, as a busy host's would be:
    // its packet waits in the engine's queue.
    const auto taken = [&] {
      const int small = 8192;
      for (const int32_t id : joined) {
        ::setsockopt(g_SocketTable[id].socket->m_handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        send(id, filler, kPacket);
      }
      crowd += joined.size();
      joined.clear();
    };
    for (int wave = 0; wave < c.waves; ++wave) {
      SCOPED_TRACE("wave " + std::to_string(wave));
      const int size = c.late / c.waves;
      for (int i = 0; i < size; ++i) ASSERT_GE(arrive(4096), 0);
      arrived += size_t(size);
      const size_t clients = std::min(arrived, size_t(kServerMaxClients - kEarly - 1));
      const auto waiting = [&] {
        pollfd e{listening, POLLIN, 0};
        return ::poll(&e, 1, 0) == 1 || counts.accepts < kEarly + 1 + arrived || crowd + joined.size() < clients;
      };
      for (int frame = 0; frame < 2 * (size / kNetworkPassNewcomers + 2) && waiting(); ++frame) {
        taken();
        ASSERT_NO_FATAL_FAILURE(toTheReader());
      }
      taken();
      ASSERT_FALSE(waiting()) << counts.accepts.load() << " accepted, " << crowd << " announced";
    }
    BufferManager_Delete(filler);
    // Every joiner was accepted: up to the limit a client, past it refused.
    EXPECT_EQ(counts.accepts, uint64_t(kEarly + 1 + c.late));
    EXPECT_EQ(crowd, std::min<size_t>(size_t(c.late), size_t(kServerMaxClients - kEarly - 1)));
    // The joiners' queues took past half the bound (where a queue that holds
    // bytes is held to its share), and the reader was never refused.
    EXPECT_GT(SendQueue::TotalBytes(), c.total / 2);
    EXPECT_EQ(g_SocketTable[readerId].socket->m_sendsRefused, 0u);
    EXPECT_EQ(stream.packets, sentToReader);
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

struct CrowdCase {
  int peers;
  size_t packet;
};

// Stalled peers with room in their kernel buffers (a send buffer and a
// receive buffer of some size at each end), so that when they all read at
// once the kernel could take far more of their queues than a pass may hand
// it; then, with their queues full again, the stall bound passes for all of
// them in the same pass.
TEST_F(ManyPeers, APassSendsAndFreesAtMostItsAllowanceWhenACrowdReadsAtOnceOrIsDropped) {
  const std::vector<CrowdCase> cases =
      testpatience::ShortRuns()
          ? std::vector<CrowdCase>{{30, 64u << 10}, {30, 1u << 20}}
          : std::vector<CrowdCase>{{100, 64u << 10}, {300, 64u << 10}, {100, 1u << 20}, {300, 1u << 20}};
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.peers) + " peers, packets of " + std::to_string(c.packet >> 10) + " KiB");
    DescriptorRoom room(rlim_t(2 * c.peers + 256));
    if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
    events.clear();
    Network_SetSendQueue(0, 0);
    Network_SetSendQueueTotal(0);
    const int32_t server = int32_t(Call("network_create_server", {0, 0, c.peers}).Number());
    ASSERT_GE(server, 0) << consoles->Text();
    std::vector<int> peers;
    const std::vector<int32_t> ids = JoinCrowd(server, c.peers, 128 << 10, 64 << 10, &peers);
    ASSERT_EQ(ids.size(), size_t(c.peers)) << consoles->Text();
    std::vector<uint64_t> accepted(ids.size(), 0), read(ids.size(), 0);
    const size_t wire = c.packet + kPacketHeaderSize;

    // A pass, its sends, its drops and the memory it gave back to the system
    // counted: never past the pass's allowance. What the process gives back
    // (its address space shrinking) is the costly part of freeing, however
    // the memory was had: the pages go one by one.
    uint64_t passes = 0;
    const auto pass = [&] {
      const uint64_t sentBefore = counts.bytesSent;
      const uint64_t fullBefore = counts.sendsFull;
      const uint64_t returnedBefore = SendQueue::ReturnedBytes();
      const int64_t spaceBefore = nettest::AddressSpaceBytes();
      const size_t goneBefore = OfType("2").size();
      int writes = 0;
      {
        CountedWrites counted;
        Frame();
        writes = counted.writes;
      }
      ++passes;
      EXPECT_LE(counts.bytesSent - sentBefore, kNetworkPassSendBytes) << "pass " << passes;
      // A queue whose kernel was full waits for its server's poll to find
      // room: the kernel turns away only the sends to queues the last pass
      // left with room not yet known (those it sent a whole chunk to as its
      // allowance ran out), not one a stalled peer.
      EXPECT_LE(counts.sendsFull - fullBefore, kNetworkPassSendBytes / kNetworkPassSendChunk + kPassSendsRefusedMost)
          << "pass " << passes;
      // Closing a socket costs too: a crowd's drops are spread as well, and
      // their console lines are written together (a flood's first line, and
      // the drops' two lines each in a few writes of a console line).
      EXPECT_LE(OfType("2").size() - goneBefore, size_t(kNetworkPassDrops)) << "pass " << passes;
      EXPECT_LE(writes, 8) << "pass " << passes;
      // The blocks its sends emptied and the dropped storage go to the pool,
      // or back to the system within the pass's allowance and one block.
      const uint64_t oneBlock = SendQueue::kMaxBlock + SendQueue::kBlockHeader;
      EXPECT_LE(SendQueue::ReturnedBytes() - returnedBefore, kNetworkPassFreeBytes + oneBlock) << "pass " << passes;
      // And nothing else of the process gave back a crowd's memory (a few
      // MiB for what the rest of the pass lets go).
      EXPECT_LE(spaceBefore - nettest::AddressSpaceBytes(), int64_t(kNetworkPassFreeBytes + oneBlock + (4u << 20)))
          << "pass " << passes;
    };
    // A packet a frame to every peer, none of them reading, until every send
    // of a frame is refused.
    const auto fill = [&] {
      const int32_t buffer = Buffer(std::string(c.packet, 'q'));
      bool anyTaken = true;
      for (int frame = 0; frame < 64 && anyTaken; ++frame) {
        anyTaken = false;
        for (size_t p = 0; p < ids.size(); ++p) {
          if (Call("network_send_packet", {ids[p], BufferRef(buffer), int(c.packet)}).Number() < 0) continue;
          accepted[p] += wire;
          anyTaken = true;
        }
        pass();
      }
      BufferManager_Delete(buffer);
      EXPECT_FALSE(anyTaken) << "the queues never filled";
    };
    fill();
    // Every peer reads all it can, again and again: the backlog goes out
    // over as many passes as it needs, and every byte accepted arrives.
    const auto allRead = [&] { return read == accepted; };
    std::vector<char> sink(1 << 20);
    while (!allRead() && !testpatience::Expired()) {
      for (size_t p = 0; p < peers.size(); ++p)
        for (ssize_t n; (n = ::recv(peers[p], sink.data(), sink.size(), MSG_DONTWAIT)) > 0;) read[p] += uint64_t(n);
      pass();
    }
    ASSERT_TRUE(allRead());
    EXPECT_EQ(SendQueue::TotalBytes(), 0u);

    // Full again, then the stall bound passes for all at once: every peer
    // is dropped with its Disconnect event, and the storage of their queues
    // is freed over the passes that follow. (A peer whose queue the kernel
    // took whole, as the passes sent it on, has nothing waiting and stays;
    // so may one whose kernel takes a few bytes now and then, as it packs
    // what its buffers hold under memory pressure. The passes stop once no
    // one has gone for a while.)
    fill();
    clock.Advance(Network_SendStall() + 1);
    for (int idle = 0; OfType("2").size() < ids.size() && idle < 64 && !testpatience::Expired();) {
      const size_t gone = OfType("2").size();
      pass();
      clock.Advance(Network_SendStall() / 4);
      idle = OfType("2").size() > gone ? 0 : idle + 1;
    }
    // The dropped storage is pooled or given back an allowance a pass (less
    // at most a block that would pass it).
    const uint64_t passesToGo = SendQueue::DroppedBytes() / (kNetworkPassFreeBytes - SendQueue::kMaxBlock) + 2;
    for (uint64_t p = 0; SendQueue::DroppedBytes() > 0 && p < passesToGo; ++p) pass();
    EXPECT_LE(SendQueue::PooledBytes(), SendQueue::PoolBound());
    size_t stayed = 0;
    for (const int32_t id : ids) {
      if (!g_SocketTable[id].inUse) continue;
      ++stayed;
      const tgSocket* s = g_SocketTable[id].socket;
      // Nothing waits for it (the kernel took its queue once the passes
      // could send it on), or its peer took some within the bound.
      EXPECT_TRUE(!s->HasOut() || Clock_GetMicroseconds() - s->m_outProgressAt <= Network_SendStall())
          << "client " << id << " stalled with " << s->OutBytes() << " bytes waiting";
    }
    EXPECT_EQ(OfType("2").size() + stayed, ids.size()) << consoles->Text();
    EXPECT_GT(OfType("2").size(), 0u) << "no peer was dropped";
    if (stayed == 0) {
      EXPECT_EQ(SendQueue::TotalBytes(), 0u);
      EXPECT_EQ(SendQueue::DroppedBytes(), 0u);
    }
    CloseSockets();
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
}

// A raw server with a crowd of idle clients and one that sends every frame:
// each pass asks the kernel about a few handles and visits a few clients
// (the active one), not the crowd, and every byte the active client sends
// arrives. A peer of the crowd that closes is seen, and once the crowd's
// peers all send, every one of them is read.
TEST_F(ManyPeers, APassOverAnIdleCrowdTouchesOnlyTheClientsWithSomethingToDo) {
  const int idle = testpatience::ShortRuns() ? 100 : 1000;
  DescriptorRoom room(rlim_t(2 * idle + 64));
  if (!room.Ok()) GTEST_SKIP() << "too few descriptors for the crowd";
  events.clear();
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, idle + 2}).Number());
  ASSERT_GE(server, 0);
  const tgServer* s = g_SocketTable[server].server;
  std::vector<int> peers;
  for (int i = 0; i < idle + 1; ++i) {
    const int fd = nettest::RawConnect(PortOf(server));
    ASSERT_GE(fd, 0);
    peers.push_back(Keep(fd));
  }
  ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == idle + 1; }, 60));
  for (int i = 0; i < 3; ++i) Frame();
  const int active = peers.back();
  constexpr int kFrames = 20;
  std::string sent;
  counts.Reset();
  const uint64_t visits = s->m_visits;
  events.clear();
  for (int f = 0; f < kFrames; ++f) {
    const std::string bytes = "frame " + std::to_string(f) + ";";
    ASSERT_TRUE(nettest::SendAll(active, bytes));
    sent += bytes;
    Frame();
  }
  // The active client and the listening socket at most, each pass.
  EXPECT_LE(counts.handlesAsked.load(), uint64_t(2 * kFrames));
  EXPECT_LE(s->m_visits - visits, uint64_t(kFrames));
  size_t got = 0;
  const auto gather = [&] {
    got = 0;
    for (const EventMap& e : OfType("3")) got += size_t(std::stoul(e.at("size")));
    return got >= sent.size();
  };
  EXPECT_TRUE(FramesUntil(gather, 60));
  EXPECT_EQ(got, sent.size());

  // A peer of the crowd that closes is seen (its Disconnect).
  ::shutdown(peers[0], SHUT_RDWR);
  EXPECT_TRUE(FramesUntil([&] { return OfType("2").size() == 1; }, 60));
  EXPECT_EQ(s->m_clientCount, idle);

  // Every peer sends: every one is read.
  events.clear();
  for (size_t i = 1; i < peers.size(); ++i) ASSERT_TRUE(nettest::SendAll(peers[i], "x"));
  EXPECT_TRUE(FramesUntil([&] { return OfType("3").size() >= peers.size() - 1; }, 60));
  EXPECT_EQ(OfType("3").size(), peers.size() - 1);
}

}  // namespace
}  // namespace manypeers_test
