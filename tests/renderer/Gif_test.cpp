// GIF recording: the fixed palette, the adaptive quantizer, the recorder slots
// and the files giflib writes, decoded again with giflib; gif_add_surface on
// a headless OpenGL surface.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "DeviceFixture.h"
#include "Function/Function_Families.h"
#include "Graphics/Graphics_Gif.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_Texture.h"
#include "functions/BuiltinFixture.h"

namespace gif_test {

using builtintest::Value;

// A decoded file: giflib's record, closed when it goes.
struct Decoded {
  // Stays null when DGifOpen refuses the bytes, so the destructor closes only a record that was
  // really opened.
  GifFileType* gif = nullptr;
  ~Decoded() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

// The read position over bytes the caller owns. giflib hands it back through UserData, so the
// vector passed to Decode must live until the slurp is done.
struct Reader {
  const uint8_t* bytes;
  size_t size;
  size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // Clamps the request to what is left. At the end this gives 0, and the short count is how giflib
  // learns that a truncated file has run out, instead of reading past the vector.
  const size_t n = std::min(size_t(count), r->size - r->pos);
  std::memcpy(out, r->bytes + r->pos, n);
  r->pos += n;
  return int(n);
}

// Decodes a whole file; false when giflib refuses it.
bool Decode(const std::vector<uint8_t>& bytes, Decoded* out, Reader* reader) {
  *reader = {bytes.data(), bytes.size(), 0};
  int error = 0;
  // DGifOpen checks the header and screen descriptor and gives null on failure. DGifSlurp then
  // reads every frame into SavedImages, which the tests index directly.
  out->gif = DGifOpen(reader, ReadFromMemory, &error);
  return out->gif && DGifSlurp(out->gif) == GIF_OK;
}

// Copies the used size, not the capacity, so bytes.back() is the last byte written and the buffer
// can be deleted afterwards. An index without a buffer gives an empty vector.
std::vector<uint8_t> BufferBytes(int32_t index) {
  IBuffer* b = BufferManager_Get(index);
  if (!b) return {};
  return std::vector<uint8_t>(b->GetData(), b->GetData() + b->GetUsedSize());
}

// A recording finished into its buffer, the buffer's bytes, the buffer gone.
std::vector<uint8_t> Finish(int32_t gif) {
  const int32_t buffer = Gif_Finish(gif);
  // Must be an EXPECT: gtest's ASSERT macros return without a value and do not compile in a
  // function that returns a vector. After a failure here the helper carries on.
  EXPECT_GE(buffer, 0);
  std::vector<uint8_t> bytes = BufferBytes(buffer);
  BufferManager_Delete(buffer);
  return bytes;
}

// Packs a pixel as the recorder reads it, red in the low byte and alpha opaque: Rgb(200, 100, 50)
// is 0xFF3264C8.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | 0xFF000000u; }

class GifRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    builtintest::RegisterOnce();
    // Empties the slots first, because the tests count on slot numbers starting from 0.
    Gif_FreeAll();
  }
  void TearDown() override { Gif_FreeAll(); }
};

// ---------------------------------------------------------------------------
// Palettes and the quantizer

