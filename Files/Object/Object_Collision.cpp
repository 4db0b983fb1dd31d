// The collision lists and the instance's collision marks. The tree itself is
// Object_CollisionTree.cpp.
#include "Object/Object_Collision.h"

#include "Object/Object_Class.h"

// Keeps the two intrusive lists that feed the collision pass. The links sit inside each instance
// and a member pointer picks one, so an instance can be on both lists at once. Marking it dirty
// queues a tree refresh and, if its object has collision events, a partner search.
InstanceLinkList g_CollisionMovedList;
InstanceLinkList g_CollisionCandidates;
bool g_CollisionAllInTree = false;

void InstanceLink_Init(InstanceLink* link, CInstance* self) {
  link->m_pNext = self;
  link->m_pPrev = self;
  link->m_pList = nullptr;
}

void InstanceLinkList_Unlink(CInstance* instance, InstanceLink CInstance::*member) {
  InstanceLink& link = instance->*member;
  InstanceLinkList* list = link.m_pList;
  // Must come first: an unlinked link points at its own instance, not at neighbours.
  if (!list) return;
  if (link.m_pPrev) {
    (link.m_pPrev->*member).m_pNext = link.m_pNext;
  } else {
    list->m_pHead = link.m_pNext;
  }
  if (link.m_pNext) {
    (link.m_pNext->*member).m_pPrev = link.m_pPrev;
  } else {
    list->m_pTail = link.m_pPrev;
  }
  --list->m_count;
  // Clearing the list pointer makes a second unlink a no-op, so the count drops once.
  InstanceLink_Init(&link, instance);
}

void InstanceLinkList_PushHead(InstanceLinkList* list, CInstance* instance, InstanceLink CInstance::*member) {
  // A repeated mark therefore moves the instance to the head instead of linking it twice.
  InstanceLinkList_Unlink(instance, member);
  InstanceLink& link = instance->*member;
  link.m_pPrev = nullptr;
  link.m_pNext = list->m_pHead;
  if (list->m_pHead) {
    (list->m_pHead->*member).m_pPrev = instance;
  } else {
    list->m_pTail = instance;
  }
  list->m_pHead = instance;
  link.m_pList = list;
  ++list->m_count;
}

void CInstance::LeaveCollisionTree() { CollisionTree_RemoveInstance(this); }

void CInstance::MarkCollisionDirty() {
  if (!m_pObject) return;
  // Solid instances pass without either flag, because PlaceFree looks for them in the tree.
  if (!(m_pObject->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) && !(m_instFlags & INSTANCE_SOLID)) {
    return;
  }
  InstanceLinkList_PushHead(&g_CollisionMovedList, this, &CInstance::m_movedLink);
  MarkCollisionCandidate();
}

void CInstance::MarkCollisionCandidate() {
  if (m_pObject && (m_pObject->m_flags & OBJECT_COLLISION_EVENTS)) {
    InstanceLinkList_PushHead(&g_CollisionCandidates, this, &CInstance::m_candidateLink);
  }
}
