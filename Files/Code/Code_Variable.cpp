// Variable name tables: ids from names and names from ids.
#include "Code/Code_Variable.h"

#include <cstring>

#include "Code/Code_BuiltinVariables.h"
#include "DataFile/DataFile_GameFile.h"
#include "Hash/Hash_RobinHood.h"
#include "MemoryManager/MemoryManager.h"

// Gives variable names numeric ids and reads and writes variables by id on instances, structs and
// the global object. A new name takes one position in two name tables and an entry in the
// name-to-id map, so ids and names can be turned into each other. A read resolves its target
// number to an object, finds the slot there or along its prototypes, and hands it to
// Array_GetElement; a write ends in Array_SetElement unless a built-in variable takes it. Failed
// reads leave their cause in g_VariableNotFound and g_ArrayRangeError, which must be cleared
// before a read because the error text is chosen from them.
int32_t g_VariableGlobalCount = 0;
// Chooses which of the two tables Variable_GetName reads; both are filled either way.
bool g_VariableNewLayout = true;
// Goes up when the name map is reset or the tables are freed, not when a name is added. An id
// remembered under an older epoch may stand for another name now.
uint32_t g_VariableNameEpoch = 1;

namespace {

// Null becomes an owned empty text, so the result is a block of its own whatever came in.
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
  // One past the highest position stored, not a count of names: storing at 5 in an empty table
  // makes it 6, with positions 0 to 4 null.
  int32_t used = 0;

  void Free() {
    for (int32_t i = 0; i < used; ++i) MemoryManager_Free(names[i]);
    MemoryManager_Free(names);
    names = nullptr;
    capacity = used = 0;
  }
  // Grows to exactly `want` and never shrinks. The new tail must be zeroed, because StoreAt frees
  // whatever pointer it finds at a position and At returns null for a gap.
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
    // From capacity 4 this gives 7; when position 10 is wanted, 7 is still too small and the next
    // line takes 11.
    int32_t grown = (capacity * 3 + 2) / 2;
    if (grown <= at) grown = at + 1;
    Reserve(grown);
  }
  // Stores a copy at `at`, replacing what was there; raises `used` past it.
  void StoreAt(int32_t at, const char* name) {
    Ensure(at);
    // The old copy goes before the new one is made, so `name` must not point at the entry being
    // replaced.
    MemoryManager_Free(names[at]);
    names[at] = CopyText(name);
    if (used <= at) used = at + 1;
  }
  // Null stands both for a position out of range and for a gap.
  const char* At(int32_t at) const { return at >= 0 && at < used ? names[at] : nullptr; }
};

NameTable g_GlobalNames;    // the compiled scripts' global variable names, in order
NameTable g_InstanceNames;  // position k names id 100000 + k (new layout)
NameTable g_LegacyNames;    // position k names id 100000 + k (old layout)
// Positions in use when the mark was set; names added later lie at or past it.
int32_t g_GameNameCount = 0;  // Variable_MarkGameNames

// Name -> id. Keys are the map's own copies, freed by the callback when an
// entry is replaced or the map is destroyed.
StringIndexMap g_InstanceNameMap;

void FreeMapKey(const char** key, StringIndexMap::Entry*) { MemoryManager_Free(const_cast<char*>(*key)); }

// Destroy comes first, so that the old keys are released, and the callback is set before anything
// is inserted, so that each new key has something to free it.
void ResetInstanceMap() {
  ++g_VariableNameEpoch;
  g_InstanceNameMap.Destroy();
  g_InstanceNameMap.SetReplaceCallback(FreeMapKey);
  g_InstanceNameMap.Init(8);
}

// A new name: the next position free in both tables.
int32_t AddNewName(const char* name) {
  // The id lies past the longer table, so no stored name is overwritten. Storing it also fills the
  // map, so the next lookup of the same name finds this id.
  const int32_t id = Variable_NextNewNameId();
  Variable_StoreNameAt(name, id);
  return id;
}

CodeLocals* g_pLocals = nullptr;
// Rows started so far, not the count the file announced; FreeLocals depends on that.
int32_t g_LocalsCount = 0;