TEST(GifPalette, FixedPaletteMapsColoursToTheirCell) {
  // The expected index is three bits of red, three of green and two of blue: (200, 100, 50) gives
  // 6 * 32 + 3 * 4 + 0 = 204. The expected colour is the middle of that cell, 6 * 32 + 15 = 207, 3
  // * 32 + 15 = 111 and 0 * 64 + 31 = 31, so even pure black comes back slightly lighter.
  struct Case {
    uint8_t r, g, b;
    int32_t index;
    uint32_t colour;  // the entry's colour, red low
  } const cases[] = {
      {255, 0, 0, 224, 239u | (15u << 8) | (31u << 16)},
      {200, 100, 50, 204, 207u | (111u << 8) | (31u << 16)},
      {0, 0, 0, 0, 15u | (15u << 8) | (31u << 16)},
      {255, 255, 255, 255, 239u | (239u << 8) | (223u << 16)},
      {31, 32, 64, 0 * 32 + 1 * 4 + 1, 15u | (47u << 8) | (95u << 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    EXPECT_EQ(Gif_FixedPaletteIndex(c.r, c.g, c.b), c.index);
    EXPECT_EQ(Gif_FixedPaletteColour(c.index), c.colour);
  }
}

TEST(GifQuantizerTest, StepSkipsPrimesThatDivideThePixelCount) {
  struct Case {
    // The candidates are tried in the order 499, 491, 487, with 503 when all three divide the
    // count. A step that divides the count would revisit a few pixels only: in 499 * 4 = 1996
    // pixels, stepping by 499 is back at the start after four samples.
    int32_t pixels, step;
  } const cases[] = {{1000, 499}, {499 * 4, 491}, {499 * 491, 487}, {499 * 491 * 487, 503}};
  for (const Case& c : cases) {
    // No picture is given, since the step is expected to follow from the pixel count alone.
    GifQuantizer q(nullptr, c.pixels);
    EXPECT_EQ(q.Step(), c.step) << c.pixels;
  }
  // Between 503 and 2999 pixels a cycle has no whole sample; every sample is
  // then a cycle of its own.
  EXPECT_EQ(GifQuantizer(nullptr, 503).Interval(), 1);
  EXPECT_EQ(GifQuantizer(nullptr, 2999).Interval(), 1);
  EXPECT_EQ(GifQuantizer(nullptr, 30000).Interval(), 10);
}

// A picture of a few flat colours: each comes back as the palette entry
// nearest to it, within a little of its own value.
TEST(GifQuantizerTest, LearntPaletteHoldsThePicturesColours) {
  const uint32_t colours[] = {Rgb(200, 30, 30), Rgb(20, 180, 40), Rgb(40, 60, 220), Rgb(250, 250, 0),
                              Rgb(128, 128, 128), Rgb(0, 0, 0)};
  for (int32_t pixels : {4000, 64 * 64, 99 * 101}) {
    SCOPED_TRACE(pixels);
    std::vector<uint32_t> picture(static_cast<size_t>(pixels), 0u);
    // Runs of seven pixels per colour, repeating every 42, so the six colours take nearly equal
    // shares at each of the sizes.
    for (int32_t i = 0; i < pixels; ++i) picture[size_t(i)] = colours[(i / 7) % 6];
    GifQuantizer q(picture.data(), pixels);
    // The four calls depend on this order: learning needs a starting network, the palette is taken
    // from the learnt network, and the index sorts the palette that Search then looks through.
    q.InitNetwork();
    q.Learn();
    q.BuildPalette();
    q.BuildIndex();
    for (uint32_t c : colours) {
      const int32_t r = int32_t(c & 0xFF), g = int32_t((c >> 8) & 0xFF), b = int32_t((c >> 16) & 0xFF);
      // Search takes blue first, while Colour returns red in the low byte. Swapping the arguments
      // would look up a different colour.
      const int32_t k = q.Search(b, g, r);
      ASSERT_GE(k, 0);
      ASSERT_LT(k, 256);
      const uint32_t got = q.Colour(k);
      const int32_t d = std::abs(int32_t(got & 0xFF) - r) + std::abs(int32_t((got >> 8) & 0xFF) - g) +
                        std::abs(int32_t((got >> 16) & 0xFF) - b);
      // The limit is on the sum of the three channel differences, not on each one.
      EXPECT_LE(d, 12) << std::hex << c << " -> " << got;
    }
    // The index keeps the rows sorted by green.
    for (int32_t k = 1; k < 256; ++k) EXPECT_LE((q.Colour(k - 1) >> 8) & 0xFF, (q.Colour(k) >> 8) & 0xFF);
  }
}

// ---------------------------------------------------------------------------
// Recordings and files

TEST_F(GifRecording, SlotsAreReusedAndBadSizesRefused) {
  EXPECT_EQ(builtintest::Call("gif_open", {64, 32}).result.Number(), 0.0);
  EXPECT_EQ(builtintest::Call("gif_open", {64, 32}).result.Number(), 1.0);
  // A recording without frames can still be finished. Saving frees slot 0, so the second save
  // below fails and the next gif_open gets 0 again before 2, the first number not yet used.
  const double buffer = builtintest::Call("gif_save_buffer", {0}).result.Number();
  EXPECT_GE(buffer, 0.0);
  BufferManager_Delete(int32_t(buffer));
  EXPECT_EQ(builtintest::Call("gif_save_buffer", {0}).result.Number(), -1.0);
  EXPECT_EQ(builtintest::Call("gif_open", {8, 8}).result.Number(), 0.0);
  EXPECT_EQ(builtintest::Call("gif_open", {8, 8}).result.Number(), 2.0);

  struct Case {
    // A GIF stores width and height in 16 bits each, so 65535 is the longest side and 65536 is
    // refused.
    int w, h;
  } const bad[] = {{0, 10}, {10, 0}, {-3, 10}, {65536, 1}, {1, 65536}};
  for (const Case& c : bad) EXPECT_EQ(builtintest::Call("gif_open", {c.w, c.h}).result.Number(), -1.0);
  // Getting slot 3 also shows that the refused sizes above took no slot.
  EXPECT_EQ(builtintest::Call("gif_open", {65535, 1}).result.Number(), 3.0);

  const builtintest::CallResult missing = builtintest::Call("gif_open", {5});
  EXPECT_EQ(missing.result.Number(), -1.0);
  EXPECT_NE(missing.errors.find("gif_open: must specify dimensions for gif"), std::string::npos) << missing.errors;
  // Slots 0 to 3 are in use at this point, so 4 is the first number past them.
  for (int bad : {-1, 4, 99}) {
    EXPECT_EQ(builtintest::Call("gif_save_buffer", {bad}).result.Number(), -1.0);
    EXPECT_EQ(builtintest::Call("gif_save", {bad, "x.gif"}).result.Number(), -1.0);
    EXPECT_EQ(builtintest::Call("gif_add_surface", {bad, 0, 4}).result.Number(), -1.0);
  }
}

// A recording whose frames would need more than the bound is refused with a
// script error before anything is allocated: no slot, no buffer.
TEST_F(GifRecording, RecordingsPastTheFrameBufferBoundAreRefused) {
  // The sizes follow from five bytes a pixel: 8192 * 8192 * 5 is exactly 320 MiB, while 7327 *
  // 7327 * 5 = 268424645 is just below the 268435456 bytes of 256 MiB.
  struct Case {
    int w, h;
    bool refused;
  } const cases[] = {
      {2147483647, 2147483647, true},  // past the 64-bit range before the bound
      {2147483647, 1, true},
      {65535, 65535, true},
      {65535, 1024, true},   // 320 MiB a frame
      {8192, 8192, true},    // 320 MiB
      {7327, 7327, false},   // just under 256 MiB
      {65535, 819, false},   // the longest side, within the bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // The table length is compared before and after, so a refusal that had already made its buffer
    // would show up here.
    const int32_t buffersBefore = BufferManager_GetTableLength();
    const builtintest::CallResult opened = builtintest::Call("gif_open", {c.w, c.h});
    if (c.refused) {
      EXPECT_EQ(opened.result.Number(), -1.0);
      EXPECT_NE(opened.errors.find("gif_open: a " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                                   " recording needs"),
                std::string::npos)
          << opened.errors;
      EXPECT_NE(opened.errors.find("more than the 256 MiB allowed"), std::string::npos) << opened.errors;
      EXPECT_EQ(BufferManager_GetTableLength(), buffersBefore);
    } else {
      EXPECT_GE(opened.result.Number(), 0.0);
      EXPECT_EQ(opened.errors, "");
      // Finishing gives back the slot and deleting the buffer gives back its memory, so one large
      // recording is not held while the next case runs.
      const double buffer = builtintest::Call("gif_save_buffer", {opened.result.Number()}).result.Number();
      if (buffer >= 0) BufferManager_Delete(int32_t(buffer));
    }
  }
  // The bound also holds for a direct call, not just through the script function.
  EXPECT_EQ(Gif_Open(65535, 65535, -1), -1);
}

// Two frames of a 16 x 8 recording from a 20 x 8 block at x = 10: the first
// fixed, the second adaptive. giflib reads back the screen, both frames,
// their delays and the endless loop.
TEST_F(GifRecording, FramesReadBackWithDelaysLoopAndBackground) {
  const int32_t gif = Gif_Open(16, 40, 0xFF);  // pure red background
  ASSERT_EQ(gif, 0);
  // The source is 20 wide and read from x = 10, so it covers only columns 0 to 9 of the 16-wide
  // frame. Columns 10 to 15 have no source pixels and show what the recorder fills in.
  std::vector<uint32_t> surface(20 * 40);
  for (size_t i = 0; i < surface.size(); ++i) surface[i] = Rgb(200, 100, 50);
  ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 20, 40, 10, 0, 4, 0), 0);
  // The last argument picks the palette, 0 for the fixed one and above 0 for an adaptive one. The
  // delay of 300 does not fit in one byte, so both bytes of the delay field are tested.
  ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 20, 40, 10, 0, 300, 10), 0);
  const std::vector<uint8_t> bytes = Finish(gif);
  ASSERT_GT(bytes.size(), 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes.back(), 0x3B);

  Decoded d;
  Reader reader;
  ASSERT_TRUE(Decode(bytes, &d, &reader)) << d.gif->Error;
  EXPECT_EQ(d.gif->SWidth, 16);
  EXPECT_EQ(d.gif->SHeight, 40);
  // Pure red falls in fixed-palette cell 7 * 32 = 224.
  EXPECT_EQ(d.gif->SBackGroundColor, 224);
  ASSERT_EQ(d.gif->ImageCount, 2);
  const int delays[2] = {4, 300};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const SavedImage& frame = d.gif->SavedImages[f];
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, f, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, delays[f]);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    bool loops = false;
    // The loop setting takes two consecutive blocks, the application's name and then its data,
    // hence the e + 1 bound. In the data, 1 is the sub-block id and the two zero bytes are a
    // repeat count of 0, which means forever. It is expected ahead of both frames.
    for (int e = 0; e + 1 < frame.ExtensionBlockCount; ++e) {
      const ExtensionBlock& app = frame.ExtensionBlocks[e];
      const ExtensionBlock& sub = frame.ExtensionBlocks[e + 1];
      if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
          std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount == 3)
        loops = sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);
    ASSERT_NE(frame.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(frame.ImageDesc.ColorMap->ColorCount, 256);
    const GifColorType* map = frame.ImageDesc.ColorMap->Colors;
    for (int row : {0, 39}) {
      const GifByteType* line = frame.RasterBits + row * 16;
      if (f == 0) {
        EXPECT_EQ(line[0], 204);
        EXPECT_EQ(line[9], 204);
        EXPECT_EQ(line[10], 224);
        EXPECT_EQ(line[15], 224);
      } else {
        // An adaptive index cannot be predicted, so the colour is looked up in the frame's own
        // map. A tolerance of 6 also rules out the fixed palette, whose entry for this colour is
        // (207, 111, 31).
        const GifColorType in = map[line[9]];
        EXPECT_NEAR(in.Red, 200, 6);
        EXPECT_NEAR(in.Green, 100, 6);
        EXPECT_NEAR(in.Blue, 50, 6);
        const GifColorType out = map[line[10]];
        // In the adaptive frame the uncovered columns are black, not the red background.
        EXPECT_EQ(out.Red + out.Green + out.Blue, 0);
      }
    }
  }
}

