// Owning array of pointers to memory-manager blocks: a length and the
// element array.
//
// Elements that the memory manager tracks as large blocks are owned and freed
// by the array; anything else (pool blocks, pointers into loaded data) is
// only forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"
#include "Base/Base_ArrayStorage.h"

template <typename T>
class cARRAY_MEMORY {
  static_assert(std::is_pointer_v<T>, "cARRAY_MEMORY holds element pointers");

 public:
  int32_t m_length = 0;
  T* m_pArray = nullptr;

  cARRAY_MEMORY() = default;
  ~cARRAY_MEMORY() { SetLength(0); }
  cARRAY_MEMORY(const cARRAY_MEMORY&) = delete;
  cARRAY_MEMORY& operator=(const cARRAY_MEMORY&) = delete;

  // n > 0: the element array is resized to n pointers (new slots null);
  // elements dropped by shrinking are released like those of n = 0.
  // n = 0: every tracked element is freed, all are nulled and the array
  // freed. False for a negative n or when memory could not be had (the
  // length is then unchanged).
  bool SetLength(int32_t n) {
    if (n < 0) return false;
    for (int32_t i = n; i < m_length; ++i) Release(i);
    return ArrayStorage_Resize(&m_pArray, &m_length, n, __FILE__, __LINE__);
  }

  T Get(int32_t index) const {
    return index >= 0 && index < m_length ? m_pArray[index] : nullptr;
  }
  bool Set(int32_t index, T element) {
    if (index < 0 || index >= m_length) return false;
    m_pArray[index] = element;
    return true;
  }
  T& operator[](int32_t index) { return m_pArray[index]; }
  int32_t Length() const { return m_length; }

 private:
  void Release(int32_t index) {
    void* block = const_cast<void*>(static_cast<const void*>(m_pArray[index]));
    if (MemoryManager_IsTrackedBlock(block)) MemoryManager_Free(block);
    m_pArray[index] = nullptr;
  }
};
