// Extension packages as the function registry sees them. Stand-ins until the
// extension tables are built: no package defines a function.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Id (0 upward) of the first extension function with this exact name, -1 when none.
int32_t Extension_FindFunctionId(const char* name);
// Calls extension function `id`; false (and no call) for an id outside the
// prepared functions or of a kind that makes no call.
bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
