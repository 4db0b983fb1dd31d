// The frame's network work under hostile peers on 127.0.0.1, pass by pass:
//   BM_HostileGrowingMessage   a peer grows one 64 MiB WebSocket message
//                              through continuation frames of 64 KiB; each
//                              iteration times every networking pass
//                              (Network_Update) until the message is in;
//                              the pass that completes it (and copies it
//                              out for its event) is delivery_pass_ms
//   BM_HostileEndlessBody      an HTTP server sends a chunked body without
//                              end until the body limit (256 MiB) stops it;
//                              each iteration times every pump pass
//                              (AsyncRequest_Pump, the reaper and the text
//                              result among it) until the result is in;
//                              result_ms is the text result's own share
//   BM_DownloadToFile/worker   a 128 MiB body downloaded to a file as
//                              http_get_file does: the request's worker
//                              writes the file and frees the body; each
//                              iteration times every pump pass until the
//                              result is in
//   BM_DownloadToFile/frame    the same body written (and freed) by the
//                              result on the frame's thread, as a plain GET's
//                              result would: the baseline
// Counters: max_pass_ms (the slowest pass: the frame the peer costs most;
// for the message, of the passes that grow it),
// mean_pass_ms, passes, and for the message the bytes its store copied while
// growing (copied_MiB). Compare max_pass_ms with a frame's 16.7 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FileSystem/FileSystem.h"
#include "Function/Function_Http.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Network/Network_WebSocketFrame.h"
#include "network/NetworkTestSupport.h"

namespace network_hostile_bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct PassTimes {
  double most = 0, total = 0;
  int64_t count = 0;
  void Add(double ms) {
    most = std::max(most, ms);
    total += ms;
    ++count;
  }
  void Report(benchmark::State& state) const {
    state.counters["max_pass_ms"] = most;
    state.counters["mean_pass_ms"] = count ? total / double(count) : 0;
    state.counters["passes"] = double(count);
  }
};

// A raw WebSocket server of the engine's, as network_create_server_raw makes
// it; its id, or -1.
int32_t WebSocketServer() {
  Network_Startup();
  SocketLock lock;
  const int32_t id = AllocSocket();
  if (id < 0) return -1;
  auto* server = new tgServer(true);
  g_SocketTable[id].server = server;
  if (server->Start(eSocketType_ws, 0, 8, false) != 0) {
    FreeSocket(id);
    return -1;
  }
  server->SetId(uint32_t(id));
  return id;
}

