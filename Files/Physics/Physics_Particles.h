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
// What a step simulates: gravity times the gravity scale; the particles
// moved; neighbours closer than a diameter (found on a uniform grid) moved
// apart by part of their overlap; particles pushed out of the world's
// fixtures, their inward velocity removed and its impulse given to dynamic
// bodies; each free particle's velocity then what the step moved it, and
// the approach of neighbours damped. Wall particles (flag 4) stay fixed;
// rigid groups (group flag 2) move as one body. Every other flag is stored
// and handed back unchanged. Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

class PhysicsParticleSystem;

// Particle flags the step acts on.
constexpr uint32_t kParticleZombie = 0x2;
constexpr uint32_t kParticleWall = 0x4;
// Group flags the step acts on.
constexpr uint32_t kParticleGroupRigid = 0x2;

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
  // Flags the particle zombie: it goes at the start of the next step.
  // Nothing outside the range.
  void DestroyParticle(int32_t index);
  // Flags zombie every particle inside the shape at the transform (not
  // flagged already); their number.
  int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
  // A group filled from the definition's shape on a lattice of the stride,
  // row by row in the group's frame; each particle's velocity is the linear
  // velocity plus the angular velocity about the group's position.
  PhysicsParticleGroup* CreateParticleGroup(const ParticleGroupDef& def);
  // Moves b's particles next to a's, into a, and frees b.
  void JoinParticleGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);
  // Flags zombie every particle of the group; an emptied group that
  // destroys automatically goes at that next step.
  void DestroyParticlesInGroup(PhysicsParticleGroup* group);
  int32_t GetGroupCount() const { return static_cast<int32_t>(m_groups.size()); }
  PhysicsParticleGroup* GetGroup(int32_t i) const { return m_groups[i].get(); }

  // One step of dt seconds after the library's own, against its bodies and
  // gravity (none without a world).
  void Step(b2World* world, float dt);

  // The most particles a system holds, whatever the max count says.
  static constexpr int32_t kCeiling = 1 << 22;

 private:
  struct Contact {
    int32_t a, b;
    float weight;  // 1 - distance / diameter
    b2Vec2 normal;  // from a to b
  };
  struct Proxy {
    uint64_t key;  // cell row, then column
    int32_t index;
  };

  int32_t Append(const ParticleDef& def, PhysicsParticleGroup* group);
  bool Full() const;
  void RemoveZombies();
  void Reorder(const std::vector<int32_t>& order);
  void RecomputeRanges();
  void BuildProxies();
  void FindContacts();
  float Mobility(int32_t index) const;
  void SolveSeparation();
  void SolveDamping();
  void SolveRigidVelocities();
  void Integrate(float dt);
  void CollideWithBodies(b2World* world);
  void ForEachInBox(const b2AABB& box, void (*visit)(void*, int32_t), void* context) const;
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
  std::vector<std::unique_ptr<PhysicsParticleGroup>> m_groups;  // in creation order

  // Scratch of one step, kept to spare the allocations.
  std::vector<Proxy> m_proxies;
  std::vector<Contact> m_contacts;
  std::vector<float> m_weight;
  std::vector<b2Vec2> m_correction;
  std::vector<b2Vec2> m_previous;

  GroupGone m_groupGone = nullptr;
  void* m_groupGoneContext = nullptr;
  bool m_anyZombie = false;
};

// ---------------------------------------------------------------------------
// A world's particles as the scripts reach them (Physics_ParticleWorld.cpp):
// the system, the group definition under construction with the shape it
// owns, and the group table (a group's slot is its id; null is empty; the
// table's size is its capacity).
class CPhysicsWorld;
struct PhysicsParticleWorld {
  PhysicsParticleSystem system;
  ParticleGroupDef groupDef;
  std::unique_ptr<b2Shape> groupShape;
  std::vector<PhysicsParticleGroup*> groups;
};
// The world's particles (Physics_Box2D.cpp); null without a world.
PhysicsParticleWorld* PhysicsWorld_Particles(CPhysicsWorld* world);
// Whether the library builds a polygon from these points without asserting
// (Physics_Box2D.cpp).
bool Physics_PolygonBuilds(const b2Vec2* points, int32_t count);
