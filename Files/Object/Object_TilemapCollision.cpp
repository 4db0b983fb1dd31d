// Tilemap collision (see Object_TilemapCollision.h).
//
// Sections: [Numbers] the conversions every test shares; [The tilemap] finding
// the element, its tileset and collision sprite, and reading a cell;
// [Quads] the world and texture quads of a cell and the texture point of a
// room point; [Cell kernels] one cell against an ellipse, a segment, a
// rectangle or an instance's mask; [Queries] the five tests; [Test seam].
//
// Untrusted numbers. The cell words, the tileset's tables and sizes and the
// query's coordinates come from scripts and game data, so nothing here indexes
// or divides with them unchecked:
// - a tile index at or past the tileset's tile count, an animation frame
//   outside the tile's frames, and a tile id whose block lies outside the
//   collision sprite's mask all make the cell empty;
// - a tile width or height of 0 or less, and a collision sprite narrower than
//   one tile (no whole tile per mask row), make every test false;
// - a coordinate that is NaN or infinite finds nothing, and every float that
//   becomes an index goes through a conversion held to the int32 range.
#include "Object/Object_TilemapCollision.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "Background/Background_Main.h"
#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Precise.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Tiles.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"

namespace {

// ---------------------------------------------------------------------------
// [Numbers]

bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }
bool Finite(float a, float b, float c, float d) { return Finite(a, b) && Finite(c, d); }

// Truncation toward zero held to the int32 range (NaN gives 0): an absurd
// coordinate becomes a far-away index instead of an undefined conversion.
int64_t TruncClamped(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(v);
}

// floor and ceiling as the mask kernels take them: through an offset of 32768
// and truncation, which is the true floor and ceiling above -32768.
int64_t OffsetFloor(float v) { return TruncClamped(static_cast<double>(v) + 32768.0) - 32768; }
int64_t OffsetCeil(float v) { return 32768 - TruncClamped(32768.0 - static_cast<double>(v)); }

void AppendHandle(CDS_List* list, int32_t tilemap) {
  if (!list) return;
  RValue v{};
  RValue_InitRef(&v, REFTYPE_TILEMAP, tilemap);
  list->Add(&v);
}

// ---------------------------------------------------------------------------
// [Test seam]

CLayerTilemapElement* s_testElement = nullptr;
CLayer* s_testLayer = nullptr;

// ---------------------------------------------------------------------------
// [The tilemap]

// A non-empty cell: its effective word, its tile id at the current frame and
// its quads.
struct TileAt {
  int32_t column;
  int32_t row;
  uint32_t word;
  uint32_t id;
  TileQuad world;
  TileQuad texture;
};

// Columns or rows a query covers, inclusive; first > last when none.
struct CellSpan {
  int32_t first = 0;
  int32_t last = -1;
};

// The tilemap a test runs against, with what every test reads of it.
struct Tilemap {
  CLayerTilemapElement* map = nullptr;
  const CBackground* tileset = nullptr;
  const CSprite* sprite = nullptr;  // the tileset's collision sprite
  const uint8_t* mask = nullptr;    // its frame-0 mask: every tile's pixels
  bool precise = false;             // kind 1: tiles are tested by their pixels
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t tilesPerRow = 0;  // n: tile blocks per mask row
  float originX = 0;
  float originY = 0;

  // The tile of cell (c, r), false when the cell is empty (see the file comment
  // for the ids outside the tables).
  bool Tile(int32_t c, int32_t r, TileAt* out) const;
  // The query's cells along one axis: the two coordinates in any order, the
  // larger lowered to the last cell.
  CellSpan Span(float a, float b, float origin, int32_t size, int32_t cells) const;
};

enum class OpenResult { kOk, kNotFound, kNoTileset };

