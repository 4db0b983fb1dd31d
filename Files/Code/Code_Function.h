// The built-in function registry: every script-facing operation of the engine,
// registered by name at start-up, looked up by name at load and called by
// index from compiled code.
//
// Function ids, as Function_Find gives them and FunctionRef records hold them:
//   0 .. count-1      built-in index (its position in the table, fixed for the run)
//   100000 + i        script index i
//   500000 + i        extension function i
//   -1                not found
#pragma once

#include <cstddef>
#include <cstdint>

class CInstance;
struct RValue;

// Built-in calling form. `args` holds argc values the callee reads but does
// not own; the callee writes its result into `result`.
using TBuiltinFunction = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

struct BuiltinFunctionEntry {
  const char* name;     // the caller's text, kept (names are string literals)
  TBuiltinFunction fn;
  int32_t argc;         // declared argument count, -1 for any; informational
};

constexpr int32_t kFunctionId_None = -1;
constexpr int32_t kFunctionId_ScriptBase = 100000;
constexpr int32_t kFunctionId_ExtensionBase = 500000;
// The table grows by this many entries at a time.
constexpr int32_t kFunctionTableGrowth = 500;

// The entry of the built-in running through Function_CallByIndex, or null.
// The argument getters name it in their messages.
extern const BuiltinFunctionEntry* g_pCurrentBuiltin;

// Appends an entry. The flag is accepted and not kept. A name registered twice
// occupies two entries; lookups find the first.
void Function_Add(const char* name, TBuiltinFunction fn, int32_t argc, int32_t flag);

// Appends a family's table, entry by entry in order (Function_Add of each).
void Function_AddTable(const BuiltinFunctionEntry* table, size_t count);
template <size_t N>
void Function_AddTable(const BuiltinFunctionEntry (&table)[N]) {
  Function_AddTable(table, N);
}

// Resolves a name to a function id: the scripts (highest index of that name),
// then the extension functions, then the built-ins (first exact match). A null
// or empty name, or an unknown one, gives false with *id = -1.
bool Function_Find(const char* name, int32_t* id);

// The fields of entry `index`; the outputs are untouched unless 0 <= index < count.
void Function_GetInfo(int32_t index, const char** name, TBuiltinFunction* fn, int32_t* argc);

// Replaces the function of the first entry with that name; its index, or -1.
int32_t Function_Replace(const char* name, TBuiltinFunction fn);

// The registry's size (inline: compiled code's call sites compare it on
// every call to know their index still holds).
extern int32_t g_FunctionCount;
inline int32_t Function_GetCount() { return g_FunctionCount; }
int32_t Function_GetCapacity();

// Frees the table; count and capacity become 0.
void Function_Free();

// Compiled code's call of built-in `index`: the arguments are copied bit for
// bit (no references taken), result is released and set to undefined, the
// built-in runs with g_pCurrentBuiltin naming it. Returns result. An index
// outside the table raises a run-time error and leaves result undefined.
RValue* Function_CallByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                             RValue** argv);

// Call of extension function id (500000 and up). The arguments are copied
// with references taken and released afterwards. An id that names no prepared
// extension function makes no call; result is undefined.
RValue* Extension_CallByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t id,
                              RValue** argv);

// Registers the helper built-ins compiled code uses for language constructs
// ("@@NewCSLObject@@", "@@NewCSLArray@@", "@@This@@", ...) from one table.
void Function_RegisterRuntimeHelpers();
