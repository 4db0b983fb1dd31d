/*
 * Turns the spec structs into text: atlas pages into either of two atlas layouts, and a skeleton
 * into one JSON document in the Spine layout. The small helpers each return a finished piece of
 * JSON, and makeSkeletonJson joins the pieces in a fixed order of sections. Timelines arrive as a
 * flat list, so they are first sorted into groups by kind and target and written out afterwards.
 * Names and extra members go out as given, so the caller must keep the references between them
 * consistent.
 */
#include "DataFile/SkeletonText.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

// Escapes quotes and backslashes and copies other characters unchanged, so the text must not hold
// control characters such as line breaks, which JSON forbids inside a string.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Nine significant digits are enough to read back the same float: 1 gives "1", 0.1f gives
// "0.100000001". The value must be finite, as JSON has no form for infinity or NaN.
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

std::string Ints(const std::vector<int>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

std::string Names(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Quote(v[i]);
  return out + "]";
}

// Each member starts with a comma, so the caller must already have written one in the same object.
// Keys are quoted here, values are not: they must be complete JSON.
std::string Extra(const SkeletonJsonMembers& extra) {
  std::string out;
  for (const auto& [key, value] : extra) out += "," + Quote(key) + ":" + value;
  return out;
}

// Members grouped under names in order of first mention: {"a":{...},"b":{...}}.
struct Groups {
  // A list rather than a map, so that names keep the order in which they were added.
  std::vector<std::pair<std::string, std::string>> list;
  // Joins members under one name, as JSON objects should not repeat a key. The members themselves
  // are not compared, so the same kind of timeline should not be added twice for one target.
  void Add(const std::string& name, const std::string& member) {
    for (auto& [n, members] : list) {
      if (n == name) {
        members += "," + member;
        return;
      }
    }
    list.emplace_back(name, member);
  }
  std::string Write() const {
    std::string out;
    for (const auto& [name, members] : list) out += (out.empty() ? "" : ",") + Quote(name) + ":{" + members + "}";
    return "{" + out + "}";
  }
  bool empty() const { return list.empty(); }
};

// Writes the fields that the timeline's kind calls for. Kinds without a branch here, such as "ik",
// "transform" and "mix", get just the time, the curve and the key's extra members, so their values
// must come through extra.
std::string Key(const SkeletonTimelineSpec& t, const SkeletonKeySpec& key) {
  const std::string& kind = t.kind;
  std::string out = "{\"time\":" + Num(key.time);
  if (kind == "rotate" || kind == "translatex" || kind == "translatey" || kind == "scalex" || kind == "scaley" ||
      kind == "shearx" || kind == "sheary" || kind == "alpha" || kind == "position" || kind == "spacing")
    out += ",\"value\":" + Num(key.a);
  if (kind == "translate" || kind == "scale" || kind == "shear") out += ",\"x\":" + Num(key.a) + ",\"y\":" + Num(key.b);
  // An empty name becomes null, which hides the slot's attachment.
  if (kind == "attachment") out += ",\"name\":" + (key.text.empty() ? std::string("null") : Quote(key.text));
  if (kind == "rgba" || kind == "color" || kind == "rgb") out += ",\"color\":" + Quote(key.text);
  if (kind == "rgba2" || kind == "rgb2") out += ",\"light\":" + Quote(key.text) + ",\"dark\":" + Quote(key.dark);
  if (kind == "deform") {
    // A zero offset and an empty vertex list are left out; a key with neither stands for the
    // undeformed mesh.
    if (key.offset) out += ",\"offset\":" + std::to_string(key.offset);
    if (!key.vertices.empty()) out += ",\"vertices\":" + Floats(key.vertices);
  }
  // Without offsets the key is just a time, which means the setup draw order.
  if (kind == "drawOrder" && !key.drawOrder.empty()) {
    out += ",\"offsets\":[";
    for (size_t i = 0; i < key.drawOrder.size(); ++i)
      out += std::string(i ? "," : "") + "{\"slot\":" + Quote(key.drawOrder[i].first) +
             ",\"offset\":" + std::to_string(key.drawOrder[i].second) + "}";
    out += "]";
  }
  if (kind == "events") {
    // The int and float are written even when zero and so override the event's own defaults. An
    // empty string is left out, and the event's default string then applies.
    out += ",\"name\":" + Quote(key.text) + ",\"int\":" + std::to_string(key.intValue) + ",\"float\":" + Num(key.floatValue);
    if (!key.stringValue.empty()) out += ",\"string\":" + Quote(key.stringValue);
  }
  if (key.curve == "stepped") out += ",\"curve\":\"stepped\"";
  if (key.curve == "bezier") out += ",\"curve\":" + Floats(key.bezier);
  return out + Extra(key.extra) + "}";
}

}  // namespace

