// The particle solver in scenes, each with what was measured: a tank of
// water that holds its depth, drops that never cross a floor, each particle
// flag at work, and the bounds that keep one frame short whatever a script
// gives (bodies in water, deep water, powder and tanks filled to their
// walls are in ParticleScenes_test.cpp). Worlds here use a scale of 1 (a pixel
// is a metre) and the engine's axes: y grows downwards, gravity is (0, 10).
#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Base/Base_Console.h"
#include "Physics/Physics_Particles.h"
#include "physics/PhysicsFixtures.h"
#include "support/TestPatience.h"

namespace ParticleSolver_test {
namespace {

class ParticleSolver : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_solid");
    Load(f);
    w = MakeWorld(1.0f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
  }
  PhysicsParticleSystem& System() { return PhysicsWorld_Particles(w)->system; }

  // A group of the given flags filling a box centred on (x, y), half sizes
  // in metres.
  int32_t Group(float x, float y, float hw, float hh, uint32_t flags = 0, uint32_t groupFlags = 0,
                int32_t colour = 0xFFFFFF) {
    PhysicsWorld_BeginParticleGroup(w, flags, groupFlags, x, y, 0, 0, 0, 0, colour, 1, 1, 0);
    PhysicsWorld_SetGroupBox(w, hw, hh);
    return PhysicsWorld_EndParticleGroup(w);
  }
  const PhysicsParticleGroup* GroupAt(int32_t slot) { return PhysicsWorld_Particles(w)->groups[size_t(slot)]; }

  // An open tank: the floor's top at y = 0, the inner walls at x = +-halfWidth.
  void Tank(float halfWidth, float height) {
    Box(Make(0, 0, 2), halfWidth + 2, 2, 0);
    Box(Make(0, -halfWidth - 1, -height / 2), 1, height / 2 + 2, 0);
    Box(Make(0, halfWidth + 1, -height / 2), 1, height / 2 + 2, 0);
  }

  float Speed(int32_t first, int32_t count) {
    float fastest = 0;
    for (int32_t i = first; i < first + count; ++i) fastest = std::max(fastest, System().GetVelocities()[i].Length());
    return fastest;
  }
  // The topmost particle's y among those with |x - cx| beyond `away`.
  float Top(float cx = 0, float away = -1) {
    float top = FLT_MAX;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      const b2Vec2 p = System().GetPositions()[i];
      if (std::fabs(p.x - cx) > away) top = std::min(top, p.y);
    }
    return top;
  }
  // Horizontal extent of a group's particles.
  float Width(int32_t slot) {
    const PhysicsParticleGroup* g = GroupAt(slot);
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
      lo = std::min(lo, System().GetPositions()[i].x);
      hi = std::max(hi, System().GetPositions()[i].x);
    }
    return hi - lo;
  }
  float MeanSpeed() {
    double sum = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) sum += System().GetVelocities()[i].Length();
    return float(sum / System().GetCount());
  }
  // The water's surface among the particles with |x - cx| beyond `away`:
  // the y of the particle a row of the tank down from the top, less half
  // a spacing (one splashed particle does not move it).
  float Surface(float cx = 0, float away = -1) {
    std::vector<float> ys;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      const b2Vec2 p = System().GetPositions()[i];
      if (std::fabs(p.x - cx) > away) ys.push_back(p.y);
    }
    std::sort(ys.begin(), ys.end());
    const size_t row = std::min(ys.size() - 1, size_t(4));
    return ys[row] - 0.5f * System().GetParticleStride();
  }
  // The water's depth over a floor whose top is y = 0.
  float Depth() { return -Surface(); }
  // Mean distance from each particle to its nearest neighbour.
  float MeanNearest() {
    const int32_t n = System().GetCount();
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      float best = FLT_MAX;
      for (int32_t j = 0; j < n; ++j) {
        if (j != i) best = std::min(best, (System().GetPositions()[i] - System().GetPositions()[j]).Length());
      }
      sum += best;
    }
    return float(sum / n);
  }

  CPhysicsWorld* w = nullptr;
};

// ---------------------------------------------------------------------------
// Water: depth, spacing, rest

TEST_F(ParticleSolver, ATankOfWaterHoldsItsDepthAndComesToRest) {
  Tank(5, 24);
  const int32_t slot = Group(0, -7.5f, 5, 7.5f);  // 15 m deep
  // Every other particle on the floor's line is not made (it goes at the
  // first step).
  int32_t n = 0;
  for (int32_t i = 0; i < PhysicsWorld_GetGroupCount(w, slot); ++i) n += !(System().GetFlags()[i] & kParticleZombie);
  const float stride = System().GetParticleStride();
  Step(600);  // 10 s
  ASSERT_EQ(System().GetCount(), n);
  // Measured: 15.8 m deep, neighbours 0.71 m apart, 0.003 m/s on average,
  // the fastest particle 0.03 m/s.
  EXPECT_NEAR(Depth(), 15.0f, 1.5f);
  EXPECT_NEAR(MeanNearest(), stride, 0.15f * stride);
  EXPECT_LT(MeanSpeed(), 0.05f);
  EXPECT_LT(Speed(0, n), 0.25f);
}

