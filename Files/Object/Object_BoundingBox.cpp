// Bounding boxes and the instance collision tests (see Object_BoundingBox.h).
//
// Sections: helpers; oriented boxes; skeletons; computing the box; the
// single-instance tests (point, rectangle, line, ellipse); instance against
// instance; skeleton against instance.
//
// A test that needs a whole-number coordinate (a rounded position, a rounded
// end point) and finds one that is not finite or does not fit an int32 has
// nothing to sample there and reports no collision.
#include "Object/Object_BoundingBox.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Code/Code_Convert.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Precise.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Sprite/Sprite_Class.h"

// ---------------------------------------------------------------------------
// Helpers

namespace bbox {
namespace {

constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY;

// Edge allowance of the point, line and ellipse tests: whole-number boxes
// have inclusive right and bottom edges; fractional ones are exclusive, with
// a hair of tolerance.
float PointAllowance() { return g_IntegerBBoxes ? 1.0f : -0.00001f; }
// The rectangle and instance tests' allowance.
float BoxAllowance() { return g_IntegerBBoxes ? 1.0f : 0.0f; }

CollisionBox BoxOf(const CInstance* instance) {
  return CollisionBox{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

// The mask's frame of an image index: the frame the sprite draws for it.
int32_t FrameOf(const CSprite* sprite, float imageIndex) {
  return Double_WrapToFrame(imageIndex, sprite ? sprite->m_numb : 0);
}

// Nearest integer, ties to even, through double precision.
double RoundHalfEven(double v) { return std::nearbyint(v); }
float RoundHalfEvenF(float v) { return static_cast<float>(std::nearbyint(static_cast<double>(v))); }

// The box stage of the single-instance tests: the range low .. high meets the
// box's boxLow .. boxHigh (the allowance already added to boxHigh). Written as
// the overlap that must hold, so a coordinate or box that is not a number
// meets nothing.
bool Reaches(float low, float high, float boxLow, float boxHigh) { return low < boxHigh && boxLow <= high; }

bool HasFrames(const CSprite* sprite) { return sprite && sprite->m_numb > 0; }

SkeletonPose PoseOf(CInstance* instance, float frame) {
  return SkeletonPose{
      frame, instance->x, instance->y, instance->image_xscale, instance->image_yscale, instance->image_angle};
}

// The pose a single-instance test gives the collision skeleton.
SkeletonPose TestPose(CInstance* instance) { return PoseOf(instance, instance->GetSkeletonFrame(true)); }

// The unrotated extents of the mask sprite relative to the origin (L, T, R,
// B), as the rotated box and the oriented box take them.
SpriteBox LocalExtents(const CSprite* sprite, float xscale, float yscale) {
  if (sprite->IsNineSliceEnabled()) return sprite->GetBoundingBox(xscale, yscale);
  const float ox = static_cast<float>(sprite->m_xOrigin);
  const float oy = static_cast<float>(sprite->m_yOrigin);
  SpriteBox e;
  e.left = (std::min(sprite->m_bboxLeft, sprite->m_bboxRight) - ox) * xscale;
  e.right = (std::max(sprite->m_bboxLeft, sprite->m_bboxRight) - ox + 1) * xscale;
  e.top = (std::min(sprite->m_bboxTop, sprite->m_bboxBottom) - oy) * yscale;
  e.bottom = (std::max(sprite->m_bboxTop, sprite->m_bboxBottom) - oy + 1) * yscale;
  return e;
}

}  // namespace
}  // namespace bbox

CSprite* Instance_GetMaskSprite(const CInstance* instance) {
  if (!instance) return nullptr;
  return Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

// ---------------------------------------------------------------------------
// Oriented boxes (separating axes, in 32-bit floats)

namespace bbox {
namespace {

struct Interval {
  float min;
  float max;
};

Interval Project(const float* xs, const float* ys, int count, float ax, float ay) {
  Interval r{xs[0] * ax + ys[0] * ay, xs[0] * ax + ys[0] * ay};
  for (int i = 1; i < count; ++i) {
    const float d = xs[i] * ax + ys[i] * ay;
    r.min = std::min(r.min, d);
    r.max = std::max(r.max, d);
  }
  return r;
}

// The unit normal of the box's edge from corner `from` to corner from + 1;
// false for an edge of no length (it separates nothing).
bool EdgeAxis(const OrientedBox& box, int from, float* ax, float* ay) {
  const float ex = box.x[from + 1] - box.x[from];
  const float ey = box.y[from + 1] - box.y[from];
  const float length = std::sqrt(ex * ex + ey * ey);
  if (!(length > 0)) return false;
  *ax = -ey / length;
  *ay = ex / length;
  return true;
}

// True when the two boxes are apart along one of `box`'s axes.
bool ApartOnAxesOf(const OrientedBox& box, const OrientedBox& a, const OrientedBox& b) {
  for (int edge = 0; edge < 2; ++edge) {
    float ax, ay;
    if (!EdgeAxis(box, edge, &ax, &ay)) continue;
    const Interval ia = Project(a.x, a.y, 4, ax, ay);
    const Interval ib = Project(b.x, b.y, 4, ax, ay);
    if (ia.max <= ib.min || ia.min >= ib.max) return true;
  }
  return false;
}

}  // namespace
}  // namespace bbox

bool OrientedBox::Overlaps(const OrientedBox& other) const {
  return !bbox::ApartOnAxesOf(*this, *this, other) && !bbox::ApartOnAxesOf(other, *this, other);
}

bool OrientedBox::ContainsPoint(float px, float py) const {
  for (int edge = 0; edge < 2; ++edge) {
    float ax, ay;
    if (!bbox::EdgeAxis(*this, edge, &ax, &ay)) continue;
    const bbox::Interval box = bbox::Project(x, y, 4, ax, ay);
    const float p = px * ax + py * ay;
    if (p >= box.max || p <= box.min) return false;
  }
  return true;
}

bool OrientedBox::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  const float sx[2] = {x1, x2};
  const float sy[2] = {y1, y2};
  auto apart = [&](float ax, float ay) {
    const bbox::Interval box = bbox::Project(x, y, 4, ax, ay);
    const bbox::Interval segment = bbox::Project(sx, sy, 2, ax, ay);
    return box.max <= segment.min || segment.max <= box.min;
  };
  for (int edge = 0; edge < 2; ++edge) {
    float ax, ay;
    if (bbox::EdgeAxis(*this, edge, &ax, &ay) && apart(ax, ay)) return false;
  }
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0 && apart(-dy / length, dx / length)) return false;
  return true;
}

bool OrientedBox::IntersectsEllipse(float cx, float cy, float rx, float ry) const {
  // Squeeze x so that the ellipse becomes a circle of radius |ry|.
  const float k = std::fabs(ry / rx);
  const float radius = std::fabs(ry);
  OrientedBox squeezed = *this;
  for (float& cornerX : squeezed.x) cornerX *= k;
  const float ccx = cx * k;
  for (int edge = 0; edge < 2; ++edge) {
    float ax, ay;
    if (!bbox::EdgeAxis(squeezed, edge, &ax, &ay)) continue;
    const bbox::Interval box = bbox::Project(squeezed.x, squeezed.y, 4, ax, ay);
    const float centre = ccx * ax + cy * ay;
    if (centre - radius >= box.max || centre + radius <= box.min) return false;
  }
  return true;
}

void CInstance::GetOrientedBox(OrientedBox* out) {
  const CSprite* sprite = Instance_GetMaskSprite(this);
  const SpriteBox e = sprite ? bbox::LocalExtents(sprite, image_xscale, image_yscale) : SpriteBox{0, 0, 0, 0};
  const float t = -image_angle * 3.1415927f / 180.0f;
  const float c = std::cos(t);
  const float s = std::sin(t);
  // Half a pixel up and left of the bounding box.
  const float baseX = x - 0.5f;
  const float baseY = y - 0.5f;
  const float px[4] = {e.left, e.right, e.right, e.left};
  const float py[4] = {e.top, e.top, e.bottom, e.bottom};
  for (int i = 0; i < 4; ++i) {
    out->x[i] = baseX + c * px[i] - s * py[i];
    out->y[i] = baseY + c * py[i] + s * px[i];
  }
}

// ---------------------------------------------------------------------------
// Skeletons

bool CInstance::UsesSkeletonCollision() {
  if (mask_index >= 0) {
    const CSprite* mask = Sprite_Get(mask_index);
    return mask && mask->m_collisionKind == SPRITE_COLLISION_SKELETON;
  }
  if (!DropStaleSkeleton()) return false;
  const CSprite* sprite = Sprite_Get(sprite_index);
  return sprite && sprite->m_collisionKind == SPRITE_COLLISION_SKELETON;
}

CSkeletonInstance* CInstance::GetCollisionSkeleton() {
  if (mask_index >= 0) return m_pMaskSkeletonInstance;
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite && sprite->m_collisionKind == SPRITE_COLLISION_SKELETON) return m_pSkeletonInstance;
  return nullptr;
}

