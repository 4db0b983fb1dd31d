// The frame's event passes: one whole update (Run_Update) of 10,000 instances
// whose object has Begin Step, Step and End Step and a running alarm, against
// the floor of three PerformEventAll passes (Begin Step, Step, End Step) over
// the same instances. The update also saves previous positions, animates,
// moves, runs the alarm, keyboard, mouse and collision passes and applies the
// pending lists; the target is within 3x of the floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Services.h"
#include "Run/Run_Update.h"

#include "BenchObjects.h"

namespace passes_bench {
namespace {

int64_t g_events = 0;

void Count(CInstance* self, CInstance*) { g_events += self->id & 1; }
// The alarm runs all the time: set again each time it fires.
void Rearm(CInstance* self, CInstance*) {
  ++g_events;
  self->alarm[0] = 2;
}

const NativeCodeEntry kEntries[] = {
    NativeCode_Event("csl_Object_bench_Step_1", Count),
    NativeCode_Event("csl_Object_bench_Step_0", Count),
    NativeCode_Event("csl_Object_bench_Step_2", Count),
    NativeCode_Event("csl_Object_bench_Alarm_0", Rearm),
};
const NativeCodeTable kTable{kEntries, 4};

class World {
 public:
  World(int objects, int perObject) {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    ObjectChunkFields f;
    for (int i = 0; i < objects; ++i) {
      ObjectEntryFields& o = f.add("o_" + std::to_string(i));
      o.events = {ObjectEventFields{EVENT_STEP, EVENT_STEP_BEGIN, 0, 1},
                  ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, 1, 1},
                  ObjectEventFields{EVENT_STEP, EVENT_STEP_END, 2, 1}, ObjectEventFields{EVENT_ALARM, 0, 3, 1}};
    }
    LoadBenchObjects(&m_image, f);
    Run_InstallServices();
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    int32_t id = 100000;
    for (int k = 0; k < perObject; ++k) {
      for (int i = 0; i < objects; ++i) {
        auto* instance = new CInstance(0, 0, id, i, true);
        instance->alarm[0] = 1 + id % 3;
        ++id;
        m_room.m_Active.Append(instance);
        m_instances.push_back(instance);
      }
    }
  }
  ~World() {
    for (CInstance* i : m_instances) {
      m_room.m_Active.Remove(i);
      delete i;
    }
    Run_Room = nullptr;
    ObjectLists_Free();
    Object_FreeAll();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
  }

 private:
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
};

// One update of 10,000 instances (10 objects of 1,000).
void BM_Update10kInstances(benchmark::State& state) {
  World world(10, 1000);
  for (auto _ : state) Run_Update();
  benchmark::DoNotOptimize(g_events);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Update10kInstances)->Unit(benchmark::kMicrosecond);

// The floor: Begin Step, Step and End Step through PerformEventAll.
void BM_ThreePerformEventAll10kInstances(benchmark::State& state) {
  World world(10, 1000);
  for (auto _ : state) {
    PerformEventAll(EVENT_STEP, EVENT_STEP_BEGIN);
    PerformEventAll(EVENT_STEP, EVENT_STEP_NORMAL);
    PerformEventAll(EVENT_STEP, EVENT_STEP_END);
  }
  benchmark::DoNotOptimize(g_events);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ThreePerformEventAll10kInstances)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace passes_bench
