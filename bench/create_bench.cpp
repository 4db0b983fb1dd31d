// Instance creation and destruction: 10,000 instances made with
// instance_create_depth's core and destroyed with events, the room's removal
// pass included, against the budget of one 60 fps frame (16.7 ms).
//
// Ten objects with a 16 x 16 box sprite, each with Pre Create, Create,
// Destroy and Clean Up events (compiled handlers that count), so a creation
// and a destruction run two events each. Argument 1: the objects are solid,
// so every instance also goes into the collision tree (0: none does). The instances are spread over a 4096 x 4096 room, made
// round-robin over the objects. The collector is off, so the removal pass
// deletes the instances as it takes them out.
//
// The baseline is the instance records alone: constructed and deleted with
// no room, id map, tree or event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Create.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace create_bench {
namespace {

constexpr int kObjects = 10;
constexpr int kInstances = 10000;
constexpr float kRoomSize = 4096;

int64_t g_eventsRun = 0;

void CountEvent(CInstance*, CInstance*) { ++g_eventsRun; }

const NativeCodeEntry kEntries[] = {NativeCode_Event("csl_Object_bench_Create_0", CountEvent)};
const NativeCodeTable kTable{kEntries, 1};

class World {
 public:
  explicit World(bool solid) {
    m_savedGC = g_GCActive;
    g_GCActive = false;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    LoadBenchBoxObjects(&m_image, &m_sprite, kObjects, [solid](ObjectEntryFields& o, int) {
      o.solid = solid;
      o.events = {ObjectEventFields{EVENT_PRE_CREATE, 0, 0, 1}, ObjectEventFields{EVENT_CREATE, 0, 0, 1},
                  ObjectEventFields{EVENT_DESTROY, 0, 0, 1}, ObjectEventFields{EVENT_CLEANUP, 0, 0, 1}};
    });
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    g_LastInstanceID = 100000;
    CollisionTree_Reset();
    // Positions drawn once, so every round makes the same room.
    BenchRandom random(0x2545F4914F6CDD1Dull);
    for (int k = 0; k < kInstances; ++k) {
      const float px = random.Next(kRoomSize - 16);
      m_positions.push_back({px, random.Next(kRoomSize - 16)});
    }
  }

  ~World() {
    m_room.ClearActiveInstances();
    CollisionTree_Free();
    FreeBenchObjects();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    g_GCActive = m_savedGC;
  }

  void CreateAll() {
    for (int k = 0; k < kInstances; ++k) {
      Command_InstanceCreateDepth(k % kObjects, m_positions[k].x, m_positions[k].y, 0, nullptr, nullptr);
    }
  }

  // instance_destroy on every instance, then the removal pass that follows
  // the event phase.
  void DestroyAll() {
    DestroyInstances(nullptr, nullptr, TARGET_ALL, true, false);
    m_room.RemoveDestroyedInstances(false);
  }

  int32_t Count() const { return m_room.m_Active.m_count; }

 private:
  struct Position {
    float x, y;
  };
  GameImage m_image;
  CRoom m_room;
  CSprite m_sprite;
  std::vector<Position> m_positions;
  bool m_savedGC = false;
};

// One frame's worth: 10,000 made and destroyed, removal pass included.
void BM_CreateAndDestroy10k(benchmark::State& state) {
  World world(state.range(0) != 0);
  for (auto _ : state) {
    world.CreateAll();
    world.DestroyAll();
  }
  if (world.Count() != 0) state.SkipWithError("instances left after the removal pass");
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_CreateAndDestroy10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The two halves apart.
void BM_Create10k(benchmark::State& state) {
  World world(state.range(0) != 0);
  for (auto _ : state) {
    world.CreateAll();
    state.PauseTiming();
    world.DestroyAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Create10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DestroyAndRemove10k(benchmark::State& state) {
  World world(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    world.CreateAll();
    state.ResumeTiming();
    world.DestroyAll();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_DestroyAndRemove10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Baseline: the records alone.
void BM_ConstructAndDelete10kRecords(benchmark::State& state) {
  World world(false);
  std::vector<CInstance*> made(kInstances);
  for (auto _ : state) {
    for (int k = 0; k < kInstances; ++k) made[k] = new CInstance(0, 0, 200000 + k, k % kObjects, true);
    for (CInstance* i : made) delete i;
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_ConstructAndDelete10kRecords)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace create_bench
