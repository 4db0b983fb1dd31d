// The debugger's side of the link for tests: a TCP client on 127.0.0.1 that
// does the handshake, shows the token, builds requests and reads replies,
// while the test's own thread ticks the link (or a client thread talks to a
// main thread waiting in the break loop).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Debug/Debug_Main.h"
#include "Network/Network_Socket.h"
#include "network/NetworkTestSupport.h"
#include "support/TestPatience.h"

namespace debugtest {

// A request under construction: header {magic, 44, length, command}.
class Request {
 public:
  explicit Request(uint32_t command) {
    U32(0xBE11C0DEu);
    U32(44);
    U32(0);
    U32(command);
  }
  Request& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    return *this;
  }
  Request& U64(uint64_t v) {
    U32(uint32_t(v));
    return U32(uint32_t(v >> 32));
  }
  Request& F64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return U64(bits);
  }
  Request& Str(const std::string& text) {
    U32(uint32_t(text.size() + 1));
    bytes += text;
    bytes.push_back('\0');
    return *this;
  }
  Request& Raw(const std::string& raw) {
    bytes += raw;
    return *this;
  }
  // The bytes with the length word filled in (or forced).
  std::string Bytes(int64_t length = -1) const {
    std::string out = bytes;
    const uint32_t n = length < 0 ? uint32_t(out.size()) : uint32_t(length);
    for (int i = 0; i < 4; ++i) out[8 + i] = char(n >> (8 * i));
    return out;
  }
  std::string bytes;
};

// The handshake as a debugger speaks it: the link's greeting (18 bytes,
// "CV:Corvid-Connect" and a NUL), the debugger's answer (the proof words,
// 16 and 0), the link's reply (12 bytes), then the request that shows the
// token (command 0, the token as a string).
constexpr size_t kGreetingBytes = 18, kGreetingReplyBytes = 12;
inline std::string GreetingAnswer() {
  uint32_t proof[4];
  Network_ProofWords(proof);
  Request answer(0);
  answer.bytes.clear();
  answer.U32(proof[0]).U32(proof[1]).U32(16).U32(0);
  return answer.bytes;
}
inline std::string TokenRequest(const char* token) {
  Request t(0);
  t.Str(token);
  return t.Bytes();
}

// Reads a reply's fields in order.
class Reader {
 public:
  explicit Reader(std::string data) : m_data(std::move(data)) {}
  uint32_t U32() {
    uint32_t v = 0;
    if (m_pos + 4 <= m_data.size())
      for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(m_data[m_pos + i])) << (8 * i);
    m_pos += 4;
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  uint16_t U16() {
    uint16_t v = 0;
    if (m_pos + 2 <= m_data.size()) v = uint16_t(uint8_t(m_data[m_pos]) | uint8_t(m_data[m_pos + 1]) << 8);
    m_pos += 2;
    return v;
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    return lo | uint64_t(U32()) << 32;
  }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double F64() {
    const uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // A reply string: u32 (length + 1), the text, its zero.
  std::string Str() {
    const uint32_t n = U32();
    if (n == 0 || m_pos + n > m_data.size()) {
      m_pos = m_data.size() + 1;
      return "<bad string>";
    }
    std::string text = m_data.substr(m_pos, n - 1);
    m_pos += n;
    return text;
  }
  void Skip(size_t n) { m_pos += n; }
  size_t Left() const { return m_pos <= m_data.size() ? m_data.size() - m_pos : 0; }
  bool Overrun() const { return m_pos > m_data.size(); }
  size_t Position() const { return m_pos; }

 private:
  std::string m_data;
  size_t m_pos = 0;
};

// A debugger connection. `pump` runs between reads (the test ticks the link
// there; null when another thread serves it).
class Client {
 public:
  using Pump = std::function<void()>;
  explicit Client(int port, Pump pump) : m_pump(std::move(pump)) {
    fd = nettest::RawConnect(port);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetPump(Pump pump) { m_pump = std::move(pump); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }

  // Reads exactly n bytes (pumping while waiting); false on close or after
  // `seconds`.
  bool ReadExact(size_t n, std::string* out, double seconds = -1) {
    const auto end = seconds < 0 ? testpatience::Deadline()
                                 : std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (m_pending.size() < n) {
      if (m_pump) m_pump();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2) > 0) {
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          closedByPeer = true;
          return false;
        }
        m_pending.append(buffer, size_t(got));
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
    *out = m_pending.substr(0, n);
    m_pending.erase(0, n);
    return true;
  }

  // The greeting, the answer and the server's reply; then the token.
  bool Handshake(const char* token) {
    std::string greeting;
    if (!ReadExact(kGreetingBytes, &greeting) || greeting.compare(0, 17, "CV:Corvid-Connect") != 0) return false;
    if (!Send(GreetingAnswer())) return false;
    std::string reply;
    if (!ReadExact(kGreetingReplyBytes, &reply)) return false;
    return !token || Send(TokenRequest(token));
  }

