// The frame profiler on a manual clock: the call tree, overhead kept out of
// the figures, enabling and pausing, the debugger export's bytes and the text
// report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Debug/Debug_Profiler.h"
#include "FileSystem/FileSystem.h"
#include "Timing/ManualClock.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"

namespace profiler_test {
namespace {

constexpr int kEngine = kProfilerCategory_Engine;

// Reads the export's typed values back in order.
class ExportReader {
 public:
  explicit ExportReader(const IBuffer& buffer) : m_data(buffer.GetData()), m_size(buffer.GetPosition()) {}
  int32_t S32() { return Take<int32_t>(); }
  uint32_t U32() { return Take<uint32_t>(); }
  float F32() { return Take<float>(); }
  int32_t Left() const { return m_size - m_at; }

 private:
  template <typename T>
  T Take() {
    T v{};
    if (m_at + static_cast<int32_t>(sizeof v) > m_size) {
      ADD_FAILURE() << "read past the export";
      return v;
    }
    std::memcpy(&v, m_data + m_at, sizeof v);
    m_at += sizeof v;
    return v;
  }
  const uint8_t* m_data;
  int32_t m_size;
  int32_t m_at = 0;
};

struct ExportNode {
  uint32_t key, calls, time;
  int32_t firstChild, nextSibling;
};

struct Exported {
  int32_t frames = 0;
  float frameMs = 0, stepMs = 0, periodMs = 0;
  int32_t nodeCount = 0;
  std::vector<ExportNode> nodes;
  uint32_t captureFlag = 0;
  std::vector<uint32_t> captureWords;
  int32_t bytes = 0;
};

Exported Export() {
  IBuffer reply(16, eBuffer_Grow, 1);
  Profiler_Export(&reply);
  Exported e;
  e.bytes = reply.GetPosition();
  ExportReader r(reply);
  e.frames = r.S32();
  if (e.frames == 0) return e;
  e.frameMs = r.F32();
  e.stepMs = r.F32();
  e.periodMs = r.F32();
  e.nodeCount = r.S32();
  if (e.nodeCount >= 2) {
    for (int32_t i = 0; i < e.nodeCount; ++i) {
      ExportNode n;
      n.key = r.U32();
      n.calls = r.U32();
      n.time = r.U32();
      n.firstChild = r.S32();
      n.nextSibling = r.S32();
      e.nodes.push_back(n);
    }
  }
  e.captureFlag = r.U32();
  while (e.captureFlag && r.Left() >= 4) e.captureWords.push_back(r.U32());
  return e;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_SetClockSource(&clock);
    clock.Set(1000);
  }
  void TearDown() override {
    Profiler_Free();
    Timing_SetClockSource(nullptr);
    g_CommandLine.gameFile.reset();
  }
  // Starts an enabled profiler without a report.
  void StartEnabled() {
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
  }
  // A section of `us` microseconds at the current position.
  void Section(int category, int id, int64_t us) {
    Profiler_Push(category, id);
    clock.Advance(us);
    Profiler_Pop();
  }
  // One pass: a step holding the given work.
  template <typename Work>
  void Pass(int64_t before, Work work) {
    Profiler_BeginFrame();
    clock.Advance(before);
    Profiler_StartStep();
    work();
    Profiler_EndStep();
    Profiler_EndFrame();
  }

