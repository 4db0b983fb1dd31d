// CInstance: construction and release, the id map, the setters and their side
// effects, object changes and copies.
#include "Object/Object_Instance.h"

#include <cmath>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Draw/Draw_Depth.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Pending.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

// Destroying an instance does not take its entry out of this map, and Instance_FreeAll deletes
// whatever is still listed, so RemoveFromIdMap has to come before a delete made elsewhere.
ChainedHash<CInstance> Instance_IdMap;
// Both flags start raised and are raised again when INSTANCE_DEACTIVATED really flips, not when it
// is set to the value it already had.
bool g_ActiveListStale = true;
bool g_DeactivatedListStale = true;

namespace {

TGObjectBase* s_pInstancePrototype = nullptr;

// A value within 0.0001 of a whole number becomes that number.
float SnapWhole(float v) {
  // Removes the rounding noise of the trigonometry below: 2.99995 becomes 3, while 2.9998 is too
  // far away and stays. A NaN fails the comparison and is returned as it came.
  const double nearest = std::nearbyint(static_cast<double>(v));
  return std::fabs(static_cast<double>(v) - nearest) < static_cast<double>(9.99999975e-05f) ? static_cast<float>(nearest)
                                                                                            : v;
}

// A NaN fails both comparisons and passes through unclamped.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

TGObjectBase* CInstance::GetPrototype() {
  // One prototype object is shared by the instances and made on first use. If Method_NewObject
  // yields null, the pointer stays null and the next call tries again.
  if (!s_pInstancePrototype) {
    s_pInstancePrototype = Method_NewObject();
    if (s_pInstancePrototype) s_pInstancePrototype->m_pClassName = "[[Instance]]";
  }
  return s_pInstancePrototype;
}

// Drops the pointer without releasing the object; the next GetPrototype call makes a new one.
void Instance_ForgetPrototype() { s_pInstancePrototype = nullptr; }

// Sets the instance up but does not enter it in the id map; AddToIdMap is a separate step. With
// addToObjectLists false the object's state is still applied, but the instance joins no object
// list.
CInstance::CInstance(float xPos, float yPos, int32_t instanceId, int32_t objectIndex, bool addToObjectLists)
    : TGObjectBase(0, VALUE_UNSET) {
  InstanceLink_Init(&m_candidateLink, this);
  InstanceLink_Init(&m_movedLink, this);
  // Taking the current stamp makes a dispatch pass that is already running skip this instance.
  m_creationStamp = Dispatch_Stamp;
  // An alarm counts down from 0 upwards, so -1 means it is not running.
  for (int32_t& a : alarm) a = -1;
  SetObjectIndex(objectIndex, addToObjectLists);
  x = xPos;
  y = yPos;
  id = instanceId;
  xstart = xprevious = xPos;
  ystart = yprevious = yPos;
  RegisterWithCollector(OBJECT_KIND_INSTANCE);
  m_pPrototype = GetPrototype();
  // The prototype is a collected object stored in a field, so the collector has to be told of the
  // new reference.
  GC_WriteBarrier(this, m_pPrototype);
}

// Runs twice for an instance that goes through ClearWeakRefs and then the destructor. Each pointer
// is set to null once released, so the second run finds nothing left to free.
void CInstance::ReleaseEngineLinks() {
  Run_RemoveFromPendingLists(this);
  if (m_pPhysicsObject) {
    PhysicsObject_Destroy(m_pPhysicsObject);
    PhysicsObject_Free(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  LeaveObjectLists();
  if (m_pMaskSkeletonInstance) {
    SkeletonInstance_Free(m_pMaskSkeletonInstance);
    m_pMaskSkeletonInstance = nullptr;
  }
  if (m_pSkeletonInstance) {
    SkeletonInstance_Free(m_pSkeletonInstance);
    m_pSkeletonInstance = nullptr;
  }
}

CInstance::~CInstance() {
  ReleaseEngineLinks();
  delete m_pPathTimeline;
  m_pPathTimeline = nullptr;
  // The sequence instance belongs to the collector (Mark reports it), so the pointer is dropped
  // and not deleted.
  m_pSequenceInstance = nullptr;
  if (m_slot >= 0) {
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
  CollisionTree_RemoveInstance(this);
}

// The sequence instance sits in a plain field rather than among the variables, so it is reported
// to the collector separately, and only when the base call returns true, which saves repeating the
// work.
bool CInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  const bool now = TGObjectBase::Mark(bitmap, bitCount);
  if (now && m_pSequenceInstance) GC_MarkObject(m_pSequenceInstance, false, this, false);
  return now;
}

// The instance is gone when this returns, as with FreeDeferred; the two differ in whether
// FreeProps is given a list to defer releases to.
void CInstance::FreeNow() {
  FreeProps(nullptr);
  delete this;
}

void CInstance::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

void CInstance::ClearWeakRefs() {
  ReleaseEngineLinks();
  TGObjectBase::ClearWeakRefs();
}

// ---------------------------------------------------------------------------
// Id map

void Instance_InitIdMap() {
  // The check lets both start-up and AddToIdMap call this without wiping a map that already holds
  // instances.
  if (!Instance_IdMap.IsInitialised()) Instance_IdMap.Init(kInstanceIdMapBuckets);
}

void CInstance::AddToIdMap() {
  Instance_InitIdMap();
  // The same instance is entered once: a second node would be deleted twice
  // when the map is freed. The instance remembers its entry, so this costs
  // nothing however long the bucket's chain is.
  if (m_inIdMap) return;
  Instance_IdMap.Insert(id, this);
  m_inIdMap = true;
  // Ids are handed out in order, so with at least a bucket an instance every
  // chain stays a node or two long however many instances a room holds. The
  // map's order is seen by nobody, so it may grow.
  if (Instance_IdMap.m_count > Instance_IdMap.BucketCount()) Instance_IdMap.Grow(Instance_IdMap.BucketCount() * 2);
}

// The id is the key for both Insert and Remove, so it must not change between the two, or the
// entry is looked for under the wrong key.
void CInstance::RemoveFromIdMap() {
  Instance_IdMap.Remove(id, this);
  m_inIdMap = false;
}

// Negative ids, such as the -1 that Instance_GetId returns for no instance, are answered without
// touching the map.
CInstance* Instance_FindById(int32_t id) {
  if (id < 0) return nullptr;
  return Instance_IdMap.Find(id);
}

int32_t Instance_GetId(TGObjectBase* instance) {
  // The kind is tested before the cast because a plain struct is also a TGObjectBase but has no id
  // field to read.
  return instance && instance->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(instance)->id : -1;
}

void Instance_FreeAll() {
  if (!Instance_IdMap.IsInitialised()) return;
  // Each node is taken out before its instance is deleted, so that nothing
  // the destructor does can reach it.
  for (int32_t b = Instance_IdMap.m_mask; b >= 0; --b) {
    // The head is read afresh on each turn because Remove has just unlinked the previous one. The
    // key and instance are copied out first, since the node may not be used after Remove.
    while (auto* n = Instance_IdMap.m_pBuckets[b].m_pHead) {
      CInstance* instance = n->m_pValue;
      const int32_t key = n->m_key;
      Instance_IdMap.Remove(key, instance);
      delete instance;
    }
  }
  Instance_IdMap.Clear(ChainedHashFree::kLeave);
}

void Instance_FreeIdMap() { Instance_FreeAll(); }

void Instances_StaticInit() { Instance_InitIdMap(); }

void Instances_StaticRelease() {
  // Instances still listed (a run that ended without freeing them) keep the
  // table that finds them.
  if (Instance_IdMap.m_count == 0) Instance_IdMap.Free(ChainedHashFree::kLeave);
}

// ---------------------------------------------------------------------------
// Getters

int32_t CInstance::GetAlarm(int32_t index) const {
  // The unsigned cast turns a negative index into a huge one, so one comparison rejects both ends.
  // A bad index reads as -1, the same as an alarm that is not running.
  return static_cast<uint32_t>(index) < kInstanceAlarmCount ? alarm[index] : -1;
}

float CInstance::GetDepth(const CInstance* self) {
  // Called with no instance or with a struct as self, this answers with the current drawing depth
  // instead.
  if (!self || Instance_KindOf(self) != OBJECT_KIND_INSTANCE) return Graphics_GetDrawDepth();
  return self->depth;
}

// Returns true when a skeleton instance exists and the current sprite is still a skeleton sprite.
// Otherwise any skeleton left over is freed, so callers must not keep the pointer across this
// call.
bool CInstance::DropStaleSkeleton() {
  if (!m_pSkeletonInstance) return false;
  CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite && sprite->m_type == SPRITE_TYPE_SKELETON) return true;
  SkeletonInstance_Free(m_pSkeletonInstance);
  m_pSkeletonInstance = nullptr;
  return false;
}

CSkeletonInstance* CInstance::GetSkeletonInstance() {
  DropStaleSkeleton();
  CSprite* sprite = Sprite_Get(sprite_index);
  // The skeleton is made on first request, so a null result means the sprite is missing, is not a
  // skeleton sprite, or the creation gave nothing.
  if (sprite && sprite->m_type == SPRITE_TYPE_SKELETON && !m_pSkeletonInstance) {
    m_pSkeletonInstance = SkeletonInstance_Create(sprite);
  }
  return m_pSkeletonInstance;
}

float CInstance::GetImageNumber() {
  CSprite* sprite = Sprite_Get(sprite_index);
  if (!sprite) return 0.0f;
  // A skeleton's frame count belongs to its animation, not to the sprite, so it is asked of the
  // skeleton instance, which may be created by this call.
  if (sprite->m_type == SPRITE_TYPE_SKELETON) {
    CSkeletonInstance* skeleton = GetSkeletonInstance();
    return skeleton ? SkeletonInstance_GetAnimationFrameCount(skeleton, sprite) : 0.0f;
  }
  return static_cast<float>(sprite->m_numb);
}

float CInstance::GetImageIndex(CInstance* self) {
  if (!self || Instance_KindOf(self) != OBJECT_KIND_INSTANCE) return 0.0f;
  return self->RescaledImageIndex();
}

// Reading the index can change it: when a skeleton's frame count differs from the one last seen,
// the index is scaled to keep its relative place. At index 5 of 10 frames, a change to 20 frames
// gives index 10, and the skeleton's own frame is scaled by 2.
float CInstance::RescaledImageIndex() {
  if (m_pSkeletonInstance && DropStaleSkeleton()) {
    CSprite* sprite = Sprite_Get(sprite_index);
    if (sprite) {
      const float frames = sprite->m_type == SPRITE_TYPE_SKELETON
                               ? SkeletonInstance_GetAnimationFrameCount(m_pSkeletonInstance, sprite)
                               : static_cast<float>(sprite->m_numb);
      if (frames > 0) {
        // After a sprite change m_lastImageNumber is -1, so the first read just records the count
        // and scales nothing.
        if (m_lastImageNumber > 0 && m_lastImageNumber != frames) {
          const float ratio = frames / m_lastImageNumber;
          image_index = image_index * frames / m_lastImageNumber;
          SkeletonInstance_ScaleFrame(m_pSkeletonInstance, ratio);
        }
        m_lastImageNumber = frames;
      }
    }
  }
  return image_index;
}

// ---------------------------------------------------------------------------
// Setters

void CInstance::MarkBoundsDirty() {
  m_instFlags |= INSTANCE_BBOX_DIRTY;
  MarkCollisionDirty();
}

void CInstance::SetPosition(float newX, float newY) {
  // An instance with a skeleton has its bounds marked even when the position is unchanged.
  if (newX == x && newY == y && !m_pSkeletonInstance) return;
  x = newX;
  y = newY;
  MarkBoundsDirty();
}

void CInstance::UpdateSimpleDrawFlag() {
  // The flag means that nothing differs from the defaults, so all five fields are tested whichever
  // one changed: setting the scale back to 1 while alpha is 0.5 must leave it clear. SetTransform
  // covers scales and angle; a change of blend or alpha needs its own call.
  if (image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f && image_blend == 0xffffff &&
      image_alpha == 1.0f) {
    m_instFlags |= INSTANCE_SIMPLE_DRAW;
  } else {
    m_instFlags &= ~INSTANCE_SIMPLE_DRAW;
  }
}

// The pointer must be to one of this instance's own fields, since the flag and bounds updated
// afterwards are this instance's.
void CInstance::SetTransform(float* field, float v) {
  if (v == *field) return;
  *field = v;
  UpdateSimpleDrawFlag();
  MarkBoundsDirty();
}

void CInstance::SetImageXScale(float v) { SetTransform(&image_xscale, v); }
void CInstance::SetImageYScale(float v) { SetTransform(&image_yscale, v); }
void CInstance::SetImageAngle(float v) { SetTransform(&image_angle, v); }

// Angles run counterclockwise while y grows downwards, hence the minus sign. Direction 90 at speed
// 4 gives hspeed 0 and vspeed -4; without the snap hspeed would be a tiny fraction.
void CInstance::ComputeHVSpeed() {
  const float r = direction * 3.1415927f / 180.0f;
  hspeed = SnapWhole(std::cos(r) * speed);
  vspeed = SnapWhole(-(std::sin(r) * speed));
  MarkBoundsDirty();
}

void CInstance::ComputeDirectionSpeed() {
  const float h = hspeed;
  const float v = vspeed;
  float angle;
  // A NaN is sent to atan2 so that it carries through to the direction instead of passing for a
  // vertical movement.
  if (h != 0.0f || std::isnan(h)) {
    const float a = std::atan2(v, h) * 180.0f / 3.1415927f;
    // atan2 measures with y downwards, so its sign is turned: (3, -3) gives -45 and direction 45,
    // while (3, 3) gives 45 and direction 315.
    angle = a <= 0.0f ? -a : 360.0f - a;
  } else {
    // With both components 0 the direction becomes 0, so stopping through SetHspeed or SetVspeed
    // loses the earlier direction.
    angle = v > 0.0f ? 270.0f : (v < 0.0f ? 90.0f : 0.0f);
  }
  // Snapping can lift an angle just below a full turn to 360; the fmod after it brings that back
  // to 0.
  direction = std::fmod(SnapWhole(angle), 360.0f);
  speed = SnapWhole(std::sqrt(h * h + v * v));
  MarkBoundsDirty();
}

void CInstance::SetDirection(float v) {
  // fmod keeps the sign of its input, so -90 stays negative and needs the added turn to become
  // 270; 450 becomes 90 straight away.
  float d = std::fmod(v, 360.0f);
  if (d < 0.0f) d += 360.0f;
  direction = d;
  ComputeHVSpeed();
}

namespace {

// Stores a new value; false when it is the one already there.
template <class T>
bool Change(T* field, T v) {
  if (v == *field) return false;
  *field = v;
  return true;
}

}  // namespace

// Speed and direction on one side and hspeed and vspeed on the other describe the same movement,
// so a change on one side recomputes the other. The compute methods write the fields directly,
// which keeps the setters from calling each other endlessly.
void CInstance::SetSpeed(float v) {
  if (Change(&speed, v)) ComputeHVSpeed();
}

void CInstance::SetHspeed(float v) {
  if (Change(&hspeed, v)) ComputeDirectionSpeed();
}

void CInstance::SetVspeed(float v) {
  if (Change(&vspeed, v)) ComputeDirectionSpeed();
}

void CInstance::SetMaskIndex(int32_t v) {
  if (Change(&mask_index, v)) MarkBoundsDirty();
}

void CInstance::SetSpriteIndex(int32_t v) {
  if (v == sprite_index) return;
  // Forgets the old sprite's frame count, so that RescaledImageIndex does not scale the index by a
  // ratio between two different sprites.
  m_lastImageNumber = -1;
  sprite_index = v;
  // The old skeleton must go before GetSkeletonInstance runs: that method keeps an existing
  // skeleton whenever the new sprite is also of the skeleton type.
  if (m_pSkeletonInstance) {
    SkeletonInstance_Free(m_pSkeletonInstance);
    m_pSkeletonInstance = nullptr;
  }
  int32_t frames = 0;
  CSprite* sprite = Sprite_Get(v);
  if (sprite) {
    frames = sprite->m_numb;
    GetSkeletonInstance();
  }
  // An index past the new sprite's frames starts it again, as does one that
  // is no number at all.
  if (!(std::trunc(image_index) < static_cast<float>(frames))) {
    if (sprite && sprite->m_hasFrameTrack) m_sequenceHeadPosition = sprite->m_firstFrameKeyStart;
    image_index = 0;
  }
  m_instFlags |= INSTANCE_BBOX_DIRTY;
  m_skeletonFrameAdvance = 0;
  MarkCollisionDirty();
}

// Switches the object at once, unlike ChangeObject, which leaves the lists until
// ApplyObjectChange. If the index names no object, the instance has left its old lists and keeps
// its previous mask, depth, sprite and flags.
void CInstance::SetObjectIndex(int32_t v, bool addToObjectLists) {
  object_index = v;
  if (m_pObject) {
    Object_RemoveInstance(m_pObject, this);
    m_pObject = nullptr;
  }
  // An index that names no object is kept as it is (-1 stays -1), so that no
  // object-less instance reads as an instance of object 0.
  CObject* object = Object_Get(v);
  if (!object) return;
  m_pObject = object;
  if (addToObjectLists) Object_AddInstance(object, this);
  mask_index = object->m_mask;
  depth = static_cast<float>(object->m_depth);
  TakeObjectState(object);
  m_instFlags = (object->m_flags & OBJECT_MANAGED) ? (m_instFlags | INSTANCE_MANAGED) : (m_instFlags & ~INSTANCE_MANAGED);
  // SetSpriteIndex returns early when the sprite is the same, so a change of mask alone would go
  // unnoticed without this mark.
  MarkBoundsDirty();
}

// The part shared by SetObjectIndex and ChangeObject. Depth is not among it, so an instance keeps
// its depth through ChangeObject.
void CInstance::TakeObjectState(const CObject* object) {
  if (object->m_flags & OBJECT_SOLID) {
    m_instFlags |= INSTANCE_SOLID;
    MarkBoundsDirty();
  } else {
    m_instFlags &= ~INSTANCE_SOLID;
    // A non-solid instance stays in the collision tree only if its object has collision events, is
    // the target of some, or everything is kept in the tree.
    if (!g_CollisionAllInTree && !(object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET))) {
      CollisionTree_RemoveInstance(this);
    }
  }
  m_instFlags = (object->m_flags & OBJECT_VISIBLE) ? (m_instFlags | INSTANCE_VISIBLE) : (m_instFlags & ~INSTANCE_VISIBLE);
  m_instFlags =
      (object->m_flags & OBJECT_PERSISTENT) ? (m_instFlags | INSTANCE_PERSISTENT) : (m_instFlags & ~INSTANCE_PERSISTENT);
  SetSpriteIndex(object->m_sprite);
}

void CInstance::SetAlarm(int32_t index, int32_t v) {
  if (static_cast<uint32_t>(index) < kInstanceAlarmCount) alarm[index] = v;
}

// Flips the flag without queueing a list move; Deactivate and Activate do both.
void CInstance::SetDeactivated(bool on) {
  const bool was = (m_instFlags & INSTANCE_DEACTIVATED) != 0;
  if (was && !on) MarkCollisionDirty();
  if (on) {
    m_instFlags |= INSTANCE_DEACTIVATED;
  } else {
    m_instFlags &= ~INSTANCE_DEACTIVATED;
  }
  if (was != on) g_ActiveListStale = g_DeactivatedListStale = true;
}

void CInstance::Deactivate() {
  const bool was = (m_instFlags & INSTANCE_DEACTIVATED) != 0;
  // The flag takes effect at once, but the move between lists is queued. An instance already on
  // the deactivated list needs no move.
  if (!(m_instFlags & INSTANCE_ON_DEACTIVATED_LIST)) Run_AddPendingActivation(this);
  m_instFlags |= INSTANCE_DEACTIVATED;
  if (!was) g_ActiveListStale = g_DeactivatedListStale = true;
}

void CInstance::Activate() {
  const bool was = (m_instFlags & INSTANCE_DEACTIVATED) != 0;
  // If the instance was deactivated but not yet moved, it is not on the deactivated list, so
  // clearing the flag is enough and no further entry is queued.
  if (m_instFlags & INSTANCE_ON_DEACTIVATED_LIST) Run_AddPendingActivation(this);
  if (was) MarkCollisionDirty();
  m_instFlags &= ~INSTANCE_DEACTIVATED;
  if (was) g_ActiveListStale = g_DeactivatedListStale = true;
}

PathTimelineState* CInstance::PathState() {
  // The block is allocated by the first path or timeline setter called, whatever the value, and is
  // deleted by the destructor.
  if (!m_pPathTimeline) m_pPathTimeline = new PathTimelineState();
  return m_pPathTimeline;
}

void CInstance::SetPathIndex(int32_t v) { PathState()->path_index = v; }
// Path positions are fractions of the path, so 1.2 is stored as 1; timeline positions are stored
// unclamped.
void CInstance::SetPathPosition(float v) { PathState()->path_position = Clamp01(v); }
void CInstance::SetPathPositionPrevious(float v) { PathState()->path_positionprevious = Clamp01(v); }
void CInstance::SetPathSpeed(float v) { PathState()->path_speed = v; }
void CInstance::SetPathScale(float v) { PathState()->path_scale = v; }
void CInstance::SetPathOrientation(float v) { PathState()->path_orientation = v; }
void CInstance::SetPathEndAction(int32_t v) { PathState()->path_endaction = v; }
void CInstance::SetPathXOrigin(float v) { PathState()->path_xorigin = v; }
void CInstance::SetPathYOrigin(float v) { PathState()->path_yorigin = v; }
void CInstance::SetTimelineIndex(int32_t v) { PathState()->timeline_index = v; }
void CInstance::SetTimelinePosition(float v) { PathState()->timeline_position = v; }
void CInstance::SetTimelinePreviousPosition(float v) { PathState()->timeline_prevposition = v; }
void CInstance::SetTimelineSpeed(float v) { PathState()->timeline_speed = v; }

// ---------------------------------------------------------------------------
// Object changes, copies and the room

void CInstance::ApplyObjectChange() {
  // Finishes what ChangeObject began: the instance moves from the lists of the object it had
  // before the change to those of its present one.
  if (m_pPreviousObject) Object_RemoveInstance(m_pPreviousObject, this);
  m_pPreviousObject = nullptr;
  if (m_pObject) Object_AddInstance(m_pObject, this);
}

void CInstance::ChangeObject(int32_t objectIndex) {
  Run_AddPendingObjectChange(this);
  m_instFlags |= INSTANCE_OBJECT_CHANGE_PENDING;
  object_index = objectIndex;
  // Only the first change before ApplyObjectChange records the previous object. Going from A to B
  // to C keeps A, because A's lists are the ones that still hold the instance.
  if (!m_pPreviousObject) m_pPreviousObject = m_pObject;
  CObject* object = Object_Get(objectIndex);
  m_pObject = object;
  if (!object) return;
  mask_index = object->m_mask;
  TakeObjectState(object);
  // The old body goes with its joints and pending contacts, in its own world.
  if (m_pPhysicsObject) {
    PhysicsObject_Destroy(m_pPhysicsObject);
    PhysicsObject_Free(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  // Comes after TakeObjectState because the body is built only if the new object's sprite exists.
  if (object->m_usesPhysics) CreatePhysicsBody(Run_Room);
  MarkBoundsDirty();
}

void CInstance::LeaveObjectLists() {
  CollisionTree_RemoveInstance(this);
  if (m_pObject) {
    Object_RemoveInstance(m_pObject, this);
    m_pObject = nullptr;
  }
  // After an object change that is not applied yet the instance is still on
  // its previous object's lists.
  if (m_pPreviousObject) {
    Object_RemoveInstance(m_pPreviousObject, this);
    m_pPreviousObject = nullptr;
  }
}

// Leaves the skeletons and the physics body in place, unlike ReleaseEngineLinks.
void CInstance::DetachFromRoom() {
  Run_RemoveFromPendingLists(this);
  LeaveObjectLists();
}

void CInstance::ResetPhysicsBody(CRoom* room) {
  if (m_pPhysicsObject) {
    PhysicsObject_Destroy(m_pPhysicsObject);
    PhysicsObject_Free(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  if (m_pObject && m_pObject->m_usesPhysics) CreatePhysicsBody(room);
}

void CInstance::CreatePhysicsBody(CRoom* room) {
  CPhysicsWorld* world = Room_GetPhysicsWorld(room);
  // Without a physics object, an existing sprite and a world in the room, no body is made and no
  // error is raised. An existing body is not released here, so callers do that first.
  if (!m_pObject || !m_pObject->m_usesPhysics || !Sprite_Exists(sprite_index) || !world) return;
  const CObject* o = m_pObject;
  const float scale = PhysicsWorld_GetPixelToMetres(world);
  if (o->m_vertexCount <= 0 || !o->m_pPhysicsVertices) {
    g_pDebugConsole->Output("Physics data with no vertices found, ignoring\n");
    return;
  }
  const char* name = o->GetName() ? o->GetName() : "<undefined>";
  // The fixture is a temporary description used for one binding, so each way out from here on has
  // to delete it.
  CPhysicsFixture* fixture = PhysicsFixture_Create();
  float offsetX = 0, offsetY = 0;
  const PhysicsVertex* v = o->m_pPhysicsVertices;
  switch (o->m_shape) {
    case OBJECT_SHAPE_CIRCLE:
      if (o->m_vertexCount < 2) {
        Runtime_Error("Corrupt shape data for %s\n", name);
        PhysicsFixture_Delete(fixture->id);
        return;
      }
      // A circle cannot be stretched, so scales 2 and 2 pass while 2 and 1 are refused; so are 2
      // and -2, as the signs count.
      if (std::fabs(image_xscale - image_yscale) >= 0.0001f) {
        Runtime_Error("Image scale for physics object using circle collision should not vary across axes: %s\n", name);
        PhysicsFixture_Delete(fixture->id);
        return;
      }
      // Vertex 0 holds the centre and vertex 1 the radius in x. A radius of 16 at image scale 2
      // and 0.1 metres per pixel becomes 3.2. The offsets are not converted: a centre at 16 gives
      // -32.
      PhysicsFixture_SetCircleShape(fixture, scale * v[1].x * image_xscale);
      offsetX = -v[0].x * image_xscale;
      offsetY = -v[0].y * image_xscale;
      break;
    case OBJECT_SHAPE_BOX:
    case OBJECT_SHAPE_POLYGON: {
      PhysicsFixture_SetPolygonShape(fixture);
      // Mirroring on one axis reverses the winding of the outline, so the points are added
      // backwards to restore it; for four vertices the order is 3, 2, 1, 0. Mirroring on both axes
      // is a half turn and needs no reversal.
      const bool reverse = image_xscale * image_yscale < 0.0f;
      for (int32_t k = 0; k < o->m_vertexCount; ++k) {
        const PhysicsVertex& p = v[reverse ? o->m_vertexCount - 1 - k : k];
        PhysicsFixture_AddPoint(fixture, scale * p.x * image_xscale, scale * p.y * image_yscale);
      }
      break;
    }
    default:
      break;
  }
  fixture->linearDamping = o->m_linearDamping;
  fixture->angularDamping = o->m_angularDamping;
  fixture->sensor = o->m_sensor;
  fixture->groupIndex = static_cast<int16_t>(o->m_collisionGroup);
  fixture->density = o->m_density;
  fixture->restitution = o->m_restitution;
  fixture->friction = o->m_friction;
  fixture->awake = o->m_awake;
  if (o->m_kinematic) fixture->kinematic = true;
  PhysicsWorld_BindFixture(world, fixture, this, offsetX, offsetY, true);
  PhysicsFixture_Delete(fixture->id);
}

// Fields are written directly, as SetObjectIndex and the other setters would put the object's
// defaults or derived values over the copied ones. Copying from itself is refused, since the
// instance would drop its own object first.
void CInstance::CopyFrom(CInstance* source, bool addToObjectLists) {
  if (!source || source == this) return;
  if (m_pObject) {
    Object_RemoveInstance(m_pObject, this);
    m_pObject = nullptr;
  }
  m_lastImageNumber = -1;
  id = source->id;
  sprite_index = source->sprite_index;
  m_sequenceHeadPosition = source->m_sequenceHeadPosition;
  m_imageSpeedScale = source->m_imageSpeedScale;
  image_index = source->image_index;
  m_skeletonFrameAdvance = source->m_skeletonFrameAdvance;
  image_speed = source->image_speed;
  image_xscale = source->image_xscale;
  image_yscale = source->image_yscale;
  image_angle = source->image_angle;
  image_alpha = source->image_alpha;
  image_blend = source->image_blend;
  mask_index = source->mask_index;
  depth = source->depth;
  x = source->x;
  y = source->y;
  xstart = source->xstart;
  ystart = source->ystart;
  xprevious = source->xprevious;
  yprevious = source->yprevious;
  direction = source->direction;
  speed = source->speed;
  friction = source->friction;
  gravity_direction = source->gravity_direction;
  gravity = source->gravity;
  hspeed = source->hspeed;
  vspeed = source->vspeed;
  m_instFlags = (m_instFlags & ~INSTANCE_BBOX_DIRTY) | (source->m_instFlags & INSTANCE_BBOX_DIRTY);
  bbox_left = source->bbox_left;
  bbox_top = source->bbox_top;
  bbox_right = source->bbox_right;
  bbox_bottom = source->bbox_bottom;
  object_index = source->object_index;
  m_pObject = source->m_pObject;
  if (addToObjectLists && m_pObject) Object_AddInstance(m_pObject, this);
  for (int32_t i = 0; i < kInstanceAlarmCount; ++i) alarm[i] = source->alarm[i];

  // A source without variables leaves this instance's own variables as they are, and likewise its
  // path state when the source has none.
  if (source->m_pPropertyMap) CopyPropertiesFrom(source);
  m_instFlags = source->m_instFlags;
  // Marked once the object and the flags are in place (marking needs both).
  if (m_instFlags & INSTANCE_BBOX_DIRTY) MarkCollisionDirty();

  if (const PathTimelineState* p = source->m_pPathTimeline) {
    SetPathIndex(p->path_index);
    SetPathPosition(p->path_position);
    SetPathSpeed(p->path_speed);
    SetPathScale(p->path_scale);
    SetPathOrientation(p->path_orientation);
    SetPathEndAction(p->path_endaction);
    SetPathPositionPrevious(p->path_positionprevious);
    SetTimelineIndex(p->timeline_index);
    SetTimelinePreviousPosition(p->timeline_prevposition);
    SetTimelinePosition(p->timeline_position);
    SetTimelineSpeed(p->timeline_speed);
  }
  m_pCreationCode = source->m_pCreationCode;
  m_pPreCreateCode = source->m_pPreCreateCode;

  if (m_pSkeletonInstance) SkeletonInstance_Free(m_pSkeletonInstance);
  if (m_pMaskSkeletonInstance) SkeletonInstance_Free(m_pMaskSkeletonInstance);
  // The skeletons are duplicated rather than shared, because each instance frees its own.
  m_pSkeletonInstance = source->m_pSkeletonInstance ? SkeletonInstance_Copy(source->m_pSkeletonInstance) : nullptr;
  m_pMaskSkeletonInstance =
      source->m_pMaskSkeletonInstance ? SkeletonInstance_Copy(source->m_pMaskSkeletonInstance) : nullptr;
  layer = source->layer;
}

void CInstance::CopyPropertiesFrom(const CInstance* source) {
  // This instance's own variables give way to the copies: they are released,
  // not leaked. Releasing the properties also forgets the prototype.
  TGObjectBase* prototype = m_pPrototype;
  // The source must have a property map, which CopyFrom checks, as it is read below without a
  // test.
  FreeProps(nullptr);
  m_pPrototype = prototype;
  GetPropertyMap();
  source->m_pPropertyMap->ForEach([this](PropertyMap::Entry& e) {
    const RValue* from = e.value;
    RValue* to = NewMapSlot(e.key);
    if (!to || !from) return;
    to->kind = from->kind;
    to->flags = from->flags;
    const uint32_t kind = RValue_GetKind(from);
    // These kinds refer to counted or collected data, so the reference is copied through
    // RValue_CopyRefPart into a cleared slot; a raw copy would bypass that handling. Other kinds
    // are complete in their 64 bits.
    if (kind == VALUE_STRING || kind == VALUE_ARRAY || kind == VALUE_OBJECT) {
      to->v64 = 0;
      RValue_CopyRefPart(to, from);
      // The new references are reported to the collector; for an array it is the array's owner
      // object that is passed.
      if (kind == VALUE_OBJECT) GC_WriteBarrier(this, to->pObj);
      if (kind == VALUE_ARRAY && to->pRefArray) GC_WriteBarrier(this, to->pRefArray->m_pOwnerObject);
    } else {
      to->v64 = from->v64;
    }
  });
}
