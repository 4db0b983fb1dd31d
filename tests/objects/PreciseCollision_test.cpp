// Precise mask collision: the mask layout, the two-instance kernels in both
// box conventions (transparent overlaps, clamped boxes, mirroring, rotation),
// the point, rectangle, line and ellipse kernels, missing masks, and input
// that must not be sampled (zero scales, values that are not numbers).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "objects/MaskFixtures.h"

namespace {

using objtest::MaskedInstanceTest;
using objtest::MaskedSprite;

// A comparison with this value is false, even against itself, so a kernel cannot refuse it with a
// plain check for zero; the table in the last kernel test relies on that.
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// An 8 x 8 mask solid only in one column (every row) or at one pixel.
std::vector<std::string> SolidColumnRows(int column) {
  // The column is a mask index from 0 to 7 and is not checked here. Since the same row repeats
  // eight times, a test using this mask may probe at any height inside the sprite.
  std::string row(8, '.');
  row[static_cast<size_t>(column)] = '#';
  return std::vector<std::string>(8, row);
}
// The first index picks the row and the second the character in it, so the arguments come as x, y
// but are applied as y, x. Both must lie in 0 .. 7.
std::vector<std::string> SolidPixelRows(int px, int py) {
  std::vector<std::string> rows(8, std::string(8, '.'));
  rows[static_cast<size_t>(py)][static_cast<size_t>(px)] = '#';
  return rows;
}

TEST(PreciseMaskTest, MaskBitReadsRowsMostSignificantBitFirst) {
  // 10 x 4: two bytes a row; pixel (9, 0) is bit 6 of byte 1.
  MaskedSprite s(10, 4, SPRITE_COLLISION_PRECISE);
  // Four rows of two bytes make eight bytes, so byte y * 2 + x / 8 holds a pixel and 0x80 >> (x %
  // 8) is its bit. For (9, 0) that is byte 1 and 0x40.
  std::vector<uint8_t> bytes(8, 0);
  bytes[1] = 0x40;
  EXPECT_TRUE(PreciseCollision_MaskBit(&s.sprite, 9, 0, bytes.data()));
  EXPECT_FALSE(PreciseCollision_MaskBit(&s.sprite, 8, 0, bytes.data()));
  EXPECT_FALSE(PreciseCollision_MaskBit(&s.sprite, 9, 1, bytes.data()));
  // Byte 7 is the second byte of row 3 and spans columns 8 .. 15. Column 10 therefore has its bit
  // set, yet must read as empty because the sprite ends at column 9.
  bytes[7] = 0xFF;  // bits past the width carry nothing
  EXPECT_FALSE(PreciseCollision_MaskBit(&s.sprite, 10, 3, bytes.data()));
  EXPECT_FALSE(PreciseCollision_MaskBit(&s.sprite, -1, 0, bytes.data()));
  EXPECT_FALSE(PreciseCollision_MaskBit(&s.sprite, 0, 4, bytes.data()));
  // The coordinates are far outside the sprite on purpose: without mask bytes the answer is solid
  // before any range check matters, so callers have to limit the area themselves.
  EXPECT_TRUE(PreciseCollision_MaskBit(&s.sprite, 99, 99, nullptr));  // no mask: solid
}

// ---------------------------------------------------------------------------
// Two instances

class PreciseInstancesTest : public MaskedInstanceTest {
 protected:
  void SetUp() override {
    MaskedInstanceTest::SetUp();
    halfSolid.Mask(std::vector<std::string>(8, "####...."));
    Slot(1, halfSolid);
    full.FullMask();
    Slot(2, full);
    // A single solid pixel makes the smallest probe, so a hit tells which pixel of the other mask
    // was met.
    dot.FullMask();
    Slot(3, dot);
  }
  MaskedSprite halfSolid{8, 8, SPRITE_COLLISION_PRECISE};
  MaskedSprite full{8, 8, SPRITE_COLLISION_PRECISE};
  MaskedSprite dot{1, 1, SPRITE_COLLISION_PRECISE};
};

TEST_F(PreciseInstancesTest, OverlapWhereBothAreTransparentIsNoCollision) {
  struct Case {
    bool integer;
    float bx;
    bool hit;
  };
  // Both solid only in their left halves: b's solid half must reach a's.
  const Case cases[] = {{false, 4, false}, {false, 2, true}, {true, 4, false}, {true, 2, true}};
  // With b at 4 the boxes share x 4 .. 8, where b is solid but a is not, as a's solid half ends at
  // 4. With b at 2 the solid halves share 2 .. 4. Both argument orders are tried because the
  // answer must not depend on which instance comes first.
  for (const Case& c : cases) {
    // The box convention is a global, so it is set before the instances are placed; placing and
    // testing then run under the same convention.
    g_IntegerBBoxes = c.integer;
    CInstance* a = Place(1, 0, 0);
    CInstance* b = Place(1, c.bx, 0);
    EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << c.integer << " " << c.bx;
    EXPECT_EQ(Collision_Instance(b, a, true), c.hit) << c.integer << " " << c.bx;
  }
}

TEST_F(PreciseInstancesTest, BoxReachingPastTheFrame) {
  struct Case {
    const char* name;
    int32_t kind;
    bool masked, integer;
    float bx;
    bool hit;
  };
  // An 8 x 8 sprite whose stored box says 16 x 8, with a full mask or none
  // (a missing mask is solid within the limits).
  const Case cases[] = {
      {"precise: clamped to the frame", SPRITE_COLLISION_PRECISE, true, false, 10, false},
      {"precise: inside the frame", SPRITE_COLLISION_PRECISE, true, false, 6, true},
      {"precise, no mask: clamped to the frame", SPRITE_COLLISION_PRECISE, false, false, 10, false},
      {"precise, no mask: inside the frame", SPRITE_COLLISION_PRECISE, false, false, 6, true},
      {"precise, integer: clamped to the frame", SPRITE_COLLISION_PRECISE, true, true, 10, false},
      {"precise, integer, no mask: clamped to the frame", SPRITE_COLLISION_PRECISE, false, true, 10, false},
      {"box kind: nothing read past the mask", SPRITE_COLLISION_BOX, true, false, 10, false},
  };
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    MaskedSprite wide(8, 8, c.kind);
    if (c.masked) wide.FullMask();
    // The stored box now claims columns 8 .. 15, which the 8 pixel frame does not have. An
    // instance at 10 overlaps that box but no real pixel, while one at 6 shares x 6 .. 8 with the
    // frame.
    wide.sprite.m_bboxRight = 15;
    Slot(4, wide);
    CInstance* a = Place(4, 0, 0);
    CInstance* b = Place(2, c.bx, 0);
    EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << c.name;
  }
}

