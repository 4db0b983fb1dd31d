// Stand-ins for the Variable calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Variable/Variable_BuiltIn.h"

// The platform family registers no variables yet.
void Platform_RegisterVariables() {}