// The element, its layer, its tileset and the tileset's collision sprite.
OpenResult OpenTilemap(int32_t id, Tilemap* t) {
  CLayerElement* element = nullptr;
  CLayer* layer = nullptr;
  if (s_testElement && s_testElement->id == id) {
    element = s_testElement;
    layer = s_testLayer ? s_testLayer : s_testElement->layer;
  } else if (CRoom* room = Layer_GetTargetRoom()) {
    element = Layer_FindElement(room, id, &layer);
    if (element && !layer) layer = element->layer;
  }
  if (!element || element->type != LAYER_ELEMENT_TILEMAP || !layer) return OpenResult::kNotFound;
  auto* map = static_cast<CLayerTilemapElement*>(element);
  if (!map->tiles || map->width <= 0 || map->height <= 0) return OpenResult::kNotFound;

  const CBackground* tileset = Background_Get(map->tileset_index);
  if (!tileset) return OpenResult::kNoTileset;
  const CSprite* sprite = Sprite_Get(tileset->m_collisionSprite);
  if (!sprite || sprite->m_numb <= 0) return OpenResult::kNotFound;
  // Sizes the cell arithmetic divides by.
  if (tileset->m_tileWidth <= 0 || tileset->m_tileHeight <= 0) return OpenResult::kNotFound;
  const int32_t tilesPerRow = sprite->m_width / tileset->m_tileWidth;
  if (tilesPerRow <= 0) return OpenResult::kNotFound;
  const float originX = map->x + layer->xoffset;
  const float originY = map->y + layer->yoffset;
  if (!Finite(originX, originY)) return OpenResult::kNotFound;

  t->map = map;
  t->tileset = tileset;
  t->sprite = sprite;
  t->mask = sprite->GetFrameMask(0);
  t->precise = sprite->m_collisionKind == SPRITE_COLLISION_PRECISE;
  t->tileWidth = tileset->m_tileWidth;
  t->tileHeight = tileset->m_tileHeight;
  t->tilesPerRow = tilesPerRow;
  t->originX = originX;
  t->originY = originY;
  return OpenResult::kOk;
}

// OpenTilemap for a query: false when there is nothing to test; a missing
// tileset raises the query's own error (after `beforeError`, which puts a
// moved instance back).
template <class BeforeError>
bool OpenForQuery(int32_t id, Tilemap* t, const char* noTilesetError, BeforeError beforeError) {
  switch (OpenTilemap(id, t)) {
    case OpenResult::kOk:
      return true;
    case OpenResult::kNotFound:
      return false;
    case OpenResult::kNoTileset:
      beforeError();
      Runtime_ErrorText(noTilesetError);
      return false;
  }
  return false;
}
bool OpenForQuery(int32_t id, Tilemap* t, const char* noTilesetError) {
  return OpenForQuery(id, t, noTilesetError, [] {});
}

bool Tilemap::Tile(int32_t c, int32_t r, TileAt* out) const {
  const size_t cell = static_cast<size_t>(r) * static_cast<size_t>(map->width) + static_cast<size_t>(c);
  const uint32_t word = map->tiles[cell] & map->data_mask & g_TileGlobalMask;
  const uint32_t index = word & kTileIndexMask;
  if (index == 0) return false;
  // The frame table holds m_tileCount * m_frameCount ids.
  const int32_t frames = tileset->m_frameCount;
  if (!tileset->m_pFrames || frames <= 0 || static_cast<int64_t>(index) >= tileset->m_tileCount) return false;
  const float frame = std::trunc(map->frame);
  if (!(frame >= 0 && frame < static_cast<float>(frames))) return false;
  const uint32_t id = tileset->FrameAt(static_cast<uint64_t>(static_cast<int64_t>(index) * frames + static_cast<int64_t>(frame)));
  if (id == 0) return false;
  // The tile's block must lie inside the collision sprite's mask.
  const int64_t blockRow = id / static_cast<uint32_t>(tilesPerRow);
  const int64_t blockColumn = id % static_cast<uint32_t>(tilesPerRow);
  if ((blockRow + 1) * tileHeight > sprite->m_height) return false;

  out->column = c;
  out->row = r;
  out->word = word;
  out->id = id;
  const float left = static_cast<float>(static_cast<int64_t>(c) * tileWidth) + originX;
  const float top = static_cast<float>(static_cast<int64_t>(r) * tileHeight) + originY;
  const float right = left + static_cast<float>(tileWidth);
  const float bottom = top + static_cast<float>(tileHeight);
  out->world = TileQuad{{left, right, right, left}, {top, top, bottom, bottom}};
  TileCell_BuildTextureQuad(&out->texture, static_cast<int32_t>(blockRow), static_cast<int32_t>(blockColumn), tileWidth,
                            tileHeight, word);
  return true;
}

