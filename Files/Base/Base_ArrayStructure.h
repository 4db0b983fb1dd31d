// Array of plain records held by value: a length and the element array.
// New elements start zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"
#include "Base/Base_ArrayStorage.h"

template <typename T>
class cARRAY_STRUCTURE {
  static_assert(std::is_trivially_copyable_v<T>, "cARRAY_STRUCTURE moves its elements as raw bytes");

 public:
  int32_t m_length = 0;
  T* m_pArray = nullptr;

  cARRAY_STRUCTURE() = default;
  ~cARRAY_STRUCTURE() { SetLength(0); }
  cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
  cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

  // Resizes to n elements (freed at 0); elements past the old length are
  // zero. False for a negative n or when memory could not be had (the
  // length is then unchanged).
  bool SetLength(int32_t n) {
    if (n < 0) return false;
    return ArrayStorage_Resize(&m_pArray, &m_length, n, __FILE__, __LINE__);
  }

  T& operator[](int32_t index) { return m_pArray[index]; }
  const T& operator[](int32_t index) const { return m_pArray[index]; }
  T* Data() { return m_pArray; }
  int32_t Length() const { return m_length; }
};
