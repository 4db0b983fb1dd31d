// The heap-call counter of HeapCounter.h: the C allocator's entry points,
// each counting the call and passing it on to the C library's own.
#include "HeapCounter.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

std::atomic<uint64_t> g_heapCalls{0};

extern "C" void* malloc(size_t n) {
  g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
  if (p) g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
