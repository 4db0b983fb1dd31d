// The physics built-ins: world, fixture definitions, bodies, joints and
// particles. Each reads and checks its arguments, converts pixels to metres
// with the current room's world's scale and calls the physics world
// (Files/Physics).
#include "Function/Function_Physics.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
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

// These texts are given to Runtime_Error as the format itself, so they must stay free of percent
// signs. The particle built-ins also use kNoWorld as a plain argument, after the name of the
// built-in.
const char kNoRoom[] = "No room is available to create a physics world for";
const char kNoWorld[] = "The current room does not have a physics world representation";
const char kNoFixture[] = "The physics fixture does not exist";
const char kNoBindWorld[] = "Cannot bind a fixture if no physics world exists for the current room";

// A lookup without a message. Null means there is no world, and each caller chooses its own
// wording or, in physics_world_create, makes one.
CPhysicsWorld* CurrentWorld() { return Room_GetPhysicsWorld(Run_Room); }

// The frame timer's rate as a whole number of steps per second.
int32_t GameSpeed() {
  const double fps = FrameTimer::GetFPS();
  // Written as a negation so that a NaN rate gives 0 too, instead of reaching the cast.
  if (!(fps > 0)) return 0;
  // The cast drops the fraction, so 59.94 gives 59 and 0.5 gives 0. Rates from 2147483647 up are
  // held there, because converting a double outside the range of int32_t is undefined.
  return fps >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(fps);
}

// The current room's world, or null after the message that tells a missing
// room from a missing world.
CPhysicsWorld* WorldOrReport() {
  // The room is tested first so that the two causes get separate messages. The gravity, update
  // speed and iteration built-ins come through here.
  if (!Run_Room) {
    Runtime_Error(kNoRoom);
    return nullptr;
  }
  CPhysicsWorld* world = CurrentWorld();
  if (!world) Runtime_Error(kNoWorld);
  return world;
}

// Takes the fixture id from argument 0, so it fits only built-ins that put it first. On null the
// error has been raised and the caller just returns.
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
  // The list is a snapshot: an instance in it may no longer be alive when its turn comes, so the
  // callers ask IsAlive again for each entry.
  std::vector<CInstance*> out;
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    // The iterator can also give objects of another kind; those and dead instances are dropped
    // here.
    if (Instance_KindOf(i) != OBJECT_KIND_INSTANCE || !i->IsAlive()) continue;
    bool seen = false;
    // A plain search through what has been collected, so the cost grows with the square of the
    // count. It keeps the iterator's order, which matters to callers that report the result of the
    // last instance.
    for (CInstance* t : out) seen = seen || t == i;
    if (!seen) out.push_back(i);
  }
  return out;
}

// The current world's pixel-to-metres scale, or false after the world
// message.
bool ScaleOrReport(float* scale) {
  // The scale is written only on success. Callers start it at 0 and must not use it after false.
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return false;
  *scale = PhysicsWorld_GetPixelToMetres(world);
  return true;
}

// The fixture definition of the first argument and the current world's
// pixel-to-metres scale, or false after the fixture's or the world's message.
bool FixtureAndScaleOrReport(const RValue* args, CPhysicsFixture** f, float* scale) {
  *f = FixtureOrReport(args);
  // The fixture is looked up first, so when both are missing only its message appears. After false
  // the fixture pointer may still be set, because the world can be what was missing.
  return *f && ScaleOrReport(scale);
}

// The number arguments of one call, read and checked in turn. A value
// outside its range (NaN, an infinity and a number single precision cannot
// hold are outside every range) is noted; Ok() reports the first with the
// built-in's name and says whether the call may go on. Each range keeps the
// library's products of the values inside single precision.
class Numbers {
 public:
  // Keeps only pointers, so the name and the argument array must outlive this object. In the
  // built-ins the array belongs to the BuiltinArgs local declared before it.
  Numbers(const char* name, const RValue* args) : m_name(name), m_args(args) {}

  // Returns the value even when it has been refused, so a built-in can read all its arguments in a
  // row and ask Ok() once. Nothing read this way may be used before Ok() has returned true. Both
  // bounds are allowed values.
  float Get(int32_t i, const char* what, float lowest, float highest) {
    const float v = Arg_GetFloat(m_args, i);
    // NaN compares false with everything, so only the negated form refuses it; testing v < lowest
    // || v > highest would let it through.
    if (!(v >= lowest && v <= highest)) {
      Fail("%s() the %s must be a number from %g to %g", what, double(lowest), double(highest));
    }
    return v;
  }
  // Accepts the whole finite float range, so only NaN and the infinities are noted.
  float Finite(int32_t i, const char* what) { return Get(i, what, -FLT_MAX, FLT_MAX); }
  float Symmetric(int32_t i, const char* what, float bound) { return Get(i, what, -bound, bound); }
  float AtLeastZero(int32_t i, const char* what, float highest) { return Get(i, what, 0.0f, highest); }

  // A length or position in pixels: within kPhysicsMaxLength metres at the
  // scale (and not below 0 when `positive`). The pixels.
  float Pixels(int32_t i, const char* what, float scale, bool positive = false) {
    const float v = Arg_GetFloat(m_args, i);
    // The product is formed in double, so a large pixel value cannot overflow before it is
    // compared. At a scale of 0.1 the bound in pixels is ten times kPhysicsMaxLength. With
    // `positive` set, 0 itself still passes.
    const double metres = double(v) * double(scale);
    if (!(std::fabs(metres) <= double(kPhysicsMaxLength)) || (positive && v < 0.0f)) {
      // The bound is turned back into pixels for the message, since that is the unit the script
      // passed.
      const double most = double(kPhysicsMaxLength) / double(scale);
      char text[200];
      std::snprintf(text, sizeof text, "%%s() the %%s must be a number from %g to %g pixels at %g metres a pixel",
                    positive ? 0.0 : -most, most, double(scale));
      // The text is formatted twice. The first pass prints the numbers and turns each doubled
      // percent sign into a single one, which leaves two %s for Fail to fill with the names of the
      // built-in and the argument.
      Fail(text, what);
    }
    return v;
  }
  // A speed in pixels a second: within kPhysicsMaxSpeed metres a second.
  float PixelSpeed(int32_t i, const char* what, float scale) {
    const float v = Arg_GetFloat(m_args, i);
    // The same double-precision comparison as for lengths: at a scale of 0.1, 50 pixels a second
    // count as 5 metres a second. The value returned is still in pixels.
    if (!(std::fabs(double(v) * double(scale)) <= double(kPhysicsMaxSpeed))) {
      const double most = double(kPhysicsMaxSpeed) / double(scale);
      char text[200];
      std::snprintf(text, sizeof text, "%%s() the %%s must be a number from %g to %g pixels a second", -most, most);
      Fail(text, what);
    }
    return v;
  }
  // An angle in degrees.
  float Degrees(int32_t i, const char* what) { return Symmetric(i, what, kPhysicsMaxAngle); }

  // Whole numbers: ids, indexes, counts and flag words (NaN, the infinities
  // and numbers outside their integer range were refused before the
  // built-in ran: CheckedArgs).
  int32_t Int(int32_t i, const char*) { return Arg_GetInt32(m_args, i); }
  // Notes no complaint, like Int: these two exist so that a built-in can read all its arguments
  // through one object.
  uint32_t UInt(int32_t i, const char*) { return Arg_GetUInt32(m_args, i); }

  // False after the first complaint's script error.
  bool Ok() {
    // An empty message means that nothing was refused. The stored text is passed as an argument to
    // %s and not as the format, so a percent sign inside it would be printed as it is.
    if (m_message.empty()) return true;
    Runtime_Error("%s", m_message.c_str());
    return false;
  }

 private:
  // T holds the numbers for the later placeholders. The first two are always the built-in's name
  // and `what`, so every format must open with two %s in that order.
  template <typename... T>
  void Fail(const char* format, const char* what, T... rest) {
    // Only the first complaint is kept, so the order in which a built-in reads its arguments
    // decides which bad one the script is told about.
    if (!m_message.empty()) return;
    // Formatted at once and stored as a copy, so `what` may point at a short-lived buffer of the
    // caller. A text longer than 319 characters is cut.
    char text[320];
    std::snprintf(text, sizeof text, format, m_name, what, rest...);
    m_message = text;
  }

  const char* m_name;
  const RValue* m_args;
  std::string m_message;
};

// ---------------------------------------------------------------------------
// World

void F_PhysicsWorldCreate(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (!Run_Room) {
    Runtime_Error(kNoRoom);
    return;
  }
  // Every length crosses the scale: a scale that is not a number would make
  // every position one, a huge one every shape's mass overflow, and one of
  // 0 or below (or too small) every pixel's share of a metre infinite.
  Numbers n("physics_world_create", a.Get());
  const float scale = n.Get(0, "pixel-to-metre scale", kPhysicsMinScale, kPhysicsMaxScale);
  if (!n.Ok()) return;
  // The new rate comes from the frame timer at this moment; physics_world_update_speed can set
  // another one afterwards.
  const int32_t speed = GameSpeed();
  // A room keeps one world. A second call changes the scale and rate of the one that is there,
  // where making a new one would overwrite the only pointer to it.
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
    // Both components are tested together and share one message. They are compared and handed on
    // as given, without the pixel scale.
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
  CPhysicsWorld* world = WorldOrReport();
  if (!world) return;
  // No steps a second (or fewer) would stop the world without a word.
  Numbers n("physics_world_update_speed", a.Get());
  // 2147483520 is the largest float below 2^31. A rate of 2147483600 rounds to 2147483648 as a
  // float and is refused. The value read here serves the check alone; the rate set below is read
  // again as an integer, because a float cannot hold every int32_t exactly.
  n.Get(0, "update speed", 1.0f, 2147483520.0f);
  if (!n.Ok()) return;
  PhysicsWorld_SetUpdateSpeed(world, Arg_GetInt32(a.Get(), 0));
}

void F_PhysicsWorldUpdateIterations(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = WorldOrReport();
  if (!world) return;
  // Each sub-step runs the library's solver this many times over every
  // contact and joint: past the bound one frame would take minutes.
  // None would leave every contact and joint unsolved.
  const double asked = Arg_GetReal(a.Get(), 0);
  // Tested on the real value before it is turned into an integer, so 0.5 is refused as it stands,
  // and NaN fails the negated test as well.
  if (!(asked >= 1.0 && asked <= double(kPhysicsMaxIterations))) {
    Runtime_Error("physics_world_update_iterations() %g iterations asked; from 1 to %d are made", asked,
                  kPhysicsMaxIterations);
    return;
  }
  const int32_t iterations = Arg_GetInt32(a.Get(), 0);
  PhysicsWorld_SetIterations(world, iterations);
}

