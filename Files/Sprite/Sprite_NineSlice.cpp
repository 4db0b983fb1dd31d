// Nine-slice drawing. Sections: the layout shared by every path (border
// fitting, the frame's texture and trimmed rectangle, placement and colour),
// the settings object and its script properties, the sprite's attachment and
// collector proxy, the stretch path written straight into the batch, and the
// cached tiled geometry with its replay.
#include "Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "Sprite/Sprite_Class.h"

// Named, not anonymous: the engine's sources share compile batches.
namespace sprite_nineslice {

struct TexVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TexVertex) == 24);

constexpr float kDegreesToRadians = 0.017453292f;

// The most tiles one patch of a tiled layout makes. A patch of tiny source
// tiles over a huge destination would otherwise build millions of vertices
// (and hold their memory in the cache); such a patch is left out.
constexpr int64_t kMaxTilesPerPatch = int64_t(1) << 18;

// ---------------------------------------------------------------------------
// The layout shared by every path

// One axis of the layout: source edges s[0..3] (frame pixels) and
// destination edges d[0..3] (unsigned destination units) of the three
// columns (or rows).
struct Axis {
  float s[4];
  float d[4];
};

// Fits the borders `low` and `high` of a frame `size` wide into a
// destination `dest` wide. A destination narrower than the low border shows
// only its first pixels; one narrower than both borders cuts the high border;
// otherwise the middle stretches by k. Borders that cover the whole frame (no
// middle to stretch) give k = 0: the borders keep their size.
Axis FitAxis(float size, float low, float high, float dest) {
  const float middle = size - low - high;
  float lowShown = low, highShown = high, k = 0;
  if (low > dest) {
    lowShown = dest;
    highShown = 0;
  } else if (low + high > dest) {
    highShown = dest - low;
  } else if (middle > 0) {
    k = (dest - low - high) / middle;
  }
  Axis a;
  a.s[0] = 0;
  a.s[1] = lowShown;
  a.s[2] = lowShown + middle;
  a.s[3] = lowShown + middle + highShown;
  a.d[0] = a.s[0];
  a.d[1] = a.s[1];
  a.d[2] = a.s[1] + (a.s[2] - a.s[1]) * k;
  a.d[3] = a.d[2] + (a.s[3] - a.s[2]);
  return a;
}

// The frame's texture and the part of the frame it covers: a page entry's
// trimmed rectangle, or the whole frame for a texture slot of its own.
struct FrameSource {
  CTexture* texture = nullptr;
  float pageX = 0, pageY = 0;       // the rectangle's place on the page
  float scaleX = 1, scaleY = 1;     // page pixels per frame pixel
  float trimLeft = 0, trimTop = 0;  // the trimmed rectangle in the frame
  float trimRight = 0, trimBottom = 0;

  // Texture coordinates of a frame-pixel position.
  float U(float s) const { return (pageX + (s - trimLeft) * scaleX) * texture->invGpuWidth; }
  float V(float s) const { return (pageY + (s - trimTop) * scaleY) * texture->invGpuHeight; }
};

// False when the frame has no texture to draw with (no entry, no slot, or a
// page that cannot be fetched).
bool GetFrameSource(const CSprite* sprite, int32_t frame, FrameSource* out) {
  FrameSource f;
  if (!sprite->m_ppTPE.empty()) {
    const TexturePageEntry* e =
        size_t(frame) < sprite->m_ppTPE.size() ? sprite->m_ppTPE[size_t(frame)] : nullptr;
    if (!e) return false;
    f.texture = Texture_GetForDraw(e->texture);
    const float cw = float(e->cropWidth > 0 ? e->cropWidth : 1);
    const float ch = float(e->cropHeight > 0 ? e->cropHeight : 1);
    f.pageX = float(e->x);
    f.pageY = float(e->y);
    f.scaleX = float(e->width) / cw;
    f.scaleY = float(e->height) / ch;
    f.trimLeft = float(e->xOffset);
    f.trimTop = float(e->yOffset);
    f.trimRight = f.trimLeft + float(e->cropWidth);
    f.trimBottom = f.trimTop + float(e->cropHeight);
  } else {
    const int32_t slot = size_t(frame) < sprite->m_textures.size() ? sprite->m_textures[size_t(frame)] : -1;
    f.texture = Texture_GetForDraw(slot);
    f.trimRight = float(sprite->m_width);
    f.trimBottom = float(sprite->m_height);
  }
  if (!f.texture || !f.texture->texture) return false;
  *out = f;
  return true;
}

