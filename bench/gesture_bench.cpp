// The gesture pass with ten moving touches: ten drags, each queuing a
// dragging event with its map every step. The pass must allocate nothing but
// those maps: its heap calls per step are set beside a baseline that only
// makes and destroys the same ten maps of twenty keys (what the pass cannot
// avoid), and the memory manager's bytes in use must not grow.
//
// Cases:
// - Pass/10: Gesture_ProcessTouches with every touch moving a pixel a step.
// - Maps/10: ten maps of the single-finger events' twenty keys, made and
//   destroyed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "HeapCounter.h"
#include "IO/Gesture_Touch.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Lists.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/ManualClock.h"

namespace gesture_bench {
namespace {

constexpr int kTouches = 10;

int64_t ManagerBytesInUse() {
  int64_t used = 0;
  MemoryManager_GetUsageFigures(&used, nullptr, nullptr);
  return used;
}

void Report(benchmark::State& state, uint64_t heapBefore, int64_t bytesBefore) {
  // Both figures are read before the counters are stored (storing one allocates).
  const uint64_t heapCalls = g_heapCalls.load(std::memory_order_relaxed) - heapBefore;
  const int64_t bytes = ManagerBytesInUse() - bytesBefore;
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["heap calls/step"] = static_cast<double>(heapCalls) / iterations;
  state.counters["manager bytes/step"] = static_cast<double>(bytes) / iterations;
}

// One object index listed for the dragging event, so that the pass runs (no
// object exists under it, so no instance is found or called).
struct GestureListener {
  int32_t object = 0;
  ObjectEventList saved;
  int32_t savedCount;
  GestureListener() {
    savedCount = ObjectLists.m_count[EVENT_GESTURE][kGesture_Dragging];
    saved = ObjectLists.m_list[EVENT_GESTURE][kGesture_Dragging];
    ObjectLists.m_count[EVENT_GESTURE][kGesture_Dragging] = 1;
    ObjectLists.m_list[EVENT_GESTURE][kGesture_Dragging] = ObjectEventList{1, &object};
    Gesture_FreeAll();
  }
  ~GestureListener() {
    Gesture_FreeAll();
    ObjectLists.m_count[EVENT_GESTURE][kGesture_Dragging] = savedCount;
    ObjectLists.m_list[EVENT_GESTURE][kGesture_Dragging] = saved;
  }
};

void BM_GesturePass(benchmark::State& state) {
  IO_ResetState();
  ManualClock clock(1000000);
  Timing_SetClockSource(&clock);
  GestureListener listener;
  int32_t x = 0;
  auto step = [&] {
    ++x;
    for (int t = 0; t < kTouches; ++t) {
      g_IOState.buttonDown[t * kIO_ButtonCount] = 1;
      g_IOState.deviceX[t] = 100 + 50 * t + (x % 200);
      g_IOState.deviceY[t] = 300;
    }
    clock.Advance(16000);
    Gesture_ProcessTouches();
  };
  for (int i = 0; i < 20; ++i) step();  // every touch a drag, the queue at its size
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  const int64_t bytesBefore = ManagerBytesInUse();
  for (auto _ : state) step();
  Report(state, heapBefore, bytesBefore);
  state.counters["drags"] = Gesture_RecogniserCount();
  Timing_SetClockSource(nullptr);
  IO_ResetState();
}
BENCHMARK(BM_GesturePass)->Name("BM_Gesture/Pass/10");

void BM_GestureMapsOnly(benchmark::State& state) {
  static const char* const kKeys[20] = {"gesture",  "touch",    "posX",         "posY",         "rawposX",
                                        "rawposY",  "guiposX",  "guiposY",      "diffX",        "diffY",
                                        "rawdiffX", "rawdiffY", "guidiffX",     "guidiffY",     "rawstartposX",
                                        "rawstartposY", "guistartposX", "guistartposY", "viewstartposX",
                                        "viewstartposY"};
  int32_t maps[kTouches];
  auto make = [&] {
    for (int32_t& m : maps) {
      m = DsMap_CreateWithValues(0);
      for (const char* k : kKeys) DsMap_AddReal(m, k, 1.0);
    }
  };
  make();
  for (int32_t m : maps) DsMap_Destroy(m);
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  const int64_t bytesBefore = ManagerBytesInUse();
  for (auto _ : state) {
    make();
    for (int32_t m : maps) DsMap_Destroy(m);
  }
  Report(state, heapBefore, bytesBefore);
}
BENCHMARK(BM_GestureMapsOnly)->Name("BM_Gesture/Maps/10");

}  // namespace
}  // namespace gesture_bench
