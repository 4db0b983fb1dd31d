// Texture groups and the texture load manager (see Draw_TextureGroup.h).
//
// Sections: [Groups] the "TGIN" chunk, lookups and status; [Lists] request
// records and lists; [Texture requests] the page state machine and its worker
// completions; [Group requests]; [Sprite requests]; [Manager] loading and
// unloading groups, cancelling and the per-frame service.
#include "Draw/Draw_TextureGroup.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "Renderer/Renderer_Frame.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_Decode.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"

// Reads texture groups from the game image, maps their page numbers to texture slots, and loads or
// unloads those pages at once or over several frames. Queued work sits in three linked lists of
// requests, which are state machines that Update moves by at most one step per call. Worker
// completions find their page request by id and set its next state. Group requests watch the
// loaded, fetched and failed flags that their pages' progress changes. Groups are parsed, resolved
// and marked in that order, and the manager is started before anything is queued. Methods retake
// the lock while holding it, so it must be recursive.
std::vector<TextureGroup> g_TextureGroups;
TextureLoadManager* g_pTextureLoadManager = nullptr;
int32_t g_TextureDebugMessages = 0;

namespace {

// A texture with index -1 is skipped. One that belongs to a group is logged whatever the debug
// level, while one without a group needs g_TextureDebugMessages above 1.
void LogTextureChange(const D3DTexture* texture, const char* what) {
  if (!texture || texture->textureIndex == -1) return;
  const TextureGroup* group = TextureGroup_FindByTexture(texture->textureIndex);
  if (group) {
    g_pOutputConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                             group->name ? group->name : "", texture->textureIndex, texture->width, texture->height);
  } else if (g_TextureDebugMessages > 1) {
    g_pOutputConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what,
                             texture->textureIndex, texture->width, texture->height);
  }
}

}  // namespace

void Texture_LogFlushed(const D3DTexture* texture) { LogTextureChange(texture, "flushed"); }
void Texture_LogUnpacked(const D3DTexture* texture) { LogTextureChange(texture, "unpacked"); }

namespace {

TextureLoadSpriteHooks s_spriteHooks;

constexpr size_t kPageFileNameSize = 260;

// The copy includes the terminator and comes from MemoryManager_Alloc, so it must go back through
// MemoryManager_Free, as DestroyTextureRequest does with the path. Null text gives null.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager_Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// The next request id; counters go back to 0 instead of turning negative.
int32_t NextId(int32_t* counter) {
  const int32_t id = *counter;
  *counter = id == INT32_MAX ? 0 : id + 1;
  return id;
}

// Decoded pages are large: giving their memory back (unmapping it) is left to
// a worker rather than the frame.
void FreePixelsJob(void* pixels) { Image_FreePixels(pixels); }
// Takes ownership of the pixels. Without a job manager, or when AddJob answers with a negative
// value, they are freed here at once, so they do not leak if no job can be queued.
void FreePixelsOffFrame(void* pixels) {
  if (!pixels) return;
  if (!g_pJobManager || g_pJobManager->AddJob(FreePixelsJob, 0, pixels) < 0) Image_FreePixels(pixels);
}

// Jobs carry the request's id in their user pointer instead of the request's address, so a
// completion that arrives after the request was unlinked looks up an id and finds nothing. Id 0
// travels as a null pointer and is a valid value, so null must not be read as "no request".
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

}  // namespace

// ---------------------------------------------------------------------------
// [Groups]

bool TextureGroups_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  uint32_t version = 0, count = 0;
  if (!r.U32(0, &version, "texture group version")) return false;
  if (version > 1) return r.Fail(0, "texture group chunk of version %u (this runner reads version 1)", version);
  if (!r.Count(4, &count, 4, "texture group table")) return false;
  std::vector<TextureGroup> groups;
  groups.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 0;
    if (!r.U32(8 + 4ull * i, &at, "texture group offset")) return false;
    // A record is eight 32-bit fields: name, directory, extension, type, then the offsets of the
    // texture, sprite, font and tileset lists. Checking all 32 bytes here is what lets the reads
    // below use the fields without further bounds checks.
    if (!image.Has(at, 32)) return r.FailAtFile(at, "texture group %u: its record lies outside the file", i);
    TextureGroup g;
    const uint64_t rec = at;
    // Reads one text field. Where none is allowed, offset 0 leaves the output as it was and
    // succeeds; elsewhere offset 0 is an error. The pointer from StringAt is stored as it is and
    // is not freed by TextureGroup_FreeAll, so its memory must stay valid as long as the groups
    // are in use.
    auto text = [&](uint64_t field, const char** out, const char* what, bool allowNone) {
      const uint32_t offset = image.U32(static_cast<size_t>(rec + field));
      if (offset == 0 && allowNone) return true;
      *out = image.StringAt(offset);
      if (!*out || offset == 0)
        return r.FailAtFile(rec + field, "texture group %u: %s at file offset %u is no terminated text in the file", i,
                            what, offset);
      return true;
    };
    // Reads a list stored as a count followed by that many 32-bit values. Offset 0 means an empty
    // list and succeeds.
    auto list = [&](uint64_t field, std::vector<int32_t>* out, const char* what) {
      const uint32_t offset = image.U32(static_cast<size_t>(rec + field));
      if (offset == 0) return true;
      if (!image.Has(offset, 4))
        return r.FailAtFile(rec + field, "texture group %u: %s list at file offset %u lies outside the file", i, what,
                            offset);
      const uint32_t n = image.U32(offset);
      // Dividing the space that is left avoids the overflow that multiplying a huge count by 4
      // could cause. In a file of 100 bytes, a list at offset 80 has room for (100 - 80 - 4) / 4 =
      // 4 entries. The check on the count field above keeps the subtraction from wrapping.
      if (n > (image.Size() - offset - 4) / 4)
        return r.FailAtFile(offset, "texture group %u: %s list of %u entries runs past the end of the file", i, what,
                            n);
      out->resize(n);
      for (uint32_t k = 0; k < n; ++k) (*out)[k] = static_cast<int32_t>(image.U32(offset + 4 + 4 * size_t{k}));
      return true;
    };
    if (!text(0, &g.name, "name", false) || !text(4, &g.directory, "directory", true) ||
        !text(8, &g.extension, "extension", false))
      return false;
    g.type = static_cast<int32_t>(image.U32(static_cast<size_t>(rec + 12)));
    if (!list(16, &g.textures, "texture") || !list(20, &g.sprites, "sprite") || !list(24, &g.fonts, "font") ||
        !list(28, &g.tilesets, "tileset"))
      return false;
    // Groups of the default type count as loaded from the start; others stay unloaded until
    // TextureGroup_UpdateStatus finds their pages resident.
    g.loaded = g.type == kTextureGroupDefault;
    groups.push_back(std::move(g));
  }
  g_TextureGroups = std::move(groups);
  return true;
}

