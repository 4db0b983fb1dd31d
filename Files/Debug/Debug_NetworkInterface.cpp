// The debugger link: the request dispatch, the replies, and the service that
// keeps the runner's side of the link (server and token, tick, break loop,
// pause, step, restart, quit, the debugger thread, the message queue, the log
// capture, watches, memory figures). See Debug_Main.h and Debug_Link.h.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Code/Code_RuntimeServices.h"
#include "Base/Base_ErrorReport.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_UTF8.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Profiler.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Socket.h"
#include "Object/Object_Commands.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Time/Time_Frame.h"
#include "Timing/Timing.h"

bool g_DebuggerRestarting = false;
DebugServer* g_DebugServer = nullptr;
bool g_DebugConnected = false;
bool g_DebugPaused = false;

struct DebugServer {
  tgServer server{false};  // first field: the listening server
  int32_t port = -1;
  char token[33] = {};
  tgSocket* trusted = nullptr;  // the connection that has shown the token
};

namespace debug_network_interface {
namespace {

constexpr int kMaxMessages = 4096;
constexpr size_t kMessageText = 512;
constexpr int32_t kCaptureCapacity = 32768;
constexpr int kFrameSamples = 128;
constexpr int32_t kReplyInitialSize = 131072;
constexpr int32_t kReplyKeptMost = int32_t(2) << 20;
constexpr int kPollMilliseconds = 16;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";

struct DebugMessage {
  uint32_t kind;
  std::string text;
};

struct ServiceState {
  bool waitFlag = false;
  bool breakpointsReceived = false;
  bool quit = false;
  int32_t underMouse = -1;
  bool lastLeftButton = false;
  std::vector<float> frameSamples;
  // Message queue (under queueMutex).
  std::vector<DebugMessage> messages;
  bool messageOverflow = false;
  // Log capture (under captureMutex).
  std::string capture;
  bool captureAllocated = false;
  // Ping.
  bool pingEnabled = false;
  std::string pingAddress;
  int32_t pingPort = 0;
  int32_t pingSocket = -1;
  bool pinged = false;  // a ping has gone out since the ping was switched on
  int64_t lastPing = 0;
  std::string pendingError;
  bool havePendingError = false;
  // The debugger thread.
  std::thread* thread = nullptr;
  std::mutex termMutex;  // "TermMutex": the thread's stop request
  bool stopRequest = false;
  // The watch instance (made on the first watch evaluation).
  CInstance* watchInstance = nullptr;
  IBuffer* reply = nullptr;
  std::string lastLocalReply;
  // The debugger's requests read but not served yet, in order, and their
  // bytes; a finished reply (in `reply`) waiting for the connection's queue.
  std::deque<std::vector<uint8_t>> requests;
  size_t requestBytes = 0;
  bool replyWaiting = false;
  int32_t replyLength = 0;
  // The work of this pass of the link and of the request being served.
  int64_t passUnits = 0, passBytes = 0, passServeMicroseconds = 0;
  int64_t requestUnits = 0;
  bool refused = false;
  uint32_t unknownCommands = 0;  // sub-commands of the request the link does not know
  int32_t firstUnknownCommand = 0;
  DebugLinkFigures figures;
};
ServiceState& S() {
  static ServiceState* s = new ServiceState;
  return *s;
}
std::mutex& QueueMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::mutex& CaptureMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
thread_local bool t_onDebuggerThread = false;

void ResetStepRecord() {
  g_DebugStep.line = -1;
  g_DebugStep.source = nullptr;
}

// The request's own header words and command.
uint32_t WireU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool TokensEqual(const char* expected, const std::string& given) {
  const size_t n = std::strlen(expected);
  // The length is no secret (always 32); the bytes are compared in full.
  if (given.size() != n) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= unsigned(uint8_t(expected[i]) ^ uint8_t(given[i]));
  return diff == 0;
}

// Forgets the debugger's waiting requests and reply.
void DropWaiting() {
  ServiceState& s = S();
  s.requests.clear();
  s.requestBytes = 0;
  s.replyWaiting = false;
}

void CloseClient(tgSocket* client) {
  if (!client) return;
  // The server lets a connection closed here go without telling the link
  // (it is no longer in the connected state then): the debugger is let go
  // now, or its place would stay taken by a connection that is gone.
  if (g_DebugServer && g_DebugServer->trusted == client) Debug_ConnectionClosed(client);
  client->m_state = SocketState_Closed;
  client->m_releasePending = true;
}

IBuffer* Reply() {
  ServiceState& s = S();
  if (!s.reply) s.reply = new IBuffer(kReplyInitialSize, eBuffer_Grow, 1);
  s.reply->Seek(eBufferSeek_Start, 0);
  return s.reply;
}

// The memory of a large reply goes back once it has been handed over. A
// buffer of up to kReplyKeptMost stays: the pages of a fresh one cost more
// to touch again (a fault each) than the replies of a pass take to write.
void ShrinkReply() {
  ServiceState& s = S();
  if (s.reply && s.reply->GetSize() > kReplyKeptMost) s.reply->Resize(kReplyInitialSize);
}

void WriteHeader(IBuffer* reply, int32_t command) {
  DebugWrite_U32(reply, kDebugMagic);
  DebugWrite_U32(reply, 0);
  if (command >= 0) DebugWrite_U32(reply, uint32_t(command));
}

void PatchWord(IBuffer* reply, int32_t at, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
  const int32_t end = reply->GetPosition();
  reply->Seek(eBufferSeek_Start, at);
  reply->WriteBytes(b, 1, 4);
  reply->Seek(eBufferSeek_Start, end);
}

// A finished reply goes to the connection when its queue has sent all
// before it (an empty queue takes a packet of any size whole); otherwise it
// waits, and the requests behind it with it.
void HandOver(tgSocket* client, IBuffer* reply, int32_t length) {
  ServiceState& s = S();
  if (client && client->HasOut()) {
    s.replyWaiting = true;
    s.replyLength = length;
    return;
  }
  Debug_SendReply(client, reply->GetData(), size_t(length));
  ShrinkReply();
}

void FinishAndSend(tgSocket* client, IBuffer* reply, int32_t command) {
  ServiceState& s = S();
  if (s.refused) {
    // One line for the request, whatever it asked; the reply is its header
    // and command word alone.
    g_pOutputConsole->Output("Debugger request refused: command %d asks more than one request may (%lld units of "
                             "work, %lld MiB of reply)\n",
                             int(command), static_cast<long long>(kDebugRequestWorkMost),
                             static_cast<long long>(kDebugReplyMost >> 20));
    ++s.figures.refused;
    reply->Seek(eBufferSeek_Start, command >= 0 ? 12 : 8);
    s.refused = false;
  } else if (s.unknownCommands == 1) {
    g_pDebugConsole->Output("Debug_ReadCommand: unknown command %d\n", int(s.firstUnknownCommand));
  } else if (s.unknownCommands > 1) {
    g_pDebugConsole->Output("Debug_ReadCommand: unknown command %d and %u more unknown in the request\n",
                            int(s.firstUnknownCommand), s.unknownCommands - 1);
  }
  s.unknownCommands = 0;
  const int32_t end = reply->GetPosition();
  PatchWord(reply, 4, uint32_t(end));
  s.passBytes += end;
  HandOver(client, reply, end);
}

// Every socket handle of the server, to wait on.
void WaitOnServer(int milliseconds) {
  std::vector<SocketPollEntry> entries;
  {
    SocketLock lock;
    if (!g_DebugServer) return;
    for (tgSocket* s : g_DebugServer->server.m_clients.m_entries) {
      SocketPollEntry e;
      e.handle = s->m_handle;
      entries.push_back(e);
    }
  }
  if (entries.empty()) {
    Clock_SleepMicroseconds(int64_t(milliseconds) * 1000, false);
    return;
  }
  Socket_Get().Poll(entries.data(), entries.size(), milliseconds);
}

// Closes the connections that have not shown the token within the window
// after their handshake (or not answered the handshake within it after
// being accepted): a connection that stays silent must not keep the real
// debugger out.
void DropSilentConnections() {
  if (!g_DebugServer) return;
  const int64_t now = Clock_GetMicroseconds();
  SocketLock lock;
  tgServer& server = g_DebugServer->server;
  const std::vector<tgSocket*> clients = server.m_clients.m_entries;
  for (tgSocket* c : clients) {
    if (c == server.m_listen || c == g_DebugServer->trusted) continue;
    if (now - c->m_acceptedAt <= kDebugTokenWindowMicroseconds) continue;
    if (server.NoteChurn(tgServer::Churn_Dropped))
      g_pOutputConsole->Output("Debugger refused: %s within 2 s: %s\n",
                               c->m_state == SocketState_Connected ? "no token" : "no handshake", c->m_address);
    server.RemoveClient(c);
    c->Close();
    delete c;
  }
}

void ServeWaiting();

// One pass of the link: what waits first, then what the server reads, then
// what its poll let go out; at most the pass's share of work (half of
// kDebugRequestWorkMost) and one request's more.
void PollServer() {
  if (!g_DebugServer) return;
  ServiceState& s = S();
  s.passUnits = 0;
  s.passBytes = 0;
  s.passServeMicroseconds = 0;
  ServeWaiting();
  if (g_DebugServer) g_DebugServer->server.Poll();
  if (g_DebugServer) ServeWaiting();
  DropSilentConnections();
  s.figures.lastPassUnits = s.passUnits;
  s.figures.lastPassBytes = s.passBytes;
  s.figures.mostPassUnits = std::max(s.figures.mostPassUnits, s.passUnits);
  s.figures.mostPassBytes = std::max(s.figures.mostPassBytes, s.passBytes);
  s.figures.mostPassServeMicroseconds = std::max(s.figures.mostPassServeMicroseconds, s.passServeMicroseconds);
}

// The thread's rounds: the main thread sits in a modal dialog, so the
// breakpoint words are lifted around each poll as the tick does.
void ThreadMain() {
  t_onDebuggerThread = true;
  ServiceState& s = S();
  for (;;) {
    Breakpoints_Lift();
    PollServer();
    Breakpoints_Apply();
    {
      std::lock_guard<std::mutex> hold(s.termMutex);
      if (s.stopRequest) break;
    }
    WaitOnServer(kPollMilliseconds);
  }
}

void UpdateInstanceUnderMouse() {
  ServiceState& s = S();
  const bool held = IO_Button_Down(1, 0);
  if (held == s.lastLeftButton) return;
  s.lastLeftButton = held;
  if (!held) return;
  s.underMouse = -1;
  CRoom* room = g_CurrentRoom;
  if (!room) return;
  int32_t x = 0, y = 0;
  Window_ToRoomCoords(Window_CurrentMapping(), g_IOState.mouseX, g_IOState.mouseY, &x, &y);
  for (CInstance* inst = room->m_Active.m_pFirst; inst; inst = inst->m_pNext) {
    if ((inst->m_instFlags & INSTANCE_NOT_ALIVE) != 0) continue;
    if (inst->CollisionPoint(float(x), float(y), true)) {
      s.underMouse = inst->id;
      return;
    }
  }
}

// The first ping after switching on goes out at the next tick: "none yet" is
// a state of its own, not time 0, which the clock reads at process start. A
// clock that reads before the last ping (its source was switched) counts as
// due too, or the ping would stall for as long as the clock went back.
bool PingDue(const ServiceState& s, int64_t now) {
  return !s.pinged || now < s.lastPing || now - s.lastPing > 500000;
}

void SendPing(int64_t now) {
  ServiceState& s = S();
  SocketLock lock;
  s.pinged = true;
  s.lastPing = now;
  g_pOutputConsole->Output("PingIP %s Port:%d\n", s.pingAddress.c_str(), s.pingPort);
  if (s.pingSocket < 0 || s.pingSocket >= kSocketTableSize || !g_SocketTable[s.pingSocket].inUse ||
      !g_SocketTable[s.pingSocket].socket)
    return;
  static const char kPing[8] = {'C', 'V', 'S', ':', 'P', 'i', 'n', 'g'};
  const long sent = g_SocketTable[s.pingSocket].socket->SendDatagram(s.pingAddress.c_str(), s.pingPort, kPing,
                                                                     sizeof kPing, true);
  g_pDebugConsole->Output("---sent= %d\n", int(sent));
}

void KillServer() {
  g_pOutputConsole->Output("Killing debug server\n");
  S().quit = false;
  Debug_StopServer();
}

// Writes the token file: a new file of mode 0600 in the save area's folder,
// flushed and renamed over "debugger.token".
bool WriteTokenFile(const char* token) {
  char path[kLoadSave_PathSize];
  if (LoadSave_ResolveSavePath(path, sizeof path, "debugger.token") != 0 || !path[0]) return false;
  // The save area's folder may not be made yet this early in start-up.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temp = std::string(path) + ".new";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const size_t n = std::strlen(token);
  bool ok = ::write(fd, token, n) == ssize_t(n) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

void MakeToken(char out[33]) {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i += 4) {
    const uint32_t word = device();
    for (int b = 0; b < 4; ++b) {
      const uint8_t byte = uint8_t(word >> (8 * b));
      out[2 * (i + b)] = kHex[byte >> 4];
      out[2 * (i + b) + 1] = kHex[byte & 15];
    }
  }
  out[32] = 0;
}

void CaptureHook(const char* text);

// Reads one command of a request (alone or inside a batch) and writes its
// payload. False when the command is not one it knows.
bool ReadCommand(int32_t command, IBuffer* reply, DebugRequest& in);

void WriteStatus(IBuffer* reply, DebugRequest& in) {
  ServiceState& s = S();
  const uint32_t echo = in.U32();
  const int32_t options = in.S32();
  Profiler_SetEnabled((options & 1) != 0);
  g_RunFrameState.waitEnabled = (options & 2) == 0;
  DebugWrite_U32(reply, g_DebugPaused ? 1 : 0);
  DebugWrite_U32(reply, echo);
  DebugWrite_U32(reply, uint32_t(s.frameSamples.size()));
  for (float f : s.frameSamples) DebugWrite_F32(reply, f);
  s.frameSamples.clear();
  DebugWrite_S32(reply, g_RunFrameState.fps);
  Debug_WriteMemoryFigures(reply);
  std::vector<DebugMessage> messages;
  {
    std::lock_guard<std::mutex> hold(QueueMutex());
    messages.swap(s.messages);
    s.messageOverflow = false;
  }
  DebugWrite_U16(reply, uint32_t(messages.size()));
  for (const DebugMessage& m : messages) {
    DebugWrite_U16(reply, m.kind);
    Debug_WriteString(reply, m.text.c_str());
  }
  Debug_WriteCapturedLog(reply);
  Profiler_Export(reply);
}

void WriteInstances(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(4);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const uint32_t id = in.U32();
    DebugWrite_U32(reply, id);
    CInstance* inst = int32_t(id) < 0 ? nullptr : Instance_FindById(int32_t(id));
    DebugWrite_U32(reply, inst ? 1 : 0);
    if (inst) Debug_WriteInstance(reply, inst);
  }
}

void WriteStructs(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(8);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const uint64_t handle = in.U64();
    DebugWrite_U64(reply, handle);
    TGObjectBase* object = Debug_FindStructHandle(handle);
    DebugWrite_U32(reply, object ? 1 : 0);
    if (object) Debug_WriteStruct(reply, object, true);
  }
}

