// Tanks of water as a game maker draws them: jars whose walls lean in or
// out, fine water filled deep, and tanks of any width. Every call goes
// through the physics built-ins, a tenth of a metre a pixel, 60 steps a
// second, gravity 10 m/s^2 down. The helpers take metres (floors' tops at
// y = 0, y growing downwards) and hand the built-ins pixels. Each case says
// what was measured.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"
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
      // Each box reaches 2 m past its segment's ends, so corners are closed,
      // but for an inner corner (a bottle's shoulder meeting its neck), where
      // it would reach into the tank.
      auto convex = [&](size_t at) {
        if (at == 0 || at + 1 == outline.size()) return true;
        return b2Cross(outline[at] - outline[at - 1], outline[at + 1] - outline[at]) < 0.0f;
      };
      const b2Vec2 a2 = a - (convex(k - 1) ? 2.0f : 0.0f) * along, b2 = b + (convex(k) ? 2.0f : 0.0f) * along;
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
  // The highest particle's height.
  float Highest() {
    float top = -FLT_MAX;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      if (Live(i)) top = std::max(top, -At(i).y);
    }
    return top;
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
  // second it rests at 90 to 110 % of its filled height, stepped with at most
  // 11 iterations (a step's work grows with them; stepped with all it asked,
  // five rows took 13 to 21). Measured: 94 to 98 %,
  // stepped with 2 (radius 1 m, 25 diameters) to 8 iterations (0.1 m, 200
  // diameters, which asks 15 and steps with half, its pressure four times
  // as stiff; with the 15 it rested 0.2 points higher). Before, the
  // iterations the depth asked for were capped at 4 with the library's
  // pressure, which holds 60 m of water of radius 0.5 but not 20 m of
  // radius 0.1: that rested at 70 % (and 5 m at 88 %, 10 m at 80 %). The
  // finest water, radii 0.05 and 0.075 m filled 5, 10 and 20 m deep, rests
  // at 94.4 to 97.4 % with 4 to 11 iterations (11 for the 21 that 20 m of
  // 0.05 asks); with the iterations capped at 16 and that pressure, 20 m of
  // radius 0.05 rested at 88.6 %. The sanitizer build runs 10 m of radius
  // 0.1 (4 iterations for the 8 it asks, the pressure four times as stiff),
  // 60 m of 0.5 (4, as asked) and 5 m of 0.075.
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
    EXPECT_LE(System().GetIterationCount(), 11) << "a step's work";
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



// ---------------------------------------------------------------------------
// Water drawn as several groups

TEST_F(ParticleTanks, WaterDrawnAsTouchingGroupsRestsAsOneBody) {
  // Water drawn as two to four groups that touch (layers stacked in a tank,
  // a bottle whose neck water is a group of its own, blocks side by side):
  // for 3 s nothing leaves the tank, and
  // after the first second no particle is more than a row above the water's
  // drawn top. Before, each group filled its shape whatever was there, and
  // the crowded seams threw particles up (radius 0.5): a 1 m layer drawn
  // over 9 m of water 8.4 m above the top, four layers 2.1 m, a bottle's
  // neck water 1.8 m (made first or last); blocks side by side 2.8 m, where a particle made just
  // beyond a wall was also moved onto its neighbour. The sanitizer build
  // runs the stacked layers at radius 0.5 against each kind of walls.
  enum Scene { kLayer, kFourLayers, kBottle, kNeckFirst, kBlocks };
  const char* names[] = {"a layer over a block", "four layers", "a bottle and its neck", "a bottle, its neck made first",
                         "blocks side by side"};
  struct Case {
    Scene scene;
    double radius;
    Walls walls;
  };
  std::vector<Case> cases;
  for (Scene scene : {kLayer, kFourLayers, kBottle, kNeckFirst, kBlocks}) {
    for (double radius : {0.25, 0.5}) {
      for (Walls walls : {kChain, kEdges, kBoxes}) {
        if (!testpatience::ShortRuns() || (scene == kLayer && radius == 0.5)) cases.push_back({scene, radius, walls});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << names[c.scene] << ", radius " << c.radius << ", " << WallName(c.walls));
    NewWorld(c.radius);
    // The tank's inner outline, clockwise on screen from its top left, and
    // the water's drawn top (up).
    std::vector<b2Vec2> outline = {b2Vec2(-6, -20), b2Vec2(-6, 0), b2Vec2(6, 0), b2Vec2(6, -20)};
    double top = 10;
    switch (c.scene) {
      case kLayer:
        Tank(outline, c.walls);
        Group(0, -4.5, 6, 4.5);
        Group(0, -9.5, 6, 0.5);
        break;
      case kFourLayers:
        Tank(outline, c.walls);
        for (double bottom : {0.0, 2.5, 5.0, 7.5}) Group(0, -bottom - 1.25, 6, 1.25);
        break;
      case kBottle:
      case kNeckFirst: {
        // A 12 m body, 45 degree shoulders up to a neck 3 m wide, the neck
        // water 2 m deep in a neck 6 m long.
        outline = {b2Vec2(-1.5f, -28.5f), b2Vec2(-1.5f, -16.5f), b2Vec2(-6, -12), b2Vec2(-6, 0),
                   b2Vec2(6, 0),          b2Vec2(6, -12),         b2Vec2(1.5f, -16.5f), b2Vec2(1.5f, -28.5f)};
        Tank(outline, c.walls);
        if (c.scene == kNeckFirst) Group(0, -17.5, 1.5, 1);
        PolygonGroup({b2Vec2(-6, 0), b2Vec2(6, 0), b2Vec2(6, -12), b2Vec2(1.5f, -16.5f), b2Vec2(-1.5f, -16.5f),
                      b2Vec2(-6, -12)});
        if (c.scene == kBottle) Group(0, -17.5, 1.5, 1);
        top = 18.5;
        break;
      }
      case kBlocks:
        Tank(outline, c.walls);
        Group(-3.55, -5, 2.45, 5);
        Group(1.2, -5, 2.3, 5);
        Group(4.75, -5, 1.25, 5);
        break;
    }
    // Inside the outline: between the walls at the particle's height.
    auto inside = [&](const b2Vec2& p) {
      const float up = -p.y;
      if (!(up > 0.0f && up < -outline.front().y)) return false;
      for (size_t k = 1; k < outline.size() / 2; ++k) {
        const b2Vec2 a = outline[k], b = outline[k - 1];  // the left wall, upwards
        if (up >= -a.y && up <= -b.y) {
          const float x = a.y == b.y ? a.x : a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
          return std::fabs(p.x) < -x;
        }
      }
      return false;
    };
    const float row = System().GetParticleStride();
    int32_t out = 0;
    float highest = -FLT_MAX;
    for (int32_t frame = 0; frame < 180 && out == 0; ++frame) {
      Step(1);
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        if (!Live(i)) continue;
        if (!inside(At(i)) && out++ < 3) ADD_FAILURE() << "frame " << frame << ": particle " << i << " at " << At(i).x << ", " << At(i).y;
        if (frame >= 60) highest = std::max(highest, -At(i).y);
      }
    }
    EXPECT_EQ(out, 0);
    EXPECT_LE(highest, top + row);
  }
}

