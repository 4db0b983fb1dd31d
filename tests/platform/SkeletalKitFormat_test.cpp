// The skeletal-animation layer on texts written by hand in the kit's own
// formats: atlas regions turned and stripped (both atlas forms), every
// attachment type, bones in each transform mode and with shear, IK,
// transform and path constraints, skin-required bones, each timeline kind
// with its curves, events; the values worked out by hand from the kit's
// rules. Then the texts the reader refuses, naming what and where.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SkeletalAnimation/SkeletalAnimation.h"
#include "support/TestPrograms.h"

namespace skeletal_kit_format_test {
namespace {

using namespace skeletal;

// A 64 x 64 page: "plain" 16 x 8; "turned", an 8 x 4 picture packed turned
// by 90 (4 x 8 on the page); "stripped", 16 x 16 with its packed 8 x 8 part
// 2 from the left and 4 from the bottom; "upside", 8 x 4 turned by 180.
const char kAtlas[] =
    "kit.png\n"
    "size:64,64\n"
    "format:RGBA8888\n"
    "filter:Linear,Linear\n"
    "pma:true\n"
    "plain\n"
    "bounds:0,0,16,8\n"
    "turned\n"
    "bounds:16,0,8,4\n"
    "rotate:90\n"
    "stripped\n"
    "bounds:32,0,8,8\n"
    "offsets:2,4,16,16\n"
    "upside\n"
    "bounds:48,0,8,4\n"
    "rotate:180\n"
    "index:3\n"
    "custom:1,2\n";

// The older form of the same page.
const char kOlderAtlas[] =
    "\n"
    "kit.png\n"
    "size: 64, 64\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "plain\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 16, 8\n"
    "  orig: 16, 8\n"
    "  offset: 0, 0\n"
    "  index: -1\n"
    "turned\n"
    "  rotate: true\n"
    "  xy: 16, 0\n"
    "  size: 8, 4\n"
    "  orig: 8, 4\n"
    "  offset: 0, 0\n"
    "  index: -1\n"
    "stripped\n"
    "  rotate: false\n"
    "  xy: 32, 0\n"
    "  size: 8, 8\n"
    "  orig: 16, 16\n"
    "  offset: 2, 4\n"
    "  index: -1\n"
    "upside\n"
    "  rotate: 180\n"
    "  xy: 48, 0\n"
    "  size: 8, 4\n"
    "  index: 3\n";

// Bones (index): root 0; parent 1 (turned 90, scale x 2) with a child in
// each transform mode 2-6; mirror 7 (scale y -1) with 8 (noScale) and 9
// (noScaleOrReflection) turned 30; sheared 10; upper 11 and lower 12 bent
// by IK toward ikTarget 13; single 14 turned halfway toward singleTarget
// 15; follower 16 copying leader 17; b1 18 and b2 19 on the path; skinBone
// 20, only in the "dressed" skin.
const char kSkeleton[] = R"({
"skeleton": {"hash": "x", "spine": "4.0.64", "x": -10, "y": -10, "width": 40, "height": 40, "fps": 30,
             "images": "./images/", "audio": "./audio/"},
"bones": [
  {"name": "root"},
  {"name": "parent", "parent": "root", "rotation": 90, "scaleX": 2, "color": "ff0000ff"},
  {"name": "normal", "parent": "parent", "x": 5},
  {"name": "onlyT", "parent": "parent", "x": 5, "transform": "onlyTranslation"},
  {"name": "noRot", "parent": "parent", "x": 5, "transform": "noRotationOrReflection"},
  {"name": "noScale", "parent": "parent", "x": 5, "transform": "noScale"},
  {"name": "noScaleR", "parent": "parent", "x": 5, "inherit": "noScaleOrReflection"},
  {"name": "mirror", "parent": "root", "scaleY": -1},
  {"name": "mNoScale", "parent": "mirror", "rotation": 30, "transform": "noScale"},
  {"name": "mNoScaleR", "parent": "mirror", "rotation": 30, "transform": "noScaleOrReflection"},
  {"name": "sheared", "parent": "root", "shearY": 30},
  {"name": "upper", "parent": "root", "length": 10},
  {"name": "lower", "parent": "upper", "x": 10, "length": 10},
  {"name": "ikTarget", "parent": "root", "x": 10, "y": 10},
  {"name": "single", "parent": "root", "length": 10},
  {"name": "singleTarget", "parent": "root", "y": 10},
  {"name": "follower", "parent": "root"},
  {"name": "leader", "parent": "root", "x": 20, "y": 5, "rotation": 30},
  {"name": "b1", "parent": "root", "length": 5, "rotation": 45},
  {"name": "b2", "parent": "root", "length": 5, "rotation": 45},
  {"name": "skinBone", "parent": "root", "x": 3, "skin": true}
],
"slots": [
  {"name": "plain", "bone": "root", "attachment": "plain"},
  {"name": "turned", "bone": "root", "attachment": "turned"},
  {"name": "stripped", "bone": "root", "attachment": "stripped"},
  {"name": "mesh", "bone": "root", "attachment": "weighted"},
  {"name": "box", "bone": "root", "attachment": "box"},
  {"name": "path", "bone": "root", "attachment": "path"},
  {"name": "point", "bone": "parent", "attachment": "point"},
  {"name": "clip", "bone": "root", "attachment": "clip"},
  {"name": "tint", "bone": "root", "color": "ff8040ff", "dark": "102030", "attachment": "plain", "blend": "additive"}
],
"ik": [
  {"name": "bend", "order": 0, "bones": ["upper", "lower"], "target": "ikTarget"},
  {"name": "reach", "order": 1, "bones": ["single"], "target": "singleTarget", "mix": 0.5}
],
"transform": [
  {"name": "copy", "order": 3, "bones": ["follower"], "target": "leader", "mixScaleX": 0, "mixShearY": 0}
],
"path": [
  {"name": "rail", "order": 4, "bones": ["b1", "b2"], "target": "path", "positionMode": "fixed", "position": 4,
   "spacingMode": "length", "rotateMode": "tangent"}
],
"skins": [
  {"name": "default", "attachments": {
    "plain": {"plain": {"width": 16, "height": 8}},
    "turned": {"turned": {"type": "region", "width": 8, "height": 4}},
    "stripped": {"stripped": {"width": 16, "height": 16}, "upside": {"path": "upside", "width": 8, "height": 4}},
    "mesh": {
      "weighted": {"type": "mesh", "path": "stripped", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 3, 1, 2, 3],
                   "vertices": [1, 11, 0, 0, 1,  2, 11, 10, 0, 0.5, 12, 0, 0, 0.5,  1, 12, 10, 0, 1,  1, 0, 0, 5, 1],
                   "hull": 4, "edges": [0, 2, 2, 4, 4, 6, 6, 0], "width": 16, "height": 16},
      "linked": {"type": "linkedmesh", "path": "plain", "parent": "weighted", "deform": false}
    },
    "box": {"box": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, 0, 10, 0, 0, 10]}},
    "path": {"path": {"type": "path", "vertexCount": 6, "lengths": [20, 0],
                      "vertices": [-5, 0, 0, 0, 6.6666667, 0, 13.333333, 0, 20, 0, 25, 0]}},
    "point": {"point": {"type": "point", "x": 3, "y": 4, "rotation": 30}},
    "clip": {"clip": {"type": "clipping", "end": "mesh", "vertexCount": 4, "vertices": [0, 0, 20, 0, 20, 20, 0, 20]}},
    "tint": {"plain": {"width": 16, "height": 8, "color": "ffffff80"}}
  }},
  {"name": "dressed", "bones": ["skinBone"], "attachments": {"plain": {"plain": {"path": "turned"}}}}
],
"events": {
  "step": {"int": 3, "float": 0.5, "string": "left"},
  "sound": {"audio": "step.ogg", "volume": 0.8, "balance": -0.5}
},
"animations": {
  "bones": {"bones": {
    "sheared": {
      "rotate": [{"time": 0, "curve": [0.33333334, 0, 0.6666667, 90]}, {"time": 1, "value": 90}],
      "translate": [{"time": 0}, {"time": 1, "x": 10, "y": -4}],
      "shear": [{"time": 0, "curve": "stepped"}, {"time": 1, "x": 20, "y": 10}]},
    "normal": {
      "translatex": [{"time": 0, "value": 4}], "translatey": [{"time": 0, "value": -2}],
      "scalex": [{"time": 0, "value": 2}], "scaley": [{"time": 0, "value": 3}],
      "shearx": [{"time": 0, "value": 5}], "sheary": [{"time": 0, "value": 6}]},
    "follower": {"scale": [{"time": 0}, {"time": 1, "x": 3, "y": 2}]}}},
  "slots": {"slots": {
    "plain": {"attachment": [{"time": 0.5, "name": null}],
              "rgba": [{"time": 0, "color": "ffffffff"}, {"time": 1, "color": "00000000"}]},
    "tint": {"rgba2": [{"time": 0, "light": "ff8040ff", "dark": "102030"},
                       {"time": 1, "light": "0080ffff", "dark": "ffffff"}]},
    "turned": {"rgb": [{"time": 0, "color": "ff0000"}], "alpha": [{"time": 0, "value": 0.25}]},
    "stripped": {"rgb2": [{"time": 0, "light": "00ff00", "dark": "0000ff"}],
                 "attachment": [{"time": 0.75, "name": "upside"}]}}},
  "constraints": {
    "ik": {"bend": [{"time": 0, "bendPositive": false}]},
    "transform": {"copy": [{"time": 0, "mixRotate": 0.5, "mixX": 0.5, "mixScaleX": 0, "mixShearY": 0}]},
    "path": {"rail": {"position": [{"time": 0, "value": 10}], "spacing": [{"time": 0, "value": 2}],
                      "mix": [{"time": 0, "mixRotate": 0}]}}},
  "deform": {"deform": {"default": {"mesh": {"weighted": [{"time": 0}, {"time": 1, "offset": 8, "vertices": [3, 0]}]}}}},
  "order": {
    "drawOrder": [{"time": 0, "offsets": [{"slot": "plain", "offset": 2}]}, {"time": 1}],
    "events": [{"time": 0.25, "name": "step"}, {"time": 0.5, "name": "sound", "int": 9}]}
}
})";

