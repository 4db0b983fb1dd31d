// Connecting a socket of a script, and the client side of the handshake (see
// Network_Socket.h).
#include "Network/Network_Socket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Base/Base_Console.h"

#include "Network/Network_Resolver.h"
#include "Network/Network_SocketInternal.h"

using namespace network_socket;

// ---------------------------------------------------------------------------
// The handshake (client side)

int tgSocket::ProcessCVSHandshake() {
  const int64_t now = sockNowUs();
  auto timedOut = [&] { return (now - m_stepStart) / 1000 > g_NetworkConnectTimeout; };
  switch (m_handshakeStep) {
    case HandshakeStep_Start:
      m_stepStart = now;
      m_firstOut = 0;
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
      // The answer goes ahead of what a script sent meanwhile, which then
      // follows it.
      bool sent;
      if (m_wsClient) {
        sent = m_wsClient->SendFirst(answer, sizeof answer, false);
        m_wsClient->Hold(false);
      } else {
        sent = SendFirst(answer, sizeof answer);
      }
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
      // The answer the kernel has not taken yet goes first: the peer replies
      // to nothing else.
      if (!m_wsClient && m_firstOut > 0 && !FlushFirst()) {
        g_pDebugConsole->Output("Socket(%d): Handshake step 2 failed (the answer could not be sent).\n", int(m_id));
        return 0;
      }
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

namespace network_socket {
namespace {
// The end of a synchronous connect's hold (kNetworkConnectHold, within the
// connect time-out `timeoutUs`), counted from now in real time: it bounds
// the frame's wait, whatever the game's clock does.
std::chrono::steady_clock::time_point HoldUntil(int64_t timeoutUs) {
  return std::chrono::steady_clock::now() + std::chrono::microseconds(std::min(timeoutUs, kNetworkConnectHold));
}
}  // namespace
}  // namespace network_socket

int tgSocket::Connect(const char* host, int32_t port) {
  return Connect(host, port, HoldUntil(int64_t(g_NetworkConnectTimeout) * 1000));
}

int tgSocket::Connect(const char* host, int32_t port, std::chrono::steady_clock::time_point holdUntil) {
  m_resolving = false;
  m_resolveHost.clear();
  // A name is looked up within the connect's hold (an asynchronous connect
  // waits for nothing); one not answered by then goes on in the passes.
  const HostLookup found =
      Network_LookupHost(host, g_network_async_connect ? std::chrono::steady_clock::now() : holdUntil);
  g_NetworkLastError = found.state == HostLookup::kFound ? 0 : found.code;
  if (found.state == HostLookup::kFailed) return -1;
  if (found.state == HostLookup::kFound) return ConnectTo(found.address, host, port, holdUntil, false);
  m_port = port;
  if (m_handle == kNoSocket && CreateSocket() < 0 && m_handle == kNoSocket) return -1;
  if (!g_network_async_connect && int64_t(g_NetworkConnectTimeout) * 1000 <= kNetworkConnectHold) {
    g_pDebugConsole->Output("Socket(%d): Connection to %s failed (timeout)\n", int(m_id), host);
    Close();
    return -1;
  }
  if (!g_network_async_connect)
    g_pDebugConsole->Output("Socket(%d): Connection to %s goes on in the background (looking the name up)\n",
                            int(m_id), host);
  m_resolving = true;
  m_resolveHost = host;
  m_connectStart = sockNowUs();
  return 0;
}

int tgSocket::ConnectTo(sockaddr_in6 address, const char* host, int32_t port,
                        std::chrono::steady_clock::time_point holdUntil, bool inPass) {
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
  // A connect the passes go on with after its lookup counts from its
  // built-in's call.
  if (inPass) {
    m_connecting = true;
    return 0;
  }
  m_connectStart = sockNowUs();
  if (g_network_async_connect) {
    m_connecting = true;
    return 0;
  }
  if (rc == 0) return 0;
  // A synchronous connect holds the frame for its peer at most
  // kNetworkConnectHold (within the connect time-out); a connect not made
  // by then goes on in the networking passes.
  SocketPollEntry entry;
  entry.handle = m_handle;
  entry.wantRead = false;
  entry.wantWrite = true;
  const int64_t timeout = int64_t(g_NetworkConnectTimeout) * 1000;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(holdUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (sys.Poll(&entry, 1, int(left.count())) > 0) break;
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
  if (timeout > kNetworkConnectHold) {
    g_pDebugConsole->Output("Socket(%d): Connection to %s goes on in the background\n", int(m_id), host);
    m_connecting = true;
    return 0;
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
  // What a synchronous connect may hold the frame for: kNetworkConnectHold,
  // within the connect time-out. A time-out longer than that is the
  // connect's own, counted in the passes that go on with it.
  const int64_t timeout = int64_t(g_NetworkConnectTimeout) * 1000;
  const auto holdUntil = HoldUntil(timeout);
  const bool goesOn = timeout > kNetworkConnectHold;
  const auto holding = [&] { return std::chrono::steady_clock::now() < holdUntil; };
  if (websocket) {
    m_wsClient = std::make_unique<WinHTTPWebSocketClient>(int32_t(m_id), m_wsUrl,
                                                          m_wsProtocol.empty() ? nullptr : m_wsProtocol.c_str());
    m_wsConnecting = true;
    // What a script sends waits for the handshake's answer.
    if (handshake) m_wsClient->Hold(true);
    if (g_network_async_connect) return 0;
    g_pDebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", int(m_id),
                            m_wsUrl.host.c_str());
    int code = kWebSocket_Connecting;
    while (code == kWebSocket_Connecting && holding()) {
      // The server may be this program's: it answers only when polled.
      Network_PollServers();
      code = m_wsClient->WaitForConnect(1);
    }
    if (code == kWebSocket_Connecting && goesOn) {
      g_pDebugConsole->Output("Socket(%d): Connection to %s goes on in the background\n", int(m_id),
                              m_wsUrl.host.c_str());
      return 0;
    }
    m_wsConnecting = false;
    if (code != kWebSocket_Connected) {
      m_wsClient.reset();
      return -1;
    }
  } else {
    int rc = Connect(host, port, holdUntil);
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
    // Not made within the hold (or its name not looked up): the passes go
    // on with it, the handshake after it.
    if (m_connecting || m_resolving) return 0;
  }
  if (handshake) {
    m_handshakeStep = HandshakeStep_Start;
    int r;
    while ((r = ProcessCVSHandshake()) == 1 && holding()) {
      // The server may be this program's: it answers only when polled.
      Network_PollServers();
      if (m_wsClient) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      } else {
        // Wait a little for the peer, but never past a poll's worth.
        SocketPollEntry entry;
        entry.handle = m_handle;
        sockSys().Poll(&entry, 1, 1);
      }
    }
    if (r == 1 && goesOn) {
      g_pDebugConsole->Output("Socket(%d): Handshake goes on in the background\n", int(m_id));
      m_handshaking = true;
      return 0;
    }
    if (r != 2) {
      m_wsClient.reset();
      Close();
      m_out.Clear();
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

void tgSocket::Opened() {
  // What waited for the connection goes from the next pass on; the peer's
  // stall counts from now, not from when it was queued.
  if (HasOut()) m_outProgressAt = sockNowUs();
}

void tgSocket::ProcessConnect() {
  // Most sockets are connected long since: no clock read for each a pass.
  if (!Opening()) return;
  const int64_t now = sockNowUs();
  const bool inTime = now - m_connectStart <= int64_t(g_NetworkConnectTimeout) * 1000;
  if (m_resolving) {
    // The pass asks for the lookup's answer without waiting for it.
    const HostLookup found = Network_LookupHost(m_resolveHost.c_str(), std::chrono::steady_clock::now());
    if (found.state == HostLookup::kPending && inTime) return;
    m_resolving = false;
    int rc = -1;
    if (found.state == HostLookup::kPending) {
      g_pDebugConsole->Output("Socket(%d): Socket connection timed out looking %s up (start=%lld, now=%lld)\n",
                              int(m_id), m_resolveHost.c_str(), (long long)m_connectStart, (long long)now);
    } else if (found.state == HostLookup::kFailed) {
      g_NetworkLastError = found.code;
      g_pDebugConsole->Output("Socket(%d): Connection to %s failed (the name did not resolve: %s)\n", int(m_id),
                              m_resolveHost.c_str(), gai_strerror(found.code));
    } else {
      rc = ConnectTo(found.address, m_resolveHost.c_str(), m_port, std::chrono::steady_clock::now(), true);
    }
    if (rc != 0) {
      Close();
      m_out.Clear();
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
      return;
    }
  }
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
      m_out.Clear();
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
      return;
    }
    if (m_handshakeWanted) {
      m_handshakeStep = HandshakeStep_Start;
      m_handshaking = true;
    } else {
      Opened();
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
        Opened();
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
      m_out.Clear();
      m_handshaking = false;
      Network_PostNonBlockingConnectEvent(int32_t(m_id), false);
    } else if (r == 2) {
      m_handshaking = false;
      Opened();
      Network_PostNonBlockingConnectEvent(int32_t(m_id), true);
    }
  }
}
