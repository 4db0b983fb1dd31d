// Variable name tables: ids from names and names from ids.
#include "Code/Code_Variable.h"

#include <cstring>

#include "Hash/Hash_RobinHood.h"
#include "MemoryManager/MemoryManager.h"
#include "Runner/Runner_GameFile.h"
#include "Variable/Variable_BuiltIn.h"

TGObjectBase* g_pGlobal = nullptr;
int32_t g_VariableGlobalCount = 0;
bool g_VariableNewLayout = true;

namespace {

char* CopyText(const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MemoryManager_Alloc(n + 1, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n + 1);
  return copy;
}

// A growable array of owned name copies; positions may be empty (null).
struct NameTable {
  char** names = nullptr;
  int32_t capacity = 0;
  int32_t used = 0;

  void Free() {
    for (int32_t i = 0; i < used; ++i) MemoryManager_Free(names[i]);
    MemoryManager_Free(names);
    names = nullptr;
    capacity = used = 0;
  }
  void Reserve(int32_t want) {
    if (want <= capacity) return;
    names = static_cast<char**>(
        MemoryManager_Realloc(names, sizeof(char*) * static_cast<size_t>(want), __FILE__, __LINE__));
    std::memset(names + capacity, 0, sizeof(char*) * static_cast<size_t>(want - capacity));
    capacity = want;
  }
  // Makes room for position `at`, growing to (capacity * 3 + 2) / 2 (or more).
  void Ensure(int32_t at) {
    if (at < capacity) return;
    int32_t grown = (capacity * 3 + 2) / 2;
    if (grown <= at) grown = at + 1;
    Reserve(grown);
  }
  // Stores a copy at `at`, replacing what was there; raises `used` past it.
  void StoreAt(int32_t at, const char* name) {
    Ensure(at);
    MemoryManager_Free(names[at]);
    names[at] = CopyText(name);
    if (used <= at) used = at + 1;
  }
  const char* At(int32_t at) const { return at >= 0 && at < used ? names[at] : nullptr; }
};

NameTable g_GlobalNames;    // the compiled scripts' global variable names, in order
NameTable g_InstanceNames;  // position k names id 100000 + k (new layout)
NameTable g_LegacyNames;    // position k names id 100000 + k (old layout)

// Name -> id. Keys are the map's own copies, freed by the callback when an
// entry is replaced or the map is destroyed.
StringIndexMap g_InstanceNameMap;

void FreeMapKey(const char** key, StringIndexMap::Entry*) { MemoryManager_Free(const_cast<char*>(*key)); }

void ResetInstanceMap() {
  g_InstanceNameMap.Destroy();
  g_InstanceNameMap.SetReplaceCallback(FreeMapKey);
  g_InstanceNameMap.Init(8);
}

// A new name: the next position free in both tables.
int32_t AddNewName(const char* name) {
  const int32_t at = g_InstanceNames.used > g_LegacyNames.used ? g_InstanceNames.used : g_LegacyNames.used;
  const int32_t id = kVariableIdBase + at;
  Variable_StoreNameAt(name, id);
  return id;
}

CodeLocals* g_pLocals = nullptr;
int32_t g_LocalsCount = 0;

void FreeLocals() {
  for (int32_t i = 0; i < g_LocalsCount; ++i) {
    CodeLocals& row = g_pLocals[i];
    MemoryManager_Free(row.codeName);
    for (int32_t j = 0; j < row.count; ++j) MemoryManager_Free(row.names[j]);
    MemoryManager_Free(row.names);
  }
  MemoryManager_Free(g_pLocals);
  g_pLocals = nullptr;
  g_LocalsCount = 0;
}

uint8_t* g_pGlobalFlags = nullptr;
int32_t g_GlobalFlagCount = 0;
constexpr int32_t kGlobalFlagCount = 10000;

}  // namespace

void Variable_InitNameTables(int32_t globalCount, int32_t instanceCount) {
  g_GlobalNames.Free();
  g_InstanceNames.Free();
  g_GlobalNames.Reserve(globalCount > 0 ? globalCount : 0);
  g_InstanceNames.Reserve(instanceCount > 0 ? instanceCount : 0);
  ResetInstanceMap();
}

void Variable_FreeNameTables() {
  g_GlobalNames.Free();
  g_InstanceNames.Free();
  g_LegacyNames.Free();
  g_InstanceNameMap.Destroy();
  FreeLocals();
}

int32_t Variable_ResolveName(const char* name) {
  if (!name) return -1;
  // A name seen before (a global resolved earlier included) keeps its id.
  const int32_t known = Variable_FindInstanceName(name);
  if (known >= 0) return known;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return AddNewName(name);
}

int32_t Variable_FindOrAddName_Legacy(const char* name) {
  if (!name) return -1;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  for (int32_t i = 0; i < g_LegacyNames.used; ++i) {
    if (g_LegacyNames.names[i] && std::strcmp(g_LegacyNames.names[i], name) == 0) return kVariableIdBase + i;
  }
  return AddNewName(name);
}

int32_t Variable_FindOrAddInstanceName(const char* name) {
  if (!name) return -1;
  const int32_t known = Variable_FindInstanceName(name);
  if (known >= 0) return known;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return AddNewName(name);
}

int32_t Variable_FindInstanceName(const char* name) {
  if (!name) return -1;
  const auto* entry = g_InstanceNameMap.FindEntry(name);
  return entry && entry->value >= 0 ? entry->value : -1;
}

