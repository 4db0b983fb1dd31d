// The engine's page format: hand-made "fioq" op streams against the pixels
// they must give, damaged and oversized headers, and "2zoq" wrapping.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "Image/Image_Decode.h"
#include "ImageEncode.h"
#include "ImageTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

namespace {

// One op stream and the pixels it must give. The ops exclude the header, which the test builds
// from width and height.
struct FioqCase {
  const char* name;
  uint16_t width, height;
  Bytes ops;
  std::vector<Rgba> expected;  // the first expected.size() pixels
};

ImagePixels DecodeQoi(const Bytes& image, int32_t* w, int32_t* h) {
  return ImagePixels(QOI_DecodeImage(image.data(), static_cast<int32_t>(image.size()), w, h));
}

}  // namespace

TEST(ImageQOI, OpStreamsGiveTheirPixels) {
  const Rgba kStart{0, 0, 0, 255};
  const Rgba kP1{0x10, 0x20, 0x30, 0x40};
  // In the explicit op the low four bits choose R, G, B and A from high to low: 0xFF is followed
  // by four bytes, 0xFA by R and B, and 0xF0 by none. A short run holds its length minus one in
  // the low five bits, so 0x43 is four copies. Differences are two's complement and wrap at 256.
  // The pixel kP1 hashes to (0x10 ^ 0x20 ^ 0x30 ^ 0x40) & 63 = 0, which is why index 0x00 brings
  // it back.
  const std::vector<FioqCase> cases = {
      // The explicit op with no channels outputs the current pixel once and
      // stores it (at (0 ^ 0 ^ 0 ^ 255) & 63 = 63), so index 63 finds it later.
      {"empty explicit stores", 3, 1, {0xF0, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x3F}, {kStart, kP1, kStart}},
      // Without the store, slot 63 still holds the zero pixel.
      {"index of empty slot", 2, 1, {0xFF, 0x10, 0x20, 0x30, 0x40, 0x3F}, {kP1, {0, 0, 0, 0}}},
      {"explicit R and B only", 1, 1, {0xFA, 9, 7}, {{9, 0, 7, 255}}},
      // 10 11 01 10: R -1, G +1, B -2 (wrapping).
      {"small difference", 1, 1, {0xB6}, {{255, 1, 254, 255}}},
      // R -16, G +7, B -8.
      {"medium difference", 1, 1, {0xD0, 0x78}, {{240, 7, 248, 255}}},
      // R +15, G -16, B +1, A -1.
      {"large difference", 1, 1, {0xE7, 0xC0, 0x3F}, {{15, 240, 1, 254}}},
      {"run of four", 5, 1, {0xFF, 1, 2, 3, 4, 0x43}, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}},
      // Index ops do not store: the index reads slot 0, then a run repeats it.
      {"index then run", 3, 1, {0xFF, 0x10, 0x20, 0x30, 0x40, 0xB5, 0x00, 0x40}, {kP1, {0x0F, 0x21, 0x31, 0x40}, kP1}},
  };
  for (const FioqCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the header alone and then appends the ops, so each table entry shows only the bytes
    // under test.
    Bytes image = Fioq(c.width, c.height, {});
    image.insert(image.end(), c.ops.begin(), c.ops.end());
    int32_t w = -7, h = -7;
    ImagePixels pixels = DecodeQoi(image, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(ToString(PixelAt(pixels.get(), w, static_cast<int32_t>(i), 0)), ToString(c.expected[i])) << "pixel " << i;
  }
}

TEST(ImageQOI, LongestRunFillsEightThousandPixels) {
  // 0x7F 0xFF: ((0x1F << 8) | 0xFF) + 33 = 8224 copies of the start pixel.
  const Bytes image = Fioq(32, 257, {0x7F, 0xFF});
  int32_t w = 0, h = 0;
  ImagePixels pixels = DecodeQoi(image, &w, &h);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w * h, 8224);
  // Passing 8224 as the width treats the 32 x 257 image as one long row, so i addresses each pixel
  // directly.
  for (int32_t i = 0; i < 8224; ++i) ASSERT_EQ(PixelAt(pixels.get(), 8224, i, 0), (Rgba{0, 0, 0, 255})) << i;
}

