// Sockets and servers that scripts drive by id: the socket table, the socket
// object, the engine's packet framing and handshake, servers, connecting,
// and the networking asynchronous event (68). The sources, one a topic:
// Network_SocketTable.cpp (settings, lock, events, slots, the frame's pass),
// Network_SocketSystem.cpp (the system side), Network_SendQueue.cpp (the
// outgoing queue), Network_StreamFraming.cpp (packets of streams),
// Network_WebSocketServer.cpp (a WebSocket server's client),
// Network_Datagram.cpp, Network_Connect.cpp (connecting and the client's
// handshake), Network_Server.cpp and Network_Losses.cpp (the game's own
// connections lost, told on the console).
//
// Socket table: 1024 slots; a script holds a slot's index. A slot holds a
// socket a script made, a server (whose listening socket has the same id),
// or a client a stream server accepted (read by its server only).
//
// Framing: every message of a non-raw socket travels behind a 12-byte header
// (u32 0xdeadc0de, u32 12, u32 payload size, little-endian). A stream is cut
// back into messages by UnpackCVS; partial packets wait in the socket's
// reassembly buffer. Debugger packets (u32 0xBE11C0DE, u32 44, u32 total
// size) pass whole. Sizes are checked in 64 bits: a payload above the
// maximum message (Network_SetMaxMessage, 64 MiB) or a debugger size below 12
// is malformed (warning, bytes dropped, reassembly freed), and the partial
// packets of all sockets together are capped (Network_SetMaxHeld). The
// unfinished frames and fragments of WebSocket server clients count against
// the same cap; a client that takes it past is closed with 1009.
//
// A large packet of a TCP socket (a payload of kNetworkLargePacket or more,
// not yet whole) is not held among the partial packets but in a block of its
// own, payload only, that grows geometrically as its bytes come (at most to
// the size its header announced, counted in the held bytes as it grows,
// never cleared) and that the following reads fill directly; once whole,
// the block itself becomes the data event's buffer. So the held bytes are
// neither moved nor copied chunk by chunk, whatever the packet's size.
//
// Nothing a peer sends makes the main thread wait: a WebSocket server
// client's pings are answered once per read (the last ping's payload), and
// control frames go out without waiting (tgSocket::FlushControl).
//
// Nor can one peer's flood hold up a frame or the other sockets: each
// networking pass a socket reads at most Network_PassBytes from the kernel
// (16 KiB at a time) and takes at most Network_PassMessages frames,
// datagrams and messages; what is left stays in the kernel, and the frames
// and packets already read but not taken wait among the socket's held bytes
// (at most one read's worth) for the next pass, which takes them first.
//
// Nor does a peer that stops reading hold up the frame: every send of a
// stream socket (packets, raw bytes, WebSocket frames of a server's client,
// the handshake's greeting and reply) goes to the kernel without waiting,
// and what the kernel does not take waits in the socket's outgoing queue,
// sent on by each networking pass before anything newer. A packet is queued
// whole or refused whole (the send's failure value, at once): it is refused
// when the queue would pass Network_SendQueueBytes, or when the queues of all
// sockets together would pass Network_SendQueueTotal, whoever joined when;
// past half of that total, also when this socket's queue would pass its
// share of the total (divided among the queues holding bytes and one more),
// so that peers that do not read fill it but for a share, and one that reads
// slowly, or the next to come, still has room. An empty queue
// takes one packet of any size. So a stream never carries half a packet that
// was reported as failed, the sockets together hold at most the total and a
// packet per socket, and a peer that keeps up (its queue empty when the
// next packet comes) is never refused. The queue is a list of blocks
// (Network_SendQueue.h): a send copies what it queues once, and nothing held
// is moved again. A peer that has taken nothing of its queue for
// Network_SendStall is dropped: a server's client with the Disconnect event
// its going always posts, a socket of a script closed (later sends fail),
// the console saying the bound, the bytes waiting and what the peer took.
//
// Nor does a crowd's backlog or its going make one pass long: a networking
// pass hands the kernel at most kNetworkPassSendBytes from the queues (at
// most kNetworkPassSendChunk a send, the last sized to the time left at the
// rate the kernel has been taking bytes), within kNetworkPassSendTime, the
// table's queues taken in turn from where the last pass stopped, and the
// rest waits for the next pass (a queue the pass did not reach is not
// counted as stalled). A server's client whose kernel buffer was full at its
// last send is offered nothing until its server's poll finds room in it: a
// crowd that stopped reading costs a pass no send call each, and every pass
// that finds no room counts as the kernel's refusal for the stall bound. A
// server's poll visits only the clients whose handles are ready and those
// with something under way (tgServer::m_watch): an idle crowd costs it
// nothing each. A pass drops at most kNetworkPassDrops stalled peers,
// within kNetworkPassOutTime; the rest go in the passes after. The storage of queues
// dropped in a pass (stalled peers, peers gone) goes to the queues' pool of
// free blocks for later queues, and what the pool has no room for (from a
// pass or a script's own call alike) is given back to the system by the
// passes that follow, at most kNetworkPassFreeBytes each within what is
// left of kNetworkPassOutTime from the pass's start, at
// most kNetworkPassFreeTime (and one call to the kernel at least;
// Network_SendQueue.h); until then later queues take it before any new
// memory, so it does not count against the bound of all queues.
//
// Nor does a wave of joiners make one pass long: a game's stream server
// takes its newcomers (accepts, greetings, refusals, answers to the greeting
// and upgrade requests) within the pass's share for them
// (kNetworkPassNewcomers); the rest wait in the kernel for the passes after.
//
// Nor does closing wait for a peer: a script's socket destroyed is closed
// at once (a reset, so that its peer sees the end however much it has still
// to read), a server's clients with what their kernels hold, and a
// WebSocket client's own thread closes its connection within a second
// (Network_WebSocketClient.h). The game's end gives all its connections one
// bound together (kNetworkEndMilliseconds, Network_CloseAll), then cuts what
// still closes.
//
// Nor does connecting: a synchronous connect holds the frame at most
// kNetworkConnectHold, its handshake included, and goes on in the passes as
// an asynchronous one does (see tgSocket::Opening).
//
// The game's own connections lost (a WebSocket client's server gone, or
// dropped for not reading; a script's socket dropped) and the sends refused
// on lost WebSocket clients are told one by one until more than
// kServerFloodNewcomers come in a second; then they are an episode, told as
// it begins and, with its counts, as it ends (kServerFloodQuiet without
// such a second, or the game's end), as a server's flood of connections is.
//
// A WebSocket server's client closed by this end (1002, 1007, 1009) is
// closed as RFC 6455 says: the close frame goes out, then the write side is
// shut, and what the peer still sends is read and dropped, pass by pass,
// until its close frame or the end of its stream, at most
// kWebSocketCloseWait; then the socket goes. A close from the peer is
// answered with a close carrying its code (1002 when it is not one a peer may
// send), and the socket goes once the answer is out. Its Disconnect event is
// posted when the close begins.
//
// Handshake of non-raw stream connections: the server sends the greeting
// ("CV:Corvid-Connect" and a NUL), the client answers 16 bytes (two proof
// words, 16, a reserved word), the server replies 12 (two proof words, 12).
// The proof words only prove that both ends speak this protocol; they are no
// secret. A full server sends "CV:BYE" and closes.
//
// Locks: one re-entrant SocketMutex guards the table, every socket and server
// and the globals here. Events are never posted under it: they are queued as
// plain records and posted, in order, when the outermost hold ends. So the
// one lock order is "HttpMutex" -> "DsMutex" -> SocketMutex (the request pump
// holds the first two while handlers call the built-ins), and a server polled
// from another thread never takes the pump's locks while holding this one.
//
// Broadcast and multicast (Network_Adapters.cpp): a UDP socket sends
// broadcasts to 255.255.255.255 and, with its multicast flag on, to FF02::1
// on every interface that has an IPv6 link-local address; while the flag is
// on, the socket is a member of FF02::1 on those interfaces, following them
// as they change (the system reports changes, Network_Update rebuilds the
// list and moves the memberships).
//
// Listening: the game's servers and bound sockets listen on every address,
// [::] with IPv4 mapped in; a server's start says so on the console. The
// debugger link's server listens on the IPv4 loopback only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Network/Network_SendQueue.h"
#include "Network/Network_WebSocketClient.h"
#include "Network/Network_WebSocketFrame.h"
#include "Socket/Socket.h"

