// Contacts as Collision events: one entry per pair and frame, the points of
// each report, the ninth-report warning, sensors; and the collision
// categories that decide which bodies meet.
#include "physics/PhysicsFixtures.h"

namespace Contacts_test {
namespace {

enum : int32_t { kBox = 0, kGround = 1, kLoner = 2 };

class Contacts : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_box").events = {objtest::Ev(EVENT_COLLISION, kGround, 0)};
    f.add("o_ground").events = {objtest::Ev(EVENT_COLLISION, kBox, 1)};
    f.add("o_loner");
    Load(f);
    On(0, [this](CInstance* self, CInstance*) { Seen(self); });
    On(1, [this](CInstance* self, CInstance*) { Seen(self); });
  }

  // What one Collision event saw of the current contact.
  struct Event {
    CInstance* self;
    int32_t points;
    std::vector<std::pair<float, float>> at;
    bool pastEnd;  // a point at index = count was refused
  };
  void Seen(CInstance* self) {
    Event e{self, PhysicsWorld_GetContactPointCount(World(), self), {}, false};
    for (int32_t k = 0; k < e.points; ++k) {
      float x = 0, y = 0, nx = 0, ny = 0;
      EXPECT_TRUE(PhysicsWorld_GetContactPoint(World(), self, k, &x, &y));
      EXPECT_TRUE(PhysicsWorld_GetContactNormal(World(), self, k, &nx, &ny));
      e.at.emplace_back(x, y);
    }
    float x = 0, y = 0;
    e.pastEnd = !PhysicsWorld_GetContactPoint(World(), self, e.points, &x, &y) &&
                !PhysicsWorld_GetContactNormal(World(), self, e.points, &x, &y);
    events.push_back(e);
  }

  // A box resting on the ground after settling, then the events of one frame.
  void RestAndWatch(int32_t updateSpeed) {
    CPhysicsWorld* w = MakeWorld(0.1f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
    ground = Make(kGround, 100, 200);
    box = Make(kBox, 100, 180);
    Box(ground, 100, 10, 0);
    Box(box, 10, 10, 1);
    // Resting from the start; a few frames settle it (and it is still
    // awake: a sleeping pair is not solved, so it reports nothing).
    Step(10);
    PhysicsWorld_SetUpdateSpeed(w, updateSpeed);
    events.clear();
    m_debug.Clear();
    Step(1);
  }

  std::vector<Event> events;
  CInstance* ground = nullptr;
  CInstance* box = nullptr;
};

TEST_F(Contacts, ARestingBoxReportsTwoPointsPerSolvedSubStep) {
  struct Case {
    int32_t updateSpeed;
    int32_t points;
    int32_t warnings;
  };
  for (const Case& c : {Case{60, 2, 0}, Case{180, 6, 0}, Case{600, 16, 2}}) {
    SCOPED_TRACE(c.updateSpeed);
    RestAndWatch(c.updateSpeed);
    // One event each, box first or ground first as the pair was reported.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].self, events[1].self);
    for (const Event& e : events) {
      EXPECT_EQ(e.points, c.points);
      EXPECT_TRUE(e.pastEnd);
      // The points are where the box meets the ground, report after report.
      for (size_t k = 0; k < e.at.size(); ++k) {
        EXPECT_NEAR(e.at[k].second, 190.0f, 1.0f);
        if (k >= 2) {
          EXPECT_NEAR(e.at[k].first, e.at[k - 2].first, 0.5f);
        }
      }
    }
    size_t warnings = 0;
    for (size_t at = 0; (at = m_debug.Text().find("WARNING: Too many manifolds in collision", at)) != std::string::npos;
         ++at) {
      ++warnings;
    }
    EXPECT_EQ(warnings, static_cast<size_t>(c.warnings));
    TearDown();
    SetUp();
  }
}

TEST_F(Contacts, ASensorReportsItsOverlapWithoutPoints) {
  CPhysicsWorld* w = MakeWorld(0.1f, 60);
  PhysicsWorld_SetGravity(w, 0, 10);
  ground = Make(kGround, 100, 200);
  box = Make(kBox, 100, 100);
  Box(ground, 100, 10, 0);
  CPhysicsFixture* f = PhysicsFixture_Create();
  PhysicsFixture_SetBoxShape(f, 1.0f, 1.0f);
  f->density = 1;
  f->sensor = true;
  PhysicsWorld_BindFixture(w, f, box, 0, 0, false);
  PhysicsFixture_Delete(f->id);
  for (int k = 0; k < 240 && events.empty(); ++k) Step(1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].points, 0);
  EXPECT_TRUE(events[0].pastEnd);
  // Only the step in which the overlap began reports it.
  events.clear();
  Step(1);
  EXPECT_TRUE(events.empty());
}

