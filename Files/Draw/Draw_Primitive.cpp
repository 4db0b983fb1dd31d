// Untextured shapes, clears and the free-form vertex list (see
// Draw_Primitive.h). Sections: vertex writers, points and lines,
// rectangles, rounded rectangles, ellipses and circles, triangles, buttons and
// health bars, the circle table, clears, the free-form vertex list.
#include "Draw/Draw_Primitive.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Runtime.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_VertexBuilder.h"

// ---------------------------------------------------------------------------
// Vertex writers

namespace graphics_primitive {

// The two built-in layouts the shapes write.
struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(ColourVertex) == 16);
struct TexVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TexVertex) == 24);

// mayClip: the shape may reach outside the clip volume, so it is batched
// apart (see Renderer_VertexBuilder.h).
ColourVertex* AllocColour(int kind, int n, bool mayClip = false) {
  return reinterpret_cast<ColourVertex*>(
      VertexBuilder_AllocVerts(kind, GR_D3D_GetWhiteTexture(), eVertexFormat_Colour, n, mayClip));
}
TexVertex* AllocTex(int kind, int n, bool mayClip = false) {
  return reinterpret_cast<TexVertex*>(
      VertexBuilder_AllocVerts(kind, GR_D3D_GetWhiteTexture(), eVertexFormat_TexColour, n, mayClip));
}

inline void Put(ColourVertex* v, float x, float y, float z, uint32_t colour) { *v = ColourVertex{x, y, z, colour}; }
inline void Put(TexVertex* v, float x, float y, float z, uint32_t colour) { *v = TexVertex{0, 0, colour, x, y, z}; }

// A script colour with the current alpha byte.
inline uint32_t WithDrawAlpha(uint32_t colour) { return Colour_SetAlpha(colour, uint8_t(g_DrawAlpha)); }

// Whole numbers get 0.01 so that the right and bottom edges cover the pixel
// they name.
inline float NudgeWhole(float v) { return std::floor(v) == v ? v + 0.01f : v; }

struct Point {
  float x, y;
};

}  // namespace graphics_primitive

using namespace graphics_primitive;

// ---------------------------------------------------------------------------
// Points and lines

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(x, y, g_DrawColour); }

void GR_Draw_PointColour(float x, float y, uint32_t colour) {
  Put(AllocColour(ePrim_PointList, 1), x + kPrimitiveOffset, y + kPrimitiveOffset, Graphics_GetDrawDepth(),
      WithDrawAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) { GR_Draw_LineColour(x1, y1, x2, y2, g_DrawColour, g_DrawColour); }

void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
  const float z = Graphics_GetDrawDepth();
  ColourVertex* v = AllocColour(ePrim_LineList, 2);
  Put(v, x1 + kPrimitiveOffset, y1 + kPrimitiveOffset, z, WithDrawAlpha(colour1));
  Put(v + 1, x2 + kPrimitiveOffset, y2 + kPrimitiveOffset, z, WithDrawAlpha(colour2));
}

namespace graphics_primitive {

// Two triangles from P1 to P2, `length` the length of P2 - P1 (not 0).
void WideLine(Point p1, Point p2, float length, float width, uint32_t colour1, uint32_t colour2) {
  const float scale = width * 0.5f / length;
  const float nx = -(p2.y - p1.y) * scale, ny = (p2.x - p1.x) * scale;
  const float z = Graphics_GetDrawDepth();
  ColourVertex* v = AllocColour(ePrim_TriangleList, 6);
  Put(v, p1.x + nx, p1.y + ny, z, colour1);
  Put(v + 1, p2.x + nx, p2.y + ny, z, colour2);
  Put(v + 2, p2.x - nx, p2.y - ny, z, colour2);
  Put(v + 3, p2.x - nx, p2.y - ny, z, colour2);
  Put(v + 4, p1.x - nx, p1.y - ny, z, colour1);
  Put(v + 5, p1.x + nx, p1.y + ny, z, colour1);
}

}  // namespace graphics_primitive

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (length == 0.0f) return;
  WideLine({x1 + kPrimitiveOffset, y1 + kPrimitiveOffset}, {x2 + kPrimitiveOffset, y2 + kPrimitiveOffset}, length,
           width, g_DrawColour, g_DrawColour);
}

