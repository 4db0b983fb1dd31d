// Present and frame pacing (see Renderer_Pacing.h).
#include "Renderer/Renderer_Pacing.h"

#include "Base/Base_SharedRunnerBlock.h"

#include <algorithm>
#include <cmath>

#include "Base/Base_Console.h"
#include "GPU/GPU.h"
#include "Window/Window_State.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Timing/Timing.h"
#include "Window/Window.h"

namespace {

GRPacingState s_pacing;

void ResetStatistics() {
  GRPacingState& p = s_pacing;
  std::fill(std::begin(p.waits), std::end(p.waits), 0);
  p.writeIndex = p.readIndex = p.longWaits = 0;
}

void FallBackToSleeping(const char* message) {
  g_pDebugConsole->Output("%s", message);
  s_pacing.sleepFallback = true;
  ResetStatistics();
}

int32_t ResizeCountDown() { return Window_GetState().resizeCountDown; }

// The compositor and display rates: the device layer reports the refresh rate
// of the display the window is on (0 when unknown).
void TrackRefreshRate() {
  GRPacingState& p = s_pacing;
  IWindowBackend* window = GR_D3D_GetWindow();
  if (!window) return;
  const int monitor = window->GetWindowDisplay();
  if (monitor != p.monitor) {
    // Another monitor: its vertical blank may be usable. (The first one
    // seen is only remembered.)
    if (p.monitor != -1) {
      p.sleepFallback = false;
      ResetStatistics();
    }
    p.monitor = monitor;
  }
  DisplayInfo display;
  if (!window->GetDisplayInfo(monitor, &display) || display.refreshRate <= 0) return;
  const float f = static_cast<float>(display.refreshRate);
  if (std::max(f, p.effectiveRate) / std::min(f, p.effectiveRate) > 1.01f) p.effectiveRate = f;
  if (p.compositorRate <= p.effectiveRate) p.effectiveRate = p.compositorRate;
}

}  // namespace

GRPacingState& GR_GetPacingState() { return s_pacing; }

bool GR_D3D_VBlankPacing() { return s_pacing.timingMethod == kTiming_VBlank && !s_pacing.sleepFallback; }

void GR_D3D_ResetPacing() {
  const int32_t method = s_pacing.timingMethod;
  s_pacing = GRPacingState{};
  s_pacing.timingMethod = method;
}

void GR_D3D_SetVSync(bool on) { s_pacing.vsync = on; }

bool GR_D3D_WaitForFrame() {
  GRPacingState& p = s_pacing;
  p.presentPaced = false;
  if (p.timingMethod == kTiming_NoWait) return true;
  const int64_t previous = p.lastEndTime;
  const int64_t now = Clock_GetMicroseconds();
  const int64_t frame = p.gameSpeed > 0 ? 1000000 / p.gameSpeed : 1000000;
  const float period = 1000000.0f / (p.effectiveRate > 0.0f ? p.effectiveRate : 60.0f);
  if (p.lastEndTime == -1) p.lastEndTime = now;

  bool result = true;
  if (ResizeCountDown() == 1) {
    result = false;
  } else if (p.intervalCount <= 0 || (now - p.lastEndTime) - p.timingError >= frame) {
    result = true;  // not synchronised, or already late
  } else {
    const int64_t sleep =
        std::clamp<int64_t>((frame - 1500) - (now - p.lastEndTime) + p.timingError, 0, 1000000);
    Clock_Wait(sleep, true);
    // The layer cannot wait for one output's vertical blank: the frames are
    // paced by sleeping from here on.
    FallBackToSleeping(
        "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
    result = false;
  }

  const int64_t t = Clock_GetMicroseconds();
  p.previousEndTime = previous;
  p.lastEndTime = t;
  if (previous != -1) {
    const int64_t limit = static_cast<int64_t>(period);
    p.timingError = std::clamp<int64_t>(previous + p.timingError + frame - t, -limit, limit);
  }
  return result;
}

void GR_D3D_BlitScreenTarget() {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device || !g_ScreenTarget) return;
  GR_D3D_PushRenderTargets();
  for (int slot = 0; slot < kRenderTargetSlots; ++slot) GR_D3D_SetRenderTarget(slot, nullptr);
  float world[16], view[16], projection[16];
  GR_D3D_GetMatrix(eMatrix_World, world);
  GR_D3D_GetMatrix(eMatrix_View, view);
  GR_D3D_GetMatrix(eMatrix_Projection, projection);
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);

  // Straight into the device state: the render-state manager's requests of
  // the game stay as they are.
  StateManager::SetRenderState(12, 0);  // blending off
  StateManager::Save();
  StateManager::SetRenderState(24, 15);  // all colour channels
  StateManager::SetRenderState(5, 0);   // no alpha test
  StateManager::SetRenderState(8, 0);   // no culling
  StateManager::SetRenderState(1, 0);   // no depth test
  GR_D3D_SetDeviceViewport(0, 0, g_BackBufferSize.width, g_BackBufferSize.height);

  struct BlitVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  static_assert(sizeof(BlitVertex) == 24);
  static constexpr BlitVertex kQuad[4] = {{0.0f, 1.0f, 0xFFFFFFFFu, -1.0f, -1.0f, 0.0f},
                                          {0.0f, 0.0f, 0xFFFFFFFFu, -1.0f, 1.0f, 0.0f},
                                          {1.0f, 1.0f, 0xFFFFFFFFu, 1.0f, -1.0f, 0.0f},
                                          {1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, 1.0f, 0.0f}};
  if (uint8_t* vertices = VertexBuilder_AllocVerts(ePrim_TriangleStrip, g_ScreenTarget, eVertexFormat_TexColour, 4)) {
    std::copy_n(reinterpret_cast<const uint8_t*>(kQuad), sizeof(kQuad), vertices);
  }
  VertexBuilder_Flush();

  GR_D3D_SetMatrices(world, view, projection);
  StateManager::Restore();
  StateManager::SetRenderState(12, 1);
  GR_D3D_SetDeviceViewport(0, 0, g_BackBufferSize.width, g_BackBufferSize.height);
  GR_D3D_PopRenderTargets();
}

