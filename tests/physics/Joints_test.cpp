// Joints: ids, the creators' conversions, values by code, ropes, gears, and
// deletion wherever the joint's world is.
#include "physics/PhysicsFixtures.h"

namespace Joints_test {
namespace {

constexpr float kPi = 3.1415927f;

class Joints : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_part");
    f.add("o_other");
    Load(f);
    w = MakeWorld(0.1f, 60);
    a = Make(0, 0, 0);
    b = Make(0, 100, 0);
    Box(a, 5, 5, 1);
    Box(b, 5, 5, 1);
  }
  CPhysicsObject* A() { return a->m_pPhysicsObject; }
  CPhysicsObject* B() { return b->m_pPhysicsObject; }
  float Value(int32_t id, int32_t code) { return PhysicsJoint_GetValue(PhysicsJoint_Find(id), code); }
  void Set(int32_t id, int32_t code, float v) { PhysicsJoint_SetValue(PhysicsJoint_Find(id), code, v); }
  float Gap() const { return std::hypot(b->x - a->x, b->y - a->y); }

  CPhysicsWorld* w = nullptr;
  CInstance* a = nullptr;
  CInstance* b = nullptr;
};

TEST_F(Joints, IdsCountOnAfterDeletion) {
  const int32_t first = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  ASSERT_GT(first, 0);
  EXPECT_TRUE(PhysicsJoint_Delete(first));
  EXPECT_FALSE(PhysicsJoint_Delete(first));
  EXPECT_EQ(PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false), first + 1);
  // A body cannot be joined to itself.
  EXPECT_EQ(PhysicsWorld_CreateDistanceJoint(w, A(), A(), 0, 0, 100, 0, false), -1);
}

TEST_F(Joints, DistanceLengthInPixelsAndMetres) {
  const int32_t id = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  EXPECT_NEAR(Value(id, 15), 100.0f, 1e-3);
  Set(id, 15, 50);
  EXPECT_NEAR(Value(id, 15), 500.0f, 1e-2);
  // Anchors read back in pixels; codes that do not apply read 0.
  EXPECT_NEAR(Value(id, 2), 100.0f, 1e-3);
  EXPECT_EQ(Value(id, 12), 0.0f);
  EXPECT_EQ(Value(id, 25), 0.0f);
  // Rigid: the bodies are pushed to the new length apart.
  Step(300);
  EXPECT_NEAR(Gap(), 500.0f, 5.0f);
}

TEST_F(Joints, SpringValuesRoundTrip) {
  const int32_t distance = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  const int32_t weld = PhysicsWorld_CreateWeldJoint(w, A(), B(), 50, 0, 90, 2, 0.3f, false);
  for (int32_t id : {distance, weld}) {
    SCOPED_TRACE(id);
    Set(id, 18, 4);
    Set(id, 17, 0.5f);
    EXPECT_EQ(Value(id, 18), 4.0f);
    EXPECT_EQ(Value(id, 17), 0.5f);
  }
  EXPECT_NEAR(Value(weld, 8), -kPi / 2, 1e-6);
  // A spring distance joint lets the length change.
  PhysicsJoint_Delete(weld);
  PhysicsObject_SetLinearVelocity(B(), 20, 0);
  Step(5);
  EXPECT_GT(Gap(), 101.0f);
}

TEST_F(Joints, RevoluteLimits) {
  const int32_t id = PhysicsWorld_CreateRevoluteJoint(w, A(), B(), 50, 0, -0.5f, 0.5f, true, 0, 0, false, false);
  ASSERT_GT(id, 0);
  EXPECT_NEAR(Value(id, 19), -0.5f * 180 / kPi, 1e-3);
  Set(id, 21, 0.5f);
  EXPECT_EQ(Value(id, 21), 0.0f);
  Set(id, 21, 0.51f);
  EXPECT_EQ(Value(id, 21), 1.0f);
  Set(id, 20, 90);
  EXPECT_NEAR(Value(id, 20), 90.0f, 1e-3);
  // Motor on a distance joint does nothing.
  const int32_t distance = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  PhysicsJoint_EnableMotor(PhysicsJoint_Find(distance), true);
  Set(distance, 7, 3);
  EXPECT_EQ(Value(distance, 7), 0.0f);
  PhysicsJoint_EnableMotor(PhysicsJoint_Find(id), true);
  Set(id, 7, 3);
  EXPECT_EQ(Value(id, 7), 3.0f);
}

