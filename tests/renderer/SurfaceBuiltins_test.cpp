// The surface, texture and screen-save built-ins called by name: pixels read
// back and saved on headless OpenGL; messages, the target stack and the
// render states on the recording device; texture coordinates of a sprite's
// page entry, and texture handles a script made up.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Base/Base_SaveArea.h"
#include "Function/Function_Families.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Image/Image_Decode.h"
#include "RecordedFrame.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "DataFile/SkeletonText.h"
#include "DataFile/SpriteChunk.h"
#include "functions/BuiltinFixture.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace surface_builtins_test {

using builtintest::Value;

// The drawing family joins the registry the test program has.
builtintest::CallResult Gfx(const char* name, const std::vector<Value>& args) {
  // The drawing and buffer families register on the first call that finds them absent. One name
  // stands for its whole family, so a family another test source has already registered is not
  // registered twice. The id is only the out parameter Function_Find needs; nothing reads it.
  builtintest::RegisterOnce();
  int32_t id = -1;
  if (!Function_Find("surface_create", &id)) Graphics_RegisterFunctions();
  if (!Function_Find("buffer_create", &id)) Buffer_RegisterFunctions();
  return builtintest::Call(name, args);
}

// An array's numbers; a number alone as one.
std::vector<double> Numbers(const Value& v) {
  // A value that is neither a real nor an array, such as undefined, gives an empty vector, so a
  // comparison against expected numbers fails in the test instead of reading through a wrong
  // pointer.
  std::vector<double> out;
  const RValue* raw = v.Raw();
  // The one-element result lets the format table below hold plain numbers and arrays in the same
  // vector type.
  if (RValue_GetKind(raw) == VALUE_REAL) return {raw->val};
  if (RValue_GetKind(raw) != VALUE_ARRAY || !raw->pRefArray) return out;
  for (int32_t i = 0; i < raw->pRefArray->Length(); ++i) out.push_back(raw->pRefArray->ElementAt(i)->val);
  return out;
}

// Keeps the low 32 bits of the value's integer payload, dropping whatever the upper half holds. It
// suits what surface_create returns; a plain real passed here would give bits of its mantissa.
int32_t SurfaceOf(const Value& v) { return static_cast<int32_t>(static_cast<uint32_t>(v.Raw()->v64)); }

// A save area of its own, removed afterwards; the PNG files written there
// decoded again.
class SaveArea {
 public:
  SaveArea() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/corvid-surfsave-XXXXXX";
    if (::mkdtemp(pattern)) m_folder = pattern;
    // Reset before the folder is set: the destructor uses the same reset to drop the folder again,
    // so the prefix has to be the last thing applied here.
    LoadSave_Reset();
    LoadSave_SetSavePrePend(m_folder.c_str());
  }
  ~SaveArea() {
    // The save area forgets the folder first, so nothing can be directed there once it is deleted.
    LoadSave_Reset();
    std::filesystem::remove_all(m_folder);
  }
  // Looks at the disk directly and not through the save area, so it shows where the built-in
  // really put the file.
  bool Exists(const char* name) const { return std::filesystem::exists(m_folder + "/" + name); }
  // RGBA bytes of a saved PNG, with its size; empty when it cannot be read.
  std::vector<uint8_t> Read(const char* name, int32_t* w, int32_t* h) const {
    // A file that does not exist leaves the stream failed and the byte vector empty, which takes
    // the early return below. The size is then not written, so callers start w and h at 0.
    std::ifstream in(m_folder + "/" + name, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<uint8_t> out;
    if (bytes.empty()) return out;
    uint8_t* pixels = PNG_DecodeImage(bytes.data(), static_cast<int32_t>(bytes.size()), w, h, false);
    if (!pixels) return out;
    // The pixels are copied out before the decoder's block is freed, so the caller owns plain
    // bytes. Both sides are widened to size_t before multiplying, which keeps the product out of
    // 32-bit arithmetic.
    out.assign(pixels, pixels + size_t(*w) * size_t(*h) * 4);
    PNG_FreeImage(pixels);
    return out;
  }

 private:
  std::string m_folder;
};

// ---------------------------------------------------------------------------
// Headless OpenGL.

[[maybe_unused]] const bool kRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

// Starting the device is left to each test body and not to SetUp, because the result decides
// whether the test skips itself. TearDown runs after a skip as well.
class SurfaceBuiltinPixels : public devicefixture::Renderer {
 protected:
  bool StartGL() {
    // The context check comes first and short-circuits, so a machine without headless OpenGL never
    // reaches Start and the test can skip.
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, 32, 16)) return false;
    // The frame is open before the cameras and targets are prepared, so a test can clear and draw
    // as soon as this returns true.
    Start_Frame();
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    Surface_ResetTargets();
    return true;
  }
  void TearDown() override {
    // Targets are popped before the surfaces are freed, since a surface must not go while it is
    // still bound, and both happen before the base class takes the renderer down.
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
    devicefixture::Renderer::TearDown();
  }
  // A new surface of the format cleared to `colour` (red in the low byte).
  int32_t Cleared(int32_t w, int32_t h, int32_t format, uint32_t colour) {
    const Value s = Gfx("surface_create", {w, h, format}).result;
    const int32_t id = SurfaceOf(s);
    // Setting and resetting are paired, so the target stack is as deep on return as on entry.
    // These are EXPECT and not ASSERT because a fatal gtest assertion cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(Surface_SetTarget(0, id));
    GR_D3D_Clear(colour, 1.0f, 3);
    EXPECT_TRUE(Surface_ResetTarget());
    return id;
  }
};

