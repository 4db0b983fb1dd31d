// The tag store and the "TAGS" chunk.
#include "Tags/TagManager.h"

#include <cstring>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Base/Base_Console.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "Hash/Hash_RobinHood.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Keys and values are the same pointer, so looking a text up by its content yields the one
// canonical pointer for that text. Lists then hold only canonical pointers, and the rest of the
// store compares tags by address instead of by characters.
struct TagTextTraits {
  using Key = const char*;
  using Value = const char*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(const char* text) { return StringKeyTraits::Hash(text); }
  static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
  static bool IsValid(const char* text) { return text != nullptr; }
};

// The key carries the asset kind in its top 8 bits and the index in the low 24, as the lookups at
// the end split it. The map stores bare TagList pointers, so lists must be released through
// FreeList before their entry is dropped or overwritten.
struct AssetKeyTraits {
  using Key = int32_t;
  using Value = TagList*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(int32_t key) { return Hash_Int32(key); }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};

RobinHoodMap<TagTextTraits> s_tags;
RobinHoodMap<AssetKeyTraits> s_assets;
std::vector<char*> s_ownedTags;  // tags made at run time

void FreeList(TagList* list) {
  if (!list) return;
  MemoryManager_Free(list->tags);
  MemoryManager_Free(list);
}

// A capacity of 0 leaves tags null; Tags_AddToAsset allocates the array once there is something to
// put in it.
TagList* NewList(int32_t capacity) {
  auto* list = static_cast<TagList*>(MemoryManager_Alloc(sizeof(TagList), __FILE__, __LINE__, true));
  list->count = 0;
  list->capacity = capacity;
  list->tags = capacity > 0 ? static_cast<const char**>(
                                  MemoryManager_Alloc(sizeof(char*) * capacity, __FILE__, __LINE__, true))
                            : nullptr;
  return list;
}

// The canonical pointer of a text, made when asked and missing.
const char* Canonical(const char* text, bool create) {
  if (!text) return nullptr;
  if (const char* known = s_tags.Find(text)) return known;
  // Run-time calls cannot create an empty tag; such a text is dropped unless the table already has
  // it.
  if (!create || !*text) return nullptr;
  // The caller's text may not outlive the call, so the map gets its own copy, and s_ownedTags
  // remembers it for Tags_Reset to free.
  char* copy = MemoryManager_StrDup(text);
  s_ownedTags.push_back(copy);
  s_tags.Insert(copy, copy);
  return copy;
}

// Compares addresses, so tag must already be canonical (from Canonical or s_tags.Find); an equal
// text at another address would not match.
bool ListHas(const TagList* list, const char* tag) {
  for (int32_t i = 0; i < list->count; ++i)
    if (list->tags[i] == tag) return true;
  return false;
}

TagList* FindList(int32_t index, int32_t kind) {
  if (index < 0) return nullptr;
  return s_assets.Find(Tags_AssetKey(index, kind));
}

// Tags_Resolve and Tags_AddToAsset run this too, so tags can be added when no chunk was read or
// after a reset.
void InitMaps() {
  if (!s_tags.m_entries) s_tags.Init(8);
  if (!s_assets.m_entries) s_assets.Init(8);
}

// Resolves a copy of the texts (the caller's array stays as given).
std::vector<const char*> Resolved(const char** texts, int32_t count, bool create) {
  std::vector<const char*> out(texts, texts + (count > 0 ? count : 0));
  // Tags_Resolve packs the known tags at the front and returns their number; the resize cuts off
  // what is left behind them.
  out.resize(static_cast<size_t>(Tags_Resolve(out.data(), static_cast<int32_t>(out.size()), create)));
  return out;
}

bool AnyTagIn(const TagList* list, const std::vector<const char*>& tags) {
  for (const char* t : tags)
    if (ListHas(list, t)) return true;
  return false;
}

}  // namespace

void Tags_Reset() {
  // The map does not own its lists, so they go first, while the entries can still be walked.
  for (auto& e : s_assets) FreeList(e.value);
  s_assets.Destroy();
  s_tags.Destroy();
  // The copies serve as keys of s_tags, so they are freed only after that map is destroyed. Texts
  // that came from the chunk are not in this vector and are not freed here.
  for (char* t : s_ownedTags) MemoryManager_Free(t);
  s_ownedTags.clear();
  s_ownedTags.shrink_to_fit();
}

int32_t Tags_TagCount() { return s_tags.Count(); }
int32_t Tags_AssetCount() { return s_assets.Count(); }

