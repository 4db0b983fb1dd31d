// The socket table: settings and globals, the lock and the event queue, the
// slots, and the per-frame networking pass (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Network/Network_ReliableUdp.h"
#include "Network/Network_Resolver.h"
#include "Support/Support_Data_Structures.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

// ---------------------------------------------------------------------------
// Settings and globals

SocketSlot g_SocketTable[kSocketTableSize];
bool g_NetworkStarted = false;
int32_t g_NetworkConnectTimeout = 50000;
bool g_network_async_connect = false;
int32_t g_NetworkLastError = 0;

const char kNetworkGreeting[18] = "CV:Corvid-Connect";
const char kNetworkRefusal[6] = {'C', 'V', ':', 'B', 'Y', 'E'};


namespace network_socket {

size_t s_sockpassBytes = kNetworkPassBytes;
int32_t s_sockpassMessages = kNetworkPassMessages;
uint64_t s_sockmaxMessage = kSockDefaultMaxMessage;
uint64_t s_sockmaxHeld = kSockDefaultMaxHeld;
size_t s_socksendQueue = kNetworkSendQueueBytes;
int64_t s_socksendStall = kNetworkSendStall;
uint64_t s_socksendTotal = kNetworkSendQueueTotal;
std::atomic<uint64_t> s_sockheld{0};
uint32_t s_sockproof[4] = {0x43565231, 0x43565232, 0x43565233, 0x43565234};

}  // namespace network_socket

sockaddr_in6 Network_ListenAddress(int32_t port) {
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  any.sin6_port = htons(uint16_t(port));
  return any;
}
void Network_SetPassBudget(size_t bytes, int32_t messages) {
  s_sockpassBytes = bytes ? bytes : kNetworkPassBytes;
  s_sockpassMessages = messages > 0 ? messages : kNetworkPassMessages;
}
size_t Network_PassBytes() { return s_sockpassBytes; }
int32_t Network_PassMessages() { return s_sockpassMessages; }
void Network_SetMaxMessage(uint64_t bytes) { s_sockmaxMessage = bytes ? bytes : kSockDefaultMaxMessage; }
uint64_t Network_MaxMessage() { return s_sockmaxMessage; }
void Network_SetMaxHeld(uint64_t bytes) { s_sockmaxHeld = bytes ? bytes : kSockDefaultMaxHeld; }
uint64_t Network_HeldBytes() { return s_sockheld.load(); }
void Network_SetSendQueue(size_t bytes, int64_t stallUs) {
  s_socksendQueue = bytes ? bytes : kNetworkSendQueueBytes;
  s_socksendStall = stallUs > 0 ? stallUs : kNetworkSendStall;
}
size_t Network_SendQueueBytes() { return s_socksendQueue; }
int64_t Network_SendStall() { return s_socksendStall; }
void Network_SetSendQueueTotal(uint64_t bytes) { s_socksendTotal = bytes ? bytes : kNetworkSendQueueTotal; }
uint64_t Network_SendQueueTotal() { return s_socksendTotal; }
void Network_SetProofWords(uint32_t a1, uint32_t a2, uint32_t r1, uint32_t r2) {
  s_sockproof[0] = a1, s_sockproof[1] = a2, s_sockproof[2] = r1, s_sockproof[3] = r2;
}
void Network_ProofWords(uint32_t out[4]) { std::memcpy(out, s_sockproof, sizeof s_sockproof); }

bool Network_IsStreamKind(uint32_t kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
bool Network_IsDatagramKind(uint32_t kind) { return kind == 1 || kind == 4 || kind == 5; }
bool Network_IsWindows8OrNewer() { return true; }

bool Network_IsConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next)
    found = a->ifa_addr && (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  return found;
}

int Network_TestConnection(int32_t) { return Network_IsConnected() ? 2 : 0; }


// ---------------------------------------------------------------------------
// The lock and the event queue

