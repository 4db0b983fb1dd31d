// The physics world as the instance code sees it. Stand-ins until the physics
// subsystem lands: no body is ever made.
#pragma once

class CInstance;
class CPhysicsObject;
class CPhysicsWorld;
class CRoom;

// Destroys the joints and the body of an instance's physics object.
void PhysicsObject_Destroy(CPhysicsObject* object);
// Frees the physics object record itself (after PhysicsObject_Destroy).
void PhysicsObject_Free(CPhysicsObject* object);
// Destroys an instance's body in the world; the caller forgets the body.
void PhysicsWorld_DestroyBody(CPhysicsWorld* world, CPhysicsObject* object);
// The room's physics world, null when the room has none.
CPhysicsWorld* Room_GetPhysicsWorld(CRoom* room);
