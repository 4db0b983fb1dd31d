// The network built-ins: sockets and servers by id, connects, sends,
// resolving, time-outs and options (see Network/Network_Socket.h). What they
// receive reaches scripts as the networking asynchronous event.
#include <cstring>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Network/Network_ReliableUdp.h"
#include "Network/Network_Socket.h"

namespace function_network {
namespace {

// Scripts may not use the network from a live wallpaper.
bool netRefusedInWallpaper(const char* name) {
  // A true answer means the script error has already been raised, so a caller only has to stop.
  // Callers that give a value set their failure result themselves.
  if (!g_CommandLine.wallpaper) return false;
  Runtime_Error("Error :: %s invalid in a Live Wallpaper\n", name);
  return true;
}

// Starts the network layer on demand. The create, connect and resolve calls go through here; the
// sends and options do not, because they need a slot that a create call has already filled.
void netStartNetwork() {
  if (!g_NetworkStarted) Network_Startup();
}

// The socket of a slot, or null for an id outside the table, a free slot or
// a slot without a socket.
tgSocket* netSocketOf(int32_t id) {
  // The range test has to come before the table access. An id of -1, which the create calls give
  // on failure, is turned away here without indexing the table.
  if (id < 0 || id >= kSocketTableSize || !g_SocketTable[id].inUse) return nullptr;
  return g_SocketTable[id].socket;
}
// The slot's socket, or its server's listening socket.
tgSocket* netSocketOrListener(int32_t id) {
  // The slot's own socket wins over its server's listener. A server slot can still give null when
  // m_listen is null, so callers must test the answer.
  if (id < 0 || id >= kSocketTableSize || !g_SocketTable[id].inUse) return nullptr;
  const SocketSlot& slot = g_SocketTable[id];
  return slot.socket ? slot.socket : slot.server ? slot.server->m_listen : nullptr;
}
// For callers that go on to use g_SocketTable[id] directly. True proves the id is a valid index,
// yet the slot may still hold neither a socket nor a server.
bool netSlotInUse(int32_t id) { return id >= 0 && id < kSocketTableSize && g_SocketTable[id].inUse; }

// The bytes of a buffer argument and how many to send: a size past the
// buffer's end is cut to it; a negative size, or no buffer, gives false.
bool netBufferBytes(const RValue* args, int32_t bufferArg, int32_t sizeArg, const uint8_t** bytes, size_t* count) {
  IBuffer* buffer = BufferManager_Get(Arg_GetRef(args, bufferArg, REFTYPE_BUFFER, true));
  if (!buffer) return false;
  // Asking for 100 bytes of a 40-byte buffer gives a count of 40, and asking for 0 is accepted and
  // gives 0. Nothing is copied here: the pointer handed back is the one GetData returned.
  const int32_t size = Arg_GetInt32(args, sizeArg);
  // A negative size has to stop here, because the cast to size_t below would turn -1 into a huge
  // count.
  if (size < 0) return false;
  *bytes = buffer->GetData();
  *count = size_t(size < buffer->GetSize() ? size : buffer->GetSize());
  return true;
}

// Fills a table slot with a new socket and returns the slot's id, or -1 when the kind is refused,
// the table is full or the bind fails. The port matters only when `ext` is true.
int32_t netCreateSocket(const char* name, int32_t kind, bool ext, int32_t port) {
  if (netRefusedInWallpaper(name)) return -1;
  netStartNetwork();
  if (kind == eSocketType_bluetooth) {
    Runtime_Error("Error: Bluetooth not yet implemented");
    return -1;
  }
  if ((kind == 6 || kind == 7) && !Network_IsWindows8OrNewer()) {
    g_pDebugConsole->Output("WebSocket is only available on Windows 8 and newer");
    return -1;
  }
  // Held from the allocation to the return, so the slot is claimed, filled and, on failure,
  // released in one locked stretch.
  SocketLock lock;
  const int32_t id = AllocSocket();
  if (id < 0) {
    Runtime_Error("Cannot allocate any more sockets");
    return -1;
  }
  auto* socket = new tgSocket(uint32_t(kind));
  socket->Init();
  socket->m_id = uint32_t(id);
  socket->AllocReceiveBuffer(65536);
  g_SocketTable[id].socket = socket;
  // The ext form opens its handle at once for every kind, as it may have to bind below. The plain
  // form does so only for datagram kinds and leaves the others without a handle here.
  if (ext || Network_IsDatagramKind(uint32_t(kind))) socket->CreateSocket();
  // A missing handle and a failed bind end the same way: the slot is given back and the script
  // sees -1. Kind 3 keeps its handle but is not bound to the port.
  if (ext && kind != 3) {
    if (socket->m_handle == kNoSocket || socket->Bind(Network_ListenAddress(port)) != 0) {
      FreeSocket(id);
      return -1;
    }
  }
  return id;
}

// Fills a slot with a server that listens on the port, or gives -1. Both limits on the client
// count and the refused kinds are tested before a slot is taken, so those failures leave nothing
// to undo.
int32_t netCreateServer(const char* name, int32_t kind, int32_t port, int32_t maxClients, bool raw) {
  if (netRefusedInWallpaper(name)) return -1;
  netStartNetwork();
  // The accepted range is 1 to kServerMaxClients, both included.
  if (maxClients > kServerMaxClients) {
    Runtime_Error("Maximum number of clients for server must be less than %d on this platform", kServerMaxClients);
    return -1;
  }
  if (maxClients < 1) {
    Runtime_Error("Maximum number of clients for server cannot be less than 1");
    return -1;
  }
  if (kind == eSocketType_bluetooth) {
    Runtime_Error("Error: Bluetooth not yet implemented");
    return -1;
  }
  if (kind == eSocketType_wss) {
    Runtime_Error("Error: WSS not yet implemented");
    return -1;
  }
  SocketLock lock;
  const int32_t id = AllocSocket();
  if (id < 0) {
    Runtime_Error("Cannot allocate anymore sockets");
    return -1;
  }
  auto* server = new tgServer(raw);
  g_SocketTable[id].server = server;
  // The server is in the table before it starts, so a failed start has to undo both steps: delete
  // the object, then reset the slot so that it no longer points at it.
  if (server->Start(uint32_t(kind), port, maxClients, false) != 0) {
    delete server;
    g_SocketTable[id] = SocketSlot{};
    return -1;
  }
  server->SetId(uint32_t(id));
  return id;
}

// The four connect built-ins differ in two ways, packet or raw and plain or asynchronous;
// netConnect splits the value back into those two flags.
enum class netConnectKind { kPacket, kRaw, kPacketAsync, kRawAsync };

// Shared body of the four connects. The asynchronous kinds answer with the socket's id when the
// connect call did not fail, the plain kinds with the connect call's own return code.
void netConnect(const char* name, RValue* result, int32_t argc, RValue* args, netConnectKind kind) {
  const bool raw = kind == netConnectKind::kRaw || kind == netConnectKind::kRawAsync;
  const bool async = kind == netConnectKind::kPacketAsync || kind == netConnectKind::kRawAsync;
  // Stands as the answer for the early returns below: 0 for the plain packet connect, -1 for the
  // other three.
  RValue_SetReal(result, kind == netConnectKind::kPacket ? 0 : -1);
  if (netRefusedInWallpaper(name)) return;
  if (!raw && argc != 3) {
    Runtime_Error("Illegal argument count");
    return;
  }
  netStartNetwork();
  const int32_t id = Arg_GetInt32(args, 0);
  const char* host = Arg_GetString(args, 1);
  const int32_t port = Arg_GetInt32(args, 2);
  SocketLock lock;
  tgSocket* socket = netSocketOf(id);
  if (!socket) {
    Runtime_Error("Illegal socket index");
    return;
  }
  socket->m_raw = raw;
  // The asynchronous kinds override the global setting for one call and put it back afterwards.
  // The plain kinds leave it as network_set_config set it; they never force it off.
  const bool saved = g_network_async_connect;
  if (async) g_network_async_connect = true;
  int rc;
  // Only the plain raw connect on a socket that is not a WebSocket clears the handshake flags and
  // calls Connect directly. The raw asynchronous form and WebSocket kinds go through ConnectWrap,
  // told by its last argument whether packets are wanted.
  if (kind == netConnectKind::kRaw && socket->m_kind != 6 && socket->m_kind != 7) {
    socket->m_handshakeWanted = socket->m_handshakeRequested = false;
    rc = socket->Connect(host, port);
  }
  else
    rc = socket->ConnectWrap(host, port, !raw);
  g_network_async_connect = saved;
  if (async)
    RValue_SetReal(result, rc >= 0 ? id : -1);
  else
    RValue_SetReal(result, rc);
}

}  // namespace
}  // namespace function_network

