// The skeletal-animation layer's atlas text reader, attachments, skins,
// bones and skeletons (world transforms by the kit's rules, the update
// order of bones and constraints), bounds and clipping. The constraints are
// SkeletalAnimation_Constraints.cpp, timelines and the animation state
// SkeletalAnimation_State.cpp, the skeleton JSON reader
// SkeletalAnimation_Json.cpp.
//
// Sections: atlas, attachments, skins and data, bones, slots and
// skeletons, bounds, clipping.
#include "SkeletalAnimation/SkeletalAnimation.h"
#include "SkeletalAnimation/SkeletalAnimation_Math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace skeletal {

namespace {

// These three hooks belong to the whole process, not to one atlas. A hook is read at the moment it
// is needed, so an atlas made under one set is disposed through whichever dispose hook is
// installed when it dies.
AtlasPageCreateHook s_createHook = nullptr;
AtlasPageDisposeHook s_disposeHook = nullptr;
AtlasPageSizeHook s_sizeHook = nullptr;
// Shared by all skeletons. It is read through Skeleton::ScaleY during a world update, so a change
// shows only once the world transforms are computed again.
bool s_yDown = false;

// ---------------------------------------------------------------------------
// Atlas text. Pages are separated by blank lines: a page is its file name
// followed by "key: values" lines, then its regions, each a name followed by
// its own "key: values" lines. Keys this reader does not use are skipped.

std::string Trim(const std::string& text) {
  // The two loops stop where they meet, so a line of blanks gives an empty string. Dropping '\r'
  // makes text with Windows line ends read the same, blank separator lines included.
  size_t i = 0, j = text.size();
  while (i < j && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  while (j > i && (text[j - 1] == ' ' || text[j - 1] == '\t' || text[j - 1] == '\r')) --j;
  return text.substr(i, j - i);
}

// "key: a, b, c" into the key and its trimmed values; false without a ':'.
bool Entry(const std::string& line, std::string* key, std::vector<std::string>* values) {
  // The first colon splits the line, so later colons stay in the values. On success there is at
  // least one value: "pma:" gives one empty string. That is why the atlas reader can use values[0]
  // without checking the size.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *key = Trim(line.substr(0, colon));
  values->clear();
  const std::string rest = line.substr(colon + 1);
  size_t start = 0;
  while (true) {
    const size_t comma = rest.find(',', start);
    values->push_back(Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool ParseInt(const std::string& text, int* out) {
  // Nine characters at most, sign included, keep the number inside int (999999999 is below 2^31)
  // and leave room for adding two of them. On failure *out is left as it was.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = int(v);
  return true;
}

constexpr int kMaxPageSide = 1 << 16;

}  // namespace

// Install the hooks before reading an atlas: CreateFromText calls the size and create hooks
// itself, and pages read while they are null are not offered to them later.
void Atlas_SetPageHooks(AtlasPageCreateHook create, AtlasPageDisposeHook dispose, AtlasPageSizeHook size) {
  s_createHook = create;
  s_disposeHook = dispose;
  s_sizeHook = size;
}

// Reads line by line with `page` and `region` as the state: with no page a name opens one, with a
// page a name opens a region, and "key: values" lines go to the innermost open one. The caller
// owns the result. Null means failure, with the reason in *error when that is given.
Atlas* Atlas::CreateFromText(const char* text, size_t length, const char* folder, void* rendererObject,
                             std::string* error) {
  std::unique_ptr<Atlas> atlas(new Atlas());
  atlas->rendererObject = rendererObject;
  const std::string all(text ? text : "", text ? length : 0);
  const std::string dir = folder ? folder : "";
  int lineNumber = 0;
  // lineNumber is captured by reference, so the message carries the line being read at the time of
  // the call. Faults of the atlas as a whole set it to 0 first.
  const auto fail = [&](const std::string& why) {
    if (error) *error = "atlas line " + std::to_string(lineNumber) + ": " + why;
    // No page was handed to the hook yet: the atlas is dropped whole.
    return nullptr;
  };
  // Numbers are parsed through c_str(), which ends at a NUL: "12", a NUL and more text would pass
  // as 12. Refusing the byte up front rules that out for the whole text.
  if (all.find('\0') != std::string::npos) return fail("a NUL byte");
  AtlasPage* page = nullptr;
  AtlasRegion* region = nullptr;
  // What the region's lines gave (checked when the region ends).
  struct Pending {
    // `bounds` is set by "bounds" or "size", `orig` by "offsets" or "orig". They tell a value that
    // was given from a default, which the numbers themselves cannot.
    bool bounds = false, orig = false;
  } pending;
  std::string key;
  std::vector<std::string> values;
  const auto ints = [&](size_t count, int* out) {
    // Surplus values are ignored, too few are a failure. `out` may be partly written when this
    // returns false, so callers give up the line then.
    if (values.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!ParseInt(values[i], &out[i])) return false;
    }
    return true;
  };
  // Texture coordinates and the checks that need the whole region.
  const auto finishRegion = [&]() -> bool {
    // Runs wherever a region can end: at a blank line, at the next name and at the end of the
    // text. On failure `region` stays set, because regionFault still needs its name; on success it
    // is cleared.
    if (!region) return true;
    AtlasRegion& r = *region;
    const AtlasPage& p = *atlas->pages[size_t(r.page)];
    if (!pending.bounds) return false;
    // Without an original size the picture counts as untrimmed: its original size is the packed
    // size, and the check below then accepts no offset but 0, 0.
    if (!pending.orig) {
      r.originalWidth = r.width;
      r.originalHeight = r.height;
    }
    // Width and height are those of the upright picture, so a quarter turn swaps its footprint on
    // the page: 64 by 32 with rotate 90 takes up 32 across and 64 down.
    const bool turned = r.degrees == 90 || r.degrees == 270;
    const int footW = turned ? r.height : r.width, footH = turned ? r.width : r.height;
    if (p.width <= 0 || p.height <= 0) return false;
    // The sums cannot overflow, since each number has at most nine digits. The negative tests come
    // first, so what is added is zero or more.
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x + footW > p.width || r.y + footH > p.height) return false;
    // The packed part must lie inside the original picture. With an original of 100 by 80, a 60 by
    // 40 part at offset 10, 20 passes: 70 is within 100 and 60 within 80.
    if (r.originalWidth < r.width || r.originalHeight < r.height || r.offsetX < 0 || r.offsetY < 0 ||
        r.offsetX + r.width > r.originalWidth || r.offsetY + r.height > r.originalHeight)
      return false;
    // Fractions of the page, using the turned footprint. On a page 256 wide, x = 64 with a
    // footprint of 32 gives u = 0.25 and u2 = 0.375.
    r.u = float(r.x) / float(p.width);
    r.v = float(r.y) / float(p.height);
    r.u2 = float(r.x + footW) / float(p.width);
    r.v2 = float(r.y + footH) / float(p.height);
    region = nullptr;
    return true;
  };
  const auto regionFault = [&]() {
    return "region " + region->name + " needs bounds on its page and offsets inside its original size";
  };
  size_t start = 0;
  // The test is <= so that text ending in '\n' yields one last empty line, which closes the page
  // like any other blank line. Text without that newline leaves through the break at the bottom of
  // the loop.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = Trim(all.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty()) {
      // A blank line ends the page (and its last region).
      if (region && !finishRegion()) return fail(regionFault());
      page = nullptr;
      if (end == all.size()) break;
      continue;
    }
    // A line without a colon is a name. The region before it is finished first, so a fault found
    // there is reported with the number of this line, not of the region's own lines.
    if (!Entry(line, &key, &values)) {
      if (region && !finishRegion()) return fail(regionFault());
      if (!page) {
        if (atlas->pages.size() >= size_t(kAtlasMaxPageListings)) return fail("too many pages");
        page = atlas->AddPage(line);
      } else {
        if (atlas->regions.size() >= (1u << 20)) return fail("too many regions");
        region = atlas->AddRegion(line, int(atlas->pages.size()) - 1);
        // The flags must start afresh, or a region without bounds would pass on those of the
        // region before it.
        pending = Pending{};
      }
    } else if (!page) {
      return fail("\"" + key + "\" before any page");
    } else if (!region) {
      if (key == "size") {
        // Both sides are limited to 65536 here, so a page has an area of at most 2^32, which is
        // why areas are summed in 64 bits later.
        int wh[2];
        if (!ints(2, wh) || wh[0] <= 0 || wh[1] <= 0 || wh[0] > kMaxPageSide || wh[1] > kMaxPageSide)
          return fail("page " + page->name + ": size needs a width and a height from 1 to 65536");
        page->width = wh[0];
        page->height = wh[1];
      } else if (key == "format") {
        page->format = values[0];
      } else if (key == "filter") {
        page->minFilter = values[0];
        // A single filter name serves for both directions.
        page->magFilter = values.size() > 1 ? values[1] : values[0];
      } else if (key == "repeat") {
        page->repeat = values[0];
      } else if (key == "pma") {
        if (values[0] != "true" && values[0] != "false") return fail("page " + page->name + ": pma is true or false");
        page->pma = values[0] == "true";
      }
    } else {
      AtlasRegion& r = *region;
      int n[4];
      if (key == "bounds") {
        if (!ints(4, n)) return fail("region " + r.name + ": bounds needs x, y, width and height");
        r.x = n[0], r.y = n[1], r.width = n[2], r.height = n[3];
        // "xy" followed by "size" is the two-line spelling of "bounds". Only the size marks the
        // bounds as given; a region with "size" alone sits at the default position.
        pending.bounds = true;
      } else if (key == "xy") {
        if (!ints(2, n)) return fail("region " + r.name + ": xy needs two numbers");
        r.x = n[0], r.y = n[1];
      } else if (key == "size") {
        if (!ints(2, n)) return fail("region " + r.name + ": size needs two numbers");
        r.width = n[0], r.height = n[1];
        pending.bounds = true;
      } else if (key == "offsets") {
        if (!ints(4, n)) return fail("region " + r.name + ": offsets needs x, y, width and height");
        r.offsetX = n[0], r.offsetY = n[1], r.originalWidth = n[2], r.originalHeight = n[3];
        pending.orig = true;
      } else if (key == "orig") {
        if (!ints(2, n)) return fail("region " + r.name + ": orig needs two numbers");
        r.originalWidth = n[0], r.originalHeight = n[1];
        pending.orig = true;
      } else if (key == "offset") {
        if (!ints(2, n)) return fail("region " + r.name + ": offset needs two numbers");
        r.offsetX = n[0], r.offsetY = n[1];
      } else if (key == "rotate") {
        // "true" is the short form of a quarter turn, 90 degrees. Numbers go straight into
        // r.degrees, and a value outside the four allowed makes the whole read fail.
        if (values[0] == "true") {
          r.degrees = 90;
        } else if (values[0] == "false") {
          r.degrees = 0;
        } else if (!ParseInt(values[0], &r.degrees) ||
                   (r.degrees != 0 && r.degrees != 90 && r.degrees != 180 && r.degrees != 270)) {
          return fail("region " + r.name + ": rotate is true, false, 0, 90, 180 or 270");
        }
      } else if (key == "index") {
        if (!ints(1, n)) return fail("region " + r.name + ": index needs a number");
        r.index = n[0];
      }
    }
    if (end == all.size()) break;
  }
  // Needed for text whose last line is not followed by a newline: no blank line has closed the
  // region then.
  if (region && !finishRegion()) return fail(regionFault());
  if (atlas->pages.empty()) {
    lineNumber = 0;
    return fail("no page");
  }
  std::vector<std::string> paths;
  // paths[i] belongs to pages[i]; the size and create hooks both rely on the two lists having the
  // same order.
  for (const auto& p : atlas->pages) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    paths.push_back(path + p->name);
  }
  // Pages that name one file share it: what the atlas holds is its distinct
  // files. Their declared sizes first, then, before any is decoded, their own.
  {
    std::set<std::string> files;
    for (const auto& p : atlas->pages) files.insert(p->name);
    lineNumber = 0;
    if (files.size() > size_t(kAtlasMaxPageFiles))
      return fail("more than " + std::to_string(kAtlasMaxPageFiles) + " page files");
    // The declared sizes cost nothing to check, so they are tried before the size hook is asked.
    // Both passes must succeed, so a small declared size does not hide a large file, nor the
    // reverse.
    if (!atlas->PageFilesFit(nullptr, error)) return nullptr;
    const auto ownSize = [&](size_t i, int* width, int* height) {
      return s_sizeHook(*atlas->pages[i], paths[i].c_str(), width, height);
    };
    if (s_sizeHook && !atlas->PageFilesFit(ownSize, error)) return nullptr;
  }
  // Pages are handed over only after the last check that can fail, so from here on the atlas is
  // always returned and no created page is left behind by an error.
  if (s_createHook) {
    for (size_t i = 0; i < atlas->pages.size(); ++i) s_createHook(atlas->pages[i].get(), paths[i].c_str());
  }
  return atlas.release();
}

