// Debug messages, the overlay switches, debug_event's commands, the collector
// built-ins and the game speed, through the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Main.h"
#include "Function/Function_Debug.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/FrameTimer.h"
#include "core/RuntimeTestSupport.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::CallInto;
using builtintest::Value;

// Keeps every output call apart, to see where a long message was cut.
class PieceConsole : public tagIConsole {
 public:
  // Formats in two passes, first to measure and then to write, so a piece of any length is kept
  // whole. The attribute counts the hidden this as argument 1, which makes the format argument 2.
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass uses up a va_list, so it works on a copy and leaves the original for the
    // second pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A failed measurement is negative and becomes an empty piece instead of a huge size.
    std::string piece(static_cast<size_t>(n > 0 ? n : 0), '\0');
    // The extra byte is the terminator, which lands on the string's own closing zero.
    std::vsnprintf(piece.data(), piece.size() + 1, format, ap);
    va_end(ap);
    pieces.push_back(piece);
  }
  // One entry for each Output call, in call order and with line ends kept, so its size shows where
  // the sender cut the text.
  std::vector<std::string> pieces;
};

// Puts the global debug settings at known values before each test and undoes what the tests change
// afterwards. Errors and debug lines are read from the m_errors and m_debug captures, while Pieces
// swaps in its own console to see single writes.
class DebugBuiltinsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Debug_ClearQueuedMessages();
    g_QuietMode = false;
    g_DebugOverlayFlags = 0;
    g_DebugOverlayCollapsed = 0;
    // The overlay test relies on these starting values, because its first steps pass no scale or
    // alpha and expect 1 for both.
    g_DebugOverlayScale = 1;
    g_DebugOverlayAlpha = 1;
  }
  // Releases what this fixture's tests leave behind before the base class ends the runtime. The
  // containers go first, and the crash action is removed so that a later CrashNow does not reach a
  // test's counter.
  void TearDown() override {
    Ds_FreeAll();
    Debug_SetCrashAction(nullptr);
    Debug_ClearQueuedMessages();
    g_QuietMode = false;
    // The game speed test leaves the timer at half a frame per second.
    FrameTimer::SetFPS(60);
    GC_SetEnabled(true);
    // Needed after the command test, which switches breakOnError on and has no command to switch
    // it off.
    Runtime_DebugFlags = RuntimeDebugFlags{};
    RuntimeTest::TearDown();
  }

  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    CallInto(name, args, &result);
    return result;
  }
  // What one call writes on the output console, piece by piece.
  std::vector<std::string> Pieces(const char* name, const std::vector<Value>& args) {
    // The console lives on this stack frame, so the global pointer must be put back before
    // returning. The call's result is dropped, but its other effects, such as queued messages,
    // remain.
    PieceConsole console;
    tagIConsole* saved = g_pOutputConsole;
    g_pOutputConsole = &console;
    Call(name, args);
    g_pOutputConsole = saved;
    return console.pieces;
  }

  // A member of a struct result, or null.
  static const RValue* Member(const Value& v, const char* name) {
    // Looks the name up without registering it: a name the runtime has not seen gives a negative
    // id and so null. The pointer leads into the struct, so it is good only while v keeps that
    // struct alive.
    TGObjectBase* object = RValue_GetObject(v.Raw());
    const int32_t id = Variable_FindInstanceName(name);
    return object && id >= 0 ? object->FindOwnVar(id) : nullptr;
  }
  // An object without a property map counts as having no members, the same as a value that is no
  // object.
  static int32_t MemberCount(const Value& v) {
    TGObjectBase* object = RValue_GetObject(v.Raw());
    return object && object->m_pPropertyMap ? object->m_pPropertyMap->Count() : 0;
  }
};

