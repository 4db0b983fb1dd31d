// The WebSocket client (see Network_WebSocketClient.h).
//
// Sections: the URL parser, the connection over libcurl, the handshake, the
// client's thread, the interface.
#include "Network/Network_WebSocketClient.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Base64.h"

namespace {

constexpr uint64_t kDefaultMaxMessage = uint64_t(64) << 20;
// The most an answer to the handshake (headers, or an error's body) may take.
constexpr size_t kMaxUpgradeReply = 16 * 1024;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::atomic<uint64_t> s_maxMessage{kDefaultMaxMessage};
constexpr uint64_t kDefaultMaxQueued = uint64_t(64) << 20;
std::atomic<uint64_t> s_maxQueued{kDefaultMaxQueued};

// ---------------------------------------------------------------------------
// The URL parser

bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

bool Invalid(std::string* error, const char* text) {
  if (error) *error = std::string("Invalid WebSocket URL '") + (text ? text : "") + "'";
  return false;
}

}  // namespace

bool ParseWebSocketURL(WebSocketURL* url, const char* text, bool defaultSecure, std::string* error) {
  if (!text || !url) return Invalid(error, text);
  const std::string s = text;
  WebSocketURL out;
  size_t hostStart = 0;
  out.secure = defaultSecure ? 1 : 0;
  if (s.size() >= 3) {
    const size_t k = s.find("://");
    if (k != std::string::npos) {
      const std::string scheme = s.substr(0, k);
      if (scheme == "ws")
        out.secure = 0;
      else if (scheme == "wss")
        out.secure = 1;
      else
        return Invalid(error, text);
      hostStart = k + 1;
      while (hostStart < s.size() && s[hostStart] == '/') ++hostStart;
    }
  }
  size_t hostEnd = hostStart;
  if (hostStart < s.size() && s[hostStart] == '[') {
    // An IPv6 address: hex digits, ':' and '.' up to the closing bracket.
    hostEnd = s.find(']', hostStart);
    if (hostEnd == std::string::npos || hostEnd == hostStart + 1) return Invalid(error, text);
    for (size_t i = hostStart + 1; i < hostEnd; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(s[i])) && s[i] != ':' && s[i] != '.') return Invalid(error, text);
    ++hostEnd;
  } else {
    while (hostEnd < s.size() && s[hostEnd] != ':' && s[hostEnd] != '/') {
      if (!HostChar(s[hostEnd])) return Invalid(error, text);
      ++hostEnd;
    }
  }
  if (hostEnd == hostStart) return Invalid(error, text);
  out.host = s.substr(hostStart, hostEnd - hostStart);
  size_t at = hostEnd;
  if (at < s.size() && s[at] == ':') {
    ++at;
    uint32_t port = 0;
    size_t digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      port = port * 10 + uint32_t(s[at] - '0');
      ++at;
      if (++digits > 5) return Invalid(error, text);
    }
    if (digits == 0 || port > 65535) return Invalid(error, text);
    out.port = uint16_t(port);
  } else {
    out.port = out.secure ? 443 : 80;
  }
  if (at == s.size()) {
    out.path = "/";
  } else {
    if (s[at] != '/') return Invalid(error, text);
    out.path = s.substr(at);
    for (unsigned char c : out.path)
      if (c <= 32 || c == 127) return Invalid(error, text);
  }
  *url = out;
  return true;
}

void WebSocket_SetMaxMessage(uint64_t bytes) { s_maxMessage = bytes ? bytes : kDefaultMaxMessage; }
uint64_t WebSocket_MaxMessage() { return s_maxMessage; }
void WebSocket_SetMaxQueued(uint64_t bytes) { s_maxQueued = bytes ? bytes : kDefaultMaxQueued; }
uint64_t WebSocket_MaxQueued() {
  return std::max<uint64_t>(s_maxQueued, s_maxMessage + kWebSocketQueuedMessageCost);
}

// ---------------------------------------------------------------------------
// The connection over libcurl

