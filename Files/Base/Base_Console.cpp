// Log consoles and their output sinks.
#include "Base/Base_Console.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "FileSystem/FileSystem.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"

namespace {

// Holds an object that is built before any dynamic initialisation and never
// destroyed, so the consoles keep working for static destructors and for
// threads still printing while the process exits.
template <class T>
union Immortal {
  T value;
  template <class... Args>
  constexpr explicit Immortal(Args... args) : value(args...) {}
  ~Immortal() {}
};

constinit Immortal<TConsole> s_debugConsole{true};
constinit Immortal<TConsole> s_outputConsole{false};
constinit Immortal<DummyConsole> s_quietConsole{};

// Sink state. Everything but the debugger-stream switch is read and written
// under the sink lock.
struct SinkState {
  IConsoleLogCallback* callback;
  char* outputFile;       // "-output", malloc'ed, or null
  char* debugOutputFile;  // "-debugoutput", malloc'ed, or null
  FILE* stdoutStream;     // null: stdout
  FILE* debugStringStream;  // null: stderr
};
constinit SinkState s_sinks{nullptr, nullptr, nullptr, nullptr, nullptr};
constinit std::atomic<bool> s_outputDebugString{false};
// The debugger link's log capture (called with every line, under the sink lock).
constinit std::atomic<ConsoleCaptureHook> s_captureHook{nullptr};

// One lock serialises the sinks, so every line reaches every sink whole and all
// sinks see the lines in the same order. Built on first use and never destroyed.
Mutex& SinkLock() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* lock = new (storage) Mutex("Console");
  return *lock;
}

char* CopyName(const char* name) {
  if (!name) return nullptr;
  size_t n = std::strlen(name) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

void AppendToFile(const char* path, const char* text) {
  if (!path) return;
  // A regular file only: a pipe or a device named as a log would hold a
  // write for ever once nothing reads it.
  FILE* f = FileSystem_OpenRegularStream(path, "a+");
  if (!f) return;
  std::fputs(text, f);
  std::fclose(f);
}

// Copies text into out turning every CR LF and LF CR pair into one LF; any
// other character, a lone CR included, is copied as it is. out must hold
// strlen(text) + 1 bytes.
void FoldLineEnds(const char* text, char* out) {
  while (*text) {
    char c = text[0];
    if ((c == '\r' && text[1] == '\n') || (c == '\n' && text[1] == '\r')) {
      *out++ = '\n';
      text += 2;
    } else {
      *out++ = c;
      ++text;
    }
  }
  *out = '\0';
}

void WriteLine(bool debugLog, const char* format, va_list args) {
  if (!format) return;
  char text[kConsoleLineMax + 1];
  if (std::vsnprintf(text, sizeof text, format, args) < 0) return;

  char folded[sizeof text];
  FoldLineEnds(text, folded);

  std::lock_guard<Mutex> hold(SinkLock());
  if (s_sinks.callback) s_sinks.callback->Log(text);
  if (ConsoleCaptureHook capture = s_captureHook.load(std::memory_order_acquire)) capture(text);
  if (s_outputDebugString.load(std::memory_order_relaxed)) {
#ifdef _WIN32
    OutputDebugStringA(text);
#else
    FILE* dbg = s_sinks.debugStringStream ? s_sinks.debugStringStream : stderr;
    std::fputs(text, dbg);
    std::fflush(dbg);
#endif
  }
  AppendToFile(debugLog ? s_sinks.debugOutputFile : s_sinks.outputFile, text);
  FILE* out = s_sinks.stdoutStream ? s_sinks.stdoutStream : stdout;
  std::fputs(folded, out);
  std::fflush(out);
}

}  // namespace

tagIConsole* g_pDebugConsole = &s_debugConsole.value;
tagIConsole* g_pOutputConsole = &s_outputConsole.value;
tagIConsole* g_pQuietConsole = &s_quietConsole.value;

// ---------------------------------------------------------------------------
// TConsole

void TConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(m_debugLog != 0, format, args);
  va_end(args);
}

void TConsole::OutputV(const char* format, va_list args) { WriteLine(m_debugLog != 0, format, args); }

