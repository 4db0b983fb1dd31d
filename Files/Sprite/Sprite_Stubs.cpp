// Stand-ins for the Sprite calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sprite/Sprite_Class.h"

// Skeleton poses: none is made; a skeleton sprite counts its own frames.
CSkeletonInstance* SkeletonInstance_Create(CSprite*) { return nullptr; }
void SkeletonInstance_Free(CSkeletonInstance*) {}
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance*) { return nullptr; }
float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance*, CSprite* sprite) {
  return sprite ? static_cast<float>(sprite->m_numb) : 0.0f;
}
void SkeletonInstance_ScaleFrame(CSkeletonInstance*, float) {}

// Loading, textures and messages: nothing loaded, no errors, no messages.
int32_t Sprite_GetSpineErrorCount() { return 0; }
const char* Sprite_GetSpineLastError() { return ""; }
void Sprite_DispatchMessageEvents() {}
void Sprite_ResetMessageQueue() {}
void Sprites_StaticRelease() {}

// Skeleton collision: no skeleton instance is ever made, so none is posed and
// none has bounding-box attachments.
bool CSkeletonInstance::UpdatePose(const SkeletonPose&, CInstance*, CSprite*) { return false; }
bool CSkeletonInstance::GetPoseBounds(SkeletonBounds*, const SkeletonPose&) { return false; }
bool CSkeletonInstance::CollisionPoint(const SkeletonPose&, float, float) { return false; }
bool CSkeletonInstance::CollisionLine(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionRectangle(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionEllipse(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionSkeleton(const SkeletonPose&, CSkeletonInstance*, const SkeletonPose&) {
  return false;
}
bool CSkeletonInstance::CollisionSprite(const SkeletonPose&, CSprite*, const SpriteBox&, int32_t, const SkeletonPose&) {
  return false;
}
const void* CSkeletonInstance::GetSkeletonData() const { return nullptr; }

// Skeleton drawing: nothing is drawn.
void SkeletonSprite_Draw(CSprite*, float, float, float, float, float, float, uint32_t, float) {}
