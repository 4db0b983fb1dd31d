// The WebSocket client (see Network_WebSocketClient.h).
//
// Sections: the URL parser, the handshake, the client's shared state, the
// service (its loop, the connect, the handshake, frames, the close), the
// interface, the game's end.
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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



namespace websocket_client {

// One run of the service's thread (below).
struct ServiceThread;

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

// The most the service hands the kernel in one send.
constexpr size_t kSendChunk = size_t(64) << 10;
// The most it reads from one client in one turn (in reads of its buffer):
// a server sending without end cannot hold the others up.
constexpr int kReadsPerTurn = 16;
constexpr size_t kReadBuffer = size_t(64) << 10;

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

enum class Io { kOk, kAgain, kClosed, kError };

Io CurlReceive(CURL* curl, uint8_t* buffer, size_t capacity, size_t* n) {
  *n = 0;
  const CURLcode code = curl_easy_recv(curl, buffer, capacity, n);
  if (code == CURLE_AGAIN) return Io::kAgain;
  if (code != CURLE_OK) return Io::kError;
  return *n == 0 ? Io::kClosed : Io::kOk;
}

// What the kernel takes of `size` bytes now (*n, perhaps fewer), never
// waiting: kAgain when it takes none.
Io CurlSend(CURL* curl, const void* data, size_t size, size_t* n) {
  *n = 0;
  const CURLcode code = curl_easy_send(curl, data, size, n);
  if (code == CURLE_AGAIN) return Io::kAgain;
  return code == CURLE_OK ? Io::kOk : Io::kError;
}

}  // namespace

struct WinHTTPWebSocketClient::Core {
  Core(int32_t id, const WebSocketURL& u, const char* sub) : socketId(id), url(u), subProtocol(sub ? sub : "") {}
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

  std::atomic<bool> stop{false};
  std::atomic<int64_t> stopAt{0};  // the stop's time, steady-clock nanoseconds
  // Among the service's clients to look at (see Poke).
  std::atomic<bool> poked{false};
  // The service is done with it (its connection closed); let go by its
  // owner. Both under the service's lock.
  std::atomic<bool> done{false};
  bool letGo = false;
  // The service's thread that drives it (the one running as it was made).
  std::shared_ptr<websocket_client::ServiceThread> service;

  // What only the service touches: where the client is, its connection and
  // the state of the step it is in.
  enum class Stage { kConnecting, kRequest, kReply, kErrorBody, kOpen, kSendRest, kLinger, kDone };
  struct Drive {
    Stage stage = Stage::kConnecting;
    CURL* curl = nullptr;
    curl_socket_t fd = CURL_SOCKET_BAD;
    // libcurl writes the text of every failure of the handle here, for as
    // long as the handle lives.
    char message[CURL_ERROR_SIZE] = {};
    bool due = false;                    // to be looked at in this turn
    short events = 0;                    // what the service waits on its socket for
    short revents = 0;                   // what the last wait found
    Clock::time_point next = Clock::time_point::max();  // looked at then without an event
    // The handshake: the request and how much of it went, the key, the
    // answer, an error's body and how much of it is wanted.
    std::string request;
    size_t requestSent = 0;
    std::string key;
    std::string reply;
    std::string body;
    size_t bodyWanted = 0;
    Clock::time_point deadline;
    // Frames.
    std::unique_ptr<WebSocketReader> reader;
    bool ended = false;        // a close is queued: the rest goes, then the close
    bool serverClosed = false; // the server's close came first
    bool lost = false;         // the connection failed or was dropped
    bool dropped = false;      // dropped: its server stopped reading
    bool full = false;         // the kernel took not all of the queue at the last try
    bool idle = true;          // nothing was queued at the last try
    Clock::time_point progressAt;  // when the kernel last took queued bytes
    // The linger after the close.
    size_t budget = 0;
    Clock::time_point lingerLast, quietEnd;
    int kernelQueued = 0;  // the kernel's queue at the last look past the budget
  } drive;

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
  // The latest a close may run to: `natural`, and kClosingMilliseconds
  // after the client was let go.
  Clock::time_point CloseBy(Clock::time_point natural) const {
    if (!stop) return natural;
    const Clock::time_point stopped{Clock::duration(stopAt.load())};
    return std::min(natural, stopped + std::chrono::milliseconds(kClosingMilliseconds));
  }

  enum class Flow { kEmpty, kFull, kFailed };
  // Hands the kernel what is queued, as much as it takes now.
  Flow SendQueued(size_t* took) {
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
      const Io io = CurlSend(drive.curl, front, std::min(count, kSendChunk), &n);
      if (io == Io::kAgain) return Flow::kFull;
      if (io != Io::kOk) return Flow::kFailed;
      std::lock_guard<std::mutex> lock(sendLock);
      queue.Consume(n);
      *took += n;
      taken += n;
    }
  }
};

