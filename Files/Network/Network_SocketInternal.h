// What the socket sources share among themselves: the settings, the count of
// held bytes and the small helpers (see Network_Socket.h for the rules).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Network/Network_Socket.h"
#include "Socket/Socket.h"
#include "Timing/Timing.h"

namespace network_socket {

constexpr uint64_t kSockDefaultMaxMessage = uint64_t(64) << 20;
constexpr uint64_t kSockDefaultMaxHeld = uint64_t(256) << 20;

extern size_t s_sockpassBytes;
extern int32_t s_sockpassMessages;
extern uint64_t s_sockmaxMessage;
extern uint64_t s_sockmaxHeld;
extern size_t s_socksendQueue;
extern int64_t s_socksendStall;
extern uint64_t s_socksendTotal;
// Bytes of partial packets held by all sockets together.
extern std::atomic<uint64_t> s_sockheld;
// The proof words: two the client answers with, two the server replies with.
extern uint32_t s_sockproof[4];

inline uint32_t sockReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void sockWriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline int64_t sockNowUs() { return Clock_GetMicroseconds(); }

inline ISocketBackend& sockSys() { return Socket_Get(); }

inline bool sockWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Where a send puts a message together before it goes (a packet's header
// and payload, a WebSocket frame): one buffer for the thread rather than one
// a socket, so that a crowd of sockets once sent large messages holds none
// of them.
std::vector<uint8_t>& sockStaging();

// One networking pass's allowance for the outgoing queues (see
// Network_Socket.h): the bytes it hands the kernel from them, and, when it
// ends, the dropped storage it frees. Network_Update opens one, and so does a
// server's poll; one opened while the thread has one open is part of that
// one. It also drops at most kNetworkPassDrops stalled peers, within
// kNetworkPassOutTime from the first, and gives the servers' newcomers their
// share (kNetworkPassNewcomers). While it is open, queues the thread
// drops are left to passes to free (SendQueue::DeferReleases).
class sockOutPass {
 public:
  sockOutPass();
  ~sockOutPass();
  sockOutPass(const sockOutPass&) = delete;
  sockOutPass& operator=(const sockOutPass&) = delete;
  // The pass the thread has open, or null.
  static sockOutPass* Current();
  // What the pass may still hand the kernel in one send: 0 once its bytes
  // or its time are spent; within the time left, at the rate the kernel has
  // been taking bytes (see kNetworkPassSendLeast).
  size_t SendAllowance();
  // A send took `count` bytes, ending at `endUs` (it began at the clock
  // SendAllowance read).
  void Sent(size_t count, int64_t endUs);
  // Whether the pass may drop one more stalled peer (counted when it may):
  // closing a socket and telling of it cost enough that a crowd's drops are
  // spread over passes too.
  bool TakeDrop();
  // Whether TakeDrop would let the pass drop one more (nothing counted).
  bool MayDrop() const;
  // Whether a server that has taken `takenByServer` newcomer steps in this
  // pass may take one more (see kNetworkPassNewcomers), counted when it may.
  bool TakeNewcomer(int32_t takenByServer);
  // Tells this pass from every other.
  uint64_t Serial() const { return m_serial; }

 private:
  friend void sockTell(const char* format, ...);
  bool m_outermost;
  // The console lines of the pass's drops, written together when it ends.
  std::string m_told;
  bool m_deferredBefore = false;
  uint64_t m_serial = 0;
  int64_t m_startedAt = 0;
  size_t m_sendLeft = 0;
  int64_t m_sendUntil = 0;
  int64_t m_allowanceAt = 0;  // the clock SendAllowance last read
  int32_t m_dropsLeft = 0;
  int64_t m_dropUntil = 0;
  int32_t m_newcomers = 0;  // the newcomer steps taken
  int64_t m_newcomersUntil = 0;
};

// A console line of a drop: kept for the end of the pass the thread has open
// (a crowd's drops are a write or two, not two each, which a busy pipe on
// the console makes costly), or written now outside a pass.
void sockTell(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace network_socket
