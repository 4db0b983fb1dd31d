// Water, powder and tanks as a game maker builds them: every call through
// the physics built-ins, a tenth of a metre a pixel, 60 steps a second,
// gravity 10 m/s^2 down, each frame stepped by the world's own update. The
// scene helpers take metres (floors' tops at y = 0, y growing downwards) and
// hand the built-ins pixels. Each case says what was measured.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "Physics/Physics_Particles.h"
#include "physics/PhysicsFixtures.h"

namespace ParticleScenes_test {
namespace {

using physicstest::Arg;

using physicstest::kPixelsAMetre;
constexpr int32_t kWall = 0, kBox = 1;

class ParticleScenes : public physicstest::ParticleSceneTest {
 protected:
  void SetUp() override {
    ParticleSceneTest::SetUp();
    ObjectChunkFields f;
    f.add("o_wall");
    // A Collision event makes the pair: boxes land on walls and floors.
    f.add("o_box").events = {objtest::Ev(EVENT_COLLISION, kWall, 0)};
    Load(f);
    NewWorld();
  }
  // A chain (or, with `edges`, one edge fixture a segment) through the points.
  void Line(const std::vector<b2Vec2>& points, bool edges) {
    if (edges) {
      for (size_t k = 1; k < points.size(); ++k) {
        Body(kWall, 0, 0, 0, 0.2, [&](double f) {
          Call("physics_fixture_set_edge_shape", {f, points[k - 1].x * kPixelsAMetre, points[k - 1].y * kPixelsAMetre,
                                                  points[k].x * kPixelsAMetre, points[k].y * kPixelsAMetre});
        });
      }
      return;
    }
    Body(kWall, 0, 0, 0, 0.2, [&](double f) {
      Call("physics_fixture_set_chain_shape", {f, 0});
      for (const b2Vec2& p : points) Call("physics_fixture_add_point", {f, p.x * kPixelsAMetre, p.y * kPixelsAMetre});
    });
  }
  const PhysicsParticleGroup* GroupAt(int32_t slot) { return PhysicsWorld_Particles(World())->groups[size_t(slot)]; }

  // The water's surface away from x: the median of the tops of the
  // metre-wide columns from -halfWidth to halfWidth more than 3 m from x,
  // raised by half a spacing (the water a particle stands for).
  float Surface(float x, float halfWidth) {
    std::vector<float> tops;
    for (float left = -halfWidth; left < halfWidth; left += 1) {
      if (std::fabs(left + 0.5f - x) < 3) continue;
      float top = FLT_MAX;
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        if (At(i).x >= left && At(i).x < left + 1) top = std::min(top, At(i).y);
      }
      if (top < FLT_MAX) tops.push_back(top);
    }
    std::sort(tops.begin(), tops.end());
    return tops[tops.size() / 2] - 0.5f * System().GetParticleStride();
  }
  // Mean speed of the particles.
  float MeanSpeed() {
    double sum = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) sum += System().GetVelocities()[i].Length();
    return float(sum / System().GetCount());
  }
  bool AllFinite() {
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      if (!At(i).IsValid() || !System().GetVelocities()[i].IsValid()) return false;
    }
    for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) {
      PhysicsBodyState st;
      if (i->m_pPhysicsObject && PhysicsObject_GetBodyState(i->m_pPhysicsObject, &st) &&
          !(std::isfinite(st.x) && std::isfinite(st.y) && std::isfinite(st.vx) && std::isfinite(st.vy) &&
            std::isfinite(st.angle))) {
        return false;
      }
    }
    return true;
  }
};

// The share of a square box (centre, half side, angle) under the level
// y = level.
float ShareBelow(b2Vec2 centre, float half, float angle, float level) {
  const b2Rot q(angle);
  const b2Vec2 corners[4] = {b2Vec2(-half, -half), b2Vec2(half, -half), b2Vec2(half, half), b2Vec2(-half, half)};
  std::vector<b2Vec2> under;
  for (int k = 0; k < 4; ++k) {
    const b2Vec2 a = centre + b2Mul(q, corners[k]), b = centre + b2Mul(q, corners[(k + 1) % 4]);
    if (a.y >= level) under.push_back(a);
    if ((a.y >= level) != (b.y >= level)) under.push_back(a + ((level - a.y) / (b.y - a.y)) * (b - a));
  }
  float twice = 0;
  for (size_t k = 0; k < under.size(); ++k) twice += b2Cross(under[k], under[(k + 1) % under.size()]);
  return std::fabs(twice) * 0.5f / (4 * half * half);
}

// ---------------------------------------------------------------------------
// Bodies in a tank

