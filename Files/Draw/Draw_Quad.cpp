// Textured quads, written straight into the pending vertex batch. Sections:
// shared helpers (vertex, alpha bytes, corner placement, entry trimming),
// the untransformed draws, the scaled and turned draws, parts, the general
// draws, four-point and explicit-corner quads, and the tiled fills.
#include "Draw/Draw_Quad.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_View.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_VertexBuilder.h"

// ---------------------------------------------------------------------------
// Shared helpers

namespace graphics_quad {

struct QuadVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(QuadVertex) == 24);

// Below these angles (radians) a quad is placed without sine or cosine.
constexpr float kTurnThreshold = 0.001f;
constexpr float kGeneralTurnThreshold = 0.0001f;

// The relative corners (left, top), (right, top), (right, bottom),
// (left, bottom) about (x, y), turned by `angle` when |angle| reaches
// `threshold`, into corners[8] as top-left, top-right, bottom-right,
// bottom-left.
void PlaceCorners(float x, float y, float left, float top, float right, float bottom, float angle, float threshold,
                  float corners[8]) {
  const float dx[4] = {left, right, right, left};
  const float dy[4] = {top, top, bottom, bottom};
  if (!(std::fabs(angle) >= threshold)) {
    for (int i = 0; i < 4; ++i) {
      corners[2 * i] = x + dx[i];
      corners[2 * i + 1] = y + dy[i];
    }
    return;
  }
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = x + dx[i] * c + dy[i] * s;
    corners[2 * i + 1] = y - dx[i] * s + dy[i] * c;
  }
}

// alpha x 255 toward zero, clamped to a byte. Compared as floats first: an
// out-of-range (or NaN) conversion to an integer is undefined.
uint32_t TruncatedAlphaByte(float alpha) {
  const float a = alpha * 255.0f;
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 255;
  return uint32_t(a);
}

// alpha x 255 clamped to 0 .. 255, then to nearest with ties to even.
uint32_t RoundedAlphaByte(float alpha) {
  float a = alpha * 255.0f;
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 255.0f) a = 255.0f;
  return uint32_t(std::nearbyint(double(a)));
}

uint32_t Packed(uint32_t alphaByte, uint32_t colour) { return (alphaByte << 24) | (colour & 0xFFFFFF); }

// The four corner colours of GR_GetQuadColours, copied (its array is shared).
struct CornerColours {
  uint32_t c[4];
  CornerColours(uint32_t colour, float alpha) {
    const uint32_t* q = GR_GetQuadColours(colour, alpha);
    std::copy(q, q + 4, c);
  }
};

// A slot for a raw draw: only when resident, never a fallback.
CTexture* RawSlot(int32_t slot) {
  if (!Texture_EnsureLoaded(slot, false, false, false, true)) return nullptr;
  CTexture* t = Texture_GetForDraw(slot, false, false, false, true);
  return t && t->texture ? t : nullptr;
}

// The page of an entry: a page still loading lends its fallback.
CTexture* EntryPage(const TexturePageEntry* entry) {
  if (!entry) return nullptr;
  CTexture* t = Texture_GetForDraw(entry->texture);
  return t && t->texture ? t : nullptr;
}

// An entry's source rectangle in texture coordinates.
struct SourceUV {
  float ul, vt, ur, vb;
};
SourceUV EntryUV(const TexturePageEntry& e, const CTexture& t) {
  return SourceUV{float(e.x) * t.invGpuWidth, float(e.y) * t.invGpuHeight, float(e.x + e.width) * t.invGpuWidth,
                  float(e.y + e.height) * t.invGpuHeight};
}

// A part (left, top, width, height) in untrimmed image coordinates cut to
// the entry's crop rectangle. A cut on the left or top moves the quad's
// corner (x, y) along the turned edges. Out: the part's place inside the
// crop rectangle; false when nothing of it is left.
struct TrimmedPart {
  float left, top, width, height, x, y;
};
bool TrimToCrop(const TexturePageEntry& e, float left, float top, float width, float height, float x, float y,
                float xscale, float yscale, float angle, TrimmedPart& out) {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  if (float(e.xOffset) > left) {
    const float d = float(e.xOffset) - left;
    out.left = 0;
    width -= d;
    x += d * c * xscale;
    y -= d * s * yscale;
  } else {
    out.left = left - float(e.xOffset);
  }
  if (float(e.yOffset) > top) {
    const float d = float(e.yOffset) - top;
    out.top = 0;
    height -= d;
    x += d * s * xscale;
    y += d * c * yscale;
  } else {
    out.top = top - float(e.yOffset);
  }
  if (out.left + width > float(e.cropWidth)) width = float(e.cropWidth) - out.left;
  if (out.top + height > float(e.cropHeight)) height = float(e.cropHeight) - out.top;
  out.width = width;
  out.height = height;
  out.x = x;
  out.y = y;
  return width > 0 && height > 0;
}

