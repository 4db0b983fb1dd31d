// The physics built-ins: world, fixture definitions, bodies, joints and
// particles. Each reads and checks its arguments, converts pixels to metres
// with the current room's world's scale and calls the physics world
// (Files/Physics).
#include "Function/Function_Physics.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/FrameTimer.h"

namespace Function_Physics {
namespace {

const char kNoRoom[] = "No room is available to create a physics world for";
const char kNoWorld[] = "The current room does not have a physics world representation";
const char kNoFixture[] = "The physics fixture does not exist";
const char kNoBindWorld[] = "Cannot bind a fixture if no physics world exists for the current room";

CPhysicsWorld* CurrentWorld() { return Room_GetPhysicsWorld(Run_Room); }

// The frame timer's rate as a whole number of steps per second.
int32_t GameSpeed() {
  const double fps = FrameTimer::GetFPS();
  if (!(fps > 0)) return 0;
  return fps >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(fps);
}

// The current room's world, or null after the message that tells a missing
// room from a missing world.
CPhysicsWorld* WorldOrReport() {
  if (!Run_Room) {
    Runtime_Error(kNoRoom);
    return nullptr;
  }
  CPhysicsWorld* world = CurrentWorld();
  if (!world) Runtime_Error(kNoWorld);
  return world;
}

CPhysicsFixture* FixtureOrReport(const RValue* args) {
  CPhysicsFixture* f = PhysicsFixture_Find(Arg_GetInt32(args, 0));
  if (!f) Runtime_Error(kNoFixture);
  return f;
}

// The current room's world, or null after the world message (one message
// for a missing room and a missing world).
CPhysicsWorld* WorldOrReportPlain() {
  CPhysicsWorld* world = CurrentWorld();
  if (!world) Runtime_Error(kNoWorld);
  return world;
}

// The live instances of a target, each once, collected before any of them
// is acted on.
std::vector<CInstance*> TargetInstances(int32_t target, CInstance* self, CInstance* other) {
  std::vector<CInstance*> out;
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if (Instance_KindOf(i) != OBJECT_KIND_INSTANCE || !i->IsAlive()) continue;
    bool seen = false;
    for (CInstance* t : out) seen = seen || t == i;
    if (!seen) out.push_back(i);
  }
  return out;
}

// The current world's pixel-to-metres scale, or false after the world
// message.
bool ScaleOrReport(float* scale) {
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return false;
  *scale = PhysicsWorld_GetPixelToMetres(world);
  return true;
}

// The fixture definition of the first argument and the current world's
// pixel-to-metres scale, or false after the fixture's or the world's message.
bool FixtureAndScaleOrReport(const RValue* args, CPhysicsFixture** f, float* scale) {
  *f = FixtureOrReport(args);
  return *f && ScaleOrReport(scale);
}

// ---------------------------------------------------------------------------
// World

void F_PhysicsWorldCreate(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (!Run_Room) {
    Runtime_Error(kNoRoom);
    return;
  }
  const float scale = Arg_GetFloat(a.Get(), 0);
  // Every length crosses the scale: a scale that is not a number would make
  // every position one, and a huge one every shape's mass overflow.
  if (!(std::fabs(scale) <= kPhysicsMaxScale)) {
    Runtime_Error("physics_world_create() the pixel-to-metre scale must be a number from %g to %g",
                  -double(kPhysicsMaxScale), double(kPhysicsMaxScale));
    return;
  }
  const int32_t speed = GameSpeed();
  if (CPhysicsWorld* world = CurrentWorld()) {
    PhysicsWorld_SetPixelToMetres(world, scale);
    PhysicsWorld_SetUpdateSpeed(world, speed);
    return;
  }
  Run_Room->m_pPhysicsWorld = PhysicsWorld_Init(scale, speed, 0, 10);
}

void F_PhysicsWorldGravity(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* world = WorldOrReport()) {
    const float x = Arg_GetFloat(a.Get(), 0), y = Arg_GetFloat(a.Get(), 1);
    if (!(std::fabs(x) <= kPhysicsMaxGravity && std::fabs(y) <= kPhysicsMaxGravity)) {
      Runtime_Error("physics_world_gravity() each component must be a number from %g to %g",
                    -double(kPhysicsMaxGravity), double(kPhysicsMaxGravity));
      return;
    }
    PhysicsWorld_SetGravity(world, x, y);
  }
}

void F_PhysicsWorldUpdateSpeed(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* world = WorldOrReport()) PhysicsWorld_SetUpdateSpeed(world, Arg_GetInt32(a.Get(), 0));
}

void F_PhysicsWorldUpdateIterations(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = WorldOrReport();
  if (!world) return;
  // Each sub-step runs the library's solver this many times over every
  // contact and joint: past the bound one frame would take minutes.
  const int32_t iterations = Arg_GetInt32(a.Get(), 0);
  if (iterations > kPhysicsMaxIterations) {
    Runtime_Error("physics_world_update_iterations() %d iterations asked; at most %d are made", iterations,
                  kPhysicsMaxIterations);
    return;
  }
  PhysicsWorld_SetIterations(world, iterations);
}

