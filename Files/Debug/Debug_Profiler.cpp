// The frame profiler (see Debug_Profiler.h).
//
// Sections: the call tree, the section stack and overhead correction.
// Passes: the frame and step brackets, enabling and pausing.
// Report: the text dump. Export: the debugger's block of figures.
#include "Debug/Debug_Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_ProfilerScope.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_System.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "FileSystem/FileSystem.h"
#include "MemoryManager/MemoryManager.h"
#include "Timing/Timing.h"

// The one profiler, shared by every function below. Its initialised flag guards the stack and the
// node table, which exist between Profiler_Init and Profiler_Free.
Profiler g_Profiler{};
// The correction that had built up by the end of the previous pass, kept by Profiler_BeginFrame
// just before it starts again from zero.
uint64_t g_ProfilerLastOverhead = 0;
// The stream Profiler_PrintLine writes to. Profiler_Dump points it at a buffer in memory.
FILE* g_ProfilerDumpFile = nullptr;

// Indexed by section id, so the order must follow the section constants. RowName prints these
// names in square brackets.
const char* const ProfilerSectionNames[kProfilerSection_Count] = {
    "HandleCollision",  "Collision_Instance",       "Compute_BoundingBox", "PreciseCollision",
    "HandleStep",       "HandleInstanceMovement",   "PhysicsWorldUpdate",  "UpdateActiveLists",
    "HandleAlarm",      "HandleMouse",              "HandleOther",         "ParticleSystem_UpdateAll",
    "DrawRoom",         "DrawTheRoom",              "GraphicsFlush",       "SpriteDraw",
    "SpriteDrawSimple", "SoundTick",                "ProcessMessages",     "Mainloop_Process",
    "RoomSpeedSync",    "DoAStep",                  "RoundTrip",           "ProfileCode",
    "TickDebugger",     "Start_Frame",              "End_Frame",
};

