// The layer system's hot paths: id lookups in a room's maps (against
// std::unordered_map as the baseline) and the churn of elements through the
// pools, which must cost the same per element at any count and, once the
// pools and maps are warm, never touch the heap.
//
// Each case reports items per second; the churn cases also report heap calls
// per iteration after a warm-up run. New cases go in their own section below.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "BenchObjects.h"
#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/FrameTimer.h"

namespace layer_bench {
namespace {

// Heap calls per iteration since `before`, as a counter.
void ReportHeapCalls(benchmark::State& state, uint64_t before) {
  const uint64_t calls = g_heapCalls.load(std::memory_order_relaxed) - before;
  state.counters["heap calls/iter"] =
      static_cast<double>(calls) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// ---------------------------------------------------------------------------
// Lookups by id
//
// Room ids are handed out in sequence (element ids from 0, instance ids from
// 100000), so the maps hold runs of consecutive keys; they are looked up in
// shuffled order. Absent keys are the next run after the present ones.

constexpr int32_t kFirstId = 100000;

struct LookupKeys {
  std::vector<int32_t> stored;  // kFirstId .. kFirstId + n - 1
  std::vector<int32_t> asked;   // shuffled; present or absent
};

LookupKeys MakeKeys(int32_t n, bool present) {
  LookupKeys keys;
  for (int32_t k = 0; k < n; ++k) {
    keys.stored.push_back(kFirstId + k);
    keys.asked.push_back(kFirstId + (present ? k : n + k));
  }
  std::shuffle(keys.asked.begin(), keys.asked.end(), std::mt19937(11));
  return keys;
}

// One record per key for the maps to point at.
std::vector<CLayerElement>& Records(size_t n) {
  static std::vector<CLayerElement> records;
  if (records.size() < n) records.resize(n);
  return records;
}

void BM_RoomIdMap_Find(benchmark::State& state) {
  const LookupKeys keys = MakeKeys(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
  std::vector<CLayerElement>& records = Records(keys.stored.size());
  RoomIdMap<CLayerElement> map(kRoomIdMapCapacity);
  for (size_t k = 0; k < keys.stored.size(); ++k) map.Insert(keys.stored[k], &records[k]);
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (int32_t id : keys.asked) sum += reinterpret_cast<uintptr_t>(map.Find(id));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMap_Find(benchmark::State& state) {
  const LookupKeys keys = MakeKeys(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
  std::vector<CLayerElement>& records = Records(keys.stored.size());
  std::unordered_map<int32_t, void*> map;
  for (size_t k = 0; k < keys.stored.size(); ++k) map[keys.stored[k]] = &records[k];
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (int32_t id : keys.asked) {
      auto it = map.find(id);
      sum += reinterpret_cast<uintptr_t>(it == map.end() ? nullptr : it->second);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arguments: key count, then 1 present / 0 absent.
#define LOOKUP_ARGS ->ArgsProduct({{64, 1024, 16384}, {1, 0}})->ArgNames({"keys", "present"})
BENCHMARK(BM_RoomIdMap_Find) LOOKUP_ARGS;
BENCHMARK(BM_StdUnorderedMap_Find) LOOKUP_ARGS;

// ---------------------------------------------------------------------------
// Element churn through the pools
//
// n instance elements (inst_id only, as a room definition holds them) are
// added at one depth, which makes one auto-created layer, then destroyed by
// id, the last removal taking the emptied layer with it. Items: elements.

void AddAndDestroyElements(CRoom* room, int32_t n, std::vector<int32_t>* ids) {
  ids->clear();
  for (int32_t k = 0; k < n; ++k) {
    CLayerInstanceElement* element = Layer_Take<CLayerInstanceElement>();
    element->inst_id = kFirstId + k;
    ids->push_back(Layer_AddElementAtDepth(room, 100, element, false, true));
  }
  for (int32_t id : *ids) Layer_DestroyElement(room, id, true, false);
}

void BM_InstanceElementsAddedAndDestroyed(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Layer_InitPools();
  CRoom room;
  std::vector<int32_t> ids;
  ids.reserve(static_cast<size_t>(n));
  AddAndDestroyElements(&room, n, &ids);  // warm: pools and maps grown
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) AddAndDestroyElements(&room, n, &ids);
  ReportHeapCalls(state, before);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InstanceElementsAddedAndDestroyed)->Arg(1000)->Arg(10000)->Arg(100000);

// The baseline for the churn: the same elements made and freed with new and
// delete, linked into a std::unordered_map by id.
void BM_NewDeleteBaseline(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::unordered_map<int32_t, void*> map;
  std::vector<CLayerInstanceElement*> made;
  made.reserve(static_cast<size_t>(n));
  for (auto _ : state) {
    made.clear();
    for (int32_t k = 0; k < n; ++k) {
      auto* element = new CLayerInstanceElement();
      element->id = k;
      element->inst_id = kFirstId + k;
      map[k] = element;
      made.push_back(element);
    }
    for (CLayerInstanceElement* element : made) {
      map.erase(element->id);
      delete element;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NewDeleteBaseline)->Arg(1000)->Arg(10000)->Arg(100000);

// ---------------------------------------------------------------------------
// Instances on layers and the per-frame layer work
//
// N instances made at one depth with Room_CreateInstanceAtDepth (each goes on
// the depth's auto-created layer) and destroyed in one step (flagged, then
// the room's removal pass takes each off its layer), for N from 1,000 to
// 100,000: the cost per instance must stay flat. One object without events,
// the collector off (the removal pass deletes the records) and no collision
// tree entries, so what is timed is the room and layer work plus the
// instance record.
//
// The layer part alone (the same N instance records put on and taken off the
// auto-created layer with Layer_PlaceInstance / Layer_RemoveInstance) is
// counted for heap calls after a warm-up round: the pools and the room's maps
// are then large enough, so the count must be 0. The full create and destroy
// round reports its heap calls per instance too: the instance record itself
// is allocated and freed, the layer part adds nothing.
//
// CRoom::UpdateLayers over 10,000 sprite elements of a 4-frame sprite on one
// layer: one frame's animation step, beside the same step on a flat array.

class InstanceWorld {
 public:
  InstanceWorld() {
    Layer_InitPools();
    m_savedGC = g_GCActive;
    g_GCActive = false;
    ObjectChunkFields f;
    f.add("o_plain");
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    g_LastInstanceID = 100000;
    CollisionTree_Reset();
  }
  ~InstanceWorld() {
    m_room.ClearActiveInstances();
    Layer_ClearRoom(&m_room);
    CollisionTree_Free();
    Run_Room = nullptr;
    ObjectLists_Free();
    Object_FreeAll();
    g_GCActive = m_savedGC;
  }
  void CreateAll(int64_t n) {
    for (int64_t k = 0; k < n; ++k) Room_CreateInstanceAtDepth(&m_room, 0, 0, 100, 0);
  }
  // Every instance flagged destroyed in one step, then the removal pass.
  void DestroyAll() {
    for (CInstance* i = m_room.m_Active.m_pFirst; i; i = i->m_pNext) {
      i->m_instFlags |= INSTANCE_DESTROYED;
      ++g_DestroyedCount;
    }
    m_room.RemoveDestroyedInstances(false);
  }
  CRoom m_room;

 private:
  GameImage m_image;
  bool m_savedGC = false;
};

void BM_LayerInstancesCreateAtDepthAndDestroy(benchmark::State& state) {
  InstanceWorld world;
  const int64_t n = state.range(0);
  world.CreateAll(n);  // warm: pools and maps grown
  world.DestroyAll();
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) {
    world.CreateAll(n);
    world.DestroyAll();
  }
  const uint64_t heap = g_heapCalls.load(std::memory_order_relaxed) - before;
  if (world.m_room.m_Active.m_count != 0 || world.m_room.m_Layers.count != 0) {
    state.SkipWithError("instances or layers left after the removal pass");
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The instance records' own calls (record, id map node and what the
  // record owns), per instance.
  state.counters["heap calls/instance"] =
      static_cast<double>(heap) / static_cast<double>(std::max<int64_t>(state.iterations() * n, 1));
}
BENCHMARK(BM_LayerInstancesCreateAtDepthAndDestroy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The layer part alone: the same records placed and removed each round.
void BM_LayerInstancesPlaceAndRemove(benchmark::State& state) {
  InstanceWorld world;
  const int64_t n = state.range(0);
  std::vector<CInstance*> made;
  for (int64_t k = 0; k < n; ++k) {
    auto* i = new CInstance(0, 0, static_cast<int32_t>(200000 + k), 0, false);
    i->depth = 100;
    made.push_back(i);
  }
  auto round = [&] {
    for (CInstance* i : made) Layer_PlaceInstance(&world.m_room, i);
    for (CInstance* i : made) Layer_RemoveInstance(&world.m_room, i);
  };
  round();  // warm: pools and maps grown
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) round();
  ReportHeapCalls(state, before);
  for (CInstance* i : made) delete i;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LayerInstancesPlaceAndRemove)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Baseline of the layer part: the same two passes over the same instance
// records, each pass reading the id and writing the flags and the layer id,
// with no layer or map work. The records are far apart in memory, so from
// some count on every visit is a cache miss; what the layer part adds on top
// of that is its own cost.
void BM_LayerInstancesBaselineTouchRecords(benchmark::State& state) {
  InstanceWorld world;
  const int64_t n = state.range(0);
  std::vector<CInstance*> made;
  for (int64_t k = 0; k < n; ++k) made.push_back(new CInstance(0, 0, static_cast<int32_t>(200000 + k), 0, false));
  for (auto _ : state) {
    for (CInstance* i : made) {
      i->m_instFlags |= INSTANCE_ON_LAYER;
      i->layer = i->id & 7;
    }
    for (CInstance* i : made) {
      i->m_instFlags &= ~INSTANCE_ON_LAYER;
      i->layer = -1;
    }
    benchmark::ClobberMemory();
  }
  for (CInstance* i : made) delete i;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LayerInstancesBaselineTouchRecords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_UpdateLayers10kSprites(benchmark::State& state) {
  CSprite sprite;
  sprite.m_numb = 4;
  sprite.m_playbackSpeed = 15;
  Sprite_SetSlot(0, &sprite);
  const double savedFps = FrameTimer::GetFPS();
  FrameTimer::SetFPS(60);
  CRoom room;
  CLayer* layer = Layer_Create(&room, 0, "Sprites");
  for (int k = 0; k < 10000; ++k) {
    auto* e = Layer_Take<CLayerSpriteElement>();
    e->sprite_index = 0;
    Layer_AddElement(&room, layer, e, true);
  }
  for (auto _ : state) {
    room.UpdateLayers();
    benchmark::DoNotOptimize(layer->elements.first);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  Layer_ClearRoom(&room);
  FrameTimer::SetFPS(savedFps);
  Sprite_ClearSlots();
}
BENCHMARK(BM_UpdateLayers10kSprites)->Unit(benchmark::kMicrosecond);

// Baseline: the same step on 10,000 frame counters in one flat array (no
// list, no sprite lookup).
void BM_UpdateFlatFrames10kBaseline(benchmark::State& state) {
  struct Frame {
    float index = 0;
    float speed = 1;
  };
  std::vector<Frame> frames(10000);
  const double fps = 60;
  for (auto _ : state) {
    for (Frame& f : frames) {
      f.index = static_cast<float>(f.index + 15 / fps * f.speed);
      if (f.index >= 4) f.index -= 4;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_UpdateFlatFrames10kBaseline)->Unit(benchmark::kMicrosecond);


}  // namespace
#undef LOOKUP_ARGS

}  // namespace layer_bench
