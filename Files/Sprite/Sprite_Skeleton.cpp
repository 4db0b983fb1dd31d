// Skeleton sprite records: reading from chunk blocks and files, the atlas
// page hooks that give pages their textures, the page queries, load errors,
// and the renderer of posed skeletons.
#include "Sprite/Sprite_Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Texture.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

// Turns scrambled chunk texts or .atlas/.json files into parsed skeletons and draws their slots as
// textured triangles. The loaders free the record, set up g_SkeletonPagePrep and call Parse, which
// installs the page hooks before the atlas text is read. While reading, the create hook picks one
// of three sources for a page: the list of an asynchronous load, the prepared rows when their
// count is not zero, or the image file. The renderer later resolves each region's page to a
// texture through the record the hook left. The prep and the disposing flag are globals, so both
// must be back at rest after each use.
SkeletonPagePrep g_SkeletonPagePrep;
// Gate of the dispose hook: page records and textures are released only while this is true, and
// CSkeletonSprite::Free raises it just around the reset of its atlas. An atlas destroyed at
// another time leaves its page records alone.
bool g_SkeletonAtlasDisposing = false;

namespace sprite_skeleton {
namespace {

int32_t s_errorCount = 0;
std::string s_lastError;

// The tint-black uniform of the current game shader: the shader last seen,
// its uniform (-1 none) and the value last uploaded, so that the uniform is
// written (with a batch flush) only when the shader or the value changes.
struct TintBlackCache {
  const CShader* shader = nullptr;
  int uniform = -1;
  float value[4] = {};
  // Set when the shader changes: the new shader has not received the cached value, so the next
  // slot uploads even if its value equals the one stored here.
  bool force = false;
};
TintBlackCache s_tintBlack;

// A whole file from the save area, else the program's folder; false when in
// neither.
bool ReadWhole(const std::string& name, std::string* out) {
  int length = 0;
  void* bytes = nullptr;
  // The save area wins when both places have the file. If the file exists there but its read gives
  // null, the result is false and the program's folder is not tried.
  if (LoadSave_SaveFileExists(name.c_str())) {
    bytes = LoadSave_ReadSaveFile(name.c_str(), &length);
  } else if (LoadSave_BundleFileExists(name.c_str())) {
    bytes = LoadSave_ReadBundleFile(name.c_str(), &length);
  }
  if (!bytes) return false;
  // The bytes are copied with their length, so zero bytes inside a file survive, and a negative
  // length counts as empty. The read buffer belongs to this function and is freed once the copy is
  // made.
  out->assign(static_cast<const char*>(bytes), size_t(std::max(length, 0)));
  MemoryManager_Free(bytes);
  return true;
}

// Works on a copy, so the caller's block keeps its scrambled bytes and can be loaded again.
std::string Unscrambled(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(text.data()), text.size());
  return text;
}

}  // namespace
}  // namespace sprite_skeleton

using namespace sprite_skeleton;

// Subtracts a running key from each byte in place. The key depends only on the position, not on
// the data, and wraps at 256: a key of 1 is followed by 1 * 5 + 59 = 64, then by 379 - 256 = 123.
// Each text has to start at its own first byte, which is why the JSON and the atlas text are
// unscrambled separately although they lie back to back. A second pass over the same bytes would
// spoil them.
void SkeletonText_Unscramble(uint8_t* bytes, size_t length) {
  uint8_t key = kSkeletonTextSeed;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = uint8_t(bytes[i] - key);
    key = uint8_t(key * 5 + 0x3B);
  }
}

int32_t Sprite_GetSpineErrorCount() { return s_errorCount; }
// The pointer is into s_lastError, so it holds only until the next reported error changes the
// string. It is an empty string before the first error.
const char* Sprite_GetSpineLastError() { return s_lastError.c_str(); }