// Every pixel of a fixed frame, whether mapped in blocks or one by one, is
// its colour's fixed-palette cell.
TEST_F(GifRecording, FixedFramesMapEveryPixelToItsCell) {
  // A width of 37 is odd, so mapping in even-sized blocks leaves pixels over in a row.
  constexpr int32_t kW = 37, kH = 5;
  std::vector<uint32_t> surface(kW * kH);
  uint32_t seed = 7;
  for (uint32_t& p : surface) {
    // A fixed seed gives the same pixels on every run. The top byte varies too, so the comparison
    // below also shows that alpha has no influence on the index.
    seed = seed * 1664525u + 1013904223u;
    p = seed;
  }
  const int32_t gif = Gif_Open(kW, kH, -1);
  ASSERT_EQ(Gif_AddFrame(gif, surface.data(), kW, kH, 0, 0, 1, 0), 0);
  const std::vector<uint8_t> bytes = Finish(gif);
  Decoded d;
  Reader reader;
  ASSERT_TRUE(Decode(bytes, &d, &reader));
  for (size_t i = 0; i < surface.size(); ++i) {
    const uint32_t c = surface[i];
    ASSERT_EQ(d.gif->SavedImages[0].RasterBits[i], Gif_FixedPaletteIndex(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)))
        << i << " " << std::hex << c;
  }
}

