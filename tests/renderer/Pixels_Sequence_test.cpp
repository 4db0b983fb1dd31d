// Sequence elements on the OpenGL device (headless, llvmpipe), pixel for
// pixel: a clip mask's subject shows only where the mask's visible pixels
// are, and the stencil buffer is left as the track found it; a track the
// update evaluated draws where its parameters and the element put it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Primitive.h"
#include "Graphics/Graphics_SequenceDraw.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sequence/Sequence_Main.h"
#include "SequenceBuild.h"
#include "Sprite/Sprite_Class.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace pixels_sequence_test {

using namespace sequencebuild;

[[maybe_unused]] const bool kSequenceRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 16, kHeight = 8;

class SequencePixels : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context on this machine (EGL cannot start)";
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::GL);
    ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    started = true;
    ASSERT_TRUE(devicefixture::BeginRoomDrawing(kWidth, kHeight));
    Sequences_StaticInit();
    // The page: a 16 x 8 opaque green block at (0, 0) and, at (16, 0), an
    // 8 x 8 block whose left 6 columns are opaque white and right 2 fully
    // transparent (the mask's alpha test leaves those unmarked).
    std::vector<uint32_t> texels(32 * 8, 0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) texels[size_t(y * 32 + x)] = 0xFF00FF00u;
      for (int x = 16; x < 22; ++x) texels[size_t(y * 32 + x)] = 0xFFFFFFFFu;
    }
    page = Texture_CreateFromPixels(32, 8, texels.data(), uint32_t(texels.size() * 4), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    subjectEntry = TexturePageEntry{0, 0, 16, 8, 0, 0, 16, 8, 16, 8, int16_t(page)};
    maskEntry = TexturePageEntry{16, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
    for (auto [sprite, entry, w] : {std::tuple{&subject, &subjectEntry, 16}, std::tuple{&mask, &maskEntry, 8}}) {
      sprite->m_ppTPE = {entry};
      sprite->m_numb = 1;
      sprite->m_width = int32_t(w);
      sprite->m_height = 8;
      sprite->ComputeCullRadius();
    }
    Sprite_SetSlot(0, &subject);
    Sprite_SetSlot(1, &mask);
    Graphics_SetDrawDepth(0);
    GR_Draw_Set_Alpha(1);
  }
  void TearDown() override {
    if (started) {
      while (Surface_GetTarget() != -1) Surface_ResetTarget();
      Sequence_FreeTables();
      Sprite_SetSlot(0, nullptr);
      Sprite_SetSlot(1, nullptr);
      subject.m_ppTPE.clear();
      mask.m_ppTPE.clear();
      if (page >= 0) Texture_Free(page);
      Surface_FreeAll();
      GR_Draw_Set_Colour(0xFFFFFF);
      GR_D3D_Shutdown();
      GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    }
    InstanceTest::TearDown();
  }

  static std::vector<uint8_t> Read(int32_t surface) {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    void* block = GR_Texture_ReadPixels(Surface_GetTexture(surface), 0, 0, kWidth, kHeight);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size());
    MemoryManager_Free(block);
    return pixels;
  }

  // Every pixel exactly (r, g, b) opaque as `expected` says.
  static void Expect(const std::vector<uint8_t>& pixels, const std::function<uint32_t(int x, int y)>& expected,
                     const char* where) {
    SCOPED_TRACE(where);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &pixels[size_t(y * kWidth + x) * 4];
        const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if ((got != expected(x, y) || p[3] != 255) && ++wrong <= 6)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " alpha " << std::dec
                        << int(p[3]) << ", not " << std::hex << expected(x, y);
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  bool started = false;
  int32_t page = -1;
  TexturePageEntry subjectEntry{}, maskEntry{};
  CSprite subject, mask;
};