void F_PhysicsWorldDrawDebug(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  Numbers n("physics_world_draw_debug", a.Get());
  const uint32_t flags = n.UInt(0, "flags");
  // UInt notes no complaint, so the flag word goes on with the bits that passed the argument
  // check.
  if (n.Ok()) PhysicsWorld_DrawDebug(world, flags);
}

void F_PhysicsPauseEnable(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* world = CurrentWorld();
  // Looks the world up without the shared helpers so that the message can carry the built-in's
  // name.
  if (!world) {
    Runtime_Error("physics_pause_enable() The current room does not have a physics world representation");
    return;
  }
  PhysicsWorld_SetPaused(world, Arg_GetBool(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Fixture definitions

void F_PhysicsFixtureCreate(BUILTIN_PARAMS) { RValue_SetReal(result, PhysicsFixture_Create()->id); }

// Takes only the fixture id: the call switches the flag on, and none of the fixture setters here
// switches it off.
void F_PhysicsFixtureSetKinematic(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) f->kinematic = true;
}

// A setter of one value read by `read` (through the built-in's checks) into
// the definition.
template <auto Field, typename Read>
void SetFixtureValue(const char* name, int32_t argc, RValue* args, Read read) {
  // Field is a pointer to a member fixed at compile time, so this one body serves all the setters
  // of a single value. `read` picks the range and the conversion for the value.
  BuiltinArgs<2> a(argc, args);
  CPhysicsFixture* f = FixtureOrReport(a.Get());
  if (!f) return;
  Numbers n(name, a.Get());
  const auto value = read(n);
  // Stored only after the checks, so a refused value leaves the definition as it was.
  if (n.Ok()) f->*Field = value;
}

// The fixture values a body takes: a density, restitution or damping below
// 0 is refused by the library and a huge one overflows its sums; a friction
// below 0 is taken as 0.
float FixtureDensity(Numbers& n) { return n.AtLeastZero(1, "density", kPhysicsMaxRatio); }
// These readers always take argument 1. They fit any built-in that puts an id first and the value
// second, which is why the definition setters and the setters for bound fixtures can share them.
float FixtureRestitution(Numbers& n) { return n.AtLeastZero(1, "restitution", kPhysicsMaxRatio); }
float FixtureDamping(Numbers& n) { return n.AtLeastZero(1, "damping", kPhysicsMaxRatio); }
float FixtureFriction(Numbers& n) {
  // The range is symmetric so that a negative friction is accepted and becomes 0 instead of
  // raising an error: -0.5 gives 0 and 0.3 stays 0.3. Only a size beyond kPhysicsMaxRatio is
  // refused.
  const float friction = n.Symmetric(1, "friction", kPhysicsMaxRatio);
  return friction > 0.0f ? friction : 0.0f;
}

void F_PhysicsFixtureSetAwake(BUILTIN_PARAMS) {
  // The argument is a number and not a switch, so anything above 0.5 counts as true: 1 is on,
  // while 0.5, 0 and negative values are off.
  SetFixtureValue<&CPhysicsFixture::awake>("physics_fixture_set_awake", argc, args, [](Numbers& n) { return n.Finite(1, "awake") > 0.5f; });
}
void F_PhysicsFixtureSetDensity(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::density>("physics_fixture_set_density", argc, args, FixtureDensity);
}
void F_PhysicsFixtureSetRestitution(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::restitution>("physics_fixture_set_restitution", argc, args, FixtureRestitution);
}
void F_PhysicsFixtureSetFriction(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::friction>("physics_fixture_set_friction", argc, args, FixtureFriction);
}
void F_PhysicsFixtureSetCollisionGroup(BUILTIN_PARAMS) {
  // The group is kept in 16 bits, so a number outside -32768 to 32767 wraps: 70000 becomes 4464.
  SetFixtureValue<&CPhysicsFixture::groupIndex>("physics_fixture_set_collision_group", argc, args, [](Numbers& n) { return static_cast<int16_t>(n.Int(1, "collision group")); });
}
void F_PhysicsFixtureSetSensor(BUILTIN_PARAMS) {
  // Uses the same threshold as the awake flag: the definition becomes a sensor only for a value
  // above 0.5.
  SetFixtureValue<&CPhysicsFixture::sensor>("physics_fixture_set_sensor", argc, args, [](Numbers& n) { return n.Finite(1, "sensor") > 0.5f; });
}
void F_PhysicsFixtureSetLinearDamping(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::linearDamping>("physics_fixture_set_linear_damping", argc, args, FixtureDamping);
}
void F_PhysicsFixtureSetAngularDamping(BUILTIN_PARAMS) {
  SetFixtureValue<&CPhysicsFixture::angularDamping>("physics_fixture_set_angular_damping", argc, args, FixtureDamping);
}

void F_PhysicsFixtureSetCircleShape(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  Numbers n("physics_fixture_set_circle_shape", a.Get());
  // A radius of 0 passes; only a negative one or one beyond the length bound is refused.
  const float radius = n.Pixels(1, "radius", scale, true);
  // The definition stores metres: a radius of 32 pixels at a scale of 0.1 is kept as 3.2. A later
  // change of the world's scale does not pass through this line again.
  if (n.Ok()) PhysicsFixture_SetCircleShape(f, radius * scale);
}

void F_PhysicsFixtureSetBoxShape(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  Numbers n("physics_fixture_set_box_shape", a.Get());
  // The arguments are half sizes: a box 64 pixels wide and 32 high is given as 32 and 16, which at
  // a scale of 0.1 become 3.2 and 1.6 metres.
  const float hw = n.Pixels(1, "half width", scale, true), hh = n.Pixels(2, "half height", scale, true);
  if (n.Ok()) PhysicsFixture_SetBoxShape(f, hw * scale, hh * scale);
}

void F_PhysicsFixtureSetEdgeShape(BUILTIN_PARAMS) {
  BuiltinArgs<5> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  Numbers n("physics_fixture_set_edge_shape", a.Get());
  // Coordinates may lie on either side of 0, so `positive` is left off, unlike for the radius and
  // the half sizes.
  const float x1 = n.Pixels(1, "x1", scale), y1 = n.Pixels(2, "y1", scale);
  const float x2 = n.Pixels(3, "x2", scale), y2 = n.Pixels(4, "y2", scale);
  if (n.Ok()) PhysicsFixture_SetEdgeShape(f, x1 * scale, y1 * scale, x2 * scale, y2 * scale);
}

void F_PhysicsFixtureSetPolygonShape(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  // Needs no world, since no length crosses the scale here. The corners come afterwards, one by
  // one, through physics_fixture_add_point.
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) PhysicsFixture_SetPolygonShape(f);
}

void F_PhysicsFixtureSetChainShape(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  // Like the polygon call, this passes no length and therefore asks for no world.
  if (CPhysicsFixture* f = FixtureOrReport(a.Get())) PhysicsFixture_SetChainShape(f, Arg_GetBool(a.Get(), 1));
}

void F_PhysicsFixtureAddPoint(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsFixture* f = nullptr;
  float scale = 0;
  if (!FixtureAndScaleOrReport(a.Get(), &f, &scale)) return;
  Numbers n("physics_fixture_add_point", a.Get());
  const float x = n.Pixels(1, "x", scale), y = n.Pixels(2, "y", scale);
  if (!n.Ok()) return;
  // The range of each coordinate has been checked above; the rules of the shape are left to this
  // call. One message covers every reason it may refuse a point, such as a ninth point or a
  // definition of another shape.
  if (!PhysicsFixture_AddPoint(f, x * scale, y * scale)) {
    Runtime_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
  }
}

// Binds the definition to every live instance of the target; the last
// binding's id, -1 when none was made.
void BindToTarget(const char* name, RValue* result, CInstance* self, const RValue* args, float ox, float oy) {
  // Set before the first check, so every early return gives -1, and so does a target without live
  // instances.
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
    // The list was collected before the first binding, so each entry is asked again before a body
    // is made or changed for it.
    if (!i->IsAlive()) continue;
    const int32_t id = PhysicsWorld_BindFixture(world, f, i, ox, oy, false);
    // A shape that cannot be held ends the whole walk. Instances before this one keep their
    // bindings, those after it get none, and the result goes back to -1 even if earlier bindings
    // gave an id.
    if (id == kPhysicsBindOutOfRange) {
      RValue_SetReal(result, -1);
      Runtime_Error("%s() the fixture's shape at this offset and scale, or the body's mass with it, cannot be held in "
                    "single precision (offset %g, %g pixels at %g metres a pixel)",
                    name, double(ox), double(oy), double(PhysicsWorld_GetPixelToMetres(world)));
      return;
    }
    // Each binding overwrites the one before, so with several instances the script receives only
    // the last id.
    RValue_SetReal(result, id);
  }
}

void F_PhysicsFixtureBind(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  // Binding with an offset of 0 on both axes; everything else is shared with the ext form.
  BindToTarget("physics_fixture_bind", result, self, a.Get(), 0.0f, 0.0f);
}

void F_PhysicsFixtureBindExt(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  RValue_SetReal(result, -1);
  // Without a world there is no scale to judge the offsets by, so the check is skipped.
  // BindToTarget then raises the message, for the fixture if that is missing too, else for the
  // world.
  if (CPhysicsWorld* world = CurrentWorld()) {
    const float scale = PhysicsWorld_GetPixelToMetres(world);
    Numbers n("physics_fixture_bind_ext", a.Get());
    // The two calls serve the check alone and their values are dropped. The offsets are read again
    // below and go on in pixels.
    n.Pixels(2, "x offset", scale);
    n.Pixels(3, "y offset", scale);
    if (!n.Ok()) return;
  }
  BindToTarget("physics_fixture_bind_ext", result, self, a.Get(), Arg_GetFloat(a.Get(), 2), Arg_GetFloat(a.Get(), 3));
}

