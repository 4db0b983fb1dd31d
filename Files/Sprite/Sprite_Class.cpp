// The sprite table, the collision data a sprite gives the instance tests
// (frame masks and the scaled bounding box) and the skeleton posing global
// (see Sprite_Class.h).
#include "Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "Object/Object_BoundingBox.h"

CInstance* g_SkeletonPoseInstance = nullptr;

namespace {
std::vector<CSprite*>& Table() {
  static std::vector<CSprite*> s_table;
  return s_table;
}

// One axis of the nine-slice layout: a box edge v in frame pixels (frame size
// `size`, borders `low` and `high`) placed on the destination, whose low
// border is `lowWidth` wide and whose middle is `middle` wide.
float NineSliceEdge(float v, float size, float low, float high, float lowWidth, float middle) {
  if (v <= low) return v;
  if (v >= size - high) return v - (size - high) + middle + lowWidth;
  // Here low < v < size - high, so the middle of the frame is not empty.
  return (v - low) / (size - high - low) * middle + lowWidth;
}

// The destination widths of one axis: the low border and the middle. A
// destination narrower than the low border is all border; borders that do not
// fit together leave no middle.
void NineSliceWidths(float destination, float low, float high, float* lowWidth, float* middle) {
  if (low > destination) {
    *lowWidth = destination;
    *middle = 0;
    return;
  }
  *lowWidth = low;
  *middle = low + high > destination ? 0.0f : destination - (low + high);
}
}  // namespace

void Sprite_SetSlot(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  auto& t = Table();
  if (static_cast<size_t>(index) >= t.size()) t.resize(static_cast<size_t>(index) + 1, nullptr);
  t[static_cast<size_t>(index)] = sprite;
}

void Sprite_ClearSlots() { Table().clear(); }

CSprite* Sprite_Get(int32_t index) {
  const auto& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return t[static_cast<size_t>(index)];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

// ---------------------------------------------------------------------------
// Collision data

const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
  if (m_maskCount <= 0 || !m_ppMasks) return nullptr;
  if (m_maskCount != m_numb) return m_ppMasks[0];
  int32_t i = frame % m_maskCount;
  if (i < 0) i += m_maskCount;
  return m_ppMasks[i];
}

SpriteBox CSprite::GetBoundingBox(float xscale, float yscale) const {
  const float e = g_IntegerBBoxes ? 1.0f : 0.0f;
  const float sx = std::fabs(xscale);
  const float sy = std::fabs(yscale);
  const float right1 = m_bboxRight + 1;
  const float bottom1 = m_bboxBottom + 1;
  const float ox = static_cast<float>(m_xOrigin);
  const float oy = static_cast<float>(m_yOrigin);
  SpriteBox box;
  if (!m_nineSlice.enabled) {
    box.left = (m_bboxLeft - ox) * sx;
    box.right = (right1 - ox) * sx;
    box.top = (m_bboxTop - oy) * sy;
    box.bottom = (bottom1 - oy) * sy;
  } else {
    // Borders keep their size, the middle stretches to fill the rest.
    const float w = static_cast<float>(m_width);
    const float h = static_cast<float>(m_height);
    const float bl = static_cast<float>(m_nineSlice.left);
    const float bt = static_cast<float>(m_nineSlice.top);
    const float br = static_cast<float>(m_nineSlice.right);
    const float bb = static_cast<float>(m_nineSlice.bottom);
    const float dw = w * sx;
    const float dh = h * sy;
    float lw, mw, th, mh;
    NineSliceWidths(dw, bl, br, &lw, &mw);
    NineSliceWidths(dh, bt, bb, &th, &mh);
    box.left = std::min(NineSliceEdge(m_bboxLeft, w, bl, br, lw, mw), dw) - ox * sx;
    box.right = std::min(NineSliceEdge(right1, w, bl, br, lw, mw), dw) - ox * sx;
    box.top = std::min(NineSliceEdge(m_bboxTop, h, bt, bb, th, mh), dh) - oy * sy;
    box.bottom = std::min(NineSliceEdge(bottom1, h, bt, bb, th, mh), dh) - oy * sy;
  }
  if (xscale < 0) {
    box.left = -box.left;
    box.right = -box.right;
  }
  if (yscale < 0) {
    box.top = -box.top;
    box.bottom = -box.bottom;
  }
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.top > box.bottom) std::swap(box.top, box.bottom);
  box.right -= e;
  box.bottom -= e;
  return box;
}