// The vertex colour: alpha x 255 toward zero in the top byte (clamped; NaN
// counts as 0), the 24-bit colour below.
uint32_t ColourWord(uint32_t colour, float alpha) {
  const float a = alpha * 255.0f;
  uint32_t top = 0;
  if (a >= 256.0f) {
    top = 0xFF000000u;
  } else if (a >= 1.0f) {
    top = uint32_t(a) << 24;
  }
  return top | (colour & 0xFFFFFFu);
}

float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

// Places layout points: minus the origin, turned by the angle (degrees),
// plus (x, y). The same matrix as translate(-origin) x rotate-z x
// translate(x, y) for row vectors.
struct Placement {
  float x, y, ox, oy;
  bool turned;
  float c = 1, s = 0;
  Placement(float px, float py, float originX, float originY, float angle)
      : x(px), y(py), ox(originX), oy(originY), turned(angle != 0) {
    if (turned) {
      const float r = angle * kDegreesToRadians;
      c = std::cos(r);
      s = std::sin(r);
    }
  }
  void Place(float px, float py, float* outX, float* outY) const {
    const float dx = px - ox, dy = py - oy;
    if (!turned) {
      *outX = x + dx;
      *outY = y + dy;
      return;
    }
    *outX = x + dx * c + dy * s;
    *outY = y - dx * s + dy * c;
  }
};

// The six corners of a quad, by index 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right of the unmirrored layout. A layout mirrored on one axis only
// takes the second order so that its triangles keep their winding.
constexpr int kSameSignOrder[6] = {0, 1, 2, 2, 1, 3};
constexpr int kMirroredOrder[6] = {2, 1, 0, 3, 1, 2};

// A quad of the layout: edges in destination units (unsigned, before the
// mirror signs) and texture coordinates of those edges.
struct LayoutQuad {
  float left, top, right, bottom;
  float ul, vt, ur, vb;
};

// Clips the source span [a, b] (mapped onto the destination span [p, q]) to
// [lo, hi], moving each destination edge in proportion. False when nothing
// is left.
bool ClipSpan(float lo, float hi, float* a, float* b, float* p, float* q) {
  const float a0 = *a, b0 = *b, p0 = *p, q0 = *q;
  const float na = std::max(a0, lo), nb = std::min(b0, hi);
  if (!(nb > na)) return false;
  const float span = b0 - a0;
  if (span > 0) {
    *p = p0 + (na - a0) / span * (q0 - p0);
    *q = p0 + (nb - a0) / span * (q0 - p0);
  }
  *a = na;
  *b = nb;
  return true;
}

// The frame index wrapped into the frame count, or -1 when the sprite draws
// no nine-slice (not of bitmap frames, or without frames).
int32_t NineSliceFrame(const CSprite* sprite, int32_t frame) {
  if (sprite->m_type != SPRITE_TYPE_BITMAP || sprite->m_numb <= 0) return -1;
  return sprite->WrapFrame(frame);
}

// ---------------------------------------------------------------------------
// Script properties

// The class prototype and its slot in the collector's object table. A
// collector reset (GC_FreeAll) frees every object, the prototype with them,
// so the prototype is trusted only while its slot still holds it.
TGObjectBase* g_NineSlicePrototype = nullptr;
int32_t g_NineSlicePrototypeSlot = -1;
constexpr const char* kPrototypeClassName = "NineSlicePrototype";

TGObjectBase** LivePrototypeHolder() {
  const GCObjectTable& t = g_GCObjectTable;
  const int32_t slot = g_NineSlicePrototypeSlot;
  const bool alive = g_NineSlicePrototype && slot >= 0 && slot < t.m_capacity && t.m_pObjects &&
                     t.m_pObjects[slot] == g_NineSlicePrototype &&
                     g_NineSlicePrototype->m_pClassName == kPrototypeClassName;
  if (!alive) g_NineSlicePrototype = nullptr;
  return &g_NineSlicePrototype;
}

CNineSliceData* Self(TGObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self) : nullptr;
}

