// PNG decoding: every colour type and depth ends as 8-bit RGBA, transparency
// chunks, the global texture scale, sizes over the cap, and independent
// decodes (no shared slot).
#include <gtest/gtest.h>

#include "Image/Image_Decode.h"
#include "ImageTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

namespace {

// The returned buffer goes straight into an owning ImagePixels, so a failed ASSERT doesn't leak
// it. Scaling is off unless a test asks for it, which keeps the global texture scale out of the
// other results.
ImagePixels DecodePngBytes(const Bytes& image, int32_t* w, int32_t* h, bool scale = false) {
  return ImagePixels(PNG_DecodeImage(image.data(), static_cast<int32_t>(image.size()), w, h, scale));
}

// The scale is global state. The destructor puts it back to 1, not to the value it had before, and
// also runs when a failed ASSERT leaves the test early.
struct ScaleGuard {
  ~ScaleGuard() { Image_SetGlobalTextureScale(1); }
};

}  // namespace

TEST(ImagePNG, ColourTypesAndDepthsDecodeToRgba) {
  struct Case {
    const char* name;
    PngSpec spec;
    // Holds pixels of row 0 only; the loop at the end reads every expected pixel with y = 0.
    std::vector<Rgba> expected;
  };
  std::vector<Case> cases;
  {
    PngSpec s;
    s.width = 3; s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    s.trnsAlpha = {0, 128};  // entry 2 has no alpha entry: opaque
    s.rows = {0, 1, 2};
    cases.push_back({"palette with tRNS", s, {{255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}}});
    // The same spec is used again without its alpha list, so entry 0 goes from fully transparent
    // to opaque while the colours stay the same.
    s.trnsAlpha.clear();
    cases.push_back({"palette without tRNS", s, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}});
  }
  {
    PngSpec s;
    s.width = 2; s.colourType = PNG_COLOR_TYPE_GRAY; s.rows = {17, 200};
    cases.push_back({"grey 8-bit", s, {{17, 17, 17, 255}, {200, 200, 200, 255}}});
    // Grey transparency is a single key value, not a list: the pixel equal to 200 gets alpha 0 and
    // keeps its grey, and 17 stays opaque.
    s.greyTrns = true; s.trnsColour.gray = 200;
    cases.push_back({"grey with tRNS", s, {{17, 17, 17, 255}, {200, 200, 200, 0}}});
  }
  {
    PngSpec s;
    s.width = 2; s.colourType = PNG_COLOR_TYPE_GRAY_ALPHA; s.rows = {90, 30, 250, 255};
    cases.push_back({"grey and alpha", s, {{90, 90, 90, 30}, {250, 250, 250, 255}}});
  }
  {
    // 2-bit grey: 0, 1, 2, 3 scale to 0, 85, 170, 255; 4 pixels in one byte.
    PngSpec s;
    // 0x1B is 00 01 10 11, the first four pixels from the high bits down. The fifth sits in the
    // top two bits of 0xC0, and the rest of that byte is row padding.
    s.width = 5; s.colourType = PNG_COLOR_TYPE_GRAY; s.bitDepth = 2; s.rows = {0x1B, 0xC0};
    cases.push_back({"grey 2-bit", s, {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255},
                                       {255, 255, 255, 255}}});
    PngSpec one;
    // Nine 1-bit pixels need two bytes. Each 0x80 sets only its top bit, so pixels 0 and 8 are
    // white.
    one.width = 9; one.colourType = PNG_COLOR_TYPE_GRAY; one.bitDepth = 1; one.rows = {0x80, 0x80};
    cases.push_back({"grey 1-bit", one, {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                                        {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                                        {255, 255, 255, 255}}});
  }
  {
    // 16-bit RGBA and grey scale to 8 bits (0xABAB -> 0xAB).
    PngSpec s;
    // One pixel is four big-endian 16-bit channels. Both bytes of each channel are equal, so
    // dropping the low byte and dividing by 257 give the same result, and the case doesn't depend
    // on how the reduction is done.
    s.width = 1; s.bitDepth = 16; s.rows = {0x12, 0x12, 0xAB, 0xAB, 0xFF, 0xFF, 0x80, 0x80};
    cases.push_back({"RGBA 16-bit", s, {{0x12, 0xAB, 0xFF, 0x80}}});
    PngSpec g;
    g.width = 2; g.bitDepth = 16; g.colourType = PNG_COLOR_TYPE_GRAY; g.rows = {0x40, 0x40, 0xFF, 0xFF};
    cases.push_back({"grey 16-bit", g, {{0x40, 0x40, 0x40, 255}, {255, 255, 255, 255}}});
  }
  {
    PngSpec s;
    s.width = 2; s.colourType = PNG_COLOR_TYPE_RGB; s.rows = {1, 2, 3, 4, 5, 6};
    cases.push_back({"RGB", s, {{1, 2, 3, 255}, {4, 5, 6, 255}}});
  }
  {
    PngSpec s;
    // Nine pixels reach past one 8 x 8 Adam7 tile, so column 8 starts a second one. Row 0 alone
    // draws on four passes: the first (columns 0 and 8), the second (4), the fourth (2 and 6) and
    // the sixth (the odd columns).
    s.width = 9; s.height = 9; s.interlace = PNG_INTERLACE_ADAM7;
    s.rows = TestPattern(9, 9, 7);
    std::vector<Rgba> all;
    for (int i = 0; i < 9; ++i) all.push_back(PixelAt(s.rows.data(), 9, i, 0));
    cases.push_back({"interlaced RGBA", s, all});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = EncodePng(c.spec);
    int32_t w = 0, h = 0;
    ImagePixels pixels = DecodePngBytes(image, &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, c.spec.width);
    ASSERT_EQ(h, c.spec.height);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(ToString(PixelAt(pixels.get(), w, static_cast<int32_t>(i), 0)), ToString(c.expected[i])) << i;
    // The header reader must report the same size as the full decode for each colour type.
    int32_t rw = 0, rh = 0;
    EXPECT_TRUE(PNG_ReadSize(image.data(), static_cast<int32_t>(image.size()), &rw, &rh));
    EXPECT_EQ(rw, c.spec.width);
    EXPECT_EQ(rh, c.spec.height);
  }
}

