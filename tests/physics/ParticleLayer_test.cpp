// The particle layer under the world's step: water held by a static box,
// wall particles, deferred removal with ranges kept, rigid groups, repeat
// runs, and random operation sequences that must keep every group one range.
#include <algorithm>
#include <cstring>
#include <random>

#include "Physics/Physics_Particles.h"
#include "physics/PhysicsFixtures.h"

namespace ParticleLayer_test {
namespace {

class ParticleLayer : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_wall");
    Load(f);
    w = MakeWorld(0.1f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
  }
  PhysicsParticleSystem& System() { return PhysicsWorld_Particles(w)->system; }

  // A static container whose inside spans x -100..100 and y -220..200
  // (pixels), open at the top: tall enough that water dropped in it does
  // not splash out.
  void Container() {
    Box(Make(0, 0, 210), 120, 10, 0);
    Box(Make(0, -110, 0), 10, 220, 0);
    Box(Make(0, 110, 0), 10, 220, 0);
  }
  int32_t WaterBox(float x, float y, float hw, float hh, uint32_t groupFlags = 0, float angularSpeed = 0) {
    PhysicsWorld_BeginParticleGroup(w, 0, groupFlags, x, y, 0, 0, 0, angularSpeed, 0xFF8040, 1, 1, 0);
    PhysicsWorld_SetGroupBox(w, hw, hh);
    return PhysicsWorld_EndParticleGroup(w);
  }

  // Every group is one range inside the count, and holds exactly the
  // particles that name it.
  void ExpectRangesIntact() {
    PhysicsParticleSystem& s = System();
    for (int32_t g = 0; g < s.GetGroupCount(); ++g) {
      const PhysicsParticleGroup* group = s.GetGroup(g);
      const int32_t first = group->GetBufferIndex(), n = group->GetParticleCount();
      ASSERT_GE(first, 0);
      ASSERT_LE(first + n, s.GetCount());
      int32_t named = 0;
      for (int32_t i = 0; i < s.GetCount(); ++i) {
        if (s.GetParticleGroup(i) != group) continue;
        ++named;
        ASSERT_TRUE(i >= first && i < first + n) << "particle " << i << " outside its group's range";
      }
      ASSERT_EQ(named, n);
    }
  }

  float MinPairDistance() {
    PhysicsParticleSystem& s = System();
    float best = FLT_MAX;
    for (int32_t i = 0; i < s.GetCount(); ++i) {
      for (int32_t j = i + 1; j < s.GetCount(); ++j) {
        best = std::min(best, (s.GetPositions()[i] - s.GetPositions()[j]).Length());
      }
    }
    return best;
  }