// ---------------------------------------------------------------------------
// The service

namespace websocket_client {

// One run of the service's thread: what its clients' owners hand it, and
// what it has. Under the service's lock.
struct ServiceThread {
  int wakeFd = -1;           // an eventfd the thread waits on with the sockets
  bool wakePending = false;  // written to since the thread last took its lists
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> added;  // new clients, not taken yet
  std::vector<std::shared_ptr<WinHTTPWebSocketClient::Core>> poked;  // clients whose owners changed something
  bool quit = false;    // told to end (it has no client left)
  bool exited = false;  // its loop has ended
  size_t live = 0;      // clients it has not ended
  size_t closing = 0;   // of them, let go by their owners
  // The game's end: the clients let go and still closing then are cut.
  Clock::time_point cutAt = Clock::time_point::max();

  void Wake() {
    if (wakePending || wakeFd < 0) return;
    wakePending = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
};

}  // namespace websocket_client

namespace {

using Core = WinHTTPWebSocketClient::Core;
using Stage = Core::Stage;
using websocket_client::ServiceThread;

// The service and its counts. Never freed: a thread left running at the
// game's end (see WebSocket_FinishClosing) finds it as it was, however late
// it ends.
struct Service {
  std::mutex lock;
  std::condition_variable changed;  // a client let go has ended, or a thread has exited
  std::shared_ptr<ServiceThread> current;  // the thread new clients go to (none when null)
  std::thread thread;
  WebSocketCounts counts;
};
// A program that ends without the game's end (a test's) still gives the
// clients it let go their time to close.
struct FinishAtExit {
  ~FinishAtExit() { WebSocket_FinishClosing(Clock::now() + std::chrono::milliseconds(kClosingMilliseconds)); }
};
Service& TheService() {
  static Service* const service = new Service;
  static const FinishAtExit finish;
  return *service;
}

// Has the service look at the client in its next turn (a message queued, the
// hold lifted, the client let go): one system call for a crowd of pokes that
// come before the service wakes.
void Poke(const std::shared_ptr<Core>& core) {
  if (core->done || !core->service || core->poked.exchange(true)) return;
  Service& s = TheService();
  std::lock_guard<std::mutex> lock(s.lock);
  if (core->done) return;
  core->service->poked.push_back(core);
  core->service->Wake();
}

// The service's thread: one turn takes what the owners handed it, lets
// libcurl make the connections, gives each client that has an event, a poke
// or a time come its step, and waits on every socket at once.
class ServiceLoop {
 public:
  explicit ServiceLoop(std::shared_ptr<ServiceThread> thread) : m_thread(std::move(thread)) {}
  void Run();

 private:
  bool Take();
  void Start(Core& k);
  void Curl();
  void Connected(Core& k, CURLcode result);
  void Step(Core& k);
  void StepRequest(Core& k);
  void StepReply(Core& k);
  void StepErrorBody(Core& k);
  void Open(Core& k, const std::string& rest);
  void StepOpen(Core& k);
  void StepSendRest(Core& k);
  void EnterLinger(Core& k);
  void StepLinger(Core& k);
  void Feed(Core& k, const uint8_t* data, size_t n);
  void Finish(Core& k, bool reset);
  void Wait();

  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* loop = static_cast<ServiceLoop*>(user);
    if (what == CURL_POLL_REMOVE)
      loop->m_curlFds.erase(fd);
    else
      loop->m_curlFds[fd] =
          short(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
    return 0;
  }
  static int OnTimer(CURLM*, long ms, void* user) {
    auto* loop = static_cast<ServiceLoop*>(user);
    loop->m_curlTimer = ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  const std::shared_ptr<ServiceThread> m_thread;
  CURLM* m_multi = nullptr;
  std::unordered_map<curl_socket_t, short> m_curlFds;  // what libcurl waits on
  std::vector<std::pair<curl_socket_t, int>> m_curlReady;  // what the last wait found of it
  Clock::time_point m_curlTimer = Clock::time_point::max();
  Clock::time_point m_cutAt = Clock::time_point::max();
  std::vector<std::shared_ptr<Core>> m_clients;
  std::vector<std::shared_ptr<Core>> m_added, m_poked;
  std::vector<pollfd> m_polls;
  std::vector<int> m_pollOf;  // each client's place in m_polls (-1: none)
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kReadBuffer);
  std::vector<WebSocketReader::Event> m_events;
};

void ServiceLoop::Run() {
  m_multi = curl_multi_init();
  if (m_multi) {
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, OnTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  }
  while (Take()) {
    // The game's end: what its owner let go and still closes is cut now.
    if (Clock::now() >= m_cutAt)
      for (const auto& k : m_clients)
        if (k->stop && k->drive.stage != Stage::kDone) Finish(*k, k->drive.stage >= Stage::kOpen);
    Curl();
    const auto now = Clock::now();
    for (const auto& k : m_clients) {
      Core::Drive& d = k->drive;
      if (d.stage == Stage::kDone) continue;
      if (d.due || d.revents || now >= d.next) {
        d.due = false;
        Step(*k);
        d.revents = 0;
      }
    }
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const std::shared_ptr<Core>& k) { return k->drive.stage == Stage::kDone; }),
                    m_clients.end());
    Wait();
  }
  // Told to end: no client is left (those the game's end found let go were
  // cut), but what was handed over since, or an owner still holds, is
  // closed here in any case (a thread the game's end left running ends so).
  Service& s = TheService();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    m_added.swap(m_thread->added);
  }
  for (auto& k : m_added) m_clients.push_back(std::move(k));
  m_added.clear();
  for (const auto& k : m_clients)
    if (k->drive.stage != Stage::kDone) {
      k->Fail();
      Finish(*k, k->drive.stage >= Stage::kOpen);
    }
  m_clients.clear();
  if (m_multi) curl_multi_cleanup(m_multi);
  // Every client is done: none is poked again, and those poked are let go
  // here (each holds this thread's record).
  {
    std::lock_guard<std::mutex> lock(s.lock);
    m_poked.swap(m_thread->poked);
    ::close(m_thread->wakeFd);
    m_thread->wakeFd = -1;
    m_thread->exited = true;
  }
  s.changed.notify_all();
  m_poked.clear();
}

