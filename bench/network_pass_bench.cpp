// A server with crowds of peers on 127.0.0.1, one iteration a frame: the
// game's sends (untimed), then the frame's networking pass (Network_Update
// and the event pump), which is the time measured. A stalled peer's ends
// keep small buffers (4 KiB to receive, 8 KiB for the server's side to send),
// so its packets soon wait in the engine's queues and then are refused; a
// thread of the benchmark's own reads the reader's end as fast as it can and
// checks that its stream is whole and in order, and each frame's sends wait
// (untimed) until it has read what the kernel took for it, at most a frame's
// time.
//   BM_NetworkPass/manyStalled        100 stalled peers and a reader, two
//                                     64 KiB packets a frame to each; the
//                                     stall bound out of reach
//   BM_NetworkPass/lateJoiners/E/L    E stalled peers and a reader, the same
//                                     sends; at frame 240 (4 s at 60 frames a
//                                     second) L more stalled peers join
//                                     (accepted by untimed passes)
//   BM_NetworkPass/drop/N/K           N stalled peers whose queues are filled
//                                     with K KiB packets, then the stall bound
//                                     (2 s) passes: every peer is dropped and
//                                     its queue freed; 120 passes from then
//   BM_NetworkPass/crowdReads/N       N stalled peers with 128 KiB to receive
//                                     and 64 KiB to send, queues filled with
//                                     64 KiB packets, then every peer reads
//                                     all it can before each of 120 passes
//   BM_NetworkPass/joiners/S/K/10+L   a server speaking S (framed: the
//                                     engine's packets and handshake; raw;
//                                     ws: a raw WebSocket server), 10 stalled
//                                     peers and a reader, two K KiB packets a
//                                     frame to every client; at frame 240 L
//                                     stalled peers connect at once, each
//                                     sending its handshake answer or upgrade
//                                     request, and the timed passes accept
//                                     them (past the server's 1,014 clients
//                                     they are refused)
//   BM_NetworkPass/waves/S/K/10+5x200 the same, with five waves of 200 a
//                                     second apart from frame 240
// Every row starts from a fresh host (every socket closed, the queues'
// memory all given back) and runs in the process it is given; run each in a
// process of its own (bench/network-pass does) to leave nothing of the
// process's history to it.
// "max pass ms" is the longest pass, "mean pass ms" their mean ("cpu": in
// the thread's processor time, which a loaded machine's other programs do
// not lengthen), "mean busy pass ms" the mean of the "busy passes" that
// took bytes from the queues (sent or dropped them); "max accepting pass ms"
// the longest of the passes that accepted a connection or finished a
// newcomer's handshake, "most accepts a pass" and "most handshakes a pass"
// (clients that became connected: greeted and answered, upgraded, or, on a
// raw server, accepted) their most in one pass. For the sends: "sends ms"
// the mean and "max sends ms" the longest of a frame's sends ("late" of the
// frames after the first 50, once the queues are full: the early frames
// touch the queues' fresh memory), "refused" the sends refused per frame,
// "reader refused" those of the reader, "reader packets" the packets it got
// and "reader faults" those not whole or out of order. "queued MiB" is what
// the queues hold at the start of the timed passes (drop, crowdReads) or at
// the end, "max queued MiB" the most they held after a frame's sends,
// "bound MiB" the bound of all queues and a packet a socket, "MiB queued in
// run" the bytes the game's sends put in the queues during the run, "MiB
// sent by passes" the bytes the timed passes handed the kernel, "MiB read"
// what the reader (or the crowd) received in the run.
//
// Measured 2026-12-18 (8-core virtual machine shared with other engineers'
// builds and tests, load 12 to 31 throughout: no quiet moment came; each
// row in a process of its own pinned to one core, bench/network-pass --runs
// 2, this commit's program and the one built at its merge base with main
// with this bench source taking turns; medians, the range when the runs
// differ; processor times in ms):
//   crowd rows        longest accepting pass   most accepts    most hand-
//                     (cpu) before -> after     a pass          shakes a pass
//   joiners/framed/64KiB   103 (98-108) -> 3.6    1,024 -> 23-32  1,000 -> 12-13
//   waves/framed/64KiB      21 (20-22)  -> 2.3-7.3  200 -> 15-17    200 -> 14-17
//   joiners/framed/1MiB     84 (65-102) -> 2.4-9.2 1,024 -> 24-32 1,000 -> 14-18
//   waves/framed/1MiB       19 (13-25)  -> 2.6-5.1  200 -> 15       200 -> 14-15
//   joiners/raw/64KiB       54 (51-56)  -> 1.6-3.9 1,024 -> 27-32 1,000 -> 20-21
//   waves/raw/64KiB         27 (20-33)  -> 1.7-4.8  200 -> 22-27    200 -> 22-27
//   joiners/raw/1MiB        45 (37-53)  -> 2.3     1,024 -> 24-32 1,000 -> 22-28
//   waves/raw/1MiB          21 (20-22)  -> 1.9-3.4  200 -> 22-26    200 -> 22-26
//   joiners/ws/64KiB        80 (74-86)  -> 3.6-3.9 1,024 -> 32    1,000 -> 19-20
//   waves/ws/64KiB          13          -> 2.0-2.9  200 -> 26-27    200 -> 24
//   joiners/ws/1MiB         51 (45-58)  -> 4.4-4.6 1,024 -> 31-32 1,000 -> 19-25
//   waves/ws/1MiB           16 (14-18)  -> 2.7     200 -> 23       200 -> 20
// The accepting passes, over up to 1,000 clients, still took 2 to 9 ms on
// this loaded machine, though their newcomers' steps stop 0.5 ms of the
// clock after the first (32 accepts fit in it): what else such a pass
// spends was not settled; in two runs a pass that took no newcomer was the
// longest (8.8 and 15.2 ms). In every crowd row, before and after, the
// reader was refused nothing and got 75 MiB (64 KiB) or 1,200 MiB (1 MiB)
// whole and in order; the mean pass cost 0.23-0.54 ms before and after.
// The queues now hold the bound but for a share: manyStalled's 100 peers
// queue 60.6 MiB (before 35.6), lateJoiners 72.7 and 99.3 MiB (64.0, 74.3:
// the bound and a packet each of the late peers), and the crowd rows 102-103
// MiB with 64 KiB packets (61-90). With more to give back the drop rows'
// mean pass is 0.19 ms for 100 x 64 KiB (0.07: 60.6 MiB dropped against
// 35.6), the same elsewhere (0.13, 0.23, 0.49 ms). Order: in one process,
// crowdReads/100 after drop/300/1024 queued 0.006 MiB and its crowd read
// 18.8 MiB with the old bench; now 62.9 MiB and 76.0 MiB, as alone (62.9
// and 59-70 MiB).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_Main.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Socket/Socket.h"
#include "network/CountingSocketBackend.h"

