// Stand-ins for the Extension calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Extension/Extension_Main.h"

#include "Code/Code_RValue.h"

// No package defines a function; start and end succeed.
int32_t Extension_FindFunctionId(const char*) { return -1; }
bool Extension_CallById(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue*) { return false; }
bool Extension_Initialize() { return true; }
bool Extension_Finalize() { return true; }

// No package is loaded.
int32_t Extension_Find(const char*) { return -1; }
void Extension_GetOptionValue(int32_t, const char*, RValue* out) {
  RValue_FreeChecked(out);
  RValue_InitUndefined(out);
}
void Extension_GetVersion(int32_t, RValue* out) {
  RValue_FreeChecked(out);
  RValue_InitUndefined(out);
}
int32_t Extension_GetOptionCount(int32_t) { return -1; }
const char* Extension_GetOptionName(int32_t, int32_t) { return nullptr; }

// No native library is loaded: nothing can be defined, calls give 0.
int32_t DLL_Define(const char*, const char*, int32_t, int32_t, const bool*, bool) { return -1; }
void DLL_Call(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) { RValue_SetReal(result, 0); }
void DLL_Free(const char*) {}
void DLL_CallFirstExisting(const char*, const char*, const char*) {}
void DLL_StaticInit() {}
void DLL_StaticRelease() {}
