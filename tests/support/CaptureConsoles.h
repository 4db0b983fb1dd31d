// Collects console output in tests: while an instance lives, the output and
// debug consoles write into its text.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Base/Base_Console.h"

// Collects what is written to the output and debug consoles while it lives.
class CaptureConsoles : public tagIConsole {
 public:
  CaptureConsoles() : m_output(g_pOutputConsole), m_debug(g_pDebugConsole) {
    g_pOutputConsole = this;
    g_pDebugConsole = this;
  }
  ~CaptureConsoles() override {
    g_pOutputConsole = m_output;
    g_pDebugConsole = m_debug;
  }
  CaptureConsoles(const CaptureConsoles&) = delete;
  CaptureConsoles& operator=(const CaptureConsoles&) = delete;

  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    text += line;
  }

  std::string text;

 private:
  tagIConsole* m_output;
  tagIConsole* m_debug;
};