CSkeletonInstance* CInstance::GetMaskSkeleton() {
  CSprite* mask = mask_index >= 0 ? Sprite_Get(mask_index) : nullptr;
  const bool wanted = mask && mask->m_collisionKind == SPRITE_COLLISION_SKELETON;
  bool changed = false;
  if (m_pMaskSkeletonInstance && (!wanted || m_pMaskSkeletonInstance->GetSkeletonData() != mask->m_pSkeletonData)) {
    SkeletonInstance_Free(m_pMaskSkeletonInstance);
    m_pMaskSkeletonInstance = nullptr;
    changed = true;
  }
  if (wanted && !m_pMaskSkeletonInstance) {
    m_pMaskSkeletonInstance = SkeletonInstance_Create(mask);
    changed = changed || m_pMaskSkeletonInstance != nullptr;
  }
  if (changed) MarkBoundsDirty();
  return m_pMaskSkeletonInstance;
}

float CInstance::GetSkeletonFrame(bool consume) {
  if (mask_index >= 0) {
    const CSprite* mask = Sprite_Get(mask_index);
    if (mask && mask->m_collisionKind == SPRITE_COLLISION_SKELETON) return 0.0f;
  }
  if (!consume) return image_index;
  const float frame = image_index + m_skeletonFrameAdvance;
  m_skeletonFrameAdvance = 0;
  return frame;
}

