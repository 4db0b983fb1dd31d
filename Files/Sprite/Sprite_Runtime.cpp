// Run-time sprites: sprite_add, sprite_add_ext, sprite_replace, sprite_delete
// and the empty sprites of sprite_create_from_surface and extensions; the
// completions of their asynchronous loads (see Sprite_Runtime.h).
#include "Sprite/Sprite_Runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Network/Network_Main.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_Table.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Sprite request states this file sets (the load manager's state table):
// decoded and ready to build, read or download failed (status -4), decode
// failed (status -5).
constexpr int32_t kSpriteReqDecoded = 6;
constexpr int32_t kSpriteReqReadFailed = 13;
constexpr int32_t kSpriteReqDecodeFailed = 14;

bool IsURL(const char* name) {
  return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

// A new empty sprite appended as "__newsprite<index>"; its name is not in the
// name map yet.
int32_t AppendNewSprite() {
  // The longest result is 11 letters, an int of up to 11 characters and the terminator, 23 bytes,
  // so 32 always suffice. The count is read before the append, which makes it the index of the new
  // slot.
  char name[32];
  std::snprintf(name, sizeof name, "__newsprite%d", Sprite_Count());
  return SpriteTable_Append(Sprite_NewRecord(), name);
}

// Resolves a file name: the save area when it has the file, else the
// program's bundle; false when neither has it.
bool ResolveSpriteFile(const char* name, char* path, size_t size, bool* fromBundle) {
  // The path is emptied first because the return value is read from it. When neither place has the
  // file, fromBundle is left as the caller set it.
  path[0] = 0;
  if (LoadSave_SaveFileExists(name)) {
    LoadSave_ResolveSavePath(path, size, name);
    if (fromBundle) *fromBundle = false;
  } else if (LoadSave_BundleFileExists(name)) {
    LoadSave_ResolveBundlePath(path, size, name);
    if (fromBundle) *fromBundle = true;
  }
  return path[0] != 0;
}

// Scoped hold on the load manager's mutex. Without a manager nothing is locked, which is harmless
// because FindRequest then returns null as well. The mutex pointer is kept so that the destructor
// unlocks the very one that was locked.
struct RequestLock {
  explicit RequestLock(TextureLoadManager* m) : mutex(m ? m->GetLock() : nullptr) {
    if (mutex) mutex->Lock();
  }
  ~RequestLock() {
    if (mutex) mutex->Unlock();
  }
  Mutex* mutex;
};

// Call it with a RequestLock held and use the pointer only while that lock lasts. Code that lets
// the lock go keeps the id and looks the request up again, since it may have been removed
// meanwhile.
SpriteLoadRequest* FindRequest(int32_t id) {
  return g_pTextureLoadManager ? g_pTextureLoadManager->FindSpriteRequest(id) : nullptr;
}

// Downloads of sprite_add and sprite_replace: the payload is the five values
// Sprite_OnURLLoaded reads, freed after the event.
int32_t OnSpriteDownloaded(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  return Sprite_OnURLLoaded(record->m_pUrl, record->m_httpStatus, record->m_pData, record->m_bytesReceived,
                            static_cast<const int32_t*>(payload), map);
}
void FreeDownloadPayload(HTTP_REQ_CONTEXT* record) { delete[] static_cast<int32_t*>(record->m_pPayload); }

// Packs the arguments into the payload for Sprite_OnURLLoaded, which reads them by position:
// index, frames, x origin, y origin, flags. In the flags, bit 0 is the low bit of collisionKind,
// and bits 1 to 3 are removeBackground, smooth and unused. Kind 1 with removeBackground and unused
// set gives 1 + 2 + 8 = 11. FreeDownloadPayload releases the array with delete[], so it must come
// from new[].
void StartSpriteDownload(const char* url, int32_t index, int32_t frames, int32_t collisionKind,
                         bool removeBackground, bool smooth, bool unused, int32_t xOrigin, int32_t yOrigin) {
  auto* user = new int32_t[5]{index, frames, xOrigin, yOrigin,
                              (collisionKind & 1) | (removeBackground ? 2 : 0) | (smooth ? 4 : 0) | (unused ? 8 : 0)};
  Http_SetUsed();
  Http_StartGet(url, OnSpriteDownloaded, FreeDownloadPayload, user);
}

// Downloads of sprite_add_ext: the bytes go to the load manager's request
// (the payload is its id), which decodes them and posts the event itself.
int32_t OnSpriteExtDownloaded(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  *map = -1;
  // The payload is the id itself carried in a pointer, not an allocation, so the request is
  // started without a free callback.
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(record->m_pPayload));
  void* block = nullptr;
  // Any status but 200 counts as no data. The block then stays null and
  // SpriteLoadRequest_OnFileRead marks the request as failed.
  const int32_t size = record->m_httpStatus == 200 ? record->m_bytesReceived : 0;
  if (size > 0 && record->m_pData) {
    // SpriteLoadRequest_OnFileRead takes ownership of the block and may release it with
    // MemoryManager_Free, so it gets its own copy and not the buffer of the HTTP record.
    block = MemoryManager_Alloc(static_cast<size_t>(size), __FILE__, __LINE__, false);
    if (block) std::memcpy(block, record->m_pData, static_cast<size_t>(size));
  }
  {
    // The status is stored before the bytes are handed on, so that it is in place once the request
    // changes state and its event is posted. The inner scope ends the lock before
    // SpriteLoadRequest_OnFileRead takes it again.
    RequestLock lock(g_pTextureLoadManager);
    if (SpriteLoadRequest* request = FindRequest(id)) request->httpStatus = record->m_httpStatus;
  }
  SpriteLoadRequest_OnFileRead(block, block ? size : 0, id);
  return 0;  // no event of its own
}

}  // namespace