void F_PhysicsWorldDrawDebug(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  PhysicsWorld_DrawDebug(world, Arg_GetUInt32(a.Get(), 0));
}

void F_PhysicsPauseEnable(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error("physics_pause_enable() The current room does not have a physics world representation");
    return;
  }
  PhysicsWorld_SetPaused(world, Arg_GetBool(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Fixture definitions

void F_PhysicsFixtureCreate(BUILTIN_PARAMS) { RValue_SetReal(result, PhysicsFixture_Create()->id); }

void F_PhysicsFixtureSetKinematic(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) f->kinematic = true;
}

// A setter of one value read by `read` into the definition.
template <auto Field, typename Read>
void SetFixtureValue(int32_t argc, RValue* args, Read read) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) f->*Field = read(a.Get());
}

void F_PhysicsFixtureSetAwake(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::awake>(argc, args, [](const RValue* v) { return Arg_GetBool(v, 1); });
}
void F_PhysicsFixtureSetDensity(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::density>(argc, args, [](const RValue* v) { return Arg_GetFloat(v, 1); });
}
void F_PhysicsFixtureSetRestitution(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::restitution>(argc, args, [](const RValue* v) { return Arg_GetFloat(v, 1); });
}
void F_PhysicsFixtureSetFriction(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::friction>(argc, args, [](const RValue* v) {
    const float friction = Arg_GetFloat(v, 1);
    return friction > 0.0f ? friction : 0.0f;
  });
}
void F_PhysicsFixtureSetCollisionGroup(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::groupIndex>(
      argc, args, [](const RValue* v) { return static_cast<int16_t>(Arg_GetInt32(v, 1)); });
}
void F_PhysicsFixtureSetSensor(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::sensor>(argc, args, [](const RValue* v) { return Arg_GetBool(v, 1); });
}
void F_PhysicsFixtureSetLinearDamping(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::linearDamping>(argc, args, [](const RValue* v) { return Arg_GetFloat(v, 1); });
}
void F_PhysicsFixtureSetAngularDamping(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::angularDamping>(argc, args, [](const RValue* v) { return Arg_GetFloat(v, 1); });
}

void F_PhysicsFixtureSetCircleShape(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  PhysicsFixture_SetCircleShape(f, Arg_GetFloat(a.Get(), 1) * scale);
}

void F_PhysicsFixtureSetBoxShape(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  PhysicsFixture_SetBoxShape(f, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2) * scale);
}

void F_PhysicsFixtureSetEdgeShape(BUILTIN_PARAMS) {
  BuiltinArgs<5> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  PhysicsFixture_SetEdgeShape(f, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2) * scale,
                              Arg_GetFloat(a.Get(), 3) * scale, Arg_GetFloat(a.Get(), 4) * scale);
}

void F_PhysicsFixtureSetPolygonShape(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) PhysicsFixture_SetPolygonShape(f);
}

void F_PhysicsFixtureSetChainShape(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) PhysicsFixture_SetChainShape(f, Arg_GetBool(a.Get(), 1));
}

void F_PhysicsFixtureAddPoint(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  if (!PhysicsFixture_AddPoint(f, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2) * scale)) {
    Runtime_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
  }
}

// Binds the definition to every live instance of the target; the last
// binding's id, -1 when none was made.
void BindToTarget(const char* name, RValue* result, CInstance* self, const RValue* args, float ox, float oy) {
  RValue_SetReal(result, -1);
  CPhysicsFixture* f = FixtureOrReport(args);
  if (!f) return;
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoBindWorld);
    return;
  }
  const int32_t target = Arg_GetInt32(args, 1);
  // Collect first: a binding may run no script, but the walk must not see
  // an instance twice (the iterator may give one from a pending list again).
  for (CInstance* i : TargetInstances(target, self, self)) {
    if (!i->IsAlive()) continue;
    const int32_t id = PhysicsWorld_BindFixture(world, f, i, ox, oy, false);
    if (id == kPhysicsBindOutOfRange) {
      RValue_SetReal(result, -1);
      Runtime_Error("%s() the fixture's shape at this offset and scale, or the body's mass with it, cannot be held in "
                    "single precision (offset %g, %g pixels at %g metres a pixel)",
                    name, double(ox), double(oy), double(PhysicsWorld_GetPixelToMetres(world)));
      return;
    }
    RValue_SetReal(result, id);
  }
}

void F_PhysicsFixtureBind(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  BindToTarget("physics_fixture_bind", result, self, a.Get(), 0.0f, 0.0f);
}

void F_PhysicsFixtureBindExt(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  BindToTarget("physics_fixture_bind_ext", result, self, a.Get(), Arg_GetFloat(a.Get(), 2), Arg_GetFloat(a.Get(), 3));
}

