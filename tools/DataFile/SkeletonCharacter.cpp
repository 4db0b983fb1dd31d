/*
 * Builds a character as plain spec structs: one function returns the atlas page, the other the
 * skeleton, and the two meet through region names such as "leg" and "sword". The skeleton is
 * filled in a fixed order, with the bones first and their rest pose next, because the mesh grids
 * are given in skeleton space and must be turned into bone space. Slots, constraints, attachments
 * and timelines then refer to each other by name, while a few lines reach into the lists by index,
 * so the order within those lists matters too.
 */
#include "DataFile/SkeletonCharacter.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr float kDegRad = 3.14159265358979f / 180.0f;

// A bone's rest transform in the skeleton's space (the meshes are weighted
// to bones that take their parent's transform whole).
struct Rest {
  // Maps a local point (u, v) to (a*u + b*v + x, c*u + d*v + y), so (a, c) is the bone's x axis
  // and (b, d) its y axis. The defaults are the identity.
  float a = 1, b = 0, c = 0, d = 1, x = 0, y = 0;
};

// Walks the list once, so a parent must stand before its children: for a parent not yet reached,
// the lookup would insert an identity transform and the child would be placed from the origin. In
// the character, torso1 turns 90 degrees at (0, 40), so torso2, 12 along it, lands at (0, 52) and
// the chest at (0, 64). Shear is not read, so a sheared bone should carry no mesh weights.
std::map<std::string, Rest> RestPose(const std::vector<SkeletonBoneSpec>& bones) {
  std::map<std::string, Rest> out;
  for (const SkeletonBoneSpec& bone : bones) {
    const float r = bone.rotation * kDegRad;
    const float la = std::cos(r) * bone.scaleX, lb = -std::sin(r) * bone.scaleY;
    const float lc = std::sin(r) * bone.scaleX, ld = std::cos(r) * bone.scaleY;
    Rest w;
    if (bone.parent.empty()) {
      w = Rest{la, lb, lc, ld, bone.x, bone.y};
    } else {
      const Rest& p = out[bone.parent];
      // The offset runs along the parent's axes, then the parent's origin is added. For upperArmL,
      // (10, 8) under the chest at (0, 64) gives x = -8 and y = 10 + 64 = 74.
      w.x = p.a * bone.x + p.b * bone.y + p.x;
      w.y = p.c * bone.x + p.d * bone.y + p.y;
      w.a = p.a * la + p.b * lc;
      w.b = p.a * lb + p.b * ld;
      w.c = p.c * la + p.d * lc;
      w.d = p.c * lb + p.d * ld;
    }
    out[bone.name] = w;
  }
  return out;
}

// A weighted vertex names its bone by this position, so the meshes must be built from the final
// bone order. The first of two equal names wins; -1 means not found.
int BoneIndex(const std::vector<SkeletonBoneSpec>& bones, const std::string& name) {
  for (size_t i = 0; i < bones.size(); ++i) {
    if (bones[i].name == name) return int(i);
  }
  return -1;
}

// A grid mesh of `columns` x (rows) vertices at the given rest positions,
// each row weighted to its bones; uvs across the grid, v down.
struct Row {
  // In skeleton space. The weights of a row should add up to 1, since they are written as they
  // stand.
  float y;
  std::vector<std::pair<std::string, float>> weights;
};

