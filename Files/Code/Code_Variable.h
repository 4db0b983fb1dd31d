// Variable ids and the name tables behind them.
//
//   0 .. built-in count - 1   built-in variable (instance built-ins first)
//   100000 + k                every other name: instance variables, struct
//                             members and globals alike
//
// The instance-variable name table (new layout) and the legacy name list (old
// layout) are kept in step: a name added through either gets the same
// position in both, so one id never names two variables whichever layout the
// data file uses and whichever path added the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"

class CInstance;
class TGObjectBase;
class GameImage;
struct GameFileError;

constexpr int32_t kVariableIdBase = 100000;
// The array index that means "the whole value".
constexpr int32_t kArrayIndexNone = ARRAY_INDEX_NO_INDEX;

// Target numbers of compiled scripts.
constexpr int32_t kTarget_Self = -1;
constexpr int32_t kTarget_Other = -2;
constexpr int32_t kTarget_All = -3;
constexpr int32_t kTarget_Noone = -4;
constexpr int32_t kTarget_Global = -5;
// 0 .. 99999 an object index; from here an instance id.
constexpr int32_t kTarget_InstanceIdBase = 100000;

// G: the number of global variables.
extern int32_t g_VariableGlobalCount;
// Set (new layout) when the data file's format version is 15 or later.
extern bool g_VariableNewLayout;
// Changes whenever the name tables are made anew or freed (a game load, a
// shutdown), so that callers caching a name's id know when to look it up again.
extern uint32_t g_VariableNameEpoch;

// Frees the global and instance name tables, gives them the capacities asked
// and makes a new, empty instance-variable name map.
void Variable_InitNameTables(int32_t globalCount, int32_t instanceCount);
// Frees every name table, the legacy list and the code-locals table.
void Variable_FreeNameTables();

// The id under which a name from the data file or the link record is linked:
// an instance-variable name already known, a built-in, or a new name.
int32_t Variable_ResolveName(const char* name);
// The same for the old layout: a built-in, the first equal name of the legacy
// list, or a new name.
int32_t Variable_FindOrAddName_Legacy(const char* name);
// The id for a name at run time, adding the name when it is new.
int32_t Variable_FindOrAddInstanceName(const char* name);
// The instance-variable name map only; -1 when the name is not there.
int32_t Variable_FindInstanceName(const char* name);
int32_t Variable_FindInstanceName(void* unused, const char* name);
// Inserts a copy of name under id into the instance-variable name map.
void Variable_MapInstanceName(const char* name, int32_t id);
// Stores a copy of name at position id - 100000 of the instance-variable
// name table and of the legacy list (raising their counts) and maps it.
void Variable_StoreNameAt(const char* name, int32_t id);
// Appends a name to the global-variable name table.
void Variable_AddGlobalName(const char* name);
int32_t Variable_GetGlobalNameCount();
const char* Variable_GetGlobalName(int32_t i);

// The name of an id: built-in names, "<unknown built-in variable>" or
// "<unknown variable>".
const char* Variable_GetName(int32_t id);
// For the debugger: a built-in index, else for kinds 0, 1, 2 and 4 the
// instance-variable id, else -1.
int32_t Variable_FindIndex(const char* name, int32_t kind);

int32_t Variable_GetInstanceNameCount();
int32_t Variable_GetLegacyNameCount();
// The id the next new name will take.
int32_t Variable_NextNewNameId();
// The names the game's code was linked with (the loader marks them once the
// code is bound): ids 100000 .. 100000 + count - 1, the same in every run of
// the game. Names made later (variable_instance_set of a new name, say) take
// ids in the order a run meets them. Made anew with the tables (count 0).
void Variable_MarkGameNames();
int32_t Variable_GetGameNameCount();

// Code-locals table: the local variable names of each code entry.
struct CodeLocals {
  char* codeName;
  int32_t count;
  char** names;  // null entries where the file has no name
};
// Reads the list at `offset` (a count of code entries, then per entry
// {local count, name offset} and that many {unused, name offset} pairs) up to
// `end`. A list that runs past `end` is refused and the table left empty.
bool Code_LoadLocalNames(const GameImage& image, size_t offset, size_t end, GameFileError* error);
int32_t Code_GetLocalsCount();
const CodeLocals* Code_GetLocals(int32_t i);

// Global-name flags for the bytecode interpreter: 10000 bytes, by id - 100000.
void Variable_Global_Init();
bool Variable_IsGlobalVar(int32_t id);
void Variable_Global_SetFlag(int32_t id, bool global);
void Variable_Global_FreeFlags();

// ---------------------------------------------------------------------------
// The global object (g_GlobalObject of the value layer).

// Creates the global object once: a struct with the Object prototype, kept in
// the collector's root, with a GCObjectContainer under "@@ObjectContainer@@".
TGObjectBase* Variable_CreateGlobalObject(int32_t slotCount);

// ---------------------------------------------------------------------------
// Reads and writes by variable id. Every read and write carries an array
// index; kArrayIndexNone reads or replaces the whole value.

// Set when a target names no live instance.
extern bool g_VariableNotFound;
// The object whose slot is being read (null outside a read).
TGObjectBase* Variable_GetLastAccessObject();

// An instance built-in (id < I on an instance) goes to its getter; otherwise
// the object's own property, then its prototypes'. Without a slot: false and
// out unset, or with forWrite a new own slot holding an empty array.
bool Variable_GetFromObject(TGObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite,
                            bool grow);
