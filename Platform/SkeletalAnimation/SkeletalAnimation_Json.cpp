// The skeleton JSON reader: the kit's 4.x skeleton JSON (FORMAT.md lists
// what is read) with every count, index and reference checked. A part,
// attachment type or timeline kind it does not know refuses the whole text
// with a message naming it and where it is.
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "SkeletalAnimation/SkeletalAnimation.h"

namespace skeletal {

namespace {

// Thrown inside the reader only, caught by ReadSkeletonData.
struct JsonFault {
  // Built as "where: problem". ReadSkeletonData copies it into m_error, so it is the text the
  // caller gets to see.
  std::string what;
};

// Being noreturn, it can end a function that returns a value, as MakeAttachment and the pick
// lambda in Constraints do. It leaves by exception, so whatever a caller holds at that point must
// sit in an owner such as unique_ptr.
[[noreturn]] void Fail(const std::string& what) { throw JsonFault{what}; }

// Returns null when o is null, when o is not an object and when the key is absent. json-c
// represents a JSON null as a null pointer, so an explicit null also reads as absent, and the
// readers below then give their fallback instead of a type fault.
json_object* Member(json_object* o, const char* key) {
  json_object* v = nullptr;
  return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// An integer is accepted where a float is wanted, but a number written as text is refused. The
// fallback is returned as it stands, without the range check.
float Number(json_object* o, const char* key, float fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
    Fail(where + ": \"" + key + "\" is not a number");
  const double d = json_object_get_double(v);
  // json-c's default parsing takes NaN and Infinity as numbers, so they have to be stopped here.
  // The limit of 1e9 also keeps the narrowing to float below from overflowing.
  if (!std::isfinite(d) || std::fabs(d) > 1e9) Fail(where + ": \"" + key + "\" is out of range");
  return float(d);
}

// Only a number json-c parsed as an integer passes, so 3 is read but 3.0 is refused.
int Integer(json_object* o, const char* key, int fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_int)) Fail(where + ": \"" + key + "\" is not an integer");
  const int64_t i = json_object_get_int64(v);
  // The lower bound leaves out -2147483648, so a result can be negated without overflow.
  // 2147483647 passes and 2147483648 is refused.
  if (i < -2147483647 || i > 2147483647) Fail(where + ": \"" + key + "\" is out of range");
  return int(i);
}

std::string Text(json_object* o, const char* key, const std::string& fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_string)) Fail(where + ": \"" + key + "\" is not a text");
  // Built from pointer and length, so a text with an embedded zero character is kept whole.
  return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

// Returns null for an absent list and leaves it to the caller to decide whether that matters:
// Bones refuses it, Slots just returns. A value of another type is a fault, so a non-null result
// is a list.
json_object* Array(json_object* o, const char* key, const std::string& where) {
  json_object* v = Member(o, key);
  if (v && !json_object_is_type(v, json_type_array)) Fail(where + ": \"" + key + "\" is not a list");
  return v;
}

// The counterpart of Array for objects: null means absent, and a non-null result can be iterated
// as an object without another type check.
json_object* Object(json_object* o, const char* key, const std::string& where) {
  json_object* v = Member(o, key);
  if (v && !json_object_is_type(v, json_type_object)) Fail(where + ": \"" + key + "\" is not an object");
  return v;
}

// Gives 0 to 15, or -1 for any other character, which ParseColor turns into a fault.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" or "rrggbbaa".
Color ParseColor(const std::string& text, const std::string& where) {
  if (text.size() != 6 && text.size() != 8) Fail(where + ": colour \"" + text + "\" is not rrggbb or rrggbbaa");
  // All four channels start at 1, so a six-digit text leaves alpha opaque. "ff8000" gives 1,
  // 128/255 = about 0.502, 0 and alpha 1.
  float c[4] = {1, 1, 1, 1};
  // Two characters per channel: three rounds for six digits, four for eight. The size check above
  // keeps 2 * i + 1 inside the text.
  for (size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) Fail(where + ": colour \"" + text + "\" is not hexadecimal");
    c[i] = float(hi * 16 + lo) / 255.0f;
  }
  return Color{c[0], c[1], c[2], c[3]};
}

// Reads a whole list under the same type and range rules as Number. A null list gives an empty
// vector, so callers pass the result of Array straight in and check the size themselves.
std::vector<float> Floats(json_object* list, const std::string& where) {
  std::vector<float> out;
  if (!list) return out;
  const size_t n = json_object_array_length(list);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    json_object* v = json_object_array_get_idx(list, i);
    if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
      Fail(where + ": a list entry is not a number");
    const double d = json_object_get_double(v);
    if (!std::isfinite(d) || std::fabs(d) > 1e9) Fail(where + ": a list entry is out of range");
    out.push_back(float(d));
  }
  return out;
}

// Only a JSON true or false passes; 0, 1 and "true" are refused.
bool Bool(json_object* o, const char* key, bool fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_boolean)) Fail(where + ": \"" + key + "\" is not true or false");
  return json_object_get_boolean(v) != 0;
}

// A list of names, each of something `find` knows.
template <typename Find>
auto Names(json_object* o, const char* key, const std::string& where, Find find) {
  std::vector<decltype(find(std::string()))> out;
  json_object* list = Array(o, key, where);
  if (!list) return out;
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    json_object* v = json_object_array_get_idx(list, i);
    if (!json_object_is_type(v, json_type_string)) Fail(where + ": \"" + key + "\" lists something not a name");
    const std::string name = json_object_get_string(v);
    auto* found = find(name);
    if (!found) Fail(where + ": \"" + key + "\" names \"" + name + "\", which is not in the skeleton");
    // Compares the pointers found, so a repeat is caught wherever it stands in the list.
    if (std::find(out.begin(), out.end(), found) != out.end())
      Fail(where + ": \"" + key + "\" names \"" + name + "\" twice");
    out.push_back(found);
  }
  return out;
}

// Each member of an object must be one of `known`.
void OnlyKnown(json_object* o, std::initializer_list<const char*> known, const std::string& where,
               const char* what) {
  if (!o || !json_object_is_type(o, json_type_object)) return;
  json_object_object_foreach(o, key, value) {
    (void)value;
    bool ok = false;
    for (const char* k : known) ok = ok || std::strcmp(k, key) == 0;
    if (!ok) Fail(where + ": unknown " + what + " \"" + key + "\"");
  }
}

// Triangle indices are stored as uint16_t. With at most 65535 vertices the highest index is 65534,
// which fits.
int MaxVertices() { return 65535; }

// Notes what a linked mesh needs until its parent can be looked up, because the parent may stand
// later in the text or in another skin. `mesh` is not owned here: MakeAttachment hands the
// attachment itself to the skin being read.
struct LinkedMesh {
  MeshAttachment* mesh;
  // An empty skin name means the default skin; the parent name is never empty, as MakeAttachment
  // refuses that.
  std::string skin, parent;
  int slotIndex;
  bool inheritDeform;
  // The place in the text, kept because LinkMeshes runs after the loops that knew it.
  std::string where;
};

// Fills one SkeletonData, part by part. The parts refer to each other by name and the names are
// looked up in what is already in `data`, so the methods must run in the order ReadSkeletonData
// calls them. It has no constructor and is set up as an aggregate, so the order of its fields
// matters to that call.
struct Reader {
  SkeletonData& data;
  AtlasAttachmentLoader& loader;
  // Clipping attachments with the name of their end slot, turned into slot pointers at the end of
  // Skins.
  std::vector<std::pair<ClippingAttachment*, std::string>> clipEnds;
  std::vector<LinkedMesh> linkedMeshes;
  // For each bone read so far, the number of bones above it. It gets one entry per bone, so a
  // bone's index is also its index here.
  std::vector<int> boneDepths;

