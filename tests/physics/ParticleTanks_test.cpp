// Tanks of water as a game maker draws them: jars whose walls lean in or
// out, fine water filled deep, and tanks of any width. Every call goes
// through the physics built-ins, a tenth of a metre a pixel, 60 steps a
// second, gravity 10 m/s^2 down. The helpers take metres (floors' tops at
// y = 0, y growing downwards) and hand the built-ins pixels. Each case says
// what was measured.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "Physics/Physics_Particles.h"
#include "physics/PhysicsFixtures.h"

namespace ParticleTanks_test {
namespace {

using physicstest::Arg;

using physicstest::kPixelsAMetre;
constexpr double kPi = 3.14159265358979;

enum Walls { kChain, kEdges, kBoxes };
const char* WallName(Walls w) { return w == kChain ? "chain" : w == kEdges ? "edges" : "boxes"; }

class ParticleTanks : public physicstest::ParticleSceneTest {
 protected:
  void SetUp() override {
    ParticleSceneTest::SetUp();
    ObjectChunkFields f;
    f.add("o_wall");
    Load(f);
  }
  // A static fixture of one instance at the origin, its shape set by `shape`.
  void Fixture(const std::function<void(double)>& shape) {
    CInstance* i = Make(0, 0, 0);
    const double f = Call("physics_fixture_create", {});
    shape(f);
    Call("physics_fixture_set_density", {f, 0});
    Call("physics_fixture_bind", {f, i->id});
    Call("physics_fixture_delete", {f});
  }
  // The tank's inner outline (top of one wall, down to the floor, across it
  // and up the other wall) drawn as a chain, as an edge a segment, or as
  // boxes: a convex quad 2 m thick outside each segment.
  void Tank(const std::vector<b2Vec2>& outline, Walls walls) {
    auto pixels = [](double v) { return v * kPixelsAMetre; };
    if (walls == kChain) {
      Fixture([&](double f) {
        Call("physics_fixture_set_chain_shape", {f, 0});
        for (const b2Vec2& p : outline) Call("physics_fixture_add_point", {f, pixels(p.x), pixels(p.y)});
      });
      return;
    }
    for (size_t k = 1; k < outline.size(); ++k) {
      const b2Vec2 a = outline[k - 1], b = outline[k];
      if (walls == kEdges) {
        Fixture([&](double f) {
          Call("physics_fixture_set_edge_shape", {f, pixels(a.x), pixels(a.y), pixels(b.x), pixels(b.y)});
        });
        continue;
      }
      // The outline runs clockwise on screen (y down): its outside is on the
      // left of each segment, seen with y up.
      b2Vec2 out(b.y - a.y, a.x - b.x);
      out.Normalize();
      out *= -2.0f;
      const b2Vec2 along = (1.0f / (b - a).Length()) * (b - a);
      // Each box reaches 2 m past its segment's ends, so corners are closed.
      const b2Vec2 a2 = a - 2.0f * along, b2 = b + 2.0f * along;
      Fixture([&](double f) {
        Call("physics_fixture_set_polygon_shape", {f});
        for (const b2Vec2& p : {a2, b2, b2 + out, a2 + out}) {
          Call("physics_fixture_add_point", {f, pixels(p.x), pixels(p.y)});
        }
      });
    }
  }
  // A group filled from a polygon of world points.
  void PolygonGroup(const std::vector<b2Vec2>& points) {
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF8040, 1, 1, 0});
    Call("physics_particle_group_polygon", {});
    for (const b2Vec2& p : points) {
      Call("physics_particle_group_add_point", {p.x * kPixelsAMetre, p.y * kPixelsAMetre});
    }
    Call("physics_particle_group_end", {});
  }
  // The height of the water: the 99th percentile of its particles' (a few
  // splashed drops aside).
  float Height() {
    std::vector<float> ys;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      if (Live(i)) ys.push_back(-At(i).y);
    }
    std::sort(ys.begin(), ys.end());
    return ys.empty() ? 0.0f : ys[ys.size() * 99 / 100];
  }
};

