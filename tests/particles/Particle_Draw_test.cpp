// Particle drawing: shape particles as six vertices each on the recording
// device (corners, texture coordinates, colours, order, the emitter stop at a
// particle of no life, additive blending put back), and a disk drawn on
// headless OpenGL read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Draw/Draw_Depth.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "particles/ParticleFixture.h"
#include "renderer/DeviceFixture.h"
#include "renderer/RecordedFrame.h"

namespace particle_draw_test {
namespace {

// Runs while globals are set up, before any test can start OpenGL, because Mesa's software
// rasterizer reads the variable when it starts. The final 0 keeps a value that is already in the
// environment. The constant exists just for this side effect.
[[maybe_unused]] const bool kRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

using particlefixture::ParticleRoom;

// A room, the particle state and the recording renderer with the shape
// textures made.
class ParticleDraw : public ParticleRoom {
 protected:
  // The order counts: the renderer has to run before textures can be made, and the table of
  // embedded images is set up before the shape textures that follow it. Quad indexing is switched
  // off so that a particle arrives as six plain vertices. The draw depth of 3 is a value that the
  // tests can recognise in z.
  void SetUp() override {
    ParticleRoom::SetUp();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    EmbeddedImage_InitTable();
    Particle_CreateShapeTextures();
    VertexBuilder_SetQuadIndexing(false);
    Graphics_SetDrawDepth(3);
    system = ParticleSystem_CreateOnLayer(-1, true);
    emitter = ParticleEmitter_Create(system);
    type = StillType();
    ParticleType_SetShape(type, 1);
    // Half size gives a quad 32 units wide, so the corners lie 16 from the particle's position in
    // the tests below.
    ParticleType_SetSize(type, 0.5f, 0.5f, 0, 0);
  }
  // Vertices still waiting are flushed while the recorder is alive, then the global settings go
  // back to what other tests expect, and the shape textures are freed before the renderer that
  // made them stops.
  void TearDown() override {
    VertexBuilder_Flush();
    VertexBuilder_SetQuadIndexing(true);
    Graphics_SetDrawDepth(0);
    Particle_FreeShapeTextures();
    StopRecordedRenderer();
    ParticleRoom::TearDown();
  }
  std::vector<RecordedTexVertex> Drawn() { return RecordedTexturedVertices(rec); }

  GPURecording* rec = nullptr;
  int32_t system = -1, emitter = -1, type = -1;
};

TEST_F(ParticleDraw, AShapeParticleIsSixVerticesAboutItsTruncatedPosition) {
  // Fractions are dropped, not rounded: 10.7 becomes 10 and 20.2 becomes 20, so the left edge is
  // at 10 - 16 = -6. The particle's colour and the system's share no channel, so their product is
  // 0, and 0.5 x 255 = 127.5 becomes 0x7F.
  Particle_Create(system, emitter, 10.7f, 20.2f, type, 1, true, 0x0000FF);
  ParticleSystem_SetColour(system, 0x00FF00, 0.5f);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // top-left, top-right, bottom-right, bottom-right, bottom-left, top-left
  const float xs[6] = {-16, 16, 16, 16, -16, -16}, ys[6] = {-16, -16, 16, 16, 16, -16};
  const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[size_t(i)].x, 10 + xs[i]) << i;
    EXPECT_EQ(v[size_t(i)].y, 20 + ys[i]) << i;
    EXPECT_EQ(v[size_t(i)].u, us[i]) << i;
    EXPECT_EQ(v[size_t(i)].v, vs[i]) << i;
    EXPECT_EQ(v[size_t(i)].z, 3.0f) << i;
    // Blue in a green system is black; alpha 0.5 x 255 truncated.
    EXPECT_EQ(v[size_t(i)].colour, 0x7F000000u) << std::hex << v[size_t(i)].colour;
  }
  const D3DTexture* disk = Particle_GetShapeTexture(1);
  // Checked before `gpu` is followed; the last draw must have used the texture of shape 1, the one
  // set in SetUp.
  ASSERT_TRUE(disk && disk->gpu);
  EXPECT_EQ(rec->Draws().back().textures[0], disk->gpu->texture);
}