QuadVertex* Alloc(int prim, D3DTexture* texture, int n) {
  return reinterpret_cast<QuadVertex*>(VertexBuilder_AllocVerts(prim, texture, eVertexFormat_TexColour, n));
}

// The most tiles one fill writes. Tiles far smaller than a pixel (a tiny
// scale over a whole view) would otherwise write billions of quads and hold
// the frame for minutes; a fill that needs more draws nothing.
constexpr int64_t kMaxTiles = int64_t(1) << 22;

// A count of tiles as an int: toward zero, never past INT_MAX; 0 for NaN
// and infinity (an endless area has no tiling to draw).
int32_t TileCount(float n) {
  if (!(n > 0.0f) || std::isinf(n)) return 0;
  if (n >= float(INT_MAX)) return INT_MAX;
  return int32_t(n);
}

}  // namespace graphics_quad

using namespace graphics_quad;

// ---------------------------------------------------------------------------
// Untransformed draws

bool Texture_Draw(int32_t slot, float x, float y) {
  const CTexture* t = RawSlot(slot);
  if (!t) return false;
  const CornerColours colours(0xFFFFFFFFu, GR_Draw_Get_Alpha());
  const float w = float(t->width), h = float(t->height);
  const float corners[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
  Texture_DrawCorners(t->texture, corners, 0, 0, w * t->invGpuWidth, h * t->invGpuHeight, colours.c);
  return true;
}

bool TPE_Draw(const TexturePageEntry* entry, float x, float y) {
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  // An entry cropped to nothing still shows one pixel (the data file's
  // entries are read in place, so the entry itself is left as it is).
  const float w = float(entry->cropWidth == 0 ? 1 : entry->cropWidth);
  const float h = float(entry->cropHeight == 0 ? 1 : entry->cropHeight);
  const float left = x + float(entry->xOffset), top = y + float(entry->yOffset);
  const float corners[8] = {left, top, left + w, top, left + w, top + h, left, top + h};
  const CornerColours colours(0xFFFFFFFFu, GR_Draw_Get_Alpha());
  const SourceUV uv = EntryUV(*entry, *t);
  Texture_DrawCorners(t->texture, corners, uv.ul, uv.vt, uv.ur, uv.vb, colours.c);
  return true;
}

// ---------------------------------------------------------------------------
// Scaled and turned draws

bool Texture_DrawExt(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha) {
  CTexture* t = RawSlot(slot);
  if (!t) return false;
  if (t->width == 0 || t->height == 0) {
    // A slot without size (a surface not yet given one) draws as 8 x 8.
    t->width = t->height = 8;
    t->gpuWidth = t->gpuHeight = 8;
    t->invGpuWidth = t->invGpuHeight = 0.125f;
  }
  const float w = float(t->width), h = float(t->height);
  const float left = -xscale * xorigin, top = -yscale * yorigin;
  float corners[8];
  PlaceCorners(x, y, left, top, w * xscale + left, h * yscale + top, angle, kTurnThreshold, corners);
  const uint32_t c = Packed(TruncatedAlphaByte(alpha), colour);
  const uint32_t colours[4] = {c, c, c, c};
  Texture_DrawCorners(t->texture, corners, 0, 0, w * t->invGpuWidth, h * t->invGpuHeight, colours);
  return true;
}

bool TPE_DrawExt(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                 float yscale, float angle, uint32_t colour, float alpha) {
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  const float cw = float(entry->cropWidth == 0 ? 1 : entry->cropWidth);
  const float ch = float(entry->cropHeight == 0 ? 1 : entry->cropHeight);
  const float left = (float(entry->xOffset) - xorigin) * xscale;
  const float top = (float(entry->yOffset) - yorigin) * yscale;
  float corners[8];
  PlaceCorners(x, y, left, top, left + cw * xscale, top + ch * yscale, angle, kTurnThreshold, corners);
  const CornerColours colours(colour, alpha);
  const SourceUV uv = EntryUV(*entry, *t);
  Texture_DrawCorners(t->texture, corners, uv.ul, uv.vt, uv.ur, uv.vb, colours.c);
  return true;
}

bool Texture_DrawQuadRotated(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y,
                             float xscale, float yscale, float radians, uint32_t colour, float alpha) {
  return TPE_DrawExt(entry, xorigin, yorigin, x, y, xscale, yscale, radians, colour, alpha);
}

// ---------------------------------------------------------------------------
// Parts

bool Texture_DrawPart(int32_t slot, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha) {
  const CTexture* t = RawSlot(slot);
  if (!t) return false;
  float corners[8];
  PlaceCorners(x, y, 0, 0, width * xscale, height * yscale, angle, kTurnThreshold, corners);
  const uint32_t c = Packed(TruncatedAlphaByte(alpha), colour);
  const uint32_t colours[4] = {c, c, c, c};
  Texture_DrawCorners(t->texture, corners, left * t->invGpuWidth, top * t->invGpuHeight,
                      (left + width) * t->invGpuWidth, (top + height) * t->invGpuHeight, colours);
  return true;
}

bool TPE_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  const CornerColours colours(colour, alpha);
  TrimmedPart p;
  if (!TrimToCrop(*entry, left, top, width, height, x, y, xscale, yscale, angle, p)) return true;
  float corners[8];
  PlaceCorners(p.x, p.y, 0, 0, p.width * xscale, p.height * yscale, angle, kTurnThreshold, corners);
  // The crop rectangle may be scaled against the page rectangle; trimming
  // leaves both positive here.
  const float rx = float(entry->width) / float(entry->cropWidth);
  const float ry = float(entry->height) / float(entry->cropHeight);
  const float ul = (float(entry->x) + p.left * rx) * t->invGpuWidth;
  const float ur = (float(entry->x) + p.left * rx + p.width * rx) * t->invGpuWidth;
  const float vt = (float(entry->y) + p.top * ry) * t->invGpuHeight;
  const float vb = (float(entry->y) + p.top * ry + p.height * ry) * t->invGpuHeight;

  QuadVertex* v = Alloc(ePrim_TriangleList, t->texture, 6);
  if (!v) return true;
  const float z = Graphics_GetDrawDepth();
  // Split along the top-right to bottom-left diagonal: top-left, top-right,
  // bottom-left, top-right, bottom-right, bottom-left.
  const int corner[6] = {0, 1, 3, 1, 2, 3};
  const float us[4] = {ul, ur, ur, ul};
  const float vs[4] = {vt, vt, vb, vb};
  for (int i = 0; i < 6; ++i) {
    const int k = corner[i];
    v[i] = QuadVertex{us[k], vs[k], colours.c[k], corners[2 * k], corners[2 * k + 1], z};
  }
  return true;
}

