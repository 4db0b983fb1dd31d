// What the skeleton built-ins ask of the sprite layer's skeletal-animation kit:
// an instance's animation state (tracks, frames, skins, attachments, slots,
// bones, bounds), a skeleton sprite's data lists, and its draws.
//
// One kit serves the run (`SkeletonKit_Get`): the sprite layer's
// (`SkeletonKit_SpriteLayer`, Sprite_SkeletonLayerKit.cpp, over the skeleton
// sprites and instances), or one a test installs with `SkeletonKit_Install`.
//
// Conventions: names are UTF-8; a track is 0 to kSkeletonTrackCount - 1
// (a kit sets nothing on any other); frames are times in
// seconds × the game speed (frames per second); a missing animation, skin,
// slot, bone or attachment is reported through the return value, never
// printed by the kit (the built-ins print their own warnings), except where
// a method says so. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CSprite;
class CSkeletonInstance;
class TGObjectBase;
struct RValue;
struct SkeletonPose;

// How many animation tracks an instance's skeleton has at most: the track
// built-ins refuse any index past the last with a script error.
constexpr int32_t kSkeletonTrackCount = 64;

// A bone's setup data or current state, as the bone maps carry them. World
// values of a state are as drawn: turned by the instance's angle about the
// skeleton's position (the pose itself is never turned).
struct SkeletonBoneValues {
  float length = 0, x = 0, y = 0, angle = 0, xscale = 1, yscale = 1;
  float worldX = 0, worldY = 0, worldAngleX = 0, worldAngleY = 0, worldScaleX = 1, worldScaleY = 1;
  float appliedAngle = 0;
  float xshear = 0, yshear = 0;
  int32_t transformMode = 0;  // the data's: 0 normal .. 4 no scale or reflection
  std::string parent;         // empty for the root
};
// Which SkeletonBoneValues a set takes from its map (the other values stay).
enum : uint32_t {
  kSkeletonBone_Length = 1u << 0,
  kSkeletonBone_X = 1u << 1,
  kSkeletonBone_Y = 1u << 2,
  kSkeletonBone_Angle = 1u << 3,
  kSkeletonBone_XScale = 1u << 4,
  kSkeletonBone_YScale = 1u << 5,
  kSkeletonBone_WorldX = 1u << 6,
  kSkeletonBone_WorldY = 1u << 7,
};

struct SkeletonSlotInfo {
  std::string name, bone;
  std::string attachment;  // empty when the slot holds none
};

// One bounding-box attachment, posed: its name and x0, y0, x1, y1, ...
struct SkeletonBoundsPolygon {
  std::string name;
  std::vector<float> points;
};

enum class SkeletonEventSearch : int32_t { Found, NoAnimation, NoTimelines, NoEvents, NoSuchEvent };
enum class SkeletonDataList : int32_t { Animations, Skins, Bones, Slots };

// The appearance a draw poses with.
struct SkeletonDrawArgs {
  const char* animation = "";
  const char* skin = "";
  float frameOrTime = 0;  // a frame, or seconds for DrawTime
  float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
  uint32_t colour = 0xFFFFFF;
  float alpha = 1;
};

class ISkeletonKit {
 public:
  virtual ~ISkeletonKit() = default;

  // -- Sprites
  // True when the sprite holds skeleton data.
  virtual bool IsSkeletonSprite(CSprite* sprite) = 0;
  virtual void SpriteNames(CSprite* sprite, SkeletonDataList which, std::vector<std::string>* names) = 0;
  // Per slot: name, bone and setup attachment.
  virtual void SpriteSlots(CSprite* sprite, std::vector<SkeletonSlotInfo>* slots) = 0;
  // Draws a skeleton sprite; `owner` is the instance whose state it uses, or
  // null. DrawTime reads frameOrTime as seconds.
  virtual void Draw(CSprite* sprite, CInstance* owner, const SkeletonDrawArgs& args) = 0;
  virtual void DrawTime(CSprite* sprite, const SkeletonDrawArgs& args) = 0;
  virtual void DrawInstance(CInstance* instance, const SkeletonDrawArgs& args) = 0;
  virtual void DrawCollision(CSprite* sprite, const SkeletonDrawArgs& args) = 0;