void WriteWatches(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(8);
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && !in.Exhausted() && !Debug_RequestRefused(); ++i) {
    const uint32_t id = in.U32();
    RValue value;
    value.flags = 0;
    RValue_InitUnset(&value);
    Debug_EvaluateProgram(in, false, &value);
    DebugWrite_U32(reply, id);
    Debug_WriteValue(reply, &value);
    RValue_Free(&value);
    ++written;
  }
  DebugWrite_Patch(reply, placeholder, written);
}

void WriteGameStateReply(IBuffer* reply, DebugRequest& in) {
  const int32_t flags = in.S32();
  DebugWrite_U32(reply, g_DebugPaused ? 1 : 0);
  if (g_DebugPaused) {
    Debug_WriteMemoryFigures(reply);
    Debug_WriteGameState(reply, flags);
  } else {
    Debug_WriteGameStateRunning(reply, flags);
  }
}

void WriteArrays(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(12);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const uint64_t handle = in.U64();
    in.S32();
    DebugWrite_U64(reply, handle);
    Debug_WriteArray(reply, Debug_FindArrayHandle(handle));
  }
}

void WriteDs(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(12);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const uint32_t kind = in.U32();
    const uint32_t index = in.U32();
    const int32_t third = in.S32();
    DebugWrite_U32(reply, kind);
    DebugWrite_U32(reply, index);
    DebugWrite_U32(reply, uint32_t(std::max(third, 0)));
    Debug_WriteDsContents(reply, int32_t(kind), int32_t(index), third);
  }
}

