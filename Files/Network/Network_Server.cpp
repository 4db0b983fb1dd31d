// Servers: stream servers accept clients into slots of their own, greet
// packet clients and read every client once per frame; datagram servers read
// every datagram that reaches their port (see Network_Socket.h).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Support/Support_Base64.h"
#include "Network/Network_Socket.h"
#include "Timing/Timing.h"

#include "Network/Network_SocketInternal.h"

namespace network_server {
namespace {

uint32_t serverReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void serverWriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The id a server's client goes by on the console (-1: the debugger link's).
int ConsoleId(const tgSocket* c) { return c->m_debugger ? -1 : int(c->m_id); }

}  // namespace
}  // namespace network_server

using namespace network_server;

int Network_ListenBacklog() {
  static const int backlog = [] {
    int value = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
      if (std::fscanf(f, "%d", &value) != 1) value = 0;
      std::fclose(f);
    }
    return value > 0 ? value : SOMAXCONN;
  }();
  return backlog;
}

void ClientSet::Add(tgSocket* socket) { m_entries.push_back(socket); }

bool ClientSet::Remove(tgSocket* socket) {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i] != socket) continue;
    m_entries.erase(m_entries.begin() + long(i));
    if (m_walks > 0 && socket != m_walkAt) m_removedInWalk.push_back(socket);
    return true;
  }
  return false;
}

void ClientSet::BeginWalk() {
  ++m_walks;
  m_walkAt = nullptr;
}

bool ClientSet::RemovedInWalk(const tgSocket* socket) const {
  // Rarely more than a few: the walk's own socket is not among them.
  return std::find(m_removedInWalk.begin(), m_removedInWalk.end(), socket) != m_removedInWalk.end();
}

void ClientSet::EndWalk() {
  m_walkAt = nullptr;
  if (--m_walks == 0) m_removedInWalk.clear();
}

bool ClientSet::Contains(const tgSocket* socket) const {
  for (const tgSocket* s : m_entries)
    if (s == socket) return true;
  return false;
}

tgServer::tgServer(bool raw) : m_raw(raw) {
  m_receive.resize(65536);
  if (!g_NetworkStarted) Network_Startup();
}

tgServer::~tgServer() {
  if (m_flood.active) EndFlood(Clock_GetMicroseconds());
  delete m_listen;
}

int tgServer::Start(uint32_t kind, int32_t port, int32_t maxClients, bool debugger) {
  m_maxClients = maxClients;
  m_kind = kind;
  // A WebSocket server open to anyone: connections that send nothing,
  // renewed as they are closed, must not keep out a client that sends its
  // request (see m_makeRoom).
  if (kind == eSocketType_ws) m_makeRoom = true;
  if (kind == 2 || kind > 7) return -1;
  delete m_listen;
  m_listen = nullptr;
  auto* socket = new tgSocket(kind);
  socket->Init();
  socket->m_debugger = debugger;
  socket->CreateSocket();
  if (socket->m_handle == kNoSocket) {
    g_pDebugConsole->Output("Error: Can't open main server socket\n");
    delete socket;
    return -1;
  }
  // The game's servers are for its LAN or online play: every address. The
  // debugger link's is for a debugger on this machine: the loopback.
  const sockaddr_in6 address =
      debugger ? Socket_MappedIPv4(INADDR_LOOPBACK, uint16_t(port)) : Network_ListenAddress(port);
  if (const int rc = socket->Bind(address); rc != 0) {
    g_pDebugConsole->Output("cannot bind port ");
    delete socket;
    return rc;
  }
  if (Network_IsStreamKind(kind)) {
    if (const int rc = socket->Listen(Network_ListenBacklog()); rc != 0) {
      g_pDebugConsole->Output("cannot listen on selected port");
      delete socket;
      return rc;
    }
  } else {
    socket->m_reply.reserve(131072);
  }
  // Port 0 asks the system for one: the listening socket keeps what it got.
  sockaddr_in6 local{};
  if (Socket_Get().LocalAddress(socket->m_handle, &local) == 0) port = ntohs(local.sin6_port);
  if (!debugger) g_pDebugConsole->Output("Server listening on port %d, on all addresses\n", port);
  socket->m_port = port;
  m_listen = socket;
  m_clients.m_entries.clear();
  m_watch.reset();
  m_byHandle.clear();
  m_busy.clear();
  m_clients.Add(socket);
  // The watch comes with the server (its descriptor taken now, not in a
  // pass that may find the process at its descriptor limit).
  if (Network_IsStreamKind(kind)) EnsureWatch();
  return 0;
}

