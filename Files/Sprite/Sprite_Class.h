// Sprites and skeleton poses as the instance code sees them: the sprite table
// (Sprite_Class.cpp) that loading and tests fill, and stand-ins
// (Sprite_Stubs.cpp) until the sprites and textures subsystem lands: skeleton
// instances are never made.
#pragma once

#include <cstdint>

class CInstance;
class CSkeletonInstance;
class CSprite;

// Sprite types.
constexpr int32_t SPRITE_TYPE_BITMAP = 0;
constexpr int32_t SPRITE_TYPE_VECTOR = 1;
constexpr int32_t SPRITE_TYPE_SKELETON = 2;

// Collision kinds.
constexpr int32_t SPRITE_COLLISION_BOX = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED_BOX = 2;
constexpr int32_t SPRITE_COLLISION_SKELETON = 3;

// A nine-slice layout: borders in sprite pixels; the middle stretches.
struct SpriteNineSlice {
  bool enabled = false;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A box relative to the sprite's origin (GetBoundingBox).
struct SpriteBox {
  float left;
  float top;
  float right;
  float bottom;
};

class CSprite {
 public:
  // The collision mask of a frame: with one mask per frame (mask count equal
  // to the frame count) the mask of frame modulo the count (negative frames
  // wrap), else the single mask; null without masks. A mask is m_height rows
  // of (m_width + 7) / 8 bytes, most significant bit leftmost, set = solid.
  const uint8_t* GetFrameMask(int32_t frame) const;
  // The sprite box scaled, mirrored for negative scales and normalised,
  // relative to the origin; an enabled nine-slice maps its edges through the
  // layout. Right and bottom are exclusive edges, or inclusive (one less)
  // under the integer-box option.
  SpriteBox GetBoundingBox(float xscale, float yscale) const;

  int32_t m_numb = 1;          // frame count
  // Playback: m_playbackSpeed frames per game frame (type 0) or per second
  // (type 1).
  float m_playbackSpeed = 1;
  int32_t m_playbackSpeedType = 0;
  int32_t m_type = SPRITE_TYPE_BITMAP;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xOrigin = 0;
  int32_t m_yOrigin = 0;
  // The sprite's own frame sequence has a frames track with a first keyframe
  // starting at m_firstFrameKeyStart.
  bool m_hasFrameTrack = false;
  float m_firstFrameKeyStart = 0;
  // The sprite's box in sprite pixels from the frame's top-left, right and
  // bottom inclusive (the last column and row covered).
  float m_bboxLeft = 0;
  float m_bboxTop = 0;
  float m_bboxRight = 0;
  float m_bboxBottom = 0;
  int32_t m_collisionKind = SPRITE_COLLISION_BOX;
  SpriteNineSlice m_nineSlice;
  // Skeleton data of a skeleton sprite (owned by the sprite subsystem).
  const void* m_pSkeletonData = nullptr;
  // Collision masks: m_maskCount pointers, not owned here.
  int32_t m_maskCount = 0;
  const uint8_t* const* m_ppMasks = nullptr;
};

// The pose of a skeleton-kind collision mask: frame, position, scales and
// angle.
struct SkeletonPose {
  float frame;
  float x;
  float y;
  float xscale;
  float yscale;
  float angle;
};

// Bounds of a posed skeleton (min x, min y, max x, max y).
struct SkeletonBounds {
  float left;
  float top;
  float right;
  float bottom;
};

// The pose state of a skeletal sprite. Its collision operations pose the
// skeleton and test its bounding-box attachments (stand-ins in
// Sprite_Stubs.cpp: no skeleton is ever made, so none is reached).
class CSkeletonInstance {
 public:
  // True when the pose was recomputed (frame, position, scales or angle
  // changed, or a forced update was pending).
  bool UpdatePose(const SkeletonPose& pose, CInstance* instance, CSprite* sprite);
  // Poses the skeleton; true with the bounds of its bounding-box
  // attachments, false when it has none.
  bool GetPoseBounds(SkeletonBounds* out, const SkeletonPose& pose);
  bool CollisionPoint(const SkeletonPose& pose, float px, float py);
  bool CollisionLine(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
  bool CollisionRectangle(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
  bool CollisionEllipse(const SkeletonPose& pose, float left, float top, float right, float bottom);
  bool CollisionSkeleton(const SkeletonPose& pose, CSkeletonInstance* other, const SkeletonPose& otherPose);
  bool CollisionSprite(const SkeletonPose& pose, CSprite* sprite, const SpriteBox& box, int32_t frame,
                       const SkeletonPose& spritePose);
  // The skeleton data the instance was built from.
  const void* GetSkeletonData() const;
};

// While a box is computed from an instance's own skeleton: the instance whose
// sprite the posing uses (normally null).
extern CInstance* g_SkeletonPoseInstance;

// The sprite table: slot `index` holds `sprite` (null empties it); and
// emptying the whole table.
void Sprite_SetSlot(int32_t index, CSprite* sprite);
void Sprite_ClearSlots();

// True when the index is inside the sprite table and its slot holds a sprite.
bool Sprite_Exists(int32_t index);
// The sprite, or null.
CSprite* Sprite_Get(int32_t index);

// Skeleton instances (pose state of a skeletal sprite).
// A new pose state for a skeleton sprite, null when none can be made.
CSkeletonInstance* SkeletonInstance_Create(CSprite* sprite);
// Releases a pose state and frees its record.
void SkeletonInstance_Free(CSkeletonInstance* skeleton);
// A copy of a pose state.
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance* skeleton);
// Frame count of the animation on track 0.
float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance* skeleton, CSprite* sprite);
// Scales the pose state's own frame by the ratio.
void SkeletonInstance_ScaleFrame(CSkeletonInstance* skeleton, float ratio);

// ---------------------------------------------------------------------------
// Loading, textures, messages and start state of the sprites (stand-ins in
// Sprite_Stubs.cpp).
void Sprite_InitTextures();

// Skeletal-animation load errors recorded by the sprite loader.
int32_t Sprite_GetSpineErrorCount();
const char* Sprite_GetSpineLastError();
void Sprite_ResetAll();
void Sprite_FreeAll();
void Sprite_DispatchMessageEvents();
void Sprite_ResetMessageQueue();
void Sprites_StaticInit();         // sprite-name map, surface table
void Sprites_StaticRelease();
