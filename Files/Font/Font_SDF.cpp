// SDF fonts and font effects (see Font_SDF.h).
#include "Font/Font_SDF.h"

#include <algorithm>
#include <cmath>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace {

// Draws distance-field text by switching shaders around each drawing pass and turning a font's
// effect settings into shader uniforms. Shader and uniform handles are looked up once into a
// shared state, which also records the pass in progress. Scripts reach the settings through key
// tables that pair struct member names with fields. A pass begins by choosing one of the three
// shaders, filling its uniforms and saving the sampler filters; ending it restores those filters
// and clears the shader. The lookup must come before the first pass, and every begin needs its end
// before another pass can take effect.
enum SDFKind : int32_t { kPlain = 0, kEffect = 1, kBlur = 2 };

// Uniform handles of the effect shader, then of the blur shader.
enum Uniform : int {
  kDrawGlow,
  kGlowMinMax,
  kGlowCol,
  kDrawOutline,
  kOutlineThresh,
  kOutlineCol,
  kCoreThresh,
  kCoreCol,
  // Font_FindSDFShaders splits the list here: entries below this one are looked up in the effect
  // shader, this one and later ones in the blur shader. A new effect uniform therefore goes above
  // this line.
  kBlurMinMax,
  kBlurCol,
  kUniformCount
};
// Indexed by Uniform, so the order must match the enum. A name left out at the end would compile
// and leave a null pointer.
constexpr const char* kUniformNames[kUniformCount] = {
    "cv_SDF_DrawGlow",      "cv_SDF_Glow_MinMax", "cv_SDF_Glow_Col",   "cv_SDF_DrawOutline", "cv_SDF_Outline_Thresh",
    "cv_SDF_Outline_Col",   "cv_SDF_Core_Thresh", "cv_SDF_Core_Col",   "cv_SDF_Blur_MinMax", "cv_SDF_Blur_Col"};

struct SDFState {
  int32_t shaders[3] = {-1, -1, -1};  // by SDFKind
  // Each entry needs its own -1, because an initialiser left out would start as 0, which looks
  // like a real handle.
  int uniforms[kUniformCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // The SDFKind of the pass between begin and end, or -1. It tells Font_EndSDF whether there is
  // anything to undo.
  int32_t active = -1;
  int stage = 0;
  uint32_t savedMag = 0, savedMin = 0;
};
SDFState s_sdf;

// Sends the first `count` of the four values; the defaults merely fill the array.
void SetFloats(Uniform u, double a, double b = 0, double c = 0, double d = 0, int count = 1) {
  const double values[4] = {a, b, c, d};
  Shader_SetUniformF(s_sdf.uniforms[u], count, values);
}

// Red is the low byte, so 0xFF8000 gives red 0, green 128/255 (about 0.502) and blue 1. The top
// byte is ignored, as alpha comes from its own setting.
void SetColour(Uniform u, uint32_t colour, float alpha) {
  SetFloats(u, double(colour & 0xFF) / 255.0, double((colour >> 8) & 0xFF) / 255.0,
            double((colour >> 16) & 0xFF) / 255.0, alpha, 4);
}

}  // namespace

float Font_SDFThreshold(int32_t spread, float d) {
  const float f = 1.0f / (2.0f * static_cast<float>(spread));
  // At spread 8, d = 0 gives 0.5, d = 4 gives 0.25, and d = 8 gives 0, raised to 0.001. A negative
  // d lies inside the outline and gives more than 0.5.
  const float t = 1.0f - (d * f + 0.5f);
  return std::clamp(t, 0.001f, 0.9999f);
}

void Font_FindSDFShaders() {
  const char* names[3] = {kSDFShaderName, kSDFEffectShaderName, kSDFBlurShaderName};
  for (int k = 0; k < 3; ++k) {
    // A shader the device refused counts as missing: applying it would
    // raise its compile error on every text.
    const int index = Shader_Find(names[k]);
    const CShader* shader = Shader_Get(index);
    s_sdf.shaders[k] = shader && !shader->ErrorText() ? index : -1;
  }
  // A kind without a usable shader holds -1 here. The plain shader has no entries in the uniform
  // list.
  const CShader* effect = Shader_Get(s_sdf.shaders[kEffect]);
  const CShader* blur = Shader_Get(s_sdf.shaders[kBlur]);
  for (int u = 0; u < kUniformCount; ++u)
    s_sdf.uniforms[u] = Shader_GetUniformIndex(u < kBlurMinMax ? effect : blur, kUniformNames[u]);
  s_sdf.active = -1;
}

// ---------------------------------------------------------------------------
// Settings from and to scripts

namespace {

// Numbers above the range and NaN give the upper bound.
float Clamped(double v, float lo, float hi) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up at hi.
  if (!(v <= hi)) return hi;
  if (v < lo) return lo;
  return static_cast<float>(v);
}