// A long text goes out in 1023-byte pieces and a last piece with the line
// end; up to 1024 bytes it goes out whole.
TEST_F(DebugBuiltinsTest, LongMessagesAreCutInto1023BytePieces) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // sizes, the line end included in the last
  };
  // The limit of 1024 is tested on the whole text, not on what remains. With 2047 characters, 1024
  // remain after the first cut, yet another 1023 are cut off and the last piece is one character
  // and the line end. For 3000 the rest is 3000 - 2046 = 954, plus the line end 955. An empty text
  // still writes its line end.
  const Case cases[] = {
      {3000, {1023, 1023, 955}},
      {1024, {1025}},
      {1025, {1023, 3}},
      {2047, {1023, 1023, 2}},
      {0, {1}},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'a');
    // Letters that change with the position reveal a lost, repeated or swapped piece when the
    // pieces are joined. As 1023 is no multiple of 26, neighbouring pieces begin with different
    // letters.
    for (size_t i = 0; i < c.length; ++i) text[i] = char('a' + i % 26);
    const std::vector<std::string> pieces = Pieces("show_debug_message", {Value(text)});
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& p : pieces) {
      sizes.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(sizes, c.pieces) << "length " << c.length;
    // The sizes alone could be right with the wrong contents, so the joined text is compared as
    // well.
    EXPECT_EQ(joined, text + "\n") << "length " << c.length;
  }
}