// ---------------------------------------------------------------------------
// The swept test: nothing crosses a floor

TEST_F(ParticleSolver, DroppedParticlesNeverCrossAFloor) {
  enum Floor { kEdge, kChain, kSmallBox };
  struct Case {
    Floor floor;
    float height;  // metres above the floor
    float radius;  // metres
  };
  const Case cases[] = {{kEdge, 10, 0.2f}, {kEdge, 10, 0.5f},  {kEdge, 60, 0.5f},  {kEdge, 150, 0.5f},
                        {kChain, 10, 0.5f}, {kChain, 60, 0.5f}, {kChain, 150, 0.5f}, {kSmallBox, 10, 0.5f},
                        {kSmallBox, 60, 0.5f}, {kSmallBox, 150, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "floor " << c.floor << " from " << c.height << " m, radius " << c.radius);
    PhysicsWorld_Destroy(w);
    room.m_pPhysicsWorld = nullptr;
    w = MakeWorld(1.0f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
    PhysicsWorld_SetParticleRadius(w, c.radius);
    CPhysicsFixture* f = PhysicsFixture_Create();
    float halfWidth = 30, bottom = 0;  // the floor's top is y = 0
    if (c.floor == kEdge) {
      PhysicsFixture_SetEdgeShape(f, -30, 0, 30, 0);
    } else if (c.floor == kChain) {
      PhysicsFixture_SetChainShape(f, false);
      for (float x = -30; x <= 30; x += 10) PhysicsFixture_AddPoint(f, x, 0);
    } else {
      halfWidth = 0.5f;
      bottom = 1;
      PhysicsFixture_SetBoxShape(f, 0.5f, 0.5f);
    }
    CInstance* floor = Make(0, 0, c.floor == kSmallBox ? 0.5f : 0);
    ASSERT_GE(PhysicsWorld_BindFixture(w, f, floor, 0, 0, false), 0);
    PhysicsFixture_Delete(f->id);
    // 50 particles: a row over the wide floors, a column over the small box.
    for (int32_t k = 0; k < 50; ++k) {
      if (c.floor == kSmallBox) {
        PhysicsWorld_CreateParticle(w, 0, 0.1f * float(k % 3) - 0.1f, -c.height - 2.5f * float(k) * c.radius, 0, 0,
                                    0, 1, 0);
      } else {
        PhysicsWorld_CreateParticle(w, 0, -20 + 0.8f * float(k), -c.height, 0, 0, 0, 1, 0);
      }
    }
    int32_t through = 0;
    std::vector<b2Vec2> before(50);
    for (int32_t frame = 0; frame < 600; ++frame) {
      for (int32_t i = 0; i < 50; ++i) before[size_t(i)] = System().GetPositions()[i];
      Step(1);
      for (int32_t i = 0; i < 50; ++i) {
        const b2Vec2 a = before[size_t(i)], b = System().GetPositions()[i];
        // Crossed the floor's top to below its bottom, over it.
        if (a.y < 0 && b.y > bottom - (c.floor == kSmallBox ? 0.5f : 0.0f) && std::fabs(b.x) < halfWidth) {
          ++through;
        }
      }
    }
    EXPECT_EQ(through, 0);
  }
}

TEST_F(ParticleSolver, AFixturesFrictionSlowsWaterSlidingOnIt) {
  // A blob sent sliding along a floor, how far its centre gets in a second.
  auto slide = [&](float friction) {
    PhysicsWorld_Destroy(w);
    room.m_pPhysicsWorld = nullptr;
    w = MakeWorld(1.0f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, 100, 1);
    f->friction = friction;
    PhysicsWorld_BindFixture(w, f, Make(0, 0, 1), 0, 0, false);
    PhysicsFixture_Delete(f->id);
    PhysicsWorld_BeginParticleGroup(w, 0, 0, 0, -1.5f, 0, 10, 0, 0, 0xFFFFFF, 1, 1, 0);
    PhysicsWorld_SetGroupBox(w, 1.5f, 1.5f);
    const int32_t slot = PhysicsWorld_EndParticleGroup(w);
    Step(60);
    return GroupAt(slot)->GetCenter().x;
  };
  const float smooth = slide(0), rough = slide(1);
  EXPECT_GT(smooth, 8.0f);  // measured: 10 m, and 7.6 m at friction 1
  EXPECT_LT(rough, smooth - 2.0f);
}

// ---------------------------------------------------------------------------
// Particle flags

TEST_F(ParticleSolver, FlagsChangeHowABlobSpreads) {
  // Viscous water spreads slower than water; a tensile drop holds together;
  // powder piles at a slope where water goes flat.
  Box(Make(0, 0, 2), 60, 2, 0);
  const int32_t water = Group(-35, -4, 3, 3);
  const int32_t viscous = Group(-12, -4, 3, 3, kParticleViscous);
  const int32_t tensile = Group(12, -4, 3, 3, kParticleTensile);
  const int32_t powder = Group(35, -4, 3, 3, kParticlePowder);
  Step(90);
  const float wWater = Width(water), wViscous = Width(viscous), wTensile = Width(tensile);
  EXPECT_LT(wViscous, 0.9f * wWater);
  EXPECT_LT(wTensile, 0.9f * wWater);
  Step(510);
  // The powder pile's height against its half width: water lies flat.
  auto slope = [&](int32_t slot) {
    const PhysicsParticleGroup* g = GroupAt(slot);
    float top = FLT_MAX;
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
      top = std::min(top, System().GetPositions()[i].y);
    }
    return -top / (0.5f * Width(slot));
  };
  EXPECT_GT(slope(powder), 2.0f * slope(water));
  // The tensile drop is one piece: each particle has a neighbour.
  const PhysicsParticleGroup* g = GroupAt(tensile);
  for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
    float nearest = FLT_MAX;
    for (int32_t j = g->GetBufferIndex(); j < g->GetBufferIndex() + g->GetParticleCount(); ++j) {
      if (j != i) nearest = std::min(nearest, (System().GetPositions()[i] - System().GetPositions()[j]).Length());
    }
    EXPECT_LT(nearest, 2 * System().GetRadius()) << i;
  }
}

