#include "Graphics/Graphics_Tilemap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Background/Background_Main.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Tiles.h"

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace graphics_tilemap {

constexpr uint32_t kRotateBit = 0x40000000;

struct TileVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TileVertex) == 24);

enum class TilePath { None, Batched, PerTile };

// How a tileset's tiles are found in its texture. Batched: the texture and
// the texture coordinates of tile 0's top-left corner, a tile's size and the
// step from one column (row) of tiles to the next. Per tile: the scale of
// the page entry's pixels to the image's.
struct TileSource {
  TilePath path = TilePath::None;
  D3DTexture* texture = nullptr;
  float u0 = 0, v0 = 0, uSize = 0, vSize = 0, columnStride = 0, rowStride = 0;
  float sx = 1, sy = 1;
};

// A tileset whose geometry can be used: tile sizes, columns and frames are
// divisors below, and the frame table must be there.
bool UsableTileset(const CBackground* b) {
  return b && b->m_tileWidth > 0 && b->m_tileHeight > 0 && b->m_tileColumns > 0 && b->m_frameCount > 0 &&
         b->m_tileCount > 0 && b->m_pFrames;
}

TileSource PrepareSource(const CBackground* b) {
  TileSource s;
  const float tw = float(b->m_tileWidth), th = float(b->m_tileHeight);
  const float bx = float(b->m_tileHSeparator), by = float(b->m_tileVSeparator);
  if (b->m_texture >= 0) {
    // A raw texture draws only once resident; the check starts its load.
    if (b->m_width <= 0 || b->m_height <= 0) return s;
    if (!Texture_EnsureLoaded(b->m_texture, false, false, false, true)) return s;
    const CTexture* t = Texture_GetForDraw(b->m_texture);
    if (!t || !t->texture) return s;
    const float w = float(b->m_width), h = float(b->m_height);
    s.texture = t->texture;
    s.u0 = bx / w;
    s.v0 = by / h;
    s.uSize = tw / w;
    s.vSize = th / h;
    s.columnStride = (2 * bx + tw) / w;
    s.rowStride = (2 * by + th) / h;
    s.path = TilePath::Batched;
    return s;
  }
  const TexturePageEntry* e = b->m_pTPE;
  if (!e || e->width <= 0 || e->height <= 0 || e->untrimmedWidth <= 0 || e->untrimmedHeight <= 0) return s;
  // While the page loads this draws with the fallback lent to its slot.
  const CTexture* t = Texture_GetForDraw(e->texture);
  if (!t || !t->texture) return s;
  s.texture = t->texture;
  s.sx = float(e->width) / float(e->untrimmedWidth);
  s.sy = float(e->height) / float(e->untrimmedHeight);
  const bool cropped = e->xOffset != 0 || e->yOffset != 0 || e->cropWidth != e->untrimmedWidth ||
                       e->cropHeight != e->untrimmedHeight;
  if (cropped) {
    s.path = TilePath::PerTile;
    return s;
  }
  const float ipw = t->invGpuWidth, iph = t->invGpuHeight;
  const float marginU = bx * s.sx * ipw, marginV = by * s.sy * iph;
  s.u0 = float(e->x) * ipw + marginU;
  s.v0 = float(e->y) * iph + marginV;
  s.uSize = tw * s.sx * ipw;
  s.vSize = th * s.sy * iph;
  s.columnStride = 2 * marginU + s.uSize;
  s.rowStride = 2 * marginV + s.vSize;
  s.path = TilePath::Batched;
  return s;
}

// The image tile shown for tile `index` in frame `frame` (0 .. frames - 1);
// 0 (nothing) for the empty tile and indices beyond the tileset.
uint32_t ImageTile(const CBackground* b, uint32_t index, int32_t frame) {
  if (index == 0 || index >= uint32_t(b->m_tileCount)) return 0;
  return b->FrameAt(uint64_t(index) * uint64_t(b->m_frameCount) + uint64_t(frame));
}

// The animation frame counter as a frame of the table; a counter outside the
// frames (set by hand, or not a number) shows frame 0.
int32_t FrameSlot(float frame, int32_t frames) {
  if (!(frame >= 0.0f) || !(frame < float(frames))) return 0;
  return std::min(int32_t(frame), frames - 1);
}

// Truncation toward zero, clamped to the int32 range (NaN gives 0).
int32_t TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0f) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return int32_t(v);
}

