// Vector sprite data read from the writer's bytes: the header forms, the
// records, the gradient colours, the masks and what the sprite takes; then
// damaged data (every truncation, and each kind of bad count or index),
// refused whole with a message; and ".tgs" files through sprite_add.
#include <gtest/gtest.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstddef>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "DataFile/VectorData.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Vector.h"
#include "Support/Support_Stream.h"
#include "ImageEncode.h"
#include "support/TestPatience.h"

namespace vector_data_test {

// A triangle and a square in one shape, red and green, one frame.
VectorDataSpec TwoPolygons(int32_t version) {
  // The polygons are given in pixels, as x, y pairs, with their fill style next. The triangle
  // takes fill 0 and names no line; the square takes fill 1, line style 0 and a line width of 2.
  // Several tests below depend on these numbers: the 30 by 20 extent comes from the triangle, and
  // the square is the sub-shape with both a fill and a line.
  VectorDataSpec spec;
  spec.version = version;
  VectorShapeSpec& s = spec.shape(7);
  s.fills = {VectorFillSpec::Solid(0xFF0000FFu), VectorFillSpec::Solid(0xFF00FF00u)};
  s.lineColours = {0xFFFFFFFFu};
  s.polygons.push_back({{0, 0, 30, 0, 30, 20}, 0});
  s.polygons.push_back({{0, 0, 10, 0, 10, 10, 0, 10}, 1, 0, 2.0f});
  // One frame holding one default display entry, which puts the single shape on show. Tests that
  // damage an entry change frames[0].entries[0].
  spec.frames.push_back({{VectorEntrySpec{}}});
  return spec;
}

// Passes the vector's own length as the size limit and hands back the loader's verdict. After a
// false result the reason is in Sprite_VectorLoadError, which is why the callers stream it into
// their assertions.
bool Load(CSprite* s, const std::vector<uint8_t>& bytes, int32_t xo = 0, int32_t yo = 0) {
  return s->LoadVectorData(bytes.data(), bytes.size(), xo, yo);
}

// ---------------------------------------------------------------------------
// Reading

TEST(VectorData, HeaderFormsAndSubShapeLayoutsOfEachVersion) {
  // The flags say which extra arrays a version's sub-shapes hold: fill edges and offsets from
  // version 5 on, line edges from version 6 on. The shared block's length varies too (5, 0 and 3
  // bytes), so it is tried empty and at lengths that are no multiple of four.
  struct Case {
    int32_t version;
    size_t sharedBytes;
    bool fillFringe, lineFringe;
  } const cases[] = {{4, 5, false, false}, {5, 0, true, false}, {6, 3, true, true}, {8, 5, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    VectorDataSpec spec = TwoPolygons(c.version);
    spec.shared.assign(c.sharedBytes, 0xD8);
    // Byte 3 is the high byte of the first little-endian word, so the check below looks at that
    // word's top bit.
    const std::vector<uint8_t> bytes = makeVectorData(spec);
    // Version 4 is the unversioned header: the first word is the block length.
    EXPECT_EQ(bytes[3] & 0x80, c.version == 4 ? 0 : 0x80);
    CSprite s;
    // Fatal assertions guard the steps that follow: a null shapes pointer or an empty item list
    // would otherwise be dereferenced.
    ASSERT_TRUE(Load(&s, bytes)) << Sprite_VectorLoadError();
    ASSERT_NE(s.m_pVectorShapes, nullptr);
    ASSERT_EQ(s.m_pVectorShapes->items.size(), 1u);
    const VectorItem& item = s.m_pVectorShapes->items[0];
    EXPECT_EQ(item.kind, eVectorItem_Shape);
    EXPECT_EQ(item.id, 7);
    ASSERT_EQ(item.styleGroups.size(), 1u);
    const VectorStyleGroup& g = item.styleGroups[0];
    ASSERT_EQ(g.subShapes.size(), 2u);
    EXPECT_EQ(g.fillStyles[1].colour, 0xFF00FF00u);
    // The second polygon is the one examined, because it has a line as well as a fill and so fills
    // all of the arrays.
    const VectorSubShape& square = g.subShapes[1];
    // Four corners of two coordinates each. Element 2 is the second corner's x: 10 pixels at 20
    // twips a pixel gives 200.
    EXPECT_EQ(square.fillPoints.size(), 8u);
    EXPECT_FLOAT_EQ(square.fillPoints[2], 200.0f);  // twips
    // A fan around corner 0: the four corners make the two triangles 0-1-2 and 0-2-3.
    EXPECT_EQ(square.fillTriangles, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(square.fillEdges.size(), c.fillFringe ? 8u : 0u);
    EXPECT_EQ(square.fillOffsets.size(), c.fillFringe ? 8u : 0u);
    EXPECT_EQ(square.lineStyle, 0);
    // Four sides with six entries each, enough for two triangles a side.
    EXPECT_EQ(square.lineTriangles.size(), 4u * 6u);
    EXPECT_EQ(square.lineEdges.size(), c.lineFringe ? 4u * 4u : 0u);
    EXPECT_EQ(s.m_numb, 1);
  }
}

TEST(VectorData, SpriteTakesSizeBoxOriginAndCullRadius) {
  CSprite s;
  // Set to the opposite of what is expected, so that the check for box collision below proves that
  // loading changed it.
  s.m_collisionKind = SPRITE_COLLISION_PRECISE;
  ASSERT_TRUE(Load(&s, makeVectorData(TwoPolygons(8)), 3, 4));
  // The size is the extent of both polygons together: the 10 by 10 square lies inside the
  // triangle's 30 by 20.
  EXPECT_EQ(s.m_width, 30);
  EXPECT_EQ(s.m_height, 20);
  EXPECT_EQ(s.m_collisionKind, SPRITE_COLLISION_BOX);  // no masks, not from the game data
  EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_AUTOMATIC);
  EXPECT_FLOAT_EQ(s.m_bboxRight, 30.0f);
  EXPECT_FLOAT_EQ(s.m_bboxBottom, 20.0f);
  EXPECT_EQ(s.m_xOrigin, 3);
  EXPECT_EQ(s.m_yOrigin, 4);
  // Farthest corner (30, 20) from (3, 4): sqrt(27² + 16²) = 31.38.
  EXPECT_EQ(s.m_cullRadius, 31);
  EXPECT_TRUE(s.m_transparent);
}

TEST(VectorData, GradientColours) {
  // With a single entry the colour is the same at ratios below, at and above the entry's own.
  VectorFillStyle one;
  one.entries = {{128, 0x80112233u}};
  // Ratios outside the entries clamp to the nearest end: -5 gives the first colour and 300 the
  // last. Between them each channel is a sum of two products rounded down, so at 128 the full
  // alpha becomes 0x7F + 0x7F = 0xFE, not 0xFF.
  VectorFillStyle two;
  two.entries = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  // Two entries share ratio 100, and past it the later one (green) holds. At 75, halfway from 50
  // to 100, black and white blend to 0x7F in each colour channel, with the same rounding of alpha
  // to 0xFE.
  VectorFillStyle three;
  three.entries = {{50, 0xFF000000u}, {100, 0xFFFFFFFFu}, {100, 0xFF00FF00u}};
  // A gradient without entries gives 0, the same answer as a null pointer.
  VectorFillStyle none;
  struct Case {
    const VectorFillStyle* g;
    int32_t ratio;
    uint32_t colour;
  } const cases[] = {
      {&one, 0, 0x80112233u},   {&one, 128, 0x80112233u}, {&one, 255, 0x80112233u},
      {&two, 128, 0xFE7F007Fu},  // t = 32768 / 255 = 128: about half of each
      {&two, 0, 0xFF0000FFu},   {&two, 255, 0xFFFF0000u}, {&two, 300, 0xFFFF0000u},
      {&two, -5, 0xFF0000FFu},  {&three, 10, 0xFF000000u}, {&three, 200, 0xFF00FF00u},
      {&three, 75, 0xFE7F7F7Fu}, {&none, 10, 0u},          {nullptr, 10, 0u},
  };
  for (const Case& c : cases) {
    // A failure prints the ratio in hexadecimal, so 128 shows as 80.
    EXPECT_EQ(VectorGradient_ColourAt(c.g, c.ratio), c.colour) << std::hex << c.ratio;
  }
}

TEST(VectorData, MasksAreDecodedForPreciseSpritesOnly) {
  VectorDataSpec spec = TwoPolygons(8);
  // Ten pixels a row take two bytes, the last six bits unused, so each decoded mask is 3 x 2 = 6
  // bytes. The first run covers all 30 pixels, giving 0xFF, 0xC0 for each row. The second list
  // sets pixels 0, 2 and 9 of the first row, giving 0xA0, 0x40, and the two rows it does not
  // mention come out clear.
  spec.maskWidth = 10;
  spec.maskHeight = 3;
  spec.maskRuns = {{0x9D}, encodeVectorMask({true, false, true, false, false, false, false, false, false, true})};
  const std::vector<uint8_t> bytes = makeVectorData(spec);
  CSprite s;
  ASSERT_TRUE(Load(&s, bytes)) << Sprite_VectorLoadError();
  // The size follows the mask's 10 by 3 here, although the polygons reach 30 by 20.
  EXPECT_EQ(s.m_width, 10);
  EXPECT_EQ(s.m_height, 3);
  EXPECT_EQ(s.m_collisionKind, SPRITE_COLLISION_PRECISE);
  ASSERT_EQ(s.m_ownMasks.size(), 2u);
  EXPECT_TRUE(s.m_ownMasksPresent);
  EXPECT_EQ(s.m_ownMasks[0], (std::vector<uint8_t>{0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0}));
  EXPECT_EQ(s.m_ownMasks[1], (std::vector<uint8_t>{0xA0, 0x40, 0, 0, 0, 0}));

  // A game-data sprite of box collision keeps its header's box and origin
  // and takes no masks.
  CSprite game;
  // These values must be in place before the load, since they decide what it may overwrite. 77 and
  // 5 match neither the data nor the origin of 1, 1 passed in, so finding them unchanged
  // afterwards shows that the load left them alone.
  game.m_fromGameData = true;
  game.m_collisionKind = SPRITE_COLLISION_BOX;
  game.m_bboxRight = 77;
  game.m_xOrigin = 5;
  ASSERT_TRUE(Load(&game, bytes, 1, 1));
  EXPECT_TRUE(game.m_ownMasks.empty());
  EXPECT_FLOAT_EQ(game.m_bboxRight, 77.0f);
  EXPECT_EQ(game.m_xOrigin, 5);
}

TEST(VectorData, BitmapFillsFindOnlyEarlierItems) {
  VectorDataSpec spec;
  spec.version = 7;
  // The order of the items is the point of this test: bitmap 40, the shape, bitmap 41, an empty
  // item. Each reference is finished with before the next item is added, so growth of the item
  // list cannot leave it dangling.
  VectorBitmapSpec& before = spec.bitmap(40);
  before.format = 6;
  before.width = before.height = 1;
  before.image = {1, 2, 3, 4};
  VectorShapeSpec& s = spec.shape(1);
  VectorFillSpec early, late;
  // Both fills name a bitmap that the data holds, but 41 comes after the shape. It must resolve to
  // -1 while 40 resolves to item 0.
  early.kind = late.kind = 3;
  early.bitmapId = 40;
  late.bitmapId = 41;
  VectorFillSpec unknown;
  // A fill kind the loader does not know is no error: it is read as kind 0.
  unknown.kind = 9;
  s.fills = {early, late, unknown};
  s.polygons.push_back({{0, 0, 1, 0, 1, 1}, 0});
  spec.bitmap(41).format = 12;  // no image
  spec.items.emplace_back().kind = 5;  // an empty item
  spec.frames.push_back({{VectorEntrySpec{}}});
  CSprite sprite;
  ASSERT_TRUE(Load(&sprite, makeVectorData(spec))) << Sprite_VectorLoadError();
  const std::vector<VectorItem>& items = sprite.m_pVectorShapes->items;
  // The bitmap without an image and the empty item keep their places in the list, so indices into
  // it still match the order in the data.
  ASSERT_EQ(items.size(), 4u);
  const VectorStyleGroup& g = items[1].styleGroups[0];
  EXPECT_EQ(g.fillStyles[0].bitmapItem, 0);
  EXPECT_EQ(g.fillStyles[1].bitmapItem, -1);
  EXPECT_EQ(g.fillStyles[2].kind, 0);
  EXPECT_EQ(items[2].kind, eVectorItem_Bitmap);
  EXPECT_EQ(items[2].textureSlot, -1);
  EXPECT_EQ(items[3].kind, eVectorItem_Empty);
}

// ---------------------------------------------------------------------------
// Damaged data

// Finds the first run of these words in the bytes.
size_t FindWords(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& words) {
  // Tries offsets that are multiples of four, so a match is always on a word boundary. Comparing
  // the sum with the size, instead of subtracting, avoids unsigned wrap-around when the data is
  // shorter than the pattern.
  for (size_t at = 0; at + 4 * words.size() <= bytes.size(); at += 4) {
    bool match = true;
    for (size_t k = 0; k < words.size() && match; ++k) {
      uint32_t v;
      std::memcpy(&v, bytes.data() + at + 4 * k, 4);
      match = v == words[k];
    }
    if (match) return at;
  }
  return std::string::npos;
}

// A bitmap of JPEG colour and a zlib alpha plane (one byte a pixel), `zeros`
// alpha bytes in all (the plane itself, or a bomb's run past it).
VectorDataSpec JpegWithAlpha(int32_t width, int32_t height, int64_t alphaBytes) {
  VectorDataSpec spec = TwoPolygons(7);
  VectorBitmapSpec& b = spec.bitmap(3);
  b.format = 2;
  b.width = width;
  b.height = height;
  // Three bytes a pixel of flat grey: the colour plane stays small, and its size is always honest.
  // What a caller can falsify is the length of the alpha.
  const std::vector<uint8_t> grey(size_t(width) * size_t(height) * 3, 0x80);
  b.image = ImageEncode_Jpeg(grey.data(), width, height, 3, JCS_RGB, 80);
  // Opaque alpha compresses as well as zeros do: made a megabyte at a time.
  z_stream zs{};
  // EXPECT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
  const std::vector<uint8_t> piece(size_t(1) << 20, 0xFF);
  uint8_t chunk[1 << 16];
  // `left` is reduced before deflate is called, so the piece that brings it to 0 is the one
  // flushed with Z_FINISH. For 32 MiB that is the 32nd piece. With 0 bytes the loop still runs
  // once and writes a valid empty stream.
  for (int64_t left = alphaBytes;;) {
    const auto take = uInt(std::min<int64_t>(left, int64_t(piece.size())));
    zs.next_in = const_cast<Bytef*>(piece.data());
    zs.avail_in = take;
    left -= take;
    // A full chunk means that deflate may have more to give, so it is called again. Room left over
    // means that it has taken all of this piece.
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      b.alpha.insert(b.alpha.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&zs);
  return spec;
}

// A bitmap's alpha plane inflates under the bound of every compressed input,
// with its own size due: honest bitmaps load at every size (past the
// any-ratio 16 MiB too, however well their alpha compresses) with their
// picture at its size, and a plane
// that inflates past its pixels and the bound (a bomb) is refused after
// bounded work with its reason.
TEST(VectorDataFaults, BitmapAlphaInflatesWithinItsBound) {
  struct Case {
    int32_t width, height;
    int64_t alphaBytes;
    bool loads;
  };
  // The refused case has a plane of 4 x 4 = 16 bytes but a stream that inflates to 32 MiB.
  std::vector<Case> cases = {{1, 1, 1, true}, {64, 48, 64 * 48, true}, {4, 4, 32 << 20, false}};
  // Under the sanitizers the largest honest one is left to the normal build.
  if (!testpatience::ShortRuns()) {
    cases.push_back({2048, 2048, 2048 * 2048, true});
    cases.push_back({4160, 4160, 4160 * 4160, true});  // past 16 MiB at about 1,000 to 1
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << c.alphaBytes << " alpha bytes");
    const std::vector<uint8_t> bytes = makeVectorData(JpegWithAlpha(c.width, c.height, c.alphaBytes));
    // The counter runs on from load to load, so the work of this one is a difference. It is read
    // after the data is made and just before the load.
    const int64_t before = Inflate_WorkDone();
    CSprite s;
    EXPECT_EQ(Load(&s, bytes), c.loads) << Sprite_VectorLoadError();
    const int64_t work = Inflate_WorkDone() - before;
    // The larger of the any-ratio allowance and the plane's own size, with 16 KiB to spare. For
    // 4160 x 4160 the plane decides, at 17,305,600 bytes; for the 4 x 4 bomb the allowance does,
    // which is well below its 32 MiB.
    EXPECT_LE(work, std::max<int64_t>(kInflate_AnyRatioBytes, int64_t(c.width) * c.height) + 16384);
    if (c.loads) {
      // An honest plane is inflated exactly once and in full.
      EXPECT_EQ(work, c.alphaBytes);
      ASSERT_NE(s.m_pVectorShapes, nullptr);
      // The bitmap item (after the shape) has its picture, at its size.
      const VectorItem& bitmap = s.m_pVectorShapes->items.back();
      EXPECT_EQ(bitmap.kind, eVectorItem_Bitmap);
      EXPECT_EQ(bitmap.width, c.width);
      EXPECT_EQ(bitmap.height, c.height);
      EXPECT_GE(bitmap.textureSlot, 0);
    } else {
      EXPECT_NE(Sprite_VectorLoadError().find("alpha block of a bitmap"), std::string::npos)
          << Sprite_VectorLoadError();
      EXPECT_EQ(s.m_pVectorShapes, nullptr);
    }
  }
}

TEST(VectorDataFaults, EveryTruncationIsRefused) {
  VectorDataSpec spec = TwoPolygons(8);
  spec.maskWidth = 10;
  spec.maskHeight = 3;
  spec.maskRuns = {{0x9D}};
  const std::vector<uint8_t> bytes = makeVectorData(spec);
  // The whole buffer stays behind the pointer and just the length shrinks, so the refusal has to
  // come from checking the size given. A new sprite each time shows that nothing half-read is
  // attached to it.
  for (size_t n = 0; n < bytes.size(); ++n) {
    CSprite s;
    EXPECT_FALSE(s.LoadVectorData(bytes.data(), n, 0, 0)) << n;
    EXPECT_FALSE(Sprite_VectorLoadError().empty());
    EXPECT_EQ(s.m_pVectorShapes, nullptr);
  }
}

TEST(VectorDataFaults, BadCountsAndIndicesAreRefusedWithTheirReason) {
  // A case damages the data in one of two ways: `spec` changes the description before it is
  // written, for values the writer passes through, and `bytes` patches the finished data. The
  // unused one is null. `message` is a part of the expected reason, so that a refusal on other
  // grounds fails the test.
  struct Case {
    const char* name;
    std::function<void(VectorDataSpec&)> spec;
    std::function<void(std::vector<uint8_t>&)> bytes;
    const char* message;
  };
  // Overwrites one word in place, so the length and all other offsets stay as written. The
  // triangle index case uses it on the third word of the run 0, 1, 2, eight bytes in, to name a
  // corner 7 that a triangle does not have.
  const auto setWord = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  const Case cases[] = {
      {"fill style", [](VectorDataSpec& s) { s.items[0].shape.polygons[0].fillStyle = 2; }, nullptr,
       "fill style 2"},
      {"line style", [](VectorDataSpec& s) { s.items[0].shape.polygons[0].lineStyle = 1; }, nullptr,
       "line style 1"},
      {"display item", [](VectorDataSpec& s) { s.frames[0].entries[0].item = 1; }, nullptr, "item 1 of 1"},
      {"gradient page entry",
       [](VectorDataSpec& s) {
         // The data has no page entries at all, so even index 0 is out of range.
         VectorFillSpec g;
         g.kind = 2;
         g.pageEntry = 0;
         s.items[0].shape.fills.push_back(g);
       },
       nullptr, "page entry 0 of 0"},
      {"bitmap page entry", [](VectorDataSpec& s) { s.bitmap(3).pageEntry = 4; }, nullptr, "page entry 4 of 0"},
      {"palette entry",
       [](VectorDataSpec& s) {
         // Version 7, because the bitmap carries its own image bytes here; the version 8 cases
         // refer to page entries instead.
         s.version = 7;
         VectorBitmapSpec& b = s.bitmap(3);
         b.format = 5;
         b.width = b.height = 2;
         // Two rows of four bytes. The 2 that starts the second row asks for a third colour, but
         // the eight palette bytes make two entries of four.
         b.image = {0, 1, 0, 0, 2, 0, 0, 0};
         b.palette = {1, 2, 3, 4, 5, 6, 7, 8};
       },
       nullptr, "entry 2 of 2"},
      {"short image",
       [](VectorDataSpec& s) {
         s.version = 7;
         VectorBitmapSpec& b = s.bitmap(3);
         b.format = 9;
         b.width = b.height = 4;
         // At four bytes a pixel, 4 x 4 needs 64 bytes, so this is one pixel short.
         b.image.assign(60, 0);
       },
       nullptr, "shorter than its size"},
      {"mask overrun",
       [](VectorDataSpec& s) {
         // The mask has 4 x 2 = 8 pixels, and the two runs together go past them.
         s.maskWidth = 4;
         s.maskHeight = 2;
         s.maskRuns = {{0x83, 0x85}};
       },
       nullptr, "overrun"},
      {"triangle index", nullptr,
       [&](std::vector<uint8_t>& b) { setWord(b, FindWords(b, {0, 1, 2}) + 8, 7); }, "fill triangle index 7"},
      {"huge item count", nullptr, [&](std::vector<uint8_t>& b) { setWord(b, 8, 0x7FFFFFFF); }, "items"},
      {"gradient ratio",
       [](VectorDataSpec& s) {
         VectorFillSpec g;
         g.kind = 2;
         // The second ratio does rise, but far beyond 255. The next case is the other half of the
         // rule: both ratios are in range, but they fall.
         g.entries = {{0, 0xFF0000FFu}, {0x0E000000, 0xFFFF0000u}};
         s.items[0].shape.fills.push_back(g);
       },
       nullptr, "rise within 0 to 255"},
      {"falling gradient ratios",
       [](VectorDataSpec& s) {
         VectorFillSpec g;
         g.kind = 2;
         g.entries = {{200, 0xFF0000FFu}, {100, 0xFFFF0000u}};
         s.items[0].shape.fills.push_back(g);
       },
       nullptr, "rise within 0 to 255"},
      {"colour multiplier", [](VectorDataSpec& s) { s.frames[0].entries[0].mult[1] = 0x01000000; }, nullptr,
       "colour transform"},
      {"most negative colour multiplier",
       [](VectorDataSpec& s) { s.frames[0].entries[0].mult[0] = std::numeric_limits<int32_t>::min(); }, nullptr,
       "colour transform"},
      {"most negative colour offset",
       [](VectorDataSpec& s) { s.frames[0].entries[0].add[3] = std::numeric_limits<int32_t>::min(); }, nullptr,
       "colour transform"},
      {"infinite bounds",
       [](VectorDataSpec& s) {
         s.boundsGiven = true;
         // The writer is given the bounds outright, since bounds worked out from finite points
         // would not be infinite.
         s.bounds[1] = std::numeric_limits<float>::infinity();
       },
       nullptr, "bounds are out of range"},
      {"negative frame count", nullptr,
       [&](std::vector<uint8_t>& b) { setWord(b, b.size() - 4 * (9 + 5 + 25) + 4, 0xFFFFFFFF); },
       "frame count of -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so that one case's damage cannot reach the next.
    VectorDataSpec spec;
    spec.version = 8;
    VectorShapeSpec& shape = spec.shape(1);
    shape.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
    shape.polygons.push_back({{0, 0, 1, 0, 1, 1}, 0, -1, 1.0f, false});
    spec.frames.push_back({{VectorEntrySpec{}}});
    // The order matters: the description is changed before makeVectorData and the bytes after it.
    // An empty std::function would throw if called, hence the tests.
    if (c.spec) c.spec(spec);
    std::vector<uint8_t> bytes = makeVectorData(spec);
    if (c.bytes) c.bytes(bytes);
    CSprite s;
    EXPECT_FALSE(Load(&s, bytes));
    EXPECT_NE(Sprite_VectorLoadError().find(c.message), std::string::npos) << Sprite_VectorLoadError();
    EXPECT_EQ(s.m_pVectorShapes, nullptr);
  }
}

// ---------------------------------------------------------------------------
// ".tgs" files

class VectorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/corvid-tgs-XXXXXX";
    // A fatal failure here skips the test body, but TearDown still runs, with m_folder empty.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    LoadSave_Reset();
    // Set after the reset, and what lets the tests name their files without a folder.
    LoadSave_SetSavePrePend(m_folder.c_str());
    Sprite_ResetTable();
  }
  void TearDown() override {
    // The sprite table and the file paths outlive a test, so both are put back before the folder
    // goes.
    Sprite_ResetTable();
    LoadSave_Reset();
    std::filesystem::remove_all(m_folder);
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    // The stream closes when the function returns, so the file is complete before Sprite_Add opens
    // it.
    std::ofstream out(m_folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string m_folder;
};

TEST_F(VectorFiles, SpriteAddReadsTgsFilesAndRefusesBadOnes) {
  Write("shape.tgs", makeVectorData(TwoPolygons(8)));
  std::vector<uint8_t> bad = makeVectorData(TwoPolygons(8));
  // Nine bytes is no whole number of words, so the cut falls inside one.
  bad.resize(bad.size() - 9);
  Write("bad.tgs", bad);
  VectorDataSpec negative = TwoPolygons(8);
  // The most negative int32 has no positive counterpart, so a range check that takes the absolute
  // value first would not catch it.
  negative.frames[0].entries[0].mult[2] = std::numeric_limits<int32_t>::min();
  Write("negative.tgs", makeVectorData(negative));
  const int32_t good = Sprite_Add("shape.tgs", 1, 0, false, false, false, 4, 5);
  ASSERT_GE(good, 0);
  // Read before the further adds below, which may change the table it points into.
  const CSprite* s = Sprite_Get(good);
  EXPECT_EQ(s->m_type, SPRITE_TYPE_VECTOR);
  EXPECT_EQ(s->m_numb, 1);
  EXPECT_EQ(s->m_xOrigin, 4);
  EXPECT_EQ(s->m_width, 30);
  EXPECT_EQ(Sprite_Add("bad.tgs", 1, 0, false, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Add("missing.tgs", 1, 0, false, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Add("negative.tgs", 1, 0, false, false, false, 0, 0), -1);
  // The message is that of the latest load, so this check has to follow the "negative.tgs" add
  // directly.
  EXPECT_NE(Sprite_VectorLoadError().find("colour transform is out of range at byte"), std::string::npos)
      << Sprite_VectorLoadError();
  // The three refused adds left no slot behind: the good sprite is still the last in the table.
  EXPECT_EQ(Sprite_Count(), good + 1);
}

}  // namespace vector_data_test
