// SDF fonts and font effects: the effect settings a font (or a sequence text
// track) carries, the three SDF shaders of the game data with their
// uniforms, and the switching around each text drawing pass.
//
// A signed-distance glyph stores 0.5 on its outline, more inside and less
// outside, falling off over the font's spread (pixels). The effect shader
// turns distances into a core, a glow and an outline; the blur shader draws
// the soft drop shadow in a pass of its own before the main pass.
//
// Pass rule of every text routine: when Font_EffectPassNeeded holds the text
// is drawn twice (the shadow pass at the drop-shadow offset, then the main
// pass), else once; for SDF fonts each pass sits between Font_BeginSDF and
// Font_EndSDF. Main thread only.
#pragma once

#include <cstdint>

class CFontCV;
class TGObjectBase;
struct RValue;

// Distances are in pixels of the distance field; colours 0xAABBGGRR with
// only the low 24 bits read as the colour.
struct FontEffectSettings {
  bool enabled = false;
  float thickness = 0;
  uint32_t coreColour = 0xFFFFFFFF;
  float coreAlpha = 1;
  bool glowEnable = false;
  float glowStart = 0;
  float glowEnd = 32;
  uint32_t glowColour = 0xFFFFFFFF;
  float glowAlpha = 1;
  bool outlineEnable = false;
  float outlineDistance = 1;
  uint32_t outlineColour = 0xFFFFFFFF;
  float outlineAlpha = 1;
  bool dropShadowEnable = false;
  float dropShadowSoftness = 0;
  float dropShadowOffsetX = 0;
  float dropShadowOffsetY = 0;
  uint32_t dropShadowColour = 0xFF000000;
  float dropShadowAlpha = 1;
};

// The names the game data gives the three shaders.
constexpr const char* kSDFShaderName = "__tg_sdf_shader";
constexpr const char* kSDFEffectShaderName = "__tg_sdf_effect_shader";
constexpr const char* kSDFBlurShaderName = "__tg_sdf_blur_shader";

// Spread limits for scripts.
constexpr int32_t kSDFSpreadMin = 2;
constexpr int32_t kSDFSpreadMax = 32;

// The distance-field value found d pixels outward from the outline of a field
// with this spread: 1 - (d / (2 spread) + 0.5), kept to 0.001 .. 0.9999.
float Font_SDFThreshold(int32_t spread, float d);

// Looks the three shaders and their uniforms up by name (after the data
// file's chunks are read); any may be missing (a shader with an error text
// counts as missing). SDF fonts without their shader draw with whatever
// shader is current.
void Font_FindSDFShaders();

// Reads the keys present in the struct into the settings; absent keys keep
// their values. Numbers are clamped to their ranges (NaN and values above go
// to the upper bound; the drop-shadow offsets are not clamped).
void Font_SetEffectParams(FontEffectSettings* settings, TGObjectBase* params);
// A new struct with every setting but `enabled`.
void Font_GetEffectParams(const FontEffectSettings& settings, RValue* out);

// True when no script shader is set, the font is an SDF font and the
// settings (the font's own when null) have effects and the drop shadow on.
bool Font_EffectPassNeeded(const CFontCV* font, const FontEffectSettings* settings = nullptr);
// Around one drawing pass of an SDF font: picks the plain, effect or blur
// shader, writes its uniforms and turns on linear filtering; a script shader
// set with shader_set keeps drawing instead.
void Font_BeginSDF(const CFontCV* font, bool shadowPass, const FontEffectSettings* settings = nullptr);
void Font_EndSDF();
// The active SDF shader: -1 none, 0 plain, 1 effect, 2 blur (for tests).
int32_t Font_ActiveSDFShader();
