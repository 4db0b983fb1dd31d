// The fixture of the socket tests: a listener of the networking event
// (Other 68) with the buffer and network built-ins registered, frames of the
// networking pass, and a plain TCP client of the test's own on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/ManualClock.h"
#include "functions/BuiltinFixture.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkTestSupport.h"
#include "support/AsyncListenerTest.h"

namespace nettest {

// A 32-bit word as its four bytes, least significant first (how packet
// headers and the handshake's words go on the wire).
inline std::string U32Bytes(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char(v >> (8 * i));
  return out;
}

// The 32-bit word whose four bytes stand at `at`, least significant first.
inline uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * i);
  return v;
}

// Everything that has come on `fd`, without waiting beyond `ms` for the
// first byte.
inline std::string ReadSome(int fd, int ms) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

// The events of a type ("1" a connection, "3" data ...), in order.
inline std::vector<asynctest::EventMap> OfType(const std::vector<asynctest::EventMap>& events, const char* type) {
  std::vector<asynctest::EventMap> out;
  for (const asynctest::EventMap& e : events)
    if (e.at("type") == type) out.push_back(e);
  return out;
}

// A record of `size` bytes (at least 4) that tells its own place: a sequence
// number, then bytes that follow from it, so that a record cut or spliced
// anywhere shows.
inline std::string Record(uint32_t seq, size_t size) {
  std::string out = U32Bytes(seq);
  out.resize(size < 4 ? 4 : size);
  // The letters repeat every 26 bytes: the first 26 are written, then what
  // is written is copied on, doubling (a test's MiB records cost copies, not
  // a loop over every byte).
  for (size_t i = 4; i < out.size() && i < 30; ++i) out[i] = char('a' + (seq * 7 + i) % 26);
  for (size_t done = 26; 4 + done < out.size(); done *= 2)
    std::memcpy(&out[4 + done], &out[4], std::min(done, out.size() - 4 - done));
  return out;
}

// One WebSocket frame as a server sent it (unmasked).
struct WireFrame {
  uint8_t opcode;
  std::string payload;
};
// The frames a server sent, as far as they are whole.
inline std::vector<WireFrame> ServerFrames(const std::string& bytes) {
  std::vector<WireFrame> out;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    size_t length = uint8_t(bytes[at + 1]) & 0x7F, header = 2;
    if (length == 126) {
      if (at + 4 > bytes.size()) break;
      length = size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
      header = 4;
    }
    if (at + header + length > bytes.size()) break;
    out.push_back({uint8_t(bytes[at] & 0x0F), bytes.substr(at + header, length)});
    at += header + length;
  }
  return out;
}

// The buffer a networking event's map holds under "buffer"; null when none.
inline IBuffer* EventBuffer(int32_t mapIndex) {
  const CDS_Map* map = DsMap_Get(mapIndex);
  if (!map) return nullptr;
  RValue key;
  RValue_InitString(&key, "buffer");
  const DsMapEntry* e = map->Find(&key);
  RValue_Free(&key);
  return e ? BufferManager_Get(RValue_RefIndex(&e->m_value)) : nullptr;
}

class NetworkEventTest : public asynctest::AsyncListenerTest {
 protected:
  // Registers the built-ins and listens for the networking event.
  void ListenForNetworking(objtest::Handler handler) {
    // A peer the engine has closed must fail the test with its message when
    // the test's own end writes to it, not end the program.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    RegisterOnce([] {
      Buffer_RegisterFunctions();
      Network_RegisterFunctions();
    });
    Listen(kAsyncEvent_Networking, std::move(handler));
  }
  void TearDown() override {
    CloseSockets();
    AsyncListenerTest::TearDown();
  }
  // Closes every socket and posts what closing them queued.
  void CloseSockets() {
    Network_CloseAll();
    AsyncRequest_Pump();
  }

  // One frame's networking and event pass.
  void Frame() {
    Network_Update();
    AsyncRequest_Pump();
  }
  // Frames until `done` or `seconds`.
  template <class F>
  bool FramesUntil(F done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Frames while the peer's bytes on `fd` are read, until `want` have come
  // (or a minute has passed); what came.
  std::string ReadWhileFrames(int fd, size_t want) {
    std::string got;
    FramesUntil(
        [&] {
          got += ReadSome(fd, 1);
          return got.size() >= want;
        },
        60);
    return got;
  }
  int32_t PortOf(int32_t server) { return g_SocketTable[server].server->m_listen->m_port; }
  // A buffer holding `bytes` (at least one byte long), and a script's
  // reference to a buffer.
  int32_t Buffer(const std::string& bytes) {
    const int32_t b = BufferManager_CreateBuffer(int32_t(bytes.size() ? bytes.size() : 1), 1, 1);
    BufferManager_Get(b)->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
    return b;
  }
  builtintest::Value BufferRef(int32_t index) {
    builtintest::Value v;
    RValue_InitRef(v.Raw(), REFTYPE_BUFFER, index);
    return v;
  }
};

// An event test with peers of its own: the network layer's sockets counted
// (counts), every networking event kept in order (events), a manual clock
// from 1 s, and the peers' descriptors (fds), closed at the end with the
// sockets.
class PeersEventTest : public NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    Socket_SetBackend(std::make_unique<CountingSocketBackend>(&counts));
    ListenForNetworking(
        [this](CInstance*, CInstance*) { events.push_back(asynctest::EventMapOf(g_AsyncLoadMapIndex, 6)); });
    Timing_SetClockSource(&clock);
    clock.Set(1000000);
  }
  void TearDown() override {
    CloseSockets();
    for (int fd : fds) ::close(fd);
    Network_SetSendQueue(0, 0);
    Timing_SetClockSource(nullptr);
    NetworkEventTest::TearDown();
    Socket_SetBackend(nullptr);
  }
  // Keeps a peer's descriptor to be closed at the end.
  int Keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  std::vector<asynctest::EventMap> OfType(const char* type) const { return nettest::OfType(events, type); }

  SocketCounts counts;
  ManualClock clock;
  std::vector<asynctest::EventMap> events;
  std::vector<int> fds;
};

}  // namespace nettest