void F_PhysicsFixtureDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  PhysicsFixture_Delete(Arg_GetInt32(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Bodies

const char kNoBody[] = "The instance does not have an associated physics representation";
constexpr float kPi = 3.1415927f;

// The self instance's physics object, or null after the body message.
CPhysicsObject* BodyOrReport(CInstance* self) {
  CPhysicsObject* o = self ? self->m_pPhysicsObject : nullptr;
  if (!o) Runtime_Error(kNoBody);
  return o;
}

// The self instance's physics object and the current world's
// pixel-to-metres scale, or false after the body's or the world's message.
bool BodyAndScaleOrReport(CInstance* self, CPhysicsObject** o, float* scale) {
  *o = BodyOrReport(self);
  return *o && ScaleOrReport(scale);
}

// The four-number pushes: body, world, then the point scaled to metres.
template <void (*Apply)(CPhysicsObject*, float, float, float, float)>
void Push(CInstance* self, int32_t argc, RValue* args) {
  BuiltinArgs<4> a(argc, args);
  CPhysicsObject* o = nullptr;
  float scale = 0;
  if (!BodyAndScaleOrReport(self, &o, &scale)) return;
  Apply(o, Arg_GetFloat(a.Get(), 0) * scale, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2),
        Arg_GetFloat(a.Get(), 3));
}

void F_PhysicsApplyForce(BUILTIN_PARAMS) { Push<PhysicsObject_ApplyForce>(self, argc, args); }
void F_PhysicsApplyImpulse(BUILTIN_PARAMS) { Push<PhysicsObject_ApplyImpulse>(self, argc, args); }
void F_PhysicsApplyLocalForce(BUILTIN_PARAMS) { Push<PhysicsObject_ApplyLocalForce>(self, argc, args); }
void F_PhysicsApplyLocalImpulse(BUILTIN_PARAMS) { Push<PhysicsObject_ApplyLocalImpulse>(self, argc, args); }

void F_PhysicsApplyAngularImpulse(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsObject* o = BodyOrReport(self);
  if (!o || !WorldOrReportPlain()) return;
  PhysicsObject_ApplyAngularImpulse(o, Arg_GetFloat(a.Get(), 0));
}

void F_PhysicsApplyTorque(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsObject* o = BodyOrReport(self)) PhysicsObject_ApplyTorque(o, Arg_GetFloat(a.Get(), 0));
}

void F_PhysicsMassProperties(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  CPhysicsObject* o = nullptr;
  float scale = 0;
  if (!BodyAndScaleOrReport(self, &o, &scale)) return;
  PhysicsObject_SetMassData(o, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1) * scale,
                            Arg_GetFloat(a.Get(), 2) * scale, Arg_GetFloat(a.Get(), 3));
}

void F_PhysicsDrawDebug(BUILTIN_PARAMS) {
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  if (CPhysicsObject* o = self ? self->m_pPhysicsObject : nullptr) {
    PhysicsObject_DrawDebug(o, 1.0f / PhysicsWorld_GetPixelToMetres(world));
  }
}

void F_PhysicsTestOverlap(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  RValue_SetReal(result, 0);
  CPhysicsObject* o = BodyOrReport(self);
  if (!o) return;
  int32_t target = Arg_GetInt32(a.Get(), 3);
  if (target == -1) target = self->id;
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  const float scale = PhysicsWorld_GetPixelToMetres(world);
  const float x = Arg_GetFloat(a.Get(), 0) * scale;
  const float y = Arg_GetFloat(a.Get(), 1) * scale;
  const float angle = Arg_GetFloat(a.Get(), 2) * kPi / 180.0f;
  for (CInstance* i : TargetInstances(target, self, other)) {
    if (i->IsAlive() && PhysicsWorld_TestOverlap(world, o, x, y, angle, i->m_pPhysicsObject)) {
      RValue_SetReal(result, 1);
      return;
    }
  }
}

void F_PhysicsRemoveFixture(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  RValue_SetReal(result, -1);
  if (!CurrentWorld()) {
    Runtime_Error(kNoBindWorld);
    return;
  }
  const int32_t target = Arg_GetInt32(a.Get(), 0);
  const int32_t id = Arg_GetInt32(a.Get(), 1);
  for (CInstance* i : TargetInstances(target, self, other)) {
    if (!i->IsAlive() || !i->m_pPhysicsObject) continue;
    RValue_SetReal(result, PhysicsObject_RemoveFixture(i->m_pPhysicsObject, id) ? 1 : 0);
  }
}

template <float (*Get)(const CPhysicsObject*, int32_t)>
void GetBoundFixtureValue(RValue* result, CInstance* self, int32_t argc, RValue* args) {
  BuiltinArgs<1> a(argc, args);
  RValue_SetReal(result, -1);
  if (CPhysicsObject* o = BodyOrReport(self)) RValue_SetReal(result, Get(o, Arg_GetInt32(a.Get(), 0)));
}
template <void (*Set)(CPhysicsObject*, int32_t, float)>
void SetBoundFixtureValue(RValue* result, CInstance* self, int32_t argc, RValue* args) {
  BuiltinArgs<2> a(argc, args);
  RValue_SetReal(result, 0);
  if (CPhysicsObject* o = BodyOrReport(self)) Set(o, Arg_GetInt32(a.Get(), 0), Arg_GetFloat(a.Get(), 1));
}
void SetFrictionAtLeastZero(CPhysicsObject* o, int32_t id, float friction) {
  PhysicsObject_SetFriction(o, id, friction > 0.0f ? friction : 0.0f);
}