// Goes by g_LocalsCount and each row's count, which the loader raises step by step, so it also
// cleans up after a load that stopped half way.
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

// One byte for each id, counted from kVariableIdBase; null until the flags are first set up.
uint8_t* g_pGlobalFlags = nullptr;
int32_t g_GlobalFlagCount = 0;
// The size Variable_Global_Init makes. Variable_Global_SetFlags can install another, so range
// checks use g_GlobalFlagCount instead.
constexpr int32_t kGlobalFlagCount = 10000;

}  // namespace

// The two counts only reserve room; `used` starts at 0. The legacy table keeps its names, and ids
// for new names still start past them.
void Variable_InitNameTables(int32_t globalCount, int32_t instanceCount) {
  g_GameNameCount = 0;
  g_GlobalNames.Free();
  g_InstanceNames.Free();
  g_GlobalNames.Reserve(globalCount > 0 ? globalCount : 0);
  g_InstanceNames.Reserve(instanceCount > 0 ? instanceCount : 0);
  ResetInstanceMap();
}

// The map is left without entries; Variable_MapInstanceName sets it up again on the next name. The
// global flags are not touched here.
void Variable_FreeNameTables() {
  ++g_VariableNameEpoch;
  g_GameNameCount = 0;
  g_GlobalNames.Free();
  g_InstanceNames.Free();
  g_LegacyNames.Free();
  g_InstanceNameMap.Destroy();
  FreeLocals();
}

// The loader's name resolution is the instance-name lookup: a name seen
// before (a global resolved earlier included) keeps its id.
int32_t Variable_ResolveName(const char* name) { return Variable_FindOrAddInstanceName(name); }

// Built-in names win here, then the first match of a linear scan over the legacy table, which
// skips gaps. An unknown name is added, so only a null name gives -1.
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
  // The map is asked before the built-ins, the reverse of the legacy lookup: a name mapped to an
  // id of its own keeps it even if a built-in has the same name.
  const int32_t known = Variable_FindInstanceName(name);
  if (known >= 0) return known;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return AddNewName(name);
}

int32_t Variable_FindInstanceName(const char* name) {
  if (!name) return -1;
  const auto* entry = g_InstanceNameMap.FindEntry(name);
  // A negative id stored in the map reads as not found.
  return entry && entry->value >= 0 ? entry->value : -1;
}

int32_t Variable_FindInstanceName(void*, const char* name) { return Variable_FindInstanceName(name); }

void Variable_MapInstanceName(const char* name, int32_t id) {
  if (!name) return;
  // The map is made on first use, so names can be added without Variable_InitNameTables having
  // run.
  if (!g_InstanceNameMap.m_entries) ResetInstanceMap();
  char* copy = CopyText(name);
  // The map owns the copy once Insert answers true; otherwise it is still ours to free.
  if (!g_InstanceNameMap.Insert(copy, id)) MemoryManager_Free(copy);
}

// Keeps both tables and the map in step. Null names and ids in the built-in range are ignored
// without a report.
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
  // An id of kVariableIdBase or more gives a printable text even when its position is empty, so
  // callers cannot tell an unknown id by a null.
  return name ? name : "<unknown variable>";
}

// Only looks up, never adds. Built-ins are found for any kind; other names only for kinds 0, 1, 2
// and 4, and -1 means not found.
int32_t Variable_FindIndex(const char* name, int32_t kind) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return Variable_FindInstanceName(name);
  return -1;
}

int32_t Variable_GetInstanceNameCount() { return g_InstanceNames.used; }
int32_t Variable_GetLegacyNameCount() { return g_LegacyNames.used; }

// Uses the longer table because a new name is stored at the same position in both: with 3 and 5
// positions used the next id is kVariableIdBase + 5, and the shorter table gets a gap.
int32_t Variable_NextNewNameId() {
  return kVariableIdBase + (g_InstanceNames.used > g_LegacyNames.used ? g_InstanceNames.used : g_LegacyNames.used);
}

void Variable_MarkGameNames() { g_GameNameCount = Variable_NextNewNameId() - kVariableIdBase; }
int32_t Variable_GetGameNameCount() { return g_GameNameCount; }