  // One whole reply {magic, length, ...}, or "" when none came.
  std::string Reply(double seconds = -1) {
    if (seconds < 0) seconds = testpatience::SecondsLeft();
    std::string head, rest;
    if (!ReadExact(8, &head, seconds)) return "";
    Reader r(head);
    r.U32();
    const uint32_t length = r.U32();
    if (length < 8 || !ReadExact(length - 8, &rest, seconds)) return "";
    return head + rest;
  }

  // True when the peer closed the connection within `seconds`.
  bool WaitClosed(double seconds = 120) {
    std::string ignored;
    ReadExact(size_t(1) << 30, &ignored, seconds);
    return closedByPeer;
  }

  int fd = -1;
  bool closedByPeer = false;

 private:
  Pump m_pump;
  std::string m_pending;
};

// A connection to the link begun without waiting; -1 when no descriptor
// could be had. An abortive one is reset when it is closed, so that a flood
// of thousands leaves no ports waiting out their TIME_WAIT.
inline int BeginConnect(int port, bool abortive = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (abortive) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// True when the link has closed the connection (or it failed); what has
// come on it is read and dropped.
inline bool Gone(int fd) {
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A local program flooding the link, on a thread of its own, for at most
// `limit` attempts: `renewing` connections kept open and renewed as the link
// closes them, or `perSecond` new connections a second, each kept until the
// link closes it or `keptOpen` newer ones are open. Each renewing connection
// sends `opening` once it is connected (8 of the handshake's 16 bytes, say).
// Once spent, what is open stays so until the flood ends.
class Flood {
 public:
  Flood(int port, int renewing, int perSecond, int limit = INT_MAX, size_t keptOpen = 100, bool abortive = false,
        std::string opening = "") {
    m_thread = std::thread([=, this] {
      std::deque<int> open;
      std::vector<int> renewed(size_t(renewing), -1);
      std::vector<bool> opened(size_t(renewing), false);
      auto next = std::chrono::steady_clock::now();
      while (!m_stop && attempts < limit) {
        if (renewing > 0) {
          for (size_t i = 0; i < renewed.size(); ++i) {
            int& fd = renewed[i];
            if (attempts >= limit) break;
            if (fd >= 0 && !Gone(fd)) {
              // Sent once the connection is up (a send before fails).
              if (!opened[i] && !opening.empty())
                opened[i] = ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) == ssize_t(opening.size());
              continue;
            }
            if (fd >= 0) ::close(fd);
            fd = BeginConnect(port, abortive);
            opened[i] = false;
            ++attempts;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        next += std::chrono::microseconds(1000000 / perSecond);
        std::this_thread::sleep_until(next);
        const int fd = BeginConnect(port, abortive);
        if (fd >= 0) {
          open.push_back(fd);
          ++attempts;
        }
        while (!open.empty() && (open.size() > keptOpen || Gone(open.front()))) {
          ::close(open.front());
          open.pop_front();
        }
      }
      while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int fd : open) ::close(fd);
      for (int fd : renewed)
        if (fd >= 0) ::close(fd);
    });
  }
  ~Flood() {
    m_stop = true;
    m_thread.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  std::atomic<int> attempts{0};

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// One attempt of a debugger that carries the token, on a thread of its own:
// connect, handshake, token. This thread calls `poll` (which ticks the link)
// meanwhile until the link counts it as the debugger, the attempt has
// failed, `polls` calls have passed since the token went (how soon the
// debugger's own thread gets through its handshake on a loaded machine is not
// the link's doing) or the program's deadline has come.
// Then the debugger leaves again (with `cutShort`, one still waiting for its
// greeting or reply gives up at once), and the link is polled until it has
// let it go. True when it got in.
inline bool DebuggerAttempt(int port, const std::function<void()>& poll, int polls = INT_MAX, bool cutShort = false) {
  std::atomic<int> state{0};  // 0 under way, 1 token sent, 2 failed
  std::atomic<bool> leave{false};
  std::atomic<int> fd{-1};
  std::thread debugger([&] {
    Client client(port, nullptr);
    fd = client.fd;
    const bool shaken = client.fd >= 0 && client.Handshake(Debug_ServerToken());
    state = shaken ? 1 : 2;
    while (shaken && !leave && !Gone(client.fd)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (shaken && !leave) state = 2;  // closed by the link
    client.Close();
  });
  bool in = false;
  const auto end = testpatience::Deadline();
  for (int i = 0; i < polls && !in && state != 2 && std::chrono::steady_clock::now() < end;) {
    poll();
    in = g_DebugConnected;
    if (state == 1) ++i;
  }
  leave = true;
  if (cutShort && !in && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  debugger.join();
  for (int i = 0; i < 500 && g_DebugConnected; ++i) poll();
  return in;
}

}  // namespace debugtest
