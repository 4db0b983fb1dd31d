// The physics world's particles: one particle system per world, simulated
// beside the Box2D bodies after each of the library's sub-steps.
//
// Particles live in parallel buffers by index (flags, position, velocity,
// colour bytes, category); a group is a contiguous index range with the
// fields its definition gave. Creating appends; removal is deferred: a
// particle flagged zombie goes at the start of the next step, the order of
// the others kept, so every group stays one range. Units are the library's:
// metres, seconds, radians.
//
// What a step simulates is the particle library's solver, as its design
// documents it: neighbours closer than a diameter found on a uniform grid
// give each particle a weight (the sum of 1 - distance / diameter); pressure
// grows with the weight above 1 and pushes pairs apart, so water holds its
// volume, finds its level and lifts bodies; the approach of neighbours is
// damped; velocities are capped at a diameter an iteration; a swept test
// against every fixture keeps a particle from crossing an edge, a chain or a
// thin shape between two steps; then the particles move. Fixture contacts
// act both ways: dynamic bodies take the particles' impulses. The particle
// and group flags act as the library's do (the k* flags below); the
// strengths and limits are the library's defaults (ParticleTuning). A flag
// acts from the next step after it is set, and reads back as written but
// for the reactive flag, which that step spends, as the library does.
//
// Where this differs from the library (ParticleTuning says by how much):
// - a dynamic body meets particles within 0.3 of a diameter rather than a
//   diameter, so that it displaces its own area; in water, Archimedes' law
//   lifts and turns it (with an added mass and a drag) instead of the
//   particles' pressure, so that it floats as deep as its density asks
//   whatever the radius, and sinks when denser; what the library's step
//   did to it (its weight, a load on it) moves that added mass too, and
//   once afloat it is lifted at every step, damped at least kHeaveDamping
//   of critical along gravity;
// - pressure and pushes speed water up to at most Torricelli's speed for
//   the particle's depth under the water's top above it
//   (Physics_Particles.cpp, LimitPushedSpeed);
// - other bodies' fixtures meet particles within a radius rather than a
//   diameter, each weighing a particle as the particle mirrored across its
//   surface would, so that water filled to its walls starts at rest and a
//   particle alone rests a radius above a floor;
// - a fixture's friction slows particles sliding on it;
// - deep water steps with more iterations, by its depth, so that it keeps
//   its height; past 4, half as many as it asks at most, with a pressure
//   stiffer by as much as it falls short;
// - powder's push stops once a pair parts at its speed, powder meets
//   fixtures with that push alone (no pressure), its grains rub, and a
//   powder group's grains stray from the lattice, so that powder piles;
// - particles made on a fixture's surface start a radius off it (a group's
//   made across it, half way to their lattice neighbour inside); beside a
//   fixture a group makes a lattice point by the share of its cell on the
//   water's side (so water filled to its walls holds the water the tank
//   does, wherever the lattice meets them), a line's water side taken
//   where the group's shape lies beside each point, none that a move off
//   one fixture leaves across another;
// - a group of water or powder makes no particle closer than the spacing
//   to particles already there (water makes those points at the nearest
//   free places of its lattice instead, so it adds its volume), the groups
//   of water drawn before the world steps again share one lattice at any
//   angle and fill their seams as one shape would (water drawn as several
//   shapes holds the water of their union and rests as one), and what the
//   lattice makes of the first shape drawn since a step more or less than
//   its area is made up at the next (water drawn a shape a frame holds
//   what was drawn);
// - water in the way of a group that keeps its shape moves out to free
//   places of its lattice before the group acts, the lowest its body of
//   water reaches (or goes, counted, when that body has none: a closed box
//   full of water);
// - a rigid group pushed out of a fixture loses its speed into it;
// - a fixture weighs a particle inside it as one on its surface, and a
//   particle deep inside a dynamic body (made or put in the water) moves
//   out to its surface rather than being pushed out;
// - springs join the lattice neighbours of a group filled with the spring or
//   barrier flag and elastic triangles those of one filled with the elastic
//   flag, as it is filled (water, the most drawn, makes none; as in the
//   library, a flag set later finds no connections but those the reactive
//   flag makes); a reactive particle's triads are the triangles round it of
//   the particles it touches, not a triangulation of all;
// - a chain meets particles once (the library's chains are one-sided, so
//   it is bound as two fixtures);
// - the neighbour search keeps at most kMaxContactsPerParticle contacts a
//   particle, a barrier pair looks one iteration ahead at as many
//   particles, and a step's iterations are held to the frame's work bound
//   (Physics_World.h, kPhysicsMaxParticleWork);
// - the neighbour search finds the pairs a little farther apart than a
//   diameter (kNeighbourSkin), and later iterations and steps take their
//   contacts from those pairs until a particle has moved far enough to
//   meet one it did not find, and from the closest of them (kCloseSkin)
//   until a particle has moved far enough to meet one of the others: the
//   same contacts, in the same order, searched for less often.
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Physics/Physics_World.h"

class PhysicsParticleSystem;

