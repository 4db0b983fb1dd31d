// The skeletal-animation layer's posing, animation, bounds and clipping; the
// atlas text reader. The skeleton JSON reader is SkeletalAnimation_Json.cpp.
//
// Sections: atlas, attachments, skins and data, bones and skeletons,
// timelines, animation state, bounds, clipping.
#include "SkeletalAnimation/SkeletalAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace skeletal {

namespace {

constexpr float kDegRad = 3.14159265358979f / 180.0f;

AtlasPageCreateHook s_createHook = nullptr;
AtlasPageDisposeHook s_disposeHook = nullptr;
bool s_yDown = false;

// ---------------------------------------------------------------------------
// Atlas text: one record per line, blank lines and lines from '#' skipped.
//   page <file name> <width> <height>
//   region <name> <x> <y> <width> <height>     (on the last page)

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ParseInt(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = int(v);
  return true;
}

}  // namespace

void Atlas_SetPageHooks(AtlasPageCreateHook create, AtlasPageDisposeHook dispose) {
  s_createHook = create;
  s_disposeHook = dispose;
}

Atlas* Atlas::CreateFromText(const char* text, size_t length, const char* folder, void* rendererObject,
                             std::string* error) {
  std::unique_ptr<Atlas> atlas(new Atlas());
  atlas->rendererObject = rendererObject;
  const std::string all(text ? text : "", text ? length : 0);
  const std::string dir = folder ? folder : "";
  size_t start = 0;
  int lineNumber = 0;
  const auto fail = [&](const std::string& why) {
    if (error) *error = "atlas line " + std::to_string(lineNumber) + ": " + why;
    // The pages made so far were handed to the hook: the atlas is disposed
    // as a whole, which hands them back.
    return nullptr;
  };
  std::vector<std::pair<AtlasPage*, std::string>> made;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.find('\0') != std::string::npos) return fail("a NUL byte");
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') {
      if (end == all.size()) break;
      continue;
    }
    if (w[0] == "page") {
      int width = 0, height = 0;
      if (w.size() != 4 || !ParseInt(w[2], &width) || !ParseInt(w[3], &height) || width <= 0 || height <= 0)
        return fail("a page needs a file name, a width and a height above 0");
      AtlasPage* page = atlas->AddPage(w[1]);
      page->width = width;
      page->height = height;
      std::string path = dir;
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      made.emplace_back(page, path + w[1]);
    } else if (w[0] == "region") {
      int x = 0, y = 0, width = 0, height = 0;
      if (atlas->pages.empty()) return fail("a region before any page");
      if (w.size() != 6 || !ParseInt(w[2], &x) || !ParseInt(w[3], &y) || !ParseInt(w[4], &width) ||
          !ParseInt(w[5], &height) || x < 0 || y < 0 || width < 0 || height < 0)
        return fail("a region needs a name, x, y, width and height, none negative");
      const int pageIndex = int(atlas->pages.size()) - 1;
      const AtlasPage& page = *atlas->pages.back();
      if (x + width > page.width || y + height > page.height) return fail("region " + w[1] + " leaves its page");
      AtlasRegion* r = atlas->AddRegion(w[1], pageIndex);
      r->x = x;
      r->y = y;
      r->width = width;
      r->height = height;
      r->u = float(x) / float(page.width);
      r->v = float(y) / float(page.height);
      r->u2 = float(x + width) / float(page.width);
      r->v2 = float(y + height) / float(page.height);
    } else {
      return fail("unknown record \"" + w[0] + "\"");
    }
    if (end == all.size()) break;
  }
  if (atlas->pages.empty()) {
    lineNumber = 0;
    return fail("no page");
  }
  if (s_createHook) {
    for (auto& [page, path] : made) s_createHook(page, path.c_str());
  }
  return atlas.release();
}

Atlas* Atlas::CreateEmpty(void* rendererObject) {
  Atlas* atlas = new Atlas();
  atlas->rendererObject = rendererObject;
  return atlas;
}

Atlas::~Atlas() {
  if (s_disposeHook) {
    for (auto& page : pages) s_disposeHook(page.get());
  }
}

AtlasPage* Atlas::AddPage(const std::string& name) {
  pages.push_back(std::make_unique<AtlasPage>());
  pages.back()->name = name;
  pages.back()->atlas = this;
  return pages.back().get();
}

