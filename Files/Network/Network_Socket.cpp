// The socket table, the socket object, the packet framing and handshake and
// connecting (see Network_Socket.h).
//
// Sections: settings and globals; the lock and the event queue; the table;
// the socket's system side; framing; the handshake; connecting; the
// per-frame pass and shutdown.
#include "Network/Network_Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Network/Network_ReliableUdp.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/Timing.h"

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
namespace {

constexpr uint64_t kSockDefaultMaxMessage = uint64_t(64) << 20;
constexpr uint64_t kSockDefaultMaxHeld = uint64_t(256) << 20;

size_t s_sockpassBytes = kNetworkPassBytes;
int32_t s_sockpassMessages = kNetworkPassMessages;
uint64_t s_sockmaxMessage = kSockDefaultMaxMessage;
uint64_t s_sockmaxHeld = kSockDefaultMaxHeld;
size_t s_socksendQueue = kNetworkSendQueueBytes;
int64_t s_socksendStall = kNetworkSendStall;
// Bytes of partial packets held by all sockets together.
std::atomic<uint64_t> s_sockheld{0};
// The proof words: two the client answers with, two the server replies with.
uint32_t s_sockproof[4] = {0x43565231, 0x43565232, 0x43565233, 0x43565234};

uint32_t sockReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void sockWriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

int64_t sockNowUs() { return Clock_GetMicroseconds(); }

ISocketBackend& sockSys() { return Socket_Get(); }

}  // namespace
}  // namespace network_socket

using namespace network_socket;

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
namespace network_socket {
namespace {
uint64_t sockmaxMessageLimit() { return s_sockmaxMessage; }
}  // namespace
}  // namespace network_socket
void Network_SetMaxHeld(uint64_t bytes) { s_sockmaxHeld = bytes ? bytes : kSockDefaultMaxHeld; }
uint64_t Network_HeldBytes() { return s_sockheld.load(); }
void Network_SetSendQueue(size_t bytes, int64_t stallUs) {
  s_socksendQueue = bytes ? bytes : kNetworkSendQueueBytes;
  s_socksendStall = stallUs > 0 ? stallUs : kNetworkSendStall;
}
size_t Network_SendQueueBytes() { return s_socksendQueue; }
int64_t Network_SendStall() { return s_socksendStall; }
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
  for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSocket(i);
}

// ---------------------------------------------------------------------------
// The socket's system side

tgSocket::tgSocket(uint32_t kind) { SetDefaults(kind); }

tgSocket::tgSocket(SocketHandle accepted, uint32_t kind, bool makeReceiveBuffer) {
  SetDefaults(kind);
  m_handle = accepted;
  if (makeReceiveBuffer) AllocReceiveBuffer(4096);
}

tgSocket::~tgSocket() {
  Close();
  DropLarge();
  s_sockheld -= m_reassembly.size() + m_wsHeld;
}

void tgSocket::SetDefaults(uint32_t kind) {
  m_handle = kNoSocket;
  m_kind = kind;
  m_state = SocketState_New;
  m_receiveTimeout = m_sendTimeout = 120;
  m_address[0] = 0;
  g_NetworkLastError = 0;
}

int tgSocket::CreateSocket() {
  const bool stream = m_kind == 0 || m_kind == 6 || m_kind == 7;
  if (!stream && m_kind != 1) return -1;
  ISocketBackend& sys = sockSys();
  if (m_handle == kNoSocket) {
    m_handle = sys.Open(stream);
    if (m_handle == kNoSocket) {
      g_pDebugConsole->Output("Error: Can't create socket\n");
      return -1;
    }
  }
  if (stream) {
    if (sys.SetNoDelay(m_handle, true) != 0) {
      g_pDebugConsole->Output("Error (0x%8x): Could not set socket option\n", sys.LastError());
      return -1;
    }
    if (sys.SetLinger(m_handle, m_debugger, 0) != 0) {
      g_pDebugConsole->Output("Error (0x%08x): Could not set socket option\n", sys.LastError());
      return -1;
    }
  }
  return SetTimeouts(m_receiveTimeout, m_sendTimeout);
}

int tgSocket::Bind(const sockaddr_in6& address) {
  ISocketBackend& sys = sockSys();
  if (sys.Bind(m_handle, address) == 0) return 0;
  g_pDebugConsole->Output("Error (0x%8x): Can't bind port\n", sys.LastError());
  g_pDebugConsole->Output("Setting SO_REUSEADDR and retrying...");
  sys.SetReuseAddress(m_handle);
  if (sys.Bind(m_handle, address) == 0) return 0;
  g_pDebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", sys.LastError());
  return -1;
}

int tgSocket::Listen(int backlog) {
  if (sockSys().Listen(m_handle, backlog) == 0) return 0;
  g_pDebugConsole->Output("Error: Can't listen to socket\n");
  return -1;
}

SocketHandle tgSocket::Accept() {
  sockaddr_in6 peer{};
  const SocketHandle h = sockSys().Accept(m_handle, &peer);
  if (h != kNoSocket) {
    m_acceptError = 0;
    return h;
  }
  // The accept loop ends on an empty accept: no one waiting is no error.
  const int error = sockSys().LastError();
  if (error == EAGAIN || error == EWOULDBLOCK) return h;
  // A failure that lasts (the descriptor limit reached) fails every pass
  // while the connection waits: it is told once, until an accept succeeds or
  // the failure changes.
  ++m_acceptFailures;
  if (error != m_acceptError) Network_LogWSAError(error);
  m_acceptError = error;
  return h;
}

void tgSocket::Close() {
  if (m_handle == kNoSocket) return;
  sockSys().Close(m_handle);
  m_handle = kNoSocket;
}

long tgSocket::Send(const void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  return sockSys().Send(m_handle, bytes, count);
}

long tgSocket::SendAll(const void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  // Nothing may overtake what waits in the queue.
  if (HasOut() && (!FlushOut() || HasOut())) return HasOut() ? QueueSend(bytes, count) : -1;
  ISocketBackend& sys = sockSys();
  const auto* p = static_cast<const uint8_t*>(bytes);
  const int64_t deadline = sockNowUs() + int64_t(m_sendTimeout > 0 ? m_sendTimeout : 120) * 1000;
  size_t sent = 0;
  while (sent < count) {
    const long n = sys.Send(m_handle, p + sent, count - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && sys.LastError() != EAGAIN && sys.LastError() != EWOULDBLOCK && sys.LastError() != EINTR) return -1;
    const int64_t left = deadline - sockNowUs();
    if (left <= 0) return -1;
    SocketPollEntry entry;
    entry.handle = m_handle;
    entry.wantRead = false;
    entry.wantWrite = true;
    sys.Poll(&entry, 1, int(left / 1000) + 1);
  }
  return long(count);
}

