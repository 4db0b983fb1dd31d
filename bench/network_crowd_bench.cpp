// What crowds of the game's own connections and names cost its frames, on
// 127.0.0.1 (the peers are the tests', tests/network/RationedPeers.h; to
// measure an older tree, build it with this file and those headers):
//   BM_DestroyWebSocketCrowd/N  N script WebSocket clients (to a peer that
//                               reads all and never answers a close)
//                               destroyed in one step: "destroy ms" that
//                               step's calls, "pass ms"/"pass cpu ms" the
//                               longest networking pass (wall, processor
//                               time of the game's thread) in the 3 s after,
//                               "client threads" the threads the open
//                               clients cost (beyond those before them)
//   BM_GameEndCrowd/K           the game's end (Network_CloseAll and
//                               Http_Shutdown) with 1,000 script clients of
//                               a kind (K 0 WebSocket, 1 packet, 2 raw) to a
//                               peer that reads all (K 3: WebSocket to one
//                               that reads nothing): "ms", "cpu ms", and
//                               "threads left", the threads still there
//                               when it returned beyond those before the
//                               clients
//   BM_NameCrowd/N/S            N names asked in one step and again every
//                               16 ms frame for 8 s (as a lobby asks), the
//                               name server silent (S 0) or answering each
//                               lookup after 3 s (S 1): "longest frame ms"
//                               (the asks of a frame and its networking
//                               pass), "longest frame cpu ms" (the game's
//                               thread's processor time in it), "frames
//                               over 20 ms", "answers" (in the 8 s),
//                               "threads most" (beyond those before)
//   BM_StalledPeerSends         100 raw sockets to peers that stopped
//                               reading and one to a peer that reads, each
//                               sent 2 x 64 KiB a frame for 300 frames:
//                               "frame cpu ms" (median), "max frame cpu ms"
//                               (the sends and the networking pass, the
//                               game's thread), "frames over 20 ms"
//   BM_HttpStarts               50 HTTP GETs started in one step (to a
//                               listener that never answers): "cpu ms" of
//                               the step
//   BM_CrowdAcceptPass/I/J      a raw server with I idle clients: "idle pass
//                               us" the mean processor time of a pass over
//                               them (300 passes), then J peers connect at
//                               once and the passes accept them: "max
//                               accepting pass cpu ms" the longest pass
//                               until all are in, "accepting passes" how
//                               many passes that took, then "crowd idle
//                               pass us" the mean pass over all of them
//                               (300 passes)
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Network/Network_Main.h"
#include "Network/Network_Resolver.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Socket/Socket.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkTestSupport.h"
#include "network/RationedPeers.h"

#include "BenchNetworkCalls.h"