// Null arguments count as empty text. The count only grows here, so a caller can compare it before
// and after a load to see whether that load reported anything.
void Sprite_ReportSkeletonError(const char* spriteName, const char* what) {
  ++s_errorCount;
  s_lastError = what ? what : "";
  const std::string bangs(77, '!');
  g_pOutputConsole->Output("%s\n%s\n", bangs.c_str(), bangs.c_str());
  g_pOutputConsole->Output("Spine Error Detected: %s - %s\n", spriteName ? spriteName : "", s_lastError.c_str());
  g_pOutputConsole->Output("%s\n%s\n", bangs.c_str(), bangs.c_str());
}

// ---------------------------------------------------------------------------
// Page hooks

void SkeletonAtlas_InstallHooks() {
  skeletal::Atlas_SetPageHooks(SkeletonAtlas_CreatePageTexture, SkeletonAtlas_DisposePageTexture,
                               SkeletonAtlas_PageFileSize);
}

bool SkeletonAtlas_PageFileSize(const skeletal::AtlasPage& page, const char* path, int* width, int* height) {
  // Only a parse that reads its page files at once has them at hand: an
  // asynchronous load counts its files once they are read, and pages of the
  // data file are its texture pages.
  if ((page.atlas && page.atlas->rendererObject) || g_SkeletonPagePrep.count != 0) return false;
  std::string file;
  // The image readers take the length as int32_t, so a larger file is refused before the cast.
  if (!path || !ReadWhole(path, &file) || file.size() > 0x7FFFFFFF) return false;
  int32_t w = -1, h = -1;
  if (!Image_ReadSize(file.data(), int32_t(file.size()), &w, &h)) return false;
  *width = w;
  *height = h;
  return true;
}

void SkeletonAtlas_CreatePageTexture(skeletal::AtlasPage* page, const char* path) {
  if (!page || !page->atlas) return;
  // This test has to come first: on a worker nothing below may run, since the prep rows are shared
  // and the texture is made later.
  if (page->atlas->rendererObject) {
    // An asynchronous load's parse on a worker: the page is only listed;
    // its file is read and its texture made later.
    auto* load = static_cast<SkeletonLoadData*>(page->atlas->rendererObject);
    SkeletonLoadData::Page listed;
    listed.path = path ? path : "";
    listed.page = page;
    // Only an entry that shares with nobody can be the target, so links never form a chain. With
    // one path listed three times, the second and third page both point at index 0.
    for (size_t i = 0; i < load->pages.size(); ++i) {
      if (load->pages[i].sharesWith < 0 && load->pages[i].path == listed.path) {
        listed.sharesWith = int32_t(i);
        break;
      }
    }
    load->pages.push_back(std::move(listed));
    return;
  }
  SkeletonPagePrep& prep = g_SkeletonPagePrep;
  // A count of zero means no loader has prepared rows, so the page comes from its own file. This
  // is why the chunk loaders put the count back to zero after parsing, whether it worked or not.
  if (prep.count == 0) {
    // A file an earlier page of this atlas named is read and decoded once:
    // this page borrows its texture.
    for (const auto& earlier : page->atlas->pages) {
      // Pages from this one on have not been given a texture yet, so the search ends at the page
      // itself.
      if (earlier.get() == page) break;
      const auto* owner = static_cast<const SkeletonPageTexture*>(earlier->rendererObject);
      // Borrowing is only from the page that owns the texture, never from another borrower, so
      // exactly one record frees it.
      if (earlier->name != page->name || !owner || owner->borrowed || owner->texture < 0) continue;
      auto* record = new SkeletonPageTexture();
      record->texture = owner->texture;
      record->borrowed = true;
      page->rendererObject = record;
      page->width = earlier->width;
      page->height = earlier->height;
      return;
    }
    std::string file;
    if (!path || !ReadWhole(path, &file) || file.size() > 0x7FFFFFFF) return;
    // ASTC and anything the decoders refuse leaves the page without texture.
    DecodedImage image = Image_Decode(file.data(), int32_t(file.size()), 0);
    if (!image) return;
    const int32_t slot =
        Texture_CreateFromPixels(image.width, image.height, image.pixels.get(), uint32_t(image.ByteSize()),
                                 eSurfaceFormat_RGBA8);
    // Without a texture slot no record is attached, and SkeletonPage_Texture then answers -1 for
    // the page.
    if (slot < 0) return;
    auto* record = new SkeletonPageTexture();
    record->texture = slot;
    page->rendererObject = record;
    page->width = image.width;
    page->height = image.height;
    return;
  }
  // Rows are handed out in the order in which the atlas text names its pages. An atlas with more
  // pages than rows repeats the last one: with a count of 2, the first four pages get rows 0, 1, 1
  // and 1.
  const SkeletonPagePrep::Row& row = prep.rows[std::min(prep.next, prep.count - 1)];
  auto* record = new SkeletonPageTexture();
  record->pageEntry = row.pageEntry;
  page->rendererObject = record;
  page->width = row.width;
  page->height = row.height;
  if (prep.next < prep.count - 1) ++prep.next;
}