char* String_DuplicateForSprite(const char* text) { return String_Duplicate(text); }

// Marks the instances of the current room that show this sprite, active and deactivated alike, so
// that their bounding boxes are worked out again from the new image. With no current room there is
// nothing to mark.
void Sprite_RefreshInstanceBBoxes(int32_t index) {
  if (!g_CurrentRoom) return;
  for (CInstanceList* list : {&g_CurrentRoom->m_Active, &g_CurrentRoom->m_Deactive}) {
    for (CInstance* instance = list->m_pFirst; instance; instance = instance->m_pNext) {
      if (instance->sprite_index != index) continue;
      instance->m_instFlags |= INSTANCE_BBOX_DIRTY;
      instance->MarkCollisionDirty();
    }
  }
}

void Sprite_PostImageLoaded(const char* filename, int32_t id, int32_t httpStatus, int32_t status) {
  // Each key is followed by a number and a string; a null string means that the number is the
  // value. A null filename is sent as an empty string.
  const int32_t map = DsMap_CreateWithValues(4, "filename", 0.0, filename ? filename : "", "id",
                                             static_cast<double>(id), nullptr, "http_status",
                                             static_cast<double>(httpStatus), nullptr, "status",
                                             static_cast<double>(status), nullptr);
  CreateAsyncEventWithDSMap(map, kEventImageLoaded);
}

// ---------------------------------------------------------------------------
// Adding, replacing and deleting

int32_t Sprite_AddEmpty() {
  const int32_t index = AppendNewSprite();
  SpriteTable_EnterName(index);
  return index;
}

// The array has the layout Sprite_OnURLLoaded reads, which is why the arguments change places:
// index, then c as the frame count, a and b as the origin, d as the flags. The caller owns it and
// must release it with delete[].
int32_t* Sprite_AddForExtension(int32_t* index, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t i = Sprite_AddEmpty();
  if (index) *index = i;
  return new int32_t[5]{i, c, a, b, d};
}

int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   bool unused, int32_t xOrigin, int32_t yOrigin) {
  // A null name is refused before the slot is appended, so there is nothing to undo.
  if (!name) return -1;
  const int32_t index = AppendNewSprite();
  CSprite* sprite = Sprite_Get(index);
  if (IsURL(name)) {
    // The slot stays an empty sprite until the download arrives.
    StartSpriteDownload(name, index, frames, collisionKind, removeBackground, smooth, unused, xOrigin, yOrigin);
    SpriteTable_EnterName(index);
    return index;
  }
  // The new slot goes again unless the load succeeds, also when the load
  // raises a script error (a damaged JPEG) that unwinds from here.
  struct DropUnlessKept {
    bool kept = false;
    // Dropping the last slot undoes this call only as long as the new sprite is still the last in
    // the table, so nothing may be appended between AppendNewSprite and the end of the load.
    ~DropUnlessKept() {
      if (!kept) SpriteTable_DropLast();
    }
  } slot;
  char path[1024];
  bool ok = ResolveSpriteFile(name, path, sizeof path, nullptr);
  if (ok) {
    ok = Sprite_NameHasExtension(path, ".tgs")
             ? sprite->LoadVectorFile(path, xOrigin, yOrigin)
             : sprite->LoadFromFile(path, frames, collisionKind, removeBackground, smooth, unused, xOrigin, yOrigin,
                                    !removeBackground);
  }
  if (!ok) return -1;
  // From here the slot stays. Setting this before the sprite is placed and named keeps the
  // destructor from dropping a finished sprite.
  slot.kept = true;
  SpriteTable_Place(index, sprite);
  SpriteTable_EnterName(index);
  return index;
}

