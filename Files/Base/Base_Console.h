// Log consoles: objects with one printf-like output operation.
#pragma once

#include <cstdarg>

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool IsAvailable() { return true; }
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Debug diagnostics (engine subsystems).
extern tagIConsole* g_pDebugConsole;
// Script output, statistics, shown errors; also writes to the "-output" file.
extern tagIConsole* g_pOutputConsole;
// Start-up and loader messages: dropped unless "-debugoutput" is given.
extern tagIConsole* g_pQuietConsole;