// The record is deleted in either case, but a borrowed texture is left to the page that owns it.
// Clearing rendererObject makes a second call for the same page do nothing.
void SkeletonAtlas_DisposePageTexture(skeletal::AtlasPage* page) {
  if (!g_SkeletonAtlasDisposing || !page || !page->rendererObject) return;
  auto* record = static_cast<SkeletonPageTexture*>(page->rendererObject);
  if (record->texture != -1 && !record->borrowed) Texture_Free(record->texture);
  delete record;
  page->rendererObject = nullptr;
}

int32_t SkeletonPage_Texture(const skeletal::AtlasPage* page) {
  const auto* record = page ? static_cast<const SkeletonPageTexture*>(page->rendererObject) : nullptr;
  if (!record) return -1;
  // A page of the data file is looked up through its entry at each call, so a texture number that
  // changes there is seen at once. The entry must outlive the atlas, because only its pointer is
  // kept.
  return record->pageEntry ? record->pageEntry->texture : record->texture;
}

// ---------------------------------------------------------------------------
// Loading

bool CSkeletonSprite::Parse(std::string jsonText, const std::string& atlasText, const std::string& folder,
                            void* atlasOwner) {
  // The hooks must be in place before CreateFromText, which calls them for the pages it reads. The
  // loaders here call Free first: replacing an old atlas by this reset alone would not release its
  // page records, as the disposing flag is down.
  SkeletonAtlas_InstallHooks();
  atlas.reset(
      skeletal::Atlas::CreateFromText(atlasText.data(), atlasText.size(), folder.c_str(), atlasOwner, &error));
  if (!atlas) return false;
  // The JSON reader is given the atlas to find the regions its attachments name, so the atlas has
  // to be complete by now and must outlive both the reader and the data.
  json = std::make_unique<skeletal::SkeletonJson>(atlas.get());
  data.reset(json->ReadSkeletonData(jsonText.data(), jsonText.size()));
  if (!data) {
    // On failure the atlas and the reader stay in the record until the next Free; data is the
    // member that tells whether a skeleton was loaded.
    error = json->GetError();
    return false;
  }
  // The atlas's pages say whether their colours are premultiplied.
  premultiplied = atlas->IsPremultiplied();
  error.clear();
  return true;
}

bool CSkeletonSprite::LoadSinglePage(const uint8_t* texts, int32_t jsonLength, int32_t atlasLength,
                                     int32_t pageValue, int32_t pageWidth, int32_t pageHeight) {
  Free();
  if (!texts || jsonLength < 0 || atlasLength < 0) return false;
  // The rows only ever grow and are reused by later loads, so count, not the size of the vector,
  // says how many are valid.
  g_SkeletonPagePrep.rows.resize(std::max<size_t>(g_SkeletonPagePrep.rows.size(), 1));
  g_SkeletonPagePrep.rows[0] = {pageWidth, pageHeight, pageValue, nullptr};
  g_SkeletonPagePrep.count = 1;
  g_SkeletonPagePrep.next = 0;
  // The atlas text starts directly after the JSON text. The folder is empty because the page comes
  // from the prepared row and not from a file.
  const bool ok = Parse(Unscrambled(texts, size_t(jsonLength)),
                        Unscrambled(texts + jsonLength, size_t(atlasLength)), "");
  g_SkeletonPagePrep.count = 0;
  return ok;
}