// Gives an atlas without pages that the caller owns and fills with AddPage and AddRegion. The
// create hook is not called for pages added this way.
Atlas* Atlas::CreateEmpty(void* rendererObject) {
  Atlas* atlas = new Atlas();
  atlas->rendererObject = rendererObject;
  return atlas;
}

Atlas::~Atlas() {
  // This also runs when CreateFromText drops an atlas after an error, so the dispose hook is given
  // pages that the create hook has not seen and must be able to take them.
  if (s_disposeHook) {
    for (auto& page : pages) s_disposeHook(page.get());
  }
}

AtlasPage* Atlas::AddPage(const std::string& name) {
  // Pages are held by pointer, so the returned address stays good while the list grows.
  // CreateFromText keeps such a pointer across many lines.
  pages.push_back(std::make_unique<AtlasPage>());
  pages.back()->name = name;
  pages.back()->atlas = this;
  return pages.back().get();
}

AtlasRegion* Atlas::AddRegion(const std::string& name, int page) {
  regions.push_back(std::make_unique<AtlasRegion>());
  regions.back()->name = name;
  // The index is stored unchecked; AtlasRegion::Page checks it on each use and answers null when
  // no such page exists.
  regions.back()->page = page;
  regions.back()->atlas = this;
  return regions.back().get();
}

AtlasPage* AtlasRegion::Page() const {
  if (!atlas || page < 0 || size_t(page) >= atlas->pages.size()) return nullptr;
  return atlas->pages[size_t(page)].get();
}

void AtlasRegion::PictureToPage(float s, float t, float* outU, float* outV) const {
  // From the original picture into the packed part (its top lies
  // originalHeight - offsetY - height below the original's top).
  const float w = width > 0 ? float(width) : 1.0f, h = height > 0 ? float(height) : 1.0f;
  // Moves a point of the original picture into 0..1 across the packed part. With an original 100
  // wide and a part 60 wide at offset 10, s = 0.4 gives (40 - 10) / 60 = 0.5. Points in the
  // trimmed margin fall outside 0..1 and are not clamped.
  const float a = (s * float(OriginalWidth()) - float(offsetX)) / w;
  const float b = (t * float(OriginalHeight()) - float(OriginalHeight() - offsetY - height)) / h;
  // The packer turned the picture counterclockwise by `degrees`.
  float ps = a, pt = b;
  // For 90 degrees the picture's top left (0, 0) goes to (0, 1), the footprint's bottom left, and
  // its top right (1, 0) goes to (0, 0), the top left.
  switch (degrees) {
    case 90: ps = b, pt = 1 - a; break;
    case 180: ps = 1 - a, pt = 1 - b; break;
    case 270: ps = 1 - b, pt = a; break;
    default: break;
  }
  *outU = u + ps * (u2 - u);
  *outV = v + pt * (v2 - v);
}

