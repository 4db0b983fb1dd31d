// Stand-ins for the Function calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"
#include "Function/Function_GameMotion.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Layer.h"
#include "Function/Function_Resource.h"

// The built-in families not built yet: each registers nothing until its
// owner's table lands.
void Network_RegisterFunctions() {}

// Nothing to set up.
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
