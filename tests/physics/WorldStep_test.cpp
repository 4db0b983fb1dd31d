// The world's frame: sub-steps, pause, instance sync, gravity and wake-ups,
// worlds made by script, copies and destruction.
#include "physics/PhysicsFixtures.h"

#include "Room/Room_Driver.h"

namespace WorldStep_test {
namespace {

using physicstest::Arg;

// Drives a room's physics world frame by frame and checks what reaches the instances, the bodies
// and the world's settings. Most tests make a world, bind boxes to instances, step, and compare
// the instance in pixels with the body in metres; others go through the script built-ins or watch
// bodies vanish with their world or instance. SetUp loads two objects but makes no world, because
// scale and speed differ between tests and some need the room to start without one.
class WorldStep : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_body");
    f.add("o_plain");
    Load(f);
  }
};

TEST_F(WorldStep, SubStepsFollowTheUpdateAndRoomSpeeds) {
  struct Case {
    int32_t updateSpeed, roomSpeed;
    std::vector<float> steps;
  };
  // A frame covers updateSpeed / roomSpeed steps of 1 / updateSpeed seconds, the last one cut to
  // the fraction left. For 100/60 that is 1.667 steps: one of 0.01 s and one of 0.00667 s,
  // together 1/60 s. For 30/60 it is half a step of 1/30 s. A zero on either side gives no step at
  // all.
  const Case cases[] = {
      {60, 60, {1.0f / 60}},
      {120, 60, {1.0f / 120, 1.0f / 120}},
      {100, 60, {1.0f / 100, (100.0f / 60 - 1) / 100}},
      {30, 60, {0.5f / 30}},
      {60, 0, {}},
      {0, 60, {}},
  };
  CPhysicsWorld* w = MakeWorld();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.updateSpeed) + "/" + std::to_string(c.roomSpeed));
    PhysicsWorld_SetUpdateSpeed(w, c.updateSpeed);
    PhysicsWorldUpdate(&room, c.roomSpeed, false);
    const std::vector<float>& got = PhysicsWorld_LastStepTimes(w);
    // Asserted before the loop, which indexes the expected steps by the size of what was recorded.
    ASSERT_EQ(got.size(), c.steps.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.steps[k], 1e-6);
  }
}

TEST_F(WorldStep, InstancesFollowTheirBodiesUnlessPaused) {
  CPhysicsWorld* w = MakeWorld(0.1f);
  PhysicsWorld_SetGravity(w, 0, 10);
  CInstance* faller = Make(0, 100, 100);
  CInstance* plain = Make(1, 50, 50);
  plain->speed = 5;
  plain->hspeed = 5;
  // Id 0 shows that the box was bound; without a body the faller would not move and the checks
  // below would mean nothing.
  ASSERT_EQ(Box(faller, 10, 10, 1), 0);
  Step(30);
  EXPECT_GT(faller->y, 100.0f);
  EXPECT_FLOAT_EQ(faller->x, 100.0f);
  // Instances without a body are not moved by the engine's motion here.
  EXPECT_EQ(plain->x, 50.0f);

  PhysicsWorld_SetPaused(w, true);
  const float y = faller->y;
  Step(10);
  EXPECT_EQ(faller->y, y);
  // A paused update also empties the list of step times, so it does not keep those of the last
  // running frame.
  EXPECT_TRUE(PhysicsWorld_LastStepTimes(w).empty());
  PhysicsWorld_SetPaused(w, false);

  // A body turned by +90 degrees shows as image_angle -90.
  PhysicsObject_SetRotation(faller->m_pPhysicsObject, 90);
  // The rotation goes to the body; the instance's image_angle takes it over in the step.
  Step(1);
  EXPECT_NEAR(faller->image_angle, -90.0f, 1e-3);
  PhysicsBodyState s;
  ASSERT_TRUE(PhysicsObject_GetBodyState(faller->m_pPhysicsObject, &s));
  EXPECT_NEAR(s.y, faller->y * 0.1f, 1e-4);
}

TEST_F(WorldStep, ZeroGravityWakesNoBodyAnyOtherWakesAll) {
  CPhysicsWorld* w = MakeWorld();
  CInstance* a = Make(0, 0, 0);
  CInstance* b = Make(0, 100, 0);
  // Both bodies are bound asleep. No step is taken in this test, so a change in their state comes
  // from PhysicsWorld_SetGravity itself.
  Box(a, 5, 5, 1, false);
  Box(b, 5, 5, 1, false);
  auto awake = [](CInstance* i) {
    PhysicsBodyState s;
    PhysicsObject_GetBodyState(i->m_pPhysicsObject, &s);
    return s.awake;
  };
  ASSERT_FALSE(awake(a));
  PhysicsWorld_SetGravity(w, 0, 0);
  EXPECT_FALSE(awake(a));
  EXPECT_FALSE(awake(b));
  // The smallness is the point: a gravity that is barely not zero still wakes the bodies.
  PhysicsWorld_SetGravity(w, 0, 0.0001f);
  EXPECT_TRUE(awake(a));
  EXPECT_TRUE(awake(b));
}

