// Counts the process's heap calls (malloc, calloc, realloc and free of a
// block), for benchmarks that must show a path allocates nothing once warm.
// HeapCounter.cpp replaces the C allocator's entry points, so only the
// heap-counting benchmark program (corvid_bench_heap) links it: the others
// keep the allocator as it is.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_heapCalls;