bool CSkeletonSprite::LoadPageList(const uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                                   const uint8_t* pageRecords, const CSprite* sprite) {
  Free();
  // Row i takes the sprite's page entry i, so a list longer than the entries is refused.
  if (!texts || !sprite || jsonLength < 0 || atlasLength < 0 || pageCount <= 0 ||
      size_t(pageCount) > sprite->m_ppTPE.size()) {
    error = "bad page list";
    return false;
  }
  SkeletonPagePrep& prep = g_SkeletonPagePrep;
  prep.rows.resize(std::max(prep.rows.size(), size_t(pageCount)));
  for (int32_t i = 0; i < pageCount; ++i) {
    int32_t words[3];
    // Each record is three 32-bit words, so `pageRecords` must hold 12 * pageCount bytes, 36 for
    // three pages. They are copied out because the block need not be aligned for int32_t.
    std::memcpy(words, pageRecords + 12 * size_t(i), 12);
    prep.rows[size_t(i)] = {words[0], words[1], words[2], sprite->m_ppTPE[size_t(i)]};
  }
  prep.count = size_t(pageCount);
  prep.next = 0;
  const bool ok = Parse(Unscrambled(texts, size_t(jsonLength)),
                        Unscrambled(texts + jsonLength, size_t(atlasLength)), "");
  prep.count = 0;
  return ok;
}

bool CSkeletonSprite::LoadFromFile(const char* path) {
  Free();
  const std::string p = path ? path : "";
  const size_t slash = p.find_last_of("/\\");
  if (slash == std::string::npos) {
    error = "a skeleton file needs a folder";
    return false;
  }
  const std::string folder = p.substr(0, slash + 1);
  // The extension is cut at the last dot of the file name, so "spine/hero.v2.json" reads
  // "spine/hero.v2.atlas" and "spine/hero.v2.json". The extension passed in does not matter, and
  // dots in folder names are not touched.
  std::string base = p.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  // Makes the create hook read the page images from `folder` instead of taking prepared rows.
  g_SkeletonPagePrep.count = 0;
  std::string atlasText, jsonText;
  if (!ReadWhole(folder + base + ".atlas", &atlasText) || !ReadWhole(folder + base + ".json", &jsonText)) {
    error = "missing " + folder + base + ".atlas or .json";
    return false;
  }
  if (!Parse(std::move(jsonText), atlasText, folder)) {
    g_pDebugConsole->Output("Error: %s\n", error.c_str());
    return false;
  }
  if (!atlas->regions.empty()) {
    const skeletal::AtlasRegion& r = *atlas->regions[0];
    g_pDebugConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
  }
  const skeletal::AtlasPage& page = *atlas->pages[0];
  g_pDebugConsole->Output("First page name: %s, size: %d, %d\n", page.name.c_str(), page.width, page.height);
  g_pDebugConsole->Output("Default skin name: %s\n", data->defaultSkin ? data->defaultSkin->name.c_str() : "");
  return true;
}

// Releases in reverse order of use: the skeleton data and the reader refer to regions of the
// atlas, so the atlas goes last. The flag lets the dispose hook free the page textures during that
// reset and is lowered right after. Calling this on an empty record is harmless, and each loader
// starts with it. `error` is kept.
void CSkeletonSprite::Free() {
  premultiplied = false;
  clipper.reset();
  data.reset();
  json.reset();
  g_SkeletonAtlasDisposing = true;
  atlas.reset();
  g_SkeletonAtlasDisposing = false;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return atlas ? int32_t(atlas->pages.size()) : 0; }

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const {
  if (!atlas || atlas->pages.empty()) return -1;
  // A page number outside the atlas, negative ones included, falls back to the first page.
  if (n <= 0 || size_t(n) >= atlas->pages.size()) n = 0;
  return SkeletonPage_Texture(atlas->pages[size_t(n)].get());
}

