// Display mode, window size, render size and viewport (see Renderer_Display.h).
#include "Renderer/Renderer_Display.h"

#include <algorithm>

#include "Base/Base_Console.h"
#include "GPU/GPU.h"
#include "Window/Window_State.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Pacing.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Window/Window.h"

// GR_D3D_SetViewport writes both rectangles, but a direct GR_D3D_SetDeviceViewport call changes
// only g_DeviceViewport, so the two may differ.
GRRect g_Viewport;
GRRect g_DeviceViewport;

namespace {

GRWindowSizes s_sizes;
// Both setters clip before storing, so this can be smaller than the size a caller asked for.
int32_t s_renderWidth = 0, s_renderHeight = 0;
int32_t s_displayWidth = 0, s_displayHeight = 0;

IWindowBackend* Window() { return GR_D3D_GetWindow(); }

}  // namespace

GRWindowSizes& GR_D3D_GetWindowSizes() { return s_sizes; }

// ---------------------------------------------------------------------------
// Monitor and display queries.

void GR_Display_GetMonitorSize(int32_t* width, int32_t* height) {
  // These values stand when there is no window, when both display queries fail, or when the
  // display that answers reports a zero or negative size.
  int32_t w = 1024, h = 768;
  if (IWindowBackend* window = Window()) {
    DisplayInfo display;
    // The primary display is asked only when the query for the window's own display fails.
    if (window->GetDisplayInfo(window->GetWindowDisplay(), &display) ||
        window->GetDisplayInfo(window->GetPrimaryDisplay(), &display)) {
      if (display.width > 0 && display.height > 0) {
        w = display.width;
        h = display.height;
      }
    }
  }
  if (width) *width = w;
  if (height) *height = h;
}

void GR_Display_SetSize(int32_t width, int32_t height) {
  s_displayWidth = width;
  s_displayHeight = height;
}

void Display_Reset() {
  // The desktop size the display queries answer until a swap chain or a
  // switch to full screen replaces it.
  int32_t width = 0, height = 0;
  GR_Display_GetMonitorSize(&width, &height);
  GR_Display_SetSize(width, height);
}
int32_t GR_Display_GetWidth() { return s_displayWidth; }
int32_t GR_Display_GetHeight() { return s_displayHeight; }

int32_t GR_Display_GetMouseX() {
  // Zero is the answer when there is no window to ask.
  int x = 0, y = 0;
  if (IWindowBackend* window = Window()) window->GetGlobalMousePosition(&x, &y);
  return x;
}

int32_t GR_Display_GetMouseY() {
  int x = 0, y = 0;
  if (IWindowBackend* window = Window()) window->GetGlobalMousePosition(&x, &y);
  return y;
}

void GR_Display_SetMouse(int32_t x, int32_t y) {
  IWindowBackend* window = Window();
  if (!window || !Window_GetState().hasFocus) return;
  // The layer warps in client coordinates.
  int left = 0, top = 0;
  window->GetPosition(&left, &top);
  // With the window at (100, 50), screen position (500, 300) is passed on as (400, 250).
  window->WarpMouse(x - left, y - top);
}

// Read from the window record, not the window; a switch to full screen stores the monitor size
// there.
int32_t GR_Window_GetWidth() { return Window_GetState().clientWidth; }
int32_t GR_Window_GetHeight() { return Window_GetState().clientHeight; }

// ---------------------------------------------------------------------------
// Viewport and render size.

void GR_D3D_SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Recorded before the device check, so the rectangle is kept even while there is no device.
  g_DeviceViewport = {x, y, width, height};
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  GPUViewport viewport;
  viewport.x = x;
  viewport.y = y;
  viewport.width = width;
  viewport.height = height;
  device->SetViewport(viewport);
  // The scissor follows every viewport change, so a narrower GR_D3D_SetScissor rectangle has to be
  // set after the viewport and lasts only until the next one.
  device->SetScissor(GPURect{x, y, width, height});
}

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!GR_D3D_GetDevice()) return;
  // Vertices batched so far belong to the old viewport and must be drawn before it changes;
  // GR_D3D_SetDeviceViewport does not flush by itself.
  VertexBuilder_Flush();
  g_Viewport = {x, y, width, height};
  GR_D3D_SetDeviceViewport(x, y, width, height);
}

