// Textured quads: a part of a raw texture slot or of a texture-page entry,
// scaled, turned and coloured per corner, written into the pending vertex
// batch as two triangles of 24-byte vertices (u, v, colour, x, y, z) at the
// current draw depth.
//
// - The part rectangle is in image pixels from its top-left corner; the quad
//   is width x x scale by height x y scale with its top-left corner at (x, y)
//   and turned about (x, y) by `angle` radians (a positive angle turns
//   counter-clockwise on screen); below 0.0001 radians it is not turned.
// - The four colours are 24-bit colours for the top-left, top-right,
//   bottom-right and bottom-left corners; alpha (0 .. 1) gives their alpha
//   byte.
// - An entry's part is given in untrimmed image coordinates and is cut to the
//   entry's crop rectangle first; the entry's page is fetched with
//   Texture_GetForDraw, so a page still loading draws its lent fallback.
//
// Each returns false when the texture or entry is missing, true when it drew
// or had nothing left to draw after trimming. Main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;
struct TexturePageEntry;

// One quad with explicit corners (top-left, top-right, bottom-right,
// bottom-left) and texture coordinates ul, ur of its left and right edge and
// vt, vb of its top and bottom edge; the colours are packed with their alpha.
void Texture_DrawCorners(D3DTexture* texture, const float corners[8], float ul, float vt, float ur, float vb,
                         const uint32_t colours[4]);

// A part of a raw texture slot; nothing (false) unless the slot is resident.
// The alpha byte is alpha x 255 truncated.
bool Texture_DrawGeneral(int32_t slot, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
// A part of a texture-page entry. The alpha byte is alpha x 255 rounded to
// nearest; with corner numbers on the colours carry their corner.
bool TPE_DrawGeneral(const TexturePageEntry* entry, float left, float top, float width, float height, float x,
                     float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float alpha);