void tgServer::SetId(uint32_t id) {
  m_id = id;
  if (m_listen) m_listen->m_id = id;
}

bool tgServer::RemoveClient(tgSocket* socket) {
  if (!m_clients.Remove(socket)) return false;
  Unwatch(socket);
  if (socket->m_serverListed) {
    socket->m_serverListed = false;
    m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), socket), m_busy.end());
  }
  --m_clientCount;
  return true;
}

// ---------------------------------------------------------------------------
// The clients a pass visits (see m_watch)

void tgSocket::NoteBusy() {
  if (!m_server || m_serverListed) return;
  m_serverListed = true;
  m_server->m_busy.push_back(this);
}

bool tgServer::NeedsVisit(const tgSocket* c) {
  return c->m_handle == kNoSocket || c->HasOut() || c->m_outWaitWritable || c->Closing() || c->m_backlog ||
         c->m_releasePending || c->m_state == SocketState_AwaitingAnswer ||
         c->m_state == SocketState_AwaitingUpgrade;
}

void tgServer::EnsureWatch() {
  const ISocketBackend* const backend = &Socket_Get();
  if (m_watch && m_watchOf == backend) return;
  m_watch = Socket_Get().OpenWatch();
  m_watchOf = backend;
  m_byHandle.clear();
  for (tgSocket* c : m_clients.m_entries) {
    c->m_watchedHandle = kNoSocket;
    Watch(c);
    if (c != m_listen) c->NoteBusy();
  }
}

void tgServer::Watch(tgSocket* c) {
  if (!m_watch || c->m_handle == kNoSocket) return;
  const bool write = c->m_outWaitWritable && c->HasOut();
  if (m_watch->Set(c->m_handle, write) != 0) {
    // Not watched: the passes visit it whatever its handle says.
    c->NoteBusy();
    return;
  }
  c->m_watchedHandle = c->m_handle;
  c->m_watchedWrite = write;
  m_byHandle[c->m_handle] = c;
}

void tgServer::Unwatch(tgSocket* c) {
  const SocketHandle h = c->m_watchedHandle;
  if (h == kNoSocket) return;
  c->m_watchedHandle = kNoSocket;
  // A handle closed under the watch may be another client's by now.
  const auto it = m_byHandle.find(h);
  if (it == m_byHandle.end() || it->second != c) return;
  m_byHandle.erase(it);
  // Every client taken out of the set is closed at once (Detach, FreeSocket,
  // the debugger link's drops), so the watch lets it go without a call to
  // the kernel; one whose handle changed under it is asked to.
  if (m_watch) {
    if (c->m_handle == h)
      m_watch->Forget(h);
    else
      m_watch->Remove(h);
  }
}

void tgServer::SyncWatch(tgSocket* c) {
  if (c->m_handle != c->m_watchedHandle) {
    Unwatch(c);
    Watch(c);
    return;
  }
  const bool write = c->m_outWaitWritable && c->HasOut();
  if (c->m_handle == kNoSocket || write == c->m_watchedWrite) return;
  if (m_watch->Set(c->m_handle, write) == 0) c->m_watchedWrite = write;
}

void tgServer::Poll() {
  if (!m_listen) return;
  if (Network_IsStreamKind(m_kind)) {
    AcceptAndRead();
    return;
  }
  SocketPollEntry entry;
  entry.handle = m_listen->m_handle;
  if (Socket_Get().Poll(&entry, 1, 0) <= 0 || !entry.readable) return;
  tgSocket* s = m_listen;
  // As many datagrams as a socket's pass takes; the rest wait in the kernel.
  for (int32_t taken = 0; taken < Network_PassMessages(); ++taken) {
    const long n = s->NextDatagramSize();
    if (n < 0) break;
    if (n >= long(m_receive.size())) m_receive.resize(size_t(n) + 32768);
    sockaddr_in6 from{};
    const long got = Socket_Get().RecvFrom(s->m_handle, m_receive.data(), m_receive.size(), &from);
    if (got < 0) break;
    if (got == 0) continue;  // an empty datagram: read, nothing to hand on
    Socket_AddressText(from, s->m_address, sizeof s->m_address);
    s->m_port = ntohs(from.sin6_port);
    s->m_peerPort = uint32_t(s->m_port);
    ProcessData(s, m_receive.data(), size_t(got), -1);
  }
}