TEST_F(ParticleScenes, BodiesSinkOrFloatByTheirDensity) {
  // A 2 m box let go 1.5 m above water 15 m deep in a tank 16 m wide.
  enum Floor { kThick, kEdge };
  struct Case {
    double density;
    double friction;  // of the box and the tank
    Floor floor;
    float least, most;  // share under the surface after 15 s (floating)
  };
  // Measured: 0.05 floats 8 % under, 0.3 29 %, 1.0 wholly (the water's
  // own density: neutral, it stays about where the water stopped its fall,
  // under the surface). Boxes of 3.0 reach the floor 3.2 to 3.3 s after they
  // are let go and lie flat on it; before, one came to rest 3.2 m up, on a
  // dozen particles the water's lattice held under it. The sanitizer build
  // runs a floating box (0.3), a sinking one without friction on the thick
  // floor and one with friction on the edge floor: each floor, each
  // friction, afloat and on the floor.
  const Case cases[] = {
      {0.05, 0.2, kThick, 0.0f, 0.2f}, {0.3, 0.2, kThick, 0.15f, 0.45f}, {1.0, 0.2, kThick, 0.6f, 1.01f},
      {3.0, 0.2, kThick, 1, 1},        {3.0, 0.0, kThick, 1, 1},         {3.0, 0.2, kEdge, 1, 1},
  };
  for (const Case& c : cases) {
    if (MemoryManager_UnderAddressSanitizer() && c.density != 0.3 &&
        !(c.density > 1 && (c.friction == 0 || c.floor == kEdge))) {
      continue;
    }
    SCOPED_TRACE(testing::Message() << "density " << c.density << ", friction " << c.friction << ", floor "
                                    << (c.floor == kEdge ? "edge" : "box"));
    NewWorld();
    if (c.floor == kEdge) {
      Line({b2Vec2(-8, -24), b2Vec2(-8, 0), b2Vec2(8, 0), b2Vec2(8, -24)}, true);
    } else {
      Tank(8, 24, c.friction);
    }
    Group(0, -7.5, 8, 7.5);
    Step(120);
    CInstance* box = BoxBody(kBox, 0, -18, 1, 1, c.density, c.friction);
    int32_t landed = -1;
    PhysicsBodyState st;
    for (int32_t frame = 0; frame < 900; ++frame) {
      Step(1);
      ASSERT_TRUE(PhysicsObject_GetBodyState(box->m_pPhysicsObject, &st));
      float lowest = -FLT_MAX;
      for (const b2Vec2 corner : {b2Vec2(-1, -1), b2Vec2(1, -1), b2Vec2(1, 1), b2Vec2(-1, 1)}) {
        lowest = std::max(lowest, st.y + b2Mul(b2Rot(st.angle), corner).y);
      }
      if (landed < 0 && lowest > -0.05f) landed = frame;
    }
    if (c.density > 1) {
      ASSERT_GE(landed, 0) << "never reached the floor; its centre is " << -st.y << " m up";
      EXPECT_LT(landed, 600) << "frames to the floor";
      // Lying flat on the floor, nothing under it.
      const float turn = std::remainder(st.angle, b2_pi / 2);
      EXPECT_LT(std::fabs(turn), 0.05f) << "angle " << st.angle;
      EXPECT_NEAR(-st.y, 1.0f, 0.05f);
    } else {
      EXPECT_LT(landed, 0);
      const float share = ShareBelow(b2Vec2(st.x, st.y), 1, st.angle, Surface(st.x, 8));
      EXPECT_GE(share, c.least);
      EXPECT_LE(share, c.most);
      EXPECT_LT(std::fabs(st.vy), 1.0f) << "riding the waves its fall made";
    }
    EXPECT_TRUE(AllFinite());
  }
}

TEST_F(ParticleScenes, BoxesFloatAsDeepAsTheirDensityWhateverTheRadius) {
  // A square box eight particle radii wide (1 m at least) let go just above
  // water six of its half sides deep in a tank eight wide, once the water
  // has settled for 4 s, at each radius and density: after 4 s more, the
  // share of it under the surface (averaged over the next 4 s, as it bobs on
  // the waves its fall made) is its density within 0.08 at every radius; a
  // denser box lies on the floor. Measured: at most 0.07 off (0.5 at 0.1 m:
  // 0.569; 0.1 at 0.1 m: 0.159; 0.8 at 0.25 m: 0.856; 0.1 at 1 m: 0.046;
  // 0.8 at 1 m: 0.778). Let go
  // a second after the water was made, a box at 1 m met water still heaving
  // by 4 m from its fill and was pushed under by a wave: 0.8 stayed 97 %
  // under for the 4 s measured, rising slowly. Before the lift followed
  // Archimedes, the particles' pressure held a box up and its depth followed
  // the radius: 0.5 floated 24 % under at 0.5 m and 64 % at 0.25 m, 0.3 at
  // 17 % and 37 %, 0.8 at 58 % and 97 %.
  struct Case {
    double radius, density;
  };
  const Case cases[] = {{0.1, 0.1}, {0.1, 0.5}, {0.1, 0.8}, {0.1, 3.0},  {0.25, 0.1}, {0.25, 0.3},
                        {0.25, 0.5}, {0.25, 0.8}, {0.5, 0.1}, {0.5, 0.3}, {0.5, 0.5},  {0.5, 0.8},
                        {1.0, 0.1}, {1.0, 0.5}, {1.0, 0.8}, {1.0, 3.0}};
  for (const Case& c : cases) {
    // The sanitizer build runs the 0.8 box at 0.25 m (3 iterations for the
    // depth) and at 1 m (2, as at 0.5 m; 1 for the radius) and the denser
    // box at 1 m: every iteration count of the coarser water, afloat and on
    // the floor, the lightest boxes floating through the same code. The
    // finest water (1,100 particles a tank, costing most) and the other
    // rows run in the normal build.
    if (MemoryManager_UnderAddressSanitizer() && (c.radius < 0.2 || c.radius == 0.5 || c.density < 0.8)) continue;
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " m, density " << c.density);
    NewWorld();
    Call("physics_particle_set_radius", {c.radius * kPixelsAMetre});
    const double half = std::max(0.5, 4 * c.radius), hw = 8 * half, depth = 6 * half;
    Tank(hw, depth + 4 * half);
    Group(0, -depth / 2, hw, depth / 2);
    Step(240);
    CInstance* box = BoxBody(kBox, 0, -depth - half - 0.2, half, half, c.density);
    PhysicsBodyState st;
    double sum = 0;
    int32_t samples = 0;
    for (int32_t frame = 0; frame < 480; ++frame) {
      Step(1);
      if (frame < 240 || frame % 10 != 0) continue;
      ASSERT_TRUE(PhysicsObject_GetBodyState(box->m_pPhysicsObject, &st));
      sum += ShareBelow(b2Vec2(st.x, st.y), float(half), st.angle, Surface(st.x, float(hw)));
      ++samples;
    }
    if (c.density > 1) {
      EXPECT_NEAR(-st.y, half, 0.05) << "its centre's height";
    } else {
      EXPECT_NEAR(sum / samples, c.density, 0.08);
    }
    EXPECT_TRUE(AllFinite());
  }
}