using namespace function_network;

void F_NetworkCreateSocket(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, netCreateSocket("network_create_socket", Arg_GetInt32(args, 0), false, 0));
}

void F_NetworkCreateSocketExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result,
                 netCreateSocket("network_create_socket_ext", Arg_GetInt32(args, 0), true, Arg_GetInt32(args, 1)));
}

void F_NetworkCreateServer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, netCreateServer("network_create_server", Arg_GetInt32(args, 0), Arg_GetInt32(args, 1),
                                      Arg_GetInt32(args, 2), false));
}

void F_NetworkCreateServerRaw(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, netCreateServer("network_create_server_raw", Arg_GetInt32(args, 0), Arg_GetInt32(args, 1),
                                      Arg_GetInt32(args, 2), true));
}

void F_NetworkConnect(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  netConnect("network_connect", result, argc, args, netConnectKind::kPacket);
}
void F_NetworkConnectRaw(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  netConnect("network_connect_raw", result, argc, args, netConnectKind::kRaw);
}
void F_NetworkConnectAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  netConnect("network_connect_async", result, argc, args, netConnectKind::kPacketAsync);
}
void F_NetworkConnectRawAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  netConnect("network_connect_raw_async", result, argc, args, netConnectKind::kRawAsync);
}

void F_NetworkSendPacket(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1);
  if (netRefusedInWallpaper("network_send_packet")) return;
  SocketLock lock;
  tgSocket* socket = netSocketOf(Arg_GetInt32(args, 0));
  if (!socket) return;
  // Mixing the two families only brings a warning; the send still goes on.
  if (Network_IsStreamKind(socket->m_kind) && socket->m_raw)
    g_pDebugConsole->Output(
        "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  const uint8_t* bytes;
  size_t count;
  if (!netBufferBytes(args, 1, 2, &bytes, &count)) return;
  // WebSocket kinds take their own path and return its result unchanged, while the other kinds
  // fold every negative result to -1 below.
  if (socket->m_kind == 6 || socket->m_kind == 7) {
    RValue_SetReal(result, double(socket->SendWebSocket(bytes, count, true, false)));
    return;
  }
  const long sent = socket->SendPacket(bytes, count);
  RValue_SetReal(result, sent < 0 ? -1 : double(sent));
}

