// The frame's draw phase around the room's contents, on the null device.
//
// - BM_DrawRoomEmpty: DrawRoom of an empty 1280 x 720 room that shows its
//   background colour, without views (Arg 0) or with two visible views
//   (Arg 1): the application surface step, Pre-Draw, the default view or the
//   views with their cameras, the clears, Post-Draw, the GUI pass.
// - BM_ClearOnly: the baseline, the one clear of the room's colour a frame
//   that was all the draw phase did before.
// - BM_DrawRoomEmptyGL/N: DrawRoom of the empty room without views into the
//   screen target on OpenGL (llvmpipe), a pixel read back so that the work is
//   done: the application surface's clear, the deferred clear and the copy.
//   N's bits choose the draw phase's shortcuts (1 the deferred clear's colour
//   skipped, 2 the copy made by the device; Graphics_Draw.h), so each is
//   measured alone (with LP_NUM_THREADS=0 under callgrind, exactly).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchDevice.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"

namespace roomdraw_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The null device started, the cameras made, an empty room current.
class EmptyRoom {
 public:
  bool Start(bool views, const char* device = "null") {
    if (!BenchDevice_Start(device, kWidth, kHeight)) return false;
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    GR_ResetGUISettings();
    GR_ResetApplicationSurface(kWidth, kHeight, false);
    m_room.m_width = kWidth;
    m_room.m_height = kHeight;
    m_room.m_enableViews = views;
    m_room.m_clearDisplayBuffer = true;
    m_room.m_showColour = true;
    for (int i = 0; i < 2; ++i) {
      RoomView& v = *m_room.m_pViews[i];
      v.visible = true;
      v.xport = i * kWidth / 2;
      v.wport = kWidth / 2;
      v.hport = kHeight;
      v.cameraID = g_CameraManager.CreateFromRoomView(v)->GetID();
    }
    m_saved = g_CurrentRoom;
    g_CurrentRoom = &m_room;
    return true;
  }
  ~EmptyRoom() {
    g_CurrentRoom = m_saved;
    g_CameraManager.StaticRelease();
    VertexBuilder_Flush();
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }

 private:
  CRoom m_room;
  CRoom* m_saved = nullptr;
};

void BM_DrawRoomEmpty(benchmark::State& state) {
  EmptyRoom room;
  if (!room.Start(state.range(0) != 0)) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (auto _ : state) {
    DrawRoom();
    VertexBuilder_EndFrame();
  }
}

void BM_ClearOnly(benchmark::State& state) {
  EmptyRoom room;
  if (!room.Start(false)) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (auto _ : state) {
    GR_D3D_Clear(0xFFC0C0C0u, 1.0f, 3);
    VertexBuilder_EndFrame();
  }
}

void BM_DrawRoomEmptyGL(benchmark::State& state) {
  EmptyRoom room;
  if (!room.Start(false, "gl")) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  GR_D3D_SetRenderTarget(0, g_ScreenTarget);
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{(state.range(0) & 1) != 0, (state.range(0) & 2) != 0});
  for (auto _ : state) {
    DrawRoom();
    benchmark::DoNotOptimize(GR_D3D_GetPixel(640, 360, nullptr));
    VertexBuilder_EndFrame();
  }
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{});
}

}  // namespace

BENCHMARK(BM_DrawRoomEmpty)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawRoomEmptyGL)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace roomdraw_bench
