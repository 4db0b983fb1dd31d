// Texture slots, page entries and their handles, embedded images and the
// drawing fetch (see Draw_Texture.h).
//
// Sections: [Table] slots and their creation; [Borrowers] lent fallbacks;
// [Handles] the registry of live page entries; [Fetch] Texture_EnsureLoaded,
// Texture_GetForDraw and the sizes; [Embedded] the "EMBI" chunk.
#include "Draw/Draw_Texture.h"

#include <cstring>
#include <map>
#include <unordered_map>

#include "Base/Base_Console.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "MemoryManager/MemoryManager.h"

// Owns the table of texture slots and settles, when a slot is asked for, whether its GPU texture
// is there, has to be loaded or is stood in for by a fallback. Texture_GetForDraw returns ready
// slots at once; otherwise Texture_EnsureLoaded hands a request to the load manager, and if that
// yields nothing the slot borrows another slot's texture. The borrowed flag and s_borrowerCount
// tell lent textures from owned ones, so that only the owner frees. A separate registry gives page
// entries numeric handles, and a script value may be a slot index or such a handle.
CTexture** g_Textures = nullptr;
int32_t g_TextureCount = 0;
std::vector<TexturePageRecord> g_PageTextures;
std::vector<EmbeddedImage> g_EmbeddedImages;