const AtlasRegion* Atlas::FindRegion(const std::string& name) const {
  // A linear search in file order. When several regions share a name, the first one is found.
  for (const auto& r : regions) {
    if (r->name == name) return r.get();
  }
  return nullptr;
}

bool Atlas::PageFilesFit(const std::function<bool(size_t page, int* width, int* height)>& sizeOf,
                         std::string* error) const {
  // Each file by its first listing, with the largest size any listing declares.
  struct File {
    size_t first;
    int64_t declared;
  };
  std::map<std::string, File> files;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto [at, added] = files.try_emplace(pages[i]->name, File{i, 0});
    // Widened before multiplying, as the product of two ints may not fit in int. Two listings of
    // one file at 1024 by 1024 and 2048 by 2048 count once, as 4194304 pixels.
    at->second.declared = std::max(at->second.declared, int64_t(pages[i]->width) * pages[i]->height);
  }
  int64_t total = 0;
  for (const auto& [name, file] : files) {
    int width = 0, height = 0;
    // An empty `sizeOf`, a failed call or a size that is not positive all fall back to the
    // declared area, so an unreadable file still counts for what the text claims.
    const bool own = sizeOf && sizeOf(file.first, &width, &height) && width > 0 && height > 0;
    // At most 2^62 a file, added to at most the bound: no overflow.
    total += own ? int64_t(width) * height : file.declared;
    // Testing after each file, not at the end, is what keeps the running total small enough for
    // the next addition.
    if (total > kAtlasMaxPixels) {
      if (error) *error = "atlas line 0: the page files hold more than " + std::to_string(kAtlasMaxPixels) + " pixels";
      return false;
    }
  }
  return true;
}

// One premultiplied page is enough to make the answer true for the whole atlas, even when the
// other pages are not.
bool Atlas::IsPremultiplied() const {
  for (const auto& p : pages) {
    if (p->pma) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Attachments

void RegionAttachment::UpdateOffset() {
  // The packed part of the picture, placed inside the original's frame.
  float regionW = width, regionH = height, origW = width, origH = height, offX = 0, offY = 0;
  // With no region, or an empty one, the part and the original are both the attachment's own
  // rectangle, so the quad covers all of it. Run this again after changing the size, scale,
  // rotation, position or region, since drawing reads only the stored corners.
  if (region && region->width > 0 && region->height > 0) {
    regionW = float(region->width);
    regionH = float(region->height);
    origW = float(region->OriginalWidth());
    origH = float(region->OriginalHeight());
    offX = float(region->offsetX);
    offY = float(region->offsetY);
  }
  // Units per original pixel: a width of 50 over a 100 pixel original at scale 2 gives 1. A zero
  // original size gives a flat quad instead of a division by zero.
  const float rsx = origW != 0 ? width / origW * scaleX : 0, rsy = origH != 0 ? height / origH * scaleY : 0;
  // The frame is centred on the attachment's origin and the packed part is inset by its offset. At
  // width 100, original 100, scale 1, offset 10 and a part 60 wide, lx is -40 and lx2 is 20.
  const float lx = -width / 2 * scaleX + offX * rsx, ly = -height / 2 * scaleY + offY * rsy;
  const float lx2 = lx + regionW * rsx, ly2 = ly + regionH * rsy;
  const float cosr = std::cos(rotation * kDegRad), sinr = std::sin(rotation * kDegRad);
  // The terms of a plain rotation, shared between corners. The position is added only to the
  // cosine terms, so each corner, being one cosine and one sine term, receives it once.
  const float lxc = lx * cosr + x, lxs = lx * sinr, lyc = ly * cosr + y, lys = ly * sinr;
  const float lx2c = lx2 * cosr + x, lx2s = lx2 * sinr, ly2c = ly2 * cosr + y, ly2s = ly2 * sinr;
  offset[0] = lxc - lys;    // bottom left
  offset[1] = lyc + lxs;
  offset[2] = lxc - ly2s;   // top left
  offset[3] = ly2c + lxs;
  offset[4] = lx2c - ly2s;  // top right
  offset[5] = ly2c + lx2s;
  offset[6] = lx2c - lys;   // bottom right
  offset[7] = lyc + lx2s;
  if (region) {
    // The coordinates follow the corner order of offset[], beginning at the bottom left. v2 is the
    // lower edge, because v grows downwards on the page.
    if (region->degrees == 0) {
      const float u = region->u, v = region->v, u2 = region->u2, v2 = region->v2;
      const float corners[8] = {u, v2, u, v, u2, v, u2, v2};
      std::memcpy(uvs, corners, sizeof uvs);
    } else {
      // The packed part's corners in the original picture (t down), turned
      // onto the page.
      const float ow = float(region->OriginalWidth()), oh = float(region->OriginalHeight());
      // These are the packed part's edges as fractions of the original. Passing them through
      // PictureToPage lets the turn be handled there, in one place.
      const float s0 = float(region->offsetX) / ow, s1 = float(region->offsetX + region->width) / ow;
      const float t0 = float(region->OriginalHeight() - region->offsetY - region->height) / oh;
      const float t1 = float(region->OriginalHeight() - region->offsetY) / oh;
      const float corners[8] = {s0, t1, s0, t0, s1, t0, s1, t1};
      for (int i = 0; i < 4; ++i) region->PictureToPage(corners[2 * i], corners[2 * i + 1], &uvs[2 * i], &uvs[2 * i + 1]);
    }
  }
}

void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, size_t at, size_t stride) const {
  // Uses the corners left by UpdateOffset and the bone's current world matrix, so both must be up
  // to date. Two floats are written per corner and `at` moves by `stride`, which leaves room for
  // other vertex data in between.
  for (int i = 0; i < 4; ++i, at += stride) {
    const float ox = offset[2 * i], oy = offset[2 * i + 1];
    out[at] = ox * bone.a + oy * bone.b + bone.worldX;
    out[at + 1] = ox * bone.c + oy * bone.d + bone.worldY;
  }
}

void VertexAttachment::ComputeWorldVertices(const Slot& slot, size_t start, size_t count, float* out, size_t at,
                                            size_t stride) const {
  // `start` and `count` are in floats, two per vertex, and `start` must be even. The count is cut
  // to what is left and rounded down to whole vertices: with 8 floats in all, start 4 and count 7,
  // four are written.
  const size_t total = WorldVerticesLength();
  if (start >= total) return;
  count = std::min(count, total - start) & ~size_t(1);
  const std::vector<float>& deform = slot.deform;
  // The slot's deform belongs to this attachment only when it shows it.
  const bool deformed = slot.GetAttachment() == this && !deform.empty() && deform.size() == DeformLength();
  if (bones.empty()) {
    // Without weights the deform holds complete positions and replaces the vertices. In the
    // weighted case below it holds differences that are added, so the two kinds are not
    // interchangeable.
    const float* v = deformed ? deform.data() : vertices.data();
    const Bone& bone = slot.bone;
    for (size_t i = start; i < start + count; i += 2, at += stride) {
      const float vx = v[i], vy = v[i + 1];
      out[at] = vx * bone.a + vy * bone.b + bone.worldX;
      out[at + 1] = vx * bone.c + vy * bone.d + bone.worldY;
    }
    return;
  }
  // Skip the weights of the vertices before `start`.
  size_t bi = 0, skip = 0;
  // `bones` holds, per vertex, a count and then that many bone indices. For {2, 0, 1, 1, 3} and
  // start 2, one vertex is passed: bi becomes 3 and skip 2.
  for (size_t i = 0; i < start; i += 2) {
    const size_t n = size_t(bones[bi]);
    bi += n + 1;
    skip += n;
  }
  const auto& skeletonBones = slot.bone.skeleton.bones;
  // Each influence takes three floats in `vertices` (x, y, weight) and two in the deform, so two
  // skipped influences start the reading at 6 and 4.
  size_t wv = skip * 3, f = skip * 2;
  for (size_t i = start; i < start + count; i += 2, at += stride) {
    float wx = 0, wy = 0;
    const size_t n = size_t(bones[bi++]);
    for (size_t k = 0; k < n; ++k, ++bi, wv += 3, f += 2) {
      const Bone& bone = *skeletonBones[size_t(bones[bi])];
      float vx = vertices[wv], vy = vertices[wv + 1];
      const float weight = vertices[wv + 2];
      if (deformed) {
        vx += deform[f];
        vy += deform[f + 1];
      }
      // The vertex is placed by each bone in turn and the results are blended. Weights are used as
      // given, not normalized, so they must add up to 1 for the vertex to stay in place.
      wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
      wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
    }
    out[at] = wx;
    out[at + 1] = wy;
  }
}

void MeshAttachment::UpdateUVs() {
  // Turns coordinates over the original picture into page coordinates. It must run again when the
  // region or regionUVs change; without a region they are copied as they are.
  uvs.resize(regionUVs.size());
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    if (region) {
      region->PictureToPage(regionUVs[i], regionUVs[i + 1], &uvs[i], &uvs[i + 1]);
    } else {
      uvs[i] = regionUVs[i];
      uvs[i + 1] = regionUVs[i + 1];
    }
  }
}

