// Temporary stand-ins for the renderer calls whose real definitions are on
// their way (render-state manager, vertex builder, matrices, GPU texture
// records and stages); deleted when they land.
#include "GPU/GPU.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/DirectX11/D3D_Device.h"
#include "Graphics_API/DirectX11/D3D_Matrix.h"
#include "Graphics_API/DirectX11/D3D_RenderState.h"
#include "Graphics_API/DirectX11/D3D_Stages.h"
#include "Graphics_API/DirectX11/D3D_Texture.h"
#include "Graphics_API/DirectX11/D3D_VertexBuilder.h"

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

RenderStateManager g_RenderStateManager;
D3DTexture* g_StageFallbackTexture = nullptr;
D3DTexture* g_ScreenTarget = nullptr;
D3DTexture* g_TextureList = nullptr;

void RenderStateManager::SetDefaults() {}
void RenderStateManager::SetRenderState(int, uint32_t) {}
void RenderStateManager::ApplyAll() {}
void GR_D3D_SetLinearFiltering(bool) {}
bool GR_D3D_GetLinearFiltering() { return false; }

void GR_D3D_GetMatrix(int, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = kIdentity[i];
}
const float* GR_D3D_GetMatrixPtr(int) { return kIdentity; }
void GR_D3D_SetMatrix(int, const float*) {}
void GR_D3D_SetMatrices(const float*, const float*, const float*) {}
void GR_D3D_SetView(float, float, float, float, float) {}

D3DTexture* GR_Texture_GetStage(int) { return nullptr; }
void GR_Texture_SetStage(int, D3DTexture*) {}
void GR_Texture_RebindStages() {}
bool GR_D3D_PushRenderTargets() { return true; }
bool GR_D3D_PopRenderTargets() { return true; }
bool GR_D3D_SetRenderTarget(int, D3DTexture*) { return true; }
void GR_Texture_FreeBuiltins() {}
void GR_Texture_RecreateBuiltins() {}
void GR_Texture_RecreateScreenTarget() {}

void GR_Texture_UpdateMaxSize() {}
void GR_Texture_ReleaseGPU(D3DTexture*) {}
void GR_Texture_EnsureGPU(D3DTexture*, bool, int32_t, const void*, int32_t, int32_t) {}
int32_t GR_Texture_BytesPerPixel(int32_t format) { return format == eSurfaceFormat_RGBA8 ? 4 : 1; }
bool GR_Texture_GetGPUFormat(int32_t, GPUFormat*) { return false; }
D3DTexture* GR_Texture_CreateFromPixels(const void*, int32_t, int32_t, int32_t, TextureInfo*, int32_t) {
  return nullptr;
}
void GR_Texture_Free(D3DTexture*) {}

uint8_t* VertexBuilder_AllocVerts(int, D3DTexture*, int32_t, int) { return nullptr; }
void VertexBuilder_EndFrame() {}
void VertexBuilder_SetBaseTextureStage(int) {}
void VertexBuilder_CreateShaders() {}
void VertexBuilder_ReleaseAll() {}
// Clears the device's current target whole (no screen target here: that is
// the back buffer).
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device || !(flags & 3)) return;
  const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                         static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
  device->Clear(((flags & 1) ? GPU_CLEAR_COLOUR : 0u) | ((flags & 2) ? GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL : 0u), rgba,
                depth, 0);
}

// The texture slot table.
D3DTexture* Texture_GetNativeTexture(int32_t) { return nullptr; }
