// Temporary: the textured-quad draws the sprite draws call, until their real
// bodies land in Graphics_Quad.cpp (this file goes then). Each draws the whole
// image through the general quad, unturned, so the sprite draws can be seen.
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"

// The slot form gives its source rectangle as 0 to 1 across the image, while the page-entry form
// below gives it in untrimmed pixels.
bool Texture_Draw(int32_t slot, float x, float y) {
  return Texture_DrawGeneral(slot, 0, 0, 1, 1, x, y, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
}
// The entry is tested first because its size is read here to build the source rectangle.
bool TPE_Draw(const TexturePageEntry* entry, float x, float y) {
  if (!entry) return false;
  return TPE_DrawGeneral(entry, 0, 0, entry->untrimmedWidth, entry->untrimmedHeight, x, y, 1, 1, 0, 0xFFFFFF,
                         0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
}
// The origin is scaled before it is subtracted, so it stays on the point (x, y) at any scale: with
// x 100, xorigin 16 and xscale 2 the left edge lands at 68. The angle is accepted but 0 is passed
// on.
bool Texture_DrawExt(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale, float,
                     uint32_t colour, float alpha) {
  return Texture_DrawGeneral(slot, 0, 0, 1, 1, x - xorigin * xscale, y - yorigin * yscale, xscale, yscale, 0, colour,
                             colour, colour, colour, alpha);
}
bool TPE_DrawExt(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                 float yscale, float, uint32_t colour, float alpha) {
  if (!entry) return false;
  return TPE_DrawGeneral(entry, 0, 0, entry->untrimmedWidth, entry->untrimmedHeight, x - xorigin * xscale,
                         y - yorigin * yscale, xscale, yscale, 0, colour, colour, colour, colour, alpha);
}
// Takes no origin: x and y go on unshifted. The angle is passed through here, unlike in the two
// Ext draws.
bool Texture_DrawPart(int32_t slot, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha) {
  return Texture_DrawGeneral(slot, left, top, width, height, x, y, xscale, yscale, angle, colour, colour, colour,
                             colour, alpha);
}
bool TPE_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  return TPE_DrawGeneral(entry, left, top, width, height, x, y, xscale, yscale, angle, colour, colour, colour, colour,
                         alpha);
}
// Only the first corner is used. The other three are ignored, so the image appears at its natural
// size instead of being stretched to four points.
bool TPE_DrawPos(const TexturePageEntry* entry, float x1, float y1, float, float, float, float, float, float,
                 uint32_t colour, float alpha) {
  return TPE_DrawExt(entry, 0, 0, x1, y1, 1, 1, 0, colour, alpha);
}
// Draws a single copy: the two flags and the four floats after the scale have no effect, and the
// rest goes to the Ext draw with angle 0.
bool Texture_DrawTiled(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool, bool, float, float, float, float, uint32_t colour, float alpha) {
  return Texture_DrawExt(slot, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
}
bool TPE_DrawTiled(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                   float yscale, bool, bool, float, float, float, float, uint32_t colour, float alpha) {
  return TPE_DrawExt(entry, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
}
