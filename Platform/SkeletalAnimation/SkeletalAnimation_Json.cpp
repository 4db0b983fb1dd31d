// The skeleton JSON reader (our form, FORMAT.md): bones, slots, skins with
// their attachments, events and animations, every reference checked.
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SkeletalAnimation/SkeletalAnimation.h"

namespace skeletal {

namespace {

// Thrown inside the reader only, caught by ReadSkeletonData.
struct JsonFault {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw JsonFault{what}; }

json_object* Member(json_object* o, const char* key) {
  json_object* v = nullptr;
  return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

float Number(json_object* o, const char* key, float fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
    Fail(where + ": \"" + key + "\" is not a number");
  const double d = json_object_get_double(v);
  if (!std::isfinite(d) || std::fabs(d) > 1e9) Fail(where + ": \"" + key + "\" is out of range");
  return float(d);
}

int Integer(json_object* o, const char* key, int fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_int)) Fail(where + ": \"" + key + "\" is not an integer");
  const int64_t i = json_object_get_int64(v);
  if (i < -2147483647 || i > 2147483647) Fail(where + ": \"" + key + "\" is out of range");
  return int(i);
}

std::string Text(json_object* o, const char* key, const std::string& fallback, const std::string& where) {
  json_object* v = Member(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_string)) Fail(where + ": \"" + key + "\" is not a text");
  return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

json_object* Array(json_object* o, const char* key, const std::string& where) {
  json_object* v = Member(o, key);
  if (v && !json_object_is_type(v, json_type_array)) Fail(where + ": \"" + key + "\" is not a list");
  return v;
}

json_object* Object(json_object* o, const char* key, const std::string& where) {
  json_object* v = Member(o, key);
  if (v && !json_object_is_type(v, json_type_object)) Fail(where + ": \"" + key + "\" is not an object");
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" or "rrggbbaa".
Color ParseColor(const std::string& text, const std::string& where) {
  if (text.size() != 6 && text.size() != 8) Fail(where + ": colour \"" + text + "\" is not rrggbb or rrggbbaa");
  float c[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) Fail(where + ": colour \"" + text + "\" is not hexadecimal");
    c[i] = float(hi * 16 + lo) / 255.0f;
  }
  return Color{c[0], c[1], c[2], c[3]};
}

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

struct Reader {
  SkeletonData& data;
  AtlasAttachmentLoader& loader;
  std::vector<std::pair<ClippingAttachment*, std::string>> clipEnds;

  void Bones(json_object* root) {
    json_object* list = Array(root, "bones", "skeleton");
    if (!list || json_object_array_length(list) == 0) Fail("skeleton: no bones");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* b = json_object_array_get_idx(list, i);
      const std::string where = "bone " + std::to_string(i);
      auto bone = std::make_unique<BoneData>();
      bone->index = int(i);
      bone->name = Text(b, "name", "", where);
      if (bone->name.empty()) Fail(where + ": no name");
      if (data.FindBone(bone->name)) Fail(where + ": a second bone named " + bone->name);
      const std::string parent = Text(b, "parent", "", where);
      if (!parent.empty()) {
        bone->parent = data.FindBone(parent);
        if (!bone->parent) Fail("bone " + bone->name + ": parent " + parent + " is not an earlier bone");
      } else if (i > 0) {
        Fail("bone " + bone->name + ": only the first bone has no parent");
      }
      bone->length = Number(b, "length", 0, where);
      bone->x = Number(b, "x", 0, where);
      bone->y = Number(b, "y", 0, where);
      bone->rotation = Number(b, "rotation", 0, where);
      bone->scaleX = Number(b, "scaleX", 1, where);
      bone->scaleY = Number(b, "scaleY", 1, where);
      data.bones.push_back(std::move(bone));
    }
  }