class tgServer;

enum eSocketType : uint32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};
bool Network_IsStreamKind(uint32_t kind);    // 0, 3, 6, 7
bool Network_IsDatagramKind(uint32_t kind);  // 1, 4, 5

enum SocketState : uint32_t {
  SocketState_New = 0,
  SocketState_AwaitingAnswer = 1,
  SocketState_Connected = 2,
  SocketState_Closed = 3,
  SocketState_AwaitingUpgrade = 4,
};

enum HandshakeStep : uint32_t { HandshakeStep_Start = 0, HandshakeStep_AwaitGreeting = 1, HandshakeStep_AwaitReply = 3 };

enum NetworkEventType : int32_t {
  NetworkEvent_Connect = 1,
  NetworkEvent_Disconnect = 2,
  NetworkEvent_Data = 3,
  NetworkEvent_NonBlockingConnect = 4,
};

// The asynchronous event kind of networking events.
constexpr int32_t kAsyncEvent_Networking = 68;
constexpr int32_t kSocketTableSize = 1024;
constexpr int32_t kServerMaxClients = 1014;
// Connections the kernel holds for a stream server until its next pass
// accepts them: the system's maximum (net.core.somaxconn, else SOMAXCONN),
// for a game server and the debugger link alike. A short queue loses joins
// without a word: a burst past it is completed by the kernel (SYN cookies)
// and never accepted, the peers waiting for a greeting that never comes.
int Network_ListenBacklog();
// The most connections one pass of the debugger link accepts: every one
// waiting up to that; the rest wait in the kernel for the next pass, so a
// flood cannot stall a frame. (A game's server takes newcomers within the
// pass's share for them, below.)
constexpr int32_t kServerAcceptsPerPass = 1024;
// A flood of connections (more than kServerFloodNewcomers newcomers, or more
// than that many leaving, within one second) is logged once when it begins
// and once, with its counts, when kServerFloodQuiet has passed without a
// second of more than that: the lines of each connection's coming, upgrade
// and going are counted meanwhile, not logged. The quiet period spans
// the gaps of floods that come in bursts (connections renewed as the
// debugger link's 2 s window or a WebSocket request's bound closes them).
constexpr int32_t kServerFloodNewcomers = 8;
constexpr int64_t kServerFloodWindow = 1000000;  // microseconds
constexpr int64_t kServerFloodQuiet = 10000000;  // microseconds
constexpr uint32_t kPacketMagic = 0xdeadc0de;
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugPacketSecond = 44;
// A debugger request's length word outside [16, 16 MiB] closes its connection.
constexpr uint32_t kDebugPacketMinSize = 16;
constexpr uint32_t kDebugPacketMaxSize = 16u << 20;
constexpr size_t kPacketHeaderSize = 12;
// What one socket takes in one networking pass (see above): defaults of
// Network_PassBytes and Network_PassMessages, and the size of one read.
constexpr size_t kNetworkPassBytes = size_t(256) << 10;
constexpr int32_t kNetworkPassMessages = 1024;
constexpr size_t kNetworkReadChunk = size_t(16) << 10;
// Where a packet begins to be held in a block of its own (see above).
constexpr size_t kNetworkLargePacket = size_t(64) << 10;
// The outgoing queue's bounds (see above): bytes waiting per socket, and the
// longest a peer may take nothing of them (microseconds) before it is
// dropped; defaults of Network_SendQueueBytes and Network_SendStall.
constexpr size_t kNetworkSendQueueBytes = size_t(2) << 20;
constexpr int64_t kNetworkSendStall = 10000000;
// The bound of all sockets' outgoing queues together (see above), the
// default of Network_SendQueueTotal.
constexpr uint64_t kNetworkSendQueueTotal = uint64_t(64) << 20;
// What one networking pass does at most for the outgoing queues (see
// above): the bytes it hands the kernel from them and the time it gives to
// that, the time it gives to its drops, and the bytes of dropped queues it
// gives back to the system and the time it gives to that (microseconds).
// Giving back is the kernel unmapping and freeing each page: on a busy
// virtual machine a call took about 0.15 ms, and each MiB it gave back 0.2
// to 0.45 ms more.
constexpr size_t kNetworkPassSendBytes = size_t(4) << 20;
constexpr int64_t kNetworkPassSendTime = 500;
constexpr int64_t kNetworkPassOutTime = 1000;
constexpr size_t kNetworkPassFreeBytes = size_t(1) << 20;
constexpr int64_t kNetworkPassFreeTime = 500;
// The most one send of a pass hands the kernel from a queue; near the end
// of the pass's time, what the kernel has been taking in the time left (at
// least kNetworkPassSendLeast), so that the last send does not run far past
// it.
constexpr size_t kNetworkPassSendChunk = size_t(64) << 10;
constexpr size_t kNetworkPassSendLeast = size_t(4) << 10;
// The most stalled peers one pass drops (the rest go in the passes after).
constexpr int32_t kNetworkPassDrops = 32;
// A pass's share for the newcomers of a game's stream servers: its steps
// (a connection accepted, greeted or refused; a newcomer's answer to the
// greeting or its upgrade request read and answered) are at most
// kNetworkPassNewcomers, within kNetworkPassNewcomerTime of the first
// (microseconds) and what is left of kNetworkPassOutTime from the pass's
// start, all the servers of the pass together; each server takes
// kNetworkPassNewcomersLeast a pass whatever the others took and the clock
// says, so no server and no crowd is shut out. The rest wait in the kernel
// for the passes after. A step is three or four calls to the kernel (about
// 80 us of processor time on a loaded virtual machine here): a wave of 2,000
// joiners cost one pass 16 to 79 ms when every one waiting was taken at
// once.
constexpr int32_t kNetworkPassNewcomers = 32;
constexpr int32_t kNetworkPassNewcomersLeast = 4;
constexpr int64_t kNetworkPassNewcomerTime = 500;
// The longest a synchronous connect (network_connect, network_connect_raw)
// holds the frame for its peer, its handshake included (microseconds); past
// it the connect goes on in the networking passes.
constexpr int64_t kNetworkConnectHold = 5000;
// The longest a WebSocket server's client closed by this end waits for its
// peer's close (microseconds).
constexpr int64_t kWebSocketCloseWait = 1000000;
// A WebSocket client's upgrade request is gathered read by read until its
// blank line: the request up to that line may be at most
// kWebSocketRequestMost bytes, and must be whole within
// kWebSocketRequestWait of the connection's accept (microseconds), so that a
// connection that sends nothing holds its place no longer than one that
// trickles its request; past either the upgrade fails. Bytes that cannot
// begin a GET request fail it at once.
constexpr size_t kWebSocketRequestMost = 8192;
constexpr int64_t kWebSocketRequestWait = 5000000;
extern const char kNetworkGreeting[18];  // "CV:Corvid-Connect" and a NUL
extern const char kNetworkRefusal[6];    // "CV:BYE"

