// Instance iteration: turns a target value into a sequence of instances.
//
// Targets: -1 self, -2 other, -3 all active instances of the current room,
// -5 the global object, 0..99999 an object with its descendants, 100000 and up
// one instance by id. For an object target the walk also finds instances
// whose membership changes within the current step (object changes and
// activations not yet applied), so a script sees the instances the lists will
// hold once the pending changes are applied.
//
//   InstanceIterator it;
//   InstanceIterator_Init(&it, target, self, other, false);
//   for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) ...
//
// No phase filters by flags: callers skip instances that are not alive as
// they need. An instance may come twice (in the object's list and in a
// pending list); callers that act once per instance keep their own marks.
#pragma once

#include <cstdint>

#include "List/LinkedList.h"

class CInstance;
class CObject;

// Target values.
constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;
constexpr int32_t kFirstInstanceId = 100000;

// Iteration phases.
enum : int32_t {
  ITERATOR_ALL = -2,          // the room's active list
  ITERATOR_SINGLE = -1,       // one instance (or object)
  ITERATOR_OBJECT_LIST = 0,   // the object's all-instances list
  ITERATOR_PENDING_CHANGE = 1,
  ITERATOR_PENDING_ACTIVATION = 2,
  ITERATOR_DEACTIVATED = 3,
};

struct InstanceIterator {
  SLinkedList<CInstance>::Node* m_pNode;
  CInstance* m_pActivePos;
  CInstance* m_pDeactivatedPos;
  CObject* m_pObject;
  CInstance* m_pSingle;  // self, other or the global object, whatever kind of script object it is
  int32_t m_target;
  int32_t m_phase;
  int32_t m_index;
  bool m_includeDeactivated;
};

void InstanceIterator_Init(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other,
                           bool includeDeactivated);
// The current instance; null at the end. May move on inside the phase and to
// later phases, so it is called once per position.
CInstance* InstanceIterator_Current(InstanceIterator* it);
// Advances one position.
void InstanceIterator_Next(InstanceIterator* it);
// The first instance a target addresses (-1 self, -2 other, -3 all, an object
// index or an instance id), or null; the script helpers reach it through the
// runtime's services.
class TGObjectBase;
TGObjectBase* InstanceIterator_First(int32_t target, CInstance* self, CInstance* other);