// Reads a 4-byte row count, then for each row a 4-byte number of locals, a 4-byte name offset and
// 8 bytes per local. One row with two locals thus takes 4 + 8 + 16 = 28 bytes. The earlier rows
// are dropped at the start, and a failure leaves none, so the list is complete or empty.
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
  // Compares n with what is left instead of adding it to `at`, since that sum could wrap around.
  auto fits = [&](size_t at, size_t n) { return at <= end && n <= end - at; };
  auto nameAt = [&](uint32_t nameOffset) -> const char* {
    // Offset 0 means no name. Null for any other offset means the text lies outside the file,
    // which the callers below turn into an error.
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
    // A count above INT32_MAX turns negative in the cast and is refused here. The product is taken
    // in 64 bits so it cannot overflow, and this one check covers all the reads of the inner loop.
    if (locals < 0 || static_cast<uint64_t>(locals) * 8 > end - at) {
      return fail(at - 8, "code-locals name list runs past the chunk");
    }
    // `at` has already passed the row's 8 bytes, so at - 4 is where the name offset stands and at
    // - 8 where the count does.
    if (codeName != 0 && !nameAt(codeName)) return fail(at - 4, "code-locals name lies outside the file");
    // The row is counted before it is filled, so that a failure further down frees what it already
    // holds.
    CodeLocals& row = g_pLocals[g_LocalsCount++];
    row.codeName = CopyText(nameAt(codeName));
    row.names = static_cast<char**>(
        MemoryManager_Alloc(sizeof(char*) * static_cast<size_t>(locals ? locals : 1), __FILE__, __LINE__, true));
    for (int32_t j = 0; j < locals; ++j) {
      // The name offset is the second half of the 8-byte entry; the first half is not used.
      const uint32_t localName = image.U32(at + 4);
      if (localName != 0 && !nameAt(localName)) return fail(at + 4, "local variable name lies outside the file");
      // A local without a name stays null, while a row without a name gets an empty text.
      row.names[j] = localName ? CopyText(nameAt(localName)) : nullptr;
      // Raised after each name, so a failure at the third name frees exactly the two stored before
      // it.
      row.count = j + 1;
      at += 8;
    }
  }
  return true;
}

int32_t Code_GetLocalsCount() { return g_LocalsCount; }
// The pointer holds until the next load or until the name tables are freed.
const CodeLocals* Code_GetLocals(int32_t i) { return i >= 0 && i < g_LocalsCount ? &g_pLocals[i] : nullptr; }

void Variable_Global_Init() {
  auto* flags = static_cast<uint8_t*>(MemoryManager_Realloc(g_pGlobalFlags, kGlobalFlagCount, __FILE__, __LINE__));
  // When no memory is had, the earlier block and its count stay in force, which is why the result
  // is not put in g_pGlobalFlags directly.
  if (!flags) return;
  g_pGlobalFlags = flags;
  g_GlobalFlagCount = kGlobalFlagCount;
  // Clears every flag, including those set before a repeated call.
  std::memset(g_pGlobalFlags, 0, kGlobalFlagCount);
}

// An id below kVariableIdBase or past the block counts as not global.
bool Variable_IsGlobalVar(int32_t id) {
  const int32_t k = id - kVariableIdBase;
  return k >= 0 && k < g_GlobalFlagCount && g_pGlobalFlags[k] != 0;
}

void Variable_Global_SetFlag(int32_t id, bool global) {
  const int32_t k = id - kVariableIdBase;
  // A flag outside the block is dropped silently: with 10000 flags, kVariableIdBase + 9999 is the
  // last id that can be marked.
  if (k >= 0 && k < g_GlobalFlagCount) g_pGlobalFlags[k] = global ? 1 : 0;
}

void Variable_Global_FreeFlags() {
  MemoryManager_Free(g_pGlobalFlags);
  g_pGlobalFlags = nullptr;
  g_GlobalFlagCount = 0;
}

// ---------------------------------------------------------------------------
// The global object and reads and writes by id.

#include <cstdio>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"

// Set when a target resolves to no object; the error reports use it to choose their message.
bool g_VariableNotFound = false;

