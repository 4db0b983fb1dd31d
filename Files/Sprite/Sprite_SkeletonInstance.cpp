// Skeleton instances: one posed and animated skeleton of a skeleton sprite.
// The game's frames (image_index moving by image_speed) become the animation
// state's seconds; collisions test the pose's bounding-box polygons.
#include <algorithm>
#include <cmath>

#include "Base/Base_EngineServices.h"
#include "Code/Code_Operators.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonState.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"

namespace sprite_skeleton_instance {
namespace {

// Frames per second of a sprite's animation: its own speed when given in
// frames per second, else the game's.
float FrameRate(const CSprite* sprite) {
  // The result is above zero on each path, which Update needs because it divides by it; with no
  // usable sprite or game speed the rate is 30.
  if (sprite && sprite->m_playbackSpeedType == 0 && sprite->m_playbackSpeed > 0) return sprite->m_playbackSpeed;
  const int32_t fps = Run_GetGameSpeed();
  return fps > 0 ? float(fps) : 30.0f;
}

constexpr int32_t kEventAnimationUpdate = 58;
constexpr int32_t kEventAnimationEvent = 59;

// An event the animation state fires while it poses a skeleton reaches the
// instance the skeleton is posed for as Other event 59, its values in a
// ds_map that event_data names while the event runs.
void OnStateEvent(skeletal::AnimationState&, skeletal::EventType type, skeletal::TrackEntry* entry,
                  const skeletal::Event* event) {
  // Start, end and other notices from the state are dropped, and so are events fired while
  // g_SkeletonOwner is null, as there is then no instance to run the event on.
  if (type != skeletal::EventType::Event || !event || !event->data || !entry || !g_SkeletonOwner) return;
  // Each of the five entries is a key, a number and a string pointer; a null pointer marks the
  // entry as a number.
  const int32_t map = DsMap_CreateWithValues(5, "name", 0.0, event->data->name.c_str(), "track",
                                             double(entry->trackIndex), nullptr, "integer", double(event->intValue),
                                             nullptr, "float", double(event->floatValue), nullptr, "string", 0.0,
                                             event->stringValue.c_str());
  Event_SetDataMapIndex(map);
  PerformInstanceEvent(g_SkeletonOwner, g_SkeletonOwner, EVENT_OTHER, kEventAnimationEvent);
  // The index is read back instead of using `map`, so nothing is destroyed if the event's code
  // left it negative. It is then set to -1 so that no later event sees this map.
  if (Event_GetDataMapIndex() >= 0) DsMap_Destroy(Event_GetDataMapIndex());
  Event_SetDataMapIndex(-1);
}

// A pixel coordinate of a scan: saturated so that no bound overflows.
int32_t Pixel(float v) {
  // The comparisons are negated so that NaN, which fails both, ends at the low bound instead of
  // reaching the cast. Within range the cast cuts towards zero: 3.7 gives 3 and -0.5 gives 0.
  if (!(v > -1.0e9f)) return -1000000000;
  if (!(v < 1.0e9f)) return 1000000000;
  return int32_t(v);
}

}  // namespace
}  // namespace sprite_skeleton_instance

using namespace sprite_skeleton_instance;

// Without a record or its data the skeleton and state stay null, and the methods that pose or
// animate test for that. Otherwise the new instance starts with the first animation, looping, and
// the skin that a null name selects.
CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* record) : m_state(std::make_unique<State>()) {
  m_state->record = record;
  if (!record || !record->data) return;
  m_state->skeleton = std::make_unique<skeletal::Skeleton>(*record->data);
  m_state->mixes = std::make_unique<skeletal::AnimationStateData>(*record->data);
  m_state->state = std::make_unique<skeletal::AnimationState>(*m_state->mixes);
  m_state->state->rendererObject = this;
  m_state->state->listener = OnStateEvent;
  if (!record->data->animations.empty()) SetAnimation(nullptr, true, nullptr);
  SetSkin(nullptr);
}