// Cells from trunc(max(u1, 0)) while c <= u2 (u2 already held to the last
// cell): none when the query lies wholly before or past the map.
CellSpan CellsBetween(float u1, float u2, int32_t cells) {
  CellSpan span;
  if (!(u1 < static_cast<float>(cells)) || !(u2 >= 0)) return span;
  span.first = static_cast<int32_t>(TruncClamped(std::max(u1, 0.0f)));
  span.last = std::min(static_cast<int32_t>(TruncClamped(std::floor(u2))), cells - 1);
  return span;
}

CellSpan Tilemap::Span(float a, float b, float origin, int32_t size, int32_t cells) const {
  float u1 = (a - origin) / static_cast<float>(size);
  float u2 = (b - origin) / static_cast<float>(size);
  if (u1 > u2) std::swap(u1, u2);
  const float lastCell = static_cast<float>(cells - 1);
  if (!(u2 < lastCell)) u2 = lastCell;
  return CellsBetween(u1, u2, cells);
}

// Visits the non-empty cells of the spans, columns outer; true at the first
// cell `test` takes.
template <class Test>
bool AnyCell(const Tilemap& t, CellSpan columns, CellSpan rows, Test test) {
  TileAt tile;
  for (int32_t c = columns.first; c <= columns.last; ++c) {
    for (int32_t r = rows.first; r <= rows.last; ++r) {
      if (t.Tile(c, r, &tile) && test(tile)) return true;
    }
  }
  return false;
}

// The cell's rectangle overlaps the query's strictly: touching on the left or
// top is no overlap, touching on the right or bottom is.
bool CellOverlaps(const TileQuad& cell, float left, float top, float right, float bottom) {
  return !(cell.x[1] <= left || cell.x[0] > right || cell.y[3] <= top || cell.y[0] > bottom);
}

// ---------------------------------------------------------------------------
// [Quads]

// A point of the room inside a cell to the collision sprite's pixels.
void TexturePoint(const TileQuad& w, const TileQuad& t, float wx, float wy, float* u, float* v) {
  const float dx = wx - w.x[0];
  const float dy = wy - w.y[0];
  const float cellWidth = w.x[1] - w.x[0];
  const float cellHeight = w.y[3] - w.y[0];
  *u = t.x[0] + dx * (t.x[1] - t.x[0]) / cellWidth + dy * (t.x[3] - t.x[0]) / cellHeight;
  *v = t.y[0] + dx * (t.y[1] - t.y[0]) / cellWidth + dy * (t.y[3] - t.y[0]) / cellHeight;
}

// The tile's pixels in the collision sprite: [min, max) of corners 0 to 2,
// and the mask rows. The block lies inside the mask (Tilemap::Tile).
struct TileTexture {
  TileTexture(const TileQuad& world, const TileQuad& texture, const uint8_t* tileMask, int32_t spriteWidth)
      : w(world), t(texture), mask(tileMask), stride((spriteWidth + 7) / 8) {
    uMin = std::min({t.x[0], t.x[1], t.x[2]});
    uMax = std::max({t.x[0], t.x[1], t.x[2]});
    vMin = std::min({t.y[0], t.y[1], t.y[2]});
    vMax = std::max({t.y[0], t.y[1], t.y[2]});
  }
  bool InRange(float u, float v) const { return u >= uMin && u < uMax && v >= vMin && v < vMax; }
  // The room point maps into the tile onto a set pixel (any pixel without a mask).
  bool Solid(float wx, float wy) const {
    float u = 0, v = 0;
    TexturePoint(w, t, wx, wy, &u, &v);
    if (!InRange(u, v)) return false;
    if (!mask) return true;
    const int32_t px = static_cast<int32_t>(u);
    const int32_t py = static_cast<int32_t>(v);
    return (mask[static_cast<size_t>(py) * static_cast<size_t>(stride) + static_cast<size_t>(px / 8)] &
            (0x80 >> (px & 7))) != 0;
  }

