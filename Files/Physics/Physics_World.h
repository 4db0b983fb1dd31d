// The physics world as the rooms, the instance code and the frame update see
// it. Stand-ins (Physics_Stubs.cpp) until the physics subsystem lands: no
// world and no body is ever made.
#pragma once

#include <cstdint>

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

// ---------------------------------------------------------------------------
// Rooms' worlds, the frame's world step and the start state.

// Physics: a room's world (null until physics exists) with its scale, update
// speed and gravity; a copy for a live room; its release.
CPhysicsWorld* PhysicsWorld_Init(float pixToMeters, int32_t updateSpeed, int32_t gravityX, int32_t gravityY);
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld* world);
void PhysicsWorld_Destroy(CPhysicsWorld* world);
void PhysicsWorldUpdate(CRoom* room, int32_t gameSpeed, bool anyOnPath);
void Physics_StaticInit();         // fixture and joint tables
void Physics_StaticRelease();