namespace {

// The object holding the slot being read, which may be a prototype of the object asked; null when
// no slot is being read.
TGObjectBase* g_pCurrentSlotOwner = nullptr;

// Publishes the slot owner for the duration of one read.
class SlotOwnerScope {
 public:
  // The previous owner is kept and put back, so a read made inside another one does not lose the
  // outer owner.
  explicit SlotOwnerScope(TGObjectBase* owner) : m_saved(g_pCurrentSlotOwner) { g_pCurrentSlotOwner = owner; }
  ~SlotOwnerScope() { g_pCurrentSlotOwner = m_saved; }
  SlotOwnerScope(const SlotOwnerScope&) = delete;
  SlotOwnerScope& operator=(const SlotOwnerScope&) = delete;

 private:
  TGObjectBase* m_saved;
};

bool IsInstance(const TGObjectBase* object) { return object && object->m_kind == OBJECT_KIND_INSTANCE; }

// An instance built-in: a registered id below I read or written on an instance.
bool IsInstanceBuiltin(const TGObjectBase* object, int32_t id) {
  return IsInstance(object) && Variable_BuiltIn_IsInstanceVar(id);
}

// The object's own slot for id: its flat slot array first, then its map.
RValue* OwnSlot(TGObjectBase* object, int32_t id) {
  // An id within the flat range never reaches the map, and its slot counts as found even while it
  // holds no value, so prototypes are not searched for it.
  if (object->m_pFlatSlots && id >= 0 && id < object->m_numFlatSlots) return &object->m_pFlatSlots[id];
  // FindOwnVar's lookup, inlined: every member read and write comes here.
  return object->m_pPropertyMap ? object->m_pPropertyMap->Find(id) : nullptr;
}

// A target value as a target number.
int32_t TargetNumber(const RValue* target) {
  switch (RValue_GetKind(target)) {
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
      // Only the low 32 bits count: the int64 4294967301 becomes 5.
      return static_cast<int32_t>(static_cast<uint32_t>(target->v64));
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double d = target->val;
      // The test is negated so that NaN fails it too, since casting NaN or an out-of-range number
      // is undefined. 3e9 gives INT32_MAX and NaN gives INT32_MIN.
      if (!(d >= -2147483648.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;  // NaN too
      return static_cast<int32_t>(d);
    }
    default:
      return RValue_ToInt32(target);
  }
}

// Kinds whose bits can be taken as a target number. Callers that use this refuse the rest, while
// Variable_GetFromTarget and Variable_SetSlotOnTarget let TargetNumber convert them.
bool IsNumberLike(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

const char* ObjectNameOr(int32_t objectIndex, const char* none) {
  const char* name = Runtime_Services().ObjectName(objectIndex);
  return name ? name : none;
}

// Both must be reset before a read, or a failure left from an earlier one would choose the wrong
// message.
void ClearReadFailure() {
  g_VariableNotFound = false;
  Array_ClearRangeError();
}

// The failure report shared by the target reads, once the read itself is known
// to have failed.
void ReportTargetFailure(int32_t target, int32_t id, int32_t arrayIndex) {
  // A range error is reported ahead of a missing instance.
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayRangeError.m_index,
                  g_ArrayRangeError.m_length, target, id, id, arrayIndex);
  } else if (g_VariableNotFound) {
    Runtime_Error("Unable to find any instance for object index '%d' name '%s'", target,
                  ObjectNameOr(target, "<undefined>"));
  } else {
    Runtime_Error("Variable Get %d (%d, %d)", target, id, arrayIndex);
  }
}

}  // namespace

TGObjectBase* Variable_GetLastAccessObject() { return g_pCurrentSlotOwner; }

