// The skeleton built-ins' kit over the sprite layer's skeleton sprites and
// instances (Sprite_SkeletonKit.h).
#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Operators.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "Time/Time_Frame.h"

// Carries out skeleton queries, edits and draws by resolving a sprite to its skeleton record, or
// an instance to its live skeleton state, and then working on what it finds. Sprite queries read
// the record's setup data, which is shared, while instance calls read or change that one
// instance's tracks, slots and bones. Draws go through one posing helper, which settles animation
// and skin before it updates the pose, on either the owner's own state or a temporary one built on
// the stack. Bone orientation is a static switch, so the paths that pose a skeleton here set it to
// y-down first. World positions are turned between the unturned pose and the screen when bones are
// read or written.
static_assert(kSkeletonTrackCount == skeletal::AnimationState::kMaxTracks);

namespace sprite_skeleton_layer_kit {
namespace {

using namespace skeletal;

// Gives null for a missing sprite, another sprite type, absent data or a record that is not valid.
// Callers rely on this one check and then dereference the record's data without testing it again.
const CSkeletonSprite* RecordOf(CSprite* sprite) {
  if (!sprite || sprite->m_type != SPRITE_TYPE_SKELETON || !sprite->m_pSkeletonData) return nullptr;
  const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  return record->IsValid() ? record : nullptr;
}

// The track number is passed on as given, so the result must be tested for null before use, and
// the entry's animation separately, as the callers here do.
TrackEntry* Entry(CSkeletonInstance* s, int32_t track) {
  return s && s->GetState() ? s->GetState()->GetCurrent(track) : nullptr;
}

// The game speed as whole frames per second (0 when not positive).
float GameFrames() {
  const int32_t fps = Run_GetGameSpeed();
  return fps > 0 ? float(fps) : 0.0f;
}

// Poses a pose state for a draw with the given animation and skin (empty:
// the first animation, the default skin) and renders it.
void PoseAndRender(CSkeletonInstance& s, const SkeletonDrawArgs& a, float frame, bool render) {
  // Without a skeleton there is nothing to pose, and the lines below dereference it.
  if (!s.GetSkeleton()) return;
  const TrackEntry* e = Entry(&s, 0);
  const std::string current = e && e->animation ? e->animation->name : "";
  if (a.animation && a.animation[0]) {
    // An animation that already plays on track 0 is not set again, so drawing the same name frame
    // after frame does not start it over.
    if (current != a.animation) s.SetAnimation(a.animation, true, nullptr);
  } else if (current.empty()) {
    // The first animation is taken only when track 0 has none. A state that already plays
    // something keeps it when the arguments name no animation.
    s.SetAnimation(nullptr, true, nullptr);
  }
  const Skin* skin = s.GetSkeleton()->GetSkin();
  // An empty skin name leaves the current skin alone. The null test comes first because a skeleton
  // may have no skin set, and then any named skin has to be applied.
  if (a.skin && a.skin[0] && (!skin || skin->name != a.skin)) s.SetSkin(a.skin);
  s.Update(frame, a.x, a.y, a.xscale, a.yscale, a.angle, nullptr, nullptr);
  if (render) {
    // The angle and position are handed over again because the pose itself is not turned; the
    // renderer needs them to turn it. The cast is there because the record comes back const while
    // the renderer takes it as non-const.
    SkeletonDraw_Render(const_cast<CSkeletonSprite*>(s.GetRecord()), *s.GetSkeleton(), a.colour, a.alpha, a.angle,
                        a.x, a.y);
  }
}

// Degrees in one radian: multiply radians by it to get degrees, divide degrees by it to get
// radians.
constexpr double kDegrees = 180.0 / 3.141592653589793;

// The pose is never turned: draws and bounds turn it by the instance's angle
// (counter-clockwise on screen) about the skeleton's position. Bone states
// give world values as drawn, so they turn the same way.
struct DrawTurn {
  // Negating the angle makes a positive one turn counter-clockwise where y grows downwards. With
  // the skeleton at (0, 0) and an angle of 90, c is 0 and s is -1, so Apply takes (10, 0) to (0,
  // -10), which is straight up on screen. The position is copied here, so the object must be built
  // after the skeleton has been placed.
  DrawTurn(const Skeleton& sk, float angle)
      : x0(sk.x), y0(sk.y), c(std::cos(-double(angle) / kDegrees)), s(std::sin(-double(angle) / kDegrees)) {}
  void Apply(float x, float y, float* outX, float* outY) const {
    *outX = float(c * (x - x0) - s * (y - y0) + x0);
    *outY = float(s * (x - x0) + c * (y - y0) + y0);
  }
  // The inverse of Apply, using the same c and s with the signs of s swapped. In the 90 degree
  // example, (0, -10) goes back to (10, 0).
  void Undo(float x, float y, float* outX, float* outY) const {
    *outX = float(c * (x - x0) + s * (y - y0) + x0);
    *outY = float(-s * (x - x0) + c * (y - y0) + y0);
  }
  double x0, y0, c, s;
};

// Moves a bone's local position so that its world position (in the pose,
// not turned) becomes (wx, wy): through the parent's world transform, or for
// the root through the skeleton's position and scales, which place it. A
// transform that cannot be undone (a zero scale) leaves the bone where it is.
void MoveTo(Bone& b, float wx, float wy) {
  if (b.parent) {
    const Bone& p = *b.parent;
    // A zero determinant means the parent's matrix flattens the plane, so no inverse exists and
    // WorldToLocal would divide by zero.
    if (p.a * p.d - p.b * p.c == 0.0f) return;
    p.WorldToLocal(wx, wy, &b.x, &b.y);
    return;
  }
  // The y scale is negated in y-down mode. With the skeleton at (100, 200) and both scales 2, the
  // world point (120, 180) gives x = 20 / 2 = 10 and y = -20 / -2 = 10.
  const float sx = b.skeleton.scaleX, sy = b.skeleton.scaleY * (Bone::IsYDown() ? -1.0f : 1.0f);
  if (sx == 0.0f || sy == 0.0f) return;
  b.x = (wx - b.skeleton.x) / sx;
  b.y = (wy - b.skeleton.y) / sy;
}

float Cross(float ex, float ey, float dx, float dy) { return ex * dy - ey * dx; }

// The point lies strictly inside the polygon of `sign` winding (cross
// products of that sign along every edge).
bool InsideConvex(const std::vector<float>& p, float x, float y, float sign) {
  const size_t n = p.size() / 2;
  if (n < 3) return false;
  for (size_t k = 0; k < n; ++k) {
    // Wraps from the last corner to the first, so that the closing edge is tested too.
    const size_t next = (k + 1) % n;
    // A product of 0 means the point lies on the edge's line, and that counts as outside.
    if (Cross(p[2 * next] - p[2 * k], p[2 * next + 1] - p[2 * k + 1], x - p[2 * k], y - p[2 * k + 1]) * sign <= 0)
      return false;
  }
  return true;
}

// Has no fields of its own: everything it changes lives in the instance, the skeleton or the
// shared setup data, so a single object can serve all callers.
class SkeletonKitSprites final : public ISkeletonKit {
 public:
  bool IsSkeletonSprite(CSprite* sprite) override { return RecordOf(sprite) != nullptr; }

