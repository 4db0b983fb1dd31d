// Stand-ins for the mask and bounding-box calls the tilemap collision tests
// use, until the bounding-box and precise-mask code lands. Each keeps only the
// simple case: unrotated sprite boxes, the mask layout of CSprite.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Code/Code_Operators.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Precise.h"
#include "Sprite/Sprite_Class.h"

// One mask per frame when the counts match (frame modulo the count), else the single mask.
const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
  // A null result stands for no mask, which PreciseCollision_MaskBit takes as solid everywhere.
  if (m_maskCount <= 0 || !m_ppMasks) return nullptr;
  if (m_maskCount != m_numb) return m_ppMasks[0];
  int32_t index = frame % m_maskCount;
  // The remainder keeps the sign of the frame: frame -1 of 4 masks gives -1, raised here to 3.
  if (index < 0) index += m_maskCount;
  return m_ppMasks[index];
}

CSprite* Instance_GetMaskSprite(const CInstance* instance) {
  return Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

// The unrotated sprite box at the instance's scales; a point without a sprite.
void Compute_BoundingBox(CInstance* instance, bool) {
  const CSprite* sprite = Instance_GetMaskSprite(instance);
  instance->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
  if (!sprite) {
    instance->bbox_left = instance->bbox_right = instance->x;
    instance->bbox_top = instance->bbox_bottom = instance->y;
    return;
  }
  float left = (sprite->m_bboxLeft - static_cast<float>(sprite->m_xOrigin)) * instance->image_xscale + instance->x;
  // m_bboxRight is the last column inside the box, so the +1 makes the right edge exclusive:
  // columns 0 to 15, origin 8, scale 1 and x 100 give 92 to 108.
  float right = instance->image_xscale * (sprite->m_bboxRight - sprite->m_bboxLeft + 1) + left;
  float top = (sprite->m_bboxTop - static_cast<float>(sprite->m_yOrigin)) * instance->image_yscale + instance->y;
  float bottom = instance->image_yscale * (sprite->m_bboxBottom - sprite->m_bboxTop + 1) + top;
  // A negative scale mirrors the box and turns its edges round; the overlap tests need left below
  // right and top below bottom.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  instance->bbox_left = left;
  instance->bbox_right = right;
  instance->bbox_top = top;
  instance->bbox_bottom = bottom;
}

// The caller keeps px and py inside the sprite, as there is no range check here. Rows are padded
// to whole bytes and the leftmost pixel is the high bit: at width 20 a row takes 3 bytes, and px
// 10 reads bit 0x20 of the row's byte 1.
bool PreciseCollision_MaskBit(const CSprite* sprite, int32_t px, int32_t py, const uint8_t* mask) {
  if (!mask) return true;
  const int32_t stride = (sprite->m_width + 7) / 8;
  return (mask[py * stride + px / 8] & (0x80 >> (px & 7))) != 0;
}

bool PreciseMaskSide::Init(const CSprite* s, int32_t frame, float x, float y, float xs, float ys, float angle) {
  // Map divides by both scales, so a zero scale is refused before any field is set.
  if (!s || xs == 0 || ys == 0) return false;
  sprite = s;
  mask = s->GetFrameMask(frame);
  limitLeft = s->m_bboxLeft;
  limitTop = s->m_bboxTop;
  limitRight = s->m_bboxRight + 1;
  limitBottom = s->m_bboxBottom + 1;
  if (s->m_collisionKind == SPRITE_COLLISION_PRECISE) {
    limitLeft = std::max(limitLeft, 0.0f);
    limitTop = std::max(limitTop, 0.0f);
    limitRight = std::min(limitRight, static_cast<float>(s->m_width));
    limitBottom = std::min(limitBottom, static_cast<float>(s->m_height));
  }
  refX = x;
  refY = y;
  xscale = xs;
  yscale = ys;
  originX = static_cast<float>(s->m_xOrigin);
  originY = static_cast<float>(s->m_yOrigin);
  // The angle is negated because Map turns room points back into the unrotated sprite. At 90
  // degrees sinT is -1 and cosT 0, so a point with dy -5 lands 5 columns right of the origin at
  // scale 1.
  const float t = -angle * 3.1415927f / 180.0f;
  sinT = std::sin(t);
  cosT = std::cos(t);
  rotated = angle < -g_MathEpsilon || angle > g_MathEpsilon;
  return true;
}

void PreciseMaskSide::Map(float wx, float wy, float* lx, float* ly) const {
  const float dx = wx - refX, dy = wy - refY;
  *lx = (dy * sinT + dx * cosT) / xscale + originX;
  *ly = (dy * cosT - dx * sinT) / yscale + originY;
}

bool PreciseMaskSide::Solid(float lx, float ly) const {
  if (!InColumns(lx) || !InRows(ly)) return false;
  // Within the limits but off the image there is no bit to read: such a point is solid only for a
  // sprite without a mask.
  if (!(lx >= 0 && ly >= 0 && lx < static_cast<float>(sprite->m_width) && ly < static_cast<float>(sprite->m_height)))
    return !mask;
  return PreciseCollision_MaskBit(sprite, static_cast<int32_t>(lx), static_cast<int32_t>(ly), mask);
}
