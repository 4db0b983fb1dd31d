// Reliable datagrams: a UDP socket with its reliable flag on sends the
// datagrams of network_send_udp with a check and a sequence number, keeps
// each until the peer acknowledges it and resends it when no
// acknowledgement comes in time; on receipt it drops datagrams that fail the
// check and delivers duplicates only once.
//
// Wire format (little-endian, no packet header): u32 CRC-32 register over
// bytes 4.. (Hash_CRC32), u8 type (0 unsequenced, 1 data, 2 acknowledgement),
// 3 zero bytes, u32 sequence number (type 0: its payload starts here), then
// the payload (type 1) or the u32 sequence numbers acknowledged (type 2).
//
// Acknowledgements close the loop without feeding it: a duplicate is
// acknowledged again (its first acknowledgement may have been lost, and the
// sender would otherwise resend it for ever), acknowledgements are neither
// acknowledged nor resent, and a peer record goes with its socket or after a
// minute without datagrams. Everything runs with SocketMutex held.
#include "Network/Network_ReliableUdp.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Network/Network_Socket.h"
#include "Timing/Timing.h"

int32_t g_ReliableUdpSequence = 1;
float g_ReliableUdpAckInterval = 1.0f;
float g_ReliableUdpResendTimeout = 3.0f;
float g_ReliableUdpPeerIdle = 60.0f;

