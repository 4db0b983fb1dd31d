// The physics world as the rooms, the instance code, the frame update, the
// phy_* variables and the physics built-ins see it.
//
// A room may own one world (CPhysicsWorld): a Box2D world with the engine's
// pixel-to-metre scale, step rate, pause switch, 32 collision categories and
// the contacts of the last step. Instances take part through their physics
// object (CPhysicsObject), made by the first fixture bound to them. Units:
// pixels and degrees on the engine side, metres and radians in the library
// (metres = pixels x scale; an instance's image_angle is the negated body
// angle). Every library call is made in Physics_Box2D.cpp, which checks first
// what the library would assert on (it aborts the process), without calling
// library code that asserts (masses and shapes are computed again in
// double); a failed check goes to Physics_AssertHandler and the call is
// skipped or takes the library's own fallback, but a shape or mass single
// precision cannot hold is told to the caller, whose built-in reports it.
// The particle layer (Physics_Particles.cpp) uses only shape, fixture
// ray-cast and body calls that assert on nothing a script can give, on
// shapes built through those checks. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsWorld;
class CRoom;
class TGObjectBase;
struct CPhysicsJoint;

// Destroys the joints and the body of an instance's physics object in the
// world that made it (nothing once that world is gone).
void PhysicsObject_Destroy(CPhysicsObject* object);
// Frees the physics object record itself (after PhysicsObject_Destroy).
void PhysicsObject_Free(CPhysicsObject* object);
// Destroys an instance's body (with its joints) in its own world; the world
// argument is not trusted. The caller forgets the record.
void PhysicsWorld_DestroyBody(CPhysicsWorld* world, CPhysicsObject* object);
// An instance taken out of the collector's root container destroys its
// physics object (through the runtime's services).
void PhysicsObject_DestroyForInstance(TGObjectBase* instance);

// ---------------------------------------------------------------------------
// Rooms' worlds, the frame's world step and the start state.

// A room's world with its scale, update speed and gravity (Init, then the
// gravity); a copy for a live room (scale, speed, iterations, gravity);
// its release (every body detached from its instance, the record freed).
CPhysicsWorld* PhysicsWorld_Init(float pixToMeters, int32_t updateSpeed, int32_t gravityX, int32_t gravityY);
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld* world);
void PhysicsWorld_Destroy(CPhysicsWorld* world);
// One frame of the room's world: paths, sub-steps, instance sync and the
// Collision events of the step's contacts. At most kPhysicsMaxSubSteps
// sub-steps are made in one frame, whatever the update speed asks; the first
// frame that asks more writes one line to the debug console.
constexpr int32_t kPhysicsMaxSubSteps = 100;
// The particles' work a frame aims at (PhysicsParticleSystem::GetStepWork:
// for each iteration, a unit for each particle, contact, pair and triad
// solved and particle a barrier pair looked at). The particles step after
// each sub-step while the frame's work stays below it, each step's
// iterations held to what the rest allows (one at least); once it is spent,
// once more at the end for the rest of the frame's time. So a frame's
// particle work is at most this and two iterations more, whatever the
// update speed, the radius or the gravity ask.
constexpr int64_t kPhysicsMaxParticleWork = int64_t(1) << 22;
// The most velocity and position iterations a script may ask of each step.
constexpr int32_t kPhysicsMaxIterations = 1000;
void PhysicsWorldUpdate(CRoom* room, int32_t gameSpeed, bool anyOnPath);
void Physics_StaticInit();         // fixture and joint tables
void Physics_StaticRelease();

