// Surfaces on the recording device: ids, freeing and resizing, read-back of
// a rectangle (inside, partly outside, refused), and the render-target stack
// (nesting, its limits, the slots, the saved camera and a failed push); on
// headless OpenGL, a room's colour in the application surface and on screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Bitmap.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "RecordedFrame.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "functions/BuiltinFixture.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace surface_test {

constexpr uint32_t kFill = 0xFF336699u;  // as the clear takes it and a read-back pixel reads

// Fixture for the recording-device tests. Surface ids, the target stack and the cameras are
// globals, so they are cleared both before and after a test; otherwise a leftover entry would
// change the depths and counts the next test expects.
class Surfaces : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    // The camera manager is started before the default view camera is made, since that camera is
    // looked up through it later by GR_GetDefaultViewCameraId().
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    Surface_FreeAll();
    Surface_ResetTargets();
  }
  void TearDown() override {
    // Targets are reset before the surfaces are freed, because freeing a surface that is the
    // current target pops the stack as a side effect. The base fixture is taken down last, after
    // the surfaces and cameras that were made on top of it.
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
    RecordedFrame::TearDown();
  }

  // A surface cleared to kFill.
  int32_t FilledSurface(int32_t w, int32_t h) {
    // An id of -1 asks for a new one. The clear lands in the surface only because it is the slot 0
    // target at that moment; the matching reset leaves the stack as deep as the caller had it.
    const int32_t id = Surface_Create(w, h, -1, eSurfaceFormat_RGBA8);
    EXPECT_TRUE(Surface_SetTarget(0, id));
    GR_D3D_Clear(kFill, 1.0f, 3);
    EXPECT_TRUE(Surface_ResetTarget());
    return id;
  }

  // Copies a locked bitmap into a tightly packed list, top row first as the rows lie in memory. It
  // reads 4 bytes a pixel, so it suits 32-bit bitmaps only.
  static std::vector<uint32_t> Pixels(TBitmap& bitmap) {
    int32_t pitch = 0;
    const uint8_t* rows = bitmap.Lock(0, &pitch);
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
      for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
        uint32_t p;
        // Rows are stepped by the pitch and not by width * 4, so padding at a row's end would not
        // be taken for pixels.
        std::memcpy(&p, rows + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
        out.push_back(p);
      }
    }
    return out;
  }
};

// ---------------------------------------------------------------------------
// The table.

TEST_F(Surfaces, IdsRiseAndAreNeverReused) {
  const int32_t a = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(a, 0);
  // The free comes before the second create, so an allocator that handed out the lowest free id
  // would return a again and fail the check on b.
  Surface_Free(a, false);
  EXPECT_FALSE(Surface_Exists(a));
  const int32_t b = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  EXPECT_GT(b, a);
  // Ids 128 apart share a bucket and are told apart.
  g_SurfaceIdCounter = b + 128;
  // The counter was moved by hand, so this create takes b + 128. Its size of 4 x 2 differs from
  // b's 8 x 8, and a lookup that stopped at the wrong record of the shared bucket would report the
  // wrong width.
  const int32_t c = Surface_Create(4, 2, -1, eSurfaceFormat_RGBA8);
  EXPECT_EQ(c, b + 128);
  EXPECT_EQ(Surface_GetWidth(b), 8);
  EXPECT_EQ(Surface_GetWidth(c), 4);
  // Freeing c must unlink c alone and leave b, its neighbour in the bucket, in the table.
  Surface_Free(c, false);
  EXPECT_TRUE(Surface_Exists(b));
  EXPECT_EQ(Surface_CountExisting(), 1);
  // Re-making an id that is not in the table gives -1; a failed texture
  // drops the record.
  EXPECT_EQ(Surface_Create(8, 8, c, eSurfaceFormat_RGBA8), -1);
  // Here b does exist, and the width of 0 is what fails. The old surface is not kept as a
  // fallback: the id is gone afterwards.
  EXPECT_EQ(Surface_Create(0, 8, b, eSurfaceFormat_RGBA8), -1);
  EXPECT_FALSE(Surface_Exists(b));
  EXPECT_EQ(Surface_Create(0, 8, -1, eSurfaceFormat_RGBA8), -1);
  EXPECT_EQ(Surface_CountExisting(), 0);
}