// Lets a client go: out of the set, handle closed, slot released; the
// Disconnect event when it had been announced.
void tgServer::Release(tgSocket* client, bool withEvent) {
  Detach(client);
  FreeDetached(client, withEvent);
}

void tgServer::Detach(tgSocket* client) {
  RemoveClient(client);
  client->Close();
  client->m_state = SocketState_Closed;
}

void tgServer::FreeDetached(tgSocket* client, bool withEvent) {
  if (client->m_debugger) {
    delete client;
    return;
  }
  const int32_t port = client->m_port;
  const int32_t peerPort = int32_t(client->m_peerPort);
  char address[64];
  std::memcpy(address, client->m_address, sizeof address);
  const int32_t slot = FreeSocket(client);
  if (withEvent && slot >= 0) Network_PostConnectEvent(int32_t(m_id), slot, port, peerPort, address, false);
}

namespace network_server {
namespace {

// A client that may be closed for a newcomer (see tgServer::m_makeRoom):
// its rank, or -1 when it may not. `waiting`: the bytes come since its read.
// A WebSocket client that has upgraded has proven itself by its request.
int RoomRank(const tgSocket* c, const tgSocket* listen, uint64_t pass, long waiting) {
  if (c == listen || c->m_holdsPlace) return -1;
  if (c->m_state == SocketState_AwaitingAnswer && c->m_kind != eSocketType_ws) {
    const size_t held = c->m_leftover + size_t(waiting > 0 ? waiting : 0);
    // Its answer is whole: it goes on at the next read.
    if (held >= 16) return -1;
    if (held > 0) return 0;
    return c->m_acceptPass == pass ? 2 : 1;
  }
  if (c->m_state == SocketState_AwaitingUpgrade) {
    if (c->m_peerSpoke || c->m_leftover > 0 || waiting > 0) return -1;
    return c->m_acceptPass == pass ? 2 : 1;
  }
  return -1;
}

}  // namespace
}  // namespace network_server

void tgServer::NoteNewcomer(tgSocket* client) {
  if (m_makeRoom && m_room.pass == m_pass && m_room.gathered) m_room.ranks[2].push_back(client);
}

bool tgServer::MakeRoom(std::vector<tgSocket*>* evicted) {
  if (m_room.pass != m_pass || !m_room.gathered) {
    // Gathered once a pass (the clients were read before), so that a flood
    // of newcomers costs one walk over the clients, not one each.
    m_room.pass = m_pass;
    m_room.gathered = true;
    for (int r = 0; r < 3; ++r) {
      m_room.ranks[r].clear();
      m_room.next[r] = 0;
    }
    for (tgSocket* c : m_clients.m_entries) {
      const int rank = RoomRank(c, m_listen, m_pass, 0);
      if (rank >= 0) m_room.ranks[rank].push_back(c);
    }
  }
  for (int r = 0; r < 3; ++r) {
    std::vector<tgSocket*>& list = m_room.ranks[r];
    while (m_room.next[r] < list.size()) {
      // Every one listed lives until the pass ends (one closed for room is
      // freed then).
      tgSocket* c = list[m_room.next[r]++];
      // What came since its read counts too: a whole answer waiting keeps
      // its place, as does a WebSocket request begun.
      const long waiting = c->BytesAvailable();
      if (waiting > 0 && c->m_state == SocketState_AwaitingUpgrade) c->m_peerSpoke = true;
      if (RoomRank(c, m_listen, m_pass, waiting) < 0) continue;
      if (NoteChurn(Churn_MadeRoom))
        g_pDebugConsole->Output("Client(%d) closed to make room: %s\n", ConsoleId(c), c->m_address);
      Detach(c);
      // Its slot goes to the newcomer now; the socket, once the walk is
      // over (the walk's copy may still name it).
      if (!c->m_debugger) ReleaseSocketSlot(c);
      evicted->push_back(c);
      return true;
    }
  }
  return false;
}

bool tgServer::NoteChurn(ChurnNote what) {
  WatchFlood(Clock_GetMicroseconds(), what);
  if (!m_flood.active) return true;
  ++m_flood.counts[what];
  return false;
}

