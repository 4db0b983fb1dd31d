// GPU texture records on the recording device: records from sizes, pixels and
// stored images; the mip chain and when it is built or rebuilt; copies into the
// CPU buffer with edge padding; release, flush and re-creation; freeing; and
// the binding of records to texture stages and render targets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Image/Image_PNGWriter.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "RecordedFrame.h"
#include "Window/null/Window_Null.h"
#include "support/CaptureConsoles.h"

namespace {

// A "RAW " page image.
std::vector<uint8_t> TexRawImage(uint32_t w, uint32_t h, uint32_t pixelFormat, size_t pixelBytes) {
  // The header is 16 bytes: the magic, width, height and pixel format, 4 bytes each. The pixel
  // size is passed on its own, so a test can make a header that promises more than the image
  // holds. The pixels are zero until a test fills them.
  std::vector<uint8_t> image(16 + pixelBytes);
  std::memcpy(image.data(), "RAW ", 4);
  std::memcpy(&image[4], &w, 4);
  std::memcpy(&image[8], &h, 4);
  std::memcpy(&image[12], &pixelFormat, 4);
  return image;
}

// Compares addresses and reads only the records in the list, not t itself, so it may be asked
// about a record that has just been freed.
bool TexInList(const D3DTexture* t) {
  for (const D3DTexture* p = g_TextureList; p; p = p->next)
    if (p == t) return true;
  return false;
}

// Fixture for the record tests. Records made here go through Track, and a test that frees one by
// hand calls Forget on it first, so the pointer is not handled twice.
class TextureRecords : public RecordedFrame {
 protected:
  // Stored images handed to records are not owned by them here.
  D3DTexture* FromImage(std::vector<uint8_t>& image, TextureInfo* info = nullptr) {
    // The image bytes belong to the caller's vector. Clearing ownsImage stops the record from
    // releasing them; the vector must outlive the last build, as the image is decoded again each
    // time.
    D3DTexture* t = GR_Texture_CreateFromImage(image.data(), int32_t(image.size()), info, true);
    if (t) t->ownsImage = false;
    return t ? Track(t) : nullptr;
  }
  D3DTexture* Rgba(int w, int h, uint32_t creationFlags = 0) {
    // A mip cap of 0 means no cap, so the mip mode alone decides how many levels such a record
    // gets.
    return Track(GR_Texture_CreateRecord(w, h, 0, creationFlags, eSurfaceFormat_RGBA8));
  }
  // Leaves a pending batch drawing with the texture.
  static void QueueBatchWith(D3DTexture* t) {
    // Three vertices of 24 bytes are enough for a batch to hold the texture. They are zeroed
    // because only the batch's texture pointer matters, and the batch is left unflushed.
    uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, t, 24, 3);
    std::memset(p, 0, 3 * 24);
  }
  std::vector<std::string> CreateTextureTexts() const {
    std::vector<std::string> out;
    for (const GPURecordedCall* c : rec->CallsOf(GPUCall::CreateTexture)) out.push_back(c->text);
    return out;
  }
};

// ---------------------------------------------------------------------------
// The mip chain.

TEST(TextureMips, LevelCountHalvesTheLargerSideAndHonoursTheCap) {
  struct Case {
    int w, h, maxMip, levels;
  };
  // 256 x 1 is halved 8 times to reach 1, so it has 9 levels; 5 x 3 goes 5, 2, 1 and has 3. A cap
  // counts the levels after level 0: 3 gives 4 levels, and 10 changes nothing for 64 x 64, which
  // has only 7.
  for (const Case c : {Case{256, 1, 0, 9}, Case{5, 3, 0, 3}, Case{1, 1, 0, 1}, Case{64, 64, 3, 4},
                       Case{64, 64, 10, 7}, Case{16, 16, 1, 2}}) {
    EXPECT_EQ(GR_Texture_MipLevelCount(c.w, c.h, c.maxMip), c.levels) << c.w << " x " << c.h << " cap " << c.maxMip;
  }
}

TEST(TextureMips, EachLevelAveragesBlocksOfThePreviousRoundingDown) {
  // 256 x 1: level 1 is 128 x 1, each pixel the mean of a pair.
  std::vector<uint8_t> row(256 * 4), half(128 * 4);
  // The channels are offset by 0, 3, 6 and 9 so that a mix-up between them shows. The values wrap
  // at 256: in channel 1, pixels 252 and 253 hold 255 and 0, whose mean is 127.
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 4; ++c) row[4 * i + c] = uint8_t(i + c * 3);
  GR_Texture_BuildMipLevel(row.data(), 256, 1, half.data());
  for (int i = 0; i < 128; ++i)
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(half[4 * i + c], (row[8 * i + c] + row[8 * i + 4 + c]) / 2) << i << "," << c;

  // 5 x 3: level 1 is 2 x 1 from the 2 x 2 blocks; column 4 and row 2 unused.
  uint8_t src[3][5][4] = {};
  // The 255s sit in the column and the row that an odd size leaves over. If they were averaged in,
  // the results would be well above 15 and 35.
  const uint8_t values[3][5] = {{10, 20, 30, 40, 255}, {11, 21, 31, 41, 255}, {255, 255, 255, 255, 255}};
  // All four channels of a pixel get the same value, so checking channel 0 below is enough.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) std::memset(src[y][x], values[y][x], 4);
  uint8_t out[2][4];
  GR_Texture_BuildMipLevel(&src[0][0][0], 5, 3, &out[0][0]);
  EXPECT_EQ(out[0][0], (10 + 20 + 11 + 21) / 4);  // 15.5 -> 15
  EXPECT_EQ(out[1][0], (30 + 40 + 31 + 41) / 4);  // 35.5 -> 35

  // A column (1 x 4): pairs downwards.
  const uint8_t column[4][4] = {{0, 0, 0, 0}, {3, 3, 3, 3}, {100, 100, 100, 100}, {201, 201, 201, 201}};
  uint8_t col2[2][4];
  GR_Texture_BuildMipLevel(&column[0][0], 1, 4, &col2[0][0]);
  // (0 + 3) / 2 is 1.5 and gives 1; the next pair, (100 + 201) / 2, is 150.5 and gives 150.
  EXPECT_EQ(col2[0][0], 1);
  EXPECT_EQ(col2[1][0], 150);
}

