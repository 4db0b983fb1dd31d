// The debug overlay's log capture and command console: the log's trimming at
// line breaks, splitting typed lines, completion order, the history's
// wrapping, and commands run against the registry with their words typed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Function.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "Debug/Debug_Log.h"
#include "Function/Function_Families.h"
#include "Function/Function_Type.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Runner/Runner_Load.h"
#include "core/RuntimeTestSupport.h"

namespace debugconsole_test {
namespace {

TEST(DebugLog, KeepsTheLastTenKilobytesCutAtLineBreaks) {
  DebugLog_Clear();
  const std::string line(99, 'x');
  for (int i = 0; i < 200; ++i) DebugLog_Capture((line + "\n").c_str());
  std::string text = DebugLog_CopyText();
  EXPECT_LE(text.size(), kDebugLogLimit);
  EXPECT_GT(text.size(), kDebugLogLimit - 100);
  EXPECT_EQ(text.size() % 100, 0u) << "whole lines only";

  // One line longer than the limit with no break stays whole; the next line
  // ending past the cut lets the front go.
  DebugLog_Clear();
  const std::string huge(20000, 'y');
  DebugLog_Capture(huge.c_str());
  EXPECT_EQ(DebugLog_CopyText().size(), 20000u);
  DebugLog_Capture("\r\nnext\n");
  EXPECT_EQ(DebugLog_CopyText(), "next\n") << "\"\\r\\n\" is one break";
  DebugLog_Clear();
  EXPECT_EQ(DebugLog_CopyText(), "");
}

// Threads printing while the window copies the text: nothing waits for the
// window, and every line arrives whole.
TEST(DebugLog, CapturesFromSeveralThreads) {
  DebugLog_Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) DebugLog_Capture("abcdefgh\n");
    });
  }
  for (int i = 0; i < 200; ++i) (void)DebugLog_CopyText();
  for (std::thread& t : threads) t.join();
  const std::string text = DebugLog_CopyText();
  EXPECT_EQ(text.size() % 9, 0u);
  EXPECT_EQ(text.find("abcdefgh\nabcdefgh\n"), 0u);
  DebugLog_Clear();
}

TEST(DebugConsole, SplitsOnBlanksOutsideQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"show_debug_message  hello\tworld", {"show_debug_message", "hello", "world"}},
      {"f \"a b\" c", {"f", "a b", "c"}},
      {"f \"\"", {"f", ""}},
      {"f a\"b c\"d", {"f", "a\"b c\"d"}},
      {"   \t ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    char** args = nullptr;
    const int32_t n = DebugConsole_SplitArguments(line.data(), &args);
    std::vector<std::string> words;
    for (int32_t i = 0; i < n; ++i) words.emplace_back(args[i]);
    EXPECT_EQ(words, c.words) << c.line;
    EXPECT_EQ(args == nullptr, n == 0);
    MemoryManager_Free(args);
  }
}

TEST(DebugConsole, CompletionsStartingWithTheWordComeFirstThenShorter) {
  std::vector<std::string> names = {"draw_sprite_ext", "sprite_get_width", "draw_sprite", "spr", "sprite_add",
                                    "sprite_delete"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return DebugConsole_CompareCompletions(a.c_str(), b.c_str(), "spr") < 0;
  });
  const std::vector<std::string> expected = {"spr",         "sprite_add",      "sprite_delete",
                                             "sprite_get_width", "draw_sprite", "draw_sprite_ext"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(DebugConsole_CompareCompletions("abc", "abc", "x"), 0);
}