// Rewrites the texture lists in place, from page numbers to slots: if page 2 sits in slot 7, an
// entry of 2 becomes 7. It must run once per load, because a second run would take the slots for
// page numbers and map them again. Entries outside the page table are left alone.
void TextureGroups_ResolvePages() {
  const int32_t pages = static_cast<int32_t>(g_PageTextures.size());
  for (TextureGroup& g : g_TextureGroups)
    for (int32_t& t : g.textures)
      if (t >= 0 && t < pages) t = g_PageTextures[static_cast<size_t>(t)].slot;
}

// Copies group facts onto the textures, which TextureGroup_PageFileName later uses to find a
// slot's group. The lists must already hold slots. When several groups list the same texture the
// last one wins here, whereas TextureGroup_FindByTexture returns the first.
void TextureGroups_MarkTextures() {
  for (size_t i = 0; i < g_TextureGroups.size(); ++i) {
    const TextureGroup& g = g_TextureGroups[i];
    const bool internal = g.name && std::strncmp(g.name, "__TG__", 6) == 0;
    for (int32_t t : g.textures) {
      if (t < 0 || t >= g_TextureCount) continue;
      g_Textures[t]->groupIndex = static_cast<int32_t>(i);
      g_Textures[t]->internalGroup = internal ? 1 : 0;
      g_Textures[t]->dynamicGroup = g.type == kTextureGroupDynamic ? 1 : 0;
      // The refresh follows the three assignments so that it sees the new group data.
      Texture_Refresh(g_Textures[t]);
    }
  }
}

// Ignores case and returns the first match. The index is written on a hit and left untouched
// otherwise. The pointer leads into g_TextureGroups, so loading or freeing the groups invalidates
// it.
TextureGroup* TextureGroup_Find(const char* name, int32_t* index) {
  if (!name) return nullptr;
  for (size_t i = 0; i < g_TextureGroups.size(); ++i) {
    if (g_TextureGroups[i].name && strcasecmp(g_TextureGroups[i].name, name) == 0) {
      if (index) *index = static_cast<int32_t>(i);
      return &g_TextureGroups[i];
    }
  }
  return nullptr;
}

// Walks the texture lists of the groups until one holds the slot, so its cost grows with the total
// number of entries. It compares slots and therefore gives useful answers after
// TextureGroups_ResolvePages.
TextureGroup* TextureGroup_FindByTexture(int32_t slot) {
  for (TextureGroup& g : g_TextureGroups)
    for (int32_t t : g.textures)
      if (t == slot) return &g;
  return nullptr;
}

TextureGroup* TextureGroup_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_TextureGroups.size()) return nullptr;
  return &g_TextureGroups[static_cast<size_t>(index)];
}

// Starts by assuming the group is loaded and fetched, then lets pages disprove it, so a group
// without textures ends up as both. With three resident pages of which one lacks kD3DTex_Built,
// loaded stays 1 and fetched becomes 0.
void TextureGroup_UpdateStatus(TextureGroup* group) {
  if (!group) return;
  group->loaded = group->fetched = 1;
  group->failed = 0;
  for (int32_t t : group->textures) {
    const CTexture* slot = Texture_Get(t);
    if (!slot) {
      group->loaded = group->fetched = 0;
      return;
    }
    // The error is tested before residency because a page that failed to load usually has no
    // texture, and the return below would otherwise skip its error.
    if (slot->loadError != 0) group->failed = 1;
    // A borrowed texture is not the page's own, so it counts as not loaded, in line with
    // OwnsTexture.
    if (!slot->texture || slot->borrowed) {
      group->loaded = group->fetched = 0;
      return;
    }
    if ((slot->texture->flags & kD3DTex_Built) == 0) group->fetched = 0;
  }
}

// Returns -1 for an unknown group or no manager, 0 for unloaded, 1 for requested, 2 for loaded and
// 3 for fetched. The highest state wins: a loaded group with a fetch still pending reports 2, not
// 1.
int32_t TextureGroup_GetStatus(int32_t index) {
  const TextureGroup* g = TextureGroup_Get(index);
  TextureLoadManager* m = g_pTextureLoadManager;
  if (!g || !m) return -1;
  if (g->fetched) return 3;
  MutexGuard lock(m->GetLock());
  const bool requested = m->FindGroupRequest(index, false) != nullptr;
  if (g->loaded) return 2;
  return requested ? 1 : 0;
}

