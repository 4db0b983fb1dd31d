// Broadcast, multicast and the list of adapters (see Network_Socket.h).
//
// The adapters are the interfaces that have at least one IPv6 link-local
// address: the ones on which FF02::1, the all-nodes group, reaches the
// local network. The system reports changes (the socket back end's watch,
// drained at the start of each Network_Update); the list is rebuilt whole
// when one came, and every UDP socket with its multicast flag on moves its
// memberships to the new list in the same pass.
#include <arpa/inet.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "Base/Base_Console.h"
#include "Network/Network_Socket.h"

std::atomic<uint8_t> g_NetworkInterfacesChanged{1};

namespace network_adapters {
namespace {

// Read and written on the main thread; swapped in under SocketMutex so that
// a reader holding the lock on another thread never sees it half-built.
std::set<uint32_t> s_adaptersList;

sockaddr_in6 adaptersAllNodes(uint32_t interfaceIndex, int32_t port) {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = Socket_AllNodesGroup();
  to.sin6_scope_id = interfaceIndex;
  to.sin6_port = htons(uint16_t(port));
  return to;
}

}  // namespace
}  // namespace network_adapters

using namespace network_adapters;

void Network_Startup() {
  g_NetworkStarted = true;
  ISocketBackend& sys = Socket_Get();
  if (sys.WatchInterfaces() != 0) {
    g_pDebugConsole->Output("Unable to register for network interface change events (%u)\n",
                            unsigned(sys.LastError()));
    return;
  }
  // Changes before the watch began went unseen: the next frame looks again.
  Network_OnInterfaceChange();
}

void Network_OnInterfaceChange() { g_NetworkInterfacesChanged.exchange(1); }

bool Network_RefreshAdapters() {
  if (g_NetworkInterfacesChanged.exchange(0) == 0) return false;
  std::vector<uint32_t> found;
  // A failed query leaves the list empty, as a machine without link-local
  // addresses has it; the next reported change tries again.
  if (Socket_Get().LinkLocalInterfaces(&found) != 0) found.clear();
  std::set<uint32_t> rebuilt(found.begin(), found.end());
  SocketLock lock;
  s_adaptersList.swap(rebuilt);
  return true;
}

const std::set<uint32_t>& Network_GetAdapters() { return s_adaptersList; }

void tgSocket::SetMulticast(bool on) {
  m_multicast = on;
  if (m_kind != eSocketType_udp) return;
  UpdateMulticastGroups(on ? Network_GetAdapters() : std::set<uint32_t>{});
}

void tgSocket::UpdateMulticastGroups(const std::set<uint32_t>& target) {
  ISocketBackend& sys = Socket_Get();
  const in6_addr group = Socket_AllNodesGroup();
  std::vector<uint32_t> leaving;
  std::set_difference(m_joined.begin(), m_joined.end(), target.begin(), target.end(), std::back_inserter(leaving));
  for (const uint32_t index : leaving) {
    if (sys.LeaveGroup(m_handle, group, index) != 0)
      g_pDebugConsole->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", int(m_id),
                              unsigned(index), unsigned(sys.LastError()));
    m_joined.erase(index);
  }
  for (const uint32_t index : target) {
    if (m_joined.count(index)) continue;
    if (sys.JoinGroup(m_handle, group, index) != 0) {
      g_pDebugConsole->Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", int(m_id),
                              unsigned(index), unsigned(sys.LastError()));
      continue;
    }
    m_joined.insert(index);
  }
}

int tgSocket::SendBroadcast(int32_t port, const void* bytes, size_t count) {
  ISocketBackend& sys = Socket_Get();
  int result = 0;
  if (!m_broadcastEnabled) {
    if (sys.SetBroadcast(m_handle) != 0) {
      g_pDebugConsole->Output("Error setting SO_BROADCAST option (%u)\n", unsigned(sys.LastError()));
      result = -1;
    } else {
      m_broadcastEnabled = true;
    }
  }
  if (result == 0) {
    const long n = sys.SendTo(m_handle, bytes, count, Socket_MappedIPv4(0xFFFFFFFFu, uint16_t(port)));
    if (n < 0) {
      g_pDebugConsole->Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", port,
                              unsigned(sys.LastError()));
      result = -2;
    } else if (size_t(n) < count) {
      result = -3;
    }
  }
  // Multicast needs no SO_BROADCAST: it goes out even when the option failed.
  if (m_multicast) {
    for (const uint32_t index : Network_GetAdapters()) {
      if (sys.SendTo(m_handle, bytes, count, adaptersAllNodes(index, port)) >= 0) continue;
      g_pDebugConsole->Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", unsigned(index), port,
                              unsigned(sys.LastError()));
      result = -2;
    }
  }
  return result;
}
