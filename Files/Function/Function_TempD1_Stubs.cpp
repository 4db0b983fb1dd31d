// Temporary: the secure map saves and loads until the JSON code defines them.
#include "Function/Function_Data_Structures.h"

FUNCTION_BUILTIN(F_DsMapSecureSave) { RValue_SetReal(result, -1.0); }
FUNCTION_BUILTIN(F_DsMapSecureLoad) { RValue_SetReal(result, -1.0); }
FUNCTION_BUILTIN(F_DsMapSecureSaveBuffer) { RValue_SetReal(result, -1.0); }
FUNCTION_BUILTIN(F_DsMapSecureLoadBuffer) { RValue_SetReal(result, -1.0); }