struct Kit {
  std::unique_ptr<Atlas> atlas;
  std::unique_ptr<SkeletonData> data;
  std::string error;
};

Kit Load(const std::string& atlasText, const std::string& json) {
  Kit k;
  k.atlas.reset(Atlas::CreateFromText(atlasText.data(), atlasText.size(), "", nullptr, &k.error));
  if (!k.atlas) return k;
  SkeletonJson reader(k.atlas.get());
  k.data.reset(reader.ReadSkeletonData(json.data(), json.size()));
  if (!k.data) k.error = reader.GetError();
  return k;
}

constexpr float kTol = 1e-4f;
constexpr float kDegRad = 3.14159265358979f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979f;

// The text with its first `from` replaced.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---------------------------------------------------------------------------
// Atlas regions and the attachments over them

TEST(SkeletalKitAtlas, TurnedAndStrippedRegionsInBothForms) {
  struct Region {
    const char* name;
    float u, v, u2, v2;
    int degrees, originalWidth, originalHeight, index;
  } const regions[] = {
      {"plain", 0, 0, 0.25f, 0.125f, 0, 16, 8, -1},
      {"turned", 0.25f, 0, 0.3125f, 0.125f, 90, 8, 4, -1},  // 4 x 8 on the page
      {"stripped", 0.5f, 0, 0.625f, 0.125f, 0, 16, 16, -1},
      {"upside", 0.75f, 0, 0.875f, 0.0625f, 180, 8, 4, 3},
  };
  for (const char* text : {kAtlas, kOlderAtlas}) {
    std::string error;
    std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(text, std::strlen(text), "", nullptr, &error));
    ASSERT_NE(atlas, nullptr) << error;
    EXPECT_EQ(atlas->IsPremultiplied(), text == kAtlas);
    EXPECT_EQ(atlas->pages[0]->minFilter, "Linear");
    for (const Region& want : regions) {
      const AtlasRegion* r = atlas->FindRegion(want.name);
      ASSERT_NE(r, nullptr) << want.name;
      EXPECT_FLOAT_EQ(r->u, want.u) << want.name;
      EXPECT_FLOAT_EQ(r->v, want.v) << want.name;
      EXPECT_FLOAT_EQ(r->u2, want.u2) << want.name;
      EXPECT_FLOAT_EQ(r->v2, want.v2) << want.name;
      EXPECT_EQ(r->degrees, want.degrees) << want.name;
      EXPECT_EQ(r->OriginalWidth(), want.originalWidth) << want.name;
      EXPECT_EQ(r->OriginalHeight(), want.originalHeight) << want.name;
      EXPECT_EQ(r->index, want.index) << want.name;
    }
  }
}

