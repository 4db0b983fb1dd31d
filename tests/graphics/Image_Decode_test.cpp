// Decoding by magic number, "RAW " and ASTC images, and the asynchronous
// forms on a running job manager.
#include <gtest/gtest.h>

#include <mutex>

#include "Image/Image_Decode.h"
#include "ImageEncode.h"
#include "ImageTestSupport.h"
#include "JobManager/JobManager.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

// A few leading bytes decide the format, with no valid image behind them. JPEG needs three bytes,
// so 0xFF, 0xD8 alone stays Unknown, and so does empty input.
TEST(ImageDecode, FormatsAreKnownByTheirFirstBytes) {
  const struct {
    Bytes start;
    ImageFormat format;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', 13, 10}, ImageFormat::PNG},
      {{0xFF, 0xD8, 0xFF}, ImageFormat::JPEG},
      {{'G', 'I', 'F', '8', '9', 'a'}, ImageFormat::GIF},
      {{'f', 'i', 'o', 'q'}, ImageFormat::QOI},
      {{'2', 'z', 'o', 'q'}, ImageFormat::QOIBz2},
      {{'R', 'A', 'W', ' '}, ImageFormat::Raw},
      {{0x13, 0xAB, 0xA1, 0x5C, 4, 4}, ImageFormat::ASTC},
      {{0xFF, 0xD8}, ImageFormat::Unknown},
      {{'B', 'M', 0, 0}, ImageFormat::Unknown},
      {{}, ImageFormat::Unknown},
  };
  for (const auto& c : cases) {
    // The name printed on a failure is that of the expected format, not the detected one.
    EXPECT_EQ(Image_DetectFormat(c.start.data(), c.start.size()), c.format) << Image_FormatName(c.format);
  }
}