// ---------------------------------------------------------------------------
// Computing the box

namespace bbox {
namespace {

void SetPointBox(CInstance* instance) {
  instance->bbox_left = instance->bbox_right = instance->x;
  instance->bbox_top = instance->bbox_bottom = instance->y;
  instance->m_instFlags &= ~INSTANCE_PRECISE;
}

// The box from a posed skeleton: false (and the point box) when the skeleton
// has no bounding-box attachments.
bool BoxFromSkeleton(CInstance* instance, CSkeletonInstance* skeleton, bool ownSkeleton) {
  CInstance* const saved = g_SkeletonPoseInstance;
  g_SkeletonPoseInstance = ownSkeleton ? instance : nullptr;
  const float frame = ownSkeleton ? instance->GetSkeletonFrame(true) : 0.0f;
  SkeletonBounds bounds{};
  const bool found = skeleton->GetPoseBounds(&bounds, PoseOf(instance, frame));
  g_SkeletonPoseInstance = saved;
  if (!found) {
    SetPointBox(instance);
    return false;
  }
  instance->bbox_left = bounds.left;
  instance->bbox_top = bounds.top;
  instance->bbox_right = bounds.right;
  instance->bbox_bottom = bounds.bottom;
  instance->m_instFlags |= INSTANCE_PRECISE;
  return true;
}

// One axis of the unrotated box: the sprite's box edges `low` and `high`
// (inclusive) about `origin`, scaled and placed at `position`.
void UnrotatedAxis(float low, float high, float origin, float scale, float position, float* outLow, float* outHigh) {
  float a = (low - origin) * scale + position;
  float b = scale * (high - low + 1) + a;
  if (g_IntegerBBoxes) {
    a = RoundHalfEvenF(a);
    b = RoundHalfEvenF(b);
  }
  if (a > b) std::swap(a, b);
  *outLow = a;
  *outHigh = b;
}

void BoxFromSprite(CInstance* instance, const CSprite* sprite) {
  const float sx = instance->image_xscale;
  const float sy = instance->image_yscale;
  const float angle = instance->image_angle;
  if (angle == 0.0f) {
    if (sprite->IsNineSliceEnabled()) {
      const SpriteBox b = sprite->GetBoundingBox(sx, sy);
      instance->bbox_left = b.left + instance->x;
      instance->bbox_right = b.right + instance->x;
      instance->bbox_top = b.top + instance->y;
      instance->bbox_bottom = b.bottom + instance->y;
    } else {
      UnrotatedAxis(sprite->m_bboxLeft, sprite->m_bboxRight, static_cast<float>(sprite->m_xOrigin), sx, instance->x,
                    &instance->bbox_left, &instance->bbox_right);
      UnrotatedAxis(sprite->m_bboxTop, sprite->m_bboxBottom, static_cast<float>(sprite->m_yOrigin), sy, instance->y,
                    &instance->bbox_top, &instance->bbox_bottom);
      if (g_IntegerBBoxes) {
        instance->bbox_right -= 1;
        instance->bbox_bottom -= 1;
      }
    }
  } else {
    // The exact box of the rectangle turned counter-clockwise on screen: a
    // point (px, py) about the origin goes to (x + c*px + s*py, y - s*px + c*py).
    SpriteBox e = LocalExtents(sprite, sx, sy);
    if (sprite->IsNineSliceEnabled() && g_IntegerBBoxes) {
      e.right += 1;
      e.bottom += 1;
    }
    const float a = angle * 3.1415927f / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    float left = instance->x + std::min(c * e.left, c * e.right) + std::min(s * e.top, s * e.bottom);
    float right = instance->x + std::max(c * e.left, c * e.right) + std::max(s * e.top, s * e.bottom);
    float top = instance->y + std::min(c * e.top, c * e.bottom) - std::max(s * e.left, s * e.right);
    float bottom = instance->y + std::max(c * e.top, c * e.bottom) - std::min(s * e.left, s * e.right);
    if (g_IntegerBBoxes) {
      left = RoundHalfEvenF(left);
      top = RoundHalfEvenF(top);
      right = RoundHalfEvenF(right) - 1;
      bottom = RoundHalfEvenF(bottom) - 1;
    }
    instance->bbox_left = left;
    instance->bbox_top = top;
    instance->bbox_right = right;
    instance->bbox_bottom = bottom;
  }
  if (sprite->m_collisionKind == SPRITE_COLLISION_PRECISE) {
    instance->m_instFlags |= INSTANCE_PRECISE;
  } else {
    instance->m_instFlags &= ~INSTANCE_PRECISE;
  }
}

}  // namespace
}  // namespace bbox

