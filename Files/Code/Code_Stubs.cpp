// Stand-ins for the Code calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Code/Code_GC.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_RuntimeServices.h"

// One generation, nothing to set up.
void GC_SetLoadGeneration(bool) {}
void GC_StaticInit() {}
void GC_StaticRelease() {}

// No method has a has-instance hook.
HasInstanceHook Method_GetHasInstanceHook(TGObjectBase*) { return nullptr; }
