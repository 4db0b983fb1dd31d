// Our skeletal-animation layer: atlases of texture regions, skeleton data
// read from our JSON form, posed skeletons with bone hierarchies, skins and
// attachments, animations with keyed timelines, an animation state of tracks
// that crossfade, bounding-box polygons and clipping by a polygon.
//
// Formats (atlas text and skeleton JSON) are described in FORMAT.md beside
// this file; tools/SkeletonData writes them.
//
// Conventions:
// - Angles are in degrees, counterclockwise in the skeleton's own y-up
//   space. Bone::SetYDown(true) flips the world y axis for every skeleton
//   (screen coordinates, y down); the engine switches it on before it poses
//   anything and never back.
// - Colours are four floats (red, green, blue, alpha) from 0 to 1.
// - World vertices are written with a stride of 2 floats (x, y).
// - Every object is owned by whoever made it with new; data objects
//   (SkeletonData, Atlas) must outlive the skeletons and states over them.
// - Failed reads give null and leave an error text; nothing throws and no
//   input can make the layer read outside what it was given.
// - Not thread-safe: one thread per object; the page hooks are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skeletal {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};

// ---------------------------------------------------------------------------
// Atlas

class Atlas;

struct AtlasPage {
  std::string name;
  int width = 0, height = 0;
  void* rendererObject = nullptr;  // the page hook's record
  Atlas* atlas = nullptr;
};

struct AtlasRegion {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  float u = 0, v = 0, u2 = 0, v2 = 0;  // texture coordinates on the page
  int page = 0;                        // index into the atlas's pages
  Atlas* atlas = nullptr;              // the atlas holding the region
  // The region's page, null when the index names none.
  AtlasPage* Page() const;
};

// Called once per page, in page order, while an atlas is made, with the page
// and its path (folder + '/' + name, or the name alone without a folder);
// and once per page while it is disposed.
using AtlasPageCreateHook = void (*)(AtlasPage* page, const char* path);
using AtlasPageDisposeHook = void (*)(AtlasPage* page);
void Atlas_SetPageHooks(AtlasPageCreateHook create, AtlasPageDisposeHook dispose);

class Atlas {
 public:
  // Parses atlas text of `length` bytes (not needing a terminator); null with
  // *error set when it is not an atlas.
  static Atlas* CreateFromText(const char* text, size_t length, const char* folder, void* rendererObject,
                               std::string* error);
  // An atlas of one page and no regions (attachments made at run time).
  static Atlas* CreateEmpty(void* rendererObject);
  ~Atlas();  // the dispose hook for each page
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  AtlasPage* AddPage(const std::string& name);
  AtlasRegion* AddRegion(const std::string& name, int page);
  const AtlasRegion* FindRegion(const std::string& name) const;

  std::vector<std::unique_ptr<AtlasPage>> pages;
  std::vector<std::unique_ptr<AtlasRegion>> regions;
  void* rendererObject = nullptr;

 private:
  Atlas() = default;
};

// ---------------------------------------------------------------------------
// Attachments

enum class AttachmentType { Region = 0, BoundingBox = 1, Mesh = 2, Clipping = 6 };

class Bone;
class Slot;

class Attachment {
 public:
  Attachment(AttachmentType type, std::string name) : type(type), name(std::move(name)) {}
  virtual ~Attachment() = default;
  const AttachmentType type;
  const std::string name;
};

class RegionAttachment : public Attachment {
 public:
  explicit RegionAttachment(const std::string& name) : Attachment(AttachmentType::Region, name) {}
  // Recomputes the four corner offsets from the size, scale, rotation and
  // position, and the texture coordinates from the region's.
  void UpdateOffset();
  // The corners (bottom-left, top-left, top-right, bottom-right) in world
  // space under the bone.
  void ComputeWorldVertices(const Bone& bone, float* out, size_t offset, size_t stride) const;

  std::string path;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
  Color color;
  const AtlasRegion* region = nullptr;
  void* rendererObject = nullptr;  // the region, or what made the attachment
  float offset[8] = {};
  float uvs[8] = {};
};