namespace {

// Never destroyed: records still in the table at exit stay reachable rather
// than being orphaned by the vector's destructor.
std::vector<CTexture*>& s_table = *new std::vector<CTexture*>;
// Slots whose texture is a lent fallback; when 0 no walk is needed on free.
int32_t s_borrowerCount = 0;
// Rises with each Texture_ResetTable, so code that keeps slot indexes or CTexture pointers can
// compare it and see that they are out of date.
uint32_t s_generation = 0;
// Read when a render target is created, so a change affects later targets and not those already
// made.
bool s_surfaceDepthBuffers = true;
// Points into g_EmbeddedImages, so it has to be cleared whenever that vector is replaced or
// emptied.
const EmbeddedImage* s_fallbackImage = nullptr;

// g_Textures is the vector's own storage, which can move as it grows, so this must follow each
// change of the table's size. The records are allocated one by one, so a CTexture pointer survives
// growth.
void SyncTable() {
  g_Textures = s_table.empty() ? nullptr : s_table.data();
  g_TextureCount = static_cast<int32_t>(s_table.size());
}

// After clearing, 0 would name page 0 and group 0, so these two indexes get -1. The memset is
// valid only while CTexture holds plain data.
void ResetRecord(CTexture* t) {
  std::memset(t, 0, sizeof *t);
  t->pageNumber = -1;
  t->groupIndex = -1;
}

// The GPU texture layer reports first builds and releases: the group's
// status follows its pages, and the texture debug level logs them.
void OnGPUTextureBuilt(D3DTexture* texture, bool built) {
  if (!texture) return;
  // textureIndex is the way back from a GPU texture to its slot. It is set wherever a slot takes a
  // texture of its own, and a texture without a live slot is passed over by the call.
  Texture_UpdateGroupStatus(texture->textureIndex);
  if (g_TextureDebugMessages != 0) {
    if (built) {
      Texture_LogUnpacked(texture);
    } else {
      Texture_LogFlushed(texture);
    }
  }
}

// Texture_AllocSlot calls this first, so the handler is in place before the first slot exists.
void InstallBuildHandler() {
  static bool s_installed = false;
  if (s_installed) return;
  s_installed = true;
  GR_Texture_SetBuildHandler(OnGPUTextureBuilt);
}

// Fills sizes and reciprocals from a GPU texture record of the slot.
void TakeSizes(CTexture* t, const D3DTexture* texture) {
  t->width = static_cast<int16_t>(texture->width);
  t->height = static_cast<int16_t>(texture->height);
  t->gpuWidth = t->width;
  t->gpuHeight = t->height;
  // The reciprocal turns texels into coordinates from 0 to 1 by a multiplication: a width of 256
  // gives 0.00390625. A size of 0 takes 1 instead of dividing by zero.
  t->invGpuWidth = texture->width > 0 ? 1.0f / static_cast<float>(texture->width) : 1.0f;
  t->invGpuHeight = texture->height > 0 ? 1.0f / static_cast<float>(texture->height) : 1.0f;
}

int32_t BytesPerPixelOf(int32_t format) {
  switch (format) {
    case eSurfaceFormat_RGBA8:
    case eSurfaceFormat_R32F:
      return 4;
    case eSurfaceFormat_R16F:
    case eSurfaceFormat_RGBA4:
    case eSurfaceFormat_RG8:
      return 2;
    case eSurfaceFormat_RGBA16F:
      return 8;
    case eSurfaceFormat_RGBA32F:
      return 16;
    // eSurfaceFormat_R8 has no case of its own; its 1 byte comes from here, as for an unknown
    // code.
    default:
      return 1;
  }
}

// A GPU texture record over a stored image. The record frees an image that
// does not lie in the loaded data file, so such an image is handed over as a
// copy of its own and the caller's memory stays the caller's.
D3DTexture* RecordFromImage(const void* image, uint32_t size, bool applyGlobalScale) {
  // The upper limit is the largest int32_t, because the size is cast to one for the GPU texture
  // layer.
  if (!image || size == 0 || size > 0x7fffffffu) return nullptr;
  const void* given = image;
  void* copy = nullptr;
  if (!WAD_Contains(image)) {
    copy = MemoryManager_Alloc(size, __FILE__, __LINE__, false);
    std::memcpy(copy, image, size);
    given = copy;
  }
  TextureInfo info;
  D3DTexture* texture = GR_Texture_CreateFromImage(given, static_cast<int32_t>(size), &info, applyGlobalScale);
  // The record takes over the copy only when it is made, so on failure the copy is still this
  // function's to free.
  if (!texture) MemoryManager_Free(copy);
  return texture;
}

// A slot made around a GPU texture record (null: -1, nothing allocated).
int32_t SlotFor(D3DTexture* texture) {
  if (!texture) return -1;
  const int32_t index = Texture_AllocSlot();
  CTexture* t = s_table[static_cast<size_t>(index)];
  t->inUse = 1;
  t->borrowed = 0;
  t->texture = texture;
  Texture_Refresh(t);
  // Without this link, build reports and Texture_ForgetNative could not find the slot from the GPU
  // texture.
  texture->textureIndex = index;
  TakeSizes(t, texture);
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// [Table]

int32_t Texture_AllocSlot() {
  InstallBuildHandler();
  // The lowest free slot is reused before the table grows: with slots 0 to 4 and slot 2 free, the
  // result is 2. The slot is not marked here, so the caller must set inUse before the next
  // allocation, or the same index is handed out twice.
  for (size_t i = 0; i < s_table.size(); ++i) {
    if (!s_table[i]->inUse) {
      ResetRecord(s_table[i]);
      return static_cast<int32_t>(i);
    }
  }
  CTexture* t = new CTexture;
  ResetRecord(t);
  s_table.push_back(t);
  SyncTable();
  return g_TextureCount - 1;
}

int32_t Texture_CreateFromPageImage(const uint8_t* image, uint32_t size, bool applyGlobalScale) {
  const int32_t index = Texture_AllocSlot();
  CTexture* t = s_table[static_cast<size_t>(index)];
  // The slot is taken before the image is tried and is kept if that fails, so a page gets an index
  // either way. The other creators return -1 and take no slot when the record cannot be made.
  t->inUse = 1;
  D3DTexture* texture = RecordFromImage(image, size, applyGlobalScale);
  if (texture) {
    t->texture = texture;
    Texture_Refresh(t);
    texture->textureIndex = index;
    TakeSizes(t, texture);
  } else {
    // Stored outside the data file, or of no page image format: the page
    // loader gives it the record's size.
    t->width = t->height = t->gpuWidth = t->gpuHeight = 1;
    t->invGpuWidth = t->invGpuHeight = 1.0f;
  }
  return index;
}

int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, uint32_t size, int32_t format) {
  if (width <= 0 || height <= 0 || !pixels) return -1;
  // The byte count decides how the data is read. 64 x 64 pixels of RGBA8 make 16384 bytes, so a
  // size of 16384 means raw pixels. Any other size is tried as a stored image, and the slot then
  // takes its size from that image, not from width and height.
  const uint64_t raw = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                       static_cast<uint64_t>(BytesPerPixelOf(format));
  D3DTexture* texture = nullptr;
  if (raw == size) {
    TextureInfo info;
    texture = GR_Texture_CreateFromPixels(pixels, static_cast<int32_t>(size), width, height, &info, format);
  } else {
    return Texture_CreateFromImage(pixels, size);
  }
  const int32_t index = SlotFor(texture);
  if (index >= 0) {
    CTexture* t = s_table[static_cast<size_t>(index)];
    // SlotFor filled every size from the GPU record. The image size goes back to what was asked
    // for, while gpuWidth and the reciprocals stay with the record; UVSize works from that
    // difference.
    t->width = static_cast<int16_t>(width);
    t->height = static_cast<int16_t>(height);
  }
  return index;
}

int32_t Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alphas) {
  if (width <= 0 || height <= 0 || !alphas) return -1;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint32_t> pixels(n);
  // Each pixel is white with the given alpha on top: an alpha of 0x80 gives 0x80FFFFFF. The shape
  // is carried by the alpha alone.
  for (size_t i = 0; i < n; ++i) pixels[i] = (static_cast<uint32_t>(alphas[i]) << 24) | 0xFFFFFFu;
  const int32_t index = Texture_Create(width, height, false, 0, eSurfaceFormat_RGBA8);
  if (index < 0) return -1;
  CTexture* t = Texture_GetForDraw(index, false, false, false, true);
  // The borrowed test keeps the upload from overwriting a fallback that other slots may show. A
  // failure at this point frees the slot made above.
  if (!t || !t->texture || t->borrowed ||
      !Graphics::CopySurface(t->texture, width, height, pixels.data(), static_cast<int32_t>(n * 4),
                             eSurfaceFormat_RGBA8)) {
    Texture_Free(index);
    return -1;
  }
  return index;
}