  CPhysicsWorld* w = nullptr;
};

TEST_F(ParticleLayer, WaterStaysInAStaticBoxAndSettles) {
  Container();
  const int32_t slot = WaterBox(0, 120, 60, 60);  // a metre above the floor
  const int32_t count = PhysicsWorld_GetGroupCount(w, slot);
  ASSERT_GT(count, 200);
  Step(600);
  PhysicsParticleSystem& s = System();
  ASSERT_EQ(s.GetCount(), count);
  const float r = s.GetRadius();
  float fastest = 0;
  for (int32_t i = 0; i < s.GetCount(); ++i) {
    const b2Vec2 p = s.GetPositions()[i];
    // Inside the walls (x -10..10 m) and above the floor (y 20 m), a
    // particle radius of give allowed.
    EXPECT_GT(p.x, -10.0f - 0.5f * r);
    EXPECT_LT(p.x, 10.0f + 0.5f * r);
    EXPECT_LT(p.y, 20.0f + 0.5f * r);
    fastest = std::max(fastest, s.GetVelocities()[i].Length());
  }
  EXPECT_LT(fastest, 1.0f);  // metres per second, after ten seconds
  // No two particles sit deep inside each other.
  EXPECT_GT(MinPairDistance(), 0.5f * 2.0f * r);
  // The water spread over the floor: its top is lower than it started.
  float top = FLT_MAX;
  for (int32_t i = 0; i < s.GetCount(); ++i) top = std::min(top, s.GetPositions()[i].y);
  EXPECT_GT(top, 1.0f);
}

TEST_F(ParticleLayer, WallParticlesStayAndHoldWater) {
  // A row of wall particles, and a water particle dropped on its middle.
  for (int32_t k = -5; k <= 5; ++k) PhysicsWorld_CreateParticle(w, kParticleWall, k * 7.5f, 100, 0, 0, 0, 1, 0);
  const int32_t drop = PhysicsWorld_CreateParticle(w, 0, 0, 50, 0, 0, 0, 1, 0);
  const b2Vec2 wallAt = System().GetPositions()[0];
  Step(240);
  EXPECT_EQ(System().GetPositions()[0].x, wallAt.x);
  EXPECT_EQ(System().GetPositions()[0].y, wallAt.y);
  EXPECT_EQ(System().GetVelocities()[0].Length(), 0.0f);
  // The drop rests on the row instead of falling through it.
  EXPECT_LT(System().GetPositions()[drop].y, 10.0f);
}

TEST_F(ParticleLayer, ZombiesGoAtTheNextStepWithRangesKept) {
  PhysicsWorld_SetGravity(w, 0, 0);
  for (int32_t k = 0; k < 4; ++k) PhysicsWorld_CreateParticle(w, 0, k * 100.0f, 0, 0, 0, 0, 1, 100 + k);
  const int32_t group = WaterBox(0, 300, 20, 20);
  for (int32_t k = 0; k < 3; ++k) PhysicsWorld_CreateParticle(w, 0, k * 100.0f, 600, 0, 0, 0, 1, 200 + k);
  const int32_t inGroup = PhysicsWorld_GetGroupCount(w, group);
  const int32_t total = PhysicsWorld_GetParticleCount(w);
  PhysicsWorld_DeleteParticle(w, 1);
  PhysicsWorld_DeleteParticle(w, 4);  // the group's first
  PhysicsWorld_DeleteParticle(w, total - 2);
  // Outside the buffers: nothing.
  PhysicsWorld_DeleteParticle(w, -1);
  PhysicsWorld_DeleteParticle(w, total);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(w), total);  // not before the step
  Step(1);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(w), total - 3);
  EXPECT_EQ(PhysicsWorld_GetGroupCount(w, group), inGroup - 1);
  ExpectRangesIntact();
  // The others keep their order.
  const int32_t* c = System().GetCategories();
  EXPECT_EQ(c[0], 100);
  EXPECT_EQ(c[1], 102);
  EXPECT_EQ(c[2], 103);
  EXPECT_EQ(c[total - 3 - 2], 200);
  EXPECT_EQ(c[total - 3 - 1], 202);
  // A deleted group's slot empties at once; its particles go at the step.
  PhysicsWorld_DeleteParticleGroup(w, group);
  EXPECT_EQ(PhysicsWorld_GetGroupCount(w, group), 0);
  Step(1);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(w), 5);
  EXPECT_EQ(System().GetGroupCount(), 0);
}

TEST_F(ParticleLayer, AGroupEmptiedOnItsOwnLeavesItsSlot) {
  const int32_t a = WaterBox(0, 0, 20, 20);
  const int32_t b = WaterBox(300, 0, 20, 20);
  PhysicsWorld_DeleteParticlesInBox(w, 300, 0, 50, 50);
  Step(1);
  // Slot b is empty at once after the step, and the next group takes it.
  EXPECT_EQ(PhysicsWorld_GetGroupCount(w, b), 0);
  EXPECT_EQ(PhysicsWorld_GetGroupFlags(w, b), 0u);
  EXPECT_EQ(WaterBox(0, 300, 10, 10), b);
  EXPECT_GT(PhysicsWorld_GetGroupCount(w, a), 0);
  ExpectRangesIntact();
}

TEST_F(ParticleLayer, RigidGroupsKeepTheirShape) {
  Container();
  const int32_t slot = WaterBox(0, 0, 30, 15, kParticleGroupRigid, 90);
  const PhysicsParticleSystem& s = System();
  const int32_t first = PhysicsWorld_Particles(w)->groups[size_t(slot)]->GetBufferIndex();
  const int32_t n = PhysicsWorld_GetGroupCount(w, slot);
  std::vector<float> before;
  for (int32_t i = 0; i < n; ++i) before.push_back((s.GetPositions()[first + i] - s.GetPositions()[first]).Length());
  Step(300);  // turns, falls and lands on the floor
  EXPECT_GT(PhysicsWorld_GetGroupY(w, slot), 100.0f);
  EXPECT_NE(PhysicsWorld_GetGroupAngle(w, slot), 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_NEAR((s.GetPositions()[first + i] - s.GetPositions()[first]).Length(), before[size_t(i)], 1e-3f) << i;
  }
  // It rests on the floor instead of sinking through it.
  float lowest = -FLT_MAX;
  for (int32_t i = 0; i < n; ++i) lowest = std::max(lowest, s.GetPositions()[first + i].y);
  EXPECT_LT(lowest, 20.0f);
  EXPECT_GT(lowest, 19.0f);
}