// Distances between the particles of a group's range, pair by pair of
// lattice neighbours (i and i + 1 on a row).
std::vector<float> RowGaps(const PhysicsParticleSystem& s, int32_t first, int32_t count) {
  std::vector<float> gaps;
  for (int32_t i = first; i + 1 < first + count; ++i) {
    gaps.push_back((s.GetPositions()[i + 1] - s.GetPositions()[i]).Length());
  }
  return gaps;
}

TEST_F(ParticleSolver, ElasticAndSpringGroupsKeepTheirShape) {
  PhysicsWorld_SetGravity(w, 0, 0);
  struct Case {
    uint32_t flags;
    float maxError;  // largest change of a neighbour distance, of the spacing, after the push
  };
  // Water pushed the same way keeps no shape at all.
  for (const Case& c : {Case{kParticleElastic, 0.1f}, Case{kParticleSpring, 0.1f}}) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    const int32_t pairs = System().GetPairCount(), triads = System().GetTriadCount();
    const int32_t slot = Group(0, 0, 3, 3, c.flags);
    const PhysicsParticleGroup* g = GroupAt(slot);
    const int32_t first = g->GetBufferIndex(), n = g->GetParticleCount();
    EXPECT_GT(System().GetPairCount() + System().GetTriadCount(), pairs + triads);
    const std::vector<float> rest = RowGaps(System(), first, n);
    // A push on one corner, as a blow would give: three particles set moving
    // fast away from the others.
    b2Vec2* v = const_cast<b2Vec2*>(System().GetVelocities());
    for (int32_t i = first; i < first + 3; ++i) v[i].Set(-20, -20);
    Step(180);
    const std::vector<float> after = RowGaps(System(), first, n);
    float worst = 0;
    for (size_t k = 0; k < rest.size(); ++k) worst = std::max(worst, std::fabs(after[k] - rest[k]));
    EXPECT_LT(worst, c.maxError * System().GetParticleStride());
    PhysicsWorld_DeleteParticleGroup(w, slot);
    Step(1);
  }
}