void F_PhysicsFixtureDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  // The id goes straight to the delete without FixtureOrReport, so this built-in raises no error
  // of its own for an id that does not exist.
  PhysicsFixture_Delete(Arg_GetInt32(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Bodies

const char kNoBody[] = "The instance does not have an associated physics representation";
constexpr float kPi = 3.1415927f;

// The self instance's physics object, or null after the body message.
CPhysicsObject* BodyOrReport(CInstance* self) {
  // A call without a self instance is treated like an instance without a body.
  CPhysicsObject* o = self ? self->m_pPhysicsObject : nullptr;
  if (!o) Runtime_Error(kNoBody);
  return o;
}

// The self instance's physics object and the current world's
// pixel-to-metres scale, or false after the body's or the world's message.
bool BodyAndScaleOrReport(CInstance* self, CPhysicsObject** o, float* scale) {
  *o = BodyOrReport(self);
  // The body is looked up first, so its message wins when the world is missing as well.
  return *o && ScaleOrReport(scale);
}

// A push the body refused: its change of speed would leave the range the
// step can carry.
void ReportPush(const char* name) {
  Runtime_Error("%s() the push would change the body's speed by more than %g metres (or radians) a second%s", name,
                double(kPhysicsMaxSpeedChange), "; the body is left as it was");
}

// The four-number pushes: body, world, then the point scaled to metres.
template <bool (*Apply)(CPhysicsObject*, float, float, float, float)>
void Push(const char* name, const char* what, CInstance* self, int32_t argc, RValue* args) {
  // Shared body of the four pushes at a point. Apply is fixed at compile time and returns false
  // when it refuses the push.
  BuiltinArgs<4> a(argc, args);
  CPhysicsObject* o = nullptr;
  float scale = 0;
  if (!BodyAndScaleOrReport(self, &o, &scale)) return;
  Numbers n(name, a.Get());
  const float x = n.Pixels(0, "x", scale), y = n.Pixels(1, "y", scale);
  // The message should name the component, so "force" becomes "force x" and "force y". The buffers
  // are only needed during the checks, as Fail copies the text into its message.
  char wx[32], wy[32];
  std::snprintf(wx, sizeof wx, "%s x", what);
  std::snprintf(wy, sizeof wy, "%s y", what);
  // Only the point is converted to metres. The force or impulse is bounded and handed on as given.
  const float vx = n.Symmetric(2, wx, kPhysicsMaxForce), vy = n.Symmetric(3, wy, kPhysicsMaxForce);
  if (!n.Ok()) return;
  if (!Apply(o, x * scale, y * scale, vx, vy)) ReportPush(name);
}

void F_PhysicsApplyForce(BUILTIN_PARAMS) {
  Push<PhysicsObject_ApplyForce>("physics_apply_force", "force", self, argc, args);
}
void F_PhysicsApplyImpulse(BUILTIN_PARAMS) {
  Push<PhysicsObject_ApplyImpulse>("physics_apply_impulse", "impulse", self, argc, args);
}
void F_PhysicsApplyLocalForce(BUILTIN_PARAMS) {
  Push<PhysicsObject_ApplyLocalForce>("physics_apply_local_force", "force", self, argc, args);
}
void F_PhysicsApplyLocalImpulse(BUILTIN_PARAMS) {
  Push<PhysicsObject_ApplyLocalImpulse>("physics_apply_local_impulse", "impulse", self, argc, args);
}

void F_PhysicsApplyAngularImpulse(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsObject* o = BodyOrReport(self);
  // The impulse has no point of attack, so the scale is not read; only the presence of a body and
  // a world is required.
  if (!o || !WorldOrReportPlain()) return;
  Numbers n("physics_apply_angular_impulse", a.Get());
  const float impulse = n.Symmetric(0, "impulse", kPhysicsMaxForce);
  // The body is touched only after the value has passed, and the push message appears only when
  // the body itself refused it.
  if (n.Ok() && !PhysicsObject_ApplyAngularImpulse(o, impulse)) ReportPush("physics_apply_angular_impulse");
}

void F_PhysicsApplyTorque(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  CPhysicsObject* o = BodyOrReport(self);
  if (!o) return;
  Numbers n("physics_apply_torque", a.Get());
  const float torque = n.Symmetric(0, "torque", kPhysicsMaxForce);
  if (n.Ok() && !PhysicsObject_ApplyTorque(o, torque)) ReportPush("physics_apply_torque");
}

void F_PhysicsMassProperties(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  CPhysicsObject* o = nullptr;
  float scale = 0;
  if (!BodyAndScaleOrReport(self, &o, &scale)) return;
  Numbers n("physics_mass_properties", a.Get());
  // Mass and inertia may be 0 as far as this check goes; whether the two fit together is decided
  // by PhysicsObject_SetMassData below.
  const float mass = n.AtLeastZero(0, "mass", kPhysicsMaxMass);
  const float cx = n.Pixels(1, "centre x", scale), cy = n.Pixels(2, "centre y", scale);
  const float inertia = n.AtLeastZero(3, "inertia", kPhysicsMaxInertia);
  if (!n.Ok()) return;
  // False means that the inertia is too small for a centre this far from the body's origin. With a
  // mass of 2 and a centre at (30, 40) pixels at a scale of 0.1, the message shows 2 * 2500 * 0.01
  // = 50, and the inertia must be larger than that.
  if (!PhysicsObject_SetMassData(o, mass, cx * scale, cy * scale, inertia)) {
    Runtime_Error("physics_mass_properties() the inertia %g must stand above the mass times the centre's distance "
                  "squared (%g)",
                  double(inertia), double(mass) * (double(cx) * cx + double(cy) * cy) * double(scale) * scale);
  }
}

void F_PhysicsDrawDebug(BUILTIN_PARAMS) {
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  // An instance without a body is passed over without an error, unlike in the other body
  // built-ins.
  if (CPhysicsObject* o = self ? self->m_pPhysicsObject : nullptr) {
    // The drawing goes from metres to pixels, so it takes the inverse of the scale: 0.1 metres a
    // pixel gives 10 pixels a metre.
    PhysicsObject_DrawDebug(o, 1.0f / PhysicsWorld_GetPixelToMetres(world));
  }
}

void F_PhysicsTestOverlap(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  RValue_SetReal(result, 0);
  CPhysicsObject* o = BodyOrReport(self);
  if (!o) return;
  int32_t target = Arg_GetInt32(a.Get(), 3);
  // -1 means the calling instance and is replaced by its id before the walk. The body found above
  // proves that self is not null.
  if (target == -1) target = self->id;
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  const float scale = PhysicsWorld_GetPixelToMetres(world);
  Numbers n("physics_test_overlap", a.Get());
  // The product is formed before Ok() is asked. That does no harm, because nothing uses it until
  // the checks have passed.
  const float x = n.Pixels(0, "x", scale) * scale;
  const float y = n.Pixels(1, "y", scale) * scale;
  // Degrees become radians: 90 gives about 1.5708.
  const float angle = n.Degrees(2, "angle") * kPi / 180.0f;
  if (!n.Ok()) return;
  for (CInstance* i : TargetInstances(target, self, other)) {
    // The first overlap settles the answer and ends the walk. If no live instance overlaps, the 0
    // set at the start stands.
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
    // Instances without a body are skipped without a message, so -1 remains when none of the
    // targets has one.
    if (!i->IsAlive() || !i->m_pPhysicsObject) continue;
    // Every target is tried with the same fixture id, and the result tells only about the last
    // one: 1 if it had the fixture, 0 if not, even if an earlier instance lost one.
    RValue_SetReal(result, PhysicsObject_RemoveFixture(i->m_pPhysicsObject, id) ? 1 : 0);
  }
}

template <float (*Get)(const CPhysicsObject*, int32_t)>
void GetBoundFixtureValue(RValue* result, CInstance* self, int32_t argc, RValue* args) {
  // Shared body of the three getters; Get is the query for one fixture of the body. Without a body
  // the script receives -1 along with the error.
  BuiltinArgs<1> a(argc, args);
  RValue_SetReal(result, -1);
  if (CPhysicsObject* o = BodyOrReport(self)) RValue_SetReal(result, Get(o, Arg_GetInt32(a.Get(), 0)));
}
template <void (*Set)(CPhysicsObject*, int32_t, float), float (*Read)(Numbers&)>
void SetBoundFixtureValue(const char* name, RValue* result, CInstance* self, int32_t argc, RValue* args) {
  // Set changes one fixture of the body and Read brings the range check for argument 1. The result
  // is 0 whether or not the value was accepted.
  BuiltinArgs<2> a(argc, args);
  RValue_SetReal(result, 0);
  CPhysicsObject* o = BodyOrReport(self);
  if (!o) return;
  Numbers n(name, a.Get());
  const int32_t id = n.Int(0, "fixture id");
  const float value = Read(n);
  // The id is handed on without a check of its own here; only the value has a range.
  if (n.Ok()) Set(o, id, value);
}
void SetFrictionAtLeastZero(CPhysicsObject* o, int32_t id, float friction) {
  PhysicsObject_SetFriction(o, id, friction > 0.0f ? friction : 0.0f);
}

void F_PhysicsGetFriction(BUILTIN_PARAMS) { GetBoundFixtureValue<PhysicsObject_GetFriction>(result, self, argc, args); }
void F_PhysicsGetDensity(BUILTIN_PARAMS) { GetBoundFixtureValue<PhysicsObject_GetDensity>(result, self, argc, args); }
void F_PhysicsGetRestitution(BUILTIN_PARAMS) {
  GetBoundFixtureValue<PhysicsObject_GetRestitution>(result, self, argc, args);
}
void F_PhysicsSetFriction(BUILTIN_PARAMS) {
  SetBoundFixtureValue<SetFrictionAtLeastZero, FixtureFriction>("physics_set_friction", result, self, argc, args);
}
void F_PhysicsSetDensity(BUILTIN_PARAMS) {
  SetBoundFixtureValue<PhysicsObject_SetDensity, FixtureDensity>("physics_set_density", result, self, argc, args);
}
void F_PhysicsSetRestitution(BUILTIN_PARAMS) {
  SetBoundFixtureValue<PhysicsObject_SetRestitution, FixtureRestitution>("physics_set_restitution", result, self,
                                                                         argc, args);
}

// ---------------------------------------------------------------------------
// Joints

const char kNoJoint[] = "A joint does not exist";

// The bodies of the two instance arguments, or false after the message: a
// missing instance names the argument's value; a missing body is the
// creator's own message with a world, the world's without one.
bool JointBodiesOrReport(const char* name, CInstance* self, CInstance* other, const RValue* args,
                         CPhysicsObject** a, CPhysicsObject** b) {
  // Both instances are found before either body is looked at, so a missing second instance is
  // reported ahead of a first instance without a body.
  CInstance* instances[2];
  for (int k = 0; k < 2; ++k) {
    const int32_t value = Arg_GetInt32(args, k);
    // The value may be a special number, an instance id or an object index; for an object, the
    // first instance in its list is taken.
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
  // Both out pointers have been written by now, but they may be null, so callers must use them
  // only after true.
  if (*a && *b) return true;
  // When the room has no world at all, the missing body is only a consequence, so the message
  // names the world instead.
  if (CurrentWorld()) {
    Runtime_Error("%s: An instance does not have an associated physics representation", name);
  } else {
    Runtime_Error(kNoWorld);
  }
  return false;
}

// Steps shared by the creators but the gear: result -1, the bodies, the
// world; then Make reads the rest through the checks (last to first) and
// builds the joint, or gives -1 after the first complaint.
template <int N, typename Make>
void CreateJoint(const char* name, RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args,
                 Make make) {
  // N is the number of arguments the joint takes. `make` gets the world, both bodies, the raw
  // arguments, the checker and the scale.
  BuiltinArgs<N> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsObject* ba = nullptr;
  CPhysicsObject* bb = nullptr;
  // The bodies are checked before the world, so the instance messages come ahead of the plain
  // world message.
  if (!JointBodiesOrReport(name, self, other, a.Get(), &ba, &bb)) return;
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  Numbers n(name, a.Get());
  // Overwrites the -1 with the joint's id or with the -1 that `make` returns after a refusal. The
  // return type of each lambda is deduced, so its -1 and its create call must have the same type.
  RValue_SetReal(result, make(world, ba, bb, a.Get(), n, PhysicsWorld_GetPixelToMetres(world)));
}

// 180 degrees give kPi. The joint creators convert before Ok() is asked, which is fine because the
// result is used only afterwards.
float Radians(float degrees) { return degrees * kPi / 180.0f; }

// A joint's axis: normalised by the library, so (0, 0) gives it none.
bool AxisOrNote(Numbers& n, int32_t i, float* x, float* y) {
  *x = n.Symmetric(i, "axis x", kPhysicsMaxLength);
  *y = n.Symmetric(i + 1, "axis y", kPhysicsMaxLength);
  // The components give a direction, so they are not scaled. (3, 4) has length 5 and passes, while
  // (0.00000001, 0) lies below FLT_EPSILON and counts as no axis. The length is taken in double.
  return std::hypot(double(*x), double(*y)) > double(FLT_EPSILON);
}

// Raised by the creators only after Ok(), so a component outside its range is reported as such
// before the axis as a whole is judged.
void ReportAxis(const char* name) { Runtime_Error("%s() the axis must not be (0, 0)", name); }

void F_PhysicsJointDistanceCreate(BUILTIN_PARAMS) {
  CreateJoint<7>("physics_joint_distance_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                   // The arguments are read from the last to the first here and in the joint
                   // creators below. As only the first complaint is kept, the bad argument with
                   // the highest position is the one named.
                   const bool collide = Arg_GetBool(v, 6);
                   const float by = n.Pixels(5, "anchor 2 y", s), bx = n.Pixels(4, "anchor 2 x", s);
                   const float ay = n.Pixels(3, "anchor 1 y", s), ax = n.Pixels(2, "anchor 1 x", s);
                   if (!n.Ok()) return -1;
                   // The anchors go on in pixels; the scale passed to the lambda serves the range
                   // checks.
                   return PhysicsWorld_CreateDistanceJoint(w, a, b, ax, ay, bx, by, collide);
                 });
}

void F_PhysicsJointRopeCreate(BUILTIN_PARAMS) {
  CreateJoint<8>("physics_rope_distance_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                   const bool collide = Arg_GetBool(v, 7);
                   // A rope may be 0 long but not shorter, hence the `positive` flag. Like the
                   // anchors, the length is handed on in pixels.
                   const float maxLength = n.Pixels(6, "maximum length", s, true);
                   const float by = n.Pixels(5, "anchor 2 y", s), bx = n.Pixels(4, "anchor 2 x", s);
                   const float ay = n.Pixels(3, "anchor 1 y", s), ax = n.Pixels(2, "anchor 1 x", s);
                   if (!n.Ok()) return -1;
                   return PhysicsWorld_CreateRopeJoint(w, a, b, ax, ay, bx, by, maxLength, collide);
                 });
}

void F_PhysicsJointRevoluteCreate(BUILTIN_PARAMS) {
  CreateJoint<11>("physics_joint_revolute_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                    const bool collide = Arg_GetBool(v, 10);
                    const bool motor = Arg_GetBool(v, 9);
                    // The motor's speed and torque are checked even when the motor switch is off,
                    // so a bad number is refused in either case.
                    const float speed = n.Symmetric(8, "motor speed", kPhysicsMaxSpeed);
                    const float maxTorque = n.AtLeastZero(7, "maximum motor torque", kPhysicsMaxForce);
                    const bool limit = Arg_GetBool(v, 6);
                    // The limits come in degrees and go on in radians: an upper limit of 45
                    // becomes about 0.785. No check is made here that the lower limit lies below
                    // the upper one.
                    const float upper = Radians(n.Degrees(5, "upper angle limit"));
                    const float lower = Radians(n.Degrees(4, "lower angle limit"));
                    const float y = n.Pixels(3, "anchor y", s), x = n.Pixels(2, "anchor x", s);
                    if (!n.Ok()) return -1;
                    return PhysicsWorld_CreateRevoluteJoint(w, a, b, x, y, lower, upper, limit, maxTorque, speed,
                                                            motor, collide);
                  });
}

