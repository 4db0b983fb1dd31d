// Writes the two texts of a skeleton in the skeletal-animation kit's own
// formats: the atlas text of its pages and regions (the 4.x form, or the
// older one with xy, size, orig and offset lines), and the kit's 4.x
// skeleton JSON of its bones, slots, constraints, skins, events and
// animations.
//
//   SkeletonTextSpec s;
//   s.bones = {{"root"}, {"arm", "root", 10, 0, 90}};
//   s.slots = {{"hand", "arm", "hand"}};
//   s.attachments = {{"default", "hand", "hand", "region", "hand", 0, 0, 0, 16, 16}};
//   std::string json = makeSkeletonJson(s);
//
// Anything the fields below do not cover goes in an `extra` list: members
// written as they stand (a name and its JSON text).
#pragma once

#include <string>
#include <utility>
#include <vector>

using SkeletonJsonMembers = std::vector<std::pair<std::string, std::string>>;

struct AtlasRegionSpec {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // width and height before the packer turned it
  int offsetX = 0, offsetY = 0, originalWidth = 0, originalHeight = 0;  // 0 sizes: no stripped border
  int degrees = 0;  // 0, 90, 180 or 270 counterclockwise
  int index = -1;
};

struct AtlasPageSpec {
  std::string file;
  int width = 0, height = 0;
  std::vector<AtlasRegionSpec> regions;
  bool pma = false;
};

// `olderForm`: the form with "xy", "size", "orig" and "offset" lines.
std::string makeAtlasText(const std::vector<AtlasPageSpec>& pages, bool olderForm = false);

struct SkeletonBoneSpec {
  SkeletonBoneSpec(std::string name, std::string parent = "", float x = 0, float y = 0, float rotation = 0)
      : name(std::move(name)), parent(std::move(parent)), x(x), y(y), rotation(rotation) {}
  std::string name;
  std::string parent;  // empty for the root
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0, length = 0;
  std::string transform;  // empty: "normal"
  bool skin = false;      // only while a skin lists it
};

struct SkeletonSlotSpec {
  SkeletonSlotSpec(std::string name, std::string bone, std::string attachment)
      : name(std::move(name)), bone(std::move(bone)), attachment(std::move(attachment)) {}
  std::string name, bone, attachment;
  std::string color = "ffffffff";
  std::string dark;  // empty: none
  int blend = 0;     // 0 normal, 1 additive, 2 multiply, 3 screen
};

struct SkeletonAttachmentSpec {
  SkeletonAttachmentSpec(std::string skin, std::string slot, std::string name, std::string type = "region",
                         std::string path = "", float x = 0, float y = 0, float rotation = 0, float width = 0,
                         float height = 0)
      : skin(std::move(skin)), slot(std::move(slot)), name(std::move(name)), type(std::move(type)),
        path(std::move(path)), x(x), y(y), rotation(rotation), width(width), height(height) {}
  std::string skin, slot, name;
  // region, mesh, linkedmesh, boundingbox, path, point, clipping
  std::string type = "region";
  std::string path;  // empty: the name
  float x = 0, y = 0, rotation = 0, width = 0, height = 0;  // width 0: the region's
  float scaleX = 1, scaleY = 1;
  std::string color = "ffffffff";
  // Meshes and polygons: x, y pairs, or the kit's weighted form (with
  // vertexCount given for polygons and paths).
  std::vector<float> vertices, uvs;
  int vertexCount = -1;        // -1: vertices / 2
  std::vector<int> triangles;  // mesh
  int hull = 0;
  std::vector<int> edges;
  std::string end;         // clipping: the end slot
  std::string parent;      // linked mesh: the parent mesh (in `parentSkin`, empty: the default skin)
  std::string parentSkin;
  bool deform = true;      // linked mesh: takes the parent's deform keys
  bool closed = false, constantSpeed = true;  // path
  std::vector<float> lengths;                 // path
  SkeletonJsonMembers extra;
};