CSkeletonInstance::~CSkeletonInstance() {
  State& st = *m_state;
  // Slots may show custom attachments: the skeleton goes first.
  if (st.skinObject) st.skinObject->DetachFrom(this);
  st.skinObject = nullptr;
  st.state.reset();
  st.skeleton.reset();
  st.customAttachments.clear();
  for (auto& atlas : st.customAtlases) SkeletonCustomAtlas_Free(atlas);
}

skeletal::Skeleton* CSkeletonInstance::GetSkeleton() const { return m_state->skeleton.get(); }
skeletal::SkeletonBounds* CSkeletonInstance::GetBounds() const { return &m_state->bounds; }
skeletal::AnimationState* CSkeletonInstance::GetState() const { return m_state->state.get(); }
// The frame the state's time now stands for, which the next Update measures its step from.
float CSkeletonInstance::GetLastFrame() const { return m_state->lastFrame; }
// 1 or -1 after a step shorter than half the animation, 0 after a longer one such as a wrap round
// the loop.
int32_t CSkeletonInstance::GetLastDirection() const { return m_state->lastDirection; }
const CSkeletonSprite* CSkeletonInstance::GetRecord() const { return m_state->record; }
const void* CSkeletonInstance::GetSkeletonData() const { return m_state->record; }
// Makes the next Update pose again even when frame, position, scale and angle are unchanged.
void CSkeletonInstance::MarkDirty() { m_state->dirty = true; }

// True means only that the animation was set with a mix. False covers a missing skeleton, an
// unknown name and also an animation set without a mix, so it does not by itself mean failure.
bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
  State& st = *m_state;
  if (!st.skeleton) return false;
  const skeletal::SkeletonData& data = *st.record->data;
  const skeletal::Animation* animation =
      name ? data.FindAnimation(name) : (data.animations.empty() ? nullptr : data.animations[0].get());
  if (!animation) return false;
  if (const skeletal::TrackEntry* current = st.state->GetCurrent(0)) {
    // With no mix time between the two animations, an empty one is put in between, so that what
    // only the old one keyed goes back to the setup pose.
    if (current->animation && st.mixes->GetMix(current->animation, animation) == 0) {
      st.state->SetEmptyAnimation(0, 0);
      // At image_speed 0 the frame does not move by itself, so the state is given a millisecond
      // here.
      if (instance && instance->image_speed == 0) st.state->Update(0.001f);
    }
  }
  const skeletal::TrackEntry* entry = st.state->SetAnimation(0, animation, loop);
  st.current = animation;
  // Without a mix the new animation starts at frame 0 and must be posed again. With one, lastFrame
  // is kept, so the next Update measures its step from the old frame.
  if (!entry || entry->mixDuration == 0) {
    st.lastFrame = 0;
    st.dirty = true;
    return false;
  }
  return true;
}

// Seconds times frame rate: a 2 second animation at 30 frames per second gives 60. A track that is
// out of range or holds no animation gives 0.
float CSkeletonInstance::GetAnimationFrameCount(CSprite* sprite, int32_t track) {
  const State& st = *m_state;
  if (!st.state || track < 0 || track >= st.state->TrackCount()) return 0;
  const skeletal::TrackEntry* e = st.state->GetCurrent(track);
  if (!e || !e->animation) return 0;
  return e->animation->duration * FrameRate(sprite);
}

// Only the remembered frame changes, not the state's time. A caller that scales its own frame by
// the same ratio, say both from 10 to 20, makes the next Update see no step.
void CSkeletonInstance::ScaleFrame(float ratio) { m_state->lastFrame *= ratio; }