ChunkResult Tags_ReadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  Tags_Reset();
  InitMaps();
  ChunkReader r(image, chunk, error);
  auto damaged = [] {
    // A damaged chunk leaves no half-read state: everything stored so far is dropped and the maps
    // are made ready again, empty.
    Tags_Reset();
    InitMaps();
    return ChunkResult::Damaged;
  };

  int32_t version = 0;
  if (!r.I32(0, &version, "version")) return damaged();
  if (version != kTagsVersion) {
    g_pOutputConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", version, kTagsVersion);
    return ChunkResult::Rejected;
  }
  uint32_t tagCount = 0;
  if (!r.Count(4, &tagCount, 4, "tag table")) return damaged();
  for (uint32_t i = 0; i < tagCount; ++i) {
    const char* text = nullptr;
    if (!r.TextAt(8 + 4ull * i, &text, "tag", false)) return damaged();
    // The first pointer seen for a text stays canonical. It is stored without a copy, so the
    // chunk's text must stay in memory as long as the store uses it.
    if (!s_tags.Contains(text)) s_tags.Insert(text, text);
  }

  // Version and tag count take 8 bytes, then 4 per tag: with 3 tags the asset count sits at 20 and
  // the asset offsets start at 24.
  const uint64_t assetsAt = 8 + 4ull * tagCount;
  uint32_t assetCount = 0;
  if (!r.Count(assetsAt, &assetCount, 4, "tagged-asset table")) return damaged();
  for (uint32_t a = 0; a < assetCount; ++a) {
    uint32_t entry = 0, key = 0, count = 0;
    if (!r.U32(assetsAt + 4 + 4ull * a, &entry, "tagged-asset offset")) return damaged();
    if (!r.FileU32(entry, &key, "tagged-asset key") || !r.FileU32(uint64_t(entry) + 4, &count, "tag count"))
      return damaged();
    // Checked before NewList, so a huge count cannot ask for more memory than the file could fill;
    // 4ull keeps the product from wrapping at 32 bits.
    if (!image.Has(uint64_t(entry) + 8, 4ull * count)) {
      return r.FailAtFile(entry, "tagged asset of %u tags runs past the end of the file", count), damaged();
    }
    TagList* list = NewList(static_cast<int32_t>(count));
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t offset = image.U32(entry + 8 + 4 * k);
      const char* text = nullptr;
      if (!r.Text(assetsAt + 4 + 4ull * a, offset, &text, "asset tag", false)) {
        // The list is not in s_assets yet, so the reset inside damaged() would not reach it.
        FreeList(list);
        return damaged();
      }
      // Tags of assets are the tags of the table; a text missing from it becomes one.
      const char* tag = s_tags.Find(text);
      if (!tag) {
        s_tags.Insert(text, text);
        tag = text;
      }
      // Repeated tags are skipped, so count may end below capacity; removal relies on each tag
      // being in a list once.
      if (!ListHas(list, tag)) list->tags[list->count++] = tag;
    }
    const int32_t assetKey = static_cast<int32_t>(key);
    FreeList(s_assets.Find(assetKey));  // a key given twice keeps its last list
    s_assets.Insert(assetKey, list);
  }
  return ChunkResult::Ok;
}

int32_t Tags_Resolve(const char** texts, int32_t count, bool create) {
  InitMaps();
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* tag = Canonical(texts[i], create);
    // Packs in place: kept never passes i, so no unread text is overwritten. For a known "a", a
    // null and a known "b" the result is 2, with both at the front.
    if (tag) texts[kept++] = tag;
  }
  return kept;
}

bool Tags_AddToAsset(int32_t index, int32_t kind, const char** texts, int32_t count) {
  if (index < 0) return false;
  InitMaps();
  const int32_t key = Tags_AssetKey(index, kind);
  TagList* list = s_assets.Find(key);
  if (!list) {
    list = NewList(0);
    s_assets.Insert(key, list);
  }
  std::vector<const char*> tags = Resolved(texts, count, true);
  const int32_t before = list->count;
  const int32_t n = static_cast<int32_t>(tags.size());
  // Room is made for the whole batch before duplicates are known: 2 tags with capacity 3 plus 2
  // more grows to 4, even if one is already there.
  if (list->count + n > list->capacity) {
    // Exactly count + n; the old entries are copied over.
    auto* grown = static_cast<const char**>(
        MemoryManager_Alloc(sizeof(char*) * static_cast<size_t>(list->count + n), __FILE__, __LINE__, true));
    if (list->count) std::memcpy(grown, list->tags, sizeof(char*) * static_cast<size_t>(list->count));
    MemoryManager_Free(list->tags);
    list->tags = grown;
    list->capacity = list->count + n;
  }
  for (const char* t : tags)
    if (!ListHas(list, t)) list->tags[list->count++] = t;
  // False when every text was already present or resolved to nothing.
  return list->count > before;
}

