// Extension packages as the function registry and the shell see them, and
// native libraries. Stand-ins (Extension_Stubs.cpp) until the extension
// tables are built: no package defines a function.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Id (0 upward) of the first extension function with this exact name, -1 when none.
int32_t Extension_FindFunctionId(const char* name);
// Calls extension function `id`; false (and no call) for an id outside the
// prepared functions or of a kind that makes no call.
bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);

// ---------------------------------------------------------------------------
// Start and end of the extensions, and native libraries (stand-ins in
// Extension_Stubs.cpp).
bool Extension_Initialize();
bool Extension_Finalize();

// Native libraries: the first library of `libraries` that loads has `entry`
// called with one text argument.
void DLL_CallFirstExisting(const char* libraries, const char* entry, const char* argument);
void DLL_StaticInit();             // native function table, machine-type name
void DLL_StaticRelease();
