// The socket layer beside its baselines, in the same run:
//   BM_SocketRoundTrip/engine     a 64-byte packet sent with SendPacket to an
//                                 echo thread on 127.0.0.1 and read back
//                                 through Network_Update and the request
//                                 pump (its Data event delivered)
//   BM_SocketRoundTrip/posixTcp   the same 64 bytes echoed over a plain
//                                 socket, one send and one blocking receive
//   BM_DeliverPacket/engine       one received message handed to scripts:
//                                 DeliverData (buffer, map, event) and the
//                                 pump
//   BM_DeliverPacket/postAlone    the same buffer and map posted with
//                                 CreateAsyncEventWithDSMapAndBuffer, and the
//                                 pump
//   BM_DeliverBurst/<n>           n received 23-byte messages handed to
//                                 scripts in one networking pass, then one
//                                 pump: the time per message (and "bytes per
//                                 event", the memory each waiting event
//                                 holds) stays flat as n grows
//   BM_UnpackCVS/engine           64 KiB of 1 KiB packets cut by UnpackCVS
//   BM_UnpackCVS/memcpy           the same payloads copied with memcpy, each
//                                 size read from its header
// Both UnpackCVS loops copy every message out and clobber memory after each
// copy, so that no copy can be dropped as a dead store.
// Compare items_per_second or bytes_per_second of each pair.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"

namespace sockets_bench {
namespace {

// An echo server thread on 127.0.0.1 for one connection.
class EchoServer {
 public:
  EchoServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 1);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        ::send(fd, buf, size_t(n), MSG_NOSIGNAL);
      }
      ::close(fd);
    });
  }
  ~EchoServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_thread.join();
  }
  int port = 0;

 private:
  int m_listen = -1;
  std::thread m_thread;
};

// The memory manager's bytes in use.
int64_t Used() {
  int64_t used = 0, freeBytes = 0, peak = 0;
  MemoryManager_GetUsageFigures(&used, &freeBytes, &peak);
  return used;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void BM_SocketRoundTripEngine(benchmark::State& state) {
  EchoServer echo;
  const int32_t id = AllocSocket();
  auto* socket = new tgSocket(0);
  socket->m_id = uint32_t(id);
  socket->AllocReceiveBuffer(65536);
  g_SocketTable[id].socket = socket;
  if (socket->Connect("127.0.0.1", echo.port) != 0) {
    state.SkipWithError("connect failed");
    FreeSocket(id);
    return;
  }
  char payload[64] = {};
  for (auto _ : state) {
    socket->SendPacket(payload, sizeof payload);
    // Until the echo has come back as one delivered event.
    while (AsyncRequest_Count() == 0) {
      SocketPollEntry entry;
      entry.handle = socket->m_handle;
      Socket_Get().Poll(&entry, 1, 10);
      Network_Update();
    }
    AsyncRequest_Pump();
  }
  state.SetItemsProcessed(state.iterations());
  FreeSocket(id);
}

void BM_SocketRoundTripPosix(benchmark::State& state) {
  EchoServer echo;
  const int fd = Connect(echo.port);
  char payload[76] = {};
  char back[76];
  for (auto _ : state) {
    ::send(fd, payload, sizeof payload, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof back) {
      const ssize_t n = ::recv(fd, back + got, sizeof back - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}

void BM_DeliverPacketEngine(benchmark::State& state) {
  tgSocket socket(0);
  const std::vector<uint8_t> message(64, 7);
  for (auto _ : state) {
    {
      SocketLock lock;
      socket.DeliverData(message.size(), message.data(), -1);
    }
    AsyncRequest_Pump();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DeliverPacketPostAlone(benchmark::State& state) {
  const std::vector<uint8_t> message(64, 7);
  for (auto _ : state) {
    const int32_t buffer = BufferManager_CreateBuffer(int32_t(message.size()), 0, 1);
    std::memcpy(BufferManager_Get(buffer)->GetData(), message.data(), message.size());
    const int32_t map = DsMap_CreateWithValues(5, "type", 3.0, static_cast<const char*>(nullptr), "id", 0.0,
                                               static_cast<const char*>(nullptr), "size", 64.0,
                                               static_cast<const char*>(nullptr), "ip", 0.0, "", "port", 0.0,
                                               static_cast<const char*>(nullptr));
    CreateAsyncEventWithDSMapAndBuffer(map, buffer, kAsyncEvent_Networking);
    AsyncRequest_Pump();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DeliverBurst(benchmark::State& state) {
  tgSocket socket(0);
  const std::vector<uint8_t> message(23, 7);
  const int64_t n = state.range(0);
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = Used();
    {
      SocketLock lock;
      for (int64_t i = 0; i < n; ++i) socket.DeliverData(message.size(), message.data(), -1);
    }
    held = Used() - before;
    AsyncRequest_Pump();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes per event"] = double(held) / double(n);
}

std::vector<uint8_t> Packets() {
  std::vector<uint8_t> out;
  for (int i = 0; i < 64; ++i) {
    const uint32_t header[3] = {kPacketMagic, 12, 1024};
    const size_t at = out.size();
    out.resize(at + 12 + 1024, uint8_t(i));
    std::memcpy(out.data() + at, header, 12);
  }
  return out;
}

void BM_UnpackCVSEngine(benchmark::State& state) {
  const std::vector<uint8_t> stream = Packets();
  tgSocket socket(0);
  std::vector<uint8_t> sink(1024);
  benchmark::DoNotOptimize(sink.data());  // the copies land where the clobbers reach
  for (auto _ : state) {
    const uint8_t* cursor = stream.data();
    const uint8_t* end = cursor + stream.size();
    const uint8_t* message;
    size_t length;
    while (UnpackCVS(&socket, &cursor, &end, &message, &length)) {
      std::memcpy(sink.data(), message, length);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024);
}

void BM_UnpackCVSMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> stream = Packets();
  std::vector<uint8_t> sink(1024);
  benchmark::DoNotOptimize(sink.data());  // the copies land where the clobbers reach
  for (auto _ : state) {
    // Each payload's size read from its header, as a reader must: a constant
    // size would let the compiler put its own inline copy in place of the
    // library's memcpy that the engine's loop calls.
    for (size_t at = 0; at + 12 <= stream.size();) {
      uint32_t size;
      std::memcpy(&size, stream.data() + at + 8, 4);
      std::memcpy(sink.data(), stream.data() + at + 12, size);
      benchmark::ClobberMemory();
      at += 12 + size;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024);
}

BENCHMARK(BM_SocketRoundTripEngine)->Name("BM_SocketRoundTrip/engine")->UseRealTime();
BENCHMARK(BM_SocketRoundTripPosix)->Name("BM_SocketRoundTrip/posixTcp")->UseRealTime();
BENCHMARK(BM_DeliverPacketEngine)->Name("BM_DeliverPacket/engine");
BENCHMARK(BM_DeliverPacketPostAlone)->Name("BM_DeliverPacket/postAlone");
BENCHMARK(BM_DeliverBurst)->Name("BM_DeliverBurst")->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackCVSEngine)->Name("BM_UnpackCVS/engine");
BENCHMARK(BM_UnpackCVSMemcpy)->Name("BM_UnpackCVS/memcpy");

}  // namespace
}  // namespace sockets_bench