TEST(ImageQOI, ShortAndOverlongStreamsStayInTheImage) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<Rgba> expected;  // every pixel
  };
  // The decoder starts from opaque black, while pixels that no op reaches stay zero. The alpha
  // byte tells the two apart.
  const Rgba kStart{0, 0, 0, 255}, kNone{0, 0, 0, 0};
  // Ops are cut at either end. A run stops at the last pixel: 0x5F asks for 32 copies but only 2
  // fit, and the bytes after it are ignored. An op whose operand bytes are missing writes nothing,
  // so 0xD0 without its second byte leaves the rest zero. Neither case is an error, and the image
  // is still returned.
  const std::vector<Case> cases = {
      {"stream ends early", Fioq(2, 2, {0x41}), {kStart, kStart, kNone, kNone}},
      {"run passes the end", Fioq(2, 1, {0x5F, 0xFF, 1, 2, 3, 4}), {kStart, kStart}},
      {"long run passes the end", Fioq(3, 1, {0x7F, 0xFF}), {kStart, kStart, kStart}},
      {"two-byte op cut off", Fioq(2, 1, {0x40, 0xD0}), {kStart, kNone}},
      {"explicit op cut off", Fioq(2, 1, {0xB6, 0xFF, 1, 2}), {{255, 1, 254, 255}, kNone}},
      {"long run cut off", Fioq(2, 1, {0xB6, 0x60}), {{255, 1, 254, 255}, kNone}},
      {"no ops", Fioq(1, 1, {}), {kNone}},
  };
  CaptureConsoles quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = 0, h = 0;
    ImagePixels pixels = DecodeQoi(c.image, &w, &h);
    ASSERT_NE(pixels, nullptr);
    // Must hold before the loop, which reads one decoded pixel for each expected one.
    ASSERT_EQ(static_cast<size_t>(w * h), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(PixelAt(pixels.get(), w, static_cast<int32_t>(i % w), static_cast<int32_t>(i / w)), c.expected[i]) << i;
  }
}

TEST(ImageQOI, BadHeadersAreRefusedAndLeaveTheSize) {
  struct Case {
    const char* name;
    Bytes image;
  };
  // The header is 12 bytes: four of magic, then width and height as little-endian 16-bit values,
  // then four more bytes. The first case has 11 bytes and so falls one short.
  const std::vector<Case> cases = {
      {"shorter than the header", {'f', 'i', 'o', 'q', 1, 0, 1, 0, 0, 0, 0}},
      {"other magic", {'f', 'i', 'o', 'x', 1, 0, 1, 0, 0, 0, 0, 0, 0x40}},
      {"zero width", Fioq(0, 5, {0x40})},
      {"zero height", Fioq(5, 0, {0x40})},
      // 65535 x 65535 would be 16 GiB of pixels; refused before allocating.
      {"too wide and high", Fioq(65535, 65535, {0x7F, 0xFF})},
      {"one past the cap", Fioq(16385, 1, {0x40})},
  };
  CaptureConsoles quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused image leaves both outputs as they were. QOI_ReadSize behaves differently and sets
    // the width to -1.
    int32_t w = 123, h = 456;
    EXPECT_EQ(DecodeQoi(c.image, &w, &h), nullptr);
    EXPECT_EQ(w, 123);
    EXPECT_EQ(h, 456);
  }
  int32_t w = 0, h = 0;
  // The length claims 100 bytes, so only a check of the pointer itself can refuse this call.
  EXPECT_EQ(QOI_DecodeImage(nullptr, 100, &w, &h), nullptr);
  // The largest accepted size is exactly the cap.
  ImagePixels edge = DecodeQoi(Fioq(16384, 1, {0x7F, 0xFF}), &w, &h);
  ASSERT_NE(edge, nullptr);
  // Together with the refused width of 16385 above, this pins the limit from both sides.
  EXPECT_EQ(w, 16384);
}

