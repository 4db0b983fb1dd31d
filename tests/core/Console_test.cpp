/*
 * Prints through the global consoles and checks what reaches standard output, the log files, the
 * debugger stream and the log callback, then checks how TErrStreamConsole gathers text in memory.
 * The ConsoleTest fixture points the streams at temporary files, so a test can print and then read
 * the result back. The streams, file names and callback are settings shared by the whole process,
 * so TearDown must reset them before another test prints. The ErrStreamConsoleTest cases need no
 * fixture because their consoles are local objects.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"

namespace {

// Answers everything written since the stream was opened, not just the newest text, so
// expectations within a test accumulate. The flush makes buffered text readable, and the final
// seek puts later writes back at the end; C also requires such a seek between reading and writing
// one stream.
std::string ReadStream(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fseek(f, 0, SEEK_END);
  return out;
}

// A file that cannot be opened gives an empty string, just like an empty file, so tests that care
// about absence ask exists() instead. Binary mode keeps CR LF pairs as written.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies the text during the call, and adds one entry per call, so the size of lines is the number
// of calls.
struct RecordingCallback : IConsoleLogCallback {
  std::vector<std::string> lines;
  void Log(const char* text) override { lines.emplace_back(text); }
};

// Redirects standard output and the debugger stream into temporary files and
// gives each test an empty folder for log files; restores everything after.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_stdout = std::tmpfile();
    m_debugStream = std::tmpfile();
    ASSERT_NE(m_stdout, nullptr);
    ASSERT_NE(m_debugStream, nullptr);
    Console_SetStdoutStream(m_stdout);
    Console_SetDebugStringStream(m_debugStream);
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/corvid_console_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    Console_Configure(nullptr, nullptr, false);
    Console_SetLogCallback(nullptr);
    // The consoles must let go of both streams before they are closed below, or a later print
    // would use a closed FILE.
    Console_SetStdoutStream(nullptr);
    Console_SetDebugStringStream(nullptr);
    // TearDown also runs when an assertion in SetUp has failed, so either stream may still be
    // null.
    if (m_stdout) std::fclose(m_stdout);
    if (m_debugStream) std::fclose(m_debugStream);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  std::string Stdout() { return ReadStream(m_stdout); }
  std::string DebugStream() { return ReadStream(m_debugStream); }
  std::string Path(const char* name) const { return (m_dir / name).string(); }

  FILE* m_stdout = nullptr;
  FILE* m_debugStream = nullptr;
  std::filesystem::path m_dir;
};

TEST_F(ConsoleTest, StandardOutputFoldsLineEndPairs) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"a\r\nb", "a\nb"},              // CR LF
      {"a\n\rb", "a\nb"},              // LF CR
      {"a\rb", "a\rb"},                // lone CR stays
      {"a\nb", "a\nb"},                // lone LF stays
      {"\r\n\n", "\n\n"},              // CR LF LF
      {"x\r\ny\r\nz\r\n", "x\ny\nz\n"},  // three CR LF line ends
      {"\r\n\r\n\r\n", "\n\n\n"},
      {"\n\r\n", "\n\n"},              // LF CR, then a lone LF
      {"\r\r\n", "\r\n"},              // lone CR, then CR LF
      {"\r\n\r", "\n\r"},              // CR LF, then a CR at the end
      {"end\r", "end\r"},
      {"\n\n", "\n\n"},
      {"", ""},
  };
  std::string expected;
  for (const Case& c : cases) {
    // The bar keeps neighbouring cases apart: "end\r" is followed by "\n\n", which would otherwise
    // put a CR LF pair across the two.
    g_pOutputConsole->Output("%s|", c.in);
    expected += std::string(c.out) + "|";
  }
  EXPECT_EQ(Stdout(), expected);
}

TEST_F(ConsoleTest, LogFileGetsTextAsItStands) {
  Console_Configure(Path("out.txt").c_str(), nullptr, false);
  g_pOutputConsole->Output("%s", "a\r\nb 100% done\n");
  g_pOutputConsole->Output("%d%%\n", 50);
  // The file is read while it is still the configured log, so the text must have reached it by the
  // time Output returns.
  EXPECT_EQ(ReadFile(Path("out.txt")), "a\r\nb 100% done\n50%\n");
  EXPECT_EQ(Stdout(), "a\nb 100% done\n50%\n");
}

TEST_F(ConsoleTest, LongLineIsCutTo4095Bytes) {
  Console_Configure(Path("out.txt").c_str(), nullptr, false);
  RecordingCallback overlay;
  Console_SetLogCallback(&overlay);
  std::string line(5000, 'x');
  // Index 4094 is the last byte kept, so the 'y' must end the cut text; a limit one byte shorter
  // would lose it.
  line[4094] = 'y';
  g_pOutputConsole->Output("%s", line.c_str());
  std::string cut = line.substr(0, 4095);
  EXPECT_EQ(Stdout(), cut);
  EXPECT_EQ(ReadFile(Path("out.txt")), cut);
  ASSERT_EQ(overlay.lines.size(), 1u);
  EXPECT_EQ(overlay.lines[0], cut);
}

TEST_F(ConsoleTest, FileSinksFollowTheConsoleAndTheTakeover) {
  const std::string out = Path("out.txt"), dbg = Path("debug.txt");

  // "-output" only: the quiet console drops its text everywhere.
  Console_Configure(out.c_str(), nullptr, false);
  g_pQuietConsole->Output("quiet1 ");
  g_pDebugConsole->Output("debug1 ");
  g_pOutputConsole->Output("output1 ");
  EXPECT_EQ(Stdout(), "debug1 output1 ");

  // "-debugoutput" as well: the quiet console now writes like the debug one.
  Console_Configure(out.c_str(), dbg.c_str(), false);
  g_pQuietConsole->Output("quiet2 ");
  g_pDebugConsole->Output("debug2 ");
  g_pOutputConsole->Output("output2 ");

  // "output1 " survives the second Console_Configure with the same path: the file is continued,
  // not started afresh.
  EXPECT_EQ(ReadFile(out), "output1 output2 ");
  EXPECT_EQ(ReadFile(dbg), "quiet2 debug2 ");
  EXPECT_EQ(Stdout(), "debug1 output1 quiet2 debug2 output2 ");

  // Applying a command line without "-debugoutput" silences it again.
  Console_Configure(nullptr, nullptr, false);
  g_pQuietConsole->Output("quiet3 ");
  g_pDebugConsole->Output("debug3 ");
  EXPECT_EQ(ReadFile(dbg), "quiet2 debug2 ");
  EXPECT_EQ(Stdout(), "debug1 output1 quiet2 debug2 output2 debug3 ");
}

TEST_F(ConsoleTest, UnopenableLogFileSkipsOnlyTheFileSink) {
  Console_Configure(Path("missing/out.txt").c_str(), Path("missing/debug.txt").c_str(), false);
  g_pOutputConsole->Output("still here\n");
  // The quiet console speaks here although its file cannot be opened: being given a debug file
  // name is enough to wake it.
  g_pQuietConsole->Output("and here\n");
  EXPECT_EQ(Stdout(), "still here\nand here\n");
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(ConsoleTest, DebuggerStreamFollowsTheSwitch) {
  Console_Configure(nullptr, nullptr, true);
  EXPECT_TRUE(Console_GetOutputDebugString());
  g_pDebugConsole->Output("one\r\n");
  Console_SetOutputDebugString(false);  // "OutputDebugOff"
  g_pOutputConsole->Output("two\n");
  Console_SetOutputDebugString(true);  // "OutputDebugOn"
  g_pOutputConsole->Output("three\n");
  // The debugger stream keeps the CR LF that standard output folds to LF.
  EXPECT_EQ(DebugStream(), "one\r\nthree\n");
  EXPECT_EQ(Stdout(), "one\ntwo\nthree\n");
}

TEST_F(ConsoleTest, NullFormatWritesNothing) {
  Console_Configure(Path("out.txt").c_str(), Path("debug.txt").c_str(), true);
  RecordingCallback overlay;
  Console_SetLogCallback(&overlay);
  const char* none = nullptr;
  g_pDebugConsole->Output(none);
  g_pOutputConsole->Output(none);
  g_pQuietConsole->Output(none);
  TErrStreamConsole err;
  err.Output(none);
  EXPECT_EQ(err.Append(none), nullptr);

  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(DebugStream(), "");
  EXPECT_TRUE(overlay.lines.empty());
  // Naming the log files does not create them; with nothing written, neither exists.
  EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("debug.txt")));
  EXPECT_STREQ(err.GetText(), "");
}

TEST_F(ConsoleTest, RemovedLogCallbackIsNoLongerCalled) {
  RecordingCallback overlay;
  Console_SetLogCallback(&overlay);
  g_pDebugConsole->Output("seen %d", 1);
  Console_SetLogCallback(nullptr);
  g_pDebugConsole->Output("unseen");
  EXPECT_EQ(overlay.lines, std::vector<std::string>{"seen 1"});
}

// Lines printed from several threads arrive whole, in each thread's order, and
// in the same order on standard output and in the log file.
TEST_F(ConsoleTest, ThreadsWriteWholeLinesInOneOrder) {
  Console_Configure(Path("out.txt").c_str(), nullptr, false);
  constexpr int kThreads = 4, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        g_pOutputConsole->Output("thread %d line %d %s\r\n", t, i, "...............................");
    });
  for (auto& th : threads) th.join();

  std::string fileText = ReadFile(Path("out.txt"));
  std::string folded;
  // Folds the file's text by dropping each CR that stands before an LF, so it can be compared with
  // standard output byte for byte.
  for (size_t i = 0; i < fileText.size(); ++i) {
    if (fileText[i] == '\r' && i + 1 < fileText.size() && fileText[i + 1] == '\n') continue;
    folded += fileText[i];
  }
  EXPECT_EQ(Stdout(), folded);

  // next[t] is the line number due from thread t. Threads may interleave freely, but a lost,
  // repeated or reordered line breaks its own thread's count.
  int next[kThreads] = {};
  std::istringstream lines(folded);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
    // Must stop the test on failure, since t indexes next just below.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    EXPECT_STREQ(tail, "...............................");
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(ErrStreamConsoleTest, StartsEmptyAtInitialCapacity) {
  TErrStreamConsole err;
  EXPECT_STREQ(err.GetText(), "");
  EXPECT_EQ(err.GetLength(), 0u);
  EXPECT_EQ(err.GetCapacity(), 102400u);
}

TEST(ErrStreamConsoleTest, AppendAnswersThePieceInsideTheText) {
  TErrStreamConsole err;
  err.Output("%s ", "first");
  const char* piece = err.Append("second %d", 2);
  ASSERT_NE(piece, nullptr);
  EXPECT_STREQ(piece, "second 2");
  // "first " is 6 bytes long, so the piece starts at offset 6 of the console's own text and is not
  // a separate copy.
  EXPECT_EQ(piece, err.GetText() + 6);
  EXPECT_STREQ(err.GetText(), "first second 2");
}

TEST(ErrStreamConsoleTest, PieceIsCutTo16383Bytes) {
  TErrStreamConsole err;
  std::string piece(20000, 'p');
  err.Output("%s", piece.c_str());
  // The bar lands right after byte 16,383, which shows that the length counts the bytes kept and
  // not the 20,000 asked for.
  err.Output("|");
  EXPECT_EQ(std::string(err.GetText()), piece.substr(0, 16383) + "|");
}

TEST(ErrStreamConsoleTest, GrowsPastInitialCapacityKeepingAllText) {
  TErrStreamConsole err;
  std::string expected;
  // 16,000-byte pieces: the seventh no longer fits in 102,400 bytes.
  for (int i = 0; i < 12; ++i) {
    // "[00000]" and the line end take 8 bytes, so each whole piece is exactly 16,000 bytes.
    std::string piece(16000 - 8, char('a' + i));
    err.Output("[%05d]%s\n", i, piece.c_str());
    char head[16];
    std::snprintf(head, sizeof head, "[%05d]", i);
    expected += head + piece + "\n";
  }
  EXPECT_EQ(err.GetLength(), expected.size());
  EXPECT_EQ(std::string(err.GetText()), expected);
  // 6 pieces fit; each later one grows by its length + 1,024.
  EXPECT_EQ(err.GetCapacity(), 102400u + 6u * (16000u + 1024u));
}

// Error texts are assembled on several threads at once; each console keeps
// only its own text.
TEST(ErrStreamConsoleTest, ConsolesOnSeveralThreadsKeepTheirOwnText) {
  constexpr int kThreads = 4, kPieces = 2000;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &results, &ready] {
      const std::string word(40, char('A' + t));
      TErrStreamConsole err;
      // Each thread waits until all four have made their console, so that the appends overlap in
      // time.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kPieces; ++i) err.Output("%s%d;", word.c_str(), i);
      // The vector already has its full size and each thread assigns only its own element, so no
      // lock is needed.
      results[t] = err.GetText();
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::string word(40, char('A' + t));
    std::string expected;
    for (int i = 0; i < kPieces; ++i) expected += word + std::to_string(i) + ";";
    EXPECT_EQ(results[t], expected) << "thread " << t;
  }
}

}  // namespace