struct NetworkPacketHeader {
  uint32_t magic;
  uint32_t headerSize;
  uint32_t payloadSize;
};

class tgSocket {
 public:
  explicit tgSocket(uint32_t kind);
  tgSocket(SocketHandle accepted, uint32_t kind, bool makeReceiveBuffer);
  ~tgSocket();
  tgSocket(const tgSocket&) = delete;
  tgSocket& operator=(const tgSocket&) = delete;

  void SetDefaults(uint32_t kind);
  int Init() { return 0; }
  void AllocReceiveBuffer(size_t size) { m_receive.assign(size, 0); }

  // The system side.
  int CreateSocket();
  int Bind(const sockaddr_in6& address);
  int Listen(int backlog);
  // A connection waiting on a listening socket, or kNoSocket; `overLimit`
  // (when given) says whether the accept failed for want of descriptors,
  // and `peer` (when given) gets the peer's address.
  SocketHandle Accept(bool* overLimit = nullptr, sockaddr_in6* peer = nullptr);
  // After such a failure: the connection waiting, taken on the back end's
  // spare descriptor, to be refused at once (its close gives the spare
  // back); kNoSocket when none.
  SocketHandle AcceptOnSpare(sockaddr_in6* peer = nullptr);
  void Close();
  long Send(const void* bytes, size_t count);
  // The bytes whole, never waiting: a stream's through its queue
  // (QueueSend), a datagram sent at once or not at all. The count, or -1.
  long SendAll(const void* bytes, size_t count);
  // Bytes (at most SendQueue::kMinBlock) that must go ahead of what the
  // queue holds (the handshake's answer, ahead of the packets a script sent
  // while the connection was being made); false when the connection failed.
  // They go to the kernel whatever the networking pass has left to send
  // (FlushFirst): the peer answers nothing until it has them.
  bool SendFirst(const void* bytes, size_t count);
  // Sends what is left of the bytes SendFirst put ahead (m_firstOut), as far
  // as the kernel takes them, outside the pass's allowance: a socket in its
  // handshake is offered to the kernel by nothing else. False when the
  // connection failed (the queue is dropped).
  bool FlushFirst();
  // One packet, `head` then `body` (either may be empty), through the
  // outgoing queue: whole, or refused whole (see above). The count of both,
  // or -1 (refused, or the connection failed).
  long QueueSend(const void* head, size_t headCount, const void* body = nullptr, size_t bodyCount = 0);
  // Sends what waits as far as the kernel takes it, without waiting: false
  // when the connection failed (the queue is dropped).
  bool FlushOut();
  bool HasOut() const { return !m_out.Empty(); }
  size_t OutBytes() const { return m_out.Size(); }
  // The queue has waited past Network_SendStall with nothing taken.
  bool OutStalled(int64_t nowUs) const;
  // As OutStalled, whether or not the kernel was offered the queue in this
  // pass.
  bool OutStalledSince(int64_t nowUs) const;
  // Whether `count` more bytes must be refused (see above), counted in
  // m_sendsRefused when they are.
  bool RefuseQueued(size_t count);
  // Drops the queue of a script's socket (`id`) whose peer stalled, saying
  // so on the console (a lost connection): the bound, the bytes waiting and
  // what the peer took.
  void DropStalled(int32_t id);
  // The queue could not take a packet already begun: the connection is
  // closed (said on the console); -1.
  long FailQueue();
  long Recv(void* bytes, size_t count);
  // 0; -2 send failed; -3 fewer bytes sent; -1 the host did not resolve (or
  // not yet: the datagram is not sent, and the lookup goes on for the next).
  int SendTo(const char* host, int32_t port, const void* bytes, size_t count);
  long BytesAvailable();
  // The size of the datagram waiting (0 for an empty one), or -1 when none
  // is: the system's count alone cannot tell an empty datagram from none,
  // and one left unread would hold up every datagram behind it.
  long NextDatagramSize();
  // 2 read, 1 not yet, 0 mismatch.
  int ReadExact(void* target, size_t n);
  // The peer's address text and port from its address (as an accept gave it).
  void SetPeer(const sockaddr_in6& peer);
  int SetTimeouts(int32_t receiveMs, int32_t sendMs);
  int SetAbortiveClose();

