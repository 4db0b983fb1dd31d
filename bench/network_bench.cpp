// HTTP and WebSocket throughput on 127.0.0.1, each beside its baseline in
// the same run:
//   BM_HttpDownload/engine        a 128 MiB body through Http_StartGet and
//                                 the request pump
//   BM_HttpDownload/curlCommand   the same body fetched by the curl command
//   BM_HttpSmallGets/engine       100 small GETs one after another
//   BM_HttpSmallGets/plainLibcurl the same through one libcurl easy handle
//   BM_WebSocketEcho/engine       1,000 messages of 1 KiB echoed through the
//                                 WebSocket client, in rounds of 100 sent and
//                                 then collected (as a game's frame sends and
//                                 then polls)
//   BM_WebSocketEcho/posixTcp     the same messages echoed over a plain
//                                 socket in the same rounds, one send and one
//                                 receive each
// Compare the rates (bytes_per_second, items_per_second) of each pair. The
// small GETs and the echo also give the processor time of the whole process
// (every thread, the in-process server's too), steadier than the wall clock
// on a loaded machine.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Hash.h"
#include "Network/Network_Main.h"
#include "Network/Network_WebSocketClient.h"
#include "Network/Network_WebSocketFrame.h"
#include "Support/Support_Base64.h"
#include "network/NetworkTestSupport.h"

namespace network_bench {
namespace {

using nettest::HttpExchange;
using nettest::ScriptedHttpServer;
using nettest::SendAll;

constexpr size_t kBig = size_t(128) << 20;

const std::string& BigBody() {
  static const std::string body(kBig, 'z');
  return body;
}

ScriptedHttpServer::Handler Serve() {
  return [](int fd, const HttpExchange& r) {
    if (r.Has("/big"))
      SendAll(fd, nettest::Response(200, BigBody()));
    else
      SendAll(fd, nettest::Response(200, "small body"));
  };
}

bool g_done = false;
int32_t Done(HTTP_REQ_CONTEXT*, void*, int32_t* map) {
  *map = -1;
  g_done = true;
  return 0;
}

void GetThroughEngine(const std::string& url) {
  g_done = false;
  Http_StartGet(url.c_str(), Done, nullptr, nullptr);
  // The pump as a game loop runs it, but without the frame's wait: every
  // 50 microseconds.
  while (!g_done) {
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void BM_HttpDownload(benchmark::State& state) {
  ScriptedHttpServer server(Serve());
  const std::string url = server.Url("/big");
  const bool engine = state.range(0) == 0;
  const std::string command = "curl -s -o /dev/null " + url;
  for (auto _ : state) {
    if (engine) {
      GetThroughEngine(url);
    } else if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the curl command failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
  state.SetLabel(engine ? "engine" : "curl command");
}
BENCHMARK(BM_HttpDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_HttpSmallGets(benchmark::State& state) {
  ScriptedHttpServer server(Serve());
  const std::string url = server.Url("/small");
  const bool engine = state.range(0) == 0;
  constexpr int kGets = 100;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  for (auto _ : state) {
    for (int i = 0; i < kGets; ++i) {
      if (engine)
        GetThroughEngine(url);
      else
        curl_easy_perform(curl);
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(int64_t(state.iterations()) * kGets);
  state.SetLabel(engine ? "engine" : "plain libcurl");
}
BENCHMARK(BM_HttpSmallGets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An echo server: WebSocket (the upgrade, then every masked message back
// unmasked) or raw TCP (every byte back).
ScriptedHttpServer::Handler Echo(bool websocket) {
  return [websocket](int fd, const HttpExchange& r) {
    if (websocket) {
      const size_t at = r.head.find("Sec-WebSocket-Key: ");
      const std::string key = r.head.substr(at + 19, r.head.find("\r\n", at) - at - 19);
      SHA1Context sha;
      SHA1_Init(&sha);
      const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
      SHA1_Update(&sha, input.data(), int32_t(input.size()));
      SHA1_Final(&sha);
      uint8_t digest[20];
      for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) digest[i * 4 + b] = uint8_t(sha.H[i] >> (24 - 8 * b));
      char accept[64];
      base64_encode(digest, 20, accept, sizeof accept);
      SendAll(fd, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: ") +
                      accept + "\r\n\r\n");
    } else {
      SendAll(fd, "go");
    }
    WebSocketReader reader(true, 1 << 20);
    std::vector<WebSocketReader::Event> events;
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!websocket) {
        if (!SendAll(fd, std::string(reinterpret_cast<const char*>(buffer), size_t(n)))) return;
        continue;
      }
      reader.Feed(buffer, size_t(n), &events);
      out.clear();
      for (const auto& e : events) {
        if (e.kind != WebSocketReader::Event::kMessage) return;
        WebSocket_AppendFrame(&out, e.text ? kWebSocket_Text : kWebSocket_Binary, true, nullptr, e.data.data(),
                              e.data.size());
      }
      events.clear();
      for (size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
      }
    }
  };
}

void BM_WebSocketEcho(benchmark::State& state) {
  const bool engine = state.range(0) == 0;
  constexpr int kTrips = 1000;
  constexpr int kRound = 100;
  const std::string message(1024, 'm');
  ScriptedHttpServer server(Echo(engine));
  if (engine) {
    WebSocketURL url;
    ParseWebSocketURL(&url, ("ws://127.0.0.1:" + std::to_string(server.port) + "/").c_str(), false, nullptr);
    WinHTTPWebSocketClient client(1, url, nullptr);
    if (client.WaitForConnect(10000) != kWebSocket_Connected) {
      state.SkipWithError("no connection");
      return;
    }
    for (auto _ : state) {
      for (int round = 0; round < kTrips / kRound; ++round) {
        for (int i = 0; i < kRound; ++i) client.Send(message.data(), message.size(), false);
        for (int got = 0; got < kRound;) {
          const uint8_t* bytes;
          size_t length;
          bool text;
          if (client.Receive(&bytes, &length, &text))
            ++got;
          else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      }
    }
  } else {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(server.port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
    char go[2];
    ::recv(fd, go, 2, MSG_WAITALL);
    // One send per message, as the client sends them, and one receive per
    // message, as the client hands them out.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> back(message.size());
    for (auto _ : state) {
      for (int round = 0; round < kTrips / kRound; ++round) {
        for (int i = 0; i < kRound; ++i) SendAll(fd, message);
        for (int i = 0; i < kRound; ++i) ::recv(fd, back.data(), back.size(), MSG_WAITALL);
      }
    }
    ::close(fd);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTrips);
  state.SetBytesProcessed(int64_t(state.iterations()) * kTrips * int64_t(message.size()));
  state.SetLabel(engine ? "engine" : "posix tcp");
}
BENCHMARK(BM_WebSocketEcho)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace network_bench