TEST_F(TextureRecords, TheMipModeDecidesTheChainAndAChangeRebuildsIt) {
  struct Case {
    const char* what;
    int mipMode;
    bool wantsMips;
    const char* created;
  };
  // In modes 0 and -1 the record's wish for mips is ignored, in mode 1 the chain is built without
  // one, and only mode 2 looks at it.
  const Case cases[] = {
      {"off", 0, true, "CreateTexture(256 x 1, format 0, 1 levels, 1 samples)"},
      {"on", 1, false, "CreateTexture(256 x 1, format 0, 9 levels, 1 samples)"},
      {"only when wanted, not wanted", 2, false, "CreateTexture(256 x 1, format 0, 1 levels, 1 samples)"},
      {"only when wanted, wanted", 2, true, "CreateTexture(256 x 1, format 0, 9 levels, 1 samples)"},
      {"never (built-ins)", -1, true, "CreateTexture(256 x 1, format 0, 1 levels, 1 samples)"},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    D3DTexture* t = Rgba(256, 1, c.wantsMips ? uint32_t(kD3DCreate_WantsMips) : 0u);
    GR_Texture_EnsureGPU(t, true, c.mipMode);
    EXPECT_EQ(CreateTextureTexts(), std::vector<std::string>{c.created}) << c.what;
    // Asking again with the same mode builds nothing more.
    GR_Texture_EnsureGPU(t, true, c.mipMode);
    EXPECT_EQ(CreateTextureTexts().size(), 1u) << c.what;
  }

  // Mode 2: setting the flag makes the next use build the chain.
  rec->ClearRecording();
  D3DTexture* t = Rgba(256, 1);
  GR_Texture_EnsureGPU(t, true, 2);
  // The flag is changed on a record that is already built. Nothing happens until the next
  // EnsureGPU, which compares what the record wants with what it has.
  t->flags |= kD3DTex_WantsMips;
  GR_Texture_EnsureGPU(t, true, 2);
  // The level count is fixed when a device texture is created, so gaining a chain means destroying
  // the one-level texture and creating another.
  EXPECT_EQ(Count(GPUCall::DestroyTexture), 1u);
  ASSERT_EQ(CreateTextureTexts().size(), 2u);
  EXPECT_EQ(CreateTextureTexts()[1], "CreateTexture(256 x 1, format 0, 9 levels, 1 samples)");
  // Level 8 is the last of the nine and 1 x 1 in size. Finding its upload shows that the chain was
  // filled down to the end and not only allocated.
  bool level8 = false;
  for (const GPURecordedCall* call : rec->CallsOf(GPUCall::UpdateTexture))
    level8 |= call->text.find("level 8, 0, 0, 1 x 1") != std::string::npos;
  EXPECT_TRUE(level8);
}