namespace network_pass_bench {
namespace {

constexpr size_t kPacket = 64 * 1024;
constexpr double kMiB = double(1 << 20);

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

// How the server speaks, and how the game sends to its clients: a raw
// server sent the engine's packets (the first rows' set-up), the engine's
// packets and handshake (network_send_packet), raw bytes
// (network_send_raw), or a raw WebSocket server's binary messages.
enum class Speech { kRawServerPackets, kFramed, kRaw, kWebSocket };

const char* SpeechName(Speech s) {
  switch (s) {
    case Speech::kFramed: return "framed";
    case Speech::kRaw: return "raw";
    case Speech::kWebSocket: return "ws";
    case Speech::kRawServerPackets: break;
  }
  return "raw-packets";
}

// What goes before each packet's bytes on the wire.
size_t PrefixBytes(Speech s, size_t packet) {
  switch (s) {
    case Speech::kRawServerPackets:
    case Speech::kFramed: return kPacketHeaderSize;
    case Speech::kRaw: return 0;
    case Speech::kWebSocket: return packet < 126 ? 2 : packet < 65536 ? 4 : 10;
  }
  return 0;
}

void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The prefix the game's send puts before a packet of `packet` bytes.
std::vector<uint8_t> Prefix(Speech s, size_t packet) {
  std::vector<uint8_t> out(PrefixBytes(s, packet));
  if (s == Speech::kRawServerPackets || s == Speech::kFramed) {
    PutU32(out.data(), kPacketMagic);
    PutU32(out.data() + 4, uint32_t(kPacketHeaderSize));
    PutU32(out.data() + 8, uint32_t(packet));
  } else if (s == Speech::kWebSocket) {
    out[0] = 0x82;  // a whole binary message
    if (out.size() == 2) {
      out[1] = uint8_t(packet);
    } else if (out.size() == 4) {
      out[1] = 126;
      out[2] = uint8_t(packet >> 8);
      out[3] = uint8_t(packet);
    } else {
      out[1] = 127;
      for (int i = 0; i < 8; ++i) out[size_t(2 + i)] = uint8_t(uint64_t(packet) >> (56 - 8 * i));
    }
  }
  return out;
}

// The game's send of one packet to a client, as the built-in for the speech
// does: its result (-1 refused).
long Send(Speech s, tgSocket* client, const std::vector<uint8_t>& packet) {
  switch (s) {
    case Speech::kRawServerPackets:
    case Speech::kFramed: return client->SendPacket(packet.data(), packet.size());
    case Speech::kRaw: return client->QueueSend(packet.data(), packet.size());
    case Speech::kWebSocket: return client->SendWebSocket(packet.data(), packet.size(), false, false);
  }
  return -1;
}

// The reader's stream, read as it comes: after the handshake's bytes, each
// packet's prefix and its payload, whose first and last four bytes are its
// sequence number (the first the game sent the reader, then one more each).
class StreamCheck {
 public:
  StreamCheck(Speech s, size_t packet) : m_prefix(Prefix(s, packet)), m_unit(m_prefix.size() + packet) {
    m_handshakeBytes = s == Speech::kFramed ? sizeof kNetworkGreeting + 12 : 0;
    m_upgrade = s == Speech::kWebSocket;
  }
  void Take(const uint8_t* bytes, size_t count) {
    while (count > 0 && (m_handshakeBytes > 0 || m_upgrade)) {
      // The upgrade's answer ends with an empty line.
      if (m_upgrade) {
        m_lastFour = m_lastFour << 8 | *bytes;
        m_upgrade = m_lastFour != 0x0d0a0d0a;
      } else {
        --m_handshakeBytes;
      }
      ++bytes;
      --count;
    }
    while (count > 0) {
      const size_t n = std::min(count, m_unit - m_at);
      const size_t headEnd = m_prefix.size() + 4;
      for (size_t i = m_at; i < std::min(m_at + n, headEnd); ++i) m_head[i] = bytes[i - m_at];
      for (size_t i = std::max(m_at, m_unit - 4); i < m_at + n; ++i) m_tail[i - (m_unit - 4)] = bytes[i - m_at];
      m_at += n;
      bytes += n;
      count -= n;
      if (m_at < m_unit) break;
      const uint32_t seq = GetU32(m_head + m_prefix.size());
      const bool whole = std::memcmp(m_head, m_prefix.data(), m_prefix.size()) == 0 && GetU32(m_tail) == seq;
      if (packets == 0) m_next = seq;
      if (!whole || seq != m_next) ++faults;
      m_next = seq + 1;
      ++packets;
      m_at = 0;
    }
  }
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> faults{0};

