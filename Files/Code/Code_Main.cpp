// Native code link and code objects.
#include "Code/Code_Main.h"

#include "Code/Code_Breakpoints.h"

#include <cstring>

#include "Base/Base_ProfilerScope.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Exec.h"
#include "MemoryManager/MemoryManager.h"

// Connects natively compiled code to the runtime and keeps the code objects that run it. A
// registered table gives its references their ids and supplies the fields of the link, through
// which entries are then looked up by index. Each code object resolves its entry once, at
// construction, so the table must be set and the link created before code objects are added.
// Execution prefers a code object's VM buffer and falls back to the native function of its entry.
NativeCodeLink* g_pNativeCodeLink = nullptr;

namespace {

const NativeCodeTable* g_pNativeTable = nullptr;

// Intrusive list of listed code objects, newest first, threaded through m_pNext. It is separate
// from the table below, which owns its objects and may hold null slots.
CCode* g_pCodeList = nullptr;
int32_t g_CodeListCount = 0;

CCode** g_ppCodeTable = nullptr;
int32_t g_CodeTableCount = 0;
int32_t g_CodeTableCapacity = 0;

}  // namespace

// Decides which signature Code_Execute calls an entry with. The prefixes have no trailing
// underscore, so this test accepts more names than the script kinds of NativeCode_KindOf.
bool NativeCode_IsScriptForm(const char* name) {
  return name && (std::strncmp(name, "csl_Script", 10) == 0 || std::strncmp(name, "csl_GlobalScript", 16) == 0);
}

NativeCodeKind NativeCode_KindOf(const char* name) {
  if (!name) return NativeCodeKind::kOther;
  auto starts = [name](const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; };
  if (starts("csl_Object_")) return NativeCodeKind::kObjectEvent;
  if (starts("csl_Room_")) return NativeCodeKind::kRoomCreation;
  // Must be tested before the plain script prefix, which also matches these names and would report
  // a method as a script.
  if (starts("csl_Script_anon@")) return NativeCodeKind::kMethod;
  if (starts("csl_Script_")) return NativeCodeKind::kScript;
  if (starts("csl_GlobalScript_")) return NativeCodeKind::kGlobalScript;
  return NativeCodeKind::kOther;
}

const char* NativeCode_KindText(NativeCodeKind kind) {
  switch (kind) {
    case NativeCodeKind::kObjectEvent:
      return "an object event";
    case NativeCodeKind::kRoomCreation:
      return "room creation code";
    case NativeCodeKind::kScript:
      return "a script";
    case NativeCodeKind::kMethod:
      return "a method";
    case NativeCodeKind::kGlobalScript:
      return "global-initialisation code";
    case NativeCodeKind::kOther:
      break;
  }
  return "code of another kind";
}

