// The WebSocket client (see Network_WebSocketClient.h).
//
// Sections: the URL parser, the connection over libcurl, the handshake, the
// client's shared state, the client's thread, the interface, the closing
// clients.
#include "Network/Network_WebSocketClient.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Network/Network_Main.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Base64.h"

#include "Network/Network_SocketInternal.h"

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
  // libcurl writes the text of every failure of the handle here, for as
  // long as the handle lives.
  char message[CURL_ERROR_SIZE] = {};
  ~Connection() {
    if (curl) curl_easy_cleanup(curl);
  }

  enum class Io { kOk, kAgain, kClosed, kError };

  // Waits until the socket (or the wake descriptor) is ready, at most `ms`;
  // true when the wake descriptor is.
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
  // What the kernel takes of `size` bytes now (*n, perhaps fewer), never
  // waiting: kAgain when it takes none.
  Io Send(const void* data, size_t size, size_t* n) const {
    *n = 0;
    const CURLcode code = curl_easy_send(curl, data, size, n);
    if (code == CURLE_AGAIN) return Io::kAgain;
    return code == CURLE_OK ? Io::kOk : Io::kError;
  }
  // Sends every byte of a short request, waiting while the socket is full:
  // false when the connection fails, the client stops, or the server takes
  // nothing for 10 s.
  bool SendAll(const void* data, size_t size, const std::atomic<bool>& stop, int wakeFd) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (size > 0 && !stop) {
      size_t sent = 0;
      const Io io = Send(bytes, size, &sent);
      if (io == Io::kAgain) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Wait(POLLOUT, wakeFd, 100);
        continue;
      }
      if (io != Io::kOk) return false;
      bytes += sent;
      size -= sent;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
    return size == 0;
  }
};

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

// ---------------------------------------------------------------------------
// The client's shared state

namespace {

using Clock = std::chrono::steady_clock;

// The most the client's thread hands the kernel in one send.
constexpr size_t kSendChunk = size_t(64) << 10;

// The header of a masked final frame of `length` payload bytes (2 to 14
// bytes): its size.
size_t MaskedHeader(uint8_t out[14], uint8_t opcode, uint64_t length, const uint8_t key[4]) {
  out[0] = uint8_t(0x80 | opcode);
  size_t at = 2;
  if (length <= 125) {
    out[1] = uint8_t(0x80 | length);
  } else if (length <= 0xFFFF) {
    out[1] = 0x80 | 126;
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    at = 4;
  } else {
    out[1] = 0x80 | 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(length >> (56 - 8 * i));
    at = 10;
  }
  std::memcpy(out + at, key, 4);
  return at + 4;
}

}  // namespace

