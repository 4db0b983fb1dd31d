// The renderer started for a benchmark on one kind of graphics device ("null"
// for the engine's own cost, "gl" for a real one): default render states, the
// vertex builder's shaders, the built-in textures bound, the back buffer as
// the target. False when the device does not start.
#pragma once

#include <cstdlib>

#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"

inline bool BenchDevice_Start(const char* kind, int width, int height) {
  GR_D3D_Shutdown();
  setenv("CORVID_GPU", kind, 1);
  const bool ok = GR_D3D_Init(nullptr, width, height, 0);
  unsetenv("CORVID_GPU");
  if (!ok) return false;
  g_RenderStateManager.SetDefaults();
  VertexBuilder_CreateShaders();
  GR_Texture_RecreateBuiltins();
  g_RenderStateManager.ApplyAll();
  GR_Texture_RebindStages();
  GR_D3D_BindRenderTargets();
  return true;
}