// ---------------------------------------------------------------------------
// General draws: a part with four corner colours

bool Texture_DrawGeneral(int32_t slot, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
  const CTexture* t = RawSlot(slot);
  if (!t) return false;
  const uint32_t a = TruncatedAlphaByte(alpha);
  const uint32_t colours[4] = {Packed(a, c1), Packed(a, c2), Packed(a, c3), Packed(a, c4)};
  float corners[8];
  PlaceCorners(x, y, 0, 0, width * xscale, height * yscale, angle, kGeneralTurnThreshold, corners);
  Texture_DrawCorners(t->texture, corners, left * t->invGpuWidth, top * t->invGpuHeight,
                      (left + width) * t->invGpuWidth, (top + height) * t->invGpuHeight, colours);
  return true;
}

bool TPE_DrawGeneral(const TexturePageEntry* entry, float left, float top, float width, float height, float x,
                     float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float alpha) {
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  const uint32_t a = RoundedAlphaByte(alpha);
  uint32_t colours[4] = {Packed(a, c1), Packed(a, c2), Packed(a, c3), Packed(a, c4)};
  if (g_ShaderCornerIds) {
    const uint32_t code[4] = {0, 1, 0x10000, 0x10001};
    for (int i = 0; i < 4; ++i) colours[i] = (colours[i] & 0xFFFEFFFE) | code[i];
  }
  TrimmedPart p;
  if (!TrimToCrop(*entry, left, top, width, height, x, y, xscale, yscale, angle, p)) return true;
  float corners[8];
  PlaceCorners(p.x, p.y, 0, 0, p.width * xscale, p.height * yscale, angle, kGeneralTurnThreshold, corners);
  // One page pixel per image pixel.
  const float ul = (float(entry->x) + p.left) * t->invGpuWidth;
  const float ur = (float(entry->x) + p.left + p.width) * t->invGpuWidth;
  const float vt = (float(entry->y) + p.top) * t->invGpuHeight;
  const float vb = (float(entry->y) + p.top + p.height) * t->invGpuHeight;
  Texture_DrawCorners(t->texture, corners, ul, vt, ur, vb, colours);
  return true;
}