void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                             uint32_t colour2) {
  const Point p1{x1 + kPrimitiveOffset, y1 + kPrimitiveOffset}, p2{x2 + kPrimitiveOffset, y2 + kPrimitiveOffset};
  const float length = std::sqrt((p2.x - p1.x) * (p2.x - p1.x) + (p2.y - p1.y) * (p2.y - p1.y));
  if (length == 0.0f) return;
  WideLine(p1, p2, length, width, WithDrawAlpha(colour1), WithDrawAlpha(colour2));
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length == 0.0f) return;
  const float s = std::min(length, size);
  const float ax = dx * s / length, ay = dy * s / length;
  GR_Draw_Line(x1, y1, x2, y2);
  // The head: s long, 2s/3 wide, its point at the line's end.
  const float z = Graphics_GetDrawDepth();
  TexVertex* v = AllocTex(ePrim_TriangleList, 3);
  Put(v, x2 - ax - ay / 3 + kPrimitiveOffset, y2 - ay + ax / 3 + kPrimitiveOffset, z, g_DrawColour);
  Put(v + 1, x2 + kPrimitiveOffset, y2 + kPrimitiveOffset, z, g_DrawColour);
  Put(v + 2, x2 - ax + ay / 3 + kPrimitiveOffset, y2 - ay - ax / 3 + kPrimitiveOffset, z, g_DrawColour);
}

// ---------------------------------------------------------------------------
// Rectangles

namespace graphics_primitive {

// Corners ordered and nudged; colours already with their alpha byte.
void RectangleVerts(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                    uint8_t outline) {
  const float z = Graphics_GetDrawDepth();
  if (outline != 1) {
    TexVertex* v = AllocTex(ePrim_TriangleList, 6);
    Put(v, x1, y1, z, c1);
    Put(v + 1, x2, y1, z, c2);
    Put(v + 2, x2, y2, z, c3);
    Put(v + 3, x2, y2, z, c3);
    Put(v + 4, x1, y2, z, c4);
    Put(v + 5, x1, y1, z, c1);
    return;
  }
  TexVertex* v = AllocTex(ePrim_LineStrip, 5);
  Put(v, x1, y1, z, c1);
  Put(v + 1, x2, y1, z, c2);
  Put(v + 2, x2, y2, z, c3);
  Put(v + 3, x1, y2, z, c4);
  Put(v + 4, x1, y1, z, c1);
  // A strip may leave its corners unlit; the points light them.
  v = AllocTex(ePrim_PointList, 4);
  Put(v, x1, y1, z, c1);
  Put(v + 1, x2, y1, z, c2);
  Put(v + 2, x2, y2, z, c3);
  Put(v + 3, x1, y2, z, c4);
}

}  // namespace graphics_primitive

void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, uint8_t outline) {
  GR_Draw_RectangleColour(x1, y1, x2, y2, g_DrawColour, g_DrawColour, g_DrawColour, g_DrawColour, outline);
}

void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                             uint32_t colour3, uint32_t colour4, uint8_t outline) {
  // The offset goes to the corner passed second, before the ordering.
  x2 += kPrimitiveOffset;
  y2 += kPrimitiveOffset;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  RectangleVerts(x1, y1, NudgeWhole(x2), NudgeWhole(y2), WithDrawAlpha(colour1), WithDrawAlpha(colour2),
                 WithDrawAlpha(colour3), WithDrawAlpha(colour4), outline);
}

// ---------------------------------------------------------------------------
// Rounded rectangles

