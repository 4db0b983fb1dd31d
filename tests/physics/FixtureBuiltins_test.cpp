// Fixture definitions and their built-ins: ids, the point list, convexity,
// the stored values, and binding to targets.
#include "physics/PhysicsFixtures.h"

namespace FixtureBuiltins_test {
namespace {

using physicstest::Arg;

// Drives the physics fixture built-ins by name, as a script would, and checks their effect from
// three sides: the returned number, the collected error text, and the state read straight from the
// definition or the bound body. A test creates a definition, gives it a shape and values, and may
// then bind it to instances, which gives their bodies fixtures of their own. The error text
// accumulates over a test, so a check for silence holds for every call since the last clear. Setup
// leaves two objects and a room world at 0.1 metre a pixel, which the shape lengths and body
// positions below rely on.
class FixtureBuiltins : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    // The order of adding gives the object indices used below: o_thing is 0 and o_empty is 1. No
    // test makes an instance of index 1.
    f.add("o_thing");
    f.add("o_empty");
    Load(f);
    MakeWorld(0.1f);
  }
  // The definition behind a built-in's id.
  static CPhysicsFixture* Def(double id) { return PhysicsFixture_Find(static_cast<int32_t>(id)); }
};

// The deleted id is the newest one, the case where a counter derived from the live definitions
// would hand it out again. The next id is still b + 1, so a stale id cannot reach a newer
// definition.
TEST_F(FixtureBuiltins, IdsCountOnAndAreNeverGivenAgain) {
  const double a = Call("physics_fixture_create", {});
  const double b = Call("physics_fixture_create", {});
  EXPECT_EQ(b, a + 1);
  Call("physics_fixture_delete", {b});
  EXPECT_EQ(Def(b), nullptr);
  EXPECT_EQ(Call("physics_fixture_create", {}), b + 1);
  // Deleting what is gone does nothing and says nothing.
  Call("physics_fixture_delete", {b});
  EXPECT_EQ(Errors(), "");
}

TEST_F(FixtureBuiltins, StoredValues) {
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_friction", {id, -0.5});
  // The group is kept in 16 bits, so a larger number wraps: 70000 - 65536 = 4464.
  Call("physics_fixture_set_collision_group", {id, 70000});
  Call("physics_fixture_set_density", {id, 2.5});
  Call("physics_fixture_set_sensor", {id, 1});
  Call("physics_fixture_set_kinematic", {id});
  // The negative friction was clamped to zero without being refused.
  EXPECT_EQ(Def(id)->friction, 0.0f);
  EXPECT_EQ(Def(id)->groupIndex, 4464);
  EXPECT_EQ(Def(id)->density, 2.5f);
  EXPECT_TRUE(Def(id)->sensor);
  EXPECT_TRUE(Def(id)->kinematic);
  Call("physics_fixture_set_friction", {12345, 1});
  EXPECT_NE(Errors().find("The physics fixture does not exist"), std::string::npos);
}

