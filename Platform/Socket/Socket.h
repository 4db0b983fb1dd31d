// The operating system's sockets, as the engine's network layer uses them.
//
// Conventions shared by every back end:
// - Handles are plain ints; kNoSocket (-1) is "none". Every handle is an
//   IPv6 socket; Open turns IPV6_V6ONLY off so that one handle serves IPv4
//   peers too (as IPv4-mapped addresses, ::ffff:a.b.c.d).
// - Addresses are sockaddr_in6 (IPv4 peers mapped). Resolve gives every
//   address of a host in the resolver's order.
// - A failing call returns a negative value (or kNoSocket) and leaves the
//   reason in LastError() as an errno value; a call that succeeds leaves
//   LastError() as it was.
// - Handles that Open and Accept give are non-blocking; Send never raises
//   SIGPIPE. Poll waits at most the time asked (0: not at all) and takes any
//   number of handles (no FD_SETSIZE limit).
// - Available of a datagram socket is the size of the next datagram.
// - Calls may come from any thread; the network layer serialises them per
//   handle. The interface calls (LinkLocalInterfaces, WatchInterfaces,
//   InterfacesChanged) come from the main thread.
// - Interfaces are named by their index (if_nametoindex). Multicast
//   memberships are IPv6 (IPV6_JOIN_GROUP on the dual-stack handle) and end
//   when the handle is closed.
//
// Back ends: posix/ (the real sockets; interface changes from a
// NETLINK_ROUTE socket; a watch kept across calls is an epoll instance), null/ (no network: every Open fails with ENETDOWN,
// resolves fail, no interfaces and no changes) and recording/ (demand-only:
// keeps every call and send, with scripted results and interfaces, for
// tests). `Socket_Get` picks one on first use by the shared walk of
// Platform/Backend.h over "posix", "null", "recording" (CORVID_SOCKET names
// the ones to try), unless a test has set one with `Socket_SetBackend`.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// One entry of a Poll: the handle, what is wanted, what came back.
struct SocketPollEntry {
  SocketHandle handle = kNoSocket;
  bool wantRead = true;
  bool wantWrite = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;  // error or hang-up reported
};

// Handles watched for readiness across calls (see ISocketBackend::OpenWatch):
// each is watched for reading (and hang-up and errors, always reported),
// for writing too when asked. Ready never waits; it gives an entry for each
// watched handle with something to report now, as Poll would (level: a
// handle still readable is reported again), and costs what is ready, not
// what is watched, on the real back end. A handle closed while watched
// drops out by itself; Remove of a handle not watched does nothing.
class ISocketWatch {
 public:
  virtual ~ISocketWatch() = default;
  // Watches the handle, or changes whether it is watched for writing; 0 or
  // negative.
  virtual int Set(SocketHandle handle, bool wantWrite) = 0;
  virtual void Remove(SocketHandle handle) = 0;
  // As Remove, for a handle about to be closed: the real back end asks the
  // kernel nothing (a closed handle leaves an epoll set by itself; a call
  // each cost a crowd's drops 2 us apiece).
  virtual void Forget(SocketHandle handle) { Remove(handle); }
  // The entries (replacing `out`'s); their count, or negative.
  virtual int Ready(std::vector<SocketPollEntry>* out) = 0;
};

class ISocketBackend {
 public:
  virtual ~ISocketBackend() = default;

  // A dual-stack, non-blocking handle: stream (TCP) or datagram (UDP).
  virtual SocketHandle Open(bool stream) = 0;
  virtual void Close(SocketHandle handle) = 0;

  // Options; 0 or a negative result.
  virtual int SetNoDelay(SocketHandle handle, bool on) = 0;
  virtual int SetLinger(SocketHandle handle, bool on, int seconds) = 0;
  virtual int SetNonBlocking(SocketHandle handle, bool on) = 0;
  virtual int SetTimeouts(SocketHandle handle, int receiveMs, int sendMs) = 0;
  virtual int SetReuseAddress(SocketHandle handle) = 0;
  virtual int SetBroadcast(SocketHandle handle) = 0;
  virtual int PendingError(SocketHandle handle) = 0;  // SO_ERROR, negative when it cannot be read
  // The bytes a stream handle's kernel holds that its peer has not yet
  // acknowledged (sent or not); negative when it cannot be told.
  virtual int64_t Unacknowledged(SocketHandle) { return -1; }

  virtual int Bind(SocketHandle handle, const sockaddr_in6& address) = 0;
  virtual int Listen(SocketHandle handle, int backlog) = 0;
  // A new non-blocking handle, or kNoSocket (EAGAIN when none is waiting).
  virtual SocketHandle Accept(SocketHandle handle, sockaddr_in6* peer) = 0;
  // Accept once an Accept has failed for want of descriptors (EMFILE,
  // ENFILE): the connection waiting is taken on the descriptor the back end
  // keeps spare for this, so that the caller can answer it and close it at
  // once instead of leaving it waiting unanswered in the kernel's queue; the
  // next Close makes the spare again. kNoSocket when there is no spare (the
  // real back end's only) or no one waiting.
  virtual SocketHandle AcceptOnSpare(SocketHandle handle, sockaddr_in6* peer) {
    (void)handle;
    (void)peer;
    return kNoSocket;
  }
  // 0 connected, -1 with LastError() EINPROGRESS while under way, else failed.
  virtual int Connect(SocketHandle handle, const sockaddr_in6& address) = 0;