int32_t Variable_FindInstanceName(void*, const char* name) { return Variable_FindInstanceName(name); }

void Variable_MapInstanceName(const char* name, int32_t id) {
  if (!name) return;
  if (!g_InstanceNameMap.m_entries) ResetInstanceMap();
  char* copy = CopyText(name);
  if (!g_InstanceNameMap.Insert(copy, id)) MemoryManager_Free(copy);
}

void Variable_StoreNameAt(const char* name, int32_t id) {
  if (!name || id < kVariableIdBase) return;
  const int32_t at = id - kVariableIdBase;
  g_InstanceNames.StoreAt(at, name);
  g_LegacyNames.StoreAt(at, name);
  Variable_MapInstanceName(name, id);
}

void Variable_AddGlobalName(const char* name) { g_GlobalNames.StoreAt(g_GlobalNames.used, name); }
int32_t Variable_GetGlobalNameCount() { return g_GlobalNames.used; }
const char* Variable_GetGlobalName(int32_t i) { return g_GlobalNames.At(i); }

const char* Variable_GetName(int32_t id) {
  if (id < kVariableIdBase) return Variable_BuiltIn_GetName(id);
  const int32_t k = id - kVariableIdBase;
  const char* name = g_VariableNewLayout ? g_InstanceNames.At(k) : g_LegacyNames.At(k);
  return name ? name : "<unknown variable>";
}

int32_t Variable_FindIndex(const char* name, int32_t kind) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return Variable_FindInstanceName(name);
  return -1;
}

int32_t Variable_GetInstanceNameCount() { return g_InstanceNames.used; }
int32_t Variable_GetLegacyNameCount() { return g_LegacyNames.used; }

bool Code_LoadLocalNames(const GameImage& image, size_t offset, size_t end, GameFileError* error) {
  FreeLocals();
  auto fail = [&](size_t at, const char* what) {
    if (error) {
      error->file = image.Name();
      error->offset = at;
      error->what = what;
    }
    FreeLocals();
    return false;
  };
  if (end > image.Size()) end = image.Size();
  auto fits = [&](size_t at, size_t n) { return at <= end && n <= end - at; };
  auto nameAt = [&](uint32_t nameOffset) -> const char* {
    return nameOffset == 0 ? nullptr : image.StringAt(nameOffset);
  };

  if (!fits(offset, 4)) return fail(offset, "code-locals list too short for its count");
  const uint32_t count = image.U32(offset);
  size_t at = offset + 4;
  // Each row takes at least 8 bytes: refuse counts the list cannot hold.
  if (static_cast<uint64_t>(count) * 8 > end - at) return fail(offset, "code-locals count runs past the chunk");
  g_pLocals = static_cast<CodeLocals*>(MemoryManager_Alloc(sizeof(CodeLocals) * (count ? count : 1), __FILE__,
                                                           __LINE__, true));
  for (uint32_t i = 0; i < count; ++i) {
    if (!fits(at, 8)) return fail(at, "code-locals entry runs past the chunk");
    const int32_t locals = static_cast<int32_t>(image.U32(at));
    const uint32_t codeName = image.U32(at + 4);
    at += 8;
    if (locals < 0 || static_cast<uint64_t>(locals) * 8 > end - at) {
      return fail(at - 8, "code-locals name list runs past the chunk");
    }
    if (codeName != 0 && !nameAt(codeName)) return fail(at - 4, "code-locals name lies outside the file");
    CodeLocals& row = g_pLocals[g_LocalsCount++];
    row.codeName = CopyText(nameAt(codeName));
    row.names = static_cast<char**>(
        MemoryManager_Alloc(sizeof(char*) * static_cast<size_t>(locals ? locals : 1), __FILE__, __LINE__, true));
    for (int32_t j = 0; j < locals; ++j) {
      const uint32_t localName = image.U32(at + 4);
      if (localName != 0 && !nameAt(localName)) return fail(at + 4, "local variable name lies outside the file");
      row.names[j] = localName ? CopyText(nameAt(localName)) : nullptr;
      row.count = j + 1;
      at += 8;
    }
  }
  return true;
}

int32_t Code_GetLocalsCount() { return g_LocalsCount; }
const CodeLocals* Code_GetLocals(int32_t i) { return i >= 0 && i < g_LocalsCount ? &g_pLocals[i] : nullptr; }

void Variable_Global_Init() {
  auto* flags = static_cast<uint8_t*>(MemoryManager_Realloc(g_pGlobalFlags, kGlobalFlagCount, __FILE__, __LINE__));
  if (!flags) return;
  g_pGlobalFlags = flags;
  g_GlobalFlagCount = kGlobalFlagCount;
  std::memset(g_pGlobalFlags, 0, kGlobalFlagCount);
}

bool Variable_IsGlobalVar(int32_t id) {
  const int32_t k = id - kVariableIdBase;
  return k >= 0 && k < g_GlobalFlagCount && g_pGlobalFlags[k] != 0;
}

void Variable_Global_SetFlag(int32_t id, bool global) {
  const int32_t k = id - kVariableIdBase;
  if (k >= 0 && k < g_GlobalFlagCount) g_pGlobalFlags[k] = global ? 1 : 0;
}

void Variable_Global_FreeFlags() {
  MemoryManager_Free(g_pGlobalFlags);
  g_pGlobalFlags = nullptr;
  g_GlobalFlagCount = 0;
}
