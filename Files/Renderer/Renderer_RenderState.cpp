// The render-state manager (see Renderer_RenderState.h).
#include "Renderer/Renderer_RenderState.h"

#include <bit>
#include <cstring>

#include "Base/Base_Console.h"
#include "Renderer/Renderer_Frame.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"

// Keeps two copies of the render and sampler values, one as requested by drawing code and one as
// last handed to the device state, with a dirty bit for each value. Setters write the requested
// copy and adjust the bit; Flush hands the marked values to StateManager, copies them to the
// applied side and clears the marks. Push and pop save and re-request whole sets through the same
// setters, so popped values wait for a Flush like other requests. Textures sit outside the dirty
// scheme: their pointers are recorded here, and a pop that restores them binds through
// GR_Texture_SetStage.
RenderStateManager g_RenderStateManager;

// Rows are not in id order (the first is state 12), so a lookup must take the id from the row, not
// from its index. isFloat marks the states whose word holds a float's bits rather than an integer.
const RenderStateName g_RenderStateNames[18] = {
    {"blendenable", eRS_AlphaBlendEnable, false},
    {"ztestenable", eRS_ZEnable, false},
    {"zfunc", eRS_ZFunc, false},
    {"zwriteenable", eRS_ZWriteEnable, false},
    {"fogenable", eRS_FogEnable, false},
    {"fogcolor", eRS_FogColour, false},
    {"fogstart", eRS_FogStart, true},
    {"fogend", eRS_FogEnd, true},
    {"cullmode", eRS_CullMode, false},
    {"srcblend", eRS_SrcBlend, false},
    {"destblend", eRS_DestBlend, false},
    {"srcblendalpha", eRS_SrcBlendAlpha, false},
    {"destblendalpha", eRS_DestBlendAlpha, false},
    {"sepalphaenable", eRS_SeparateAlphaBlendEnable, false},
    {"colorwriteenable", eRS_ColourWriteEnable, false},
    {"alphatestenable", eRS_AlphaTestEnable, false},
    {"alphatestref", eRS_AlphaRef, false},
    {"alphatestfunc", eRS_AlphaFunc, false},
};

const RenderStateName g_SamplerStateNames[10] = {
    {"magfilter", eSS_MagFilter, false}, {"minfilter", eSS_MinFilter, false}, {"mipfilter", eSS_MipFilter, false},
    {"addressu", eSS_AddressU, false},   {"addressv", eSS_AddressV, false},   {"mipmip", eSS_MinMip, true},
    {"maxmip", eSS_MaxMip, true},        {"mipbias", eSS_MipBias, true},      {"maxaniso", eSS_MaxAniso, false},
    {"mipenable", eSS_MipEnable, false},
};