TEST(ImageDecode, RawImagesInBothPixelFormats) {
  const Bytes source = {255, 0, 0, 255, 16, 32, 48, 64, 0, 0, 0, 0, 1, 2, 3, 4, 255, 255, 255, 255, 8, 9, 10, 11};
  const Bytes rgba8 = ImageEncode_Raw(source.data(), 3, 2, kRawFormatRGBA8);
  DecodedImage full = Image_Decode(rgba8.data(), static_cast<int32_t>(rgba8.size()), 0);
  ASSERT_TRUE(full);
  EXPECT_EQ(full.format, ImageFormat::Raw);
  EXPECT_EQ(full.width, 3);
  EXPECT_EQ(0, std::memcmp(full.pixels.get(), source.data(), source.size()));

  // Four bits a channel: 16 -> 1 -> 17, 32 -> 2 -> 34, 48 -> 3 -> 51, 64 -> 4 -> 68.
  const Bytes rgba4 = ImageEncode_Raw(source.data(), 3, 2, kRawFormatRGBA4);
  // A 16-byte header and two bytes for each of the six pixels make 28 bytes.
  ASSERT_EQ(rgba4.size(), 16u + 3 * 2 * 2);
  RawImageView view;
  ASSERT_TRUE(RAW_ReadHeader(rgba4.data(), static_cast<int32_t>(rgba4.size()), &view));
  EXPECT_EQ(view.bytesPerPixel, 2);
  EXPECT_EQ(view.pixels[0] | (view.pixels[1] << 8), 0xFF00);  // red, opaque: R in bits 8-11, A in 12-15
  // Widening multiplies each 4-bit value by 17, so 15 returns to exactly 255, where a plain shift
  // by four would stop at 240.
  DecodedImage widened = Image_Decode(rgba4.data(), static_cast<int32_t>(rgba4.size()), 0);
  ASSERT_TRUE(widened);
  EXPECT_EQ(PixelAt(widened.pixels.get(), 3, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(widened.pixels.get(), 3, 1, 0), (Rgba{17, 34, 51, 68}));

  // Short pixel data, zero and oversized sizes are refused.
  Bytes shortData = rgba8;
  // One missing byte is enough for refusal, because the pixel data must cover the whole width x
  // height.
  shortData.pop_back();
  Bytes zeroWidth = rgba8;
  // The width is stored from byte 4 on, low byte first. It is 3 here, so clearing that one byte
  // makes it 0.
  zeroWidth[4] = 0;
  Bytes huge = rgba8;
  // Byte 6 is the third byte of the width, worth 65536 a step: 65536 + 3 = 65539.
  huge[6] = 0x01;  // width 65539
  for (const Bytes* bad : {&shortData, &zeroWidth, &huge}) {
    // Starting from 0 shows that a refusal really writes -1 instead of leaving the output
    // untouched.
    int32_t w = 0, h = 0;
    EXPECT_FALSE(RAW_ReadSize(bad->data(), static_cast<int32_t>(bad->size()), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_FALSE(Image_Decode(bad->data(), static_cast<int32_t>(bad->size()), 0));
  }
}

TEST(ImageDecode, AstcWithoutItsBlocksAndUnknownDataAreRefused) {
  // An ASTC header claiming 4096 x 4096 with no blocks: nothing may be read
  // as pixels. (Whole ASTC files: tests/renderer/Pixels_ASTC_test.cpp.)
  const Bytes astc = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 0, 0x10, 0, 0, 0x10, 0, 1, 0, 0};
  // The capture has to exist before the decode, or the message checked below would be missed.
  CaptureConsoles console;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(Image_ReadSize(astc.data(), static_cast<int32_t>(astc.size()), &w, &h));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  DecodedImage image = Image_Decode(astc.data(), static_cast<int32_t>(astc.size()), 0);
  EXPECT_FALSE(image);
  // The format is still reported when the decode fails, since the magic number was recognised.
  EXPECT_EQ(image.format, ImageFormat::ASTC);
  // 4096 / 4 = 1024 blocks each way, at 16 bytes a block: 1024 * 1024 * 16 = 16777216. The same
  // message reaches the console and the error field.
  EXPECT_NE(console.text.find("ASTC image: 0 bytes of blocks, 16777216 are needed"), std::string::npos)
      << console.text;
  EXPECT_EQ(image.error, "ASTC image: 0 bytes of blocks, 16777216 are needed");
  const Bytes bmp = {'B', 'M', 1, 2, 3, 4, 5, 6};
  DecodedImage unknown = Image_Decode(bmp.data(), static_cast<int32_t>(bmp.size()), 0);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(unknown.error, "unknown image format");
}

// ---------------------------------------------------------------------------
// Asynchronous decoding.

namespace {

// StoreResult fills this under the mutex. The tests read it without locking, which relies on the
// wait for the token having finished first, or on no request having been queued. The mutex also
// makes the struct impossible to copy or move.
struct AsyncResult {
  std::mutex mutex;
  // Counts the deliveries, so that a missing or repeated callback shows up.
  int calls = 0;
  ImagePixels pixels;
  int32_t width = 0, height = 0;
};

void StoreResult(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  AsyncResult* r = static_cast<AsyncResult*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  ++r->calls;
  // The callback takes ownership of the buffer here. A failed decode passes null, which leaves
  // pixels empty.
  r->pixels.reset(pixels);
  r->width = width;
  r->height = height;
}

}  // namespace

class ImageDecodeAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous global manager is kept so that TearDown can put it back. The new one is
    // installed after its threads have started.
    m_previous = g_pJobManager;
    m_manager.Init(4);
    m_manager.StartThreads();
    g_pJobManager = &m_manager;
  }
  void TearDown() override {
    m_manager.Shutdown();
    g_pJobManager = m_previous;
    // The scale is global and would otherwise carry over from the scaling test into later ones.
    Image_SetGlobalTextureScale(1);
  }
  // Runs one request and waits for its job.
  bool Decode(const Bytes& image, AsyncResult* result, bool scale = false) {
    const int32_t token = m_manager.CreateTaskToken();
    const bool queued = Image_DecodeAsync(image.data(), static_cast<int32_t>(image.size()), StoreResult, result,
                                          token, scale);
    m_manager.ReleaseTaskToken(token);
    // The job uses the caller's image and result through pointers, so this wait must come before
    // they go out of scope. EXPECT is used because ASSERT cannot return from a function with a
    // bool result.
    EXPECT_TRUE(m_manager.WaitForTaskToken(token, 10'000'000));
    // True means that the request was accepted, not that the image decoded; a broken image also
    // gives true and reports its failure through the callback.
    return queued;
  }

  JobManager m_manager;
  JobManager* m_previous = nullptr;
};

