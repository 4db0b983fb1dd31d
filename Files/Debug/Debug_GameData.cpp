// What the debugger link sends about the game: the game data of a new
// connection and the debug side file, the records of values, instances,
// structs, variables, the call stack, ds containers, buffers and the paused
// state, and the setters of ds elements. See Debug_Link.h.
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Main.h"
#include "Base/Base_Console.h"
#include "Base/Base_System.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Object/Object_Class.h"
#include "Renderer/Renderer_RenderState.h"
#include "Sprite/Sprite_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "DataFile/DataFile_DebugInfo.h"
#include "Script/Script_Main.h"
#include "Support/Support_Data_Structures.h"
#include "TimeLine/TimeLine_Class.h"
#include "TimeLine/TimeLine_Main.h"

// Where the names the debugger already holds end. WriteFunctionNames sets it to 100000 plus the
// number of instance variable names; with 250 names it becomes 100250. Variables with an id from
// here up were named after that send, so the globals and instance records give -1 and the name
// instead of a bare id. Until game data has been sent, the starting value makes each such variable
// go by name.
int32_t g_DebugFirstNewVariableId = 100000;

namespace debug_game_data {
namespace {

// The most elements one page of a list, map, stack, queue or priority queue carries. A request for
// a whole container gets its contents only if they fit in this.
constexpr int32_t kPageItems = 50;
// A grid asked for whole goes only up to this many cells: 20 x 20 is sent, 20 x 21 gives zero
// columns and has to be asked for column by column.
constexpr int32_t kGridWholeCells = 400;
// Bytes in one block of a buffer view; block 3 starts at byte 3072.
constexpr int32_t kBufferBlock = 1024;
// Limits the caller frames reported for one VM run, so deep recursion cannot swell the reply. The
// chain of nested runs is not limited by it.
constexpr int32_t kMaxFramesPerRun = 100;

// The address the debugger knows a piece of code by. Call stack frames send the same m_pCode
// pointer, so the two can be matched. Null code, or code without bytecode, gives 0.
uint64_t BytecodeAddress(const CCode* code) {
  if (!code || !code->m_pVMBuffer || !code->m_pVMBuffer->m_pCode) return 0;
  return uint64_t(uintptr_t(code->m_pVMBuffer->m_pCode));
}

// ForEachProperty hands over its slots unfiltered, so the writers of globals, instance variables
// and struct members ask here first. A null pointer or an unset slot is no member.
bool InUse(const RValue* v) { return v && v->kind != VALUE_UNSET; }

// An object's members: its flat slots (by id), then its property map's
// entries in array order.
template <typename Fn>
void ForEachProperty(TGObjectBase* object, Fn fn) {
  // A null object simply has no members, so callers can pass a frame's locals or the global object
  // without a test of their own.
  if (!object) return;
  for (int32_t id = 0; object->m_pFlatSlots && id < object->m_numFlatSlots; ++id) fn(id, &object->m_pFlatSlots[id]);
  if (!object->m_pPropertyMap) return;
  object->m_pPropertyMap->ForEach([&fn](PropertyMap::Entry& entry) { fn(entry.key, entry.value); });
}

// Null table entries are skipped, so the number of objects is known only after the walk: a
// placeholder is written first and patched at the end. The same pattern serves the other lists
// whose length depends on a filter.
void WriteObjects(IBuffer* reply) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t count = 0;
  if (Object_Table) {
    Object_Table->ForEach([&](int32_t, CObject* object) {
      if (!object) return;
      ++count;
      DebugWrite_U32(reply, uint32_t(object->m_index));
      DebugWrite_U32(reply, object->m_flags);
      DebugWrite_U32(reply, uint32_t(object->m_sprite));
      DebugWrite_U32(reply, uint32_t(object->m_mask));
      DebugWrite_U32(reply, uint32_t(object->m_depth));
      DebugWrite_U32(reply, uint32_t(object->m_parentIndex));
      Debug_WriteString(reply, object->GetName());
      // One counted list goes out for each event type, empty or not, so the reader tells the type
      // from the list's place alone. The whole event map is walked once per type, and only entries
      // of that type that have code are written.
      for (int32_t type = 0; type < kEventTypeCount; ++type) {
        const int32_t events = DebugWrite_Placeholder(reply);
        uint32_t n = 0;
        object->m_events.ForEach([&](EventMap::Entry& entry) {
          if (Event_KeyType(entry.key) != type || !entry.value || !entry.value->m_pCode) return;
          const CCode* code = entry.value->m_pCode;
          DebugWrite_U32(reply, uint32_t(Event_KeySubtype(entry.key)));
          DebugWrite_U32(reply, uint32_t(code->m_index));
          DebugWrite_U64(reply, BytecodeAddress(code));
          Debug_WriteString(reply, code->m_pName);
          ++n;
        });
        // A type without events leaves its placeholder as it was written.
        if (n) DebugWrite_Patch(reply, events, n);
      }
    });
  }
  DebugWrite_Patch(reply, placeholder, count);
}

// Each script index gets a record, so a script's place in the list is its index. One that is
// missing or has no code sends kDebugNone in place of the code index and both addresses, and the
// reader must test for that; the name follows in either case.
void WriteScripts(IBuffer* reply) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  const int32_t count = Script_GetCount();
  for (int32_t i = 0; i < count; ++i) {
    CScript* script = Script_Get(i);
    const int32_t codeIndex = script ? script->m_codeIndex : -1;
    if (!script || codeIndex == -1) {
      DebugWrite_U32(reply, kDebugNone);
    } else {
      // The top bit is cleared, so 0x80000005 goes as 5. The test for -1 has to come first, as -1
      // would pass through here as 0x7FFFFFFF.
      DebugWrite_U32(reply, uint32_t(codeIndex) & 0x7FFFFFFFu);
      const uint64_t address = BytecodeAddress(script->m_pCode);
      DebugWrite_U64(reply, address);
      DebugWrite_U64(reply, address);  // code objects here start at their entry
    }
    Debug_WriteString(reply, script ? script->m_pName : nullptr);
  }
  DebugWrite_Patch(reply, placeholder, uint32_t(std::max(count, 0)));
}

