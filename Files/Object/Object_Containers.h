// The two general containers of the object code: ChainedHash, a separate-
// chaining hash table keyed by a signed 32-bit integer (the object table and
// the instance id map), and SLinkedList, a doubly linked list of pointers (the
// instance lists of every object).
//
// Both keep their nodes in memory-manager blocks. Neither owns its values
// unless asked: ChainedHash::Clear takes a free mode, SLinkedList::Clear
// deletes each value, SLinkedList::RemoveAll only drops the nodes.
#pragma once

#include <cstdint>

#include "MemoryManager/MemoryManager.h"

// How ChainedHash::Clear disposes of each value.
enum class ChainedHashFree : int32_t {
  kLeave = 0,          // the values are not touched
  kDelete = 1,         // delete value (destroy and free)
  kFreeBlock = 2,      // MemoryManager_Free (value)
  kDestroyAndFree = 3  // run the destructor, then MemoryManager_Free
};

template <typename T>
class ChainedHash {
 public:
  struct Node {
    Node* m_pPrev;
    Node* m_pNext;
    int32_t m_key;
    T* m_pValue;
  };
  struct Bucket {
    Node* m_pHead;
    Node* m_pTail;
  };

  Bucket* m_pBuckets = nullptr;
  int32_t m_mask = 0;   // bucket count - 1
  int32_t m_count = 0;  // nodes in the table

  ChainedHash() = default;
  ~ChainedHash() { Free(ChainedHashFree::kLeave); }
  ChainedHash(const ChainedHash&) = delete;
  ChainedHash& operator=(const ChainedHash&) = delete;

  // Makes an empty table of `bucketCount` buckets (rounded up to a power of
  // two). Any previous table is freed first, its values left alone.
  bool Init(int32_t bucketCount) {
    Free(ChainedHashFree::kLeave);
    int32_t n = 1;
    while (n < bucketCount && n < (1 << 30)) n *= 2;
    m_pBuckets = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * static_cast<size_t>(n)));
    if (!m_pBuckets) return false;
    m_mask = n - 1;
    m_count = 0;
    return true;
  }
  bool IsInitialised() const { return m_pBuckets != nullptr; }

  // Appends a node at the tail of the key's bucket. Duplicate keys are not
  // checked: lookups find the first one inserted.
  bool Insert(int32_t key, T* value) {
    if (!m_pBuckets) return false;
    auto* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (!node) return false;
    node->m_key = key;
    node->m_pValue = value;
    Bucket& b = m_pBuckets[key & m_mask];
    node->m_pNext = nullptr;
    node->m_pPrev = b.m_pTail;
    if (b.m_pTail) {
      b.m_pTail->m_pNext = node;
    } else {
      b.m_pHead = node;
    }
    b.m_pTail = node;
    ++m_count;
    return true;
  }

  // The first node whose key equals `key`, or null.
  Node* FindNode(int32_t key) const {
    if (!m_pBuckets) return nullptr;
    for (Node* n = m_pBuckets[key & m_mask].m_pHead; n; n = n->m_pNext) {
      if (n->m_key == key) return n;
    }
    return nullptr;
  }
  // The value of the first node with the key, or null.
  T* Find(int32_t key) const {
    Node* n = FindNode(key);
    return n ? n->m_pValue : nullptr;
  }

  // Unlinks and frees the first node holding exactly (key, value); the value
  // is not touched. False when no such node exists.
  bool Remove(int32_t key, const T* value) {
    if (!m_pBuckets) return false;
    Bucket& b = m_pBuckets[key & m_mask];
    for (Node* n = b.m_pHead; n; n = n->m_pNext) {
      if (n->m_key == key && n->m_pValue == value) {
        Unlink(b, n);
        MemFree(n);
        --m_count;
        return true;
      }
    }
    return false;
  }

  // Empties the table, bucket by bucket from the last, disposing of each
  // value by the mode. The bucket array is kept.
  void Clear(ChainedHashFree mode) {
    if (!m_pBuckets) return;
    for (int32_t i = m_mask; i >= 0; --i) {
      Node* n = m_pBuckets[i].m_pHead;
      m_pBuckets[i].m_pHead = nullptr;
      m_pBuckets[i].m_pTail = nullptr;
      while (n) {
        Node* next = n->m_pNext;
        DisposeValue(n->m_pValue, mode);
        MemFree(n);
        --m_count;
        n = next;
      }
    }
    m_count = 0;
  }

  // Clear, then frees the bucket array.
  void Free(ChainedHashFree mode) {
    Clear(mode);
    MemFree(m_pBuckets);
    m_pBuckets = nullptr;
    m_mask = 0;
    m_count = 0;
  }

  // Visits every node in table order: bucket 0 upward, insertion order within
  // a bucket. The visitor may not change the table.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    if (!m_pBuckets) return;
    for (int32_t i = 0; i <= m_mask; ++i) {
      for (Node* n = m_pBuckets[i].m_pHead; n; n = n->m_pNext) visit(n->m_key, n->m_pValue);
    }
  }

 private:
  static void Unlink(Bucket& b, Node* n) {
    if (n->m_pPrev) {
      n->m_pPrev->m_pNext = n->m_pNext;
    } else {
      b.m_pHead = n->m_pNext;
    }
    if (n->m_pNext) {
      n->m_pNext->m_pPrev = n->m_pPrev;
    } else {
      b.m_pTail = n->m_pPrev;
    }
  }

  static void DisposeValue(T* value, ChainedHashFree mode) {
    if (!value) return;
    switch (mode) {
      case ChainedHashFree::kLeave:
        break;
      case ChainedHashFree::kDelete:
        delete value;
        break;
      case ChainedHashFree::kFreeBlock:
        MemFree(value);
        break;
      case ChainedHashFree::kDestroyAndFree:
        value->~T();
        MemFree(value);
        break;
    }
  }
};

