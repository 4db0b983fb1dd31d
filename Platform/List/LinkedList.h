// SLinkedList: a doubly linked list of pointers, appended at the tail (the
// instance lists of every object).
//
// Nodes are memory-manager blocks. The list does not own its values unless
// asked: Clear deletes each value, RemoveAll only drops the nodes.
#pragma once

#include <cstdint>

#include "MemoryManager/MemoryManager.h"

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