AtlasRegion* Atlas::AddRegion(const std::string& name, int page) {
  regions.push_back(std::make_unique<AtlasRegion>());
  regions.back()->name = name;
  regions.back()->page = page;
  regions.back()->atlas = this;
  return regions.back().get();
}

AtlasPage* AtlasRegion::Page() const {
  if (!atlas || page < 0 || size_t(page) >= atlas->pages.size()) return nullptr;
  return atlas->pages[size_t(page)].get();
}

const AtlasRegion* Atlas::FindRegion(const std::string& name) const {
  for (const auto& r : regions) {
    if (r->name == name) return r.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Attachments

void RegionAttachment::UpdateOffset() {
  const float lx = -width / 2 * scaleX, ly = -height / 2 * scaleY;
  const float lx2 = width / 2 * scaleX, ly2 = height / 2 * scaleY;
  const float cosr = std::cos(rotation * kDegRad), sinr = std::sin(rotation * kDegRad);
  const float lxc = lx * cosr + x, lxs = lx * sinr, lyc = ly * cosr + y, lys = ly * sinr;
  const float lx2c = lx2 * cosr + x, lx2s = lx2 * sinr, ly2c = ly2 * cosr + y, ly2s = ly2 * sinr;
  offset[0] = lxc - lys;    // bottom left
  offset[1] = lyc + lxs;
  offset[2] = lxc - ly2s;   // top left
  offset[3] = ly2c + lxs;
  offset[4] = lx2c - ly2s;  // top right
  offset[5] = ly2c + lx2s;
  offset[6] = lx2c - lys;   // bottom right
  offset[7] = lyc + lx2s;
  if (region) {
    const float u = region->u, v = region->v, u2 = region->u2, v2 = region->v2;
    const float corners[8] = {u, v2, u, v, u2, v, u2, v2};
    std::memcpy(uvs, corners, sizeof uvs);
  }
}

void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, size_t at, size_t stride) const {
  for (int i = 0; i < 4; ++i, at += stride) {
    const float ox = offset[2 * i], oy = offset[2 * i + 1];
    out[at] = ox * bone.a + oy * bone.b + bone.worldX;
    out[at + 1] = ox * bone.c + oy * bone.d + bone.worldY;
  }
}

void VertexAttachment::ComputeWorldVertices(const Slot& slot, size_t start, size_t count, float* out, size_t at,
                                            size_t stride) const {
  const Bone& bone = slot.bone;
  const size_t end = std::min(start + count, vertices.size());
  for (size_t v = start; v + 2 <= end; v += 2, at += stride) {
    const float vx = vertices[v], vy = vertices[v + 1];
    out[at] = vx * bone.a + vy * bone.b + bone.worldX;
    out[at + 1] = vx * bone.c + vy * bone.d + bone.worldY;
  }
}

void MeshAttachment::UpdateUVs() {
  uvs.resize(regionUVs.size());
  const float u = region ? region->u : 0, v = region ? region->v : 0;
  const float w = region ? region->u2 - region->u : 1, h = region ? region->v2 - region->v : 1;
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    uvs[i] = u + regionUVs[i] * w;
    uvs[i + 1] = v + regionUVs[i + 1] * h;
  }
}

