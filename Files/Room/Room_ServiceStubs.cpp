// Weak stand-ins for the services the rooms call (see Room_ServiceStubs.h).
#include "Room/Room_ServiceStubs.h"

// A weak definition gives way at link time to a strong one of the same name and is used itself
// when there is none, so the program links either way. The parameter types must match the strong
// definition's, since C++ would otherwise treat the two as separate overloads.
#define CORVID_STUB __attribute__((weak))

// Layers.
CORVID_STUB void Layer_ClearRoom(CRoom*) {}
CORVID_STUB void Layer_CopyRoomLayers(CRoom*, const CRoom*) {}
CORVID_STUB void Layer_InitRoomElements(CRoom*) {}
CORVID_STUB void Layer_RemoveInstance(CRoom*, CInstance*) {}
CORVID_STUB void Layer_PlaceInstance(CRoom*, CInstance*) {}

// Cameras.
CORVID_STUB int32_t CCameraManager_CreateFromRoomView(const RoomView&) { return -1; }
CORVID_STUB int32_t CCameraManager_CloneCamera(int32_t) { return -1; }

// Backgrounds.
CORVID_STUB bool Background_Exists(int32_t) { return false; }
// A size of 0 agrees with Background_Exists, which reports no background for every index.
CORVID_STUB int32_t Background_GetWidth(int32_t) { return 0; }
CORVID_STUB int32_t Background_GetHeight(int32_t) { return 0; }

// Sequences.
CORVID_STUB void SequenceManager_AddRoomSequences(CRoom*, const std::vector<int32_t>&) {}

// Physics.
CORVID_STUB CPhysicsWorld* PhysicsWorld_Init(float, int32_t, int32_t, int32_t) { return nullptr; }
CORVID_STUB CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld*) { return nullptr; }
CORVID_STUB void PhysicsWorld_Destroy(CPhysicsWorld*) {}

// The collision tree.
CORVID_STUB void CollisionTree_AddInstance(CInstance*) {}
CORVID_STUB void CollisionTree_Rebuild(bool) {}

// Instance destruction.
CORVID_STUB int32_t g_DestroyedCount = 0;
// Weak linkage works for data too: a strong definition brings its own initial value in place of
// this 0.
CORVID_STUB int32_t g_PendingDestroyCount = 0;
CORVID_STUB void CInstance_DestroyWithEvents(CInstance*) {}

// The rollback session.
CORVID_STUB int64_t Run_GetConfirmedFrame() { return -1; }