// Writes each vertex as its bone count, then index, x, y and weight for each bone, with x and y in
// that bone's space: 5 numbers for one bone, 9 for two. Give the rows from top to bottom and the
// columns from left to right, because v follows the row index and u the column index.
SkeletonAttachmentSpec GridMesh(const std::vector<SkeletonBoneSpec>& bones, const std::map<std::string, Rest>& rest,
                                const std::string& slot, const std::string& name, const std::string& region,
                                const std::vector<float>& columns, const std::vector<Row>& rows) {
  SkeletonAttachmentSpec m{"default", slot, name, "mesh", region};
  const size_t nc = columns.size(), nr = rows.size();
  for (size_t r = 0; r < nr; ++r) {
    for (size_t c = 0; c < nc; ++c) {
      const float wx = columns[c], wy = rows[r].y;
      m.vertices.push_back(float(rows[r].weights.size()));
      for (const auto& [bone, weight] : rows[r].weights) {
        // Throws for a bone without a rest transform, so a misspelt name stops here instead of
        // reaching the vertices as index -1.
        const Rest& b = rest.at(bone);
        // The inverse of the rest matrix is applied to the offset from the bone's origin. The
        // body's corner (-10, 80) on the chest at (0, 64) has dx = -10, dy = 16 and det = 1, and
        // becomes (16, 10). A bone scaled to zero has det 0 and cannot carry a vertex.
        const float det = b.a * b.d - b.b * b.c, dx = wx - b.x, dy = wy - b.y;
        m.vertices.push_back(float(BoneIndex(bones, bone)));
        m.vertices.push_back((dx * b.d - dy * b.b) / det);
        m.vertices.push_back((dy * b.a - dx * b.c) / det);
        m.vertices.push_back(weight);
      }
      // A single column or row has no span to divide by, so its coordinate stays 0.
      m.uvs.push_back(nc > 1 ? float(c) / float(nc - 1) : 0.0f);
      m.uvs.push_back(nr > 1 ? float(r) / float(nr - 1) : 0.0f);
    }
  }
  // The sizes are unsigned: nr - 1 would wrap round for an empty grid, r + 1 < nr does not.
  for (size_t r = 0; r + 1 < nr; ++r) {
    for (size_t c = 0; c + 1 < nc; ++c) {
      // Two triangles share the diagonal of each cell. With three columns, the first cell has
      // right 1, down 3 and diag 4, giving 0 1 4 and 0 4 3.
      const int i = int(r * nc + c), right = i + 1, down = i + int(nc), diag = down + 1;
      m.triangles.insert(m.triangles.end(), {i, right, diag, i, diag, down});
    }
  }
  // Counts the vertices on the grid's edge, given at least two rows and two columns: 2 * (3 + 4) -
  // 4 = 10 for the body.
  m.hull = int(2 * (nc + nr) - 4);
  return m;
}

// The curve shapes the stretch from this key to the next. It takes four numbers for each animated
// value, two handles as absolute time and value, so a key with x and y needs eight.
SkeletonKeySpec Bezier(SkeletonKeySpec key, std::vector<float> points) {
  key.curve = "bezier";
  key.bezier = std::move(points);
  return key;
}

SkeletonKeySpec Stepped(SkeletonKeySpec key) {
  key.curve = "stepped";
  return key;
}

// Replaces the key's extra members. Their values are raw JSON text, which is why numbers and
// booleans are passed as strings.
SkeletonKeySpec With(SkeletonKeySpec key, SkeletonJsonMembers extra) {
  key.extra = std::move(extra);
  return key;
}

// The light colour travels in the same text field that holds an event's or attachment's name in
// other keys. Use eight hex digits where the timeline has alpha ("rgba", "rgba2") and six
// otherwise.
SkeletonKeySpec Colour(float time, const std::string& light, const std::string& dark = "") {
  SkeletonKeySpec key(time, 0, 0, light);
  key.dark = dark;
  return key;
}

}  // namespace

std::vector<AtlasPageSpec> makeCharacterAtlas() {
  AtlasPageSpec page{"character.png", 256, 256, {}};
  page.regions = {
      {"head", 0, 0, 32, 32},
      {"hand", 32, 0, 10, 10},
      {"foot", 48, 0, 20, 8},  // turned: 8 x 20 on the page
      {"tail", 72, 0, 6, 6},   // the 8 x 8 picture with its blank border stripped
      {"hair", 80, 0, 8, 16},
      {"eye", 88, 0, 4, 4},
      {"sword", 96, 0, 8, 40},
      {"cape", 104, 0, 40, 50},
      {"body", 0, 64, 48, 64},
      {"leg", 48, 64, 16, 48},
      {"arm", 64, 64, 12, 40},
      {"armour", 80, 64, 48, 64},
  };
  // These indexes count into the table above: 2 is the foot and 3 the tail, so a region inserted
  // before them would shift both.
  page.regions[2].degrees = 90;
  // One blank pixel on each side: 1 + 6 + 1 gives the original 8. The tail attachments below are
  // sized to the original 8 x 8, not to the stripped picture.
  page.regions[3].offsetX = 1;
  page.regions[3].offsetY = 1;
  page.regions[3].originalWidth = 8;
  page.regions[3].originalHeight = 8;
  return {page};
}