  const TileQuad& w;
  const TileQuad& t;
  const uint8_t* mask;
  int32_t stride;
  float uMin, uMax, vMin, vMax;
};

// ---------------------------------------------------------------------------
// [Cell kernels]

// The whole-pixel points of an ellipse's rectangle inside a cell:
// ((i - cx) / rx)^2 + ((j - cy) / ry)^2 <= 1. `visit(i, j)` true stops.
template <class Visit>
bool EllipsePoints(const TileQuad& cell, float e1, float f1, float e2, float f2, Visit visit) {
  const float cx = (e1 + e2) / 2, cy = (f1 + f2) / 2;
  const float rx = (e2 - e1) / 2, ry = (f2 - f1) / 2;
  const int64_t i0 = TruncClamped(static_cast<double>(OffsetFloor(std::max(e1, cell.x[0]))) + 0.5);
  const int64_t i1 = OffsetCeil(std::min(e2, cell.x[1]));
  const int64_t j0 = TruncClamped(static_cast<double>(OffsetFloor(std::max(f1, cell.y[0]))) + 0.5);
  const int64_t j1 = OffsetCeil(std::min(f2, cell.y[3]));
  for (int64_t i = i0; i <= i1; ++i) {
    const float di = (static_cast<float>(i) - cx) / rx;
    for (int64_t j = j0; j <= j1; ++j) {
      const float dj = (static_cast<float>(j) - cy) / ry;
      if (di * di + dj * dj <= 1 && visit(static_cast<float>(i), static_cast<float>(j))) return true;
    }
  }
  return false;
}

// Coarse: some whole-pixel point of the cell lies in the ellipse.
bool Tilemap_EllipseCell(const TileQuad& cell, float e1, float f1, float e2, float f2) {
  ProfilerScope scope(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  return EllipsePoints(cell, e1, f1, e2, f2, [](float, float) { return true; });
}

// Walks a segment (x1 <= x2, not a single point) through a cell [L, R) x
// [T, B): along x when it is at least as wide as it is tall, one point per
// whole column from trunc(max(L, x1)) to trunc(min(R, x2)); else along y (the
// end points swapped when y1 > y2 and the new first one truncated), one point
// per whole row. A walk that starts outside the cell visits nothing.
// `visit(px, py, alongX)` true stops the walk.
template <class Visit>
bool WalkSegment(const TileQuad& cell, float x1, float y1, float x2, float y2, Visit visit) {
  const float left = cell.x[0], right = cell.x[1], top = cell.y[0], bottom = cell.y[3];
  if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
    const float s = std::trunc(std::max(left, x1));
    if (s < left || s >= right) return false;
    const int64_t first = TruncClamped(s), last = TruncClamped(std::min(right, x2));
    float y = (s - x1) / (x2 - x1) * (y2 - y1) + y1;
    const float step = (y1 - y2) / (x1 - x2);
    for (int64_t i = first; i <= last; ++i, y += step) {
      if (visit(static_cast<float>(i), y, true)) return true;
    }
    return false;
  }
  if (y1 > y2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
    x1 = std::trunc(x1);
    y1 = std::trunc(y1);
  }
  const float s = std::trunc(std::max(top, y1));
  if (s < top || s >= bottom) return false;
  const int64_t first = TruncClamped(s), last = TruncClamped(std::min(bottom, y2));
  float x = (s - y1) / (y2 - y1) * (x2 - x1) + x1;
  const float step = (x1 - x2) / (y1 - y2);
  for (int64_t j = first; j <= last; ++j, x += step) {
    if (visit(x, static_cast<float>(j), false)) return true;
  }
  return false;
}