// Gives the same answers as TextureGroup_GetStatus in words. "Loading" needs both a pending
// request and a group that is not loaded yet.
const char* TextureGroup_StatusText(int32_t index) {
  const TextureGroup* g = TextureGroup_Get(index);
  TextureLoadManager* m = g_pTextureLoadManager;
  if (!g || !m) return "Unknown";
  if (g->fetched) return "Fetched";
  bool requested = false;
  {
    MutexGuard lock(m->GetLock());
    requested = m->FindGroupRequest(index, false) != nullptr;
  }
  if (requested && !g->loaded) return "Loading";
  return g->loaded ? "Loaded" : "Unloaded";
}

void TextureGroup_DrawDebugInfo(const DebugTextPainter& painter) {
  constexpr uint32_t kOutline = 0xFF000000u, kText = 0xFFFFFFFFu;
  const auto userGroup = [](const TextureGroup& g) { return !g.name || std::strncmp(g.name, "__TG__", 6) != 0; };
  int32_t column = 200;
  // The name column is at least 200 wide and leaves 20 after the longest name, so a name 250 wide
  // gives 270 and puts the status at x = 280. Groups hidden from the list below are measured too.
  for (const TextureGroup& g : g_TextureGroups) {
    column = std::max(column, painter.textWidth(g.name ? g.name : "", 0x7fffffff) + 20);
  }
  painter.drawOutlined(10.0f, 100.0f, kOutline, kText, "Texture Group Info");
  // The headings start two lines below the title and the rows follow one line apart. With a line
  // height of 16 the headings are at y = 132 and the first row at 148.
  float y = 2.0f * painter.lineHeight + 100.0f;
  painter.drawOutlined(10.0f, y, kOutline, kText, "Name:");
  painter.drawOutlined(10.0f + float(column), y, kOutline, kText, "Status:");
  for (size_t i = 0; i < g_TextureGroups.size(); ++i) {
    const TextureGroup& g = g_TextureGroups[i];
    if (!userGroup(g)) continue;
    y += painter.lineHeight;
    painter.drawOutlined(10.0f, y, kOutline, kText, g.name ? g.name : "");
    painter.drawOutlined(10.0f + float(column), y, kOutline, kText, TextureGroup_StatusText(int32_t(i)));
  }
}

// Builds the name that a page is read under. File number 3 of group "trees" in directory "tex"
// with extension ".png" gives "tex/trees_3.png"; without a directory it is "trees_3.png". The
// extension has to bring its own dot. A slot without a group uses its page number, so page 5
// becomes "texture_5.tgtex". Names too long for the buffer are cut, and a null slot gives an empty
// string.
void TextureGroup_PageFileName(const CTexture* slot, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!slot) return;
  const TextureGroup* g = TextureGroup_Get(slot->groupIndex);
  if (!g) {
    std::snprintf(out, size, "texture_%d.tgtex", slot->pageNumber);
  } else if (g->directory && g->directory[0]) {
    std::snprintf(out, size, "%s/%s_%d%s", g->directory, g->name, slot->groupFileNumber, g->extension);
  } else {
    std::snprintf(out, size, "%s_%d%s", g->name, slot->groupFileNumber, g->extension);
  }
}

void TextureGroup_FreeAll() {
  // Clearing alone would keep the vector's capacity; the shrink request asks for that memory back
  // as well.
  g_TextureGroups.clear();
  g_TextureGroups.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// [Lists]

template <class Request>
void TextureRequestList<Request>::Append(Request* r) {
  r->next = nullptr;
  r->previous = last;
  if (last) last->next = r;
  else first = r;
  last = r;
  ++count;
}

template <class Request>
void TextureRequestList<Request>::Unlink(Request* r) {
  if (r->previous) r->previous->next = r->next;
  else first = r->next;
  if (r->next) r->next->previous = r->previous;
  else last = r->previous;
  r->next = r->previous = nullptr;
  --count;
}

// The member bodies live in this source file, so these instantiations are what make them available
// to other files for the three request types.
template struct TextureRequestList<TextureLoadRequest>;
template struct TextureRequestList<TextureGroupLoadRequest>;
template struct TextureRequestList<SpriteLoadRequest>;

// The new request is not in any list yet and belongs to the caller until ProcessTextureRequest
// queues it. The lock covers the shared id counter; the other fields need none while nobody else
// knows the request.
TextureLoadRequest* TextureLoadManager::NewTextureRequest(int32_t slot, bool fetch) {
  auto* r = new TextureLoadRequest;
  {
    MutexGuard lock(&m_lock);
    r->id = NextId(&m_nextTextureId);
  }
  r->textureIndex = slot;
  r->fetch = fetch ? 1 : 0;
  return r;
}

TextureGroupLoadRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool fetch) {
  auto* r = new TextureGroupLoadRequest;
  {
    MutexGuard lock(&m_lock);
    r->id = NextId(&m_nextGroupId);
  }
  r->group = group;
  r->fetch = fetch ? 1 : 0;
  return r;
}

SpriteLoadRequest* TextureLoadManager::NewSpriteRequest() {
  auto* r = new SpriteLoadRequest;
  MutexGuard lock(&m_lock);
  r->id = NextId(&m_nextSpriteId);
  return r;
}

