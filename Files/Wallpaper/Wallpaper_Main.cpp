// Live-wallpaper mode (see Wallpaper_Main.h).
//
// Sections: the link · messages · settings and subscriptions · built-ins.
#include "Wallpaper/Wallpaper_Main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Desktop/Desktop.h"
#include "Code/Code_Builtin.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Object/Object_Events.h"
#include "Support/Support_Json.h"
#include "Timing/Timing.h"
#include "Variable/Variable_BuiltIn.h"

namespace {

// ===========================================================================
// The link

constexpr const char* kHost = "127.0.0.1";
// The size of one recv's stack buffer, not a limit on a packet: ReadAvailable loops, so a longer
// arrival just takes several turns.
constexpr size_t kReadBlock = 65536;

// The one link's state. A socket of -1 means no link; any other value may still be a connection in
// progress, because Connect does not wait for the handshake. lastAttempt and keepAlive are both in
// microseconds of the Clock_GetMicroseconds clock.
struct Link {
  bool made = false;
  int socket = -1;
  int port = kWallpaperPort;
  int64_t keepAlive = kWallpaperKeepAlive;
  int64_t lastAttempt = 0;
  std::string pending;  // bytes read and not yet handled: a packet's start waits here for its rest
};
Link s_link;

// Takes a fresh snapshot of the table for every attempt, since the listener may change between
// them. A table that cannot be read gives an empty text and so -1, the same answer as no listener
// found.
long ListenerUid(int port) {
  std::ifstream in("/proc/net/tcp");
  std::stringstream table;
  table << in.rdbuf();
  return Wallpaper_ListenerUid(table.str(), port);
}

// Harmless without a link. The pending bytes must go with the socket: half a packet left from the
// old link would be read as the start of the next link's stream. HandlePending also recognises a
// drop by the emptied buffer.
void Drop() {
  if (s_link.socket >= 0) close(s_link.socket);
  s_link.socket = -1;
  s_link.pending.clear();
}

// Does nothing while a socket is held, so Wallpaper_Process can call it at every keep-alive. Each
// failure leaves the socket at -1 and the next interval tries again.
void Connect() {
  if (s_link.socket >= 0) return;
  const long owner = ListenerUid(s_link.port);
  // Only a listener found under a different uid stops the attempt; -1 (none found) goes on to
  // connect, which then reports its own failure.
  if (owner >= 0 && owner != static_cast<long>(getuid())) {
    g_pDebugConsole->Output("Not connecting to %s:%i: the listener belongs to another user (uid %ld)\n", kHost,
                            s_link.port, owner);
    return;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    g_pDebugConsole->Output("Error initializing socket. Error code: %i!\n", errno);
    return;
  }
  g_pDebugConsole->Output("Connecting to %s:%i...\n", kHost, s_link.port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(s_link.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a non-blocking socket EINPROGRESS is the normal answer of a handshake still under way, so
  // it counts as success here; a later send or recv brings out a refusal.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    g_pDebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", kHost, s_link.port, -1,
                            errno);
    close(fd);
    return;
  }
  s_link.socket = fd;
}

// Writes all of the bytes (waiting briefly while the socket is full); false
// on an error.
bool WriteAll(const uint8_t* data, size_t length) {
  // send may take only part of the bytes, so the loop advances by what it took. A full socket is
  // waited on for at most 100 ms per turn, which bounds how long a stalled peer holds up the main
  // thread at each wait.
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it the default
    // action of SIGPIPE would end the process.
    const ssize_t n = send(s_link.socket, data, length, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{s_link.socket, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Puts the length and the body in one buffer and returns the bytes written with the header
// counted: the ping's 16 bytes of text go out as 10 00 00 00 and the text, and the answer is 20.
int32_t SendPacket(const void* data, size_t length) {
  if (s_link.socket < 0) return -1;
  std::vector<uint8_t> packet(4 + length);
  const uint32_t n = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) packet[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  if (length) std::memcpy(packet.data() + 4, data, length);
  if (!WriteAll(packet.data(), packet.size())) {
    g_pDebugConsole->Output("Error sending packet. Error code: %i!\n", errno);
    // A failed write may have sent part of the packet, after which the peer could no longer tell
    // where the next one starts, so the link is given up rather than reused.
    Drop();
    return -1;
  }
  return static_cast<int32_t>(packet.size());
}

void SendText(const std::string& text) { SendPacket(text.data(), text.size()); }

// Reads what has arrived; false when the peer closed or the read failed.
bool ReadAvailable() {
  char block[kReadBlock];
  for (;;) {
    const ssize_t n = recv(s_link.socket, block, sizeof block, 0);
    if (n > 0) {
      g_pDebugConsole->Output("NetworkManager::Process, read %i bytes.\n", static_cast<int>(n));
      s_link.pending.append(block, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    // The usual way out: the socket has been read dry and the link stays up.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR) continue;
    // Still connecting: nothing to read yet.
    return errno == ENOTCONN;
  }
}

// The desktop mouse as last fed to the window.
struct DesktopMouse {
  // While false there is nothing to compare with, so the first feed sends a move whatever the
  // position and a press for each button already down.
  bool known = false;
  int x = 0, y = 0;
  uint32_t buttons = 0;
};
DesktopMouse s_mouse;

// ===========================================================================
// Settings and subscriptions

struct Settings {
  // What the two built-ins set up. The messages are kept as finished text so that they can be sent
  // again on each "connected", while config and subscriptionData are live objects whose "value"
  // the companion replaces. The initial values are text too, so that each reset parses a fresh
  // struct that earlier changes cannot have touched.
  bool definitionSet = false;
  std::string definitionMessage;  // {"type": "config_definition", ...}
  std::string initialValues;      // the values built from the definition
  RValue config;                  // {"type": "config", "value": struct} or undefined
  bool subscriptionsSet = false;
  std::string subscriptionsMessage;
  RValue subscriptionData;  // {"type": "subscription_data", "value": struct} or undefined
  bool hooked = false;
  Settings() {
    config.flags = subscriptionData.flags = 0;
    RValue_InitUndefined(&config);
    RValue_InitUndefined(&subscriptionData);
  }
};
Settings s_settings;

// The two objects scripts read through the variables stay alive.
int32_t SettingsRoots(TGObjectBase** out, int32_t max) {
  int32_t n = 0;
  // Reads the two values at each call, so replacing or freeing one needs no new registration. A
  // value that is still undefined has no object and adds no root.
  for (RValue* v : {&s_settings.config, &s_settings.subscriptionData}) {
    TGObjectBase* object = RValue_GetObject(v);
    if (object && n < max) out[n++] = object;
  }
  return n;
}

// Both built-ins call this before they store an object, so that the collector knows of the holders
// from the start. The flag outlives Wallpaper_Reset, which keeps the provider from being added
// twice.
void EnsureRoots() {
  static bool registered = false;
  if (registered) return;
  GC_AddEngineRootsProvider(SettingsRoots);
  registered = true;
}

// A new struct {"type": type, "value": value}.
void MakeMessage(RValue* out, const char* type, const RValue* value) {
  // The caller keeps its own hold on `value` and frees it afterwards; a held message used as `out`
  // is freed by the caller first.
  TGObjectBase* object = RValue_InitStruct(out);
  Struct_InitObject(out);
  object->SetPropString("type", type, 0);
  object->SetProp("value", value, 0);
}

// Writes the JSON anew from the held object, unlike the other two messages, because the current
// values change with the companion's updates.
void SendConfig() {
  if (!g_CommandLine.wallpaper || RValue_GetKind(&s_settings.config) != VALUE_OBJECT) return;
  SendText(Json_Stringify(&s_settings.config, false));
}

// The "value" of a held message object.
RValue* ValueOf(RValue* message) {
  TGObjectBase* object = RValue_GetObject(message);
  return object ? object->FindVarByName("value") : nullptr;
}

// Replaces the values of a held message by `value`; false (and a report) for
// a value of the wrong shape.
bool Replace(RValue* message, const RValue* value, int32_t event) {
  // True here means "nothing wrong", not "replaced": before wallpaper_set_config a "connected"
  // with a value must still go on to send the subscriptions, if there are any.
  if (RValue_GetKind(message) != VALUE_OBJECT) return true;  // nothing set up yet
  if (RValue_GetKind(value) != VALUE_OBJECT) {
    g_pDebugConsole->Output("Error in LiveWallpaper config update. Expected object as argument.\n");
    return false;
  }
  RValue* slot = ValueOf(message);
  if (!slot || RValue_GetKind(slot) != VALUE_OBJECT) return true;
  TGObjectBase* holder = RValue_GetObject(message);
  // Only the "value" member changes; the message object and its "type" stay, so SendConfig can
  // write it as it is. The event comes after, so that its scripts already read the new values.
  holder->SetProp("value", value, 0);
  PerformEventAll(7, event);
  return true;
}

constexpr int32_t kEventConfig = 79;
constexpr int32_t kEventSubscriptionData = 81;

}  // namespace

namespace {
// Handles every whole packet that has arrived; a packet's start waits for
// its rest. Consumed bytes go in one erase at the end, so a read holding
// many packets costs time in proportion to its size.
void HandlePending();
}  // namespace

// ===========================================================================
// The link's operations

long Wallpaper_ListenerUid(const std::string& table, int port) {
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long uid = -1;
    // The uid is the eighth field when split at blanks, as each queue pair and timer pair is
    // joined by a colon and reads as one word.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
    if (state != "0A") continue;  // listening
    if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
    const std::string address = local.substr(0, local.size() - 5);
    if (address == "0100007F" || address == "00000000") return uid;
  }
  return -1;
}

// Takes effect at the next Connect; a link already open stays on its old port.
void Wallpaper_SetLinkPort(int port) { s_link.port = port; }
void Wallpaper_SetKeepAliveInterval(int64_t microseconds) { s_link.keepAlive = microseconds; }
// Already true while the handshake is under way, so it does not prove that the companion has
// answered.
bool Wallpaper_IsConnected() { return s_link.socket >= 0; }

void Wallpaper_StartNetwork() {
  if (s_link.made) return;
  s_link.made = true;
  // Counts this first connection as an attempt, so Wallpaper_Process waits a whole interval before
  // the next one.
  s_link.lastAttempt = Clock_GetMicroseconds();
  Connect();
}

// A zero or negative length still sends a packet, the four header bytes alone, and returns 4.
int32_t Wallpaper_Send(const void* data, int32_t length) {
  return SendPacket(data, length > 0 ? static_cast<size_t>(length) : 0);
}

void Wallpaper_Process() {
  const int64_t now = Clock_GetMicroseconds();
  if (now - s_link.lastAttempt >= s_link.keepAlive) {
    // Set before the attempt and whatever its outcome, so a companion that is not running costs
    // one try per interval and not one per update.
    s_link.lastAttempt = now;
    Connect();
    static const char kPing[] = "{\"type\": \"ping\"}";
    if (s_link.socket >= 0) SendPacket(kPing, sizeof kPing - 1);
  }
  // Checked again because the ping above may have failed and dropped the link.
  if (s_link.socket < 0) return;
  if (!ReadAvailable()) {
    g_pDebugConsole->Output("NetworkManager::Process, the companion closed the link.\n");
    Drop();
    return;
  }
  HandlePending();
}

void Wallpaper_HandleMessage(const char* text, size_t length) {
  // The copy gives the parser the terminating null that the bytes inside the pending buffer lack,
  // and keeps the text valid if handling the message clears that buffer.
  const std::string json(text, length);
  RValue message;
  message.flags = 0;
  RValue_InitUndefined(&message);
  // Frees the parsed message on every return below; `type` and `value` are looked up inside it and
  // must not be used beyond this call.
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } release{&message};
  if (!Json_Parse(&message, json.c_str())) {
    g_pDebugConsole->Output("JSON parse error of packet.\n");
    return;
  }
  TGObjectBase* object = RValue_GetObject(&message);
  if (!object) {
    g_pDebugConsole->Output("Unsupported structure of packet.\n");
    return;
  }
  const RValue* type = object->FindVarByName("type");
  if (!type || RValue_GetKind(type) != VALUE_STRING) return;
  const RValue* value = object->FindVarByName("value");
  const bool hasValue = value && RValue_GetKind(value) != VALUE_UNSET;
  const std::string kind = RValue_GetCString(type);
  if (kind == "connected") {
    // A value of the wrong shape ends the greeting here, before anything is sent. Otherwise the
    // new values are in place before SendConfig writes them, so the companion gets back what it
    // has just given.
    if (hasValue && !Replace(&s_settings.config, value, kEventConfig)) return;
    if (s_settings.definitionSet) SendText(s_settings.definitionMessage);
    SendConfig();
    if (s_settings.subscriptionsSet) SendText(s_settings.subscriptionsMessage);
  } else if (kind == "config_update") {
    // Not echoed: the companion already has these values. A reset below does send them, since only
    // the game holds the initial ones.
    if (hasValue) Replace(&s_settings.config, value, kEventConfig);
  } else if (kind == "config_reset") {
    if (!s_settings.definitionSet) return;
    RValue initial;
    initial.flags = 0;
    RValue_InitUndefined(&initial);
    if (!Json_Parse(&initial, s_settings.initialValues.c_str())) {
      g_pDebugConsole->Output("JSON parse error of LiveWallpaper config update.\n");
    } else if (Replace(&s_settings.config, &initial, kEventConfig)) {
      SendConfig();
    }
    RValue_Free(&initial);
  } else if (kind == "subscription_data") {
    if (hasValue) Replace(&s_settings.subscriptionData, value, kEventSubscriptionData);
  }
}

namespace {

void HandlePending() {
  std::string& pending = s_link.pending;
  size_t at = 0;
  // `at` moves only past whole packets, so it never exceeds the size and the unsigned subtraction
  // cannot wrap.
  while (pending.size() - at >= 4) {
    uint32_t length = 0;
    // Lowest byte first. The cast to uint8_t matters where char is signed: a byte of 0x80 would
    // otherwise widen to 0xFFFFFF80 and spoil the higher bits.
    for (int i = 0; i < 4; ++i)
      length |= static_cast<uint32_t>(static_cast<uint8_t>(pending[at + size_t(i)])) << (8 * i);
    // Tested as soon as the header is in, before waiting for the body, so that an oversized length
    // cannot make the buffer grow toward it.
    if (length > kWallpaperMaxPacket) {
      g_pDebugConsole->Output("NetworkManager::Process, a packet of %u bytes is too large: link dropped.\n", length);
      Drop();
      return;
    }
    // With 6 bytes waiting and a length of 16, only 2 of the body are here: the loop stops and the
    // header stays to be read again next time.
    if (pending.size() - at - 4 < length) break;
    const char* text = pending.data() + at + 4;
    g_pDebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %.*s.\n",
                            static_cast<int>(length), static_cast<int>(length), text);
    at += 4 + length;
    Wallpaper_HandleMessage(text, length);
    // The buffer cannot be empty otherwise, as the handled bytes are erased only after the loop.
    // Going on would subtract `at` from a size of 0.
    if (pending.empty()) return;  // a handler dropped the link (its bytes went with it)
  }
  pending.erase(0, at);
}

}  // namespace

// Needs no open socket, so packets can be handled without a companion.
void Wallpaper_Receive(const void* bytes, size_t length) {
  s_link.pending.append(static_cast<const char*>(bytes), length);
  HandlePending();
}

void Wallpaper_Reset() {
  // Closes the socket before the assignment below forgets its descriptor. The fresh Link also
  // restores the default port and interval and lets Wallpaper_StartNetwork run again.
  Drop();
  s_link = Link{};
  // The held values are released by hand before the assignment overwrites them with undefined
  // ones.
  RValue_Free(&s_settings.config);
  RValue_Free(&s_settings.subscriptionData);
  s_settings = Settings{};
  s_mouse = DesktopMouse{};
}

void Wallpaper_HookMouse() {
  // Hooking lasts until Wallpaper_Reset: a later subscription list without the mouse does not undo
  // it.
  if (s_settings.hooked) return;
  g_pOutputConsole->Output("#######!!!!!####### Hooking Mouse Input\n");
  s_settings.hooked = true;
}

bool Wallpaper_MouseHooked() { return s_settings.hooked; }

void Wallpaper_FeedDesktopMouse(bool covered) {
  // Leaving here keeps s_mouse as it was last fed, so a button released while the window is
  // covered still yields its release at the first feed afterwards.
  if (!s_settings.hooked || covered) return;
  const WindowState& w = Window_GetState();
  if (!w.backend) return;
  int x = 0, y = 0;
  uint32_t buttons = 0;
  if (!Desktop_Get().GetGlobalMouse(&x, &y, &buttons)) return;
  x -= w.wallpaperOriginX;
  y -= w.wallpaperOriginY;
  // The move goes first, so the window knows the new position before a button event arrives there.
  if (!s_mouse.known || x != s_mouse.x || y != s_mouse.y) {
    WindowEvent move;
    move.kind = WindowEventKind::MouseMove;
    move.x = x;
    move.y = y;
    MainWindowProc(move);
  }
  // XOR leaves the bits that differ: from 001 to 011 it gives 010, a single press of button 2.
  // Bits above the fifth are ignored by the loop.
  const uint32_t changed = s_mouse.known ? buttons ^ s_mouse.buttons : buttons;
  for (int bit = 0; bit < 5; ++bit) {
    if (!(changed & (1u << bit))) continue;
    WindowEvent e;
    e.kind = buttons & (1u << bit) ? WindowEventKind::MouseButtonDown : WindowEventKind::MouseButtonUp;
    e.button = bit + 1;
    e.x = x;
    e.y = y;
    MainWindowProc(e);
  }
  s_mouse = DesktopMouse{true, x, y, buttons};
}

// ===========================================================================
// Built-ins

namespace {

// Fills `out` from a definition array; false with what is wrong in `reason`.
// Nothing is raised here: the caller raises the failure of the whole
// definition, which a script's catch then sees.
bool FillFromDefinition(TGObjectBase* out, RefArray* items, std::string* reason) {
  // Builds the struct of starting values by recursion: a section named "look" whose children hold
  // a "speed" of 2 gives {"look": {"speed": 2}}. On failure `out` may be partly filled, so the
  // caller throws it away.
  const int32_t n = items ? items->Length() : 0;
  for (int32_t i = 0; i < n; ++i) {
    RValue* item = items->ElementAt(i);
    TGObjectBase* element = RValue_GetObject(item);
    if (!element) {
      *reason = "Error in LiveWallpaper config definition. Array members should be objects.";
      return false;
    }
    // Treats an unset member like a missing one, so the checks below need only test for null.
    auto member = [&](const char* name) -> const RValue* {
      const RValue* v = element->FindVarByName(name);
      return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
    };
    const RValue* type = member("type");
    const RValue* name = member("name");
    const RValue* value = member("value");
    const RValue* children = member("children");
    const bool section = type && RValue_GetKind(type) == VALUE_STRING &&
                         std::strcmp(RValue_GetCString(type), "section") == 0;
    const char* key = name && RValue_GetKind(name) == VALUE_STRING ? RValue_GetCString(name) : nullptr;
    if (section && children) {
      if (RValue_GetKind(children) != VALUE_ARRAY) {
        *reason = "Error in LiveWallpaper config definition. Expected array in children property in section.";
        return false;
      }
      RValue nested;
      nested.flags = 0;
      TGObjectBase* inner = RValue_InitStruct(&nested);
      Struct_InitObject(&nested);
      const bool ok = FillFromDefinition(inner, children->pRefArray, reason);
      // A section without a name still has its children checked, but their values are left out of
      // the result.
      if (ok && key) out->SetProp(key, &nested, 0);
      RValue_Free(&nested);
      if (!ok) return false;
      continue;
    }
    // Entries that carry no value, such as a section without children, are legal and add nothing
    // here; the companion still gets them, since the definition is sent whole.
    if (!key || !value || section) continue;
    switch (RValue_GetKind(value)) {
      case VALUE_REAL:
      case VALUE_BOOL:
      case VALUE_INT32:
      case VALUE_INT64:
        out->SetProp(key, value, 0);
        break;
      case VALUE_STRING:
        out->SetPropString(key, RValue_GetCString(value), 0);
        break;
      default: {
        char text[512];
        std::snprintf(text, sizeof text,
                      "Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.", key,
                      static_cast<int>(RValue_GetKind(value)));
        *reason = text;
        return false;
      }
    }
  }
  return true;
}

void F_WallpaperSetConfig(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Runtime_Error("Error in LiveWallpaper config definition. Expected array.");
    return;
  }
  EnsureRoots();
  RValue values;
  values.flags = 0;
  TGObjectBase* object = RValue_InitStruct(&values);
  Struct_InitObject(&values);
  std::string reason;
  // Everything is checked on local values first, so a bad definition leaves the previous settings,
  // messages and link traffic untouched.
  if (!FillFromDefinition(object, args[0].pRefArray, &reason)) {
    RValue_Free(&values);
    g_pDebugConsole->Output("%s\n", reason.c_str());
    Runtime_Error("Error parsing LiveWallpaper initial config.");
    return;
  }
  RValue definition;
  definition.flags = 0;
  MakeMessage(&definition, "config_definition", &args[0]);
  s_settings.definitionMessage = Json_Stringify(&definition, false);
  RValue_Free(&definition);
  // Written before the event below can run any script, so a later "config_reset" returns to the
  // definition's own values.
  s_settings.initialValues = Json_Stringify(&values, false);
  s_settings.definitionSet = true;
  RValue_Free(&s_settings.config);
  MakeMessage(&s_settings.config, "config", &values);
  RValue_Free(&values);
  // Raised with or without live-wallpaper mode, so scripts take their settings the same way in
  // both.
  PerformEventAll(7, kEventConfig);
  // Without a link these sends do nothing, and the stored texts go out when "connected" arrives.
  if (g_CommandLine.wallpaper) {
    SendText(s_settings.definitionMessage);
    SendConfig();
  }
}

void F_WallpaperSetSubscriptions(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* names = RValue_GetKind(&args[0]) == VALUE_ARRAY ? args[0].pRefArray : nullptr;
  const int32_t n = names ? names->Length() : 0;
  // All names are checked before anything changes, so a bad entry cannot leave the mouse hooked or
  // half a list stored.
  for (int32_t i = 0; i < n; ++i) {
    if (RValue_GetKind(names->ElementAt(i)) != VALUE_STRING) {
      Runtime_Error("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
      return;
    }
  }
  if (!names && RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Runtime_Error("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
    return;
  }
  EnsureRoots();
  RValue list;
  RValue_InitUndefined(&list);  // RValue_InitArray frees what the value held first
  RefArray* copy = RValue_InitArray(&list);
  if (n > 0) copy->Resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = RValue_GetCString(names->ElementAt(i));
    if (std::strcmp(name, "desktop_mouse") == 0) Wallpaper_HookMouse();
    RValue_SetString(copy->ElementAt(i), name);
  }
  RValue inner;
  inner.flags = 0;
  TGObjectBase* value = RValue_InitStruct(&inner);
  Struct_InitObject(&inner);
  value->SetPropString("subscriber", "win_runner", 0);
  value->SetProp("subscriptions", &list, 0);
  RValue message;
  message.flags = 0;
  MakeMessage(&message, "subscriptions", &inner);
  s_settings.subscriptionsMessage = Json_Stringify(&message, false);
  s_settings.subscriptionsSet = true;
  RValue_Free(&message);
  RValue_Free(&inner);
  RValue_Free(&list);

  RValue empty;
  empty.flags = 0;
  RValue_InitStruct(&empty);
  Struct_InitObject(&empty);
  // Each call starts the data over as an empty struct. That makes the variable readable at once,
  // and it gives Replace the object it needs before it accepts a "subscription_data" message.
  RValue_Free(&s_settings.subscriptionData);
  MakeMessage(&s_settings.subscriptionData, "subscription_data", &empty);
  RValue_Free(&empty);
  if (g_CommandLine.wallpaper) SendText(s_settings.subscriptionsMessage);
}

// The variables read the current values; before their built-in has run the
// read fails.
bool GetHeld(RValue* held, RValue* out) {
  // Null until the matching built-in has stored its message; false then makes the variable's read
  // fail rather than give undefined.
  RValue* value = ValueOf(held);
  if (!value) return false;
  RValue_Assign(out, value);
  return true;
}
bool GetConfig(CInstance*, int32_t, RValue* out) { return GetHeld(&s_settings.config, out); }
bool GetSubscriptionData(CInstance*, int32_t, RValue* out) { return GetHeld(&s_settings.subscriptionData, out); }

const BuiltinFunctionEntry kWallpaperBuiltins[] = {
    {"wallpaper_set_config", F_WallpaperSetConfig, 1},
    {"wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1},
};

}  // namespace

void Wallpaper_RegisterFunctions() { Function_AddTable(kWallpaperBuiltins); }

void Wallpaper_RegisterVariables() {
  Variable_BuiltIn_Add("wallpaper_config", GetConfig, nullptr, 0);
  Variable_BuiltIn_Add("wallpaper_subscription_data", GetSubscriptionData, nullptr, 0);
}