  // Multicast and broadcast. SetMulticast stores the flag; a UDP socket
  // (kind 1) moves its memberships at once, to Network_GetAdapters() when
  // on, to none when off.
  void SetMulticast(bool on);
  // Leaves FF02::1 on the joined interfaces not in `target`, then joins it on
  // those of `target` not joined, each in ascending order; failures are
  // logged (an interface left is forgotten either way).
  void UpdateMulticastGroups(const std::set<uint32_t>& target);
  // 0 when everything went out; -1 SO_BROADCAST could not be set; -2 a send
  // failed; -3 the IPv4 send was cut short.
  int SendBroadcast(int32_t port, const void* bytes, size_t count);

  // Framing. ReadStream: false when nothing could be read and nothing was
  // waiting (for a handle that polled readable: the peer has gone).
  bool ReadStream(tgServer* server);
  void ReadDatagrams();
  void DeliverData(size_t size, const uint8_t* bytes, int32_t messageType);
  long SendPacket(const void* bytes, size_t size);
  long SendDatagram(const char* host, int32_t port, const void* bytes, size_t size, bool framed);
  int ProcessCVSHandshake();
  // One WebSocket message (a server's client): count on success, else -1.
  long SendWebSocket(const void* bytes, size_t count, bool addPacketHeader, bool text);
  // What one networking pass may still take of a socket.
  struct PassBudget {
    size_t bytes;
    int32_t work;  // frames, datagrams and messages
  };
  PassBudget NewPass() const;
  // The frames of a WebSocket server's client just read (`count` bytes, none
  // to go on with the frames already held), within the pass: messages handed
  // on, the last ping of the read answered. A client that broke the protocol
  // (1002), or holds more than the held-bytes cap allows in unfinished
  // frames (1009), is sent its close and begins closing (Closing()).
  void ReadWebSocketFrames(tgServer* server, const uint8_t* bytes, size_t count, PassBudget* pass);
  // The packets in `count` bytes (none: those held), each handed on, within
  // the pass; what the pass leaves is held for the next.
  void TakePackets(tgServer* server, const uint8_t* bytes, size_t count, int32_t messageType, PassBudget* pass);
  // A close this end began on a WebSocket server's client (see above).
  bool Closing() const { return m_closingUntil != 0; }
  // One pass of the close: true once it is over (the peer's close frame or
  // end of stream, a failed connection, or the wait spent).
  bool ContinueClosing(int64_t nowUs);
  // Control frames of a WebSocket server's client (pongs, a close) go out
  // without waiting: what the socket does not take now waits here and goes
  // first at the next chance (each frame's networking pass, the next read,
  // the next message sent). Bounded by construction: the bytes of frames
  // already begun, and one answer not yet begun that a newer ping replaces.
  // False when the connection failed.
  bool FlushControl();
  bool HasControlOut() const { return !m_controlOut.empty() || !m_pendingPong.empty(); }
  size_t ControlOutBytes() const { return m_controlOut.size() + m_pendingPong.size(); }

