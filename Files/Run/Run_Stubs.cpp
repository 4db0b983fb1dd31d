// Stand-ins for subsystems that are not built yet (see Run_Stubs.h). Each
// definition goes when its owner's real one lands.
#include "Run/Run_Stubs.h"

#include <memory>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "GPU/GPU.h"
#include "Run/Run_Main.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Window/Window.h"

// ---------------------------------------------------------------------------
// Built-in families.
void Graphics_RegisterFunctions() {}
void Resource_RegisterFunctions() {}
void GPU_RegisterFunctions() {}
void VertexFormat_RegisterFunctions() {}
void Particle_RegisterFunctions() {}
void Time_RegisterFunctions() {}
void DataStructures_RegisterFunctions() {}
void Sound_RegisterFunctions() {}
void Physics_RegisterFunctions() {}
void Gamepad_RegisterFunctions() {}
void VertexBuffer_RegisterFunctions() {}
void Network_RegisterFunctions() {}
void Shader_RegisterFunctions() {}
// The platform family ends with the script-support helpers
// (Function_RegisterRuntimeHelpers of the function registry).
void Platform_RegisterFunctions() {}
void Win8_RegisterFunctions() {}
void Layer_RegisterFunctions() {}
void Rollback_RegisterFunctions() {}
void Wallpaper_RegisterFunctions() {}
void Camera_RegisterFunctions() {}

// ---------------------------------------------------------------------------
// Subsystem initialisation.
void EmbeddedImage_InitTable() {}
void SharedRunnerBlock_Open() {}
void GR_BuildUnitCircle() {}
void Platform_InitState() {}
void Display_Reset() {}
void Particle_Init() {}
void Path_ResetAll() {}

// ---------------------------------------------------------------------------
// Live-wallpaper frame timer.
void MainLoop_StartTimer() {}

// ---------------------------------------------------------------------------
// Renderer: one device on the game window.
namespace {
std::unique_ptr<IGPUDevice> s_pDevice;
bool s_linearFiltering = false;
bool s_shown = false;
}  // namespace

bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t) {
  if (s_pDevice) return true;
  GPUDeviceDesc desc;
  desc.window = window;
  desc.width = width > 0 ? width : 640;
  desc.height = height > 0 ? height : 480;
  // The device walk (CORVID_GPU, else OpenGL, else null); why nothing started
  // is left in GPU_LastCreateError for the start-up report.
  s_pDevice = GPU_CreateDevice(GPUBackendKind::Auto, desc);
  return s_pDevice != nullptr;
}

void GR_D3D_Shutdown() {
  if (s_pDevice) s_pDevice->Shutdown();
  s_pDevice.reset();
}

IGPUDevice* GR_D3D_GetDevice() { return s_pDevice.get(); }

bool Start_Frame() { return s_pDevice != nullptr; }

bool End_Frame(bool present) {
  if (!s_pDevice) return false;
  if (present) {
    s_pDevice->Present(1);
    if (!s_shown && Window_GetBackend()) {
      Window_GetBackend()->Show();
      s_shown = true;
    }
  }
  return true;
}

void GR_D3D_SetLinearFiltering(bool on) { s_linearFiltering = on; }
bool GR_D3D_GetLinearFiltering() { return s_linearFiltering; }

void GR_Draw_Clear(uint32_t colour) {
  if (!s_pDevice) return;
  const float rgba[4] = {static_cast<float>((colour >> 16) & 0xff) / 255.0f,
                         static_cast<float>((colour >> 8) & 0xff) / 255.0f, static_cast<float>(colour & 0xff) / 255.0f,
                         static_cast<float>((colour >> 24) & 0xff) / 255.0f};
  s_pDevice->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH, rgba, 1.0f, 0);
}

void VertexBuilder_Flush() {}
void VertexBuffer_FreeAll() {}
void RenderState_Push() {}
void GR_D3D_SetOrthoProjection(float, float) {}
uint32_t GR_Texture_CreateFromImage(const void*, int, int*, int*) { return 0; }
void GR_Texture_Free(uint32_t) {}
void GR_DrawTexturedQuad(uint32_t, float, float, float, float) {}
void Background_InitTextures() {}
void Sprite_InitTextures() {}

