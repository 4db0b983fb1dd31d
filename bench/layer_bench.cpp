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

#include "HeapCounter.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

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

}  // namespace
