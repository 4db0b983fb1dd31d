// Test peers on 127.0.0.1: an HTTP server whose answers a test scripts (a
// handler per connection, on a thread of its own, that may pause on a gate the
// test opens), and Python peers (TLS and WebSocket servers) started as child
// processes that print their port.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPatience.h"

namespace nettest {

// One request as the server read it: the head (request line and headers)
// and the body its Content-Length announced.
struct HttpExchange {
  std::string head;
  std::string body;
  bool Has(const std::string& text) const { return head.find(text) != std::string::npos; }
};

// A plain TCP client of the test's own, connected to `port` on 127.0.0.1, for
// peers that do not follow the engine's side of the protocol; -1 when the
// connect fails. A receive buffer size above 0 is set before the connect (a
// small one soon fills when the client never reads).
inline int RawConnect(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP listener on 127.0.0.1 at a port the system picks (written to
// *port), with a receive buffer of that size when above 0 (the accepted
// connections take it); -1 when it cannot be made.
inline int LoopbackListener(int* port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// The process's resident size in bytes (0 when it cannot be read).
inline int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * 4096;
}

// The entries of a folder of /proc ("/proc/self/task": the process's
// threads; "/proc/self/fd": its descriptors); 0 when it cannot be read.
inline int FolderEntries(const char* folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
inline int Threads() { return FolderEntries("/proc/self/task"); }

// The process's mapped address space in bytes (0 when it cannot be read):
// what it gives back to the system makes it smaller.
inline int64_t AddressSpaceBytes() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return int64_t(pages) * 4096;
}

inline bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// A whole answer with "Connection: close"; Content-Length unless told not to.
inline std::string Response(int status, const std::string& body, const std::string& headers = "",
                            bool withLength = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + headers;
  if (withLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// Opened once by the test; waiters pass (or give up after 20 seconds).
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait_until(lock, testpatience::Deadline(), [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_open = false;
};

class ScriptedHttpServer {
 public:
  // Called with the connection and what was read; it writes the answer. The
  // connection is closed after it returns.
  using Handler = std::function<void(int fd, const HttpExchange& request)>;

  // `keepRequests` false: nothing is kept (long runs).
  explicit ScriptedHttpServer(Handler handler, bool keepRequests = true)
      : m_handler(std::move(handler)), m_keep(keepRequests) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_socket, 64) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedHttpServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (auto& c : m_connections) c->thread.join();
    if (m_socket >= 0) ::close(m_socket);
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::vector<HttpExchange> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  // Waits (20 seconds at most) until n requests were read.
  bool WaitForRequests(size_t n) {
    const auto end = testpatience::Deadline();
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_count >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  int port = 0;

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_socket, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      // Connections that ended are joined as new ones come.
      for (size_t i = 0; i < m_connections.size();) {
        if (m_connections[i]->done) {
          m_connections[i]->thread.join();
          m_connections[i] = std::move(m_connections.back());
          m_connections.pop_back();
        } else {
          ++i;
        }
      }
      const int client = ::accept(m_socket, nullptr, nullptr);
      if (client < 0) continue;
      // Answers written in pieces leave at once, not after the peer's
      // delayed acknowledgement.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_unique<Connection>();
      Connection* c = connection.get();
      c->thread = std::thread([this, client, c] {
        Answer(client);
        c->done = true;
      });
      m_connections.push_back(std::move(connection));
    }
  }
  void Answer(int client) {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(client);
        return;
      }
      data.append(buffer, size_t(n));
    }
    HttpExchange request{data.substr(0, headEnd + 4), data.substr(headEnd + 4)};
    size_t length = 0;
    std::string lower = request.head;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = size_t(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
    while (request.body.size() < length) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, size_t(n));
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_keep) m_requests.push_back(request);
      ++m_count;
    }
    m_handler(client, request);
    ::shutdown(client, SHUT_WR);
    // Let the client see the end before the socket goes.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Handler m_handler;
  bool m_keep;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::unique_ptr<Connection>> m_connections;
  std::mutex m_lock;
  std::vector<HttpExchange> m_requests;
  size_t m_count = 0;
};

// A child process running a Python peer from tests/network/peers/ with the
// given arguments; it prints its port on its first output line. A peer that
// takes commands reads them a line at a time on its standard input and
// answers each with one line (Ask). Killed and reaped when the object goes.
class PythonPeer {
 public:
  PythonPeer(const std::string& script, const std::vector<std::string>& args) {
    // Everything the child needs is made before the fork: it only execs.
    // The system interpreter, which has the Debian modules (websockets).
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all{python, "-u", script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::close(out[0]);
      ::close(out[1]);
      ::close(in[0]);
      ::close(in[1]);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    m_in = in[1];
    m_out = ::fdopen(out[0], "r");
    const std::string first = ReadLine(testpatience::MillisecondsLeft());
    if (!first.empty()) port = std::atoi(first.c_str());
  }
  ~PythonPeer() {
    if (m_in >= 0) ::close(m_in);
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out) std::fclose(m_out);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // Sends one command line and gives the answer line without its end ("" when
  // none came within the time: by default until the program's deadline).
  std::string Ask(const std::string& command, int timeoutMs = -1) {
    if (timeoutMs < 0) timeoutMs = testpatience::MillisecondsLeft();
    // A peer that has gone must fail the test, not end the program.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    const std::string line = command + "\n";
    if (m_in < 0 || ::write(m_in, line.data(), line.size()) != ssize_t(line.size())) return "";
    return ReadLine(timeoutMs);
  }

  // The next line the peer prints by itself ("" when none came within the
  // time).
  std::string Line(int timeoutMs) { return ReadLine(timeoutMs); }

  int port = 0;

 private:
  // The peer writes one line per command and waits for the next, so nothing
  // is left in the stream's buffer between lines and polling its descriptor
  // tells whether a line is coming.
  std::string ReadLine(int timeoutMs) {
    if (!m_out) return "";
    pollfd p{::fileno(m_out), POLLIN, 0};
    char line[16384] = {};
    if (::poll(&p, 1, timeoutMs) <= 0 || !std::fgets(line, sizeof line, m_out)) return "";
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  pid_t m_pid = -1;
  int m_in = -1;
  FILE* m_out = nullptr;
};

}  // namespace nettest