// ---------------------------------------------------------------------------
// Rendering

void SkeletonDraw_Render(CSkeletonSprite* record, skeletal::Skeleton& skeleton, uint32_t colour, float alpha,
                         float angle, float cx, float cy) {
  using namespace skeletal;
  if (!record || !record->atlas) return;
  // The lowest byte of `colour` is red, then green, then blue. The top byte is ignored; opacity
  // comes from `alpha`.
  const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f,
              b = float((colour >> 16) & 0xFF) / 255.0f;
  // The angle is negated for the rotation about (cx, cy) below. At 90 degrees c is 0 and s is -1,
  // so a point 10 to the right of the centre lands at the same x as the centre with y smaller by
  // 10.
  const double theta = -double(angle) * 3.141592653589793 / 180.0;
  const float c = float(std::cos(theta)), s = float(std::sin(theta));
  const float z = Graphics_GetDrawDepth();
  // The four corners of a region as two triangles that share the edge from corner 0 to corner 2.
  static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
  // With the skeleton's blend modes on, each slot sets the blend factors of
  // its mode (colour and alpha alike). An attachment on a premultiplied page
  // takes the premultiplied form of its factors: source one where straight
  // alpha has source alpha, with or without the blend modes. Whatever a slot
  // changes comes back afterwards.
  RenderStateManager& rs = g_RenderStateManager;
  const bool blendModes = g_SkeletonBlendModes;
  // Even positions are source factors and odd ones destination factors; `want` and `savedBlend`
  // use the same order.
  static const int kBlendStates[4] = {eRS_SrcBlend, eRS_DestBlend, eRS_SrcBlendAlpha, eRS_DestBlendAlpha};
  uint32_t savedBlend[4] = {};
  for (int k = 0; k < 4; ++k) savedBlend[k] = rs.GetRenderState(kBlendStates[k]);
  bool blendChanged = false;
  TintBlackCache& tint = s_tintBlack;
  if (g_CurrentShader != tint.shader) {
    tint.shader = g_CurrentShader;
    tint.uniform = g_CurrentShader ? Shader_GetUniformIndex(g_CurrentShader, "cv_SpineTintBlackColour") : -1;
    tint.force = true;
  }
  std::vector<float> world;
  for (Slot* slot : skeleton.drawOrder) {
    // A slot on a bone its skin leaves out is not drawn.
    Attachment* attachment = slot->bone.active ? slot->GetAttachment() : nullptr;
    if (!attachment) {
      // A slot that draws nothing may still be the one where a clipping attachment ends, so
      // ClipEnd has to see it. Without this the clip would run on into later slots.
      if (record->clipper) record->clipper->ClipEnd(*slot);
      continue;
    }
    Color ac;
    const float* uvs = nullptr;
    const uint16_t* indices = nullptr;
    size_t indexCount = 0;
    const AtlasRegion* region = nullptr;
    if (attachment->type == AttachmentType::Region) {
      const auto* a = static_cast<const RegionAttachment*>(attachment);
      // Four corners of two floats each, written from offset 0 with a stride of 2. The buffer is
      // shared by all slots to save allocations.
      world.resize(8);
      a->ComputeWorldVertices(slot->bone, world.data(), 0, 2);
      uvs = a->uvs;
      indices = kQuad;
      indexCount = 6;
      ac = a->color;
      region = a->region;
    } else if (attachment->type == AttachmentType::Mesh) {
      const auto* m = static_cast<const MeshAttachment*>(attachment);
      world.resize(m->WorldVerticesLength());
      m->ComputeWorldVertices(*slot, 0, world.size(), world.data(), 0, 2);
      uvs = m->uvs.data();
      indices = m->triangles.data();
      indexCount = m->triangles.size();
      ac = m->color;
      region = m->region;
    } else if (attachment->type == AttachmentType::Clipping) {
      // The clipper is made when the first clipping attachment turns up and is kept in the record
      // for later draws. The `continue` skips ClipEnd, as the clip has to stay open for the slots
      // that follow.
      if (!record->clipper) record->clipper = std::make_unique<SkeletonClipping>();
      record->clipper->ClipStart(*slot, *static_cast<const ClippingAttachment*>(attachment));
      continue;
    } else {
      if (record->clipper) record->clipper->ClipEnd(*slot);
      continue;
    }
    const AtlasPage* page = region ? region->Page() : nullptr;
    const bool premultiplied = page && page->pma;
    // blendChanged is part of the test so that a straight-alpha slot after a premultiplied one
    // gets the saved factors back.
    if (blendModes || premultiplied || blendChanged) {
      // Source and destination factors: 5 source alpha, 6 inverse source
      // alpha, 2 one, 9 destination colour, 4 inverse source colour.
      static const uint32_t kFactors[2][4][2] = {{{5, 6}, {5, 2}, {9, 6}, {2, 4}},
                                                 {{2, 6}, {2, 2}, {9, 6}, {2, 4}}};
      uint32_t want[4];
      if (blendModes) {
        const uint32_t* f = kFactors[premultiplied ? 1 : 0][size_t(slot->data.blendMode) & 3];
        want[0] = want[2] = f[0];
        want[1] = want[3] = f[1];
      } else {
        // Only a source factor of 5 is swapped. Saved factors {5, 6, 5, 6} become {2, 6, 2, 6} on
        // a premultiplied page, while a blend the script set with another source factor stays as
        // it is.
        for (int n = 0; n < 4; ++n) want[n] = premultiplied && savedBlend[n] == 5 && n % 2 == 0 ? 2 : savedBlend[n];
      }
      for (int n = 0; n < 4; ++n) rs.SetRenderState(kBlendStates[n], want[n]);
      blendChanged = true;
    }
    const Color& k = skeleton.color;
    const Color& sc = slot->color;
    // Clamps to 0..255 and cuts off the fraction: 0.5 * 255 = 127.5 gives 127. The clamp keeps a
    // channel from spilling into its neighbour when the bytes are packed. A NaN fails the
    // comparison and gives 0.
    const auto byte = [](float v) { return v > 0.0f ? uint32_t(std::min(v, 255.0f)) : 0u; };
    const float alphaOut = k.a * sc.a * ac.a * alpha;
    // A premultiplied page's colours carry their alpha: so does the tint.
    const float carry = premultiplied ? alphaOut : 1.0f;
    const uint32_t packed = byte(k.r * sc.r * ac.r * r * carry * 255.0f) |
                            (byte(k.g * sc.g * ac.g * g * carry * 255.0f) << 8) |
                            (byte(k.b * sc.b * ac.b * b * carry * 255.0f) << 16) | (byte(alphaOut * 255.0f) << 24);
    if (g_CurrentShader && tint.uniform >= 0) {
      // The slot's dark colour (two-colour tint) for the game shader.
      const Color& dark = slot->darkColor;
      const bool has = slot->data.hasDarkColor;
      const float value[4] = {has ? r * dark.r : 0.0f, has ? g * dark.g : 0.0f, has ? b * dark.b : 0.0f,
                              has ? alpha : 0.0f};
      if (tint.force || std::memcmp(value, tint.value, sizeof value) != 0) {
        // Vertices already queued belong to the previous value, so they must be drawn before the
        // uniform changes.
        VertexBuilder_Flush();
        std::memcpy(tint.value, value, sizeof value);
        tint.force = false;
        Shader_SetUniformFArray(tint.uniform, 4, value);
      }
    }
    const float* vertices = world.data();
    size_t vertexFloats = world.size();
    if (record->clipper && record->clipper->IsClipping()) {
      // Clipping cuts triangles and renumbers their corners, so vertices, texture coordinates and
      // indices have to be replaced together. The pointers lead into the clipper's own buffers and
      // hold only until it clips the next slot. Nothing is left to draw when the slot lies wholly
      // outside, and the index count test below then skips it.
      record->clipper->ClipTriangles(vertices, vertexFloats, indices, indexCount / 3, uvs);
      vertices = record->clipper->clippedVertices.data();
      vertexFloats = record->clipper->clippedVertices.size();
      uvs = record->clipper->clippedUVs.data();
      indices = record->clipper->clippedTriangles.data();
      indexCount = record->clipper->clippedTriangles.size();
    }
    // A region's page is in its own atlas: the sprite's, or a custom
    // attachment's one-page atlas.
    const int32_t texture = region ? SkeletonPage_Texture(region->Page()) : -1;
    CTexture* t = texture >= 0 ? Texture_GetForDraw(texture) : nullptr;
    if (vertexFloats >= 2 && indexCount > 0 && t && t->texture) {
      struct TexVertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
      };
      auto* out = reinterpret_cast<TexVertex*>(
          VertexBuilder_AllocVerts(4, t->texture, eVertexFormat_TexColour, int(indexCount)));
      if (out) {
        for (size_t i = 0; i < indexCount; ++i) {
          const size_t v = indices[i];
          const float x = v * 2 + 1 < vertexFloats ? vertices[2 * v] : 0.0f;
          const float y = v * 2 + 1 < vertexFloats ? vertices[2 * v + 1] : 0.0f;
          out[i] = TexVertex{uvs[2 * v], uvs[2 * v + 1], packed, (x - cx) * c - (y - cy) * s + cx,
                             (x - cx) * s + (y - cy) * c + cy, z};
        }
      }
    }
    if (record->clipper) record->clipper->ClipEnd(*slot);
  }
  // Closes a clip whose end slot did not come up in the draw order, so that it does not reach into
  // the next skeleton drawn with this record.
  if (record->clipper) record->clipper->ClipEnd();
  if (blendChanged) {
    for (int k = 0; k < 4; ++k) rs.SetRenderState(kBlendStates[k], savedBlend[k]);
  }
}

