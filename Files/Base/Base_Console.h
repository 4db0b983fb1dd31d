// Log consoles: objects with one printf-like output operation.
//
// Three global consoles reach every diagnostic line of the engine:
//   g_pDebugConsole   engine diagnostics; also appends to the "-debugoutput" file
//   g_pOutputConsole  script output and shown errors; also appends to the "-output" file
//   g_pQuietConsole   start-up and loader messages; dropped unless "-debugoutput"
//                     is given, in which case it behaves like the debug console
//
// A TConsole line goes to, in order: the log-overlay callback (when one is
// installed), the debugger stream (when switched on), its log file (when one is
// named) and standard output (CR LF / LF CR pairs folded into LF, flushed).
// The global consoles may be used from any thread at any time, including
// before main and while the process exits.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct tagIConsole {
  constexpr tagIConsole() = default;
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

// Longest line a TConsole writes: longer text is cut to this many bytes.
constexpr size_t kConsoleLineMax = 4095;

// A console that sends each formatted line to the sinks. With the debug-log
// flag set it appends to the "-debugoutput" file, otherwise to the "-output" file.
class TConsole : public tagIConsole {
 public:
  constexpr explicit TConsole(bool debugLog) : m_debugLog(debugLog) {}
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void OutputV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  bool IsDebugLog() const { return m_debugLog; }

 private:
  uint8_t m_debugLog;
};

// A console that drops everything, until the "-debugoutput" takeover turns it
// into a debug console (see Console_Configure).
class DummyConsole : public tagIConsole {
 public:
  constexpr DummyConsole() = default;
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // With `on` set the console behaves as a TConsole with the debug-log flag set.
  void SetDebugTakeover(bool on) { m_takenOver.store(on, std::memory_order_release); }
  bool IsTakenOver() const { return m_takenOver.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_takenOver{false};
};

// Collects formatted text in one growing block (used to assemble error texts).
// The block starts at kInitialCapacity bytes and grows by the new piece's length
// plus 1,024 whenever the text, the piece and two spare bytes would not fit.
// Each piece is formatted into a per-call scratch of kScratchSize bytes, so a
// single piece is cut at kScratchSize - 1 bytes. Not shared between threads.
class TErrStreamConsole : public tagIConsole {
 public:
  static constexpr uint32_t kInitialCapacity = 102400;
  static constexpr size_t kScratchSize = 16384;

  TErrStreamConsole();
  ~TErrStreamConsole() override;
  TErrStreamConsole(const TErrStreamConsole&) = delete;
  TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // Appends a formatted piece; answers where the piece starts inside the text
  // (valid until the next append), or null when nothing was appended.
  const char* Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* AppendV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // The collected text; never null.
  const char* GetText() const { return m_pText ? m_pText : ""; }
  size_t GetLength() const { return m_length; }
  uint32_t GetCapacity() const { return m_capacity; }

 private:
  char* m_pText = nullptr;
  uint32_t m_capacity = 0;
  size_t m_length = 0;
};

// Receiver of every TConsole line for the debug overlay's log. The default
// receiver ignores the text. It is called under the console lock, so it must
// not wait for another thread that prints.
struct IConsoleLogCallback {
  virtual ~IConsoleLogCallback() = default;
  virtual void Log(const char* /*text*/) {}
};
// Installs the overlay's receiver; null removes it. Once this returns, the
// previous receiver is no longer called.
void Console_SetLogCallback(IConsoleLogCallback* callback);

// Receiver of every TConsole line for the debugger link's log capture (null:
// none). Called under the console lock like the overlay's receiver.
using ConsoleCaptureHook = void (*)(const char* text);
void Console_SetCaptureHook(ConsoleCaptureHook hook);

// Applies the command line: "-output" file (null: none), "-debugoutput" file
// (null: switch not given) and "-outputdebugstring". Giving a "-debugoutput"
// file turns the quiet console into a debug console; passing null turns it back.
// File names are UTF-8 and are copied.
void Console_Configure(const char* outputFile, const char* debugOutputFile, bool outputDebugString);

// The "OutputDebugOn" / "OutputDebugOff" switch of the debugger stream.
void Console_SetOutputDebugString(bool on);
bool Console_GetOutputDebugString();

// Streams standing in for standard output and the debugger stream (which goes
// to standard error here); null restores the default. Meant for tests.
void Console_SetStdoutStream(FILE* stream);
void Console_SetDebugStringStream(FILE* stream);