TEST_F(ParticleSolver, AGroupIsConnectedAsItsFlagsNeed) {
  // Springs for the flags a pair solver reads (spring, barrier), triangles
  // for the elastic flag, nothing for water or the flags that need no
  // neighbours, whatever the group's flags: each a 4 x 3 m box far from the
  // others, counted against one with every connection.
  PhysicsWorld_SetGravity(w, 0, 0);
  auto made = [&](float x, uint32_t flags, uint32_t groupFlags) {
    const int32_t pairs = System().GetPairCount(), triads = System().GetTriadCount();
    Group(x, 0, 2, 1.5f, flags, groupFlags);
    return std::pair<int32_t, int32_t>(System().GetPairCount() - pairs, System().GetTriadCount() - triads);
  };
  const auto all = made(0, kParticleSpring | kParticleElastic, 0);
  ASSERT_GT(all.first, 0);
  ASSERT_GT(all.second, 0);
  struct Case {
    uint32_t flags, groupFlags;
    bool pairs, triads;
  };
  const uint32_t plain = kParticleViscous | kParticlePowder | kParticleTensile | kParticleColourMixing |
                         kParticleStaticPressure | kParticleWall;
  const Case cases[] = {
      {0, 0, false, false},
      {0, kParticleGroupSolid, false, false},
      {0, kParticleGroupRigid, false, false},
      {0, kParticleGroupSolid | kParticleGroupRigid, false, false},
      {plain, 0, false, false},
      {kParticleReactive, 0, false, false},
      {kParticleSpring, 0, true, false},
      {kParticleBarrier | kParticleWall, 0, true, false},
      {kParticleElastic, 0, false, true},
      {kParticleElastic | kParticleBarrier, kParticleGroupRigid, true, true},
      {kParticleSpring | kParticleElastic | plain, kParticleGroupSolid, true, true},
  };
  float x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", group flags " << c.groupFlags);
    const auto got = made(x += 10, c.flags, c.groupFlags);
    EXPECT_EQ(got.first, c.pairs ? all.first : 0);
    EXPECT_EQ(got.second, c.triads ? all.second : 0);
  }
}

TEST_F(ParticleSolver, ColourMixingNeighboursConverge) {
  PhysicsWorld_SetGravity(w, 0, 0);
  const int32_t red = Group(-1.5f, 0, 1.5f, 1.5f, kParticleColourMixing, 0, 0x0000FF);
  const int32_t blue = Group(1.5f, 0, 1.5f, 1.5f, kParticleColourMixing, 0, 0xFF0000);
  // Mixing needs the flag on both sides: a plain group beside keeps its colour.
  const int32_t plain = Group(4.5f, 0, 1.5f, 1.5f, 0, 0, 0x00FF00);
  auto mean = [&](int32_t slot) {
    const PhysicsParticleGroup* g = GroupAt(slot);
    double r = 0, b = 0;
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
      r += System().GetColours()[i].r;
      b += System().GetColours()[i].b;
    }
    return std::pair<double, double>(r / g->GetParticleCount(), b / g->GetParticleCount());
  };
  Step(120);
  const auto [redR, redB] = mean(red);
  const auto [blueR, blueB] = mean(blue);
  EXPECT_LT(redR, 250);
  EXPECT_GT(redB, 5);
  EXPECT_GT(blueR, 5);
  // What one side lost the other gained (the blue group yields the column
  // the red one made on their seam, so it may hold fewer).
  const double nRed = GroupAt(red)->GetParticleCount(), nBlue = GroupAt(blue)->GetParticleCount();
  EXPECT_NEAR((redR * nRed + blueR * nBlue) / nRed, 255, 8);
  const PhysicsParticleGroup* g = GroupAt(plain);
  for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
    EXPECT_EQ(System().GetColours()[i].g, 255);
  }
}

TEST_F(ParticleSolver, ASolidGroupPushesOtherParticlesOut) {
  PhysicsWorld_SetGravity(w, 0, 0);
  // How far out of a group a particle of no group ends, started inside it
  // off its middle (the deeper side pushes harder).
  auto outside = [&](uint32_t groupFlags) {
    const int32_t slot = Group(0, 0, 3, 3, 0, groupFlags);
    const int32_t intruder = PhysicsWorld_CreateParticle(w, 0, 1.6f, 0.1f, 0, 0, 0, 1, 7);
    Step(60);
    const b2Vec2 p = System().GetPositions()[intruder];
    const b2Vec2 c = GroupAt(slot)->GetCenter();
    const float off = std::max(std::fabs(p.x - c.x), std::fabs(p.y - c.y));
    PhysicsWorld_DeleteParticleGroup(w, slot);
    PhysicsWorld_DeleteParticle(w, intruder);
    Step(1);
    return off;
  };
  const float water = outside(0), solid = outside(kParticleGroupSolid);
  EXPECT_GT(solid, 3.0f) << "out of the solid group";
  EXPECT_GT(solid, water + 1.0f);  // measured: 5.8 m against 3.1 m
}