// The particle library's particle flags (its b2ParticleFlag values). Water
// is 0; the listener and filter flags are kept and have nothing to call.
constexpr uint32_t kParticleZombie = 1u << 1;         // removed at the next step
constexpr uint32_t kParticleWall = 1u << 2;           // fixed where it is
constexpr uint32_t kParticleSpring = 1u << 3;         // keeps its distance to its group neighbours
constexpr uint32_t kParticleElastic = 1u << 4;        // keeps the shape of its group triangles
constexpr uint32_t kParticleViscous = 1u << 5;        // takes its neighbours' velocity
constexpr uint32_t kParticlePowder = 1u << 6;         // repels without pressure, like sand
constexpr uint32_t kParticleTensile = 1u << 7;        // surface tension
constexpr uint32_t kParticleColourMixing = 1u << 8;   // colours of two mixing neighbours converge
constexpr uint32_t kParticleDestructionListener = 1u << 9;
constexpr uint32_t kParticleBarrier = 1u << 10;       // pairs of these stop other groups' particles
constexpr uint32_t kParticleStaticPressure = 1u << 11;
constexpr uint32_t kParticleReactive = 1u << 12;
constexpr uint32_t kParticleRepulsive = 1u << 13;     // pushes other groups' particles away
// The library's group flags (b2ParticleGroupFlag).
constexpr uint32_t kParticleGroupSolid = 1u << 0;     // other groups' particles pushed out
constexpr uint32_t kParticleGroupRigid = 1u << 1;     // moves as one body
constexpr uint32_t kParticleGroupCanBeEmpty = 1u << 2;