namespace {

// The screen target into the back buffer. Of the back buffer's size it is
// copied by the device, the same pixels the drawn copy gives, leaving the
// device state as the drawn copy leaves it (blending on); otherwise drawn.
void ScreenTargetToBackBuffer() {
  IGPUDevice* device = GR_D3D_GetDevice();
  const D3DTexture* screen = g_ScreenTarget;
  VertexBuilder_Flush();
  if (device && screen && screen->gpu && screen->gpu->texture && !(screen->gpu->desc.samples > 1) &&
      screen->gpu->desc.width == g_BackBufferSize.width && screen->gpu->desc.height == g_BackBufferSize.height &&
      device->CopyTexture(screen->gpu->texture, GPUTextureId{})) {
    StateManager::SetRenderState(12, 1);
    return;
  }
  GR_D3D_BlitScreenTarget();
}

// Sleep pacing at the present (see Renderer_Pacing.h): true when it waited
// for the due time, or the frame was late.
bool WaitForPresentDue(IGPUDevice* device) {
  GRPacingState& p = s_pacing;
  if (p.presentPeriod <= 0 || !GR_D3D_GetWindow()) {
    p.presentDue = -1;
    return false;
  }
  // The device draws the frame while this thread waits.
  device->Flush();
  const int64_t now = Clock_GetMicroseconds();
  if (p.presentDue < 0 || now - p.presentDue >= p.presentPeriod) p.presentDue = now;
  // A plain sleep, not the precise one's spin of many milliseconds: a
  // software rasteriser's threads are finishing this frame on the processors
  // this thread leaves. Only its last stretch is spun, for a wake-up that a
  // busy machine delays.
  if (p.presentDue > now) {
    const int64_t wait = p.presentDue - now;
    if (wait > kPresentSpinMicroseconds) Clock_Wait(wait - kPresentSpinMicroseconds, false);
    Clock_Wait(p.presentDue - Clock_GetMicroseconds(), true);
  }
  p.presentDue += p.presentPeriod;
  return true;
}

// The sleep pacing's wait, run at most once, timed as the present's wait.
struct PresentWait {
  IGPUDevice* device = nullptr;
  bool done = false;
  static void Run(void* context) {
    PresentWait& w = *static_cast<PresentWait*>(context);
    if (w.done) return;
    w.done = true;
    GRPacingState& p = s_pacing;
    const int64_t start = Clock_GetMicroseconds();
    p.presentPaced = WaitForPresentDue(w.device);
    p.vblankWait = Clock_GetMicroseconds() - start;
  }
};

}  // namespace

bool GR_D3D_Present() {
  GRPacingState& p = s_pacing;
  // The process that started this one by a game change waits for this.
  SharedRunnerBlock_NotePresented();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return true;
  IWindowBackend* window = GR_D3D_GetWindow();
  if (p.firstPresentPending) {
    // The window stays hidden until there is a picture to show.
    if (window) window->Show();
    p.firstPresentPending = false;
  }

  // A screen target of the back buffer's size goes to the window in one pass
  // when the device can show it there; otherwise (no window, other sizes,
  // no present this pass) it is copied into the back buffer first (by the
  // device itself when the sizes match).
  const bool presenting = ResizeCountDown() != 1;
  const D3DTexture* screen = g_ScreenTarget;
  const bool direct = presenting && screen && screen->gpu && screen->gpu->texture &&
                      screen->gpu->desc.width == g_BackBufferSize.width &&
                      screen->gpu->desc.height == g_BackBufferSize.height && !(screen->gpu->desc.samples > 1);
  if (direct) {
    VertexBuilder_Flush();
  } else {
    ScreenTargetToBackBuffer();
  }
  p.vblankWait = 0;
  p.presentPaced = false;
  if (presenting) {
    int interval = 0;
    // Sleep pacing waits once the picture's pass to the window is handed to
    // the device (the device draws it meanwhile), else just before the
    // present.
    PresentWait wait;
    wait.device = device;
    if (GR_D3D_VBlankPacing()) {
      wait.done = true;
      const int64_t start = Clock_GetMicroseconds();
      const bool noWait = GR_D3D_WaitForFrame();
      p.vblankWait = Clock_GetMicroseconds() - start;
      interval = !noWait ? 1 : p.intervalCount == 0 ? 0 : 1;
    } else {
      interval = p.vsync ? 1 : 0;
    }
    bool shown = false;
    if (!direct || !device->PresentTexture(screen->gpu->texture, interval, PresentWait::Run, &wait)) {
      if (direct) ScreenTargetToBackBuffer();
      PresentWait::Run(&wait);
      shown = device->Present(interval);
    } else {
      PresentWait::Run(&wait);  // a device that showed it without waiting: the count still goes on
      shown = true;
    }
    ++p.presents;
    GR_D3D_CHECK(shown, "g_SwapChain->Present");
  }
  TrackRefreshRate();
  return true;
}
