// A renderer on the recording device, for the tests of the render states, the
// vertex builder, the matrices and the texture records: the device is started
// as the game starts it (GR_D3D_Init on no window, the recording back end
// named), then the states, shaders, built-in textures and targets are put
// back to their start, and the recording is cleared, so each case sees only
// its own calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/EnvGuard.h"
#include "GPU/recording/GPU_Recording.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

// The renderer's state at its start: nothing pending, the stack of render
// targets at the back buffer, the CPU batch buffer given back (so its growth
// starts from nothing), the state stack at the bottom.
inline void ResetRecordedRendererState() {
  g_VertexBatch.type = -1;
  g_VertexBatch.count = 0;
  g_VertexBatch.texture = nullptr;
  MemoryManager_Free(g_VertexBatch.buffer);
  g_VertexBatch = VertexBatch{};
  for (RenderTargetEntry& e : g_RenderTargetStack) e = RenderTargetEntry{};
  g_RenderTargetDepth = 0;
  while (g_RenderStateManager.StackDepth() > 0) g_RenderStateManager.PopState(false);
  g_RenderStateManager.SetDefaults();
  VertexBuilder_SetBaseTextureStage(0);
}

// Starts the recording device with the renderer at its start and an empty
// recording; null when it did not start. For fixtures that need the device
// beside a set-up of their own.
inline GPURecording* StartRecordedRenderer() {
  GR_D3D_Shutdown();
  {
    testsupport::EnvGuard gpu("CORVID_GPU", "recording");
    if (!GR_D3D_Init(nullptr, 640, 480, 0)) return nullptr;
  }
  auto* rec = dynamic_cast<GPURecording*>(GR_D3D_GetDevice());
  if (!rec) return nullptr;
  ResetRecordedRendererState();
  VertexBuilder_CreateShaders();
  GR_Texture_RecreateBuiltins();
  g_RenderStateManager.ApplyAll();
  GR_Texture_RebindStages();
  GR_D3D_BindRenderTargets();
  rec->ClearRecording();
  return rec;
}

// A vertex of the 24-byte textured format.
struct RecordedTexVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// The 24-byte vertices recorded so far (the batch flushed first), in draw
// order.
inline std::vector<RecordedTexVertex> RecordedTexturedVertices(const GPURecording* rec) {
  VertexBuilder_Flush();
  std::vector<RecordedTexVertex> out;
  for (const GPURecordedDraw& d : rec->Draws()) {
    if (d.stride != 24) continue;
    const size_t start = out.size();
    out.resize(start + d.count);
    std::memcpy(out.data() + start, d.vertices.data(), size_t(d.count) * 24);
  }
  return out;
}

inline void StopRecordedRenderer() {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
  ResetRecordedRendererState();
  VertexBuilder_ReleaseAll();
  GR_Texture_FreeBuiltins();
  GR_D3D_Shutdown();
}

class RecordedFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
  }

  void TearDown() override {
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    for (D3DTexture* t : m_made) GR_Texture_Free(t);
    m_made.clear();
    StopRecordedRenderer();
  }

  // A texture record freed at the end of the case (unless the case frees it
  // and says so with Forget).
  D3DTexture* Track(D3DTexture* t) {
    m_made.push_back(t);
    return t;
  }
  void Forget(D3DTexture* t) { std::erase(m_made, t); }

  // Recorded calls of one kind.
  size_t Count(GPUCall call) const { return rec->CallsOf(call).size(); }

  GPURecording* rec = nullptr;

 private:
  std::vector<D3DTexture*> m_made;
};