struct WinHTTPWebSocketClient::Core {
  Core(int32_t id, const WebSocketURL& u, const char* sub) : socketId(id), url(u), subProtocol(sub ? sub : "") {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Core() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  struct Message {
    WebSocketBytes bytes;
    bool text;
  };

  const int32_t socketId;
  const WebSocketURL url;
  const std::string subProtocol;

  std::mutex connectionLock;
  std::condition_variable connectionChanged;
  bool sendingRequest = false;
  bool receivingResponse = false;
  bool connected = false;
  bool failed = false;

  std::recursive_mutex receiveLock;
  std::deque<Message> received;
  uint64_t receivedBytes = 0;  // the queue's cost (see WebSocket_SetMaxQueued)
  Message handedOut;
  bool closed = false;

  // The outgoing queue: whole masked frames, the first perhaps begun.
  std::mutex sendLock;
  SendQueue queue;
  MaskKeys keys;
  // A plain connection's socket while the sending thread may write to it
  // (-1 otherwise); no message is taken once the close frame is queued, and
  // a frame the queue could not take the rest of breaks the connection.
  int directFd = -1;
  bool sendClosed = false;
  bool broken = false;
  bool held = false;
  // The bytes the kernel has taken, written straight or from the queue.
  std::atomic<uint64_t> taken{0};

  // The connection's socket while it is open (-1 otherwise), for the reset
  // the game's end may make.
  std::mutex socketLock;
  int socket = -1;

  int wakeFd = -1;
  std::atomic<bool> stop{false};
  std::atomic<bool> abort{false};
  std::atomic<int64_t> stopAt{0};  // the stop's time, steady-clock nanoseconds
  std::atomic<bool> finished{false};
  bool listed = false;  // among the closing clients (under their lock)
  size_t listIndex = 0; // its place there
  std::thread thread;

  void Wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  void DrainWake() {
    uint64_t drained;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &drained, sizeof drained);
  }
  void Fail() {
    std::lock_guard<std::mutex> lock(connectionLock);
    sendingRequest = receivingResponse = false;
    failed = true;
    connectionChanged.notify_all();
  }
  void SetConnected() {
    std::lock_guard<std::mutex> lock(connectionLock);
    sendingRequest = receivingResponse = false;
    connected = true;
    connectionChanged.notify_all();
  }
  // The client counts as closed; `told` says the loss was told already. A
  // client let go closes the connection itself: nothing is lost then.
  void MarkClosed(bool told) {
    std::lock_guard<std::recursive_mutex> lock(receiveLock);
    if (!closed && !stop && !told)
      Network_NoteLoss(NetworkLoss_Lost, "Socket(%d) - Lost connection to %s\n", socketId, url.host.c_str());
    closed = true;
  }
  // A console line of the connect or the handshake, when the client's owner
  // still wants to know.
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (stop) return;
    char line[kConsoleLineMax];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) g_pDebugConsole->Output("%s", line);
  }
  // A control frame (a pong, a close) behind what is queued; a close ends
  // what the queue takes.
  void QueueControl(uint8_t opcode, const uint8_t* payload, size_t length) {
    std::lock_guard<std::mutex> lock(sendLock);
    if (sendClosed) return;
    uint8_t key[4], header[14];
    keys.Next(key);
    const size_t h = MaskedHeader(header, opcode, length, key);
    if (!queue.Append(header, h) || !queue.AppendMasked(payload, length, key)) broken = true;
    if (opcode == kWebSocket_Close) {
      sendClosed = true;
      directFd = -1;
    }
  }
  void QueueClose(uint16_t code, bool withCode) {
    const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
    QueueControl(kWebSocket_Close, payload, withCode ? 2 : 0);
  }
  // The latest a close may run to: `natural`, kClosingMilliseconds after
  // the client was let go, and now once the game's end cut it short.
  Clock::time_point CloseBy(Clock::time_point natural) const {
    if (abort) return Clock::now();
    if (!stop) return natural;
    const Clock::time_point stopped{Clock::duration(stopAt.load())};
    return std::min(natural, stopped + std::chrono::milliseconds(kClosingMilliseconds));
  }

  enum class Flow { kEmpty, kFull, kFailed };
  Flow SendQueued(const Connection& c, size_t* took);
  void Run();
  bool Open(Connection& c, std::string* rest);
  void Frames(Connection& c, std::string rest);
  bool SendRest(const Connection& c, Clock::time_point natural);
  void Linger(Connection& c, WebSocketReader& reader, bool answered);
  void Reset(const Connection& c);
};

