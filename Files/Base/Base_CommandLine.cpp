// The runner's command line: token reader, switch table and parameter list.
#include "Base/Base_CommandLine.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

// Turns the command line into g_CommandLine and a list of parameters. Both entry points reset part
// of the settings, wrap their input in a TokenSource and hand it to Parse, which compares each
// token with the switch table and runs the matching action. An action that needs a value pulls
// further tokens from the same source, so values are consumed in the order they stand. Every token
// passes through one shared buffer that holds only the latest one, and each finished token is also
// added to the parameter list, whether or not it was a known switch. CommandLine_Split and
// CommandLine_ToInteger stand apart and touch none of this state.
CommandLineSettings g_CommandLine;

namespace {

// The token last read, zero-terminated.
char g_TokenBuffer[kCommandLineTokenMax + 1];
// Stays at or below kCommandLineTokenMax; the buffer's one extra byte leaves room for the
// terminator.
size_t g_TokenLength = 0;

// Every token read, switches and values alike; entry 0 is normally the
// executable. Grows as needed, so a long line cannot overrun it.
std::vector<std::string> g_Parameters;

// Also run ahead of reads that find nothing, so that CommandLine_LastToken then gives an empty
// text and not the token before.
void ClearToken() {
  g_TokenLength = 0;
  g_TokenBuffer[0] = '\0';
}

// Adds a byte to the token; bytes beyond the buffer's room are dropped.
void PutTokenByte(char c) {
  // An overlong token is cut short, not split: its remaining bytes are still consumed, so they do
  // not turn up as the next token.
  if (g_TokenLength < kCommandLineTokenMax) g_TokenBuffer[g_TokenLength++] = c;
}

void FinishToken() {
  g_TokenBuffer[g_TokenLength] = '\0';
  g_Parameters.emplace_back(g_TokenBuffer, g_TokenLength);
}

// The blank and the control bytes below it. Zero is left out so that loops skipping separators
// stop at the end of the text, and the unsigned parameter keeps bytes from 0x80 up, as in UTF-8,
// from counting as separators.
bool IsSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }

// Reads one token from the text; `read` tells whether one was found.
size_t ReadTextToken(size_t position, const char* text, bool& read) {
  read = false;
  ClearToken();
  // The position must lie within the text, its terminator included, since the text is indexed
  // without a length.
  if (text == nullptr || text[position] == '\0') return position;
  while (IsSeparator(static_cast<unsigned char>(text[position]))) ++position;
  // Trailing separators were skipped but there is no token: `read` stays false and nothing joins
  // the parameter list.
  if (text[position] == '\0') return position;

  // Quotes only switch separators off and on and are themselves dropped, wherever they stand: a"b
  // c"d gives the single token ab cd. A missing closing quote runs the token to the end of the
  // text.
  bool inQuotes = false;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(text[position]);
    if (c == '\0' || (!inQuotes && IsSeparator(c))) break;
    if (c == '"')
      inQuotes = !inQuotes;
    else
      PutTokenByte(static_cast<char>(c));
    ++position;
  }
  // Reached for a pair of quotes with nothing between them too, which counts as a found, empty
  // token.
  FinishToken();
  read = true;
  return position;
}

// Where the switch table takes its tokens from: a command line text that is
// split here, or argv elements that are already tokens.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // Whether anything is left to read.
  virtual bool HasMore() const = 0;
  // Reads the next token into the token buffer and the parameter list;
  // false when only separators were left.
  virtual bool Next() = 0;
};

// Keeps only the pointer, so the text must outlive the source and must not be null;
// ParseCommandLine tests for that before building one.
class TextTokenSource final : public TokenSource {
 public:
  explicit TextTokenSource(const char* text) : m_text(text) {}
  bool HasMore() const override { return m_text[m_position] != '\0'; }
  bool Next() override {
    bool read = false;
    m_position = ReadTextToken(m_position, m_text, read);
    // With only blanks left, HasMore is still true but this gives false; the position has moved to
    // the end, so the caller's loop finishes.
    return read;
  }

