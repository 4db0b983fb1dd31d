// One peer growing one huge framed packet over TCP: the header announces
// up to 64 MiB and the payload trickles in over many frames. Whatever the
// size, a pass copies or moves no more of the held bytes than one read
// (the kernel's reads fill the packet's block in place), the block grows a
// logarithmic number of times, the held bytes stay within twice what came,
// and the whole packet arrives as one event with every byte right. Both
// ends a script receives packets on are tried: a packet server's client and
// a script's own socket connected to a peer that plays the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"
#include "network/NetworkEventTest.h"

namespace hugepacket_test {
namespace {

using asynctest::EventMap;
using asynctest::EventMapOf;

uint8_t PatternAt(size_t i) { return uint8_t(i ^ (i >> 8) ^ (i >> 17)); }

using nettest::U32Bytes;

std::string ReadSome(int fd, int ms) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return out;
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) out.append(buffer, size_t(n));
  return out;
}

class HugePacket : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([this](CInstance*, CInstance*) {
      EventMap m = EventMapOf(g_AsyncLoadMapIndex, 12);
      if (m["type"] == "3") {
        // The message is checked here: 64 MiB are not copied into the test.
        IBuffer* b = nettest::EventBuffer(g_AsyncLoadMapIndex);
        size_t wrong = 0;
        if (b) {
          const uint8_t* data = static_cast<const uint8_t*>(b->GetData());
          for (size_t i = 0; i < size_t(b->GetUsedSize()); ++i) wrong += data[i] != PatternAt(i);
        }
        m["wrong"] = b ? std::to_string(wrong) : "no buffer";
      }
      events.push_back(m);
    });
  }
  void TearDown() override {
    CloseSockets();
    for (int fd : fds) ::close(fd);
    NetworkEventTest::TearDown();
  }
  std::vector<EventMap> OfType(const char* type) const { return nettest::OfType(events, type); }

  // A packet server's client with its handshake done by the peer: the
  // client's id, the peer's descriptor in *peer.
  int32_t ServerClient(int* peer) {
    const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
    *peer = nettest::RawConnect(PortOf(server));
    fds.push_back(*peer);
    std::string greeting;
    FramesUntil([&] { greeting += ReadSome(*peer, 1); return greeting.size() >= 18; }, 120);
    uint32_t proof[4];
    Network_ProofWords(proof);
    const std::string answer = U32Bytes(proof[0]) + U32Bytes(proof[1]) + U32Bytes(16) + U32Bytes(0);
    if (::send(*peer, answer.data(), answer.size(), MSG_NOSIGNAL) != 16) return -1;
    if (!FramesUntil([&] { return !OfType("1").empty(); }, 60)) return -1;
    return std::stoi(OfType("1").back().at("socket"));
  }

  // A script's packet socket connected (without waiting) to a peer that
  // plays the engine's server.
  int32_t ScriptSocket(int* peer) {
    int port = 0;
    const int listener = nettest::LoopbackListener(&port);
    if (listener < 0) return -1;
    fds.push_back(listener);
    const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
    if (Call("network_connect_async", {id, "127.0.0.1", port}).Number() < 0) return -1;
    *peer = ::accept(listener, nullptr, nullptr);
    fds.push_back(*peer);
    const std::string greeting(kNetworkGreeting, sizeof kNetworkGreeting);
    if (::send(*peer, greeting.data(), greeting.size(), MSG_NOSIGNAL) != ssize_t(greeting.size())) return -1;
    std::string answer;
    if (!FramesUntil([&] { answer += ReadSome(*peer, 1); return answer.size() >= 16; }, 120)) return -1;
    uint32_t proof[4];
    Network_ProofWords(proof);
    const std::string reply = U32Bytes(proof[2]) + U32Bytes(proof[3]) + U32Bytes(12);
    if (::send(*peer, reply.data(), reply.size(), MSG_NOSIGNAL) != 12) return -1;
    if (!FramesUntil([&] { return !OfType("4").empty(); }, 60) || OfType("4")[0].at("succeeded") != "1") return -1;
    return id;
  }

  std::vector<EventMap> events;
  std::vector<int> fds;
};