void F_PhysicsGetFriction(BUILTIN_PARAMS) { GetBoundFixtureValue<PhysicsObject_GetFriction>(result, self, argc, args); }
void F_PhysicsGetDensity(BUILTIN_PARAMS) { GetBoundFixtureValue<PhysicsObject_GetDensity>(result, self, argc, args); }
void F_PhysicsGetRestitution(BUILTIN_PARAMS) {
  GetBoundFixtureValue<PhysicsObject_GetRestitution>(result, self, argc, args);
}
void F_PhysicsSetFriction(BUILTIN_PARAMS) { SetBoundFixtureValue<SetFrictionAtLeastZero>(result, self, argc, args); }
void F_PhysicsSetDensity(BUILTIN_PARAMS) { SetBoundFixtureValue<PhysicsObject_SetDensity>(result, self, argc, args); }
void F_PhysicsSetRestitution(BUILTIN_PARAMS) {
  SetBoundFixtureValue<PhysicsObject_SetRestitution>(result, self, argc, args);
}

// ---------------------------------------------------------------------------
// Joints

const char kNoJoint[] = "A joint does not exist";

// The bodies of the two instance arguments, or false after the message: a
// missing instance names the argument's value; a missing body is the
// creator's own message with a world, the world's without one.
bool JointBodiesOrReport(const char* name, CInstance* self, CInstance* other, const RValue* args,
                         CPhysicsObject** a, CPhysicsObject** b) {
  CInstance* instances[2];
  for (int k = 0; k < 2; ++k) {
    const int32_t value = Arg_GetInt32(args, k);
    instances[k] = Physics_FindInstance(value, self, other);
    if (!instances[k]) {
      char text[256];
      std::snprintf(text, sizeof text, "Unable to find instance: %d", value);
      Runtime_ErrorText(text);
      return false;
    }
  }
  *a = instances[0]->m_pPhysicsObject;
  *b = instances[1]->m_pPhysicsObject;
  if (*a && *b) return true;
  if (CurrentWorld()) {
    Runtime_Error("%s: An instance does not have an associated physics representation", name);
  } else {
    Runtime_Error(kNoWorld);
  }
  return false;
}

// Steps shared by the creators but the gear: result -1, the bodies, the
// world; then Make reads the rest (last to first) and builds the joint.
template <int N, typename Make>
void CreateJoint(const char* name, RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args,
                 Make make) {
  BuiltinArgs<N> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsObject* ba = nullptr;
  CPhysicsObject* bb = nullptr;
  if (!JointBodiesOrReport(name, self, other, a.Get(), &ba, &bb)) return;
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  RValue_SetReal(result, make(world, ba, bb, a.Get()));
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

void F_PhysicsJointDistanceCreate(BUILTIN_PARAMS) {
  CreateJoint<7>("physics_joint_distance_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                   const bool collide = Arg_GetBool(v, 6);
                   const float by = Arg_GetFloat(v, 5), bx = Arg_GetFloat(v, 4);
                   const float ay = Arg_GetFloat(v, 3), ax = Arg_GetFloat(v, 2);
                   return PhysicsWorld_CreateDistanceJoint(w, a, b, ax, ay, bx, by, collide);
                 });
}

void F_PhysicsJointRopeCreate(BUILTIN_PARAMS) {
  CreateJoint<8>("physics_rope_distance_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                   const bool collide = Arg_GetBool(v, 7);
                   const float maxLength = Arg_GetFloat(v, 6);
                   const float by = Arg_GetFloat(v, 5), bx = Arg_GetFloat(v, 4);
                   const float ay = Arg_GetFloat(v, 3), ax = Arg_GetFloat(v, 2);
                   return PhysicsWorld_CreateRopeJoint(w, a, b, ax, ay, bx, by, maxLength, collide);
                 });
}

void F_PhysicsJointRevoluteCreate(BUILTIN_PARAMS) {
  CreateJoint<11>("physics_joint_revolute_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                    const bool collide = Arg_GetBool(v, 10);
                    const bool motor = Arg_GetBool(v, 9);
                    const float speed = Arg_GetFloat(v, 8);
                    const float maxTorque = Arg_GetFloat(v, 7);
                    const bool limit = Arg_GetBool(v, 6);
                    const float upper = Radians(Arg_GetFloat(v, 5));
                    const float lower = Radians(Arg_GetFloat(v, 4));
                    const float y = Arg_GetFloat(v, 3), x = Arg_GetFloat(v, 2);
                    return PhysicsWorld_CreateRevoluteJoint(w, a, b, x, y, lower, upper, limit, maxTorque, speed,
                                                            motor, collide);
                  });
}

void F_PhysicsJointPrismaticCreate(BUILTIN_PARAMS) {
  CreateJoint<13>("physics_joint_prismatic_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                    const bool collide = Arg_GetBool(v, 12);
                    const bool motor = Arg_GetBool(v, 11);
                    const float speed = Arg_GetFloat(v, 10);
                    const float maxForce = Arg_GetFloat(v, 9);
                    const bool limit = Arg_GetBool(v, 8);
                    const float upper = Arg_GetFloat(v, 7), lower = Arg_GetFloat(v, 6);
                    const float axisY = Arg_GetFloat(v, 5), axisX = Arg_GetFloat(v, 4);
                    const float y = Arg_GetFloat(v, 3), x = Arg_GetFloat(v, 2);
                    return PhysicsWorld_CreatePrismaticJoint(w, a, b, x, y, axisX, axisY, lower, upper, limit,
                                                             maxForce, speed, motor, collide);
                  });
}