TEST_F(PreciseInstancesTest, MirroredInstanceMeetsItsMirroredMask) {
  struct Case {
    bool integer;
    float probeX;
    bool hit;
  };
  // Solid in column 0 only, at x 20 mirrored: the column lands just left of
  // x (under the integer option the reference column is x - 1).
  const Case cases[] = {{false, 19, true}, {false, 18, false}, {false, 20, false},
                        {true, 19, true},  {true, 18, false},  {true, 20, false}};
  MaskedSprite edge(8, 8, SPRITE_COLLISION_PRECISE);
  edge.Mask(SolidColumnRows(0));
  Slot(4, edge);
  // Mirrored about x 20, mask column c covers 19 - c .. 20 - c. Column 0 is thus 19 .. 20, a probe
  // at 18 falls on the empty column 1, and a probe at 20 starts where the instance ends.
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance* a = Place(4, 20, 0);
    a->SetImageXScale(-1);
    CInstance* probe = Place(3, c.probeX, 3);
    EXPECT_EQ(Collision_Instance(a, probe, true), c.hit) << c.integer << " " << c.probeX;
  }
}

TEST_F(PreciseInstancesTest, RotatedMaskMeetsOnlyAlongItsShape) {
  struct Case {
    bool integer;
    float x, y;
    bool hit;
  };
  // A 16 x 2 bar about its middle turned 45 degrees runs from lower left to
  // upper right; its bounding box also covers the two other corners.
  MaskedSprite bar(16, 2, SPRITE_COLLISION_PRECISE, 8, 1);
  bar.FullMask();
  Slot(4, bar);
  const Case cases[] = {{false, 3, -3, true}, {false, -4, 3, true}, {false, 4, 4, false}, {false, -5, -5, false},
                        {true, 3, -3, true},  {true, -4, 3, true},  {true, 4, 4, false},  {true, -5, -5, false}};
  // The turned bar's bounding box reaches about (8 + 1) * 0.707 = 6.4 each way, so the four probes
  // all lie inside it. The pixel at (4, 4) has its centre about 6.4 from the bar's long axis, far
  // beyond the half thickness of 1, whereas the one at (3, -3) is only 0.7 away.
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance* a = Place(4, 0, 0);
    a->SetImageAngle(45);
    CInstance* probe = Place(3, c.x, c.y);
    EXPECT_EQ(Collision_Instance(a, probe, true), c.hit) << c.integer << " " << c.x << "," << c.y;
  }
}