TEST_F(ParticleDraw, ATurnedParticleTurnsItsCornersCounterClockwise) {
  // Equal limits fix the angle at 90 degrees, so no chance is involved. The corners are compared
  // with a small tolerance because the sine and cosine of a quarter turn are not exact in floating
  // point.
  ParticleType_SetOrientation(type, 90, 90, 0, 0, false);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The top-left corner (-16, -16) turns a quarter to (-16, 16).
  EXPECT_NEAR(v[0].x, -16.0f, 1e-4f);
  EXPECT_NEAR(v[0].y, 16.0f, 1e-4f);
}

TEST_F(ParticleDraw, DrawOrderAndTheStopAtAParticleWithoutLife) {
  Particle_Create(system, emitter, 100, 0, type, 1, false, 0);
  Particle_Create(system, emitter, 200, 0, type, 1, false, 0);
  ParticleSystem_SetDrawOrder(system, false);  // newest first
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].x, 200 - 16.0f);
  // Vertex 6 is the first corner of the second particle drawn, which is the older one at 100.
  EXPECT_EQ(v[6].x, 100 - 16.0f);
  // Drops the two particles drawn so far, so the next count covers only the second half of the
  // test.
  rec->ClearRecording();
  // A particle of life 0 stops its emitter's drawing this frame.
  const int32_t dead = StillType();
  ParticleType_SetLife(dead, 0, 0);
  // Drawing from old to new, the first emitter meets 1, then the dead particle at 2, and stops
  // before 3. The second emitter meets the bad shape first and draws nothing, so one particle and
  // six vertices remain.
  ParticleSystem_SetDrawOrder(system, true);
  ParticleSystem_ClearParticles(system);
  Particle_Create(system, emitter, 1, 0, type, 1, false, 0);
  Particle_Create(system, emitter, 2, 0, dead, 1, false, 0);
  Particle_Create(system, emitter, 3, 0, type, 1, false, 0);
  // A shape outside the 14 stops it too (in another emitter).
  const int32_t second = ParticleEmitter_Create(system);
  const int32_t outside = StillType();
  // Shapes run from 0 to 13, so 14 is the first number past the end.
  ParticleType_SetShape(outside, 14);
  Particle_Create(system, second, 4, 0, outside, 1, false, 0);
  Particle_Create(system, second, 5, 0, type, 1, false, 0);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].x, 1 - 16.0f);
}

TEST_F(ParticleDraw, AdditiveParticlesPutTheBlendStatesBack) {
  const int32_t glow = StillType();
  ParticleType_SetShape(glow, 1);
  ParticleType_SetBlend(glow, true);
  // The additive particles stand on both sides of a plain one, so the blend has to change twice
  // within one emitter. Ending on an additive one also shows that the states are put back after
  // the last particle, not just when a plain one follows.
  Particle_Create(system, emitter, 0, 0, glow, 1, false, 0);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  Particle_Create(system, emitter, 0, 0, glow, 1, false, 0);
  uint32_t before[4];
  const int states[4] = {6, 7, 34, 35};
  for (int k = 0; k < 4; ++k) before[k] = g_RenderStateManager.GetRenderState(states[k]);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  // Sends the vertices still waiting, so that the last group appears among the recorded draws.
  VertexBuilder_Flush();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g_RenderStateManager.GetRenderState(states[k]), before[k]) << states[k];
  const std::vector<GPURecordedDraw>& draws = rec->Draws();
  // Particles with different blending cannot share a draw, hence three. A destination factor of
  // One adds to the picture, while InvSrcAlpha is ordinary blending.
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].blend.dstColour, GPUBlend::One);
  EXPECT_EQ(draws[1].blend.dstColour, GPUBlend::InvSrcAlpha);
  EXPECT_EQ(draws[2].blend.dstColour, GPUBlend::One);
}