SkeletonTextSpec makeCharacterSkeleton() {
  SkeletonTextSpec s;
  s.width = 80;
  s.height = 140;
  // The returned pointer lets a call set one more field in the same statement. It must not be
  // kept, as the next push_back may move the bones.
  const auto bone = [&](const char* name, const char* parent, float x, float y, float rotation, float length) {
    SkeletonBoneSpec b{name, parent, x, y, rotation};
    b.length = length;
    s.bones.push_back(b);
    return &s.bones.back();
  };
  bone("root", "", 0, 0, 0, 0);
  bone("hip", "root", 0, 40, 0, 0);
  // From this turn on, x runs up the body and a child's positive y points towards negative x in
  // the skeleton.
  bone("torso1", "hip", 0, 0, 90, 12);
  bone("torso2", "torso1", 12, 0, 0, 12);
  bone("chest", "torso2", 12, 0, 0, 14);
  bone("neck", "chest", 14, 0, 0, 6);
  bone("head", "neck", 6, 0, 0, 20);
  // Turned back down the chest's axis: shoulder at (-8, 74), elbow at (-8, 60), wrist at (-8, 48).
  bone("upperArmL", "chest", 10, 8, 180, 14);
  bone("lowerArmL", "upperArmL", 14, 0, 0, 12);
  bone("handL", "lowerArmL", 12, 0, 0, 6);
  bone("fingerL", "handL", 6, 0, 0, 4);
  bone("upperArmR", "chest", 10, -8, 180, 14);
  bone("lowerArmR", "upperArmR", 14, 0, 0, 12);
  bone("handR", "lowerArmR", 12, 0, 0, 6);
  bone("fingerR", "handR", 6, 0, 0, 4);
  bone("thighL", "hip", -6, 0, -90, 18);
  bone("shinL", "thighL", 18, 0, 0, 18);
  bone("footL", "shinL", 18, 0, 90, 8)->transform = "noScale";
  bone("toeL", "footL", 8, 0, 0, 4);
  bone("thighR", "hip", 6, 0, -90, 18);
  bone("shinR", "thighR", 18, 0, 0, 18);
  bone("footR", "shinR", 18, 0, 90, 8)->transform = "noRotationOrReflection";
  bone("toeR", "footR", 8, 0, 0, 4);
  // The targets sit on the ankles' rest positions, 40 - 18 - 18 = 4 high. If the leg lengths or
  // the hip change, these must follow.
  bone("footTargetL", "root", -6, 4, 0, 0);
  bone("footTargetR", "root", 6, 4, 0, 0);
  bone("hair1", "head", 18, 0, 150, 6);
  bone("hair2", "hair1", 6, 0, 0, 6);
  bone("hair3", "hair2", 6, 0, 0, 6)->shearX = 10;
  bone("tail1", "hip", -4, -2, 200, 6);
  bone("tail2", "tail1", 6, 0, 0, 6);
  bone("tail3", "tail2", 6, 0, 0, 6);
  bone("eye", "head", 10, 4, 0, 0)->transform = "onlyTranslation";
  bone("cape", "chest", 0, 0, 0, 0)->skin = true;
  // Must come after the last bone, since it is a snapshot of the list.
  const std::map<std::string, Rest> rest = RestPose(s.bones);

  // Draw order, back to front.
  s.slots = {{"tailPath", "hip", "tailPath"}, {"tail1", "tail1", "tail"},   {"tail2", "tail2", "tail"},
             {"tail3", "tail3", "tail"},      {"cape", "cape", "cape"},     {"legL", "thighL", "legL"},
             {"footL", "footL", "foot"},      {"armL", "upperArmL", "armL"}, {"handL", "handL", "hand"},
             {"body", "hip", "body"},         {"head", "head", "head"},     {"eye", "eye", "eye"},
             {"hair1", "hair1", "hair"},      {"hair2", "hair2", "hair"},   {"hair3", "hair3", "hair"},
             {"legR", "thighR", "legR"},      {"footR", "footR", "foot"},   {"armR", "upperArmR", "armR"},
             {"handR", "handR", "hand"},      {"weapon", "handR", "sword"}, {"muzzle", "fingerR", "muzzle"},
             {"hitbox", "chest", "hitbox"}};
  // Slot 9 is the body. The "rgba2" and "rgb2" timelines further down animate this dark colour.
  s.slots[9].dark = "000000";
  // Slot 12 is hair1, and makeSkeletonJson writes blend 1 as "additive".
  s.slots[12].blend = 1;

  // The number after the target is the order of application, counted across all kinds. The pairs
  // at the end are raw JSON, so a string value brings its own quotes.
  s.constraints = {
      {"ik", "legL", {"thighL", "shinL"}, "footTargetL", 0, false, {{"bendPositive", "false"}}},
      {"ik", "legR", {"thighR", "shinR"}, "footTargetR", 1, false, {{"bendPositive", "false"}, {"softness", "2"}}},
      {"transform", "gaze", {"eye"}, "head", 2, false,
       {{"local", "true"}, {"relative", "true"}, {"mixRotate", "0.5"}, {"mixX", "0"}, {"mixScaleX", "0"},
        {"mixShearY", "0"}}},
      {"transform", "hairSway", {"hair2", "hair3"}, "hair1", 3, false,
       {{"mixRotate", "0.3"}, {"mixX", "0"}, {"mixScaleX", "0"}, {"mixShearY", "0"}, {"rotation", "5"}}},
      {"path", "tailCurve", {"tail1", "tail2", "tail3"}, "tailPath", 4, false,
       {{"rotateMode", "\"chain\""}, {"spacingMode", "\"length\""}, {"positionMode", "\"percent\""}}},
  };

  // Attachments.
  const auto region = [&](const char* skin, const char* slot, const char* name, const char* path, float x, float y,
                          float rotation, float w, float h) {
    s.attachments.push_back({skin, slot, name, "region", path, x, y, rotation, w, h});
  };
  // An empty path is left out of the JSON, and the attachment's name then serves as the region
  // name.
  region("default", "tail1", "tail", "", 3, 0, 0, 8, 8);
  region("default", "tail2", "tail", "", 3, 0, 0, 8, 8);
  region("default", "tail3", "tail", "", 3, 0, 0, 8, 8);
  region("default", "footL", "foot", "", 4, 0, 0, 20, 8);
  region("default", "footR", "foot", "", 4, 0, 0, 20, 8);
  // The hand's bone points down (90 + 180 = 270 degrees), so another 90 sets the picture upright.
  region("default", "handL", "hand", "", 3, 0, 90, 10, 10);
  region("default", "handR", "hand", "", 3, 0, 90, 10, 10);
  region("default", "head", "head", "", 10, 0, -90, 32, 32);
  region("default", "eye", "eye", "", 0, 0, 0, 4, 4);
  region("default", "hair1", "hair", "", 3, 0, -90, 8, 16);
  region("default", "hair2", "hair", "", 3, 0, -90, 8, 16);
  region("default", "hair3", "hair", "", 3, 0, -90, 8, 16);
  // Centred 22 along the hand and 40 long, the sword reaches from 2 to 42.
  region("default", "weapon", "sword", "", 22, 0, -90, 8, 40);
  region("cloaked", "cape", "cape", "", 0, 0, -90, 40, 50);
  // Rows near a joint are shared half and half by the two bones that meet there, so the mesh bends
  // instead of breaking: torso2 starts at 52, the chest at 64.
  s.attachments.push_back(GridMesh(s.bones, rest, "body", "body", "body", {-10, 0, 10},
                                   {{80, {{"chest", 1}}},
                                    {66, {{"torso2", 0.5f}, {"chest", 0.5f}}},
                                    {52, {{"torso1", 0.5f}, {"torso2", 0.5f}}},
                                    {38, {{"hip", 1}}}}));
  s.attachments.push_back(GridMesh(s.bones, rest, "legL", "legL", "leg", {-9, -3},
                                   {{40, {{"thighL", 1}}}, {22, {{"thighL", 0.5f}, {"shinL", 0.5f}}}, {4, {{"shinL", 1}}}}));
  s.attachments.push_back(GridMesh(s.bones, rest, "legR", "legR", "leg", {3, 9},
                                   {{40, {{"thighR", 1}}}, {22, {{"thighR", 0.5f}, {"shinR", 0.5f}}}, {4, {{"shinR", 1}}}}));
  s.attachments.push_back(GridMesh(s.bones, rest, "armL", "armL", "arm", {-11, -5},
                                   {{76, {{"upperArmL", 1}}},
                                    {60, {{"upperArmL", 0.5f}, {"lowerArmL", 0.5f}}},
                                    {46, {{"lowerArmL", 1}}}}));
  s.attachments.push_back(GridMesh(s.bones, rest, "armR", "armR", "arm", {5, 11},
                                   {{76, {{"upperArmR", 1}}},
                                    {60, {{"upperArmR", 0.5f}, {"lowerArmR", 0.5f}}},
                                    {46, {{"lowerArmR", 1}}}}));
  // Takes its geometry and weights from the default skin's "body" mesh. It keeps that mesh's slot
  // and name, so choosing the skin swaps the picture without touching the slot.
  SkeletonAttachmentSpec armour{"armoured", "body", "body", "linkedmesh", "armour"};
  armour.parent = "body";
  armour.parentSkin = "default";
  s.attachments.push_back(armour);
  SkeletonAttachmentSpec tail{"default", "tailPath", "tailPath", "path"};
  // Three points (in handle, point, out handle each) curving down and back
  // from the hip.
  tail.vertices = {2, 2, 0, 0, -2, -2, -6, -8, -10, -10, -14, -12, -18, -10, -22, -8, -26, -4};
  tail.lengths = {11, 24, 0};
  tail.constantSpeed = true;
  s.attachments.push_back(tail);
  SkeletonAttachmentSpec muzzle{"default", "muzzle", "muzzle", "point", "", 4, 0, 0};
  s.attachments.push_back(muzzle);
  SkeletonAttachmentSpec hitbox{"default", "hitbox", "hitbox", "boundingbox"};
  // In the chest's space, where x points up: skeleton heights 64 - 16 = 48 to 64 + 14 = 78.
  hitbox.vertices = {-16, -14, 14, -14, 14, 14, -16, 14};
  s.attachments.push_back(hitbox);
  // Names the bone that this skin switches on. "armoured" needs no entry, as makeSkeletonJson also
  // collects skins from the attachments.
  s.skins = {{"cloaked", {"cape"}, {}, {}, {}}};

  s.events = {{"footstep", 0, 0, "grass"}, {"hit", 10, 1.5f, ""}, {"land", 1, 0, ""}};
  s.events[0].audio = "step.ogg";
  s.events[0].volume = 0.7f;

  SkeletonAnimationSpec idle{"idle", 1.0f, {}};
  // The kind decides what a target names: a bone for "rotate", a slot for "rgba", a constraint for
  // "position". "hair1" below is therefore the bone, not the slot.
  idle.timelines = {
      {"torso1", "rotate", {Bezier({0, 0}, {0.2f, 0, 0.3f, 3}), Bezier({0.5f, 3}, {0.7f, 3, 0.8f, 0}), {1, 0}}},
      {"chest", "scale", {{0, 1, 1}, {0.5f, 1.02f, 1.02f}, {1, 1, 1}}},
      {"hair1", "rotate", {{0, 0}, {0.5f, -10}, {1, 0}}},
      {"tailCurve", "position", {{0, 0}, {0.5f, 0.1f}, {1, 0}}},
      {"eye", "rgba", {Stepped(Colour(0, "ffffffff")), Colour(0.9f, "ffffffff"), Colour(0.95f, "ffffff00"),
                       Colour(1, "ffffffff")}},
  };
  SkeletonAnimationSpec walk{"walk", 1.0f, {}};
  // The feet run half a cycle apart, and their first and last keys are equal so that the loop
  // closes without a jump.
  walk.timelines = {
      {"footTargetL", "translate", {{0, -10, 0}, {0.5f, 10, 6}, {1, -10, 0}}},
      {"footTargetR", "translate", {{0, 10, 6}, {0.5f, -10, 0}, {1, 10, 6}}},
      {"upperArmL", "rotate", {{0, 20}, {0.5f, -20}, {1, 20}}},
      {"upperArmR", "rotate", {{0, -20}, {0.5f, 20}, {1, -20}}},
      {"hip", "translatey", {{0, 0}, {0.25f, 2}, {0.5f, 0}, {0.75f, 2}, {1, 0}}},
      {"legL", "ik", {With({0}, {{"mix", "1"}, {"bendPositive", "false"}})}},
      {"", "events", {{0.25f, 0, 0, "footstep"}, {0.75f, 0, 0, "footstep", 1}}},
  };
  SkeletonAnimationSpec attack{"attack", 0.8f, {}};
  SkeletonKeySpec bulge(0.4f);
  bulge.offset = 0;  // the chest's row
  // One x, y pair for each of the row's three vertices, added in the chest's space, so the row
  // rises by 2.
  bulge.vertices = {2, 0, 2, 0, 2, 0};
  SkeletonKeySpec front(0.2f);
  // armR is slot 17 and moves to 20, past handR, weapon and muzzle.
  front.drawOrder = {{"armR", 3}};
  // The bare {0.8f} deform key and {0.6f} draw order key carry only a time, which brings back the
  // setup shape and order.
  attack.timelines = {
      {"upperArmR", "rotate", {{0, 0}, Stepped({0.2f, -120}), Bezier({0.4f, 60}, {0.5f, 60, 0.7f, 0}), {0.8f, 0}}},
      {"lowerArmR", "scalex", {{0, 1}, {0.4f, 1.2f}, {0.8f, 1}}},
      {"lowerArmR", "shear", {{0, 0, 0}, {0.4f, 15, 0}, {0.8f, 0, 0}}},
      {"body", "deform", {{0}, bulge, {0.8f}}},
      {"body", "rgba2", {Colour(0, "ffffffff", "000000"), Colour(0.4f, "ff8080ff", "400000"), Colour(0.8f, "ffffffff", "000000")}},
      {"", "drawOrder", {front, {0.6f}}},
      {"gaze", "transform", {With({0}, {{"mixRotate", "0.5"}}), With({0.4f}, {{"mixRotate", "1"}, {"mixX", "0.5"}})}},
      {"", "events", {{0.4f, 0, 0, "hit", 10, 1.5f}}},
  };
  // Index 3 is the deform timeline; a timeline inserted before it would shift this.
  attack.timelines[3].attachment = "body";
  SkeletonAnimationSpec jump{"jump", 1.2f, {}};
  jump.timelines = {
      {"root", "translate", {Bezier({0, 0, 0}, {0.2f, 0, 0.4f, 40, 0.2f, 0, 0.4f, 40}), Bezier({0.6f, 0, 40}, {0.8f, 0, 1.0f, 0, 0.8f, 40, 1.0f, 0}), {1.2f, 0, 0}}},
      {"hip", "scale", {{0, 1, 1}, {0.1f, 1.1f, 0.9f}, {0.3f, 1, 1}}},
      {"torso2", "shear", {{0, 0, 0}, {0.6f, 10, 0}, {1.2f, 0, 0}}},
      {"legL", "ik", {With({0}, {{"mix", "1"}}), With({0.3f}, {{"mix", "0"}}), With({1.0f}, {{"mix", "1"}})}},
      {"legR", "ik", {With({0}, {{"mix", "1"}, {"softness", "2"}}), With({0.3f}, {{"mix", "0"}, {"softness", "0"}}),
                      With({1.0f}, {{"mix", "1"}, {"softness", "2"}})}},
      {"weapon", "attachment", {{0.3f, 0, 0, ""}, {0.9f, 0, 0, "sword"}}},
      {"tailCurve", "spacing", {{0, 0}, {0.6f, 2}, {1.2f, 0}}},
      {"tailCurve", "mix", {With({0}, {{"mixRotate", "1"}}), With({0.6f}, {{"mixRotate", "0.5"}})}},
      {"hairSway", "transform", {With({0}, {{"mixRotate", "0.3"}, {"mixX", "0"}, {"mixScaleX", "0"}, {"mixShearY", "0"}}),
                                 With({0.6f}, {{"mixRotate", "0.8"}, {"mixX", "0"}, {"mixScaleX", "0"}, {"mixShearY", "0"}})}},
      {"head", "rgb", {Colour(0, "ffffff"), Colour(0.6f, "ffe0e0"), Colour(1.2f, "ffffff")}},
      {"eye", "alpha", {{0, 1}, {0.6f, 0.5f}, {1.2f, 1}}},
      {"body", "rgb2", {Colour(0, "ffffff", "000000"), Colour(0.6f, "e0e0ff", "000040")}},
      {"", "events", {{1.2f, 0, 0, "land", 1}}},
  };
  // Each of the four has a key at its full duration, so makeSkeletonJson adds no end key.
  s.animations = {idle, walk, attack, jump};
  return s;
}