int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  if (!bitmap) return -1;
  int32_t bytes = 0;
  const uint32_t* pixels = bitmap->GetPixels(&bytes);
  if (!pixels || bytes <= 0) return -1;
  return Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), pixels, static_cast<uint32_t>(bytes),
                                  eSurfaceFormat_RGBA8);
}

// A slot for a new empty record of that size, the slot's size set; -1 when
// the record or the slot cannot be made.
static int32_t SlotForNewRecord(int32_t width, int32_t height, uint32_t creation, int32_t format) {
  D3DTexture* texture = GR_Texture_CreateRecord(width, height, 0, creation, format);
  const int32_t index = SlotFor(texture);
  if (index >= 0) {
    CTexture* t = s_table[static_cast<size_t>(index)];
    t->width = static_cast<int16_t>(width);
    t->height = static_cast<int16_t>(height);
  }
  return index;
}

int32_t Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, uint32_t extraFlags,
                                   int32_t format) {
  if (width <= 0 || height <= 0 || width > kTextureAbsoluteMaxSize || height > kTextureAbsoluteMaxSize) return -1;
  // Moves the caller's flags up by three bits, so 1 becomes 8, before the render-target and depth
  // bits are added.
  uint32_t creation = extraFlags * 8;
  if (renderTarget) {
    creation |= kD3DCreate_RenderTarget;
    if (s_surfaceDepthBuffers) creation |= kD3DCreate_DepthBuffer;
  }
  return SlotForNewRecord(width, height, creation, format);
}

void Texture_SetSurfaceDepthBuffers(bool on) { s_surfaceDepthBuffers = on; }

int32_t Texture_CreateFromImage(const void* image, uint32_t size) { return SlotFor(RecordFromImage(image, size, true)); }

int32_t Texture_Create(int32_t width, int32_t height, bool mipmaps, uint32_t flags, int32_t format) {
  if (width <= 0 || height <= 0 || width > kTextureAbsoluteMaxSize || height > kTextureAbsoluteMaxSize) return -1;
  // The render-target bit is taken out of the caller's flags, so this call cannot make a render
  // target; Texture_CreateRenderTarget does that.
  uint32_t creation = flags & ~static_cast<uint32_t>(kD3DCreate_RenderTarget);
  if (mipmaps) creation |= kD3DCreate_WantsMips;
  return SlotForNewRecord(width, height, creation, format);
}