void F_PhysicsJointPrismaticCreate(BUILTIN_PARAMS) {
  CreateJoint<13>("physics_joint_prismatic_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                    const bool collide = Arg_GetBool(v, 12);
                    const bool motor = Arg_GetBool(v, 11);
                    const float speed = n.Symmetric(10, "motor speed", kPhysicsMaxSpeed);
                    const float maxForce = n.AtLeastZero(9, "maximum motor force", kPhysicsMaxForce);
                    const bool limit = Arg_GetBool(v, 8);
                    // The joint slides, so its limits are distances in pixels, where the revolute
                    // joint has angles. They may be negative, to allow travel on both sides of the
                    // start.
                    const float upper = n.Pixels(7, "upper translation limit", s);
                    const float lower = n.Pixels(6, "lower translation limit", s);
                    float axisX = 0, axisY = 0;
                    // A missing axis is only remembered at this point. It is reported after Ok(),
                    // so that a complaint about a range comes first and only one error is raised.
                    const bool axis = AxisOrNote(n, 4, &axisX, &axisY);
                    const float y = n.Pixels(3, "anchor y", s), x = n.Pixels(2, "anchor x", s);
                    if (!n.Ok()) return -1;
                    if (!axis) {
                      ReportAxis("physics_joint_prismatic_create");
                      return -1;
                    }
                    return PhysicsWorld_CreatePrismaticJoint(w, a, b, x, y, axisX, axisY, lower, upper, limit,
                                                             maxForce, speed, motor, collide);
                  });
}

void F_PhysicsJointPulleyCreate(BUILTIN_PARAMS) {
  CreateJoint<12>("physics_joint_pulley_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                    const bool collide = Arg_GetBool(v, 11);
                    // The lower bound is the inverse of the upper one, so a ratio and its inverse
                    // are accepted alike, and 0 and negative ratios are refused.
                    const float ratio = n.Get(10, "ratio", 1.0f / kPhysicsMaxRatio, kPhysicsMaxRatio);
                    // The local anchors are bounded by kPhysicsMaxLength as they stand, without
                    // the scale, while the ground anchors below are measured in pixels.
                    const float lby = n.Symmetric(9, "local anchor 2 y", kPhysicsMaxLength);
                    const float lbx = n.Symmetric(8, "local anchor 2 x", kPhysicsMaxLength);
                    const float lay = n.Symmetric(7, "local anchor 1 y", kPhysicsMaxLength);
                    const float lax = n.Symmetric(6, "local anchor 1 x", kPhysicsMaxLength);
                    const float gby = n.Pixels(5, "ground anchor 2 y", s), gbx = n.Pixels(4, "ground anchor 2 x", s);
                    const float gay = n.Pixels(3, "ground anchor 1 y", s), gax = n.Pixels(2, "ground anchor 1 x", s);
                    if (!n.Ok()) return -1;
                    return PhysicsWorld_CreatePulleyJoint(w, a, b, gax, gay, gbx, gby, lax, lay, lbx, lby, ratio,
                                                          collide);
                  });
}

void F_PhysicsJointWheelCreate(BUILTIN_PARAMS) {
  CreateJoint<12>("physics_joint_wheel_create", result, self, other, argc, args,
                  [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                    const bool collide = Arg_GetBool(v, 11);
                    // The damping ratio and the frequency may both be 0; their upper bounds differ
                    // because they are different kinds of value.
                    const float damping = n.AtLeastZero(10, "damping ratio", kPhysicsMaxRatio);
                    const float frequency = n.AtLeastZero(9, "frequency", kPhysicsMaxFrequency);
                    const float speed = n.Symmetric(8, "motor speed", kPhysicsMaxSpeed);
                    const float maxTorque = n.AtLeastZero(7, "maximum motor torque", kPhysicsMaxForce);
                    const bool motor = Arg_GetBool(v, 6);
                    float axisX = 0, axisY = 0;
                    // Reads arguments 4 and 5 together, so within the order from last to first the
                    // x component is checked before the y component.
                    const bool axis = AxisOrNote(n, 4, &axisX, &axisY);
                    const float y = n.Pixels(3, "anchor y", s), x = n.Pixels(2, "anchor x", s);
                    if (!n.Ok()) return -1;
                    if (!axis) {
                      ReportAxis("physics_joint_wheel_create");
                      return -1;
                    }
                    return PhysicsWorld_CreateWheelJoint(w, a, b, x, y, axisX, axisY, motor, maxTorque, speed,
                                                         frequency, damping, collide);
                  });
}

void F_PhysicsJointWeldCreate(BUILTIN_PARAMS) {
  CreateJoint<8>("physics_joint_weld_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                   const bool collide = Arg_GetBool(v, 7);
                   const float damping = n.AtLeastZero(6, "damping ratio", kPhysicsMaxRatio);
                   const float frequency = n.AtLeastZero(5, "frequency", kPhysicsMaxFrequency);
                   // Only the size of the reference angle is limited; it may be negative.
                   const float reference = n.Degrees(4, "reference angle");
                   const float y = n.Pixels(3, "anchor y", s), x = n.Pixels(2, "anchor x", s);
                   if (!n.Ok()) return -1;
                   return PhysicsWorld_CreateWeldJoint(w, a, b, x, y, reference, frequency, damping, collide);
                 });
}

void F_PhysicsJointFrictionCreate(BUILTIN_PARAMS) {
  CreateJoint<7>("physics_joint_friction_create", result, self, other, argc, args,
                 [](CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, const RValue* v, Numbers& n, float s) {
                   const bool collide = Arg_GetBool(v, 6);
                   // Torque and force have separate limits and both may be 0, but not negative.
                   const float maxTorque = n.AtLeastZero(5, "maximum torque", kPhysicsMaxForce);
                   const float maxForce = n.AtLeastZero(4, "maximum force", kPhysicsMaxForce);
                   const float y = n.Pixels(3, "anchor y", s), x = n.Pixels(2, "anchor x", s);
                   if (!n.Ok()) return -1;
                   return PhysicsWorld_CreateFrictionJoint(w, a, b, x, y, maxForce, maxTorque, collide);
                 });
}