TEST_F(SurfaceBuiltinPixels, FloatSurfacesGiveArraysAndGetpixelDropsAlpha) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Surface_IsFormatSupported(eSurfaceFormat_RGBA16F)) GTEST_SKIP() << "no rgba16float targets";
  // 0xFF0000FF is alpha 255, blue 0, green 0, red 255. A float surface gives it as channels in the
  // order red, green, blue, alpha, each from 0 to 1.
  const int32_t f16 = Cleared(4, 4, eSurfaceFormat_RGBA16F, 0xFF0000FFu);
  EXPECT_EQ(Numbers(Gfx("surface_getpixel", {f16, 1, 1}).result), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(Numbers(Gfx("surface_getpixel_ext", {f16, 1, 1}).result), (std::vector<double>{1, 0, 0, 1}));

  // Four different bytes: alpha 0x80, blue 0x33, green 0x66, red 0x99, so a swapped channel would
  // show. surface_getpixel drops the top byte and gives 0x336699. The full value is 2150852249,
  // above INT32_MAX, so it must come back unsigned and not as a negative number.
  const int32_t rgba8 = Cleared(4, 4, eSurfaceFormat_RGBA8, 0x80336699u);
  EXPECT_EQ(Gfx("surface_getpixel", {rgba8, 0, 0}).result.Number(), double(0x336699));
  EXPECT_EQ(Gfx("surface_getpixel_ext", {rgba8, 0, 0}).result.Number(), double(0x80336699u));
}

TEST_F(SurfaceBuiltinPixels, CopyDrawsTheSourceAndPutsTargetAndStatesBack) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  // A third surface, neither source nor destination, is bound during the copy. Finding it bound
  // afterwards shows that the copy restored the target and did not merely leave one of its own.
  const int32_t outer = Cleared(8, 8, eSurfaceFormat_RGBA8, 0xFF000000u);
  const int32_t dest = Cleared(8, 8, eSurfaceFormat_RGBA8, 0xFF0000FFu);
  // Half transparent: with blending on, the copy would mix it with red.
  const int32_t src = Cleared(4, 4, eSurfaceFormat_RGBA8, 0x8000FF00u);
  ASSERT_TRUE(Surface_SetTarget(0, outer));
  // Both states are switched on so that a copy which turns them off for its draw, and forgets to
  // restore them, is caught by the checks after it.
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 1);
  const int32_t depth = Surface_GetStackDepth();

  Gfx("surface_copy", {dest, 2, 2, src});

  EXPECT_EQ(Surface_GetTarget(), outer);
  EXPECT_EQ(Surface_GetStackDepth(), depth);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_AlphaBlendEnable), 1u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_ZEnable), 1u);
  // The outer target is popped by the test itself; the copy had to leave exactly this entry on
  // top.
  ASSERT_TRUE(Surface_ResetTarget());
  // The 4 x 4 source at (2, 2) covers pixels 2 to 5 on both axes: (3, 3) is inside, (1, 1) and (6,
  // 6) lie just outside and stay red. The value inside keeps its alpha of 0x80, which blending
  // would have changed.
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 3, 3}).result.Number(), double(0x8000FF00u));
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 1, 1}).result.Number(), double(0xFF0000FFu));
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 6, 6}).result.Number(), double(0xFF0000FFu));
  // A part: the source's pixel (1, 1) alone, at the destination's corner.
  Gfx("surface_copy_part", {dest, 0, 0, src, 1, 1, 1, 1});
  // Only the corner changes. Its right and lower neighbours are still red, so the width and height
  // of 1 were honoured.
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 0, 0}).result.Number(), double(0x8000FF00u));
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 1, 0}).result.Number(), double(0xFF0000FFu));
  EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, 0, 1}).result.Number(), double(0xFF0000FFu));
}

TEST_F(SurfaceBuiltinPixels, SaveWritesTheDrawnPixelsOfAnRgba8SurfaceOnly) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  SaveArea area;
  const int32_t rgba8 = Cleared(6, 3, eSurfaceFormat_RGBA8, 0x80336699u);
  EXPECT_EQ(Gfx("surface_save", {rgba8, "whole.png"}).errors, "");
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> pixels = area.Read("whole.png", &w, &h);
  // Fatal, because the lines below index into the vector: 6 x 3 pixels of 4 bytes make 72.
  ASSERT_EQ(pixels.size(), 6u * 3u * 4u);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 3);
  // The file holds red, green, blue, alpha in that order: 0x80336699 from its lowest byte up is
  // 99, 66, 33, 80.
  EXPECT_EQ(pixels[0], 0x99);
  EXPECT_EQ(pixels[1], 0x66);
  EXPECT_EQ(pixels[2], 0x33);
  EXPECT_EQ(pixels[3], 0x80);

  // Two by two pixels starting at (1, 1) make 16 bytes, against 72 for the whole surface.
  Gfx("surface_save_part", {rgba8, "part.png", 1, 1, 2, 2});
  EXPECT_EQ(area.Read("part.png", &w, &h).size(), 2u * 2u * 4u);

  // Not every device offers this format, so the refusal is only tried where such a surface can
  // exist.
  if (Surface_IsFormatSupported(eSurfaceFormat_R8)) {
    const int32_t r8 = Cleared(4, 4, eSurfaceFormat_R8, 0xFFFFFFFFu);
    EXPECT_NE(Gfx("surface_save", {r8, "r8.png"}).errors.find(
                  "F_SurfaceSave: surface format is surface_r8unorm but must be surface_rgba8unorm"),
              std::string::npos);
    EXPECT_FALSE(area.Exists("r8.png"));
  }
}

// ---------------------------------------------------------------------------
// Every surface format through every read path, on headless OpenGL (where the
// colour is cleared and drawn) and on the recording device (cleared only: its
// draws change no pixels). What each format gives for opaque red and aqua:
// surface_getpixel_ext's value (a number, or an array for the float formats),
// surface_getpixel's (without alpha) and the pixel's bytes in the buffer
// buffer_get_surface fills (rgba4: blue in bits 0-3, red in 8-11). Only rgba8
// surfaces are saved; the others are refused by name.