namespace network_socket {
namespace {

std::recursive_mutex s_socksocketMutex;
// Depth of the holding thread's nesting (only the holder touches it).
int s_sockdepth = 0;

struct sockPendingEvent {
  int32_t type = 0;
  int32_t id = 0;
  int32_t socket = 0;
  int32_t port = 0;
  int32_t otherPort = 0;
  std::string ip;
  uint8_t* bytes = nullptr;  // a data event's message (memory-manager block, owned)
  int32_t size = 0;
  int32_t messageType = -1;
  bool succeeded = false;
};
std::vector<sockPendingEvent> s_sockpending;

void sockAddText(CDS_Map* map, const char* key, const char* text) { map->AddKeyValue(key, 0, text); }
void sockAddNumber(CDS_Map* map, const char* key, double n) { map->AddKeyValue(key, n, nullptr); }

// The networking event's map (and a data event's buffer), made when the
// event is delivered: until then an event is this record and its message.
class sockEvent final : public DeferredAsyncEvent {
 public:
  explicit sockEvent(sockPendingEvent&& e) : m_e(std::move(e)) {}
  ~sockEvent() override { MemoryManager_Free(m_e.bytes); }
  int32_t Build(int32_t* mapIndex, int32_t* bufferIndex) override {
    const sockPendingEvent& e = m_e;
    *bufferIndex = -1;
    if (e.type == NetworkEvent_Data) {
      // The buffer takes the message's block as its storage: a fixed buffer
      // of exactly its size.
      *bufferIndex = BufferManager_CreateFromMemory(e.bytes, e.size, true, eBuffer_Fixed, 1);
      if (*bufferIndex >= 0) m_e.bytes = nullptr;
    }
    *mapIndex = DsMap_Create(256);
    DsMutexGuard ds;
    CDS_Map* map = DsMap_Get(*mapIndex);
    if (!map) return kAsyncEvent_Networking;
    sockAddNumber(map, "type", e.type);
    switch (e.type) {
      case NetworkEvent_Connect:
      case NetworkEvent_Disconnect:
        sockAddNumber(map, "id", e.id);
        sockAddNumber(map, "socket", e.socket);
        sockAddNumber(map, "port", e.port);
        sockAddNumber(map, "other_port", e.otherPort);
        sockAddText(map, "ip", e.ip.c_str());
        break;
      case NetworkEvent_Data: {
        sockAddNumber(map, "id", e.id);
        sockAddNumber(map, "size", e.size);
        RValue key, value;
        RValue_InitString(&key, "buffer");
        RValue_InitRef(&value, REFTYPE_BUFFER, *bufferIndex);
        map->Add(&key, &value);
        RValue_Free(&key);
        sockAddText(map, "ip", e.ip.c_str());
        sockAddNumber(map, "port", e.port);
        if (e.messageType >= 0) sockAddNumber(map, "message_type", e.messageType);
        break;
      }
      default:
        sockAddNumber(map, "socket", e.socket);
        sockAddNumber(map, "id", e.id);
        sockAddNumber(map, "succeeded", e.succeeded ? 1 : 0);
        sockAddText(map, "ip", e.ip.c_str());
        sockAddNumber(map, "port", e.port);
        break;
    }
    return kAsyncEvent_Networking;
  }

 private:
  sockPendingEvent m_e;
};

// "ip" and "port" of data and non-blocking events: the slot's socket, or the
// listening socket of the slot's server.
void sockFillAddress(sockPendingEvent* e) {
  if (e->id < 0 || e->id >= kSocketTableSize) return;
  const SocketSlot& slot = g_SocketTable[e->id];
  const tgSocket* s = slot.socket ? slot.socket : slot.server ? slot.server->m_listen : nullptr;
  if (!s) return;
  e->ip = s->m_address;
  e->port = s->m_port;
}

}  // namespace
}  // namespace network_socket

void SocketMutex_Lock() {
  s_socksocketMutex.lock();
  ++s_sockdepth;
}

