// The scripts table and Script_Prepare.
#include "Script/Script_Main.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Base/Base_Console.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_GameFile.h"
#include "Hash/Hash_RobinHood.h"
#include "MemoryManager/MemoryManager.h"
#include "Script/Script_Static.h"

// Keeps the script table as two parallel arrays, CScript objects and owned name copies, with
// Script_Main_number as the length of both. Script_Load fills them from the file image,
// Script_Prepare then binds compiled entries and runs the global code, and after that Script_Run
// can call a script by id. Lookups by function, by code index and for static structs go through
// maps that FreeTable empties together with the table, so no cached pointer outlives the script it
// came from.
int32_t Script_Main_number = 0;

CodeIndexList g_GlobalInitCodes;
CodeIndexList g_GameEndCodes;

void CodeIndexList_Free(CodeIndexList* list) {
  MemoryManager_Free(list->indices);
  list->indices = nullptr;
  list->count = 0;
}

namespace {

CScript** g_ppScripts = nullptr;
char** g_ppScriptNames = nullptr;

// Owned code objects in run order; only the first g_GlobalInitCount slots are filled, which can be
// fewer than the list holds when the game ends during initialisation.
CCode** g_ppGlobalInit = nullptr;
int32_t g_GlobalInitCount = 0;

// Caches beside the table; the first two also remember misses (a null value).
using ScriptByFunctionMap = RobinHoodMap<FunctionKeyTraits<const void*, CScript*>>;
using ScriptByIndexMap = RobinHoodMap<IntKeyTraits<CScript*>>;
using StaticByIndexMap = RobinHoodMap<IntKeyTraits<TGObjectBase*>>;
ScriptByFunctionMap g_ScriptByFunction;
ScriptByIndexMap g_ScriptByCodeIndex;
StaticByIndexMap g_StaticByIndex;

void ClearCaches() {
  g_ScriptByFunction.Destroy();
  g_ScriptByCodeIndex.Destroy();
  g_StaticByIndex.Destroy();
}

// Slots can be null, both for gaps in the file and after a load that stopped halfway. The count
// must still describe the arrays on entry, so it is zeroed only after the loop.
void FreeTable() {
  for (int32_t i = 0; i < Script_Main_number; ++i) {
    delete g_ppScripts[i];
    MemoryManager_Free(g_ppScriptNames[i]);
  }
  MemoryManager_Free(g_ppScripts);
  MemoryManager_Free(g_ppScriptNames);
  g_ppScripts = nullptr;
  g_ppScriptNames = nullptr;
  Script_Main_number = 0;
  ClearCaches();
}

void FreeGlobalInit() {
  for (int32_t i = 0; i < g_GlobalInitCount; ++i) delete g_ppGlobalInit[i];
  MemoryManager_Free(g_ppGlobalInit);
  g_ppGlobalInit = nullptr;
  g_GlobalInitCount = 0;
}

char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MemoryManager_Alloc(n + 1, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Accepts an id or a plain index: 100003 and 3 both give 3. Negative values pass through for
// Script_Get to reject.
int32_t IndexOfId(int32_t id) { return id >= kScriptIdBase ? id - kScriptIdBase : id; }

// Error exit of Script_Load: fills the optional error, drops whatever was read so far, and returns
// false so the caller can return the call directly.
bool LoadFail(GameFileError* error, const GameImage& image, uint64_t offset, const char* what) {
  if (error) {
    error->file = image.Name();
    error->offset = offset;
    error->what = what;
  }
  FreeTable();
  return false;
}

}  // namespace

void CScript::Load(const char* name, int32_t codeIndex) {
  m_pName = name;
  m_codeIndex = codeIndex;
}

bool CScript::Prepare() {
  // CodeIndex() strips the constructor bit first, so a stored 0x80000005 looks up code index 5.
  m_pEntry = Code_GetEntry(CodeIndex());
  return m_pEntry != nullptr;
}

void Script_Init() {
  if (g_ppScripts) g_pOutputConsole->Output("Script_Init called with Script_Main_number %d\n", Script_Main_number);
  FreeTable();
}

void Script_Free() {
  g_pOutputConsole->Output("Script_Free called with %d and global %d\n", Script_Main_number, g_GlobalInitCount);
  FreeTable();
  FreeGlobalInit();
}

bool Script_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  FreeTable();
  if (chunk.size < 4) return LoadFail(error, image, chunk.dataOffset, "SCPT chunk too short for its count");
  const uint32_t count = GameFile_ReadU32(chunk.data);
  // The product is taken in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32
  // bits and pass. A count of 3 needs a chunk of at least 16 bytes.
  if (static_cast<uint64_t>(count) * 4 > chunk.size - 4) {
    return LoadFail(error, image, chunk.dataOffset, "SCPT offset table runs past the end of the chunk");
  }
  if (count == 0) return true;

