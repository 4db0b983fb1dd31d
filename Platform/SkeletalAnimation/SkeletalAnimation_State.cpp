// Timelines (keys and their curves as the kit evaluates them) and the
// animation state: tracks of entries that crossfade, each track laid over
// the pose of the tracks below it, events fired.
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

// How much of its keys an entry lays over the lower tracks' pose: its alpha
// within [0, 1] (NaN shows nothing).
float AlphaOf(const TrackEntry& e) { return e.alpha > 0 ? std::min(e.alpha, 1.0f) : 0.0f; }

// One apply's pose, built track by track from the lowest. Each property
// starts from the setup pose the first time a track touches it; a track then
// lays what its entries key over what the tracks below it posed (Lay): each
// entry moves the property by its weight (its share of the track's crossfade
// times its alpha) of the way from that lower value to its own keyed value.
// At full weight the keyed value replaces the lower one, and what a track
// does not key stays as the tracks below left it.
//
// What cannot be mixed (attachments, draw order, IK bend direction, compress
// and stretch) comes from the tracks' own entries, a higher track's over a
// lower one's; entries mixing out (or showing nothing, at alpha 0) key none
// of it: what they key and no track's entry has set goes back to the setup
// pose at once, as the kit does with its default thresholds.
struct Pose {
  enum BoneBits : uint8_t { kRotate = 1, kX = 2, kY = 4, kScaleX = 8, kScaleY = 16, kShearX = 32, kShearY = 64 };
  enum SlotBits : uint8_t { kLight = 1, kDark = 2, kDeform = 4 };
  // The values `lower` keeps of each: a bone's x, y, scale x and y, shear x
  // and y; a slot's light red, green, blue, alpha and dark red, green, blue;
  // an IK constraint's mix and softness; a transform constraint's six mixes;
  // a path constraint's position, spacing and three mixes.
  static constexpr size_t kBoneValues = 6, kSlotValues = 7, kIkValues = 2, kTransformValues = 6, kPathValues = 5;

  Skeleton& skeleton;
  std::vector<uint8_t> bones, slots, ik, transform, path;
  // Whether a track's own entry set a slot's attachment or the draw order in
  // this apply.
  std::vector<uint8_t> attachmentSet;
  bool drawOrderSet = false;
  float values[8] = {};
  // What each value was when the current track first touched it (the lower
  // tracks' pose), valid where lowerTrack holds the track's number + 1; the
  // same for each slot's deform. The first track applied lays its keys over
  // the setup pose and needs none of it (the lists stay empty until a
  // second track comes).
  int track = 0;
  bool overLower = false;  // a track below this one was applied
  size_t slotAt, ikAt, transformAt, pathAt, valueCount;  // each kind's first value in `lower`; all of them
  std::vector<float> lower;
  std::vector<int> lowerTrack;
  std::vector<std::vector<float>> lowerDeform;
  std::vector<int> lowerDeformTrack;
  // One track's rotations: each bone's offset from setup in the chain mixed
  // so far and whether the chain keys it, an entry's own keys, and the lower
  // tracks' offset (0 where none of them keys the bone).
  std::vector<float> rotation, keyedRotation, base;
  std::vector<uint8_t> rotated, keysRotation;

  explicit Pose(Skeleton& s)
      : skeleton(s),
        bones(s.bones.size(), 0),
        slots(s.slots.size(), 0),
        ik(s.ikConstraints.size(), 0),
        transform(s.transformConstraints.size(), 0),
        path(s.pathConstraints.size(), 0),
        attachmentSet(s.slots.size(), 0),
        slotAt(s.bones.size() * kBoneValues),
        ikAt(slotAt + s.slots.size() * kSlotValues),
        transformAt(ikAt + s.ikConstraints.size() * kIkValues),
        pathAt(transformAt + s.transformConstraints.size() * kTransformValues),
        valueCount(pathAt + s.pathConstraints.size() * kPathValues),
        rotation(s.bones.size(), 0.0f),
        keyedRotation(s.bones.size(), 0.0f),
        base(s.bones.size(), 0.0f),
        rotated(s.bones.size(), 0),
        keysRotation(s.bones.size(), 0) {}

  // Before the entries of track `t`.
  void BeginTrack(int t, bool first) {
    track = t;
    overLower = !first;
    if (overLower && lower.empty()) {
      lower.assign(valueCount, 0.0f);
      lowerTrack.assign(valueCount, 0);
      lowerDeform.resize(skeleton.slots.size());
      lowerDeformTrack.assign(skeleton.slots.size(), 0);
    }
  }

