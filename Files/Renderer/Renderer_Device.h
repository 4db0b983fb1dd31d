// The graphics device of the whole program, its frame bracket and the report
// of failed device calls.
//
// GR_D3D_Init builds the device on the game window (through the device layer,
// Platform/GPU: the device walk picks OpenGL, else the null device), the
// built-in textures and shaders and the default states; Start_Frame and
// End_Frame bracket every drawn frame: between them everything draws into the
// screen target (g_ScreenTarget, a back-buffer-sized render target with its
// own depth buffer), which End_Frame copies onto the back buffer and presents
// or only paces (Renderer_Pacing.h). GR_D3D_Shutdown releases everything.
//
// Device calls that fail are reported through GR_D3D_CheckResult with a call
// text naming the object and method ("GR_D3D_Device->CreateBuffer"): a modal
// message box, then execution goes on. A removed device is reported once and
// rebuilt (GR_D3D_RecoverDevice) inside the present or resize that saw it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class IGPUDevice;
class IWindowBackend;
struct D3DTexture;

// What the renderer tells the engine above it (the surfaces, the frozen
// vertex buffers and the texture table, which hold device objects), through
// listeners that start-up registers (Graphics_InstallRendererListeners).
// Every member may be null; the renderer then only does its own part.
struct RendererListeners {
  // Render targets lose their contents (the device is lost, shut down or its
  // window mode changes): the surfaces are freed, and scripts make them again.
  void (*targetsLost)() = nullptr;
  // The device's objects are gone (lost or shut down): buffers made on it
  // forget their device copies.
  void (*deviceLost)() = nullptr;
  // A texture record is about to be freed: nothing above may keep it.
  void (*textureFreed)(const D3DTexture* texture) = nullptr;
  // The window was moved or resized for a display mode: it is brought back on
  // a screen when it left every one.
  void (*windowPlaced)() = nullptr;
  // A frame starts and ends (the debug overlay keeps its scopes and frame
  // rate), with or without a device.
  void (*frameStarting)() = nullptr;
  void (*frameEnding)() = nullptr;
  // A modal message (a failed device call, a texture too large); without a
  // handler the text goes to the debug console.
  void (*showMessage)(const char* text) = nullptr;
};
void Renderer_SetListeners(const RendererListeners& listeners);
const RendererListeners& Renderer_GetListeners();
// The renderer's calls of them (each does nothing without its listener, but
// Renderer_ShowMessage, which then writes to the debug console).
void Renderer_TargetsLost();
void Renderer_TextureFreed(const D3DTexture* texture);
void Renderer_WindowPlaced();
void Renderer_ShowMessage(const char* text);

// Result codes of device calls, in the values the report prints.
using GRResult = int32_t;
constexpr GRResult kGR_OK = 0;
constexpr GRResult kGR_Fail = static_cast<GRResult>(0x80004005u);           // a call that did not succeed
constexpr GRResult kGR_InvalidArg = static_cast<GRResult>(0x80070057u);
constexpr GRResult kGR_DeviceRemoved = static_cast<GRResult>(0x887A0005u);
constexpr GRResult kGR_DeviceReset = static_cast<GRResult>(0x887A0007u);
constexpr GRResult kGR_InvalidCall = static_cast<GRResult>(0x887A0001u);
constexpr GRResult kGR_NotCurrentlyAvailable = static_cast<GRResult>(0x887A0022u);
constexpr GRResult kGR_Occluded = static_cast<GRResult>(0x087A0001u);  // a success code

// Display flags given to GR_D3D_Init.
constexpr uint32_t kDisplay_FullScreen = 0x1;     // start in full screen (first start only)
constexpr uint32_t kDisplay_VSync = 0x2;          // vertical sync wanted
constexpr uint32_t kDisplay_Interpolate = 0x8;    // linear filtering on all stages
constexpr uint32_t kDisplay_KeepAspect = 0x10;    // keep the aspect ratio
constexpr uint32_t kDisplay_Borderless = 0x4000;  // borderless window

struct GRSize {
  int32_t width = 0, height = 0;
};
// The size the back buffer was last created or resized with.
extern GRSize g_BackBufferSize;