namespace network_socket {
namespace {
bool sockWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
}  // namespace
}  // namespace network_socket

bool tgSocket::FlushOut() {
  while (HasOut()) {
    const long n = Send(m_out.data() + m_outHead, m_out.size() - m_outHead);
    if (n > 0) {
      m_outHead += size_t(n);
      m_outProgressAt = sockNowUs();
      continue;
    }
    if (n < 0 && m_handle != kNoSocket && sockWouldBlock(sockSys().LastError())) break;
    // A failed connection: what waits can never arrive.
    std::vector<uint8_t>().swap(m_out);
    m_outHead = 0;
    return false;
  }
  if (!HasOut()) {
    // Drained: a large queue's storage goes (a game keeps few bytes queued
    // most of the time, and a thousand clients would keep it all).
    if (m_out.capacity() > kNetworkReadChunk)
      std::vector<uint8_t>().swap(m_out);
    else
      m_out.clear();
    m_outHead = 0;
  } else if (m_outHead >= m_out.size() / 2) {
    // What was sent goes from the front once it is half the storage, so
    // moving the rest costs no more than what was sent.
    m_out.erase(m_out.begin(), m_out.begin() + ptrdiff_t(m_outHead));
    m_outHead = 0;
  }
  return true;
}

bool tgSocket::OutStalled(int64_t nowUs) const { return HasOut() && nowUs - m_outProgressAt > s_socksendStall; }

long tgSocket::QueueSend(const void* head, size_t headCount, const void* body, size_t bodyCount) {
  if (m_handle == kNoSocket) return -1;
  const size_t total = headCount + bodyCount;
  if (HasOut() && !FlushOut()) return -1;
  if (HasOut() && OutBytes() + total > s_socksendQueue) {
    ++m_sendsRefused;
    return -1;
  }
  const uint8_t* parts[2] = {static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(body)};
  const size_t counts[2] = {headCount, bodyCount};
  const bool wasEmpty = !HasOut();
  for (int i = 0; i < 2; ++i) {
    size_t sent = 0;
    // Straight to the kernel while nothing waits; the rest is queued.
    while (!HasOut() && sent < counts[i]) {
      const long n = Send(parts[i] + sent, counts[i] - sent);
      if (n > 0) {
        sent += size_t(n);
        continue;
      }
      if (n < 0 && sockWouldBlock(sockSys().LastError())) break;
      std::vector<uint8_t>().swap(m_out);
      m_outHead = 0;
      return -1;
    }
    if (sent < counts[i]) m_out.insert(m_out.end(), parts[i] + sent, parts[i] + counts[i]);
  }
  if (wasEmpty && HasOut()) m_outProgressAt = sockNowUs();
  m_outPeak = std::max(m_outPeak, OutBytes());
  return long(total);
}

long tgSocket::Recv(void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  return sockSys().Recv(m_handle, bytes, count);
}

int tgSocket::SendTo(const char* host, int32_t port, const void* bytes, size_t count) {
  sockaddr_in6 to{};
  if (!Network_ResolveAddress(host, &to)) return -1;
  to.sin6_port = htons(uint16_t(port));
  if (m_handle == kNoSocket) return -2;
  const long n = sockSys().SendTo(m_handle, bytes, count, to);
  if (n < 0) {
    Network_LogWSAError(sockSys().LastError());
    return -2;
  }
  return size_t(n) < count ? -3 : 0;
}

long tgSocket::BytesAvailable() { return m_handle == kNoSocket ? 0 : sockSys().Available(m_handle); }

long tgSocket::NextDatagramSize() {
  if (m_handle == kNoSocket) return -1;
  const long n = BytesAvailable();
  if (n > 0) return n;
  SocketPollEntry entry;
  entry.handle = m_handle;
  if (sockSys().Poll(&entry, 1, 0) <= 0 || !entry.readable) return -1;
  return 0;
}

int tgSocket::ReadExact(void* target, size_t n) {
  if (m_kind == 6 || m_kind == 7) {
    // One whole message, which must be exactly n bytes.
    const uint8_t* bytes;
    size_t length;
    bool text;
    if (!m_wsClient || !m_wsClient->Receive(&bytes, &length, &text)) return 1;
    if (length != n) return 0;
    std::memcpy(target, bytes, n);
    return 2;
  }
  if (BytesAvailable() < long(n)) return 1;
  return Recv(target, n) == long(n) ? 2 : 0;
}

void tgSocket::GetPeerName() {
  sockaddr_in6 peer{};
  if (sockSys().PeerAddress(m_handle, &peer) != 0) return;
  Socket_AddressText(peer, m_address, sizeof m_address);
  m_peerPort = ntohs(peer.sin6_port);
}

int tgSocket::SetTimeouts(int32_t receiveMs, int32_t sendMs) {
  m_receiveTimeout = receiveMs;
  m_sendTimeout = sendMs;
  if (m_handle == kNoSocket) return 0;
  return sockSys().SetTimeouts(m_handle, receiveMs, sendMs);
}

int tgSocket::SetAbortiveClose() {
  if (m_handle == kNoSocket) return -1;
  const int rc = sockSys().SetLinger(m_handle, true, 0);
  if (rc != 0) g_pDebugConsole->Output("Error (0x%08x): Could not set socket option\n", sockSys().LastError());
  return rc;
}

bool Network_ResolveAddress(const char* host, sockaddr_in6* out) {
  if (!host) return false;
  std::vector<ISocketBackend::Resolved> all;
  const int rc = sockSys().Resolve(std::strcmp(host, "localhost") == 0 ? "127.0.0.1" : host, &all);
  g_NetworkLastError = rc;
  if (rc != 0) return false;
  const sockaddr_in6* v4 = nullptr;
  const sockaddr_in6* v6 = nullptr;
  for (const auto& r : all) {
    if (r.fromIPv4 || Socket_IsMappedIPv4(r.address.sin6_addr))
      v4 = &r.address;
    else
      v6 = &r.address;
  }
  const sockaddr_in6* pick = v4 ? v4 : v6;
  if (!pick) return false;
  *out = *pick;
  out->sin6_family = AF_INET6;
  return true;
}

bool Network_ResolveToText(const char* host, char* out, size_t size) {
  sockaddr_in6 a{};
  return Network_ResolveAddress(host, &a) && Socket_AddressText(a, out, size);
}