namespace {

// The clients let go whose threads have not been reaped, and the counts.
// Never freed: a thread left to end on its own (in the system's resolver)
// finds it as it was when it ends, however late.
//
// The reaper, a thread of its own started with the first client let go,
// joins the threads that have ended and frees what they leave (each join
// gives a thread's stack back to the system): so that however many clients
// are destroyed at once, no frame pays for their ends. The game's end stops
// it.
struct ClosingClients {
  std::mutex lock;
  std::condition_variable ended;  // a listed thread reaped: the end waits on it
  std::condition_variable work;   // a listed thread ended, or the reaper told to stop
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> list;
  size_t joining = 0;             // taken off the list, being joined
  // The listed clients whose threads have ended, not taken yet (each still
  // owned by the list, at its listIndex): found without a walk of the list.
  std::vector<WinHTTPWebSocketClient::Core*> endedListed;
  // Clients let go whose threads the reaper is to wake: waking a thread
  // costs a system call and the kernel's wake-up, which a crowd destroyed in
  // one step would otherwise pay on the game's thread, one each.
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> toWake;
  std::thread reaper;
  bool reaperStop = false;
  WebSocketThreadCounts counts;
  bool AllReaped() const { return list.empty() && joining == 0; }
};
// A program that ends without the game's end (a test's) still gives the
// clients it let go their time to close.
struct FinishAtExit {
  ~FinishAtExit() { WebSocket_FinishClosing(Clock::now() + std::chrono::milliseconds(kClosingMilliseconds)); }
};
// The reaper's loop (below).
void ReapClosedThreads();
ClosingClients& Closing() {
  static ClosingClients* const closing = new ClosingClients;
  static const FinishAtExit finish;
  return *closing;
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* core = static_cast<WinHTTPWebSocketClient::Core*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  std::lock_guard<std::mutex> lock(core->socketLock);
  core->socket = fd;
  // Cut already: the connect fails at once.
  if (core->abort) ::shutdown(fd, SHUT_RDWR);
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  auto* core = static_cast<WinHTTPWebSocketClient::Core*>(user);
  std::lock_guard<std::mutex> lock(core->socketLock);
  if (core->socket == int(fd)) core->socket = -1;
  return ::close(fd);
}

int AbortWhenStopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The client's thread

void WinHTTPWebSocketClient::Core::Run() {
  {
    Connection c;
    std::string rest;
    if (Open(c, &rest)) Frames(c, std::move(rest));
  }
  // The connection is closed (its socket went with the handle). What was
  // still queued is freed here rather than by whoever lets the state go
  // (the game's thread), and nothing more may be queued.
  {
    std::lock_guard<std::mutex> lock(sendLock);
    sendClosed = true;
    directFd = -1;
    queue.Clear();
  }
  // What the owner who let go never reads goes with the thread's end.
  if (stop) {
    std::lock_guard<std::recursive_mutex> lock(receiveLock);
    received.clear();
    handedOut = Message{};
  }
  // The thread has nothing more to do, and whoever waits for its end may
  // join it.
  bool tell;
  {
    std::lock_guard<std::mutex> lock(Closing().lock);
    finished = true;
    tell = listed;
    if (listed) Closing().endedListed.push_back(this);
  }
  if (tell) {
    Closing().work.notify_one();
    Closing().ended.notify_all();
  }
}

bool WinHTTPWebSocketClient::Core::Open(Connection& c, std::string* rest) {
  {
    std::lock_guard<std::mutex> lock(connectionLock);
    sendingRequest = true;
  }
  c.curl = curl_easy_init();
  if (!c.curl) {
    Say("Error opening WebSocket session (curl_easy_init)\n");
    Fail();
    return false;
  }
  if (!ValidSubProtocol(subProtocol)) {
    Say("Socket(%d): Error add request headers (the sub-protocol holds control characters)\n", socketId);
    Fail();
    return false;
  }
  const std::string base =
      std::string(url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + "/";
  curl_easy_setopt(c.curl, CURLOPT_URL, base.c_str());
  curl_easy_setopt(c.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = Http_ExtraTrustedCAFile()) curl_easy_setopt(c.curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A lookup of the host name that has not answered when the client is let
  // go holds up neither the transfer's end nor its handle's: libcurl's
  // resolver thread is left to end on its own (it holds only what it frees
  // itself), so the client's thread ends at once wherever the lookup is.
  curl_easy_setopt(c.curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c.curl, CURLOPT_ERRORBUFFER, c.message);
  curl_easy_setopt(c.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
  curl_easy_setopt(c.curl, CURLOPT_XFERINFODATA, &stop);
  // The connection's socket is known from its making to its closing, so
  // that the game's end can cut it wherever the thread is.
  curl_easy_setopt(c.curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c.curl, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(c.curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(c.curl, CURLOPT_CLOSESOCKETDATA, this);
  const CURLcode code = curl_easy_perform(c.curl);
  if (code != CURLE_OK) {
    Say("Socket(%d): Error opening WebSocket connection (%s)\n", socketId,
        c.message[0] ? c.message : curl_easy_strerror(code));
    Fail();
    return false;
  }
  if (curl_easy_getinfo(c.curl, CURLINFO_ACTIVESOCKET, &c.fd) != CURLE_OK || c.fd == CURL_SOCKET_BAD) {
    Say("Socket(%d): Error opening WebSocket connection (no socket)\n", socketId);
    Fail();
    return false;
  }

  // The opening handshake.
  uint8_t nonce[16] = {};
  for (size_t filled = 0; filled < sizeof nonce;) {
    const ssize_t n = ::getrandom(nonce + filled, sizeof nonce - filled, 0);
    if (n <= 0) break;
    filled += size_t(n);
  }
  const std::string key = Base64(nonce, 16);
  const bool defaultPort = url.port == (url.secure ? 443 : 80);
  std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host +
                        (defaultPort ? "" : ":" + std::to_string(url.port)) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  if (!subProtocol.empty()) request += "Sec-WebSocket-Protocol: " + subProtocol + "\r\n";
  request += "User-Agent: Corvid\r\n\r\n";
  if (!c.SendAll(request.data(), request.size(), stop, wakeFd)) {
    Say("Socket(%d): WebSocket connection failed (the request could not be sent)\n", socketId);
    Fail();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(connectionLock);
    sendingRequest = false;
    receivingResponse = true;
  }
  std::string reply;
  size_t headEnd = std::string::npos;
  std::vector<uint8_t> buffer(kMaxUpgradeReply + 1);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  bool peerEnded = false;
  while ((headEnd = reply.find("\r\n\r\n")) == std::string::npos) {
    if (reply.size() > kMaxUpgradeReply) {
      Say("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", socketId);
      Fail();
      return false;
    }
    if (stop || Clock::now() > deadline) {
      Say("Socket(%d): Bad response (no answer)\n", socketId);
      Fail();
      return false;
    }
    // Never more than one byte past the limit is read.
    size_t n = 0;
    const Connection::Io io = c.Receive(buffer.data(), kMaxUpgradeReply + 1 - reply.size(), &n);
    if (io == Connection::Io::kAgain) {
      if (c.Wait(POLLIN, wakeFd, 100)) DrainWake();
      continue;
    }
    if (io != Connection::Io::kOk) {
      peerEnded = true;
      break;
    }
    reply.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  if (headEnd != std::string::npos && headEnd + 4 > kMaxUpgradeReply) {
    Say("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", socketId);
    Fail();
    return false;
  }
  if (headEnd == std::string::npos || peerEnded) {
    Say("Socket(%d): Bad response (the connection ended)\n", socketId);
    Fail();
    return false;
  }
  const std::string head = reply.substr(0, headEnd + 2);
  *rest = reply.substr(headEnd + 4);
  unsigned status = 0;
  if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %u", &status) != 1) status = 0;
  if (status != 101) {
    Say("Socket(%d): Bad HTTP response code from server (%u)\n", socketId, status);
    // The error body: its announced length, else until the peer ends it,
    // never more than the reply limit.
    std::string body = *rest;
    const std::string lengthText = HeaderValue(head, "Content-Length");
    const size_t want = lengthText.empty()
                            ? kMaxUpgradeReply
                            : std::min<size_t>(std::strtoul(lengthText.c_str(), nullptr, 10), kMaxUpgradeReply);
    const auto bodyDeadline = Clock::now() + std::chrono::seconds(5);
    while (body.size() < want && !stop && Clock::now() < bodyDeadline) {
      size_t n = 0;
      const Connection::Io io = c.Receive(buffer.data(), kMaxUpgradeReply, &n);
      if (io == Connection::Io::kAgain) {
        if (c.Wait(POLLIN, wakeFd, 100)) DrainWake();
        continue;
      }
      if (io != Connection::Io::kOk) break;
      body.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    if (body.size() > want) body.resize(want);
    size_t at = 0;
    while (at < body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Say("Socket(%d): %s\n", socketId, line.c_str());
      at = end + 1;
    }
    Fail();
    return false;
  }
  if (!ContainsTokenNoCase(HeaderValue(head, "Upgrade"), "websocket") ||
      !ContainsTokenNoCase(HeaderValue(head, "Connection"), "upgrade")) {
    Say("Socket(%d): WebSocket upgrade failed (the answer does not upgrade to websocket)\n", socketId);
    Fail();
    return false;
  }
  if (HeaderValue(head, "Sec-WebSocket-Accept") != AcceptFor(key)) {
    Say("Socket(%d): WebSocket upgrade failed (wrong Sec-WebSocket-Accept)\n", socketId);
    Fail();
    return false;
  }
  Say("Socket(%d): WebSocket connection established\n", socketId);
  return true;
}

WinHTTPWebSocketClient::Core::Flow WinHTTPWebSocketClient::Core::SendQueued(const Connection& c, size_t* took) {
  for (;;) {
    const uint8_t* front;
    size_t count;
    {
      std::lock_guard<std::mutex> lock(sendLock);
      if (broken) return Flow::kFailed;
      front = held ? nullptr : queue.Front(&count);
      if (held) count = 0;
    }
    if (count == 0) return Flow::kEmpty;
    // The front's run only grows while it waits (messages join the back),
    // so a send the kernel turned away is offered again no shorter, as a
    // TLS session needs.
    size_t n = 0;
    const Connection::Io io = c.Send(front, std::min(count, kSendChunk), &n);
    if (io == Connection::Io::kAgain) return Flow::kFull;
    if (io != Connection::Io::kOk) return Flow::kFailed;
    std::lock_guard<std::mutex> lock(sendLock);
    queue.Consume(n);
    *took += n;
    taken += n;
  }
}

void WinHTTPWebSocketClient::Core::Frames(Connection& c, std::string rest) {
  {
    std::lock_guard<std::mutex> lock(sendLock);
    if (!url.secure) directFd = int(c.fd);
  }
  SetConnected();

  // Frames until the connection ends or the client is let go.
  WebSocketReader reader(false, s_maxMessage);
  std::vector<WebSocketReader::Event> events;
  bool ended = false;        // a close is queued: the rest goes, then the close
  bool serverClosed = false; // the server's close came first
  bool lost = false;         // the connection failed or was dropped
  bool dropped = false;      // dropped: its server stopped reading
  const auto feed = [&](const uint8_t* data, size_t n) {
    reader.Feed(data, n, &events);
    for (WebSocketReader::Event& e : events) {
      switch (e.kind) {
        case WebSocketReader::Event::kMessage: {
          std::lock_guard<std::recursive_mutex> lock(receiveLock);
          const uint64_t cost = e.data.size() + kWebSocketQueuedMessageCost;
          if (receivedBytes + cost > WebSocket_MaxQueued()) {
            // Unread messages past the bound: the connection closes as for a
            // message too long; those already queued stay readable.
            Say("Socket(%d): WebSocket messages left unread past %llu bytes, closing with %d\n", socketId,
                (unsigned long long)WebSocket_MaxQueued(), int(kWebSocketClose_TooBig));
            QueueClose(kWebSocketClose_TooBig, true);
            ended = true;
            break;
          }
          receivedBytes += cost;
          received.push_back(Message{std::move(e.data), e.text});
          break;
        }
        case WebSocketReader::Event::kPing:
          QueueControl(kWebSocket_Pong, e.data.data(), e.data.size());
          break;
        case WebSocketReader::Event::kPong:
          break;
        case WebSocketReader::Event::kClose:
          // The close is answered with the code it came with.
          serverClosed = true;
          QueueClose(e.closeCode, e.closeCode != 0);
          ended = true;
          break;
        case WebSocketReader::Event::kError:
          Say("Socket(%d): WebSocket protocol error: %s\n", socketId, e.problem.c_str());
          QueueClose(e.closeCode, true);
          ended = true;
          break;
      }
      if (ended) break;  // nothing after a close is kept
    }
    events.clear();
  };
  if (!rest.empty()) feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  std::vector<uint8_t> buffer(65536);
  auto progressAt = Clock::now();  // when the kernel last took queued bytes
  while (!ended && !stop && !lost) {
    size_t took = 0;
    const Flow flow = SendQueued(c, &took);
    if (took > 0 || flow == Flow::kEmpty) progressAt = Clock::now();
    if (flow == Flow::kFailed) {
      lost = true;
      break;
    }
    const auto stall = std::chrono::microseconds(Network_SendStall());
    if (flow == Flow::kFull && Clock::now() - progressAt > stall) {
      // The server has taken nothing of what waits for the stall bound: the
      // connection goes, its queue with it.
      size_t waiting;
      {
        std::lock_guard<std::mutex> lock(sendLock);
        waiting = queue.Size();
      }
      Network_NoteLoss(NetworkLoss_Dropped,
                       "Socket(%d): the peer took none of the %zu bytes waiting for it in %.3g s (the send stall "
                       "bound); it took %llu bytes in all, connection closed\n",
                       socketId, waiting, double(Network_SendStall()) / 1e6, (unsigned long long)taken.load());
      {
        std::lock_guard<std::recursive_mutex> lock(receiveLock);
        closed = true;
      }
      lost = dropped = true;
      break;
    }
    int wait = 200;
    if (flow == Flow::kFull) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(progressAt + stall - Clock::now()).count();
      wait = int(std::clamp<int64_t>(left, 1, 200));
    }
    pollfd p[2] = {{c.fd, short(POLLIN | (flow == Flow::kFull ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
    if (::poll(p, 2, wait) > 0 && (p[1].revents & POLLIN)) DrainWake();
    for (;;) {
      size_t n = 0;
      const Connection::Io io = c.Receive(buffer.data(), buffer.size(), &n);
      if (io == Connection::Io::kAgain) break;
      if (io != Connection::Io::kOk) {
        lost = true;
        break;
      }
      feed(buffer.data(), n);
      if (ended) break;
    }
  }
  if (lost) {
    // Nothing more can go: what waits is freed now, and a server that
    // stopped reading sees the end at once.
    {
      std::lock_guard<std::mutex> lock(sendLock);
      directFd = -1;
      sendClosed = true;
      queue.Clear();
    }
    MarkClosed(false);
    if (dropped) Reset(c);
    return;
  }
  // Let go, or a close to send: what was queued goes first, the close frame
  // last, then the server's answer is waited for.
  if (!ended) QueueClose(kWebSocketClose_Normal, true);
  MarkClosed(false);
  if (!SendRest(c, progressAt)) return Reset(c);
  Linger(c, reader, serverClosed);
}

bool WinHTTPWebSocketClient::Core::SendRest(const Connection& c, Clock::time_point progressAt) {
  const auto stall = std::chrono::microseconds(Network_SendStall());
  for (;;) {
    size_t took = 0;
    const Flow flow = SendQueued(c, &took);
    if (flow == Flow::kEmpty) return true;
    if (flow == Flow::kFailed) return false;
    if (took > 0) progressAt = Clock::now();
    const auto until = CloseBy(progressAt + stall);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p[2] = {{c.fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(p, 2, int(std::min<int64_t>(left, 200))) > 0 && (p[1].revents & POLLIN)) DrainWake();
  }
}

void WinHTTPWebSocketClient::Core::Reset(const Connection& c) {
  // Cut with a reset as the socket closes: the server sees the end at once,
  // however much of what was sent it has still to read.
  if (c.fd == CURL_SOCKET_BAD) return;
  const linger cut{1, 0};
  ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
  std::lock_guard<std::mutex> lock(Closing().lock);
  ++Closing().counts.resets;
}

void WinHTTPWebSocketClient::Core::Linger(Connection& c, WebSocketReader& reader, bool answered) {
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
  // kLingerMostMilliseconds after the wait began. A client let go gives it
  // kClosingMilliseconds in all; what the server has not taken of what was
  // sent by the wait's end is cut with a reset.
  ::shutdown(c.fd, SHUT_WR);
  reader.Discard();
  std::vector<WebSocketReader::Event> ignored;
  uint8_t buffer[16384];
  size_t budget = kLingerReadBudget;
  const auto last = Clock::now() + std::chrono::milliseconds(kLingerMostMilliseconds);
  auto quietEnd = Clock::now() + std::chrono::milliseconds(kLingerMilliseconds);
  const auto progressed = [&] {
    quietEnd = std::min(last, Clock::now() + std::chrono::milliseconds(kLingerMilliseconds));
  };
  int queued = 0;  // the kernel's queue at the last look past the budget
  bool over = false;
  while (answered || !reader.PeerClosed()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(CloseBy(quietEnd) - Clock::now());
    if (left.count() <= 0) break;
    if (budget == 0) {
      // Readable data is always there, so the poll waits only for the end
      // of the stream or the wake; the queue is looked at every
      // kLingerLookMilliseconds.
      pollfd p[2] = {{c.fd, POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(p, 2, int(std::min<int64_t>(left.count(), kLingerLookMilliseconds))) > 0) {
        if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          over = true;
          break;
        }
        if (p[1].revents & POLLIN) DrainWake();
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
      if (c.Wait(POLLIN, wakeFd, int(left.count()))) DrainWake();
      continue;
    }
    if (io != Connection::Io::kOk) {
      over = true;
      break;
    }
    budget -= n;
    if (n > 0) progressed();
    reader.Feed(buffer, n, &ignored);
    ignored.clear();
  }
  if (!answered && reader.PeerClosed()) over = true;
  // Given up on: what the server has not acknowledged of what was sent (the
  // close frame among it) it may never read; it is told by a reset.
  int held = 0;
  if (!over && ::ioctl(c.fd, SIOCOUTQ, &held) == 0 && held > 0) Reset(c);
}

// ---------------------------------------------------------------------------
// The interface

WinHTTPWebSocketClient::WinHTTPWebSocketClient(int32_t socketId, const WebSocketURL& url, const char* subProtocol)
    : m_core(std::make_shared<Core>(socketId, url, subProtocol)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The thread keeps the state it shares with its owner for as long as it
  // runs.
  std::shared_ptr<Core> core = m_core;
  try {
    m_core->thread = std::thread([core] { core->Run(); });
  } catch (const std::system_error& e) {
    g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (%s)\n", socketId, e.what());
    m_core->Fail();
    return;
  }
  std::lock_guard<std::mutex> lock(Closing().lock);
  ++Closing().counts.started;
}

WinHTTPWebSocketClient::~WinHTTPWebSocketClient() {
  Core& k = *m_core;
  k.stopAt = Clock::now().time_since_epoch().count();
  k.stop = true;
  if (!k.thread.joinable()) return;
  // Its thread closes the connection on its own; the closing clients keep
  // it until the thread has ended and the reaper has joined it. The reaper
  // wakes the thread too, when there is one.
  ClosingClients& closing = Closing();
  bool woken = false;
  {
    std::lock_guard<std::mutex> lock(closing.lock);
    k.listed = true;
    k.listIndex = closing.list.size();
    if (k.finished) closing.endedListed.push_back(&k);
    if (!closing.reaper.joinable()) {
      try {
        closing.reaper = std::thread(ReapClosedThreads);
      } catch (const std::system_error&) {
        // No reaper: the networking passes join the ended threads instead.
      }
    }
    if (closing.reaper.joinable() && !k.finished) {
      closing.toWake.push_back(m_core);
      woken = true;
    }
    closing.list.push_back(std::move(m_core));
  }
  if (!woken) k.Wake();
  closing.work.notify_one();
}

int WinHTTPWebSocketClient::PollConnect() {
  Core& k = *m_core;
  std::lock_guard<std::mutex> lock(k.connectionLock);
  if (k.connected) return kWebSocket_Connected;
  return k.failed ? kWebSocket_Failed : kWebSocket_Connecting;
}

int WinHTTPWebSocketClient::WaitForConnect(int32_t ms) {
  Core& k = *m_core;
  std::unique_lock<std::mutex> lock(k.connectionLock);
  const auto ready = [&k] { return k.connected || k.failed; };
  if (ms < 0)
    k.connectionChanged.wait(lock, ready);
  else
    k.connectionChanged.wait_for(lock, std::chrono::milliseconds(ms), ready);
  if (k.connected) return kWebSocket_Connected;
  return k.failed ? kWebSocket_Failed : kWebSocket_Connecting;
}

bool WinHTTPWebSocketClient::Send(const void* bytes, size_t length, bool text) {
  Core& k = *m_core;
  {
    std::lock_guard<std::mutex> lock(k.connectionLock);
    if (k.failed) return false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
    if (k.closed) {
      Network_NoteLoss(NetworkLoss_SentToClosed, "Attempted to send packet on closed WebSocket\n");
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(k.sendLock);
  if (k.sendClosed || k.broken) return false;
  const uint8_t opcode = text ? kWebSocket_Text : kWebSocket_Binary;
  uint8_t key[4], header[14];
  k.keys.Next(key);
  const size_t h = MaskedHeader(header, opcode, length, key);
  if (Network_SendQueueRefuses(k.queue.Size(), h + length)) return false;
  if (k.directFd >= 0 && !k.held && k.queue.Empty()) {
    // Nothing waits: the frame goes to the kernel from here, put together in
    // the thread's own buffer, and only what the kernel does not take is
    // queued.
    std::vector<uint8_t>& frame = network_socket::sockStaging();
    frame.resize(h + length);
    std::memcpy(frame.data(), header, h);
    if (length) {
      std::memcpy(frame.data() + h, bytes, length);
      WebSocket_Mask(frame.data() + h, length, key);
    }
    size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t n = ::send(k.directFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;  // full, or failing: the thread finishes it or finds the error
      sent += size_t(n);
    }
    k.taken += sent;
    if (sent < frame.size()) {
      // A frame begun must end: a queue that cannot take its rest breaks the
      // connection.
      if (!k.queue.Append(frame.data() + sent, frame.size() - sent)) k.broken = true;
      k.Wake();
    }
    return true;
  }
  if (!k.queue.Append(header, h)) return false;
  if (!k.queue.AppendMasked(bytes, length, key)) k.broken = true;
  k.Wake();
  return !k.broken;
}

void WinHTTPWebSocketClient::Hold(bool held) {
  Core& k = *m_core;
  std::lock_guard<std::mutex> lock(k.sendLock);
  k.held = held;
  if (!held) k.Wake();
}

bool WinHTTPWebSocketClient::SendFirst(const void* bytes, size_t length, bool text) {
  Core& k = *m_core;
  {
    std::lock_guard<std::mutex> lock(k.connectionLock);
    if (k.failed) return false;
  }
  std::lock_guard<std::mutex> lock(k.sendLock);
  if (k.sendClosed || k.broken) return false;
  uint8_t key[4];
  k.keys.Next(key);
  uint8_t frame[SendQueue::kMinBlock];
  const size_t h = MaskedHeader(frame, text ? kWebSocket_Text : kWebSocket_Binary, length, key);
  if (h + length > sizeof frame) return false;
  if (length) {
    std::memcpy(frame + h, bytes, length);
    WebSocket_Mask(frame + h, length, key);
  }
  if (!k.queue.Prepend(frame, h + length)) return false;
  k.Wake();
  return true;
}

bool WinHTTPWebSocketClient::Receive(const uint8_t** bytes, size_t* length, bool* text) {
  Core& k = *m_core;
  std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
  if (k.received.empty()) return false;
  k.handedOut = std::move(k.received.front());
  k.received.pop_front();
  k.receivedBytes -= k.handedOut.bytes.size() + kWebSocketQueuedMessageCost;
  *bytes = k.handedOut.bytes.data();
  *length = k.handedOut.bytes.size();
  *text = k.handedOut.text;
  return true;
}

bool WinHTTPWebSocketClient::IsClosed() {
  Core& k = *m_core;
  std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
  return k.closed;
}

// ---------------------------------------------------------------------------
// The closing clients

size_t WebSocket_ClosingClients() {
  std::lock_guard<std::mutex> lock(Closing().lock);
  return Closing().list.size() + Closing().joining;
}

WebSocketThreadCounts WebSocket_ThreadCounts() {
  std::lock_guard<std::mutex> lock(Closing().lock);
  return Closing().counts;
}

namespace {

// Takes the listed clients whose threads have ended off the list, at most
// `most` (under the lock).
std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> TakeEnded(ClosingClients& closing, size_t most) {
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> ended;
  auto& list = closing.list;
  while (!closing.endedListed.empty() && ended.size() < most) {
    const size_t i = closing.endedListed.back()->listIndex;
    closing.endedListed.pop_back();
    ended.push_back(std::move(list[i]));
    if (i + 1 != list.size()) {
      list[i] = std::move(list.back());
      list[i]->listIndex = i;
    }
    list.pop_back();
  }
  closing.joining += ended.size();
  return ended;
}

// Joins them (each has ended but for its last return: the join does not
// wait) and frees them, then counts them reaped (without the lock).
void JoinEnded(ClosingClients& closing, std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>>& ended) {
  for (auto& core : ended) {
    core->thread.join();
    core.reset();
  }
  {
    std::lock_guard<std::mutex> lock(closing.lock);
    closing.joining -= ended.size();
    closing.counts.reaped += ended.size();
  }
  ended.clear();
  closing.ended.notify_all();
}

void ReapClosedThreads() {
  ClosingClients& closing = Closing();
  std::unique_lock<std::mutex> lock(closing.lock);
  for (;;) {
    closing.work.wait(lock, [&closing] {
      return !closing.endedListed.empty() || !closing.toWake.empty() || closing.reaperStop;
    });
    if (closing.reaperStop) return;
    // A crowd let go in one step is taken together: the game's thread then
    // finds the reaper awake (no wake-up to pay) for the rest of it.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> wake;
    wake.swap(closing.toWake);
    auto ended = TakeEnded(closing, SIZE_MAX);
    lock.unlock();
    for (const auto& core : wake) core->Wake();
    wake.clear();
    JoinEnded(closing, ended);
    lock.lock();
  }
}

}  // namespace

void WebSocket_ReapClosed() {
  // Only when no reaper could be started: a few a pass.
  ClosingClients& closing = Closing();
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> ended;
  {
    std::lock_guard<std::mutex> lock(closing.lock);
    if (closing.reaper.joinable() || closing.endedListed.empty()) return;
    ended = TakeEnded(closing, 8);
  }
  JoinEnded(closing, ended);
}

void WebSocket_FinishClosing(Clock::time_point until) {
  ClosingClients& closing = Closing();
  std::unique_lock<std::mutex> lock(closing.lock);
  // Every listed thread has ended (the reaper takes them off the list as
  // they do) and none is being joined.
  const auto allEnded = [&closing] {
    return closing.joining == 0 && closing.endedListed.size() == closing.list.size();
  };
  // The connections still closing are cut early enough that their threads
  // end, and are joined, within the bound.
  const Clock::time_point cutAt = until - std::chrono::milliseconds(kWebSocketCutReserveMilliseconds);
  // The threads the reaper has not woken yet are woken here.
  {
    std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> wake;
    wake.swap(closing.toWake);
    lock.unlock();
    for (const auto& core : wake) core->Wake();
    wake.clear();
    lock.lock();
  }
  closing.ended.wait_until(lock, cutAt, allEnded);
  if (!allEnded()) {
    // The time is spent: the connections still closing are cut, which ends
    // each thread wherever it waits (its socket reset, its wait woken).
    for (const auto& core : closing.list) {
      if (core->finished) continue;
      core->abort = true;
      {
        std::lock_guard<std::mutex> hold(core->socketLock);
        if (core->socket >= 0) {
          const linger cut{1, 0};
          ::setsockopt(core->socket, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
          ::shutdown(core->socket, SHUT_RDWR);
        }
      }
      core->Wake();
    }
    const auto grace = Clock::now() + std::chrono::milliseconds(kNetworkCutGraceMilliseconds);
    closing.ended.wait_until(lock, std::max(until, grace), allEnded);
  }
  // The reaper is told to stop; what is still listed is joined here when it
  // has ended, and otherwise is in a call of the system's that nothing
  // wakes (a name being resolved): it ends on its own, holding what it
  // uses. What it had queued is freed now, while the queues' storage is
  // there for it (the thread's own clearing then finds nothing).
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> list;
  list.swap(closing.list);
  closing.endedListed.clear();
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> ended;
  for (auto& core : list) {
    if (core->finished) {
      ended.push_back(std::move(core));
      continue;
    }
    ++closing.counts.leftRunning;
    core->listed = false;
    {
      std::lock_guard<std::mutex> hold(core->sendLock);
      core->sendClosed = true;
      core->directFd = -1;
      core->queue.Clear();
    }
    core->thread.detach();
  }
  closing.joining += ended.size();
  closing.reaperStop = true;
  std::thread reaper = std::move(closing.reaper);
  lock.unlock();
  closing.work.notify_all();
  if (reaper.joinable()) reaper.join();
  JoinEnded(closing, ended);
  lock.lock();
  closing.reaperStop = false;
}
