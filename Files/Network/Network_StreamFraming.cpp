// Packet framing of streams: cutting the bytes into messages, partial and
// large packets held between reads, reading a stream within the pass, and
// handing messages on and sending packets (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

// ---------------------------------------------------------------------------
// Framing

namespace network_socket {
namespace {

// Replaces what the socket holds between reads; the total of all sockets is
// kept for the cap.
void sockHold(tgSocket* s, const uint8_t* bytes, size_t n) {
  const uint8_t* base = s->m_reassembly.data();
  const bool inside = base && bytes >= base && bytes < base + s->m_reassembly.size();
  if (!inside && s->m_reassembly.size() < n) {
    s_sockheld += n - s->m_reassembly.size();
    s->m_reassembly.resize(n);
  }
  // A partial packet that grows read by read is already in place: moving it
  // onto itself each read would cost its whole length every time.
  if (bytes != s->m_reassembly.data()) {
    std::memmove(s->m_reassembly.data(), bytes, n);
    s->m_lastPassMoved += n;
  }
  s->m_leftover = n;
}

void sockFreeHeld(tgSocket* s) {
  s_sockheld -= s->m_reassembly.size();
  std::vector<uint8_t>().swap(s->m_reassembly);
  s->m_leftover = 0;
}

bool sockMalformed(tgSocket* s, const uint8_t** cursor, const uint8_t** end) {
  g_pDebugConsole->Output(
      "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", int(s->m_id));
  *cursor = *end;
  sockFreeHeld(s);
  return false;
}

}  // namespace
}  // namespace network_socket

