// The debugger message queue (see Debug_Main.h).
#include "Debug/Debug_Main.h"

#include <cstdarg>
#include <cstdio>
#include <string>

bool g_DebuggerRestarting = false;

namespace {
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
  Messages() += std::to_string(kind) + ":" + text + "\n";
}

const char* Debug_GetQueuedMessages() { return Messages().c_str(); }
void Debug_ClearQueuedMessages() { Messages().clear(); }
