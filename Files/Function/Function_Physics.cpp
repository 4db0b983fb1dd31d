// The physics built-ins: the world and the fixture definitions. Each reads
// and checks its arguments, converts pixels to metres with the current
// room's world's scale and calls the physics world (Files/Physics). The body,
// joint and particle families are registered in their places of the same
// table as they land.
#include "Function/Function_Physics.h"

#include <cstdio>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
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

// ---------------------------------------------------------------------------
// World

void F_PhysicsWorldCreate(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (!Run_Room) {
    Runtime_Error(kNoRoom);
    return;
  }
  const float scale = Arg_GetFloat(a.Get(), 0);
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
    PhysicsWorld_SetGravity(world, Arg_GetFloat(a.Get(), 0), Arg_GetFloat(a.Get(), 1));
  }
}

void F_PhysicsWorldUpdateSpeed(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* world = WorldOrReport()) PhysicsWorld_SetUpdateSpeed(world, Arg_GetInt32(a.Get(), 0));
}

void F_PhysicsWorldUpdateIterations(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* world = WorldOrReport()) PhysicsWorld_SetIterations(world, Arg_GetInt32(a.Get(), 0));
}

void F_PhysicsWorldDrawDebug(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoWorld);
    return;
  }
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
  CPhysicsFixture* f = FixtureOrReport(a.Get());
  if (!f) return;
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoWorld);
    return;
  }
  PhysicsFixture_SetCircleShape(f, Arg_GetFloat(a.Get(), 1) * PhysicsWorld_GetPixelToMetres(world));
}

void F_PhysicsFixtureSetBoxShape(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsFixture* f = FixtureOrReport(a.Get());
  if (!f) return;
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoWorld);
    return;
  }
  const float scale = PhysicsWorld_GetPixelToMetres(world);
  PhysicsFixture_SetBoxShape(f, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2) * scale);
}

void F_PhysicsFixtureSetEdgeShape(BUILTIN_PARAMS) {
  BuiltinArgs<5> a(argc, args);
  CPhysicsFixture* f = FixtureOrReport(a.Get());
  if (!f) return;
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoWorld);
    return;
  }
  const float scale = PhysicsWorld_GetPixelToMetres(world);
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
  CPhysicsFixture* f = FixtureOrReport(a.Get());
  if (!f) return;
  CPhysicsWorld* world = CurrentWorld();
  if (!world) {
    Runtime_Error(kNoWorld);
    return;
  }
  const float scale = PhysicsWorld_GetPixelToMetres(world);
  if (!PhysicsFixture_AddPoint(f, Arg_GetFloat(a.Get(), 1) * scale, Arg_GetFloat(a.Get(), 2) * scale)) {
    Runtime_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
  }
}

// Binds the definition to every live instance of the target; the last
// binding's id, -1 when none was made.
void BindToTarget(RValue* result, CInstance* self, const RValue* args, float ox, float oy) {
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
  std::vector<CInstance*> targets;
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, self, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if (Instance_KindOf(i) != OBJECT_KIND_INSTANCE || !i->IsAlive()) continue;
    bool seen = false;
    for (CInstance* t : targets) seen = seen || t == i;
    if (!seen) targets.push_back(i);
  }
  for (CInstance* i : targets) {
    if (!i->IsAlive()) continue;
    RValue_SetReal(result, PhysicsWorld_BindFixture(world, f, i, ox, oy, false));
  }
}

void F_PhysicsFixtureBind(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  BindToTarget(result, self, a.Get(), 0.0f, 0.0f);
}

void F_PhysicsFixtureBindExt(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  BindToTarget(result, self, a.Get(), Arg_GetFloat(a.Get(), 2), Arg_GetFloat(a.Get(), 3));
}

void F_PhysicsFixtureDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  PhysicsFixture_Delete(Arg_GetInt32(a.Get(), 0));
}

// World and fixture rows in registration order; the body, joint and particle
// families follow the fixture rows.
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
