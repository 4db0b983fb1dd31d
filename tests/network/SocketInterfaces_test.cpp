// Interfaces and multicast memberships of the real sockets and of the null
// back end: the link-local interfaces the system lists, against the kernel's
// own table in /proc/net/if_inet6; FF02::1 joined and left on each of them by
// a UDP handle (no datagram is sent: the joins stay on this machine), refused
// on a stream handle and on an interface that does not exist; the watch of
// interface changes; and a script's UDP socket with option 6 and 7.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"

namespace socketinterfaces_test {
namespace {

using builtintest::Value;

// The interfaces with a link-scope (0x20) IPv6 address, from the kernel's
// table: "<address> <index> <prefix> <scope> <flags> <name>", in hex.
bool KernelLinkLocalInterfaces(std::vector<uint32_t>* out) {
  std::ifstream table("/proc/net/if_inet6");
  if (!table) return false;
  std::set<uint32_t> found;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, index, prefix, scope;
    fields >> address >> index >> prefix >> scope;
    if (std::stoul(scope, nullptr, 16) == 0x20) found.insert(uint32_t(std::stoul(index, nullptr, 16)));
  }
  out->assign(found.begin(), found.end());
  return true;
}

TEST(SocketInterfaces, ThePosixBackEndListsTheKernelsLinkLocalInterfacesAndJoinsOnThem) {
  auto sys = Socket_CreatePosix();
  std::vector<uint32_t> kernel;
  if (!KernelLinkLocalInterfaces(&kernel)) GTEST_SKIP() << "no /proc/net/if_inet6 (IPv6 off)";
  std::vector<uint32_t> listed;
  ASSERT_EQ(sys->LinkLocalInterfaces(&listed), 0);
  EXPECT_EQ(listed, kernel);

  const in6_addr group = Socket_AllNodesGroup();
  const SocketHandle udp = sys->Open(false);
  const SocketHandle tcp = sys->Open(true);
  ASSERT_NE(udp, kNoSocket);
  ASSERT_NE(tcp, kNoSocket);
  for (const uint32_t index : listed) {
    SCOPED_TRACE(index);
    EXPECT_EQ(sys->JoinGroup(udp, group, index), 0) << sys->LastError();
    EXPECT_EQ(sys->LeaveGroup(udp, group, index), 0) << sys->LastError();
    // Left already: the system says so.
    EXPECT_LT(sys->LeaveGroup(udp, group, index), 0);
  }
  struct Refusal {
    const char* what;
    SocketHandle handle;
    uint32_t index;
    int error;  // 0: any (kernels differ on stream handles)
  };
  const uint32_t missing = 0x7FFFFFF0u;
  ASSERT_EQ(if_indextoname(missing, std::vector<char>(IF_NAMESIZE).data()), nullptr);
  const Refusal refusals[] = {
      {"an interface that does not exist", udp, missing, ENODEV},
      {"a stream handle", tcp, listed.empty() ? 1u : listed[0], 0},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_LT(sys->JoinGroup(r.handle, group, r.index), 0);
    if (r.error) {
      EXPECT_EQ(sys->LastError(), r.error);
    }
  }
  sys->Close(udp);
  sys->Close(tcp);

  // The watch opens once; asking for changes never waits.
  EXPECT_EQ(sys->WatchInterfaces(), 0) << sys->LastError();
  EXPECT_EQ(sys->WatchInterfaces(), 0);
  sys->InterfacesChanged();
}

TEST(SocketInterfaces, TheNullBackEndHasNoInterfacesAndNoChanges) {
  auto sys = Socket_CreateNull();
  std::vector<uint32_t> listed{1};
  EXPECT_EQ(sys->LinkLocalInterfaces(&listed), 0);
  EXPECT_EQ(listed, std::vector<uint32_t>{1});  // nothing added
  EXPECT_EQ(sys->WatchInterfaces(), 0);
  EXPECT_FALSE(sys->InterfacesChanged());
  EXPECT_LT(sys->JoinGroup(3, Socket_AllNodesGroup(), 1), 0);
  EXPECT_LT(sys->LeaveGroup(3, Socket_AllNodesGroup(), 1), 0);
}

TEST(SocketInterfaces, AScriptsUdpSocketJoinsOnEveryAdapterOfThisMachine) {
  static const bool registered = [] {
    Buffer_RegisterFunctions();
    Network_RegisterFunctions();
    return true;
  }();
  (void)registered;
  CaptureConsoles consoles;
  Socket_SetBackend(nullptr);
  Network_OnInterfaceChange();
  Network_Update();
  std::vector<uint32_t> kernel;
  if (!KernelLinkLocalInterfaces(&kernel)) GTEST_SKIP() << "no /proc/net/if_inet6 (IPv6 off)";
  EXPECT_EQ(Network_GetAdapters(), std::set<uint32_t>(kernel.begin(), kernel.end()));

  Value id;
  builtintest::CallInto("network_create_socket", {1}, &id);
  const int32_t udp = int32_t(id.Number());
  ASSERT_GE(udp, 0);
  Value r;
  builtintest::CallInto("network_set_config", {6, udp}, &r);
  EXPECT_EQ(g_SocketTable[udp].socket->m_joined, Network_GetAdapters());
  builtintest::CallInto("network_set_config", {7, udp}, &r);
  EXPECT_TRUE(g_SocketTable[udp].socket->m_joined.empty());
  EXPECT_EQ(consoles.Text().find("Failed"), std::string::npos) << consoles.Text();
  Network_CloseAll();
}

}  // namespace
}  // namespace socketinterfaces_test