  ManualClock clock;
};

TEST_F(ProfilerTest, ASectionUnderTwoParentsHasTwoNodesAndTheirExportRecords) {
  StartEnabled();
  Pass(100, [&] {
    Profiler_Push(kEngine, kProfilerSection_HandleStep);
    Section(kEngine, kProfilerSection_SpriteDraw, 10);
    Profiler_Pop();
    Profiler_Push(kEngine, kProfilerSection_DrawRoom);
    Section(kEngine, kProfilerSection_SpriteDraw, 30);
    Section(kEngine, kProfilerSection_SpriteDraw, 5);
    Profiler_Pop();
  });
  const Exported e = Export();
  ASSERT_EQ(e.frames, 1);
  // root, DoAStep, HandleStep, SpriteDraw, DrawRoom, SpriteDraw
  ASSERT_EQ(e.nodeCount, 6);
  const std::vector<uint32_t> keys = {0, 600021, 600004, 600015, 600012, 600015};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(e.nodes[i].key, keys[i]) << i;
  EXPECT_EQ(e.nodes[3].calls, 1u);
  EXPECT_EQ(e.nodes[3].time, 10u);
  EXPECT_EQ(e.nodes[5].calls, 2u);
  EXPECT_EQ(e.nodes[5].time, 35u);
  // Links: root -> DoAStep -> {HandleStep, DrawRoom}, each with its SpriteDraw.
  EXPECT_EQ(e.nodes[0].firstChild, 1);
  EXPECT_EQ(e.nodes[1].firstChild, 2);
  EXPECT_EQ(e.nodes[2].nextSibling, 4);
  EXPECT_EQ(e.nodes[2].firstChild, 3);
  EXPECT_EQ(e.nodes[4].firstChild, 5);
  EXPECT_EQ(e.nodes[4].nextSibling, -1);
  EXPECT_EQ(e.captureFlag, 0u);
  EXPECT_FLOAT_EQ(e.stepMs, 0.045f);
  EXPECT_FLOAT_EQ(e.frameMs, 0.145f);
}

TEST_F(ProfilerTest, TheProfilersOwnTimeIsLeftOutOfSectionsStepsAndFrames) {
  StartEnabled();
  // Every clock read moves the clock on by 7 µs: reads inside the profiler's
  // bookkeeping are its overhead, and only the work between them counts.
  Profiler_BeginFrame();
  clock.SetStepPerRead(7);
  Profiler_StartStep();
  Profiler_Push(kEngine, kProfilerSection_HandleStep);
  clock.Advance(50);
  Profiler_Pop();
  Profiler_EndStep();
  clock.SetStepPerRead(0);
  Profiler_EndFrame();
  EXPECT_EQ(g_Profiler.overhead, 14u);  // the two pushes' time between their two reads
  const Exported e = Export();
  ASSERT_EQ(e.nodeCount, 3);
  // Read by read (each moves the clock 7 on): HandleStep runs from its
  // push's first read to its pop's read, 64 µs, less the 7 its push spent
  // between its reads. DoAStep: 85 less both pushes' 7. The step: 99 less 14;
  // the frame: 106 less 14. Uncorrected they would be 64, 85, 99 and 106.
  EXPECT_EQ(e.nodes[2].time, 57u);
  EXPECT_EQ(e.nodes[1].time, 71u);
  EXPECT_FLOAT_EQ(e.stepMs, 0.085f);
  EXPECT_FLOAT_EQ(e.frameMs, 0.092f);
  // The next pass hands the overhead to the frame pacing.
  Profiler_BeginFrame();
  EXPECT_EQ(g_ProfilerLastOverhead, 14u);
  EXPECT_EQ(g_Profiler.overhead, 0u);
  Profiler_EndFrame();
}

TEST_F(ProfilerTest, EnablingWaitsForTheNextPassDisablingAndPausingActAtOnce) {
  Profiler_Init(nullptr, 0);
  Profiler_BeginFrame();
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_SetEnabled(true);
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_EndFrame();
  Profiler_BeginFrame();
  EXPECT_TRUE(g_ProfilerOn);
  Profiler_SetPaused(true);
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_EndFrame();
  Profiler_SetPaused(false);
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_BeginFrame();
  EXPECT_TRUE(g_ProfilerOn);
  Profiler_SetEnabled(false);
  EXPECT_FALSE(g_ProfilerOn);
}

TEST_F(ProfilerTest, APauseMidPassDropsItsOpenSectionsAndRestartsThePeriod) {
  StartEnabled();
  Pass(10, [] {});
  clock.Advance(90);  // period so far: the next pass starts 100 µs after the first
  Profiler_BeginFrame();
  Profiler_Push(kEngine, kProfilerSection_HandleStep);
  Profiler_SetPaused(true);  // HandleStep is left open
  Profiler_EndFrame();
  clock.Advance(5000);
  Profiler_BeginFrame();  // paused: not profiled, period restarts
  Profiler_EndFrame();
  Profiler_SetPaused(false);
  Profiler_BeginFrame();
  EXPECT_EQ(g_Profiler.stack->Count(), 0);
  EXPECT_EQ(g_Profiler.currentNode, 0);
  Profiler_EndFrame();
  clock.Advance(40);
  Profiler_BeginFrame();
  Profiler_EndFrame();
  const Exported e = Export();
  EXPECT_EQ(e.frames, 3);
  EXPECT_FLOAT_EQ(e.periodMs, 0.140f);  // 100 + 40; nothing across the pause
}

TEST_F(ProfilerTest, ExportsThatCarryOnlyAZero) {
  // Never initialised (the game's quiet byte): nothing even when enabled.
  Profiler_SetEnabled(true);
  Profiler_BeginFrame();
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_EndFrame();
  Exported e = Export();
  EXPECT_EQ(e.frames, 0);
  EXPECT_EQ(e.bytes, 4);

  StartEnabled();
  e = Export();  // no pass yet
  EXPECT_EQ(e.bytes, 4);
  Profiler_BeginFrame();
  e = Export();  // a pass is open
  EXPECT_EQ(e.bytes, 4);
  Profiler_EndFrame();
  e = Export();  // one pass, only the root: N = 1 and no node records
  EXPECT_EQ(e.frames, 1);
  EXPECT_EQ(e.nodeCount, 1);
  EXPECT_TRUE(e.nodes.empty());
  EXPECT_EQ(e.bytes, 4 * 6);
  e = Export();  // right after another
  EXPECT_EQ(e.bytes, 4);
}

TEST_F(ProfilerTest, TheExportRestartsTheStatisticsAndKeysTravelAsNumbers) {
  StartEnabled();
  Pass(0, [&] {
    Section(kProfilerCategory_Code, 42, 3);
    Section(kProfilerCategory_Builtin, 17, 2);
  });
  Exported e = Export();
  ASSERT_EQ(e.nodeCount, 4);
  EXPECT_EQ(e.nodes[2].key, 100042u);
  EXPECT_EQ(e.nodes[3].key, 17u);
  Pass(0, [&] { Section(kEngine, kProfilerSection_DrawRoom, 1); });
  e = Export();
  EXPECT_EQ(e.frames, 1);
  ASSERT_EQ(e.nodeCount, 3);  // a fresh tree
  EXPECT_EQ(e.nodes[2].key, 600012u);
}

TEST_F(ProfilerTest, ASectionLongerThan32BitsOfMicrosecondsAddsItsLowBits) {
  StartEnabled();
  Pass(0, [&] { Section(kEngine, kProfilerSection_DrawRoom, (int64_t{1} << 32) + 25); });
  EXPECT_EQ(g_Profiler.nodes->nodes[2].time, 25u);
}

TEST_F(ProfilerTest, TablesGrowAndAPopWithNothingOpenDoesNothing) {
  StartEnabled();
  Profiler_BeginFrame();
  Profiler_Pop();
  EXPECT_EQ(g_Profiler.currentNode, 0);
  // 25 nested sections: the stack grows 10 -> 20 -> 30.
  for (int i = 0; i < 25; ++i) Profiler_Push(kProfilerCategory_Code, i);
  EXPECT_EQ(g_Profiler.stack->Capacity(), 30);
  for (int i = 0; i < 25; ++i) Profiler_Pop();
  // 200 sibling sections: the node table doubles 128 -> 256.
  for (int i = 0; i < 200; ++i) Section(kProfilerCategory_Code, 1000 + i, 1);
  EXPECT_EQ(g_Profiler.nodes->count, 1 + 25 + 200);
  EXPECT_EQ(g_Profiler.nodes->capacity, 256);
  Profiler_EndFrame();
  const Exported e = Export();
  EXPECT_EQ(e.nodeCount, 226);
  EXPECT_EQ(e.nodes.back().key, 100000u + 1199u);
}

TEST_F(ProfilerTest, CaptureRecordsOnePassAtATimeAndTheExportCarriesThem) {
  StartEnabled();
  Profiler_StartCapture();
  Pass(4, [&] { Section(kEngine, kProfilerSection_HandleStep, 6); });
  const Exported e = Export();
  ASSERT_EQ(e.captureFlag, 1u);
  // pass length, step length, N = 3, then 3 words a node
  ASSERT_EQ(e.captureWords.size(), 3u + 9u);
  EXPECT_EQ(e.captureWords[0], 10u);
  EXPECT_EQ(e.captureWords[1], 6u);
  EXPECT_EQ(e.captureWords[2], 3u);
  EXPECT_EQ(e.captureWords[3 + 3], 600021u);
  EXPECT_EQ(e.captureWords[3 + 3 + 2], (0xffffu << 16) | 2u);  // no sibling, first child 2
  EXPECT_EQ(e.captureWords[3 + 6 + 1], 6u);
  EXPECT_EQ(g_Profiler.captureCount, 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Nop(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

TEST_F(ProfilerTest, TheReportByteForByte) {
  TempSaveArea area("profiler-report");
  ASSERT_FALSE(area.base.empty());
  g_CommandLine.gameFile = "game/data.win";
  Function_Add("profiler_test_builtin", Nop, 0, 0);
  int32_t builtin = -1;
  ASSERT_TRUE(Function_Find("profiler_test_builtin", &builtin));
  CCode* code = new CCode(Code_ListCount(), 1);
  code->m_pName = "gml_Script_scr_move";

  CaptureConsoles consoles;
  Profiler_Init("prof.txt", 0);
  for (int pass = 0; pass < 4; ++pass) {
    Pass(250, [&] {
      Section(kEngine, kProfilerSection_HandleStep, 500);
      Section(kProfilerCategory_Code, code->m_index, 125);
      Section(kProfilerCategory_Builtin, builtin, 40);
      Section(kProfilerCategory_Code, 999999, 1);
    });
  }
  Profiler_FinalDump();
  delete code;

  const std::string path = area.base + "/save/prof.txt";
  EXPECT_NE(consoles.text.find("Dumping profile data to " + path + "\n"), std::string::npos) << consoles.text;
  char row[256];
  std::string expected =
      "game/data.win (Win32)\n\n"
      "Frame Count:                   4\n"
      "Frame total ms:                3\n"
      "Average frame time(ms):        0.92\n"
      "Average step time(ms):         0.67\n"
      "\n"
      "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME\n";
  const struct {
    const char* name;
    double msPerFrame, msPerCall, callsPerFrame;
  } rows[] = {
      {"[DoAStep]", 0.666, 0.666, 1},           {"[HandleStep]", 0.5, 0.5, 1},
      {"gml_Script_scr_move", 0.125, 0.125, 1}, {"profiler_test_builtin", 0.04, 0.04, 1},
      {"<?>", 0.001, 0.001, 1},
  };
  for (const auto& r : rows) {
    std::snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f\n", r.name, r.msPerFrame, r.msPerCall, r.callsPerFrame);
    expected += row;
  }
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(ProfilerTest, PeriodicDumpsAndAFailedWriteThatKeepsTheOldReport) {
  TempSaveArea area("profiler-dump");
  ASSERT_FALSE(area.base.empty());
  const std::string folder = area.base + "/reports";
  const std::string path = folder + "/prof.txt";
  std::filesystem::create_directory(folder);
  CaptureConsoles consoles;
  Profiler_Init(path.c_str(), 1);
  // Interval 1 s: the first pass sets the clock of the dumps, a pass more
  // than a second later dumps.
  Pass(10, [] {});
  EXPECT_FALSE(std::filesystem::exists(path));
  clock.Advance(1000001);
  Pass(10, [] {});
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string first = ReadFile(path);
  EXPECT_NE(first.find("Frame Count:                   2\n"), std::string::npos);
  // The first report written names its path once; later ones do not.
  const std::string named = "Profile report written to " + path + "\n";
  EXPECT_NE(consoles.text.find(named), std::string::npos) << consoles.text;

  // A disk that fills mid-write: the failure line, the old report whole,
  // and the next dump tries again.
  FileSystem_SetFaultHook([](FileSystemStep step) { return step == FileSystemStep::Write ? ENOSPC : 0; });
  consoles.text.clear();
  clock.Advance(1000001);
  Pass(10, [] {});
  FileSystem_SetFaultHook(nullptr);
  EXPECT_NE(consoles.text.find("Dumping profile data to " + path + "\n...FAILED to open file\n"), std::string::npos)
      << consoles.text;
  EXPECT_EQ(ReadFile(path), first);
  consoles.text.clear();
  clock.Advance(1000001);
  Pass(10, [] {});
  EXPECT_EQ(consoles.text.find("FAILED"), std::string::npos);
  EXPECT_NE(ReadFile(path).find("Frame Count:                   4\n"), std::string::npos);
  EXPECT_EQ(consoles.text.find(named), std::string::npos) << consoles.text;
}

TEST_F(ProfilerTest, WithoutAReportFileNothingIsMeasuredOrWritten) {
  TempSaveArea area("profiler-off");
  CaptureConsoles consoles;
  Profiler_Init(nullptr, 0);
  Pass(10, [] {});
  EXPECT_FALSE(g_ProfilerOn);
  Profiler_FinalDump();
  EXPECT_EQ(consoles.text.find("Dumping"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(area.base + "/save"));
  // Interval 0 with a file: no dump while running, one at the end.
  Profiler_Init("final.txt", 0);
  for (int i = 0; i < 3; ++i) {
    clock.Advance(2000000);
    Pass(10, [] {});
  }
  EXPECT_FALSE(std::filesystem::exists(area.base + "/save/final.txt"));
  Profiler_FinalDump();
  EXPECT_TRUE(std::filesystem::exists(area.base + "/save/final.txt"));
}

}  // namespace
}  // namespace profiler_test