void Compute_BoundingBox(CInstance* instance, bool updateTree) {
  if (!instance) return;
  ProfilerScope profiler(kProfilerCategory_Collision, kProfilerId_ComputeBoundingBox);
  const CollisionBox oldBox = bbox::BoxOf(instance);
  const CSprite* sprite = Instance_GetMaskSprite(instance);

  // The skeleton that gives the box: the mask's, or without a mask the
  // instance's own when its sprite collides by skeleton.
  CSkeletonInstance* maskSkeleton = instance->GetMaskSkeleton();
  CSkeletonInstance* ownSkeleton = nullptr;
  if (instance->mask_index < 0 && sprite && sprite->m_collisionKind == SPRITE_COLLISION_SKELETON) {
    ownSkeleton = instance->GetSkeletonInstance();
  }

  bool placed;  // the box came from a sprite or a skeleton with bounds
  if (maskSkeleton) {
    placed = bbox::BoxFromSkeleton(instance, maskSkeleton, false);
  } else if (ownSkeleton) {
    placed = bbox::BoxFromSkeleton(instance, ownSkeleton, true);
  } else if (!bbox::HasFrames(sprite)) {
    // Nothing to collide with: the point box, and the tree is left alone.
    bbox::SetPointBox(instance);
    instance->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
    return;
  } else {
    bbox::BoxFromSprite(instance, sprite);
    placed = true;
  }
  instance->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
  if (updateTree && placed) CollisionTree_UpdateInstance(instance, oldBox);
}