// Water drawn in pieces: a tank 10 m wide (walls of a kind) filled 10 m deep
// as boxes stacked, as tiles two across, or as a 10 x 4 m box with circles
// of 1.5 m overlapping its top edge and each other.
enum Pieces { kStacked, kTiles, kCircles };
const char* PiecesName(Pieces p) {
  return p == kStacked ? "stacked boxes" : p == kTiles ? "tiles two across" : "a box and circles";
}

class WaterInPieces : public ParticleTanks {
 protected:
  static constexpr double kHalfWidth = 5, kDepth = 10, kCircleRadius = 1.5, kSpread = 3;
  void NewTank(double radius, Walls walls) {
    NewWorld(radius);
    Tank({b2Vec2(float(-kHalfWidth), -24), b2Vec2(float(-kHalfWidth), 0), b2Vec2(float(kHalfWidth), 0),
          b2Vec2(float(kHalfWidth), -24)},
         walls);
  }
  void Circle(double x, double y, double radius) {
    Call("physics_particle_group_begin", {0, 0, x * kPixelsAMetre, y * kPixelsAMetre, 0, 0, 0, 0, 0xFF8040, 1, 1, 0});
    Call("physics_particle_group_circle", {radius * kPixelsAMetre});
    Call("physics_particle_group_end", {});
  }
  double CircleX(int32_t k, int32_t n) {
    return -kSpread + 2 * kSpread * k / std::max(1, n - 1);
  }
  // Draws the pieces; stacked boxes from the floor up, tiles from the top
  // row down, the box before its circles.
  void Draw(Pieces pieces, int32_t n) {
    switch (pieces) {
      case kStacked:
        for (int32_t k = 0; k < n; ++k) Group(0, -(k + 0.5) * kDepth / n, kHalfWidth, 0.5 * kDepth / n);
        break;
      case kTiles:
        for (int32_t k = n - 1; k >= 0; --k) {
          for (double x : {-0.5 * kHalfWidth, 0.5 * kHalfWidth}) {
            Group(x, -(k + 0.5) * kDepth / n, 0.5 * kHalfWidth, 0.5 * kDepth / n);
          }
        }
        break;
      case kCircles:
        Group(0, -2, kHalfWidth, 2);
        for (int32_t k = 0; k < n; ++k) Circle(CircleX(k, n), -4, kCircleRadius);
        break;
    }
  }
  // The drawn area (the union of the pieces) and its top.
  double Area(Pieces pieces, int32_t n) {
    if (pieces != kCircles) return 2 * kHalfWidth * kDepth;
    // The box, and the circles above it summed on a grid of 5 mm.
    constexpr double kCell = 0.005;
    int64_t cells = 0;
    for (double x = -kHalfWidth + kCell / 2; x < kHalfWidth; x += kCell) {
      for (double y = 4 + kCell / 2; y < 4 + kCircleRadius; y += kCell) {
        for (int32_t k = 0; k < n; ++k) {
          const double dx = x - CircleX(k, n), dy = y - 4;
          if (dx * dx + dy * dy < kCircleRadius * kCircleRadius) {
            ++cells;
            break;
          }
        }
      }
    }
    return 4 * 2 * kHalfWidth + double(cells) * kCell * kCell;
  }
  double Top(Pieces pieces) { return pieces == kCircles ? 4 + kCircleRadius : kDepth; }
  // The middle of the first piece drawn, whose lattice the others share.
  b2Vec2 First(Pieces pieces, int32_t n) {
    if (pieces == kStacked) return b2Vec2(0, float(-0.5 * kDepth / n));
    if (pieces == kTiles) return b2Vec2(float(-0.5 * kHalfWidth), float(-(n - 0.5) * kDepth / n));
    return b2Vec2(0, -2);
  }
  // Water drawn with one angle before a step shares the lattice of the
  // first group: a speck of water far from the tank, drawn first at
  // (x, y) spacings off the origin, puts the lattice there. Its particles.
  int32_t Anchor(double x, double y) {
    const double stride = System().GetParticleStride();
    return int32_t(Call("physics_particle_group_count", {Group(-40 + x * stride, -80 + y * stride, 0.01, 0.01)}));
  }
  // The distance between the closest two live particles (a spacing at
  // most).
  float Closest() {
    std::vector<b2Vec2> at;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      if (Live(i)) at.push_back(At(i));
    }
    std::sort(at.begin(), at.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x; });
    float best = System().GetParticleStride();
    for (size_t i = 0; i < at.size(); ++i) {
      for (size_t k = i + 1; k < at.size() && at[k].x - at[i].x < best; ++k) {
        best = std::min(best, (at[k] - at[i]).Length());
      }
    }
    return best;
  }
};