struct FormatPixels {
  // For the integer formats both vectors hold one number. For the float formats ext holds four
  // channels and pixel three.
  std::vector<double> ext, pixel;
  // In the surface's own memory layout, so its length is also the format's bytes per pixel, and
  // the check below takes it from here.
  std::vector<uint8_t> bytes;
};
struct FormatRow {
  int32_t format;
  FormatPixels red, aqua;
};
// Rgba4 red is the 16-bit value 0xFF00, alpha and red nibbles full, stored low byte first as 00
// FF; aqua is 0xF0FF, stored as FF F0. The value 1.0 is 0x3C00 as a half float and 0x3F800000 as a
// float, again low byte first. Channels that the one-channel float formats lack read back as 0,
// alpha included, while r8 and rg8 give a number without alpha bits.
const FormatRow kFormatRows[] = {
    {eSurfaceFormat_RGBA8,
     {{double(0xFF0000FFu)}, {double(0x0000FF)}, {0xFF, 0, 0, 0xFF}},
     {{double(0xFFFFFF00u)}, {double(0xFFFF00)}, {0, 0xFF, 0xFF, 0xFF}}},
    {eSurfaceFormat_RGBA4,
     {{double(0xFF0000FFu)}, {double(0x0000FF)}, {0x00, 0xFF}},
     {{double(0xFFFFFF00u)}, {double(0xFFFF00)}, {0xFF, 0xF0}}},
    {eSurfaceFormat_R8, {{255}, {255}, {0xFF}}, {{0}, {0}, {0}}},
    {eSurfaceFormat_RG8, {{255}, {255}, {0xFF, 0}}, {{0xFF00}, {0xFF00}, {0, 0xFF}}},
    {eSurfaceFormat_R16F, {{1, 0, 0, 0}, {1, 0, 0}, {0, 0x3C}}, {{0, 0, 0, 0}, {0, 0, 0}, {0, 0}}},
    {eSurfaceFormat_R32F, {{1, 0, 0, 0}, {1, 0, 0}, {0, 0, 0x80, 0x3F}}, {{0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}}},
    {eSurfaceFormat_RGBA16F,
     {{1, 0, 0, 1}, {1, 0, 0}, {0, 0x3C, 0, 0, 0, 0, 0, 0x3C}},
     {{0, 1, 1, 1}, {0, 1, 1}, {0, 0, 0, 0x3C, 0, 0x3C, 0, 0x3C}}},
    {eSurfaceFormat_RGBA32F,
     {{1, 0, 0, 1}, {1, 0, 0}, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
     {{0, 1, 1, 1}, {0, 1, 1}, {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}}},
};

// A 4 x 4 surface of each format the device supports, cleared red and, with
// `draw`, an aqua square drawn over its pixel (3, 3), read back by every
// path; then red pixels written into a fresh surface with buffer_set_surface,
// read back, and, with `draw`, drawn onto an rgba8 surface, where they are
// opaque red whatever the format. Returns the formats checked.
int CheckEveryFormatsReadBack(bool draw) {
  SaveArea area;
  // Counts the supported formats only. The callers compare it with the number of table rows, so a
  // format that was skipped cannot pass unnoticed.
  int checked = 0;
  for (const FormatRow& row : kFormatRows) {
    const std::string name = Surface_GetFormatName(row.format);
    SCOPED_TRACE(name);
    if (!Surface_IsFormatSupported(row.format)) continue;
    ++checked;
    const int32_t s = SurfaceOf(Gfx("surface_create", {4, 4, row.format}).result);
    // Clearing and drawing go through the script built-ins here and not the C++ calls the fixtures
    // use, so the built-ins' own path to the surface is covered too.
    Gfx("surface_set_target", {s});
    Gfx("draw_clear_alpha", {0x0000FF, 1});
    if (draw) {
      Gfx("draw_set_colour", {0xFFFF00});
      // The rectangle starts at (2, 2), so it covers (3, 3) and leaves (0, 0) with the clear
      // colour. One surface thus supplies both expected colours.
      Gfx("draw_rectangle", {2, 2, 4, 4, 0});
    }
    Gfx("surface_reset_target", {});

    const int bpp = int(row.red.bytes.size());
    // Sixteen pixels with no padding between rows. The buffer is filled from the surface first and
    // reused below to write pixels the other way.
    const Value buffer = Gfx("buffer_create", {16 * bpp, 0, 1}).result;
    Gfx("buffer_get_surface", {buffer, s, 0});
    struct Place {
      int x, y;
      // A reference into kFormatRows, which has static storage and so outlives each list of
      // places.
      const FormatPixels& want;
    };
    std::vector<Place> places = {{0, 0, row.red}};
    // Without drawing there is no aqua pixel anywhere, so only the cleared corner is checked.
    if (draw) places.push_back({3, 3, row.aqua});
    for (const Place& p : places) {
      SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
      EXPECT_EQ(Numbers(Gfx("surface_getpixel_ext", {s, p.x, p.y}).result), p.want.ext);
      EXPECT_EQ(Numbers(Gfx("surface_getpixel", {s, p.x, p.y}).result), p.want.pixel);
      std::vector<uint8_t> bytes;
      // Rows lie one after another from the top, four pixels each. Pixel (3, 3) is number 3 * 4 +
      // 3 = 15, so with 8 bytes per pixel its bytes are 120 to 127, the last in the buffer.
      for (int i = 0; i < bpp; ++i)
        bytes.push_back(uint8_t(RValue_ToReal(Gfx("buffer_peek", {buffer, (p.y * 4 + p.x) * bpp + i, 1}).result.Raw())));
      EXPECT_EQ(bytes, p.want.bytes);
    }
    const std::string file = name + ".png";
    const std::string errors = Gfx("surface_save", {s, file}).errors;
    // For rgba8 the PNG's decoded bytes and the surface's bytes have the same order, so the same
    // expected bytes serve for the file and for the buffer.
    if (row.format == eSurfaceFormat_RGBA8) {
      int32_t w = 0, h = 0;
      const std::vector<uint8_t> png = area.Read(file.c_str(), &w, &h);
      EXPECT_EQ(png.size(), 4u * 4u * 4u);
      // A file of the wrong size has already been reported by the check above. The empty list then
      // keeps the loop from reading past the end of the data.
      for (const Place& p : png.size() == 64 ? places : std::vector<Place>{}) {
        const size_t at = size_t(p.y * 4 + p.x) * 4;
        EXPECT_EQ(std::vector<uint8_t>(png.begin() + at, png.begin() + at + 4), p.want.bytes);
      }
    } else {
      // The refusal must name the surface's actual format, and it must come before a file is made.
      EXPECT_NE(errors.find("F_SurfaceSave: surface format is " + name + " but must be surface_rgba8unorm"),
                std::string::npos)
          << errors;
      EXPECT_FALSE(area.Exists(file.c_str()));
    }

    // Written through a buffer, in the format's own bytes.
    for (int i = 0; i < 16 * bpp; ++i) Gfx("buffer_poke", {buffer, i, 1, row.red.bytes[size_t(i % bpp)]});
    // The buffer now holds sixteen copies of the red pixel's bytes, the index i % bpp starting the
    // pattern again at each pixel. The target is a new surface, so red found in it can only have
    // come from the buffer.
    const int32_t written = SurfaceOf(Gfx("surface_create", {4, 4, row.format}).result);
    Gfx("buffer_set_surface", {buffer, written, 0});
    EXPECT_EQ(Numbers(Gfx("surface_getpixel_ext", {written, 1, 1}).result), row.red.ext);
    if (draw) {
      // Created without a format argument, and read below as an rgba8 surface. Clearing it to
      // opaque black first means that the red must come from the draw.
      const int32_t shown = SurfaceOf(Gfx("surface_create", {4, 4}).result);
      Gfx("surface_set_target", {shown});
      Gfx("draw_clear_alpha", {0, 1});
      Gfx("draw_surface", {written, 0, 0});
      Gfx("surface_reset_target", {});
      // Sampling a texture supplies 0 for missing colour channels and 1 for missing alpha, so an
      // r16f pixel draws as opaque red even though surface_getpixel_ext gives its alpha as 0.
      EXPECT_EQ(Gfx("surface_getpixel_ext", {shown, 1, 1}).result.Number(), double(0xFF0000FFu));
    }
    // Buffers are deleted on each round. The surfaces are left for the fixture, whose TearDown
    // frees all that exist.
    Gfx("buffer_delete", {buffer});
  }
  return checked;
}

TEST_F(SurfaceBuiltinPixels, EveryFormatReadsBackTheColourDrawnByEveryPath) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  // Eight is the number of rows in kFormatRows. An unsupported format makes this test fail, unlike
  // the tests above, which skip what the device lacks.
  EXPECT_EQ(CheckEveryFormatsReadBack(true), 8);
}