// Polygons and meshes: vertices local to the slot's bone.
class VertexAttachment : public Attachment {
 public:
  using Attachment::Attachment;
  // The first `count` floats of the world vertices from `start`.
  void ComputeWorldVertices(const Slot& slot, size_t start, size_t count, float* out, size_t offset,
                            size_t stride) const;
  std::vector<float> vertices;  // x, y pairs
  size_t WorldVerticesLength() const { return vertices.size(); }
};

class MeshAttachment : public VertexAttachment {
 public:
  explicit MeshAttachment(const std::string& name) : VertexAttachment(AttachmentType::Mesh, name) {}
  // Texture coordinates from the region's and the mesh's own (0 to 1).
  void UpdateUVs();
  std::string path;
  Color color;
  std::vector<float> regionUVs;  // x, y pairs, 0 to 1 over the region
  std::vector<float> uvs;
  std::vector<uint16_t> triangles;
  const AtlasRegion* region = nullptr;
  void* rendererObject = nullptr;
};

class BoundingBoxAttachment : public VertexAttachment {
 public:
  explicit BoundingBoxAttachment(const std::string& name) : VertexAttachment(AttachmentType::BoundingBox, name) {}
};

class SlotData;

class ClippingAttachment : public VertexAttachment {
 public:
  explicit ClippingAttachment(const std::string& name) : VertexAttachment(AttachmentType::Clipping, name) {}
  const SlotData* endSlot = nullptr;  // clipping ends after this slot (none: at the end)
};

// Makes region and mesh attachments over an atlas's regions.
class AtlasAttachmentLoader {
 public:
  explicit AtlasAttachmentLoader(Atlas* atlas) : m_atlas(atlas) {}
  // Null for a region or mesh whose path names no region of the atlas.
  Attachment* NewAttachment(AttachmentType type, const std::string& name, const std::string& path,
                            std::string* error);

 private:
  Atlas* m_atlas;
};

// ---------------------------------------------------------------------------
// Setup data

enum class TransformMode { Normal = 0, OnlyTranslation = 1, NoRotationOrReflection = 2, NoScale = 3, NoScaleOrReflection = 4 };

struct BoneData {
  int index = 0;
  std::string name;
  BoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
  float shearX = 0, shearY = 0;
  TransformMode transformMode = TransformMode::Normal;
};

enum class BlendMode { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

class SlotData {
 public:
  int index = 0;
  std::string name;
  BoneData* boneData = nullptr;
  Color color;
  Color darkColor;
  bool hasDarkColor = false;
  std::string attachmentName;  // setup attachment, empty for none
  BlendMode blendMode = BlendMode::Normal;
};

class Skin {
 public:
  explicit Skin(std::string name) : name(std::move(name)) {}
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;
  // Takes the attachment (replacing and deleting one of the same key).
  void SetAttachment(int slotIndex, const std::string& name, Attachment* attachment);
  Attachment* GetAttachment(int slotIndex, const std::string& name) const;
  // Adds every entry of another skin (sharing its attachments, not owning them).
  void AddSkin(const Skin& other);
  struct Entry {
    int slotIndex;
    std::string name;
    Attachment* attachment;
  };
  std::vector<Entry> Entries() const;

  const std::string name;

 private:
  struct Held {
    Attachment* attachment;
    bool owned;
  };
  std::map<std::pair<int, std::string>, Held> m_entries;

