// JPEG decoding: 1, 3 and 4 components, truncated and malformed streams (no
// invented end marker, skips held inside the data), the size cap, and the
// script error of the main-thread form.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Image/Image_Decode.h"
#include "ImageTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

namespace {

// Repeats one pixel's sample width * height times, so 16 x 8 with three components gives 384
// bytes. The sample must hold as many values as the component count given to EncodeJpeg.
Bytes Flat(int width, int height, std::initializer_list<uint8_t> sample) {
  Bytes out;
  for (int i = 0; i < width * height; ++i) out.insert(out.end(), sample);
  return out;
}

// JPEG is lossy, so a channel may be off by up to 3. Both bytes are promoted to int before the
// subtraction, so 0 against 2 gives -2 and passes instead of wrapping to 254.
bool Near(uint8_t a, uint8_t b) { return std::abs(a - b) <= 3; }

// Offset of the first start-of-frame marker's height field.
size_t FrameHeightOffset(const Bytes& jpeg) {
  // The scan starts after the two-byte start marker and looks for a baseline (C0) or progressive
  // (C2) frame. The marker takes 2 bytes, the segment length 2 and the sample precision 1, which
  // puts the two-byte height at i + 5.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i + 5;
  // The smallest real result is 2 + 5 = 7, so 0 can stand for "no frame header found".
  return 0;
}

}  // namespace

TEST(ImageJPEG, ComponentsMapToRgba) {
  const struct {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    std::initializer_list<uint8_t> sample;
    Rgba expected;
  } cases[] = {
      {"RGB", 3, JCS_RGB, {200, 100, 50}, {200, 100, 50, 255}},
      {"grey", 1, JCS_GRAYSCALE, {77}, {77, 77, 77, 255}},
      // Four components arrive as decoded, the fourth byte included.
      {"CMYK", 4, JCS_CMYK, {10, 120, 230, 60}, {10, 120, 230, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A single flat colour loses very little in compression, which is what lets every pixel be
    // held to the small tolerance of Near.
    const Bytes jpeg = EncodeJpeg(Flat(16, 8, c.sample), 16, 8, c.components, c.space);
    int32_t w = 0, h = 0;
    ImagePixels pixels(JPEG_DecodeImage(jpeg.data(), static_cast<int32_t>(jpeg.size()), &w, &h));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 8);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const Rgba p = PixelAt(pixels.get(), w, x, y);
        ASSERT_TRUE(Near(p.r, c.expected.r) && Near(p.g, c.expected.g) && Near(p.b, c.expected.b) &&
                    Near(p.a, c.expected.a))
            << x << "," << y << " " << ToString(p);
      }
    }
    // Near lets each channel drift by itself; grey must also come out with three identical
    // channels.
    if (c.components == 1) {
      const Rgba p = PixelAt(pixels.get(), w, 3, 3);
      EXPECT_TRUE(p.r == p.g && p.g == p.b);
    }
    int32_t rw = 0, rh = 0;
    EXPECT_TRUE(JPEG_ReadSize(jpeg.data(), static_cast<int32_t>(jpeg.size()), &rw, &rh));
    EXPECT_EQ(rw, 16);
    EXPECT_EQ(rh, 8);
  }
}

TEST(ImageJPEG, BrokenStreamsFailWithoutReadingPastThem) {
  const Bytes good = EncodeJpeg(TestPattern(64, 64), 64, 64, 4, JCS_CMYK, 90);
  // Two thirds of the stream keeps the header whole, so the size can still be read while the
  // decode must fail. A source that made up an end marker would instead return a partly filled
  // image.
  Bytes cutInScan(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  Bytes tall = good;
  const size_t at = FrameHeightOffset(tall);
  // With an offset of 0 the two writes below would destroy the start marker, and the case would
  // fail for the wrong reason.
  ASSERT_NE(at, 0u);
  // The height is big-endian: 0x40 0x01 is 16384 + 1.
  tall[at] = 0x40;  // height 16385
  tall[at + 1] = 0x01;
  // A marker segment claiming 65535 bytes where only four follow: libjpeg
  // skips it through the source's skip handler.
  const Bytes longSkip = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 1, 2, 3, 4};
  const struct {
    const char* name;
    Bytes image;
    bool headerReads;
  } cases[] = {
      {"cut in the scan data", cutInScan, true},
      {"cut in the header", Bytes(good.begin(), good.begin() + 40), false},
      {"skip past the end", longSkip, false},
      {"taller than the cap", tall, false},
      {"start marker only", {0xFF, 0xD8, 0xFF}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConsoles console;
    // The 5s show which function touches the size on failure: the decoder leaves them alone, while
    // JPEG_ReadSize sets its outputs to -1.
    int32_t w = 5, h = 5;
    std::string error;
    EXPECT_EQ(JPEG_DecodeImageQuiet(c.image.data(), static_cast<int32_t>(c.image.size()), &w, &h, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(w, 5);
    int32_t rw = 0, rh = 0;
    EXPECT_EQ(JPEG_ReadSize(c.image.data(), static_cast<int32_t>(c.image.size()), &rw, &rh), c.headerReads);
    if (!c.headerReads) {
      EXPECT_EQ(rw, -1);
    }
  }
}

TEST(ImageJPEG, MainThreadFormRaisesTheLibraryMessage) {
  const Bytes good = EncodeJpeg(TestPattern(32, 32), 32, 32, 3, JCS_RGB, 90);
  const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::string quietError;
  int32_t w = 0, h = 0;
  {
    // The quiet call gets a capture of its own, so its silence is checked apart from the report
    // expected below.
    CaptureConsoles console;
    EXPECT_EQ(JPEG_DecodeImageQuiet(cut.data(), static_cast<int32_t>(cut.size()), &w, &h, &quietError), nullptr);
    EXPECT_EQ(console.text.find("ERROR"), std::string::npos) << console.text;
  }
  // Searching for an empty string succeeds at any position, so without this check the last
  // expectation could pass with no message at all.
  ASSERT_FALSE(quietError.empty());
  CaptureConsoles console;
  EXPECT_EQ(JPEG_DecodeImage(cut.data(), static_cast<int32_t>(cut.size()), &w, &h), nullptr);
  const size_t report = console.text.find("ERROR");
  ASSERT_NE(report, std::string::npos) << console.text;
  // The search starts at the report, so the library's message has to appear at or after the word
  // ERROR.
  EXPECT_NE(console.text.find(quietError, report), std::string::npos) << console.text;
}
