// CInstance: a live game object, one instance of an object placed in the
// running room. It carries the built-in instance variables (x, y,
// sprite_index, alarm ...), the state the event passes consult (flags,
// creation stamp, alarms, hover state), its links into the room's lists and the
// collision lists, and, as a collector-managed script object, the variables
// that scripts add to it.
//
// Fields with side effects (position, scales and angle, sprite, mask, object,
// speeds, path and timeline fields) are written through the setters here,
// never directly, except by the saved-game reader.
#pragma once

#include <cstdint>

#include "Code/Code_Object.h"
#include "Hash/ChainedHash.h"

class CCode;
class CDS_List;
class CObject;
struct CInstanceList;
class CPhysicsObject;
class CPath;
class CRoom;
class CSkeletonInstance;
class CInstance;
struct RValue;
struct OrientedBox;
struct SaveReader;
struct SavedLoad;
struct SaveWriter;

// Instance flags.
constexpr uint32_t INSTANCE_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4;
constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_SOLID = 0x20;
constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_DESTROY_RUNNING = 0x80;
constexpr uint32_t INSTANCE_SKIP_ROOM_START_CREATE = 0x100;
constexpr uint32_t INSTANCE_PRECISE = 0x200;
constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_SIMPLE_DRAW = 0x4000;
constexpr uint32_t INSTANCE_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_CREATED_BY_SEQUENCE = 0x10000;
constexpr uint32_t INSTANCE_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_OBJECT_CHANGE_PENDING = 0x40000;
constexpr uint32_t INSTANCE_ON_DEACTIVATED_LIST = 0x80000;
constexpr uint32_t INSTANCE_PENDING_DESTROY = 0x100000;
constexpr uint32_t INSTANCE_MANAGED = 0x200000;
constexpr uint32_t INSTANCE_DEFERRED_DESTROY_EVENT = 0x400000;
constexpr uint32_t INSTANCE_SEQUENCE_DRIVEN = 0x800000;
constexpr uint32_t INSTANCE_DRAWN_BY_SEQUENCE = 0x1000000;
// An instance is alive when none of these is set; every pass, iterator and
// query skips instances that are not.
constexpr uint32_t INSTANCE_NOT_ALIVE = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PENDING_DESTROY;
// An instance on its way out: destroyed, or its destruction under way or
// put off.
constexpr uint32_t INSTANCE_LEAVING =
    INSTANCE_DESTROYED | INSTANCE_DESTROY_RUNNING | INSTANCE_PENDING_DESTROY | INSTANCE_DEFERRED_DESTROY_EVENT;

constexpr int32_t kInstanceAlarmCount = 12;

// Hover state bits (mouse enter and leave).
constexpr uint16_t HOVER_OVER = 1;
constexpr uint16_t HOVER_NOT_OVER = 2;

// Path and timeline state, made on the first write of any of its fields.
struct PathTimelineState {
  int32_t path_index = -1;
  float path_position = 0;
  float path_positionprevious = 0;
  float path_speed = 0;
  float path_scale = 1;
  float path_orientation = 0;
  int32_t path_endaction = 0;
  float path_xorigin = 0;
  float path_yorigin = 0;
  int32_t timeline_index = -1;
  float timeline_prevposition = 0;
  float timeline_position = 0;
  float timeline_speed = 1;
};

// An intrusive membership in one of the collision lists: unlinked, both
// links point at the instance itself and the list is null.
struct InstanceLinkList;
struct InstanceLink {
  CInstance* m_pNext;
  CInstance* m_pPrev;
  InstanceLinkList* m_pList;
};
// Head and tail of an intrusive instance list; insertion is at the head.
struct InstanceLinkList {
  CInstance* m_pHead = nullptr;
  CInstance* m_pTail = nullptr;
  int32_t m_count = 0;
};

class CInstance : public TGObjectBase {
 public:
  CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
  ~CInstance() override;

  // Collector operations.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  void ClearWeakRefs() override;

  // The shared "[[Instance]]" prototype, made on first use.
  static TGObjectBase* GetPrototype();

  // Id map.
  void AddToIdMap();
  void RemoveFromIdMap();

