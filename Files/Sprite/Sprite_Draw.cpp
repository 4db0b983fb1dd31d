// The sprite draws: each chooses the frame, culls against the view and hands
// the frame to the component that owns the sprite's kind (the textured quads
// of Draw_Quad.h, the nine-slice layout, the vector or skeleton draw).
// Nothing here builds vertices.
#include <algorithm>
#include <cmath>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_View.h"
#include "Draw/Draw_Quad.h"
#include "Renderer/Renderer_Matrix.h"
#include "Object/Object_Instance.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Sprite/Sprite_Class.h"

// Null except while DrawInstanceSkeleton runs its draw. It borrows the instance and owns nothing.
CInstance* g_SkeletonOwner = nullptr;
bool g_SwfAntiAlias = false;
float g_SwfAntiAliasLevel = 1.0f;
bool g_SkeletonBlendModes = false;

// Named, not anonymous: the engine's sources share compile batches.
namespace sprite_draw {

// The two sprite-draw sections (category kProfilerCategory_Engine).
constexpr int kProfilerId_SpriteDraw = kProfilerSection_SpriteDraw;
constexpr int kProfilerId_SpriteDrawSimple = kProfilerSection_SpriteDrawSimple;

// Degrees to the quads' radians, in single precision and in this order.
float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }
constexpr uint32_t kWhite = 0xFFFFFFFFu;  // the untransformed draws' "all bits set"

constexpr const char* kNineSliceRefused =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

// The failure lines: 0 is the transformed draw's unnumbered line.
void ReportFailure(const CSprite* sprite, int number) {
  // A null name is replaced because passing null to %s is undefined.
  const char* name = sprite->m_pName ? sprite->m_pName : "";
  if (number == 0) {
    g_pDebugConsole->Output("Error attempting to draw sprite %s\n", name);
  } else {
    g_pDebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name);
  }
}

// Which line a draw prints when its page entry or its texture slot fails.
struct FailureLines {
  // Brace order is entry, then slot, so kSimpleLines{7, 6} prints 7 for a page entry and 6 for a
  // texture slot. The printed number therefore identifies both the draw and the path that failed.
  int entry;
  int slot;
};
constexpr FailureLines kSpriteDrawLines{0, 0};
constexpr FailureLines kInstanceLines{3, 4};
constexpr FailureLines kSimpleLines{7, 6};
constexpr FailureLines kInstanceSimpleLines{9, 8};
constexpr FailureLines kStretchedLines{10, 11};
constexpr FailureLines kPartLines{12, 13};
constexpr FailureLines kGeneralLines{14, 15};
constexpr FailureLines kTiledLines{16, 17};
// A single number is enough because DrawPos has no texture-slot path.
constexpr int kPosEntryLine = 5;

bool IsNineSlice(const CSprite* sprite) {
  return sprite->m_type == SPRITE_TYPE_BITMAP && sprite->IsNineSliceEnabled();
}

// Frames are drawn from the page-entry list when it exists, else from the
// texture slots.
bool UsesPageEntries(const CSprite* sprite) { return !sprite->m_ppTPE.empty(); }
// Casting to size_t turns a negative frame into a huge value, so one comparison rejects both ends
// of the range. The null result goes into the quad call, whose false return is what prints the
// failure line.
TexturePageEntry* EntryOf(const CSprite* sprite, int32_t frame) {
  return static_cast<size_t>(frame) < sprite->m_ppTPE.size() ? sprite->m_ppTPE[size_t(frame)] : nullptr;
}
// Same one-sided bounds test as EntryOf, with -1 standing for no slot.
int32_t SlotOf(const CSprite* sprite, int32_t frame) {
  return static_cast<size_t>(frame) < sprite->m_textures.size() ? sprite->m_textures[size_t(frame)] : -1;
}

// A skeleton sprite bypasses the radius test even with culling on, so its instance draws reach
// DrawInstanceSkeleton wherever the instance stands.
bool SkipsCulling(const CSprite* sprite) { return g_NoCulling || sprite->m_type == SPRITE_TYPE_SKELETON; }