void PointAttachment::ComputeWorldPosition(const Bone& bone, float* worldX, float* worldY) const {
  bone.LocalToWorld(x, y, worldX, worldY);
}

float PointAttachment::ComputeWorldRotation(const Bone& bone) const {
  const float cosr = std::cos(rotation * kDegRad), sinr = std::sin(rotation * kDegRad);
  // A direction, not a point, goes through the matrix, so the bone's position plays no part but
  // its scale and shear do. Rotation 0 gives atan2(c, a), the same angle as GetWorldRotationX.
  const float rx = cosr * bone.a + sinr * bone.b, ry = cosr * bone.c + sinr * bone.d;
  return std::atan2(ry, rx) * kRadDeg;
}

Attachment* AtlasAttachmentLoader::NewAttachment(AttachmentType type, const std::string& name,
                                                 const std::string& path, std::string* error) {
  // A path, when given, names the region in place of the attachment's own name, so differently
  // named attachments can share one picture.
  const std::string& key = path.empty() ? name : path;
  switch (type) {
    case AttachmentType::Region:
    case AttachmentType::Mesh:
    case AttachmentType::LinkedMesh: {
      // The three picture kinds fail without their region, while the other kinds need no atlas.
      // The caller owns what is returned and must call UpdateOffset or UpdateUVs once the geometry
      // is filled in, as nothing here does.
      const AtlasRegion* region = m_atlas ? m_atlas->FindRegion(key) : nullptr;
      if (!region) {
        if (error) *error = "region not found in atlas: " + key + " (attachment " + name + ")";
        return nullptr;
      }
      if (type == AttachmentType::Region) {
        auto* a = new RegionAttachment(name);
        a->path = key;
        a->region = region;
        a->rendererObject = const_cast<AtlasRegion*>(region);
        return a;
      }
      auto* m = new MeshAttachment(name);
      m->path = key;
      m->region = region;
      m->rendererObject = const_cast<AtlasRegion*>(region);
      return m;
    }
    case AttachmentType::BoundingBox:
      return new BoundingBoxAttachment(name);
    case AttachmentType::Clipping:
      return new ClippingAttachment(name);
    case AttachmentType::Path:
      return new PathAttachment(name);
    case AttachmentType::Point:
      return new PointAttachment(name);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Skins and data

void Skin::SetAttachment(int slotIndex, const std::string& name, Attachment* attachment) {
  auto key = std::make_pair(slotIndex, name);
  auto it = m_entries.find(key);
  if (it != m_entries.end()) {
    // The skin takes ownership, so one attachment must not be set in two skins or under two keys,
    // and no slot may still show the one deleted here. Setting the same pointer again deletes
    // nothing.
    if (it->second.owned && it->second.attachment != attachment) delete it->second.attachment;
    it->second = Held{attachment, true};
    return;
  }
  m_entries.emplace(key, Held{attachment, true});
}

Attachment* Skin::GetAttachment(int slotIndex, const std::string& name) const {
  auto it = m_entries.find(std::make_pair(slotIndex, name));
  return it == m_entries.end() ? nullptr : it->second.attachment;
}

namespace {
template <typename T>
void AddOnce(std::vector<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}
}  // namespace

// Entries are borrowed: this skin will not delete them, so `other` must be a different skin that
// outlives it. On a shared key the entry of `other` wins, and the one replaced is deleted if it
// was owned.
void Skin::AddSkin(const Skin& other) {
  for (const auto& [key, held] : other.m_entries) {
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
      if (it->second.owned) delete it->second.attachment;
      it->second = Held{held.attachment, false};
    } else {
      m_entries.emplace(key, Held{held.attachment, false});
    }
  }
  // The lists are merged without duplicates, in order of first appearance.
  for (const BoneData* b : other.bones) AddOnce(bones, b);
  for (const IkConstraintData* c : other.ikConstraints) AddOnce(ikConstraints, c);
  for (const TransformConstraintData* c : other.transformConstraints) AddOnce(transformConstraints, c);
  for (const PathConstraintData* c : other.pathConstraints) AddOnce(pathConstraints, c);
}

const std::string* Skin::KeyOf(int slotIndex, const Attachment* attachment) const {
  // The entries are sorted by slot and then by name, and the empty string sorts before other
  // names, so this lands on the slot's first entry. The returned pointer leads into the map and
  // lasts as long as the entry.
  for (auto it = m_entries.lower_bound(std::make_pair(slotIndex, std::string()));
       it != m_entries.end() && it->first.first == slotIndex; ++it) {
    if (it->second.attachment == attachment) return &it->first.second;
  }
  return nullptr;
}

std::vector<Skin::Entry> Skin::Entries() const {
  std::vector<Entry> out;
  for (const auto& [key, held] : m_entries) out.push_back({key.first, key.second, held.attachment});
  return out;
}

Skin::~Skin() {
  for (auto& [key, held] : m_entries) {
    // Borrowed entries are left for the skin they came from.
    if (held.owned) delete held.attachment;
  }
}

namespace {
template <typename T>
T* FindByName(const std::vector<std::unique_ptr<T>>& list, const std::string& name) {
  // Linear, first match wins. The lookups below all use it and return pointers that the data keeps
  // owning, or null for an unknown name.
  for (const auto& item : list) {
    if (item->name == name) return item.get();
  }
  return nullptr;
}
}  // namespace

BoneData* SkeletonData::FindBone(const std::string& name) const { return FindByName(bones, name); }
SlotData* SkeletonData::FindSlot(const std::string& name) const { return FindByName(slots, name); }
Skin* SkeletonData::FindSkin(const std::string& name) const { return FindByName(skins, name); }
Animation* SkeletonData::FindAnimation(const std::string& name) const { return FindByName(animations, name); }
EventData* SkeletonData::FindEvent(const std::string& name) const { return FindByName(events, name); }
IkConstraintData* SkeletonData::FindIkConstraint(const std::string& name) const {
  return FindByName(ikConstraints, name);
}
TransformConstraintData* SkeletonData::FindTransformConstraint(const std::string& name) const {
  return FindByName(transformConstraints, name);
}
PathConstraintData* SkeletonData::FindPathConstraint(const std::string& name) const {
  return FindByName(pathConstraints, name);
}

// ---------------------------------------------------------------------------
// Bones, slots and skeletons

Bone::Bone(const BoneData& data, Skeleton& skeleton, Bone* parent) : data(data), skeleton(skeleton), parent(parent) {
  // Only the local pose is set. The world matrix has no meaning until the skeleton's
  // UpdateWorldTransform has run, and the same holds after a later reset.
  SetToSetupPose();
}

void Bone::SetToSetupPose() {
  x = data.x;
  y = data.y;
  rotation = data.rotation;
  scaleX = data.scaleX;
  scaleY = data.scaleY;
  shearX = data.shearX;
  shearY = data.shearY;
}

void Bone::SetYDown(bool yDown) { s_yDown = yDown; }
bool Bone::IsYDown() { return s_yDown; }

// Flipping the y axis is done through the skeleton's scale alone, so scaleY itself keeps the value
// its owner set.
float Skeleton::ScaleY() const { return s_yDown ? -scaleY : scaleY; }

void Bone::UpdateWorldTransform() { UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }

void Bone::UpdateWorldTransformWith(float lx, float ly, float lrotation, float lscaleX, float lscaleY, float lshearX,
                                    float lshearY) {
  // Recorded first, so that the applied values always describe the matrix about to be built. The
  // parent must already have its world matrix for this frame.
  ax = lx, ay = ly, arotation = lrotation, ascaleX = lscaleX, ascaleY = lscaleY, ashearX = lshearX, ashearY = lshearY;
  const float sx = skeleton.ScaleX(), sy = skeleton.ScaleY();
  if (!parent) {
    const float rx = (lrotation + lshearX) * kDegRad, ry = (lrotation + 90 + lshearY) * kDegRad;
    // a and c are the world x axis of the bone, b and d its y axis. Rotation 0 with scales of 1
    // gives a = 1, b = 0, c = 0, d = 1; with y down, d becomes -1.
    a = std::cos(rx) * lscaleX * sx;
    b = std::cos(ry) * lscaleY * sx;
    c = std::sin(rx) * lscaleX * sy;
    d = std::sin(ry) * lscaleY * sy;
    worldX = lx * sx + skeleton.x;
    worldY = ly * sy + skeleton.y;
    return;
  }
  float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  // The parent's matrix already contains the skeleton's scale, so the position takes it from
  // there. Normal mode returns early for the same reason: the multiplication at the end would
  // apply the scale twice.
  worldX = pa * lx + pb * ly + parent->worldX;
  worldY = pc * lx + pd * ly + parent->worldY;
  switch (data.transformMode) {
    case TransformMode::Normal: {
      const float rx = (lrotation + lshearX) * kDegRad, ry = (lrotation + 90 + lshearY) * kDegRad;
      const float la = std::cos(rx) * lscaleX, lb = std::cos(ry) * lscaleY;
      const float lc = std::sin(rx) * lscaleX, ld = std::sin(ry) * lscaleY;
      a = pa * la + pb * lc;
      b = pa * lb + pb * ld;
      c = pc * la + pd * lc;
      d = pc * lb + pd * ld;
      return;
    }
    case TransformMode::OnlyTranslation: {
      // The parent's matrix is ignored except for the position above. The skeleton's scale has
      // then not been applied yet and comes after the switch.
      const float rx = (lrotation + lshearX) * kDegRad, ry = (lrotation + 90 + lshearY) * kDegRad;
      a = std::cos(rx) * lscaleX;
      b = std::cos(ry) * lscaleY;
      c = std::sin(rx) * lscaleX;
      d = std::sin(ry) * lscaleY;
      break;
    }
    case TransformMode::NoRotationOrReflection: {
      // Rebuilds the parent without turn or mirroring. s is the area factor over the squared
      // length of its x axis: scales 2 and 3 give 6 / 4 = 1.5, and a perpendicular y axis of
      // length 2 * 1.5 = 3. Taking the absolute value is what drops the reflection.
      float s = pa * pa + pc * pc, prx;
      if (s > 0.0001f) {
        s = std::fabs(pa * pd - pb * pc) / s;
        pa /= sx;
        pc /= sy;
        pb = pc * s;
        pd = pa * s;
        // The parent's own angle, subtracted from the bone's below. A parent at 30 degrees and a
        // bone at 0 give -30 here, and the rebuilt axes turn it back to 0.
        prx = std::atan2(pc, pa) * kRadDeg;
      } else {
        // The x axis is too short to divide by or to take an angle from, so the angle comes from
        // the y axis instead.
        pa = 0;
        pc = 0;
        prx = 90 - std::atan2(pd, pb) * kRadDeg;
      }
      const float rx = (lrotation + lshearX - prx) * kDegRad, ry = (lrotation + lshearY - prx + 90) * kDegRad;
      const float la = std::cos(rx) * lscaleX, lb = std::cos(ry) * lscaleY;
      const float lc = std::sin(rx) * lscaleX, ld = std::sin(ry) * lscaleY;
      a = pa * la - pb * lc;
      b = pa * lb - pb * ld;
      c = pc * la + pd * lc;
      d = pc * lb + pd * ld;
      break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
      const float r = lrotation * kDegRad, cosr = std::cos(r), sinr = std::sin(r);
      // The bone's x direction as seen through the parent, with the skeleton's scale divided out.
      // It is then brought to length 1: a parent scaled by 3 gives 3, s = 1 / 3 and za = 1.
      float za = (pa * cosr + pb * sinr) / sx, zc = (pc * cosr + pd * sinr) / sy;
      float s = std::sqrt(za * za + zc * zc);
      if (s > 0.00001f) s = 1 / s;
      za *= s;
      zc *= s;
      // Measured again because a collapsed parent could not be normalized. s is about 1 in the
      // usual case and stays near 0 in the collapsed one, which keeps the y axis collapsed too.
      s = std::sqrt(za * za + zc * zc);
      // A parent counts as mirrored when its determinant's sign differs from what the skeleton's
      // own scale explains. Only NoScale keeps that mirroring, by turning the y axis round.
      if (data.transformMode == TransformMode::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))) s = -s;
      const float zr = kPi / 2 + std::atan2(zc, za);
      const float zb = std::cos(zr) * s, zd = std::sin(zr) * s;
      // The rotation is already contained in the z axes, so only shear and scale are left to
      // apply.
      const float shx = lshearX * kDegRad, shy = (90 + lshearY) * kDegRad;
      const float la = std::cos(shx) * lscaleX, lb = std::cos(shy) * lscaleY;
      const float lc = std::sin(shx) * lscaleX, ld = std::sin(shy) * lscaleY;
      a = za * la + zb * lc;
      b = za * lb + zb * ld;
      c = zc * la + zd * lc;
      d = zc * lb + zd * ld;
      break;
    }
  }
  // Puts back the skeleton's scale that the modes above left out or divided away: sx on the x row,
  // sy on the y row.
  a *= sx;
  b *= sx;
  c *= sy;
  d *= sy;
}

