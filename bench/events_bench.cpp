// Event dispatch: the rate of Step events over 10,000 instances, the cost of
// one pass when only a few objects have the event, and the inherited event
// that nearly every handler calls first (Event_Inherited_Fast) beside the
// direct dispatch of the same parent event.
//
// The pass is the frame passes' walk: the objects listed for (Step, 0) in
// ObjectLists, each object's direct instances, PerformInstanceEvent on the
// live ones created before the pass. Objects are loaded from an object chunk
// written with the data-file writer; the handlers are compiled functions bound
// by code index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Function/Function_Event.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

#include "BenchObjects.h"
#include "HeapCounter.h"

namespace events_bench {
namespace {

int64_t g_stepCount = 0;

void StepHandler(CInstance* self, CInstance*) {
  g_stepCount += self->id & 1;
}

const NativeCodeEntry kEntries[] = {NativeCode_Event("csl_Object_bench_Step_0", StepHandler)};
const NativeCodeTable kTable{kEntries, 1};

// A game world of `objects` objects, the first `withStep` of them with a Step
// event, and `perObject` instances of each object in one room.
class World {
 public:
  World(int objects, int withStep, int perObject) {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    ObjectChunkFields f;
    for (int i = 0; i < objects; ++i) {
      ObjectEntryFields& o = f.add("o_" + std::to_string(i));
      if (i < withStep) o.events = {ObjectEventFields{EVENT_STEP, 0, 0, 1}};
      o.events.push_back(ObjectEventFields{EVENT_DRAW, 0, 0, 1});  // every object has some event
    }
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    int32_t id = 100000;
    // Instances made object by object would sit together in memory; made
    // round-robin they interleave as a room's instances do.
    for (int k = 0; k < perObject; ++k) {
      for (int i = 0; i < objects; ++i) {
        auto* instance = new CInstance(0, 0, id++, i, true);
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

  // A world of one parent object with a Step event and one child of it with
  // its own Step, and one instance of the child.
  static World ParentAndChild() { return World(ParentAndChildTag{}); }

  // One Step pass: the frame passes' walk over ObjectLists.
  static int64_t StepPass() {
    int64_t fired = 0;
    const int64_t stamp = Dispatch_Stamp++;
    const int32_t n = ObjectLists_Count(EVENT_STEP, 0);
    const int32_t* objects = ObjectLists_Objects(EVENT_STEP, 0);
    for (int32_t k = 0; k < n; ++k) {
      CObject* o = Object_Get(objects[k]);
      if (!o) continue;
      for (auto* node = o->m_directInstances.m_pHead; node && node->m_pValue;) {
        CInstance* instance = node->m_pValue;
        node = node->m_pNext;
        if (!instance->IsAlive() || instance->m_creationStamp > stamp) continue;
        PerformInstanceEvent(instance, instance, EVENT_STEP, 0);
        ++fired;
      }
    }
    return fired;
  }

 private:
  struct ParentAndChildTag {};
  explicit World(ParentAndChildTag) {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    ObjectChunkFields f;
    f.add("o_parent").events = {ObjectEventFields{EVENT_STEP, 0, 0, 1}};
    ObjectEntryFields& child = f.add("o_child");
    child.parent = 0;
    child.events = {ObjectEventFields{EVENT_STEP, 0, 0, 1}};
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    auto* instance = new CInstance(0, 0, 100000, 1, true);
    m_room.m_Active.Append(instance);
    m_instances.push_back(instance);
  }

  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
};

// 10,000 instances of 10 objects, all with Step: events per second.
void BM_StepDispatch10kInstances(benchmark::State& state) {
  World world(10, 10, 1000);
  int64_t fired = 0;
  for (auto _ : state) fired += World::StepPass();
  benchmark::DoNotOptimize(g_stepCount);
  state.SetItemsProcessed(fired);
}
BENCHMARK(BM_StepDispatch10kInstances)->Unit(benchmark::kMicrosecond);

// One dispatch through PerformInstanceEvent alone (no walk).
void BM_PerformInstanceEvent(benchmark::State& state) {
  World world(1, 1, 1);
  CInstance* instance = Run_Room->m_Active.m_pFirst;
  for (auto _ : state) PerformInstanceEvent(instance, instance, EVENT_STEP, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerformInstanceEvent);

// A Step pass over N objects of which 10 have the event, 10 instances each:
// the cost stays that of the 10 objects' 100 instances whatever N is.
void BM_StepPassTenOfNObjects(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 10, 10);
  int64_t fired = 0;
  for (auto _ : state) fired += World::StepPass();
  state.counters["events/pass"] = static_cast<double>(fired) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepPassTenOfNObjects)->Arg(10)->Arg(1000)->Arg(10000);

// For comparison: the same pass walking every object and asking each for the
// event, which grows with the objects that do not have it.
void BM_StepPassAskingEveryObject(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 10, 10);
  for (auto _ : state) {
    const int64_t stamp = Dispatch_Stamp++;
    for (int32_t i = 0; i < g_ObjectCount; ++i) {
      CObject* o = Object_Get(i);
      if (!o || !o->FindEvent(EVENT_STEP, 0)) continue;
      for (auto* node = o->m_directInstances.m_pHead; node && node->m_pValue; node = node->m_pNext) {
        CInstance* instance = node->m_pValue;
        if (instance->IsAlive() && instance->m_creationStamp <= stamp) {
          PerformInstanceEvent(instance, instance, EVENT_STEP, 0);
        }
      }
    }
  }
}
BENCHMARK(BM_StepPassAskingEveryObject)->Arg(10)->Arg(1000)->Arg(10000);

// Heap calls per iteration since `before`, as a counter.
void ReportHeapCalls(benchmark::State& state, uint64_t before) {
  const uint64_t calls = g_heapCalls.load(std::memory_order_relaxed) - before;
  state.counters["heap calls/iter"] =
      static_cast<double>(calls) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// The running Step handler of the child, as the dispatcher leaves the
// current-event globals while it runs.
struct InChildStep {
  InChildStep() {
    Event_CurrentType = EVENT_STEP;
    Event_CurrentNumber = 0;
    Event_CurrentObject = 1;
  }
  ~InChildStep() { Event_CurrentObject = -1; }
};

// event_inherited from the child's Step handler: the parent's Step.
void BM_EventInheritedFast(benchmark::State& state) {
  World world = World::ParentAndChild();
  CInstance* instance = Run_Room->m_Active.m_pFirst;
  InChildStep running;
  Event_Inherited_Fast(instance, instance);  // warm
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) Event_Inherited_Fast(instance, instance);
  ReportHeapCalls(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventInheritedFast);

// The baseline: the same parent event dispatched directly.
void BM_PerformEventOfParent(benchmark::State& state) {
  World world = World::ParentAndChild();
  CInstance* instance = Run_Room->m_Active.m_pFirst;
  InChildStep running;
  PerformEvent(instance, instance, 0, EVENT_STEP, 0);  // warm
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) PerformEvent(instance, instance, 0, EVENT_STEP, 0);
  ReportHeapCalls(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerformEventOfParent);

// Event lookup in a prepared table.
void BM_FindEvent(benchmark::State& state) {
  World world(1, 1, 0);
  CObject* o = Object_Get(0);
  int32_t subtype = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(o->FindEvent(EVENT_STEP, subtype));
    subtype ^= 1;  // a hit and a miss in turn
  }
}
BENCHMARK(BM_FindEvent);

}  // namespace

}  // namespace events_bench