namespace Debug_Profiler {
namespace {

constexpr const char* kSource = "Files/Debug/Profiler";
constexpr int32_t kFirstNodeCapacity = 128;
constexpr int32_t kCaptureFirstWords = 32768;
constexpr uint32_t kIdMask = 0x0fffffffu;

uint64_t Now() { return static_cast<uint64_t>(Clock_GetMicroseconds()); }

// Packs the category into the top four bits and the id into the other 28: category 2 with id 5
// gives 0x20000005. An id is cut to 28 bits, so CategoryOf and IdOf give back exactly what went in
// only while both fit.
uint32_t KeyOf(int category, int id) {
  return (static_cast<uint32_t>(category) << 28) | (static_cast<uint32_t>(id) & kIdMask);
}
int CategoryOf(uint32_t key) { return static_cast<int>(key >> 28); }
int IdOf(uint32_t key) { return static_cast<int>(key & kIdMask); }
// How a key travels in the export and capture records.
uint32_t ExportKey(uint32_t key) { return static_cast<uint32_t>(IdOf(key) + CategoryOf(key) * 100000); }

ProfilerNodeTable* NewNodeTable() {
  auto* table = static_cast<ProfilerNodeTable*>(MemoryManager_Alloc(sizeof(ProfilerNodeTable), kSource, __LINE__, true));
  table->capacity = kFirstNodeCapacity;
  table->count = 0;
  table->nodes =
      static_cast<ProfilerNode*>(MemoryManager_Alloc(sizeof(ProfilerNode) * kFirstNodeCapacity, kSource, __LINE__, true));
  return table;
}

// The node array goes first, since its pointer is held in the table. A null table is accepted.
void FreeNodeTable(ProfilerNodeTable* table) {
  if (!table) return;
  MemoryManager_Free(table->nodes);
  MemoryManager_Free(table);
}

// Adds a node with no time and no links and returns its index. Growing may move the array, so node
// pointers taken before the call must be fetched again; indices stay good, which is why the tree
// links by index.
int32_t AppendNode(ProfilerNodeTable* table, uint32_t key) {
  if (table->count >= table->capacity - 1) {
    const int32_t capacity = table->capacity * 2;
    table->nodes = static_cast<ProfilerNode*>(
        MemoryManager_Realloc(table->nodes, sizeof(ProfilerNode) * static_cast<size_t>(capacity), kSource, __LINE__));
    // Clears just the added part. It relies on table->capacity still holding the old size, so that
    // field is updated afterwards.
    std::memset(table->nodes + table->capacity, 0, sizeof(ProfilerNode) * static_cast<size_t>(capacity - table->capacity));
    table->capacity = capacity;
  }
  const int32_t index = table->count++;
  // -1 marks a missing child or sibling, because 0 is a real index, that of the root.
  table->nodes[index] = ProfilerNode{key, 0, 0, -1, -1, 0};
  return index;
}

// Empties the tree to its root and makes the root current.
void ResetTree(Profiler& p) {
  p.nodes->count = 0;
  AppendNode(p.nodes, 0);
  p.currentNode = 0;
}

void AppendCaptureWords(Profiler& p, const uint32_t* words, int32_t n) {
  if (p.captureCount + n > p.captureCapacity) {
    // Doubles until the new words fit: 32767 words in use plus 3 more take a capacity of 32768 to
    // 65536. Starting from at least 1 keeps the loop from doubling zero for ever.
    int32_t capacity = std::max(p.captureCapacity, 1);
    while (p.captureCount + n > capacity) capacity *= 2;
    p.captureWords = static_cast<uint32_t*>(
        MemoryManager_Realloc(p.captureWords, sizeof(uint32_t) * static_cast<size_t>(capacity), kSource, __LINE__));
    p.captureCapacity = capacity;
  }
  std::memcpy(p.captureWords + p.captureCount, words, sizeof(uint32_t) * static_cast<size_t>(n));
  p.captureCount += n;
}

// One pass's capture record: its length, the step's, then every node with
// its time since the last record (reset here) and its links.
void AppendCaptureRecord(Profiler& p, uint64_t passLength) {
  const ProfilerNodeTable* table = p.nodes;
  const uint32_t head[3] = {static_cast<uint32_t>(passLength), static_cast<uint32_t>(p.lastStepTime),
                            static_cast<uint32_t>(table->count)};
  AppendCaptureWords(p, head, 3);
  // With nothing but the root, the record is its three-word head alone. A reader has to use the
  // node count in the head to know whether nodes follow.
  if (table->count < 2) return;
  for (int32_t i = 0; i < table->count; ++i) {
    ProfilerNode& node = table->nodes[i];
    // The last word holds two links, next sibling in the upper half and first child in the lower.
    // A missing link, -1, becomes 0xffff, so sibling 5 without a child gives 0x0005ffff.
    const uint32_t words[3] = {ExportKey(node.key), node.frameTime,
                               (static_cast<uint32_t>(node.nextSibling) & 0xffffu) << 16 |
                                   (static_cast<uint32_t>(node.firstChild) & 0xffffu)};
    // Cleared once it is recorded, so the next record holds just the time added after this one.
    // The node's running total is left alone.
    node.frameTime = 0;
    AppendCaptureWords(p, words, 3);
  }
}

const char* PlatformName(int32_t osType) {
  static const char* const kNames[] = {"Win32",   "MacOSX", "PSP",  "iOS",   "Android",       "Symbian", "Linux",
                                       "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita", "BB10",
                                       "PS4",     "XboxOne", "PS3", "Xbox360", "Windows UWP"};
  return osType >= 0 && osType < static_cast<int32_t>(std::size(kNames)) ? kNames[osType] : "?";
}

// The script name table: code names by code index, made at the first dump
// (code objects made later have no name in it). Every code index of the
// compiled code counts, also those of functions that no code object wraps
// (methods), which take their compiled entry's name.
void BuildScriptNames(Profiler& p) {
  int32_t count = Code_ListCount();
  if (g_pNativeCodeLink) count = std::max(count, static_cast<int32_t>(g_pNativeCodeLink->codeEntryCount));
  p.scriptNameCount = count;
  p.scriptNames =
      static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * static_cast<size_t>(std::max(count, 1)), kSource, __LINE__, true));
  // The code objects come first, and the loop after it fills just the gaps they leave. The names
  // are borrowed pointers: Profiler_Free releases the array, not the strings.
  for (CCode* code = Code_ListHead(); code; code = code->m_pNext) {
    if (code->m_index >= 0 && code->m_index < count) p.scriptNames[code->m_index] = const_cast<char*>(code->m_pName);
  }
  for (int32_t i = 0; i < count; ++i) {
    const NativeCodeEntry* entry = p.scriptNames[i] ? nullptr : Code_GetEntry(i);
    if (entry && entry->name) p.scriptNames[i] = const_cast<char*>(entry->name);
  }
}