TEST_F(Surfaces, ApplicationSurfaceIsFreedOnlyWhenForcedAndKeepsItsSizeGlobals) {
  g_ApplicationSurface = Surface_Create(64, 32, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(g_ApplicationSurface, 0);
  EXPECT_EQ(Surface_GetWidth(g_ApplicationSurface), 64);
  // Without the force flag the request is ignored for the surface named by g_ApplicationSurface,
  // so the id still exists on the next line.
  Surface_Free(g_ApplicationSurface, false);
  EXPECT_TRUE(Surface_Exists(g_ApplicationSurface));
  // A failed re-make leaves the globals at 1 x 1.
  EXPECT_FALSE(Surface_Resize(g_ApplicationSurface, 0, 0));
  EXPECT_EQ(Surface_GetWidth(g_ApplicationSurface), 1);
  EXPECT_EQ(Surface_GetHeight(g_ApplicationSurface), 1);
  g_ApplicationSurface = Surface_Create(16, 16, -1, eSurfaceFormat_RGBA8);
  // The same call with force set to true does remove it.
  Surface_Free(g_ApplicationSurface, true);
  EXPECT_FALSE(Surface_Exists(g_ApplicationSurface));
  // The global is put back to its empty value, so no later code takes the freed id for the
  // application surface.
  g_ApplicationSurface = kApplicationSurfaceNone;
  // Unknown ids are answered and not treated as errors: -1 for a size or a texture, but 0 for the
  // format.
  EXPECT_EQ(Surface_GetWidth(12345), -1);
  EXPECT_EQ(Surface_GetTexture(12345), -1);
  EXPECT_EQ(Surface_GetFormat(12345), 0);
}

TEST_F(Surfaces, FormatsHaveNamesAndSizes) {
  struct Case {
    int32_t code;
    bool valid;
    const char* name;
    int32_t bytes;
  };
  // The codes are plain numbers, so the table pins the values scripts pass as well as the names.
  // Codes outside the set, such as 7 and -1, still get a name and a size of 1 byte.
  const Case cases[] = {
      {6, true, "surface_rgba8unorm", 4},   {9, true, "surface_r16float", 2},
      {10, true, "surface_r32float", 4},    {11, true, "surface_rgba4unorm", 2},
      {12, true, "surface_r8unorm", 1},     {13, true, "surface_rg8unorm", 2},
      {14, true, "surface_rgba16float", 8}, {15, true, "surface_rgba32float", 16},
      {7, false, "surface_unknown", 1},     {-1, false, "surface_unknown", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Surface_IsValidFormat(c.code), c.valid);
    EXPECT_STREQ(Surface_GetFormatName(c.code), c.name);
    EXPECT_EQ(Surface_GetBytesPerPixel(c.code), c.bytes);
  }
}

TEST_F(Surfaces, ResizeMakesAnRgba8SurfaceOfTheNewSizeUnlessItIsOnTheTargetStack) {
  // The surface starts as 16-bit float on purpose: after the resize its format is rgba8, which
  // shows that a resize does not carry the old format over.
  const int32_t id = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA16F);
  ASSERT_GE(id, 0);
  EXPECT_EQ(Surface_GetFormat(id), eSurfaceFormat_RGBA16F);
  EXPECT_TRUE(Surface_Resize(id, 30, 20));
  EXPECT_EQ(Surface_GetFormat(id), eSurfaceFormat_RGBA8);
  EXPECT_EQ(Surface_GetWidth(id), 30);
  EXPECT_EQ(Surface_GetHeight(id), 20);

  // The current target and one saved deeper in the stack are both refused.
  const int32_t other = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  // After these two sets id lies under other, so the loop below tries the top of the stack first
  // and then the buried entry.
  ASSERT_TRUE(Surface_SetTarget(0, id));
  ASSERT_TRUE(Surface_SetTarget(0, other));
  for (int32_t target : {other, id}) {
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(Surface_Resize(target, 4, 4));
    EXPECT_NE(capture.text.find("Surface in use via surface_set_target(). It can not be resized until it has been "
                                "removed from the surface stack."),
              std::string::npos);
    // A refused resize leaves the size alone: 30 for id, from the resize above, and 8 for other.
    EXPECT_EQ(Surface_GetWidth(target), target == id ? 30 : 8);
  }
  // Two sets need two resets. Once other is off the stack the same resize that was refused goes
  // through.
  EXPECT_TRUE(Surface_ResetTarget());
  EXPECT_TRUE(Surface_ResetTarget());
  EXPECT_TRUE(Surface_Resize(other, 4, 4));
}