// Wakes every dynamic body unless both components are 0.
void PhysicsWorld_SetGravity(CPhysicsWorld* world, float x, float y);
// The largest gravity component (metres per second squared) and world scale
// (metres a pixel) the built-ins take. Beyond the gravity every body moves at
// the library's speed limit from its first step and the step's sums near
// what single precision holds (at 1e22 its squares overflow and the world
// stops); beyond the scale a dynamic box of a few pixels has an inertia
// single precision cannot hold.
constexpr float kPhysicsMaxGravity = 1.0e6f;
constexpr float kPhysicsMaxScale = 1.0e6f;
// The smallest scale: below it a pixel's share of the particles' radius and
// the drawing's pixels a metre leave single precision's range.
constexpr float kPhysicsMinScale = 1.0e-6f;
// What the built-ins and the phy_* variables take, in the world's units (a
// number outside, NaN or an infinity is refused with the caller's script
// error). Lengths bound every position, anchor, offset, shape point and
// joint length; speeds every linear (metres a second) and angular (radians
// a second) speed; angles are degrees. Within these the library's products
// (mass x length^2, stiffness = mass x (2 pi frequency)^2, lever arm x
// force) stay far inside single precision.
constexpr float kPhysicsMaxLength = 1.0e6f;
constexpr float kPhysicsMaxSpeed = 1.0e6f;
constexpr float kPhysicsMaxAngle = 1.0e6f;
constexpr float kPhysicsMaxMass = 1.0e12f;
constexpr float kPhysicsMaxInertia = 1.0e24f;
constexpr float kPhysicsMaxForce = 1.0e18f;  // forces, impulses, torques, motor and friction limits
constexpr float kPhysicsMaxFrequency = 1.0e4f;  // joint springs, hertz
constexpr float kPhysicsMaxRatio = 1.0e6f;  // densities, frictions, restitutions, dampings and joint ratios
// What one force (per second) or impulse may change of a body's speed,
// linear and angular: a larger push on a light body is refused, the body
// untouched, rather than handed on to overflow in the step.
constexpr float kPhysicsMaxSpeedChange = 1.0e12f;
void PhysicsWorld_GetGravity(const CPhysicsWorld* world, float* x, float* y);
void PhysicsWorld_SetPixelToMetres(CPhysicsWorld* world, float scale);
int32_t PhysicsWorld_GetUpdateSpeed(const CPhysicsWorld* world);
void PhysicsWorld_SetUpdateSpeed(CPhysicsWorld* world, int32_t stepsPerSecond);
int32_t PhysicsWorld_GetIterations(const CPhysicsWorld* world);
void PhysicsWorld_SetIterations(CPhysicsWorld* world, int32_t iterations);
bool PhysicsWorld_IsPaused(const CPhysicsWorld* world);
// The limits a script meets without a refused argument: the built-ins tell
// each on the debug console the first time a world meets it, then go on.
enum class PhysicsLimit : uint32_t { kParticleCount, kGroupClamped, kGroupLattice, kGroupDisplaced };
// True once per world and limit.
bool PhysicsWorld_FirstNotice(CPhysicsWorld* world, PhysicsLimit limit);
void PhysicsWorld_SetPaused(CPhysicsWorld* world, bool paused);
// The time steps handed to the library by the last update, in order, and
// those of the particles' steps with the work of each (none without
// particles).
const std::vector<float>& PhysicsWorld_LastStepTimes(const CPhysicsWorld* world);
const std::vector<float>& PhysicsWorld_LastParticleStepTimes(const CPhysicsWorld* world);
const std::vector<int64_t>& PhysicsWorld_LastParticleStepWork(const CPhysicsWorld* world);
// Bodies in the library's world.
int32_t PhysicsWorld_BodyCount(const CPhysicsWorld* world);
// One plain library step of the world (no contact recording, no instance
// sync, no events): the benchmarks' baseline for PhysicsWorldUpdate.
void PhysicsWorld_StepLibraryOnly(CPhysicsWorld* world, float dt);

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
// Mass, centre (metres, body frame) and rotational inertia about the body's
// origin; refused (the assertion handler told, false) when the inertia is
// not above mass x |centre|^2 with room for single precision's rounding, or
// a value is not finite. True when set or when there is no body to set.
bool PhysicsObject_SetMassData(CPhysicsObject* object, float mass, float cx, float cy, float inertia);
// Forces, impulses and torques on a dynamic body (others are ignored),
// waking it. Points in metres in world axes, or in the body's frame for the
// Local forms, whose vectors are in body axes too. False (the body left as
// it was) for a value that is not finite, or a push that would change the
// body's linear or angular speed by more than kPhysicsMaxSpeedChange (per
// second for forces and torques): a long lever arm on a light body.
bool PhysicsObject_ApplyForce(CPhysicsObject* object, float px, float py, float fx, float fy);
bool PhysicsObject_ApplyImpulse(CPhysicsObject* object, float px, float py, float ix, float iy);
bool PhysicsObject_ApplyLocalForce(CPhysicsObject* object, float lx, float ly, float fx, float fy);
bool PhysicsObject_ApplyLocalImpulse(CPhysicsObject* object, float lx, float ly, float ix, float iy);
bool PhysicsObject_ApplyAngularImpulse(CPhysicsObject* object, float impulse);
bool PhysicsObject_ApplyTorque(CPhysicsObject* object, float torque);
// Whether self's fixtures placed at (x, y) metres turned by `angle` radians
// overlap other's fixtures where its body stands (child 0 of each shape).
// False when either has no body.
bool PhysicsWorld_TestOverlap(CPhysicsWorld* world, CPhysicsObject* self, float x, float y, float angle,
                              CPhysicsObject* other);
