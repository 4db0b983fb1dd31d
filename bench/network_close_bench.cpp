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
// call (a peer that reads nothing sees only a reset). The peers are the
// tests' (tests/network/RationedPeers.h): to measure an older tree, build it
// with this file and that header.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "network/NetworkTestSupport.h"
#include "network/RationedPeers.h"

#include "BenchNetworkCalls.h"

namespace network_close_bench {
namespace {

using benchnetwork::BufferRef;
using benchnetwork::Call;
using benchnetwork::Number;
using benchnetwork::Text;
using nettest::RationedPeers;

constexpr size_t kPacket = 64 * 1024;
constexpr size_t kQueued = size_t(4) << 20;

int PortOf(int32_t server) { return g_SocketTable[server].server->m_listen->m_port; }

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The call's time and processor time, and what was queued and how many
// peers saw their ends, summed over the iterations and reported per
// iteration.
struct Figures {
  double ms = 0, cpu = 0, queuedMiB = 0, seen = 0;
  void Time(benchmark::State& state, const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ThreadCpuMs();
    call();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu += ThreadCpuMs() - startCpu;
    ms += took;
    state.SetIterationTime(took / 1e3);
  }
  void Report(benchmark::State& state, bool closes) const {
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["ms"] = ms / n;
    state.counters["cpu ms"] = cpu / n;
    if (!closes) return;
    state.counters["queued MiB"] = queuedMiB / n;
    state.counters["closes seen"] = seen / n;
  }
};

// A script's client of the kind connected to one of `peers`, 4 MiB sent to
// it in 64 KiB packets (*queued counts them): its id, or -1.
int32_t StalledClient(RationedPeers::Opening kind, RationedPeers* peers, int32_t buffer, size_t* queued) {
  const bool websocket = kind == RationedPeers::kWebSocket;
  const int opened = peers->Opened();
  const int32_t id = int32_t(Call("network_create_socket", {Number(websocket ? 6 : 0)}));
  if (id < 0) return -1;
  double rc;
  if (websocket)
    rc = Call("network_connect_raw",
              {Number(id), Text("ws://127.0.0.1:" + std::to_string(peers->port) + "/"), Number(0)});
  else
    rc = Call(kind == RationedPeers::kPacket ? "network_connect" : "network_connect_raw",
              {Number(id), Text("127.0.0.1"), Number(peers->port)});
  // A connect that goes on in the passes is made meanwhile.
  for (int i = 0; i < 10000 && peers->Opened() == opened; ++i) {
    Network_Update();
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (rc != 0 || peers->Opened() == opened) return -1;
  const char* send = kind == RationedPeers::kPacket ? "network_send_packet" : "network_send_raw";
  for (size_t sent = 0; sent < kQueued; sent += kPacket) {
    if (Call(send, {Number(id), BufferRef(buffer), Number(double(kPacket))}) < 0) break;
    *queued += kPacket;
  }
  return id;
}

// How many connections the peers saw end, waiting 30 s at most for `want`.
int ClosesSeen(const std::vector<std::unique_ptr<RationedPeers>>& peers, int want) {
  int seen = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    Network_Update();
    AsyncRequest_Pump();
    seen = 0;
    for (const auto& p : peers) seen += p->Ended();
    if (seen >= want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return seen;
}

void BM_DestroyStalledClient(benchmark::State& state) {
  const auto kind = RationedPeers::Opening(state.range(0));
  benchnetwork::RegisterOnce();
  Network_SetSendQueue(kQueued * 2, 0);
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(kPacket), 1, 1);
  Figures figures;
  for (auto _ : state) {
    std::vector<std::unique_ptr<RationedPeers>> peers;
    peers.push_back(std::make_unique<RationedPeers>(kind, 0));
    size_t queued = 0;
    const int32_t id = StalledClient(kind, peers[0].get(), buffer, &queued);
    if (id < 0) {
      state.SkipWithError("the client did not connect");
      break;
    }
    // The peer's window fills meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    figures.Time(state, [id] { Call("network_destroy", {Number(id)}); });
    figures.queuedMiB += double(queued) / double(1 << 20);
    figures.seen += ClosesSeen(peers, 1);
  }
  figures.Report(state, true);
  BufferManager_Delete(buffer);
  Network_CloseAll();
  AsyncRequest_Pump();
  Network_SetSendQueue(0, 0);
}
BENCHMARK(BM_DestroyStalledClient)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_GameEndStalled(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  Network_SetSendQueue(kQueued * 2, 0);
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(kPacket), 1, 1);
  Figures figures;
  for (auto _ : state) {
    std::vector<std::unique_ptr<RationedPeers>> peers;
    size_t queued = 0;
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
      peers.push_back(std::make_unique<RationedPeers>(RationedPeers::kWebSocket, 0));
      ok = StalledClient(RationedPeers::kWebSocket, peers.back().get(), buffer, &queued) >= 0;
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
    figures.Time(state, [] {
      Network_CloseAll();
      Http_Shutdown();
    });
    AsyncRequest_Pump();
    figures.queuedMiB += double(queued) / double(1 << 20);
    figures.seen += ClosesSeen(peers, int(peers.size()));
    for (int fd : crowd) ::close(fd);
  }
  figures.Report(state, true);
  BufferManager_Delete(buffer);
  Network_SetSendQueue(0, 0);
}
BENCHMARK(BM_GameEndStalled)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GameEndStalledHttp(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) {
    // A listener that never accepts: the kernel takes the connections (its
    // queue's worth) and their requests, and nothing ever answers.
    int port = 0;
    const int listener = nettest::LoopbackListener(&port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
    for (int i = 0; i < kHttpMaxThreads; ++i) Http_StartGet(url.c_str(), nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    figures.Time(state, [] { Http_Shutdown(); });
    ::close(listener);
    Run_ClearDeferredCallbacks();
  }
  figures.Report(state, false);
}
BENCHMARK(BM_GameEndStalledHttp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace network_close_bench