TEST_F(Surfaces, FreeingTheCurrentTargetPopsTheStack) {
  const int32_t id = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  ASSERT_TRUE(Surface_SetTarget(0, id));
  ASSERT_EQ(g_RenderTargetDepth, 1);
  // Two stacks have to move together here: the surface stack and the renderer's own target stack,
  // counted by g_RenderTargetDepth. Both are back at 0 without a call to Surface_ResetTarget.
  Surface_Free(id, false);
  EXPECT_EQ(Surface_GetStackDepth(), 0);
  EXPECT_EQ(g_RenderTargetDepth, 0);
  EXPECT_EQ(Surface_GetTarget(), -1);
}

// ---------------------------------------------------------------------------
// Drawing.

TEST_F(Surfaces, UnknownSurfacesAndEmptyStretchesDrawNothing) {
  const int32_t id = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  // The recording is cleared after the create, so the draw count below covers only the calls of
  // this test.
  rec->ClearRecording();
  Surface_Draw(999, 0, 0);
  Surface_DrawExt(999, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  Surface_DrawStretched(999, 0, 0, 16, 16, 0xFFFFFF, 1);
  // A width of 0 and a height of -1 are both skipped although the surface exists.
  Surface_DrawStretched(id, 0, 0, 0, 16, 0xFFFFFF, 1);
  Surface_DrawStretched(id, 0, 0, 16, -1, 0xFFFFFF, 1);
  {
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(Surface_DrawPart(999, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
    EXPECT_NE(capture.text.find("Trying to use non-existing surface."), std::string::npos);
  }
  // Draws are collected into a batch first. Without the flush a quad that was wrongly queued would
  // not show up in the count.
  VertexBuilder_Flush();
  EXPECT_EQ(Count(GPUCall::Draw), 0u);
  Surface_DrawStretched(id, 0, 0, 16, 16, 0xFFFFFF, 1);
  EXPECT_TRUE(Surface_DrawPart(id, 0, 0, 4, 4, 20, 0, 1, 1, 0xFFFFFF, 1));
  VertexBuilder_Flush();
  // Both draws use the same texture and end up in one call of 12 vertices: 2 quads of 2 triangles
  // with 3 corners each.
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].count, 12u);
}

// ---------------------------------------------------------------------------
// Read-back.

TEST_F(Surfaces, ReadBackOfTheWholeSurfaceGivesItsPixels) {
  const int32_t id = FilledSurface(20, 20);
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(id, 0, 0, 20, 20);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetPixelFormat(), kBitmapFormat32Bit);
  EXPECT_EQ(Pixels(*bitmap), std::vector<uint32_t>(400, kFill));
}