namespace graphics_primitive {

// The circle table (65 entries: precision 64 and its closing entry).
constexpr int32_t kMaxCirclePrecision = 64;
int32_t s_circlePrecision = 0;
float s_circleCos[kMaxCirclePrecision + 1];
float s_circleSin[kMaxCirclePrecision + 1];

void BuildCircleTable(int32_t precision) {
  s_circlePrecision = precision;
  for (int32_t k = 0; k <= precision; ++k) {
    const float angle = float(2 * k) * 3.1415927f / float(precision);
    s_circleCos[k] = std::cos(angle);
    s_circleSin[k] = std::sin(angle);
  }
  VertexBuilder_SetCircleTable(precision, s_circleCos, s_circleSin);
}

// The table, built at first use when start-up has not built it.
int32_t CirclePrecision() {
  if (s_circlePrecision == 0) BuildCircleTable(24);
  return s_circlePrecision;
}

}  // namespace graphics_primitive

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerX, float cornerY, uint8_t outline) {
  const float left = std::min(x1, x2), top = std::min(y1, y2);
  const float right = NudgeWhole(std::max(x1, x2)), bottom = NudgeWhole(std::max(y1, y2));
  GR_Draw_RoundRectTwoColour(left, top, right, bottom, cornerX, cornerY, g_DrawColour, g_DrawColour, outline);
}

void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerX, float cornerY,
                             uint32_t centreColour, uint32_t edgeColour, uint8_t outline) {
  const float left = std::min(x1, x2), top = std::min(y1, y2);
  const float right = NudgeWhole(std::max(x1, x2)), bottom = NudgeWhole(std::max(y1, y2));
  GR_Draw_RoundRectTwoColour(left, top, right, bottom, cornerX, cornerY, WithDrawAlpha(centreColour),
                             WithDrawAlpha(edgeColour), outline);
}

void GR_Draw_RoundRectTwoColour(float x1, float y1, float x2, float y2, float cornerX, float cornerY,
                                uint32_t centreColour, uint32_t edgeColour, uint8_t outline) {
  const int32_t n = CirclePrecision();
  x1 += kPrimitiveOffset;
  y1 += kPrimitiveOffset;
  x2 += kPrimitiveOffset;
  y2 += kPrimitiveOffset;
  const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
  const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
  const float rx = std::min(w, cornerX) * 0.5f, ry = std::min(h, cornerY) * 0.5f;
  const float hw = w * 0.5f - rx, hh = h * 0.5f - ry;

  // Four quarter arcs, each with both its end angles (the shared angles make
  // the straight edges), then the first point again to close the loop.
  Point points[kMaxCirclePrecision + 5];
  int32_t count = 0;
  const float arcX[4] = {cx + hw, cx - hw, cx - hw, cx + hw};
  const float arcY[4] = {cy + hh, cy + hh, cy - hh, cy - hh};
  for (int32_t arc = 0; arc < 4; ++arc) {
    for (int32_t k = arc * n / 4; k <= (arc + 1) * n / 4; ++k) {
      points[count++] = Point{arcX[arc] + rx * s_circleCos[k], arcY[arc] + ry * s_circleSin[k]};
    }
  }
  points[count++] = points[0];

  const float z = Graphics_GetDrawDepth();
  if (outline == 1) {
    TexVertex* v = AllocTex(ePrim_LineStrip, count);
    for (int32_t i = 0; i < count; ++i) Put(v + i, points[i].x, points[i].y, z, edgeColour);
    return;
  }
  const bool mayClip = VertexBuilder_MayClip(cx - hw - rx, cy - hh - ry, cx + hw + rx, cy + hh + ry, z);
  TexVertex* v = AllocTex(ePrim_TriangleList, 3 * (count - 1), mayClip);
  for (int32_t i = 0; i + 1 < count; ++i, v += 3) {
    Put(v, cx, cy, z, centreColour);
    Put(v + 1, points[i].x, points[i].y, z, edgeColour);
    Put(v + 2, points[i + 1].x, points[i + 1].y, z, edgeColour);
  }
}

// ---------------------------------------------------------------------------
// Ellipses and circles

