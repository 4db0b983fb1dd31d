// Texture groups ("TGIN") and the texture load manager.
//
// A default group's pages live in the data file and are resident from the
// load; a dynamic group's pages are files beside the program (or in the save
// area) made resident on demand: explicitly (TextureLoadManager::LoadGroup)
// or when a page is first drawn (Texture_EnsureLoaded). The manager keeps
// three request lists (texture pages, groups, sprite loads), reads page files
// and decodes page images as jobs on the job manager's workers, and once per
// frame on the main thread (TextureLoadManager::Update) turns results into GPU
// textures and retires finished requests.
//
// Threads: the lists and every request's state are touched only under the
// manager's lock, "TextureLoadMutex" (recursive). Worker callbacks only store
// results and move states; slots and GPU textures change on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Base/Base_DebugText.h"
#include "Mutex/Mutex.h"

struct CTexture;
struct GameChunk;
struct GameFileError;
class GameImage;
struct TexturePageEntry;

// ---------------------------------------------------------------------------
// Groups

constexpr int32_t kTextureGroupDefault = 0;  // pages in the data file
constexpr int32_t kTextureGroupDynamic = 1;  // pages in files of their own

struct TextureGroup {
  const char* name = nullptr;       // in the data file
  const char* directory = nullptr;  // null: none
  const char* extension = nullptr;  // with its dot
  int32_t type = kTextureGroupDefault;
  uint8_t loaded = 0;   // every page has its own GPU texture record
  uint8_t fetched = 0;  // every page's GPU texture has its GPU objects
  uint8_t failed = 0;   // some page's load error is set
  // Page numbers in the file; slot indices once the pages are loaded.
  std::vector<int32_t> textures;
  // Asset indices.
  std::vector<int32_t> sprites, fonts, tilesets;
};

extern std::vector<TextureGroup> g_TextureGroups;

// Reads "TGIN" (a version above 1 is rejected: false, error filled);
// offsets and counts are checked, a damaged chunk fills the error.
bool TextureGroups_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Page numbers in every group's list below the page count become slot indices.
void TextureGroups_ResolvePages();
// Gives every listed slot its group index and internal-group byte.
void TextureGroups_MarkTextures();
// The first group named `name` ignoring case, and its index; null for none.
TextureGroup* TextureGroup_Find(const char* name, int32_t* index);
TextureGroup* TextureGroup_FindByTexture(int32_t slot);
TextureGroup* TextureGroup_Get(int32_t index);
void TextureGroup_UpdateStatus(TextureGroup* group);
// -1 unknown group, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int32_t TextureGroup_GetStatus(int32_t group);
// The page file name of a slot: "dir/name_N.ext", "name_N.ext", or
// "texture_N.tgtex" without a group.
void TextureGroup_PageFileName(const CTexture* slot, char* out, size_t size);
void TextureGroup_FreeAll();
// The debug panel lines: "Name:" / "Status:" then one row per user group.
const char* TextureGroup_StatusText(int32_t group);
// The panel itself, in debug text: "Texture Group Info", the two headings
// and a row per group whose name does not start with "__TG__". The overlay
// draws it in its screen-space pass while texture-group debugging is on,
// handing over its text calls.
void TextureGroup_DrawDebugInfo(const DebugTextPainter& painter);

// ---------------------------------------------------------------------------
// Requests

struct TextureLoadRequest {
  int32_t id = 0;
  int32_t textureIndex = -1;
  uint8_t fetch = 0;
  char* path = nullptr;             // owned
  uint8_t* data = nullptr;          // owned file data
  uint32_t size = 0;
  uint8_t* pixels = nullptr;        // owned decoded pixels
  int32_t width = 0, height = 0;
  std::atomic<int32_t> state{0};
  uint8_t cancel = 0;
  uint8_t result = 0;  // what the finished request reports
  CTexture* slot = nullptr;
  uint32_t tableGeneration = 0;  // of the table `slot` was taken from
  TextureLoadRequest* next = nullptr;
  TextureLoadRequest* previous = nullptr;
};

struct TextureGroupLoadRequest {
  int32_t id = 0;
  int32_t group = -1;
  uint8_t fetch = 0;
  std::atomic<int32_t> state{0};
  uint8_t cancel = 0;
  uint8_t result = 0;
  TextureGroupLoadRequest* next = nullptr;
  TextureGroupLoadRequest* previous = nullptr;
};