TEST(SkeletalKitAtlas, RegionAttachmentsComeOutAtTheirOriginalSizeAndOrientation) {
  Kit k = Load(kAtlas, kSkeleton);
  ASSERT_NE(k.data, nullptr) << k.error;
  const Skin& skin = *k.data->defaultSkin;
  // Corners bottom-left, top-left, top-right, bottom-right (y up) and their
  // texture coordinates: each corner shows the same corner of the picture.
  struct Case {
    int slot;
    const char* name;
    float offset[8];
    float uvs[8];
  } const cases[] = {
      {0, "plain", {-8, -4, -8, 4, 8, 4, 8, -4}, {0, 0.125f, 0, 0, 0.25f, 0, 0.25f, 0.125f}},
      // Turned by 90: the picture's top edge lies along the left of its place.
      {1, "turned", {-4, -2, -4, 2, 4, 2, 4, -2}, {0.3125f, 0.125f, 0.25f, 0.125f, 0.25f, 0, 0.3125f, 0}},
      // Stripped: the packed 8 x 8 sits 2 from the left and 4 from the bottom
      // of the 16 x 16 picture centred on the bone.
      {2, "stripped", {-6, -4, -6, 4, 2, 4, 2, -4}, {0.5f, 0.125f, 0.5f, 0, 0.625f, 0, 0.625f, 0.125f}},
      // Turned by 180: each corner shows the opposite corner of its place.
      {2, "upside", {-4, -2, -4, 2, 4, 2, 4, -2}, {0.875f, 0, 0.875f, 0.0625f, 0.75f, 0.0625f, 0.75f, 0}},
  };
  for (const Case& c : cases) {
    const auto* a = static_cast<const RegionAttachment*>(skin.GetAttachment(c.slot, c.name));
    ASSERT_NE(a, nullptr) << c.name;
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(a->offset[i], c.offset[i], kTol) << c.name << " " << i;
      EXPECT_NEAR(a->uvs[i], c.uvs[i], kTol) << c.name << " " << i;
    }
  }
  // A mesh over the stripped region: its uvs span the original picture, so
  // the corners reach past the packed part by the stripped border.
  const auto* mesh = static_cast<const MeshAttachment*>(skin.GetAttachment(3, "weighted"));
  ASSERT_NE(mesh, nullptr);
  const float meshUVs[8] = {0.46875f, -0.0625f, 0.71875f, -0.0625f, 0.71875f, 0.1875f, 0.46875f, 0.1875f};
  ASSERT_EQ(mesh->uvs.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(mesh->uvs[i], meshUVs[i], kTol) << i;
  EXPECT_EQ(mesh->hullLength, 8);
  EXPECT_EQ(mesh->edges.size(), 8u);
  EXPECT_EQ(mesh->WorldVerticesLength(), 8u);
  EXPECT_EQ(mesh->DeformLength(), 10u);  // five bone weights
  // The linked mesh: its parent's vertices over its own region, deform keys
  // of its own.
  const auto* linked = static_cast<const MeshAttachment*>(skin.GetAttachment(3, "linked"));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->parentMesh, mesh);
  EXPECT_EQ(linked->deformAttachment, linked);
  EXPECT_EQ(linked->triangles, mesh->triangles);
  EXPECT_NEAR(linked->uvs[4], 0.25f, kTol);
  EXPECT_NEAR(linked->uvs[5], 0.125f, kTol);
}

// ---------------------------------------------------------------------------
// The setup pose

struct BoneCase {
  const char* bone;
  float a, b, c, d, worldX, worldY;
};

void ExpectBones(const Skeleton& skeleton, const std::vector<BoneCase>& cases) {
  for (const BoneCase& want : cases) {
    const Bone* b = skeleton.FindBone(want.bone);
    ASSERT_NE(b, nullptr) << want.bone;
    EXPECT_NEAR(b->a, want.a, kTol) << want.bone;
    EXPECT_NEAR(b->b, want.b, kTol) << want.bone;
    EXPECT_NEAR(b->c, want.c, kTol) << want.bone;
    EXPECT_NEAR(b->d, want.d, kTol) << want.bone;
    EXPECT_NEAR(b->worldX, want.worldX, kTol) << want.bone;
    EXPECT_NEAR(b->worldY, want.worldY, kTol) << want.bone;
  }
}

