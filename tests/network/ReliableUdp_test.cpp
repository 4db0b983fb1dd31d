// Reliable datagrams between two sockets of one runner, between a socket and
// a peer of the test's own that writes the wire format by hand, and with a
// Python peer that builds and checks it with the standard library's CRC-32:
// checks, duplicates, acknowledgements and their timing, resends, and what
// peers and pending datagrams are left when sockets go.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_Hash.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_ReliableUdp.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "network/NetworkEventTest.h"
#include "network/NetworkTestSupport.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/TestPrograms.h"

namespace reliableudp_test {
namespace {

using asynctest::AsyncListenerTest;
using builtintest::Value;

std::vector<uint8_t> Datagram(uint8_t type, uint32_t sequence, const std::string& payload) {
  std::vector<uint8_t> d(12 + payload.size(), 0);
  d[4] = type;
  std::memcpy(d.data() + 8, &sequence, 4);
  std::memcpy(d.data() + 12, payload.data(), payload.size());
  const uint32_t crc = Hash_CRC32(d.data() + 4, d.size() - 4);
  std::memcpy(d.data(), &crc, 4);
  return d;
}

// A UDP peer on 127.0.0.1 that the test drives by hand.
class Peer {
 public:
  Peer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Peer() { ::close(m_fd); }
  void SendTo(int port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The acknowledged sequence numbers of every acknowledgement waiting.
  std::vector<std::vector<uint32_t>> Acks() {
    std::vector<std::vector<uint32_t>> out;
    pollfd p{m_fd, POLLIN, 0};
    while (::poll(&p, 1, 20) > 0) {
      uint8_t buf[2048];
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n < 12 || buf[4] != 2) continue;
      std::vector<uint32_t> list;
      for (ssize_t at = 12; at + 4 <= n; at += 4) {
        uint32_t v;
        std::memcpy(&v, buf + at, 4);
        list.push_back(v);
      }
      out.push_back(list);
    }
    return out;
  }

 private:
  int m_fd = -1;
};

class ReliableUdp : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([this](CInstance*, CInstance*) { ++dataEvents; });
    g_ReliableUdpAckInterval = 100.0f;
  }
  void TearDown() override {
    CloseSockets();
    g_ReliableUdpAckInterval = 1.0f;
    g_ReliableUdpResendTimeout = 3.0f;
    AsyncListenerTest::TearDown();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Network_Update();
      AsyncRequest_Pump();
      usleep(1000);
    }
  }
  // A bound UDP socket with the reliable flag, and its port.
  int32_t ReliableSocket(int* port) {
    const int32_t id = int32_t(Call("network_create_socket_ext", {1, 0}).Number());
    EXPECT_GE(id, 0);
    Call("network_set_config", {2, id});
    sockaddr_in6 local{};
    Socket_Get().LocalAddress(g_SocketTable[id].socket->m_handle, &local);
    *port = ntohs(local.sin6_port);
    return id;
  }
  Value BufferRef(const std::string& bytes) {
    const int32_t b = BufferManager_CreateBuffer(int32_t(bytes.size()), 1, 1);
    BufferManager_Get(b)->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
    Value v;
    RValue_InitRef(v.Raw(), REFTYPE_BUFFER, b);
    return v;
  }

  int dataEvents = 0;
};

TEST(ReliableUdpCheck, TheCheckIsTheCrcRegisterWithoutFinalInversion) {
  EXPECT_EQ(Hash_CRC32("123456789", 9), 0x340BC6D9u);
}

TEST_F(ReliableUdp, ReceivedDatagramsAreCheckedDeduplicatedAndAcknowledged) {
  int port = 0;
  ReliableSocket(&port);
  Peer peer;
  auto corrupt = Datagram(1, 78, "hello");
  corrupt.back() ^= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    int delivered;
    const char* logged;
    std::vector<std::vector<uint32_t>> acks;  // after the acknowledgement interval
  };
  const Case cases[] = {
      {"a data datagram", Datagram(1, 77, "hello"), 1, "", {{77}}},
      {"the same again (its ack was lost)", Datagram(1, 77, "hello"), 0, "Already received packet 77 from 127.0.0.1",
       {{77}}},
      {"a changed byte", corrupt, 0, "RELY: crc on incoming packet from 127.0.0.1", {}},
      {"shorter than a header", std::vector<uint8_t>(7, 0), 0, "RELY: short packet", {}},
      {"an unknown type", Datagram(5, 79, "x"), 0, "(unknown type).  discarding!", {}},
      {"an unsequenced datagram", Datagram(0, 0, "tail"), 1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->Clear();
    dataEvents = 0;
    peer.SendTo(port, c.datagram);
    Frames(5);
    EXPECT_EQ(dataEvents, c.delivered);
    if (*c.logged) {
      EXPECT_NE(consoles->Text().find(c.logged), std::string::npos) << consoles->Text();
    }
    g_ReliableUdpAckInterval = 0.0f;
    Frames(2);
    g_ReliableUdpAckInterval = 100.0f;
    EXPECT_EQ(peer.Acks(), c.acks);
  }
}

TEST_F(ReliableUdp, A254thDatagramIsAcknowledgedAtOnce) {
  int port = 0;
  ReliableSocket(&port);
  Peer peer;
  for (uint32_t i = 1; i <= 254; ++i) {
    peer.SendTo(port, Datagram(1, 1000 + i, "d"));
    if (i % 32 == 0) Frames(1);
  }
  Frames(5);
  const auto acks = peer.Acks();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].size(), 254u);
  EXPECT_EQ(acks[0].front(), 1001u);
}