bool ServiceLoop::Take() {
  uint64_t drained;
  [[maybe_unused]] const ssize_t n = ::read(m_thread->wakeFd, &drained, sizeof drained);
  {
    std::lock_guard<std::mutex> lock(TheService().lock);
    if (m_thread->quit) return false;
    m_added.swap(m_thread->added);
    m_poked.swap(m_thread->poked);
    m_thread->wakePending = false;
    m_cutAt = m_thread->cutAt;
  }
  for (auto& k : m_added) {
    m_clients.push_back(k);
    Start(*k);
  }
  m_added.clear();
  for (auto& k : m_poked) {
    k->poked = false;
    k->drive.due = true;
  }
  m_poked.clear();
  return true;
}

void ServiceLoop::Start(Core& k) {
  Core::Drive& d = k.drive;
  {
    std::lock_guard<std::mutex> lock(k.connectionLock);
    k.sendingRequest = true;
  }
  d.curl = m_multi ? curl_easy_init() : nullptr;
  if (!d.curl) {
    k.Say("Error opening WebSocket session (curl_easy_init)\n");
    k.Fail();
    return Finish(k, false);
  }
  if (!ValidSubProtocol(k.subProtocol)) {
    k.Say("Socket(%d): Error add request headers (the sub-protocol holds control characters)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  const WebSocketURL& url = k.url;
  const std::string base =
      std::string(url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + "/";
  curl_easy_setopt(d.curl, CURLOPT_URL, base.c_str());
  curl_easy_setopt(d.curl, CURLOPT_PRIVATE, &k);
  curl_easy_setopt(d.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(d.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(d.curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(d.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(d.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = Http_ExtraTrustedCAFile()) curl_easy_setopt(d.curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(d.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A lookup of the host name that has not answered when the client is let
  // go holds up neither the transfer's end nor its handle's: libcurl's
  // resolver thread is left to end on its own (it holds only what it frees
  // itself), so the service goes on at once wherever the lookup is.
  curl_easy_setopt(d.curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(d.curl, CURLOPT_ERRORBUFFER, d.message);
  if (curl_multi_add_handle(m_multi, d.curl) != CURLM_OK) {
    k.Say("Socket(%d): Error opening WebSocket connection (curl_multi_add_handle)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
}

void ServiceLoop::Curl() {
  if (!m_multi) return;
  int running = 0;
  for (const auto& [fd, mask] : m_curlReady) curl_multi_socket_action(m_multi, fd, mask, &running);
  m_curlReady.clear();
  if (Clock::now() >= m_curlTimer) {
    m_curlTimer = Clock::time_point::max();
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Core* k = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&k));
    if (k && k->drive.stage == Stage::kConnecting) Connected(*k, message->data.result);
  }
}

void ServiceLoop::Connected(Core& k, CURLcode result) {
  Core::Drive& d = k.drive;
  if (result != CURLE_OK) {
    k.Say("Socket(%d): Error opening WebSocket connection (%s)\n", k.socketId,
          d.message[0] ? d.message : curl_easy_strerror(result));
    k.Fail();
    return Finish(k, false);
  }
  if (curl_easy_getinfo(d.curl, CURLINFO_ACTIVESOCKET, &d.fd) != CURLE_OK || d.fd == CURL_SOCKET_BAD) {
    k.Say("Socket(%d): Error opening WebSocket connection (no socket)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  // The opening handshake.
  uint8_t nonce[16] = {};
  for (size_t filled = 0; filled < sizeof nonce;) {
    const ssize_t n = ::getrandom(nonce + filled, sizeof nonce - filled, 0);
    if (n <= 0) break;
    filled += size_t(n);
  }
  const WebSocketURL& url = k.url;
  d.key = Base64(nonce, 16);
  const bool defaultPort = url.port == (url.secure ? 443 : 80);
  d.request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host +
              (defaultPort ? "" : ":" + std::to_string(url.port)) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + d.key +
              "\r\nSec-WebSocket-Version: 13\r\n";
  if (!k.subProtocol.empty()) d.request += "Sec-WebSocket-Protocol: " + k.subProtocol + "\r\n";
  d.request += "User-Agent: Corvid\r\n\r\n";
  d.requestSent = 0;
  d.deadline = Clock::now() + std::chrono::seconds(10);
  d.stage = Stage::kRequest;
  d.due = true;
}

void ServiceLoop::Step(Core& k) {
  Core::Drive& d = k.drive;
  for (;;) {
    const Stage was = d.stage;
    // A client let go before it was open has nothing to close.
    if (k.stop && d.stage < Stage::kOpen) {
      k.Fail();
      return Finish(k, false);
    }
    switch (d.stage) {
      case Stage::kConnecting:
      case Stage::kDone:
        return;
      case Stage::kRequest:
        StepRequest(k);
        break;
      case Stage::kReply:
        StepReply(k);
        break;
      case Stage::kErrorBody:
        StepErrorBody(k);
        break;
      case Stage::kOpen:
        StepOpen(k);
        break;
      case Stage::kSendRest:
        StepSendRest(k);
        break;
      case Stage::kLinger:
        StepLinger(k);
        break;
    }
    if (d.stage == was) return;
  }
}

void ServiceLoop::StepRequest(Core& k) {
  Core::Drive& d = k.drive;
  // Every byte of the request, the server taking nothing for 10 s at most.
  const auto now = Clock::now();
  while (d.requestSent < d.request.size()) {
    size_t n = 0;
    const Io io = CurlSend(d.curl, d.request.data() + d.requestSent, d.request.size() - d.requestSent, &n);
    if (io == Io::kAgain) break;
    if (io != Io::kOk) {
      k.Say("Socket(%d): WebSocket connection failed (the request could not be sent)\n", k.socketId);
      k.Fail();
      return Finish(k, false);
    }
    d.requestSent += n;
    d.deadline = now + std::chrono::seconds(10);
  }
  if (d.requestSent < d.request.size()) {
    if (now >= d.deadline) {
      k.Say("Socket(%d): WebSocket connection failed (the request could not be sent)\n", k.socketId);
      k.Fail();
      return Finish(k, false);
    }
    d.events = POLLOUT;
    d.next = d.deadline;
    return;
  }
  d.request = std::string();
  {
    std::lock_guard<std::mutex> lock(k.connectionLock);
    k.sendingRequest = false;
    k.receivingResponse = true;
  }
  d.deadline = now + std::chrono::seconds(30);
  d.stage = Stage::kReply;
}

void ServiceLoop::StepReply(Core& k) {
  Core::Drive& d = k.drive;
  size_t headEnd = std::string::npos;
  bool peerEnded = false;
  while ((headEnd = d.reply.find("\r\n\r\n")) == std::string::npos) {
    if (d.reply.size() > kMaxUpgradeReply) {
      k.Say("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", k.socketId);
      k.Fail();
      return Finish(k, false);
    }
    if (Clock::now() >= d.deadline) {
      k.Say("Socket(%d): Bad response (no answer)\n", k.socketId);
      k.Fail();
      return Finish(k, false);
    }
    // Never more than one byte past the limit is read.
    size_t n = 0;
    const Io io = CurlReceive(d.curl, m_buffer.data(), kMaxUpgradeReply + 1 - d.reply.size(), &n);
    if (io == Io::kAgain) {
      d.events = POLLIN;
      d.next = d.deadline;
      return;
    }
    if (io != Io::kOk) {
      peerEnded = true;
      break;
    }
    d.reply.append(reinterpret_cast<const char*>(m_buffer.data()), n);
  }
  if (headEnd != std::string::npos && headEnd + 4 > kMaxUpgradeReply) {
    k.Say("Socket(%d): Bad response (the answer is larger than 16 KiB)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  if (headEnd == std::string::npos || peerEnded) {
    k.Say("Socket(%d): Bad response (the connection ended)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  const std::string head = d.reply.substr(0, headEnd + 2);
  const std::string rest = d.reply.substr(headEnd + 4);
  d.reply = std::string();
  unsigned status = 0;
  if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %u", &status) != 1) status = 0;
  if (status != 101) {
    k.Say("Socket(%d): Bad HTTP response code from server (%u)\n", k.socketId, status);
    // The error body: its announced length, else until the peer ends it,
    // never more than the reply limit, within 5 s.
    d.body = rest;
    const std::string lengthText = HeaderValue(head, "Content-Length");
    d.bodyWanted = lengthText.empty()
                       ? kMaxUpgradeReply
                       : std::min<size_t>(std::strtoul(lengthText.c_str(), nullptr, 10), kMaxUpgradeReply);
    d.deadline = Clock::now() + std::chrono::seconds(5);
    d.stage = Stage::kErrorBody;
    return;
  }
  if (!ContainsTokenNoCase(HeaderValue(head, "Upgrade"), "websocket") ||
      !ContainsTokenNoCase(HeaderValue(head, "Connection"), "upgrade")) {
    k.Say("Socket(%d): WebSocket upgrade failed (the answer does not upgrade to websocket)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  if (HeaderValue(head, "Sec-WebSocket-Accept") != AcceptFor(d.key)) {
    k.Say("Socket(%d): WebSocket upgrade failed (wrong Sec-WebSocket-Accept)\n", k.socketId);
    k.Fail();
    return Finish(k, false);
  }
  k.Say("Socket(%d): WebSocket connection established\n", k.socketId);
  Open(k, rest);
}

void ServiceLoop::StepErrorBody(Core& k) {
  Core::Drive& d = k.drive;
  while (d.body.size() < d.bodyWanted && Clock::now() < d.deadline) {
    size_t n = 0;
    const Io io = CurlReceive(d.curl, m_buffer.data(), kMaxUpgradeReply, &n);
    if (io == Io::kAgain) {
      d.events = POLLIN;
      d.next = d.deadline;
      return;
    }
    if (io != Io::kOk) break;
    d.body.append(reinterpret_cast<const char*>(m_buffer.data()), n);
  }
  if (d.body.size() > d.bodyWanted) d.body.resize(d.bodyWanted);
  size_t at = 0;
  while (at < d.body.size()) {
    size_t end = d.body.find('\n', at);
    if (end == std::string::npos) end = d.body.size();
    std::string line = d.body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    k.Say("Socket(%d): %s\n", k.socketId, line.c_str());
    at = end + 1;
  }
  k.Fail();
  Finish(k, false);
}

void ServiceLoop::Open(Core& k, const std::string& rest) {
  Core::Drive& d = k.drive;
  {
    std::lock_guard<std::mutex> lock(k.sendLock);
    if (!k.url.secure) k.directFd = int(d.fd);
  }
  k.SetConnected();
  d.reader = std::make_unique<WebSocketReader>(false, s_maxMessage);
  d.progressAt = Clock::now();
  d.idle = true;
  d.stage = Stage::kOpen;
  d.due = true;
  if (!rest.empty()) Feed(k, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
}

void ServiceLoop::Feed(Core& k, const uint8_t* data, size_t n) {
  Core::Drive& d = k.drive;
  d.reader->Feed(data, n, &m_events);
  for (WebSocketReader::Event& e : m_events) {
    switch (e.kind) {
      case WebSocketReader::Event::kMessage: {
        std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
        const uint64_t cost = e.data.size() + kWebSocketQueuedMessageCost;
        if (k.receivedBytes + cost > WebSocket_MaxQueued()) {
          // Unread messages past the bound: the connection closes as for a
          // message too long; those already queued stay readable.
          k.Say("Socket(%d): WebSocket messages left unread past %llu bytes, closing with %d\n", k.socketId,
                (unsigned long long)WebSocket_MaxQueued(), int(kWebSocketClose_TooBig));
          k.QueueClose(kWebSocketClose_TooBig, true);
          d.ended = true;
          break;
        }
        k.receivedBytes += cost;
        k.received.push_back(Core::Message{std::move(e.data), e.text});
        break;
      }
      case WebSocketReader::Event::kPing:
        k.QueueControl(kWebSocket_Pong, e.data.data(), e.data.size());
        break;
      case WebSocketReader::Event::kPong:
        break;
      case WebSocketReader::Event::kClose:
        // The close is answered with the code it came with.
        d.serverClosed = true;
        k.QueueClose(e.closeCode, e.closeCode != 0);
        d.ended = true;
        break;
      case WebSocketReader::Event::kError:
        k.Say("Socket(%d): WebSocket protocol error: %s\n", k.socketId, e.problem.c_str());
        k.QueueClose(e.closeCode, true);
        d.ended = true;
        break;
    }
    if (d.ended) break;  // nothing after a close is kept
  }
  m_events.clear();
}

void ServiceLoop::StepOpen(Core& k) {
  Core::Drive& d = k.drive;
  const auto now = Clock::now();
  const auto stall = std::chrono::microseconds(Network_SendStall());
  if (!d.ended && !k.stop) {
    // A queue that was empty starts its stall bound as something joins it.
    if (d.idle) d.progressAt = now;
    size_t took = 0;
    const Core::Flow flow = k.SendQueued(&took);
    d.idle = flow == Core::Flow::kEmpty;
    d.full = flow == Core::Flow::kFull;
    if (took > 0 || flow == Core::Flow::kEmpty) d.progressAt = now;
    if (flow == Core::Flow::kFailed) {
      d.lost = true;
    } else if (d.full && now - d.progressAt >= stall) {
      // The server has taken nothing of what waits for the stall bound: the
      // connection goes, its queue with it.
      size_t waiting;
      {
        std::lock_guard<std::mutex> lock(k.sendLock);
        waiting = k.queue.Size();
      }
      Network_NoteLoss(NetworkLoss_Dropped,
                       "Socket(%d): the peer took none of the %zu bytes waiting for it in %.3g s (the send stall "
                       "bound); it took %llu bytes in all, connection closed\n",
                       k.socketId, waiting, double(Network_SendStall()) / 1e6, (unsigned long long)k.taken.load());
      {
        std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
        k.closed = true;
      }
      d.lost = d.dropped = true;
    }
  }
  if (!d.lost && !d.ended && !k.stop) {
    for (int reads = 0;; ++reads) {
      if (reads == kReadsPerTurn) {
        d.due = true;  // more may wait: the next turn goes on
        break;
      }
      size_t n = 0;
      const Io io = CurlReceive(d.curl, m_buffer.data(), m_buffer.size(), &n);
      if (io == Io::kAgain) break;
      if (io != Io::kOk) {
        d.lost = true;
        break;
      }
      Feed(k, m_buffer.data(), n);
      if (d.ended) break;
    }
  }
  if (d.lost) {
    // Nothing more can go: what waits is freed now, and a server that
    // stopped reading sees the end at once.
    {
      std::lock_guard<std::mutex> lock(k.sendLock);
      k.directFd = -1;
      k.sendClosed = true;
      k.queue.Clear();
    }
    k.MarkClosed(false);
    return Finish(k, d.dropped);
  }
  if (d.ended || k.stop) {
    // Let go, or a close to send: what was queued goes first, the close
    // frame last, then the server's answer is waited for.
    if (!d.ended) k.QueueClose(kWebSocketClose_Normal, true);
    k.MarkClosed(false);
    d.stage = Stage::kSendRest;
    return;
  }
  d.events = short(POLLIN | (d.full ? POLLOUT : 0));
  d.next = d.full ? d.progressAt + stall : Clock::time_point::max();
}

void ServiceLoop::StepSendRest(Core& k) {
  Core::Drive& d = k.drive;
  const auto now = Clock::now();
  size_t took = 0;
  const Core::Flow flow = k.SendQueued(&took);
  if (flow == Core::Flow::kEmpty) return EnterLinger(k);
  if (flow == Core::Flow::kFailed) return Finish(k, true);
  if (took > 0) d.progressAt = now;
  const auto until = k.CloseBy(d.progressAt + std::chrono::microseconds(Network_SendStall()));
  if (now >= until) return Finish(k, true);
  d.events = POLLOUT;
  d.next = until;
}

void ServiceLoop::EnterLinger(Core& k) {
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
  Core::Drive& d = k.drive;
  const auto now = Clock::now();
  ::shutdown(d.fd, SHUT_WR);
  d.reader->Discard();
  d.budget = kLingerReadBudget;
  d.lingerLast = now + std::chrono::milliseconds(kLingerMostMilliseconds);
  d.quietEnd = now + std::chrono::milliseconds(kLingerMilliseconds);
  d.kernelQueued = 0;
  d.revents = 0;
  d.stage = Stage::kLinger;
}

void ServiceLoop::StepLinger(Core& k) {
  Core::Drive& d = k.drive;
  const auto now = Clock::now();
  const auto progressed = [&] {
    d.quietEnd = std::min(d.lingerLast, now + std::chrono::milliseconds(kLingerMilliseconds));
  };
  bool over = false;
  for (int reads = 0;;) {
    // The server's close has come (this end closed first): the wait is over.
    if (!d.serverClosed && d.reader->PeerClosed()) {
      over = true;
      break;
    }
    const auto closeBy = k.CloseBy(d.quietEnd);
    if (now >= closeBy) break;
    if (d.budget == 0) {
      // Readable data is always there, so only the end of the stream is
      // waited for; the kernel's queue is looked at every
      // kLingerLookMilliseconds.
      if (d.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        over = true;
        break;
      }
      int queued = 0;
      if (::ioctl(d.fd, FIONREAD, &queued) == 0 && queued > d.kernelQueued) {
        d.kernelQueued = queued;
        progressed();
      }
      d.events = POLLRDHUP;
      d.next = std::min(now + std::chrono::milliseconds(kLingerLookMilliseconds), k.CloseBy(d.quietEnd));
      return;
    }
    if (reads++ == kReadsPerTurn) {
      d.due = true;
      return;
    }
    size_t n = 0;
    const Io io = CurlReceive(d.curl, m_buffer.data(), std::min(m_buffer.size(), d.budget), &n);
    if (io == Io::kAgain) {
      d.events = POLLIN;
      d.next = closeBy;
      return;
    }
    if (io != Io::kOk) {
      over = true;
      break;
    }
    d.budget -= n;
    if (n > 0) progressed();
    d.reader->Feed(m_buffer.data(), n, &m_events);
    m_events.clear();
  }
  // Given up on: what the server has not acknowledged of what was sent (the
  // close frame among it) it may never read; it is told by a reset.
  int held = 0;
  Finish(k, !over && ::ioctl(d.fd, SIOCOUTQ, &held) == 0 && held > 0);
}

void ServiceLoop::Finish(Core& k, bool reset) {
  Core::Drive& d = k.drive;
  // Nothing more may be queued, and what was is freed here rather than by
  // whoever lets the state go (the game's thread).
  {
    std::lock_guard<std::mutex> lock(k.sendLock);
    k.sendClosed = true;
    k.directFd = -1;
    k.queue.Clear();
  }
  // What the owner who let go never reads goes with it.
  if (k.stop) {
    std::lock_guard<std::recursive_mutex> lock(k.receiveLock);
    k.received.clear();
    k.handedOut = Core::Message{};
  }
  Service& s = TheService();
  reset = reset && d.fd != CURL_SOCKET_BAD;
  if (reset) {
    // Cut with a reset as the socket closes: the server sees the end at
    // once, however much of what was sent it has still to read.
    const linger cut{1, 0};
    ::setsockopt(d.fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
  }
  // The connection closes with its handle.
  if (d.curl) {
    curl_multi_remove_handle(m_multi, d.curl);
    curl_easy_cleanup(d.curl);
    d.curl = nullptr;
  }
  d.fd = CURL_SOCKET_BAD;
  d.stage = Stage::kDone;
  d.reader.reset();
  d.request = d.reply = d.body = std::string();
  bool letGo;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.counts.resets += reset;
    k.done = true;
    --m_thread->live;
    letGo = k.letGo;
    if (letGo) {
      --m_thread->closing;
      ++s.counts.reaped;
    }
  }
  if (letGo) s.changed.notify_all();
}

void ServiceLoop::Wait() {
  m_polls.clear();
  m_pollOf.assign(m_clients.size(), -1);
  m_polls.push_back({m_thread->wakeFd, POLLIN, 0});
  for (const auto& [fd, events] : m_curlFds) m_polls.push_back({fd, events, 0});
  const size_t curlEnd = m_polls.size();
  auto next = std::min(m_curlTimer, m_cutAt);
  bool due = false;
  for (size_t i = 0; i < m_clients.size(); ++i) {
    Core::Drive& d = m_clients[i]->drive;
    due = due || d.due;
    if (d.stage == Stage::kConnecting) continue;
    next = std::min(next, d.next);
    if (d.events && d.fd != CURL_SOCKET_BAD) {
      m_pollOf[i] = int(m_polls.size());
      m_polls.push_back({int(d.fd), d.events, 0});
    }
  }
  int timeout = 1000;
  if (due) {
    timeout = 0;
  } else if (next != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    timeout = int(std::clamp<int64_t>(left, 0, 1000));
  }
  if (::poll(m_polls.data(), m_polls.size(), timeout) <= 0) return;
  for (size_t i = 1; i < curlEnd; ++i) {
    const short r = m_polls[i].revents;
    if (!r) continue;
    m_curlReady.emplace_back(m_polls[i].fd, ((r & POLLIN) ? CURL_CSELECT_IN : 0) |
                                                ((r & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                                                ((r & (POLLERR | POLLHUP)) ? CURL_CSELECT_ERR : 0));
  }
  for (size_t i = 0; i < m_clients.size(); ++i)
    if (m_pollOf[i] >= 0) m_clients[i]->drive.revents = m_polls[size_t(m_pollOf[i])].revents;
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface

WinHTTPWebSocketClient::WinHTTPWebSocketClient(int32_t socketId, const WebSocketURL& url, const char* subProtocol)
    : m_core(std::make_shared<Core>(socketId, url, subProtocol)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The client goes to the service's thread, which is started with the
  // first client (again after the game's end stopped it).
  Service& s = TheService();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.current) {
    auto thread = std::make_shared<ServiceThread>();
    thread->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (thread->wakeFd < 0) {
      g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (%s)\n", socketId,
                              std::strerror(errno));
      m_core->done = true;
      m_core->Fail();
      return;
    }
    try {
      s.thread = std::thread([thread] { ServiceLoop(thread).Run(); });
    } catch (const std::system_error& e) {
      ::close(thread->wakeFd);
      g_pDebugConsole->Output("Socket(%d): Error opening WebSocket connection (%s)\n", socketId, e.what());
      m_core->done = true;
      m_core->Fail();
      return;
    }
    s.current = std::move(thread);
    ++s.counts.threadsStarted;
  }
  m_core->service = s.current;
  s.current->added.push_back(m_core);
  ++s.current->live;
  ++s.counts.started;
  s.current->Wake();
}

WinHTTPWebSocketClient::~WinHTTPWebSocketClient() {
  Core& k = *m_core;
  k.stopAt = Clock::now().time_since_epoch().count();
  k.stop = true;
  if (!k.service) return;
  // The service closes the connection on its own (see the header) and
  // frees the client once it has.
  Service& s = TheService();
  std::lock_guard<std::mutex> lock(s.lock);
  if (k.done) return;
  k.letGo = true;
  ++k.service->closing;
  if (!k.poked.exchange(true)) {
    k.service->poked.push_back(std::move(m_core));
    k.service->Wake();
  }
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
      Poke(m_core);
    }
    return true;
  }
  if (!k.queue.Append(header, h)) return false;
  if (!k.queue.AppendMasked(bytes, length, key)) k.broken = true;
  Poke(m_core);
  return !k.broken;
}

void WinHTTPWebSocketClient::Hold(bool held) {
  Core& k = *m_core;
  std::lock_guard<std::mutex> lock(k.sendLock);
  k.held = held;
  if (!held) Poke(m_core);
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
  Poke(m_core);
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
// The game's end

size_t WebSocket_ClosingClients() {
  Service& s = TheService();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.current ? s.current->closing : 0;
}

WebSocketCounts WebSocket_Counts() {
  Service& s = TheService();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.counts;
}

void WebSocket_FinishClosing(Clock::time_point until) {
  Service& s = TheService();
  std::unique_lock<std::mutex> lock(s.lock);
  const std::shared_ptr<ServiceThread> thread = s.current;
  if (!thread) return;
  // The clients let go close together until the cut; those still closing
  // then are cut with a reset, which costs the service a few system calls
  // and its libcurl handle each: the cut comes earlier for a crowd (within
  // half of what is left of the bound).
  const auto reserve = std::min<Clock::duration>(
      std::chrono::milliseconds(kWebSocketCutReserveMilliseconds) +
          std::chrono::microseconds(int64_t(kWebSocketCutMicrosecondsEach) * int64_t(thread->closing)),
      std::max<Clock::duration>((until - Clock::now()) / 2, Clock::duration::zero()));
  thread->cutAt = until - reserve;
  thread->Wake();
  const auto bound = std::max(until, Clock::now() + std::chrono::milliseconds(kNetworkCutGraceMilliseconds));
  s.changed.wait_until(lock, bound, [&thread] { return thread->closing == 0; });
  thread->cutAt = Clock::time_point::max();
  const bool stuck = thread->closing > 0;
  // Clients still held by their owners keep the service running.
  if (!stuck && thread->live > 0) return;
  // The thread is told to end; later clients start another. One that does
  // not end within the bound (held in a call of the system's that nothing
  // wakes) is left to end on its own, with what it holds.
  thread->quit = true;
  thread->Wake();
  s.current.reset();
  std::thread ending = std::move(s.thread);
  s.changed.wait_until(lock, bound, [&thread] { return thread->exited; });
  if (!thread->exited) {
    ++s.counts.leftRunning;
    ending.detach();
    return;
  }
  lock.unlock();
  ending.join();
}