  // Ends the handle's sending (shutdown of the write side): the peer reads
  // the end of the stream after what was sent; reading goes on. 0 or
  // negative.
  virtual int ShutdownWrite(SocketHandle handle) = 0;

  virtual long Send(SocketHandle handle, const void* bytes, size_t count) = 0;
  virtual long Recv(SocketHandle handle, void* bytes, size_t count) = 0;
  virtual long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in6& to) = 0;
  virtual long RecvFrom(SocketHandle handle, void* bytes, size_t count, sockaddr_in6* from) = 0;
  // Bytes ready to read (the next datagram's size on a datagram socket);
  // 0 when none or when the query fails.
  virtual long Available(SocketHandle handle) = 0;

  // Number of entries with something to report, or negative.
  virtual int Poll(SocketPollEntry* entries, size_t count, int timeoutMs) = 0;
  // A new watch of handles (see ISocketWatch): an epoll instance on the
  // real back end; by default one that asks the back end in use
  // (Socket_Get) with a Poll over every handle watched, which is right for
  // any back end but costs each handle each time.
  virtual std::unique_ptr<ISocketWatch> OpenWatch();

  virtual int LocalAddress(SocketHandle handle, sockaddr_in6* address) = 0;
  virtual int PeerAddress(SocketHandle handle, sockaddr_in6* address) = 0;

  // getaddrinfo's error code (0 on success); `out` gets every address,
  // IPv4 ones mapped, each flagged whether it came as IPv4.
  struct Resolved {
    sockaddr_in6 address;
    bool fromIPv4;
  };
  virtual int Resolve(const char* host, std::vector<Resolved>* out) = 0;

  // Membership of the IPv6 multicast group on one interface; 0 or negative.
  virtual int JoinGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) = 0;
  virtual int LeaveGroup(SocketHandle handle, const in6_addr& group, uint32_t interfaceIndex) = 0;

  // The interfaces that have at least one IPv6 link-local (fe80::/10)
  // unicast address, ascending and without repeats; 0 or negative.
  virtual int LinkLocalInterfaces(std::vector<uint32_t>* out) = 0;
  // Starts watching for changes of interfaces and their IPv6 addresses; 0
  // (also when already watching) or negative.
  virtual int WatchInterfaces() = 0;
  // True when a change was reported since the last call (or reports were
  // lost); never waits. False while not watching (the recording back end
  // answers as its test says, watching or not).
  virtual bool InterfacesChanged() = 0;

  virtual int LastError() const = 0;
};

std::unique_ptr<ISocketBackend> Socket_CreatePosix();
std::unique_ptr<ISocketBackend> Socket_CreateNull();
std::unique_ptr<ISocketBackend> Socket_CreateRecording();

// Raises the process's soft limit of open descriptors to its hard limit: a
// server's every client (and every connection it answers) takes one, and a
// default soft limit (often 1,024) is far below what a server may be asked
// to carry. The engine waits on its handles with poll(), which has no limit
// of its own on descriptor numbers. Gives the soft limit now (-1 when it
// cannot be read).
long Socket_RaiseDescriptorLimit();

// The back end in use (made on first use); Socket_SetBackend replaces it,
// and null goes back to the default on next use. Socket_Shared is the same
// back end for a thread that may still be in one of its calls when it is
// replaced (a lookup that does not end): that thread's share keeps it.
ISocketBackend& Socket_Get();
std::shared_ptr<ISocketBackend> Socket_Shared();
void Socket_SetBackend(std::unique_ptr<ISocketBackend> backend);

// Address helpers shared by the back ends and the network layer.
// ::ffff:a.b.c.d
sockaddr_in6 Socket_MappedIPv4(uint32_t hostOrderAddress, uint16_t port);
bool Socket_IsMappedIPv4(const in6_addr& address);
// fe80::/10
bool Socket_IsLinkLocal(const in6_addr& address);
// FF02::1, the IPv6 all-nodes group of a link.
in6_addr Socket_AllNodesGroup();
// A numeric address, read without asking any resolver: dotted IPv4 (mapped,
// `fromIPv4` set), or IPv6 with an optional "%<scope>" (an interface's name
// or index). False for anything else (a name to look up).
bool Socket_NumericAddress(const char* host, sockaddr_in6* out, bool* fromIPv4);
// Text of an address: dotted IPv4 for a mapped one, else IPv6 with
// "%<scope>" for a link-local address or one with a scope (a link-local
// multicast group on an interface). Empty and false when it cannot.
bool Socket_AddressText(const sockaddr_in6& address, char* out, size_t size);