void tgServer::WatchFlood(int64_t now, ChurnNote what) {
  if (now - m_flood.windowStart >= kServerFloodWindow) {
    m_flood.windowStart = now;
    m_flood.windowComing = m_flood.windowGoing = 0;
  }
  // A quiet period with no busy second ends a flood.
  if (m_flood.active && now - m_flood.lastBusy >= kServerFloodQuiet) EndFlood(now);
  if (what == Churn_Kinds || what == Churn_Upgraded) return;
  int32_t& window = what == Churn_Accepted || what == Churn_Refused ? m_flood.windowComing : m_flood.windowGoing;
  if (++window <= kServerFloodNewcomers) return;
  m_flood.lastBusy = now;
  if (m_flood.active) return;
  m_flood.active = true;
  m_flood.since = now;
  for (uint64_t& n : m_flood.counts) n = 0;
  g_pDebugConsole->Output("Server on port %d: a flood of connections (more than %d coming or going in a second); "
                          "each one's coming and going is counted until it ends\n",
                          m_listen ? int(m_listen->m_port) : -1, int(kServerFloodNewcomers));
}

void tgServer::EndFlood(int64_t now) {
  m_flood.active = false;
  const auto n = [this](ChurnNote what) { return (unsigned long long)m_flood.counts[what]; };
  // The upgrades only where clients upgrade.
  char upgrades[96] = "";
  if (m_kind == eSocketType_ws)
    std::snprintf(upgrades, sizeof upgrades, "%llu upgraded, %llu failed their upgrade, ", n(Churn_Upgraded),
                  n(Churn_UpgradeFailed));
  g_pDebugConsole->Output("Server on port %d: the flood of connections is over after %.1f s: %llu accepted, %s%llu "
                          "closed to make room, %llu refused, %llu closed by their peers, %llu let go unproven\n",
                          m_listen ? int(m_listen->m_port) : -1, double(now - m_flood.since) / 1e6,
                          n(Churn_Accepted), upgrades, n(Churn_MadeRoom), n(Churn_Refused), n(Churn_Closed),
                          n(Churn_Dropped));
}