// Builds everything on the window; false when graphics cannot start (the
// reason is printed on the debug console and kept in GPU_LastCreateError; no
// box waits for an answer: the caller ends start-up with its line).
bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t flags);
// Frees the surfaces and the white texture, releases the GPU copies of the
// vertex buffers, then the device.
void GR_D3D_Shutdown();
// Releases every GPU object and the device (shutdown and game change).
void GR_D3D_ReleaseDevice();
// Rebuilds the device after it was lost: surfaces are gone, textures and
// shaders come back.
void GR_D3D_RecoverDevice();
// The device, null before the first init and after shutdown.
IGPUDevice* GR_D3D_GetDevice();
// Device and swap chain built (false while the device is released).
bool GR_D3D_IsGraphicsReady();
bool GR_D3D_IsDeviceLost();
// Exclusive full screen as the last swap-chain step took it (the window
// record's copy is also written by the window code).
bool GR_D3D_IsFullScreenInEffect();
// The display flags GR_D3D_Init was given.
uint32_t GR_D3D_GetDisplayFlags();
// The game window (null when there is none).
IWindowBackend* GR_D3D_GetWindow();
// The 1 x 1 opaque white texture made at the first init.
struct D3DTexture;
D3DTexture* GR_D3D_GetWhiteTexture();
// What the device runs on ("" without a device).
const std::string& GR_D3D_GetAdapterDescription();

// Opens the frame's drawing; false without a device.
bool Start_Frame();
// Closes the drawing and presents (present true) or only paces; false
// without a device.
bool End_Frame(bool present);
bool GR_D3D_IsFrameBegun();
// The time the last present took less its vertical-blank wait (microseconds).
int64_t GR_D3D_GetPresentTime();

// Reports a failed device call: nothing when `hr` is not negative or the
// device is already lost; otherwise "Win32 function failed: HRESULT: 0x%x\n\n
// Call: %s at line %d in file %s" (the file's name from its last separator
// on) in a message box; a removed device is noted, reported once, and its
// text goes to the debug console instead.
void GR_D3D_CheckResult(GRResult hr, const char* call, const char* file, int line);
// The text GR_D3D_CheckResult would show for these arguments.
std::string GR_D3D_ResultText(GRResult hr, const char* call, const char* file, int line);
// Reports a failed call of the device layer (a false or 0 result) with the
// code of a failure.
#define GR_D3D_CHECK(ok, call) \
  ((ok) ? true : (GR_D3D_CheckResult(kGR_Fail, call, __FILE__, __LINE__), false))

// Multisampling: the counts (bits 0x2 ... 0x10) the device supports for both
// the colour and the depth format, and the requested level.
uint32_t GR_D3D_GetMSAASupportMask();
// The same mask as `display_aa` reads it (0 without a device).
int32_t GR_GetSupportedAALevels();
int GR_D3D_GetMSAALevel();
// Requested level = `samples` when it is non-zero and supported, else 0.
void GR_D3D_SetMSAALevel(int samples);
// Called before every modal message box and dialog; nothing to do.
void GR_D3D_BeforeModalDialog();

// Building blocks of GR_D3D_Init and the recovery (shared with the display
// mode change).
bool GR_D3D_CreateDisplay(IWindowBackend* window, int width, int height, uint32_t flags);
// Makes the device when there is none; a failure is shown in the message box
// of GR_D3D_CheckResult (the device made again after its loss).
bool GR_D3D_CreateDevice();
// Creates the swap chain on the window, or resizes it when it exists.
void GR_D3D_CreateSwapChain(IWindowBackend* window, int width, int height, uint32_t flags);

// Test seams: the device kind the next GR_D3D_Init asks for (the walk when
// Auto), and a hook that answers "why was the device removed" (the layer has
// no such query; unset, the removal itself is the reason).
enum class GPUBackendKind : uint8_t;
void GR_D3D_SetDeviceKindForTests(GPUBackendKind kind);
void GR_D3D_SetRemovedReasonForTests(GRResult reason);
// Test seam: called at every presented frame once its drawing is flushed,
// before the present (a test program reads the back buffer there); null
// removes it.
void GR_D3D_SetPresentObserverForTests(void (*observer)());

// ---------------------------------------------------------------------------
// The window-size projection (world identity, view and projection over
// (0, 0) to (width, height)), as the splash screen draws.
void GR_D3D_SetOrthoProjection(float width, float height);
// Linear filtering on all stages (the render-state manager's).
void GR_D3D_SetLinearFiltering(bool on);
bool GR_D3D_GetLinearFiltering();