 private:
  const char* m_text;
  size_t m_position = 0;
};

// Each argv element is one token as it stands: blanks and quotes inside it are kept, as they are
// not split or stripped a second time.
class ArgvTokenSource final : public TokenSource {
 public:
  ArgvTokenSource(int argc, const char* const* argv) : m_argc(argc), m_argv(argv) {}
  bool HasMore() const override { return m_index < m_argc; }
  bool Next() override {
    ClearToken();
    if (m_index >= m_argc) return false;
    // The index advances before the null test, so a null element is passed over and cannot hold up
    // Parse's loop.
    const char* arg = m_argv[m_index++];
    if (arg == nullptr) return false;
    for (const char* p = arg; *p != '\0'; ++p) PutTokenByte(*p);
    FinishToken();
    return true;
  }

 private:
  int m_argc;
  const char* const* m_argv;
  int m_index = 0;
};

// A switch's value: the next token, or the empty string when none is left.
std::string ReadValue(TokenSource& source) {
  // The next token is taken whatever it looks like: in "-game -debug" the data file becomes
  // "-debug" and debugging is not switched on. The value is copied because the next read
  // overwrites the buffer.
  if (source.HasMore() && source.Next()) return std::string(g_TokenBuffer, g_TokenLength);
  return std::string();
}

using SwitchAction = void (*)(CommandLineSettings& s, TokenSource& source);

// A switch, and how the help shows it: the words its values take, and what
// it does (null: accepted for old command lines but doing nothing worth
// telling, not shown).
struct Switch {
  const char* name;
  SwitchAction action;
  const char* values = nullptr;
  const char* help = nullptr;
};

void Ignore(CommandLineSettings&, TokenSource&) {}

void AskForHelp(CommandLineSettings& s, TokenSource&) { s.help = true; }