TEST_F(WorldStep, ARoomWithoutTheSwitchStepsAfterWorldCreate) {
  room.m_physicsWorld = false;
  EXPECT_FALSE(CRoom_HasPhysicsWorld(&room));
  Call("physics_world_create", {0.1});
  ASSERT_TRUE(CRoom_HasPhysicsWorld(&room));
  CPhysicsWorld* w = World();
  float gx = 0, gy = 0;
  PhysicsWorld_GetGravity(w, &gx, &gy);
  // Nothing has set gravity yet, so this is what physics_world_create gives a new world.
  EXPECT_EQ(gy, 10.0f);
  PhysicsWorld_SetUpdateSpeed(w, 60);
  PhysicsWorldUpdate(&room, 60, false);
  EXPECT_EQ(PhysicsWorld_LastStepTimes(w).size(), 1u);

  // A second create keeps the world, its bodies and gravity; only the scale
  // and update speed change.
  CInstance* i = Make(0, 10, 10);
  Box(i, 5, 5, 1);
  // Gravity is moved away from the value a fresh world gets, so that a second create which reset
  // it would be noticed.
  Call("physics_world_gravity", {1, 2});
  Call("physics_world_create", {0.5});
  EXPECT_EQ(World(), w);
  EXPECT_EQ(PhysicsWorld_GetPixelToMetres(w), 0.5f);
  EXPECT_EQ(PhysicsWorld_BodyCount(w), 1);
  PhysicsWorld_GetGravity(w, &gx, &gy);
  EXPECT_EQ(gx, 1.0f);
  EXPECT_EQ(gy, 2.0f);
  Call("physics_world_update_iterations", {3});
  EXPECT_EQ(PhysicsWorld_GetIterations(w), 3);
  Call("physics_pause_enable", {1});
  EXPECT_TRUE(PhysicsWorld_IsPaused(w));
  EXPECT_EQ(Errors(), "");
}

// Each built-in is called twice: first with a room that has no world, then with no room at all.
// physics_world_draw_debug and physics_pause_enable give one message for both states, while the
// other three tell them apart.
TEST_F(WorldStep, WorldBuiltInsTellAMissingRoomFromAMissingWorld) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    const char* noRoom;
    const char* noWorld;
  };
  const char* room0 = "No room is available to create a physics world for";
  const char* world0 = "The current room does not have a physics world representation";
  const char* pause = "physics_pause_enable() The current room does not have a physics world representation";
  const std::vector<Case> cases = {
      {"physics_world_gravity", {0, 1}, room0, world0},
      {"physics_world_update_speed", {30}, room0, world0},
      {"physics_world_update_iterations", {5}, room0, world0},
      {"physics_world_draw_debug", {1}, world0, world0},
      {"physics_pause_enable", {1}, pause, pause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    Call(c.name, c.args);
    EXPECT_NE(Errors().find(c.noWorld), std::string::npos) << Errors();
    // Run_Room is global, so it is put back at the end of each pass; the next pass needs the room
    // for its first call. The checks between are EXPECT, which do not leave the loop early.
    Run_Room = nullptr;
    m_errors.Clear();
    Call(c.name, c.args);
    EXPECT_NE(Errors().find(c.noRoom), std::string::npos) << Errors();
    Run_Room = &room;
  }
}

TEST_F(WorldStep, ACopyTakesGravityAndSettingsButNoBodies) {
  // The scale, speed, gravity and iterations are set to particular values so that a copy built
  // from defaults would show. 0.25 is exact in a float, which allows EXPECT_EQ.
  CPhysicsWorld* w = MakeWorld(0.25f, 45);
  PhysicsWorld_SetGravity(w, 3, -4);
  PhysicsWorld_SetIterations(w, 7);
  // Gives the source a body, without which the copy's count of 0 would prove nothing.
  Box(Make(0, 0, 0), 5, 5, 1);
  CPhysicsWorld* copy = PhysicsWorld_Copy(w);
  float gx = 0, gy = 0;
  PhysicsWorld_GetGravity(copy, &gx, &gy);
  EXPECT_EQ(gx, 3.0f);
  EXPECT_EQ(gy, -4.0f);
  EXPECT_EQ(PhysicsWorld_GetIterations(copy), 7);
  EXPECT_EQ(PhysicsWorld_GetUpdateSpeed(copy), 45);
  EXPECT_EQ(PhysicsWorld_GetPixelToMetres(copy), 0.25f);
  EXPECT_EQ(PhysicsWorld_BodyCount(copy), 0);
  // The copy belongs to no room, and TearDown destroys just the worlds the two rooms point to, so
  // the test ends it.
  PhysicsWorld_Destroy(copy);
}

