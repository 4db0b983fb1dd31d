// The real sockets: BSD sockets of the system, poll() for readiness (an
// epoll instance for a watch kept across calls, level-triggered as poll);
// interfaces from getifaddrs, their changes from a NETLINK_ROUTE socket
// subscribed to link and IPv6 address changes, drained without waiting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Socket/Socket.h"

namespace socket_posix {
namespace {

// A watch as an epoll instance: a wait asks the kernel for the ready
// handles alone, however many are watched.
class EpollWatch final : public ISocketWatch {
 public:
  // Takes ownership of the epoll descriptor, which the destructor closes; copying is deleted
  // because a second owner would close it twice.
  explicit EpollWatch(int epoll) : m_epoll(epoll) {}
  ~EpollWatch() override { ::close(m_epoll); }
  EpollWatch(const EpollWatch&) = delete;
  EpollWatch& operator=(const EpollWatch&) = delete;

  // Tries to modify first and adds only on ENOENT, so the caller need not know whether the handle
  // is already watched, and m_watched grows only for a new one. Failures stay in errno; they do
  // not reach the back end's LastError.
  int Set(SocketHandle handle, bool wantWrite) override {
    epoll_event e{};
    e.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
    e.data.fd = handle;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, handle, &e) == 0) return 0;
    if (errno != ENOENT) return -1;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, handle, &e) != 0) return -1;
    ++m_watched;
    return 0;
  }
  void Remove(SocketHandle handle) override {
    epoll_event e{};
    // Counts down only if the kernel really removed the handle, so removing one that was never
    // watched leaves the count right.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle, &e) == 0 && m_watched > 0) --m_watched;
  }
  // For a handle that is already closed: the kernel dropped it from the epoll set by itself, so
  // only the count needs correcting.
  void Forget(SocketHandle) override {
    if (m_watched > 0) --m_watched;
  }
  int Ready(std::vector<SocketPollEntry>* out) override {
    out->clear();
    // Room for every handle watched (a handle closed while watched left by
    // itself, so this may be more than are): one call finds all that are
    // ready.
    m_events.resize(std::max<size_t>(m_watched, 16));
    // The zero timeout makes this a check that never waits. The minimum of 16 above also keeps the
    // size valid when nothing is watched, as epoll_wait refuses a maximum of 0.
    const int n = ::epoll_wait(m_epoll, m_events.data(), int(m_events.size()), 0);
    // An interrupted call counts as nothing ready; out was cleared above, so it matches the 0.
    if (n < 0) return errno == EINTR ? 0 : -1;
    out->resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      const uint32_t r = m_events[size_t(i)].events;
      SocketPollEntry& entry = (*out)[size_t(i)];
      entry.handle = m_events[size_t(i)].data.fd;
      entry.wantWrite = (r & EPOLLOUT) != 0;
      // A hang-up counts as readable so that the owner reads and finds the end of the stream. For
      // example, EPOLLIN with EPOLLHUP gives readable true, writable false and failed false.
      entry.readable = (r & (EPOLLIN | EPOLLHUP)) != 0;
      entry.writable = (r & EPOLLOUT) != 0;
      entry.failed = (r & EPOLLERR) != 0;
    }
    return n;
  }

 private:
  int m_epoll;
  size_t m_watched = 0;
  std::vector<epoll_event> m_events;
};

// Wraps each system call so that a failure passes through Fail, which saves errno for LastError;
// Resolve, Unacknowledged and Available report in their own way. Sockets are IPv6 and also carry
// IPv4 as mapped addresses, so callers deal in sockaddr_in6 alone. The object owns just the
// netlink socket and the spare descriptor; handles from Open and Accept belong to the caller.
class PosixSockets final : public ISocketBackend {
 public:
  // The spare has to be opened early, while descriptors are still to be had.
  PosixSockets() { RenewSpare(); }
  ~PosixSockets() override {
    if (m_netlink >= 0) ::close(m_netlink);
    if (m_spare >= 0) ::close(m_spare);
  }
  PosixSockets(const PosixSockets&) = delete;
  PosixSockets& operator=(const PosixSockets&) = delete;

