// Vector sprite drawing: one frame's display list, its clip masks kept in the
// stencil buffer, every sub-shape's fill and stroke triangles written straight
// into the vertex builder, with an anti-aliasing fringe that fades out over
// g_SwfAntiAliasLevel screen pixels whatever the scale.
//
// Masks: a mask entry increments the stencil where it covers; the entries up
// to its clip depth are drawn where the stencil equals the number of masks in
// force; removing a mask draws it again with decrement, which leaves the
// stencil as it was. The stencil, colour-write, depth-write and stage 0
// address states are restored to the requested values found on entry.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Matrix.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"

namespace sprite_vector_draw {
namespace {

// Position comes first here but last in TexVertex, so the two layouts can't stand in for each
// other. PartWriter::Put picks one by its format.
struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
// Put steps through the builder's memory by sizeof, so any padding added here would shift every
// later vertex of the chunk.
static_assert(sizeof(ColourVertex) == 16);
struct TexVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TexVertex) == 24);

// Stencil comparison and operation values of the render states.
constexpr uint32_t kCmpEqual = 3;
constexpr uint32_t kCmpAlways = 8;
constexpr uint32_t kOpKeep = 1;
// Wrapping matters because a mask is undone by an equal number of decrements. A count that stopped
// at its maximum would not come back to its old value.
constexpr uint32_t kOpIncrementWrap = 7;
constexpr uint32_t kOpDecrementWrap = 8;
constexpr uint32_t kAddressWrap = 0;
constexpr uint32_t kAddressClamp = 1;

// Transformed points of the sub-shape being drawn (shared, not re-entrant).
std::vector<float> s_fill, s_fillFringe, s_line, s_lineFringe;

// Needed because the additions can push a tinted channel below 0 or above 255.
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Each channel must already lie in 0 to 255. A larger or negative value would spill into its
// neighbours' bits.
inline uint32_t Pack(const int32_t c[4]) {
  return uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16) | (uint32_t(c[3]) << 24);
}

// What one display entry draws with.
struct EntryContext {
  float m[16];        // shape to room
  float f = 1.0f;     // fringe scale
  bool aa = false;
  bool textured = false;
  const float* g = nullptr;  // gradient space to texture coordinates
  // The draw colour as red, green, blue, alpha; d0 is the same with alpha 0, for the fringe. Both
  // point at locals of DrawVector, as g does, so a context must not outlive that call.
  const int32_t* d = nullptr;
  const int32_t* d0 = nullptr;
  const VectorDisplayEntry* entry = nullptr;
  D3DTexture* base = nullptr;
  float bu = 0.0f, bv = 0.0f;
  float z = 0.0f;
};

// The inner and fringe colours of a solid colour word.
void SolidColours(const EntryContext& c, uint32_t colour, uint32_t* inner, uint32_t* fringe) {
  // Each product is shifted down by 8 bits, so 256 is the neutral factor. A channel of 200 with
  // draw colour 128 gives 100, a multiplier of 128 makes that 50, and an addition of 10 gives 60.
  // Full white under a white draw colour comes out as 254, since 255 * 255 >> 8 is 254. The
  // fringe's alpha product is 0, leaving just fringeAdd[3].
  int32_t in[4], out[4];
  for (int k = 0; k < 4; ++k) {
    const int32_t ck = int32_t((colour >> (8 * k)) & 0xFF);
    const int32_t base = (ck * c.d[k]) >> 8;
    const int32_t base0 = (ck * c.d0[k]) >> 8;
    in[k] = Clamp255(((base * c.entry->mult[k]) >> 8) + c.entry->add[k]);
    out[k] = Clamp255(((base0 * c.entry->mult[k]) >> 8) + c.entry->fringeAdd[k]);
  }
  *inner = Pack(in);
  *fringe = Pack(out);
}

// Textured fills: the texture gives the colour, the entry tints it.
void TexturedColours(const EntryContext& c, uint32_t* inner, uint32_t* fringe) {
  // No fill colour enters the product here, so multiplier 256 with draw colour 255 gives exactly
  // 255, where the solid path gives 254.
  int32_t in[4], out[4];
  for (int k = 0; k < 4; ++k) {
    in[k] = Clamp255(int32_t(uint32_t(c.entry->mult[k] * c.d[k]) / 256u) + c.entry->add[k]);
    out[k] = Clamp255(int32_t(uint32_t(c.entry->mult[k] * c.d0[k]) / 256u) + c.entry->fringeAdd[k]);
  }
  *inner = Pack(in);
  *fringe = Pack(out);
}

