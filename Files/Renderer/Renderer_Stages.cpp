// Texture stages and render-target binding (see Renderer_Stages.h).
#include "Renderer/Renderer_Stages.h"

#include <algorithm>
#include <cstring>

#include "Base/Base_Console.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"

// Keeps two records of what the device uses, the texture at each stage and a stack of
// render-target sets, and turns changes to them into device calls. Stage changes go through
// GR_Texture_BindStage, which skips repeats and falls back to white where a texture cannot be
// built. Target changes edit the top stack entry, then GR_D3D_BindRenderTargets sends that entry
// and takes its colour textures off the stages. Setting, popping and copying flush the vertex
// builder first, so that vertices already queued are drawn to the old targets.
RenderTargetEntry g_RenderTargetStack[kRenderTargetStackSize];
int32_t g_RenderTargetDepth = 0;
D3DTexture* g_StageFallbackTexture = nullptr;
D3DTexture* g_ScreenTarget = nullptr;
int32_t g_TextureSwaps = 0;

namespace {

// The texture bound to each stage on the device (null: the fallback).
D3DTexture* s_stgBound[kTextureStages] = {};

// Binds the fallback (or nothing, when there is none) at a stage.
void StageBindFallback(IGPUDevice* device, int stage) {
  // Cleared even when the caller wanted a real texture that could not be built, so the next bind
  // of that texture is not taken for a repeat and is tried again.
  s_stgBound[stage] = nullptr;
  GPUTextureId id;
  if (g_StageFallbackTexture) {
    GR_Texture_EnsureGPU(g_StageFallbackTexture, true, -1);
    if (g_StageFallbackTexture->gpu) id = g_StageFallbackTexture->gpu->texture;
  }
  device->SetTexture(stage, id);
  ++g_TextureSwaps;
}

}  // namespace

D3DTexture* GR_Texture_GetStage(int stage) {
  return stage >= 0 && stage < kTextureStages ? s_stgBound[stage] : nullptr;
}

// ---------------------------------------------------------------------------
// Stages.

void GR_Texture_SetStage(int stage, D3DTexture* texture) {
  // The manager is told before the bind, which may still be refused, so its record and s_stgBound
  // can differ.
  g_RenderStateManager.SetTexture(stage, texture);
  GR_Texture_BindStage(stage, texture, false);
}