namespace graphics_primitive {

// A filled one-colour ellipse as one quad whose pixels the circle program
// keeps inside the fan's polygon (see VertexBuilder_AllocCircleQuads); false
// when it must be drawn as the fan. The quad reaches a 256th of the radii
// past the polygon, so that no pixel the fan covers falls outside it; its
// texture coordinates are worked out from the corners as placed.
bool CircleQuad(float cx, float cy, float rx, float ry, float z, uint32_t colour) {
  if (!(rx > 0.0f && ry > 0.0f && std::isfinite(cx) && std::isfinite(cy) && std::isfinite(rx * ry))) return false;
  constexpr float kReach = 1.0f + 1.0f / 256.0f;
  const float x1 = cx - rx * kReach, x2 = cx + rx * kReach, y1 = cy - ry * kReach, y2 = cy + ry * kReach;
  const bool mayClip = VertexBuilder_MayClip(x1, y1, x2, y2, z);
  auto* v = reinterpret_cast<TexVertex*>(VertexBuilder_AllocCircleQuads(GR_D3D_GetWhiteTexture(), 1, mayClip));
  if (!v) return false;
  const float u1 = (x1 - cx) / rx, u2 = (x2 - cx) / rx, v1 = (y1 - cy) / ry, v2 = (y2 - cy) / ry;
  v[0] = TexVertex{u1, v1, colour, x1, y1, z};
  v[1] = TexVertex{u2, v1, colour, x2, y1, z};
  v[2] = TexVertex{u2, v2, colour, x2, y2, z};
  v[3] = v[2];
  v[4] = TexVertex{u1, v2, colour, x1, y2, z};
  v[5] = v[0];
  return true;
}

}  // namespace graphics_primitive

void GR_Draw_Circle(float x, float y, float radius, uint8_t outline) {
  GR_Draw_EllipseTwoColour(x - radius, y - radius, x + radius, y + radius, g_DrawColour, g_DrawColour, outline);
}

void GR_Draw_CircleColour(float x, float y, float radius, uint32_t centreColour, uint32_t edgeColour,
                          uint8_t outline) {
  GR_Draw_EllipseTwoColour(x - radius, y - radius, x + radius, y + radius, WithDrawAlpha(centreColour),
                           WithDrawAlpha(edgeColour), outline);
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint8_t outline) {
  GR_Draw_EllipseTwoColour(x1, y1, x2, y2, g_DrawColour, g_DrawColour, outline);
}

void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                           uint8_t outline) {
  GR_Draw_EllipseTwoColour(x1, y1, x2, y2, WithDrawAlpha(centreColour), WithDrawAlpha(edgeColour), outline);
}

void GR_Draw_EllipseTwoColour(float x1, float y1, float x2, float y2, uint32_t centreColour,
                              uint32_t edgeColour, uint8_t outline) {
  const int32_t n = CirclePrecision();
  x1 += kPrimitiveOffset;
  y1 += kPrimitiveOffset;
  x2 += kPrimitiveOffset;
  y2 += kPrimitiveOffset;
  const float rx = std::fabs(x1 - x2) * 0.5f, ry = std::fabs(y1 - y2) * 0.5f;
  const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
  const float z = Graphics_GetDrawDepth();
  // Point k runs clockwise on screen (y grows downwards) from the right.
  if (outline == 1) {
    ColourVertex* v = AllocColour(ePrim_LineStrip, n + 1);
    for (int32_t k = 0; k <= n; ++k) Put(v + k, cx + rx * s_circleCos[k], cy + ry * s_circleSin[k], z, edgeColour);
    return;
  }
  if (centreColour == edgeColour && CircleQuad(cx, cy, rx, ry, z, edgeColour)) return;
  const bool mayClip = VertexBuilder_MayClip(cx - rx, cy - ry, cx + rx, cy + ry, z);
  ColourVertex* v = AllocColour(ePrim_TriangleList, 3 * n, mayClip);
  float px = cx + rx * s_circleCos[0], py = cy + ry * s_circleSin[0];
  for (int32_t k = 0; k < n; ++k, v += 3) {
    const float qx = cx + rx * s_circleCos[k + 1], qy = cy + ry * s_circleSin[k + 1];
    Put(v, cx, cy, z, centreColour);
    Put(v + 1, px, py, z, edgeColour);
    Put(v + 2, qx, qy, z, edgeColour);
    px = qx;
    py = qy;
  }
}

// ---------------------------------------------------------------------------
// Triangles

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint8_t outline) {
  GR_Draw_TriangleColour(x1, y1, x2, y2, x3, y3, g_DrawColour, g_DrawColour, g_DrawColour, outline);
}

