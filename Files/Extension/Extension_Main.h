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

// ---------------------------------------------------------------------------
// Extension packages as the extension built-ins read them (stand-ins in
// Extension_Stubs.cpp: no package is loaded). A package has a version text
// and named options, each with a kind (0 bool, 1 real, 2 string) and a
// stored value.

// Index of the loaded package of that name, -1 when none.
int32_t Extension_Find(const char* name);
// The option's value by its kind: a bool (true exactly when the stored text
// is "True"), a number or a string; undefined when the package or option is
// absent. `out` is released first.
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out);
// The package's version as a string; undefined for an index out of range.
void Extension_GetVersion(int32_t index, RValue* out);
// The package's options: their number (-1 for an index out of range) and the
// name of option i (null out of range).
int32_t Extension_GetOptionCount(int32_t index);
const char* Extension_GetOptionName(int32_t index, int32_t i);

// Native functions defined by hand (external_define): an id from 0, -1 when
// the library or function cannot be had. Arguments are reals or texts
// (stringArgs[i]); the result a real or a text.
int32_t DLL_Define(const char* library, const char* name, int32_t callType, int32_t argc, const bool* stringArgs,
                   bool stringResult);
// Calls function `id` with argc arguments into result; 0 for an id that
// names no defined function, one whose library was freed, or a call whose
// argument count differs from the defined one.
void DLL_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// Unloads the library of that name once; its functions then call nothing.
void DLL_Free(const char* library);

// Native libraries: the first library of `libraries` that loads has `entry`
// called with one text argument.
void DLL_CallFirstExisting(const char* libraries, const char* entry, const char* argument);
void DLL_StaticInit();             // native function table, machine-type name
void DLL_StaticRelease();
