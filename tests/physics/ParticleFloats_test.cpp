// Water against a tank's walls and bodies floating in it, as a game maker
// builds them: every call through the physics built-ins, a tenth of a metre
// a pixel, 60 steps a second, gravity 10 m/s^2 down. The scene helpers take
// metres (floors' tops at y = 0, y growing downwards). Each case says what
// was measured.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "support/TestPatience.h"
#include "Physics/Physics_Particles.h"
#include "physics/PhysicsFixtures.h"

namespace ParticleFloats_test {
namespace {

using physicstest::kPixelsAMetre;

constexpr int32_t kWall = 0, kBody = 1;

class ParticleFloats : public physicstest::ParticleSceneTest {
 protected:
  void SetUp() override {
    ParticleSceneTest::SetUp();
    ObjectChunkFields f;
    f.add("o_wall");
    // A Collision event makes the pairs: bodies land on walls and on each
    // other.
    f.add("o_body").events = {objtest::Ev(EVENT_COLLISION, kWall, 0), objtest::Ev(EVENT_COLLISION, kBody, 0)};
    Load(f);
    NewWorld();
  }
  CInstance* CircleBody(double x, double y, double radius, double density) {
    return Body(kBody, x, y, density, 0.2,
                [&](double f) { Call("physics_fixture_set_circle_shape", {f, radius * kPixelsAMetre}); });
  }
  // The water's level beside the span [left, right] (its height, up): the
  // mean of the tops of the columns a diameter wide from one to four
  // diameters off each side, raised by half a spacing (the water a particle
  // stands for). Drops do not count: a particle is water when two others
  // are closer than a diameter.
  float LevelBeside(float left, float right) {
    const float d = 2 * System().GetRadius();
    std::vector<b2Vec2> strip;
    std::vector<int32_t> columns;
    for (int32_t i = 0; i < System().GetCount(); ++i) {
      const b2Vec2 p = At(i);
      float column = -1;
      if (p.x < left - d && p.x >= left - 4 * d) column = (left - d - p.x) / d;
      if (p.x > right + d && p.x <= right + 4 * d) column = 4 + (p.x - right - d) / d;
      if (column < 0 || column >= 8) continue;
      strip.push_back(p);
      columns.push_back(int32_t(column));
    }
    std::vector<float> tops(8, -FLT_MAX);
    for (size_t k = 0; k < strip.size(); ++k) {
      int32_t near = 0;
      for (int32_t i = 0; i < System().GetCount() && near < 3; ++i) near += (At(i) - strip[k]).Length() < d;
      if (near < 3) continue;  // itself and two others
      float& top = tops[size_t(columns[k])];
      top = std::max(top, -strip[k].y);
    }
    double sum = 0;
    int32_t found = 0;
    for (float t : tops) {
      if (t == -FLT_MAX) continue;
      sum += t;
      ++found;
    }
    return found ? float(sum / found) + 0.5f * System().GetParticleStride() : -FLT_MAX;
  }
  // A hull's size: its height along gravity and its half width.
  struct HullSize {
    double height, half;
  };
  static HullSize SizeOf(const std::vector<b2Vec2>& points) {
    double top = 0, bottom = 0, half = 0;
    for (const b2Vec2& p : points) {
      top = std::min(top, double(p.y));
      bottom = std::max(bottom, double(p.y));
      half = std::max(half, double(std::fabs(p.x)));
    }
    return {bottom - top, half};
  }
  // A boat 4 m wide: a deck 0.7 m deep over a V keel 1 m deep (metres about
  // its origin, y down).
  static std::vector<b2Vec2> VKeel() {
    return {b2Vec2(-2, -0.5f), b2Vec2(2, -0.5f), b2Vec2(2, 0.2f), b2Vec2(0, 1.2f), b2Vec2(-2, 0.2f)};
  }
  // A polygon hull of the density let go just above water of the radius
  // filled `depth` deep in a tank `hw` each way, settled for `settle`
  // frames: the share of its area under the water beside it, averaged over
  // 3 s from `from` frames on.
  double ShareUnder(const std::vector<b2Vec2>& points, double radius, double density, double depth, double hw,
                    int32_t settle = 240, int32_t from = 600) {
    b2PolygonShape poly;
    poly.Set(points.data(), int32_t(points.size()));
    double area = 0, bottom = 0;
    for (int32_t i = 0; i < poly.m_count; ++i) {
      area += 0.5 * double(b2Cross(poly.m_vertices[i], poly.m_vertices[(i + 1) % poly.m_count]));
      bottom = std::max(bottom, double(poly.m_vertices[i].y));
    }
    NewWorld(radius);
    const double height = SizeOf(points).height;
    Tank(hw, depth + 2 * height + 4);
    Group(0, -depth / 2, hw, depth / 2);
    Step(settle);
    const float surface = LevelBeside(-1, 1);
    CInstance* body = Body(kBody, 0, -surface - bottom - 0.1, density, 0.2, [&](double f) {
      Call("physics_fixture_set_polygon_shape", {f});
      for (const b2Vec2& p : points) Call("physics_fixture_add_point", {f, p.x * kPixelsAMetre, p.y * kPixelsAMetre});
    });
    double sum = 0;
    int32_t samples = 0;
    for (int32_t frame = 0; frame < from + 180; ++frame) {
      Step(1);
      if (frame < from || frame % 10 != 0) continue;
      PhysicsBodyState st;
      EXPECT_TRUE(PhysicsObject_GetBodyState(body->m_pPhysicsObject, &st));
      // The hull's corners with up as +y, its extent across, and the part
      // of it under the level beside it.
      const b2Transform xf(b2Vec2(st.x, st.y), b2Rot(-st.angle));
      std::vector<b2Vec2> corners;
      float left = FLT_MAX, right = -FLT_MAX;
      for (int32_t i = 0; i < poly.m_count; ++i) {
        const b2Vec2 q = b2Mul(xf, poly.m_vertices[i]);
        corners.push_back(b2Vec2(q.x, -q.y));
        left = std::min(left, q.x);
        right = std::max(right, q.x);
      }
      const float level = LevelBeside(left, right);
      std::vector<b2Vec2> under;
      for (size_t i = 0; i < corners.size(); ++i) {
        const b2Vec2 a = corners[i], b = corners[(i + 1) % corners.size()];
        if (a.y <= level) under.push_back(a);
        if ((a.y <= level) != (b.y <= level)) under.push_back(a + ((level - a.y) / (b.y - a.y)) * (b - a));
      }
      double twice = 0;
      for (size_t i = 0; i < under.size(); ++i) twice += double(b2Cross(under[i], under[(i + 1) % under.size()]));
      sum += std::fabs(twice) * 0.5 / std::fabs(area);
      ++samples;
    }
    return sum / samples;
  }
};

// The area of a body's shape below the height `level` (up): a box (half
// sizes hw, hh) or, with hh = 0, a circle of radius hw; and the shape's
// extent across.
struct Shape {
  double hw, hh;
};
double AreaBelow(const Shape& s, const PhysicsBodyState& st, float level, float* left, float* right) {
  const b2Vec2 c(st.x, -st.y);  // up is +y here
  if (s.hh == 0) {
    const double r = s.hw;
    *left = float(c.x - r);
    *right = float(c.x + r);
    const double h = std::min(std::max(double(level) - (double(c.y) - r), 0.0), 2 * r);
    return r * r * std::acos((r - h) / r) - (r - h) * std::sqrt(std::max(2 * r * h - h * h, 0.0));
  }
  // The box's corners, turned (the angle is clockwise in these axes).
  const b2Rot q(-st.angle);
  const b2Vec2 corners[4] = {b2Vec2(float(-s.hw), float(-s.hh)), b2Vec2(float(s.hw), float(-s.hh)),
                             b2Vec2(float(s.hw), float(s.hh)), b2Vec2(float(-s.hw), float(s.hh))};
  std::vector<b2Vec2> under;
  *left = FLT_MAX;
  *right = -FLT_MAX;
  for (int k = 0; k < 4; ++k) {
    const b2Vec2 a = c + b2Mul(q, corners[k]), b = c + b2Mul(q, corners[(k + 1) % 4]);
    *left = std::min(*left, a.x);
    *right = std::max(*right, a.x);
    if (a.y <= level) under.push_back(a);
    if ((a.y <= level) != (b.y <= level)) under.push_back(a + ((level - a.y) / (b.y - a.y)) * (b - a));
  }
  double twice = 0;
  for (size_t k = 0; k < under.size(); ++k) twice += double(b2Cross(under[k], under[(k + 1) % under.size()]));
  return std::fabs(twice) * 0.5;
}

// ---------------------------------------------------------------------------
// Blocks of water against a wall

TEST_F(ParticleFloats, BlocksBesideAWallStayInTheirTank) {
  // A square block of water made against the left wall of a tank wider than
  // it, its walls twice the block's height: it falls, runs to the other
  // wall, up it and back, for 10 s. No particle goes over the walls or
  // leaves the tank. Measured: the water rose at most 1.5 times the block's
  // height (5,041 particles, 53 m: 55 / 81 / 74 m in tanks 1 / 1.25 / 1.5
  // times its width; 40,000, 150 m: 208 m at 1.25; also 19,881 at 1.25 and
  // 1.5: 152 and 144 m, 40,000 at 1.5: 191 m). Before, the pressure of the
  // wave squeezed against the far wall threw drops up it to three or four
  // times the block's height and out of the tank: 159 / 215 m for 5,041 at
  // 1.25 / 1.5, 273 / 289 m for 19,881, 393 / 396 m for 40,000, and a
  // block of 1,600 (30 m) 67 m in a tank 1.5 times as wide, over its
  // walls (now 40 m). The big blocks take many seconds under the sanitizers; they run
  // in the normal build, the small one in both.
  struct Case {
    int32_t side;  // particles a side
    double width;  // the tank's, of the block's
  };
  std::vector<Case> cases = {{40, 1.5}};
  if (!MemoryManager_UnderAddressSanitizer()) cases = {{40, 1.5}, {71, 1.0}, {71, 1.25}, {71, 1.5}, {200, 1.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side * c.side << " particles, a tank " << c.width << " x the block");
    NewWorld();
    const double half = 0.375 * c.side, hw = c.width * half, top = 4 * half;
    Tank(hw, top);
    Group(-hw + half, -half, half, half);
    const int32_t made = Made();
    float highest = 0;
    std::vector<uint8_t> left(size_t(System().GetCount()), 0);
    for (int32_t frame = 0; frame < 600; ++frame) {
      Step(1);
      for (int32_t i = 0; i < System().GetCount(); ++i) {
        highest = std::max(highest, -At(i).y);
        if (!(std::fabs(At(i).x) < hw && At(i).y < 0)) left[size_t(i)] = 1;
      }
    }
    ASSERT_EQ(System().GetCount(), made);
    EXPECT_LT(highest, top) << "over the walls";
    EXPECT_EQ(std::count(left.begin(), left.end(), 1), 0) << "particles out of the tank";
  }
}

// ---------------------------------------------------------------------------
// Floating

TEST_F(ParticleFloats, FloatsSitAsDeepAsArchimedesSays) {
  // A body let go just above water settled for 4 s, in a tank wide enough
  // that it does not touch the walls; after 10 s, the share of it under the
  // water beside it (averaged over the next 3 s) is what Archimedes asks
  // within 0.08: the area under water of it and of every body it carries
  // holds their mass. Measured: at most 0.013 off. Before, a raft took its
  // load's weight as if no water moved with it and floated 0.84 under
  // rather than 0.625; a body was lifted only in the steps a particle
  // reached it, and the surface beside it was taken a row low when the top
  // row spread thinner than the lattice: a 0.5 m crate of density 0.3 in
  // water of radius 0.5 m floated 0.51 under, a 1 m crate of 0.5 (radius
  // 0.25 m) 0.58. Light boxes in fine water kept bobbing: one of density
  // 0.1 in water of radius 0.1 m rose out of the water every second.
  struct Case {
    const char* what;
    double radius;   // the particles'
    Shape shape;     // the float's
    double density;  // the float's
    Shape load;      // on top of it, none: 0 wide
    double loadDensity;
  };
  const Shape none{0, 0};
  std::vector<Case> cases = {
      {"crate", 0.25, {0.25, 0.25}, 0.1, none, 0},  {"crate", 0.25, {0.25, 0.25}, 0.5, none, 0},
      {"crate", 0.25, {0.25, 0.25}, 0.9, none, 0},  {"crate", 0.5, {0.25, 0.25}, 0.3, none, 0},
      {"crate", 0.5, {0.25, 0.25}, 0.7, none, 0},   {"crate", 0.1, {0.25, 0.25}, 0.5, none, 0},
      {"crate", 0.25, {0.5, 0.5}, 0.5, none, 0},    {"crate", 0.1, {0.5, 0.5}, 0.1, none, 0},
      {"crate", 0.1, {0.5, 0.5}, 0.8, none, 0},    {"crate", 0.8, {1, 1}, 0.9, none, 0},
      {"crate", 0.8, {1, 1}, 0.3, none, 0},         {"crate", 0.5, {1, 1}, 0.9, none, 0},
      {"raft", 0.25, {2, 0.5}, 0.5, {0.5, 0.5}, 0.5}, {"raft", 0.25, {2, 0.5}, 0.5, {0.5, 0.5}, 0.1},
      {"raft", 0.5, {2, 0.5}, 0.5, {0.5, 0.5}, 0.5},  {"circle", 0.25, {1, 0}, 0.5, none, 0},
      {"circle", 0.5, {1, 0}, 0.3, none, 0},
  };
  for (const Case& c : cases) {
    // Coarse water is cheap: its rows run under the sanitizers too.
    if (c.radius < 0.5 && MemoryManager_UnderAddressSanitizer()) continue;
    SCOPED_TRACE(testing::Message() << c.what << " " << 2 * c.shape.hw << " m, density " << c.density << ", radius "
                                    << c.radius << (c.load.hw > 0 ? ", loaded " : "") << c.loadDensity);
    NewWorld();
    Call("physics_particle_set_radius", {c.radius * kPixelsAMetre});
    const double size = 2 * std::max(c.shape.hw, c.shape.hh);
    const double hw = std::max(8.0, 4 * size), depth = std::max(2 * size, 16 * c.radius) + 1;
    Tank(hw, depth + 2 * size + 4);
    Group(0, -depth / 2, hw, depth / 2);
    Step(240);
    const float surface = LevelBeside(-1, 1);
    const double hh = c.shape.hh > 0 ? c.shape.hh : c.shape.hw;
    CInstance* body = c.shape.hh > 0 ? BoxBody(kBody, 0, -surface - hh - 0.1, c.shape.hw, c.shape.hh, c.density)
                                     : CircleBody(0, -surface - hh - 0.1, c.shape.hw, c.density);
    CInstance* load = c.load.hw > 0 ? BoxBody(kBody, 0, -surface - 2 * hh - c.load.hh - 0.15, c.load.hw, c.load.hh,
                                              c.loadDensity)
                                    : nullptr;
    const double pi = 3.14159265358979;
    const double area = c.shape.hh > 0 ? 4 * c.shape.hw * c.shape.hh : pi * c.shape.hw * c.shape.hw;
    const double mass = area * c.density + 4 * c.load.hw * c.load.hh * c.loadDensity;
    double sum = 0;
    int32_t samples = 0;
    for (int32_t frame = 0; frame < 780; ++frame) {
      Step(1);
      if (frame < 600 || frame % 10 != 0) continue;
      PhysicsBodyState st, ls;
      ASSERT_TRUE(PhysicsObject_GetBodyState(body->m_pPhysicsObject, &st));
      float left, right;
      AreaBelow(c.shape.hh > 0 ? c.shape : Shape{c.shape.hw, 0}, st, 0, &left, &right);
      const float level = LevelBeside(left, right);
      double under = AreaBelow(c.shape.hh > 0 ? c.shape : Shape{c.shape.hw, 0}, st, level, &left, &right);
      if (load) {
        ASSERT_TRUE(PhysicsObject_GetBodyState(load->m_pPhysicsObject, &ls));
        under += AreaBelow(c.load, ls, level, &left, &right);
      }
      sum += under / area;
      ++samples;
    }
    const double share = sum / samples, expected = mass / area;
    EXPECT_NEAR(share, expected, 0.08);
  }
}


TEST_F(ParticleFloats, PointedHullsFloatAsDeepAsArchimedesSays) {
  // Hulls narrower than a particle near their keels (a triangle point down
  // 4 m wide, a hexagon 1 m round on a vertex and on a side, a boat 4 m
  // wide with a V keel) let go just above water settled for 4 s: after 10 s
  // the share of each under the water beside it (averaged over the next
  // 3 s) is what Archimedes asks within 0.08, at densities 0.15 to 0.9 and
  // radii 0.15 to 0.5 m. Measured: at most 0.013 off. The sanitizer build
  // runs each hull at density 0.45 in water of radius 0.5 m.
  struct Hull {
    const char* what;
    std::vector<b2Vec2> points;  // metres about the body's origin, y down
  };
  std::vector<Hull> hulls = {
      {"triangle point down", {b2Vec2(-2, -1), b2Vec2(2, -1), b2Vec2(0, 2)}},
      {"hexagon on a vertex", {}},
      {"hexagon on a side", {}},
      {"V keel", VKeel()},
  };
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979 / 3;
    hulls[1].points.push_back(b2Vec2(float(std::sin(a)), float(std::cos(a))));
    hulls[2].points.push_back(b2Vec2(float(std::cos(a)), float(std::sin(a))));
  }
  for (const Hull& h : hulls) {
    const HullSize size = SizeOf(h.points);
    for (double radius : {0.15, 0.25, 0.5}) {
      for (double density : {0.15, 0.45, 0.9}) {
        if (testpatience::ShortRuns() && (radius != 0.5 || density != 0.45)) continue;
        SCOPED_TRACE(testing::Message() << h.what << ", density " << density << ", radius " << radius);
        const double depth = std::max(2 * size.height, 16 * radius) + 1;
        EXPECT_NEAR(ShareUnder(h.points, radius, density, depth, std::max(8.0, 8 * size.half)), density, 0.08);
      }
    }
  }
}

TEST_F(ParticleFloats, AVKeelFloatsAsDeepAsArchimedesSaysInFineWaterOfAnyDepth) {
  // The boat with a V keel (a 4 m deck over a 1 m V) let go just above fine
  // water (radius 0.1 m) 10, 30 and 50 m deep in a tank 6 m wide, settled
  // for 2 s: after 7 s the share of it under the water beside it (averaged
  // over the next 3 s) is what Archimedes asks within 0.08, at densities
  // from 0.3 to 0.6, while the deep water steps with fewer iterations than
  // it asks and a stiffer pressure. Measured: at most 0.007 off (settled
  // for 4 s and measured after 10 s, 0.008; in a tank 8 m wide, 0.003 at
  // each of the three densities at each depth). The deep rows take many
  // seconds: the normal build runs them.
  if (testpatience::ShortRuns()) GTEST_SKIP() << "the deep fine water rows run in the normal build";
  struct Case {
    double depth, density;
  };
  for (const Case& c : {Case{10, 0.3}, Case{30, 0.45}, Case{50, 0.6}}) {
    SCOPED_TRACE(testing::Message() << c.depth << " m deep, density " << c.density);
    EXPECT_NEAR(ShareUnder(VKeel(), 0.1, c.density, c.depth, 3, 120, 420), c.density, 0.08);
  }
}

}  // namespace
}  // namespace ParticleFloats_test
