// Precise mask collision (see Object_Precise.h).
//
// Every kernel maps its samples through one PreciseMaskSide per mask, so the
// limits, the reference point and the inverse mapping exist once; the tile
// kernel uses the same side. Loops run on integer counters (a float counter
// stops advancing past 2^24), and a sample whose mask coordinates are not
// finite, or do not fit an integer, is never solid.
//
// Sections: mask sides; regions; two instances; point, rectangle, line and
// ellipse.
#include "Object/Object_Precise.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Operators.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Sprite/Sprite_Class.h"

// ---------------------------------------------------------------------------
// Mask sides

bool PreciseCollision_MaskBit(const CSprite* sprite, int32_t px, int32_t py, const uint8_t* mask) {
  if (!mask) return true;
  if (!sprite || px < 0 || py < 0 || px >= sprite->m_width || py >= sprite->m_height) return false;
  const int64_t stride = (static_cast<int64_t>(sprite->m_width) + 7) / 8;
  const uint8_t byte = mask[py * stride + px / 8];
  return (byte & (0x80u >> (px & 7))) != 0;
}

bool PreciseMaskSide::Init(const CSprite* s, int32_t frame, float x, float y, float sx, float sy, float angle) {
  sprite = s;
  mask = s ? s->GetFrameMask(frame) : nullptr;
  limitLeft = limitTop = limitRight = limitBottom = 0;
  originX = originY = 0;
  if (s) {
    limitLeft = s->m_bboxLeft;
    limitTop = s->m_bboxTop;
    limitRight = s->m_bboxRight + 1;
    limitBottom = s->m_bboxBottom + 1;
    if (s->m_collisionKind == SPRITE_COLLISION_PRECISE) {
      // A precise sprite's stored box may reach past its frame; its mask
      // does not.
      limitLeft = std::max(limitLeft, 0.0f);
      limitTop = std::max(limitTop, 0.0f);
      limitRight = std::min(limitRight, static_cast<float>(s->m_width));
      limitBottom = std::min(limitBottom, static_cast<float>(s->m_height));
    }
    originX = static_cast<float>(s->m_xOrigin);
    originY = static_cast<float>(s->m_yOrigin);
  }
  refX = x;
  refY = y;
  xscale = sx;
  yscale = sy;
  const float t = -angle * 3.1415927f / 180.0f;
  sinT = std::sin(t);
  cosT = std::cos(t);
  const double a = angle;  // NaN counts as rotated
  rotated = !(a >= -g_MathEpsilon && a <= g_MathEpsilon);
  return s != nullptr && sx != 0.0f && sy != 0.0f;
}

void PreciseMaskSide::Map(float wx, float wy, float* lx, float* ly) const {
  const float dx = wx - refX;
  const float dy = wy - refY;
  *lx = (dy * sinT + dx * cosT) / xscale + originX;
  *ly = (dy * cosT - dx * sinT) / yscale + originY;
}

bool PreciseMaskSide::Solid(float lx, float ly) const {
  if (!std::isfinite(lx) || !std::isfinite(ly) || !InColumns(lx) || !InRows(ly)) return false;
  if (!mask) return true;
  int32_t px, py;
  if (!Collision_TruncToInt(lx, &px) || !Collision_TruncToInt(ly, &py)) return false;
  return PreciseCollision_MaskBit(sprite, px, py, mask);
}

void PreciseMaskSide::UseFrameLimits() {
  limitLeft = 0;
  limitTop = 0;
  limitRight = sprite ? static_cast<float>(sprite->m_width) : 0.0f;
  limitBottom = sprite ? static_cast<float>(sprite->m_height) : 0.0f;
}

