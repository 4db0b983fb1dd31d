#include "Draw/Draw_Colour.h"

#include <algorithm>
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

uint32_t s_defaultColour = 0xFFFFFFFFu;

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

void Draw_SetDefaultColour(uint32_t colour) {
  s_defaultColour = colour;
  GR_Draw_Set_Colour(colour);
}

void GR_Draw_SetDefaultColour() { GR_Draw_Set_Colour(s_defaultColour); }

// ---------------------------------------------------------------------------
// Colour arithmetic

namespace {

// A float channel to nearest (ties to even, through double) and kept to its
// low 8 bits. Values past the 64-bit range and NaN never reach the integer
// conversion: NaN gives 0, the rest keep the bits of the nearest end.
uint32_t LowByteOfRounded(float value) {
  if (!(value == value)) return 0;
  const double r = std::nearbyint(double(value));
  if (r >= 9.2e18) return 0xFFu;
  if (r <= -9.2e18) return 0;
  return uint32_t(int64_t(r)) & 0xFFu;
}

// trunc(channel x 255 + 0.5) clamped to a byte (NaN: 0).
uint32_t ChannelByte(float channel) {
  const float v = channel * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint32_t(v);
}

float Clamp255(float v) { return v > 255.0f ? 255.0f : (v > 0.0f ? v : 0.0f); }

}  // namespace

uint32_t Colour_SetAlpha(uint32_t colour, uint8_t alpha) { return (uint32_t(alpha) << 24) | (colour & 0xFFFFFF); }

uint32_t Colour_FromBytes(int32_t red, int32_t green, int32_t blue) {
  return (uint32_t(blue & 0xFF) << 16) | (uint32_t(green & 0xFF) << 8) | uint32_t(red & 0xFF);
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount) {
  const float keep = 1.0f - amount;
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float c1 = float((colour1 >> shift) & 0xFF), c2 = float((colour2 >> shift) & 0xFF);
    result |= LowByteOfRounded(c1 * keep + c2 * amount) << shift;
  }
  return result;
}

uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2) {
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    result |= (((colour1 >> shift) & 0xFF) * ((colour2 >> shift) & 0xFF) / 255) << shift;
  }
  return result;
}

ColourHSV ColourHSV_FromRGB(uint32_t colour) {
  const float r = float(colour & 0xFF) / 255.0f;
  const float g = float((colour >> 8) & 0xFF) / 255.0f;
  const float b = float((colour >> 16) & 0xFF) / 255.0f;
  const float max = std::max({r, g, b}), min = std::min({r, g, b});
  const float delta = max - min;
  float hue = 0, saturation = 0;
  if (max != 0.0f) {
    saturation = delta / max;
    if (saturation != 0.0f) {
      if (r == max) {
        hue = (g - b) * 60.0f / delta;
      } else if (g == max) {
        hue = (b - r) * 60.0f / delta + 120.0f;
      } else {
        hue = (r - g) * 60.0f / delta + 240.0f;
      }
      if (hue < 0.0f) hue += 360.0f;
    }
  }
  return ColourHSV{Clamp255(hue * 255.0f / 360.0f), Clamp255(saturation * 255.0f), Clamp255(max * 255.0f)};
}

ColourHSV ColourHSV_Set(float hue, float saturation, float value) {
  return ColourHSV{Clamp255(hue), Clamp255(saturation), Clamp255(value)};
}

uint32_t ColourHSV_ToRGB(const ColourHSV& hsv) {
  float degrees = hsv.hue * 360.0f / 255.0f;
  if (degrees == 360.0f) degrees = 0.0f;
  const float s = hsv.saturation / 255.0f, v = hsv.value / 255.0f;
  float red = v, green = v, blue = v;
  if (s != 0.0f) {
    const float h = degrees / 60.0f;
    // Hues outside 0 .. 360 (a triple not made by ColourHSV_Set) take the
    // nearest sector.
    const int32_t i = h >= 5.0f ? 5 : (h > 0.0f ? int32_t(h) : 0);
    const float f = h - float(i);
    const float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
    switch (i) {
      case 0: red = v, green = t, blue = p; break;
      case 1: red = q, green = v, blue = p; break;
      case 2: red = p, green = v, blue = t; break;
      case 3: red = p, green = q, blue = v; break;
      case 4: red = t, green = p, blue = v; break;
      default: red = v, green = p, blue = q; break;
    }
  }
  return ChannelByte(red) | ChannelByte(green) << 8 | ChannelByte(blue) << 16;
}

ColourRGB ColourRGB_Set(uint8_t red, uint8_t green, uint8_t blue) { return ColourRGB{blue, green, red}; }

uint32_t ColourRGB_ToColour(const ColourRGB& rgb) {
  return uint32_t(rgb.blue) << 16 | uint32_t(rgb.green) << 8 | uint32_t(rgb.red);
}