// Does not go through CreateJoint, because a gear ties two existing joints together. It needs
// their lookup between the bodies and the world, and it has no collide switch.
void F_PhysicsJointGearCreate(BUILTIN_PARAMS) {
  BuiltinArgs<5> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsObject* ba = nullptr;
  CPhysicsObject* bb = nullptr;
  if (!JointBodiesOrReport("physics_joint_gear_create", self, other, a.Get(), &ba, &bb)) return;
  CPhysicsJoint* j1 = PhysicsJoint_Find(Arg_GetInt32(a.Get(), 2));
  CPhysicsJoint* j2 = PhysicsJoint_Find(Arg_GetInt32(a.Get(), 3));
  // One missing joint is enough to refuse the gear, and the message does not tell which of the two
  // ids was wrong.
  if (!j1 || !j2) {
    Runtime_Error(kNoJoint);
    return;
  }
  CPhysicsWorld* world = WorldOrReportPlain();
  if (!world) return;
  Numbers n("physics_joint_gear_create", a.Get());
  // A negative ratio is allowed here, unlike for the pulley.
  const float ratio = n.Symmetric(4, "ratio", kPhysicsMaxRatio);
  if (!n.Ok()) return;
  RValue_SetReal(result, PhysicsWorld_CreateGearJoint(world, ba, bb, j1, j2, ratio));
}

// The joint counterpart of FixtureOrReport: the id is argument 0, and null means that the error
// has been raised.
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
  // This 0 is also what the script receives when the joint does not exist, next to the error.
  RValue_SetReal(result, 0);
  if (CPhysicsJoint* j = JointOrReport(a.Get())) {
    RValue_SetReal(result, PhysicsJoint_GetValue(j, Arg_GetInt32(a.Get(), 1)));
  }
}

void F_PhysicsJointSetValue(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  CPhysicsJoint* j = JointOrReport(a.Get());
  if (!j) return;
  Numbers n("physics_joint_set_value", a.Get());
  // The code selects both the range tested here and the value that is set in the end, so a new
  // code that needs its own limits must be added to the switch; otherwise it only has to be
  // finite.
  const int32_t code = n.Int(1, "value code");
  // Each value's own range: speeds, forces and torques, lengths, spring
  // ratios and frequencies, limits in degrees; the rest need only be finite.
  switch (code) {
    // The calls in the switch serve their checks alone and the returned numbers are dropped. The
    // value is read once more for the set call.
    case 7: n.Symmetric(2, "motor speed", kPhysicsMaxSpeed); break;
    case 10:
    case 14:
    case 23:
    // The four codes share one range, from 0 to kPhysicsMaxForce, so the message has to speak of a
    // force or a torque.
    case 24: n.AtLeastZero(2, "maximum force or torque", kPhysicsMaxForce); break;
    case 15:
    // Compared as metres without the scale, unlike the lengths in the joint creators, which are
    // taken in pixels.
    case 22: n.AtLeastZero(2, "length", kPhysicsMaxLength); break;
    case 17: n.AtLeastZero(2, "damping ratio", kPhysicsMaxRatio); break;
    case 18: n.AtLeastZero(2, "frequency", kPhysicsMaxFrequency); break;
    case 19:
    case 20: n.Degrees(2, "angle limit"); break;
    default: n.Finite(2, "value"); break;
  }
  if (!n.Ok()) return;
  // The value goes on as the script gave it. For the two angle limits that means degrees, since no
  // conversion takes place here.
  PhysicsJoint_SetValue(j, code, Arg_GetFloat(a.Get(), 2));
}

void F_PhysicsJointDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  // The world is asked for only to raise the error when there is none; the delete itself needs
  // just the joint's id.
  if (!WorldOrReportPlain()) return;
  PhysicsJoint_Delete(Arg_GetInt32(a.Get(), 0));
}

// ---------------------------------------------------------------------------
// Particles and particle groups

// The current room's world, or null after "<name>() The current room ...".
CPhysicsWorld* ParticleWorldOrReport(const char* name) {
  // Unlike the other world helpers, this one puts the name of the built-in in front, which is why
  // every particle built-in passes its name along.
  CPhysicsWorld* world = CurrentWorld();
  if (!world) Runtime_Error("%s() %s", name, kNoWorld);
  return world;
}

// The type number that a sprite reference must carry; used when the particle draws read their
// sprite argument.
constexpr int32_t kRefTypeSprite = REFTYPE_ASSET_BASE + 1;

IBuffer* BufferOrReport(const RValue* args, int32_t i) {
  // The reference is checked against the current length of the buffer table. An index that passes
  // can still belong to no buffer, hence the null test below.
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
  const float scale = PhysicsWorld_GetPixelToMetres(w);
  Numbers n("physics_particle_create", a.Get());
  // Read from the last argument to the first, like the joint creators, so the bad argument with
  // the highest position is the one reported.
  const int32_t category = n.Int(7, "category");
  const float alpha = n.Finite(6, "alpha");
  const int32_t colour = n.Int(5, "colour");
  const float ySpeed = n.PixelSpeed(4, "y speed", scale), xSpeed = n.PixelSpeed(3, "x speed", scale);
  const float y = n.Pixels(2, "y", scale), x = n.Pixels(1, "x", scale);
  const uint32_t flags = n.UInt(0, "flags");
  if (!n.Ok()) return;
  // Position and speed are handed on in pixels; the scale above is needed only for the range
  // checks.
  const int32_t index = PhysicsWorld_CreateParticle(w, flags, x, y, xSpeed, ySpeed, colour, alpha, category);
  RValue_SetReal(result, index);
  // The message is for a world that is full. The second test is reached only after a particle was
  // refused, so an ordinary creation never asks for the notice. It goes to the console, and the
  // script just sees the negative index.
  if (index < 0 && PhysicsWorld_FirstNotice(w, PhysicsLimit::kParticleCount)) {
    // A maximum of 0 means that no limit was set, so the message then shows the bound built into
    // the world, kPhysicsMaxParticles.
    const int32_t most = PhysicsWorld_GetParticleMaxCount(w);
    g_pDebugConsole->Output("physics_particle_create() the world holds %d particles, its limit of %d; no particle is "
                            "made until some are deleted\n",
                            PhysicsWorld_GetParticleCount(w), most > 0 ? most : kPhysicsMaxParticles);
  }
}

void F_PhysicsParticleDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete")) {
    Numbers n("physics_particle_delete", a.Get());
    const int32_t index = n.Int(0, "index");
    // The index has only been checked as a whole number; whether such a particle exists is left to
    // the world.
    if (n.Ok()) PhysicsWorld_DeleteParticle(w, index);
  }
}

void F_PhysicsParticleDeleteRegionCircle(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete_region_circle")) {
    const float scale = PhysicsWorld_GetPixelToMetres(w);
    Numbers n("physics_particle_delete_region_circle", a.Get());
    const float x = n.Pixels(0, "x", scale), y = n.Pixels(1, "y", scale), r = n.Pixels(2, "radius", scale);
    // Centre and radius go on in pixels, as in the other particle calls, and must not be
    // multiplied by the scale here.
    if (n.Ok()) PhysicsWorld_DeleteParticlesInCircle(w, x, y, r);
  }
}

void F_PhysicsParticleDeleteRegionBox(BUILTIN_PARAMS) {
  BuiltinArgs<4> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_delete_region_box")) {
    const float scale = PhysicsWorld_GetPixelToMetres(w);
    Numbers n("physics_particle_delete_region_box", a.Get());
    const float x = n.Pixels(0, "x", scale), y = n.Pixels(1, "y", scale);
    // Half sizes measured from the centre: a region 100 pixels wide takes 50.
    const float hw = n.Pixels(2, "half width", scale), hh = n.Pixels(3, "half height", scale);
    if (n.Ok()) PhysicsWorld_DeleteParticlesInBox(w, x, y, hw, hh);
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
    // Converted to single precision, so a very large real becomes an infinity, which the caller's
    // range test then refuses.
    case VALUE_REF: return static_cast<float>(RValue_ToReal(item));
    // A text or any other kind counts as coordinate 0 and raises no error, so a wrong item moves
    // the corner instead of stopping the call.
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
  // The list holds x and y in turn, so its length is twice the number of points.
  const int32_t n = list->Size();
  // An empty list deletes nothing and is not an error.
  if (n <= 0) return;
  std::vector<float> numbers(static_cast<size_t>(n), 0.0f);
  // The bound in pixels is worked out once: at a scale of 0.1 it is ten times kPhysicsMaxLength.
  const double most = double(kPhysicsMaxLength) / double(PhysicsWorld_GetPixelToMetres(w));
  // Runs over whole pairs only. A list of 7 items gives the points at 0, 2 and 4, and the seventh
  // item is never read.
  for (int32_t i = 0; i + 1 < n; i += 2) {
    numbers[size_t(i)] = ListNumber(list->GetItem(i));
    numbers[size_t(i) + 1] = ListNumber(list->GetItem(i + 1));
    // Every point is checked before any particle is deleted, so a bad point leaves the world
    // untouched. The message counts points from 0: the pair at items 4 and 5 is point 2.
    if (!(std::fabs(double(numbers[size_t(i)])) <= most && std::fabs(double(numbers[size_t(i) + 1])) <= most)) {
      Runtime_Error("physics_particle_delete_region_poly() point %d of the list must be numbers from %g to %g pixels",
                    i / 2, -most, most);
      return;
    }
  }
  // The integer division drops an odd last item, in step with the loop above.
  PhysicsWorld_DeleteParticlesInPolygon(w, numbers.data(), n / 2);
}

void F_PhysicsParticleSetFlags(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_flags")) {
    Numbers n("physics_particle_set_flags", a.Get());
    const int32_t index = n.Int(0, "index");
    const uint32_t flags = n.UInt(1, "flags");
    // The flags replace or change those of one particle, chosen by its index; the index itself is
    // not compared with the particle count here.
    if (n.Ok()) PhysicsWorld_SetParticleFlags(w, index, flags);
  }
}

void F_PhysicsParticleSetCategoryFlags(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_category_flags")) {
    Numbers n("physics_particle_set_category_flags", a.Get());
    const int32_t category = n.Int(0, "category");
    const uint32_t flags = n.UInt(1, "flags");
    // Here the first number is a category and not an index, so one call can reach many particles.
    if (n.Ok()) PhysicsWorld_SetCategoryFlags(w, category, flags);
  }
}