TEST_F(TextureRecords, TheBuiltChainHoldsEveryLevelBoxFilteredFromTheOneBefore) {
  // Each case: level 0 pixels (one grey byte per pixel, all four channels
  // alike) and the grey value of every pixel of the levels that follow.
  struct Case {
    const char* what;
    int w, h, maxMip;
    std::vector<uint8_t> level0;
    std::vector<std::vector<uint8_t>> levels;  // 1 onwards
  };
  std::vector<uint8_t> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[size_t(i)] = uint8_t(i);
  // Of 0 .. 255, level L holds pixel k = 2^L k + 2^(L-1) - 1 (each pair's
  // mean rounded down).
  std::vector<std::vector<uint8_t>> rampLevels;
  for (int level = 1, w = 128; level <= 8; ++level, w /= 2) {
    std::vector<uint8_t> v(static_cast<size_t>(w));
    // Level 2, pixel 5 gives 20 + 2 - 1 = 21, the mean of level 1 pixels 10 and 11, which hold 20
    // and 22. The last level is a single pixel of 127.
    for (int k = 0; k < w; ++k) v[size_t(k)] = uint8_t((k << level) + (1 << (level - 1)) - 1);
    rampLevels.push_back(v);
  }
  const Case cases[] = {
      {"256 x 1: pairs", 256, 1, 0, ramp, rampLevels},
      {"256 x 1 capped at 2", 256, 1, 2, ramp, {rampLevels[0], rampLevels[1]}},
      // 5 x 3: the 2 x 2 blocks; column 4 and row 2 are not used.
      {"5 x 3: blocks", 5, 3, 0, {10, 20, 30, 40, 255, 11, 21, 31, 41, 255, 255, 255, 255, 255, 255}, {{15, 35}, {25}}},
      // A column: pairs downwards.
      {"1 x 4: pairs", 1, 4, 0, {0, 3, 100, 201}, {{1, 150}, {75}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rgba(c.level0.size() * 4);
    // Spreads each grey byte over the four channels, so i / 4 leads from a byte back to its pixel
    // here and in the comparison below.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = c.level0[i / 4];
    D3DTexture* t = Track(GR_Texture_CreateRecord(c.w, c.h, c.maxMip, 0, eSurfaceFormat_RGBA8));
    // The copy only fills the CPU buffer. The chain is made by the EnsureGPU that follows, with
    // mode 1 so that the record need not ask for mips.
    ASSERT_TRUE(Graphics::CopySurface(t, c.w, c.h, rgba.data(), int32_t(rgba.size()), eSurfaceFormat_RGBA8));
    GR_Texture_EnsureGPU(t, true, 1);
    ASSERT_NE(t->gpu, nullptr) << c.what;
    EXPECT_EQ(t->gpu->desc.mipLevels, int(c.levels.size()) + 1) << c.what;
    EXPECT_TRUE(t->gpu->gpuFlags & kD3DGPU_MipsBuilt) << c.what;
    for (size_t level = 1; level <= c.levels.size(); ++level) {
      const std::vector<uint8_t>* bytes = rec->TextureLevelBytes(t->gpu->texture, int(level));
      ASSERT_NE(bytes, nullptr) << c.what << " level " << level;
      const std::vector<uint8_t>& want = c.levels[level - 1];
      // The byte count is asserted first. It catches a level of the wrong size and keeps the loop
      // from reading past the expected values.
      ASSERT_EQ(bytes->size(), want.size() * 4) << c.what << " level " << level;
      for (size_t i = 0; i < bytes->size(); ++i)
        ASSERT_EQ((*bytes)[i], want[i / 4]) << c.what << " level " << level << " byte " << i;
    }
    // One level past the end must not exist; for the chain capped at 2 that is level 3.
    EXPECT_EQ(rec->TextureLevelBytes(t->gpu->texture, int(c.levels.size()) + 1), nullptr) << c.what;
  }
}

TEST_F(TextureRecords, TexturesWithoutAPossibleChainAreNotRebuiltAtEveryUse) {
  // A 1 x 1 texture has no chain to build, and neither has a non-rgba8 one.
  D3DTexture* one = Rgba(1, 1, kD3DCreate_WantsMips);
  D3DTexture* grey = Track(GR_Texture_CreateRecord(8, 8, 0, kD3DCreate_WantsMips, eSurfaceFormat_R8));
  // Both records want mips but end up with one level. If that alone counted as a missing chain,
  // each of the three uses would destroy and create them again; two creations in all show that it
  // does not.
  for (int i = 0; i < 3; ++i) {
    GR_Texture_EnsureGPU(one, true, 1);
    GR_Texture_EnsureGPU(grey, true, 2);
  }
  EXPECT_EQ(Count(GPUCall::CreateTexture), 2u);
  EXPECT_EQ(Count(GPUCall::DestroyTexture), 0u);
}

// ---------------------------------------------------------------------------
// Records from sizes, pixels and images.

TEST_F(TextureRecords, RecordsFromSizes) {
  // A side of 0 still gives a record, but one with no CPU buffer, and building it is refused.
  D3DTexture* empty = Rgba(0, 7);
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(empty->cpuBuffer, nullptr);
  EXPECT_FALSE(SetupD3DTexture(empty, 0));

  D3DTexture* pixels = Track(GR_Texture_CreateRecord(3, 2, 0, kD3DCreate_Keep, eSurfaceFormat_RGBA16F));
  ASSERT_NE(pixels->cpuBuffer, nullptr);
  EXPECT_EQ(pixels->pixels, pixels->cpuBuffer);
  // Creation flags and record flags are separate sets: kD3DCreate_Keep is translated to
  // kD3DTex_Keep when the record is made.
  EXPECT_EQ(pixels->flags, uint32_t(kD3DTex_Keep));
  EXPECT_EQ(pixels->textureIndex, -1);
  EXPECT_EQ(g_TextureList, pixels);  // newest first

  D3DTexture* target =
      Track(GR_Texture_CreateRecord(20000, 3, 5, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer, eSurfaceFormat_RGBA8));
  EXPECT_EQ(target->width, 20000);  // render targets are not clamped
  // The cap of 5 passed in is dropped for a render target. It gets no CPU buffer either, since its
  // content is drawn on the device.
  EXPECT_EQ(target->maxMipLevel, 0);
  EXPECT_EQ(target->cpuBuffer, nullptr);
  EXPECT_EQ(target->flags, uint32_t(kD3DTex_DepthBuffer));

  const int32_t saved = g_TextureMaxSize;
  // The limit is lowered so that a small record meets it. Each side is clamped by itself, so 100 x
  // 10 becomes 64 x 10 and the shape is not kept. The global is put back below for the tests that
  // follow.
  g_TextureMaxSize = 64;
  D3DTexture* clamped = Rgba(100, 10);
  EXPECT_EQ(clamped->width, 64);
  EXPECT_EQ(clamped->height, 10);
  g_TextureMaxSize = saved;
}

TEST_F(TextureRecords, RawImagesTakeTheirFormatFromTheHeader) {
  struct Case {
    uint32_t pixelFormat;
    int32_t format, bits;
  };
  // Only pixel format 1 selects the 16-bit layout here. The unknown values 0 and 77 fall back to
  // rgba8 instead of failing.
  for (const Case c : {Case{1, eSurfaceFormat_RGBA4, 16}, Case{6, eSurfaceFormat_RGBA8, 32},
                       Case{0, eSurfaceFormat_RGBA8, 32}, Case{77, eSurfaceFormat_RGBA8, 32}}) {
    // The pixel bytes match the header, 16 for the 16-bit case and 32 for the others, so no case
    // counts as a short image.
    std::vector<uint8_t> image = TexRawImage(4, 2, c.pixelFormat, 4 * 2 * (c.bits / 8));
    TextureInfo info;
    D3DTexture* t = FromImage(image, &info);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, c.format) << c.pixelFormat;
    EXPECT_EQ(info.bitsPerPixel, c.bits) << c.pixelFormat;
    EXPECT_EQ(info.format2, c.format);
    EXPECT_EQ(t->cpuBuffer, nullptr);  // decoded at each build
    EXPECT_EQ(t->width, 4);
  }
}

TEST_F(TextureRecords, APngPageIsSizedAtCreationAndDecodedAtEachBuild) {
  std::vector<uint8_t> pixels(5 * 3 * 4);
  // The pattern differs from pixel to pixel, so swapped channels or rows in the decoded result
  // would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11);
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(pixels.data(), 5, 3, &png));
  TextureInfo info;
  D3DTexture* t = GR_Texture_CreateFromImage(png.data(), int32_t(png.size()), &info, false);
  // Called directly and not through FromImage because the last argument is false here; the record
  // then carries kD3DTex_NoGlobalScale.
  ASSERT_NE(t, nullptr);
  t->ownsImage = false;
  Track(t);
  EXPECT_EQ(t->width, 5);
  EXPECT_EQ(t->height, 3);
  EXPECT_EQ(t->format, eSurfaceFormat_RGBA8);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_TRUE(t->flags & kD3DTex_NoGlobalScale);
  EXPECT_EQ(Count(GPUCall::CreateTexture), 0u);  // nothing decoded yet
  // The flush at the end of the first pass drops the device texture, so the second pass succeeds
  // only if the stored image is still there and can be decoded again.
  for (int build = 0; build < 2; ++build) {
    GR_Texture_EnsureGPU(t, true, 0);
    ASSERT_NE(t->gpu, nullptr);
    std::vector<uint8_t> read(pixels.size());
    // The 20 is the row pitch of the read, 5 pixels of 4 bytes.
    ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 0, 0, 5, 3, read.data(), 20));
    EXPECT_EQ(read, pixels) << "build " << build;
    GR_Texture_Flush(t);
  }
}