// The points through M into `out`.
void Transform(const float* m, const std::vector<float>& points, size_t count, std::vector<float>* out) {
  // Resizing a shared vector keeps its capacity, so later sub-shapes seldom allocate. The input
  // must hold at least `count` pairs.
  out->resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const float x = points[2 * i], y = points[2 * i + 1];
    (*out)[2 * i] = m[0] * x + m[4] * y + m[12];
    (*out)[2 * i + 1] = m[1] * x + m[5] * y + m[13];
  }
}

// Fringe positions: each position moved by its offset through M's linear part.
void Fringe(const float* m, float f, const std::vector<float>& positions, const std::vector<float>& offsets,
            size_t count, std::vector<float>* out) {
  // The positions are already transformed and hold M's translation, so only the linear part is
  // applied to the offset; adding m[12] and m[13] again would throw the fringe off the shape.
  // Offsets are in shape units, and f stretches them to the wanted width on screen.
  out->resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const float ox = offsets[2 * i] * f, oy = offsets[2 * i + 1] * f;
    (*out)[2 * i] = positions[2 * i] + m[0] * ox + m[4] * oy;
    (*out)[2 * i + 1] = positions[2 * i + 1] + m[1] * ox + m[5] * oy;
  }
}

// How one part's vertices are written: colour only, the base texture with
// one (u, v), or a fill texture through T.
struct PartWriter {
  int32_t format = eVertexFormat_Colour;
  D3DTexture* texture = nullptr;
  const float* t = nullptr;  // texture matrix, or null for the constant (u, v)
  float u = 0.0f, v = 0.0f;
  float z = 0.0f;
  // T maps shape coordinates, not room coordinates, so the writer needs the original points beside
  // the transformed ones that it gets as x and y.
  const float* points = nullptr;   // untransformed, for T
  const float* offsets = nullptr;  // untransformed offsets, for T of fringe points
  float f = 1.0f;

  // Writes one vertex and moves `out` past it. `point` serves only to look up the untransformed
  // point for T, so it has no effect in the other two modes.
  void Put(uint8_t*& out, float x, float y, uint32_t colour, size_t point, bool fringe) const {
    if (format == eVertexFormat_Colour) {
      *reinterpret_cast<ColourVertex*>(out) = ColourVertex{x, y, z, colour};
      out += sizeof(ColourVertex);
      return;
    }
    float tu = u, tv = v;
    if (t) {
      float px = points[2 * point], py = points[2 * point + 1];
      // A fringe vertex takes the texture coordinates of its displaced point, so the pattern runs
      // on across the fringe instead of being stretched. Offsets are read only here, which is why
      // they may be absent when no fringe is drawn.
      if (fringe) {
        px += offsets[2 * point] * f;
        py += offsets[2 * point + 1] * f;
      }
      tu = t[0] * px + t[4] * py + t[12];
      tv = t[1] * px + t[5] * py + t[13];
    }
    *reinterpret_cast<TexVertex*>(out) = TexVertex{tu, tv, colour, x, y, z};
    out += sizeof(TexVertex);
  }

  // The fringe quads of the edges, in chunks the builder accepts.
  void Edges(const std::vector<uint16_t>& edges, const std::vector<float>& inner, const std::vector<float>& outer,
             uint32_t innerColour, uint32_t fringeColour) const {
    const size_t quads = edges.size() / 2;
    // Whole quads per chunk, so none is split between two allocations. The builder's limit must be
    // at least 6, because a chunk size of 0 would never advance the loop.
    const size_t perChunk = size_t(VertexBuilder_MaxVerts() / 6);
    for (size_t q0 = 0; q0 < quads; q0 += perChunk) {
      const size_t n = std::min(perChunk, quads - q0);
      uint8_t* out = VertexBuilder_AllocVerts(4, texture, format, int(n * 6));
      // When the builder gives no memory the rest of this part is dropped; chunks already written
      // stay.
      if (!out) return;
      for (size_t q = q0; q < q0 + n; ++q) {
        const size_t i = edges[2 * q], j = edges[2 * q + 1];
        // Two triangles per edge: inner i, inner j, outer i, then outer i, inner j, outer j. The
        // colour runs from the inner value at the shape's edge to the fringe value at the
        // displaced edge.
        Put(out, inner[2 * i], inner[2 * i + 1], innerColour, i, false);
        Put(out, inner[2 * j], inner[2 * j + 1], innerColour, j, false);
        Put(out, outer[2 * i], outer[2 * i + 1], fringeColour, i, true);
        Put(out, outer[2 * i], outer[2 * i + 1], fringeColour, i, true);
        Put(out, inner[2 * j], inner[2 * j + 1], innerColour, j, false);
        Put(out, outer[2 * j], outer[2 * j + 1], fringeColour, j, true);
      }
    }
  }

