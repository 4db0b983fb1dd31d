// The nursery: per-pass scratch memory.
#include "Code/Code_Nursery.h"

#include <mutex>

#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"

namespace {

constexpr size_t kAlignment = 8;
constexpr size_t kLinkBytes = 8;  // each overflow block starts with a link to the previous one

struct Nursery {
  char* base = nullptr;        // base block
  size_t baseSize = 0;
  size_t blockSize = 0;        // size of the current block
  char* cursor = nullptr;
  size_t remaining = 0;        // bytes left after the cursor in the current block
  char* latest = nullptr;      // the most recent allocation
  char* overflow = nullptr;    // newest overflow block (its first word links the previous one)
  int32_t overflowBlocks = 0;
};

Nursery g_Nursery;

Mutex& NurseryMutex() {
  static Mutex* mutex = new Mutex("NurseryMutex");  // lives for the whole process
  return *mutex;
}

size_t Padding(const char* cursor) {
  return static_cast<size_t>(-reinterpret_cast<uintptr_t>(cursor)) & (kAlignment - 1);
}

}  // namespace

void* Nursery_Alloc(size_t n) {
  std::lock_guard<Mutex> lock(NurseryMutex());
  Nursery& ns = g_Nursery;
  size_t pad = ns.cursor ? Padding(ns.cursor) : 0;
  if (!ns.cursor || ns.remaining < pad || ns.remaining - pad < n) {
    // Half as large again as the last block, or as the request when that is
    // bigger (n + n / 2 is n * 3 / 2 without the overflow of n * 3).
    size_t size = ns.blockSize + ns.blockSize / 2;
    if (size < n) size = n / 2 > SIZE_MAX - n ? SIZE_MAX : n + n / 2;
    if (size > SIZE_MAX - kLinkBytes) return nullptr;
    auto* block = static_cast<char*>(MemoryManager_Alloc(size + kLinkBytes, __FILE__, __LINE__, true));
    if (!block) return nullptr;
    *reinterpret_cast<char**>(block) = ns.overflow;
    ns.overflow = block;
    ++ns.overflowBlocks;
    ns.blockSize = size;
    ns.cursor = block + kLinkBytes;
    ns.remaining = size;
    pad = 0;
  }
  char* allocation = ns.cursor + pad;
  ns.remaining -= pad + n;
  ns.cursor = allocation + n;
  ns.latest = allocation;
  return allocation;
}

void Nursery_Release(void* p) {
  std::lock_guard<Mutex> lock(NurseryMutex());
  Nursery& ns = g_Nursery;
  if (!p || p != ns.latest) return;
  ns.remaining += static_cast<size_t>(ns.cursor - ns.latest);
  ns.cursor = ns.latest;
  ns.latest = nullptr;
}

void Nursery_Reset() {
  std::lock_guard<Mutex> lock(NurseryMutex());
  Nursery& ns = g_Nursery;
  while (ns.overflow) {
    char* previous = *reinterpret_cast<char**>(ns.overflow);
    MemoryManager_Free(ns.overflow);
    ns.overflow = previous;
  }
  ns.overflowBlocks = 0;
  if (ns.blockSize != ns.baseSize) {
    // On failure the old base block stays in use, with its old size.
    void* grown = MemoryManager_Realloc(ns.base, ns.blockSize, __FILE__, __LINE__);
    if (grown) {
      ns.base = static_cast<char*>(grown);
      ns.baseSize = ns.blockSize;
    } else {
      ns.blockSize = ns.baseSize;
    }
  }
  ns.cursor = ns.base;
  ns.remaining = ns.base ? ns.baseSize : 0;
  ns.latest = nullptr;
}

NurseryStats Nursery_GetStats() {
  std::lock_guard<Mutex> lock(NurseryMutex());
  return NurseryStats{g_Nursery.baseSize, g_Nursery.blockSize, g_Nursery.remaining, g_Nursery.overflowBlocks};
}

void Nursery_Shutdown() {
  Nursery_Reset();
  std::lock_guard<Mutex> lock(NurseryMutex());
  MemoryManager_Free(g_Nursery.base);
  g_Nursery = Nursery{};
}