Attachment* AtlasAttachmentLoader::NewAttachment(AttachmentType type, const std::string& name,
                                                 const std::string& path, std::string* error) {
  const std::string& key = path.empty() ? name : path;
  switch (type) {
    case AttachmentType::Region:
    case AttachmentType::Mesh: {
      const AtlasRegion* region = m_atlas ? m_atlas->FindRegion(key) : nullptr;
      if (!region) {
        if (error) *error = "region not found in atlas: " + key + " (attachment " + name + ")";
        return nullptr;
      }
      if (type == AttachmentType::Region) {
        auto* a = new RegionAttachment(name);
        a->path = key;
        a->region = region;
        a->rendererObject = const_cast<AtlasRegion*>(region);
        return a;
      }
      auto* m = new MeshAttachment(name);
      m->path = key;
      m->region = region;
      m->rendererObject = const_cast<AtlasRegion*>(region);
      return m;
    }
    case AttachmentType::BoundingBox:
      return new BoundingBoxAttachment(name);
    case AttachmentType::Clipping:
      return new ClippingAttachment(name);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Skins and data

void Skin::SetAttachment(int slotIndex, const std::string& name, Attachment* attachment) {
  auto key = std::make_pair(slotIndex, name);
  auto it = m_entries.find(key);
  if (it != m_entries.end()) {
    if (it->second.owned && it->second.attachment != attachment) delete it->second.attachment;
    it->second = Held{attachment, true};
    return;
  }
  m_entries.emplace(key, Held{attachment, true});
}

Attachment* Skin::GetAttachment(int slotIndex, const std::string& name) const {
  auto it = m_entries.find(std::make_pair(slotIndex, name));
  return it == m_entries.end() ? nullptr : it->second.attachment;
}

void Skin::AddSkin(const Skin& other) {
  for (const auto& [key, held] : other.m_entries) {
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
      if (it->second.owned) delete it->second.attachment;
      it->second = Held{held.attachment, false};
    } else {
      m_entries.emplace(key, Held{held.attachment, false});
    }
  }
}

std::vector<Skin::Entry> Skin::Entries() const {
  std::vector<Entry> out;
  for (const auto& [key, held] : m_entries) out.push_back({key.first, key.second, held.attachment});
  return out;
}

Skin::~Skin() {
  for (auto& [key, held] : m_entries) {
    if (held.owned) delete held.attachment;
  }
}

namespace {
template <typename T>
T* FindByName(const std::vector<std::unique_ptr<T>>& list, const std::string& name) {
  for (const auto& item : list) {
    if (item->name == name) return item.get();
  }
  return nullptr;
}
}  // namespace

BoneData* SkeletonData::FindBone(const std::string& name) const { return FindByName(bones, name); }
SlotData* SkeletonData::FindSlot(const std::string& name) const { return FindByName(slots, name); }
Skin* SkeletonData::FindSkin(const std::string& name) const { return FindByName(skins, name); }
Animation* SkeletonData::FindAnimation(const std::string& name) const { return FindByName(animations, name); }
EventData* SkeletonData::FindEvent(const std::string& name) const { return FindByName(events, name); }

// ---------------------------------------------------------------------------
// Bones and skeletons

Bone::Bone(const BoneData& data, Skeleton& skeleton, Bone* parent) : data(data), skeleton(skeleton), parent(parent) {
  SetToSetupPose();
}

void Bone::SetToSetupPose() {
  x = data.x;
  y = data.y;
  rotation = data.rotation;
  scaleX = data.scaleX;
  scaleY = data.scaleY;
}

void Bone::SetYDown(bool yDown) { s_yDown = yDown; }
bool Bone::IsYDown() { return s_yDown; }

void Bone::UpdateWorldTransform() {
  const float r = rotation * kDegRad;
  const float la = std::cos(r) * scaleX, lb = -std::sin(r) * scaleY;
  const float lc = std::sin(r) * scaleX, ld = std::cos(r) * scaleY;
  if (!parent) {
    const float sx = skeleton.scaleX, sy = skeleton.scaleY * (s_yDown ? -1.0f : 1.0f);
    a = la * sx;
    b = lb * sx;
    c = lc * sy;
    d = ld * sy;
    worldX = x * sx + skeleton.x;
    worldY = y * sy + skeleton.y;
    return;
  }
  const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  worldX = pa * x + pb * y + parent->worldX;
  worldY = pc * x + pd * y + parent->worldY;
  a = pa * la + pb * lc;
  b = pa * lb + pb * ld;
  c = pc * la + pd * lc;
  d = pc * lb + pd * ld;
}

void Bone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
  const float det = a * d - b * c;
  const float x0 = wx - worldX, y0 = wy - worldY;
  if (det == 0.0f) {
    *lx = *ly = 0;
    return;
  }
  *lx = (x0 * d - y0 * b) / det;
  *ly = (y0 * a - x0 * c) / det;
}

void Bone::LocalToWorld(float lx, float ly, float* wx, float* wy) const {
  *wx = lx * a + ly * b + worldX;
  *wy = lx * c + ly * d + worldY;
}

float Bone::GetWorldRotationX() const { return std::atan2(c, a) / kDegRad; }
float Bone::GetWorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::GetWorldScaleY() const { return std::sqrt(b * b + d * d); }

Slot::Slot(const SlotData& data, Bone& bone) : data(data), bone(bone) { SetToSetupPose(); }

void Slot::SetToSetupPose() {
  color = data.color;
  darkColor = data.darkColor;
  attachment_ = nullptr;
  if (!data.attachmentName.empty()) {
    attachment_ = bone.skeleton.GetAttachment(data.index, data.attachmentName);
  }
}