// Parse runs the first entry whose name matches, and the help lists the entries in this order,
// leaving out those without a help text. An entry whose action reads values must read as many as
// its `values` text shows.
const Switch kSwitches[] = {
    {"--help", AskForHelp, nullptr, "prints this list and ends (also -h)"},
    {"-h", AskForHelp},
    {"-debug",
     [](CommandLineSettings& s, TokenSource&) {
       // A game file already chosen ("data.win" beside the executable or an
       // earlier "-game") turns debugging off; start-up says so.
       if (s.gameFile.has_value()) {
         // Order decides: "-debug -game a.win" turns debugging on, while "-game a.win -debug"
         // leaves it off and notes a.win here.
         s.debugIgnoredFor = s.gameFile;
         return;
       }
       s.debugMode = true;
       s.debugFlags = kDebugFlags_Debug;
       s.overlayDebugFlags = kDebugFlags_Debug;
       s.physicsAssertionHookInstalled = true;
     }, nullptr,
     "the debug overlay; only while no data file is chosen (no data.win beside the runner, and before -game)"},
    {"-trace", [](CommandLineSettings& s, TokenSource&) { s.trace = true; }, nullptr,
     "traces the scripts the interpreter runs"},
    {"-vmtrace", [](CommandLineSettings& s, TokenSource&) { s.vmTrace = true; }},
    {"-ext", [](CommandLineSettings& s, TokenSource&) { s.nativeCallsOff = true; }, nullptr,
     "native extension functions are not called (they give 0)"},
    {"-noerrors", [](CommandLineSettings& s, TokenSource&) { s.noErrors = true; }, nullptr,
     "run-time errors are not shown in a box"},
    {"-oldexec", [](CommandLineSettings& s, TokenSource&) { s.codeExecution = 0; }, nullptr,
     "no game code runs (events and scripts are skipped)"},
    {"-noaudio", [](CommandLineSettings& s, TokenSource&) { s.noAudio = true; }, nullptr,
     "no sound device"},
    {"-inawindow", [](CommandLineSettings& s, TokenSource&) { s.inAWindow = true; }, nullptr,
     "a full-screen game starts in a window"},
    {"-minidump",
     [](CommandLineSettings& s, TokenSource&) {
       s.miniDump = true;
       s.fullMiniDump = false;
     }, nullptr,
     "a crash writes a report file (in the save area, or the -minidumpdir folder)"},
    {"-fullminidump",
     [](CommandLineSettings& s, TokenSource&) {
       // Both dump switches write both fields, so the later one on the line wins.
       s.miniDump = true;
       s.fullMiniDump = true;
     }, nullptr,
     "as -minidump"},
    {"-outputdebugstring", [](CommandLineSettings& s, TokenSource&) { s.outputDebugString = true; }, nullptr,
     "console output also goes to standard error"},
    {"-minidumpdir", [](CommandLineSettings& s, TokenSource& src) { s.miniDumpDir = ReadValue(src); }, "<folder>",
     "the folder for crash reports"},
    {"-game", [](CommandLineSettings& s, TokenSource& src) { s.gameFile = ReadValue(src); }, "<file>",
     "the data file to run"},
    {"-exit", [](CommandLineSettings& s, TokenSource& src) { s.exitFile = ReadValue(src); }, "<file>",
     "the data file to run after this game ends"},
    {"-dir", [](CommandLineSettings& s, TokenSource& src) { s.dir = ReadValue(src); }},
    {"-tgdebugpath", [](CommandLineSettings& s, TokenSource& src) { s.tgDebugPath = ReadValue(src); }},
    {"-record",
     [](CommandLineSettings& s, TokenSource& src) {
       s.record = true;
       s.recordFile = ReadValue(src);
     }, "<file>",
     "records every step's input into the file"},
    {"-playback",
     [](CommandLineSettings& s, TokenSource& src) {
       s.playback = true;
       // Recording and playback share this one file name; given both switches, the later name
       // replaces the earlier.
       s.recordFile = ReadValue(src);
     }, "<file>",
     "plays back the input recorded in the file"},
    {"-steam", [](CommandLineSettings& s, TokenSource&) { s.steam = true; }, nullptr,
     "external_define, external_call and external_free are not registered"},
    {"-software", Ignore},
    {"-intel", Ignore},
    {"-audiodebug", [](CommandLineSettings& s, TokenSource&) { s.debugFlags |= kDebugFlags_AudioDebug; }, nullptr,
     "the debug overlay's audio view"},
    {"-networkdebug", [](CommandLineSettings& s, TokenSource&) { s.networkDebug = true; }, nullptr,
     "network debug messages"},
    {"-debugserver",
     [](CommandLineSettings& s, TokenSource& src) {
       const int port = CommandLine_ToInteger(ReadValue(src));
       // A port outside 0 to 65535, such as 70000, becomes -1. A missing value or one without
       // digits reads as 0, which is within the range.
       s.debugServerPort = port >= 0 && port <= 65535 ? port : -1;
     }, "<port>",
     "the debugger link on 127.0.0.1 (port 0: any free one, printed)"},
    {"-debugwait", [](CommandLineSettings& s, TokenSource&) { s.debugWait = true; }, nullptr,
     "holds the game until a debugger connects"},
    {"-vanillaGFX", Ignore},
    {"-output", [](CommandLineSettings& s, TokenSource& src) { s.outputFile = ReadValue(src); }, "<file>",
     "the output console also writes to the file"},
    {"-debugoutput", [](CommandLineSettings& s, TokenSource& src) { s.debugOutputFile = ReadValue(src); }, "<file>",
     "start-up and loader messages shown; the debug console also writes to the file"},
    {"-headless",
     [](CommandLineSettings& s, TokenSource&) {
       s.headless = true;
       s.miniDump = true;
       s.fullMiniDump = false;
     }, nullptr,
     "no window: starts the game's first room and ends"},
    {"-profiledump",
     [](CommandLineSettings& s, TokenSource& src) {
       // Two separate statements fix the reading order: the file first, then the interval. A
       // missing interval reads as 0.
       s.profileDumpFile = ReadValue(src);
       s.profileDumpInterval = CommandLine_ToInteger(ReadValue(src));
     }, "<file> <seconds>",
     "writes the frame profiler's report every interval and at the end (a bare file name goes into the save area)"},
    {"-sleepmargin",
     [](CommandLineSettings& s, TokenSource& src) {
       s.sleepMargin = CommandLine_ToInteger(ReadValue(src));
       // Lets a margin given here be told apart from the default, even when both have the same
       // value.
       s.sleepMarginFromCommandLine = true;
     }, "<milliseconds>",
     "the frame wait's sleep margin (the options file's is then ignored)"},
    {"-multivb",
     [](CommandLineSettings& s, TokenSource&) {
       s.vbMethodFromCommandLine = true;
       s.multiVB = true;
     }},
    {"-novb",
     [](CommandLineSettings& s, TokenSource&) {
       s.vbMethodFromCommandLine = true;
       s.noVB = true;
     }},
    {"-compresstextures", Ignore},
    {"-manualvsync", [](CommandLineSettings& s, TokenSource&) { s.manualVSync = true; }, nullptr,
     "the alternate vertical-sync method (the options file's is then ignored)"},
    {"-nodirectinput", [](CommandLineSettings& s, TokenSource&) { s.noDirectInput = true; }},
    {"-runTest", Ignore},
    {"-nosteamrestart", Ignore},
    {"-wallpaper", [](CommandLineSettings& s, TokenSource&) { s.wallpaper = true; }, nullptr,
     "runs the game as the X11 desktop's live wallpaper"},
    {"-monitor",
     [](CommandLineSettings& s, TokenSource& src) {
       const std::string value = ReadValue(src);
       if (value == "span") {
         s.monitorMode = kMonitorMode_Span;
       } else if (value == "main") {
         s.monitorMode = kMonitorMode_Main;
       } else {
         // Any other word is read as a number: "2" gives index 2, and a word without leading
         // digits gives 0.
         s.monitorMode = kMonitorMode_Index;
         s.monitorIndex = CommandLine_ToInteger(value);
       }
     }, "<span|main|number>",
     "the live wallpaper's monitors: all of them, the main one, or the one numbered"},
};