// Two tables with different rules. Functions are known by their place, so one without a name must
// still be written. Variables carry their id, so gaps in the numbering do no harm.
void WriteFunctionNames(IBuffer* reply) {
  const int32_t functions = Function_GetCount();
  DebugWrite_U32(reply, uint32_t(functions));
  for (int32_t i = 0; i < functions; ++i) {
    const char* name = nullptr;
    Function_GetInfo(i, &name, nullptr, nullptr);
    Debug_WriteString(reply, name);
  }
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  const int32_t names = Variable_GetInstanceNameCount();
  uint32_t written = 0;
  for (int32_t i = 0; i < names; ++i) {
    const char* name = Variable_GetName(100000 + i);
    // Names that begin with "<unknown" stand for ids without a real name and are left out; the
    // count patched in below covers only those written.
    if (!name || std::strncmp(name, "<unknown", 8) == 0) continue;
    DebugWrite_S32(reply, 100000 + i);
    Debug_WriteString(reply, name);
    ++written;
  }
  DebugWrite_Patch(reply, placeholder, written);
  // Uses the same count as the loop above, so the limit matches exactly the ids this reply could
  // name.
  g_DebugFirstNewVariableId = 100000 + names;
}

void WriteRoomCode(IBuffer* reply) {
  const int32_t rooms = Room_Count();
  DebugWrite_U32(reply, uint32_t(std::max(rooms, 0)));
  // Picks the name from the debug data, so it must run on from room to room and advance only for
  // an instance that is written. If the first room writes two, they take names 0 and 1, and the
  // next room starts at 2.
  uint32_t k = 0;  // placed instances written, across all rooms
  for (int32_t r = 0; r < rooms; ++r) {
    CRoom* room = Room_Get(r);
    Debug_WriteString(reply, room ? Room_GetName(r) : nullptr);
    // A room without creation code sends kDebugNone alone, with no address after it.
    if (room && room->m_pCreationCode) {
      DebugWrite_U32(reply, uint32_t(room->m_pCreationCode->m_index));
      DebugWrite_U64(reply, BytecodeAddress(room->m_pCreationCode));
    } else {
      DebugWrite_U32(reply, kDebugNone);
    }
    const int32_t placeholder = DebugWrite_Placeholder(reply);
    uint32_t n = 0;
    if (room) {
      for (const RoomInstanceEntry& entry : room->m_instanceEntries) {
        // Entries with a negative id and those without creation code are dropped before k moves,
        // which keeps the names in step with the instances written.
        if (entry.id < 0) continue;
        CCode* code = Code_Get(entry.creation_code);
        if (!code || code->m_index == -1) continue;
        DebugWrite_U32(reply, uint32_t(code->m_index));
        DebugWrite_U64(reply, BytecodeAddress(code));
        Debug_WriteString(reply, DebugInfo_InstanceName(k++));
        DebugWrite_U32(reply, uint32_t(entry.id));
        ++n;
      }
    }
    DebugWrite_Patch(reply, placeholder, n);
  }
}

void WriteTimelines(IBuffer* reply) {
  const int32_t count = TimeLine_Count();
  DebugWrite_U32(reply, uint32_t(std::max(count, 0)));
  for (int32_t t = 0; t < count; ++t) {
    CTimeLine* timeline = TimeLine_Get(t);
    Debug_WriteString(reply, timeline ? TimeLine_GetName(t) : nullptr);
    const int32_t moments = timeline ? timeline->GetMomentCount() : 0;
    DebugWrite_U32(reply, uint32_t(moments));
    for (int32_t m = 0; m < moments; ++m) {
      DebugWrite_U32(reply, uint32_t(timeline->GetMomentTime(m)));
      // A moment's entry is one 64-bit value that refers to either an event or a script, and
      // IsScript tells which. Zero means neither. Both ways end in a code pointer that may be
      // null.
      const uint64_t entry = timeline->GetMomentCode(m);
      const CCode* code = nullptr;
      if (entry && !CTimeLine::IsScript(entry)) {
        const CEvent* event = CTimeLine::EventOf(entry);
        code = event ? event->m_pCode : nullptr;
      } else if (entry) {
        const CScript* script = Script_Get(CTimeLine::ScriptOf(entry));
        code = script ? script->m_pCode : nullptr;
      }
      DebugWrite_U32(reply, code ? uint32_t(code->m_index) : kDebugNone);
      // The address goes out even without code, as 0, unlike in the room records, where kDebugNone
      // ends the field.
      DebugWrite_U64(reply, BytecodeAddress(code));
    }
  }
}

// Entries in use of a prototype chain member: skipped for the shared
// instance prototype and method statics.
bool SkippedInChain(const TGObjectBase* object) {
  // With neither store there is nothing to list. The class name is tested for null before it is
  // compared.
  if (!object->m_pPropertyMap && !object->m_pFlatSlots) return true;
  const char* cls = object->m_pClassName;
  return cls && (std::strcmp(cls, "[[Instance]]") == 0 || std::strcmp(cls, "[[Method]]") == 0);
}

// Writes one page of a container. Debug_WritePageHeader corrects `start` and picks the count, then
// `item` gets absolute positions: with 120 elements and a start of 100 it is called for 100 to
// 119.
template <typename Item>
void WritePage(IBuffer* reply, int32_t total, int32_t start, Item item) {
  int32_t pageCount = 0;
  Debug_WritePageHeader(reply, total, &start, &pageCount);
  for (int32_t i = 0; i < pageCount; ++i) item(start + i);
}

// Finds an entry by its place in the ForEach order, the same order in which Debug_WriteDsContents
// pages a map, so a position read there leads to the same entry while the map is unchanged. The
// walk goes on to the end after a match. The entry still belongs to the map, so the caller must
// hold the ds mutex until it is done with it.
bool FindMapEntry(CDS_Map* map, int32_t position, DsMapEntry** out) {
  int32_t i = 0;
  DsMapEntry* found = nullptr;
  map->ForEach([&](DsMapEntry* entry) {
    if (i++ == position) found = entry;
  });
  *out = found;
  return found != nullptr;
}