  // Connecting. A connect that a synchronous built-in could not finish
  // within kNetworkConnectHold goes on in the networking passes as an
  // asynchronous one does (its end posts the NonBlockingConnect event); the
  // handshake too. Until the connection and its handshake are made
  // (Opening), what a script sends waits in the socket's queue (a WebSocket
  // client's, held), then goes in order.
  // A host name is looked up within the same hold (an asynchronous connect
  // does not wait for it); one not answered by then goes on in the passes
  // (m_resolving), which connect once it has answered.
  bool Opening() const { return m_resolving || m_connecting || m_wsConnecting || m_handshaking; }
  int Connect(const char* host, int32_t port);
  // The same within a hold that ends at `holdUntil` (a synchronous connect
  // whose handshake shares its hold).
  int Connect(const char* host, int32_t port, std::chrono::steady_clock::time_point holdUntil);
  // The connect proper, to an address looked up; `inPass`: a networking
  // pass goes on with a connect whose lookup has answered (no wait).
  int ConnectTo(sockaddr_in6 address, const char* host, int32_t port, std::chrono::steady_clock::time_point holdUntil,
                bool inPass);
  int ConnectWrap(const char* host, int32_t port, bool handshake);
  int CheckConnect();
  void ProcessConnect();
  // The connection and its handshake are made (see Opening).
  void Opened();

  SocketHandle m_handle = kNoSocket;
  uint32_t m_kind = 0;
  uint32_t m_state = SocketState_New;
  bool m_debugger = false;
  // The name of a connect being looked up (see Opening).
  bool m_resolving = false;
  std::string m_resolveHost;
  bool m_connecting = false;
  bool m_handshakeWanted = false;
  bool m_handshakeRequested = false;
  bool m_handshaking = false;
  bool m_raw = false;
  bool m_reliable = false;
  bool m_broadcastEnabled = false;
  bool m_multicast = false;
  std::set<uint32_t> m_joined;  // interfaces on which the handle is a member of FF02::1
  uint32_t m_handshakeStep = HandshakeStep_Start;
  int64_t m_stepStart = 0;     // microseconds
  size_t m_firstOut = 0;       // bytes of the handshake's answer not yet sent (SendFirst)
  int64_t m_connectStart = 0;  // microseconds
  int64_t m_acceptedAt = 0;    // microseconds; a server's client waiting for its answer or upgrade
  std::vector<uint8_t> m_receive;
  std::vector<uint8_t> m_send;
  std::vector<uint8_t> m_reply;        // debugger clients and datagram listening sockets
  std::vector<uint8_t> m_reassembly;   // partial packets, m_leftover bytes of it in use
  size_t m_leftover = 0;
  uint32_t m_id = 0;
  char m_address[64] = {};
  int32_t m_port = 0;
  uint32_t m_peerPort = 0;
  int32_t m_receiveTimeout = 120;
  int32_t m_sendTimeout = 120;
  tgServer* m_server = nullptr;  // owning server of an accepted client
  // A server's client as its server's passes see it: its place in the order
  // the server took its clients, whether it is on the server's list of
  // clients every pass visits (see tgServer::m_busy), the handle the
  // server's watch has for it and whether for writing too, and the pass
  // that last took it into its walk.
  uint64_t m_serverOrder = 0;
  bool m_serverListed = false;
  SocketHandle m_watchedHandle = kNoSocket;
  bool m_watchedWrite = false;
  uint64_t m_walkPass = 0;
  uint64_t m_keptPass = 0;  // the walk that last kept it on the list
  // Puts a server's client on its server's list of clients every pass
  // visits (bytes queued for it, a close begun): what it has to do needs
  // passes whether or not its handle becomes ready. Nothing for others.
  void NoteBusy();
  // A client its server never closes to make room (the debugger that has
  // shown its token).
  bool m_holdsPlace = false;
  // A server's client whose peer has sent something (its handshake begun):
  // never closed to make room either. The server's pass that accepted it
  // (none is closed to make room in the pass that accepted it: its peer has
  // had no chance to answer yet).
  bool m_peerSpoke = false;
  uint64_t m_acceptPass = 0;
  // A client its server let go while reading it (a failed handshake): the
  // server releases its slot, without an event, once the read is over.
  bool m_releasePending = false;
  // Frames of a WebSocket server's client, once upgraded (masked frames
  // expected; the maximum message is Network_MaxMessage).
  std::unique_ptr<WebSocketReader> m_wsReader;
  // The reader's unfinished frames and fragments, as counted in the held
  // bytes of all sockets (Network_HeldBytes).
  size_t m_wsHeld = 0;
  // Control frames waiting to go out (see FlushControl): bytes of frames in
  // order, then the newest pong not yet begun.
  std::vector<uint8_t> m_controlOut;
  std::vector<uint8_t> m_pendingPong;
  // The last pass stopped at its budget: the next pass reads this socket
  // whether or not its handle is readable (what it held goes first). The
  // packets held came in a text message (WebSocket).
  bool m_backlog = false;
  bool m_backlogText = false;
  // What the last pass read from the kernel and took (frames, datagrams,
  // messages).
  size_t m_lastPassBytes = 0;
  int32_t m_lastPassWork = 0;
  // A large packet being received (see above): its block (a memory-manager
  // block, m_largeCapacity bytes), the payload size announced, the bytes
  // come, and whether it is whole (handed on as a message, not yet given
  // up). The block's growths since the socket was made, and the bytes the
  // last pass copied or moved among held bytes (what the kernel's reads
  // wrote in place is not counted).
  uint8_t* m_large = nullptr;
  size_t m_largeCapacity = 0;
  size_t m_largeSize = 0;
  size_t m_largeHave = 0;
  bool m_largeWhole = false;
  uint64_t m_largeGrowths = 0;
  size_t m_lastPassMoved = 0;
  // Grows the block to hold `need` bytes (geometrically, at most the
  // announced size) within the cap of held bytes: false when it may not.
  bool GrowLarge(size_t need);
  // Gives up the block (and its count among the held bytes).
  void DropLarge();
  // Hands the whole packet on as a message that takes the block over.
  void DeliverLarge(tgServer* server, int32_t messageType);
  // The outgoing queue (see above); when the kernel last took some of it (or
  // it began to wait), and the bytes the kernel has taken in all (straight
  // or from the queue) since the socket was made.
  SendQueue m_out;
  int64_t m_outProgressAt = 0;
  uint64_t m_outTaken = 0;
  // The networking pass in which the kernel last refused bytes of the queue
  // (0 none): the pass offers it nothing more, and only such a queue can be
  // found stalled.
  uint64_t m_outFullPass = 0;
  // The kernel's buffer was full at the last send from the queue. A
  // server's client in this state is not offered bytes by the passes until
  // its server's poll finds it writable (or failed): a crowd of peers that
  // stopped reading costs the pass no send call each, and each such pass
  // counts as one the kernel refused, so the stall bound still drops it.
  // Outside a pass (the game's own sends) the queue is always tried first.
  bool m_outWaitWritable = false;
  // What the kernel held unacknowledged at the first pass of the wait, or
  // the first after it last took bytes (negative when it cannot be told;
  // kHeldNotRead until that pass). Read by the pass rather than at the
  // refusal, so that a segment still on its way when the kernel refused is
  // not taken for the peer reading.
  static constexpr int64_t kHeldNotRead = -2;
  int64_t m_outHeldAtFull = -1;
  void StartWaitingForRoom(bool tookBytes);
  void NoteHeldWhileWaiting();
  // Whether the peer has acknowledged bytes since the wait began (it reads,
  // if less than the poll needs to report room): then it counts as
  // progress, and the wait counts from now.
  bool PeerAcknowledgedSinceFull(int64_t nowUs);
  bool WaitsForRoom() const { return m_outWaitWritable && m_server; }
  // Sends refused because the queue was full, and the most bytes the queue
  // has held, since the socket was made.
  uint64_t m_sendsRefused = 0;
  size_t m_outPeak = 0;
  // A listening socket's failing accepts: the error being told (0 none) and
  // how many accepts have failed.
  int m_acceptError = 0;
  uint64_t m_acceptFailures = 0;
  // A close this end began: until when it waits (microseconds; 0 none), and
  // whether the write side is shut yet.
  int64_t m_closingUntil = 0;
  bool m_writeShut = false;
  // A WebSocket socket of a script (kinds 6 and 7): its target, the
  // sub-protocol it asks for (network_set_config option 5) and its client.
  WebSocketURL m_wsUrl;
  std::string m_wsProtocol;
  std::unique_ptr<WebSocketClient> m_wsClient;
  bool m_wsConnecting = false;
};