// ---------------------------------------------------------------------------
// Four-point and explicit-corner quads

bool TPE_DrawPos(const TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, uint32_t colour, float alpha) {
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  const CornerColours colours(colour, alpha);
  const SourceUV uv = EntryUV(*entry, *t);
  Texture_DrawCorners(t->texture, corners, uv.ul, uv.vt, uv.ur, uv.vb, colours.c);
  return true;
}

void Texture_DrawCorners(D3DTexture* texture, const float corners[8], float ul, float vt, float ur, float vb,
                         const uint32_t colours[4]) {
  QuadVertex* v = Alloc(ePrim_TriangleList, texture, 6);
  if (!v) return;
  const float z = Graphics_GetDrawDepth();
  // top-left, top-right, bottom-right, bottom-right, bottom-left, top-left
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  const float us[4] = {ul, ur, ur, ul};
  const float vs[4] = {vt, vt, vb, vb};
  for (int i = 0; i < 6; ++i) {
    const int k = corner[i];
    v[i] = QuadVertex{us[k], vs[k], colours[k], corners[2 * k], corners[2 * k + 1], z};
  }
}

// ---------------------------------------------------------------------------
// Tiled fills

namespace graphics_quad {

// The first tile start on one axis of the raw tiled fill: the coordinate
// rounded (ties to even), and when tiling, moved by whole tiles to the last
// start at or before the area's start (so the area's edge is covered).
double FirstTileStart(float at, bool tiled, double tile, float areaStart) {
  double s = std::nearbyint(double(at));
  if (!tiled) return s;
  s = std::fmod(s, tile);
  if (s > 0) s -= tile;
  // Whole tiles at once (the same stop as stepping one tile at a time while
  // the area starts past the tile's end), so a far area costs no loop.
  const double steps = std::ceil((double(areaStart) - s - tile) / tile);
  if (steps > 0) s += steps * tile;
  return s;
}

}  // namespace graphics_quad

bool Texture_DrawTiled(int32_t slot, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool htiled, bool vtiled, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                       uint32_t colour, float alpha) {
  const CTexture* t = RawSlot(slot);
  if (!t) return false;
  // Whole-pixel tile steps; below one pixel nothing is drawn.
  const double tw = std::trunc(double(float(t->width) * xscale));
  const double th = std::trunc(double(float(t->height) * yscale));
  if (!(tw > 0) || !(th > 0)) return false;

  const uint32_t c = Packed(RoundedAlphaByte(alpha), colour);
  const float w = float(t->width) * xscale, h = float(t->height) * yscale;
  const float ur = float(t->width) * t->invGpuWidth, vb = float(t->height) * t->invGpuHeight;
  const float z = Graphics_GetDrawDepth();
  const double xs = FirstTileStart(x, htiled, tw, areaLeft);
  const double ys = FirstTileStart(y, vtiled, th, areaTop);
  const double right = double(areaLeft) + double(areaWidth);
  const double bottom = double(areaTop) + double(areaHeight);

  // An untiled axis keeps its one start whatever the area. Counted, not
  // stepped, so an area too far or too wide for the step cannot spin.
  const int32_t columns = htiled ? TileCount(float(std::ceil((right - xs) / tw))) : 1;
  const int32_t rows = vtiled ? TileCount(float(std::ceil((bottom - ys) / th))) : 1;
  if (int64_t(columns) * rows > kMaxTiles) return false;
  for (int32_t i = 0; i < columns; ++i) {
    const float l = float(xs + double(i) * tw) - xscale * xorigin;
    for (int32_t j = 0; j < rows; ++j) {
      QuadVertex* v = Alloc(ePrim_TriangleFan, t->texture, 4);
      if (!v) return true;
      const float tp = float(ys + double(j) * th) - yscale * yorigin;
      v[0] = QuadVertex{0, 0, c, l, tp, z};
      v[1] = QuadVertex{ur, 0, c, l + w, tp, z};
      v[2] = QuadVertex{ur, vb, c, l + w, tp + h, z};
      v[3] = QuadVertex{0, vb, c, l, tp + h, z};
    }
  }
  return true;
}

