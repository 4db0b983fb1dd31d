// The debugger link as the game commands and the shell see it. The message
// queue is kept here (Debug_Main.cpp) until the link lands; the rest stands
// in (Debug_Stubs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdint>

// Set while the debugger link restarts the game; game end then does nothing.
extern bool g_DebuggerRestarting;

// Message kinds.
constexpr int32_t kDebugMessage_GameFlow = 2;

// Queues a message for the connected debugger (kept in a list that
// Debug_GetQueuedMessages shows until the link lands).
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The messages queued so far, "kind:text" per line; and forgetting them.
const char* Debug_GetQueuedMessages();
void Debug_ClearQueuedMessages();

// ---------------------------------------------------------------------------
// The debugger link (stand-ins in Debug_Stubs.cpp); the debug overlay's
// calls are in Debug_Overlay.h.
#include "Debug/Debug_Overlay.h"
void TickDebugger();
void Debug_AddMessage(const char* text);
void Debug_ResetGameEndHold();
// True while the debugger link is connected.
bool Debug_IsConnected();

// The debugger link's side of a debugger client of the socket layer.
class tgSocket;
class IBuffer;
// One debugger packet (u32 0xBE11C0DE, u32 44, total size, ...) a client
// sent; replies go back through the client's Send.
void ProcessDebugPacket(tgSocket* client, std::vector<uint8_t>* replyBuffer, const uint8_t* bytes, size_t count);
// Releases the debugger's ping socket.
void DebuggerDestroyIPSocket();
void Debug_SetConnected(bool connected);
void Debug_ResetBreakpoints();
void Debug_SetPaused(bool paused);
// The thread that serves the debugger link while the main thread waits in a
// modal dialog.
void Debug_StartThread();
void Debug_StopThread();

// True when a debugger is expected to start the game.
bool Debug_IsStartPending();
void MemoryManager_CountFrame();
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

// ---------------------------------------------------------------------------
// The debugger service as the interpreter's break and debug loop use it
// (stand-ins at the end of Debug_Stubs.cpp until the link lands).
struct RValue;
// The holder of the server that listens for the debugger; null: none (the
// interpreter then runs its normal loop).
struct DebugServer;
extern DebugServer* g_DebugServer;
// Set while the debugger holds the game stopped.
extern bool g_DebugPaused;
// The main thread's wait while stopped in a script; true when a step was asked.
bool Debug_BreakLoop();
// Evaluates a breakpoint condition program held in `buffer`; its value.
RValue Debug_EvaluateCondition(IBuffer* buffer);
// The interpreter's hooks over the service above, TickDebugger and the
// profiler's pause (installed by start-up with VM_SetDebugHooks).
struct VMDebugHooks;
VMDebugHooks Debug_InterpreterHooks();