// Six vertices of image tile k covering (x0, y0) .. (x0 + w, y0 + h),
// mirrored, flipped and turned by the cell's bits.
void WriteTileQuad(TileVertex* v, const TileSource& s, uint32_t k, int32_t columns, uint32_t cell, float x0, float y0,
                   float w, float h, float z, uint32_t colour) {
  const uint32_t c = k % uint32_t(columns), r = k / uint32_t(columns);
  float L = float(c) * s.columnStride + s.u0, M = L + s.uSize;
  float N = float(r) * s.rowStride + s.v0, O = N + s.vSize;
  if (cell & kTileMirrorBit) std::swap(L, M);
  if (cell & kTileFlipBit) std::swap(N, O);
  // Texture coordinates of the top-left, top-right, bottom-left and
  // bottom-right corners; turning clockwise shows the image's bottom-left
  // corner at the top-left.
  float uv[4][2];
  if (cell & kRotateBit) {
    uv[0][0] = L, uv[0][1] = O, uv[1][0] = L, uv[1][1] = N;
    uv[2][0] = M, uv[2][1] = O, uv[3][0] = M, uv[3][1] = N;
  } else {
    uv[0][0] = L, uv[0][1] = N, uv[1][0] = M, uv[1][1] = N;
    uv[2][0] = L, uv[2][1] = O, uv[3][0] = M, uv[3][1] = O;
  }
  const float x1 = x0 + w, y1 = y0 + h;
  const TileVertex tl{uv[0][0], uv[0][1], colour, x0, y0, z};
  const TileVertex tr{uv[1][0], uv[1][1], colour, x1, y0, z};
  const TileVertex bl{uv[2][0], uv[2][1], colour, x0, y1, z};
  const TileVertex br{uv[3][0], uv[3][1], colour, x1, y1, z};
  v[0] = tl, v[1] = tr, v[2] = bl;
  v[3] = bl, v[4] = tr, v[5] = br;
}

// One tile of a cropped page entry through the tileset's general draw. The
// quad is drawn from a corner that mirror, flip and the quarter turn move, so
// the tile still covers (x, y) .. (x + tw, y + th).
void DrawTileGeneral(const CBackground* b, const TileSource& s, uint32_t k, uint32_t cell, float x, float y,
                     uint32_t colour, float alpha) {
  const float tw = float(b->m_tileWidth), th = float(b->m_tileHeight);
  const float bx = float(b->m_tileHSeparator), by = float(b->m_tileVSeparator);
  const uint32_t c = k % uint32_t(b->m_tileColumns), r = k / uint32_t(b->m_tileColumns);
  const float left = (2 * bx * s.sx + tw * s.sx) * float(c) + bx * s.sx;
  const float top = (2 * by * s.sy + th * s.sy) * float(r) + by * s.sy;
  const bool mirror = cell & kTileMirrorBit, flip = cell & kTileFlipBit, rotate = cell & kRotateBit;
  float ox, oy;
  if (rotate) {
    ox = flip ? 0 : th;
    oy = mirror ? tw : 0;
  } else {
    ox = mirror ? tw : 0;
    oy = flip ? th : 0;
  }
  b->DrawGeneral(left, top, tw * s.sx, th * s.sy, x + ox, y + oy, mirror ? -1 / s.sx : 1 / s.sx,
                 flip ? -1 / s.sy : 1 / s.sy, rotate ? -90.0f : 0.0f, colour, colour, colour, colour, alpha);
}

// The general draws place their quads at the current draw depth.
class DepthScope {
 public:
  explicit DepthScope(float depth) : m_saved(Graphics_GetDrawDepth()) { Graphics_SetDrawDepth(depth); }
  ~DepthScope() { Graphics_SetDrawDepth(m_saved); }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  float m_saved;
};