void WriteBuffers(IBuffer* reply, DebugRequest& in) {
  const uint32_t count = in.Count(8);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const int32_t index = in.S32();
    const uint32_t block = in.U32();
    DebugWrite_U32(reply, uint32_t(index));
    Debug_WriteBufferData(reply, index, block);
  }
}

void WriteSetValue(IBuffer* reply, DebugRequest& in) {
  const int32_t kind = in.S32();
  const int32_t index = in.S32();
  const int32_t position = in.S32();
  const int32_t row = in.S32();
  const uint32_t isString = in.U32();
  RValue value;
  value.flags = 0;
  if (isString == 1) {
    std::string text;
    in.String(&text);
    RValue_InitString(&value, text.c_str());
  } else {
    RValue_InitReal(&value, in.F64());
  }
  const bool done = !in.Exhausted() && Debug_SetValue(kind, index, position, row, &value);
  RValue_Free(&value);
  DebugWrite_U32(reply, done ? 1 : 0);
}

void WriteTexturePixels(IBuffer* reply, DebugRequest& in) {
  // Per entry: a texture slot (is-texture non-zero) or a surface id, read
  // back whole. -1 when the id names nothing, the texture is not rgba8unorm
  // or nothing comes back (no graphics device, no GPU objects).
  const uint32_t count = in.Count(8);
  DebugWrite_U32(reply, count);
  for (uint32_t i = 0; i < count && !Debug_RequestRefused(); ++i) {
    const int32_t id = int32_t(in.U32());
    const bool isTexture = in.U32() != 0;
    int32_t texture = -1, surface = -1;
    if (isTexture) {
      texture = id;
    } else if (Surface_Exists(id)) {
      surface = id;
      texture = Surface_GetTexture(id);
    }
    D3DTexture* native = texture >= 0 ? Texture_GetNativeTexture(texture) : nullptr;
    void* pixels = nullptr;
    if (native && native->format == eSurfaceFormat_RGBA8 && native->width > 0 && native->height > 0) {
      const int64_t bytes = int64_t(native->width) * native->height * 4;
      // A page that does not fit the reply refuses the request before the
      // read-back, not after.
      if (!DebugWrite_Reserve(reply, 20 + bytes)) break;
      VertexBuilder_Flush();
      pixels = GR_Texture_ReadPixels(native, 0, 0, native->width, native->height);
    }
    if (!pixels) {
      DebugWrite_S32(reply, -1);
      continue;
    }
    const uint32_t bytes = uint32_t(native->width) * uint32_t(native->height) * 4u;
    DebugWrite_S32(reply, texture);
    DebugWrite_S32(reply, surface);
    DebugWrite_U32(reply, uint32_t(native->width));
    DebugWrite_U32(reply, uint32_t(native->height));
    DebugWrite_U32(reply, bytes);
    DebugWrite_Bytes(reply, pixels, bytes);
    MemoryManager_Free(pixels);
  }
}

bool ReadCommand(int32_t command, IBuffer* reply, DebugRequest& in) {
  switch (command) {
    case kDebugCmd_Status:
      WriteStatus(reply, in);
      return true;
    case kDebugCmd_Instances:
      WriteInstances(reply, in);
      return true;
    case kDebugCmd_Structs:
      WriteStructs(reply, in);
      return true;
    case kDebugCmd_Watches:
      WriteWatches(reply, in);
      return true;
    case kDebugCmd_GameState:
      WriteGameStateReply(reply, in);
      return true;
    case kDebugCmd_Arrays:
      WriteArrays(reply, in);
      return true;
    case kDebugCmd_DsContents:
      WriteDs(reply, in);
      return true;
    case kDebugCmd_UnderMouse:
      DebugWrite_U32(reply, uint32_t(S().underMouse));
      return true;
    case kDebugCmd_BufferData:
      WriteBuffers(reply, in);
      return true;
    case kDebugCmd_SetValue:
      WriteSetValue(reply, in);
      return true;
    case kDebugCmd_TexturePixels:
      WriteTexturePixels(reply, in);
      return true;
    default: {
      // Told once a request (FinishAndSend): a batch of a million of them
      // is one line, not a million.
      ServiceState& s = S();
      if (s.unknownCommands++ == 0) s.firstUnknownCommand = command;
      return false;
    }
  }
}

void HandleCommand(tgSocket* client, int32_t command, const uint8_t* bytes, size_t count) {
  IBuffer* reply = Reply();
  WriteHeader(reply, command);
  DebugRequest in(bytes, count);
  in.U32();
  in.U32();
  in.U32();
  in.U32();
  if (command == kDebugCmd_Batch) {
    const uint32_t n = in.Count(4);
    DebugWrite_U32(reply, n);
    for (uint32_t i = 0; i < n && !in.Exhausted() && !Debug_RequestRefused(); ++i) {
      const int32_t sub = in.S32();
      DebugWrite_U32(reply, uint32_t(sub));
      ReadCommand(sub, reply, in);
    }
  } else {
    ReadCommand(command, reply, in);
  }
  FinishAndSend(client, reply, command);
}