  void Slots(json_object* root) {
    json_object* list = Array(root, "slots", "skeleton");
    if (!list) return;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* s = json_object_array_get_idx(list, i);
      const std::string where = "slot " + std::to_string(i);
      auto slot = std::make_unique<SlotData>();
      slot->index = int(i);
      slot->name = Text(s, "name", "", where);
      if (slot->name.empty()) Fail(where + ": no name");
      if (data.FindSlot(slot->name)) Fail(where + ": a second slot named " + slot->name);
      const std::string bone = Text(s, "bone", "", where);
      slot->boneData = data.FindBone(bone);
      if (!slot->boneData) Fail("slot " + slot->name + ": no bone named \"" + bone + "\"");
      slot->color = ParseColor(Text(s, "color", "ffffffff", where), where);
      if (Member(s, "dark")) {
        slot->darkColor = ParseColor(Text(s, "dark", "", where), where);
        slot->darkColor.a = 1;
        slot->hasDarkColor = true;
      } else {
        slot->darkColor = Color{0, 0, 0, 1};
      }
      slot->attachmentName = Text(s, "attachment", "", where);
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
        const int b = Integer(s, "blend", 0, where);
        if (b < 0 || b > 3) Fail("slot " + slot->name + ": blend " + std::to_string(b));
        slot->blendMode = BlendMode(b);
      }
      data.slots.push_back(std::move(slot));
    }
  }

  Attachment* MakeAttachment(json_object* a, const std::string& name, const std::string& where) {
    const std::string type = Text(a, "type", "region", where);
    const std::string path = Text(a, "path", name, where);
    std::string error;
    if (type == "region") {
      auto* r = static_cast<RegionAttachment*>(loader.NewAttachment(AttachmentType::Region, name, path, &error));
      if (!r) Fail(where + ": " + error);
      std::unique_ptr<RegionAttachment> hold(r);
      r->x = Number(a, "x", 0, where);
      r->y = Number(a, "y", 0, where);
      r->rotation = Number(a, "rotation", 0, where);
      r->scaleX = Number(a, "scaleX", 1, where);
      r->scaleY = Number(a, "scaleY", 1, where);
      r->width = Number(a, "width", r->region ? float(r->region->width) : 0, where);
      r->height = Number(a, "height", r->region ? float(r->region->height) : 0, where);
      r->color = ParseColor(Text(a, "color", "ffffffff", where), where);
      r->UpdateOffset();
      return hold.release();
    }
    std::vector<float> vertices = Floats(Array(a, "vertices", where), where);
    if (vertices.size() % 2 != 0) Fail(where + ": an odd number of vertex coordinates");
    if (vertices.size() / 2 > 65535) Fail(where + ": too many vertices");
    if (type == "mesh") {
      auto* m = static_cast<MeshAttachment*>(loader.NewAttachment(AttachmentType::Mesh, name, path, &error));
      if (!m) Fail(where + ": " + error);
      std::unique_ptr<MeshAttachment> hold(m);
      m->vertices = std::move(vertices);
      m->regionUVs = Floats(Array(a, "uvs", where), where);
      if (m->regionUVs.size() != m->vertices.size()) Fail(where + ": uvs and vertices differ in number");
      const std::vector<float> triangles = Floats(Array(a, "triangles", where), where);
      if (triangles.size() % 3 != 0) Fail(where + ": triangles are not in threes");
      for (float t : triangles) {
        if (t < 0 || t != std::floor(t) || size_t(t) >= m->vertices.size() / 2)
          Fail(where + ": triangle index " + std::to_string(t) + " beyond its vertices");
        m->triangles.push_back(uint16_t(t));
      }
      m->color = ParseColor(Text(a, "color", "ffffffff", where), where);
      m->UpdateUVs();
      return hold.release();
    }
    if (type == "boundingbox" || type == "clipping") {
      if (vertices.size() < 6) Fail(where + ": a polygon needs three points");
      if (type == "boundingbox") {
        auto* b = new BoundingBoxAttachment(name);
        b->vertices = std::move(vertices);
        return b;
      }
      auto c = std::make_unique<ClippingAttachment>(name);
      c->vertices = std::move(vertices);
      const std::string end = Text(a, "end", "", where);  // may fail: c is held until here
      if (!end.empty()) clipEnds.emplace_back(c.get(), end);
      return c.release();
    }
    Fail(where + ": unknown attachment type \"" + type + "\"");
  }

  void Skins(json_object* root) {
    json_object* list = Array(root, "skins", "skeleton");
    if (!list) return;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* s = json_object_array_get_idx(list, i);
      const std::string where = "skin " + std::to_string(i);
      const std::string name = Text(s, "name", "", where);
      if (name.empty()) Fail(where + ": no name");
      if (data.FindSkin(name)) Fail(where + ": a second skin named " + name);
      auto skin = std::make_unique<Skin>(name);
      json_object* slots = Object(s, "attachments", where);
      if (slots) {
        json_object_object_foreach(slots, slotName, attachments) {
          const SlotData* slot = data.FindSlot(slotName);
          if (!slot) Fail("skin " + name + ": no slot named \"" + slotName + "\"");
          if (!json_object_is_type(attachments, json_type_object)) Fail("skin " + name + ": slot " + slotName);
          json_object_object_foreach(attachments, attachmentName, a) {
            const std::string at = "skin " + name + ", slot " + slotName + ", attachment " + attachmentName;
            if (!json_object_is_type(a, json_type_object)) Fail(at + ": not an object");
            skin->SetAttachment(slot->index, attachmentName, MakeAttachment(a, attachmentName, at));
          }
        }
      }
      if (name == "default") {
        data.defaultSkin = skin.get();
        data.skins.insert(data.skins.begin(), std::move(skin));
      } else {
        data.skins.push_back(std::move(skin));
      }
    }
    for (auto& [clip, end] : clipEnds) {
      clip->endSlot = data.FindSlot(end);
      if (!clip->endSlot) Fail("clipping " + clip->name + ": no end slot named \"" + end + "\"");
    }
  }

  void Events(json_object* root) {
    json_object* events = Object(root, "events", "skeleton");
    if (!events) return;
    json_object_object_foreach(events, name, e) {
      const std::string where = std::string("event ") + name;
      auto ev = std::make_unique<EventData>();
      ev->name = name;
      ev->intValue = Integer(e, "int", 0, where);
      ev->floatValue = Number(e, "float", 0, where);
      ev->stringValue = Text(e, "string", "", where);
      data.events.push_back(std::move(ev));
    }
  }

  // Key times: ascending, from 0.
  float Time(json_object* key, float previous, const std::string& where) {
    const float t = Number(key, "time", 0, where);
    if (t < 0 || t < previous) Fail(where + ": key times must rise from 0");
    return t;
  }

  void Animations(json_object* root) {
    json_object* animations = Object(root, "animations", "skeleton");
    if (!animations) return;
    json_object_object_foreach(animations, name, anim) {
      const std::string where = std::string("animation ") + name;
      auto a = std::make_unique<Animation>();
      a->name = name;
      float duration = 0;
      if (json_object* bones = Object(anim, "bones", where)) {
        json_object_object_foreach(bones, boneName, props) {
          const BoneData* bone = data.FindBone(boneName);
          if (!bone) Fail(where + ": no bone named \"" + boneName + "\"");
          static const struct {
            const char* key;
            TimelineType type;
          } kProps[3] = {{"rotate", TimelineType::Rotate}, {"translate", TimelineType::Translate},
                         {"scale", TimelineType::Scale}};
          for (const auto& p : kProps) {
            json_object* keys = Array(props, p.key, where);
            if (!keys) continue;
            auto tl = std::make_unique<CurveTimeline>(p.type, bone->index);
            float previous = 0;
            for (size_t k = 0; k < json_object_array_length(keys); ++k) {
              json_object* key = json_object_array_get_idx(keys, k);
              const std::string at = where + ", bone " + boneName + ", " + p.key;
              previous = Time(key, previous, at);
              tl->times.push_back(previous);
              if (p.type == TimelineType::Rotate) {
                tl->values.push_back(Number(key, "value", 0, at));
              } else {
                const float fallback = p.type == TimelineType::Scale ? 1.0f : 0.0f;
                tl->values.push_back(Number(key, "x", fallback, at));
                tl->values.push_back(Number(key, "y", fallback, at));
              }
            }
            if (!tl->times.empty()) duration = std::max(duration, tl->times.back());
            a->timelines.push_back(std::move(tl));
          }
        }
      }
      if (json_object* slots = Object(anim, "slots", where)) {
        json_object_object_foreach(slots, slotName, props) {
          const SlotData* slot = data.FindSlot(slotName);
          if (!slot) Fail(where + ": no slot named \"" + slotName + "\"");
          const std::string at = where + ", slot " + slotName;
          if (json_object* keys = Array(props, "attachment", at)) {
            auto tl = std::make_unique<AttachmentTimeline>(slot->index);
            float previous = 0;
            for (size_t k = 0; k < json_object_array_length(keys); ++k) {
              json_object* key = json_object_array_get_idx(keys, k);
              previous = Time(key, previous, at);
              tl->times.push_back(previous);
              tl->names.push_back(Text(key, "name", "", at));
            }
            if (!tl->times.empty()) duration = std::max(duration, tl->times.back());
            a->timelines.push_back(std::move(tl));
          }
          if (json_object* keys = Array(props, "color", at)) {
            auto tl = std::make_unique<ColorTimeline>(slot->index);
            float previous = 0;
            for (size_t k = 0; k < json_object_array_length(keys); ++k) {
              json_object* key = json_object_array_get_idx(keys, k);
              previous = Time(key, previous, at);
              tl->times.push_back(previous);
              tl->colors.push_back(ParseColor(Text(key, "color", "ffffffff", at), at));
            }
            if (!tl->times.empty()) duration = std::max(duration, tl->times.back());
            a->timelines.push_back(std::move(tl));
          }
        }
      }
      if (json_object* keys = Array(anim, "events", where)) {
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
          e.intValue = Integer(key, "int", e.data->intValue, at);
          e.floatValue = Number(key, "float", e.data->floatValue, at);
          e.stringValue = Text(key, "string", e.data->stringValue, at);
          tl->events.push_back(std::move(e));
        }
        if (!tl->events.empty()) duration = std::max(duration, tl->events.back().time);
        a->timelines.push_back(std::move(tl));
      }
      a->duration = std::max(duration, Number(anim, "duration", 0, where));
      data.animations.push_back(std::move(a));
    }
  }
};

}  // namespace

SkeletonData* SkeletonJson::ReadSkeletonData(const char* json, size_t length) {
  m_error.clear();
  if (!json || length == 0) {
    m_error = "no skeleton text";
    return nullptr;
  }
  if (length > 0x7FFFFFFF) {
    m_error = "skeleton text too long";
    return nullptr;
  }
  json_tokener* tok = json_tokener_new_ex(64);
  if (!tok) {
    m_error = "out of memory";
    return nullptr;
  }
  json_object* root = json_tokener_parse_ex(tok, json, int(length));
  const json_tokener_error err = json_tokener_get_error(tok);
  const size_t used = size_t(json_tokener_get_parse_end(tok));
  json_tokener_free(tok);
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
  Reader reader{*data, m_loader, {}};
  try {
    reader.Bones(root);
    reader.Slots(root);
    reader.Skins(root);
    reader.Events(root);
    reader.Animations(root);
  } catch (const JsonFault& fault) {
    m_error = fault.what;
    json_object_put(root);
    return nullptr;
  }
  json_object_put(root);
  return data.release();
}

}  // namespace skeletal