// One line of the report: the calls and microseconds of one key, summed over the places in the
// tree where it occurs.
struct ReportRow {
  uint32_t key;
  uint64_t calls;
  uint64_t time;
};

// Gives the printed name for a key, or a form of "<?>" when the id is out of range or has no name.
// The id cannot be negative, as IdOf masks it, so checking the upper end is enough.
std::string RowName(const Profiler& p, uint32_t key) {
  const int id = IdOf(key);
  switch (CategoryOf(key)) {
    case kProfilerCategory_Engine: {
      char name[256];
      std::snprintf(name, sizeof name, "[%s]", id < kProfilerSection_Count ? ProfilerSectionNames[id] : "<?>");
      return name;
    }
    case kProfilerCategory_Code:
      if (id < p.scriptNameCount && p.scriptNames && p.scriptNames[id]) return p.scriptNames[id];
      return "<?>";
    case kProfilerCategory_Builtin:
      if (id < Function_GetCount()) {
        const char* name = nullptr;
        Function_GetInfo(id, &name, nullptr, nullptr);
        if (name) return name;
      }
      return "<?>";
    default:
      return "<?>";
  }
}

// Figures are computed in double precision with the single-precision
// constant 0.001 and printed rounded to single precision.
double Single(double v) { return static_cast<double>(static_cast<float>(v)); }
constexpr double kMilli = static_cast<double>(0.001f);

// Merges the tree into one row per key, sorts by time and prints. A key with 3 calls and 300
// microseconds under one parent and 2 calls and 500 under another gives one row of 5 calls and
// 800. A section's time includes the sections inside it, so rows overlap and do not add up to the
// frame time.
void WriteReport(Profiler& p) {
  std::vector<ReportRow> rows;
  std::unordered_map<uint32_t, size_t> byKey;
  // Starts at 1 to leave out the root, which stands for no section.
  for (int32_t i = 1; i < p.nodes->count; ++i) {
    const ProfilerNode& node = p.nodes->nodes[i];
    // Stores the index the new row is about to get, which holds because the row is pushed straight
    // after. A key seen before keeps its old index.
    auto [it, added] = byKey.try_emplace(node.key, rows.size());
    if (added) {
      rows.push_back(ReportRow{node.key, node.calls, node.time});
    } else {
      rows[it->second].calls += node.calls;
      rows[it->second].time += node.time;
    }
  }
  // Stable, so rows of equal time stay in the order in which their keys were first met in the
  // tree.
  std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) { return a.time > b.time; });

  const std::string& gameFile = g_CommandLine.gameFile ? *g_CommandLine.gameFile : std::string();
  const double frames = p.frameCount;
  const float totalMs = static_cast<float>(static_cast<double>(p.totalFrameTime) / 1000.0);
  const float stepMs = static_cast<float>(static_cast<double>(p.totalStepTime) / 1000.0);
  Profiler_PrintLine("%s (%s)\n", gameFile.c_str(), PlatformName(OS_GetType()));
  Profiler_PrintLine("%-30s %d", "Frame Count:", p.frameCount);
  Profiler_PrintLine("%-30s %d", "Frame total ms:", static_cast<int>(totalMs));
  Profiler_PrintLine("%-30s %.2f", "Average frame time(ms):", static_cast<double>(static_cast<float>(totalMs / frames)));
  Profiler_PrintLine("%-30s %.2f", "Average step time(ms):", static_cast<double>(static_cast<float>(stepMs / frames)));
  Profiler_PrintLine("%s", "");
  Profiler_PrintLine("%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const ReportRow& row : rows) {
    const double time = static_cast<double>(row.time);
    const double calls = static_cast<double>(row.calls);
    // Times are in microseconds and kMilli brings them to milliseconds. 50000 microseconds in 200
    // calls over 100 frames print as 0.500 per frame, 0.250 per call and 2.000 calls per frame.
    Profiler_PrintLine("%-50s %-12.3f %-12.3f %.3f", RowName(p, row.key).c_str(), Single(time / frames * kMilli),
                       Single(time / calls * kMilli), Single(calls / frames));
  }
}

// Wraps the number in an RValue, which is what the buffer's Write takes; the type argument names
// the form it is to be written in.
void WriteNumber(IBuffer* reply, int32_t type, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  reply->Write(type, &v);
}

}  // namespace
}  // namespace Debug_Profiler

