/*
 * Checks how a command line, given as one string or as an argv array, becomes a parameter list and
 * a set of switch settings. Parsing writes to two pieces of global state: g_CommandLine, which the
 * tests read directly, and the parameter list, read back through the CommandLine_Parameter
 * functions. The fixture resets both around each test, because many settings outlive a parse call.
 * Two tables drive the bulk of the cases, one for splitting text into tokens and one for the
 * effect of single switches. The remaining tests cover what depends on order or on a second call:
 * length limits, the gating of "-debug", what a new parse resets, and the argv form.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"

namespace {

// Copies the parameter list so that a test can compare it as a whole. The dereference relies on
// the index staying below the count, since out-of-range indices give nullopt.
std::vector<std::string> Parameters() {
  std::vector<std::string> out;
  for (int i = 0; i < CommandLine_ParameterCount(); ++i) out.push_back(*CommandLine_ParameterString(i));
  return out;
}

// Every test starts from the process-start settings.
class CommandLineTest : public ::testing::Test {
 protected:
  // Needed because a parse call resets some of the settings and leaves others, such as trace or
  // gameFile, as they were. A gameFile left by one test would make "-debug" fail in the next.
  void SetUp() override { g_CommandLine = CommandLineSettings{}; }
  // The parameter list is not part of g_CommandLine, so assigning fresh settings does not empty
  // it. Parsing an empty line does; a null line would leave the list in place.
  void TearDown() override {
    g_CommandLine = CommandLineSettings{};
    ParseCommandLine("");
  }
};

// ---------------------------------------------------------------------------
// Tokenizer

struct TokenCase {
  // Becomes the last part of the test's name, so it must be unique within its table and made of
  // letters, digits and underscores, or GoogleTest rejects the suite.
  const char* name;
  std::string line;
  std::vector<std::string> tokens;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be shown as raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// CommandLineTest supplies the reset around each case and WithParamInterface supplies GetParam.
class CommandLineTokens : public CommandLineTest, public ::testing::WithParamInterface<TokenCase> {};

// Compares whole vectors, so a missing, extra, reordered or empty token fails the case.
TEST_P(CommandLineTokens, SplitsIntoParameterList) {
  const TokenCase& c = GetParam();
  ParseCommandLine(c.line.c_str());
  EXPECT_EQ(Parameters(), c.tokens);
}

// Quotes toggle a state and are dropped, and blanks split only outside them: a"b c"d gives the one
// token "ab cd". A backslash is an ordinary character, so a quote after it still toggles. The
// control-byte literals are split into pieces because "\x01b" would be read as the single escape
// 0x1b. The high-byte cases matter where char is signed: 0x80 is negative there, and a plain
// comparison with the blank would take it for a separator.
const TokenCase kTokenCases[] = {
    {"Empty", "", {}},
    {"BlanksOnly", "   \t  \r\n ", {}},
    {"SingleToken", "runner.exe", {"runner.exe"}},
    {"LeadingTrailingBlanks", "  a  b\t\tc  ", {"a", "b", "c"}},
    {"ControlBytesSeparate", "a\x01" "b\x1f" "c\x20" "d", {"a", "b", "c", "d"}},
    {"QuotedPathWithBlank", "runner.exe -game \"C:\\My Games\\data.win\"",
     {"runner.exe", "-game", "C:\\My Games\\data.win"}},
    {"QuoteInsideTokenToggles", "a\"b c\"d", {"ab cd"}},
    {"EmptyQuotesGiveEmptyToken", "a \"\" b", {"a", "", "b"}},
    {"UnclosedQuoteRunsToEnd", "a \"b c  d", {"a", "b c  d"}},
    {"NoEscapeCharacter", "a\\\"b c\\\"", {"a\\b c\\"}},
    {"NonAsciiIsOneToken", "runner -game /home/j\xc3\xb6rg/\xe6\xb8\xb8\xe6\x88\x8f.win",
     {"runner", "-game", "/home/j\xc3\xb6rg/\xe6\xb8\xb8\xe6\x88\x8f.win"}},
    {"HighBytesAreNotSeparators", "\x80\xff \xa0", {"\x80\xff", "\xa0"}},
    {"TrailingValueSwitch", "runner -game", {"runner", "-game"}},
    {"ValuesLookingLikeSwitches", "runner -output -noaudio", {"runner", "-output", "-noaudio"}},
};

// The lambda replaces the default numeric suffix with the case's name, so a failure can be found
// and filtered by name.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTokens, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, ReadTokenReturnsPositionAfterToken) {
  // Offsets: blanks at 0 and 1, the token from 2 to 9 with its quotes at 4 and 8, blanks at 10 and
  // 11, f at 12 and a last blank at 13. The length is 14.
  const char* text = "  ab\"c d\"e  f ";
  size_t pos = ReadToken(0, text);
  EXPECT_EQ(pos, 10u);  // stops at the blank after e, not consuming it
  EXPECT_STREQ(CommandLine_LastToken(), "abc de");
  // Feeding the returned position back in is how a caller walks the text: from 10 it skips two
  // blanks, reads f at 12 and stops at 13.
  pos = ReadToken(pos, text);
  EXPECT_EQ(pos, 13u);
  EXPECT_STREQ(CommandLine_LastToken(), "f");
  // Only separators left: no token, position moves to the end of the text.
  const int count = CommandLine_ParameterCount();
  pos = ReadToken(pos, text);
  EXPECT_EQ(pos, 14u);
  // The last token is emptied even though no parameter is added. A switch at the end of a line is
  // likewise seen to get an empty value.
  EXPECT_STREQ(CommandLine_LastToken(), "");
  EXPECT_EQ(CommandLine_ParameterCount(), count);
  // At the end (or without a text) nothing changes.
  EXPECT_EQ(ReadToken(pos, text), pos);
  // Without a text the start position comes back unchanged, even though it is not 0.
  EXPECT_EQ(ReadToken(3, nullptr), 3u);
  EXPECT_EQ(CommandLine_ParameterCount(), count);
}

// The limit applies to what is stored, not to what is scanned: the rest of an overlong token is
// read and thrown away up to its real end. Quotes must still be tracked in that discarded part. If
// they were not, the blank would end the token, and the quote after it would open a new one that
// swallows "-noaudio".
TEST_F(CommandLineTest, LongTokenIsCutAndRestDropped) {
  const std::string longToken(kCommandLineTokenMax + 500, 'x');
  // A quoted blank late in the long token still belongs to it.
  const std::string line = "run " + longToken + "\" \"y -noaudio";
  ParseCommandLine(line.c_str());
  const auto params = Parameters();
  // Stops the test here on a wrong count, since the next lines index into the vector.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1], std::string(kCommandLineTokenMax, 'x'));
  EXPECT_EQ(params[2], "-noaudio");
  EXPECT_TRUE(g_CommandLine.noAudio);

  // Exactly the limit is kept whole.
  const std::string fits(kCommandLineTokenMax, 'z');
  // Guards the boundary: a token of kCommandLineTokenMax characters must not lose its last one.
  ParseCommandLine(fits.c_str());
  EXPECT_EQ(*CommandLine_ParameterString(0), fits);
}

// The list has no small fixed capacity. Each token ends in a blank, so the line does too, and that
// last blank must not add a token number 1001.
TEST_F(CommandLineTest, ManyTokensAllKept) {
  std::string line;
  for (int i = 0; i < 1000; ++i) line += "t" + std::to_string(i) + " ";
  ParseCommandLine(line.c_str());
  ASSERT_EQ(CommandLine_ParameterCount(), 1000);
  EXPECT_EQ(*CommandLine_ParameterString(999), "t999");
}

TEST_F(CommandLineTest, ParameterStringOutOfRange) {
  ParseCommandLine("runner a");
  EXPECT_EQ(CommandLine_ParameterCount(), 2);
  EXPECT_EQ(CommandLine_ParameterString(0), "runner");
  EXPECT_EQ(CommandLine_ParameterString(-1), std::nullopt);
  // With two parameters, index 2 is the first one past the end. The INT_MIN and INT_MAX checks
  // below cover the extremes of the index type.
  EXPECT_EQ(CommandLine_ParameterString(2), std::nullopt);
  EXPECT_EQ(CommandLine_ParameterString(INT_MIN), std::nullopt);
  EXPECT_EQ(CommandLine_ParameterString(INT_MAX), std::nullopt);
}

// ---------------------------------------------------------------------------
// Switches

struct SwitchCase {
  const char* name;
  std::string args;  // appended to "runner "
  // Receives the settings after the parse. An ASSERT inside it leaves the lambda, not the test
  // body that called it.
  std::function<void(const CommandLineSettings&)> check;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name << ": " << c.args; }

class CommandLineSwitches : public CommandLineTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(CommandLineSwitches, SetsItsSetting) {
  const SwitchCase& c = GetParam();
  // The leading word stands where the program name does on a real line, so the switches under test
  // start at the second token.
  ParseCommandLine(("runner " + c.args).c_str());
  c.check(g_CommandLine);
}

using S = const CommandLineSettings&;

// Each case starts from fresh settings, so a check sees the effect of its own arguments. Switches
// act from left to right, names are matched whole and with case, and a switch that takes a value
// uses the next token whatever it looks like.
const SwitchCase kSwitchCases[] = {
    {"Debug", "-debug",
     [](S s) {
       EXPECT_TRUE(s.debugMode);
       EXPECT_EQ(s.debugFlags, 0x40000002u);
       EXPECT_EQ(s.overlayDebugFlags, 0x40000002u);
       EXPECT_TRUE(s.physicsAssertionHookInstalled);
       EXPECT_FALSE(s.debugIgnoredFor.has_value());
     }},
    // A game file chosen before "-debug" turns it off; start-up names it.
    {"DebugAfterAGameFileIsIgnored", "-game g.win -debug",
     [](S s) {
       EXPECT_FALSE(s.debugMode);
       EXPECT_EQ(s.debugFlags, 0u);
       // The ignored request is recorded together with the file that blocked it, which tells this
       // case apart from one where "-debug" was not given.
       EXPECT_EQ(s.debugIgnoredFor, "g.win");
     }},
    {"DebugUpperCaseIsUnknown", "-DEBUG",
     [](S s) {
       EXPECT_FALSE(s.debugMode);
       EXPECT_EQ(s.debugFlags, 0u);
       EXPECT_FALSE(s.physicsAssertionHookInstalled);
     }},
    {"DebugWithSuffixIsUnknown", "-debugger -debu",
     [](S s) {
       // Neither a longer nor a shorter word matches, so the comparison covers the whole token
       // rather than a prefix.
       EXPECT_FALSE(s.debugMode);
       EXPECT_EQ(s.debugFlags, 0u);
     }},
    {"DebugOutputIsNotDebug", "-debugoutput log.txt",
     [](S s) {
       EXPECT_FALSE(s.debugMode);
       EXPECT_EQ(s.debugFlags, 0u);
       EXPECT_EQ(s.debugOutputFile, "log.txt");
     }},
    {"Trace", "-trace", [](S s) { EXPECT_TRUE(s.trace); }},
    {"VmTrace", "-vmtrace", [](S s) { EXPECT_TRUE(s.vmTrace); }},
    {"Ext", "-ext", [](S s) { EXPECT_TRUE(s.nativeCallsOff); }},
    {"NoErrors", "-noerrors", [](S s) { EXPECT_TRUE(s.noErrors); }},
    {"OldExec", "-oldexec", [](S s) { EXPECT_EQ(s.codeExecution, 0); }},
    {"NoAudio", "-noaudio", [](S s) { EXPECT_TRUE(s.noAudio); }},
    {"InAWindow", "-inawindow", [](S s) { EXPECT_TRUE(s.inAWindow); }},
    {"MiniDump", "-minidump",
     [](S s) {
       EXPECT_TRUE(s.miniDump);
       EXPECT_FALSE(s.fullMiniDump);
     }},
    {"FullMiniDump", "-fullminidump",
     [](S s) {
       EXPECT_TRUE(s.miniDump);
       EXPECT_TRUE(s.fullMiniDump);
     }},
    {"OutputDebugString", "-outputdebugstring", [](S s) { EXPECT_TRUE(s.outputDebugString); }},
    {"MiniDumpDir", "-minidumpdir \"C:\\dumps here\"", [](S s) { EXPECT_EQ(s.miniDumpDir, "C:\\dumps here"); }},
    {"Game", "-game game.win", [](S s) { EXPECT_EQ(s.gameFile, "game.win"); }},
    {"GameGivenTwiceLastWins", "-game a.win -game b.win", [](S s) { EXPECT_EQ(s.gameFile, "b.win"); }},
    {"Exit", "-exit next.win", [](S s) { EXPECT_EQ(s.exitFile, "next.win"); }},
    {"Dir", "-dir somewhere -noaudio",
     [](S s) {
       EXPECT_EQ(s.dir, "somewhere");
       // Shows that "-dir" takes exactly one token: the switch after its value still acts.
       EXPECT_TRUE(s.noAudio);
     }},
    {"TgDebugPath", "-tgdebugpath p", [](S s) { EXPECT_EQ(s.tgDebugPath, "p"); }},
    {"Record", "-record in.rec",
     [](S s) {
       EXPECT_TRUE(s.record);
       EXPECT_FALSE(s.playback);
       EXPECT_EQ(s.recordFile, "in.rec");
     }},
    {"Playback", "-playback in.rec",
     [](S s) {
       EXPECT_TRUE(s.playback);
       EXPECT_FALSE(s.record);
       EXPECT_EQ(s.recordFile, "in.rec");
     }},
    {"RecordAndPlaybackShareFile", "-record a.rec -playback b.rec",
     [](S s) {
       EXPECT_TRUE(s.record);
       EXPECT_TRUE(s.playback);
       // Both switches write the same recordFile, so the later name wins while both flags stay
       // set.
       EXPECT_EQ(s.recordFile, "b.rec");
     }},
    {"Steam", "-steam", [](S s) { EXPECT_TRUE(s.steam); }},
    {"AudioDebug", "-audiodebug", [](S s) { EXPECT_EQ(s.debugFlags, 0x40000010u); }},
    {"DebugThenAudioDebug", "-debug -audiodebug",
     [](S s) {
       // "-audiodebug" adds its bits: 0x40000002 | 0x40000010 = 0x40000012. "-debug" assigns
       // instead, so in the opposite order, tested next, the 0x10 bit is lost. The overlay flags
       // follow "-debug" alone.
       EXPECT_EQ(s.debugFlags, 0x40000012u);
       EXPECT_EQ(s.overlayDebugFlags, 0x40000002u);
     }},
    {"AudioDebugThenDebugOverwrites", "-audiodebug -debug", [](S s) { EXPECT_EQ(s.debugFlags, 0x40000002u); }},
    {"NetworkDebug", "-networkdebug", [](S s) { EXPECT_TRUE(s.networkDebug); }},
    {"Output", "-output out.txt", [](S s) { EXPECT_EQ(s.outputFile, "out.txt"); }},
    {"Headless", "-headless",
     [](S s) {
       EXPECT_TRUE(s.headless);
       EXPECT_TRUE(s.miniDump);
       EXPECT_FALSE(s.fullMiniDump);
     }},
    {"ProfileDump", "-profiledump prof.csv 120",
     [](S s) {
       EXPECT_EQ(s.profileDumpFile, "prof.csv");
       EXPECT_EQ(s.profileDumpInterval, 120);
     }},
    {"ProfileDumpMissingCount", "-profiledump prof.csv",
     [](S s) {
       EXPECT_EQ(s.profileDumpFile, "prof.csv");
       // The missing count is read as an empty token, which converts to 0.
       EXPECT_EQ(s.profileDumpInterval, 0);
     }},
    {"SleepMargin", "-sleepmargin 3",
     [](S s) {
       EXPECT_EQ(s.sleepMargin, 3);
       EXPECT_TRUE(s.sleepMarginFromCommandLine);
     }},
    {"SleepMarginNotANumber", "-sleepmargin fast",
     [](S s) {
       EXPECT_EQ(s.sleepMargin, 0);
       // The flag records that the switch was given, so a margin of 0 from the command line
       // differs from the default state even when the text is not a number.
       EXPECT_TRUE(s.sleepMarginFromCommandLine);
     }},
    {"MultiVB", "-multivb",
     [](S s) {
       EXPECT_TRUE(s.vbMethodFromCommandLine);
       EXPECT_TRUE(s.multiVB);
       EXPECT_FALSE(s.noVB);
     }},
    {"NoVB", "-novb",
     [](S s) {
       EXPECT_TRUE(s.vbMethodFromCommandLine);
       EXPECT_TRUE(s.noVB);
       EXPECT_FALSE(s.multiVB);
     }},
    {"ManualVSync", "-manualvsync", [](S s) { EXPECT_TRUE(s.manualVSync); }},
    {"NoDirectInput", "-nodirectinput", [](S s) { EXPECT_TRUE(s.noDirectInput); }},
    {"Wallpaper", "-wallpaper", [](S s) { EXPECT_TRUE(s.wallpaper); }},
    {"MonitorSpan", "-monitor span", [](S s) { EXPECT_EQ(s.monitorMode, kMonitorMode_Span); }},
    {"MonitorMain", "-monitor main", [](S s) { EXPECT_EQ(s.monitorMode, kMonitorMode_Main); }},
    {"MonitorNumber", "-monitor 2",
     [](S s) {
       EXPECT_EQ(s.monitorMode, kMonitorMode_Index);
       EXPECT_EQ(s.monitorIndex, 2);
     }},
    {"MonitorWordsAreCaseSensitive", "-monitor SPAN",
     [](S s) {
       // A word other than "span" or "main" goes through integer conversion, so "SPAN" becomes
       // index 0 rather than an error.
       EXPECT_EQ(s.monitorMode, kMonitorMode_Index);
       EXPECT_EQ(s.monitorIndex, 0);
     }},
    {"MonitorNegative", "-monitor -1",
     [](S s) {
       EXPECT_EQ(s.monitorMode, kMonitorMode_Index);
       // The index is stored without a range check at this stage, and the dash does not make "-1"
       // a switch.
       EXPECT_EQ(s.monitorIndex, -1);
     }},
    {"MonitorAtEndOfLine", "-monitor",
     [](S s) {
       EXPECT_EQ(s.monitorMode, kMonitorMode_Index);
       EXPECT_EQ(s.monitorIndex, 0);
     }},
    {"AcceptedWithoutEffect", "-software -intel -vanillaGFX -compresstextures -runTest -nosteamrestart",
     [](S s) {
       // Compares with a default-constructed object so that the case does not repeat the default
       // values.
       const CommandLineSettings fresh;
       EXPECT_EQ(s.codeExecution, fresh.codeExecution);
       EXPECT_EQ(s.debugFlags, fresh.debugFlags);
       EXPECT_FALSE(s.gameFile.has_value());
     }},
    {"ValueStartingWithDashIsAValue", "-game -noaudio",
     [](S s) {
       // The value is taken without looking at it, so "-noaudio" is used up as a file name and
       // does not act as a switch.
       EXPECT_EQ(s.gameFile, "-noaudio");
       EXPECT_FALSE(s.noAudio);
     }},
    {"TrailingValueSwitchTakesEmpty", "-game",
     [](S s) {
       // An empty value is still a value: the optional is set, unlike when "-game" is absent. The
       // ASSERT also protects the dereference below.
       ASSERT_TRUE(s.gameFile.has_value());
       EXPECT_EQ(*s.gameFile, "");
     }},
    {"TrailingValueSwitchAfterBlanks", "-exit   \t", [](S s) { EXPECT_EQ(s.exitFile, ""); }},
    {"UnknownTokensIgnored", "hello -nothing -noaudio",
     [](S s) {
       EXPECT_TRUE(s.noAudio);
       EXPECT_FALSE(s.gameFile.has_value());
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineSwitches, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, IntegerConversion) {
  // Leading blanks are skipped, one sign is accepted, and digits are read up to the first other
  // character; no digits gives 0. Thus "12abc" is 12 and "+-3" is 0. Leading zeros do not mean
  // octal, so "0010" is 10. Values beyond the int range are clamped: 2147483648 gives INT_MAX
  // instead of wrapping round to a negative number.
  struct {
    const char* text;
    int value;
  } const cases[] = {
      {"42", 42},          {"  \t7", 7},        {"+5", 5},
      {"-12", -12},        {"12abc", 12},       {"abc", 0},
      {"", 0},             {"-", 0},            {"+-3", 0},
      {"2147483647", INT_MAX},                  {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},     {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},                 {"-99999999999999999999999", INT_MIN},
      {"0010", 10},        {"1 2", 1},
  };
  // All rows share one test, so the text is added to the message to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(CommandLine_ToInteger(c.text), c.value) << '"' << c.text << '"';
}

// ---------------------------------------------------------------------------
// "-debug" gating

TEST_F(CommandLineTest, DebugIgnoredAfterGame) {
  ParseCommandLine("runner -game g.win -debug");
  EXPECT_FALSE(g_CommandLine.debugMode);
  EXPECT_EQ(g_CommandLine.debugFlags, 0u);
  EXPECT_FALSE(g_CommandLine.physicsAssertionHookInstalled);
}

TEST_F(CommandLineTest, DebugActsBeforeGame) {
  // The gate looks at what has been set when "-debug" is reached, so a game file named later does
  // not undo it.
  ParseCommandLine("runner -debug -game g.win");
  EXPECT_TRUE(g_CommandLine.debugMode);
  EXPECT_EQ(g_CommandLine.gameFile, "g.win");
}

TEST_F(CommandLineTest, DebugIgnoredWithDataWinBesideExecutable) {
  // Must be set before the parse. The call keeps gameFile, so a value found earlier blocks
  // "-debug" just as a "-game" on the line would.
  g_CommandLine.gameFile = "/opt/game/data.win";  // what the program entry finds first
  ParseCommandLine("runner -debug");
  EXPECT_FALSE(g_CommandLine.debugMode);
  EXPECT_EQ(g_CommandLine.debugFlags, 0u);
  EXPECT_EQ(g_CommandLine.gameFile, "/opt/game/data.win");
}

TEST_F(CommandLineTest, DebugIgnoredAfterEmptyGameValue) {
  ParseCommandLine("runner -game \"\" -debug");
  // The gate asks whether a game file was given, not whether its name has any characters.
  EXPECT_EQ(g_CommandLine.gameFile, "");
  EXPECT_FALSE(g_CommandLine.debugMode);
}

// ---------------------------------------------------------------------------
// What each call resets and what it keeps

TEST_F(CommandLineTest, PerCallSettingsResetOthersKept) {
  // Sets settings of both kinds in one call, so that the second call can show which of them it
  // clears.
  ParseCommandLine(
      "runner -oldexec -debug -ext -record r.rec -playback p.rec -noaudio -inawindow "
      "-trace -steam -wallpaper -sleepmargin 4 -monitor span -output o.txt -exit next.win -headless");
  // These preconditions stop the test early: had the first call changed nothing, the reset checks
  // below would pass without proving anything.
  ASSERT_EQ(g_CommandLine.codeExecution, 0);
  ASSERT_TRUE(g_CommandLine.debugMode);

  // Carries no switches, so any difference from the first call comes from the reset itself.
  ParseCommandLine("runner");
  const CommandLineSettings& s = g_CommandLine;
  // Reset by every call.
  EXPECT_EQ(s.codeExecution, 1);
  EXPECT_EQ(s.debugFlags, 0u);
  EXPECT_FALSE(s.debugMode);
  EXPECT_FALSE(s.nativeCallsOff);
  EXPECT_FALSE(s.record);
  EXPECT_FALSE(s.playback);
  EXPECT_FALSE(s.noAudio);
  EXPECT_FALSE(s.inAWindow);
  // Kept from the earlier call.
  EXPECT_EQ(s.overlayDebugFlags, 0x40000002u);
  EXPECT_TRUE(s.physicsAssertionHookInstalled);
  EXPECT_TRUE(s.trace);
  EXPECT_TRUE(s.steam);
  EXPECT_TRUE(s.wallpaper);
  EXPECT_TRUE(s.headless);
  EXPECT_EQ(s.sleepMargin, 4);
  EXPECT_TRUE(s.sleepMarginFromCommandLine);
  EXPECT_EQ(s.monitorMode, kMonitorMode_Span);
  EXPECT_EQ(s.outputFile, "o.txt");
  EXPECT_EQ(s.exitFile, "next.win");
  // The file name stays although the record and playback flags are cleared, so a name alone does
  // not mean that either mode is on.
  EXPECT_EQ(s.recordFile, "p.rec");
  // The list is replaced by each parsed line, not appended to.
  EXPECT_EQ(Parameters(), std::vector<std::string>{"runner"});
}

TEST_F(CommandLineTest, MissingLineOnlyResets) {
  ParseCommandLine("runner -noaudio -oldexec -trace extra");
  // A null line still performs the per-call reset but reads no tokens, so trace and the parameter
  // list survive.
  ParseCommandLine(nullptr);
  EXPECT_FALSE(g_CommandLine.noAudio);
  EXPECT_EQ(g_CommandLine.codeExecution, 1);
  EXPECT_TRUE(g_CommandLine.trace);
  // The parameter list of the earlier line stays.
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"runner", "-noaudio", "-oldexec", "-trace", "extra"}));

  // A null array is treated like a null line, whatever the count says: the five earlier parameters
  // remain.
  ParseCommandLineArgs(3, nullptr);
  EXPECT_EQ(CommandLine_ParameterCount(), 5);
}

TEST_F(CommandLineTest, EmptyLineClearsParameterList) {
  ParseCommandLine("runner a b");
  // Unlike a null line, a line of blanks is a real line with no tokens, so the old list goes.
  ParseCommandLine("   ");
  EXPECT_EQ(CommandLine_ParameterCount(), 0);
}

// ---------------------------------------------------------------------------
// argv form

TEST_F(CommandLineTest, ArgvElementsAreTokensAsIs) {
  // The elements were already split, so quotes and blanks in them are plain characters: say "hi"
  // keeps its quotes, and the empty element stays a parameter.
  const char* argv[] = {"./runner", "-game", "/home/me/My Games/d\xc3\xa9mo.win", "say \"hi\"", "", "-noaudio"};
  ParseCommandLineArgs(6, argv);
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"./runner", "-game", "/home/me/My Games/d\xc3\xa9mo.win",
                                                    "say \"hi\"", "", "-noaudio"}));
  EXPECT_EQ(g_CommandLine.gameFile, "/home/me/My Games/d\xc3\xa9mo.win");
  EXPECT_TRUE(g_CommandLine.noAudio);
}

TEST_F(CommandLineTest, ArgvUsesSameSwitchesAndRules) {
  // Repeats the string form's rules: "-DEBUG" is unknown, " -7x" converts to -7, and
  // "-profiledump" at the end finds neither of its two values.
  const char* argv[] = {"runner", "-DEBUG", "-debug", "-monitor", "3", "-sleepmargin", " -7x", "-profiledump"};
  ParseCommandLineArgs(8, argv);
  EXPECT_TRUE(g_CommandLine.debugMode);
  EXPECT_EQ(g_CommandLine.monitorMode, kMonitorMode_Index);
  EXPECT_EQ(g_CommandLine.monitorIndex, 3);
  EXPECT_EQ(g_CommandLine.sleepMargin, -7);
  EXPECT_EQ(g_CommandLine.profileDumpFile, "");
  EXPECT_EQ(g_CommandLine.profileDumpInterval, 0);
  // Values count as parameters, but the two that "-profiledump" lacks are not added to the list.
  EXPECT_EQ(CommandLine_ParameterCount(), 8);

  // A blank inside an element does not split it, so this is not "-noaudio".
  const char* quoted[] = {"runner", " -noaudio", "-noaudio "};
  ParseCommandLineArgs(3, quoted);
  EXPECT_FALSE(g_CommandLine.noAudio);
  EXPECT_FALSE(g_CommandLine.debugMode);  // reset per call in this form too
}

TEST_F(CommandLineTest, ArgvGatingAndCutting) {
  // Must outlive the parse call below, since argv holds a pointer into its buffer.
  const std::string longArg(kCommandLineTokenMax + 10, 'q');
  const char* argv[] = {"runner", "-game", longArg.c_str(), "-debug"};
  ParseCommandLineArgs(4, argv);
  EXPECT_EQ(g_CommandLine.gameFile, std::string(kCommandLineTokenMax, 'q'));
  // A cut value still counts as a chosen game file and blocks "-debug".
  EXPECT_FALSE(g_CommandLine.debugMode);

  // A count of 0 with a real array empties the list, whereas a null array leaves it alone.
  ParseCommandLineArgs(0, argv);
  EXPECT_EQ(CommandLine_ParameterCount(), 0);
}

}  // namespace
