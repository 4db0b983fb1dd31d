// What closing connections costs the game when their peers stopped reading,
// on 127.0.0.1: the time of the call alone (the set-up is not timed).
//   BM_DestroyStalledClient/K  network_destroy of a script's client with
//                              4 MiB sent to a peer that read nothing after
//                              the connection's opening: K 0 a WebSocket
//                              client, 1 a packet socket (with the engine's
//                              handshake), 2 a raw socket
//   BM_GameEndStalled          the game's end for its sockets
//                              (Network_CloseAll, Http_Shutdown) with 10
//                              such WebSocket clients and a raw server
//                              whose 100 peers read nothing, 256 KiB
//                              queued for each
//   BM_GameEndStalledHttp      the game's end for its HTTP requests
//                              (Http_Shutdown) with 8 requests to a server
//                              that never answers
// "ms" is the call's time, "cpu ms" the calling thread's processor time in
// it, "queued MiB" what the sends had handed over (kernel and queues), and
// "closes seen" how many peers saw their connection end within 30 s of the
// call (a peer that reads nothing sees only a reset).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "network/NetworkTestSupport.h"

namespace network_close_bench {
namespace {

constexpr size_t kPacket = 64 * 1024;
constexpr size_t kQueued = size_t(4) << 20;

void RegisterOnce() {
  static const bool registered = [] {
    Buffer_RegisterFunctions();
    Network_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

double Call(const char* name, std::vector<RValue> args) {
  RegisterOnce();
  int32_t id = -1;
  if (!Function_Find(name, &id)) return -1;
  std::vector<RValue*> argv;
  for (RValue& a : args) argv.push_back(&a);
  RValue result;
  result.flags = 0;
  RValue_InitReal(&result, 0);
  Function_CallByIndex(nullptr, nullptr, &result, int32_t(argv.size()), id, argv.data());
  const double value = result.val;
  RValue_Free(&result);
  for (RValue& a : args) RValue_Free(&a);
  return value;
}

RValue Number(double n) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, n);
  return v;
}

RValue Text(const std::string& text) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, text.c_str());
  return v;
}

RValue BufferRef(int32_t index) {
  RValue v;
  v.flags = 0;
  RValue_InitRef(&v, REFTYPE_BUFFER, index);
  return v;
}