using namespace Debug_Profiler;

// ---------------------------------------------------------------------------
// Sections

int32_t Profiler_FindChild(int category, int id) {
  Profiler& p = g_Profiler;
  const uint32_t key = KeyOf(category, id);
  ProfilerNode* nodes = p.nodes->nodes;
  int32_t last = -1;
  for (int32_t i = nodes[p.currentNode].firstChild; i >= 0; i = nodes[i].nextSibling) {
    if (nodes[i].key == key) return i;
    last = i;
  }
  // Kept as an index because AppendNode can move the array.
  const int32_t parent = p.currentNode;
  const int32_t index = AppendNode(p.nodes, key);
  nodes = p.nodes->nodes;  // the table may have moved
  if (last < 0) {
    nodes[parent].firstChild = index;
  } else {
    nodes[last].nextSibling = index;
  }
  return index;
}

// Opens a section under the current one. The time spent in here is added to the overhead, and
// Profiler_Pop takes it off again, so the tree search is not charged to the game's code.
void Profiler_Push(int category, int id) {
  Profiler& p = g_Profiler;
  if (!p.initialised) return;
  const uint64_t t1 = Now();
  const int32_t node = Profiler_FindChild(category, id);
  p.currentNode = node;
  ProfilerStackEntry* entry = p.stack->Push(ProfilerStackEntry{category, id, node, 0});
  const uint64_t t2 = Now();
  // Uses the overhead from before this push, so the push's own cost falls away in the pop. Entered
  // at 1000 with no overhead and taking 3, the section starts at 1000; popped at 1103 it reads
  // 1103 - 3 - 1000 = 100.
  entry->start = static_cast<int64_t>(t1 - p.overhead);
  p.overhead += t2 - t1;
}

void Profiler_Pop() {
  Profiler& p = g_Profiler;
  // A pop without its push (nothing open) does nothing.
  if (!p.initialised || p.stack->Count() == 0) return;
  // The clock is read before the bookkeeping, so that work does not count towards the section
  // being closed.
  const uint64_t t = Now() - p.overhead;
  const ProfilerStackEntry entry = *p.stack->Pop();
  // Held in 32 bits, which is enough for a section of about 71 minutes.
  const uint32_t elapsed = static_cast<uint32_t>(t - static_cast<uint64_t>(entry.start));
  ProfilerNode& node = p.nodes->nodes[entry.node];
  node.calls += 1;
  node.time += elapsed;
  node.frameTime += elapsed;
  // The enclosing section becomes current again, or the root when none is left open, so the next
  // push attaches at the right place.
  const ProfilerStackEntry* top = p.stack->Top();
  p.currentNode = top ? top->node : 0;
}

// ---------------------------------------------------------------------------
// Passes

void Profiler_Init(const char* dumpFile, int intervalSeconds) {
  if (g_Profiler.initialised) Profiler_Free();
  Profiler& p = g_Profiler;
  p = Profiler{};
  p.initialised = true;
  p.dump = dumpFile && dumpFile[0];
  p.dumpInterval = intervalSeconds;
  p.stack = new PhysicsContactStack<ProfilerStackEntry>();
  p.nodes = NewNodeTable();
  ResetTree(p);
  g_ProfilerOn = false;
  if (p.dump) {
    p.enabled = true;
    std::string name = dumpFile;
    // A bare name such as "report.txt" goes to the save area, while a name with a slash is used as
    // given.
    if (name.find('/') == std::string::npos) {
      char resolved[1024];
      LoadSave_ResolveSavePath(resolved, sizeof resolved, dumpFile);
      name = resolved;
    }
    p.dumpFileName = static_cast<char*>(MemoryManager_Alloc(name.size() + 1, kSource, __LINE__, false));
    std::memcpy(p.dumpFileName, name.c_str(), name.size() + 1);
  }
}

// Begins a new recording and drops the words of an earlier one. From then on Profiler_EndFrame
// adds a record per measured pass and Profiler_Export hands them over. It needs Profiler_Init
// first, which resets the capture.
void Profiler_StartCapture() {
  Profiler& p = g_Profiler;
  if (!p.initialised) return;
  p.capture = true;
  MemoryManager_Free(p.captureWords);
  p.captureWords = static_cast<uint32_t*>(
      MemoryManager_Alloc(sizeof(uint32_t) * kCaptureFirstWords, kSource, __LINE__, true));
  p.captureCapacity = kCaptureFirstWords;
  p.captureCount = 0;
}

