// The debugger link beside a plain TCP exchange of the same bytes, in the
// same run, both on one thread over 127.0.0.1:
//   BM_DebugStatusRoundTrip/engine   a status request (command 1) sent by a
//                                    connected debugger, the link ticked until
//                                    the reply is readable, the reply read
//   BM_DebugStatusRoundTrip/posixTcp the request's bytes sent, read on the
//                                    other end, a reply of the status reply's
//                                    size sent back and read
// Compare their items_per_second (the link's target: at least half the plain
// exchange's rate).
//
//   BM_DebugHostileRequest/<kind>/<bytes>  one request of that many bytes
//                                    (kind 0: a batch of sub-commands the
//                                    link does not know; 1: a batch of "the
//                                    instance under the mouse"; 2:
//                                    breakpoints at no code) and a status
//                                    request in the same write, the link
//                                    ticked until the status reply came;
//                                    max_pass_ms is the longest pass of the
//                                    link (TickDebugger) over the run, the
//                                    link's work in one frame with the
//                                    server's reading of the request;
//                                    max_serve_ms the longest a pass spent
//                                    serving requests.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Link.h"
#include "Network/Network_Socket.h"
#include "debug/DebugTestSupport.h"

namespace debugger_bench {
namespace {

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char(v >> (8 * i)));
}

