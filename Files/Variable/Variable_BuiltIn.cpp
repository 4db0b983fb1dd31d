// The built-in variable families registered into the runtime's table, and
// the table freed with the families' own state.
#include "Variable/Variable_BuiltIn.h"

#include "Code/Code_Variable.h"

void Variable_BuiltIn_Init() {
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_AddInstanceVars();
  Variable_BuiltIn_AddGlobalVars();  // records the instance count first
}

void Variable_BuiltIn_Free() {
  Variable_BuiltIn_FreeGlobalState();
  Variable_BuiltIn_ClearRegistry();
  Variable_Global_FreeFlags();
}