// Points one by one: (expected accepted, message) after each.
TEST_F(FixtureBuiltins, PolygonPointsAreCheckedForConvexity) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> points;
    size_t kept;          // points in the list at the end
    bool concaveMessage;  // the definition's own message came first
  };
  // With y pointing down, a clockwise turn has a positive cross product. The first case gives 10 *
  // 10 - 0 * 0 = 100, the second 10 * -10 - 10 * 0 = -100. In the last, the turn at (15, 5) is -5
  // * -5 - -15 * -15 = -200, against the turns before it.
  const Case cases[] = {
      {"clockwise on screen", {{0, 0}, {10, 0}, {10, 10}}, 3, false},
      {"anti-clockwise", {{0, 0}, {10, 10}, {10, 0}}, 3, true},
      {"concave fourth", {{0, 0}, {20, 0}, {20, 20}, {15, 5}}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages of the previous case would otherwise satisfy the searches below.
    m_errors.Clear();
    const double id = Call("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {id});
    for (auto [x, y] : c.points) Call("physics_fixture_add_point", {id, x, y});
    // A point that breaks convexity is reported but stays in the list, so the count includes it.
    EXPECT_EQ(Def(id)->points.size(), c.kept);
    const std::string e = Errors();
    const size_t concave = e.find("is concave or ordered anti-clockwise");
    const size_t general = e.find("The fixture must be a polygon shape, convex, ordered clockwise");
    EXPECT_EQ(concave != std::string::npos, c.concaveMessage);
    EXPECT_EQ(general != std::string::npos, c.concaveMessage);
    if (c.concaveMessage) {
      // The definition's specific message must precede the built-in's general one.
      EXPECT_LT(concave, general);
    }
  }
}

TEST_F(FixtureBuiltins, PointLimitsAndRefusals) {
  // Eight polygon points are taken, the ninth refused with one message.
  const double poly = Call("physics_fixture_create", {});
  Call("physics_fixture_set_polygon_shape", {poly});
  for (int k = 0; k < 8; ++k) {
    // Growing angles run clockwise on screen because y points down, so all eight points pass the
    // convexity check.
    const double a = 2 * 3.14159265 * k / 8;
    Call("physics_fixture_add_point", {poly, 100 * std::cos(a), 100 * std::sin(a)});
  }
  EXPECT_EQ(Errors(), "");
  // The centre would also make the outline concave. That no such message appears shows that the
  // count is checked before convexity.
  Call("physics_fixture_add_point", {poly, 0, 0});
  EXPECT_EQ(Def(poly)->points.size(), 8u);
  EXPECT_NE(Errors().find("no more than 8 points"), std::string::npos);
  EXPECT_EQ(Errors().find("concave"), std::string::npos);

  // A chain's list grows 8 -> 12 -> 18 -> 27 and takes any number.
  const double chain = Call("physics_fixture_create", {});
  Call("physics_fixture_set_chain_shape", {chain, 0});
  // Starts with the capacity before any point, then records each change, so the list holds the
  // growth steps in order. Each new capacity is half as large again as the last, and only the
  // first four are compared.
  std::vector<int32_t> capacities{Def(chain)->pointCapacity};
  for (int k = 0; k < 100; ++k) {
    Call("physics_fixture_add_point", {chain, k * 10, 0});
    if (Def(chain)->pointCapacity != capacities.back()) capacities.push_back(Def(chain)->pointCapacity);
  }
  EXPECT_EQ(Def(chain)->points.size(), 100u);
  EXPECT_EQ(std::vector<int32_t>(capacities.begin(), capacities.begin() + 4), (std::vector<int32_t>{8, 12, 18, 27}));

  // No shape: the definition's message, then the built-in's; a box, a
  // circle and an edge take no point.
  m_errors.Clear();
  const double bare = Call("physics_fixture_create", {});
  Call("physics_fixture_add_point", {bare, 1, 1});
  // A missing first message makes find return npos, the largest value, so the comparison then
  // fails.
  EXPECT_LT(Errors().find("physics_fixture_add_point called without shape having been set"),
            Errors().find("The fixture must be a polygon shape"));
  const double box = Call("physics_fixture_create", {});
  Call("physics_fixture_set_box_shape", {box, 10, 10});
  Call("physics_fixture_add_point", {box, 1, 1});
  EXPECT_TRUE(Def(box)->points.empty());
  EXPECT_TRUE(Def(box)->box);

  // Setting a polygon over a chain starts an empty list.
  Call("physics_fixture_set_polygon_shape", {chain});
  // The hundred chain points are dropped and the capacity returns to its starting 8.
  EXPECT_TRUE(Def(chain)->points.empty());
  EXPECT_EQ(Def(chain)->pointCapacity, 8);
}

TEST_F(FixtureBuiltins, ShapesWithLengthsNeedAWorldAndKeepTheOldShapeWithout) {
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_circle_shape", {id, 50});
  // 50 pixels at 0.1 metre a pixel are stored as 5 metres; the conversion is why setting a length
  // needs the world.
  EXPECT_FLOAT_EQ(Def(id)->radius, 5.0f);
  PhysicsWorld_Destroy(room.m_pPhysicsWorld);
  // The room's pointer is cleared along with the world, so the next call finds no world rather
  // than a destroyed one.
  room.m_pPhysicsWorld = nullptr;
  Call("physics_fixture_set_box_shape", {id, 10, 10});
  // The refused box leaves the earlier circle in place, so the definition is still usable.
  EXPECT_EQ(Def(id)->kind, PhysicsShapeKind::Circle);
  EXPECT_NE(Errors().find("The current room does not have a physics world representation"), std::string::npos);
}

TEST_F(FixtureBuiltins, BindingFindsItsTargets) {
  CInstance* self = Make(0, 100, 100);
  CInstance* second = Make(0, 200, 100);
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_box_shape", {id, 10, 10});
  Call("physics_fixture_set_density", {id, 1});

  // -2 is the caller, not the other instance of a collision.
  EXPECT_EQ(Call("physics_fixture_bind", {id, -2}, self), 0);
  EXPECT_NE(self->m_pPhysicsObject, nullptr);
  EXPECT_EQ(second->m_pPhysicsObject, nullptr);
  // The object target binds both; the result is the last binding's id.
  EXPECT_GE(Call("physics_fixture_bind", {id, 0}, self), 0);
  EXPECT_EQ(PhysicsObject_LibraryFixtureCount(self->m_pPhysicsObject, 1), 1);
  PhysicsBodyState s;
  ASSERT_TRUE(PhysicsObject_GetBodyState(second->m_pPhysicsObject, &s));
  // Type 2 is Box2D's dynamic body, and x is 200 pixels * 0.1 = 20 metres.
  EXPECT_EQ(s.type, 2);
  EXPECT_FLOAT_EQ(s.x, 20.0f);

  // No live instance: -1 without a message. Dead instances are skipped.
  EXPECT_EQ(Call("physics_fixture_bind", {id, 1}, self), -1);
  second->m_instFlags |= INSTANCE_DEACTIVATED;
  // Naming the deactivated instance by its own id does not get round the skip.
  EXPECT_EQ(Call("physics_fixture_bind", {id, second->id}, self), -1);
  EXPECT_EQ(Errors(), "");

  // A definition without a shape names the object; the world's absence has
  // its own message.
  const double shapeless = Call("physics_fixture_create", {});
  EXPECT_EQ(Call("physics_fixture_bind", {shapeless, -1}, self), -1);
  EXPECT_NE(Errors().find("No fixture shape data present for o_thing"), std::string::npos);
  PhysicsWorld_Destroy(room.m_pPhysicsWorld);
  room.m_pPhysicsWorld = nullptr;
  EXPECT_EQ(Call("physics_fixture_bind", {id, -1}, self), -1);
  EXPECT_NE(Errors().find("Cannot bind a fixture if no physics world exists for the current room"), std::string::npos);
}

// Two points pass the point checks, as the list may still be growing; the minimum is only enforced
// at binding. The refusal leaves the instance without a body.
TEST_F(FixtureBuiltins, APolygonOfTooFewPointsBindsNothing) {
  CInstance* self = Make(0, 0, 0);
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_polygon_shape", {id});
  Call("physics_fixture_add_point", {id, 0, 0});
  Call("physics_fixture_add_point", {id, 10, 0});
  EXPECT_EQ(Call("physics_fixture_bind", {id, -1}, self), -1);
  EXPECT_EQ(self->m_pPhysicsObject, nullptr);
  EXPECT_NE(Errors().find("Too few vertices in polygon shape fixture for o_thing"), std::string::npos);
}

TEST_F(FixtureBuiltins, ChainsCollideOnBothSidesAsOneFixture) {
  CInstance* self = Make(0, 0, 0);
  // Both passes share one instance. The removal at the end of each pass takes the chain off its
  // body before the next is bound.
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "open");
    const double id = Call("physics_fixture_create", {});
    Call("physics_fixture_set_chain_shape", {id, loop ? 1 : 0});
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}}) Call("physics_fixture_add_point", {id, x, y});
    const double bound = Call("physics_fixture_bind", {id, -1}, self);
    ASSERT_GE(bound, 0);
    // One bound id stands for two library fixtures, one for each side of the chain, and removing
    // that id must succeed as a single step.
    EXPECT_EQ(PhysicsObject_LibraryFixtureCount(self->m_pPhysicsObject, static_cast<int32_t>(bound)), 2);
    EXPECT_TRUE(PhysicsObject_RemoveFixture(self->m_pPhysicsObject, static_cast<int32_t>(bound)));
  }
  // An id the body never gave out is reported as false.
  EXPECT_FALSE(PhysicsObject_RemoveFixture(self->m_pPhysicsObject, 99));
}