// The two particle draws (both report as "physics_particles_draw"): the
// world, then the mask, category and sprite; `draw` reads the rest.
using ParticleDraw = void (*)(CPhysicsWorld*, uint32_t, int32_t, CSprite*, const RValue*);
template <int N>
void DrawParticles(int32_t argc, RValue* args, ParticleDraw draw) {
  // N is 4 for the plain draw and 9 for the ext one. The arguments stay alive in `a` until `draw`
  // has returned, as `draw` reads from them again.
  BuiltinArgs<N> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particles_draw");
  if (!w) return;
  const RValue* v = a.Get();
  Numbers n("physics_particles_draw", v);
  const uint32_t mask = n.UInt(0, "type mask");
  const int32_t category = n.Int(1, "category");
  // Checked here and dropped; `draw` reads the frame itself. The same holds for the ext values
  // below.
  n.Int(3, "frame");
  // Arguments 4 to 8 exist only in the ext form, so the plain draw must not reach these reads.
  if (N > 4) {
    n.Finite(4, "x scale");
    n.Finite(5, "y scale");
    n.Degrees(6, "angle");
    n.Int(7, "colour");
    n.Finite(8, "alpha");
  }
  if (!n.Ok()) return;
  // The sprite is looked up after the number checks, so a bad number is reported ahead of a bad
  // sprite.
  CSprite* sprite = Sprite_Get(Arg_GetRefInRange(v, 2, kRefTypeSprite, Sprite_Count(), nullptr, false, false));
  // A sprite that cannot be found draws nothing, and no error is raised at this point.
  if (!sprite) return;
  draw(w, mask, category, sprite, v);
}

void F_PhysicsParticleDraw(BUILTIN_PARAMS) {
  // The lambda captures nothing, which lets it turn into the plain function pointer that
  // ParticleDraw asks for.
  DrawParticles<4>(argc, args, [](CPhysicsWorld* w, uint32_t mask, int32_t category, CSprite* s, const RValue* v) {
    PhysicsWorld_DrawParticles(w, mask, category, s, Arg_GetInt32(v, 3));
  });
}

void F_PhysicsParticleDrawExt(BUILTIN_PARAMS) {
  DrawParticles<9>(argc, args, [](CPhysicsWorld* w, uint32_t mask, int32_t category, CSprite* s, const RValue* v) {
    // The angle, checked in degrees by DrawParticles, is turned into radians here; the scales,
    // colour and alpha go on as given.
    PhysicsWorld_DrawParticlesExt(w, mask, category, s, Arg_GetInt32(v, 3), Arg_GetFloat(v, 4),
                                  Arg_GetFloat(v, 5), Arg_GetFloat(v, 6) * kPi / 180.0f, Arg_GetInt32(v, 7),
                                  Arg_GetFloat(v, 8));
  });
}

void F_PhysicsParticleCount(BUILTIN_PARAMS) {
  // Tells a missing world (-1) apart from a world without particles (0).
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
  Numbers n("physics_particle_get_data", a.Get());
  // The mask is checked before the buffer is looked up and read again for the call, so a bad mask
  // is reported first.
  n.UInt(1, "mask");
  if (!n.Ok()) return;
  if (IBuffer* buffer = BufferOrReport(a.Get(), 0)) PhysicsWorld_GetParticleData(w, buffer, Arg_GetUInt32(a.Get(), 1));
}

void F_PhysicsParticleGetDataParticle(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_get_data_particle");
  if (!w) return;
  Numbers n("physics_particle_get_data_particle", a.Get());
  n.Int(0, "index");
  n.UInt(2, "mask");
  if (!n.Ok()) return;
  // The buffer is argument 1 here, between the particle's index and the mask, and not argument 0
  // as in the call for all particles.
  if (IBuffer* buffer = BufferOrReport(a.Get(), 1)) {
    PhysicsWorld_GetOneParticleData(w, Arg_GetInt32(a.Get(), 0), buffer, Arg_GetUInt32(a.Get(), 2));
  }
}

void F_PhysicsParticleGroupBegin(BUILTIN_PARAMS) {
  BuiltinArgs<12> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_begin");
  if (!w) return;
  const float scale = PhysicsWorld_GetPixelToMetres(w);
  Numbers n("physics_particle_group_begin", a.Get());
  // Unlike physics_particle_create, this reads from the first argument to the last, so the bad
  // argument with the lowest position is the one reported.
  const uint32_t flags = n.UInt(0, "flags"), groupFlags = n.UInt(1, "group flags");
  const float x = n.Pixels(2, "x", scale), y = n.Pixels(3, "y", scale);
  const float angle = n.Degrees(4, "angle");
  const float xSpeed = n.PixelSpeed(5, "x speed", scale), ySpeed = n.PixelSpeed(6, "y speed", scale);
  // The turning speed is limited like an angle, in degrees, because it has no length to scale.
  const float angularSpeed = n.Degrees(7, "angular speed");
  const int32_t colour = n.Int(8, "colour");
  const float alpha = n.Finite(9, "alpha");
  const float strength = n.AtLeastZero(10, "strength", kPhysicsMaxRatio);
  const int32_t category = n.Int(11, "category");
  if (!n.Ok()) return;
  // Only opens the group. Its shape comes from the circle, box or polygon and point calls, and
  // physics_particle_group_end makes the particles. Lengths and angles are handed on in pixels and
  // degrees.
  PhysicsWorld_BeginParticleGroup(w, flags, groupFlags, x, y, angle, xSpeed, ySpeed, angularSpeed, colour, alpha,
                                  strength, category);
}

void F_PhysicsParticleGroupCircle(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_circle")) {
    Numbers n("physics_particle_group_circle", a.Get());
    // Changes the group that was begun, and the radius stays in pixels when it is handed on.
    const float radius = n.Pixels(0, "radius", PhysicsWorld_GetPixelToMetres(w));
    if (n.Ok()) PhysicsWorld_SetGroupCircle(w, radius);
  }
}

void F_PhysicsParticleGroupBox(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_box")) {
    const float scale = PhysicsWorld_GetPixelToMetres(w);
    Numbers n("physics_particle_group_box", a.Get());
    const float hw = n.Pixels(0, "half width", scale), hh = n.Pixels(1, "half height", scale);
    // Both values are half sizes, so a group 80 by 40 pixels is given as 40 and 20.
    if (n.Ok()) PhysicsWorld_SetGroupBox(w, hw, hh);
  }
}

void F_PhysicsParticleGroupPolygon(BUILTIN_PARAMS) {
  // Only chooses the kind of shape; the corners follow through physics_particle_group_add_point.
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_polygon")) PhysicsWorld_SetGroupPolygon(w);
}

void F_PhysicsParticleGroupAddPoint(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_add_point")) {
    const float scale = PhysicsWorld_GetPixelToMetres(w);
    Numbers n("physics_particle_group_add_point", a.Get());
    const float x = n.Pixels(0, "x", scale), y = n.Pixels(1, "y", scale);
    // Each call adds one corner in pixels, so the order of the calls is the order of the corners
    // handed to the world.
    if (n.Ok()) PhysicsWorld_AddGroupPoint(w, x, y);
  }
}

void F_PhysicsParticleGroupEnd(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_end");
  if (!w) return;
  // Describes the shape still being built, so it is read before the call below finishes the group.
  const double lattice = PhysicsWorld_GroupLatticePoints(w);
  const int32_t slot = PhysicsWorld_EndParticleGroup(w);
  // The result is settled here. The notices that follow only write to the console and do not
  // change what the script receives.
  RValue_SetReal(result, slot);
  // The group is made whatever its size; what it could not hold is told.
  if (lattice > kPhysicsMaxGroupLattice && PhysicsWorld_FirstNotice(w, PhysicsLimit::kGroupLattice)) {
    g_pDebugConsole->Output("physics_particle_group_end() the group's shape spans %.0f lattice points at this radius; "
                            "at most %.0f are filled, so group %d is empty\n",
                            lattice, kPhysicsMaxGroupLattice, slot);
  }
  // A limit of 0 means none was set, and the world's own bound takes its place, so the comparison
  // below always has a real number.
  const int32_t most = PhysicsWorld_GetParticleMaxCount(w) > 0 ? PhysicsWorld_GetParticleMaxCount(w)
                                                                : kPhysicsMaxParticles;
  // The total of the whole world is compared, since the limit applies to all groups together; the
  // message also tells how many particles this group got.
  if (PhysicsWorld_GetParticleCount(w) >= most && PhysicsWorld_FirstNotice(w, PhysicsLimit::kGroupClamped)) {
    g_pDebugConsole->Output("physics_particle_group_end() group %d stopped at %d particles: the world holds its limit "
                            "of %d\n",
                            slot, PhysicsWorld_GetGroupCount(w, slot), most);
  }
  int32_t moved = 0, removed = 0;
  PhysicsWorld_LastGroupDisplaced(w, &moved, &removed);
  // The notice is given only when particles were lost. If all of them found a new place nothing is
  // said, and otherwise the total is the sum: 12 moved and 3 removed are reported as 15.
  if (removed > 0 && PhysicsWorld_FirstNotice(w, PhysicsLimit::kGroupDisplaced)) {
    g_pDebugConsole->Output("physics_particle_group_end() group %d was made over %d particles of water: %d moved out "
                            "of its way, %d removed (no free place near them)\n",
                            slot, moved + removed, moved, removed);
  }
}

void F_PhysicsParticleGroupJoin(BUILTIN_PARAMS) {
  BuiltinArgs<2> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_join")) {
    // The order of the two group ids is kept, as the world may treat the first and the second
    // differently.
    PhysicsWorld_JoinParticleGroups(w, Arg_GetInt32(a.Get(), 0), Arg_GetInt32(a.Get(), 1));
  }
}

void F_PhysicsParticleGroupDelete(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_delete")) {
    // Reaches the world with the slot that physics_particle_group_end gave to the script.
    PhysicsWorld_DeleteParticleGroup(w, Arg_GetInt32(a.Get(), 0));
  }
}

void F_PhysicsParticleGroupGetData(BUILTIN_PARAMS) {
  BuiltinArgs<3> a(argc, args);
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_group_get_data");
  if (!w) return;
  // The arguments are the group, the buffer and the mask, in that order; the buffer's error is
  // raised before the group is looked at.
  if (IBuffer* buffer = BufferOrReport(a.Get(), 1)) {
    PhysicsWorld_GetGroupParticleData(w, Arg_GetInt32(a.Get(), 0), buffer, Arg_GetUInt32(a.Get(), 2));
  }
}