// ---------------------------------------------------------------------------
// The recording device.

class SurfaceBuiltins : public RecordedFrame {
 protected:
  void SetUp() override {
    // The base class goes first: the cameras and surfaces set up below need its device and frame.
    RecordedFrame::SetUp();
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    // Surfaces left over from earlier tests are dropped, so a test may rely on none existing, as
    // the count of 0 after the refusals does.
    Surface_FreeAll();
    Surface_ResetTargets();
  }
  void TearDown() override {
    // The same order as in the OpenGL fixture: unbind, free, release the cameras, and only then
    // let the base class end the device.
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
    RecordedFrame::TearDown();
  }
};

TEST_F(SurfaceBuiltins, EveryFormatReadsBackTheColourClearedByEveryPath) {
  // These draws change no pixels, so the aqua square and the draw onto an rgba8 surface are left
  // out. Clearing, reading, saving and writing through a buffer are still checked for all eight
  // formats.
  EXPECT_EQ(CheckEveryFormatsReadBack(false), 8);
}

TEST_F(SurfaceBuiltins, RefusalsGiveTheirMessagesAndChangeNothing) {
  // Surface 0 does not exist here, yet resizing it to 0 x 10 or 8193 x 10 must complain about the
  // dimensions, so the size is checked before the surface is looked up. Surface 999 with a valid
  // size then gets the message about existence.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* message;
  } cases[] = {
      {"surface_create", {0, 10}, "Can't create a surface with either a width or height with a value less than or equal to zero"},
      {"surface_create", {10, 10, 7}, "Surface can't be created with format 7"},
      // Pixels past what one block a script sizes may take (4 GiB, 512 MiB
      // more than the bound), refused before anything is made.
      {"surface_create", {16384, 16384, double(eSurfaceFormat_RGBA32F)},
       "surface_create: a surface of 16384 x 16384 pixels of surface_rgba32float needs more memory than a surface "
       "may take"},
      {"surface_create", {16384, 8193, double(eSurfaceFormat_RGBA16F)},
       "surface_create: a surface of 16384 x 8193 pixels of surface_rgba16float needs more memory than a surface may "
       "take"},
      {"surface_resize", {0, 8193, 10}, "Invalid surface dimensions"},
      {"surface_resize", {0, 0, 10}, "Invalid surface dimensions"},
      {"surface_resize", {999, 10, 10}, "Surface does not exist"},
      {"surface_get_width", {999}, "Trying to use non-existing surface."},
      {"draw_surface_part", {999, 0, 0, 1, 1, 0, 0}, "Trying to use non-existing surface."},
      {"surface_copy", {999, 0, 0, 999}, "Trying to use non-existing surface."},
      {"surface_create_ext", {"a", 1, 1}, "surface_create_ext() not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.message);
    const builtintest::CallResult r = Gfx(c.name, c.args);
    // A substring search, because the collected error text may hold more than the message itself.
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
  // Counted after every case has run, so a refusal that had already made part of a surface would
  // show here.
  EXPECT_EQ(Surface_CountExisting(), 0);
  EXPECT_EQ(Gfx("surface_create_ext", {"a", 1, 1}).result.Number(), -1);
}

TEST_F(SurfaceBuiltins, ResizeFreeAndTheTargetStack) {
  const int32_t s = SurfaceOf(Gfx("surface_create", {8, 8}).result);
  ASSERT_TRUE(Surface_Exists(s));
  // 8192 is accepted where 8193 is refused above, which makes it the largest side a resize takes.
  // The surface keeps its id through both resizes.
  EXPECT_EQ(Gfx("surface_resize", {s, 8192, 8192}).result.Number(), 1);
  EXPECT_EQ(Surface_GetWidth(s), 8192);
  EXPECT_EQ(Gfx("surface_resize", {s, 8, 8}).result.Number(), 1);

  // The application surface only records the size the renderer applies later.
  const int32_t savedApp = g_ApplicationSurface;
  // No surface has this id. The resize succeeds all the same because it matches the application
  // surface, for which only the wanted size is noted.
  g_ApplicationSurface = 12345;
  EXPECT_EQ(Gfx("surface_resize", {12345, 300, 200}).result.Number(), 1);
  EXPECT_TRUE(GR_GetApplicationSurfaceSettings().resizePending);
  EXPECT_EQ(GR_GetApplicationSurfaceSettings().pendingWidth, 300);
  // The request is withdrawn, and the global id put back, before anything could act on a resize
  // meant for a made-up surface.
  GR_GetApplicationSurfaceSettings().resizePending = false;
  g_ApplicationSurface = savedApp;

  EXPECT_EQ(Gfx("surface_set_target", {s}).result.Number(), 1);
  EXPECT_EQ(Gfx("surface_get_target", {}).result.Number(), s);
  // Freeing a bound surface is refused with a message and leaves it intact. Once the target is
  // reset, the same call goes through.
  EXPECT_NE(Gfx("surface_free", {s}).errors.find("Surface in use via surface_set_target()"), std::string::npos);
  EXPECT_TRUE(Surface_Exists(s));
  EXPECT_EQ(Gfx("surface_reset_target", {}).result.Number(), 1);
  // A negative id is ignored without an error.
  EXPECT_EQ(Gfx("surface_free", {-1}).errors, "");
  EXPECT_EQ(Gfx("surface_free", {s}).errors, "");
  EXPECT_FALSE(Surface_Exists(s));
  EXPECT_EQ(Gfx("surface_exists", {s}).result.Number(), 0);
}

// surface_copy_part copies one to one and draws only what lands in the
// destination: places and sizes anywhere in the int32 range (the sanitizer
// build sees any overflow on the way) give the part of the destination the
// copy covers and the source pixels at its edges. A negative size covers the
// pixels before the corner. surface_getpixel_ext at the same places reads the
// destination's pixel inside it and 0 outside.
TEST_F(SurfaceBuiltins, CopyPartAtTheInt32EdgesCoversOnlyTheDestination) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const int32_t dest = SurfaceOf(Gfx("surface_create", {8, 8}).result);
  const int32_t src = SurfaceOf(Gfx("surface_create", {4, 4}).result);
  ASSERT_TRUE(Surface_SetTarget(0, dest));
  // A known colour for the reads at the end of each case. The copies are only recorded and change
  // no pixels, so it stays the same throughout.
  GR_D3D_Clear(0xFF336699u, 1.0f, 3);
  ASSERT_TRUE(Surface_ResetTarget());
  struct Case {
    const char* what;
    // The arguments of surface_copy_part in its own order: destination place, source place, size.
    int32_t x, y, sx, sy, w, h;
    // The destination rectangle covered (left == right: nothing drawn) and
    // the source pixels at its top-left and bottom-right corners.
    int32_t left, top, right, bottom;
    // In source pixels and not clipped to the source. For "larger than both surfaces" the copy at
    // (3, 5) is cut to 5 x 3 pixels, so the source runs from (1, 1) to (6, 4). A width of -4 from
    // source 0 starts at -4. They are doubles because kMax + 8 does not fit an int32.
    double u0, v0, u1, v1;
  } const cases[] = {
      {"the whole source at the corner", 0, 0, 0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4},
      {"one pixel up and left", -1, -1, 0, 0, 4, 4, 0, 0, 3, 3, 1, 1, 4, 4},
      {"larger than both surfaces", 3, 5, 1, 1, 100, 100, 3, 5, 8, 8, 1, 1, 6, 4},
      {"the largest sizes", 2, 2, 0, 0, kMax, kMax, 2, 2, 8, 8, 0, 0, 6, 6},
      {"a negative size", 4, 4, 0, 0, -4, -4, 0, 0, 4, 4, -4, -4, 0, 0},
      {"size -1", 1, 0, 0, 0, -1, 4, 0, 0, 1, 4, -1, 0, 0, 4},
      {"the most negative width, to the right edge", 8, 0, 0, 0, kMin, 4, 0, 0, 8, 4, -8, 0, 0, 4},
      {"the most negative width, left of the surface", -1, 0, 0, 0, kMin, 4, 0, 0, 0, 0, 0, 0, 0, 0},
      {"the largest place", kMax, kMax, 0, 0, kMax, kMax, 0, 0, 0, 0, 0, 0, 0, 0},
      {"the most negative place", kMin, 0, 0, 0, kMax, 4, 0, 0, 0, 0, 0, 0, 0, 0},
      {"everything most negative", kMin, kMin, kMin, kMin, kMin, kMin, 0, 0, 0, 0, 0, 0, 0, 0},
      {"a source far right", 0, 0, kMax, kMax, 8, 8, 0, 0, 8, 8, kMax, kMax, kMax + 8.0, kMax + 8.0},
      {"a source far left, ending before it", 0, 0, kMin, 0, -1, 4, 0, 0, 0, 0, 0, 0, 0, 0},
      {"zero width", 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0},
      {"zero height", 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  // Allows 0.001 or a millionth of the wanted value, whichever is larger. Near 2^31 neighbouring
  // floats are 128 or more apart, so a fixed small tolerance would fail there; the relative one
  // allows about 2147.
  const auto near = [](double got, double want) { return std::abs(got - want) <= std::max(1e-3, std::abs(want) * 1e-6); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty recording, so the vertices read below belong to its own copy.
    rec->ClearRecording();
    EXPECT_EQ(Gfx("surface_copy_part", {dest, c.x, c.y, src, c.sx, c.sy, c.w, c.h}).errors, "");
    const std::vector<RecordedTexVertex> quad = RecordedTexturedVertices(rec);
    if (c.left == c.right) {
      EXPECT_TRUE(quad.empty());
    } else if (quad.size() != 6) {
      // Reported without leaving the test, so the remaining cases still run. Six vertices are the
      // two triangles of one quad.
      ADD_FAILURE() << quad.size() << " vertices drawn";
    } else {
      // Finds the corners whatever order the vertices were recorded in: x + y is smallest at the
      // top left and largest at the bottom right. For the quad from (3, 5) to (8, 8) the four sums
      // are 8, 13, 11 and 16. A corner shared by both triangles occurs twice with the same data,
      // so either copy will do.
      const auto [first, last] = std::minmax_element(
          quad.begin(), quad.end(), [](const RecordedTexVertex& a, const RecordedTexVertex& b) {
            return a.x + a.y < b.x + b.y;
          });
      EXPECT_EQ(first->x, c.left);
      EXPECT_EQ(first->y, c.top);
      EXPECT_EQ(last->x, c.right);
      EXPECT_EQ(last->y, c.bottom);
      // Texture coordinates are fractions of the source, which is 4 x 4, so multiplying by 4 turns
      // them back into source pixels.
      EXPECT_TRUE(near(first->u * 4.0, c.u0) && near(first->v * 4.0, c.v0)) << first->u * 4 << ", " << first->v * 4;
      EXPECT_TRUE(near(last->u * 4.0, c.u1) && near(last->v * 4.0, c.v1)) << last->u * 4 << ", " << last->v * 4;
    }
    const bool inside = c.x >= 0 && c.y >= 0 && c.x < 8 && c.y < 8;
    EXPECT_EQ(Gfx("surface_getpixel_ext", {dest, c.x, c.y}).result.Number(), inside ? double(0xFF336699u) : 0.0);
  }
}

// A sprite of two frames on a 64 x 32 page: the second frame's entry is
// registered with the live entries, as the sprite layer registers its own.
class TextureBuiltins : public SurfaceBuiltins {
 protected:
  void SetUp() override {
    SurfaceBuiltins::SetUp();
    // A white page, 4 bytes per pixel. These tests check coordinates and handles and never look at
    // the colours.
    std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
    slot = Texture_CreateFromPixels(64, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(slot, 0);
    entries[0] = TexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(slot)};
    // Takes 8 x 16 pixels at (16, 8) on the page, placed at offset (2, 1) within an original frame
    // of 16 x 32. All of these differ from the first entry's plain values, so mixing up frames or
    // fields changes the result.
    entries[1] = TexturePageEntry{16, 8, 8, 16, 2, 1, 8, 16, 16, 32, int16_t(slot)};
    sprite.m_type = SPRITE_TYPE_BITMAP;
    sprite.m_numb = 2;
    sprite.m_width = 16;
    sprite.m_height = 32;
    sprite.m_pName = "spr_test";
    // The sprite points at entries the fixture owns and at a string literal; it owns neither, and
    // TearDown has to detach both.
    sprite.m_ppTPE = {&entries[0], &entries[1]};
    Sprite_SetSlot(kIndex, &sprite);
    // Only the second entry gets a handle here.
    handle = TextureEntry_Register(&entries[1]);
  }
  void TearDown() override {
    // Undone in reverse: the handle goes while its entry is still alive, the slot stops pointing
    // at the sprite, and the borrowed pointers are taken out before the sprite is destroyed.
    TextureEntry_Unregister(&entries[1]);
    Sprite_SetSlot(kIndex, nullptr);
    sprite.m_ppTPE.clear();
    sprite.m_pName = nullptr;
    // The texture is freed while the device is still running; the base class ends it next.
    Texture_Free(slot);
    SurfaceBuiltins::TearDown();
  }
  static constexpr int32_t kIndex = 0;
  int32_t slot = -1;
  TexturePageEntry entries[2];
  CSprite sprite;
  TextureHandle handle = kNoTexture;
};

TEST_F(TextureBuiltins, UvsOfAKnownEntryAndTheDefaultForMadeUpHandles) {
  // Left, top, right and bottom as fractions of the 64 x 32 page, where right is (16 + 8) / 64 and
  // bottom (8 + 16) / 32. Then come the offset in pixels and the share of the original frame the
  // entry covers, 8 of 16 across and 16 of 32 down.
  const std::vector<double> second = {16.0 / 64, 8.0 / 32, 24.0 / 64, 24.0 / 32, 2, 1, 8.0 / 16, 16.0 / 32};
  EXPECT_EQ(Numbers(Gfx("sprite_get_uvs", {kIndex, 1}).result), second);
  EXPECT_EQ(Numbers(Gfx("sprite_get_uvs", {kIndex, 3}).result), second);  // frame 3 of 2 is frame 1
  EXPECT_EQ(Numbers(Gfx("texture_get_uvs", {Value::Int64(handle)}).result), second);
  // The sprite hands out the same handle the registration returned, so both ways to an entry
  // agree.
  EXPECT_EQ(Gfx("sprite_get_texture", {kIndex, 1}).result.Raw()->v64, handle);

  // The whole texture, no offset and nothing trimmed: what an unknown handle gets in place of an
  // error.
  const std::vector<double> defaults = {0, 0, 1, 1, 0, 0, 1, 1};
  // A negative number, a large one, the number next to a real handle, one in the handle range that
  // was never registered, and the address of a live entry. The last shows that even a correct
  // pointer is not accepted as a handle.
  const std::vector<Value> forged = {Value(-1), Value(0x7FFFFFF0), Value::Int64(handle + 1),
                                     Value::Int64(kTextureEntryHandleBase + 77),
                                     Value::Int64(int64_t(reinterpret_cast<intptr_t>(&entries[1])))};
  for (const Value& v : forged) {
    SCOPED_TRACE(v.Raw()->v64);
    EXPECT_EQ(Numbers(Gfx("texture_get_uvs", {v}).result), defaults);
    EXPECT_EQ(Gfx("texture_get_width", {v}).result.Number(), 1);
    EXPECT_EQ(Gfx("texture_get_height", {v}).result.Number(), 1);
    EXPECT_EQ(Gfx("texture_preload", {v}).errors, "");
    EXPECT_EQ(Gfx("texture_set_priority", {v, 3}).errors, "");
  }
  // Only the type changes and no skeleton record is set, so the refusal must follow from the type
  // alone.
  sprite.m_type = SPRITE_TYPE_SKELETON;
  EXPECT_NE(Gfx("sprite_get_uvs", {kIndex, 0}).errors.find("sprite_get_uvs: not supported for vector sprites"),
            std::string::npos);
}

// A frame that is no integer (NaN, the infinities, past the range) reads as
// a negative one: with no instance, frame 0.
TEST_F(TextureBuiltins, UvsOfFramesThatAreNoIntegers) {
  const std::vector<double> first = Numbers(Gfx("sprite_get_uvs", {kIndex, 0}).result);
  // Without this, an empty reference result would let every frame below match another empty
  // result.
  ASSERT_EQ(first.size(), 8u);
  // Converting a double outside the target range, or a NaN, to an integer is undefined in C++, so
  // these must be caught before any cast. 2147483648.0 is one past INT32_MAX.
  for (double frame : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, 2147483648.0}) {
    SCOPED_TRACE(frame);
    const auto r = Gfx("sprite_get_uvs", {kIndex, frame});
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(Numbers(r.result), first);
  }
}

TEST_F(TextureBuiltins, SpriteInfoOfABitmapSprite) {
  const Value info = Gfx("sprite_get_info", {kIndex}).result;
  // Fatal, because the object pointer read next is only meaningful for this kind.
  ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
  TGObjectBase* object = info.Raw()->pObj;
  auto member = [object](const char* name) { return object->FindVarByName(name); };
  ASSERT_NE(member("width"), nullptr);
  EXPECT_EQ(member("width")->val, 16);
  EXPECT_EQ(member("num_subimages")->val, 2);
  EXPECT_STREQ(RValue_GetCString(member("name")), "spr_test");
  EXPECT_FALSE(object->HasVar("num_atlas"));  // bitmap: no skeleton members
  ASSERT_NE(member("messages"), nullptr);
  // The member exists but holds undefined, which differs from num_atlas above, which is absent
  // altogether.
  EXPECT_EQ(RValue_GetKind(member("messages")), uint32_t(VALUE_UNDEFINED));
  const RValue* frames = member("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_GetKind(frames), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(frames->pRefArray->Length(), 2);
  // The second frame's values come from entries[1]: x is 16 and the original height 32.
  TGObjectBase* second = frames->pRefArray->ElementAt(1)->pObj;
  EXPECT_EQ(second->FindVarByName("x")->val, 16);
  EXPECT_EQ(second->FindVarByName("original_height")->val, 32);
  // No sprite is in slot 57, so the result is undefined and not an object with empty members.
  EXPECT_EQ(Gfx("sprite_get_info", {57}).result.Kind(), uint32_t(VALUE_UNDEFINED));
}

// A skeleton sprite's info: its atlas, then its data's animations, skins,
// bones and slots, each slot with every attachment its skins give it.
TEST_F(SurfaceBuiltins, SpriteInfoOfASkeletonSprite) {
  SkeletonTextSpec spec;
  spec.bones = {{"root"}, {"arm", "root", 4, 2, 30}};
  spec.slots = {{"body", "root", "torso"}, {"hand", "arm", ""}};
  // Only the second slot gets a dark colour, so the checks below see one slot with the dark
  // members and one without.
  spec.slots[1].dark = "ff0000";
  // "fist" is given to the hand by both skins and "glove" by one, which sets up the check for
  // duplicates at the end.
  spec.attachments = {{"default", "body", "torso", "region", "", 0, 0, 0, 16, 16},
                      {"default", "hand", "fist", "region", "torso", 0, 0, 0, 8, 8},
                      {"gloves", "hand", "glove", "region", "torso", 0, 0, 0, 8, 8},
                      {"gloves", "hand", "fist", "region", "torso", 0, 0, 0, 8, 8}};
  spec.animations = {SkeletonAnimationSpec{"wave", 1.0f, {}}};
  const std::string atlas = makeAtlasText({{"page.png", 32, 32, {{"torso", 0, 0, 16, 16}}}});
  const std::vector<uint8_t> block = makeSkeletonBlock(1, makeSkeletonJson(spec), atlas, {{32, 32, 0}});
  auto* record = new CSkeletonSprite();
  int32_t j, a;
  // The loader takes two int32 fields from the block, at bytes 8 and 12, and the data that starts
  // at byte 28. memcpy reads them without asking for an aligned address.
  std::memcpy(&j, block.data() + 8, 4);
  std::memcpy(&a, block.data() + 12, 4);
  ASSERT_TRUE(record->LoadSinglePage(block.data() + 28, j, a, 0, 32, 32)) << record->GetError();
  // Changed on the loaded data, so the info has to report what the record holds now. The root bone
  // is left alone and serves as the case with zeros.
  skeletal::BoneData& armData = *record->data->bones[1];
  armData.shearX = 12;
  armData.shearY = -3;
  armData.transformMode = skeletal::TransformMode::NoRotationOrReflection;
  CSprite sprite;
  sprite.m_type = SPRITE_TYPE_SKELETON;
  sprite.m_pSkeletonData = record;
  Sprite_SetSlot(0, &sprite);
  const Value info = Gfx("sprite_get_info", {0}).result;
  ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
  TGObjectBase* object = info.Raw()->pObj;
  const auto texts = [](const RValue* array) {
    std::vector<std::string> out;
    // A missing member or one that is no array gives an empty list, so the comparison fails
    // instead of following a bad pointer.
    for (int32_t i = 0; array && RValue_GetKind(array) == VALUE_ARRAY && i < array->pRefArray->Length(); ++i)
      out.push_back(RValue_GetCString(array->pRefArray->ElementAt(i)));
    return out;
  };
  EXPECT_EQ(object->FindVarByName("num_atlas")->val, 1);
  EXPECT_EQ(texts(object->FindVarByName("animation_names")), (std::vector<std::string>{"wave"}));
  EXPECT_EQ(texts(object->FindVarByName("skin_names")), (std::vector<std::string>{"default", "gloves"}));
  const RValue* bones = object->FindVarByName("bones");
  ASSERT_NE(bones, nullptr);
  ASSERT_EQ(bones->pRefArray->Length(), 2);
  TGObjectBase* root = bones->pRefArray->ElementAt(0)->pObj;
  TGObjectBase* arm = bones->pRefArray->ElementAt(1)->pObj;
  // A bone without a parent still has the member, holding undefined.
  EXPECT_EQ(RValue_GetKind(root->FindVarByName("parent")), uint32_t(VALUE_UNDEFINED));
  EXPECT_STREQ(RValue_GetCString(arm->FindVarByName("parent")), "root");
  EXPECT_EQ(arm->FindVarByName("rotation")->val, 30);
  EXPECT_EQ(arm->FindVarByName("index")->val, 1);
  struct Shear {
    TGObjectBase* bone;
    double x, y, mode;
  } const shears[] = {{root, 0, 0, 0}, {arm, 12, -3, 2}};
  // The transform mode is reported as a number: 2 for the mode set on the arm, 0 for the untouched
  // root.
  for (const Shear& b : shears) {
    EXPECT_EQ(b.bone->FindVarByName("shear_x")->val, b.x);
    EXPECT_EQ(b.bone->FindVarByName("shear_y")->val, b.y);
    EXPECT_EQ(b.bone->FindVarByName("transform_mode")->val, b.mode);
  }
  const RValue* slots = object->FindVarByName("slots");
  ASSERT_NE(slots, nullptr);
  ASSERT_EQ(slots->pRefArray->Length(), 2);
  TGObjectBase* body = slots->pRefArray->ElementAt(0)->pObj;
  TGObjectBase* hand = slots->pRefArray->ElementAt(1)->pObj;
  EXPECT_STREQ(RValue_GetCString(body->FindVarByName("attachment")), "torso");
  EXPECT_FALSE(body->HasVar("dark_red"));  // no dark colour
  EXPECT_EQ(texts(body->FindVarByName("attachments")), (std::vector<std::string>{"torso"}));
  EXPECT_STREQ(RValue_GetCString(hand->FindVarByName("bone")), "arm");
  // The dark colour ff0000 comes out as separate channels from 0 to 1, so red is 1 and green 0.
  EXPECT_EQ(hand->FindVarByName("dark_red")->val, 1);
  EXPECT_EQ(hand->FindVarByName("dark_green")->val, 0);
  // "fist" in both skins is listed once, in the first skin's place.
  EXPECT_EQ(texts(hand->FindVarByName("attachments")), (std::vector<std::string>{"fist", "glove"}));
  // The slot is emptied first, since the sprite is a local variable and must not stay reachable
  // once it is freed and gone.
  Sprite_SetSlot(0, nullptr);
  sprite.Free();
}

TEST_F(SurfaceBuiltins, TextureGlobalScaleTakesPowersOfTwoOnly) {
  // The scale is global and outlasts the test, so it is put back at the end.
  const int32_t saved = Image_GetGlobalTextureScale();
  // 3 is positive but no power of two; 0 and -2 are not positive. A refused value must leave the
  // old scale in place.
  for (int bad : {3, 0, -2}) {
    EXPECT_NE(Gfx("texture_global_scale", {bad}).errors.find("positive power of 2"), std::string::npos) << bad;
    EXPECT_EQ(Image_GetGlobalTextureScale(), saved);
  }
  Gfx("texture_global_scale", {4});
  EXPECT_EQ(Image_GetGlobalTextureScale(), 4);
  Image_SetGlobalTextureScale(saved);
}

// ---------------------------------------------------------------------------
// Screen saves: a 64 x 64 window on the recording device.

class ScreenSave : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    // The window has the same 64 x 64 size as the device, so a part's coordinates can be compared
    // directly with the window's edges.
    MakeWindow(64, 64);
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
    Start_Frame();
    // Half transparent on screen; saved images are opaque.
    GR_D3D_Clear(0x80336699u, 1.0f, 3);
  }
};