// The particle library's solver constants (its b2ParticleSystemDef defaults
// and its settings), in one place.
namespace ParticleTuning {
constexpr float kPressureStrength = 0.05f;
constexpr float kDampingStrength = 1.0f;
constexpr float kElasticStrength = 0.25f;
constexpr float kSpringStrength = 0.25f;
constexpr float kViscousStrength = 0.25f;
constexpr float kSurfaceTensionPressureStrength = 0.2f;
constexpr float kSurfaceTensionNormalStrength = 0.2f;
constexpr float kRepulsiveStrength = 1.0f;
constexpr float kPowderStrength = 0.5f;
constexpr float kEjectionStrength = 0.5f;
constexpr float kStaticPressureStrength = 0.2f;
constexpr float kStaticPressureRelaxation = 0.2f;
constexpr int32_t kStaticPressureIterations = 8;
constexpr float kColourMixingStrength = 0.5f;
constexpr float kParticleStride = 0.75f;       // lattice spacing, in diameters
constexpr float kMinParticleWeight = 1.0f;     // the weight at which pressure starts
constexpr float kMaxParticlePressure = 0.25f;  // of the critical pressure
constexpr float kMaxParticleForce = 0.5f;      // surface tension's cap, of the critical velocity
constexpr float kMaxTriadDistance = 2.0f;      // in diameters: the longest side of a reactive triad
constexpr float kBarrierCollisionTime = 2.5f;  // in steps
constexpr float kLinearSlop = 0.005f;          // metres kept between a particle and a fixture it hit
// Ours, not the library's: a dynamic body's fixtures reach particles closer
// than this share of a diameter (the library: 1), so that bodies float by
// their density (Physics_Particles.cpp, FindBodyContacts).
constexpr float kDynamicBodyReach = 0.3f;
// Ours: other bodies' fixtures reach particles closer than this share of a
// diameter (the library: 1), each as a particle mirrored across its
// surface: a particle half a spacing off a wall weighs it as a lattice
// neighbour, so water filled to its walls starts at rest, and a particle
// alone rests about a radius above a floor (at the library's reach it
// rested 1.78 radii up, and water filled to its walls sprang off them).
constexpr float kFixedBodyReach = 0.5f;
// Ours: a fixture's contact weighs a particle at most as one on its surface
// does, and a particle deeper than kDeepInside of a radius inside a dynamic
// body is moved out to its surface (Physics_Particles.cpp,
// MoveOutOfDynamicBodies). In the library a particle's weight, and the push
// out, grow with its depth inside: a box made 3 m under the surface of water
// of density 1 threw water 200 m up and 7 particles out of a tank, and
// pushed its neighbours as hard.
constexpr float kMaxFixtureWeight = 1.0f;
constexpr float kDeepInside = 0.3f;
// Ours: the share of a particle's sliding along a fixture that a friction of
// 1 takes away in one step of full contact.
constexpr float kFrictionShare = 0.5f;
// Particle iterations a step, from the library's recommendation: enough
// that gravity moves a particle less than this share of its radius an
// iteration (the library's share is 0.01 for its usual radius of a few
// centimetres; at ours, half a metre, 0.003 asks 2 at 60 steps a second),
// at most this many.
constexpr int32_t kMaxParticleIterations = 8;
constexpr float kRadiusThreshold = 0.003f;
// Ours: more iterations while the water is deep. The pressure that holds a
// column grows with its depth and does not depend on the step, while the
// pressure a given crowding gives grows with the square of the iterations
// (it is a share of the critical pressure, density x (diameter /
// iteration)^2). So deep water is crowded into a smaller height unless the
// iterations grow: a 60 m column settled at 87 % of its height with 2. The
// iterations are those that hold the water's depth (its extent along
// gravity) with a weight below 1 + kMaxWeightExcess at its bottom, up to
// kMaxDepthIterations: one more a step, fewer once the depth has fallen by
// a third. (Counted from the water's crowding, they rose as it was squeezed
// and fell as it sprang back, and each change of stiffness pumped the
// water: a 60 m column in a 16 m tank heaved to 180 % of its height. At an
// excess of 0.35, 45 m stepped with 3 and rested at 89 % of its height.)
// What counts is the depth in diameters over the diameter: 20 m of water of
// radius 0.1 asks 11, 200 diameters of it 15, while 60 m of radius 0.5 asks
// 4 and shallow water no more than the step asks anyway. (Capped at 4, fine
// water sank under its own weight: 20 m of radius 0.1 rested at 70 %;
// capped at 16, 20 m of radius 0.05, which asks 21, rested at 88 %.) The
// cap, 32, holds 40 m of radius 0.05 (30); the frame's work bound holds
// the cost of more particles.
constexpr float kMaxWeightExcess = 0.25f;
constexpr int32_t kMaxDepthIterations = 32;
// Ours: deep water that asks more than kLeastStiffIterations steps with
// fewer, down to half of what it asks (at least kLeastStiffIterations),
// its pressure strength raised by the square of the share they fall short
// by, at most kMaxPressureScale times the library's. Crowding gives the
// same pressure as the iterations it asked would have, so the water rests
// as high (tanks of radius 0.05 to 1 m up to 400 m deep moved by -0.5 to
// +0.7 points of their height); each iteration costs as much, so a step
// costs about half. The pressure an iteration gives then moves a crowded
// particle four times as far; below 4 iterations (60 m of radius 0.5 at 3
// instead of 4, with the pressure 1.8 times the library's) a tank still
// swayed at its bound after 10 s, and water asking 4 or fewer steps as it
// did. (Pressure carried from step to step instead, grown by the crowding
// left, held the level with fewer iterations but heaved: the same tanks
// swayed at 0.6 to 4 m/s after 10 s, whatever its gain.)
constexpr float kMaxPressureScale = 4.0f;
constexpr int32_t kLeastStiffIterations = 4;
// Ours: powder grains rub. Sliding grains in contact lose at most this share
// of the push that held them apart in the iteration from their sliding speed
// (Coulomb's friction); a grain on a fixture mixes it with the fixture's
// friction as the library mixes two fixtures' (the square root of the
// product), and the fixture's drag on sliding water does not act on it.
constexpr float kPowderFriction = 0.6f;
// Ours: how far (of the lattice spacing) a powder group's grains stray from
// the lattice as it is filled (Physics_Particles.cpp, GrainOffset).
constexpr float kPowderJitter = 0.1f;
// Ours: a dynamic body the particles touch, with water beside it, is lifted
// by Archimedes' law: the weight of the water its area under the surface
// holds, at that area's centroid, the water it displaces moving with it (an
// added mass as large), with a drag on its speed along gravity and on its
// spin of kWaterDrag a second times the water displaced over the mass that
// moves (its own and the added). The
// surface: the mean top of the columns a diameter wide from one to
// 1 + kSurfaceStrip diameters off its sides. Along gravity and in its turn
// that replaces what the particles did to it (their pressure on a body
// depends on the radius and on how the lattice meets it: a box of density
// 0.5 floated 24 % under at a radius of 0.5 m, 64 % at 0.25 m); across
// gravity, their push stays, so water still carries it, but never faster
// than the fastest particle touching it. Without water beside it, the
// particles lift it at most by the buoyancy of its whole area and that drag,
// and only slow its turn.
constexpr float kSurfaceStrip = 3.0f;
constexpr float kSurfaceWeight = 0.25f;  // the least weight of a particle counted as the water's
// Ours: a body afloat is damped along gravity at least this share of
// critical for its bobbing (Physics_Particles.cpp, Buoy).
constexpr float kHeaveDamping = 0.5f;
constexpr float kWaterDrag = 4.0f;
// Bounds of the neighbour search, so that no arrangement (every particle on
// one spot, a radius as wide as the world) makes it quadratic: a particle
// keeps at most this many contacts, and looks at most at this many
// candidates. Water at rest has about six.
constexpr int32_t kMaxContactsPerParticle = 32;
constexpr int32_t kMaxCandidatesPerParticle = 256;
// Ours: the neighbour search keeps every pair closer than a diameter and
// this share of one more, and the contacts of the following iterations and
// steps are taken from those pairs until a particle has moved half that
// share from where the search found it (no pair can have come within a
// diameter unseen). Water at rest is searched once in many steps; the
// library searches the grid in every iteration. A particle keeps at most
// kMaxContactsPerParticle pairs, so a crowd closer than the skin keeps
// fewer contacts than the cap. (At 0.35 fine water stepped about a tenth
// cheaper, but the contacts came in another order and a 15 m tank of water
// still swayed at 0.05 m/s after 10 s, where it rests at 0.003.)
constexpr float kNeighbourSkin = 0.5f;
// Ours: of the neighbour pairs, those closer than a diameter and this share
// of one more are kept apart, and the contacts of the following iterations
// are taken from them alone until a particle has moved half that share
// (the same contacts, in the same order, from about half the pairs in
// water at rest).
constexpr float kCloseSkin = 0.2f;
// Ours: how far round the water it places (in lattice points) the search
// for free places takes the particles in its way into account
// (PhysicsParticleSystem::FindFreePlaces), and the most points it looks at
// (a window of 4,096 x 4,096, a grid of a byte a point); and the most
// groups of water one lattice shares before a step (more are made on it,
// beside the others' particles, without their shapes' shares).
constexpr int64_t kRoomReach = 2048;
constexpr int64_t kMaxRoomPoints = int64_t(1) << 24;
constexpr int32_t kMaxSharedPieces = 1 << 20;
constexpr float kPieceCell = 4.0f;
constexpr int64_t kWidePiece = 64;
// Ours: the most of those a point of a fill looks at beside it (the last
// drawn of those within half a spacing), which bounds its work (tiles a
// tenth of a metre across put 44 within half a spacing of a point at
// radius 0.5).
constexpr int32_t kMaxSharedBeside = 96;
}  // namespace ParticleTuning