Skeleton::Skeleton(const SkeletonData& data) : data(data) {
  for (const auto& bd : data.bones) {
    Bone* parent = bd->parent ? bones[size_t(bd->parent->index)].get() : nullptr;
    bones.push_back(std::make_unique<Bone>(*bd, *this, parent));
  }
  for (const auto& sd : data.slots) {
    slots.push_back(std::make_unique<Slot>(*sd, *bones[size_t(sd->boneData->index)]));
    drawOrder.push_back(slots.back().get());
  }
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones) b->SetToSetupPose();
}

void Skeleton::SetSlotsToSetupPose() {
  drawOrder.clear();
  for (auto& s : slots) {
    drawOrder.push_back(s.get());
    s->SetToSetupPose();
  }
}

void Skeleton::UpdateWorldTransform() {
  // Bones are listed parents first.
  for (auto& b : bones) b->UpdateWorldTransform();
}

Bone* Skeleton::FindBone(const std::string& name) const {
  for (const auto& b : bones) {
    if (b->data.name == name) return b.get();
  }
  return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& name) const {
  for (const auto& s : slots) {
    if (s->data.name == name) return s.get();
  }
  return nullptr;
}

void Skeleton::SetSkin(Skin* skin) {
  if (skin == skin_) return;
  if (skin) {
    if (skin_) {
      for (auto& s : slots) {
        const Attachment* shown = s->GetAttachment();
        if (!shown) continue;
        if (Attachment* a = skin->GetAttachment(s->data.index, shown->name)) s->SetAttachment(a);
      }
    } else {
      for (auto& s : slots) {
        if (s->data.attachmentName.empty()) continue;
        if (Attachment* a = skin->GetAttachment(s->data.index, s->data.attachmentName)) s->SetAttachment(a);
      }
    }
  }
  skin_ = skin;
}

bool Skeleton::SetSkin(const std::string& name) {
  Skin* skin = data.FindSkin(name);
  if (!skin) return false;
  SetSkin(skin);
  return true;
}

Attachment* Skeleton::GetAttachment(int slotIndex, const std::string& name) const {
  if (skin_) {
    if (Attachment* a = skin_->GetAttachment(slotIndex, name)) return a;
  }
  return data.defaultSkin ? data.defaultSkin->GetAttachment(slotIndex, name) : nullptr;
}

bool Skeleton::SetAttachment(const std::string& slotName, const std::string& attachmentName) {
  Slot* slot = FindSlot(slotName);
  if (!slot) return false;
  if (attachmentName.empty()) {
    slot->SetAttachment(nullptr);
    return true;
  }
  Attachment* a = GetAttachment(slot->data.index, attachmentName);
  if (!a) return false;
  slot->SetAttachment(a);
  return true;
}

// ---------------------------------------------------------------------------
// Timelines

namespace {

// The key at or before `time` (-1 before the first) in ascending times.
int KeyBefore(const std::vector<float>& times, float time) {
  const auto it = std::upper_bound(times.begin(), times.end(), time);
  return int(it - times.begin()) - 1;
}

}  // namespace

void CurveTimeline::ValueAt(float time, float* out) const {
  const size_t per = type == TimelineType::Rotate ? 1 : 2;
  if (times.empty()) {
    for (size_t k = 0; k < per; ++k) out[k] = 0;
    return;
  }
  const int i = KeyBefore(times, time);
  if (i < 0) {
    for (size_t k = 0; k < per; ++k) out[k] = values[k];
    return;
  }
  const size_t at = size_t(i);
  if (at + 1 >= times.size()) {
    for (size_t k = 0; k < per; ++k) out[k] = values[at * per + k];
    return;
  }
  const float t0 = times[at], t1 = times[at + 1];
  const float f = t1 > t0 ? (time - t0) / (t1 - t0) : 0.0f;
  for (size_t k = 0; k < per; ++k) {
    const float v0 = values[at * per + k], v1 = values[(at + 1) * per + k];
    out[k] = v0 + (v1 - v0) * f;
  }
}