TEST_F(WorldStep, DestroyingAWorldDetachesEveryBody) {
  // A deactivated instance and one of another room keep no freed body.
  CPhysicsWorld* w = MakeWorld();
  // The visitor's body lives in the other room's world, so destroying the first world must leave
  // it alone.
  CPhysicsWorld* elsewhere = MakeWorld(0.1f, 60, &otherRoom);
  CInstance* active = Make(0, 0, 0);
  CInstance* sleeping = Make(0, 50, 0);
  CInstance* visitor = Make(0, 100, 0);
  Box(active, 5, 5, 1);
  Box(sleeping, 5, 5, 1);
  Box(visitor, 5, 5, 1, true, elsewhere);
  sleeping->m_instFlags |= INSTANCE_DEACTIVATED;
  PhysicsWorld_Destroy(w);
  // TearDown destroys whatever world the room points to, so the pointer is cleared to avoid a
  // second destroy.
  room.m_pPhysicsWorld = nullptr;
  EXPECT_EQ(active->m_pPhysicsObject, nullptr);
  EXPECT_EQ(sleeping->m_pPhysicsObject, nullptr);
  EXPECT_NE(visitor->m_pPhysicsObject, nullptr);
  // The current room is this one; the other room's world goes all the same.
  PhysicsWorld_Destroy(elsewhere);
  otherRoom.m_pPhysicsWorld = nullptr;
  EXPECT_EQ(visitor->m_pPhysicsObject, nullptr);
}

TEST_F(WorldStep, DestroyedInstancesLoseTheirBodiesBeforeTheStep) {
  CPhysicsWorld* w = MakeWorld();
  CInstance* a = Make(0, 0, 0);
  Box(a, 5, 5, 1);
  // Sets the flag by hand, so the body is still there when the step begins and the step has to
  // remove it.
  a->m_instFlags |= INSTANCE_DESTROYED;
  Step(1);
  EXPECT_EQ(a->m_pPhysicsObject, nullptr);
  EXPECT_EQ(PhysicsWorld_BodyCount(w), 0);
}

TEST_F(WorldStep, TheObjectsOwnShapeMakesTheBody) {
  // The object's physics settings: a circle of radius 8 centred 8 pixels
  // right and down of the origin (the body's origin at the centre), and a
  // box of its four corners.
  ObjectChunkFields f;
  ObjectEntryFields& ball = f.add("o_ball");
  ball.shape = 0;
  ball.density = 1;
  // The first vertex is the centre (8, 8); the second carries the radius 8 in its x.
  ball.vertices = {{8, 8}, {8, 0}};
  ball.sprite = 0;
  ObjectEntryFields& crate = f.add("o_crate");
  crate.shape = 1;
  // Density 0 makes the crate static, type 0 in Box2D, where the ball with density 1 is dynamic,
  // type 2.
  crate.density = 0;
  crate.vertices = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
  crate.sprite = 0;
  // SetUp has already loaded its own objects; they are freed so that indices 0 and 1 mean the ball
  // and the crate.
  ObjectLists_Free();
  Object_FreeAll();
  Load(f);
  CSprite sprite;
  sprite.m_width = sprite.m_height = 16;
  Sprite_SetSlot(0, &sprite);
  MakeWorld(0.1f);
  CInstance* b = Make(0, 100, 100);
  CInstance* c = Make(1, 200, 100);
  b->CreatePhysicsBody(&room);
  c->CreatePhysicsBody(&room);
  PhysicsBodyState s;
  ASSERT_TRUE(PhysicsObject_GetBodyState(b->m_pPhysicsObject, &s));
  EXPECT_EQ(s.type, 2);
  // The body sits at the circle's centre, not the instance's origin: (100 + 8) * 0.1 = 10.8 m.
  EXPECT_NEAR(s.x, 10.8f, 1e-5);
  EXPECT_NEAR(s.y, 10.8f, 1e-5);
  Step(1);
  // The sync takes the 8 pixel offset off again, so the instance stays at 100 instead of jumping
  // to 108.
  EXPECT_NEAR(b->x, 100.0f, 1e-3);
  ASSERT_TRUE(PhysicsObject_GetBodyState(c->m_pPhysicsObject, &s));
  EXPECT_EQ(s.type, 0);
  EXPECT_EQ(PhysicsWorld_BodyCount(World()), 2);
  // A reset (room start) and an object change replace the body cleanly.
  c->ResetPhysicsBody(&room);
  EXPECT_EQ(PhysicsWorld_BodyCount(World()), 2);
  // Becoming object 0 turns the static crate into a dynamic ball. The count of 2 shows that the
  // old body was removed and not left beside the new one.
  c->ChangeObject(0);
  ASSERT_TRUE(PhysicsObject_GetBodyState(c->m_pPhysicsObject, &s));
  EXPECT_EQ(s.type, 2);
  EXPECT_EQ(PhysicsWorld_BodyCount(World()), 2);
  Sprite_ClearSlots();
}

}  // namespace
}  // namespace WorldStep_test