TEST_F(HugePacket, AGrowingPacketCostsEachFrameOneReadsWorthOfItsHeldBytes) {
  const size_t sizes[] = {size_t(100) << 10, size_t(4) << 20, size_t(64) << 20};
  for (const bool serverSide : {true, false}) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(serverSide ? "a server's client" : "a script's socket") + ", " +
                   std::to_string(size) + " bytes");
      events.clear();
      int peer = -1;
      const int32_t id = serverSide ? ServerClient(&peer) : ScriptSocket(&peer);
      ASSERT_GE(id, 0) << consoles->Text();
      tgSocket* socket = g_SocketTable[id].socket;
      const uint64_t heldBefore = Network_HeldBytes();
      std::string packet = U32Bytes(kPacketMagic) + U32Bytes(12) + U32Bytes(uint32_t(size));
      // The peer writes as the socket takes it, a frame at a time.
      size_t sent = 0;
      std::vector<uint8_t> chunk(256 * 1024);
      size_t maxMoved = 0, maxRead = 0, frames = 0;
      uint64_t maxHeld = 0;
      ASSERT_EQ(::send(peer, packet.data(), packet.size(), MSG_NOSIGNAL), 12);
      while (OfType("3").empty() && frames < 100000) {
        if (sent < size) {
          const size_t n = std::min(chunk.size(), size - sent);
          for (size_t i = 0; i < n; ++i) chunk[i] = PatternAt(sent + i);
          const ssize_t w = ::send(peer, chunk.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (w > 0) sent += size_t(w);
        }
        Frame();
        ++frames;
        maxMoved = std::max(maxMoved, socket->m_lastPassMoved);
        maxRead = std::max(maxRead, socket->m_lastPassBytes);
        maxHeld = std::max(maxHeld, Network_HeldBytes() - heldBefore);
      }
      ASSERT_EQ(OfType("3").size(), 1u) << consoles->Text();
      const EventMap data = OfType("3")[0];
      EXPECT_EQ(data.at("size"), std::to_string(size));
      EXPECT_EQ(data.at("wrong"), "0");
      // A pass reads its budget at most, and copies at most one read's
      // worth among the held bytes (the bytes that came with the header).
      EXPECT_LE(maxRead, Network_PassBytes());
      EXPECT_LE(maxMoved, kNetworkReadChunk);
      // Geometric growth from the first block to the whole.
      const double doublings = std::ceil(std::log2(double(size) / double(kNetworkLargePacket)));
      EXPECT_LE(socket->m_largeGrowths, uint64_t(doublings) + 2);
      EXPECT_LE(maxHeld, uint64_t(size));
      EXPECT_EQ(Network_HeldBytes(), heldBefore);
      CloseSockets();
      for (int fd : fds) ::close(fd);
      fds.clear();
    }
  }
}

// A packet announced huge that never ends holds what came (within twice
// that) and gives it all back when its socket goes; one announced past the
// maximum message is malformed at once.
TEST_F(HugePacket, APacketThatNeverEndsHoldsOnlyWhatCameAndGoesWithItsSocket) {
  const uint64_t heldBefore = Network_HeldBytes();
  int peer = -1;
  const int32_t id = ServerClient(&peer);
  ASSERT_GE(id, 0);
  const std::string header = U32Bytes(kPacketMagic) + U32Bytes(12) + U32Bytes(64u << 20);
  const std::string some(300 * 1024, 'x');
  ASSERT_EQ(::send(peer, header.data(), header.size(), MSG_NOSIGNAL), 12);
  size_t sent = 0;
  while (sent < some.size()) {
    const ssize_t w = ::send(peer, some.data() + sent, some.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) sent += size_t(w);
    Frame();
  }
  ASSERT_TRUE(FramesUntil([&] { return g_SocketTable[id].socket->m_largeHave == some.size(); }, 60));
  EXPECT_GE(Network_HeldBytes() - heldBefore, some.size());
  EXPECT_LE(Network_HeldBytes() - heldBefore, 2 * some.size());
  EXPECT_TRUE(OfType("3").empty());
  ::close(peer);
  fds.clear();
  ASSERT_TRUE(FramesUntil([&] { return !OfType("2").empty(); }, 60));
  EXPECT_EQ(Network_HeldBytes(), heldBefore);
}

}  // namespace
}  // namespace hugepacket_test
