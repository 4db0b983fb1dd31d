// The program's global operator new/delete, routed to the memory manager so
// that every object made with `new` starts zero-filled. Built only with the
// CORVID_REPLACE_GLOBAL_NEW option (off in sanitizer builds, which keep their
// own allocator).
//
// A zero-size `new` yields a unique non-null block (one byte from the
// smallest pool), as C++ requires; MemoryManager_Alloc(0) itself yields null.
// A failed request throws std::bad_alloc (after the manager's failure report
// and the new-handler, if one is installed); the nothrow forms return null.
#if defined(CORVID_REPLACE_GLOBAL_NEW) && CORVID_REPLACE_GLOBAL_NEW

#include <cstddef>
#include <new>

#include "MemoryManager/MemoryManager.h"

// Referenced by the manager so this file is linked wherever the manager is.
extern const bool g_MemoryManagerOwnsGlobalNew;
const bool g_MemoryManagerOwnsGlobalNew = true;

namespace {

constexpr const char kSource[] = "MemoryManager.cpp";
constexpr int kNewLine = 1286;
constexpr int kNewArrayLine = 1298;

void* NewBlock(std::size_t size, int line) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = MemoryManager_Alloc(size, kSource, line, true)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

void* NewAlignedBlock(std::size_t size, std::align_val_t alignment, int line) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = MemoryManager_AllocAligned(size, static_cast<std::size_t>(alignment), kSource, line, true))
      return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

void* NewOrThrow(std::size_t size, int line) {
  if (void* block = NewBlock(size, line)) return block;
  throw std::bad_alloc();
}

void* NewAlignedOrThrow(std::size_t size, std::align_val_t alignment, int line) {
  if (void* block = NewAlignedBlock(size, alignment, line)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return NewOrThrow(size, kNewLine); }
void* operator new[](std::size_t size) { return NewOrThrow(size, kNewArrayLine); }
void* operator new(std::size_t size, std::align_val_t alignment) { return NewAlignedOrThrow(size, alignment, kNewLine); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return NewAlignedOrThrow(size, alignment, kNewArrayLine);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size, kNewLine);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size, kNewArrayLine);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return NewAlignedBlock(size, alignment, kNewLine);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return NewAlignedBlock(size, alignment, kNewArrayLine);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::size_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::size_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }

#endif  // CORVID_REPLACE_GLOBAL_NEW
