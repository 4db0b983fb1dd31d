// The record pools of the layer system: one per record type (layers, the
// eight element kinds, legacy tile blocks). Private to Room_Layer.cpp.
//
// A pool is a doubly linked free list threaded through the records' own
// `next` and `previous` fields (a record in the pool is on no other list).
// Taking unlinks the first free record; giving links the record in front, so
// the record given back last is taken first (still warm in the cache). An
// empty pool allocates `grow count` records in one zero-filled batch, sets
// them to their defaults, links them in and doubles the grow count. Batches
// are never given back while the program runs; Clear frees them all once
// every record is home.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "MemoryManager/MemoryManager.h"

template <class T>
class LayerPool {
 public:
  explicit constexpr LayerPool(int32_t firstSize) : m_firstSize(firstSize), m_growCount(firstSize) {}
  LayerPool(const LayerPool&) = delete;
  LayerPool& operator=(const LayerPool&) = delete;

  // A free record with its defaults, null only when no memory can be had.
  T* Take() {
    if (!m_first && !Grow()) return nullptr;
    T* record = m_first;
    m_first = Next(record);
    if (m_first) {
      m_first->previous = nullptr;
    } else {
      m_last = nullptr;
    }
    record->next = nullptr;
    record->previous = nullptr;
    --m_free;
    return record;
  }

  // Links a record (already reset by the caller) in front of the free list.
  void Give(T* record) {
    record->previous = nullptr;
    record->next = m_first;
    if (m_first) {
      m_first->previous = record;
    } else {
      m_last = record;
    }
    m_first = record;
    ++m_free;
  }

  // The first batch, when the pool has none yet. The first refill after it
  // is again of the first size.
  void Fill() {
    if (m_total == 0 && Grow()) m_growCount = m_firstSize;
  }

  // Frees every batch and goes back to the start state. A pool with records
  // still out (held by some room) is left as it is: freeing it would leave
  // those records dangling. False then.
  bool Clear() {
    if (m_free != m_total) return false;
    while (m_batches) {
      Batch* next = m_batches->next;
      MemoryManager_Free(m_batches);
      m_batches = next;
    }
    m_first = m_last = nullptr;
    m_free = m_total = 0;
    m_growCount = m_firstSize;
    return true;
  }

  int32_t FreeCount() const { return m_free; }
  int32_t GrowCount() const { return m_growCount; }
  int32_t TotalCount() const { return m_total; }

 private:
  // Each batch starts with this header, padded so the records that follow
  // are aligned.
  struct alignas(alignof(std::max_align_t)) Batch {
    Batch* next;
  };
  static_assert(sizeof(Batch) % alignof(T) == 0, "records after the batch header stay aligned");

  static T* Next(T* record) { return static_cast<T*>(record->next); }

  bool Grow() {
    const int32_t count = m_growCount;
    const size_t bytes = sizeof(Batch) + sizeof(T) * static_cast<size_t>(count);
    auto* batch = static_cast<Batch*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, true));
    if (!batch) return false;
    batch->next = m_batches;
    m_batches = batch;
    T* records = reinterpret_cast<T*>(batch + 1);
    // Linked in batch order behind whatever is free (nothing, when called
    // from Take), so a fresh pool hands its records out in address order.
    for (int32_t i = 0; i < count; ++i) {
      T* record = new (records + i) T();
      record->next = nullptr;
      record->previous = m_last;
      if (m_last) {
        m_last->next = record;
      } else {
        m_first = record;
      }
      m_last = record;
    }
    m_free += count;
    m_total += count;
    m_growCount = count * 2;
    return true;
  }

  T* m_first = nullptr;
  T* m_last = nullptr;
  int32_t m_free = 0;
  int32_t m_total = 0;
  int32_t m_firstSize;
  int32_t m_growCount;
  Batch* m_batches = nullptr;
};