void F_NetworkSendRaw(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1);
  if (netRefusedInWallpaper("network_send_raw")) return;
  // The fourth argument is optional and counts as 0 when it is left out. Bit 1 asks for binary and
  // bit 2 for text.
  const int32_t options = argc > 3 ? Arg_GetInt32(args, 3) : 0;
  // This test comes before the range test, so -1, which has both low bits set, gets the message
  // about combined options, while 4 and -4 get the one about an invalid parameter.
  if ((options & 3) == 3) {
    Runtime_Error("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    return;
  }
  if (options > 3 || options < 0) {
    Runtime_Error("network_send_raw() - Invalid 'options' parameter");
    return;
  }
  SocketLock lock;
  tgSocket* socket = netSocketOf(Arg_GetInt32(args, 0));
  if (!socket) return;
  if (Network_IsStreamKind(socket->m_kind) && !socket->m_raw)
    g_pDebugConsole->Output(
        "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  const uint8_t* bytes;
  size_t count;
  if (!netBufferBytes(args, 1, 2, &bytes, &count)) return;
  if (socket->m_kind == 6 || socket->m_kind == 7) {
    RValue_SetReal(result, double(socket->SendWebSocket(bytes, count, false, (options & 2) != 0)));
    return;
  }
  // Past the WebSocket branch neither option has a meaning, so from here on only options 0 sends
  // anything.
  if (options & 1) {
    Runtime_Error("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    return;
  }
  if (options & 2) {
    Runtime_Error("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    return;
  }
  // Stream kinds hand the bytes to the send queue, the others send them directly.
  const long sent = Network_IsStreamKind(socket->m_kind) ? socket->QueueSend(bytes, count) : socket->SendAll(bytes, count);
  RValue_SetReal(result, sent < 0 ? -1 : double(sent));
}

void F_NetworkSendBroadcast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  RValue_SetReal(result, -1);
  if (netRefusedInWallpaper("network_send_broadcast")) return;
  const int32_t id = Arg_GetInt32(args, 0);
  const int32_t port = Arg_GetInt32(args, 1);
  const uint8_t* bytes;
  size_t count;
  // Looked up here only to give a missing buffer its own message; netBufferBytes fetches it again
  // and refuses a negative size without a word.
  if (!BufferManager_Get(Arg_GetRef(args, 2, REFTYPE_BUFFER, true))) {
    Runtime_Error("Illegal Buffer ID");
    return;
  }
  if (!netBufferBytes(args, 2, 3, &bytes, &count)) return;
  SocketLock lock;
  // A server's id works too, through its listening socket, but the stream test below then applies
  // to that listener.
  tgSocket* socket = netSocketOrListener(id);
  if (!socket) {
    g_pDebugConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
    return;
  }
  if (Network_IsStreamKind(socket->m_kind)) {
    g_pDebugConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
    return;
  }
  const int rc = socket->SendBroadcast(port, bytes, count);
  // Success is reported as the number of bytes after the cut to the buffer's size, failure as the
  // broadcast's own negative code.
  RValue_SetReal(result, rc < 0 ? rc : double(count));
}

namespace function_network {
namespace {
// Shared body of the two UDP sends. The buffer is checked before the lock is taken, and a bad
// buffer or socket leaves -1 without a message.
void netSendUdp(const char* name, RValue* result, RValue* args, bool framed) {
  RValue_SetReal(result, -1);
  if (netRefusedInWallpaper(name)) return;
  const int32_t id = Arg_GetInt32(args, 0);
  const char* host = Arg_GetString(args, 1);
  const int32_t port = Arg_GetInt32(args, 2);
  const uint8_t* bytes;
  size_t count;
  if (!netBufferBytes(args, 3, 4, &bytes, &count)) return;
  SocketLock lock;
  tgSocket* socket = netSocketOrListener(id);
  if (!socket) return;
  // A non-null socket proves that the id is in range, so the table may be indexed here. The
  // reliable path needs the slot's own socket: a server's listener always sends a plain datagram,
  // and so does the raw built-in.
  if (framed && g_SocketTable[id].socket && socket->m_reliable) {
    RValue_SetReal(result, double(ReliableUdp_Send(id, host, port, bytes, count)));
    return;
  }
  const long sent = socket->SendDatagram(host, port, bytes, count, framed);
  RValue_SetReal(result, double(sent));
}
}  // namespace
}  // namespace function_network

void F_NetworkSendUdp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  netSendUdp("network_send_udp", result, args, true);
}

void F_NetworkSendUdpRaw(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  netSendUdp("network_send_udp_raw", result, args, false);
}

void F_NetworkResolve(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (netRefusedInWallpaper("network_resolve")) {
    Builtin_SetText(result, "", 0);
    return;
  }
  netStartNetwork();
  char text[64] = {};
  const char* host = Arg_GetString(args, 0);
  // A null host and a failed lookup both give the empty text, so a script tests for that instead
  // of an error.
  if (!host || !Network_ResolveToText(host, text, sizeof text)) text[0] = 0;
  Builtin_SetText(result, text, int64_t(std::strlen(text)));
}

void F_NetworkDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (netRefusedInWallpaper("network_destroy")) return;
  FreeSocket(Arg_GetInt32(args, 0));
}