TEST_F(GifRecording, AdaptiveFramesNeedEnoughPixels) {
  // 503 pixels is the least an adaptive frame accepts; the two recordings sit on either side of
  // that limit.
  std::vector<uint32_t> surface(503, Rgb(10, 20, 30));
  const int32_t big = Gif_Open(503, 1, -1);
  const int32_t small = Gif_Open(502, 1, -1);
  EXPECT_EQ(Gif_AddFrame(big, surface.data(), 503, 1, 0, 0, 1, 30), 0);
  // The fixed palette has no such limit.
  EXPECT_EQ(Gif_AddFrame(small, surface.data(), 503, 1, 0, 0, 1, 0), 0);
  builtintest::ErrorCapture capture;
  EXPECT_EQ(Gif_AddFrame(small, surface.data(), 503, 1, 0, 0, 1, 1), -1);
  EXPECT_NE(capture.text.find("Gif too small"), std::string::npos) << capture.text;
  Decoded d;
  Reader reader;
  const std::vector<uint8_t> bytes = Finish(small);
  ASSERT_TRUE(Decode(bytes, &d, &reader));
  // The refused frame leaves the recording usable: it still finishes, holding only the fixed
  // frame.
  EXPECT_EQ(d.gif->ImageCount, 1);
}

// A buffer that goes away under the recording makes giflib's writes fail:
// nothing is saved, the call says so and the slot is free again.
TEST_F(GifRecording, FailedWriteSavesNothingAndFreesTheSlot) {
  char pattern[] = "/tmp/corvid-gif-XXXXXX";
  // mkdtemp writes the real directory name into the array, which is why it cannot be a string
  // literal.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  LoadSave_Reset();
  LoadSave_SetSavePrePend(pattern);
  const int32_t gif = Gif_Open(32, 32, -1);
  std::vector<uint32_t> surface(32 * 32, Rgb(1, 2, 3));
  ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 32, 32, 0, 0, 2, 0), 0);
  // The recorder's UserData carries the buffer's index itself, cast to a pointer. The frame is
  // already added, so it is the save that meets the missing buffer.
  BufferManager_Delete(int32_t(reinterpret_cast<intptr_t>(g_GifRecorders[gif]->UserData)));
  EXPECT_EQ(builtintest::Call("gif_save", {gif, "lost.gif"}).result.Number(), -1.0);
  EXPECT_FALSE(std::filesystem::exists(std::string(pattern) + "/lost.gif"));
  // Getting the same number back shows that the failed save released the slot.
  EXPECT_EQ(Gif_Open(8, 8, -1), gif);

  // The same recording with its buffer in place is written.
  ASSERT_EQ(Gif_AddFrame(gif, surface.data(), 32, 32, 0, 0, 2, 0), 0);
  EXPECT_EQ(builtintest::Call("gif_save", {gif, "kept.gif"}).result.Number(), 0.0);
  std::ifstream in(std::string(pattern) + "/kept.gif", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  Decoded d;
  Reader reader;
  ASSERT_TRUE(Decode(bytes, &d, &reader));
  EXPECT_EQ(d.gif->ImageCount, 1);
  LoadSave_Reset();
  std::filesystem::remove_all(pattern);
}

