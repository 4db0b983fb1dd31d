// The built-in variable table and its name map.
#include "Code/Code_BuiltinVariables.h"

#include <cstring>

#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Variable.h"
#include "Hash/Hash_RobinHood.h"
#include "MemoryManager/MemoryManager.h"

// Keeps engine variables in a flat array filled front to back, so an entry's position is its id,
// with a hash map that turns a name into that position. Reset builds the map and has to run before
// the first Add. Instance variables are added first, then BeginGlobals records the count as the
// dividing line, then globals follow. Find resolves a name to an id, and Get and Set use the id to
// reach the entry's callbacks.
BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
int32_t g_BuiltinVariableCount = 0;
int32_t g_BuiltinInstanceVariableCount = 0;

namespace {

// Name -> position. Its keys are the entries' own name copies, so they live
// exactly as long as the entries.
StringIndexMap g_BuiltinNames;

void ClearTable() {
  for (int32_t i = 0; i < kMaxBuiltinVariables; ++i) {
    MemoryManager_Free(g_BuiltinVariables[i].name);
    // Blanking the entry also drops its freed name pointer, so a later clear or Add does not free
    // the same block again.
    g_BuiltinVariables[i] = BuiltinVariableEntry{};
  }
  g_BuiltinVariableCount = 0;
  g_BuiltinInstanceVariableCount = 0;
}

}  // namespace

void Variable_BuiltIn_Reset() {
  // The map goes before ClearTable because its keys point into the names that ClearTable frees.
  g_BuiltinNames.Destroy();
  g_BuiltinNames.Init(8);
  ClearTable();
}

void Variable_BuiltIn_Add(const char* name, TBuiltinGetter getter, TBuiltinSetter setter, int32_t /*flag*/) {
  if (g_BuiltinVariableCount >= kMaxBuiltinVariables) {
    Runtime_Services().ShowMessage("INTERNAL ERROR: Adding too many variables");
    return;
  }
  if (!name) name = "";
  BuiltinVariableEntry& e = g_BuiltinVariables[g_BuiltinVariableCount];
  MemoryManager_Free(e.name);
  const size_t n = std::strlen(name);
  e.name = static_cast<char*>(MemoryManager_Alloc(n + 1, __FILE__, __LINE__, false));
  std::memcpy(e.name, name, n + 1);
  e.getter = getter;
  e.setter = setter;
  e.canSet = setter != nullptr;
  // The map keeps the entry's own copy: the caller's text may not outlive the call.
  g_BuiltinNames.Insert(e.name, g_BuiltinVariableCount);
  ++g_BuiltinVariableCount;
}

void Variable_BuiltIn_BeginGlobals() { g_BuiltinInstanceVariableCount = g_BuiltinVariableCount; }

int32_t Variable_BuiltIn_Find(const char* name) {
  if (!name) return -1;
  // The map compares the texts as well as the hashes.
  const auto* entry = g_BuiltinNames.FindEntry(name);
  return entry ? entry->value : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
  if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
  return g_BuiltinVariables[index].name;
}

bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out) {
  if (index < 0 || index >= g_BuiltinVariableCount || !g_BuiltinVariables[index].getter) return false;
  // Reached only after the checks, so a refused index leaves out untouched.
  RValue_InitUnset(out);
  return g_BuiltinVariables[index].getter(self, arrayIndex, out);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, RValue* value) {
  if (index < 0 || index >= g_BuiltinVariableCount) return false;
  const BuiltinVariableEntry& e = g_BuiltinVariables[index];
  if (!e.canSet || !e.setter) {
    Runtime_Error("unable to set built in variable %s\n", e.name);
    return false;
  }
  return e.setter(self, arrayIndex, value);
}

bool Variable_BuiltIn_IsInstanceVar(int32_t id) {
  // If 40 entries were added before BeginGlobals, ids 0 to 39 pass and 40 fails. Until
  // BeginGlobals runs the limit is 0 and no id passes.
  return id >= 0 && id <= kBuiltinVariableIdLimit && id < g_BuiltinInstanceVariableCount;
}

void Variable_BuiltIn_ClearRegistry() {
  g_BuiltinNames.Destroy();
  ClearTable();
}