// ---------------------------------------------------------------------------
// DummyConsole

void DummyConsole::Output(const char* format, ...) {
  if (!IsTakenOver()) return;
  va_list args;
  va_start(args, format);
  WriteLine(true, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// TErrStreamConsole

TErrStreamConsole::TErrStreamConsole() {
  m_pText = static_cast<char*>(MemoryManager_Alloc(kInitialCapacity, __FILE__, __LINE__, false));
  if (m_pText) {
    m_pText[0] = '\0';
    m_capacity = kInitialCapacity;
  }
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager_Free(m_pText); }

void TErrStreamConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(format, args);
  va_end(args);
}

const char* TErrStreamConsole::Append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* piece = AppendV(format, args);
  va_end(args);
  return piece;
}

const char* TErrStreamConsole::AppendV(const char* format, va_list args) {
  if (!format) return nullptr;
  // Scratch on the caller's stack: each call formats into its own buffer.
  char scratch[kScratchSize];
  if (std::vsnprintf(scratch, sizeof scratch, format, args) < 0) return nullptr;
  size_t pieceLength = std::strlen(scratch);

  if (!m_pText || m_length + pieceLength + 2 >= m_capacity) {
    uint64_t grown = uint64_t(m_capacity) + pieceLength + 1024;
    if (!m_pText && grown < kInitialCapacity) grown = kInitialCapacity;
    // The capacity is 32-bit: a text that would outgrow it keeps what it has.
    if (grown > UINT32_MAX) return nullptr;
    char* text = static_cast<char*>(MemoryManager_Realloc(m_pText, size_t(grown), __FILE__, __LINE__));
    if (!text) return nullptr;  // the old text stays intact
    if (!m_pText) text[0] = '\0';
    m_pText = text;
    m_capacity = uint32_t(grown);
  }

  char* piece = m_pText + m_length;
  std::memcpy(piece, scratch, pieceLength + 1);
  m_length += pieceLength;
  return piece;
}

// ---------------------------------------------------------------------------
// Configuration

void Console_SetCaptureHook(ConsoleCaptureHook hook) {
  std::lock_guard<Mutex> hold(SinkLock());
  s_captureHook.store(hook, std::memory_order_release);
}

void Console_SetLogCallback(IConsoleLogCallback* callback) {
  std::lock_guard<Mutex> hold(SinkLock());
  s_sinks.callback = callback;
}

void Console_Configure(const char* outputFile, const char* debugOutputFile, bool outputDebugString) {
  // A log named on something other than a regular file (a pipe, a device, a
  // folder) is refused here, once, rather than line by line.
  const char* refused[2] = {};
  uint32_t bits = 0;
  for (const char** name : {&outputFile, &debugOutputFile}) {
    if (*name && FileSystem_GetAttributes(*name, &bits) &&
        (bits & (kFileAttribute_Directory | kFileAttribute_Device)) != 0) {
      refused[name == &outputFile ? 0 : 1] = *name;
      *name = nullptr;
    }
  }
  char* output = CopyName(outputFile);
  char* debugOutput = CopyName(debugOutputFile);
  {
    std::lock_guard<Mutex> hold(SinkLock());
    std::swap(s_sinks.outputFile, output);
    std::swap(s_sinks.debugOutputFile, debugOutput);
  }
  std::free(output);
  std::free(debugOutput);
  s_outputDebugString.store(outputDebugString, std::memory_order_relaxed);
  s_quietConsole.value.SetDebugTakeover(debugOutputFile != nullptr);
  for (const char* name : refused)
    if (name) g_pOutputConsole->Output("%s: not a regular file; no log is written there\n", name);
}

void Console_SetOutputDebugString(bool on) { s_outputDebugString.store(on, std::memory_order_relaxed); }

bool Console_GetOutputDebugString() { return s_outputDebugString.load(std::memory_order_relaxed); }

void Console_SetStdoutStream(FILE* stream) {
  std::lock_guard<Mutex> hold(SinkLock());
  s_sinks.stdoutStream = stream;
}

void Console_SetDebugStringStream(FILE* stream) {
  std::lock_guard<Mutex> hold(SinkLock());
  s_sinks.debugStringStream = stream;
}
