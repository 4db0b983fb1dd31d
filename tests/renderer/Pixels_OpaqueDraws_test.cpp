// Draws that can only give opaque pixels: under the usual blends they draw
// with blending off, and textured draws in opaque white take the untinted
// program, with the same pixels either way. On the recording device, what
// each case sends (the blend at the draw, the program); on headless OpenGL,
// the pixels of every case against the same draw with the shortcuts off
// (blending as the states say, the texel always tinted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace opaque_draws_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 32, kHeight = 16;
// The page: 16 x 4, columns 0 to 7 and 9 to 15 opaque, column 8 transparent
// (the packer's padding), row 3 of columns 12 to 15 at alpha 128.
constexpr int kPageWidth = 16, kPageHeight = 4;

std::vector<uint8_t> PagePixels() {
  std::vector<uint8_t> p(kPageWidth * kPageHeight * 4);
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      uint8_t* t = &p[size_t(y * kPageWidth + x) * 4];
      t[0] = uint8_t(40 + 13 * x);
      t[1] = uint8_t(200 - 30 * y);
      t[2] = uint8_t(90 + 7 * x + 11 * y);
      t[3] = x == 8 ? 0 : (y == 3 && x >= 12) ? 128 : 255;
    }
  }
  return p;
}

struct Case {
  const char* what;
  int x0, y0, x1, y1;  // the texels the quad shows (x1, y1 exclusive)
  uint32_t colour;
  bool filtered;
  uint32_t src, dst;   // blend factors (colour and alpha)
  bool textured;
  bool blendOff;       // expected: blending off at the draw
  bool untinted;       // expected: the untinted program
};

const Case kCases[] = {
    {"opaque texels, white", 0, 0, 8, 4, 0xFFFFFFFFu, false, 5, 6, true, true, true},
    {"over the translucent row", 12, 0, 16, 4, 0xFFFFFFFFu, false, 5, 6, true, false, true},
    {"above the translucent row", 12, 0, 16, 3, 0xFFFFFFFFu, false, 5, 6, true, true, true},
    {"over the transparent column", 0, 0, 9, 3, 0xFFFFFFFFu, false, 5, 6, true, false, true},
    {"opaque texels, tinted", 9, 0, 12, 3, 0xFF80C040u, false, 5, 6, true, true, false},
    {"vertex alpha below 255", 0, 0, 8, 3, 0xFEFFFFFFu, false, 5, 6, true, false, false},
    {"filtered, reaching the padding", 1, 1, 8, 3, 0xFFFFFFFFu, true, 5, 6, true, false, true},
    {"filtered, reaching the page's edge", 1, 0, 7, 3, 0xFFFFFFFFu, true, 5, 6, true, false, true},
    {"filtered, inside the opaque part", 1, 1, 7, 2, 0xFFFFFFFFu, true, 5, 6, true, true, true},
    {"one over zero", 0, 0, 8, 3, 0xFFFFFFFFu, false, 2, 1, true, true, true},
    {"additive", 0, 0, 8, 3, 0xFFFFFFFFu, false, 5, 2, true, false, true},
    {"untextured, opaque", 0, 0, 0, 0, 0xFF2040A0u, false, 5, 6, false, true, false},
    {"untextured, translucent", 0, 0, 0, 0, 0xC02040A0u, false, 5, 6, false, false, false},
};

class OpaqueDraws : public devicefixture::Renderer {
 protected:
  bool StartFrame(GPUBackendKind kind) {
    if (!Start(kind, kWidth, kHeight)) return false;
    Start_Frame();
    if (!g_ScreenTarget) return false;
    const std::vector<uint8_t> pixels = PagePixels();
    TextureInfo info;
    page = GR_Texture_CreateFromPixels(pixels.data(), int32_t(pixels.size()), kPageWidth, kPageHeight, &info,
                                       eSurfaceFormat_RGBA8);
    return page != nullptr;
  }
  void TearDown() override {
    if (page) GR_Texture_Free(page);
    Renderer::TearDown();
  }

