// Extension packages: the package table read from the data file's EXTN
// chunk, the numbering of extension functions by id (global function index
// 500000 + id), the preparation of native libraries right after the chunk is
// read, the initialisation and finalisation functions run at game start and
// end, and the package and option queries of the extension built-ins.
//
// Functions of native library files are defined through the native function
// table (Extension/Extension_NativeCall.h); functions of script files ("*.csl*")
// are the game's compiled scripts, called as "csl_Script_" + name. Main
// thread only.
#pragma once

#include <cstdint>

#include "Extension/Extension_NativeCall.h"

class CInstance;
class CExtensionPackage;
class GameImage;
struct GameChunk;
struct GameFileError;
struct RValue;

// Replaces the package table with the chunk's packages. Every offset, count
// and text is checked against the file and every function id against
// 0..(function records - 1); a damaged chunk leaves no package and the error
// says where. Called once per game by the header pass.
bool Extension_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Builds the id tables and defines every native function; each native
// library's initialise entry receives the runner interface table. Called
// right after Extension_Load.
void Extension_PrepareNative();
// Forgets every package and the id tables (a game without an EXTN chunk, tests).
void Extension_Reset();

// Id (0 upward) of the first extension function with this exact name, -1 when none.
int32_t Extension_FindFunctionId(const char* name);
// Calls extension function `id`; false (and no call) for an id outside the
// prepared functions or of a kind that makes no call.
bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// Extension_CallById with a global function index (500000 + id).
bool Extension_CallGlobal(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args,
                          RValue* result);

// Run the files' initialisation or finalisation functions (a compiled script
// "csl_Script_" + name first, else the package's function of that name); a
// missing one raises a run-time error and gives false.
bool Extension_Initialize();
bool Extension_Finalize();

// ---------------------------------------------------------------------------
// Extension packages as the extension built-ins read them. A package has a
// version text and named options, each with a kind (0 bool, 1 real, 2 string)
// and a value stored as Base64.

// Index of the first loaded package of that name, -1 when none.
int32_t Extension_Find(const char* name);
// The option's value by its kind: a bool (true exactly when the decoded text
// is "True"), a number or a string; undefined when the package or option is
// absent. `out` is released first.
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out);
// The queries of the extension interface table: the value as
// extension_get_option_value gives it; that value as a number (a real
// option's number, 1 or 0 for a bool option, 0 when the package or option is
// absent or the option is a text); that value as a text (valid until the
// next frame); the package's version as a text ("" when absent).
void Extension_GetOptionValueByName(RValue* out, const char* package, const char* option);
double Extension_GetOptionReal(const char* package, const char* option);
const char* Extension_GetOptionText(const char* package, const char* option);
const char* Extension_GetVersionText(const char* package);
// The package's version as a string; undefined for an index out of range.
void Extension_GetVersion(int32_t index, RValue* out);
// The package's options: their number (-1 for an index out of range) and the
// name of option i (null out of range).
int32_t Extension_GetOptionCount(int32_t index);
const char* Extension_GetOptionName(int32_t index, int32_t i);

// The table as read (for the runner interface and tests).
int32_t Extension_GetPackageCount();
CExtensionPackage* Extension_GetPackage(int32_t index);  // null for an empty slot or out of range
int32_t Extension_GetMaxId();
// Kind of id: -1 none, 0 native function, 1 script-file function.
int32_t Extension_GetKind(int32_t id);
int32_t Extension_GetNativeIndex(int32_t id);  // -1 when none