// Turns the change of frame since the last call into seconds for the animation state, then poses
// the skeleton and rebuilds its bounds. Returns true when it posed again, false when nothing had
// changed or there is no skeleton.
bool CSkeletonInstance::Update(float frame, float x, float y, float xscale, float yscale, float angle,
                               CInstance* instance, CSprite* sprite) {
  State& st = *m_state;
  if (!st.skeleton) return false;
  skeletal::Skeleton& sk = *st.skeleton;
  const bool changedFrame = std::fabs(double(st.lastFrame) - double(frame)) > g_MathEpsilon;
  if (!st.dirty && !changedFrame && x == sk.x && y == sk.y && xscale == sk.scaleX && yscale == sk.scaleY &&
      angle == st.angle) {
    // The update event runs even when the pose stands still. Its code may change the skeleton, so
    // the bounds are rebuilt after it; without an instance the last bounds still hold.
    if (instance) {
      PerformInstanceEvent(instance, instance, EVENT_OTHER, kEventAnimationUpdate);
      UpdateBounds();
    }
    return false;
  }
  if (!sprite && instance) sprite = Sprite_Get(instance->sprite_index);
  const float rate = FrameRate(sprite);
  const skeletal::TrackEntry* track0 = st.state->GetCurrent(0);
  const float length = track0 && track0->animation ? track0->animation->duration * rate : 0.0f;
  // With no animation on track 0, or one of zero length, there is no frame range to step through,
  // so the state gets a fixed second. lastFrame is not touched here.
  if (st.dirty && length == 0) {
    st.state->Update(1.0f);
  } else if (changedFrame && frame != st.lastFrame) {
    int32_t direction = 0;
    // A step of half the animation or more has no clear direction. With a length of 60, going from
    // 10 to 12 stores 1, while 58 to 2 is a step of 56 and stores 0.
    if (length * 0.5f > std::fabs(frame - st.lastFrame)) direction = frame > st.lastFrame ? 1 : -1;
    // The direction tested below is the one stored by the previous call. At length 60, moving
    // forward from 58 to 2 makes the target 62, so the step is 4 frames and not -56.
    float target = frame, from = st.lastFrame;
    // A step that wrapped round the loop goes the short way.
    if (st.lastDirection > 0 && st.lastFrame > frame) target = frame + length;
    // The same for playing backwards: from 2 to 58 at length 60, the start becomes 62 and the step
    // is -4 frames.
    if (st.lastDirection < 0 && frame > st.lastFrame) from = st.lastFrame + length;
    const float delta = (target - from) / rate;
    if (delta >= 0) {
      st.state->Update(delta);
    } else {
      // Going back is done by moving the times of every track by hand; the Update(0) after the
      // loop then lets the state settle without time passing.
      for (int32_t t = 0; t < st.state->TrackCount(); ++t) {
        skeletal::TrackEntry* e = st.state->GetCurrent(t);
        if (!e) continue;
        e->trackTime += delta;
        // Each entry mixing out goes back too; the mix itself goes on.
        for (skeletal::TrackEntry* to = e; to->mixingFrom; to = to->mixingFrom.get()) {
          skeletal::TrackEntry& from = *to->mixingFrom;
          // An entry being mixed out stops at its start and does not wrap, unlike the current
          // entry below.
          from.trackTime = std::max(0.0f, from.trackTime + delta * from.timeScale);
          to->mixTime += std::fabs(delta);
        }
        if (e->trackTime < 0) {
          const float duration = e->animation ? e->animation->duration : 0;
          // A looping track wraps to its end: with a duration of 2, a time of -0.5 becomes 1.5,
          // and so does -4.5. One that does not loop stops at 0.
          e->trackTime = e->loop && duration > 0 ? duration - std::fmod(-e->trackTime, duration) : 0;
        }
        // Events behind the new time may fire again going forward.
        e->trackLast = std::min(e->trackLast, e->trackTime);
      }
      st.state->Update(0);
    }
    st.lastFrame = length > 0 ? Math_WrapFloat(frame, length) : frame;
    st.lastDirection = direction;
  } else if (st.dirty && frame == st.lastFrame) {
    st.state->Update(0);
  }
  // The animation is applied before the event further down, so that bone changes made by the
  // event's code are not overwritten by it.
  st.state->Apply(sk);
  sk.x = x;
  sk.y = y;
  sk.scaleX = xscale;
  sk.scaleY = yscale;
  st.angle = angle;
  // Cleared before the event runs, so that a change its code makes through SetAnimation or
  // MarkDirty is still pending for the next Update.
  st.dirty = false;
  // Runs between posing and UpdateBounds, so the world transforms and polygons include what the
  // event's code did to the bones.
  if (instance) PerformInstanceEvent(instance, instance, EVENT_OTHER, kEventAnimationUpdate);
  UpdateBounds();
  return true;
}