  g_ppScripts = static_cast<CScript**>(MemoryManager_Alloc(sizeof(CScript*) * count, __FILE__, __LINE__, true));
  g_ppScriptNames = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * count, __FILE__, __LINE__, true));
  // Set before the loop so that a failure inside it lets FreeTable release the entries already
  // made.
  Script_Main_number = static_cast<int32_t>(count);

  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = chunk.dataOffset + 4 + 4 * static_cast<size_t>(i);
    const uint32_t offset = GameFile_ReadU32(chunk.data + 4 + 4 * static_cast<size_t>(i));
    // The gap keeps its slot, so later scripts keep their ids. Nothing is written here, which is
    // why both arrays have to start out zeroed.
    if (offset == 0) continue;
    if (!image.Has(offset, 8)) return LoadFail(error, image, at, "SCPT entry lies outside the file");
    const uint32_t nameOffset = image.U32(offset);
    const char* name = image.StringAt(nameOffset);
    if (!name) return LoadFail(error, image, offset, "SCPT entry's name lies outside the file");
    auto* script = new CScript();
    // The script keeps a pointer into the image, so the image must outlive it; the name table
    // below gets its own copy.
    script->Load(name, static_cast<int32_t>(image.U32(offset + 4)));
    g_ppScripts[i] = script;
    g_ppScriptNames[i] = CopyText(name);
  }
  return true;
}

bool Script_Prepare() {
  Script_CreateMethodPrototype();

  // Failures are collected instead of returned at once, so one call reports every script and
  // global entry that lacks code.
  bool ok = true;
  for (int32_t i = 0; i < Script_Main_number; ++i) {
    CScript* s = g_ppScripts[i];
    if (s && !s->Prepare()) {
      g_pDebugConsole->Output("Script %s names code index %d, which has no compiled code\n", s->m_pName,
                              s->CodeIndex());
      ok = false;
    }
  }
  const CodeIndexList& list = g_GlobalInitCodes;
  for (int32_t i = 0; i < list.count; ++i) {
    if (!Code_GetEntry(list.indices[i])) {
      g_pDebugConsole->Output("Global initialisation %d names code index %d, which has no compiled code\n", i,
                              list.indices[i]);
      ok = false;
    }
  }
  if (!ok) return false;

  // Drops the objects of an earlier call; this happens only once everything has been found, so a
  // failed call leaves them in place.
  FreeGlobalInit();
  if (list.count > 0) {
    g_ppGlobalInit = static_cast<CCode**>(
        MemoryManager_Alloc(sizeof(CCode*) * static_cast<size_t>(list.count), __FILE__, __LINE__, true));
  }
  auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
  for (int32_t i = 0; i < list.count && !Runtime_Services().GameEndRequested(); ++i) {
    CCode* code = new CCode(list.indices[i], 0);
    // Stored and counted before it runs, so the object is already owned by the table and visible
    // through Script_GetGlobalInit while its code executes.
    g_ppGlobalInit[g_GlobalInitCount++] = code;
    RValue scratch;
    RValue_InitUndefined(&scratch);
    Code_ExecuteChecked(global, global, code, &scratch, 0);
    RValue_Free(&scratch);
  }
  return true;
}

CScript** Script_SwapTable(CScript** scripts, int32_t* count) {
  // The swapped-in table has no name table: name lookups find nothing in it.
  static char** s_otherNames = nullptr;
  // The static holds the names of whichever table is out. The first call parks the real names and
  // a second one brings them back, so calls must come in pairs.
  std::swap(g_ppScriptNames, s_otherNames);
  CScript** previous = g_ppScripts;
  const int32_t previousCount = Script_Main_number;
  g_ppScripts = scripts;
  Script_Main_number = *count;
  *count = previousCount;
  return previous;
}

CScript* Script_Get(int32_t index) {
  if (index < 0 || index >= Script_Main_number) return nullptr;
  return g_ppScripts[index];
}

bool Script_Exists(int32_t id) { return Script_Get(IndexOfId(id)) != nullptr; }

int32_t Script_GetCount() { return Script_Main_number; }

void Script_ListIds(std::vector<int32_t>* ids) {
  for (int32_t i = 0; i < Script_Main_number; ++i) {
    if (g_ppScripts[i]) ids->push_back(kScriptIdBase + i);
  }
}

int32_t Script_FindIndex(const char* name) {
  if (!name) return -1;
  // Walks backwards so that the highest index wins when names repeat.
  for (int32_t i = Script_Main_number - 1; i >= 0 && g_ppScriptNames; --i) {
    if (g_ppScriptNames[i] && std::strcmp(g_ppScriptNames[i], name) == 0) return i;
  }
  return -1;
}