TEST_F(ScreenSave, PartsAreCutToTheWindowAndSavedOpaque) {
  SaveArea area;
  // A part from -10 and 50 wide ends at 40, so 40 columns remain. One from 60 and 10 wide ends at
  // 70 and is cut at 64, leaving 4. A part starting at 100 has nothing inside the window.
  const struct {
    const char* file;
    int x, y, w, h;
    int32_t wantW, wantH;  // 0: nothing saved
  } cases[] = {
      {"left.png", -10, 0, 50, 50, 40, 50},
      {"inside.png", 4, 4, 8, 6, 8, 6},
      {"bottom.png", 60, 60, 10, 10, 4, 4},
      {"outside.png", 100, 0, 10, 10, 0, 0},
      {"empty.png", 0, 0, 0, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A part with nothing to save is not an error; it only writes no file.
    EXPECT_EQ(Gfx("screen_save_part", {c.file, c.x, c.y, c.w, c.h}).errors, "");
    if (c.wantW == 0) {
      EXPECT_FALSE(area.Exists(c.file));
      continue;
    }
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> pixels = area.Read(c.file, &w, &h);
    ASSERT_EQ(pixels.size(), size_t(c.wantW) * size_t(c.wantH) * 4);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    bool opaque = true;
    // Alpha is the fourth byte of each pixel. One that kept the 0x80 of the clear colour would
    // make this false.
    for (size_t i = 3; i < pixels.size(); i += 4) opaque = opaque && pixels[i] == 0xFF;
    EXPECT_TRUE(opaque);
    // The first byte is still red at its full 0x99, so making the image opaque did not scale the
    // colour by the old alpha.
    EXPECT_EQ(pixels[0], 0x99);
  }
}

}  // namespace surface_builtins_test
