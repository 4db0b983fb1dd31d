// Test support for the physics world: a room with a world, objects whose
// Collision events run test handlers, bodies bound from fixture definitions,
// built-ins called by name, water scenes made through the built-ins, a scene
// for sweeps over the built-ins' arguments, and a drawing recorder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Object/Object_Lists.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_Particles.h"
#include "Function/Function_Physics.h"
#include "Physics/Physics_World.h"
#include "objects/InstanceFixtures.h"

namespace physicstest {

// A script value owned by the test.
struct Arg {
  Arg(double x) { RValue_InitReal(&v, x); }  // NOLINT: numbers read naturally in argument lists
  Arg(int n) : Arg(static_cast<double>(n)) {}  // NOLINT
  Arg(const Arg& other) { RValue_InitCopy(&v, &other.v); }
  Arg& operator=(const Arg& other) {
    RValue_Assign(&v, &other.v);
    return *this;
  }
  ~Arg() { RValue_Free(&v); }
  RValue v{};
};

class PhysicsTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    static const bool registered = [] {
      Physics_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }

  void TearDown() override {
    // The worlds go before the instances: each detaches its bodies.
    for (CRoom* r : {&room, &otherRoom}) {
      PhysicsWorld_Destroy(r->m_pPhysicsWorld);
      r->m_pPhysicsWorld = nullptr;
    }
    // Definitions outlive rooms until the program ends; the tests end them.
    PhysicsFixture_DeleteAll();
    Physics_RemoveAssertHandler();
    Physics_SetDrawSink(nullptr);
    InstanceTest::TearDown();
  }

  // Objects that take part in physics collisions, so that the pair set is
  // collected.
  void Load(ObjectChunkFields f) {
    for (auto& e : f.entries) {
      if (e) e->usesPhysics = true;
    }
    LoadObjects(f);
    m_errors.Clear();
  }

  CPhysicsWorld* MakeWorld(float scale = 0.1f, int32_t speed = 60, CRoom* in = nullptr) {
    CRoom* r = in ? in : &room;
    r->m_pPhysicsWorld = PhysicsWorld_Init(scale, speed, 0, 0);
    return r->m_pPhysicsWorld;
  }
  CPhysicsWorld* World() { return room.m_pPhysicsWorld; }

  // A box of the given half size (pixels) bound to the instance; density 0
  // makes it static.
  int32_t Box(CInstance* i, float hw, float hh, float density, bool awake = true, CPhysicsWorld* w = nullptr) {
    if (!w) w = World();
    const float scale = PhysicsWorld_GetPixelToMetres(w);
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, hw * scale, hh * scale);
    f->density = density;
    f->awake = awake;
    const int32_t id = PhysicsWorld_BindFixture(w, f, i, 0, 0, false);
    PhysicsFixture_Delete(f->id);
    return id;
  }

  // Steps the room's world `frames` times at the room speed.
  void Step(int32_t frames, int32_t roomSpeed = 60) {
    for (int32_t k = 0; k < frames; ++k) PhysicsWorldUpdate(&room, roomSpeed, false);
  }

  // Calls a built-in by name with `self` as self and other.
  double Call(const char* name, std::vector<Arg> args, CInstance* self = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> argv;
    for (Arg& a : args) argv.push_back(&a.v);
    RValue result{};
    RValue_InitUndefined(&result);
    Function_CallByIndex(self, self, &result, static_cast<int32_t>(argv.size()), id, argv.data());
    const double out = RValue_GetKind(&result) == VALUE_REAL ? result.val : NAN;
    RValue_Free(&result);
    return out;
  }

  std::string Errors() const { return m_errors.Text(); }

  CRoom otherRoom;
};

// Particle scenes are built as a game maker builds them, through the built-ins,
// at this many pixels a metre (a world of 0.1 m a pixel).
constexpr double kPixelsAMetre = 10;

