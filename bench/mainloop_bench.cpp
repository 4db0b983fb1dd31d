// Main loop costs: one pass on a test clock (pacing, the frame's pieces and
// the room-change check, the neighbouring services being stand-ins), and the
// spare-time destruction of recycled script objects.
#include <benchmark/benchmark.h>

#include <vector>

#include "Code/Code_Object.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Timing/FrameTimer.h"
#include "Timing/ManualClock.h"

// A whole pass at a fixed rate with a frame that fits its period: the
// measured time is the loop's own work (the sleep only moves the test clock).
static void BM_MainLoopPass(benchmark::State& state) {
  ManualClock clock(1000000);
  ScopedClockSource scope(&clock);
  FrameTimer::SetFPS(60);
  Run_ResetFrameClocks();
  g_Runner.running = true;
  for (auto _ : state) benchmark::DoNotOptimize(Mainloop_Process());
  g_Runner.running = false;
  New_Room = kNewRoom_None;
}
BENCHMARK(BM_MainLoopPass);

namespace mainloop_bench {
namespace {
// Puts n distinct recycled structs on their kind's free list.
void ReleaseNew(int64_t n) {
  std::vector<TGObjectBase*> objects;
  objects.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) objects.push_back(TGObjectBase::Alloc(0, VALUE_UNDEFINED, 0, false));
  for (TGObjectBase* o : objects) o->Release();
}
}  // namespace

// Destroying n recycled plain structs with an unlimited budget, per object.
static void BM_DeferredDestroy(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    ReleaseNew(n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(DeferredDestroy_RunFor(1000000000));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeferredDestroy)->Arg(1000)->Arg(100000);

}  // namespace mainloop_bench