bool TPE_DrawTiled(const TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                   float yscale, bool htiled, bool vtiled, float /*areaLeft*/, float /*areaTop*/,
                   float /*areaWidth*/, float /*areaHeight*/, uint32_t colour, float alpha) {
  if (!(std::fabs(xscale) >= 0.0001f) || !(std::fabs(yscale) >= 0.0001f)) return false;
  const CTexture* t = EntryPage(entry);
  if (!t) return false;
  const auto activeViewIs3D = Draw_GetViewListeners().activeViewIs3D;
  if ((activeViewIs3D && activeViewIs3D()) || (!htiled && !vtiled))
    return TPE_DrawExt(entry, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
  // The tile step is the untrimmed size: without one there is nothing to
  // step by (and nothing to divide by).
  if (entry->untrimmedWidth <= 0 || entry->untrimmedHeight <= 0) return false;

  const CullRect area = g_CullRect;
  const float ax = std::fabs(xscale), ay = std::fabs(yscale);
  const float stepX = float(entry->untrimmedWidth) * ax;
  const float stepY = float(entry->untrimmedHeight) * ay;
  float spanX = stepX, startX = x;
  if (htiled) {
    spanX = (((area.right - area.left) + stepX - 1) / stepX + 2) * stepX;
    startX = std::fmod(x - area.left, stepX) + area.left - stepX;
  }
  float spanY = stepY, startY = y;
  if (vtiled) {
    spanY = (((area.bottom - area.top) + stepY - 1) / stepY + 2) * stepY;
    startY = std::fmod(y - area.top, stepY) + area.top - stepY;
  }
  const int64_t columns = TileCount(spanX / stepX);
  const int64_t rows = TileCount(spanY / stepY);
  const int64_t quads = columns * rows;
  if (quads <= 0) return true;
  if (quads > kMaxTiles) return false;

  const CornerColours colours(colour, alpha);
  const SourceUV uv = EntryUV(*entry, *t);
  const float z = Graphics_GetDrawDepth();
  const float offX = float(entry->xOffset) * ax, offY = float(entry->yOffset) * ay;
  const float tileW = float(entry->cropWidth) * xscale, tileH = float(entry->cropHeight) * yscale;
  const int64_t perRun = std::max(VertexBuilder_MaxVerts() / 6, 1);

  // Row r and column k of the next tile, carried across runs.
  int64_t r = 0, k = 0;
  int64_t done = 0;
  while (done < quads) {
    const int64_t run = std::min(perRun, quads - done);
    QuadVertex* v = Alloc(ePrim_TriangleList, t->texture, int(run * 6));
    if (!v) return true;
    for (int64_t q = 0; q < run; ++q, v += 6) {
      const float l = startX + offX + float(k) * stepX, tp = startY + offY + float(r) * stepY;
      if (++k == columns) {
        k = 0;
        ++r;
      }
      const float rt = l + tileW, bt = tp + tileH;
      // bottom-left, top-left, top-right, top-right, bottom-right,
      // bottom-left as corners 0, 1, 2, 2, 3, 0.
      const QuadVertex bl{uv.ul, uv.vb, colours.c[0], l, bt, z};
      const QuadVertex tl{uv.ul, uv.vt, colours.c[1], l, tp, z};
      const QuadVertex tr{uv.ur, uv.vt, colours.c[2], rt, tp, z};
      const QuadVertex br{uv.ur, uv.vb, colours.c[3], rt, bt, z};
      v[0] = bl;
      v[1] = tl;
      v[2] = tr;
      v[3] = tr;
      v[4] = br;
      v[5] = bl;
    }
    done += run;
  }
  return true;
}