namespace precise {
namespace {

// The mask pixel under a mask point by truncation: false outside the frame
// or for a point that is not finite.
bool SolidTruncated(const PreciseMaskSide& side, float lx, float ly) {
  int32_t px, py;
  if (!Collision_TruncToInt(lx, &px) || !Collision_TruncToInt(ly, &py)) return false;
  if (px < 0 || py < 0 || px >= side.sprite->m_width || py >= side.sprite->m_height) return false;
  return PreciseCollision_MaskBit(side.sprite, px, py, side.mask);
}

// The same with the pixel under the point (floor): a point on a pixel's left
// or top edge belongs to that pixel.
bool SolidFloored(const PreciseMaskSide& side, float lx, float ly) {
  return SolidTruncated(side, std::floor(lx), std::floor(ly));
}

// The single-mask kernels take an angle within 0.0001 of 0 as unrotated.
bool AngleUnrotated(float angle) { return std::fabs(angle) < 0.0001f; }

void MapSample(const PreciseMaskSide& side, bool rotate, float wx, float wy, float* lx, float* ly) {
  if (rotate) {
    side.Map(wx, wy, lx, ly);
  } else {
    *lx = side.MapX(wx);
    *ly = side.MapY(wy);
  }
}

// ---------------------------------------------------------------------------
// Regions

// Keeps a region's bounds where an int64 counter can reach them.
double ClampBound(double v) { return std::clamp(v, -4294967296.0, 4294967296.0); }

// Whole numbers trunc(lo) to trunc(hi) inclusive; false when a bound is not
// finite or the range is empty.
bool TruncRange(double lo, double hi, int64_t* first, int64_t* last) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  *first = static_cast<int64_t>(std::trunc(ClampBound(lo)));
  *last = static_cast<int64_t>(std::trunc(ClampBound(hi)));
  return *first <= *last;
}

// Pixel centres c + 0.5 from floor(lo) + 0.5 while below ceil(hi), as the
// whole numbers c; false when a bound is not finite or the range is empty.
bool CentreRange(float lo, float hi, int64_t* first, int64_t* last) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  *first = static_cast<int64_t>(std::floor(ClampBound(lo)));
  *last = static_cast<int64_t>(std::ceil(ClampBound(hi))) - 1;
  return *first <= *last;
}

float Sample(int64_t v) { return static_cast<float>(v); }

}  // namespace
}  // namespace precise

// ---------------------------------------------------------------------------
// Two instances

