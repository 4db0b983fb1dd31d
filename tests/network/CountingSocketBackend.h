// The real sockets with a count of what the network layer asks of them: the
// sends, the bytes they took, those refused for want of room, the
// connections accepted, and every Poll that may wait (a time-out above
// zero), and the time-outs of those that ran theirs out with nothing to
// report (what the layer waited for nothing, summed, in milliseconds), and
// the handles it asks the kernel about for readiness (each entry of a Poll,
// each handle a watch reports ready).
// Installed for a test's run with
// Socket_SetBackend; the counts are the test's to reset and read.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Socket/Socket.h"

namespace nettest {

struct SocketCounts {
  std::atomic<uint64_t> sends{0};
  std::atomic<uint64_t> bytesSent{0};
  // Sends the kernel refused whole for want of room (EAGAIN).
  std::atomic<uint64_t> sendsFull{0};
  // Connections taken from a listening socket (the spare descriptor's too).
  std::atomic<uint64_t> accepts{0};
  std::atomic<uint64_t> waits{0};
  std::atomic<uint64_t> waitedMs{0};
  std::atomic<uint64_t> handlesAsked{0};
  // The next sends to refuse whole as a full kernel does (EAGAIN, counted
  // in sendsFull), whatever the kernel would take: the test's to set.
  std::atomic<uint64_t> refuseSends{0};
  void Reset() {
    sends = 0;
    bytesSent = 0;
    sendsFull = 0;
    accepts = 0;
    waits = 0;
    waitedMs = 0;
    handlesAsked = 0;
  }
};

class CountingSocketBackend : public ISocketBackend {
 public:
  explicit CountingSocketBackend(SocketCounts* counts) : m_inner(Socket_CreatePosix()), m_counts(counts) {}

  SocketHandle Open(bool stream) override { return m_inner->Open(stream); }
  void Close(SocketHandle handle) override { m_inner->Close(handle); }
  int SetNoDelay(SocketHandle handle, bool on) override { return m_inner->SetNoDelay(handle, on); }
  int SetLinger(SocketHandle handle, bool on, int seconds) override { return m_inner->SetLinger(handle, on, seconds); }
  int SetNonBlocking(SocketHandle handle, bool on) override { return m_inner->SetNonBlocking(handle, on); }
  int SetTimeouts(SocketHandle handle, int receiveMs, int sendMs) override {
    return m_inner->SetTimeouts(handle, receiveMs, sendMs);
  }
  int SetReuseAddress(SocketHandle handle) override { return m_inner->SetReuseAddress(handle); }
  int SetBroadcast(SocketHandle handle) override { return m_inner->SetBroadcast(handle); }
  int PendingError(SocketHandle handle) override { return m_inner->PendingError(handle); }
  int64_t Unacknowledged(SocketHandle handle) override { return m_inner->Unacknowledged(handle); }
  int Bind(SocketHandle handle, const sockaddr_in6& address) override { return m_inner->Bind(handle, address); }
  int Listen(SocketHandle handle, int backlog) override { return m_inner->Listen(handle, backlog); }
  SocketHandle Accept(SocketHandle handle, sockaddr_in6* peer) override {
    return Counted(m_inner->Accept(handle, peer));
  }
  SocketHandle AcceptOnSpare(SocketHandle handle, sockaddr_in6* peer) override {
    return Counted(m_inner->AcceptOnSpare(handle, peer));
  }
  int Connect(SocketHandle handle, const sockaddr_in6& address) override { return m_inner->Connect(handle, address); }
  int ShutdownWrite(SocketHandle handle) override { return m_inner->ShutdownWrite(handle); }
  long Send(SocketHandle handle, const void* bytes, size_t count) override {
    ++m_counts->sends;
    m_refused = false;
    for (uint64_t left = m_counts->refuseSends.load(); left > 0;) {
      if (!m_counts->refuseSends.compare_exchange_weak(left, left - 1)) continue;
      ++m_counts->sendsFull;
      m_refused = true;
      return -1;
    }
    const long n = m_inner->Send(handle, bytes, count);
    if (n > 0) m_counts->bytesSent += uint64_t(n);
    if (n < 0 && (m_inner->LastError() == EAGAIN || m_inner->LastError() == EWOULDBLOCK)) ++m_counts->sendsFull;
    return n;
  }
  long Recv(SocketHandle handle, void* bytes, size_t count) override { return m_inner->Recv(handle, bytes, count); }
  long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in6& to) override {
    return m_inner->SendTo(handle, bytes, count, to);
  }
  long RecvFrom(SocketHandle handle, void* bytes, size_t count, sockaddr_in6* from) override {
    return m_inner->RecvFrom(handle, bytes, count, from);
  }
  long Available(SocketHandle handle) override { return m_inner->Available(handle); }
  std::unique_ptr<ISocketWatch> OpenWatch() override {
    return std::make_unique<CountedWatch>(m_inner->OpenWatch(), m_counts);
  }
  int Poll(SocketPollEntry* entries, size_t count, int timeoutMs) override {
    m_counts->handlesAsked += count;
    if (timeoutMs != 0) ++m_counts->waits;
    const int n = m_inner->Poll(entries, count, timeoutMs);
    if (n == 0 && timeoutMs > 0) m_counts->waitedMs += uint64_t(timeoutMs);
    return n;
  }
  int LocalAddress(SocketHandle handle, sockaddr_in6* address) override {
    return m_inner->LocalAddress(handle, address);
  }
  int PeerAddress(SocketHandle handle, sockaddr_in6* address) override { return m_inner->PeerAddress(handle, address); }
  int Resolve(const char* host, std::vector<Resolved>* out) override { return m_inner->Resolve(host, out); }
  int JoinGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) override {
    return m_inner->JoinGroup(handle, group, interfaceIndex);
  }
  int LeaveGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) override {
    return m_inner->LeaveGroup(handle, group, interfaceIndex);
  }
  int LinkLocalInterfaces(std::vector<uint32_t>* out) override { return m_inner->LinkLocalInterfaces(out); }
  int WatchInterfaces() override { return m_inner->WatchInterfaces(); }
  bool InterfacesChanged() override { return m_inner->InterfacesChanged(); }
  // A refused send's error stands until the next send.
  int LastError() const override { return m_refused ? EAGAIN : m_inner->LastError(); }

 private:
  class CountedWatch final : public ISocketWatch {
   public:
    CountedWatch(std::unique_ptr<ISocketWatch> inner, SocketCounts* counts)
        : m_watch(std::move(inner)), m_counts(counts) {}
    int Set(SocketHandle handle, bool wantWrite) override { return m_watch->Set(handle, wantWrite); }
    void Remove(SocketHandle handle) override { m_watch->Remove(handle); }
    void Forget(SocketHandle handle) override { m_watch->Forget(handle); }
    int Ready(std::vector<SocketPollEntry>* out) override {
      const int n = m_watch->Ready(out);
      m_counts->handlesAsked += out->size();
      return n;
    }

   private:
    std::unique_ptr<ISocketWatch> m_watch;
    SocketCounts* m_counts;
  };
  SocketHandle Counted(SocketHandle accepted) {
    if (accepted != kNoSocket) ++m_counts->accepts;
    return accepted;
  }
  std::unique_ptr<ISocketBackend> m_inner;
  SocketCounts* m_counts;
  bool m_refused = false;
};

}  // namespace nettest
