// Precise mask collision: pixel-by-pixel kernels reached from the instance
// tests (Object_BoundingBox.h) once the boxes (and, where it applies, the
// oriented boxes) already overlap, for precise masks only. Each kernel walks
// the whole pixels of the overlap, maps each sample back into the mask
// sprite's pixel grid through the inverse of the instance's scale and
// rotation, and stops at the first sample solid in every mask involved.
//
// Inverse mapping: for reference point (rx, ry), scales (sx, sy), angle a in
// degrees and sprite origin (ox, oy), with t = -a * 3.1415927 / 180,
// s = sin t, c = cos t, a world sample (wx, wy) maps to
//   lx = (dy * s + dx * c) / sx + ox,  ly = (dy * c - dx * s) / sy + oy
// where dx = wx - rx, dy = wy - ry.
//
// A zero scale is no collision in every kernel; so is a sample whose mask
// coordinates are not finite.
#pragma once

#include <cmath>
#include <cstdint>

#include "Object/Object_BoundingBox.h"

class CSprite;

// round(v) of the collision code: to the nearest integer, ties to even,
// through double precision. False (and *out untouched) for a value that is
// not finite or does not fit an int32: the caller then has no sample there.
inline bool Collision_RoundToInt(double v, int32_t* out) {
  if (!std::isfinite(v)) return false;
  const double r = std::nearbyint(v);
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  *out = static_cast<int32_t>(r);
  return true;
}
// trunc(v): the fraction dropped (toward zero); false like the rounding.
inline bool Collision_TruncToInt(double v, int32_t* out) {
  if (!std::isfinite(v)) return false;
  const double r = std::trunc(v);
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

// True when pixel (px, py) of the mask is set, or when there is no mask. A
// pixel outside the sprite's frame is never set (the callers range-check
// first; this keeps a box reaching past the frame from reading past the mask).
bool PreciseCollision_MaskBit(const CSprite* sprite, int32_t px, int32_t py, const uint8_t* mask);

// Two instances (integer-box option clear).
bool PreciseCollision_Instances(CSprite* spriteA, int32_t frameA, const CollisionBox& boxA, float xA, float yA,
                                float xscaleA, float yscaleA, float angleA, CSprite* spriteB, int32_t frameB,
                                const CollisionBox& boxB, float xB, float yB, float xscaleB, float yscaleB,
                                float angleB);
// Two instances (integer-box option set).
bool PreciseCollision_InstancesInteger(CSprite* spriteA, int32_t frameA, const CollisionBox& boxA, float xA, float yA,
                                       float xscaleA, float yscaleA, float angleA, CSprite* spriteB, int32_t frameB,
                                       const CollisionBox& boxB, float xB, float yB, float xscaleB, float yscaleB,
                                       float angleB);
// x, y, px, py rounded by the caller.
bool PreciseCollision_Point(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                            float xscale, float yscale, float angle, int32_t px, int32_t py);
bool PreciseCollision_Rectangle(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                                float xscale, float yscale, float angle, float left, float top, float right,
                                float bottom);
// x1 <= x2 (the caller orders the end points).
bool PreciseCollision_Line(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                           float xscale, float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The ellipse's rectangle in whole numbers.
bool PreciseCollision_Ellipse(CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t x, int32_t y,
                              float xscale, float yscale, float angle, int32_t left, int32_t top, int32_t right,
                              int32_t bottom);

// One instance's side of a two-mask kernel (also used by the tile kernel):
// its sprite's limits in sprite pixels (K, L, M, N: box left and top, box
// right + 1 and bottom + 1, clamped to the frame for a precise sprite), its
// mask and its inverse mapping.
struct PreciseMaskSide {
  const CSprite* sprite;
  const uint8_t* mask;
  float limitLeft, limitTop, limitRight, limitBottom;  // K, L, M, N
  float refX, refY;                                    // reference point
  float xscale, yscale;
  float originX, originY;
  float sinT, cosT;
  bool rotated;  // angle outside [-epsilon, epsilon] (the runtime's math epsilon)

  // False when the scale is 0 in either axis (nothing can be solid).
  bool Init(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle);
  // Unrotated mapping of one axis.
  float MapX(float wx) const { return (wx - refX) / xscale + originX; }
  float MapY(float wy) const { return (wy - refY) / yscale + originY; }
  // Full inverse mapping (rotation included).
  void Map(float wx, float wy, float* lx, float* ly) const;
  bool InColumns(float lx) const { return lx >= limitLeft && lx < limitRight; }
  bool InRows(float ly) const { return ly >= limitTop && ly < limitBottom; }
  // In the limits and set in the mask (or no mask); never for a mask point
  // that is not finite.
  bool Solid(float lx, float ly) const;
  // The limits become the whole frame, [0, width) x [0, height) (the
  // integer-box kernel's limits).
  void UseFrameLimits();
};