bool PreciseCollision_Instances(CSprite* spriteA, int32_t frameA, const CollisionBox& boxA, float xA, float yA,
                                float xscaleA, float yscaleA, float angleA, CSprite* spriteB, int32_t frameB,
                                const CollisionBox& boxB, float xB, float yB, float xscaleB, float yscaleB,
                                float angleB) {
  ProfilerScope profiler(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  PreciseMaskSide a, b;
  const bool liveA = a.Init(spriteA, frameA, xA, yA, xscaleA, yscaleA, angleA);
  const bool liveB = b.Init(spriteB, frameB, xB, yB, xscaleB, yscaleB, angleB);
  if (!liveA || !liveB) return false;

  int64_t c0, c1, r0, r1;
  if (!precise::CentreRange(std::max(boxA.left, boxB.left), std::min(boxA.right, boxB.right), &c0, &c1) ||
      !precise::CentreRange(std::max(boxA.top, boxB.top), std::min(boxA.bottom, boxB.bottom), &r0, &r1)) {
    return false;
  }
  const bool anyRotated = a.rotated || b.rotated;
  // One side at a sample; `lx` is the column's mapping of an unrotated side.
  // With neither side rotated a side without a mask has no row limit.
  auto solid = [anyRotated](const PreciseMaskSide& side, float lx, float wx, float wy) {
    if (side.rotated) {
      float mx, my;
      side.Map(wx, wy, &mx, &my);
      return side.Solid(mx, my);
    }
    if (!anyRotated && !side.mask) return true;
    return side.Solid(lx, side.MapY(wy));
  };
  for (int64_t c = c0; c <= c1; ++c) {
    const float wx = precise::Sample(c) + 0.5f;
    // An unrotated side's column is mapped once and skipped when outside.
    float lxA = 0, lxB = 0;
    if (!a.rotated) {
      lxA = a.MapX(wx);
      if (!a.InColumns(lxA)) continue;
    }
    if (!b.rotated) {
      lxB = b.MapX(wx);
      if (!b.InColumns(lxB)) continue;
    }
    for (int64_t r = r0; r <= r1; ++r) {
      const float wy = precise::Sample(r) + 0.5f;
      if (solid(a, lxA, wx, wy) && solid(b, lxB, wx, wy)) return true;
    }
  }
  return false;
}

bool PreciseCollision_InstancesInteger(CSprite* spriteA, int32_t frameA, const CollisionBox& boxA, float xA, float yA,
                                       float xscaleA, float yscaleA, float angleA, CSprite* spriteB, int32_t frameB,
                                       const CollisionBox& boxB, float xB, float yB, float xscaleB, float yscaleB,
                                       float angleB) {
  ProfilerScope profiler(kProfilerCategory_Collision, kProfilerId_PreciseCollision);
  if (!spriteA || !spriteB || spriteA->m_numb <= 0 || spriteB->m_numb <= 0) return false;
  PreciseMaskSide a, b;
  const bool liveA = a.Init(spriteA, frameA, xA, yA, xscaleA, yscaleA, angleA);
  const bool liveB = b.Init(spriteB, frameB, xB, yB, xscaleB, yscaleB, angleB);
  if (!liveA || !liveB) return false;
  a.UseFrameLimits();
  b.UseFrameLimits();

  // The boxes' right and bottom are inclusive here.
  int64_t c0, c1, r0, r1;
  if (!precise::TruncRange(std::max(boxA.left, boxB.left), std::min(boxA.right, boxB.right), &c0, &c1) ||
      !precise::TruncRange(std::max(boxA.top, boxB.top), std::min(boxA.bottom, boxB.bottom), &r0, &r1)) {
    return false;
  }

  auto unit = [](float scale) { return scale >= 1.0 - g_MathEpsilon && scale <= 1.0 + g_MathEpsilon; };
  if (unit(xscaleA) && unit(yscaleA) && unit(xscaleB) && unit(yscaleB) && !a.rotated && !b.rotated) {
    // Whole pixels only: the sample's offset from the rounded position.
    int32_t ax, ay, bx, by;
    if (!Collision_RoundToInt(xA, &ax) || !Collision_RoundToInt(yA, &ay) || !Collision_RoundToInt(xB, &bx) ||
        !Collision_RoundToInt(yB, &by)) {
      return false;
    }
    auto solid = [](const CSprite* sprite, const uint8_t* mask, int64_t px, int64_t py) {
      return px >= 0 && py >= 0 && px < sprite->m_width && py < sprite->m_height &&
             PreciseCollision_MaskBit(sprite, static_cast<int32_t>(px), static_cast<int32_t>(py), mask);
    };
    for (int64_t i = c0; i <= c1; ++i) {
      const int64_t pxA = i - ax + spriteA->m_xOrigin;
      const int64_t pxB = i - bx + spriteB->m_xOrigin;
      if (pxA < 0 || pxA >= spriteA->m_width || pxB < 0 || pxB >= spriteB->m_width) continue;
      for (int64_t j = r0; j <= r1; ++j) {
        if (solid(spriteA, a.mask, pxA, j - ay + spriteA->m_yOrigin) &&
            solid(spriteB, b.mask, pxB, j - by + spriteB->m_yOrigin)) {
          return true;
        }
      }
    }
    return false;
  }

  // A mirrored axis samples from one pixel further back.
  if (xscaleA < 0) a.refX -= 1;
  if (yscaleA < 0) a.refY -= 1;
  if (xscaleB < 0) b.refX -= 1;
  if (yscaleB < 0) b.refY -= 1;
  if (!a.rotated && !b.rotated) {
    for (int64_t i = c0; i <= c1; ++i) {
      const float lxA = a.MapX(precise::Sample(i));
      const float lxB = b.MapX(precise::Sample(i));
      for (int64_t j = r0; j <= r1; ++j) {
        if (precise::SolidTruncated(a, lxA, a.MapY(precise::Sample(j))) &&
            precise::SolidTruncated(b, lxB, b.MapY(precise::Sample(j))))
          return true;
      }
    }
    return false;
  }
  // Either rotated: both map fully and must lie in the frame before
  // truncation.
  for (int64_t i = c0; i <= c1; ++i) {
    for (int64_t j = r0; j <= r1; ++j) {
      float lx, ly;
      a.Map(precise::Sample(i), precise::Sample(j), &lx, &ly);
      if (!a.Solid(lx, ly)) continue;
      b.Map(precise::Sample(i), precise::Sample(j), &lx, &ly);
      if (b.Solid(lx, ly)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Point, rectangle, line and ellipse
//
// These sample from the pixel centre: the reference point is the rounded
// position less half a pixel.

bool PreciseCollision_Point(CSprite* sprite, int32_t frame, const CollisionBox&, int32_t x, int32_t y, float xscale,
                            float yscale, float angle, int32_t px, int32_t py) {
  if (!sprite || sprite->m_numb <= 0) return false;
  PreciseMaskSide side;
  if (!side.Init(sprite, frame, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, xscale, yscale, angle))
    return false;
  float lx, ly;
  precise::MapSample(side, !precise::AngleUnrotated(angle), static_cast<float>(px), static_cast<float>(py), &lx, &ly);
  return precise::SolidFloored(side, lx, ly);
}

bool PreciseCollision_Rectangle(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                                float xscale, float yscale, float angle, float left, float top, float right,
                                float bottom) {
  PreciseMaskSide side;
  if (!side.Init(sprite, frame, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, xscale, yscale, angle))
    return false;
  if (!side.mask) return true;
  if (sprite->m_numb <= 0) return false;

  int64_t c0, c1, r0, r1;
  if (!precise::TruncRange(std::max(box.left, left), std::min(box.right, right), &c0, &c1) ||
      !precise::TruncRange(std::max(box.top, top), std::min(box.bottom, bottom), &r0, &r1)) {
    return false;
  }
  if (xscale == 1.0f && yscale == 1.0f && precise::AngleUnrotated(angle)) {
    // Unit scale: the column's mask x is found once, by truncation.
    for (int64_t i = c0; i <= c1; ++i) {
      const float lx = side.MapX(precise::Sample(i));
      for (int64_t j = r0; j <= r1; ++j) {
        if (precise::SolidTruncated(side, lx, side.MapY(precise::Sample(j)))) return true;
      }
    }
    return false;
  }
  for (int64_t i = c0; i <= c1; ++i) {
    for (int64_t j = r0; j <= r1; ++j) {
      float lx, ly;
      side.Map(precise::Sample(i), precise::Sample(j), &lx, &ly);
      if (precise::SolidFloored(side, lx, ly)) return true;
    }
  }
  return false;
}

bool PreciseCollision_Line(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float xscale,
                           float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  PreciseMaskSide side;
  if (!side.Init(sprite, frame, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, xscale, yscale, angle))
    return false;
  if (!side.mask) return true;
  if (sprite->m_numb <= 0) return false;
  if (x1 == x2 || y1 == y2) {
    return PreciseCollision_Rectangle(sprite, frame, box, x, y, xscale, yscale, angle,
                                      static_cast<float>(std::min(x1, x2)), static_cast<float>(std::min(y1, y2)),
                                      static_cast<float>(std::max(x1, x2)), static_cast<float>(std::max(y1, y2)));
  }

  // Walk the longer axis one whole step at a time, from the end point lower
  // on that axis, interpolating the other coordinate.
  const int64_t dx = static_cast<int64_t>(x2) - x1;
  const int64_t dy = static_cast<int64_t>(y2) - y1;
  const bool byRows = std::llabs(dx) < std::llabs(dy);
  int32_t lowMain, lowCross, highMain, highCross;  // end points along the walked axis
  if (byRows) {
    const bool firstLow = y1 < y2;
    lowMain = firstLow ? y1 : y2;
    lowCross = firstLow ? x1 : x2;
    highMain = firstLow ? y2 : y1;
    highCross = firstLow ? x2 : x1;
  } else {
    const bool firstLow = x1 < x2;
    lowMain = firstLow ? x1 : x2;
    lowCross = firstLow ? y1 : y2;
    highMain = firstLow ? x2 : x1;
    highCross = firstLow ? y2 : y1;
  }
  const double boxLow = byRows ? box.top : box.left;
  const double boxHigh = byRows ? box.bottom : box.right;
  int64_t m0, m1;
  if (!precise::TruncRange(std::max(boxLow, static_cast<double>(lowMain)),
                           std::min(boxHigh, static_cast<double>(highMain)), &m0, &m1)) {
    return false;
  }
  const float crossSpan = static_cast<float>(static_cast<int64_t>(highCross) - lowCross);
  const float mainSpan = static_cast<float>(static_cast<int64_t>(highMain) - lowMain);
  for (int64_t m = m0; m <= m1; ++m) {
    const float cross = static_cast<float>(lowCross) + static_cast<float>(m - lowMain) * crossSpan / mainSpan;
    const float wx = byRows ? cross : precise::Sample(m);
    const float wy = byRows ? precise::Sample(m) : cross;
    float lx, ly;
    side.Map(wx, wy, &lx, &ly);
    if (precise::SolidFloored(side, lx, ly)) return true;
  }
  return false;
}

bool PreciseCollision_Ellipse(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                              float xscale, float yscale, float angle, int32_t left, int32_t top, int32_t right,
                              int32_t bottom) {
  PreciseMaskSide side;
  if (!side.Init(sprite, frame, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, xscale, yscale, angle))
    return false;
  if (!side.mask) return true;
  if (sprite->m_numb <= 0) return false;

  const float el = static_cast<float>(left), et = static_cast<float>(top);
  const float er = static_cast<float>(right), eb = static_cast<float>(bottom);
  const float cx = (el + er) / 2, cy = (et + eb) / 2;
  const float rx = (er - el) / 2, ry = (eb - et) / 2;
  // A flat ellipse holds no sample (the instance test sends it to the
  // rectangle kernel first).
  if (!(rx > 0) || !(ry > 0)) return false;
  int64_t c0, c1, r0, r1;
  if (!precise::TruncRange(std::max(box.left, el), std::min(box.right, er), &c0, &c1) ||
      !precise::TruncRange(std::max(box.top, et), std::min(box.bottom, eb), &r0, &r1)) {
    return false;
  }
  const bool unit = xscale == 1.0f && yscale == 1.0f && precise::AngleUnrotated(angle);
  for (int64_t i = c0; i <= c1; ++i) {
    const float ex = (precise::Sample(i) - cx) / rx;
    for (int64_t j = r0; j <= r1; ++j) {
      const float ey = (precise::Sample(j) - cy) / ry;
      if (ey * ey + ex * ex > 1) continue;
      if (unit) {
        const int64_t px = i + sprite->m_xOrigin - x;
        const int64_t py = j + sprite->m_yOrigin - y;
        if (px >= 0 && py >= 0 && px < sprite->m_width && py < sprite->m_height &&
            PreciseCollision_MaskBit(sprite, static_cast<int32_t>(px), static_cast<int32_t>(py), side.mask)) {
          return true;
        }
        continue;
      }
      float lx, ly;
      side.Map(precise::Sample(i), precise::Sample(j), &lx, &ly);
      if (precise::SolidFloored(side, lx, ly)) return true;
    }
  }
  return false;
}
