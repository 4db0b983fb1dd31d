// The sprite record: its life cycle, the frame accessors, and the collision
// data it gives the instance tests (boxes and masks, built from the frame
// bitmaps of run-time sprites or taken as stored from the game data).
//
// Sections: page-entry records; life cycle; frames; bounding boxes; masks.
#include "Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Texture.h"
#include "Code/Code_GC.h"
#include "Object/Object_BoundingBox.h"
#include "Sequence/Sequence_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_NineSlice.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_Vector.h"

// A sprite's frames live in page entries, in bitmaps with texture slots, or in both, and the frame
// accessors look at m_ppTPE first. The box and the run-time masks are worked out from the bitmaps:
// SetCollisionMask and BuildPreciseMasks fill m_ownMasks through BuildFrameMask, and GetFrameMask
// prefers those to the chunk's. The box has to be settled before the masks, since ellipses and
// diamonds are drawn inside it. Free brings a record back to an empty state, which CopyFrom needs
// before it writes.
CInstance* g_SkeletonPoseInstance = nullptr;
// When set, GetBoundingBox takes 1 off the right and bottom edges; at scale 1 they then name the
// last pixel covered instead of the edge after it.
bool g_IntegerBBoxes = false;

// ---------------------------------------------------------------------------
// Page-entry records

SpritePageEntryValues SpritePageEntry_Read(const TexturePageEntry* entry) {
  // Fields are put together byte by byte, low byte first, so neither the machine's byte order nor
  // the entry's alignment matters. A null entry gives the default values.
  SpritePageEntryValues v;
  if (!entry) return v;
  const auto* p = reinterpret_cast<const uint8_t*>(entry);
  // The order is the record's layout, field i at byte 2 * i, and must stay the same as the list in
  // SpritePageEntry_Write.
  int16_t* fields[] = {&v.x, &v.y, &v.width, &v.height, &v.xOffset, &v.yOffset,
                       &v.cropWidth, &v.cropHeight, &v.untrimmedWidth, &v.untrimmedHeight, &v.texture};
  // The step through uint16_t brings back the sign: bytes 0xFE and 0xFF make 0xFFFE, which is -2.
  for (size_t i = 0; i < 11; ++i)
    *fields[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8));
  return v;
}

