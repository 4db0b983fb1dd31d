// Sprites added, replaced and deleted by scripts, and the completions of
// their asynchronous loads (Sprite_Runtime.cpp); the loaders they use are in
// Sprite_Files.cpp.
//
// New sprites are appended to the table as "__newsprite<index>". Immediate
// loads that fail drop the new slot again and give -1. Asynchronous loads end
// with the "Image Loaded" event (60): {"filename", "id", "http_status",
// "status"}, status 0 success, -1 empty download, -2 sprite deleted while
// loading, -3 file not found, -4 read, download or load failed, -5 decode
// failed, -6 building the sprite failed. URLs are fetched with HTTP GET
// (Network_Main.h).
#pragma once

#include <cstddef>
#include <cstdint>

class CSprite;
struct SpriteLoadRequest;

// Status codes of the "Image Loaded" event.
constexpr int32_t kSpriteLoadOk = 0;
constexpr int32_t kSpriteLoadEmpty = -1;
constexpr int32_t kSpriteLoadDeleted = -2;
constexpr int32_t kSpriteLoadNotFound = -3;
constexpr int32_t kSpriteLoadFailed = -4;
constexpr int32_t kSpriteLoadDecodeFailed = -5;
constexpr int32_t kSpriteLoadBuildFailed = -6;
constexpr int32_t kEventImageLoaded = 60;

int32_t Sprite_AddEmpty();
// As Sprite_AddEmpty; *index gets the index; returns a new record of five
// values {index, c, a, b, d} (the caller frees it with delete[]).
int32_t* Sprite_AddForExtension(int32_t* index, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   bool unused, int32_t xOrigin, int32_t yOrigin);
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch);
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, bool unused, int32_t xOrigin, int32_t yOrigin);
bool Sprite_Delete(int32_t index);
// Copies of sprites (Sprite_Edit.cpp). Sprite_Assign: false when an index is
// outside the table or the source slot is empty; an empty destination slot
// gets a new sprite. Sprite_Duplicate: the index of a new copy, -1 for an
// index outside the table or empty; frames of the game data are read back
// so that the copy has textures of its own.
bool Sprite_Assign(int32_t destination, int32_t source);
int32_t Sprite_Duplicate(int32_t index);
// The sprite at `index` becomes a 64 x 64 disc in the current draw colour;
// -1 when the sprite is missing or the disc cannot be drawn and read back.
int32_t Sprite_MakePlaceholder(int32_t index);

// The completion of a sprite_add / sprite_replace download: posts nothing
// itself; fills *map with the result map and returns the event code (60).
// `data` and `size` are the downloaded bytes, `userData` the five values
// {index, frames, x origin, y origin, flags}.
int32_t Sprite_OnURLLoaded(const char* url, int32_t httpStatus, const void* data, int32_t size,
                           const int32_t* userData, int32_t* map);
// Completions of asynchronous loads (worker threads except the URL one);
// each finds its request by id under the load manager's lock.
void SpriteLoadRequest_OnFileRead(void* data, int size, int32_t requestId);
void SpriteLoadRequest_OnBundleRead(void* data, int size, void* requestId);
void SpriteLoadRequest_StartDecode(SpriteLoadRequest* request);
void SpriteLoadRequest_OnDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

// The page entries of a decoded strip: frame i of `frames` (width / frames
// wide) trimmed to its pixels of non-zero alpha, and the box over all frames
// (left, right, top, bottom). A frame without such pixels gets a 1 x 1 entry
// at its top-left corner. `entries` holds `frames` records.
struct SpriteStripBox {
  int32_t left, right, top, bottom;
};
SpriteStripBox Sprite_TrimStripFrames(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                                      struct TexturePageEntry* const* entries);

// Every instance of the current room (active, then inactive) whose
// sprite_index is `index` gets its box marked dirty and its collision entry
// refreshed; nothing without a current room. Called when a sprite's origin,
// box or image changes.
void Sprite_RefreshInstanceBBoxes(int32_t index);

// Posts the "Image Loaded" event with a new map.
void Sprite_PostImageLoaded(const char* filename, int32_t id, int32_t httpStatus, int32_t status);

// Installs the sprite hooks of the texture load manager (start-up).
void Sprite_InstallLoadHooks();

// Shared by the loaders.
bool Sprite_NameHasExtension(const char* name, const char* extension);  // any case
void Sprite_LoadStrip(CSprite* sprite, const uint32_t* pixels, int32_t width, int32_t height, bool transparent,
                      bool smooth, int32_t frames, bool keepAlpha);
// The frames a strip `width` pixels wide is cut into for the frame count a
// script asked for: at least 1, at most one a column (a strip with no width
// gives 1). Every loader reads the count through this before it allocates,
// so a count of billions costs no more frames, entries or work than the
// image has columns.
int32_t Sprite_StripFrameCount(int32_t frames, int32_t width);
// What one sprite built at run time may hold: its frames, and their pixels
// together (each frame a 32-bit bitmap and a texture of its own).
constexpr int64_t kSpriteMaxFrames = 16384;
constexpr int64_t kSpriteMaxPixels = int64_t(1) << 27;
char* String_DuplicateForSprite(const char* text);