// An asynchronous sprite load (sprite_add_ext, files loaded in the
// background): made and fed by the sprite code, stepped and retired here.
// Every owned block is a memory-manager block (MemoryManager_Free); the frame
// entries are one block of frameCount pointers to blocks of one entry each.
struct SpriteLoadRequest {
  int32_t id = 0;
  int32_t spriteIndex = -1;
  int32_t frameCount = 0;
  int32_t xOrigin = 0, yOrigin = 0;
  uint8_t prefetch = 0;
  char* fileName = nullptr;          // owned
  uint8_t* data = nullptr;           // owned until the sprite takes it
  uint32_t size = 0;
  std::atomic<uint8_t*> pixels{nullptr};  // owned decoded pixels
  int32_t width = 0, height = 0;
  int32_t httpStatus = 200;
  TexturePageEntry** frameEntries = nullptr;  // frameCount records, owned until the sprite takes them
  int32_t boxLeft = 0, boxRight = 0, boxTop = 0, boxBottom = 0;
  void* skeleton = nullptr;          // skeleton load data of a skeleton file (the sprite layer's)
  std::atomic<int32_t> pending{0};
  std::atomic<int32_t> state{0};
  uint8_t cancel = 0;
  uint8_t spriteGone = 0;
  uint8_t succeeded = 0;
  SpriteLoadRequest* next = nullptr;
  SpriteLoadRequest* previous = nullptr;
};

// A doubly linked request list; requests are appended at the end.
template <class Request>
struct TextureRequestList {
  Request* first = nullptr;
  Request* last = nullptr;
  int32_t count = 0;
  int32_t flags = 1;
  void Append(Request* r);
  void Unlink(Request* r);
};

// Texture request states.
enum TextureRequestState : int32_t {
  kTexReqNew = 0, kTexReqStart = 1, kTexReqReading = 2, kTexReqDecode = 3, kTexReqDecoding = 4,
  kTexReqCreate = 5, kTexReqDecoded = 6, kTexReqFetch = 7, kTexReqDone = 8, kTexReqCancelled = 9,
  kTexReqFinished = 10, kTexReqNoSlot = 11, kTexReqFileFailed = 12, kTexReqDecodeFailed = 13,
};
// Group request states.
enum GroupRequestState : int32_t {
  kGroupReqNew = 0, kGroupReqWaiting = 1, kGroupReqDone = 2, kGroupReqCancelled = 3, kGroupReqFinished = 4,
  kGroupReqInvalid = 5, kGroupReqFailed = 6,
};

class TextureLoadManager {
 public:
  TextureLoadManager() = default;
  ~TextureLoadManager();
  TextureLoadManager(const TextureLoadManager&) = delete;
  TextureLoadManager& operator=(const TextureLoadManager&) = delete;

  void Init();
  // The per-frame service: steps every request once and retires finished ones.
  void Update();

  bool LoadGroup(int32_t group, bool fetch, bool queue);
  bool UnloadGroup(int32_t group);

  bool ProcessTextureRequest(TextureLoadRequest* request, bool queue);
  bool ProcessGroupRequest(TextureGroupLoadRequest* request, bool queue);
  bool ProcessSpriteRequest(SpriteLoadRequest* request, bool queue);

  // Lookups (take the lock).
  TextureLoadRequest* FindTextureRequest(int32_t id);
  TextureLoadRequest* FindTextureRequestForSlot(int32_t slot, bool fetch);
  TextureGroupLoadRequest* FindGroupRequest(int32_t group, bool fetchOnly);
  int32_t FindGroupRequestId(int32_t group, bool fetch);
  SpriteLoadRequest* FindSpriteRequest(int32_t id);

  // Cancelling (take the lock). With cascade a group's cancellation also
  // cancels its pages' texture requests, a slot's its group's requests.
  void CancelGroupRequests(int32_t group, bool cascade);
  void CancelGroupRequest(TextureGroupLoadRequest* request, bool cascade);
  void CancelTextureRequests(int32_t slot, bool cascade);

  // Sprite requests: made by the sprite code, appended queued (state 1).
  SpriteLoadRequest* NewSpriteRequest();
  void AddSpriteRequest(SpriteLoadRequest* request);
  void MarkSpriteRequestsOrphaned(int32_t spriteIndex);

