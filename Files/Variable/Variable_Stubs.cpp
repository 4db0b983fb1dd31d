// Stand-ins for the Variable calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Variable/Variable_BuiltIn.h"

// Nothing is registered until the accessor families land.
void Variable_BuiltIn_AddInstanceVars() {}
void Variable_BuiltIn_AddGlobalVars() {}