struct WinHTTPWebSocketClient::Connection {
  CURL* curl = nullptr;
  curl_socket_t fd = CURL_SOCKET_BAD;
  const std::atomic<bool>* stop = nullptr;
  ~Connection() {
    if (curl) curl_easy_cleanup(curl);
  }

  enum class Io { kOk, kAgain, kClosed, kError };

  // Waits until the socket (or the wake descriptor) is ready; true when the
  // wake descriptor is.
  bool Wait(short events, int wakeFd, int ms) const {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    return ::poll(p, wakeFd >= 0 ? 2 : 1, ms) > 0 && wakeFd >= 0 && (p[1].revents & POLLIN) != 0;
  }
  Io Receive(uint8_t* buffer, size_t capacity, size_t* n) const {
    *n = 0;
    const CURLcode code = curl_easy_recv(curl, buffer, capacity, n);
    if (code == CURLE_AGAIN) return Io::kAgain;
    if (code != CURLE_OK) return Io::kError;
    return *n == 0 ? Io::kClosed : Io::kOk;
  }
  // Sends every byte (waiting while the socket is full); false when the
  // connection fails or the client is stopping and the peer takes nothing
  // for 10 seconds.
  bool SendAll(const void* data, size_t size) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (size > 0) {
      size_t sent = 0;
      const CURLcode code = curl_easy_send(curl, bytes, size, &sent);
      if (code == CURLE_AGAIN) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Wait(POLLOUT, -1, 100);
        continue;
      }
      if (code != CURLE_OK) return false;
      bytes += sent;
      size -= sent;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
    return true;
  }
};

namespace {

int AbortWhenStopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

namespace websocket_client {

// Fresh mask keys: random bytes taken from the system a block at a time.
class MaskKeys {
 public:
  void Next(uint8_t key[4]) {
    if (m_at + 4 > sizeof m_pool) {
      size_t filled = 0;
      while (filled < sizeof m_pool) {
        const ssize_t n = ::getrandom(m_pool + filled, sizeof m_pool - filled, 0);
        if (n <= 0) break;
        filled += size_t(n);
      }
      m_at = 0;
    }
    std::memcpy(key, m_pool + m_at, 4);
    m_at += 4;
  }

 private:
  uint8_t m_pool[256] = {};
  size_t m_at = sizeof m_pool;
};

}  // namespace websocket_client

namespace {

using websocket_client::MaskKeys;

// ---------------------------------------------------------------------------
// The handshake

std::string Base64(const uint8_t* bytes, int32_t n) {
  char text[64] = {};
  base64_encode(bytes, n, text, int32_t(sizeof text));
  return text;
}

// The Sec-WebSocket-Accept value a server must answer to this key.
std::string AcceptFor(const std::string& key) {
  SHA1Context sha;
  SHA1_Init(&sha);
  const std::string input = key + kAcceptGuid;
  SHA1_Update(&sha, input.data(), int32_t(input.size()));
  SHA1_Final(&sha);
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) digest[i * 4 + b] = uint8_t(sha.H[i] >> (24 - 8 * b));
  return Base64(digest, 20);
}

// The value of a header of the block (name without its ':'), "" when absent.
std::string HeaderValue(const std::string& block, const char* name) {
  size_t at = block.find("\r\n");
  const size_t n = std::strlen(name);
  while (at != std::string::npos && at + 2 < block.size()) {
    const size_t start = at + 2;
    const size_t end = block.find("\r\n", start);
    const std::string line = block.substr(start, (end == std::string::npos ? block.size() : end) - start);
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':') {
      size_t v = n + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      return line.substr(v, e - v);
    }
    at = end;
  }
  return "";
}

bool ContainsTokenNoCase(const std::string& value, const char* token) {
  std::string lower = value;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(token) != std::string::npos;
}

// A sub-protocol list: tokens separated by commas and spaces.
bool ValidSubProtocol(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 || c >= 127) return false;
  return true;
}

}  // namespace