bool UnpackCVS(tgSocket* s, const uint8_t** cursor, const uint8_t** end, const uint8_t** message, size_t* length) {
  // A large packet given last time is over; one still coming takes what
  // belongs to it first.
  if (s->m_largeWhole) s->DropLarge();
  if (s->m_large) {
    const size_t more = std::min(size_t(*end - *cursor), s->m_largeSize - s->m_largeHave);
    if (!s->GrowLarge(s->m_largeHave + more)) {
      s->DropLarge();
      return sockMalformed(s, cursor, end);
    }
    if (more) std::memcpy(s->m_large + s->m_largeHave, *cursor, more);
    s->m_lastPassMoved += more;
    s->m_largeHave += more;
    *cursor += more;
    if (s->m_largeHave < s->m_largeSize) return false;
    s->m_largeWhole = true;
    *message = s->m_large, *length = s->m_largeSize;
    return true;
  }
  // Leftover bytes from the last read go first.
  if (s->m_leftover > 0) {
    const size_t have = s->m_leftover;
    const size_t more = size_t(*end - *cursor);
    const size_t need = have + more;
    if (need > s->m_reassembly.size()) {
      if (s_sockheld.load() + (need - s->m_reassembly.size()) > s_sockmaxHeld) return sockMalformed(s, cursor, end);
      s_sockheld += need - s->m_reassembly.size();
      // The bytes at hand may lie in the reassembly buffer itself only when
      // nothing was added; here they come from the receive buffer.
      s->m_reassembly.resize(need);
    }
    if (more) std::memmove(s->m_reassembly.data() + have, *cursor, more);
    s->m_lastPassMoved += more;
    *cursor = s->m_reassembly.data();
    *end = s->m_reassembly.data() + need;
    s->m_leftover = 0;
  }
  const size_t atHand = size_t(*end - *cursor);
  const bool stream = Network_IsStreamKind(s->m_kind);
  if (s->m_server) {
    if (s->m_state == SocketState_AwaitingUpgrade) {
      if (atHand == 0) return false;
      // TCP is a stream: the request is gathered until its blank line. It is
      // judged then, or at once when it cannot be one (not a GET, or no
      // blank line within its bound, or more than the cap of held bytes
      // allows). A client sends nothing more before the answer (RFC 6455,
      // 4.1): bytes after the request in the same read are dropped.
      const size_t whole = WebSocket_RequestLength(*cursor, atHand);
      const bool get = std::memcmp(*cursor, "GET", std::min<size_t>(atHand, 3)) == 0;
      const bool fits = atHand <= kWebSocketRequestMost &&
                        (atHand <= s->m_reassembly.size() ||
                         s_sockheld.load() + (atHand - s->m_reassembly.size()) <= s_sockmaxHeld);
      if (whole == 0 && get && fits) {
        sockHold(s, *cursor, atHand);
        *cursor = *end;
        return false;
      }
      *message = *cursor, *length = whole ? whole : atHand, *cursor = *end;
      return true;
    }
    if (s->m_state == SocketState_AwaitingAnswer) {
      if (atHand < 16) {
        if (atHand) sockHold(s, *cursor, atHand);
        *cursor = *end;
        return false;
      }
      *message = *cursor, *length = 16, *cursor += 16;
      return true;
    }
  }
  if (s->m_raw && stream) {
    if (atHand == 0) return false;
    *message = *cursor, *length = atHand, *cursor = *end;
    return true;
  }
  if (atHand == 0) return false;
  if (atHand >= kPacketHeaderSize) {
    const uint32_t first = sockReadU32(*cursor);
    const uint32_t second = sockReadU32(*cursor + 4);
    const uint64_t third = sockReadU32(*cursor + 8);
    bool known = false;
    if (first == kPacketMagic && second == kPacketHeaderSize) {
      known = true;
      if (third > s_sockmaxMessage) return stream ? sockMalformed(s, cursor, end) : (*message = *cursor, *length = atHand, *cursor = *end, true);
      if (kPacketHeaderSize + third <= atHand) {
        *message = *cursor + kPacketHeaderSize;
        *length = size_t(third);
        // A datagram is one message: bytes after its payload are ignored.
        *cursor = stream ? *cursor + kPacketHeaderSize + third : *end;
        return true;
      }
      if (stream && s->m_kind == eSocketType_tcp && !s->m_debugger && third >= kNetworkLargePacket) {
        // The packet moves to a block of its own; the reads that follow fill
        // it.
        const size_t have = atHand - kPacketHeaderSize;
        s->m_largeSize = size_t(third);
        if (!s->GrowLarge(std::max(have, kNetworkLargePacket))) {
          s->DropLarge();
          return sockMalformed(s, cursor, end);
        }
        if (have) std::memcpy(s->m_large, *cursor + kPacketHeaderSize, have);
        s->m_lastPassMoved += have;
        s->m_largeHave = have;
        *cursor = *end;
        return false;
      }
    } else if (first == kDebugPacketMagic && second == kDebugPacketSecond) {
      known = true;
      if (s->m_debugger && stream && (third < kDebugPacketMinSize || third > kDebugPacketMaxSize)) {
        // A debugger connection that sends an impossible length is closed.
        s->m_state = SocketState_Closed;
        s->m_releasePending = true;
        return sockMalformed(s, cursor, end);
      }
      if (third < kPacketHeaderSize || third > s_sockmaxMessage)
        return stream ? sockMalformed(s, cursor, end) : (*message = *cursor, *length = atHand, *cursor = *end, true);
      if (third <= atHand) {
        *message = *cursor;
        *length = size_t(third);
        *cursor = stream ? *cursor + third : *end;
        return true;
      }
    }
    if (!known && stream) return sockMalformed(s, cursor, end);
  }
  if (!stream) {
    *message = *cursor, *length = atHand, *cursor = *end;
    return true;
  }
  // A partial packet: held for the next read, within the cap.
  if (atHand > s->m_reassembly.size() && s_sockheld.load() + (atHand - s->m_reassembly.size()) > s_sockmaxHeld)
    return sockMalformed(s, cursor, end);
  sockHold(s, *cursor, atHand);
  *cursor = *end;
  return false;
}

tgSocket::PassBudget tgSocket::NewPass() const { return PassBudget{s_sockpassBytes, s_sockpassMessages}; }

bool tgSocket::GrowLarge(size_t need) {
  if (need <= m_largeCapacity) return true;
  const size_t grown = std::min(m_largeSize, std::max(need, m_largeCapacity * 2));
  if (s_sockheld.load() + (grown - m_largeCapacity) > s_sockmaxHeld) return false;
  void* block = MemoryManager_ReallocUncleared(m_large, grown, __FILE__, __LINE__);
  if (!block) return false;
  s_sockheld += grown - m_largeCapacity;
  m_large = static_cast<uint8_t*>(block);
  m_largeCapacity = grown;
  ++m_largeGrowths;
  return true;
}