void SpritePageEntry_Write(TexturePageEntry* entry, const SpritePageEntryValues& v) {
  if (!entry) return;
  auto* p = reinterpret_cast<uint8_t*>(entry);
  const int16_t fields[] = {v.x, v.y, v.width, v.height, v.xOffset, v.yOffset,
                            v.cropWidth, v.cropHeight, v.untrimmedWidth, v.untrimmedHeight, v.texture};
  for (size_t i = 0; i < 11; ++i) {
    const auto u = static_cast<uint16_t>(fields[i]);
    p[2 * i] = static_cast<uint8_t>(u);
    p[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
}

// ---------------------------------------------------------------------------
// Life cycle

CSprite::CSprite(const CSprite& other) { CopyFrom(other); }

CSprite& CSprite::operator=(const CSprite& other) {
  // Without this test, assigning a sprite to itself would free the very data that CopyFrom then
  // reads.
  if (this != &other) {
    Free();
    CopyFrom(other);
  }
  return *this;
}

CSprite::~CSprite() { Free(); }

// Releases what the record holds and sets its fields back, so it can be run again on an empty
// record. The playback speed and its type, m_fromGameData and m_separateMasks keep their values;
// ResetToNew sets those.
void CSprite::Free() {
  FreeVectorData();
  m_pVectorData = nullptr;
  m_vectorDataSize = 0;
  m_vectorVersion = 0;
  delete static_cast<const CSkeletonSprite*>(m_pSkeletonData);
  m_pSkeletonData = nullptr;
  m_pSkeletonBlock = nullptr;
  m_skeletonBlockSize = 0;
  m_skeletonVersion = 0;
  FreeOwnPageEntries();
  // Entries the sprite does not own are only forgotten here; the table holds bare pointers to
  // them.
  m_ppTPE.clear();
  for (CBitmap32* b : m_bitmaps) SpriteBitmap_Delete(b);
  m_bitmaps.clear();
  // The sprite's own sequence leaves the root set; the collector frees it.
  Sprite_FreeSequence(this);
  m_pSequenceRecord = nullptr;
  // The proxy lets go first; with the collector on it frees the nine-slice
  // object once nothing else holds it, with it off the sprite deletes it.
  SetNineSlice(nullptr);
  FreeTextures();
  m_textures.clear();
  m_numb = 0;
  m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
  m_width = m_height = 1;
  m_xOrigin = m_yOrigin = 0;
  m_cullRadius = 0;
  m_transparent = true;
  m_smooth = false;
  m_preload = true;
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_collisionKind = SPRITE_COLLISION_PRECISE;
  m_pName = nullptr;
  m_index = -1;
  FreeMasks();
  m_chunkMaskPointers.clear();
  // m_ppMasks can point into m_chunkMaskPointers, so it must not outlive the clear above.
  m_ppMasks = nullptr;
  m_maskCount = 0;
  m_type = SPRITE_TYPE_BITMAP;
  m_hasFrameTrack = false;
  m_firstFrameKeyStart = 0;
  m_frameKeys.clear();
}

void Sprite_FreeSequence(CSprite* sprite) {
  // The pointer is cleared below, so a second call stops here and the sequence is taken from the
  // root set once.
  if (!sprite || !sprite->m_pSequence) return;
  GC_RemoveFromRoot(sprite->m_pSequence);
  sprite->m_pSequence = nullptr;
}

// Adds the defaults that Free leaves alone: a speed of 30 with type 0, which is 30 frames per
// second.
void CSprite::ResetToNew() {
  Free();
  m_playbackSpeed = 30.0f;
  m_playbackSpeedType = 0;
  m_fromGameData = false;
  m_separateMasks = true;
}

void CSprite::FreeOwnPageEntries() {
  // Owned entries are what m_ppTPE points at, so the table would dangle once m_ownEntries is
  // cleared below.
  if (m_ownsPageEntries) m_ppTPE.clear();
  // Handles of these records stop naming anything before the memory goes.
  if (!m_ownEntries.empty())
    TextureEntry_UnregisterRange(m_ownEntries.data(), m_ownEntries.data() + m_ownEntries.size());
  m_ownEntries.clear();
  m_ownEntryCount = 0;
  m_ownsPageEntries = false;
}

// Points m_ppTPE at this sprite's own entries and registers them for texture handles. It has to
// run after m_ownEntries is filled or copied, because the records then have new addresses;
// FreeOwnPageEntries undoes it.
void CSprite::AdoptOwnEntries() {
  m_ppTPE.resize(m_ownEntries.size());
  for (size_t i = 0; i < m_ownEntries.size(); ++i) {
    m_ppTPE[i] = m_ownEntries[i].Get();
    TextureEntry_Register(m_ppTPE[i]);
  }
  m_ownsPageEntries = true;
  m_ownEntryCount = static_cast<int32_t>(m_ownEntries.size());
}

void CSprite::FreeMasks() {
  m_ownMasks.clear();
  m_ownMasksPresent = false;
}

// Expects an empty record, since bitmap and skeleton pointers are overwritten without being
// released; operator= calls Free first for that reason. Bitmaps, own masks and own entries are
// duplicated, while m_pName, m_pVectorData and m_pSkeletonBlock are copied as bare pointers.
void CSprite::CopyFrom(const CSprite& other) {
  m_ownMasks = other.m_ownMasks;
  m_bitmaps.clear();
  for (const CBitmap32* b : other.m_bitmaps) m_bitmaps.push_back(SpriteBitmap_Copy(b));
  // Slots start at -1, the value for no texture, instead of sharing the source's, so freeing one
  // sprite's textures does not touch the other's.
  m_textures.assign(other.m_textures.size(), -1);
  m_ownEntries = other.m_ownEntries;
  m_ppTPE = other.m_ppTPE;
  // The table just copied still points at the source's records. Owned ones are redirected to this
  // sprite's copies, while borrowed ones stay shared.
  if (other.m_ownsPageEntries) AdoptOwnEntries();
  m_chunkMaskPointers = other.m_chunkMaskPointers;
  // If the source's m_ppMasks pointed into its own array, the copy must point into its own as
  // well, or it would dangle once the source is freed. A table held elsewhere is shared as it is.
  m_ppMasks = !m_chunkMaskPointers.empty() && other.m_ppMasks == other.m_chunkMaskPointers.data()
                  ? m_chunkMaskPointers.data()
                  : other.m_ppMasks;
  // The skeleton record belongs to one sprite: a copy has none.
  m_pSkeletonData = nullptr;
  m_pName = other.m_pName;
  m_pVectorShapes = nullptr;
  m_pVectorBounds = nullptr;
  // The live sequence stays with the source; the copy takes over only m_pSequenceRecord, further
  // down.
  m_pSequence = nullptr;
  // A nine-slice object has one sprite: the copy gets its own settings.
  SetNineSlice(nullptr);
  if (const CNineSliceData* n = other.m_pNineSliceData)
    SetNineSlice(new CNineSliceData(n->m_left, n->m_top, n->m_right, n->m_bottom, n->m_enabled, n->m_tileModes));
  m_vectorShapeCount = 0;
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
  m_pSequenceRecord = other.m_pSequenceRecord;
  m_hasFrameTrack = other.m_hasFrameTrack;
  m_firstFrameKeyStart = other.m_firstFrameKeyStart;
  m_frameKeys = other.m_frameKeys;
  m_pVectorData = other.m_pVectorData;
  m_vectorDataSize = other.m_vectorDataSize;
  m_vectorVersion = other.m_vectorVersion;
  m_pSkeletonBlock = other.m_pSkeletonBlock;
  m_skeletonBlockSize = other.m_skeletonBlockSize;
  m_skeletonVersion = other.m_skeletonVersion;
}

// ---------------------------------------------------------------------------
// Frames

int32_t CSprite::WrapFrame(int32_t frame) const {
  // Avoids a division by zero. The 0 returned does not mean that a frame exists, so callers test
  // m_numb themselves.
  if (m_numb <= 0) return 0;
  int32_t i = frame % m_numb;
  // In C++ the remainder keeps the sign: with 4 frames, -1 stays -1 and becomes 3 here, while 9
  // has already become 1.
  if (i < 0) i += m_numb;
  return i;
}

const TexturePageEntry* CSprite::GetFramePageEntry(int32_t frame) const {
  if (m_ppTPE.empty() || m_type == SPRITE_TYPE_VECTOR) return nullptr;
  if (m_type == SPRITE_TYPE_SKELETON) {
    // A skeleton sprite's "frames" are its atlas pages.
    if (frame < 0 || static_cast<size_t>(frame) >= m_ppTPE.size()) return nullptr;
    return m_ppTPE[static_cast<size_t>(frame)];
  }
  if (m_numb <= 0) return nullptr;
  const auto i = static_cast<size_t>(WrapFrame(frame));
  // The table can be shorter than m_numb, so a wrapped frame still needs the bounds test.
  return i < m_ppTPE.size() ? m_ppTPE[i] : nullptr;
}

// The result is one of two kinds of number: the handle of a page entry when the sprite has
// entries, otherwise a texture slot from GetFrameTextureSlot.
int64_t CSprite::GetFrameTexture(int32_t frame) const {
  if (m_type == SPRITE_TYPE_VECTOR) return kNoTexture;
  if (m_type == SPRITE_TYPE_SKELETON || !m_ppTPE.empty()) {
    const TexturePageEntry* e = GetFramePageEntry(frame);
    return e ? TextureEntry_HandleOf(e) : kNoTexture;
  }
  if (m_numb <= 0) return kNoTexture;
  return GetFrameTextureSlot(frame);
}

int32_t CSprite::GetFrameTextureSlot(int32_t frame) const {
  if (!m_ppTPE.empty() || m_type != SPRITE_TYPE_BITMAP || m_numb <= 0) return -1;
  const auto i = static_cast<size_t>(WrapFrame(frame));
  return i < m_textures.size() ? m_textures[i] : -1;
}

namespace {
// The smallest rectangle of opaque pixels; (width - 1, height - 1, 0, 0)
// when there is none, (0, 0, 0, 0) for a bitmap without pixels.
SpriteBox OpaqueBounds(const SpriteFramePixels& f) {
  if (!f.pixels || f.width <= 0 || f.height <= 0) return SpriteBox{0, 0, 0, 0};
  // The edges start inverted so that the first opaque pixel sets all four. A frame larger than 1
  // by 1 with nothing opaque therefore ends with left > right or top > bottom, which
  // SetCollisionMask tests for.
  int32_t left = f.width - 1, top = f.height - 1, right = 0, bottom = 0;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint32_t* row = f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.width);
    for (int32_t x = 0; x < f.width; ++x) {
      if (!SpritePixel_Opaque(row[x])) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return SpriteBox{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                   static_cast<float>(bottom)};
}
}  // namespace

// The frame is not wrapped: one outside 0 to m_numb - 1 gives zeros. A page entry's right and
// bottom are the edges after its last pixel, so offset 3 and width 5 give 3 and 8; a bitmap's are
// the last opaque pixel itself.
SpriteBox CSprite::GetFrameTrimRect(int32_t frame) const {
  const SpriteBox none{0, 0, 0, 0};
  if (m_numb <= 0 || frame < 0 || frame >= m_numb) return none;
  if (m_type == SPRITE_TYPE_VECTOR) {
    const VectorFrames* bounds = m_pVectorBounds;
    if (!bounds || static_cast<size_t>(frame) >= bounds->frames.size()) return none;
    const VectorFrame& f = bounds->frames[static_cast<size_t>(frame)];
    return SpriteBox{f.left, f.top, f.right, f.bottom};
  }
  if (!m_ppTPE.empty()) {
    const TexturePageEntry* e = static_cast<size_t>(frame) < m_ppTPE.size() ? m_ppTPE[static_cast<size_t>(frame)] : nullptr;
    if (!e) return none;
    const SpritePageEntryValues v = SpritePageEntry_Read(e);
    return SpriteBox{static_cast<float>(v.xOffset), static_cast<float>(v.yOffset),
                     static_cast<float>(v.xOffset + v.width), static_cast<float>(v.yOffset + v.height)};
  }
  SpriteFramePixels f;
  if (static_cast<size_t>(frame) >= m_bitmaps.size() || !SpriteBitmap_Pixels(m_bitmaps[static_cast<size_t>(frame)], &f))
    return none;
  return OpaqueBounds(f);
}

// Takes the longest distance from the origin to a corner of the frame, rounded up. A 32 by 32
// sprite gets 46 with its origin at 0, 0 and 23 with it at 16, 16.
void CSprite::ComputeCullRadius() {
  int32_t radius = 0;
  // 32-bit arithmetic as the runtime has it, wrapping for any origin.
  auto minus = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  };
  const int32_t dxs[2] = {m_xOrigin, minus(m_width, m_xOrigin)};
  const int32_t dys[2] = {m_yOrigin, minus(m_height, m_yOrigin)};
  for (int32_t dx : dxs) {
    for (int32_t dy : dys) {
      const auto dx2 = static_cast<int32_t>(static_cast<uint32_t>(dx) * static_cast<uint32_t>(dx));
      const auto dy2 = static_cast<int32_t>(static_cast<uint32_t>(dy) * static_cast<uint32_t>(dy));
      const float sum = static_cast<float>(dx2) + static_cast<float>(dy2);
      const float r = std::ceil(std::sqrt(sum));
      // A wrapped square can be negative and make the root NaN, which fails both comparisons and
      // is skipped. The upper bound keeps the conversion to int32_t within range.
      if (r > static_cast<float>(radius) && r < 2147483520.0f) radius = static_cast<int32_t>(r);
    }
  }
  m_cullRadius = radius;
}

// ---------------------------------------------------------------------------
// Bounding boxes

namespace {
// One axis of the nine-slice layout: a box edge v in frame pixels (frame size
// `size`, borders `low` and `high`) placed on the destination, whose low
// border is `lowWidth` wide and whose middle is `middle` wide.
float NineSliceEdge(float v, float size, float low, float high, float lowWidth, float middle) {
  // Take a 30 wide frame with borders of 10 on a 60 wide destination, so lowWidth is 10 and middle
  // 40. An edge at 5 stays at 5, one at 15 goes to 30, and one at 25 goes to 55, still 5 from the
  // far side.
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

// The box is relative to the origin. Scaling goes by size first and by sign afterwards, so the
// nine-slice layout only meets widths that are not negative. With g_IntegerBBoxes off, a 16 wide
// sprite with a full box and its origin at 4 spans -8 to 24 at xscale 2, and -24 to 8 at xscale
// -2.
SpriteBox CSprite::GetBoundingBox(float xscale, float yscale) const {
  const float e = g_IntegerBBoxes ? 1.0f : 0.0f;
  const float sx = std::fabs(xscale);
  const float sy = std::fabs(yscale);
  // The stored right and bottom name the last pixel, so 1 is added before scaling to reach its
  // outer edge.
  const float right1 = m_bboxRight + 1;
  const float bottom1 = m_bboxBottom + 1;
  const float ox = static_cast<float>(m_xOrigin);
  const float oy = static_cast<float>(m_yOrigin);
  SpriteBox box;
  if (!IsNineSliceEnabled()) {
    box.left = (m_bboxLeft - ox) * sx;
    box.right = (right1 - ox) * sx;
    box.top = (m_bboxTop - oy) * sy;
    box.bottom = (bottom1 - oy) * sy;
  } else {
    // Borders keep their size, the middle stretches to fill the rest.
    const float w = static_cast<float>(m_width);
    const float h = static_cast<float>(m_height);
    const float bl = static_cast<float>(m_pNineSliceData->m_left);
    const float bt = static_cast<float>(m_pNineSliceData->m_top);
    const float br = static_cast<float>(m_pNineSliceData->m_right);
    const float bb = static_cast<float>(m_pNineSliceData->m_bottom);
    const float dw = w * sx;
    const float dh = h * sy;
    float lw, mw, th, mh;
    NineSliceWidths(dw, bl, br, &lw, &mw);
    NineSliceWidths(dh, bt, bb, &th, &mh);
    // The min matters when the borders do not fit. With a 30 wide frame, borders of 10 and a
    // destination of 15, the right edge 30 would land at 20 and is held to 15. The origin scales
    // with the whole sprite, not by the nine-slice layout.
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
  // Mirroring turns the edges round. They are put in order before e is taken off, so it comes off
  // the right and bottom whichever way the sprite faces.
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.top > box.bottom) std::swap(box.top, box.bottom);
  box.right -= e;
  box.bottom -= e;
  return box;
}

// The cull radius depends on size and origin, not on the box, so it is updated even when a manual
// box is then left alone. Later steps overwrite earlier ones: vector bounds replace a whole-frame
// box, and pixels are scanned in automatic mode only.
void CSprite::ComputeBoundingBox() {
  ComputeCullRadius();
  if (m_bboxMode == SPRITE_BBOX_MANUAL) return;
  if (!m_transparent || m_bboxMode == SPRITE_BBOX_FULL) {
    m_bboxLeft = 0;
    m_bboxTop = 0;
    m_bboxRight = static_cast<float>(m_width - 1);
    m_bboxBottom = static_cast<float>(m_height - 1);
  }
  if (m_numb == 0) m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
  if (m_type == SPRITE_TYPE_VECTOR) {
    if (const VectorFrames* bounds = m_pVectorBounds) {
      m_bboxLeft = bounds->left;
      m_bboxTop = bounds->top;
      m_bboxRight = bounds->right;
      m_bboxBottom = bounds->bottom;
    }
    return;
  }
  if (m_bboxMode != SPRITE_BBOX_AUTOMATIC) return;
  // Frames kept only on textures are read back for the box (up to the first
  // that cannot be read) and dropped again: the pixels are not kept.
  std::vector<std::unique_ptr<CBitmap32>> read;
  if (m_bitmaps.empty() && m_type == SPRITE_TYPE_BITMAP) {
    for (int32_t frame = 0; frame < m_numb; ++frame) {
      std::unique_ptr<CBitmap32> b(GenerateBitmapDataForFrame(frame));
      if (!b) break;
      read.push_back(std::move(b));
    }
  }
  // This list only borrows: the bitmaps read back belong to the vector above, which must outlive
  // it.
  std::vector<const CBitmap32*> bitmaps(m_bitmaps.begin(), m_bitmaps.end());
  for (const auto& b : read) bitmaps.push_back(b.get());
  // With no bitmap to scan, the box keeps the values it has at this point.
  if (bitmaps.empty()) return;
  // The box is the union over the frames: opaque pixels at x 2 to 5 in one and 4 to 9 in another
  // give 2 to 9.
  float left = static_cast<float>(m_width - 1), top = static_cast<float>(m_height - 1), right = 0, bottom = 0;
  for (const CBitmap32* b : bitmaps) {
    SpriteFramePixels f;
    SpriteBitmap_Pixels(b, &f);
    const SpriteBox o = OpaqueBounds(f);
    left = std::min(left, o.left);
    top = std::min(top, o.top);
    right = std::max(right, o.right);
    bottom = std::max(bottom, o.bottom);
  }
  m_bboxLeft = left;
  m_bboxTop = top;
  m_bboxRight = right;
  m_bboxBottom = bottom;
}

void CSprite::SetBoundingBox(float left, float top, float right, float bottom) {
  // Outside manual mode the call does nothing, so SetBoundingBoxMode has to come first. The edges
  // are stored unclamped, unlike those SetCollisionMask takes.
  if (m_bboxMode != SPRITE_BBOX_MANUAL) return;
  m_bboxLeft = left;
  m_bboxTop = top;
  m_bboxRight = right;
  m_bboxBottom = bottom;
}

void CSprite::SetBoundingBoxMode(int32_t mode) {
  // As an unsigned number a negative mode is very large, so one comparison rejects both ends of
  // the range. Switching to manual keeps the current box, as ComputeBoundingBox then leaves it
  // alone.
  if (static_cast<uint32_t>(mode) > static_cast<uint32_t>(SPRITE_BBOX_MANUAL) || mode == m_bboxMode) return;
  m_bboxMode = mode;
  ComputeBoundingBox();
}

// ---------------------------------------------------------------------------
// Masks

const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
  // Own masks (built at run time) win over the chunk's. Per-frame masks are
  // used only when there is one per frame; otherwise every frame has the
  // first.
  if (m_ownMasksPresent && !m_ownMasks.empty()) {
    // The pointer returned leads into m_ownMasks and is good only until the masks are freed or
    // rebuilt.
    const auto count = static_cast<int32_t>(m_ownMasks.size());
    if (!m_separateMasks || count != m_numb) return m_ownMasks[0].data();
    int32_t i = frame % count;
    if (i < 0) i += count;
    return m_ownMasks[static_cast<size_t>(i)].data();
  }
  // Null tells the caller that the sprite has no mask of either kind.
  if (m_maskCount <= 0 || !m_ppMasks) return nullptr;
  if (!m_separateMasks || m_maskCount != m_numb) return m_ppMasks[0];
  int32_t i = frame % m_maskCount;
  if (i < 0) i += m_maskCount;
  return m_ppMasks[i];
}

// Writes one bit per pixel, with rows padded to whole bytes and the leftmost pixel in the highest
// bit. Ellipse and diamond read the box members, so these must be final before the call. A kind
// that matches no branch leaves just the bits of also, which has to be maskSize bytes long when
// given.
void CSprite::BuildFrameMask(const uint8_t* also, uint8_t* mask, size_t maskSize, const uint32_t* pixels,
                             size_t pixelCount, int32_t kind) const {
  if (!mask) return;
  std::memset(mask, 0, maskSize);
  const int32_t w = std::max(m_width, 0);
  const int32_t h = std::max(m_height, 0);
  const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
  auto set = [&](int32_t x, int32_t y) {
    // Bits outside the frame stay clear: no bit of a row's last byte past
    // the width is ever set, and nothing past the mask is written.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // In a frame 10 wide a row takes 2 bytes, so pixel (9, 1) is in byte 1 * 2 + 1 = 3, under bit
    // 0x80 >> 1 = 0x40.
    const size_t byte = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8;
    if (byte < maskSize) mask[byte] |= static_cast<uint8_t>(0x80u >> (x & 7));
  };
  if (kind == SPRITE_MASK_PRECISE) {
    if (pixels) {
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          // The index uses the sprite's width, so the pixel block must be as wide as the sprite;
          // the test below only guards its end.
          const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
          if (at < pixelCount && SpritePixel_Opaque(pixels[at])) set(x, y);
        }
      }
    }
  } else if (kind == SPRITE_MASK_ELLIPSE || kind == SPRITE_MASK_DIAMOND) {
    const float cx = (m_bboxLeft + m_bboxRight) / 2;
    const float cy = (m_bboxTop + m_bboxBottom) / 2;
    // The extra 0.5 takes the radius to the outer side of the edge pixels. For a box from 0 to 7,
    // cx is 3.5 and rx is 4, so pixel 0 gives -0.875; without it the value would be -1 and fail
    // the test for inside.
    const double rx = static_cast<double>(cx - m_bboxLeft) + 0.5;
    const double ry = static_cast<double>(cy - m_bboxTop) + 0.5;
    if (rx > 0 && ry > 0) {
      const int32_t top = std::max(static_cast<int32_t>(m_bboxTop), 0);
      const int32_t bottom = std::min(static_cast<int32_t>(m_bboxBottom), h - 1);
      const int32_t left = std::max(static_cast<int32_t>(m_bboxLeft), 0);
      const int32_t right = std::min(static_cast<int32_t>(m_bboxRight), w - 1);
      for (int32_t i = top; i <= bottom; ++i) {
        for (int32_t j = left; j <= right; ++j) {
          const double u = (j - cx) / rx;
          const double v = (i - cy) / ry;
          const bool inside = kind == SPRITE_MASK_ELLIPSE ? u * u + v * v < 1 : std::fabs(u) + std::fabs(v) < 1;
          if (inside) set(j, i);
        }
      }
    }
  }
  if (also) {
    for (size_t i = 0; i < maskSize; ++i) mask[i] |= also[i];
  }
}

