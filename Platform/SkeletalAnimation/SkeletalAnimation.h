// Our skeletal-animation layer: it reads the skeletal-animation kit's own
// 4.x skeleton JSON and atlas text (FORMAT.md lists what is read) and
// poses, skins and animates skeletons by the kit's rules: bone transform
// modes and shear, IK, transform and path constraints in their order,
// weighted meshes and deform keys, an animation state of tracks that
// crossfade, bounding-box polygons and clipping by a polygon.
//
// tools/DataFile/SkeletonText.h writes both texts.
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

// What one atlas may hold: page listings, distinct page files (listings that
// name the same file share it), and the pixels of those files, by their
// declared sizes and by their own (see AtlasPageSizeHook). An atlas past any
// of them is refused.
constexpr int kAtlasMaxPageListings = 4096;
constexpr int kAtlasMaxPageFiles = 64;
constexpr int64_t kAtlasMaxPixels = int64_t(1) << 27;

struct AtlasPage {
  std::string name;
  int width = 0, height = 0;
  std::string format, minFilter, magFilter, repeat;  // as the text gives them ("" when absent)
  bool pma = false;                                   // the page's colours are premultiplied by alpha
  void* rendererObject = nullptr;                     // the page hook's record
  Atlas* atlas = nullptr;
};

struct AtlasRegion {
  std::string name;
  // Where the packed picture lies on its page; width and height are the
  // picture's own (before the packer turned it by `degrees`).
  int x = 0, y = 0, width = 0, height = 0;
  // The picture before the packer stripped its blank border: its size and
  // where the packed part lies in it (offsetY from the bottom). 0 sizes
  // mean the packed size.
  int originalWidth = 0, originalHeight = 0, offsetX = 0, offsetY = 0;
  int degrees = 0;  // 0, 90, 180 or 270: the packer turned the picture counterclockwise
  int index = -1;
  float u = 0, v = 0, u2 = 0, v2 = 0;  // texture coordinates of the packed area on the page
  int page = 0;                        // index into the atlas's pages
  Atlas* atlas = nullptr;              // the atlas holding the region
  // The region's page, null when the index names none.
  AtlasPage* Page() const;
  int OriginalWidth() const { return originalWidth > 0 ? originalWidth : width; }
  int OriginalHeight() const { return originalHeight > 0 ? originalHeight : height; }
  // The texture coordinates of a point of the original picture (s across, t
  // down, 0 to 1 over its original size).
  void PictureToPage(float s, float t, float* u, float* v) const;
};

// Called once per page, in page order, while an atlas is made, with the page
// and its path (folder + '/' + name, or the name alone without a folder);
// and once per page while it is disposed.
using AtlasPageCreateHook = void (*)(AtlasPage* page, const char* path);
using AtlasPageDisposeHook = void (*)(AtlasPage* page);
// Asked while an atlas is made, once the declared sizes fit the pixel bound
// and before any page goes to the create hook, once for each distinct page
// file (with its first listing and path): the file's own size, as its image
// header gives it. False when the hook cannot tell; the declared size counts
// then.
using AtlasPageSizeHook = bool (*)(const AtlasPage& page, const char* path, int* width, int* height);
void Atlas_SetPageHooks(AtlasPageCreateHook create, AtlasPageDisposeHook dispose, AtlasPageSizeHook size = nullptr);

class Atlas {
 public:
  // Parses the kit's atlas text (4.x, or the older form with xy, size, orig
  // and offset lines) of `length` bytes (not needing a terminator); null
  // with *error set when it is not an atlas.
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
  // True when a page says its colours are premultiplied.
  bool IsPremultiplied() const;
  // Whether the distinct page files hold at most kAtlasMaxPixels pixels, each
  // file counted once: at the size `sizeOf` gives for its first listing (by
  // page index), else at the largest size a listing declares. False with the
  // reader's message. Readers of the files call it with the sizes of what
  // they read before decoding any of it.
  bool PageFilesFit(const std::function<bool(size_t page, int* width, int* height)>& sizeOf,
                    std::string* error) const;

  std::vector<std::unique_ptr<AtlasPage>> pages;
  std::vector<std::unique_ptr<AtlasRegion>> regions;
  void* rendererObject = nullptr;

 private:
  Atlas() = default;
};

// ---------------------------------------------------------------------------
// Attachments

// Linked meshes are meshes once read (MeshAttachment::parentMesh is set).
enum class AttachmentType { Region = 0, BoundingBox = 1, Mesh = 2, LinkedMesh = 3, Path = 4, Point = 5, Clipping = 6 };

class Bone;
class Slot;

