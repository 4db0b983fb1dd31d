// GIF decoding: the first frame on the logical screen, transparency from the
// graphics control block, bleed, and frames or indices outside the screen or
// the colour map.
#include <gtest/gtest.h>

#include "Image/Image_Decode.h"
#include "ImageTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

namespace {

const std::vector<GifColorType> kMap = {{0, 0, 0},     {255, 255, 255}, {200, 0, 0}, {0, 200, 0},
                                        {0, 0, 200},   {9, 9, 9},       {100, 50, 25}, {30, 60, 90}};

ImagePixels DecodeGifBytes(const Bytes& image, int32_t* w, int32_t* h, bool bleed) {
  return ImagePixels(ReadGIF(image.data(), static_cast<int32_t>(image.size()), w, h, bleed));
}

GifFrame FullFrame(int width, int height, Bytes indices, int transparent = -1) {
  GifFrame f;
  f.width = width;
  f.height = height;
  f.indices = std::move(indices);
  f.transparentIndex = transparent;
  return f;
}

// Rewrites the global colour table to hold `entries` (a power of two, fewer
// than stored; 0 drops it) while the raster keeps its code size, so the
// raster can use indices past the map, which giflib's writer never produces.
Bytes ShrinkGlobalMap(Bytes gif, int entries) {
  const uint8_t packed = gif[10];
  const int stored = 2 << (packed & 7);
  int bits = 0;
  while ((2 << bits) < entries) ++bits;
  gif[10] = entries == 0 ? static_cast<uint8_t>(packed & 0x70) : static_cast<uint8_t>((packed & 0xF8) | bits);
  gif.erase(gif.begin() + 13 + entries * 3, gif.begin() + 13 + stored * 3);
  return gif;
}

}  // namespace

TEST(ImageGIF, TransparentIndexAndBleed) {
  // 3 x 3: index 5 is transparent; the centre (5) has opaque neighbours 2, 3,
  // 4, 6 around it; the top-left corner (5) touches 2, 3 and the centre.
  const Bytes indices = {5, 2, 4,
                         3, 5, 6,
                         5, 5, 5};
  const Bytes gif = EncodeGif(3, 3, kMap, {FullFrame(3, 3, indices, 5)});
  int32_t w = 0, h = 0;
  ImagePixels plain = DecodeGifBytes(gif, &w, &h, false);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 3);
  // Without bleed a transparent pixel keeps its map colour with alpha 0.
  EXPECT_EQ(PixelAt(plain.get(), 3, 1, 1), (Rgba{9, 9, 9, 0}));
  EXPECT_EQ(PixelAt(plain.get(), 3, 1, 0), (Rgba{200, 0, 0, 255}));

  ImagePixels bled = DecodeGifBytes(gif, &w, &h, true);
  ASSERT_NE(bled, nullptr);
  // (0,0): opaque neighbours (1,0) red and (0,1) green.
  EXPECT_EQ(PixelAt(bled.get(), 3, 0, 0), (Rgba{100, 100, 0, 0}));
  // (1,1): 2, 4, 3, 6 -> (200+0+0+100)/4, (0+0+200+50)/4, (0+200+0+25)/4.
  EXPECT_EQ(PixelAt(bled.get(), 3, 1, 1), (Rgba{75, 62, 56, 0}));
  // (1,2): neighbours (0,1) green and (2,1) brown; the filled centre does not count.
  EXPECT_EQ(PixelAt(bled.get(), 3, 1, 2), (Rgba{50, 125, 12, 0}));
  EXPECT_EQ(PixelAt(bled.get(), 3, 2, 0), (Rgba{0, 0, 200, 255}));
}

TEST(ImageGIF, BleedReachesOnlyTheFramesNeighbours) {
  // A 1 x 1 red frame at (2, 1) on a 5 x 3 screen: the eight pixels around it
  // take its colour, the rest stays transparent black.
  GifFrame f = FullFrame(1, 1, {2});
  f.left = 2;
  f.top = 1;
  const Bytes gif = EncodeGif(5, 3, kMap, {f});
  int32_t w = 0, h = 0;
  ImagePixels pixels = DecodeGifBytes(gif, &w, &h, true);
  ASSERT_NE(pixels, nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const Rgba expected = (x == 2 && y == 1) ? Rgba{200, 0, 0, 255}
                            : (x >= 1 && x <= 3) ? Rgba{200, 0, 0, 0}
                                                 : Rgba{0, 0, 0, 0};
      EXPECT_EQ(PixelAt(pixels.get(), w, x, y), expected) << x << "," << y;
    }
}

