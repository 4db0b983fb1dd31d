// The socket's system side: making, binding, listening, accepting, closing,
// plain sends and receives, options, and address and error text (see
// Network_Socket.h).
#include "Network/Network_Socket.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"

#include "Network/Network_Resolver.h"
#include "Network/Network_SocketInternal.h"

using namespace network_socket;

// ---------------------------------------------------------------------------
// The socket's system side

tgSocket::tgSocket(uint32_t kind) { SetDefaults(kind); }

tgSocket::tgSocket(SocketHandle accepted, uint32_t kind, bool makeReceiveBuffer) {
  SetDefaults(kind);
  // Set after SetDefaults, which resets m_handle to kNoSocket; the other way round the accepted
  // handle would be lost and never closed.
  m_handle = accepted;
  if (makeReceiveBuffer) AllocReceiveBuffer(4096);
}

tgSocket::~tgSocket() {
  Close();
  DropLarge();
  // Gives back this socket's share of the count all sockets add to. The count is unsigned, so
  // m_wsHeld has to match what was added: taking off more would wrap it to a huge value.
  s_sockheld -= m_reassembly.size() + m_wsHeld;
}

// Also clears the global g_NetworkLastError, so constructing any socket object, an accepted one
// included, wipes the error of an earlier lookup.
void tgSocket::SetDefaults(uint32_t kind) {
  m_handle = kNoSocket;
  m_kind = kind;
  m_state = SocketState_New;
  m_receiveTimeout = m_sendTimeout = 120;
  m_address[0] = 0;
  g_NetworkLastError = 0;
}

// Opens a handle only if there is none, then sets the options for either case. Kinds other than 0,
// 1, 6 and 7 get -1 before anything is opened. When an option fails the handle stays in m_handle,
// for Close or the destructor to release.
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
  // The plain bind comes first, so address reuse is turned on only for a port that was refused
  // without it.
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

SocketHandle tgSocket::Accept(bool* overLimit, sockaddr_in6* peer) {
  if (overLimit) *overLimit = false;
  sockaddr_in6 address{};
  const SocketHandle h = sockSys().Accept(m_handle, peer ? peer : &address);
  if (h != kNoSocket) {
    // Forgetting the last error here lets the same failure be logged again if it returns after a
    // success.
    m_acceptError = 0;
    return h;
  }
  // The accept loop ends on an empty accept: no one waiting is no error.
  const int error = sockSys().LastError();
  if (error == EAGAIN || error == EWOULDBLOCK) return h;
  // EMFILE is the process's descriptor limit and ENFILE the whole system's; the flag sets both
  // apart from other failures, which also return kNoSocket.
  if (overLimit && (error == EMFILE || error == ENFILE)) *overLimit = true;
  // A failure that lasts (the descriptor limit reached) fails every pass
  // while the connection waits: it is told once, until an accept succeeds or
  // the failure changes.
  ++m_acceptFailures;
  // With EMFILE on three calls in a row, m_acceptFailures grows by three but one line is logged.
  // An empty accept in between returns earlier and leaves m_acceptError as it was, so it does not
  // cause a second line.
  if (error != m_acceptError) Network_LogWSAError(error);
  m_acceptError = error;
  return h;
}

SocketHandle tgSocket::AcceptOnSpare(sockaddr_in6* peer) {
  sockaddr_in6 address{};
  return sockSys().AcceptOnSpare(m_handle, peer ? peer : &address);
}

// Clearing m_handle makes a second call do nothing, which the destructor relies on after an
// explicit Close: the system may by then have given the same descriptor number to another socket.
// m_state is left to the caller.
void tgSocket::Close() {
  if (m_handle == kNoSocket) return;
  sockSys().Close(m_handle);
  m_handle = kNoSocket;
}

long tgSocket::Send(const void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  return sockSys().Send(m_handle, bytes, count);
}

long tgSocket::Recv(void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  return sockSys().Recv(m_handle, bytes, count);
}

// Returns 0 when the whole message went, -1 when the host did not resolve, -2 without a handle or
// when the send failed, and -3 when fewer bytes were taken. The host is looked up first, so a bad
// name gives -1 even on a closed socket.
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
  // Zero bytes available can mean an empty queue or a waiting datagram with no payload. A poll
  // with no wait tells them apart: readable gives 0, so the caller can still receive the empty
  // datagram, and otherwise -1.
  SocketPollEntry entry;
  entry.handle = m_handle;
  if (sockSys().Poll(&entry, 1, 0) <= 0 || !entry.readable) return -1;
  return 0;
}

// Returns 2 when target is filled, 1 when there is not enough to read yet, and 0 when the read
// failed or the message has the wrong length.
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
  // Nothing is taken until all n bytes are there: with n at 16 and 10 waiting, the 10 stay in the
  // kernel for a later call, so no partial read has to be remembered.
  if (BytesAvailable() < long(n)) return 1;
  return Recv(target, n) == long(n) ? 2 : 0;
}

void tgSocket::SetPeer(const sockaddr_in6& peer) {
  Socket_AddressText(peer, m_address, sizeof m_address);
  m_peerPort = ntohs(peer.sin6_port);
}

int tgSocket::SetTimeouts(int32_t receiveMs, int32_t sendMs) {
  m_receiveTimeout = receiveMs;
  m_sendTimeout = sendMs;
  // Without a handle the values are only stored, and CreateSocket applies them once it has opened
  // one.
  if (m_handle == kNoSocket) return 0;
  return sockSys().SetTimeouts(m_handle, receiveMs, sendMs);
}

int tgSocket::SetAbortiveClose() {
  if (m_handle == kNoSocket) return -1;
  // Linger on with a time of zero makes the close discard unsent data and reset the connection, so
  // this has to run before Close.
  const int rc = sockSys().SetLinger(m_handle, true, 0);
  if (rc != 0) g_pDebugConsole->Output("Error (0x%08x): Could not set socket option\n", sockSys().LastError());
  return rc;
}

bool Network_ResolveAddress(const char* host, sockaddr_in6* out) {
  // Never longer than the lookup's hold: the game's thread asks.
  const HostLookup found =
      Network_LookupHost(host, std::chrono::steady_clock::now() + std::chrono::microseconds(kNetworkLookupHold));
  // Written on success too, so a stale code never outlives a good lookup. Any state but kFound
  // counts as failure and leaves *out untouched.
  g_NetworkLastError = found.state == HostLookup::kFound ? 0 : found.code;
  if (found.state != HostLookup::kFound) return false;
  *out = found.address;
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
    // An empty string rather than null, since Network_LogWSAError reads the first character to
    // decide whether to print.
    default: return "";
  }
}

void Network_LogWSAError(int error) {
  const char* text = Network_ErrorText(error);
  if (*text) g_pDebugConsole->Output("%s", text);
}

// Prints one console line for every 16 bytes: 20 bytes give a row at 00000000 with 16 and one at
// 00000010 with 4. A size of zero prints nothing.
void Network_HexDump(const uint8_t* bytes, size_t size) {
  for (size_t row = 0; row < size; row += 16) {
    std::string line;
    char part[16];
    // Eight hex digits, the four characters after them and the terminator take 13 of the 16 bytes
    // in part.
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
      // Only ASCII letters and digits are shown as themselves; spaces, punctuation and control
      // bytes become dots, so data cannot break the line.
      const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      line += ' ';
      line += shown ? char(c) : '.';
    }
    g_pDebugConsole->Output("%s\n", line.c_str());
  }
}