// The store of a setter: the proxy made when a collected value comes in,
// the old value released, the new one copied under the write barrier.
bool Store(DS_GCProxy** proxy, int32_t ownerType, void* owner, RValue* slot, const RValue* value) {
  Ds_StoreValue(proxy, ownerType, owner, slot, value);
  return true;
}

}  // namespace
}  // namespace debug_game_data

using namespace debug_game_data;

// ---------------------------------------------------------------------------
// Game data

void Debug_WriteGameData(IBuffer* reply) {
  // The sections follow one another in a fixed order, each behind a four-character tag and without
  // a length. A reader finds the next tag only by reading the whole section before it, so a change
  // to one record shifts all that follows.
  DebugWrite_U32(reply, 0x5645525Fu);  // VER_
  DebugWrite_U32(reply, 18);
  DebugWrite_U32(reply, uint32_t(OS_GetType()));
  DebugWrite_U32(reply, 0x434F4445u);  // CODE
  // This count is written before the walk and not patched afterwards, so the code list must hold
  // exactly as many nodes as Code_ListCount reports. The log line below shows the number really
  // walked.
  DebugWrite_U32(reply, uint32_t(Code_ListCount()));
  int32_t written = 0;
  for (CCode* code = Code_ListHead(); code; code = code->m_pNext, ++written) {
    DebugWrite_U32(reply, uint32_t(code->m_index));
    Debug_WriteString(reply, code->m_pName);
  }
  g_pDebugConsole->Output("%d code buffers added (%d)\n", written, reply->GetPosition());
  DebugWrite_U32(reply, 0x4F424A5Fu);  // OBJ_
  WriteObjects(reply);
  DebugWrite_U32(reply, 0x53435254u);  // SCRT
  WriteScripts(reply);
  DebugWrite_U32(reply, 0x46554E43u);  // FUNC
  WriteFunctionNames(reply);
  DebugWrite_U32(reply, 0x43434F44u);  // CCOD
  WriteRoomCode(reply);
  DebugWrite_U32(reply, 0x544D4C4Eu);  // TMLN
  WriteTimelines(reply);
}

void Debug_WriteTGDebug(IBuffer* reply) {
  size_t size = 0;
  const uint8_t* bytes = DebugInfo_Bytes(&size);
  // Without debug data the reply is a single zero word.
  if (!bytes || size == 0) {
    DebugWrite_U32(reply, 0);
    return;
  }
  DebugWrite_Bytes(reply, bytes, int64_t(size));
}

// ---------------------------------------------------------------------------
// Records

void Debug_WriteValue(IBuffer* reply, const RValue* value) {
  // The kind goes first, as stored, and RValue_GetKind then picks the payload, so a value's length
  // on the wire depends on its kind. Kinds without a case, undefined and unset among them, send
  // the kind alone.
  DebugWrite_U32(reply, value->kind);
  switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      DebugWrite_F64(reply, value->val);
      break;
    case VALUE_STRING:
      // A long string goes as its first kDebugValueTextMost bytes: its record
      // costs the reply (and the frame) no more than that.
      Debug_WriteStringCut(reply, value->pRefString ? value->pRefString->m_thing : nullptr, kDebugValueTextMost);
      break;
    // These go as their raw 64 bits. An array's elements are not followed here.
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      DebugWrite_U64(reply, uint64_t(value->v64));
      break;
    // Only the address and the object kind go, never the members, so a struct that contains itself
    // costs one short record. The address is the handle Debug_FindStructHandle looks up later.
    case VALUE_OBJECT:
      DebugWrite_U64(reply, uint64_t(uintptr_t(value->pObj)));
      DebugWrite_S32(reply, value->pObj ? value->pObj->m_kind : 0);
      break;
    case VALUE_INT32:
      DebugWrite_S32(reply, value->v32);
      break;
    default:
      break;
  }
}

void Debug_WriteSelf(IBuffer* reply, TGObjectBase* object) {
  // Self may be a struct even where the VM types it as CInstance, so the kind is tested before the
  // cast. An instance is sent as its id alone; all else starts with kDebugNone, followed by the
  // same fields Debug_WriteValue would give for an unset or an object value.
  if (object && object->m_kind == OBJECT_KIND_INSTANCE) {
    DebugWrite_U32(reply, uint32_t(reinterpret_cast<CInstance*>(object)->id));
    return;
  }
  DebugWrite_U32(reply, kDebugNone);
  if (!object) {
    DebugWrite_U32(reply, VALUE_UNSET);
    return;
  }
  DebugWrite_U32(reply, VALUE_OBJECT);
  DebugWrite_U64(reply, uint64_t(uintptr_t(object)));
  DebugWrite_S32(reply, object->m_kind);
}

// With `include` off an empty list is still sent, so the reply keeps its shape. The writers of
// instance variables, locals and structs do the same.
void Debug_WriteGlobals(IBuffer* reply, bool include) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  if (include) {
    ForEachProperty(g_GlobalObject, [&](int32_t key, RValue* value) {
      // Ids below 100000 are not reported as globals. Once the request is refused the remaining
      // members are passed over, but the count still matches what was written.
      if (!InUse(value) || key < 100000 || Debug_RequestRefused()) return;
      if (RValue_GetKind(value) == VALUE_OBJECT) {
        const TGObjectBase* o = value->pObj;
        if (!o || o->m_kind == OBJECT_KIND_SCRIPTREF || o->m_kind == OBJECT_KIND_CONTAINER) return;
      }
      // Globals go as an offset from 100000, while Debug_WriteInstanceVariables sends the id
      // itself: variable 100007 is 7 here and 100007 there. The offset is never negative, so -1 is
      // free to announce a name.
      const int32_t d = key - 100000;
      const char* name = d < Variable_GetInstanceNameCount() ? Variable_GetName(key) : nullptr;
      // A new variable whose name cannot be had falls back to the bare offset.
      if (key >= g_DebugFirstNewVariableId && name) {
        DebugWrite_S32(reply, -1);
        Debug_WriteString(reply, name);
      } else {
        DebugWrite_S32(reply, d);
      }
      Debug_WriteValue(reply, value);
      ++n;
    });
  }
  DebugWrite_Patch(reply, placeholder, n);
}

