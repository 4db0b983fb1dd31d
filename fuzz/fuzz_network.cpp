// Fuzz target: what network peers and scripts hand the networking layer. The
// first byte picks the reader, the rest is its input:
//   0  a WebSocket URL (ParseWebSocketURL), both default schemes; a URL that
//      parses has a host, a path that starts with "/" and no control
//      characters where they would reach the handshake;
//   1  WebSocket frames as a client reads them (unmasked), fed in pieces;
//   2  the same as a server reads them (masked); every message stays within
//      the maximum and the reader stops after an error or a close;
//   3  a raw HTTP response header block into a request record's header map.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_WebSocketClient.h"
#include "Network/Network_WebSocketFrame.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

namespace {

constexpr uint64_t kMax = 4096;

void Url(const std::string& text) {
  for (bool secure : {false, true}) {
    WebSocketURL url;
    std::string error;
    if (!ParseWebSocketURL(&url, text.c_str(), secure, &error)) continue;
    if (url.host.empty() || url.path.empty() || url.path[0] != '/') std::abort();
    for (unsigned char c : url.host + url.path)
      if (c <= 32 || c == 127) std::abort();
  }
}

void Frames(const uint8_t* data, size_t size, bool server) {
  WebSocketReader reader(server, kMax);
  std::vector<WebSocketReader::Event> events;
  // Pieces of varying length, as a socket hands them out.
  size_t at = 0, step = 1;
  bool stopped = false;
  while (at < size) {
    const size_t n = std::min(step, size - at);
    reader.Feed(data + at, n, &events);
    at += n;
    step = step * 3 % 17 + 1;
    for (const auto& e : events) {
      if (stopped) std::abort();  // nothing after an error or a close
      if (e.kind == WebSocketReader::Event::kMessage && e.data.size() > kMax) std::abort();
      if (e.kind == WebSocketReader::Event::kError || e.kind == WebSocketReader::Event::kClose) stopped = true;
    }
    events.clear();
    if (reader.Held() > size + kMax) std::abort();
  }
}

void Headers(const uint8_t* data, size_t size) {
  auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
  Http_ParseResponseHeaders(record, reinterpret_cast<const char*>(data), size);
  AsyncRequest_Remove(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
    case 0:
      Url(std::string(reinterpret_cast<const char*>(data), size));
      break;
    case 1:
      Frames(data, size, false);
      break;
    case 2:
      Frames(data, size, true);
      break;
    default:
      Headers(data, size);
      break;
  }
  return 0;
}
