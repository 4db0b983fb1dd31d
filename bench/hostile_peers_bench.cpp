// The frame's networking pass (Network_Update) with one hostile peer on
// 127.0.0.1, one iteration a frame:
//   BM_HostilePass/stalledPeer     the game offers sixteen 64 KiB packets a
//                                  frame to a peer that reads nothing (its
//                                  queue full: every send refused at once)
//   BM_HostilePass/slowReader      the same sends to a peer that reads 4 KiB
//                                  a frame
//   BM_HostilePass/hugePacket      a peer streams 64 MiB packets, each grown
//                                  over 256 frames of a full pass's bytes
//                                  and delivered whole (its event pumped)
//   BM_HostilePass/quietPeer       the baseline: a connected peer that sends
//                                  and reads nothing
// "max frame ms" is the longest single frame seen; "refused" the sends
// refused per frame, "KiB read" the bytes a frame read, "messages" the
// messages delivered in the run; for the huge packet, the longest frame
// that delivered one, that grew its block, and of the others.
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
#include "Socket/Socket.h"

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
  uint64_t refused = 0, read = 0, messages = 0, delivered = 0, growths = 0;
  double longestDelivery = 0, longestGrowth = 0, longestOther = 0;
  for (auto _ : state) {
    if (kind == Peer::kHugePacket) {
      // A frame's worth waits in the kernel, as it would after 16 ms of a
      // peer writing as fast as it can.
      state.PauseTiming();
      for (int i = 0; i < 2000 && Socket_Get().Available(link.socket->m_handle) < long(Network_PassBytes()); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    if (sends) {
      SocketLock lock;
      for (int i = 0; i < 16; ++i) refused += link.socket->SendPacket(packet.data(), packet.size()) < 0;
    }
    Network_Update();
    read += link.socket->m_lastPassBytes;
    messages += uint64_t(AsyncRequest_Count());
    AsyncRequest_Pump();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    // Frames that grew the packet's block or delivered it, apart.
    const bool grew = link.socket->m_largeGrowths != growths;
    growths = link.socket->m_largeGrowths;
    double& kindLongest = messages != delivered ? longestDelivery : grew ? longestGrowth : longestOther;
    delivered = messages;
    kindLongest = std::max(kindLongest, ms);
    if (kind == Peer::kSlowReader) {
      state.PauseTiming();
      [[maybe_unused]] const ssize_t n = ::recv(link.peer, sink.data(), sink.size(), MSG_DONTWAIT);
      state.ResumeTiming();
    }
  }
  state.counters["max frame ms"] = longest;
  state.counters["refused"] = double(refused) / double(state.iterations());
  state.counters["KiB read"] = double(read) / 1024 / double(state.iterations());
  state.counters["messages"] = double(messages);
  if (kind == Peer::kHugePacket) {
    state.counters["max delivery ms"] = longestDelivery;
    state.counters["max growth ms"] = longestGrowth;
    state.counters["max other ms"] = longestOther;
  }
}

void BM_HostilePassStalled(benchmark::State& state) { BM_HostilePass(state, Peer::kStalled); }
void BM_HostilePassSlowReader(benchmark::State& state) { BM_HostilePass(state, Peer::kSlowReader); }
void BM_HostilePassHugePacket(benchmark::State& state) { BM_HostilePass(state, Peer::kHugePacket); }
void BM_HostilePassQuiet(benchmark::State& state) { BM_HostilePass(state, Peer::kQuiet); }

BENCHMARK(BM_HostilePassStalled)->Name("BM_HostilePass/stalledPeer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostilePassSlowReader)->Name("BM_HostilePass/slowReader")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostilePassHugePacket)->Name("BM_HostilePass/hugePacket")->Unit(benchmark::kMicrosecond)->Iterations(1200);
BENCHMARK(BM_HostilePassQuiet)->Name("BM_HostilePass/quietPeer")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hostile_peers_bench