TEST_F(FixtureBuiltins, ChangingADefinitionAfterBindingLeavesTheFixture) {
  CInstance* self = Make(0, 0, 0);
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_circle_shape", {id, 10});
  Call("physics_fixture_set_density", {id, 1});
  Call("physics_fixture_bind", {id, -1}, self);
  Call("physics_fixture_set_density", {id, 5});
  // Binding took the density as it was then, so the later 5 in the definition does not reach the
  // body.
  EXPECT_EQ(PhysicsObject_GetDensity(self->m_pPhysicsObject, 0), 1.0f);
  // A bound fixture is changed through its body and its own id instead.
  PhysicsObject_SetDensity(self->m_pPhysicsObject, 0, 5);
  EXPECT_EQ(PhysicsObject_GetDensity(self->m_pPhysicsObject, 0), 5.0f);
}

TEST_F(FixtureBuiltins, AnOffsetTurnsWithTheInstancesAngle) {
  // At image_angle 90 the body's angle is -pi/2: an offset of (10, 0) pixels
  // at scale 0.1 moves the shape by (0, -1) metre in the body's frame.
  CInstance* self = Make(0, 100, 100);
  // Set before binding, because the body takes its angle from the instance when it is made.
  self->image_angle = 90;
  const double id = Call("physics_fixture_create", {});
  Call("physics_fixture_set_circle_shape", {id, 5});
  Call("physics_fixture_set_density", {id, 1});
  EXPECT_EQ(Call("physics_fixture_bind_ext", {id, -1, 10, 0}, self), 0);
  PhysicsBodyState s;
  ASSERT_TRUE(PhysicsObject_GetBodyState(self->m_pPhysicsObject, &s));
  EXPECT_NEAR(s.angle, -3.1415927f / 2, 1e-6);
  // The circle is the body's only fixture and has mass, so the body's centre of mass is the
  // circle's centre and shows where the offset put it.
  EXPECT_NEAR(s.localCentreX, 0.0f, 1e-5);
  EXPECT_NEAR(s.localCentreY, -1.0f, 1e-5);
  // The body stays at the instance; a second binding to it adds a fixture.
  EXPECT_NEAR(s.x, 10.0f, 1e-5);
  EXPECT_EQ(Call("physics_fixture_bind", {id, -1}, self), 1);
}

TEST(PhysicsFindInstance, SelfOtherIdsAndObjects) {
  // Made-up addresses serve as markers: they are only compared, never read through.
  CInstance* self = reinterpret_cast<CInstance*>(0x10);
  CInstance* other = reinterpret_cast<CInstance*>(0x20);
  EXPECT_EQ(Physics_FindInstance(-1, self, other), self);
  EXPECT_EQ(Physics_FindInstance(-2, self, other), other);
  // Neither an unhandled negative number nor an id with no instance falls back to self or other;
  // both give null.
  EXPECT_EQ(Physics_FindInstance(-3, self, other), nullptr);
  EXPECT_EQ(Physics_FindInstance(999999, self, other), nullptr);
}

}  // namespace
}  // namespace FixtureBuiltins_test