TEST(ImagePNG, GlobalScaleHalvesWhileTheImageAllowsIt) {
  // Declared before the first change of the scale, so that every way out of the test restores it.
  ScaleGuard restore;
  // A scale of 4 allows two halvings: 256 x 128 becomes 128 x 64, then 64 x 32. With apply false
  // the global scale has no effect, whatever it is set to.
  const struct {
    int32_t width, height, scale;
    bool apply;
    int32_t expectedWidth, expectedHeight;
  } cases[] = {
      {256, 128, 4, true, 64, 32},
      {300, 1, 4, true, 300, 1},     // never below 2 rows: stays
      {5, 3, 8, true, 2, 1},         // 5x3 -> 2x1, then stops
      {256, 128, 4, false, 256, 128},
      {256, 128, 1, true, 256, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " + std::to_string(c.scale));
    Image_SetGlobalTextureScale(c.scale);
    const Bytes image = EncodeRgbaPng(TestPattern(c.width, c.height), c.width, c.height);
    int32_t w = 0, h = 0;
    ImagePixels pixels = DecodePngBytes(image, &w, &h, c.apply);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, c.expectedWidth);
    EXPECT_EQ(h, c.expectedHeight);
  }
}

TEST(ImagePNG, DownscaleAveragesTwoByTwoBlocks) {
  // 4 x 2 source -> 2 x 1: each output is the floor of its block's mean.
  const uint8_t source[] = {
      0, 0, 0, 0,   4, 8, 12, 255,   10, 0, 0, 0,  10, 0, 0, 0,
      1, 1, 1, 1,   1, 1, 1, 1,      10, 0, 0, 0,  11, 0, 0, 3,
  };
  uint8_t out[8] = {};
  // The destination size and buffer come before the source. In the first block red is (0 + 4 + 1 +
  // 1) / 4 = 1 and alpha is (0 + 255 + 1 + 1) / 4 = 64. In the second, red is 41 / 4 = 10 and
  // alpha 3 / 4 = 0, both rounded down.
  Image_Downscale2x2(2, 1, out, 4, 2, source);
  EXPECT_EQ(PixelAt(out, 2, 0, 0), (Rgba{1, 2, 3, 64}));
  EXPECT_EQ(PixelAt(out, 2, 1, 0), (Rgba{10, 0, 0, 0}));
}

