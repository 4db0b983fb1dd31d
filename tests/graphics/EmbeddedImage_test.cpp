// The built-in image table: its layout, the pictures in it (white, the alpha
// carrying the particle shapes and the debug font), the textures made from it
// and the bounds that keep those textures from freeing the table's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Debug/Debug_Font.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_Decode.h"
#include "Draw/Draw_EmbeddedImage.h"

namespace embedded_image_test {
namespace {

// Reads a little-endian word byte by byte, so the result depends neither on the host's byte order
// nor on the pointer's alignment.
uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A raw image's pixels as read from its header.
struct Raw {
  // Null pixels mean the image was missing or malformed, so tests check that before calling Alpha.
  // A pixel takes four bytes with alpha last: in a 64-wide image, (32, 32) has its alpha at (32 *
  // 64 + 32) * 4 + 3 = 8323.
  uint32_t width = 0, height = 0, format = 0;
  const uint8_t* pixels = nullptr;
  uint8_t Alpha(uint32_t x, uint32_t y) const { return pixels[(size_t(y) * width + x) * 4 + 3]; }
};

Raw RawImage(int32_t index) {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  Raw raw;
  // The header is 16 bytes: the tag, then width, height and format as words. The size is tested
  // before the tag, so a short image is not read past its end.
  if (!EmbeddedImage_Bytes(index, &bytes, &size) || size < 16 || std::memcmp(bytes, "RAW ", 4) != 0) return raw;
  raw.width = Word(bytes + 4);
  raw.height = Word(bytes + 8);
  raw.format = Word(bytes + 12);
  // The size has to match exactly: 64 x 64 needs 16 + 16384 = 16400 bytes. A fresh Raw is returned
  // because the width and height are already filled in by now.
  if (size_t(size) != 16 + size_t(raw.width) * raw.height * 4) return Raw{};
  raw.pixels = bytes + 16;
  return raw;
}

// The table in use is shared state. Selecting the built-in one again in the teardown matters after
// the malformed-table test, which points the module at a local vector that dies with the test.
class EmbeddedImageTest : public ::testing::Test {
 protected:
  void SetUp() override { EmbeddedImage_InitTable(); }
  void TearDown() override { EmbeddedImage_InitTable(); }
};

TEST_F(EmbeddedImageTest, TableHoldsSeventeenImagesAtAlignedOffsetsInsideIt) {
  ASSERT_EQ(EmbeddedImage_Count(), kEmbeddedImageCount);
  const uint8_t* table = EmbeddedImageTable;
  ASSERT_EQ(Word(table), 17u);
  // A count word and 17 entries of 8 bytes take 140 bytes, so no image may start before that. With
  // the 128-byte alignment the earliest possible offset is 256.
  uint32_t previousEnd = 4 + 8 * 17;
  for (int32_t i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    // An entry stores its size first and its offset second; for image 0 these are the words at
    // bytes 4 and 8.
    const uint32_t size = Word(table + 4 + 8 * i), offset = Word(table + 8 + 8 * i);
    EXPECT_EQ(offset % 128, 0u);
    EXPECT_GE(offset, previousEnd);  // in order, no overlap
    // Widened before adding, so that a huge 32-bit size cannot wrap round and appear to fit.
    EXPECT_LE(size_t(offset) + size, EmbeddedImageTableSize);
    previousEnd = offset + size;
    const uint8_t* bytes = nullptr;
    int32_t got = 0;
    ASSERT_TRUE(EmbeddedImage_Bytes(i, &bytes, &got));
    EXPECT_EQ(bytes, table + offset);
    EXPECT_EQ(uint32_t(got), size);
  }
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  EXPECT_FALSE(EmbeddedImage_Bytes(-1, &bytes, &size));
  EXPECT_FALSE(EmbeddedImage_Bytes(17, &bytes, &size));
}

TEST_F(EmbeddedImageTest, RawImagesAreWhiteWithTheirSizes) {
  for (int32_t i = 0; i <= 15; ++i) {
    SCOPED_TRACE(i);
    const Raw raw = RawImage(i);
    ASSERT_NE(raw.pixels, nullptr);
    EXPECT_EQ(raw.width, i == 15 ? 256u : 64u);
    EXPECT_EQ(raw.height, i == 15 ? 128u : 64u);
    EXPECT_EQ(raw.format, 0u);
    // Bad pixels are counted and checked once after the loop, so a broken image gives one failure
    // instead of thousands. Colour must be white even where alpha is 0; the shape lives in alpha
    // alone.
    size_t notWhite = 0, inked = 0;
    for (size_t p = 0; p < size_t(raw.width) * raw.height; ++p) {
      const uint8_t* px = raw.pixels + p * 4;
      notWhite += px[0] != 0xFF || px[1] != 0xFF || px[2] != 0xFF;
      inked += px[3] != 0;
    }
    EXPECT_EQ(notWhite, 0u);
    EXPECT_GT(inked, 0u);
  }
  // Image 0 is opaque throughout.
  const Raw white = RawImage(0);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(white.Alpha(x, y), 255) << x << "," << y;
}

TEST_F(EmbeddedImageTest, LastImageIsAWhitePng) {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(EmbeddedImage_Bytes(16, &bytes, &size));
  const DecodedImage image = Image_Decode(bytes, size, 0);
  ASSERT_TRUE(image) << image.error;
  EXPECT_EQ(image.format, ImageFormat::PNG);
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 64);
  const uint8_t* p = image.pixels.get();
  // The check covers all four channels, so the picture is opaque as well as white.
  EXPECT_TRUE(std::all_of(p, p + image.ByteSize(), [](uint8_t b) { return b == 0xFF; }));
}

// The particle shapes in their order, each by what tells it apart: the alpha
// at the centre, the highest alpha anywhere, and where it has faded out.
TEST_F(EmbeddedImageTest, ParticleShapesInTheirOrder) {
  // The bounds are ranges where a shape's exact alpha is not fixed. The order of the rows is
  // itself under test: row i describes image i + 1, as image 0 is the plain white one.
  struct Case {
    const char* name;
    int32_t centreMin, centreMax;  // alpha at pixel (32, 32)
    int32_t peakMax;               // highest alpha in the image
    int32_t clearFrom;             // alpha 0 from this distance along the x axis (32 and up: not cleared)
  };
  const Case cases[] = {
      {"pixel", 128, 255, 255, 4},       {"disk", 255, 255, 255, 29},      {"square", 255, 255, 255, 30},
      {"line", 200, 255, 255, 29},       {"star", 200, 222, 222, 28},      {"circle", 0, 0, 206, 28},
      {"ring", 0, 10, 255, 28},          {"sphere", 225, 238, 238, 31},   {"flare", 230, 255, 255, 64},
      {"spark", 220, 255, 255, 27},      {"explosion", 180, 200, 200, 31}, {"cloud", 20, 92, 92, 31},
      {"smoke", 190, 205, 205, 31},      {"snow", 255, 255, 255, 27},
  };
  for (int32_t i = 0; i < 14; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Raw raw = RawImage(i + 1);
    ASSERT_NE(raw.pixels, nullptr);
    EXPECT_GE(raw.Alpha(32, 32), c.centreMin);
    EXPECT_LE(raw.Alpha(32, 32), c.centreMax);
    uint8_t peak = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) peak = std::max(peak, raw.Alpha(x, y));
    EXPECT_LE(peak, c.peakMax);
    // The centre of a 64-pixel image lies between pixels 31 and 32, so the two sides are mirrored
    // from there. For the disk, 29 gives pixels 61 and 2, and both must be clear.
    if (c.clearFrom < 32) {
      EXPECT_EQ(raw.Alpha(32 + c.clearFrom, 32), 0);
      EXPECT_EQ(raw.Alpha(31 - c.clearFrom, 32), 0);
    } else {
      EXPECT_GT(raw.Alpha(63, 32), 0);  // the glow reaches the edge
    }
  }
  // The square fills exactly 58 x 58 pixels.
  const Raw square = RawImage(3);
  size_t opaque = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) opaque += square.Alpha(x, y) == 255;
  EXPECT_EQ(opaque, 58u * 58u);
}

