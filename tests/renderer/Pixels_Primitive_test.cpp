// Filled rectangles on headless OpenGL: with the (1, 1) offset on the corner
// passed second and 0.01 on whole right and bottom edges, a rectangle covers
// exactly the pixels from its first corner to its second, both included, when
// passed top-left first; passed the other way round it loses a pixel on each
// side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "Graphics/Graphics_Colour.h"
#include "Graphics/Graphics_Depth.h"
#include "Graphics/Graphics_Primitive.h"
#include "Graphics_API/DirectX11/D3D_Matrix.h"
#include "Graphics_API/DirectX11/D3D_ReadBack.h"
#include "Graphics_API/DirectX11/D3D_Stages.h"
#include "Graphics_API/DirectX11/D3D_Texture.h"
#include "Graphics_API/DirectX11/D3D_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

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

}  // namespace pixels_primitive_test