namespace network_crowd_bench {
namespace {

using nettest::Threads;

using benchnetwork::BufferRef;
using benchnetwork::Call;
using benchnetwork::Number;
using benchnetwork::Text;
using nettest::RationedPeers;
using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
void Pass() {
  Network_Update();
  AsyncRequest_Pump();
}

// `n` script clients of the kind connected to `peers` (their ids), or an
// empty list when they did not all connect within a minute.
std::vector<int32_t> Crowd(RationedPeers::Opening kind, RationedPeers& peers, int n) {
  std::vector<int32_t> ids;
  const int opened = peers.Opened();
  const std::string url = "ws://127.0.0.1:" + std::to_string(peers.port) + "/";
  for (int i = 0; i < n; ++i) {
    const bool websocket = kind == RationedPeers::kWebSocket;
    const int32_t id = int32_t(Call("network_create_socket", {Number(websocket ? 6 : 0)}));
    if (id < 0) break;
    if (websocket)
      Call("network_connect_raw_async", {Number(id), Text(url), Number(0)});
    else
      Call(kind == RationedPeers::kPacket ? "network_connect_async" : "network_connect_raw_async",
           {Number(id), Text("127.0.0.1"), Number(peers.port)});
    ids.push_back(id);
  }
  const auto end = Clock::now() + std::chrono::minutes(1);
  while (peers.Opened() < opened + n && Clock::now() < end) {
    Pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (peers.Opened() < opened + n) ids.clear();
  return ids;
}

void BM_DestroyWebSocketCrowd(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  Socket_RaiseDescriptorLimit();
  const int n = int(state.range(0));
  double destroyMs = 0, passMs = 0, passCpu = 0, clientThreads = 0;
  for (auto _ : state) {
    Network_CloseAll();
    RationedPeers peers(RationedPeers::kWebSocket, -1);
    const int before = Threads();
    const std::vector<int32_t> ids = Crowd(RationedPeers::kWebSocket, peers, n);
    clientThreads = double(Threads() - before);
    if (ids.empty()) {
      state.SkipWithError("the clients did not connect");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    for (const int32_t id : ids) Call("network_destroy", {Number(id)});
    destroyMs = std::max(destroyMs, MsSince(start));
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
      const auto at = Clock::now();
      const double cpu = ThreadCpuMs();
      Network_Update();
      passCpu = std::max(passCpu, ThreadCpuMs() - cpu);
      passMs = std::max(passMs, MsSince(at));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Network_CloseAll();
  }
  state.counters["destroy ms"] = destroyMs;
  state.counters["pass ms"] = passMs;
  state.counters["pass cpu ms"] = passCpu;
  state.counters["client threads"] = clientThreads;
}
BENCHMARK(BM_DestroyWebSocketCrowd)->Arg(100)->Arg(300)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GameEndCrowd(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  Socket_RaiseDescriptorLimit();
  const bool silent = state.range(0) == 3;
  const auto kind = silent ? RationedPeers::kWebSocket : RationedPeers::Opening(state.range(0));
  double ms = 0, cpu = 0, left = 0;
  for (auto _ : state) {
    Network_CloseAll();
    RationedPeers peers(kind, silent ? 0 : -1);
    const int before = Threads();
    const std::vector<int32_t> ids = Crowd(kind, peers, 1000);
    if (ids.empty()) {
      state.SkipWithError("the clients did not connect");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    const double startCpu = ThreadCpuMs();
    Network_CloseAll();
    Http_Shutdown();
    cpu = ThreadCpuMs() - startCpu;
    ms = MsSince(start);
    left = double(Threads() - before);
  }
  state.counters["ms"] = ms;
  state.counters["cpu ms"] = cpu;
  state.counters["threads left"] = left;
}
BENCHMARK(BM_GameEndCrowd)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// Names under ".crowd.bench": silent until let go, or answered (127.0.0.1)
// after 3 s. Never freed: a lookup may still be in it as a row ends.
struct NameServer {
  std::mutex lock;
  std::condition_variable let;
  bool letGo = false;
  int answerMs = -1;  // -1 silent
};
NameServer& Names() {
  static NameServer* const names = new NameServer;
  return *names;
}
class SlowNamesBackend final : public nettest::CountingSocketBackend {
 public:
  using CountingSocketBackend::CountingSocketBackend;
  int Resolve(const char*, std::vector<Resolved>* out) override {
    NameServer& s = Names();
    std::unique_lock<std::mutex> hold(s.lock);
    const auto until = s.answerMs < 0 ? Clock::now() + std::chrono::hours(1)
                                      : Clock::now() + std::chrono::milliseconds(s.answerMs);
    s.let.wait_until(hold, until, [&s] { return s.letGo; });
    if (s.letGo && s.answerMs < 0) return EAI_AGAIN;
    out->push_back({Socket_MappedIPv4(INADDR_LOOPBACK, 0), true});
    return 0;
  }
};

void BM_NameCrowd(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  static int row = 0;
  const int n = int(state.range(0));
  nettest::SocketCounts counts;
  double longest = 0, longestCpu = 0, over = 0, answers = 0, threadsMost = 0;
  for (auto _ : state) {
    ++row;
    const int threadsBefore = Threads();
    {
      std::lock_guard<std::mutex> hold(Names().lock);
      Names().letGo = false;
      Names().answerMs = state.range(1) ? 3000 : -1;
    }
    Socket_SetBackend(std::make_unique<SlowNamesBackend>(&counts));
    Network_ForgetLookups();
    std::vector<std::string> left;
    for (int i = 0; i < n; ++i) left.push_back("n" + std::to_string(i) + "-" + std::to_string(row) + ".crowd.bench");
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < end) {
      const auto at = Clock::now();
      const double cpuAt = ThreadCpuMs();
      std::vector<std::string> still;
      for (const std::string& name : left) {
        const HostLookup found =
            Network_LookupHost(name.c_str(), Clock::now() + std::chrono::microseconds(kNetworkLookupHold));
        if (found.state == HostLookup::kPending) still.push_back(name);
        else answers += found.state == HostLookup::kFound;
      }
      left.swap(still);
      Network_Update();
      const double took = MsSince(at);
      longest = std::max(longest, took);
      longestCpu = std::max(longestCpu, ThreadCpuMs() - cpuAt);
      over += took > 20;
      threadsMost = std::max(threadsMost, double(Threads() - threadsBefore));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Every lookup ends at once now; the next row starts from none.
    {
      std::lock_guard<std::mutex> hold(Names().lock);
      Names().letGo = true;
    }
    Names().let.notify_all();
    const auto drained = Clock::now() + std::chrono::seconds(30);
    while (Network_LookupCounts().workers > 0 && Clock::now() < drained)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Socket_SetBackend(nullptr);
    Network_ForgetLookups();
  }
  state.counters["longest frame ms"] = longest;
  state.counters["longest frame cpu ms"] = longestCpu;
  state.counters["frames over 20 ms"] = over;
  state.counters["answers"] = answers;
  state.counters["threads most"] = threadsMost;
}
BENCHMARK(BM_NameCrowd)
    ->Args({10, 0})
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Args({10, 1})
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_StalledPeerSends(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  constexpr size_t kPacket = 64 * 1024;
  const int32_t buffer = BufferManager_CreateBuffer(int32_t(kPacket), 1, 1);
  std::vector<double> frames;
  double over = 0;
  for (auto _ : state) {
    Network_CloseAll();
    RationedPeers stalled(RationedPeers::kRaw, 0), reader(RationedPeers::kRaw, -1);
    std::vector<int32_t> ids = Crowd(RationedPeers::kRaw, stalled, 100);
    const std::vector<int32_t> reading = Crowd(RationedPeers::kRaw, reader, 1);
    if (ids.empty() || reading.empty()) {
      state.SkipWithError("the peers did not connect");
      break;
    }
    ids.push_back(reading[0]);
    for (int frame = 0; frame < 300; ++frame) {
      const double cpu = ThreadCpuMs();
      for (const int32_t id : ids)
        for (int k = 0; k < 2; ++k) Call("network_send_raw", {Number(id), BufferRef(buffer), Number(double(kPacket))});
      Pass();
      const double took = ThreadCpuMs() - cpu;
      frames.push_back(took);
      over += took > 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Network_CloseAll();
  }
  std::sort(frames.begin(), frames.end());
  state.counters["frame cpu ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
  state.counters["max frame cpu ms"] = frames.empty() ? 0 : frames.back();
  state.counters["frames over 20 ms"] = over;
  BufferManager_Delete(buffer);
}
BENCHMARK(BM_StalledPeerSends)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HttpStarts(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    int port = 0;
    const int listener = nettest::LoopbackListener(&port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
    const double start = ThreadCpuMs();
    for (int i = 0; i < 50; ++i) Http_StartGet(url.c_str(), nullptr, nullptr, nullptr);
    cpu += ThreadCpuMs() - start;
    Http_Shutdown();
    ::close(listener);
    Run_ClearDeferredCallbacks();
  }
  state.counters["cpu ms"] = cpu / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_HttpStarts)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CrowdAcceptPass(benchmark::State& state) {
  benchnetwork::RegisterOnce();
  Socket_RaiseDescriptorLimit();
  const int idle = int(state.range(0)), joiners = int(state.range(1));
  double idleUs = 0, crowdIdleUs = 0, longest = 0, passes = 0;
  std::vector<int> peers;
  const auto idlePasses = [] {
    const double start = ThreadCpuMs();
    for (int i = 0; i < 300; ++i) Network_Update();
    return (ThreadCpuMs() - start) * 1e3 / 300;
  };
  for (auto _ : state) {
    Network_CloseAll();
    const int32_t server = int32_t(Call("network_create_server_raw", {Number(0), Number(0), Number(kServerMaxClients)}));
    if (server < 0) {
      state.SkipWithError("no server");
      break;
    }
    const tgServer* s = g_SocketTable[server].server;
    const int port = s->m_listen->m_port;
    const auto accepted = [&](int n) {
      const auto end = Clock::now() + std::chrono::minutes(1);
      while (s->m_clientCount < n && Clock::now() < end) {
        Pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return s->m_clientCount >= n;
    };
    for (int i = 0; i < idle; ++i) peers.push_back(nettest::RawConnect(port));
    if (!accepted(idle)) {
      state.SkipWithError("the idle crowd did not get in");
      break;
    }
    idleUs = idlePasses();
    for (int i = 0; i < joiners; ++i) peers.push_back(nettest::RawConnect(port));
    const auto end = Clock::now() + std::chrono::minutes(1);
    passes = 0;
    while (s->m_clientCount < idle + joiners && Clock::now() < end) {
      const double start = ThreadCpuMs();
      Network_Update();
      longest = std::max(longest, ThreadCpuMs() - start);
      ++passes;
      AsyncRequest_Pump();
    }
    crowdIdleUs = idlePasses();
    Network_CloseAll();
    for (const int fd : peers) ::close(fd);
    peers.clear();
  }
  state.counters["idle pass us"] = idleUs;
  state.counters["max accepting pass cpu ms"] = longest;
  state.counters["accepting passes"] = passes;
  state.counters["crowd idle pass us"] = crowdIdleUs;
}
void BM_QueueCrowd(benchmark::State& state) {
  constexpr int kQueues = 100, kFrames = 4;
  constexpr size_t kSend = 64 * 1024;
  const std::string bytes(kSend, 'q');
  std::vector<double> frames;
  double mapped = 0, letGo = 0;
  const auto crowd = [&](std::vector<std::unique_ptr<SendQueue>>* queues, bool timed) {
    queues->clear();
    for (int q = 0; q < kQueues; ++q) queues->push_back(std::make_unique<SendQueue>());
    for (int f = 0; f < kFrames; ++f) {
      const double start = ThreadCpuMs();
      for (auto& q : *queues)
        for (int k = 0; k < 2; ++k) q->Append(bytes.data(), kSend);
      if (timed) frames.push_back(ThreadCpuMs() - start);
    }
  };
  for (auto _ : state) {
    SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
    SendQueue::EmptyPool();
    std::vector<std::unique_ptr<SendQueue>> queues;
    if (state.range(0) == 1) {
      for (int q = 0; q < 8192; ++q) {
        queues.push_back(std::make_unique<SendQueue>());
        queues.back()->Append(bytes.data(), 4000);
      }
    } else if (state.range(0) == 2) {
      crowd(&queues, false);
    }
    queues.clear();
    SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
    const uint64_t before = SendQueue::MappedBytes();
    crowd(&queues, true);
    mapped += double(SendQueue::MappedBytes() - before) / double(1 << 20);
    const double start = ThreadCpuMs();
    queues.clear();
    letGo += ThreadCpuMs() - start;
  }
  SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
  SendQueue::EmptyPool();
  const double n = double(state.iterations());
  double sum = 0;
  for (const double f : frames) sum += f;
  state.counters["frame cpu ms"] = frames.empty() ? 0 : sum / double(frames.size());
  state.counters["max frame cpu ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  state.counters["MiB mapped"] = mapped / n;
  state.counters["let go cpu ms"] = letGo / n;
}
BENCHMARK(BM_QueueCrowd)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CrowdAcceptPass)->Args({0, 200})->Args({800, 200})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace network_crowd_bench