TEST(SkeletalKitPose, TransformModesShearAndConstraints) {
  Kit k = Load(kAtlas, kSkeleton);
  ASSERT_NE(k.data, nullptr) << k.error;
  const SkeletonData& d = *k.data;
  EXPECT_EQ(d.version, "4.0.64");
  EXPECT_FLOAT_EQ(d.width, 40);
  EXPECT_EQ(d.audioPath, "./audio/");
  EXPECT_EQ(d.FindBone("noScale")->transformMode, TransformMode::NoScale);
  EXPECT_FLOAT_EQ(d.FindBone("sheared")->shearY, 30);
  EXPECT_FLOAT_EQ(d.FindBone("upper")->length, 10);
  EXPECT_FLOAT_EQ(d.FindBone("parent")->color.g, 0);
  EXPECT_EQ(d.FindSlot("tint")->blendMode, BlendMode::Additive);
  EXPECT_NEAR(d.FindSlot("tint")->darkColor.b, 48 / 255.0f, kTol);
  EXPECT_EQ(d.FindEvent("sound")->audioPath, "step.ogg");
  EXPECT_FLOAT_EQ(d.FindEvent("sound")->balance, -0.5f);

  Skeleton skeleton(d);
  skeleton.UpdateWorldTransform();
  const float c30 = std::cos(30 * kDegRad), s30 = 0.5f;
  ExpectBones(skeleton, {
      // parent: turned 90 with x scaled 2, so its x axis is (0, 2).
      {"parent", 0, -1, 2, 0, 0, 0},
      {"normal", 0, -1, 2, 0, 0, 10},
      {"onlyT", 1, 0, 0, 1, 0, 10},
      // No rotation: the parent's scale stays, on the world axes.
      {"noRot", 1, 0, 0, 2, 0, 10},
      // No scale: the parent's rotation alone.
      {"noScale", 0, -1, 1, 0, 0, 10},
      {"noScaleR", 0, -1, 1, 0, 0, 10},
      // Under a mirror (scale y -1): noScale keeps the reflection,
      // noScaleOrReflection drops it.
      {"mNoScale", c30, -s30, -s30, -c30, 0, 0},
      {"mNoScaleR", c30, s30, -s30, c30, 0, 0},
      // Shear y 30: the y axis at 120 degrees.
      {"sheared", 1, -0.5f, 0, c30, 0, 0},
      // Two-bone IK, bending the positive way: the upper bone stays along x,
      // the lower turns up to the target at (10, 10).
      {"upper", 1, 0, 0, 1, 0, 0},
      {"lower", 0, -1, 1, 0, 10, 0},
      // One-bone IK at mix 0.5: halfway to the target straight above.
      {"single", std::cos(45 * kDegRad), -std::sin(45 * kDegRad), std::sin(45 * kDegRad), std::cos(45 * kDegRad), 0, 0},
      // The transform constraint: the leader's place and angle.
      {"follower", c30, -s30, s30, c30, 20, 5},
      // On the path, 4 along it and then one bone length (5) on, turned
      // along its tangent (from their setup 45).
      {"b1", 1, 0, 0, 1, 4, 0},
      {"b2", 1, 0, 0, 1, 9, 0},
  });
  // The skin-required bone is posed only while its skin is on.
  EXPECT_FALSE(skeleton.FindBone("skinBone")->active);
  skeleton.SetSkin("dressed");
  skeleton.UpdateWorldTransform();
  EXPECT_TRUE(skeleton.FindBone("skinBone")->active);
  EXPECT_NEAR(skeleton.FindBone("skinBone")->worldX, 3, kTol);

  // Attachments in world space.
  const Slot& mesh = *skeleton.FindSlot("mesh");
  const auto& weighted = static_cast<const VertexAttachment&>(*mesh.GetAttachment());
  float world[8];
  weighted.ComputeWorldVertices(mesh, 0, 8, world, 0, 2);
  // (0, 0) on upper; half on upper's (10, 0), half on lower's (0, 0); lower's
  // (10, 0) turned up; the root's (0, 5).
  const float meshWorld[8] = {0, 0, 10, 0, 10, 10, 0, 5};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(world[i], meshWorld[i], kTol) << i;
  weighted.ComputeWorldVertices(mesh, 4, 4, world, 0, 2);  // from the third vertex
  EXPECT_NEAR(world[1], 10, kTol);
  EXPECT_NEAR(world[3], 5, kTol);
  const Slot& point = *skeleton.FindSlot("point");
  const auto& p = static_cast<const PointAttachment&>(*point.GetAttachment());
  float px = 0, py = 0;
  p.ComputeWorldPosition(point.bone, &px, &py);
  EXPECT_NEAR(px, -4, kTol);
  EXPECT_NEAR(py, 6, kTol);
  EXPECT_NEAR(p.ComputeWorldRotation(point.bone), std::atan2(2 * c30, -s30) * kRadDeg, 1e-3);
  SkeletonBounds bounds;
  bounds.Update(skeleton, true);
  ASSERT_EQ(bounds.polygons.size(), 1u);
  EXPECT_TRUE(bounds.ContainsPoint(2, 2));
}

// A bounding box on a bone only its skin switches on counts only with it.
TEST(SkeletalKitPose, SkinOnlyBonesBoundOnlyWithTheirSkin) {
  Kit k = Load(kAtlas, Replace(kSkeleton, "{\"name\": \"box\", \"bone\": \"root\"",
                               "{\"name\": \"box\", \"bone\": \"skinBone\""));
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  SkeletonBounds bounds;
  for (const char* skin : {"", "dressed"}) {
    if (*skin) skeleton.SetSkin(skin);
    skeleton.UpdateWorldTransform();
    bounds.Update(skeleton, true);
    EXPECT_EQ(bounds.polygons.size(), *skin ? 1u : 0u) << skin;
  }
  EXPECT_NEAR(bounds.minX, 3, kTol);  // on the skin's bone, 3 along
}

// ---------------------------------------------------------------------------
// Timelines

struct Probe {
  const char* what;
  std::function<float(const Skeleton&)> read;
  float want;
};

float BoneValue(const Skeleton& s, const char* bone, float Bone::*field) { return s.FindBone(bone)->*field; }