  // New request records with the next id (the counters wrap to 0).
  TextureLoadRequest* NewTextureRequest(int32_t slot, bool fetch);
  TextureGroupLoadRequest* NewGroupRequest(int32_t group, bool fetch);
  static void DestroyTextureRequest(TextureLoadRequest* request);
  static void DestroySpriteRequest(SpriteLoadRequest* request);

  Mutex* GetLock() { return &m_lock; }
  int32_t TextureRequestCount() const { return m_textures.count; }
  int32_t GroupRequestCount() const { return m_groups.count; }
  int32_t SpriteRequestCount() const { return m_sprites.count; }

  // Settings (texturegroup_set_mode).
  uint8_t m_implicit = 1;      // drawing loads pages of user groups
  uint8_t m_debug = 0;
  uint8_t m_asynchronous = 1;  // requests are queued, not carried out at once
  int32_t m_fallbackSprite = -1;
  uint8_t m_initialised = 0;
  // The frame's service stops making GPU textures (the steps that upload
  // pixels) once it has spent this long; the rest wait for the next frame.
  // 0: no limit.
  int64_t m_frameBudgetMicroseconds = 1500;

 private:
  void ProcessTextureStep(TextureLoadRequest* r, bool queue);
  TextureRequestList<TextureLoadRequest> m_textures;
  TextureRequestList<SpriteLoadRequest> m_sprites;
  TextureRequestList<TextureGroupLoadRequest> m_groups;
  Mutex m_lock{"TextureLoadMutex"};
  int32_t m_nextTextureId = 0;
  int32_t m_nextGroupId = 0;
  int32_t m_nextSpriteId = 0;
};

extern TextureLoadManager* g_pTextureLoadManager;

// Start-up and the frame (free functions for the start-up and loop code).
void TextureLoadManager_Start();
void TextureLoadManager_Update();
void TextureLoadManager_Shutdown();

// Worker-thread completions (take the lock; only store results and states).
void TextureLoadManager_OnPageFileRead(void* data, uint32_t size, int32_t requestId);
void TextureLoadManager_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

// Hooks the sprite code installs (the manager does not include it):
// - complete: builds the sprite of a finished sprite request (CSprite::
//   CompleteAsyncLoad); true on success. Unset: the build fails.
// - exists: whether a sprite index names a sprite (the fallback sprite).
// - firstFrameTexture: the texture slot of a sprite's first frame, or -1.
// - post: posts the "Image Loaded" event {"filename", "id", "http_status",
//   "status"} of a sprite request. Unset: nothing is posted.
struct TextureLoadSpriteHooks {
  bool (*complete)(int32_t spriteIndex, SpriteLoadRequest* request) = nullptr;
  bool (*exists)(int32_t spriteIndex) = nullptr;
  int32_t (*firstFrameTexture)(int32_t spriteIndex) = nullptr;
  void (*post)(const SpriteLoadRequest* request, int32_t status) = nullptr;
  // Skeleton files (the request's skeleton load data): starts reading the
  // page files of a parsed skeleton and gives the request's next state (3
  // while they are read, 12 nothing to read, 13 no job queued); once read,
  // a prefetching request's pages are decoded on workers (skeletonDecode
  // gives 5 while they decode, 12 nothing to decode, 14 no job queued); frees
  // the load data with the request. Unset: skeleton requests fail with 12.
  int32_t (*skeletonPages)(SpriteLoadRequest* request) = nullptr;
  int32_t (*skeletonDecode)(SpriteLoadRequest* request) = nullptr;
  void (*freeSkeleton)(void* skeleton) = nullptr;
};
void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks& hooks);
// The texture slot of the fallback sprite's first frame, or -1.
int32_t TextureLoadManager_FallbackSpriteTexture(int32_t sprite);

// The texture debug message level (texture_debug_messages): above 0 the
// loads print their lines.
extern int32_t g_TextureDebugMessages;

// Called when a GPU texture lost (flushed) or gained (unpacked) its device
// objects while the debug level is not 0: one line on the output console for
// a page of a texture group, and for any other texture only above level 1.
// Nothing for a texture of no slot (id -1).
struct D3DTexture;
void Texture_LogFlushed(const D3DTexture* texture);
void Texture_LogUnpacked(const D3DTexture* texture);