// Forcing skips the repeat test and both target tests. GR_D3D_BindRenderTargets forces a null
// texture to empty a stage whose texture has just become a target.
void GR_Texture_BindStage(int stage, D3DTexture* texture, bool force) {
  if (stage < 0 || stage >= kTextureStages) return;
  if (!force) {
    if (s_stgBound[stage] == texture) return;
    if (texture && g_RenderTargetDepth > 0) {
      // A surface set as target 0 is also the depth owner: it is named as
      // the surface it is.
      const RenderTargetEntry& top = g_RenderTargetStack[g_RenderTargetDepth];
      if (std::find(std::begin(top.colour), std::end(top.colour), texture) != std::end(top.colour)) {
        g_pDebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
      }
      if (top.depthOwner == texture) {
        g_pDebugConsole->Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
    }
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  if (!texture) {
    StageBindFallback(device, stage);
    return;
  }
  // StateManager::SetSamplerState does not mark a stage that has no texture, so its stored sampler
  // values may not have reached the device yet. Marking on the step from empty to textured makes
  // the next Apply send them; swapping one texture for another keeps the sampler already set.
  if (!s_stgBound[stage]) StateManager::MarkDirty(kDirty_Sampler0 << stage);
  s_stgBound[stage] = texture;
  GR_Texture_EnsureGPU(texture, true, int32_t(g_RenderStateManager.GetAppliedSamplerState(stage, eSS_MipEnable)));
  if (texture->gpu && texture->gpu->texture) {
    device->SetTexture(stage, texture->gpu->texture);
    ++g_TextureSwaps;
  } else {
    // Nothing could be built (too large, no device format): white instead.
    StageBindFallback(device, stage);
  }
}

void GR_Texture_RebindStages() {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  // Each stage is bound even if its record is already null, because the record says nothing about
  // a newly made device.
  for (int stage = 0; stage < kTextureStages; ++stage) StageBindFallback(device, stage);
}

void GR_Texture_UnbindEverywhere(D3DTexture* texture) {
  if (!texture) return;
  IGPUDevice* device = GR_D3D_GetDevice();
  for (int stage = 0; stage < kTextureStages; ++stage) {
    if (s_stgBound[stage] != texture) continue;
    if (device) {
      StageBindFallback(device, stage);
    } else {
      // Without a device only the record is cleared, so no stage keeps a pointer to a texture that
      // is going away.
      s_stgBound[stage] = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Render targets.

bool GR_D3D_PushRenderTargets() {
  if (g_RenderTargetDepth >= kRenderTargetStackSize - 1) return false;
  ++g_RenderTargetDepth;
  // Nothing is bound here: the copy names the same targets as the entry below, so the device
  // changes only when a slot is set or the entry is popped.
  g_RenderTargetStack[g_RenderTargetDepth] = g_RenderTargetStack[g_RenderTargetDepth - 1];
  return true;
}

bool GR_D3D_PopRenderTargets() {
  VertexBuilder_Flush();
  // At depth 0 the entry stays and is simply bound again.
  if (g_RenderTargetDepth > 0) --g_RenderTargetDepth;
  GR_D3D_BindRenderTargets();
  return true;
}

bool GR_D3D_SetRenderTarget(int slot, D3DTexture* texture) {
  VertexBuilder_Flush();
  if (slot < 0 || slot >= kRenderTargetSlots) return false;
  RenderTargetEntry& top = g_RenderTargetStack[g_RenderTargetDepth];
  top.colour[slot] = texture;
  // The depth owner follows slot 0, null included, so clearing slot 0 also drops the depth buffer.
  // Slots 1 to 3 leave it alone.
  if (slot == 0) top.depthOwner = texture;
  GR_D3D_BindRenderTargets();
  return true;
}

void GR_D3D_BindRenderTargets() {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  const RenderTargetEntry& top = g_RenderTargetStack[g_RenderTargetDepth];
  GPUTextureId colour[kRenderTargetSlots];
  int count = 0;
  for (int slot = 0; slot < kRenderTargetSlots; ++slot) {
    D3DTexture* t = top.colour[slot];
    if (!t) continue;
    if (!t->gpu) SetupD3DTexture(t, -1);
    if (!t->gpu || !t->gpu->texture || !t->gpu->desc.renderTarget) continue;
    // Marked at binding, before any draw, since whatever is drawn from now on goes to the
    // multisampled surface first.
    if (t->gpu->gpuFlags & kD3DGPU_Multisampled) t->gpu->gpuFlags |= kD3DGPU_Unresolved;
    colour[slot] = t->gpu->texture;
    // The count reaches the highest usable slot, not the number of targets: with slots 0 and 2
    // usable it is 3, and colour[1] stays an empty id.
    count = slot + 1;
    // This also covers depth 0, where GR_Texture_BindStage does not refuse a texture that is a
    // target.
    for (int stage = 0; stage < kTextureStages; ++stage)
      if (s_stgBound[stage] == t) GR_Texture_BindStage(stage, nullptr, true);
  }
  GPUTextureId depth;
  if (D3DTexture* d = top.depthOwner) {
    if (!d->gpu) SetupD3DTexture(d, -1);
    // Only a target made with its own depth buffer has one to bind.
    if (d->gpu && d->gpu->texture && d->gpu->desc.depth) depth = d->gpu->texture;
  }
  // No colour target and no depth buffer: the back buffer with its own.
  device->SetRenderTargets(colour, count, depth);
}

bool GR_D3D_CopyToRenderTarget(D3DTexture* source) {
  VertexBuilder_Flush();
  IGPUDevice* device = GR_D3D_GetDevice();
  const RenderTargetEntry& top = g_RenderTargetStack[g_RenderTargetDepth];
  D3DTexture* target = top.colour[0];
  if (!device || !source || !target || target == source || !source->gpu || !target->gpu) return false;
  for (int slot = 1; slot < kRenderTargetSlots; ++slot) {
    if (top.colour[slot]) return false;
  }
  // A multisampled texture on either side leaves the copy to the caller's draw.
  if ((source->gpu->gpuFlags | target->gpu->gpuFlags) & kD3DGPU_Multisampled) return false;
  return device->CopyTexture(source->gpu->texture, target->gpu->texture);
}

// ---------------------------------------------------------------------------
// The built-in textures.

void GR_Texture_CreateWhite() {
  const int32_t size = std::min(g_TextureMaxSize, 16);
  g_StageFallbackTexture = GR_Texture_CreateRecord(size, size, 1, 0, eSurfaceFormat_RGBA8);
  uint8_t white[16 * 16 * 4];
  std::memset(white, 0xFF, sizeof white);
  Graphics::CopySurface(g_StageFallbackTexture, 16, 16, white, int32_t(sizeof white), eSurfaceFormat_RGBA8);
}

void GR_Texture_CreateScreenTarget() {
  int w = 0, h = 0;
  if (IGPUDevice* device = GR_D3D_GetDevice()) device->GetBackBufferSize(&w, &h);
  // Without a device, or with an empty back buffer, the target is still made, at 1 x 1.
  g_ScreenTarget = GR_Texture_CreateRecord(w > 0 ? w : 1, h > 0 ? h : 1, 1,
                                           kD3DCreate_RenderTarget | kD3DCreate_DepthBuffer | kD3DCreate_Keep,
                                           eSurfaceFormat_RGBA8);
  if (!g_ScreenTarget->gpu) SetupD3DTexture(g_ScreenTarget, -1);
  GR_Texture_EnsureGPU(g_ScreenTarget, true, -1);
}

void GR_Texture_FreeBuiltins() {
  GR_Texture_Free(g_StageFallbackTexture);
  g_StageFallbackTexture = nullptr;
  GR_Texture_Free(g_ScreenTarget);
  g_ScreenTarget = nullptr;
}

void GR_Texture_RecreateBuiltins() {
  GR_Texture_FreeBuiltins();
  GR_Texture_CreateWhite();
  GR_Texture_CreateScreenTarget();
}

void GR_Texture_RecreateScreenTarget() {
  // The size is read from the back buffer only at creation, so following a new back-buffer size
  // means freeing the target and making it again.
  GR_Texture_Free(g_ScreenTarget);
  g_ScreenTarget = nullptr;
  GR_Texture_CreateScreenTarget();
}
