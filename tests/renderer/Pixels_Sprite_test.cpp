// Sprite draws into an rgba8 surface on headless OpenGL, read back: a tiled
// fill over the whole surface, then a frame, a trimmed frame and a quarter
// turn on top, each at integer positions, land on exactly their texels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace pixels_sprite_test {

[[maybe_unused]] const bool kSpriteRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kSurfaceWidth = 40, kSurfaceHeight = 20;

// Texel (x, y) of the 32 x 16 page: red 5 + 7x, green 7 + 15y, blue 0x60.
uint32_t Texel(int x, int y) { return 0xFF600000u | uint32_t(7 + 15 * y) << 8 | uint32_t(5 + 7 * x); }

// Non-negative remainder.
int Mod(int a, int b) { return ((a % b) + b) % b; }

// The picture sprite: 8 x 8 frames with origin (3, 1); frame 0 the whole
// image at page (0, 0), frame 1 trimmed to the 5 x 4 page area at (16, 2)
// shown from (2, 3) of the image. The tile sprite: one 4 x 4 frame at page
// (8, 8).
const TexturePageEntry kFrameEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
const TexturePageEntry kTrimmedEntry{16, 2, 5, 4, 2, 3, 5, 4, 8, 8, 0};
const TexturePageEntry kTileEntry{8, 8, 4, 4, 0, 0, 4, 4, 4, 4, 0};
constexpr int kOriginX = 3, kOriginY = 1;

class SpritePixels : public devicefixture::Renderer {
 protected:
  bool StartGL() {
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, 64, 32)) return false;
    Start_Frame();
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    Surface_ResetTargets();
    return g_ScreenTarget != nullptr;
  }
  void TearDown() override {
    picture.m_ppTPE.clear();
    tiles.m_ppTPE.clear();
    Surface_ResetTargets();
    Surface_FreeAll();
    if (page >= 0) Texture_Free(page);
    g_CameraManager.StaticRelease();
    devicefixture::Renderer::TearDown();
  }

  void MakeSprites() {
    uint32_t texels[32 * 16];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) texels[y * 32 + x] = Texel(x, y);
    page = Texture_CreateFromPixels(32, 16, texels, sizeof texels, eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    for (TexturePageEntry* e : {&frame, &trimmed, &tile}) e->texture = int16_t(page);
    picture.m_ppTPE = {&frame, &trimmed};
    picture.m_numb = 2;
    picture.m_width = picture.m_height = 8;
    picture.m_xOrigin = kOriginX;
    picture.m_yOrigin = kOriginY;
    picture.ComputeCullRadius();
    tiles.m_ppTPE = {&tile};
    tiles.m_numb = 1;
    tiles.m_width = tiles.m_height = 4;
    tiles.ComputeCullRadius();
  }

  int32_t page = -1;
  TexturePageEntry frame = kFrameEntry, trimmed = kTrimmedEntry, tile = kTileEntry;
  CSprite picture, tiles;
};

TEST_F(SpritePixels, FramesTrimmedFramesTilesAndAQuarterTurnCoverExactlyTheirTexels) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_NO_FATAL_FAILURE(MakeSprites());
  const int32_t surface = Surface_Create(kSurfaceWidth, kSurfaceHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  Graphics_SetDrawDepth(0);

  // The tile grid passes through (-1, 2) and covers the whole view.
  tiles.DrawTiled(0, -1, 2, 1, 1, true, true, 0, 0, kSurfaceWidth, kSurfaceHeight, 0xFFFFFF, 1);
  SpriteDraw(&picture, 0, 6, 5, 1, 1, 0, 0xFFFFFF, 1);
  SpriteDraw(&picture, 1, 20, 5, 1, 1, 0, 0xFFFFFF, 1);
  // Turned 90 degrees anticlockwise about (32, 12): the image's top edge
  // runs up the screen.
  SpriteDraw(&picture, 0, 32, 12, 1, 1, 90, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  ASSERT_TRUE(Surface_ResetTarget());

  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, kSurfaceWidth, kSurfaceHeight);
  ASSERT_NE(bitmap, nullptr);
  int32_t pitch = 0;
  const uint8_t* rows = bitmap->Lock(0, &pitch);
  int wrong = 0;
  for (int y = 0; y < kSurfaceHeight; ++y) {
    for (int x = 0; x < kSurfaceWidth; ++x) {
      uint32_t want = Texel(8 + Mod(x + 1, 4), 8 + Mod(y - 2, 4));
      // The frame: its image's top-left at (6, 5) less the origin.
      const int fx = x - (6 - kOriginX), fy = y - (5 - kOriginY);
      if (fx >= 0 && fx < 8 && fy >= 0 && fy < 8) want = Texel(fx, fy);
      // The trimmed frame: only the kept 5 x 4 texels, from (2, 3) of its image.
      const int tx = x - (20 - kOriginX) - 2, ty = y - (5 - kOriginY) - 3;
      if (tx >= 0 && tx < 5 && ty >= 0 && ty < 4) want = Texel(16 + tx, 2 + ty);
      // The quarter turn: image texel (u, v) lands on (32 - 1 + v, 12 + 3 - 1 - u).
      const int u = 12 + kOriginX - 1 - y, v = x - 32 + kOriginY;
      if (u >= 0 && u < 8 && v >= 0 && v < 8) want = Texel(u, v);
      uint32_t got;
      std::memcpy(&got, rows + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
      if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace pixels_sprite_test