const char* Network_ErrorText(int error) {
  switch (error) {
    case EINTR: return "Error (WSAEINTR): interrupted system call\n";
    case EBADF: return "Error (WSAEBADF): bad file number\n";
    case EACCES: return "Error (WSAEACCES): permission denied\n";
    case EFAULT: return "Error (WSAEFAULT): bad address\n";
    case EINVAL: return "Error (WSAEINVAL): invalid argument\n";
    case EMFILE: return "Error (WSAEMFILE): too many open files\n";
    case EAGAIN: return "Error (WSAEWOULDBLOCK): operation would block\n";
    case EINPROGRESS: return "Error (WSAEINPROGRESS): operation now in progress\n";
    case EALREADY: return "Error (WSAEALREADY): operation already in progress\n";
    case ENOTSOCK: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
    case EDESTADDRREQ: return "Error (WSAEDESTADDRREQ): destination address required\n";
    case EMSGSIZE: return "Error (WSAEDESTADDRREQ): message too long\n";
    case EPROTOTYPE: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
    case ENOPROTOOPT: return "Error (WSAEPROTOTYPE): bad protocol option / protocol not available\n";
    case EPROTONOSUPPORT: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
    case EOPNOTSUPP: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
    case ETIMEDOUT: return "Error (WSAETIMEDOUT): Connection timed out.\n";
    case ECONNREFUSED: return "Error (WSAECONNREFUSED): Connection refused.\n";
    default: return "";
  }
}

void Network_LogWSAError(int error) {
  const char* text = Network_ErrorText(error);
  if (*text) g_pDebugConsole->Output("%s", text);
}

void Network_HexDump(const uint8_t* bytes, size_t size) {
  for (size_t row = 0; row < size; row += 16) {
    std::string line;
    char part[16];
    std::snprintf(part, sizeof part, "%08x :: ", unsigned(row));
    line += part;
    const size_t n = size - row < 16 ? size - row : 16;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(part, sizeof part, " %02x", bytes[row + i]);
      line += part;
    }
    line += "\t";
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = bytes[row + i];
      const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      line += ' ';
      line += shown ? char(c) : '.';
    }
    g_pDebugConsole->Output("%s\n", line.c_str());
  }
}

// ---------------------------------------------------------------------------
// Framing

namespace network_socket {
namespace {

// Replaces what the socket holds between reads; the total of all sockets is
// kept for the cap.
void sockHold(tgSocket* s, const uint8_t* bytes, size_t n) {
  const uint8_t* base = s->m_reassembly.data();
  const bool inside = base && bytes >= base && bytes < base + s->m_reassembly.size();
  if (!inside && s->m_reassembly.size() < n) {
    s_sockheld += n - s->m_reassembly.size();
    s->m_reassembly.resize(n);
  }
  // A partial packet that grows read by read is already in place: moving it
  // onto itself each read would cost its whole length every time.
  if (bytes != s->m_reassembly.data()) {
    std::memmove(s->m_reassembly.data(), bytes, n);
    s->m_lastPassMoved += n;
  }
  s->m_leftover = n;
}

void sockFreeHeld(tgSocket* s) {
  s_sockheld -= s->m_reassembly.size();
  std::vector<uint8_t>().swap(s->m_reassembly);
  s->m_leftover = 0;
}

bool sockMalformed(tgSocket* s, const uint8_t** cursor, const uint8_t** end) {
  g_pDebugConsole->Output(
      "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", int(s->m_id));
  *cursor = *end;
  sockFreeHeld(s);
  return false;
}

}  // namespace
}  // namespace network_socket

bool UnpackCVS(tgSocket* s, const uint8_t** cursor, const uint8_t** end, const uint8_t** message, size_t* length) {
  // A large packet given last time is over; one still coming takes what
  // belongs to it first.
  if (s->m_largeWhole) s->DropLarge();
  if (s->m_large) {
    const size_t more = std::min(size_t(*end - *cursor), s->m_largeSize - s->m_largeHave);
    if (!s->GrowLarge(s->m_largeHave + more)) {
      s->DropLarge();
      return sockMalformed(s, cursor, end);
    }
    if (more) std::memcpy(s->m_large + s->m_largeHave, *cursor, more);
    s->m_lastPassMoved += more;
    s->m_largeHave += more;
    *cursor += more;
    if (s->m_largeHave < s->m_largeSize) return false;
    s->m_largeWhole = true;
    *message = s->m_large, *length = s->m_largeSize;
    return true;
  }
  // Leftover bytes from the last read go first.
  if (s->m_leftover > 0) {
    const size_t have = s->m_leftover;
    const size_t more = size_t(*end - *cursor);
    const size_t need = have + more;
    if (need > s->m_reassembly.size()) {
      if (s_sockheld.load() + (need - s->m_reassembly.size()) > s_sockmaxHeld) return sockMalformed(s, cursor, end);
      s_sockheld += need - s->m_reassembly.size();
      // The bytes at hand may lie in the reassembly buffer itself only when
      // nothing was added; here they come from the receive buffer.
      s->m_reassembly.resize(need);
    }
    if (more) std::memmove(s->m_reassembly.data() + have, *cursor, more);
    s->m_lastPassMoved += more;
    *cursor = s->m_reassembly.data();
    *end = s->m_reassembly.data() + need;
    s->m_leftover = 0;
  }
  const size_t atHand = size_t(*end - *cursor);
  const bool stream = Network_IsStreamKind(s->m_kind);
  if (s->m_server) {
    if (s->m_state == SocketState_AwaitingUpgrade) {
      if (atHand == 0) return false;
      *message = *cursor, *length = atHand, *cursor = *end;
      return true;
    }
    if (s->m_state == SocketState_AwaitingAnswer) {
      if (atHand < 16) {
        if (atHand) sockHold(s, *cursor, atHand);
        *cursor = *end;
        return false;
      }
      *message = *cursor, *length = 16, *cursor += 16;
      return true;
    }
  }
  if (s->m_raw && stream) {
    if (atHand == 0) return false;
    *message = *cursor, *length = atHand, *cursor = *end;
    return true;
  }
  if (atHand == 0) return false;
  if (atHand >= kPacketHeaderSize) {
    const uint32_t first = sockReadU32(*cursor);
    const uint32_t second = sockReadU32(*cursor + 4);
    const uint64_t third = sockReadU32(*cursor + 8);
    bool known = false;
    if (first == kPacketMagic && second == kPacketHeaderSize) {
      known = true;
      if (third > s_sockmaxMessage) return stream ? sockMalformed(s, cursor, end) : (*message = *cursor, *length = atHand, *cursor = *end, true);
      if (kPacketHeaderSize + third <= atHand) {
        *message = *cursor + kPacketHeaderSize;
        *length = size_t(third);
        // A datagram is one message: bytes after its payload are ignored.
        *cursor = stream ? *cursor + kPacketHeaderSize + third : *end;
        return true;
      }
      if (stream && s->m_kind == eSocketType_tcp && !s->m_debugger && third >= kNetworkLargePacket) {
        // The packet moves to a block of its own; the reads that follow fill
        // it.
        const size_t have = atHand - kPacketHeaderSize;
        s->m_largeSize = size_t(third);
        if (!s->GrowLarge(std::max(have, kNetworkLargePacket))) {
          s->DropLarge();
          return sockMalformed(s, cursor, end);
        }
        if (have) std::memcpy(s->m_large, *cursor + kPacketHeaderSize, have);
        s->m_lastPassMoved += have;
        s->m_largeHave = have;
        *cursor = *end;
        return false;
      }
    } else if (first == kDebugPacketMagic && second == kDebugPacketSecond) {
      known = true;
      if (s->m_debugger && stream && (third < kDebugPacketMinSize || third > kDebugPacketMaxSize)) {
        // A debugger connection that sends an impossible length is closed.
        s->m_state = SocketState_Closed;
        s->m_releasePending = true;
        return sockMalformed(s, cursor, end);
      }
      if (third < kPacketHeaderSize || third > s_sockmaxMessage)
        return stream ? sockMalformed(s, cursor, end) : (*message = *cursor, *length = atHand, *cursor = *end, true);
      if (third <= atHand) {
        *message = *cursor;
        *length = size_t(third);
        *cursor = stream ? *cursor + third : *end;
        return true;
      }
    }
    if (!known && stream) return sockMalformed(s, cursor, end);
  }
  if (!stream) {
    *message = *cursor, *length = atHand, *cursor = *end;
    return true;
  }
  // A partial packet: held for the next read, within the cap.
  if (atHand > s->m_reassembly.size() && s_sockheld.load() + (atHand - s->m_reassembly.size()) > s_sockmaxHeld)
    return sockMalformed(s, cursor, end);
  sockHold(s, *cursor, atHand);
  *cursor = *end;
  return false;
}