// Writes to a plain (ws) connection from the thread that sends: a message
// sent while nothing waits goes out at once instead of through the client's
// thread. Every write to the socket, the thread's too, is made under `lock`,
// so frames never interleave; bytes a full socket did not take wait in
// `pending` and the thread sends them before anything else. TLS connections
// are written by the client's thread alone (one TLS session is not written
// and read from two threads).
struct WinHTTPWebSocketClient::DirectWriter {
  std::mutex lock;
  int fd = -1;
  std::vector<uint8_t> pending;
  MaskKeys keys;
  std::vector<uint8_t> frame;
};

// ---------------------------------------------------------------------------
// The client's thread

void WinHTTPWebSocketClient::Fail() {
  std::lock_guard<std::mutex> lock(m_connectionLock);
  m_sendingRequest = m_receivingResponse = false;
  m_failed = true;
  m_connectionChanged.notify_all();
}

void WinHTTPWebSocketClient::SetConnected() {
  std::lock_guard<std::mutex> lock(m_connectionLock);
  m_sendingRequest = m_receivingResponse = false;
  m_connected = true;
  m_connectionChanged.notify_all();
}

void WinHTTPWebSocketClient::MarkClosed() {
  std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
  // A client being destroyed closes the connection itself: nothing is lost.
  if (!m_closed && !m_stop)
    g_pDebugConsole->Output("Socket(%d) - Lost connection to %s\n", m_socketId, m_url.host.c_str());
  m_closed = true;
}

