// The time a frame's networking takes while peers misbehave: the figures the
// networking tests leave to this program (they count the polls that were
// allowed to wait instead, which no busy machine changes). On 127.0.0.1:
//   BM_SmallPacketFlood          a packet server's frames (networking pass
//                                and event pump) while a client's 40,000
//                                22-byte packets arrive; the time of all of
//                                them, "frames", and "slowest frame ms"
//   BM_PingBurstFromAClientThatNeverReads
//                                one frame after a burst of 50 pings from a
//                                WebSocket client that reads nothing (its
//                                window full): the pongs wait, the frame
//                                does not
//   BM_PingFloodPass             one frame while a WebSocket client floods
//                                the server with pings from a thread of its
//                                own: a pass takes its budget of the flood
//   BM_ConnectRefused            a blocking network_connect to a port with
//                                nothing behind it: refused at once
// A frame that waited on a socket would take a send time-out (120 ms) or
// more; these take well under a millisecond a frame on a quiet machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketFrame.h"
#include "network/NetworkTestSupport.h"

#include "BenchNetworkCalls.h"

namespace network_frames_bench {
namespace {

using benchnetwork::Call;
using benchnetwork::Number;
using benchnetwork::Text;

int PortOf(int32_t server) { return g_SocketTable[server].server->m_listen->m_port; }

using nettest::RawConnect;

void Frame() {
  Network_Update();
  AsyncRequest_Pump();
}

// Frames until `done`, for at most two minutes.
template <class Done>
bool FramesUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    Frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Reads what has come, without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// The socket the server made for its newest client.
tgSocket* NewestClient(int32_t server) {
  for (int32_t i = int32_t(kSocketTableSize) - 1; i >= 0; --i)
    if (i != server && g_SocketTable[i].inUse && g_SocketTable[i].socket && !g_SocketTable[i].server)
      return g_SocketTable[i].socket;
  return nullptr;
}

// A client of a packet server, past its handshake.
int PacketClient(int32_t server) {
  const int fd = RawConnect(PortOf(server));
  std::string got;
  FramesUntil([&] { return (got += Drain(fd)).size() >= 18; });
  uint32_t proof[4];
  Network_ProofWords(proof);
  const uint32_t answer[4] = {proof[0], proof[1], 16, 0};
  ::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
  got.clear();
  FramesUntil([&] { return (got += Drain(fd)).size() >= 12; });
  return fd;
}

// A client of a raw WebSocket server, past its upgrade.
int WebSocketClient(int32_t server, int receiveBuffer = 0) {
  const int fd = RawConnect(PortOf(server), receiveBuffer);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
  ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  std::string head;
  FramesUntil([&] { return (head += Drain(fd)).find("\r\n\r\n") != std::string::npos; });
  return fd;
}

const uint8_t kMaskKey[4] = {1, 2, 3, 4};

std::vector<uint8_t> Pings(int count, size_t length) {
  std::vector<uint8_t> out;
  const std::string payload(length, 'p');
  for (int i = 0; i < count; ++i)
    WebSocket_AppendFrame(&out, kWebSocket_Ping, true, kMaskKey, reinterpret_cast<const uint8_t*>(payload.data()),
                          payload.size());
  return out;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

void BM_SmallPacketFlood(benchmark::State& state) {
  const int32_t server = int32_t(Call("network_create_server", {Number(0), Number(0), Number(4)}));
  const int fd = PacketClient(server);
  std::vector<uint8_t> all;
  for (int i = 0; i < 40000; ++i) {
    const uint32_t header[3] = {kPacketMagic, 12, 10};
    const size_t at = all.size();
    all.resize(at + 22, uint8_t('a' + i % 26));
    std::memcpy(all.data() + at, header, 12);
  }
  double slowest = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    std::thread sender([&] { SendAll(fd, all); });
    int64_t delivered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (delivered < 40000 && std::chrono::steady_clock::now() < end) {
      const auto start = std::chrono::steady_clock::now();
      Network_Update();
      const int64_t posted = AsyncRequest_Count();
      AsyncRequest_Pump();
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      delivered += posted;
      ++frames;
      if (posted == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    sender.join();
  }
  ::close(fd);
  Network_CloseAll();
  AsyncRequest_Pump();
  state.SetItemsProcessed(int64_t(state.iterations()) * 40000);
  state.counters["frames"] = double(frames) / double(state.iterations());
  state.counters["slowest frame ms"] = slowest;
}

void BM_PingBurstFromAClientThatNeverReads(benchmark::State& state) {
  const int32_t server = int32_t(Call("network_create_server_raw", {Number(eSocketType_ws), Number(0), Number(4)}));
  const int fd = WebSocketClient(server, 4096);
  tgSocket* client = NewestClient(server);
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  const int small = 4096;
  ::setsockopt(client->m_handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::vector<uint8_t> burst = Pings(50, 110);
  for (auto _ : state) {
    state.PauseTiming();
    SendAll(fd, burst);
    state.ResumeTiming();
    Frame();
  }
  ::close(fd);
  Network_CloseAll();
  AsyncRequest_Pump();
}

void BM_PingFloodPass(benchmark::State& state) {
  const int32_t server = int32_t(Call("network_create_server_raw", {Number(eSocketType_ws), Number(0), Number(4)}));
  const int fd = WebSocketClient(server);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::vector<uint8_t> pings = Pings(500, 5);
    size_t at = 0;
    while (!stop) {
      const ssize_t n = ::send(fd, pings.data() + at, pings.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        at = (at + size_t(n)) % pings.size();
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
  });
  // The flood has filled what the kernel holds for the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto _ : state) {
    Frame();
    Drain(fd);
  }
  stop = true;
  flood.join();
  ::close(fd);
  Network_CloseAll();
  AsyncRequest_Pump();
}

void BM_ConnectRefused(benchmark::State& state) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(probe);
  for (auto _ : state) {
    const double s = Call("network_create_socket", {Number(0)});
    benchmark::DoNotOptimize(Call("network_connect", {Number(s), Text("127.0.0.1"), Number(port)}));
    state.PauseTiming();
    Call("network_destroy", {Number(s)});
    AsyncRequest_Pump();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SmallPacketFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PingBurstFromAClientThatNeverReads)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(400);
BENCHMARK(BM_PingFloodPass)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_ConnectRefused)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace network_frames_bench
