// The JSON built-ins (json_encode, json_decode, json_stringify, json_parse),
// registered with the file family.
#pragma once

#include "Function/Function_Builtin.h"

FUNCTION_BUILTIN(F_JsonEncode);
FUNCTION_BUILTIN(F_JsonDecode);
FUNCTION_BUILTIN(F_JsonStringify);
FUNCTION_BUILTIN(F_JsonParse);

// Start-up: gives the JSON conversion the asset names and the reference
// check it needs for reference texts.
void Json_InstallReferenceHooks();