// A breakpoint's work: its address is looked for among the code objects.
constexpr int64_t kBreakpointUnits = 64;

void SetBreakpoints(const uint8_t* bytes, size_t count) {
  DebugRequest in(bytes + 16, count - 16);
  const uint32_t n = in.Count(16);
  // The table holds 256: a request of more than the bound changes nothing.
  if (int64_t(n) * kBreakpointUnits > kDebugRequestWorkMost) {
    g_pOutputConsole->Output("Debugger request refused: %u breakpoints in one request (at most %lld)\n", n,
                             static_cast<long long>(kDebugRequestWorkMost / kBreakpointUnits));
    ++S().figures.refused;
    return;
  }
  Debug_CountWork(int64_t(n) * kBreakpointUnits);
  for (uint32_t i = 0; i < n && !in.Exhausted(); ++i) {
    const uint64_t address = in.U64();
    const uint32_t set = in.U32();
    const uint32_t length = in.U32();
    uint8_t* condition = nullptr;
    if (!in.Bytes(length, &condition)) break;
    auto* word = reinterpret_cast<uint32_t*>(uintptr_t(address));
    if (set) {
      Breakpoint_Add(word, int32_t(length), condition);
    } else {
      if (condition) MemoryManager_Free(condition);
      Breakpoint_Clear(word);
    }
  }
  S().breakpointsReceived = true;
}

void Step(uint32_t kind) {
  VMExec* exec = g_pCurrentVMExec;
  if (exec) {
    const LineTableEntry* entry = exec->pLineTable ? LineTable_Find(exec->pLineTable, exec->pc) : nullptr;
    g_DebugStep.line = entry ? Source_GetLineNumber(entry, exec->pSource) : -1;
    g_DebugStep.source = exec->pSource;
    int32_t depth = 0;
    for (VMExec* e = exec; e; e = e->pPrevious) depth += e->callDepth + 1;
    g_DebugStep.depth = depth;
  } else {
    g_DebugStep.line = -1;
    g_DebugStep.source = nullptr;
    g_DebugStep.depth = 0;
  }
  g_DebugPaused = false;
  g_DebugStep.kind = int32_t(kind);
}

void Resume() {
  Profiler_SetPaused(false);
  g_DebugPaused = false;
  ResetStepRecord();
  if (!Window_IsFullscreen()) Window_BringToFront();
}

void Restart() {
  g_DebuggerRestarting = true;
  g_BreakpointsHeld = true;
  Breakpoints_Lift();
  Command_GameRestart();
  if (g_DebugPaused) Resume();
}

void CaptureHook(const char* text) {
  ServiceState& s = S();
  std::lock_guard<std::mutex> hold(CaptureMutex());
  if (!s.captureAllocated) {
    s.capture.reserve(kCaptureCapacity);
    s.captureAllocated = true;
  }
  const size_t n = std::strlen(text);
  if (s.capture.size() + n >= size_t(kCaptureCapacity - 1)) return;
  s.capture.append(text, n);
}

}  // namespace
}  // namespace debug_network_interface

using namespace debug_network_interface;

// ---------------------------------------------------------------------------
// Wire pieces

uint32_t DebugRequest::U32() {
  if (Left() < 4) {
    m_pos = m_size;
    m_exhausted = true;
    return 0;
  }
  const uint32_t v = WireU32(m_bytes + m_pos);
  m_pos += 4;
  return v;
}

uint64_t DebugRequest::U64() {
  if (Left() < 8) {
    m_pos = m_size;
    m_exhausted = true;
    return 0;
  }
  const uint64_t lo = WireU32(m_bytes + m_pos), hi = WireU32(m_bytes + m_pos + 4);
  m_pos += 8;
  return lo | hi << 32;
}

double DebugRequest::F64() {
  const uint64_t bits = U64();
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

bool DebugRequest::String(std::string* out) {
  out->clear();
  const uint32_t n = U32();
  if (m_exhausted) return false;
  if (n > Left()) {
    m_pos = m_size;
    m_exhausted = true;
    return false;
  }
  const char* text = reinterpret_cast<const char*>(m_bytes + m_pos);
  out->assign(text, strnlen(text, n));
  m_pos += n;
  return true;
}

bool DebugRequest::Bytes(uint32_t n, uint8_t** out) {
  *out = nullptr;
  if (m_exhausted) return false;
  if (n > Left()) {
    m_pos = m_size;
    m_exhausted = true;
    return false;
  }
  if (n > 0) {
    *out = static_cast<uint8_t*>(MemoryManager_Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(*out, m_bytes + m_pos, n);
  }
  m_pos += n;
  return true;
}

uint32_t DebugRequest::Count(size_t minBytes) {
  const uint32_t n = U32();
  const size_t fit = minBytes ? Left() / minBytes : Left();
  return uint32_t(std::min<size_t>(n, fit));
}

namespace debug_network_interface {
namespace {
void WriteRaw(IBuffer* reply, uint64_t v, int bytes) {
  ServiceState& s = S();
  if (s.refused) return;
  Debug_CountWork(1);
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * i));
  if (DebugWrite_Reserve(reply, bytes)) reply->WriteBytes(b, 1, bytes);
}
}  // namespace
}  // namespace debug_network_interface

void Debug_CountWork(int64_t units) {
  ServiceState& s = S();
  // Work that would pass the request's bound is not done: the request is
  // refused instead.
  if (s.requestUnits + units > kDebugRequestWorkMost) {
    s.refused = true;
    return;
  }
  s.requestUnits += units;
  s.passUnits += units;
}

bool Debug_RequestRefused() { return S().refused; }

bool DebugWrite_Reserve(IBuffer* reply, int64_t n) {
  ServiceState& s = S();
  if (s.refused) return false;
  // The buffer's own growth for raw writes is to the exact size: doubling
  // here keeps a long reply's writes linear, up to the reply's bound.
  const int64_t need = int64_t(reply->GetPosition()) + n;
  if (need > kDebugReplyMost || n < 0) {
    s.refused = true;
    return false;
  }
  if (need <= reply->GetSize()) return true;
  const int64_t grown = std::min(std::max<int64_t>(need, int64_t(reply->GetSize()) * 2), kDebugReplyMost);
  reply->Resize(int32_t(grown));
  if (need <= reply->GetSize()) return true;
  s.refused = true;  // no memory for it
  return false;
}

void DebugWrite_Bytes(IBuffer* reply, const void* bytes, int64_t n) {
  if (S().refused || n <= 0) return;
  Debug_CountWork((n >> 12) + 1);
  if (DebugWrite_Reserve(reply, n)) reply->WriteBytes(bytes, 1, int32_t(n));
}