TEST_F(ParticleSolver, ABarrierStopsParticlesThatWouldPassBetweenItsPairs) {
  PhysicsWorld_SetGravity(w, 0, 0);
  // A one-row fence of fixed barrier particles (a group, so neighbours are
  // paired) and fast particles of no group fired through it.
  Group(0, 0, 10, 0.3f, kParticleBarrier | kParticleWall);
  std::vector<int32_t> shots;
  for (int32_t k = 0; k < 10; ++k) {
    shots.push_back(PhysicsWorld_CreateParticle(w, 0, -8 + 1.7f * float(k), -3, 0, 55, 0, 1, 0));
  }
  Step(60);
  for (int32_t i : shots) EXPECT_LT(System().GetPositions()[i].y, 0.0f) << i;
}

TEST_F(ParticleSolver, FlagsReadBackAsWrittenAndActFromTheNextStep) {
  PhysicsWorld_SetGravity(w, 0, 0);
  const int32_t a = PhysicsWorld_CreateParticle(w, 0, 0, 0, 0, 0, 0, 1, 0);
  PhysicsWorld_CreateParticle(w, 0, 5, 0, 0, 0, 0, 1, 0);
  const uint32_t every = 0x3FFFFu & ~kParticleZombie;
  PhysicsWorld_SetParticleFlags(w, a, every);
  EXPECT_EQ(System().GetFlags()[a], every);
  Step(1);
  // All but the reactive flag, which the step spends making connections.
  EXPECT_EQ(System().GetFlags()[a], every & ~kParticleReactive);
  // Zombie, set through the flags: gone at the next step, the other kept.
  PhysicsWorld_SetParticleFlags(w, a, kParticleZombie);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(w), 2);
  Step(1);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(w), 1);
  EXPECT_EQ(System().GetPositions()[0].x, 5.0f);
}

// ---------------------------------------------------------------------------
// Bounds: no script value makes one frame unbounded

TEST_F(ParticleSolver, AHugeUpdateSpeedIsCappedWithOneWarning) {
  struct Console final : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
      char line[512];
      va_list args;
      va_start(args, format);
      vsnprintf(line, sizeof line, format, args);
      va_end(args);
      text += line;
    }
  } console;
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = &console;
  PhysicsWorld_CreateParticle(w, 0, 0, 0, 0, 0, 0, 1, 0);
  Call("physics_world_update_speed", {2e9});
  Step(3);
  g_pDebugConsole = saved;
  EXPECT_EQ(PhysicsWorld_LastStepTimes(w).size(), size_t(kPhysicsMaxSubSteps));
  EXPECT_EQ(std::count(console.text.begin(), console.text.end(), '\n'), 1) << console.text;
  EXPECT_NE(console.text.find("2000000000"), std::string::npos) << console.text;
  EXPECT_EQ(Errors(), "");
}

