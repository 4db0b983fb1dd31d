// Stand-ins for the Object calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Code/Code_RuntimeServices.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"

void Event_ResetPhaseFlags() {}

void Instances_StaticInit() {}
void Instances_StaticRelease() {}