tgSocket::PassBudget tgSocket::NewPass() const { return PassBudget{s_sockpassBytes, s_sockpassMessages}; }

bool tgSocket::GrowLarge(size_t need) {
  if (need <= m_largeCapacity) return true;
  const size_t grown = std::min(m_largeSize, std::max(need, m_largeCapacity * 2));
  if (s_sockheld.load() + (grown - m_largeCapacity) > s_sockmaxHeld) return false;
  void* block = MemoryManager_ReallocUncleared(m_large, grown, __FILE__, __LINE__);
  if (!block) return false;
  s_sockheld += grown - m_largeCapacity;
  m_large = static_cast<uint8_t*>(block);
  m_largeCapacity = grown;
  ++m_largeGrowths;
  return true;
}

void tgSocket::DropLarge() {
  MemoryManager_Free(m_large);
  s_sockheld -= m_largeCapacity;
  m_large = nullptr;
  m_largeCapacity = m_largeSize = m_largeHave = 0;
  m_largeWhole = false;
}

void tgSocket::DeliverLarge(tgServer* server, int32_t messageType) {
  // A server hands a packet client's messages on only once it is connected.
  if (!server || m_state == SocketState_Connected) {
    uint8_t* block = m_large;
    const size_t size = m_largeSize;
    s_sockheld -= m_largeCapacity;
    m_large = nullptr;
    m_largeCapacity = m_largeSize = m_largeHave = 0;
    m_largeWhole = false;
    Network_PostDataEvent(int32_t(m_id), block, int32_t(size), messageType);
    return;
  }
  DropLarge();
}

bool tgSocket::ReadStream(tgServer* server) {
  PassBudget pass = NewPass();
  if ((m_kind == 6 || m_kind == 7) && !m_server) {
    // A WebSocket socket of a script reads whole messages from its client,
    // as many as the pass takes; the rest wait in the client's queue.
    bool any = false;
    const uint8_t* bytes;
    size_t count;
    bool text;
    while (pass.work > 0 && m_wsClient && m_wsClient->Receive(&bytes, &count, &text)) {
      any = true;
      --pass.work;
      const uint8_t* cursor = bytes;
      const uint8_t* end = bytes + count;
      const uint8_t* message;
      size_t length;
      if (UnpackCVS(this, &cursor, &end, &message, &length))
        DeliverData(length, message, text ? 2 : 1);
      else
        g_pDebugConsole->Output("Got a WebSocket message, but UnpackCVS() didn't like it, dropping!\n");
    }
    m_lastPassWork = s_sockpassMessages - pass.work;
    return any;
  }
  const bool backlog = m_backlog;
  m_backlog = false;
  m_lastPassBytes = 0;
  m_lastPassWork = 0;
  m_lastPassMoved = 0;
  // Called for a handle that polled readable (or left frames and packets
  // held): nothing to read and nothing held then means the peer has closed
  // the connection.
  long available = BytesAvailable();
  if ((available <= 0 && !backlog) || m_receive.empty()) return false;
  const auto wsFrames = [this] {
    return m_server && m_kind == eSocketType_ws && m_state != SocketState_AwaitingUpgrade;
  };
  // What the last pass held back goes first.
  if (backlog) {
    TakePackets(server, nullptr, 0, m_backlogText ? 2 : (wsFrames() ? 1 : -1), &pass);
    if (pass.work > 0 && wsFrames() && m_wsReader) ReadWebSocketFrames(server, nullptr, 0, &pass);
  }
  // A raw stream hands on one message a pass: all it reads.
  const bool rawStream = m_raw && !(m_server && m_kind == eSocketType_ws);
  size_t got = 0;
  while (available > 0 && pass.bytes > 0 && pass.work > 0 && m_state != SocketState_Closed && !Closing()) {
    if (m_large && !m_largeWhole && !rawStream && !wsFrames()) {
      // A large packet's bytes go straight into its block.
      const size_t want = std::min({size_t(available), pass.bytes, m_largeSize - m_largeHave});
      if (!GrowLarge(m_largeHave + want)) {
        const uint8_t* none = nullptr;
        DropLarge();
        sockMalformed(this, &none, &none);
        break;
      }
      const long n = Recv(m_large + m_largeHave, want);
      if (n <= 0) break;
      pass.bytes -= size_t(n);
      m_lastPassBytes += size_t(n);
      got += size_t(n);
      m_largeHave += size_t(n);
      if (m_largeHave == m_largeSize) {
        --pass.work;
        DeliverLarge(server, -1);
      }
      available = BytesAvailable();
      continue;
    }
    size_t want = std::min({size_t(available), pass.bytes, rawStream ? pass.bytes : kNetworkReadChunk});
    const size_t at = rawStream ? got : 0;
    if (m_receive.size() < at + want) m_receive.resize(at + want);
    const long n = Recv(m_receive.data() + at, want);
    if (n <= 0) break;
    pass.bytes -= size_t(n);
    m_lastPassBytes += size_t(n);
    got += size_t(n);
    if (!rawStream) {
      if (wsFrames())
        ReadWebSocketFrames(server, m_receive.data(), size_t(n), &pass);
      else
        TakePackets(server, m_receive.data(), size_t(n), -1, &pass);
    }
    available = BytesAvailable();
  }
  if (rawStream && got) TakePackets(server, m_receive.data(), got, -1, &pass);
  // Stopped by the budget with more to come: the next pass reads on.
  if ((pass.work <= 0 || pass.bytes == 0) && m_state != SocketState_Closed && !Closing()) m_backlog = true;
  m_lastPassWork = s_sockpassMessages - pass.work;
  return got > 0 || backlog;
}