// The older form opens each page with a blank line and writes every region field; the newer one
// closes each page with a blank line and leaves out fields at their defaults. The pma flag appears
// only in the newer form.
std::string makeAtlasText(const std::vector<AtlasPageSpec>& pages, bool olderForm) {
  std::ostringstream out;
  for (const AtlasPageSpec& p : pages) {
    if (olderForm) {
      out << "\n" << p.file << "\nsize: " << p.width << "," << p.height
          << "\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n";
    } else {
      out << p.file << "\nsize:" << p.width << "," << p.height << "\nfilter:Linear,Linear\n";
      if (p.pma) out << "pma:true\n";
    }
    for (const AtlasRegionSpec& r : p.regions) {
      // One positive original size is enough to switch to both, so they must be set together.
      // Otherwise the region's own size counts as the original.
      const bool stripped = r.originalWidth > 0 || r.originalHeight > 0;
      const int ow = stripped ? r.originalWidth : r.width, oh = stripped ? r.originalHeight : r.height;
      if (olderForm) {
        // A quarter turn is written as "true" and no turn as "false"; other angles appear as
        // numbers.
        out << r.name << "\n  rotate: "
            << (r.degrees == 0 ? "false" : r.degrees == 90 ? "true" : std::to_string(r.degrees)) << "\n  xy: " << r.x
            << ", " << r.y << "\n  size: " << r.width << ", " << r.height << "\n  orig: " << ow << ", " << oh
            << "\n  offset: " << r.offsetX << ", " << r.offsetY << "\n  index: " << r.index << "\n";
      } else {
        out << r.name << "\nbounds:" << r.x << "," << r.y << "," << r.width << "," << r.height << "\n";
        // For a 6 x 6 picture cut from 8 x 8 with a border of one pixel this gives
        // "offsets:1,1,8,8".
        if (stripped) out << "offsets:" << r.offsetX << "," << r.offsetY << "," << ow << "," << oh << "\n";
        if (r.degrees == 90) out << "rotate:true\n";
        if (r.degrees == 180 || r.degrees == 270) out << "rotate:" << r.degrees << "\n";
        if (r.index != -1) out << "index:" << r.index << "\n";
      }
    }
    if (!olderForm) out << "\n";
  }
  return out.str();
}

