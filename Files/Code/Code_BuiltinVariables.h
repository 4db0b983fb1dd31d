// The built-in variable table: up to 500 named variables implemented by the
// engine, each a getter and an optional setter. Instance built-ins come first
// (ids 0 .. I-1), the global built-ins after them (I .. count-1). The families
// register into it at start-up (Variable_BuiltIn_Init, Variable_BuiltIn.h),
// as the built-in functions do with Function_AddTable.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;
struct RefString;

using TBuiltinGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
using TBuiltinSetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);

struct BuiltinVariableEntry {
  char* name;             // owned copy
  TBuiltinGetter getter;  // never null for a registered entry
  TBuiltinSetter setter;  // null: read-only
  bool canSet;            // setter != null
};

constexpr int32_t kMaxBuiltinVariables = 500;
// Every test for a built-in id accepts ids up to this one, then compares with
// the registered counts.
constexpr int32_t kBuiltinVariableIdLimit = 9999;

extern BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
extern int32_t g_BuiltinVariableCount;
// I: the count when the global built-ins started registering.
extern int32_t g_BuiltinInstanceVariableCount;

// An empty table with a fresh name map, nothing registered (tools and tests
// that register entries of their own).
void Variable_BuiltIn_Reset();
// Registers one entry. The 501st is refused with the message box
// "INTERNAL ERROR: Adding too many variables". The flag is ignored.
void Variable_BuiltIn_Add(const char* name, TBuiltinGetter getter, TBuiltinSetter setter, int32_t flag);
// Marks the end of the instance built-ins: the current count becomes I.
void Variable_BuiltIn_BeginGlobals();
// Position of the built-in with exactly this name, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The entry's name, or "<unknown built-in variable>".
const char* Variable_BuiltIn_GetName(int32_t index);
// out becomes unset, then the getter fills it; false when index is not a
// registered entry.
bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out);
// Calls the setter; a read-only entry reports "unable to set built in variable %s\n"
// and gives false, as does an index that is not a registered entry.
bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, RValue* value);
// True when id is a registered instance built-in (id < I).
bool Variable_BuiltIn_IsInstanceVar(int32_t id);
// Frees the names and the name map, clears the table and the counts.
void Variable_BuiltIn_ClearRegistry();

