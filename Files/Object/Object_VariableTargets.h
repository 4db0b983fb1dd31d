// The instance lookups that variable reads and writes by target number need
// (Object_VariableTargets.cpp, over the object subsystem), and the check
// of writes to a rollback session's managed instances.
#pragma once

#include <cstdint>

class TGObjectBase;
struct RValue;

// The instance with this id unless it is destroyed or pending destruction.
TGObjectBase* VariableTarget_FindInstance(int32_t id);
// The first instance of the object (or of one of its children) that is not
// destroyed, deactivated or pending destruction: its instance list, then the
// pending object-change list, then the pending activation-change list.
TGObjectBase* VariableTarget_FirstOfObject(int32_t objectIndex);
// The first live instance of the current room's active list; *hasRoom is
// false without a current room.
TGObjectBase* VariableTarget_FirstActive(bool* hasRoom);
// Calls visit for every live instance of the object (its list, then the
// matching instances of the pending object-change list and, when asked, of
// the pending activation-change list); the number visited.
using VariableTargetVisit = void (*)(TGObjectBase* instance, void* context);
int32_t VariableTarget_ForEachOfObject(int32_t objectIndex, bool pendingActivation, VariableTargetVisit visit,
                                       void* context);
// Calls visit for every live active instance of the current room; -1
// without a current room, else the number visited.
int32_t VariableTarget_ForEachActive(VariableTargetVisit visit, void* context);
// The object index of an instance (-1 for any other object) and its id.
int32_t VariableTarget_ObjectIndexOf(TGObjectBase* object);
int32_t VariableTarget_IdOf(TGObjectBase* object);
// The object's name, or null when there is no such object.
const char* VariableTarget_ObjectName(int32_t objectIndex);
// Rollback's managed-object rules: true when the write may go ahead; false
// (after its own report) when it is refused.
bool VariableTarget_CheckManagedWrite(TGObjectBase* object, int32_t id, const RValue* value);
