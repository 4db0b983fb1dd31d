// The graphics device, its frame bracket and the report of failed device
// calls (see Renderer_Device.h).
//
// The device layer makes device and "swap chain" in one: a device started on
// the window owns its back buffer, and resizing the swap chain resizes that
// back buffer. Full screen is the window's (exclusive or borderless).
#include "Renderer/Renderer_Device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>


#include "Base/Base_Console.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Pacing.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Base/Base_ProfilerScope.h"
#include "Timing/Timing.h"
#include "Window/Window.h"
#include "Window/Window_State.h"

GRSize g_BackBufferSize;

namespace {
RendererListeners s_listeners;
void (*s_presentObserver)() = nullptr;
}  // namespace

void Renderer_SetListeners(const RendererListeners& listeners) { s_listeners = listeners; }
void GR_D3D_SetPresentObserverForTests(void (*observer)()) { s_presentObserver = observer; }
const RendererListeners& Renderer_GetListeners() { return s_listeners; }

void Renderer_TargetsLost() {
  if (s_listeners.targetsLost) s_listeners.targetsLost();
}

void Renderer_TextureFreed(const D3DTexture* texture) {
  if (s_listeners.textureFreed) s_listeners.textureFreed(texture);
}

void Renderer_WindowPlaced() {
  if (s_listeners.windowPlaced) s_listeners.windowPlaced();
}

void Renderer_ShowMessage(const char* text) {
  if (s_listeners.showMessage) {
    s_listeners.showMessage(text);
  } else {
    g_pDebugConsole->Output("%s\n", text ? text : "");
  }
}

