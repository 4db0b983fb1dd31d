// The outgoing queue of a stream socket: sends that never wait for the peer,
// and the sends that do until their time-out (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_SendQueue.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

long tgSocket::SendAll(const void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  // Nothing may overtake what waits in the queue.
  if (HasOut() && (!FlushOut() || HasOut())) return HasOut() ? QueueSend(bytes, count) : -1;
  ISocketBackend& sys = sockSys();
  const auto* p = static_cast<const uint8_t*>(bytes);
  const int64_t deadline = sockNowUs() + int64_t(m_sendTimeout > 0 ? m_sendTimeout : 120) * 1000;
  size_t sent = 0;
  while (sent < count) {
    const long n = sys.Send(m_handle, p + sent, count - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && sys.LastError() != EAGAIN && sys.LastError() != EWOULDBLOCK && sys.LastError() != EINTR) return -1;
    const int64_t left = deadline - sockNowUs();
    if (left <= 0) return -1;
    SocketPollEntry entry;
    entry.handle = m_handle;
    entry.wantRead = false;
    entry.wantWrite = true;
    sys.Poll(&entry, 1, int(left / 1000) + 1);
  }
  return long(count);
}

// ---------------------------------------------------------------------------
// The queue's blocks

namespace {

// All queues together (see Network_SendQueue.h).
std::atomic<uint64_t> s_sendQueueTotal{0};
std::atomic<size_t> s_sendQueuesHolding{0};
std::atomic<uint64_t> s_sendQueueCopied{0};

// Dropped storage waiting to be freed (see Network_SendQueue.h): its blocks
// in the order they were dropped, linked through their own `next`.
std::mutex s_droppedMutex;
SendQueue::Block* s_droppedFirst = nullptr;
SendQueue::Block* s_droppedLast = nullptr;
std::atomic<uint64_t> s_droppedBytes{0};
thread_local bool t_deferReleases = false;

}  // namespace