  void Triangles(const std::vector<uint16_t>& triangles, const std::vector<float>& positions,
                 uint32_t colour) const {
    const size_t count = triangles.size() / 3;
    const size_t perChunk = size_t(VertexBuilder_MaxVerts() / 3);
    for (size_t t0 = 0; t0 < count; t0 += perChunk) {
      const size_t n = std::min(perChunk, count - t0);
      uint8_t* out = VertexBuilder_AllocVerts(4, texture, format, int(n * 3));
      if (!out) return;
      // k walks single indices, three per triangle: with t0 = 100 and n = 50 it runs from 300 to
      // 449, which matches the n * 3 vertices asked for.
      for (size_t k = 3 * t0; k < 3 * (t0 + n); ++k) {
        const size_t i = triangles[k];
        Put(out, positions[2 * i], positions[2 * i + 1], colour, i, false);
      }
    }
  }
};

// The writer of a solid fill or a stroke.
PartWriter SolidWriter(const EntryContext& c) {
  PartWriter w;
  w.z = c.z;
  // The writer's t stays null, so in textured mode every vertex gets the same (bu, bv), the corner
  // of the sprite's first page entry.
  if (c.textured) {
    w.format = eVertexFormat_TexColour;
    w.texture = c.base;
    w.u = c.bu;
    w.v = c.bv;
  } else {
    w.texture = GR_D3D_GetWhiteTexture();
  }
  return w;
}

// The mode stays set until another textured fill changes it or DrawVector puts back the values it
// saved.
void SetAddress(uint32_t mode) {
  g_RenderStateManager.SetSamplerState(0, eSS_AddressU, mode);
  g_RenderStateManager.SetSamplerState(0, eSS_AddressV, mode);
}

// Texture matrix of a page entry's region: scale then translate on top of `t`.
void PageEntryMatrix(const float* t, float sx, float sy, float tx, float ty, bool translateFirst, float out[16]) {
  float a[16], b[16], tmp[16];
  Matrix_Identity(a);
  a[0] = sx;
  a[5] = sy;
  Matrix_Identity(b);
  b[12] = tx;
  b[13] = ty;
  // The order decides whether the offset is scaled too. With u = 2, scale 0.5 and offset 4,
  // translating first gives (2 + 4) * 0.5 = 3, and scaling first gives 2 * 0.5 + 4 = 5.
  if (translateFirst) {
    Matrix_Multiply(tmp, t, b);
    Matrix_Multiply(out, tmp, a);
  } else {
    Matrix_Multiply(tmp, t, a);
    Matrix_Multiply(out, tmp, b);
  }
}