TEST_F(ImageDecodeAsync, EveryFormatDeliversWhatTheSynchronousDecodeGives) {
  const Bytes pattern = TestPattern(40, 24, 9);
  const std::vector<GifColorType> map = {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
  GifFrame frame;
  frame.width = 4;
  frame.height = 2;
  // Index 0 is the transparent one, so the pixels at (3, 0) and (0, 1) are transparent and give
  // the bleed something to act on.
  frame.indices = {1, 2, 3, 0, 0, 3, 2, 1};
  frame.transparentIndex = 0;
  const struct {
    const char* name;
    Bytes image;
    // These flags go to the synchronous decode alone, as the asynchronous call takes none. The GIF
    // case therefore shows that its job decodes with the bleed on.
    uint32_t flags;
  } cases[] = {
      {"PNG", EncodeRgbaPng(pattern, 40, 24), 0},
      {"fioq", ImageEncode_Fioq(pattern.data(), 40, 24), 0},
      {"2zoq", ImageEncode_2zoq(pattern.data(), 40, 24), 0},
      {"GIF (bleed on)", EncodeGif(4, 2, map, {frame}), kImageDecodeGifBleed},
      {"JPEG", EncodeJpeg(Bytes(40 * 24 * 3, 90), 40, 24, 3, JCS_RGB), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage expected = Image_Decode(c.image.data(), static_cast<int32_t>(c.image.size()), c.flags);
    ASSERT_TRUE(expected);
    AsyncResult result;
    ASSERT_TRUE(Decode(c.image, &result));
    EXPECT_EQ(result.calls, 1);
    ASSERT_NE(result.pixels, nullptr);
    EXPECT_EQ(result.width, expected.width);
    EXPECT_EQ(result.height, expected.height);
    // Both sides come from decoding the same bytes, so even lossy JPEG must match exactly.
    EXPECT_EQ(0, std::memcmp(result.pixels.get(), expected.pixels.get(), expected.ByteSize()));
  }
}

TEST_F(ImageDecodeAsync, FailuresAreDeliveredAsMinusOne) {
  // Cutting 20 bytes off the PNG removes the 12-byte IEND chunk and the last 8 bytes of the image
  // data chunk, its CRC included.
  const Bytes png = EncodeRgbaPng(TestPattern(8, 8), 8, 8);
  const Bytes jpeg = EncodeJpeg(Bytes(8 * 8 * 3, 50), 8, 8, 3, JCS_RGB);
  // Each case keeps its magic number, so the request is queued and the failure arises inside the
  // job. Data without a known magic would be refused at the call instead.
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"PNG cut short", Bytes(png.begin(), png.end() - 20)},
      {"JPEG cut short", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"fioq of zero width", Fioq(0, 4, {0x40})},
      {"GIF header only", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  CaptureConsoles quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncResult result;
    ASSERT_TRUE(Decode(c.image, &result));
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_EQ(result.width, -1);
    EXPECT_EQ(result.height, -1);
  }
}

TEST_F(ImageDecodeAsync, RefusedRequestsNeverCallBack) {
  // The image itself is valid, so the bad argument is what each refusal below has to catch.
  const Bytes png = EncodeRgbaPng({1, 2, 3, 4}, 1, 1);
  AsyncResult result;
  using AsyncFn = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool);
  // The entry points share one signature, which lets the same bad arguments run through all five.
  const AsyncFn forms[] = {PNG_DecodeAsync, QOI_DecodeAsync, GIF_DecodeAsync, JPEG_DecodeAsync, Image_DecodeAsync};
  for (AsyncFn form : forms) {
    EXPECT_FALSE(form(png.data(), 0, StoreResult, &result, -1, false));
    EXPECT_FALSE(form(png.data(), -4, StoreResult, &result, -1, false));
    EXPECT_FALSE(form(nullptr, 10, StoreResult, &result, -1, false));
    EXPECT_FALSE(form(png.data(), static_cast<int32_t>(png.size()), nullptr, &result, -1, false));
  }
  // RAW and unknown data have no asynchronous decoder.
  const Bytes raw = ImageEncode_Raw(png.data(), 1, 1, kRawFormatRGBA8);
  // The first four bytes of the PNG serve as the single RGBA pixel here; their values do not
  // matter.
  EXPECT_FALSE(Image_DecodeAsync(raw.data(), static_cast<int32_t>(raw.size()), StoreResult, &result, -1, false));
  // Without a job manager nothing can be queued.
  g_pJobManager = nullptr;
  // This same request would be valid with a manager installed, so the missing manager is the
  // reason for the refusal.
  EXPECT_FALSE(PNG_DecodeAsync(png.data(), static_cast<int32_t>(png.size()), StoreResult, &result, -1, false));
  g_pJobManager = &m_manager;
  // One result is shared by all the calls above, so a single callback from any of them would show
  // here.
  EXPECT_EQ(result.calls, 0);
}

