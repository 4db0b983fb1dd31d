// Stand-ins for the Object calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Code/Code_RuntimeServices.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"

// Event passes: nothing runs until the event passes land.
void HandleStep(int32_t) {}
void HandleAlarm() {}
void Keyboard_HandleEvents() {}
void HandleMouse() {}
void Event_ResetPhaseFlags() {}

// Instances: no timeline runs, nobody is on a path, nothing moves or changes.
void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath) {
  if (anyTimelineRunning) *anyTimelineRunning = false;
  if (anyOnPath) *anyOnPath = false;
}
void Instance_MoveAll() {}
void CInstance_ApplyObjectChange(CInstance*) {}
void CInstance_DestroyWithEvents(CInstance*) {}
void Instance_SetLastId(int32_t) {}
void Instances_StaticInit() {}
void Instances_StaticRelease() {}
int32_t Instance_GetId(TGObjectBase*) { return -1; }