  void Header(json_object* root) {
    // Checked before anything is read, so an unknown top-level part stops the read with `data`
    // still untouched.
    OnlyKnown(root, {"skeleton", "bones", "slots", "ik", "transform", "path", "skins", "events", "animations"},
              "skeleton", "part");
    json_object* h = Object(root, "skeleton", "skeleton");
    if (!h) return;
    const std::string where = "skeleton header";
    data.hash = Text(h, "hash", "", where);
    data.version = Text(h, "spine", "", where);
    // Compares the first two characters: "4.1" passes, "3.8" and "40" do not. A header without a
    // version passes, as does a text without any header, for which Header has already returned.
    if (!data.version.empty() && data.version.compare(0, 2, "4.") != 0)
      Fail(where + ": version " + data.version + " is not 4.x");
    data.x = Number(h, "x", 0, where);
    data.y = Number(h, "y", 0, where);
    data.width = Number(h, "width", 0, where);
    data.height = Number(h, "height", 0, where);
    data.fps = Number(h, "fps", 30, where);
    data.imagesPath = Text(h, "images", "", where);
    data.audioPath = Text(h, "audio", "", where);
  }

  void Bones(json_object* root) {
    json_object* list = Array(root, "bones", "skeleton");
    // At least one bone is required, since slots and constraints must name one. Slots,
    // constraints, skins and animations may all be missing.
    if (!list || json_object_array_length(list) == 0) Fail("skeleton: no bones");
    if (json_object_array_length(list) > 65535) Fail("skeleton: too many bones");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* b = json_object_array_get_idx(list, i);
      const std::string where = "bone " + std::to_string(i);
      auto bone = std::make_unique<BoneData>();
      // The index is the position in data.bones. It holds because each round either adds exactly
      // one bone or throws.
      bone->index = int(i);
      bone->name = Text(b, "name", "", where);
      if (bone->name.empty()) Fail(where + ": no name");
      // Names must be unique because every later reference to a bone goes by name.
      if (data.FindBone(bone->name)) Fail(where + ": a second bone named " + bone->name);
      const std::string parent = Text(b, "parent", "", where);
      if (!parent.empty()) {
        // The bone being read is not in `data` yet, so it cannot name itself, and a parent must
        // stand earlier in the list. Hence no cycles can form, and a parent's index is below that
        // of its children.
        bone->parent = data.FindBone(parent);
        if (!bone->parent) Fail("bone " + bone->name + ": parent " + parent + " is not an earlier bone");
      } else if (i > 0) {
        // There is one tree with one root: the first bone must be without a parent and every later
        // bone must have one.
        Fail("bone " + bone->name + ": only the first bone has no parent");
      }
      // Posing walks the chains by recursion.
      boneDepths.push_back(bone->parent ? boneDepths[size_t(bone->parent->index)] + 1 : 0);
      // A depth of 1000 still passes, so the longest chain holds 1001 bones.
      if (boneDepths.back() > 1000) Fail("bone " + bone->name + ": more than 1000 bones above it");
      bone->length = Number(b, "length", 0, where);
      bone->x = Number(b, "x", 0, where);
      bone->y = Number(b, "y", 0, where);
      bone->rotation = Number(b, "rotation", 0, where);
      bone->scaleX = Number(b, "scaleX", 1, where);
      bone->scaleY = Number(b, "scaleY", 1, where);
      bone->shearX = Number(b, "shearX", 0, where);
      bone->shearY = Number(b, "shearY", 0, where);
      // 4.2 exports call it "inherit".
      const std::string mode = Text(b, "inherit", Text(b, "transform", "normal", where), where);
      // The position in this list is cast to TransformMode below, so the names must stay in the
      // order of that enum's values.
      static const char* const kModes[5] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                            "noScaleOrReflection"};
      int found = -1;
      for (int k = 0; k < 5; ++k) {
        if (mode == kModes[k]) found = k;
      }
      if (found < 0) Fail("bone " + bone->name + ": unknown transform mode \"" + mode + "\"");
      bone->transformMode = TransformMode(found);
      bone->skinRequired = Bool(b, "skin", false, where);
      // An absent colour leaves the default of BoneData, while a present one must parse; an empty
      // text is refused by ParseColor.
      if (Member(b, "color")) bone->color = ParseColor(Text(b, "color", "", where), where);
      data.bones.push_back(std::move(bone));
    }
  }

  void Slots(json_object* root) {
    json_object* list = Array(root, "slots", "skeleton");
    if (!list) return;
    // Bounds the list before any slot is built; a slot's index is its position here, which is also
    // its place in the unchanged draw order.
    if (json_object_array_length(list) > 65535) Fail("skeleton: too many slots");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* s = json_object_array_get_idx(list, i);
      const std::string where = "slot " + std::to_string(i);
      auto slot = std::make_unique<SlotData>();
      slot->index = int(i);
      slot->name = Text(s, "name", "", where);
      if (slot->name.empty()) Fail(where + ": no name");
      if (data.FindSlot(slot->name)) Fail(where + ": a second slot named " + slot->name);
      const std::string bone = Text(s, "bone", "", where);
      // A missing "bone" gives an empty name. Bones refuses nameless bones, so that ends in the
      // fault below as well.
      slot->boneData = data.FindBone(bone);
      if (!slot->boneData) Fail("slot " + slot->name + ": no bone named \"" + bone + "\"");
      slot->color = ParseColor(Text(s, "color", "ffffffff", where), where);
      if (Member(s, "dark")) {
        slot->darkColor = ParseColor(Text(s, "dark", "", where), where);
        // ParseColor would take alpha from an eight-digit text, so it is set back to 1 here and
        // the dark colour has the same alpha with or without "dark".
        slot->darkColor.a = 1;
        slot->hasDarkColor = true;
      } else {
        slot->darkColor = Color{0, 0, 0, 1};
      }
      slot->attachmentName = Text(s, "attachment", "", where);
      // The blend may be given as a name or as a number from 0 to 3. kNames lists the names in
      // number order, so "multiply" and 2 give the same mode, and that order must match the
      // BlendMode enum.
      json_object* blend = Member(s, "blend");
      if (blend && json_object_is_type(blend, json_type_string)) {
        const std::string b = json_object_get_string(blend);
        static const char* const kNames[4] = {"normal", "additive", "multiply", "screen"};
        int found = -1;
        for (int k = 0; k < 4; ++k) {
          if (b == kNames[k]) found = k;
        }
        if (found < 0) Fail("slot " + slot->name + ": blend \"" + b + "\"");
        slot->blendMode = BlendMode(found);
      } else {
        // Also reached when there is no "blend" at all; the fallback 0 is then the normal mode.
        const int b = Integer(s, "blend", 0, where);
        if (b < 0 || b > 3) Fail("slot " + slot->name + ": blend " + std::to_string(b));
        slot->blendMode = BlendMode(b);
      }
      data.slots.push_back(std::move(slot));
    }
  }

  // The list is required here, unlike in a skin, so an absent list and an empty one both end in
  // the same fault.
  std::vector<BoneData*> ConstrainedBones(json_object* c, const std::string& where) {
    std::vector<BoneData*> bones = Names(c, "bones", where, [&](const std::string& n) { return data.FindBone(n); });
    if (bones.empty()) Fail(where + ": no bones");
    return bones;
  }

  template <typename T>
  void Common(T& c, json_object* o, const std::string& where) {
    c.order = Integer(o, "order", 0, where);
    if (c.order < 0) Fail(where + ": order below 0");
    c.skinRequired = Bool(o, "skin", false, where);
  }

  void Constraints(json_object* root) {
    if (json_object* list = Array(root, "ik", "skeleton")) {
      for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        auto c = std::make_unique<IkConstraintData>();
        // The name is read before `where` is built, since `where` uses it. Until then, and for a
        // nameless constraint, the position in the list identifies it in messages.
        c->name = Text(o, "name", "", "ik constraint " + std::to_string(i));
        const std::string where = "ik constraint " + (c->name.empty() ? std::to_string(i) : c->name);
        if (c->name.empty()) Fail(where + ": no name");
        if (data.FindIkConstraint(c->name)) Fail(where + ": a second ik constraint of that name");
        Common(*c, o, where);
        c->bones = ConstrainedBones(o, where);
        if (c->bones.size() > 2) Fail(where + ": more than two bones");
        // Two bones must be a direct parent and child, listed parent first. Names keeps the order
        // of the text, so bones[0] is the parent.
        if (c->bones.size() == 2 && c->bones[1]->parent != c->bones[0])
          Fail(where + ": bone " + c->bones[1]->name + " is not a child of " + c->bones[0]->name);
        const std::string target = Text(o, "target", "", where);
        c->target = data.FindBone(target);
        if (!c->target) Fail(where + ": no target bone named \"" + target + "\"");
        // A target among the constrained bones would be moved by the very constraint that aims at
        // it.
        if (std::find(c->bones.begin(), c->bones.end(), c->target) != c->bones.end())
          Fail(where + ": the target is one of its bones");
        c->mix = Number(o, "mix", 1, where);
        c->softness = Number(o, "softness", 0, where);
        // The flag becomes a sign: 1 when bendPositive is true or absent, -1 when it is false. The
        // ik timeline keys use the same form.
        c->bendDirection = Bool(o, "bendPositive", true, where) ? 1 : -1;
        c->compress = Bool(o, "compress", false, where);
        c->stretch = Bool(o, "stretch", false, where);
        c->uniform = Bool(o, "uniform", false, where);
        data.ikConstraints.push_back(std::move(c));
      }
    }
    if (json_object* list = Array(root, "transform", "skeleton")) {
      for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        auto c = std::make_unique<TransformConstraintData>();
        c->name = Text(o, "name", "", "transform constraint " + std::to_string(i));
        const std::string where = "transform constraint " + (c->name.empty() ? std::to_string(i) : c->name);
        if (c->name.empty()) Fail(where + ": no name");
        if (data.FindTransformConstraint(c->name)) Fail(where + ": a second transform constraint of that name");
        Common(*c, o, where);
        c->bones = ConstrainedBones(o, where);
        const std::string target = Text(o, "target", "", where);
        c->target = data.FindBone(target);
        if (!c->target) Fail(where + ": no target bone named \"" + target + "\"");
        if (std::find(c->bones.begin(), c->bones.end(), c->target) != c->bones.end())
          Fail(where + ": the target is one of its bones");
        c->local = Bool(o, "local", false, where);
        c->relative = Bool(o, "relative", false, where);
        c->offsetRotation = Number(o, "rotation", 0, where);
        c->offsetX = Number(o, "x", 0, where);
        c->offsetY = Number(o, "y", 0, where);
        c->offsetScaleX = Number(o, "scaleX", 0, where);
        c->offsetScaleY = Number(o, "scaleY", 0, where);
        c->offsetShearY = Number(o, "shearY", 0, where);
        c->mixRotate = Number(o, "mixRotate", 1, where);
        c->mixX = Number(o, "mixX", 1, where);
        // The fallback is the mixX just read, so mixX has to be read first. With only "mixX": 0.5
        // both are 0.5. The scale pair below works the same way.
        c->mixY = Number(o, "mixY", c->mixX, where);
        c->mixScaleX = Number(o, "mixScaleX", 1, where);
        c->mixScaleY = Number(o, "mixScaleY", c->mixScaleX, where);
        c->mixShearY = Number(o, "mixShearY", 1, where);
        data.transformConstraints.push_back(std::move(c));
      }
    }
    if (json_object* list = Array(root, "path", "skeleton")) {
      for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        auto c = std::make_unique<PathConstraintData>();
        c->name = Text(o, "name", "", "path constraint " + std::to_string(i));
        const std::string where = "path constraint " + (c->name.empty() ? std::to_string(i) : c->name);
        if (c->name.empty()) Fail(where + ": no name");
        if (data.FindPathConstraint(c->name)) Fail(where + ": a second path constraint of that name");
        Common(*c, o, where);
        c->bones = ConstrainedBones(o, where);
        const std::string target = Text(o, "target", "", where);
        // A path constraint targets a slot, not a bone, so the check that the target is not one of
        // its own bones does not apply here.
        c->target = data.FindSlot(target);
        if (!c->target) Fail(where + ": no target slot named \"" + target + "\"");
        // Gives the position of the text in `names`, or of the fallback if the key is absent, and
        // the callers cast that to an enum. Each list must therefore follow the order of its enum:
        // an absent positionMode reads as "percent", which is 1.
        const auto pick = [&](const char* key, const char* fallback, std::initializer_list<const char*> names) {
          const std::string v = Text(o, key, fallback, where);
          int k = 0;
          for (const char* n : names) {
            if (v == n) return k;
            ++k;
          }
          Fail(where + ": unknown " + key + " \"" + v + "\"");
        };
        c->positionMode = PositionMode(pick("positionMode", "percent", {"fixed", "percent"}));
        c->spacingMode = SpacingMode(pick("spacingMode", "length", {"length", "fixed", "percent", "proportional"}));
        c->rotateMode = RotateMode(pick("rotateMode", "tangent", {"tangent", "chain", "chainScale"}));
        c->offsetRotation = Number(o, "rotation", 0, where);
        c->position = Number(o, "position", 0, where);
        c->spacing = Number(o, "spacing", 0, where);
        c->mixRotate = Number(o, "mixRotate", 1, where);
        c->mixX = Number(o, "mixX", 1, where);
        c->mixY = Number(o, "mixY", c->mixX, where);
        data.pathConstraints.push_back(std::move(c));
      }
    }
  }

  // The vertices of a vertex attachment of `count` vertices: plain x, y
  // pairs, or weighted (per vertex a bone count, then per bone its index,
  // x, y and weight).
  void Vertices(json_object* a, size_t count, VertexAttachment& out, const std::string& where) {
    std::vector<float> v = Floats(Array(a, "vertices", where), where);
    // The length after posing, two numbers per vertex, whichever form the input has.
    out.worldVerticesLength = count * 2;
    if (v.size() == count * 2) {
      out.vertices = std::move(v);
      return;
    }
    const size_t boneCount = data.bones.size();
    // `i` walks the numbers and is moved inside the body, while `vertex` counts finished vertices.
    // For 2, 0, 10, 5, 0.7, 1, -3, 5, 0.3 the result is bones 2, 0, 1 and vertices 10, 5, 0.7, -3,
    // 5, 0.3: counts and indices in one list, three floats per bone in the other.
    for (size_t i = 0, vertex = 0; i < v.size(); ++vertex) {
      if (vertex >= count) Fail(where + ": more weighted vertices than its " + std::to_string(count));
      const float n = v[i++];
      // The count arrives as a float and must be whole. Bones allows at most 65535 bones, a number
      // a float holds exactly, so the comparison does not round.
      if (n < 1 || n != std::floor(n) || n > float(boneCount))
        Fail(where + ": weighted vertex " + std::to_string(vertex) + " has a bad bone count");
      out.bones.push_back(int(n));
      for (size_t k = 0; k < size_t(n); ++k) {
        // Four numbers are read for each bone, so they must all be there before the first is
        // taken.
        if (i + 4 > v.size()) Fail(where + ": weighted vertex " + std::to_string(vertex) + " is cut short");
        const float bone = v[i++];
        if (bone < 0 || bone != std::floor(bone) || size_t(bone) >= boneCount)
          Fail(where + ": weighted vertex " + std::to_string(vertex) + " names no bone");
        out.bones.push_back(int(bone));
        out.vertices.push_back(v[i++]);
        out.vertices.push_back(v[i++]);
        out.vertices.push_back(v[i++]);
      }
      // Checked when the numbers run out, to catch a list with too few vertices; too many are
      // caught at the top of the loop.
      if (i == v.size() && vertex + 1 != count)
        Fail(where + ": " + std::to_string(vertex + 1) + " weighted vertices, not " + std::to_string(count));
    }
    // An empty list with a count above 0 skips the loop entirely and ends up here.
    if (out.bones.empty()) Fail(where + ": vertices are neither " + std::to_string(count) + " points nor weighted");
  }

  size_t VertexCount(json_object* a, const std::string& where) {
    // The fallback -1 makes a missing count fail the same test as a negative one.
    const int n = Integer(a, "vertexCount", -1, where);
    if (n < 0) Fail(where + ": no vertexCount");
    if (n > MaxVertices()) Fail(where + ": too many vertices");
    return size_t(n);
  }

  // `key` is the entry's key in its skin (what slots, timelines and linked
  // meshes name); the attachment's own name is its "name", else the key, and
  // its picture in the atlas is its "path", else that name. Skins that show
  // one placeholder key with different pictures rename it this way.
  Attachment* MakeAttachment(json_object* a, const std::string& key, int slotIndex, const std::string& where) {
    if (Member(a, "sequence")) Fail(where + ": attachment sequences are not read");
    const std::string type = Text(a, "type", "region", where);
    // The defaults chain from key to name to path, so the reading order matters. Key "head" with
    // name "red/head" and no path looks up the picture "red/head", while the skin still files the
    // attachment under "head".
    const std::string name = Text(a, "name", key, where);
    const std::string path = Text(a, "path", name, where);
    std::string error;
    if (type == "region") {
      auto* r = static_cast<RegionAttachment*>(loader.NewAttachment(AttachmentType::Region, name, path, &error));
      if (!r) Fail(where + ": " + error);
      // Taken into ownership before the first field is read, as each of the reads below may throw.
      std::unique_ptr<RegionAttachment> hold(r);
      r->x = Number(a, "x", 0, where);
      r->y = Number(a, "y", 0, where);
      r->rotation = Number(a, "rotation", 0, where);
      r->scaleX = Number(a, "scaleX", 1, where);
      r->scaleY = Number(a, "scaleY", 1, where);
      // Without a size in the text the picture's original size is used, or 0 if the loader gave
      // the attachment no region.
      r->width = Number(a, "width", r->region ? float(r->region->OriginalWidth()) : 0, where);
      r->height = Number(a, "height", r->region ? float(r->region->OriginalHeight()) : 0, where);
      r->color = ParseColor(Text(a, "color", "ffffffff", where), where);
      // Called last, once position, rotation, scale and size all have their final values.
      r->UpdateOffset();
      return hold.release();
    }
    // A linked mesh goes through the same loader call as a full one, because it has its own
    // picture and colour; only the geometry comes from its parent.
    if (type == "mesh" || type == "linkedmesh") {
      auto* m = static_cast<MeshAttachment*>(loader.NewAttachment(AttachmentType::Mesh, name, path, &error));
      if (!m) Fail(where + ": " + error);
      std::unique_ptr<MeshAttachment> hold(m);
      m->color = ParseColor(Text(a, "color", "ffffffff", where), where);
      m->width = Number(a, "width", 0, where);
      m->height = Number(a, "height", 0, where);
      if (type == "linkedmesh") {
        const std::string parent = Text(a, "parent", "", where);
        if (parent.empty()) Fail(where + ": a linked mesh without parent");
        // 4.0 says "deform", later exports "timelines".
        const bool inherit = Bool(a, "timelines", Bool(a, "deform", true, where), where);
        // Queued with its bare pointer, and returned without vertices, triangles or uvs until
        // LinkMeshes fills them in. A fault later in the read abandons the queue together with the
        // data, so the pointer is not used after its mesh is gone.
        linkedMeshes.push_back(LinkedMesh{m, Text(a, "skin", "", where), parent, slotIndex, inherit, where});
        return hold.release();
      }
      // A mesh has no vertexCount: its number of vertices is taken from the uv pairs, so 8 numbers
      // mean 4 vertices. The vertices, triangles, hull and edges below are all checked against
      // that count.
      m->regionUVs = Floats(Array(a, "uvs", where), where);
      if (m->regionUVs.size() % 2 != 0) Fail(where + ": an odd number of uv coordinates");
      const size_t count = m->regionUVs.size() / 2;
      if (count > size_t(MaxVertices())) Fail(where + ": too many vertices");
      Vertices(a, count, *m, where);
      const std::vector<float> triangles = Floats(Array(a, "triangles", where), where);
      if (triangles.size() % 3 != 0) Fail(where + ": triangles are not in threes");
      // Indices arrive as floats, so each must be whole and below the count before it is narrowed
      // to uint16_t.
      for (float t : triangles) {
        if (t < 0 || t != std::floor(t) || size_t(t) >= count)
          Fail(where + ": triangle index " + std::to_string(t) + " beyond its vertices");
        m->triangles.push_back(uint16_t(t));
      }
      const int hull = Integer(a, "hull", 0, where);
      if (hull < 0 || size_t(hull) > count) Fail(where + ": hull beyond its vertices");
      // The text gives the hull in vertices, but it is stored in coordinates: 4 hull vertices
      // become 8.
      m->hullLength = hull * 2;
      for (float e : Floats(Array(a, "edges", where), where)) {
        // An edge entry is checked against the number of coordinates, twice the vertex count, and
        // not against the vertex count as a triangle index is.
        if (e < 0 || e != std::floor(e) || size_t(e) >= count * 2) Fail(where + ": an edge beyond its vertices");
        m->edges.push_back(uint16_t(e));
      }
      if (m->edges.size() % 2 != 0) Fail(where + ": edges are not in pairs");
      // Comes after regionUVs is filled; LinkMeshes calls it again for each linked mesh.
      m->UpdateUVs();
      return hold.release();
    }
    if (type == "point") {
      auto p = std::make_unique<PointAttachment>(name);
      p->x = Number(a, "x", 0, where);
      p->y = Number(a, "y", 0, where);
      p->rotation = Number(a, "rotation", 0, where);
      p->color = ParseColor(Text(a, "color", "ffffffff", where), where);
      return p.release();
    }
    if (type == "boundingbox" || type == "clipping" || type == "path") {
      const size_t count = VertexCount(a, where);
      // Held by base type so the three kinds can share the Vertices call at the end of the branch.
      std::unique_ptr<VertexAttachment> v;
      if (type == "boundingbox") {
        if (count < 3) Fail(where + ": a polygon needs three points");
        v = std::make_unique<BoundingBoxAttachment>(name);
      } else if (type == "clipping") {
        if (count < 3) Fail(where + ": a polygon needs three points");
        auto c = std::make_unique<ClippingAttachment>(name);
        const std::string end = Text(a, "end", "", where);
        // Taken before the move below; moving a unique_ptr does not move the object, so the
        // pointer stays good.
        if (!end.empty()) clipEnds.emplace_back(c.get(), end);
        v = std::move(c);
      } else {
        // Each point is an in handle, the point and an out handle.
        if (count < 6 || count % 3 != 0) Fail(where + ": a path needs whole points (3 vertices each), two at least");
        auto p = std::make_unique<PathAttachment>(name);
        p->closed = Bool(a, "closed", false, where);
        p->constantSpeed = Bool(a, "constantSpeed", true, where);
        p->lengths = Floats(Array(a, "lengths", where), where);
        // One length per point: 12 vertices are 4 points and need 4 lengths. An absent list is
        // empty and is refused too.
        if (p->lengths.size() != count / 3) Fail(where + ": lengths are not one per point");
        p->color = ParseColor(Text(a, "color", "ffffffff", where), where);
        v = std::move(p);
      }
      // Runs after the checks on count, so a wrong count is reported as such and not as a mismatch
      // of the vertices.
      Vertices(a, count, *v, where);
      return v.release();
    }
    Fail(where + ": unknown attachment type \"" + type + "\"");
  }

  void Skins(json_object* root) {
    // Uses Member instead of Array so that a value of another type gets a message that names the
    // expected form.
    json_object* list = Member(root, "skins");
    if (!list) return;
    if (!json_object_is_type(list, json_type_array)) Fail("skeleton: \"skins\" is not a list (the 4.x form)");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* s = json_object_array_get_idx(list, i);
      const std::string where = "skin " + std::to_string(i);
      const std::string name = Text(s, "name", "", where);
      if (name.empty()) Fail(where + ": no name");
      if (data.FindSkin(name)) Fail(where + ": a second skin named " + name);
      auto skin = std::make_unique<Skin>(name);
      const std::string at = "skin " + name;
      // Bones and constraints are already complete at this point, so every name a skin lists can
      // be resolved at once.
      for (BoneData* b : Names(s, "bones", at, [&](const std::string& n) { return data.FindBone(n); }))
        skin->bones.push_back(b);
      for (auto* c : Names(s, "ik", at, [&](const std::string& n) { return data.FindIkConstraint(n); }))
        skin->ikConstraints.push_back(c);
      for (auto* c : Names(s, "transform", at, [&](const std::string& n) { return data.FindTransformConstraint(n); }))
        skin->transformConstraints.push_back(c);
      for (auto* c : Names(s, "path", at, [&](const std::string& n) { return data.FindPathConstraint(n); }))
        skin->pathConstraints.push_back(c);
      json_object* slots = Object(s, "attachments", where);
      if (slots) {
        json_object_object_foreach(slots, slotName, attachments) {
          const SlotData* slot = data.FindSlot(slotName);
          if (!slot) Fail("skin " + name + ": no slot named \"" + slotName + "\"");
          if (!json_object_is_type(attachments, json_type_object)) Fail("skin " + name + ": slot " + slotName);
          json_object_object_foreach(attachments, attachmentName, a) {
            const std::string aw = "skin " + name + ", slot " + slotName + ", attachment " + attachmentName;
            if (!json_object_is_type(a, json_type_object)) Fail(aw + ": not an object");
            // Filed under the slot and the key of the text, not under the attachment's own name,
            // because timelines and linked meshes look it up by that key.
            skin->SetAttachment(slot->index, attachmentName, MakeAttachment(a, attachmentName, slot->index, aw));
          }
        }
      }
      if (name == "default") {
        // The raw pointer is taken before the move and stays valid, since the vector moves only
        // the owning pointers. Skins red, default, blue end up as default, red, blue, so a default
        // skin is first wherever the text has it.
        data.defaultSkin = skin.get();
        data.skins.insert(data.skins.begin(), std::move(skin));
      } else {
        data.skins.push_back(std::move(skin));
      }
    }
    // Every clip here is still alive because its skin is already in `data`. A clip without an end
    // name was never queued.
    for (auto& [clip, end] : clipEnds) {
      clip->endSlot = data.FindSlot(end);
      if (!clip->endSlot) Fail("clipping " + clip->name + ": no end slot named \"" + end + "\"");
    }
    // Has to wait until every skin is in `data`, since a mesh may name a parent in a later skin.
    LinkMeshes();
  }

  // Linked meshes take their parent's vertices and triangles (a parent may
  // itself be linked: they are resolved until none is left).
  void LinkMeshes() {
    std::vector<const MeshAttachment*> done;
    std::vector<LinkedMesh> pending = linkedMeshes;
    // Each pass settles the meshes whose parent is not itself waiting. If A links to B and B to
    // the full mesh C, the first pass fills B and keeps A, and the second copies the now complete
    // B into A.
    while (!pending.empty()) {
      std::vector<LinkedMesh> next;
      for (const LinkedMesh& l : pending) {
        // An empty skin name means the default skin, which is null when the text has none; that is
        // refused on the next line.
        const Skin* skin = l.skin.empty() ? data.defaultSkin : data.FindSkin(l.skin);
        if (!skin) Fail(l.where + ": no skin named \"" + (l.skin.empty() ? "default" : l.skin) + "\"");
        const Attachment* parent = skin->GetAttachment(l.slotIndex, l.parent);
        if (!parent || parent->type != AttachmentType::Mesh)
          Fail(l.where + ": no parent mesh named \"" + l.parent + "\"");
        const auto* p = static_cast<const MeshAttachment*>(parent);
        // Caught here for a clearer message; the ring check below would otherwise be the one to
        // stop it.
        if (p == l.mesh) Fail(l.where + ": a linked mesh is its own parent");
        bool parentPending = false;
        // `pending` does not shrink during a pass, so a parent settled earlier in the same pass
        // still counts as waiting. That costs an extra pass but makes the result independent of
        // the order in the list.
        for (const LinkedMesh& o : pending) parentPending = parentPending || o.mesh == p;
        if (parentPending) {
          next.push_back(l);
          continue;
        }
        MeshAttachment& m = *l.mesh;
        m.parentMesh = p;
        m.bones = p->bones;
        m.vertices = p->vertices;
        m.worldVerticesLength = p->worldVerticesLength;
        m.regionUVs = p->regionUVs;
        m.triangles = p->triangles;
        m.hullLength = p->hullLength;
        m.edges = p->edges;
        // Inheriting meshes take the parent's deformAttachment and not the parent itself, so a
        // chain of inheriting links all point to the same one. Otherwise the mesh stands for
        // itself and has its own deform keys.
        m.deformAttachment = l.inheritDeform ? p->deformAttachment : &m;
        // The regionUVs are now the parent's, but the picture is the mesh's own, so the final uvs
        // are worked out for this mesh instead of being copied.
        m.UpdateUVs();
      }
      // A pass that settles nothing would repeat forever. With A linked to B and B to A both stay
      // pending, the sizes match and the read fails.
      if (next.size() == pending.size()) Fail(pending.front().where + ": linked meshes name each other in a ring");
      pending = std::move(next);
    }
  }

  void Events(json_object* root) {
    json_object* events = Object(root, "events", "skeleton");
    if (!events) return;
    // The values read here are the defaults that EventKeys falls back to, so this must run before
    // Animations. An event whose value is null simply gets all the fallbacks.
    json_object_object_foreach(events, name, e) {
      const std::string where = std::string("event ") + name;
      auto ev = std::make_unique<EventData>();
      ev->name = name;
      ev->intValue = Integer(e, "int", 0, where);
      ev->floatValue = Number(e, "float", 0, where);
      ev->stringValue = Text(e, "string", "", where);
      ev->audioPath = Text(e, "audio", "", where);
      ev->volume = Number(e, "volume", 1, where);
      ev->balance = Number(e, "balance", 0, where);
      data.events.push_back(std::move(ev));
    }
  }

  // ---- Animations

  // Key times: not falling, from 0.
  float Time(json_object* key, float previous, const std::string& where) {
    const float t = Number(key, "time", 0, where);
    if (t < 0 || t < previous) Fail(where + ": key times must rise from 0");
    return t;
  }

  // Like Array, but with a message that speaks of keys; null still means absent.
  json_object* Keys(json_object* o, const char* key, const std::string& where) {
    json_object* v = Member(o, key);
    if (!v) return nullptr;
    if (!json_object_is_type(v, json_type_array)) Fail(where + ": \"" + key + "\" is not a list of keys");
    return v;
  }

  // Each key's values read by `read`, then each key's curve to the next.
  template <typename ReadValues>
  void ReadCurveKeys(json_object* keys, CurveTimeline& tl, const std::string& where, ReadValues read) {
    const size_t n = json_object_array_length(keys);
    float previous = 0;
    // Shared by all the keys, so `read` must set each value of its timeline every time or the
    // previous key's would remain. Eight places cover the widest timeline here, the seven values
    // of rgba2.
    float v[8] = {};
    for (size_t k = 0; k < n; ++k) {
      json_object* key = json_object_array_get_idx(keys, k);
      const std::string at = where + ", key " + std::to_string(k);
      if (!json_object_is_type(key, json_type_object)) Fail(at + ": not an object");
      previous = Time(key, previous, at);
      read(key, v, at);
      tl.AddKey(previous, v);
    }
    // Stops one short of the last key, which has no next key to curve to; a "curve" on it is
    // ignored. A key without one keeps what AddKey set up.
    for (size_t k = 0; k + 1 < n; ++k) {
      json_object* key = json_object_array_get_idx(keys, k);
      const std::string at = where + ", key " + std::to_string(k);
      json_object* curve = Member(key, "curve");
      if (!curve) continue;
      if (json_object_is_type(curve, json_type_string) && std::strcmp(json_object_get_string(curve), "stepped") == 0) {
        tl.SetStepped(k);
        continue;
      }
      if (!json_object_is_type(curve, json_type_array))
        Fail(at + ": a curve is \"stepped\" or a list of bezier control points");
      const std::vector<float> c = Floats(curve, at);
      // Deform timelines have a valueCount of 0 but still carry one curve, hence at least 1.
      const size_t values = size_t(std::max(tl.valueCount, 1));
      // Per value the numbers are time, value, time, value of the two control points. A translate
      // key has 2 values and so needs 8 numbers, the first four for x and the rest for y.
      if (c.size() != values * 4) Fail(at + ": the curve needs 4 control numbers per value");
      const float t1 = tl.times[k], t2 = tl.times[k + 1];
      for (size_t value = 0; value < values; ++value) {
        float y1 = 0, y2 = 1;  // deform keys: a share from 0 to 1
        if (tl.valueCount > 0) {
          y1 = tl.values[k * size_t(tl.valueCount) + value];
          y2 = tl.values[(k + 1) * size_t(tl.valueCount) + value];
        }
        // Control times outside the keys' would make the curve double back.
        const float cx1 = std::clamp(c[value * 4], t1, t2), cx2 = std::clamp(c[value * 4 + 2], t1, t2);
        tl.SetBezier(k, value, y1, y2, cx1, c[value * 4 + 1], cx2, c[value * 4 + 3]);
      }
    }
  }

  // The latest key time of the animation being read. Animations sets it to 0 before each one and
  // copies it out afterwards.
  float duration = 0;

  // Callers pass the last key's time only; times never fall, so that is the largest of its
  // timeline.
  void Note(float lastTime) { duration = std::max(duration, lastTime); }

  template <typename ReadValues>
  void CurveTimelineFrom(Animation& a, json_object* keys, TimelineType type, int index, int valueCount,
                         const std::string& where, ReadValues read) {
    auto tl = std::make_unique<CurveTimeline>(type, index, valueCount);
    ReadCurveKeys(keys, *tl, where, read);
    // An empty key list still adds a timeline, but back() must not be called on it.
    if (!tl->times.empty()) Note(tl->times.back());
    a.timelines.push_back(std::move(tl));
  }

  void BoneTimelines(Animation& a, json_object* bones, const std::string& where) {
    json_object_object_foreach(bones, boneName, props) {
      const BoneData* bone = data.FindBone(boneName);
      if (!bone) Fail(where + ": no bone named \"" + boneName + "\"");
      if (!json_object_is_type(props, json_type_object)) Fail(where + ", bone " + boneName + ": not an object");
      json_object_object_foreach(props, kind, keys) {
        const std::string at = where + ", bone " + boneName + ", " + kind;
        if (!json_object_is_type(keys, json_type_array)) Fail(at + ": not a list of keys");
        const std::string k = kind;
        struct Kind {
          const char* name;
          TimelineType type;
          int count;
          float fallback;
        };
        // `count` decides which members a key has: one value is read from "value", two from "x"
        // and "y". The fallback is 1 for the scale kinds and 0 for the others, so a key that
        // leaves a value out means no change from the neutral pose.
        static const Kind kKinds[] = {
            {"rotate", TimelineType::Rotate, 1, 0},         {"translate", TimelineType::Translate, 2, 0},
            {"translatex", TimelineType::TranslateX, 1, 0}, {"translatey", TimelineType::TranslateY, 1, 0},
            {"scale", TimelineType::Scale, 2, 1},           {"scalex", TimelineType::ScaleX, 1, 1},
            {"scaley", TimelineType::ScaleY, 1, 1},         {"shear", TimelineType::Shear, 2, 0},
            {"shearx", TimelineType::ShearX, 1, 0},         {"sheary", TimelineType::ShearY, 1, 0},
        };
        const Kind* found = nullptr;
        for (const Kind& kk : kKinds) {
          if (k == kk.name) found = &kk;
        }
        if (!found) Fail(where + ", bone " + boneName + ": unknown timeline \"" + k + "\"");
        const float fallback = found->fallback;
        if (found->count == 1) {
          CurveTimelineFrom(a, keys, found->type, bone->index, 1, at, [&](json_object* key, float* v, const std::string& w) {
            v[0] = Number(key, "value", fallback, w);
          });
        } else {
          CurveTimelineFrom(a, keys, found->type, bone->index, 2, at, [&](json_object* key, float* v, const std::string& w) {
            v[0] = Number(key, "x", fallback, w);
            v[1] = Number(key, "y", fallback, w);
          });
        }
      }
    }
  }

  // Writes three or four floats from v on, so one key can hold two colours side by side.
  static void PutColour(const Color& c, float* v, bool alpha) {
    v[0] = c.r, v[1] = c.g, v[2] = c.b;
    if (alpha) v[3] = c.a;
  }

  // "rrggbb" (alpha false) or "rrggbbaa".
  Color KeyColour(json_object* key, const char* name, bool alpha, const std::string& where) {
    const std::string text = Text(key, name, alpha ? "ffffffff" : "ffffff", where);
    // Stricter than ParseColor, which takes both lengths: an eight-digit colour in an rgb timeline
    // is refused instead of losing its alpha unnoticed.
    if (text.size() != (alpha ? 8u : 6u)) Fail(where + ": \"" + name + "\" is not " + (alpha ? "rrggbbaa" : "rrggbb"));
    return ParseColor(text, where);
  }

  void SlotTimelines(Animation& a, json_object* slots, const std::string& where) {
    json_object_object_foreach(slots, slotName, props) {
      const SlotData* slot = data.FindSlot(slotName);
      if (!slot) Fail(where + ": no slot named \"" + slotName + "\"");
      if (!json_object_is_type(props, json_type_object)) Fail(where + ", slot " + slotName + ": not an object");
      json_object_object_foreach(props, kind, keys) {
        const std::string at = where + ", slot " + slotName + ", " + kind;
        if (!json_object_is_type(keys, json_type_array)) Fail(at + ": not a list of keys");
        const std::string k = kind;
        // Attachment keys switch at once and have no curve, so they are read here and not through
        // ReadCurveKeys. A missing or null name is stored as an empty text.
        if (k == "attachment") {
          auto tl = std::make_unique<AttachmentTimeline>(slot->index);
          float previous = 0;
          for (size_t i = 0; i < json_object_array_length(keys); ++i) {
            json_object* key = json_object_array_get_idx(keys, i);
            const std::string kw = at + ", key " + std::to_string(i);
            previous = Time(key, previous, kw);
            tl->times.push_back(previous);
            tl->names.push_back(Text(key, "name", "", kw));
          }
          if (!tl->times.empty()) Note(tl->times.back());
          a.timelines.push_back(std::move(tl));
        } else if (k == "rgba") {
          CurveTimelineFrom(a, keys, TimelineType::Color, slot->index, 4, at, [&](json_object* key, float* v, const std::string& w) {
            PutColour(KeyColour(key, "color", true, w), v, true);
          });
        } else if (k == "rgb") {
          CurveTimelineFrom(a, keys, TimelineType::Rgb, slot->index, 3, at, [&](json_object* key, float* v, const std::string& w) {
            PutColour(KeyColour(key, "color", false, w), v, false);
          });
        } else if (k == "alpha") {
          CurveTimelineFrom(a, keys, TimelineType::Alpha, slot->index, 1, at, [&](json_object* key, float* v, const std::string& w) {
            v[0] = Number(key, "value", 0, w);
          });
        } else if (k == "rgba2") {
          // Seven values: light r, g, b, a in 0 to 3 and dark r, g, b in 4 to 6. The rgb2 form
          // below has no alpha, so its dark colour starts at 3.
          CurveTimelineFrom(a, keys, TimelineType::TwoColor, slot->index, 7, at, [&](json_object* key, float* v, const std::string& w) {
            PutColour(KeyColour(key, "light", true, w), v, true);
            PutColour(KeyColour(key, "dark", false, w), v + 4, false);
          });
        } else if (k == "rgb2") {
          CurveTimelineFrom(a, keys, TimelineType::Rgb2, slot->index, 6, at, [&](json_object* key, float* v, const std::string& w) {
            PutColour(KeyColour(key, "light", false, w), v, false);
            PutColour(KeyColour(key, "dark", false, w), v + 3, false);
          });
        } else {
          Fail(where + ", slot " + slotName + ": unknown timeline \"" + k + "\"");
        }
      }
    }
  }

  void ConstraintTimelines(Animation& a, json_object* anim, const std::string& where) {
    if (json_object* ik = Object(anim, "ik", where)) {
      // The json-c macro declares its key and value variables in the enclosing scope, so each of
      // the three loops needs its own block to reuse the names.
      json_object_object_foreach(ik, name, keys) {
        const std::string at = where + ", ik " + name;
        const IkConstraintData* c = data.FindIkConstraint(name);
        if (!c) Fail(where + ": no ik constraint named \"" + name + "\"");
        if (!json_object_is_type(keys, json_type_array)) Fail(at + ": not a list of keys");
        // The timeline stores a position, not a pointer. `c` came from this same list, so the
        // search is certain to find it.
        const int index = int(std::find_if(data.ikConstraints.begin(), data.ikConstraints.end(),
                                           [&](const auto& p) { return p.get() == c; }) -
                              data.ikConstraints.begin());
        auto tl = std::make_unique<IkConstraintTimeline>(index);
        // The lambda reaches the timeline through this pointer; `tl` keeps ownership until it is
        // moved away after the keys are read.
        IkConstraintTimeline* raw = tl.get();
        ReadCurveKeys(keys, *tl, at, [&](json_object* key, float* v, const std::string& w) {
          v[0] = Number(key, "mix", 1, w);
          v[1] = Number(key, "softness", 0, w);
          // The flags have no curve and go into lists of their own, one entry per key, in step
          // with the times that AddKey stores.
          raw->bendDirections.push_back(Bool(key, "bendPositive", true, w) ? 1 : -1);
          raw->compress.push_back(Bool(key, "compress", false, w) ? 1 : 0);
          raw->stretch.push_back(Bool(key, "stretch", false, w) ? 1 : 0);
        });
        if (!tl->times.empty()) Note(tl->times.back());
        a.timelines.push_back(std::move(tl));
      }
    }
    if (json_object* transform = Object(anim, "transform", where)) {
      json_object_object_foreach(transform, name, keys) {
        const std::string at = where + ", transform " + name;
        const TransformConstraintData* c = data.FindTransformConstraint(name);
        if (!c) Fail(where + ": no transform constraint named \"" + name + "\"");
        if (!json_object_is_type(keys, json_type_array)) Fail(at + ": not a list of keys");
        const int index = int(std::find_if(data.transformConstraints.begin(), data.transformConstraints.end(),
                                           [&](const auto& p) { return p.get() == c; }) -
                              data.transformConstraints.begin());
        CurveTimelineFrom(a, keys, TimelineType::TransformConstraint, index, 6, at,
                          [&](json_object* key, float* v, const std::string& w) {
                            v[0] = Number(key, "mixRotate", 1, w);
                            v[1] = Number(key, "mixX", 1, w);
                            // Falls back to the mixX of this same key, written one line above, so
                            // the order of these lines matters. The same holds for the scale pair
                            // and for the path mix.
                            v[2] = Number(key, "mixY", v[1], w);
                            v[3] = Number(key, "mixScaleX", 1, w);
                            v[4] = Number(key, "mixScaleY", v[3], w);
                            v[5] = Number(key, "mixShearY", 1, w);
                          });
      }
    }
    if (json_object* path = Object(anim, "path", where)) {
      json_object_object_foreach(path, name, kinds) {
        const std::string at = where + ", path " + name;
        const PathConstraintData* c = data.FindPathConstraint(name);
        if (!c) Fail(where + ": no path constraint named \"" + name + "\"");
        if (!json_object_is_type(kinds, json_type_object)) Fail(at + ": not an object");
        const int index = int(std::find_if(data.pathConstraints.begin(), data.pathConstraints.end(),
                                           [&](const auto& p) { return p.get() == c; }) -
                              data.pathConstraints.begin());
        json_object_object_foreach(kinds, kind, keys) {
          const std::string kw = at + ", " + kind;
          if (!json_object_is_type(keys, json_type_array)) Fail(kw + ": not a list of keys");
          const std::string k = kind;
          // Both kinds have a single "value" per key and differ only in the timeline type.
          if (k == "position" || k == "spacing") {
            CurveTimelineFrom(a, keys,
                              k == "position" ? TimelineType::PathConstraintPosition : TimelineType::PathConstraintSpacing,
                              index, 1, kw, [&](json_object* key, float* v, const std::string& w) {
                                v[0] = Number(key, "value", 0, w);
                              });
          } else if (k == "mix") {
            CurveTimelineFrom(a, keys, TimelineType::PathConstraintMix, index, 3, kw,
                              [&](json_object* key, float* v, const std::string& w) {
                                v[0] = Number(key, "mixRotate", 1, w);
                                v[1] = Number(key, "mixX", 1, w);
                                v[2] = Number(key, "mixY", v[1], w);
                              });
          } else {
            Fail(at + ": unknown timeline \"" + k + "\"");
          }
        }
      }
    }
  }

  void DeformKeys(Animation& a, const Skin& skin, const SlotData& slot, const std::string& attachmentName,
                  json_object* keys, const std::string& at) {
    // Skins, including LinkMeshes, is finished by now, so a linked mesh already has its vertices
    // and the length below is right for it.
    const Attachment* found = skin.GetAttachment(slot.index, attachmentName);
    if (!found) Fail(at + ": no attachment of that name in the skin");
    if (found->type == AttachmentType::Region || found->type == AttachmentType::Point)
      Fail(at + ": deform keys for an attachment without vertices");
    // The cast is valid because the two kinds without vertices were just refused; every other kind
    // MakeAttachment builds is a VertexAttachment.
    const auto* va = static_cast<const VertexAttachment*>(found);
    const size_t n = va->DeformLength();
    auto tl = std::make_unique<DeformTimeline>(slot.index, va);
    DeformTimeline* raw = tl.get();
    ReadCurveKeys(keys, *tl, at, [&](json_object* key, float* v, const std::string& w) {
      // The timeline has no curve value of its own, so this is only a placeholder; the real data
      // of the key is the offsets list.
      v[0] = 0;
      // A key may give just a stretch of the offsets, and the rest stay 0. With n = 8, an offset
      // of 4 and 4 numbers, entries 4 to 7 are filled. A key without "vertices" is all zeros.
      std::vector<float> offsets(n, 0.0f);
      const std::vector<float> given = Floats(Array(key, "vertices", w), w);
      const int start = Integer(key, "offset", 0, w);
      // `start` is tested against n first, so the subtraction of unsigned sizes cannot wrap. For n
      // = 8 and offset 4, a fifth number is refused.
      if (start < 0 || size_t(start) > n || given.size() > n - size_t(start))
        Fail(w + ": deform vertices beyond the attachment's");
      std::copy(given.begin(), given.end(), offsets.begin() + start);
      raw->offsets.push_back(std::move(offsets));
    });
    if (!tl->times.empty()) Note(tl->times.back());
    a.timelines.push_back(std::move(tl));
  }

  // 4.0: "deform": {skin: {slot: {attachment: [keys]}}}; later exports:
  // "attachments": {skin: {slot: {attachment: {"deform": [keys]}}}}.
  void DeformTimelines(Animation& a, json_object* groups, bool nested, const std::string& where) {
    json_object_object_foreach(groups, skinName, slots) {
      const Skin* skin = data.FindSkin(skinName);
      if (!skin) Fail(where + ": no skin named \"" + skinName + "\"");
      if (!json_object_is_type(slots, json_type_object)) Fail(where + ", skin " + skinName + ": not an object");
      json_object_object_foreach(slots, slotName, attachments) {
        const SlotData* slot = data.FindSlot(slotName);
        if (!slot) Fail(where + ": no slot named \"" + slotName + "\"");
        if (!json_object_is_type(attachments, json_type_object)) Fail(where + ", slot " + slotName + ": not an object");
        json_object_object_foreach(attachments, attachmentName, keys) {
          const std::string at = where + ", skin " + skinName + ", slot " + slotName + ", attachment " + attachmentName;
          // The two forms differ only in the innermost level: either the key list itself or an
          // object that holds it under "deform".
          if (nested) {
            if (!json_object_is_type(keys, json_type_object)) Fail(at + ": not an object");
            OnlyKnown(keys, {"deform"}, at, "timeline");
            if (json_object* deform = Keys(keys, "deform", at)) DeformKeys(a, *skin, *slot, attachmentName, deform, at);
          } else {
            if (!json_object_is_type(keys, json_type_array)) Fail(at + ": not a list of keys");
            DeformKeys(a, *skin, *slot, attachmentName, keys, at);
          }
        }
      }
    }
  }

  void DrawOrderTimeline(Animation& a, json_object* keys, const std::string& where) {
    // The type is written with its namespace because this method has the same name and hides it.
    auto tl = std::make_unique<skeletal::DrawOrderTimeline>();
    const size_t slotCount = data.slots.size();
    float previous = 0;
    for (size_t k = 0; k < json_object_array_length(keys); ++k) {
      json_object* key = json_object_array_get_idx(keys, k);
      const std::string at = where + ", key " + std::to_string(k);
      previous = Time(key, previous, at);
      tl->times.push_back(previous);
      json_object* offsets = Array(key, "offsets", at);
      if (!offsets) {
        // An empty order marks a key without offsets. It is still added so that times and orders
        // keep the same length.
        tl->orders.emplace_back();
        continue;
      }
      // The kit's rule: each named slot moves by its offset, the others keep
      // their order in the places left.
      std::vector<int> order(slotCount, -1), unchanged;
      size_t original = 0;
      for (size_t i = 0; i < json_object_array_length(offsets); ++i) {
        json_object* o = json_object_array_get_idx(offsets, i);
        const std::string name = Text(o, "slot", "", at);
        const SlotData* slot = data.FindSlot(name);
        if (!slot) Fail(at + ": no slot named \"" + name + "\"");
        // `original` is the next slot not yet handled, and it only moves forward. The offsets must
        // therefore follow slot order, and naming a slot twice is refused here too.
        if (size_t(slot->index) < original) Fail(at + ": offsets are not in slot order");
        while (original != size_t(slot->index)) unchanged.push_back(int(original++));
        const long target = long(original) + Integer(o, "offset", 0, at);
        // A target must be a free place. So each named slot takes exactly one, and as many places
        // stay free as there are unchanged slots.
        if (target < 0 || size_t(target) >= slotCount || order[size_t(target)] != -1)
          Fail(at + ": slot " + name + " moves outside the order or onto another");
        order[size_t(target)] = int(original++);
      }
      while (original < slotCount) unchanged.push_back(int(original++));
      // Filled from the back because the slots are taken off the end of `unchanged`, which keeps
      // their relative order. The list runs out exactly when the last free place is filled.
      for (size_t i = slotCount; i-- > 0;) {
        if (order[i] == -1) {
          order[i] = unchanged.back();
          unchanged.pop_back();
        }
      }
      tl->orders.push_back(std::move(order));
    }
    if (!tl->times.empty()) Note(tl->times.back());
    a.timelines.push_back(std::move(tl));
  }

  void EventKeys(Animation& a, json_object* keys, const std::string& where) {
    auto tl = std::make_unique<EventTimeline>();
    float previous = 0;
    for (size_t k = 0; k < json_object_array_length(keys); ++k) {
      json_object* key = json_object_array_get_idx(keys, k);
      const std::string at = where + ", event key " + std::to_string(k);
      Event e;
      previous = Time(key, previous, at);
      e.time = previous;
      const std::string eventName = Text(key, "name", "", at);
      e.data = data.FindEvent(eventName);
      if (!e.data) Fail(at + ": no event named \"" + eventName + "\"");
      // Whatever a key leaves out comes from the event's definition: with "int": 3 there, a key
      // without "int" also fires with 3.
      e.intValue = Integer(key, "int", e.data->intValue, at);
      e.floatValue = Number(key, "float", e.data->floatValue, at);
      e.stringValue = Text(key, "string", e.data->stringValue, at);
      e.volume = Number(key, "volume", e.data->volume, at);
      e.balance = Number(key, "balance", e.data->balance, at);
      tl->events.push_back(std::move(e));
    }
    if (!tl->events.empty()) Note(tl->events.back().time);
    a.timelines.push_back(std::move(tl));
  }

  void Animations(json_object* root) {
    json_object* animations = Object(root, "animations", "skeleton");
    if (!animations) return;
    json_object_object_foreach(animations, name, anim) {
      const std::string where = std::string("animation ") + name;
      if (!json_object_is_type(anim, json_type_object)) Fail(where + ": not an object");
      OnlyKnown(anim, {"bones", "slots", "ik", "transform", "path", "deform", "attachments", "drawOrder", "draworder",
                       "events"},
                where, "timeline group");
      auto a = std::make_unique<Animation>();
      a->name = name;
      // Starts each animation afresh; otherwise a short one would take over the length of a longer
      // one before it.
      duration = 0;
      if (json_object* bones = Object(anim, "bones", where)) BoneTimelines(*a, bones, where);
      if (json_object* slots = Object(anim, "slots", where)) SlotTimelines(*a, slots, where);
      // Gets the whole animation instead of one group, since it reads the "ik", "transform" and
      // "path" groups itself.
      ConstraintTimelines(*a, anim, where);
      if (json_object* deform = Object(anim, "deform", where)) DeformTimelines(*a, deform, false, where);
      if (json_object* attachments = Object(anim, "attachments", where)) DeformTimelines(*a, attachments, true, where);
      json_object* drawOrder = Keys(anim, "drawOrder", where);
      // The lower-case spelling is looked at only when "drawOrder" is absent, so at most one draw
      // order timeline is made.
      if (!drawOrder) drawOrder = Keys(anim, "draworder", where);
      if (drawOrder) DrawOrderTimeline(*a, drawOrder, where + ", drawOrder");
      if (json_object* keys = Keys(anim, "events", where)) EventKeys(*a, keys, where);
      a->duration = duration;
      data.animations.push_back(std::move(a));
    }
  }
};

}  // namespace