int32_t Script_FindId(const char* name) {
  if (!name) return -1;
  char full[1024];
  std::snprintf(full, sizeof full, "csl_Script_%s", name);
  for (int32_t i = Script_Main_number - 1; i >= 0 && g_ppScriptNames; --i) {
    const char* stored = g_ppScriptNames[i];
    // Both spellings are tested per entry, so for "foo" the later of "csl_Script_foo" and "foo"
    // wins, whichever spelling it has.
    if (stored && (std::strcmp(stored, full) == 0 || std::strcmp(stored, name) == 0)) return kScriptIdBase + i;
  }
  return -1;
}

const char* Script_GetName(int32_t id) {
  const int32_t index = IndexOfId(id);
  if (!Script_Get(index) || !g_ppScriptNames || !g_ppScriptNames[index]) return "<undefined>";
  const char* name = g_ppScriptNames[index];
  // 11 is the length of "csl_Script_". The result points into the name table and dies with it.
  return std::strncmp(name, "csl_Script_", 11) == 0 ? name + 11 : name;
}

// Call after Script_Prepare: entries are unbound before that, and the resulting miss would be
// remembered until the table is freed. The lowest matching index wins here.
CScript* Script_FindByFunction(PFUNC_Code fn) {
  const void* key = reinterpret_cast<const void*>(fn);
  if (auto* hit = g_ScriptByFunction.FindEntry(key)) return hit->value;
  CScript* found = nullptr;
  for (int32_t i = 0; i < Script_Main_number && !found; ++i) {
    CScript* s = g_ppScripts[i];
    if (s && s->m_pEntry && s->m_pEntry->fn == fn) found = s;
  }
  g_ScriptByFunction.Insert(key, found);
  return found;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
  if (auto* hit = g_ScriptByCodeIndex.FindEntry(codeIndex)) return hit->value;
  // Scripts are compiled and carry no code object, so this finds nothing
  // unless a script has one.
  CScript* found = nullptr;
  for (int32_t i = 0; i < Script_Main_number && !found; ++i) {
    CScript* s = g_ppScripts[i];
    if (s && s->m_pCode && s->m_pCode->m_index == codeIndex) found = s;
  }
  g_ScriptByCodeIndex.Insert(codeIndex, found);
  return found;
}

TGObjectBase* Script_GetStatic(int32_t id) {
  // Unlike the other id lookups, a plain index is refused here.
  if (id < kScriptIdBase) return nullptr;
  const int32_t index = id - kScriptIdBase;
  if (auto* hit = g_StaticByIndex.FindEntry(index)) return hit->value;
  TGObjectBase* found = nullptr;
  if (CScript* s = Script_Get(index)) {
    if (!s->m_pStatic) s->m_pStatic = Script_NewStaticStruct(s->m_pName);
    found = s->m_pStatic;
  } else {
    // An index with no script is tried against the code objects' own indices, and the struct is
    // kept on the object that matched.
    for (CCode* c = Code_ListHead(); c; c = c->m_pNext) {
      if (c->m_index == index) {
        if (!c->m_pStatic) c->m_pStatic = Script_NewStaticStruct(c->m_pName);
        found = c->m_pStatic;
        break;
      }
    }
  }
  g_StaticByIndex.Insert(index, found);
  return found;
}

bool Script_Run(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result, ScriptArgList args) {
  CScript* s = Script_Get(IndexOfId(id));
  if (!s || !s->m_pEntry || !s->m_pEntry->fn) return false;
  // Never read past the values given.
  if (argc < 0) argc = 0;
  // Cuts argc to what was supplied: argc 5 with 3 values runs with 3, and a null value array runs
  // with 0.
  if (argc > args.count) argc = args.count > 0 ? args.count : 0;
  if (!args.values) argc = 0;

  constexpr int32_t kStackArgs = 16;
  RValue* stackPtrs[kStackArgs];
  RValue** ptrs = stackPtrs;
  if (argc > kStackArgs) {
    ptrs = static_cast<RValue**>(
        MemoryManager_Alloc(sizeof(RValue*) * static_cast<size_t>(argc), __FILE__, __LINE__, false));
  }
  for (int32_t i = 0; i < argc; ++i) ptrs[i] = &args.values[i];
  // Frees the heap pointer array also when the script throws; up to 16 arguments use the stack and
  // leave heap null.
  struct Cleanup {
    RValue** heap;
    ~Cleanup() {
      if (heap) MemoryManager_Free(heap);
    }
  } cleanup{ptrs != stackPtrs ? ptrs : nullptr};

  ScopedCurrentArgs current(args.values, argc);
  if (NativeCode_IsScriptForm(s->m_pEntry->name)) {
    s->m_pEntry->ScriptFn()(self, other, result, argc, ptrs);
  } else {
    s->m_pEntry->EventFn()(self, other);  // an event-form body bound as a script takes no arguments
  }
  return true;
}

int32_t Script_GetGlobalInitCount() { return g_GlobalInitCount; }

CCode* Script_GetGlobalInit(int32_t i) {
  if (i < 0 || i >= g_GlobalInitCount) return nullptr;
  return g_ppGlobalInit[i];
}