// An attachment is held in a skin under a key (what slots and timelines
// name); `name` is its own name, the key unless the skin gave another.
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
  // position (the packed area placed inside the original picture), and the
  // texture coordinates from the region's.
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

// Polygons, meshes and paths: vertices local to the slot's bone, or, when
// `bones` is not empty, weighted: for each vertex the number of bones, then
// that many skeleton bone indices in `bones`, and for each of them an x, y
// and weight in `vertices`.
class VertexAttachment : public Attachment {
 public:
  VertexAttachment(AttachmentType type, const std::string& name) : Attachment(type, name), deformAttachment(this) {}
  // `count` floats of the world vertices from float `start` (both even),
  // with the slot's deform when it has one.
  void ComputeWorldVertices(const Slot& slot, size_t start, size_t count, float* out, size_t offset,
                            size_t stride) const;
  size_t WorldVerticesLength() const { return bones.empty() ? vertices.size() : worldVerticesLength; }
  bool IsWeighted() const { return !bones.empty(); }
  // The floats of a deform: the vertices, or for weighted ones two per bone
  // weight (offsets of the x and y it holds).
  size_t DeformLength() const { return bones.empty() ? vertices.size() : vertices.size() / 3 * 2; }

  std::vector<int> bones;
  std::vector<float> vertices;
  size_t worldVerticesLength = 0;  // 2 per vertex
  // The attachment whose deform keys move this one's vertices (itself, or a
  // linked mesh's parent).
  const VertexAttachment* deformAttachment;
};

class MeshAttachment : public VertexAttachment {
 public:
  explicit MeshAttachment(const std::string& name) : VertexAttachment(AttachmentType::Mesh, name) {}
  // Texture coordinates from the region's and the mesh's own (0 to 1 over
  // the original picture).
  void UpdateUVs();
  std::string path;
  Color color;
  std::vector<float> regionUVs;  // x, y pairs, 0 to 1 over the region
  std::vector<float> uvs;
  std::vector<uint16_t> triangles;
  int hullLength = 0;             // vertices of the hull times 2
  std::vector<uint16_t> edges;    // vertex index pairs
  float width = 0, height = 0;
  const MeshAttachment* parentMesh = nullptr;  // a linked mesh's parent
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

// Cubic curves: for each point an in handle, the point and an out handle
// (three vertices each).
class PathAttachment : public VertexAttachment {
 public:
  explicit PathAttachment(const std::string& name) : VertexAttachment(AttachmentType::Path, name) {}
  std::vector<float> lengths;  // the length along the path at the end of each curve
  bool closed = false, constantSpeed = true;
  Color color;
};

class PointAttachment : public Attachment {
 public:
  explicit PointAttachment(const std::string& name) : Attachment(AttachmentType::Point, name) {}
  void ComputeWorldPosition(const Bone& bone, float* worldX, float* worldY) const;
  float ComputeWorldRotation(const Bone& bone) const;
  float x = 0, y = 0, rotation = 0;
  Color color;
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

// How a bone takes its parent's transform.
enum class TransformMode { Normal = 0, OnlyTranslation = 1, NoRotationOrReflection = 2, NoScale = 3, NoScaleOrReflection = 4 };

struct BoneData {
  int index = 0;
  std::string name;
  BoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
  float shearX = 0, shearY = 0;
  TransformMode transformMode = TransformMode::Normal;
  bool skinRequired = false;  // active only while the skin lists it
  Color color;                // the editor's colour for the bone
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

struct IkConstraintData {
  std::string name;
  int order = 0;
  bool skinRequired = false;
  std::vector<BoneData*> bones;  // one or two, the second a child of the first
  BoneData* target = nullptr;
  int bendDirection = 1;
  bool compress = false, stretch = false, uniform = false;
  float mix = 1, softness = 0;
};

struct TransformConstraintData {
  std::string name;
  int order = 0;
  bool skinRequired = false;
  std::vector<BoneData*> bones;
  BoneData* target = nullptr;
  float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
  float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
  bool relative = false, local = false;
};

enum class PositionMode { Fixed = 0, Percent = 1 };
enum class SpacingMode { Length = 0, Fixed = 1, Percent = 2, Proportional = 3 };
enum class RotateMode { Tangent = 0, Chain = 1, ChainScale = 2 };

struct PathConstraintData {
  std::string name;
  int order = 0;
  bool skinRequired = false;
  std::vector<BoneData*> bones;
  SlotData* target = nullptr;  // the slot whose path attachment the bones follow
  PositionMode positionMode = PositionMode::Percent;
  SpacingMode spacingMode = SpacingMode::Length;
  RotateMode rotateMode = RotateMode::Tangent;
  float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

class Skin {
 public:
  explicit Skin(std::string name) : name(std::move(name)) {}
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;
  // Takes the attachment (replacing and deleting one of the same key).
  void SetAttachment(int slotIndex, const std::string& name, Attachment* attachment);
  Attachment* GetAttachment(int slotIndex, const std::string& name) const;
  // The key the skin holds the attachment under for the slot, null when none.
  const std::string* KeyOf(int slotIndex, const Attachment* attachment) const;
  // Adds every entry of another skin (sharing its attachments, not owning
  // them), and its bones and constraints.
  void AddSkin(const Skin& other);
  struct Entry {
    int slotIndex;
    std::string name;  // the key (the attachment's own name may differ)
    Attachment* attachment;
  };
  std::vector<Entry> Entries() const;

