// The frame as the engine draws it, on the recording device and on headless
// OpenGL: the clear's two ways (whole target, or only the viewport by
// drawing), the copy of the screen target onto the back buffer, and quads at
// integer room positions under the default 2D view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "GPU/gl/GPU_GL.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The cases start a device through the shared fixture, open a frame so that the screen target
// exists, then clear or draw and check the outcome. On the recording device they check which
// commands were issued and with what state; on OpenGL they read pixels back from the screen target
// or the back buffer. Batched vertices reach the target only at a flush, so the quad cases flush
// before they read. Pacing and depth settings are shared beyond a case, so a case that changes
// them sets them again at its end.
[[maybe_unused]] const bool kFrameRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kFrameWidth = 32, kFrameHeight = 16;

class Frame : public devicefixture::Renderer {
 protected:
  // Starts the device and the frame; false (the case skips) while the screen
  // target and the batching it needs are not built in.
  bool StartFrame(GPUBackendKind kind) {
    if (!Start(kind, kFrameWidth, kFrameHeight)) return false;
    Start_Frame();
    return g_ScreenTarget != nullptr;
  }
  // Returns the screen target row by row from the top, so pixel (x, y) is at y * kFrameWidth + x.
  // A failed read is reported with EXPECT, since ASSERT cannot be used in a function that returns
  // a value, and the result is then all zeros.
  std::vector<uint32_t> ScreenPixels() {
    std::vector<uint32_t> pixels(kFrameWidth * kFrameHeight);
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kFrameWidth, kFrameHeight);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size() * 4);
    MemoryManager_Free(block);
    return pixels;
  }
  std::vector<uint32_t> BackBufferPixels() {
    std::vector<uint32_t> pixels(kFrameWidth * kFrameHeight);
    EXPECT_TRUE(GR_D3D_GetDevice()->ReadPixels(GPUTextureId{}, 0, 0, kFrameWidth, kFrameHeight, pixels.data(),
                                               kFrameWidth * 4));
    return pixels;
  }
};

TEST_F(Frame, TheClearIsDirectOverTheWholeTargetAndDrawnOverASmallerViewport) {
  if (!StartFrame(GPUBackendKind::Recording)) GTEST_SKIP() << "no screen target yet";
  // Drops whatever starting the frame recorded, so the counts below belong to this clear alone.
  recording->ClearRecording();
  // The colour holds red in its lowest byte and alpha in its highest: 0xFF336699 is red 0x99,
  // green 0x66, blue 0x33, alpha 0xFF. Flags 3 ask for both colour and depth, and stencil goes
  // along with depth.
  GR_D3D_Clear(0xFF336699u, 1.0f, 3);
  ASSERT_EQ(recording->Clears().size(), 1u);
  const GPURecordedClear& clear = recording->Clears()[0];
  EXPECT_EQ(clear.flags, GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL);
  EXPECT_FLOAT_EQ(clear.rgba[0], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(clear.rgba[1], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(clear.rgba[2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(clear.rgba[3], 1.0f);
  EXPECT_EQ(clear.depth, 1.0f);
  EXPECT_EQ(clear.targets.colour[0], g_ScreenTarget->gpu->texture);
  EXPECT_TRUE(recording->Draws().empty());

  struct Case {
    uint32_t flags;
    uint8_t writeMask;
    bool depthTest;
  };
  // Flag 1 is the colour and flag 2 the depth. Without the colour flag the quad must write no
  // channel (mask 0); with the depth flag the depth test must be on, because depth is not written
  // while the test is off.
  for (const Case c : {Case{1, 15, false}, Case{3, 15, true}, Case{2, 0, true}}) {
    recording->ClearRecording();
    GR_D3D_SetViewport(8, 4, 16, 8);
    GR_D3D_Clear(0x80336699u, 1.0f, c.flags);
    EXPECT_TRUE(recording->Clears().empty()) << c.flags;
    ASSERT_EQ(recording->Draws().size(), 1u) << c.flags;
    const GPURecordedDraw& d = recording->Draws()[0];
    EXPECT_EQ(d.count, 4u);
    EXPECT_EQ(d.primitive, GPUPrimitive::TriangleStrip);
    EXPECT_EQ(d.viewport.x, 8);
    EXPECT_EQ(d.viewport.width, 16);
    // A clear replaces what is there. With blending on, the alpha 0x80 could mix the clear colour
    // with the old pixels.
    EXPECT_FALSE(d.blend.enable);
    EXPECT_EQ(d.blend.writeMask, c.writeMask) << c.flags;
    EXPECT_EQ(d.depthStencil.depthTest, c.depthTest) << c.flags;
    float colour[4], position[4];
    ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Colour, 0, colour));
    ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Position, 0, position));
    EXPECT_FLOAT_EQ(colour[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(colour[3], 0x80 / 255.0f);
    EXPECT_EQ(position[2], 1.0f) << "drawn at the clear depth";
  }
}

TEST_F(Frame, AViewportClearChangesOnlyTheViewportInTheDirectClearsColour) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!StartFrame(GPUBackendKind::GL)) GTEST_SKIP() << "no screen target yet";
  // Black over the whole target first, so that a pixel the viewport clear wrongly touches shows
  // up.
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  GR_D3D_SetViewport(8, 4, 16, 8);
  GR_D3D_Clear(0x80336699u, 1.0f, 1);
  // The full viewport makes the next clear take the direct way. The drawn result is read before
  // that clear overwrites it.
  GR_D3D_SetViewport(0, 0, kFrameWidth, kFrameHeight);
  const std::vector<uint32_t> drawn = ScreenPixels();
  GR_D3D_Clear(0x80336699u, 1.0f, 1);
  const uint32_t direct = ScreenPixels()[0];
  EXPECT_EQ(direct, 0x80336699u);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      // The viewport starts at (8, 4) and is 16 by 8, so it covers x 8 to 23 and y 4 to 11.
      const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
      ASSERT_EQ(drawn[static_cast<size_t>(y * kFrameWidth + x)], inside ? direct : 0xFF000000u) << x << ", " << y;
    }
  }
}