// ---------------------------------------------------------------------------
// Start-up steps after the window.
void TextureLoadManager_Start() {}
void IO_Init() {}
void Particle_CreateShapeTextures() {}
void Wallpaper_StartNetwork() {}
int32_t Sprite_GetSpineErrorCount() { return 0; }
const char* Sprite_GetSpineLastError() { return ""; }

// ---------------------------------------------------------------------------
// Loading.
void Sprite_ResetAll() {}
void Background_ResetAll() {}
void Font_ResetAll() {}
void TimeLine_ResetAll() {}
void Camera_ResetAll() {}
void GC_SetLoadGeneration(bool) {}
// The global struct with its root container, remembered as a root of every
// collection: without it nothing the engine keeps (instances, layers) has a
// root and the collector frees it under the running game.
void Variable_Global_CreateObject(int32_t slots) {
  TGObjectBase* global = Variable_CreateGlobalObject(slots);
  if (global) GC_RememberRoot(global);
}
void Texture_FindFallback() {}
void Font_BindSDFUniforms() {}

int32_t Texture_CreateSlot(const uint8_t*, uint32_t, uint32_t) {
  // Slots are numbered in creation order.
  static int32_t s_next = 0;
  return s_next++;
}

void TextureGroup_Setup() {}
void Instance_SetLastId(int32_t) {}
void Tile_SetLastId(int32_t) {}

uint32_t VM_OperandSize(uint32_t type) {
  switch (type & 0xf) {
    case 0:
    case 3:
      return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
      return 4;
    default:
      return 0;
  }
}

void DLL_CallFirstExisting(const char*, const char*, const char*) {}
void Draw_SetDefaultColour(uint32_t) {}
const char* Asset_GetName(int32_t, int32_t) { return nullptr; }

// ---------------------------------------------------------------------------
// PrepareGame.
void Audio_Init() {}
bool TimeLine_Prepare() { return true; }
bool Sequence_Prepare() { return true; }

// ---------------------------------------------------------------------------
// Run_Start and the end of a run.
void Audio_PostStatusEvent() {}
void Profiler_Init(const char*, int) {}
void IO_Shutdown() {}
void Profiler_EndRun() {}
void Runner_Relaunch() {}

// ---------------------------------------------------------------------------
// Shutdown.
void Gesture_FreeAll() {}
void Network_FreeAll() {}
void AnimCurve_FreeAll() {}
void MotionGrid_FreeAll() {}
void ParticleSystem_FreeAll() {}
void Sprite_FreeAll() {}
void Background_FreeAll() {}
void TextureGroup_FreeAll() {}
void Font_FreeAll() {}
void Draw_FreeFontState() {}
void TimeLine_FreeAll() {}
void Path_FreeAll() {}
void Profiler_Shutdown() {}
void Audio_Shutdown() {}
void Platform_ShutdownHook() {}
void Run_FreeObjectPools() {}

// ---------------------------------------------------------------------------
// Start states.
void GC_StaticInit() {}
void GC_StaticRelease() {}
void RoomChange_StaticInit() {}
void RoomChange_StaticRelease() {}
void DLL_StaticInit() {}
void DLL_StaticRelease() {}
void Instances_StaticInit() {}
void Instances_StaticRelease() {}
void Rooms_StaticInit() {}
void Rooms_StaticRelease() {}
void Sprites_StaticInit() {}
void Sprites_StaticRelease() {}
void Renderer_StaticInit() {}
void Renderer_StaticRelease() {}
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
void Input_StaticInit() {}
void Input_StaticRelease() {}
void Audio_StaticInit() {}
void Audio_StaticRelease() {}
void Sequences_StaticInit() {}
void Sequences_StaticRelease() {}
void Physics_StaticInit() {}
void Physics_StaticRelease() {}
void Rollback_StaticInit() {}
void Rollback_StaticRelease() {}
void Debug_StaticInit() {}
void Debug_StaticRelease() {}