// Frees what the request still owns. Whoever takes over the data or pixels must therefore clear
// the field first, as the creation step does with the file data. The request must be unlinked
// before it comes here.
void TextureLoadManager::DestroyTextureRequest(TextureLoadRequest* r) {
  if (!r) return;
  MemoryManager_Free(r->path);
  MemoryManager_Free(r->data);
  Image_FreePixels(r->pixels);
  delete r;
}

void TextureLoadManager::DestroySpriteRequest(SpriteLoadRequest* r) {
  if (!r) return;
  MemoryManager_Free(r->fileName);
  // The exchange takes the pixels out of the atomic field in one step, so this call ends up as the
  // sole holder of the pointer it frees.
  Image_FreePixels(r->pixels.exchange(nullptr));
  // What is left of a skeleton load (all of it unless the sprite took the
  // skeleton).
  if (r->skeleton && s_spriteHooks.freeSkeleton) s_spriteHooks.freeSkeleton(r->skeleton);
  r->skeleton = nullptr;
  // The request's own in every case: a sprite built from it copied the
  // frame entries into its own, and its texture took a copy of the image.
  MemoryManager_Free(r->data);
  if (r->frameEntries) {
    for (int32_t i = 0; i < r->frameCount; ++i) MemoryManager_Free(r->frameEntries[i]);
    MemoryManager_Free(r->frameEntries);
  }
  delete r;
}

TextureLoadRequest* TextureLoadManager::FindTextureRequest(int32_t id) {
  MutexGuard lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.first; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// With fetch set, a plain load of the slot does not match, because it would not do the fetching.
// With fetch clear, either kind matches.
TextureLoadRequest* TextureLoadManager::FindTextureRequestForSlot(int32_t slot, bool fetch) {
  MutexGuard lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.first; r; r = r->next)
    if (r->textureIndex == slot && (!fetch || r->fetch)) return r;
  return nullptr;
}

TextureGroupLoadRequest* TextureLoadManager::FindGroupRequest(int32_t group, bool fetchOnly) {
  MutexGuard lock(&m_lock);
  for (TextureGroupLoadRequest* r = m_groups.first; r; r = r->next)
    if (r->group == group && (!fetchOnly || r->fetch)) return r;
  return nullptr;
}

// Returns -1 when there is no matching request, so 0 is a real id.
int32_t TextureLoadManager::FindGroupRequestId(int32_t group, bool fetch) {
  TextureGroupLoadRequest* r = FindGroupRequest(group, fetch);
  return r ? r->id : -1;
}

SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t id) {
  MutexGuard lock(&m_lock);
  for (SpriteLoadRequest* r = m_sprites.first; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// ---------------------------------------------------------------------------
// [Texture requests]

void TextureLoadManager_OnPageFileRead(void* data, uint32_t size, int32_t requestId) {
  TextureLoadManager* m = g_pTextureLoadManager;
  TextureLoadRequest* r = m ? m->FindTextureRequest(requestId) : nullptr;
  if (!m || !r) {
    MemoryManager_Free(data);
    return;
  }
  MutexGuard lock(m->GetLock());
  if (data && size > 0) {
    r->data = static_cast<uint8_t*>(data);
    r->size = size;
    r->state = r->fetch ? kTexReqDecode : kTexReqCreate;
  } else {
    MemoryManager_Free(data);
    r->state = kTexReqFileFailed;
  }
}

// Works like the read completion but for decoded pixels, which are kept when both dimensions are
// positive and freed otherwise. No texture is made here; that is left to the next step in state
// kTexReqDecoded.
void TextureLoadManager_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId) {
  TextureLoadManager* m = g_pTextureLoadManager;
  TextureLoadRequest* r = m ? m->FindTextureRequest(requestId) : nullptr;
  if (!m || !r) {
    Image_FreePixels(pixels);
    return;
  }
  MutexGuard lock(m->GetLock());
  if (pixels && width > 0 && height > 0) {
    r->pixels = pixels;
    r->width = width;
    r->height = height;
    r->state = kTexReqDecoded;
  } else {
    Image_FreePixels(pixels);
    r->state = kTexReqDecodeFailed;
  }
}

namespace {

void OnReadDone(void* data, int size, void* user) {
  // A negative size is turned into 0 before the unsigned cast, so it ends as a failed read and not
  // as a huge length.
  TextureLoadManager_OnPageFileRead(data, size > 0 ? static_cast<uint32_t>(size) : 0, UserToId(user));
}

void OnDecodeDone(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  TextureLoadManager_OnPageDecoded(pixels, width, height, UserToId(user));
}

bool OwnsTexture(const CTexture* t) { return t && t->texture && !t->borrowed; }

// Queues the decode job matching the image's first bytes; false when it has
// no decode job here or the job could not be queued.
bool QueueDecode(const uint8_t* data, uint32_t size, int32_t id) {
  const int32_t length = static_cast<int32_t>(size);
  switch (Image_DetectFormat(data, size)) {
    case ImageFormat::PNG:
      return PNG_DecodeAsync(data, length, OnDecodeDone, IdToUser(id), -1, true);
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2:
      return QOI_DecodeAsync(data, length, OnDecodeDone, IdToUser(id), -1, true);
    case ImageFormat::GIF:
      return GIF_DecodeAsync(data, length, OnDecodeDone, IdToUser(id), -1, true);
    case ImageFormat::JPEG:
      return JPEG_DecodeAsync(data, length, OnDecodeDone, IdToUser(id), -1, true);
    default:
      return false;
  }
}

}  // namespace

// One step of a texture request (the lock is held).
void TextureLoadManager::ProcessTextureStep(TextureLoadRequest* r, bool queue) {
  // A slot taken from a table that has since been reset is gone.
  if (r->slot && r->tableGeneration != Texture_TableGeneration()) r->slot = nullptr;
  CTexture* slot = r->slot;
  auto freeData = [r] {
    MemoryManager_Free(r->data);
    r->data = nullptr;
    r->size = 0;
  };
  auto freePixels = [r] {
    FreePixelsOffFrame(r->pixels);
    r->pixels = nullptr;
  };
  // Stores the result and updates the group's status before the state becomes kTexReqFinished,
  // which is the mark Update looks for to destroy the request.
  auto finish = [r](bool result) {
    r->result = result ? 1 : 0;
    if (r->slot) Texture_UpdateGroupStatus(r->textureIndex);
    r->state = kTexReqFinished;
  };
  // A file failure is also recorded on the slot, where TextureGroup_UpdateStatus finds it and
  // marks the whole group as failed. Other failure states leave the slot alone.
  auto fail = [&](int32_t state) {
    if (slot && state == kTexReqFileFailed) slot->loadError = -1;
    r->state = state;
  };
  // Makes the slot's GPU texture from the file data (kept by the record).
  auto create = [&]() -> D3DTexture* {
    if (g_TextureDebugMessages > 0)
      g_pDebugConsole->Output("Loaded texture - %s - %d(%08x)\n", r->path ? r->path : "", static_cast<int>(r->size),
                              r->size);
    TextureInfo info;
    D3DTexture* texture = GR_Texture_CreateFromImage(r->data, static_cast<int32_t>(r->size), &info, true);
    if (!texture) {
      fail(kTexReqFileFailed);
      slot->loadError = -1;
      freeData();
      return nullptr;
    }
    r->data = nullptr;  // the record keeps the image
    r->size = 0;
    Texture_SetOwnTexture(r->textureIndex, texture);
    // The group counts as loaded as soon as its last page is resident.
    Texture_UpdateGroupStatus(r->textureIndex);
    return texture;
  };

  switch (r->state.load()) {
    // The slot is remembered together with the table generation, which is how later steps notice
    // that the table was reset and the pointer is stale.
    case kTexReqNew:
      if (Texture_Get(r->textureIndex)) {
        r->slot = Texture_Get(r->textureIndex);
        r->tableGeneration = Texture_TableGeneration();
        r->state = kTexReqStart;
      } else {
        r->state = kTexReqNoSlot;
      }
      return;
    case kTexReqStart: {
      if (r->cancel) return void(r->state = kTexReqCancelled);
      if (!slot) return void(r->state = kTexReqNoSlot);
      // A page that already has its own texture is not read again. This also ends a second request
      // for the same page early, once the first one has made the texture.
      if (OwnsTexture(slot)) return void(r->state = r->fetch ? kTexReqFetch : kTexReqDone);
      char name[kPageFileNameSize];
      TextureGroup_PageFileName(slot, name, sizeof name);
      MemoryManager_Free(r->path);
      r->path = CopyText(name);
      int size = 0;
      void* data = nullptr;
      // A file in the save area takes precedence over the bundled one of the same name. It is read
      // synchronously even for a queued request.
      if (LoadSave_SaveFileExists(name)) {
        data = LoadSave_ReadSaveFile(name, &size);
      } else if (queue) {
        // The state is set before the read starts, since the completion may run inside the call
        // and its new state must not be overwritten with kTexReqReading.
        r->state = kTexReqReading;
        if (!LoadSave_ReadBundleFileAsync(name, OnReadDone, IdToUser(r->id))) fail(kTexReqFileFailed);
        return;
      } else {
        data = LoadSave_ReadBundleFile(name, &size);
      }
      if (!data || size <= 0) {
        MemoryManager_Free(data);
        return fail(kTexReqFileFailed);
      }
      r->data = static_cast<uint8_t*>(data);
      r->size = static_cast<uint32_t>(size);
      // Decoding on a worker is for queued fetches. A request carried out at once goes to
      // kTexReqCreate even when it fetches, so it does not wait for a job.
      r->state = queue && r->fetch ? kTexReqDecode : kTexReqCreate;
      return;
    }
    case kTexReqReading:
    case kTexReqDecoding:
      return;  // the worker's completion moves it on
    case kTexReqDecode:
      if (r->cancel) return freeData(), void(r->state = kTexReqCancelled);
      if (!slot) return void(r->state = kTexReqNoSlot);
      if (OwnsTexture(slot)) return freeData(), void(r->state = r->fetch ? kTexReqFetch : kTexReqDone);
      if (!r->data) return fail(kTexReqFileFailed);
      // The state moves before the job is queued: its completion may run at once.
      r->state = kTexReqDecoding;
      if (!QueueDecode(r->data, r->size, r->id)) r->state = kTexReqCreate;
      return;
    case kTexReqCreate:
      if (r->cancel) return freeData(), void(r->state = kTexReqCancelled);
      if (!slot) return void(r->state = kTexReqNoSlot);
      if (OwnsTexture(slot)) return freeData(), void(r->state = r->fetch ? kTexReqFetch : kTexReqDone);
      if (!r->data) return fail(kTexReqFileFailed);
      if (create()) r->state = r->fetch ? kTexReqFetch : kTexReqDone;
      return;
    case kTexReqDecoded:
      if (r->cancel) return freeData(), freePixels(), void(r->state = kTexReqCancelled);
      if (!slot) return void(r->state = kTexReqNoSlot);
      if (OwnsTexture(slot)) return freeData(), freePixels(), void(r->state = kTexReqDone);
      if (!r->data) return freePixels(), fail(kTexReqFileFailed);
      if (D3DTexture* texture = create()) {
        // The pixels the worker decoded are handed to the new texture, which is why this path goes
        // to kTexReqDone and skips kTexReqFetch.
        if (r->pixels) GR_Texture_PrefetchRegion(texture, r->pixels, r->width, r->height);
        r->state = kTexReqDone;
      }
      freePixels();
      return;
    case kTexReqFetch:
      if (r->cancel) return void(r->state = kTexReqCancelled);
      // The texture may have been freed since the previous step, so ownership is tested again;
      // without a texture the request still ends as done.
      if (OwnsTexture(slot)) GR_Texture_Prefetch(slot->texture);
      r->state = kTexReqDone;
      return;
    case kTexReqDone:
    case kTexReqCancelled:
      // A cancelled request counts as a success as long as its slot still exists.
      return finish(r->slot != nullptr);
    case kTexReqNoSlot:
    case kTexReqFileFailed:
    case kTexReqDecodeFailed:
      // A failed asynchronous read sets the state from the completion, which does not touch the
      // slot, so the error is recorded here before the group's status is updated.
      if (slot && r->state == kTexReqFileFailed) slot->loadError = -1;
      return finish(false);
    default:
      return;
  }
}

// Queued, it takes one step, and true means either still under way or finished well. The first
// call also puts the request in the list, which then owns it. Otherwise it runs to the end, and
// the caller keeps the request and must destroy it.
bool TextureLoadManager::ProcessTextureRequest(TextureLoadRequest* r, bool queue) {
  if (!r) return false;
  MutexGuard lock(&m_lock);
  if (queue) {
    const bool isNew = r->state == kTexReqNew;
    ProcessTextureStep(r, true);
    // The first step goes from kTexReqNew to kTexReqStart or kTexReqNoSlot and starts no job, so
    // the request is in the list before any completion has to find it by id.
    if (isNew) m_textures.Append(r);
    return r->state == kTexReqFinished ? r->result != 0 : true;
  }
  // At once: the reads are synchronous, so nothing waits on a worker.
  for (int guard = 0; r->state != kTexReqFinished && guard < 64; ++guard) {
    if (r->state == kTexReqReading || r->state == kTexReqDecoding) break;
    ProcessTextureStep(r, false);
  }
  return r->state == kTexReqFinished && r->result != 0;
}

// ---------------------------------------------------------------------------
// [Group requests]

bool TextureLoadManager::ProcessGroupRequest(TextureGroupLoadRequest* r, bool queue) {
  if (!r) return false;
  MutexGuard lock(&m_lock);
  auto step = [&]() {
    TextureGroup* g = TextureGroup_Get(r->group);
    switch (r->state.load()) {
      case kGroupReqNew:
        if (!g) {
          r->state = kGroupReqInvalid;
          return;
        }
        for (int32_t t : g->textures) {
          if (!Texture_Get(t)) continue;
          TextureLoadRequest* page = NewTextureRequest(t, r->fetch != 0);
          ProcessTextureRequest(page, queue);
          // Queued pages now belong to the texture list and are destroyed by Update; those carried
          // out at once were not listed and are freed here.
          if (!queue) DestroyTextureRequest(page);
        }
        // Pages that were resident beforehand, or were just loaded at once, are counted here, so
        // the flags are current when the waiting state reads them.
        TextureGroup_UpdateStatus(g);
        r->state = kGroupReqWaiting;
        return;
      case kGroupReqWaiting:
        // The order decides ties: cancelling beats a failure, and a failure beats being loaded. A
        // request that does not fetch is done once the group is loaded, while a fetching one also
        // waits for the fetched flag.
        if (r->cancel) r->state = kGroupReqCancelled;
        else if (!g) r->state = kGroupReqInvalid;
        else if (g->failed) r->state = kGroupReqFailed;
        else if (g->loaded && (g->fetched || !r->fetch)) r->state = kGroupReqDone;
        return;
      case kGroupReqDone:
      case kGroupReqCancelled:
        // As with pages, a cancelled group request ends with a successful result.
        r->result = 1;
        r->state = kGroupReqFinished;
        return;
      case kGroupReqInvalid:
      case kGroupReqFailed:
        r->result = 0;
        r->state = kGroupReqFinished;
        return;
      default:
        return;
    }
  };
  if (queue) {
    const bool isNew = r->state == kGroupReqNew;
    step();
    if (isNew) m_groups.Append(r);
    return r->state == kGroupReqFinished ? r->result != 0 : true;
  }
  // At once: every page was carried out, so a group still waiting after its
  // pages is one that cannot complete (a page without a slot).
  for (int guard = 0; r->state != kGroupReqFinished && guard < 8; ++guard) {
    const int32_t before = r->state;
    step();
    if (before == kGroupReqWaiting && r->state == kGroupReqWaiting) {
      r->state = kGroupReqFailed;
    }
  }
  return r->state == kGroupReqFinished && r->result != 0;
}

// ---------------------------------------------------------------------------
// [Sprite requests]

void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks& hooks) { s_spriteHooks = hooks; }