// The larger scaled radius covers both axes: radius 10 at scales -3 and 2 gives 30. The absolute
// values matter, since a negative radius would make the limit in IsVisible positive and cull
// sprites that are in view.
float ScaledCullRadius(const CSprite* sprite, float xscale, float yscale) {
  const float r = static_cast<float>(sprite->m_cullRadius);
  return std::max(std::fabs(r * xscale), std::fabs(r * yscale));
}

// The transformed hand-over shared by SpriteDraw and DrawInstance; the
// skeleton gets `skeletonFrame`, every other kind the wrapped `frame`.
void DrawTransformed(CSprite* sprite, int32_t frame, float skeletonFrame, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, float alpha, FailureLines lines) {
  // Vector and skeleton sprites leave here with the angle still in degrees. The skeleton also gets
  // the raw frame with its fraction, not the wrapped integer.
  switch (sprite->m_type) {
    case SPRITE_TYPE_VECTOR:
      sprite->DrawVector(frame, float(sprite->m_xOrigin), float(sprite->m_yOrigin), x, y, xscale, yscale, angle,
                         colour, alpha);
      return;
    case SPRITE_TYPE_SKELETON:
      SkeletonSprite_Draw(sprite, skeletonFrame, x, y, xscale, yscale, angle, colour, alpha);
      return;
    default: break;
  }
  // The nine-slice layout takes a target size in place of a scale, so a 32 wide sprite at xscale 2
  // is passed as 64. Its angle stays in degrees too.
  if (sprite->IsNineSliceEnabled()) {
    sprite->DrawNineSlice(x, y, float(sprite->m_width) * xscale, float(sprite->m_height) * yscale, angle, colour,
                          alpha, frame, false);
    return;
  }
  // Only the quad calls below take radians, so the conversion must stay after the returns above.
  const float radians = Radians(angle);
  const float xo = float(sprite->m_xOrigin), yo = float(sprite->m_yOrigin);
  if (UsesPageEntries(sprite)) {
    if (!TPE_DrawExt(EntryOf(sprite, frame), xo, yo, x, y, xscale, yscale, radians, colour, alpha)) {
      ReportFailure(sprite, lines.entry);
    }
  } else if (!Texture_DrawExt(SlotOf(sprite, frame), xo, yo, x, y, xscale, yscale, radians, colour, alpha)) {
    ReportFailure(sprite, lines.slot);
  }
}

// The untransformed hand-over shared by SpriteDrawSimple and
// DrawInstanceSimple: white, alpha 1 (the quads take the draw alpha).
void DrawUntransformed(CSprite* sprite, int32_t frame, float skeletonFrame, int32_t nineSliceFrame, float x,
                       float y, FailureLines lines) {
  switch (sprite->m_type) {
    case SPRITE_TYPE_VECTOR:
      sprite->DrawVector(frame, float(sprite->m_xOrigin), float(sprite->m_yOrigin), x, y, 1, 1, 0, kWhite, 1);
      return;
    case SPRITE_TYPE_SKELETON: SkeletonSprite_Draw(sprite, skeletonFrame, x, y, 1, 1, 0, kWhite, 1); return;
    default: break;
  }
  // The nine-slice layout has its own frame argument because DrawInstanceSimple wraps a negative
  // index differently for it than for the quads.
  if (sprite->IsNineSliceEnabled()) {
    sprite->DrawNineSlice(x, y, float(sprite->m_width), float(sprite->m_height), 0, kWhite, 1, nineSliceFrame,
                          false);
    return;
  }
  // With no scale or rotation the origin is a plain offset: x 100 with an x origin of 16 puts the
  // left edge at 84.
  const float left = x - float(sprite->m_xOrigin), top = y - float(sprite->m_yOrigin);
  if (UsesPageEntries(sprite)) {
    if (!TPE_Draw(EntryOf(sprite, frame), left, top)) ReportFailure(sprite, lines.entry);
  } else if (!Texture_Draw(SlotOf(sprite, frame), left, top)) {
    ReportFailure(sprite, lines.slot);
  }
}