void WinHTTPWebSocketClient::Wake() {
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void WinHTTPWebSocketClient::Run() {
  Connection c;
  c.stop = &m_stop;
  {
    std::lock_guard<std::mutex> lock(m_connectionLock);
    m_sendingRequest = true;
  }
  c.curl = curl_easy_init();
  if (!c.curl) {
    g_pDebugConsole->Output("Error opening WebSocket session (curl_easy_init)\n");
    return Fail();
  }
  if (!ValidSubProtocol(m_subProtocol)) {
    g_pDebugConsole->Output("Socket(%d): Error add request headers (the sub-protocol holds control characters)\n",
                            m_socketId);
    return Fail();
  }
  const std::string base =
      std::string(m_url.secure ? "https://" : "http://") + m_url.host + ":" + std::to_string(m_url.port) + "/";
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.curl, CURLOPT_URL, base.c_str());
  curl_easy_setopt(c.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = Http_ExtraTrustedCAFile()) curl_easy_setopt(c.curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c.curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
  curl_easy_setopt(c.curl, CURLOPT_XFERINFODATA, &m_stop);
  const CURLcode code = curl_easy_perform(c.curl);
  if (code != CURLE_OK) {
    g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (%s)\n", m_socketId,
                            message[0] ? message : curl_easy_strerror(code));
    return Fail();
  }
  if (curl_easy_getinfo(c.curl, CURLINFO_ACTIVESOCKET, &c.fd) != CURLE_OK || c.fd == CURL_SOCKET_BAD) {
    g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (no socket)\n", m_socketId);
    return Fail();
  }

  // The opening handshake.
  uint8_t nonce[16] = {};
  for (size_t filled = 0; filled < sizeof nonce;) {
    const ssize_t n = ::getrandom(nonce + filled, sizeof nonce - filled, 0);
    if (n <= 0) break;
    filled += size_t(n);
  }
  const std::string key = Base64(nonce, 16);
  const bool defaultPort = m_url.port == (m_url.secure ? 443 : 80);
  std::string request = "GET " + m_url.path + " HTTP/1.1\r\nHost: " + m_url.host +
                        (defaultPort ? "" : ":" + std::to_string(m_url.port)) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  if (!m_subProtocol.empty()) request += "Sec-WebSocket-Protocol: " + m_subProtocol + "\r\n";
  request += "User-Agent: Corvid\r\n\r\n";
  if (!c.SendAll(request.data(), request.size())) {
    g_pDebugConsole->Output("Socket(%d): WebSocket connection failed (the request could not be sent)\n", m_socketId);
    return Fail();
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionLock);
    m_sendingRequest = false;
    m_receivingResponse = true;
  }
  std::string reply;
  size_t headEnd = std::string::npos;
  uint8_t buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool peerEnded = false;
  while ((headEnd = reply.find("\r\n\r\n")) == std::string::npos) {
    if (reply.size() > kMaxUpgradeReply) {
      g_pDebugConsole->Output("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", m_socketId);
      return Fail();
    }
    if (m_stop || std::chrono::steady_clock::now() > deadline) {
      g_pDebugConsole->Output("Socket(%d): Bad response (no answer)\n", m_socketId);
      return Fail();
    }
    // Never more than one byte past the limit is read.
    size_t n = 0;
    const Connection::Io io = c.Receive(buffer, kMaxUpgradeReply + 1 - reply.size(), &n);
    if (io == Connection::Io::kAgain) {
      c.Wait(POLLIN, m_wakeFd, 100);
      continue;
    }
    if (io != Connection::Io::kOk) {
      peerEnded = true;
      break;
    }
    reply.append(reinterpret_cast<const char*>(buffer), n);
  }
  if (headEnd != std::string::npos && headEnd + 4 > kMaxUpgradeReply) {
    g_pDebugConsole->Output("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", m_socketId);
    return Fail();
  }
  if (headEnd == std::string::npos || peerEnded) {
    g_pDebugConsole->Output("Socket(%d): Bad response (the connection ended)\n", m_socketId);
    return Fail();
  }
  const std::string head = reply.substr(0, headEnd + 2);
  std::string rest = reply.substr(headEnd + 4);
  unsigned status = 0;
  if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %u", &status) != 1) status = 0;
  if (status != 101) {
    g_pDebugConsole->Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_socketId, status);
    // The error body: its announced length, else until the peer ends it,
    // never more than the reply limit.
    const std::string lengthText = HeaderValue(head, "Content-Length");
    const size_t want = lengthText.empty() ? kMaxUpgradeReply : std::min<size_t>(std::strtoul(lengthText.c_str(), nullptr, 10), kMaxUpgradeReply);
    const auto bodyDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rest.size() < want && !m_stop && std::chrono::steady_clock::now() < bodyDeadline) {
      size_t n = 0;
      const Connection::Io io = c.Receive(buffer, kMaxUpgradeReply, &n);
      if (io == Connection::Io::kAgain) {
        c.Wait(POLLIN, m_wakeFd, 100);
        continue;
      }
      if (io != Connection::Io::kOk) break;
      rest.append(reinterpret_cast<const char*>(buffer), n);
    }
    if (rest.size() > want) rest.resize(want);
    size_t at = 0;
    while (at < rest.size()) {
      size_t end = rest.find('\n', at);
      if (end == std::string::npos) end = rest.size();
      std::string line = rest.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      g_pDebugConsole->Output("Socket(%d): %s\n", m_socketId, line.c_str());
      at = end + 1;
    }
    return Fail();
  }
  if (!ContainsTokenNoCase(HeaderValue(head, "Upgrade"), "websocket") ||
      !ContainsTokenNoCase(HeaderValue(head, "Connection"), "upgrade")) {
    g_pDebugConsole->Output("Socket(%d): WebSocket upgrade failed (the answer does not upgrade to websocket)\n",
                            m_socketId);
    return Fail();
  }
  if (HeaderValue(head, "Sec-WebSocket-Accept") != AcceptFor(key)) {
    g_pDebugConsole->Output("Socket(%d): WebSocket upgrade failed (wrong Sec-WebSocket-Accept)\n", m_socketId);
    return Fail();
  }
  g_pDebugConsole->Output("Socket(%d): WebSocket connection established\n", m_socketId);
  if (!m_url.secure) {
    std::lock_guard<std::mutex> w(m_direct->lock);
    m_direct->fd = int(c.fd);
  }
  // The socket closes with the connection: direct writes end first.
  struct EndDirect {
    DirectWriter* direct;
    ~EndDirect() {
      std::lock_guard<std::mutex> w(direct->lock);
      direct->fd = -1;
    }
  } endDirect{m_direct.get()};
  SetConnected();

  // Frames until the connection ends or the client is stopped.
  WebSocketReader reader(false, s_maxMessage);
  MaskKeys keys;
  std::vector<WebSocketReader::Event> events;
  std::vector<uint8_t> out;
  bool ended = false;
  bool serverClosed = false;
  const auto feed = [&](const uint8_t* data, size_t n) {
    reader.Feed(data, n, &events);
    for (WebSocketReader::Event& e : events) {
      uint8_t mask[4];
      switch (e.kind) {
        case WebSocketReader::Event::kMessage: {
          std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
          const uint64_t cost = e.data.size() + kWebSocketQueuedMessageCost;
          if (m_receivedBytes + cost > WebSocket_MaxQueued()) {
            // Unread messages past the bound: the connection closes as for a
            // message too long; those already queued stay readable.
            g_pDebugConsole->Output(
                "Socket(%d): WebSocket messages left unread past %llu bytes, closing with %d\n", m_socketId,
                (unsigned long long)WebSocket_MaxQueued(), int(kWebSocketClose_TooBig));
            const uint8_t payload[2] = {uint8_t(kWebSocketClose_TooBig >> 8), uint8_t(kWebSocketClose_TooBig & 0xFF)};
            keys.Next(mask);
            WebSocket_AppendFrame(&out, kWebSocket_Close, true, mask, payload, 2);
            ended = true;
            break;
          }
          m_receivedBytes += cost;
          m_received.push_back(Message{std::move(e.data), e.text});
          break;
        }
        case WebSocketReader::Event::kPing:
          keys.Next(mask);
          WebSocket_AppendFrame(&out, kWebSocket_Pong, true, mask, e.data.data(), e.data.size());
          break;
        case WebSocketReader::Event::kPong:
          break;
        case WebSocketReader::Event::kClose: {
          serverClosed = true;
          // The close is answered with the code it came with.
          uint8_t payload[2] = {uint8_t(e.closeCode >> 8), uint8_t(e.closeCode)};
          keys.Next(mask);
          WebSocket_AppendFrame(&out, kWebSocket_Close, true, mask, payload, e.closeCode ? 2 : 0);
          ended = true;
          break;
        }
        case WebSocketReader::Event::kError: {
          g_pDebugConsole->Output("Socket(%d): WebSocket protocol error: %s\n", m_socketId, e.problem.c_str());
          uint8_t payload[2] = {uint8_t(e.closeCode >> 8), uint8_t(e.closeCode)};
          keys.Next(mask);
          WebSocket_AppendFrame(&out, kWebSocket_Close, true, mask, payload, 2);
          ended = true;
          break;
        }
      }
      if (ended) break;  // nothing after a close is kept
    }
    events.clear();
  };
  if (!rest.empty()) feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  while (!ended) {
    {
      std::lock_guard<std::mutex> w(m_direct->lock);
      // The rest of a frame a direct write began goes first.
      if (!m_direct->pending.empty()) {
        out.insert(out.begin(), m_direct->pending.begin(), m_direct->pending.end());
        m_direct->pending.clear();
      }
      // What the main thread queued, in order, each a masked final frame.
      {
        std::lock_guard<std::recursive_mutex> lock(m_sendLock);
        while (!m_sendQueue.empty()) {
          const Message& m = m_sendQueue.front();
          uint8_t mask[4];
          keys.Next(mask);
          WebSocket_AppendFrame(&out, m.text ? kWebSocket_Text : kWebSocket_Binary, true, mask, m.bytes.data(),
                                m.bytes.size());
          m_sendQueuedBytes -= m.bytes.size();
          m_sendQueue.pop_front();
        }
      }
      if (m_stop) {
        const uint8_t payload[2] = {uint8_t(kWebSocketClose_Normal >> 8), uint8_t(kWebSocketClose_Normal & 0xFF)};
        uint8_t mask[4];
        keys.Next(mask);
        WebSocket_AppendFrame(&out, kWebSocket_Close, true, mask, payload, 2);
        c.SendAll(out.data(), out.size());
        out.clear();
        break;
      }
      if (!out.empty()) {
        if (!c.SendAll(out.data(), out.size())) {
          out.clear();
          MarkClosed();
          break;
        }
        out.clear();
      }
    }
    if (c.Wait(POLLIN, m_wakeFd, 200)) {
      uint64_t drained;
      [[maybe_unused]] const ssize_t w = ::read(m_wakeFd, &drained, sizeof drained);
    }
    for (;;) {
      size_t n = 0;
      const Connection::Io io = c.Receive(buffer, sizeof buffer, &n);
      if (io == Connection::Io::kAgain) break;
      if (io != Connection::Io::kOk) {
        ended = true;
        break;
      }
      feed(buffer, n);
      if (ended) break;
    }
  }
  // A close frame this end sends (its own, or the answer to the server's)
  // is the last thing written: the main thread's direct writes end first.
  const bool closeSent = !out.empty();
  bool sent = true;
  {
    std::lock_guard<std::mutex> w(m_direct->lock);
    m_direct->fd = -1;
    if (closeSent) sent = c.SendAll(out.data(), out.size());
  }
  MarkClosed();
  if (closeSent && sent) Linger(c, reader, serverClosed);
}