  SocketHandle Open(bool stream) override {
    // Both flags are set as the socket is made, leaving no moment in which another thread's fork
    // and exec could inherit it.
    const int fd = ::socket(AF_INET6, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            stream ? 0 : IPPROTO_UDP);
    if (fd < 0) return Fail();
    int off = 0;
    // Turning V6ONLY off lets one socket serve IPv6 and mapped IPv4 peers. It has to be done
    // before the socket is bound.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      // Saves errno before close, which could overwrite it.
      Fail();
      ::close(fd);
      return kNoSocket;
    }
    return fd;
  }
  // A negative handle is ignored, so closing a socket that never opened does nothing. The unlocked
  // look at m_spare is only a hint; RenewSpare checks again under its lock.
  void Close(SocketHandle handle) override {
    if (handle < 0) return;
    ::close(handle);
    // The spare lent to a connection past the limit comes back as soon as a
    // descriptor is free.
    if (m_spare.load(std::memory_order_relaxed) < 0) RenewSpare();
  }
  int SetNoDelay(SocketHandle h, bool on) override {
    int v = on ? 1 : 0;
    return Option(h, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
  }
  int SetLinger(SocketHandle h, bool on, int seconds) override {
    // With on set and zero seconds, closing a TCP connection drops unsent data and resets it; with
    // on false the seconds have no effect.
    linger l{on ? 1 : 0, seconds};
    return Option(h, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  int SetNonBlocking(SocketHandle h, bool on) override {
    // Reads the flags first so that the others survive the change.
    const int flags = ::fcntl(h, F_GETFL, 0);
    if (flags < 0) return Fail();
    if (::fcntl(h, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) return Fail();
    return 0;
  }
  int SetTimeouts(SocketHandle h, int receiveMs, int sendMs) override {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
    // means no limit. The limits matter only once the socket is blocking, and Open and Accept make
    // non-blocking ones.
    timeval r{receiveMs / 1000, (receiveMs % 1000) * 1000};
    // If this fails the send limit is left alone; if the second call fails, the new receive limit
    // stays.
    if (const int rc = Option(h, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r)) return rc;
    timeval s{sendMs / 1000, (sendMs % 1000) * 1000};
    return Option(h, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s);
  }
  int SetReuseAddress(SocketHandle h) override {
    int v = 1;
    return Option(h, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
  }
  int SetBroadcast(SocketHandle h) override {
    int v = 1;
    return Option(h, SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
  }
  // Returns the pending errno as a positive number, 0 for none, or -1 if the query itself failed.
  // Reading SO_ERROR also clears it, so a second call does not see the same error.
  int PendingError(SocketHandle h) override {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Fail();
    return error;
  }
  // For a TCP socket, the bytes in the send queue that the peer has not acknowledged, including
  // those not yet sent. A failure gives -1 without changing LastError.
  int64_t Unacknowledged(SocketHandle h) override {
    int held = 0;
    return ::ioctl(h, SIOCOUTQ, &held) == 0 ? held : -1;
  }
  int Bind(SocketHandle h, const sockaddr_in6& address) override {
    return ::bind(h, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : Fail();
  }
  int Listen(SocketHandle h, int backlog) override { return ::listen(h, backlog) == 0 ? 0 : Fail(); }
  SocketHandle Accept(SocketHandle h, sockaddr_in6* peer) override {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // The flags are given again because on Linux an accepted socket does not inherit O_NONBLOCK
    // from the listener.
    const int fd = ::accept4(h, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return Fail();
    if (peer) *peer = ToV6(storage);
    return fd;
  }
  // Takes a connection when the process has no descriptor left: closing the spare frees one slot,
  // which accept can then use. While the spare is lent a further call fails with EMFILE, until
  // Close makes a new one.
  SocketHandle AcceptOnSpare(SocketHandle h, sockaddr_in6* peer) override {
    {
      // The lock is held only for this block, since RenewSpare below takes the same non-recursive
      // mutex and would deadlock.
      std::lock_guard<std::mutex> hold(m_spareLock);
      const int spare = m_spare.exchange(-1);
      if (spare < 0) {
        errno = EMFILE;
        return Fail();
      }
      ::close(spare);
    }
    const SocketHandle fd = Accept(h, peer);
    // Nobody waiting after all (or the descriptor went elsewhere): the spare
    // is made again at once.
    if (fd == kNoSocket) RenewSpare();
    // On failure LastError still holds the reason accept gave, because Fail saved it before
    // RenewSpare could change errno.
    return fd;
  }
  // On a non-blocking stream socket this normally returns -1 with EINPROGRESS in LastError. The
  // outcome comes later: wait until the socket is writable, then read PendingError.
  int Connect(SocketHandle h, const sockaddr_in6& address) override {
    return ::connect(h, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : Fail();
  }
  int ShutdownWrite(SocketHandle h) override { return ::shutdown(h, SHUT_WR) == 0 ? 0 : Fail(); }
  long Send(SocketHandle h, const void* bytes, size_t count) override {
    // MSG_NOSIGNAL turns a send on a broken connection into an EPIPE failure; otherwise SIGPIPE
    // would end the process by default. A stream may take fewer bytes than count, so the caller
    // must send the rest.
    const ssize_t n = ::send(h, bytes, count, MSG_NOSIGNAL);
    return n < 0 ? Fail() : long(n);
  }
  long Recv(SocketHandle h, void* bytes, size_t count) override {
    // On a stream, 0 means the peer has finished sending; nothing waiting on a non-blocking socket
    // is -1 with EAGAIN.
    const ssize_t n = ::recv(h, bytes, count, 0);
    return n < 0 ? Fail() : long(n);
  }
  long SendTo(SocketHandle h, const void* bytes, size_t count, const sockaddr_in6& to) override {
    const ssize_t n = ::sendto(h, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? Fail() : long(n);
  }
  long RecvFrom(SocketHandle h, void* bytes, size_t count, sockaddr_in6* from) override {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // A datagram longer than count is cut to fit, and the rest of it is lost.
    const ssize_t n = ::recvfrom(h, bytes, count, 0, reinterpret_cast<sockaddr*>(&storage), &length);
    if (n < 0) return Fail();
    if (from) *from = ToV6(storage);
    return long(n);
  }
  long Available(SocketHandle h) override {
    int n = 0;
    if (::ioctl(h, FIONREAD, &n) != 0) return 0;
    return n;
  }
  std::unique_ptr<ISocketWatch> OpenWatch() override {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Without an epoll instance, for instance at the descriptor limit, the base class's version is
    // used instead.
    if (epoll < 0) return ISocketBackend::OpenWatch();
    return std::make_unique<EpollWatch>(epoll);
  }
  int Poll(SocketPollEntry* entries, size_t count, int timeoutMs) override {
    // Scratch space that keeps its capacity between calls, so repeated polls of a similar size do
    // not allocate.
    m_pollfds.resize(count);
    for (size_t i = 0; i < count; ++i) {
      m_pollfds[i].fd = entries[i].handle;
      m_pollfds[i].events = short((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
      m_pollfds[i].revents = 0;
    }
    const int rc = ::poll(m_pollfds.data(), nfds_t(count), timeoutMs);
    // An interrupted wait is a failure here, with EINTR in LastError, unlike EpollWatch::Ready.
    // The entries then keep their earlier result flags.
    if (rc < 0) return Fail();
    for (size_t i = 0; i < count; ++i) {
      const short r = m_pollfds[i].revents;
      entries[i].readable = (r & (POLLIN | POLLHUP)) != 0;
      entries[i].writable = (r & POLLOUT) != 0;
      // The kernel reports errors and hang-ups even if neither reading nor writing was asked for.
      // POLLNVAL marks a handle that is not open.
      entries[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
    }
    return rc;
  }
  int LocalAddress(SocketHandle h, sockaddr_in6* address) override {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(h, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail();
    *address = ToV6(storage);
    return 0;
  }
  int PeerAddress(SocketHandle h, sockaddr_in6* address) override {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(h, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail();
    *address = ToV6(storage);
    return 0;
  }
  // Returns 0 or a getaddrinfo code, which is not an errno and does not reach LastError. Results
  // are appended, so whatever out already held stays.
  int Resolve(const char* host, std::vector<Resolved>* out) override {
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG | AI_ALL;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* a = list; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        out->push_back({Socket_MappedIPv4(ntohl(v4->sin_addr.s_addr), 0), true});
      } else if (a->ai_family == AF_INET6) {
        sockaddr_in6 v6;
        // Copies the whole structure, so the scope id of a link-local address is kept.
        std::memcpy(&v6, a->ai_addr, sizeof v6);
        out->push_back({v6, false});
      }
    }
    ::freeaddrinfo(list);
    return 0;
  }
  int JoinGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) override {
    ipv6_mreq request{group, interfaceIndex};
    return Option(h, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
  }
  int LeaveGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) override {
    // Has to name the same group and interface as the join, since membership is held per pair.
    ipv6_mreq request{group, interfaceIndex};
    return Option(h, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof request);
  }
  int LinkLocalInterfaces(std::vector<uint32_t>* out) override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Fail();
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
      // An interface without an address has a null ifa_addr, so this test must come before the
      // family is read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !a->ifa_name) continue;
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (!Socket_IsLinkLocal(v6->sin6_addr)) continue;
      const unsigned index = ::if_nametoindex(a->ifa_name);
      // Index 0 means the name no longer exists, as when the interface went away after the list
      // was taken.
      if (index != 0) out->push_back(index);
    }
    ::freeifaddrs(list);
    // There is one entry per address, so an interface with two link-local addresses comes up
    // twice. Sorting first puts equal indices side by side for unique: 3, 2, 3 becomes 2, 3.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return 0;
  }
  int WatchInterfaces() override {
    // Calling again is harmless: the first socket stays in use.
    if (m_netlink >= 0) return 0;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return Fail();
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      Fail();
      ::close(fd);
      return -1;
    }
    // Stored only once bound, so after a failure m_netlink is still -1 and a later call can try
    // again.
    m_netlink = fd;
    return 0;
  }
  // Empties the queue, so a burst of messages gives one true and the next call starts afresh.
  // False until WatchInterfaces has succeeded.
  bool InterfacesChanged() override {
    if (m_netlink < 0) return false;
    // Any message is a change worth a look; the list is rebuilt whole, so
    // their contents do not matter. A full queue (ENOBUFS) lost some.
    bool changed = false;
    // A message too long for the buffer is cut, which does no harm because only its arrival
    // counts.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(m_netlink, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      // Reached once the queue is empty (EAGAIN), or on an error not handled above.
      return changed;
    }
  }
  int LastError() const override { return m_error; }

 private:
  // Must run straight after the failed call, before anything else can change errno. Its -1 serves
  // as a handle, a status and a byte count alike.
  int Fail() {
    m_error = errno;
    return -1;
  }
  int Option(SocketHandle h, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(h, level, name, value, length) == 0 ? 0 : Fail();
  }
  // Brings a system address into the one form callers see; IPv4 becomes a mapped address with its
  // port kept. Any other family gives an all-zero structure.
  static sockaddr_in6 ToV6(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
      return Socket_MappedIPv4(ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port));
    }
    sockaddr_in6 v6{};
    if (storage.ss_family == AF_INET6) std::memcpy(&v6, &storage, sizeof v6);
    return v6;
  }

  // errno of the last failure; per thread, since the debugger link's thread
  // polls its own server.
  static thread_local int m_error;
  static thread_local std::vector<pollfd> m_pollfds;
  // The NETLINK_ROUTE socket once WatchInterfaces has opened it.
  int m_netlink = -1;
  // A descriptor kept open (on /dev/null) for AcceptOnSpare, -1 while lent.
  std::atomic<int> m_spare{-1};
  std::mutex m_spareLock;
  void RenewSpare() {
    std::lock_guard<std::mutex> hold(m_spareLock);
    // Checked under the lock, so two threads renewing at once cannot both open a descriptor and
    // lose one. If open fails the value stays -1 and a later Close tries again.
    if (m_spare.load() >= 0) return;
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
};

// Static as well as per thread, so two PosixSockets used on one thread share the last error and
// the poll scratch space.
thread_local int PosixSockets::m_error = 0;
thread_local std::vector<pollfd> PosixSockets::m_pollfds;

}  // namespace
}  // namespace socket_posix

std::unique_ptr<ISocketBackend> Socket_CreatePosix() { return std::make_unique<socket_posix::PosixSockets>(); }