TGObjectBase* Variable_CreateGlobalObject(int32_t slotCount) {
  // A repeated call returns the existing object and ignores slotCount.
  if (g_GlobalObject) return g_GlobalObject;
  TGObjectBase* global = TGObjectBase::Alloc(slotCount > 0 ? slotCount : 0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  global->m_pPrototype = JS_CreateObjectPrototype();
  global->m_flags |= OBJFLAG_EXTENSIBLE;
  g_GlobalObject = global;
  // As a root, the object is kept by the collector even when no other value refers to it.
  GC_AddToRoot(global);
  auto* container = new GCObjectContainer();
  global->SetPropObject("@@ObjectContainer@@", container, 0);
  return global;
}

// Returns false with `out` unset when the object is null or a plain read finds nothing. With
// forWrite a missing variable is created as an array on the object itself.
bool Variable_GetFromObject(TGObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite,
                            bool grow) {
  if (!object) {
    RValue_InitUnset(out);
    return false;
  }
  // Instance built-ins have a getter instead of a slot, so this must come before any slot lookup.
  if (IsInstanceBuiltin(object, id)) return g_BuiltinVariables[id].getter(AsInstance(object), arrayIndex, out);

  TGObjectBase* owner = object;
  RValue* slot = OwnSlot(object, id);
  // The nearest object in the chain wins, and `owner` follows the slot so that the right holder is
  // published.
  for (TGObjectBase* p = object->m_pPrototype; !slot && p; p = p->m_pPrototype) {
    slot = OwnSlot(p, id);
    owner = p;
  }
  if (!slot) {
    if (!forWrite) {
      RValue_InitUnset(out);
      return false;
    }
    // The search left `owner` at the last prototype; the new slot belongs to the object itself.
    owner = object;
    slot = object->FindOrAllocVar(id);
    slot->flags = 0;
    RValue_InitUnset(slot);
    RefArray* array = RValue_InitArray(slot);
    // Tells the collector that the object now refers to the new array.
    GC_WriteBarrier(object, array->m_pOwnerObject);
  }
  SlotOwnerScope scope(owner);
  // Array_GetElement gets the object the read was asked of, even when the slot is a prototype's.
  return Array_GetElement(out, slot, object, arrayIndex, forWrite, grow);
}

// The same search as Variable_GetFromObject, but it neither reads nor creates. Null can also mean
// an instance built-in, which has to be read through its getter.
RValue* Variable_FindReadSlotSlow(TGObjectBase* object, int32_t id) {
  if (!object || IsInstanceBuiltin(object, id)) return nullptr;
  RValue* slot = OwnSlot(object, id);
  for (TGObjectBase* p = object->m_pPrototype; !slot && p; p = p->m_pPrototype) slot = OwnSlot(p, id);
  return slot;
}

bool Variable_GetFromTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow) {
  if (RValue_GetKind(target) != VALUE_OBJECT) {
    // The number path clears the failure state and reports by itself.
    return Variable_GetOnTargetId(TargetNumber(target), id, arrayIndex, out, forWrite, grow);
  }
  ClearReadFailure();
  TGObjectBase* object = target->pObj;
  if (Variable_GetFromObject(object, id, arrayIndex, out, forWrite, grow)) return true;
  const int32_t objectIndex = Runtime_Services().ObjectIndexOf(object);
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayRangeError.m_index,
                  g_ArrayRangeError.m_length, objectIndex, id, id, arrayIndex);
  } else if (g_VariableNotFound) {
    Runtime_Error("Unable to find any instance for object index '%d' name '%s'", objectIndex,
                  ObjectNameOr(objectIndex, "<undefined>"));
  } else {
    Runtime_Error("Unable to get variable %s from object %p\n", Variable_GetName(id), static_cast<void*>(object));
  }
  return false;
}

// Reads from one object only: for an object index or kTarget_All, the first instance found.
// Negative targets not handled below leave `object` null and end in the error report.
bool Variable_GetOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow) {
  ClearReadFailure();
  TGObjectBase* object = nullptr;
  if (target >= kTarget_InstanceIdBase) {
    object = Runtime_Services().FindInstance(target);
    if (!object) return true;  // gone: the value is left as it was
  } else if (target >= 0) {
    object = Runtime_Services().FirstOfObject(target);
    if (!object) return true;
  } else if (target == kTarget_Global) {
    object = g_GlobalObject;
  } else if (target == kTarget_Noone) {
    // Reading from no one succeeds and gives undefined, after releasing what `out` held.
    RValue_Free(out);
    RValue_InitUndefined(out);
    return true;
  } else if (target == kTarget_All) {
    bool hasRoom = false;
    object = Runtime_Services().FirstActive(&hasRoom);
    // Without a room the read fails silently; a room without instances goes on to the report.
    if (!hasRoom) return false;
  }
  if (object && Variable_GetFromObject(object, id, arrayIndex, out, forWrite, grow)) return true;
  ReportTargetFailure(target, id, arrayIndex);
  return false;
}