TEST_F(ParticleDraw, GlobalSpaceSystemsDrawWithoutTheWorldMatrixOrTheirPosition) {
  ParticleSystem_SetGlobalSpace(system, true);
  ParticleSystem_SetPosition(system, 50, 50);
  Particle_Create(system, emitter, 10, 10, type, 1, false, 0);
  // Moves everything by 7 in x and y; in this layout the translation is in elements 12 and 13.
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 7, 0, 1};
  GR_D3D_SetMatrix(2, world);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The particle's own 10 less half the quad, which gives -6; had the system's position been
  // added, it would be 44.
  EXPECT_EQ(v[0].x, 10 - 16.0f);
  float after[16];
  GR_D3D_GetMatrix(2, after);
  // The world matrix is set aside during the drawing and must be back afterwards for whatever is
  // drawn next.
  EXPECT_EQ(after[12], 7.0f);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The fixture's teardown does not touch this matrix, so the test puts it back itself.
  GR_D3D_SetMatrix(2, identity);
}

// ---------------------------------------------------------------------------
// Pixels

class ParticlePixels : public devicefixture::Renderer {
 protected:
  // This fixture derives from the renderer's and not from ParticleRoom, so it prepares the layers,
  // the current room and the particle state itself.
  void SetUp() override {
    Layer_ResetGlobals();
    Layer_InitPools();
    m_saved = g_CurrentRoom;
    g_CurrentRoom = &room;
    Particle_Reset();
  }
  // Particles and textures go while the device still exists; the base teardown comes last. The
  // saved room is put back so that the global does not point at a member of a finished fixture.
  void TearDown() override {
    Particle_Reset();
    Particle_FreeShapeTextures();
    Layer_ClearRoom(&room);
    g_CurrentRoom = m_saved;
    devicefixture::Renderer::TearDown();
  }
  CRoom room;
  CRoom* m_saved = nullptr;
};

TEST_F(ParticlePixels, ADiskCoversItsCircle) {
  constexpr int kSize = 64;
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kSize, kSize)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  // The view has the size of the target, so one room unit covers one pixel and positions can be
  // read as pixel coordinates.
  GR_D3D_SetView(0, 0, kSize, kSize, 0);
  Graphics_SetDrawDepth(0);
  EmbeddedImage_InitTable();
  Particle_CreateShapeTextures();
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t emitter = ParticleEmitter_Create(system);
  const int32_t disk = ParticleType_Create();
  ParticleType_SetShape(disk, 1);
  // The type keeps its default size, so the quad is centred on the target, and white on black
  // gives the greatest contrast for the test below.
  Particle_Create(system, emitter, 32, 32, disk, 1, true, 0xFFFFFF);
  ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
  // The vertices must reach the device before the target is read, or the picture would still be
  // the cleared one.
  VertexBuilder_Flush();
  void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kSize, kSize);
  ASSERT_NE(block, nullptr);
  std::vector<uint32_t> pixels(kSize * kSize);
  // Copied out as four bytes a pixel, 64 x 64 x 4 = 16384 in all, so the block can be handed back
  // at once to the memory manager it came from.
  std::memcpy(pixels.data(), block, pixels.size() * 4);
  MemoryManager_Free(block);
  // Inside radius 24 white, outside 30 black; the edge in between.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Measured from the pixel's centre, hence the 0.5. Pixel (32, 32) is about 0.7 from the
      // middle and must be white; pixel (0, 32) is about 31.5 away and must be black.
      const float r = std::hypot(x + 0.5f - 32, y + 0.5f - 32);
      // The alpha byte is masked off, so only the colour is compared.
      const uint32_t p = pixels[size_t(y * kSize + x)] & 0xFFFFFF;
      if (r < 24) {
        ASSERT_EQ(p, 0xFFFFFFu) << x << ", " << y;
      } else if (r > 30) {
        ASSERT_EQ(p, 0u) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace particle_draw_test