TEST_F(EmbeddedImageTest, DebugFontCellsHoldTheInk) {
  const Raw font = RawImage(kDebugFontImage);
  ASSERT_NE(font.pixels, nullptr);
  ASSERT_EQ(font.width, uint32_t(kDebugFontWidth));
  // Marks each pixel that belongs to a glyph cell. The mask serves twice: to catch overlapping
  // cells, and to find ink outside them afterwards.
  std::vector<bool> inCell(size_t(kDebugFontWidth) * kDebugFontHeight, false);
  for (int32_t code = kDebugFontFirst; code <= kDebugFontLast; ++code) {
    // Glyph entries start at the first printable code the font holds, so the code is shifted down
    // by that before indexing.
    const DebugFontGlyph& g = g_DebugFontGlyphs[code - kDebugFontFirst];
    SCOPED_TRACE(code);
    ASSERT_GT(g.w, 0);
    ASSERT_EQ(g.h, g_DebugFontGlyphs[0].h);
    // These bounds are fatal assertions because the loops below index the mask and the pixels with
    // them.
    ASSERT_LE(g.x + g.w, kDebugFontWidth);
    ASSERT_LE(g.y + g.h, kDebugFontHeight);
    size_t ink = 0;
    for (int32_t y = g.y; y < g.y + g.h; ++y)
      for (int32_t x = g.x; x < g.x + g.w; ++x) {
        ASSERT_FALSE(inCell[size_t(y) * kDebugFontWidth + x]) << "cells overlap";
        inCell[size_t(y) * kDebugFontWidth + x] = true;
        ink += font.Alpha(uint32_t(x), uint32_t(y)) != 0;
      }
    // A space needs a cell with a width, so that text advances, but no ink; any other glyph
    // without ink would be invisible.
    if (code == ' ') {
      EXPECT_EQ(ink, 0u);
    } else {
      EXPECT_GT(ink, 0u);
    }
  }
  // Nothing is drawn outside the cells (a sampled cell would show it).
  for (uint32_t y = 0; y < uint32_t(kDebugFontHeight); ++y)
    for (uint32_t x = 0; x < uint32_t(kDebugFontWidth); ++x)
      if (!inCell[size_t(y) * kDebugFontWidth + x]) {
        ASSERT_EQ(font.Alpha(x, y), 0) << x << "," << y;
      }
  // The debug line height (the cell height + 2) as the overlay steps lines.
  EXPECT_EQ(g_DebugFontGlyphs['@' - kDebugFontFirst].h + 2, 15);
  // Cells share one height but not one width, so text has to advance by each glyph's own w.
  EXPECT_GT(g_DebugFontGlyphs['W' - kDebugFontFirst].w, g_DebugFontGlyphs['i' - kDebugFontFirst].w);
}