TEST_F(PreciseInstancesTest, ScaledMasksMeetWhereTheirScaledPixelsDo) {
  struct Case {
    bool integer;
    float bx;
    bool hit;
  };
  // a: left half solid at scale 2 covers x 0 .. 8 of its 0 .. 16 box.
  const Case cases[] = {{false, 7, true}, {false, 8.5f, false}, {true, 7, true}, {true, 9, false}};
  // World x divided by 2 gives the mask column. A probe at 7 covers 3.5 .. 4 and lands in solid
  // column 3; from 8.5 it covers 4.25 .. 4.75, in the transparent column 4, although still well
  // inside the scaled box.
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance* a = Place(1, 0, 0);
    a->SetImageXScale(2);
    CInstance* b = Place(3, c.bx, 2);
    EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << c.integer << " " << c.bx;
  }
}

// ---------------------------------------------------------------------------
// Point, rectangle, line and ellipse

TEST(PreciseShapeTest, PointOnAPixelsLeftEdgeBelongsToThatPixel) {
  struct Case {
    int column;
    int32_t px;
    bool hit;
  };
  // At (10, 10) with x scale 0.5: the point 11 maps to mask x exactly 3.
  const Case cases[] = {{3, 11, true}, {2, 11, false}, {3, 10, false}, {1, 10, true}};
  // The expected hits fit a sample at the centre of the world pixel: (11 + 0.5 - 10) / 0.5 = 3 and
  // (10 + 0.5 - 10) / 0.5 = 1. Both results fall exactly on a column edge, so rounding down must
  // pick the column that starts there and not the one before.
  for (const Case& c : cases) {
    MaskedSprite s(8, 8, SPRITE_COLLISION_PRECISE);
    s.Mask(SolidColumnRows(c.column));
    EXPECT_EQ(PreciseCollision_Point(&s.sprite, 0, CollisionBox{10, 10, 14, 18}, 10, 10, 0.5f, 1, 0, c.px, 12), c.hit)
        << c.column << " " << c.px;
  }
}

TEST(PreciseShapeTest, HorizontalAndVerticalLinesAreOnePixelRectangles) {
  MaskedSprite s(8, 8, SPRITE_COLLISION_PRECISE);
  s.Mask(SolidPixelRows(3, 4));
  const CollisionBox box{10, 10, 18, 18};
  int hits = 0;
  // The box stays 10 .. 18 at both scales. At 1.5 the solid pixel covers x 14.5 .. 16 and y 16 ..
  // 17.5, which is still inside it, so each scale has lines that can hit.
  for (float scale : {1.0f, 1.5f}) {
    // The range starts before the box and ends after it, so the line and the rectangle must also
    // agree where nothing overlaps.
    for (int32_t v = 8; v <= 20; ++v) {
      const float f = static_cast<float>(v);
      const bool row = PreciseCollision_Line(&s.sprite, 0, box, 10, 10, scale, scale, 0, 5, v, 30, v);
      EXPECT_EQ(row, PreciseCollision_Rectangle(&s.sprite, 0, box, 10, 10, scale, scale, 0, 5, f, 30, f)) << v;
      // The end points are given bottom to top here, while the rectangle below gets them in
      // ascending order; the direction of a line must not change its result.
      const bool column = PreciseCollision_Line(&s.sprite, 0, box, 10, 10, scale, scale, 0, v, 30, v, 5);
      EXPECT_EQ(column, PreciseCollision_Rectangle(&s.sprite, 0, box, 10, 10, scale, scale, 0, f, 5, f, 30)) << v;
      hits += row + column;
    }
  }
  // The comparisons above would also hold if both kernels never hit anything, so at least one real
  // hit is required.
  EXPECT_GT(hits, 0);
  // The one solid pixel is row 4, column 3 at unit scale.
  EXPECT_TRUE(PreciseCollision_Line(&s.sprite, 0, box, 10, 10, 1, 1, 0, 5, 14, 30, 14));
  // World row 13 is mask row 13 - 10 = 3, directly above the solid pixel.
  EXPECT_FALSE(PreciseCollision_Line(&s.sprite, 0, box, 10, 10, 1, 1, 0, 5, 13, 30, 13));
}