TEST(SkeletalKitTimelines, EveryKindAtItsKeysAndBetween) {
  Kit k = Load(kAtlas, kSkeleton);
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  AnimationStateData mixes(*k.data);
  const auto colour = [](const char* slot, float Color::*channel, bool dark) {
    return [=](const Skeleton& s) { return (dark ? s.FindSlot(slot)->darkColor : s.FindSlot(slot)->color).*channel; };
  };
  const auto bone = [](const char* name, float Bone::*field) {
    return [=](const Skeleton& s) { return BoneValue(s, name, field); };
  };
  const auto world = [](const char* name, float Bone::*field) {
    return [=](const Skeleton& s) { return s.FindBone(name)->*field; };
  };
  struct Case {
    const char* animation;
    float time;
    std::vector<Probe> probes;
  };
  const float half = 0.5f;
  const std::vector<Case> cases = {
      // The rotation's bezier (control points a third and two thirds along)
      // is sampled as the kit samples it: exact at 0.5, and at 0.25 between
      // the samples at 0.2 (9.36) and 0.3 (19.44).
      {"bones", 0.5f, {{"rotate", bone("sheared", &Bone::rotation), 45},
                       {"translate x", bone("sheared", &Bone::x), 5},
                       {"translate y", bone("sheared", &Bone::y), -2},
                       {"stepped shear x", bone("sheared", &Bone::shearX), 0},
                       {"stepped shear y", bone("sheared", &Bone::shearY), 30},
                       {"translatex", bone("normal", &Bone::x), 9},
                       {"translatey", bone("normal", &Bone::y), -2},
                       {"scalex", bone("normal", &Bone::scaleX), 2},
                       {"scaley", bone("normal", &Bone::scaleY), 3},
                       {"shearx", bone("normal", &Bone::shearX), 5},
                       {"sheary", bone("normal", &Bone::shearY), 6},
                       {"scale x", bone("follower", &Bone::scaleX), 2},
                       {"scale y", bone("follower", &Bone::scaleY), 1.5f}}},
      {"bones", 0.25f, {{"bezier", bone("sheared", &Bone::rotation), 14.4f}}},
      {"bones", 1.0f, {{"shear x", bone("sheared", &Bone::shearX), 20}, {"shear y", bone("sheared", &Bone::shearY), 40}}},
      {"slots", 0.5f, {{"rgba", colour("plain", &Color::r, false), half},
                       {"rgba alpha", colour("plain", &Color::a, false), half},
                       {"rgba2 light", colour("tint", &Color::b, false), (64 / 255.0f + 1) / 2},
                       {"rgba2 dark", colour("tint", &Color::r, true), (16 / 255.0f + 1) / 2},
                       {"rgb", colour("turned", &Color::r, false), 1},
                       {"rgb green", colour("turned", &Color::g, false), 0},
                       {"alpha", colour("turned", &Color::a, false), 0.25f},
                       {"rgb2 light", colour("stripped", &Color::g, false), 1},
                       {"rgb2 dark", colour("stripped", &Color::b, true), 1},
                       {"rgb2 light alpha", colour("stripped", &Color::a, false), 1}}},
      {"constraints", 0.0f, {// The negative bend: the upper bone up, the lower back along x.
                             {"ik upper", world("upper", &Bone::c), 1},
                             {"ik lower x", world("lower", &Bone::worldX), 0},
                             {"ik lower y", world("lower", &Bone::worldY), 10},
                             {"ik lower a", world("lower", &Bone::a), 1},
                             // Half the leader's place and angle.
                             {"transform x", world("follower", &Bone::worldX), 10},
                             {"transform y", world("follower", &Bone::worldY), 2.5f},
                             {"transform c", world("follower", &Bone::c), std::sin(15 * kDegRad)},
                             // Position 10, then one bone length plus spacing 2;
                             // no turning at rotate mix 0.
                             {"path b1", world("b1", &Bone::worldX), 10},
                             {"path b2", world("b2", &Bone::worldX), 17},
                             {"path turn", world("b2", &Bone::a), std::cos(45 * kDegRad)}}},
  };
  for (const Case& c : cases) {
    skeleton.SetToSetupPose();
    AnimationState state(mixes);
    state.SetAnimation(0, c.animation, false);
    state.Update(c.time);
    state.Apply(skeleton);
    skeleton.UpdateWorldTransform();
    for (const Probe& p : c.probes) EXPECT_NEAR(p.read(skeleton), p.want, 1e-3) << c.animation << " " << p.what;
  }
}

TEST(SkeletalKitTimelines, AttachmentsDeformDrawOrderAndEvents) {
  Kit k = Load(kAtlas, kSkeleton);
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  AnimationStateData mixes(*k.data);
  AnimationState state(mixes);
  struct Fired {
    std::string name;
    int intValue;
    float floatValue, volume, balance;
    std::string text;
  };
  std::vector<Fired> fired;
  state.listener = [&](AnimationState&, EventType type, TrackEntry*, const Event* e) {
    ASSERT_EQ(type, EventType::Event);
    fired.push_back({e->data->name, e->intValue, e->floatValue, e->volume, e->balance, e->stringValue});
  };
  // Two tracks: the slots' keys under the deform and draw order.
  state.SetAnimation(0, "slots", false);
  state.SetAnimation(1, "deform", false);
  state.SetAnimation(2, "order", false);
  const auto order = [&] {
    std::string names;
    for (const Slot* s : skeleton.drawOrder) names += s->data.name + " ";
    return names;
  };
  state.Update(0.5f);
  state.Apply(skeleton);
  skeleton.UpdateWorldTransform();
  EXPECT_EQ(skeleton.FindSlot("plain")->GetAttachment(), nullptr);
  EXPECT_EQ(order(), "turned stripped plain mesh box path point clip tint ");
  const Slot& mesh = *skeleton.FindSlot("mesh");
  float world[8];
  static_cast<const VertexAttachment&>(*mesh.GetAttachment()).ComputeWorldVertices(mesh, 0, 8, world, 0, 2);
  EXPECT_NEAR(world[6], 1.5f, kTol);  // half the deform key's 3 on the last weight
  EXPECT_NEAR(world[7], 5, kTol);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].name, "step");
  EXPECT_EQ(fired[0].intValue, 3);
  EXPECT_FLOAT_EQ(fired[0].floatValue, 0.5f);
  EXPECT_EQ(fired[0].text, "left");
  EXPECT_EQ(fired[1].intValue, 9);
  EXPECT_FLOAT_EQ(fired[1].volume, 0.8f);
  EXPECT_FLOAT_EQ(fired[1].balance, -0.5f);

  state.Update(0.5f);
  state.Apply(skeleton);
  EXPECT_EQ(order(), "plain turned stripped mesh box path point clip tint ");
  EXPECT_EQ(skeleton.FindSlot("stripped")->GetAttachment()->name, "upside");
  // Showing the linked mesh (deform keys of its own) drops the parent's deform.
  Slot& meshSlot = *skeleton.FindSlot("mesh");
  meshSlot.SetAttachment(skeleton.GetAttachment(3, "linked"));
  EXPECT_TRUE(meshSlot.deform.empty());
  EXPECT_EQ(fired.size(), 2u);
}

