// A growable stack of plain records, used for the physics world's contacts
// and the frame profiler's open sections.
//
// It starts with room for 10 records, zero-filled; a push into a full stack
// makes a new zero-filled array 10 records larger, copies the old records and
// frees the old array. A pop gives the top record, whose memory stays valid
// until the next push, or null when the stack is empty. The array never
// shrinks. Records are copied bytewise, so T must be trivially copyable.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"

template <typename T>
class PhysicsContactStack {
  static_assert(std::is_trivially_copyable_v<T>, "PhysicsContactStack holds plain records");

 public:
  static constexpr int32_t kGrowth = 10;

  PhysicsContactStack()
      : m_pItems(static_cast<T*>(MemoryManager_Alloc(sizeof(T) * kGrowth, "PhysicsContactStack.h", __LINE__, true))),
        m_capacity(kGrowth) {}
  ~PhysicsContactStack() { MemoryManager_Free(m_pItems); }
  PhysicsContactStack(const PhysicsContactStack&) = delete;
  PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

  // The pushed record's place in the stack.
  T* Push(const T& item) {
    if (m_count == m_capacity) {
      const int32_t capacity = m_capacity + kGrowth;
      T* items = static_cast<T*>(MemoryManager_Alloc(sizeof(T) * capacity, "PhysicsContactStack.h", __LINE__, true));
      std::memcpy(static_cast<void*>(items), m_pItems, sizeof(T) * m_count);
      MemoryManager_Free(m_pItems);
      m_pItems = items;
      m_capacity = capacity;
    }
    m_pItems[m_count] = item;
    return &m_pItems[m_count++];
  }
  T* Pop() { return m_count > 0 ? &m_pItems[--m_count] : nullptr; }
  T* Top() { return m_count > 0 ? &m_pItems[m_count - 1] : nullptr; }
  void Clear() { m_count = 0; }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  T& operator[](int32_t i) { return m_pItems[i]; }

 private:
  T* m_pItems;
  int32_t m_count = 0;
  int32_t m_capacity;
};