TEST_F(DebugBuiltinsTest, MessagesFormatTheirArgumentsAndReachTheDebugger) {
  struct Case {
    std::vector<Value> args;
    const char* expected;
  };
  // A placeholder number picks an argument counted after the format, in any order; one with no
  // argument, such as {2} beside two values, stays in the text. Values that are no strings are
  // converted: 2.5 gets two decimals and true becomes 1.
  const std::vector<Case> cases = {
      {{Value("{0} and {1}"), Value(5), Value("x")}, "5 and x\n"},
      {{Value("{1}{0}{2}"), Value(1), Value(2)}, "21{2}\n"},
      {{Value("{0} alone")}, "{0} alone\n"},  // one argument: not a format
      {{Value(2.5)}, "2.50\n"},
      {{Value::Array({Value(1), Value("a")})}, "[ 1,\"a\" ]\n"},
      {{Value::Bool(true)}, "1\n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> pieces = Pieces("show_debug_message", c.args);
    // Stops the test if nothing was written, since the next line reads the first piece.
    ASSERT_EQ(pieces.size(), 1u) << c.expected;
    EXPECT_EQ(pieces[0], c.expected);
  }
  // The loop above has queued a message for each case, which would otherwise precede the one
  // checked next.
  Debug_ClearQueuedMessages();
  Pieces("show_debug_message_ext", {Value("{0}-{1}"), Value::Array({Value(1), Value("b")})});
  // A queued message is the prefix 1: followed by the text and a line end, so the text here is
  // 1-b.
  EXPECT_EQ(std::string(Debug_GetQueuedMessages()), "1:1-b\n");
  // A quiet game queues nothing.
  g_QuietMode = true;
  Pieces("show_debug_message", {Value("hidden")});
  // The earlier message was deliberately left in the queue: unchanged contents show that the quiet
  // call neither added to it nor cleared it.
  EXPECT_EQ(std::string(Debug_GetQueuedMessages()), "1:1-b\n");
}

TEST_F(DebugBuiltinsTest, MessageExtRefusesAFormatThatIsNoStringOrArgumentsThatAreNoArray) {
  struct Case {
    std::vector<Value> args;
    const char* error;
  };
  // The errors name string_build_ext rather than the built-in that was called, and count its
  // arguments from zero.
  const std::vector<Case> cases = {
      {{Value(1), Value::Array({})}, "string_build_ext :: argument 0 is not a string"},
      {{Value("{0}"), Value(3)}, "string_build_ext :: argument 1 is not an array"},
  };
  for (const Case& c : cases) {
    m_errors.Clear();
    Call("show_debug_message_ext", c.args);
    // The error is all that is written: no message follows it.
    EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
    // This bears on the second case, whose format would show up here if it were written despite
    // the error.
    EXPECT_EQ(m_errors.Text().find("{0}"), std::string::npos) << m_errors.Text();
  }
}

// The overlay's bits: showing opens the FPS window (collapsed unless the
// minimised argument is false), hiding keeps the windows' bits, the log
// switch opens and closes the Log window with the overlay; scale and alpha
// are clamped.
TEST_F(DebugBuiltinsTest, OverlaySwitchesSetTheirBitsScaleAndAlpha) {
  // A default Value stands for an argument given as undefined. For scale and alpha it keeps the
  // current setting; for the minimised argument it means collapsed, as if left out.
  Value undefined;
  // One call and the complete overlay state expected after it.
  struct Step {
    const char* name;
    std::vector<Value> args;
    uint32_t flags;
    uint32_t collapsed;
    float scale;
    float alpha;
  };
  // The steps build on each other, so their order matters. Bit 0x40000000 is the overlay itself,
  // 0x2 the FPS window and 0x4 the Log window: closing the log takes 0x40000006 to 0x2. The
  // minimised argument acts on bit 0x2 of the collapsed set even in a call that hides the overlay.
  // Scale is held to 0.5 to 4 and alpha to 0 to 1, so 9 and -1 become 4 and 0, and later steps
  // inherit such results.
  const std::vector<Step> steps = {
      {"show_debug_overlay", {Value::Bool(true)}, 0x40000002, 0x40000002, 1, 1},
      {"show_debug_overlay", {Value::Bool(false)}, 0x2, 0x40000002, 1, 1},
      {"show_debug_log", {Value::Bool(true)}, 0x40000006, 0x40000002, 1, 1},
      {"show_debug_log", {Value::Bool(false)}, 0x2, 0x40000002, 1, 1},
      {"show_debug_overlay", {Value::Bool(true), Value::Bool(false)}, 0x40000002, 0x40000000, 1, 1},
      {"show_debug_overlay", {Value::Bool(false), Value::Bool(true)}, 0x2, 0x40000002, 1, 1},
      {"show_debug_overlay", {Value::Bool(true), Value::Bool(true), Value(9), Value(-1)}, 0x40000002, 0x40000002, 4, 0},
      {"show_debug_overlay", {Value::Bool(true), undefined, Value(0.1), Value(0.5)}, 0x40000002, 0x40000002, 0.5f, 0.5f},
      {"show_debug_overlay", {Value::Bool(true), undefined, undefined, undefined}, 0x40000002, 0x40000002, 0.5f, 0.5f},
      {"show_debug_overlay", {Value::Bool(true), undefined, Value(2)}, 0x40000002, 0x40000002, 2, 0.5f},
      // NaN leaves the scale and alpha as they were; the infinities clamp.
      {"show_debug_overlay", {Value::Bool(true), Value::Bool(false), Value(NAN), Value(NAN)}, 0x40000002, 0x40000000,
       2, 0.5f},
      {"show_debug_overlay", {Value::Bool(true), undefined, Value(INFINITY), Value(-INFINITY)}, 0x40000002,
       0x40000002, 4, 0},
      {"show_debug_overlay", {Value::Bool(true), undefined, Value(-INFINITY), Value(INFINITY)}, 0x40000002,
       0x40000002, 0.5f, 1},
  };
  for (const Step& s : steps) {
    Call(s.name, s.args);
    EXPECT_EQ(g_DebugOverlayFlags, s.flags) << s.name;
    EXPECT_EQ(g_DebugOverlayCollapsed, s.collapsed) << s.name;
    // Exact comparison works because 0.5, 1, 2 and 4 have exact float forms.
    EXPECT_EQ(g_DebugOverlayScale, s.scale) << s.name;
    EXPECT_EQ(g_DebugOverlayAlpha, s.alpha) << s.name;
    const Value open = Call("is_debug_overlay_open", {});
    EXPECT_EQ(open.Kind(), uint32_t(VALUE_BOOL));
    // Being open depends on the overlay's own bit alone: after hiding, the flags still hold 0x2
    // but the answer is false.
    EXPECT_EQ(open.Number() != 0, (s.flags & 0x40000000) != 0);
  }
}

// Commands match by their leading characters; each returns a struct and is
// queued for the debugger, whether it matched a word or not.
TEST_F(DebugBuiltinsTest, DebugEventCommandsSwitchTheirFlags) {
  struct Case {
    const char* command;
    // A plain function pointer, which the lambdas in the table can become because they capture
    // nothing; it reads the global setting after the command has run.
    bool (*check)();
  };
  // The order carries meaning: an Off row follows its On row, so a command that did nothing would
  // be noticed. VMTraceOnPlease has to turn the trace back on, and VMTraceO then expects it still
  // on.
  const Case cases[] = {
      {"VMTraceOn", [] { return Runtime_DebugFlags.bytecodeTrace; }},
      {"VMTraceOff", [] { return !Runtime_DebugFlags.bytecodeTrace; }},
      {"VMBadRefsIgnore", [] { return Runtime_DebugFlags.badRefMode == 1; }},
      {"VMBadRefsCrash", [] { return Runtime_DebugFlags.badRefMode == 0; }},
      {"MultithreadGCOn", [] { return GC_GetThreadSetting(); }},
      {"MultithreadGCOff", [] { return !GC_GetThreadSetting(); }},
      {"OutputDebugOn", [] { return Console_GetOutputDebugString(); }},
      {"OutputDebugOff", [] { return !Console_GetOutputDebugString(); }},
      {"BreakOnError", [] { return Runtime_DebugFlags.breakOnError; }},
      {"VMTraceOnPlease", [] { return Runtime_DebugFlags.bytecodeTrace; }},  // longer commands match too
      {"VMTraceO", [] { return Runtime_DebugFlags.bytecodeTrace; }},         // too short: no change
  };
  std::string expectedQueue;
  for (const Case& c : cases) {
    const Value result = Call("debug_event", {Value(c.command)});
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_OBJECT)) << c.command;
    EXPECT_TRUE(c.check()) << c.command;
    // The queue receives the command exactly as given, including the longer one and the one too
    // short to match.
    expectedQueue += std::string("1:") + c.command + "\n";
  }
  EXPECT_EQ(std::string(Debug_GetQueuedMessages()), expectedQueue);
  // TearDown does not reset these two settings, so they are switched off here.
  GC_SetThreadSetting(false);
  Console_SetOutputDebugString(false);
}