TEST_F(Surfaces, ReadBackPartlyOutsideIsFullSizeWithZerosOutside) {
  const int32_t id = FilledSurface(20, 20);
  struct Case {
    int32_t x, y;
  };
  // The filled part differs by case: from (10, 10) 10 x 10 pixels, from (-5, -3) 15 x 17, from
  // (15, -8) 5 x 12, and from (40, 40) none at all.
  for (const Case& c : {Case{10, 10}, Case{-5, -3}, Case{15, -8}, Case{40, 40}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    builtintest::ErrorCapture capture;
    std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(id, c.x, c.y, 20, 20);
    // A rectangle that leaves the surface is reported, yet a bitmap still comes back, even when it
    // lies wholly outside.
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(capture.text.find("Trying to grab data from outside surface bounds: x = " + std::to_string(c.x)),
              std::string::npos);
    const std::vector<uint32_t> pixels = Pixels(*bitmap);
    // The size is asserted before the loops index into the list; it stays 20 * 20 = 400 and is not
    // cut down to the part inside.
    ASSERT_EQ(pixels.size(), 400u);
    for (int32_t y = 0; y < 20; ++y) {
      for (int32_t x = 0; x < 20; ++x) {
        // Pixel (x, y) of the bitmap stands for surface pixel (c.x + x, c.y + y). For the case
        // (-5, -3), bitmap pixel (5, 3) is surface pixel (0, 0) and is the first filled one.
        const bool inside = c.x + x >= 0 && c.x + x < 20 && c.y + y >= 0 && c.y + y < 20;
        ASSERT_EQ(pixels[size_t(y * 20 + x)], inside ? kFill : 0u) << x << ", " << y;
      }
    }
  }
}

TEST_F(Surfaces, ReadBackIsRefusedForOtherFormatsAndSizesFromScripts) {
  const int32_t id = FilledSurface(20, 20);
  const int32_t r32 = Surface_Create(8, 8, -1, eSurfaceFormat_R32F);
  {
    builtintest::ErrorCapture capture;
    // The rectangle fits the surface exactly, so the format alone is the reason for the refusal.
    EXPECT_EQ(GR_Surface_Screenshot_Part(r32, 0, 0, 8, 8), nullptr);
    EXPECT_NE(capture.text.find("GR_Surface_Screenshot_Part - can't add surface with format surface_r32float, must "
                                "be surface_rgba8unorm"),
              std::string::npos);
  }
  struct Case {
    const char* name;
    int32_t surface, w, h;
  };
  // 65536 * 16385 * 4 is 4295229440, which is 262144 more than 32 bits can count. A wrapped
  // product would ask for a buffer of one row and then be filled with 16385 of them.
  const Case cases[] = {
      {"no such surface", 999, 4, 4},
      {"width 0", id, 0, 4},
      {"negative height", id, 4, -1},
      {"a byte count past 32 bits", id, 65536, 16385},
      {"the largest int", id, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    builtintest::ErrorCapture capture;
    EXPECT_EQ(GR_Surface_Screenshot_Part(c.surface, 0, 0, c.w, c.h), nullptr);
  }
}

// ---------------------------------------------------------------------------
// The render-target stack.

TEST_F(Surfaces, NestedSetsOfOneSurfaceStopAt17AndUnwindWithoutRebinding) {
  const int32_t id = Surface_Create(16, 16, -1, eSurfaceFormat_RGBA8);
  // The limit counts sets, not different surfaces: the same id fills the stack, while the
  // renderer's stack below goes up by one only.
  for (int32_t i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(Surface_SetTarget(0, id)) << i;
  // Only the first set changed the target.
  EXPECT_EQ(g_RenderTargetDepth, 1);
  {
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(Surface_SetTarget(0, id));
    EXPECT_NE(
        capture.text.find("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target()."),
        std::string::npos);
  }
  EXPECT_EQ(Surface_GetStackDepth(), 17);
  // A marker viewport that no surface here would produce. If one of the repeat pops bound a target
  // again, it would overwrite the width of 3.
  GR_D3D_SetViewport(1, 2, 3, 4);
  // Pops all entries but the first, so id is still the target afterwards.
  for (int32_t i = 0; i < kSurfaceStackSize - 1; ++i) ASSERT_TRUE(Surface_ResetTarget());
  // The repeat sets pop without touching the viewport.
  EXPECT_EQ(g_Viewport.width, 3);
  EXPECT_EQ(Surface_GetTarget(), id);
  // This last pop is the one that really changes the target, so the viewport goes back to the 640
  // of the screen.
  ASSERT_TRUE(Surface_ResetTarget());
  EXPECT_EQ(Surface_GetTarget(), -1);
  EXPECT_EQ(g_RenderTargetDepth, 0);
  EXPECT_EQ(g_Viewport.width, 640);
  {
    builtintest::ErrorCapture capture;
    // A reset on an empty stack fails with a message, and the depth stays at 0 instead of going
    // negative.
    EXPECT_FALSE(Surface_ResetTarget());
    EXPECT_NE(capture.text.find("Unbalanced surface stack. you are trying to pop a surface that has not been set."),
              std::string::npos);
  }
  EXPECT_EQ(Surface_GetStackDepth(), 0);
}

TEST_F(Surfaces, SlotsAreReadBackAndExtraSlotsRestoredFromTheLastSlot0Entry) {
  const int32_t a = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  const int32_t b = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  // The slots run from 0 to 3. An index on either side of that gives the same -1 as an empty slot.
  for (int32_t slot : {-1, 4, 100}) EXPECT_EQ(Surface_GetTargetExt(slot), -1) << slot;
  EXPECT_FALSE(Surface_SetTarget(4, a));
  {
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(Surface_SetTarget(0, 999));
    EXPECT_NE(capture.text.find("Trying to set a surface target that does not exist."), std::string::npos);
  }
  ASSERT_TRUE(Surface_SetTarget(0, a));
  // Setting an extra slot changes the entry that slot 0 opened and adds none, which is why the
  // depth stays 1 and a single reset takes off both a and b.
  ASSERT_TRUE(Surface_SetTarget(2, b));
  EXPECT_EQ(Surface_GetStackDepth(), 1);
  EXPECT_EQ(Surface_GetTargetExt(2), b);
  EXPECT_TRUE(Surface_IsOnTargetStack(b));
  ASSERT_TRUE(Surface_ResetTarget());
  EXPECT_EQ(Surface_GetTargetExt(2), -1);
  EXPECT_EQ(Surface_GetTargetExt(0), -1);
  EXPECT_EQ(g_RenderTargetDepth, 0);
  // The renderer's bottom entry is checked too: b must not linger there as a colour target after
  // the reset.
  EXPECT_EQ(g_RenderTargetStack[0].colour[2], nullptr);
  EXPECT_FALSE(Surface_IsOnTargetStack(a));
}

TEST_F(Surfaces, AFailedRendererPushLeavesNoEntryBehind) {
  const int32_t id = Surface_Create(8, 8, -1, eSurfaceFormat_RGBA8);
  // Fills the renderer's stack directly and leaves the surface stack empty. The set below
  // therefore passes the surface stack's own limit and fails one layer down.
  while (GR_D3D_PushRenderTargets()) {
  }
  const int32_t full = g_RenderTargetDepth;
  {
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(Surface_SetTarget(0, id));
    EXPECT_NE(
        capture.text.find("surface stack is full - ensure surface_reset_target() is called for each surface_set_target()."),
        std::string::npos);
  }
  // The entry for the failed set has to be taken back, or the next reset would pop a renderer
  // entry that was never pushed for it.
  EXPECT_EQ(Surface_GetStackDepth(), 0);
  EXPECT_EQ(Surface_GetTarget(), -1);
  EXPECT_EQ(g_RenderTargetDepth, full);
}

TEST_F(Surfaces, ADestroyedSavedCameraIsForgottenAndTheViewRebuiltFromItsRectangle) {
  const int32_t id = Surface_Create(32, 32, -1, eSurfaceFormat_RGBA8);
  CCamera* camera = g_CameraManager.CreateCamera();
  const int32_t cameraId = camera->GetID();
  GR_SetViewCamera(100.0f, 50.0f, 320.0f, 240.0f, 0.0f, camera);
  g_CameraManager.SetActiveCamera(cameraId);
  ASSERT_TRUE(Surface_SetTarget(0, id));
  // The set saves the id of the active camera and not a pointer, so a camera destroyed later
  // cannot leave a dangling one here.
  EXPECT_EQ(g_SurfaceStack.entries[0].cameraId, cameraId);
  // The set pointed the default view camera at the surface.
  CCamera* active = g_CameraManager.GetActiveCamera();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetID(), GR_GetDefaultViewCameraId());
  EXPECT_EQ(active->GetViewWidth(), 32.0f);

  g_CameraManager.DestroyCamera(cameraId);
  // Destroying the camera reaches into the stack and marks the saved entry with -2, so the reset
  // does not go looking for it.
  EXPECT_EQ(g_SurfaceStack.entries[0].cameraId, -2);
  ASSERT_TRUE(Surface_ResetTarget());
  active = g_CameraManager.GetActiveCamera();
  ASSERT_NE(active, nullptr);
  // All four numbers are those given to GR_SetViewCamera above. They come from the rectangle saved
  // with the entry, as the camera that held them is gone.
  EXPECT_EQ(active->GetViewX(), 100.0f);
  EXPECT_EQ(active->GetViewY(), 50.0f);
  EXPECT_EQ(active->GetViewWidth(), 320.0f);
  EXPECT_EQ(active->GetViewHeight(), 240.0f);
}

TEST_F(Surfaces, ASavedLiveCameraIsMadeActiveAgainWithItsMatrices) {
  const int32_t id = Surface_Create(32, 32, -1, eSurfaceFormat_RGBA8);
  CCamera* camera = g_CameraManager.CreateCamera();
  GR_SetViewCamera(10.0f, 20.0f, 200.0f, 100.0f, 0.0f, camera);
  g_CameraManager.SetActiveCamera(camera->GetID());
  float view[16];
  // The matrix is taken before the set, which points the view at the 32 x 32 surface; the byte
  // comparison below then shows that the reset put back exactly this one.
  camera->GetViewMat(view);
  // The offset of 5, 6 tells a restored viewport from one rebuilt at the origin.
  GR_D3D_SetViewport(5, 6, 200, 100);
  ASSERT_TRUE(Surface_SetTarget(0, id));
  EXPECT_EQ(g_Viewport.width, 32);
  ASSERT_TRUE(Surface_ResetTarget());
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), camera);
  float restored[16];
  GR_D3D_GetMatrix(eMatrix_View, restored);
  EXPECT_EQ(0, std::memcmp(view, restored, sizeof view));
  EXPECT_EQ(g_Viewport.x, 5);
  EXPECT_EQ(g_Viewport.width, 200);
}

