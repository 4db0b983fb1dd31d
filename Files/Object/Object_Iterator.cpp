// Instance iteration.
#include "Object/Object_Iterator.h"

#include "Code/Code_HelperServices.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Pending.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

namespace {

// The instance's object or one of its ancestors is the target.
bool Matches(const CInstance* instance, int32_t target) {
  // The step bound ends the walk even if the parent chain loops back on itself: with g_ObjectCount
  // at 3, at most 4 objects are tested.
  int32_t steps = 0;
  for (const CObject* o = instance->m_pObject; o && steps <= g_ObjectCount; o = o->m_pParent, ++steps) {
    if (o->m_index == target) return true;
  }
  return false;
}

}  // namespace

// Sets the starting place only. The caller then alternates InstanceIterator_Current and
// InstanceIterator_Next until Current gives null, because for the pending and deactivated phases
// it is Current that searches for a match.
void InstanceIterator_Init(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other,
                           bool includeDeactivated) {
  *it = InstanceIterator{};
  it->m_target = target;
  it->m_phase = ITERATOR_SINGLE;
  it->m_index = 0;
  // Consulted only for an object target: TARGET_ALL walks just the room's active list, and an
  // instance id gives whatever the id map holds.
  it->m_includeDeactivated = includeDeactivated;
  switch (target) {
    case TARGET_SELF:
      it->m_pSingle = self;
      return;
    case TARGET_OTHER:
      it->m_pSingle = other;
      return;
    case TARGET_ALL:
      if (Run_Room) {
        it->m_pActivePos = Run_Room->m_Active.m_pFirst;
        it->m_phase = ITERATOR_ALL;
      }
      return;
    case TARGET_GLOBAL:
      // The global object travels as a CInstance pointer without being one, so callers must check
      // its kind before touching instance fields.
      it->m_pSingle = reinterpret_cast<CInstance*>(g_GlobalObject);
      return;
    default:
      break;
  }
  if (target < kFirstInstanceId) {
    it->m_phase = ITERATOR_OBJECT_LIST;
    it->m_pObject = Object_Get(target);
    if (!it->m_pObject) {
      // An object that does not exist: nothing, not even pending instances.
      it->m_phase = ITERATOR_SINGLE;
      return;
    }
    // This list also holds instances of descendant objects, so its nodes need no Matches test. A
    // null node or a node with a null value counts as its end.
    it->m_pNode = it->m_pObject->m_allInstances.m_pHead;
    if (!it->m_pNode || !it->m_pNode->m_pValue) it->m_phase = ITERATOR_PENDING_CHANGE;
    return;
  }
  it->m_pSingle = Instance_FindById(target);
}

CInstance* InstanceIterator_Current(InstanceIterator* it) {
  switch (it->m_phase) {
    case ITERATOR_ALL:
      return it->m_pActivePos;
    case ITERATOR_SINGLE:
      return it->m_pSingle;
    case ITERATOR_OBJECT_LIST:
      return it->m_pNode ? it->m_pNode->m_pValue : nullptr;
    case ITERATOR_PENDING_CHANGE:
      // A pending instance already has its new object but is not yet on that object's lists, so
      // only this scan finds it under the new object.
      for (; it->m_index < g_PendingObjectChangeList.Count(); ++it->m_index) {
        CInstance* i = g_PendingObjectChangeList[it->m_index];
        if (Matches(i, it->m_target)) return i;
      }
      it->m_index = 0;
      it->m_phase = ITERATOR_PENDING_ACTIVATION;
      [[fallthrough]];
    case ITERATOR_PENDING_ACTIVATION:
      for (; it->m_index < g_PendingActivationList.Count(); ++it->m_index) {
        CInstance* i = g_PendingActivationList[it->m_index];
        if ((i->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST) && Matches(i, it->m_target)) return i;
      }
      it->m_index = 0;
      it->m_phase = ITERATOR_DEACTIVATED;
      // The phase has already moved on and the deactivated position is still null, so further
      // calls keep returning null without rescanning the pending lists.
      if (!it->m_includeDeactivated) return nullptr;
      it->m_pDeactivatedPos = Run_Room ? Run_Room->m_Deactive.m_pFirst : nullptr;
      [[fallthrough]];
    case ITERATOR_DEACTIVATED:
      for (; it->m_pDeactivatedPos; it->m_pDeactivatedPos = it->m_pDeactivatedPos->m_pNext) {
        if (Matches(it->m_pDeactivatedPos, it->m_target)) return it->m_pDeactivatedPos;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Follows the links of the current node or instance, which must therefore still be intact when
// this runs. In the pending phases it only steps the index: after a match at 2 it becomes 3, and
// Current searches on from there.
void InstanceIterator_Next(InstanceIterator* it) {
  switch (it->m_phase) {
    case ITERATOR_OBJECT_LIST:
      if (it->m_pNode) it->m_pNode = it->m_pNode->m_pNext;
      if (!it->m_pNode || !it->m_pNode->m_pValue) {
        it->m_phase = ITERATOR_PENDING_CHANGE;
        it->m_index = 0;
      }
      return;
    case ITERATOR_PENDING_CHANGE:
    case ITERATOR_PENDING_ACTIVATION: {
      const int32_t count = it->m_phase == ITERATOR_PENDING_CHANGE ? g_PendingObjectChangeList.Count()
                                                                   : g_PendingActivationList.Count();
      if (it->m_index < count) {
        ++it->m_index;
      } else {
        // Relies on the pending and deactivated phases being numbered consecutively in search
        // order.
        ++it->m_phase;
        it->m_index = 0;
      }
      return;
    }
    case ITERATOR_DEACTIVATED:
      if (it->m_pDeactivatedPos) it->m_pDeactivatedPos = it->m_pDeactivatedPos->m_pNext;
      return;
    case ITERATOR_ALL:
      if (it->m_pActivePos) it->m_pActivePos = it->m_pActivePos->m_pNext;
      return;
    case ITERATOR_SINGLE:
      it->m_pSingle = nullptr;
      return;
    default:
      return;
  }
}

// Returns the base type because the result may be the global object; null when nothing matches.
TGObjectBase* InstanceIterator_First(int32_t target, CInstance* self, CInstance* other) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  return reinterpret_cast<TGObjectBase*>(InstanceIterator_Current(&it));
}