struct FloatKey {
  const char* name;
  float FontEffectSettings::*field;
  float lo, hi;
  // When false, lo and hi are unused and the number is stored as given, so shadow offsets may be
  // negative or large.
  bool clamp;
};
constexpr FloatKey kFloatKeys[] = {
    {"thickness", &FontEffectSettings::thickness, -32, 32, true},
    {"coreAlpha", &FontEffectSettings::coreAlpha, 0, 1, true},
    {"glowStart", &FontEffectSettings::glowStart, 0, 64, true},
    {"glowEnd", &FontEffectSettings::glowEnd, 0, 64, true},
    {"glowAlpha", &FontEffectSettings::glowAlpha, 0, 1, true},
    {"outlineDistance", &FontEffectSettings::outlineDistance, 0, 64, true},
    {"outlineAlpha", &FontEffectSettings::outlineAlpha, 0, 1, true},
    {"dropShadowSoftness", &FontEffectSettings::dropShadowSoftness, 0, 64, true},
    {"dropShadowOffsetX", &FontEffectSettings::dropShadowOffsetX, 0, 0, false},
    {"dropShadowOffsetY", &FontEffectSettings::dropShadowOffsetY, 0, 0, false},
    {"dropShadowAlpha", &FontEffectSettings::dropShadowAlpha, 0, 1, true},
};

struct ColourKey {
  const char* british;
  const char* american;
  uint32_t FontEffectSettings::*field;
};
constexpr ColourKey kColourKeys[] = {
    {"coreColour", "coreColor", &FontEffectSettings::coreColour},
    {"glowColour", "glowColor", &FontEffectSettings::glowColour},
    {"outlineColour", "outlineColor", &FontEffectSettings::outlineColour},
    {"dropShadowColour", "dropShadowColor", &FontEffectSettings::dropShadowColour},
};

struct FlagKey {
  const char* name;
  bool FontEffectSettings::*field;
};
constexpr FlagKey kFlagKeys[] = {
    {"glowEnable", &FontEffectSettings::glowEnable},
    {"outlineEnable", &FontEffectSettings::outlineEnable},
    {"dropShadowEnable", &FontEffectSettings::dropShadowEnable},
};

// Treats a member that exists but is unset like an absent one, so neither overwrites a setting.
const RValue* Member(TGObjectBase* object, const char* name) {
  const RValue* v = object->FindVarByName(name);
  return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
}

}  // namespace

// No table has a key for `enabled`, so passing a struct never switches effects on or off by
// itself.
void Font_SetEffectParams(FontEffectSettings* settings, TGObjectBase* params) {
  if (!settings || !params) return;
  for (const FloatKey& k : kFloatKeys) {
    if (const RValue* v = Member(params, k.name)) {
      const double x = RValue_ToReal(v);
      settings->*k.field = k.clamp ? Clamped(x, k.lo, k.hi) : static_cast<float>(x);
    }
  }
  for (const ColourKey& k : kColourKeys) {
    // The British spelling wins when the struct has both.
    const RValue* v = Member(params, k.british);
    if (!v) v = Member(params, k.american);
    // Goes through 64 bits because a colour such as 0xFFFFFFFF does not fit a signed 32-bit
    // integer; the low 32 bits are kept.
    if (v) settings->*k.field = static_cast<uint32_t>(RValue_ToInt64(v));
  }
  for (const FlagKey& k : kFlagKeys) {
    if (const RValue* v = Member(params, k.name)) settings->*k.field = RValue_ToBool(v);
  }
}

void Font_GetEffectParams(const FontEffectSettings& s, RValue* out) {
  TGObjectBase* o = RValue_InitStruct(out);
  // Member names match the keys Font_SetEffectParams reads, so the struct can be edited and passed
  // back. Colours appear under the British names alone.
  o->SetPropReal("thickness", s.thickness, 0);
  o->SetPropReal("coreColour", s.coreColour, 0);
  o->SetPropReal("coreAlpha", s.coreAlpha, 0);
  o->SetPropBool("glowEnable", s.glowEnable, 0);
  o->SetPropReal("glowStart", s.glowStart, 0);
  o->SetPropReal("glowEnd", s.glowEnd, 0);
  o->SetPropReal("glowColour", s.glowColour, 0);
  o->SetPropReal("glowAlpha", s.glowAlpha, 0);
  o->SetPropBool("outlineEnable", s.outlineEnable, 0);
  o->SetPropReal("outlineDistance", s.outlineDistance, 0);
  o->SetPropReal("outlineColour", s.outlineColour, 0);
  o->SetPropReal("outlineAlpha", s.outlineAlpha, 0);
  o->SetPropBool("dropShadowEnable", s.dropShadowEnable, 0);
  o->SetPropReal("dropShadowSoftness", s.dropShadowSoftness, 0);
  o->SetPropReal("dropShadowOffsetX", s.dropShadowOffsetX, 0);
  o->SetPropReal("dropShadowOffsetY", s.dropShadowOffsetY, 0);
  o->SetPropReal("dropShadowColour", s.dropShadowColour, 0);
  o->SetPropReal("dropShadowAlpha", s.dropShadowAlpha, 0);
}

