// The element storage the array templates share: a block of elements from the
// memory manager with its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

// Resizes `*array` (of `*length` elements) to n elements: freed at 0,
// reallocated otherwise, with the elements past the old length zeroed (null
// for pointers). `file` and `line` name the owner for the memory manager.
// False when the storage could not be had; array and length are then as they
// were.
template <typename T, typename Length>
bool ArrayStorage_Resize(T** array, Length* length, Length n, const char* file, int line) {
  if (n == 0) {
    MemoryManager_Free(*array);
    *array = nullptr;
    *length = 0;
    return true;
  }
  if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T)) return false;
  void* storage = MemoryManager_Realloc(*array, static_cast<size_t>(n) * sizeof(T), file, line);
  if (!storage) return false;
  *array = static_cast<T*>(storage);
  if (n > *length) {
    std::memset(static_cast<void*>(*array + *length), 0, static_cast<size_t>(n - *length) * sizeof(T));
  }
  *length = n;
  return true;
}
