// What the rooms call in subsystems that are not built yet: layers and their
// elements, cameras, backgrounds, sequences, physics, the collision tree,
// instance destruction and the rollback session. Room_ServiceStubs.cpp gives
// each a weak, empty (or neutral) body; the owning subsystem's strong
// definition replaces it at link time.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CPhysicsWorld;
class CRoom;
struct RoomView;

// Layers (the room keeps its layer entries itself; the layer system builds
// its records and elements from them).
void Layer_ClearRoom(CRoom* room);
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
void Layer_InitRoomElements(CRoom* room);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
// Puts the instance on the layer of its layer id, or on a layer made for its depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);

// Cameras: a camera made from a room view of the data file, and a
// room-owned clone of a camera; -1 when none is made.
int32_t CCameraManager_CreateFromRoomView(const RoomView& view);
int32_t CCameraManager_CloneCamera(int32_t cameraId);

// Backgrounds (tilesets): whether one exists and its image size.
bool Background_Exists(int32_t index);
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);

// Sequences: the room's sequence list handed to the sequence manager.
void SequenceManager_AddRoomSequences(CRoom* room, const std::vector<int32_t>& sequences);

// Physics: a room's world (null until physics exists) with its scale, update
// speed and gravity; a copy for a live room; its release.
CPhysicsWorld* PhysicsWorld_Init(float pixToMeters, int32_t updateSpeed, int32_t gravityX, int32_t gravityY);
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld* world);
void PhysicsWorld_Destroy(CPhysicsWorld* world);

// The collision tree.
void CollisionTree_AddInstance(CInstance* instance);
// Deletes and rebuilds the tree for the current room; with `resetObjectFlags`
// the objects' collision-target flags are reset first.
void CollisionTree_Rebuild(bool resetObjectFlags);

// Instance destruction: instances flagged destroyed since the last removal
// pass, instances with a pending (rollback) destroy, and the destroy that
// runs the Destroy event.
extern int32_t g_DestroyedCount;
extern int32_t g_PendingDestroyCount;
void CInstance_DestroyWithEvents(CInstance* instance);

// The rollback session's confirmed frame (-1 outside a session).
int64_t Run_GetConfirmedFrame();
