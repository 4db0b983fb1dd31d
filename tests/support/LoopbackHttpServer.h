// A plain HTTP server on 127.0.0.1 for tests of the HTTP client: a thread of
// the test that answers every GET with one fixed response. With `hold`, it
// accepts `hold` connections before it answers any of them, so that a test
// can see that many requests running at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
 public:
  // Serves `connections` requests with `body` and the extra header lines.
  LoopbackHttpServer(std::string body, int connections, std::string extraHeaders = "", int hold = 0)
      : m_body(std::move(body)), m_headers(std::move(extraHeaders)) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_socket, 16) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port = ntohs(address.sin_port);
    m_thread = std::thread([this, connections, hold] { Serve(connections, hold); });
  }
  ~LoopbackHttpServer() {
    m_stop = true;
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (m_socket >= 0) ::close(m_socket);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string Url(const char* path = "/data") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // A port on which nothing listens (bound, then closed again).
  static int ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
  }

  int port = 0;
  std::atomic<int> accepted{0};

 private:
  void Answer(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                                 "\r\nConnection: close\r\n" + m_headers + "\r\n" + m_body;
    for (size_t sent = 0; sent < response.size();) {
      const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::close(client);
  }
  void Serve(int connections, int hold) {
    std::vector<int> held;
    for (int i = 0; i < connections && !m_stop; ++i) {
      const int client = ::accept(m_socket, nullptr, nullptr);
      if (client < 0) break;
      ++accepted;
      if (int(held.size()) < hold) {
        held.push_back(client);
        if (int(held.size()) < hold) continue;
        for (int c : held) Answer(c);
        continue;
      }
      Answer(client);
    }
  }

  std::string m_body;
  std::string m_headers;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