// On success the caller owns the result and m_error is empty. On any refusal the result is null,
// m_error says why, and nothing of the half-read skeleton is kept.
SkeletonData* SkeletonJson::ReadSkeletonData(const char* json, size_t length) {
  m_error.clear();
  if (!json || length == 0) {
    m_error = "no skeleton text";
    return nullptr;
  }
  // The tokener takes the length as an int, so a longer text would not survive the cast below.
  if (length > 0x7FFFFFFF) {
    m_error = "skeleton text too long";
    return nullptr;
  }
  // The limit is on nesting depth; deeper text becomes a parse error. The deepest form read here,
  // the vertices of a nested deform key, is 10 levels down.
  json_tokener* tok = json_tokener_new_ex(64);
  if (!tok) {
    m_error = "out of memory";
    return nullptr;
  }
  json_object* root = json_tokener_parse_ex(tok, json, int(length));
  const json_tokener_error err = json_tokener_get_error(tok);
  // The error and the end position live in the tokener, so both are read before it is freed.
  const size_t used = size_t(json_tokener_get_parse_end(tok));
  json_tokener_free(tok);
  // A text that breaks off early gives no root and falls in here as well, and is then reported as
  // not JSON.
  if (!root || err != json_tokener_success || used != length) {
    // Trailing white space is allowed; anything else after the object is not.
    bool trailingSpace = root && err == json_tokener_success;
    for (size_t i = used; trailingSpace && i < length; ++i) {
      trailingSpace = json[i] == ' ' || json[i] == '\n' || json[i] == '\r' || json[i] == '\t';
    }
    if (!trailingSpace) {
      m_error = root ? "text after the skeleton object" : std::string("not JSON: ") + json_tokener_error_desc(err);
      if (root) json_object_put(root);
      return nullptr;
    }
  }
  if (!json_object_is_type(root, json_type_object)) {
    json_object_put(root);
    m_error = "the skeleton is not an object";
    return nullptr;
  }
  auto data = std::make_unique<SkeletonData>();
  // The three empty braces are clipEnds, linkedMeshes and boneDepths, in the order the fields are
  // declared; duration keeps its own initial 0.
  Reader reader{*data, m_loader, {}, {}, {}};
  try {
    // Slots look up bones, constraints look up bones and slots, skins look up all of these, and
    // animations look up everything before them including events. Moving a step forward would make
    // valid names fail.
    reader.Header(root);
    reader.Bones(root);
    reader.Slots(root);
    reader.Constraints(root);
    reader.Skins(root);
    reader.Events(root);
    reader.Animations(root);
  } catch (const JsonFault& fault) {
    m_error = fault.what;
    // The JSON tree is counted by hand, so every way out has to release it; the unfinished
    // skeleton is freed by its unique_ptr.
    json_object_put(root);
    return nullptr;
  }
  // The texts were copied into std::string and the numbers into plain fields, so the skeleton
  // needs nothing from the tree any more.
  json_object_put(root);
  return data.release();
}

}  // namespace skeletal