  // Names are appended in setup order, and whatever the list already holds is kept.
  void SpriteNames(CSprite* sprite, SkeletonDataList which, std::vector<std::string>* names) override {
    const CSkeletonSprite* r = RecordOf(sprite);
    if (!r || !names) return;
    const SkeletonData& d = *r->data;
    switch (which) {
      case SkeletonDataList::Animations:
        for (const auto& a : d.animations) names->push_back(a->name);
        break;
      case SkeletonDataList::Skins:
        for (const auto& s : d.skins) names->push_back(s->name);
        break;
      case SkeletonDataList::Bones:
        for (const auto& b : d.bones) names->push_back(b->name);
        break;
      case SkeletonDataList::Slots:
        for (const auto& s : d.slots) names->push_back(s->name);
        break;
    }
  }

  // Reports the attachment each slot has in the setup data, whatever an instance shows at the
  // moment. Slots gives the live counterpart.
  void SpriteSlots(CSprite* sprite, std::vector<SkeletonSlotInfo>* slots) override {
    const CSkeletonSprite* r = RecordOf(sprite);
    if (!r || !slots) return;
    for (const auto& s : r->data->slots) slots->push_back({s->name, s->boneData->name, s->attachmentName});
  }

  void Draw(CSprite* sprite, CInstance* owner, const SkeletonDrawArgs& a) override {
    const CSkeletonSprite* r = RecordOf(sprite);
    if (!r) return;
    // Has to come before posing, because the switch is static and not part of the skeleton state
    // being drawn.
    Bone::SetYDown(true);
    // The owner's state is used only while the owner shows this very sprite. The index is tested
    // before the lookup, so an owner without a sprite falls through to the temporary state.
    CSkeletonInstance* own = owner && owner->sprite_index >= 0 && Sprite_Get(owner->sprite_index) == sprite
                                 ? owner->GetSkeletonInstance()
                                 : nullptr;
    // Also requires the state to be built on the sprite's present record. When it is, the draw
    // poses the owner's own state, so the animation and skin it sets remain with the owner
    // afterwards.
    if (own && own->GetRecord() == r) {
      PoseAndRender(*own, a, a.frameOrTime, true);
      return;
    }
    CSkeletonInstance temporary(r);
    PoseAndRender(temporary, a, a.frameOrTime, true);
  }

