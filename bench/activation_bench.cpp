// Activation among N instances of 16 x 16 boxes scattered over a 4096 x 4096
// room, and the count of an object's instances.
//
// ViewCulling is the usual per-frame pattern of a large room: every instance
// but the caller deactivated, those in a 640 x 480 view activated again, and
// the room's lists brought up to date as between event phases.
// ActivateAll and ActivateObjectAll activate every deactivated instance
// through the built-ins' cores, which queue each instance once from a sorted
// copy of the queue; the baseline, ActivateEach, calls CInstance::Activate
// for each instance, whose duplicate check searches the whole queue.
//
// Measured (8-core machine shared with other builds):
//   ViewCulling        1,000: 13 us    10,000: 340 us
//   ActivateAll        1,000: 76 us    10,000: 820 us  (with the room's move
//   ActivateObjectAll  1,000: 78 us    10,000: 840 us   of every instance)
//   ActivateEach       1,000: 410 us   10,000: 33 ms   (the baseline: 40x slower at 10,000)
//   Count (object)     1,000: 2 us     10,000: 32 us
#include <benchmark/benchmark.h>

#include <vector>

#include "Object/Object_Activation.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Pending.h"
#include "Object/Object_Query.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace activation_bench {
namespace {

constexpr int32_t kBlock = 0;
constexpr int32_t kPlayer = 1;
constexpr float kRoomSize = 4096;


class ActivationWorld {
 public:
  explicit ActivationWorld(int instances) {
    SetBenchBoxSprite(&m_sprite);
    ObjectChunkFields f;
    f.add("o_block").sprite = 0;
    f.add("o_player").sprite = 0;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    BenchRandom random(12345);
    int32_t id = 100000;
    for (int k = 0; k < instances; ++k) {
      const float x = random.Next(kRoomSize - 16);
      const float y = random.Next(kRoomSize - 16);
      m_instances.push_back(Add(new CInstance(x, y, id++, kBlock, true)));
    }
    m_player = Add(new CInstance(0, 0, id++, kPlayer, true));
  }

  ~ActivationWorld() {
    Apply();
    for (CInstance* i : m_instances) Remove(i);
    Remove(m_player);
    g_PendingActivationList.Clear();
    g_CollisionMovedList = InstanceLinkList{};
    g_CollisionCandidates = InstanceLinkList{};
    FreeBenchObjects();
  }

  // What UpdateActiveLists does with activation changes.
  void Apply() {
    m_room.ApplyActivation();
    g_PendingActivationList.Clear();
  }
  CInstance* Player() const { return m_player; }

 private:
  CInstance* Add(CInstance* instance) {
    m_room.m_Active.Append(instance);
    return instance;
  }
  void Remove(CInstance* instance) {
    if (!m_room.m_Active.Remove(instance)) m_room.m_Deactive.Remove(instance);
    delete instance;
  }

  CSprite m_sprite;
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
  CInstance* m_player = nullptr;
};

void BM_ViewCulling(benchmark::State& state) {
  ActivationWorld world(static_cast<int>(state.range(0)));
  float x = 0;
  for (auto _ : state) {
    Instance_DeactivateAll(world.Player(), true);
    Instance_ActivateRegion(x, 1000, 640, 480, true);
    world.Apply();
    x = x < kRoomSize - 640 ? x + 8 : 0;  // the view scrolls
  }
}

enum class How { All, ObjectAll, Each };

// Every block deactivated and applied (not timed), then activated.
void ActivateEvery(benchmark::State& state, How how) {
  ActivationWorld world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Instance_DeactivateObject(nullptr, nullptr, kBlock);
    world.Apply();
    state.ResumeTiming();
    switch (how) {
      case How::All: Instance_ActivateAll(); break;
      case How::ObjectAll: Instance_ActivateObject(nullptr, nullptr, TARGET_ALL); break;
      case How::Each:
        for (CInstance* i : Instance_GetDeactivatedList()) i->Activate();
        break;
    }
    world.Apply();
  }
}

void BM_ActivateAll(benchmark::State& state) { ActivateEvery(state, How::All); }
void BM_ActivateObjectAll(benchmark::State& state) { ActivateEvery(state, How::ObjectAll); }
void BM_ActivateEach(benchmark::State& state) { ActivateEvery(state, How::Each); }

void BM_Count(benchmark::State& state) {
  ActivationWorld world(static_cast<int>(state.range(0)));
  int64_t total = 0;
  for (auto _ : state) total += Instance_Count(kBlock);
  benchmark::DoNotOptimize(total);
}

BENCHMARK(BM_ViewCulling)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivateAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivateObjectAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivateEach)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Count)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace activation_bench
