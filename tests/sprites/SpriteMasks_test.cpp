// Collision masks and bounding boxes of sprites: masks built from frame
// pixels and from the box's shapes, the box modes, entry trimming, and the
// scaled box the instance tests read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Object/Object_BoundingBox.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_NineSlice.h"

namespace {

// Alpha sits in the top byte, so this is black at full alpha. The masks and automatic boxes tested
// here depend on alpha alone; colour plays no part.
constexpr uint32_t kOpaque = 0xFF000000u;

// A run-time sprite of `frames` transparent width x height frames with own
// page entries; Set() makes pixels opaque (or any alpha).
struct MaskSprite {
  // Build returns a reference to this member, so the MaskSprite has to outlive every use of that
  // reference.
  CSprite sprite;
  std::vector<std::vector<uint32_t>> pixels;

  MaskSprite(int32_t width, int32_t height, int32_t frames) {
    sprite.ResetToNew();
    sprite.m_width = width;
    sprite.m_height = height;
    sprite.m_numb = frames;
    pixels.assign(static_cast<size_t>(frames), std::vector<uint32_t>(static_cast<size_t>(width * height), 0));
  }
  // The index is y * width + x, so (0, 1) in a frame 10 wide is element 10. Nothing checks the
  // range. Returning the object lets calls chain, ending in Build.
  MaskSprite& Set(int32_t frame, int32_t x, int32_t y, uint32_t value = kOpaque) {
    pixels[static_cast<size_t>(frame)][static_cast<size_t>(y * sprite.m_width + x)] = value;
    return *this;
  }
  // Hands the pixels to the sprite as its frame bitmaps.
  CSprite& Build() {
    // Appends one bitmap a frame, so Build is for one call: a second would leave more bitmaps than
    // m_numb frames.
    for (const auto& p : pixels) sprite.m_bitmaps.push_back(SpriteBitmap_FromPixels(p.data(), sprite.m_width, sprite.m_height));
    sprite.BuildPageEntries();
    return sprite;
  }
};

// Rows round up to whole bytes, so a width of 10 takes 2 bytes. There (9, 0) is byte 1 shifted
// right by 7 - 1 = 6, which is the mask 0x40.
bool Bit(const uint8_t* mask, int32_t width, int32_t x, int32_t y) {
  const int32_t row = (width + 7) / 8;
  return (mask[y * row + x / 8] >> (7 - x % 8)) & 1;
}

struct IntegerBoxes {
  // The initializer copies the old flag before the body overwrites it. The destructor puts it back
  // at the end of the scope, so the global setting does not reach the next case or test.
  explicit IntegerBoxes(bool on) : saved(g_IntegerBBoxes) { g_IntegerBBoxes = on; }
  ~IntegerBoxes() { g_IntegerBBoxes = saved; }
  bool saved;
};

// ---------------------------------------------------------------------------
// Masks

TEST(SpriteMasks, PreciseMasksAreRowsOfBytesMostSignificantBitLeftmost) {
  MaskSprite m(10, 4, 1);
  m.Set(0, 9, 0).Set(0, 0, 1);
  CSprite& s = m.Build();
  s.BuildPreciseMasks();
  ASSERT_TRUE(s.m_ownMasksPresent);
  ASSERT_EQ(s.m_ownMasks.size(), 1u);
  ASSERT_EQ(s.m_ownMasks[0].size(), 8u);  // 2 bytes a row, 4 rows
  const uint8_t* mask = s.GetFrameMask(0);
  EXPECT_EQ(mask[1], 0x40);  // (9, 0): bit 6 of byte 1, and no bit past the width
  EXPECT_EQ(mask[2], 0x80);  // (0, 1)
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[3], 0);
}