// Water scenes made through the physics built-ins: a tenth of a metre a
// pixel, 60 steps a second, gravity 10 m/s^2 down. The helpers take metres
// (floors' tops at y = 0, y growing downwards) and hand the built-ins
// pixels; object 0 is the walls'.
class ParticleSceneTest : public PhysicsTest {
 protected:
  // A new world (the old one's bodies go with it), with particles of
  // `radius` metres when it is given.
  void NewWorld(double radius = 0) {
    m_errors.Clear();
    PhysicsWorld_Destroy(room.m_pPhysicsWorld);
    room.m_pPhysicsWorld = nullptr;
    Call("physics_world_create", {0.1});
    Call("physics_world_update_speed", {60});
    Call("physics_world_gravity", {0, 10});
    if (radius > 0) Call("physics_particle_set_radius", {radius * kPixelsAMetre});
    ASSERT_EQ(Errors(), "");
  }
  PhysicsParticleSystem& System() { return PhysicsWorld_Particles(World())->system; }
  b2Vec2 At(int32_t i) { return System().GetPositions()[i]; }
  bool Live(int32_t i) { return !(System().GetFlags()[i] & kParticleZombie); }
  // The particles made and not removed.
  int32_t Made() {
    int32_t n = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) n += Live(i);
    return n;
  }

  // An instance of the object at (x, y) with one fixture, its shape set by
  // `shape` (given the fixture's id); density 0 is static.
  CInstance* Body(int32_t object, double x, double y, double density, double friction,
                  const std::function<void(double)>& shape) {
    CInstance* i = Make(object, float(x * kPixelsAMetre), float(y * kPixelsAMetre));
    const double f = Call("physics_fixture_create", {});
    shape(f);
    Call("physics_fixture_set_density", {f, density});
    Call("physics_fixture_set_friction", {f, friction});
    Call("physics_fixture_bind", {f, i->id});
    Call("physics_fixture_delete", {f});
    return i;
  }
  CInstance* BoxBody(int32_t object, double x, double y, double hw, double hh, double density, double friction = 0.2) {
    return Body(object, x, y, density, friction, [&](double f) {
      Call("physics_fixture_set_box_shape", {f, hw * kPixelsAMetre, hh * kPixelsAMetre});
    });
  }
  // An open tank with walls 2 m thick: the floor's top at y = 0, the inner
  // walls at x = +-halfWidth, `height` high.
  void Tank(double halfWidth, double height, double friction = 0.2) {
    BoxBody(0, 0, 2, halfWidth + 4, 2, 0, friction);
    BoxBody(0, -halfWidth - 1, -height / 2, 1, height / 2 + 2, 0, friction);
    BoxBody(0, halfWidth + 1, -height / 2, 1, height / 2 + 2, 0, friction);
  }
  // A box of water centred on (x, y), `hw` by `hh` metres half size; its
  // group's slot.
  int32_t Group(double x, double y, double hw, double hh, uint32_t flags = 0) {
    Call("physics_particle_group_begin", {double(flags), 0, x * kPixelsAMetre, y * kPixelsAMetre, 0, 0, 0, 0,
                                          0xFF8040, 1, 1, 0});
    Call("physics_particle_group_box", {hw * kPixelsAMetre, hh * kPixelsAMetre, 0});
    return int32_t(Call("physics_particle_group_end", {}));
  }
};

// Stand-ins, in a table of built-in arguments, for what an argument scene
// made (ArgumentSceneTest::Resolve gives each its id).
namespace standin {
constexpr double kFix = -1001;  // the fixture definition
constexpr double kA = -1002;    // the first body's instance id
constexpr double kB = -1003;    // the second body's instance id
constexpr double kRevolute = -1004;
constexpr double kPrismatic = -1005;
constexpr double kDistance = -1006;
constexpr double kRope = -1007;
constexpr double kGroup = -1008;  // a particle group's slot
constexpr double kBuffer = -1009;
}  // namespace standin

// A scene for sweeps over the built-ins' arguments: a static floor, two boxes
// joined by a revolute joint, a prismatic joint from the floor to the first,
// a box fixture definition and a block of water, on instances the test
// makes.
class ArgumentSceneTest : public PhysicsTest {
 protected:
  void TearDown() override {
    if (m_buffer >= 0) BufferManager_Delete(m_buffer);
    m_buffer = -1;
    PhysicsTest::TearDown();
  }