// Under a game shader the lines are written in the textured layout (white
// texture, texture coordinates 0) the shader's inputs expect; without one
// they are the plain lines of the shapes.
void SkeletonDraw_Line(float x1, float y1, float x2, float y2) {
  if (!g_CurrentShader) {
    GR_Draw_Line(x1, y1, x2, y2);
    return;
  }
  D3DTexture* white = GR_D3D_GetWhiteTexture();
  // Nothing is drawn when there is no white texture to bind.
  if (!white) return;
  struct TexVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  auto* out = reinterpret_cast<TexVertex*>(VertexBuilder_AllocVerts(ePrim_LineList, white, eVertexFormat_TexColour, 2));
  if (!out) return;
  const float z = Graphics_GetDrawDepth();
  out[0] = TexVertex{0, 0, g_DrawColour, x1, y1, z};
  out[1] = TexVertex{0, 0, g_DrawColour, x2, y2, z};
}

// Draws the outer box as four lines, then the outline of each polygon. The minimum and maximum are
// taken as they stand, so the bounds must have been computed beforehand.
void SkeletonDraw_Bounds(const skeletal::SkeletonBounds& bounds) {
  if (bounds.polygons.empty()) return;  // no box without polygons
  const float x0 = bounds.minX, y0 = bounds.minY, x1 = bounds.maxX, y1 = bounds.maxY;
  SkeletonDraw_Line(x0, y0, x0, y1);
  SkeletonDraw_Line(x0, y1, x1, y1);
  SkeletonDraw_Line(x1, y1, x1, y0);
  SkeletonDraw_Line(x1, y0, x0, y0);
  for (const std::vector<float>& p : bounds.polygons) {
    // Points are stored as x, y pairs. The modulo closes the outline: with four points, the last
    // line runs from point 3 back to point 0.
    const size_t n = p.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      const size_t next = (k + 1) % n;
      SkeletonDraw_Line(p[2 * k], p[2 * k + 1], p[2 * next], p[2 * next + 1]);
    }
  }
}