TEST_F(DebugBuiltinsTest, DebugEventUnknownCommandGivesAnEmptyStruct) {
  const Value result = Call("debug_event", {Value("NoSuchCommand")});
  ASSERT_EQ(result.Kind(), uint32_t(VALUE_OBJECT));
  // An unknown command still returns a struct, so a script can look for members without first
  // checking the kind.
  EXPECT_EQ(MemberCount(result), 0);
  EXPECT_EQ(std::string(Debug_GetQueuedMessages()), "1:NoSuchCommand\n");
}

// The memory figures that are not zero become int64 members (which ones
// depends on the allocator in use); quiet writes no lines.
TEST_F(DebugBuiltinsTest, DumpMemoryFillsTheStructAndQuietWritesNoLines) {
  const char* keys[] = {"totalUsed", "free", "peakUsage"};
  for (const char* command : {"DumpMemory", "DumpMemoryNow"}) {
    m_errors.Clear();
    // Without the second argument the figures are also written as text, which arrives in the error
    // capture.
    const Value loud = Call("debug_event", {Value(command)});
    EXPECT_FALSE(m_errors.Text().empty()) << "the memory lines";
    m_errors.Clear();
    const Value quiet = Call("debug_event", {Value(command), Value::Bool(true)});
    EXPECT_EQ(m_errors.Text(), "");
    int32_t found = 0;
    for (const char* key : keys) {
      const RValue* v = Member(loud, key);
      // Quiet changes the text output and not the struct: a figure is present in both results or
      // in neither.
      EXPECT_EQ(v != nullptr, Member(quiet, key) != nullptr) << key;
      if (!v) continue;
      ++found;
      EXPECT_EQ(RValue_GetKind(v), uint32_t(VALUE_INT64)) << key;
      EXPECT_NE(v->v64, 0) << key;
    }
    // Counting the members found against the total shows that the struct holds nothing beyond the
    // three known keys.
    EXPECT_EQ(MemberCount(loud), found) << command;
  }
}

