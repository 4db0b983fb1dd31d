// Skeleton sprites: the sprite-level record (CSkeletonSprite) over our
// skeletal-animation layer (Platform/SkeletalAnimation), read from the
// sprite chunk's skeleton blocks or from ".json" files with their ".atlas"
// and page images; the atlas pages' textures; drawing.
//
// Skeleton block of a sprite chunk entry (after its page-entry list), 32-bit
// little-endian words: version S, a reserved word, JSON length J, atlas
// length A; then for S of 0 or 1 a page value, page width and height and the
// two texts; for S of 2 or 3 the page count P, the two texts and P records
// {width, height, value}. Atlas page i of a page list takes the sprite's page
// entry i. Both texts are stored scrambled (SkeletonText_Unscramble), each
// from the same seed.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "SkeletalAnimation/SkeletalAnimation.h"

class CSprite;
class CInstance;
class CSkeletonInstance;
struct TexturePageEntry;

// What the engine hangs on each atlas page: the page entry whose texture the
// page uses, or a texture slot of its own (freed with the atlas unless
// borrowed).
struct SkeletonPageTexture {
  const TexturePageEntry* pageEntry = nullptr;
  int32_t texture = -1;
  bool borrowed = false;
};

// The page rows a chunk reader prepares just before its atlas is parsed; the
// page hook hands them out in page order (count 0: page files are read).
struct SkeletonPagePrep {
  struct Row {
    int32_t width = 0, height = 0, value = 0;
    const TexturePageEntry* pageEntry = nullptr;
  };
  std::vector<Row> rows;
  size_t count = 0;
  size_t next = 0;
};
extern SkeletonPagePrep g_SkeletonPagePrep;
// Set only while a skeleton sprite disposes its atlas.
extern bool g_SkeletonAtlasDisposing;

// The texts' scrambling: each byte is stored plus a running key that starts
// at kSkeletonTextSeed and becomes key × 5 + 0x3B (mod 256) after every byte.
constexpr uint8_t kSkeletonTextSeed = 0xA7;
void SkeletonText_Unscramble(uint8_t* bytes, size_t length);

// Installs the page hooks (start-up, and the tests that read skeletons).
void SkeletonAtlas_InstallHooks();
void SkeletonAtlas_CreatePageTexture(skeletal::AtlasPage* page, const char* path);
void SkeletonAtlas_DisposePageTexture(skeletal::AtlasPage* page);
// A page file's own size from its image header, for the reader's pixel bound,
// when the parse reads its page files at once.
bool SkeletonAtlas_PageFileSize(const skeletal::AtlasPage& page, const char* path, int* width, int* height);

class CSkeletonSprite;
struct SpriteLoadRequest;

// An asynchronous skeleton file load, kept in its sprite load request (found
// by id under the texture load manager's lock): the two texts as read, the
// record the parse fills, and the atlas's page files.
struct SkeletonLoadData {
  SkeletonLoadData();
  ~SkeletonLoadData();  // frees the page files
  SkeletonLoadData(const SkeletonLoadData&) = delete;
  SkeletonLoadData& operator=(const SkeletonLoadData&) = delete;

  std::string folder;
  std::string atlasText, jsonText;
  bool haveAtlas = false, haveJson = false;
  std::unique_ptr<CSkeletonSprite> record;
  struct Page {
    std::string path;
    skeletal::AtlasPage* page = nullptr;
    uint8_t* data = nullptr;  // the file (a memory-manager block) or null; its decode job holds it meanwhile
    int32_t size = 0;
    uint8_t* pixels = nullptr;  // decoded on a worker (prefetching requests), or null
    int32_t width = 0, height = 0;
    // An earlier listing of the same file whose texture this page shares
    // (its file is neither read nor decoded again); -1 for the first.
    int32_t sharesWith = -1;
  };
  std::vector<Page> pages;
  bool decodeFailed = false;  // a page file that a decode job could not decode
};

// The load manager's skeleton hooks (Sprite_InstallLoadHooks installs them).
int32_t SkeletonLoad_StartPageReads(SpriteLoadRequest* request);
// Queues a decode job for every read page file in an image format (under one
// task token) and a job that waits for that token: request state 5, then 6,
// or 14 once any page failed to decode. 14 at once when a job cannot be
// queued; 6 at once without a job manager (the textures then decode their
// images when first built, as without prefetching).
int32_t SkeletonLoad_StartPageDecodes(SpriteLoadRequest* request);
void SkeletonLoad_Free(void* load);

