// Asset tags: the "TAGS" chunk and the tag store behind the tag built-ins.
//
// Every tag is represented by one canonical text pointer (tags from the data
// file point into it, tags made at run time are copies owned here), so tag
// comparisons compare pointers. Two maps of the engine's Robin Hood kind:
//   tag text -> canonical text
//   asset key -> tag list     (key = (asset kind << 24) | (asset index & 0xFFFFFF))
#pragma once

#include <cstdint>

class GameImage;
struct GameChunk;
struct GameFileError;
enum class ChunkResult;

constexpr int32_t kTagsVersion = 1;

struct TagList {
  int32_t count;
  int32_t capacity;
  const char** tags;  // canonical pointers
};

inline int32_t Tags_AssetKey(int32_t index, int32_t kind) {
  return static_cast<int32_t>((static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu));
}

// Creates both maps empty (8 slots) and reads "TAGS". Another version prints
// "unknown TAGS_VERSION:%d expected:%d\n" on the output console and leaves
// the maps empty (Rejected); tables or texts outside the chunk or the file
// leave them empty too (Damaged, error filled).
ChunkResult Tags_ReadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Empties both maps and frees the lists and the tags made at run time.
void Tags_Reset();

// Replaces texts[0 .. count) in place, packed to the front, by their canonical
// pointers; the number kept. Unknown texts are dropped, or, with `create`
// and when not empty, become new tags.
int32_t Tags_Resolve(const char** texts, int32_t count, bool create);

// asset_add_tags: true when the asset's tag count grew.
bool Tags_AddToAsset(int32_t index, int32_t kind, const char** texts, int32_t count);
// asset_has_tags (all) and asset_has_any_tag (not all).
bool Tags_AssetHas(int32_t index, int32_t kind, const char** texts, int32_t count, bool all);
// asset_get_tags: the list, or null.
const TagList* Tags_GetAssetTags(int32_t index, int32_t kind);
// asset_clear_tags.
bool Tags_ClearAsset(int32_t index, int32_t kind);
// asset_remove_tags: the last entry moves into each removed one's place.
bool Tags_RemoveFromAsset(int32_t index, int32_t kind, const char** texts, int32_t count);
// tag_get_assets: names of the assets carrying any of the tags (a new
// memory-manager array, null when no tag is known); *length its entries.
const char** Tags_GetAssets(const char** texts, int32_t count, int32_t* length);
// tag_get_asset_ids: indices of the assets of `kind` (-1: any) carrying any of the tags;
// with `kinds`, also a parallel array of each asset's own kind (freed by the
// caller like the indices), so that a walk over every kind can name them.
int32_t* Tags_GetAssetIds(const char** texts, int32_t kind, int32_t count, int32_t* length,
                          int32_t** kinds = nullptr);

// Number of known tags and of assets with a tag list (tests, debugger).
int32_t Tags_TagCount();
int32_t Tags_AssetCount();