namespace {

// Float states are stored as bit patterns, so the default tables need these words: a plain 1 in a
// float slot would read back as about 1.4e-45, not 1.0.
constexpr uint32_t kRSFloatOne = 0x3F800000u;      // 1.0f
constexpr uint32_t kRSFloatSixteen = 0x41800000u;  // 16.0f

// Defaults of render states 0 to 35 (0 is not part of the defaults: it keeps
// what the applied copy holds).
constexpr uint32_t kRSRenderDefaults[RenderStateManager::kRenderStates] = {
    0,           // 0 no device effect
    0,           // 1 depth test
    3,           // 2 fill mode solid
    2,           // 3
    1,           // 4 depth write
    0,           // 5 alpha test
    5,           // 6 source blend: source alpha
    6,           // 7 destination blend: inverse source alpha
    0,           // 8 no culling
    4,           // 9 depth function less or equal
    0,           // 10 alpha reference
    5,           // 11 alpha function (stored only)
    1,           // 12 blending on
    0,           // 13 fog off
    0,           // 14
    0,           // 15 fog colour
    1,           // 16
    0,           // 17 fog start 0.0
    kRSFloatOne,   // 18 fog end 1.0
    0, 0,        // 19, 20
    0,           // 21 lighting off
    0,           // 22
    3,           // 23
    15,          // 24 colour write mask
    0,           // 25 stencil off
    1, 1, 1,     // 26-28 stencil operations keep
    8,           // 29 stencil comparison always
    0,           // 30 stencil reference
    0xFFFFFFFFu, // 31 stencil read mask
    0xFFFFFFFFu, // 32 stencil write mask
    0,           // 33 separate alpha (stored only)
    5,           // 34 source alpha blend
    6,           // 35 destination alpha blend
};

// Indexed by eSS_ id. Slot 6 is a float (16.0) while slot 8 is the integer 16, so the two sixteens
// are different words.
constexpr uint32_t kRSSamplerDefaults[RenderStateManager::kSamplerStates] = {
    1, 1, 1, 1, 1, 0, kRSFloatSixteen, 0, 16, 2,
};

// Both parts are checked because the flat index would hide a bad id: stage 0 with id 12 gives
// index 12, which belongs to stage 1, id 2.
inline bool RSSamplerInRange(int stage, int id) {
  return stage >= 0 && stage < RenderStateManager::kStages && id >= 0 && id < RenderStateManager::kSamplerStates;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests.

void RenderStateManager::SetDefaults() {
  // The applied copy is written although nothing is sent to StateManager here, so comparing the
  // copies would find no difference; the dirty bits set below mark the values for sending.
  for (int id = 1; id < kRenderStates; ++id) m_appliedRender[id] = m_requestedRender[id] = kRSRenderDefaults[id];
  m_requestedRender[0] = m_appliedRender[0];
  // The ten defaults repeat for each stage: index 65 (stage 6, id 5) takes default 5.
  for (int j = 0; j < kSamplerValues; ++j) m_appliedSampler[j] = m_requestedSampler[j] = kRSSamplerDefaults[j % 10];
  for (D3DTexture*& t : m_textures) t = nullptr;
  m_renderDirty = ~uint64_t{0};
  m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
  m_anyDirty = ~uint64_t{0};
}

// The sampler words are folded into bit 0, which render state 0 also uses, so the result tells
// whether anything is pending, not which state. The separate masks hold that.
void RenderStateManager::RecomputeAnyDirty() {
  m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) != 0 ? 1u : 0u);
}

void RenderStateManager::SetRenderState(int id, uint32_t value) {
  if (value == m_requestedRender[id]) return;
  const uint64_t bit = uint64_t{1} << id;
  // Compared with the applied value, not the previous request. With 1 applied to state 12, a
  // request for 0 sets bit 12, and a request for 1 before the flush clears it, leaving nothing to
  // send.
  if (value != m_appliedRender[id]) {
    m_renderDirty |= bit;
  } else {
    m_renderDirty &= ~bit;
  }
  m_requestedRender[id] = value;
  RecomputeAnyDirty();
}

uint32_t RenderStateManager::GetRenderState(int id) const {
  return id >= 0 && id < kRenderStates ? m_requestedRender[id] : 0;
}

// Bits are compared, not numbers: -0.0 after 0.0 counts as a change, and a NaN with the same bits
// does not.
void RenderStateManager::SetRenderStateFloat(int id, float value) {
  SetRenderState(id, std::bit_cast<uint32_t>(value));
}

float RenderStateManager::GetRenderStateFloat(int id) const { return std::bit_cast<float>(GetRenderState(id)); }

void RenderStateManager::SetSamplerState(int stage, int id, uint32_t value) {
  if (!RSSamplerInRange(stage, id)) return;
  const int j = stage * kSamplerStates + id;
  if (value == m_requestedSampler[j]) return;
  // The 80 values span two words: stage 6, id 5 is index 65, so word 1, bit 1.
  const uint64_t bit = uint64_t{1} << (j % 64);
  if (value != m_appliedSampler[j]) {
    m_samplerDirty[j / 64] |= bit;
  } else {
    m_samplerDirty[j / 64] &= ~bit;
  }
  m_requestedSampler[j] = value;
  RecomputeAnyDirty();
}