TEST_F(ParticleScenes, BodiesMadeInWaterOrDroppedOnDenseWaterKeepItInItsTank) {
  // Water 10 m deep (particle density 1, 100 or 1000) in a tank of a width,
  // walls 20 m above it; after 2 s a 2 m box (density 0.5 or 3) is made 3 m
  // under its surface, or let go 1 m above it, then 10 s. No particle
  // leaves the tank or rises 12 m above the water; a box lighter than the
  // water floats at its surface, a denser one lies on the floor. Measured:
  // drops rose at most 8 m above the water, none left. Before, a box made
  // under water of density 1 was pushed out of by the particles inside it
  // at up to 240 m/s: water rose 50 to 190 m above the tank's floor and 2
  // to 7 particles left it. Dropped on water of 100 or 1000, boxes floated
  // and every particle stayed (as before; the fault seen once, half the
  // water thrown out, did not come back through the built-ins). The
  // sanitizer build runs the boxes made under water of 1 and of 1000 in the
  // narrowest tank and those dropped on water of 1000: a box lighter and
  // one denser than the water, a light box among the heaviest particles
  // (carried no faster than they go) and both made and dropped; the water
  // of 100 takes the same paths as that of 1000.
  struct Case {
    double width, water, box;
    bool madeUnder;
  };
  std::vector<Case> cases;
  for (double width : {8.0, 12.0, 24.0}) {
    for (double water : {1.0, 100.0, 1000.0}) {
      for (double box : {0.5, 3.0}) cases.push_back({width, water, box, true});
    }
  }
  for (double water : {100.0, 1000.0}) {
    for (double box : {0.5, 3.0}) cases.push_back({12.0, water, box, false});
  }
  for (const Case& c : cases) {
    if (MemoryManager_UnderAddressSanitizer() && (c.water == 100 || (c.madeUnder && c.width != 8))) continue;
    SCOPED_TRACE(testing::Message() << c.width << " m wide, water " << c.water << ", box " << c.box
                                    << (c.madeUnder ? ", made under" : ", dropped"));
    NewWorld();
    const double hw = c.width / 2, depth = 10, top = depth + 20;
    Tank(hw, top);
    Call("physics_particle_set_density", {c.water});
    Group(0, -depth / 2, hw, depth / 2);
    Step(120);
    const float surface = -Surface(0, float(hw));
    CInstance* box = BoxBody(kBox, 0, c.madeUnder ? -surface + 3 : -surface - 2, 1, 1, c.box);
    float highest = 0;
    for (int32_t frame = 0; frame < 600; ++frame) {
      Step(1);
      for (int32_t i = 0; i < System().GetCount(); ++i) highest = std::max(highest, -At(i).y);
    }
    EXPECT_LT(highest, surface + 12);
    int32_t out = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      out += !(std::fabs(At(i).x) < hw && At(i).y < 0 && At(i).y > -top);
    }
    EXPECT_EQ(out, 0) << "of " << System().GetCount();
    PhysicsBodyState st;
    ASSERT_TRUE(PhysicsObject_GetBodyState(box->m_pPhysicsObject, &st));
    if (c.box < c.water) {
      EXPECT_NEAR(-st.y, -Surface(st.x, float(hw)) + (1 - 2 * c.box / c.water), 0.6) << "afloat";
    } else {
      EXPECT_NEAR(-st.y, 1.0f, 0.05f) << "on the floor";
    }
    EXPECT_TRUE(AllFinite());
  }
}

// ---------------------------------------------------------------------------
// Deep water

