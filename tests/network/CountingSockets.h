// A socket back end that hands every call to the real (posix) one and counts
// the polls: those allowed to wait (a time-out above zero) and those that ran
// their whole time-out out with nothing to report. A frame's networking pass
// that waits on a peer, or a connect that sits out its time-out, shows in the
// counts however fast or slow the machine is.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "Socket/Socket.h"

namespace nettest {

class CountingSockets final : public ISocketBackend {
 public:
  explicit CountingSockets(std::unique_ptr<ISocketBackend> real) : m_real(std::move(real)) {}

  // Polls asked to wait, and those of them that came back with nothing.
  std::atomic<int64_t> waitingPolls{0};
  std::atomic<int64_t> pollsTimedOut{0};

  SocketHandle Open(bool stream) override { return m_real->Open(stream); }
  void Close(SocketHandle handle) override { m_real->Close(handle); }
  int SetNoDelay(SocketHandle handle, bool on) override { return m_real->SetNoDelay(handle, on); }
  int SetLinger(SocketHandle handle, bool on, int seconds) override { return m_real->SetLinger(handle, on, seconds); }
  int SetNonBlocking(SocketHandle handle, bool on) override { return m_real->SetNonBlocking(handle, on); }
  int SetTimeouts(SocketHandle handle, int receiveMs, int sendMs) override {
    return m_real->SetTimeouts(handle, receiveMs, sendMs);
  }
  int SetReuseAddress(SocketHandle handle) override { return m_real->SetReuseAddress(handle); }
  int SetBroadcast(SocketHandle handle) override { return m_real->SetBroadcast(handle); }
  int PendingError(SocketHandle handle) override { return m_real->PendingError(handle); }
  int64_t Unacknowledged(SocketHandle handle) override { return m_real->Unacknowledged(handle); }
  int Bind(SocketHandle handle, const sockaddr_in6& address) override { return m_real->Bind(handle, address); }
  int Listen(SocketHandle handle, int backlog) override { return m_real->Listen(handle, backlog); }
  SocketHandle Accept(SocketHandle handle, sockaddr_in6* peer) override { return m_real->Accept(handle, peer); }
  SocketHandle AcceptOnSpare(SocketHandle handle, sockaddr_in6* peer) override {
    return m_real->AcceptOnSpare(handle, peer);
  }
  int Connect(SocketHandle handle, const sockaddr_in6& address) override { return m_real->Connect(handle, address); }
  int ShutdownWrite(SocketHandle handle) override { return m_real->ShutdownWrite(handle); }
  long Send(SocketHandle handle, const void* bytes, size_t count) override { return m_real->Send(handle, bytes, count); }
  long Recv(SocketHandle handle, void* bytes, size_t count) override { return m_real->Recv(handle, bytes, count); }
  long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in6& to) override {
    return m_real->SendTo(handle, bytes, count, to);
  }
  long RecvFrom(SocketHandle handle, void* bytes, size_t count, sockaddr_in6* from) override {
    return m_real->RecvFrom(handle, bytes, count, from);
  }
  long Available(SocketHandle handle) override { return m_real->Available(handle); }
  int Poll(SocketPollEntry* entries, size_t count, int timeoutMs) override {
    const int n = m_real->Poll(entries, count, timeoutMs);
    if (timeoutMs > 0) {
      ++waitingPolls;
      if (n == 0) ++pollsTimedOut;
    }
    return n;
  }
  int LocalAddress(SocketHandle handle, sockaddr_in6* address) override {
    return m_real->LocalAddress(handle, address);
  }
  int PeerAddress(SocketHandle handle, sockaddr_in6* address) override { return m_real->PeerAddress(handle, address); }
  int Resolve(const char* host, std::vector<Resolved>* out) override { return m_real->Resolve(host, out); }
  int JoinGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) override {
    return m_real->JoinGroup(handle, group, interfaceIndex);
  }
  int LeaveGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) override {
    return m_real->LeaveGroup(handle, group, interfaceIndex);
  }
  int LinkLocalInterfaces(std::vector<uint32_t>* out) override { return m_real->LinkLocalInterfaces(out); }
  int WatchInterfaces() override { return m_real->WatchInterfaces(); }
  bool InterfacesChanged() override { return m_real->InterfacesChanged(); }
  int LastError() const override { return m_real->LastError(); }

 private:
  std::unique_ptr<ISocketBackend> m_real;
};

// Counts the polls of every socket for its scope (the handles are the real
// back end's, so sockets opened before it go on working through it), then
// gives the default back end back.
class CountingSocketsScope {
 public:
  CountingSocketsScope() {
    auto counting = std::make_unique<CountingSockets>(Socket_CreatePosix());
    m_counts = counting.get();
    Socket_SetBackend(std::move(counting));
  }
  ~CountingSocketsScope() { Socket_SetBackend(nullptr); }
  CountingSocketsScope(const CountingSocketsScope&) = delete;
  CountingSocketsScope& operator=(const CountingSocketsScope&) = delete;
  CountingSockets& operator*() const { return *m_counts; }
  CountingSockets* operator->() const { return m_counts; }

 private:
  CountingSockets* m_counts;
};

}  // namespace nettest
