// The frame's networking pass (Network_Update) with one hostile peer on
// 127.0.0.1, one iteration a frame:
//   BM_HostilePass/stalledPeer     the game offers sixteen 64 KiB packets a
//                                  frame to a peer that reads nothing (its
//                                  queue full: every send refused at once)
//   BM_HostilePass/slowReader      the same sends to a peer that reads 4 KiB
//                                  a frame
//   BM_HostilePass/hugePacket      a peer streams 64 MiB packets, each grown
//                                  over a few hundred frames and delivered
//                                  whole (its event pumped)
//   BM_HostilePass/quietPeer       the baseline: a connected peer that sends
//                                  and reads nothing
// "max frame ms" is the longest single frame seen; "refused" the sends
// refused per frame.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"

namespace hostile_peers_bench {
namespace {

enum class Peer { kStalled, kSlowReader, kHugePacket, kQuiet };

// A script's socket connected to a peer of the benchmark's own.
struct Link {
  explicit Link(Peer kind) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    id = AllocSocket();
    socket = new tgSocket(0);
    socket->m_id = uint32_t(id);
    socket->AllocReceiveBuffer(65536);
    g_SocketTable[id].socket = socket;
    ok = socket->Connect("127.0.0.1", ntohs(a.sin_port)) == 0;
    peer = ::accept(listener, nullptr, nullptr);
    if (kind == Peer::kHugePacket) {
      writer = std::thread([this] {
        std::vector<uint8_t> chunk(256 * 1024, 0x5a);
        const uint32_t size = 64u << 20;
        while (!stop) {
          const uint32_t header[3] = {kPacketMagic, 12, size};
          if (::send(peer, header, sizeof header, MSG_NOSIGNAL) != 12) return;
          for (size_t sent = 0; sent < size && !stop;) {
            const ssize_t n = ::send(peer, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
          }
        }
      });
    }
  }
  ~Link() {
    stop = true;
    ::shutdown(peer, SHUT_RDWR);
    if (writer.joinable()) writer.join();
    FreeSocket(id);
    ::close(peer);
    ::close(listener);
  }
  int listener = -1;
  int peer = -1;
  int32_t id = -1;
  tgSocket* socket = nullptr;
  bool ok = false;
  std::atomic<bool> stop{false};
  std::thread writer;
};

void BM_HostilePass(benchmark::State& state, Peer kind) {
  Link link(kind);
  if (!link.ok) {
    state.SkipWithError("connect failed");
    return;
  }
  const bool sends = kind == Peer::kStalled || kind == Peer::kSlowReader;
  std::vector<uint8_t> packet(64 * 1024, 7);
  std::vector<char> sink(4096);
  double longest = 0;
  uint64_t refused = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (sends) {
      SocketLock lock;
      for (int i = 0; i < 16; ++i) refused += link.socket->SendPacket(packet.data(), packet.size()) < 0;
    }
    Network_Update();
    AsyncRequest_Pump();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (kind == Peer::kSlowReader) {
      state.PauseTiming();
      [[maybe_unused]] const ssize_t n = ::recv(link.peer, sink.data(), sink.size(), MSG_DONTWAIT);
      state.ResumeTiming();
    }
  }
  state.counters["max frame ms"] = longest;
  state.counters["refused"] = double(refused) / double(state.iterations());
}

}  // namespace
}  // namespace hostile_peers_bench

BENCHMARK_CAPTURE(hostile_peers_bench::BM_HostilePass, stalledPeer, hostile_peers_bench::Peer::kStalled)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(hostile_peers_bench::BM_HostilePass, slowReader, hostile_peers_bench::Peer::kSlowReader)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(hostile_peers_bench::BM_HostilePass, hugePacket, hostile_peers_bench::Peer::kHugePacket)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK_CAPTURE(hostile_peers_bench::BM_HostilePass, quietPeer, hostile_peers_bench::Peer::kQuiet)
    ->Unit(benchmark::kMicrosecond);