int32_t NativeCodeTable_IndexOf(const NativeCodeTable& table, const char* name) {
  if (!name || !table.entries) return -1;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.entries[i].name && std::strcmp(table.entries[i].name, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Keeps the pointer without copying, so the table must outlive its use here. The variable and
// function arrays end at a null pointer rather than at a count.
void Code_SetNativeTable(const NativeCodeTable* table) {
  g_pNativeTable = table;
  if (!table) return;
  if (table->variables) {
    for (VariableRef** v = table->variables; *v; ++v) (*v)->id = -1;
  }
  if (table->functions) {
    for (FunctionRef** f = table->functions; *f; ++f) (*f)->id = 0;
  }
  // Runs after the resets so that a reference also listed among the functions ends with its entry
  // id instead of 0. Entry 5, for example, gets id 100005.
  for (uint32_t i = 0; table->entries && i < table->count; ++i) {
    if (table->entries[i].ref) table->entries[i].ref->id = 100000 + static_cast<int32_t>(i);
  }
}

const NativeCodeTable* Code_GetNativeTable() { return g_pNativeTable; }

void Code_InitNativeLink(NativeCodeLink* link) {
  static VariableRef* s_noVariables[] = {nullptr};
  static FunctionRef* s_noFunctions[] = {nullptr};
  const NativeCodeTable empty{};
  const NativeCodeTable& t = g_pNativeTable ? *g_pNativeTable : empty;

  link->gameData = t.gameData;
  link->gameDataSize = t.gameData ? t.gameDataSize : 0;
  link->globalVariableCount = t.variableCount + kNativeCodeVariableSlots;
  link->instanceVariableCount = t.variableCount + kNativeCodeVariableSlots;
  link->codeEntryCount = t.entries ? t.count : 0;
  link->variables = t.variables ? t.variables : s_noVariables;
  link->functions = t.functions ? t.functions : s_noFunctions;
  link->entries = t.entries;
  link->stackTraceHead = &g_pScriptFrameHead;
}

NativeCodeLink* Code_CreateNativeLink() {
  Code_FreeNativeLink();
  auto* link = static_cast<NativeCodeLink*>(MemoryManager_Alloc(sizeof(NativeCodeLink), __FILE__, __LINE__, true));
  if (!link) return nullptr;
  Code_InitNativeLink(link);
  g_pNativeCodeLink = link;
  return link;
}

void Code_FreeNativeLink() {
  MemoryManager_Free(g_pNativeCodeLink);
  g_pNativeCodeLink = nullptr;
}

const NativeCodeEntry* Code_GetEntry(int32_t index) {
  const NativeCodeLink* link = g_pNativeCodeLink;
  // The negative test must come before the cast, since -1 would turn into a huge unsigned index.
  if (!link || !link->entries || index < 0 || static_cast<uint32_t>(index) >= link->codeEntryCount) return nullptr;
  return &link->entries[index];
}

// Returns an empty string when the slot fits or no link exists. Otherwise the text is a predicate
// for the caller to put a subject before, such as "names code index 3 (csl_Room_A), which is room
// creation code, not a script".
std::string Code_SlotProblem(int32_t index, NativeCodeKind kind) {
  const NativeCodeLink* link = g_pNativeCodeLink;
  if (!link) return std::string();
  const NativeCodeEntry* entry = Code_GetEntry(index);
  if (!entry) {
    return "names code index " + std::to_string(index) + ", which has no compiled code (the game has " +
           std::to_string(link->codeEntryCount) + ")";
  }
  const NativeCodeKind is = NativeCode_KindOf(entry->name);
  if (is == kind) return std::string();
  return "names code index " + std::to_string(index) + " (" + (entry->name ? entry->name : "no name") +
         "), which is " + NativeCode_KindText(is) + ", not " + NativeCode_KindText(kind);
}

// ---------------------------------------------------------------------------

CCode::CCode(int32_t index, uint8_t kind) {
  // Clearing the sign bit keeps the stored index non-negative: -1 becomes 2147483647.
  m_index = index & 0x7fffffff;
  m_pEntry = Code_GetEntry(m_index);
  if (m_pEntry && m_pEntry->name) m_pName = m_pEntry->name;
  m_scriptForm = NativeCode_IsScriptForm(m_pName) ? 1 : 0;
  // Stored one higher than the argument, so only objects made with kind 0 pass the native path's
  // test for 1 in Code_Execute.
  m_kind = kind + 1;
  m_compiled = 1;
  if (m_index >= 0) {
    m_pNext = g_pCodeList;
    g_pCodeList = this;
    ++g_CodeListCount;
  }
}

CCode::~CCode() {
  // Breakpoints in this code go with it: nothing may write there later.
  if (m_pVMBuffer) Breakpoints_ForgetCode(m_pVMBuffer->m_pCode, m_pVMBuffer->m_size);
  delete m_pVMBuffer;
  delete m_pLineTable;
  if (m_notListed) return;
  // Walks the links themselves rather than the objects, so removing the head needs no special
  // case.
  for (CCode** link = &g_pCodeList; *link; link = &(*link)->m_pNext) {
    if (*link == this) {
      *link = m_pNext;
      --g_CodeListCount;
      break;
    }
  }
}

// Created on first request and then reused, so repeated calls give the same object.
TGObjectBase* CCode::GetPrototype() {
  if (!m_pPrototype) m_pPrototype = Code_NewConstructorPrototype();
  return m_pPrototype;
}

CCode* Code_ListHead() { return g_pCodeList; }
int32_t Code_ListCount() { return g_CodeListCount; }

// Appends a slot and returns its position. An index of -1 stores a null slot, which still takes up
// a position and makes Code_Get return null there.
int32_t Code_Add(int32_t index, uint8_t kind) {
  if (g_CodeTableCount + 1 > g_CodeTableCapacity) {
    // Grows by about half, so 10 becomes 15. An empty table starts at the link's entry count when
    // there is one, and the last check guarantees room for the new slot.
    int32_t capacity = (3 * g_CodeTableCapacity + 1) / 2;
    if (capacity == 0 && g_pNativeCodeLink) capacity = static_cast<int32_t>(g_pNativeCodeLink->codeEntryCount);
    if (capacity < g_CodeTableCount + 1) capacity = g_CodeTableCount + 1;
    auto* grown = static_cast<CCode**>(
        MemoryManager_Realloc(g_ppCodeTable, sizeof(CCode*) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!grown) return 0;
    // Replaced only after the reallocation succeeded, so a failure leaves the old table and its
    // capacity in use.
    g_ppCodeTable = grown;
    g_CodeTableCapacity = capacity;
  }
  const int32_t at = g_CodeTableCount++;
  g_ppCodeTable[at] = index == -1 ? nullptr : new CCode(index, kind);
  return at;
}

CCode* Code_Get(int32_t i) {
  if (i < 0 || i >= g_CodeTableCount) return nullptr;
  return g_ppCodeTable[i];
}

int32_t Code_GetCount() { return g_CodeTableCount; }

void Code_FreeTable() {
  // Deleting a null slot does nothing. Each real object takes itself off the code list in its
  // destructor.
  for (int32_t i = 0; i < g_CodeTableCount; ++i) delete g_ppCodeTable[i];
  MemoryManager_Free(g_ppCodeTable);
  g_ppCodeTable = nullptr;
  g_CodeTableCount = 0;
  g_CodeTableCapacity = 0;
}

// Returns true on every path, even when execution is switched off or there is nothing to run, so
// the return value does not tell whether code ran.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t /*argc*/) {
  if (g_CommandLine.codeExecution == 0) return true;
  g_RuntimePendingError = false;
  if (code && code->m_pVMBuffer) {
    ProfilerScope profiler(1, code->m_index);  // category 1: a code run
    if (g_CommandLine.trace && g_pDebugConsole) g_pDebugConsole->Output("script = %s\n", code->m_pName);
    // The run's top item is a value only when the code leaves one: raw
    // numbers never reach the caller as a value.
    code->m_pVMBuffer->PrepareCode();
    const bool value = code->m_pVMBuffer->m_endsWithValue;
    RValue scratch;
    scratch.flags = 0;
    RValue_InitUndefined(&scratch);
    // The caller's result is passed only when the code ends with a value; otherwise the run writes
    // to scratch and the result stays untouched.
    VM_ExecuteBuffer(code->m_pVMBuffer, code->m_pName, self, other, result && value ? result : &scratch, nullptr, 0,
                     nullptr, code->m_argCount, code);
    // Without a value, scratch may hold a raw number that must not be released as one. When the
    // result took the value, scratch is still undefined here.
    if (value) RValue_Free(&scratch);
    return true;
  }
  if (!code || code->m_kind != 1 || !code->m_pEntry || !code->m_pEntry->fn) return true;
  ProfilerScope profiler(1, code->m_index);  // category 1: a code run
  if (code->m_scriptForm) {
    RValue scratch;
    RValue_InitUndefined(&scratch);
    // Script functions need somewhere to write, so a caller that wants no result gets a temporary
    // that is released after the call.
    RValue* out = result ? result : &scratch;
    code->m_pEntry->ScriptFn()(self, other, out, 0, nullptr);
    if (!result) RValue_Free(&scratch);
  } else {
    // Event functions take no result argument, so the caller's result keeps its earlier content.
    code->m_pEntry->EventFn()(self, other);
  }
  return true;
}

bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t argc) {
  return Code_Execute(self, other, code, result, argc);
}