Color ColorTimeline::ValueAt(float time) const {
  if (times.empty()) return Color{};
  const int i = KeyBefore(times, time);
  if (i < 0) return colors[0];
  const size_t at = size_t(i);
  if (at + 1 >= times.size()) return colors[at];
  const float f = times[at + 1] > times[at] ? (time - times[at]) / (times[at + 1] - times[at]) : 0.0f;
  const Color& c0 = colors[at];
  const Color& c1 = colors[at + 1];
  return Color{c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f, c0.a + (c1.a - c0.a) * f};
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
  if (from && to) m_mixes[std::make_pair(from, to)] = seconds;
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

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
  if (track < 0 || !animation) return nullptr;
  if (size_t(track) >= m_tracks.size()) m_tracks.resize(size_t(track) + 1);
  auto entry = std::make_unique<TrackEntry>();
  entry->animation = animation;
  entry->loop = loop;
  entry->trackIndex = track;
  std::unique_ptr<TrackEntry>& slot = m_tracks[size_t(track)];
  if (slot && slot->animation) {
    const float mix = slot->animation == &m_empty ? slot->mixDuration : data.GetMix(slot->animation, animation);
    entry->mixDuration = slot->animation == &m_empty ? 0.0f : mix;
    if (entry->mixDuration > 0) entry->mixingFrom = std::move(slot);
  }
  slot = std::move(entry);
  return slot.get();
}

TrackEntry* AnimationState::SetAnimation(int track, const std::string& name, bool loop) {
  return SetAnimation(track, data.data.FindAnimation(name), loop);
}

TrackEntry* AnimationState::SetEmptyAnimation(int track, float mixDuration) {
  if (track < 0) return nullptr;
  if (size_t(track) >= m_tracks.size()) m_tracks.resize(size_t(track) + 1);
  auto entry = std::make_unique<TrackEntry>();
  entry->animation = &m_empty;
  entry->trackIndex = track;
  entry->mixDuration = mixDuration;
  std::unique_ptr<TrackEntry>& slot = m_tracks[size_t(track)];
  if (slot && slot->animation && slot->animation != &m_empty && mixDuration > 0) entry->mixingFrom = std::move(slot);
  slot = std::move(entry);
  return slot.get();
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
    for (TrackEntry* e = t.get(); e; e = e->mixingFrom.get()) e->trackTime += delta * e->timeScale;
    for (TrackEntry* e = t.get(); e; e = e->mixingFrom.get()) {
      if (!e->mixingFrom) break;
      e->mixTime += delta;
      if (e->mixTime >= e->mixDuration) e->mixingFrom.reset();
    }
  }
}

namespace {

// The properties one apply writes: each starts from the setup pose the first
// time an entry touches it, then takes each entry's share.
struct Pose {
  Skeleton& skeleton;
  std::vector<uint8_t> touched;  // per bone: 1 rotate, 2 translate, 4 scale
  std::vector<float> attachmentWeight;
  std::vector<uint8_t> colourTouched;

  explicit Pose(Skeleton& s)
      : skeleton(s),
        touched(s.bones.size(), 0),
        attachmentWeight(s.slots.size(), -1.0f),
        colourTouched(s.slots.size(), 0) {}

  Bone* Touch(int boneIndex, uint8_t what) {
    if (boneIndex < 0 || size_t(boneIndex) >= skeleton.bones.size()) return nullptr;
    Bone* b = skeleton.bones[size_t(boneIndex)].get();
    if (!(touched[size_t(boneIndex)] & what)) {
      touched[size_t(boneIndex)] |= what;
      if (what == 1) b->rotation = b->data.rotation;
      if (what == 2) {
        b->x = b->data.x;
        b->y = b->data.y;
      }
      if (what == 4) {
        b->scaleX = b->data.scaleX;
        b->scaleY = b->data.scaleY;
      }
    }
    return b;
  }