// Returns the index while the image may still be loading; the result comes later as an
// image-loaded event. Failures found during the call to resolve or start a file load post that
// event with id -1, give the slot back and return -1.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  if (!name) return -1;
  const int32_t index = AppendNewSprite();
  CSprite* sprite = Sprite_Get(index);
  if (IsURL(name)) {
    // The download's bytes reach the request as a file read's would.
    TextureLoadManager* manager = g_pTextureLoadManager;
    // The downloaded bytes are delivered through a request of the manager, so without one the
    // download is not started and the slot is given back.
    if (!manager) {
      SpriteTable_DropLast();
      return -1;
    }
    SpriteLoadRequest* request = manager->NewSpriteRequest();
    request->spriteIndex = index;
    // Only the lower bound can be applied now: 0 or -3 becomes 1. The upper bound depends on the
    // image width and is applied in SpriteLoadRequest_OnDecoded.
    request->frameCount = std::max(frames, 1);
    request->xOrigin = xOrigin;
    request->yOrigin = yOrigin;
    request->prefetch = prefetch ? 1 : 0;
    // The request outlives this call, so it holds its own copy of the name.
    request->fileName = String_DuplicateForSprite(name);
    request->httpStatus = 0;
    // The id is read before the request is handed to the manager; afterwards the download refers
    // to the request by id only.
    const int32_t id = request->id;
    manager->AddSpriteRequest(request);
    Http_SetUsed();
    Http_StartGet(name, OnSpriteExtDownloaded, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    SpriteTable_EnterName(index);
    return index;
  }
  char path[1024];
  bool fromBundle = false;
  if (!ResolveSpriteFile(name, path, sizeof path, &fromBundle)) {
    Sprite_PostImageLoaded(name, -1, 0, kSpriteLoadNotFound);
    SpriteTable_DropLast();
    return -1;
  }
  if (Sprite_NameHasExtension(name, ".tgs")) {
    // Vector files are read at once.
    if (!sprite->LoadVectorFile(path, xOrigin, yOrigin)) {
      Sprite_PostImageLoaded(name, -1, 0, kSpriteLoadFailed);
      SpriteTable_DropLast();
      return -1;
    }
  } else if (!sprite->LoadFromFileAsync(name, std::max(frames, 1), xOrigin, yOrigin, prefetch, fromBundle)) {
    Sprite_PostImageLoaded(name, -1, 0, kSpriteLoadFailed);
    SpriteTable_DropLast();
    return -1;
  }
  SpriteTable_EnterName(index);
  return index;
}

bool Sprite_Replace(int32_t index, const char* name, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, bool unused, int32_t xOrigin, int32_t yOrigin) {
  if (!name || index < 0 || index >= Sprite_Count()) return false;
  // An index inside the table may have an empty slot, left by a deleted sprite for instance; it
  // gets a fresh record to load into.
  if (!Sprite_Get(index)) SpriteTable_Place(index, Sprite_NewRecord());
  CSprite* sprite = Sprite_Get(index);
  if (IsURL(name)) {
    StartSpriteDownload(name, index, frames, collisionKind, removeBackground, smooth, unused, xOrigin, yOrigin);
    // False here means not replaced yet: the download has been started, and Sprite_OnURLLoaded
    // loads the image into this index when it arrives.
    return false;
  }
  char path[1024];
  if (!ResolveSpriteFile(name, path, sizeof path, nullptr)) return false;
  const bool ok = sprite->LoadFromFile(path, frames, collisionKind, removeBackground, smooth, unused, xOrigin,
                                       yOrigin, !removeBackground);
  // The sprite is placed and named whether or not the load worked; only the refresh of the
  // instances depends on success.
  SpriteTable_Place(index, sprite);
  SpriteTable_EnterName(index);
  if (ok) Sprite_RefreshInstanceBBoxes(index);
  return ok;
}

