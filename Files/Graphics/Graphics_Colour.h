// The current draw colour and alpha that untextured primitives, text and the
// single-tile draw use unless given their own colours, and the corner-number
// switch of the textured quads.
//
// Colours are packed 0xAABBGGRR: red in bits 0-7, green 8-15, blue 16-23 and,
// where present, alpha in 24-31. Script-visible colours carry no alpha byte.
// Main thread only.
#pragma once

#include <cstdint>

// The current colour with the current alpha byte on top (opaque white at start).
extern uint32_t g_DrawColour;
// The current alpha as a byte, 0 .. 255 (255 at start).
extern int32_t g_DrawAlpha;
// When on, the textured quads code each vertex's corner number in the lowest
// bits of red (corner & 1) and blue (corner >> 1) for shaders that ask for it.
extern bool g_ShaderCornerIds;

// trunc(clamp(alpha, 0, 1) x 255).
uint8_t Colour_AlphaToByte(float alpha);
// Keeps the current alpha byte.
void GR_Draw_Set_Colour(uint32_t colour);
// With the alpha byte.
uint32_t GR_Draw_Get_Colour();
void GR_Draw_Set_Alpha(float alpha);
// The alpha byte / 255.
float GR_Draw_Get_Alpha();

// Four packed colours, one per quad corner 0 .. 3, for colour (24 bits used)
// at alpha (0 .. 1, truncated to a byte). With corner ids on, corner n
// carries n & 1 in the lowest bit of red and n >> 1 in the lowest bit of
// blue. White is served from a cache kept per alpha; other colours share one
// array, so callers copy the four values before the next call.
const uint32_t* GR_GetQuadColours(uint32_t colour, float alpha);