  // One entry's timelines at weight `w`.
  void Apply(const TrackEntry& e, float w) {
    if (!e.animation) return;
    const float time = e.AnimationTime();
    for (const auto& tl : e.animation->timelines) {
      switch (tl->type) {
        case TimelineType::Rotate:
        case TimelineType::Translate:
        case TimelineType::Scale: {
          const auto& c = static_cast<const CurveTimeline&>(*tl);
          float v[2] = {0, 0};
          c.ValueAt(time, v);
          if (tl->type == TimelineType::Rotate) {
            // Keyed values are added to the setup pose.
            if (Bone* b = Touch(c.boneIndex, 1)) b->rotation += v[0] * w;
          } else if (tl->type == TimelineType::Translate) {
            if (Bone* b = Touch(c.boneIndex, 2)) {
              b->x += v[0] * w;
              b->y += v[1] * w;
            }
          } else if (Bone* b = Touch(c.boneIndex, 4)) {
            b->scaleX += (b->data.scaleX * v[0] - b->data.scaleX) * w;
            b->scaleY += (b->data.scaleY * v[1] - b->data.scaleY) * w;
          }
          break;
        }
        case TimelineType::Attachment: {
          const auto& a = static_cast<const AttachmentTimeline&>(*tl);
          if (a.slotIndex < 0 || size_t(a.slotIndex) >= skeleton.slots.size() || a.times.empty()) break;
          // The entry with the larger share shows its attachment.
          if (w < attachmentWeight[size_t(a.slotIndex)]) break;
          attachmentWeight[size_t(a.slotIndex)] = w;
          const int k = KeyBefore(a.times, time);
          Slot& slot = *skeleton.slots[size_t(a.slotIndex)];
          const std::string& name = k < 0 ? slot.data.attachmentName : a.names[size_t(k)];
          slot.SetAttachment(name.empty() ? nullptr : skeleton.GetAttachment(slot.data.index, name));
          break;
        }
        case TimelineType::Color: {
          const auto& c = static_cast<const ColorTimeline&>(*tl);
          if (c.slotIndex < 0 || size_t(c.slotIndex) >= skeleton.slots.size()) break;
          Slot& slot = *skeleton.slots[size_t(c.slotIndex)];
          if (!colourTouched[size_t(c.slotIndex)]) {
            colourTouched[size_t(c.slotIndex)] = 1;
            slot.color = slot.data.color;
          }
          const Color v = c.ValueAt(time);
          const Color& s = slot.data.color;
          slot.color.r += (v.r - s.r) * w;
          slot.color.g += (v.g - s.g) * w;
          slot.color.b += (v.b - s.b) * w;
          slot.color.a += (v.a - s.a) * w;
          break;
        }
        case TimelineType::Event:
          break;
      }
    }
  }
};

// Shares of an entry and the chain it mixes from: the entry takes
// mixTime / mixDuration of `share`, the rest goes down the chain.
void ApplyChain(Pose& pose, const TrackEntry& e, float share) {
  if (e.mixingFrom && e.mixDuration > 0) {
    const float a = std::min(1.0f, e.mixTime / e.mixDuration);
    ApplyChain(pose, *e.mixingFrom, share * (1.0f - a));
    pose.Apply(e, share * a);
  } else {
    pose.Apply(e, share);
  }
}

}  // namespace

void AnimationState::Apply(Skeleton& skeleton) {
  Pose pose(skeleton);
  for (auto& t : m_tracks) {
    if (!t) continue;
    ApplyChain(pose, *t, 1.0f);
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

// ---------------------------------------------------------------------------
// Bounds

void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb) {
  polygons.clear();
  boundingBoxes.clear();
  for (const auto& slot : skeleton.slots) {
    const Attachment* a = slot->GetAttachment();
    if (!a || a->type != AttachmentType::BoundingBox) continue;
    const auto* box = static_cast<const BoundingBoxAttachment*>(a);
    std::vector<float> polygon(box->WorldVerticesLength());
    box->ComputeWorldVertices(*slot, 0, polygon.size(), polygon.data(), 0, 2);
    polygons.push_back(std::move(polygon));
    boundingBoxes.push_back(box);
  }
  if (!updateAabb) return;
  minX = minY = 1e30f;
  maxX = maxY = -1e30f;
  bool any = false;
  for (const auto& p : polygons) {
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      any = true;
      minX = std::min(minX, p[i]);
      maxX = std::max(maxX, p[i]);
      minY = std::min(minY, p[i + 1]);
      maxY = std::max(maxY, p[i + 1]);
    }
  }
  if (!any) minX = minY = maxX = maxY = 0;
}

bool SkeletonBounds::AabbContainsPoint(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }

bool SkeletonBounds::PolygonContainsPoint(const std::vector<float>& p, float x, float y) {
  const size_t n = p.size() / 2;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    if ((yi < y && yj >= y) || (yj < y && yi >= y)) {
      if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
  }
  return inside;
}

