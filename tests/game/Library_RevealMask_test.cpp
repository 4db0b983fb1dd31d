// The reveal mask on headless OpenGL: rmask_write clears exactly the alpha
// of its rectangle and then paints the mask, rmask_enable draws a picture
// only where the mask is, and both put the normal state back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Draw/Draw_Colour.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "Run/Run_StartUp.h"
#include "library/Library.h"
#include "renderer/DeviceFixture.h"
#include "support/CaptureConsoles.h"

namespace library_reveal_mask_test {
namespace {

[[maybe_unused]] const bool kRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 128, kHeight = 240;

struct Rgba {
  int r, g, b, a;
};

class RevealMaskTest : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    if (Function_GetCount() == 0) {
      CaptureConsoles quiet;
      InitCSLFunctions();
    }
  }
  void TearDown() override {
    GR_Draw_Set_Colour(0xFFFFFF);
    GR_Draw_Set_Alpha(1.0f);
    devicefixture::Renderer::TearDown();
  }

  // A started frame cleared to opaque grey, or false (the case skips).
  bool StartFrame() {
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kWidth, kHeight)) return false;
    Start_Frame();
    GR_D3D_Clear(0xFF404040u, 1.0f, 3);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    return g_ScreenTarget != nullptr;
  }
  std::vector<uint32_t> Screen() {
    VertexBuilder_Flush();
    return ScreenPixels(kWidth, kHeight);
  }
  static Rgba At(const std::vector<uint32_t>& pixels, int x, int y) {
    const uint32_t c = pixels[size_t(y * kWidth + x)];
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int(c >> 24)};
  }
  gs::Ctx c{nullptr, nullptr};
};

TEST_F(RevealMaskTest, TheMaskClearsItsRectangleAndShowsThePictureThroughIt) {
  if (!StartFrame()) GTEST_SKIP() << "no headless OpenGL device";
  c.Run(csl_Script_rmask_write, true, 10, 20, 110, 220);
  std::vector<uint32_t> pixels = Screen();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 10 && x <= 110 && y >= 20 && y <= 220;
      const Rgba p = At(pixels, x, y);
      ASSERT_EQ(p.a, inside ? 0 : 255) << x << "," << y;
      ASSERT_EQ(p.r, 0x40) << x << "," << y;  // colours are kept
    }
  }
  // Painting the mask: a red shape at alpha 1 sets the alpha, not the colour.
  GR_Draw_Set_Colour(0x0000FF);
  GR_Draw_Rectangle(20, 30, 39, 49, false);
  pixels = Screen();
  EXPECT_EQ(At(pixels, 25, 35).a, 255);
  EXPECT_EQ(At(pixels, 25, 35).r, 0x40);
  EXPECT_EQ(At(pixels, 50, 60).a, 0);

  // Drawing through the mask: the picture shows where the alpha is 1 only.
  c.Run(csl_Script_rmask_write, false);
  c.Run(csl_Script_rmask_enable, true);
  GR_Draw_Set_Colour(0x00FF00);
  GR_Draw_Rectangle(15, 25, 60, 70, false);
  pixels = Screen();
  EXPECT_EQ(At(pixels, 25, 35).g, 255);  // revealed
  EXPECT_EQ(At(pixels, 25, 35).r, 0);
  EXPECT_EQ(At(pixels, 50, 60).g, 0x40);  // masked: unchanged
  EXPECT_EQ(At(pixels, 50, 60).a, 0);

  // Back to normal blending with the alpha test off: a half-transparent
  // shape blends by its own alpha over the masked area too.
  c.Run(csl_Script_rmask_enable, false);
  GR_Draw_Set_Colour(0xFF0000);
  GR_Draw_Set_Alpha(0.5f);
  GR_Draw_Rectangle(45, 55, 55, 65, false);
  pixels = Screen();
  EXPECT_NEAR(At(pixels, 50, 60).b, 0x40 / 2 + 128, 2);
}

}  // namespace
}  // namespace library_reveal_mask_test
