// Peers on 127.0.0.1 that read at a ration: a listener whose thread takes
// every connection that comes, answers its opening as the server it plays (a
// WebSocket upgrade; the engine's greeting, the answer and the reply; nothing
// for a raw one), then reads at most a number of bytes a second from each (0:
// nothing at all; below 0: all that comes), and notes each connection's end (the end of its stream or
// a reset), closing its descriptor then. A connection whose peer reads nothing sees only a reset, since a
// stream's end comes behind what was sent. Small receive buffers (4 KiB by
// default) make what the engine sends wait on its side soon. Used by the
// tests and the benchmark of closing connections.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_Socket.h"
#include "network/NetworkTestSupport.h"

namespace nettest {

class RationedPeers {
 public:
  enum Opening { kWebSocket, kPacket, kRaw };
  RationedPeers(Opening opening, int bytesPerSecond, int receiveBuffer = 4096)
      : m_opening(opening), m_rate(bytesPerSecond) {
    m_listener = LoopbackListener(&port, receiveBuffer);
    ::listen(m_listener, 4096);
    m_thread = std::thread([this] { Serve(); });
  }
  ~RationedPeers() {
    m_stop = true;
    m_thread.join();
    for (const Connection& c : m_connections)
      if (c.fd >= 0) ::close(c.fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  RationedPeers(const RationedPeers&) = delete;
  RationedPeers& operator=(const RationedPeers&) = delete;

  // Connections whose opening is through, and those whose end was seen.
  int Opened() const { return m_opened; }
  int Ended() const { return m_ended; }
  // The bytes read after the openings, in all.
  uint64_t Read() const { return m_read; }

  int port = 0;

 private:
  struct Connection {
    int fd;
    double allowance;  // bytes it may read now
    bool ended;
  };

  // Reads until `until` (when given) shows in what came or `most` bytes came,
  // within 10 s.
  std::string ReadUntil(int fd, const char* until, size_t most) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!until || got.find(until) == std::string::npos) && got.size() < most &&
           std::chrono::steady_clock::now() < end && !m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char c[4096];
      const ssize_t n = ::recv(fd, c, std::min(sizeof c, most - got.size()), 0);
      if (n <= 0) break;
      got.append(c, size_t(n));
    }
    return got;
  }
  bool Open(int fd) {
    if (m_opening == kWebSocket) {
      const std::string request = ReadUntil(fd, "\r\n\r\n", kWebSocketRequestMost);
      const size_t at = request.find("Sec-WebSocket-Key: ");
      if (at == std::string::npos) return false;
      const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
      return SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             WebSocket_AcceptValue(key) + "\r\n\r\n");
    }
    if (m_opening == kPacket) {
      if (!SendAll(fd, std::string(kNetworkGreeting, sizeof kNetworkGreeting))) return false;
      if (ReadUntil(fd, nullptr, 16).size() != 16) return false;
      uint32_t proof[4];
      Network_ProofWords(proof);
      const uint32_t words[3] = {proof[2], proof[3], 12};
      std::string reply(12, '\0');
      for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) reply[size_t(w * 4 + b)] = char(words[w] >> (8 * b));
      return SendAll(fd, reply);
    }
    return true;
  }
  void Serve() {
    constexpr int kTickMs = 10;
    std::vector<char> sink(65536);
    std::vector<pollfd> polls;
    while (!m_stop) {
      polls.assign(1, pollfd{m_listener, POLLIN, 0});
      for (const Connection& c : m_connections) polls.push_back({c.ended ? -1 : c.fd, POLLRDHUP, 0});
      ::poll(polls.data(), polls.size(), kTickMs);
      if (polls[0].revents & POLLIN) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd >= 0 && Open(fd)) {
          m_connections.push_back({fd, 0, false});
          ++m_opened;
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
      for (size_t i = 0; i < m_connections.size(); ++i) {
        Connection& c = m_connections[i];
        if (c.ended) continue;
        c.allowance = m_rate < 0 ? 1e18 : std::min(c.allowance + m_rate * kTickMs / 1000.0, double(sink.size()));
        while (c.allowance >= 1) {
          const ssize_t n =
              ::recv(c.fd, sink.data(), size_t(std::min(c.allowance, double(sink.size()))), MSG_DONTWAIT);
          if (n <= 0) break;
          c.allowance -= double(n);
          m_read += uint64_t(n);
        }
        // Its end: a reset, or the end of its stream once everything before
        // it was read.
        const short r = i + 1 < polls.size() ? polls[i + 1].revents : 0;
        if (r & (POLLERR | POLLHUP)) {
          c.ended = true;
        } else if (r & POLLRDHUP) {
          char probe;
          c.ended = ::recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        }
        if (c.ended) {
          // Its end seen, its descriptor goes.
          ::close(c.fd);
          c.fd = -1;
          ++m_ended;
        }
      }
    }
  }

  const Opening m_opening;
  const int m_rate;
  int m_listener = -1;
  std::vector<Connection> m_connections;
  std::atomic<int> m_opened{0};
  std::atomic<int> m_ended{0};
  std::atomic<uint64_t> m_read{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace nettest