int PortOf(int32_t server) { return g_SocketTable[server].server->m_listen->m_port; }

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A peer that takes one connection on a port of its own, answers its opening
// (a WebSocket upgrade, or the engine's greeting and reply) and then reads
// nothing, watching for the connection's end.
class Peer {
 public:
  enum Kind { kWebSocket, kPacket, kRaw };
  explicit Peer(Kind kind) {
    const int small = 4096;
    m_listener = nettest::LoopbackListener(&port, small);
    m_thread = std::thread([this, kind] { Serve(kind); });
  }
  ~Peer() {
    m_stop = true;
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Opened() const { return opened; }
  int port = 0;
  std::atomic<bool> opened{false};
  std::atomic<bool> closed{false};

 private:
  // Reads until `until` (when given) shows in what came, or `most` bytes
  // came, waiting at most 10 s.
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
  void Serve(Kind kind) {
    while (!m_stop && m_fd < 0) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) m_fd = ::accept(m_listener, nullptr, nullptr);
    }
    if (m_fd < 0) return;
    if (kind == kWebSocket) {
      const std::string request = ReadUntil(m_fd, "\r\n\r\n", 8192);
      const size_t at = request.find("Sec-WebSocket-Key: ");
      if (at == std::string::npos) return;
      const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
      nettest::SendAll(m_fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " +
                                 WebSocket_AcceptValue(key) + "\r\n\r\n");
    } else if (kind == kPacket) {
      nettest::SendAll(m_fd, std::string(kNetworkGreeting, sizeof kNetworkGreeting));
      if (ReadUntil(m_fd, nullptr, 16).size() != 16) return;
      uint32_t proof[4];
      Network_ProofWords(proof);
      std::string reply(12, '\0');
      const uint32_t words[3] = {proof[2], proof[3], 12};
      std::memcpy(reply.data(), words, 12);
      nettest::SendAll(m_fd, reply);
    }
    opened = true;
    // Nothing more is read: the end shows as a reset (or, once what was
    // sent is read, its end of stream).
    while (!m_stop) {
      pollfd p{m_fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        closed = true;
        return;
      }
    }
  }

  int m_listener = -1;
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A script's client of the kind connected to its peer, 4 MiB sent to it in
// 64 KiB packets: its id, or -1.
int32_t StalledClient(Peer::Kind kind, Peer* peer, int32_t buffer, size_t* queued) {
  const bool websocket = kind == Peer::kWebSocket;
  const int32_t id = int32_t(Call("network_create_socket", {Number(websocket ? 6 : 0)}));
  if (id < 0) return -1;
  double rc;
  if (websocket)
    rc = Call("network_connect_raw", {Number(id), Text("ws://127.0.0.1:" + std::to_string(peer->port) + "/"), Number(0)});
  else
    rc = Call(kind == Peer::kPacket ? "network_connect" : "network_connect_raw",
              {Number(id), Text("127.0.0.1"), Number(peer->port)});
  for (int i = 0; i < 10000 && !peer->Opened(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (rc != 0 || !peer->Opened()) return -1;
  const char* send = kind == Peer::kPacket ? "network_send_packet" : "network_send_raw";
  for (size_t sent = 0; sent < kQueued; sent += kPacket) {
    if (Call(send, {Number(id), BufferRef(buffer), Number(double(kPacket))}) < 0) break;
    *queued += kPacket;
  }
  return id;
}

// Waits (30 s at most) until `n` of the peers saw their connection end.
int ClosesSeen(const std::vector<std::unique_ptr<Peer>>& peers) {
  int seen = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    seen = 0;
    for (const auto& p : peers) seen += p->closed ? 1 : 0;
    if (seen == int(peers.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return seen;
}

void BM_DestroyStalledClient(benchmark::State& state) {
  const auto kind = Peer::Kind(state.range(0));
  RegisterOnce();
  Network_SetSendQueue(kQueued * 2, 0);
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(kPacket), 1, 1);
  double totalMs = 0, totalCpu = 0, queuedMiB = 0, seen = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(kind));
    size_t queued = 0;
    const int32_t id = StalledClient(kind, peers[0].get(), buffer, &queued);
    if (id < 0) {
      state.SkipWithError("the client did not connect");
      break;
    }
    // The peer's window fills meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ThreadCpuMs();
    Call("network_destroy", {Number(id)});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalCpu += ThreadCpuMs() - startCpu;
    totalMs += ms;
    state.SetIterationTime(ms / 1e3);
    queuedMiB += double(queued) / double(1 << 20);
    seen += ClosesSeen(peers);
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["ms"] = totalMs / n;
  state.counters["cpu ms"] = totalCpu / n;
  state.counters["queued MiB"] = queuedMiB / n;
  state.counters["closes seen"] = seen / n;
  BufferManager_Delete(buffer);
  Network_CloseAll();
  AsyncRequest_Pump();
  Network_SetSendQueue(0, 0);
}
BENCHMARK(BM_DestroyStalledClient)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GameEndStalled(benchmark::State& state) {
  RegisterOnce();
  Network_SetSendQueue(kQueued * 2, 0);
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(kPacket), 1, 1);
  double totalMs = 0, totalCpu = 0, queuedMiB = 0, seen = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Peer>> peers;
    size_t queued = 0;
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
      peers.push_back(std::make_unique<Peer>(Peer::kWebSocket));
      ok = StalledClient(Peer::kWebSocket, peers.back().get(), buffer, &queued) >= 0;
    }
    const int32_t server = int32_t(Call("network_create_server_raw", {Number(0), Number(0), Number(200)}));
    std::vector<int> crowd;
    for (int i = 0; ok && i < 100; ++i) crowd.push_back(nettest::RawConnect(PortOf(server), 4096));
    for (int pass = 0; ok && pass < 1000 && g_SocketTable[server].server->m_clientCount < 100; ++pass) {
      Network_Update();
      AsyncRequest_Pump();
    }
    if (!ok || g_SocketTable[server].server->m_clientCount < 100) {
      state.SkipWithError("the peers did not connect");
      for (int fd : crowd) ::close(fd);
      break;
    }
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
      if (!g_SocketTable[i].inUse || !g_SocketTable[i].serverClient) continue;
      for (int k = 0; k < 4; ++k)
        if (Call("network_send_raw", {Number(i), BufferRef(buffer), Number(double(kPacket))}) >= 0) queued += kPacket;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ThreadCpuMs();
    Network_CloseAll();
    Http_Shutdown();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalCpu += ThreadCpuMs() - startCpu;
    totalMs += ms;
    state.SetIterationTime(ms / 1e3);
    AsyncRequest_Pump();
    queuedMiB += double(queued) / double(1 << 20);
    seen += ClosesSeen(peers);
    for (int fd : crowd) ::close(fd);
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["ms"] = totalMs / n;
  state.counters["cpu ms"] = totalCpu / n;
  state.counters["queued MiB"] = queuedMiB / n;
  state.counters["closes seen"] = seen / n;
  BufferManager_Delete(buffer);
  Network_SetSendQueue(0, 0);
}
BENCHMARK(BM_GameEndStalled)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GameEndStalledHttp(benchmark::State& state) {
  double totalMs = 0, totalCpu = 0;
  for (auto _ : state) {
    // A listener that never accepts: the kernel takes the connections (its
    // queue's worth) and their requests, and nothing ever answers.
    int port = 0;
    const int listener = nettest::LoopbackListener(&port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
    for (int i = 0; i < kHttpMaxThreads; ++i) Http_StartGet(url.c_str(), nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ThreadCpuMs();
    Http_Shutdown();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalCpu += ThreadCpuMs() - startCpu;
    totalMs += ms;
    state.SetIterationTime(ms / 1e3);
    ::close(listener);
    Run_ClearDeferredCallbacks();
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["ms"] = totalMs / n;
  state.counters["cpu ms"] = totalCpu / n;
}
BENCHMARK(BM_GameEndStalledHttp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace network_close_bench