void Bone::UpdateAppliedTransform() {
  // Works backwards from the world matrix to applied values, for use after the matrix was written
  // directly. Many combinations give the same matrix, so x shear is fixed at 0 and any skew goes
  // to y shear.
  if (!parent) {
    ax = worldX - skeleton.x;
    ay = worldY - skeleton.y;
    arotation = std::atan2(c, a) * kRadDeg;
    ascaleX = std::sqrt(a * a + c * c);
    ascaleY = std::sqrt(b * b + d * d);
    ashearX = 0;
    ashearY = std::atan2(a * b + c * d, a * d - b * c) * kRadDeg;
    return;
  }
  const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  const float det = pa * pd - pb * pc;
  // A flat parent cannot be inverted. Using 0 turns the results into zeros rather than infinities.
  const float pid = det != 0 ? 1 / det : 0;
  const float dx = worldX - parent->worldX, dy = worldY - parent->worldY;
  ax = dx * pd * pid - dy * pb * pid;
  ay = dy * pa * pid - dx * pc * pid;
  const float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
  // The bone's matrix with the parent's undone, from which rotation, scale and shear are read.
  const float ra = ia * a - ib * c, rb = ia * b - ib * d, rc = id * c - ic * a, rd = id * d - ic * b;
  ashearX = 0;
  ascaleX = std::sqrt(ra * ra + rc * rc);
  if (ascaleX > 0.0001f) {
    // For ra = 0, rb = -3, rc = 2, rd = 0 the x scale is 2, rdet is 6, the y scale 6 / 2 = 3, the
    // shear 0 and the rotation 90.
    const float rdet = ra * rd - rb * rc;
    ascaleY = rdet / ascaleX;
    ashearY = std::atan2(ra * rb + rc * rd, rdet) * kRadDeg;
    arotation = std::atan2(rc, ra) * kRadDeg;
  } else {
    ascaleX = 0;
    ascaleY = std::sqrt(rb * rb + rd * rd);
    ashearY = 0;
    arotation = 90 - std::atan2(rd, rb) * kRadDeg;
  }
}