bool Sprite_Delete(int32_t index) {
  if (!Sprite_Exists(index)) return false;
  // Loads still running for this index are detached before the slot is emptied, so that they are
  // not completed into whatever the index holds later.
  if (g_pTextureLoadManager) g_pTextureLoadManager->MarkSpriteRequestsOrphaned(index);
  return SpriteTable_Remove(index);
}

// ---------------------------------------------------------------------------
// Downloads of sprite_add and sprite_replace

int32_t Sprite_OnURLLoaded(const char* url, int32_t httpStatus, const void* data, int32_t size,
                           const int32_t* user, int32_t* map) {
  const int32_t index = user[0];
  *map = DsMap_CreateWithValues(4, "filename", 0.0, url ? url : "", "id", static_cast<double>(index), nullptr,
                                "http_status", static_cast<double>(httpStatus), nullptr, "status",
                                static_cast<double>(size > 0 ? kSpriteLoadOk : kSpriteLoadEmpty), nullptr);
  CSprite* sprite = Sprite_Get(index);
  // The map is already built, so the event is posted on this path too. The sprite is null when it
  // was deleted while the download ran.
  if (httpStatus != 200 || size <= 0 || !data || !sprite) return kEventImageLoaded;
  const int32_t frames = user[1], xOrigin = user[2], yOrigin = user[3], flags = user[4];
  const int32_t kind = flags & 1;
  // Undoes the packing of StartSpriteDownload: flags of 11 give kind 1, removeBackground true and
  // smooth false. Bit 3 is not needed here.
  const bool removeBackground = (flags & 2) != 0, smooth = (flags & 4) != 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool ok = false;
  // The loader is chosen by the leading bytes, not by the ending of the address. Each test checks
  // the size first, so that short data is not read past its end.
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    ok = sprite->LoadFromJPEGData(data, static_cast<size_t>(size), frames, kind, removeBackground, smooth, xOrigin,
                                  yOrigin, !removeBackground);
  if (!ok && size >= 4 && std::memcmp(bytes, "GIF8", 4) == 0)
    ok = sprite->LoadFromGIFData(data, static_cast<size_t>(size), frames, kind, removeBackground, smooth, xOrigin,
                                 yOrigin, !removeBackground);
  if (!ok && size >= 4 && bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0)
    ok = sprite->LoadFromPNGData(data, static_cast<size_t>(size), frames, kind, removeBackground, smooth, xOrigin,
                                 yOrigin, !removeBackground);
  if (!ok) g_pDebugConsole->Output("Failed to decode data in Sprite_Add %s\n", url ? url : "");
  SpriteTable_Place(index, sprite);
  if (ok) Sprite_RefreshInstanceBBoxes(index);
  return kEventImageLoaded;
}

// ---------------------------------------------------------------------------
// Asynchronous loads (sprite_add_ext)

void SpriteLoadRequest_OnFileRead(void* data, int size, int32_t requestId) {
  // Takes ownership of data on every path: it is freed when the request is gone or nothing was
  // read, and belongs to the request otherwise. The lock is held to the end, so it also covers the
  // state changes in SpriteLoadRequest_StartDecode.
  RequestLock lock(g_pTextureLoadManager);
  SpriteLoadRequest* request = FindRequest(requestId);
  if (!request) {
    MemoryManager_Free(data);
    return;
  }
  if (!data || size <= 0) {
    MemoryManager_Free(data);
    request->state = kSpriteReqReadFailed;
    return;
  }
  request->data = static_cast<uint8_t*>(data);
  request->size = static_cast<uint32_t>(size);
  SpriteLoadRequest_StartDecode(request);
}

void SpriteLoadRequest_OnBundleRead(void* data, int size, void* requestId) {
  SpriteLoadRequest_OnFileRead(data, size, static_cast<int32_t>(reinterpret_cast<intptr_t>(requestId)));
}

