#include "Graphics/Graphics_Colour.h"

uint32_t g_DrawColour = 0xFFFFFFFFu;
int32_t g_DrawAlpha = 255;
bool g_ShaderCornerIds = false;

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