  // Copies another instance's state into this one (instance_copy, carried
  // persistent instances, room copies).
  void CopyFrom(CInstance* source, bool addToObjectLists);
  // Leaves the pending lists, the collision structures and the object lists.
  void DetachFromRoom();
  // Moves the instance from its previous object's lists to its object's.
  void ApplyObjectChange();
  // instance_change's instance side: the object changes now, the object lists
  // when the pending changes are applied.
  void ChangeObject(int32_t objectIndex);

  // Destruction with events (Object_Create.cpp): Destroy then Clean Up, once;
  // the instance is flagged destroyed and the room removes it after the
  // current event pass. A self that is not an instance is refused.
  void DestroyWithEvents();

  // Saved games (Object_SaveState.cpp). SaveState appends the instance
  // record (the box recomputed first when dirty). LoadState reads one into a
  // new instance: the object through SetObjectIndex (onto its lists when
  // asked and the record is not deactivated), every other field stored
  // directly, the path and timeline state through the setters. False when
  // the reader refused the record: an id out of range or taken before in
  // the save, flags no instance has, an object or variable the game does not
  // have, a count past the data, data that ends early. `load` (may be null)
  // carries the checks across the save and the names it brings.
  void SaveState(SaveWriter& out);
  bool LoadState(SaveReader& in, bool addToObjectLists, SavedLoad* load);

  // Physics bodies (the physics subsystem builds them).
  void ResetPhysicsBody(CRoom* room);
  void CreatePhysicsBody(CRoom* room);

  // Getters.
  int32_t GetAlarm(int32_t index) const;
  // depth for an instance; for any other self (a struct running a method)
  // the renderer's current draw depth.
  static float GetDepth(const CInstance* self);
  float GetImageNumber();
  // image_index, rescaled first when the frame count of a skeleton sprite
  // changed; 0 for a self that is not an instance.
  static float GetImageIndex(CInstance* self);
  CSkeletonInstance* GetSkeletonInstance();
  // True when the skeleton instance still matches a skeleton sprite; frees a
  // stale one.
  bool DropStaleSkeleton();
  bool IsAlive() const { return (m_instFlags & INSTANCE_NOT_ALIVE) == 0; }

  // Path and timeline reads as the built-in variables give them.
  int32_t GetPathIndex() const { return m_pPathTimeline ? m_pPathTimeline->path_index : -1; }
  float GetPathPosition() const { return m_pPathTimeline ? m_pPathTimeline->path_position : 0.0f; }
  float GetPathPositionPrevious() const { return m_pPathTimeline ? m_pPathTimeline->path_positionprevious : 0.0f; }
  float GetPathSpeed() const { return m_pPathTimeline ? m_pPathTimeline->path_speed : 0.0f; }
  float GetPathScale() const { return m_pPathTimeline ? m_pPathTimeline->path_scale : 1.0f; }
  float GetPathOrientation() const { return m_pPathTimeline ? m_pPathTimeline->path_orientation : 0.0f; }
  int32_t GetPathEndAction() const { return m_pPathTimeline ? m_pPathTimeline->path_endaction : 0; }
  int32_t GetTimelineIndex() const { return m_pPathTimeline ? m_pPathTimeline->timeline_index : -1; }
  float GetTimelinePosition() const { return m_pPathTimeline ? m_pPathTimeline->timeline_position : -1.0f; }
  float GetTimelineSpeed() const { return m_pPathTimeline ? m_pPathTimeline->timeline_speed : -1.0f; }

