// Insert, find and remove throughput of the engine's Robin Hood maps against
// std::unordered_map, for int keys and for pointer keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Hash/Hash_RobinHood.h"

namespace hashmap_bench {
namespace {

// Runs the same key order and the same loop through an engine map and std::unordered_map, so that
// the two benchmarks of a pair differ only in the container. Keys are made before timing, from
// fixed seeds. Insert cases build a new map inside the timed loop, find cases fill one map
// beforehand and then only read it, and remove cases refill a map with the timer paused. Items are
// keys, so the rates read as operations per second.
std::vector<int32_t> UniqueIntKeys(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::unordered_set<int32_t> seen;
  std::vector<int32_t> keys;
  keys.reserve(n);
  while (keys.size() < n) {
    const auto k = static_cast<int32_t>(rng());
    // insert reports false for a value drawn before, which is then skipped, so exactly n distinct
    // keys come back in draw order. At n = 1,048,576 about 128 draws are expected to repeat an
    // earlier one.
    if (seen.insert(k).second) keys.push_back(k);
  }
  return keys;
}

// Object-like addresses: 48-byte records in one arena, in shuffled order.
std::vector<void*> PointerKeys(size_t n) {
  // Static so that the keys still point into live storage after the return. The next call refills
  // the arena and may move it, so keys from an earlier call must not be used after that.
  static std::vector<char> arena;
  arena.assign(n * 48 + 64, 0);
  std::vector<void*> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i) keys.push_back(arena.data() + i * 48);
  // The fixed seed makes the engine case and the std case visit the records in the same shuffled
  // order.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

// ---- int keys ------------------------------------------------------------

void BM_IntHashMap_Insert(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // Made afresh on each pass, so construction, any growth and destruction are all part of the
    // timed insert.
    IntHashMap map(8);
    for (int32_t k : keys) map.Insert(k, k);
    benchmark::DoNotOptimize(map.m_entries);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_IntInsert(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // Nothing is reserved, so the rehashes on the way to n keys are timed too.
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t k : keys) map[k] = k;
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntHashMap_FindHit(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  IntHashMap map(8);
  for (int32_t k : keys) map.Insert(k, k);
  for (auto _ : state) {
    int64_t sum = 0;
    // The entry is read without a null check: every key was inserted above and the loop does not
    // change the map.
    for (int32_t k : keys) sum += map.FindEntry(k)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_IntFindHit(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  std::unordered_map<int32_t, int32_t> map;
  for (int32_t k : keys) map[k] = k;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : keys) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntHashMap_FindMiss(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  // Another seed gives other keys, but the two sets are not compared, so a lookup can hit by
  // chance: about 256 of the 1,048,576 at the largest size, and almost surely none at 1,024.
  const auto misses = UniqueIntKeys(static_cast<size_t>(state.range(0)), 2);
  IntHashMap map(8);
  for (int32_t k : keys) map.Insert(k, k);
  for (auto _ : state) {
    int found = 0;
    for (int32_t k : misses) found += map.FindEntry(k) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_IntFindMiss(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  const auto misses = UniqueIntKeys(static_cast<size_t>(state.range(0)), 2);
  std::unordered_map<int32_t, int32_t> map;
  for (int32_t k : keys) map[k] = k;
  for (auto _ : state) {
    int found = 0;
    for (int32_t k : misses) found += map.find(k) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntHashMap_Remove(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // Removal empties the map, so each pass needs a full one again, and the pause keeps that
    // refill out of the figure. Pausing and resuming have a cost of their own, which weighs most
    // at the smallest size.
    state.PauseTiming();
    IntHashMap map(8);
    for (int32_t k : keys) map.Insert(k, k);
    state.ResumeTiming();
    for (int32_t k : keys) map.Remove(k);
    benchmark::DoNotOptimize(map.m_count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_IntRemove(benchmark::State& state) {
  const auto keys = UniqueIntKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t k : keys) map[k] = k;
    state.ResumeTiming();
    for (int32_t k : keys) map.erase(k);
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- pointer keys --------------------------------------------------------

void BM_PtrHashMap_Insert(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    PtrHashMap map(8);
    // Each key is stored as its own value, so no second set of pointers is needed.
    for (void* k : keys) map.Insert(k, k);
    benchmark::DoNotOptimize(map.m_entries);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_PtrInsert(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<void*, void*> map;
    for (void* k : keys) map[k] = k;
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PtrHashMap_FindHit(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  PtrHashMap map(8);
  for (void* k : keys) map.Insert(k, k);
  for (auto _ : state) {
    uintptr_t sum = 0;
    // Find gives back the stored value itself, where the int case reads it through an entry. The
    // sum is unsigned, so it may wrap; it only keeps the lookups alive.
    for (void* k : keys) sum += reinterpret_cast<uintptr_t>(map.Find(k));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_PtrFindHit(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  std::unordered_map<void*, void*> map;
  for (void* k : keys) map[k] = k;
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (void* k : keys) sum += reinterpret_cast<uintptr_t>(map.find(k)->second);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PtrHashMap_Remove(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    PtrHashMap map(8);
    for (void* k : keys) map.Insert(k, k);
    state.ResumeTiming();
    for (void* k : keys) map.Remove(k);
    benchmark::DoNotOptimize(map.m_count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMap_PtrRemove(benchmark::State& state) {
  const auto keys = PointerKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<void*, void*> map;
    for (void* k : keys) map[k] = k;
    state.ResumeTiming();
    // Keys go in the order they were inserted, as in the engine case; the emptied map is then
    // destroyed with the timer running.
    for (void* k : keys) map.erase(k);
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Expands to calls chained on what BENCHMARK returns, so it must stand directly after
// BENCHMARK(...) and before the semicolon. Sharing one list gives both sides of each pair the same
// key counts: 1,024, 65,536 and 1,048,576.
#define SIZES ->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)

BENCHMARK(BM_IntHashMap_Insert) SIZES;
BENCHMARK(BM_StdMap_IntInsert) SIZES;
BENCHMARK(BM_IntHashMap_FindHit) SIZES;
BENCHMARK(BM_StdMap_IntFindHit) SIZES;
BENCHMARK(BM_IntHashMap_FindMiss) SIZES;
BENCHMARK(BM_StdMap_IntFindMiss) SIZES;
BENCHMARK(BM_IntHashMap_Remove) SIZES;
BENCHMARK(BM_StdMap_IntRemove) SIZES;
BENCHMARK(BM_PtrHashMap_Insert) SIZES;
BENCHMARK(BM_StdMap_PtrInsert) SIZES;
BENCHMARK(BM_PtrHashMap_FindHit) SIZES;
BENCHMARK(BM_StdMap_PtrFindHit) SIZES;
BENCHMARK(BM_PtrHashMap_Remove) SIZES;
BENCHMARK(BM_StdMap_PtrRemove) SIZES;
#undef SIZES

}  // namespace hashmap_bench