// The contact being reported to the instance: its point count (0 when the
// instance is not one of its bodies), point i in pixels, and the normal of
// the manifold that holds point i.
int32_t PhysicsWorld_GetContactPointCount(CPhysicsWorld* world, CInstance* instance);
bool PhysicsWorld_GetContactPoint(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y);
bool PhysicsWorld_GetContactNormal(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y);

// ---------------------------------------------------------------------------
// Binding and categories.

// Adds a fixture built from the definition to the instance's body, making the
// body on the first binding. The offset is in pixels; with offsetMovesBody
// the body's origin is moved by it (the instance's own physics shape), else
// the shape is. Returns the bound-fixture id (per body, from 0), -1 without a
// shape or when the library refused the shape, kPhysicsBindOutOfRange when
// single precision cannot hold the shape at that offset and scale (it would
// collapse far from the body's origin) or the body's mass and inertia with
// it, or a point of the shape or the offset lies past kPhysicsMaxLength
// metres (the library's time of impact overflows there and aborts): the
// checks are made in double, before any library call.
constexpr int32_t kPhysicsBindOutOfRange = -2;
int32_t PhysicsWorld_BindFixture(CPhysicsWorld* world, CPhysicsFixture* fixture, CInstance* instance, float ox,
                                 float oy, bool offsetMovesBody);
// The world's category slot of an object (0..31), -1 when it takes part in no
// collision (or, after the error, when no slot is free).
int32_t PhysicsWorld_GetCollisionCategory(CPhysicsWorld* world, int32_t objectIndex);
struct PhysicsCategorySlot {
  int32_t objectIndex;
  uint32_t categoryBits;
  uint32_t maskBits;
};
PhysicsCategorySlot PhysicsWorld_GetCategorySlot(const CPhysicsWorld* world, int32_t slot);
// A bound fixture's filter as the contact filter applies it.
struct PhysicsFilter {
  uint32_t categoryBits = 0;
  uint32_t maskBits = 0;
  int16_t groupIndex = 0;
};
bool PhysicsObject_GetFixtureFilter(const CPhysicsObject* object, int32_t fixtureId, PhysicsFilter* out);
int32_t PhysicsObject_GetCategory(const CPhysicsObject* object);
// Library fixtures behind a bound fixture id (2 for a chain: it collides on
// both sides), 0 when the id is not bound.
int32_t PhysicsObject_LibraryFixtureCount(const CPhysicsObject* object, int32_t fixtureId);
// The body's offset (pixels) of the first binding.
void PhysicsObject_GetOffset(const CPhysicsObject* object, float* x, float* y);

// Fixture values by bound-fixture id (0 for an id not bound); the setters do
// nothing for an id not bound. SetDensity recomputes the body's mass.
float PhysicsObject_GetDensity(const CPhysicsObject* object, int32_t fixtureId);
float PhysicsObject_GetFriction(const CPhysicsObject* object, int32_t fixtureId);
float PhysicsObject_GetRestitution(const CPhysicsObject* object, int32_t fixtureId);
void PhysicsObject_SetDensity(CPhysicsObject* object, int32_t fixtureId, float density);
void PhysicsObject_SetFriction(CPhysicsObject* object, int32_t fixtureId, float friction);
void PhysicsObject_SetRestitution(CPhysicsObject* object, int32_t fixtureId, float restitution);
bool PhysicsObject_RemoveFixture(CPhysicsObject* object, int32_t fixtureId);