TEST_F(SequencePixels, TheSubjectShowsOnlyUnderTheMaskAndTheStencilIsLeftAsItWas) {
  // The mask sprite sits 2 pixels right of the element (its visible part
  // covers columns 2 to 7); the element is 1 pixel down, so the top row
  // stays clear.
  CSequence* q = MakeSequence(60);
  auto* clip = AppendTrack<CSequenceClipMaskTrack>(q);
  auto* maskTrack = AppendSubTrack<CSequenceClipMask_MaskTrack>(clip);
  auto* subjectTrack = AppendSubTrack<CSequenceClipMask_SubjectTrack>(clip);
  auto* maskSprite = AppendSubTrack<CSequenceGraphicTrack>(maskTrack);
  auto* subjectSprite = AppendSubTrack<CSequenceGraphicTrack>(subjectTrack);
  AddKey<CGraphicTrackKey>(maskSprite, 0, 60)->m_spriteIndex = 1;
  AddKey<CGraphicTrackKey>(subjectSprite, 0, 60)->m_spriteIndex = 0;
  TrackEvalNode* root = MakeNode(clip);
  TrackEvalNode* maskNode = Child(root, MakeNode(maskTrack));
  TrackEvalNode* subjectNode = Then(maskNode, MakeNode(subjectTrack));
  Child(maskNode, MakeNode(maskSprite, 2, 0));
  Child(subjectNode, MakeNode(subjectSprite, 0, -1));
  CLayerSequenceElement element;
  element.y = 1;
  ASSERT_NE(Play(q, root, &element, 0), nullptr);

  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFFFF0000u, 1.0f, 3);  // blue, stencil 0
  const CullRect rect{0, 0, float(kWidth), float(kHeight)};
  DrawSequenceElement(rect, nullptr, &element);
  VertexBuilder_Flush();
  const auto clipped = [](int x, int y) -> uint32_t { return x >= 2 && x <= 7 && y >= 1 ? 0x00FF00u : 0x0000FFu; };
  Expect(Read(surface), clipped, "the clipped subject");

  // A red fill where the stencil is still 0 covers the whole surface.
  g_RenderStateManager.PushState();
  g_RenderStateManager.SetRenderState(eRS_StencilEnable, 1);
  g_RenderStateManager.SetRenderState(eRS_StencilFunc, 3);  // equal
  g_RenderStateManager.SetRenderState(eRS_StencilRef, 0);
  g_RenderStateManager.SetRenderState(eRS_StencilPass, 1);  // keep
  GR_Draw_Set_Colour(0x0000FF);
  GR_Draw_Rectangle(0, 0, kWidth - 1, kHeight - 1, false);
  VertexBuilder_Flush();
  g_RenderStateManager.PopState(false);
  Expect(Read(surface), [](int, int) -> uint32_t { return 0xFF0000u; }, "the stencil after the track");
  ASSERT_TRUE(Surface_ResetTarget());
}

// The update evaluates the tracks and the element draws what it left: the
// track's position parameter (3, 2) and the element's place (1, 0) put the
// sprite's origin (2, 0) at (4, 2), so its visible columns (6 of 8) cover
// x 2 to 7 from row 2 down.
TEST_F(SequencePixels, TracksEvaluatedByTheUpdateDrawWhereTheyWerePut) {
  mask.m_xOrigin = 2;
  CSequence* q = MakeSequence(60);
  auto* graphic = AppendTrack<CSequenceGraphicTrack>(q);
  AddKey<CGraphicTrackKey>(graphic, 0, 60)->m_spriteIndex = 1;
  AddRealParameter(graphic, SEQ_PARAM_POSITION, 0, 60, {3, 2});
  CLayerSequenceElement element;
  element.x = 1;
  CSequenceInstance* instance = Play(q, nullptr, &element, 5);
  ASSERT_NE(instance, nullptr);
  instance->m_paused = true;   // the head stays at 5
  element.changed_flags = 1;  // and the paused element is evaluated once
  SequenceManager_UpdateElement(&element, false);
  ASSERT_NE(instance->m_pActiveTracks, nullptr);

  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFFFF0000u, 1.0f, 3);
  const CullRect rect{0, 0, float(kWidth), float(kHeight)};
  DrawSequenceElement(rect, nullptr, &element);
  VertexBuilder_Flush();
  Expect(Read(surface), [](int x, int y) -> uint32_t { return x >= 2 && x <= 7 && y >= 2 ? 0xFFFFFFu : 0x0000FFu; },
         "the evaluated track");
  ASSERT_TRUE(Surface_ResetTarget());
}

}  // namespace pixels_sequence_test
