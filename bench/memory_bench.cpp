// Memory manager against the C runtime heap: small blocks per size class,
// large blocks, a growing reallocation, a batch of live blocks and small
// blocks from several threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MemoryManager/MemoryManager.h"

namespace memory_bench {
namespace {

// The pools serve requests only once the manager is initialised.
const bool s_initialised = (MemoryManager_Init(), true);

void SizeClasses(benchmark::internal::Benchmark* b) {
  for (int size : {8, 16, 32, 64, 128, 256, 512, 16384}) b->Arg(size);
}
void LargeSizes(benchmark::internal::Benchmark* b) {
  for (int size : {1024, 4096, 65536, 1 << 20}) b->Arg(size);
}

// Small blocks: one request and its release per iteration.
void BM_ManagerAllocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemAllocNoClear(size);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_ManagerAllocFree)->Apply(SizeClasses);

void BM_ManagerAllocClearFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemAlloc(size);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_ManagerAllocClearFree)->Apply(SizeClasses);

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Apply(SizeClasses);

void BM_CallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::calloc(1, size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_CallocFree)->Apply(SizeClasses);

// Large blocks (header in front, C heap underneath).
void BM_ManagerLargeAllocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemAllocNoClear(size);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_ManagerLargeAllocFree)->Apply(LargeSizes);

void BM_MallocLargeFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocLargeFree)->Apply(LargeSizes);

// A growing array: 16 bytes grown by half again up to 1 MB, then released.
constexpr size_t kGrowthStart = 16;
constexpr size_t kGrowthEnd = 1 << 20;

void BM_ManagerReallocGrowth(benchmark::State& state) {
  for (auto _ : state) {
    void* p = nullptr;
    for (size_t size = kGrowthStart; size <= kGrowthEnd; size += size / 2) {
      MemoryManager_ReallocPtr(&p, size, __FILE__, __LINE__);
      static_cast<unsigned char*>(p)[size - 1] = 1;
    }
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_ManagerReallocGrowth);

void BM_ReallocGrowth(benchmark::State& state) {
  for (auto _ : state) {
    void* p = nullptr;
    for (size_t size = kGrowthStart; size <= kGrowthEnd; size += size / 2) {
      p = std::realloc(p, size);
      static_cast<unsigned char*>(p)[size - 1] = 1;
    }
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_ReallocGrowth);

// 1000 live blocks of one size: all taken, then all released.
constexpr int kBatch = 1000;

void BM_ManagerBatch(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (void*& b : blocks) b = MemAllocNoClear(size);
    benchmark::DoNotOptimize(blocks.data());
    for (void* b : blocks) MemFree(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ManagerBatch)->Arg(32)->Arg(256)->Arg(2048);

void BM_MallocBatch(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (void*& b : blocks) b = std::malloc(size);
    benchmark::DoNotOptimize(blocks.data());
    for (void* b : blocks) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocBatch)->Arg(32)->Arg(256)->Arg(2048);

// Small and large blocks from several threads at once (shared locks).
void BM_ManagerThreads(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemAllocNoClear(size);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_ManagerThreads)->Arg(32)->Arg(2048)->Threads(1)->Threads(4)->UseRealTime();

void BM_MallocThreads(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocThreads)->Arg(32)->Arg(2048)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

}  // namespace memory_bench