// Returns -1 for a negative index, for missing hooks and for a sprite that does not exist;
// otherwise the hook's answer is passed on unchanged.
int32_t TextureLoadManager_FallbackSpriteTexture(int32_t sprite) {
  if (sprite < 0 || !s_spriteHooks.exists || !s_spriteHooks.firstFrameTexture) return -1;
  if (!s_spriteHooks.exists(sprite)) return -1;
  return s_spriteHooks.firstFrameTexture(sprite);
}

// A request in state 0 joins the sprite list here, and Update destroys it after its last state.
// The caller must not free it afterwards.
void TextureLoadManager::AddSpriteRequest(SpriteLoadRequest* r) {
  if (!r) return;
  MutexGuard lock(&m_lock);
  ProcessSpriteRequest(r, true);
}

// Sets a flag and leaves the requests in the list, because image handlers or jobs may still be
// working on them. ProcessSpriteRequest checks the flag at states 2, 4 and 6, before it calls on
// the sprite layer again.
void TextureLoadManager::MarkSpriteRequestsOrphaned(int32_t spriteIndex) {
  MutexGuard lock(&m_lock);
  for (SpriteLoadRequest* r = m_sprites.first; r; r = r->next)
    if (r->spriteIndex == spriteIndex) r->spriteGone = 1;
}