void Texture_Free(int32_t index) {
  CTexture* t = Texture_Get(index);
  if (!t) return;
  if (t->texture) {
    if (t->borrowed) {
      // A lent texture belongs to another slot, so there is nothing to free, only one borrower
      // fewer.
      --s_borrowerCount;
    } else {
      D3DTexture* texture = t->texture;
      t->texture = nullptr;
      // Slots that show this texture as a fallback must let go before it is freed, or they would
      // keep a pointer to freed memory.
      Texture_ForgetBorrowers(texture);
      GR_Texture_Free(texture);
    }
  }
  t->texture = nullptr;
  t->borrowed = 0;
  Texture_Refresh(t);
  // One missing page makes the group incomplete. With loaded left set, Texture_EnsureLoaded would
  // answer true for a dynamic group and make no request.
  if (TextureGroup* g = TextureGroup_Get(t->groupIndex)) g->loaded = g->fetched = 0;
  // A slot that belongs to a page stays in use, so its index remains valid and the page can be
  // loaded again. Other slots become free for Texture_AllocSlot.
  if (t->pageNumber == -1) t->inUse = 0;
}

void Texture_FreeAll() {
  for (int32_t i = 0; i < static_cast<int32_t>(s_table.size()); ++i) {
    s_table[static_cast<size_t>(i)]->pageNumber = -1;  // page slots go too
    Texture_Free(i);
  }
  Texture_ResetTable();
}

void Texture_FlushAll(bool force) {
  // Walks the GPU textures, not the slots, and passes over those flagged kD3DTex_Keep unless
  // forced. The next pointer is read after the flush, so a flush must leave the texture in the
  // list.
  for (D3DTexture* t = g_TextureList; t; t = t->next)
    if (force || (t->flags & kD3DTex_Keep) == 0) GR_Texture_Flush(t);
}

void Texture_ResetTable() {
  // Deletes the slot records but not the GPU textures they point to; Texture_FreeAll frees those
  // before it calls this.
  for (CTexture* t : s_table) delete t;
  s_table.clear();
  s_table.shrink_to_fit();
  s_borrowerCount = 0;
  ++s_generation;
  SyncTable();
}

uint32_t Texture_TableGeneration() { return s_generation; }

CTexture* Texture_Get(int32_t index) {
  if (index < 0 || index >= g_TextureCount) return nullptr;
  CTexture* t = g_Textures[index];
  return t->inUse ? t : nullptr;
}

void Texture_SetOwnTexture(int32_t index, D3DTexture* texture) {
  CTexture* t = Texture_Get(index);
  if (!t || !texture) return;
  // A slot that showed a fallback stops being a borrower. Without the decrement the count would
  // not return to 0, and later frees would walk the table for nothing.
  if (t->borrowed) --s_borrowerCount;
  t->borrowed = 0;
  t->texture = texture;
  Texture_Refresh(t);
  texture->textureIndex = index;
  TakeSizes(t, texture);
}

void Texture_UpdateGroupStatus(int32_t index) {
  const CTexture* t = Texture_Get(index);
  if (!t) return;
  if (TextureGroup* g = TextureGroup_Get(t->groupIndex)) TextureGroup_UpdateStatus(g);
}

// ---------------------------------------------------------------------------
// [Borrowers]

void Texture_ForgetBorrowers(const D3DTexture* texture) {
  if (!texture || s_borrowerCount == 0) return;
  for (CTexture* t : s_table) {
    if (t->borrowed && t->texture == texture) {
      t->texture = nullptr;
      t->borrowed = 0;
      Texture_Refresh(t);
      --s_borrowerCount;
    }
  }
}