// ---------------------------------------------------------------------------
// gif_add_surface on headless OpenGL

[[maybe_unused]] const bool kRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

class GifSurface : public devicefixture::Renderer {
 protected:
  bool StartGL() {
    // A false return makes the test skip itself, so machines without headless OpenGL do not report
    // a failure.
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, 32, 16)) return false;
    Start_Frame();
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    Surface_ResetTargets();
    builtintest::RegisterOnce();
    int32_t id = -1;
    // Registers the graphics functions only if surface_create is not yet known, as an earlier test
    // in the process may have done it.
    if (!Function_Find("surface_create", &id)) Graphics_RegisterFunctions();
    Gif_FreeAll();
    return true;
  }
  // Also runs after a skipped test. Surfaces are freed while the renderer still exists, so the
  // base class comes last.
  void TearDown() override {
    Gif_FreeAll();
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
    devicefixture::Renderer::TearDown();
  }
  Value Cleared(int32_t w, int32_t h, int32_t format, uint32_t colour) {
    Value s = builtintest::Call("surface_create", {w, h, format}).result;
    // The surface id is the low 32 bits of the returned value. The whole value is returned to the
    // caller, because that is what gif_add_surface is given.
    const int32_t id = int32_t(uint32_t(s.Raw()->v64));
    EXPECT_TRUE(Surface_SetTarget(0, id));
    GR_D3D_Clear(colour, 1.0f, 3);
    EXPECT_TRUE(Surface_ResetTarget());
    return s;
  }
};

