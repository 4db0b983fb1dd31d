// Native library calls: one table of native functions defined from shared
// libraries that ship with the game (by extension packages and by
// external_define), called with script values marshalled into doubles and
// texts, or, for functions written against the built-in signature, with the
// script values themselves.
//
// Where a library is looked for (the data file names it, so it must not
// reach code the game did not ship):
// - a name, with or without a folder part ('/' or '\'), that names a file
//   inside the game's bundle folder, after every link and "." or ".." is
//   followed (relative names are taken in that folder, absolute ones as they
//   stand), is loaded by that real path, unless it lies in the save area or
//   the temporary folder, where scripts, unzipping and downloads write;
// - else a bare name (no separator) goes through the system's library search;
// - anything else (a path outside the game's folder, "../x.so", the save
//   area, a link leading out) is refused, said once per name with the file
//   and the reason, and the functions defined from it answer as those of a
//   library that did not load.
// The working folder is never searched. When the name fails and the base
// name has a '.', it is cut at its first '.' and "<cut>.so", "lib<cut>.so",
// "<cut>_x64.so", "lib<cut>_x64.so", "<cut>_arm.so", "lib<cut>_arm.so",
// "<cut>_arm64.so", "lib<cut>_arm64.so" are tried in that order, each in the
// same place. The working folder is never changed: a library's own
// dependencies come from its $ORIGIN rpath.
//
// Symbols: the plain name (kind 0), "_<name>@<bytes>" (kind 1), and the
// built-in signature void name(RValue&, CInstance*, CInstance*, int, RValue*)
// under its g++ name (kind 2), which gets the script values as they stand.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CInstance;
struct RValue;

constexpr int32_t kDLLMaxArguments = 16;
constexpr int32_t kDLLMaxMixedArguments = 4;

struct DLL_Slots;
// Calls an entry with its parameter list filled from the slots and stores its
// result; chosen once, when the function is defined.
using DLL_Caller = void (*)(void* entry, const DLL_Slots& slots, RValue* result);

struct DLL_RFunction {
  std::string path;     // the resolved library name it was loaded for
  void* module = nullptr;  // null once the library was freed
  std::string name;     // the symbol name as defined
  void* entry = nullptr;
  int32_t symbolKind = 0;  // 0 plain, 1 decorated, 2 built-in signature
  int32_t argCount = 0;
  int32_t argIsText[kDLLMaxArguments + 1] = {};
  int32_t returnsText = 0;
  DLL_Caller caller = nullptr;  // symbol kinds 0 and 1: the parameter list of argCount and argIsText
};

// Index of the defined function, -1 (with a printed reason) when the library
// or symbol cannot be had, or more than 16 arguments, or texts among more
// than 4. The same library and symbol defined again reuse their record.
int32_t DLL_Define(const char* library, const char* name, int32_t callType, int32_t argc, const bool* stringArgs,
                   bool stringResult);
// Calls function `index` into result: the number 0 for an index that names no
// defined function (negative ones included), one whose library was freed,
// or a call whose argument count differs from the defined one.
void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
// Unloads the library loaded for that path once; its functions then give 0.
void DLL_Free(const char* library);
// The record of `index`, null outside the table.
const DLL_RFunction* DLL_GetFunction(int32_t index);
int32_t DLL_GetFunctionCount();

// Loads a library by the rules above; null (with a printed reason) when none
// loads. `outPath` gets the resolved name. With reuse, a library already
// loaded for the same resolved name is answered from the table.
void* DLL_Load(const char* library, const char* symbolForMessages, bool reuse, char* outPath, size_t outSize);
// The entry of the symbol and its kind; null when absent (printed when
// `flags` is given).
void* DLL_FindSymbol(void* module, const char* path, const char* name, int32_t* kind, int32_t argc,
                     const int32_t* flags);
// Why the file cannot be a shared library for this runner, "" when nothing
// is wrong that it can see.
std::string DLL_InspectFile(const char* path);
// Name of an ELF machine code ("x64/AMD64" for 62, "x86/I386" for 3, ...).
const char* DLL_MachineName(uint32_t machine);

// Calls `entry` (one text argument) of the library; 0 when called, -1 otherwise.
int32_t DLL_CallNamedEntry(const char* library, const char* entry, const char* text);
// The options-file hook: the first library of the '|' list that the bundle
// holds has `entry` called with `argument`.
void DLL_CallFirstExisting(const char* libraries, const char* entry, const char* argument);

// "-ext": plain and decorated native functions give 0 without being called.
void DLL_SetNativeCallsOff(bool off);
bool DLL_GetNativeCallsOff();

// The four functions a symbol named "...RegisterCallbacks..." is called with
// as soon as it is defined: post an asynchronous map event, make a ds_map
// with values, put a number, put a text (set by the shell at start).
void DLL_SetRegisterCallbacks(void* postMap, void* mapCreate, void* mapPutReal, void* mapPutText);
// Live-wallpaper mode: no library is loaded.
void DLL_SetRefuseLoads(bool refuse);

void DLL_StaticInit();  // native function table, diagnosis cache
void DLL_StaticRelease();
