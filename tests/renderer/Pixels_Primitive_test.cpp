// Filled rectangles on headless OpenGL, and draw_getpixel reading them back: with the (1, 1) offset on the corner
// passed second and 0.01 on whole right and bottom edges, a rectangle covers
// exactly the pixels from its first corner to its second, both included, when
// passed top-left first; passed the other way round it loses a pixel on each
// side. One-colour circles across the target's edge, batched beside the
// others, draw exactly the pixels of every circle drawn on its own in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_Function.h"
#include "DeviceFixture.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_Colour.h"
#include "Graphics/Graphics_Depth.h"
#include "Graphics/Graphics_Primitive.h"
#include "Graphics_API/DirectX11/D3D_Matrix.h"
#include "Graphics_API/DirectX11/D3D_ReadBack.h"
#include "Graphics_API/DirectX11/D3D_RenderState.h"
#include "Graphics_API/DirectX11/D3D_Stages.h"
#include "Graphics_API/DirectX11/D3D_Texture.h"
#include "Graphics_API/DirectX11/D3D_VertexBuilder.h"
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

// The mask's way (blending off, alpha alone written) and blending on, with
// circles inside and across every edge in two colours and at two depths:
// drawn as batched against each circle flushed on its own, the same bytes.
TEST_F(PrimitivePixels, CirclesAcrossTheEdgeBatchedBesideTheOthersDrawTheSamePixels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  constexpr int kSize = 64;
  if (!Start(GPUBackendKind::GL, kSize, kSize)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kSize, kSize, 0);
  const auto pixels = [] {
    std::vector<uint32_t> out(kSize * kSize);
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kSize, kSize);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(out.data(), block, out.size() * 4);
    MemoryManager_Free(block);
    return out;
  };
  for (const bool maskWay : {true, false}) {
    std::vector<uint32_t> shown[2];
    uint64_t draws[2] = {};
    for (int alone = 0; alone < 2; ++alone) {
      GR_D3D_Clear(0xFF102030u, 1.0f, 3);
      const uint64_t before = GR_D3D_GetDevice()->GetStats().draws;
      g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, maskWay ? 0 : 1);
      if (maskWay) g_RenderStateManager.SetRenderState(eRS_ColourWriteEnable, 8);
      // One white inside and one across the left edge, then a blue one over
      // the second: the blue one must land last.
      GR_Draw_Set_Colour(0xFFFFFF);
      GR_Draw_Set_Alpha(1);
      GR_Draw_Circle(30, 30, 5, 0);
      GR_Draw_Circle(3, 20, 6, 0);
      GR_Draw_Set_Colour(0x3060C0);
      GR_Draw_Set_Alpha(0.33f);
      GR_Draw_Circle(9, 20, 6, 0);
      if (alone == 1) VertexBuilder_Flush();
      for (int i = 0; i < 120; ++i) {
        const float x = float((i * 37) % 80) - 8.0f, y = float((i * 53) % 80) - 8.0f;
        const bool second = (i / 7) % 2 == 1;
        GR_Draw_Set_Colour(second ? 0x3060C0 : 0xFFFFFF);
        GR_Draw_Set_Alpha(second ? 0.33f : 1.0f);
        Graphics_SetDrawDepth((i / 17) % 2 == 1 ? 3.0f : 0.0f);
        GR_Draw_Circle(x + 0.3f, y + 0.6f, 4.0f + float(i % 5), 0);
        if (alone == 1) VertexBuilder_Flush();
      }
      VertexBuilder_Flush();
      draws[alone] = GR_D3D_GetDevice()->GetStats().draws - before;
      g_RenderStateManager.SetRenderState(eRS_ColourWriteEnable, 15);
      g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
      Graphics_SetDrawDepth(0);
      GR_Draw_Set_Alpha(1);
      shown[alone] = pixels();
    }
    EXPECT_EQ(draws[1], 123u);
    EXPECT_LT(draws[0], draws[1] / 2) << "the circles across the edge wait beside the batch";
    for (size_t p = 0; p < shown[0].size(); ++p) {
      ASSERT_EQ(shown[0][p], shown[1][p]) << (maskWay ? "alpha only, no blending" : "blending") << " at "
                                          << p % kSize << ", " << p / kSize;
    }
  }
}

}  // namespace pixels_primitive_test