void tgSocket::TakePackets(tgServer* server, const uint8_t* bytes, size_t count, int32_t messageType,
                           PassBudget* pass) {
  if (count == 0 && m_leftover == 0) return;
  const uint8_t* cursor = bytes;
  const uint8_t* end = bytes + count;
  const uint8_t* message;
  size_t length;
  while (pass->work > 0 && m_state != SocketState_Closed && UnpackCVS(this, &cursor, &end, &message, &length)) {
    --pass->work;
    if (m_largeWhole && message == m_large) {
      DeliverLarge(server, messageType);
      continue;
    }
    if (server)
      server->ProcessData(this, message, length, messageType);
    else
      DeliverData(length, message, messageType);
  }
  // Stopped by the pass (a handler may also have released the socket's
  // server-side state): the rest is held, the next pass takes it first. It
  // is at most one read, so it is held whatever the cap says.
  if (cursor < end && m_state != SocketState_Closed) {
    sockHold(this, cursor, size_t(end - cursor));
    m_backlog = true;
    m_backlogText = messageType == 2;
  }
  // Nothing held any more: the storage goes with its count (packets cut
  // between reads come and go all the time).
  if (m_leftover == 0 && !m_reassembly.empty()) sockFreeHeld(this);
}

void tgSocket::ReadWebSocketFrames(tgServer* server, const uint8_t* bytes, size_t count, PassBudget* pass) {
  if (!m_wsReader) m_wsReader = std::make_unique<WebSocketReader>(true, sockmaxMessageLimit());
  // What could not go out last time goes first.
  FlushControl();
  // The reader's unfinished and unread frames count against the cap of held
  // bytes.
  const auto account = [this] {
    const size_t held = m_wsReader->Held();
    if (held >= m_wsHeld)
      s_sockheld += held - m_wsHeld;
    else
      s_sockheld -= m_wsHeld - held;
    m_wsHeld = held;
  };
  // Each read answers one ping at most, the last one's payload: a pong may
  // answer only the newest ping (RFC 6455, 5.5.3).
  bool pinged = false;
  WebSocketBytes lastPing;
  // A frame the protocol forbids, a message past the maximum, or more held
  // than the cap allows: the connection is closed with the code that says
  // why.
  const auto closeWith = [&](uint16_t closeCode, const char* problem) {
    g_pDebugConsole->Output("Socket(%d): WebSocket error (%s), closing with %d\n", int(m_id), problem,
                            int(closeCode));
    const uint8_t code[2] = {uint8_t(closeCode >> 8), uint8_t(closeCode)};
    m_pendingPong.clear();
    WebSocket_AppendFrame(&m_controlOut, kWebSocket_Close, true, nullptr, code, 2);
    FlushControl();
    // Only the peer's close is looked for from here (nothing is kept).
    m_wsReader->Discard();
    account();
    m_state = SocketState_Closed;
    m_closingUntil = sockNowUs() + kWebSocketCloseWait;
  };
  std::vector<WebSocketReader::Event> events;
  // One frame at a time, so that a message's packets and the frames after
  // it keep the pass's count between them.
  do {
    events.clear();
    const size_t took = m_wsReader->Feed(bytes, count, &events, pass->work > 0 ? 1 : 0);
    bytes = nullptr;
    count = 0;
    pass->work -= int32_t(took);
    account();
    for (WebSocketReader::Event& e : events) {
      switch (e.kind) {
        case WebSocketReader::Event::kMessage:
          // An empty message of a raw client is still a message.
          if (e.data.empty() && m_raw) {
            if (server) server->ProcessData(this, e.data.data(), 0, e.text ? 2 : 1);
            break;
          }
          if (m_state != SocketState_Closed) TakePackets(server, e.data.data(), e.data.size(), e.text ? 2 : 1, pass);
          break;
        case WebSocketReader::Event::kPing:
          pinged = true;
          lastPing.swap(e.data);
          break;
        case WebSocketReader::Event::kPong:
          break;
        case WebSocketReader::Event::kClose: {
          if (e.closeCode)
            g_pDebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", int(m_id), int(e.closeCode));
          else
            g_pDebugConsole->Output("Socket(%d): Connection closed, no error.\n", int(m_id));
          // Answered with a close carrying its code (none when it had
          // none), so that the peer's close completes cleanly; then the
          // socket goes as for a close this end began, with nothing more to
          // wait for from the peer.
          const uint8_t code[2] = {uint8_t(e.closeCode >> 8), uint8_t(e.closeCode)};
          m_pendingPong.clear();
          WebSocket_AppendFrame(&m_controlOut, kWebSocket_Close, true, nullptr, code, e.closeCode ? 2 : 0);
          FlushControl();
          account();
          m_state = SocketState_Closed;
          m_closingUntil = sockNowUs() + kWebSocketCloseWait;
          return;
        }
        case WebSocketReader::Event::kError:
          return closeWith(e.closeCode, e.problem.c_str());
      }
    }
    if (m_state == SocketState_Closed || took == 0) break;
  } while (pass->work > 0);
  if (m_wsReader->HasBacklog()) m_backlog = true;
  if (m_wsHeld > 0 && s_sockheld.load() > s_sockmaxHeld)
    return closeWith(kWebSocketClose_TooBig, "unfinished frames past the cap of held bytes");
  if (pinged && m_state != SocketState_Closed) {
    // A newer answer replaces one that has not begun to go out.
    m_pendingPong.clear();
    WebSocket_AppendFrame(&m_pendingPong, kWebSocket_Pong, true, nullptr, lastPing.data(), lastPing.size());
    FlushControl();
  }
}

