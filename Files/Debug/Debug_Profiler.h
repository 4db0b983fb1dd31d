// The frame profiler: where the main thread spends each pass of the main loop.
//
// Instrumented places open and close named sections (ProfilerScope in
// Debug/Debug_ProfilerScope.h, or Profiler_Push/Profiler_Pop behind a test of
// g_ProfilerOn); a section opened inside another becomes its child in a call
// tree whose nodes count calls and microseconds. The figures go out as a text
// report ("-profiledump <file> <seconds>", rewritten every interval and once
// after the main loop) and as typed values in a debugger reply
// (Profiler_Export), which restarts them.
//
// The profiler keeps its own cost out of every figure: the time spent in its
// own bookkeeping is added to an overhead counter that every measured reading
// subtracts, and the main loop's pacing subtracts the previous pass's
// overhead (g_ProfilerLastOverhead).
//
// Everything runs on the main thread; Profiler_SetEnabled, Profiler_SetPaused
// and Profiler_Export may also run on the debugger thread while the main
// thread waits in a modal dialog (the in-frame flag keeps an export from
// reading an open pass).
#pragma once

#include <cstdint>
#include <cstdio>

#include "Physics/PhysicsContactStack.h"

class IBuffer;

// Section categories: the top 4 bits of a section key.
constexpr int kProfilerCategory_Builtin = 0;  // a built-in called by the interpreter; id = function index
constexpr int kProfilerCategory_Code = 1;     // a code object run; id = code index
constexpr int kProfilerCategory_Engine = 6;   // an engine section; id = ProfilerSectionNames index

// The engine sections (category 6), by id.
enum ProfilerSection : int {
  kProfilerSection_HandleCollision = 0,
  kProfilerSection_CollisionInstance = 1,
  kProfilerSection_ComputeBoundingBox = 2,
  kProfilerSection_PreciseCollision = 3,
  kProfilerSection_HandleStep = 4,
  kProfilerSection_HandleInstanceMovement = 5,
  kProfilerSection_PhysicsWorldUpdate = 6,
  kProfilerSection_UpdateActiveLists = 7,
  kProfilerSection_HandleAlarm = 8,
  kProfilerSection_HandleMouse = 9,
  kProfilerSection_HandleOther = 10,
  kProfilerSection_ParticleSystemUpdateAll = 11,
  kProfilerSection_DrawRoom = 12,
  kProfilerSection_DrawTheRoom = 13,
  kProfilerSection_SpriteDraw = 15,
  kProfilerSection_SpriteDrawSimple = 16,
  kProfilerSection_RoomSpeedSync = 20,
  kProfilerSection_DoAStep = 21,
  kProfilerSection_StartFrame = 25,
  kProfilerSection_EndFrame = 26,
  kProfilerSection_Count = 27,
};
extern const char* const ProfilerSectionNames[kProfilerSection_Count];

// One node of the call tree. The same section opened under two parents has
// two nodes. Node 0 is the root.
struct ProfilerNode {
  uint32_t key;          // category << 28 | id
  uint64_t calls;        // completed sections at this position
  uint64_t time;         // microseconds at this position
  int32_t firstChild;    // -1: none
  int32_t nextSibling;   // -1: none
  uint32_t frameTime;    // microseconds since the last capture record
};

struct ProfilerNodeTable {
  int32_t capacity;
  int32_t count;
  ProfilerNode* nodes;
};

// One open section. The start is in overhead-corrected time.
struct ProfilerStackEntry {
  int32_t category;
  int32_t id;
  int32_t node;
  int64_t start;
};

class Profiler {
 public:
  uint64_t overhead;                          // the profiler's own microseconds in this pass
  PhysicsContactStack<ProfilerStackEntry>* stack;  // open sections
  ProfilerNodeTable* nodes;                   // the call tree
  bool initialised;
  bool enabled;
  bool paused;
  bool inFrame;
  bool capture;
  bool dump;
  char* dumpFileName;         // owned; null when there is none
  bool dumpWritten;           // the report has been written once (its path was printed)
  uint64_t lastDumpTime;      // 0: not yet set
  char** scriptNames;         // by code index; built at the first dump
  int32_t scriptNameCount;
  int32_t dumpInterval;       // seconds
  int32_t frameCount;         // passes profiled since start or the last export
  uint64_t frameStart;        // this pass's start; 0 when the previous pass was not profiled
  uint64_t totalFrameTime;    // profiled passes' lengths, overhead excluded
  uint64_t totalFramePeriod;  // between the starts of successive profiled passes
  uint64_t stepStart;
  uint64_t totalStepTime;
  uint64_t lastStepTime;
  int32_t currentNode;        // where the next section opens
  uint32_t* captureWords;     // capture mode's per-pass records
  int32_t captureCapacity;
  int32_t captureCount;
};

extern Profiler g_Profiler;
// On while the current pass is profiled: every instrumented place tests it
// before Profiler_Push and Profiler_Pop.
extern bool g_ProfilerOn;
// The previous pass's overhead, which the main loop's pacing discounts.
extern uint64_t g_ProfilerLastOverhead;
// The stream of the report being written (only during a dump).
extern FILE* g_ProfilerDumpFile;

// From start-up when the game header's quiet byte is 0. A dump file name
// without a folder goes into the save area; with a name the profiler starts
// enabled. interval: seconds between dumps (0: only the final one).
void Profiler_Init(const char* dumpFile, int intervalSeconds);
// First and last calls of every main-loop pass (the pass that ends the loop
// skips the last).
void Profiler_BeginFrame();
void Profiler_EndFrame();
// Around the frame's step; only while g_ProfilerOn.
void Profiler_StartStep();
void Profiler_EndStep();
// Around a section; only while g_ProfilerOn.
void Profiler_Push(int category, int id);
void Profiler_Pop();
// The current node's child for this section, made when missing.
int32_t Profiler_FindChild(int category, int id);
// Disabling or pausing stops profiling at once; enabling or resuming takes
// effect at the next pass.
void Profiler_SetEnabled(bool enabled);
void Profiler_SetPaused(bool paused);
// Writes the statistics into a debugger reply and restarts them; a single
// s32 0 while a pass is open or when nothing was profiled since the last.
void Profiler_Export(IBuffer* reply);
// Rewrites the report (atomically: the old one stays whole when anything
// fails, and the next dump tries again).
void Profiler_Dump();
// After the main loop: the last report, when there is a file to write.
void Profiler_FinalDump();
// At shutdown: frees everything; the profiler is uninitialised after.
void Profiler_Free();
// One report line (printf form, at most 1,021 characters) to the dump stream.
void Profiler_PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Capture mode: one record per profiled pass, carried by the export. Nothing
// in the runner switches it on; tests do, after Profiler_Init.
void Profiler_StartCapture();