// Sets up the writer of a gradient or bitmap fill; false when the rest of the
// style group is dropped (a page entry that cannot be fetched). A fill that
// simply draws nothing gives true with *draws false.
bool TexturedFill(const CSprite* sprite, const VectorShapes& shapes, const VectorFillStyle& fill,
                  const EntryContext& c, PartWriter* w, float t[16], bool* draws) {
  *draws = false;
  w->format = eVertexFormat_TexColour;
  w->z = c.z;
  // The writer keeps a pointer to the caller's array, which is filled in below, so the array must
  // live as long as the writer is used.
  w->t = t;
  // Gives null for an index out of range, an empty entry or a page whose texture can't be fetched.
  // On success `slot` holds the page's texture.
  const auto pageEntry = [&](int32_t index, CTexture** slot) -> const TexturePageEntry* {
    if (index < 0 || size_t(index) >= sprite->m_ppTPE.size()) return nullptr;
    const TexturePageEntry* e = sprite->m_ppTPE[size_t(index)];
    *slot = e ? Texture_GetForDraw(e->texture) : nullptr;
    return *slot ? e : nullptr;
  };
  if (fill.kind == eVectorFill_Gradient) {
    if (fill.pageEntry < 0) {
      CTexture* own = fill.textureSlot >= 0 ? Texture_GetForDraw(fill.textureSlot) : nullptr;
      // Returning true with nothing to draw lets the sub-shape's stroke and the rest of the group
      // go on, unlike a failed page entry.
      if (!own || !own->texture) return true;
      Matrix_Multiply(t, fill.transform, c.g);
      w->texture = own->texture;
    } else {
      CTexture* slot = nullptr;
      const TexturePageEntry* e = pageEntry(fill.pageEntry, &slot);
      if (!e) return false;
      float tg[16];
      Matrix_Multiply(tg, fill.transform, c.g);
      // The offset is already in texture coordinates, so it is added after scaling. Using width -
      // 1 keeps coordinate 1 on the entry's last column: with x 64, width 256 and a page 1024
      // wide, 0 maps to 64/1024 and 1 to 319/1024.
      PageEntryMatrix(tg, float(e->width - 1) * slot->invGpuWidth, float(e->height - 1) * slot->invGpuHeight,
                      float(e->x) * slot->invGpuWidth, float(e->y) * slot->invGpuHeight, false, t);
      w->texture = slot->texture;
    }
    SetAddress(kAddressClamp);
    *draws = w->texture != nullptr;
    return true;
  }
  // Bitmap fill.
  if (fill.bitmapItem < 0 || size_t(fill.bitmapItem) >= shapes.items.size()) return true;
  const VectorItem& bitmap = shapes.items[size_t(fill.bitmapItem)];
  if (bitmap.kind != eVectorItem_Bitmap) return true;
  // Modes 0 and 2 repeat the bitmap; 1 and 3, which differ from them in the lowest bit, clamp it.
  const uint32_t address = (fill.mode & ~2) != 0 ? kAddressClamp : kAddressWrap;
  if (bitmap.pageEntry < 0) {
    CTexture* own = bitmap.textureSlot >= 0 ? Texture_GetForDraw(bitmap.textureSlot) : nullptr;
    if (!own || !own->texture) return true;
    float scale[16];
    Matrix_Identity(scale);
    // The fill's transform ends in bitmap pixels, so the inverse texture size turns them into
    // texture coordinates.
    scale[0] = own->invGpuWidth;
    scale[5] = own->invGpuHeight;
    Matrix_Multiply(t, fill.transform, scale);
    w->texture = own->texture;
  } else {
    CTexture* slot = nullptr;
    const TexturePageEntry* e = pageEntry(bitmap.pageEntry, &slot);
    if (!e) return false;
    // A size of zero or less counts as 1, which keeps the divisions below defined.
    const float uw = e->untrimmedWidth > 0 ? float(e->untrimmedWidth) : 1.0f;
    const float uh = e->untrimmedHeight > 0 ? float(e->untrimmedHeight) : 1.0f;
    const float ew = e->width > 0 ? float(e->width) : 1.0f;
    const float eh = e->height > 0 ? float(e->height) : 1.0f;
    // Bitmap pixels count in the untrimmed size, so the entry's position is first brought to that
    // scale and then shrunk along with them. With untrimmed width 200, width 100 and x 50, pixel
    // 200 becomes (200 + 100) * 0.5 = 150, the entry's right edge on the page.
    PageEntryMatrix(fill.transform, (ew / uw) * slot->invGpuWidth, (eh / uh) * slot->invGpuHeight,
                    float(e->x) * uw / ew, float(e->y) * uh / eh, true, t);
    w->texture = slot->texture;
  }
  SetAddress(address);
  *draws = w->texture != nullptr;
  return true;
}