TEST_F(TextureRecords, PixelsDecodedElsewhereStandInForTheImageAtTheBuild) {
  // The stored image is all 0x11 and the pixels handed in later all 0x99, so each read-back tells
  // which of the two a build used.
  std::vector<uint8_t> stored(4 * 2 * 4, 0x11);
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(stored.data(), 4, 2, &png));
  D3DTexture* t = GR_Texture_CreateFromImage(png.data(), int32_t(png.size()), nullptr, false);
  ASSERT_NE(t, nullptr);
  t->ownsImage = false;
  Track(t);
  GR_Texture_PrefetchRegion(t, nullptr, 4, 2);  // no pixels: nothing
  EXPECT_EQ(t->gpu, nullptr);
  const std::vector<uint8_t> decoded(4 * 2 * 4, 0x99);
  // The size matches the record and nothing is built yet, so this builds the texture from the
  // given pixels without decoding the PNG.
  GR_Texture_PrefetchRegion(t, decoded.data(), 4, 2);
  ASSERT_NE(t->gpu, nullptr);
  std::vector<uint8_t> read(decoded.size());
  ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 0, 0, 4, 2, read.data(), 16));
  EXPECT_EQ(read, decoded);
  // Once built, the given pixels change nothing; a rebuild decodes the image.
  GR_Texture_PrefetchRegion(t, stored.data(), 4, 2);
  EXPECT_EQ(Count(GPUCall::CreateTexture), 1u);
  GR_Texture_Flush(t);
  // The pixels handed in were used for that one build and not kept, so after a flush the plain
  // prefetch goes back to the PNG and reads 0x11.
  GR_Texture_Prefetch(t);
  ASSERT_NE(t->gpu, nullptr);
  ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 0, 0, 4, 2, read.data(), 16));
  EXPECT_EQ(read, stored);
}

TEST_F(TextureRecords, SixteenBitPixelsReachTheDeviceWithRedInTheLowBits) {
  // Stored with blue in bits 0-3 and red in bits 8-11.
  std::vector<uint8_t> image = TexRawImage(2, 1, 1, 4);
  const uint16_t stored[2] = {0x1234, 0xF00F};
  // The pixels start at byte 16, right behind the header.
  std::memcpy(&image[16], stored, 4);
  D3DTexture* t = FromImage(image);
  GR_Texture_EnsureGPU(t, true, 0);
  ASSERT_NE(t->gpu, nullptr);
  uint16_t read[2] = {};
  ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 0, 0, 2, 1, read, 4));
  // In 0x1234 blue is 4, green 3, red 2 and alpha 1. Exchanging blue and red gives 0x1432, and in
  // the same way 0xF00F becomes 0xFF00.
  EXPECT_EQ(read[0], 0x1432);
  EXPECT_EQ(read[1], 0xFF00);
}

TEST_F(TextureRecords, ImagesBeyondTheLimitAreRefusedWithAMessageBoxAtEveryAttempt) {
  // The message box goes to the game window's back end.
  auto backend = std::make_unique<WindowNull>();
  // The raw pointer is taken before the move, since the window takes over the back end. It may be
  // used until Window_Destroy at the end.
  WindowNull* window = backend.get();
  ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), 320, 240, 0, true));
  struct Case {
    uint32_t w, h;
    bool built;
  };
  // The limit holds for each side by itself, and 16384 is still allowed.
  for (const Case c : {Case{17000, 10, false}, Case{10, 17000, false}, Case{16384, 1, true}, Case{1, 16384, true}}) {
    // The refused sizes come with a header and no pixels. The box about the size appears all the
    // same, so the size is checked regardless of the missing pixels.
    std::vector<uint8_t> image = TexRawImage(c.w, c.h, 6, c.built ? size_t(c.w) * c.h * 4 : 0);
    D3DTexture* t = FromImage(image);
    const int boxes = window->MessageBoxCount();
    // The refusal is not remembered: both attempts show the box, which is why the count below
    // rises by 2.
    for (int i = 0; i < 2; ++i) GR_Texture_EnsureGPU(t, true, 0);
    EXPECT_EQ(t->gpu != nullptr, c.built) << c.w << " x " << c.h;
    if (c.built) {
      EXPECT_EQ(window->MessageBoxCount(), boxes);
      ASSERT_NE(t->gpu, nullptr);
      EXPECT_EQ(t->gpu->desc.width, int(c.w));
      continue;
    }
    EXPECT_EQ(window->MessageBoxCount(), boxes + 2) << c.w << " x " << c.h;
    EXPECT_EQ(window->LastMessageBoxText(),
              "Attempting to create a texture of size " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                  " in SetupD3DTexture, this is bigger than the maximum allowable dimension (16384)\n");
    // Taken off the fixture's hands before the free, because the record is gone after the next
    // line.
    Forget(t);
    GR_Texture_Free(t);
  }
  Window_Destroy();
}