TEST_F(ParticleScenes, DeepWaterStaysAtRestInTanksOfAnyWidth) {
  // Water filled to a depth in a tank of a width, walls 10 m above it, for
  // 10 s. Its height (the 99th percentile of its particles', so a few
  // splashed drops do not count) never passes 1.07 times the filled height,
  // no particle rises 8 m above it, none leaves the tank, and over its last
  // second it rests at 0.9 to 1.04 of that height, settling (a mean speed
  // below 0.45 m/s), stepped with the iterations its depth asks. Measured:
  // at most 106 % (20 m wide and deep, rising back from its first fall), at
  // rest 92 to 103 %, the widest and deepest still swaying at 0.36 m/s (0.41
  // before). Before, a tank whose walls lay on the lattice's lines
  // was filled with a column and a row too many (6 m wide: 9 columns where
  // 8 fit) and rested at 106 to 110 % of its height; the iterations stood at
  // 3 for 45 m and squeezed it to 89 %. Earlier still, the iterations
  // followed the water's crowding and pumped it: 60 m in a 16 m tank heaved
  // to 183 % of its height, and drops flew 15 m above a 24 m tank 15 m deep.
  // The sanitizer build runs the narrow tanks up to 30 m deep (boxes, edges,
  // a chain; 2 and 3 iterations) and the one instance's (4): each kind of
  // walls and each iteration count, for the whole 10 s.
  enum Walls { kBoxes, kEdges, kOneInstance, kChain };
  struct Case {
    double width, depth;
    Walls walls;
    int32_t iterations;  // at rest
  };
  const Case cases[] = {{6, 15, kBoxes, 2},  {6, 30, kEdges, 3},       {6, 60, kBoxes, 4},
                        {7, 15, kChain, 2},  {10, 45, kBoxes, 4},      {10, 60, kEdges, 4},
                        {16, 15, kBoxes, 2}, {16, 60, kOneInstance, 4}, {20, 20, kBoxes, 3},
                        {24, 15, kEdges, 2}, {24, 45, kBoxes, 4},      {24, 60, kChain, 4}};
  for (const Case& c : cases) {
    if (MemoryManager_UnderAddressSanitizer() && !(c.width <= 7 && c.depth <= 30) && c.walls != kOneInstance) continue;
    SCOPED_TRACE(testing::Message() << c.width << " m wide, " << c.depth << " m deep, walls " << c.walls);
    NewWorld();
    const double hw = c.width / 2, top = c.depth + 10;
    const std::vector<b2Vec2> outline = {b2Vec2(float(-hw), float(-top)), b2Vec2(float(-hw), 0),
                                         b2Vec2(float(hw), 0), b2Vec2(float(hw), float(-top))};
    switch (c.walls) {
      case kBoxes: Tank(hw, top); break;
      case kEdges: Line(outline, true); break;
      case kChain: Line(outline, false); break;
      case kOneInstance: {
        CInstance* i = Make(kWall, 0, 0);
        for (size_t k = 1; k < outline.size(); ++k) {
          const double f = Call("physics_fixture_create", {});
          Call("physics_fixture_set_edge_shape", {f, outline[k - 1].x * kPixelsAMetre, outline[k - 1].y * kPixelsAMetre,
                                                  outline[k].x * kPixelsAMetre, outline[k].y * kPixelsAMetre});
          Call("physics_fixture_set_density", {f, 0});
          Call("physics_fixture_bind", {f, i->id});
          Call("physics_fixture_delete", {f});
        }
        break;
      }
    }
    Group(0, -c.depth / 2, hw, c.depth / 2);
    auto height = [&] {
      std::vector<float> ys;
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        if (!(System().GetFlags()[i] & kParticleZombie)) ys.push_back(-At(i).y);
      }
      std::sort(ys.begin(), ys.end());
      return ys[ys.size() * 99 / 100];
    };
    const float filled = height();
    float most = 0, highest = 0, resting = 0;
    for (int32_t frame = 0; frame < 600; ++frame) {
      Step(1);
      const float h = height();
      most = std::max(most, h);
      if (frame >= 540) resting += h / 60;
      for (int32_t i = 0; i < System().GetCount(); ++i) highest = std::max(highest, -At(i).y);
    }
    EXPECT_LE(most, 1.07f * filled);
    EXPECT_LE(highest, filled + 8);
    int32_t out = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      out += !(std::fabs(At(i).x) < hw && At(i).y < 0 && At(i).y > -top);
    }
    EXPECT_EQ(out, 0);
    EXPECT_GE(resting, 0.9f * filled);
    EXPECT_LE(resting, 1.04f * filled);
    EXPECT_LT(MeanSpeed(), 0.45f) << "settling";
    EXPECT_EQ(System().GetIterationCount(), c.iterations);
  }
}

TEST_F(ParticleScenes, SquareBlocksSettleWithoutThrowingWater) {
  // A square block of water let go half a metre above the floor of a tank
  // as wide as it, walls twice its height, for 4 s: no particle leaves the
  // tank or rises more than a tenth of its height above it (it spreads no
  // wider: it only settles). Measured over 20 s: 5,000 particles (53 m)
  // rose 1.6 m, 20,000 (106 m) 4.1 m, 40,000 (150 m) 4.6 m; before, the
  // 5,000 block threw water 37 m above itself, the 40,000 one 100 m. The
  // largest block takes many seconds under the sanitizers; it runs in the
  // normal build (bench/physics_particles_bench.cpp times all three's frames).
  std::vector<int32_t> sizes = {5000};
  if (!MemoryManager_UnderAddressSanitizer()) sizes.push_back(40000);
  for (int32_t n : sizes) {
    SCOPED_TRACE(testing::Message() << n << " particles");
    NewWorld();
    const int32_t side = int32_t(std::lround(std::sqrt(double(n))));
    const double half = 0.375 * side;
    Tank(half, 4 * half);
    Group(0, -half - 0.5, half, half);
    int32_t made = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) made += !(System().GetFlags()[i] & kParticleZombie);
    float highest = 0;
    for (int32_t frame = 0; frame < 240; ++frame) {
      Step(1);
      for (int32_t i = 0; i < System().GetCount(); ++i) highest = std::max(highest, -At(i).y);
    }
    EXPECT_LE(highest, 2.2 * half + 0.5);
    ASSERT_EQ(System().GetCount(), made);
    int32_t out = 0;
    for (int32_t i = 0; i < made; ++i) out += !(std::fabs(At(i).x) < half && At(i).y < 0);
    EXPECT_EQ(out, 0);
  }
}

TEST_F(ParticleScenes, ALoneParticleAndARigidGroupComeToRestOnAFloor) {
  // A particle alone let go 3 m above a floor rests a radius above it
  // (measured: 0.88 radii at each radius; before, 1.78, held by the
  // floor's pressure a diameter off). A rigid box of particles let go above
  // a tank's floor is still 2 minutes later (measured: nothing moves;
  // before, it jittered by 2 cm at up to 0.25 m/s).
  for (double radius : {0.1, 0.5, 1.0}) {
    SCOPED_TRACE(testing::Message() << "radius " << radius << " m");
    NewWorld();
    Call("physics_particle_set_radius", {radius * kPixelsAMetre});
    Line({b2Vec2(-10, 0), b2Vec2(10, 0)}, true);
    const int32_t p = int32_t(Call("physics_particle_create", {0, 0, -30, 0, 0, 0, 1, 0}));
    Step(300);
    EXPECT_NEAR(-At(p).y / radius, 1.0, 0.2);
    EXPECT_LT(System().GetVelocities()[p].Length(), 0.01f);
  }
  NewWorld();
  Tank(8, 10);
  Call("physics_particle_group_begin", {0, double(kParticleGroupRigid), 0, -30, 0, 0, 0, 0, 0xFF8040, 1, 1, 0});
  Call("physics_particle_group_box", {20, 20, 0});
  Call("physics_particle_group_end", {});
  Step(7200);
  const b2Vec2 before = GroupAt(0)->GetCenter();
  float fastest = 0;
  for (int32_t frame = 0; frame < 60; ++frame) {
    Step(1);
    for (int32_t i = 0; i < System().GetCount(); ++i) fastest = std::max(fastest, System().GetVelocities()[i].Length());
  }
  EXPECT_LT(fastest, 0.01f);
  EXPECT_LT((GroupAt(0)->GetCenter() - before).Length(), 0.001f);
}

