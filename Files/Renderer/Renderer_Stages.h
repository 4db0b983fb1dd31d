// Texture stages and render targets: binds `D3DTexture` records to the eight
// texture stages of the device and to its four colour-target slots plus one
// depth buffer, through a small render-target stack (depth 0 to 8; entry 0
// without colour targets is the back buffer). A texture that is the target of
// the top entry of a pushed stack is never sampled at the same time. Stages
// with no texture sample the 16 x 16 white `g_StageFallbackTexture`;
// `g_ScreenTarget` is the back-buffer-sized render target the frame draws into.
//
// Main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;

constexpr int kTextureStages = 8;
constexpr int kRenderTargetSlots = 4;
constexpr int kRenderTargetStackSize = 9;  // depths 0 to 8

struct RenderTargetEntry {
  D3DTexture* colour[kRenderTargetSlots] = {};
  D3DTexture* depthOwner = nullptr;  // the texture whose depth buffer is bound
};

extern RenderTargetEntry g_RenderTargetStack[kRenderTargetStackSize];
extern int32_t g_RenderTargetDepth;
extern D3DTexture* g_StageFallbackTexture;
extern D3DTexture* g_ScreenTarget;
// Stage bindings made on the device (the frame statistics' texture swaps).
extern int32_t g_TextureSwaps;

// The texture bound to a stage on the device (null: none, the fallback is sampled).
D3DTexture* GR_Texture_GetStage(int stage);

// Records the stage's texture in the render-state manager, then binds it.
void GR_Texture_SetStage(int stage, D3DTexture* texture);
// Binds on the device. Unless forced, binding what the stage already holds does
// nothing, and a texture that is a target of the top entry of a pushed stack is
// refused with a debug message.
void GR_Texture_BindStage(int stage, D3DTexture* texture, bool force);
// Every stage to none (the fallback bound); after the device is (re)made.
void GR_Texture_RebindStages();
// Stages holding the texture sample the fallback instead (its device objects
// are going away).
void GR_Texture_UnbindEverywhere(D3DTexture* texture);

// False when the stack is full; the new entry starts as a copy of the one below.
bool GR_D3D_PushRenderTargets();
// Flushes the batch, lowers the depth (not below 0) and binds the top entry.
bool GR_D3D_PopRenderTargets();
// Flushes the batch and sets a colour target of the top entry (slot 0 also
// sets the depth owner); false for a slot above 3.
bool GR_D3D_SetRenderTarget(int slot, D3DTexture* texture);
// Binds the top entry on the device.
void GR_D3D_BindRenderTargets();
// Copies `source` over the whole of render target 0, pixel for pixel, when
// that is the only target bound, differs from `source` and the device copies
// textures of the same size and format itself; false, with only the vertex
// builder flushed, otherwise (the caller then draws the copy).
bool GR_D3D_CopyToRenderTarget(D3DTexture* source);


void GR_Texture_CreateWhite();
void GR_Texture_CreateScreenTarget();
void GR_Texture_FreeBuiltins();
void GR_Texture_RecreateBuiltins();
void GR_Texture_RecreateScreenTarget();