void Texture_ForgetNative(const D3DTexture* texture) {
  if (!texture) return;
  Texture_ForgetBorrowers(texture);
  // The slot lets go only if it still owns this very texture. It may hold another by now, or a
  // lent one, which the call above has dealt with.
  if (CTexture* slot = Texture_Get(texture->textureIndex); slot && slot->texture == texture && !slot->borrowed) {
    slot->texture = nullptr;
    Texture_Refresh(slot);
  }
}

namespace {

// Lends slot `to` the GPU texture of slot `from` when `from` owns one.
bool Lend(CTexture* to, int32_t from) {
  const CTexture* lender = Texture_Get(from);
  // Only an owner may lend. Refusing a borrowed texture keeps loans one step deep, so one pass
  // over the table finds every slot that shows a given texture.
  if (!lender || !lender->texture || lender->borrowed || lender == to) return false;
  // The count is of borrowing slots, not of loans, so a slot that moves from one fallback to
  // another is not counted twice.
  if (!to->borrowed) ++s_borrowerCount;
  to->texture = lender->texture;
  to->borrowed = 1;
  Texture_Refresh(to);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// [Handles]

namespace {

// The same pairs are held once for each direction, so an insert or erase has to touch both maps.
// The next handle only rises, even across TextureEntry_ClearRegistry, so an old handle does not
// come to mean another entry.
struct EntryRegistry {
  std::map<const TexturePageEntry*, TextureHandle> byEntry;  // ordered: ranges go at once
  std::unordered_map<TextureHandle, const TexturePageEntry*> byHandle;
  TextureHandle next = kTextureEntryHandleBase;
};

EntryRegistry& Registry() {
  static EntryRegistry r;
  return r;
}

}  // namespace

const TexturePageEntry* TexturePageEntry_At(const GameImage& image, uint32_t fileOffset) {
  // Offset 0 and odd offsets give no entry, and the whole entry has to fit in the file. The result
  // points into the image itself, so it is good only while the image stays loaded.
  if (fileOffset == 0 || (fileOffset & 1) != 0 || !image.Has(fileOffset, sizeof(TexturePageEntry))) return nullptr;
  return reinterpret_cast<const TexturePageEntry*>(image.Base() + fileOffset);
}

bool TexturePageEntry_IsListed(const GameImage& image, uint32_t fileOffset) {
  return image.ListsOffset("TPAG", fileOffset);
}

TextureHandle TextureEntry_Register(const TexturePageEntry* entry) {
  if (!entry) return kNoTexture;
  EntryRegistry& r = Registry();
  // An entry already present is left alone, so registering it twice returns the first handle and
  // uses up no new number.
  auto [it, added] = r.byEntry.emplace(entry, r.next);
  if (!added) return it->second;
  r.byHandle.emplace(r.next, entry);
  return r.next++;
}

void TextureEntry_Unregister(const TexturePageEntry* entry) {
  EntryRegistry& r = Registry();
  auto it = r.byEntry.find(entry);
  if (it == r.byEntry.end()) return;
  r.byHandle.erase(it->second);
  r.byEntry.erase(it);
}

void TextureEntry_UnregisterRange(const void* begin, const void* end) {
  EntryRegistry& r = Registry();
  const auto* b = static_cast<const TexturePageEntry*>(begin);
  const auto* e = static_cast<const TexturePageEntry*>(end);
  // The map is ordered by address, so the range is one run that starts at the first entry not
  // before begin. The entry at end stays, and erase supplies the next iterator because the erased
  // one is no longer valid.
  auto it = r.byEntry.lower_bound(b);
  while (it != r.byEntry.end() && std::less<const TexturePageEntry*>()(it->first, e)) {
    r.byHandle.erase(it->second);
    it = r.byEntry.erase(it);
  }
}

const TexturePageEntry* TextureEntry_FromHandle(TextureHandle handle) {
  if (handle < kTextureEntryHandleBase) return nullptr;
  const EntryRegistry& r = Registry();
  auto it = r.byHandle.find(handle);
  return it == r.byHandle.end() ? nullptr : it->second;
}

TextureHandle TextureEntry_HandleOf(const TexturePageEntry* entry) {
  const EntryRegistry& r = Registry();
  auto it = r.byEntry.find(entry);
  return it == r.byEntry.end() ? kNoTexture : it->second;
}

int32_t TextureEntry_RegisteredCount() { return static_cast<int32_t>(Registry().byEntry.size()); }

void TextureEntry_ClearRegistry() {
  EntryRegistry& r = Registry();
  r.byEntry.clear();
  r.byHandle.clear();
}

int32_t Texture_SlotOfHandle(TextureHandle handle) {
  // A number below the table size is returned as a slot without asking whether that slot is in
  // use. Anything else has to be a registered page entry, whose page slot is the answer.
  if (handle >= 0 && handle < g_TextureCount) return static_cast<int32_t>(handle);
  if (const TexturePageEntry* e = TextureEntry_FromHandle(handle)) return e->texture;
  return -1;
}

// ---------------------------------------------------------------------------
// [Fetch]

namespace {

// Hands a request to the manager: queued, or carried out at once and discarded.
template <class Request, class Process, class Destroy>
void Submit(TextureLoadManager* m, Request* r, bool synchronous, Process process, Destroy destroy) {
  // A queued request is left to the manager and must not be touched here again. One carried out at
  // once is finished when process returns, so it is destroyed on the spot.
  const bool queue = !synchronous && m->m_asynchronous;
  process(r, queue);
  if (!queue) destroy(r);
}

}  // namespace

// True means that the caller may go on, not that a texture is there: with acceptPending a slot
// still waiting counts, and a loaded dynamic group answers for its pages. The stricter test is
// ready, a texture the slot owns.
bool Texture_EnsureLoaded(int32_t index, bool acceptPending, bool force, bool synchronous, bool viaGroup) {
  CTexture* t = Texture_Get(index);
  if (!t) return false;
  bool ready = t->texture && !t->borrowed;
  TextureLoadManager* m = g_pTextureLoadManager;
  const bool implicit = !m || m->m_implicit;
  // In explicit mode only engine-internal groups load on demand.
  if (!force && !t->internalGroup && !implicit) return acceptPending || ready;
  // Without a manager nothing can be loaded, so the slot's present state is the whole answer, even
  // when forced.
  if (!m) return ready;

  TextureGroup* g = TextureGroup_Get(t->groupIndex);
  if (viaGroup && g && g->type == kTextureGroupDynamic) {
    if (g->loaded) return true;
    {
      MutexGuard lock(m->GetLock());
      // A request already on its way is not made a second time. The lock covers only this search
      // and is released before the new request is made.
      TextureGroupLoadRequest* existing = m->FindGroupRequest(t->groupIndex, true);
      if (existing && existing->id >= 0) return acceptPending || ready;
    }
    TextureGroupLoadRequest* r = m->NewGroupRequest(t->groupIndex, true);
    Submit(
        m, r, synchronous, [m](TextureGroupLoadRequest* q, bool queue) { m->ProcessGroupRequest(q, queue); },
        [](TextureGroupLoadRequest* q) { delete q; });
    // A request carried out at once may have filled the slot, so the value from the start is
    // worked out again.
    ready = t->texture && !t->borrowed;
    return acceptPending || ready;
  }
  if (ready) return true;
  {
    MutexGuard lock(m->GetLock());
    TextureLoadRequest* existing = m->FindTextureRequestForSlot(index, true);
    if (existing && existing->id >= 0) return acceptPending || ready;
  }
  TextureLoadRequest* r = m->NewTextureRequest(index, true);
  Submit(
      m, r, synchronous, [m](TextureLoadRequest* q, bool queue) { m->ProcessTextureRequest(q, queue); },
      [](TextureLoadRequest* q) { TextureLoadManager::DestroyTextureRequest(q); });
  ready = t->texture && !t->borrowed;
  return acceptPending || ready;
}

CTexture* Texture_GetForDraw(int32_t index, bool acceptPending, bool force, bool synchronous, bool viaGroup) {
  if (index < 0 || index >= g_TextureCount) return nullptr;
  CTexture* t = g_Textures[index];
  if (!t->inUse) return nullptr;
  // Resident and outside the groups loaded on demand: the common case.
  if (t->drawReady) return t;
  if (Texture_EnsureLoaded(index, acceptPending, force, synchronous, viaGroup)) return t;
  // Reached when the load call reported failure although the slot owns a texture. That texture can
  // be used, so the state is logged and no fallback is needed.
  if (t->texture && !t->borrowed) {
    g_pDebugConsole->Output("State error for texture %d\n", index);
    return t;
  }
  TextureLoadManager* m = g_pTextureLoadManager;
  // The fallback sprite's first frame, then the embedded fallback image.
  if (m && m->m_fallbackSprite >= 0) {
    const int32_t lender = TextureLoadManager_FallbackSpriteTexture(m->m_fallbackSprite);
    // The lender is loaded by force, outside its group, and through Texture_EnsureLoaded, so a
    // missing fallback does not look for a fallback of its own. A pending lender may pass this
    // call because Lend then refuses a slot that has no texture yet.
    if (lender >= 0 && Texture_EnsureLoaded(lender, true, true, false, false) && Lend(t, lender)) return t;
  }
  if (s_fallbackImage && s_fallbackImage->entry) {
    const int32_t lender = s_fallbackImage->entry->texture;
    if (Texture_EnsureLoaded(lender, false, true, false, false) && Lend(t, lender)) return t;
  }
  return nullptr;
}

D3DTexture* Texture_GetNativeTexture(int32_t index) {
  CTexture* t = Texture_GetForDraw(index, false, false, false, true);
  // A lent fallback counts as no texture here, since callers that read, write or render to the
  // result would be working on another slot's image.
  return t && !t->borrowed ? t->texture : nullptr;
}

void Texture_Preload(int32_t index) {
  // Pending is not accepted, so a page still in the queue is left alone and nothing is preloaded
  // for it in this call.
  if (!Texture_EnsureLoaded(index, false, false, false, true)) return;
  CTexture* t = Texture_GetForDraw(index, false, true, false, true);
  if (t && t->texture && !t->borrowed) GR_Texture_Preload(t->texture);
}

CTexture* Texture_Touch(int32_t index) { return Texture_GetForDraw(index, false, false, false, true); }

namespace {

float UVSize(TextureHandle handle, bool width) {
  // The answer is 1, the full extent, for every handle that cannot be resolved to a slot.
  if (handle == kNoTexture) return 1.0f;
  int32_t slot = -1;
  if (handle >= 0 && handle < g_TextureCount) {
    slot = static_cast<int32_t>(handle);
    if (!Texture_EnsureLoaded(slot, true, false, false, true)) return 1.0f;
  } else {
    const TexturePageEntry* e = TextureEntry_FromHandle(handle);
    if (!e) return 1.0f;
    slot = e->texture;
    Texture_EnsureLoaded(slot, true, false, false, true);
  }
  const CTexture* t = Texture_GetForDraw(slot, true, false, false, true);
  if (!t) return 1.0f;
  // The share of the GPU texture that the image covers: 100 texels on a width of 128 give 100 *
  // 0.0078125 = 0.78125.
  return width ? static_cast<float>(t->width) * t->invGpuWidth : static_cast<float>(t->height) * t->invGpuHeight;
}

}  // namespace

float Texture_GetUVWidth(TextureHandle handle) { return UVSize(handle, true); }
float Texture_GetUVHeight(TextureHandle handle) { return UVSize(handle, false); }

// ---------------------------------------------------------------------------
// [Embedded]

bool EmbeddedImages_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  uint32_t version = 0, count = 0;
  if (!r.U32(0, &version, "embedded image version")) return false;
  if (version != 1) {
    g_pDebugConsole->Output("Embedded images of version %u ignored\n", version);
    return false;
  }
  if (!r.Count(4, &count, 8, "embedded image table")) return false;
  // The list is built aside and moved into place at the end, so a bad entry leaves the earlier
  // images and the fallback as they were.
  std::vector<EmbeddedImage> images;
  images.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The rows follow the version and the count, 4 bytes each, and hold a name at +0 and an entry
    // offset at +4. Row 2 therefore starts at 8 + 16 = 24.
    const uint64_t at = 8 + 8ull * i;
    EmbeddedImage e{};
    uint32_t entry = 0;
    if (!r.TextAt(at, &e.name, "embedded image name", false) || !r.U32(at + 4, &entry, "embedded image entry"))
      return false;
    e.entry = TexturePageEntry_At(image, entry);
    if (!e.entry) {
      return r.Fail(at + 4, "embedded image %u (\"%s\"): page entry at file offset %u does not lie inside the file", i,
                    e.name, entry);
    }
    // Lying inside the file is not enough: an offset into other data would pass the test above and
    // be read as a page entry, so it must also be listed in the TPAG chunk.
    if (!TexturePageEntry_IsListed(image, entry)) {
      return r.Fail(at + 4, "embedded image %u (\"%s\"): page entry at file offset %u is not an entry of the "
                    "page-entry chunk", i, e.name, entry);
    }
    images.push_back(e);
  }
  // It pointed into the list that is replaced on the next line, so Texture_FindFallback has to run
  // again after a load.
  s_fallbackImage = nullptr;
  g_EmbeddedImages = std::move(images);
  return true;
}