// ---------------------------------------------------------------------------
// Powder

TEST_F(ParticleScenes, PowderPilesWhereverItIsDropped) {
  // A 6 m block let go 3 m above a wide floor; after 10 s the pile's height
  // over its half width (the width holding 90 % of the grains). Measured:
  // water 0.08 (a layer a particle or two high), powder 0.75 to 0.98 (a
  // heap 37 to 44 degrees steep) at each place; before, powder lay about as
  // flat as water, or stood as the block it was made until rounding tipped
  // it, by where it was let go.
  auto slope = [&](uint32_t flags, double x) {
    NewWorld();
    BoxBody(kWall, 0, 2, 60, 2, 0);
    Group(x, -6, 3, 3, flags);
    Step(600);
    std::vector<float> xs;
    float top = FLT_MAX;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      xs.push_back(At(i).x);
      top = std::min(top, At(i).y);
    }
    std::sort(xs.begin(), xs.end());
    const float width = xs[xs.size() * 95 / 100] - xs[xs.size() * 5 / 100];
    return -top / (0.5f * width);
  };
  const float water = slope(0, 0);
  float least = FLT_MAX, most = 0;
  for (double x : {0.0, 0.3, 17.6}) {
    SCOPED_TRACE(testing::Message() << "let go at x = " << x);
    const float powder = slope(kParticlePowder, x);
    EXPECT_GE(powder, 2 * water);
    EXPECT_LT(powder, 1.5f) << "still a block";
    least = std::min(least, powder);
    most = std::max(most, powder);
  }
  EXPECT_LT(most, 1.5f * least) << "the same heap wherever it lands";
}

TEST_F(ParticleScenes, PowderSlidesOffARampSteeperThanItsFrictionAngle) {
  // A 3 m block of powder let go just above a 20 m ramp (a chain: the ramp,
  // then a floor), 20 s. Grains rub on the ramp with the square root of the
  // product of its friction and theirs (0.6): on a ramp steeper than that
  // friction's angle they leave it, on a shallower one they stay. Measured:
  // of 25 grains, none left more than 30 % of the way up the steeper ramps
  // but 2 at 40 degrees and a friction of 0.6 (on the heap at its foot); 25
  // and 23 stayed on the shallower ones. Before, the fixture's drag on
  // sliding water held grains too, and their friction counted their push
  // twice: with a friction of 0.2 (0.35 < tan 30 degrees), 41 to 62 % of
  // the grains were still creeping down a 30 degree ramp.
  struct Case {
    double degrees, friction;
  };
  const Case cases[] = {{20, 0.1}, {30, 0.2}, {40, 0.2}, {40, 0.6}, {20, 1.0}, {30, 1.0}};
  for (const Case& c : cases) {
    const double mix = std::sqrt(c.friction * 0.6), a = c.degrees * b2_pi / 180, len = 20;
    const bool slides = mix < std::tan(a);
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, friction " << c.friction);
    NewWorld();
    const std::vector<b2Vec2> points = {b2Vec2(float(-len * std::cos(a)), float(-len * std::sin(a))), b2Vec2(0, 0),
                                        b2Vec2(60, 0)};
    Body(kWall, 0, 0, 0, c.friction, [&](double f) {
      Call("physics_fixture_set_chain_shape", {f, 0});
      for (const b2Vec2& p : points) Call("physics_fixture_add_point", {f, p.x * kPixelsAMetre, p.y * kPixelsAMetre});
    });
    // Its middle 2.5 m above the ramp, 70 % of the way up.
    Group(-0.7 * len * std::cos(a), -0.7 * len * std::sin(a) - 2.5 / std::cos(a), 1.5, 1.5, kParticlePowder);
    Step(1200);
    // Grains more than 30 % of the way up (the heap at its foot aside).
    int32_t up = 0;
    for (int32_t i = 0; i < System().GetCount(); ++i) up += At(i).y < -0.3 * len * std::sin(a);
    if (slides) {
      EXPECT_LE(up, System().GetCount() / 10) << "grains still up the ramp";
    } else {
      EXPECT_GE(up, System().GetCount() * 9 / 10) << "grains still up the ramp";
    }
  }
}

// ---------------------------------------------------------------------------
// Particles made on a fixture

