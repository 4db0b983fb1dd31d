/*
 * Reports a fatal signal from inside the process that received it. Settings and the stack walker
 * are stored in globals first, then Crash_Install fixes the file path, the alternate stack and the
 * handlers, so Crash_SetDumpSettings has to run before it. When a signal arrives, CrashHandler
 * prints the script stack to standard output, has CreateCrashFile write the same stack to the
 * prepared path, and exits. The walker and the full-dump flag are read at crash time, so changing
 * them after the install still takes effect.
 */
#include "Base/Base_Crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem_ProcessFolder.h"

namespace {

bool g_dumpOnCrash = false;
bool g_fullDump = false;
std::string g_folder;

// A fixed array, so the handler can read the path without touching the heap; zero-initialised,
// hence an empty text until the first install.
char g_dumpPath[4096];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Parallel to kSignals: entry i holds the action that kSignals[i] had before the first install.
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
CrashStackWalker g_walker;
constexpr size_t kAltStackSize = 64 * 1024;
void* g_altStack = nullptr;

// --- async-signal-safe writing ---------------------------------------------

void WriteAll(int fd, const char* text, size_t n) {
  // write may accept only part of the text: if 4 of 10 bytes go out, the next pass starts 4
  // further on with n = 6. A result of zero or less drops the rest instead of looping forever.
  while (n > 0) {
    const ssize_t done = write(fd, text, n);
    if (done <= 0) return;
    text += done;
    n -= static_cast<size_t>(done);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void WriteDecimal(int fd, int64_t value) {
  char digits[24];
  size_t i = sizeof digits;
  const bool negative = value < 0;
  // Negating INT64_MIN directly would overflow. Adding 1 first avoids it: -5 becomes -4, then 4,
  // then 5 as an unsigned value.
  uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  // Digits are filled in from the end of the buffer; the body runs once even for zero, which
  // prints "0".
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) digits[--i] = '-';
  WriteAll(fd, digits + i, sizeof digits - i);
}

void WriteHex(int fd, uint64_t value, int minDigits) {
  char digits[16];
  int i = 16;
  // Pads with leading zeros until minDigits are written: 11 with a minimum of 8 gives "0000000b".
  // minDigits must not exceed 16, the size of the buffer.
  do {
    digits[--i] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0 || 16 - i < minDigits);
  WriteAll(fd, digits + i, static_cast<size_t>(16 - i));
}

// The call stack as debug_get_callstack lists it: "name:line+1", or the bare
// name for a frame without a line, one per line.
void WriteCallStack(int fd) {
  if (!g_walker.first || !g_walker.read) return;
  int count = 0;
  // The limit of 100 frames ends the walk even if a damaged list loops back on itself.
  for (const void* f = g_walker.first(); f && count < 100; ++count) {
    const char* name = nullptr;
    int32_t line = -1;
    f = g_walker.read(f, &name, &line);
    WriteText(fd, name ? name : "");
    if (line >= 0) {
      WriteText(fd, ":");
      // Stored lines count from zero, so 41 prints as 42. Widening before the addition keeps the
      // largest int32_t from overflowing.
      WriteDecimal(fd, static_cast<int64_t>(line) + 1);
    }
    WriteText(fd, "\n");
  }
}

void WriteFailingFunction(int fd) {
  const char* name = g_walker.failingFunction ? g_walker.failingFunction() : nullptr;
  if (!name) return;
  WriteText(fd, "Failing function is\n");
  WriteText(fd, name);
  WriteText(fd, "\n");
}

void WriteException(int fd, int sig, const void* address) {
  WriteText(fd, "Exception happened code=");
  WriteHex(fd, static_cast<uint32_t>(sig), 8);
  WriteText(fd, " address=0x");
  WriteHex(fd, reinterpret_cast<uintptr_t>(address), 1);
  WriteText(fd, "\n");
}

void CreateCrashFile(int sig, const void* address) {
  WriteText(STDOUT_FILENO, "CreateMiniDump called...\n");
  // Without blocking, and only into a regular file: a pipe or a device in the
  // dump folder's name must not hold the crash path.
  int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  struct stat st;
  // Checks the opened descriptor rather than the path, so the answer concerns the very file that
  // will be written.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    // Gives the message below a definite error number, since the open itself succeeded in this
    // case.
    errno = EINVAL;
  }
  if (fd < 0) {
    WriteText(STDOUT_FILENO, "CreateFile ");
    WriteText(STDOUT_FILENO, g_dumpPath);
    WriteText(STDOUT_FILENO, " failed. Error: ");
    WriteDecimal(STDOUT_FILENO, errno);
    WriteText(STDOUT_FILENO, " \n");
    return;
  }
  WriteException(fd, sig, address);
  WriteText(fd, "CSL stack frame is!\n");
  WriteCallStack(fd);
  WriteFailingFunction(fd);
  if (g_fullDump) {
    WriteText(fd, "pid=");
    WriteDecimal(fd, getpid());
    WriteText(fd, "\n");
  }
  close(fd);
  WriteText(STDOUT_FILENO, "Minidump created.\n");
  WriteText(STDOUT_FILENO, "Minidump filepath is ");
  WriteText(STDOUT_FILENO, g_dumpPath);
  WriteText(STDOUT_FILENO, ".\n");
}

void CrashHandler(int sig, siginfo_t* info, void*) {
  const void* address = info ? info->si_addr : nullptr;
  WriteText(STDOUT_FILENO, "\n");
  WriteText(STDOUT_FILENO, "Exception detected during headless!\n");
  WriteText(STDOUT_FILENO, "CSL stack frame is!\n");
  WriteCallStack(STDOUT_FILENO);
  WriteFailingFunction(STDOUT_FILENO);
  // Comes after the stack has been printed, so a file that can't be created costs only the file.
  if (g_dumpOnCrash) CreateCrashFile(sig, address);
  WriteText(STDOUT_FILENO, "ERROR!!! :: ");
  WriteException(STDOUT_FILENO, sig, address);
  FileSystem_RemoveProcessFolders();
  // _exit skips atexit handlers and static destructors, which would otherwise run on the crashed
  // process's state.
  _exit(1);
}

// A crash file id in the form of a UUID text.
void MakeId(char* out, size_t size) {
  unsigned char bytes[16] = {};
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool filled = false;
  if (fd >= 0) {
    filled = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    close(fd);
  }
  // A short read counts as a failure, and all 16 bytes are then generated. The process id sits in
  // the seed's upper half so that processes started in the same second differ; each byte is taken
  // from the top of the state, where this kind of generator mixes best.
  if (!filled) {
    uint64_t seed = static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  // Sets the UUID's version to 4 and its variant bits to binary 10: a byte 6 of 0xa7 becomes 0x47,
  // a byte 8 of 0xff becomes 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::snprintf(out, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

}  // namespace

void Crash_SetStackWalker(const CrashStackWalker& walker) { g_walker = walker; }

void Crash_SetDumpSettings(bool dumpOnCrash, bool fullDump, const char* folder) {
  g_dumpOnCrash = dumpOnCrash;
  g_fullDump = fullDump;
  g_folder = folder ? folder : "";
}

bool Crash_GetDumpOnCrash() { return g_dumpOnCrash; }
bool Crash_GetFullDump() { return g_fullDump; }

std::string Crash_MakeDumpPath(const char* folder, const char* id) {
  std::string path = folder ? folder : "";
  // "dumps" and "ab" give "dumps/ab.dmp"; an empty folder gets no slash, so the result stays
  // relative to the working directory.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += id ? id : "";
  path += ".dmp";
  return path;
}

bool Crash_Install() {
  if (!g_dumpOnCrash) return false;
  std::string folder = g_folder;
  if (folder.empty()) {
    const char* save = GetSavePrePend();
    folder = save ? save : "";
  }
  if (!folder.empty()) mkdir(folder.c_str(), 0755);  // one level; failure is ignored
  char id[40];
  MakeId(id, sizeof id);
  g_pDebugConsole->Output("minidump - %s\n", id);
  const std::string path = Crash_MakeDumpPath(folder.c_str(), id);
  std::snprintf(g_dumpPath, sizeof g_dumpPath, "%s", path.c_str());

  // Allocated once and reused by later installs. A stack overflow leaves no room on the normal
  // stack, so without this block the handler couldn't run for it.
  if (!g_altStack) g_altStack = std::malloc(kAltStackSize);
  if (g_altStack) {
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);
  }
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action{};
    action.sa_sigaction = CrashHandler;
    // SA_RESETHAND restores the default action on entry, so the same signal raised again inside
    // the handler kills the process instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // Only the first install saves the old actions. A repeated one would save CrashHandler itself,
    // and Crash_Uninstall would then put that back.
    sigaction(kSignals[i], &action, g_installed ? nullptr : &g_previous[i]);
  }
  g_installed = true;
  return true;
}

void Crash_Uninstall() {
  if (!g_installed) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

const char* Crash_GetDumpPath() { return g_dumpPath; }