  const std::string name;
  // The skin-required bones and constraints this skin switches on.
  std::vector<const BoneData*> bones;
  std::vector<const IkConstraintData*> ikConstraints;
  std::vector<const TransformConstraintData*> transformConstraints;
  std::vector<const PathConstraintData*> pathConstraints;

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
  std::string audioPath;
  float volume = 1, balance = 0;
};

struct Event {
  float time = 0;
  const EventData* data = nullptr;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  float volume = 1, balance = 0;
};

class Skeleton;

// The kinds of timeline; Event is 23 as the engine relies on.
enum class TimelineType {
  Rotate = 0,
  Translate = 1,
  Scale = 2,
  Shear = 3,
  Attachment = 4,
  Color = 5,  // rgba
  Deform = 6,
  DrawOrder = 8,
  IkConstraint = 9,
  TransformConstraint = 10,
  PathConstraintPosition = 11,
  PathConstraintSpacing = 12,
  PathConstraintMix = 13,
  TwoColor = 14,  // rgba2
  TranslateX = 15,
  TranslateY = 16,
  ScaleX = 17,
  ScaleY = 18,
  ShearX = 19,
  ShearY = 20,
  Rgb = 21,
  Alpha = 22,
  Event = 23,
  Rgb2 = 24,
};

class Timeline {
 public:
  explicit Timeline(TimelineType type) : type(type) {}
  virtual ~Timeline() = default;
  const TimelineType type;
};

enum class CurveType : uint8_t { Linear = 0, Stepped = 1, Bezier = 2 };

// Keyed numbers: times ascending, `valueCount` values per key, and for each
// key the curve to the next one (a bezier per value, sampled as the kit
// samples it).
class CurveTimeline : public Timeline {
 public:
  // `index`: the bone, slot or constraint the keys move.
  CurveTimeline(TimelineType type, int index, int valueCount) : Timeline(type), index(index), valueCount(valueCount) {}
  // Adds a key; its curve to the next key is linear until set.
  void AddKey(float time, const float* keyValues);
  void SetStepped(size_t key);
  // The control points (cx1, cy1, cx2, cy2) of value `value` of the curve
  // from `key` to the next key, which must already be added; y1 and y2 are
  // the values the curve runs between.
  void SetBezier(size_t key, size_t value, float y1, float y2, float cx1, float cy1, float cx2, float cy2);
  // The keyed values at a time, held past the last key. False (nothing
  // written) before the first key.
  bool ValueAt(float time, float* out) const;
  // The key at or before `time` (-1 before the first) and where between it
  // and the next the time lies for one value: y1 and y2 are that value's
  // ends (for deform keys, 0 and 1).
  int KeyAt(float time) const;
  float Between(size_t key, size_t value, float time, float y1, float y2) const;
  size_t KeyCount() const { return times.size(); }

