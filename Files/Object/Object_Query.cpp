// Instance queries: counts, the n-th instance, nearest and furthest.
#include "Object/Object_Query.h"

#include <cfloat>

#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Pending.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

namespace {

bool IsAliveQueryInstance(CInstance* i) { return i && Instance_KindOf(i) == OBJECT_KIND_INSTANCE && i->IsAlive(); }

// Gives `visit` each instance that counts for the object: the alive members
// of its all-instances list whose object change is not pending, then the
// alive instances changed into it this phase, then those activated this
// phase that still sit on the deactivated list. `visit` returns true to stop;
// the result says whether it did.
template <class Visit>
bool ForEachOfObject(const CObject* object, int32_t target, Visit&& visit) {
  for (auto* n = object->m_allInstances.m_pHead; n; n = n->m_pNext) {
    CInstance* i = n->m_pValue;
    if (i && !(i->m_instFlags & (INSTANCE_NOT_ALIVE | INSTANCE_OBJECT_CHANGE_PENDING)) && visit(i)) return true;
  }
  for (CInstance* i : g_PendingObjectChangeList) {
    if (i->IsAlive() && Instance_IsOfObject(i, target) && visit(i)) return true;
  }
  for (CInstance* i : g_PendingActivationList) {
    if ((i->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST) && i->IsAlive() && Instance_IsOfObject(i, target) && visit(i)) {
      return true;
    }
  }
  return false;
}

// The first alive instance whose squared distance from (x, y), in 32-bit
// floats, is strictly better than every earlier one's.
template <class Better>
CInstance* FindExtreme(float x, float y, int32_t target, float start, Better better) {
  if (!Run_Room) return nullptr;
  CInstance* best = nullptr;
  float bestDistance = start;
  auto consider = [&](CInstance* i) {
    if (!i || !i->IsAlive()) return;
    const float dx = i->x - x;
    const float dy = i->y - y;
    const float d = dx * dx + dy * dy;
    if (better(d, bestDistance)) {
      bestDistance = d;
      best = i;
    }
  };
  if (target == TARGET_ALL) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) consider(i);
  } else if (target >= 0 && target < kFirstInstanceId) {
    const CObject* object = Object_Get(target);
    if (!object) return nullptr;
    for (auto* n = object->m_allInstances.m_pHead; n; n = n->m_pNext) consider(n->m_pValue);
  }
  return best;
}

}  // namespace

bool Instance_IsOfObject(const CInstance* instance, int32_t target) {
  const CObject* object = instance->m_pObject;
  return object && (object->m_index == target || Object_IsDescendantOf(object, target));
}

int32_t Instance_Count(int32_t target) {
  if (!Run_Room) return 0;
  if (target == TARGET_ALL) {
    int32_t count = 0;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) count += i->IsAlive() ? 1 : 0;
    return count;
  }
  if (target >= kFirstInstanceId) return IsAliveQueryInstance(Instance_FindById(target)) ? 1 : 0;
  if (target < 0) return 0;
  const CObject* object = Object_Get(target);
  if (!object) return 0;
  int32_t count = 0;
  ForEachOfObject(object, target, [&](CInstance*) {
    ++count;
    return false;
  });
  return count;
}

CInstance* Instance_FindNth(int32_t target, int32_t n, CInstance* self, CInstance* other) {
  if (n < 0) return nullptr;
  int32_t seen = 0;
  CInstance* found = nullptr;
  auto take = [&](CInstance* i) {
    if (seen++ < n) return false;
    found = i;
    return true;
  };
  // An object target counts what Instance_Count counts, in the same order,
  // so that instance_find (obj, n) for n below instance_number (obj) always
  // finds an instance, and each instance once.
  if (target >= 0 && target < kFirstInstanceId) {
    const CObject* object = Run_Room ? Object_Get(target) : nullptr;
    if (object) ForEachOfObject(object, target, take);
    return found;
  }
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if (IsAliveQueryInstance(i) && take(i)) return found;
  }
  return nullptr;
}

CInstance* Instance_Nearest(float x, float y, int32_t target) {
  return FindExtreme(x, y, target, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Instance_Furthest(float x, float y, int32_t target) {
  return FindExtreme(x, y, target, -1.0f, [](float d, float best) { return d > best; });
}

int32_t Instance_Exists_Fast(CInstance* self, CInstance* other, int32_t target) {
  if (target == TARGET_OTHER) return IsAliveQueryInstance(other) ? 1 : 0;
  if (target == TARGET_SELF) return IsAliveQueryInstance(self) ? 1 : 0;
  return Instance_Count(target);
}