TEST_F(TextureRecords, ARawImageShorterThanItsHeaderIsNeverBuilt) {
  CaptureConsoles console;
  struct Case {
    const char* what;
    uint32_t w, h, pixelFormat;
    size_t pixelBytes;
    bool built;
  };
  // The sizes sit on both sides of the limit: 3 x 2 at 4 bytes needs 24, 4 x 4 at 2 bytes needs
  // 32, and one byte less is refused.
  const Case cases[] = {
      {"rgba8, a few bytes of 64 x 64", 64, 64, 6, 100, false},
      {"rgba8, one byte short", 3, 2, 6, 23, false},
      {"rgba4, one byte short", 4, 4, 1, 31, false},
      {"rgba8, exact", 3, 2, 6, 24, true},
      {"rgba4, exact", 4, 4, 1, 32, true},
  };
  for (const Case& c : cases) {
    console.text.clear();
    rec->ClearRecording();
    std::vector<uint8_t> image = TexRawImage(c.w, c.h, c.pixelFormat, c.pixelBytes);
    // Exactly the image's bytes, so a read past it is seen by the sanitizer.
    image.shrink_to_fit();
    D3DTexture* t = FromImage(image);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->width, int32_t(c.w)) << c.what;  // the record keeps the header's size
    // The complaint comes when the record is made, before anything tries to build it.
    EXPECT_EQ(console.text.empty(), c.built) << c.what << ": " << console.text;
    // Binding to a stage asks for a build. Doing it twice shows that a short image is refused on
    // each use, and that a good one is created once and then reused.
    for (int i = 0; i < 2; ++i) GR_Texture_SetStage(1, t), GR_Texture_SetStage(1, nullptr);
    EXPECT_EQ(t->gpu != nullptr, c.built) << c.what;
    EXPECT_EQ(Count(GPUCall::CreateTexture), c.built ? 1u : 0u) << c.what;
    EXPECT_EQ(console.text.find("bytes of pixels") != std::string::npos, !c.built) << c.what;
    // The first and the last place of the text are the same, so the later binds added no second
    // message.
    if (!c.built) {
      // Said once, when the record was made; the stage samples the white texture.
      EXPECT_EQ(console.text.find("bytes of pixels"), console.text.rfind("bytes of pixels")) << c.what;
      GR_Texture_SetStage(1, t);
      // The stage reports no texture although one was asked for, while the device is given the
      // white fallback so that drawing still has something to sample.
      EXPECT_EQ(GR_Texture_GetStage(1), nullptr) << c.what;
      EXPECT_EQ(rec->CallsOf(GPUCall::SetTexture).back()->id, g_StageFallbackTexture->gpu->texture.id) << c.what;
      GR_Texture_SetStage(1, nullptr);
    }
  }
}

TEST_F(TextureRecords, ImagesWithoutAReadableHeader) {
  CaptureConsoles console;
  // A header that cannot be read: 1 x 1 of format 0.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
  // The bytes start like a PNG, which is enough for a record to be made; the failure to read the
  // size is reported on the console and does not give null.
  D3DTexture* p = FromImage(png);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 1);
  EXPECT_EQ(p->format, 0);
  EXPECT_NE(console.text.find("an error occured"), std::string::npos);

  // Unknown magic and no image: no record.
  std::vector<uint8_t> junk = {'J', 'U', 'N', 'K', 1, 2, 3, 4};
  EXPECT_EQ(FromImage(junk), nullptr);
  // A length of 100 does not help when the image pointer is null; the call gives null before
  // reading anything.
  EXPECT_EQ(GR_Texture_CreateFromImage(nullptr, 100, nullptr, true), nullptr);
}

// ---------------------------------------------------------------------------
// CPU copies.

TEST_F(TextureRecords, CopiesRepeatTheLastColumnAndRowOnceForFiltering) {
  D3DTexture* t = Rgba(32, 32);
  std::vector<uint32_t> src(30 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) src[size_t(y) * 30 + x] = uint32_t(y << 8 | x) | 0xFF000000u;
  // The source is 2 columns and 12 rows smaller than the texture. Only one column and one row of
  // that gap are filled; without them a filtered sample at the edge would blend in empty pixels.
  ASSERT_TRUE(Graphics::CopySurface(t, 30, 20, src.data(), int32_t(src.size() * 4), eSurfaceFormat_RGBA8));
  // Reads the CPU buffer at the texture's own width of 32 and not at the 30 of the source.
  auto at = [t](int x, int y) {
    uint32_t v;
    std::memcpy(&v, t->cpuBuffer + (size_t(y) * 32 + x) * 4, 4);
    return v;
  };
  EXPECT_EQ(at(29, 5), src[5 * 30 + 29]);
  EXPECT_EQ(at(30, 5), src[5 * 30 + 29]);   // column 30 repeats column 29
  EXPECT_EQ(at(7, 20), src[19 * 30 + 7]);   // row 20 repeats row 19
  EXPECT_EQ(at(30, 20), src[19 * 30 + 29]);  // the corner repeats the last pixel
  EXPECT_EQ(at(31, 5), 0u);                 // untouched
  EXPECT_EQ(at(3, 21), 0u);
  EXPECT_EQ(at(31, 31), 0u);
}