  // -- An instance's state
  // The instance's skeleton state (made on first use), null when its sprite
  // is no skeleton sprite.
  virtual CSkeletonInstance* StateOf(CInstance* instance) = 0;
  // Sets the animation (empty name on track 0: the first one) on the track:
  // *found false when there is none of that name (nothing set), *mixed true
  // when it was set with a mix duration from the track's current one.
  // Either way the old animation is mixed out: without a mix, what only it
  // keyed is back at the setup pose at the next pose.
  virtual void SetAnimation(CSkeletonInstance* s, int32_t track, const char* name, bool loop, bool* found,
                            bool* mixed) = 0;
  // The track's animation name, null when none.
  virtual const char* AnimationName(CSkeletonInstance* s, int32_t track) = 0;
  virtual void SetMix(CSkeletonInstance* s, const char* from, const char* to, float seconds) = 0;
  virtual int32_t TrackCount(CSkeletonInstance* s) = 0;
  virtual void ClearTrack(CSkeletonInstance* s, int32_t track) = 0;
  // False when there is no animation of that name.
  virtual bool AnimationDuration(CSkeletonInstance* s, const char* name, float* seconds) = 0;
  virtual float GetAnimationFrame(CSkeletonInstance* s, int32_t track) = 0;
  virtual void SetAnimationFrame(CSkeletonInstance* s, int32_t track, float frame) = 0;
  // The track's animation length in frames (0 without one).
  virtual float GetAnimationFrameCount(CSkeletonInstance* s, int32_t track) = 0;
  virtual bool TrackIsLooping(CSkeletonInstance* s, int32_t track) = 0;
  // A track entry that does not loop and whose time reached its duration.
  virtual bool TrackIsFinished(CSkeletonInstance* s, int32_t track) = 0;
  // The times (seconds, timeline order) of the named event in the animation.
  virtual SkeletonEventSearch EventTimes(CSkeletonInstance* s, const char* animation, const char* event,
                                         std::vector<float>* seconds) = 0;

  // Skins: by name (empty: the data's default skin), or a skin object the
  // kit made (IsSkinObject).
  virtual void SetSkin(CSkeletonInstance* s, const char* name) = 0;
  virtual bool IsSkinObject(TGObjectBase* object) = 0;
  virtual void SetSkinObject(CSkeletonInstance* s, TGObjectBase* skin) = 0;
  virtual const char* SkinName(CSkeletonInstance* s) = 0;
  // A new skin object combining the named skins into `result`; each missing
  // one prints "Skin %s not found in skeleton\n" on the debug console. False
  // (result untouched) when none can be made.
  virtual bool CreateSkin(CSkeletonInstance* s, const char* name, const std::vector<std::string>& skins,
                          RValue* result) = 0;

  // Attachments: the skins' and the instance's own (custom) ones.
  virtual bool HasAttachment(CSkeletonInstance* s, const char* slot, const char* name) = 0;
  // Puts the attachment into the slot (null empties it); the kit prints its
  // own lines when it cannot.
  virtual void SetAttachment(CSkeletonInstance* s, const char* slot, const char* name) = 0;
  virtual const char* AttachmentName(CSkeletonInstance* s, const char* slot) = 0;
  // A region attachment from a bitmap sprite's frame (colour -1: none).
  virtual bool CreateAttachmentFromSprite(CSkeletonInstance* s, const char* name, CSprite* sprite, int32_t frame,
                                          float xorigin, float yorigin, float xscale, float yscale, float angle,
                                          int32_t colour, float alpha, bool replace) = 0;
  virtual bool DestroyAttachment(CSkeletonInstance* s, const char* name) = 0;
  virtual bool CustomAttachmentExists(CSkeletonInstance* s, const char* name) = 0;

  // Slots: colour components 0..1; false for a missing slot.
  virtual bool SetSlotColour(CSkeletonInstance* s, const char* slot, float r, float g, float b, float a) = 0;
  virtual bool GetSlotColour(CSkeletonInstance* s, const char* slot, float rgba[4]) = 0;
  virtual void Slots(CSkeletonInstance* s, std::vector<SkeletonSlotInfo>* slots) = 0;
  virtual void SetDrawCollision(CSkeletonInstance* s, bool draw) = 0;

  // Bones: setup data (state false) or current state; false for a missing
  // bone. A set takes only the values `keys` names. `angle` is the angle the
  // instance draws at (image_angle), by which a state's world values turn; a
  // state set with a world position that differs from the bone's moves the
  // bone there (its x and y keys are then not used).
  virtual bool GetBone(CSkeletonInstance* s, const char* bone, bool state, float angle,
                       SkeletonBoneValues* values) = 0;
  virtual bool SetBone(CSkeletonInstance* s, const char* bone, bool state, float angle,
                       const SkeletonBoneValues& values, uint32_t keys) = 0;

  // Bounds, after updating them for the current pose.
  virtual void Bounds(CSkeletonInstance* s, std::vector<SkeletonBoundsPolygon>* polygons) = 0;
  // The slots whose attachment holds the point, the skeleton posed as given.
  virtual void FindSlots(CSkeletonInstance* s, const SkeletonPose& pose, float x, float y,
                         std::vector<std::string>* slots) = 0;
};

// The sprite layer's kit (Sprite_SkeletonLayerKit.cpp).
ISkeletonKit& SkeletonKit_SpriteLayer();
// The kit in use: the installed one, else the sprite layer's.
ISkeletonKit& SkeletonKit_Get();
// Test seam: the kit the built-ins use from now on (null: the sprite layer's).
void SkeletonKit_Install(ISkeletonKit* kit);