// Unlike Variable_GetOnTargetId, a target that cannot be found is a failure here, recorded in
// g_VariableNotFound and left for the caller to report.
bool Variable_GetOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow) {
  g_VariableNotFound = false;
  TGObjectBase* object = nullptr;
  if (target == kTarget_All) {
    bool hasRoom = false;
    object = Runtime_Services().FirstActive(&hasRoom);
  } else if (target >= kTarget_InstanceIdBase) {
    object = Runtime_Services().FindInstance(target);
  } else if (target >= 0) {
    object = Runtime_Services().FirstOfObject(target);
  } else if (target == kTarget_Global) {
    object = g_GlobalObject;
  } else if (target == kTarget_Noone) {
    RValue_Free(out);
    RValue_InitUndefined(out);
    return true;
  }
  if (!object) {
    g_VariableNotFound = true;
    return false;
  }
  return Variable_GetFromObject(object, id, arrayIndex, out, forWrite, grow);
}

bool Variable_GetFromTargetOrSelf(RValue* target, int32_t id, int32_t arrayIndex, RValue* out, CInstance* self,
                                  CInstance* other) {
  if (RValue_GetKind(target) == VALUE_OBJECT) {
    // A failed read on an object value raises no error here; only number targets are reported.
    return Variable_GetFromObject(target->pObj, id, arrayIndex, out, false, false);
  }
  if (!IsNumberLike(target)) return false;
  int32_t n = TargetNumber(target);
  // Self and other are turned into the id of the instance passed in, because Variable_GetOnId does
  // not know them. Without that instance the number stays as it is and the read fails as not
  // found.
  if (n == kTarget_Self && self) {
    n = Runtime_Services().IdOf(AsObject(self));
  } else if (n == kTarget_Other && other) {
    n = Runtime_Services().IdOf(AsObject(other));
  }
  if (Variable_GetOnId(n, id, arrayIndex, out, false, false)) return true;
  ReportTargetFailure(n, id, arrayIndex);
  return false;
}

bool Variable_SetOnObject(TGObjectBase* object, int32_t id, int32_t arrayIndex, RValue* value) {
  if (!object) return false;
  // A refused write still returns true, so the caller sees a handled write, not an error.
  if (IsInstance(object) && !Runtime_Services().CheckManagedWrite(object, id, value)) return true;
  if (IsInstanceBuiltin(object, id)) return Variable_BuiltIn_Set(AsInstance(object), id, arrayIndex, value);

  ContainerScope container(object);
  RValue* slot = OwnSlot(object, id);
  // Only the direct prototype is checked, and only for an accessor. A plain inherited value is not
  // changed: the object gets its own slot, which hides it from then on.
  if (!slot && object->m_pPrototype) {
    RValue* inherited = OwnSlot(object->m_pPrototype, id);
    if (inherited && RValue_IsAccessorObject(inherited)) slot = inherited;  // its setter runs
  }
  if (!slot) slot = object->FindOrAllocVar(id);
  Array_SetElement(slot, value, object, arrayIndex);
  return true;
}

bool Variable_SetOnTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* value) {
  if (RValue_GetKind(target) == VALUE_OBJECT) return Variable_SetOnObject(target->pObj, id, arrayIndex, value);
  if (!IsNumberLike(target)) return false;
  return Variable_SetOnId(TargetNumber(target), id, arrayIndex, value);
}

