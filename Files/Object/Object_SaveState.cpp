// Instances in saved games: CInstance::SaveState writes one instance record,
// CInstance::LoadState reads one into a new instance (see Room_GameState.h).
//
// Record: id, flags, object, sprite and the image fields, mask, depth,
// position, start and previous position, motion, the box (left, right, top,
// bottom), persistent, 12 alarms, the path and timeline state when there is
// one (a 0 or 1 first), layer id, then the variables as (id, value) pairs in
// the values' binary form.
#include <algorithm>

#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Platform/Hash/Hash_RobinHood.h"
#include "Room/Room_GameState.h"

namespace {

// A variable id names an instance variable of this game.
// Bits that say where an instance is linked (on a layer, in the collision
// tree, on the pending object-change list, on the deactivated list) describe
// the running game's structures, not the instance: they are not saved, and a
// loading instance keeps its own.
constexpr uint32_t kSavedLinkBits =
    INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE | INSTANCE_OBJECT_CHANGE_PENDING | INSTANCE_ON_DEACTIVATED_LIST;

bool SavedIsKnownVariableId(int32_t id) {
  const int32_t names = std::max(Variable_GetInstanceNameCount(), Variable_GetLegacyNameCount());
  return id >= kVariableIdBase && id - kVariableIdBase < names;
}

}  // namespace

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
    w.S32(e.key);
    const RValue* value = (m_pFlatSlots && e.key >= 0 && e.key < m_numFlatSlots) ? &m_pFlatSlots[e.key] : e.value;
    RValue undefined;
    undefined.flags = 0;
    RValue_InitUndefined(&undefined);
    if (!RValue_WriteToBuffer(value ? value : &undefined, w.buffer)) w.ok = false;
  });
}

bool CInstance::LoadState(SaveReader& r, bool addToObjectLists) {
  id = r.S32();
  const uint32_t flags = r.U32();
  m_instFlags = (flags & ~kSavedLinkBits) | (m_instFlags & kSavedLinkBits);
  const bool add = addToObjectLists && !(flags & INSTANCE_DEACTIVATED);
  const int32_t objectIndex = r.S32();
  if (!r.ok) return false;
  if (!Object_Get(objectIndex)) {
    r.Fail("a saved instance names an object the game does not have");
    return false;
  }
  SetObjectIndex(objectIndex, add);
  m_lastImageNumber = -1;
  sprite_index = r.S32();
  image_index = r.F32();
  image_speed = r.F32();
  image_xscale = r.F32();
  image_yscale = r.F32();
  image_angle = r.F32();
  image_alpha = r.F32();
  image_blend = r.U32();
  mask_index = r.S32();
  for (float* f : {&depth, &x, &y, &xstart, &ystart, &xprevious, &yprevious, &direction, &speed, &friction,
                   &gravity_direction, &gravity, &hspeed, &vspeed, &bbox_left, &bbox_right, &bbox_top, &bbox_bottom}) {
    *f = r.F32();
  }
  // SetObjectIndex took solid, visible and managed from the object; the
  // record's flags word is what the instance had (a script may have changed
  // them), except persistence, which has its own field.
  m_instFlags = (flags & ~kSavedLinkBits) | (m_instFlags & kSavedLinkBits);
  m_instFlags = r.S32() != 0 ? (m_instFlags | INSTANCE_PERSISTENT) : (m_instFlags & ~INSTANCE_PERSISTENT);
  for (int32_t& a : alarm) a = r.S32();
  if (r.Flag()) {
    const int32_t pathIndex = r.S32();
    const float position = r.F32();
    const float previous = r.F32();
    const float pathSpeed = r.F32();
    const float scale = r.F32();
    const float orientation = r.F32();
    const int32_t endAction = r.S32();
    const float xorigin = r.F32();
    const float yorigin = r.F32();
    const int32_t timeline = r.S32();
    const float timelinePrevious = r.F32();
    const float timelinePosition = r.F32();
    const float timelineSpeed = r.F32();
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
  layer = r.S32();
  const int32_t count = r.S32();
  if (!r.ok) return false;
  // Every variable takes at least its id and its kind.
  if (count < 0 || count > r.Left() / 8) {
    r.Fail("a saved instance's variable count is out of range");
    return false;
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t varId = r.S32();
    if (!r.ok) return false;
    if (!SavedIsKnownVariableId(varId)) {
      r.Fail("a saved instance names a variable the game does not have");
      return false;
    }
    RValue value;
    value.flags = 0;
    RValue_InitUndefined(&value);
    if (!RValue_ReadFromBufferQuiet(&value, r.buffer, nullptr)) {
      r.Fail("a saved instance variable does not read");
      return false;
    }
    RValue* slot = FindOrAllocSlot(varId);
    RValue_Free(slot);
    *slot = value;  // the value's reference moves into the slot
    if (RValue_GetKind(&value) == VALUE_ARRAY && value.pRefArray) {
      GC_WriteBarrier(this, value.pRefArray->m_pOwnerObject);
    }
  }
  return r.ok;
}