const EmbeddedImage* Texture_FindEmbedded(const char* name, bool substring) {
  if (!name) return nullptr;
  // The first match in file order wins. The result points into the vector and is good only until
  // the next load or EmbeddedImages_Free.
  for (const EmbeddedImage& e : g_EmbeddedImages) {
    // An image without a name cannot match, and the string functions below must not be given null.
    if (!e.name) continue;
    if (substring ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

void Texture_FindFallback() { s_fallbackImage = Texture_FindEmbedded("fallbacktexture", true); }

const EmbeddedImage* Texture_GetFallbackImage() { return s_fallbackImage; }

void EmbeddedImages_Free() {
  s_fallbackImage = nullptr;
  g_EmbeddedImages.clear();
  g_EmbeddedImages.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Script texture values.

bool GR_Texture_ResolveScriptValue(int64_t value, D3DTexture** texture, int32_t* slot) {
  if (texture) *texture = nullptr;
  if (slot) *slot = -1;
  // A negative value asks for no texture. That is a valid request, so it succeeds with the outputs
  // left at null and -1.
  if (value < 0) return true;
  if (value < g_TextureCount) {
    // A slot index: what cannot be loaded binds no texture.
    const int32_t index = int32_t(value);
    const CTexture* t = Texture_GetForDraw(index, false, false, false, true);
    if (slot) *slot = index;
    // The texture may be a lent fallback, which is passed on here like one the slot owns.
    if (texture && t) *texture = t->texture;
    return true;
  }
  // Only a live page entry is accepted; its page must be made resident.
  const TexturePageEntry* entry = TextureEntry_FromHandle(value);
  // Numbers past the last slot but below the first handle end here too, as they name neither a
  // slot nor a registered entry.
  if (!entry) return false;
  const int32_t index = entry->texture;
  const CTexture* t = Texture_GetForDraw(index, false, false, false, true);
  // This path is stricter than the one for slots: a page that cannot be fetched gives false and
  // leaves the outputs unset, where a slot index gives true with a null texture.
  if (!t || !t->texture) return false;
  if (slot) *slot = index;
  if (texture) *texture = t->texture;
  return true;
}

namespace Graphics_Texture_ScriptValues {
namespace {

float StageTexelSize(int64_t value, bool width) {
  int32_t slot = -1;
  if (!GR_Texture_ResolveScriptValue(value, nullptr, &slot) || slot < 0) return 1.0f;
  const CTexture* t = Texture_GetForDraw(slot, true, false, false, true);
  if (!t) return 1.0f;
  // The size of one texel in coordinates from 0 to 1: a texture 512 wide gives 0.001953125. For a
  // page entry the whole page counts, not the entry's own rectangle.
  const float inverse = width ? t->invGpuWidth : t->invGpuHeight;
  return inverse > 0.0f ? inverse : 1.0f;
}

}  // namespace
}  // namespace Graphics_Texture_ScriptValues

float GR_Texture_GetTexelWidth(int64_t value) { return Graphics_Texture_ScriptValues::StageTexelSize(value, true); }
float GR_Texture_GetTexelHeight(int64_t value) { return Graphics_Texture_ScriptValues::StageTexelSize(value, false); }
