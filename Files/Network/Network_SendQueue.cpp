// The outgoing queue of a stream socket: sends that never wait for the peer,
// and the sends that do until their time-out (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <algorithm>
#include <vector>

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

bool tgSocket::FlushOut() {
  while (HasOut()) {
    const long n = Send(m_out.data() + m_outHead, m_out.size() - m_outHead);
    if (n > 0) {
      m_outHead += size_t(n);
      m_outProgressAt = sockNowUs();
      continue;
    }
    if (n < 0 && m_handle != kNoSocket && sockWouldBlock(sockSys().LastError())) break;
    // A failed connection: what waits can never arrive.
    std::vector<uint8_t>().swap(m_out);
    m_outHead = 0;
    return false;
  }
  if (!HasOut()) {
    // Drained: a large queue's storage goes (a game keeps few bytes queued
    // most of the time, and a thousand clients would keep it all).
    if (m_out.capacity() > kNetworkReadChunk)
      std::vector<uint8_t>().swap(m_out);
    else
      m_out.clear();
    m_outHead = 0;
  } else if (m_outHead >= m_out.size() / 2) {
    // What was sent goes from the front once it is half the storage, so
    // moving the rest costs no more than what was sent.
    m_out.erase(m_out.begin(), m_out.begin() + ptrdiff_t(m_outHead));
    m_outHead = 0;
  }
  return true;
}

bool tgSocket::OutStalled(int64_t nowUs) const { return HasOut() && nowUs - m_outProgressAt > s_socksendStall; }

long tgSocket::QueueSend(const void* head, size_t headCount, const void* body, size_t bodyCount) {
  if (m_handle == kNoSocket) return -1;
  const size_t total = headCount + bodyCount;
  if (HasOut() && !FlushOut()) return -1;
  if (HasOut() && OutBytes() + total > s_socksendQueue) {
    ++m_sendsRefused;
    return -1;
  }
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
        continue;
      }
      if (n < 0 && sockWouldBlock(sockSys().LastError())) break;
      std::vector<uint8_t>().swap(m_out);
      m_outHead = 0;
      return -1;
    }
    if (sent < counts[i]) m_out.insert(m_out.end(), parts[i] + sent, parts[i] + counts[i]);
  }
  if (wasEmpty && HasOut()) m_outProgressAt = sockNowUs();
  m_outPeak = std::max(m_outPeak, OutBytes());
  return long(total);
}