void tgServer::AcceptAndRead() {
  SocketLock lock;
  // This poll's own pass, or the frame's it is part of.
  network_socket::sockOutPass ownPass;
  network_socket::sockOutPass* const outPass = network_socket::sockOutPass::Current();
  // Clients closed to make room go once the walk is over (the walk's copy
  // still names them).
  struct Evicted {
    std::vector<tgSocket*> list;
    ~Evicted() {
      // Each gave its slot to a newcomer already (or still holds it).
      for (tgSocket* c : list)
        if (c->m_debugger || FreeSocket(c) < 0) delete c;
    }
  } evicted;
  // The clients this pass visits (see m_watch): those whose handles the
  // watch finds ready and those on the busy list, in the order the server
  // took them (the listening socket first). Should the watch fail, every
  // client, as though each were ready to write.
  EnsureWatch();
  for (tgSocket* c : m_busy) SyncWatch(c);
  const int rc = m_watch->Ready(&m_ready);
  if (rc < 0) Network_LogWSAError(Socket_Get().LastError());
  struct Visit {
    uint64_t order;  // the client's, here so that the sort reads no client
    tgSocket* client;
    SocketPollEntry ready;
  };
  std::vector<Visit> working;
  const uint64_t walkPass = m_pass + 1;
  const auto take = [&](tgSocket* c, const SocketPollEntry* r) {
    if (c->m_walkPass == walkPass) return;
    c->m_walkPass = walkPass;
    working.push_back({c->m_serverOrder, c, r ? *r : SocketPollEntry{}});
  };
  if (rc < 0) {
    for (tgSocket* c : m_clients.m_entries) take(c, nullptr);
  } else {
    for (const SocketPollEntry& r : m_ready) {
      const auto it = m_byHandle.find(r.handle);
      if (it != m_byHandle.end()) take(it->second, &r);
    }
    for (tgSocket* c : m_busy) take(c, nullptr);
  }
  std::sort(working.begin(), working.end(),
            [](const Visit& x, const Visit& y) { return x.order < y.order; });
  m_visits += working.size();
  const int64_t now = Clock_GetMicroseconds();
  ++m_pass;
  WatchFlood(now, Churn_Kinds);
  // A newcomer's step (a connection accepted, greeted or refused; its answer
  // to the greeting or its upgrade request read and answered) is taken
  // within the pass's share for newcomers: a wave of joiners is served over
  // the passes that follow, its connections and answers waiting in the
  // kernel meanwhile. The debugger link takes every one (its making room
  // for a newcomer weighs the whole wave of a pass).
  int32_t newcomerSteps = 0;
  const auto takeNewcomer = [&] {
    if (m_listen->m_debugger) return true;
    if (!outPass->TakeNewcomer(newcomerSteps)) return false;
    ++newcomerSteps;
    return true;
  };
  bool listenReady = false;
  struct Walk {
    ClientSet& set;
    explicit Walk(ClientSet& s) : set(s) { set.BeginWalk(); }
    ~Walk() { set.EndWalk(); }
  } walk(m_clients);
  // One client's visit: false when it was let go.
  const auto visit = [&](tgSocket* client, const SocketPollEntry& ready) -> bool {
    // A queue that waits for room is tried when the poll found some (or a
    // failure, which the send finds); while there is none, this pass counts
    // as the kernel's refusal of it.
    if (client->m_outWaitWritable) {
      if (rc < 0 || !client->HasOut() || ready.writable || ready.failed) {
        client->m_outWaitWritable = false;
      } else if (client->OutStalledSince(now) && outPass->MayDrop() && client->PeerAcknowledgedSinceFull(now)) {
        // The poll finds room only once a good part of the kernel's buffer
        // is free (a third of it on Linux): a peer that reads, but less than
        // that within the stall bound, is still reading, which the bytes
        // its kernel acknowledged tell. Asked only when the pass could drop
        // the peer otherwise.
      } else {
        client->NoteHeldWhileWaiting();
        client->m_outFullPass = outPass->Serial();
      }
    }
    // What waits to go out goes on; a peer that has taken none of it for the
    // stall bound is dropped as if it had gone.
    if (!client->Closing() && client->HasOut() && client->FlushControl() && client->OutStalled(now) &&
        outPass->TakeDrop()) {
      // The kernel may have taken bytes of earlier sends (the peer reading
      // slowly): what is told is the bound, what waits untaken and what the
      // peer took in all.
      network_socket::sockTell("Client(%d) dropped: its peer took none of the %zu bytes waiting for it within %.1f s "
                               "(the bound for a peer that stops reading); it took %llu bytes in all\n",
                               ConsoleId(client), client->OutBytes(), double(Network_SendStall()) / 1e6,
                               static_cast<unsigned long long>(client->m_outTaken));
      network_socket::sockTell("Client(%d) Disconnected: %s\n", ConsoleId(client), client->m_address);
      if (client->m_debugger && m_debuggerHandler.connectionClosed) m_debuggerHandler.connectionClosed(client);
      Release(client, client->m_state == SocketState_Connected || client->m_state == SocketState_AwaitingUpgrade);
      return false;
    }
    // A client whose last pass stopped at its budget is read again whether
    // or not its handle is readable: what it held goes first. A newcomer's
    // read (its handshake) waits for a pass with room in the newcomers'
    // share.
    const bool handshaking =
        client->m_state == SocketState_AwaitingAnswer || client->m_state == SocketState_AwaitingUpgrade;
    if (!client->Closing() && (ready.readable || ready.failed || client->m_backlog) &&
        (!handshaking || takeNewcomer())) {
      const uint32_t state = client->m_state;
      const bool read = client->ReadStream(this);
      if (client->m_lastPassBytes > 0) client->m_peerSpoke = true;
      if (client->m_releasePending) {
        if (client->m_debugger && state == SocketState_Connected && m_debuggerHandler.connectionClosed)
          m_debuggerHandler.connectionClosed(client);
        Release(client, false);
        return false;
      }
      if (!read || client->Closing()) {
        if (NoteChurn(Churn_Closed))
          g_pDebugConsole->Output("Client(%d) Disconnected: %s\n", ConsoleId(client), client->m_address);
        if (client->m_debugger && m_debuggerHandler.connectionClosed) m_debuggerHandler.connectionClosed(client);
        const bool announced = state == SocketState_Connected || state == SocketState_AwaitingUpgrade;
        if (!read) {
          Release(client, announced);
          return false;
        }
        // Closed by this end: gone for the game now, its socket once the
        // peer has had the close.
        if (announced)
          Network_PostConnectEvent(int32_t(m_id), int32_t(client->m_id), client->m_port, int32_t(client->m_peerPort),
                                   client->m_address, false);
      }
    }
    if (client->Closing()) {
      if (!client->ContinueClosing(now)) return true;
      Release(client, false);
      return false;
    }
    // The upgrade request must be whole within its bound of the accept: a
    // peer that sends nothing, or trickles its request (a byte a second),
    // holds no place for long.
    if (client->m_state == SocketState_AwaitingUpgrade && now - client->m_acceptedAt > kWebSocketRequestWait) {
      if (NoteChurn(Churn_UpgradeFailed))
        g_pDebugConsole->Output(
            "Socket(%d): WS handshake failed (no whole request within %.0f s of the connection).\n",
            int(client->m_id), double(kWebSocketRequestWait) / 1e6);
      Release(client, false);
      return false;
    }
    // A client that never answers or upgrades would hold a place for ever:
    // it is let go quietly once the connect time-out has passed.
    if ((client->m_state == SocketState_AwaitingAnswer || client->m_state == SocketState_AwaitingUpgrade) &&
        now - client->m_acceptedAt > int64_t(g_NetworkConnectTimeout) * 1000) {
      if (NoteChurn(Churn_Dropped))
        g_pDebugConsole->Output("Client(%d) released: no handshake within the time-out\n", int(client->m_id));
      Release(client, false);
      return false;
    }
    return true;
  };
  for (const Visit& v : working) {
    tgSocket* client = v.client;
    if (m_clients.RemovedInWalk(client)) continue;  // let go earlier in this walk
    m_clients.WalkAt(client);
    if (client == m_listen) {
      listenReady = v.ready.readable;
      continue;
    }
    if (!visit(client, v.ready)) continue;
    // A client left with nothing that needs a pass leaves the busy list
    // (and the watch stops asking whether it can write).
    if (client->m_serverListed && !NeedsVisit(client)) {
      client->m_serverListed = false;
      SyncWatch(client);
    } else if (!client->m_serverListed && NeedsVisit(client)) {
      client->NoteBusy();
    }
  }
  // (Once each: one let off and put back within the walk is there twice.)
  m_busy.erase(std::remove_if(m_busy.begin(), m_busy.end(),
                              [walkPass](tgSocket* c) {
                                if (!c->m_serverListed || c->m_keptPass == walkPass) return true;
                                c->m_keptPass = walkPass;
                                return false;
                              }),
               m_busy.end());
  // Newcomers after the clients: a client's answer that came since the last
  // pass is read before anyone new can close it to make room.
  // The connections waiting are taken as far as the newcomers' share goes:
  // up to the limit as a client, past it closed at once.
  if (!listenReady) return;
  for (int32_t taken = 0; taken < kServerAcceptsPerPass && takeNewcomer(); ++taken) {
    // Past the process's descriptor limit a joiner is still answered at
    // once, refused on the spare descriptor, rather than left waiting for a
    // greeting in the kernel's queue.
    bool overLimit = false;
    sockaddr_in6 peer{};
    SocketHandle handle = m_listen->Accept(&overLimit, &peer);
    if (handle == kNoSocket && overLimit) handle = m_listen->AcceptOnSpare(&peer);
    if (handle == kNoSocket) break;
    auto* c = new tgSocket(handle, m_kind, true);
    c->Init();
    c->SetPeer(peer);
    c->m_server = this;
    c->m_raw = m_raw;
    c->m_acceptedAt = now;
    c->m_acceptPass = m_pass;
    int32_t slot = -1;
    // A full server that makes room closes its oldest client that may go
    // (see m_makeRoom).
    if (m_clientCount >= m_maxClients && m_makeRoom && !overLimit) MakeRoom(&evicted.list);
    bool refuse = overLimit || m_clientCount >= m_maxClients;
    if (!refuse && m_listen->m_debugger) {
      c->m_debugger = true;
    } else if (!refuse) {
      slot = AllocSocket();
      if (slot < 0) refuse = true;
    }
    if (refuse) {
      const bool tell = NoteChurn(Churn_Refused);
      if (tell) g_pDebugConsole->Output("Client Refused: %s\n", c->m_address);
      if (c->Send(kNetworkRefusal, sizeof kNetworkRefusal) != long(sizeof kNetworkRefusal) && tell)
        g_pDebugConsole->Output("send error");
      delete c;
      continue;
    }
    if (slot >= 0) {
      g_SocketTable[slot].serverClient = 1;
      g_SocketTable[slot].socket = c;
      c->m_id = uint32_t(slot);
    }
    ++m_clientCount;
    m_clients.Add(c);
    c->m_serverOrder = ++m_nextOrder;
    Watch(c);
    if (NoteChurn(Churn_Accepted)) g_pDebugConsole->Output("Client(%d) Connected: %s\n", slot, c->m_address);
    c->m_port = m_listen->m_port;
    if (m_kind == eSocketType_ws) {
      c->m_state = SocketState_AwaitingUpgrade;
      c->NoteBusy();
      NoteNewcomer(c);
    } else if (!m_raw) {
      c->m_state = SocketState_AwaitingAnswer;
      c->NoteBusy();
      if (c->QueueSend(kNetworkGreeting, sizeof kNetworkGreeting) != long(sizeof kNetworkGreeting)) {
        // The peer has gone already.
        if (NoteChurn(Churn_Closed))
          g_pDebugConsole->Output("Client(%d) gone before its greeting: %s\n", ConsoleId(c), c->m_address);
        Release(c, false);
      } else {
        NoteNewcomer(c);
      }
    } else {
      c->m_state = SocketState_Connected;
      Network_PostConnectEvent(int32_t(m_id), slot, c->m_port, int32_t(c->m_peerPort), c->m_address, true);
    }
  }
}

