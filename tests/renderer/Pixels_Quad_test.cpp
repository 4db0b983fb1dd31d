// Textured quads on headless OpenGL: a trimmed page entry, a quarter turn and
// a tiled fill drawn at integer positions land on exactly the pixels their
// texels belong to; and batches of quads sent as quad lists (four vertices a
// quad over the device's index buffer) draw exactly the pixels of the same
// quads sent as triangle lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace pixels_quad_test {

[[maybe_unused]] const bool kQuadRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 32, kHeight = 16;

// Texel (x, y) of the 4 x 4 page: red 10 + 40 x, green 10 + 40 y, blue 0x80.
uint32_t Texel(int x, int y) { return 0xFF800000u | uint32_t(10 + 40 * y) << 8 | uint32_t(10 + 40 * x); }

class QuadPixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    if (page >= 0) Texture_Free(page);
    devicefixture::Renderer::TearDown();
  }
  std::vector<uint32_t> ScreenPixels() { return Renderer::ScreenPixels(kWidth, kHeight); }
  int32_t page = -1;
};

TEST_F(QuadPixels, EntriesTurnsAndTilesCoverExactlyTheirTexels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  GR_D3D_SetLinearFiltering(false);
  Graphics_SetDrawDepth(0);

  uint32_t texels[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels[y * 4 + x] = Texel(x, y);
  page = Texture_CreateFromPixels(4, 4, texels, sizeof texels, eSurfaceFormat_RGBA8);
  ASSERT_GE(page, 0);

  // The page's middle 2 x 2 shown at (1, 2) of a 4 x 4 image.
  const TexturePageEntry entry{1, 1, 2, 2, 1, 2, 2, 2, 4, 4, int16_t(page)};
  ASSERT_TRUE(TPE_DrawExt(&entry, 0, 0, 4, 2, 1, 1, 0, 0xFFFFFF, 1));
  // A quarter turn about (12, 12): the top edge runs up the screen.
  ASSERT_TRUE(Texture_DrawExt(page, 0, 0, 12, 12, 1, 1, 3.14159265f / 2, 0xFFFFFF, 1));
  // Tiles across from x = -1 over the area from 18 to 32, one row at y 12.
  ASSERT_TRUE(Texture_DrawTiled(page, 0, 0, -1, 12, 1, 1, true, false, 18, 0, 14, 16, 0xFFFFFF, 1));
  VertexBuilder_Flush();

  const std::vector<uint32_t> pixels = ScreenPixels();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t expected = 0xFF000000u;
      if (x >= 5 && x < 7 && y >= 4 && y < 6) expected = Texel(x - 5 + 1, y - 4 + 1);
      if (x >= 12 && x < 16 && y >= 8 && y < 12) expected = Texel(11 - y, x - 12);
      // The first column starts at 15, the last whole tile before 18.
      if (x >= 15 && y >= 12) expected = Texel((x - 15) % 4, y - 12);
      ASSERT_EQ(pixels[size_t(y * kWidth + x)], expected) << x << ", " << y;
    }
  }
}

// Sprite quads (split top-right to bottom-left) and corner-coloured quads
// (split top-left to bottom-right), at fractional places, scaled and turned,
// with point and bilinear sampling, as quad lists and as triangle lists: the
// same bytes. The device's vertex count shows which way each run went.
TEST_F(QuadPixels, QuadListsDrawExactlyThePixelsOfTheirTriangleLists) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  ASSERT_TRUE(GR_D3D_GetDevice()->GetCaps().quadLists);
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  Graphics_SetDrawDepth(0);
  uint32_t texels[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels[y * 4 + x] = Texel(x, y) ^ (uint32_t(x * y) << 24);  // some alpha below 1
  page = Texture_CreateFromPixels(4, 4, texels, sizeof texels, eSurfaceFormat_RGBA8);
  ASSERT_GE(page, 0);
  const TexturePageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(page)};

  struct Run {
    bool linear;
    bool corners;  // the corner-coloured draw instead of the sprite draw
  };
  for (const Run run : {Run{false, false}, Run{true, false}, Run{false, true}, Run{true, true}}) {
    std::vector<uint32_t> shown[2];
    uint64_t vertices[2] = {};
    for (int asQuads = 0; asQuads < 2; ++asQuads) {
      VertexBuilder_SetQuadIndexing(asQuads == 1);
      GR_D3D_Clear(0xFF203040u, 1.0f, 3);
      GR_D3D_SetLinearFiltering(run.linear);
      const uint64_t before = GR_D3D_GetDevice()->GetStats().verticesDrawn;
      for (int i = 0; i < 60; ++i) {
        const float x = float(i % 10) * 3.3f - 1.7f, y = float(i / 10) * 2.7f - 0.6f;
        const float scale = 0.6f + float(i % 7) * 0.35f, angle = float(i) * 0.37f;
        if (run.corners) {
          ASSERT_TRUE(Texture_DrawGeneral(page, 0, 0, 4, 4, x, y, scale, scale * 0.8f, angle, 0xFF0000u + uint32_t(i),
                                          0x00FF00u, 0x0000FFu, 0xFFFFFFu, 0.8f));
        } else {
          ASSERT_TRUE(TPE_DrawExt(&entry, 2, 2, x, y, scale, scale * 1.25f, angle, 0xFFFFFFu - uint32_t(i * 997), 0.9f));
        }
      }
      VertexBuilder_Flush();
      vertices[asQuads] = GR_D3D_GetDevice()->GetStats().verticesDrawn - before;
      shown[asQuads] = ScreenPixels();
    }
    VertexBuilder_SetQuadIndexing(true);
    const std::string what = std::string(run.corners ? "corner quads" : "sprite quads") + (run.linear ? ", bilinear" : ", point");
    EXPECT_EQ(vertices[0], 360u) << what;
    EXPECT_EQ(vertices[1], 240u) << what << ": sent as quad lists";
    for (size_t p = 0; p < shown[0].size(); ++p) {
      ASSERT_EQ(shown[1][p], shown[0][p]) << what << " at " << p % kWidth << ", " << p / kWidth;
    }
  }
}

}  // namespace pixels_quad_test
