// The debugger link as the game, the shell and the interpreter see it
// (Debug_NetworkInterface.cpp): the message queue, the per-frame tick, pause,
// step and the break loop, the debug server and its connection.
//
// There is no debug server unless the command line asks for one with
// "-debugserver <port>": it then listens on 127.0.0.1 only and writes a random
// token to "debugger.token" in the save area (mode 0600); a debugger's first
// request after the handshake must be command 0 carrying that token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Code/Code_Breakpoints.h"

struct RValue;
class tgSocket;
class tgServer;

// Set while the debugger link restarts the game; game end then does nothing
// and the breakpoints stay lifted.
extern bool g_DebuggerRestarting;

// Message kinds.
constexpr int32_t kDebugMessage_GameFlow = 2;

// Queues a printf-style message for the debugger (at most 511 characters;
// at most 4,096 messages until a status reply empties the queue).
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_AddMessage(const char* text);  // kind 2
// Tests: the messages queued so far, "kind:text" per line; and forgetting them.
const char* Debug_GetQueuedMessages();
void Debug_ClearQueuedMessages();

// The debug overlay's calls are in Debug_Overlay.h.
#include "Debug/Debug_Overlay.h"

// The debug server: a holder whose first field is the listening tgServer.
struct DebugServer;
extern DebugServer* g_DebugServer;
extern bool g_DebugConnected;
// The game is stopped: the main loop runs no frame.
extern bool g_DebugPaused;
// The step request (g_DebugStep) and the break request are the
// interpreter's (Code/Code_Breakpoints.h).

// Start-up ("Debug Init Remote Interface"): starts the debug server when the
// command line asked for one.
void Debug_InitRemoteInterface();
// Starts the server on 127.0.0.1 at port (0: any free one) and writes the
// token file. False (and no server) when the port cannot be had or the token
// cannot be written.
bool Debug_StartServer(int32_t port, bool wait);
// The port the server listens on, -1 without a server.
int32_t Debug_ServerPort();
// The token the first request must carry (32 hex digits), "" without a server.
const char* Debug_ServerToken();
// The listening server, null without one.
tgServer* Debug_GetServer();
// Closes every connection and the server.
void Debug_StopServer();

// Once per main-loop pass after the frame: polls the link with the
// breakpoints lifted. Without a server it only tests a pointer.
void TickDebugger();
// The main thread's wait while stopped in a script: serves the link (waiting
// on its sockets at most 16 ms a round) until resumed or stepped. True when a
// step was requested.
bool Debug_BreakLoop();
// Evaluates a watch program (the condition of a breakpoint) in quiet mode;
// a failed evaluation gives the string "Unable to evaluate".
void Debug_EvaluateCondition(const uint8_t* program, int32_t length, RValue* out);
// The break instruction's decision for the break word at `address`: true
// (stop) without an entry or without a condition, and when the condition
// yields more than 0.5 or fails to evaluate.
bool Debug_BreakpointStops(const uint32_t* address);
// The interpreter's hooks over this service (installed by start-up with
// VM_SetDebugHooks).
VMDebugHooks Debug_InterpreterHooks();

// A connection to the debug server that has answered the handshake: it
// counts as the debugger (Debug_IsConnected) only once its first request has
// shown the token, and is closed when that has not come within
// kDebugTokenWindowMicroseconds (a connection that has not answered the
// handshake by then goes too). Until then it holds no place: the server
// takes up to kDebugConnectionsMax connections, the debugger among them, and
// when they are all taken a new one closes one that has not finished the
// handshake (see tgServer::m_makeRoom: one whose answer stopped short first,
// then a silent one); a connection that has answered the greeting whole is
// never closed for a newcomer, and with none that may go the newcomer is
// refused.
// The places are many so that the debugger, between its connect and its
// answer to the greeting, outlasts several passes' worth of newcomers from a
// local program opening thousands of connections a second, and so that
// connections renewed as the window closes them rarely fill them.
constexpr int64_t kDebugTokenWindowMicroseconds = 2000000;
constexpr int32_t kDebugConnectionsMax = 256;
void Debug_HandshakeDone(tgSocket* client);
// A debug-server connection has closed: when it was the debugger, its
// breakpoints go, the game resumes and the link counts as disconnected.
void Debug_ConnectionClosed(tgSocket* client);

void Debug_SetPaused(bool paused);
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
void DebuggerDestroyIPSocket();
// The connection closed: breakpoints forgotten.
void Debug_ClearBreakpoints();
// The room-change driver between the old game's end and the new one's start:
// ends a debugger restart and applies the breakpoints again.
void Debug_ReapplyAfterRestart();
// True while the game waits for a debugger before its first room.
bool Debug_IsStartPending();
// Script preparation: with "-debugwait", ticks until a debugger has
// connected and sent its breakpoints.
void Debug_WaitForDebugger();
// The thread that serves the debugger link while the main thread waits in a
// modal dialog.
void Debug_StartThread();
void Debug_StopThread();
// The error report while a debugger is connected: the text becomes the
// pending error and the game stops in the break loop; true when held so.
bool Debug_HoldError(const char* text);
// Memory figures: heap in use less the pools' free bytes, those free bytes,
// and the memory manager's peak.
void Debug_GetMemoryUsage(int64_t* inUse, int64_t* reserves, int64_t* peak);

// The debugger link's side of a debugger client of the socket layer: one
// whole request (u32 0xBE11C0DE, u32 44, u32 total length, u32 command, ...)
// a client sent. Replies go back through the client; a null client (tests,
// fuzzing) sends nothing.
void ProcessDebugPacket(tgSocket* client, const uint8_t* bytes, size_t count);
// Sends a finished reply, all of it or the connection is closed.
bool Debug_SendReply(tgSocket* client, const uint8_t* bytes, size_t count);

// Tests: switches the ping on ("CVS:Ping" every half second to address:port
// through the socket-table slot socketId); it is off otherwise.
void Debug_EnablePing(const char* address, int32_t port, int32_t socketId);

void Debug_StaticInit();           // bytecode buffer registry, "g_ImGuiTextMutex"
void Debug_StaticRelease();

// The engine's debug text, in window pixels into the vertex builder's batch
// (inside the overlay's screen-space pass), with the built-in debug font.
// Draw: at most maxChars characters at (x, y) (truncated to whole pixels)
// scaled by (xscale, yscale); a tab moves the pen to the next multiple of 64;
// codes the font lacks (below 32, from 137) draw nothing and advance as a
// space. Returns the width drawn. DrawOutlined: printf-style text (cut at
// 2047 bytes) with a one-pixel outline; returns its width + 2, 0 for a null
// format. FillRect: an untextured rectangle. Width: the advance of at most
// maxChars characters at scale 1.
int32_t DebugText_Draw(float x, float y, float xscale, float yscale, uint32_t colour, const char* text,
                       int32_t maxChars);
int32_t DebugText_DrawOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void DebugText_FillRect(float x, float y, float width, float height, uint32_t colour);
int32_t DebugText_Width(const char* text, int32_t maxChars);
