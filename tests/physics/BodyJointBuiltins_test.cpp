// The body and joint built-ins: which check speaks first, forces that wake,
// bound-fixture values by id, removal per target, overlap at a placed
// transform, the joint creators' messages, and values by code.
#include "physics/PhysicsFixtures.h"

namespace BodyJointBuiltins_test {
namespace {

using physicstest::Arg;

// Both texts are searched for as substrings of the error log, so whatever the runtime prints
// around them does not matter. The joint creators write "An instance" where this says "The
// instance", so kNoBody does not match their message.
constexpr char kNoBody[] = "The instance does not have an associated physics representation";
constexpr char kNoWorld[] = "The current room does not have a physics world representation";

// Loads two objects but makes no world: a test has to call MakeWorld before Box can bind a
// fixture. Instances of object 1 stay without a body except in OverlapAtAPlacedTransform, where
// one is the target.
class BodyJointBuiltins : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_body");
    f.add("o_bare");
    Load(f);
  }
  bool Has(const char* text) const { return Errors().find(text) != std::string::npos; }
  // Errors pile up from call to call. A loop that looks for a message must clear first, or text
  // left by an earlier case would satisfy it.
  void Clear() { m_errors.Clear(); }
  // Returns a snapshot, so ask again after every change. The check is EXPECT_TRUE because
  // googletest's ASSERT macros cannot be used in a function that returns a value.
  PhysicsBodyState State(CInstance* i) {
    PhysicsBodyState s;
    EXPECT_TRUE(PhysicsObject_GetBodyState(i->m_pPhysicsObject, &s));
    return s;
  }
  // Runs `call` with the room's world taken away for its duration.
  template <typename F>
  void WithoutWorld(F call) {
    // Swaps the room's pointer and nothing else; the world and its bodies live on. An ASSERT that
    // fails inside `call` returns from the lambda alone, so the pointer is still put back.
    CPhysicsWorld* saved = room.m_pPhysicsWorld;
    room.m_pPhysicsWorld = nullptr;
    call();
    room.m_pPhysicsWorld = saved;
  }
};

// Each built-in's first complaint when the body, the world or both are
// missing.
TEST_F(BodyJointBuiltins, WhichCheckSpeaksFirst) {
  CInstance* bare = Make(1);
  struct Case {
    const char* name;
    std::vector<Arg> args;
    bool withBody;
    const char* message;  // null: none
  };
  // The rows without a body lack the world too, so their message shows which check comes first:
  // forces and density name the body, debug drawing the world. The rows with a body show whether a
  // world check follows at all.
  const std::vector<Case> cases = {
      {"physics_apply_force", {0, 0, 1, 1}, false, kNoBody},
      {"physics_apply_local_impulse", {0, 0, 1, 1}, false, kNoBody},
      {"physics_draw_debug", {}, false, kNoWorld},
      {"physics_get_density", {0}, false, kNoBody},
      {"physics_apply_force", {0, 0, 1, 1}, true, kNoWorld},
      {"physics_mass_properties", {1, 0, 0, 1}, true, kNoWorld},
      {"physics_apply_torque", {5}, true, nullptr},  // no world check
      {"physics_set_friction", {0, 1}, true, nullptr},
  };
  // The world must exist while Box binds the fixture; WithoutWorld then hides it around each call.
  MakeWorld(0.1f);
  CInstance* body = Make(0, 50, 50);
  Box(body, 5, 5, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.withBody ? " with a body" : " without"));
    Clear();
    WithoutWorld([&] { Call(c.name, c.args, c.withBody ? body : bare); });
    if (c.message) {
      EXPECT_TRUE(Has(c.message)) << Errors();
      // The world's complaint has to stand alone, without a second one about the body.
      if (std::string(c.message) == kNoWorld) {
        EXPECT_FALSE(Has(kNoBody));
      }
    } else {
      EXPECT_EQ(Errors(), "");
    }
  }
}