  void DrawTime(CSprite* sprite, const SkeletonDrawArgs& a) override {
    const CSkeletonSprite* r = RecordOf(sprite);
    if (!r) return;
    Bone::SetYDown(true);
    CSkeletonInstance temporary(r);
    // Set before the duration is read below. PoseAndRender then finds the animation already
    // current and does not set it again.
    if (a.animation && a.animation[0]) temporary.SetAnimation(a.animation, true, nullptr);
    const TrackEntry* e = Entry(&temporary, 0);
    const float duration = e && e->animation ? e->animation->duration : 0.0f;
    const float length = duration * GameFrames();
    // Turns seconds into the nearest whole frame. At 60 frames per second, 0.26 s into a 2 s
    // animation gives 0.13 * 120 = 15.6, so frame 16. The test on duration avoids dividing by
    // zero, and a game speed of 0 makes the length 0 and so the frame 0.
    const float frame = duration > 0 ? std::floor(a.frameOrTime / duration * length + 0.5f) : 0.0f;
    PoseAndRender(temporary, a, frame, true);
  }

  void DrawInstance(CInstance* instance, const SkeletonDrawArgs& a) override {
    CSkeletonInstance* source = instance ? instance->GetSkeletonInstance() : nullptr;
    if (!source || !source->GetRecord()) return;
    Bone::SetYDown(true);
    // Poses a copy, so that the animation, skin and position of this draw do not end up in the
    // source instance. The copy is built on the same record before it takes over the source's
    // state.
    CSkeletonInstance copy(source->GetRecord());
    copy.CopyFrom(*source);
    PoseAndRender(copy, a, a.frameOrTime, true);
  }

  void DrawCollision(CSprite* sprite, const SkeletonDrawArgs& a) override {
    const CSkeletonSprite* r = RecordOf(sprite);
    if (!r) return;
    Bone::SetYDown(true);
    CSkeletonInstance temporary(r);
    // Poses without rendering, as only the bounds are to be drawn.
    PoseAndRender(temporary, a, a.frameOrTime, false);
    SkeletonDraw_Bounds(*temporary.GetBounds());
  }

  CSkeletonInstance* StateOf(CInstance* instance) override {
    return instance ? instance->GetSkeletonInstance() : nullptr;
  }

