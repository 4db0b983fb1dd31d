// No network: handles cannot be made and nothing resolves, so every socket
// the engine tries to create fails the way a machine without a network does.
// It has no interfaces, and they never change.
#include <netdb.h>

#include <cerrno>

#include "Socket/Socket.h"

namespace socket_null {
namespace {

// Keeps no state, so an answer never depends on earlier calls. Failing calls return -1 through
// Fail and leave their output arguments untouched, so a caller must check the result before it
// reads an address or a buffer.
class NullSockets final : public ISocketBackend {
 public:
  SocketHandle Open(bool) override { return Fail(); }
  void Close(SocketHandle) override {}
  int SetNoDelay(SocketHandle, bool) override { return Fail(); }
  int SetLinger(SocketHandle, bool, int) override { return Fail(); }
  int SetNonBlocking(SocketHandle, bool) override { return Fail(); }
  int SetTimeouts(SocketHandle, int, int) override { return Fail(); }
  int SetReuseAddress(SocketHandle) override { return Fail(); }
  int SetBroadcast(SocketHandle) override { return Fail(); }
  int PendingError(SocketHandle) override { return Fail(); }
  int Bind(SocketHandle, const sockaddr_in6&) override { return Fail(); }
  int Listen(SocketHandle, int) override { return Fail(); }
  SocketHandle Accept(SocketHandle, sockaddr_in6*) override { return Fail(); }
  int Connect(SocketHandle, const sockaddr_in6&) override { return Fail(); }
  int ShutdownWrite(SocketHandle) override { return Fail(); }
  long Send(SocketHandle, const void*, size_t) override { return Fail(); }
  long Recv(SocketHandle, void*, size_t) override { return Fail(); }
  long SendTo(SocketHandle, const void*, size_t, const sockaddr_in6&) override { return Fail(); }
  long RecvFrom(SocketHandle, void*, size_t, sockaddr_in6*) override { return Fail(); }
  // Nothing waiting is 0 here, not -1, as in the POSIX back end, whose Available also turns an
  // error into 0.
  long Available(SocketHandle) override { return 0; }
  // Clears the three result flags, so stale values from an earlier poll cannot look like
  // readiness. The timeout is ignored and the call returns at once, so a loop around it gets no
  // pause from here.
  int Poll(SocketPollEntry* entries, size_t count, int) override {
    for (size_t i = 0; i < count; ++i) entries[i].readable = entries[i].writable = entries[i].failed = false;
    return 0;
  }
  int LocalAddress(SocketHandle, sockaddr_in6*) override { return Fail(); }
  int PeerAddress(SocketHandle, sockaddr_in6*) override { return Fail(); }
  // Gives a getaddrinfo code instead of -1, since Resolve reports in that set of values and not
  // through LastError.
  int Resolve(const char*, std::vector<Resolved>*) override { return EAI_FAIL; }
  int JoinGroup(SocketHandle, const in6_addr&, uint32_t) override { return Fail(); }
  int LeaveGroup(SocketHandle, const in6_addr&, uint32_t) override { return Fail(); }
  // Succeeds with nothing appended: having no interfaces is a valid answer, not an error.
  int LinkLocalInterfaces(std::vector<uint32_t>*) override { return 0; }
  int WatchInterfaces() override { return 0; }
  bool InterfacesChanged() override { return false; }
  // Constant, because there is one reason for failure; errno is neither read nor set.
  int LastError() const override { return ENETDOWN; }

 private:
  static int Fail() { return -1; }
};

}  // namespace
}  // namespace socket_null

std::unique_ptr<ISocketBackend> Socket_CreateNull() { return std::make_unique<socket_null::NullSockets>(); }