TEST_F(Joints, GearsNeedRevoluteOrPrismaticJoints) {
  CInstance* g = Make(1, 50, 50);
  Box(g, 5, 5, 0);
  CPhysicsObject* ground = g->m_pPhysicsObject;
  const int32_t rev = PhysicsWorld_CreateRevoluteJoint(w, ground, A(), 0, 0, 0, 0, false, 0, 0, false, false);
  const int32_t pri = PhysicsWorld_CreatePrismaticJoint(w, ground, B(), 100, 0, 1, 0, 0, 0, false, 0, 0, false, false);
  const int32_t dis = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  EXPECT_EQ(PhysicsWorld_CreateGearJoint(w, A(), B(), PhysicsJoint_Find(rev), PhysicsJoint_Find(dis), 1), -1);
  EXPECT_EQ(PhysicsWorld_CreateGearJoint(w, A(), B(), PhysicsJoint_Find(dis), PhysicsJoint_Find(dis), 1), -1);
  const int32_t gear = PhysicsWorld_CreateGearJoint(w, A(), B(), PhysicsJoint_Find(rev), PhysicsJoint_Find(pri), 1);
  ASSERT_GT(gear, 0);
  EXPECT_EQ(PhysicsJoint_GetKind(PhysicsJoint_Find(gear)), 6);
  // The gear uses the revolute joint: deleting that takes the gear first.
  EXPECT_TRUE(PhysicsJoint_Delete(rev));
  EXPECT_EQ(PhysicsJoint_Find(gear), nullptr);
  Step(2);
}

TEST_F(Joints, ARopeIsSlackUntilItsLength) {
  PhysicsObject_SetPosition(B(), 5, 0);  // 50 pixels apart
  Step(1);
  const int32_t rope = PhysicsWorld_CreateRopeJoint(w, A(), B(), 0, 0, 50, 0, 100, false);
  EXPECT_EQ(PhysicsJoint_GetKind(PhysicsJoint_Find(rope)), 10);
  EXPECT_NEAR(Value(rope, 22), 100.0f, 1e-3);
  Step(30);
  EXPECT_NEAR(Gap(), 50.0f, 0.5f);  // slack: nothing pulls
  PhysicsObject_SetLinearVelocity(B(), 30, 0);
  Step(120);
  EXPECT_LT(Gap(), 102.0f);  // taut: never longer than the rope
  EXPECT_GT(Gap(), 95.0f);
}

TEST_F(Joints, DeletingFromAnotherRoomUsesTheJointsWorld) {
  const int32_t id = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  MakeWorld(0.1f, 60, &otherRoom);
  Run_Room = &otherRoom;
  EXPECT_TRUE(PhysicsJoint_Delete(id));
  EXPECT_NEAR(Value(id, 15), 0.0f, 0);
  // A body of the first world destroyed from the other room goes from its
  // own world with its joints.
  const int32_t again = PhysicsWorld_CreateDistanceJoint(w, A(), B(), 0, 0, 100, 0, false);
  PhysicsObject_Destroy(a->m_pPhysicsObject);
  PhysicsObject_Free(a->m_pPhysicsObject);
  a->m_pPhysicsObject = nullptr;
  EXPECT_EQ(PhysicsJoint_Find(again), nullptr);
  EXPECT_EQ(PhysicsWorld_BodyCount(w), 1);
  Run_Room = &room;
}

}  // namespace
}  // namespace Joints_test
