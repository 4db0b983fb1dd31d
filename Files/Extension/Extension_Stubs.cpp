// Stand-ins for the Extension calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Extension/Extension_Main.h"

// No package defines a function; start and end succeed.
int32_t Extension_FindFunctionId(const char*) { return -1; }
bool Extension_CallById(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue*) { return false; }
bool Extension_Initialize() { return true; }
bool Extension_Finalize() { return true; }

// No native library is loaded.
void DLL_CallFirstExisting(const char*, const char*, const char*) {}
void DLL_StaticInit() {}
void DLL_StaticRelease() {}
