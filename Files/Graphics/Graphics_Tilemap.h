// Tilemap drawing: a tilemap element's cells, or one tile of a tileset, as
// textured quads in the pending vertex batch.
//
// A cell word holds the tile index in bits 0-18 (0 = empty), mirror (flip
// horizontally) in bit 28, flip (vertically) in bit 29 and rotate (90 degrees
// clockwise, after mirror and flip) in bit 30. The index with the animation
// frame picks an image tile through the tileset's frame table (0 draws
// nothing); the image tile is cut from the tileset image by its column and
// row.
//
// Tilesets whose image lies uncropped on its page (or in a raw texture) are
// drawn in batches: only the cells that meet the view rectangle, in chunks of
// quads that share one vertex reservation. A tileset whose page entry was
// cropped is drawn tile by tile through CBackground::DrawGeneral, every cell
// of the map.
//
// A missing tileset, a raw texture not yet resident, a tileset without tile
// size, columns or frames, and indices beyond the tileset's tiles draw
// nothing. Main thread only.
#pragma once

#include <cstdint>

#include "Renderer/Renderer_Matrix.h"

class CBackground;
class CLayer;
struct CLayerTilemapElement;

// The view rectangle (room coordinates) that tilemaps are culled to; the
// renderer's culling rectangle g_CullRect has this form.
using TilemapViewRect = CullRect;

// With a layer, the tilemap is drawn at its own position plus the layer's
// offset at the current draw depth (x, y and depth are not used); without
// one at (x, y) and `depth`. The tilemap's mask and g_TileGlobalMask apply.
void DrawTilemapElement(const TilemapViewRect& rect, const CLayer* layer, const CLayerTilemapElement* element, float x,
                        float y, float depth);

// One tile at (x, y) in the current draw colour and alpha: `cell` gives the
// index and the mirror, flip and rotate bits (the masks are not applied on
// the batched path), `frame` is taken modulo the tileset's frame count
// (a negative frame counts back from the last frame). Not culled.
void Tilemap_DrawTile(const TilemapViewRect& rect, const CBackground* tileset, uint32_t cell, int32_t frame, float x,
                      float y, float depth);
