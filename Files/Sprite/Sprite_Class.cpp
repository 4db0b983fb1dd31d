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

// ---------------------------------------------------------------------------
// Life cycle

CSprite::CSprite(const CSprite& other) { CopyFrom(other); }

CSprite& CSprite::operator=(const CSprite& other) {
  if (this != &other) {
    Free();
    CopyFrom(other);
  }
  return *this;
}

CSprite::~CSprite() { Free(); }

void CSprite::Free() {
  m_pVectorShapes = nullptr;
  m_pVectorBounds = nullptr;
  m_vectorShapeCount = 0;
  m_pSkeletonData = nullptr;
  FreeOwnPageEntries();
  m_ppTPE.clear();
  m_bitmaps.clear();
  m_textures.clear();
  m_numb = 0;
  m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
  m_width = m_height = 1;
  m_xOrigin = m_yOrigin = 0;
  m_transparent = true;
  m_smooth = false;
  m_preload = true;
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_collisionKind = SPRITE_COLLISION_PRECISE;
  m_pName = nullptr;
  m_index = -1;
  FreeMasks();
  m_chunkMaskPointers.clear();
  m_ppMasks = nullptr;
  m_maskCount = 0;
  m_type = SPRITE_TYPE_BITMAP;
}

void CSprite::FreeOwnPageEntries() {
  m_ownEntries.clear();
  m_ownEntryCount = 0;
  m_ownsPageEntries = false;
}

void CSprite::FreeMasks() {
  m_ownMasks.clear();
  m_ownMasksPresent = false;
}

void CSprite::CopyFrom(const CSprite& other) {
  m_ownMasks = other.m_ownMasks;
  m_textures.clear();
  m_ownEntries = other.m_ownEntries;
  m_ppTPE = other.m_ppTPE;
  if (other.m_ownsPageEntries) {
    for (size_t i = 0; i < m_ppTPE.size() && i < m_ownEntries.size(); ++i) m_ppTPE[i] = m_ownEntries[i].Get();
  }
  m_chunkMaskPointers = other.m_chunkMaskPointers;
  m_ppMasks = other.m_ppMasks == other.m_chunkMaskPointers.data() && !m_chunkMaskPointers.empty()
                  ? m_chunkMaskPointers.data()
                  : other.m_ppMasks;
  m_pSkeletonData = other.m_pSkeletonData;
  m_pName = other.m_pName;
  m_vectorShapeCount = other.m_vectorShapeCount;
  m_bboxMode = other.m_bboxMode;
  m_bboxLeft = other.m_bboxLeft;
  m_bboxTop = other.m_bboxTop;
  m_bboxRight = other.m_bboxRight;
  m_bboxBottom = other.m_bboxBottom;
  m_numb = other.m_numb;
  m_width = other.m_width;
  m_height = other.m_height;
  m_xOrigin = other.m_xOrigin;
  m_yOrigin = other.m_yOrigin;
  m_cullRadius = other.m_cullRadius;
  m_ownEntryCount = other.m_ownEntryCount;
  m_index = other.m_index;
  m_maskCount = other.m_maskCount;
  m_playbackSpeed = other.m_playbackSpeed;
  m_playbackSpeedType = other.m_playbackSpeedType;
  m_type = other.m_type;
  m_fromGameData = other.m_fromGameData;
  m_collisionKind = other.m_collisionKind;
  m_ownMasksPresent = other.m_ownMasksPresent;
  m_transparent = other.m_transparent;
  m_smooth = other.m_smooth;
  m_preload = other.m_preload;
  m_separateMasks = other.m_separateMasks;
  m_ownsPageEntries = other.m_ownsPageEntries;
  m_nineSlice = other.m_nineSlice;
  m_pSequenceRecord = other.m_pSequenceRecord;
  m_hasFrameTrack = other.m_hasFrameTrack;
  m_firstFrameKeyStart = other.m_firstFrameKeyStart;
  m_pVectorData = other.m_pVectorData;
  m_vectorDataSize = other.m_vectorDataSize;
  m_vectorVersion = other.m_vectorVersion;
  m_pSkeletonBlock = other.m_pSkeletonBlock;
  m_skeletonBlockSize = other.m_skeletonBlockSize;
  m_skeletonVersion = other.m_skeletonVersion;
}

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
