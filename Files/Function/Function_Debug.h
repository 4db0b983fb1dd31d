// The built-ins that talk to the engine rather than to game data: debug
// messages, the debug overlay's switches, debug commands by name
// (debug_event), the garbage collector's switches and statistics, and the
// game speed.
#pragma once

#include <cstdint>

struct RValue;

// The run-time switches that debug commands change (Runtime_DebugFlags) are
// the runtime's.
#include "Code/Code_Runtime.h"

// Writes one debug message on the output console: a string as it is, any
// other value in its display form. A text longer than 1024 bytes goes out in
// pieces of 1023 bytes and a last piece with the line end; unless the game is
// quiet the message is also queued for the debugger.
void Debug_ShowMessage(const RValue* value);

// What the debug command "CrashNow" does: by default the process fails at
// once through the crash path (abort, which the crash handler reports when
// installed). Tests install their own; null restores the default.
using DebugCrashAction = void (*)();
void Debug_SetCrashAction(DebugCrashAction action);

// The process's private memory in bytes (Private_Clean + Private_Dirty of
// /proc/self/smaps_rollup, or of the text at `path` when given), -1 when it
// cannot be read.
int64_t Debug_GetPrivateMemory(const char* path = nullptr);

// Registration, each group at its place in the family's order: the messages,
// overlay and debug_event; the collector built-ins; the game speed.
void DebugMessage_RegisterFunctions();
void GCBuiltins_RegisterFunctions();
void GameSpeed_RegisterFunctions();

