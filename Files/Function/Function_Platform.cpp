// The platform family of built-ins ("Tanager.."). It registers the input
// recorder's built-ins; the family's other tables join here as they land.
#include "Function/Function_Families.h"
#include "Function/Function_InputRecord.h"

void Platform_RegisterFunctions() { InputRecorder_RegisterFunctions(); }
