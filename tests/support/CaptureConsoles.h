// Collects console output in tests: a console that keeps what is written to
// it, and one that while it lives takes the place of the output and debug
// consoles.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Base/Base_Console.h"

// Keeps everything written to it in `text`. Subclasses may sort or trim the
// lines by overriding Add.
class TextConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    Add(line);
  }

  std::string text;

 protected:
  virtual void Add(const char* line) { text += line; }
};

// Collects what is written to the output and debug consoles while it lives.
class CaptureConsoles : public TextConsole {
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

 private:
  tagIConsole* m_output;
  tagIConsole* m_debug;
};