uint32_t RenderStateManager::GetSamplerState(int stage, int id) const {
  return RSSamplerInRange(stage, id) ? m_requestedSampler[stage * kSamplerStates + id] : 0;
}

uint32_t RenderStateManager::GetAppliedSamplerState(int stage, int id) const {
  return RSSamplerInRange(stage, id) ? m_appliedSampler[stage * kSamplerStates + id] : 0;
}

void RenderStateManager::SetTexture(int stage, D3DTexture* texture) {
  if (stage >= 0 && stage < kStages) m_textures[stage] = texture;
}

D3DTexture* RenderStateManager::GetTexture(int stage) const {
  return stage >= 0 && stage < kStages ? m_textures[stage] : nullptr;
}

// Stack entries hold plain pointers that a pop restoring textures would bind again, so they are
// cleared along with the stage slots.
void RenderStateManager::ForgetTexture(D3DTexture* texture) {
  if (!texture) return;
  for (D3DTexture*& t : m_textures)
    if (t == texture) t = nullptr;
  for (int e = 0; e < m_stackDepth; ++e)
    for (D3DTexture*& t : m_stack[e].textures)
      if (t == texture) t = nullptr;
}

// ---------------------------------------------------------------------------
// Applying to the device state.

void RenderStateManager::Flush() {
  // Takes the lowest set bit, then clears it with mask & (mask - 1), so ids go out in ascending
  // order.
  for (uint64_t mask = m_renderDirty; mask != 0; mask &= mask - 1) {
    const int id = std::countr_zero(mask);
    // SetDefaults and ApplyAll set all 64 bits but there are 36 states. As bits come lowest first,
    // the first id past 35 means that no valid one remains.
    if (id >= kRenderStates) break;
    StateManager::SetRenderState(id, m_requestedRender[id]);
    m_appliedRender[id] = m_requestedRender[id];
  }
  m_renderDirty = 0;
  if ((m_samplerDirty[0] | m_samplerDirty[1]) != 0) {
    for (int word = 0; word < 2; ++word) {
      for (uint64_t mask = m_samplerDirty[word]; mask != 0; mask &= mask - 1) {
        const int j = word * 64 + std::countr_zero(mask);
        // Word 1 has just 16 valid bits, for indices 64 to 79; the rest are set when everything is
        // marked.
        if (j >= kSamplerValues) break;
        StateManager::SetSamplerState(j / kSamplerStates, j % kSamplerStates, m_requestedSampler[j]);
        m_appliedSampler[j] = m_requestedSampler[j];
      }
    }
    m_samplerDirty[0] = m_samplerDirty[1] = 0;
  }
  m_anyDirty = 0;
}

// Marking everything first makes Flush resend values that match the applied copy, which it would
// otherwise skip.
void RenderStateManager::ApplyAll() {
  m_renderDirty = ~uint64_t{0};
  m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
  m_anyDirty = ~uint64_t{0};
  Flush();
}

// ---------------------------------------------------------------------------
// The state stack.

void RenderStateManager::SaveTo(Entry* e) const {
  std::memcpy(e->render, m_requestedRender, sizeof e->render);
  std::memcpy(e->sampler, m_requestedSampler, sizeof e->sampler);
  std::memcpy(e->textures, m_textures, sizeof e->textures);
}

void RenderStateManager::PushState() {
  SaveTo(&m_stack[m_stackDepth]);
  // The depth is the index of the next entry to write. It stops at 31, which keeps the write above
  // inside the 32 entries.
  if (m_stackDepth < kStackSize - 1) {
    ++m_stackDepth;
  } else {
    g_pDebugConsole->Output("GPU state stack has run out of space\n");
  }
}