 public:
  ~Skin();
};

struct EventData {
  std::string name;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

struct Event {
  float time = 0;
  const EventData* data = nullptr;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

class Skeleton;

enum class TimelineType { Rotate = 0, Translate = 1, Scale = 2, Attachment = 4, Color = 5, Event = 23 };

class Timeline {
 public:
  explicit Timeline(TimelineType type) : type(type) {}
  virtual ~Timeline() = default;
  const TimelineType type;
};

// Keys of one bone property: times ascending, one value or two per key.
class CurveTimeline : public Timeline {
 public:
  CurveTimeline(TimelineType type, int boneIndex) : Timeline(type), boneIndex(boneIndex) {}
  int boneIndex;
  std::vector<float> times;
  std::vector<float> values;  // 1 (rotate) or 2 (translate, scale) per key
  // The keyed value(s) at a time, linear between keys, held past the ends.
  void ValueAt(float time, float* out) const;
};

class AttachmentTimeline : public Timeline {
 public:
  explicit AttachmentTimeline(int slotIndex) : Timeline(TimelineType::Attachment), slotIndex(slotIndex) {}
  int slotIndex;
  std::vector<float> times;
  std::vector<std::string> names;  // empty: no attachment
};

class ColorTimeline : public Timeline {
 public:
  explicit ColorTimeline(int slotIndex) : Timeline(TimelineType::Color), slotIndex(slotIndex) {}
  int slotIndex;
  std::vector<float> times;
  std::vector<Color> colors;
  Color ValueAt(float time) const;
};

class EventTimeline : public Timeline {
 public:
  EventTimeline() : Timeline(TimelineType::Event) {}
  std::vector<Event> events;  // by time
  // Events with lastTime < time <= now, in order (lastTime < 0: from the
  // start, time 0 included).
  void Collect(float lastTime, float now, std::vector<const Event*>* out) const;
};

class Animation {
 public:
  std::string name;
  float duration = 0;
  std::vector<std::unique_ptr<Timeline>> timelines;
};

class SkeletonData {
 public:
  std::vector<std::unique_ptr<BoneData>> bones;
  std::vector<std::unique_ptr<SlotData>> slots;
  std::vector<std::unique_ptr<Skin>> skins;  // the default skin first when there is one
  Skin* defaultSkin = nullptr;
  std::vector<std::unique_ptr<EventData>> events;
  std::vector<std::unique_ptr<Animation>> animations;

  BoneData* FindBone(const std::string& name) const;
  SlotData* FindSlot(const std::string& name) const;
  Skin* FindSkin(const std::string& name) const;
  Animation* FindAnimation(const std::string& name) const;
  EventData* FindEvent(const std::string& name) const;
};

// Reads skeleton data from our JSON form, its region and mesh attachments
// bound to the atlas's regions.
class SkeletonJson {
 public:
  explicit SkeletonJson(Atlas* atlas) : m_loader(atlas) {}
  // Null with GetError() set for text that is not skeleton JSON.
  SkeletonData* ReadSkeletonData(const char* json, size_t length);
  const std::string& GetError() const { return m_error; }

 private:
  AtlasAttachmentLoader m_loader;
  std::string m_error;
};

// ---------------------------------------------------------------------------
// Posed skeletons

class Bone {
 public:
  Bone(const BoneData& data, Skeleton& skeleton, Bone* parent);
  void SetToSetupPose();
  // World transform from the parent's (or the skeleton's for the root).
  void UpdateWorldTransform();
  void WorldToLocal(float worldX, float worldY, float* localX, float* localY) const;
  void LocalToWorld(float localX, float localY, float* worldX, float* worldY) const;
  float GetWorldRotationX() const;
  float GetWorldScaleX() const;
  float GetWorldScaleY() const;

  static void SetYDown(bool yDown);
  static bool IsYDown();

  const BoneData& data;
  Skeleton& skeleton;
  Bone* parent;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;  // local, animated
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
};

class Slot {
 public:
  Slot(const SlotData& data, Bone& bone);
  void SetToSetupPose();
  void SetAttachment(Attachment* attachment) { attachment_ = attachment; }
  Attachment* GetAttachment() const { return attachment_; }

  const SlotData& data;
  Bone& bone;
  Color color;
  Color darkColor;

 private:
  Attachment* attachment_ = nullptr;
};

class Skeleton {
 public:
  explicit Skeleton(const SkeletonData& data);
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  void UpdateWorldTransform();
  Bone* FindBone(const std::string& name) const;
  Slot* FindSlot(const std::string& name) const;
  Bone* GetRootBone() const { return bones.empty() ? nullptr : bones[0].get(); }
  // Changes the skin (null: none). Slots showing an attachment of the old
  // skin take the new skin's attachment of that name; with no old skin each
  // slot takes its setup attachment from the new one.
  void SetSkin(Skin* skin);
  // False when the data has no skin of that name.
  bool SetSkin(const std::string& name);
  Skin* GetSkin() const { return skin_; }
  // The skin's attachment, else the default skin's; null for neither.
  Attachment* GetAttachment(int slotIndex, const std::string& name) const;
  // False for an unknown slot or an attachment found in no skin; an empty
  // name clears the slot.
  bool SetAttachment(const std::string& slotName, const std::string& attachmentName);

