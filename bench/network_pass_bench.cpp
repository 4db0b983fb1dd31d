// A raw server with crowds of peers that stopped reading, on 127.0.0.1, one
// iteration a frame: the game's sends (untimed), then the frame's networking
// pass (Network_Update), which is the time measured. A stalled peer's ends
// keep small buffers (4 KiB to receive, 8 KiB for the server's side to send),
// so its packets soon wait in the engine's queues and then are refused; a
// thread of the benchmark's own reads the reader's end as fast as it can.
//   BM_NetworkPass/manyStalled        100 stalled peers and a reader, two
//                                     64 KiB packets a frame to each; the
//                                     stall bound out of reach
//   BM_NetworkPass/lateJoiners/E/L    E stalled peers and a reader, the same
//                                     sends; at frame 240 (4 s at 60 frames a
//                                     second) L more stalled peers join
//   BM_NetworkPass/drop/N/K           N stalled peers whose queues are filled
//                                     with K KiB packets, then the stall bound
//                                     (2 s) passes: every peer is dropped and
//                                     its queue freed; 120 passes from then
//   BM_NetworkPass/crowdReads/N       N stalled peers with 128 KiB to receive
//                                     and 64 KiB to send, queues filled with
//                                     64 KiB packets, then every peer reads
//                                     all it can before each of 120 passes
// "max pass ms" is the longest pass, "mean pass ms" their mean ("cpu": in
// the thread's processor time, which a loaded machine's other programs do
// not lengthen), "mean busy pass ms" the mean of the "busy passes" that
// took bytes from the queues (sent or dropped them). For the
// sends: "sends ms" the mean and "max sends ms" the longest of a frame's
// sends ("late" of the frames after the first 50, once the queues are full:
// the early frames touch the queues' fresh memory), "refused" the sends
// refused per frame, "reader refused" those of the reader. "queued MiB" is
// what the queues hold at the end, "max queued MiB" the most they held after
// a frame's sends, "bound MiB" the bound of all queues and a packet a socket,
// "MiB read" what the reader (or the crowd) received in the run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Socket/Socket.h"

namespace network_pass_bench {
namespace {

constexpr size_t kPacket = 64 * 1024;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The buffers of a peer's two ends: its own receive buffer, and the send
// buffer of the server's end (0: the system's).
struct Buffers {
  int receive;
  int send;
};
constexpr Buffers kStalledBuffers{4096, 8192};
constexpr Buffers kReaderBuffers{0, 0};

// A raw stream server of the engine's and its peers.
struct Crowd {
  explicit Crowd(int32_t maxClients, int64_t stallUs) {
    Network_SetSendQueue(0, stallUs);
    id = AllocSocket();
    server = new tgServer(true);
    g_SocketTable[id].server = server;
    if (server->Start(eSocketType_tcp, 0, maxClients, false) != 0) return;
    server->SetId(uint32_t(id));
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
  // `count` peers connect at once and are accepted by the passes that
  // follow: their clients, in the order they connected (empty on failure).
  std::vector<tgSocket*> Join(int count, Buffers buffers) {
    std::map<uint32_t, size_t> byPort;  // a peer's own port: its place
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (buffers.receive > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffers.receive, sizeof buffers.receive);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(server->m_listen->m_port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
      }
      socklen_t size = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
      byPort[ntohs(a.sin_port)] = size_t(i);
      peers.push_back(fd);
    }
    const int32_t want = server->m_clientCount + count;
    for (int pass = 0; pass < 1000 && server->m_clientCount < want; ++pass) {
      Network_Update();
      AsyncRequest_Pump();
    }
    if (server->m_clientCount < want) return {};
    std::vector<tgSocket*> joined(size_t(count), nullptr);
    for (size_t c = 0; c < server->m_clients.Size(); ++c) {
      tgSocket* client = server->m_clients.At(c);
      const auto at = byPort.find(client->m_peerPort);
      if (client == server->m_listen || at == byPort.end()) continue;
      joined[at->second] = client;
    }
    for (tgSocket* client : joined) {
      if (!client) return {};
      if (buffers.send > 0) ::setsockopt(client->m_handle, SOL_SOCKET, SO_SNDBUF, &buffers.send, sizeof buffers.send);
    }
    return joined;
  }
  // The reader: one peer with the system's buffers, read by a thread.
  tgSocket* JoinReader() {
    const std::vector<tgSocket*> joined = Join(1, kReaderBuffers);
    if (joined.empty()) return nullptr;
    const int fd = peers.back();
    reader = std::thread([this, fd] {
      std::vector<char> sink(1 << 20);
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) read += uint64_t(n);
        if (n == 0) return;
      }
    });
    return joined[0];
  }
  int32_t id = -1;
  tgServer* server = nullptr;
  std::vector<int> peers;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> read{0};
  bool ok = false;
};