  int index;
  int valueCount;
  std::vector<float> times;
  std::vector<float> values;  // valueCount per key
  std::vector<CurveType> curves;
  std::vector<uint32_t> bezierAt;  // per key: where its samples start in `beziers`
  std::vector<float> beziers;      // 18 per value per bezier key: 9 (time, value) points
};

class AttachmentTimeline : public Timeline {
 public:
  explicit AttachmentTimeline(int slotIndex) : Timeline(TimelineType::Attachment), slotIndex(slotIndex) {}
  int slotIndex;
  std::vector<float> times;
  std::vector<std::string> names;  // empty: no attachment
};

// Vertex offsets of one vertex attachment (and the linked meshes that take
// their parent's deform): for each key, offsets from the setup vertices
// (DeformLength floats).
class DeformTimeline : public CurveTimeline {
 public:
  DeformTimeline(int slotIndex, const VertexAttachment* attachment)
      : CurveTimeline(TimelineType::Deform, slotIndex, 0), attachment(attachment) {}
  const VertexAttachment* attachment;
  std::vector<std::vector<float>> offsets;
};

class DrawOrderTimeline : public Timeline {
 public:
  DrawOrderTimeline() : Timeline(TimelineType::DrawOrder) {}
  std::vector<float> times;
  std::vector<std::vector<int>> orders;  // slot indices back to front; empty: the setup order
};

// IK mix and softness, with the bend direction, compress and stretch held
// from each key.
class IkConstraintTimeline : public CurveTimeline {
 public:
  explicit IkConstraintTimeline(int constraintIndex) : CurveTimeline(TimelineType::IkConstraint, constraintIndex, 2) {}
  std::vector<int8_t> bendDirections;
  std::vector<uint8_t> compress, stretch;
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
  std::vector<std::unique_ptr<IkConstraintData>> ikConstraints;
  std::vector<std::unique_ptr<TransformConstraintData>> transformConstraints;
  std::vector<std::unique_ptr<PathConstraintData>> pathConstraints;
  // The "skeleton" header.
  std::string hash, version, imagesPath, audioPath;
  float x = 0, y = 0, width = 0, height = 0, fps = 30;

  BoneData* FindBone(const std::string& name) const;
  SlotData* FindSlot(const std::string& name) const;
  Skin* FindSkin(const std::string& name) const;
  Animation* FindAnimation(const std::string& name) const;
  EventData* FindEvent(const std::string& name) const;
  IkConstraintData* FindIkConstraint(const std::string& name) const;
  TransformConstraintData* FindTransformConstraint(const std::string& name) const;
  PathConstraintData* FindPathConstraint(const std::string& name) const;
};

// Reads skeleton data from the kit's 4.x skeleton JSON, its region and mesh
// attachments bound to the atlas's regions.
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
  // World transform from the local values.
  void UpdateWorldTransform();
  // World transform from the given local values, which become the applied
  // ones, by the bone's transform mode.
  void UpdateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY);
  // The applied local values that give the current world transform (after a
  // constraint changed it in world space).
  void UpdateAppliedTransform();
  void WorldToLocal(float worldX, float worldY, float* localX, float* localY) const;
  void LocalToWorld(float localX, float localY, float* worldX, float* worldY) const;
  float GetWorldRotationX() const;
  float GetWorldRotationY() const;
  float GetWorldScaleX() const;
  float GetWorldScaleY() const;

  static void SetYDown(bool yDown);
  static bool IsYDown();

  const BoneData& data;
  Skeleton& skeleton;
  Bone* parent;
  std::vector<Bone*> children;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;  // local, animated
  // The local values the world transform was last made from.
  float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  bool active = true;  // false while a skin-required bone's skin is not set
  bool sorted = false;
};

class Slot {
 public:
  Slot(const SlotData& data, Bone& bone);
  void SetToSetupPose();
  // Changing to an attachment that does not share the deform keys of the
  // current one drops the deform.
  void SetAttachment(Attachment* attachment);
  Attachment* GetAttachment() const { return attachment_; }

  const SlotData& data;
  Bone& bone;
  Color color;
  Color darkColor;
  std::vector<float> deform;  // the vertex attachment's deform as keyed (DeformLength; empty: none)

 private:
  Attachment* attachment_ = nullptr;
};

class IkConstraint {
 public:
  IkConstraint(const IkConstraintData& data, Skeleton& skeleton);
  void SetToSetupPose();
  void Update();
  const IkConstraintData& data;
  std::vector<Bone*> bones;
  Bone* target;
  int bendDirection;
  bool compress, stretch;
  float mix, softness;
  bool active = true;
};

class TransformConstraint {
 public:
  TransformConstraint(const TransformConstraintData& data, Skeleton& skeleton);
  void SetToSetupPose();
  void Update();
  const TransformConstraintData& data;
  std::vector<Bone*> bones;
  Bone* target;
  float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
  bool active = true;
};

class PathConstraint {
 public:
  PathConstraint(const PathConstraintData& data, Skeleton& skeleton);
  void SetToSetupPose();
  void Update();
  const PathConstraintData& data;
  std::vector<Bone*> bones;
  Slot* target;
  float position, spacing, mixRotate, mixX, mixY;
  bool active = true;