// The settings every parse starts from afresh.
void ResetPerCallSettings(CommandLineSettings& s) {
  // Settings not listed here, such as gameFile, keep their value from before the parse. That is
  // how -debug can see a data file chosen earlier.
  s.codeExecution = 1;
  s.debugFlags = 0;
  s.debugMode = false;
  s.nativeCallsOff = false;
  s.record = false;
  s.playback = false;
  s.noAudio = false;
  s.inAWindow = false;
  s.help = false;
  s.debugIgnoredFor.reset();
}

void Parse(TokenSource& source) {
  // The list describes the latest parse only; without this, a second parse would append to the
  // first one's parameters.
  g_Parameters.clear();
  while (source.HasMore()) {
    if (!source.Next()) continue;  // only separators were left
    const std::string_view token(g_TokenBuffer, g_TokenLength);
    for (const Switch& sw : kSwitches) {
      // The whole token must match, case included, so "-Game" is only a parameter. The
      // executable's name in entry 0 is compared like any other token.
      if (token == sw.name) {
        sw.action(g_CommandLine, source);
        // The token is a view of the shared buffer, which the action may have overwritten by
        // reading a value, so it must not be compared with further entries.
        break;
      }
    }
  }
}

}  // namespace

void ParseCommandLine(const char* text) {
  ResetPerCallSettings(g_CommandLine);
  // A null text still resets the settings, but the parameter list of the last parse stays, as only
  // Parse clears it.
  if (text == nullptr) return;
  TextTokenSource source(text);
  Parse(source);
}