bool RefuseIndex(int32_t index) {
  if (index == ARRAY_INDEX_NO_INDEX) return false;
  Runtime_Error("trying to index a property which is not an array");
  return true;
}

bool ModeIndexOutOfRange(int32_t index) {
  if (uint32_t(index) < uint32_t(NINESLICE_MODE_COUNT)) return false;
  Runtime_Error("trying to access index %d from an array with %d elements", index, NINESLICE_MODE_COUNT);
  return true;
}

template <int32_t CNineSliceData::*Field>
void GetBorder(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n || RefuseIndex(index)) return;
  RValue_SetReal(out, double(n->*Field));
}

template <int32_t CNineSliceData::*Field>
void SetBorder(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n || RefuseIndex(index)) return;
  n->*Field = RValue_ToInt32(value);
  n->m_rebuild = true;
}

void GetEnabled(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n || RefuseIndex(index)) return;
  RValue_SetReal(out, n->m_enabled ? 1.0 : 0.0);
}

void SetEnabled(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n || RefuseIndex(index)) return;
  n->m_enabled = RValue_ToBool(value);
}

void GetTileMode(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n) return;
  if (index == ARRAY_INDEX_NO_INDEX) {
    double modes[NINESLICE_MODE_COUNT];
    for (int32_t i = 0; i < NINESLICE_MODE_COUNT; ++i) modes[i] = double(n->m_tileModes[i]);
    Array_CreateFromReals(out, NINESLICE_MODE_COUNT, modes);
    return;
  }
  if (ModeIndexOutOfRange(index)) return;
  RValue_SetReal(out, double(n->m_tileModes[index]));
}

