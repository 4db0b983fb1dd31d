// Arrays of element pointers with a 64-bit length.
//
// cArray only forgets an element when it is cleared; cOwningArrayDelete
// deletes it and cOwningArrayFree hands it back to the memory manager.
// Clearing goes through the virtual ClearItem, so a shrinking SetLength and
// the destructor release exactly what the array owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"
#include "Base/Base_ArrayStorage.h"

template <typename T>
class cArray {
  static_assert(std::is_pointer_v<T>, "cArray holds element pointers");

 public:
  uint64_t m_length = 0;
  T* m_pArray = nullptr;

  cArray() = default;
  virtual ~cArray() { Clear(); }
  cArray(const cArray&) = delete;
  cArray& operator=(const cArray&) = delete;

  // Empties slot `index`; false when the index is not below the length or
  // there is no storage.
  virtual bool ClearItem(uint64_t index) {
    if (index >= m_length || !m_pArray) return false;
    m_pArray[index] = nullptr;
    return true;
  }

  // Clears the elements from n upwards, then resizes the storage (freed at
  // 0); new slots are null. False when the storage could not be had; the
  // length is then unchanged.
  bool SetLength(uint64_t n) {
    if (n == m_length) return true;
    for (uint64_t i = n; i < m_length; ++i) ClearItem(i);
    return ArrayStorage_Resize(&m_pArray, &m_length, n, __FILE__, __LINE__);
  }

  // Clears every element and frees the storage.
  void Clear() {
    for (uint64_t i = 0; i < m_length; ++i) ClearItem(i);
    MemoryManager_Free(m_pArray);
    m_pArray = nullptr;
    m_length = 0;
  }

  T Get(uint64_t index) const { return index < m_length && m_pArray ? m_pArray[index] : nullptr; }
  bool Set(uint64_t index, T element) {
    if (index >= m_length || !m_pArray) return false;
    m_pArray[index] = element;
    return true;
  }
  T& operator[](uint64_t index) { return m_pArray[index]; }
  uint64_t Length() const { return m_length; }
};

// Deletes its elements.
template <typename T>
class cOwningArrayDelete : public cArray<T> {
 public:
  ~cOwningArrayDelete() override { this->Clear(); }

  bool ClearItem(uint64_t index) override {
    if (index >= this->m_length || !this->m_pArray) return false;
    T element = this->m_pArray[index];
    this->m_pArray[index] = nullptr;  // emptied before the element goes, in case it looks back
    delete element;
    return true;
  }
};

// Frees its texts through the memory manager.
class cOwningArrayFree : public cArray<char*> {
 public:
  ~cOwningArrayFree() override { Clear(); }

  bool ClearItem(uint64_t index) override {
    if (index >= m_length || !m_pArray) return false;
    char* text = m_pArray[index];
    m_pArray[index] = nullptr;
    MemoryManager_Free(text);
    return true;
  }
};