// The set of sockets a server reads, in the order they were added.
class ClientSet {
 public:
  // A socket not in the set yet (a new client, or the listening socket).
  void Add(tgSocket* socket);
  bool Remove(tgSocket* socket);
  bool Contains(const tgSocket* socket) const;
  size_t Size() const { return m_entries.size(); }
  tgSocket* At(size_t i) const { return m_entries[i]; }
  std::vector<tgSocket*> m_entries;

  // A server's pass walks a copy of the set, and a socket taken out of the
  // set meanwhile may be freed at once. Rather than look each one up in the
  // set (a thousand clients: a million comparisons a pass), the walk names
  // the socket it is at, and the set keeps the others taken out while the
  // walk is under way, which the walk then skips without touching them.
  void BeginWalk();
  void WalkAt(const tgSocket* socket) { m_walkAt = socket; }
  bool RemovedInWalk(const tgSocket* socket) const;
  void EndWalk();

 private:
  int m_walks = 0;
  const tgSocket* m_walkAt = nullptr;
  std::vector<const tgSocket*> m_removedInWalk;
};

// What a debugger server (Start with `debugger` set) does with its clients:
// the debug link gives it when it starts its server
// (Debug_NetworkInterface.cpp), so the server calls no debugger code of its
// own. A member left null drops that event.
struct DebuggerHandler {
  // A client finished the greeting handshake.
  void (*handshakeDone)(tgSocket* client) = nullptr;
  // A client's connection went.
  void (*connectionClosed)(tgSocket* client) = nullptr;
  // A debugger packet (kDebugPacketMagic, kDebugPacketSecond, ...) arrived.
  void (*packet)(tgSocket* client, const uint8_t* bytes, size_t count) = nullptr;
};

class tgServer {
 public:
  explicit tgServer(bool raw);
  ~tgServer();
  tgServer(const tgServer&) = delete;
  tgServer& operator=(const tgServer&) = delete;

  int Start(uint32_t kind, int32_t port, int32_t maxClients, bool debugger);
  void SetId(uint32_t id);
  void Poll();
  void AcceptAndRead();
  void ProcessData(tgSocket* client, const uint8_t* bytes, size_t count, int32_t messageType);
  bool RemoveClient(tgSocket* socket);
  void UpgradeWebSocket(tgSocket* client, const uint8_t* bytes, size_t count);