void tgSocket::DropLarge() {
  MemoryManager_Free(m_large);
  s_sockheld -= m_largeCapacity;
  m_large = nullptr;
  m_largeCapacity = m_largeSize = m_largeHave = 0;
  m_largeWhole = false;
}

void tgSocket::DeliverLarge(tgServer* server, int32_t messageType) {
  // A server hands a packet client's messages on only once it is connected.
  if (!server || m_state == SocketState_Connected) {
    uint8_t* block = m_large;
    const size_t size = m_largeSize;
    s_sockheld -= m_largeCapacity;
    m_large = nullptr;
    m_largeCapacity = m_largeSize = m_largeHave = 0;
    m_largeWhole = false;
    Network_PostDataEvent(int32_t(m_id), block, int32_t(size), messageType);
    return;
  }
  DropLarge();
}

bool tgSocket::ReadStream(tgServer* server) {
  PassBudget pass = NewPass();
  if ((m_kind == 6 || m_kind == 7) && !m_server) {
    // A WebSocket socket of a script reads whole messages from its client,
    // as many as the pass takes; the rest wait in the client's queue.
    bool any = false;
    const uint8_t* bytes;
    size_t count;
    bool text;
    while (pass.work > 0 && m_wsClient && m_wsClient->Receive(&bytes, &count, &text)) {
      any = true;
      --pass.work;
      const uint8_t* cursor = bytes;
      const uint8_t* end = bytes + count;
      const uint8_t* message;
      size_t length;
      if (UnpackCVS(this, &cursor, &end, &message, &length))
        DeliverData(length, message, text ? 2 : 1);
      else
        g_pDebugConsole->Output("Got a WebSocket message, but UnpackCVS() didn't like it, dropping!\n");
    }
    m_lastPassWork = s_sockpassMessages - pass.work;
    return any;
  }
  const bool backlog = m_backlog;
  m_backlog = false;
  m_lastPassBytes = 0;
  m_lastPassWork = 0;
  m_lastPassMoved = 0;
  // Called for a handle that polled readable (or left frames and packets
  // held): nothing to read and nothing held then means the peer has closed
  // the connection.
  long available = BytesAvailable();
  if ((available <= 0 && !backlog) || m_receive.empty()) return false;
  const auto wsFrames = [this] {
    return m_server && m_kind == eSocketType_ws && m_state != SocketState_AwaitingUpgrade;
  };
  // What the last pass held back goes first.
  if (backlog) {
    TakePackets(server, nullptr, 0, m_backlogText ? 2 : (wsFrames() ? 1 : -1), &pass);
    if (pass.work > 0 && wsFrames() && m_wsReader) ReadWebSocketFrames(server, nullptr, 0, &pass);
  }
  // A raw stream hands on one message a pass: all it reads.
  const bool rawStream = m_raw && !(m_server && m_kind == eSocketType_ws);
  size_t got = 0;
  while (available > 0 && pass.bytes > 0 && pass.work > 0 && m_state != SocketState_Closed && !Closing()) {
    if (m_large && !m_largeWhole && !rawStream && !wsFrames()) {
      // A large packet's bytes go straight into its block.
      const size_t want = std::min({size_t(available), pass.bytes, m_largeSize - m_largeHave});
      if (!GrowLarge(m_largeHave + want)) {
        const uint8_t* none = nullptr;
        DropLarge();
        sockMalformed(this, &none, &none);
        break;
      }
      const long n = Recv(m_large + m_largeHave, want);
      if (n <= 0) break;
      pass.bytes -= size_t(n);
      m_lastPassBytes += size_t(n);
      got += size_t(n);
      m_largeHave += size_t(n);
      if (m_largeHave == m_largeSize) {
        --pass.work;
        DeliverLarge(server, -1);
      }
      available = BytesAvailable();
      continue;
    }
    size_t want = std::min({size_t(available), pass.bytes, rawStream ? pass.bytes : kNetworkReadChunk});
    const size_t at = rawStream ? got : 0;
    if (m_receive.size() < at + want) m_receive.resize(at + want);
    const long n = Recv(m_receive.data() + at, want);
    if (n <= 0) break;
    pass.bytes -= size_t(n);
    m_lastPassBytes += size_t(n);
    got += size_t(n);
    if (!rawStream) {
      if (wsFrames())
        ReadWebSocketFrames(server, m_receive.data(), size_t(n), &pass);
      else
        TakePackets(server, m_receive.data(), size_t(n), -1, &pass);
    }
    available = BytesAvailable();
  }
  if (rawStream && got) TakePackets(server, m_receive.data(), got, -1, &pass);
  // Stopped by the budget with more to come: the next pass reads on.
  if ((pass.work <= 0 || pass.bytes == 0) && m_state != SocketState_Closed && !Closing()) m_backlog = true;
  m_lastPassWork = s_sockpassMessages - pass.work;
  return got > 0 || backlog;
}