TEST_F(Frame, ThePresentCopiesTheScreenTargetByteForByte) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!StartFrame(GPUBackendKind::GL)) GTEST_SKIP() << "no screen target yet";
  std::vector<uint32_t> pattern(kFrameWidth * kFrameHeight);
  // The multiplier is odd, so the 512 values all differ modulo 2^32 and a shifted or flipped copy
  // cannot match. Alpha varies too, which shows up a copy that blends or forces it opaque.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint32_t>(i * 2654435761u);
  GR_Texture_WritePixels(pattern.data(), g_ScreenTarget, 0, 0, kFrameWidth, kFrameHeight);
  GR_GetPacingState().timingMethod = kTiming_NoWait;
  End_Frame(true);
  EXPECT_EQ(BackBufferPixels(), pattern);
  // The pacing state is global. The comparison above is an EXPECT, so this line runs even when the
  // pixels differ.
  GR_GetPacingState().timingMethod = kTiming_VBlank;
}

// Under the default 2D view a quad from (x0, y0) to (x1, y1) covers exactly
// the pixels x0..x1 - 1, y0..y1 - 1, row 0 at the top.
TEST_F(Frame, QuadsAtIntegerPositionsCoverExactlyTheirPixels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!StartFrame(GPUBackendKind::GL)) GTEST_SKIP() << "no screen target yet";
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  // The view has the size of the target, so one room unit is one pixel.
  GR_D3D_SetView(0, 0, kFrameWidth, kFrameHeight, 0);
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  TextureInfo info;
  D3DTexture* texture = GR_Texture_CreateFromPixels(texels, 16, 2, 2, &info, eSurfaceFormat_RGBA8);
  ASSERT_NE(texture, nullptr);
  // With point sampling each texel fills a 2 by 2 block of the 4 by 4 quad. Linear filtering would
  // mix neighbouring texels and break the exact comparison.
  GR_D3D_SetLinearFiltering(false);
  struct Rect {
    int x0, y0, x1, y1;
  };
  const Rect plain = {2, 3, 6, 8}, textured = {20, 2, 24, 6};
  {
    struct V {
      float x, y, z;
      uint32_t colour;
    };
    // The struct must match the vertex format byte for byte, as the vertices are copied straight
    // into the batch's memory.
    auto* v = reinterpret_cast<V*>(VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 6));
    ASSERT_NE(v, nullptr);
    const float x0 = plain.x0, y0 = plain.y0, x1 = plain.x1, y1 = plain.y1;
    const uint32_t c = 0xFF00FFFFu;  // yellow
    const V quad[6] = {{x0, y0, 0, c}, {x1, y0, 0, c}, {x1, y1, 0, c}, {x1, y1, 0, c}, {x0, y1, 0, c}, {x0, y0, 0, c}};
    std::memcpy(v, quad, sizeof(quad));
  }
  {
    struct V {
      float u, v;
      uint32_t colour;
      float x, y, z;
    };
    // In this format the texture coordinates come first and the position last, unlike the
    // untextured one.
    auto* v = reinterpret_cast<V*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, 6));
    ASSERT_NE(v, nullptr);
    const float x0 = textured.x0, y0 = textured.y0, x1 = textured.x1, y1 = textured.y1;
    const uint32_t c = 0xFFFFFFFFu;
    const V quad[6] = {{0, 0, c, x0, y0, 0}, {1, 0, c, x1, y0, 0}, {1, 1, c, x1, y1, 0},
                       {1, 1, c, x1, y1, 0}, {0, 1, c, x0, y1, 0}, {0, 0, c, x0, y0, 0}};
    std::memcpy(v, quad, sizeof(quad));
  }
  VertexBuilder_Flush();
  const std::vector<uint32_t> pixels = ScreenPixels();
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      uint32_t expected = 0xFF000000u;
      if (x >= plain.x0 && x < plain.x1 && y >= plain.y0 && y < plain.y1) expected = 0xFF00FFFFu;
      if (x >= textured.x0 && x < textured.x1 && y >= textured.y0 && y < textured.y1) {
        // Pixel (23, 2) gives tx = 3 / 2 = 1 and ty = 0, so texel 1, the green one at byte 4.
        const int tx = (x - textured.x0) / 2, ty = (y - textured.y0) / 2;
        std::memcpy(&expected, &texels[(ty * 2 + tx) * 4], 4);
      }
      ASSERT_EQ(pixels[static_cast<size_t>(y * kFrameWidth + x)], expected) << x << ", " << y;
    }
  }
  // Freed only after the flush, since the batched quad draws with this texture.
  GR_Texture_Free(texture);
}

