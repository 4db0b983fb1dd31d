// The collision pass: one HandleCollision over a 4096 x 4096 room of 10,000
// instances with 16 x 16 box masks, of which 1,000 move each step. Ten
// objects, each with a Collision event against the next one, so resting
// overlaps keep firing as well as new meetings. The budget is a quarter of a
// 60 fps frame: 4.17 ms.
//
// The movement (previous position saved, moved by the speed, turned back at
// the room's edges) runs outside the timed part; the figure is the pass
// alone: the moved instances' tree entries refreshed, every candidate's
// search, and the events of the pairs that collide.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_CollisionPass.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace collision_pass_bench {
namespace {

constexpr int kObjects = 10;
constexpr float kRoomSize = 4096;

int64_t g_events = 0;

void CollisionHandler(CInstance*, CInstance*) { ++g_events; }

const NativeCodeEntry kEntries[] = {NativeCode_Event("csl_Object_bench_Collision_0", CollisionHandler)};
const NativeCodeTable kTable{kEntries, 1};


class World {
 public:
  World(int instances, int moving) {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    LoadBenchBoxObjects(&m_image, &m_sprite, kObjects, [](ObjectEntryFields& o, int i) {
      o.events = {ObjectEventFields{EVENT_COLLISION, (i + 1) % kObjects, 0, 1}};
    });
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    CollisionTree_Reset();
    BenchRandom random(0x2545F4914F6CDD1Dull);
    for (int k = 0; k < instances; ++k) {
      auto* instance = new CInstance(random.Next() * (kRoomSize - 16), random.Next() * (kRoomSize - 16),
                                     100000 + k, k % kObjects, true);
      m_room.RegisterInstance(instance, false);
      m_instances.push_back(instance);
      if (k < moving) {
        instance->hspeed = random.Next() * 8 - 4;
        instance->vspeed = random.Next() * 8 - 4;
        m_moving.push_back(instance);
      }
    }
    HandleCollision();  // every instance in the tree, the first meetings fired
  }

  ~World() {
    for (CInstance* i : m_instances) {
      // Out of its layer first: the room's teardown walks what is left there.
      Layer_RemoveInstance(&m_room, i);
      m_room.m_Active.Remove(i);
      delete i;
    }
    CollisionTree_Free();
    CollisionPairs_Free();
    FreeBenchObjects();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
  }

  // For comparison: the boxes of the moving instances against every box, the
  // search a pass without the tree would make (no events fired).
  int64_t CountOverlapsWithoutTree() const {
    int64_t found = 0;
    for (const CInstance* e : m_moving) {
      for (const CInstance* v : m_instances) {
        if (v != e && v->bbox_left <= e->bbox_right && e->bbox_left <= v->bbox_right &&
            v->bbox_top <= e->bbox_bottom && e->bbox_top <= v->bbox_bottom) {
          ++found;
        }
      }
    }
    return found;
  }

  // The update's movement for the moving instances.
  void Move() {
    for (CInstance* i : m_moving) {
      i->xprevious = i->x;
      i->yprevious = i->y;
      if (i->x + i->hspeed < 0 || i->x + i->hspeed > kRoomSize - 16) i->hspeed = -i->hspeed;
      if (i->y + i->vspeed < 0 || i->y + i->vspeed > kRoomSize - 16) i->vspeed = -i->vspeed;
      i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
  }

 private:
  GameImage m_image;
  CRoom m_room;
  CSprite m_sprite;
  std::vector<CInstance*> m_instances;
  std::vector<CInstance*> m_moving;
};

// The pass over the room of the budget: 10,000 instances, 1,000 moving.
void BM_HandleCollision(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int64_t eventsBefore = g_events;
  int64_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.Move();
    state.ResumeTiming();
    HandleCollision();
    pairs += g_CollisionPairs.count;
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["pairs/step"] = static_cast<double>(pairs) / steps;
  state.counters["events/step"] = static_cast<double>(g_events - eventsBefore) / steps;
}
BENCHMARK(BM_HandleCollision)->Args({10000, 1000})->Args({10000, 0})->Args({10000, 10000})->Unit(benchmark::kMillisecond);

void BM_MovedAgainstEveryBox(benchmark::State& state) {
  World world(10000, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(world.CountOverlapsWithoutTree());
}
BENCHMARK(BM_MovedAgainstEveryBox)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace collision_pass_bench