// The word before the cursor starts after the nearest blank; a cursor on a
// blank has an empty word.
TEST(DebugConsole, TheWordBeforeTheCursor) {
  struct Case {
    const char* line;
    int32_t cursor, start;
  };
  const Case cases[] = {
      {"spr", 3, 0}, {"draw_sprite spr", 15, 12}, {"a\tbc", 4, 2}, {"ab cd", 2, 2}, {"", 0, 0}, {"ab cd", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DebugConsole_WordStart(c.line, c.cursor), c.start) << c.line << " @" << c.cursor;
}

void Nothing(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
bool ReadsNothing(CInstance*, int32_t, RValue*) { return true; }

// Candidates from a registry, variables, objects and game strings of the
// test's own: functions whose first or second character is '@' and strings
// with a blank, a line break or '@' are left out, a string naming a listed
// function is not listed twice, and the list is in completion order.
class DebugConsoleCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      Saved e{};
      Function_GetInfo(i, &e.name, &e.fn, &e.argc);
      m_functions.push_back(e);
    }
    Function_Free();
    for (const char* name : {"zq_probe_longer", "@@zq_hidden", "x@zq_hidden", "zq_probe", "other"}) {
      Function_Add(name, Nothing, 0, 0);
    }
    m_hadVariables = g_BuiltinVariableCount > 0;
    Variable_BuiltIn_Reset();
    Variable_BuiltIn_Add("zq_var", ReadsNothing, nullptr, 0);
    Object_InitTable();
    const char* objects[] = {"o_zq", "o_plain"};
    for (int32_t i = 0; i < 2; ++i) {
      auto* o = new CObject(i);
      o->SetName(objects[i]);
      Object_Table->Insert(i, o);
    }
    g_ObjectCount = 3;  // index 2 holds no object

    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    for (const char* text : {"zq_string", "zq probe", "zq@mail", "zq_probe", "zq\nline"}) w.internString(text);
    w.addStringTable();
    m_bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(m_image.LoadBytes(m_bytes.data(), m_bytes.size(), "strings.win", &error)) << error.Text();
    GameChunkWalker walk(m_image);
    GameChunk chunk;
    while (walk.Next(&chunk)) {
      if (chunk.Is("STRG")) {
        ASSERT_TRUE(ReadStringTable(m_image, chunk, &g_GameStrings, &error));
      }
    }
  }
  void TearDown() override {
    g_GameStrings = GameStringTable{};
    Object_FreeAll();
    g_ObjectCount = 0;
    Variable_BuiltIn_Free();
    if (m_hadVariables) Variable_BuiltIn_Init();
    Function_Free();
    for (const Saved& e : m_functions) Function_Add(e.name, e.fn, e.argc, 0);
  }
  struct Saved {
    const char* name;
    TBuiltinFunction fn;
    int32_t argc;
  };
  std::vector<Saved> m_functions;
  bool m_hadVariables = false;
  std::vector<uint8_t> m_bytes;
  GameImage m_image;
};

TEST_F(DebugConsoleCompletion, ListsEveryKindOfNameOnceInCompletionOrder) {
  std::vector<const char*> found;
  DebugConsole_FindCompletions(&found, "zq");
  std::vector<std::string> names(found.begin(), found.end());
  const std::vector<std::string> expected = {"zq_var", "zq_probe", "zq_string", "zq_probe_longer", "o_zq"};
  EXPECT_EQ(names, expected);

  DebugConsole_FindCompletions(&found, "nothing at all");
  EXPECT_TRUE(found.empty());
  DebugConsole_FindCompletions(&found, "ZQ");
  EXPECT_TRUE(found.empty()) << "case-sensitive";
}

TEST(DebugConsole, HistoryWrapsBothWays) {
  EXPECT_EQ(DebugConsole_HistoryStep(-1, -1), DebugConsole_HistoryCount() - 1);
  const int32_t base = DebugConsole_HistoryCount();
  for (const char* line : {"one", "two", "three"}) DebugConsole_AddHistory(line);
  const int32_t newest = base + 2;
  struct Step {
    int32_t from, direction;
    int32_t to;
  };
  const int32_t n = DebugConsole_HistoryCount();
  const Step steps[] = {
      {-1, -1, newest},         // Up with none: the newest
      {-1, +1, newest},         // Down with none: the newest too
      {newest, -1, newest - 1}, // Up: older
      {0, -1, n - 1},           // Up at the oldest: the newest
      {newest, +1, 0},          // Down at the newest: the oldest
  };
  for (const Step& s : steps) EXPECT_EQ(DebugConsole_HistoryStep(s.from, s.direction), s.to) << s.from << s.direction;
  EXPECT_STREQ(DebugConsole_History(newest), "three");
}

class DebugConsoleRun : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    int32_t id = 0;
    if (!Function_Find("typeof", &id)) Type_RegisterFunctions();
    if (!Function_Find("script_execute", &id)) Resource_RegisterFunctions();
  }
  std::string Run(std::string line) {
    m_debug.Clear();
    char** args = nullptr;
    const int32_t n = DebugConsole_SplitArguments(line.data(), &args);
    DebugConsole_Execute(n, args, false);
    MemoryManager_Free(args);
    return m_debug.Text();
  }
};

// Each word arrives typed: "global" the global struct, "true"/"false" bools,
// numbers reals, a quoted text with a blank one string, anything else a string.
TEST_F(DebugConsoleRun, ArgumentWordsArriveTyped) {
  struct Case {
    const char* line;
    const char* printed;
  };
  const Case cases[] = {
      {"typeof global", "struct\n"},  {"typeof true", "bool\n"},    {"typeof false", "bool\n"},
      {"typeof 3.5", "number\n"},     {"typeof hello", "string\n"}, {"typeof \"a b\"", "string\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.printed) << c.line;
}

TEST_F(DebugConsoleRun, UnknownCommandsAreReportedAndNothingRuns) {
  EXPECT_EQ(Run("no_such_thing 1 2"), "ERROR : unknown command \"no_such_thing\"\n");
  std::string empty;
  DebugConsole_Execute(0, nullptr, false);
  EXPECT_EQ(m_debug.Text(), "ERROR : unknown command \"no_such_thing\"\n") << "no words, nothing printed";
}

}  // namespace
}  // namespace debugconsole_test