// VectorShape_Draw: every sub-shape of every style group of one shape.
void DrawShape(const CSprite* sprite, const VectorShapes& shapes, const VectorItem& shape, const EntryContext& c) {
  for (const VectorStyleGroup& group : shape.styleGroups) {
    for (const VectorSubShape& sub : group.subShapes) {
      const size_t points = sub.fillPoints.size() / 2;
      if (sub.fillStyle >= 0 && !sub.fillTriangles.empty()) {
        if (points > size_t(kVectorMaxPoints)) {
          g_pDebugConsole->Output("SWF subshape has too many verts!!");
          // Skips this sub-shape's stroke as well as its fill; the next sub-shape is still drawn.
          continue;
        }
        Transform(c.m, sub.fillPoints, points, &s_fill);
        const bool fringe = c.aa && !sub.fillOffsets.empty();
        if (fringe) Fringe(c.m, c.f, s_fill, sub.fillOffsets, points, &s_fillFringe);
        // The index is not checked against the group here. That relies on the loader having
        // refused data that names a missing style.
        const VectorFillStyle& fill = group.fillStyles[size_t(sub.fillStyle)];
        PartWriter w;
        uint32_t inner = 0, outer = 0;
        float t[16];
        bool draws = false;
        if (fill.kind == eVectorFill_Solid) {
          w = SolidWriter(c);
          SolidColours(c, fill.colour, &inner, &outer);
          draws = true;
        } else if (fill.kind == eVectorFill_Gradient || fill.kind == eVectorFill_Bitmap) {
          // Leaves only the loop over sub-shapes: this one's stroke and the rest of its group are
          // dropped, and the next style group still draws.
          if (!TexturedFill(sprite, shapes, fill, c, &w, t, &draws)) break;
          w.points = sub.fillPoints.data();
          w.offsets = sub.fillOffsets.data();
          w.f = c.f;
          TexturedColours(c, &inner, &outer);
        }
        if (draws) {
          // The fringe is written before the fill, so where the two overlap the fill comes later.
          // An unknown fill kind leaves `draws` false and reaches neither call.
          if (fringe) w.Edges(sub.fillEdges, s_fill, s_fillFringe, inner, outer);
          w.Triangles(sub.fillTriangles, s_fill, inner);
        }
      }
      // Strokes follow the fill of the same sub-shape, so they lie over it. They use the solid
      // path even when the fill is a gradient or bitmap.
      if (sub.lineStyle >= 0 && !sub.lineTriangles.empty()) {
        // Indices are 16 bits, so no more points than that are ever named.
        const size_t linePoints = std::min(sub.linePoints.size() / 2, size_t(kVectorMaxPoints));
        Transform(c.m, sub.linePoints, linePoints, &s_line);
        const bool fringe = c.aa && !sub.lineOffsets.empty();
        if (fringe) Fringe(c.m, c.f, s_line, sub.lineOffsets, linePoints, &s_lineFringe);
        uint32_t inner = 0, outer = 0;
        SolidColours(c, group.lineStyles[size_t(sub.lineStyle)], &inner, &outer);
        const PartWriter w = SolidWriter(c);
        if (fringe) w.Edges(sub.lineEdges, s_line, s_lineFringe, inner, outer);
        w.Triangles(sub.lineTriangles, s_line, inner);
      }
    }
  }
}

// Length in pixels of one shape unit under M and the current matrices.
float FringeScale(const float m[16], float z) {
  float w[16];
  // Projects the shape's origin and its two unit points to the screen and measures how far apart
  // they land.
  Matrix_Multiply(w, m, GR_D3D_GetMatrixPtr(eMatrix_WorldViewProjection));
  int32_t rw = 0, rh = 0;
  GR_D3D_GetRenderSize(&rw, &rh);
  float px[3], py[3];
  const float in[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    const float x = in[i][0], y = in[i][1];
    const float cx = x * w[0] + y * w[4] + z * w[8] + w[12];
    const float cy = x * w[1] + y * w[5] + z * w[9] + w[13];
    const float cw = x * w[3] + y * w[7] + z * w[11] + w[15];
    // A zero w gives a zero factor instead of a division by zero, so that point collapses to the
    // origin.
    const float inv = cw != 0.0f ? 1.0f / cw : 0.0f;
    // Clip space is 2 units wide, from -1 to 1, so these values are twice the pixel distance; the
    // 0.5 below corrects that. The direction of y doesn't matter, as only lengths are used.
    px[i] = cx * inv * float(rw);
    py[i] = cy * inv * float(rh);
  }
  float lx = std::hypot(px[1] - px[0], py[1] - py[0]);
  float ly = std::hypot(px[2] - px[0], py[2] - py[0]);
  // Written as a negated test so that a NaN length also becomes 0.
  if (!(lx > 0.0f)) lx = 0.0f;
  if (!(ly > 0.0f)) ly = 0.0f;
  // The more enlarged axis sets the scale. If one unit covers 0.05 pixel, the lengths are 0.1, q
  // is 0.05 and the result is 20 units per pixel, times the anti-aliasing level.
  const float q = 0.5f * std::max(lx, ly);
  return (q > 0.0f ? 1.0f / q : 1.0f) * g_SwfAntiAliasLevel;
}

}  // namespace
}  // namespace sprite_vector_draw