TEST_F(BodyJointBuiltins, ForcesMoveDynamicBodiesAndWakeThem) {
  MakeWorld(0.1f);
  CInstance* sleeper = Make(0, 0, 0);
  Box(sleeper, 5, 5, 1, /*awake=*/false);
  CInstance* wall = Make(0, 200, 0);
  Box(wall, 5, 5, 0);
  // Without this, the wake check below would also pass for a body that had been awake from the
  // start.
  ASSERT_FALSE(State(sleeper).awake);
  Call("physics_apply_impulse", {0, 0, 2, 0}, sleeper);
  // Woken, and moving before any step.
  EXPECT_TRUE(State(sleeper).awake);
  // An impulse changes the velocity at once, whereas a force would show nothing until a step had
  // run.
  EXPECT_GT(State(sleeper).vx, 0.0f);
  // A static body is left where it is.
  Call("physics_apply_force", {200, 0, 1000, 0}, wall);
  Call("physics_apply_angular_impulse", {50}, wall);
  Step(10);
  // Body state is in metres: 200 pixels at scale 0.1 is 20.
  EXPECT_EQ(State(wall).x, 20.0f);
  EXPECT_EQ(State(wall).angularVelocity, 0.0f);
  // A local impulse off the centre spins the body as well as pushing it.
  CInstance* spun = Make(0, 0, 300);
  Box(spun, 10, 10, 1);
  // The point lies on the local y axis and the push runs along x, so the push misses the centre
  // and turns the body. At (10, 0) the same push would pass through the centre and cause no spin.
  Call("physics_apply_local_impulse", {0, 10, 1, 0}, spun);
  EXPECT_NE(State(spun).angularVelocity, 0.0f);
  EXPECT_GT(State(spun).vx, 0.0f);
  EXPECT_EQ(Errors(), "");
}

TEST_F(BodyJointBuiltins, MassPropertiesUntilTheDensityChanges) {
  MakeWorld(0.1f);
  CInstance* i = Make(0, 0, 0);
  const int32_t fixture = Box(i, 10, 10, 1);  // 2 m x 2 m: mass 4
  EXPECT_NEAR(State(i).mass, 4.0f, 1e-4);
  // Replaces the computed mass of 4 with 10 but leaves the fixture's density at 1. The override
  // lasts until the next recomputation.
  Call("physics_mass_properties", {10, 0, 0, 50}, i);
  EXPECT_NEAR(State(i).mass, 10.0f, 1e-4);
  // A new density recomputes the mass from the fixtures.
  Call("physics_set_density", {fixture, 2}, i);
  // Area 4 times the new density 2 gives 8; the 10 set by hand is lost.
  EXPECT_NEAR(State(i).mass, 8.0f, 1e-4);
}

TEST_F(BodyJointBuiltins, BoundFixtureValuesById) {
  MakeWorld(0.1f);
  CInstance* i = Make(0, 0, 0);
  const int32_t id = Box(i, 5, 5, 1);
  // A friction of -1 reads back as 0, and the empty log checked further down shows that it is not
  // reported.
  EXPECT_EQ(Call("physics_set_friction", {id, -1}, i), 0);
  EXPECT_EQ(Call("physics_get_friction", {id}, i), 0);
  Call("physics_set_restitution", {id, 0.25}, i);
  // 0.25 has an exact binary form, so it survives float storage and can be compared without a
  // tolerance.
  EXPECT_EQ(Call("physics_get_restitution", {id}, i), 0.25);
  EXPECT_EQ(Call("physics_get_density", {id}, i), 1);
  // An id the body never gave: 0, not -1, and no message.
  EXPECT_EQ(Call("physics_get_density", {id + 7}, i), 0);
  EXPECT_EQ(Errors(), "");
  // No body at all: -1 with the message.
  EXPECT_EQ(Call("physics_get_density", {id}, Make(1)), -1);
  EXPECT_TRUE(Has(kNoBody));
}

TEST_F(BodyJointBuiltins, RemoveFixtureReportsTheLastBody) {
  MakeWorld(0.1f);
  // Two instances, so that target 1 walks over several and finds no body on any of them.
  Make(1);
  Make(1);
  CInstance* i = Make(0, 0, 0);
  const int32_t id = Box(i, 5, 5, 1);
  // Instances without bodies: -1; a body without the id: 0; with it: 1.
  EXPECT_EQ(Call("physics_remove_fixture", {1, id}, i), -1);
  EXPECT_EQ(Call("physics_remove_fixture", {i->id, id + 1}, i), 0);
  // Target 0 is an object index here, and `i` is its one instance.
  EXPECT_EQ(Call("physics_remove_fixture", {0, id}, i), 1);
  EXPECT_EQ(PhysicsObject_LibraryFixtureCount(i->m_pPhysicsObject, id), 0);
  // -1 means the caller. The fixture went in the call before, so the body is found but the id is
  // not.
  EXPECT_EQ(Call("physics_remove_fixture", {-1, id}, i), 0);
  EXPECT_EQ(Errors(), "");
  // The result is -1 again, as for targets without bodies; the message is what tells the two
  // apart.
  WithoutWorld([&] { EXPECT_EQ(Call("physics_remove_fixture", {-1, id}, i), -1); });
  EXPECT_TRUE(Has("Cannot bind a fixture if no physics world exists for the current room"));
}

