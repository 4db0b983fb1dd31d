// Fuzz target: what network peers and scripts hand the networking layer. The
// first byte picks the reader, the rest is its input:
//   0  a WebSocket URL (ParseWebSocketURL), both default schemes; a URL that
//      parses has a host, a path that starts with "/" and no control
//      characters where they would reach the handshake;
//   1  WebSocket frames as a client reads them (unmasked), fed in pieces;
//   2  the same as a server reads them (masked); every message stays within
//      the maximum and the reader stops after an error or a close;
//   3  a raw HTTP response header block into a request record's header map;
//   4  received stream bytes cut into packets (UnpackCVS) in pieces, on a
//      packet socket, a raw one and a server's client awaiting its answer:
//      every message lies inside the bytes fed and what is held stays under
//      the cap;
//   5  the same for one datagram;
//   6  a WebSocket upgrade request on a server's client;
//   7  a datagram of the reliable layer (ReliableUdp_Receive): the payload
//      it points at lies inside the datagram;
//   8  frames a client sends to a WebSocket server's client, in pieces,
//      answered over a socket pair whose far end reads nothing: the control
//      frames waiting stay within one begun and one newest pong, the bytes
//      the client holds stay within the held cap (or it is closed), and none
//      are counted once it is gone;
//   9  a flooding peer: the input after its first byte (which picks a
//      WebSocket server's client, or a packet server's) sent again and again
//      until the socket pair takes no more, then read pass by pass with a
//      small budget: no pass reads or takes more than its budget, what is
//      held stays within one read and the cap, and nothing is counted once
//      the socket is gone;
//  10  send and receive interleaved on a packet server's client over a
//      socket pair: each input byte pair is a step (the game sends a packet,
//      the peer reads some, a pass sends on what is queued, the peer writes
//      bytes of the input, a packet header announcing up to 1 MiB or filler
//      for it): the outgoing queue stays within its bound (or one packet),
//      what the peer reads is every accepted packet whole and in order and
//      nothing else, and what is held stays within the cap;
//  11  the same sends and reads on 2 to 8 packet server's clients, each over
//      its own socket pair, whose queues share a small bound of all queues
//      together: each input byte pair is a step (the game sends a packet to
//      one, one peer reads some, a networking pass sends on every queue, a
//      client goes and comes back, within a pass or not): a send is refused
//      only past its socket's bound, past the shared bound, or past half of
//      it when it would pass its share (the bound divided among the queues
//      holding bytes and one more); the counts of all queues match
//      the queues, they stay within the shared bound and a packet each, and
//      every peer reads every packet accepted for it whole and in order.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"

#include "Network/Network_Main.h"
#include "Network/Network_ReliableUdp.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "Network/Network_SocketInternal.h"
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

void Stream(const uint8_t* data, size_t size) {
  Network_SetMaxMessage(kMax);
  Network_SetMaxHeld(4 * kMax);
  for (int variant = 0; variant < 3; ++variant) {
    tgSocket socket(0);
    tgServer server(false);
    socket.m_raw = variant == 1;
    if (variant == 2) {
      socket.m_server = &server;
      socket.m_state = SocketState_AwaitingAnswer;
    }
    size_t at = 0, step = 5;
    while (at < size) {
      const size_t n = std::min(step, size - at);
      std::vector<uint8_t> piece(data + at, data + at + n);
      const uint8_t* cursor = piece.data();
      const uint8_t* end = cursor + piece.size();
      const uint8_t* message;
      size_t length;
      while (UnpackCVS(&socket, &cursor, &end, &message, &length)) {
        if (length > kMax + 12 || length > size) std::abort();
        // Switch to packets once the answer is in, as the server does.
        if (variant == 2) socket.m_state = SocketState_Connected;
      }
      if (Network_HeldBytes() > 4 * kMax) std::abort();
      at += n;
      step = step * 7 % 23 + 1;
    }
  }
  if (Network_HeldBytes() != 0) std::abort();
}

void Datagram(const uint8_t* data, size_t size) {
  tgSocket socket(1);
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* cursor = copy.data();
  const uint8_t* end = cursor + copy.size();
  const uint8_t* message;
  size_t length;
  if (UnpackCVS(&socket, &cursor, &end, &message, &length) &&
      (message < copy.data() || message + length > copy.data() + copy.size()))
    std::abort();
}

void Upgrade(const uint8_t* data, size_t size) {
  tgServer server(false);
  auto* client = new tgSocket(6);
  client->m_server = &server;
  client->m_state = SocketState_AwaitingUpgrade;
  server.m_kind = 6;
  std::vector<uint8_t> copy(data, data + size);
  server.ProcessData(client, copy.data(), copy.size(), -1);
  delete client;
}