// The order matters: old masks go first, then the box is settled, owned entries are trimmed, and
// masks come last because some are drawn inside the box. A sprite with borrowed page entries has
// already dropped its own masks when it returns early, so GetFrameMask falls back on the chunk's.
void CSprite::SetCollisionMask(bool separate, int32_t bboxMode, const SpriteBox& box, int32_t maskKind,
                               uint32_t tolerance) {
  if (m_type == SPRITE_TYPE_VECTOR) return;
  if (m_ownMasksPresent) FreeMasks();
  // A sprite from the game data keeps its box and chunk masks.
  if (!m_ppTPE.empty() && !m_ownsPageEntries) return;
  m_bboxMode = bboxMode;

  const int32_t w = std::max(m_width, 1);
  const int32_t h = std::max(m_height, 1);
  if (bboxMode == SPRITE_BBOX_FULL) {
    m_bboxLeft = 0;
    m_bboxTop = 0;
    m_bboxRight = static_cast<float>(w - 1);
    m_bboxBottom = static_cast<float>(h - 1);
  } else if (bboxMode == SPRITE_BBOX_MANUAL) {
    auto clamp = [](float v, int32_t limit) {
      // Written this way round, the test also turns NaN into 0, which v < 0 would let through.
      if (!(v >= 0)) return 0.0f;
      return std::min(v, static_cast<float>(limit));
    };
    m_bboxLeft = clamp(box.left, w - 1);
    m_bboxRight = clamp(box.right, w - 1);
    m_bboxTop = clamp(box.top, h - 1);
    m_bboxBottom = clamp(box.bottom, h - 1);
  } else if (bboxMode == SPRITE_BBOX_AUTOMATIC) {
    const float big = std::numeric_limits<float>::max();
    // The edges start beyond any pixel, so left still equals big when no pixel passed, and the box
    // then becomes zeros.
    float left = big, top = big, right = -big, bottom = -big;
    for (int32_t frame = 0; frame < m_numb && static_cast<size_t>(frame) < m_bitmaps.size(); ++frame) {
      SpriteFramePixels f;
      if (!SpriteBitmap_Pixels(m_bitmaps[static_cast<size_t>(frame)], &f)) continue;
      for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
          const uint32_t p = f.pixels[static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x)];
          // The top byte is compared where it stands, without a shift, so tolerance is on the same
          // scale: a top byte of 1 counts as 0x01000000.
          if ((p & 0xFF000000u) <= tolerance) continue;
          left = std::min(left, static_cast<float>(x));
          right = std::max(right, static_cast<float>(x));
          top = std::min(top, static_cast<float>(y));
          bottom = std::max(bottom, static_cast<float>(y));
        }
      }
    }
    if (left == big || m_numb <= 0) left = top = right = bottom = 0;
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;

    // Trim each owned entry to its frame's opaque pixels. The trim is taken
    // from the untrimmed frame's corner (x - x offset), so asking again gives
    // the same entries instead of moving them further.
    if (m_ownsPageEntries) {
      for (size_t frame = 0; frame < m_ppTPE.size() && frame < m_bitmaps.size(); ++frame) {
        SpriteFramePixels f;
        if (!m_ppTPE[frame] || !SpriteBitmap_Pixels(m_bitmaps[frame], &f)) continue;
        SpritePageEntryValues v = SpritePageEntry_Read(m_ppTPE[frame]);
        // An entry at x 103 with offset 3 has its corner at 100. If the opaque pixels start at 5,
        // it moves to x 105 with offset 5, and the next call finds 100 again.
        const int32_t baseX = v.x - v.xOffset;
        const int32_t baseY = v.y - v.yOffset;
        // The trim goes by SpritePixel_Opaque and not by tolerance, so it can differ from the box
        // found above.
        const SpriteBox o = OpaqueBounds(f);
        // A frame with nothing opaque shrinks to one pixel at its corner, so the entry never gets
        // an empty or negative size.
        if (o.left > o.right || o.top > o.bottom || f.Count() == 0) {
          v.x = static_cast<int16_t>(baseX);
          v.y = static_cast<int16_t>(baseY);
          v.xOffset = v.yOffset = 0;
          v.cropWidth = v.cropHeight = 1;
          v.width = v.height = 1;
        } else {
          const auto minX = static_cast<int32_t>(o.left), maxX = static_cast<int32_t>(o.right);
          const auto minY = static_cast<int32_t>(o.top), maxY = static_cast<int32_t>(o.bottom);
          v.x = static_cast<int16_t>(baseX + minX);
          v.y = static_cast<int16_t>(baseY + minY);
          v.xOffset = static_cast<int16_t>(minX);
          v.yOffset = static_cast<int16_t>(minY);
          v.width = v.cropWidth = static_cast<int16_t>(maxX - minX + 1);
          v.height = v.cropHeight = static_cast<int16_t>(maxY - minY + 1);
        }
        // v is a decoded copy, so the entry changes only with this write.
        SpritePageEntry_Write(m_ppTPE[frame], v);
      }
    }
  }

  // A rectangle is fully described by the box. The old masks are already gone, so GetFrameMask
  // finds none of the sprite's own.
  if (maskKind == SPRITE_MASK_RECTANGLE) return;
  // Only bitmap frames have a mask each (a skeleton's frame count is not a
  // number of pictures).
  if (m_numb <= 0 || m_type != SPRITE_TYPE_BITMAP) return;
  const size_t maskSize = (static_cast<size_t>(w) + 7) / 8 * static_cast<size_t>(h);
  // There is one mask for each frame, even a frame without a bitmap, because GetFrameMask picks by
  // frame only when the count equals m_numb.
  m_ownMasks.assign(static_cast<size_t>(m_numb), std::vector<uint8_t>(maskSize, 0));
  // Kinds out of range become -1, which matches no branch in BuildFrameMask and so draws nothing.
  const int32_t kind = maskKind >= SPRITE_MASK_PRECISE && maskKind <= SPRITE_MASK_DIAMOND ? maskKind : -1;
  for (int32_t frame = 0; frame < m_numb; ++frame) {
    SpriteFramePixels f;
    if (static_cast<size_t>(frame) < m_bitmaps.size()) SpriteBitmap_Pixels(m_bitmaps[static_cast<size_t>(frame)], &f);
    // Later frames take in the bits of frame 0, which works because the loop builds that mask
    // first and m_ownMasks is not resized while the pointer is in use.
    const uint8_t* also = !separate && frame > 0 ? m_ownMasks[0].data() : nullptr;
    BuildFrameMask(also, m_ownMasks[static_cast<size_t>(frame)].data(), maskSize, f.pixels, f.Count(), kind);
  }
  m_ownMasksPresent = true;
}