void Bone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
  const float det = a * d - b * c;
  const float x0 = wx - worldX, y0 = wy - worldY;
  // A bone scaled to nothing has no inverse, so the origin is returned. Otherwise, with a = d = 2,
  // b = c = 0 and worldX = 10, a world x of 14 gives (4 * 2) / 4 = 2.
  if (det == 0.0f) {
    *lx = *ly = 0;
    return;
  }
  *lx = (x0 * d - y0 * b) / det;
  *ly = (y0 * a - x0 * c) / det;
}

void Bone::LocalToWorld(float lx, float ly, float* wx, float* wy) const {
  *wx = lx * a + ly * b + worldX;
  *wy = lx * c + ly * d + worldY;
}

float Bone::GetWorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
float Bone::GetWorldRotationY() const { return std::atan2(d, b) * kRadDeg; }
// Axis lengths, so never negative: a mirrored bone cannot be told from these, only from the sign
// of its determinant.
float Bone::GetWorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::GetWorldScaleY() const { return std::sqrt(b * b + d * d); }

Slot::Slot(const SlotData& data, Bone& bone) : data(data), bone(bone) { SetToSetupPose(); }

void Slot::SetToSetupPose() {
  color = data.color;
  darkColor = data.darkColor;
  Attachment* setup = nullptr;
  if (!data.attachmentName.empty()) setup = bone.skeleton.GetAttachment(data.index, data.attachmentName);
  // Without this, showing the setup attachment again would count as no change in SetAttachment.
  // Starting from null makes it drop the deform along with the old attachment.
  attachment_ = nullptr;
  SetAttachment(setup);
}

namespace {
bool IsVertexAttachment(const Attachment* a) {
  // These are the kinds for which SetAttachment may cast to VertexAttachment; the cast is
  // unchecked, so a kind without that base must not be added.
  return a && (a->type == AttachmentType::Mesh || a->type == AttachmentType::BoundingBox ||
               a->type == AttachmentType::Clipping || a->type == AttachmentType::Path);
}
}  // namespace

void Slot::SetAttachment(Attachment* attachment) {
  if (attachment == attachment_) return;
  // The deform is kept only when both attachments name the same deformAttachment, so a running
  // deform survives a swap between such meshes. In other cases its numbers would belong to
  // different vertices.
  if (!IsVertexAttachment(attachment) || !IsVertexAttachment(attachment_) ||
      static_cast<VertexAttachment*>(attachment)->deformAttachment !=
          static_cast<VertexAttachment*>(attachment_)->deformAttachment)
    deform.clear();
  attachment_ = attachment;
}

Skeleton::Skeleton(const SkeletonData& data) : data(data) {
  for (const auto& bd : data.bones) {
    // The data must list parents before children, with each index equal to its position, because
    // the parent is looked up among the bones made so far.
    Bone* parent = bd->parent ? bones[size_t(bd->parent->index)].get() : nullptr;
    bones.push_back(std::make_unique<Bone>(*bd, *this, parent));
    if (parent) parent->children.push_back(bones.back().get());
  }
  for (const auto& sd : data.slots) {
    // Slots come after bones and constraints after both, since each holds references to what was
    // built before it. A slot also looks up its setup attachment here, which can only come from
    // the default skin as no skin is set yet.
    slots.push_back(std::make_unique<Slot>(*sd, *bones[size_t(sd->boneData->index)]));
    drawOrder.push_back(slots.back().get());
  }
  for (const auto& c : data.ikConstraints) ikConstraints.push_back(std::make_unique<IkConstraint>(*c, *this));
  for (const auto& c : data.transformConstraints)
    transformConstraints.push_back(std::make_unique<TransformConstraint>(*c, *this));
  for (const auto& c : data.pathConstraints) pathConstraints.push_back(std::make_unique<PathConstraint>(*c, *this));
  UpdateCache();
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones) b->SetToSetupPose();
  for (auto& c : ikConstraints) c->SetToSetupPose();
  for (auto& c : transformConstraints) c->SetToSetupPose();
  for (auto& c : pathConstraints) c->SetToSetupPose();
}

void Skeleton::SetSlotsToSetupPose() {
  // The draw order goes back to the order of the data, undoing any reordering.
  drawOrder.clear();
  for (auto& s : slots) {
    drawOrder.push_back(s.get());
    s->SetToSetupPose();
  }
}

// The kit's update order: each constraint, by its order, after the bones it
// reads and before the bones it moves; then every bone not yet placed.
void Skeleton::SortBone(Bone* bone) {
  // `sorted` means "needs no step now", which covers bones already placed and bones that are
  // inactive. The parent goes first because a bone's world matrix is built from its parent's.
  if (bone->sorted) return;
  if (bone->parent) SortBone(bone->parent);
  bone->sorted = true;
  m_cache.push_back(Step{bone, nullptr, nullptr, nullptr});
}

void Skeleton::SortReset(const std::vector<Bone*>& list) {
  // Called for the children of a bone that a constraint moves: clearing the flags makes them be
  // placed again later, so one bone may have several steps. Inactive bones are passed over, as
  // their flag is what keeps them out.
  for (Bone* bone : list) {
    if (!bone->active) continue;
    if (bone->sorted) SortReset(bone->children);
    bone->sorted = false;
  }
}

void Skeleton::SortPathAttachment(const Attachment* attachment, Bone* slotBone) {
  if (!attachment || attachment->type != AttachmentType::Path) return;
  const auto& path = static_cast<const PathAttachment&>(*attachment);
  // An unweighted path follows its slot's bone alone. A weighted one depends on all bones in its
  // weight list, which has a count before each vertex's indices.
  if (path.bones.empty()) {
    SortBone(slotBone);
    return;
  }
  for (size_t i = 0; i < path.bones.size();) {
    const size_t n = size_t(path.bones[i++]);
    for (size_t k = 0; k < n && i < path.bones.size(); ++k) SortBone(bones[size_t(path.bones[i++])].get());
  }
}