bool tgSocket::ContinueClosing(int64_t nowUs) {
  if (!FlushControl()) return true;
  // The close frame is out: nothing more is sent.
  if (!m_writeShut && !HasControlOut() && !HasOut()) {
    sockSys().ShutdownWrite(m_handle);
    m_writeShut = true;
  }
  // What the peer still sends is read and dropped (the pass's bytes at
  // most), looking for its close or the end of its stream.
  bool peerDone = m_wsReader && m_wsReader->PeerClosed();
  std::vector<WebSocketReader::Event> events;
  for (size_t left = s_sockpassBytes; left > 0 && !peerDone;) {
    if (m_receive.size() < kNetworkReadChunk) m_receive.resize(kNetworkReadChunk);
    const long n = Recv(m_receive.data(), std::min(left, m_receive.size()));
    if (n < 0) {
      const int error = sockSys().LastError();
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) break;
      return true;  // a failed connection has nothing more to hear
    }
    if (n == 0) {
      peerDone = true;
      break;
    }
    left -= size_t(n);
    if (m_wsReader) m_wsReader->Feed(m_receive.data(), size_t(n), &events);
    events.clear();
    peerDone = m_wsReader && m_wsReader->PeerClosed();
  }
  // Over once both closes have passed, or when the wait is spent.
  return (peerDone && m_writeShut) || nowUs >= m_closingUntil;
}

bool tgSocket::FlushControl() {
  if (!FlushOut()) {
    m_controlOut.clear();
    m_pendingPong.clear();
    return false;
  }
  // Control frames wait behind the frames queued before them.
  if (HasOut()) return true;
  for (;;) {
    if (m_controlOut.empty()) {
      if (m_pendingPong.empty()) return true;
      m_controlOut.swap(m_pendingPong);
    }
    const long n = Send(m_controlOut.data(), m_controlOut.size());
    if (n <= 0) {
      const int error = sockSys().LastError();
      if (n < 0 && m_handle != kNoSocket && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return true;
      // A failed connection: the read finds its end; nothing more goes.
      m_controlOut.clear();
      m_pendingPong.clear();
      return false;
    }
    m_controlOut.erase(m_controlOut.begin(), m_controlOut.begin() + n);
  }
}

long tgSocket::SendWebSocket(const void* bytes, size_t count, bool addPacketHeader, bool text) {
  // Nothing follows a close frame.
  if ((!m_server && !m_wsClient) || Closing()) return -1;
  std::vector<uint8_t> payload;
  const void* data = bytes;
  size_t size = count;
  if (addPacketHeader) {
    payload.resize(count + kPacketHeaderSize);
    sockWriteU32(payload.data(), kPacketMagic);
    sockWriteU32(payload.data() + 4, uint32_t(kPacketHeaderSize));
    sockWriteU32(payload.data() + 8, uint32_t(count));
    if (count) std::memcpy(payload.data() + kPacketHeaderSize, bytes, count);
    data = payload.data();
    size = payload.size();
  }
  if (!m_server) return m_wsClient->Send(data, size, text) ? long(count) : -1;
  if (!FlushControl()) return -1;
  m_send.clear();
  WebSocket_AppendFrame(&m_send, text ? kWebSocket_Text : kWebSocket_Binary, true, nullptr, data, size);
  // Control frames still waiting go first (a frame begun must end before
  // another starts): into the queue, this frame behind them, as the queue's
  // bound allows.
  const size_t control = ControlOutBytes();
  if (control == 0) return QueueSend(m_send.data(), m_send.size()) < 0 ? -1 : long(count);
  if (HasOut() && OutBytes() + control + m_send.size() > s_socksendQueue) {
    ++m_sendsRefused;
    return -1;
  }
  if (!HasOut()) m_outProgressAt = sockNowUs();
  m_out.insert(m_out.end(), m_controlOut.begin(), m_controlOut.end());
  m_out.insert(m_out.end(), m_pendingPong.begin(), m_pendingPong.end());
  m_out.insert(m_out.end(), m_send.begin(), m_send.end());
  m_controlOut.clear();
  m_pendingPong.clear();
  m_outPeak = std::max(m_outPeak, OutBytes());
  return long(count);
}

void tgSocket::ReadDatagrams() {
  // As many datagrams as the pass takes; the rest wait in the kernel.
  m_lastPassWork = 0;
  for (int32_t& taken = m_lastPassWork; taken < s_sockpassMessages; ++taken) {
    const long n = NextDatagramSize();
    if (n < 0) return;
    if (n >= long(m_receive.size())) m_receive.resize(size_t(n) + 32768);
    sockaddr_in6 from{};
    const long got = sockSys().RecvFrom(m_handle, m_receive.data(), m_receive.size(), &from);
    if (got < 0) return;
    if (got == 0) continue;  // an empty datagram: read, nothing to hand on
    Socket_AddressText(from, m_address, sizeof m_address);
    m_port = ntohs(from.sin6_port);
    const uint8_t* cursor = m_receive.data();
    const uint8_t* end = cursor + got;
    if (m_reliable) {
      const long start = ReliableUdp_Receive(int32_t(m_id), cursor, size_t(got), m_address, m_port);
      if (start < 0) continue;
      cursor += start;
    }
    const uint8_t* message;
    size_t length;
    if (UnpackCVS(this, &cursor, &end, &message, &length))
      DeliverData(length, message, -1);
    else
      g_pDebugConsole->Output("Got a UDP packet, but UnpackCVS() didn't like it, dropping!\n");
  }
}

void tgSocket::DeliverData(size_t size, const uint8_t* bytes, int32_t messageType) {
  if (!bytes) bytes = m_receive.data();
  if (g_CommandLine.networkDebug) {
    g_pDebugConsole->Output("RCV : ");
    Network_HexDump(bytes, size);
  }
  // The message's own copy: its event's buffer is made from it when the
  // event is delivered.
  uint8_t* copy = nullptr;
  if (size) {
    copy = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
    if (!copy) return;
    std::memcpy(copy, bytes, size);
  }
  Network_PostDataEvent(int32_t(m_id), copy, int32_t(size), messageType);
}

long tgSocket::SendPacket(const void* bytes, size_t size) {
  if (g_CommandLine.networkDebug) {
    g_pDebugConsole->Output("WRI : ");
    Network_HexDump(static_cast<const uint8_t*>(bytes), size);
  }
  // One piece, header and payload: two sends would make two segments of a
  // socket without delay.
  if (m_send.size() < size + kPacketHeaderSize) m_send.resize(size + kPacketHeaderSize);
  sockWriteU32(m_send.data(), kPacketMagic);
  sockWriteU32(m_send.data() + 4, uint32_t(kPacketHeaderSize));
  sockWriteU32(m_send.data() + 8, uint32_t(size));
  if (size) std::memcpy(m_send.data() + kPacketHeaderSize, bytes, size);
  return QueueSend(m_send.data(), size + kPacketHeaderSize);
}

long tgSocket::SendDatagram(const char* host, int32_t port, const void* bytes, size_t size, bool framed) {
  const size_t total = framed ? size + kPacketHeaderSize : size;
  if (m_send.size() < total) m_send.resize(total);
  uint8_t* payload = m_send.data();
  if (framed) {
    sockWriteU32(payload, kPacketMagic);
    sockWriteU32(payload + 4, uint32_t(kPacketHeaderSize));
    sockWriteU32(payload + 8, uint32_t(size));
    payload += kPacketHeaderSize;
  }
  if (size) std::memcpy(payload, bytes, size);
  const int rc = SendTo(host, port, m_send.data(), total);
  return rc < 0 ? rc : long(total);
}

// ---------------------------------------------------------------------------
// The handshake (client side)

int tgSocket::ProcessCVSHandshake() {
  const int64_t now = sockNowUs();
  auto timedOut = [&] { return (now - m_stepStart) / 1000 > g_NetworkConnectTimeout; };
  switch (m_handshakeStep) {
    case HandshakeStep_Start:
      m_stepStart = now;
      if (!m_handshakeRequested) {
        g_pDebugConsole->Output("ProcessCVSHandshake shouldn't happen %d\n", int(m_id));
        return 2;
      }
      g_pDebugConsole->Output("Starting CVS handshake for socket(%d) at t=%lld\n", int(m_id), (long long)now);
      m_handshakeStep = HandshakeStep_AwaitGreeting;
      return 1;
    case HandshakeStep_AwaitGreeting: {
      uint8_t greeting[18];
      const int r = ReadExact(greeting, sizeof greeting);
      if (r == 1) {
        if (!timedOut()) return 1;
        g_pDebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", int(m_id),
                                (long long)m_stepStart, (long long)now);
        return 0;
      }
      if (r == 0 || std::strncmp(reinterpret_cast<const char*>(greeting), kNetworkGreeting, 18) != 0) {
        g_pDebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", int(m_id));
        return 0;
      }
      uint8_t answer[16];
      sockWriteU32(answer, s_sockproof[0]);
      sockWriteU32(answer + 4, s_sockproof[1]);
      sockWriteU32(answer + 8, 16);
      sockWriteU32(answer + 12, 0);
      const bool sent = m_wsClient ? m_wsClient->Send(answer, sizeof answer, false)
                                   : SendAll(answer, sizeof answer) == long(sizeof answer);
      if (!sent) {
        g_pDebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", int(m_id));
        return 0;
      }
      g_pDebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", int(m_id));
      m_stepStart = now;
      m_handshakeStep = HandshakeStep_AwaitReply;
      return 1;
    }
    case HandshakeStep_AwaitReply: {
      uint8_t reply[12];
      const int r = ReadExact(reply, sizeof reply);
      if (r == 1) {
        if (!timedOut()) return 1;
        g_pDebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", int(m_id),
                                (long long)m_stepStart, (long long)now);
        return 0;
      }
      if (r == 2 && sockReadU32(reply) == s_sockproof[2] && sockReadU32(reply + 4) == s_sockproof[3] && sockReadU32(reply + 8) == 12) {
        g_pDebugConsole->Output("ProcessCVSHandshakeData2 returning true %d\n", int(m_id));
        g_pDebugConsole->Output("Socket(%d): Handshake completed.\n", int(m_id));
        return 2;
      }
      if (r == 2)
        g_pDebugConsole->Output("ProcessCVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(sockReadU32(reply)),
                                int(sockReadU32(reply + 4)), int(sockReadU32(reply + 8)));
      g_pDebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", int(m_id));
      return 0;
    }
    default:
      return 1;
  }
}