TEST_F(DebugBuiltinsTest, ResourceCountsCountLiveContainersQuietlyOrWithLines) {
  const int32_t a = DsMap_Create();
  const int32_t b = DsMap_Create();
  // Destroying the first map separates the two figures: one map is alive, while the highest index
  // is still that of the second.
  DsMap_Destroy(a);
  DsList_Create();
  const Value quiet = Call("debug_event", {Value("ResourceCounts"), Value::Bool(true)});
  EXPECT_EQ(m_debug.Text(), "");
  struct Expect {
    const char* key;
    double value;
  };
  // A count is of live entries and a maximum index is the highest one in use, -1 when there are
  // none.
  const Expect expects[] = {{"mapCount", 1}, {"mapMaxIndex", double(b)}, {"listCount", 1},
                            {"gridCount", 0}, {"gridMaxIndex", -1},      {"mpGridCount", 0},
                            {"roomCount", 0}, {"surfaceCount", 0}};
  for (const Expect& e : expects) {
    const RValue* v = Member(quiet, e.key);
    // Ends the test on a missing member, because the value is read through this pointer next.
    ASSERT_NE(v, nullptr) << e.key;
    EXPECT_EQ(v->val, e.value) << e.key;
  }
  EXPECT_EQ(Member(quiet, "instanceCount"), nullptr) << "no room is current";
  // Three arguments are not quiet.
  Call("debug_event", {Value("ResourceCounts"), Value::Bool(true), Value(0)});
  const std::string& lines = m_debug.Text();
  // Searching backwards from position 0 can match at the start only, so this is a prefix test. It
  // stops before the list's index, which is left open.
  EXPECT_EQ(lines.rfind("Resource Counts\nDS Lists: 1 (Max Index ", 0), 0u) << lines;
  EXPECT_NE(lines.find("DS Maps: 1 (Max Index " + std::to_string(b)), std::string::npos) << lines;
  EXPECT_NE(lines.find("Particle Types : 0 (Max Index -1 Allocated Size 0)\nSurfaces: 0\nParticle Emitters: 0\n"
                       "Time Sources: 0\nSprites: 0\nPaths: 0\nFonts: 0\nRooms: 0\nTimelines: 0\n"),
            std::string::npos)
      << lines;
}

TEST_F(DebugBuiltinsTest, CrashNowGoesThroughTheCrashAction) {
  // Static because the crash action is a plain function pointer, whose lambda cannot capture a
  // local variable.
  static int s_crashes;
  // A static keeps its value when the test is repeated in one process, so it is reset on each run.
  s_crashes = 0;
  // This action returns, so the command comes back and the test can count the call.
  Debug_SetCrashAction([] { ++s_crashes; });
  Call("debug_event", {Value("CrashNow")});
  EXPECT_EQ(s_crashes, 1);
}

// Runs without the fixture, so no crash action is installed by this test and the command takes its
// default course.
TEST(DebugCrashDeathTest, CrashNowEndsTheProcess) {
  // In this style the child process starts the test program afresh instead of going on from a
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Value result;
        CallInto("debug_event", {Value("CrashNow")}, &result);
      },
      "");
}

// Private memory: the two private lines of the rollup, in bytes; anything
// missing gives -1.
TEST_F(DebugBuiltinsTest, PrivateMemoryAddsTheTwoPrivateLines) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  // The file gives kilobytes, so 10 + 5 becomes 15 * 1024 = 15360 bytes; the other lines are not
  // added. With one of the two lines missing the result is -1, not a partial sum.
  const Case cases[] = {
      {"Rss: 900 kB\nPrivate_Clean: 10 kB\nPrivate_Dirty: 5 kB\nSwap: 0 kB\n", 15 * 1024},
      {"Private_Dirty: 7 kB\n", -1},
      {"", -1},
  };
  const std::string path = ::testing::TempDir() + "smaps_rollup_fixture";
  for (const Case& c : cases) {
    // Opening for writing empties the file, so no text from the previous case remains.
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text, f);
    // Closing flushes the text to disk before the function opens the same path.
    std::fclose(f);
    EXPECT_EQ(Debug_GetPrivateMemory(path.c_str()), c.bytes) << c.text;
  }
  std::remove(path.c_str());
  EXPECT_EQ(Debug_GetPrivateMemory("/nonexistent/smaps"), -1);
  const Value used = Call("debug_event", {Value("GetUsedMem")});
  const RValue* v = Member(used, "usedMem");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(RValue_GetKind(v), uint32_t(VALUE_INT64));
  // This reads the real figure for the running process; requiring more than zero also rules out
  // the -1 of a failed read.
  EXPECT_GT(v->v64, 0);
}