  // Setters.
  void SetPosition(float x, float y);
  void SetImageXScale(float v);
  void SetImageYScale(float v);
  void SetImageAngle(float v);
  void SetDirection(float v);
  void SetSpeed(float v);
  void SetHspeed(float v);
  void SetVspeed(float v);
  void SetMaskIndex(int32_t v);
  void SetSpriteIndex(int32_t v);
  void SetObjectIndex(int32_t v, bool addToObjectLists);
  void SetAlarm(int32_t index, int32_t v);
  void SetDeactivated(bool on);
  void Deactivate();
  void Activate();
  void SetPathIndex(int32_t v);
  void SetPathPosition(float v);
  void SetPathPositionPrevious(float v);
  void SetPathSpeed(float v);
  void SetPathScale(float v);
  void SetPathOrientation(float v);
  void SetPathEndAction(int32_t v);
  void SetPathXOrigin(float v);
  void SetPathYOrigin(float v);
  void SetTimelineIndex(int32_t v);
  void SetTimelinePosition(float v);
  void SetTimelinePreviousPosition(float v);
  void SetTimelineSpeed(float v);
  void UpdateSimpleDrawFlag();
  // The bounding box is to be worked out again and the collision update is to
  // see the instance.
  void MarkBoundsDirty();
  // Scale and angle setters: the simple-draw flag and the bounds follow.
  void SetTransform(float* field, float v);
  // Solidity, visibility, persistence and sprite taken from the object.
  void TakeObjectState(const CObject* object);
  // Out of the collision tree and off its object's lists (and the previous
  // object's, after an object change not yet applied).
  void LeaveObjectLists();
  // hspeed and vspeed from speed and direction, and the reverse; each marks
  // the bounding box dirty and the instance for the collision update.
  void ComputeHVSpeed();
  void ComputeDirectionSpeed();

  // Bounding box and collision tests (Object_BoundingBox.cpp).
  // The box edges, recomputed first when the box is dirty (with tree update).
  float GetBBoxLeft();
  float GetBBoxTop();
  float GetBBoxRight();
  float GetBBoxBottom();
  // Brings the mask skeleton up to date, then recomputes the box when it is
  // dirty or (skeleton collision) when posing the skeleton changed it.
  void RefreshBoundingBox(bool updateTree);
  // Coordinates in room pixels; the rectangle and ellipse by two opposite
  // corners in any order. `precise` false stops after the box and
  // oriented-box stages.
  bool CollisionPoint(float px, float py, bool precise);
  bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
  // The test used when this instance's mask is a skeleton.
  bool CollisionSkeleton(CInstance* other, bool precise);
  bool UsesSkeletonCollision();
  CSkeletonInstance* GetCollisionSkeleton();
  // Keeps the mask skeleton in step with mask_index (made, replaced or freed).
  CSkeletonInstance* GetMaskSkeleton();
  // The frame a skeleton is posed at; `consume` adds and resets the
  // accumulated frame advance.
  float GetSkeletonFrame(bool consume);
  void GetOrientedBox(OrientedBox* out);

  // Place and shape queries (Object_CollisionQuery.cpp). `self` may be any
  // script object; those that need an instance report "current self is not
  // an instance".
  // Instances of the target that self's mask meets at (x, y): the first, or
  // with a list every one appended (result null).
  static CInstance* InstancePlace(CInstance* self, float x, float y, int32_t target, CDS_List* list);
  // The reference payload of the first instance or tilemap of a full target
  // value (number, reference or array) that self meets at (x, y), or -1.
  static int64_t PlaceHandle(CInstance* self, float x, float y, const RValue* target);
  static bool PlaceEmpty(CInstance* self, float x, float y, int32_t target);
  static bool PlaceFree(CInstance* self, float x, float y);
  static bool PlaceMeetingBool(CInstance* self, int32_t target, float x, float y);

  // Motion planners (Motion/Motion_Planner.cpp). A position is free, for
  // target -3, of every instance (all) or of solid ones, else of the target.
  // The steps move this instance one step towards (x, y), true once the goal
  // was within one step; the path forms record the whole walk into path and
  // put the instance back, true when it reached the goal.
  bool MPLinearStep(float x, float y, float step, int32_t target, bool all);
  bool MPLinearPath(CPath* path, float x, float y, float step, int32_t target, bool all);
  bool MPPotentialStep(float x, float y, float step, int32_t target, bool all);
  bool MPPotentialPath(CPath* path, float x, float y, float step, float factor, int32_t target, bool all);
  // The ellipse inscribed in the rectangle against a target value: the first
  // hit's reference into `result` (-4 when none), or every hit appended to
  // the list (the count into `result`, ordered by distance from the centre
  // when `ordered`).
  static void CollisionEllipseQuery(CInstance* self, float x1, float y1, float x2, float y2, const RValue* target,
                                    bool precise, bool notme, RValue* result);
  static void CollisionEllipseListQuery(CInstance* self, float x1, float y1, float x2, float y2,
                                        const RValue* target, bool precise, bool notme, RValue* result,
                                        CDS_List* list, bool ordered);

