// Timelines (keys and their curves as the kit evaluates them) and the
// animation state: tracks of entries that crossfade, every timeline kind
// applied as a share of its offset from the setup pose, events fired.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SkeletalAnimation/SkeletalAnimation.h"

namespace skeletal {

// ---------------------------------------------------------------------------
// Timelines

namespace {

constexpr size_t kBezierSize = 18;  // nine (time, value) points per curve

// The key at or before `time` (-1 before the first) in ascending times.
int KeyBefore(const std::vector<float>& times, float time) {
  const auto it = std::upper_bound(times.begin(), times.end(), time);
  return int(it - times.begin()) - 1;
}

}  // namespace

void CurveTimeline::AddKey(float time, const float* keyValues) {
  times.push_back(time);
  values.insert(values.end(), keyValues, keyValues + valueCount);
  curves.push_back(CurveType::Linear);
  bezierAt.push_back(0);
}

void CurveTimeline::SetStepped(size_t key) {
  if (key < curves.size()) curves[key] = CurveType::Stepped;
}

void CurveTimeline::SetBezier(size_t key, size_t value, float y1, float y2, float cx1, float cy1, float cx2,
                              float cy2) {
  if (key + 1 >= times.size() || value >= size_t(valueCount)) return;
  if (curves[key] != CurveType::Bezier) {
    curves[key] = CurveType::Bezier;
    bezierAt[key] = uint32_t(beziers.size());
    beziers.resize(beziers.size() + kBezierSize * size_t(valueCount), 0.0f);
    // Values without control points of their own run straight.
    for (size_t v = 0; v < size_t(valueCount); ++v) {
      float* s = &beziers[bezierAt[key] + v * kBezierSize];
      for (size_t i = 0; i < 9; ++i) {
        const float f = float(i + 1) / 10.0f;
        s[2 * i] = times[key] + (times[key + 1] - times[key]) * f;
        s[2 * i + 1] = values[key * size_t(valueCount) + v] +
                       (values[(key + 1) * size_t(valueCount) + v] - values[key * size_t(valueCount) + v]) * f;
      }
    }
  }
  // Forward differences over ten steps, as the kit samples its curves.
  const float time1 = times[key], time2 = times[key + 1];
  const float tmpx = (time1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
  const float dddx = ((cx1 - cx2) * 3 - time1 + time2) * 0.006f, dddy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
  float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
  float dx = (cx1 - time1) * 0.3f + tmpx + dddx * 0.16666667f, dy = (cy1 - y1) * 0.3f + tmpy + dddy * 0.16666667f;
  float x = time1 + dx, y = y1 + dy;
  float* s = &beziers[bezierAt[key] + value * kBezierSize];
  for (size_t i = 0; i < kBezierSize; i += 2) {
    s[i] = x;
    s[i + 1] = y;
    dx += ddx;
    dy += ddy;
    ddx += dddx;
    ddy += dddy;
    x += dx;
    y += dy;
  }
}

int CurveTimeline::KeyAt(float time) const { return KeyBefore(times, time); }

float CurveTimeline::Between(size_t key, size_t value, float time, float y1, float y2) const {
  if (key + 1 >= times.size()) return y1;
  const float t1 = times[key], t2 = times[key + 1];
  const auto lerp = [](float x0, float v0, float x1, float v1, float at) {
    return x1 != x0 ? v0 + (at - x0) / (x1 - x0) * (v1 - v0) : v1;
  };
  switch (curves[key]) {
    case CurveType::Stepped:
      return y1;
    case CurveType::Linear:
      return lerp(t1, y1, t2, y2, time);
    case CurveType::Bezier:
      break;
  }
  const float* s = &beziers[bezierAt[key] + value * kBezierSize];
  if (s[0] > time) return lerp(t1, y1, s[0], s[1], time);
  for (size_t i = 2; i < kBezierSize; i += 2) {
    if (s[i] >= time) return lerp(s[i - 2], s[i - 1], s[i], s[i + 1], time);
  }
  return lerp(s[kBezierSize - 2], s[kBezierSize - 1], t2, y2, time);
}

bool CurveTimeline::ValueAt(float time, float* out) const {
  const int k = KeyAt(time);
  if (k < 0) return false;
  const size_t at = size_t(k), n = size_t(valueCount);
  for (size_t v = 0; v < n; ++v) {
    const float y1 = values[at * n + v];
    out[v] = at + 1 < times.size() ? Between(at, v, time, y1, values[(at + 1) * n + v]) : y1;
  }
  return true;
}

void EventTimeline::Collect(float lastTime, float now, std::vector<const Event*>* out) const {
  for (const Event& e : events) {
    const bool after = lastTime < 0 ? e.time >= 0 : e.time > lastTime;
    if (after && e.time <= now) out->push_back(&e);
  }
}

// ---------------------------------------------------------------------------
// Animation state

void AnimationStateData::SetMix(const Animation* from, const Animation* to, float seconds) {
  // A script's number: anything but a positive duration (NaN too) is no mix.
  if (from && to) m_mixes[std::make_pair(from, to)] = seconds > 0 ? seconds : 0.0f;
}

bool AnimationStateData::SetMix(const std::string& from, const std::string& to, float seconds) {
  const Animation* a = data.FindAnimation(from);
  const Animation* b = data.FindAnimation(to);
  if (!a || !b) return false;
  SetMix(a, b, seconds);
  return true;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
  auto it = m_mixes.find(std::make_pair(from, to));
  return it == m_mixes.end() ? defaultMix : it->second;
}

float TrackEntry::AnimationTime() const {
  const float duration = animation ? animation->duration : 0;
  if (duration <= 0) return 0;
  if (loop) return std::fmod(std::max(trackTime, 0.0f), duration);
  return std::min(std::max(trackTime, 0.0f), duration);
}

float TrackEntry::AnimationLast() const {
  if (trackLast < 0) return -1;
  const float duration = animation ? animation->duration : 0;
  if (duration <= 0) return -1;
  if (loop) return std::fmod(trackLast, duration);
  return std::min(trackLast, duration);
}

namespace {
// Deepest chain of entries mixing out of one another: a script that changes
// animation every step without the state ever advancing would otherwise
// grow it without end.
constexpr int kMaxMixChain = 16;
}  // namespace

std::unique_ptr<TrackEntry>* AnimationState::TakeCurrent(int track, std::unique_ptr<TrackEntry>* from) {
  if (track < 0 || track >= kMaxTracks) return nullptr;
  if (size_t(track) >= m_tracks.size()) m_tracks.resize(size_t(track) + 1);
  std::unique_ptr<TrackEntry>& slot = m_tracks[size_t(track)];
  // An entry never applied showed nothing: mix out of what it mixed out of.
  if (slot && !slot->applied) slot = std::move(slot->mixingFrom);
  if (slot && slot->mixedOut) {
    // Its sources already have no share left.
    slot->mixingFrom.reset();
    slot->mixedOut = false;
  }
  TrackEntry* e = slot.get();
  for (int depth = 1; e && depth < kMaxMixChain - 1; ++depth) e = e->mixingFrom.get();
  if (e) e->mixingFrom.reset();
  *from = std::move(slot);
  return &slot;
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
  if (!animation) return nullptr;
  std::unique_ptr<TrackEntry> from;
  std::unique_ptr<TrackEntry>* slot = TakeCurrent(track, &from);
  if (!slot) return nullptr;
  auto entry = std::make_unique<TrackEntry>();
  entry->animation = animation;
  entry->loop = loop;
  entry->trackIndex = track;
  if (from) {
    entry->mixDuration = data.GetMix(from->animation, animation);
    entry->mixingFrom = std::move(from);
  }
  *slot = std::move(entry);
  return slot->get();
}

TrackEntry* AnimationState::SetAnimation(int track, const std::string& name, bool loop) {
  return SetAnimation(track, data.data.FindAnimation(name), loop);
}

TrackEntry* AnimationState::SetEmptyAnimation(int track, float mixDuration) {
  std::unique_ptr<TrackEntry> from;
  std::unique_ptr<TrackEntry>* slot = TakeCurrent(track, &from);
  if (!slot) return nullptr;
  auto entry = std::make_unique<TrackEntry>();
  entry->animation = &m_empty;
  entry->trackIndex = track;
  entry->mixDuration = std::max(mixDuration, 0.0f);
  entry->mixingFrom = std::move(from);
  *slot = std::move(entry);
  return slot->get();
}

void AnimationState::ClearTrack(int track) {
  if (track >= 0 && size_t(track) < m_tracks.size()) m_tracks[size_t(track)].reset();
}

void AnimationState::ClearTracks() { m_tracks.clear(); }

TrackEntry* AnimationState::GetCurrent(int track) const {
  if (track < 0 || size_t(track) >= m_tracks.size()) return nullptr;
  return m_tracks[size_t(track)].get();
}

void AnimationState::Update(float delta) {
  for (auto& t : m_tracks) {
    for (TrackEntry* e = t.get(); e; e = e->mixingFrom.get()) {
      e->trackTime += delta * e->timeScale;
      if (!e->mixingFrom) break;
      if (e->mixedOut) {
        // The last apply posed the mix's end: its sources go.
        e->mixingFrom.reset();
        e->mixedOut = false;
        break;
      }
      e->mixTime += delta;
    }
  }
}

namespace {

// The properties one apply writes: each starts from the setup pose the first
// time an entry touches it, then takes each entry's share of its keyed
// offset from setup. What cannot be mixed (attachments, draw order, IK bend
// direction, compress and stretch) comes from the tracks' own entries, the
// larger share first; entries mixing out key none of it: what they key and
// no track's entry does goes back to the setup pose at once, as the kit does
// with its default thresholds.
struct Pose {
  enum BoneBits : uint8_t { kRotate = 1, kX = 2, kY = 4, kScaleX = 8, kScaleY = 16, kShearX = 32, kShearY = 64 };
  enum SlotBits : uint8_t { kLight = 1, kDark = 2, kDeform = 4 };
  Skeleton& skeleton;
  std::vector<uint8_t> bones, slots, ik, transform, path;
  // The share of the track entry that set a slot's attachment, the draw
  // order or an IK constraint's flags in this apply; -1 while none has (an
  // entry mixing out then sets the setup pose).
  std::vector<float> attachmentWeight, ikWeight;
  float drawOrderWeight = -1;
  float values[8] = {};
  // One track's rotations: each bone's offset from setup in the chain mixed
  // so far, whether the chain keys it, and an entry's own keys.
  std::vector<float> rotation, keyedRotation;
  std::vector<uint8_t> rotated, keysRotation;

  explicit Pose(Skeleton& s)
      : skeleton(s),
        bones(s.bones.size(), 0),
        slots(s.slots.size(), 0),
        ik(s.ikConstraints.size(), 0),
        transform(s.transformConstraints.size(), 0),
        path(s.pathConstraints.size(), 0),
        attachmentWeight(s.slots.size(), -1.0f),
        ikWeight(s.ikConstraints.size(), -1.0f),
        rotation(s.bones.size(), 0.0f),
        keyedRotation(s.bones.size(), 0.0f),
        rotated(s.bones.size(), 0),
        keysRotation(s.bones.size(), 0) {}

  Bone* TouchBone(int index, uint8_t what) {
    if (index < 0 || size_t(index) >= skeleton.bones.size()) return nullptr;
    Bone* b = skeleton.bones[size_t(index)].get();
    uint8_t& t = bones[size_t(index)];
    const uint8_t fresh = what & ~t;
    t |= what;
    const BoneData& d = b->data;
    if (fresh & kRotate) b->rotation = d.rotation;
    if (fresh & kX) b->x = d.x;
    if (fresh & kY) b->y = d.y;
    if (fresh & kScaleX) b->scaleX = d.scaleX;
    if (fresh & kScaleY) b->scaleY = d.scaleY;
    if (fresh & kShearX) b->shearX = d.shearX;
    if (fresh & kShearY) b->shearY = d.shearY;
    return b;
  }

  Slot* TouchSlot(int index, uint8_t what) {
    if (index < 0 || size_t(index) >= skeleton.slots.size()) return nullptr;
    Slot* s = skeleton.slots[size_t(index)].get();
    uint8_t& t = slots[size_t(index)];
    const uint8_t fresh = what & ~t;
    t |= what;
    if (fresh & kLight) s->color = s->data.color;
    if (fresh & kDark) s->darkColor = s->data.darkColor;
    return s;
  }

  template <typename C>
  C* TouchConstraint(std::vector<std::unique_ptr<C>>& list, std::vector<uint8_t>& touched, int index, uint8_t what) {
    if (index < 0 || size_t(index) >= list.size()) return nullptr;
    C* c = list[size_t(index)].get();
    if (!(touched[size_t(index)] & what)) {
      touched[size_t(index)] |= what;
      c->SetToSetupPose();  // whole constraints: their keyed values are set together
    }
    return c;
  }

  void ApplyColour(const CurveTimeline& tl, float w) {
    const float* v = values;
    const bool dark = tl.type == TimelineType::TwoColor || tl.type == TimelineType::Rgb2;
    Slot* slot = TouchSlot(tl.index, dark ? kLight | kDark : kLight);
    if (!slot) return;
    Color& c = slot->color;
    const Color& s = slot->data.color;
    switch (tl.type) {
      case TimelineType::Alpha:
        c.a += (v[0] - s.a) * w;
        return;
      case TimelineType::Rgb:
      case TimelineType::Rgb2:
        c.r += (v[0] - s.r) * w, c.g += (v[1] - s.g) * w, c.b += (v[2] - s.b) * w;
        v += 3;
        break;
      default:
        c.r += (v[0] - s.r) * w, c.g += (v[1] - s.g) * w, c.b += (v[2] - s.b) * w, c.a += (v[3] - s.a) * w;
        v += 4;
        break;
    }
    if (dark) {
      Color& k = slot->darkColor;
      const Color& sk = slot->data.darkColor;
      k.r += (v[0] - sk.r) * w, k.g += (v[1] - sk.g) * w, k.b += (v[2] - sk.b) * w;
    }
  }

  void ApplyDeform(const DeformTimeline& tl, float time, float w) {
    if (tl.index < 0 || size_t(tl.index) >= skeleton.slots.size() || tl.times.empty()) return;
    Slot& slot = *skeleton.slots[size_t(tl.index)];
    const Attachment* shown = slot.GetAttachment();
    if (!shown || shown->type == AttachmentType::Region || shown->type == AttachmentType::Point) return;
    const auto* va = static_cast<const VertexAttachment*>(shown);
    if (va->deformAttachment != tl.attachment) return;
    const int k = tl.KeyAt(time);
    if (k < 0) return;
    const size_t at = size_t(k);
    const std::vector<float>& o1 = tl.offsets[at];
    // Deform holds the vertices themselves, or for weighted ones the offsets.
    const size_t n = va->DeformLength();
    if (o1.size() != n) return;
    if (!(slots[size_t(tl.index)] & kDeform)) {
      slots[size_t(tl.index)] |= kDeform;
      if (va->IsWeighted()) {
        slot.deform.assign(n, 0.0f);
      } else {
        slot.deform = va->vertices;
      }
    }
    if (slot.deform.size() != n) return;
    if (at + 1 >= tl.times.size()) {
      for (size_t i = 0; i < n; ++i) slot.deform[i] += o1[i] * w;
      return;
    }
    const std::vector<float>& o2 = tl.offsets[at + 1];
    const float percent = tl.Between(at, 0, time, 0, 1);
    for (size_t i = 0; i < n; ++i) slot.deform[i] += (o1[i] + (o2[i] - o1[i]) * percent) * w;
  }

  void ApplyDrawOrder(const DrawOrderTimeline& tl, float time, float w, bool out) {
    if (tl.times.empty()) return;
    auto& order = skeleton.drawOrder;
    int k = -1;
    if (out) {
      if (drawOrderWeight >= 0) return;
    } else {
      if (w < drawOrderWeight) return;
      drawOrderWeight = w;
      k = KeyBefore(tl.times, time);
    }
    order.clear();
    if (k < 0 || tl.orders[size_t(k)].empty()) {
      for (auto& s : skeleton.slots) order.push_back(s.get());
      return;
    }
    for (int index : tl.orders[size_t(k)]) order.push_back(skeleton.slots[size_t(index)].get());
  }

  void ApplyAttachment(const AttachmentTimeline& a, float time, float w, bool out) {
    if (a.slotIndex < 0 || size_t(a.slotIndex) >= skeleton.slots.size() || a.times.empty()) return;
    const size_t at = size_t(a.slotIndex);
    Slot& slot = *skeleton.slots[at];
    const std::string* name = &slot.data.attachmentName;
    if (out) {
      if (attachmentWeight[at] >= 0) return;
    } else {
      if (w < attachmentWeight[at]) return;
      attachmentWeight[at] = w;
      const int k = KeyBefore(a.times, time);
      if (k >= 0) name = &a.names[size_t(k)];
    }
    slot.SetAttachment(name->empty() ? nullptr : skeleton.GetAttachment(slot.data.index, *name));
  }

  // One entry's timelines at weight `w`; `out` for an entry mixing out.
  void Apply(const TrackEntry& e, float w, bool out) {
    if (!e.animation) return;
    const float time = e.AnimationTime();
    for (const auto& tlp : e.animation->timelines) {
      const Timeline& tl = *tlp;
      switch (tl.type) {
        case TimelineType::Attachment:
          ApplyAttachment(static_cast<const AttachmentTimeline&>(tl), time, w, out);
          break;
        case TimelineType::Deform:
          ApplyDeform(static_cast<const DeformTimeline&>(tl), time, w);
          break;
        case TimelineType::DrawOrder:
          ApplyDrawOrder(static_cast<const DrawOrderTimeline&>(tl), time, w, out);
          break;
        case TimelineType::Event:
          break;
        default:
          ApplyCurve(static_cast<const CurveTimeline&>(tl), time, w, out);
          break;
      }
    }
  }

  void ApplyCurve(const CurveTimeline& tl, float time, float w, bool out) {
    if (tl.valueCount > 8 || !tl.ValueAt(time, values)) return;
    const float* v = values;
    switch (tl.type) {
      case TimelineType::Rotate:
        break;  // a chain's rotations are mixed as turns (ChainRotation)
      case TimelineType::Translate:
        if (Bone* b = TouchBone(tl.index, kX | kY)) b->x += v[0] * w, b->y += v[1] * w;
        break;
      case TimelineType::TranslateX:
        if (Bone* b = TouchBone(tl.index, kX)) b->x += v[0] * w;
        break;
      case TimelineType::TranslateY:
        if (Bone* b = TouchBone(tl.index, kY)) b->y += v[0] * w;
        break;
      case TimelineType::Scale:
        if (Bone* b = TouchBone(tl.index, kScaleX | kScaleY)) {
          b->scaleX += (b->data.scaleX * v[0] - b->data.scaleX) * w;
          b->scaleY += (b->data.scaleY * v[1] - b->data.scaleY) * w;
        }
        break;
      case TimelineType::ScaleX:
        if (Bone* b = TouchBone(tl.index, kScaleX)) b->scaleX += (b->data.scaleX * v[0] - b->data.scaleX) * w;
        break;
      case TimelineType::ScaleY:
        if (Bone* b = TouchBone(tl.index, kScaleY)) b->scaleY += (b->data.scaleY * v[0] - b->data.scaleY) * w;
        break;
      case TimelineType::Shear:
        if (Bone* b = TouchBone(tl.index, kShearX | kShearY)) b->shearX += v[0] * w, b->shearY += v[1] * w;
        break;
      case TimelineType::ShearX:
        if (Bone* b = TouchBone(tl.index, kShearX)) b->shearX += v[0] * w;
        break;
      case TimelineType::ShearY:
        if (Bone* b = TouchBone(tl.index, kShearY)) b->shearY += v[0] * w;
        break;
      case TimelineType::Color:
      case TimelineType::Rgb:
      case TimelineType::Alpha:
      case TimelineType::TwoColor:
      case TimelineType::Rgb2:
        ApplyColour(tl, w);
        break;
      case TimelineType::IkConstraint: {
        IkConstraint* c = TouchConstraint(skeleton.ikConstraints, ik, tl.index, 1);
        if (!c) break;
        c->mix += (v[0] - c->data.mix) * w;
        c->softness += (v[1] - c->data.softness) * w;
        const auto& ikt = static_cast<const IkConstraintTimeline&>(tl);
        if (!out && w >= ikWeight[size_t(tl.index)]) {
          ikWeight[size_t(tl.index)] = w;
          const size_t k = size_t(ikt.KeyAt(time));
          c->bendDirection = ikt.bendDirections[k];
          c->compress = ikt.compress[k] != 0;
          c->stretch = ikt.stretch[k] != 0;
        }
        break;
      }
      case TimelineType::TransformConstraint: {
        TransformConstraint* c = TouchConstraint(skeleton.transformConstraints, transform, tl.index, 1);
        if (!c) break;
        const TransformConstraintData& d = c->data;
        c->mixRotate += (v[0] - d.mixRotate) * w;
        c->mixX += (v[1] - d.mixX) * w;
        c->mixY += (v[2] - d.mixY) * w;
        c->mixScaleX += (v[3] - d.mixScaleX) * w;
        c->mixScaleY += (v[4] - d.mixScaleY) * w;
        c->mixShearY += (v[5] - d.mixShearY) * w;
        break;
      }
      case TimelineType::PathConstraintPosition:
      case TimelineType::PathConstraintSpacing:
      case TimelineType::PathConstraintMix: {
        if (tl.index < 0 || size_t(tl.index) >= skeleton.pathConstraints.size()) break;
        PathConstraint& c = *skeleton.pathConstraints[size_t(tl.index)];
        uint8_t& t = path[size_t(tl.index)];
        const PathConstraintData& d = c.data;
        if (tl.type == TimelineType::PathConstraintPosition) {
          if (!(t & 1)) t |= 1, c.position = d.position;
          c.position += (v[0] - d.position) * w;
        } else if (tl.type == TimelineType::PathConstraintSpacing) {
          if (!(t & 2)) t |= 2, c.spacing = d.spacing;
          c.spacing += (v[0] - d.spacing) * w;
        } else {
          if (!(t & 4)) t |= 4, c.mixRotate = d.mixRotate, c.mixX = d.mixX, c.mixY = d.mixY;
          c.mixRotate += (v[0] - d.mixRotate) * w;
          c.mixX += (v[1] - d.mixX) * w;
          c.mixY += (v[2] - d.mixY) * w;
        }
        break;
      }
      default:
        break;
    }
  }
};

// The turn from one angle to another, given their difference: the shorter
// way round ([-180, 180)) on the mix's first apply, and after that the way
// the mix has been turning, so that two animations moving their angles past
// the opposite side carry on round instead of flipping back. Angles crossing
// each other (a step changing sign while small) take the new side's way.
// `memory` holds the angle turned and the last step.
float Turn(float* memory, bool first, float diff) {
  diff -= 360.0f * std::floor(diff / 360.0f + 0.5f);
  if (!std::isfinite(diff)) return 0;
  float total;
  if (diff == 0) {
    total = first ? 0 : memory[0];
  } else {
    float lastTotal = first ? 0 : memory[0];
    const float lastDiff = first ? diff : memory[1];
    const auto sign = [](float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; };
    const bool current = diff > 0;
    bool dir = lastTotal >= 0;
    if (sign(lastDiff) != sign(diff) && std::fabs(lastDiff) <= 90) {
      // A cross after a whole turn keeps the turns made.
      if (std::fabs(lastTotal) > 180) lastTotal += 360 * sign(lastTotal);
      dir = current;
    }
    total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
    if (dir != current) total += 360 * sign(lastTotal);
  }
  memory[0] = total;
  memory[1] = diff;
  return total;
}

// The rotations of an entry and the chain it mixes out of, as offsets from
// the setup pose in pose.rotation (pose.rotated: the chain keys the bone).
// Each entry turns from what its source poses to what it keys by its share
// of the mix; a bone only one side keys turns from or to the setup pose.
void ChainRotation(Pose& pose, TrackEntry& e) {
  if (e.mixingFrom) ChainRotation(pose, *e.mixingFrom);
  const size_t n = pose.skeleton.bones.size();
  std::fill(pose.keysRotation.begin(), pose.keysRotation.end(), 0);
  if (e.animation) {
    const float time = e.AnimationTime();
    for (const auto& tlp : e.animation->timelines) {
      if (tlp->type != TimelineType::Rotate) continue;
      const auto& curve = static_cast<const CurveTimeline&>(*tlp);
      if (curve.index < 0 || size_t(curve.index) >= n) continue;
      if (curve.valueCount != 1 || !curve.ValueAt(time, pose.values)) continue;
      pose.keyedRotation[size_t(curve.index)] = pose.values[0];
      pose.keysRotation[size_t(curve.index)] = 1;
    }
  }
  const float a = !e.mixingFrom ? 1.0f : e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1.0f;
  const bool first = e.turns.size() != 2 * n;
  if (e.mixingFrom && first) e.turns.assign(2 * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    if (!pose.rotated[i] && !pose.keysRotation[i]) continue;
    const float to = pose.keysRotation[i] ? pose.keyedRotation[i] : 0;
    if (a >= 1) {
      pose.rotation[i] = to;  // the mix's end is the new animation's pose
    } else {
      const float from = pose.rotated[i] ? pose.rotation[i] : 0;
      pose.rotation[i] = from + Turn(&e.turns[2 * i], first, to - from) * a;
    }
    pose.rotated[i] = 1;
  }
}

// Shares of an entry and the chain it mixes out of: the entry takes
// mixTime / mixDuration of `share` (all of it without a duration), the rest
// goes down the chain. Once the chain has no share left the entry notes it,
// and the next update lets the chain go.
void ApplyChain(Pose& pose, TrackEntry& e, float share, bool out) {
  if (!e.mixingFrom) {
    pose.Apply(e, share, out);
    return;
  }
  const float a = e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1.0f;
  ApplyChain(pose, *e.mixingFrom, share * (1.0f - a), true);
  pose.Apply(e, share * a, out);
  if (a >= 1.0f) e.mixedOut = true;
}

}  // namespace

void AnimationState::Apply(Skeleton& skeleton) {
  Pose pose(skeleton);
  for (auto& t : m_tracks) {
    if (!t) continue;
    ApplyChain(pose, *t, 1.0f, false);
    std::fill(pose.rotated.begin(), pose.rotated.end(), 0);
    ChainRotation(pose, *t);
    for (size_t i = 0; i < pose.rotated.size(); ++i) {
      if (!pose.rotated[i]) continue;
      if (Bone* b = pose.TouchBone(int(i), Pose::kRotate)) b->rotation += pose.rotation[i];
    }
    t->applied = true;
  }
  // Events of each track's current entry that its time passed since the
  // last apply (across the loop's end when it wrapped).
  for (auto& t : m_tracks) {
    if (!t) continue;
    TrackEntry& e = *t;
    if (e.animation && e.trackTime > e.trackLast) {
      for (const auto& tl : e.animation->timelines) {
        if (tl->type != TimelineType::Event) continue;
        const auto& events = static_cast<const EventTimeline&>(*tl);
        std::vector<const Event*> fired;
        const float duration = e.animation->duration;
        const float last = e.AnimationLast(), now = e.AnimationTime();
        const bool wrapped = e.loop && duration > 0 && e.trackLast >= 0 &&
                             std::floor(e.trackTime / duration) > std::floor(e.trackLast / duration);
        if (wrapped) {
          events.Collect(last, duration, &fired);
          events.Collect(-1, now, &fired);
        } else {
          events.Collect(last, now, &fired);
        }
        for (const Event* ev : fired) {
          if (listener) listener(*this, EventType::Event, &e, ev);
        }
      }
    }
    e.trackLast = e.trackTime;
  }
}


}  // namespace skeletal
