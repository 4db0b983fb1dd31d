// Placeholder heap-backed manager; the pooled manager replaces this file.
#include "MemoryManager/MemoryManager.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kMagic1 = 0xdeadc0de;
constexpr uint32_t kMagic2 = 0xbaadb00b;
struct Header { uint64_t zero; uint32_t size; uint32_t magic1; uint32_t magic2; uint32_t pad[3]; };
static_assert(sizeof(Header) == 32);
}

void* MemoryManager_Alloc(size_t size, const char*, int, bool clear) {
  if (size == 0 || size + sizeof(Header) < size) return nullptr;
  auto* h = static_cast<Header*>(std::malloc(size + sizeof(Header)));
  if (!h) return nullptr;
  *h = Header{0, static_cast<uint32_t>(size), kMagic1, kMagic2, {0, 0, 0}};
  void* p = h + 1;
  if (clear) std::memset(p, 0, size);
  return p;
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char*, int, bool clear) {
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p && clear) std::memset(p, 0, size);
  return p;
}

void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line) {
  if (!block) return MemoryManager_Alloc(size, file, line, true);
  auto* h = static_cast<Header*>(block) - 1;
  size_t old = h->size;
  if (size == old) return block;
  if (size == 0) { MemoryManager_Free(block); return nullptr; }
  void* n = MemoryManager_Alloc(size, file, line, true);
  if (!n) return nullptr;
  std::memcpy(n, block, old < size ? old : size);
  MemoryManager_Free(block);
  return n;
}

void* MemoryManager_ReallocPtr(void** pBlock, size_t size, const char* file, int line) {
  *pBlock = MemoryManager_Realloc(*pBlock, size, file, line);
  return *pBlock;
}

bool MemoryManager_IsTrackedBlock(const void* block) {
  if (!block) return false;
  auto* h = static_cast<const Header*>(block) - 1;
  return h->magic1 == kMagic1 && h->magic2 == kMagic2;
}

void MemoryManager_Free(void* block) {
  if (!block) return;
  if (MemoryManager_IsTrackedBlock(block)) std::free(static_cast<Header*>(block) - 1);
  else std::free(block);
}

void MemoryManager_Init() {}