TEST_F(GifSurface, SurfacePixelsBecomeFrames) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  const Value surface = Cleared(20, 40, eSurfaceFormat_RGBA8, 0xFF326496u);  // (150, 100, 50)
  const int32_t gif = int32_t(builtintest::Call("gif_open", {16, 40}).result.Number());
  ASSERT_EQ(gif, 0);
  // Delay 7, source x = 10, y = 0 and the fixed palette. The next call leaves out everything after
  // the delay, so it reads from the surface's origin with the default palette choice.
  EXPECT_EQ(builtintest::Call("gif_add_surface", {gif, surface, 7, 10, 0, 0}).result.Number(), 0.0);
  EXPECT_EQ(builtintest::Call("gif_add_surface", {gif, surface, 8}).result.Number(), 0.0);
  const int32_t buffer = int32_t(builtintest::Call("gif_save_buffer", {gif}).result.Number());
  const std::vector<uint8_t> bytes = BufferBytes(buffer);
  BufferManager_Delete(buffer);
  Decoded d;
  Reader reader;
  ASSERT_TRUE(Decode(bytes, &d, &reader));
  ASSERT_EQ(d.gif->ImageCount, 2);
  // This is 4 * 32 + 3 * 4 + 0 = 140.
  const int32_t expected = Gif_FixedPaletteIndex(150, 100, 50);
  EXPECT_EQ(d.gif->SavedImages[0].RasterBits[0], expected);
  EXPECT_EQ(d.gif->SavedImages[0].RasterBits[9], expected);
  // This recording was opened without a background colour, so the pixels past the surface's edge
  // get index 0.
  EXPECT_EQ(d.gif->SavedImages[0].RasterBits[10], 0);
  const GifColorType c = d.gif->SavedImages[1].ImageDesc.ColorMap->Colors[d.gif->SavedImages[1].RasterBits[15]];
  // The default is adaptive: the fixed entry would be (143, 111, 31), outside the tolerance in
  // every channel.
  EXPECT_NEAR(c.Red, 150, 6);
  EXPECT_NEAR(c.Green, 100, 6);
  EXPECT_NEAR(c.Blue, 50, 6);
}

TEST_F(GifSurface, OtherFormatsAndMissingSurfacesAreRefused) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  const int32_t gif = int32_t(builtintest::Call("gif_open", {16, 16}).result.Number());
  const builtintest::CallOutcome none = builtintest::CallWithConsoles("gif_add_surface", {gif, 12345, 4});
  EXPECT_EQ(none.result.Number(), -1.0);
  // Float targets are optional on a device. The missing-surface check above has already run by the
  // time this skips.
  if (!Surface_IsFormatSupported(eSurfaceFormat_RGBA16F)) GTEST_SKIP() << "no rgba16float targets";
  const Value wide = Cleared(16, 16, eSurfaceFormat_RGBA16F, 0xFFFFFFFFu);
  const builtintest::CallOutcome refused = builtintest::CallWithConsoles("gif_add_surface", {gif, wide, 4});
  EXPECT_EQ(refused.result.Number(), -1.0);
  EXPECT_NE(refused.console.find("can't add surface with format surface_rgba16float, must be surface_rgba8unorm"),
            std::string::npos)
      << refused.console;
}

}  // namespace gif_test