  // Moves `value` (number `at` in `lower`) by w of the way from what the
  // lower tracks posed (`setup` where no track is below) to `keyed`.
  void Lay(float& value, size_t at, float keyed, float setup, float w) {
    if (!overLower) {
      value += (keyed - setup) * w;
      return;
    }
    if (lowerTrack[at] != track + 1) {
      lowerTrack[at] = track + 1;
      lower[at] = value;
    }
    value += (keyed - lower[at]) * w;
  }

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

  // A bone's value k (0 x, 1 y, 2 scale x, 3 scale y, 4 shear x, 5 shear y)
  // toward `keyed`.
  void LayBone(Bone& b, size_t k, float keyed, float w) {
    const BoneData& d = b.data;
    float* const values[kBoneValues] = {&b.x, &b.y, &b.scaleX, &b.scaleY, &b.shearX, &b.shearY};
    const float setup[kBoneValues] = {d.x, d.y, d.scaleX, d.scaleY, d.shearX, d.shearY};
    Lay(*values[k], size_t(d.index) * kBoneValues + k, keyed, setup[k], w);
  }

  void ApplyColour(const CurveTimeline& tl, float w) {
    const float* v = values;
    const bool dark = tl.type == TimelineType::TwoColor || tl.type == TimelineType::Rgb2;
    Slot* slot = TouchSlot(tl.index, dark ? kLight | kDark : kLight);
    if (!slot) return;
    const size_t at = slotAt + size_t(tl.index) * kSlotValues;
    Color& c = slot->color;
    const Color& s = slot->data.color;
    switch (tl.type) {
      case TimelineType::Alpha:
        Lay(c.a, at + 3, v[0], s.a, w);
        return;
      case TimelineType::Rgb:
      case TimelineType::Rgb2:
        Lay(c.r, at, v[0], s.r, w), Lay(c.g, at + 1, v[1], s.g, w), Lay(c.b, at + 2, v[2], s.b, w);
        v += 3;
        break;
      default:
        Lay(c.r, at, v[0], s.r, w), Lay(c.g, at + 1, v[1], s.g, w), Lay(c.b, at + 2, v[2], s.b, w);
        Lay(c.a, at + 3, v[3], s.a, w);
        v += 4;
        break;
    }
    if (dark) {
      Color& k = slot->darkColor;
      const Color& sk = slot->data.darkColor;
      Lay(k.r, at + 4, v[0], sk.r, w), Lay(k.g, at + 5, v[1], sk.g, w), Lay(k.b, at + 6, v[2], sk.b, w);
    }
  }

  void ApplyDeform(const DeformTimeline& tl, float time, float w) {
    if (tl.index < 0 || size_t(tl.index) >= skeleton.slots.size() || tl.times.empty()) return;
    const size_t index = size_t(tl.index);
    Slot& slot = *skeleton.slots[index];
    const Attachment* shown = slot.GetAttachment();
    if (!shown || shown->type == AttachmentType::Region || shown->type == AttachmentType::Point) return;
    const auto* va = static_cast<const VertexAttachment*>(shown);
    if (va->deformAttachment != tl.attachment) return;
    const int k = tl.KeyAt(time);
    if (k < 0) return;
    const size_t at = size_t(k);
    const std::vector<float>& o1 = tl.offsets[at];
    // Deform holds the vertices themselves, or for weighted ones the offsets;
    // a key holds offsets from the setup vertices either way.
    const size_t n = va->DeformLength();
    if (o1.size() != n) return;
    const bool weighted = va->IsWeighted();
    if (!(slots[index] & kDeform)) {
      slots[index] |= kDeform;
      if (weighted) {
        slot.deform.assign(n, 0.0f);
      } else {
        slot.deform = va->vertices;
      }
    }
    if (slot.deform.size() != n) return;
    // Over the setup vertices (offsets from them: zeros), or over what the
    // lower tracks posed.
    const std::vector<float>* low = nullptr;
    if (overLower) {
      if (lowerDeformTrack[index] != track + 1) {
        lowerDeformTrack[index] = track + 1;
        lowerDeform[index] = slot.deform;
      }
      low = &lowerDeform[index];
    }
    const std::vector<float>* o2 = at + 1 < tl.times.size() ? &tl.offsets[at + 1] : nullptr;
    const float percent = o2 ? tl.Between(at, 0, time, 0, 1) : 0;
    for (size_t i = 0; i < n; ++i) {
      const float offset = o2 ? o1[i] + ((*o2)[i] - o1[i]) * percent : o1[i];
      const float base = weighted ? 0.0f : va->vertices[i];
      slot.deform[i] += (base + offset - (low ? (*low)[i] : base)) * w;
    }
  }

