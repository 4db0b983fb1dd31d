// The debugger message queue (see Debug_Main.h).
#include "Debug/Debug_Main.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Buffer/IBuffer.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_RValue.h"
#include "Debug/Debug_Profiler.h"
#include "Run/Run_Room.h"

// Messages for the debugger collect in one string until they are cleared, and the interpreter gets
// a table of functions through which it reaches the debugger service. The small wrappers in that
// table read the server pointer, the game's running state and this flag at the time of each call,
// so the table need not be rebuilt when they change.
bool g_DebuggerRestarting = false;

namespace {
// A static inside the function is built on first use, so a message may be queued even during
// another file's static initialisation.
std::string& Messages() {
  static std::string s_messages;
  return s_messages;
}
}  // namespace

void Debug_AddMessage(int32_t kind, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Kind 2 with the text start is stored as 2:start and a line break.
  Messages() += std::to_string(kind) + ":" + text + "\n";
}

const char* Debug_GetQueuedMessages() { return Messages().c_str(); }
void Debug_ClearQueuedMessages() { Messages().clear(); }

// ---------------------------------------------------------------------------
// The interpreter's hooks over the debugger service.

namespace Debug_Main_cpp {
namespace {

bool ServerExists() { return g_DebugServer != nullptr; }
bool MainLoopRunning() { return Run_IsGameRunning(); }
void EvaluateCondition(const uint8_t* bytes, int32_t length, RValue* out) {
  // The condition's bytes are wrapped, neither copied nor owned.
  IBuffer wrapper(const_cast<uint8_t*>(bytes), length, 3, 1, false);
  *out = Debug_EvaluateCondition(&wrapper);
}
bool Restarting() { return g_DebuggerRestarting; }

}  // namespace
}  // namespace Debug_Main_cpp

VMDebugHooks Debug_InterpreterHooks() {
  using namespace Debug_Main_cpp;
  // Starting from the neutral set leaves a usable default in any hook not assigned below.
  VMDebugHooks hooks = VM_NeutralDebugHooks();
  hooks.ServerExists = ServerExists;
  hooks.MainLoopRunning = MainLoopRunning;
  hooks.Tick = TickDebugger;
  hooks.BreakLoop = Debug_BreakLoop;
  hooks.EvaluateCondition = EvaluateCondition;
  hooks.SetPaused = Profiler_SetPaused;
  hooks.Restarting = Restarting;
  return hooks;
}
