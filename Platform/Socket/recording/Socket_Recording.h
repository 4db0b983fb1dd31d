// The recording socket back end (demand-only, for tests): no system sockets.
// Handles are numbers it hands out; every option call, bind and send is kept
// as a line of its log, sends with their bytes and destination; sends
// succeed whole unless a test scripts a result; nothing is ever received.
// Its interfaces are the ones a test sets, and it reports an interface
// change when a test says one happened.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Socket/Socket.h"

class RecordingSockets final : public ISocketBackend {
 public:
  struct Sent {
    SocketHandle handle;
    std::string to;  // "address:port", empty for a stream send
    std::vector<uint8_t> bytes;
  };

  SocketHandle Open(bool stream) override;
  void Close(SocketHandle handle) override;
  int SetNoDelay(SocketHandle h, bool on) override { return Record(h, on ? "nodelay on" : "nodelay off"); }
  int SetLinger(SocketHandle h, bool, int) override { return Record(h, "linger"); }
  int SetNonBlocking(SocketHandle h, bool) override { return Record(h, "nonblocking"); }
  int SetTimeouts(SocketHandle h, int, int) override { return Record(h, "timeouts"); }
  int SetReuseAddress(SocketHandle h) override { return Record(h, "reuseaddr"); }
  int SetBroadcast(SocketHandle h) override { return Record(h, "broadcast"); }
  int PendingError(SocketHandle) override { return 0; }
  int Bind(SocketHandle h, const sockaddr_in6& address) override;
  int Listen(SocketHandle h, int) override { return Record(h, "listen"); }
  SocketHandle Accept(SocketHandle, sockaddr_in6*) override { return kNoSocket; }
  int Connect(SocketHandle h, const sockaddr_in6&) override { return Record(h, "connect"); }
  int ShutdownWrite(SocketHandle h) override { return Record(h, "shutdown write"); }
  long Send(SocketHandle h, const void* bytes, size_t count) override;
  long Recv(SocketHandle, void*, size_t) override { return 0; }
  long SendTo(SocketHandle h, const void* bytes, size_t count, const sockaddr_in6& to) override;
  long RecvFrom(SocketHandle, void*, size_t, sockaddr_in6*) override { return 0; }
  long Available(SocketHandle) override { return 0; }
  int Poll(SocketPollEntry* entries, size_t count, int) override;
  int LocalAddress(SocketHandle, sockaddr_in6* address) override;
  int PeerAddress(SocketHandle, sockaddr_in6*) override { return -1; }
  int Resolve(const char* host, std::vector<Resolved>* out) override;
  int JoinGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) override;
  int LeaveGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) override;
  int LinkLocalInterfaces(std::vector<uint32_t>* out) override;
  int WatchInterfaces() override;
  bool InterfacesChanged() override;
  int LastError() const override { return m_error; }

  // The interfaces LinkLocalInterfaces gives (sorted as the interface says).
  std::vector<uint32_t> interfaces;
  // Makes the next InterfacesChanged true.
  void ReportInterfaceChange() { m_changed = true; }
  // Results the next WatchInterfaces and LinkLocalInterfaces give instead of
  // success (negative: fail with EIO).
  std::deque<int> scriptedInterfaceResults;

  // What was done, in order ("<handle> <call>").
  std::vector<std::string> log;
  std::vector<Sent> sent;
  // Results the next calls of these kinds give instead of success (negative:
  // fail with EIO).
  std::deque<int> scriptedOptionResults;
  std::deque<long> scriptedSendResults;

 private:
  int Record(SocketHandle h, const std::string& what);
  int Scripted(std::deque<int>* results);
  int m_next = 100;
  bool m_changed = false;
  int m_error = 0;
};
