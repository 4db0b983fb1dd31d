// Array of plain records held by value: a length and the element array.
// New elements start zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"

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
    if (n == 0) {
      MemoryManager_Free(m_pArray);
      m_pArray = nullptr;
      m_length = 0;
      return true;
    }
    void* storage = MemoryManager_Realloc(m_pArray, static_cast<size_t>(n) * sizeof(T), __FILE__, __LINE__);
    if (!storage) return false;
    m_pArray = static_cast<T*>(storage);
    if (n > m_length) {
      std::memset(static_cast<void*>(m_pArray + m_length), 0,
                  static_cast<size_t>(n - m_length) * sizeof(T));
    }
    m_length = n;
    return true;
  }

  T& operator[](int32_t index) { return m_pArray[index]; }
  const T& operator[](int32_t index) const { return m_pArray[index]; }
  T* Data() { return m_pArray; }
  int32_t Length() const { return m_length; }
};
