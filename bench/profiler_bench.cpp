// The frame profiler's cost on the engine's hot paths.
//
// Cases:
// - SectionOff: an instrumented place while the profiler is off (the scope's
//   flag test and nothing else).
// - PushPop: a Push/Pop pair at a tree node that already exists, profiling
//   on; its heap calls per pair must be 0 once the node is made.
// - ThreeClockReads: the three clock reads a pair makes (Push two, Pop one),
//   the baseline PushPop is set beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "Debug/Debug_Profiler.h"
#include "HeapCounter.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Timing/Timing.h"

namespace profiler_bench {
namespace {

void BM_ProfilerSectionOff(benchmark::State& state) {
  Profiler_Init(nullptr, 0);
  Profiler_BeginFrame();  // disabled: the flag stays off
  int64_t work = 0;
  for (auto _ : state) {
    ProfilerScope scope(kProfilerCategory_Engine, kProfilerSection_SpriteDraw);
    benchmark::DoNotOptimize(++work);
  }
  Profiler_Free();
}
BENCHMARK(BM_ProfilerSectionOff);

void BM_ProfilerPushPop(benchmark::State& state) {
  Profiler_Init(nullptr, 0);
  Profiler_SetEnabled(true);
  Profiler_BeginFrame();
  Profiler_Push(kProfilerCategory_Engine, kProfilerSection_DrawRoom);
  Profiler_Pop();  // the node exists from here on
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) {
    Profiler_Push(kProfilerCategory_Engine, kProfilerSection_DrawRoom);
    Profiler_Pop();
  }
  const uint64_t heapCalls = g_heapCalls.load(std::memory_order_relaxed) - heapBefore;
  state.counters["heap calls/pair"] =
      static_cast<double>(heapCalls) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  Profiler_EndFrame();
  Profiler_Free();
}
BENCHMARK(BM_ProfilerPushPop);

void BM_ProfilerThreeClockReads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Clock_GetMicroseconds());
    benchmark::DoNotOptimize(Clock_GetMicroseconds());
    benchmark::DoNotOptimize(Clock_GetMicroseconds());
  }
}
BENCHMARK(BM_ProfilerThreeClockReads);

}  // namespace
}  // namespace profiler_bench
