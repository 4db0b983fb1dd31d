// Track evaluation: the evaluation nodes' values and their placement matrix.
#include "Sequence/Sequence_Eval.h"

#include <cmath>

#include "Base/Base_Matrix.h"

// ---------------------------------------------------------------------------
// Colours

void TextEffect_ColourFromARGB(int32_t argb, uint32_t* word, float* alpha) {
  const uint32_t c = uint32_t(argb);
  *alpha = float(double((c >> 24) & 255u) / 255.0);
  *word = ((c >> 16) & 255u) | (c & 0xFF00u) | ((c & 255u) << 16);
}

float TextEffect_ColourComponent(uint32_t word, float alpha, int32_t i) {
  if (i == 0) return alpha;
  return float((word >> (8 * (i - 1))) & 255u) / 255.0f;
}

void TextEffect_SetColourComponent(uint32_t* word, float* alpha, int32_t i, double value) {
  if (i == 0) {
    *alpha = float(value);
    return;
  }
  // Truncated toward zero, then cut to its low byte (1.5 × 255 = 382 -> 126);
  // values outside the 64-bit range count as 0 rather than overflow.
  const double scaled = std::trunc(value * 255.0);
  const int64_t whole = (scaled > -9.2e18 && scaled < 9.2e18) ? int64_t(scaled) : 0;
  const int32_t shift = 8 * (i - 1);
  *word = (*word & ~(255u << shift)) | (uint32_t(uint64_t(whole) & 255u) << shift);
}

void TrackEvalValues_ColourFromARGB(int32_t argb, float colour[4]) {
  const uint32_t c = uint32_t(argb);
  colour[0] = float(double((c >> 16) & 255u) / 255.0);
  colour[1] = float(double((c >> 8) & 255u) / 255.0);
  colour[2] = float(double(c & 255u) / 255.0);
  colour[3] = float(double((c >> 24) & 255u) / 255.0);
}

// ---------------------------------------------------------------------------
// Values

TrackEvalValues::TrackEvalValues()
    : matrix{},
      fillTime(-1),
      overrideFlags(0),
      paramMask(0),
      paramsSet(0),
      posx(0),
      posy(0),
      rotation(0),
      scalex(1),
      scaley(1),
      colourMultiply{1, 1, 1, 1},
      colourAdd{0, 0, 0, 0},
      xorigin(0),
      yorigin(0),
      gain(1),
      pitch(1),
      falloff(0),
      imageindex(0),
      imagespeed(1),
      imageSpeedPosition(0),
      textEffects(std::make_unique<TextEffectValues>()),
      spriteIndex(0),
      emitterIndex(0),
      soundIndex(0),
      sequence(nullptr),
      sequenceID(0),
      instanceID(0),
      frameSizeX(0),
      frameSizeY(0),
      characterSpacing(0),
      lineSpacing(0),
      paragraphSpacing(0) {}

void TrackEvalValues::BuildMatrix(float m[16], float posx, float posy, float scalex, float scaley, float rotation,
                                  float xorigin, float yorigin) {
  float t[16];
  if (xorigin != 0.0f || yorigin != 0.0f) {
    Matrix_Identity(t);
    t[12] = -xorigin;
    t[13] = -yorigin;
    Matrix_Multiply(m, m, t);
  }
  Matrix_Identity(t);
  t[0] = scalex;
  t[5] = scaley;
  Matrix_Multiply(m, m, t);
  Matrix_BuildRotationZ(t, rotation);
  Matrix_Multiply(m, m, t);
  Matrix_Identity(t);
  t[12] = posx;
  t[13] = posy;
  Matrix_Multiply(m, m, t);
}

void TrackEvalValues::RebuildMatrix() {
  Matrix_Identity(matrix);
  BuildMatrix(matrix, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
}

TextEffectValues* TrackEvalValues::TextEffects() {
  if (!textEffects) textEffects = std::make_unique<TextEffectValues>();
  return textEffects.get();
}

void TrackEvalValues::UpdateTextEffectSwitches() {
  TextEffectValues* fx = TextEffects();
  fx->effectsEnabled = false;
  constexpr uint64_t kEffectBits = ((uint64_t(1) << 34) - 1) & ~((uint64_t(1) << 24) - 1);
  if ((paramsSet & kEffectBits) == 0) return;
  // `!(v == 0)` so that a NaN counts as not 0.
  const auto nonZero = [](float v) { return !(v == 0.0f); };
  if (Has(SEQ_PARAM_THICKNESS) && nonZero(fx->thickness)) fx->effectsEnabled = true;
  if (Has(SEQ_PARAM_CORE_COLOUR) && ((fx->coreColour & 0xFFFFFFu) != 0xFFFFFFu || !(fx->coreAlpha == 1.0f)))
    fx->effectsEnabled = true;
  fx->glowEnabled =
      (Has(SEQ_PARAM_GLOW_START) && nonZero(fx->glowStart)) || (Has(SEQ_PARAM_GLOW_END) && nonZero(fx->glowEnd));
  fx->outlineEnabled = Has(SEQ_PARAM_OUTLINE_DIST) && nonZero(fx->outlineDist);
  fx->dropShadowEnabled =
      (Has(SEQ_PARAM_SHADOW_SOFTNESS) && nonZero(fx->shadowSoftness)) ||
      (Has(SEQ_PARAM_SHADOW_OFFSET) && (nonZero(fx->shadowOffsetX) || nonZero(fx->shadowOffsetY)));
  if (fx->glowEnabled || fx->outlineEnabled || fx->dropShadowEnabled) fx->effectsEnabled = true;
}