TEST_F(EmbeddedImageTest, ContainsCoversEveryImageAndNothingElse) {
  const uint8_t* table = EmbeddedImageTable;
  const uint8_t* last = nullptr;
  int32_t lastSize = 0;
  ASSERT_TRUE(EmbeddedImage_Bytes(16, &last, &lastSize));
  const uint8_t* end = last + lastSize;  // the table's bytes end with its last image
  EXPECT_TRUE(EmbeddedImage_Contains(table));
  EXPECT_TRUE(EmbeddedImage_Contains(last));
  // The range is half-open: the last byte of the last image belongs to the table, and the address
  // after it does not.
  EXPECT_TRUE(EmbeddedImage_Contains(end - 1));
  EXPECT_FALSE(EmbeddedImage_Contains(end));
  EXPECT_FALSE(EmbeddedImage_Contains(table - 1));
  EXPECT_FALSE(EmbeddedImage_Contains(nullptr));
  std::vector<uint8_t> heap(64);
  EXPECT_FALSE(EmbeddedImage_Contains(heap.data()));
}

TEST_F(EmbeddedImageTest, MalformedTablesAreRefused) {
  // Writes a word low byte first, the same order in which Word reads it.
  auto word = [](std::vector<uint8_t>* t, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*t)[at + i] = uint8_t(v >> (8 * i));
  };
  // A minimal valid table: one image of 100 bytes at offset 128, filling bytes 128 to 227. The 28
  // bytes left over belong to no image, so Contains ends at 228 and not at the buffer's end.
  std::vector<uint8_t> good(256, 0);
  word(&good, 0, 1);
  word(&good, 4, 100);  // size
  word(&good, 8, 128);  // offset
  // The module goes on referring to these bytes, as the Contains checks show, so the vector has to
  // stay alive while its table is in use.
  ASSERT_TRUE(EmbeddedImage_UseTable(good.data(), good.size()));
  EXPECT_EQ(EmbeddedImage_Count(), 1);
  EXPECT_TRUE(EmbeddedImage_Contains(good.data() + 227));
  EXPECT_FALSE(EmbeddedImage_Contains(good.data() + 228));

  struct Case {
    const char* what;
    uint32_t count, size, offset;
  };
  // Against 256 bytes: 40 entries need 4 + 8 * 40 = 324; 128 + 129 = 257 is one too many; offset
  // 257 is outside even with size 0. In the last row 128 + 0xFFFFFFFF wraps to 127 in 32 bits,
  // which would look valid if the sum were not guarded.
  const Case cases[] = {
      {"more entries than the header holds", 40, 100, 128},
      {"an image past the end", 1, 129, 128},
      {"an offset past the end", 1, 0, 257},
      {"a size that wraps", 1, 0xFFFFFFFFu, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    word(&bad, 0, c.count);
    word(&bad, 4, c.size);
    word(&bad, 8, c.offset);
    EXPECT_FALSE(EmbeddedImage_UseTable(bad.data(), bad.size()));
    // A refusal leaves the module with no table at all, not with the one used before it, so
    // lookups fail cleanly with a count of 0 and null textures.
    EXPECT_EQ(EmbeddedImage_Count(), 0);
    EXPECT_FALSE(EmbeddedImage_Contains(bad.data()));
    EXPECT_EQ(EmbeddedImage_Get(0), nullptr);
  }
  EXPECT_FALSE(EmbeddedImage_UseTable(nullptr, 0));
  // Three bytes cannot hold even the count word, so the length has to be checked before the count
  // is read.
  EXPECT_FALSE(EmbeddedImage_UseTable(good.data(), 3));
}

// Textures over the images build on the device and, when freed, leave the
// table's bytes alone (freeing them would hand static memory to the heap).
TEST_F(EmbeddedImageTest, TexturesBuildAndKeepTheTable) {
  // The device kind is chosen before the init that uses it. The Null backend lets texture setup
  // run without a real GPU.
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
  ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
  for (int32_t i = 1; i <= 16; ++i) {
    SCOPED_TRACE(i);
    D3DTexture* t = EmbeddedImage_Get(i);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, i == 15 ? 256 : 64);
    EXPECT_EQ(t->height, i == 15 ? 128 : 64);
    // This flag keeps the free below away from the pixels, which point into the static table and
    // were never allocated.
    EXPECT_FALSE(t->ownsImage);
    EXPECT_TRUE(SetupD3DTexture(t, 0));
    GR_Texture_Free(t);
  }
  EXPECT_EQ(EmbeddedImage_Get(-1), nullptr);
  EXPECT_EQ(EmbeddedImage_Get(17), nullptr);
  GR_D3D_Shutdown();
  // Automatic selection returns only after the shutdown, so later tests do not start on the Null
  // backend.
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
}

}  // namespace
}  // namespace embedded_image_test