TEST_F(ParticleScenes, TanksFilledToTheirWallsKeepEveryParticle) {
  // Tanks of each size, their walls edges (an instance each, or all one
  // instance's fixtures), a chain, or boxes, filled to their walls 5 m below
  // the walls' tops: the lattice's columns lie on the walls' lines, and they
  // move a particle's radius in. Before, particles on an edge drawn one way
  // left through it at 10 to 15 m/s; later a jet from the crowded walls threw
  // one out over them; then a particle on a wall's line far from its ends
  // (12 m tanks 15 and 30 m deep, 9 m ones 9 m deep) was moved half a metre
  // along the wall instead of off it (its distance from the line rounded to
  // a micrometre along it), and one instance's edges lost 3, 9 and 2
  // particles through the walls in the first frame. The sanitizer build runs
  // every kind of walls around the 9 x 9 m tank (2 iterations for its depth;
  // one of those the far-from-the-ends fault showed in) and the 6 x 20 m one
  // (3 iterations), the two smallest.
  enum Walls { kEdges, kEdgesReversed, kOneInstance, kChain, kChainReversed, kBoxes, kBoxesOverlapped };
  struct Size {
    double width, depth;
  };
  std::vector<Size> sizes = {Size{9, 9}, Size{6, 20}};
  if (!MemoryManager_UnderAddressSanitizer()) {
    sizes = {Size{9, 9}, Size{12, 5}, Size{12, 15}, Size{12, 30}, Size{6, 20}, Size{24, 10}};
  }
  for (const Size t : sizes) {
    const double hw = t.width / 2, top = t.depth + 5;
    const std::vector<b2Vec2> outline = {b2Vec2(float(-hw), float(-top)), b2Vec2(float(-hw), 0),
                                         b2Vec2(float(hw), 0), b2Vec2(float(hw), float(-top))};
    const std::vector<b2Vec2> reversed(outline.rbegin(), outline.rend());
    for (Walls walls : {kEdges, kEdgesReversed, kOneInstance, kChain, kChainReversed, kBoxes, kBoxesOverlapped}) {
      SCOPED_TRACE(testing::Message() << t.width << " x " << t.depth << " m, walls " << walls);
      NewWorld();
      switch (walls) {
        case kEdges: Line(outline, true); break;
        case kEdgesReversed: Line(reversed, true); break;
        case kOneInstance: {
          // The instance off the tank's middle, its edges in its own frame.
          const b2Vec2 at(3.7f, -2.3f);
          CInstance* i = Make(kWall, float(at.x * kPixelsAMetre), float(at.y * kPixelsAMetre));
          for (size_t k = 1; k < outline.size(); ++k) {
            const b2Vec2 a = outline[k - 1] - at, b = outline[k] - at;
            const double f = Call("physics_fixture_create", {});
            Call("physics_fixture_set_edge_shape",
                 {f, a.x * kPixelsAMetre, a.y * kPixelsAMetre, b.x * kPixelsAMetre, b.y * kPixelsAMetre});
            Call("physics_fixture_set_density", {f, 0});
            Call("physics_fixture_bind", {f, i->id});
            Call("physics_fixture_delete", {f});
          }
          break;
        }
        case kChain: Line(outline, false); break;
        case kChainReversed: Line(reversed, false); break;
        default: Tank(hw, top); break;
      }
      // Overlapped: the group reaches a metre into each wall and the floor.
      const double over = walls == kBoxesOverlapped ? 1.0 : 0.0;
      Group(0, -t.depth / 2 + over / 2, hw + over, t.depth / 2 + over / 2);
      // Those wholly inside the walls are not made (they go at the first
      // step), nor every other one on a wall's line (its cell is half in the
      // wall); the others on the lines or across them start a radius inside.
      int32_t made = 0;
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        if (System().GetFlags()[i] & kParticleZombie) continue;
        ++made;
        ASSERT_LE(std::fabs(At(i).x), hw - 0.5 + 1e-4) << i << " at " << At(i).x << ", " << At(i).y;
        ASSERT_LE(At(i).y, -0.25f) << i;
      }
      // They hold the water the tank's filled part holds, within half a row
      // (measured: 2.1 to 5.4 m^2 off; before, a column and a row more:
      // 20 m^2 over in the 12 x 15 m tank).
      const double stride = System().GetParticleStride();
      EXPECT_NEAR(made * stride * stride, t.width * t.depth, 0.5 * t.width * stride);
      Step(300);
      ASSERT_EQ(System().GetCount(), made);
      int32_t out = 0;
      for (int32_t i = 0; i < made; ++i) {
        const bool in = std::fabs(At(i).x) < hw && At(i).y < 0 && At(i).y > -top;
        out += !in;
        EXPECT_TRUE(in) << i << " at " << At(i).x << ", " << At(i).y;
      }
    }
  }
}

TEST_F(ParticleScenes, AParticleMadeOnAnEdgeGoesBackTheWayItCame) {
  // One particle made on a floor's line, moving down into it or up out of
  // it: it starts on the side it comes from, a radius off the line.
  Line({b2Vec2(-10, 0), b2Vec2(10, 0)}, true);
  const double down = Call("physics_particle_create", {0, 0, 0, 0, 50, 0, 1, 0});
  const double up = Call("physics_particle_create", {0, 30, 0, 0, -50, 0, 1, 0});
  EXPECT_FLOAT_EQ(At(int32_t(down)).y, -0.5f);
  EXPECT_FLOAT_EQ(At(int32_t(up)).y, 0.5f);
  Step(60);
  EXPECT_LT(At(int32_t(down)).y, 0.0f);
}

// ---------------------------------------------------------------------------
// Values a script must not give