void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                            uint32_t colour2, uint32_t colour3, uint8_t outline) {
  const float z = Graphics_GetDrawDepth();
  const uint32_t c1 = WithDrawAlpha(colour1), c2 = WithDrawAlpha(colour2), c3 = WithDrawAlpha(colour3);
  TexVertex* v = AllocTex(outline == 1 ? ePrim_LineStrip : ePrim_TriangleList, outline == 1 ? 4 : 3);
  Put(v, x1 + kPrimitiveOffset, y1 + kPrimitiveOffset, z, c1);
  Put(v + 1, x2 + kPrimitiveOffset, y2 + kPrimitiveOffset, z, c2);
  Put(v + 2, x3 + kPrimitiveOffset, y3 + kPrimitiveOffset, z, c3);
  if (outline == 1) Put(v + 3, x1 + kPrimitiveOffset, y1 + kPrimitiveOffset, z, c1);
}

// ---------------------------------------------------------------------------
// Buttons and health bars

void GR_Draw_Button(float x1, float y1, float x2, float y2, uint8_t up) {
  const uint32_t light = up == 1 ? 0xFFFFFFu : 0x808080u;
  const uint32_t dark = up == 1 ? 0x808080u : 0xFFFFFFu;
  GR_Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, 0);
  GR_Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, 0);
  GR_Draw_RectangleColour(x1 + 2, y1 + 2, x2 - 2, y2 - 2, g_DrawColour, g_DrawColour, g_DrawColour, g_DrawColour, 0);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour,
                       uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                       bool showBack, bool showBorder) {
  if (showBack) {
    GR_Draw_RectangleColour(x1, y1, x2, y2, backColour, backColour, backColour, backColour, 0);
    if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, 1);
  }
  // NaN counts as 0.
  const float p = amount > 100.0f ? 100.0f : (amount > 0.0f ? amount : 0.0f);
  if (p == 0.0f) return;
  switch (direction) {
    case 1: x1 = x2 - (x2 - x1) * p / 100.0f; break;
    case 2: y2 = y1 + (y2 - y1) * p / 100.0f; break;
    case 3: y1 = y2 - (y2 - y1) * p / 100.0f; break;
    default: x2 = x1 + (x2 - x1) * p / 100.0f; break;
  }
  const uint32_t colour =
      p > 50.0f ? Colour_Merge(midColour, maxColour, (p - 50.0f) / 50.0f) : Colour_Merge(minColour, midColour, p / 50.0f);
  GR_Draw_RectangleColour(x1, y1, x2, y2, colour, colour, colour, colour, 0);
  if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, 1);
}

// ---------------------------------------------------------------------------
// The circle table

void GR_Draw_SetCirclePrecision(int32_t precision) {
  precision = std::max(precision, 4);
  precision = precision > kMaxCirclePrecision ? kMaxCirclePrecision : precision & ~3;
  BuildCircleTable(precision);
}

int32_t GR_Draw_GetCirclePrecision() { return CirclePrecision(); }

void GR_Draw_InitCircleTable() { BuildCircleTable(24); }

float GR_Draw_CircleCos(int32_t k) {
  const int32_t n = CirclePrecision();
  return k >= 0 && k <= n ? s_circleCos[k] : 0.0f;
}

float GR_Draw_CircleSin(int32_t k) {
  const int32_t n = CirclePrecision();
  return k >= 0 && k <= n ? s_circleSin[k] : 0.0f;
}

// ---------------------------------------------------------------------------
// Clears

void GR_Draw_Clear(uint32_t colour) {
  // What was queued before the clear is drawn before it.
  VertexBuilder_Flush();
  GR_D3D_Clear(colour, 1.0f, 7);
}

void GR_Draw_ClearAlpha(uint32_t colour, float alpha) {
  GR_Draw_Clear(colour | uint32_t(Colour_AlphaToByte(alpha)) << 24);
}

// ---------------------------------------------------------------------------
// The free-form vertex list