// ---------------------------------------------------------------------------
// Many lives (run under the sanitizers, this shows any leak).

TEST_F(Surfaces, ThousandCreateResizeFreeCyclesWithReadBacksLeaveNothingBehind) {
  // Other records, such as the built-in textures, are in the list already, so the count before is
  // compared with the count after and not with zero.
  const int32_t textures = [] {
    int32_t n = 0;
    for (const D3DTexture* t = g_TextureList; t; t = t->next) ++n;
    return n;
  }();
  builtintest::ErrorCapture capture;  // the partly outside read-backs say so
  for (int32_t i = 0; i < 1000; ++i) {
    // Even passes start as R8, a format that cannot be read back. The resize turns them into
    // rgba8, so the read-back works on each pass.
    const int32_t id = Surface_Create(8 + i % 5, 8, -1, i % 2 ? eSurfaceFormat_RGBA8 : eSurfaceFormat_R8);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(Surface_Resize(id, 4, 4 + i % 3));
    // The rectangle starts one column left of the surface, so the path that pads with zeros is run
    // a thousand times as well.
    ASSERT_NE(GR_Surface_Screenshot_Part(id, -1, 0, 3, 3), nullptr);
    Surface_Free(id, false);
  }
  EXPECT_EQ(Surface_CountExisting(), 0);
  int32_t after = 0;
  for (const D3DTexture* t = g_TextureList; t; t = t->next) ++after;
  EXPECT_EQ(after, textures);
}