using namespace sprite_vector_draw;

// Saves the states, builds the colours and matrices, then walks the display list in stored order,
// opening and closing masks on the way, and at the end undoes the masks left over before restoring
// the states. The stencil test compares with a bare mask count, so the stencil must hold 0 in the
// drawn area on entry.
void CSprite::DrawVector(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, float alpha) {
  // Leaves before any state is touched, so there is nothing to restore.
  if (!m_pVectorShapes || !m_pVectorBounds || m_pVectorBounds->frames.empty()) return;
  RenderStateManager& rs = g_RenderStateManager;
  const uint32_t savedU = rs.GetSamplerState(0, eSS_AddressU);
  const uint32_t savedV = rs.GetSamplerState(0, eSS_AddressV);
  const uint32_t savedRef = rs.GetRenderState(eRS_StencilRef);
  const uint32_t savedEnable = rs.GetRenderState(eRS_StencilEnable);
  const uint32_t savedFunc = rs.GetRenderState(eRS_StencilFunc);
  const uint32_t savedPass = rs.GetRenderState(eRS_StencilPass);
  const uint32_t savedWrite = rs.GetRenderState(eRS_ColourWriteEnable);
  const uint32_t savedDepthWrite = rs.GetRenderState(eRS_ZWriteEnable);

  const float a255 = alpha * 255.0f;
  // Alpha is held to 0..255 and truncated: 0.5 gives 127. A NaN fails both comparisons and gives
  // 0. The alpha byte of `colour` is not used.
  const int32_t a = a255 >= 255.0f ? 255 : (a255 > 0.0f ? int32_t(a255) : 0);
  const int32_t d[4] = {int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF), a};
  const int32_t d0[4] = {d[0], d[1], d[2], 0};

  float s[16], step[16];
  Matrix_Identity(s);
  // The origin comes in pixels and is turned into twips, as it is subtracted before the scaling.
  // The steps must stay in this order: origin, scale, rotation, position. With origin 16, scale 2,
  // angle 0 and x 100, a point at 640 twips becomes (640 - 320) * 0.1 + 100 = 132.
  s[12] = -xorigin / 0.05f;
  s[13] = -yorigin / 0.05f;
  Matrix_Identity(step);
  step[0] = xscale * 0.05f;
  step[5] = yscale * 0.05f;
  // The result overwrites one of the inputs here and below, so Matrix_Multiply has to allow that.
  Matrix_Multiply(s, s, step);
  Matrix_BuildRotationZ(step, angle);
  Matrix_Multiply(s, s, step);
  Matrix_Identity(step);
  step[12] = x;
  step[13] = y;
  Matrix_Multiply(s, s, step);
  float g[16];
  Matrix_Identity(g);
  // Maps gradient space to texture coordinates: -16384 goes to 0, 0 to 0.5 and 16384 to 1.
  g[0] = g[5] = 1.0f / 32768.0f;
  g[12] = g[13] = 0.5f;

  const int32_t count = int32_t(m_pVectorBounds->frames.size());
  // The remainder keeps the sign of `frame`, hence the correction below: with 10 frames, 12 gives
  // frame 2 and -1 gives frame 9.
  frame %= count;
  if (frame < 0) frame += count;
  const VectorFrame& list = m_pVectorBounds->frames[size_t(frame)];

  EntryContext c;
  c.g = g;
  c.d = d;
  c.d0 = d0;
  c.z = Graphics_GetDrawDepth();
  // Textured mode: a script shader samples the sprite's first page.
  if (g_CurrentShader && !m_ppTPE.empty() && m_ppTPE[0]) {
    if (CTexture* t = Texture_GetForDraw(m_ppTPE[0]->texture)) {
      c.textured = true;
      c.base = t->texture;
      c.bu = float(m_ppTPE[0]->x) * t->invGpuWidth;
      c.bv = float(m_ppTPE[0]->y) * t->invGpuHeight;
    }
  }
  // Shared by masks and visible entries. It rewrites the context's matrix, fringe scale and entry
  // on each call, and the matrix must be built before FringeScale reads it.
  const auto drawEntry = [&](const VectorDisplayEntry& e, bool aa) {
    if (e.drawable == 0) return;
    const VectorItem& item = m_pVectorShapes->items[size_t(e.item)];
    if (item.kind != eVectorItem_Shape) return;
    Matrix_Multiply(c.m, e.transform, s);
    c.aa = aa;
    c.f = aa ? FringeScale(c.m, c.z) : 1.0f;
    c.entry = &e;
    DrawShape(this, *m_pVectorShapes, item, c);
  };
  // The comparison always passes, so a new mask is counted even where earlier ones don't cover.
  // Colour and depth writes are off, so the mask itself stays invisible.
  const auto maskWrites = [&](uint32_t op) {
    rs.SetRenderState(eRS_StencilFunc, kCmpAlways);
    rs.SetRenderState(eRS_StencilPass, op);
    rs.SetRenderState(eRS_ColourWriteEnable, 0);
    rs.SetRenderState(eRS_ZWriteEnable, 0);
  };
  // `depth` is the number of masks in force. With two, a pixel covered by just one holds 1, fails
  // the test against 2 and stays untouched.
  const auto maskTests = [&](int32_t depth) {
    rs.SetRenderState(eRS_StencilRef, uint32_t(depth));
    rs.SetRenderState(eRS_StencilFunc, kCmpEqual);
    rs.SetRenderState(eRS_StencilPass, kOpKeep);
    rs.SetRenderState(eRS_ColourWriteEnable, savedWrite);
    rs.SetRenderState(eRS_ZWriteEnable, savedDepthWrite);
  };

  // Holds pointers into the frame's entries, which don't change during the draw.
  std::vector<const VectorDisplayEntry*> masks;
  masks.reserve(list.entries.size());
  int32_t inForce = 0;
  for (const VectorDisplayEntry& e : list.entries) {
    for (size_t k = 0; k < masks.size();) {
      // A mask reaches entries up to and including its clip depth: with clip depth 5 it still
      // holds at depth 5 and is removed before an entry at depth 6.
      if (masks[k]->clipDepth >= e.depth) {
        ++k;
        continue;
      }
      maskWrites(kOpDecrementWrap);
      // Drawn without the fringe, just as when it was added. Different coverage would leave wrong
      // counts behind in the stencil.
      drawEntry(*masks[k], false);
      --inForce;
      maskTests(inForce);
      // k is not advanced, because the next mask slides into this position.
      masks.erase(masks.begin() + std::ptrdiff_t(k));
    }
    const bool isMask = e.clipDepth > 0;
    if (isMask) {
      masks.push_back(&e);
      // The stencil must be on before the mask is drawn, or its increments would not be stored.
      rs.SetRenderState(eRS_StencilEnable, 1);
      maskWrites(kOpIncrementWrap);
      ++inForce;
    }
    // Without a mask the stencil test is off, even if the caller had it on; the caller's setting
    // comes back at the end.
    if (inForce == 0) rs.SetRenderState(eRS_StencilEnable, 0);
    drawEntry(e, isMask ? false : g_SwfAntiAlias);
    // The switch to testing waits until the mask has been drawn, so the entries after it are the
    // first to be clipped by it.
    if (isMask) maskTests(inForce);
  }
  // Masks that reach past the last entry are still counted in the stencil. Drawing them once more
  // with decrement takes them out, and no test needs setting up, since the saved states follow.
  if (!masks.empty()) {
    maskWrites(kOpDecrementWrap);
    for (const VectorDisplayEntry* m : masks) drawEntry(*m, false);
  }

  rs.SetSamplerState(0, eSS_AddressU, savedU);
  rs.SetSamplerState(0, eSS_AddressV, savedV);
  rs.SetRenderState(eRS_StencilRef, savedRef);
  rs.SetRenderState(eRS_StencilEnable, savedEnable);
  rs.SetRenderState(eRS_StencilFunc, savedFunc);
  rs.SetRenderState(eRS_StencilPass, savedPass);
  rs.SetRenderState(eRS_ColourWriteEnable, savedWrite);
  rs.SetRenderState(eRS_ZWriteEnable, savedDepthWrite);
}