TEST_F(BodyJointBuiltins, OverlapAtAPlacedTransform) {
  MakeWorld(0.1f);
  CInstance* rod = Make(0, 0, 0);
  Box(rod, 50, 5, 0);  // 100 x 10 pixels
  // Covers x 95 to 105 and y 35 to 45. The rod placed at (100, 0) reaches y 5 when lying flat and
  // y 50 when upright.
  CInstance* target = Make(1, 100, 40);
  Box(target, 5, 5, 0);
  const int32_t object = 1;
  struct Case {
    double x, y, angle;
    double want;
  };
  // Lying along x the rod misses the target 40 pixels below; turned 90
  // degrees it reaches it; placed on it, it overlaps at any angle.
  for (const Case& c : std::vector<Case>{{100, 0, 0, 0}, {100, 0, 90, 1}, {100, 0, -90, 1}, {100, 40, 0, 1},
                                         {400, 400, 45, 0}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " at " << c.angle);
    EXPECT_EQ(Call("physics_test_overlap", {c.x, c.y, c.angle, object}, rod), c.want);
  }
  // -1 is the caller itself where it stands.
  EXPECT_EQ(Call("physics_test_overlap", {0, 0, 0, -1}, rod), 1);
  // The trial shape spans x 950 to 1050 while the rod itself still spans -50 to 50. The transform
  // given is thus a trial one, and the earlier calls have not moved the body.
  EXPECT_EQ(Call("physics_test_overlap", {1000, 0, 0, -1}, rod), 0);
  EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Joints

class JointBuiltins : public BodyJointBuiltins {
 protected:
  // The order matters: the base class loads the objects that Make needs, and the world must be
  // there before Box.
  void SetUp() override {
    BodyJointBuiltins::SetUp();
    MakeWorld(0.1f);
    a = Make(0, 0, 0);
    b = Make(0, 100, 0);
    Box(a, 5, 5, 1);
    Box(b, 5, 5, 1);
  }
  // The anchor (50, 0) lies midway between the two bodies. The limits are in degrees, and the 1
  // after them switches the limit on, which code 21 reads back. The result is the joint's id, or
  // -1 if none was made.
  double Revolute(CInstance* x, CInstance* y, double lower, double upper) {
    return Call("physics_joint_revolute_create", {x->id, y->id, 50, 0, lower, upper, 1, 0, 0, 0, 0});
  }
  // The anchors (0, 0) and (100, 0) are the centres of `a` and `b`, so the joint starts 100 pixels
  // long.
  double Distance(CInstance* x, CInstance* y) {
    return Call("physics_joint_distance_create", {x->id, y->id, 0, 0, 100, 0, 0});
  }
  CInstance* a = nullptr;
  CInstance* b = nullptr;
};

TEST_F(JointBuiltins, MissingInstancesNameTheArgument) {
  struct Case {
    double first, second;
    const char* message;
  };
  // In the last row both instances are missing and the message names the first, so the arguments
  // are looked up in order.
  for (const Case& c : std::vector<Case>{{-3, double(a->id), "Unable to find instance: -3"},
                                         {double(a->id), 999, "Unable to find instance: 999"},
                                         {250000, 250001, "Unable to find instance: 250000"}}) {
    Clear();
    EXPECT_EQ(Call("physics_joint_weld_create", {c.first, c.second, 0, 0, 0, 0, 0, 0}), -1);
    EXPECT_TRUE(Has(c.message)) << Errors();
  }
}

TEST_F(JointBuiltins, MissingBodiesGiveTheCreatorsOwnPrefix) {
  CInstance* bare = Make(1, 10, 10);
  struct Case {
    const char* name;
    int count;
    const char* prefix;
  };
  // The prefix has its own column because the rope creator's message begins with
  // physics_rope_distance_create, which is not the name it is called by.
  const std::vector<Case> cases = {
      {"physics_joint_distance_create", 7, "physics_joint_distance_create"},
      {"physics_joint_rope_create", 8, "physics_rope_distance_create"},
      {"physics_joint_revolute_create", 11, "physics_joint_revolute_create"},
      {"physics_joint_prismatic_create", 13, "physics_joint_prismatic_create"},
      {"physics_joint_pulley_create", 12, "physics_joint_pulley_create"},
      {"physics_joint_wheel_create", 12, "physics_joint_wheel_create"},
      {"physics_joint_gear_create", 5, "physics_joint_gear_create"},
      {"physics_joint_weld_create", 8, "physics_joint_weld_create"},
      {"physics_joint_friction_create", 7, "physics_joint_friction_create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros fill the remaining arguments. For the gear this means joint ids of 0, and the missing
    // body is reported all the same.
    std::vector<Arg> args(size_t(c.count), Arg(0));
    args[0] = Arg(a->id);
    args[1] = Arg(bare->id);
    Clear();
    EXPECT_EQ(Call(c.name, args), -1);
    EXPECT_TRUE(Has((std::string(c.prefix) + ": An instance does not have an associated physics representation").c_str()))
        << Errors();
    // Without a world the world's message takes its place.
    Clear();
    WithoutWorld([&] { EXPECT_EQ(Call(c.name, args), -1); });
    EXPECT_TRUE(Has(kNoWorld)) << Errors();
    EXPECT_FALSE(Has("An instance does not"));
  }
}

TEST_F(JointBuiltins, ValuesByCode) {
  const double revolute = Revolute(a, b, -45, 30);
  ASSERT_GT(revolute, 0);
  struct Case {
    int code;
    double want;
  };
  // The first three rows read back what Revolute was given: lower limit, upper limit and limit
  // switch. Code -1 reads as 0 without an error.
  for (const Case& c : std::vector<Case>{{19, -45}, {20, 30}, {21, 1}, {8, 0}, {11, 0}, {25, 0}, {-1, 0}}) {
    SCOPED_TRACE(c.code);
    EXPECT_NEAR(Call("physics_joint_get_value", {revolute, c.code}), c.want, 1e-4);
  }
  // Codes 19 and 20 write degrees; code 21 tests above 0.5.
  Call("physics_joint_set_value", {revolute, 19, -90});
  EXPECT_NEAR(Call("physics_joint_get_value", {revolute, 19}), -90, 1e-4);
  // The limit was on, so reading 0 proves that 0.5 was written as off; 0.51 then turns it on
  // again.
  Call("physics_joint_set_value", {revolute, 21, 0.5});
  EXPECT_EQ(Call("physics_joint_get_value", {revolute, 21}), 0);
  Call("physics_joint_set_value", {revolute, 21, 0.51});
  EXPECT_EQ(Call("physics_joint_get_value", {revolute, 21}), 1);
  // Distance: code 15 reads pixels, writes metres.
  const double distance = Distance(a, b);
  EXPECT_NEAR(Call("physics_joint_get_value", {distance, 15}), 100, 1e-3);
  // Writes 5 metres, which reads back as 5 / 0.1 = 50 pixels.
  Call("physics_joint_set_value", {distance, 15, 5});
  EXPECT_NEAR(Call("physics_joint_get_value", {distance, 15}), 50, 1e-3);
  EXPECT_EQ(Errors(), "");
}

TEST_F(JointBuiltins, ValuesPastTheLibrarysChecksAreStoredAllTheSame) {
  const double revolute = Revolute(a, b, -45, 30);
  // The values 5 and 7 differ so that the reads below show which code belongs to which: 24 gives 5
  // and 23 gives 7.
  const double friction = Call("physics_joint_friction_create", {a->id, b->id, 0, 0, 5, 7, 0});
  ASSERT_GT(friction, 0);
  struct Case {
    double joint;
    int code;
    double value;  // breaks the library's check: lower <= upper, or at least 0
  };
  // The first row puts the lower limit at 60, above the upper 30. The second then puts the upper
  // at -90, below that 60.
  const Case cases[] = {{revolute, 19, 60}, {revolute, 20, -90}};
  // The silent pass must come first, since the loop never takes the assert handler out again.
  for (bool debug : {false, true}) {
    if (debug) Physics_InstallAssertHandler();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << (debug ? " in debug mode" : ""));
      m_errors.Clear();
      // The debug pass adds 1, writing 61 and -89. Otherwise the value left by the first pass
      // would hide a write that was dropped.
      Call("physics_joint_set_value", {c.joint, c.code, c.value + (debug ? 1 : 0)});
      EXPECT_NEAR(Call("physics_joint_get_value", {c.joint, c.code}), c.value + (debug ? 1 : 0), 1e-4);
      // In debug mode the failed check is a script error; otherwise silence.
      EXPECT_EQ(Errors().empty(), !debug) << Errors();
    }
    // A friction joint's limits below 0 are outside the built-in's own
    // range: refused in either mode, the limits kept.
    for (int code : {23, 24}) {
      m_errors.Clear();
      Call("physics_joint_set_value", {friction, code, -2});
      EXPECT_NE(Errors().find("physics_joint_set_value() "), std::string::npos) << Errors();
      EXPECT_EQ(Call("physics_joint_get_value", {friction, code}), code == 23 ? 7 : 5);
    }
  }
  // The joints step with what was stored.
  Step(30);
  PhysicsBodyState st;
  ASSERT_TRUE(PhysicsObject_GetBodyState(b->m_pPhysicsObject, &st));
  // No position is expected, just that contradictory limits do not turn the state into NaN or
  // infinity.
  EXPECT_TRUE(std::isfinite(st.x) && std::isfinite(st.y) && std::isfinite(st.angle));
}