  void ApplyDrawOrder(const DrawOrderTimeline& tl, float time, bool out) {
    if (tl.times.empty()) return;
    auto& order = skeleton.drawOrder;
    int k = -1;
    if (out) {
      if (drawOrderSet) return;
    } else {
      drawOrderSet = true;
      k = KeyBefore(tl.times, time);
    }
    order.clear();
    if (k < 0 || tl.orders[size_t(k)].empty()) {
      for (auto& s : skeleton.slots) order.push_back(s.get());
      return;
    }
    for (int index : tl.orders[size_t(k)]) order.push_back(skeleton.slots[size_t(index)].get());
  }

  void ApplyAttachment(const AttachmentTimeline& a, float time, bool out) {
    if (a.slotIndex < 0 || size_t(a.slotIndex) >= skeleton.slots.size() || a.times.empty()) return;
    const size_t at = size_t(a.slotIndex);
    Slot& slot = *skeleton.slots[at];
    const std::string* name = &slot.data.attachmentName;
    if (out) {
      if (attachmentSet[at]) return;
    } else {
      attachmentSet[at] = 1;
      const int k = KeyBefore(a.times, time);
      if (k >= 0) name = &a.names[size_t(k)];
    }
    slot.SetAttachment(name->empty() ? nullptr : skeleton.GetAttachment(slot.data.index, *name));
  }

