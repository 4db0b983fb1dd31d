// Placeholder consoles; the full console implementation replaces this file.
#include "Base/Base_Console.h"

#include <cstdio>

namespace {
struct StdoutConsole final : tagIConsole {
  void Output(const char* format, ...) override {
    if (!format) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
  }
};
struct SilentConsole final : tagIConsole {
  void Output(const char*, ...) override {}
};
StdoutConsole s_debug, s_output;
SilentConsole s_quiet;
}  // namespace

tagIConsole* g_pDebugConsole = &s_debug;
tagIConsole* g_pOutputConsole = &s_output;
tagIConsole* g_pQuietConsole = &s_quiet;