  const SkeletonData& data;
  std::vector<std::unique_ptr<Bone>> bones;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> drawOrder;
  Color color;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;

 private:
  Skin* skin_ = nullptr;
};

// ---------------------------------------------------------------------------
// Animation state

class AnimationStateData {
 public:
  explicit AnimationStateData(const SkeletonData& data) : data(data) {}
  void SetMix(const Animation* from, const Animation* to, float seconds);
  // False when either name is not an animation.
  bool SetMix(const std::string& from, const std::string& to, float seconds);
  float GetMix(const Animation* from, const Animation* to) const;
  const std::map<std::pair<const Animation*, const Animation*>, float>& Mixes() const { return m_mixes; }

  const SkeletonData& data;
  float defaultMix = 0;

 private:
  std::map<std::pair<const Animation*, const Animation*>, float> m_mixes;
};

struct TrackEntry {
  const Animation* animation = nullptr;
  bool loop = false;
  int trackIndex = 0;
  float trackTime = 0;
  float trackLast = -1;  // track time of the last apply, -1 before the first
  float timeScale = 1;
  float mixTime = 0;
  float mixDuration = 0;
  std::unique_ptr<TrackEntry> mixingFrom;
  // The animation's time: wrapped when looping, held at the end otherwise.
  float AnimationTime() const;
  float AnimationLast() const;
};

enum class EventType { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

class AnimationState;
using AnimationStateListener = std::function<void(AnimationState&, EventType, TrackEntry*, const Event*)>;

class AnimationState {
 public:
  explicit AnimationState(AnimationStateData& data) : data(data) {}
  // The new entry; it mixes from the track's current one over the state
  // data's mix duration when there was one with an animation.
  TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
  TrackEntry* SetAnimation(int track, const std::string& name, bool loop);
  // An empty animation that mixes out of the current one.
  TrackEntry* SetEmptyAnimation(int track, float mixDuration);
  void ClearTrack(int track);
  void ClearTracks();
  TrackEntry* GetCurrent(int track) const;
  int TrackCount() const { return int(m_tracks.size()); }
  // Moves every entry (and the entries it mixes from) by delta seconds times
  // its time scale; a mix that has run its duration lets its source go.
  void Update(float delta);
  // Poses the skeleton: each track's entry, crossfading linearly from the
  // entry it mixes from; fires the events the tracks passed.
  void Apply(Skeleton& skeleton);

  AnimationStateData& data;
  AnimationStateListener listener;
  void* rendererObject = nullptr;

 private:
  std::vector<std::unique_ptr<TrackEntry>> m_tracks;
  Animation m_empty;
};

// ---------------------------------------------------------------------------
// Bounds and clipping

class SkeletonBounds {
 public:
  // The world polygons of every slot's bounding-box attachment, and their box
  // when updateAabb.
  void Update(const Skeleton& skeleton, bool updateAabb);
  bool AabbContainsPoint(float x, float y) const;
  // The first polygon's attachment containing the point (even-odd rule), or null.
  const BoundingBoxAttachment* ContainsPoint(float x, float y) const;
  const BoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
  static bool PolygonContainsPoint(const std::vector<float>& polygon, float x, float y);
  static bool PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2, float y2);

  std::vector<std::vector<float>> polygons;
  std::vector<const BoundingBoxAttachment*> boundingBoxes;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Clips triangles by the polygon of a clipping attachment (taken as convex:
// its convex hull is used).
class SkeletonClipping {
 public:
  void ClipStart(const Slot& slot, const ClippingAttachment& clip);
  // Ends clipping after the clip's end slot.
  void ClipEnd(const Slot& slot);
  void ClipEnd();
  bool IsClipping() const { return !m_polygon.empty(); }
  // Triangles (indices into vertices and uvs, both x, y pairs) clipped into
  // the three output lists.
  void ClipTriangles(const float* vertices, size_t vertexFloats, const uint16_t* triangles, size_t triangleCount,
                     const float* uvs);

  std::vector<float> clippedVertices;
  std::vector<float> clippedUVs;
  std::vector<uint16_t> clippedTriangles;

 private:
  std::vector<float> m_polygon;  // counterclockwise, x, y pairs
  const SlotData* m_end = nullptr;
};

}  // namespace skeletal