void Debug_WriteInstanceVariables(IBuffer* reply, TGObjectBase* object, bool include) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  if (include) {
    ForEachProperty(object, [&](int32_t key, RValue* value) {
      if (!InUse(value) || Debug_RequestRefused()) return;
      // Unlike with globals, ids below 100000 are accepted here and sent as they are.
      if (key < g_DebugFirstNewVariableId) {
        DebugWrite_S32(reply, key);
      } else {
        DebugWrite_S32(reply, -1);
        Debug_WriteString(reply, Variable_GetName(key));
      }
      Debug_WriteValue(reply, value);
      ++n;
    });
  }
  DebugWrite_Patch(reply, placeholder, n);
}

void Debug_WriteLocals(IBuffer* reply, TGObjectBase* locals, bool include) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  if (include) {
    // Unset slots are not filtered out: they go as a key and a kind without payload, and they
    // count. Names are not sent, so the reader has to know the local's key.
    ForEachProperty(locals, [&](int32_t key, RValue* value) {
      DebugWrite_S32(reply, key);
      Debug_WriteValue(reply, value);
      ++n;
    });
  }
  DebugWrite_Patch(reply, placeholder, n);
}

void Debug_WriteStruct(IBuffer* reply, TGObjectBase* object, bool include) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  // A prototype chain that loops back is walked once per object at most.
  int32_t guard = 0;
  // Members of the object itself come first, then those of each prototype. A name present at two
  // levels is written twice. The walk ends after 64 objects, and skipped ones use up a step too.
  for (TGObjectBase* o = object; include && o && guard < 64; o = o->m_pPrototype, ++guard) {
    if (SkippedInChain(o)) continue;
    ForEachProperty(o, [&](int32_t key, RValue* value) {
      if (!InUse(value) || Debug_RequestRefused()) return;
      Debug_WriteString(reply, Variable_GetName(key));
      // A member goes as a script read gives it (an accessor runs its getter
      // with the struct as self), except undefined ones and on the debugger
      // thread, where no script code may run: there members go as stored.
      RValue read;
      read.flags = 0;
      RValue_InitUnset(&read);
      // The order of the tests matters: the read comes last, so no getter is run for an undefined
      // member or on the debugger thread. A read that fails also falls back to the stored value.
      if (RValue_GetKind(value) == VALUE_UNDEFINED || Debug_OnDebuggerThread() ||
          !Variable_GetFromObject(object, key, kArrayIndexNone, &read, false, false)) {
        Debug_WriteValue(reply, value);
      } else {
        Debug_WriteValue(reply, &read);
      }
      // Needed on both paths, as a getter's result may hold a reference. The value was set to
      // unset first, so freeing it is valid when no read took place.
      RValue_Free(&read);
      ++n;
    });
  }
  DebugWrite_Patch(reply, placeholder, n);
}

namespace debug_game_data {
namespace {

// The physics body's fields of an instance record, each as its built-in
// variable reads (0 where the read gives no number); all zero without a body.
void WriteBodyFields(IBuffer* reply, CInstance* inst) {
  // `integer` fields go as a 0 or 1 word, the others as floats. The table's order is the order on
  // the wire, so the 18 entries must not be rearranged.
  struct Field {
    const char* name;
    bool integer;
  };
  static constexpr Field kFields[] = {
      {"phy_active", true},         {"phy_fixed_rotation", true},    {"phy_angular_velocity", false},
      {"phy_linear_velocity_x", false}, {"phy_linear_velocity_y", false}, {"phy_speed_x", false},
      {"phy_speed_y", false},       {"phy_position_x", false},       {"phy_position_y", false},
      {"phy_rotation", false},      {"phy_bullet", true},            {"phy_com_x", false},
      {"phy_com_y", false},         {"phy_dynamic", true},           {"phy_kinematic", true},
      {"phy_inertia", false},       {"phy_mass", false},             {"phy_sleeping", true},
  };
  for (const Field& f : kFields) {
    double v = 0;
    if (inst->m_pPhysicsObject) {
      RValue read;
      read.flags = 0;
      RValue_InitUnset(&read);
      const int32_t id = Variable_BuiltIn_Find(f.name);
      // Only a kind that holds a number is converted; after a failed lookup, a failed read or any
      // other kind, the field stays 0.
      if (id >= 0 && Variable_BuiltIn_Get(inst, id, kArrayIndexNone, &read) &&
          (RValue_GetKind(&read) == VALUE_REAL || RValue_GetKind(&read) == VALUE_INT32 ||
           RValue_GetKind(&read) == VALUE_INT64 || RValue_GetKind(&read) == VALUE_BOOL)) {
        v = RValue_ToReal(&read);
      }
      RValue_Free(&read);
    }
    if (f.integer) {
      DebugWrite_U32(reply, v != 0 ? 1u : 0u);
    } else {
      DebugWrite_F32(reply, v);
    }
  }
}

}  // namespace
}  // namespace debug_game_data