// Later exports key deforms under "attachments" (skin, slot, attachment,
// then "deform"): the same keys as 4.0's "deform" group.
TEST(SkeletalKitTimelines, DeformKeysInEitherGroup) {
  const std::string later =
      Replace(kSkeleton,
              "\"deform\": {\"deform\": {\"default\": {\"mesh\": {\"weighted\": [{\"time\": 0}, {\"time\": 1, "
              "\"offset\": 8, \"vertices\": [3, 0]}]}}}}",
              "\"deform\": {\"attachments\": {\"default\": {\"mesh\": {\"weighted\": {\"deform\": [{\"time\": 0}, "
              "{\"time\": 1, \"offset\": 8, \"vertices\": [3, 0]}]}}}}}");
  for (const std::string& text : {std::string(kSkeleton), later}) {
    Kit k = Load(kAtlas, text);
    ASSERT_NE(k.data, nullptr) << k.error;
    const Animation* deform = k.data->FindAnimation("deform");
    ASSERT_NE(deform, nullptr);
    ASSERT_EQ(deform->timelines.size(), 1u);
    ASSERT_EQ(deform->timelines[0]->type, TimelineType::Deform);
    const auto& tl = static_cast<const DeformTimeline&>(*deform->timelines[0]);
    EXPECT_EQ(tl.attachment, k.data->defaultSkin->GetAttachment(3, "weighted"));
    ASSERT_EQ(tl.offsets.size(), 2u);
    EXPECT_EQ(tl.offsets[1], (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0}));
    EXPECT_FLOAT_EQ(deform->duration, 1);
  }
}

// ---------------------------------------------------------------------------
// Refusals


TEST(SkeletalKitRefusals, UnknownKindsAndBrokenReferencesAreNamed) {
  const std::string base = kSkeleton;
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {Replace(base, "\"events\": {\n", "\"physics\": [], \"events\": {\n"), "skeleton: unknown part \"physics\""},
      {Replace(base, "\"spine\": \"4.0.64\"", "\"spine\": \"3.8.99\""), "version 3.8.99 is not 4.x"},
      {Replace(base, "\"rotate\": [{\"time\": 0, \"curve\"", "\"angle\": [{\"time\": 0, \"curve\""),
       "animation bones, bone sheared: unknown timeline \"angle\""},
      {Replace(base, "\"rgb\": [", "\"color\": ["), "animation slots, slot turned: unknown timeline \"color\""},
      {Replace(base, "\"order\": {\n", "\"order\": {\"physics\": {},\n"), "animation order: unknown timeline group \"physics\""},
      {Replace(base, "\"spacing\": [", "\"wobble\": ["), "animation constraints, path rail: unknown timeline \"wobble\""},
      {Replace(base, "\"type\": \"point\"", "\"type\": \"spring\""),
       "skin default, slot point, attachment point: unknown attachment type \"spring\""},
      {Replace(base, "\"type\": \"point\"", "\"type\": \"point\", \"sequence\": {}"), "attachment sequences are not read"},
      {Replace(base, "\"transform\": \"noScale\"", "\"transform\": \"noSkew\""), "unknown transform mode \"noSkew\""},
      {Replace(base, "\"target\": \"ikTarget\"", "\"target\": \"upper\""), "ik constraint bend: the target is one of its bones"},
      {Replace(base, "[\"upper\", \"lower\"]", "[\"upper\", \"single\"]"), "bone single is not a child of upper"},
      {Replace(base, "\"target\": \"path\"", "\"target\": \"nowhere\""), "no target slot named \"nowhere\""},
      {Replace(base, "\"spacingMode\": \"length\"", "\"spacingMode\": \"even\""), "unknown spacingMode \"even\""},
      {Replace(base, "\"bones\": [\"skinBone\"]", "\"bones\": [\"tail\"]"), "names \"tail\", which is not in the skeleton"},
      {Replace(base, "\"lengths\": [20, 0]", "\"lengths\": [20]"), "lengths are not one per point"},
      {Replace(base, "\"vertexCount\": 6", "\"vertexCount\": 5"), "a path needs whole points"},
      {Replace(base, "2, 11, 10, 0, 0.5, 12", "2, 11, 10, 0, 0.5, 99"), "weighted vertex 1 names no bone"},
      {Replace(base, "1, 0, 0, 5, 1]", "1, 0, 0, 5]"), "weighted vertex 3 is cut short"},
      {Replace(base, "\"parent\": \"weighted\"", "\"parent\": \"ghost\""), "no parent mesh named \"ghost\""},
      {Replace(base, "\"offset\": 8,", "\"offset\": 9,"), "deform vertices beyond the attachment's"},
      {Replace(base, "[0.33333334, 0, 0.6666667, 90]", "[0.33333334, 0, 0.6666667]"), "4 control numbers per value"},
      {Replace(base, "{\"time\": 0, \"curve\": \"stepped\"}", "{\"time\": 0, \"curve\": 0.5}"), "a curve is \"stepped\""},
      {Replace(base, "{\"slot\": \"plain\", \"offset\": 2}", "{\"slot\": \"plain\", \"offset\": 20}"),
       "slot plain moves outside the order"},
      {Replace(base, "{\"slot\": \"plain\", \"offset\": 2}",
               "{\"slot\": \"turned\", \"offset\": 1}, {\"slot\": \"plain\", \"offset\": 1}"),
       "offsets are not in slot order"},
      {Replace(base, "\"name\": \"sound\", \"int\": 9", "\"name\": \"clap\""), "no event named \"clap\""},
      {Replace(base, "\"triangles\": [0, 1, 3,", "\"triangles\": [0, 1, 4,"), "beyond its vertices"},
      {Replace(base, "\"hull\": 4", "\"hull\": 5"), "hull beyond its vertices"},
      {Replace(base, "\"bend\": [{\"time\": 0,", "\"bend\": [{\"time\": -1,"), "key times must rise from 0"},
  };
  for (const auto& c : cases) {
    Kit k = Load(kAtlas, c.text);
    EXPECT_EQ(k.data, nullptr) << c.message;
    EXPECT_NE(k.error.find(c.message), std::string::npos) << k.error;
  }
}