// A group getter: -1 without a world, else the query's value for the slot.
template <typename T, T (*Query)(CPhysicsWorld*, int32_t)>
void GroupQuery(const char* name, RValue* result, int32_t argc, RValue* args) {
  // Query is fixed at compile time and T is its return type, so one body serves counts, flag words
  // and floats. All of them become a double, which holds 32-bit integers exactly.
  BuiltinArgs<1> a(argc, args);
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport(name)) {
    RValue_SetReal(result, static_cast<double>(Query(w, Arg_GetInt32(a.Get(), 0))));
  }
}

// Makes one built-in with the usual signature for each query, so that it can stand in the table.
// The name is passed along for the message about a missing world. The macro is removed again after
// the last use.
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
    // Group flags belong to the group as a whole and are separate from the flags that
    // physics_particle_set_flags gives to one particle.
    PhysicsWorld_SetGroupFlags(w, Arg_GetInt32(a.Get(), 0), Arg_GetUInt32(a.Get(), 1));
  }
}

// Settings: getters give -1 without a world; the radius is in pixels.
template <typename T, T (*Get)(CPhysicsWorld*), bool kPixels = false>
void ParticleSetting(const char* name, RValue* result) {
  // Shared by the five getters without arguments; Get and the unit are chosen at compile time.
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = ParticleWorldOrReport(name)) {
    double value = static_cast<double>(Get(w));
    // The world keeps the radius in metres, so it is divided by the scale: 0.5 metres at 0.1
    // metres a pixel are reported as 5 pixels. This mirrors the multiplication in
    // physics_particle_set_radius.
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
  CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_max_count");
  if (!w) return;
  // 0 is no limit below the world's own; a limit below the particles there
  // would leave more than it allows. The count is the whole part (it is
  // within the integer range: CheckedArgs), so -0 and 0.5 are 0 too.
  const int32_t count = Arg_GetInt32(a.Get(), 0);
  // Taken at the time of the call, so the lowest limit that is accepted grows and shrinks with the
  // particles in the world.
  const int32_t there = PhysicsWorld_GetParticleCount(w);
  // With 100 particles there, 0 and 100 are accepted, while 50 and -1 are refused.
  if (!(count == 0 || (count >= there && count <= kPhysicsMaxParticles))) {
    Runtime_Error("physics_particle_set_max_count() the count must be 0 (no limit) or from %d (the particles there) "
                  "to %d",
                  there, kPhysicsMaxParticles);
    return;
  }
  PhysicsWorld_SetParticleMaxCount(w, count);
}
void F_PhysicsParticleSetRadius(BUILTIN_PARAMS) {
  BuiltinArgs<1> a(argc, args);
  if (CPhysicsWorld* w = ParticleWorldOrReport("physics_particle_set_radius")) {
    const float pixels = Arg_GetFloat(a.Get(), 0);
    // The limits are in metres, so the same pixel radius may pass in one world and fail in another
    // with a different scale. The message therefore shows both units. NaN fails the negated test
    // below.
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
  // Set is fixed at compile time. The world is looked up before the value is read, so a missing
  // world is reported ahead of a bad number.
  BuiltinArgs<1> a(argc, args);
  CPhysicsWorld* w = ParticleWorldOrReport(name);
  if (!w) return;
  const float value = Arg_GetFloat(a.Get(), 0);
  if (!(value >= lowest && value <= highest)) {
    // With the full float range only NaN and the infinities can fail, and printing the two bounds
    // would tell the script nothing useful.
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
  // The damping takes that share of each contact's approach away in a step:
  // past 1 it turns the approach round, and water flies apart.
  SetParticleSetting<PhysicsWorld_SetParticleDamping>("physics_particle_set_damping", "damping", 0.0f,
                                                      kPhysicsMaxParticleDamping, argc, args);
}
void F_PhysicsParticleSetGravityScale(BUILTIN_PARAMS) {
  // The scale may be negative, so the range is symmetric around 0.
  SetParticleSetting<PhysicsWorld_SetParticleGravityScale>("physics_particle_set_gravity_scale", "gravity scale",
                                                           -kPhysicsMaxGravityScale, kPhysicsMaxGravityScale, argc,
                                                           args);
}

// What each argument of a physics built-in is, one letter an argument:
//   'n' a number (position, speed, ratio, ...): refused when not finite;
//   'i' an id, index, count or signed 32-bit integer: refused when not
//       finite or when its whole part lies outside -2^31 to 2^31 - 1;
//   'u' a 32-bit flag word or colour: as 'i' with -2^31 to 2^32 - 1 (a
//       negative word stands for its two's complement bits);
//   'r' a typed reference (sprite, buffer) or its index: as 'i', an object
//       left to the reference reader to refuse;
//   'b' a switch: refused when a real that is not finite.
// A number given as a text or an object is converted as the argument getters
// convert it and checked as that number; so is each kind of integer. Values
// the getters refuse are left for them to report. The built-in itself then
// checks its own ranges.
template <size_t N>
struct ArgKinds {
  // Runs at compile time, which lets a literal such as "ib" stand directly as a template argument.
  // The closing zero of the literal is copied too, so "ib" has an N of 3.
  consteval ArgKinds(const char (&text)[N]) {  // NOLINT: written as the literal
    for (size_t k = 0; k < N; ++k) letters[k] = text[k];
  }
  // Leaves out the closing zero: "ib" counts 2 and "" counts 0.
  constexpr int32_t Count() const { return int32_t(N) - 1; }
  // Public because a class used as the type of a template argument may have only public members.
  char letters[N]{};
};

// Text of a refused number for its message: whole numbers in full.
std::string NumberText(const RValue* v) {
  char text[64];
  // Printed as an integer, since a double could not show every 64-bit number exactly.
  if (RValue_GetKind(v) == VALUE_INT64) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->v64));
  } else if (std::isfinite(v->val) && std::fabs(v->val) < 1e18 && v->val == std::trunc(v->val)) {
    // 3000000000 is shown in full here, where %g would give 3e+09 and hide which number was
    // refused. Fractions, NaN, infinities and numbers from 1e18 up take the %g branch.
    std::snprintf(text, sizeof text, "%.0f", v->val);
  } else {
    std::snprintf(text, sizeof text, "%g", v->val);
  }
  return text;
}

// Checks argument i as `kind` says. True when the call may go on; then, when
// the value had to be converted to be checked, *converted is set and *number
// holds the number (so that an object's conversion runs once).
bool CheckArg(const RValue* args, int32_t i, char kind, RValue* number, bool* converted) {
  // Points at the argument itself or, after a conversion, at *number, so the range tests below are
  // written once for both.
  const RValue* v = &args[i];
  *converted = false;
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT64: break;
    case VALUE_STRING:
    case VALUE_OBJECT:
      // A switch takes no text; a reference reader refuses an object.
      if (kind == 'b' || (kind == 'r' && RValue_GetKind(v) == VALUE_OBJECT)) return true;
      // False means that the value is no number at all. It then counts as passed, and the
      // built-in's own argument getter reports it.
      if (!Arg_ConvertToNumber(v, kind == 'n', number)) return true;
      *converted = true;
      v = number;
      break;
    default: return true;  // int32 and ref kinds hold a 32-bit value already
  }
  // For 'n' and 'b' only being finite matters; the three other letters must also fit their integer
  // range.
  const bool whole = kind == 'i' || kind == 'u' || kind == 'r';
  // Only 'u' reaches up to 4294967295; its lower bound stays at -2147483648, so a flag word can be
  // written signed or unsigned.
  const int64_t lowest = INT32_MIN, highest = kind == 'u' ? int64_t(UINT32_MAX) : int64_t(INT32_MAX);
  bool inRange = true;
  // Compared as integers, because a 64-bit value turned into a double could be rounded across a
  // bound.
  if (RValue_GetKind(v) == VALUE_INT64) {
    inRange = !whole || (v->v64 >= lowest && v->v64 <= highest);
  } else {
    const double x = v->val;
    // Has to come before the range test, and it applies to every letter, including 'b', which has
    // no range of its own.
    if (!std::isfinite(x)) {
      Runtime_Error("%s() argument %d must be a finite number, not %s", Arg_CurrentFunctionName(), i + 1,
                    NumberText(v).c_str());
      return false;
    }
    // The whole part of x is in range.
    inRange = !whole || (x > double(lowest) - 1.0 && x < double(highest) + 1.0);
  }
  // The bounds are open by almost one so that a fraction does not matter: for 'i', 2147483647.9
  // and -2147483648.5 pass because their whole parts fit, while 2147483648 is refused.
  if (!inRange) {
    Runtime_Error("%s() argument %d must be a whole number from %lld to %lld, not %s", Arg_CurrentFunctionName(),
                  i + 1, static_cast<long long>(lowest), static_cast<long long>(highest), NumberText(v).c_str());
    return false;
  }
  return true;
}

// Runs F after every argument passed its check (K); an argument past K's
// letters is checked as a number. Arguments converted to be checked reach F
// as those numbers, on a copy of the argument array.
template <ArgKinds K, TBuiltinFunction F>
void CheckedArgs(BUILTIN_PARAMS) {
  // Stays empty while no argument needs converting, so the usual call costs no allocation.
  std::vector<RValue> copy;
  for (int32_t i = 0; i < argc; ++i) {
    RValue number;
    bool converted = false;
    // The first bad argument ends the call: F is not run and `result` is not written here.
    // CheckArg reads the original array, also after the copy has been made.
    if (!CheckArg(args, i, i < K.Count() ? K.letters[i] : 'n', &number, &converted)) return;
    if (!converted) continue;
    // Bit copies: F reads them and takes no references.
    if (copy.empty()) copy.assign(args, args + argc);
    // The flags are cleared before the number takes the place of the converted argument. The copy
    // is made at the first conversion, and later ones write into the same array.
    number.flags = 0;
    copy[size_t(i)] = number;
  }
  // F sees the caller's own array unless something was converted. The copy lives until F has
  // returned.
  F(result, self, other, argc, copy.empty() ? args : copy.data());
}

// A row of the table: its argument count is the number of letters.
template <ArgKinds K, TBuiltinFunction F>
constexpr BuiltinFunctionEntry Checked(const char* name) {
  // Each pair of letters and function makes its own CheckedArgs, because a table row holds only a
  // plain function pointer and has no room for the letters. The count comes from the letters, so
  // the two cannot drift apart.
  return {name, CheckedArgs<K, F>, K.Count()};
}