std::string StatusRequest() {
  std::string r;
  PutU32(&r, 0xBE11C0DEu);
  PutU32(&r, 44);
  PutU32(&r, 24);
  PutU32(&r, 1);
  PutU32(&r, 0);  // echo word
  PutU32(&r, 0);  // options: profiler off, pacing on
  return r;
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Reads n bytes, calling `serve` while none are waiting.
template <typename Serve>
bool ReadExact(int fd, char* out, size_t n, Serve serve) {
  size_t got = 0;
  for (int spins = 0; got < n && spins < 1000000; ++spins) {
    if (!Readable(fd)) {
      serve();
      continue;
    }
    const ssize_t k = ::recv(fd, out + got, n - got, 0);
    if (k <= 0) return false;
    got += size_t(k);
  }
  return got == n;
}

// One whole reply; its size, 0 when it did not come.
template <typename Serve>
size_t ReadReply(int fd, std::vector<char>* buffer, Serve serve) {
  buffer->resize(8);
  if (!ReadExact(fd, buffer->data(), 8, serve)) return 0;
  uint32_t length;
  std::memcpy(&length, buffer->data() + 4, 4);
  if (length < 8) return 0;
  buffer->resize(length);
  return ReadExact(fd, buffer->data() + 8, length - 8, serve) ? length : 0;
}

// The handshake of a debugger connected as `fd`, the link ticked while it
// waits: the greeting read, answered, the link's reply read and the token
// shown.
bool Handshake(int fd) {
  const auto tick = [] { TickDebugger(); };
  char greeting[debugtest::kGreetingBytes], reply[debugtest::kGreetingReplyBytes];
  const std::string answer = debugtest::GreetingAnswer();
  const std::string token = debugtest::TokenRequest(Debug_ServerToken());
  return ReadExact(fd, greeting, sizeof greeting, tick) &&
         ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == ssize_t(answer.size()) &&
         ReadExact(fd, reply, sizeof reply, tick) &&
         ::send(fd, token.data(), token.size(), MSG_NOSIGNAL) == ssize_t(token.size());
}

void BM_DebugStatusRoundTripEngine(benchmark::State& state) {
  char folder[] = "/tmp/debugger-bench-XXXXXX";
  if (!::mkdtemp(folder)) return state.SkipWithError("no temporary folder");
  LoadSave_SetSavePrePend(folder);
  if (!Debug_StartServer(0, false)) return state.SkipWithError("no debug server");
  const int fd = ConnectLoopback(Debug_ServerPort());
  const auto tick = [] { TickDebugger(); };
  if (!Handshake(fd)) {
    ::close(fd);
    Debug_StopServer();
    return state.SkipWithError("handshake failed");
  }
  const std::string request = StatusRequest();
  std::vector<char> reply;
  size_t bytes = 0;
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    bytes = ReadReply(fd, &reply, tick);
    if (bytes == 0) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.counters["reply_bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
  Debug_StopServer();
  std::string rm = std::string("rm -rf ") + folder;
  if (std::system(rm.c_str()) != 0) state.SkipWithError("cleanup failed");
}

void BM_DebugStatusRoundTripPosix(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int client = ConnectLoopback(ntohs(a.sin_port));
  const int server = ::accept(listener, nullptr, nullptr);
  const int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request = StatusRequest();
  // The size of a status reply without messages, samples or log.
  std::vector<char> answer(64, 0);
  uint32_t length = uint32_t(answer.size());
  std::memcpy(answer.data() + 4, &length, 4);
  std::vector<char> in(request.size()), reply;
  const auto serve = [&] {
    if (!Readable(server)) return;
    if (::recv(server, in.data(), in.size(), MSG_WAITALL) == ssize_t(in.size()))
      ::send(server, answer.data(), answer.size(), MSG_NOSIGNAL);
  };
  for (auto _ : state) {
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    if (ReadReply(client, &reply, serve) == 0) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(client);
  ::close(server);
  ::close(listener);
}

// A connected debugger on a server of its own (the bench's temporary save
// area holds its token).
struct Debugger {
  char folder[32] = "/tmp/debugger-bench-XXXXXX";
  int fd = -1;
  bool Open() {
    if (!::mkdtemp(folder)) return false;
    LoadSave_SetSavePrePend(folder);
    if (!Debug_StartServer(0, false)) return false;
    fd = ConnectLoopback(Debug_ServerPort());
    return Handshake(fd);
  }
  ~Debugger() {
    if (fd >= 0) ::close(fd);
    Debug_StopServer();
    std::string rm = std::string("rm -rf ") + folder;
    if (std::system(rm.c_str()) != 0) std::abort();
  }
};

std::string HostileRequest(int kind, size_t bytes) {
  std::string r;
  PutU32(&r, 0xBE11C0DEu);
  PutU32(&r, 44);
  PutU32(&r, uint32_t(bytes));
  PutU32(&r, kind == 2 ? 9 : 19);
  const size_t entry = kind == 2 ? 16 : 4;
  const size_t n = (bytes - 20) / entry;
  PutU32(&r, uint32_t(n));
  for (size_t i = 0; i < n; ++i) {
    if (kind == 2) {
      PutU32(&r, 0x1000);
      PutU32(&r, 0);
      PutU32(&r, 1);
      PutU32(&r, 0);
    } else {
      PutU32(&r, kind == 0 ? 5 : 15);
    }
  }
  r.resize(bytes, '\0');
  return r;
}

void BM_DebugHostileRequest(benchmark::State& state) {
  const int kind = int(state.range(0));
  const size_t size = size_t(state.range(1));
  Debugger debugger;
  if (!debugger.Open()) return state.SkipWithError("no debugger connection");
  Debug_ResetLinkFigures();
  const std::string request = HostileRequest(kind, size) + StatusRequest();
  double longest = 0;
  int64_t passes = 0;
  const auto tick = [&] {
    const auto start = std::chrono::steady_clock::now();
    TickDebugger();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    ++passes;
  };
  std::vector<char> reply;
  for (auto _ : state) {
    // Sent while the link is ticked: it reads a request only as it is polled.
    for (size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(debugger.fd, request.data() + at, request.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at += size_t(n);
      } else {
        tick();
      }
    }
    // Replies until the status's (command 1).
    for (;;) {
      if (ReadReply(debugger.fd, &reply, tick) == 0) return state.SkipWithError("no reply");
      uint32_t command;
      std::memcpy(&command, reply.data() + 8, 4);
      if (command == 1) break;
    }
  }
  state.counters["max_pass_ms"] = longest;
  state.counters["max_serve_ms"] = double(Debug_LinkFigures().mostPassServeMicroseconds) / 1000.0;
  state.counters["passes_per_request"] = double(passes) / double(state.iterations());
}

}  // namespace
}  // namespace debugger_bench

BENCHMARK(debugger_bench::BM_DebugStatusRoundTripEngine)->Name("BM_DebugStatusRoundTrip/engine");
BENCHMARK(debugger_bench::BM_DebugStatusRoundTripPosix)->Name("BM_DebugStatusRoundTrip/posixTcp");
BENCHMARK(debugger_bench::BM_DebugHostileRequest)
    ->ArgsProduct({{0, 1, 2}, {64 << 10, 1 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