void F_PhysicsJointPulleyCreate(BUILTIN_PARAMS) {
  CreateJoint<12>("physics_joint_pulley_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                    const bool collide = Arg_GetBool(v, 11);
                    const float ratio = Arg_GetFloat(v, 10);
                    const float lby = Arg_GetFloat(v, 9), lbx = Arg_GetFloat(v, 8);
                    const float lay = Arg_GetFloat(v, 7), lax = Arg_GetFloat(v, 6);
                    const float gby = Arg_GetFloat(v, 5), gbx = Arg_GetFloat(v, 4);
                    const float gay = Arg_GetFloat(v, 3), gax = Arg_GetFloat(v, 2);
                    return PhysicsWorld_CreatePulleyJoint(w, a, b, gax, gay, gbx, gby, lax, lay, lbx, lby, ratio,
                                                          collide);
                  });
}

void F_PhysicsJointWheelCreate(BUILTIN_PARAMS) {
  CreateJoint<12>("physics_joint_wheel_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                    const bool collide = Arg_GetBool(v, 11);
                    const float damping = Arg_GetFloat(v, 10), frequency = Arg_GetFloat(v, 9);
                    const float speed = Arg_GetFloat(v, 8), maxTorque = Arg_GetFloat(v, 7);
                    const bool motor = Arg_GetBool(v, 6);
                    const float axisY = Arg_GetFloat(v, 5), axisX = Arg_GetFloat(v, 4);
                    const float y = Arg_GetFloat(v, 3), x = Arg_GetFloat(v, 2);
                    return PhysicsWorld_CreateWheelJoint(w, a, b, x, y, axisX, axisY, motor, maxTorque, speed,
                                                         frequency, damping, collide);
                  });
}

void F_PhysicsJointWeldCreate(BUILTIN_PARAMS) {
  CreateJoint<8>("physics_joint_weld_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                   const bool collide = Arg_GetBool(v, 7);
                   const float damping = Arg_GetFloat(v, 6), frequency = Arg_GetFloat(v, 5);
                   const float reference = Arg_GetFloat(v, 4);
                   const float y = Arg_GetFloat(v, 3), x = Arg_GetFloat(v, 2);
                   return PhysicsWorld_CreateWeldJoint(w, a, b, x, y, reference, frequency, damping, collide);
                 });
}

void F_PhysicsJointFrictionCreate(BUILTIN_PARAMS) {
  CreateJoint<7>("physics_joint_friction_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v) {
                   const bool collide = Arg_GetBool(v, 6);
                   const float maxTorque = Arg_GetFloat(v, 5), maxForce = Arg_GetFloat(v, 4);
                   const float y = Arg_GetFloat(v, 3), x = Arg_GetFloat(v, 2);
                   return PhysicsWorld_CreateFrictionJoint(w, a, b, x, y, maxForce, maxTorque, collide);
                 });
}

void F_PhysicsJointGearCreate(BUILTIN_PARAMS) {
  BuiltinArgs<5> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsObject* ba = nullptr;
  CPhysicsObject* bb = nullptr;
  if (!JointBodiesOrReport("physics_joint_gear_create", self, other, a.Get(), &ba, &bb)) return;
  CPhysicsJoint* j1 = PhysicsJoint_Find(Arg_GetInt32(a.Get(), 2));
  CPhysicsJoint* j2 = PhysicsJoint_Find(Arg_GetInt32(a.Get(), 3));
  if (!j1 || !j2) {
    Runtime_Error(kNoJoint);
    return;
  }
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  RValue_SetReal(result, PhysicsWorld_CreateGearJoint(world, ba, bb, j1, j2, Arg_GetFloat(a.Get(), 4)));
}

CPhysicsJoint* JointOrReport(const RValue* args) {
  CPhysicsJoint* j = PhysicsJoint_Find(Arg_GetInt32(args, 0));
  if (!j) Runtime_Error(kNoJoint);
  return j;
}

void F_PhysicsJointEnableMotor(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsJoint* j = JointOrReport(a.Get())) PhysicsJoint_EnableMotor(j, Arg_GetBool(a.Get(), 1));
}

void F_PhysicsJointGetValue(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  RValue_SetReal(result, 0);
  if (CPhysicsJoint* j = JointOrReport(a.Get())) {
    RValue_SetReal(result, PhysicsJoint_GetValue(j, Arg_GetInt32(a.Get(), 1)));
  }
}

void F_PhysicsJointSetValue(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsJoint* j = JointOrReport(a.Get());
  if (!j) return;
  const float value = Arg_GetFloat(a.Get(), 2);
  PhysicsJoint_SetValue(j, Arg_GetInt32(a.Get(), 1), value);
}