// Each case first gets a mask, then breaks one condition and builds again. The null at the end
// therefore comes from that change, and shows that a rebuild drops the old mask as well.
TEST(SpriteMasks, PreciseMasksNeedAPreciseTransparentSpriteWithBitmaps) {
  struct Case {
    const char* name;
    void (*change)(CSprite&);
  };
  const Case cases[] = {
      {"box collision", [](CSprite& s) { s.m_collisionKind = SPRITE_COLLISION_BOX; }},
      {"not transparent", [](CSprite& s) { s.m_transparent = false; }},
      {"vector", [](CSprite& s) { s.m_type = SPRITE_TYPE_VECTOR; }},
      {"entries of the game data", [](CSprite& s) {
         // The bitmaps stay in place, so the missing mask here is not due to missing pixels but to
         // page entries that the sprite does not own.
         s.m_ppTPE.assign(1, nullptr);
         s.m_ownsPageEntries = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaskSprite m(4, 4, 1);
    // A copy, not a reference: the change below leaves m's own sprite alone.
    CSprite s = m.Set(0, 1, 1).Build();
    s.BuildPreciseMasks();
    ASSERT_NE(s.GetFrameMask(0), nullptr);
    c.change(s);
    s.BuildPreciseMasks();
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
  }
}

// The frame has no opaque pixel, so a set bit can come only from the shape. Distances are measured
// from the centre and divided by the radius: ellipse (2, 1) gives 0.0625 + 0.0625 and diamond (1,
// 1) gives 0.25 + 0.25, both below 1.
TEST(SpriteMasks, ShapeMasksFollowTheBox) {
  struct Case {
    int32_t kind;
    int32_t x, y;
    bool set;
  };
  // 4 x 4 with the box (0, 0, 3, 3): centre (1.5, 1.5), radii 2.
  const Case cases[] = {
      {SPRITE_MASK_ELLIPSE, 0, 0, false},  // 0.5625 + 0.5625 >= 1
      {SPRITE_MASK_ELLIPSE, 1, 0, true},   // 0.0625 + 0.5625 < 1
      {SPRITE_MASK_ELLIPSE, 3, 3, false},
      {SPRITE_MASK_ELLIPSE, 2, 1, true},
      {SPRITE_MASK_DIAMOND, 1, 0, false},  // 0.25 + 0.75 is not below 1
      {SPRITE_MASK_DIAMOND, 1, 1, true},
      {SPRITE_MASK_DIAMOND, 0, 1, false},
      {7, 1, 1, false},                    // an unknown kind: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " (" << c.x << ", " << c.y << ")");
    MaskSprite m(4, 4, 1);
    CSprite& s = m.Build();
    s.SetCollisionMask(true, SPRITE_BBOX_FULL, SpriteBox{}, c.kind, 0);
    ASSERT_NE(s.GetFrameMask(0), nullptr);
    EXPECT_EQ(Bit(s.GetFrameMask(0), 4, c.x, c.y), c.set);
  }
}

TEST(SpriteMasks, ShapeMasksStayInsideTheFrameForAnyBox) {
  MaskSprite m(5, 3, 1);
  CSprite& s = m.Build();
  // SetBoundingBox does nothing outside manual mode, so the mode has to be set first.
  s.m_bboxMode = SPRITE_BBOX_MANUAL;
  s.SetBoundingBox(-20, -20, 40, 40);  // a box set by script is not clamped
  std::vector<uint8_t> mask(3, 0);
  // The ellipse covers the whole frame and reaches far beyond it, while the buffer has just one
  // byte for each of the 3 rows. Drawing has to stop at the frame's edges, not the box's.
  s.BuildFrameMask(nullptr, mask.data(), mask.size(), nullptr, 0, SPRITE_MASK_ELLIPSE);
  for (uint8_t byte : mask) EXPECT_EQ(byte & 0x07, 0);  // no bit past the width of 5
}

TEST(SpriteMasks, RectangleMasksBuildNoMask) {
  MaskSprite m(8, 8, 2);
  CSprite& s = m.Set(0, 1, 1).Build();
  // Starts from a real mask, so the null below shows that choosing a rectangle removes it.
  s.BuildPreciseMasks();
  ASSERT_NE(s.GetFrameMask(0), nullptr);
  s.SetCollisionMask(true, SPRITE_BBOX_FULL, SpriteBox{}, SPRITE_MASK_RECTANGLE, 0);
  EXPECT_EQ(s.GetFrameMask(0), nullptr);
  EXPECT_FALSE(s.m_ownMasksPresent);
}

// Frame 1 becomes 0x40 | 0x80 = 0xC0 and frame 2 becomes 0x20 | 0x80 = 0xA0. Frame 2 lacks frame
// 1's 0x40, so the masks do not pile up from frame to frame.
TEST(SpriteMasks, WithoutSeparateMasksLaterFramesAddTheFirstFramesPixels) {
  MaskSprite m(8, 1, 3);
  CSprite& s = m.Set(0, 0, 0).Set(1, 1, 0).Set(2, 2, 0).Build();
  s.SetCollisionMask(false, SPRITE_BBOX_FULL, SpriteBox{}, SPRITE_MASK_PRECISE, 0);
  ASSERT_EQ(s.m_ownMasks.size(), 3u);
  EXPECT_EQ(s.m_ownMasks[0][0], 0x80);
  EXPECT_EQ(s.m_ownMasks[1][0], 0xC0);
  EXPECT_EQ(s.m_ownMasks[2][0], 0xA0);
  // Separate masks are built afresh from the pixels, so the first frame's bit is gone from frame
  // 2.
  s.SetCollisionMask(true, SPRITE_BBOX_FULL, SpriteBox{}, SPRITE_MASK_PRECISE, 0);
  EXPECT_EQ(s.m_ownMasks[2][0], 0x20);
  EXPECT_EQ(s.GetFrameMask(-1)[0], 0x20);  // frames wrap
}

// ---------------------------------------------------------------------------
// Boxes

TEST(SpriteBoxes, CollisionMaskModesSetTheBox) {
  struct Case {
    const char* name;
    int32_t mode;
    SpriteBox given;
    // Compared with the pixel's alpha in its top byte, hence the shifts by 24 in the table.
    uint32_t tolerance;
    SpriteBox expected;
  };
  const Case cases[] = {
      {"full", SPRITE_BBOX_FULL, {}, 0, {0, 0, 31, 31}},
      {"manual clamped", SPRITE_BBOX_MANUAL, {-5, -5, 100, 100}, 0, {0, 0, 31, 31}},
      {"manual inside", SPRITE_BBOX_MANUAL, {3, 4, 5, 6}, 0, {3, 4, 5, 6}},
      {"automatic, any alpha", SPRITE_BBOX_AUTOMATIC, {}, 0, {0, 0, 20, 30}},
      // Alpha 128 and below do not count with tolerance 128.
      {"automatic, tolerance 128", SPRITE_BBOX_AUTOMATIC, {}, 128u << 24, {2, 5, 20, 30}},
      {"automatic, nothing above", SPRITE_BBOX_AUTOMATIC, {}, 250u << 24, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaskSprite m(32, 32, 2);
    // The alphas are 128 at (0, 0) and 200 at the other two. With tolerance 128 the first drops
    // out, so left and top come from frame 0's (2, 5) and right and bottom from frame 1's (20,
    // 30). With 250 none is left and the box is all zero.
    m.Set(0, 0, 0, 0x80FFFFFFu).Set(0, 2, 5, 0xC8000000u).Set(1, 20, 30, 0xC8000000u);
    CSprite& s = m.Build();
    s.SetCollisionMask(true, c.mode, c.given, SPRITE_MASK_PRECISE, c.tolerance);
    EXPECT_EQ(s.m_bboxMode, c.mode);
    EXPECT_EQ(s.m_bboxLeft, c.expected.left);
    EXPECT_EQ(s.m_bboxTop, c.expected.top);
    EXPECT_EQ(s.m_bboxRight, c.expected.right);
    EXPECT_EQ(s.m_bboxBottom, c.expected.bottom);
    // The precise mask marks every pixel with alpha, whatever the tolerance.
    EXPECT_TRUE(Bit(s.GetFrameMask(0), 32, 0, 0));
  }
}

TEST(SpriteBoxes, AutomaticCollisionMaskTrimsOwnEntriesTheSameEveryTime) {
  MaskSprite m(8, 8, 2);
  for (int32_t y = 3; y <= 6; ++y)
    for (int32_t x = 2; x <= 5; ++x) m.Set(0, x, y);
  CSprite& s = m.Build();  // frame 1 stays transparent
  // Trimming has to start from the whole frame each time. If it added to the last result, the
  // second call would give offsets of 4 and 6 instead of 2 and 3.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    s.SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, SpriteBox{}, SPRITE_MASK_PRECISE, 0);
    const SpritePageEntryValues a = SpritePageEntry_Read(s.GetFramePageEntry(0));
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(a.y, 3);
    EXPECT_EQ(a.xOffset, 2);
    EXPECT_EQ(a.yOffset, 3);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.cropWidth, 4);
    EXPECT_EQ(a.height, 4);
    EXPECT_EQ(a.cropHeight, 4);
    EXPECT_EQ(a.untrimmedWidth, 8);
    // A frame with nothing visible keeps a 1 x 1 entry at its corner, not an empty one.
    const SpritePageEntryValues b = SpritePageEntry_Read(s.GetFramePageEntry(1));
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.xOffset, 0);
    EXPECT_EQ(b.yOffset, 0);
    EXPECT_EQ(b.cropWidth, 1);
    EXPECT_EQ(b.cropHeight, 1);
  }
  // The trimmed rectangle is what fonts made from sprites read.
  const SpriteBox trim = s.GetFrameTrimRect(0);
  // Right is exclusive here: offset 2 plus width 4 is 6. The collision box's right edge is
  // inclusive.
  EXPECT_EQ(trim.left, 2);
  EXPECT_EQ(trim.right, 6);
  // Unlike GetFrameMask, this does not wrap the frame number.
  EXPECT_EQ(s.GetFrameTrimRect(2).right, 0);  // out of range
}

