// Filled rectangles on headless OpenGL, and draw_getpixel reading them back: with the (1, 1) offset on the corner
// passed second and 0.01 on whole right and bottom edges, a rectangle covers
// exactly the pixels from its first corner to its second, both included, when
// passed top-left first; passed the other way round it loses a pixel on each
// side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_Function.h"
#include "DeviceFixture.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "functions/BuiltinFixture.h"

namespace pixels_primitive_test {

[[maybe_unused]] const bool kPrimitiveRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 16, kHeight = 16;

class PrimitivePixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    GR_Draw_Set_Colour(0xFFFFFF);
    devicefixture::Renderer::TearDown();
  }
  std::vector<uint32_t> ScreenPixels() {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kWidth, kHeight);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size() * 4);
    MemoryManager_Free(block);
    return pixels;
  }
};

TEST_F(PrimitivePixels, FilledRectanglesCoverExactlyTheirPixels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  Graphics_SetDrawDepth(0);
  GR_Draw_Set_Alpha(1);

  struct Case {
    float x1, y1, x2, y2;
    int first, last;  // pixels covered on both axes
  };
  const Case cases[] = {{0, 0, 9, 9, 0, 9}, {9, 9, 0, 0, 1, 8}, {3, 3, 3, 3, 3, 3}};
  for (const Case& c : cases) {
    GR_Draw_Clear(0xFF000000u);
    GR_Draw_Set_Colour(0x0000FF);
    GR_Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, 0);
    VertexBuilder_Flush();
    const std::vector<uint32_t> pixels = ScreenPixels();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= c.first && x <= c.last && y >= c.first && y <= c.last;
        ASSERT_EQ(pixels[size_t(y * kWidth + x)], inside ? 0xFF0000FFu : 0xFF000000u)
            << "(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ") at " << x << ", " << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The built-ins: a clear with alpha read back under room coordinates (no
// room: rounded to the nearest pixel), the colour alone and with its alpha.

using builtintest::Value;

// Registers a family unless one of its names is already there.
void RegisterFamily(const char* name, void (*registerFamily)()) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) registerFamily();
}

double CallNumber(const char* name, std::vector<Value> args) {
  Value result;
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    ADD_FAILURE() << "no built-in named " << name;
    return -1;
  }
  std::vector<RValue*> argv;
  for (Value& v : args) argv.push_back(v.Raw());
  Function_CallByIndex(nullptr, nullptr, result.Raw(), int32_t(argv.size()), id, argv.data());
  return result.Kind() == VALUE_REAL ? result.Number() : -1;
}

TEST_F(PrimitivePixels, ClearAlphaThenGetPixel) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  RegisterFamily("draw_getpixel", GraphicsGetPixel_RegisterFunctions);
  RegisterFamily("draw_clear", GraphicsShape_RegisterFunctions);
  RegisterFamily("draw_set_colour", GraphicsColour_RegisterFunctions);
  Start_Frame();
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  Graphics_SetDrawDepth(0);
  CallNumber("draw_set_alpha", {1});
  CallNumber("draw_clear_alpha", {0x336699, 0.5});
  CallNumber("draw_set_colour", {0xFF0000});
  CallNumber("draw_rectangle", {3, 3, 3, 3, Value::Bool(false)});
  const struct {
    const char* name;
    double x, y;
    double pixel;
  } cases[] = {
      {"draw_getpixel", 8, 8, 0x336699},
      {"draw_getpixel_ext", 8, 8, double(0x7F336699u)},
      {"draw_getpixel", 3, 3, 0xFF0000},
      {"draw_getpixel", 2.6, 3.4, 0xFF0000},
      {"draw_getpixel_ext", 3, 3, double(0xFFFF0000u)},
      {"draw_getpixel", 4, 3, 0x336699},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallNumber(c.name, {c.x, c.y}), c.pixel) << c.name << " " << c.x << ", " << c.y;
  }
  GR_Draw_Set_Alpha(1);
}

}  // namespace pixels_primitive_test