TEST_F(ParticleLayer, WaterPushesADynamicBody) {
  PhysicsWorld_SetGravity(w, 0, 0);
  CInstance* crate = Make(0, 0, 0);
  Box(crate, 10, 10, 1);
  // A block of water moving right into the crate.
  PhysicsWorld_BeginParticleGroup(w, 0, 0, -40, 0, 0, 100, 0, 0, 0xFFFFFF, 1, 1, 0);
  PhysicsWorld_SetGroupBox(w, 10, 9);
  PhysicsWorld_EndParticleGroup(w);
  Step(30);
  PhysicsBodyState st;
  ASSERT_TRUE(PhysicsObject_GetBodyState(crate->m_pPhysicsObject, &st));
  EXPECT_GT(st.vx, 0.0f);
}

TEST_F(ParticleLayer, WaterPushesARigidGroup) {
  PhysicsWorld_SetGravity(w, 0, 0);
  const int32_t rigid = WaterBox(0, 0, 20, 20, kParticleGroupRigid);
  // A water block moving right into it.
  PhysicsWorld_BeginParticleGroup(w, 0, 0, -50, 0, 0, 100, 0, 0, 0xFFFFFF, 1, 1, 0);
  PhysicsWorld_SetGroupBox(w, 10, 15);
  PhysicsWorld_EndParticleGroup(w);
  Step(60);
  EXPECT_GT(PhysicsWorld_GetGroupVelX(w, rigid), 0.0f);
  EXPECT_GT(PhysicsWorld_GetGroupX(w, rigid), 0.0f);
}

TEST_F(ParticleLayer, EqualRunsGiveEqualBuffers) {
  auto run = [this] {
    Container();
    WaterBox(-30, 60, 40, 40);
    WaterBox(40, 0, 20, 30, kParticleGroupRigid, 45);
    Step(120);
    PhysicsParticleSystem& s = System();
    std::vector<uint8_t> bytes(size_t(s.GetCount()) * (sizeof(b2Vec2) * 2));
    std::memcpy(bytes.data(), s.GetPositions(), size_t(s.GetCount()) * sizeof(b2Vec2));
    std::memcpy(bytes.data() + size_t(s.GetCount()) * sizeof(b2Vec2), s.GetVelocities(),
                size_t(s.GetCount()) * sizeof(b2Vec2));
    return bytes;
  };
  const std::vector<uint8_t> first = run();
  PhysicsWorld_Destroy(w);
  w = MakeWorld(0.1f, 60);
  PhysicsWorld_SetGravity(w, 0, 10);
  const std::vector<uint8_t> second = run();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second);
}

TEST_F(ParticleLayer, RandomOperationsKeepEveryGroupOneRange) {
  Container();
  std::mt19937 random(1234);
  auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
  for (int32_t op = 0; op < 400; ++op) {
    const float x = float(pick(200) - 100), y = float(pick(200));
    const int32_t slots = PhysicsWorld_GetGroupTableCapacity(w);
    switch (pick(9)) {
      case 0: PhysicsWorld_CreateParticle(w, pick(3) == 0 ? kParticleWall : 0, x, y, 0, 0, 0, 1, pick(3)); break;
      case 1: WaterBox(x, y, float(pick(20)), float(pick(20)), pick(2) ? kParticleGroupRigid : 0); break;
      case 2: PhysicsWorld_DeleteParticle(w, pick(PhysicsWorld_GetParticleCount(w) + 2) - 1); break;
      case 3: PhysicsWorld_DeleteParticlesInCircle(w, x, y, float(pick(30))); break;
      case 4:
        if (slots > 0) PhysicsWorld_JoinParticleGroups(w, pick(slots), pick(slots));
        break;
      case 5:
        if (slots > 0) PhysicsWorld_DeleteParticleGroup(w, pick(slots));
        break;
      case 6: PhysicsWorld_SetCategoryFlags(w, pick(3), pick(2) ? kParticleWall : 0); break;
      default: Step(1); break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRangesIntact()) << "after operation " << op;
    // Every slot names a live group or nothing.
    for (int32_t k = 0; k < PhysicsWorld_GetGroupTableCapacity(w); ++k) {
      const PhysicsParticleGroup* g = PhysicsWorld_Particles(w)->groups[size_t(k)];
      if (!g) continue;
      bool live = false;
      for (int32_t i = 0; i < System().GetGroupCount(); ++i) live = live || System().GetGroup(i) == g;
      ASSERT_TRUE(live) << "slot " << k << " after operation " << op;
    }
  }
}

}  // namespace
}  // namespace ParticleLayer_test
