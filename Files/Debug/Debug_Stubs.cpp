// Stand-ins for the Debug calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Debug/Debug_Main.h"

#include "Code/Code_RValue.h"

// No debugger link: nothing pending, nothing connected.
void TickDebugger() {}
void Debug_AddMessage(const char*) {}
void Debug_ResetGameEndHold() {}
bool Debug_IsConnected() { return false; }
// No debugger link: its packets are dropped and its state changes go nowhere.
void ProcessDebugPacket(tgSocket*, std::vector<uint8_t>*, const uint8_t*, size_t) {}
void DebuggerDestroyIPSocket() {}
void Debug_SetConnected(bool) {}
void Debug_ResetBreakpoints() {}
void Debug_SetPaused(bool) {}
void Debug_StartThread() {}
void Debug_StopThread() {}
bool Debug_IsStartPending() { return false; }
void MemoryManager_CountFrame() {}
void Debug_StaticInit() {}
void Debug_StaticRelease() {}

// ---------------------------------------------------------------------------
// The debugger service the interpreter's break path uses: no server, never
// stopped, and conditions that evaluate to undefined.
DebugServer* g_DebugServer = nullptr;
bool g_DebugPaused = false;
bool Debug_BreakLoop() { return false; }
RValue Debug_EvaluateCondition(IBuffer*) {
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  return value;
}
