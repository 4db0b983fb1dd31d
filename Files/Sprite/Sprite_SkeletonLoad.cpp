// Asynchronous skeleton file loads (sprite_add_ext of a ".json" file) through
// the texture load manager's sprite requests: the ".atlas" and ".json" files
// are read (save area at once, the program's folder on workers), parsed on a
// worker, then the atlas's page files are read, decoded on workers when the
// request prefetches, and, on the main thread, made into textures when the
// manager completes the request (from the decoded pixels when there are any).
//
// Every job and read completion finds its request by id under the manager's
// lock and touches only that request; a request gone meanwhile means the
// completion frees what it brought. A job that finds reads still pending
// queues itself again: every read lowers the pending count exactly once, a
// file that exists nowhere or whose read cannot be queued at once, so the
// count always reaches 0.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Image/Image_Decode.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "Renderer/Renderer_Texture.h"
#include "Sprite/Sprite_Skeleton.h"

namespace sprite_skeleton_load {
namespace {

// Request states this file sets.
constexpr int32_t kParsed = 2, kReadingPages = 3, kDecodePages = 4, kDecodingPages = 5, kPagesReady = 6,
                  kNoRecord = 12, kMissing = 13, kDecodeFailed = 14;

void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

Mutex* Lock() { return g_pTextureLoadManager ? g_pTextureLoadManager->GetLock() : nullptr; }

// The request, under the lock the caller holds; null when gone.
SpriteLoadRequest* Find(int32_t id) {
  return g_pTextureLoadManager ? g_pTextureLoadManager->FindSpriteRequest(id) : nullptr;
}

SkeletonLoadData* LoadOf(SpriteLoadRequest* request) {
  return request ? static_cast<SkeletonLoadData*>(request->skeleton) : nullptr;
}

// Queues job(id) on the job manager, or, without one, on a short-lived
// thread of its own (after a moment, as it may be a job waiting for reads).
bool QueueJob(void (*job)(void*), int32_t id) {
  if (g_pJobManager && !g_pJobManager->IsShutDown()) return g_pJobManager->AddJob(job, id, IdToUser(id)) != -1;
  try {
    std::thread([job, id] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      job(IdToUser(id));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// One of the two texts arrived (or will never): stored when it has bytes.
void StoreText(int32_t id, bool atlas, void* data, int size) {
  MutexGuard lock(Lock());
  SpriteLoadRequest* request = Find(id);
  SkeletonLoadData* load = LoadOf(request);
  if (load && data && size > 0) {
    std::string& text = atlas ? load->atlasText : load->jsonText;
    text.assign(static_cast<const char*>(data), size_t(size));
    (atlas ? load->haveAtlas : load->haveJson) = true;
  }
  MemoryManager_Free(data);
  if (request) --request->pending;
}

void OnAtlasRead(void* data, int size, void* user) { StoreText(UserToId(user), true, data, size); }
void OnJsonRead(void* data, int size, void* user) { StoreText(UserToId(user), false, data, size); }

void ParseJob(void* user) {
  const int32_t id = UserToId(user);
  MutexGuard lock(Lock());
  SpriteLoadRequest* request = Find(id);
  SkeletonLoadData* load = LoadOf(request);
  if (!request) return;
  if (request->pending > 0) {
    if (!QueueJob(ParseJob, id)) request->state = kMissing;
    return;
  }
  if (!load || !load->haveAtlas || !load->haveJson) {
    request->state = kMissing;
  } else if (!load->record) {
    request->state = kNoRecord;
  } else if (load->record->ParseLoad(*load)) {
    request->state = kParsed;
  } else {
    g_pDebugConsole->Output("Error: %s\n", load->record->GetError().c_str());
    request->state = kMissing;
  }
}

// The key of a page file's read: request id and page index.
struct PageKey {
  int32_t id;
  size_t page;
};

void StorePage(int32_t id, size_t page, void* data, int size) {
  MutexGuard lock(Lock());
  SpriteLoadRequest* request = Find(id);
  SkeletonLoadData* load = LoadOf(request);
  if (load && page < load->pages.size() && data && size > 0 && !load->pages[page].data) {
    load->pages[page].data = static_cast<uint8_t*>(data);
    load->pages[page].size = size;
    data = nullptr;
  }
  MemoryManager_Free(data);
  if (request) --request->pending;
}

void OnPageRead(void* data, int size, void* user) {
  const PageKey key = *static_cast<PageKey*>(user);
  delete static_cast<PageKey*>(user);
  StorePage(key.id, key.page, data, size);
}

// Whether the read page files fit what one atlas may hold, by the sizes
// their headers give (a file not read counts as declared); false with the
// reader's message.
bool PageFilesFit(const SkeletonLoadData& load, std::string* error) {
  const skeletal::Atlas* atlas = load.record ? load.record->atlas.get() : nullptr;
  if (!atlas) return true;
  // The parse listed every page, in page order.
  const auto ownSize = [&load](size_t i, int* width, int* height) {
    if (i >= load.pages.size()) return false;
    const SkeletonLoadData::Page& p = load.pages[i];
    int32_t w = -1, h = -1;
    if (!p.data || p.size <= 0 || !Image_ReadSize(p.data, p.size, &w, &h)) return false;
    *width = w;
    *height = h;
    return true;
  };
  return atlas->PageFilesFit(ownSize, error);
}

void PageReadsDoneJob(void* user) {
  const int32_t id = UserToId(user);
  MutexGuard lock(Lock());
  SpriteLoadRequest* request = Find(id);
  if (!request) return;
  if (request->pending > 0) {
    if (!QueueJob(PageReadsDoneJob, id)) request->state = kMissing;
    return;
  }
  // Refused as the reader refuses an atlas, before anything is decoded.
  std::string error;
  if (const SkeletonLoadData* load = LoadOf(request); load && !PageFilesFit(*load, &error)) {
    g_pDebugConsole->Output("Error: %s\n", error.c_str());
    request->state = kMissing;
    return;
  }
  request->state = request->prefetch ? kDecodePages : kPagesReady;
}

// A page file on its way through a decode job, which owns it meanwhile (so
// a request destroyed during the decode leaves nothing behind): it goes back
// to its page with the pixels.
struct DecodeKey {
  int32_t id;
  size_t page;
  uint8_t* data;
  int32_t size;
};

void StoreDecoded(const DecodeKey& key, uint8_t* pixels, int32_t width, int32_t height) {
  MutexGuard lock(Lock());
  SkeletonLoadData* load = LoadOf(Find(key.id));
  if (!load || key.page >= load->pages.size() || load->pages[key.page].data) {
    Image_FreePixels(pixels);
    MemoryManager_Free(key.data);
    return;
  }
  SkeletonLoadData::Page& page = load->pages[key.page];
  page.data = key.data;
  page.size = key.size;
  if (pixels && width > 0 && height > 0) {
    page.pixels = pixels;
    page.width = width;
    page.height = height;
  } else {
    Image_FreePixels(pixels);
    load->decodeFailed = true;
  }
}

void OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  const DecodeKey key = *static_cast<DecodeKey*>(user);
  delete static_cast<DecodeKey*>(user);
  StoreDecoded(key, pixels, width, height);
}

// Runs once every decode job of the request has (its token is gone).
void PageDecodesDoneJob(void* user) {
  MutexGuard lock(Lock());
  SpriteLoadRequest* request = Find(UserToId(user));
  if (!request || request->state != kDecodingPages) return;
  const SkeletonLoadData* load = LoadOf(request);
  request->state = load && !load->decodeFailed ? kPagesReady : kDecodeFailed;
}

bool HasDecodeJob(ImageFormat format) {
  switch (format) {
    case ImageFormat::PNG:
    case ImageFormat::JPEG:
    case ImageFormat::GIF:
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2:
      return true;
    default:
      return false;  // RAW pages need no decoding; anything else gets no texture
  }
}

}  // namespace
}  // namespace sprite_skeleton_load

using namespace sprite_skeleton_load;

SkeletonLoadData::SkeletonLoadData() = default;

SkeletonLoadData::~SkeletonLoadData() {
  for (Page& p : pages) {
    MemoryManager_Free(p.data);
    Image_FreePixels(p.pixels);
  }
}

void SkeletonLoad_Free(void* load) { delete static_cast<SkeletonLoadData*>(load); }

bool CSkeletonSprite::LoadFilesAsync(int32_t requestId, const char* path) {
  const std::string p = path ? path : "";
  const size_t slash = p.find_last_of("/\\");
  if (slash == std::string::npos) return false;
  const std::string folder = p.substr(0, slash + 1);
  std::string base = p.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  // The workers' parse lists pages through the hooks: they must be in.
  SkeletonAtlas_InstallHooks();
  {
    MutexGuard lock(Lock());
    SpriteLoadRequest* request = Find(requestId);
    SkeletonLoadData* load = LoadOf(request);
    if (!load) return false;
    load->folder = folder;
    request->pending = 2;
  }
  const struct {
    const char* extension;
    LoadSave_ReadCallback done;
    bool atlas;
  } files[] = {{".atlas", OnAtlasRead, true}, {".json", OnJsonRead, false}};
  for (const auto& f : files) {
    const std::string name = folder + base + f.extension;
    if (LoadSave_SaveFileExists(name.c_str())) {
      int length = 0;
      void* data = LoadSave_ReadSaveFile(name.c_str(), &length);
      StoreText(requestId, f.atlas, data, length);
    } else if (!LoadSave_BundleFileExists(name.c_str()) ||
               !LoadSave_ReadBundleFileAsync(name.c_str(), f.done, IdToUser(requestId))) {
      // In neither place, or no read queued: nothing will come.
      StoreText(requestId, f.atlas, nullptr, 0);
    }
  }
  if (!QueueJob(ParseJob, requestId)) {
    MutexGuard lock(Lock());
    if (SpriteLoadRequest* request = Find(requestId)) request->state = kMissing;
  }
  return true;
}

bool CSkeletonSprite::ParseLoad(SkeletonLoadData& load) {
  // A fresh record: nothing to free first (freeing touches the disposing
  // switch the main thread uses).
  if (atlas || data) return false;
  return Parse(std::move(load.jsonText), load.atlasText, load.folder, &load);
}

int32_t SkeletonLoad_StartPageReads(SpriteLoadRequest* request) {
  SkeletonLoadData* load = LoadOf(request);
  if (!load || !load->record || load->pages.empty()) return kNoRecord;
  const int32_t id = request->id;
  MutexGuard lock(Lock());
  // A file listed again is read once, for its first listing.
  request->pending = 0;
  for (const SkeletonLoadData::Page& p : load->pages) request->pending += p.sharesWith < 0 ? 1 : 0;
  for (size_t i = 0; i < load->pages.size(); ++i) {
    if (load->pages[i].sharesWith >= 0) continue;
    const std::string path = load->pages[i].path;
    if (LoadSave_SaveFileExists(path.c_str())) {
      int length = 0;
      void* data = LoadSave_ReadSaveFile(path.c_str(), &length);
      StorePage(id, i, data, length);
      continue;
    }
    auto* key = new PageKey{id, i};
    if (!LoadSave_BundleFileExists(path.c_str()) || !LoadSave_ReadBundleFileAsync(path.c_str(), OnPageRead, key)) {
      delete key;
      StorePage(id, i, nullptr, 0);
    }
  }
  return QueueJob(PageReadsDoneJob, id) ? kReadingPages : kMissing;
}

int32_t SkeletonLoad_StartPageDecodes(SpriteLoadRequest* request) {
  SkeletonLoadData* load = LoadOf(request);
  if (!load || !load->record) return kNoRecord;
  if (!g_pJobManager || g_pJobManager->IsShutDown()) return kPagesReady;
  const int32_t id = request->id;
  MutexGuard lock(Lock());
  const int32_t token = g_pJobManager->CreateTaskToken();
  bool queued = true;
  for (size_t i = 0; i < load->pages.size() && queued; ++i) {
    SkeletonLoadData::Page& p = load->pages[i];
    if (!p.data || p.size <= 0 || !HasDecodeJob(Image_DetectFormat(p.data, size_t(p.size)))) continue;
    auto* key = new DecodeKey{id, i, p.data, p.size};
    p.data = nullptr;
    p.size = 0;
    if (!Image_DecodeAsync(key->data, key->size, OnPageDecoded, key, token, true)) {
      p.data = key->data;
      p.size = key->size;
      delete key;
      queued = false;
    }
  }
  // The state moves before the waiting job is queued: it may run at once.
  request->state = kDecodingPages;
  const bool waiting = queued && g_pJobManager->AddJob(PageDecodesDoneJob, id, IdToUser(id), -1, &token, 1) != -1;
  g_pJobManager->ReleaseTaskToken(token);
  return waiting ? kDecodingPages : kDecodeFailed;
}

bool CSkeletonSprite::BindLoadedPages(SkeletonLoadData& load) {
  if (!atlas || atlas->rendererObject != &load) return false;
  for (SkeletonLoadData::Page& p : load.pages) {
    if (!p.page || !p.data || p.size <= 0 || p.page->rendererObject) continue;
    // ASTC and anything the decoders refuse leaves the page without texture.
    const int32_t slot = Texture_CreateFromImage(p.data, uint32_t(p.size));
    if (slot < 0) continue;
    auto* record = new SkeletonPageTexture();
    record->texture = slot;
    p.page->rendererObject = record;
    const CTexture* t = Texture_Get(slot);
    if (t && t->texture && p.pixels) GR_Texture_PrefetchRegion(t->texture, p.pixels, p.width, p.height);
    Image_FreePixels(p.pixels);
    p.pixels = nullptr;
    if (t) {
      p.page->width = t->width;
      p.page->height = t->height;
    }
  }
  // Later listings of a file share its first listing's texture.
  for (SkeletonLoadData::Page& p : load.pages) {
    if (p.sharesWith < 0 || !p.page || p.page->rendererObject) continue;
    const skeletal::AtlasPage* first = load.pages[size_t(p.sharesWith)].page;
    const auto* owner = first ? static_cast<const SkeletonPageTexture*>(first->rendererObject) : nullptr;
    if (!owner || owner->texture < 0) continue;
    auto* record = new SkeletonPageTexture();
    record->texture = owner->texture;
    record->borrowed = true;
    p.page->rendererObject = record;
    p.page->width = first->width;
    p.page->height = first->height;
  }
  atlas->rendererObject = nullptr;
  return true;
}