TEST_F(WaterInPieces, ItHoldsTheWaterOfOneShapeOfTheirUnion) {
  // Each drawing, at two radii and against walls of each kind, with its
  // lattice at nine places (a third of a spacing apart each way; the first
  // as drawn, the others put there by a speck of water drawn first): each
  // holds the particles one box of the union holds (for the circles, their
  // union's area in particles) within half a row, their mean is within 2 %
  // of the union's area, and no two particles are closer than one group on
  // the same lattice puts them (next to a wall, a fill's points are moved
  // off it towards their neighbours by as much as the lattice meets the
  // wall). One shape alone lands within 1 to 5 particles of its area as its
  // lattice falls (a 10 x 4 m box at radius 0.5, 71 particles, within 2.1;
  // a circle of 1.5 m at 0.25, 67, within 4.7), so the 2 % is held by the
  // mean. Before, each seam lost up to a row: 20 boxes stacked held 38 %
  // fewer particles than one box at radius 0.5 (5.1 rows), tiles 2 x 10 4.5
  // rows fewer, the box with 5 to 20 circles 7 to 11 % less water than
  // their area. The sanitizer build draws them at radius 0.5 against
  // chains.
  struct Case {
    Pieces pieces;
    int32_t n;
  };
  std::vector<Case> cases;
  for (int32_t n : {2, 3, 5, 10, 20}) cases.push_back({kStacked, n});
  for (int32_t n : {2, 3, 5, 10}) cases.push_back({kTiles, n});
  for (int32_t n : {2, 5, 10, 20}) cases.push_back({kCircles, n});
  for (double radius : {0.25, 0.5}) {
    for (Walls walls : {kChain, kEdges, kBoxes}) {
      if (testpatience::ShortRuns() && (walls != kChain || radius != 0.5)) continue;
      NewTank(radius, walls);
      Group(0, -kDepth / 2, kHalfWidth, kDepth / 2);
      const int32_t union1 = Made();
      const double stride = System().GetParticleStride();
      const double row = 2 * kHalfWidth / stride;  // particles
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << PiecesName(c.pieces) << ", radius " << radius << ", "
                                        << WallName(walls));
        const double area = Area(c.pieces, c.n) / (stride * stride);  // in particles
        const double expected = c.pieces == kCircles ? area : union1;
        double sum = 0;
        for (int32_t place = 0; place < 9; ++place) {
          SCOPED_TRACE(testing::Message() << "lattice at " << place % 3 << "/3, " << place / 3 << "/3");
          // One shape of the tank's water (for the circles, their box) on
          // the lattice the pieces take.
          NewTank(radius, walls);
          if (place > 0) {
            Anchor((place % 3) / 3.0, (place / 3) / 3.0);
          } else {
            Group(First(c.pieces, c.n).x, First(c.pieces, c.n).y, 0.01, 0.01);
          }
          if (c.pieces == kCircles) {
            Group(0, -2, kHalfWidth, 2);
          } else {
            Group(0, -kDepth / 2, kHalfWidth, kDepth / 2);
          }
          const float closest = Closest();
          NewTank(radius, walls);
          const int32_t speck = place > 0 ? Anchor((place % 3) / 3.0, (place / 3) / 3.0) : 0;
          Draw(c.pieces, c.n);
          const double made = Made() - speck;
          EXPECT_NEAR(made, expected, 0.5 * row) << "rows " << (made - expected) / row;
          EXPECT_GE(Closest(), 0.999f * closest);
          sum += made;
        }
        EXPECT_NEAR(sum / 9, area, 0.02 * area);
      }
    }
  }
}

TEST_F(WaterInPieces, PiecesDrawnAtAnyAngleHoldTheWaterOfOneShape) {
  // The tank's water drawn as N boxes stacked, every other one a group
  // turned by an angle (its points given in its own frame, so that the
  // piece covers the same band of the tank): the particles made are those
  // of one box of the whole within half a row, and no two are closer than
  // 0.3 of the spacing. Before, a piece at another angle than the first
  // filled its own lattice beside the others' particles: 20 pieces at 1
  // degree held 2.3 to 5.6 rows less water at radius 0.5, 6.6 to 10.5 at
  // 0.25. The sanitizer build draws 20 pieces at 15 degrees, radius 0.5.
  for (double radius : {0.25, 0.5}) {
    for (double angle : {0.0, 1.0, 15.0, 45.0, 90.0}) {
      for (int32_t n : {2, 5, 10, 20}) {
        if (testpatience::ShortRuns() && (radius != 0.5 || angle != 15 || n != 20)) continue;
        SCOPED_TRACE(testing::Message() << n << " pieces, every other one at " << angle << " degrees, radius "
                                        << radius);
        const double band = kDepth / n;
        NewTank(radius, kBoxes);
        Group(0, -band / 2, 0.01, 0.01);
        Group(0, -kDepth / 2, kHalfWidth, kDepth / 2);
        const int32_t one = Made();
        NewTank(radius, kBoxes);
        for (int32_t k = 0; k < n; ++k) {
          const double turn = k % 2 ? angle : 0, y = -(k + 0.5) * band;
          Call("physics_particle_group_begin", {0, 0, 0, y * kPixelsAMetre, turn, 0, 0, 0, 0xFF8040, 1, 1, 0});
          Call("physics_particle_group_polygon", {});
          // The script's angle turns the group by -angle in the world's
          // frame: its corners in the group's frame are the world's turned
          // by +angle.
          const double a = turn * kPi / 180, c = std::cos(a), sn = std::sin(a);
          for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{
                   {-kHalfWidth, -band / 2}, {kHalfWidth, -band / 2}, {kHalfWidth, band / 2}, {-kHalfWidth, band / 2}}) {
            Call("physics_particle_group_add_point",
                 {(c * dx - sn * dy) * kPixelsAMetre, (sn * dx + c * dy) * kPixelsAMetre});
          }
          Call("physics_particle_group_end", {});
        }
        const double row = 2 * kHalfWidth / System().GetParticleStride();
        EXPECT_NEAR(Made(), one, 0.5 * row) << "rows " << (Made() - one) / row;
        EXPECT_GE(Closest(), 0.3f * System().GetParticleStride());
      }
    }
  }
}