void BM_HostileGrowingMessage(benchmark::State& state) {
  constexpr size_t kMessage = size_t(64) << 20;
  constexpr size_t kPiece = size_t(64) << 10;
  constexpr uint8_t kKey[4] = {1, 2, 3, 4};
  Network_SetMaxMessage(kMessage);
  const int32_t server = WebSocketServer();
  if (server < 0) {
    state.SkipWithError("no server");
    return;
  }
  tgServer* s = g_SocketTable[server].server;
  PassTimes times;
  double delivery = 0;
  const uint64_t copiedBefore = WebSocketBytes::CopiedBytes();
  for (auto _ : state) {
    const int fd = nettest::RawConnect(s->m_listen->m_port);
    const std::string upgrade =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
    nettest::SendAll(fd, upgrade);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      // The answer to the upgrade first, then the message.
      std::string head;
      pollfd p{fd, POLLIN, 0};
      while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        char c;
        if (::recv(fd, &c, 1, 0) != 1) return;
        head += c;
      }
      const std::string piece(kPiece, 'g');
      std::vector<uint8_t> frame;
      for (size_t at = 0; at < kMessage && !stop; at += kPiece) {
        frame.clear();
        WebSocket_AppendFrame(&frame, at == 0 ? kWebSocket_Binary : kWebSocket_Continuation, at + kPiece == kMessage,
                              kKey, piece.data(), piece.size());
        if (!nettest::SendAll(fd, std::string(frame.begin(), frame.end()))) return;
      }
    });
    const size_t before = size_t(AsyncRequest_Count());
    const auto end = Clock::now() + std::chrono::minutes(2);
    // Until the message's event is posted: the upgrade's Connect, then the
    // Data event.
    while (size_t(AsyncRequest_Count()) < before + 2 && Clock::now() < end) {
      const auto start = Clock::now();
      Network_Update();
      const double ms = Ms(Clock::now() - start);
      // The pass that completes the message also copies it out for its
      // event; the passes before it only grow it.
      if (size_t(AsyncRequest_Count()) < before + 2)
        times.Add(ms);
      else
        delivery = std::max(delivery, ms);
    }
    stop = true;
    feeder.join();
    ::close(fd);
    Run_ClearDeferredCallbacks();
  }
  times.Report(state);
  state.counters["delivery_pass_ms"] = delivery;
  state.counters["copied_MiB"] = double(WebSocketBytes::CopiedBytes() - copiedBefore) / double(1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
  FreeSocket(server);
  Network_SetMaxMessage(0);
}
BENCHMARK(BM_HostileGrowingMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Pump passes, each timed, until `done` (at most two minutes).
void PumpUntil(const bool& done, PassTimes* times) {
  const auto end = Clock::now() + std::chrono::minutes(2);
  while (!done && Clock::now() < end) {
    const auto start = Clock::now();
    AsyncRequest_Pump();
    times->Add(Ms(Clock::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool g_delivered = false;
double g_resultMs = 0;
int32_t Deliver(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  g_delivered = true;
  const auto start = Clock::now();
  const int32_t kind = Http_ResultText(record, payload, map);
  g_resultMs = std::max(g_resultMs, Ms(Clock::now() - start));
  return kind;
}

void BM_HostileEndlessBody(benchmark::State& state) {
  const std::string chunk = "10000\r\n" + std::string(64 << 10, 'c') + "\r\n";
  nettest::ScriptedHttpServer server(
      [&](int fd, const nettest::HttpExchange&) {
        nettest::SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Without end as far as the client goes; bounded for the bench.
        for (int i = 0; i < 8192 && nettest::SendAll(fd, chunk); ++i) {
        }
      },
      false);
  PassTimes times;
  for (auto _ : state) {
    g_delivered = false;
    Http_StartGet(server.Url("/endless").c_str(), Deliver, nullptr, nullptr);
    PumpUntil(g_delivered, &times);
  }
  times.Report(state);
  state.counters["result_ms"] = g_resultMs;
  state.SetBytesProcessed(int64_t(state.iterations()) * kHttpMaxBody);
}
BENCHMARK(BM_HostileEndlessBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool g_downloaded = false;
std::string g_downloadPath;
int32_t WriteOnTheFrame(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  g_downloaded = true;
  *map = -1;
  FileSystem_WriteFileAtomic(g_downloadPath.c_str(), record->m_pData ? record->m_pData : "",
                             size_t(record->m_pData ? record->m_bytesReceived : 0));
  return kAsyncEvent_Http;
}
int32_t WrittenByTheWorker(HTTP_REQ_CONTEXT*, void*, int32_t* map) {
  g_downloaded = true;
  *map = -1;
  return kAsyncEvent_Http;
}

void BM_DownloadToFile(benchmark::State& state) {
  const bool worker = state.range(0) == 1;
  constexpr size_t kBody = size_t(128) << 20;
  const std::string body(kBody, 'd');
  nettest::ScriptedHttpServer server(
      [&](int fd, const nettest::HttpExchange&) { nettest::SendAll(fd, nettest::Response(200, body)); }, false);
  char folder[] = "/tmp/corvid-download-XXXXXX";
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  g_downloadPath = std::string(folder) + "/got.bin";
  PassTimes times;
  for (auto _ : state) {
    g_downloaded = false;
    if (worker)
      Http_StartGetToFile(server.Url("/big").c_str(), g_downloadPath.c_str(), WrittenByTheWorker, nullptr, nullptr);
    else
      Http_StartGet(server.Url("/big").c_str(), WriteOnTheFrame, nullptr, nullptr);
    PumpUntil(g_downloaded, &times);
  }
  times.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
  ::unlink(g_downloadPath.c_str());
  ::rmdir(folder);
}
BENCHMARK(BM_DownloadToFile)
    ->ArgName("worker")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace network_hostile_bench
