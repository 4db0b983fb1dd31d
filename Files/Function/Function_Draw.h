// Direct calls of compiled scripts into the drawing built-ins: the same work
// as the registered built-ins on plain numbers, with no argument values and
// no allocation (Function_Draw.cpp).
#pragma once

#include <cstdint>

class CInstance;

// The colour channels of a packed colour (red in bits 0-7).
int32_t Colour_GetRed(int32_t colour);
int32_t Colour_GetGreen(int32_t colour);
int32_t Colour_GetBlue(int32_t colour);
// red + green x 256 + (blue << 16), the parts not masked.
int32_t Colour_MakeRGB_Fast(int32_t red, int32_t green, int32_t blue);

// draw_sprite and draw_sprite_ext for compiled scripts: a negative subimage
// stands for self's image_index truncated toward zero; a missing sprite
// prints "Unable to render sprite %d" without the existence check. The
// extended form draws the colour's low 24 bits only.
void Draw_Sprite_Fast(CInstance* self, int32_t sprite, float subimage, float x, float y);
void Draw_SpriteExt_Fast(CInstance* self, int32_t sprite, float subimage, float x, float y, float xscale,
                         float yscale, float angle, int32_t colour, float alpha);
// draw_self: self's sprite with its own frame, place, scale, angle, blend and
// alpha; nothing for a self without a sprite.
void Draw_Self_Fast(CInstance* self);