TEST(ImageGIF, FramesAndMapsOutsideTheScreenStayInside) {
  struct Case {
    const char* name;
    int screenWidth, screenHeight;
    std::vector<GifColorType> global;
    GifFrame frame;
    std::vector<Rgba> expected;  // the whole screen, row by row
    int globalEntries = -1;      // >= 0: the global map cut to this many entries
  };
  const Rgba kNone{0, 0, 0, 0}, kRed{200, 0, 0, 255}, kGreen{0, 200, 0, 255}, kWhite{255, 255, 255, 255};
  std::vector<Case> cases;
  {
    GifFrame f = FullFrame(1, 2, {2, 3});
    f.left = 2;
    f.top = 0;
    cases.push_back({"small frame at its offset", 3, 2, kMap, f, {kNone, kNone, kRed, kNone, kNone, kGreen}});
  }
  {
    GifFrame f = FullFrame(2, 2, {2, 3, 1, 1});
    f.left = 2;
    f.top = 1;
    cases.push_back({"frame past the screen's corner", 3, 2, kMap, f, {kNone, kNone, kNone, kNone, kNone, kRed}});
  }
  {
    // The map is cut to 4 entries: indices 4 and 7 lie past it.
    cases.push_back({"indices past the map", 2, 2, kMap, FullFrame(2, 2, {4, 2, 7, 3}), {kNone, kRed, kNone, kGreen}, 4});
  }
  {
    GifFrame f = FullFrame(2, 1, {0, 1});
    f.localMap = {{200, 0, 0}, {0, 200, 0}};
    cases.push_back({"local map wins over the global one", 2, 1, kMap, f, {kRed, kGreen}});
    cases.push_back({"local map alone", 2, 1, {}, f, {kRed, kGreen}});
  }
  {
    cases.push_back({"no colour map", 2, 1, kMap, FullFrame(2, 1, {0, 1}), {kNone, kNone}, 0});
  }
  {
    // Interlaced: rows arrive in four passes and land in their places.
    GifFrame f = FullFrame(1, 9, {1, 2, 3, 1, 2, 3, 1, 2, 3});
    f.interlace = true;
    cases.push_back({"interlaced frame", 1, 9, kMap, f,
                     {kWhite, kRed, kGreen, kWhite, kRed, kGreen, kWhite, kRed, kGreen}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes gif = EncodeGif(c.screenWidth, c.screenHeight, c.global, {c.frame});
    if (c.globalEntries >= 0) gif = ShrinkGlobalMap(gif, c.globalEntries);
    int32_t w = 0, h = 0;
    ImagePixels pixels = DecodeGifBytes(gif, &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, c.screenWidth);
    ASSERT_EQ(h, c.screenHeight);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(ToString(PixelAt(pixels.get(), w, static_cast<int32_t>(i % w), static_cast<int32_t>(i / w))),
                ToString(c.expected[i])) << i;
  }
}

TEST(ImageGIF, LastControlBlockWinsAndOnlyTheFirstFrameCounts) {
  Bytes gif = EncodeGif(2, 1, kMap, {FullFrame(2, 1, {2, 3}, 2), FullFrame(2, 1, {1, 1})});
  int32_t w = 0, h = 0;
  ImagePixels pixels = DecodeGifBytes(gif, &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(PixelAt(pixels.get(), 2, 0, 0).a, 0);
  EXPECT_EQ(PixelAt(pixels.get(), 2, 1, 0), (Rgba{0, 200, 0, 255}));
}

TEST(ImageGIF, BadStreamsGiveNull) {
  const Bytes good = EncodeGif(4, 4, kMap, {FullFrame(4, 4, Bytes(16, 2))});
  Bytes cut = good;
  cut.resize(good.size() - 8);
  Bytes zeroScreen = good;
  zeroScreen[6] = zeroScreen[7] = 0;  // logical screen width 0
  Bytes wide = good;
  wide[6] = 0x01;
  wide[7] = 0x40;  // 16385
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"cut inside the raster", cut},
      {"header only", Bytes(good.begin(), good.begin() + 6)},
      {"zero screen width", zeroScreen},
      {"screen wider than the cap", wide},
      {"no image before the end", EncodeGif(2, 2, kMap, {})},
  };
  CaptureConsoles quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = 3, h = 3;
    EXPECT_EQ(DecodeGifBytes(c.image, &w, &h, true), nullptr);
    EXPECT_EQ(w, 3);
  }
  int32_t w = 0, h = 0;
  EXPECT_TRUE(GIF_ReadSize(good.data(), static_cast<int32_t>(good.size()), &w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_FALSE(GIF_ReadSize(wide.data(), static_cast<int32_t>(wide.size()), &w, &h));
  EXPECT_EQ(w, -1);
}
