// Temporary definitions of calls whose own files have not landed yet; each
// goes when its real one arrives. The instance built-ins of the game family
// (creation and destruction; queries and activation) do nothing and leave
// the preset result; the Mouse event walker that the joystick pass fires
// through walks as the frame's passes do.
#include "Function/Function_GameInstance.h"
#include "Function/Function_GameQuery.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"

FUNCTION_BUILTIN(F_InstanceCreateDepth) {}
FUNCTION_BUILTIN(F_InstanceCreateLayer) {}
FUNCTION_BUILTIN(F_InstanceCopy) {}
FUNCTION_BUILTIN(F_InstanceChange) {}
FUNCTION_BUILTIN(F_InstanceDestroy) {}
FUNCTION_BUILTIN(F_PositionDestroy) {}
FUNCTION_BUILTIN(F_PositionChange) {}

FUNCTION_BUILTIN(F_InstanceFind) {}
FUNCTION_BUILTIN(F_InstanceExists) {}
FUNCTION_BUILTIN(F_InstanceNumber) {}
FUNCTION_BUILTIN(F_InstancePosition) {}
FUNCTION_BUILTIN(F_InstancePositionList) {}
FUNCTION_BUILTIN(F_InstanceNearest) {}
FUNCTION_BUILTIN(F_InstanceFurthest) {}
FUNCTION_BUILTIN(F_InstancePlace) {}
FUNCTION_BUILTIN(F_InstancePlaceList) {}
FUNCTION_BUILTIN(F_InstanceIdGet) {}
FUNCTION_BUILTIN(F_InstanceDeactivateAll) {}
FUNCTION_BUILTIN(F_InstanceDeactivateObject) {}
FUNCTION_BUILTIN(F_InstanceDeactivateRegion) {}
FUNCTION_BUILTIN(F_InstanceActivateAll) {}
FUNCTION_BUILTIN(F_InstanceActivateObject) {}
FUNCTION_BUILTIN(F_InstanceActivateRegion) {}

// The plain walker for one Mouse event list, until the frame's event passes
// land with their own: one pass stamp, the listed objects' own instances,
// alive ones not made during the pass, each with itself as other.
void PerformMouseEvent(int32_t subtype) {
  const int64_t stamp = Dispatch_Stamp++;
  const int32_t count = ObjectLists_Count(6, subtype);
  for (int32_t i = 0; i < count; ++i) {
    CObject* object = Object_Get(ObjectLists_Objects(6, subtype)[i]);
    if (!object) continue;
    for (auto* node = object->m_directInstances.m_pHead; node && node->m_pValue;) {
      CInstance* instance = node->m_pValue;
      node = node->m_pNext;
      if (!(instance->m_instFlags & INSTANCE_NOT_ALIVE) && instance->m_creationStamp <= stamp) {
        PerformInstanceEvent(instance, instance, 6, subtype);
      }
    }
  }
}