void WinHTTPWebSocketClient::Linger(Connection& c, WebSocketReader& reader, bool answered) {
  // Closed as RFC 6455 (7.1.1) says: after the close frame nothing more is
  // sent, and the connection stays open until the server's close frame (when
  // this end closed first) or the end of its stream, so that the connection
  // is not reset under the close frame before the server has read it. The
  // client counts as closed already.
  //
  // What the server still sends is read and dropped, but only up to
  // kLingerReadBudget: a server that keeps sending in a tight loop reads
  // nothing while its writes go through, so past the budget nothing more is
  // read, its writes stall on the full window and it gets to read the close.
  // From then on only the end of its stream or the wait's end is looked for.
  //
  // The wait ends when the server has made no progress for
  // kLingerMilliseconds: progress is bytes read here or, past the budget,
  // more bytes waiting in the kernel's queue (the server still filling the
  // window it will stall on). A slow server therefore gets to its stall and
  // the close however long that takes, and one that never stalls is let go
  // kLingerMostMilliseconds after the wait began.
  ::shutdown(c.fd, SHUT_WR);
  reader.Discard();
  std::vector<WebSocketReader::Event> ignored;
  uint8_t buffer[16384];
  size_t budget = kLingerReadBudget;
  using Clock = std::chrono::steady_clock;
  const auto last = Clock::now() + std::chrono::milliseconds(kLingerMostMilliseconds);
  auto quietEnd = Clock::now() + std::chrono::milliseconds(kLingerMilliseconds);
  const auto progressed = [&] {
    quietEnd = std::min(last, Clock::now() + std::chrono::milliseconds(kLingerMilliseconds));
  };
  int queued = 0;  // the kernel's queue at the last look past the budget
  while (!m_stop && (answered || !reader.PeerClosed())) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(quietEnd - Clock::now());
    if (left.count() <= 0) break;
    if (budget == 0) {
      // Readable data is always there, so the poll waits only for the end
      // of the stream or the wake; the queue is looked at every
      // kLingerLookMilliseconds.
      pollfd p[2] = {{c.fd, POLLRDHUP, 0}, {m_wakeFd, POLLIN, 0}};
      if (::poll(p, 2, int(std::min<int64_t>(left.count(), kLingerLookMilliseconds))) > 0) {
        if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) break;
        if (p[1].revents & POLLIN) {
          uint64_t drained;
          [[maybe_unused]] const ssize_t w = ::read(m_wakeFd, &drained, sizeof drained);
        }
      }
      int now = 0;
      if (::ioctl(c.fd, FIONREAD, &now) == 0 && now > queued) {
        queued = now;
        progressed();
      }
      continue;
    }
    size_t n = 0;
    const Connection::Io io = c.Receive(buffer, std::min(sizeof buffer, budget), &n);
    if (io == Connection::Io::kAgain) {
      if (c.Wait(POLLIN, m_wakeFd, int(left.count()))) {
        uint64_t drained;
        [[maybe_unused]] const ssize_t w = ::read(m_wakeFd, &drained, sizeof drained);
      }
      continue;
    }
    if (io != Connection::Io::kOk) break;
    budget -= n;
    if (n > 0) progressed();
    reader.Feed(buffer, n, &ignored);
    ignored.clear();
  }
}

