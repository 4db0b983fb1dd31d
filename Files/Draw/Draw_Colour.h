// The current draw colour and alpha that untextured primitives, text and the
// single-tile draw use unless given their own colours, the game's default draw
// colour, the corner-number switch of the textured quads, and the colour
// arithmetic used across the engine (merge, multiply, HSV on a 0 .. 255
// scale).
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

// The game's default draw colour (the options' "@@DrawColour"; white when the
// game gives none). Setting it also makes it the current colour.
void Draw_SetDefaultColour(uint32_t colour);
// The current colour back to the default (the alpha byte is kept).
void GR_Draw_SetDefaultColour();

// ---------------------------------------------------------------------------
// Colour arithmetic (pure functions).

// (alpha << 24) | (colour & 0xFFFFFF).
uint32_t Colour_SetAlpha(uint32_t colour, uint8_t alpha);
// The low bytes of red, green and blue packed, without an alpha byte.
uint32_t Colour_FromBytes(int32_t red, int32_t green, int32_t blue);
// Per channel c1 x (1 - amount) + c2 x amount in single precision, to nearest
// with ties to even, kept to its low 8 bits (an amount outside 0 .. 1 wraps,
// it is not clamped); no alpha byte.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
// Per channel trunc(c1 x c2 / 255); no alpha byte.
uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2);

// Hue, saturation and value, each on a 0 .. 255 scale (hue 255 is 360
// degrees).
struct ColourHSV {
  float hue, saturation, value;
};
ColourHSV ColourHSV_FromRGB(uint32_t colour);
// Each clamped to 0 .. 255 (NaN to 0).
ColourHSV ColourHSV_Set(float hue, float saturation, float value);
// A packed colour without alpha byte; channels to nearest byte.
uint32_t ColourHSV_ToRGB(const ColourHSV& hsv);

// Red, green and blue bytes, stored blue first.
struct ColourRGB {
  uint8_t blue, green, red;
};
ColourRGB ColourRGB_Set(uint8_t red, uint8_t green, uint8_t blue);
uint32_t ColourRGB_ToColour(const ColourRGB& rgb);