TEST_F(ParticleScenes, HostileValuesAreRefusedInEveryMode) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    const char* message;
  };
  const double nan = std::nan(""), inf = INFINITY;
  const std::vector<Case> cases = {
      {"physics_particle_set_density", {3e38}, "physics_particle_set_density()"},
      {"physics_particle_set_density", {0}, "physics_particle_set_density()"},
      {"physics_particle_set_density", {nan}, "physics_particle_set_density()"},
      {"physics_particle_set_density", {-inf}, "physics_particle_set_density()"},
      {"physics_particle_set_radius", {0}, "physics_particle_set_radius()"},
      {"physics_particle_set_radius", {-5}, "physics_particle_set_radius()"},
      {"physics_particle_set_radius", {nan}, "physics_particle_set_radius()"},
      {"physics_particle_set_radius", {inf}, "physics_particle_set_radius()"},
      {"physics_particle_set_gravity_scale", {1e38}, "physics_particle_set_gravity_scale()"},
      {"physics_particle_set_damping", {nan}, "physics_particle_set_damping()"},
      {"physics_world_gravity", {0, 1e38}, "physics_world_gravity()"},
      {"physics_world_gravity", {nan, 10}, "physics_world_gravity()"},
      {"physics_world_create", {4294967296.0}, "physics_world_create()"},
  };
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "quiet");
    NewWorld();
    if (debug) Physics_InstallAssertHandler();
    Tank(8, 12);
    Group(0, -3, 8, 3);
    CInstance* box = BoxBody(kBox, 0, -7, 1, 1, 0.3);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      m_errors.Clear();
      Call(c.name, c.args);
      EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
    }
    // Nothing changed.
    EXPECT_EQ(PhysicsWorld_GetParticleDensity(World()), 1.0f);
    EXPECT_EQ(PhysicsWorld_GetParticleRadius(World()), 0.5f);
    EXPECT_EQ(PhysicsWorld_GetParticleGravityScale(World()), 1.0f);
    EXPECT_EQ(PhysicsWorld_GetPixelToMetres(World()), 0.1f);
    // The extremes the world takes keep it finite.
    m_errors.Clear();
    Call("physics_particle_set_density", {double(kPhysicsParticleMaxDensity)});
    Call("physics_world_gravity", {0, double(kPhysicsMaxGravity)});
    EXPECT_EQ(Errors(), "");
    Step(60);
    Call("physics_particle_set_density", {double(kPhysicsParticleMinDensity)});
    Call("physics_world_gravity", {double(kPhysicsMaxGravity), -double(kPhysicsMaxGravity)});
    Step(60);
    EXPECT_TRUE(box->m_pPhysicsObject);
    EXPECT_TRUE(AllFinite());
    Physics_RemoveAssertHandler();
  }
}

TEST_F(ParticleScenes, ShapesSinglePrecisionCannotHoldAreRefusedBeforeTheLibrary) {
  // Each of these ended the process inside the library's mass computation
  // (its assertion that the area is above epsilon, or that the inertia stays
  // above 0): a box whose corners collapse at a far offset, one defined at
  // one scale and bound at a huge one, a circle whose inertia about its
  // centre rounds away, a density whose mass overflows.
  struct Case {
    const char* what;
    double scale;       // the world's when binding (the shape is set at 0.1)
    double offset;      // pixels, down
    double density;
    bool circle;
    bool refused;
  };
  const Case cases[] = {
      {"box, offset 1e9 px", 0.1, 1e9, 1, false, true},
      {"box, offset 1e3 px", 0.1, 1e3, 1, false, false},
      {"box set at 0.1, bound at 1e5 with 1 px", 1e5, 1, 1, false, true},
      {"circle, offset 1e8 px", 0.1, 1e8, 1, true, true},
      {"box, density 1e38", 0.1, 0, 1e38, false, true},
  };
  for (bool debug : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (debug ? ", debug" : ""));
      NewWorld();
      if (debug) Physics_InstallAssertHandler();
      CInstance* i = Make(kBox, 100, 100);
      const double f = Call("physics_fixture_create", {});
      if (c.circle) {
        Call("physics_fixture_set_circle_shape", {f, 10});
      } else {
        Call("physics_fixture_set_box_shape", {f, 10, 10});
      }
      Call("physics_fixture_set_density", {f, c.density});
      Call("physics_world_create", {c.scale});
      // A density whose mass overflows is refused where it is given.
      const bool densityRefused = Errors().find("physics_fixture_set_density() ") != std::string::npos;
      EXPECT_EQ(densityRefused, c.density > kPhysicsMaxRatio) << Errors();
      if (densityRefused) {
        m_errors.Clear();
        Call("physics_fixture_delete", {f});
        Physics_RemoveAssertHandler();
        continue;
      }
      m_errors.Clear();
      const double id = Call("physics_fixture_bind_ext", {f, i->id, 0, c.offset});
      Call("physics_fixture_delete", {f});
      if (c.refused) {
        EXPECT_EQ(id, -1);
        EXPECT_NE(Errors().find("physics_fixture_bind_ext() "), std::string::npos) << Errors();
        EXPECT_EQ(i->m_pPhysicsObject, nullptr);
      } else {
        EXPECT_EQ(id, 0) << Errors();
        EXPECT_EQ(Errors(), "");
      }
      Step(2);
      EXPECT_TRUE(AllFinite());
      Physics_RemoveAssertHandler();
    }
  }
}

// ---------------------------------------------------------------------------
// Reactive particles

TEST_F(ParticleScenes, ReactiveParticlesJoinWhatTheyTouch) {
  Call("physics_world_gravity", {0, 0});
  struct Case {
    uint32_t flags;  // besides the reactive flag, of all three
    bool reactive;
    int32_t pairs, triads;
  };
  // Three particles in a triangle, 0.6 m apart (touching), made alone.
  for (const Case& c : {Case{kParticleSpring, true, 3, 0}, Case{kParticleElastic, true, 0, 1},
                        Case{kParticleSpring, false, 0, 0}, Case{0, true, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.reactive ? " reactive" : ""));
    NewWorld();
    Call("physics_world_gravity", {0, 0});
    const uint32_t flags = c.flags | (c.reactive ? kParticleReactive : 0u);
    const double a = Call("physics_particle_create", {double(flags), 0, 0, 0, 0, 0, 1, 0});
    Call("physics_particle_create", {double(flags), 6, 0, 0, 0, 0, 1, 0});
    Call("physics_particle_create", {double(flags), 3, 5.2, 0, 0, 0, 1, 0});
    Step(1);
    EXPECT_EQ(System().GetPairCount(), c.pairs);
    EXPECT_EQ(System().GetTriadCount(), c.triads);
    EXPECT_EQ(System().GetFlags()[int32_t(a)] & kParticleReactive, 0u) << "spent";
    // Joined, a particle sent off comes back; alone it goes.
    const_cast<b2Vec2*>(System().GetVelocities())[int32_t(a)].Set(-3, 0);
    Step(60);
    const float apart = (At(0) - At(1)).Length();
    if (c.pairs + c.triads > 0) {
      EXPECT_LT(apart, 0.7f);
    } else {
      EXPECT_GT(apart, 1.5f);
    }
  }
}