namespace {

std::unique_ptr<IGPUDevice> s_pDevice;
IWindowBackend* s_window = nullptr;
uint32_t s_flags = 0;
bool s_swapChain = false;  // the back buffer exists on the window
bool s_graphicsReady = false;
bool s_deviceLost = false;
bool s_frameBegun = false;
bool s_fullScreenInEffect = false;  // exclusive full screen taken by the last swap-chain step
int s_initCount = 0;  // initialisations in this process (full screen from the flags only on the first)
uint32_t s_msaaMask = 0;
int s_msaaLevel = 0;
int64_t s_presentTime = 0;
std::string s_adapter;
GPUBackendKind s_kind = GPUBackendKind::Auto;
GRResult s_removedReason = kGR_DeviceRemoved;
D3DTexture* s_whiteTexture = nullptr;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Profiler sections of the frame bracket.
constexpr int kProfilerCategory_Graphics = 6;
constexpr int kProfilerId_StartFrame = 25;
constexpr int kProfilerId_EndFrame = 26;

WindowState* Record() {
  WindowState& w = Window_GetState();
  return w.created ? &w : nullptr;
}

// Brings the window's full-screen state to the record's request; false when
// exclusive full screen could not be taken.
bool ApplyFullScreen(IWindowBackend* window, bool requested, bool borderless) {
  if (!window) return true;
  const WindowFullscreen wanted =
      !requested ? WindowFullscreen::Off : borderless ? WindowFullscreen::Desktop : WindowFullscreen::Exclusive;
  if (window->GetFullscreen() == wanted) return true;
  return window->SetFullscreen(wanted) || wanted != WindowFullscreen::Exclusive;
}

// Applies the record's full-screen request after the swap chain was made or
// resized, says when exclusive full screen could not be taken (a later
// resize tries again) and notes whether it is in effect.
void EnterRequestedFullScreen(IWindowBackend* window, WindowState* record, bool requested, bool borderless) {
  const bool fullScreen = ApplyFullScreen(window, requested, borderless);
  if (requested && !borderless && !fullScreen) {
    g_pDebugConsole->Output("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
  }
  s_fullScreenInEffect = requested && !borderless && fullScreen;
  if (record) record->exclusiveActive = s_fullScreenInEffect;
}

void ReleaseObjects() {
  GR_Texture_FreeBuiltins();
  VertexBuilder_ReleaseAll();
  ShaderProgram_ReleaseAll();
  StateManager::ReleaseAll();
  // Every texture loses its device copy; its pixels or image stay, so it is
  // rebuilt when next drawn.
  for (D3DTexture* t = g_TextureList; t; t = t->next) GR_Texture_ReleaseGPU(t);
}

void CreateObjects() {
  GR_Texture_UpdateMaxSize();
  GR_Texture_RecreateBuiltins();
  VertexBuilder_CreateShaders();
  // The vertex builder's shader set is the built-in programs; made here when
  // it did not make them itself.
  if (!BuiltinShaders_Get(BuiltinShader::Untextured)) BuiltinShaders_Create();
  Shader_CreateDeviceObjects();
  StateManager::MarkDirty(kDirty_All);
}

}  // namespace

// ---------------------------------------------------------------------------
// Report.

std::string GR_D3D_ResultText(GRResult hr, const char* call, const char* file, int line) {
  if (!call) call = "";
  if (!file) file = "";
  const char* name = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p;
  }
  char text[1024];
  std::snprintf(text, sizeof(text), "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                static_cast<unsigned>(hr), call, line, name);
  return text;
}

void GR_D3D_CheckResult(GRResult hr, const char* call, const char* file, int line) {
  if (hr >= 0 || s_deviceLost) return;
  std::string text = GR_D3D_ResultText(hr, call, file, line);
  if (hr == kGR_DeviceRemoved) {
    s_deviceLost = true;
    char reason[64];
    std::snprintf(reason, sizeof(reason), "\nDevice lost - reason: 0x%x\n", static_cast<unsigned>(s_removedReason));
    text += reason;
    if (s_removedReason == kGR_DeviceRemoved) {
      g_pDebugConsole->Output("%s", text.c_str());
      return;
    }
  }
  GR_D3D_BeforeModalDialog();
  Renderer_ShowMessage(text.c_str());
}

void GR_D3D_SetRemovedReasonForTests(GRResult reason) { s_removedReason = reason; }
void GR_D3D_SetDeviceKindForTests(GPUBackendKind kind) { s_kind = kind; }

// ---------------------------------------------------------------------------
// Device, swap chain and display.

namespace {

// Makes the device; a failure is shown in the message box when `showFailure`
// (a device made again after its loss), else only printed (start-up, whose
// caller ends it with its own line).
bool MakeDevice(bool showFailure) {
  s_deviceLost = false;
  if (s_pDevice) return true;
  GPUDeviceDesc desc;
  desc.window = s_window;
  desc.width = std::max(1, g_BackBufferSize.width);
  desc.height = std::max(1, g_BackBufferSize.height);
  desc.vsync = GR_GetPacingState().vsync;
  std::string error;
  s_pDevice = GPU_CreateDevice(s_kind, desc, &error);
  if (!s_pDevice) {
    g_pDebugConsole->Output("No graphics device starts: %s\n", error.c_str());
    if (showFailure) GR_D3D_CheckResult(kGR_Fail, "", __FILE__, __LINE__);
    return false;
  }
  const GPUCaps caps = s_pDevice->GetCaps();
  s_adapter = caps.adapter;
  // The device line names the API and what it runs on (for OpenGL the
  // driver's renderer string and version).
  if (std::strcmp(caps.name, "gl") == 0) {
    g_pDebugConsole->Output("OpenGL: using %s\n", caps.adapter);
  } else {
    g_pDebugConsole->Output("Graphics device: %s\n", caps.adapter);
  }
  return true;
}

}  // namespace

bool GR_D3D_CreateDevice() { return MakeDevice(true); }

void GR_D3D_CreateSwapChain(IWindowBackend* window, int width, int height, uint32_t flags) {
  s_window = window;
  s_flags = flags;
  g_BackBufferSize = {width, height};
  WindowState* record = Record();
  const bool requested = record && record->fullscreen;
  const bool borderless = record && record->borderlessFullscreen;
  if (s_pDevice && s_swapChain) {
    g_pDebugConsole->Output("Resizing swap chain...\n");
    GR_D3D_GetWindowSizes().swapChainResizing = true;
    s_pDevice->SetRenderTargets(nullptr, 0, GPUTextureId{});
    const bool resized = s_pDevice->ResizeBackBuffer(std::max(1, width), std::max(1, height));
    EnterRequestedFullScreen(window, record, requested, borderless);
    GR_D3D_GetWindowSizes().swapChainResizing = false;
    GR_D3D_CHECK(resized, "g_SwapChain->ResizeBuffers");
  } else {
    if (!GR_D3D_CreateDevice()) return;
    s_swapChain = true;
    if (window) {
      DisplayInfo display;
      if (window->GetDisplayInfo(window->GetPrimaryDisplay(), &display)) {
        GR_Display_SetSize(display.x + display.width, display.y + display.height);
      }
    }
    EnterRequestedFullScreen(window, record, requested, borderless);
  }
  if (!s_pDevice) return;
  // Both ways end alike: the whole back buffer is the viewport and the only
  // target, cleared to opaque black.
  GPUViewport viewport;
  viewport.width = g_BackBufferSize.width;
  viewport.height = g_BackBufferSize.height;
  s_pDevice->SetViewport(viewport);
  s_pDevice->SetRenderTargets(nullptr, 0, GPUTextureId{});
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  s_pDevice->Clear(GPU_CLEAR_COLOUR, black, 1.0f, 0);
  GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
  sizes.pendingWidth = sizes.pendingHeight = -1;
}

bool GR_D3D_CreateDisplay(IWindowBackend* window, int width, int height, uint32_t flags) {
  WindowState* record = Record();
  const bool firstStart = s_initCount == 0;
  if (record && firstStart) record->fullscreen = (flags & kDisplay_FullScreen) != 0;
  const bool fullScreen = record && record->fullscreen;
  GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
  if (fullScreen) {
    // Full screen takes the size of the monitor the window is on.
    int32_t monitorWidth = 0, monitorHeight = 0;
    s_window = window;
    GR_Display_GetMonitorSize(&monitorWidth, &monitorHeight);
    s_fullScreenInEffect = !record->borderlessFullscreen;
    if (firstStart) {
      sizes.restoreWidth = width;
      sizes.restoreHeight = height;
    }
    width = monitorWidth;
    height = monitorHeight;
    record->clientWidth = width;
    record->clientHeight = height;
  } else {
    s_fullScreenInEffect = false;
  }
  sizes.inFullScreen = fullScreen;
  s_msaaLevel = 0;
  GR_GetPacingState().vsync = (flags & kDisplay_VSync) != 0;

  s_window = window;
  g_BackBufferSize = {width, height};
  if (!MakeDevice(false)) return false;
  GR_D3D_CreateSwapChain(window, width, height, flags);

  CreateObjects();
  s_graphicsReady = true;
  // The counts both the colour and the depth format support: the device
  // offers them for its RGBA8 targets with depth alike.
  s_msaaMask = s_pDevice->GetCaps().sampleCountMask & (0x2 | 0x4 | 0x8 | 0x10);
  return true;
}

bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t flags) {
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  if (WindowState* record = Record()) {
    if (record->clientWidth > 0) width = std::min(width, static_cast<int>(record->clientWidth));
    if (record->clientHeight > 0) height = std::min(height, static_cast<int>(record->clientHeight));
  }
  const bool built = GR_D3D_CreateDisplay(window, width, height, flags);
  ++s_initCount;
  if (!built) return false;
  GR_D3D_ResetRenderSize(width, height);

  GR_D3D_SetMatrix(eMatrix_World, kIdentity);
  g_RenderStateManager.SetDefaults();
  VertexBuilder_SetBaseTextureStage(0);
  StateManager::Init();
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
  GR_Texture_SetStage(0, nullptr);
  GR_D3D_SetLinearFiltering((flags & kDisplay_Interpolate) != 0);
  VertexBuilder_Flush();
  g_RenderStateManager.ApplyAll();

  GR_D3D_Clear(0, 1.0f, 7);
  VertexBuilder_Flush();
  GR_D3D_SetViewport(0, 0, g_BackBufferSize.width, g_BackBufferSize.height);
  GR_D3D_SetView(0.0f, 0.0f, static_cast<float>(g_BackBufferSize.width),
                 static_cast<float>(g_BackBufferSize.height), 0.0f);

  if (!s_whiteTexture) {
    const uint8_t white[4] = {255, 255, 255, 255};
    TextureInfo info;
    s_whiteTexture = GR_Texture_CreateFromPixels(white, 4, 1, 1, &info, eSurfaceFormat_RGBA8);
  }
  return true;
}