void Debug_WriteInstance(IBuffer* reply, CInstance* inst) {
  using debug_game_data::WriteBodyFields;
  // The box is worked out lazily, so a stale one has to be brought up to date before the bbox
  // fields below are read.
  if (inst->m_instFlags & INSTANCE_BBOX_DIRTY) inst->RefreshBoundingBox(false);
  DebugWrite_U32(reply, uint32_t(inst->id));
  DebugWrite_U32(reply, uint32_t(inst->object_index));
  DebugWrite_F32(reply, inst->x);
  DebugWrite_F32(reply, inst->y);
  DebugWrite_F32(reply, inst->direction);
  DebugWrite_F32(reply, inst->friction);
  DebugWrite_F32(reply, inst->gravity);
  DebugWrite_F32(reply, inst->gravity_direction);
  DebugWrite_F32(reply, inst->hspeed);
  DebugWrite_F32(reply, inst->vspeed);
  DebugWrite_F32(reply, inst->speed);
  DebugWrite_F32(reply, inst->xprevious);
  DebugWrite_F32(reply, inst->yprevious);
  DebugWrite_U32(reply, uint32_t(inst->sprite_index));
  DebugWrite_F32(reply, inst->image_alpha);
  DebugWrite_F32(reply, inst->image_angle);
  DebugWrite_U32(reply, inst->image_blend);
  DebugWrite_F32(reply, CInstance::GetImageIndex(inst));
  DebugWrite_U32(reply, uint32_t(int32_t(inst->GetImageNumber())));
  DebugWrite_F32(reply, inst->image_speed);
  DebugWrite_F32(reply, inst->image_xscale);
  DebugWrite_F32(reply, inst->image_yscale);
  for (int32_t a = 0; a < kInstanceAlarmCount; ++a) DebugWrite_U32(reply, uint32_t(inst->GetAlarm(a)));
  const bool path = inst->m_pPathTimeline != nullptr;
  DebugWrite_U32(reply, path ? uint32_t(inst->GetPathIndex()) : kDebugNone);
  DebugWrite_F32(reply, inst->GetPathPosition());
  DebugWrite_F32(reply, inst->GetPathPositionPrevious());
  DebugWrite_U32(reply, uint32_t(inst->GetPathEndAction()));
  DebugWrite_F32(reply, inst->GetPathScale());
  DebugWrite_F32(reply, inst->GetPathSpeed());
  DebugWrite_F32(reply, inst->GetPathOrientation());
  DebugWrite_F32(reply, inst->xstart);
  DebugWrite_F32(reply, inst->ystart);
  DebugWrite_U32(reply, (inst->m_instFlags & INSTANCE_PERSISTENT) ? 1 : 0);
  DebugWrite_F32(reply, inst->depth);
  DebugWrite_U32(reply, (inst->m_instFlags & INSTANCE_VISIBLE) ? 1 : 0);
  DebugWrite_S32(reply, inst->mask_index);
  DebugWrite_U32(reply, (inst->m_instFlags & INSTANCE_SOLID) ? 1 : 0);
  DebugWrite_F32(reply, inst->bbox_top);
  DebugWrite_F32(reply, inst->bbox_bottom);
  DebugWrite_F32(reply, inst->bbox_left);
  DebugWrite_F32(reply, inst->bbox_right);
  const CSprite* sprite = Sprite_Get(inst->sprite_index);
  // Size and origin go scaled: a sprite 32 wide with an image_xscale of 2 gives 64, and a negative
  // scale gives a negative width. Without a sprite all four are 0.
  DebugWrite_F32(reply, sprite ? sprite->m_width * inst->image_xscale : 0.0);
  DebugWrite_F32(reply, sprite ? sprite->m_height * inst->image_yscale : 0.0);
  DebugWrite_F32(reply, sprite ? sprite->m_xOrigin * inst->image_xscale : 0.0);
  DebugWrite_F32(reply, sprite ? sprite->m_yOrigin * inst->image_yscale : 0.0);
  WriteBodyFields(reply, inst);
  DebugWrite_U32(reply, path ? uint32_t(inst->GetTimelineIndex()) : kDebugNone);
  DebugWrite_U32(reply, (inst->m_instFlags & INSTANCE_TIMELINE_RUNNING) ? 1 : 0);
  DebugWrite_F32(reply, inst->GetTimelineSpeed());
  DebugWrite_F32(reply, inst->GetTimelinePosition());
  DebugWrite_U32(reply, (inst->m_instFlags & INSTANCE_TIMELINE_LOOP) ? 1 : 0);
  DebugWrite_F32(reply, inst->layer);
  // Built by hand around a borrowed pointer, so it must not be freed here. An instance without a
  // sequence sends the real number -1.
  RValue sequence;
  sequence.flags = 0;
  if (inst->m_pSequenceInstance) {
    sequence.pObj = inst->m_pSequenceInstance;
    sequence.kind = VALUE_OBJECT;
  } else {
    sequence.val = -1;
    sequence.kind = VALUE_REAL;
  }
  Debug_WriteValue(reply, &sequence);
  Debug_WriteInstanceVariables(reply, reinterpret_cast<TGObjectBase*>(inst), true);
}

void Debug_WriteCallStack(IBuffer* reply, bool include) {
  if (!include) {
    DebugWrite_U32(reply, kDebugNone);
    return;
  }
  DebugWrite_U32(reply, uint32_t(std::max(g_VMArgCount, 0)));
  for (int32_t i = 0; g_VMArgs && i < g_VMArgCount; ++i) Debug_WriteValue(reply, &g_VMArgs[i]);
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  // Both sources of frames, the suspended runs and the frames on their stacks, go through this one
  // writer, so their records have the same layout and n counts them all.
  const auto entry = [&](const VMBuffer* buffer, uint32_t pc, CInstance* self, CInstance* other, int32_t argc,
                         const RValue* args, TGObjectBase* locals) {
    DebugWrite_U64(reply, buffer ? uint64_t(uintptr_t(buffer->m_pCode)) : 0);
    DebugWrite_U32(reply, pc);
    Debug_WriteSelf(reply, reinterpret_cast<TGObjectBase*>(self));
    Debug_WriteSelf(reply, reinterpret_cast<TGObjectBase*>(other));
    DebugWrite_U32(reply, uint32_t(std::max(argc, 0)));
    for (int32_t i = 0; args && i < argc; ++i) Debug_WriteValue(reply, &args[i]);
    Debug_WriteLocals(reply, locals, true);
    ++n;
  };
  // Each VMExec is one run of the VM, linked to the run it interrupted, so the walk goes from the
  // innermost outwards. The current run's own position is left out because Debug_WriteGameState
  // has already sent it.
  for (VMExec* exec = g_pCurrentVMExec; exec; exec = exec->pPrevious) {
    if (exec != g_pCurrentVMExec)
      entry(exec->pBuffer, uint32_t(exec->pc), exec->pSelf, exec->pOther, exec->argCount, exec->pArgs, exec->pLocals);
    if (!exec->pStack || !exec->pFrame) continue;
    // Frame and argument positions are stored as distances back from the end of the stack. With a
    // stack of 65536 bytes, a position of 256 means the frame at pStack + 65280.
    uint8_t* top = exec->pStack + exec->stackSize;
    uint8_t* frameAt = exec->pFrame;
    const int32_t limit = std::min(exec->callDepth, kMaxFramesPerRun);
    for (int32_t k = 0; k < limit; ++k) {
      // The frame must lie wholly inside the stack before any field of it is read. A frame without
      // a caller buffer has no caller to report and ends this run.
      if (frameAt < exec->pStack || frameAt + sizeof(VMFrame) > top) break;
      const VMFrame* frame = reinterpret_cast<const VMFrame*>(frameAt);
      if (!frame->callerBuffer) break;
      const RValue* args = reinterpret_cast<const RValue*>(top - frame->callerArgs);
      entry(frame->callerBuffer, frame->callerPC, frame->callerSelf, frame->callerOther,
            int32_t(frame->callerArgCount), args, frame->callerLocals);
      // kDebugNone marks the last frame of a run. It has to be tested before it is used as a
      // distance below; the frame itself has been written by then.
      if (frame->callerFramePos == kDebugNone) break;
      frameAt = top - frame->callerFramePos;
    }
  }
  DebugWrite_Patch(reply, placeholder, n);
}