void Reliable(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  const long start = ReliableUdp_Receive(1000, copy.data(), copy.size(), "127.0.0.1", 9);
  if (start >= 0 && size_t(start) > size) std::abort();
  ReliableUdp_ForgetSocket(1000);
}

void ServerClientFrames(const uint8_t* data, size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return;
  const int small = 2048;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Network_SetMaxMessage(kMax);
  Network_SetMaxHeld(2 * kMax);
  {
    tgServer server(true);
    server.m_kind = eSocketType_ws;
    tgSocket client(pair[0], eSocketType_ws, true);
    client.m_server = &server;
    client.m_raw = true;
    client.m_state = SocketState_Connected;
    size_t at = 0, step = 3;
    while (at < size) {
      const size_t n = std::min(step, size - at);
      tgSocket::PassBudget pass = client.NewPass();
      client.ReadWebSocketFrames(&server, data + at, n, &pass);
      const bool open = !client.Closing();
      // A pong holds at most 125 bytes and a 4-byte header; a close 4.
      if (client.ControlOutBytes() > 2 * (4 + 125) + 4) std::abort();
      if (open && Network_HeldBytes() > 2 * kMax) std::abort();
      if (!open) break;
      at += n;
      step = step * 5 % 29 + 1;
    }
  }
  ::close(pair[1]);
  if (Network_HeldBytes() != 0) std::abort();
  // The messages handed on become events and buffers: let them go.
  AsyncRequest_Pump();
  BufferManager_FreeAll();
}