void tgServer::ProcessData(tgSocket* client, const uint8_t* bytes, size_t count, int32_t messageType) {
  if (client->m_state == SocketState_AwaitingUpgrade) {
    UpgradeWebSocket(client, bytes, count);
    return;
  }
  if (client->m_state == SocketState_AwaitingAnswer) {
    uint32_t proof[4];
    Network_ProofWords(proof);
    if (count >= 16 && serverReadU32(bytes) == proof[0] && serverReadU32(bytes + 4) == proof[1] && serverReadU32(bytes + 8) == 16) {
      uint8_t reply[12];
      serverWriteU32(reply, proof[2]);
      serverWriteU32(reply + 4, proof[3]);
      serverWriteU32(reply + 8, 12);
      if (m_kind == eSocketType_ws)
        client->SendWebSocket(reply, sizeof reply, false, false);
      else
        client->QueueSend(reply, sizeof reply);
      client->m_state = SocketState_Connected;
      if (client->m_debugger) {
        // Not the debugger yet: that takes its token (or the link closes
        // the connection).
        if (m_debuggerHandler.handshakeDone) m_debuggerHandler.handshakeDone(client);
      } else {
        Network_PostConnectEvent(int32_t(m_id), int32_t(client->m_id), client->m_port, int32_t(client->m_peerPort),
                                 client->m_address, true);
      }
      return;
    }
    if (NoteChurn(Churn_Dropped)) g_pDebugConsole->Output("ERROR: login failed\n");
    client->m_state = SocketState_Closed;
    client->m_releasePending = true;
    return;
  }
  if (client->m_state == SocketState_Connected || Network_IsDatagramKind(m_kind)) {
    if (count >= 8 && serverReadU32(bytes) == kDebugPacketMagic && serverReadU32(bytes + 4) == kDebugPacketSecond &&
        client->m_debugger) {
      if (m_debuggerHandler.packet) m_debuggerHandler.packet(client, bytes, count);
      return;
    }
    if (Network_IsDatagramKind(m_kind) && count >= kPacketHeaderSize && serverReadU32(bytes) == kPacketMagic &&
        serverReadU32(bytes + 4) == kPacketHeaderSize && uint64_t(serverReadU32(bytes + 8)) + kPacketHeaderSize <= count) {
      const size_t payload = serverReadU32(bytes + 8);
      client->DeliverData(payload, bytes + kPacketHeaderSize, messageType);
      return;
    }
    client->DeliverData(count, bytes, messageType);
  }
}

