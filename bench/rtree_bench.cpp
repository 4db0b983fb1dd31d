// The collision R-tree: insert, search and remove at 100 and 10,000 entries
// (16 x 16 boxes spread at a constant density, as a room's instances are),
// a warm move (remove plus insert, what a moved instance costs each step)
// with the heap calls it makes, and a plain scan of the same boxes as the
// baseline for the search.
//
// Heap calls are counted by interposing the C heap entry points (malloc,
// calloc, realloc, free) in this executable. The engine's memory manager is
// left without its size-class pools here, and the global operator new goes
// through it, so every memory-manager or `new` request reaches the C heap
// once: "heap_calls_per_op" must be 0 once the pool has grown.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Object/Object_RTree.h"

#include "HeapCounter.h"

namespace rtree_bench {
namespace {

class Item;
using Tree = RTree<Item*, float, float, 6, 2>;
using Rect = Tree::Rect;
constexpr int32_t kNodesPerBlock = 1024;
constexpr float kBox = 16;
constexpr float kSpacing = 40;  // one box per 40 x 40 pixels

struct Field {
  std::vector<char> storage;  // the items' addresses; never read
  std::vector<Rect> rects;
  float side = 0;
  Item* ItemAt(size_t i) { return reinterpret_cast<Item*>(&storage[i]); }
};

Rect BoxAt(float x, float y) { return Rect{{x, y}, {x + kBox, y + kBox}}; }

Field MakeField(int64_t n, uint32_t seed) {
  Field f;
  f.storage.resize(static_cast<size_t>(n));
  f.side = std::sqrt(float(n)) * kSpacing;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> at(0, f.side);
  for (int64_t i = 0; i < n; ++i) f.rects.push_back(BoxAt(at(rng), at(rng)));
  return f;
}

void Fill(Tree& tree, Field& f) {
  for (size_t i = 0; i < f.rects.size(); ++i) tree.InsertRect(f.rects[i], f.ItemAt(i));
}

void Empty(Tree& tree, Field& f) {
  for (size_t i = 0; i < f.rects.size(); ++i) tree.RemoveRect(f.rects[i], f.ItemAt(i));
}

// Inserting every entry into a tree whose pool has grown already.
void BM_Insert(benchmark::State& state) {
  Field f = MakeField(state.range(0), 1);
  Tree tree(kNodesPerBlock);
  Fill(tree, f);
  Empty(tree, f);
  for (auto _ : state) {
    Fill(tree, f);
    state.PauseTiming();
    Empty(tree, f);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Removing every entry by its stored box.
void BM_Remove(benchmark::State& state) {
  Field f = MakeField(state.range(0), 2);
  Tree tree(kNodesPerBlock);
  for (auto _ : state) {
    state.PauseTiming();
    Fill(tree, f);
    state.ResumeTiming();
    Empty(tree, f);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One box-sized query at a random place, callback on every hit (what a
// collision candidate does).
void BM_Search(benchmark::State& state) {
  Field f = MakeField(state.range(0), 3);
  Tree tree(kNodesPerBlock);
  Fill(tree, f);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> at(0, f.side);
  std::vector<Rect> queries;
  for (int i = 0; i < 4096; ++i) queries.push_back(BoxAt(at(rng), at(rng)));
  size_t q = 0;
  int64_t hits = 0;
  auto count = [](Item*, void* context) {
    ++*static_cast<int64_t*>(context);
    return true;
  };
  for (auto _ : state) {
    const Rect& r = queries[q++ & 4095];
    benchmark::DoNotOptimize(tree.Search(r.min, r.max, count, &hits));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits_per_search"] = double(hits) / double(state.iterations() ? state.iterations() : 1);
}

// The baseline: the same query answered by a scan of every box.
void BM_SearchByScan(benchmark::State& state) {
  Field f = MakeField(state.range(0), 3);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> at(0, f.side);
  std::vector<Rect> queries;
  for (int i = 0; i < 4096; ++i) queries.push_back(BoxAt(at(rng), at(rng)));
  size_t q = 0;
  for (auto _ : state) {
    const Rect& r = queries[q++ & 4095];
    int32_t n = 0;
    for (const Rect& b : f.rects) {
      n += !(r.min[0] > b.max[0] || b.min[0] > r.max[0] || r.min[1] > b.max[1] || b.min[1] > r.max[1]);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

// A warm move: one entry taken out by its stored box and put back a few
// pixels away, as the collision update does for a moved instance. Counts
// the heap calls made while timing.
void BM_MoveWarm(benchmark::State& state) {
  Field f = MakeField(state.range(0), 5);
  Tree tree(kNodesPerBlock);
  Fill(tree, f);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> step(-4, 4);
  // Warm up: every entry moved a few times, so the pool has seen the tree's
  // largest shape.
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < f.rects.size(); ++i) {
      tree.RemoveRect(f.rects[i], f.ItemAt(i));
      f.rects[i] = BoxAt(f.rects[i].min[0] + step(rng), f.rects[i].min[1] + step(rng));
      tree.InsertRect(f.rects[i], f.ItemAt(i));
    }
  }
  const int32_t blocks = tree.PoolBlockCount();
  size_t i = 0;
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    const size_t k = i++ % f.rects.size();
    tree.RemoveRect(f.rects[k], f.ItemAt(k));
    f.rects[k] = BoxAt(f.rects[k].min[0] + step(rng), f.rects[k].min[1] + step(rng));
    tree.InsertRect(f.rects[k], f.ItemAt(k));
  }
  const uint64_t calls = g_heapCalls.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["heap_calls_per_op"] = double(calls) / double(state.iterations() ? state.iterations() : 1);
  state.counters["blocks_grown"] = double(tree.PoolBlockCount() - blocks);
}

BENCHMARK(BM_Insert)->Arg(100)->Arg(10000);
BENCHMARK(BM_Remove)->Arg(100)->Arg(10000);
BENCHMARK(BM_Search)->Arg(100)->Arg(10000);
BENCHMARK(BM_SearchByScan)->Arg(100)->Arg(10000);
BENCHMARK(BM_MoveWarm)->Arg(100)->Arg(10000);

}  // namespace

}  // namespace rtree_bench