TEST_F(WaterInPieces, ManyPiecesHoldTheWaterOfOneShape) {
  // The tank's water drawn as 2 to 200 boxes stacked, or as tiles of 1 to
  // 100 across by 1 to 100 high (up to 10,000 groups, tiles smaller than
  // the spacing), from the top row down: the particles made are those of
  // one box of the whole on the same lattice within half a row, and no two
  // are closer than 0.3 of the spacing. Before, past 4,096 pieces a piece
  // no longer saw the others' shapes: 70 x 70 tiles made 637 of 711
  // particles at radius 0.25; stacks of 100 lost 1.3 rows, and 20 x 20
  // tiles made pairs 0.027 of a spacing apart. (Beside a wall or a floor one
  // box on the lattice may itself make a pair closer than 0.3 of the
  // spacing, a point made across it moved half way to its neighbour: then
  // the pieces make none closer than it does.) The sanitizer build draws
  // 50 stacked at radius 0.5 and 70 x 70 tiles at radius 0.25.
  struct Case {
    int32_t across, high;
  };
  const Case cases[] = {{1, 2}, {1, 25}, {1, 50}, {1, 60}, {1, 100}, {1, 200}, {1, 1},    {3, 7},
                        {10, 10}, {20, 20}, {64, 64}, {70, 70}, {100, 100}, {100, 1}, {1, 100}};
  for (double radius : {0.25, 0.5}) {
    for (const Case& c : cases) {
      if (testpatience::ShortRuns() && !((radius == 0.5 && c.across == 1 && c.high == 50) ||
                                         (radius == 0.25 && c.across == 70))) {
        continue;
      }
      SCOPED_TRACE(testing::Message() << c.across << " x " << c.high << " pieces, radius " << radius);
      const double w = 2 * kHalfWidth / c.across, h = kDepth / c.high;
      const b2Vec2 first(float(-kHalfWidth + w / 2), float(-kDepth + h / 2));
      NewTank(radius, kBoxes);
      Group(first.x, first.y, 0.01, 0.01);
      Group(0, -kDepth / 2, kHalfWidth, kDepth / 2);
      const int32_t one = Made();
      const float closest = std::min(0.3f * System().GetParticleStride(), 0.999f * Closest());
      NewTank(radius, kBoxes);
      for (int32_t r = c.high - 1; r >= 0; --r) {
        for (int32_t k = 0; k < c.across; ++k) {
          Group(-kHalfWidth + (k + 0.5) * w, -(r + 0.5) * h, w / 2, h / 2);
        }
      }
      const double row = 2 * kHalfWidth / System().GetParticleStride();
      EXPECT_NEAR(Made(), one, 0.5 * row) << "rows " << (Made() - one) / row;
      EXPECT_GE(Closest(), closest);
    }
  }
}

TEST_F(WaterInPieces, ItRestsAsOneShapeOfTheirUnionWould) {
  // The same drawings, as drawn, stepped for 3 s: after the first second
  // nothing is more than a row above the drawn top, and over the last half
  // second the water rests within a row of the height one box of the same
  // water on the same lattice rests at. Before, 20 boxes stacked (radius
  // 0.5) rested at 6.38 m where one rests at 9.84. The sanitizer build runs
  // 20 boxes and 20 circles at radius 0.5 against chains.
  struct Case {
    Pieces pieces;
    int32_t n;
    double radius;
    Walls walls;
  };
  std::vector<Case> cases;
  for (double radius : {0.25, 0.5}) {
    for (Walls walls : {kChain, kEdges, kBoxes}) {
      for (const auto& [pieces, n] : std::vector<std::pair<Pieces, int32_t>>{
               {kStacked, 2}, {kStacked, 5}, {kStacked, 20}, {kTiles, 3}, {kTiles, 10}, {kCircles, 5},
               {kCircles, 20}}) {
        const bool shortRow = radius == 0.5 && walls == kChain && ((pieces == kStacked && n == 20) ||
                                                                   (pieces == kCircles && n == 20));
        if (!testpatience::ShortRuns() || shortRow) cases.push_back({pieces, n, radius, walls});
      }
    }
  }
  // The rest height of `draw`'s water after 3 s, and the highest particle
  // after the first second.
  auto settle = [&](const std::function<void()>& draw, float* highest) {
    draw();
    float rest = 0;
    *highest = -FLT_MAX;
    for (int32_t frame = 0; frame < 180; ++frame) {
      Step(1);
      if (frame >= 150) rest += Height() / 30;
      for (int32_t i = 0; frame >= 60 && i < System().GetCount(); ++i) {
        if (Live(i)) *highest = std::max(*highest, -At(i).y);
      }
    }
    return rest;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << PiecesName(c.pieces) << ", radius " << c.radius << ", "
                                    << WallName(c.walls));
    NewTank(c.radius, c.walls);
    const double depth = Area(c.pieces, c.n) / (2 * kHalfWidth);
    float unused;
    // On the pieces' lattice: a tank 10 m deep at radius 0.25 is where its
    // water asks 3 iterations or 4 (it keeps what it took first), and it
    // rests 0.5 m lower with 3, wherever its lattice falls.
    const b2Vec2 first = First(c.pieces, c.n);
    const float one = settle(
        [&] {
          Group(first.x, first.y, 0.01, 0.01);
          Group(0, -depth / 2, kHalfWidth, depth / 2);
        },
        &unused);
    NewTank(c.radius, c.walls);
    float highest;
    const float rest = settle([&] { Draw(c.pieces, c.n); }, &highest);
    const float row = System().GetParticleStride();
    EXPECT_NEAR(rest, one, row);
    EXPECT_LE(highest, Top(c.pieces) + row);
  }
}

