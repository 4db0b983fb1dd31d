// The render-state manager: the engine's one record of the fixed-function
// state drawing code may change (36 render states, 10 sampler states for each of
// 8 stages, and each stage's texture), and a stack of 32 saved state sets.
//
// Drawing code only requests values. A request that differs from what the
// device state last received marks the state dirty, and one that returns to
// it clears the mark again, so a change undone before the next draw costs
// nothing. The vertex builder sees the any-dirty word, submits its batch
// (queued under the old states) and then calls Flush, which hands the dirty
// states, each once and in id order, to the device state (StateManager).
//
// Values are raw 32-bit words; float states (render 17, 18; sampler 5, 6, 7)
// hold the float's bits and compare bitwise.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct D3DTexture;

// Render state ids with a name (the rest are listed in Renderer_RenderState.cpp).
enum : int {
  eRS_ZEnable = 1,
  eRS_FillMode = 2,
  eRS_ZWriteEnable = 4,
  eRS_AlphaTestEnable = 5,
  eRS_SrcBlend = 6,
  eRS_DestBlend = 7,
  eRS_CullMode = 8,
  eRS_ZFunc = 9,
  eRS_AlphaRef = 10,
  eRS_AlphaFunc = 11,
  eRS_AlphaBlendEnable = 12,
  eRS_FogEnable = 13,
  eRS_FogColour = 15,
  eRS_FogStart = 17,
  eRS_FogEnd = 18,
  eRS_Lighting = 21,
  eRS_ColourWriteEnable = 24,
  eRS_StencilEnable = 25,
  eRS_StencilFail = 26,
  eRS_StencilZFail = 27,
  eRS_StencilPass = 28,
  eRS_StencilFunc = 29,
  eRS_StencilRef = 30,
  eRS_StencilMask = 31,
  eRS_StencilWriteMask = 32,
  eRS_SeparateAlphaBlendEnable = 33,
  eRS_SrcBlendAlpha = 34,
  eRS_DestBlendAlpha = 35,
};

// Sampler state ids.
enum : int {
  eSS_MagFilter = 0,
  eSS_MinFilter = 1,
  eSS_AddressU = 2,
  eSS_AddressV = 3,
  eSS_MipFilter = 4,
  eSS_MinMip = 5,
  eSS_MaxMip = 6,
  eSS_MipBias = 7,
  eSS_MaxAniso = 8,
  eSS_MipEnable = 9,  // the mip mode the texture layer reads when it builds a chain
};

class RenderStateManager {
 public:
  static constexpr int kRenderStates = 36;
  static constexpr int kSamplerStates = 10;
  static constexpr int kStages = 8;
  static constexpr int kSamplerValues = kStages * kSamplerStates;  // index stage x 10 + id
  static constexpr int kStackSize = 32;

  // Starts with the defaults, every state dirty, and the defaults in the
  // stack's bottom entry: a pop with nothing pushed (game start pops before
  // it pushes) re-requests them rather than an entry of zeros, which turns
  // off blending and depth writes and leaves the depth comparison at 0, so
  // that layers behind depth 0 were never drawn.
  RenderStateManager() {
    SetDefaults();
    SaveTo(&m_stack[0]);
  }

  // Requested and applied copies to the defaults, stage textures to none and
  // every dirty bit set; the stack is not touched.
  void SetDefaults();

  // `id` 0 to 35 (not checked: callers keep to it).
  void SetRenderState(int id, uint32_t value);
  uint32_t GetRenderState(int id) const;  // requested value; 0 outside 0 to 35
  // Ignored, or read as 0, when stage > 7 or id > 9.
  void SetSamplerState(int stage, int id, uint32_t value);
  uint32_t GetSamplerState(int stage, int id) const;
  uint32_t GetAppliedSamplerState(int stage, int id) const;
  void SetRenderStateFloat(int id, float value);
  float GetRenderStateFloat(int id) const;

  // Records a stage's texture (stages above 7 ignored); binding is the texture
  // layer's (GR_Texture_SetStage).
  void SetTexture(int stage, D3DTexture* texture);
  D3DTexture* GetTexture(int stage) const;
  // Drops every reference to the texture, in the stage slots and the stack.
  void ForgetTexture(D3DTexture* texture);

  // Hands the dirty states to the device state; ApplyAll hands every state.
  void Flush();
  void ApplyAll();

  // Saves the requested states and the stage textures.
  void PushState();
  // Requests the saved states again (dirty rule); with `restoreTextures` the
  // batch is flushed and the saved stage textures are bound again.
  void PopState(bool restoreTextures);
  // Render state `id` of the most recently pushed entry.
  uint32_t PeekPrevState(int id) const;
  // Requested render states 1 to 35, 4 bytes each (least significant first)
  // in id order, appended to `out`.
  void WriteStates(std::vector<uint8_t>* out) const;

  // Pending work for the vertex builder: 0 means nothing to apply.
  uint64_t AnyDirty() const { return m_anyDirty; }
  uint64_t RenderDirtyMask() const { return m_renderDirty; }
  uint64_t SamplerDirtyWord(int word) const { return m_samplerDirty[word & 1]; }
  int StackDepth() const { return m_stackDepth; }

 private:
  struct Entry {
    uint32_t render[kRenderStates];
    uint32_t sampler[kSamplerValues];
    D3DTexture* textures[kStages];
  };

  void RecomputeAnyDirty();
  // Copies the requested values and the stage textures into `e`.
  void SaveTo(Entry* e) const;

  uint64_t m_renderDirty = 0;
  uint64_t m_samplerDirty[2] = {};
  uint32_t m_appliedRender[kRenderStates] = {};
  uint32_t m_appliedSampler[kSamplerValues] = {};
  D3DTexture* m_textures[kStages] = {};
  uint32_t m_requestedRender[kRenderStates] = {};
  uint32_t m_requestedSampler[kSamplerValues] = {};
  uint64_t m_anyDirty = 0;
  Entry m_stack[kStackSize] = {};
  int m_stackDepth = 0;
};

extern RenderStateManager g_RenderStateManager;

// State names: the keys of gpu_get_state and gpu_set_state.
struct RenderStateName {
  const char* name;
  int id;
  bool isFloat;
};
extern const RenderStateName g_RenderStateNames[18];
extern const RenderStateName g_SamplerStateNames[10];

// Blend-mode kinds: 1 additive, 2 source alpha over inverse source colour,
// 3 subtract (zero, inverse source colour), anything else normal.
void GR_SetBlendMode(int kind);
void GR_SetLighting(int flag);  // render state 21 = the flag's low byte
// Magnification and minification filters of all 8 stages.
void GR_D3D_SetLinearFiltering(bool on);
bool GR_D3D_GetLinearFiltering();
