// Long runs of the socket layer that must leave nothing behind: thousands of
// clients connecting to and leaving a server, a million packets over one
// connection, and ten thousand reliable senders, with the socket table's
// slots, the process's descriptors, held bytes and peer records checked flat
// afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Hash.h"
#include "Buffer/Buffer_Manager.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_ReliableUdp.h"
#include "Network/Network_Socket.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"

namespace socketsoak_test {
namespace {

using builtintest::Value;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

int SlotsInUse() {
  int n = 0;
  for (const SocketSlot& slot : g_SocketTable) n += slot.inUse;
  return n;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class SocketSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      Buffer_RegisterFunctions();
      Network_RegisterFunctions();
      return true;
    }();
    (void)registered;
    consoles = std::make_unique<CaptureConsoles>();
  }
  void TearDown() override {
    Network_CloseAll();
    AsyncRequest_Pump();
    consoles.reset();
    BufferManager_FreeAll();
  }
  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }
  void Frame() {
    Network_Update();
    AsyncRequest_Pump();
  }
  std::unique_ptr<CaptureConsoles> consoles;
};

TEST_F(SocketSoak, ClientsComingAndGoingLeaveSlotsAndDescriptorsFlat) {
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 64}).Number());
  ASSERT_GE(server, 0);
  const int port = g_SocketTable[server].server->m_listen->m_port;
  Frame();
  const int fds = OpenDescriptors();
  const int slots = SlotsInUse();
  // Four at a time: the listen backlog is 5, and these connects block.
  for (int round = 0; round < 1250; ++round) {
    int clients[4];
    for (int& fd : clients) {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in a = Loopback(port);
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    }
    for (int i = 0; i < 50 && g_SocketTable[server].server->m_clientCount < 4; ++i) Frame();
    for (int fd : clients) ::close(fd);
    for (int i = 0; i < 200 && g_SocketTable[server].server->m_clientCount > 0; ++i) {
      Frame();
      if (g_SocketTable[server].server->m_clientCount > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(g_SocketTable[server].server->m_clientCount, 0) << "round " << round;
  }
  EXPECT_EQ(SlotsInUse(), slots);
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(SocketSoak, AMillionPacketsHoldNothingOnceRead) {
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  const int32_t client = int32_t(Call("network_create_socket", {0}).Number());
  ASSERT_EQ(Call("network_connect", {client, "127.0.0.1", g_SocketTable[server].server->m_listen->m_port}).Number(), 0);
  for (int i = 0; i < 10; ++i) Frame();
  tgSocket* socket = g_SocketTable[client].socket;
  // 8-byte payloads sent in blocks of 1,000 packets, read frame by frame.
  std::vector<uint8_t> block;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t header[3] = {kPacketMagic, 12, 8};
    const size_t at = block.size();
    block.resize(at + 20, uint8_t(i));
    std::memcpy(block.data() + at, header, 12);
  }
  // A tenth of the run under the sanitizers, which are many times slower.
  const int rounds = MemoryManager_UnderAddressSanitizer() ? 100 : 1000;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_EQ(socket->SendAll(block.data(), block.size()), long(block.size()));
    Frame();
  }
  for (int i = 0; i < 50; ++i) Frame();
  EXPECT_EQ(Network_HeldBytes(), 0u);
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

TEST_F(SocketSoak, TenThousandReliableSendersLeaveNoPeers) {
  const int32_t id = int32_t(Call("network_create_socket_ext", {1, 0}).Number());
  Call("network_set_config", {2, id});
  sockaddr_in6 local{};
  Socket_Get().LocalAddress(g_SocketTable[id].socket->m_handle, &local);
  const sockaddr_in to = Loopback(ntohs(local.sin6_port));
  const float idle = g_ReliableUdpPeerIdle;
  for (int i = 0; i < 10000; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    uint8_t d[16] = {};
    d[4] = 1;
    const uint32_t sequence = uint32_t(i + 1);
    std::memcpy(d + 8, &sequence, 4);
    const uint32_t crc = Hash_CRC32(d + 4, sizeof d - 4);
    std::memcpy(d, &crc, 4);
    ::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
    if (i % 100 == 99) Frame();
  }
  for (int i = 0; i < 20; ++i) Frame();
  // One peer per sender address and port; the system reuses ports of
  // closed sockets, so some senders share a record.
  EXPECT_GT(ReliableUdp_PeerCount(), 1000u);
  // Every peer acknowledged, then silent past the idle limit: all freed.
  g_ReliableUdpAckInterval = 0.0f;
  Frame();
  g_ReliableUdpPeerIdle = 0.0f;
  Frame();
  EXPECT_EQ(ReliableUdp_PeerCount(), 0u);
  g_ReliableUdpPeerIdle = idle;
  g_ReliableUdpAckInterval = 1.0f;
}

}  // namespace
}  // namespace socketsoak_test
