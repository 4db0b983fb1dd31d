#include "Graphics/Graphics_Colour.h"

#include <cmath>

uint32_t g_DrawColour = 0xFFFFFFFFu;
int32_t g_DrawAlpha = 255;
bool g_ShaderCornerIds = false;

namespace {

// Corner n keeps n & 1 in red's lowest bit and n >> 1 in blue's.
void CodeCorners(uint32_t colour, uint32_t out[4]) {
  const uint32_t c = colour & 0xFFFEFFFEu;
  out[0] = c;
  out[1] = c | 1u;
  out[2] = c | 0x10000u;
  out[3] = c | 0x10001u;
}

// White for the cached alpha, plain and with corner ids; filled for alpha 1
// before first use so a draw at full alpha never rebuilds them.
float s_whiteAlpha = 1.0f;
uint32_t s_white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t s_whiteCoded[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
uint32_t s_shared[4];

}  // namespace

uint8_t Colour_AlphaToByte(float alpha) {
  // NaN compares false both ways and ends as 0.
  const float a = alpha > 1.0f ? 1.0f : (alpha > 0.0f ? alpha : 0.0f);
  return static_cast<uint8_t>(a * 255.0f);
}

void GR_Draw_Set_Colour(uint32_t colour) { g_DrawColour = (uint32_t(g_DrawAlpha) << 24) | (colour & 0xFFFFFF); }

uint32_t GR_Draw_Get_Colour() { return g_DrawColour; }

void GR_Draw_Set_Alpha(float alpha) {
  const uint8_t byte = Colour_AlphaToByte(alpha);
  g_DrawAlpha = byte;
  g_DrawColour = (g_DrawColour & 0xFFFFFF) | (uint32_t(byte) << 24);
}

float GR_Draw_Get_Alpha() { return float(g_DrawAlpha) / 255.0f; }

const uint32_t* GR_GetQuadColours(uint32_t colour, float alpha) {
  // trunc(alpha x 255) clamped to a byte; compared as floats first so an
  // out-of-range or NaN alpha never reaches the integer conversion.
  const float scaled = alpha * 255.0f;
  const uint32_t b = scaled >= 255.0f ? 255u : (scaled > 0.0f ? uint32_t(int32_t(scaled)) : 0u);
  if ((colour & 0xFFFFFF) == 0xFFFFFF) {
    if (std::fabs(double(alpha) - double(s_whiteAlpha)) > 0.0001) {
      s_whiteAlpha = alpha;
      const uint32_t w = (b << 24) | 0xFFFFFFu;
      for (uint32_t& c : s_white) c = w;
      CodeCorners(w, s_whiteCoded);
    }
    return g_ShaderCornerIds ? s_whiteCoded : s_white;
  }
  const uint32_t k = (b << 24) | (colour & 0xFFFFFF);
  if (g_ShaderCornerIds) {
    CodeCorners(k, s_shared);
  } else {
    for (uint32_t& c : s_shared) c = k;
  }
  return s_shared;
}