namespace {

// Carries one write through the instance loops. `result` starts false and ends as the outcome of
// the last instance written.
struct WriteAll {
  int32_t id;
  int32_t arrayIndex;
  RValue* value;
  bool result;
  bool slotOnly;
};

void WriteOne(TGObjectBase* instance, void* context) {
  auto* w = static_cast<WriteAll*>(context);
  // The slot-only form skips the managed-write check, the built-in setters and the prototype's
  // accessor.
  if (w->slotOnly) {
    ContainerScope container(instance);
    Array_SetElement(instance->FindOrAllocVar(w->id), w->value, instance, w->arrayIndex);
    w->result = true;
  } else {
    w->result = Variable_SetOnObject(instance, w->id, w->arrayIndex, w->value);
  }
}

}  // namespace

bool Variable_SetOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value) {
  WriteAll w{id, arrayIndex, value, false, false};
  if (target == kTarget_All) {
    const int32_t n = Runtime_Services().ForEachActive(WriteOne, &w);
    if (n == 0) Runtime_Error("Unable to find any instance for object index '%d'", target);
    return w.result;
  }
  if (target == kTarget_Global) return Variable_SetOnObject(g_GlobalObject, id, arrayIndex, value);
  // Must come before the test for target >= 0, which instance ids pass as well.
  if (target >= kTarget_InstanceIdBase) {
    TGObjectBase* instance = Runtime_Services().FindInstance(target);
    if (!instance) {
      Runtime_Error("Unable to find any instance for object index '%d'", target);
      return false;
    }
    return Variable_SetOnObject(instance, id, arrayIndex, value);
  }
  if (target >= 0) {
    if (Runtime_Services().ForEachOfObject(target, true, WriteOne, &w) == 0) {
      Runtime_Error("Unable to find any instance for object index '%d' name '%s'", target,
                    ObjectNameOr(target, "(null)"));
    }
    return w.result;
  }
  // The remaining negative targets write nothing and raise no error here.
  return false;
}

void Variable_SetSlotOnTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* value) {
  if (RValue_GetKind(target) == VALUE_OBJECT) {
    // An object target takes the full write path, built-ins and accessors included; only number
    // targets are written slot-only.
    Variable_SetOnObject(target->pObj, id, arrayIndex, value);
    return;
  }
  Variable_SetSlotOnId(TargetNumber(target), id, arrayIndex, value);
}

// Missing instances raise no error and still give true. False is left for negative targets not
// handled above, and for the global target while there is no global object.
bool Variable_SetSlotOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value) {
  WriteAll w{id, arrayIndex, value, false, true};
  if (target == kTarget_All) {
    Runtime_Services().ForEachActive(WriteOne, &w);
    return true;
  }
  if (target == kTarget_Global && g_GlobalObject) {
    WriteOne(g_GlobalObject, &w);
    return true;
  }
  if (target < 0) return false;
  if (target >= kTarget_InstanceIdBase) {
    if (TGObjectBase* instance = Runtime_Services().FindInstance(target)) WriteOne(instance, &w);
    return true;
  }
  Runtime_Services().ForEachOfObject(target, false, WriteOne, &w);
  return true;
}

bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow) {
  TGObjectBase* global = g_GlobalObject;
  if (!global) return false;
  RValue* slot = OwnSlot(global, id);
  // Even a plain read creates the missing slot, unlike Variable_GetFromObject, which creates one
  // only for writing.
  if (!slot) {
    slot = global->FindOrAllocVar(id);
    slot->flags = 0;
    RValue_InitUnset(slot);
  }
  // Access for writing an element replaces any value that is not an array with a new array.
  if (forWrite && RValue_GetKind(slot) != VALUE_ARRAY) {
    RefArray* array = RValue_InitArray(slot);
    GC_WriteBarrier(global, array->m_pOwnerObject);
  }
  bool ok;
  {
    SlotOwnerScope scope(global);
    ok = Array_GetElement(out, slot, global, arrayIndex, forWrite, grow);
  }
  // A name without a value may be that of a built-in function. It is then returned as a method,
  // made anew on each such read and not stored in the global slot, and the read counts as
  // successful.
  if (RValue_GetKind(out) == VALUE_UNSET) {
    int32_t function = -1;
    if (Function_Find(Variable_GetName(id), &function) && function >= 0 && function < kFunctionId_ScriptBase) {
      const char* name = nullptr;
      TBuiltinFunction fn = nullptr;
      Function_GetInfo(function, &name, &fn, nullptr);
      auto* method = new CScriptRef(0, VALUE_UNSET);
      method->m_builtin = fn;
      method->m_pName = name;
      out->flags = 0;
      RValue_InitObject(out, method);
      return true;
    }
  }
  return ok;
}