 private:
  const std::vector<float>& ComputeWorldPositions(const PathAttachment& path, size_t spacesCount, bool tangents);
  std::vector<float> m_spaces, m_positions, m_world, m_curves, m_lengths;
  float m_segments[10] = {};
};

class Skeleton {
 public:
  explicit Skeleton(const SkeletonData& data);
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  void SetToSetupPose();
  void SetBonesToSetupPose();  // and the constraints
  void SetSlotsToSetupPose();
  // Poses every active bone and applies the constraints, in the kit's order.
  void UpdateWorldTransform();
  // Re-sorts bones and constraints (after a skin change).
  void UpdateCache();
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

  // The effective scales (y negated when y is down).
  float ScaleX() const { return scaleX; }
  float ScaleY() const;

  const SkeletonData& data;
  std::vector<std::unique_ptr<Bone>> bones;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> drawOrder;
  std::vector<std::unique_ptr<IkConstraint>> ikConstraints;
  std::vector<std::unique_ptr<TransformConstraint>> transformConstraints;
  std::vector<std::unique_ptr<PathConstraint>> pathConstraints;
  Color color;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;

 private:
  struct Step {
    Bone* bone;
    IkConstraint* ik;
    TransformConstraint* transform;
    PathConstraint* path;
  };
  void SortBone(Bone* bone);
  void SortReset(const std::vector<Bone*>& bones);
  void SortPathAttachment(const Attachment* attachment, Bone* slotBone);
  Skin* skin_ = nullptr;
  std::vector<Step> m_cache;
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
  float mixDuration = 0;  // 0: the entries it mixes from go after one apply
  // How much of its keys the entry lays over the pose of the tracks below
  // it (the setup pose on the lowest): 1 replaces that pose, 0.5 goes half
  // the way from it; 0 (or less, or NaN) shows nothing of the entry.
  float alpha = 1;
  // The entry it mixes out of (and that one's, down the chain). Kept until an
  // apply has given them no share, so what only they key lands on the lower
  // tracks' pose (the setup pose on the lowest) before they go.
  std::unique_ptr<TrackEntry> mixingFrom;
  bool applied = false;     // applied at least once as its track's entry
  bool mixedOut = false;    // the last apply gave mixingFrom no share: the next update lets it go
  // Each bone's turn while mixing out of mixingFrom (the angle turned so far
  // and the last step, two a bone; empty before the mix's first apply): a
  // mix keeps turning the way it took at its start.
  std::vector<float> turns;
  // The same for each bone's turn from the lower tracks' pose toward the
  // entry's keys while its alpha is below 1.
  std::vector<float> layerTurns;
  // The animation's time: wrapped when looping, held at the end otherwise.
  float AnimationTime() const;
  float AnimationLast() const;
};

enum class EventType { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

class AnimationState;
using AnimationStateListener = std::function<void(AnimationState&, EventType, TrackEntry*, const Event*)>;

class AnimationState {
 public:
  // Tracks are 0 to kMaxTracks - 1; setting any other gives null.
  static constexpr int kMaxTracks = 64;

  explicit AnimationState(AnimationStateData& data) : data(data) {}
  // The new entry; it mixes out of the track's current one over the state
  // data's mix duration (0: over the next apply alone), or out of what that
  // one mixed from when it was never applied.
  TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
  TrackEntry* SetAnimation(int track, const std::string& name, bool loop);
  // An empty animation that mixes out of the current one: what it keyed
  // goes back to the lower tracks' pose (the setup pose on the lowest) over
  // the mix duration.
  TrackEntry* SetEmptyAnimation(int track, float mixDuration);
  void ClearTrack(int track);
  void ClearTracks();
  TrackEntry* GetCurrent(int track) const;
  int TrackCount() const { return int(m_tracks.size()); }
  // Moves every entry (and the entries it mixes from) by delta seconds times
  // its time scale; a mix whose end an apply has posed lets its source go.
  void Update(float delta);
  // Poses the skeleton: track by track from the lowest, each track's entry
  // (crossfading linearly from the entries it mixes out of) laid over what
  // the tracks below posed at its alpha; fires the events the tracks passed.
  void Apply(Skeleton& skeleton);

  AnimationStateData& data;
  AnimationStateListener listener;
  void* rendererObject = nullptr;

 private:
  // The track's slot for a new entry, whose entry mixes out of what it
  // returns in *from (null when none); null for a track out of range.
  std::unique_ptr<TrackEntry>* TakeCurrent(int track, std::unique_ptr<TrackEntry>* from);
  std::vector<std::unique_ptr<TrackEntry>> m_tracks;
  Animation m_empty;
};

// ---------------------------------------------------------------------------
// Bounds and clipping

class SkeletonBounds {
 public:
  // The world polygons of every slot's bounding-box attachment (on an active
  // bone), and their box when updateAabb.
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
