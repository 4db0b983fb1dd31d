// The walk every event pass makes: the objects listed for an event (the
// per-event object lists), and each object's direct instances (an object's
// event table already holds its inherited events, so every instance is seen
// once, through its own object).
#pragma once

#include <cstdint>

#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"

// An instance takes part in a pass when it is alive and was made before the
// pass took its stamp.
inline bool Pass_Eligible(const CInstance* instance, int64_t stamp) {
  return (instance->m_instFlags & INSTANCE_NOT_ALIVE) == 0 && instance->m_creationStamp <= stamp;
}

// Calls visit(instance) for every direct instance of every object listed for
// (type, subtype), in list order then instance order, without the eligibility
// test. The next node is read before the call: destroyed instances stay
// linked until the room removes them, so the walk survives the current
// instance's destruction.
template <typename Visit>
void Pass_ForEachListed(int32_t type, int32_t subtype, Visit visit) {
  const int32_t count = ObjectLists_Count(type, subtype);
  const int32_t* objects = ObjectLists_Objects(type, subtype);
  for (int32_t i = 0; i < count; ++i) {
    CObject* object = Object_Get(objects[i]);
    if (!object) continue;
    for (auto* node = object->m_directInstances.m_pHead; node;) {
      CInstance* instance = node->m_pValue;
      if (!instance) break;
      node = node->m_pNext;
      visit(instance);
    }
  }
}