bool Tags_AssetHas(int32_t index, int32_t kind, const char** texts, int32_t count, bool all) {
  const TagList* list = FindList(index, kind);
  if (!list) return false;
  std::vector<const char*> tags = Resolved(texts, count, false);
  if (all && static_cast<int32_t>(tags.size()) < count) return false;  // an unknown tag is never present
  // With nothing to look for, "all" holds and "any" does not.
  if (tags.empty()) return all;
  for (const char* t : tags) {
    const bool has = ListHas(list, t);
    if (all && !has) return false;
    if (!all && has) return true;
  }
  return all;
}

// Hands out the store's own list, not a copy: Tags_Reset frees it, and a later Tags_AddToAsset may
// replace its tags array.
const TagList* Tags_GetAssetTags(int32_t index, int32_t kind) { return FindList(index, kind); }

// Only the count drops; the entry and its array stay for reuse, so Tags_GetAssetTags then gives an
// empty list rather than null.
bool Tags_ClearAsset(int32_t index, int32_t kind) {
  TagList* list = FindList(index, kind);
  if (!list) return false;
  list->count = 0;
  return true;
}

bool Tags_RemoveFromAsset(int32_t index, int32_t kind, const char** texts, int32_t count) {
  TagList* list = FindList(index, kind);
  if (!list) return false;
  bool removed = false;
  for (const char* t : Resolved(texts, count, false)) {
    for (int32_t i = 0; i < list->count; ++i) {
      if (list->tags[i] != t) continue;
      // The last tag fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      list->tags[i] = list->tags[--list->count];
      removed = true;
      break;
    }
  }
  return removed;
}

namespace {

// Appends to a memory-manager array that starts with room for 256 and doubles.
template <typename T>
void Append(T*& array, int32_t& length, int32_t& capacity, T value) {
  if (length == capacity) {
    capacity = capacity ? capacity * 2 : 256;
    array = static_cast<T*>(MemoryManager_Realloc(array, sizeof(T) * static_cast<size_t>(capacity), __FILE__, __LINE__));
  }
  array[length++] = value;
}

}  // namespace

const char** Tags_GetAssets(const char** texts, int32_t count, int32_t* length) {
  *length = 0;
  std::vector<const char*> tags = Resolved(texts, count, false);
  if (tags.empty()) return nullptr;
  const char** out = nullptr;
  int32_t capacity = 0;
  for (auto& e : s_assets) {
    if (!AnyTagIn(e.value, tags)) continue;
    // The shift is done unsigned so that a kind of 128 or more does not come out negative. Key
    // 0x05000012 gives kind 5 and index 18.
    const int32_t kind = static_cast<int32_t>(static_cast<uint32_t>(e.key) >> 24);
    const char* name = Asset_GetName(e.key & 0xFFFFFF, kind);
    // Assets without a name are left out, so length can be lower than the number of matches.
    if (name) Append(out, *length, capacity, name);
  }
  return out;
}

int32_t* Tags_GetAssetIds(const char** texts, int32_t kind, int32_t count, int32_t* length, int32_t** kinds) {
  *length = 0;
  if (kinds) *kinds = nullptr;
  std::vector<const char*> tags = Resolved(texts, count, false);
  if (tags.empty()) return nullptr;
  int32_t* out = nullptr;
  int32_t capacity = 0;
  int32_t kindLength = 0, kindCapacity = 0;
  for (auto& e : s_assets) {
    const int32_t assetKind = static_cast<int32_t>(static_cast<uint32_t>(e.key) >> 24);
    // A kind of -1 accepts assets of every kind.
    if (kind != -1 && assetKind != kind) continue;
    if (!AnyTagIn(e.value, tags)) continue;
    Append(out, *length, capacity, e.key & 0xFFFFFF);
    // Appended in step with out, so entry i of both arrays describes the same asset; each array
    // tracks its own length and capacity.
    if (kinds) Append(*kinds, kindLength, kindCapacity, assetKind);
  }
  return out;
}