void ParseCommandLineArgs(int argc, const char* const* argv) {
  ResetPerCallSettings(g_CommandLine);
  if (argv == nullptr || argc < 0) return;
  ArgvTokenSource source(argc, argv);
  Parse(source);
}

std::string CommandLine_HelpText() {
  std::string text = "Usage: runner [-game <file>] [switches] [the game's parameters]\n\nSwitches:\n";
  constexpr size_t kColumn = 34;
  for (const Switch& sw : kSwitches) {
    if (!sw.help) continue;
    std::string left = std::string("  ") + sw.name;
    if (sw.values) left += std::string(" ") + sw.values;
    // Pads the left part to column 34: "  --help" has 8 characters and gets 26 blanks. A part of
    // 34 or more gets one blank, which also keeps the subtraction from wrapping below zero.
    left.append(left.size() < kColumn ? kColumn - left.size() : 1, ' ');
    text += left + sw.help + "\n";
  }
  text +=
      "\nWithout -game the runner runs the data.win beside it, or asks for a data file. Words it does not know are "
      "the game's parameters (parameter_count, parameter_string).\n";
  return text;
}

size_t ReadToken(size_t position, const char* text) {
  bool read = false;
  // The caller gets only the new position; the token itself is fetched with CommandLine_LastToken.
  // A token read this way also joins the parameter list.
  return ReadTextToken(position, text, read);
}

// Follows the same quoting and length rules as ReadTextToken but builds its own strings, so
// splitting a text leaves the last token and the parameter list alone.
std::vector<std::string> CommandLine_Split(const char* text) {
  std::vector<std::string> tokens;
  if (!text) return tokens;
  size_t position = 0;
  for (;;) {
    while (IsSeparator(static_cast<unsigned char>(text[position]))) ++position;
    if (text[position] == '\0') break;
    std::string token;
    bool inQuotes = false;
    for (;; ++position) {
      const unsigned char c = static_cast<unsigned char>(text[position]);
      if (c == '\0' || (!inQuotes && IsSeparator(c))) break;
      // Quotes are not stored, so they do not count towards the length limit.
      if (c == '"') {
        inQuotes = !inQuotes;
      } else if (token.size() < kCommandLineTokenMax) {
        token.push_back(static_cast<char>(c));
      }
    }
    // Empty tokens from a bare pair of quotes are kept.
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The pointer is to the shared buffer, so its text changes with the next token read; copy it to
// keep it.
const char* CommandLine_LastToken() { return g_TokenBuffer; }

int CommandLine_ParameterCount() { return static_cast<int>(g_Parameters.size()); }

std::optional<std::string> CommandLine_ParameterString(int n) {
  // The sign is tested before the cast to size_t. An index outside the list gives no value, which
  // differs from a parameter that is an empty string.
  if (n < 0 || static_cast<size_t>(n) >= g_Parameters.size()) return std::nullopt;
  return g_Parameters[static_cast<size_t>(n)];
}

int CommandLine_ToInteger(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // At most one sign is taken. Reading stops at the first byte that is not a digit, so "12abc"
  // gives 12 and "abc" gives 0.
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Accumulate as a negative number so INT_MIN is reachable, clamping on overflow.
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 - (*p - '0');
    if (value < static_cast<long long>(INT_MIN)) {
      // One below INT_MIN marks an overflow for both signs. A further digit takes it to about -21
      // billion, which long long holds easily, and it is then set back here.
      value = static_cast<long long>(INT_MIN) - 1;  // saturated; keep reading digits
    }
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  // "2147483648" was gathered as -2147483648, which is below -INT_MAX and so gives INT_MAX; with a
  // minus sign the same digits give exactly INT_MIN.
  if (value < -static_cast<long long>(INT_MAX)) return INT_MAX;
  return static_cast<int>(-value);
}