TEST(ImageQOI, HeaderReaderReportsBothMagics) {
  int32_t w = 0, h = 0;
  const Bytes fioq = Fioq(300, 7, {});
  EXPECT_TRUE(QOI_ReadSize(fioq.data(), static_cast<int32_t>(fioq.size()), &w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 7);
  Bytes zoq = fioq;
  // The two magics differ only in their first two bytes, and the size sits at the same offsets. No
  // packed data follows here, so the reader must work from the header without unpacking.
  zoq[0] = '2';
  zoq[1] = 'z';
  EXPECT_TRUE(QOI_ReadSize(zoq.data(), static_cast<int32_t>(zoq.size()), &w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_FALSE(QOI_ReadSize(fioq.data(), 11, &w, &h));
  EXPECT_EQ(w, -1);
}

TEST(ImageQOI, EncoderRoundTripsAndUsesEveryOp) {
  const struct {
    int32_t width, height;
    uint32_t seed;  // 0: opaque black, the decoder's starting pixel
  } sizes[] = {{1, 1, 3}, {7, 5, 4}, {256, 64, 5}, {300, 301, 6}, {40, 3, 0}};
  // Summed over all the sizes, because no single image has to use every op.
  FioqOpCounts total;
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    // With seed 0 the pattern is overwritten by the decoder's starting pixel, so all 120 pixels of
    // the 40 x 3 image repeat it from the very first one. That is more than the 32 a short run can
    // hold.
    Bytes source = TestPattern(s.width, s.height, s.seed);
    if (s.seed == 0)
      for (size_t i = 0; i < source.size(); ++i) source[i] = (i % 4 == 3) ? 255 : 0;
    for (const bool packed : {false, true}) {
      const Bytes image = packed ? ImageEncode_2zoq(source.data(), s.width, s.height)
                                 : ImageEncode_Fioq(source.data(), s.width, s.height);
      if (!packed) {
        // The counts describe the latest plain encode, so they are read before anything else is
        // encoded.
        const FioqOpCounts c = ImageEncode_LastFioqCounts();
        total.index += c.index; total.run += c.run; total.longRun += c.longRun; total.small += c.small;
        total.medium += c.medium; total.large += c.large; total.explicitOps += c.explicitOps;
        total.explicitNone += c.explicitNone;
      }
      int32_t w = 0, h = 0;
      ImagePixels pixels = DecodeQoi(image, &w, &h);
      ASSERT_NE(pixels, nullptr);
      ASSERT_EQ(w, s.width);
      ASSERT_EQ(h, s.height);
      EXPECT_EQ(0, std::memcmp(pixels.get(), source.data(), source.size())) << (packed ? "2zoq" : "fioq");
    }
  }
  // A count of zero would mean that the round trips above had never tested that op.
  EXPECT_GT(total.index, 0u);
  EXPECT_GT(total.run, 0u);
  EXPECT_GT(total.longRun, 0u);
  EXPECT_GT(total.small, 0u);
  EXPECT_GT(total.medium, 0u);
  EXPECT_GT(total.large, 0u);
  EXPECT_GT(total.explicitOps, 0u);
  EXPECT_GT(total.explicitNone, 0u);
}

namespace {

// A "2zoq" around arbitrary inner bytes, with the declared unpacked size.
Bytes Wrap2zoq(uint16_t width, uint16_t height, const Bytes& inner, uint32_t declared) {
  // Width, height and the declared size are written low byte first, so a width of 300 becomes 0x2C
  // 0x01. The compressed stream starts at byte 12.
  Bytes out = {'2', 'z', 'o', 'q', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
               static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
               static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 24)};
  // bzip2 can make small input larger; it asks for room for the input plus 1% plus 600 bytes,
  // which this exceeds. The variable passes the capacity in and brings the real length back, so
  // the second resize trims the unused tail.
  unsigned int packed = static_cast<unsigned int>(inner.size() * 2 + 600);
  out.resize(12 + packed);
  // EXPECT is used because ASSERT can't return from a function that has a result.
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(&out[12]), &packed,
                                            const_cast<char*>(reinterpret_cast<const char*>(inner.data())),
                                            static_cast<unsigned int>(inner.size()), 9, 0, 0));
  out.resize(12 + packed);
  return out;
}

}  // namespace

TEST(ImageQOI, DamagedPackedImagesGiveNull) {
  // 0x4F is a run of 15 + 1 = 16 pixels, which fills the 4 x 4 image. The unpacked data is 12
  // header bytes and one op, 13 in all, so a declared size of 100 is ample and 12 is one byte
  // short.
  const Bytes inner = Fioq(4, 4, {0x4F});
  Bytes damaged = Wrap2zoq(4, 4, inner, 100);
  // The middle byte lies inside the compressed stream, past the 12-byte header, so the wrapper
  // itself still looks valid.
  damaged[damaged.size() / 2] ^= 0x55;
  Bytes cut = Wrap2zoq(4, 4, inner, 100);
  // bzip2 ends its stream with a checksum, so losing the last five bytes leaves it incomplete.
  cut.resize(cut.size() - 5);
  Bytes notFioq = inner;
  notFioq[0] = 'x';
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"damaged bzip2 stream", damaged},
      {"cut bzip2 stream", cut},
      {"inner image is not fioq", Wrap2zoq(4, 4, notFioq, 100)},
      {"inner size differs from the outer", Wrap2zoq(8, 8, inner, 100)},
      {"declared size too small", Wrap2zoq(4, 4, inner, 12)},
      {"declared size below a header", Wrap2zoq(4, 4, inner, 4)},
  };
  CaptureConsoles quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = 9, h = 9;
    EXPECT_EQ(DecodeQoi(c.image, &w, &h), nullptr);
    EXPECT_EQ(w, 9);
  }
  // A declared size of 4 GiB is not allocated: the unpacked buffer is held
  // to what a 4 x 4 image can need, which this stream fits.
  int32_t w = 0, h = 0;
  ImagePixels pixels = DecodeQoi(Wrap2zoq(4, 4, inner, 0xFFFFFFFFu), &w, &h);
  ASSERT_NE(pixels, nullptr);
  // The last pixel shows that the run of 16 filled the whole image.
  EXPECT_EQ(PixelAt(pixels.get(), 4, 3, 3), (Rgba{0, 0, 0, 255}));
}
