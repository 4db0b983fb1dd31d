// Stand-ins for the Physics calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Code/Code_RuntimeServices.h"
#include "Physics/Physics_World.h"

// No world and no body is ever made, so there is nothing to step or destroy.
void PhysicsObject_Destroy(CPhysicsObject*) {}
void PhysicsObject_Free(CPhysicsObject*) {}
void PhysicsWorld_DestroyBody(CPhysicsWorld*, CPhysicsObject*) {}
CPhysicsWorld* PhysicsWorld_Init(float, int32_t, int32_t, int32_t) { return nullptr; }
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld*) { return nullptr; }
void PhysicsWorld_Destroy(CPhysicsWorld*) {}
void PhysicsWorldUpdate(CRoom*, int32_t, bool) {}
void PhysicsObject_DestroyForInstance(TGObjectBase*) {}
void Physics_StaticInit() {}
void Physics_StaticRelease() {}