namespace graphics_primitive {

// The open list. The page entry's rectangle is copied at the begin, so a
// sprite freed while the list is open leaves nothing dangling.
struct PrimitiveList {
  int32_t kind = 0;
  int32_t texture = -1;
  bool hasEntry = false;
  float entryX = 0, entryY = 0, cropWidth = 0, cropHeight = 0;
  float invPageWidth = 0, invPageHeight = 0;
  int32_t count = 0;
  TexVertex store[kPrimitiveListMax];
};
PrimitiveList s_list;

void AppendVertex(float x, float y, float u, float v, uint32_t colour) {
  if (s_list.count >= kPrimitiveListMax) return;
  s_list.store[s_list.count++] = TexVertex{u, v, colour, x, y, Graphics_GetDrawDepth()};
}

// u and v in the entry's image mapped onto its page.
void MapToPage(float& u, float& v) {
  if (!s_list.hasEntry) return;
  u = (s_list.cropWidth * u + s_list.entryX) * s_list.invPageWidth;
  v = (s_list.cropHeight * v + s_list.entryY) * s_list.invPageHeight;
}

// 1 / a page size for texture coordinates: the GPU size when known, else the
// image size, else 0.
float InverseSize(float gpuInverse, int16_t size) {
  if (gpuInverse > 0.0f) return gpuInverse;
  return size > 0 ? 1.0f / float(size) : 0.0f;
}

}  // namespace graphics_primitive

void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
  s_list.kind = kind;
  s_list.count = 0;
  s_list.texture = -1;
  s_list.hasEntry = false;
  if (texture == -1) return;
  if (texture >= 0 && texture < g_TextureCount) {
    // A slot: its page's load starts now when it is not resident.
    s_list.texture = int32_t(texture);
    Texture_EnsureLoaded(s_list.texture, false, false, false, true);
    return;
  }
  // Only a live page entry is accepted; any other number names nothing and is
  // never read as an address.
  const TexturePageEntry* entry = TextureEntry_FromHandle(texture);
  if (!entry) {
    Runtime_Error("Illegal texture supplied.");
    return;
  }
  s_list.texture = entry->texture;
  s_list.hasEntry = true;
  s_list.entryX = float(entry->x);
  s_list.entryY = float(entry->y);
  s_list.cropWidth = float(entry->cropWidth);
  s_list.cropHeight = float(entry->cropHeight);
  s_list.invPageWidth = s_list.invPageHeight = 0;
  if (entry->texture >= 0 && entry->texture < g_TextureCount && g_Textures[entry->texture]) {
    // The record holds the page's size even while its pixels are not resident.
    const CTexture* page = g_Textures[entry->texture];
    Texture_EnsureLoaded(entry->texture, false, false, false, true);
    s_list.invPageWidth = InverseSize(page->invGpuWidth, page->gpuWidth > 0 ? page->gpuWidth : page->width);
    s_list.invPageHeight = InverseSize(page->invGpuHeight, page->gpuHeight > 0 ? page->gpuHeight : page->height);
  }
}

void GR_Draw_Vertex(float x, float y) { AppendVertex(x, y, 0, 0, g_DrawColour); }

void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha) {
  AppendVertex(x, y, 0, 0, Colour_SetAlpha(colour, Colour_AlphaToByte(alpha)));
}

void GR_Draw_VertexTexture(float x, float y, float u, float v) {
  MapToPage(u, v);
  AppendVertex(x, y, u, v, g_DrawColour);
}

void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  MapToPage(u, v);
  AppendVertex(x, y, u, v, Colour_SetAlpha(colour, Colour_AlphaToByte(alpha)));
}

void GR_Draw_PrimitiveEnd() {
  const int32_t count = s_list.count;
  int32_t primitives = 0;
  switch (s_list.kind) {
    case ePrim_PointList: primitives = count; break;
    case ePrim_LineList: primitives = count / 2; break;
    case ePrim_LineStrip: primitives = count - 1; break;
    case ePrim_TriangleList: primitives = count / 3; break;
    case ePrim_TriangleStrip:
    case ePrim_TriangleFan: primitives = count - 2; break;
    default: return;
  }
  if (primitives < 1) return;
  const CTexture* t = s_list.texture >= 0 ? Texture_GetForDraw(s_list.texture, false, false, false, true) : nullptr;
  // Every vertex goes, also those of an unfinished last primitive; the list
  // stays, so a second end draws it again.
  uint8_t* out = VertexBuilder_AllocVerts(s_list.kind, t ? t->texture : nullptr, eVertexFormat_TexColour, count);
  std::copy(s_list.store, s_list.store + count, reinterpret_cast<TexVertex*>(out));
}

int32_t GR_Draw_PrimitiveCount() { return s_list.count; }