void SocketMutex_Unlock() {
  std::vector<sockPendingEvent> events;
  if (--s_sockdepth == 0 && !s_sockpending.empty()) events.swap(s_sockpending);
  s_socksocketMutex.unlock();
  // Posted outside SocketMutex: posting takes the request lock, which comes
  // before it in the lock order.
  for (sockPendingEvent& e : events) AsyncEvent_PostDeferred(new sockEvent(std::move(e)));
}

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
  SocketLock lock;
  sockPendingEvent e;
  e.type = connected ? NetworkEvent_Connect : NetworkEvent_Disconnect;
  e.id = serverId;
  e.socket = clientId;
  e.port = port;
  e.otherPort = otherPort;
  e.ip = ip ? ip : "";
  s_sockpending.push_back(std::move(e));
}

void Network_PostDataEvent(int32_t id, uint8_t* bytes, int32_t size, int32_t messageType) {
  SocketLock lock;
  sockPendingEvent e;
  e.type = NetworkEvent_Data;
  e.id = id;
  e.bytes = bytes;
  e.size = size;
  e.messageType = messageType;
  sockFillAddress(&e);
  s_sockpending.push_back(std::move(e));
}

void Network_PostNonBlockingConnectEvent(int32_t id, bool succeeded) {
  SocketLock lock;
  sockPendingEvent e;
  e.type = NetworkEvent_NonBlockingConnect;
  e.id = id;
  e.socket = id;
  e.succeeded = succeeded;
  sockFillAddress(&e);
  s_sockpending.push_back(std::move(e));
}

// ---------------------------------------------------------------------------
// The table

int32_t AllocSocket() {
  SocketLock lock;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    SocketSlot& slot = g_SocketTable[i];
    if (slot.inUse) continue;
    slot = SocketSlot{};
    slot.inUse = 1;
    return i;
  }
  return -1;
}

void FreeSocket(int32_t id) {
  SocketLock lock;
  if (id < 0 || id >= kSocketTableSize) {
    g_pDebugConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
    return;
  }
  SocketSlot& slot = g_SocketTable[id];
  if (!slot.inUse) return;
  slot.inUse = 0;
  slot.serverClient = 0;
  if (tgServer* server = slot.server) {
    slot.server = nullptr;
    for (SocketSlot& other : g_SocketTable) {
      if (!other.serverClient || !other.socket || !server->RemoveClient(other.socket)) continue;
      other.serverClient = 0;
      delete other.socket;
      other.socket = nullptr;
      other.inUse = 0;
    }
    delete server;
  }
  ReliableUdp_ForgetSocket(id);
  if (tgSocket* socket = slot.socket) {
    slot.socket = nullptr;
    for (SocketSlot& other : g_SocketTable)
      if (other.inUse && other.server) other.server->RemoveClient(socket);
    socket->Close();
    socket->m_state = SocketState_Closed;
    delete socket;
  }
  slot = SocketSlot{};
}

void ReleaseSocketSlot(tgSocket* socket) {
  SocketLock lock;
  const int32_t id = int32_t(socket->m_id);
  if (id < 0 || id >= kSocketTableSize || !g_SocketTable[id].inUse || g_SocketTable[id].socket != socket) return;
  ReliableUdp_ForgetSocket(id);
  g_SocketTable[id] = SocketSlot{};
}

int32_t FreeSocket(tgSocket* socket) {
  SocketLock lock;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (g_SocketTable[i].inUse && g_SocketTable[i].socket == socket) {
      FreeSocket(i);
      return i;
    }
  }
  return -1;
}

void Network_ClearTable() {
  SocketLock lock;
  for (SocketSlot& slot : g_SocketTable) slot = SocketSlot{};
}

void Network_PollServers() {
  SocketLock lock;
  for (SocketSlot& slot : g_SocketTable)
    if (slot.inUse && slot.server) slot.server->Poll();
}