// ---------------------------------------------------------------------------
// Joints. Ids from 1, global, never reused. Creators return the id, or -1
// when the bodies cannot be joined (no body, the same body, bodies of two
// worlds) or the library would refuse the values.

struct PhysicsJointAnchors {
  float ax = 0, ay = 0, bx = 0, by = 0;
};
int32_t PhysicsWorld_CreateDistanceJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float ax, float ay,
                                         float bx, float by, bool collide);
int32_t PhysicsWorld_CreateRopeJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float ax, float ay,
                                     float bx, float by, float maxLength, bool collide);
int32_t PhysicsWorld_CreateRevoluteJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float lower, float upper, bool limit, float maxTorque, float speed,
                                         bool motor, bool collide);
int32_t PhysicsWorld_CreatePrismaticJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                          float axisX, float axisY, float lower, float upper, bool limit,
                                          float maxForce, float speed, bool motor, bool collide);
int32_t PhysicsWorld_CreatePulleyJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float gax,
                                       float gay, float gbx, float gby, float lax, float lay, float lbx, float lby,
                                       float ratio, bool collide);
int32_t PhysicsWorld_CreateWheelJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                      float axisX, float axisY, bool motor, float maxTorque, float speed,
                                      float frequency, float dampingRatio, bool collide);
int32_t PhysicsWorld_CreateWeldJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float referenceDegrees, float frequency, float dampingRatio, bool collide);
int32_t PhysicsWorld_CreateFrictionJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float maxForce, float maxTorque, bool collide);
int32_t PhysicsWorld_CreateGearJoint(CPhysicsWorld* world, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                     CPhysicsJoint* j2, float ratio);
CPhysicsJoint* PhysicsJoint_Find(int32_t id);
// Removes the record and destroys its joint in the world that made it.
bool PhysicsJoint_Delete(int32_t id);
// The joint kind (1 revolute, 2 prismatic, 3 distance, 4 pulley, 6 gear,
// 7 wheel, 8 weld, 9 friction, 10 rope), -1 for none.
int32_t PhysicsJoint_GetKind(const CPhysicsJoint* joint);
void PhysicsJoint_EnableMotor(CPhysicsJoint* joint, bool enabled);
float PhysicsJoint_GetValue(CPhysicsJoint* joint, int32_t code);
void PhysicsJoint_SetValue(CPhysicsJoint* joint, int32_t code, float value);

// ---------------------------------------------------------------------------
// Particles and particle groups (Physics_ParticleWorld.cpp over the world's
// particle system, Physics_Particles.h). Positions, speeds and lengths in
// pixels, converted with the scale; colours 0xBBGGRR with an alpha of 0..1.
// Group slots outside the table or empty do nothing (queries give 0).

int32_t PhysicsWorld_CreateParticle(CPhysicsWorld* world, uint32_t flags, float x, float y, float xSpeed,
                                    float ySpeed, int32_t colour, float alpha, int32_t category);
// Outside 0 .. count - 1 nothing happens.
void PhysicsWorld_DeleteParticle(CPhysicsWorld* world, int32_t index);
int32_t PhysicsWorld_DeleteParticlesInBox(CPhysicsWorld* world, float x, float y, float halfWidth, float halfHeight);
int32_t PhysicsWorld_DeleteParticlesInCircle(CPhysicsWorld* world, float x, float y, float radius);
// points: x, y pairs; the first min(count, 8) make the polygon (fewer than 3,
// or a hull the library refuses: the assertion handler, then a 1 m box).
int32_t PhysicsWorld_DeleteParticlesInPolygon(CPhysicsWorld* world, const float* points, int32_t count);
void PhysicsWorld_SetParticleFlags(CPhysicsWorld* world, int32_t index, uint32_t flags);
void PhysicsWorld_SetCategoryFlags(CPhysicsWorld* world, int32_t category, uint32_t flags);
int32_t PhysicsWorld_GetParticleCount(CPhysicsWorld* world);
// The most particles a world holds whatever its max count, and the most
// lattice points one group's shape is filled from (one that asks more makes
// an empty group).
constexpr int32_t kPhysicsMaxParticles = 1 << 18;
constexpr double kPhysicsMaxGroupLattice = double(1 << 20);
// The lattice points the group being built asks for at the current radius
// (0 without a shape).
double PhysicsWorld_GroupLatticePoints(CPhysicsWorld* world);