// The frame's clears ask for depth and stencil, but a depth buffer is made
// only when a draw tests depth: a 2D frame draws into colour-only targets.
TEST_F(Frame, OnlyADrawThatTestsDepthMakesADepthBuffer) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!StartFrame(GPUBackendKind::GL)) GTEST_SKIP() << "no screen target yet";
  auto* gl = dynamic_cast<GPUGL*>(GR_D3D_GetDevice());
  ASSERT_NE(gl, nullptr);
  GR_D3D_SetView(0, 0, kFrameWidth, kFrameHeight, 0);
  const auto quad = [] {
    struct V {
      float x, y, z;
      uint32_t colour;
    };
    auto* v = reinterpret_cast<V*>(VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 6));
    ASSERT_NE(v, nullptr);
    const uint32_t c = 0xFF00FFFFu;
    const V corners[6] = {{2, 2, 0, c}, {9, 2, 0, c}, {9, 9, 0, c}, {9, 9, 0, c}, {2, 9, 0, c}, {2, 2, 0, c}};
    std::memcpy(v, corners, sizeof(corners));
    // Flushing here draws the quad under the render state in force at the call, before the caller
    // changes it again.
    VertexBuilder_Flush();
  };
  // Each pass ends the open frame and starts the next, so a frame is still open for the depth part
  // below.
  for (int frame = 0; frame < 3; ++frame) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 3);
    quad();
    GR_GetPacingState().timingMethod = kTiming_NoWait;
    End_Frame(true);
    Start_Frame();
  }
  EXPECT_EQ(gl->DepthBuffersMade(), 0u) << "three frames of clears and 2D draws";
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 1);
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  quad();
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 0);
  EXPECT_EQ(gl->DepthBuffersMade(), 1u) << "the draw with the depth test on";
  // Pixel (5, 5) lies inside the quad, which covers 2 to 8 both ways. Yellow there means the quad
  // passed the depth test against the cleared 1.0.
  EXPECT_EQ(ScreenPixels()[5 * kFrameWidth + 5], 0xFF00FFFFu) << "drawn in front of the cleared depth";
  GR_GetPacingState().timingMethod = kTiming_VBlank;
}

}  // namespace