TEST_F(JointBuiltins, ARevoluteJointWithLowerAboveUpperIsMadeAndSteps) {
  // Gravity loads the joint, so its limits are put to work while stepping.
  Call("physics_world_gravity", {0, 10});
  // Here the creator itself receives the reversed limits, and both must read back as given,
  // neither swapped nor clamped.
  const double revolute = Revolute(a, b, 30, -30);
  ASSERT_GT(revolute, 0);
  EXPECT_NEAR(Call("physics_joint_get_value", {revolute, 19}), 30, 1e-4);
  EXPECT_NEAR(Call("physics_joint_get_value", {revolute, 20}), -30, 1e-4);
  Step(120);
  PhysicsBodyState st;
  ASSERT_TRUE(PhysicsObject_GetBodyState(b->m_pPhysicsObject, &st));
  EXPECT_TRUE(std::isfinite(st.x) && std::isfinite(st.y) && std::isfinite(st.angle));
  EXPECT_EQ(Errors(), "");
}

TEST_F(JointBuiltins, GearsOnlyCoupleRevoluteOrPrismaticJoints) {
  CInstance* c = Make(0, 200, 0);
  Box(c, 5, 5, 1);
  const double d1 = Distance(a, b);
  const double d2 = Distance(b, c);
  // Both joints exist but neither is of a kind a gear accepts. The next attempt has one that fits,
  // which is still not enough.
  EXPECT_EQ(Call("physics_joint_gear_create", {a->id, c->id, d1, d2, 1}), -1);
  const double r = Revolute(a, b, -10, 10);
  EXPECT_EQ(Call("physics_joint_gear_create", {a->id, c->id, r, d2, 1}), -1);
  // A joint of the wrong kind is refused silently with -1; an id that names no joint gives -1 and
  // a message.
  EXPECT_EQ(Errors(), "");
  // A joint id that names nothing.
  EXPECT_EQ(Call("physics_joint_gear_create", {a->id, c->id, r, 9999, 1}), -1);
  EXPECT_TRUE(Has("A joint does not exist"));
}