void tgSocket::TakePackets(tgServer* server, const uint8_t* bytes, size_t count, int32_t messageType,
                           PassBudget* pass) {
  if (count == 0 && m_leftover == 0) return;
  const uint8_t* cursor = bytes;
  const uint8_t* end = bytes + count;
  const uint8_t* message;
  size_t length;
  while (pass->work > 0 && m_state != SocketState_Closed && UnpackCVS(this, &cursor, &end, &message, &length)) {
    --pass->work;
    if (m_largeWhole && message == m_large) {
      DeliverLarge(server, messageType);
      continue;
    }
    if (server)
      server->ProcessData(this, message, length, messageType);
    else
      DeliverData(length, message, messageType);
  }
  // Stopped by the pass (a handler may also have released the socket's
  // server-side state): the rest is held, the next pass takes it first. It
  // is at most one read, so it is held whatever the cap says.
  if (cursor < end && m_state != SocketState_Closed) {
    sockHold(this, cursor, size_t(end - cursor));
    m_backlog = true;
    m_backlogText = messageType == 2;
  }
  // Nothing held any more: the storage goes with its count (packets cut
  // between reads come and go all the time).
  if (m_leftover == 0 && !m_reassembly.empty()) sockFreeHeld(this);
}

void tgSocket::DeliverData(size_t size, const uint8_t* bytes, int32_t messageType) {
  if (!bytes) bytes = m_receive.data();
  if (g_CommandLine.networkDebug) {
    g_pDebugConsole->Output("RCV : ");
    Network_HexDump(bytes, size);
  }
  // The message's own copy: its event's buffer is made from it when the
  // event is delivered.
  uint8_t* copy = nullptr;
  if (size) {
    copy = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
    if (!copy) return;
    std::memcpy(copy, bytes, size);
  }
  Network_PostDataEvent(int32_t(m_id), copy, int32_t(size), messageType);
}

long tgSocket::SendPacket(const void* bytes, size_t size) {
  if (g_CommandLine.networkDebug) {
    g_pDebugConsole->Output("WRI : ");
    Network_HexDump(static_cast<const uint8_t*>(bytes), size);
  }
  if (HasOut()) {
    // Behind bytes already waiting the packet goes to the queue as it is:
    // refused, or copied once.
    uint8_t header[kPacketHeaderSize];
    sockWriteU32(header, kPacketMagic);
    sockWriteU32(header + 4, uint32_t(kPacketHeaderSize));
    sockWriteU32(header + 8, uint32_t(size));
    return QueueSend(header, sizeof header, bytes, size);
  }
  // One piece, header and payload: two sends would make two segments of a
  // socket without delay.
  std::vector<uint8_t>& staging = sockStaging();
  if (staging.size() < size + kPacketHeaderSize) staging.resize(size + kPacketHeaderSize);
  sockWriteU32(staging.data(), kPacketMagic);
  sockWriteU32(staging.data() + 4, uint32_t(kPacketHeaderSize));
  sockWriteU32(staging.data() + 8, uint32_t(size));
  if (size) std::memcpy(staging.data() + kPacketHeaderSize, bytes, size);
  return QueueSend(staging.data(), size + kPacketHeaderSize);
}