// Polygons are taken afresh from the unturned skeleton and then turned, so calling this repeatedly
// does not add up the angle.
void CSkeletonInstance::UpdateBounds() {
  State& st = *m_state;
  if (!st.skeleton) return;
  skeletal::Skeleton& sk = *st.skeleton;
  skeletal::Bone::SetYDown(true);
  sk.UpdateWorldTransform();
  st.bounds.Update(sk, true);
  // The layer's world transform carries position and scale; the angle turns
  // the polygons about the skeleton's position here.
  const double theta = -double(st.angle) * 3.141592653589793 / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  bool any = false;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (std::vector<float>& p : st.bounds.polygons) {
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      const double dx = p[i] - sk.x, dy = p[i + 1] - sk.y;
      p[i] = float(c * dx - s * dy + sk.x);
      p[i + 1] = float(s * dx + c * dy + sk.y);
      // The first point seeds the box; starting from the zeros would stretch it to the room's
      // origin.
      if (!any) {
        minX = maxX = p[i];
        minY = maxY = p[i + 1];
        any = true;
      }
      minX = std::min(minX, p[i]);
      maxX = std::max(maxX, p[i]);
      minY = std::min(minY, p[i + 1]);
      maxY = std::max(maxY, p[i + 1]);
    }
  }
  // The box from before the turn no longer fits, so it is replaced by that of the turned points.
  // With no points it stays as bounds.Update left it.
  if (any) {
    st.bounds.minX = minX;
    st.bounds.minY = minY;
    st.bounds.maxX = maxX;
    st.bounds.maxY = maxY;
  }
}

// ---------------------------------------------------------------------------
// Collisions

bool CSkeletonInstance::UpdatePose(const SkeletonPose& pose, CInstance* instance, CSprite* sprite) {
  return Update(pose.frame, pose.x, pose.y, pose.xscale, pose.yscale, pose.angle, instance, sprite);
}

// Writes `out` only when the pose has a polygon; otherwise it returns false and leaves `out`
// alone. The sprite of g_SkeletonPoseInstance, if set, supplies the frame rate.
bool CSkeletonInstance::GetPoseBounds(SkeletonBounds* out, const SkeletonPose& pose) {
  CSprite* sprite = g_SkeletonPoseInstance ? Sprite_Get(g_SkeletonPoseInstance->sprite_index) : nullptr;
  // No instance is passed, so asking for bounds does not run the animation update event.
  Update(pose.frame, pose.x, pose.y, pose.xscale, pose.yscale, pose.angle, nullptr, sprite);
  const skeletal::SkeletonBounds& b = m_state->bounds;
  if (b.polygons.empty()) return false;
  *out = SkeletonBounds{b.minX, b.minY, b.maxX, b.maxY};
  return true;
}

// Like the other collision tests, this moves the instance's own state to the given pose and leaves
// it there, without running the update event. If the pose equals the last one, the existing bounds
// are used as they are.
bool CSkeletonInstance::CollisionPoint(const SkeletonPose& pose, float px, float py) {
  UpdatePose(pose, nullptr, nullptr);
  return m_state->bounds.ContainsPoint(px, py) != nullptr;
}

