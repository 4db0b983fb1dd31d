// The crash path: when dump-on-crash is set ("-minidump", "-fullminidump",
// "-headless"), fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) run a
// handler on its own stack that prints the script call stack, writes a text
// crash file into the dump folder and ends the process with exit code 1.
//
// Everything the handler needs (the file's path included) is prepared when the
// handler is installed: inside the handler only async-signal-safe calls run.
#pragma once

#include <cstdint>
#include <string>

// The script call stack the crash report lists, innermost frame first. Both
// functions run inside the signal handler, so they only read memory: `first`
// gives the innermost frame (null when no script runs), `read` fills in a
// frame's name and line (negative: none) and gives its caller's frame.
// Start-up installs the script runtime's frame list; without one the report
// lists no frames. `failingFunction`, also read inside the handler, names the
// function the bytecode interpreter runs (null when it runs none); the report
// then adds "Failing function is" and that name.
struct CrashStackWalker {
  const void* (*first)() = nullptr;
  const void* (*read)(const void* frame, const char** name, int32_t* line) = nullptr;
  const char* (*failingFunction)() = nullptr;
};
void Crash_SetStackWalker(const CrashStackWalker& walker);

// Dump settings from the command line. A null or empty folder means the save
// area's folder.
void Crash_SetDumpSettings(bool dumpOnCrash, bool fullDump, const char* folder);
bool Crash_GetDumpOnCrash();
bool Crash_GetFullDump();

// The crash file's path for a folder and an id: folder, a slash unless the
// folder already ends with a slash or a backslash, the id and ".dmp".
std::string Crash_MakeDumpPath(const char* folder, const char* id);

// Installs the signal handlers when dump-on-crash is set; false otherwise.
// Creates the dump folder (one level) and picks the crash file's name.
bool Crash_Install();
// Puts the previous signal handlers back.
void Crash_Uninstall();
// The path the crash file will be written to ("" before Crash_Install).
const char* Crash_GetDumpPath();