void F_NetworkSetTimeout(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, 0);
  if (netRefusedInWallpaper("network_set_timeout")) return;
  SocketLock lock;
  tgSocket* socket = netSocketOrListener(Arg_GetInt32(args, 0));
  if (!socket) return;
  RValue_SetReal(result, socket->SetTimeouts(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)));
}

// Options 0 and 1 are global and carry their value in argument 1. Options 2 to 7 act on one
// socket, so for them argument 1 is the id and argument 2 the value where one is needed.
void F_NetworkSetConfig(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, 0);
  if (netRefusedInWallpaper("network_set_config")) return;
  const int32_t option = Arg_GetInt32(args, 0);
  SocketLock lock;
  if (option == 0) {
    g_NetworkConnectTimeout = Arg_GetInt32(args, 1);
    return;
  }
  if (option == 1) {
    g_network_async_connect = Arg_GetBool(args, 1);
    return;
  }
  // Only 2 to 7 get past this test, which is what lets the default case below stand for 6 and 7
  // alone.
  if (option < 2 || option > 7) {
    Runtime_Error("network_set_config : unknown parameter");
    RValue_SetReal(result, -1);
    return;
  }
  const int32_t id = Arg_GetInt32(args, 1);
  // An id that is not in use is ignored without a message, and the result stays 0.
  if (!netSlotInUse(id)) return;
  const SocketSlot& slot = g_SocketTable[id];
  switch (option) {
    case 2:
    case 3:
      // Reliability belongs to a socket, so a server is refused with a message. Option 2 switches
      // it on and 3 switches it off; a slot holding neither is passed over.
      if (slot.server) {
        Runtime_Error(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                  : "unable to disable reliable UDP on a server it must be a socket");
        return;
      }
      if (slot.socket) slot.socket->m_reliable = option == 2;
      return;
    // Unlike the options around it, this one accepts servers through their listener and hands back
    // the call's own result.
    case 4:
      if (tgSocket* s = netSocketOrListener(id)) RValue_SetReal(result, s->SetAbortiveClose());
      return;
    case 5:
      if (slot.server) {
        Runtime_Error("unable to set WS Protocol on a server it must be a socket");
        return;
      }
      if (slot.socket) {
        const char* protocol = Arg_GetString(args, 2);
        slot.socket->m_wsProtocol = protocol ? protocol : "";
      }
      return;
    // Option 6 switches multicast on and 7 switches it off, for a socket or a server's listener.
    default:
      if (tgSocket* s = netSocketOrListener(id)) s->SetMulticast(option == 6);
      return;
  }
}

namespace function_network {
namespace {
// Ties each script name to its handler and argument count; network_set_config carries -1 in place
// of a count.
const BuiltinFunctionEntry kNetNetworkBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};
}  // namespace
}  // namespace function_network

// The socket table is cleared before the names are added, so the built-ins start out with empty
// slots.
void Network_RegisterFunctions() {
  Network_ClearTable();
  Function_AddTable(kNetNetworkBuiltins);
}