bool CSkeletonInstance::CollisionLine(const SkeletonPose& pose, float x1, float y1, float x2, float y2) {
  UpdatePose(pose, nullptr, nullptr);
  return m_state->bounds.IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollisionRectangle(const SkeletonPose& pose, float x1, float y1, float x2, float y2) {
  UpdatePose(pose, nullptr, nullptr);
  const skeletal::SkeletonBounds& b = m_state->bounds;
  // One diagonal, then the four sides. The sides alone would not meet a polygon lying wholly
  // inside the rectangle; the diagonal finds those it crosses.
  const float segments[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
  for (const auto& s : segments) {
    if (b.IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
  }
  return false;
}

// Tests whole pixel positions where the ellipse's box overlaps the skeleton's, so the cost grows
// with the area of that overlap.
bool CSkeletonInstance::CollisionEllipse(const SkeletonPose& pose, float left, float top, float right, float bottom) {
  UpdatePose(pose, nullptr, nullptr);
  const skeletal::SkeletonBounds& b = m_state->bounds;
  if (b.polygons.empty()) return false;
  const float cx = (left + right) / 2, rx = (right - left) / 2, cy = (top + bottom) / 2, ry = (bottom - top) / 2;
  // A flat ellipse has no hit, and the scan below divides by both radii.
  if (rx == 0 || ry == 0) return false;
  // If the boxes are clearly apart, the start lies past the end and the loops do not run.
  const int32_t i0 = Pixel(std::max(b.minX, left)), i1 = Pixel(std::min(b.maxX, right));
  const int32_t j0 = Pixel(std::max(b.minY, top)), j1 = Pixel(std::min(b.maxY, bottom));
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      // Scales the offset so that the ellipse becomes a unit circle. With left 0 and right 20,
      // pixel 4 gives (4 - 10) / 10 = -0.6; with an ey of 0.5 the sum is 0.61, which is inside.
      const float ex = (float(i) - cx) / rx, ey = (float(j) - cy) / ry;
      if (ex * ex + ey * ey > 1) continue;
      if (b.ContainsPoint(float(i), float(j))) return true;
    }
  }
  return false;
}

// Poses both skeletons, then tests each edge of the other's polygons against this one's.
bool CSkeletonInstance::CollisionSkeleton(const SkeletonPose& pose, CSkeletonInstance* other,
                                          const SkeletonPose& otherPose) {
  if (!other) return false;
  UpdatePose(pose, nullptr, nullptr);
  other->UpdatePose(otherPose, nullptr, nullptr);
  const skeletal::SkeletonBounds& mine = m_state->bounds;
  for (const std::vector<float>& p : other->m_state->bounds.polygons) {
    const size_t n = p.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      // Joins the last corner to the first: with 4 corners, edge 3 runs from corner 3 back to
      // corner 0.
      const size_t next = (k + 1) % n;
      if (mine.IntersectsSegment(p[2 * k], p[2 * k + 1], p[2 * next], p[2 * next + 1])) return true;
    }
  }
  return false;
}