  // Both flags must point to valid storage, as they are cleared before any check. Mixed can become
  // true only on track 0; found tells whether the animation was resolved.
  void SetAnimation(CSkeletonInstance* s, int32_t track, const char* name, bool loop, bool* found,
                    bool* mixed) override {
    *found = *mixed = false;
    if (!s || !s->GetState() || track < 0 || track >= kSkeletonTrackCount) return;
    const SkeletonData& d = *s->GetRecord()->data;
    const bool unnamed = !name || !name[0];
    // An empty name means the first animation on track 0, but nothing on the higher tracks, where
    // the call ends with found still false.
    const Animation* animation = unnamed ? (track == 0 && !d.animations.empty() ? d.animations[0].get() : nullptr)
                                         : d.FindAnimation(name);
    if (!animation) return;
    *found = true;
    // Track 0 goes through the instance, the others straight to the animation state. The resolved
    // animation's name is passed on, because the given one may be null or empty.
    if (track == 0) {
      *mixed = s->SetAnimation(animation->name.c_str(), loop, nullptr);
      return;
    }
    AnimationState& state = *s->GetState();
    if (const TrackEntry* current = state.GetCurrent(track)) {
      // With no mix time between the two animations, the empty animation is put on the track
      // first, with a duration of 0, so the new animation does not follow the old one directly.
      if (current->animation && state.data.GetMix(current->animation, animation) == 0) state.SetEmptyAnimation(track, 0);
    }
    state.SetAnimation(track, animation, loop);
  }

  // The pointer leads into the animation's own string, not a copy, so callers must not free it or
  // keep it beyond the skeleton data. An empty name is reported as null, like an idle track.
  const char* AnimationName(CSkeletonInstance* s, int32_t track) override {
    const TrackEntry* e = Entry(s, track);
    return e && e->animation && !e->animation->name.empty() ? e->animation->name.c_str() : nullptr;
  }

  void SetMix(CSkeletonInstance* s, const char* from, const char* to, float seconds) override {
    // Needs both names. SetAnimation reads the stored times back when it changes a track above 0.
    if (s && s->GetState() && from && to) s->GetState()->data.SetMix(from, to, seconds);
  }

  int32_t TrackCount(CSkeletonInstance* s) override { return s && s->GetState() ? s->GetState()->TrackCount() : 0; }

  void ClearTrack(CSkeletonInstance* s, int32_t track) override {
    if (s && s->GetState()) s->GetState()->ClearTrack(track);
  }

  // Leaves seconds untouched when it returns false.
  bool AnimationDuration(CSkeletonInstance* s, const char* name, float* seconds) override {
    const Animation* a = s && s->GetRecord() && name ? s->GetRecord()->data->FindAnimation(name) : nullptr;
    if (!a) return false;
    *seconds = a->duration;
    return true;
  }

  float GetAnimationFrame(CSkeletonInstance* s, int32_t track) override {
    const TrackEntry* e = Entry(s, track);
    const float f = std::floor(GameFrames());
    if (!e || !e->animation || f <= 0) return 0;
    // Both arguments are in frames: at 60 frames per second, a track time of 0.5 s in a 2 s
    // animation is frame 30 of 120.
    return Math_WrapFloat(f * e->trackTime, f * e->animation->duration);
  }

  void SetAnimationFrame(CSkeletonInstance* s, int32_t track, float frame) override {
    TrackEntry* e = Entry(s, track);
    const float f = std::floor(GameFrames());
    if (!e || !e->animation || f <= 0) return;
    // The reverse of GetAnimationFrame: frame 30 of 120 at 60 frames per second is stored as 0.5
    // s. The guard above keeps the division away from a speed of 0.
    e->trackTime = Math_WrapFloat(frame, f * e->animation->duration) / f;
    // The track time was changed behind the instance's back, so it has to be told that its pose is
    // out of date.
    s->MarkDirty();
  }

  float GetAnimationFrameCount(CSkeletonInstance* s, int32_t track) override {
    return s ? s->GetAnimationFrameCount(nullptr, track) : 0.0f;
  }

  bool TrackIsLooping(CSkeletonInstance* s, int32_t track) override {
    const TrackEntry* e = Entry(s, track);
    return e && e->loop;
  }

  bool TrackIsFinished(CSkeletonInstance* s, int32_t track) override {
    const TrackEntry* e = Entry(s, track);
    // A looping entry never counts as finished, however long it has run.
    return e && e->animation && !e->loop && e->trackTime >= e->animation->duration;
  }