void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (IGPUDevice* device = GR_D3D_GetDevice()) device->SetScissor(GPURect{x, y, width, height});
}

namespace {
// Expects sizes that are already clipped. The flush and viewport need a device, but the size and
// the view are set without one too.
void StoreRenderSize(int32_t w, int32_t h) {
  s_renderWidth = w;
  s_renderHeight = h;
  if (GR_D3D_GetDevice()) {
    VertexBuilder_Flush();
    g_Viewport = {0, 0, w, h};
    GR_D3D_SetDeviceViewport(0, 0, w, h);
  }
  GR_D3D_SetView(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
}

// The render size is never larger than the window's client area.
void ClipToWindow(int32_t* w, int32_t* h) {
  const WindowState& record = Window_GetState();
  // Until the window is created its recorded size is no limit. Afterwards each axis is clipped on
  // its own: 1920 x 600 in a 1280 x 720 window becomes 1280 x 600, so the aspect ratio can change.
  if (!record.created) return;
  *w = std::min(*w, record.clientWidth);
  *h = std::min(*h, record.clientHeight);
}
}  // namespace

void GR_D3D_SetRenderSize(int32_t width, int32_t height) {
  ClipToWindow(&width, &height);
  // Compared after clipping, so an oversized request that clips to the current size causes no
  // flush and leaves viewport and view alone.
  if (width == s_renderWidth && height == s_renderHeight) return;
  StoreRenderSize(width, height);
}

// Only stores the clipped size: viewport and view stay as they were, and a later
// GR_D3D_SetRenderSize with the same size returns early without setting them.
void GR_D3D_ResetRenderSize(int32_t width, int32_t height) {
  ClipToWindow(&width, &height);
  s_renderWidth = width;
  s_renderHeight = height;
}

void GR_D3D_GetRenderSize(int32_t* width, int32_t* height) {
  if (width) *width = s_renderWidth;
  if (height) *height = s_renderHeight;
}

// ---------------------------------------------------------------------------
// Window size and display mode.

void GR_D3D_ApplyWindowSize() {
  const WindowState& record = Window_GetState();
  IWindowBackend* window = Window();
  // In full screen the pending size is left waiting for GR_D3D_ApplyDisplayMode.
  if (record.fullscreen || GR_D3D_IsFullScreenInEffect() || !window) return;
  if (s_sizes.pendingWidth == -1 || s_sizes.pendingHeight == -1) return;
  // The window keeps its top-left corner; the swap chain waits for the
  // display-mode change at the end of the count-down.
  window->SetClientSize(s_sizes.pendingWidth, s_sizes.pendingHeight);
  // Clipped against the client size in the window record, not against the size just asked for.
  GR_D3D_SetRenderSize(s_sizes.pendingWidth, s_sizes.pendingHeight);
}

void GR_D3D_ApplyDisplayMode() {
  WindowState& record = Window_GetState();
  IWindowBackend* window = Window();
  GRWindowSizes& s = s_sizes;
  const bool requested = record.fullscreen;
  const bool inEffect = GR_D3D_IsFullScreenInEffect();
  const bool borderless = record.borderlessFullscreen;

  GR_GetPacingState().sleepFallback = false;
  bool full = inEffect;
  // A size already pending wins over the remembered one, which is used up either way.
  if (!requested && s.restoreWidth != -1) {
    // Back to windowed mode with a remembered windowed size.
    if (s.pendingWidth == -1) {
      s.pendingWidth = s.restoreWidth;
      s.pendingHeight = s.restoreHeight;
    }
    s.restoreWidth = s.restoreHeight = -1;
    full = true;
  }
  // True only when exclusive full screen is both wanted and already in effect; the back buffer
  // then keeps its size and a pending size is left untouched.
  const bool staying = requested && full;
  const bool noPending = s.pendingWidth == -1;
  const int32_t targetWidth = noPending || staying ? g_BackBufferSize.width : s.pendingWidth;
  const int32_t targetHeight = noPending || staying ? g_BackBufferSize.height : s.pendingHeight;
  // With nothing pending the target is the back buffer's own size, so this holds and the window
  // keeps its corner.
  const bool sameSize =
      (targetWidth == g_BackBufferSize.width && targetHeight == g_BackBufferSize.height) || staying;
  if (sameSize) s.keepPosition = true;

  int32_t monitorWidth = 0, monitorHeight = 0;
  GR_Display_GetMonitorSize(&monitorWidth, &monitorHeight);
  if (!requested) {
    s.inFullScreen = false;
  } else if (!staying) {
    s.inFullScreen = true;
    record.clientWidth = monitorWidth;
    record.clientHeight = monitorHeight;
    g_BackBufferSize = {monitorWidth, monitorHeight};
    GR_Display_SetSize(monitorWidth, monitorHeight);
    // A borderless window has to cover the monitor itself, so it must be moved and sized even when
    // the sizes matched.
    if (borderless) s.keepPosition = false;
  }
  if (!noPending && !staying && !requested) g_BackBufferSize = {s.pendingWidth, s.pendingHeight};

  // Read only after the back-buffer size is settled (monitor size for a new full screen, pending
  // size for a window), because the swap chain, the placement and the render size all use it.
  const int32_t bw = g_BackBufferSize.width, bh = g_BackBufferSize.height;
  if (requested) {
    if (!noPending && !staying) {
      // Full screen does not use the pending size, but remembers it as the last windowed one
      // before it is cleared below.
      s.lastWindowedWidth = s.pendingWidth;
      s.lastWindowedHeight = s.pendingHeight;
    }
    if (!s.keepPosition && window) {
      g_pDebugConsole->Output("Resizing fullscreen window...");
      // Reached only on a new switch, where the back buffer has the monitor's size, so the
      // position works out as (0, 0).
      window->SetPosition((monitorWidth - bw) / 2, (monitorHeight - bh) / 2);
      window->SetClientSize(bw, bh);
    }
    GR_D3D_CreateSwapChain(window, bw, bh, GR_D3D_GetDisplayFlags());
  } else {
    if (!noPending) {
      s.lastWindowedWidth = s.pendingWidth;
      s.lastWindowedHeight = s.pendingHeight;
      if (!sameSize) {
        record.clientWidth = s.pendingWidth;
        record.clientHeight = s.pendingHeight;
      }
    }
    GR_D3D_CreateSwapChain(window, bw, bh, GR_D3D_GetDisplayFlags());
    if (window) {
      if (s.keepPosition) {
        window->SetClientSize(record.clientWidth, record.clientHeight);
      } else {
        g_pDebugConsole->Output("Resizing window...\n");
        // Centres the window: a 1280 x 720 back buffer on a 1920 x 1080 monitor goes to (320,
        // 180).
        window->SetPosition((monitorWidth - bw) / 2, (monitorHeight - bh) / 2);
        window->SetClientSize(bw, bh);
      }
      Renderer_WindowPlaced();
      // Reads back the size the window really has, since the render size below is clipped to this
      // record.
      window->GetClientSize(&record.clientWidth, &record.clientHeight);
    }
  }

  // Holds for one mode change only; the next one centres the window again unless the flag is set
  // anew or the size is unchanged.
  s.keepPosition = false;
  // Has to follow the swap-chain step, as the screen target takes the back buffer's size.
  GR_Texture_RecreateScreenTarget();
  GR_D3D_SetRenderSize(bw, bh);
  GR_D3D_Clear(0, 1.0f, 7);
  // While full screen simply continues, the pending size survives and is applied when windowed
  // mode returns.
  if (!staying) s.pendingWidth = s.pendingHeight = -1;
}

bool GR_D3D_ChangeWindowMode() {
  // Surfaces are freed before the swap chain and screen target change under them; the render
  // states are applied last, on the finished targets.
  Renderer_TargetsLost();
  GR_D3D_ApplyDisplayMode();
  GR_D3D_Clear(0, 1.0f, 7);
  g_RenderStateManager.ApplyAll();
  return true;
}