namespace network_reliable {
namespace {

constexpr size_t kRingSize = 255;

struct ReliableUdpPeer {
  std::string address;
  int32_t port = 0;
  int32_t socketId = 0;
  uint32_t received[kRingSize] = {};  // the last sequence numbers received, for duplicates
  uint8_t writeIndex = 0;
  std::vector<uint32_t> toAck;        // received, not yet acknowledged
  int64_t lastAck = 0;
  int64_t lastHeard = 0;
};

struct ReliableUdpPending {
  uint32_t sequence = 0;
  std::vector<uint8_t> datagram;
  std::string address;
  int32_t port = 0;
  int32_t socketId = 0;
  int64_t sent = 0;
};

std::list<ReliableUdpPeer> s_relyPeers;
std::list<ReliableUdpPending> s_relyPending;

uint32_t RelyRead(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void RelyWrite(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

std::vector<uint8_t> RelyDatagram(uint8_t type, uint32_t sequence, const void* payload, size_t size) {
  std::vector<uint8_t> d(12 + size, 0);
  d[4] = type;
  RelyWrite(d.data() + 8, sequence);
  if (size) std::memcpy(d.data() + 12, payload, size);
  RelyWrite(d.data(), Hash_CRC32(d.data() + 4, d.size() - 4));
  return d;
}

// The raw send of a whole datagram from the socket of a slot.
long RelySendRaw(int32_t socketId, const std::string& host, int32_t port, const std::vector<uint8_t>& datagram) {
  if (socketId < 0 || socketId >= kSocketTableSize || !g_SocketTable[socketId].inUse) return -1;
  tgSocket* s = g_SocketTable[socketId].socket;
  if (!s) return -1;
  return s->SendDatagram(host.c_str(), port, datagram.data(), datagram.size(), false);
}

int64_t RelyNow() { return Clock_GetMicroseconds(); }
bool RelyOlder(int64_t then, int64_t now, float seconds) { return float(now - then) / 1000000.0f > seconds; }

void RelySendAck(ReliableUdpPeer& peer) {
  if (peer.toAck.empty()) return;
  std::vector<uint8_t> list(peer.toAck.size() * 4);
  for (size_t i = 0; i < peer.toAck.size(); ++i) RelyWrite(list.data() + i * 4, peer.toAck[i]);
  const uint32_t sequence = uint32_t(g_ReliableUdpSequence++);
  RelySendRaw(peer.socketId, peer.address, peer.port, RelyDatagram(2, sequence, list.data(), list.size()));
  peer.toAck.clear();
  peer.lastAck = RelyNow();
}

ReliableUdpPeer& RelyPeer(int32_t socketId, const char* address, int32_t port) {
  for (ReliableUdpPeer& p : s_relyPeers)
    if (p.socketId == socketId && p.port == port && p.address == address) return p;
  s_relyPeers.emplace_back();
  ReliableUdpPeer& p = s_relyPeers.back();
  p.address = address;
  p.port = port;
  p.socketId = socketId;
  p.lastAck = p.lastHeard = RelyNow();
  return p;
}

}  // namespace
}  // namespace network_reliable

using namespace network_reliable;

long ReliableUdp_Send(int32_t socketId, const char* host, int32_t port, const void* bytes, size_t size) {
  const uint32_t sequence = uint32_t(g_ReliableUdpSequence++);
  ReliableUdpPending pending;
  pending.sequence = sequence;
  pending.datagram = RelyDatagram(1, sequence, bytes, size);
  pending.address = host ? host : "";
  pending.port = port;
  pending.socketId = socketId;
  pending.sent = RelyNow();
  const long r = RelySendRaw(socketId, pending.address, port, pending.datagram);
  s_relyPending.push_back(std::move(pending));
  if (r > 12) return r - 12;
  return r < 0 ? r : -4;
}

long ReliableUdp_Receive(int32_t socketId, const uint8_t* datagram, size_t length, const char* sender,
                         int32_t port) {
  // Too short for its own header: dropped unread.
  if (length < 8 || (length < 12 && datagram[4] != 0)) {
    g_pDebugConsole->Output("RELY: short packet from %s:%d, discarding!\n", sender, port);
    return -1;
  }
  if (RelyRead(datagram) != Hash_CRC32(datagram + 4, length - 4)) {
    g_pDebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender, port);
    return -1;
  }
  switch (datagram[4]) {
    case 0:
      return 8;
    case 1: {
      const uint32_t sequence = RelyRead(datagram + 8);
      ReliableUdpPeer& peer = RelyPeer(socketId, sender, port);
      peer.lastHeard = RelyNow();
      bool duplicate = false;
      for (uint32_t seen : peer.received)
        if (seen == sequence) duplicate = true;
      if (!duplicate) {
        peer.received[peer.writeIndex] = sequence;
        peer.writeIndex = uint8_t((peer.writeIndex + 1) % kRingSize);
      } else {
        g_pDebugConsole->Output("Already received packet %d from %s:%d\n", int(sequence), sender, port);
      }
      // Acknowledged again when a duplicate: its acknowledgement was lost.
      peer.toAck.push_back(sequence);
      if (peer.toAck.size() >= kRingSize - 1) RelySendAck(peer);
      return duplicate ? -1 : 12;
    }
    case 2: {
      for (size_t at = 12; at + 4 <= length; at += 4) {
        const uint32_t sequence = RelyRead(datagram + at);
        for (auto it = s_relyPending.begin(); it != s_relyPending.end(); ++it) {
          if (it->sequence != sequence) continue;
          s_relyPending.erase(it);
          break;
        }
      }
      return -1;
    }
    default:
      g_pDebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", sender, port);
      return -1;
  }
}

void ReliableUdp_Update() {
  const int64_t now = RelyNow();
  for (auto it = s_relyPeers.begin(); it != s_relyPeers.end();) {
    if (RelyOlder(it->lastAck, now, g_ReliableUdpAckInterval)) RelySendAck(*it);
    if (it->toAck.empty() && RelyOlder(it->lastHeard, now, g_ReliableUdpPeerIdle))
      it = s_relyPeers.erase(it);
    else
      ++it;
  }
  // Expired entries are resent and go to the tail; the pass ends at the
  // first entry that has not expired.
  size_t count = s_relyPending.size();
  while (count-- > 0 && !s_relyPending.empty() && RelyOlder(s_relyPending.front().sent, now, g_ReliableUdpResendTimeout)) {
    ReliableUdpPending entry = std::move(s_relyPending.front());
    s_relyPending.pop_front();
    if (RelySendRaw(entry.socketId, entry.address, entry.port, entry.datagram) < 0) continue;
    entry.sent = now;
    s_relyPending.push_back(std::move(entry));
  }
}

void ReliableUdp_ForgetSocket(int32_t socketId) {
  s_relyPeers.remove_if([&](const ReliableUdpPeer& p) { return p.socketId == socketId; });
  s_relyPending.remove_if([&](const ReliableUdpPending& p) { return p.socketId == socketId; });
}

size_t ReliableUdp_PeerCount() { return s_relyPeers.size(); }
size_t ReliableUdp_PendingCount() { return s_relyPending.size(); }