TEST_F(DebugBuiltinsTest, CollectorSwitchesAndStatistics) {
  Call("gc_enable", {Value::Bool(false)});
  EXPECT_EQ(Call("gc_is_enabled", {}).Number(), 0);
  // A plain number works as the switch as well as a boolean.
  Call("gc_enable", {Value(1)});
  EXPECT_EQ(Call("gc_is_enabled", {}).Number(), 1);
  struct Case {
    double set;
    int64_t stored;
  };
  // A negative target is stored as 0, and other values are kept as they are and come back as
  // int64.
  for (const Case& c : {Case{-5, 0}, Case{250, 250}, Case{0, 0}}) {
    Call("gc_target_frame_time", {Value(c.set)});
    const Value got = Call("gc_get_target_frame_time", {Value(0)});
    EXPECT_EQ(got.Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(got.Raw()->v64, c.stored) << c.set;
  }
  // Holding a new struct here until the statistics are taken guarantees an object for the first
  // generation's count below.
  Value kept;
  RValue_InitStruct(kept.Raw());
  const Value stats = Call("gc_get_stats", {});
  for (const char* key : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame",
                          "generation_collected"}) {
    EXPECT_NE(Member(stats, key), nullptr) << key;
  }
  ASSERT_NE(Member(stats, "num_generations"), nullptr);
  EXPECT_EQ(Member(stats, "num_generations")->val, 5);
  const RValue* counts = Member(stats, "num_objects_in_generation");
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(RValue_GetKind(counts), uint32_t(VALUE_ARRAY));
  // The length must match num_generations, and elements 0 and 4 are read next, so a shorter array
  // ends the test here.
  ASSERT_EQ(counts->pRefArray->Length(), 5);
  // At least one, not exactly one, since the runtime may hold other objects in the same
  // generation.
  EXPECT_GE(counts->pRefArray->ElementAt(0)->val, 1) << "the struct kept";
  EXPECT_GE(counts->pRefArray->ElementAt(4)->val, 1) << "the global object";
}

TEST_F(DebugBuiltinsTest, GameSpeedInFramesPerSecondOrMicrosecondsPerFrame) {
  struct Case {
    double value;
    double type;
    double fps;
    double microseconds;
  };
  // Type 0 sets frames per second and type 1 microseconds per frame, each being 1000000 divided by
  // the other: 1000000 / 16666 is 60.0024 and 1000000 / 0.5 is 2000000. The third row expects the
  // 30 set by the row before it, so these two must stay in order.
  const Case cases[] = {
      {16666, 1, 60.0024, 16666},
      {30, 0, 30, 33333.333},
      {45, 2, 30, 33333.333},  // another type changes nothing
      {0.5, 0, 0.5, 2000000},
  };
  for (const Case& c : cases) {
    Call("game_set_speed", {Value(c.value), Value(c.type)});
    EXPECT_NEAR(Call("game_get_speed", {Value(0)}).Number(), c.fps, 1e-4) << c.value;
    EXPECT_NEAR(Call("game_get_speed", {Value(1)}).Number(), c.microseconds, 1e-3) << c.value;
  }
  Call("game_set_speed", {Value(-1), Value(0)});
  EXPECT_TRUE(m_errors.Contains("game_set_speed() - game time can't run backwards")) << m_errors.Text();
  // The refused call leaves the half frame per second from the last row in place.
  EXPECT_NEAR(Call("game_get_speed", {Value(0)}).Number(), 0.5, 1e-9) << "unchanged";
}

}  // namespace
