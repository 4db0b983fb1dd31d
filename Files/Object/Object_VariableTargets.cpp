// The instance lookups behind variable reads and writes by target number,
// over the object subsystem's id map, iteration and pending lists.
#include "Object/Object_VariableTargets.h"

#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Rollback/Rollback_Main.h"

namespace object_variable_targets {
namespace {

// Resolves a variable target (an instance id, an object index, or the whole active list) to live
// instances and hands them out as base object pointers. The two object lookups share one iterating
// helper, which differs only in whether its visitor stops or carries on. The active-list lookups
// walk the current room directly. The index and id queries check the object's kind first, and the
// managed-write check builds on them to refuse writes during rollback.
TGObjectBase* AsObject(CInstance* instance) { return static_cast<TGObjectBase*>(instance); }

// Checks the kind before the downcast, so null and objects of other kinds both give null, which
// callers turn into -1.
CInstance* AsInstance(TGObjectBase* object) {
  return object && object->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object) : nullptr;
}

// The live instances of an object target (its list, then the pending
// object changes and, when asked, the pending activations), in that order.
template <typename Visit>
int32_t EachOfObject(int32_t objectIndex, bool pendingActivation, Visit visit) {
  InstanceIterator it;
  InstanceIterator_Init(&it, objectIndex, nullptr, nullptr, false);
  int32_t count = 0;
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    // Pending activations are the last phase walked, so stopping here drops only them. The count
    // includes an instance whose visit ends the walk.
    if (!pendingActivation && it.m_phase == ITERATOR_PENDING_ACTIVATION) break;
    if (!i->IsAlive()) continue;
    ++count;
    if (!visit(i)) break;
  }
  return count;
}

}  // namespace
}  // namespace object_variable_targets

using namespace object_variable_targets;

TGObjectBase* VariableTarget_FindInstance(int32_t id) {
  CInstance* instance = Instance_FindById(id);
  // Only these two flags exclude an instance; one found by id in any other state is still
  // returned.
  if (!instance || (instance->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY))) return nullptr;
  return AsObject(instance);
}

TGObjectBase* VariableTarget_FirstOfObject(int32_t objectIndex) {
  CInstance* first = nullptr;
  // Returning false ends the walk at the first live instance; with none, the result stays null.
  EachOfObject(objectIndex, true, [&](CInstance* i) {
    first = i;
    return false;
  });
  return AsObject(first);
}

TGObjectBase* VariableTarget_FirstActive(bool* hasRoom) {
  *hasRoom = Run_Room != nullptr;
  if (!Run_Room) return nullptr;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
    if (i->IsAlive()) return AsObject(i);
  }
  return nullptr;
}

int32_t VariableTarget_ForEachOfObject(int32_t objectIndex, bool pendingActivation, VariableTargetVisit visit,
                                       void* context) {
  return EachOfObject(objectIndex, pendingActivation, [&](CInstance* i) {
    visit(AsObject(i), context);
    return true;
  });
}

int32_t VariableTarget_ForEachActive(VariableTargetVisit visit, void* context) {
  // -1 keeps "no room" apart from 0, a room with no live instances.
  if (!Run_Room) return -1;
  int32_t count = 0;
  // The next instance is taken first: a write may move the one visited.
  for (CInstance *i = Run_Room->m_Active.m_pFirst, *next = nullptr; i; i = next) {
    next = i->m_pNext;
    if (!i->IsAlive()) continue;
    ++count;
    visit(AsObject(i), context);
  }
  return count;
}

int32_t VariableTarget_ObjectIndexOf(TGObjectBase* object) {
  const CInstance* instance = AsInstance(object);
  return instance ? instance->object_index : -1;
}

int32_t VariableTarget_IdOf(TGObjectBase* object) {
  const CInstance* instance = AsInstance(object);
  return instance ? instance->id : -1;
}

const char* VariableTarget_ObjectName(int32_t objectIndex) {
  return Object_Get(objectIndex) ? Object_GetName(objectIndex) : nullptr;
}

bool VariableTarget_CheckManagedWrite(TGObjectBase* object, int32_t id, const RValue* /*value*/) {
  if (g_RollbackGuard <= 0 || !object) return true;
  const int32_t objectIndex = VariableTarget_ObjectIndexOf(object);
  // Anything that is not an instance has index -1 and leaves here, which makes the downcast below
  // valid.
  if (objectIndex < 0) return true;
  if (!(static_cast<CInstance*>(object)->m_instFlags & INSTANCE_MANAGED)) return true;
  const char* name = Variable_GetName(id);
  const char* objectName = VariableTarget_ObjectName(objectIndex);
  // Either name can be null, and formatting null with %s is undefined, hence the "?".
  Runtime_Error("Writing to variable '%s' in managed object '%s' which is read-only. %s", name ? name : "?",
                objectName ? objectName : "?", g_RollbackRestrictionText);
  return false;
}