// ---------------------------------------------------------------------------
// The WebSocket upgrade

namespace network_server {
namespace {

// The GUID RFC 6455 fixes for the opening handshake.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

void UpgradeFailed(tgServer* server, tgSocket* client, const char* reason) {
  if (server->NoteChurn(tgServer::Churn_UpgradeFailed))
    g_pDebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", int(client->m_id), reason);
  client->m_state = SocketState_Closed;
  client->m_releasePending = true;
}

}  // namespace
}  // namespace network_server

size_t WebSocket_RequestLength(const uint8_t* bytes, size_t count) {
  // A line's end followed by an empty line: "\r\n\r\n", or "\n\n" from a
  // client that ends its lines with "\n" alone.
  for (size_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i + 1] == '\n') return i + 2;
    if (bytes[i + 1] == '\r' && i + 2 < count && bytes[i + 2] == '\n') return i + 3;
  }
  return 0;
}

std::string WebSocket_AcceptValue(const std::string& key) {
  const std::string text = key + kWebSocketGuid;
  SHA1Context ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, text.data(), int32_t(text.size()));
  SHA1_Final(&ctx);
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i) {
    digest[i * 4] = uint8_t(ctx.H[i] >> 24);
    digest[i * 4 + 1] = uint8_t(ctx.H[i] >> 16);
    digest[i * 4 + 2] = uint8_t(ctx.H[i] >> 8);
    digest[i * 4 + 3] = uint8_t(ctx.H[i]);
  }
  char out[64];
  base64_encode(digest, 20, out, sizeof out);
  return out;
}