 private:
  std::vector<uint8_t> m_prefix;
  size_t m_unit;
  size_t m_handshakeBytes = 0;
  bool m_upgrade = false;
  uint32_t m_lastFour = 0;
  size_t m_at = 0;
  uint8_t m_head[16] = {};
  uint8_t m_tail[4] = {};
  uint32_t m_next = 0;
};

// A stream server of the engine's and its peers, on a host of its own: every
// socket before it closed and the queues' memory given back, the sockets
// counted.
struct Crowd {
  explicit Crowd(int32_t maxClients, int64_t stallUs, Speech speech = Speech::kRawServerPackets)
      : speech(speech) {
    Network_CloseAll();
    AsyncRequest_Pump();
    Socket_SetBackend(std::make_unique<nettest::CountingSocketBackend>(&counts));
    Network_SetSendQueue(0, stallUs);
    Network_SetSendQueueTotal(0);
    // Both ends of every connection live in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    id = AllocSocket();
    server = new tgServer(speech != Speech::kFramed);
    g_SocketTable[id].server = server;
    if (server->Start(speech == Speech::kWebSocket ? eSocketType_ws : eSocketType_tcp, 0, maxClients, false) != 0)
      return;
    server->SetId(uint32_t(id));
    ok = true;
  }
  ~Crowd() {
    stop = true;
    if (reader.joinable()) reader.join();
    FreeSocket(id);
    AsyncRequest_Pump();
    for (int fd : peers) ::close(fd);
    Network_CloseAll();
    Network_SetSendQueue(0, 0);
    Socket_SetBackend(nullptr);
  }
  // A peer connects (its receive buffer `receive` bytes, 0: the system's)
  // and sends what its side of the handshake begins with: its descriptor,
  // or -1.
  int Connect(int receive) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receive > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server->m_listen->m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    std::string hello;
    if (speech == Speech::kFramed) {
      uint32_t proof[4];
      Network_ProofWords(proof);
      uint8_t answer[16];
      PutU32(answer, proof[0]);
      PutU32(answer + 4, proof[1]);
      PutU32(answer + 8, 16);
      PutU32(answer + 12, 0);
      hello.assign(reinterpret_cast<const char*>(answer), sizeof answer);
    } else if (speech == Speech::kWebSocket) {
      hello = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    }
    if (!hello.empty() && ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) {
      ::close(fd);
      return -1;
    }
    peers.push_back(fd);
    return fd;
  }
  // `count` peers connect at once and are taken in by the passes that
  // follow (untimed): their clients, connected, in the order they connected
  // (empty on failure).
  std::vector<tgSocket*> Join(int count, Buffers buffers) {
    std::map<uint32_t, size_t> byPort;  // a peer's own port: its place
    for (int i = 0; i < count; ++i) {
      const int fd = Connect(buffers.receive);
      if (fd < 0) return {};
      sockaddr_in a{};
      socklen_t size = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
      byPort[ntohs(a.sin_port)] = size_t(i);
    }
    std::vector<tgSocket*> joined;
    for (int pass = 0; pass < 2000; ++pass) {
      Network_Update();
      AsyncRequest_Pump();
      joined.assign(size_t(count), nullptr);
      int connected = 0;
      for (size_t c = 0; c < server->m_clients.Size(); ++c) {
        tgSocket* client = server->m_clients.At(c);
        const auto at = byPort.find(client->m_peerPort);
        if (client == server->m_listen || at == byPort.end() || client->m_state != SocketState_Connected) continue;
        joined[at->second] = client;
        ++connected;
      }
      if (connected == count) break;
    }
    for (tgSocket* client : joined) {
      if (!client) return {};
      if (buffers.send > 0) ::setsockopt(client->m_handle, SOL_SOCKET, SO_SNDBUF, &buffers.send, sizeof buffers.send);
    }
    return joined;
  }
  // The reader: one peer with the system's buffers, read by a thread that
  // checks its stream of `packet`-byte packets.
  tgSocket* JoinReader(size_t packet) {
    const std::vector<tgSocket*> joined = Join(1, kReaderBuffers);
    if (joined.empty()) return nullptr;
    const int fd = peers.back();
    readerFd = fd;
    check = std::make_unique<StreamCheck>(speech, packet);
    reader = std::thread([this, fd] {
      std::vector<uint8_t> sink(1 << 20);
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) {
          read += uint64_t(n);
          check->Take(sink.data(), size_t(n));
        }
        if (n == 0) return;
      }
    });
    return joined[0];
  }
  // The reader's next packet, stamped with its sequence number.
  void Stamp(std::vector<uint8_t>* packet) const {
    PutU32(packet->data(), readerSeq);
    PutU32(packet->data() + packet->size() - 4, readerSeq);
  }
  Speech speech;
  nettest::SocketCounts counts;
  int32_t id = -1;
  tgServer* server = nullptr;
  std::vector<int> peers;
  std::thread reader;
  int readerFd = -1;
  std::unique_ptr<StreamCheck> check;
  uint32_t readerSeq = 1;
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