// The object's own slot for member id (no prototype), null when it has none:
// its flat slot array first, then its map. Inline, as the next one: compiled
// scripts' member reads and method calls come here.
inline RValue* Variable_FindOwnSlot(TGObjectBase* object, int32_t id) {
  if (!object) return nullptr;
  if (object->m_pFlatSlots && id >= 0 && id < object->m_numFlatSlots) return &object->m_pFlatSlots[id];
  return object->m_pPropertyMap ? object->m_pPropertyMap->Find(id) : nullptr;
}
// Instances and prototype chains: the rest of the lookup below.
RValue* Variable_FindReadSlotSlow(TGObjectBase* object, int32_t id);
// The slot a plain read of member id finds (the object's own, then its
// prototypes'), for callers that look at it in place instead of copying it
// out; null for an instance built-in and for a member that does not exist.
// What the slot holds (an accessor, an array) is the caller's to check.
inline RValue* Variable_FindReadSlot(TGObjectBase* object, int32_t id) {
  if (object && object->m_kind != OBJECT_KIND_INSTANCE) {
    if (RValue* slot = Variable_FindOwnSlot(object, id)) return slot;
    if (!object->m_pPrototype) return nullptr;
  }
  return Variable_FindReadSlotSlow(object, id);
}
// One place of use's memory of the last member slot it found: the object,
// which life of it (TGObjectBase::m_incarnation) and the id. Only a slot of
// the object's own map is kept: those slots stay where they are until the
// member is removed or the object's properties are freed, and both renew the
// object's incarnation (a recycled object gets a new one too). Flat slots
// (they move when the array grows), prototype slots (an own member could
// shadow them later) and instance built-ins are never kept.
struct VariableSlotCache {
  TGObjectBase* object = nullptr;
  RValue* slot = nullptr;
  int32_t id = -1;
  uint32_t incarnation = 0;
};
// The object's own map slot for id, through the cache when it holds it.
inline RValue* Variable_FindMapSlotCached(TGObjectBase* object, int32_t id, VariableSlotCache* cache) {
  if (cache->object == object && cache->id == id && object && cache->incarnation == object->m_incarnation &&
      cache->incarnation != 0 && id >= object->m_numFlatSlots) {
    return cache->slot;
  }
  if (!object || (object->m_pFlatSlots && id >= 0 && id < object->m_numFlatSlots) || !object->m_pPropertyMap) {
    return nullptr;
  }
  if (object->m_kind == OBJECT_KIND_INSTANCE && id < kVariableIdBase) return nullptr;  // may be a built-in
  RValue* slot = object->m_pPropertyMap->Find(id);
  if (slot) *cache = VariableSlotCache{object, slot, id, object->m_incarnation};
  return slot;
}
// Variable_FindReadSlot through the cache.
inline RValue* Variable_FindReadSlotCached(TGObjectBase* object, int32_t id, VariableSlotCache* cache) {
  if (RValue* slot = Variable_FindMapSlotCached(object, id, cache)) return slot;
  return Variable_FindReadSlot(object, id);
}
// Variable_FindOwnSlot through the cache.
inline RValue* Variable_FindOwnSlotCached(TGObjectBase* object, int32_t id, VariableSlotCache* cache) {
  if (RValue* slot = Variable_FindMapSlotCached(object, id, cache)) return slot;
  return Variable_FindOwnSlot(object, id);
}
// A struct or instance value reads through Variable_GetFromObject, anything
// else is taken as a target number; failures are reported.
bool Variable_GetFromTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// By target number: an instance id or object index without a live instance
// gives true with out unchanged; -5 the global object; -4 undefined; -3 the
// first active instance; failures are reported.
bool Variable_GetOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// As above without reports: no instance sets g_VariableNotFound and gives false.
bool Variable_GetOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// -1 and -2 name self and other.
bool Variable_GetFromTargetOrSelf(RValue* target, int32_t id, int32_t arrayIndex, RValue* out, CInstance* self,
                                  CInstance* other);

// An instance built-in goes to its setter ("unable to set built in variable
// %s\n" when it has none); otherwise the own slot (or an accessor on the
// direct prototype) receives the value.
bool Variable_SetOnObject(TGObjectBase* object, int32_t id, int32_t arrayIndex, RValue* value);
bool Variable_SetOnTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* value);
// Writes every instance the target addresses; the result of the last write.
bool Variable_SetOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value);
// Own-slot writes: no built-in dispatch, no checks, no reports.
void Variable_SetSlotOnTarget(RValue* target, int32_t id, int32_t arrayIndex, RValue* value);
bool Variable_SetSlotOnId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value);

// The global object's slot for id (created when missing). An unset global
// named like a built-in function reads as a method value for it.
bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// A global's flags word survives assignment; a first assignment gives it 7.
void Variable_Global_Set(int32_t id, int32_t arrayIndex, RValue* value);

// The global-name flags (one byte each) and their count; SetFlags replaces
// them with a copy (none for a count of 0). Saved games carry them
// (Variable_Global_Save, Room/Room_GameState.h).
uint8_t* Variable_Global_GetFlags(int32_t* count);
void Variable_Global_SetFlags(const uint8_t* flags, int32_t count);

// For error messages: the name of what the target addresses.
const char* Variable_GetTargetName(RValue* target, CInstance* self, CInstance* other);
