// The JSON built-ins (json_encode, json_decode, json_stringify, json_parse),
// registered with the file family.
#pragma once

#include "Code/Code_Builtin.h"

void F_JsonEncode(BUILTIN_PARAMS);
void F_JsonDecode(BUILTIN_PARAMS);
void F_JsonStringify(BUILTIN_PARAMS);
void F_JsonParse(BUILTIN_PARAMS);

// Start-up: gives the JSON conversion the asset names and the reference
// check it needs for reference texts.
void Json_InstallReferenceHooks();