// The processor time of the calling thread, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest and the mean of the passes timed, in time and in the thread's
// processor time (which leaves out what other programs took of the
// processors meanwhile).
struct PassTimes {
  double longest = 0, total = 0, longestCpu = 0, totalCpu = 0;
  int64_t count = 0;
  // The passes that took bytes from the queues (sent or dropped them): a
  // backlog's passes, apart from the quiet ones once it is gone.
  double busyTotal = 0, busyTotalCpu = 0;
  int64_t busyCount = 0;
  void Pass() {
    const uint64_t queuedBefore = SendQueue::TotalBytes();
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ThreadCpuMs();
    Network_Update();
    AsyncRequest_Pump();
    const double ms = MsSince(start), cpu = ThreadCpuMs() - startCpu;
    longest = std::max(longest, ms);
    total += ms;
    longestCpu = std::max(longestCpu, cpu);
    totalCpu += cpu;
    ++count;
    if (SendQueue::TotalBytes() < queuedBefore) {
      busyTotal += ms;
      busyTotalCpu += cpu;
      ++busyCount;
    }
  }
  void Report(benchmark::State& state) const {
    state.counters["max pass ms"] = longest;
    state.counters["mean pass ms"] = count ? total / double(count) : 0;
    state.counters["max pass cpu ms"] = longestCpu;
    state.counters["mean pass cpu ms"] = count ? totalCpu / double(count) : 0;
    state.counters["busy passes"] = double(busyCount);
    state.counters["mean busy pass ms"] = busyCount ? busyTotal / double(busyCount) : 0;
    state.counters["mean busy pass cpu ms"] = busyCount ? busyTotalCpu / double(busyCount) : 0;
  }
};

// The frame's sends: two packets to each client.
struct Sends {
  double total = 0, longest = 0, longestLate = 0;
  int frame = 0;
  uint64_t refused = 0, readerRefused = 0;
  uint64_t mostQueued = 0;
  void Frame(const std::vector<tgSocket*>& stalled, tgSocket* reader, const std::vector<uint8_t>& packet) {
    const auto start = std::chrono::steady_clock::now();
    {
      SocketLock lock;
      for (int round = 0; round < 2; ++round) {
        for (tgSocket* client : stalled) refused += client->SendPacket(packet.data(), packet.size()) < 0;
        if (reader) readerRefused += reader->SendPacket(packet.data(), packet.size()) < 0;
      }
    }
    const double ms = MsSince(start);
    total += ms;
    longest = std::max(longest, ms);
    if (++frame > 50) longestLate = std::max(longestLate, ms);
    mostQueued = std::max(mostQueued, SendQueue::TotalBytes());
  }
  void Report(benchmark::State& state) const {
    state.counters["sends ms"] = frame ? total / frame : 0;
    state.counters["max sends ms"] = longest;
    state.counters["max late sends ms"] = longestLate;
    state.counters["refused"] = frame ? double(refused + readerRefused) / frame : 0;
    state.counters["reader refused"] = double(readerRefused);
    state.counters["max queued MiB"] = double(mostQueued) / double(1 << 20);
  }
};

// `count` stalled peers, then the reader: false (the benchmark skipped) when
// they could not connect.
bool StalledAndReader(benchmark::State& state, Crowd* crowd, int count, std::vector<tgSocket*>* stalled,
                      tgSocket** reader) {
  if (crowd->ok) *stalled = crowd->Join(count, kStalledBuffers);
  *reader = stalled->empty() ? nullptr : crowd->JoinReader();
  if (!*reader) state.SkipWithError("the peers could not connect");
  return *reader != nullptr;
}

void BM_NetworkPassManyStalled(benchmark::State& state) {
  constexpr int kStalled = 100;
  Crowd crowd(kStalled + 1, int64_t(3600) * 1000000);
  std::vector<tgSocket*> stalled;
  tgSocket* reader = nullptr;
  if (!StalledAndReader(state, &crowd, kStalled, &stalled, &reader)) return;
  std::vector<uint8_t> packet(kPacket, 7);
  PassTimes passes;
  Sends sends;
  for (auto _ : state) {
    state.PauseTiming();
    sends.Frame(stalled, reader, packet);
    state.ResumeTiming();
    passes.Pass();
  }
  size_t queued = reader->OutBytes();
  for (const tgSocket* client : stalled) queued += client->OutBytes();
  passes.Report(state);
  sends.Report(state);
  state.counters["queued MiB"] = double(queued) / double(1 << 20);
  state.counters["MiB read"] = double(crowd.read.load()) / double(1 << 20);
}