void CInstance::RefreshBoundingBox(bool updateTree) {
  GetMaskSkeleton();
  if (!(m_instFlags & INSTANCE_BBOX_DIRTY)) {
    if (!UsesSkeletonCollision()) return;
    CSkeletonInstance* skeleton = GetCollisionSkeleton();
    if (!skeleton) return;
    const float frame = GetSkeletonFrame(skeleton == m_pSkeletonInstance);
    if (!skeleton->UpdatePose(bbox::PoseOf(this, frame), this, Sprite_Get(sprite_index))) return;
  }
  Compute_BoundingBox(this, updateTree);
}

float CInstance::GetBBoxLeft() {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  return bbox_left;
}

float CInstance::GetBBoxTop() {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  return bbox_top;
}

float CInstance::GetBBoxRight() {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  return bbox_right;
}

float CInstance::GetBBoxBottom() {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  return bbox_bottom;
}

// ---------------------------------------------------------------------------
// Single-instance tests
//
// Each refreshes the box, rejects on the boxes, then goes by the mask's
// collision kind to the oriented box, the skeleton or the mask kernels.

bool CInstance::CollisionPoint(float px, float py, bool precise) {
  RefreshBoundingBox(true);
  const float t = bbox::PointAllowance();
  if (!bbox::Reaches(px, px, bbox_left, bbox_right + t) || !bbox::Reaches(py, py, bbox_top, bbox_bottom + t) ||
      (m_instFlags & bbox::kGone)) {
    return false;
  }
  CSprite* sprite = Instance_GetMaskSprite(this);
  if (!bbox::HasFrames(sprite)) return false;
  if (sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.ContainsPoint(px, py)) return false;
  }
  if (!precise || !(m_instFlags & INSTANCE_PRECISE)) return true;
  if (CSkeletonInstance* skeleton = GetCollisionSkeleton())
    return skeleton->CollisionPoint(bbox::TestPose(this), px, py);
  int32_t ix, iy, ipx, ipy;
  if (!Collision_RoundToInt(x, &ix) || !Collision_RoundToInt(y, &iy) || !Collision_RoundToInt(px, &ipx) ||
      !Collision_RoundToInt(py, &ipy)) {
    return false;
  }
  return PreciseCollision_Point(sprite, bbox::FrameOf(sprite, image_index), bbox::BoxOf(this), ix, iy, image_xscale,
                                image_yscale, image_angle, ipx, ipy);
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
  RefreshBoundingBox(true);
  const float t = bbox::BoxAllowance();
  float left = std::min(x1, x2), right = std::max(x1, x2);
  float top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (!bbox::Reaches(left, right, bbox_left, bbox_right + t) ||
      !bbox::Reaches(top, bottom, bbox_top, bbox_bottom + t) || (m_instFlags & bbox::kGone)) {
    return false;
  }
  CSprite* sprite = Instance_GetMaskSprite(this);
  if (!bbox::HasFrames(sprite)) return false;
  if (sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX) {
    OrientedBox mine, rectangle;
    GetOrientedBox(&mine);
    rectangle = OrientedBox{{x1, x2, x2, x1}, {y1, y1, y2, y2}};
    if (!mine.Overlaps(rectangle)) return false;
  }
  if (precise && (m_instFlags & INSTANCE_PRECISE)) {
    if (CSkeletonInstance* skeleton = GetCollisionSkeleton())
      return skeleton->CollisionRectangle(bbox::TestPose(this), x1, y1, x2, y2);
    if (g_IntegerBBoxes) {
      left = bbox::RoundHalfEvenF(left);
      top = bbox::RoundHalfEvenF(top);
      right = bbox::RoundHalfEvenF(right);
      bottom = bbox::RoundHalfEvenF(bottom);
    }
    int32_t ix, iy;
    if (!Collision_RoundToInt(x, &ix) || !Collision_RoundToInt(y, &iy)) return false;
    return PreciseCollision_Rectangle(sprite, bbox::FrameOf(sprite, image_index), bbox::BoxOf(this), ix, iy,
                                      image_xscale, image_yscale, image_angle, left, top, right, bottom);
  }
  if (g_IntegerBBoxes) return true;
  // Fractional boxes: the overlap must cover a pixel centre on both axes.
  const float l = std::max(left, bbox_left), r = std::min(right, bbox_right);
  const float tp = std::max(top, bbox_top), b = std::min(bottom, bbox_bottom);
  return std::floor(l + 0.5f) != std::floor(r + 0.5f) && std::floor(tp + 0.5f) != std::floor(b + 0.5f);
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  RefreshBoundingBox(true);
  const float t = bbox::PointAllowance();
  if (!bbox::Reaches(std::min(x1, x2), std::max(x1, x2), bbox_left, bbox_right + t) ||
      !bbox::Reaches(std::min(y1, y2), std::max(y1, y2), bbox_top, bbox_bottom + t) || (m_instFlags & bbox::kGone)) {
    return false;
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  // Clip to the box's columns. A vertical segment has nothing to
  // interpolate (the division would be by zero).
  if (bbox_left > x1) {
    if (x2 != x1) y1 += (bbox_left - x1) * (y2 - y1) / (x2 - x1);
    x1 = bbox_left;
  }
  const float edge = bbox_right + t;
  if (edge < x2) {
    if (x2 != x1) y2 = y2 + (edge - x2) * (y2 - y1) / (x2 - x1);
    x2 = edge;
  }
  if ((bbox_top > y1 && bbox_top > y2) || (y1 >= bbox_bottom + t && y2 >= bbox_bottom + t)) return false;

  CSprite* sprite = Instance_GetMaskSprite(this);
  if (!bbox::HasFrames(sprite)) return false;
  if (sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.IntersectsSegment(x1, y1, x2, y2)) return false;
  }
  if (!precise || !(m_instFlags & INSTANCE_PRECISE)) return true;
  if (CSkeletonInstance* skeleton = GetCollisionSkeleton())
    return skeleton->CollisionLine(bbox::TestPose(this), x1, y1, x2, y2);
  int32_t ix, iy, ix1, iy1, ix2, iy2;
  if (!Collision_RoundToInt(x, &ix) || !Collision_RoundToInt(y, &iy) || !Collision_RoundToInt(x1, &ix1) ||
      !Collision_RoundToInt(y1, &iy1) || !Collision_RoundToInt(x2, &ix2) || !Collision_RoundToInt(y2, &iy2)) {
    return false;
  }
  return PreciseCollision_Line(sprite, bbox::FrameOf(sprite, image_index), bbox::BoxOf(this), ix, iy, image_xscale,
                               image_yscale, image_angle, ix1, iy1, ix2, iy2);
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  RefreshBoundingBox(true);
  const float t = bbox::PointAllowance();
  if (!bbox::Reaches(std::min(x1, x2), std::max(x1, x2), bbox_left, bbox_right + t) ||
      !bbox::Reaches(std::min(y1, y2), std::max(y1, y2), bbox_top, bbox_bottom + t) || (m_instFlags & bbox::kGone)) {
    return false;
  }
  // Corners in one column or one row: no ellipse to speak of.
  if (bbox::RoundHalfEven(x1) == bbox::RoundHalfEven(x2) || bbox::RoundHalfEven(y1) == bbox::RoundHalfEven(y2))
    return CollisionRectangle(x1, y1, x2, y2, precise);

  const float gl = bbox::RoundHalfEvenF(std::min(x1, x2)), gt = bbox::RoundHalfEvenF(std::min(y1, y2));
  const float gr = bbox::RoundHalfEvenF(std::max(x1, x2)), gb = bbox::RoundHalfEvenF(std::max(y1, y2));
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  const bool centreInColumns = bbox_left <= cx && cx <= bbox_right;
  const bool centreInRows = bbox_top <= cy && cy <= bbox_bottom;
  if (!centreInColumns && !centreInRows) {
    // The box lies off both axes of the ellipse: one of its corners must be
    // inside.
    const double ex = (gl + gr) / 2, ey = (gt + gb) / 2;
    const double rx = (gr - gl) / 2, ry = (gb - gt) / 2;
    auto inside = [&](double px, double py) {
      const double u = (px - ex) / rx, v = (py - ey) / ry;
      return u * u + v * v <= 1;
    };
    if (!inside(bbox_left, bbox_top) && !inside(bbox_left, bbox_bottom) && !inside(bbox_right, bbox_top) &&
        !inside(bbox_right, bbox_bottom)) {
      return false;
    }
  }
  CSprite* sprite = Instance_GetMaskSprite(this);
  if (!bbox::HasFrames(sprite)) return false;
  if (sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.IntersectsEllipse(cx, cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2)) return false;
  }
  if (!precise || !(m_instFlags & INSTANCE_PRECISE)) return true;
  if (CSkeletonInstance* skeleton = GetCollisionSkeleton()) {
    // The ellipse test poses the skeleton at the rounded position.
    SkeletonPose pose = bbox::TestPose(this);
    pose.x = bbox::RoundHalfEvenF(pose.x);
    pose.y = bbox::RoundHalfEvenF(pose.y);
    return skeleton->CollisionEllipse(pose, gl, gt, gr, gb);
  }
  int32_t ix, iy, il, it, ir, ib;
  if (!Collision_RoundToInt(x, &ix) || !Collision_RoundToInt(y, &iy) || !Collision_RoundToInt(gl, &il) ||
      !Collision_RoundToInt(gt, &it) || !Collision_RoundToInt(gr, &ir) || !Collision_RoundToInt(gb, &ib)) {
    return false;
  }
  return PreciseCollision_Ellipse(sprite, bbox::FrameOf(sprite, image_index), bbox::BoxOf(this), ix, iy, image_xscale,
                                  image_yscale, image_angle, il, it, ir, ib);
}