TEST(PreciseShapeTest, SlopedLinesWalkTheirLongerAxis) {
  struct Case {
    const char* name;
    int32_t x1, y1, x2, y2;
    bool hit;
  };
  // Only the bottom-left pixel (0, 7) of an instance at (10, 10) is solid.
  const Case cases[] = {
      {"rising diagonal through it", 10, 17, 17, 10, true}, {"falling diagonal past it", 10, 10, 17, 17, false},
      {"steep line ending on it", 10, 17, 11, 10, true},    {"shallow line ending on it", 10, 17, 17, 16, true},
      {"shallow line above it", 10, 16, 17, 15, false},
  };
  MaskedSprite s(8, 8, SPRITE_COLLISION_PRECISE);
  s.Mask(SolidPixelRows(0, 7));
  // The steep line covers 8 rows but only 2 columns, so stepping along x would skip most of its
  // pixels; the shallow one is the opposite case. The three hitting lines touch the solid pixel
  // with their first point (10, 17), which must therefore be sampled too.
  for (const Case& c : cases) {
    EXPECT_EQ(
        PreciseCollision_Line(&s.sprite, 0, CollisionBox{10, 10, 18, 18}, 10, 10, 1, 1, 0, c.x1, c.y1, c.x2, c.y2),
        c.hit)
        << c.name;
  }
}

TEST(PreciseShapeTest, EllipseSamplesOnlyInsideItself) {
  struct Case {
    const char* name;
    int px, py;  // the one solid pixel
    float xscale;
    bool hit;
  };
  // The ellipse (4, 4) .. (12, 12) reaches into the top-left corner of an
  // 8 x 8 instance at (10, 10).
  const Case cases[] = {
      {"corner pixel", 0, 0, 1, true},
      {"pixel outside the ellipse", 2, 2, 1, false},
      {"far pixel", 7, 7, 1, false},
      {"corner pixel scaled", 0, 0, 2, true},
      {"pixel beyond the ellipse scaled", 2, 0, 2, false},
  };
  // The ellipse has its centre at (8, 8) and a radius of 4. Pixel (0, 0) has its centre at (10.5,
  // 10.5), about 3.5 away, so it is inside. Pixel (2, 2) starts at (12, 12), about 5.7 away. At x
  // scale 2, pixel (2, 0) starts at x 14, past the right end at 12.
  for (const Case& c : cases) {
    MaskedSprite s(8, 8, SPRITE_COLLISION_PRECISE);
    s.Mask(SolidPixelRows(c.px, c.py));
    EXPECT_EQ(
        PreciseCollision_Ellipse(&s.sprite, 0, CollisionBox{10, 10, 18, 18}, 10, 10, c.xscale, 1, 0, 4, 4, 12, 12),
        c.hit)
        << c.name;
  }
}

TEST_F(MaskedInstanceTest, MissingMaskDataHitsOnceTheBoxesOverlap) {
  struct Case {
    const char* name;
    std::function<bool(CInstance*)> test;
    bool overlapping;
  };
  // An 8 x 8 precise sprite at (10, 10): box 10 .. 18.
  const Case cases[] = {
      {"rectangle", [](CInstance* i) { return i->CollisionRectangle(16.7f, 16.7f, 30, 30, true); }, true},
      {"rectangle apart", [](CInstance* i) { return i->CollisionRectangle(19, 0, 30, 30, true); }, false},
      {"line", [](CInstance* i) { return i->CollisionLine(0, 17.2f, 40, 17.2f, true); }, true},
      {"line apart", [](CInstance* i) { return i->CollisionLine(0, 19, 40, 30, true); }, false},
      {"ellipse", [](CInstance* i) { return i->CollisionEllipse(14, 14, 30, 30, true); }, true},
      {"ellipse apart", [](CInstance* i) { return i->CollisionEllipse(20, 20, 30, 30, true); }, false},
      {"point", [](CInstance* i) { return i->CollisionPoint(17.2f, 17.2f, true); }, true},
  };
  MaskedSprite missing(8, 8, SPRITE_COLLISION_PRECISE);
  MaskedSprite empty(8, 8, SPRITE_COLLISION_PRECISE);
  // Mask data without a solid pixel differs from having no mask data: the first sprite hits as
  // soon as the boxes overlap, this one never does.
  empty.Mask({});
  Slot(1, missing);
  Slot(2, empty);
  // Each case calls the instance directly, so the instances that earlier rounds left at the same
  // place do not affect it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.test(Place(1, 10, 10)), c.overlapping) << c.name << ": missing mask";
    EXPECT_FALSE(c.test(Place(2, 10, 10))) << c.name << ": empty mask";
  }
}

// ---------------------------------------------------------------------------
// Input that must not be sampled