void SetTileMode(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CNineSliceData* n = Self(self);
  if (!n) return;
  if (index != ARRAY_INDEX_NO_INDEX) {
    // One mode, stored as given: the builder treats unknown modes as single.
    if (ModeIndexOutOfRange(index)) return;
    n->m_tileModes[index] = RValue_ToInt32(value);
    n->m_rebuild = true;
    return;
  }
  if (RValue_GetKind(value) != VALUE_ARRAY || !value->pRefArray) return;
  RefArray* array = value->pRefArray;
  if (array->m_length > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to tilemode property");
    return;
  }
  if (array->m_length < NINESLICE_MODE_COUNT) {
    Runtime_Error("Array passed to tilemode property is too small - should have %d elements", NINESLICE_MODE_COUNT);
    return;
  }
  for (int32_t i = 0; i < NINESLICE_MODE_COUNT; ++i) {
    int32_t mode = RValue_ToInt32(&array->m_pElements[i]);
    if (uint32_t(mode) >= uint32_t(NINESLICE_MODE_COUNT)) {
      g_pDebugConsole->Output(
          "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
      mode = NINESLICE_STRETCH;
    }
    n->m_tileModes[i] = mode;
  }
  n->m_rebuild = true;
}

const TGObjectBase::NativeProperty kProperties[] = {
    {"left", GetBorder<&CNineSliceData::m_left>, SetBorder<&CNineSliceData::m_left>},
    {"top", GetBorder<&CNineSliceData::m_top>, SetBorder<&CNineSliceData::m_top>},
    {"right", GetBorder<&CNineSliceData::m_right>, SetBorder<&CNineSliceData::m_right>},
    {"bottom", GetBorder<&CNineSliceData::m_bottom>, SetBorder<&CNineSliceData::m_bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

}  // namespace sprite_nineslice

// ---------------------------------------------------------------------------
// The settings object

CNineSliceData::CNineSliceData() : TGObjectBase(0, VALUE_UNSET) { Bind(); }

CNineSliceData::CNineSliceData(int32_t left, int32_t top, int32_t right, int32_t bottom, bool enabled,
                               const int32_t* tileModes)
    : TGObjectBase(0, VALUE_UNSET), m_left(left), m_top(top), m_right(right), m_bottom(bottom), m_enabled(enabled) {
  if (tileModes) std::copy(tileModes, tileModes + NINESLICE_MODE_COUNT, m_tileModes);
  Bind();
}

void CNineSliceData::Bind() {
  using namespace sprite_nineslice;
  RegisterWithCollector(OBJECT_KIND_NINESLICE);
  BindNativeClass(LivePrototypeHolder(), "NineSlice", kPrototypeClassName, kProperties,
                  int32_t(std::size(kProperties)));
  g_NineSlicePrototypeSlot = g_NineSlicePrototype ? g_NineSlicePrototype->m_slot : -1;
}

CNineSliceData::~CNineSliceData() {
  MemoryManager_Free(m_pPositions);
  MemoryManager_Free(m_pTexCoords);
  m_pPositions = m_pTexCoords = nullptr;
  // Deleted by its sprite (collector off): the table slot goes too. The
  // collector gives the slot back itself before it frees an object.
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

void CNineSliceData::FreeNow() {
  FreeProps(nullptr);
  delete this;
}

void CNineSliceData::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

bool CNineSliceData::IsTiled() const {
  for (int32_t mode : m_tileModes)
    if (mode != NINESLICE_STRETCH) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The sprite's attachment and collector proxy

void Sprite_GCProxy::MarkValues() {
  if (m_pSprite && m_pSprite->m_pNineSliceData) GC_MarkObject(m_pSprite->m_pNineSliceData, false, this, false);
}

bool CSprite::IsNineSliceEnabled() const { return m_pNineSliceData && m_pNineSliceData->m_enabled; }

void CSprite::SetNineSlice(CNineSliceData* nineSlice) {
  // With the collector off nothing else frees the old object.
  if (!g_GCActive && m_pNineSliceData && m_pNineSliceData != nineSlice) delete m_pNineSliceData;
  m_pNineSliceData = nineSlice;
  if (nineSlice && g_GCActive) {
    if (!m_pProxy) m_pProxy = new Sprite_GCProxy(this);
    GC_WriteBarrier(m_pProxy, nineSlice);
  } else if (!nineSlice && m_pProxy) {
    // Released whatever the collector's state: the proxy must not outlive
    // its link to this sprite.
    m_pProxy->m_pSprite = nullptr;
    GC_RemoveFromRoot(m_pProxy);
    m_pProxy = nullptr;
  }
}

// ---------------------------------------------------------------------------
// The stretch path: 54 vertices straight into the batch

void CSprite::DrawNineSlice(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                            int32_t frame, bool stretched) {
  using namespace sprite_nineslice;
  CNineSliceData* n = m_pNineSliceData;
  if (!n) return;
  frame = NineSliceFrame(this, frame);
  // A frame without size has no layout (its origin would scale by 1 / 0).
  if (frame < 0 || m_width <= 0 || m_height <= 0 || !std::isfinite(width) || !std::isfinite(height)) return;

  if (n->IsTiled()) {
    if (n->m_rebuild || n->m_cachedWidth != width || n->m_cachedHeight != height || n->m_cachedFrame != frame ||
        n->m_cachedSprite != m_index) {
      NineSlice_BuildGeometry(n, width, height, frame, this);
    }
    NineSlice_DrawCached(n, x, y, angle, colour, alpha, this, stretched);
    return;
  }

  FrameSource src;
  if (!GetFrameSource(this, frame, &src)) return;
  const float fw = float(m_width), fh = float(m_height);
  Axis ax = FitAxis(fw, float(n->m_left), float(n->m_right), std::fabs(width));
  Axis ay = FitAxis(fh, float(n->m_top), float(n->m_bottom), std::fabs(height));

  // Columns and rows cut to the trimmed rectangle; a column cut to nothing
  // stays as a degenerate patch (all 54 vertices are always written).
  float colL[3], colR[3], colU0[3], colU1[3], rowT[3], rowB[3], rowV0[3], rowV1[3];
  for (int j = 0; j < 3; ++j) {
    float a = ax.s[j], b = ax.s[j + 1], p = ax.d[j], q = ax.d[j + 1];
    if (!ClipSpan(src.trimLeft, src.trimRight, &a, &b, &p, &q)) {
      a = b = std::clamp(a, src.trimLeft, std::max(src.trimLeft, src.trimRight));
      q = p;
    }
    colL[j] = p;
    colR[j] = q;
    colU0[j] = src.U(a);
    colU1[j] = src.U(b);
    a = ay.s[j], b = ay.s[j + 1], p = ay.d[j], q = ay.d[j + 1];
    if (!ClipSpan(src.trimTop, src.trimBottom, &a, &b, &p, &q)) {
      a = b = std::clamp(a, src.trimTop, std::max(src.trimTop, src.trimBottom));
      q = p;
    }
    rowT[j] = p;
    rowB[j] = q;
    rowV0[j] = src.V(a);
    rowV1[j] = src.V(b);
  }

  const float sx = Sign(width), sy = Sign(height);
  const float ox = stretched ? 0.0f : std::fabs(width) / fw * float(m_xOrigin) * sx;
  const float oy = stretched ? 0.0f : std::fabs(height) / fh * float(m_yOrigin) * sy;
  const Placement place(x, y, ox, oy, angle);
  const uint32_t c = ColourWord(colour, alpha);
  const float z = Graphics_GetDrawDepth();
  const int* order = (sx == sy) ? kSameSignOrder : kMirroredOrder;

  auto* v = reinterpret_cast<TexVertex*>(
      VertexBuilder_AllocVerts(ePrim_TriangleList, src.texture->texture, eVertexFormat_TexColour, 54));
  if (!v) return;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const float px[2] = {colL[col] * sx, colR[col] * sx};
      const float py[2] = {rowT[row] * sy, rowB[row] * sy};
      const float pu[2] = {colU0[col], colU1[col]};
      const float pv[2] = {rowV0[row], rowV1[row]};
      for (int i = 0; i < 6; ++i, ++v) {
        const int corner = order[i];
        const int cx = corner & 1, cy = corner >> 1;
        place.Place(px[cx], py[cy], &v->x, &v->y);
        v->z = z;
        v->u = pu[cx];
        v->v = pv[cy];
        v->colour = c;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Cached tiled geometry

void NineSlice_AddVertex(CNineSliceData* data, float x, float y, float u, float v) {
  if (data->m_vertexCount == data->m_vertexCapacity) {
    const int64_t grown = data->m_vertexCapacity > 0 ? int64_t(data->m_vertexCapacity) * 2 : 1;
    if (grown > INT32_MAX / int64_t(sizeof(NineSlicePoint))) return;
    const size_t bytes = size_t(grown) * sizeof(NineSlicePoint);
    void* positions = MemoryManager_ReallocArray(data->m_pPositions, bytes);
    if (!positions) return;
    data->m_pPositions = static_cast<NineSlicePoint*>(positions);
    void* coords = MemoryManager_ReallocArray(data->m_pTexCoords, bytes);
    if (!coords) return;
    data->m_pTexCoords = static_cast<NineSlicePoint*>(coords);
    data->m_vertexCapacity = int32_t(grown);
  }
  data->m_pPositions[data->m_vertexCount] = NineSlicePoint{x, y};
  data->m_pTexCoords[data->m_vertexCount] = NineSlicePoint{u, v};
  ++data->m_vertexCount;
}

namespace sprite_nineslice {

// Appends one quad (six vertices) of the layout, mirrored by the signs.
void AddQuad(CNineSliceData* data, const LayoutQuad& q, float sx, float sy) {
  const int* order = (sx == sy) ? kSameSignOrder : kMirroredOrder;
  const float px[2] = {q.left * sx, q.right * sx};
  const float py[2] = {q.top * sy, q.bottom * sy};
  const float pu[2] = {q.ul, q.ur};
  const float pv[2] = {q.vt, q.vb};
  for (int i = 0; i < 6; ++i) {
    const int cx = order[i] & 1, cy = order[i] >> 1;
    NineSlice_AddVertex(data, px[cx], py[cy], pu[cx], pv[cy]);
  }
}

// One axis of a tile: the destination span it covers and the texture
// coordinates of its two ends, or false when nothing of it shows.
struct TileSpan {
  float d0, d1;  // destination, d0 < d1
  float t0, t1;  // texture coordinate at d0 and at d1
};

// Tile k of a patch whose source is [a, b] (b > a) and whose destination
// starts at `start` and ends at `end`: one frame pixel per destination unit,
// cut at `end` and to the trimmed span [lo, hi]; `flip` mirrors the tile.
bool TileOf(float a, float b, float start, float end, int64_t k, bool flip, float lo, float hi,
            float (FrameSource::*coord)(float) const, const FrameSource& src, TileSpan* out) {
  const float size = b - a;
  const float x = start + float(k) * size;
  const float len = std::min(size, end - x);
  if (!(len > 0)) return false;
  // The source shown: [a, a + len] upright, [b - len, b] mirrored.
  const float s0 = std::max(flip ? b - len : a, lo);
  const float s1 = std::min(flip ? b : a + len, hi);
  if (!(s1 > s0)) return false;
  if (!flip) {
    out->d0 = x + (s0 - a);
    out->d1 = x + (s1 - a);
    out->t0 = (src.*coord)(s0);
    out->t1 = (src.*coord)(s1);
  } else {
    out->d0 = x + (b - s1);
    out->d1 = x + (b - s0);
    out->t0 = (src.*coord)(s1);
    out->t1 = (src.*coord)(s0);
  }
  return true;
}

// The tile count of a destination span for a source tile size.
int64_t TileCount(float dest, float size) {
  const double n = std::ceil(double(dest) / double(size));
  if (!(n > 0)) return 0;
  return n > double(kMaxTilesPerPatch) ? kMaxTilesPerPatch + 1 : int64_t(n);
}

// Writes n cached vertices placed, coloured and at depth z. The unturned
// loop is the common one (panels on screen): a plain offset, kept free of
// the turn's branch so the compiler can vectorise it.
void ReplayRun(TexVertex* __restrict out, const NineSlicePoint* __restrict pos, const NineSlicePoint* __restrict uv,
               int32_t n, const Placement& place, uint32_t colour, float z) {
  if (!place.turned) {
    const float dx = place.x - place.ox, dy = place.y - place.oy;
    int32_t i = 0;
#if defined(__SSE2__)
    // Two vertices (48 bytes) per step as three 16-byte stores: (u0 v0 c x0),
    // (y0 z u1 v1), (c x1 y1 z).
    float cz[2];
    std::memcpy(&cz[0], &colour, 4);
    cz[1] = z;
    const __m128 k = _mm_setr_ps(cz[0], cz[1], cz[0], cz[1]);
    const __m128 d = _mm_setr_ps(dx, dy, dx, dy);
    for (; i + 2 <= n; i += 2) {
      const __m128 p = _mm_add_ps(_mm_loadu_ps(&pos[i].x), d);  // x0 y0 x1 y1
      const __m128 t = _mm_loadu_ps(&uv[i].x);                   // u0 v0 u1 v1
      const __m128 lo = _mm_unpacklo_ps(k, p);                   // c x0 z y0
      const __m128 hi = _mm_unpackhi_ps(p, k);                   // x1 c y1 z
      float* o = &out[i].u;
      _mm_storeu_ps(o, _mm_movelh_ps(t, lo));
      _mm_storeu_ps(o + 4, _mm_shuffle_ps(lo, t, _MM_SHUFFLE(3, 2, 2, 3)));
      _mm_storeu_ps(o + 8, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 2, 0, 1)));
    }
#endif
    for (; i < n; ++i) out[i] = TexVertex{uv[i].x, uv[i].y, colour, pos[i].x + dx, pos[i].y + dy, z};
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    out[i].u = uv[i].x;
    out[i].v = uv[i].y;
    out[i].colour = colour;
    place.Place(pos[i].x, pos[i].y, &out[i].x, &out[i].y);
    out[i].z = z;
  }
}

}  // namespace sprite_nineslice

void NineSlice_BuildGeometry(CNineSliceData* data, float width, float height, int32_t frame, CSprite* sprite) {
  using namespace sprite_nineslice;
  data->m_cachedWidth = width;
  data->m_cachedHeight = height;
  data->m_cachedFrame = frame;
  data->m_cachedSprite = sprite->m_index;
  data->m_vertexCount = 0;
  data->m_originX = data->m_originY = 0;
  FrameSource src;
  // Without its texture the layout cannot be built: it stays marked, so the
  // first draw after the page arrives builds it. A layout built over a lent
  // fallback is drawn, and built again once the page itself is there.
  data->m_rebuild = true;
  if (sprite->m_width <= 0 || sprite->m_height <= 0 || !GetFrameSource(sprite, frame, &src)) return;
  data->m_rebuild = src.texture->borrowed != 0;

  const float fw = float(sprite->m_width), fh = float(sprite->m_height);
  const float sx = Sign(width), sy = Sign(height);
  const float dw = std::fabs(width), dh = std::fabs(height);
  data->m_originX = dw / fw * float(sprite->m_xOrigin) * sx;
  data->m_originY = dh / fh * float(sprite->m_yOrigin) * sy;
  const Axis ax = FitAxis(fw, float(data->m_left), float(data->m_right), dw);
  const Axis ay = FitAxis(fh, float(data->m_top), float(data->m_bottom), dh);
  // Tile mode of each patch, row by row: corners always stretch.
  const int32_t* m = data->m_tileModes;
  const int32_t modes[9] = {NINESLICE_STRETCH,     m[NINESLICE_TOP],    NINESLICE_STRETCH,
                            m[NINESLICE_LEFT],     m[NINESLICE_CENTRE], m[NINESLICE_RIGHT],
                            NINESLICE_STRETCH,     m[NINESLICE_BOTTOM], NINESLICE_STRETCH};

  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int32_t mode = modes[row * 3 + col];
      float a = ax.s[col], b = ax.s[col + 1], p = ax.d[col], q = ax.d[col + 1];
      float c = ay.s[row], d = ay.s[row + 1], r = ay.d[row], t = ay.d[row + 1];
      if (mode == NINESLICE_HIDDEN || !(b > a) || !(d > c)) continue;
      if (b <= src.trimLeft || d <= src.trimTop) continue;

      if (mode == NINESLICE_STRETCH) {
        if (!ClipSpan(src.trimLeft, src.trimRight, &a, &b, &p, &q)) continue;
        if (!ClipSpan(src.trimTop, src.trimBottom, &c, &d, &r, &t)) continue;
        AddQuad(data, LayoutQuad{p, r, q, t, src.U(a), src.V(c), src.U(b), src.V(d)}, sx, sy);
        continue;
      }
      const bool repeats = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
      const int64_t columns = repeats ? TileCount(q - p, b - a) : 1;
      const int64_t rows = repeats ? TileCount(t - r, d - c) : 1;
      if (columns * rows > kMaxTilesPerPatch) continue;
      for (int64_t i = 0; i < rows; ++i) {
        TileSpan vy;
        const bool flipY = mode == NINESLICE_MIRROR && (i & 1);
        if (!TileOf(c, d, r, t, i, flipY, src.trimTop, src.trimBottom, &FrameSource::V, src, &vy)) continue;
        for (int64_t k = 0; k < columns; ++k) {
          TileSpan hx;
          const bool flipX = mode == NINESLICE_MIRROR && (k & 1);
          if (!TileOf(a, b, p, q, k, flipX, src.trimLeft, src.trimRight, &FrameSource::U, src, &hx)) continue;
          AddQuad(data, LayoutQuad{hx.d0, vy.d0, hx.d1, vy.d1, hx.t0, vy.t0, hx.t1, vy.t1}, sx, sy);
        }
      }
    }
  }
}

void NineSlice_DrawCached(CNineSliceData* data, float x, float y, float angle, uint32_t colour, float alpha,
                          CSprite* sprite, bool stretched) {
  using namespace sprite_nineslice;
  FrameSource src;
  if (!GetFrameSource(sprite, data->m_cachedFrame, &src)) return;
  const uint32_t c = ColourWord(colour, alpha);
  const float z = Graphics_GetDrawDepth();
  const Placement place(x, y, stretched ? 0.0f : data->m_originX, stretched ? 0.0f : data->m_originY, angle);
  const int32_t perBatch = std::max(VertexBuilder_MaxVerts() / 3, 1) * 3;
  const NineSlicePoint* pos = data->m_pPositions;
  const NineSlicePoint* uv = data->m_pTexCoords;
  // Whole triangles only: a cache cut short by a failed allocation drops its
  // last partial triangle.
  int32_t left = data->m_vertexCount - data->m_vertexCount % 3;
  while (left > 0) {
    const int32_t n = std::min(left, perBatch);
    auto* v = reinterpret_cast<TexVertex*>(
        VertexBuilder_AllocVerts(ePrim_TriangleList, src.texture->texture, eVertexFormat_TexColour, n));
    if (!v) return;
    ReplayRun(v, pos, uv, n, place, c, z);
    pos += n;
    uv += n;
    left -= n;
  }
}
