// Stand-ins for the Debug calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Debug/Debug_Main.h"

// No debugger link: nothing pending, nothing connected.
void TickDebugger() {}
void Debug_AddMessage(const char*) {}
void Debug_ResetGameEndHold() {}
bool Debug_IsConnected() { return false; }
void Debug_StartThread() {}
void Debug_StopThread() {}
bool Debug_IsStartPending() { return false; }
void MemoryManager_CountFrame() {}
void Debug_StaticInit() {}
void Debug_StaticRelease() {}