bool SkeletonBounds::PolygonIntersectsSegment(const std::vector<float>& p, float x1, float y1, float x2, float y2) {
  const size_t n = p.size() / 2;
  if (n < 2) return false;
  const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
  float x3 = p[2 * (n - 1)], y3 = p[2 * (n - 1) + 1];
  for (size_t i = 0; i < n; ++i) {
    const float x4 = p[2 * i], y4 = p[2 * i + 1];
    const float det2 = x3 * y4 - y3 * x4, w34 = x3 - x4, h34 = y3 - y4;
    const float det3 = w12 * h34 - h12 * w34;
    if (det3 != 0.0f) {
      const float x = (det1 * w34 - w12 * det2) / det3;
      if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
        const float y = (det1 * h34 - h12 * det2) / det3;
        if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
          return true;
      }
    }
    x3 = x4;
    y3 = y4;
  }
  return false;
}

const BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float x, float y) const {
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (PolygonContainsPoint(polygons[i], x, y)) return boundingBoxes[i];
  }
  return nullptr;
}

const BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boundingBoxes[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Clipping

namespace {

// The convex hull (counterclockwise) of x, y pairs (monotone chain).
std::vector<float> ConvexHull(const std::vector<float>& points) {
  std::vector<std::pair<float, float>> p;
  for (size_t i = 0; i + 1 < points.size(); i += 2) p.emplace_back(points[i], points[i + 1]);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  if (p.size() < 3) return {};
  const auto cross = [](const std::pair<float, float>& o, const std::pair<float, float>& a,
                        const std::pair<float, float>& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<float, float>> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  if (h.size() < 3) return {};
  std::vector<float> out;
  for (const auto& q : h) {
    out.push_back(q.first);
    out.push_back(q.second);
  }
  return out;
}

}  // namespace

void SkeletonClipping::ClipStart(const Slot& slot, const ClippingAttachment& clip) {
  if (IsClipping()) return;
  std::vector<float> world(clip.WorldVerticesLength());
  clip.ComputeWorldVertices(slot, 0, world.size(), world.data(), 0, 2);
  m_polygon = ConvexHull(world);
  m_end = clip.endSlot;
}

void SkeletonClipping::ClipEnd(const Slot& slot) {
  if (IsClipping() && m_end == &slot.data) ClipEnd();
}

void SkeletonClipping::ClipEnd() {
  m_polygon.clear();
  m_end = nullptr;
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
}

void SkeletonClipping::ClipTriangles(const float* vertices, size_t vertexFloats, const uint16_t* triangles,
                                     size_t triangleCount, const float* uvs) {
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
  const size_t points = vertexFloats / 2;
  // A vertex carries its position and its texture coordinate.
  struct V {
    float x, y, u, v;
  };
  const size_t edges = m_polygon.size() / 2;
  std::vector<V> in, out;
  for (size_t t = 0; t < triangleCount; ++t) {
    in.clear();
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const size_t i = triangles[3 * t + size_t(k)];
      if (i >= points) {
        ok = false;
        break;
      }
      in.push_back({vertices[2 * i], vertices[2 * i + 1], uvs[2 * i], uvs[2 * i + 1]});
    }
    if (!ok) continue;
    // Sutherland-Hodgman against each edge of the convex polygon.
    for (size_t e = 0; e < edges && !in.empty(); ++e) {
      const float ax = m_polygon[2 * e], ay = m_polygon[2 * e + 1];
      const float bx = m_polygon[2 * ((e + 1) % edges)], by = m_polygon[2 * ((e + 1) % edges) + 1];
      const auto side = [&](const V& p) { return (bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax); };
      out.clear();
      for (size_t i = 0; i < in.size(); ++i) {
        const V& p = in[i];
        const V& q = in[(i + 1) % in.size()];
        const float sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
          const float f = sp / (sp - sq);
          out.push_back({p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.u + (q.u - p.u) * f, p.v + (q.v - p.v) * f});
        }
      }
      in.swap(out);
    }
    if (in.size() < 3) continue;
    const size_t base = clippedVertices.size() / 2;
    if (base + in.size() > 65535) break;
    for (const V& p : in) {
      clippedVertices.push_back(p.x);
      clippedVertices.push_back(p.y);
      clippedUVs.push_back(p.u);
      clippedUVs.push_back(p.v);
    }
    for (size_t i = 1; i + 1 < in.size(); ++i) {
      clippedTriangles.push_back(uint16_t(base));
      clippedTriangles.push_back(uint16_t(base + i));
      clippedTriangles.push_back(uint16_t(base + i + 1));
    }
  }
}

}  // namespace skeletal