template <typename T>
class SLinkedList {
 public:
  struct Node {
    Node* m_pNext;
    Node* m_pPrev;
    T* m_pValue;
  };

  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  int32_t m_count = 0;

  SLinkedList() = default;
  ~SLinkedList() { RemoveAll(); }
  SLinkedList(const SLinkedList&) = delete;
  SLinkedList& operator=(const SLinkedList&) = delete;

  // Appends the value at the tail. False only when no node could be had.
  bool PushBack(T* value) {
    auto* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (!node) return false;
    node->m_pValue = value;
    node->m_pNext = nullptr;
    node->m_pPrev = m_pTail;
    if (m_pTail) {
      m_pTail->m_pNext = node;
    } else {
      m_pHead = node;
    }
    m_pTail = node;
    ++m_count;
    return true;
  }

  // Unlinks and frees the first node holding the value; false when absent.
  bool Remove(const T* value) {
    for (Node* n = m_pHead; n; n = n->m_pNext) {
      if (n->m_pValue == value) {
        if (n->m_pPrev) {
          n->m_pPrev->m_pNext = n->m_pNext;
        } else {
          m_pHead = n->m_pNext;
        }
        if (n->m_pNext) {
          n->m_pNext->m_pPrev = n->m_pPrev;
        } else {
          m_pTail = n->m_pPrev;
        }
        MemFree(n);
        --m_count;
        return true;
      }
    }
    return false;
  }

  bool Contains(const T* value) const {
    for (Node* n = m_pHead; n; n = n->m_pNext) {
      if (n->m_pValue == value) return true;
    }
    return false;
  }

  // Frees every node, deleting each value through its (virtual) destructor.
  void Clear() {
    Node* n = m_pHead;
    m_pHead = m_pTail = nullptr;
    m_count = 0;
    while (n) {
      Node* next = n->m_pNext;
      delete n->m_pValue;
      MemFree(n);
      n = next;
    }
  }

  // Frees every node; the values are not touched.
  void RemoveAll() {
    Node* n = m_pHead;
    m_pHead = m_pTail = nullptr;
    m_count = 0;
    while (n) {
      Node* next = n->m_pNext;
      MemFree(n);
      n = next;
    }
  }

  int32_t Count() const { return m_count; }
};