TEST(SpriteBoxes, SpritesOfTheGameDataAndVectorSpritesKeepTheirBox) {
  // Declared outside the loop so that it outlives the sprite pointing at it.
  uint8_t entry[22] = {};
  for (int32_t type : {SPRITE_TYPE_BITMAP, SPRITE_TYPE_VECTOR}) {
    SCOPED_TRACE(type);
    CSprite s;
    s.ResetToNew();
    s.m_type = type;
    s.m_width = s.m_height = 16;
    s.m_numb = 1;
    // A full box would end at 15, so a 7 that survives proves the call changed nothing.
    s.m_bboxRight = 7;
    if (type == SPRITE_TYPE_BITMAP) s.m_ppTPE.push_back(reinterpret_cast<TexturePageEntry*>(entry));
    s.SetCollisionMask(true, SPRITE_BBOX_FULL, SpriteBox{}, SPRITE_MASK_ELLIPSE, 0);
    EXPECT_EQ(s.m_bboxRight, 7);
    EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_AUTOMATIC);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
  }
}

TEST(SpriteBoxes, ComputeBoundingBoxFollowsTheMode) {
  MaskSprite m(10, 6, 2);
  CSprite& s = m.Set(0, 2, 1).Set(1, 7, 4).Build();
  s.ComputeBoundingBox();  // automatic: every frame's opaque pixels
  EXPECT_EQ(s.m_bboxLeft, 2);
  EXPECT_EQ(s.m_bboxTop, 1);
  EXPECT_EQ(s.m_bboxRight, 7);
  EXPECT_EQ(s.m_bboxBottom, 4);
  // The radius reaches from the origin to the farthest corner, here (10, 6), about 11.66 away.
  EXPECT_EQ(s.m_cullRadius, 12);  // origin (0, 0): sqrt(100 + 36) rounded up

  s.SetBoundingBoxMode(-1);  // ignored
  s.SetBoundingBoxMode(7);   // ignored
  EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_AUTOMATIC);
  s.SetBoundingBox(1, 1, 1, 1);  // only in manual mode
  EXPECT_EQ(s.m_bboxRight, 7);
  // Changing the mode recomputes the box at once: the inclusive edges are 10 - 1 and 6 - 1.
  s.SetBoundingBoxMode(SPRITE_BBOX_FULL);
  EXPECT_EQ(s.m_bboxRight, 9);
  EXPECT_EQ(s.m_bboxBottom, 5);
  s.SetBoundingBoxMode(SPRITE_BBOX_MANUAL);
  s.SetBoundingBox(-3, 2, 50, 4);  // stored as given
  EXPECT_EQ(s.m_bboxLeft, -3);
  EXPECT_EQ(s.m_bboxRight, 50);

  MaskSprite empty(10, 6, 1);
  CSprite& e = empty.Build();
  // Callers have to expect this inverted box; SetCollisionMask gives zeros when no pixel counts.
  e.ComputeBoundingBox();  // no opaque pixel: left past right
  EXPECT_GT(e.m_bboxLeft, e.m_bboxRight);
}