  // The result tells how far the search got: no such animation, no timelines, no event timeline,
  // or no event of that name. The caller should pass an empty list, because Found is decided by
  // whether the list has entries at the end.
  SkeletonEventSearch EventTimes(CSkeletonInstance* s, const char* animation, const char* event,
                                 std::vector<float>* seconds) override {
    const Animation* a = s && s->GetRecord() && animation ? s->GetRecord()->data->FindAnimation(animation) : nullptr;
    if (!a) return SkeletonEventSearch::NoAnimation;
    if (a->timelines.empty()) return SkeletonEventSearch::NoTimelines;
    const EventTimeline* events = nullptr;
    for (const auto& t : a->timelines) {
      if (t->type == TimelineType::Event) {
        events = static_cast<const EventTimeline*>(t.get());
        // Events are taken from the first event timeline alone.
        break;
      }
    }
    if (!events) return SkeletonEventSearch::NoEvents;
    for (const Event& e : events->events) {
      if (e.data && event && e.data->name == event) seconds->push_back(e.time);
    }
    return seconds->empty() ? SkeletonEventSearch::NoSuchEvent : SkeletonEventSearch::Found;
  }

  void SetSkin(CSkeletonInstance* s, const char* name) override {
    // Null and empty names both reach the instance as null.
    if (s) s->SetSkin(name && name[0] ? name : nullptr);
  }
  bool IsSkinObject(TGObjectBase* object) override { return dynamic_cast<CSkeletonSkin*>(object) != nullptr; }
  void SetSkinObject(CSkeletonInstance* s, TGObjectBase* skin) override {
    // An object of another type becomes null in the cast, so callers that must tell the two apart
    // ask IsSkinObject first.
    if (s) s->SetSkinObject(dynamic_cast<CSkeletonSkin*>(skin));
  }
  const char* SkinName(CSkeletonInstance* s) override { return s ? s->GetSkinName() : ""; }
  bool CreateSkin(CSkeletonInstance* s, const char* name, const std::vector<std::string>& skins,
                  RValue* result) override {
    CSkeletonSkin* skin = s ? s->CreateSkin(name, skins) : nullptr;
    if (!skin) return false;
    // The old value is released before it is overwritten, and only once a skin exists, so a failed
    // call leaves the result as it was.
    RValue_FreeChecked(result);
    RValue_InitObject(result, skin);
    return true;
  }

  bool HasAttachment(CSkeletonInstance* s, const char* slot, const char* name) override {
    return s && s->FindAttachment(slot, name, false) != nullptr;
  }
  void SetAttachment(CSkeletonInstance* s, const char* slot, const char* name) override {
    if (s) s->SetAttachment(slot, name, false);
  }
  const char* AttachmentName(CSkeletonInstance* s, const char* slot) override {
    return s ? s->GetAttachment(slot) : nullptr;
  }
  bool CreateAttachmentFromSprite(CSkeletonInstance* s, const char* name, CSprite* sprite, int32_t frame,
                                  float xorigin, float yorigin, float xscale, float yscale, float angle,
                                  int32_t colour, float alpha, bool replace) override {
    // A negative colour stands for white, 0xFFFFFF.
    return s && s->CreateAttachmentFromSprite(name, sprite, frame, xorigin, yorigin, xscale, yscale, angle,
                                              colour < 0 ? 0xFFFFFFu : uint32_t(colour), alpha, replace);
  }
  bool DestroyAttachment(CSkeletonInstance* s, const char* name) override {
    return s && s->DestroyAttachment(name);
  }
  bool CustomAttachmentExists(CSkeletonInstance* s, const char* name) override {
    return s && s->HasCustomAttachment(name);
  }

