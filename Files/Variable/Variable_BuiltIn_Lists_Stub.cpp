// Stand-ins for the registration lists of the instance and global built-in
// variables: nothing is registered until the accessor families land.
#include "Variable/Variable_BuiltIn.h"

void Variable_BuiltIn_AddInstanceVars() {}

void Variable_BuiltIn_AddGlobalVars() {}
