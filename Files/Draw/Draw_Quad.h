// Textured quads: a raw texture slot or a texture-page entry, scaled, turned
// and coloured, written straight into the pending vertex batch as 24-byte
// vertices (u, v, colour, x, y, z) at the current draw depth.
//
// - Two families. Texture_* take a raw slot index (surfaces, sprites made
//   without page entries): they draw only a resident slot and never a
//   fallback. TPE_* take a page entry (sprites, backgrounds, fonts) and fetch
//   its page with Texture_GetForDraw, so a page still loading draws its lent
//   fallback; an entry's part rectangle is given in untrimmed image
//   coordinates and cut to the entry's crop rectangle first.
// - Corners are numbered top-left 0, top-right 1, bottom-right 2,
//   bottom-left 3 (the entry tiled draw alone starts at bottom-left); with
//   corner ids on (g_ShaderCornerIds) the colours code their corner.
// - Angles are radians; a positive angle turns counter-clockwise on screen.
//   Below a threshold (0.001, or 0.0001 for the general draws) no sine or
//   cosine is taken and the quad is not turned.
// - colour is a 24-bit engine colour 0xBBGGRR; alpha 0 .. 1 gives the alpha
//   byte, truncated or rounded as each function says.
//
// Each returns false when the texture or entry is missing (the tiled fills
// also when they refuse, as said below), true when it drew or had nothing
// left to draw after trimming. Main thread only.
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

// The whole slot with its top-left at (x, y), white at the draw alpha.
bool Texture_Draw(int32_t slot, float x, float y);
// The whole entry at (x, y) untransformed, white at the draw alpha.
bool TPE_Draw(const TexturePageEntry* entry, float x, float y);

// The whole slot, origin (xorigin, yorigin) at (x, y), scaled and turned
// about (x, y). Alpha truncated. A slot of width or height 0 becomes 8 x 8.
bool Texture_DrawExt(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha);
// The whole entry, origin in untrimmed coordinates at (x, y), scaled and
// turned about (x, y). Corner colours from GR_GetQuadColours (alpha
// truncated), as for the entry part, four-point and tiled draws.
bool TPE_DrawExt(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                 float yscale, float angle, uint32_t colour, float alpha);
// The same with the angle named as the particle drawing names it: origin
// (xorigin, yorigin) in the entry's pixels, rotation in radians.
bool Texture_DrawQuadRotated(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y,
                             float xscale, float yscale, float radians, uint32_t colour, float alpha);

// A part of the slot with its top-left at (x, y), scaled and turned about
// (x, y). Alpha truncated.
bool Texture_DrawPart(int32_t slot, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha);
// A part of the entry (untrimmed coordinates) with its top-left at (x, y);
// the part is cut to the crop rectangle.
bool TPE_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, uint32_t colour, float alpha);

// The whole entry mapped onto four points: (x1, y1) takes its top-left,
// (x2, y2) top-right, (x3, y3) bottom-right, (x4, y4) bottom-left.
bool TPE_DrawPos(const TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, uint32_t colour, float alpha);

// The slot repeated over the area (left, top, width, height) along the
// tiled axes, one fan of four vertices per tile; an untiled axis keeps the
// given coordinate. Alpha rounded. False when a tile is under 1 pixel or
// the fill would take over 4,194,304 tiles.
bool Texture_DrawTiled(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool htiled, bool vtiled, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                       uint32_t colour, float alpha);
// The entry repeated over the visible rectangle (g_CullRect) along the tiled
// axes, stepping by its untrimmed size; the area arguments are not used.
// Untiled, or under a camera that is not 2D, one TPE_DrawExt. Nothing
// (false) when a scale is below 0.0001, the untrimmed size is not positive
// or the fill would take over 4,194,304 tiles.
bool TPE_DrawTiled(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                   float yscale, bool htiled, bool vtiled, float areaLeft, float areaTop, float areaWidth,
                   float areaHeight, uint32_t colour, float alpha);