void F_PhysicsJointDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (!WorldOrReportPlain()) return;
  PhysicsJoint_Delete(Arg_GetInt32(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Particles and particle groups

// The current room's world, or null after "<name>() The current room ...".
CPhysicsWorld* ParticleWorldOrReport(const char* name) {
  CPhysicsWorld* world = CurrentWorld();
  if (!world) Runtime_Error("%s() %s", name, kNoWorld);
  return world;
}

constexpr int32_t kRefTypeSprite = REFTYPE_ASSET_BASE + 1;

IBuffer* BufferOrReport(const RValue* args, int32_t i) {
  const int32_t index = Arg_GetRefInRange(args, i, REFTYPE_BUFFER, BufferManager_GetTableLength(), nullptr, true, false);
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) Runtime_Error("Illegal Buffer Index");
  return buffer;
}

void F_PhysicsParticleCreate(BUILTIN_PARAMS) {
  BuiltinArgs<8> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_create");
  if (!w) return;
  const RValue* v = a.Get();
  const int32_t category = Arg_GetInt32(v, 7);
  const float alpha = Arg_GetFloat(v, 6);
  const int32_t colour = Arg_GetInt32(v, 5);
  const float ySpeed = Arg_GetFloat(v, 4), xSpeed = Arg_GetFloat(v, 3);
  const float y = Arg_GetFloat(v, 2), x = Arg_GetFloat(v, 1);
  const uint32_t flags = Arg_GetUInt32(v, 0);
  RValue_SetReal(result, PhysicsWorld_CreateParticle(w, flags, x, y, xSpeed, ySpeed, colour, alpha, category));
}

void F_PhysicsParticleDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete")) {
    PhysicsWorld_DeleteParticle(w, Arg_GetInt32(a.Get(), 0));
  }
}

void F_PhysicsParticleDeleteRegionCircle(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete_region_circle")) {
    PhysicsWorld_DeleteParticlesInCircle(w, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1),
                                         Arg_GetFloat(a.Get(), 2));
  }
}

void F_PhysicsParticleDeleteRegionBox(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete_region_box")) {
    PhysicsWorld_DeleteParticlesInBox(w, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1), Arg_GetFloat(a.Get(), 2),
                                      Arg_GetFloat(a.Get(), 3));
  }
}

// A list item as a number: numbers, bools, integers and references as they
// are, any other kind 0 (no message).
float ListNumber(const RValue* item) {
  switch (RValue_GetKind(item)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return static_cast<float>(RValue_ToReal(item));
    default: return 0.0f;
  }
}

void F_PhysicsParticleDeleteRegionPoly(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete_region_poly");
  if (!w) return;
  CDS_List* list = DsList_Get(Arg_GetInt32(a.Get(), 0));
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  const int32_t n = list->Size();
  if (n <= 0) return;
  std::vector<float> numbers(static_cast<size_t>(n), 0.0f);
  for (int32_t i = 0; i + 1 < n; i += 2) {
    numbers[size_t(i)] = ListNumber(list->GetItem(i));
    numbers[size_t(i) + 1] = ListNumber(list->GetItem(i + 1));
  }
  PhysicsWorld_DeleteParticlesInPolygon(w, numbers.data(), n / 2);
}

void F_PhysicsParticleSetFlags(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_flags")) {
    PhysicsWorld_SetParticleFlags(w, Arg_GetInt32(a.Get(), 0), Arg_GetUInt32(a.Get(), 1));
  }
}

void F_PhysicsParticleSetCategoryFlags(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_category_flags")) {
    PhysicsWorld_SetCategoryFlags(w, Arg_GetInt32(a.Get(), 0), Arg_GetUInt32(a.Get(), 1));
  }
}

// The two particle draws (both report as "physics_particles_draw"): the
// world, then the mask, category and sprite; `draw` reads the rest.
using ParticleDraw = void (*)(CPhysicsWorld*, uint32_t, int32_t, CSprite*, const RValue*);
template <int N>
void DrawParticles(int32_t argc, RValue* args, ParticleDraw draw) {
  BuiltinArgs<N> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particles_draw");
  if (!w) return;
  const RValue* v = a.Get();
  const uint32_t mask = Arg_GetUInt32(v, 0);
  const int32_t category = Arg_GetInt32(v, 1);
  CSprite* sprite = Sprite_Get(Arg_GetRefInRange(v, 2, kRefTypeSprite, Sprite_Count(), nullptr, false, false));
  if (!sprite) return;
  draw(w, mask, category, sprite, v);
}

void F_PhysicsParticleDraw(BUILTIN_PARAMS) {
  DrawParticles<4>(argc, args, [](CPhysicsWorld* w, uint32_t mask, int32_t category, CSprite* s, const RValue* v) {
    PhysicsWorld_DrawParticles(w, mask, category, s, Arg_GetInt32(v, 3));
  });
}

void F_PhysicsParticleDrawExt(BUILTIN_PARAMS) {
  DrawParticles<9>(argc, args, [](CPhysicsWorld* w, uint32_t mask, int32_t category, CSprite* s, const RValue* v) {
    PhysicsWorld_DrawParticlesExt(w, mask, category, s, Arg_GetInt32(v, 3), Arg_GetFloat(v, 4),
                                  Arg_GetFloat(v, 5), Arg_GetFloat(v, 6) * kPi / 180.0f, Arg_GetInt32(v, 7),
                                  Arg_GetFloat(v, 8));
  });
}