bool WinHTTPWebSocketClient::TrySendDirect(const void* bytes, size_t length, bool text) {
  std::unique_lock<std::mutex> w(m_direct->lock, std::try_to_lock);
  if (!w.owns_lock() || m_direct->fd < 0 || !m_direct->pending.empty()) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendLock);
    if (!m_sendQueue.empty()) return false;
  }
  uint8_t mask[4];
  m_direct->keys.Next(mask);
  m_direct->frame.clear();
  WebSocket_AppendFrame(&m_direct->frame, text ? kWebSocket_Text : kWebSocket_Binary, true, mask, bytes, length);
  size_t sent = 0;
  while (sent < m_direct->frame.size()) {
    const ssize_t n = ::send(m_direct->fd, m_direct->frame.data() + sent, m_direct->frame.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;  // full, or failing: the thread finishes or finds the error
    sent += size_t(n);
  }
  if (sent < m_direct->frame.size()) {
    m_direct->pending.assign(m_direct->frame.begin() + ptrdiff_t(sent), m_direct->frame.end());
    w.unlock();
    Wake();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The interface

WinHTTPWebSocketClient::WinHTTPWebSocketClient(int32_t socketId, const WebSocketURL& url, const char* subProtocol)
    : m_socketId(socketId),
      m_url(url),
      m_subProtocol(subProtocol ? subProtocol : ""),
      m_direct(std::make_unique<DirectWriter>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (%s)\n", m_socketId, e.what());
    Fail();
  }
}

WinHTTPWebSocketClient::~WinHTTPWebSocketClient() {
  m_stop = true;
  Wake();
  if (m_thread.joinable()) m_thread.join();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int WinHTTPWebSocketClient::PollConnect() {
  std::lock_guard<std::mutex> lock(m_connectionLock);
  if (m_connected) return kWebSocket_Connected;
  return m_failed ? kWebSocket_Failed : kWebSocket_Connecting;
}

int WinHTTPWebSocketClient::WaitForConnect(int32_t ms) {
  std::unique_lock<std::mutex> lock(m_connectionLock);
  const auto ready = [this] { return m_connected || m_failed; };
  if (ms < 0)
    m_connectionChanged.wait(lock, ready);
  else
    m_connectionChanged.wait_for(lock, std::chrono::milliseconds(ms), ready);
  if (m_connected) return kWebSocket_Connected;
  return m_failed ? kWebSocket_Failed : kWebSocket_Connecting;
}

bool WinHTTPWebSocketClient::Send(const void* bytes, size_t length, bool text) {
  bool connected;
  {
    std::lock_guard<std::mutex> lock(m_connectionLock);
    connected = m_connected;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
    if (m_closed) {
      g_pDebugConsole->Output("Attempted to send packet on closed WebSocket\n");
      return false;
    }
  }
  if (!connected) return false;
  if (TrySendDirect(bytes, length, text)) return true;
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendLock);
    if (!m_sendQueue.empty() && m_sendQueuedBytes + length > Network_SendQueueBytes()) return false;
    const auto* b = static_cast<const uint8_t*>(bytes);
    Message m{WebSocketBytes(), text};
    if (b && length && !m.bytes.assign(b, b + length)) return false;
    m_sendQueue.push_back(std::move(m));
    m_sendQueuedBytes += length;
  }
  Wake();
  return true;
}

bool WinHTTPWebSocketClient::Receive(const uint8_t** bytes, size_t* length, bool* text) {
  std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
  if (m_received.empty()) return false;
  m_handedOut = std::move(m_received.front());
  m_received.pop_front();
  m_receivedBytes -= m_handedOut.bytes.size() + kWebSocketQueuedMessageCost;
  *bytes = m_handedOut.bytes.data();
  *length = m_handedOut.bytes.size();
  *text = m_handedOut.text;
  return true;
}

bool WinHTTPWebSocketClient::IsClosed() {
  std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
  return m_closed;
}
