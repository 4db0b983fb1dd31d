// Stand-ins for the Debug calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Debug/Debug_Main.h"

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
