#include "DataFile/SkeletonText.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace {

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  return buf;
}

std::string Floats(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Num(v[i]);
  return out + "]";
}

}  // namespace

std::string makeAtlasText(const std::vector<AtlasPageSpec>& pages) {
  std::ostringstream out;
  for (const AtlasPageSpec& p : pages) {
    out << "page " << p.file << " " << p.width << " " << p.height << "\n";
    for (const AtlasRegionSpec& r : p.regions)
      out << "region " << r.name << " " << r.x << " " << r.y << " " << r.width << " " << r.height << "\n";
  }
  return out.str();
}

std::string makeSkeletonJson(const SkeletonTextSpec& s) {
  std::ostringstream out;
  out << "{\"bones\":[";
  for (size_t i = 0; i < s.bones.size(); ++i) {
    const SkeletonBoneSpec& b = s.bones[i];
    out << (i ? "," : "") << "{\"name\":" << Quote(b.name);
    if (!b.parent.empty()) out << ",\"parent\":" << Quote(b.parent);
    out << ",\"x\":" << Num(b.x) << ",\"y\":" << Num(b.y) << ",\"rotation\":" << Num(b.rotation)
        << ",\"scaleX\":" << Num(b.scaleX) << ",\"scaleY\":" << Num(b.scaleY) << "}";
  }
  out << "],\"slots\":[";
  for (size_t i = 0; i < s.slots.size(); ++i) {
    const SkeletonSlotSpec& sl = s.slots[i];
    out << (i ? "," : "") << "{\"name\":" << Quote(sl.name) << ",\"bone\":" << Quote(sl.bone)
        << ",\"color\":" << Quote(sl.color) << ",\"blend\":" << sl.blend;
    if (!sl.attachment.empty()) out << ",\"attachment\":" << Quote(sl.attachment);
    if (!sl.dark.empty()) out << ",\"dark\":" << Quote(sl.dark);
    out << "}";
  }
  // Skins in order of first mention, each with its slots and attachments.
  std::vector<std::string> skins;
  std::map<std::string, std::vector<std::string>> slotsOf;
  for (const SkeletonAttachmentSpec& a : s.attachments) {
    if (!slotsOf.count(a.skin)) skins.push_back(a.skin);
    auto& slots = slotsOf[a.skin];
    bool seen = false;
    for (const std::string& x : slots) seen = seen || x == a.slot;
    if (!seen) slots.push_back(a.slot);
  }
  out << "],\"skins\":[";
  for (size_t k = 0; k < skins.size(); ++k) {
    out << (k ? "," : "") << "{\"name\":" << Quote(skins[k]) << ",\"attachments\":{";
    const std::vector<std::string>& slots = slotsOf[skins[k]];
    for (size_t j = 0; j < slots.size(); ++j) {
      out << (j ? "," : "") << Quote(slots[j]) << ":{";
      bool first = true;
      for (const SkeletonAttachmentSpec& a : s.attachments) {
        if (a.skin != skins[k] || a.slot != slots[j]) continue;
        out << (first ? "" : ",") << Quote(a.name) << ":{\"type\":" << Quote(a.type);
        first = false;
        if (!a.path.empty()) out << ",\"path\":" << Quote(a.path);
        if (a.type == "region") {
          out << ",\"x\":" << Num(a.x) << ",\"y\":" << Num(a.y) << ",\"rotation\":" << Num(a.rotation)
              << ",\"scaleX\":" << Num(a.scaleX) << ",\"scaleY\":" << Num(a.scaleY);
          if (a.width > 0) out << ",\"width\":" << Num(a.width) << ",\"height\":" << Num(a.height);
        } else {
          out << ",\"vertices\":" << Floats(a.vertices);
        }
        if (a.type == "region" || a.type == "mesh") out << ",\"color\":" << Quote(a.color);
        if (a.type == "mesh") {
          out << ",\"uvs\":" << Floats(a.uvs) << ",\"triangles\":[";
          for (size_t t = 0; t < a.triangles.size(); ++t) out << (t ? "," : "") << a.triangles[t];
          out << "]";
        }
        if (a.type == "clipping" && !a.end.empty()) out << ",\"end\":" << Quote(a.end);
        out << "}";
      }
      out << "}";
    }
    out << "}}";
  }
  out << "],\"events\":{";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const SkeletonEventSpec& e = s.events[i];
    out << (i ? "," : "") << Quote(e.name) << ":{\"int\":" << e.intValue << ",\"float\":" << Num(e.floatValue)
        << ",\"string\":" << Quote(e.stringValue) << "}";
  }
  out << "},\"animations\":{";
  for (size_t i = 0; i < s.animations.size(); ++i) {
    const SkeletonAnimationSpec& a = s.animations[i];
    out << (i ? "," : "") << Quote(a.name) << ":{\"duration\":" << Num(a.duration);
    // Timelines grouped by their bone or slot, in order of first mention.
    std::vector<std::pair<std::string, std::string>> bones, slots;
    std::string events;
    const auto add = [](std::vector<std::pair<std::string, std::string>>& group, const std::string& target,
                        const std::string& member) {
      for (auto& [name, members] : group) {
        if (name == target) {
          members += "," + member;
          return;
        }
      }
      group.emplace_back(target, member);
    };
    const auto write = [](const std::vector<std::pair<std::string, std::string>>& group) {
      std::string out;
      for (const auto& [name, members] : group) out += (out.empty() ? "" : ",") + Quote(name) + ":{" + members + "}";
      return out;
    };
    for (const SkeletonTimelineSpec& t : a.timelines) {
      std::string keys = "[";
      for (size_t k = 0; k < t.keys.size(); ++k) {
        const SkeletonKeySpec& key = t.keys[k];
        keys += std::string(k ? "," : "") + "{\"time\":" + Num(key.time);
        if (t.kind == "rotate") keys += ",\"value\":" + Num(key.a);
        if (t.kind == "translate" || t.kind == "scale") keys += ",\"x\":" + Num(key.a) + ",\"y\":" + Num(key.b);
        if (t.kind == "attachment") keys += ",\"name\":" + Quote(key.text);
        if (t.kind == "color") keys += ",\"color\":" + Quote(key.text);
        if (t.kind == "events") {
          keys += ",\"name\":" + Quote(key.text) + ",\"int\":" + std::to_string(key.intValue) +
                  ",\"float\":" + Num(key.floatValue);
          if (!key.stringValue.empty()) keys += ",\"string\":" + Quote(key.stringValue);
        }
        keys += "}";
      }
      keys += "]";
      if (t.kind == "events") {
        events = keys;
      } else if (t.kind == "attachment" || t.kind == "color") {
        add(slots, t.target, Quote(t.kind) + ":" + keys);
      } else {
        add(bones, t.target, Quote(t.kind) + ":" + keys);
      }
    }
    out << ",\"bones\":{" << write(bones) << "},\"slots\":{" << write(slots) << "}";
    if (!events.empty()) out << ",\"events\":" << events;
    out << "}";
  }
  out << "}}";
  return out.str();
}