TEST_F(TextureRecords, CopiesWithAnotherFormatOrTooLittleDataChangeNothing) {
  CaptureConsoles console;
  D3DTexture* t = Rgba(4, 4);
  const std::vector<uint8_t> src(4 * 4 * 4, 0xAB);
  // The data is long enough here, so only the format differs; the next copy has the right format
  // and 63 of the 64 bytes it needs.
  EXPECT_FALSE(Graphics::CopySurface(t, 4, 4, src.data(), int32_t(src.size()), eSurfaceFormat_R8));
  EXPECT_EQ(console.text,
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
  console.text.clear();
  EXPECT_FALSE(Graphics::CopySurface(t, 4, 4, src.data(), int32_t(src.size()) - 1, eSurfaceFormat_RGBA8));
  EXPECT_EQ(console.text,
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
  // A new CPU buffer is zero, and both checks come before the first write, so not even part of a
  // refused copy gets in.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(t->cpuBuffer[i], 0) << i;
  // An empty rectangle counts as a failure too, although format and data are fine.
  EXPECT_FALSE(Graphics::CopySurface(t, 0, 4, src.data(), int32_t(src.size()), eSurfaceFormat_RGBA8));
}

TEST_F(TextureRecords, RegionUpdatesSendTheClippedRectangleOnly) {
  D3DTexture* t = Rgba(8, 8);
  EXPECT_TRUE(GR_Texture_UpdateRegion(t, 0, 0, 8, 8));  // nothing built yet: nothing to send
  GR_Texture_EnsureGPU(t, true, 0);
  rec->ClearRecording();
  // Changes the CPU buffer alone, at pixel (6, 2). The device does not see it until the region
  // around it is sent.
  t->cpuBuffer[(2 * 8 + 6) * 4] = 0x77;
  // The rectangle is 10 wide from column 5 and is cut at the texture's width of 8, which leaves 3
  // x 2. That part still holds the changed pixel.
  EXPECT_TRUE(GR_Texture_UpdateRegion(t, 5, 1, 10, 2));
  ASSERT_EQ(Count(GPUCall::UpdateTexture), 1u);
  EXPECT_NE(rec->CallsOf(GPUCall::UpdateTexture)[0]->text.find("level 0, 5, 1, 3 x 2"), std::string::npos);
  uint8_t px[4];
  ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 6, 2, 1, 1, px, 4));
  EXPECT_EQ(px[0], 0x77);
  EXPECT_TRUE(GR_Texture_UpdateRegion(t, 9, 9, 4, 4));  // outside: nothing sent
  EXPECT_EQ(Count(GPUCall::UpdateTexture), 1u);
  // A render target has no CPU pixels to send, so this is a failure, unlike the rectangle outside
  // the texture, which counts as success with nothing to do.
  D3DTexture* target = Rgba(4, 4, kD3DCreate_RenderTarget);
  EXPECT_FALSE(GR_Texture_UpdateRegion(target, 0, 0, 1, 1));
  EXPECT_FALSE(GR_Texture_UpdateRegion(nullptr, 0, 0, 1, 1));
}

// ---------------------------------------------------------------------------
// Release, flush, free.

TEST_F(TextureRecords, AFlushedTextureIsRebuiltFromItsPixelsOnNextUse) {
  // The handler below captures nothing, so it can reach the list only through a static pointer.
  static std::vector<std::pair<D3DTexture*, bool>>* s_events;
  std::vector<std::pair<D3DTexture*, bool>> events;
  s_events = &events;
  GR_Texture_SetBuildHandler([](D3DTexture* t, bool built) { s_events->push_back({t, built}); });

  const std::vector<uint8_t> src(2 * 2 * 4, 0x5A);
  D3DTexture* t = Track(GR_Texture_CreateFromPixels(src.data(), int32_t(src.size()), 2, 2, nullptr, eSurfaceFormat_RGBA8));
  GR_Texture_Prefetch(t);
  ASSERT_NE(t->gpu, nullptr);
  EXPECT_TRUE(t->flags & kD3DTex_Built);
  // A flush gives up the device objects and keeps the record with its CPU pixels, which is what
  // makes the rebuild below possible.
  GR_Texture_Flush(t);
  EXPECT_EQ(t->gpu, nullptr);
  EXPECT_FALSE(t->flags & kD3DTex_Built);
  EXPECT_EQ(Count(GPUCall::DestroyTexture), 1u);
  GR_Texture_Prefetch(t);
  ASSERT_NE(t->gpu, nullptr);
  EXPECT_EQ(Count(GPUCall::CreateTexture), 2u);
  uint8_t px[16];
  ASSERT_TRUE(rec->ReadPixels(t->gpu->texture, 0, 0, 2, 2, px, 8));
  for (uint8_t b : px) EXPECT_EQ(b, 0x5A);
  // The handler is removed before the list it writes to goes out of scope, and before the further
  // builds in this test.
  GR_Texture_SetBuildHandler(nullptr);
  // The handler hears of a release as well as of a build, in the order in which they happened.
  const std::vector<std::pair<D3DTexture*, bool>> expected = {{t, true}, {t, false}, {t, true}};
  EXPECT_EQ(events, expected);
  // A build over built objects gives the old ones back first.
  const GPUTextureId old = t->gpu->texture;
  ASSERT_TRUE(SetupD3DTexture(t, 0));
  ASSERT_EQ(Count(GPUCall::DestroyTexture), 2u);
  EXPECT_EQ(rec->CallsOf(GPUCall::DestroyTexture).back()->id, old.id);

  // A render target comes back empty: no pixels are uploaded.
  D3DTexture* target = Rgba(4, 4, kD3DCreate_RenderTarget);
  GR_Texture_Prefetch(target);
  GR_Texture_Flush(target);
  rec->ClearRecording();
  GR_Texture_Prefetch(target);
  EXPECT_EQ(Count(GPUCall::CreateTexture), 1u);
  EXPECT_EQ(Count(GPUCall::UpdateTexture), 0u);
}

TEST_F(TextureRecords, FreeingUnbindsReleasesAndUnlinks) {
  D3DTexture* t = Rgba(4, 4);
  GR_Texture_SetStage(3, t);
  ASSERT_EQ(GR_Texture_GetStage(3), t);
  // The saved state now holds t at stage 3 too. Freeing has to clear saved states as well as the
  // current one, or the PopState below would bind a freed record.
  g_RenderStateManager.PushState();
  // The waiting batch is one more place that points at t; it must hold no texture after the free.
  QueueBatchWith(t);
  Forget(t);
  GR_Texture_Free(t);
  EXPECT_FALSE(TexInList(t));
  EXPECT_EQ(GR_Texture_GetStage(3), nullptr);
  EXPECT_EQ(g_RenderStateManager.GetTexture(3), nullptr);
  EXPECT_EQ(g_VertexBatch.texture, nullptr);
  g_RenderStateManager.PopState(true);  // binds nothing freed
  EXPECT_EQ(GR_Texture_GetStage(3), nullptr);
  // The stage samples the white texture again.
  const auto sets = rec->CallsOf(GPUCall::SetTexture);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back()->id, g_StageFallbackTexture->gpu->texture.id);
}