TEST(ImagePNG, DecodesAreIndependent) {
  // Two decodes in a row give two images (nothing is kept between calls).
  const Bytes red = EncodeRgbaPng({255, 0, 0, 255}, 1, 1);
  // The second image differs in both size and colour, and the first is only inspected after the
  // second decode, so a buffer shared between calls would show up as blue in the first.
  const Bytes blue = EncodeRgbaPng({0, 0, 255, 255, 0, 0, 255, 255}, 2, 1);
  int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ImagePixels first = DecodePngBytes(red, &w1, &h1);
  ImagePixels second = DecodePngBytes(blue, &w2, &h2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(w2, 2);
  EXPECT_EQ(PixelAt(first.get(), 1, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(second.get(), 2, 1, 0), (Rgba{0, 0, 255, 255}));
}

TEST(ImagePNG, BadStreamsFailWithMinusOne) {
  const Bytes good = EncodeRgbaPng(TestPattern(16, 16), 16, 16);
  Bytes cut = good;
  // The closing IEND chunk is 12 bytes long, so removing 30 also cuts into the data before it.
  cut.resize(good.size() - 30);
  Bytes badCrc = good;
  // The signature (8), chunk length (4), type (4) and IHDR data (13) fill bytes 0 to 28. The CRC
  // is therefore at 29 to 32, and this flip damages it while the header fields stay intact.
  badCrc[30] ^= 0xFF;  // inside IHDR
  Bytes notPng = good;
  notPng[1] = 'X';
  PngSpec huge;
  // One byte per pixel makes this a well-formed image that is just one pixel wider than the cap.
  huge.width = 16385; huge.height = 1; huge.colourType = PNG_COLOR_TYPE_GRAY; huge.rows.assign(16385, 0);
  const struct {
    const char* name;
    Bytes image;
    const char* message;
  } cases[] = {
      {"cut short", cut, "ReadPNG :: a PNG error occured\n"},
      {"damaged header CRC", badCrc, "ReadPNG :: a PNG error occured\n"},
      {"not a PNG", notPng, "Not a PNG\nReadPNG :: a PNG error occured\n"},
      {"signature only", Bytes(good.begin(), good.begin() + 8), "ReadPNG :: a PNG error occured\n"},
      {"wider than the cap", EncodePng(huge), "ReadPNG :: a PNG error occured\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConsoles console;
    // Unlike the JPEG and QOI decoders, this one overwrites the size with -1 when it fails, so the
    // 5s must be gone.
    int32_t w = 5, h = 5;
    EXPECT_EQ(DecodePngBytes(c.image, &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    // The message is looked for as a substring, so other console output around it doesn't fail the
    // case.
    EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text;
  }
  CaptureConsoles quiet;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(PNG_ReadSize(notPng.data(), static_cast<int32_t>(notPng.size()), &w, &h));
  EXPECT_EQ(w, -1);
  // The bytes are a valid image, but a length of 0 must be enough to refuse them.
  EXPECT_EQ(PNG_DecodeImage(good.data(), 0, &w, &h, false), nullptr);
}