struct SendQueue::Block {
  Block* next;
  size_t capacity;
  size_t begin;  // the first byte not yet taken
  size_t end;    // one past the last byte written
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

bool SendQueue::Append(const void* bytes, size_t count) {
  if (count == 0) return true;
  // The blocks for what the last one cannot take come first, all of them or
  // none: a queue that cannot grow keeps what it held and takes nothing.
  // They grow with the queue (a small one for a game's usual few bytes,
  // large ones for a large backlog), never past kMaxBlock, and are not
  // cleared (every byte is written before it is sent).
  Block* const tail = m_last;
  const size_t room = tail ? tail->capacity - tail->end : 0;
  Block* chain = nullptr;
  Block* chainLast = nullptr;
  size_t added = 0;
  while (room + added < count) {
    const size_t wanted = count - room - added;
    const size_t capacity = std::min(kMaxBlock, std::max({wanted, kMinBlock, (m_size + added) / 4}));
    auto* b = static_cast<Block*>(MemoryManager_Alloc(sizeof(Block) + capacity, __FILE__, __LINE__, false));
    if (!b) {
      while (chain) {
        Block* next = chain->next;
        MemoryManager_Free(chain);
        chain = next;
      }
      return false;
    }
    b->next = nullptr;
    b->capacity = capacity;
    b->begin = b->end = 0;
    if (chainLast)
      chainLast->next = b;
    else
      chain = b;
    chainLast = b;
    added += capacity;
  }
  if (chain) {
    if (m_last)
      m_last->next = chain;
    else
      m_first = chain;
    m_last = chainLast;
    m_capacity += added;
  }
  if (m_size == 0) ++s_sendQueuesHolding;
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t left = count;
  for (Block* b = room ? tail : chain; left > 0; b = b->next) {
    const size_t n = std::min(left, b->capacity - b->end);
    std::memcpy(b->Bytes() + b->end, p, n);
    b->end += n;
    p += n;
    left -= n;
  }
  m_size += count;
  s_sendQueueTotal += count;
  s_sendQueueCopied += count;
  return true;
}

const uint8_t* SendQueue::Front(size_t* count) const {
  if (!m_first) {
    *count = 0;
    return nullptr;
  }
  *count = m_first->end - m_first->begin;
  return m_first->Bytes() + m_first->begin;
}

void SendQueue::Consume(size_t count) {
  if (count >= m_size) {
    // Drained: the storage goes (a game keeps few bytes queued most of the
    // time, and a thousand clients would keep it all).
    Clear();
    return;
  }
  m_size -= count;
  s_sendQueueTotal -= count;
  while (count > 0 && m_first) {
    const size_t n = std::min(count, m_first->end - m_first->begin);
    m_first->begin += n;
    count -= n;
    if (m_first->begin < m_first->end) break;
    Block* done = m_first;
    m_first = done->next;
    if (!m_first) m_last = nullptr;
    m_capacity -= done->capacity;
    done->next = nullptr;
    Release(done, done, done->capacity);
  }
}

void SendQueue::Clear() {
  if (m_size > 0) {
    s_sendQueueTotal -= m_size;
    --s_sendQueuesHolding;
  }
  if (m_first) Release(m_first, m_last, m_capacity);
  m_first = m_last = nullptr;
  m_size = m_capacity = 0;
}

void SendQueue::Release(Block* first, Block* last, size_t bytes) {
  if (!t_deferReleases) {
    for (Block* b = first; b;) {
      Block* next = b->next;
      MemoryManager_Free(b);
      b = next;
    }
    return;
  }
  // The whole chain goes on the list at once: the pass pays nothing for its
  // size.
  std::lock_guard<std::mutex> guard(s_droppedMutex);
  if (s_droppedLast)
    s_droppedLast->next = first;
  else
    s_droppedFirst = first;
  s_droppedLast = last;
  s_droppedBytes += bytes;
}

uint64_t SendQueue::TotalBytes() { return s_sendQueueTotal.load(); }
size_t SendQueue::QueuesHolding() { return s_sendQueuesHolding.load(); }
uint64_t SendQueue::CopiedBytes() { return s_sendQueueCopied.load(); }
uint64_t SendQueue::DroppedBytes() { return s_droppedBytes.load(); }

bool SendQueue::DeferReleases(bool on) {
  const bool before = t_deferReleases;
  t_deferReleases = on;
  return before;
}

size_t SendQueue::ReleaseDropped(size_t atMost, int64_t untilUs) {
  size_t freed = 0;
  for (;;) {
    Block* b = nullptr;
    {
      std::lock_guard<std::mutex> guard(s_droppedMutex);
      b = s_droppedFirst;
      if (!b || (freed > 0 && (freed + b->capacity > atMost || Clock_GetMicroseconds() >= untilUs))) break;
      s_droppedFirst = b->next;
      if (!s_droppedFirst) s_droppedLast = nullptr;
      s_droppedBytes -= b->capacity;
    }
    freed += b->capacity;
    MemoryManager_Free(b);
  }
  return freed;
}

// ---------------------------------------------------------------------------
// The pass's allowance

namespace network_socket {
namespace {
thread_local sockOutPass* t_sockoutPass = nullptr;
std::atomic<uint64_t> s_sockoutPasses{0};

// The rate at which the kernel has been taking the passes' sends: bytes and
// microseconds of the recent sends (halved as they grow, so that the rate
// follows what the kernel does now: a cold page costs a copy far more than
// a warm one). Under SocketMutex.
uint64_t s_sendRateBytes = 0;
int64_t s_sendRateUs = 0;
constexpr int64_t kSendRateSpan = 20000;
}  // namespace

sockOutPass::sockOutPass() : m_outermost(t_sockoutPass == nullptr) {
  if (!m_outermost) return;
  m_serial = ++s_sockoutPasses;
  m_sendLeft = kNetworkPassSendBytes;
  m_sendUntil = sockNowUs() + kNetworkPassSendTime;
  m_dropsLeft = kNetworkPassDrops;
  m_deferredBefore = SendQueue::DeferReleases(true);
  t_sockoutPass = this;
}

sockOutPass::~sockOutPass() {
  if (!m_outermost) return;
  t_sockoutPass = nullptr;
  SendQueue::DeferReleases(m_deferredBefore);
  if (SendQueue::DroppedBytes() > 0) SendQueue::ReleaseDropped(kNetworkPassFreeBytes, sockNowUs() + kNetworkPassOutTime);
}

sockOutPass* sockOutPass::Current() { return t_sockoutPass; }

bool sockOutPass::TakeDrop() {
  if (m_dropsLeft == 0) return false;
  const int64_t now = sockNowUs();
  if (m_dropsLeft == kNetworkPassDrops) m_dropUntil = now + kNetworkPassOutTime;
  if (now >= m_dropUntil) return false;
  --m_dropsLeft;
  return true;
}

size_t sockOutPass::SendAllowance() {
  if (m_sendLeft == 0) return 0;
  m_allowanceAt = sockNowUs();
  if (m_allowanceAt >= m_sendUntil) return 0;
  // What the kernel takes in the time left, once the rate is known (a clock
  // that stands still, as a test's, never limits).
  size_t most = std::min(m_sendLeft, kNetworkPassSendChunk);
  if (s_sendRateUs > 0) {
    const uint64_t inTime = s_sendRateBytes * uint64_t(m_sendUntil - m_allowanceAt) / uint64_t(s_sendRateUs);
    most = size_t(std::min<uint64_t>(most, std::max<uint64_t>(inTime, kNetworkPassSendLeast)));
  }
  return std::min(most, m_sendLeft);
}

void sockOutPass::Sent(size_t count, int64_t endUs) {
  m_sendLeft -= count < m_sendLeft ? count : m_sendLeft;
  if (endUs <= m_allowanceAt) return;
  s_sendRateBytes += count;
  s_sendRateUs += endUs - m_allowanceAt;
  if (s_sendRateUs > kSendRateSpan) {
    s_sendRateBytes /= 2;
    s_sendRateUs /= 2;
  }
}

std::vector<uint8_t>& sockStaging() {
  thread_local std::vector<uint8_t> staging;
  return staging;
}

}  // namespace network_socket

// ---------------------------------------------------------------------------
// The socket's queue

bool tgSocket::FlushOut() {
  // Within a networking pass, at most what the pass may still move, and a
  // queue the kernel has refused in this pass already is not offered again.
  sockOutPass* const pass = sockOutPass::Current();
  if (pass && (m_outFullPass == pass->Serial() || WaitsForRoom())) return true;
  while (HasOut()) {
    size_t count = 0;
    const uint8_t* bytes = m_out.Front(&count);
    if (pass) {
      // A send at a time of at most kNetworkPassSendChunk, so that the
      // pass's time is looked at often enough to keep to it.
      count = std::min(count, pass->SendAllowance());
      if (count == 0) break;  // the next pass goes on
    }
    const long n = Send(bytes, count);
    if (n > 0) {
      m_out.Consume(size_t(n));
      m_outProgressAt = sockNowUs();
      m_outTaken += uint64_t(n);
      if (pass) pass->Sent(size_t(n), m_outProgressAt);
      if (size_t(n) < count) {
        // The kernel is full for now.
        if (pass) m_outFullPass = pass->Serial();
        m_outWaitWritable = true;
        break;
      }
      m_outWaitWritable = false;
      continue;
    }
    if (n < 0 && m_handle != kNoSocket && sockWouldBlock(sockSys().LastError())) {
      if (pass) m_outFullPass = pass->Serial();
      m_outWaitWritable = true;
      break;
    }
    // A failed connection: what waits can never arrive.
    m_out.Clear();
    return false;
  }
  return true;
}

bool tgSocket::OutStalled(int64_t nowUs) const {
  if (!HasOut() || nowUs - m_outProgressAt <= s_socksendStall) return false;
  // In a pass, only a queue offered to the kernel in it and refused: one the
  // pass had no allowance left for has not been tried.
  const sockOutPass* pass = sockOutPass::Current();
  return !pass || m_outFullPass == pass->Serial();
}

bool tgSocket::RefuseQueued(size_t count) {
  // An empty queue takes one packet of any size: the kernel takes what it
  // will of it at once, and a peer that keeps up is never refused.
  if (!HasOut()) return false;
  // The socket's own bound.
  bool refuse = OutBytes() + count > s_socksendQueue;
  // The bound of all queues together (dropped storage not yet freed among
  // them). Past it no queue grows, however late its socket came: the
  // queues pass it by at most the one packet an empty queue takes. Past
  // half of it, a socket that holds its share of that half (divided among
  // the queues holding bytes) waits, so that those that do not read cannot
  // fill it all and a peer that reads slowly still has room.
  if (!refuse) {
    const uint64_t held = SendQueue::TotalBytes() + SendQueue::DroppedBytes();
    if (held + count > s_socksendTotal) {
      refuse = true;
    } else if (held + count > s_socksendTotal / 2) {
      const size_t holding = std::max<size_t>(1, SendQueue::QueuesHolding());
      refuse = OutBytes() >= s_socksendTotal / 2 / holding;
    }
  }
  if (refuse) ++m_sendsRefused;
  return refuse;
}

long tgSocket::QueueSend(const void* head, size_t headCount, const void* body, size_t bodyCount) {
  if (m_handle == kNoSocket) return -1;
  const size_t total = headCount + bodyCount;
  if (HasOut() && !FlushOut()) return -1;
  if (RefuseQueued(total)) return -1;
  const uint8_t* parts[2] = {static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(body)};
  const size_t counts[2] = {headCount, bodyCount};
  const bool wasEmpty = !HasOut();
  for (int i = 0; i < 2; ++i) {
    size_t sent = 0;
    // Straight to the kernel while nothing waits; the rest is queued.
    while (!HasOut() && sent < counts[i]) {
      const long n = Send(parts[i] + sent, counts[i] - sent);
      if (n > 0) {
        sent += size_t(n);
        m_outTaken += uint64_t(n);
        continue;
      }
      if (n < 0 && sockWouldBlock(sockSys().LastError())) {
        m_outWaitWritable = true;
        break;
      }
      m_out.Clear();
      return -1;
    }
    if (sent < counts[i] && !m_out.Append(parts[i] + sent, counts[i] - sent)) return FailQueue();
  }
  if (wasEmpty && HasOut()) m_outProgressAt = sockNowUs();
  m_outPeak = std::max(m_outPeak, OutBytes());
  return long(total);
}

long tgSocket::FailQueue() {
  // The packet is begun on the stream (or behind bytes that are), so its
  // end cannot be refused: the connection goes rather than carry half.
  g_pDebugConsole->Output("Socket(%d): no memory to queue %zu bytes, connection closed\n", int(m_id), OutBytes());
  m_out.Clear();
  Close();
  return -1;
}

void tgSocket::DropStalled(const char* who) {
  // The peer has taken nothing for the bound, though it may have read some
  // before: what it took in all tells a slow reader from one that stopped.
  g_pDebugConsole->Output(
      "%s: the peer took none of the %zu bytes waiting for it in %.3g s (the send stall bound); it took %llu "
      "bytes in all, connection closed\n",
      who, OutBytes(), double(s_socksendStall) / 1e6, (unsigned long long)m_outTaken);
  m_out.Clear();
}
