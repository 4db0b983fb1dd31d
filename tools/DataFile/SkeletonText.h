// Writes the two texts of a skeleton (Platform/SkeletalAnimation/FORMAT.md):
// the atlas text of its pages and regions, and the skeleton JSON of its
// bones, slots, skins, events and animations.
//
//   SkeletonTextSpec s;
//   s.bones = {{"root"}, {"arm", "root", 10, 0, 90}};
//   s.slots = {{"hand", "arm", "hand"}};
//   s.attachments = {{"default", "hand", "hand", "region", "hand", 0, 0, 0, 16, 16}};
//   std::string json = makeSkeletonJson(s);
#pragma once

#include <string>
#include <utility>
#include <vector>

struct AtlasRegionSpec {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

struct AtlasPageSpec {
  std::string file;
  int width = 0, height = 0;
  std::vector<AtlasRegionSpec> regions;
};

std::string makeAtlasText(const std::vector<AtlasPageSpec>& pages);

struct SkeletonBoneSpec {
  SkeletonBoneSpec(std::string name, std::string parent = "", float x = 0, float y = 0, float rotation = 0)
      : name(std::move(name)), parent(std::move(parent)), x(x), y(y), rotation(rotation) {}
  std::string name;
  std::string parent;  // empty for the root
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

struct SkeletonSlotSpec {
  SkeletonSlotSpec(std::string name, std::string bone, std::string attachment)
      : name(std::move(name)), bone(std::move(bone)), attachment(std::move(attachment)) {}
  std::string name, bone, attachment;
  std::string color = "ffffffff";
  std::string dark;  // empty: none
  int blend = 0;
};

struct SkeletonAttachmentSpec {
  SkeletonAttachmentSpec(std::string skin, std::string slot, std::string name, std::string type = "region",
                         std::string path = "", float x = 0, float y = 0, float rotation = 0, float width = 0,
                         float height = 0)
      : skin(std::move(skin)), slot(std::move(slot)), name(std::move(name)), type(std::move(type)),
        path(std::move(path)), x(x), y(y), rotation(rotation), width(width), height(height) {}
  std::string skin, slot, name;
  std::string type = "region";  // region, mesh, boundingbox, clipping
  std::string path;             // empty: the name
  float x = 0, y = 0, rotation = 0, width = 0, height = 0;
  float scaleX = 1, scaleY = 1;
  std::string color = "ffffffff";
  std::vector<float> vertices, uvs;  // mesh, polygons
  std::vector<int> triangles;        // mesh
  std::string end;                   // clipping: the end slot
};

struct SkeletonEventSpec {
  std::string name;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

struct SkeletonKeySpec {
  SkeletonKeySpec(float time = 0, float a = 0, float b = 0, std::string text = "", int intValue = 0,
                  float floatValue = 0)
      : time(time), a(a), b(b), text(std::move(text)), intValue(intValue), floatValue(floatValue) {}
  float time = 0;
  float a = 0, b = 0;  // rotate: a; translate and scale: a, b
  std::string text;    // attachment name, colour, event name
  int intValue = 0;    // events
  float floatValue = 0;
  std::string stringValue;
};

struct SkeletonTimelineSpec {
  std::string target;  // bone or slot name; unused for events
  std::string kind;    // rotate, translate, scale, attachment, color, events
  std::vector<SkeletonKeySpec> keys;
};

struct SkeletonAnimationSpec {
  std::string name;
  float duration = 0;
  std::vector<SkeletonTimelineSpec> timelines;
};

struct SkeletonTextSpec {
  std::vector<SkeletonBoneSpec> bones;
  std::vector<SkeletonSlotSpec> slots;
  std::vector<SkeletonAttachmentSpec> attachments;  // skins in order of first mention
  std::vector<SkeletonEventSpec> events;
  std::vector<SkeletonAnimationSpec> animations;
};

std::string makeSkeletonJson(const SkeletonTextSpec& spec);
