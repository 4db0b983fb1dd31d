// The physics world as the rooms, the instance code and the frame update see
// it. Stand-ins (Physics_Stubs.cpp) until the physics subsystem lands: no
// world and no body is ever made.
#pragma once

#include <cstdint>

class CInstance;
class CPhysicsObject;
class CPhysicsWorld;
class CRoom;
class TGObjectBase;

// Destroys the joints and the body of an instance's physics object.
void PhysicsObject_Destroy(CPhysicsObject* object);
// Frees the physics object record itself (after PhysicsObject_Destroy).
void PhysicsObject_Free(CPhysicsObject* object);
// Destroys an instance's body in the world; the caller forgets the body.
void PhysicsWorld_DestroyBody(CPhysicsWorld* world, CPhysicsObject* object);
// An instance taken out of the collector's root container destroys its
// physics object (through the runtime's services).
void PhysicsObject_DestroyForInstance(TGObjectBase* instance);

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

// ---------------------------------------------------------------------------
// Bodies and contacts as the instance variables (phy_*) read and write them.

// An instance's body, in the body's own units: metres, radians, seconds.
struct PhysicsBodyState {
  float angle = 0;            // radians
  float x = 0, y = 0;         // position
  float angularVelocity = 0;  // radians per second
  float vx = 0, vy = 0;       // linear velocity
  float angularDamping = 0, linearDamping = 0;
  bool bullet = false, fixedRotation = false, active = false, awake = false;
  float mass = 0;
  float inertia = 0;  // about the centre of mass
  float localCentreX = 0, localCentreY = 0;
  float worldCentreX = 0, worldCentreY = 0;
  int32_t type = 0;  // 0 static, 1 kinematic, 2 dynamic
  float previousX = 0, previousY = 0;  // the physics object's previous position
};
// False when the object has no body.
bool PhysicsObject_GetBodyState(const CPhysicsObject* object, PhysicsBodyState* out);
// The world's pixel-to-metre scale.
float PhysicsWorld_GetPixelToMetres(const CPhysicsWorld* world);
// Each wakes the body (SetAngularVelocity only for a value that is not 0;
// a static body given a velocity becomes kinematic first).
void PhysicsObject_SetRotation(CPhysicsObject* object, float degrees);
void PhysicsObject_SetPosition(CPhysicsObject* object, float x, float y);
void PhysicsObject_SetLinearVelocity(CPhysicsObject* object, float vx, float vy);
void PhysicsObject_SetAngularVelocity(CPhysicsObject* object, float degreesPerSecond);
// These leave the body asleep.
void PhysicsObject_SetAngularDamping(CPhysicsObject* object, float damping);
void PhysicsObject_SetLinearDamping(CPhysicsObject* object, float damping);
void PhysicsObject_SetBullet(CPhysicsObject* object, bool on);
void PhysicsObject_SetFixedRotation(CPhysicsObject* object, bool on);
void PhysicsObject_SetActive(CPhysicsObject* object, bool on);
// The contact being reported to the instance: its point count (0 when the
// instance is not one of its bodies), point i in pixels, and the normal of
// the manifold that holds point i.
int32_t PhysicsWorld_GetContactPointCount(CPhysicsWorld* world, CInstance* instance);
bool PhysicsWorld_GetContactPoint(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y);
bool PhysicsWorld_GetContactNormal(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y);
