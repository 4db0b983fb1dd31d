// Bounding boxes and the instance collision tests: the box in both
// conventions, under scale, mirroring, rotation and nine-slice; the edge rules
// of the point, rectangle, line, ellipse and instance tests; oriented boxes;
// the integer-box option read from the options chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "Option/Option_Main.h"
#include "Sprite/Sprite_NineSlice.h"
#include "objects/MaskFixtures.h"

namespace {

using objtest::MaskedInstanceTest;
using objtest::MaskedSprite;

// Places sprites of known size at known positions and compares the resulting box edges and hit
// answers with hand-worked numbers, mostly through tables of cases. The sprite's inclusive box is
// scaled and mirrored about its origin, then turned and moved with the instance, and the collision
// calls work on that stored result. Two pieces of state decide what a test sees: the global
// g_IntegerBBoxes, set before an instance is placed so that its box follows that convention, and
// the dirty flag, which makes a getter recompute after a setter. The sprite and oriented-box tests
// call the geometry directly, and the last fixture sets the global by parsing a data file built in
// memory.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Computing the box

class BoxTest : public MaskedInstanceTest {
 protected:
  // Slots 1 and 2 are filled for the tests of this fixture. Tests that need another mask put it in
  // slot 3 or 4, and slot 40 stays unfilled to stand for a missing sprite.
  void SetUp() override {
    MaskedInstanceTest::SetUp();
    Slot(1, square);
    Slot(2, centred);
  }
  // Origin at the top-left corner, so placed at (10, 10) it spans 10 to 26 with the exclusive
  // right edge, or 10 to 25 with integer boxes.
  MaskedSprite square{16, 16, SPRITE_COLLISION_BOX};
  // The same square with its origin in the middle, which shows that scaling works about the
  // origin: at 10 with x scale 2 the left edge is 10 - 8 * 2 = -6 and the right edge 10 + 8 * 2 =
  // 26.
  MaskedSprite centred{16, 16, SPRITE_COLLISION_BOX, 8, 8};
};

TEST_F(BoxTest, BoxGoldenTable) {
  struct Case {
    const char* name;
    int32_t sprite;
    bool integer;
    float xscale, yscale, angle;
    float left, top, right, bottom;
  };
  // At (10, 10). 90 degrees turns the square up from its origin; 45 widens
  // it by sqrt(2).
  const float d = 16.0f * std::sqrt(0.5f);
  // Positive angles turn anticlockwise on a screen whose y grows downwards. At 45 the corner (16,
  // 0) goes to (d, -d), (0, 16) to (d, d) and (16, 16) to (2d, 0), which gives the four edges of
  // that row. Integer rows differ from their plain partners only in right and bottom, which are
  // one less because those edges are inclusive.
  const Case cases[] = {
      {"unit", 1, false, 1, 1, 0, 10, 10, 26, 26},
      {"unit, integer", 1, true, 1, 1, 0, 10, 10, 25, 25},
      {"mirrored", 1, false, -1, 1, 0, -6, 10, 10, 26},
      {"mirrored, integer", 1, true, -1, 1, 0, -6, 10, 9, 25},
      {"flipped", 1, false, 1, -1, 0, 10, -6, 26, 10},
      {"scaled about the origin", 2, false, 2, 0.5f, 0, -6, 6, 26, 14},
      {"scaled about the origin, integer", 2, true, 2, 0.5f, 0, -6, 6, 25, 13},
      {"90", 1, false, 1, 1, 90, 10, -6, 26, 10},
      {"90, integer", 1, true, 1, 1, 90, 10, -6, 25, 9},
      {"45", 1, false, 1, 1, 45, 10, 10 - d, 10 + 2 * d, 10 + d},
      {"-90 mirrored", 1, false, -1, 1, -90, -6, -6, 10, 10},
  };
  for (const Case& c : cases) {
    // Chosen before the instance is placed and first asked for its box, as the convention takes
    // effect when the box is computed.
    g_IntegerBBoxes = c.integer;
    CInstance* i = Place(c.sprite, 10, 10);
    i->SetImageXScale(c.xscale);
    i->SetImageYScale(c.yscale);
    i->SetImageAngle(c.angle);
    EXPECT_NEAR(i->GetBBoxLeft(), c.left, 1e-4) << c.name;
    EXPECT_NEAR(i->GetBBoxTop(), c.top, 1e-4) << c.name;
    EXPECT_NEAR(i->GetBBoxRight(), c.right, 1e-4) << c.name;
    EXPECT_NEAR(i->GetBBoxBottom(), c.bottom, 1e-4) << c.name;
    // The getters above have recomputed the box by now, and doing so must also clear the dirty
    // flag.
    EXPECT_EQ(i->m_instFlags & INSTANCE_BBOX_DIRTY, 0u) << c.name;
  }
}

TEST_F(BoxTest, GettersRecomputeOnlyADirtyBox) {
  CInstance* i = Place(1, 10, 10);
  EXPECT_EQ(i->GetBBoxRight(), 26);
  // Writing the field directly leaves the dirty flag alone, so a getter that always recomputed
  // would show up as 26 here. SetPosition then marks the box dirty, and the planted 99 gives way
  // to 20 + 16 = 36.
  i->bbox_right = 99;  // a clean box is returned as it stands
  EXPECT_EQ(i->GetBBoxRight(), 99);
  i->SetPosition(20, 10);
  EXPECT_EQ(i->GetBBoxRight(), 36);
  EXPECT_EQ(i->GetBBoxLeft(), 20);
}

TEST_F(BoxTest, PreciseFlagFollowsTheMaskKind) {
  MaskedSprite precise(4, 4, SPRITE_COLLISION_PRECISE);
  Slot(3, precise);
  CInstance* i = Place(3, 0, 0);
  // The flag is read straight from m_instFlags, with no getter in between to bring it up to date,
  // so the refresh is called by hand.
  i->RefreshBoundingBox(true);
  EXPECT_NE(i->m_instFlags & INSTANCE_PRECISE, 0u);
  i->SetMaskIndex(1);  // a box mask on a precise sprite
  i->RefreshBoundingBox(true);
  EXPECT_EQ(i->m_instFlags & INSTANCE_PRECISE, 0u);
  EXPECT_EQ(i->bbox_right, 16);  // the mask's box, not the sprite's
}

TEST_F(BoxTest, WithoutAMaskSpriteThePointBoxMeetsNothing) {
  struct Case {
    const char* name;
    int32_t sprite, mask;
  };
  MaskedSprite empty(16, 16, SPRITE_COLLISION_BOX);
  // The sprite exists in its slot but has no frames, which must count the same as having no
  // sprite.
  empty.sprite.m_numb = 0;
  Slot(4, empty);
  const Case cases[] = {
      {"no sprite", -1, -1}, {"missing sprite", 40, -1}, {"missing mask", 1, 40}, {"no frames", 4, -1}};
  for (const Case& c : cases) {
    CInstance* i = Place(c.sprite, 12, 13);
    i->SetMaskIndex(c.mask);
    // Set beforehand so that the check after the getters proves the recompute clears a stale
    // precise flag, rather than finding it never set.
    i->m_instFlags |= INSTANCE_PRECISE;
    EXPECT_EQ(i->GetBBoxLeft(), 12) << c.name;
    EXPECT_EQ(i->GetBBoxRight(), 12) << c.name;
    EXPECT_EQ(i->GetBBoxTop(), 13) << c.name;
    EXPECT_EQ(i->GetBBoxBottom(), 13) << c.name;
    EXPECT_EQ(i->m_instFlags & INSTANCE_PRECISE, 0u) << c.name;
    EXPECT_FALSE(i->CollisionPoint(12, 13, true)) << c.name;
    // The point (12, 13) lies well within this rectangle, and also within the box of `wide` below,
    // which spans 5 to 21. The misses therefore come from the lack of a mask and not from
    // distance.
    EXPECT_FALSE(i->CollisionRectangle(0, 0, 30, 30, false)) << c.name;
    EXPECT_FALSE(i->CollisionLine(0, 0, 30, 30, false)) << c.name;
    EXPECT_FALSE(i->CollisionEllipse(0, 0, 30, 30, false)) << c.name;
    CInstance* wide = Place(1, 5, 5);
    EXPECT_FALSE(Collision_Instance(i, wide, true)) << c.name;
    EXPECT_FALSE(Collision_Instance(wide, i, true)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The sprite's box and masks

TEST(SpriteBoxTest, GetBoundingBoxScalesMirrorsAndMapsNineSlice) {
  // The box edges are given as the sprite stores them, inclusive, so 19 means an edge at 20.
  // Mirroring swaps the sides: 0 to 16 at scale -2 becomes -32 to 0. When the scaled sprite is
  // narrower than its two borders, 30 * 0.25 = 7.5 against 20, the whole box shrinks to that
  // width.
  struct Case {
    const char* name;
    bool nineSlice, integer;
    float boxLeft, boxRight;
    float xscale;
    float left, right;
  };
  // A 30 x 30 sprite; nine-slice borders 10 and 10 (at x scale 2 the middle
  // is 40 wide: edge 10 stays, 15 goes to 30, 20 to 50).
  const Case cases[] = {
      {"plain", false, false, 0, 29, 1, 0, 30},
      {"plain, integer", false, true, 0, 29, 1, 0, 29},
      {"mirrored about the origin", false, false, 0, 15, -2, -32, 0},
      {"nine-slice left border stays", true, false, 10, 19, 2, 10, 50},
      {"nine-slice middle stretches", true, false, 15, 19, 2, 30, 50},
      {"nine-slice right border moves", true, false, 0, 29, 2, 0, 60},
      {"nine-slice right border moves, integer", true, true, 0, 29, 2, 0, 59},
      {"nine-slice narrower than its borders", true, false, 0, 29, 0.25f, 0, 7.5f},
      {"nine-slice mirrored", true, false, 15, 19, -2, -50, -30},
  };
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CSprite s;
    s.m_width = 30;
    s.m_height = 30;
    s.m_bboxLeft = c.boxLeft;
    s.m_bboxRight = c.boxRight;
    s.m_bboxBottom = 29;
    // A nine-slice is attached in the plain rows too, only switched off. The mirrored row would
    // notice if it were still applied: edge 16 would map to 10 + 6 * 4 = 34 instead of 32.
    s.SetNineSlice(new CNineSliceData(10, 10, 10, 10, c.nineSlice, nullptr));
    const SpriteBox b = s.GetBoundingBox(c.xscale, 1);
    EXPECT_FLOAT_EQ(b.left, c.left) << c.name;
    EXPECT_FLOAT_EQ(b.right, c.right) << c.name;
    EXPECT_FLOAT_EQ(b.top, 0) << c.name;
    EXPECT_FLOAT_EQ(b.bottom, c.integer ? 29 : 30) << c.name;
  }
  // The global outlives this test, which has no fixture to restore it, and the check below expects
  // the exclusive right edge.
  g_IntegerBBoxes = false;

  // A 16 x 16 sprite about its centre at scale (-2, 1).
  CSprite centred;
  centred.m_width = centred.m_height = 16;
  centred.m_xOrigin = centred.m_yOrigin = 8;
  centred.m_bboxRight = centred.m_bboxBottom = 15;
  // The left edge lies 8 before the origin and lands at +16, the right edge 8 after it and lands
  // at -16. They must be put back in order, so left is the smaller.
  const SpriteBox b = centred.GetBoundingBox(-2, 1);
  EXPECT_EQ(b.left, -16);
  EXPECT_EQ(b.right, 16);
}

TEST_F(BoxTest, NineSliceBoxIsPlacedAtThePosition) {
  MaskedSprite panel(30, 30, SPRITE_COLLISION_BOX);
  panel.sprite.m_bboxLeft = 15;
  panel.sprite.m_bboxRight = 19;
  panel.sprite.SetNineSlice(new CNineSliceData(10, 10, 10, 10, true, nullptr));
  Slot(3, panel);
  CInstance* i = Place(3, 100, 0);
  // The middle part stretches from 10 to 40 wide, so the sprite box 15 to 20 becomes 30 to 50
  // before the position 100 is added.
  i->SetImageXScale(2);
  EXPECT_FLOAT_EQ(i->GetBBoxLeft(), 130);
  EXPECT_FLOAT_EQ(i->GetBBoxRight(), 150);
}

TEST(SpriteMaskTest, GetFrameMaskPicksTheFrameOrTheSingleMask) {
  MaskedSprite s(8, 1, SPRITE_COLLISION_PRECISE);
  // With no masks at all the answer is null, so callers have to allow for it.
  EXPECT_EQ(s.sprite.GetFrameMask(0), nullptr);
  s.Mask({"#"}).Mask({".#"}).Mask({"..#"});
  s.sprite.m_numb = 3;
  EXPECT_EQ(s.sprite.GetFrameMask(1), s.masks[1].data());
  // Frames wrap around the frame count in both directions: 4 becomes 1 of 3, and -1 becomes the
  // last frame, 2.
  EXPECT_EQ(s.sprite.GetFrameMask(4), s.masks[1].data());
  EXPECT_EQ(s.sprite.GetFrameMask(-1), s.masks[2].data());
  // Frame 4 is valid for five frames but lies past the three masks, so indexing by frame would
  // read out of bounds. The first mask is used instead.
  s.sprite.m_numb = 5;  // masks not one per frame: the single mask
  EXPECT_EQ(s.sprite.GetFrameMask(4), s.masks[0].data());
}

// ---------------------------------------------------------------------------
// Edge rules of the tests

TEST_F(BoxTest, PointEdgesInBothConventions) {
  struct Case {
    bool integer;
    float px, py;
    bool hit;
  };
  // The left and top edges are inside, the right and bottom edges outside. 25.999998 is one float
  // step below 26 and still counts as the edge, so the comparison has a small tolerance, while
  // 25.99 is a hit. With integer boxes the last column is 25 and covers everything up to 26, hence
  // the hit at 25.9.
  const Case cases[] = {
      {false, 10, 10, true},     {false, 26, 15, false},   {false, 25.99f, 15, true}, {false, 25.999998f, 15, false},
      {false, 9.99f, 15, false}, {false, 15, 26, false},   {true, 25, 25, true},      {true, 25.9f, 15, true},
      {true, 26, 15, false},     {true, 9.99f, 15, false},
  };
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance* i = Place(1, 10, 10);
    EXPECT_EQ(i->CollisionPoint(c.px, c.py, true), c.hit) << c.integer << " " << c.px << "," << c.py;
  }
}

TEST_F(BoxTest, InstancesMeetOnlyOverAPixelCentre) {
  // Pixel centres lie at the halves. With a at -5.1 its right edge is 10.9: an overlap from 10.6
  // misses the centre 10.5, and one from 10.4 covers it. In the integer convention the edges are
  // rounded first, so 10.4 becomes column 10, which a still reaches, and 10.6 becomes column 11,
  // which it does not.
  struct Case {
    const char* name;
    bool integer;
    float ax, bx;
    bool hit;
  };
  // a spans ax .. ax + 16, b spans bx .. bx + 16; both 0 .. 16 on y.
  const Case cases[] = {
      {"touching", false, 0, 16, false},
      {"touching, integer", true, 0, 16, false},
      {"one column shared, integer", true, 0, 15, true},
      {"10.6 to 10.9", false, -5.1f, 10.6f, false},
      {"10.4 to 10.9", false, -5.1f, 10.4f, true},
      {"10.5 to 11.4: a left edge on the half counts", false, -4.6f, 10.5f, true},
      {"10.4 to 10.9, integer", true, -5.1f, 10.4f, true},
      {"10.6 to 10.9, integer: rounded apart", true, -5.1f, 10.6f, false},
  };
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance* a = Place(1, c.ax, 0);
    CInstance* b = Place(1, c.bx, 0);
    EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << c.name;
    // The answer must not depend on which instance is asked first.
    EXPECT_EQ(Collision_Instance(b, a, true), c.hit) << c.name;
  }
}

TEST_F(BoxTest, RectangleMeetsOnlyOverAPixelCentre) {
  // The overlap needs a pixel centre on both axes. 30 to 25.6 leaves only 25.6 to 26, past the
  // centre 25.5, and 25.4 takes it in; these rows also give the corners in reverse order. In the
  // (10.4, 10.6) row y covers 10.5 but x does not, so it misses.
  struct Case {
    float x1, y1, x2, y2;
    bool hit;
  };
  // Box 10 .. 26.
  const Case cases[] = {
      {0, 0, 10, 30, false},       {30, 30, 25.6f, 0, false},  {30, 30, 25.4f, 0, true},
      {0, 0, 10.4f, 10.6f, false}, {0, 0, 10.6f, 10.6f, true}, {26, 0, 40, 40, false},
  };
  for (const Case& c : cases) {
    CInstance* i = Place(1, 10, 10);
    EXPECT_EQ(i->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, true), c.hit)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(BoxTest, LineIsClippedToTheBox) {
  // Comparing extents is not enough. The line from (30, -12) to (5, 13) has x and y ranges that
  // both overlap the box, yet x + y is 18 along it, so at the left edge, x = 10, it is at y = 8,
  // above the top edge. Only clipping finds that miss.
  struct Case {
    float x1, y1, x2, y2;
    bool hit;
  };
  // Box 10 .. 26.
  const Case cases[] = {
      {0, 0, 40, 40, true},      // the diagonal
      {40, 40, 0, 0, true},      // either way round
      {0, 12, 9.9f, 12, false},  // short of the left edge
      {0, 0, 20, 5, false},      // passes above the box
      {0, 40, 40, 28, false},    // passes below it
      {26, 0, 26, 40, false},    // along the exclusive right edge
      {10, 0, 10, 40, true},     // along the left edge
      {30, -12, 5, 13, false},   // passes the top-left corner outside the box
      {30, -5, 5, 20, true},     // cuts through the top-right corner
  };
  for (const Case& c : cases) {
    CInstance* i = Place(1, 10, 10);
    EXPECT_EQ(i->CollisionLine(c.x1, c.y1, c.x2, c.y2, true), c.hit)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(BoxTest, EllipseNeedsACornerInsideWhenOffBothAxes) {
  // When the centre is beside the box on both axes, the nearest corner decides. For 0 to 12 the
  // centre is 6 and the radius 6, and corner (10, 10) gives 2 * (4 / 6)^2 = 0.89, below 1 and
  // inside. For 0 to 11 it gives 2 * (4.5 / 5.5)^2 = 1.34, outside, although the ellipse's
  // rectangle does overlap the box.
  struct Case {
    const char* name;
    float x1, y1, x2, y2;
    bool hit;
  };
  // Box 10 .. 26.
  const Case cases[] = {
      {"centre over the box's columns", 12, 30, 20, 40, false},  // rejected: below the box
      {"centre over the box's columns, reaching in", 12, 20, 20, 40, true},
      {"corner region, corner inside", 0, 0, 12, 12, true},
      {"corner region, corner outside", 0, 0, 11, 11, false},
  };
  for (const Case& c : cases) {
    CInstance* i = Place(1, 10, 10);
    EXPECT_EQ(i->CollisionEllipse(c.x1, c.y1, c.x2, c.y2, true), c.hit) << c.name;
  }
}

TEST_F(BoxTest, DegenerateEllipseIsARectangle) {
  // Corners 25.6 and 26.4 both round to column 26. Taken as an ellipse its
  // centre (26, 32.8) is off both axes of the box 10 .. 25 and it has no
  // width, so no corner could be inside; the rectangle test finds the
  // shared column.
  g_IntegerBBoxes = true;
  CInstance* i = Place(1, 10, 10);
  EXPECT_TRUE(i->CollisionRectangle(25.6f, 25.6f, 26.4f, 40, false));
  EXPECT_TRUE(i->CollisionEllipse(25.6f, 25.6f, 26.4f, 40, false));
  // One pixel further right the shape starts at 26.6, past the end of the box's last column at 26,
  // so the rectangle rule misses as well.
  EXPECT_FALSE(i->CollisionEllipse(26.6f, 25.6f, 27.4f, 40, false));
}

TEST_F(BoxTest, InstanceTestRefusesItselfAndTheGone) {
  CInstance* a = Place(1, 0, 0);
  CInstance* b = Place(1, 4, 4);
  EXPECT_TRUE(Collision_Instance(a, b, true));
  // An instance overlaps its own box completely, so this needs a rule of its own.
  EXPECT_FALSE(Collision_Instance(a, a, true));
  EXPECT_FALSE(Collision_Instance(a, nullptr, true));
  for (uint32_t flag : {INSTANCE_DESTROYED, INSTANCE_PENDING_DESTROY}) {
    b->m_instFlags |= flag;
    EXPECT_FALSE(Collision_Instance(a, b, true)) << flag;
    EXPECT_FALSE(Collision_Instance(b, a, true)) << flag;
    // The box of b spans 4 to 20 and contains (5, 5), so only the flag can make this miss.
    EXPECT_FALSE(b->CollisionPoint(5, 5, false)) << flag;
    EXPECT_FALSE(b->CollisionRectangle(0, 0, 30, 30, false)) << flag;
    EXPECT_FALSE(b->CollisionLine(0, 0, 30, 30, false)) << flag;
    EXPECT_FALSE(b->CollisionEllipse(0, 0, 30, 30, false)) << flag;
    // Cleared again so that the next flag is tested alone, and so that b is whole for the check
    // after the loop.
    b->m_instFlags &= ~flag;
  }
  b->m_instFlags |= INSTANCE_DEACTIVATED;  // the callers filter these
  EXPECT_TRUE(Collision_Instance(a, b, true));
}

TEST_F(BoxTest, InstanceTestRefreshesDirtyBoxesOnlyWhenAsked) {
  CInstance* a = Place(1, 0, 0);
  CInstance* b = Place(1, 100, 0);
  EXPECT_FALSE(Collision_Instance(a, b, true));
  b->SetPosition(8, 0);
  // With false the stored boxes are used as they stand, even when dirty, so a caller passing it
  // must have refreshed both instances. With true, b is recomputed as 8 to 24 and overlaps a's 0
  // to 16.
  EXPECT_FALSE(Collision_Instance(a, b, false));  // b's box still at 100
  EXPECT_TRUE(Collision_Instance(a, b, true));
}

// ---------------------------------------------------------------------------
// Oriented boxes

TEST_F(BoxTest, RotatedBoxMaskSitsHalfAPixelUpAndLeft) {
  MaskedSprite turned(16, 16, SPRITE_COLLISION_ROTATED_BOX);
  Slot(3, turned);
  struct Case {
    float px, py;
    bool hit;
  };
  // Box 10 .. 26; oriented box 9.5 .. 25.5.
  const Case cases[] = {{10.2f, 15, true}, {25.4f, 15, true}, {25.7f, 15, false}, {15, 25.7f, false}};
  // 25.7 lies inside the bounding box, which ends at 26, but past the oriented box's end at 25.5.
  // A hit needs both shapes.
  for (const Case& c : cases) {
    CInstance* i = Place(3, 10, 10);
    EXPECT_EQ(i->CollisionPoint(c.px, c.py, false), c.hit) << c.px << "," << c.py;
  }
  // An instance whose box reaches 25.8 meets the box but not the oriented
  // box when it lies below and right of it.
  CInstance* i = Place(3, 10, 10);
  EXPECT_FALSE(i->CollisionRectangle(25.6f, 25.6f, 30, 30, false));
  EXPECT_FALSE(i->CollisionLine(25.6f, 25.7f, 30, 25.7f, false));
  // At 25.4 the line starts inside both shapes, the counterpart of the miss at 25.7 above.
  EXPECT_TRUE(i->CollisionLine(25.4f, 25.4f, 30, 25.4f, false));
}

TEST_F(BoxTest, RotatedBoxesMeetOnlyWhereTheTurnedShapesDo) {
  // A 16 x 2 bar about its middle, turned 45 degrees: its bounding box is
  // large, the bar a diagonal band.
  MaskedSprite bar(16, 2, SPRITE_COLLISION_ROTATED_BOX, 8, 1);
  MaskedSprite dot(1, 1, SPRITE_COLLISION_BOX);
  Slot(3, bar);
  Slot(4, dot);
  CInstance* a = Place(3, 0, 0);
  a->SetImageAngle(45);
  struct Case {
    float x, y;
    bool hit;
  };
  // The bounding box reaches about 6.4 from the centre, 8 * 0.71 + 1 * 0.71, so (4, 4) and (-4,
  // -4) are inside it. The bar itself is only 1 to either side of its centre line, which rises to
  // the right. Allowing for the half-pixel shift, (3, -3) is 0.7 from that line and hits, and the
  // two misses are about 5 and 6.4 away.
  const Case cases[] = {{0, 0, true}, {3, -3, true}, {-3, 3, true}, {4, 4, false}, {-4, -4, false}};
  for (const Case& c : cases) {
    CInstance* probe = Place(4, c.x, c.y);
    EXPECT_EQ(Collision_Instance(a, probe, true), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(a->CollisionPoint(c.x, c.y, false), c.hit) << c.x << "," << c.y;
    // The ellipse covers the probe's pixel with a margin of 0.1 on each side, so the three kinds
    // of test must agree on the same spot.
    EXPECT_EQ(a->CollisionEllipse(c.x - 0.1f, c.y - 0.1f, c.x + 1.1f, c.y + 1.1f, false), c.hit) << c.x << "," << c.y;
  }
}

TEST(OrientedBoxTest, SeparatingAxesTouchAndEdges) {
  // The first list holds the x of the four corners, the second their y, in order around the shape:
  // (0, 0), (1, 0), (1, 1), (0, 1).
  const OrientedBox unit{{0, 1, 1, 0}, {0, 0, 1, 1}};
  const OrientedBox touching{{1, 2, 2, 1}, {0, 0, 1, 1}};
  const OrientedBox overlapping{{0.5f, 1.5f, 1.5f, 0.5f}, {0.5f, 0.5f, 1.5f, 1.5f}};
  // A diamond beside the unit square's corner: apart only along its own axes.
  const OrientedBox diamond{{1.5f, 2.4f, 1.5f, 0.6f}, {0.6f, 1.5f, 2.4f, 1.5f}};
  // Sharing an edge is not overlapping.
  EXPECT_FALSE(unit.Overlaps(touching));
  EXPECT_TRUE(unit.Overlaps(overlapping));
  // On x and y the ranges overlap, 0.6 to 2.4 against 0 to 1. Along x + y the square ends at 2 and
  // the diamond starts at 2.1, so the diamond's own axes must be tried, whichever box is asked.
  EXPECT_FALSE(unit.Overlaps(diamond));
  EXPECT_FALSE(diamond.Overlaps(unit));

  EXPECT_TRUE(unit.ContainsPoint(0.5f, 0.5f));
  EXPECT_FALSE(unit.ContainsPoint(0, 0.5f));  // on the edge
  EXPECT_FALSE(unit.ContainsPoint(1, 0.5f));

  EXPECT_TRUE(unit.IntersectsSegment(-1, 0.5f, 2, 0.5f));
  EXPECT_FALSE(unit.IntersectsSegment(-1, 1, 2, 1));             // along the edge
  // Both ranges of the segment overlap the square, but x + y is 2.1 along it and the corner (1, 1)
  // only reaches 2.
  EXPECT_FALSE(unit.IntersectsSegment(0.5f, 1.6f, 1.6f, 0.5f));  // beside the corner
  EXPECT_TRUE(unit.IntersectsSegment(0.5f, 0.5f, 0.5f, 0.5f));   // a point inside

  // The arguments are the centre and then the two radii. From x = 2 a radius of 1.5 reaches 0.5,
  // inside the square, while 0.9 stops at 1.1, short of its edge at 1.
  EXPECT_TRUE(unit.IntersectsEllipse(2, 0.5f, 1.5f, 0.2f));
  EXPECT_FALSE(unit.IntersectsEllipse(2, 0.5f, 0.9f, 5));
  EXPECT_FALSE(unit.IntersectsEllipse(0.5f, 3, 5, 1));
}

// ---------------------------------------------------------------------------
// Unsound input

TEST_F(BoxTest, NotANumberMeetsNothing) {
  CInstance* a = Place(1, 10, 10);
  CInstance* b = Place(1, 12, 12);
  // The boxes at 10 and 12 would overlap without the NaN. Comparisons with NaN are false, so a
  // test that only looked for proof of separation would report a hit; the rejection has to hold
  // for unordered values too.
  a->SetImageAngle(kNaN);
  EXPECT_FALSE(Collision_Instance(a, b, true));
  EXPECT_FALSE(a->CollisionPoint(15, 15, true));
  EXPECT_FALSE(a->CollisionRectangle(0, 0, 40, 40, true));
  // Restored first so that the checks below see a bad position alone, not a bad angle as well.
  a->SetImageAngle(0);
  a->SetPosition(kNaN, 10);
  EXPECT_FALSE(Collision_Instance(a, b, true));
  EXPECT_FALSE(a->CollisionLine(0, 0, 40, 40, true));
  EXPECT_FALSE(a->CollisionEllipse(0, 0, 40, 40, true));
}

// ---------------------------------------------------------------------------
// The option

class IntegerBoxOptionTest : public MaskedInstanceTest {
 protected:
  // Builds a small data file with an options chunk, loads it as a game image and hands the chunk
  // to the real reader, so the global is set the way a loaded game sets it. `flags` is the option
  // word that the new layout stores.
  ChunkResult Read(bool newLayout, uint64_t flags) {
    DataFileWriter w;
    OptionsFields o;
    o.newLayout = newLayout;
    o.flags = flags;
    writeOptions(w, o);
    w.addStringTable();
    const auto bytes = w.build();
    GameImage image;
    GameFileError error;
    EXPECT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "o.win", &error));
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("OPTN")) return Options_ReadChunk(image, chunk, 15, &error);
    }
    ADD_FAILURE() << "no OPTN chunk";
    // Not Ok, so the caller's ASSERT_EQ stops the test as well, instead of checking a global that
    // nothing has read.
    return ChunkResult::Damaged;
  }
  void TearDown() override {
    // Read leaves global option state behind, which is reset before the base fixture takes its own
    // down.
    Options_Reset();
    MaskedInstanceTest::TearDown();
  }
};

TEST_F(IntegerBoxOptionTest, Bit27OfTheNewLayoutSetsIt) {
  ASSERT_EQ(Read(true, kOption_IntegerBBoxes), ChunkResult::Ok);
  EXPECT_TRUE(g_IntegerBBoxes);
  // Read while the option is on, since otherwise leaving it alone would look the same as clearing
  // it. The new layout with the bit unset does clear it, as the last step shows.
  ASSERT_EQ(Read(false, 0), ChunkResult::Ok);  // the old layout has no such word
  EXPECT_TRUE(g_IntegerBBoxes);
  ASSERT_EQ(Read(true, 0), ChunkResult::Ok);
  EXPECT_FALSE(g_IntegerBBoxes);
}

}  // namespace