// The order is list, stack, map, queue, priority, grid. It differs from the kind numbers of
// Debug_WriteDsContents and Debug_SetValue, where 1 is the map and 2 the stack.
void Debug_WriteDsCounts(IBuffer* reply) {
  DebugWrite_U32(reply, uint32_t(g_DsListTable.m_count));
  DebugWrite_U32(reply, uint32_t(g_DsStackTable.m_count));
  DebugWrite_U32(reply, uint32_t(g_DsMapTable.m_count));
  DebugWrite_U32(reply, uint32_t(g_DsQueueTable.m_count));
  DebugWrite_U32(reply, uint32_t(g_DsPriorityTable.m_count));
  DebugWrite_U32(reply, uint32_t(g_DsGridTable.m_count));
}

void Debug_WriteInstanceList(IBuffer* reply, bool include) {
  const int32_t placeholder = DebugWrite_Placeholder(reply);
  uint32_t n = 0;
  if (include && g_CurrentRoom) {
    // The count rises together with the step to the next instance, so a walk cut short by a
    // refused request still patches in the right number.
    for (CInstance* inst = g_CurrentRoom->m_Active.m_pFirst; inst && !Debug_RequestRefused(); inst = inst->m_pNext, ++n) {
      DebugWrite_U32(reply, uint32_t(inst->id));
      DebugWrite_U32(reply, uint32_t(inst->object_index));
    }
  }
  DebugWrite_Patch(reply, placeholder, n);
}

// Sends the total and the page's size, and leaves the corrected start with the caller. A negative
// start asks for everything: 50 elements go whole, 51 give an empty page and just the total.
// Otherwise, of 120 elements, start 100 gives 20, start 30 gives 50 and start 120 gives none.
void Debug_WritePageHeader(IBuffer* reply, int32_t total, int32_t* start, int32_t* pageCount) {
  DebugWrite_U32(reply, uint32_t(total));
  if (*start < 0) {
    *start = 0;
    *pageCount = total <= kPageItems ? total : 0;
  } else {
    *pageCount = *start < total ? std::min(total - *start, kPageItems) : 0;
  }
  DebugWrite_U32(reply, uint32_t(*pageCount));
}

void Debug_WriteDsContents(IBuffer* reply, int32_t kind, int32_t index, int32_t start) {
  switch (kind) {
    case 0: {
      CDS_List* list = g_DsListTable.Get(index);
      // An index without a container answers kDebugNone where the total would be; the other kinds
      // do likewise.
      if (!list) return DebugWrite_U32(reply, kDebugNone);
      WritePage(reply, list->m_count, start, [&](int32_t i) { Debug_WriteValue(reply, &list->m_pItems[i]); });
      return;
    }
    case 1: {
      // Held over the lookup and the whole walk, since the entries are read in place.
      DsMutexGuard hold;
      CDS_Map* map = g_DsMapTable.Get(index);
      if (!map) return DebugWrite_U32(reply, kDebugNone);
      int32_t pageCount = 0;
      const int32_t size = map->Size();
      Debug_WritePageHeader(reply, size, &start, &pageCount);
      int32_t i = 0, written = 0;
      map->ForEach([&](DsMapEntry* entry) {
        // The callback cannot stop the walk, so entries after the page fall through here. For a
        // start of 50, the entries numbered 0 to 49 are skipped and counted as one unit of work
        // per 64.
        if (written >= pageCount) return;
        if (i++ < start) {
          // The entries before the page are walked: work of their own.
          if ((i & 63) == 0) Debug_CountWork(1);
          return;
        }
        Debug_WriteValue(reply, &entry->m_key);
        Debug_WriteValue(reply, &entry->m_value);
        ++written;
      });
      // Reached only if the walk gave fewer entries than Size promised; it logs one line for each
      // entry short.
      for (; written < pageCount; ++written)
        g_pDebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, pageCount);
      return;
    }
    case 2: {
      CDS_Stack* stack = g_DsStackTable.Get(index);
      if (!stack) return DebugWrite_U32(reply, kDebugNone);
      // Position 0 is the top of the stack: with five items it reads m_pItems[4].
      // Debug_SetDsStackValue turns the position round in the same way.
      WritePage(reply, stack->m_count, start,
                [&](int32_t depth) { Debug_WriteValue(reply, &stack->m_pItems[stack->m_count - 1 - depth]); });
      return;
    }
    case 3: {
      CDS_Queue* queue = g_DsQueueTable.Get(index);
      if (!queue) return DebugWrite_U32(reply, kDebugNone);
      // Positions count from the head, not from the start of the array, as in
      // Debug_SetDsQueueValue.
      WritePage(reply, queue->Size(), start,
                [&](int32_t i) { Debug_WriteValue(reply, &queue->m_pItems[queue->m_head + i]); });
      return;
    }
    case 4: {
      CDS_Priority* priority = g_DsPriorityTable.Get(index);
      if (!priority) return DebugWrite_U32(reply, kDebugNone);
      // Each element is the value followed by its priority as a double, in the order of the arrays
      // and not sorted by priority.
      WritePage(reply, priority->m_count, start, [&](int32_t i) {
        Debug_WriteValue(reply, &priority->m_pValues[i]);
        DebugWrite_F64(reply, RValue_ToReal(&priority->m_pPriorities[i]));
      });
      return;
    }
    case 5: {
      CDS_Grid* grid = g_DsGridTable.Get(index);
      if (!grid) return DebugWrite_U32(reply, kDebugNone);
      DebugWrite_U32(reply, uint32_t(grid->m_width));
      DebugWrite_U32(reply, uint32_t(grid->m_height));
      int32_t columns;
      // Grids are paged by column: `start` is a column number, and each request from 0 up gets
      // that one column. The product is taken in 64 bits, as 50000 x 50000 would overflow 32.
      // Cells go out column by column, top to bottom.
      if (start < 0) {
        start = 0;
        columns = int64_t(grid->m_width) * grid->m_height <= kGridWholeCells ? grid->m_width : 0;
      } else {
        columns = start < grid->m_width ? 1 : 0;
      }
      DebugWrite_U32(reply, uint32_t(columns));
      for (int32_t x = start; x < start + columns; ++x)
        for (int32_t y = 0; y < grid->m_height && !Debug_RequestRefused(); ++y) Debug_WriteValue(reply, grid->Get(x, y));
      return;
    }
    default:
      return;
  }
}

