// Stand-ins for the Sprite calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sprite/Sprite_Class.h"

// Skeleton poses: none is made; a skeleton sprite counts its own frames.
CSkeletonInstance* SkeletonInstance_Create(CSprite*) { return nullptr; }
void SkeletonInstance_Free(CSkeletonInstance*) {}
// Null here matches what Create gives, so a caller that copies a pose has to accept "no pose" as a
// normal result.
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance*) { return nullptr; }
// The instance is not looked at: the count comes from the sprite alone, so a sprite with m_numb 8
// gives 8.0, and a null sprite gives 0.
float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance*, CSprite* sprite) {
  return sprite ? static_cast<float>(sprite->m_numb) : 0.0f;
}
void SkeletonInstance_ScaleFrame(CSkeletonInstance*, float) {}

// Loading, textures and messages: nothing loaded, no errors, no messages.
int32_t Sprite_GetSpineErrorCount() { return 0; }
// Points at a string literal, which lives as long as the program: callers may keep the pointer but
// must not free it.
const char* Sprite_GetSpineLastError() { return ""; }
void Sprite_DispatchMessageEvents() {}
void Sprite_ResetMessageQueue() {}
void Sprites_StaticRelease() {}

// Skeleton collision: no skeleton instance is ever made, so none is posed and
// none has bounding-box attachments.
bool CSkeletonInstance::UpdatePose(const SkeletonPose&, CInstance*, CSprite*) { return false; }
// The bounds argument is left unwritten, so a caller must test the result before reading it.
bool CSkeletonInstance::GetPoseBounds(SkeletonBounds*, const SkeletonPose&) { return false; }
// The collision tests answer false without reading the pose, the shape or any member, so a
// skeleton never reports a hit here.
bool CSkeletonInstance::CollisionPoint(const SkeletonPose&, float, float) { return false; }
bool CSkeletonInstance::CollisionLine(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionRectangle(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionEllipse(const SkeletonPose&, float, float, float, float) { return false; }
bool CSkeletonInstance::CollisionSkeleton(const SkeletonPose&, CSkeletonInstance*, const SkeletonPose&) {
  return false;
}
// The other sprite's box, frame and pose are ignored as well, so the answer does not depend on
// which side holds the skeleton.
bool CSkeletonInstance::CollisionSprite(const SkeletonPose&, CSprite*, const SpriteBox&, int32_t, const SkeletonPose&) {
  return false;
}
const void* CSkeletonInstance::GetSkeletonData() const { return nullptr; }

// Vector and skeleton drawing: nothing is drawn.
void CSprite::DrawVector(int32_t, float, float, float, float, float, float, float, uint32_t, float) {}
void SkeletonSprite_Draw(CSprite*, float, float, float, float, float, float, uint32_t, float) {}

// ---------------------------------------------------------------------------
// The skeleton built-ins' kit (Sprite_SkeletonKit.h): no sprite holds skeleton
// data and no instance has a skeleton state, so every query answers "none".
#include "Sprite/Sprite_SkeletonKit.h"

namespace Sprite_Stubs {
namespace {

// Holds no data, so one object can serve all callers. Queries answer false, zero, null or an empty
// text, actions do nothing, and pointer arguments are not followed except the two flags of
// SetAnimation.
class SkeletonKitNone final : public ISkeletonKit {
 public:
  bool IsSkeletonSprite(CSprite*) override { return false; }
  // The list is neither cleared nor appended to: whatever the caller had in it stays, so it should
  // be passed in empty.
  void SpriteNames(CSprite*, SkeletonDataList, std::vector<std::string>*) override {}
  void SpriteSlots(CSprite*, std::vector<SkeletonSlotInfo>*) override {}
  void Draw(CSprite*, CInstance*, const SkeletonDrawArgs&) override {}
  void DrawTime(CSprite*, const SkeletonDrawArgs&) override {}
  void DrawInstance(CInstance*, const SkeletonDrawArgs&) override {}
  void DrawCollision(CSprite*, const SkeletonDrawArgs&) override {}
  // Null stands for "no skeleton state". The methods below that take a state ignore it, so passing
  // this null on to them is harmless.
  CSkeletonInstance* StateOf(CInstance*) override { return nullptr; }
  // The one method here that writes through its out pointers, without testing them: both must
  // point at real flags. They are set so that the caller never reads an unset value.
  void SetAnimation(CSkeletonInstance*, int32_t, const char*, bool, bool* found, bool* mixed) override {
    *found = *mixed = false;
  }
  const char* AnimationName(CSkeletonInstance*, int32_t) override { return nullptr; }
  void SetMix(CSkeletonInstance*, const char*, const char*, float) override {}
  int32_t TrackCount(CSkeletonInstance*) override { return 0; }
  void ClearTrack(CSkeletonInstance*, int32_t) override {}
  // False means the duration was not written.
  bool AnimationDuration(CSkeletonInstance*, const char*, float*) override { return false; }
  float GetAnimationFrame(CSkeletonInstance*, int32_t) override { return 0; }
  void SetAnimationFrame(CSkeletonInstance*, int32_t, float) override {}
  // Zero, unlike SkeletonInstance_GetAnimationFrameCount above, which falls back on the sprite's
  // own count. A caller that divides by this or wraps a frame with it must handle zero first.
  float GetAnimationFrameCount(CSkeletonInstance*, int32_t) override { return 0; }
  bool TrackIsLooping(CSkeletonInstance*, int32_t) override { return false; }
  bool TrackIsFinished(CSkeletonInstance*, int32_t) override { return false; }
  // The reason is returned as a value of its own, so a caller can tell a missing animation from
  // other outcomes; the list of times is left as it was.
  SkeletonEventSearch EventTimes(CSkeletonInstance*, const char*, const char*, std::vector<float>*) override {
    return SkeletonEventSearch::NoAnimation;
  }
  void SetSkin(CSkeletonInstance*, const char*) override {}
  bool IsSkinObject(TGObjectBase*) override { return false; }
  void SetSkinObject(CSkeletonInstance*, TGObjectBase*) override {}
  const char* SkinName(CSkeletonInstance*) override { return ""; }
  // False leaves the RValue untouched, so the caller has to give it a value of its own on failure.
  bool CreateSkin(CSkeletonInstance*, const char*, const std::vector<std::string>&, RValue*) override { return false; }
  bool HasAttachment(CSkeletonInstance*, const char*, const char*) override { return false; }
  void SetAttachment(CSkeletonInstance*, const char*, const char*) override {}
  const char* AttachmentName(CSkeletonInstance*, const char*) override { return nullptr; }
  // The sprite is not kept or changed, so nothing has to be destroyed after the false result.
  bool CreateAttachmentFromSprite(CSkeletonInstance*, const char*, CSprite*, int32_t, float, float, float, float, float,
                                  int32_t, float, bool) override {
    return false;
  }
  bool DestroyAttachment(CSkeletonInstance*, const char*) override { return false; }
  bool CustomAttachmentExists(CSkeletonInstance*, const char*) override { return false; }
  bool SetSlotColour(CSkeletonInstance*, const char*, float, float, float, float) override { return false; }
  // The colour array is not filled on false; the same holds for the values of GetBone below.
  bool GetSlotColour(CSkeletonInstance*, const char*, float*) override { return false; }
  void Slots(CSkeletonInstance*, std::vector<SkeletonSlotInfo>*) override {}
  void SetDrawCollision(CSkeletonInstance*, bool) override {}
  bool GetBone(CSkeletonInstance*, const char*, bool, SkeletonBoneValues*) override { return false; }
  bool SetBone(CSkeletonInstance*, const char*, bool, const SkeletonBoneValues&, uint32_t) override { return false; }
  void Bounds(CSkeletonInstance*, std::vector<SkeletonBoundsPolygon>*) override {}
  void FindSlots(CSkeletonInstance*, const SkeletonPose&, float, float, std::vector<std::string>*) override {}
};

}  // namespace
}  // namespace Sprite_Stubs

// The object is built on the first call and the same one is returned from then on. It has static
// lifetime, so callers hold a reference and never delete it.
ISkeletonKit& SkeletonKit_SpriteLayer() {
  static Sprite_Stubs::SkeletonKitNone none;
  return none;
}