namespace {
void OnDecodedCallback(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  SpriteLoadRequest_OnDecoded(pixels, width, height, static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
}
}  // namespace

// Needs the request's data and size set and the lock held by the caller. It only starts the
// decoder; on success the state is left alone until SpriteLoadRequest_OnDecoded sets it.
void SpriteLoadRequest_StartDecode(SpriteLoadRequest* request) {
  using AsyncDecoder = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool);
  AsyncDecoder decode = nullptr;
  const char* failure = nullptr;
  switch (Image_DetectFormat(request->data, request->size)) {
    case ImageFormat::GIF:
      decode = GIF_DecodeAsync;
      failure = "sprite_add_ext() - couldn't decompress GIF\n";
      break;
    case ImageFormat::PNG:
      decode = PNG_DecodeAsync;
      failure = "sprite_add_ext() - couldn't decompress PNG\n";
      break;
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2:
      decode = QOI_DecodeAsync;
      failure = "sprite_add_ext() - couldn't decompress QIOF\n";
      break;
    case ImageFormat::JPEG:
      decode = JPEG_DecodeAsync;
      failure = "sprite_add_ext() - couldn't decompress JPEG\n";
      break;
    default:
      break;
  }
  if (!decode) {
    request->state = kSpriteReqDecodeFailed;
    return;
  }
  // The decoder gets the id instead of the pointer, because the request may be gone by the time
  // the pixels arrive.
  void* user = reinterpret_cast<void*>(static_cast<intptr_t>(request->id));
  if (request->size > 0x7fffffffu ||
      !decode(request->data, static_cast<int32_t>(request->size), OnDecodedCallback, user, -1, true)) {
    g_pDebugConsole->Output("%s", failure);
    request->state = kSpriteReqDecodeFailed;
  }
}

// Gives each frame at least one pixel of width: 10 frames in a 4 pixel strip become 4, and 0
// frames become 1. The inner max keeps the upper bound from falling below 1, which std::clamp
// requires.
int32_t Sprite_StripFrameCount(int32_t frames, int32_t width) {
  return std::clamp(frames, 1, std::max(width, 1));
}