void Debug_WriteArray(IBuffer* reply, const RefArray* array) {
  // A null array, or one without storage, is sent as empty. The length goes out twice with a zero
  // between, and there is no paging.
  const uint32_t n = array && array->m_pElements ? uint32_t(std::max(array->m_length, 0)) : 0;
  DebugWrite_U32(reply, n);
  DebugWrite_U32(reply, 0);
  DebugWrite_U32(reply, n);
  for (uint32_t i = 0; i < n && !Debug_RequestRefused(); ++i) Debug_WriteValue(reply, &array->m_pElements[i]);
}

void Debug_WriteBufferData(IBuffer* reply, int32_t index, uint32_t block) {
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) return DebugWrite_U32(reply, kDebugNone);
  const int32_t size = buffer->GetSize();
  DebugWrite_U32(reply, uint32_t(size));
  DebugWrite_U32(reply, uint32_t(buffer->m_Type));
  DebugWrite_U32(reply, uint32_t(buffer->m_Alignment));
  DebugWrite_U32(reply, uint32_t(buffer->GetPosition()));
  // Taken in 64 bits, since a large block number times 1024 would overflow. A block past the end
  // is moved back to the last one: for 2500 bytes, block 9 becomes offset 2048 with 452 bytes. The
  // size - 1 makes 2048 bytes end at offset 1024 rather than at an empty block.
  int64_t offset = int64_t(block) * kBufferBlock;
  if (offset >= size) offset = size > 0 ? int64_t((size - 1) / kBufferBlock) * kBufferBlock : 0;
  const int32_t count = int32_t(std::clamp<int64_t>(size - offset, 0, kBufferBlock));
  // The offset really used goes back, so the reader can tell when its block was moved.
  DebugWrite_U32(reply, uint32_t(offset));
  DebugWrite_U32(reply, uint32_t(count));
  DebugWrite_Bytes(reply, buffer->GetData() + offset, count);
}

void Debug_WriteTextureLists(IBuffer* reply, bool include) {
  // Both counts stand ahead of both lists: first the two numbers, then the texture indices, then
  // the surface pairs.
  const int32_t textures = DebugWrite_Placeholder(reply);
  const int32_t surfaces = DebugWrite_Placeholder(reply);
  if (!include) return;
  uint32_t t = 0, n = 0;
  for (int32_t i = 0; g_Textures && i < g_TextureCount; ++i) {
    if (!g_Textures[i] || !g_Textures[i]->inUse) continue;
    DebugWrite_S32(reply, i);
    ++t;
  }
  // Each id handed out so far is tried; those without a record are skipped.
  for (int32_t id = 0; id < g_SurfaceIdCounter; ++id) {
    const SurfaceRecord* record = Surface_GetRecord(id);
    if (!record) continue;
    DebugWrite_S32(reply, record->id);
    DebugWrite_S32(reply, record->texture);
    ++n;
  }
  DebugWrite_Patch(reply, textures, t);
  DebugWrite_Patch(reply, surfaces, n);
}

void Debug_WriteGameState(IBuffer* reply, int32_t flags) {
  VMExec* exec = g_pCurrentVMExec;
  // When no code is running, all bits set stand where the code address would be, and everything up
  // to and including the call stack is absent. The reader must test this first word before it goes
  // on.
  if (!exec) {
    DebugWrite_U64(reply, ~uint64_t{0});
  } else {
    DebugWrite_U64(reply, uint64_t(uintptr_t(exec->pCode)));
    DebugWrite_U32(reply, uint32_t(exec->pc));
    Debug_WriteSelf(reply, reinterpret_cast<TGObjectBase*>(exec->pSelf));
    Debug_WriteSelf(reply, reinterpret_cast<TGObjectBase*>(exec->pOther));
    Debug_WriteLocals(reply, exec->pLocals, (flags & 0x10) != 0);
    CInstance* self = exec->pSelf;
    // Self may be a struct, and only a real instance has the fields Debug_WriteInstance reads, so
    // the kind is checked first.
    if ((flags & 0x20) && self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE) {
      DebugWrite_U32(reply, 1);
      Debug_WriteInstance(reply, self);
    } else {
      DebugWrite_U32(reply, 0);
    }
    Debug_WriteCallStack(reply, (flags & 0x40) != 0);
  }
  Debug_WriteGlobals(reply, (flags & 0x08) != 0);
  Debug_WriteCapturedLog(reply);
  Debug_WriteDsCounts(reply);
  Debug_WriteInstanceList(reply, (flags & 0x01) != 0);
  if (flags & 0x02) {
    // 38 words follow: render states 1 to 35, the draw colour, the draw alpha and a zero. The
    // number must change along with the list.
    DebugWrite_U32(reply, 38);
    for (int id = 1; id <= 35; ++id) DebugWrite_U32(reply, g_RenderStateManager.GetRenderState(id));
    DebugWrite_U32(reply, g_DrawColour);
    DebugWrite_U32(reply, uint32_t(g_DrawAlpha));
    DebugWrite_U32(reply, 0);
  } else {
    DebugWrite_U32(reply, 0);
  }
  Debug_WriteTextureLists(reply, (flags & 0x04) != 0);
  Debug_WritePendingError(reply);
}

