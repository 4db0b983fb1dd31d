// A server with 100 peers that stopped reading and one that reads, on
// 127.0.0.1, one iteration a frame: the game sends two 64 KiB packets to each
// client, then the frame's networking pass (Network_Update) runs. The
// stalled peers' ends keep small buffers (4 KiB to receive, 8 KiB for the
// server's side to send), so their packets soon wait in the engine's queues
// and then are refused; a thread of the benchmark's own reads the reader's
// end as fast as it can. The stall bound is set out of reach.
//   BM_NetworkPass/manyStalled   the time is the pass alone
// "max pass ms" is the longest pass, "sends ms" the mean and "max sends ms"
// the longest of a frame's 202 sends ("late" of the frames after the first
// 50, once the queues are full: the early frames touch the queues' fresh
// memory), "queued MiB" what the queues hold at the end, "refused" the sends
// refused per frame, "MiB read" what the reader received in the run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Socket/Socket.h"

namespace network_pass_bench {
namespace {

constexpr int kStalled = 100;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A raw stream server of the engine's and its peers.
struct Crowd {
  Crowd() {
    Network_SetSendQueue(0, int64_t(3600) * 1000000);
    id = AllocSocket();
    server = new tgServer(true);
    g_SocketTable[id].server = server;
    if (server->Start(eSocketType_tcp, 0, kStalled + 1, false) != 0) return;
    server->SetId(uint32_t(id));
    const int port = server->m_listen->m_port;
    for (int i = 0; i <= kStalled; ++i) {
      const bool isReader = i == kStalled;
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int small = 4096;
      if (!isReader) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      peers.push_back(fd);
      // The server accepts it within a few passes.
      for (int pass = 0; pass < 1000 && server->m_clientCount <= i; ++pass) {
        Network_Update();
        AsyncRequest_Pump();
      }
      if (server->m_clientCount <= i) return;
    }
    for (size_t c = 0; c < server->m_clients.Size(); ++c) {
      tgSocket* client = server->m_clients.At(c);
      if (client == server->m_listen) continue;
      clients.push_back(client);
    }
    if (clients.size() != size_t(kStalled + 1)) return;
    // The clients in the order their peers connected: the last is the reader.
    const int sendSmall = 8192;
    for (size_t c = 0; c + 1 < clients.size(); ++c)
      ::setsockopt(clients[c]->m_handle, SOL_SOCKET, SO_SNDBUF, &sendSmall, sizeof sendSmall);
    reader = std::thread([this] {
      std::vector<char> sink(1 << 20);
      const int fd = peers.back();
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) read += uint64_t(n);
        if (n == 0) return;
      }
    });
    ok = true;
  }
  ~Crowd() {
    stop = true;
    if (reader.joinable()) reader.join();
    FreeSocket(id);
    AsyncRequest_Pump();
    for (int fd : peers) ::close(fd);
    Network_SetSendQueue(0, 0);
  }
  int32_t id = -1;
  tgServer* server = nullptr;
  std::vector<int> peers;
  std::vector<tgSocket*> clients;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> read{0};
  bool ok = false;
};

void BM_NetworkPassManyStalled(benchmark::State& state) {
  Crowd crowd;
  if (!crowd.ok) {
    state.SkipWithError("the peers could not connect");
    return;
  }
  std::vector<uint8_t> packet(64 * 1024, 7);
  double longestPass = 0, sendsTotal = 0, longestSends = 0, longestLateSends = 0;
  int frame = 0;
  uint64_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto sendsStart = std::chrono::steady_clock::now();
    {
      SocketLock lock;
      for (int round = 0; round < 2; ++round)
        for (tgSocket* client : crowd.clients) refused += client->SendPacket(packet.data(), packet.size()) < 0;
    }
    const double sends = MsSince(sendsStart);
    sendsTotal += sends;
    longestSends = std::max(longestSends, sends);
    if (++frame > 50) longestLateSends = std::max(longestLateSends, sends);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Network_Update();
    AsyncRequest_Pump();
    longestPass = std::max(longestPass, MsSince(start));
  }
  size_t queued = 0;
  for (const tgSocket* client : crowd.clients) queued += client->OutBytes();
  state.counters["max pass ms"] = longestPass;
  state.counters["sends ms"] = sendsTotal / double(state.iterations());
  state.counters["max sends ms"] = longestSends;
  state.counters["max late sends ms"] = longestLateSends;
  state.counters["queued MiB"] = double(queued) / double(1 << 20);
  state.counters["refused"] = double(refused) / double(state.iterations());
  state.counters["MiB read"] = double(crowd.read.load()) / double(1 << 20);
}

BENCHMARK(BM_NetworkPassManyStalled)
    ->Name("BM_NetworkPass/manyStalled")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

}  // namespace
}  // namespace network_pass_bench