void BM_NetworkPassLateJoiners(benchmark::State& state) {
  const int early = int(state.range(0));
  const int late = int(state.range(1));
  Crowd crowd(early + late + 1, int64_t(3600) * 1000000);
  std::vector<tgSocket*> stalled;
  tgSocket* reader = nullptr;
  if (!StalledAndReader(state, &crowd, early, &stalled, &reader)) return;
  std::vector<uint8_t> packet(kPacket, 7);
  PassTimes passes;
  Sends sends;
  for (auto _ : state) {
    state.PauseTiming();
    if (sends.frame == 240) {
      // They connect now, accepted by passes of their own (not timed: the
      // time measured is that of the passes that serve them).
      const std::vector<tgSocket*> joined = crowd.Join(late, kStalledBuffers);
      if (joined.empty()) {
        state.SkipWithError("the late peers could not connect");
        return;
      }
      stalled.insert(stalled.end(), joined.begin(), joined.end());
    }
    sends.Frame(stalled, reader, packet);
    state.ResumeTiming();
    passes.Pass();
  }
  passes.Report(state);
  sends.Report(state);
  state.counters["bound MiB"] =
      double(Network_SendQueueTotal() + (stalled.size() + 1) * (kPacket + kPacketHeaderSize)) / double(1 << 20);
  state.counters["MiB read"] = double(crowd.read.load()) / double(1 << 20);
}

// Packets to every client, none of them reading, until a frame's sends are
// all refused (at most 64 frames).
void FillQueues(const std::vector<tgSocket*>& clients, const std::vector<uint8_t>& packet) {
  bool anyTaken = true;
  for (int frame = 0; frame < 64 && anyTaken; ++frame) {
    anyTaken = false;
    {
      SocketLock lock;
      for (tgSocket* client : clients) anyTaken |= client->SendPacket(packet.data(), packet.size()) >= 0;
    }
    Network_Update();
    AsyncRequest_Pump();
  }
}

void BM_NetworkPassDrop(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::vector<uint8_t> packet(size_t(state.range(1)) << 10, 7);
  const int64_t stallUs = 2000000;
  // The stall bound out of reach while the queues fill (filling 300 with
  // 1 MiB packets may take longer than the bound, and a peer dropped then
  // would leave its client's pointer here dangling), then the bound.
  Crowd crowd(count, int64_t(3600) * 1000000);
  const std::vector<tgSocket*> clients = crowd.ok ? crowd.Join(count, kStalledBuffers) : std::vector<tgSocket*>{};
  if (clients.empty()) {
    state.SkipWithError("the peers could not connect");
    return;
  }
  FillQueues(clients, packet);
  Network_SetSendQueue(0, stallUs);
  const double queuedMiB = double(SendQueue::TotalBytes()) / double(1 << 20);
  // The stall bound passes for every queue (each counts from the kernel's
  // last take, during the fill at the latest).
  std::this_thread::sleep_for(std::chrono::microseconds(stallUs + 200000));
  PassTimes passes;
  for (auto _ : state) passes.Pass();
  passes.Report(state);
  state.counters["queued MiB"] = queuedMiB;
  state.counters["clients left"] = double(crowd.server->m_clientCount);
}

void BM_NetworkPassCrowdReads(benchmark::State& state) {
  const int count = int(state.range(0));
  Crowd crowd(count, int64_t(3600) * 1000000);
  const std::vector<tgSocket*> clients =
      crowd.ok ? crowd.Join(count, Buffers{128 << 10, 64 << 10}) : std::vector<tgSocket*>{};
  if (clients.empty()) {
    state.SkipWithError("the peers could not connect");
    return;
  }
  FillQueues(clients, std::vector<uint8_t>(kPacket, 7));
  const double queuedMiB = double(SendQueue::TotalBytes()) / double(1 << 20);
  std::vector<char> sink(1 << 20);
  uint64_t read = 0;
  PassTimes passes;
  for (auto _ : state) {
    state.PauseTiming();
    for (int fd : crowd.peers)
      for (ssize_t n; (n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT)) > 0;) read += uint64_t(n);
    state.ResumeTiming();
    passes.Pass();
  }
  passes.Report(state);
  state.counters["queued MiB"] = queuedMiB;
  state.counters["MiB read"] = double(read) / double(1 << 20);
}

BENCHMARK(BM_NetworkPassManyStalled)
    ->Name("BM_NetworkPass/manyStalled")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);
BENCHMARK(BM_NetworkPassLateJoiners)
    ->Name("BM_NetworkPass/lateJoiners")
    ->Args({50, 250})
    ->Args({100, 900})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);
BENCHMARK(BM_NetworkPassDrop)
    ->Name("BM_NetworkPass/drop")
    ->Args({100, 64})
    ->Args({300, 64})
    ->Args({100, 1024})
    ->Args({300, 1024})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(120);
BENCHMARK(BM_NetworkPassCrowdReads)
    ->Name("BM_NetworkPass/crowdReads")
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(120);

}  // namespace
}  // namespace network_pass_bench