TEST_F(ImageDecodeAsync, ManyDecodesAtOnceKeepTheirOwnImages) {
  constexpr int kCount = 24;
  std::vector<Bytes> images;
  // The widths run from 16 to 39, one for each image, so a result delivered to the wrong slot is
  // caught by its width.
  for (int i = 0; i < kCount; ++i) images.push_back(EncodeRgbaPng(TestPattern(16 + i, 9, i + 1), 16 + i, 9));
  // The jobs hold pointers to these elements, so the vector gets its full size at once and must
  // not be resized before the wait ends.
  std::vector<AsyncResult> results(kCount);
  // One token covers all 24 jobs, so a single wait is enough for the whole batch.
  const int32_t token = m_manager.CreateTaskToken();
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(PNG_DecodeAsync(images[i].data(), static_cast<int32_t>(images[i].size()), StoreResult, &results[i],
                                token, false));
  m_manager.ReleaseTaskToken(token);
  ASSERT_TRUE(m_manager.WaitForTaskToken(token, 10'000'000));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(results[i].pixels, nullptr);
    // This stops the test on a wrong width, since the comparison below could otherwise read past
    // the end of a smaller buffer.
    ASSERT_EQ(results[i].width, 16 + i);
    const Bytes expected = TestPattern(16 + i, 9, i + 1);
    EXPECT_EQ(0, std::memcmp(results[i].pixels.get(), expected.data(), expected.size()));
  }
}

TEST_F(ImageDecodeAsync, PngJobsHalveByTheGlobalScale) {
  // The setting lasts until TearDown puts it back to 1.
  Image_SetGlobalTextureScale(2);
  const Bytes png = EncodeRgbaPng(TestPattern(64, 32), 64, 32);
  AsyncResult scaled, unscaled;
  // The global scale applies just where the request asks for it: 64 x 32 becomes 32 x 16 here,
  // while the next request keeps its width of 64.
  ASSERT_TRUE(Decode(png, &scaled, true));
  ASSERT_TRUE(Decode(png, &unscaled, false));
  EXPECT_EQ(scaled.width, 32);
  EXPECT_EQ(scaled.height, 16);
  EXPECT_EQ(unscaled.width, 64);
}
