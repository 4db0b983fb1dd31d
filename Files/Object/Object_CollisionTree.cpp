// The collision tree: the R-tree of the boxes of the room's instances that can
// take part in collisions, which instances it holds, and how their entries
// follow their boxes (added, moved, removed, rebuilt, and kept apart from
// managed instances while a rollback session runs).
//
// An entry is the instance's box normalised (min and max corners), stored
// under the instance pointer. The instance's in-tree flag mirrors its
// presence; since the tree holds raw pointers, no entry may outlive its
// instance, which is why removal falls back to a walk by identity.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_RTree.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

CollisionRTree* Run_CollisionTree = nullptr;
uint32_t g_CollisionTreeExcludeMask = kCollisionTreeDefaultExcludeMask;

namespace {

// Instances that would be in the tree but for a box with a NaN or infinite
// edge (see CollisionTree_IsFinite). A box reaching to infinity still holds
// points, so the point queries test these beside the tree's entries.
std::vector<CInstance*> s_outOfTree;

void OutOfTree_Add(CInstance* instance) {
  if (instance->m_outOfTree) return;
  instance->m_outOfTree = true;
  s_outOfTree.push_back(instance);
}

void OutOfTree_Remove(CInstance* instance) {
  if (!instance->m_outOfTree) return;
  instance->m_outOfTree = false;
  s_outOfTree.erase(std::find(s_outOfTree.begin(), s_outOfTree.end(), instance));
}

void OutOfTree_Clear() {
  for (CInstance* instance : s_outOfTree) instance->m_outOfTree = false;
  s_outOfTree.clear();
}

using CollisionTreeRect = CollisionRTree::Rect;

CollisionTreeRect CollisionTree_RectOf(const CollisionBox& box) {
  return CollisionTreeRect{{box.left < box.right ? box.left : box.right, box.top < box.bottom ? box.top : box.bottom},
                  {box.left < box.right ? box.right : box.left, box.top < box.bottom ? box.bottom : box.top}};
}

CollisionBox CollisionTree_BoxOf(const CInstance* instance) {
  return CollisionBox{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

// A box with a NaN or infinite edge (a script set x to NaN, a scale
// overflowed) stays out of the tree: it would meet every query or none, and
// its areas poison the choices of insertion and split.
bool CollisionTree_IsFinite(const CollisionBox& box) {
  return std::isfinite(box.left) && std::isfinite(box.top) && std::isfinite(box.right) && std::isfinite(box.bottom);
}

CollisionRTree& CollisionTree_Get() {
  if (!Run_CollisionTree) Run_CollisionTree = new CollisionRTree(kCollisionTreeNodesPerBlock);
  return *Run_CollisionTree;
}

// Takes the instance's entry out: by the box it was stored with, else under
// the root's cover (the stored box may be stale: the box changed without a
// tree update), else by a walk over every leaf. The walk is the last resort
// for an entry no rectangle leads to; leaving it behind would hand a freed
// instance to a later search.
void CollisionTree_RemoveEntry(CInstance* instance, const CollisionBox& storedBox) {
  CollisionRTree& tree = *Run_CollisionTree;
  const bool notFound = tree.RemoveRect(CollisionTree_RectOf(storedBox), instance);
  if (!notFound) return;
  const bool notUnderCover = tree.RemoveRect(tree.RootCover(), instance);
  if (!notUnderCover) return;
  tree.RemoveByIdentity(instance);
}

void CollisionTree_EmptyList(InstanceLinkList* list, InstanceLink CInstance::*link) {
  while (CInstance* head = list->m_pHead) InstanceLinkList_Unlink(head, link);
  *list = InstanceLinkList{};
}

void CollisionTree_EmptyLists() {
  CollisionTree_EmptyList(&g_CollisionMovedList, &CInstance::m_movedLink);
  CollisionTree_EmptyList(&g_CollisionCandidates, &CInstance::m_candidateLink);
  OutOfTree_Clear();
}

bool CollisionTree_Eligible(const CInstance* instance) {
  return (instance->m_pObject->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) ||
         (instance->m_instFlags & INSTANCE_SOLID);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

void CollisionTree_AddInstance(CInstance* instance) {
  if (!instance) return;
  CollisionTree_Get();
  Compute_BoundingBox(instance, true);
  instance->MarkCollisionCandidate();
}

void CollisionTree_UpdateInstance(CInstance* instance, const CollisionBox& oldBox) {
  if (!instance) return;
  const bool inTree = (instance->m_instFlags & INSTANCE_IN_COLLISION_TREE) != 0;
  if (!inTree && !instance->IsAlive()) return;
  const CObject* object = instance->m_pObject;
  if (!object || !(object->m_flags & OBJECT_COLLISION_ENABLED)) return;
  if (!g_CollisionAllInTree && !CollisionTree_Eligible(instance)) return;
  if (g_RollbackActive && (instance->m_instFlags & INSTANCE_MANAGED)) return;
  CollisionRTree& tree = CollisionTree_Get();
  if (inTree) CollisionTree_RemoveEntry(instance, oldBox);
  const CollisionBox box = CollisionTree_BoxOf(instance);
  if (!CollisionTree_IsFinite(box)) {
    instance->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    OutOfTree_Add(instance);
    return;
  }
  OutOfTree_Remove(instance);
  tree.InsertRect(CollisionTree_RectOf(box), instance);
  instance->m_instFlags |= INSTANCE_IN_COLLISION_TREE;
}

void CollisionTree_RemoveInstance(CInstance* instance) {
  if (!instance) return;
  if (Run_CollisionTree && (instance->m_instFlags & INSTANCE_IN_COLLISION_TREE)) {
    CollisionTree_RemoveEntry(instance, CollisionTree_BoxOf(instance));
  }
  instance->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
  OutOfTree_Remove(instance);
  InstanceLinkList_Unlink(instance, &CInstance::m_movedLink);
  InstanceLinkList_Unlink(instance, &CInstance::m_candidateLink);
}

void CollisionTree_InsertForQuery(CInstance* instance) {
  // A second entry for the same instance would outlive the one removal.
  if (!instance || (instance->m_instFlags & INSTANCE_IN_COLLISION_TREE)) return;
  CollisionRTree& tree = CollisionTree_Get();
  if (instance->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(instance, false);
  const CollisionBox box = CollisionTree_BoxOf(instance);
  if (!CollisionTree_IsFinite(box)) {
    OutOfTree_Add(instance);
    return;
  }
  tree.InsertRect(CollisionTree_RectOf(box), instance);
  instance->m_instFlags |= INSTANCE_IN_COLLISION_TREE;
}

void CollisionTree_ProcessMoved() {
  // From the head until the list is empty: a box computation may mark the
  // instance again (a mask skeleton made), which puts it back at the head
  // once, for one more computation.
  while (CInstance* instance = g_CollisionMovedList.m_pHead) {
    InstanceLinkList_Unlink(instance, &CInstance::m_movedLink);
    if (instance->IsAlive()) Compute_BoundingBox(instance, true);
  }
}

// ---------------------------------------------------------------------------
// The whole tree

void CollisionTree_Reset() {
  delete Run_CollisionTree;
  Run_CollisionTree = new CollisionRTree(kCollisionTreeNodesPerBlock);
  CollisionTree_EmptyLists();
}

void CollisionTree_Free() {
  delete Run_CollisionTree;
  Run_CollisionTree = nullptr;
  CollisionTree_EmptyLists();
}

void CollisionTree_EnsureBuilt() {
  if (!Run_CollisionTree) CollisionTree_Rebuild(true);
}

void CollisionTree_Rebuild(bool resetTargets) {
  delete Run_CollisionTree;
  Run_CollisionTree = new CollisionRTree(kCollisionTreeNodesPerBlock);
  OutOfTree_Clear();
  CRoom* room = Run_Room;
  if (!room) return;
  if (resetTargets && Object_Table) {
    Object_Table->ForEach([](int32_t, CObject* object) {
      if (object) object->m_flags &= ~OBJECT_COLLISION_TARGET;
    });
  }
  for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) {
    i->m_instFlags = (i->m_instFlags & ~INSTANCE_IN_COLLISION_TREE) | INSTANCE_BBOX_DIRTY;
    if (!i->m_pObject) continue;
    if (CollisionTree_Eligible(i)) {
      InstanceLinkList_PushHead(&g_CollisionMovedList, i, &CInstance::m_movedLink);
      i->MarkCollisionCandidate();
    }
    if (!(i->m_instFlags & g_CollisionTreeExcludeMask) && (i->m_pObject->m_flags & OBJECT_COLLISION_ENABLED)) {
      Compute_BoundingBox(i, true);
    }
  }
  for (CInstance* i = room->m_Deactive.m_pFirst; i; i = i->m_pNext) i->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
}

const std::vector<CInstance*>& CollisionTree_OutOfTree() { return s_outOfTree; }

void CollisionTree_ExcludeManaged() {
  g_CollisionTreeExcludeMask |= INSTANCE_MANAGED;
  CollisionTree_Rebuild(true);
}

void CollisionTree_IncludeManaged() {
  g_CollisionTreeExcludeMask &= ~INSTANCE_MANAGED;
  CollisionTree_Rebuild(true);
}