// The clients of the server that are connected (its listening socket left
// out).
int32_t ConnectedClients(const tgServer* server) {
  int32_t n = 0;
  for (const tgSocket* c : server->m_clients.m_entries)
    n += c != server->m_listen && c->m_state == SocketState_Connected;
  return n;
}

// The longest and the mean of the passes timed, in time and in the thread's
// processor time (which leaves out what other programs took of the
// processors meanwhile), and what they did.
struct PassTimes {
  explicit PassTimes(Crowd* crowd, bool countNewcomers = false) : m_crowd(crowd), m_countNewcomers(countNewcomers) {}
  double longest = 0, total = 0, longestCpu = 0, totalCpu = 0;
  int64_t count = 0;
  // The passes that took bytes from the queues (sent or dropped them): a
  // backlog's passes, apart from the quiet ones once it is gone.
  double busyTotal = 0, busyTotalCpu = 0;
  int64_t busyCount = 0;
  // The passes that accepted a connection or finished a handshake.
  double longestAccepting = 0, longestAcceptingCpu = 0;
  int64_t acceptingCount = 0, mostAccepts = 0, mostHandshakes = 0;
  uint64_t sent = 0;
  void Pass() {
    const uint64_t queuedBefore = SendQueue::TotalBytes();
    const uint64_t acceptsBefore = m_crowd->counts.accepts;
    const uint64_t sentBefore = m_crowd->counts.bytesSent;
    const int32_t connectedBefore = m_countNewcomers ? ConnectedClients(m_crowd->server) : 0;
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
    sent += m_crowd->counts.bytesSent - sentBefore;
    if (SendQueue::TotalBytes() < queuedBefore) {
      busyTotal += ms;
      busyTotalCpu += cpu;
      ++busyCount;
    }
    const int64_t accepts = int64_t(m_crowd->counts.accepts - acceptsBefore);
    const int64_t handshakes = m_countNewcomers ? ConnectedClients(m_crowd->server) - connectedBefore : 0;
    if (accepts > 0 || handshakes > 0) {
      longestAccepting = std::max(longestAccepting, ms);
      longestAcceptingCpu = std::max(longestAcceptingCpu, cpu);
      ++acceptingCount;
      mostAccepts = std::max(mostAccepts, accepts);
      mostHandshakes = std::max(mostHandshakes, handshakes);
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
    state.counters["MiB sent by passes"] = double(sent) / kMiB;
    if (!m_countNewcomers) return;
    state.counters["accepting passes"] = double(acceptingCount);
    state.counters["max accepting pass ms"] = longestAccepting;
    state.counters["max accepting pass cpu ms"] = longestAcceptingCpu;
    state.counters["most accepts a pass"] = double(mostAccepts);
    state.counters["most handshakes a pass"] = double(mostHandshakes);
  }

 private:
  Crowd* m_crowd;
  bool m_countNewcomers;
};

// A reader that reads as fast as the host sends: before a frame's sends,
// what the kernel took for the reader is read (its peer's end has nothing
// unread and the server's end nothing unacknowledged), or a frame's time
// (1/60 s) has passed. Not timed: the frames of the run otherwise follow one
// another as fast as the processor goes, far faster than any reader.
void WaitForTheReader(const Crowd& crowd, const tgSocket* reader) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(16667);
  for (;;) {
    int unsent = 0, unread = 0;
    ::ioctl(reader->m_handle, SIOCOUTQ, &unsent);
    ::ioctl(crowd.readerFd, SIOCINQ, &unread);
    if ((unsent == 0 && unread == 0) || std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// The frame's sends: two packets to each client.
struct Sends {
  double total = 0, longest = 0, longestLate = 0;
  int frame = 0;
  uint64_t refused = 0, readerRefused = 0;
  uint64_t mostQueued = 0;
  uint64_t copiedAtStart = SendQueue::CopiedBytes();
  // Two packets to each of `clients` and to the reader (`readerPacket`
  // stamped for it).
  void Frame(Crowd* crowd, const std::vector<tgSocket*>& clients, tgSocket* reader, const std::vector<uint8_t>& packet,
             std::vector<uint8_t>* readerPacket) {
    if (reader) WaitForTheReader(*crowd, reader);
    const auto start = std::chrono::steady_clock::now();
    {
      SocketLock lock;
      for (int round = 0; round < 2; ++round) {
        for (tgSocket* client : clients) refused += Send(crowd->speech, client, packet) < 0;
        if (!reader) continue;
        crowd->Stamp(readerPacket);
        if (Send(crowd->speech, reader, *readerPacket) < 0)
          ++readerRefused;
        else
          ++crowd->readerSeq;
      }
    }
    const double ms = MsSince(start);
    total += ms;
    longest = std::max(longest, ms);
    if (++frame > 50) longestLate = std::max(longestLate, ms);
    mostQueued = std::max(mostQueued, SendQueue::TotalBytes());
  }
  void Report(benchmark::State& state, const Crowd& crowd) const {
    state.counters["sends ms"] = frame ? total / frame : 0;
    state.counters["max sends ms"] = longest;
    state.counters["max late sends ms"] = longestLate;
    state.counters["refused"] = frame ? double(refused + readerRefused) / frame : 0;
    state.counters["reader refused"] = double(readerRefused);
    state.counters["max queued MiB"] = double(mostQueued) / kMiB;
    state.counters["MiB queued in run"] = double(SendQueue::CopiedBytes() - copiedAtStart) / kMiB;
    state.counters["MiB read"] = double(crowd.read.load()) / kMiB;
    if (!crowd.check) return;
    state.counters["reader packets"] = double(crowd.check->packets.load());
    state.counters["reader faults"] = double(crowd.check->faults.load());
  }
};

// `count` stalled peers, then the reader: false (the benchmark skipped) when
// they could not connect.
bool StalledAndReader(benchmark::State& state, Crowd* crowd, int count, size_t packet,
                      std::vector<tgSocket*>* stalled, tgSocket** reader) {
  if (crowd->ok) *stalled = crowd->Join(count, kStalledBuffers);
  *reader = stalled->empty() ? nullptr : crowd->JoinReader(packet);
  if (!*reader) state.SkipWithError("the peers could not connect");
  return *reader != nullptr;
}

// The reader's stream has come as far as the game sent it, or a second has
// passed.
void LetTheReaderFinish(const Crowd& crowd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (crowd.check->packets.load() + 1 < crowd.readerSeq && std::chrono::steady_clock::now() < end) {
    Network_Update();
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_NetworkPassManyStalled(benchmark::State& state) {
  constexpr int kStalled = 100;
  Crowd crowd(kStalled + 1, int64_t(3600) * 1000000);
  std::vector<tgSocket*> stalled;
  tgSocket* reader = nullptr;
  if (!StalledAndReader(state, &crowd, kStalled, kPacket, &stalled, &reader)) return;
  std::vector<uint8_t> packet(kPacket, 7), readerPacket(kPacket, 7);
  PassTimes passes(&crowd);
  Sends sends;
  for (auto _ : state) {
    state.PauseTiming();
    sends.Frame(&crowd, stalled, reader, packet, &readerPacket);
    state.ResumeTiming();
    passes.Pass();
  }
  size_t queued = reader->OutBytes();
  for (const tgSocket* client : stalled) queued += client->OutBytes();
  LetTheReaderFinish(crowd);
  passes.Report(state);
  sends.Report(state, crowd);
  state.counters["queued MiB"] = double(queued) / kMiB;
}

void BM_NetworkPassLateJoiners(benchmark::State& state) {
  const int early = int(state.range(0));
  const int late = int(state.range(1));
  Crowd crowd(early + late + 1, int64_t(3600) * 1000000);
  std::vector<tgSocket*> stalled;
  tgSocket* reader = nullptr;
  if (!StalledAndReader(state, &crowd, early, kPacket, &stalled, &reader)) return;
  std::vector<uint8_t> packet(kPacket, 7), readerPacket(kPacket, 7);
  PassTimes passes(&crowd);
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
    sends.Frame(&crowd, stalled, reader, packet, &readerPacket);
    state.ResumeTiming();
    passes.Pass();
  }
  LetTheReaderFinish(crowd);
  passes.Report(state);
  sends.Report(state, crowd);
  state.counters["bound MiB"] =
      double(Network_SendQueueTotal() + (stalled.size() + 1) * (kPacket + kPacketHeaderSize)) / kMiB;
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
  const double queuedMiB = double(SendQueue::TotalBytes()) / kMiB;
  // The stall bound passes for every queue (each counts from the kernel's
  // last take, during the fill at the latest).
  std::this_thread::sleep_for(std::chrono::microseconds(stallUs + 200000));
  PassTimes passes(&crowd);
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
  const double queuedMiB = double(SendQueue::TotalBytes()) / kMiB;
  std::vector<char> sink(1 << 20);
  uint64_t read = 0;
  PassTimes passes(&crowd);
  for (auto _ : state) {
    state.PauseTiming();
    for (int fd : crowd.peers)
      for (ssize_t n; (n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT)) > 0;) read += uint64_t(n);
    state.ResumeTiming();
    passes.Pass();
  }
  passes.Report(state);
  state.counters["queued MiB"] = queuedMiB;
  state.counters["MiB read"] = double(read) / kMiB;
}

// A crowd joining a server with 10 stalled peers and a reader: `late` peers
// in `waves` waves a second apart from frame 240, each stalled once it has
// sent its handshake's part; two packets a frame to every connected client.
void BM_NetworkPassJoiners(benchmark::State& state, Speech speech, size_t packetBytes, int late, int waves) {
  constexpr int kEarly = 10;
  constexpr int kFirstWave = 240, kWaveGap = 60;
  Crowd crowd(kServerMaxClients, int64_t(3600) * 1000000, speech);
  std::vector<tgSocket*> early;
  tgSocket* reader = nullptr;
  if (!StalledAndReader(state, &crowd, kEarly, packetBytes, &early, &reader)) return;
  std::vector<uint8_t> packet(packetBytes, 7), readerPacket(packetBytes, 7);
  // A client gets a stalled peer's small send buffer once, when first sent
  // to (the peers of a wave connect at once, with small receive buffers).
  std::vector<bool> small(size_t(kSocketTableSize), false);
  for (const tgSocket* c : early) small[c->m_id] = true;
  PassTimes passes(&crowd, true);
  Sends sends;
  std::vector<tgSocket*> clients;
  int wavesLeft = waves;
  for (auto _ : state) {
    state.PauseTiming();
    if (wavesLeft > 0 && sends.frame == kFirstWave + (waves - wavesLeft) * kWaveGap) {
      --wavesLeft;
      for (int i = 0; i < late / waves; ++i) {
        if (crowd.Connect(kStalledBuffers.receive) < 0) {
          state.SkipWithError("the late peers could not connect");
          return;
        }
      }
    }
    clients.clear();
    for (tgSocket* c : crowd.server->m_clients.m_entries) {
      if (c == crowd.server->m_listen || c == reader || c->m_state != SocketState_Connected) continue;
      if (!small[c->m_id]) {
        small[c->m_id] = true;
        ::setsockopt(c->m_handle, SOL_SOCKET, SO_SNDBUF, &kStalledBuffers.send, sizeof kStalledBuffers.send);
      }
      clients.push_back(c);
    }
    sends.Frame(&crowd, clients, reader, packet, &readerPacket);
    state.ResumeTiming();
    passes.Pass();
  }
  LetTheReaderFinish(crowd);
  passes.Report(state);
  sends.Report(state, crowd);
  state.counters["queued MiB"] = double(SendQueue::TotalBytes()) / kMiB;
  state.counters["clients"] = double(crowd.server->m_clientCount);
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

// The crowd rows: each speech, 64 KiB and 1 MiB packets, 2,000 at once and
// five waves of 200.
const bool g_crowdRows = [] {
  for (const Speech speech : {Speech::kFramed, Speech::kRaw, Speech::kWebSocket}) {
    for (const size_t kib : {size_t(64), size_t(1024)}) {
      const std::string kind = std::string(SpeechName(speech)) + "/" + (kib == 64 ? "64KiB" : "1MiB");
      const struct {
        const char* name;
        int late, waves;
      } shapes[] = {{"joiners", 2000, 1}, {"waves", 1000, 5}};
      for (const auto& shape : shapes) {
        const std::string name = std::string("BM_NetworkPass/") + shape.name + "/" + kind + "/10+" +
                                 (shape.waves == 1 ? "2000" : "5x200");
        benchmark::RegisterBenchmark(name.c_str(), BM_NetworkPassJoiners, speech, kib << 10, shape.late, shape.waves)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(600);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace network_pass_bench