void PhysicsWorld_BeginParticleGroup(CPhysicsWorld* world, uint32_t flags, uint32_t groupFlags, float x, float y,
                                     float angle, float xSpeed, float ySpeed, float angularSpeed, int32_t colour,
                                     float alpha, float strength, int32_t category);
void PhysicsWorld_SetGroupBox(CPhysicsWorld* world, float halfWidth, float halfHeight);
void PhysicsWorld_SetGroupCircle(CPhysicsWorld* world, float radius);
void PhysicsWorld_SetGroupPolygon(CPhysicsWorld* world);
void PhysicsWorld_AddGroupPoint(CPhysicsWorld* world, float x, float y);
// The new group's slot. A group that keeps its shape moves the water in its
// way out first (PhysicsParticleSystem::MakeRoomFor).
int32_t PhysicsWorld_EndParticleGroup(CPhysicsWorld* world);
// The particles of water the last group ended moved out of its way, and
// those it removed for want of a free place near.
void PhysicsWorld_LastGroupDisplaced(CPhysicsWorld* world, int32_t* moved, int32_t* removed);
void PhysicsWorld_JoinParticleGroups(CPhysicsWorld* world, int32_t slotA, int32_t slotB);
void PhysicsWorld_DeleteParticleGroup(CPhysicsWorld* world, int32_t slot);
void PhysicsWorld_SetGroupFlags(CPhysicsWorld* world, int32_t slot, uint32_t flags);
int32_t PhysicsWorld_GetGroupTableCapacity(CPhysicsWorld* world);

