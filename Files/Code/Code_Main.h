// The bridge between the game's compiled scripts and the runtime: the native
// code table the compiled side publishes, the link record the loader keeps,
// and code objects (CCode) bound to compiled functions by code index.
//
// The compiled side lists every compiled function in ONE table, in code-index
// order: the position of an entry is the code index the data file uses for it.
// The data-file writer takes its code indices from the same table
// (NativeCodeTable_IndexOf), so the game and its data file cannot drift apart.
//
//   static FunctionRef s_refEasing{"csl_Script_Easing", 0};
//   static const NativeCodeEntry s_code[] = {
//     NativeCode_Event("csl_Object_o_ball_Create_0", csl_Object_o_ball_Create_0),
//     NativeCode_Script("csl_Script_Easing", csl_Script_Easing, &s_refEasing),
//   };
//   static VariableRef* s_vars[] = {&g_VAR_score, nullptr};
//   static FunctionRef* s_funcs[] = {&g_FUNC_NewCSLArray, nullptr};
//   const NativeCodeTable g_GameCode{s_code, 2, s_vars, s_funcs};
//   ... Code_SetNativeTable(&g_GameCode) before the game is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CInstance;
class TGObjectBase;
struct RValue;
struct ScriptFrame;
class VMBuffer;

// Script form: scripts, global-initialisation bodies and methods. argv holds
// argc pointers to the argument values (not owned); the function writes its
// return value into result and returns result.
using PFUNC_Script = RValue* (*)(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv);
// Event form: object events, room and instance creation code.
using PFUNC_Event = void (*)(CInstance* self, CInstance* other);
// Either form, stored untyped; the entry's name tells which one it is.
using PFUNC_Code = void (*)();

// A name the compiled code links by id. Variable ids start at -1; function
// ids are filled by name at load.
struct FunctionRef {
  const char* name;
  int32_t id;
};
struct VariableRef {
  const char* name;
  int32_t id;
};

struct NativeCodeEntry {
  const char* name;  // "csl_Object_o_ball_Create_0", "csl_Script_Easing", ...
  PFUNC_Code fn;
  FunctionRef* ref;  // the function as a value, or null

  PFUNC_Script ScriptFn() const { return reinterpret_cast<PFUNC_Script>(fn); }
  PFUNC_Event EventFn() const { return reinterpret_cast<PFUNC_Event>(fn); }
};

inline NativeCodeEntry NativeCode_Script(const char* name, PFUNC_Script fn, FunctionRef* ref = nullptr) {
  return NativeCodeEntry{name, reinterpret_cast<PFUNC_Code>(fn), ref};
}
inline NativeCodeEntry NativeCode_Event(const char* name, PFUNC_Event fn, FunctionRef* ref = nullptr) {
  return NativeCodeEntry{name, reinterpret_cast<PFUNC_Code>(fn), ref};
}

// True when a compiled function of this name uses the script form: the name
// begins with "csl_Script" or "csl_GlobalScript".
bool NativeCode_IsScriptForm(const char* name);

// What a compiled function is, told by its name's prefix. The data file names
// code by index in slots that each run one kind of code on one kind of
// receiver; the loaders check the kind, so that no function is handed a
// receiver it was not compiled for.
enum class NativeCodeKind {
  kOther,         // none of the names below (instance creation code and the like)
  kObjectEvent,   // "csl_Object_": an object's event, run on an instance
  kRoomCreation,  // "csl_Room_": a room's creation code, run on a plain struct
  kScript,        // "csl_Script_": a script
  kMethod,        // "csl_Script_anon@": a method, run on what it is bound to
  kGlobalScript,  // "csl_GlobalScript_": a script file's global initialisation, run on the global object
};
NativeCodeKind NativeCode_KindOf(const char* name);
// "an object event", "room creation code", ... for messages.
const char* NativeCode_KindText(NativeCodeKind kind);

// What the compiled side publishes.
struct NativeCodeTable {
  const NativeCodeEntry* entries = nullptr;  // code-index order
  uint32_t count = 0;
  VariableRef** variables = nullptr;         // null-terminated, or null
  FunctionRef** functions = nullptr;         // null-terminated, or null
  int32_t variableCount = 0;                 // added to the 750 variable slots
  const void* gameData = nullptr;            // an embedded data file, or null
  uint32_t gameDataSize = 0;
};