void F_PhysicsParticleCount(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_count")) {
    RValue_SetReal(result, PhysicsWorld_GetParticleCount(w));
  }
}

void F_PhysicsParticleGetData(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_data");
  if (!w) return;
  if (IBuffer* buffer = BufferOrReport(a.Get(), 0)) PhysicsWorld_GetParticleData(w, buffer, Arg_GetUInt32(a.Get(), 1));
}

void F_PhysicsParticleGetDataParticle(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_get_data_particle");
  if (!w) return;
  if (IBuffer* buffer = BufferOrReport(a.Get(), 1)) {
    PhysicsWorld_GetOneParticleData(w, Arg_GetInt32(a.Get(), 0), buffer, Arg_GetUInt32(a.Get(), 2));
  }
}

void F_PhysicsParticleGroupBegin(BUILTIN_PARAMS) {
  BuiltinArgs<12> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_begin");
  if (!w) return;
  const RValue* v = a.Get();
  PhysicsWorld_BeginParticleGroup(w, Arg_GetUInt32(v, 0), Arg_GetUInt32(v, 1), Arg_GetFloat(v, 2), Arg_GetFloat(v, 3),
                                  Arg_GetFloat(v, 4), Arg_GetFloat(v, 5), Arg_GetFloat(v, 6), Arg_GetFloat(v, 7),
                                  Arg_GetInt32(v, 8), Arg_GetFloat(v, 9), Arg_GetFloat(v, 10), Arg_GetInt32(v, 11));
}

void F_PhysicsParticleGroupCircle(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_circle")) {
    PhysicsWorld_SetGroupCircle(w, Arg_GetFloat(a.Get(), 0));
  }
}

void F_PhysicsParticleGroupBox(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_box")) {
    PhysicsWorld_SetGroupBox(w, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1));
  }
}

void F_PhysicsParticleGroupPolygon(BUILTIN_PARAMS) {
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_polygon")) PhysicsWorld_SetGroupPolygon(w);
}

void F_PhysicsParticleGroupAddPoint(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_add_point")) {
    PhysicsWorld_AddGroupPoint(w, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1));
  }
}

void F_PhysicsParticleGroupEnd(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_end")) {
    RValue_SetReal(result, PhysicsWorld_EndParticleGroup(w));
  }
}

void F_PhysicsParticleGroupJoin(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_join")) {
    PhysicsWorld_JoinParticleGroups(w, Arg_GetInt32(a.Get(), 0), Arg_GetInt32(a.Get(), 1));
  }
}

void F_PhysicsParticleGroupDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_delete")) {
    PhysicsWorld_DeleteParticleGroup(w, Arg_GetInt32(a.Get(), 0));
  }
}

void F_PhysicsParticleGroupGetData(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_get_data");
  if (!w) return;
  if (IBuffer* buffer = BufferOrReport(a.Get(), 1)) {
    PhysicsWorld_GetGroupParticleData(w, Arg_GetInt32(a.Get(), 0), buffer, Arg_GetUInt32(a.Get(), 2));
  }
}

// A group getter: -1 without a world, else the query's value for the slot.
template <typename T, T (*Query)(CPhysicsWorld*, int32_t)>
void GroupQuery(const char* name, RValue* result, int32_t argc, RValue* args) {
  BuiltinArgs<1> a(argc, args);
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport(name)) {
    RValue_SetReal(result, static_cast<double>(Query(w, Arg_GetInt32(a.Get(), 0))));
  }
}

#define PHYSICS_GROUP_QUERY(F, T, Q, NAME) \
  void F(BUILTIN_PARAMS) { GroupQuery<T, Q>(NAME, result, argc, args); }
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupCount, int32_t, PhysicsWorld_GetGroupCount, "physics_particle_group_count")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetMass, float, PhysicsWorld_GetGroupMass, "physics_particle_group_get_mass")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetInertia, float, PhysicsWorld_GetGroupInertia,
                    "physics_particle_group_get_inertia")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetCentreX, float, PhysicsWorld_GetGroupCentreX,
                    "physics_particle_group_get_centre_x")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetCentreY, float, PhysicsWorld_GetGroupCentreY,
                    "physics_particle_group_get_centre_y")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetVelX, float, PhysicsWorld_GetGroupVelX, "physics_particle_group_get_vel_x")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetVelY, float, PhysicsWorld_GetGroupVelY, "physics_particle_group_get_vel_y")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetAngVel, float, PhysicsWorld_GetGroupAngularVelocity,
                    "physics_particle_group_get_ang_vel")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetX, float, PhysicsWorld_GetGroupX, "physics_particle_group_get_x")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetY, float, PhysicsWorld_GetGroupY, "physics_particle_group_get_y")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGroupGetAngle, float, PhysicsWorld_GetGroupAngle,
                    "physics_particle_group_get_angle")
PHYSICS_GROUP_QUERY(F_PhysicsParticleGetGroupFlags, uint32_t, PhysicsWorld_GetGroupFlags,
                    "physics_particle_get_group_flags")
#undef PHYSICS_GROUP_QUERY