TEST_F(Contacts, AnObjectChangeInACollisionEventTakesTheBodyJointsAndContactsAlong) {
  RestAndWatch(180);
  CInstance* partner = Make(kLoner, 300, 100);
  Box(partner, 5, 5, 1);
  const int32_t joint =
      PhysicsWorld_CreateDistanceJoint(World(), box->m_pPhysicsObject, partner->m_pPhysicsObject, 100, 180, 300, 100, false);
  ASSERT_GT(joint, 0);
  // The box's event changes it into an object without physics; the ground's
  // event of the same entry then asks about the contact.
  On(0, [this](CInstance* self, CInstance*) {
    self->ChangeObject(kLoner);
    Seen(self);
  });
  events.clear();
  for (int k = 0; k < 3; ++k) Step(1);
  EXPECT_EQ(box->m_pPhysicsObject, nullptr);
  EXPECT_EQ(PhysicsJoint_Find(joint), nullptr);
  // From the change on, the entry's fixtures are gone: no points.
  ASSERT_EQ(events.size(), 2u);
  const size_t changed = events[0].self == box ? 0 : 1;
  for (size_t k = changed; k < events.size(); ++k) EXPECT_EQ(events[k].points, 0);
}

TEST_F(Contacts, OutsideAnEventThereIsNoContact) {
  RestAndWatch(60);
  float x = 0, y = 0;
  EXPECT_EQ(PhysicsWorld_GetContactPointCount(World(), box), 0);
  EXPECT_FALSE(PhysicsWorld_GetContactPoint(World(), box, 0, &x, &y));
}

TEST_F(Contacts, CategoriesFollowTheCollisionPairs) {
  CPhysicsWorld* w = MakeWorld();
  CInstance* a = Make(kBox, 0, 0);
  CInstance* b = Make(kGround, 0, 100);
  CInstance* c = Make(kLoner, 0, 200);
  Box(a, 5, 5, 1);
  PhysicsCategorySlot s0 = PhysicsWorld_GetCategorySlot(w, 0);
  EXPECT_EQ(s0.objectIndex, kBox);
  EXPECT_EQ(s0.categoryBits, 1u);
  EXPECT_EQ(s0.maskBits, 0u);
  Box(b, 5, 5, 0);
  PhysicsCategorySlot s1 = PhysicsWorld_GetCategorySlot(w, 1);
  EXPECT_EQ(s1.objectIndex, kGround);
  EXPECT_EQ(s1.categoryBits, 2u);
  EXPECT_EQ(s1.maskBits, 1u);
  EXPECT_EQ(PhysicsWorld_GetCategorySlot(w, 0).maskBits, 2u);
  // The first body's fixture took its slot's new mask.
  PhysicsFilter fa;
  ASSERT_TRUE(PhysicsObject_GetFixtureFilter(a->m_pPhysicsObject, 0, &fa));
  EXPECT_EQ(fa.categoryBits, 1u);
  EXPECT_EQ(fa.maskBits, 2u);
  // An object without collision events has no category and meets nothing.
  Box(c, 5, 5, 1);
  EXPECT_EQ(PhysicsObject_GetCategory(c->m_pPhysicsObject), -1);
  PhysicsFilter fc;
  ASSERT_TRUE(PhysicsObject_GetFixtureFilter(c->m_pPhysicsObject, 0, &fc));
  EXPECT_EQ(fc.categoryBits, 0u);
  EXPECT_EQ(fc.maskBits, 0u);
}

TEST_F(Contacts, BodiesWithoutCategoriesPassThroughEachOther) {
  CPhysicsWorld* w = MakeWorld(0.1f);
  PhysicsWorld_SetGravity(w, 0, 10);
  CInstance* floor = Make(kLoner, 100, 200);
  CInstance* faller = Make(kLoner, 100, 150);
  CInstance* lander = Make(kBox, 200, 150);
  CInstance* ground2 = Make(kGround, 200, 200);
  Box(floor, 50, 10, 0);
  Box(faller, 10, 10, 1);
  Box(ground2, 50, 10, 0);
  Box(lander, 10, 10, 1);
  Step(120);
  EXPECT_GT(faller->y, 250.0f);
  EXPECT_NEAR(lander->y, 180.0f, 1.0f);
}

TEST_F(Contacts, TheThirtyThirdObjectTypeGetsNoCategory) {
  ObjectChunkFields f;
  for (int32_t k = 0; k < 33; ++k) f.add("o_kind" + std::to_string(k)).events = {objtest::Ev(EVENT_COLLISION, k, 0)};
  ObjectLists_Free();
  Object_FreeAll();
  Load(f);
  MakeWorld();
  for (int32_t k = 0; k < 32; ++k) Box(Make(k, k * 20.0f, 0), 5, 5, 1);
  EXPECT_EQ(Errors(), "");
  CInstance* last = Make(32, 0, 100);
  Box(last, 5, 5, 1);
  EXPECT_NE(Errors().find("Unable to assign a collision category for object o_kind32.\nConsider using parenting"),
            std::string::npos);
  EXPECT_EQ(PhysicsObject_GetCategory(last->m_pPhysicsObject), -1);
}

}  // namespace
}  // namespace Contacts_test