void DebugWrite_U8(IBuffer* reply, uint32_t v) { WriteRaw(reply, v, 1); }
void DebugWrite_U16(IBuffer* reply, uint32_t v) { WriteRaw(reply, v, 2); }
void DebugWrite_U32(IBuffer* reply, uint32_t v) { WriteRaw(reply, v, 4); }
void DebugWrite_S32(IBuffer* reply, int32_t v) { WriteRaw(reply, uint32_t(v), 4); }
void DebugWrite_U64(IBuffer* reply, uint64_t v) { WriteRaw(reply, v, 8); }
void DebugWrite_F32(IBuffer* reply, double v) {
  const float f = float(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  WriteRaw(reply, bits, 4);
}
void DebugWrite_F64(IBuffer* reply, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  WriteRaw(reply, bits, 8);
}

void Debug_WriteString(IBuffer* reply, const char* text) { Debug_WriteStringCut(reply, text, SIZE_MAX); }

void Debug_WriteStringCut(IBuffer* reply, const char* text, size_t most) {
  if (!text) text = "<null>";
  if (S().refused) return;
  size_t n = strnlen(text, most == SIZE_MAX ? SIZE_MAX : most + 1);
  if (n > most) n = UTF8_WholeCharactersLength(text, most);
  DebugWrite_U32(reply, uint32_t(n + 1));
  DebugWrite_Bytes(reply, text, int64_t(n));
  DebugWrite_U8(reply, 0);
}

int32_t DebugWrite_Placeholder(IBuffer* reply) {
  const int32_t at = reply->GetPosition();
  DebugWrite_U32(reply, 0);
  return at;
}

void DebugWrite_Patch(IBuffer* reply, int32_t placeholder, uint32_t count) {
  const int32_t end = reply->GetPosition();
  reply->Seek(eBufferSeek_Start, placeholder);
  DebugWrite_U32(reply, count);
  reply->Seek(eBufferSeek_Start, end);
}

// ---------------------------------------------------------------------------
// Messages and the log capture

void Debug_AddMessage(int32_t kind, const char* format, ...) {
  ServiceState& s = S();
  char text[kMessageText];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  text[kMessageText - 1] = 0;
  std::lock_guard<std::mutex> hold(QueueMutex());
  if (s.messages.size() >= size_t(kMaxMessages)) {
    s.messageOverflow = true;
    return;
  }
  s.messages.push_back({uint32_t(kind), text});
}

void Debug_AddMessage(const char* text) { Debug_AddMessage(kDebugMessage_GameFlow, "%s", text ? text : ""); }

const char* Debug_GetQueuedMessages() {
  static std::string listing;
  std::lock_guard<std::mutex> hold(QueueMutex());
  listing.clear();
  for (const DebugMessage& m : S().messages) listing += std::to_string(m.kind) + ":" + m.text + "\n";
  return listing.c_str();
}

void Debug_ClearQueuedMessages() {
  std::lock_guard<std::mutex> hold(QueueMutex());
  S().messages.clear();
  S().messageOverflow = false;
}

void Debug_WriteCapturedLog(IBuffer* reply) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(CaptureMutex());
    text.swap(S().capture);
    S().capture.reserve(S().captureAllocated ? kCaptureCapacity : 0);
  }
  Debug_WriteString(reply, text.c_str());
}

void Debug_WritePendingError(IBuffer* reply) {
  ServiceState& s = S();
  Debug_WriteString(reply, s.havePendingError ? s.pendingError.c_str() : "");
  s.pendingError.clear();
  s.havePendingError = false;
}

namespace debug_network_interface {
namespace {

// The heap walk costs more than the rest of a status reply (a quarter of a
// loopback round trip): its figure is taken anew at most every 250 ms.
int64_t HeapBytesInUse() {
  static std::atomic<int64_t> s_bytes{0};
  static std::atomic<int64_t> s_when{INT64_MIN};
  const int64_t now = Clock_GetMicroseconds();
  const int64_t when = s_when.load(std::memory_order_relaxed);
  if (when == INT64_MIN || now - when >= 250000) {
    const struct mallinfo2 info = mallinfo2();
    s_bytes.store(int64_t(info.uordblks) + int64_t(info.hblkhd), std::memory_order_relaxed);
    s_when.store(now, std::memory_order_relaxed);
  }
  return s_bytes.load(std::memory_order_relaxed);
}

}  // namespace
}  // namespace debug_network_interface

void Debug_GetMemoryUsage(int64_t* inUse, int64_t* reserves, int64_t* peak) {
  const int64_t free = MemoryManager_GetPoolFreeBytes() + RValueSlot_GetFreeBytes();
  if (inUse) *inUse = HeapBytesInUse() - free;
  if (reserves) *reserves = free;
  if (peak) *peak = MemoryManager_GetPeakUsage();
}

void Debug_WriteMemoryFigures(IBuffer* reply) {
  int64_t inUse = 0, reserves = 0;
  Debug_GetMemoryUsage(&inUse, &reserves, nullptr);
  int64_t less = 0;
  if (g_DebugServer) less += int64_t(g_DebugServer->server.m_receive.size());
  if (S().reply) less += S().reply->GetSize();
  if (S().captureAllocated) less += kCaptureCapacity;
  DebugWrite_U32(reply, uint32_t(std::max<int64_t>(0, inUse - less)));
  DebugWrite_U64(reply, uint64_t(reserves));
}

bool Debug_OnDebuggerThread() { return t_onDebuggerThread; }

const std::string& Debug_LastLocalReply() { return S().lastLocalReply; }

DebugLinkFigures Debug_LinkFigures() {
  const ServiceState& s = S();
  DebugLinkFigures f = s.figures;
  f.requestsWaiting = s.requests.size();
  f.requestBytesWaiting = s.requestBytes;
  f.replyWaiting = s.replyWaiting;
  f.replyBufferBytes = s.reply ? s.reply->GetSize() : 0;
  return f;
}

void Debug_ResetLinkFigures() { S().figures = DebugLinkFigures{}; }

// ---------------------------------------------------------------------------
// Requests