void Skeleton::UpdateCache() {
  // Must run again whenever the skin or a bone's or constraint's activity changes, because
  // UpdateWorldTransform follows this list without checking.
  m_cache.clear();
  for (auto& b : bones) {
    // Skin-required bones start out marked as sorted, which makes SortBone skip them until the
    // skin claims them below.
    b->sorted = b->data.skinRequired;
    b->active = !b->sorted;
  }
  if (skin_) {
    for (const BoneData* bd : skin_->bones) {
      // Walks up to the root, since a bone the skin asks for cannot be placed without its
      // ancestors.
      for (Bone* b = bones[size_t(bd->index)].get(); b; b = b->parent) {
        b->sorted = false;
        b->active = true;
      }
    }
  }
  // A skin-required constraint runs only while the skin lists it (never
  // while no skin is set).
  const auto skinHas = [&](const auto Skin::*list, const auto* c) {
    return skin_ && std::find((skin_->*list).begin(), (skin_->*list).end(), c) != (skin_->*list).end();
  };
  const size_t total = ikConstraints.size() + transformConstraints.size() + pathConstraints.size();
  // Orders need not be 0..n-1: take them smallest first, kind by kind on ties.
  std::vector<std::pair<int, std::pair<int, size_t>>> order;
  order.reserve(total);
  for (size_t i = 0; i < ikConstraints.size(); ++i) order.push_back({ikConstraints[i]->data.order, {0, i}});
  for (size_t i = 0; i < transformConstraints.size(); ++i)
    order.push_back({transformConstraints[i]->data.order, {1, i}});
  for (size_t i = 0; i < pathConstraints.size(); ++i) order.push_back({pathConstraints[i]->data.order, {2, i}});
  // Pairs compare by order, then kind, then index. IK at 1, transform at 0 and path at 1 run as
  // transform, IK, path.
  std::stable_sort(order.begin(), order.end());
  for (const auto& [o, which] : order) {
    const size_t i = which.second;
    if (which.first == 0) {
      IkConstraint& c = *ikConstraints[i];
      c.active = c.target->active && (!c.data.skinRequired || skinHas(&Skin::ikConstraints, &c.data));
      if (!c.active) continue;
      SortBone(c.target);
      Bone* parent = c.bones[0];
      SortBone(parent);
      if (c.bones.size() == 1) {
        m_cache.push_back(Step{nullptr, &c, nullptr, nullptr});
        // The constraint turns the parent, so whatever hangs below it must be placed after this
        // step, even if it was placed before.
        SortReset(parent->children);
      } else {
        Bone* child = c.bones.back();
        SortBone(child);
        m_cache.push_back(Step{nullptr, &c, nullptr, nullptr});
        SortReset(parent->children);
        // The reset has just cleared the child too. Marking it again keeps a plain bone step from
        // following and undoing what the constraint gave it, while its own children remain to be
        // placed.
        child->sorted = true;
      }
    } else if (which.first == 1) {
      TransformConstraint& c = *transformConstraints[i];
      c.active = c.target->active && (!c.data.skinRequired || skinHas(&Skin::transformConstraints, &c.data));
      if (!c.active) continue;
      SortBone(c.target);
      for (Bone* b : c.bones) {
        // SortBone returns at once for a bone already sorted, without looking at its parent, so
        // the parent is asked for separately.
        if (c.data.local && b->parent) SortBone(b->parent);
        SortBone(b);
      }
      m_cache.push_back(Step{nullptr, nullptr, &c, nullptr});
      // Two loops on purpose: one constrained bone may be a child of another, and marking it in
      // the same pass could be undone by the next reset.
      for (Bone* b : c.bones) SortReset(b->children);
      for (Bone* b : c.bones) b->sorted = true;
    } else {
      PathConstraint& c = *pathConstraints[i];
      c.active = c.target->bone.active && (!c.data.skinRequired || skinHas(&Skin::pathConstraints, &c.data));
      if (!c.active) continue;
      Slot* slot = c.target;
      const int slotIndex = slot->data.index;
      Bone* slotBone = &slot->bone;
      // Paths from the current skin, the default skin and the slot itself are all considered,
      // because the slot may show another of them later without this order being rebuilt.
      if (skin_) {
        for (const Skin::Entry& e : skin_->Entries()) {
          if (e.slotIndex == slotIndex) SortPathAttachment(e.attachment, slotBone);
        }
      }
      if (data.defaultSkin && data.defaultSkin != skin_) {
        for (const Skin::Entry& e : data.defaultSkin->Entries()) {
          if (e.slotIndex == slotIndex) SortPathAttachment(e.attachment, slotBone);
        }
      }
      SortPathAttachment(slot->GetAttachment(), slotBone);
      for (Bone* b : c.bones) SortBone(b);
      m_cache.push_back(Step{nullptr, nullptr, nullptr, &c});
      for (Bone* b : c.bones) SortReset(b->children);
      for (Bone* b : c.bones) b->sorted = true;
    }
  }
  // Places what no constraint needed, and the descendants that were reset and have not been placed
  // since.
  for (auto& b : bones) SortBone(b.get());
}

void Skeleton::UpdateWorldTransform() {
  // Steps work on the applied values, so what a constraint writes there lasts for this update and
  // the local pose stays untouched. Copying afresh removes last frame's results.
  for (auto& b : bones) {
    b->ax = b->x, b->ay = b->y, b->arotation = b->rotation, b->ascaleX = b->scaleX, b->ascaleY = b->scaleY;
    b->ashearX = b->shearX, b->ashearY = b->shearY;
  }
  for (const Step& s : m_cache) {
    // Exactly one pointer in a step is set, and it tells what kind of step it is.
    if (s.bone) {
      s.bone->UpdateWorldTransformWith(s.bone->ax, s.bone->ay, s.bone->arotation, s.bone->ascaleX, s.bone->ascaleY,
                                       s.bone->ashearX, s.bone->ashearY);
    } else if (s.ik) {
      s.ik->Update();
    } else if (s.transform) {
      s.transform->Update();
    } else if (s.path) {
      s.path->Update();
    }
  }
}

Bone* Skeleton::FindBone(const std::string& name) const {
  for (const auto& b : bones) {
    if (b->data.name == name) return b.get();
  }
  return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& name) const {
  for (const auto& s : slots) {
    if (s->data.name == name) return s.get();
  }
  return nullptr;
}

void Skeleton::SetSkin(Skin* skin) {
  if (skin == skin_) return;
  if (skin) {
    if (skin_) {
      // By the key the old skin holds the shown attachment under (its own
      // name may differ).
      for (const Skin::Entry& e : skin_->Entries()) {
        if (e.slotIndex < 0 || size_t(e.slotIndex) >= slots.size()) continue;
        Slot& s = *slots[size_t(e.slotIndex)];
        if (s.GetAttachment() != e.attachment) continue;
        if (Attachment* a = skin->GetAttachment(e.slotIndex, e.name)) s.SetAttachment(a);
      }
    } else {
      // With no skin before, the setup names decide. Passing null reaches neither branch, so the
      // slots then keep what they show.
      for (auto& s : slots) {
        if (s->data.attachmentName.empty()) continue;
        if (Attachment* a = skin->GetAttachment(s->data.index, s->data.attachmentName)) s->SetAttachment(a);
      }
    }
  }
  skin_ = skin;
  // Comes last because the order depends on the new skin and on the attachments the slots now
  // show.
  UpdateCache();
}

bool Skeleton::SetSkin(const std::string& name) {
  Skin* skin = data.FindSkin(name);
  if (!skin) return false;
  SetSkin(skin);
  return true;
}

Attachment* Skeleton::GetAttachment(int slotIndex, const std::string& name) const {
  if (skin_) {
    // The current skin takes precedence, and the default skin fills in what it lacks.
    if (Attachment* a = skin_->GetAttachment(slotIndex, name)) return a;
  }
  return data.defaultSkin ? data.defaultSkin->GetAttachment(slotIndex, name) : nullptr;
}

bool Skeleton::SetAttachment(const std::string& slotName, const std::string& attachmentName) {
  Slot* slot = FindSlot(slotName);
  if (!slot) return false;
  // An empty name hides the slot's attachment and counts as success. An unknown slot or attachment
  // gives false and changes nothing.
  if (attachmentName.empty()) {
    slot->SetAttachment(nullptr);
    return true;
  }
  Attachment* a = GetAttachment(slot->data.index, attachmentName);
  if (!a) return false;
  slot->SetAttachment(a);
  return true;
}

// ---------------------------------------------------------------------------
// Bounds