// ---------------------------------------------------------------------------
// Connecting

int tgSocket::Connect(const char* host, int32_t port) {
  sockaddr_in6 address{};
  if (!Network_ResolveAddress(host, &address)) return -1;
  address.sin6_port = htons(uint16_t(port));
  char text[64];
  Socket_AddressText(address, text, sizeof text);
  std::snprintf(m_address, sizeof m_address, "%s", text);
  m_port = port;
  if (m_handle == kNoSocket && CreateSocket() < 0 && m_handle == kNoSocket) return -1;
  ISocketBackend& sys = sockSys();
  sys.SetNoDelay(m_handle, true);
  if (sys.SetLinger(m_handle, true, 0) != 0)
    g_pDebugConsole->Output("Error (0x%08x): Could not set socket option\n", sys.LastError());
  sys.SetNonBlocking(m_handle, true);
  int rc = sys.Connect(m_handle, address);
  g_NetworkLastError = rc == 0 ? 0 : sys.LastError();
  if (rc != 0 && sys.LastError() != EINPROGRESS) {
    g_pDebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", int(m_id), host, unsigned(sys.LastError()));
    Close();
    return -1;
  }
  g_NetworkLastError = 0;
  if (g_network_async_connect) {
    m_connecting = true;
    m_connectStart = sockNowUs();
    return 0;
  }
  if (rc == 0) return 0;
  SocketPollEntry entry;
  entry.handle = m_handle;
  entry.wantRead = false;
  entry.wantWrite = true;
  const int64_t deadline = sockNowUs() + int64_t(g_NetworkConnectTimeout) * 1000;
  for (;;) {
    const int64_t left = deadline - sockNowUs();
    if (left <= 0) break;
    if (sys.Poll(&entry, 1, int(left / 1000) + 1) > 0) break;
  }
  if (entry.writable || entry.failed) {
    const int error = sys.PendingError(m_handle);
    if (error == 0 && entry.writable) return 0;  // the handle stays non-blocking; every read asks first
    if (error < 0)
      g_pDebugConsole->Output("Socket(%d): Connection to %s failed (unknown error)\n", int(m_id), host);
    else
      g_pDebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", int(m_id), host, unsigned(error));
    Close();
    return -1;
  }
  g_pDebugConsole->Output("Socket(%d): Connection to %s failed (timeout)\n", int(m_id), host);
  Close();
  return -1;
}