// A skeleton sprite drawn for an instance: the pending frame advance is
// added (and used up) and the instance owns the draw while it runs.
void DrawInstanceSkeleton(CSprite* sprite, CInstance* instance, float imageIndex, float x, float y, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha) {
  // An image index of 2 with a pending advance of 0.25 draws at 2.25. The sum is not wrapped to
  // the frame count here.
  const float frame = imageIndex + instance->m_skeletonFrameAdvance;
  // Cleared so that a second draw of the instance does not add the same advance again.
  instance->m_skeletonFrameAdvance = 0;
  g_SkeletonOwner = instance;
  SkeletonSprite_Draw(sprite, frame, x, y, xscale, yscale, angle, colour, alpha);
  // Must be reset, or a later skeleton draw through SpriteDraw, which has no instance, would still
  // see this one as owner.
  g_SkeletonOwner = nullptr;
}

}  // namespace sprite_draw

using namespace sprite_draw;

// ---------------------------------------------------------------------------
// Culling

bool CSprite::IsVisible(float x, float y, float radius) const {
  // Tests a sphere around the point against the six view planes. The centre is moved by the world
  // matrix and the radius is grown by its scale, so the caller passes both in untransformed units.
  const float* m = GR_D3D_GetMatrixPtr(eMatrix_World);
  // Each sum is the squared length of the coefficients that produce one output axis. The largest
  // becomes the radius scale, so one square root does for all three.
  const float c0 = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
  const float c1 = m[1] * m[1] + m[5] * m[5] + m[9] * m[9];
  const float c2 = m[2] * m[2] + m[6] * m[6] + m[10] * m[10];
  const float scale = std::sqrt(std::max({c0, c1, c2}));
  // The sprite has no z of its own, so the current draw depth must be set before the cull for the
  // test to match the draw.
  const float z = Graphics_GetDrawDepth();
  const float px = x * m[0] + y * m[4] + z * m[8] + m[12];
  const float py = x * m[1] + y * m[5] + z * m[9] + m[13];
  const float pz = x * m[2] + y * m[6] + z * m[10] + m[14];
  // The centre may lie outside a plane by up to the scaled radius. With a world scale of 2 and
  // radius 10 the limit is -20: a plane value of -15 is kept and -25 is culled.
  const float limit = -(scale * radius);
  const FrustumPlane* planes = GR_GetFrustumPlanes();
  for (int i = 0; i < 6; ++i) {
    const FrustumPlane& p = planes[i];
    // One plane with the whole sphere behind it is enough to reject. A NaN position fails this
    // comparison for each plane and so counts as visible.
    if (p.a * px + p.b * py + p.c * pz + p.d < limit) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The transformed and untransformed draws

void SpriteDraw(CSprite* sprite, float frameArg, float x, float y, float xscale, float yscale, float angle,
                uint32_t colour, float alpha) {
  if (!sprite || sprite->m_numb <= 0) return;
  // Has to precede the wrap, which would lose the sign. Without an internal sequence, a negative
  // frame goes on to be wrapped.
  if (sprite->HasInternalSequence() && frameArg < 0) return;
  ProfilerScope profiler(kProfilerCategory_Engine, kProfilerId_SpriteDraw);
  // Flooring first makes -0.5 enter the wrap as -1. SpriteDrawSimple passes its frame unfloored,
  // so the two can choose different frames for negative fractions.
  const int32_t frame = Double_WrapToFrame(std::floor(double(frameArg)), sprite->m_numb);
  if (!SkipsCulling(sprite) && !sprite->IsVisible(x, y, ScaledCullRadius(sprite, xscale, yscale))) return;
  DrawTransformed(sprite, frame, frameArg, x, y, xscale, yscale, angle, colour, alpha, kSpriteDrawLines);
}

void SpriteDrawSimple(CSprite* sprite, float frameArg, float x, float y) {
  if (!sprite) return;
  ProfilerScope profiler(kProfilerCategory_Engine, kProfilerId_SpriteDrawSimple);
  if (sprite->m_numb <= 0) return;
  if (sprite->HasInternalSequence() && frameArg < 0) return;
  const int32_t wrapped = Double_WrapToFrame(frameArg, sprite->m_numb);
  // The -1 is a filler: the skeleton branch of DrawUntransformed reads frameArg and ignores this
  // value.
  const int32_t frame = sprite->m_type == SPRITE_TYPE_SKELETON ? -1 : wrapped;
  if (!SkipsCulling(sprite) && !sprite->IsVisible(x, y, float(sprite->m_cullRadius))) return;
  DrawUntransformed(sprite, frame, frameArg, wrapped, x, y, kSimpleLines);
}

void CSprite::DrawInstance(CInstance* instance) {
  if (!instance || m_numb <= 0) return;
  ProfilerScope profiler(kProfilerCategory_Engine, kProfilerId_SpriteDraw);
  const float x = instance->x, y = instance->y;
  const float xscale = instance->image_xscale, yscale = instance->image_yscale;
  const float angle = instance->image_angle;
  const uint32_t colour = instance->image_blend;
  const float alpha = instance->image_alpha;
  // Culling comes before the image index is fetched, so an instance out of view costs no service
  // call.
  if (!SkipsCulling(this) && !IsVisible(x, y, ScaledCullRadius(this, xscale, yscale))) return;
  const float imageIndex = Run_Services().Instance_GetImageIndex(instance);
  // Skeletons leave before the wrap because they need the fractional index and the instance's
  // pending advance. The skeleton case in DrawTransformed is thus reached from SpriteDraw alone.
  if (m_type == SPRITE_TYPE_SKELETON) {
    DrawInstanceSkeleton(this, instance, imageIndex, x, y, xscale, yscale, angle, colour, alpha);
    return;
  }
  const int32_t frame = Double_WrapToFrame(imageIndex, m_numb);
  DrawTransformed(this, frame, imageIndex, x, y, xscale, yscale, angle, colour, alpha, kInstanceLines);
}

void CSprite::DrawInstanceSimple(CInstance* instance) {
  if (!instance) return;
  ProfilerScope profiler(kProfilerCategory_Engine, kProfilerId_SpriteDrawSimple);
  const float x = instance->x, y = instance->y;
  // Only the position is read from the instance. Its scale, angle, blend and alpha are ignored, so
  // the cull radius is used unscaled.
  if (!SkipsCulling(this) && !IsVisible(x, y, float(m_cullRadius))) return;
  if (m_numb <= 0) return;
  const float imageIndex = Run_Services().Instance_GetImageIndex(instance);
  if (m_type == SPRITE_TYPE_SKELETON) {
    DrawInstanceSkeleton(this, instance, imageIndex, x, y, 1, 1, 0, kWhite, 1);
    return;
  }
  const int32_t frame = Double_WrapToFrame(imageIndex, m_numb);
  // The nine-slice frame wraps the index as a float first, so -0.5 of four
  // frames is 3.5, frame 3 (the quads' frame above is 0).
  double wrapped = std::fmod(double(imageIndex), double(m_numb));
  // fmod keeps the sign of the index, so -5.5 of four frames gives -1.5, and adding 4 gives 2.5,
  // frame 2.
  if (wrapped < 0) wrapped += m_numb;
  // Wrapped once more because a tiny negative remainder plus m_numb can round to m_numb itself,
  // one past the last frame.
  const int32_t nineSliceFrame = Double_WrapToFrame(wrapped, m_numb);
  DrawUntransformed(this, frame, imageIndex, nineSliceFrame, x, y, kInstanceSimpleLines);
}

// ---------------------------------------------------------------------------
// Stretched, part, general, four-corner and tiled draws

void CSprite::DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour,
                            float alpha) {
  // Written as !(width > 0) so that NaN is refused along with zero and negative sizes. The m_width
  // and m_height tests protect the divisions below.
  if (m_numb <= 0 || !(width > 0) || !(height > 0) || m_width <= 0 || m_height <= 0) return;
  if (HasInternalSequence() && frame < 0) return;
  if (m_type != SPRITE_TYPE_BITMAP && m_type != SPRITE_TYPE_VECTOR) return;
  frame = WrapFrame(frame);
  // A 32 wide sprite stretched to 96 gets an xscale of 3.
  const float xscale = width / float(m_width), yscale = height / float(m_height);
  if (m_type == SPRITE_TYPE_VECTOR) {
    // The origin is passed as 0, 0, so x and y place the top left corner of the stretched area and
    // the sprite's own origin has no effect.
    DrawVector(frame, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
    return;
  }
  if (IsNineSliceEnabled()) {
    // Takes the requested size directly. The final argument is true here and false in the other
    // nine-slice draws.
    DrawNineSlice(x, y, width, height, 0, colour, alpha, frame, true);
    return;
  }
  if (UsesPageEntries(this)) {
    if (!TPE_DrawExt(EntryOf(this, frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha)) {
      ReportFailure(this, kStretchedLines.entry);
    }
  } else if (!Texture_DrawExt(SlotOf(this, frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha)) {
    ReportFailure(this, kStretchedLines.slot);
  }
}

void CSprite::DrawPart(int32_t frame, int32_t left, int32_t top, int32_t width, int32_t height, float x, float y,
                       float xscale, float yscale, uint32_t colour, float alpha) {
  if (m_numb <= 0 || m_type != SPRITE_TYPE_BITMAP) return;
  if (HasInternalSequence() && frame < 0) return;
  if (IsNineSlice(this)) {
    // Raised before the frame is wrapped or any quad is drawn, so a refused call leaves nothing on
    // screen.
    Runtime_Error("%s", kNineSliceRefused);
    return;
  }
  frame = WrapFrame(frame);
  const float l = float(left), t = float(top), w = float(width), h = float(height);
  if (UsesPageEntries(this)) {
    // The 0 after yscale is the angle: a part can be scaled and tinted but not rotated.
    if (!TPE_DrawPart(EntryOf(this, frame), l, t, w, h, x, y, xscale, yscale, 0, colour, alpha)) {
      ReportFailure(this, kPartLines.entry);
    }
  } else if (!Texture_DrawPart(SlotOf(this, frame), l, t, w, h, x, y, xscale, yscale, 0, colour, alpha)) {
    ReportFailure(this, kPartLines.slot);
  }
}

void CSprite::DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint32_t c4, float alpha) {
  if (m_numb <= 0 || m_type != SPRITE_TYPE_BITMAP) return;
  if (HasInternalSequence() && frame < 0) return;
  const float radians = Radians(angle);
  // Reads the flag directly instead of calling SkipsCulling, since the type test above has already
  // ruled out skeletons.
  if (!g_NoCulling) {
    // The drawn part as a circle: its centre and half its diagonal.
    const float w = width * xscale, h = height * yscale;
    // Rotates the half-size vector about x, y, with positive angles turning upwards on a y-down
    // screen. A 40 by 20 part at 90 degrees has its centre at x + 10, y - 20 and a radius of about
    // 22.4.
    const float c = std::cos(radians), s = std::sin(radians);
    const float cx = x + (w * c + h * s) / 2, cy = y + (h * c - w * s) / 2;
    if (!IsVisible(cx, cy, std::sqrt(w * w + h * h) / 2)) return;
  }
  // Comes after the cull, so a nine-slice sprite out of view returns quietly and raises the error
  // only when it would be seen.
  if (IsNineSliceEnabled()) {
    Runtime_Error("%s", kNineSliceRefused);
    return;
  }
  frame = WrapFrame(frame);
  if (UsesPageEntries(this)) {
    if (!TPE_DrawGeneral(EntryOf(this, frame), left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3,
                         c4, alpha)) {
      ReportFailure(this, kGeneralLines.entry);
    }
  } else if (!Texture_DrawGeneral(SlotOf(this, frame), left, top, width, height, x, y, xscale, yscale, radians, c1,
                                  c2, c3, c4, alpha)) {
    ReportFailure(this, kGeneralLines.slot);
  }
}

void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
  if (m_numb <= 0 || m_type != SPRITE_TYPE_BITMAP) return;
  if (HasInternalSequence() && frame < 0) return;
  if (IsNineSliceEnabled()) {
    Runtime_Error("%s", kNineSliceRefused);
    return;
  }
  // The four-corner draw works on page entries alone; a sprite held in texture slots returns with
  // no failure line.
  if (!UsesPageEntries(this)) return;
  if (!TPE_DrawPos(EntryOf(this, WrapFrame(frame)), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) {
    ReportFailure(this, kPosEntryLine);
  }
}

void CSprite::DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                        float left, float top, float width, float height, uint32_t colour, float alpha) {
  if (m_numb <= 0) return;
  if (HasInternalSequence() && frame < 0) return;
  frame = WrapFrame(frame);
  // Vector sprites are repeated tile by tile in DrawVectorTiled, while bitmaps hand the whole area
  // to one tiled quad call.
  if (m_type == SPRITE_TYPE_VECTOR) {
    DrawVectorTiled(frame, x, y, xscale, yscale, tileX, tileY, left, top, width, height, colour, alpha);
    return;
  }
  if (m_type != SPRITE_TYPE_BITMAP) return;
  if (IsNineSliceEnabled()) {
    Runtime_Error("%s", kNineSliceRefused);
    return;
  }
  const float xo = float(m_xOrigin), yo = float(m_yOrigin);
  if (UsesPageEntries(this)) {
    if (!TPE_DrawTiled(EntryOf(this, frame), xo, yo, x, y, xscale, yscale, tileX, tileY, left, top, width, height,
                       colour, alpha)) {
      ReportFailure(this, kTiledLines.entry);
    }
  } else if (!Texture_DrawTiled(SlotOf(this, frame), xo, yo, x, y, xscale, yscale, tileX, tileY, left, top, width,
                                height, colour, alpha)) {
    ReportFailure(this, kTiledLines.slot);
  }
}

void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                              float left, float top, float width, float height, uint32_t colour, float alpha) {
  // A zero scale gives tiles of no size, which could never fill the area.
  if (xscale == 0 || yscale == 0) return;
  // One axis: the start of the first tile at or before the area's start
  // (the given coordinate itself when the axis is not tiled) and the count.
  struct Axis {
    // Where the origin of the first tile goes, not its edge, because DrawVector is given the
    // origin separately.
    float start;
    float step;
    int32_t count;
  };
  auto axis = [](bool tiled, float pos, float scale, int32_t size, int32_t origin, float areaStart,
                 float areaSize) -> Axis {
    // The spacing stays positive for mirrored tiles: size 32 at scale -2 steps by 64.
    const float step = std::fabs(scale) * float(size);
    if (!tiled) return Axis{pos, step, 1};
    // Distance from the tile's low edge to its origin. Origin 8 at scale -2 gives -16, and adding
    // the step of 64 gives 48, since a mirrored tile has its origin near the far side.
    float o = float(origin) * scale;
    if (o < 0) o += step;
    // The low edge of the tile at pos, relative to the area's start.
    float c = pos - areaStart - o;
    // Brings the edge into 0 up to step. The inner fmod can be negative, so -10 with step 32
    // becomes 22; the outer one turns a sum that rounds up to step back into 0.
    if (step > 0 && (c < 0 || c >= step)) c = std::fmod(std::fmod(c, step) + step, step);
    // Steps back one tile unless an edge falls exactly on the area's start. For pos 100, size 32,
    // origin 8 and an area from 0, c goes from 92 to 28, so start is 4 and the edge lies at -4.
    const float start = o + areaStart + (c > 0 ? c - step : c);
    // The extra tile makes up for the first one starting early. An area of 320 with step 32 gives
    // 11 tiles; from -4 they reach 348, where 10 would stop at 316.
    const double columns = step > 0 ? std::ceil(double(areaSize) / step) + 1 : 1;
    // A step of a fraction of a pixel over a wide area would be millions of
    // draws; no view shows more tiles than this.
    // An area of no defined size (NaN) draws one tile.
    return Axis{start, step, std::clamp(Double_SaturateToInt32(columns), 1, 65536)};
  };
  const Axis h = axis(tileX, x, xscale, m_width, m_xOrigin, left, width);
  const Axis v = axis(tileY, y, yscale, m_height, m_yOrigin, top, height);
  for (int32_t i = 0; i < v.count; ++i) {
    for (int32_t j = 0; j < h.count; ++j) {
      // Each position is multiplied out from the start, so rounding does not build up across a
      // long row. The signed scales are passed on, which keeps mirrored tiles mirrored.
      DrawVector(frame, float(m_xOrigin), float(m_yOrigin), h.start + float(j) * h.step, v.start + float(i) * v.step,
                 xscale, yscale, 0, colour, alpha);
    }
  }
}