// A deform keyed by the animation left goes with it: the mesh is back at its
// setup vertices one apply after the change, without a mix.
TEST(SkeletalKitTimelines, DeformLeavesWithItsAnimation) {
  Kit k = Load(kAtlas, kSkeleton);
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  AnimationStateData mixes(*k.data);
  AnimationState state(mixes);
  const Slot& mesh = *skeleton.FindSlot("mesh");
  const auto lastX = [&] {
    skeleton.UpdateWorldTransform();
    float world[8];
    static_cast<const VertexAttachment&>(*mesh.GetAttachment()).ComputeWorldVertices(mesh, 0, 8, world, 0, 2);
    return world[6];
  };
  state.SetAnimation(0, "deform", false);
  state.Update(1);
  state.Apply(skeleton);
  EXPECT_NEAR(lastX(), 3, kTol);
  state.SetAnimation(0, "bones", false);
  state.Update(0);
  state.Apply(skeleton);
  EXPECT_NEAR(lastX(), 0, kTol);
}

// ---------------------------------------------------------------------------
// An export as the kit's editor writes it (tests/fixtures/skeleton): skins
// that rename one placeholder key, a constraint only one skin switches on,
// and two animations keying different things.

std::string FixtureText(const std::string& name) {
  std::ifstream in(std::string(testprograms::kTestsDir) + "/fixtures/skeleton/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Kit LoadHero() { return Load(FixtureText("hero.atlas"), FixtureText("hero.json")); }

// The head's world x axis: up at the setup pose, along x when "look" (IK
// toward the aim bone, level with it to the right) runs.
float HeadUp(Skeleton& skeleton) {
  skeleton.UpdateWorldTransform();
  return skeleton.FindBone("head")->c;
}

TEST(SkeletalKitExport, SkinsRenameAttachmentsAndSwitchTheirConstraintsOn) {
  Kit k = LoadHero();
  ASSERT_NE(k.data, nullptr) << k.error;
  const int face = k.data->FindSlot("face")->index;
  // The skins hold the face under its key; its own name finds its picture.
  for (const char* skin : {"happy", "sad"}) {
    const Attachment* a = k.data->FindSkin(skin)->GetAttachment(face, "face");
    ASSERT_NE(a, nullptr) << skin;
    EXPECT_EQ(a->name, std::string("face-") + skin);
    ASSERT_EQ(a->type, AttachmentType::Region);
    const auto* region = static_cast<const RegionAttachment*>(a)->region;
    ASSERT_NE(region, nullptr) << skin;
    EXPECT_EQ(region->name, a->name);
    ASSERT_NE(k.data->FindSkin(skin)->KeyOf(face, a), nullptr);
    EXPECT_EQ(*k.data->FindSkin(skin)->KeyOf(face, a), "face");
  }
  ASSERT_EQ(k.data->ikConstraints.size(), 1u);
  EXPECT_TRUE(k.data->ikConstraints[0]->skinRequired);

  // No skin set: the skin-only IK does not run (nor is a skin read for it).
  Skeleton skeleton(*k.data);
  skeleton.SetSlotsToSetupPose();
  const IkConstraint& look = *skeleton.ikConstraints[0];
  EXPECT_FALSE(look.active);
  EXPECT_NEAR(HeadUp(skeleton), 1, kTol);
  EXPECT_EQ(skeleton.FindSlot("face")->GetAttachment(), nullptr);
  struct Step {
    const char* skin;
    bool setupPose;  // slots back to their setup attachments after the change
    const char* face;
    bool look;
  } const steps[] = {
      {"sad", true, "face-sad", false},
      {"happy", false, "face-happy", true},  // the shown face swaps by its key
      {"sad", false, "face-sad", false},
      {"default", true, nullptr, false},
      {"happy", true, "face-happy", true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.skin);
    ASSERT_TRUE(skeleton.SetSkin(std::string(st.skin)));
    if (st.setupPose) skeleton.SetSlotsToSetupPose();
    const Attachment* shown = skeleton.FindSlot("face")->GetAttachment();
    EXPECT_EQ(shown ? shown->name : "(none)", st.face ? st.face : "(none)");
    EXPECT_EQ(look.active, st.look);
    EXPECT_NEAR(HeadUp(skeleton), st.look ? 0 : 1, kTol);
  }
  skeleton.SetSkin(nullptr);
  EXPECT_FALSE(look.active);
}

// "wave" keys the hip's rotation, the hat's colour and attachment and the
// draw order; "idle" keys none of them. Changing to idle mixes wave out:
// over one apply without a mix, halfway at half a mix, and the old entry goes
// once an apply has posed the mix's end. Attachments and the draw order of
// an entry mixing out are the setup pose's from the start, as in the kit.
TEST(SkeletalKitExport, ChangingAnimationMixesTheOldOneOut) {
  Kit k = LoadHero();
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  skeleton.SetSkin(std::string("happy"));
  skeleton.SetSlotsToSetupPose();
  const auto order = [&] {
    std::string names;
    for (const Slot* s : skeleton.drawOrder) names += s->data.name + " ";
    return names;
  };
  const Slot& hat = *skeleton.FindSlot("hat");
  // The share of wave left in the pose: 1 waving, 0 at the setup pose.
  const auto expectWave = [&](float share, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_NEAR(skeleton.FindBone("hip")->rotation, 30 * share, kTol);
    EXPECT_NEAR(hat.color.g, 1 - share, kTol);
    EXPECT_NEAR(hat.color.a, 1 - (1 - 128 / 255.0f) * share, kTol);  // keyed alpha 0x80
    const bool waving = share == 1;
    EXPECT_EQ(hat.GetAttachment() == nullptr, waving);
    EXPECT_EQ(order(), waving ? "body face hat shadow " : "shadow body face hat ");
  };
  struct Case {
    float mix;
    std::vector<std::pair<float, float>> steps;  // seconds, then wave's share after them
  } const cases[] = {
      {0, {{1.0f / 30, 0}, {1.0f / 30, 0}}},
      {0.1f, {{0.05f, 0.5f}, {0.05f, 0}, {0.05f, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mix);
    AnimationStateData mixes(*k.data);
    ASSERT_TRUE(mixes.SetMix("wave", "idle", c.mix));
    AnimationState state(mixes);
    state.SetAnimation(0, "wave", true);
    state.Update(0.25f);
    state.Apply(skeleton);
    expectWave(1, "waving");
    TrackEntry* idle = state.SetAnimation(0, "idle", true);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(idle->mixingFrom, nullptr);
    for (const auto& [seconds, share] : c.steps) {
      state.Update(seconds);
      state.Apply(skeleton);
      expectWave(share, "mixing");
    }
    EXPECT_EQ(idle->mixingFrom, nullptr);
  }
}

// "turn-left" keys the hip at 160° and the aim at 350°; "turn-right" keys
// the hip at -160° and leaves the aim: over a 0.2 s mix the hip turns 40°
// through 180° and the aim 10° back to its setup angle, as the kit does.
TEST(SkeletalKitExport, MixesTurnTheShorterWay) {
  Kit k = LoadHero();
  ASSERT_NE(k.data, nullptr) << k.error;
  Skeleton skeleton(*k.data);
  AnimationStateData mixes(*k.data);
  ASSERT_TRUE(mixes.SetMix("turn-left", "turn-right", 0.2f));
  AnimationState state(mixes);
  state.SetAnimation(0, "turn-left", true);
  state.Update(0.1f);
  state.Apply(skeleton);
  ASSERT_NE(state.SetAnimation(0, "turn-right", true), nullptr);
  const auto apart = [](float a, float b) { return std::fabs(std::remainder(a - b, 360.0f)); };
  struct Step {
    float hip, aim;
  } const steps[] = {{170, 352.5f}, {180, 355}, {190, 357.5f}, {200, 0}};
  for (const Step& st : steps) {
    state.Update(0.05f);
    state.Apply(skeleton);
    EXPECT_LT(apart(skeleton.FindBone("hip")->rotation, st.hip), 1e-3f) << skeleton.FindBone("hip")->rotation;
    EXPECT_LT(apart(skeleton.FindBone("aim")->rotation, st.aim), 1e-3f) << skeleton.FindBone("aim")->rotation;
  }
}

// A pair made to be played on two tracks: "stride" on track 0 keys the hip
// (30°, 10 along x) and the hat's colour; "point" on track 1 keys the hip
// (90°, (25, 4)), the aim bone and the body's attachment (none), and no
// colour. Laid over stride it replaces the hip's pose at full alpha, blends
// from stride's at part alpha, takes the body away whatever its alpha above
// zero, and leaves the hat red; an empty animation on track 1 fades back to
// stride's pose.
TEST(SkeletalKitExport, ATrackOverAnotherReplacesWhatItKeys) {
  Kit k = LoadHero();
  ASSERT_NE(k.data, nullptr) << k.error;
  struct Case {
    float alpha;
    float hip, x, y, aim;  // the hip's rotation and place, the aim bone's rotation
    bool body;             // the body shows
  } const cases[] = {
      {1, 90, 25, 14, -20, false},
      {0.5f, 60, 17.5f, 12, -10, false},
      {0.25f, 45, 13.75f, 11, -5, false},
      {0, 30, 10, 10, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    Skeleton skeleton(*k.data);
    skeleton.SetSkin(std::string("happy"));
    skeleton.SetSlotsToSetupPose();
    AnimationStateData mixes(*k.data);
    AnimationState state(mixes);
    state.SetAnimation(0, "stride", true);
    state.SetAnimation(1, "point", true)->alpha = c.alpha;
    state.Update(0.25f);
    state.Apply(skeleton);
    const Bone& hip = *skeleton.FindBone("hip");
    EXPECT_NEAR(hip.rotation, c.hip, kTol);
    EXPECT_NEAR(hip.x, c.x, kTol);
    EXPECT_NEAR(hip.y, c.y, kTol);
    EXPECT_NEAR(skeleton.FindBone("aim")->rotation, c.aim, kTol);
    EXPECT_EQ(skeleton.FindSlot("body")->GetAttachment() != nullptr, c.body);
    EXPECT_NEAR(skeleton.FindSlot("hat")->color.g, 0, kTol);  // stride's red, which point leaves

    // Track 1 emptied over 0.2 s: back to stride's pose, the body shown again.
    ASSERT_NE(state.SetEmptyAnimation(1, 0.2f), nullptr);
    const float steps[][3] = {{0.1f, c.hip + (30 - c.hip) * 0.5f, c.x + (10 - c.x) * 0.5f}, {0.1f, 30, 10}};
    for (const auto& s : steps) {
      state.Update(s[0]);
      state.Apply(skeleton);
      EXPECT_NEAR(hip.rotation, s[1], kTol);
      EXPECT_NEAR(hip.x, s[2], kTol);
      EXPECT_NE(skeleton.FindSlot("body")->GetAttachment(), nullptr);
    }
  }
}

}  // namespace
}  // namespace skeletal_kit_format_test
