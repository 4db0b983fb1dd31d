#include <benchmark/benchmark.h>

#include "MemoryManager/MemoryManager.h"

static void BM_SmallAllocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = MemAlloc(32);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_SmallAllocFree);