TEST_F(TextureRecords, ASurfaceCannotBeFreedWhileItIsATargetButItsDepthOwnerCan) {
  D3DTexture* surface = Rgba(8, 8, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  ASSERT_TRUE(GR_D3D_PushRenderTargets());
  GR_D3D_SetRenderTarget(0, surface);
  {
    // Freeing a bound surface raises a runtime error. It is kept quiet here, and the pending flag
    // is cleared on both sides so that it reflects this call alone.
    RuntimeErrorSuppressor quiet;
    g_RuntimePendingError = false;
    GR_Texture_Free(surface);
    EXPECT_TRUE(g_RuntimePendingError);
    g_RuntimePendingError = false;
  }
  // The refused free changes nothing: the record stays in the list and remains the target.
  EXPECT_TRUE(TexInList(surface));
  EXPECT_EQ(g_RenderTargetStack[1].colour[0], surface);

  // Only the depth owner: freed, and gone from the stack.
  D3DTexture* depth = Rgba(8, 8, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  // Written straight into the entry, so that depth is a depth owner without being a colour target
  // anywhere. That case is not refused; the free clears the pointer instead.
  g_RenderTargetStack[1].depthOwner = depth;
  Forget(depth);
  GR_Texture_Free(depth);
  EXPECT_FALSE(TexInList(depth));
  EXPECT_EQ(g_RenderTargetStack[1].depthOwner, nullptr);
  GR_D3D_PopRenderTargets();
}

// ---------------------------------------------------------------------------
// Stages and targets.

TEST_F(TextureRecords, BindingWhatAStageHoldsMakesNoDeviceCall) {
  D3DTexture* t = Rgba(4, 4);
  // The counter runs on from earlier work, so only its difference is checked.
  const int32_t swaps = g_TextureSwaps;
  GR_Texture_SetStage(0, t);
  GR_Texture_SetStage(0, t);
  EXPECT_EQ(Count(GPUCall::SetTexture), 1u);
  EXPECT_EQ(g_TextureSwaps, swaps + 1);
  // The forced form skips the comparison with what the stage already holds and makes the device
  // call again.
  GR_Texture_BindStage(0, t, true);  // forced
  EXPECT_EQ(Count(GPUCall::SetTexture), 2u);
  GR_Texture_SetStage(8, t);  // no such stage
  EXPECT_EQ(Count(GPUCall::SetTexture), 2u);
}

TEST_F(TextureRecords, ATargetIsNotSampledWhileItIsDrawnInto) {
  CaptureConsoles console;
  D3DTexture* plain = Rgba(4, 4);
  D3DTexture* surface = Rgba(16, 16, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  GR_Texture_SetStage(0, plain);
  GR_Texture_SetStage(1, surface);
  ASSERT_TRUE(GR_D3D_PushRenderTargets());
  GR_D3D_SetRenderTarget(0, surface);
  // Binding it as a target took it off stage 1.
  EXPECT_EQ(GR_Texture_GetStage(1), nullptr);
  GR_Texture_SetStage(0, surface);
  EXPECT_EQ(console.text, "Trying to set texture that is also bound as surface - bailing...\n");
  // A refused bind leaves the stage as it was, with the plain texture, and does not empty it.
  EXPECT_EQ(GR_Texture_GetStage(0), plain);
  const GPURecordedCall* targets = rec->CallsOf(GPUCall::SetRenderTargets).back();
  EXPECT_TRUE(targets->ok);

  // A depth owner that is not a colour target is refused too.
  console.text.clear();
  D3DTexture* other = Rgba(16, 16, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  g_RenderTargetStack[1].depthOwner = other;
  GR_Texture_SetStage(2, other);
  EXPECT_EQ(console.text, "Trying to set texture that is also bound as depth buffer - bailing...\n");
  // The entry gets its real depth owner back before the pop.
  g_RenderTargetStack[1].depthOwner = surface;

  GR_D3D_PopRenderTargets();
  // The same bind that was refused above goes through once the surface is no longer a target.
  GR_Texture_SetStage(0, surface);
  EXPECT_EQ(GR_Texture_GetStage(0), surface);
  // Back at depth 0 with no colour target: the back buffer.
  const GPURecordedCall* last = rec->CallsOf(GPUCall::SetRenderTargets).back();
  EXPECT_NE(last->text.find("back buffer"), std::string::npos) << last->text;
}

TEST_F(TextureRecords, AMultisampledTargetIsMarkedAtEveryTargetBindingAndResolvedWhenSampled) {
  struct Case {
    int msaa;
    const char* created;
    bool multisampled;
  };
  for (const Case c : {Case{4, "CreateTexture(16 x 16, format 0, 1 levels, target, depth, 4 samples)", true},
                       Case{0, "CreateTexture(16 x 16, format 0, 1 levels, target, depth, 1 samples)", false}}) {
    // The level is set before the record is made and built, as the sample count is part of the
    // device texture.
    GR_D3D_SetMSAALevel(c.msaa);
    rec->ClearRecording();
    D3DTexture* surface = Rgba(16, 16, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
    const uint32_t pending = kD3DGPU_Multisampled | kD3DGPU_Unresolved;
    // The second round uses a texture that is already built. It shows that the unresolved mark is
    // set again by each target binding and not only when the texture is created.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(GR_D3D_PushRenderTargets());
      GR_D3D_SetRenderTarget(0, surface);
      ASSERT_NE(surface->gpu, nullptr);
      const std::string id = std::to_string(surface->gpu->texture.id);
      // With its own depth buffer the surface serves as colour and depth target at once, so the
      // same id appears twice.
      EXPECT_EQ(rec->CallsOf(GPUCall::SetRenderTargets).back()->text, "SetRenderTargets([" + id + "] depth " + id + ")");
      EXPECT_EQ(surface->gpu->gpuFlags & pending, c.multisampled ? pending : 0u) << c.msaa << " round " << round;
      GR_D3D_PopRenderTargets();
      GR_Texture_SetStage(0, surface);
      EXPECT_EQ(GR_Texture_GetStage(0), surface);
      // Sampling resolves the texture: the unresolved mark goes, while the multisampled one stays
      // because it describes the texture itself.
      EXPECT_EQ(surface->gpu->gpuFlags & pending, c.multisampled ? uint32_t(kD3DGPU_Multisampled) : 0u) << c.msaa;
    }
    // One creation for both rounds: neither binding as a target nor resolving builds the texture
    // anew.
    EXPECT_EQ(CreateTextureTexts(), std::vector<std::string>{c.created}) << c.msaa;
    GR_Texture_SetStage(0, nullptr);
  }
  GR_D3D_SetMSAALevel(0);
}

TEST_F(TextureRecords, AFlushedTargetLeavesTheStackAndComesBackEmpty) {
  D3DTexture* colour = Rgba(8, 8, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  D3DTexture* depth = Rgba(8, 8, kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer);
  // Bound at the bottom entry first and copied up by the push, so the flush later has to find
  // colour in both entries and in two different slots.
  GR_D3D_SetRenderTarget(1, colour);
  ASSERT_TRUE(GR_D3D_PushRenderTargets());
  GR_D3D_SetRenderTarget(0, colour);
  g_RenderTargetStack[1].depthOwner = depth;
  // The depth owner was written by hand, so the targets are bound once more; that is what builds
  // its device texture.
  GR_D3D_BindRenderTargets();
  ASSERT_NE(colour->gpu, nullptr);
  ASSERT_NE(depth->gpu, nullptr);
  GR_Texture_Flush(colour);
  GR_Texture_Flush(depth);
  // Both entries are checked and not only the current one. A pointer left in the lower entry would
  // be bound again by the pop.
  for (int e = 0; e <= 1; ++e) {
    for (const D3DTexture* c : g_RenderTargetStack[e].colour) EXPECT_EQ(c, nullptr) << e;
    EXPECT_EQ(g_RenderTargetStack[e].depthOwner, nullptr) << e;
  }
  EXPECT_EQ(colour->gpu, nullptr);
  EXPECT_TRUE(TexInList(colour));
  GR_D3D_PopRenderTargets();
  EXPECT_EQ(rec->CallsOf(GPUCall::SetRenderTargets).back()->text, "SetRenderTargets(back buffer)");
}

TEST_F(TextureRecords, TheTargetStackHoldsNineEntriesEachStartingAsTheOneBelow) {
  D3DTexture* surface = Rgba(8, 8, kD3DCreate_RenderTarget);
  GR_D3D_SetRenderTarget(2, surface);
  // The colour slots end at 3, so slot 4 is refused.
  EXPECT_FALSE(GR_D3D_SetRenderTarget(4, surface));
  // Eight pushes on top of the bottom entry make nine. Slot 2 was set once at the bottom, and each
  // push copies it upwards.
  for (int depth = 1; depth <= 8; ++depth) {
    ASSERT_TRUE(GR_D3D_PushRenderTargets()) << depth;
    EXPECT_EQ(g_RenderTargetStack[depth].colour[2], surface);
  }
  EXPECT_FALSE(GR_D3D_PushRenderTargets());
  EXPECT_EQ(g_RenderTargetDepth, 8);
  // Ten pops against eight pushes: the two extra ones do nothing, and the depth stops at 0.
  for (int i = 0; i < 10; ++i) GR_D3D_PopRenderTargets();
  EXPECT_EQ(g_RenderTargetDepth, 0);
  // The bottom entry is not removed by the pops, so the surface is taken out of it by hand; a
  // colour target that is still bound cannot be freed.
  GR_D3D_SetRenderTarget(2, nullptr);
}

TEST_F(TextureRecords, TheBuiltInsAreAWhiteStageTextureAndABackBufferSizedTarget) {
  ASSERT_NE(g_StageFallbackTexture, nullptr);
  EXPECT_EQ(g_StageFallbackTexture->width, 16);
  // White in all four channels leaves a colour multiplied by it unchanged, so a stage without a
  // texture has no effect on such a product.
  for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_EQ(g_StageFallbackTexture->cpuBuffer[i], 0xFF);
  ASSERT_NE(g_ScreenTarget, nullptr);
  int w = 0, h = 0;
  rec->GetBackBufferSize(&w, &h);
  EXPECT_EQ(g_ScreenTarget->width, w);
  EXPECT_EQ(g_ScreenTarget->height, h);
  // The mask picks out the two flags that must both be set and lets other flags be.
  EXPECT_EQ(g_ScreenTarget->flags & (kD3DTex_Keep | kD3DTex_DepthBuffer), kD3DTex_Keep | kD3DTex_DepthBuffer);
  ASSERT_NE(g_ScreenTarget->gpu, nullptr);  // built at once
  EXPECT_TRUE(g_ScreenTarget->gpu->desc.renderTarget);
  // The screen target may be freed while it is the target.
  GR_D3D_SetRenderTarget(0, g_ScreenTarget);
  // An ordinary surface in this position would be refused. Here the old target is taken out of
  // slot 0 and a new record stands in g_ScreenTarget, which does not become the target by itself.
  GR_Texture_RecreateScreenTarget();
  EXPECT_EQ(g_RenderTargetStack[0].colour[0], nullptr);
  ASSERT_NE(g_ScreenTarget, nullptr);
}

}  // namespace