void Flood(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const bool websocket = data[0] % 2 == 0;
  ++data;
  --size;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return;
  constexpr size_t kPassBytes = 4096;
  constexpr int32_t kPassWork = 16;
  Network_SetMaxMessage(kMax);
  Network_SetMaxHeld(4 * kMax);
  Network_SetPassBudget(kPassBytes, kPassWork);
  // The peer's bytes: the input over and over, as much as the pair takes
  // (at most 256 KiB).
  size_t queued = 0;
  for (size_t at = 0; queued < (256u << 10);) {
    const ssize_t n = ::send(pair[1], data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    queued += size_t(n);
    at = (at + size_t(n)) % size;
  }
  {
    tgServer server(websocket);
    server.m_kind = websocket ? eSocketType_ws : eSocketType_tcp;
    tgSocket client(pair[0], server.m_kind, true);
    client.m_server = &server;
    client.m_raw = websocket;
    client.m_state = SocketState_Connected;
    for (int pass = 0; pass < 64 && !client.Closing() && client.m_state != SocketState_Closed; ++pass) {
      if (!client.ReadStream(&server)) break;
      if (client.m_lastPassBytes > kPassBytes || client.m_lastPassWork > kPassWork) std::abort();
      if (!client.Closing() && Network_HeldBytes() > kNetworkReadChunk + 4 * kMax) std::abort();
    }
  }
  ::close(pair[1]);
  Network_SetPassBudget(0, 0);
  if (Network_HeldBytes() != 0) std::abort();
  AsyncRequest_Pump();
  BufferManager_FreeAll();
}

// The payload of the game's packet number `seq`: it tells its own number
// and size, so that a packet cut or spliced shows.
std::vector<uint8_t> Numbered(uint32_t seq, size_t size) {
  std::vector<uint8_t> out(size < 4 ? 4 : size);
  std::memcpy(out.data(), &seq, 4);
  for (size_t i = 4; i < out.size(); ++i) out[i] = uint8_t(seq * 31 + i);
  return out;
}

// What a packet client's peer has read and checked: the packets the game's
// side accepted (sequence numbers and sizes, in order), how many of those
// the peer has read whole, and what it read and has not checked yet.
struct PeerLedger {
  std::vector<std::pair<uint32_t, size_t>> accepted;
  size_t checked = 0;
  std::vector<uint8_t> received;

  void Clear() {
    accepted.clear();
    checked = 0;
    received.clear();
  }
  // The peer reads up to `most` bytes from `fd` and cuts what it has into
  // the game's packets, each the next one accepted; a broken one is a
  // finding.
  void Take(int fd, size_t most) {
    uint8_t buffer[4096];
    while (most > 0) {
      const ssize_t n = ::recv(fd, buffer, std::min(most, sizeof buffer), MSG_DONTWAIT);
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
      most -= size_t(n);
    }
    size_t at = 0;
    while (received.size() - at >= 12) {
      uint32_t header[3];
      std::memcpy(header, received.data() + at, 12);
      if (checked >= accepted.size() || header[0] != kPacketMagic || header[1] != 12 ||
          header[2] != accepted[checked].second)
        std::abort();
      if (received.size() - at - 12 < header[2]) break;
      const std::vector<uint8_t> want = Numbered(accepted[checked].first, header[2]);
      if (std::memcmp(received.data() + at + 12, want.data(), header[2]) != 0) std::abort();
      at += 12 + header[2];
      ++checked;
    }
    received.erase(received.begin(), received.begin() + ptrdiff_t(at));
  }
};

void Interleave(const uint8_t* data, size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return;
  const int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  constexpr size_t kQueue = 4 * kMax;
  Network_SetSendQueue(kQueue, 0);
  Network_SetMaxMessage(1u << 20);
  Network_SetMaxHeld(4u << 20);
  Network_SetPassBudget(8192, 16);
  PeerLedger peer;
  {
    tgServer server(false);
    server.m_kind = eSocketType_tcp;
    tgSocket client(pair[0], eSocketType_tcp, true);
    client.m_server = &server;
    client.m_state = SocketState_Connected;
    uint32_t seq = 0;
    for (size_t at = 0; at + 1 < size && client.m_state != SocketState_Closed; at += 2) {
      const uint8_t op = data[at] % 6;
      const size_t arg = data[at + 1];
      switch (op) {
        case 0: {
          // The game sends a packet (up to twice the queue's bound).
          const size_t bytes = 4 + arg * arg % (2 * kQueue);
          const std::vector<uint8_t> payload = Numbered(++seq, bytes);
          const bool queuedBefore = client.HasOut();
          const long r = client.SendPacket(payload.data(), payload.size());
          if (r >= 0) peer.accepted.emplace_back(seq, payload.size());
          // Refused only when something was queued and it would not fit.
          if (r < 0 && (!queuedBefore || client.OutBytes() + 12 + bytes <= kQueue)) std::abort();
          break;
        }
        case 1:
          peer.Take(pair[1], arg * 64 + 1);
          break;
        case 2:
          client.FlushControl();
          break;
        case 3: {
          // Bytes of the input from the peer, then a pass reads them.
          const size_t n = std::min(arg, size - at - 2);
          if (n) [[maybe_unused]] const ssize_t w = ::send(pair[1], data + at + 2, n, MSG_DONTWAIT | MSG_NOSIGNAL);
          client.ReadStream(&server);
          at += n;
          break;
        }
        case 4: {
          // A packet header announcing up to 1 MiB.
          const uint32_t header[3] = {kPacketMagic, 12, uint32_t(arg * 4099)};
          [[maybe_unused]] const ssize_t w = ::send(pair[1], header, sizeof header, MSG_DONTWAIT | MSG_NOSIGNAL);
          client.ReadStream(&server);
          break;
        }
        default: {
          // Filler for a packet announced, as much as the pair takes.
          std::vector<uint8_t> filler(arg * 1024 + 1, uint8_t(arg));
          [[maybe_unused]] const ssize_t w =
              ::send(pair[1], filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          client.ReadStream(&server);
          break;
        }
      }
      // One packet of any size may wait alone; more only within the bound.
      if (client.OutBytes() > kQueue && client.OutBytes() > 12 + 2 * kQueue + 4) std::abort();
      if (client.m_lastPassBytes > 8192) std::abort();
      if (Network_HeldBytes() > (4u << 20)) std::abort();
    }
    // The peer reads everything: every packet accepted arrives.
    for (int round = 0; round < 100000 && client.m_handle != kNoSocket && (client.HasOut() || !peer.received.empty());
         ++round) {
      if (!client.FlushOut()) break;
      peer.Take(pair[1], 1 << 20);
    }
    peer.Take(pair[1], 1 << 20);
    if (client.m_handle != kNoSocket && client.m_state != SocketState_Closed &&
        (peer.checked != peer.accepted.size() || !peer.received.empty()))
      std::abort();
  }
  ::close(pair[1]);
  Network_SetSendQueue(0, 0);
  Network_SetPassBudget(0, 0);
  Network_SetMaxMessage(0);
  Network_SetMaxHeld(0);
  if (Network_HeldBytes() != 0) std::abort();
  AsyncRequest_Pump();
  BufferManager_FreeAll();
}


// One packet server's client over a socket pair, and what its peer has read
// and checked (see Interleave).
struct SharedPeer : PeerLedger {
  int pair[2] = {-1, -1};
  std::unique_ptr<tgSocket> client;
  bool Open(tgServer* server) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return false;
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    client = std::make_unique<tgSocket>(pair[0], eSocketType_tcp, true);
    client->m_server = server;
    client->m_state = SocketState_Connected;
    Clear();
    return true;
  }
  void Close() {
    client.reset();  // closes pair[0]
    if (pair[1] >= 0) ::close(pair[1]);
    pair[0] = pair[1] = -1;
  }
  // The peer reads up to `most` bytes and checks every whole packet.
  void Read(size_t most) { Take(pair[1], most); }
};

void SharedBound(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t clients = 2 + data[0] % 7;
  ++data;
  --size;
  constexpr size_t kQueue = 4 * kMax;
  // The shared bound: a little more than two sockets' bounds, so that it
  // binds before the sockets' own do when several hold bytes.
  constexpr uint64_t kTotal = 2 * kQueue + kQueue / 2;
  constexpr size_t kLargest = 2 * kQueue;  // the largest payload sent
  Network_SetSendQueue(kQueue, 0);
  Network_SetSendQueueTotal(kTotal);
  const uint64_t baseTotal = SendQueue::TotalBytes();
  const size_t baseHolding = SendQueue::QueuesHolding();
  {
    tgServer server(false);
    server.m_kind = eSocketType_tcp;
    std::vector<SharedPeer> peers(clients);
    for (SharedPeer& p : peers)
      if (!p.Open(&server)) return;
    uint32_t seq = 0;
    for (size_t at = 0; at + 1 < size; at += 2) {
      const uint8_t op = data[at] % 4;
      const size_t arg = data[at + 1];
      SharedPeer& p = peers[(data[at] >> 2) % clients];
      switch (op) {
        case 0: {
          const size_t bytes = 4 + arg * arg % kLargest;
          const std::vector<uint8_t> payload = Numbered(++seq, bytes);
          const bool queuedBefore = p.client->HasOut();
          const size_t held = p.client->OutBytes();
          const uint64_t total = SendQueue::TotalBytes() - baseTotal;
          const size_t holding = SendQueue::QueuesHolding() - baseHolding;
          const long r = p.client->SendPacket(payload.data(), payload.size());
          if (r >= 0) {
            p.accepted.emplace_back(seq, payload.size());
          } else {
            // Refused only when something was queued and the packet would
            // pass the socket's bound or the shared bound, or half of that
            // and the socket's share of it (what the flush before it sent
            // aside).
            const size_t wire = 12 + bytes;
            const bool ownBound = held + wire > kQueue;
            const bool sharedBound = total + wire > kTotal;
            const bool halfBound = total + wire > kTotal / 2 && held + wire > kTotal / (holding + 1);
            if (!queuedBefore || (!ownBound && !sharedBound && !halfBound)) std::abort();
          }
          break;
        }
        case 1:
          p.Read(arg * 64 + 1);
          break;
        case 2: {
          // The frame's pass: every queue sends on what the kernel takes,
          // within the pass's allowance; the blocks it empties are freed as
          // the pass ends.
          network_socket::sockOutPass pass;
          for (SharedPeer& q : peers) q.client->FlushControl();
          break;
        }
        default:
          // The client goes (its queue with it, freed at once or as a pass
          // ends) and a new one comes.
          if (arg % 8 == 0) {
            if (arg % 16 == 0) {
              network_socket::sockOutPass pass;
              p.Close();
            } else {
              p.Close();
            }
            if (!p.Open(&server)) std::abort();
          } else {
            p.Read(size_t(arg) << 10);
          }
          break;
      }
      // The counts of all queues are those of the queues, within the shared
      // bound and a packet each.
      uint64_t sum = 0;
      size_t nonEmpty = 0;
      for (const SharedPeer& q : peers) {
        sum += q.client->OutBytes();
        nonEmpty += q.client->HasOut() ? 1 : 0;
        if (q.client->OutBytes() > std::max<size_t>(kQueue, 12 + kLargest + 4)) std::abort();
      }
      if (SendQueue::TotalBytes() - baseTotal != sum || SendQueue::QueuesHolding() - baseHolding != nonEmpty)
        std::abort();
      if (sum > kTotal + clients * (12 + kLargest + 4)) std::abort();
    }
    // Every peer reads everything: every packet accepted for it arrives.
    for (SharedPeer& p : peers) {
      for (int round = 0; round < 100000 && (p.client->HasOut() || !p.received.empty()); ++round) {
        if (!p.client->FlushOut()) std::abort();
        p.Read(1 << 20);
      }
      p.Read(1 << 20);
      if (p.checked != p.accepted.size() || !p.received.empty()) std::abort();
    }
    for (SharedPeer& p : peers) p.Close();
  }
  if (SendQueue::TotalBytes() != baseTotal || SendQueue::QueuesHolding() != baseHolding) std::abort();
  // What a pass's end left (its time spent) goes too.
  SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
  Network_SetSendQueue(0, 0);
  Network_SetSendQueueTotal(0);
  AsyncRequest_Pump();
  BufferManager_FreeAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 12;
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
    case 3:
      Headers(data, size);
      break;
    case 4:
      Stream(data, size);
      break;
    case 5:
      Datagram(data, size);
      break;
    case 6:
      Upgrade(data, size);
      break;
    case 7:
      Reliable(data, size);
      break;
    case 8:
      ServerClientFrames(data, size);
      break;
    case 9:
      Flood(data, size);
      break;
    case 10:
      Interleave(data, size);
      break;
    default:
      SharedBound(data, size);
      break;
  }
  return 0;
}
