// Stand-ins for the Physics calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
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

// Bodies and contacts: none exists, so there is nothing to read or move.
bool PhysicsObject_GetBodyState(const CPhysicsObject*, PhysicsBodyState*) { return false; }
float PhysicsWorld_GetPixelToMetres(const CPhysicsWorld*) { return 1.0f; }
void PhysicsObject_SetRotation(CPhysicsObject*, float) {}
void PhysicsObject_SetPosition(CPhysicsObject*, float, float) {}
void PhysicsObject_SetLinearVelocity(CPhysicsObject*, float, float) {}
void PhysicsObject_SetAngularVelocity(CPhysicsObject*, float) {}
void PhysicsObject_SetAngularDamping(CPhysicsObject*, float) {}
void PhysicsObject_SetLinearDamping(CPhysicsObject*, float) {}
void PhysicsObject_SetBullet(CPhysicsObject*, bool) {}
void PhysicsObject_SetFixedRotation(CPhysicsObject*, bool) {}
void PhysicsObject_SetActive(CPhysicsObject*, bool) {}
int32_t PhysicsWorld_GetContactPointCount(CPhysicsWorld*, CInstance*) { return 0; }
bool PhysicsWorld_GetContactPoint(CPhysicsWorld*, CInstance*, int32_t, float*, float*) { return false; }
bool PhysicsWorld_GetContactNormal(CPhysicsWorld*, CInstance*, int32_t, float*, float*) { return false; }