// A constraint: "ik", "transform" or "path" (target: a bone, or the path's slot).
struct SkeletonConstraintSpec {
  std::string kind, name;
  std::vector<std::string> bones;
  std::string target;
  int order = 0;
  bool skin = false;
  SkeletonJsonMembers extra;  // mix, bendPositive, mixRotate, positionMode, ...
};

// A skin's skin-required bones and constraints (its attachments are listed
// in SkeletonTextSpec::attachments).
struct SkeletonSkinSpec {
  std::string name;
  std::vector<std::string> bones, ik, transform, path;
};

struct SkeletonEventSpec {
  SkeletonEventSpec(std::string name = "", int intValue = 0, float floatValue = 0, std::string stringValue = "")
      : name(std::move(name)), intValue(intValue), floatValue(floatValue), stringValue(std::move(stringValue)) {}
  std::string name;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  std::string audio;  // empty: none (then volume and balance are not written)
  float volume = 1, balance = 0;
};

struct SkeletonKeySpec {
  SkeletonKeySpec(float time = 0, float a = 0, float b = 0, std::string text = "", int intValue = 0,
                  float floatValue = 0)
      : time(time), a(a), b(b), text(std::move(text)), intValue(intValue), floatValue(floatValue) {}
  float time = 0;
  float a = 0, b = 0;  // rotate, alpha, translatex, ...: a; translate, scale and shear: a, b
  // Attachment name, colour (rgba, rgb; rgba2 and rgb2: the light one),
  // event name.
  std::string text;
  std::string dark;  // rgba2 and rgb2
  int intValue = 0;  // events
  float floatValue = 0;
  std::string stringValue;
  // "" linear, "stepped", or "bezier" with four control numbers per value.
  std::string curve;
  std::vector<float> bezier;
  // Deform keys: vertices from `offset`; draw order keys: (slot, offset).
  int offset = 0;
  std::vector<float> vertices;
  std::vector<std::pair<std::string, int>> drawOrder;
  SkeletonJsonMembers extra;  // ik, transform and path mix keys, event volume, ...
};

struct SkeletonTimelineSpec {
  SkeletonTimelineSpec(std::string target = "", std::string kind = "", std::vector<SkeletonKeySpec> keys = {})
      : target(std::move(target)), kind(std::move(kind)), keys(std::move(keys)) {}
  // A bone's: rotate, translate, translatex, translatey, scale, scalex,
  // scaley, shear, shearx, sheary. A slot's: attachment, rgba ("color"
  // writes rgba too), rgb, alpha, rgba2, rgb2, deform (of `attachment` in
  // `skin`). A constraint's: ik, transform, and a path constraint's
  // position, spacing, mix. The animation's: drawOrder, events.
  std::string target;
  std::string kind;
  std::vector<SkeletonKeySpec> keys;
  std::string skin = "default", attachment;  // deform
};

struct SkeletonAnimationSpec {
  std::string name;
  // The kit's JSON has no duration of its own (the last key ends the
  // animation): a longer one with timelines is written with a last
  // draw-order key of the setup order; one without timelines lasts 0 s.
  float duration = 0;
  std::vector<SkeletonTimelineSpec> timelines;
};

struct SkeletonTextSpec {
  std::vector<SkeletonBoneSpec> bones;
  std::vector<SkeletonSlotSpec> slots;
  std::vector<SkeletonConstraintSpec> constraints;
  std::vector<SkeletonSkinSpec> skins;              // bones and constraints of skins
  std::vector<SkeletonAttachmentSpec> attachments;  // skins in order of first mention
  std::vector<SkeletonEventSpec> events;
  std::vector<SkeletonAnimationSpec> animations;
  std::string version = "4.0.64";
  float width = 0, height = 0;
};

std::string makeSkeletonJson(const SkeletonTextSpec& spec);