  bool SetSlotColour(CSkeletonInstance* s, const char* slot, float r, float g, float b, float a) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    Slot* sl = sk && slot ? sk->FindSlot(slot) : nullptr;
    if (!sl) return false;
    // Components are stored as given, without clamping, in this instance's slot and not in the
    // setup data.
    sl->color = Color{r, g, b, a};
    return true;
  }
  bool GetSlotColour(CSkeletonInstance* s, const char* slot, float rgba[4]) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    const Slot* sl = sk && slot ? sk->FindSlot(slot) : nullptr;
    if (!sl) return false;
    rgba[0] = sl->color.r;
    rgba[1] = sl->color.g;
    rgba[2] = sl->color.b;
    rgba[3] = sl->color.a;
    return true;
  }
  void Slots(CSkeletonInstance* s, std::vector<SkeletonSlotInfo>* slots) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    if (!sk || !slots) return;
    // Lists slots in the skeleton's slot order rather than its draw order, with an empty name
    // where no attachment is shown.
    for (const auto& sl : sk->slots) {
      const Attachment* a = sl->GetAttachment();
      slots->push_back({sl->data.name, sl->bone.data.name, a ? a->name : ""});
    }
  }
  void SetDrawCollision(CSkeletonInstance* s, bool draw) override {
    if (s) s->drawCollision = draw;
  }

  // With state set, the values come from the live bone, otherwise from the shared setup data.
  // Length, parent and transform mode come from the setup data either way. The setup branch does
  // not write the world values or the applied angle, so those keep what the caller put there.
  bool GetBone(CSkeletonInstance* s, const char* bone, bool state, float angle, SkeletonBoneValues* v) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    const Bone* b = sk && bone ? sk->FindBone(bone) : nullptr;
    if (!b) return false;
    const BoneData& d = b->data;
    v->length = d.length;
    v->parent = d.parent ? d.parent->name : "";
    v->transformMode = int32_t(d.transformMode);
    if (state) {
      v->x = b->x;
      v->y = b->y;
      v->angle = b->rotation;
      v->xscale = b->scaleX;
      v->yscale = b->scaleY;
      v->xshear = b->shearX;
      v->yshear = b->shearY;
      const DrawTurn turn(*sk, angle);
      turn.Apply(b->worldX, b->worldY, &v->worldX, &v->worldY);
      // The angle is subtracted to match the turn of the position. A bone pointing right, at 0, in
      // an instance turned by 90 reads -90, which is up where y grows downwards.
      v->worldAngleX = b->GetWorldRotationX() - angle;
      // The bone's y axis is the (b, d) column of its matrix, so its direction is taken from
      // there.
      v->worldAngleY = float(std::atan2(double(b->d), double(b->b)) * kDegrees) - angle;
      v->worldScaleX = b->GetWorldScaleX();
      v->worldScaleY = b->GetWorldScaleY();
      v->appliedAngle = b->arotation;
    } else {
      v->x = d.x;
      v->y = d.y;
      v->angle = d.rotation;
      v->xscale = d.scaleX;
      v->yscale = d.scaleY;
      v->xshear = d.shearX;
      v->yshear = d.shearY;
    }
    return true;
  }

  // Only values whose key bit is set are written. With state set they go to the live bone,
  // otherwise to the setup data.
  bool SetBone(CSkeletonInstance* s, const char* bone, bool state, float angle, const SkeletonBoneValues& v,
               uint32_t keys) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    Bone* b = sk && bone ? sk->FindBone(bone) : nullptr;
    if (!b) return false;
    if (state) {
      if (keys & kSkeletonBone_Angle) b->rotation = v.angle;
      if (keys & kSkeletonBone_XScale) b->scaleX = v.xscale;
      if (keys & kSkeletonBone_YScale) b->scaleY = v.yscale;
      // The world position as drawn, the map's where it gives one, turned
      // back into the pose.
      const DrawTurn turn(*sk, angle);
      float drawnX, drawnY;
      // Starts from the present drawn position, so a map that gives only one world coordinate
      // keeps the other.
      turn.Apply(b->worldX, b->worldY, &drawnX, &drawnY);
      if (keys & kSkeletonBone_WorldX) drawnX = v.worldX;
      if (keys & kSkeletonBone_WorldY) drawnY = v.worldY;
      float wx, wy;
      turn.Undo(drawnX, drawnY, &wx, &wy);
      // World values take precedence over local ones, but only if they really move the bone. A map
      // filled by GetBone and written back with a new x still holds the old world position, so the
      // local x must count. The tolerance of 0.01 absorbs rounding from turning the point there
      // and back.
      if (std::fabs(wx - b->worldX) < 0.01f && std::fabs(wy - b->worldY) < 0.01f) {
        if (keys & kSkeletonBone_X) b->x = v.x;
        if (keys & kSkeletonBone_Y) b->y = v.y;
      } else {
        MoveTo(*b, wx, wy);
      }
      // Brings the world values into line with the new local ones, so the next read or write of a
      // bone starts from current numbers.
      sk->UpdateWorldTransform();
    } else {
      // The setup data is shared by every instance of the sprite.
      auto& d = const_cast<BoneData&>(b->data);
      if (keys & kSkeletonBone_Length) d.length = v.length;
      if (keys & kSkeletonBone_X) d.x = v.x;
      if (keys & kSkeletonBone_Y) d.y = v.y;
      if (keys & kSkeletonBone_Angle) d.rotation = v.angle;
      if (keys & kSkeletonBone_XScale) d.scaleX = v.xscale;
      if (keys & kSkeletonBone_YScale) d.scaleY = v.yscale;
    }
    s->MarkDirty();
    return true;
  }

  void Bounds(CSkeletonInstance* s, std::vector<SkeletonBoundsPolygon>* polygons) override {
    if (!s || !s->GetSkeleton() || !polygons) return;
    // Refreshes the bounds first, since the polygons are computed from the pose. Boxes and
    // polygons are parallel lists, matched by index.
    s->UpdateBounds();
    const skeletal::SkeletonBounds& b = *s->GetBounds();
    for (size_t i = 0; i < b.polygons.size(); ++i) polygons->push_back({b.boundingBoxes[i]->name, b.polygons[i]});
  }

  // Poses the given instance itself, not a copy, so its pose stays as set here. The point is
  // compared with vertices of the unturned pose and must be given in those coordinates.
  void FindSlots(CSkeletonInstance* s, const SkeletonPose& pose, float x, float y,
                 std::vector<std::string>* slots) override {
    Skeleton* sk = s ? s->GetSkeleton() : nullptr;
    if (!sk || !slots) return;
    Bone::SetYDown(true);
    s->Update(pose.frame, pose.x, pose.y, pose.xscale, pose.yscale, pose.angle, nullptr, nullptr);
    sk->UpdateWorldTransform();
    std::vector<std::string> found;
    std::vector<float> world;
    // Walks from the first slot drawn to the last; slots showing nothing are skipped.
    for (Slot* slot : sk->drawOrder) {
      const Attachment* a = slot->GetAttachment();
      if (!a) continue;
      bool inside = false;
      if (a->type == AttachmentType::Region) {
        // Four corners of two floats each. The buffer is reused from slot to slot, so every branch
        // sizes it before filling it.
        world.resize(8);
        static_cast<const RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, world.data(), 0, 2);
        inside = InsideConvex(world, x, y, 1.0f);
      } else if (a->type == AttachmentType::BoundingBox) {
        const auto* box = static_cast<const BoundingBoxAttachment*>(a);
        world.resize(box->WorldVerticesLength());
        box->ComputeWorldVertices(*slot, 0, world.size(), world.data(), 0, 2);
        // Boxes are tested for the opposite winding to regions and mesh triangles.
        inside = InsideConvex(world, x, y, -1.0f);
      } else if (a->type == AttachmentType::Mesh) {
        const auto* m = static_cast<const MeshAttachment*>(a);
        world.resize(m->WorldVerticesLength());
        m->ComputeWorldVertices(*slot, 0, world.size(), world.data(), 0, 2);
        // Each three indices name one triangle, and index i has its corner at world[2 * i] and
        // world[2 * i + 1]. The loop stops at the first triangle hit, so a slot is listed once.
        for (size_t t = 0; t + 2 < m->triangles.size() && !inside; t += 3) {
          const std::vector<float> tri = {world[2 * m->triangles[t]], world[2 * m->triangles[t] + 1],
                                          world[2 * m->triangles[t + 1]], world[2 * m->triangles[t + 1] + 1],
                                          world[2 * m->triangles[t + 2]], world[2 * m->triangles[t + 2] + 1]};
          inside = InsideConvex(tri, x, y, 1.0f);
        }
      }
      if (inside) found.push_back(slot->data.name);
    }
    // Reversed, so the slot drawn last, on top of the others, comes first. Entries already in the
    // list stay ahead of the new ones.
    slots->insert(slots->end(), found.rbegin(), found.rend());
  }
};

}  // namespace
}  // namespace sprite_skeleton_layer_kit

ISkeletonKit& SkeletonKit_SpriteLayer() {
  // Built on the first call and kept until the program ends, so the returned reference can be held
  // on to.
  static sprite_skeleton_layer_kit::SkeletonKitSprites kit;
  return kit;
}