// Masks built earlier are dropped even when the conditions below stop a new build, so none remain
// from older frames or settings.
void CSprite::BuildPreciseMasks() {
  if (m_ownMasksPresent) FreeMasks();
  if (m_collisionKind != SPRITE_COLLISION_PRECISE || !m_transparent || m_numb <= 0 ||
      m_type != SPRITE_TYPE_BITMAP || m_bitmaps.empty() || (!m_ppTPE.empty() && !m_ownsPageEntries)) {
    return;
  }
  const size_t maskSize = (static_cast<size_t>(std::max(m_width, 1)) + 7) / 8 * static_cast<size_t>(std::max(m_height, 1));
  m_ownMasks.assign(static_cast<size_t>(m_numb), std::vector<uint8_t>(maskSize, 0));
  for (int32_t frame = 0; frame < m_numb; ++frame) {
    SpriteFramePixels f;
    if (static_cast<size_t>(frame) < m_bitmaps.size()) SpriteBitmap_Pixels(m_bitmaps[static_cast<size_t>(frame)], &f);
    // No other mask is merged in, so a frame's bits come from its own pixels; without a readable
    // bitmap f is empty and the mask stays clear.
    BuildFrameMask(nullptr, m_ownMasks[static_cast<size_t>(frame)].data(), maskSize, f.pixels, f.Count(),
                   SPRITE_MASK_PRECISE);
  }
  m_ownMasksPresent = true;
}
