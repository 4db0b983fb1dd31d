// Growable arrays: the engine's pattern for stacks and lists. Appending to a
// full array doubles its capacity (an empty one gets room for one element).
// Elements are moved as raw bytes, so they must be trivially copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowableArray moves its elements as raw bytes");

 public:
  T* m_pElements = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;

  static constexpr int32_t kMaxCapacity = INT32_MAX;

  GrowableArray() = default;
  explicit GrowableArray(int32_t capacity) { Reserve(capacity); }
  ~GrowableArray() { Free(); }
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;

  // Makes room for at least `capacity` elements without changing the count.
  bool Reserve(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    return SetCapacity(capacity);
  }

  // Stores the element at index count; doubles the capacity first when full.
  bool Append(const T& element) {
    if (m_count == m_capacity) {
      const T copy = element;  // the element may live in the storage about to move
      if (m_capacity >= kMaxCapacity) return false;
      const int32_t grown =
          m_capacity == 0 ? 1 : (m_capacity > kMaxCapacity / 2 ? kMaxCapacity : m_capacity * 2);
      if (!SetCapacity(grown)) return false;
      m_pElements[m_count++] = copy;
      return true;
    }
    m_pElements[m_count++] = element;
    return true;
  }

  // Takes the last element off; false when empty.
  bool Pop(T* out) {
    if (m_count == 0) return false;
    --m_count;
    if (out) *out = m_pElements[m_count];
    return true;
  }

  T& operator[](int32_t index) { return m_pElements[index]; }
  const T& operator[](int32_t index) const { return m_pElements[index]; }
  T* begin() { return m_pElements; }
  T* end() { return m_pElements + m_count; }
  const T* begin() const { return m_pElements; }
  const T* end() const { return m_pElements + m_count; }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }

  // Forgets the elements, keeping the storage.
  void Clear() { m_count = 0; }

  // Releases the storage (not what the elements point to).
  void Free() {
    MemoryManager_Free(m_pElements);
    m_pElements = nullptr;
    m_count = 0;
    m_capacity = 0;
  }

 private:
  bool SetCapacity(int32_t capacity) {
    void* grown = MemoryManager_Realloc(m_pElements, sizeof(T) * static_cast<size_t>(capacity),
                                        __FILE__, __LINE__);
    if (!grown) return false;  // the old storage is still ours
    m_pElements = static_cast<T*>(grown);
    m_capacity = capacity;
    return true;
  }
};

// A growable list of pointers.
template <typename T>
using PtrList = GrowableArray<T*>;