void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb) {
  // polygons[i] belongs to boundingBoxes[i], and the queries depend on that, so both are rebuilt
  // together. The skeleton's world transforms must be current.
  polygons.clear();
  boundingBoxes.clear();
  for (const auto& slot : skeleton.slots) {
    const Attachment* a = slot->GetAttachment();
    if (!a || a->type != AttachmentType::BoundingBox || !slot->bone.active) continue;
    const auto* box = static_cast<const BoundingBoxAttachment*>(a);
    std::vector<float> polygon(box->WorldVerticesLength());
    box->ComputeWorldVertices(*slot, 0, polygon.size(), polygon.data(), 0, 2);
    polygons.push_back(std::move(polygon));
    boundingBoxes.push_back(box);
  }
  // Skipping the box leaves its limits from an earlier update, so AabbContainsPoint should not be
  // asked after such a call.
  if (!updateAabb) return;
  minX = minY = 1e30f;
  maxX = maxY = -1e30f;
  bool any = false;
  for (const auto& p : polygons) {
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      any = true;
      minX = std::min(minX, p[i]);
      maxX = std::max(maxX, p[i]);
      minY = std::min(minY, p[i + 1]);
      maxY = std::max(maxY, p[i + 1]);
    }
  }
  if (!any) minX = minY = maxX = maxY = 0;
}

bool SkeletonBounds::AabbContainsPoint(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }

bool SkeletonBounds::PolygonContainsPoint(const std::vector<float>& p, float x, float y) {
  const size_t n = p.size() / 2;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    // Counting one end as strictly below and the other as at or above makes a corner exactly at y
    // count once, and rules out level edges, which would divide by zero. In a square from 0 to 10,
    // point 5, 5 has one crossing to its left: inside.
    if ((yi < y && yj >= y) || (yj < y && yi >= y)) {
      if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
  }
  return inside;
}

bool SkeletonBounds::PolygonIntersectsSegment(const std::vector<float>& p, float x1, float y1, float x2, float y2) {
  const size_t n = p.size() / 2;
  if (n < 2) return false;
  const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
  float x3 = p[2 * (n - 1)], y3 = p[2 * (n - 1) + 1];
  for (size_t i = 0; i < n; ++i) {
    const float x4 = p[2 * i], y4 = p[2 * i + 1];
    const float det2 = x3 * y4 - y3 * x4, w34 = x3 - x4, h34 = y3 - y4;
    const float det3 = w12 * h34 - h12 * w34;
    // Zero means parallel, so a segment lying along an edge is no hit on that edge. A segment
    // wholly inside the polygon crosses nothing and is not reported either.
    if (det3 != 0.0f) {
      const float x = (det1 * w34 - w12 * det2) / det3;
      if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
        const float y = (det1 * h34 - h12 * det2) / det3;
        if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
          return true;
      }
    }
    x3 = x4;
    y3 = y4;
  }
  return false;
}

const BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float x, float y) const {
  // The first match in slot order is returned, not the one drawn on top. The outer box is not
  // consulted here; callers can test it first to save work.
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (PolygonContainsPoint(polygons[i], x, y)) return boundingBoxes[i];
  }
  return nullptr;
}

const BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boundingBoxes[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Clipping

namespace {

// The convex hull (counterclockwise) of x, y pairs (monotone chain).
std::vector<float> ConvexHull(const std::vector<float>& points) {
  std::vector<std::pair<float, float>> p;
  for (size_t i = 0; i + 1 < points.size(); i += 2) p.emplace_back(points[i], points[i + 1]);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  // Fewer than three distinct points enclose nothing, and the empty result says so. Points on one
  // line are caught by the second size test further down.
  if (p.size() < 3) return {};
  const auto cross = [](const std::pair<float, float>& o, const std::pair<float, float>& a,
                        const std::pair<float, float>& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<float, float>> h(2 * p.size());
  size_t k = 0;
  // The lower chain, left to right, dropping points that do not make a left turn. For the corners
  // of a 4 by 4 square plus its centre, the centre is dropped and four points remain.
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // The upper chain, coming back from the right. t protects the finished lower chain from being
  // popped.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The walk ends on the point it began with, so the last entry is a repeat.
  h.resize(k - 1);
  if (h.size() < 3) return {};
  std::vector<float> out;
  for (const auto& q : h) {
    out.push_back(q.first);
    out.push_back(q.second);
  }
  return out;
}

}  // namespace

void SkeletonClipping::ClipStart(const Slot& slot, const ClippingAttachment& clip) {
  // Clips do not nest: a second one is ignored until the first has ended.
  if (IsClipping()) return;
  std::vector<float> world(clip.WorldVerticesLength());
  clip.ComputeWorldVertices(slot, 0, world.size(), world.data(), 0, 2);
  // A concave outline clips as its hull. ClipTriangles relies on the result being convex and
  // counterclockwise.
  m_polygon = ConvexHull(world);
  m_end = clip.endSlot;
}

void SkeletonClipping::ClipEnd(const Slot& slot) {
  // Meant to be called after each slot. Without an end slot nothing matches here, and the clip
  // lasts until the other ClipEnd is called.
  if (IsClipping() && m_end == &slot.data) ClipEnd();
}

void SkeletonClipping::ClipEnd() {
  m_polygon.clear();
  m_end = nullptr;
  // The output goes too, so use the clipped triangles before ending the clip.
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
}

void SkeletonClipping::ClipTriangles(const float* vertices, size_t vertexFloats, const uint16_t* triangles,
                                     size_t triangleCount, const float* uvs) {
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
  const size_t points = vertexFloats / 2;
  // A vertex carries its position and its texture coordinate.
  struct V {
    float x, y, u, v;
  };
  const size_t edges = m_polygon.size() / 2;
  std::vector<V> in, out;
  for (size_t t = 0; t < triangleCount; ++t) {
    in.clear();
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const size_t i = triangles[3 * t + size_t(k)];
      // An index outside the vertices discards the whole triangle, not just that corner.
      if (i >= points) {
        ok = false;
        break;
      }
      in.push_back({vertices[2 * i], vertices[2 * i + 1], uvs[2 * i], uvs[2 * i + 1]});
    }
    if (!ok) continue;
    // Sutherland-Hodgman against each edge of the convex polygon.
    for (size_t e = 0; e < edges && !in.empty(); ++e) {
      const float ax = m_polygon[2 * e], ay = m_polygon[2 * e + 1];
      const float bx = m_polygon[2 * ((e + 1) % edges)], by = m_polygon[2 * ((e + 1) % edges) + 1];
      // Zero or more means on or left of the edge, which is inside for a counterclockwise polygon.
      // For the edge from 0, 0 to 4, 0 the point 1, 2 gives 8.
      const auto side = [&](const V& p) { return (bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax); };
      out.clear();
      for (size_t i = 0; i < in.size(); ++i) {
        const V& p = in[i];
        const V& q = in[(i + 1) % in.size()];
        const float sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
          // The signs differ here, so the divisor is not zero. sp = 3 and sq = -1 give 0.75, three
          // quarters of the way from p to q, and the texture coordinate moves by the same share.
          const float f = sp / (sp - sq);
          out.push_back({p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.u + (q.u - p.u) * f, p.v + (q.v - p.v) * f});
        }
      }
      in.swap(out);
    }
    if (in.size() < 3) continue;
    const size_t base = clippedVertices.size() / 2;
    // Indices are 16 bits wide. Once a piece would not fit, it and the remaining triangles are
    // dropped.
    if (base + in.size() > 65535) break;
    for (const V& p : in) {
      clippedVertices.push_back(p.x);
      clippedVertices.push_back(p.y);
      clippedUVs.push_back(p.u);
      clippedUVs.push_back(p.v);
    }
    // A convex piece splits into a fan from its first point: five points give 0 1 2, 0 2 3 and 0 3
    // 4.
    for (size_t i = 1; i + 1 < in.size(); ++i) {
      clippedTriangles.push_back(uint16_t(base));
      clippedTriangles.push_back(uint16_t(base + i));
      clippedTriangles.push_back(uint16_t(base + i + 1));
    }
  }
}

}  // namespace skeletal