void CFontCV::GetEffectParams(RValue* out) const { Font_GetEffectParams(m_effects, out); }

// ---------------------------------------------------------------------------
// Drawing passes

bool Font_EffectPassNeeded(const CFontCV* font, const FontEffectSettings* settings) {
  // Any pending shader makes this false, so ask before Font_BeginSDF, which sets one itself.
  if (!font || g_PendingShader != nullptr || !font->IsSDF()) return false;
  const FontEffectSettings& e = settings ? *settings : font->m_effects;
  return e.enabled && e.dropShadowEnable;
}

void Font_BeginSDF(const CFontCV* font, bool shadowPass, const FontEffectSettings* settings) {
  if (!font) return;
  const int32_t spread = font->GetSDFSpread();
  // Done before the script shader test, since the glyphs need the font's spread whichever shader
  // draws them. A failure is only logged, and the pass goes on.
  if (font->IsFreeType() && spread != Font_GetFreeTypeSpread() && !Font_SetFreeTypeSpread(spread)) {
    g_pDebugConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", spread,
                            font->GetName().empty() ? "unknown" : font->GetName().c_str());
  }
  // A script's shader draws the text as it is.
  if (g_PendingShader != nullptr) return;
  const FontEffectSettings& e = settings ? *settings : font->m_effects;
  // A shadow pass with the drop shadow off falls back to the effect shader.
  const int32_t k = !e.enabled ? kPlain : shadowPass && e.dropShadowEnable ? kBlur : kEffect;
  CShader* shader = Shader_Get(s_sdf.shaders[k]);
  // Leaving here changes no shader or filter, and a begin inside an open pass keeps the filters
  // saved by the outer one.
  if (!shader || s_sdf.active != -1) return;
  Shader_SetPending(shader);
  Shader_ApplyCurrent();
  const float t = e.thickness;
  if (k == kEffect) {
    SetFloats(kDrawGlow, e.glowEnable ? 1 : 0);
    // The far edge of the glow comes first because thresholds fall with distance: at spread 8,
    // thickness 0, start 0 and end 4, the pair is 0.25, 0.5.
    SetFloats(kGlowMinMax, Font_SDFThreshold(spread, t + e.glowEnd), Font_SDFThreshold(spread, t + e.glowStart), 0, 0,
              2);
    SetColour(kGlowCol, e.glowColour, e.glowAlpha);
    SetFloats(kDrawOutline, e.outlineEnable ? 1 : 0);
    SetFloats(kOutlineThresh, Font_SDFThreshold(spread, t + e.outlineDistance));
    SetColour(kOutlineCol, e.outlineColour, e.outlineAlpha);
    SetFloats(kCoreThresh, Font_SDFThreshold(spread, t));
    SetColour(kCoreCol, e.coreColour, e.coreAlpha);
  } else if (k == kBlur) {
    const float soft = e.dropShadowSoftness * 0.5f;
    const float f = 1.0f / (2.0f * static_cast<float>(spread));
    // Half the softness lies on each side of the outline: at spread 8, thickness 0 and softness 8,
    // the pair is 0.25, 0.75. The second value is not clamped, so softness 64 makes it 2.5.
    SetFloats(kBlurMinMax, Font_SDFThreshold(spread, t + soft), 1.0f - ((t - soft) * f + 0.5f), 0, 0, 2);
    SetColour(kBlurCol, e.dropShadowColour, e.dropShadowAlpha);
  }
  // The stage is kept so that Font_EndSDF restores the same one these filters were read from.
  s_sdf.stage = VertexBuilder_GetBaseTextureStage();
  s_sdf.savedMag = g_RenderStateManager.GetSamplerState(s_sdf.stage, eSS_MagFilter);
  s_sdf.savedMin = g_RenderStateManager.GetSamplerState(s_sdf.stage, eSS_MinFilter);
  g_RenderStateManager.SetSamplerState(s_sdf.stage, eSS_MagFilter, 1);
  g_RenderStateManager.SetSamplerState(s_sdf.stage, eSS_MinFilter, 1);
  s_sdf.active = k;
}

void Font_EndSDF() {
  // Without this test, an end after a begin that stepped aside for a script's shader would clear
  // that shader.
  if (s_sdf.active == -1) return;
  g_RenderStateManager.SetSamplerState(s_sdf.stage, eSS_MagFilter, s_sdf.savedMag);
  g_RenderStateManager.SetSamplerState(s_sdf.stage, eSS_MinFilter, s_sdf.savedMin);
  // Null is the state to return to, since a pass only opens when no shader was pending.
  Shader_SetPending(nullptr);
  Shader_ApplyCurrent();
  s_sdf.active = -1;
}

int32_t Font_ActiveSDFShader() { return s_sdf.active; }
