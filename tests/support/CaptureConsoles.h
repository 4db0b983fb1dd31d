// Collects console output in tests: a console that keeps what is written to
// it, and one that while it lives takes the place of the output and debug
// consoles.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "Base/Base_Console.h"

// Keeps everything written to it in `text`. Subclasses may sort or trim the
// lines by overriding Add. The engine's threads (sockets, HTTP requests, job
// workers, the mixer) log through the consoles too: lines are added under a
// lock, and a test that reads while such a thread may still write reads
// through Text and empties through Clear.
class TextConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(m_textLock);
    Add(line);
  }
  std::string Text() const {
    std::lock_guard<std::mutex> hold(m_textLock);
    return text;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_textLock);
    text.clear();
  }

  std::string text;

 protected:
  virtual void Add(const char* line) { text += line; }

 private:
  mutable std::mutex m_textLock;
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