TEST_F(ParticleTanks, WaterDrawnEveryFrameAddsItsVolume) {
  // A tank 10 m wide, and water drawn into it one 1 m box a frame for 200
  // frames: a tap (the box drawn at one place, 2 m over the floor, where the
  // water soon stands over it), or a grid of 10 x 20 boxes drawn a row at a
  // time from the floor up. The water made holds the 200 m^2 drawn within
  // 2 %, and no particle rises more than a row over the higher of the
  // drawn top and the water's level. Before, a box drawn where the last
  // one's water was made no particle closer than the spacing to it: the
  // tap made 9 particles in 200 frames at radius 0.5, the grid 44 % less
  // water than drawn.
  for (double radius : {0.1, 0.25, 0.5}) {
    for (bool tap : {true, false}) {
      if (testpatience::ShortRuns() && radius != 0.5) continue;
      SCOPED_TRACE(testing::Message() << (tap ? "a tap" : "a grid") << ", radius " << radius);
      NewWorld(radius);
      Tank({b2Vec2(-5, -40), b2Vec2(-5, 0), b2Vec2(5, 0), b2Vec2(5, -40)}, kBoxes);
      const double row = System().GetParticleStride();
      // Each draw's particles carry its number as their category: the most
      // any rises over the highest of its draw as made.
      std::vector<float> madeTop;
      float rise = -FLT_MAX;
      for (int32_t frame = 0; frame < 260; ++frame) {
        if (frame < 200) {
          const double x = tap ? 0 : -4.5 + frame % 10, y = tap ? -2.5 : -(frame / 10 + 0.5);
          Call("physics_particle_group_begin", {0, 0, x * kPixelsAMetre, y * kPixelsAMetre, 0, 0, 0, 0, 0xFF8040, 1,
                                                1, double(frame + 1)});
          Call("physics_particle_group_box", {0.5 * kPixelsAMetre, 0.5 * kPixelsAMetre});
          Call("physics_particle_group_end", {});
          madeTop.push_back(-FLT_MAX);
          for (int32_t i = 0; i < System().GetCount(); ++i) {
            if (Live(i) && System().GetCategories()[i] == frame + 1) madeTop.back() = std::max(madeTop.back(), -At(i).y);
          }
        }
        Step(1);
        for (int32_t i = 0; i < System().GetCount(); ++i) {
          const int32_t draw = System().GetCategories()[i] - 1;
          if (Live(i) && draw >= 0 && draw < int32_t(madeTop.size())) rise = std::max(rise, -At(i).y - madeTop[size_t(draw)]);
        }
      }
      const double drawn = 200 / (row * row);
      EXPECT_NEAR(Made(), drawn, 0.02 * drawn);
      EXPECT_LE(rise, row);
    }
  }
}

TEST_F(ParticleTanks, AGroupAcrossADividerHoldsTheDrawnWater) {
  // A tank 12 m wide with a divider (a line hanging from above the water to
  // near the floor) filled with one box group 10 m deep across it, so that
  // its water stands in a U: the particles made hold the drawn 120 m^2
  // within half a row, wherever the divider meets the lattice, and none is
  // made on the divider's line. Before, the water's side of a line was
  // taken from the group's middle, below the divider's end, so the cells
  // beside it on both sides counted as across it: 5.8 % too little water
  // (radius 0.5, 7 m^2 where half a row is 4.5 m^2).
  struct Case {
    double radius, x, gap;  // the divider's x, and its end's height over the floor
    bool chain;
  };
  std::vector<Case> cases;
  for (double radius : {0.25, 0.5}) {
    for (double x : {0.0, 0.1, 0.2, 0.3}) {
      for (double gap : {0.5, 2.0}) {
        for (bool chain : {false, true}) {
          if (!testpatience::ShortRuns() || (radius == 0.5 && x == 0.2 && gap == 0.5)) {
            cases.push_back({radius, x, gap, chain});
          }
        }
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", divider at " << c.x << ", " << c.gap
                                    << " m over the floor, " << (c.chain ? "chain" : "edge"));
    NewWorld(c.radius);
    Tank({b2Vec2(-6, -20), b2Vec2(-6, 0), b2Vec2(6, 0), b2Vec2(6, -20)}, kChain);
    const double x = c.x * kPixelsAMetre, y0 = -14 * kPixelsAMetre, y1 = -c.gap * kPixelsAMetre;
    Fixture([&](double f) {
      if (c.chain) {
        Call("physics_fixture_set_chain_shape", {f, 0});
        Call("physics_fixture_add_point", {f, x, y0});
        Call("physics_fixture_add_point", {f, x, y1});
      } else {
        Call("physics_fixture_set_edge_shape", {f, x, y0, x, y1});
      }
    });
    Group(0, -5, 6, 5);
    const double stride = System().GetParticleStride();
    EXPECT_NEAR(Made() * stride * stride, 120, 0.5 * 12 * stride);
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      if (Live(i) && At(i).y < -c.gap) {
        EXPECT_GT(std::fabs(At(i).x - c.x), 0.01) << i << " at " << At(i).x << ", " << At(i).y;
      }
    }
  }
}


