// The frame profiler: its switch, its timed sections (ProfilerScope in
// Platform/ProfilerScope.h opens and closes them) and the run's profiling.
// The switch is real and stays off; the rest stands in (Debug_Stubs.cpp)
// until the profiler lands.
#pragma once

#include <cstdint>

// On while the profiler records.
extern bool g_ProfilerOn;
void Profiler_Push(int category, int id);
void Profiler_Pop();

// ---------------------------------------------------------------------------
// The run's profiling (stand-ins in Debug_Stubs.cpp).
void Profiler_Init(const char* dumpFile, int frames);
void Profiler_EndRun();
void Profiler_Shutdown();
void Profiler_BeginFrame();
void Profiler_EndFrame();
void Profiler_StartStep();
void Profiler_EndStep();

// The profiler's own overhead in the last frame (microseconds).
int64_t Profiler_GetLastOverhead();