TEST(PreciseShapeTest, ZeroScaleOrNotANumberIsNoCollision) {
  struct Case {
    const char* name;
    float xscale, yscale, angle;
  };
  const Case cases[] = {
      {"zero x scale", 0, 1, 0},
      {"zero y scale", 1, 0, 0},
      {"zero scale turned", 0, 0, 30},
      {"angle not a number", 1, 1, kNotANumber},
      {"scale not a number", kNotANumber, 1, 0},
  };
  using Kernel = std::function<bool(CSprite*, float, float, float)>;
  // The box is a proper 8 x 8 one whatever the scale, so a kernel cannot get its answer from an
  // empty box and has to refuse the bad transform itself. The lambdas below hold it by reference.
  const CollisionBox box{0, 0, 8, 8};
  const std::pair<const char*, Kernel> kernels[] = {
      {"point", [&](CSprite* s, float sx, float sy,
                    float a) { return PreciseCollision_Point(s, 0, box, 0, 0, sx, sy, a, 3, 3); }},
      {"rectangle", [&](CSprite* s, float sx, float sy,
                        float a) { return PreciseCollision_Rectangle(s, 0, box, 0, 0, sx, sy, a, 0, 0, 8, 8); }},
      {"line", [&](CSprite* s, float sx, float sy,
                   float a) { return PreciseCollision_Line(s, 0, box, 0, 0, sx, sy, a, 0, 1, 8, 7); }},
      {"ellipse", [&](CSprite* s, float sx, float sy,
                      float a) { return PreciseCollision_Ellipse(s, 0, box, 0, 0, sx, sy, a, 0, 0, 8, 8); }},
      {"instances",
       [&](CSprite* s, float sx, float sy, float a) {
         // Here the first instance carries the bad transform and the second is sound; the integer
         // variant below swaps the roles, so both argument positions are covered.
         return PreciseCollision_Instances(s, 0, box, 0, 0, sx, sy, a, s, 0, box, 0, 0, 1, 1, 0);
       }},
      {"instances, integer",
       [&](CSprite* s, float sx, float sy, float a) {
         return PreciseCollision_InstancesInteger(s, 0, box, 0, 0, 1, 1, 0, s, 0, box, 0, 0, sx, sy, a);
       }},
  };
  MaskedSprite full(8, 8, SPRITE_COLLISION_PRECISE);
  full.FullMask();
  MaskedSprite missing(8, 8, SPRITE_COLLISION_PRECISE);
  for (const auto& [kernel, run] : kernels) {
    // Each kernel must hit with a sound transform first, otherwise the false results below would
    // prove nothing.
    EXPECT_TRUE(run(&full.sprite, 1, 1, 0)) << kernel << ": the sound case";
    for (const Case& c : cases) {
      EXPECT_FALSE(run(&full.sprite, c.xscale, c.yscale, c.angle)) << kernel << ": " << c.name;
      // A sprite without a mask counts as solid, so a zero scale has to be refused before the mask
      // is asked. The rows that are not numbers skip this part, since they compare unequal to
      // zero.
      if (c.xscale == 0 || c.yscale == 0) {
        EXPECT_FALSE(run(&missing.sprite, c.xscale, c.yscale, c.angle)) << kernel << ": " << c.name << ", no mask";
      }
    }
  }
  // A box that is not a number holds no sample.
  const CollisionBox nan{kNotANumber, 0, 8, 8};
  // One bad edge is enough: only the left side is not a number, and the other three would give a
  // normal overlap.
  EXPECT_FALSE(PreciseCollision_Instances(&full.sprite, 0, nan, 0, 0, 1, 1, 0, &full.sprite, 0, box, 0, 0, 1, 1, 0));
  EXPECT_FALSE(PreciseCollision_Rectangle(&full.sprite, 0, nan, 0, 0, 2, 2, 0, 0, 0, 8, 8));
}

TEST_F(MaskedInstanceTest, ZeroScaleInstanceMeetsNothingPrecisely) {
  MaskedSprite full(8, 8, SPRITE_COLLISION_PRECISE);
  full.FullMask();
  Slot(1, full);
  // The flat instance has shrunk to the line x = 10. The other instance, the rectangle, the sloped
  // line and the ellipse all cross that line within its height, so a hit would be reported if zero
  // width counted as solid.
  for (bool integer : {false, true}) {
    g_IntegerBBoxes = integer;
    CInstance* flat = Place(1, 10, 10);
    flat->SetImageXScale(0);
    CInstance* other = Place(1, 6, 6);
    EXPECT_FALSE(Collision_Instance(flat, other, true)) << integer;
    EXPECT_FALSE(flat->CollisionRectangle(5, 5, 15, 15, true)) << integer;
    EXPECT_FALSE(flat->CollisionLine(5, 12, 15, 14, true)) << integer;
    EXPECT_FALSE(flat->CollisionEllipse(5, 5, 15, 15, true)) << integer;
  }
}

}  // namespace
