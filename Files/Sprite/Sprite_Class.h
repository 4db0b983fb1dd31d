// Sprites and skeleton poses as the instance code sees them: the sprite table
// (Sprite_Class.cpp) that loading and tests fill, and stand-ins
// (Sprite_Stubs.cpp) until the sprites and textures subsystem lands: skeleton
// instances are never made.
#pragma once

#include <cstdint>

class CSkeletonInstance;

// Sprite types.
constexpr int32_t SPRITE_TYPE_BITMAP = 0;
constexpr int32_t SPRITE_TYPE_VECTOR = 1;
constexpr int32_t SPRITE_TYPE_SKELETON = 2;

class CSprite {
 public:
  int32_t m_numb = 1;          // frame count
  int32_t m_type = SPRITE_TYPE_BITMAP;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xOrigin = 0;
  int32_t m_yOrigin = 0;
  // The sprite's own frame sequence has a frames track with a first keyframe
  // starting at m_firstFrameKeyStart.
  bool m_hasFrameTrack = false;
  float m_firstFrameKeyStart = 0;
};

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