// ---------------------------------------------------------------------------
// Jars

TEST_F(ParticleTanks, JarsWithLeaningWallsKeepEveryParticle) {
  // A tank whose walls lean in (a jar) or out, by a lean from the upright,
  // filled to a depth with a polygon group of its inside: no particle is
  // ever outside it, from the fill through a second of frames. Before, the
  // particle made at each floor corner of a jar was moved off the floor
  // across the leaning wall (or off the wall across the floor) and left the
  // tank in the first frame. The sanitizer build runs the steepest jars.
  struct Case {
    double lean;  // degrees; negative leans out
    Walls walls;
    double radius, depth;
  };
  std::vector<Case> cases;
  const bool full = !MemoryManager_UnderAddressSanitizer();
  for (double lean : {-15.0, 0.0, 5.0, 15.0, 30.0, 45.0}) {
    for (Walls walls : {kChain, kEdges, kBoxes}) {
      for (double radius : {0.25, 0.5}) {
        for (double depth : {8.0, 20.0}) {
          if (full || (lean >= 30 && radius == 0.5 && depth == 8)) cases.push_back({lean, walls, radius, depth});
        }
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lean " << c.lean << ", " << WallName(c.walls) << ", radius " << c.radius
                                    << ", " << c.depth << " m deep");
    NewWorld(c.radius);
    const double top = c.depth + 4, slope = std::tan(c.lean * kPi / 180);
    // The floor is wide enough that the water's top is 6 m wide at least.
    const double floor = std::max(12.0, top * slope + 3);
    auto wallX = [&](double y) { return floor - y * slope; };  // right wall's x at height y (up)
    Tank(
        {b2Vec2(float(-wallX(top)), float(-top)), b2Vec2(float(-floor), 0), b2Vec2(float(floor), 0),
         b2Vec2(float(wallX(top)), float(-top))},
        c.walls);
    PolygonGroup({b2Vec2(float(-floor), 0), b2Vec2(float(floor), 0), b2Vec2(float(wallX(c.depth)), float(-c.depth)),
                  b2Vec2(float(-wallX(c.depth)), float(-c.depth))});
    const int32_t made = Made();
    ASSERT_GT(made, 100);
    auto outside = [&] {
      int32_t n = 0;
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        if (!Live(i)) continue;
        const b2Vec2 p = At(i);
        const bool in = p.y < 0 && p.y > -top && std::fabs(p.x) < wallX(-p.y);
        if (!in && n < 3) ADD_FAILURE() << "particle " << i << " at " << p.x << ", " << p.y;
        n += !in;
      }
      return n;
    };
    // A case stops at its first fault, the others carry on.
    int32_t out = outside();
    EXPECT_EQ(out, 0) << "as made";
    for (int32_t frame = 0; frame < 60 && out == 0; ++frame) {
      Step(1);
      out = outside();
      EXPECT_EQ(out, 0) << "frame " << frame;
    }
    EXPECT_EQ(System().GetCount(), made);
  }
}

// ---------------------------------------------------------------------------
// Fine water