D3DTexture* GR_D3D_GetWhiteTexture() { return s_whiteTexture; }

void GR_D3D_ReleaseDevice() {
  ReleaseObjects();
  BuiltinShaders_Release();
  s_frameBegun = false;
  if (s_pDevice) {
    s_pDevice->SetRenderTargets(nullptr, 0, GPUTextureId{});
    s_pDevice->Shutdown();
    s_pDevice.reset();
  }
  s_swapChain = false;
  s_graphicsReady = false;
}

void GR_D3D_Shutdown() {
  Renderer_TargetsLost();
  if (s_whiteTexture) GR_Texture_Free(s_whiteTexture);
  s_whiteTexture = nullptr;
  if (s_listeners.deviceLost) s_listeners.deviceLost();
  GR_D3D_ReleaseDevice();
  GR_D3D_ResetPacing();
  s_adapter.clear();
}

void GR_D3D_RecoverDevice() {
  // Render targets lose their contents with the device: scripts see their
  // surfaces gone and make them again.
  Renderer_TargetsLost();
  // Frozen vertex buffers lose their device copies (their ids would name
  // objects of the new device): they draw nothing from now on.
  if (s_listeners.deviceLost) s_listeners.deviceLost();
  ReleaseObjects();
  BuiltinShaders_Release();
  if (s_pDevice) s_pDevice->Shutdown();
  s_pDevice.reset();
  s_swapChain = false;
  s_graphicsReady = false;
  s_frameBegun = false;
  if (!GR_D3D_CreateDevice()) return;
  GR_D3D_CreateSwapChain(s_window, g_BackBufferSize.width, g_BackBufferSize.height, s_flags);
  CreateObjects();
  s_graphicsReady = true;
}