void Profiler_BeginFrame() {
  Profiler& p = g_Profiler;
  if (!(p.initialised && p.enabled && !p.paused)) {
    g_ProfilerOn = false;
    // Zero marks a break, so the time spent switched off or paused is not counted as a frame
    // period when measuring resumes.
    p.frameStart = 0;
    return;
  }
  // The lower layers' scopes reach the sections through the calls kept in
  // Base (Base_ProfilerScope.h).
  Profiler_SetSectionCalls(ProfilerSectionCalls{Profiler_Push, Profiler_Pop});
  g_ProfilerOn = true;
  g_ProfilerLastOverhead = p.overhead;
  p.inFrame = true;
  // Must come before the clock is read for the pass, because the section starts and the pass
  // length are all corrected by the overhead gathered from here on.
  p.overhead = 0;
  p.stack->Clear();  // sections the previous pass left open are dropped
  p.currentNode = 0;
  const uint64_t now = Now();
  // Measured from start to start, so it includes the time between passes. The first pass after a
  // break has no earlier start and adds nothing.
  if (p.frameStart != 0) p.totalFramePeriod += now - p.frameStart;
  p.frameStart = now;
}

void Profiler_StartStep() {
  Profiler& p = g_Profiler;
  // Taken with the overhead so far removed, as Profiler_EndStep does at its end. Both must run in
  // the same pass, because the overhead starts again from zero in the next one.
  p.stepStart = Now() - p.overhead;
  p.lastStepTime = 0;
  Profiler_Push(kProfilerCategory_Engine, kProfilerSection_DoAStep);
}

void Profiler_EndStep() {
  Profiler& p = g_Profiler;
  // Closes the section on top of the stack, so sections opened during the step must be closed by
  // now for this to be the step's own.
  Profiler_Pop();
  const uint64_t step = Now() - p.overhead - p.stepStart;
  p.totalStepTime += step;
  p.lastStepTime = step;
}

void Profiler_EndFrame() {
  Profiler& p = g_Profiler;
  // Cleared even when the pass is not counted, since Profiler_Export answers with nothing while it
  // is set.
  p.inFrame = false;
  // Switching off or pausing in the middle of a pass clears this flag, so such a partial pass
  // stays out of the totals.
  if (!g_ProfilerOn) return;
  p.frameCount += 1;
  const uint64_t now = Now();
  // The start was read with the overhead at zero, so taking off the pass's whole overhead is
  // enough: 21700 - 700 - 5000 gives 16000 microseconds.
  const uint64_t passLength = now - p.overhead - p.frameStart;
  p.totalFrameTime += passLength;
  if (p.capture) AppendCaptureRecord(p, passLength);
  if (p.dump && p.dumpInterval > 0) {
    // The first counted pass starts the interval, so no report is written at once. With an
    // interval of 10 the next one comes after more than 10000000 microseconds.
    if (p.lastDumpTime == 0) p.lastDumpTime = now;
    if (now - p.lastDumpTime > static_cast<uint64_t>(p.dumpInterval) * 1000000u) {
      Profiler_Dump();
      p.lastDumpTime = now;
    }
  }
}

// Switching off takes effect at once. Switching on waits for the next Profiler_BeginFrame, so that
// a pass is measured from its beginning; pausing works the same way.
void Profiler_SetEnabled(bool enabled) {
  g_Profiler.enabled = enabled;
  if (!enabled) g_ProfilerOn = false;
}

void Profiler_SetPaused(bool paused) {
  g_Profiler.paused = paused;
  if (paused) g_ProfilerOn = false;
}

// ---------------------------------------------------------------------------
// Report

void Profiler_PrintLine(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // The limit leaves at most 1021 characters and the terminator, so the line break added below
  // still fits in the buffer. Longer lines are cut.
  std::vsnprintf(line, 1022, format, args);
  va_end(args);
  std::strcat(line, "\n");
  if (g_ProfilerDumpFile) std::fputs(line, g_ProfilerDumpFile);
}