// Scans the pixels where the two boxes overlap, maps each back into the sprite's frame, and
// reports a hit where a solid mask pixel lies inside a bounding polygon.
bool CSkeletonInstance::CollisionSprite(const SkeletonPose& pose, CSprite* sprite, const SpriteBox& box,
                                        int32_t frame, const SkeletonPose& spritePose) {
  UpdatePose(pose, nullptr, nullptr);
  const skeletal::SkeletonBounds& b = m_state->bounds;
  if (!sprite || sprite->m_numb <= 0 || b.polygons.empty()) return false;
  const uint8_t* mask = sprite->GetFrameMask(frame);
  const float phi = -spritePose.angle * 0.017453292f;
  const float sn = std::sin(phi), cs = std::cos(phi);
  const int32_t i0 = Pixel(std::max(b.minX, box.left)), i1 = Pixel(std::min(b.maxX, box.right));
  const int32_t j0 = Pixel(std::max(b.minY, box.top)), j1 = Pixel(std::min(b.maxY, box.bottom));
  // Mask rows hold one bit per pixel, rounded up to whole bytes: a width of 10 takes 2.
  const int32_t rowBytes = (sprite->m_width + 7) / 8;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      const float dx = float(i) - spritePose.x, dy = float(j) - spritePose.y;
      // Undoes the sprite's turn, then its scale, then adds the origin. Unturned at scale 2 with
      // origin 5, a pixel 10 to the right of the position is column 10 * 0.5 + 5 = 10. A zero
      // scale gives infinity or NaN, which Pixel turns into a huge value that the range test
      // skips.
      const int32_t mx = Pixel((dy * sn + dx * cs) * (1.0f / spritePose.xscale) + float(sprite->m_xOrigin));
      const int32_t my = Pixel((dy * cs - dx * sn) * (1.0f / spritePose.yscale) + float(sprite->m_yOrigin));
      // Must come before the mask is read, since mx and my index it.
      if (mx < 0 || my < 0 || mx >= sprite->m_width || my >= sprite->m_height) continue;
      // The leftmost pixel is the highest bit: column 10 is byte 1, bit 0x20. Without a mask the
      // whole frame counts as solid.
      if (mask && !(mask[size_t(my) * size_t(rowBytes) + size_t(mx / 8)] & (0x80 >> (mx % 8)))) continue;
      if (b.ContainsPoint(float(i), float(j))) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The engine's calls

CSkeletonInstance* SkeletonInstance_Create(CSprite* sprite) {
  // The type is tested before the cast, as m_pSkeletonData is only a plain pointer. The caller
  // owns the result and gives it back through SkeletonInstance_Free.
  if (!sprite || sprite->m_type != SPRITE_TYPE_SKELETON || !sprite->m_pSkeletonData) return nullptr;
  const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  if (!record->IsValid()) return nullptr;
  return new CSkeletonInstance(record);
}

void SkeletonInstance_Free(CSkeletonInstance* skeleton) { delete skeleton; }

// The copy is a separate instance over the same record, so both rely on that record staying alive.
// The caller owns the copy.
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance* skeleton) {
  if (!skeleton) return nullptr;
  auto* copy = new CSkeletonInstance(skeleton->GetRecord());
  copy->CopyFrom(*skeleton);
  return copy;
}

float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance* skeleton, CSprite* sprite) {
  return skeleton ? skeleton->GetAnimationFrameCount(sprite, 0) : 0.0f;
}

void SkeletonInstance_ScaleFrame(CSkeletonInstance* skeleton, float ratio) {
  if (skeleton) skeleton->ScaleFrame(ratio);
}

// ---------------------------------------------------------------------------
// Drawing

void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                           float alpha, CSprite* sprite) {
  skeletal::Bone::SetYDown(true);
  if (g_SkeletonOwner) {
    CSkeletonInstance* own = Run_Services().Instance_GetSkeletonInstance(g_SkeletonOwner);
    // The owner's instance is used only if it was made from this very record; an owner drawing
    // some other skeleton sprite falls through to the temporary one.
    if (own && own->GetSkeleton() && own->GetRecord() == this) {
      own->Update(frame, x, y, xscale, yscale, angle, g_SkeletonOwner, sprite);
      // The position is read back from the skeleton after Update, since the event run there comes
      // after x and y are stored and may move it.
      SkeletonDraw_Render(this, *own->GetSkeleton(), colour, alpha, angle, own->GetSkeleton()->x,
                          own->GetSkeleton()->y);
      if (own->drawCollision) SkeletonDraw_Bounds(*own->GetBounds());
      return;
    }
  }
  // With no matching instance, a throwaway one shows the first animation at the given frame. It
  // has no owner to pass, so no update event runs, and nothing carries over to the next draw.
  CSkeletonInstance temporary(this);
  if (!temporary.GetSkeleton()) return;
  temporary.Update(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  SkeletonDraw_Render(this, *temporary.GetSkeleton(), colour, alpha, angle, x, y);
}

void SkeletonSprite_Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha) {
  if (!sprite || !sprite->m_pSkeletonData) return;
  // Draw is not a const method, while the sprite's data is read here as const.
  auto* record = const_cast<CSkeletonSprite*>(static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData));
  if (!record->IsValid()) return;
  record->Draw(frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
}
