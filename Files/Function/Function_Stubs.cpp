// Stand-ins for the Function calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Function/Function_Builtin.h"

// Nothing to set up.
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