void Profiler_Dump() {
  Profiler& p = g_Profiler;
  if (!p.initialised) return;
  const char* name = p.dumpFileName ? p.dumpFileName : "";
  g_pDebugConsole->Output("Dumping profile data to %s\n", name);
  // The report is written in memory and then replaces the file whole, so a
  // failed write leaves the previous report as it was.
  char* text = nullptr;
  size_t length = 0;
  g_ProfilerDumpFile = open_memstream(&text, &length);
  if (!g_ProfilerDumpFile) {
    g_pDebugConsole->Output("...FAILED to open file\n");
    return;
  }
  // Built once and kept until Profiler_Free, so the dumps after the first reuse the table.
  if (!p.scriptNames) BuildScriptNames(p);
  WriteReport(p);
  // The text and its length can be relied on only after the stream is closed, so this must come
  // before the write.
  const bool written = std::fclose(g_ProfilerDumpFile) == 0;
  if (!written || !name[0] || FileSystem_WriteFileAtomic(name, text, length) != 0) {
    g_pDebugConsole->Output("...FAILED to open file\n");
  } else if (!p.dumpWritten) {
    // Said once, on the output console, so that a user finds the report: it
    // is rewritten at each interval and at the end, always counting from
    // start-up.
    p.dumpWritten = true;
    g_pOutputConsole->Output("Profile report written to %s\n", name);
  }
  // The buffer comes from the C library, not from the MemoryManager, so it goes back through free,
  // also when the write failed.
  std::free(text);
}

void Profiler_FinalDump() {
  const Profiler& p = g_Profiler;
  if (p.initialised && p.dump && p.dumpFileName) Profiler_Dump();
}

void Profiler_Free() {
  Profiler& p = g_Profiler;
  if (!p.initialised) return;
  // Clearing this turns later pushes, pops, dumps and exports into calls that do nothing or answer
  // 0, so none of them reaches the pointers released below.
  p.initialised = false;
  p.enabled = false;
  g_ProfilerOn = false;
  delete p.stack;
  p.stack = nullptr;
  FreeNodeTable(p.nodes);
  p.nodes = nullptr;
  MemoryManager_Free(p.captureWords);
  p.captureWords = nullptr;
  p.captureCapacity = p.captureCount = 0;
  MemoryManager_Free(p.scriptNames);
  p.scriptNames = nullptr;
  p.scriptNameCount = 0;
  MemoryManager_Free(p.dumpFileName);
  p.dumpFileName = nullptr;
}

// ---------------------------------------------------------------------------
// Export

void Profiler_Export(IBuffer* reply) {
  Profiler& p = g_Profiler;
  if (p.inFrame || p.frameCount == 0 || !p.initialised) {
    WriteNumber(reply, eBuffer_S32, 0);
    return;
  }
  WriteNumber(reply, eBuffer_S32, p.frameCount);
  WriteNumber(reply, eBuffer_F32, static_cast<double>(p.totalFrameTime) / 1000.0);
  WriteNumber(reply, eBuffer_F32, static_cast<double>(p.totalStepTime) / 1000.0);
  WriteNumber(reply, eBuffer_F32, static_cast<double>(p.totalFramePeriod) / 1000.0);
  const ProfilerNodeTable* table = p.nodes;
  WriteNumber(reply, eBuffer_S32, table->count);
  // A tree of just the root sends its count and no nodes, as in the capture records.
  if (table->count >= 2) {
    for (int32_t i = 0; i < table->count; ++i) {
      const ProfilerNode& node = table->nodes[i];
      WriteNumber(reply, eBuffer_U32, ExportKey(node.key));
      WriteNumber(reply, eBuffer_U32, static_cast<uint32_t>(node.calls));
      WriteNumber(reply, eBuffer_U32, static_cast<uint32_t>(node.time));
      WriteNumber(reply, eBuffer_S32, node.firstChild);
      WriteNumber(reply, eBuffer_S32, node.nextSibling);
    }
  }
  if (p.capture) {
    WriteNumber(reply, eBuffer_U32, 1);
    reply->WriteBytes(p.captureWords, 4, p.captureCount);
    // The words are handed over once; the buffer keeps its size for the next records.
    p.captureCount = 0;
  } else {
    WriteNumber(reply, eBuffer_U32, 0);
  }
  p.frameCount = 0;
  p.totalFrameTime = 0;
  p.totalStepTime = 0;
  p.totalFramePeriod = 0;
  // Open entries hold node indices that the reset makes meaningless, so the stack has to be
  // emptied together with the tree.
  p.stack->Clear();
  ResetTree(p);
}