// States 1, 3 and 5 wait for others to move them on; 2, 4 and 6 read pages, decode them and build
// the sprite. From there 7 is success, 8 a vanished sprite, 9 cancelled, and 12 to 15 are failures
// that pass through 10. State 11 is the end, at which Update destroys the request.
bool TextureLoadManager::ProcessSpriteRequest(SpriteLoadRequest* r, bool queue) {
  if (!r) return false;
  MutexGuard lock(&m_lock);
  auto post = [r](int32_t status) {
    if (s_spriteHooks.post) s_spriteHooks.post(r, status);
  };
  switch (r->state.load()) {
    case 0:
      r->state = 1;
      if (queue) m_sprites.Append(r);
      return true;
    case 1:
    case 3:
    case 5:
      return true;  // waiting for the image handlers or jobs
    case 2:
      // A parsed skeleton's page files: read by the sprite layer's jobs,
      // which then set 4 (prefetching: the pages are decoded first) or 6.
      if (r->cancel) r->state = 9;
      else if (r->spriteGone) r->state = 8;
      else if (!r->skeleton || !s_spriteHooks.skeletonPages) r->state = 12;
      else r->state = s_spriteHooks.skeletonPages(r);
      return true;
    case 4:
      // The read page files go to decode jobs, whose last completion sets 6
      // (or 14 when a page could not be decoded).
      if (r->cancel) r->state = 9;
      else if (r->spriteGone) r->state = 8;
      else if (!r->skeleton || !s_spriteHooks.skeletonDecode) r->state = 12;
      else r->state = s_spriteHooks.skeletonDecode(r);
      return true;
    case 6:
      // Cancelling is tested before the vanished sprite, and it matters: state 9 ends without a
      // post, while state 8 posts -2.
      if (r->cancel) {
        r->state = 9;
      } else if (r->spriteGone) {
        r->state = 8;
      } else if (!s_spriteHooks.exists || !s_spriteHooks.exists(r->spriteIndex)) {
        r->state = 12;
      } else {
        // Without a completion hook the sprite counts as not built and the request fails with
        // state 15.
        const bool built = s_spriteHooks.complete && s_spriteHooks.complete(r->spriteIndex, r);
        r->state = built ? 7 : 15;
      }
      return true;
    case 7:
      post(0);
      r->succeeded = 1;
      r->state = 11;
      return true;
    case 8:
      post(-2);
      r->state = 11;
      return false;
    case 9:
    case 10:
      r->state = 11;
      return false;
    case 12:
    case 13:
    case 14:
    case 15:
      // The status follows from the state, so it is worked out before the state changes: 12 posts
      // -3, 13 posts -4, 14 posts -5 and 15 posts -6.
      post(-3 - (r->state - 12));
      r->state = 10;
      return false;
    default:
      return r->succeeded != 0;
  }
}

// ---------------------------------------------------------------------------
// [Manager]

TextureLoadManager::~TextureLoadManager() {
  MutexGuard lock(&m_lock);
  // Requests waiting on a worker stay: the worker's completion looks them up
  // by id and finds nothing once they are unlinked, so it frees its own result.
  while (TextureLoadRequest* r = m_textures.first) {
    m_textures.Unlink(r);
    // A decode job may still be reading the request's file data, so destroying the request here
    // would free memory under it.
    if (r->state != kTexReqReading && r->state != kTexReqDecoding) DestroyTextureRequest(r);
  }
  while (TextureGroupLoadRequest* r = m_groups.first) {
    m_groups.Unlink(r);
    delete r;
  }
  while (SpriteLoadRequest* r = m_sprites.first) {
    m_sprites.Unlink(r);
    DestroySpriteRequest(r);
  }
}

// Must run before any other method, since they take m_lock.
void TextureLoadManager::Init() {
  m_lock.Init("TextureLoadMutex");
  m_initialised = 1;
}

// Returns true at once for default groups and for groups already in the wanted state, and false
// while a matching request is pending. Queued, true means the request was accepted, not that the
// group is loaded. Otherwise the answer is the group's real state after the attempt.
bool TextureLoadManager::LoadGroup(int32_t group, bool fetch, bool queue) {
  TextureGroup* g = TextureGroup_Get(group);
  if (!g) {
    g_pDebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->type == kTextureGroupDefault) {
    g_pDebugConsole->Output(
        "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of "
        "type Default\n",
        g->name);
    return true;
  }
  // A loaded group that is not fetched goes on when fetch is set; its pages then skip the read and
  // go straight to kTexReqFetch.
  if (g->loaded && (g->fetched || !fetch)) return true;
  {
    MutexGuard lock(&m_lock);
    // A pending plain load does not block a fetching one, because the search with fetch set
    // ignores it.
    if (FindGroupRequest(group, fetch)) return false;
  }
  TextureGroupLoadRequest* r = NewGroupRequest(group, fetch);
  const bool result = ProcessGroupRequest(r, queue);
  if (queue) return result;
  // Carried out at once, the request was not put in the list, so it is deleted here.
  delete r;
  return g->loaded && (g->fetched || !fetch);
}