TEST_F(ParticleSolver, HostileSettingsAreRefusedWithTheBuiltInsError) {
  struct Case {
    const char* name;
    std::vector<physicstest::Arg> args;
    const char* message;
  };
  const double nan = std::nan(""), inf = INFINITY;
  const Case cases[] = {
      {"physics_particle_set_radius", {1e6}, "physics_particle_set_radius()"},
      {"physics_particle_set_radius", {1e-9}, "physics_particle_set_radius()"},
      {"physics_particle_set_density", {-1}, "physics_particle_set_density()"},
      {"physics_particle_set_density", {0}, "physics_particle_set_density()"},
      {"physics_world_gravity", {nan, 10}, "physics_world_gravity()"},
      {"physics_world_gravity", {0, inf}, "physics_world_gravity()"},
      {"physics_world_update_iterations", {2147483647.0}, "physics_world_update_iterations()"},
      {"physics_world_create", {nan}, "physics_world_create()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    Call(c.name, c.args);
    EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
  }
  // Nothing changed.
  EXPECT_EQ(PhysicsWorld_GetParticleRadius(w), 0.5f);
  EXPECT_EQ(PhysicsWorld_GetParticleDensity(w), 1.0f);
  EXPECT_EQ(PhysicsWorld_GetIterations(w), 10);
  EXPECT_EQ(PhysicsWorld_GetPixelToMetres(w), 1.0f);
}

TEST_F(ParticleSolver, HugeFiniteGroupsAndParticlesStepLikeAnyOther) {
  // Values at the edge of what the world takes: a group as wide as the
  // world's reach (its lattice is bounded), a particle made at the reach
  // and flung at the fastest speed taken. Every step still ends, nothing
  // becomes not a number. (Past them, as for a scale or gravity, the
  // values are refused.)
  Tank(5, 10);
  Group(0, -3, 2, 2);
  const double reach = double(kPhysicsMaxLength), fastest = double(kPhysicsMaxSpeed);
  Call("physics_particle_group_begin", {0, 0, 1, 1, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
  Call("physics_particle_group_box", {reach, reach, 0});
  Call("physics_particle_group_end", {});
  Call("physics_particle_create", {0, reach, -reach, fastest, 0, 0, 1, 0});
  EXPECT_EQ(Errors(), "");
  Call("physics_particle_group_begin", {0, 0, 1, 1, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
  Call("physics_particle_group_box", {2147483648.0, 2147483648.0, 0});
  Call("physics_particle_group_end", {});
  Call("physics_particle_create", {0, 2147483648.0, -2147483648.0, 9007199254740993.0, 0, 0, 1, 0});
  // Past the world's reach in metres: both refused with their errors.
  EXPECT_NE(Errors().find("physics_particle_group_box()"), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("physics_particle_create()"), std::string::npos) << Errors();
  m_errors.Clear();
  Call("physics_world_create", {9007199254740993.0});
  Call("physics_world_gravity", {0, 2147483648.0});
  EXPECT_NE(Errors().find("physics_world_create()"), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("physics_world_gravity()"), std::string::npos) << Errors();
  EXPECT_LE(System().GetCount(), PhysicsParticleSystem::kCeiling);
  Step(5);
  for (int32_t i = 0; i < System().GetCount(); ++i) {
    EXPECT_TRUE(std::isfinite(System().GetVelocities()[i].x) && std::isfinite(System().GetVelocities()[i].y)) << i;
  }
}

// Particles in motion, stepped once an iteration: each step's contacts are
// every pair closer than a diameter where the particles stood, however far
// they moved since the neighbour pairs were found or the closest of them
// kept. Two blocks of water meeting head on and one spinning beside
// another, and a spray of particles apart (on a jittered lattice wider
// than a diameter) going every way, at speeds of a fiftieth to nearly a
// whole diameter a step.
TEST(ParticleContacts, EveryStepsContactsAreThePairsCloserThanADiameter) {
  struct Motion {
    const char* name;
    float speed;  // the blocks' or the spray's fastest, in diameters a step
    float spin;   // of the first block, in radians a step; below 0, a spray
  };
  const Motion motions[] = {
      {"head on", 0.45f, 0},      {"head on, slow", 0.02f, 0}, {"spinning", 0, 0.06f},
      {"spray, slow", 0.02f, -1}, {"spray", 0.05f, -1},        {"spray, fast", 0.1f, -1},
      {"spray, fastest", 0.9f, -1},
  };
  const float radii[] = {0.5f, 0.1f};
  for (const Motion& m : motions) {
    for (float radius : radii) {
      SCOPED_TRACE(std::string(m.name) + ", radius " + std::to_string(radius));
      PhysicsParticleSystem system;
      system.SetMaxCount(10000);
      system.SetRadius(radius);
      const float diameter = 2.0f * radius, dt = 1.0f / 60.0f, speed = diameter / dt;
      if (m.spin < 0) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int32_t k = 0; k < 27 * 27; ++k) {
          ParticleDef def;
          def.position.Set(diameter * (1.3f * float(k % 27) + 0.15f * unit(random)),
                           diameter * (1.3f * float(k / 27) + 0.15f * unit(random)));
          const float angle = 3.2f * unit(random), v = m.speed * speed * (0.5f + 0.5f * unit(random));
          def.velocity.Set(v * std::cos(angle), v * std::sin(angle));
          system.CreateParticle(def);
        }
      } else {
        b2PolygonShape box;
        box.SetAsBox(8 * diameter, 6 * diameter);
        ParticleGroupDef def;
        def.shape = &box;
        def.position.Set(-9.5f * diameter, 0.3f * diameter);
        def.linearVelocity.Set(m.speed * speed, 0);
        def.angularVelocity = m.spin / dt;
        system.CreateParticleGroup(def);
        def.position.Set(9.5f * diameter, 0);
        def.linearVelocity.Set(-m.speed * speed, 0);
        def.angularVelocity = 0;
        system.CreateParticleGroup(def);
      }
      const int32_t n = system.GetCount();
      ASSERT_GT(n, 300);
      const int32_t steps = testpatience::ShortRuns() ? 30 : 90;
      int64_t contacts = 0;
      for (int32_t step = 0; step < steps; ++step) {
        const b2Vec2* p = system.GetPositions();
        int32_t closer = 0;
        for (int32_t a = 0; a < n; ++a) {
          for (int32_t b = a + 1; b < n; ++b) {
            const b2Vec2 d = p[b] - p[a];
            closer += b2Dot(d, d) < diameter * diameter ? 1 : 0;
          }
        }
        system.Step(nullptr, dt);
        ASSERT_EQ(system.GetIterationCount(), 1);
        ASSERT_EQ(system.GetContactCount(), closer) << "step " << step;
        contacts += closer;
      }
      EXPECT_GT(contacts, int64_t(steps) * n / 8);  // they touch
    }
  }
}

TEST_F(ParticleSolver, EveryParticleOnOneSpotOrInOneRadiusKeepsContactsBounded) {
  // 20,000 particles, then the largest radius the world takes: every pair is
  // in reach, but each particle keeps a bounded number of contacts.
  for (int32_t k = 0; k < 20000; ++k) {
    PhysicsWorld_CreateParticle(w, 0, float(k % 200) * 0.75f, float(k / 200) * 0.75f, 0, 0, 0, 1, 0);
  }
  Call("physics_particle_set_radius", {double(kPhysicsParticleMaxRadius)});
  EXPECT_EQ(Errors(), "");
  Step(1);
  EXPECT_LE(System().GetContactCount(), 20000 * ParticleTuning::kMaxContactsPerParticle / 2);
  // Every one on one spot, NaN among them.
  PhysicsWorld_SetParticleRadius(w, 0.5f);
  for (int32_t k = 0; k < 5000; ++k) PhysicsWorld_CreateParticle(w, 0, 1, 1, 0, 0, 0, 1, 0);
  PhysicsWorld_CreateParticle(w, 0, std::nanf(""), 0, INFINITY, 0, 0, 1, 0);
  Step(2);
  EXPECT_LE(System().GetContactCount(), System().GetCount() * ParticleTuning::kMaxContactsPerParticle / 2);
}

TEST_F(ParticleSolver, WaterPouredForAMinuteKeepsEachFrameAndItsMemoryBounded) {
  // A tap: a 1 m box of water (or of springy water) drawn every third frame
  // for a minute, 1,200 groups; every other group is deleted at 1.5 s old
  // (its lifetime), the rest fall until they leave the world at y = 20 (the
  // script deletes what is past it). What is alive, the group table and the
  // connections stay at what a couple of seconds of pouring hold, the work
  // of a frame with them, and all of it goes once the tap stops.
  const int32_t groups = testpatience::ShortRuns() ? 160 : 1200;
  constexpr int32_t kEvery = 3, kLifetime = 90;
  PhysicsWorld_SetParticleRadius(w, 0.25f);
  for (uint32_t flags : {0u, kParticleSpring | kParticleElastic}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    std::vector<std::pair<int32_t, int32_t>> aging;  // (slot, frame drawn) of those with a lifetime
    int32_t perGroup = 0, mostAlive = 0, mostGroups = 0, mostPairs = 0, mostTriads = 0;
    int64_t mostWork = 0, mostWorkEarly = 0;
    for (int32_t frame = 0; frame < groups * kEvery; ++frame) {
      if (frame % kEvery == 0) {
        const int32_t before = System().GetCount();
        // Springy water from a row of taps, so that a group is not drawn
        // into the last (which would move it out of its way).
        const float x = flags ? 1.5f * float((frame / kEvery) % 16) - 11.25f : 0.0f;
        const int32_t slot = Group(x, 0, 0.5f, 0.5f, flags);
        perGroup = std::max(perGroup, System().GetCount() - before);
        if ((frame / kEvery) % 2 == 0) aging.emplace_back(slot, frame);
      }
      while (!aging.empty() && frame - aging.front().second >= kLifetime) {
        PhysicsWorld_DeleteParticleGroup(w, aging.front().first);
        aging.erase(aging.begin());
      }
      PhysicsWorld_DeleteParticlesInBox(w, 0, 1020, 1000, 1000);  // below the world
      Step(1);
      int64_t work = 0;
      for (int64_t k : PhysicsWorld_LastParticleStepWork(w)) work += k;
      int64_t& most = frame < 600 ? mostWorkEarly : mostWork;
      most = std::max(most, work);
      mostAlive = std::max(mostAlive, System().GetCount());
      mostGroups = std::max(mostGroups, System().GetGroupCount());
      mostPairs = std::max(mostPairs, System().GetPairCount());
      mostTriads = std::max(mostTriads, System().GetTriadCount());
    }
    // Falling from rest, water is 2 s (120 frames) from y = 20: at most 40
    // groups of the tap live, and half of those go at 90 frames.
    ASSERT_GT(perGroup, 0);
    EXPECT_LE(mostGroups, 40);
    EXPECT_LE(mostAlive, 40 * perGroup);
    EXPECT_LE(PhysicsWorld_GetGroupTableCapacity(w), 64);
    if (flags == 0) {
      EXPECT_EQ(mostPairs + mostTriads, 0);
    } else {
      EXPECT_GT(mostPairs, 0);
      EXPECT_LE(mostPairs, mostAlive * 2);
      EXPECT_LE(mostTriads, mostAlive * 2);
    }
    // The last frames cost what the first seconds' did (within the
    // difference the water's spreading makes), not what was ever drawn.
    if (groups * kEvery > 1200) {
      EXPECT_LE(mostWork, 2 * mostWorkEarly);
    }
    for (const auto& [slot, drawn] : aging) PhysicsWorld_DeleteParticleGroup(w, slot);
    for (int32_t frame = 0; frame < 150; ++frame) {
      PhysicsWorld_DeleteParticlesInBox(w, 0, 1020, 1000, 1000);
      Step(1);
    }
    EXPECT_EQ(System().GetCount(), 0);
    EXPECT_EQ(System().GetGroupCount(), 0);
    EXPECT_EQ(System().GetPairCount() + System().GetTriadCount(), 0);
    for (int32_t slot = 0; slot < PhysicsWorld_GetGroupTableCapacity(w); ++slot) {
      EXPECT_EQ(PhysicsWorld_Particles(w)->groups[size_t(slot)], nullptr) << slot;
    }
  }
}

TEST_F(ParticleSolver, AStepsFirstIterationHoldsItsIterationsToTheBudget) {
  // A crowd made at one spot and stepped at once: its first step's
  // iterations are held to the budget by the work its own neighbour search
  // found (one iteration's fits, two do not). Before, the first step after
  // the particles were made went by the last step's work (none) and made
  // every iteration it wanted: 262,144 particles at one spot took two
  // iterations of 4.5 million units in their first frame, twice the frame's
  // bound (bench/physics_particles_bench.cpp measures that frame).
  auto crowd = [&] {
    PhysicsWorld_Destroy(room.m_pPhysicsWorld);
    room.m_pPhysicsWorld = nullptr;
    w = MakeWorld(1.0f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
    for (int32_t k = 0; k < 5000; ++k) PhysicsWorld_CreateParticle(w, 0, 1, 1, 0, 0, 0, 1, 0);
  };
  crowd();
  System().Step(PhysicsWorld_Particles(w)->world, 1.0f / 60.0f);
  const int32_t wanted = System().GetIterationCount();
  ASSERT_GE(wanted, 2);
  // One and a half iterations' work.
  const int64_t budget = System().GetStepWork() * 3 / (2 * wanted);
  crowd();
  System().Step(PhysicsWorld_Particles(w)->world, 1.0f / 60.0f, budget);
  EXPECT_EQ(System().GetIterationCount(), 1);
  EXPECT_LE(System().GetStepWork(), budget);
}

TEST_F(ParticleSolver, RandomParticleBuiltInsWithRandomFlags) {
  Tank(10, 20);
  std::mt19937 random(90);
  auto pick = [&](uint32_t n) { return double(random() % n); };
  auto number = [&]() {
    switch (random() % 8) {
      case 0: return std::nan("");
      case 1: return double(INFINITY);
      case 2: return 2147483648.0;
      case 3: return 9007199254740993.0;
      case 4: return -pick(20);
      default: return pick(20) - 10;
    }
  };
  for (int32_t op = 0; op < 600; ++op) {
    const double flags = pick(1u << 18);
    switch (random() % 12) {
      case 0:
        Call("physics_particle_create", {flags, number(), -pick(15), number(), number(), pick(0xFFFFFF), 1, pick(3)});
        break;
      case 1:
        Call("physics_particle_group_begin", {flags, pick(8), pick(20) - 10, -pick(15), number(), number(), number(),
                                              number(), pick(0xFFFFFF), 1, number(), pick(3)});
        Call(random() % 2 ? "physics_particle_group_circle" : "physics_particle_group_box", {number(), number(), 0});
        Call("physics_particle_group_end", {});
        break;
      case 2: Call("physics_particle_set_flags", {pick(400), flags}); break;
      case 3: Call("physics_particle_set_category_flags", {pick(3), flags}); break;
      case 4: Call("physics_particle_set_group_flags", {pick(10), pick(8)}); break;
      case 5: Call("physics_particle_group_join", {pick(10), pick(10)}); break;
      case 6: Call("physics_particle_group_delete", {pick(10)}); break;
      case 7: Call("physics_particle_delete_region_circle", {number(), number(), number()}); break;
      case 8: Call("physics_particle_set_radius", {number()}); break;
      case 9: Call("physics_particle_set_damping", {number()}); break;
      default: Step(1); break;
    }
    m_errors.Clear();
  }
  Step(10);
  for (int32_t i = 0; i < System().GetCount(); ++i) {
    const b2Vec2 v = System().GetVelocities()[i];
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << i;
  }
}

}  // namespace
}  // namespace ParticleSolver_test