// Finds the visible rectangle of each frame in a strip of frames side by side, and returns the
// union of them in frame coordinates. A strip of width 100 with 3 frames has frames 33 wide, and
// column 99 belongs to none. With entries null only the box is computed; otherwise the array must
// hold one pointer per clamped frame.
SpriteStripBox Sprite_TrimStripFrames(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                                      TexturePageEntry* const* entries) {
  const int32_t n = Sprite_StripFrameCount(frames, width);
  const int32_t fw = width / n;
  // The limits start reversed, so that the first visible pixel replaces all of them.
  SpriteStripBox box{0x7fffffff, -0x7fffffff, 0x7fffffff, -0x7fffffff};
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    int32_t minX = 0x7fffffff, maxX = -1, minY = 0x7fffffff, maxY = -1;
    for (int32_t y = 0; y < height; ++y) {
      // The products are formed in size_t because the byte offset of a large image can exceed the
      // range of int32_t.
      const uint8_t* row = rgba + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(i) * static_cast<size_t>(fw)) * 4;
      for (int32_t x = 0; x < fw; ++x) {
        // Only an alpha of exactly 0 is trimmed; a pixel with alpha 1 counts as visible.
        if (row[static_cast<size_t>(x) * 4 + 3] == 0) continue;
        minX = std::min(minX, i * fw + x);
        maxX = std::max(maxX, i * fw + x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
    SpritePageEntryValues v;
    v.untrimmedWidth = static_cast<int16_t>(fw);
    v.untrimmedHeight = static_cast<int16_t>(height);
    v.texture = -1;
    // maxX starts at -1 and any visible pixel raises it to 0 or more, so a negative value means an
    // empty frame.
    if (maxX < 0) {
      // Nothing visible: a 1 x 1 entry at the frame's corner.
      v.x = static_cast<int16_t>(i * fw);
      v.width = v.height = v.cropWidth = v.cropHeight = 1;
    } else {
      // x and y are positions in the whole strip, the offsets are positions within the frame. For
      // frame 1 of width 32 with visible columns 40 to 50, x is 40, the width 11 and xOffset 8,
      // and the box takes in 8 to 18. The right and bottom edges of the box are inclusive.
      v.x = static_cast<int16_t>(minX);
      v.y = static_cast<int16_t>(minY);
      v.width = v.cropWidth = static_cast<int16_t>(maxX - minX + 1);
      v.height = v.cropHeight = static_cast<int16_t>(maxY - minY + 1);
      v.xOffset = static_cast<int16_t>(minX - i * fw);
      v.yOffset = static_cast<int16_t>(minY);
      box.left = std::min(box.left, minX - i * fw);
      box.right = std::max(box.right, maxX - i * fw);
      box.top = std::min(box.top, minY);
      box.bottom = std::max(box.bottom, maxY);
      any = true;
    }
    if (entries && entries[i]) SpritePageEntry_Write(entries[i], v);
  }
  // With no visible pixel in the strip the reversed start limits would remain, so a zero box is
  // returned.
  if (!any) box = SpriteStripBox{0, 0, 0, 0};
  return box;
}

// Works in two locked steps with the trimming between them unlocked, so that scanning a large
// image does not hold up other users of the manager. The request is looked up anew in the second
// step. The function owns the pixels and either frees them or passes them to the request.
void SpriteLoadRequest_OnDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId) {
  int32_t frames = 1;
  {
    RequestLock lock(g_pTextureLoadManager);
    SpriteLoadRequest* request = FindRequest(requestId);
    if (!request) {
      Image_FreePixels(pixels);
      return;
    }
    if (!pixels) {
      request->state = kSpriteReqDecodeFailed;
      return;
    }
    // The count is bounded by the decoded width before the entries are
    // made, and stored so that the sprite built from them agrees.
    frames = Sprite_StripFrameCount(request->frameCount, width);
    request->frameCount = frames;
  }
  auto** entries = static_cast<TexturePageEntry**>(
      MemoryManager_Alloc(sizeof(TexturePageEntry*) * static_cast<size_t>(frames), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < frames; ++i)
    entries[i] = static_cast<TexturePageEntry*>(MemoryManager_Alloc(sizeof(TexturePageEntry), __FILE__, __LINE__, true));
  // The count was clamped against the same width above, so clamping it again inside gives the same
  // number, and exactly the allocated entries are written.
  const SpriteStripBox box = Sprite_TrimStripFrames(pixels, width, height, frames, entries);

  RequestLock lock(g_pTextureLoadManager);
  SpriteLoadRequest* request = FindRequest(requestId);
  // The request was removed during the trimming, so nobody will take the results: the pixels, each
  // entry and then the array are freed here.
  if (!request) {
    Image_FreePixels(pixels);
    for (int32_t i = 0; i < frames; ++i) MemoryManager_Free(entries[i]);
    MemoryManager_Free(entries);
    return;
  }
  // The request owns the entries and their array from here on.
  request->frameEntries = entries;
  request->boxLeft = box.left;
  request->boxRight = box.right;
  request->boxTop = box.top;
  request->boxBottom = box.bottom;
  // The pixels are kept only for a prefetch. Otherwise they were needed just for the trimming, and
  // the request goes on with the entries, box and size.
  if (request->prefetch) {
    request->pixels.store(pixels);
  } else {
    Image_FreePixels(pixels);
  }
  request->width = width;
  request->height = height;
  // Set last, once the other fields are filled, because this state tells the manager that the
  // sprite can be built from them.
  request->state = kSpriteReqDecoded;
}

// ---------------------------------------------------------------------------
// The load manager's hooks

namespace {
// Returns false when the sprite is gone or could not be built. The sprite is placed again only
// after a completed load.
bool CompleteHook(int32_t spriteIndex, SpriteLoadRequest* request) {
  CSprite* sprite = Sprite_Get(spriteIndex);
  if (!sprite || !sprite->CompleteAsyncLoad(request)) return false;
  SpriteTable_Place(spriteIndex, sprite);
  return true;
}
// The texture of the page entry comes first; a frame without an entry falls back to its own
// texture slot. -1 means there is no such sprite.
int32_t FirstFrameTextureHook(int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Get(spriteIndex);
  if (!sprite) return -1;
  if (const TexturePageEntry* e = sprite->GetFramePageEntry(0)) return SpritePageEntry_Read(e).texture;
  return sprite->GetFrameTextureSlot(0);
}
void PostHook(const SpriteLoadRequest* request, int32_t status) {
  // A sprite deleted while it loaded is gone: the event names no sprite.
  Sprite_PostImageLoaded(request->fileName, status == kSpriteLoadDeleted ? -1 : request->spriteIndex,
                         request->httpStatus, status);
}
}  // namespace

// The load manager reaches the sprite code through these hooks, so they must be installed before
// it has a sprite request to finish.
void Sprite_InstallLoadHooks() {
  TextureLoadSpriteHooks hooks;
  hooks.complete = CompleteHook;
  hooks.exists = Sprite_Exists;
  hooks.firstFrameTexture = FirstFrameTextureHook;
  hooks.post = PostHook;
  hooks.skeletonPages = SkeletonLoad_StartPageReads;
  hooks.skeletonDecode = SkeletonLoad_StartPageDecodes;
  hooks.freeSkeleton = SkeletonLoad_Free;
  TextureLoadManager_SetSpriteHooks(hooks);
}

void Sprites_StaticInit() { Sprite_InstallLoadHooks(); }