// ---------------------------------------------------------------------------
// Instance against instance

bool Collision_Instance(CInstance* a, CInstance* b, bool refresh) {
  ProfilerScope profiler(kProfilerCategory_Collision, kProfilerId_CollisionInstance);
  if (!a || !b || a == b || (a->m_instFlags & bbox::kGone) || (b->m_instFlags & bbox::kGone)) return false;
  if (a->UsesSkeletonCollision()) return a->CollisionSkeleton(b, true);
  if (b->UsesSkeletonCollision()) return b->CollisionSkeleton(a, true);
  if (refresh) {
    if (b->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(b, true);
    if (a->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(a, true);
  }
  const float t = bbox::BoxAllowance();
  // Written as the overlap that must hold: a box that is not a number meets
  // nothing.
  if (!(b->bbox_left < a->bbox_right + t && a->bbox_left < b->bbox_right + t && b->bbox_top < a->bbox_bottom + t &&
        a->bbox_top < b->bbox_bottom + t)) {
    return false;
  }
  CSprite* spriteA = Instance_GetMaskSprite(a);
  CSprite* spriteB = Instance_GetMaskSprite(b);
  if (!bbox::HasFrames(spriteA) || !bbox::HasFrames(spriteB)) return false;
  const int32_t kindA = spriteA->m_collisionKind;
  const int32_t kindB = spriteB->m_collisionKind;
  const bool precise = kindA == SPRITE_COLLISION_PRECISE || kindB == SPRITE_COLLISION_PRECISE;
  const bool turned = a->image_angle != 0.0f || b->image_angle != 0.0f;
  if (kindA == SPRITE_COLLISION_ROTATED_BOX || kindB == SPRITE_COLLISION_ROTATED_BOX || (precise && turned)) {
    OrientedBox boxA, boxB;
    a->GetOrientedBox(&boxA);
    b->GetOrientedBox(&boxB);
    if (!boxA.Overlaps(boxB)) return false;
  }
  if (precise) {
    auto kernel = g_IntegerBBoxes ? PreciseCollision_InstancesInteger : PreciseCollision_Instances;
    return kernel(spriteA, bbox::FrameOf(spriteA, a->image_index), bbox::BoxOf(a), a->x, a->y, a->image_xscale,
                  a->image_yscale, a->image_angle, spriteB, bbox::FrameOf(spriteB, b->image_index), bbox::BoxOf(b),
                  b->x, b->y, b->image_xscale, b->image_yscale, b->image_angle);
  }
  if (g_IntegerBBoxes) return true;
  // Fractional boxes: the overlap must cover a pixel centre on both axes.
  const float l = std::max(a->bbox_left, b->bbox_left), r = std::min(a->bbox_right, b->bbox_right);
  const float tp = std::max(a->bbox_top, b->bbox_top), bt = std::min(a->bbox_bottom, b->bbox_bottom);
  return std::floor(l + 0.49999f) != std::floor(r + 0.5f) && std::floor(tp + 0.49999f) != std::floor(bt + 0.5f);
}

// ---------------------------------------------------------------------------
// Skeleton against instance

bool CInstance::CollisionSkeleton(CInstance* other, bool precise) {
  if (!other) return false;
  RefreshBoundingBox(true);
  other->RefreshBoundingBox(true);
  const float t = bbox::PointAllowance();
  if (!(other->bbox_left < bbox_right + t && bbox_left < other->bbox_right + 1 && other->bbox_top < bbox_bottom + t &&
        bbox_top < other->bbox_bottom + 1)) {
    return false;
  }
  CSprite* otherSprite = Instance_GetMaskSprite(other);
  if (!bbox::HasFrames(otherSprite)) return false;
  if (!precise) return true;
  // A skeleton mask whose pose state could not be made has only its box.
  CSkeletonInstance* mine = GetCollisionSkeleton();
  if (!mine) return true;
  const SkeletonPose myPose = bbox::PoseOf(this, GetSkeletonFrame(true));
  if (CSkeletonInstance* theirs = other->GetCollisionSkeleton())
    return mine->CollisionSkeleton(myPose, theirs, bbox::PoseOf(other, other->GetSkeletonFrame(true)));
  if (otherSprite->m_collisionKind != SPRITE_COLLISION_PRECISE) return true;
  // A precise mask is never a skeleton mask, so the other's frame is its
  // image_index.
  const SpriteBox otherBox{other->bbox_left, other->bbox_top, other->bbox_right, other->bbox_bottom};
  return mine->CollisionSprite(myPose, otherSprite, otherBox, bbox::FrameOf(otherSprite, other->image_index),
                               bbox::PoseOf(other, other->image_index));
}