struct ParticleColour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct ParticleDef {
  uint32_t flags = 0;
  b2Vec2 position{0.0f, 0.0f};
  b2Vec2 velocity{0.0f, 0.0f};
  ParticleColour colour;
  int32_t category = 0;
};

struct ParticleGroupDef {
  uint32_t flags = 0;       // every particle's flags
  uint32_t groupFlags = 0;  // the group's
  b2Vec2 position{0.0f, 0.0f};
  float angle = 0;
  b2Vec2 linearVelocity{0.0f, 0.0f};
  float angularVelocity = 0;
  ParticleColour colour;
  float strength = 1;
  const b2Shape* shape = nullptr;  // in the group's frame; none: no particles
  bool destroyAutomatically = true;
  int32_t category = 0;
};

class PhysicsParticleGroup {
 public:
  int32_t GetBufferIndex() const { return m_first; }
  int32_t GetParticleCount() const { return m_count; }
  uint32_t GetGroupFlags() const { return m_groupFlags; }
  void SetGroupFlags(uint32_t flags);
  float GetStrength() const { return m_strength; }
  int32_t GetCategory() const { return m_category; }
  bool GetDestroyAutomatically() const { return m_destroyAutomatically; }
  // Statistics of the group's particles as they are now.
  float GetMass() const;
  float GetInertia() const;  // about the centre of mass
  b2Vec2 GetCenter() const;
  b2Vec2 GetLinearVelocity() const;
  float GetAngularVelocity() const;
  // The group's frame: where it was made, moved with it when it is rigid.
  b2Vec2 GetPosition() const { return m_position; }
  float GetAngle() const { return m_angle; }

 private:
  friend class PhysicsParticleSystem;
  explicit PhysicsParticleGroup(PhysicsParticleSystem* system) : m_system(system) {}
  PhysicsParticleSystem* m_system;
  int32_t m_first = 0;
  int32_t m_count = 0;
  uint32_t m_groupFlags = 0;
  float m_strength = 1;
  int32_t m_category = 0;
  bool m_destroyAutomatically = true;
  b2Vec2 m_position{0.0f, 0.0f};
  float m_angle = 0;
  // A rigid group's particles in its frame, taken when it last changed.
  std::vector<b2Vec2> m_rigidLocal;
  b2Vec2 m_push{0.0f, 0.0f};  // a rigid group's way out of the fixtures, this step
  bool m_depthDirty = true;   // a solid group's depths are measured again at the next step
  uint32_t m_sharedRound = 0;  // the round of water drawn on one lattice it was filled in (0: none)
};

class PhysicsParticleSystem {
 public:
  // Told when the system destroys a group on its own (emptied while it
  // destroys automatically); the group is freed after the call.
  using GroupGone = void (*)(void* context, PhysicsParticleGroup* group);

  PhysicsParticleSystem();
  ~PhysicsParticleSystem();
  PhysicsParticleSystem(const PhysicsParticleSystem&) = delete;
  PhysicsParticleSystem& operator=(const PhysicsParticleSystem&) = delete;

  void SetGroupGoneListener(GroupGone listener, void* context);

  // Settings. Max count 0: no limit (beyond the layer's own ceiling). The
  // particle spacing (stride) is 0.75 x diameter, a particle's mass
  // density x stride^2.
  int32_t GetMaxCount() const { return m_maxCount; }
  void SetMaxCount(int32_t count);
  float GetRadius() const { return m_radius; }
  void SetRadius(float radius);
  float GetDensity() const { return m_density; }
  void SetDensity(float density);
  float GetDamping() const { return m_damping; }
  void SetDamping(float damping);
  float GetGravityScale() const { return m_gravityScale; }
  void SetGravityScale(float scale);
  float GetParticleStride() const { return 0.75f * 2.0f * m_radius; }
  float GetParticleMass() const;

