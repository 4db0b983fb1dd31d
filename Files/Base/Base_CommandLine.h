// The runner's command line: the switches that set up a run, and the list of
// every token read, which scripts see through parameter_count and
// parameter_string.
//
// Two ways in share one switch table:
//  - ParseCommandLine reads one UTF-8 command line text and splits it into
//    tokens itself (blanks and control bytes separate tokens, a quote toggles
//    the in-quotes state and disappears, there is no escape character);
//  - ParseCommandLineArgs takes the tokens ready-made, one per argv element,
//    exactly as the process received them (quotes inside an element are kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Debug flags word values.
constexpr uint32_t kDebugFlags_Debug = 0x40000002u;       // "-debug"
constexpr uint32_t kDebugFlags_AudioDebug = 0x40000010u;  // ORed in by "-audiodebug"

// Window placement chosen by "-monitor".
constexpr int kMonitorMode_Main = 0;   // the primary monitor (also the default)
constexpr int kMonitorMode_Index = 1;  // the monitor numbered by monitorIndex
constexpr int kMonitorMode_Span = 2;   // span every monitor

// Every setting the command line writes. A string setting that was never given
// is std::nullopt; a value switch at the end of the line gives an empty string.
//
// Reset at the start of every parse (also when the line is missing):
// codeExecution, debugFlags, debugMode, nativeCallsOff, record, playback, noAudio,
// inAWindow, help and debugIgnoredFor. Everything else keeps its value from the previous parse (or the
// defaults below at process start), so a relaunch with a new line only
// changes what that line names.
struct CommandLineSettings {
  // 1: code objects run; 0 ("-oldexec"): none runs and every execution reports success.
  int codeExecution = 1;
  // Debug flags word: kDebugFlags_Debug from "-debug", kDebugFlags_AudioDebug ORed in by "-audiodebug".
  uint32_t debugFlags = 0;
  // The debug overlay's copy of the flags word, written by "-debug" only.
  uint32_t overlayDebugFlags = 0;
  bool debugMode = false;                      // "-debug"
  bool physicsAssertionHookInstalled = false;  // "-debug": the program entry installs the hook
  bool trace = false;                          // "-trace": script tracing in the interpreter
  bool vmTrace = false;                        // "-vmtrace"
  bool nativeCallsOff = false;                 // "-ext": plain native functions give 0 uncalled
  bool noErrors = false;                       // "-noerrors": run-time errors not shown in a dialog
  bool noAudio = false;                        // "-noaudio"
  bool inAWindow = false;                      // "-inawindow": clear the header's full-screen flag

  // Crash dumps: on with "-minidump", "-fullminidump" or "-headless";
  // fullMiniDump picks full-memory dumps over small ones.
  bool miniDump = false;
  bool fullMiniDump = false;
  bool outputDebugString = false;  // "-outputdebugstring"
  std::optional<std::string> miniDumpDir;  // "-minidumpdir"

  // The game data file. The program entry may set it to "data.win" beside the
  // executable before parsing; "-game" replaces it; "-debug" acts only while
  // it is still unset.
  std::optional<std::string> gameFile;
  // Set when "-debug" came after a game file was chosen (and so did
  // nothing): that game file. Reset at every parse.
  std::optional<std::string> debugIgnoredFor;
  std::optional<std::string> exitFile;  // "-exit": the game to run after this one ends
  std::optional<std::string> dir;          // "-dir": accepted, no effect
  std::optional<std::string> tgDebugPath;  // "-tgdebugpath": accepted, no effect

  // Input recording and playback share one file setting.
  bool record = false;    // "-record"
  bool playback = false;  // "-playback"
  std::optional<std::string> recordFile;

  bool steam = false;         // "-steam": external_define/_call/_free not registered
  bool networkDebug = false;  // "-networkdebug"
  // "-debugserver <port>": the debugger link listens on 127.0.0.1 at that
  // port (0: any free one, printed); -1 (the default): no debug server.
  int debugServerPort = -1;
  bool debugWait = false;  // "-debugwait": the game waits for the debugger before its first room

  std::optional<std::string> outputFile;  // "-output": the output console also writes here
  // "-debugoutput": when set, the quiet console takes over the debug console's
  // operations and the debug console also writes to this file (applied by the
  // program entry).
  std::optional<std::string> debugOutputFile;

  // "-headless": no dialogs, no file picker, no splash, no automatic garbage
  // collection, small crash dumps, and the outer main loop is not entered.
  bool headless = false;

  // "-profiledump <file> <seconds>": the frame profiler's report and the
  // seconds between its rewrites (0: only once, after the main loop).
  std::optional<std::string> profileDumpFile;
  int profileDumpInterval = 0;

  // "-sleepmargin": milliseconds; once given, the options file's value is ignored.
  int sleepMargin = 10;
  bool sleepMarginFromCommandLine = false;

  // "-multivb" / "-novb": the vertex-buffer method is fixed by the command line.
  bool vbMethodFromCommandLine = false;
  bool multiVB = false;
  bool noVB = false;

  bool manualVSync = false;    // "-manualvsync": alternate sync; options file's value ignored
  bool noDirectInput = false;  // "-nodirectinput"
  bool wallpaper = false;      // "-wallpaper": live-wallpaper mode

  int monitorMode = kMonitorMode_Main;  // "-monitor"
  int monitorIndex = 0;

  bool help = false;  // "--help" or "-h": the runner prints the switches and ends
};

extern CommandLineSettings g_CommandLine;

// Longest token kept; longer tokens are cut to this many bytes (the rest of the
// token is still consumed and dropped).
constexpr size_t kCommandLineTokenMax = 4095;

// Parses the UTF-8 command line text (nullptr: no command line, only the
// per-call resets happen and the parameter list is left alone).
void ParseCommandLine(const char* text);

// Parses argv: each of the argc elements is one token taken as it is.
// A null argv (or negative argc) counts as no command line.
void ParseCommandLineArgs(int argc, const char* const* argv);

// Reads the token starting at or after `position` in `text` into the token
// buffer, appends it to the parameter list and returns the position after its
// last byte. With nothing but separators (or nothing) left no token is added;
// the returned position is then the end of the text.
size_t ReadToken(size_t position, const char* text);

// The tokens of a command line text by the same rules as ParseCommandLine,
// without touching the parameter list or the token buffer.
std::vector<std::string> CommandLine_Split(const char* text);

// What "--help" prints: a usage line and a line for each switch worth
// telling (its values and what it does), in the switch table's order.
std::string CommandLine_HelpText();

// The token buffer: the token last read (empty when none was).
const char* CommandLine_LastToken();

// The parameter list behind parameter_count / parameter_string.
int CommandLine_ParameterCount();
// Entry n, or std::nullopt when n is negative or not below the count.
std::optional<std::string> CommandLine_ParameterString(int n);

// The decimal conversion used for integer values: leading blanks, an optional
// sign, then digits up to the first non-digit; no digits gives 0; values
// beyond the int range are clamped to it.
int CommandLine_ToInteger(const std::string& text);