void DrawBatched(const TilemapViewRect& rect, const CLayerTilemapElement* e, const CBackground* b,
                 const TileSource& s, float x, float y, float depth, uint32_t mask) {
  const float tw = float(b->m_tileWidth), th = float(b->m_tileHeight);
  const float xi = float(TruncToInt(x)), yi = float(TruncToInt(y));
  const int32_t firstColumn = std::max(0, TruncToInt((rect.left - xi) / tw));
  const int32_t endColumn = std::min(e->width, TruncToInt((rect.right - xi + tw) / tw));
  const int32_t firstRow = std::max(0, TruncToInt((rect.top - yi) / th));
  const int32_t endRow = std::min(e->height, TruncToInt((rect.bottom - yi + th) / th));
  if (firstColumn >= endColumn || firstRow >= endRow) return;

  const int32_t frame = FrameSlot(e->frame, b->m_frameCount);
  const int64_t maxQuads = std::max(1, VertexBuilder_MaxVerts() / 6);
  int64_t cellsLeft = int64_t(endColumn - firstColumn) * int64_t(endRow - firstRow);
  TileVertex* out = nullptr;
  int64_t quadsFree = 0;
  for (int32_t row = firstRow; row < endRow; ++row) {
    const uint32_t* cells = e->tiles + size_t(row) * size_t(e->width);
    for (int32_t column = firstColumn; column < endColumn; ++column, --cellsLeft) {
      const uint32_t cell = cells[column] & mask;
      const uint32_t k = ImageTile(b, cell & kTileIndexMask, frame);
      if (k == 0) continue;
      if (quadsFree == 0) {
        // Reserved lazily, so a view of empty cells reserves nothing.
        quadsFree = std::min(cellsLeft, maxQuads);
        out = reinterpret_cast<TileVertex*>(
            VertexBuilder_AllocVerts(ePrim_TriangleList, s.texture, eVertexFormat_TexColour, int(quadsFree * 6)));
        if (!out) return;
      }
      WriteTileQuad(out, s, k, b->m_tileColumns, cell, x + float(column) * tw, y + float(row) * th, tw, th, depth,
                    0xFFFFFFFFu);
      out += 6;
      --quadsFree;
    }
  }
  if (quadsFree > 0) VertexBuilder_UnallocVerts(int(quadsFree * 6));
}

void DrawPerTile(const CLayerTilemapElement* e, const CBackground* b, const TileSource& s, float x, float y,
                 float depth, uint32_t mask) {
  const float tw = float(b->m_tileWidth), th = float(b->m_tileHeight);
  const int32_t frame = FrameSlot(e->frame, b->m_frameCount);
  const DepthScope scope(depth);
  for (int32_t row = 0; row < e->height; ++row) {
    const uint32_t* cells = e->tiles + size_t(row) * size_t(e->width);
    for (int32_t column = 0; column < e->width; ++column) {
      const uint32_t cell = cells[column] & mask;
      const uint32_t k = ImageTile(b, cell & kTileIndexMask, frame);
      if (k == 0) continue;
      DrawTileGeneral(b, s, k, cell, x + float(column) * tw, y + float(row) * th, 0xFFFFFF, 1.0f);
    }
  }
}

}  // namespace graphics_tilemap

void DrawTilemapElement(const TilemapViewRect& rect, const CLayer* layer, const CLayerTilemapElement* element, float x,
                        float y, float depth) {
  using namespace graphics_tilemap;
  if (!element) return;
  const CBackground* b = Background_Get(element->tileset_index);
  if (!UsableTileset(b)) return;
  if (!element->tiles || element->width <= 0 || element->height <= 0) return;
  if (layer) {
    x = element->x + layer->xoffset;
    y = element->y + layer->yoffset;
    depth = Graphics_GetDrawDepth();
  }
  const TileSource s = PrepareSource(b);
  const uint32_t mask = element->data_mask & g_TileGlobalMask;
  if (s.path == TilePath::Batched) DrawBatched(rect, element, b, s, x, y, depth, mask);
  if (s.path == TilePath::PerTile) DrawPerTile(element, b, s, x, y, depth, mask);
}

void Tilemap_DrawTile([[maybe_unused]] const TilemapViewRect& rect, const CBackground* tileset, uint32_t cell,
                      int32_t frame, float x, float y, float depth) {
  using namespace graphics_tilemap;
  if (!UsableTileset(tileset)) return;
  const TileSource s = PrepareSource(tileset);
  // Taken modulo the frame count, counting a negative frame back from the
  // last, so every frame names an entry of this tile.
  int32_t slot = frame % tileset->m_frameCount;
  if (slot < 0) slot += tileset->m_frameCount;
  if (s.path == TilePath::Batched) {
    const uint32_t k = ImageTile(tileset, cell & kTileIndexMask, slot);
    if (k == 0) return;
    auto* v = reinterpret_cast<TileVertex*>(
        VertexBuilder_AllocVerts(ePrim_TriangleList, s.texture, eVertexFormat_TexColour, 6));
    if (!v) return;
    WriteTileQuad(v, s, k, tileset->m_tileColumns, cell, x, y, float(tileset->m_tileWidth),
                  float(tileset->m_tileHeight), depth, GR_Draw_Get_Colour());
  } else if (s.path == TilePath::PerTile) {
    cell &= g_TileGlobalMask;
    const uint32_t k = ImageTile(tileset, cell & kTileIndexMask, slot);
    if (k == 0) return;
    const DepthScope scope(depth);
    DrawTileGeneral(tileset, s, k, cell, x, y, GR_Draw_Get_Colour() & 0xFFFFFF, GR_Draw_Get_Alpha());
  }
}