// The edges lie 8 either side of the origin, since right 15 is inclusive and counts as 16. Scale
// -2 turns -8 and 8 into 16 and -16, which are then swapped. Integer mode takes 1 off right and
// bottom after the swap; before it, left would come out as -14.
TEST(SpriteBoxes, ScaledBoxesMirrorAndNormalise) {
  struct Case {
    bool integer;
    float sx, sy;
    SpriteBox expected;
  };
  const Case cases[] = {
      {false, -2, 1, {-16, -8, 16, 8}},
      {true, -2, 1, {-16, -8, 15, 7}},
      {false, 1, -0.5f, {-8, -4, 8, 4}},
      {false, 0, 1, {0, -8, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << " " << c.sy << (c.integer ? " integer" : ""));
    IntegerBoxes flag(c.integer);
    CSprite s;
    s.m_width = s.m_height = 16;
    s.m_xOrigin = s.m_yOrigin = 8;
    s.m_bboxRight = s.m_bboxBottom = 15;
    const SpriteBox b = s.GetBoundingBox(c.sx, c.sy);
    EXPECT_FLOAT_EQ(b.left, c.expected.left);
    EXPECT_FLOAT_EQ(b.top, c.expected.top);
    EXPECT_FLOAT_EQ(b.right, c.expected.right);
    EXPECT_FLOAT_EQ(b.bottom, c.expected.bottom);
  }
}

// At scale 2 a frame of 30 becomes 60 wide: the borders keep their 10 and the middle grows from 10
// to 40. Left edge 15 is halfway through the middle, so it lands at 10 + 20 = 30.
TEST(SpriteBoxes, NineSliceBoxesMapEdgesThroughTheLayout) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t border;  // left and right
    float scale;
    float left, right;        // box edges in the frame (right inclusive)
    float outLeft, outRight;  // mapped
  };
  const Case cases[] = {
      {"border edge stays", 30, 10, 2, 10, 19, 10, 50},  // right edge 20 -> 50
      {"middle stretches", 30, 10, 2, 15, 29, 30, 60},
      {"borders fill the frame", 20, 10, 3, 5, 19, 5, 60},
      {"borders wider than the frame", 20, 15, 1, 5, 19, 5, 20},
      {"destination narrower than a border", 30, 10, 0.25f, 0, 29, 0, 7.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSprite s;
    s.m_width = c.width;
    s.m_height = 10;
    s.m_bboxLeft = c.left;
    s.m_bboxRight = c.right;
    s.m_bboxBottom = 9;
    s.SetNineSlice(new CNineSliceData(c.border, 0, c.border, 0, true, nullptr));
    const SpriteBox b = s.GetBoundingBox(c.scale, 1);
    // Borders of 10 + 10 in a frame of 20 leave a middle of width 0, and a division by it would
    // give infinity or NaN.
    EXPECT_TRUE(std::isfinite(b.left) && std::isfinite(b.right));
    EXPECT_FLOAT_EQ(b.left, c.outLeft);
    EXPECT_FLOAT_EQ(b.right, c.outRight);
  }
}

}  // namespace