TEST_F(ParticleScenes, AReactiveGroupJoinsTheGroupItTouches) {
  // Two spring groups, one over the other (rows half a metre apart); the
  // lower one sent down at 4 m/s for a second. Flagged reactive, the upper
  // group's particles join those they touch and are dragged along.
  for (bool reactive : {false, true}) {
    SCOPED_TRACE(reactive ? "reactive" : "plain");
    NewWorld();
    Call("physics_world_gravity", {0, 0});
    const int32_t lower = Group(0, -2, 2, 1, kParticleSpring);
    const int32_t upper = Group(0, -4, 2, 1, kParticleSpring);
    const PhysicsParticleGroup* u = GroupAt(upper);
    const PhysicsParticleGroup* l = GroupAt(lower);
    if (reactive) {
      for (int32_t k = 0; k < u->GetParticleCount(); ++k) {
        Call("physics_particle_set_flags", {u->GetBufferIndex() + k, double(kParticleSpring | kParticleReactive)});
      }
    }
    const int32_t before = System().GetPairCount();
    Step(1);
    EXPECT_EQ(System().GetPairCount() > before, reactive);
    const float apart = l->GetCenter().y - u->GetCenter().y;
    for (int32_t k = 0; k < l->GetParticleCount(); ++k) {
      const_cast<b2Vec2*>(System().GetVelocities())[l->GetBufferIndex() + k].Set(0, 4);
    }
    Step(60);
    const float now = l->GetCenter().y - u->GetCenter().y;
    if (reactive) {
      EXPECT_LT(now, apart + 1.0f);
    } else {
      EXPECT_GT(now, apart + 2.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// The frame's bound

TEST_F(ParticleScenes, RandomScenesStayWithinTheFramesParticleWork) {
  // Random scripts' worlds of up to 20,000 particles: groups of any size and
  // flags (barrier, reactive, spring...), radii from 0.05 to 2 m, update
  // speeds up to 6,000 steps a second (100 sub-steps a frame), gravity up to
  // the bound. The particles step after each sub-step while the frame's
  // work is below kPhysicsMaxParticleWork, then once for the rest of the
  // frame's time. Measured (docs/engine.md): the worst frame took 0.33 s at
  // 20,000 particles; stepping after each sub-step, one took 8.4 s. The
  // sanitizer build ends the script with its first frame at 20,000
  // particles (its 92nd operation): by then it has stepped frames with no
  // particles, of one sub-step of 8 iterations, of 53 sub-steps all within
  // the bound, of 17 whose particles the bound stopped after 12, and the
  // frame whose particles' first iteration alone went 19 times past it; the
  // rest (frames of the same kinds, three more at 20,000) runs in the normal
  // build.
  std::mt19937 random(97);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(random() % 10000) / 9999.0; };
  Tank(30, 40);
  BoxBody(kBox, 0, -30, 2, 2, 3);
  Call("physics_particle_set_max_count", {20000});
  bool full = false;  // a frame stepped at the most particles
  for (int32_t op = 0; op < 160 && !(full && MemoryManager_UnderAddressSanitizer()); ++op) {
    switch (random() % 8) {
      case 0:
        Call("physics_particle_group_begin", {double(random() % (1u << 14)), 0, uniform(-250, 250), uniform(-350, -50), 0,
                                              0, 0, 0, 0xFFFFFF, 1, 1, 0});
        Call("physics_particle_group_box", {uniform(5, 400), uniform(5, 400), 0});
        Call("physics_particle_group_end", {});
        break;
      case 1: Call("physics_particle_set_radius", {uniform(0.5, 20)}); break;
      case 2: Call("physics_world_update_speed", {uniform(30, 6000)}); break;
      case 3: Call("physics_world_gravity", {uniform(-100, 100), uniform(-1e6, 1e6)}); break;
      case 4: Call("physics_particle_set_category_flags", {0, double(random() % (1u << 14))}); break;
      default: {
        Step(1);
        const std::vector<float>& times = PhysicsWorld_LastParticleStepTimes(World());
        const std::vector<int64_t>& work = PhysicsWorld_LastParticleStepWork(World());
        if (System().GetCount() == 0) break;
        ASSERT_GE(times.size(), 1u);
        // Each step but the last began with the frame's work below the bound.
        int64_t spent = 0;
        for (size_t k = 0; k + 1 < work.size(); ++k) {
          EXPECT_LT(spent, kPhysicsMaxParticleWork) << "step " << k;
          spent += work[k];
        }
        // The particles were stepped for the whole frame's time.
        float stepped = 0, asked = 0;
        for (float t : times) stepped += t;
        for (float t : PhysicsWorld_LastStepTimes(World())) asked += t;
        EXPECT_NEAR(stepped, asked, 1e-5f);
        EXPECT_LE(System().GetContactCount(), System().GetCount() * ParticleTuning::kMaxContactsPerParticle / 2);
        full = System().GetCount() == 20000;
        break;
      }
    }
  }
  EXPECT_TRUE(AllFinite());
}



}  // namespace
}  // namespace ParticleScenes_test