  // Motion (Object_Motion.cpp). Directions in degrees, counter-clockwise on
  // screen; every change of a speed goes through the setters, so the two
  // forms of the velocity stay in step.
  // One step of friction (never reversing the motion), then gravity.
  void ApplyFrictionGravity();
  // Adds a velocity of `speed` along `direction`.
  void AddMotion(float direction, float speed);
  // One-pixel steps along `direction`, at most round(maxDistance) of them
  // (1000 when 0 or less): contact stops before the first blocked step,
  // outside at the first free one. `all` tests every instance, else solid ones.
  void MoveContact(float direction, float maxDistance, bool all);
  void MoveOutside(float direction, float maxDistance, bool all);
  // Bounces off what blocks the next step (advanced: about the free gap's middle).
  void MoveBounce(bool advanced, bool all);
  void MoveTowardsPoint(float px, float py, float speed);
  // Snaps the position to the grid (a snap of 0 or less leaves that axis).
  void MoveSnap(float hsnap, float vsnap);

  // Path following (Object_Motion.cpp). StartPath with a negative index only
  // ends the path.
  void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
  // One step along the path; true when an end was reached with a speed.
  bool AdvancePath();

  // Collision lists.
  void MarkCollisionDirty();
  void MarkCollisionCandidate();
  // Out of the collision tree and off the moved and candidate lists.
  void LeaveCollisionTree();

  // The same operations under the names the runtime core's accessors use.
  void SetHSpeed(float v) { SetHspeed(v); }
  void SetVSpeed(float v) { SetVspeed(v); }
  void UpdateHVSpeed() { ComputeHVSpeed(); }
  void UpdateDirectionSpeed() { ComputeDirectionSpeed(); }

  // Fields.
  int64_t m_creationStamp = 0;
  CObject* m_pObject = nullptr;
  CPhysicsObject* m_pPhysicsObject = nullptr;
  CSkeletonInstance* m_pSkeletonInstance = nullptr;
  CSkeletonInstance* m_pMaskSkeletonInstance = nullptr;
  TGObjectBase* m_pSequenceInstance = nullptr;
  uint32_t m_instFlags = INSTANCE_DRAWN_BY_SEQUENCE;
  int32_t id = 0;
  int32_t object_index = 0;
  int32_t sprite_index = -1;
  // The sprite's own frame sequence: its head, the head before the last
  // advance and the direction it plays in (1 forward).
  float m_sequenceHeadPosition = 0;
  float m_lastSequenceHeadPosition = 0;
  float m_sequenceHeadDirection = 1;
  float m_imageSpeedScale = 1;
  float image_index = 0;
  float m_skeletonFrameAdvance = 0;
  float image_speed = 1;
  float image_xscale = 1;
  float image_yscale = 1;
  float image_angle = 0;
  float image_alpha = 1;
  uint32_t image_blend = 0xffffff;
  float x = 0;
  float y = 0;
  float xstart = 0;
  float ystart = 0;
  float xprevious = 0;
  float yprevious = 0;
  float direction = 0;
  float speed = 0;
  float friction = 0;
  float gravity_direction = 270;
  float gravity = 0;
  float hspeed = 0;
  float vspeed = 0;
  float bbox_left = 0;
  float bbox_top = 0;
  float bbox_right = 0;
  float bbox_bottom = 0;
  int32_t alarm[kInstanceAlarmCount];
  int64_t m_deferredDestroyFrame = -1;
  PathTimelineState* m_pPathTimeline = nullptr;
  CCode* m_pCreationCode = nullptr;
  CCode* m_pPreCreateCode = nullptr;
  CObject* m_pPreviousObject = nullptr;
  int32_t layer = -1;
  int32_t mask_index = -1;
  uint16_t m_hoverState = HOVER_NOT_OVER;
  CInstance* m_pNext = nullptr;  // room list links
  CInstance* m_pPrev = nullptr;
  InstanceLink m_candidateLink;
  InstanceLink m_movedLink;
  float depth = 0;
  float m_lastImageNumber = -1;
  int32_t m_collisionPassStamp = -1;
  // The room list the instance is linked on and the object on whose lists
  // (with its ancestors') it stands, each with the instance's place there: a
  // key that grows towards the list's tail. The point queries use them to
  // give the collision tree's hits as a walk over those lists would.
  CInstanceList* m_pRoomList = nullptr;
  int64_t m_roomListOrder = 0;
  CObject* m_pListedObject = nullptr;
  uint64_t m_objectListOrder = 0;
  bool m_inIdMap = false;  // entered in Instance_IdMap under its id
  bool m_outOfTree = false;  // on the collision tree's out-of-tree list

