// Stand-ins for the Instance calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Instance/Instance_VariableTargets.h"

// No rollback session: every write may go ahead.
bool VariableTarget_CheckManagedWrite(TGObjectBase*, int32_t, const RValue*) { return true; }