// The code index of the first entry with this exact name, -1 when none.
int32_t NativeCodeTable_IndexOf(const NativeCodeTable& table, const char* name);

// Publishes the compiled side's table and puts its references into their
// state before load: variable ids -1, function ids 0, and the id of each
// entry's own reference 100000 + its code index. Null withdraws the table.
void Code_SetNativeTable(const NativeCodeTable* table);
const NativeCodeTable* Code_GetNativeTable();

// Variable slots the compiled code needs beyond its own count.
constexpr int32_t kNativeCodeVariableSlots = 750;

// The link record the loader keeps for the run.
struct NativeCodeLink {
  const void* gameData;             // null: the data file is read from disk
  uint32_t gameDataSize;            // read only when gameData is set
  int32_t globalVariableCount;      // global variable slots
  int32_t instanceVariableCount;    // instance variable slots
  uint32_t codeEntryCount;          // number of code indices
  VariableRef** variables;          // null-terminated
  FunctionRef** functions;          // null-terminated
  const NativeCodeEntry* entries;   // codeEntryCount entries
  ScriptFrame** stackTraceHead;     // the global head of the stack-trace list
};

// The record of the running game; null before load and after shutdown.
extern NativeCodeLink* g_pNativeCodeLink;

// Fills the record from the published table (an empty one when none is).
void Code_InitNativeLink(NativeCodeLink* link);
// Allocates the record, fills it and makes it g_pNativeCodeLink.
NativeCodeLink* Code_CreateNativeLink();
// Frees g_pNativeCodeLink (shutdown).
void Code_FreeNativeLink();
// Entry number `index` of the link, or null when there is no link or the
// index is not below its code entry count.
const NativeCodeEntry* Code_GetEntry(int32_t index);
// Why code index `index` cannot fill a slot that runs code of `kind`, worded
// to follow "<slot> " ("names code index 3 (csl_Object_o_ball_Create_0),
// which is an object event, not room creation code"); empty when it can, or
// when no link is loaded (then no code runs at all).
std::string Code_SlotProblem(int32_t index, NativeCodeKind kind);

// ---------------------------------------------------------------------------
// Code objects.

class CCode {
 public:
  // Binds code entry number `index` (bit 31 cleared). Kind argument 0 gives
  // kind 1. An index of 0 or more puts the object at the head of the list.
  CCode(int32_t index, uint8_t kind);
  virtual ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  CCode* m_pNext = nullptr;               // list of all code objects, newest first
  int32_t m_kind = 0;                     // 1: code
  uint8_t m_compiled = 0;                 // 1
  const char* m_pText = "";               // source text: empty for compiled code
  const char* m_pTextCopy = "";
  const char* m_pName = "";               // the bound entry's name
  int32_t m_index = 0;                    // code index
  const NativeCodeEntry* m_pEntry = nullptr;  // null when the index names no entry
  uint8_t m_notListed = 0;                // set: the destructor does not unlink
  int32_t m_scriptForm = 0;               // 1: script form, 0: event form
  TGObjectBase* m_pStatic = nullptr;      // the function's static struct, made on demand
  TGObjectBase* m_pPrototype = nullptr;   // what a constructor gives its structs, made on demand
  // Bytecode (none for compiled code): the code buffer and its line table
  // (both owned), the source text the lines refer to, the declared argument
  // and local counts. Code with a buffer runs through the interpreter.
  VMBuffer* m_pVMBuffer = nullptr;
  VMBuffer* m_pLineTable = nullptr;
  const char* m_pSource = nullptr;
  int32_t m_argCount = 0;
  int32_t m_localCount = 0;

  // The prototype a constructor function gives the structs it builds.
  TGObjectBase* GetPrototype();
};

// The list of code objects (newest first) and its count.
CCode* Code_ListHead();
int32_t Code_ListCount();

// Appends a code object for `index` (a null slot for -1) to the code table;
// its position, 0 when the table cannot grow.
int32_t Code_Add(int32_t index, uint8_t kind);
// Entry i of the code table; null when i is negative or not below the count.
CCode* Code_Get(int32_t i);
int32_t Code_GetCount();
// Deletes every code object of the code table and frees it.
void Code_FreeTable();

// Runs a code object on (self, other); always true. With "-oldexec" nothing
// runs. argc is not passed on: script-form code gets no arguments. Code with
// a bytecode buffer runs through the interpreter (VM_ExecuteBuffer).
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t argc);
// The entry point of events, room start and game end.
bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t argc);
