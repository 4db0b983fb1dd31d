// Stand-ins for the Debug calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Debug/Debug_Main.h"

// No debugger link and no overlay: nothing pending, nothing shown.
void DebugOverlay_BeginScope(uint32_t, const char*) {}
void DebugOverlay_EndScope() {}
bool DebugOverlay_WantsKeyboard() { return false; }
bool DebugOverlay_WantsMouse() { return false; }
void DebugOverlay_AddChar(uint32_t) {}
void DebugOverlay_BeginScreenPass() {}
void DebugOverlay_EndScreenPass() {}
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
// No overlay batch: debug text draws nothing.
void DebugText_DrawOutlined(float, float, uint32_t, uint32_t, const char*, ...) {}
void DebugText_FillRect(float, float, float, float, uint32_t) {}