TEST_F(ParticleTanks, AGroupMadeOverParticlesYieldsToThemWhenItIsWater) {
  // A 3 m square group drawn over one just made, and one drawn half over
  // it: water and powder make no particle closer than the spacing to those
  // there (none over the square, half of the second), while a group that
  // keeps its shape is made whole and pushes the water aside. Particles
  // deleted (going at the next step) are not in the way.
  struct Case {
    const char* what;
    uint32_t flags, groupFlags;
    bool yields;
  };
  const Case cases[] = {
      {"water", 0, 0, true},
      {"powder", kParticlePowder, 0, true},
      {"viscous tensile", kParticleViscous | kParticleTensile, 0, true},
      {"rigid", 0, kParticleGroupRigid, false},
      {"solid", 0, kParticleGroupSolid, false},
      {"wall", kParticleWall, 0, false},
      {"spring", kParticleSpring, 0, false},
      {"elastic", kParticleElastic, 0, false},
      {"barrier", kParticleBarrier, 0, false},
  };
  auto group = [&](const Case& c, double x) {
    Call("physics_particle_group_begin", {double(c.flags), double(c.groupFlags), x * kPixelsAMetre, 0, 0, 0, 0, 0,
                                          0xFF8040, 1, 1, 0});
    Call("physics_particle_group_box", {1.5 * kPixelsAMetre, 1.5 * kPixelsAMetre, 0});
    return Call("physics_particle_group_count", {Call("physics_particle_group_end", {})});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewWorld(0.5);
    const double first = group(Case{"water", 0, 0, true}, 0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(group(c, 0), c.yields ? 0 : first);
    // Half over it: the half beside it is made, and no particle of it is
    // closer than the spacing to the first group's.
    NewWorld(0.5);
    group(Case{"water", 0, 0, true}, 0);
    const double half = group(c, 1.5);
    if (c.yields) {
      EXPECT_GT(half, 0.3 * first);
      EXPECT_LT(half, 0.7 * first);
      const int32_t n = int32_t(first);
      for (int32_t i = n; i < System().GetCount(); ++i) {
        for (int32_t k = 0; k < n; ++k) ASSERT_GT((At(i) - At(k)).Length(), 0.99f * System().GetParticleStride());
      }
    } else {
      EXPECT_EQ(half, first);
    }
  }
  // Deleted, the first is not in the way.
  NewWorld(0.5);
  const Case water{"water", 0, 0, true};
  const double made = group(water, 0);
  Call("physics_particle_group_delete", {0});
  EXPECT_EQ(group(water, 0), made);
}

TEST_F(ParticleTanks, GroupsThatKeepTheirShapeDrawnIntoWaterMoveItOutOfTheirWay) {
  // Water 10 m deep in a tank 10 m wide (box walls) rests for 2 s; then a
  // group that keeps its shape (rigid, rigid and solid, wall, barrier) is
  // drawn into it: a 2 m box 5 m down, or a 2 x 8 m slab from 3 m over the
  // floor up through the surface. As made, no particle of the water is
  // closer than the spacing to one of the group's, none is outside the
  // tank, and no water is lost; for 3 s after, the water keeps its count
  // and stays in the tank, and after the first second no particle of it is
  // more than a row above its top. Before, the group
  // was made over the water (closest 0.000): the slab of wall particles
  // threw water 37 to 40 m up, a rigid and solid box one 11.8 m over the
  // top. The sanitizer build runs each kind's slab at radius 0.5.
  struct Kind {
    const char* name;
    uint32_t flags, groupFlags;
  };
  const Kind kinds[] = {{"rigid", 0, kParticleGroupRigid},
                        {"rigid and solid", 0, kParticleGroupRigid | kParticleGroupSolid},
                        {"wall", kParticleWall, 0},
                        {"barrier", kParticleBarrier, 0}};
  struct Shape {
    const char* name;
    double x, y, hw, hh;
  };
  const Shape shapes[] = {{"a 2 m box", 0, -4, 1, 1}, {"a 2 x 8 m slab", 1, -7, 1, 4}};
  for (double radius : {0.25, 0.5}) {
    for (const Kind& kind : kinds) {
      for (const Shape& shape : shapes) {
        if (testpatience::ShortRuns() && (radius != 0.5 || shape.hh != 4)) continue;
        SCOPED_TRACE(testing::Message() << kind.name << ", " << shape.name << ", radius " << radius);
        NewWorld(radius);
        Tank({b2Vec2(-5, -20), b2Vec2(-5, 0), b2Vec2(5, 0), b2Vec2(5, -20)}, kBoxes);
        Group(0, -5, 5, 5);
        Step(120);
        const int32_t water = Made();
        Call("physics_particle_group_begin", {double(kind.flags), double(kind.groupFlags), shape.x * kPixelsAMetre,
                                              shape.y * kPixelsAMetre, 0, 0, 0, 0, 0x4080FF, 1, 1, 0});
        Call("physics_particle_group_box", {shape.hw * kPixelsAMetre, shape.hh * kPixelsAMetre});
        const int32_t slot = int32_t(Call("physics_particle_group_end", {}));
        const PhysicsParticleGroup* group = PhysicsWorld_Particles(World())->groups[size_t(slot)];
        ASSERT_GE(group->GetParticleCount(), 9);
        auto isWater = [&](int32_t i) { return Live(i) && System().GetParticleGroup(i) != group; };
        auto waterCount = [&] {
          int32_t n = 0;
          for (int32_t i = 0; i < System().GetCount(); ++i) n += isWater(i);
          return n;
        };
        EXPECT_EQ(waterCount(), water);
        auto outside = [&] {
          int32_t n = 0;
          for (int32_t i = 0; i < System().GetCount(); ++i) {
            n += isWater(i) && !(std::fabs(At(i).x) < 5 && At(i).y < 0 && At(i).y > -20);
          }
          return n;
        };
        EXPECT_EQ(outside(), 0) << "as made";
        float closest = FLT_MAX;
        for (int32_t i = 0; i < System().GetCount(); ++i) {
          for (int32_t k = 0; isWater(i) && k < group->GetParticleCount(); ++k) {
            closest = std::min(closest, (At(i) - At(group->GetBufferIndex() + k)).Length());
          }
        }
        EXPECT_GE(closest, 0.99f * System().GetParticleStride());
        // The most a particle of the water rises over its top (the height
        // under which 99 % of it lies at that frame: the tank still sways
        // from its fill, 0.3 m either way at radius 0.25).
        float over = -FLT_MAX;
        for (int32_t frame = 0; frame < 180; ++frame) {
          Step(1);
          std::vector<float> ys;
          for (int32_t i = 0; i < System().GetCount(); ++i) {
            if (isWater(i)) ys.push_back(-At(i).y);
          }
          std::sort(ys.begin(), ys.end());
          if (frame >= 60) over = std::max(over, ys.back() - ys[ys.size() * 99 / 100]);
        }
        EXPECT_EQ(waterCount(), water);
        EXPECT_EQ(outside(), 0);
        EXPECT_LE(over, System().GetParticleStride());
      }
    }
  }
}

TEST_F(ParticleTanks, GroupsThatKeepTheirShapeDrawnDeepInOpenWaterRemoveNothing) {
  // An open tank 6 m wide filled deep (a row over 250 rows), and a group
  // that keeps its shape drawn into it, its middle 10 to 250 rows under the
  // water's top: a 1 m rigid crate, a wall group 0.5 x 2 m, a barrier bar
  // 2 x 0.5 m. Nothing is removed, the water keeps its count, and it rises
  // by the group's area: none of it more than the rows the moved water
  // fills across the tank and one more over its drawn top. Before, the
  // search for free places went at most 160 rows round the water it moved,
  // so past that the water in the way was removed (a crate 212 rows under
  // the top of radius 0.1 water: 74 particles; radius 0.05, 224 rows: 233).
  // The sanitizer build draws the crate 250 rows down at radius 0.5.
  struct Kind {
    const char* name;
    uint32_t flags, groupFlags;
    double hw, hh;
  };
  const Kind kinds[] = {{"a rigid crate", 0, kParticleGroupRigid, 0.5, 0.5},
                        {"a wall", kParticleWall, 0, 0.25, 1},
                        {"a barrier", kParticleBarrier, 0, 1, 0.25}};
  for (double radius : {0.05, 0.1, 0.25, 0.5}) {
    for (int32_t under : {10, 160, 250}) {
      for (const Kind& kind : kinds) {
        if (testpatience::ShortRuns() && (radius != 0.5 || under != 250 || kind.groupFlags == 0)) continue;
        SCOPED_TRACE(testing::Message() << kind.name << " " << under << " rows under, radius " << radius);
        NewWorld(radius);
        const double row = System().GetParticleStride(), depth = 260 * row;
        Tank({b2Vec2(-3, float(-depth - 20)), b2Vec2(-3, 0), b2Vec2(3, 0), b2Vec2(3, float(-depth - 20))}, kBoxes);
        Group(0, -depth / 2, 3, depth / 2);
        const int32_t water = Made();
        Call("physics_particle_group_begin", {double(kind.flags), double(kind.groupFlags), 0,
                                              -(depth - under * row) * kPixelsAMetre, 0, 0, 0, 0, 0x4080FF, 1, 1, 0});
        Call("physics_particle_group_box", {kind.hw * kPixelsAMetre, kind.hh * kPixelsAMetre});
        const int32_t slot = int32_t(Call("physics_particle_group_end", {}));
        const PhysicsParticleGroup* group = PhysicsWorld_Particles(World())->groups[size_t(slot)];
        const PhysicsParticleSystem::Displaced& moved = PhysicsWorld_Particles(World())->lastDisplaced;
        EXPECT_GT(moved.moved, 0);
        EXPECT_EQ(moved.removed, 0);
        int32_t left = 0;
        float highest = -FLT_MAX;
        for (int32_t i = 0; i < System().GetCount(); ++i) {
          if (!Live(i) || System().GetParticleGroup(i) == group) continue;
          ++left;
          highest = std::max(highest, -At(i).y);
          EXPECT_TRUE(std::fabs(At(i).x) < 3 && At(i).y < 0) << i << " at " << At(i).x << ", " << At(i).y;
        }
        EXPECT_EQ(left, water);
        const double columns = std::floor(6 / row);
        EXPECT_LE(highest, depth + (std::ceil(moved.moved / columns) + 1) * row);
      }
    }
  }
}

TEST_F(ParticleTanks, AGroupDrawnIntoAFullClosedTankRemovesTheWaterItHasNoRoomForAndSaysSo) {
  // A closed box 6 m square (a chain loop) full of water, and a rigid 2 m
  // box drawn in its middle: the water in its way has nowhere to go inside
  // the box, so it is removed, the count told once on the debug console,
  // and the rest stays in the box without being thrown against its lid.
  NewWorld(0.5);
  Fixture([&](double f) {
    Call("physics_fixture_set_chain_shape", {f, 1});
    for (const b2Vec2& p : {b2Vec2(-3, -6), b2Vec2(-3, 0), b2Vec2(3, 0), b2Vec2(3, -6)}) {
      Call("physics_fixture_add_point", {f, p.x * kPixelsAMetre, p.y * kPixelsAMetre});
    }
  });
  Group(0, -3, 3, 3);
  const int32_t water = Made();
  CaptureConsoles console;
  Call("physics_particle_group_begin", {0, double(kParticleGroupRigid), 0, -3 * kPixelsAMetre, 0, 0, 0, 0, 0x4080FF,
                                        1, 1, 0});
  Call("physics_particle_group_box", {1 * kPixelsAMetre, 1 * kPixelsAMetre});
  const int32_t slot = int32_t(Call("physics_particle_group_end", {}));
  const int32_t made = int32_t(Call("physics_particle_group_count", {slot}));
  const int32_t removed = water + made - Made();
  EXPECT_GT(removed, 0);
  EXPECT_NE(console.Text().find(std::to_string(removed) + " removed"), std::string::npos) << console.Text();
  const int32_t left = Made();
  for (int32_t frame = 0; frame < 120; ++frame) {
    Step(1);
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      ASSERT_TRUE(std::fabs(At(i).x) < 3 && At(i).y < 0 && At(i).y > -6) << "frame " << frame << ": " << i;
    }
  }
  EXPECT_EQ(Made(), left);
}