bool Debug_SendReply(tgSocket* client, const uint8_t* bytes, size_t count) {
  if (!client) {
    S().lastLocalReply.assign(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  if (client->QueueSend(bytes, count) == long(count)) return true;
  // A reply refused would leave the debugger out of step: the connection
  // goes.
  g_pDebugConsole->Output("Debugger reply not sent whole: closing the connection\n");
  CloseClient(client);
  return false;
}

namespace debug_network_interface {
namespace {

// Serves one request of the debugger (its header checked).
void ServeRequest(tgSocket* client, const uint8_t* bytes, size_t count);

void Serve(tgSocket* client, const uint8_t* bytes, size_t count) {
  ServiceState& s = S();
  const int64_t start = Clock_GetMicroseconds();
  ServeRequest(client, bytes, count);
  s.passServeMicroseconds += Clock_GetMicroseconds() - start;
}

void ServeRequest(tgSocket* client, const uint8_t* bytes, size_t count) {
  ServiceState& s = S();
  s.requestUnits = 0;
  s.refused = false;
  s.unknownCommands = 0;
  const int32_t command = int32_t(WireU32(bytes + 12));
  switch (command) {
    case kDebugCmd_Status:
    case kDebugCmd_Instances:
    case kDebugCmd_Structs:
    case kDebugCmd_Watches:
    case kDebugCmd_GameState:
    case kDebugCmd_Arrays:
    case kDebugCmd_DsContents:
    case kDebugCmd_BufferData:
    case kDebugCmd_SetValue:
    case kDebugCmd_TexturePixels:
    case kDebugCmd_Batch:
      HandleCommand(client, command, bytes, count);
      return;
    case kDebugCmd_GameData: {
      IBuffer* reply = Reply();
      WriteHeader(reply, command);
      Debug_WriteGameData(reply);
      FinishAndSend(client, reply, command);
      return;
    }
    case kDebugCmd_UnderMouse: {
      IBuffer* reply = Reply();
      WriteHeader(reply, command);
      DebugWrite_U32(reply, uint32_t(S().underMouse));
      FinishAndSend(client, reply, command);
      return;
    }
    case kDebugCmd_DebugBlob: {
      IBuffer* reply = Reply();
      WriteHeader(reply, -1);
      Debug_WriteTGDebug(reply);
      g_pDebugConsole->Output("Debug_SendTGDebug: packet size %d\n", reply->GetPosition());
      FinishAndSend(client, reply, -1);
      return;
    }
    case kDebugCmd_Pause:
      Profiler_SetPaused(true);
      g_DebugPaused = true;
      ResetStepRecord();
      return;
    case kDebugCmd_Resume:
      Resume();
      return;
    case kDebugCmd_Step: {
      DebugRequest in(bytes + 16, count - 16);
      Step(in.U32());
      return;
    }
    case kDebugCmd_Breakpoints:
      SetBreakpoints(bytes, count);
      return;
    case kDebugCmd_Restart:
      Restart();
      return;
    case kDebugCmd_Quit:
      S().quit = true;
      g_pOutputConsole->Output("Got Debugger quit command\n");
      return;
    default:
      g_pOutputConsole->Output("ProcessDebugPacket called with unknown command %d\n", command);
      return;
  }
}

// Whether the debugger's connection is still one the server serves (a
// connection the server let go without telling the link no longer holds
// the debugger's place).
bool StillConnected(const tgSocket* client) {
  if (!g_DebugServer) return false;
  for (const tgSocket* c : g_DebugServer->server.m_clients.m_entries)
    if (c == client) return c->m_state == SocketState_Connected && !c->m_releasePending;
  return false;
}

bool PassHasRoom() {
  const ServiceState& s = S();
  return s.passUnits < kDebugRequestWorkMost / 2 && s.passBytes < kDebugReplyMost;
}

// The waiting reply, then the waiting requests, as far as this pass has
// room (a request is served whole, so a pass does at most its own share and
// one request's: one and a half requests' worth).
void ServeWaiting() {
  ServiceState& s = S();
  tgSocket* client = g_DebugServer ? g_DebugServer->trusted : nullptr;
  if (!client) {
    DropWaiting();
    return;
  }
  if (s.replyWaiting) {
    if (client->HasOut()) return;
    s.replyWaiting = false;
    Debug_SendReply(client, s.reply->GetData(), size_t(s.replyLength));
    ShrinkReply();
  }
  while (!s.requests.empty() && !s.replyWaiting && PassHasRoom() && g_DebugServer && g_DebugServer->trusted == client) {
    std::vector<uint8_t> request = std::move(s.requests.front());
    s.requests.pop_front();
    s.requestBytes -= request.size();
    Serve(client, request.data(), request.size());
  }
}

}  // namespace
}  // namespace debug_network_interface

void ProcessDebugPacket(tgSocket* client, const uint8_t* bytes, size_t count) {
  if (!bytes || count < 12) return;
  const uint32_t length = WireU32(bytes + 8);
  if (length < kDebugPacketMinSize || length > kDebugPacketMaxSize || count < kDebugPacketMinSize) {
    CloseClient(client);
    return;
  }
  count = std::min<size_t>(count, length);
  const int32_t command = int32_t(WireU32(bytes + 12));
  // A connection speaks only once it has shown the token (in-process callers,
  // with no client, are trusted).
  if (client && (!g_DebugServer || g_DebugServer->trusted != client)) {
    if (g_DebugServer && command == kDebugCmd_Token) {
      DebugRequest in(bytes + 16, count - 16);
      std::string token;
      if (in.String(&token) && TokensEqual(g_DebugServer->token, token)) {
        tgSocket* held = g_DebugServer->trusted;
        if (held && !StillConnected(held)) Debug_ConnectionClosed(held);
        if (g_DebugServer->trusted) {
          // One debugger at a time: the one that showed the token first.
          g_pOutputConsole->Output("Debugger refused: another debugger is connected: %s\n", client->m_address);
          CloseClient(client);
          return;
        }
        g_DebugServer->trusted = client;
        client->m_holdsPlace = true;
        DebuggerDestroyIPSocket();
        Debug_SetConnected(true);
        return;
      }
    }
    if (!g_DebugServer || g_DebugServer->server.NoteChurn(tgServer::Churn_Dropped))
      g_pOutputConsole->Output("Debugger refused: bad token\n");
    CloseClient(client);
    return;
  }
  // In-process callers are served at once. The debugger's requests are
  // served in order: at once while nothing waits and the pass has room,
  // else after those waiting.
  ServiceState& s = S();
  if (!client || (s.requests.empty() && !s.replyWaiting && PassHasRoom())) {
    Serve(client, bytes, count);
    return;
  }
  if (s.requestBytes + count > kDebugRequestsHeldMost) {
    g_pOutputConsole->Output("Debugger sends requests faster than it reads their replies (%zu bytes waiting): "
                             "closing the connection\n",
                             s.requestBytes);
    CloseClient(client);
    return;
  }
  s.requests.emplace_back(bytes, bytes + count);
  s.requestBytes += count;
}

// ---------------------------------------------------------------------------
// The service

void Debug_InitRemoteInterface() {
  if (g_CommandLine.debugServerPort >= 0) Debug_StartServer(g_CommandLine.debugServerPort, g_CommandLine.debugWait);
}

bool Debug_StartServer(int32_t port, bool wait) {
  if (g_DebugServer) return true;
  auto* holder = new DebugServer;
  // One debugger at a time (the connection that shows the token), beside
  // connections that have not yet. When the places are full, one that has
  // not finished the handshake is closed for a newcomer (see
  // tgServer::m_makeRoom): connections renewed as they close, silent or
  // stopping halfway through their answer, cannot keep the debugger out, nor
  // can a flood close it once it has answered the greeting. The listener (a
  // debugger server) is on the loopback only.
  holder->server.m_debuggerHandler.handshakeDone = Debug_HandshakeDone;
  holder->server.m_debuggerHandler.connectionClosed = Debug_ConnectionClosed;
  holder->server.m_debuggerHandler.packet = ProcessDebugPacket;
  holder->server.m_makeRoom = true;
  const int rc = holder->server.Start(eSocketType_tcp, port, kDebugConnectionsMax, true);
  if (rc != 0 || !holder->server.m_listen) {
    g_pOutputConsole->Output("Debug server: cannot listen on 127.0.0.1 port %d\n", int(port));
    delete holder;
    return false;
  }
  holder->port = holder->server.m_listen->m_port;
  MakeToken(holder->token);
  if (!WriteTokenFile(holder->token)) {
    g_pOutputConsole->Output("Debug server: cannot write the token file \"debugger.token\"\n");
    delete holder;
    return false;
  }
  g_DebugServer = holder;
  S().waitFlag = wait;
  S().breakpointsReceived = false;
  Console_SetCaptureHook(CaptureHook);
  g_pOutputConsole->Output("Debug server listening on 127.0.0.1 port %d\n", int(holder->port));
  return true;
}

tgServer* Debug_GetServer() { return g_DebugServer ? &g_DebugServer->server : nullptr; }
int32_t Debug_ServerPort() { return g_DebugServer ? g_DebugServer->port : -1; }
const char* Debug_ServerToken() { return g_DebugServer ? g_DebugServer->token : ""; }

void Debug_StopServer() {
  if (!g_DebugServer) return;
  Console_SetCaptureHook(nullptr);
  DebugServer* holder = g_DebugServer;
  {
    SocketLock lock;
    std::vector<tgSocket*> clients = holder->server.m_clients.m_entries;
    for (tgSocket* c : clients) {
      if (c == holder->server.m_listen) continue;
      holder->server.RemoveClient(c);
      c->Close();
      delete c;
    }
    holder->server.m_clients.m_entries.clear();
  }
  if (g_DebugConnected) Debug_SetConnected(false);
  Breakpoints_Lift();
  Breakpoints_Reset();
  g_DebugServer = nullptr;
  delete holder;
  DropWaiting();
  if (S().reply && S().reply->GetSize() > kReplyInitialSize) S().reply->Resize(kReplyInitialSize);
  g_DebugPaused = false;
  S().waitFlag = false;
}

void TickDebugger() {
  if (!g_DebugServer) return;
  ServiceState& s = S();
  const int64_t now = Clock_GetMicroseconds();
  g_DebugLastTickTime = now;
  Breakpoints_Lift();
  PollServer();
  Breakpoints_Apply();
  if (!g_DebugServer) return;
  if (s.waitFlag && !g_DebugPaused) s.waitFlag = false;
  if (s.pingEnabled && PingDue(s, now)) SendPing(now);
  if (g_DebugPaused) {
    UpdateInstanceUnderMouse();
  } else if (s.frameSamples.size() < size_t(kFrameSamples)) {
    s.frameSamples.push_back(GR_GetMeasuredFrameRate());
  }
  if (!g_DebugConnected && s.quit) KillServer();
}

bool Debug_BreakLoop() {
  g_DebugBreakRequest = false;
  if (!g_DebugServer) return false;
  g_DebugPaused = true;
  for (;;) {
    UpdateInstanceUnderMouse();
    g_DebugLastTickTime = Clock_GetMicroseconds();
    Run_Services().ProcessMessages();
    WaitOnServer(kPollMilliseconds);
    PollServer();
    if (g_DebugStep.kind >= 0) return true;
    if (!g_DebugPaused || !g_DebugServer || Run_Services().Run_WasQuitReceived()) return false;
  }
}

void Debug_SetPaused(bool paused) {
  Profiler_SetPaused(paused);
  g_DebugPaused = paused;
  ResetStepRecord();
  if (!paused && !Window_IsFullscreen()) Window_BringToFront();
}

void Debug_SetConnected(bool connected) {
  g_DebugConnected = connected;
  if (connected) {
    g_pOutputConsole->Output("Debugger connected\n");
    return;
  }
  if (g_DebugServer) g_DebugServer->trusted = nullptr;
  g_pOutputConsole->Output("Debugger disconnected\n");
  g_RunFrameState.waitEnabled = true;
  Profiler_SetEnabled(false);
}

bool Debug_IsConnected() { return g_DebugConnected; }

void Debug_HandshakeDone(tgSocket* client) {
  // The token's window starts now.
  if (client) client->m_acceptedAt = Clock_GetMicroseconds();
}

void Debug_ConnectionClosed(tgSocket* client) {
  if (!g_DebugServer || !client || g_DebugServer->trusted != client) return;
  DropWaiting();
  Debug_ClearBreakpoints();
  Debug_SetPaused(false);
  Debug_SetConnected(false);
}

void DebuggerDestroyIPSocket() {
  ServiceState& s = S();
  if (s.pingSocket >= 0) {
    g_pOutputConsole->Output("DebuggerDestroyIPSocket %d\n", int(s.pingSocket));
    if (s.pingSocket < kSocketTableSize) FreeSocket(s.pingSocket);
    s.pingSocket = -1;
  }
  s.pingEnabled = false;
}

void Debug_ClearBreakpoints() { Breakpoints_Reset(); }

void Debug_ReapplyAfterRestart() {
  if (!g_DebugServer || !g_DebuggerRestarting) {
    g_DebuggerRestarting = false;
    return;
  }
  g_DebuggerRestarting = false;
  g_BreakpointsHeld = false;
  Breakpoints_Apply();
}

bool Debug_IsStartPending() { return g_DebugServer && S().waitFlag; }

void Debug_WaitForDebugger() {
  if (!Debug_IsStartPending()) return;
  ServiceState& s = S();
  g_pOutputConsole->Output("Waiting for debugger to connect...\n");
  // Held paused meanwhile, so that the ticks keep the wait flag.
  g_DebugPaused = true;
  // Ends early when the wait flag goes (a debugger that left unpaused the game).
  while (Debug_IsStartPending() && !(g_DebugConnected && s.breakpointsReceived) && !Run_Services().Run_WasQuitReceived()) {
    WaitOnServer(kPollMilliseconds);
    TickDebugger();
    Run_Services().ProcessMessages();
  }
}

void Debug_StartThread() {
  ServiceState& s = S();
  Profiler_SetPaused(true);
  if (s.thread) return;
  g_DebugBreakRequest = false;
  s.stopRequest = false;
  s.thread = new std::thread([] {
    pthread_setname_np(pthread_self(), "Debugger Thread");
    ThreadMain();
  });
}

void Debug_StopThread() {
  ServiceState& s = S();
  Profiler_SetPaused(false);
  if (!s.thread) return;
  {
    std::lock_guard<std::mutex> hold(s.termMutex);
    s.stopRequest = true;
  }
  s.thread->join();
  delete s.thread;
  s.thread = nullptr;
}

bool Debug_HoldError(const char* text) {
  if (!Debug_IsConnected() || !g_DebugServer) return false;
  ServiceState& s = S();
  s.pendingError = text ? text : "";
  s.havePendingError = true;
  g_DebugStep.kind = -1;
  Debug_BreakLoop();
  s.pendingError.clear();
  s.havePendingError = false;
  return true;
}

// ---------------------------------------------------------------------------
// Watches

namespace debug_network_interface {
namespace {

// A fix-up position must be a whole word inside the code.
bool WordInside(uint64_t offset, uint32_t codeSize) { return offset % 4 == 0 && offset + 4 <= codeSize; }

void PutWord(uint8_t* code, uint64_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) code[offset + i] = uint8_t(v >> (8 * i));
}

// A watch runs on the game's thread to its end: a program that can loop
// (a branch back) would hold the game for ever, so it is not run.
bool BranchesBack(const VMBuffer& buffer) {
  for (int32_t offset = 0; offset + 4 <= buffer.m_size; offset += 4) {
    if (buffer.m_pOffsetIndex[offset / 4] < 0) continue;
    const uint32_t word = WireU32(buffer.m_pCode + offset);
    const uint32_t opcode = word >> 24;
    if ((opcode == 0xB6 || opcode == 0xB7 || opcode == 0xB8) && (int32_t(word << 9) >> 7) <= 0) return true;
  }
  return false;
}

void EvaluateWatch(VMBuffer* buffer, RValue* out) {
  ServiceState& s = S();
  RValue_Free(out);
  RValue_InitUnset(out);
  const bool quiet = g_VMQuietMode;
  const bool showErrors = Error_GetShowErrors();
  g_VMQuietMode = true;
  Error_SetShowErrors(false);
  g_VMEvalFailed = false;
  VMExec* current = g_pCurrentVMExec;
  CInstance* self = current ? current->pSelf : s.watchInstance;
  CInstance* other = current ? current->pOther : s.watchInstance;
  TGObjectBase* locals = current ? current->pLocals : nullptr;
  const int32_t stepKind = g_DebugStep.kind;
  g_DebugStep.kind = -1;
  // The top item is a value only when every way out of the code leaves one;
  // a program that ends with plain numbers leaves out unset.
  RValue numbers;
  numbers.flags = 0;
  RValue_InitUndefined(&numbers);
  VM_ExecuteBuffer(buffer, "watch", self, other, buffer->m_endsWithValue ? out : &numbers, locals, 0, nullptr, 0);
  g_pCurrentVMExec = current;
  g_DebugStep.kind = stepKind;
  if (g_VMEvalFailed) {
    RValue_Free(out);
    RValue_InitString(out, kUnableToEvaluate);
  }
  Error_SetShowErrors(showErrors);
  g_VMQuietMode = quiet;
}

}  // namespace
}  // namespace debug_network_interface

bool Debug_EvaluateProgram(DebugRequest& in, bool functionAtPlus4, RValue* out) {
  const auto fail = [out] {
    RValue_Free(out);
    RValue_InitString(out, kUnableToEvaluate);
    return false;
  };
  std::string text;
  in.String(&text);
  const uint32_t codeSize = in.U32();
  // A watch of a request runs within the request's work (a word an
  // instruction); a breakpoint's condition runs in the game's own time.
  if (!functionAtPlus4) {
    Debug_CountWork(int64_t(codeSize / 4) + 1);
    if (Debug_RequestRefused()) return fail();
  }
  uint8_t* code = nullptr;
  if (in.Exhausted() || !in.Bytes(codeSize, &code)) return fail();
  bool ok = true;
  const uint32_t groups = in.Count(8);
  for (uint32_t g = 0; g < groups && ok; ++g) {
    std::string name;
    if (!in.String(&name)) ok = false;
    const uint32_t refs = in.Count(8);
    for (uint32_t r = 0; r < refs && ok; ++r) {
      const int32_t kind = in.S32();
      const uint64_t at = uint64_t(in.U32()) + 4;
      if (!WordInside(at, codeSize)) {
        ok = false;
        break;
      }
      const uint32_t id = uint32_t(Variable_FindIndex(name.c_str(), kind));
      const uint32_t old = WireU32(code + at);
      PutWord(code, at, (old & 0xF8000000u) | (id & 0x07FFFFFFu));
    }
  }
  const uint32_t functions = ok ? in.Count(8) : 0;
  for (uint32_t f = 0; f < functions && ok; ++f) {
    std::string name;
    if (!in.String(&name)) ok = false;
    int32_t id = -1;
    Function_Find(name.c_str(), &id);
    const uint32_t refs = in.Count(4);
    for (uint32_t r = 0; r < refs && ok; ++r) {
      const uint64_t at = uint64_t(in.U32()) + (functionAtPlus4 ? 4 : 0);
      if (!WordInside(at, codeSize)) {
        ok = false;
        break;
      }
      PutWord(code, at, uint32_t(id));
    }
  }
  // The evaluation's debug strings, which push.ds (operand type 7) indexes:
  // they live for this evaluation only (the interpreter copies what it pushes).
  std::vector<std::string> debugStrings(ok ? in.Count(4) : 0);
  for (size_t i = 0; i < debugStrings.size() && ok; ++i) {
    if (!in.String(&debugStrings[i])) ok = false;
  }
  std::vector<const char*> debugStringTable(debugStrings.size());
  for (size_t i = 0; i < debugStrings.size(); ++i) debugStringTable[i] = debugStrings[i].c_str();
  const uint32_t stringRefs = ok ? in.Count(4) : 0;
  for (uint32_t i = 0; i < stringRefs && ok; ++i) {
    const uint32_t offset = in.U32();
    if (offset < 4 || !WordInside(uint64_t(offset) - 4, codeSize)) {
      ok = false;
      break;
    }
    PutWord(code, uint64_t(offset) - 4, 0xC0070000u);
  }
  if (!ok || in.Exhausted() || !code || Debug_OnDebuggerThread()) {
    if (code) MemoryManager_Free(code);
    return fail();
  }
  bool runs = false;
  {
    VMBuffer buffer(code, int32_t(codeSize));
    buffer.m_pDebugStrings = debugStringTable.data();
    buffer.m_debugStringCount = int32_t(debugStringTable.size());
    buffer.PrepareCode();
    runs = !buffer.m_refused && !BranchesBack(buffer);
    if (runs) EvaluateWatch(&buffer, out);
    buffer.FreeCode();
  }
  if (!runs) {
    MemoryManager_Free(code);
    return fail();
  }
  MemoryManager_Free(code);
  return true;
}

void Debug_EvaluateCondition(const uint8_t* program, int32_t length, RValue* out) {
  DebugRequest in(program, length > 0 ? size_t(length) : 0);
  VMExec* current = g_pCurrentVMExec;
  // A program that could not run counts as failed, as one whose run failed.
  if (!Debug_EvaluateProgram(in, true, out)) g_VMEvalFailed = true;
  g_pCurrentVMExec = current;
}

bool Debug_BreakpointStops(const uint32_t* address) {
  const Breakpoint* entry = Breakpoint_Find(address);
  if (!entry || !entry->condition) return true;
  RValue value;
  value.flags = 0;
  RValue_InitUnset(&value);
  Debug_EvaluateCondition(entry->condition, entry->conditionLength, &value);
  bool stop = true;
  if (RValue_GetKind(&value) != VALUE_STRING) stop = RValue_ToReal(&value) > 0.5;
  RValue_Free(&value);
  return stop;
}

// ---------------------------------------------------------------------------
// The interpreter's hooks

namespace debug_network_interface {
namespace {
bool ServerExists() { return g_DebugServer != nullptr; }
bool MainLoopRunning() { return Runtime_Services().IsGameRunning(); }
bool Restarting() { return g_DebuggerRestarting; }
}  // namespace
}  // namespace debug_network_interface

VMDebugHooks Debug_InterpreterHooks() {
  VMDebugHooks hooks = VM_NeutralDebugHooks();
  hooks.ServerExists = ServerExists;
  hooks.MainLoopRunning = MainLoopRunning;
  hooks.Tick = TickDebugger;
  hooks.BreakLoop = Debug_BreakLoop;
  hooks.EvaluateCondition = Debug_EvaluateCondition;
  hooks.SetPaused = Profiler_SetPaused;
  hooks.Restarting = Restarting;
  return hooks;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void Debug_StaticInit() {
  S();
  QueueMutex();
  CaptureMutex();
}

void Debug_StaticRelease() {
  Debug_StopThread();
  Debug_StopServer();
  ServiceState& s = S();
  delete s.reply;
  s.reply = nullptr;
}

// Tests: the ping's target, switched on (off by default).
void Debug_EnablePing(const char* address, int32_t port, int32_t socketId) {
  ServiceState& s = S();
  s.pingAddress = address ? address : "";
  s.pingPort = port;
  s.pingSocket = socketId;
  s.pingEnabled = true;
  s.pinged = false;
  s.lastPing = 0;
}