class CSkeletonSprite {
 public:
  CSkeletonSprite() = default;
  ~CSkeletonSprite() { Free(); }
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  // The texts of a chunk block (scrambled, each of its own length).
  bool LoadSinglePage(const uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t pageValue,
                      int32_t pageWidth, int32_t pageHeight);
  bool LoadPageList(const uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                    const uint8_t* pageRecords, const CSprite* sprite);
  // "<folder><base>.json" and "<folder><base>.atlas" beside it, read at once
  // (save area first, then the program's folder); false for a path without a
  // folder separator, a missing file or a skeleton the reader refuses.
  bool LoadFromFile(const char* path);
  // The asynchronous form for the sprite load request `requestId` (whose
  // skeleton load data is ready): the two files are read (save area at once,
  // the program's folder on a worker; a file in neither counts as read,
  // without data) and a job parses them once both are in: request state 2
  // (parsed), 12 (no record) or 13 (a text missing or refused). False, and
  // nothing queued, for a path without folder or no such request.
  static bool LoadFilesAsync(int32_t requestId, const char* path);
  // Parses the load's texts on a worker: the atlas's pages are only listed
  // in the load (no texture is made off the main thread).
  bool ParseLoad(SkeletonLoadData& load);
  // Main thread: each listed page gets a texture from its file (a page
  // without file stays without one), built at once from the page's decoded
  // pixels when it has them; false when the load's atlas is not this
  // record's.
  bool BindLoadedPages(SkeletonLoadData& load);
  void Free();
  bool IsValid() const { return json && data && atlas; }

  int32_t GetAtlasPageCount() const;
  // The texture slot of page n (page 0 for n <= 0 or past the last); -1 for
  // no page or no record.
  int32_t GetAtlasPageTexture(int32_t n) const;
  bool IsPremultiplied() const { return premultiplied; }
  // The error of the last load ("" after a success).
  const std::string& GetError() const { return error; }

  // Draws the sprite's skeleton: the owner instance's own pose when drawn on
  // its behalf, else a pose made for the draw (first animation, default skin).
  void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
            CSprite* sprite);

  std::unique_ptr<skeletal::SkeletonJson> json;
  std::unique_ptr<skeletal::SkeletonData> data;
  std::unique_ptr<skeletal::Atlas> atlas;
  std::unique_ptr<skeletal::SkeletonClipping> clipper;
  bool premultiplied = false;
  std::string error;

 private:
  bool Parse(std::string jsonText, const std::string& atlasText, const std::string& folder,
             void* atlasOwner = nullptr);
};

// A skin as scripts hold it: a skin of its own combining skins of one
// skeleton's data (collected like other script objects, kind 23). Each
// skeleton instance showing it holds a reference; while any does, the object
// stays in the collector's root. When the object goes (collected, or every
// object freed at the end) its skin is disposed and the instances still
// showing it show none.
class CSkeletonSkin : public TGObjectBase {
 public:
  // Takes the skin; `data` is the skeleton data whose skins it combines.
  CSkeletonSkin(skeletal::Skin* skin, const skeletal::SkeletonData* data);
  ~CSkeletonSkin() override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  // After the weak references: the skin is disposed.
  void ClearWeakRefs() override;

  // One more or one less instance showing the skin (the root follows).
  void AttachTo(CSkeletonInstance* instance);
  void DetachFrom(CSkeletonInstance* instance);

  skeletal::Skin* skin = nullptr;
  bool ownsSkin = true;
  int32_t refCount = 0;
  const skeletal::SkeletonData* data = nullptr;

 private:
  void DisposeSkin();
  std::vector<CSkeletonInstance*> m_users;
};

// The texture slot of an atlas page (its page entry's, else its own), -1 none.
int32_t SkeletonPage_Texture(const skeletal::AtlasPage* page);

// Renders a posed skeleton: each slot's region or mesh attachment as textured
// triangles turned by `angle` about (cx, cy), clipped by clipping attachments.
void SkeletonDraw_Render(CSkeletonSprite* record, skeletal::Skeleton& skeleton, uint32_t colour, float alpha,
                         float angle, float cx, float cy);

// The bounds' box as four lines, then every edge of each polygon, in the
// current draw colour; nothing without polygons.
void SkeletonDraw_Bounds(const skeletal::SkeletonBounds& bounds);
// One line: the shapes' line, or with a game shader set a line in the
// textured layout on the white texture, unoffset.
void SkeletonDraw_Line(float x1, float y1, float x2, float y2);

// Counts and the last message of skeletons that failed to load.
void Sprite_ReportSkeletonError(const char* spriteName, const char* what);
