// What the library would assert on (and so abort the process) is checked
// before each call: in debug mode each failed check is a script error naming
// the expression, otherwise it passes in silence; either way the process
// lives and the call is skipped or takes the library's fallback.
#include "physics/PhysicsFixtures.h"

#include <functional>
#include <limits>

namespace Preconditions_test {
namespace {

// Feeds the physics wrappers input that breaks Box2D's preconditions and looks at what comes back
// and what is reported. A table pairs each bad call with a fragment of the expression it violates;
// the whole table runs first with the assert handler removed, then with it installed. The cases
// share one world and the bodies of a and b, so a bad call must leave them fit for the cases after
// it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Preconditions : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_part");
    Load(f);
    MakeWorld(0.1f);
    a = Make(0, 0, 0);
    b = Make(0, 100, 0);
    Box(a, 5, 5, 1);
    Box(b, 5, 5, 1);
  }
  // Binds and then deletes the definition, so a case must not touch f afterwards. The result is
  // the new fixture's id, 0 for the first on an instance, or -1 when nothing was bound.
  int32_t Bind(CPhysicsFixture* f, CInstance* i) {
    const int32_t id = PhysicsWorld_BindFixture(World(), f, i, 0, 0, false);
    PhysicsFixture_Delete(f->id);
    return id;
  }
  CInstance* a = nullptr;
  CInstance* b = nullptr;
};

// The cases run twice in the same world, so those that bind a fixture make a new instance each
// time instead of reusing one that already has a body.
TEST_F(Preconditions, EachFailedCheckIsAScriptErrorInDebugModeOnly) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* expression;
  };
  const std::vector<Case> cases = {
      {"collinear polygon takes a 1 m box",
       [this] {
         // The three points lie on the line y = 0, so they span no hull. This is the fallback kind
         // of case: a fixture is still bound, with id 0 rather than -1.
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetPolygonShape(f);
         for (float x : {0.0f, 1.0f, 2.0f}) f->points.push_back({x, 0});
         EXPECT_EQ(Bind(f, Make(0, 300, 0)), 0);
       },
       "polygon hull has 3 or more points"},
      {"chain points too close",
       [this] {
         // The points are 0.001 apart, closer than Box2D's stock linear slop of 0.005, so the
         // chain is refused.
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetChainShape(f, false);
         PhysicsFixture_AddPoint(f, 0, 0);
         PhysicsFixture_AddPoint(f, 0.001f, 0);
         EXPECT_EQ(Bind(f, Make(0, 300, 0)), -1);
       },
       "b2_linearSlop"},
      {"loop of two points",
       [this] {
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetChainShape(f, true);
         PhysicsFixture_AddPoint(f, 0, 0);
         PhysicsFixture_AddPoint(f, 5, 0);
         EXPECT_EQ(Bind(f, Make(0, 300, 0)), -1);
       },
       "count >= 3"},
      {"box without area",
       [this] {
         // A half width of 0 gives an area of 0 whatever the height.
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetBoxShape(f, 0, 1);
         f->density = 1;
         EXPECT_EQ(Bind(f, Make(0, 300, 0)), -1);
       },
       "area > b2_epsilon"},
      {"negative density",
       [this] {
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetCircleShape(f, 1);
         f->density = -1;
         EXPECT_EQ(Bind(f, Make(0, 300, 0)), -1);
       },
       "density >= 0.0f"},
      {"negative damping",
       [this] {
         // Damping belongs to the body, not the fixture, so the refusal comes before a body
         // exists: the instance's pointer stays null as well as the id being -1.
         CPhysicsFixture* f = PhysicsFixture_Create();
         PhysicsFixture_SetCircleShape(f, 1);
         f->linearDamping = -2;
         CInstance* i = Make(0, 300, 0);
         EXPECT_EQ(Bind(f, i), -1);
         EXPECT_EQ(i->m_pPhysicsObject, nullptr);
       },
       "linearDamping >= 0.0f"},
      {"position not finite",
       [this] { PhysicsObject_SetPosition(a->m_pPhysicsObject, kNaN, 0); }, "position.IsValid()"},
      {"inertia under mass x centre squared",
       [this] { PhysicsObject_SetMassData(a->m_pPhysicsObject, 1, 2, 0, 1); }, "m_I > 0.0f"},
      {"limit written above the upper",
       [this] {
         // The joint starts with limits -1 and 1, so writing 120 breaks lower <= upper. Here the
         // check reports but does not block the write, unlike the creation cases that return -1.
         const int32_t id = PhysicsWorld_CreateRevoluteJoint(World(), a->m_pPhysicsObject,
                                                             b->m_pPhysicsObject, 0, 0, -1, 1, true, 0, 0, false,
                                                             false);
         PhysicsJoint_SetValue(PhysicsJoint_Find(id), 19, 120);
         EXPECT_NEAR(PhysicsJoint_GetValue(PhysicsJoint_Find(id), 19), 120.0f, 1e-3);  // stored all the same
       },
       "lower <= upper"},
      {"pulley ratio 0",
       [this] {
         EXPECT_EQ(PhysicsWorld_CreatePulleyJoint(World(), a->m_pPhysicsObject, b->m_pPhysicsObject, 0, -100,
                                                  100, -100, 0, 0, 0, 0, 0, false),
                   -1);
       },
       "ratio > b2_epsilon"},
      {"friction joint maximum below 0",
       [this] {
         // The joint itself is made with valid maxima; the later write of -3 is what fails the
         // check.
         const int32_t id = PhysicsWorld_CreateFrictionJoint(World(), a->m_pPhysicsObject,
                                                             b->m_pPhysicsObject, 50, 0, 1, 1, false);
         PhysicsJoint_SetValue(PhysicsJoint_Find(id), 24, -3);
         EXPECT_EQ(PhysicsJoint_GetValue(PhysicsJoint_Find(id), 24), -3.0f);  // stored all the same
       },
       "force >= 0.0f"},
      {"one body joined to itself",
       [this] {
         EXPECT_EQ(PhysicsWorld_CreateWeldJoint(World(), a->m_pPhysicsObject, a->m_pPhysicsObject, 0, 0, 0,
                                                0, 0, false),
                   -1);
       },
       "def->bodyA != def->bodyB"},
      {"gravity not finite", [this] { PhysicsWorld_SetGravity(World(), kNaN, 1); },
       "gravity.IsValid()"},
  };
  for (bool debug : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (debug ? " (debug)" : ""));
      if (debug) {
        Physics_InstallAssertHandler();
      } else {
        Physics_RemoveAssertHandler();
      }
      // Errors pile up between runs, so a message left by the previous case could satisfy the
      // search below or spoil the silent pass.
      m_errors.Clear();
      c.run();
      // Stepping after the bad call shows that the world still runs. Anything reported during
      // these steps counts too, so the silent pass covers them as well.
      Step(2);
      if (debug) {
        EXPECT_NE(Errors().find(c.expression), std::string::npos) << Errors();
      } else {
        EXPECT_EQ(Errors(), "");
      }
    }
  }
}

TEST_F(Preconditions, TheHandlerReportsTheExpressionAndABlank) {
  // Calls the handler directly: a true condition reports nothing, a false one yields the wide
  // expression as narrow text, followed by a space and a line break.
  Physics_InstallAssertHandler();
  Physics_AssertHandler(true, L"IsLocked() == false");
  EXPECT_EQ(Errors(), "");
  Physics_AssertHandler(false, L"IsLocked() == false");
  EXPECT_NE(Errors().find("IsLocked() == false \n"), std::string::npos) << Errors();
}

}  // namespace
}  // namespace Preconditions_test