void Network_CloseAll() {
  Network_CloseAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds));
}

void Network_CloseAll(std::chrono::steady_clock::time_point until) {
  // No socket waits for its peer here: a script's own socket closes at once
  // (a reset), a server's clients with what their kernels hold, and a
  // WebSocket client is left to the service to close its connection, all of them
  // within what is left of the bound, the rest cut then.
  for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSocket(i);
  // With every socket gone, what passes left of dropped queues goes too, and
  // the pool kept for later queues.
  SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
  SendQueue::EmptyPool();
  Network_WatchLosses(true);
  WebSocket_FinishClosing(until);
}

// ---------------------------------------------------------------------------
// The per-frame pass and shutdown

namespace network_socket {
namespace {
// After the adapters changed: a UDP socket with its multicast flag on moves
// its memberships to them. Other kinds keep only the flag (a stream handle
// cannot join a group, and trying would log a failure at every change).
void sockFollowAdapters(tgSocket* s) {
  if (s && s->m_multicast && s->m_kind == eSocketType_udp) s->UpdateMulticastGroups(Network_GetAdapters());
}

// Where the next pass begins to send on the table's queues.
int32_t s_sockflushFrom = 0;

// Sends on what waits in the queues of the table's sockets (a script's own
// and the servers' clients), as far as the pass's allowance goes, beginning
// where the last pass ran out of it: every queue has its turn however many
// wait. Clients being closed send on in their server's pass.
void sockSendQueued(sockOutPass* pass) {
  for (int32_t k = 0; k < kSocketTableSize; ++k) {
    const int32_t i = (s_sockflushFrom + k) % kSocketTableSize;
    const SocketSlot& slot = g_SocketTable[i];
    tgSocket* s = slot.inUse ? slot.socket : nullptr;
    // A server's client waiting for room is its server's poll's to try.
    // A socket still connecting sends nothing yet.
    if (!s || !s->HasOut() || s->Closing() || s->WaitsForRoom() || s->Opening()) continue;
    if (pass->SendAllowance() == 0) {
      s_sockflushFrom = i;
      return;
    }
    s->FlushOut();
  }
}
}  // namespace
}  // namespace network_socket

void Network_Update() {
  Network_LookupPass();
  // The system's reports of interface changes since the last pass, then the
  // list rebuilt when there were any (before SocketMutex: it takes it only
  // to swap the list in).
  if (Socket_Get().InterfacesChanged()) Network_OnInterfaceChange();
  const bool adaptersChanged = Network_RefreshAdapters();
  SocketLock lock;
  sockOutPass pass;
  sockSendQueued(&pass);
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    SocketSlot& slot = g_SocketTable[i];
    if (!slot.inUse) continue;
    if (slot.server) {
      if (adaptersChanged) sockFollowAdapters(slot.server->m_listen);
      slot.server->Poll();
      continue;
    }
    tgSocket* s = slot.socket;
    if (!s) continue;
    if (slot.serverClient && s->HasControlOut()) s->FlushControl();
    // A script's own stream socket sends on what waits; one whose peer has
    // taken nothing for the stall bound is dropped (its server's clients are
    // seen to by the server's poll).
    if (!slot.serverClient && s->HasOut() && !s->Opening() && s->FlushOut() && s->OutStalled(sockNowUs()) &&
        pass.TakeDrop()) {
      s->DropStalled(int32_t(i));
      s->Close();
      s->m_state = SocketState_Closed;
      continue;
    }
    if (adaptersChanged) sockFollowAdapters(s);
    s->ProcessConnect();
    if (slot.socket != s || s->m_receive.empty() || slot.serverClient || s->Opening()) continue;
    if (Network_IsStreamKind(s->m_kind))
      s->ReadStream(nullptr);
    else
      s->ReadDatagrams();
  }
  ReliableUdp_Update();
  // An episode of lost connections that has gone quiet.
  Network_WatchLosses(false);
}