int tgSocket::ConnectWrap(const char* host, int32_t port, bool handshake) {
  const bool websocket = m_kind == 6 || m_kind == 7;
  if (websocket) {
    WebSocketURL url;
    std::string error;
    if (!host || !ParseWebSocketURL(&url, host, m_kind == 7, &error)) {
      g_pDebugConsole->Output("Unable to parse WebSocket URL '%s'\n", host ? host : "");
      return -1;
    }
    if (m_kind == 7 && !url.secure) {
      g_pDebugConsole->Output(
          "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host);
      url.secure = 1;
      if (url.port == 80) url.port = 443;
    }
    if (port != 0) url.port = uint16_t(port);
    m_wsUrl = url;
    std::snprintf(m_address, sizeof m_address, "%s", url.host.c_str());
    m_port = url.port;
  }
  m_handshakeWanted = m_handshakeRequested = handshake;
  m_connectStart = sockNowUs();
  if (websocket) {
    m_wsClient = std::make_unique<WinHTTPWebSocketClient>(int32_t(m_id), m_wsUrl,
                                                          m_wsProtocol.empty() ? nullptr : m_wsProtocol.c_str());
    m_wsConnecting = true;
    if (g_network_async_connect) return 0;
    g_pDebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", int(m_id),
                            m_wsUrl.host.c_str());
    int code = 0;
    while (sockNowUs() < m_connectStart + int64_t(g_NetworkConnectTimeout) * 1000) {
      code = m_wsClient->WaitForConnect(50);
      if (code != kWebSocket_Connecting) break;
      Network_PollServers();
    }
    m_wsConnecting = false;
    if (code != kWebSocket_Connected) {
      m_wsClient.reset();
      return -1;
    }
    if (handshake) {
      m_handshakeStep = HandshakeStep_Start;
      int r;
      while ((r = ProcessCVSHandshake()) == 1) {
        // The server may be this program's: it answers only when polled.
        Network_PollServers();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (r == 0) {
        m_wsClient.reset();
        return -1;
      }
    }
    g_pDebugConsole->Output("Socket(%d): Synchronous connection completed\n", int(m_id));
    return 0;
  }
  int rc = Connect(host, port);
  if (rc != 0) {
    if (rc > 0) rc = -1;
    g_pDebugConsole->Output("Socket ConnectWrap failed error:%d\n", rc);
    return rc;
  }
  if (g_network_async_connect) {
    g_pDebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                            int(handshake), int(m_id));
    return 0;
  }
  if (handshake) {
    m_handshakeStep = HandshakeStep_Start;
    int r;
    while ((r = ProcessCVSHandshake()) == 1) {
      Network_PollServers();
      // Wait a little for the peer, but never past a poll's worth.
      SocketPollEntry entry;
      entry.handle = m_handle;
      sockSys().Poll(&entry, 1, 1);
    }
    if (r == 0) {
      Close();
      return -1;
    }
  }
  g_pDebugConsole->Output("Socket(%d): Synchronous connection completed\n", int(m_id));
  return 0;
}

int tgSocket::CheckConnect() {
  if (m_handle == kNoSocket) return -1;
  SocketPollEntry entry;
  entry.handle = m_handle;
  entry.wantRead = false;
  entry.wantWrite = true;
  if (sockSys().Poll(&entry, 1, 0) != 1) return 0;
  const int error = sockSys().PendingError(m_handle);
  if (error == 0 && entry.writable) return 1;
  if (error < 0)
    g_pDebugConsole->Output("Socket(%d): Connection failed (unknown error)\n", int(m_id));
  else
    g_pDebugConsole->Output("Socket(%d): Connection failed (%u)\n", int(m_id), unsigned(error));
  return -1;
}

void tgSocket::ProcessConnect() {
  const int64_t now = sockNowUs();
  const bool inTime = now - m_connectStart <= int64_t(g_NetworkConnectTimeout) * 1000;
  if (m_connecting) {
    const int r = CheckConnect();
    if (r == 0) {
      if (inTime) return;
      g_pDebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", int(m_id),
                              (long long)m_connectStart, (long long)now);
    }
    m_connecting = false;
    if (r <= 0) {
      Close();
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
      return;
    }
    if (m_handshakeWanted) {
      m_handshakeStep = HandshakeStep_Start;
      m_handshaking = true;
    } else {
      Network_PostNonBlockingConnectEvent(int32_t(m_id), true);
    }
  }
  if (m_wsConnecting && m_wsClient) {
    const int code = m_wsClient->PollConnect();
    if (code == kWebSocket_Connecting && !inTime)
      g_pDebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", int(m_id),
                              (long long)m_connectStart, (long long)now);
    if (code == kWebSocket_Connected) {
      m_wsConnecting = false;
      if (m_handshakeWanted) {
        m_handshakeStep = HandshakeStep_Start;
        m_handshaking = true;
      } else {
        Network_PostNonBlockingConnectEvent(int32_t(m_id), true);
      }
    } else if (code == kWebSocket_Failed || !inTime) {
      m_wsClient.reset();
      m_wsConnecting = false;
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
      return;
    }
  }
  if (m_handshaking) {
    const int r = ProcessCVSHandshake();
    if (r == 0) {
      m_wsClient.reset();
      Close();
      m_handshaking = false;
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
    } else if (r == 2) {
      m_handshaking = false;
      Network_PostNonBlockingConnectEvent(int32_t(m_id), true);
    }
  }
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
}  // namespace
}  // namespace network_socket

void Network_Update() {
  // The system's reports of interface changes since the last pass, then the
  // list rebuilt when there were any (before SocketMutex: it takes it only
  // to swap the list in).
  if (Socket_Get().InterfacesChanged()) Network_OnInterfaceChange();
  const bool adaptersChanged = Network_RefreshAdapters();
  SocketLock lock;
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
    if (!slot.serverClient && s->HasOut() && s->FlushOut() && s->OutStalled(sockNowUs())) {
      g_pDebugConsole->Output("Socket(%d): the peer has read nothing for %lld s, connection closed\n", i,
                              (long long)(Network_SendStall() / 1000000));
      std::vector<uint8_t>().swap(s->m_out);
      s->m_outHead = 0;
      s->Close();
      s->m_state = SocketState_Closed;
      continue;
    }
    if (adaptersChanged) sockFollowAdapters(s);
    s->ProcessConnect();
    if (slot.socket != s || s->m_receive.empty() || slot.serverClient || s->m_connecting || s->m_wsConnecting ||
        s->m_handshaking)
      continue;
    if (Network_IsStreamKind(s->m_kind))
      s->ReadStream(nullptr);
    else
      s->ReadDatagrams();
  }
  ReliableUdp_Update();
}