// The rows in registration order: world, fixture definitions, bodies,
// joints, particles.
const BuiltinFunctionEntry kPhysicsBuiltins[] = {
    Checked<"n", F_PhysicsWorldCreate>("physics_world_create"),
    Checked<"nn", F_PhysicsWorldGravity>("physics_world_gravity"),
    Checked<"i", F_PhysicsWorldUpdateSpeed>("physics_world_update_speed"),
    Checked<"i", F_PhysicsWorldUpdateIterations>("physics_world_update_iterations"),
    Checked<"u", F_PhysicsWorldDrawDebug>("physics_world_draw_debug"),
    Checked<"b", F_PhysicsPauseEnable>("physics_pause_enable"),
    Checked<"", F_PhysicsFixtureCreate>("physics_fixture_create"),
    Checked<"i", F_PhysicsFixtureSetKinematic>("physics_fixture_set_kinematic"),
    Checked<"in", F_PhysicsFixtureSetAwake>("physics_fixture_set_awake"),
    Checked<"in", F_PhysicsFixtureSetDensity>("physics_fixture_set_density"),
    Checked<"in", F_PhysicsFixtureSetRestitution>("physics_fixture_set_restitution"),
    Checked<"in", F_PhysicsFixtureSetFriction>("physics_fixture_set_friction"),
    Checked<"ii", F_PhysicsFixtureSetCollisionGroup>("physics_fixture_set_collision_group"),
    Checked<"in", F_PhysicsFixtureSetSensor>("physics_fixture_set_sensor"),
    Checked<"in", F_PhysicsFixtureSetLinearDamping>("physics_fixture_set_linear_damping"),
    Checked<"in", F_PhysicsFixtureSetAngularDamping>("physics_fixture_set_angular_damping"),
    Checked<"in", F_PhysicsFixtureSetCircleShape>("physics_fixture_set_circle_shape"),
    Checked<"inn", F_PhysicsFixtureSetBoxShape>("physics_fixture_set_box_shape"),
    Checked<"innnn", F_PhysicsFixtureSetEdgeShape>("physics_fixture_set_edge_shape"),
    Checked<"i", F_PhysicsFixtureSetPolygonShape>("physics_fixture_set_polygon_shape"),
    Checked<"ib", F_PhysicsFixtureSetChainShape>("physics_fixture_set_chain_shape"),
    Checked<"inn", F_PhysicsFixtureAddPoint>("physics_fixture_add_point"),
    Checked<"ii", F_PhysicsFixtureBind>("physics_fixture_bind"),
    Checked<"iinn", F_PhysicsFixtureBindExt>("physics_fixture_bind_ext"),
    Checked<"i", F_PhysicsFixtureDelete>("physics_fixture_delete"),
    Checked<"nnnn", F_PhysicsApplyForce>("physics_apply_force"),
    Checked<"nnnn", F_PhysicsApplyImpulse>("physics_apply_impulse"),
    Checked<"n", F_PhysicsApplyAngularImpulse>("physics_apply_angular_impulse"),
    Checked<"nnnn", F_PhysicsApplyLocalForce>("physics_apply_local_force"),
    Checked<"nnnn", F_PhysicsApplyLocalImpulse>("physics_apply_local_impulse"),
    Checked<"n", F_PhysicsApplyTorque>("physics_apply_torque"),
    Checked<"nnnn", F_PhysicsMassProperties>("physics_mass_properties"),
    Checked<"", F_PhysicsDrawDebug>("physics_draw_debug"),
    Checked<"nnni", F_PhysicsTestOverlap>("physics_test_overlap"),
    Checked<"ii", F_PhysicsRemoveFixture>("physics_remove_fixture"),
    Checked<"i", F_PhysicsGetFriction>("physics_get_friction"),
    Checked<"i", F_PhysicsGetDensity>("physics_get_density"),
    Checked<"i", F_PhysicsGetRestitution>("physics_get_restitution"),
    Checked<"in", F_PhysicsSetFriction>("physics_set_friction"),
    Checked<"in", F_PhysicsSetDensity>("physics_set_density"),
    Checked<"in", F_PhysicsSetRestitution>("physics_set_restitution"),
    Checked<"iinnnnb", F_PhysicsJointDistanceCreate>("physics_joint_distance_create"),
    Checked<"iinnnnnb", F_PhysicsJointRopeCreate>("physics_joint_rope_create"),
    Checked<"iinnnnbnnbb", F_PhysicsJointRevoluteCreate>("physics_joint_revolute_create"),
    Checked<"iinnnnnnbnnbb", F_PhysicsJointPrismaticCreate>("physics_joint_prismatic_create"),
    Checked<"iinnnnnnnnnb", F_PhysicsJointPulleyCreate>("physics_joint_pulley_create"),
    Checked<"iinnnnbnnnnb", F_PhysicsJointWheelCreate>("physics_joint_wheel_create"),
    Checked<"iiiin", F_PhysicsJointGearCreate>("physics_joint_gear_create"),
    Checked<"iinnnnnb", F_PhysicsJointWeldCreate>("physics_joint_weld_create"),
    Checked<"iinnnnb", F_PhysicsJointFrictionCreate>("physics_joint_friction_create"),
    Checked<"ib", F_PhysicsJointEnableMotor>("physics_joint_enable_motor"),
    Checked<"ii", F_PhysicsJointGetValue>("physics_joint_get_value"),
    Checked<"iin", F_PhysicsJointSetValue>("physics_joint_set_value"),
    Checked<"i", F_PhysicsJointDelete>("physics_joint_delete"),
    Checked<"unnnnuni", F_PhysicsParticleCreate>("physics_particle_create"),
    Checked<"i", F_PhysicsParticleDelete>("physics_particle_delete"),
    Checked<"nnn", F_PhysicsParticleDeleteRegionCircle>("physics_particle_delete_region_circle"),
    Checked<"nnnn", F_PhysicsParticleDeleteRegionBox>("physics_particle_delete_region_box"),
    Checked<"i", F_PhysicsParticleDeleteRegionPoly>("physics_particle_delete_region_poly"),
    Checked<"iu", F_PhysicsParticleSetFlags>("physics_particle_set_flags"),
    Checked<"iu", F_PhysicsParticleSetCategoryFlags>("physics_particle_set_category_flags"),
    Checked<"uiri", F_PhysicsParticleDraw>("physics_particle_draw"),
    Checked<"uirinnnun", F_PhysicsParticleDrawExt>("physics_particle_draw_ext"),
    Checked<"", F_PhysicsParticleCount>("physics_particle_count"),
    Checked<"ru", F_PhysicsParticleGetData>("physics_particle_get_data"),
    Checked<"iru", F_PhysicsParticleGetDataParticle>("physics_particle_get_data_particle"),
    Checked<"uunnnnnnunni", F_PhysicsParticleGroupBegin>("physics_particle_group_begin"),
    Checked<"nn", F_PhysicsParticleGroupCircle>("physics_particle_group_circle"),
    Checked<"nnn", F_PhysicsParticleGroupBox>("physics_particle_group_box"),
    Checked<"n", F_PhysicsParticleGroupPolygon>("physics_particle_group_polygon"),
    Checked<"nnn", F_PhysicsParticleGroupAddPoint>("physics_particle_group_add_point"),
    Checked<"", F_PhysicsParticleGroupEnd>("physics_particle_group_end"),
    Checked<"ii", F_PhysicsParticleGroupJoin>("physics_particle_group_join"),
    Checked<"i", F_PhysicsParticleGroupDelete>("physics_particle_group_delete"),
    Checked<"i", F_PhysicsParticleGroupCount>("physics_particle_group_count"),
    Checked<"iru", F_PhysicsParticleGroupGetData>("physics_particle_group_get_data"),
    Checked<"i", F_PhysicsParticleGroupGetMass>("physics_particle_group_get_mass"),
    Checked<"i", F_PhysicsParticleGroupGetInertia>("physics_particle_group_get_inertia"),
    Checked<"i", F_PhysicsParticleGroupGetCentreX>("physics_particle_group_get_centre_x"),
    Checked<"i", F_PhysicsParticleGroupGetCentreY>("physics_particle_group_get_centre_y"),
    Checked<"i", F_PhysicsParticleGroupGetVelX>("physics_particle_group_get_vel_x"),
    Checked<"i", F_PhysicsParticleGroupGetVelY>("physics_particle_group_get_vel_y"),
    Checked<"i", F_PhysicsParticleGroupGetAngVel>("physics_particle_group_get_ang_vel"),
    Checked<"i", F_PhysicsParticleGroupGetX>("physics_particle_group_get_x"),
    Checked<"i", F_PhysicsParticleGroupGetY>("physics_particle_group_get_y"),
    Checked<"i", F_PhysicsParticleGroupGetAngle>("physics_particle_group_get_angle"),
    Checked<"iu", F_PhysicsParticleSetGroupFlags>("physics_particle_set_group_flags"),
    Checked<"i", F_PhysicsParticleGetGroupFlags>("physics_particle_get_group_flags"),
    Checked<"", F_PhysicsParticleGetMaxCount>("physics_particle_get_max_count"),
    Checked<"", F_PhysicsParticleGetRadius>("physics_particle_get_radius"),
    Checked<"", F_PhysicsParticleGetDensity>("physics_particle_get_density"),
    Checked<"", F_PhysicsParticleGetDamping>("physics_particle_get_damping"),
    Checked<"", F_PhysicsParticleGetGravityScale>("physics_particle_get_gravity_scale"),
    Checked<"i", F_PhysicsParticleSetMaxCount>("physics_particle_set_max_count"),
    Checked<"n", F_PhysicsParticleSetRadius>("physics_particle_set_radius"),
    Checked<"n", F_PhysicsParticleSetDensity>("physics_particle_set_density"),
    Checked<"n", F_PhysicsParticleSetDamping>("physics_particle_set_damping"),
    Checked<"n", F_PhysicsParticleSetGravityScale>("physics_particle_set_gravity_scale"),
};

}  // namespace
}  // namespace Function_Physics

CInstance* Physics_FindInstance(int32_t value, CInstance* self, CInstance* other) {
  // The special numbers are taken first; self and other come back as they are, even when they are
  // null.
  if (value == -1) return self;
  if (value == -2) return other;
  // Numbers from kFirstInstanceId up are instance ids, and lower ones are tried as object indexes.
  if (value >= kFirstInstanceId) return Instance_FindById(value);
  CObject* object = Object_Get(value);
  // An unknown object and one without instances give the same null, which the joint creators
  // report as an instance that cannot be found.
  if (!object || !object->m_directInstances.m_pHead) return nullptr;
  // With several instances of the object only the first in its list is used, so naming an object
  // is exact only when it has a single instance.
  return object->m_directInstances.m_pHead->m_pValue;
}

// Adds the rows with their checking wrappers, so a script call reaches a built-in only after its
// arguments have passed CheckedArgs.
void Physics_RegisterFunctions() { Function_AddTable(Function_Physics::kPhysicsBuiltins); }