TEST_F(ReliableUdp, APythonPeerAndThisRunnerAgreeOnTheWireFormat) {
  int port = 0;
  const int32_t id = ReliableSocket(&port);
  nettest::PythonPeer peer(std::string(testprograms::kTestsDir) + "/network/peers/udp_peer.py", {std::to_string(port)});
  ASSERT_GT(peer.port, 0);
  // The check word is the CRC register before its final inversion, on both
  // sides.
  EXPECT_EQ(peer.Ask("check 123456789"), "340BC6D9");

  struct Case {
    const char* what;
    const char* command;
    int delivered;
    const char* logged;
    const char* acks;  // as the peer read them once the interval passed
  };
  const Case cases[] = {
      {"a data datagram", "send 1 77 hello", 1, "", "acks 77"},
      {"the same again (its acknowledgement was lost)", "send 1 77 hello", 0,
       "Already received packet 77 from 127.0.0.1", "acks 77"},
      {"a changed byte", "send 1 78 hello corrupt", 0, "RELY: crc on incoming packet from 127.0.0.1", "acks"},
      {"an unsequenced datagram", "send 0 0 tail", 1, "", "acks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->Clear();
    dataEvents = 0;
    ASSERT_EQ(peer.Ask(c.command), "sent");
    Frames(5);
    EXPECT_EQ(dataEvents, c.delivered);
    if (*c.logged) {
      EXPECT_NE(consoles->Text().find(c.logged), std::string::npos) << consoles->Text();
    }
    g_ReliableUdpAckInterval = 0.0f;
    Frames(2);
    g_ReliableUdpAckInterval = 100.0f;
    EXPECT_EQ(peer.Ask("acks"), c.acks);
  }

  // 254 datagrams waiting to be acknowledged are acknowledged at once, long
  // before the interval, in one acknowledgement (sent in runs that the
  // socket's receive queue holds).
  std::string expected = "acks ";
  for (int sequence = 1001; sequence <= 1254; ++sequence)
    expected += std::to_string(sequence) + (sequence < 1254 ? "," : "");
  for (int first = 1001; first <= 1254; first += 32) {
    ASSERT_EQ(peer.Ask("burst " + std::to_string(first) + " " + std::to_string(std::min(32, 1255 - first))), "sent");
    Frames(1);
  }
  Frames(2);
  EXPECT_EQ(peer.Ask("acks"), expected);

  // The other way: the peer reads this runner's datagram and acknowledges
  // it, and the runner stops keeping it.
  const int32_t sequence = g_ReliableUdpSequence;
  EXPECT_EQ(Call("network_send_udp", {id, "127.0.0.1", peer.port, BufferRef("ping"), 4}).Number(), 4);
  EXPECT_EQ(peer.Ask("receive"), "data " + std::to_string(sequence) + " ping");
  Frames(3);
  EXPECT_EQ(ReliableUdp_PendingCount(), 0u);
}

TEST_F(ReliableUdp, SocketsOfOneRunnerDeliverOnceAndStopWhenAcknowledged) {
  int senderPort = 0, receiverPort = 0;
  const int32_t sender = ReliableSocket(&senderPort);
  const int32_t receiver = ReliableSocket(&receiverPort);
  EXPECT_EQ(Call("network_send_udp", {sender, "127.0.0.1", receiverPort, BufferRef(std::string(100, 'r')), 100}).Number(),
            100);
  EXPECT_EQ(ReliableUdp_PendingCount(), 1u);
  Frames(5);
  EXPECT_EQ(dataEvents, 1);
  g_ReliableUdpAckInterval = 0.0f;
  Frames(5);
  // The acknowledgement released the datagram; acknowledgements are not
  // acknowledged in turn, so nothing more is pending or sent.
  EXPECT_EQ(ReliableUdp_PendingCount(), 0u);
  const int32_t sequenceBefore = g_ReliableUdpSequence;
  Frames(5);
  EXPECT_EQ(g_ReliableUdpSequence, sequenceBefore);

  // Unacknowledged data is resent; a socket that goes takes its peers and
  // pending datagrams with it.
  g_ReliableUdpResendTimeout = 0.0f;
  Call("network_send_udp", {sender, "127.0.0.1", 9, BufferRef("lost"), 4});
  Frames(3);
  EXPECT_EQ(ReliableUdp_PendingCount(), 1u);
  EXPECT_GE(ReliableUdp_PeerCount(), 1u);
  Call("network_destroy", {sender});
  Call("network_destroy", {receiver});
  EXPECT_EQ(ReliableUdp_PendingCount(), 0u);
  EXPECT_EQ(ReliableUdp_PeerCount(), 0u);
}

TEST_F(ReliableUdp, AReliableDatagramReachesAPlainSocketWithItsHeader) {
  int port = 0;
  const int32_t sender = ReliableSocket(&port);
  const int32_t plain = int32_t(Call("network_create_socket_ext", {1, 0}).Number());
  sockaddr_in6 local{};
  Socket_Get().LocalAddress(g_SocketTable[plain].socket->m_handle, &local);
  size_t size = 0;
  On(0, [&](CInstance*, CInstance*) {
    const CDS_Map* m = DsMap_Get(g_AsyncLoadMapIndex);
    RValue key;
    RValue_InitString(&key, "size");
    if (const DsMapEntry* e = m->Find(&key)) size = size_t(e->m_value.val);
    RValue_Free(&key);
  });
  Call("network_send_udp", {sender, "127.0.0.1", ntohs(local.sin6_port), BufferRef("abcd"), 4});
  Frames(5);
  EXPECT_EQ(size, 16u);
  On(0, [](CInstance*, CInstance*) {});
}

}  // namespace
}  // namespace reliableudp_test