void tgServer::UpgradeWebSocket(tgSocket* client, const uint8_t* bytes, size_t count) {
  if (count < 4 || std::memcmp(bytes, "GET", 3) != 0) {
    if (!NoteChurn(Churn_UpgradeFailed)) {
      client->m_state = SocketState_Closed;
      client->m_releasePending = true;
      return;
    }
    std::string dump;
    for (size_t i = 0; i < count; ++i) {
      char part[8];
      if (bytes[i] > 31 && bytes[i] < 128)
        std::snprintf(part, sizeof part, " %c", bytes[i]);
      else
        std::snprintf(part, sizeof part, " %02x", bytes[i]);
      dump += part;
    }
    g_pDebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", int(client->m_id),
                            "first packet isn't a HTTP request");
    g_pDebugConsole->Output("Request data:%s\n", dump.c_str());
    client->m_state = SocketState_Closed;
    client->m_releasePending = true;
    return;
  }
  if (count > kWebSocketRequestMost) return UpgradeFailed(this, client, "request over 8192 bytes");
  // Line by line; a value starts two characters after the colon (one space
  // assumed), and never past its line's end.
  const std::string_view request(reinterpret_cast<const char*>(bytes), count);
  bool upgrade = false, connection = false, haveKey = false;
  const char* problem = nullptr;
  std::string key;
  size_t at = 0;
  while (at < request.size()) {
    size_t end = request.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = request.size();
    const std::string_view line = request.substr(at, end - at);
    at = end;
    if (at < request.size() && request[at] == '\r') ++at;
    if (at < request.size() && request[at] == '\n') ++at;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
    if (name == "Upgrade") {
      upgrade = true;
      if (value.substr(0, 9) != "websocket") problem = "'Upgrade' is not 'websocket'";
    } else if (name == "Connection") {
      connection = true;
      if (value.find("Upgrade") == std::string_view::npos) problem = "'Connection' does not contain 'Upgrade'";
    } else if (name == "Sec-WebSocket-Key") {
      haveKey = true;
      key.assign(value);
    }
  }
  if (problem) return UpgradeFailed(this, client, problem);
  if (!haveKey) return UpgradeFailed(this, client, "'Sec-WebSocket-Key' was not sent");
  if (!connection) return UpgradeFailed(this, client, "'Connection' was not sent");
  if (!upgrade) return UpgradeFailed(this, client, "'Upgrade' was not sent");
  const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                               "Upgrade\r\nSec-WebSocket-Accept: " +
                               WebSocket_AcceptValue(key) + "\r\n\r\n";
  client->QueueSend(response.data(), response.size());
  if (NoteChurn(Churn_Upgraded))
    g_pDebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                            int(client->m_id));
  if (m_raw) {
    client->m_state = SocketState_Connected;
    Network_PostConnectEvent(int32_t(m_id), int32_t(client->m_id), client->m_port, int32_t(client->m_peerPort),
                             client->m_address, true);
  } else {
    client->m_state = SocketState_AwaitingAnswer;
    client->m_acceptedAt = Clock_GetMicroseconds();
    client->SendWebSocket(kNetworkGreeting, sizeof kNetworkGreeting, false, false);
  }
}