// ---------------------------------------------------------------------------
// Particles made into water

TEST_F(ParticleTanks, AFountainIntoDeepWaterThrowsItsParticlesNoFasterThanIntoShallowWater) {
  // A game makes one particle a frame, in turn at 5 places across a tank, a
  // metre under the water's top (the median of its metre-wide columns'
  // highest particles), each within a diameter of the one made there 5
  // frames before (a fountain), into water settled for 2 s, for 10 s: 600
  // particles. Over deep water (30 m at radius 0.1 and 0.25, 60 m at 0.5,
  // with a drop on a ledge 10 km away: water strewn that far apart) the
  // fastest a particle goes in its first half second is at most 1.25 times
  // what it is over 10 m of the same water; over either, no particle rises
  // more than 3 rows over the water's top and none leaves the tank (its
  // walls 5 m over the top the water rises to). Measured: the deep water's
  // fastest 0.97 to 1.09 times the shallow's (4.6 to 7.5 m/s), nothing
  // more than 1.4 rows over the top. Before, a particle made on top of
  // another was pushed off it as fast as the whole water's depth allowed:
  // over the deep water 1.6 to 1.8 times as fast as over the shallow, up to
  // 44 m/s, 20 rows (2.9 m) over the top of the finest, and 46 and 286
  // particles out of the tank at radii 0.25 and 0.5 (over 10 m, 2 and 102).
  // The sanitizer build runs radius 0.5 for 5 s.
  struct Case {
    double radius, deep, width;
  };
  std::vector<Case> cases = {{0.1, 30, 4}, {0.25, 30, 12}, {0.5, 60, 20}};
  int32_t frames = 600;
  if (testpatience::ShortRuns()) {
    cases = {{0.5, 60, 20}};
    frames = 300;
  }
  for (const Case& c : cases) {
    float fastest[2] = {0, 0};
    for (int32_t deep = 0; deep < 2; ++deep) {
      const double depth = deep ? c.deep : 10, hw = c.width / 2;
      SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", " << depth << " m deep");
      NewWorld(c.radius);
      const float row = System().GetParticleStride();
      const double top = depth + frames * row * row / c.width + 5;
      Tank({b2Vec2(float(-hw), float(-top)), b2Vec2(float(-hw), 0), b2Vec2(float(hw), 0),
            b2Vec2(float(hw), float(-top))},
           kBoxes);
      Group(0, -depth / 2, hw, depth / 2);
      if (deep) {
        // A drop on a ledge 10 km away: water strewn that far apart.
        BoxBody(0, 10000, 1, 1, 1, 0);
        Call("physics_particle_create", {0, 10000 * kPixelsAMetre, -c.radius * kPixelsAMetre, 0, 0, 0xFFFFFF, 1, 0});
      }
      Step(120);
      auto waterTop = [&] {
        std::vector<float> tops(size_t(c.width), -FLT_MAX);
        for (int32_t i = 0; i < System().GetCount(); ++i) {
          if (!(std::fabs(At(i).x) < hw)) continue;
          const int32_t column = std::clamp(int32_t(At(i).x + hw), 0, int32_t(c.width) - 1);
          tops[size_t(column)] = std::max(tops[size_t(column)], -At(i).y);
        }
        std::sort(tops.begin(), tops.end());
        return tops[tops.size() / 2];
      };
      uint32_t seed = 1;
      auto jitter = [&] {  // within +-0.35 of a radius each way
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1 << 24) - 0.5) * 0.7 * c.radius;
      };
      std::vector<int32_t> made;
      std::vector<uint8_t> left;
      float over = 0;
      for (int32_t frame = 0; frame < frames; ++frame) {
        const double x = -hw + (frame % 5 + 0.5) * c.width / 5 + jitter(), y = 1 - waterTop() + jitter();
        made.push_back(int32_t(
            Call("physics_particle_create", {0, x * kPixelsAMetre, y * kPixelsAMetre, 0, 0, 0xFFFFFF, 1, 0})));
        Step(1);
        const float now = waterTop();
        left.resize(size_t(System().GetCount()), 0);
        for (int32_t i = 0; i < System().GetCount(); ++i) {
          if (std::fabs(At(i).x - 10000) < 2) continue;  // the drop far away
          over = std::max(over, -At(i).y - now);
          if (!(std::fabs(At(i).x) < hw && At(i).y < 0 && At(i).y > -top)) left[size_t(i)] = 1;
        }
        for (size_t k = made.size() > 30 ? made.size() - 30 : 0; k < made.size(); ++k) {
          fastest[deep] = std::max(fastest[deep], System().GetVelocities()[made[k]].Length());
        }
      }
      EXPECT_LE(over, 3 * row);
      EXPECT_EQ(std::count(left.begin(), left.end(), 1), 0) << "particles out of the tank";
    }
    EXPECT_LE(fastest[1], 1.25f * fastest[0]) << "radius " << c.radius << ": over 10 m " << fastest[0];
  }
}

}  // namespace
}  // namespace ParticleTanks_test