 private:
  float RescaledImageIndex();
  PathTimelineState* PathState();
  void ReleaseEngineLinks();
  // A new property map holding a copy of each of the source's variables.
  void CopyPropertiesFrom(const CInstance* source);
};

// The object kind of a self that compiled code passes as an instance but that
// may be any script object (a struct running a method): read through the
// base, without treating the object as an instance.
inline int32_t Instance_KindOf(const CInstance* self) {
  return reinterpret_cast<const TGObjectBase*>(self)->m_kind;
}

// Instance id -> instance: 512 buckets at first, doubled whenever there are
// more instances than buckets.
extern ChainedHash<CInstance> Instance_IdMap;
constexpr int32_t kInstanceIdMapBuckets = 512;

// Forgets the shared instance prototype; the collector's shutdown frees it,
// and the next instance makes a new one.
void Instance_ForgetPrototype();

// Makes the id map's buckets (start-up; the first AddToIdMap does it too).
void Instance_InitIdMap();
// The first instance entered under the id; null for ids below 0 and unknown ids.
CInstance* Instance_FindById(int32_t id);
// The instance id of an instance object; -1 for any other object.
int32_t Instance_GetId(TGObjectBase* instance);
// Deletes every instance of the id map and empties it (shutdown).
void Instance_FreeAll();
// The shutdown sequence's name for it.
void Instance_FreeIdMap();

// The cached active and deactivated lists are stale (activation changes).
extern bool g_ActiveListStale;
extern bool g_DeactivatedListStale;

// ---------------------------------------------------------------------------
// The instance layer's per-frame work (Object_Passes.cpp), its ids and its
// start state (Object_Instance.cpp).

// Instance flags the shell reads.
constexpr uint32_t kInstanceFlag_Destroyed = 0x1;
constexpr uint32_t kInstanceFlag_Deactivated = 0x2;
constexpr uint32_t kInstanceFlag_Persistent = 0x40;
constexpr uint32_t kInstanceFlag_AlreadyCreated = 0x100;
constexpr uint32_t kInstanceFlag_PendingObjectChange = 0x40000;
constexpr uint32_t kInstanceFlag_PendingDestroy = 0x100000;

// For every active instance of the current room: previous position and
// previous path position saved, then Instance_AnimateSprite. Tells whether an
// instance has a running timeline (flag 0x800) and whether one is on a path.
void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath);

// Plain movement of one update: the dispatch stamp advanced by one, then for
// every active instance friction and gravity, path advance (End Of Path fired
// when the path ended and the instance is not newer than the stamp) and
// position plus speed.
void HandleInstanceMovement();

// Moves the instance from its previous object's lists to its current object's
// and clears its pending-object-change flag.
void CInstance_ApplyObjectChange(CInstance* instance);

// Instance destruction: the destroy that runs the Destroy event
// (CInstance::DestroyWithEvents under the name the rooms call).
void CInstance_DestroyWithEvents(CInstance* instance);
// The last id given to an instance: every new instance, created or copied,
// takes the next one. The data file's header sets it at load
// (Room_SetLastInstanceID); ids are never reused.
extern int32_t g_LastInstanceID;
// Start state: the table of instances by id with its 512 buckets (the
// time-source roots and their map are built with the program; the collision
// pairs are built at each game start). The release frees the table's buckets
// once no instance is in it.
void Instances_StaticInit();
void Instances_StaticRelease();