TEST_F(JointBuiltins, OneInstanceTwiceMakesNoJoint) {
  EXPECT_EQ(Call("physics_joint_weld_create", {a->id, a->id, 0, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(Call("physics_joint_revolute_create", {a->id, a->id, 50, 0, -10, 10, 1, 0, 0, 0, 0}), -1);
  Step(2);
  // The refused joints leave the world with the bodies of `a` and `b`, and it still steps.
  EXPECT_EQ(PhysicsWorld_BodyCount(World()), 2);
}

TEST_F(JointBuiltins, JointFunctionsOnGoneJoints) {
  const double id = Revolute(a, b, -10, 10);
  Call("physics_joint_enable_motor", {id, 1});
  Call("physics_joint_set_value", {id, 7, 2});
  EXPECT_NEAR(Call("physics_joint_get_value", {id, 7}), 2, 1e-6);
  Call("physics_joint_delete", {id});
  EXPECT_EQ(Errors(), "");
  // Deleting again says nothing; the others report the missing joint.
  Call("physics_joint_delete", {id});
  EXPECT_EQ(Errors(), "");
  // A value read from a missing joint is 0, not the 2 stored before the deletion.
  EXPECT_EQ(Call("physics_joint_get_value", {id, 7}), 0);
  EXPECT_TRUE(Has("A joint does not exist"));
  Clear();
  // Deleting a gone joint is silent only while there is a world; the world check still speaks.
  WithoutWorld([&] { Call("physics_joint_delete", {id}); });
  EXPECT_TRUE(Has(kNoWorld));
}

}  // namespace
}  // namespace BodyJointBuiltins_test