// ---------------------------------------------------------------------------
// Pixels on headless OpenGL.

[[maybe_unused]] const bool kSurfaceRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 32, kHeight = 16;

// Fixture that draws for real. StartGL gives false where no context can be made, and the test then
// skips; the tear-down follows the same order as in Surfaces, with the renderer last.
class SurfacePixels : public devicefixture::Renderer {
 protected:
  bool StartGL() {
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kWidth, kHeight)) return false;
    return devicefixture::BeginRoomDrawing(kWidth, kHeight);
  }
  void TearDown() override {
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
    devicefixture::Renderer::TearDown();
  }
};

// The room's colour is cleared into the application surface, which the GUI
// phase then copies onto the screen target pixel for pixel.
TEST_F(SurfacePixels, TheRoomColourFillsTheApplicationSurfaceAndTheCopyOnScreen) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  // The room lives on the stack of this test, so g_CurrentRoom is put back right after DrawRoom
  // and before any assertion can leave the function.
  CRoom room;
  room.m_width = kWidth;
  room.m_height = kHeight;
  room.m_clearDisplayBuffer = false;
  room.m_showColour = true;
  room.m_colour = 0x0000FF;  // red, stored as 0xBBGGRR
  CRoom* saved = g_CurrentRoom;
  g_CurrentRoom = &room;
  DrawRoom();
  g_CurrentRoom = saved;
  // The copy onto the screen target may still be waiting in the batch, and reading before this
  // flush could miss it.
  VertexBuilder_Flush();

  ASSERT_TRUE(Surface_Exists(g_ApplicationSurface));
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(g_ApplicationSurface, 0, 0, kWidth, kHeight);
  ASSERT_NE(bitmap, nullptr);
  int32_t pitch = 0;
  const uint8_t* rows = bitmap->Lock(0, &pitch);
  // This buffer is packed at kWidth * 4 bytes a row, unlike the locked bitmap with its own pitch.
  // It belongs to the caller, who gives it back through MemoryManager_Free below.
  void* screen = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kWidth, kHeight);
  ASSERT_NE(screen, nullptr);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t surfacePixel, screenPixel;
      std::memcpy(&surfacePixel, rows + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
      std::memcpy(&screenPixel, static_cast<uint8_t*>(screen) + (size_t(y) * kWidth + size_t(x)) * 4, 4);
      // Red 0x0000FF with full alpha lies in memory as the bytes FF 00 00 FF, which a
      // little-endian read turns into 0xFF0000FF.
      ASSERT_EQ(surfacePixel, 0xFF0000FFu) << x << ", " << y;
      ASSERT_EQ(screenPixel, 0xFF0000FFu) << x << ", " << y;
    }
  }
  MemoryManager_Free(screen);
}

}  // namespace surface_test
