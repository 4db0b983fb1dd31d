// Assets by (index, kind): the kind numbers, the name lookups both ways and
// the asset references scripts hold (Asset_Main.cpp).
//
// Every kind's table answers through one small interface (AssetTable):
// exists, name, find by name, list. The tables are the owners' own.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;

// Asset kinds; an asset reference has the type code kAssetRefBase + kind.
enum : int32_t {
  kAsset_Object = 0,
  kAsset_Sprite = 1,
  kAsset_Sound = 2,
  kAsset_Room = 3,
  kAsset_Background = 4,
  kAsset_Path = 5,
  kAsset_Script = 6,
  kAsset_Font = 7,
  kAsset_Timeline = 8,
  kAsset_Tileset = 9,  // the background table seen as tilesets
  kAsset_Shader = 10,
  kAsset_Sequence = 11,
  kAsset_AnimCurve = 12,
  kAsset_ParticleSystem = 13,
  kAsset_KindCount = 14,
};
constexpr int32_t kAssetRefBase = 0x1000000;

// One kind's table as the lookups see it.
struct AssetTable {
  bool (*exists)(int32_t index);
  const char* (*name)(int32_t index);       // asked only for an index that exists
  int32_t (*find)(const char* name);        // -1 when none
  void (*list)(std::vector<int32_t>* ids);  // the kind's assets, appended in the table's order
};
// The table of a kind (0 .. 13), null for any other.
const AssetTable* Asset_Table(int32_t kind);

// The asset's name, or null when the kind's table does not hold the index.
const char* Asset_GetName(int32_t index, int32_t kind);
// The first asset of that name, kinds asked in the lookup order (object,
// sprite, sound, tileset (answered as 9), path, font, timeline, script,
// room, shader, sequence, animation curve, particle system); -1 with *kind
// untouched when none.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The asset reference of the first asset of that name into *out, else the
// number -1.
void Asset_RefFromName(const char* name, RValue* out);
// An asset reference of a kind.
void Asset_SetRef(RValue* out, int32_t index, int32_t kind);