  // The case's quad over pixels (4, 2) to (28, 14) on a translucent
  // background, under its blend and filter.
  void DrawCase(const Case& c) {
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 0);
    GR_D3D_Clear(0x80336699u, 1.0f, 3);
    g_RenderStateManager.SetRenderState(eRS_ZEnable, 0);
    g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
    for (int id : {eRS_SrcBlend, eRS_SrcBlendAlpha}) g_RenderStateManager.SetRenderState(id, c.src);
    for (int id : {eRS_DestBlend, eRS_DestBlendAlpha}) g_RenderStateManager.SetRenderState(id, c.dst);
    GR_D3D_SetLinearFiltering(c.filtered);
    const float x0 = 4, y0 = 2, x1 = 28, y1 = 14;
    if (c.textured) {
      struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
      };
      auto* v = reinterpret_cast<V*>(VertexBuilder_AllocVerts(ePrim_TriangleList, page, eVertexFormat_TexColour, 6));
      ASSERT_NE(v, nullptr);
      const float u0 = float(c.x0) / kPageWidth, u1 = float(c.x1) / kPageWidth;
      const float v0 = float(c.y0) / kPageHeight, v1 = float(c.y1) / kPageHeight;
      const uint32_t k = c.colour;
      const V quad[6] = {{u0, v0, k, x0, y0, 0}, {u1, v0, k, x1, y0, 0}, {u1, v1, k, x1, y1, 0},
                         {u1, v1, k, x1, y1, 0}, {u0, v1, k, x0, y1, 0}, {u0, v0, k, x0, y0, 0}};
      std::memcpy(v, quad, sizeof(quad));
    } else {
      struct V {
        float x, y, z;
        uint32_t colour;
      };
      auto* v = reinterpret_cast<V*>(VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 6));
      ASSERT_NE(v, nullptr);
      const uint32_t k = c.colour;
      const V quad[6] = {{x0, y0, 0, k}, {x1, y0, 0, k}, {x1, y1, 0, k}, {x1, y1, 0, k}, {x0, y1, 0, k}, {x0, y0, 0, k}};
      std::memcpy(v, quad, sizeof(quad));
    }
    VertexBuilder_Flush();
  }

  std::vector<uint32_t> ScreenPixels() { return Renderer::ScreenPixels(kWidth, kHeight); }

  D3DTexture* page = nullptr;
};

TEST_F(OpaqueDraws, BlendingIsOffOnlyWhereEveryPixelIsOpaqueUnderABlendThatKeepsIt) {
  if (!StartFrame(GPUBackendKind::Recording)) GTEST_SKIP() << "no screen target";
  for (const Case& c : kCases) {
    recording->ClearRecording();
    DrawCase(c);
    ASSERT_FALSE(recording->Draws().empty()) << c.what;
    const GPURecordedDraw& d = recording->Draws().back();
    EXPECT_EQ(d.blend.enable, !c.blendOff) << c.what;
    if (c.textured) {
      const GPUShaderId untinted = BuiltinShaders_Select(BuiltinShader::Textured, false, false, false);
      EXPECT_EQ(d.shader == untinted, c.untinted) << c.what;
    }
  }
  // Without the shortcuts every draw blends and is tinted.
  VertexBuilder_SetPixelShortcuts(false);
  recording->ClearRecording();
  DrawCase(kCases[0]);
  VertexBuilder_SetPixelShortcuts(true);
  ASSERT_FALSE(recording->Draws().empty());
  EXPECT_TRUE(recording->Draws().back().blend.enable);
  EXPECT_EQ(recording->Draws().back().shader, BuiltinShaders_Select(BuiltinShader::Textured, false, false));
  // Pixels written into the page after its build: nothing is known of them.
  const uint8_t opaque[4] = {1, 2, 3, 255};
  GR_Texture_WritePixels(opaque, page, 0, 0, 1, 1);
  recording->ClearRecording();
  DrawCase(kCases[0]);
  ASSERT_FALSE(recording->Draws().empty());
  EXPECT_TRUE(recording->Draws().back().blend.enable);
}

TEST_F(OpaqueDraws, EveryCaseGivesThePixelsOfTheBlendedDraw) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!StartFrame(GPUBackendKind::GL)) GTEST_SKIP() << "no screen target";
  for (const Case& c : kCases) {
    DrawCase(c);
    const std::vector<uint32_t> shortcut = ScreenPixels();
    VertexBuilder_SetPixelShortcuts(false);
    DrawCase(c);
    VertexBuilder_SetPixelShortcuts(true);
    EXPECT_EQ(shortcut, ScreenPixels()) << c.what;
  }
}

}  // namespace
}  // namespace opaque_draws_test