// Refuses default groups. For others it cancels pending work, frees the pages and recomputes the
// flags, which lets a later LoadGroup start again.
bool TextureLoadManager::UnloadGroup(int32_t group) {
  TextureGroup* g = TextureGroup_Get(group);
  if (!g) {
    g_pDebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->type == kTextureGroupDefault) {
    g_pDebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                            g->name);
    return false;
  }
  {
    // Requests are cancelled before the pages are freed; a page request left running could
    // otherwise create its texture again after the unload.
    MutexGuard lock(&m_lock);
    for (TextureGroupLoadRequest* r = m_groups.first; r; r = r->next)
      if (r->group == group) CancelGroupRequest(r, true);
  }
  VertexBuilder_Flush();
  for (int32_t t : g->textures) {
    const CTexture* slot = Texture_Get(t);
    if (!slot || slot->pageNumber < 0 || static_cast<size_t>(slot->pageNumber) >= g_PageTextures.size()) continue;
    Texture_Free(g_PageTextures[static_cast<size_t>(slot->pageNumber)].slot);
  }
  // Without this the group would still be marked as loaded, and LoadGroup would return early
  // without loading anything.
  TextureGroup_UpdateStatus(g);
  return true;
}

// Sets flags and removes nothing; the requests end when their next steps see the flag. With
// cascade, all listed requests for the group's textures are cancelled, including those that some
// other call started.
void TextureLoadManager::CancelGroupRequest(TextureGroupLoadRequest* r, bool cascade) {
  if (!r) return;
  MutexGuard lock(&m_lock);
  r->cancel = 1;
  if (!cascade) return;
  if (const TextureGroup* g = TextureGroup_Get(r->group))
    for (int32_t t : g->textures)
      for (TextureLoadRequest* q = m_textures.first; q; q = q->next)
        if (q->textureIndex == t) q->cancel = 1;
}

void TextureLoadManager::CancelGroupRequests(int32_t group, bool cascade) {
  MutexGuard lock(&m_lock);
  for (TextureGroupLoadRequest* r = m_groups.first; r; r = r->next)
    if (r->group == group) CancelGroupRequest(r, cascade);
}

// Cancels the requests of one slot and, with cascade, those of its group. The group is cancelled
// without cascade, so its other pages go on loading.
void TextureLoadManager::CancelTextureRequests(int32_t slot, bool cascade) {
  MutexGuard lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.first; r; r = r->next)
    if (r->textureIndex == slot) r->cancel = 1;
  if (!cascade) return;
  if (const CTexture* t = Texture_Get(slot)) CancelGroupRequests(t->groupIndex, false);
}

// Runs once per service call. Textures come before groups, so a group request sees the pages that
// became resident in the same pass.
void TextureLoadManager::Update() {
  MutexGuard lock(&m_lock);
  const auto start = std::chrono::steady_clock::now();
  // A budget of 0 or less means no limit. The time is checked between requests, so one slow
  // texture can still run past it.
  auto overBudget = [&] {
    return m_frameBudgetMicroseconds > 0 &&
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() >
               m_frameBudgetMicroseconds;
  };
  // The next request is taken first, so retiring one does not disturb the walk.
  for (TextureLoadRequest *r = m_textures.first, *next = nullptr; r; r = next) {
    next = r->next;
    const int32_t state = r->state;
    const bool makesTexture = state == kTexReqCreate || state == kTexReqDecoded || state == kTexReqFetch;
    // Past the budget, requests about to create or fetch a texture wait for a later call, while
    // the other states still advance. With a budget of 2000, creation stops once more than 2000
    // microseconds have gone by, but reads and decodes are still started.
    if (makesTexture && overBudget()) continue;
    ProcessTextureRequest(r, true);
    if (r->state == kTexReqFinished) {
      m_textures.Unlink(r);
      DestroyTextureRequest(r);
    }
  }
  for (SpriteLoadRequest *r = m_sprites.first, *next = nullptr; r; r = next) {
    next = r->next;
    ProcessSpriteRequest(r, true);
    if (r->state == 11) {
      m_sprites.Unlink(r);
      DestroySpriteRequest(r);
    }
  }
  for (TextureGroupLoadRequest *r = m_groups.first, *next = nullptr; r; r = next) {
    next = r->next;
    ProcessGroupRequest(r, true);
    if (r->state == kGroupReqFinished) {
      m_groups.Unlink(r);
      delete r;
    }
  }
}

void TextureLoadManager_Start() {
  if (!g_pTextureLoadManager) g_pTextureLoadManager = new TextureLoadManager;
  g_pTextureLoadManager->Init();
}

void TextureLoadManager_Update() {
  if (g_pTextureLoadManager) g_pTextureLoadManager->Update();
}

void TextureLoadManager_Shutdown() {
  delete g_pTextureLoadManager;
  // Cleared so that completions arriving later see no manager and free their own results.
  g_pTextureLoadManager = nullptr;
}