TEST_F(ParticleTanks, WaterOfAnyRadiusRestsAtItsFilledHeight) {
  // Water of a radius filled to a depth (counted in diameters) in a tank 7.5
  // diameters wide (10 columns), walls twice as high, for 8 s: over its last
  // second it rests at 90 to 110 % of its filled height. Measured: 93 to 98 %,
  // stepped with 2 (radius 1 m, 25 diameters) to 15 iterations (0.1 m, 200
  // diameters). Before, the iterations the depth asked for were capped at 4,
  // which holds 60 m of water of radius 0.5 but not 20 m of radius 0.1:
  // that rested at 70 % (and 5 m at 88 %, 10 m at 80 %). The finest water,
  // radii 0.05 and 0.075 m filled 5, 10 and 20 m deep, rests at 94.5 to
  // 96.1 % with 8 to 21 iterations (21: 0.05 m, 20 m); with the iterations
  // capped at 16, 20 m of radius 0.05 rested at 88.6 %. The sanitizer build
  // runs 10 m of radius 0.1 (8 iterations, past the old cap), 60 m of 0.5
  // (4) and 5 m of 0.075.
  struct Case {
    double radius, diameters;
  };
  std::vector<Case> cases;
  if (MemoryManager_UnderAddressSanitizer()) {
    cases = {{0.1, 50}, {0.5, 60}, {0.075, 5 / 0.15}};
  } else {
    for (double radius : {0.1, 0.15, 0.25, 0.5, 1.0}) {
      for (double diameters : {25.0, 100.0, 200.0}) cases.push_back({radius, diameters});
    }
    cases.push_back({0.1, 50});
    for (double radius : {0.05, 0.075}) {
      for (double metres : {5.0, 10.0, 20.0}) cases.push_back({radius, metres / (2 * radius)});
    }
  }
  for (const Case& c : cases) {
    const double diameter = 2 * c.radius, depth = c.diameters * diameter, hw = 3.75 * diameter;
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", " << depth << " m deep");
    NewWorld(c.radius);
    Tank({b2Vec2(float(-hw), float(-2 * depth)), b2Vec2(float(-hw), 0), b2Vec2(float(hw), 0),
           b2Vec2(float(hw), float(-2 * depth))},
          kBoxes);
    Group(0, -depth / 2, hw, depth / 2);
    const float filled = Height();
    float resting = 0;
    for (int32_t frame = 0; frame < 480; ++frame) {
      Step(1);
      if (frame >= 420) resting += Height() / 60;
    }
    EXPECT_GE(resting, 0.9f * filled) << "iterations " << System().GetIterationCount();
    EXPECT_LE(resting, 1.1f * filled);
  }
}

// ---------------------------------------------------------------------------
// Filling

TEST_F(ParticleTanks, AGroupFilledToItsWallsHoldsTheTanksWaterAtAnyWidth) {
  // Tanks of widths stepping by 0.1 m over a whole period of the fill's
  // lattice (its spacing, 0.75 of a diameter) from 7.3 and from 19.7 m, at
  // two radii and three depths, walls of each kind, each filled with a box
  // group of its inside: the particles made hold the water of the drawn
  // area within half a row, and none is made beyond a wall. Before, only
  // widths on the lattice's lines did: a 7.3 m tank got 7.2 % less water
  // than its area, a 19.7 m one 4.1 % more, and 44 of these 84 rows (at
  // radius 0.5) were more than half a row off.
  for (double radius : {0.5, 0.8}) {
    const double stride = 1.5 * radius;
    for (double depth : {8.0, 30.0, 80.0}) {
      for (int32_t step = 0; step < 2 * int32_t(std::ceil(stride / 0.1)); ++step) {
        const int32_t steps = int32_t(std::ceil(stride / 0.1));
        const double width = (step < steps ? 7.3 : 19.7) + 0.1 * (step % steps);
        for (Walls walls : {kChain, kEdges, kBoxes}) {
          SCOPED_TRACE(testing::Message() << "radius " << radius << ", " << width << " x " << depth << " m, "
                                          << WallName(walls));
          NewWorld(radius);
          const double hw = width / 2;
          Tank({b2Vec2(float(-hw), float(-depth - 4)), b2Vec2(float(-hw), 0), b2Vec2(float(hw), 0),
                 b2Vec2(float(hw), float(-depth - 4))},
                walls);
          Group(0, -depth / 2, hw, depth / 2);
          const int32_t made = Made();
          EXPECT_NEAR(made * stride * stride, width * depth, 0.5 * width * stride);
          for (int32_t i = 0; i < System().GetCount(); ++i) {
            if (!Live(i)) continue;
            ASSERT_LE(std::fabs(At(i).x), hw) << i << " at " << At(i).x << ", " << At(i).y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ParticleTanks_test