// The short form of Debug_WriteGameState: the same flag bits pick globals and instances, but
// nothing about code position, locals or the call stack is sent.
void Debug_WriteGameStateRunning(IBuffer* reply, int32_t flags) {
  Debug_WriteGlobals(reply, (flags & 0x08) != 0);
  Debug_WriteDsCounts(reply);
  Debug_WriteInstanceList(reply, (flags & 0x01) != 0);
}

// ---------------------------------------------------------------------------
// Handles from the wire

TGObjectBase* Debug_FindStructHandle(uint64_t handle) {
  // The handle came over the wire and may be out of date, so it is never followed as a pointer. It
  // is only compared with the addresses of objects in the collector's table, and one that matches
  // none gives null.
  if (!handle) return nullptr;
  const GCObjectTable& table = g_GCObjectTable;
  Debug_CountWork(table.m_capacity / 64 + 1);  // the walk of the table
  for (int32_t i = 0; table.m_pObjects && i < table.m_capacity; ++i) {
    TGObjectBase* o = table.m_pObjects[i];
    // An address that matches an object of a kind outside 0 to 3 also gives null, without looking
    // further.
    if (o && uint64_t(uintptr_t(o)) == handle) return o->m_kind >= 0 && o->m_kind <= 3 ? o : nullptr;
  }
  return nullptr;
}

RefArray* Debug_FindArrayHandle(uint64_t handle) {
  if (!handle) return nullptr;
  const GCObjectTable& table = g_GCObjectTable;
  Debug_CountWork(table.m_capacity / 64 + 1);  // the walk of the table
  for (int32_t i = 0; table.m_pObjects && i < table.m_capacity; ++i) {
    TGObjectBase* o = table.m_pObjects[i];
    // The table holds an array's GC object, while the handle is the address of the RefArray inside
    // it. The kind has to be tested before the cast.
    if (!o || o->m_kind != OBJECT_KIND_ARRAY) continue;
    RefArray* array = static_cast<GCArrayThing*>(o)->m_pArray;
    if (array && uint64_t(uintptr_t(array)) == handle) return array;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Setters

bool Debug_SetDsListValue(int32_t index, int32_t position, const RValue* value) {
  CDS_List* list = g_DsListTable.Get(index);
  // The position comes from the debugger and may be out of date by now, so each setter checks it
  // against the present size and returns false without touching the container.
  if (!list || position < 0 || position >= list->m_count) return false;
  return Store(&list->m_pProxy, DS_TYPE_LIST, list, &list->m_pItems[position], value);
}

bool Debug_SetDsMapValue(int32_t index, int32_t position, const RValue* value) {
  // Covers the store as well as the search, because the entry found points into the map.
  DsMutexGuard hold;
  CDS_Map* map = g_DsMapTable.Get(index);
  DsMapEntry* entry = nullptr;
  // Evaluated left to right: the map is tested for null before its size is read, and the walk is
  // made only for a position in range.
  if (!map || position < 0 || position >= map->Size() || !FindMapEntry(map, position, &entry)) return false;
  return Store(&map->m_pProxy, DS_TYPE_MAP, map, &entry->m_value, value);
}

bool Debug_SetDsStackValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Stack* stack = g_DsStackTable.Get(index);
  if (!stack || position < 0 || position >= stack->m_count) return false;
  return Store(&stack->m_pProxy, DS_TYPE_STACK, stack, &stack->m_pItems[stack->m_count - 1 - position], value);
}

bool Debug_SetDsQueueValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Queue* queue = g_DsQueueTable.Get(index);
  if (!queue || position < 0 || position >= queue->Size()) return false;
  return Store(&queue->m_pProxy, DS_TYPE_QUEUE, queue, &queue->m_pItems[queue->m_head + position], value);
}

bool Debug_SetDsPriorityValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Priority* priority = g_DsPriorityTable.Get(index);
  if (!priority || position < 0 || position >= priority->m_count) return false;
  // Only the value is replaced. The priority stays, and so does the element's place.
  return Store(&priority->m_pProxy, DS_TYPE_PRIORITY, priority, &priority->m_pValues[position], value);
}

bool Debug_SetDsGridValue(int32_t index, int32_t column, int32_t row, const RValue* value) {
  CDS_Grid* grid = g_DsGridTable.Get(index);
  if (!grid || column < 0 || row < 0 || column >= grid->m_width || row >= grid->m_height) return false;
  return Store(&grid->m_pProxy, DS_TYPE_GRID, grid, grid->Get(column, row), value);
}

// Uses the same kind numbers as Debug_WriteDsContents. For a grid `position` is the column; the
// other kinds ignore `row`. An unknown kind changes nothing and returns false.
bool Debug_SetValue(int32_t kind, int32_t index, int32_t position, int32_t row, const RValue* value) {
  switch (kind) {
    case 0:
      return Debug_SetDsListValue(index, position, value);
    case 1:
      return Debug_SetDsMapValue(index, position, value);
    case 2:
      return Debug_SetDsStackValue(index, position, value);
    case 3:
      return Debug_SetDsQueueValue(index, position, value);
    case 4:
      return Debug_SetDsPriorityValue(index, position, value);
    case 5:
      return Debug_SetDsGridValue(index, position, row, value);
    default:
      return false;
  }
}