// Coarse: the segment (x1 <= x2) passes through the cell.
bool Tilemap_LineCell(const TileQuad& cell, float x1, float y1, float x2, float y2) {
  const float left = cell.x[0], right = cell.x[1], top = cell.y[0], bottom = cell.y[3];
  if (x1 == x2 && y1 == y2) return left <= x1 && x1 < right && top <= y2 && y2 < bottom;
  return WalkSegment(cell, x1, y1, x2, y2, [&](float px, float py, bool alongX) {
    return alongX ? (top <= py && py < bottom) : (left <= px && px < right);
  });
}

// Pixel centres of the rectangle inside the cell against the tile's pixels.
bool PreciseCollision_RectTile(const uint8_t* mask, const TileQuad& world, const TileQuad& texture, float left,
                               float top, float right, float bottom, int32_t spriteWidth) {
  ProfilerScope scope(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  const TileTexture tile(world, texture, mask, spriteWidth);
  const int64_t i0 = OffsetFloor(std::max(left, world.x[0])), i1 = OffsetCeil(std::min(right, world.x[1]));
  const int64_t j0 = OffsetFloor(std::max(top, world.y[0])), j1 = OffsetCeil(std::min(bottom, world.y[3]));
  for (int64_t i = i0; i < i1; ++i) {
    for (int64_t j = j0; j < j1; ++j) {
      if (!mask) return true;
      if (tile.Solid(static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f)) return true;
    }
  }
  return false;
}

// The ellipse's whole-pixel points inside the cell, each taken at (i, j + 0.5)
// against the tile's pixels.
bool PreciseCollision_EllipseTile(const uint8_t* mask, const TileQuad& world, const TileQuad& texture, float e1,
                                  float f1, float e2, float f2, int32_t spriteWidth) {
  ProfilerScope scope(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  const TileTexture tile(world, texture, mask, spriteWidth);
  return EllipsePoints(world, e1, f1, e2, f2, [&](float i, float j) { return tile.Solid(i, j + 0.5f); });
}

// The segment (already clipped to the cell's columns) walked as the coarse
// test walks it, each point against the tile's pixels.
bool PreciseCollision_LineTile(const uint8_t* mask, const TileQuad& world, const TileQuad& texture, float x1, float y1,
                               float x2, float y2, int32_t spriteWidth) {
  const TileTexture tile(world, texture, mask, spriteWidth);
  if (x1 == x2 && y1 == y2) return tile.Solid(x1, y1);
  return WalkSegment(world, x1, y1, x2, y2, [&](float px, float py, bool) { return tile.Solid(px, py); });
}

// The instance's mask against the tile's pixels: the two-mask kernel with the
// cell in place of the second instance. Samples are the pixel centres of the
// overlap of the instance's box and the cell; without a tile mask the
// instance's side alone decides.
bool PreciseCollision_InstanceTile(const CSprite* sprite, int32_t frame, const CollisionBox& box, float x, float y,
                                   float xscale, float yscale, float angle, const TileQuad& world,
                                   const TileQuad& texture, const uint8_t* tileMask, int32_t spriteWidth) {
  ProfilerScope scope(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  PreciseMaskSide side;
  if (!side.Init(sprite, frame, x, y, xscale, yscale, angle)) return false;
  const TileTexture tile(world, texture, tileMask, spriteWidth);
  const int64_t i0 = OffsetFloor(std::max(box.left, world.x[0])), i1 = OffsetCeil(std::min(box.right, world.x[1]));
  const int64_t j0 = OffsetFloor(std::max(box.top, world.y[0])), j1 = OffsetCeil(std::min(box.bottom, world.y[3]));
  for (int64_t i = i0; i < i1; ++i) {
    const float sx = static_cast<float>(i) + 0.5f;
    float columnX = 0;
    if (!side.rotated) {
      // One column mapping per column; a column outside the limits has no solid sample.
      columnX = side.MapX(sx);
      if (!side.InColumns(columnX)) continue;
    }
    for (int64_t j = j0; j < j1; ++j) {
      const float sy = static_cast<float>(j) + 0.5f;
      bool solid;
      if (side.rotated) {
        float lx = 0, ly = 0;
        side.Map(sx, sy, &lx, &ly);
        solid = side.Solid(lx, ly);
      } else {
        // Without a mask the column check is the whole instance side.
        solid = !side.mask || side.Solid(columnX, side.MapY(sy));
      }
      if (solid && (!tileMask || tile.Solid(sx, sy))) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// [Quads] (public part)

int32_t TileCell_BuildTextureQuad(TileQuad* out, int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight,
                                  uint32_t cell) {
  const float left = static_cast<float>(static_cast<int64_t>(column) * tileWidth);
  const float top = static_cast<float>(static_cast<int64_t>(row) * tileHeight);
  const float right = static_cast<float>((static_cast<int64_t>(column) + 1) * tileWidth);
  const float bottom = static_cast<float>((static_cast<int64_t>(row) + 1) * tileHeight);
  TileQuad q{{left, right, right, left}, {top, top, bottom, bottom}};
  auto swapCorners = [&q](int a, int b) {
    std::swap(q.x[a], q.x[b]);
    std::swap(q.y[a], q.y[b]);
  };
  if (cell & kTileMirrorBit) {
    swapCorners(0, 1);
    swapCorners(2, 3);
  }
  if (cell & kTileFlipBit) {
    swapCorners(0, 3);
    swapCorners(1, 2);
  }
  // Each quarter turn takes corner k from old corner k - 1.
  const int32_t turns = static_cast<int32_t>(cell >> 30);
  for (int32_t k = 0; k < 4; ++k) {
    out->x[k] = q.x[(k - turns + 4) % 4];
    out->y[k] = q.y[(k - turns + 4) % 4];
  }
  return turns;
}

// ---------------------------------------------------------------------------
// [Queries]

bool Tilemap_PointPlace(float x, float y, int32_t tilemap, CDS_List* list) {
  if (!Finite(x, y)) return false;
  Tilemap t;
  if (!OpenForQuery(tilemap, &t, "Tilemap_PointPlace() - could not find tileset for this map")) return false;
  const float tw = static_cast<float>(t.tileWidth), th = static_cast<float>(t.tileHeight);
  if (x < t.originX || y < t.originY || x >= t.originX + static_cast<float>(t.map->width) * tw ||
      y >= t.originY + static_cast<float>(t.map->height) * th)
    return false;
  const int64_t c = TruncClamped((x - t.originX) / tw);
  const int64_t r = TruncClamped((y - t.originY) / th);
  if (c >= t.map->width || r >= t.map->height) return false;  // rounding at the far edge
  TileAt tile;
  if (!t.Tile(static_cast<int32_t>(c), static_cast<int32_t>(r), &tile)) return false;
  bool hit = true;
  if (t.precise) {
    // The point's pixel centre, as a fraction of the cell, into the tile.
    const TileQuad& q = tile.texture;
    const float fu = (x + 0.5f - (static_cast<float>(c * t.tileWidth) + t.originX)) / tw;
    const float fv = (y + 0.5f - (static_cast<float>(r * t.tileHeight) + t.originY)) / th;
    const int64_t px = TruncClamped(q.x[0] + (q.x[1] - q.x[0]) * fu + (q.x[3] - q.x[0]) * fv);
    const int64_t py = TruncClamped(q.y[0] + (q.y[1] - q.y[0]) * fu + (q.y[3] - q.y[0]) * fv);
    hit = px >= 0 && py >= 0 && px < t.sprite->m_width && py < t.sprite->m_height &&
          PreciseCollision_MaskBit(t.sprite, static_cast<int32_t>(px), static_cast<int32_t>(py), t.mask);
  }
  if (hit) AppendHandle(list, tilemap);
  return hit;
}

namespace {

// The rectangle spanned by two corners, or the ellipse inscribed in it,
// against the cells it covers (both share the rectangle's error text).
bool ShapeQuery(bool ellipse, float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list,
                bool precise) {
  if (!Finite(x1, y1, x2, y2)) return false;
  Tilemap t;
  if (!OpenForQuery(tilemap, &t, "Tilemap_CollisionRect() - could not find tileset for this map")) return false;
  const float left = std::min(x1, x2), right = std::max(x1, x2);
  const float top = std::min(y1, y2), bottom = std::max(y1, y2);
  const bool pixels = precise && t.precise;
  const bool hit = AnyCell(t, t.Span(x1, x2, t.originX, t.tileWidth, t.map->width),
                           t.Span(y1, y2, t.originY, t.tileHeight, t.map->height), [&](const TileAt& tile) {
                             if (!pixels) return !ellipse || Tilemap_EllipseCell(tile.world, left, top, right, bottom);
                             if (!CellOverlaps(tile.world, left, top, right, bottom)) return false;
                             return ellipse ? PreciseCollision_EllipseTile(t.mask, tile.world, tile.texture, left,
                                                                           top, right, bottom, t.sprite->m_width)
                                            : PreciseCollision_RectTile(t.mask, tile.world, tile.texture, left, top,
                                                                        right, bottom, t.sprite->m_width);
                           });
  if (hit) AppendHandle(list, tilemap);
  return hit;
}

}  // namespace

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise) {
  return ShapeQuery(false, x1, y1, x2, y2, tilemap, list, precise);
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise) {
  return ShapeQuery(true, x1, y1, x2, y2, tilemap, list, precise);
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise) {
  if (!Finite(x1, y1, x2, y2)) return false;
  Tilemap t;
  if (!OpenForQuery(tilemap, &t, "Tilemap_CollisionLine() - could not find tileset for this map")) return false;
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const float top = std::min(y1, y2), bottom = std::max(y1, y2);
  const bool pixels = precise && t.precise;
  const bool hit = AnyCell(
      t, t.Span(x1, x2, t.originX, t.tileWidth, t.map->width), t.Span(y1, y2, t.originY, t.tileHeight, t.map->height),
      [&](const TileAt& tile) {
        if (!pixels) return Tilemap_LineCell(tile.world, x1, y1, x2, y2);
        if (!CellOverlaps(tile.world, x1, top, x2, bottom)) return false;
        if (x1 == x2) {
          return PreciseCollision_LineTile(t.mask, tile.world, tile.texture, x1, y1, x2, y2, t.sprite->m_width);
        }
        // Clipped to the cell's columns.
        const float cellLeft = tile.world.x[0], cellRight = tile.world.x[1];
        float cx1 = x1, cy1 = y1, cy2 = y2;
        if (x1 < cellLeft) {
          cy1 = (cellLeft - x1) * (y2 - y1) / (x2 - x1) + y1;
          cx1 = cellLeft;
        }
        if (x2 > cellRight) cy2 = (cellRight - x2) * (y2 - cy1) / (x2 - cx1) + y2;
        const float cx2 = std::min(cellRight, x2);
        const float cellTop = tile.world.y[0], cellBottom = tile.world.y[3];
        if ((cy1 < cellTop && cy2 < cellTop) || (cy1 >= cellBottom && cy2 >= cellBottom)) return false;
        return PreciseCollision_LineTile(t.mask, tile.world, tile.texture, cx1, cy1, cx2, cy2, t.sprite->m_width);
      });
  if (hit) AppendHandle(list, tilemap);
  return hit;
}

namespace {

// Stands an instance at another position for one test: its position and box
// are saved, it is moved through the position setter and its box recomputed
// without touching the collision tree; Restore (or the end of the scope) puts
// both back.
class PlacedInstance {
 public:
  PlacedInstance(CInstance* instance, float x, float y)
      : m_instance(instance),
        m_x(instance->x),
        m_y(instance->y),
        m_box{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom} {
    instance->SetPosition(x, y);
    Compute_BoundingBox(instance, false);
  }
  ~PlacedInstance() { Restore(); }
  PlacedInstance(const PlacedInstance&) = delete;
  PlacedInstance& operator=(const PlacedInstance&) = delete;

  void Restore() {
    if (!m_instance) return;
    m_instance->SetPosition(m_x, m_y);
    m_instance->bbox_left = m_box.left;
    m_instance->bbox_top = m_box.top;
    m_instance->bbox_right = m_box.right;
    m_instance->bbox_bottom = m_box.bottom;
    m_instance = nullptr;
  }

 private:
  CInstance* m_instance;
  float m_x;
  float m_y;
  CollisionBox m_box;
};

}  // namespace

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, CDS_List* list, bool precise) {
  if (!instance || !Finite(x, y)) return false;
  if (instance->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(instance, true);
  PlacedInstance placed(instance, x, y);
  const CSprite* maskSprite = Instance_GetMaskSprite(instance);
  if (!maskSprite || maskSprite->m_numb <= 0) return false;
  Tilemap t;
  if (!OpenForQuery(tilemap, &t, "Tilemap_InstancePlace() - could not find tileset for this map",
                    [&] { placed.Restore(); })) {
    return false;
  }
  const CollisionBox box{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
  if (!Finite(box.left, box.top, box.right, box.bottom)) return false;

  // The cells under the instance's box, held to the map.
  const float tw = static_cast<float>(t.tileWidth), th = static_cast<float>(t.tileHeight);
  const float mapRight = t.originX + tw * static_cast<float>(t.map->width);
  const float mapBottom = t.originY + th * static_cast<float>(t.map->height);
  auto span = [](float low, float high, float origin, float mapEnd, float size, int32_t cells) {
    const float u1 = std::max((std::max(low, origin) - origin) / size, 0.0f);
    const float u2 = std::min((std::min(high, mapEnd) - origin) / size, static_cast<float>(cells - 1));
    return CellsBetween(u1, u2, cells);
  };
  const CellSpan columns = span(box.left, box.right, t.originX, mapRight, tw, t.map->width);
  const CellSpan rows = span(box.top, box.bottom, t.originY, mapBottom, th, t.map->height);

  // Pixel tests when either side is precise; a tileset whose collision sprite
  // is not precise has whole-cell tiles (no tile mask).
  const bool pixels = precise && (t.precise || maskSprite->m_collisionKind == SPRITE_COLLISION_PRECISE);
  const uint8_t* tileMask = t.precise ? t.mask : nullptr;
  const int32_t frame = Double_WrapToFrame(instance->image_index, maskSprite->m_numb);
  const bool hit = AnyCell(t, columns, rows, [&](const TileAt& tile) {
    if (pixels) {
      return PreciseCollision_InstanceTile(maskSprite, frame, box, instance->x, instance->y, instance->image_xscale,
                                           instance->image_yscale, instance->image_angle, tile.world, tile.texture,
                                           tileMask, t.sprite->m_width);
    }
    // The pixel-centre overlap of the box and the cell.
    const float cellLeft = tile.world.x[0], cellTop = tile.world.y[0];
    if (std::floor(std::max(box.left, cellLeft) + 0.49999f) == std::floor(std::min(box.right, cellLeft + tw) + 0.5f))
      return false;
    return std::floor(std::max(box.top, cellTop) + 0.49999f) != std::floor(std::min(box.bottom, cellTop + th) + 0.5f);
  });
  placed.Restore();
  if (hit) AppendHandle(list, tilemap);
  return hit;
}

// ---------------------------------------------------------------------------
// [Test seam]

void Tilemap_SetTestElement(CLayerTilemapElement* element, CLayer* layer) {
  s_testElement = element;
  s_testLayer = element ? layer : nullptr;
}