void Variable_Global_Set(int32_t id, int32_t arrayIndex, RValue* value) {
  TGObjectBase* global = g_GlobalObject;
  if (!global) return;
  ContainerScope container(global);
  RValue* slot = OwnSlot(global, id);
  if (!slot) {
    slot = global->FindOrAllocVar(id);
    slot->flags = 0;
    RValue_InitUnset(slot);
  }
  // Flags and kind are taken before the store, which can change both. Afterwards a slot that held
  // no value gets flags 7 and any other gets its own flags back.
  const int32_t flags = slot->flags;
  const bool wasUnset = RValue_GetKind(slot) == VALUE_UNSET;
  Array_SetElement(slot, value, global, arrayIndex);
  slot->flags = wasUnset ? 7 : flags;
}

// Never returns null. The text belongs to the object, the runtime or the program, so the caller
// must not free it.
const char* Variable_GetTargetName(RValue* target, CInstance* self, CInstance* other) {
  TGObjectBase* object = nullptr;
  if (RValue_GetKind(target) == VALUE_OBJECT) {
    object = target->pObj;
  } else if (IsNumberLike(target)) {
    const int32_t n = TargetNumber(target);
    if (n == kTarget_Self) {
      object = AsObject(self);
    } else if (n == kTarget_Other) {
      object = AsObject(other);
    } else if (n == kTarget_Global) {
      object = g_GlobalObject;
    } else if (n == kTarget_All) {
      bool hasRoom = false;
      object = Runtime_Services().FirstActive(&hasRoom);
    } else if (n >= kTarget_InstanceIdBase) {
      object = Runtime_Services().FindInstance(n);
    } else if (n >= 0) {
      object = Runtime_Services().FirstOfObject(n);
    }
  }
  const char* name = nullptr;
  if (object) {
    if (IsInstance(object)) {
      name = Runtime_Services().ObjectName(Runtime_Services().ObjectIndexOf(object));
    } else if (object->m_kind == OBJECT_KIND_PROPERTY_PAIR) {
      name = "accessor";
    } else if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
      name = "function";
    } else {
      name = object->m_pClassName;
      // Compares 10 characters but skips 11, so "csl_Script_move" becomes "move"; the length test
      // keeps the pointer inside the text.
      if (name && std::strncmp(name, "csl_Script", 10) == 0 && std::strlen(name) >= 11) name += 11;
      if (name && std::strcmp(name, "___struct___") == 0) name = "struct";
    }
  }
  // Reached when no object was found and also when the object has no name; both set
  // g_VariableNotFound.
  if (!name) {
    g_VariableNotFound = true;
    return "<unknown_object>";
  }
  return name;
}

// ---------------------------------------------------------------------------
// The global-name flags, as saved games carry them.

uint8_t* Variable_Global_GetFlags(int32_t* count) {
  *count = g_GlobalFlagCount;
  // The block stays owned here, and the pointer holds only until the flags are next set up,
  // replaced or freed.
  return g_pGlobalFlags;
}

// Replaces the whole block, size included: after 5000 flags, ids from kVariableIdBase + 5000 on
// read as not global. `flags` must not point into the current block, which the reallocation may
// move.
void Variable_Global_SetFlags(const uint8_t* flags, int32_t count) {
  if (count <= 0) {
    Variable_Global_FreeFlags();
    return;
  }
  auto* block =
      static_cast<uint8_t*>(MemoryManager_Realloc(g_pGlobalFlags, static_cast<size_t>(count), __FILE__, __LINE__));
  // On failure the earlier flags and their count stay as they were.
  if (block) {
    g_pGlobalFlags = block;
    g_GlobalFlagCount = count;
    std::memcpy(g_pGlobalFlags, flags, static_cast<size_t>(count));
  }
}
