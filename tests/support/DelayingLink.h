// A slow link to an X server for tests: a local X display of its own whose
// every connection is passed on to a real server's socket, with each piece
// of the server's answer handed on a fixed time after it came (a remote
// display over a slow network, an SSH forward across the world), or none
// once it seems frozen. What the client sends goes on at once. Stops with
// the object.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace delayinglink {

class Link {
 public:
  // Listens as a free X display from `firstNumber` on, passing each
  // connection on to the X display `server` (":N", a local server) with its
  // answers `delay` late. With `answeredConnections` >= 0, the server seems
  // to freeze when one connection more comes: from then on no answer of any
  // connection is handed on (a server stopped part way through a client's
  // start). Display() is empty when nothing could listen.
  Link(const std::string& server, std::chrono::milliseconds delay, int firstNumber, int answeredConnections = -1)
      : m_delay(delay), m_answeredConnections(answeredConnections) {
    m_serverPath = "/tmp/.X11-unix/X" + server.substr(1);
    for (int n = firstNumber; n < firstNumber + 300 && m_listen < 0; ++n) {
      const std::string number = std::to_string(n);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + number) || std::filesystem::exists("/tmp/.X" + number + "-lock"))
        continue;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + number;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
        m_listen = fd;
        m_display = ":" + number;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (m_listen >= 0) m_acceptor = std::thread([this] { Accept(); });
  }
  ~Link() {
    if (m_listen < 0) return;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen);
    for (auto& pair : m_pairs) pair->Stop();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& Display() const { return m_display; }

 private:
  // One client's connection and the server's end of it.
  struct Pair {
    int client = -1, server = -1;
    std::chrono::milliseconds delay{};
    const std::atomic<bool>* frozen = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<char>>> answers;
    bool closed = false;
    std::thread up, down, handOn;

    void Start() {
      up = std::thread([this] { Copy(client, server); });
      down = std::thread([this] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(server, chunk, sizeof chunk)) > 0;) {
          std::lock_guard<std::mutex> lock(mutex);
          answers.emplace_back(std::chrono::steady_clock::now() + delay, std::vector<char>(chunk, chunk + n));
          wake.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        wake.notify_all();
      });
      handOn = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          wake.wait(lock, [&] { return closed || !answers.empty(); });
          if (answers.empty()) break;
          const auto due = answers.front().first;
          if (wake.wait_until(lock, due, [&] { return closed && answers.empty(); })) break;
          if (std::chrono::steady_clock::now() < due) continue;
          std::vector<char> bytes = std::move(answers.front().second);
          answers.pop_front();
          lock.unlock();
          const bool sent = frozen->load() || WriteAll(client, bytes.data(), bytes.size());
          lock.lock();
          if (!sent) break;
        }
        // The server closed (or the client went): so does the client's end.
        ::shutdown(client, SHUT_RDWR);
      });
    }
    void Stop() {
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
      {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        answers.clear();
        wake.notify_all();
      }
      up.join();
      down.join();
      handOn.join();
      ::close(client);
      ::close(server);
    }
    static bool WriteAll(int fd, const char* bytes, size_t size) {
      while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
      }
      return true;
    }
    static void Copy(int from, int to) {
      char chunk[65536];
      for (ssize_t n; (n = ::read(from, chunk, sizeof chunk)) > 0;) {
        if (!WriteAll(to, chunk, static_cast<size_t>(n))) break;
      }
      ::shutdown(to, SHUT_WR);
    }
  };

  void Accept() {
    for (int client; (client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, m_serverPath.data(), m_serverPath.size());
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      if (m_answeredConnections >= 0 && static_cast<int>(m_pairs.size()) >= m_answeredConnections) m_frozen = true;
      auto pair = std::make_unique<Pair>();
      pair->client = client;
      pair->server = server;
      pair->delay = m_delay;
      pair->frozen = &m_frozen;
      pair->Start();
      m_pairs.push_back(std::move(pair));
    }
  }

  std::chrono::milliseconds m_delay;
  int m_answeredConnections = -1;
  std::atomic<bool> m_frozen{false};
  std::string m_serverPath, m_display;
  int m_listen = -1;
  std::thread m_acceptor;
  std::vector<std::unique_ptr<Pair>> m_pairs;  // touched by the acceptor, then by the destructor after it ended
};

}  // namespace delayinglink
