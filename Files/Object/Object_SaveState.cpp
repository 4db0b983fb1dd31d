// Instances in saved games: CInstance::SaveState writes one instance record,
// CInstance::LoadState reads one into a new instance (see Room_GameState.h).
//
// Record: id, flags, object, sprite and the image fields, mask, depth,
// position, start and previous position, motion, the box (left, right, top,
// bottom), persistent, 12 alarms, the path and timeline state when there is
// one (a 0 or 1 first), layer id, then the variables as (id, value) pairs in
// the values' binary form; a variable whose name the game made while it ran
// as (-1, name, value).
#include <algorithm>
#include <string>

#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Platform/Hash/Hash_RobinHood.h"
#include "Room/Room_GameState.h"

namespace {

// Bits that say where an instance is linked (on a layer, in the collision
// tree, on the pending object-change list, on the deactivated list, in a
// sequence) describe the running game's structures, not the instance: they
// are not saved, and a loading instance keeps its own.
constexpr uint32_t kSavedLinkBits = INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE |
                                    INSTANCE_OBJECT_CHANGE_PENDING | INSTANCE_ON_DEACTIVATED_LIST |
                                    INSTANCE_CREATED_BY_SEQUENCE | INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN;
// Every bit an instance's flags word may hold.
constexpr uint32_t kSavedKnownBits = kSavedLinkBits | INSTANCE_LEAVING | INSTANCE_DEACTIVATED | INSTANCE_CREATED |
                                     INSTANCE_BBOX_DIRTY | INSTANCE_VISIBLE | INSTANCE_SOLID | INSTANCE_PERSISTENT |
                                     INSTANCE_SKIP_ROOM_START_CREATE | INSTANCE_PRECISE | INSTANCE_TIMELINE_RUNNING |
                                     INSTANCE_TIMELINE_LOOP | INSTANCE_OUTSIDE_ROOM | INSTANCE_SIMPLE_DRAW |
                                     INSTANCE_MANAGED | INSTANCE_DRAWN_BY_SEQUENCE;

// A variable id the game's code was linked with: the same in every run of
// the game, so saved by id. Names made later are saved by name.
bool SavedIsGameVariableId(int32_t id) {
  return id >= kVariableIdBase && id - kVariableIdBase < Variable_GetGameNameCount();
}

// An id a save may name a variable by: one the game's code was linked with,
// or one this run has a name for. Saves written before the runner saved the
// names a run made by name carry the writing run's ids for them; such a save
// loads into a run that made the same names in the same order (the earlier
// runners' rule), and an id this run has no name for is refused.
bool SavedIsKnownVariableId(int32_t id) {
  const int32_t names = std::max(Variable_GetInstanceNameCount(), Variable_GetLegacyNameCount());
  return id >= kVariableIdBase && id - kVariableIdBase < names;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names a save brings

int32_t SavedVariableNames::IdFor(SaveReader& r, const char* name) {
  if (Variable_BuiltIn_Find(name) >= 0) {
    r.Refuse("instance variable name", "names a built-in variable");
    return -1;
  }
  const int32_t known = Variable_FindInstanceName(name);
  if (known >= 0) return known;
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return Variable_NextNewNameId() + static_cast<int32_t>(k);
  }
  names.emplace_back(name);
  return Variable_NextNewNameId() + static_cast<int32_t>(names.size() - 1);
}

void SavedVariableNames::Commit() {
  for (const std::string& name : names) Variable_FindOrAddInstanceName(name.c_str());
  names.clear();
}

void CInstance::SaveState(SaveWriter& w) {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  w.S32(id);
  w.U32(m_instFlags & ~kSavedLinkBits);
  w.S32(object_index);
  w.S32(sprite_index);
  for (float v : {image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha}) w.F32(v);
  w.U32(image_blend);
  w.S32(mask_index);
  for (float v : {depth, x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravity_direction,
                  gravity, hspeed, vspeed, bbox_left, bbox_right, bbox_top, bbox_bottom}) {
    w.F32(v);
  }
  w.Flag((m_instFlags & INSTANCE_PERSISTENT) != 0);
  for (int32_t a : alarm) w.S32(a);
  const PathTimelineState* p = m_pPathTimeline;
  w.Flag(p != nullptr);
  if (p) {
    w.S32(p->path_index);
    w.F32(p->path_position);
    w.F32(p->path_positionprevious);
    w.F32(p->path_speed);
    w.F32(p->path_scale);
    w.F32(p->path_orientation);
    w.S32(p->path_endaction);
    w.F32(p->path_xorigin);
    w.F32(p->path_yorigin);
    w.S32(p->timeline_index);
    w.F32(p->timeline_prevposition);
    w.F32(p->timeline_position);
    w.F32(p->timeline_speed);
  }
  w.S32(layer);
  if (!m_pPropertyMap) {
    w.S32(0);
    return;
  }
  w.S32(m_pPropertyMap->m_count);
  m_pPropertyMap->ForEach([this, &w](PropertyMap::Entry& e) {
    if (SavedIsGameVariableId(e.key)) {
      w.S32(e.key);
    } else {
      w.S32(kGameState_VariableByName);
      w.Text(Variable_GetName(e.key));
    }
    const RValue* value = (m_pFlatSlots && e.key >= 0 && e.key < m_numFlatSlots) ? &m_pFlatSlots[e.key] : e.value;
    RValue undefined;
    undefined.flags = 0;
    RValue_InitUndefined(&undefined);
    w.Value(value ? value : &undefined);
  });
}

bool CInstance::LoadState(SaveReader& r, bool addToObjectLists, SavedLoad* load) {
  id = r.S32("instance id");
  if (!r.ok) return false;
  // Ids below the first instance id are object indexes to scripts; the last
  // is left for the id counter.
  if (id < kTarget_InstanceIdBase || id == INT32_MAX) {
    return r.Refuse("instance id", ("is out of range (" + std::to_string(id) + ")").c_str());
  }
  if (load) {
    if (!load->instanceIds.insert(id).second) return r.Refuse("instance id", "is taken by another saved instance");
    load->highestInstanceId = std::max(load->highestInstanceId, id);
  }
  const uint32_t flags = r.U32("instance flags");
  if (!r.ok) return false;
  if (flags & ~kSavedKnownBits) return r.Refuse("instance flags", "hold bits no instance has");
  const uint32_t saved = flags & ~kSavedLinkBits;
  m_instFlags = saved | (m_instFlags & kSavedLinkBits);
  const bool add = addToObjectLists && !(flags & INSTANCE_DEACTIVATED);
  const int32_t objectIndex = r.S32("instance object_index");
  if (!r.ok) return false;
  if (!Object_Get(objectIndex)) return r.Refuse("instance object_index", "names an object the game does not have");
  SetObjectIndex(objectIndex, add);
  m_lastImageNumber = -1;
  sprite_index = r.S32("instance sprite_index");
  image_index = r.F32("instance image_index");
  image_speed = r.F32("instance image_speed");
  image_xscale = r.F32("instance image_xscale");
  image_yscale = r.F32("instance image_yscale");
  image_angle = r.F32("instance image_angle");
  image_alpha = r.F32("instance image_alpha");
  image_blend = r.U32("instance image_blend");
  mask_index = r.S32("instance mask_index");
  struct FloatField {
    float* field;
    const char* name;
  };
  for (const FloatField& f : {FloatField{&depth, "instance depth"}, FloatField{&x, "instance x"},
                              FloatField{&y, "instance y"}, FloatField{&xstart, "instance xstart"},
                              FloatField{&ystart, "instance ystart"}, FloatField{&xprevious, "instance xprevious"},
                              FloatField{&yprevious, "instance yprevious"}, FloatField{&direction, "instance direction"},
                              FloatField{&speed, "instance speed"}, FloatField{&friction, "instance friction"},
                              FloatField{&gravity_direction, "instance gravity_direction"},
                              FloatField{&gravity, "instance gravity"}, FloatField{&hspeed, "instance hspeed"},
                              FloatField{&vspeed, "instance vspeed"}, FloatField{&bbox_left, "instance bbox_left"},
                              FloatField{&bbox_right, "instance bbox_right"}, FloatField{&bbox_top, "instance bbox_top"},
                              FloatField{&bbox_bottom, "instance bbox_bottom"}}) {
    *f.field = r.F32(f.name);
  }
  // SetObjectIndex took solid, visible and managed from the object; the
  // record's flags word is what the instance had (a script may have changed
  // them), except persistence, which has its own field.
  m_instFlags = saved | (m_instFlags & kSavedLinkBits);
  m_instFlags = r.S32("instance persistent") != 0 ? (m_instFlags | INSTANCE_PERSISTENT)
                                                  : (m_instFlags & ~INSTANCE_PERSISTENT);
  for (int32_t& a : alarm) a = r.S32("instance alarm");
  if (r.Flag("instance path and timeline flag")) {
    const int32_t pathIndex = r.S32("instance path_index");
    const float position = r.F32("instance path_position");
    const float previous = r.F32("instance path_positionprevious");
    const float pathSpeed = r.F32("instance path_speed");
    const float scale = r.F32("instance path_scale");
    const float orientation = r.F32("instance path_orientation");
    const int32_t endAction = r.S32("instance path_endaction");
    const float xorigin = r.F32("instance path x origin");
    const float yorigin = r.F32("instance path y origin");
    const int32_t timeline = r.S32("instance timeline_index");
    const float timelinePrevious = r.F32("instance timeline previous position");
    const float timelinePosition = r.F32("instance timeline_position");
    const float timelineSpeed = r.F32("instance timeline_speed");
    if (!r.ok) return false;
    SetPathIndex(pathIndex);
    SetPathPosition(position);
    SetPathPositionPrevious(previous);
    SetPathSpeed(pathSpeed);
    SetPathScale(scale);
    SetPathOrientation(orientation);
    SetPathEndAction(endAction);
    SetPathXOrigin(xorigin);
    SetPathYOrigin(yorigin);
    SetTimelineIndex(timeline);
    SetTimelinePreviousPosition(timelinePrevious);
    SetTimelinePosition(timelinePosition);
    SetTimelineSpeed(timelineSpeed);
  }
  layer = r.S32("instance layer");
  const int32_t count = r.Count("instance variable count", kGameState_VariableLeastBytes);
  if (!r.ok) return false;
  // The simple-draw flag follows the image fields just read.
  UpdateSimpleDrawFlag();
  for (int32_t k = 0; k < count; ++k) {
    int32_t varId = r.S32("instance variable id");
    if (!r.ok) return false;
    if (varId == kGameState_VariableByName) {
      char* name = r.Text("instance variable name");
      if (!name) return false;
      varId = load ? load->names.IdFor(r, name) : Variable_FindInstanceName(name);
      if (varId < 0 && r.ok) r.Refuse("instance variable name", "names a variable the game does not have");
      MemoryManager_Free(name);
      if (!r.ok) return false;
    } else if (!SavedIsKnownVariableId(varId)) {
      return r.Refuse("instance variable id", "names a variable the game does not have");
    }
    RValue value;
    value.flags = 0;
    if (!r.Value("instance variable value", &value)) return false;
    RValue* slot = FindOrAllocSlot(varId);
    RValue_Free(slot);
    *slot = value;  // the value's reference moves into the slot
    if (RValue_GetKind(&value) == VALUE_ARRAY && value.pRefArray) {
      GC_WriteBarrier(this, value.pRefArray->m_pOwnerObject);
    }
  }
  return r.ok;
}