// Bones are written in list order, which weighted vertices rely on when they name a bone by index,
// and slots in list order, which is the draw order.
std::string makeSkeletonJson(const SkeletonTextSpec& s) {
  std::ostringstream out;
  out << "{\"skeleton\":{\"spine\":" << Quote(s.version) << ",\"x\":0,\"y\":0,\"width\":" << Num(s.width)
      << ",\"height\":" << Num(s.height) << "},\"bones\":[";
  for (size_t i = 0; i < s.bones.size(); ++i) {
    const SkeletonBoneSpec& b = s.bones[i];
    out << (i ? "," : "") << "{\"name\":" << Quote(b.name);
    if (!b.parent.empty()) out << ",\"parent\":" << Quote(b.parent);
    // Members at their default value are left out here and in many places below, and the reader
    // fills them in.
    if (b.length != 0) out << ",\"length\":" << Num(b.length);
    out << ",\"x\":" << Num(b.x) << ",\"y\":" << Num(b.y) << ",\"rotation\":" << Num(b.rotation)
        << ",\"scaleX\":" << Num(b.scaleX) << ",\"scaleY\":" << Num(b.scaleY);
    if (b.shearX != 0) out << ",\"shearX\":" << Num(b.shearX);
    if (b.shearY != 0) out << ",\"shearY\":" << Num(b.shearY);
    if (!b.transform.empty()) out << ",\"transform\":" << Quote(b.transform);
    if (b.skin) out << ",\"skin\":true";
    out << "}";
  }
  out << "],\"slots\":[";
  static const char* const kBlends[4] = {"normal", "additive", "multiply", "screen"};
  for (size_t i = 0; i < s.slots.size(); ++i) {
    const SkeletonSlotSpec& sl = s.slots[i];
    out << (i ? "," : "") << "{\"name\":" << Quote(sl.name) << ",\"bone\":" << Quote(sl.bone)
        << ",\"color\":" << Quote(sl.color);
    // Blend 0 is the default and is left out. The bounds also keep a number outside the table from
    // being used as an index.
    if (sl.blend > 0 && sl.blend < 4) out << ",\"blend\":" << Quote(kBlends[sl.blend]);
    if (!sl.attachment.empty()) out << ",\"attachment\":" << Quote(sl.attachment);
    if (!sl.dark.empty()) out << ",\"dark\":" << Quote(sl.dark);
    out << "}";
  }
  out << "]";
  // The format keeps one list for each kind, while the spec mixes them. The order member preserves
  // the sequence across the lists; a constraint of another kind is not written.
  for (const char* kind : {"ik", "transform", "path"}) {
    std::string list;
    for (const SkeletonConstraintSpec& c : s.constraints) {
      if (c.kind != kind) continue;
      list += std::string(list.empty() ? "" : ",") + "{\"name\":" + Quote(c.name) +
              ",\"order\":" + std::to_string(c.order) + (c.skin ? ",\"skin\":true" : "") +
              ",\"bones\":" + Names(c.bones) + ",\"target\":" + Quote(c.target) + Extra(c.extra) + "}";
    }
    if (!list.empty()) out << ",\"" << kind << "\":[" << list << "]";
  }
  // Skins in order of first mention (attachments, then the skin list), each
  // with its slots and attachments.
  std::vector<std::string> skins;
  // Serves for lookup only: a std::map sorts its keys, so the order of the skins is kept in the
  // vector beside it.
  std::map<std::string, std::vector<std::string>> slotsOf;
  for (const SkeletonAttachmentSpec& a : s.attachments) {
    // This test must come before the next line, whose operator[] creates the entry. In the
    // character, "default" is met first, then "cloaked" with the cape, then "armoured".
    if (!slotsOf.count(a.skin)) skins.push_back(a.skin);
    auto& slots = slotsOf[a.skin];
    if (std::find(slots.begin(), slots.end(), a.slot) == slots.end()) slots.push_back(a.slot);
  }
  for (const SkeletonSkinSpec& k : s.skins) {
    if (!slotsOf.count(k.name)) {
      skins.push_back(k.name);
      // Creates an empty entry, so a skin without attachments is still written and a repeated name
      // is not listed twice.
      slotsOf[k.name];
    }
  }
  out << ",\"skins\":[";
  for (size_t k = 0; k < skins.size(); ++k) {
    out << (k ? "," : "") << "{\"name\":" << Quote(skins[k]);
    // Adds the bones and constraints that the skin list gives for this name. A skin known only
    // from its attachments finds no match and gets none.
    for (const SkeletonSkinSpec& extra : s.skins) {
      if (extra.name != skins[k]) continue;
      if (!extra.bones.empty()) out << ",\"bones\":" << Names(extra.bones);
      if (!extra.ik.empty()) out << ",\"ik\":" << Names(extra.ik);
      if (!extra.transform.empty()) out << ",\"transform\":" << Names(extra.transform);
      if (!extra.path.empty()) out << ",\"path\":" << Names(extra.path);
    }
    out << ",\"attachments\":{";
    const std::vector<std::string>& slots = slotsOf[skins[k]];
    for (size_t j = 0; j < slots.size(); ++j) {
      out << (j ? "," : "") << Quote(slots[j]) << ":{";
      bool first = true;
      // Scans all attachments again for each skin and slot, which keeps those of one slot together
      // even when they are scattered in the spec.
      for (const SkeletonAttachmentSpec& a : s.attachments) {
        if (a.skin != skins[k] || a.slot != slots[j]) continue;
        out << (first ? "" : ",") << Quote(a.name) << ":{";
        first = false;
        out << "\"type\":" << Quote(a.type);
        if (!a.path.empty()) out << ",\"path\":" << Quote(a.path);
        // Half the number of floats is right only for plain x, y pairs, such as 8 numbers for a
        // box of 4 corners. Weighted vertices need vertexCount set by the caller.
        const int vertexCount = a.vertexCount >= 0 ? a.vertexCount : int(a.vertices.size() / 2);
        if (a.type == "region") {
          out << ",\"x\":" << Num(a.x) << ",\"y\":" << Num(a.y) << ",\"rotation\":" << Num(a.rotation)
              << ",\"scaleX\":" << Num(a.scaleX) << ",\"scaleY\":" << Num(a.scaleY);
          // The width alone decides whether both sizes are written.
          if (a.width > 0) out << ",\"width\":" << Num(a.width) << ",\"height\":" << Num(a.height);
        } else if (a.type == "point") {
          out << ",\"x\":" << Num(a.x) << ",\"y\":" << Num(a.y) << ",\"rotation\":" << Num(a.rotation);
        } else if (a.type == "mesh") {
          out << ",\"uvs\":" << Floats(a.uvs) << ",\"triangles\":" << Ints(a.triangles)
              << ",\"vertices\":" << Floats(a.vertices) << ",\"hull\":" << a.hull;
          if (!a.edges.empty()) out << ",\"edges\":" << Ints(a.edges);
          if (a.width > 0) out << ",\"width\":" << Num(a.width) << ",\"height\":" << Num(a.height);
        } else if (a.type == "linkedmesh") {
          out << ",\"parent\":" << Quote(a.parent);
          if (!a.parentSkin.empty()) out << ",\"skin\":" << Quote(a.parentSkin);
          if (!a.deform) out << ",\"deform\":false";
        } else {
          // Reached by paths, bounding boxes and clipping shapes, and by any type not named above.
          out << ",\"vertexCount\":" << vertexCount << ",\"vertices\":" << Floats(a.vertices);
        }
        if (a.type == "path") {
          out << ",\"closed\":" << (a.closed ? "true" : "false")
              << ",\"constantSpeed\":" << (a.constantSpeed ? "true" : "false") << ",\"lengths\":" << Floats(a.lengths);
        }
        if (a.type != "boundingbox") out << ",\"color\":" << Quote(a.color);
        if (a.type == "clipping" && !a.end.empty()) out << ",\"end\":" << Quote(a.end);
        out << Extra(a.extra) << "}";
      }
      out << "}";
    }
    out << "}}";
  }
  out << "],\"events\":{";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const SkeletonEventSpec& e = s.events[i];
    out << (i ? "," : "") << Quote(e.name) << ":{\"int\":" << e.intValue << ",\"float\":" << Num(e.floatValue)
        << ",\"string\":" << Quote(e.stringValue);
    if (!e.audio.empty())
      out << ",\"audio\":" << Quote(e.audio) << ",\"volume\":" << Num(e.volume) << ",\"balance\":" << Num(e.balance);
    out << "}";
  }
  out << "},\"animations\":{";
  for (size_t i = 0; i < s.animations.size(); ++i) {
    const SkeletonAnimationSpec& a = s.animations[i];
    out << (i ? "," : "") << Quote(a.name) << ":{";
    // "bones", "slots" and "path" hold several timelines for each name; "ik" and "transform" hold
    // one key list for each constraint.
    Groups bones, slots, ik, transform, path;
    std::map<std::string, std::map<std::string, Groups>> deform;  // skin, slot: attachments
    std::vector<std::string> deformSkins;
    std::string drawOrder, events;
    float last = 0;
    for (const SkeletonTimelineSpec& t : a.timelines) {
      std::string keys = "[";
      for (size_t k = 0; k < t.keys.size(); ++k) {
        keys += (k ? "," : "") + Key(t, t.keys[k]);
        // Tracks the latest key over all timelines, whatever their order, for the comparison with
        // the duration below.
        last = std::max(last, t.keys[k].time);
      }
      keys += "]";
      const std::string& kind = t.kind;
      if (kind == "events") {
        // Assigned, not appended: of several event timelines in one animation the last one stays,
        // and the same holds for the draw order.
        events = keys;
      } else if (kind == "drawOrder") {
        drawOrder = keys;
      } else if (kind == "ik") {
        // Goes straight into the list, as the value is the key array itself and not a member to be
        // joined. Each constraint should therefore have one such timeline.
        ik.list.emplace_back(t.target, keys);
      } else if (kind == "transform") {
        transform.list.emplace_back(t.target, keys);
      } else if (kind == "position" || kind == "spacing" || kind == "mix") {
        path.Add(t.target, Quote(kind) + ":" + keys);
      } else if (kind == "deform") {
        if (!deform.count(t.skin)) deformSkins.push_back(t.skin);
        // Add appends a new attachment at the end of the list, where the assignment below finds
        // it. This relies on one deform timeline for each attachment in a skin and slot.
        deform[t.skin][t.target].Add(t.attachment, "");
        // A deform group is the attachment's key list itself.
        deform[t.skin][t.target].list.back().second = keys;
      } else if (kind == "attachment" || kind == "rgba" || kind == "color" || kind == "rgb" || kind == "alpha" ||
                 kind == "rgba2" || kind == "rgb2") {
        // "color" is accepted as another name for "rgba", and Key writes the same fields for both.
        slots.Add(t.target, Quote(kind == "color" ? "rgba" : kind) + ":" + keys);
      } else {
        // Takes every kind not matched above, so a new slot or constraint kind needs its own
        // branch or it ends up among the bones.
        bones.Add(t.target, Quote(kind) + ":" + keys);
      }
    }
    // With a duration of 2 and the last key at 1.5, a draw order key at 2 is added to stretch the
    // animation. An animation without timelines gets none.
    if (a.duration > last && !a.timelines.empty()) {
      // The kit's animation lasts until its last key.
      const std::string end = "{\"time\":" + Num(a.duration) + "}";
      // Drops the closing bracket of the existing list to append the end key. Having no offsets,
      // that key also returns the slots to the setup order.
      drawOrder = drawOrder.empty() ? "[" + end + "]" : drawOrder.substr(0, drawOrder.size() - 1) + "," + end + "]";
    }
    std::string members;
    const auto add = [&](const char* name, const std::string& value) {
      members += (members.empty() ? "" : ",") + Quote(name) + ":" + value;
    };
    if (!bones.empty()) add("bones", bones.Write());
    if (!slots.empty()) add("slots", slots.Write());
    // Like Groups::Write but without braces round each value, because these values are already
    // complete arrays or objects.
    const auto plain = [](const Groups& g) {
      std::string o;
      for (const auto& [name, keys] : g.list) o += (o.empty() ? "" : ",") + Quote(name) + ":" + keys;
      return "{" + o + "}";
    };
    if (!ik.empty()) add("ik", plain(ik));
    if (!transform.empty()) add("transform", plain(transform));
    if (!path.empty()) add("path", path.Write());
    if (!deformSkins.empty()) {
      std::string d;
      // Skins follow their first mention, but the slots within each come out sorted by name, as
      // they are the keys of a std::map.
      for (const std::string& skin : deformSkins) {
        std::string slotsText;
        for (const auto& [slot, attachments] : deform[skin])
          slotsText += (slotsText.empty() ? "" : ",") + Quote(slot) + ":" + plain(attachments);
        d += (d.empty() ? "" : ",") + Quote(skin) + ":{" + slotsText + "}";
      }
      add("deform", "{" + d + "}");
    }
    if (!drawOrder.empty()) add("drawOrder", drawOrder);
    if (!events.empty()) add("events", events);
    out << members << "}";
  }
  out << "}}";
  return out.str();
}