  // One entry's timelines at weight `w`; `out` for an entry whose
  // attachments, draw order and IK flags do not show.
  void Apply(const TrackEntry& e, float w, bool out) {
    if (!e.animation) return;
    const float time = e.AnimationTime();
    for (const auto& tlp : e.animation->timelines) {
      const Timeline& tl = *tlp;
      switch (tl.type) {
        case TimelineType::Attachment:
          ApplyAttachment(static_cast<const AttachmentTimeline&>(tl), time, out);
          break;
        case TimelineType::Deform:
          ApplyDeform(static_cast<const DeformTimeline&>(tl), time, w);
          break;
        case TimelineType::DrawOrder:
          ApplyDrawOrder(static_cast<const DrawOrderTimeline&>(tl), time, out);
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
    // Keys are offsets from the setup pose (scales are factors of it).
    switch (tl.type) {
      case TimelineType::Rotate:
        break;  // a chain's rotations are mixed as turns (ChainRotation)
      case TimelineType::Translate:
        if (Bone* b = TouchBone(tl.index, kX | kY)) {
          LayBone(*b, 0, b->data.x + v[0], w);
          LayBone(*b, 1, b->data.y + v[1], w);
        }
        break;
      case TimelineType::TranslateX:
        if (Bone* b = TouchBone(tl.index, kX)) LayBone(*b, 0, b->data.x + v[0], w);
        break;
      case TimelineType::TranslateY:
        if (Bone* b = TouchBone(tl.index, kY)) LayBone(*b, 1, b->data.y + v[0], w);
        break;
      case TimelineType::Scale:
        if (Bone* b = TouchBone(tl.index, kScaleX | kScaleY)) {
          LayBone(*b, 2, b->data.scaleX * v[0], w);
          LayBone(*b, 3, b->data.scaleY * v[1], w);
        }
        break;
      case TimelineType::ScaleX:
        if (Bone* b = TouchBone(tl.index, kScaleX)) LayBone(*b, 2, b->data.scaleX * v[0], w);
        break;
      case TimelineType::ScaleY:
        if (Bone* b = TouchBone(tl.index, kScaleY)) LayBone(*b, 3, b->data.scaleY * v[0], w);
        break;
      case TimelineType::Shear:
        if (Bone* b = TouchBone(tl.index, kShearX | kShearY)) {
          LayBone(*b, 4, b->data.shearX + v[0], w);
          LayBone(*b, 5, b->data.shearY + v[1], w);
        }
        break;
      case TimelineType::ShearX:
        if (Bone* b = TouchBone(tl.index, kShearX)) LayBone(*b, 4, b->data.shearX + v[0], w);
        break;
      case TimelineType::ShearY:
        if (Bone* b = TouchBone(tl.index, kShearY)) LayBone(*b, 5, b->data.shearY + v[0], w);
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
        const size_t at = ikAt + size_t(tl.index) * kIkValues;
        Lay(c->mix, at, v[0], c->data.mix, w);
        Lay(c->softness, at + 1, v[1], c->data.softness, w);
        if (!out) {
          const auto& ikt = static_cast<const IkConstraintTimeline&>(tl);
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
        const size_t at = transformAt + size_t(tl.index) * kTransformValues;
        const TransformConstraintData& d = c->data;
        float* const mixes[] = {&c->mixRotate, &c->mixX, &c->mixY, &c->mixScaleX, &c->mixScaleY, &c->mixShearY};
        const float setup[] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
        for (size_t i = 0; i < kTransformValues; ++i) Lay(*mixes[i], at + i, v[i], setup[i], w);
        break;
      }
      case TimelineType::PathConstraintPosition:
      case TimelineType::PathConstraintSpacing:
      case TimelineType::PathConstraintMix: {
        if (tl.index < 0 || size_t(tl.index) >= skeleton.pathConstraints.size()) break;
        PathConstraint& c = *skeleton.pathConstraints[size_t(tl.index)];
        uint8_t& t = path[size_t(tl.index)];
        const PathConstraintData& d = c.data;
        const size_t at = pathAt + size_t(tl.index) * kPathValues;
        if (tl.type == TimelineType::PathConstraintPosition) {
          if (!(t & 1)) t |= 1, c.position = d.position;
          Lay(c.position, at, v[0], d.position, w);
        } else if (tl.type == TimelineType::PathConstraintSpacing) {
          if (!(t & 2)) t |= 2, c.spacing = d.spacing;
          Lay(c.spacing, at + 1, v[0], d.spacing, w);
        } else {
          if (!(t & 4)) t |= 4, c.mixRotate = d.mixRotate, c.mixX = d.mixX, c.mixY = d.mixY;
          Lay(c.mixRotate, at + 2, v[0], d.mixRotate, w);
          Lay(c.mixX, at + 3, v[1], d.mixX, w);
          Lay(c.mixY, at + 4, v[2], d.mixY, w);
        }
        break;
      }
      default:
        break;
    }
  }

  // Before a track's rotations: each bone's offset from setup as the lower
  // tracks posed it.
  void BeginRotations() {
    for (size_t i = 0; i < skeleton.bones.size(); ++i) {
      const Bone& b = *skeleton.bones[i];
      base[i] = (bones[i] & kRotate) ? b.rotation - b.data.rotation : 0.0f;
      rotated[i] = 0;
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
// An entry poses its keys laid over the lower tracks' pose (pose.base) at
// its alpha, turning from that pose the shorter way when the alpha is below
// 1, and that pose where it keys nothing; it turns from what its source
// posed to that by its share of the mix.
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
  const float alpha = AlphaOf(e);
  const bool part = alpha < 1;
  if (!part) e.layerTurns.clear();
  const bool layerFirst = e.layerTurns.size() != 2 * n;
  if (part && layerFirst) e.layerTurns.assign(2 * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    if (!pose.rotated[i] && !pose.keysRotation[i]) continue;
    const float lower = pose.base[i];
    float to = lower;
    if (pose.keysRotation[i]) {
      const float keyed = pose.keyedRotation[i];
      to = part ? lower + Turn(&e.layerTurns[2 * i], layerFirst, keyed - lower) * alpha : keyed;
    }
    if (a >= 1) {
      pose.rotation[i] = to;  // the mix's end is the new animation's pose
    } else {
      const float from = pose.rotated[i] ? pose.rotation[i] : lower;
      pose.rotation[i] = from + Turn(&e.turns[2 * i], first, to - from) * a;
    }
    pose.rotated[i] = 1;
  }
}

// Weights of an entry and the chain it mixes out of: the entry takes
// mixTime / mixDuration of `share` (all of it without a duration) times its
// alpha, the rest of the share goes down the chain. Once the chain has no
// share left the entry notes it, and the next update lets the chain go.
void ApplyChain(Pose& pose, TrackEntry& e, float share, bool out) {
  const float alpha = AlphaOf(e);
  // An entry that shows nothing of itself sets no attachment either.
  const bool hidden = out || alpha <= 0;
  if (!e.mixingFrom) {
    pose.Apply(e, share * alpha, hidden);
    return;
  }
  const float a = e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1.0f;
  ApplyChain(pose, *e.mixingFrom, share * (1.0f - a), true);
  pose.Apply(e, share * a * alpha, hidden);
  if (a >= 1.0f) e.mixedOut = true;
}

}  // namespace

void AnimationState::Apply(Skeleton& skeleton) {
  Pose pose(skeleton);
  bool first = true;
  for (size_t track = 0; track < m_tracks.size(); ++track) {
    if (!m_tracks[track]) continue;
    TrackEntry& t = *m_tracks[track];
    pose.BeginTrack(int(track), first);
    first = false;
    ApplyChain(pose, t, 1.0f, false);
    pose.BeginRotations();
    ChainRotation(pose, t);
    for (size_t i = 0; i < pose.rotated.size(); ++i) {
      if (!pose.rotated[i]) continue;
      if (Bone* b = pose.TouchBone(int(i), Pose::kRotate)) b->rotation = b->data.rotation + pose.rotation[i];
    }
    t.applied = true;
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