void RenderStateManager::PopState(bool restoreTextures) {
  // With an empty stack the depth stays 0 and entry 0 is requested again: the constructor's
  // defaults, or what a later push left there, since popping does not erase an entry.
  if (m_stackDepth < 1) {
    g_pDebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
  } else {
    --m_stackDepth;
  }
  // A copy: binding textures below may flush, and nothing may write the entry
  // meanwhile, but the entry must not be read half-changed either.
  const Entry e = m_stack[m_stackDepth];
  // Going through the setters marks just the values that differ from the applied copy, so popping
  // an unchanged set costs no device calls.
  for (int id = 0; id < kRenderStates; ++id) SetRenderState(id, e.render[id]);
  for (int j = 0; j < kSamplerValues; ++j) SetSamplerState(j / kSamplerStates, j % kSamplerStates, e.sampler[j]);
  if (restoreTextures) {
    VertexBuilder_Flush();
    for (int stage = 0; stage < kStages; ++stage) GR_Texture_SetStage(stage, e.textures[stage]);
  }
}

uint32_t RenderStateManager::PeekPrevState(int id) const {
  if (m_stackDepth < 1) {
    g_pDebugConsole->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (id < 0 || id >= kRenderStates) return 0;
  return m_stack[m_stackDepth - 1].render[id];
}

void RenderStateManager::WriteStates(std::vector<uint8_t>* out) const {
  if (!out) return;
  // Appends 35 x 4 = 140 bytes. Float states go out as their bits: a fog end of 1.0 becomes 00 00
  // 80 3F.
  for (int id = 1; id < kRenderStates; ++id) {
    const uint32_t v = m_requestedRender[id];
    out->insert(out->end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
}

// ---------------------------------------------------------------------------
// Engine calls over the manager.

void GR_SetBlendMode(int kind) {
  // Source and destination factors by kind: 1 gives 5 and 2, 2 gives 5 and 4, 3 gives 1 and 4,
  // anything else 5 and 6. Alpha gets the same pair as colour, and whether blending is enabled is
  // left alone.
  uint32_t src = 5, dest = 6;
  switch (kind) {
    case 1: dest = 2; break;
    case 2: dest = 4; break;
    case 3: src = 1; dest = 4; break;
    default: break;
  }
  g_RenderStateManager.SetRenderState(eRS_SrcBlend, src);
  g_RenderStateManager.SetRenderState(eRS_DestBlend, dest);
  g_RenderStateManager.SetRenderState(eRS_SrcBlendAlpha, src);
  g_RenderStateManager.SetRenderState(eRS_DestBlendAlpha, dest);
}

// Masking keeps values 0 to 255: -1 requests 255, and 256 requests 0.
void GR_SetLighting(int flag) { g_RenderStateManager.SetRenderState(eRS_Lighting, uint32_t(flag) & 0xFFu); }

void GR_D3D_SetLinearFiltering(bool on) {
  for (int stage = 0; stage < RenderStateManager::kStages; ++stage) {
    g_RenderStateManager.SetSamplerState(stage, eSS_MagFilter, on ? 1 : 0);
    g_RenderStateManager.SetSamplerState(stage, eSS_MinFilter, on ? 1 : 0);
  }
}

// Answers from stage 0's requested magnification filter, so it can be true before a Flush and does
// not reflect other stages set individually.
bool GR_D3D_GetLinearFiltering() { return g_RenderStateManager.GetSamplerState(0, eSS_MagFilter) == 1; }

// The shell's calls (Renderer_Frame.h).
void RenderState_Push() { g_RenderStateManager.PushState(); }
void RenderStateManager_ApplyAll() { g_RenderStateManager.ApplyAll(); }
void RenderStateManager_SetDefaults() { g_RenderStateManager.SetDefaults(); }
// Re-requests the top entry and keeps it on the stack. The textures are not restored, so the push
// stores the current stage textures in that entry. With an empty stack, entry 0 is requested and
// the depth becomes 1.
void RenderStateManager_PopPush() {
  g_RenderStateManager.PopState(false);
  g_RenderStateManager.PushState();
}