  // Buffers by index, 0 to GetCount() - 1.
  int32_t GetCount() const { return static_cast<int32_t>(m_flags.size()); }
  const uint32_t* GetFlags() const { return m_flags.data(); }
  const b2Vec2* GetPositions() const { return m_position.data(); }
  const b2Vec2* GetVelocities() const { return m_velocity.data(); }
  const ParticleColour* GetColours() const { return m_colour.data(); }
  const int32_t* GetCategories() const { return m_category.data(); }
  // The group a particle belongs to, null for none.
  const PhysicsParticleGroup* GetParticleGroup(int32_t index) const { return m_groupOf[size_t(index)]; }
  // One particle's flags (nothing outside the range).
  void SetFlags(int32_t index, uint32_t flags);

  // The new particle's index, -1 at the max count.
  int32_t CreateParticle(const ParticleDef& def);
  // Particles first .. first + count - 1, just made on a fixture's surface
  // (an edge's or a chain's line, or a shape's within its skin) move to its
  // inner side, a radius off it: the side the middle of the particles made
  // with them lies on (for one particle alone, the side it comes from; out
  // of a shape, the nearest way out; for a group, each line's water side
  // its fill found); a group's made within half a stride across a surface
  // (its cell's share on the water's side passed its threshold,
  // CreateParticleGroup) move out half way to the lattice point a stride
  // beyond where they were made. A group's particle
  // deeper inside a shape, or left inside or across another fixture by its
  // move, is flagged zombie: the group is not made there. The library leaves them
  // where they were made: the swept test then let a particle on an edge's
  // line leave by either side, and particles crowded against a wall sprang
  // off it; moved out from inside, a shallow group's particles landed on
  // their lattice neighbours and were thrown 38 m up.
  void SeparateFromFixtures(const b2World* world, int32_t first, int32_t count, bool fill = false);
  // Flags the particle zombie: it goes at the start of the next step.
  // Nothing outside the range.
  void DestroyParticle(int32_t index);
  // Flags zombie every particle inside the shape at the transform (not
  // flagged already); their number.
  int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
  // A group filled from the definition's shape on a lattice of the stride,
  // row by row in the group's frame; each particle's velocity is the linear
  // velocity plus the angular velocity about the group's position. Beside
  // the world's fixtures (when given) a lattice point within half a stride
  // of a surface is made by the share of its cell on the water's side, none
  // deeper inside a closed one (Physics_Particles.cpp, CellShare); the
  // water's side of each line near a point is kept for SeparateFromFixtures
  // when it follows. A group of water or powder (none of the wall, spring,
  // elastic or barrier flags, neither rigid nor solid) makes no point closer
  // than the stride to a particle already there: powder leaves it out,
  // water makes it at the nearest free point of its lattice (FindFreePlaces).
  // The groups of water (not powder) drawn before the next step share the
  // first one's lattice (turned into the frame of one drawn at another
  // angle): a point one of them made is not made again, they keep the
  // spacing only from other particles, and beside another's shape a point
  // is made by its cell's share in their union, so that touching and
  // overlapping shapes are filled as their union would be. The first of
  // them makes up what the earlier first ones held less than their area
  // (m_owedWater), or leaves out what they held more.
  PhysicsParticleGroup* CreateParticleGroup(const ParticleGroupDef& def, const b2World* world = nullptr);
  // What MakeRoomFor did with the water in a group's way.
  struct Displaced {
    int32_t moved = 0;
    int32_t removed = 0;
  };
  // A group that keeps its shape (rigid, solid, wall, spring, elastic or
  // barrier) just made where water is: every particle that would yield to a
  // group (water, powder) closer than the stride to one of its particles
  // moves to a free point of the group's lattice (no particle within the
  // stride, at least half a stride off every fixture), reached from where
  // it was through the lattice without crossing a fixture: with gravity the
  // lowest such points, without it the nearest, the highest particles
  // taking the first (FindFreePlaces); those it finds no such point for
  // (the whole body of water round them has none: a closed box full of it)
  // are flagged zombie. Nothing for a group of water.
  Displaced MakeRoomFor(const b2World* world, const PhysicsParticleGroup* group);
  // Moves b's particles next to a's, into a, and frees b.
  void JoinParticleGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);
  // Flags zombie every particle of the group; an emptied group that
  // destroys automatically goes at that next step.
  void DestroyParticlesInGroup(PhysicsParticleGroup* group);
  int32_t GetGroupCount() const { return static_cast<int32_t>(m_groups.size()); }
  PhysicsParticleGroup* GetGroup(int32_t i) const { return m_groups[i].get(); }

  // Called before each library step: where the bodies stood, for the swept
  // test of the step that follows.
  void BeforeWorldStep(b2World* world);
  // One step of dt seconds after the library's own, against its bodies and
  // gravity (none without a world). Its iterations are held to what keeps
  // its work within `budget` at the larger of the last iteration's work and
  // what its own first neighbour search found (one at least).
  void Step(b2World* world, float dt, int64_t budget = INT64_MAX);
  // The work of the last step: for each iteration, the particles, their
  // contacts with each other and with fixtures, the pairs and triads solved
  // and the particles a barrier pair looked at, one unit each.
  int64_t GetStepWork() const { return m_stepWork; }

  // The spring pairs and elastic triads, made as groups formed and by
  // reactive particles (tests).
  int32_t GetPairCount() const { return static_cast<int32_t>(m_pairs.size()); }
  int32_t GetTriadCount() const { return static_cast<int32_t>(m_triads.size()); }
  // Contacts between particles at the last step (tests and benchmarks).
  int32_t GetContactCount() const { return static_cast<int32_t>(m_contacts.size()); }
  // Iterations the last step made (tests).
  int32_t GetIterationCount() const { return m_lastIterations; }

  // The most particles a system holds, whatever the max count says.
  static constexpr int32_t kCeiling = kPhysicsMaxParticles;
  // Radii the system takes (Physics_World.h says why).
  static constexpr float kMaxRadius = kPhysicsParticleMaxRadius;
  static constexpr float kMinRadius = kPhysicsParticleMinRadius;

 private:
  struct Contact {
    int32_t a, b;
    float weight;  // 1 - distance / diameter
    b2Vec2 normal;  // from a to b
    uint32_t flags;  // both particles' flags together
  };
  struct BodyContact {
    int32_t index;
    b2Body* body;
    float weight;   // 1 - distance / diameter (above 1 inside the fixture)
    b2Vec2 normal;  // from the particle into the fixture
    float mass;     // the pair's effective mass along the normal
    float friction;  // the fixture's
  };
  struct Pair {
    int32_t a, b;
    float strength;
    float distance;  // at rest
  };
  struct Triad {
    int32_t a, b, c;
    float strength;
    b2Vec2 pa, pb, pc;  // at rest, about the triangle's centre
  };
  // Two particles the neighbour search found near enough to touch before
  // it is made again.
  struct NearPair {
    // Left unset when the lists grow: they are sized ahead of what they
    // hold (a crowd at one spot makes millions on its first step), and
    // every entry read was written first.
    NearPair() {}
    NearPair(int32_t first, int32_t second) : a(first), b(second) {}
    int32_t a, b;
  };
  struct Proxy {
    uint64_t key;  // cell row, then column
    int32_t index;
    uint32_t flags;   // the particle's, when the proxies were built
    b2Vec2 position;  // likewise
  };
  // A dynamic body, with its velocity before the particles' step and
  // before the library's.
  struct Floater {
    b2Body* body;
    b2Vec2 velocity;
    float angularVelocity;
    float fastest;  // the speed of the fastest particle touching it
    b2Vec2 velocity0;
    float angularVelocity0;
  };
  struct BodyVelocity {
    b2Vec2 linear;
    float angular;
  };
  // A reactive particle and one it touches.
  struct Spoke {
    int32_t centre, other;
    float angle;
  };

  int32_t Append(const ParticleDef& def, PhysicsParticleGroup* group);
  bool Full() const;
  void RemoveZombies();
  void Reorder(const std::vector<int32_t>& order);
  void RemapConnections(const std::vector<int32_t>& newIndex);
  void RecomputeRanges();
  void MakeConnections(int32_t first, const std::vector<int32_t>& lattice, int32_t columns,
                       const PhysicsParticleGroup* group, uint32_t flags);
  void BuildProxies();
  // The neighbour search: made again when a particle moved too far from
  // where the last one found it, or the particles changed; then the
  // contacts of this iteration from its pairs.
  void SearchNeighbours();
  void FindNearPairs();
  void FindContacts(const NearPair* list, size_t total, bool keepClose);
  float CloseDrift() const;
  float ProxyDrift() const;
  float CellSize() const { return 2.0f * m_radius * (1.0f + ParticleTuning::kNeighbourSkin); }
  void FindBodyContacts(b2World* world);
  void ComputeWeight();
  void ComputeDepth();
  void ConnectReactive();
  void DedupeConnections();
  int32_t IterationsForDepth(float dt, const b2Vec2& gravity);
  // Flags zombie those of a fill (from `first`, made at `madeAt`) that a
  // move off one fixture left inside or across another.
  // A line's inner side is the water's side the fill found for the
  // particle (with `sides`), else the middle's.
  void DropCrossed(const b2World* world, int32_t first, const std::vector<b2Vec2>& madeAt, const b2Vec2& middle,
                   bool sides);
  void NoteBodies(b2World* world, float dt);
  bool SurfaceBeside(float across0, float across1, float bottom, float highest, const b2Vec2& up,
                     float* level) const;
  void Buoy(const b2World* world, float dt);
  void BuoyBodies(const b2World* world, float dt);
  uint32_t AllFlags() const;
  uint32_t AllGroupFlags() const;
  float CriticalVelocity(float dt) const { return 2.0f * m_radius / dt; }
  void SolveForce(float dt);
  void SolveViscous();
  void SolveRepulsive(float dt);
  void SolvePowder(float dt);
  void SolvePowderFriction(float dt);
  void SolveTensile(float dt);
  void SolveSolid(float dt);
  void SolveColourMixing();
  void SolveStaticPressure(float dt);
  void SolvePressure(float dt);
  void SolveDamping(float dt);
  void SolveElastic(float dt);
  void SolveSpring(float dt);
  void LimitVelocity(float dt);
  void LimitPushedSpeed(float dt);
  void MeasurePushBounds(const b2Vec2& gravity);
  void SolveBarrier(float dt);
  void SolveCollision(b2World* world, float dt, bool firstIteration);
  void SolveRigidVelocities();
  void Integrate(float dt);
  void PushRigidGroupsOut(b2World* world);
  bool MoveOutOfDynamicBodies(b2World* world);
  // Whether a particle of those sorted by their cells of 1 / inv (the
  // distance at most that) lies closer than `distance` to the point.
  static bool AnyCloser(const std::vector<Proxy>& byCell, const b2Vec2& at, float distance, float inv);
  // Visits the particles whose cells the box covers, at most `limit`.
  void ForEachInBox(const b2AABB& box, void (*visit)(void*, int32_t), void* context,
                    int32_t limit = INT32_MAX) const;
  uint64_t CellKey(const b2Vec2& p) const;

  int32_t m_maxCount = 0;
  float m_radius = 0.5f;
  float m_density = 1.0f;
  float m_damping = 1.0f;
  float m_gravityScale = 1.0f;

  std::vector<uint32_t> m_flags;
  std::vector<b2Vec2> m_position;
  std::vector<b2Vec2> m_velocity;
  std::vector<ParticleColour> m_colour;
  std::vector<int32_t> m_category;
  std::vector<PhysicsParticleGroup*> m_groupOf;  // null for a single particle
  std::vector<float> m_depth;        // a solid group's particle: metres from its surface
  std::vector<float> m_staticPressure;
  std::vector<b2Vec2> m_force;       // applied at the next step
  std::vector<std::unique_ptr<PhysicsParticleGroup>> m_groups;  // in creation order
  std::vector<Pair> m_pairs;
  std::vector<Triad> m_triads;
  bool m_hasForce = false;

  // Scratch of one step, kept to spare the allocations.
  std::vector<Proxy> m_proxies;
  std::vector<NearPair> m_nearPairs;  // in the order of the proxies when found; grown only
  size_t m_nearPairCount = 0;         // the pairs it holds
  // Of those, the pairs closer than a diameter and kCloseSkin of one when
  // the contacts were last taken from all of them, in the same order, and
  // where the particles were then.
  std::vector<NearPair> m_closePairs;  // grown only
  size_t m_closePairCount = 0;
  std::vector<b2Vec2> m_closeAt;
  bool m_searchStale = true;  // particles made, removed, reordered or reflagged since the search
  float m_proxyDrift = 0;     // the farthest a particle has moved from its proxy's position
  std::vector<Contact> m_contacts;
  std::vector<BodyContact> m_bodyContacts;
  std::vector<uint16_t> m_contactCount;  // near pairs, by proxy
  std::vector<float> m_weight;
  std::vector<float> m_accumulation;
  std::vector<b2Vec2> m_accumulation2;
  std::vector<float> m_powderPush;      // by body contact, then by contact: the push of this iteration
  std::vector<b2Transform> m_bodyXf0;  // each body's transform before the library's step, in list order
  std::vector<BodyVelocity> m_bodyV0;  // and its velocity
  std::vector<int32_t> m_remap;
  // The fixtures beside the group being filled.
  struct FillFixture {
    const b2Shape* shape;
    int32_t child;
    b2Transform xf;
    b2AABB box;
  };
  std::vector<FillFixture> m_fillFixtures;
  std::vector<int32_t> m_rowFixtures;  // of those, the ones beside the row being filled
  std::vector<Proxy> m_fillNear;       // the particles already beside it, by cell of a spacing
  // The water's side of each line within half a spacing of a particle of
  // the last fill (from its first particle), for its separation from them.
  struct LineSide {
    const b2Shape* shape;
    int32_t child;
    int32_t index;
    b2Vec2 water;  // across the line, towards the water
  };
  static bool LineSideBefore(const LineSide& a, const LineSide& b) {
    if (a.shape != b.shape) return std::less<const b2Shape*>()(a.shape, b.shape);
    return a.child != b.child ? a.child < b.child : a.index < b.index;
  }
  const LineSide* FindLineSide(const b2Shape* shape, int32_t child, int32_t index) const;
  std::vector<LineSide> m_lineSides;
  int32_t m_lineSidesFirst = -1;
  // The water drawn with one angle since the last step: the lattice of its
  // first group, the shapes filled on it and the particle each lattice
  // point became. A group filled on it has m_sharedRound, counted up each
  // time the lattice is let go (a step, a join, a new radius).
  struct SharedPiece {
    b2CircleShape circle;
    b2PolygonShape polygon;
    bool circular = false;
    b2Transform frame;
    b2AABB box;            // in the world, grown by half a spacing
    bool byShare = false;  // its points beside the shape were made by their cells' share
    const b2Shape* Shape() const {
      return circular ? static_cast<const b2Shape*>(&circle) : static_cast<const b2Shape*>(&polygon);
    }
  };
  struct SharedLattice {
    bool set = false;
    float angle = 0;
    float stride = 0;
    b2Vec2 origin{0.0f, 0.0f};  // where its point (0, 0) is
    std::vector<SharedPiece> pieces;
    std::unordered_map<uint64_t, int32_t> made;  // by lattice point (row, column)
    // The pieces by the cells of kPieceCell spacings their boxes cover
    // (those over more than kWidePiece cells in `wide`), so that a fill
    // finds those beside it without looking at them all.
    std::unordered_map<uint64_t, std::vector<int32_t>> byCell;
    std::vector<int32_t> wide;
    std::vector<uint32_t> seen;  // by piece: the fill that last looked at it
    uint32_t fill = 0;
  };
  SharedLattice m_shared;
  // The water, in particles, that the first shapes of water drawn since a
  // step held less than they stood for (more: below 0); the next makes it
  // up (CreateParticleGroup).
  double m_owedWater = 0;
  uint32_t m_sharedRound = 1;
  void EndSharedLattice();
  // Free places of a lattice for water, flooded from the seeds
  // (Physics_Particles.cpp says how); particles flagged in m_notBlocking
  // (when it holds one flag a particle) are not in the way.
  struct FreePlace {
    b2Vec2 at;
    int64_t c, r;
  };
  struct RoomNode {
    int32_t at;    // in the window
    int32_t next;  // the next in its bucket, -1 for none
  };
  void FindFreePlaces(const b2World* world, const b2Transform& frame,
                      const std::vector<std::pair<int64_t, int64_t>>& seeds, size_t count,
                      std::vector<FreePlace>* places);
  std::vector<uint8_t> m_notBlocking;
  std::vector<uint8_t> m_roomGrid;
  std::vector<std::pair<double, double>> m_roomBlockers;
  std::vector<RoomNode> m_roomNodes;
  std::vector<int32_t> m_roomHead, m_roomTail;  // each bucket's first and last node
  std::vector<float> m_heights;    // along gravity, for the iterations of deep water
  std::vector<Floater> m_floaters;
  // The bodies afloat at the last step (compared, never followed: one may
  // be gone).
  std::vector<const b2Body*> m_afloat, m_afloatNow;
  std::vector<Spoke> m_spokes;
  int32_t m_depthIterations = 1;   // what the water's depth asked at the last step
  float m_waterDepth = 0;          // and that depth (0: none measured)
  float m_pressureScale = 1;       // this step's pressure strength over the library's (deep water)
  std::vector<float> m_speed0;     // each particle's squared speed before this iteration's pushes
  // Each particle's squared Torricelli speed for its depth under the water's
  // top, measured at the step's first iteration (LimitPushedSpeed); empty
  // when none was measured.
  std::vector<float> m_pushBound2;
  // The water's top in each column across gravity, by open addressing.
  struct ColumnTop {
    int64_t column;
    float top;
  };
  std::vector<ColumnTop> m_columnTops;
  std::vector<int32_t> m_columnOf;  // each particle's place in m_columnTops, -1 for none
  int32_t m_lastIterations = 0;
  int64_t m_stepWork = 0;
  int64_t m_iterationWork = 0;     // the last iteration's
  int64_t m_barrierVisits = 0;     // this iteration's

  GroupGone m_groupGone = nullptr;
  void* m_groupGoneContext = nullptr;
};

// ---------------------------------------------------------------------------
// A world's particles as the scripts reach them (Physics_ParticleWorld.cpp):
// the library's world, the system, the group definition under construction
// with the shape it owns, and the group table (a group's slot is its id; null is empty; the
// table's size is its capacity).
class CPhysicsWorld;
struct PhysicsParticleWorld {
  b2World* world = nullptr;  // the library's world beside the system
  PhysicsParticleSystem system;
  ParticleGroupDef groupDef;
  std::unique_ptr<b2Shape> groupShape;
  std::vector<PhysicsParticleGroup*> groups;
  PhysicsParticleSystem::Displaced lastDisplaced;  // the water the last group made moved or removed
};
// The world's particles (Physics_Box2D.cpp); null without a world.
PhysicsParticleWorld* PhysicsWorld_Particles(CPhysicsWorld* world);
// Whether the library builds a polygon from these points without asserting
// (Physics_Box2D.cpp).
bool Physics_PolygonBuilds(const b2Vec2* points, int32_t count);
// Whether the fixture is the reversed half of a chain (Physics_Box2D.cpp):
// the library's chains collide on one side, so a chain is bound as two
// fixtures; the particles meet it once, but for the swept test.
bool Physics_IsChainTwin(const b2Fixture* fixture);
