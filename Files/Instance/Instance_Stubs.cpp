// Stand-ins for the Instance calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Instance/Instance_VariableTargets.h"

// No instances, no objects and no running room.
TGObjectBase* VariableTarget_FindInstance(int32_t) { return nullptr; }
TGObjectBase* VariableTarget_FirstOfObject(int32_t) { return nullptr; }
TGObjectBase* VariableTarget_FirstActive(bool* hasRoom) {
  *hasRoom = false;
  return nullptr;
}
int32_t VariableTarget_ForEachOfObject(int32_t, bool, VariableTargetVisit, void*) { return 0; }
int32_t VariableTarget_ForEachActive(VariableTargetVisit, void*) { return -1; }
int32_t VariableTarget_ObjectIndexOf(TGObjectBase*) { return -1; }
int32_t VariableTarget_IdOf(TGObjectBase*) { return -1; }
const char* VariableTarget_ObjectName(int32_t) { return nullptr; }
bool VariableTarget_CheckManagedWrite(TGObjectBase*, int32_t, const RValue*) { return true; }