int32_t PhysicsWorld_GetGroupCount(CPhysicsWorld* world, int32_t slot);
uint32_t PhysicsWorld_GetGroupFlags(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupMass(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupInertia(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupCentreX(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupCentreY(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupVelX(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupVelY(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupAngularVelocity(CPhysicsWorld* world, int32_t slot);  // degrees per second
float PhysicsWorld_GetGroupX(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupY(CPhysicsWorld* world, int32_t slot);
float PhysicsWorld_GetGroupAngle(CPhysicsWorld* world, int32_t slot);  // degrees

// Particle data into a buffer through its typed writes, the buffer's
// position put back afterwards. Mask: 0x1 flags (u32), 0x2 position (2 x
// f32), 0x4 velocity (2 x f32), 0x8 colour (u32 ARGB), 0x10 category (s32).
// Nothing unless 0 <= first < count and first <= end <= count.
class IBuffer;
void PhysicsWorld_WriteParticleData(CPhysicsWorld* world, IBuffer* buffer, uint32_t mask, int32_t first,
                                    int32_t end);
void PhysicsWorld_GetParticleData(CPhysicsWorld* world, IBuffer* buffer, uint32_t mask);
void PhysicsWorld_GetGroupParticleData(CPhysicsWorld* world, int32_t slot, IBuffer* buffer, uint32_t mask);
void PhysicsWorld_GetOneParticleData(CPhysicsWorld* world, int32_t index, IBuffer* buffer, uint32_t mask);

// The selected particles (flags 0, or sharing a bit with the type mask; of
// the category, or all for 0) as quads of the sprite's frame centred on its
// origin, in runs of at most VertexBuilder_MaxVerts() / 6 particles. The
// plain draw uses each particle's colour; the ext draw scales, turns
// (angle in radians, from 0.001 up) and colours them all alike.
class CSprite;
void PhysicsWorld_DrawParticles(CPhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                int32_t frame);
void PhysicsWorld_DrawParticlesExt(CPhysicsWorld* world, uint32_t typeMask, int32_t category, CSprite* sprite,
                                   int32_t frame, float xScale, float yScale, float angle, int32_t colour,
                                   float alpha);

// Particle system settings in the library's units (radius in metres). The
// setters refuse, through the assertion handler, what the system cannot
// take: a max count below the particles there (0 is no limit), a radius
// that is not above 0, values that are not finite.
int32_t PhysicsWorld_GetParticleMaxCount(CPhysicsWorld* world);
float PhysicsWorld_GetParticleRadius(CPhysicsWorld* world);
float PhysicsWorld_GetParticleDensity(CPhysicsWorld* world);
float PhysicsWorld_GetParticleDamping(CPhysicsWorld* world);
float PhysicsWorld_GetParticleGravityScale(CPhysicsWorld* world);
void PhysicsWorld_SetParticleMaxCount(CPhysicsWorld* world, int32_t count);
// Radii outside these (metres) are refused: past the largest the grid's
// cells no longer tell neighbours apart in any world a room holds, below the
// smallest a particle's mass vanishes.
constexpr float kPhysicsParticleMinRadius = 1.0e-4f;
constexpr float kPhysicsParticleMaxRadius = 1.0e4f;
void PhysicsWorld_SetParticleRadius(CPhysicsWorld* world, float radius);
// The particles' density (mass a square metre) and gravity scale the
// system takes; the built-ins refuse the rest with their script error. Past
// them a particle's mass, the critical pressure (density x (diameter /
// step)^2) or the pull of a step overflow single precision, and the water's
// impulses would carry NaN into the bodies.
constexpr float kPhysicsParticleMinDensity = 1.0e-6f;
constexpr float kPhysicsParticleMaxDensity = 1.0e6f;
constexpr float kPhysicsMaxGravityScale = 1.0e6f;
// The particles' damping: the share of a contact's approach taken away in a
// step. Past 1 the approach turns round and the water flies apart.
constexpr float kPhysicsMaxParticleDamping = 1.0f;
void PhysicsWorld_SetParticleDensity(CPhysicsWorld* world, float density);
void PhysicsWorld_SetParticleDamping(CPhysicsWorld* world, float damping);
void PhysicsWorld_SetParticleGravityScale(CPhysicsWorld* world, float scale);

// ---------------------------------------------------------------------------
// Debug drawing and the library's assertion hook.

// The drawing the world and body passes make, in pixels. The renderer's
// primitives by default; tests put a recorder in their place.
struct PhysicsDrawSink {
  virtual ~PhysicsDrawSink() = default;
  virtual uint32_t GetColour() = 0;
  virtual void SetColour(uint32_t colour) = 0;  // low 24 bits, the alpha kept
  virtual void Line(float x1, float y1, float x2, float y2) = 0;
  virtual void Ellipse(float x1, float y1, float x2, float y2, bool outline) = 0;
  virtual void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) = 0;
};
// Null puts the renderer back.
void Physics_SetDrawSink(PhysicsDrawSink* sink);
// One pass of the library's debug drawing with the script's flag word (0x1
// shapes, 0x2 joints, 0x4 centres of mass, 0x8 boxes, 0x40 pairs).
void PhysicsWorld_DrawDebug(CPhysicsWorld* world, uint32_t flags);
// One body's fixtures and joints, each coordinate multiplied by factor.
void PhysicsObject_DrawDebug(CPhysicsObject* object, float factor);
// The library's colour (0..1 floats) as an engine colour.
uint32_t Physics_ColourFromFloats(float r, float g, float b);

// A check made before a library call failed (condition false): in debug mode
// the expression becomes a script error, otherwise nothing.
void Physics_AssertHandler(bool condition, const wchar_t* expression);
// Debug mode: from now on failed checks are script errors.
void Physics_InstallAssertHandler();
// Back to silence (tests).
void Physics_RemoveAssertHandler();
bool Physics_AssertHandlerInstalled();
