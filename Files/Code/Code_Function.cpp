// Built-in function registry and the calls compiled code makes through it.
#include "Code/Code_Function.h"

#include <cstring>

#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "MemoryManager/MemoryManager.h"
#include "Script/Script_Main.h"

int32_t g_FunctionCount = 0;

namespace {

BuiltinFunctionEntry* g_pFunctions = nullptr;
int32_t g_FunctionCapacity = 0;

// Arguments up to this count are copied into a buffer on the stack.
constexpr int32_t kStackArgs = 32;

}  // namespace

const BuiltinFunctionEntry* g_pCurrentBuiltin = nullptr;

void Function_Add(const char* name, TBuiltinFunction fn, int32_t argc, int32_t /*flag*/) {
  if (g_FunctionCount >= g_FunctionCapacity) {
    const int32_t capacity = g_FunctionCapacity + kFunctionTableGrowth;
    auto* grown = static_cast<BuiltinFunctionEntry*>(MemoryManager_Realloc(
        g_pFunctions, sizeof(BuiltinFunctionEntry) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!grown) return;  // the memory manager has reported it
    g_pFunctions = grown;
    g_FunctionCapacity = capacity;
  }
  g_pFunctions[g_FunctionCount++] = BuiltinFunctionEntry{name, fn, argc};
}

void Function_AddTable(const BuiltinFunctionEntry* table, size_t count) {
  for (size_t i = 0; i < count; ++i) Function_Add(table[i].name, table[i].fn, table[i].argc, 0);
}

bool Function_Find(const char* name, int32_t* id) {
  *id = kFunctionId_None;
  if (!name || !*name) return false;

  const int32_t script = Script_FindIndex(name);
  if (script >= 0) {
    *id = kFunctionId_ScriptBase + script;
    return true;
  }
  const int32_t extension = Runtime_Services().FindExtensionFunction(name);
  if (extension >= 0) {
    *id = kFunctionId_ExtensionBase + extension;
    return true;
  }
  for (int32_t i = 0; i < g_FunctionCount; ++i) {
    if (std::strcmp(g_pFunctions[i].name, name) == 0) {
      *id = i;
      return true;
    }
  }
  return false;
}

void Function_GetInfo(int32_t index, const char** name, TBuiltinFunction* fn, int32_t* argc) {
  if (index < 0 || index >= g_FunctionCount) return;
  const BuiltinFunctionEntry& e = g_pFunctions[index];
  if (name) *name = e.name;
  if (fn) *fn = e.fn;
  if (argc) *argc = e.argc;
}

int32_t Function_Replace(const char* name, TBuiltinFunction fn) {
  if (!name) return -1;
  for (int32_t i = 0; i < g_FunctionCount; ++i) {
    if (std::strcmp(g_pFunctions[i].name, name) == 0) {
      g_pFunctions[i].fn = fn;
      return i;
    }
  }
  return -1;
}

int32_t Function_GetCapacity() { return g_FunctionCapacity; }

void Function_Free() {
  MemoryManager_Free(g_pFunctions);
  g_pFunctions = nullptr;
  g_FunctionCount = 0;
  g_FunctionCapacity = 0;
  g_pCurrentBuiltin = nullptr;
}

namespace {

// The call with its argument copy in `args` (argc of them, already copied).
// g_pCurrentBuiltin names the entry while it runs, and again its caller's
// entry afterwards, also when the built-in throws.
inline void CallEntry(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                      RValue* args) {
  const BuiltinFunctionEntry* saved = g_pCurrentBuiltin;
  const BuiltinFunctionEntry* entry = &g_pFunctions[index];
  g_pCurrentBuiltin = entry;
  struct Restore {
    const BuiltinFunctionEntry* saved;
    ~Restore() { g_pCurrentBuiltin = saved; }
  } restore{saved};
  entry->fn(result, self, other, argc, args);
}

// Everything the common call leaves out: a result that owns something, an
// index outside the table, a negative count, more arguments than the stack
// buffer holds.
[[gnu::noinline]] RValue* CallByIndexGeneral(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                             int32_t index, RValue** argv) {
  RValue_Free(result);
  RValue_InitUndefined(result);
  if (index < 0 || index >= g_FunctionCount) {
    Runtime_Error("Call of built-in function index %d, which does not exist", index);
    return result;
  }
  if (argc < 0) argc = 0;

  // A plain copy of each argument: the callee only reads them.
  RValue stackArgs[kStackArgs];
  RValue* args = stackArgs;
  if (argc > kStackArgs) {
    args = static_cast<RValue*>(
        MemoryManager_Alloc(sizeof(RValue) * static_cast<size_t>(argc), __FILE__, __LINE__, false));
  }
  for (int32_t i = 0; i < argc; ++i) std::memcpy(&args[i], argv[i], sizeof(RValue));
  struct FreeHeap {
    RValue* heap;
    ~FreeHeap() {
      if (heap) MemoryManager_Free(heap);
    }
  } freeHeap{args != stackArgs ? args : nullptr};
  CallEntry(self, other, result, argc, index, args);
  return result;
}

}  // namespace

RValue* Function_CallByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                             RValue** argv) {
  // Compiled code calls built-ins in its inner loops: the common call (a
  // result with nothing to release, a known index, arguments that fit on the
  // stack) takes no branch to the releases, the error or the heap.
  const uint32_t kind = RValue_GetKind(result);
  if (RValue_IsManagedKind(kind) || kind == VALUE_PTR || static_cast<uint32_t>(index) >= uint32_t(g_FunctionCount) ||
      static_cast<uint32_t>(argc) > uint32_t(kStackArgs)) [[unlikely]] {
    return CallByIndexGeneral(self, other, result, argc, index, argv);
  }
  RValue_InitUndefined(result);
  RValue args[kStackArgs];
  for (int32_t i = 0; i < argc; ++i) std::memcpy(&args[i], argv[i], sizeof(RValue));
  CallEntry(self, other, result, argc, index, args);
  return result;
}

RValue* Extension_CallByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t id,
                              RValue** argv) {
  if (argc < 0) argc = 0;
  auto* args = static_cast<RValue*>(
      MemoryManager_Alloc(sizeof(RValue) * static_cast<size_t>(argc > 0 ? argc : 1), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < argc; ++i) RValue_InitCopy(&args[i], argv[i]);

  // The extension tables refuse ids outside their prepared functions.
  Runtime_Services().CallExtension(self, other, id - kFunctionId_ExtensionBase, argc, args, result);

  for (int32_t i = 0; i < argc; ++i) {
    RValue_Free(&args[i]);
    RValue_InitUndefined(&args[i]);
  }
  MemoryManager_Free(args);
  return result;
}
