/*
 * Teardown calls that do nothing, beside a working lookup of a room's world.
 */
#include "Physics/Physics_Stub.h"

#include "Room/Room_Class.h"

void PhysicsObject_Destroy(CPhysicsObject*) {}
void PhysicsObject_Free(CPhysicsObject*) {}
void PhysicsWorld_DestroyBody(CPhysicsWorld*, CPhysicsObject*) {}
// A null room gives null too, so callers need one check.
CPhysicsWorld* Room_GetPhysicsWorld(CRoom* room) { return room ? room->m_pPhysicsWorld : nullptr; }