  // A new room world at 0.1 m a pixel (the old one's bodies go with it) with
  // the scene on m_floor, m_a and m_b; with `ropes`, the boxes are joined by
  // a distance and a rope joint too. The water is `water` pixels half size.
  void BuildJointScene(float water, bool ropes) {
    PhysicsWorld_Destroy(room.m_pPhysicsWorld);
    room.m_pPhysicsWorld = nullptr;
    PhysicsFixture_DeleteAll();
    CPhysicsWorld* w = MakeWorld(0.1f, 60);
    Box(m_floor, 400, 10, 0);
    Box(m_a, 10, 10, 1);
    Box(m_b, 10, 10, 1);
    m_revolute = PhysicsWorld_CreateRevoluteJoint(w, m_a->m_pPhysicsObject, m_b->m_pPhysicsObject, 50, 300, -1, 1,
                                                  true, 10, 0, false, false);
    if (ropes) {
      m_distance = PhysicsWorld_CreateDistanceJoint(w, m_a->m_pPhysicsObject, m_b->m_pPhysicsObject, 0, 300, 100,
                                                    300, false);
      m_rope = PhysicsWorld_CreateRopeJoint(w, m_a->m_pPhysicsObject, m_b->m_pPhysicsObject, 0, 300, 100, 300, 150,
                                            false);
    }
    m_prismatic = PhysicsWorld_CreatePrismaticJoint(w, m_floor->m_pPhysicsObject, m_a->m_pPhysicsObject, 0, 300, 1, 0,
                                                    -50, 50, true, 10, 0, false, false);
    CPhysicsFixture* def = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(def, 0.5f, 0.5f);
    def->density = 1;
    m_fixture = def->id;
    PhysicsWorld_BeginParticleGroup(w, 0, 0, 0, 200, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
    PhysicsWorld_SetGroupBox(w, water, water);
    m_group = PhysicsWorld_EndParticleGroup(w);
    m_errors.Clear();
  }

  // The scene's id for a stand-in; any other value is itself.
  double Resolve(double v) const {
    if (v == standin::kFix) return m_fixture;
    if (v == standin::kA) return m_a->id;
    if (v == standin::kB) return m_b->id;
    if (v == standin::kRevolute) return m_revolute;
    if (v == standin::kPrismatic) return m_prismatic;
    if (v == standin::kDistance) return m_distance;
    if (v == standin::kRope) return m_rope;
    if (v == standin::kGroup) return m_group;
    if (v == standin::kBuffer) return m_buffer;
    return v;
  }

  CInstance* m_floor = nullptr;
  CInstance* m_a = nullptr;
  CInstance* m_b = nullptr;
  int32_t m_revolute = -1, m_prismatic = -1, m_distance = -1, m_rope = -1;
  int32_t m_fixture = -1, m_group = -1, m_buffer = -1;
};

// What the physics drawing drew.
struct DrawRecorder final : PhysicsDrawSink {
  struct Shape {
    char kind;  // 'L' line, 'E' ellipse, 'T' triangle
    uint32_t colour;
    std::vector<float> v;
    bool outline;
  };
  uint32_t colour = 0x80123456;
  std::vector<Shape> shapes;
  uint32_t GetColour() override { return colour; }
  void SetColour(uint32_t c) override { colour = (colour & 0xff000000u) | (c & 0xffffffu); }
  void Line(float x1, float y1, float x2, float y2) override { shapes.push_back({'L', colour, {x1, y1, x2, y2}, true}); }
  void Ellipse(float x1, float y1, float x2, float y2, bool outline) override {
    shapes.push_back({'E', colour, {x1, y1, x2, y2}, outline});
  }
  void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) override {
    shapes.push_back({'T', colour, {x1, y1, x2, y2, x3, y3}, outline});
  }
  int32_t Count(char kind) const {
    int32_t n = 0;
    for (const Shape& s : shapes) n += s.kind == kind;
    return n;
  }
};

}  // namespace physicstest