IGPUDevice* GR_D3D_GetDevice() { return s_pDevice.get(); }
bool GR_D3D_IsGraphicsReady() { return s_graphicsReady; }
bool GR_D3D_IsDeviceLost() { return s_deviceLost; }
bool GR_D3D_IsFullScreenInEffect() { return s_fullScreenInEffect; }
uint32_t GR_D3D_GetDisplayFlags() { return s_flags; }
// The window record's: the window the device was made on may have been
// destroyed since (a test, a game change).
IWindowBackend* GR_D3D_GetWindow() { return Window_GetBackend(); }
const std::string& GR_D3D_GetAdapterDescription() { return s_adapter; }

uint32_t GR_D3D_GetMSAASupportMask() { return s_msaaMask; }
int32_t GR_GetSupportedAALevels() { return s_pDevice ? int32_t(s_msaaMask) : 0; }

// Window coordinates, x to the right and y down, depth 1 to 32,000 from an
// eye at -16,000: the room view's own projection over the whole window.
void GR_D3D_SetOrthoProjection(float width, float height) {
  GR_D3D_SetMatrix(eMatrix_World, kIdentity);
  GR_D3D_SetView(0.0f, 0.0f, width, height, 0.0f);
}
int GR_D3D_GetMSAALevel() { return s_msaaLevel; }
void GR_D3D_SetMSAALevel(int samples) {
  const bool count = samples == 2 || samples == 4 || samples == 8 || samples == 16;
  s_msaaLevel = count && (s_msaaMask & static_cast<uint32_t>(samples)) ? samples : 0;
}
void GR_D3D_BeforeModalDialog() {}

// ---------------------------------------------------------------------------
// Frame.

bool Start_Frame() {
  // The overlay's scopes and frame rate are kept with or without a device.
  if (s_listeners.frameStarting) s_listeners.frameStarting();
  if (!s_pDevice) return false;
  ProfilerScope profiler(kProfilerCategory_Graphics, kProfilerId_StartFrame);
  if (!s_frameBegun) {
    GR_Texture_RebindStages();
    GR_D3D_SetRenderTarget(0, g_ScreenTarget);
    s_frameBegun = true;
  }
  return true;
}

bool End_Frame(bool present) {
  if (s_listeners.frameEnding) s_listeners.frameEnding();
  if (!s_pDevice) return false;
  ProfilerScope profiler(kProfilerCategory_Graphics, kProfilerId_EndFrame);
  if (s_frameBegun) {
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    s_frameBegun = false;
  }
  if (present) {
    if (s_presentObserver) s_presentObserver();
    const int64_t start = Clock_GetMicroseconds();
    GR_D3D_Present();
    s_presentTime = Clock_GetMicroseconds() - start - GR_GetPacingState().vblankWait;
  } else {
    GR_D3D_WaitForFrame();
    s_presentTime = 0;
  }
  GR_GetPacingState().presentTime = s_presentTime;
  return true;
}

bool GR_D3D_IsFrameBegun() { return s_frameBegun; }
int64_t GR_D3D_GetPresentTime() { return s_presentTime; }