void F_PhysicsParticleSetGroupFlags(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_group_flags")) {
    PhysicsWorld_SetGroupFlags(w, Arg_GetInt32(a.Get(), 0), Arg_GetUInt32(a.Get(), 1));
  }
}

// Settings: getters give -1 without a world; the radius is in pixels.
template <typename T, T (*Get)(CPhysicsWorld*), bool kPixels = false>
void ParticleSetting(const char* name, RValue* result) {
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport(name)) {
    double value = static_cast<double>(Get(w));
    if (kPixels) value = static_cast<double>(static_cast<float>(value) / PhysicsWorld_GetPixelToMetres(w));
    RValue_SetReal(result, value);
  }
}

void F_PhysicsParticleGetMaxCount(BUILTIN_PARAMS) {
  ParticleSetting<int32_t, PhysicsWorld_GetParticleMaxCount>("physics_particle_max_count", result);
}
void F_PhysicsParticleGetRadius(BUILTIN_PARAMS) {
  ParticleSetting<float, PhysicsWorld_GetParticleRadius, true>("physics_particle_radius", result);
}
void F_PhysicsParticleGetDensity(BUILTIN_PARAMS) {
  ParticleSetting<float, PhysicsWorld_GetParticleDensity>("physics_particle_density", result);
}
void F_PhysicsParticleGetDamping(BUILTIN_PARAMS) {
  ParticleSetting<float, PhysicsWorld_GetParticleDamping>("physics_particle_damping", result);
}
void F_PhysicsParticleGetGravityScale(BUILTIN_PARAMS) {
  ParticleSetting<float, PhysicsWorld_GetParticleGravityScale>("physics_particle_gravity_scale", result);
}

void F_PhysicsParticleSetMaxCount(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_max_count")) {
    PhysicsWorld_SetParticleMaxCount(w, Arg_GetInt32(a.Get(), 0));
  }
}
void F_PhysicsParticleSetRadius(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_radius")) {
    const float pixels = Arg_GetFloat(a.Get(), 0);
    const float metres = pixels * PhysicsWorld_GetPixelToMetres(w);
    // A radius wider than the world's grid makes every particle every other
    // one's neighbour; one too small makes a particle's mass vanish.
    if (!(metres >= kPhysicsParticleMinRadius && metres <= kPhysicsParticleMaxRadius)) {
      Runtime_Error("physics_particle_set_radius() a radius of %g pixels is %g metres; it must be %g to %g metres",
                    double(pixels), double(metres), double(kPhysicsParticleMinRadius),
                    double(kPhysicsParticleMaxRadius));
      return;
    }
    PhysicsWorld_SetParticleRadius(w, metres);
  }
}

// A particle setting read as a float and set when it lies in [lowest,
// highest] (the whole float range: when it is finite); otherwise the
// built-in's error, `what` naming the value.
template <void (*Set)(CPhysicsWorld*, float)>
void SetParticleSetting(const char* name, const char* what, float lowest, float highest, int32_t argc,
                        RValue* args) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport(name);
  if (!w) return;
  const float value = Arg_GetFloat(a.Get(), 0);
  if (!(value >= lowest && value <= highest)) {
    if (lowest == -FLT_MAX && highest == FLT_MAX) {
      Runtime_Error("%s() the %s must be a finite number", name, what);
    } else {
      Runtime_Error("%s() the %s must be a number from %g to %g", name, what, double(lowest), double(highest));
    }
    return;
  }
  Set(w, value);
}
void F_PhysicsParticleSetDensity(BUILTIN_PARAMS) {
  // A particle's mass is the density times its area, and every impulse is
  // divided by it.
  SetParticleSetting<PhysicsWorld_SetParticleDensity>("physics_particle_set_density", "density",
                                                      kPhysicsParticleMinDensity, kPhysicsParticleMaxDensity, argc,
                                                      args);
}
void F_PhysicsParticleSetDamping(BUILTIN_PARAMS) {
  SetParticleSetting<PhysicsWorld_SetParticleDamping>("physics_particle_set_damping", "damping", -FLT_MAX, FLT_MAX,
                                                      argc, args);
}
void F_PhysicsParticleSetGravityScale(BUILTIN_PARAMS) {
  SetParticleSetting<PhysicsWorld_SetParticleGravityScale>("physics_particle_set_gravity_scale", "gravity scale",
                                                           -kPhysicsMaxGravityScale, kPhysicsMaxGravityScale, argc,
                                                           args);
}

// The rows in registration order: world, fixture definitions, bodies,
// joints, particles.
const BuiltinFunctionEntry kPhysicsBuiltins[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_apply_force", F_PhysicsApplyForce, 4},
    {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};

}  // namespace
}  // namespace Function_Physics

CInstance* Physics_FindInstance(int32_t value, CInstance* self, CInstance* other) {
  if (value == -1) return self;
  if (value == -2) return other;
  if (value >= kFirstInstanceId) return Instance_FindById(value);
  CObject* object = Object_Get(value);
  if (!object || !object->m_directInstances.m_pHead) return nullptr;
  return object->m_directInstances.m_pHead->m_pValue;
}

void Physics_RegisterFunctions() { Function_AddTable(Function_Physics::kPhysicsBuiltins); }