  tgSocket* m_listen = nullptr;
  ClientSet m_clients;
  std::vector<uint8_t> m_receive;
  uint32_t m_id = 0;
  bool m_raw = false;
  uint32_t m_kind = 0;
  int32_t m_maxClients = kServerMaxClients;
  int32_t m_clientCount = 0;
  DebuggerHandler m_debuggerHandler;
  // When full, a new client is taken by closing one that has not finished
  // its handshake, instead of being refused: so that connections renewed as
  // they close cannot keep out the one that proves itself (the debugger
  // link's server). Finishing the handshake is what counts: a client that has
  // answered the greeting whole (read, or waiting to be read), or that holds
  // a place of right, is never closed so, however slowly it got there. Of the
  // others the first to go are those whose answer began and stopped short (a
  // client writes its 16 bytes at once, so a part of them waiting is no
  // client's), then those whose peer has sent nothing, accepted in an
  // earlier pass, then the newcomers of this pass; oldest first in each. A
  // WebSocket client whose request has begun is never closed so (a request
  // may come in pieces), nor one that has upgraded. Every pass reads its
  // clients before it accepts newcomers. With no client that may go, the
  // newcomer is refused (closed at once). WebSocket servers make room so
  // too: a client that sends its request whole is not kept out by silent
  // connections renewed as they close. A client closed so gives its slot to
  // the newcomer at once.
  bool m_makeRoom = false;
  // The passes of AcceptAndRead so far.
  uint64_t m_pass = 0;
  // The clients the passes have visited in all (a pass visits those whose
  // handles its watch found ready and those on m_busy, not every client).
  uint64_t m_visits = 0;

  // A connection's coming or going, for the console: true when its own line
  // is to be logged, false while a flood of connections is under way (it is
  // counted then, and the counts told when the flood ends; see above).
  // Newcomers (accepted or refused) and leavings (the rest but upgrades)
  // count towards beginning a flood and keeping it on.
  enum ChurnNote {
    Churn_Accepted,
    Churn_MadeRoom,
    Churn_Refused,
    Churn_Closed,
    Churn_Dropped,
    Churn_Upgraded,
    Churn_UpgradeFailed,
    Churn_Kinds
  };
  bool NoteChurn(ChurnNote what);
  bool InFlood() const { return m_flood.active; }

 private:
  friend class tgSocket;
  // A pass's cost follows the clients with something to do, not all of
  // them: the server's handles are watched across passes (m_watch, an epoll
  // instance on the real sockets), and a pass visits the clients whose
  // handles it finds ready (readable, writable when waiting for room,
  // failed) and those on m_busy, which may need the pass whatever their
  // handles say: bytes waiting to go or for room, a close under way, a
  // backlog left by the last read, a handshake with its time bound, a
  // release due. A visit that leaves a client with none of these takes it
  // off the list; sends and closes from outside the passes put it back
  // (tgSocket::NoteBusy). The watch is opened again, with every client on
  // the list for a pass, when the socket back end is replaced.
  std::unique_ptr<ISocketWatch> m_watch;
  const ISocketBackend* m_watchOf = nullptr;
  std::unordered_map<SocketHandle, tgSocket*> m_byHandle;
  std::vector<tgSocket*> m_busy;
  uint64_t m_nextOrder = 0;
  std::vector<SocketPollEntry> m_ready;
  void EnsureWatch();
  void Watch(tgSocket* c);
  void Unwatch(tgSocket* c);
  // The watch's interest in writing follows the client's wait for room.
  void SyncWatch(tgSocket* c);
  static bool NeedsVisit(const tgSocket* c);
  void Release(tgSocket* client, bool withEvent);
  // Release's two halves: out of the set with its handle closed, then freed
  // (slot and event). A client closed in the middle of a walk over the set
  // is freed only once the walk is over (MakeRoom).
  void Detach(tgSocket* client);
  void FreeDetached(tgSocket* client, bool withEvent);
  // Closes the client that goes first for a newcomer (see m_makeRoom):
  // false when none may.
  bool MakeRoom(std::vector<tgSocket*>* evicted);
  // The clients that may go for a newcomer in this pass, by rank (see
  // m_makeRoom), each oldest first: gathered at the pass's first need, the
  // pass's newcomers added as they come; `next` the first not yet taken.
  void NoteNewcomer(tgSocket* client);
  struct RoomCandidates {
    uint64_t pass = 0;
    bool gathered = false;
    std::vector<tgSocket*> ranks[3];
    size_t next[3] = {};
  } m_room;
  // Begins or ends a flood of connections by the newcomers and leavings of
  // the current second, counting `what` (Churn_Kinds: nothing).
  void WatchFlood(int64_t now, ChurnNote what);
  void EndFlood(int64_t now);
  struct Flood {
    int64_t windowStart = 0;  // the current second of newcomers and leavings
    int32_t windowComing = 0;
    int32_t windowGoing = 0;
    int64_t lastBusy = 0;  // the last one past kServerFloodNewcomers in its second
    bool active = false;
    int64_t since = 0;
    uint64_t counts[Churn_Kinds] = {};  // by ChurnNote, while active
  } m_flood;
};

struct SocketSlot {
  uint8_t inUse = 0;
  uint8_t serverClient = 0;
  tgSocket* socket = nullptr;
  tgServer* server = nullptr;
};
extern SocketSlot g_SocketTable[kSocketTableSize];

