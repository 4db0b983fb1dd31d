// ChainedHash: the engine's separate-chaining hash table keyed by a signed
// 32-bit integer. The object table, the instance id map and every ds_map (keyed
// by the CRC-32 of the map key) are ChainedHashes.
//
// A table is an array of buckets {head, tail}; a key lives in bucket
// key & mask. Insert appends at the tail of the bucket and never checks for a
// duplicate key, so the table's order (bucket 0 upward, insertion order within
// a bucket) is the order of insertion within each bucket; some users (ds_map)
// show that order to scripts, so the table never grows on its own. A user
// whose order nobody sees (the instance id map) calls Grow to keep its chains
// short.
//
// Nodes and the bucket array are memory-manager blocks. The table never owns
// its values unless asked: Clear and Free take a free mode, or a disposer
// called once for every value.
#pragma once

#include <concepts>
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
    int32_t n = 1;
    while (n < bucketCount && n < (1 << 30)) n *= 2;
    return InitExact(n);
  }
  // Makes an empty table of exactly `bucketCount` buckets (at least one). The
  // mask is still count - 1, so with a count that is not a power of two some
  // buckets never receive a node; ds_map keeps that for the counts scripts ask
  // for. Any previous table is freed first, its values left alone.
  bool InitExact(int32_t bucketCount) {
    Free(ChainedHashFree::kLeave);
    if (bucketCount < 1) bucketCount = 1;
    m_pBuckets = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * static_cast<size_t>(bucketCount)));
    if (!m_pBuckets) return false;
    m_mask = bucketCount - 1;
    m_count = 0;
    return true;
  }
  bool IsInitialised() const { return m_pBuckets != nullptr; }
  // Buckets in the table, 0 before Init.
  int32_t BucketCount() const { return m_pBuckets ? m_mask + 1 : 0; }

  // Appends a node at the tail of the key's bucket. Duplicate keys are not
  // checked: lookups find the first one inserted.
  bool Insert(int32_t key, T* value) {
    if (!m_pBuckets) return false;
    auto* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (!node) return false;
    node->m_key = key;
    node->m_pValue = value;
    Append(BucketOf(key), node);
    ++m_count;
    return true;
  }

  // Spreads the nodes over `bucketCount` buckets (rounded up to a power of
  // two); nothing when that is not more than the table has, or the new array
  // cannot be had. The nodes are relinked, not copied: pointers to them stay
  // good. From a power-of-two table every node of a new bucket comes from the
  // same old one, in the order it had there, so a key's first node is still
  // the first one inserted.
  bool Grow(int32_t bucketCount) {
    if (!m_pBuckets) return false;
    int32_t n = 1;
    while (n < bucketCount && n < (1 << 30)) n *= 2;
    if (n <= m_mask + 1) return false;
    auto* grown = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * static_cast<size_t>(n)));
    if (!grown) return false;
    Bucket* old = m_pBuckets;
    const int32_t oldCount = m_mask + 1;
    m_pBuckets = grown;
    m_mask = n - 1;
    for (int32_t i = 0; i < oldCount; ++i) {
      for (Node* node = old[i].m_pHead; node;) {
        Node* next = node->m_pNext;
        Append(BucketOf(node->m_key), node);
        node = next;
      }
    }
    MemFree(old);
    return true;
  }

  // The most nodes one bucket holds: what a lookup walks at most.
  int32_t LongestChain() const {
    int32_t longest = 0;
    for (int32_t b = 0; b <= m_mask && m_pBuckets; ++b) {
      int32_t length = 0;
      for (const Node* n = m_pBuckets[b].m_pHead; n; n = n->m_pNext) ++length;
      if (length > longest) longest = length;
    }
    return longest;
  }

  // The bucket a key lives in (the table must be initialised).
  Bucket& BucketOf(int32_t key) const { return m_pBuckets[static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask)]; }

  // Puts `node` last in `b`'s chain.
  static void Append(Bucket& b, Node* node) {
    node->m_pNext = nullptr;
    node->m_pPrev = b.m_pTail;
    if (b.m_pTail) {
      b.m_pTail->m_pNext = node;
    } else {
      b.m_pHead = node;
    }
    b.m_pTail = node;
  }

  // The first node whose key equals `key`, or null.
  Node* FindNode(int32_t key) const {
    if (!m_pBuckets) return nullptr;
    for (Node* n = BucketOf(key).m_pHead; n; n = n->m_pNext) {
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
    for (Node* n = BucketOf(key).m_pHead; n; n = n->m_pNext) {
      if (n->m_key == key && n->m_pValue == value) {
        RemoveNode(n);
        return true;
      }
    }
    return false;
  }
  // Unlinks and frees a node of this table (one a lookup gave); the value is
  // not touched.
  void RemoveNode(Node* n) {
    Bucket& b = BucketOf(n->m_key);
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
    MemFree(n);
    --m_count;
  }

  // Empties the table, bucket by bucket from the last, each bucket's chain
  // detached first and then walked head to tail: dispose(value) for every
  // non-null value, then the node is freed. The bucket array is kept. The
  // walk ends with the last node: a map of a few keys in many buckets (an
  // event's map) is not walked bucket by bucket to its end.
  template <typename Disposer>
    requires std::invocable<Disposer&, T*>
  void Clear(Disposer&& dispose) {
    if (!m_pBuckets) return;
    for (int32_t i = m_mask; i >= 0 && m_count > 0; --i) {
      Node* n = m_pBuckets[i].m_pHead;
      m_pBuckets[i].m_pHead = nullptr;
      m_pBuckets[i].m_pTail = nullptr;
      while (n) {
        Node* next = n->m_pNext;
        if (n->m_pValue) dispose(n->m_pValue);
        MemFree(n);
        --m_count;
        n = next;
      }
    }
    m_count = 0;
  }
  // Clear, disposing of each value by the mode.
  void Clear(ChainedHashFree mode) {
    Clear([mode](T* value) { DisposeValue(value, mode); });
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
  static void DisposeValue(T* value, ChainedHashFree mode) {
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