// Globals, under SocketMutex.
extern bool g_NetworkStarted;
extern int32_t g_NetworkConnectTimeout;  // milliseconds
extern bool g_network_async_connect;
extern int32_t g_NetworkLastError;

void SocketMutex_Lock();
void SocketMutex_Unlock();
// Holds SocketMutex for a scope; the outermost hold posts the queued events
// after releasing it.
class SocketLock {
 public:
  SocketLock() { SocketMutex_Lock(); }
  ~SocketLock() { SocketMutex_Unlock(); }
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;
};

int32_t AllocSocket();
void FreeSocket(int32_t id);
int32_t FreeSocket(tgSocket* socket);
// Gives a server's client's slot back without freeing the socket (whose
// owner frees it once nothing names it): a client closed to make room
// leaves its slot to the newcomer that took its place.
void ReleaseSocketSlot(tgSocket* socket);
void Network_ClearTable();
void Network_PollServers();
// The game's end: every slot released, the connections given until `until`
// (kNetworkEndMilliseconds from now without one) to close, all together;
// those still closing then are cut with a reset.
void Network_CloseAll();
void Network_CloseAll(std::chrono::steady_clock::time_point until);
// Starts networking once: the interface watch ("Unable to register for
// network interface change events" when it cannot start).
void Network_Startup();

// Adapters: the interfaces that have an IPv6 link-local address. The changed
// flag starts set, so the first Network_Update builds the list.
extern std::atomic<uint8_t> g_NetworkInterfacesChanged;
// Marks the list stale (any thread).
void Network_OnInterfaceChange();
// Rebuilds the list when it is stale: true when it did.
bool Network_RefreshAdapters();
const std::set<uint32_t>& Network_GetAdapters();

// The game's own connections lost (see above), and sends refused on lost
// ones: any thread.
enum NetworkLoss : int {
  NetworkLoss_Lost,          // the peer closed it, or it failed
  NetworkLoss_Dropped,       // the peer took nothing for the stall bound
  NetworkLoss_SentToClosed,  // a send on a connection already lost
  NetworkLoss_Kinds
};
// Tells the line (a format and its values) unless an episode of losses is
// under way, and counts it towards one.
void Network_NoteLoss(NetworkLoss what, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Ends an episode that has been quiet for kServerFloodQuiet (each
// networking pass), or at once when `end` (the game's end), telling its
// counts.
void Network_WatchLosses(bool end);
bool Network_InLossEpisode();

// Queue the events (posted when SocketMutex is left by its outermost holder).
void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
// `bytes`: the message (a memory-manager block the event takes over; null
// for an empty one), the storage of the event's buffer.
void Network_PostDataEvent(int32_t id, uint8_t* bytes, int32_t size, int32_t messageType);
void Network_PostNonBlockingConnectEvent(int32_t id, bool succeeded);

// The byte cutter: true with one message (the cursor moved past it), false
// with nothing more.
bool UnpackCVS(tgSocket* socket, const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
               size_t* length);

// A host's address (IPv4 preferred, "localhost" as 127.0.0.1), looked up
// without holding the caller past the lookup's hold (Network_Resolver.h);
// false when it does not resolve, or not yet (the resolver's code in
// g_NetworkLastError: EAI_AGAIN while the lookup goes on).
bool Network_ResolveAddress(const char* host, sockaddr_in6* out);
// The address as text, or false.
bool Network_ResolveToText(const char* host, char* out, size_t size);
// The text of an errno value as the network layer logs it ("" for others).
const char* Network_ErrorText(int error);
void Network_LogWSAError(int error);
bool Network_IsWindows8OrNewer();
// An interface other than loopback is up and has an address (the check of
// os_is_network_connected).
bool Network_IsConnected();
// 2 when connected, else 0, for every attempt mode.
int Network_TestConnection(int32_t attemptMode);
void Network_HexDump(const uint8_t* bytes, size_t size);

// The Sec-WebSocket-Accept value of a key (RFC 6455).
std::string WebSocket_AcceptValue(const std::string& key);
// The length of an upgrade request up to and including its blank line (the
// end of its headers), 0 while that has not come.
size_t WebSocket_RequestLength(const uint8_t* bytes, size_t count);

// Settings.
// The address the game's servers and bound sockets listen on for a port:
// every address ([::], IPv4 mapped in).
sockaddr_in6 Network_ListenAddress(int32_t port);
// What one socket takes in one pass (0: the defaults above).
void Network_SetPassBudget(size_t bytes, int32_t messages);
size_t Network_PassBytes();
int32_t Network_PassMessages();
void Network_SetMaxMessage(uint64_t bytes);   // 0: the default, 64 MiB
uint64_t Network_MaxMessage();
void Network_SetMaxHeld(uint64_t bytes);      // 0: the default, 256 MiB
// The outgoing queue's bounds (0: the defaults above).
void Network_SetSendQueue(size_t bytes, int64_t stallUs);
size_t Network_SendQueueBytes();
int64_t Network_SendStall();
void Network_SetSendQueueTotal(uint64_t bytes);  // 0: the default above
uint64_t Network_SendQueueTotal();
// Whether a queue holding `queued` bytes must refuse `count` more (see
// above; an empty queue never does): a stream socket's queue and a
// WebSocket client's alike.
bool Network_SendQueueRefuses(size_t queued, size_t count);
uint64_t Network_HeldBytes();
// The handshake's proof words: answer (client to server) and reply.
void Network_SetProofWords(uint32_t answer1, uint32_t answer2, uint32_t reply1, uint32_t reply2);
void Network_ProofWords(uint32_t out[4]);
