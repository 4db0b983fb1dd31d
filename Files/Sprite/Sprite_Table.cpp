// The sprite table: slots of sprites by index, their owned names and the
// name map (StringIndexMap over the table's name texts), filled from the
// "SPRT" chunk, grown by scripts and freed at shutdown. Slots never
// renumber: deleting a sprite leaves its slot empty.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/Base_Console.h"
#include "DataFile/DataFile_EntryReader.h"
#include "Platform/Hash/Hash_RobinHood.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Table.h"

namespace {

struct SpriteSlot {
  CSprite* sprite = nullptr;
  bool owned = false;  // made by the table (test slots are borrowed)
};

// Names read from the game data are packed into blocks of the name pool, so
// that the name map's key compares touch few cache lines; names of sprites
// added at run time are allocated one by one and freed with their slot.
struct SpriteTable {
  std::vector<SpriteSlot> slots;
  std::vector<const char*> names;                   // same length as slots; null: none
  std::vector<std::unique_ptr<char[]>> ownedNames;  // same length: the run-time names
  std::vector<std::unique_ptr<char[]>> pool;        // blocks of game-data names
  size_t poolUsed = 0;                              // bytes used in the last block
  size_t poolSize = 0;                              // size of the last block
  StringIndexMap map;
};

constexpr size_t kNamePoolBlock = 16384;

SpriteTable& Table() {
  static SpriteTable s_table;
  return s_table;
}

std::unique_ptr<char[]> CopyName(const char* text) {
  const size_t n = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), text, n + 1);
  return copy;
}

// A copy of a game-data name in the name pool (kept until the table resets).
const char* PoolName(SpriteTable& t, const char* text) {
  const size_t n = std::strlen(text) + 1;
  if (t.pool.empty() || n > t.poolSize - t.poolUsed) {
    t.poolSize = std::max(n, kNamePoolBlock);
    t.pool.emplace_back(new char[t.poolSize]);
    t.poolUsed = 0;
  }
  char* at = t.pool.back().get() + t.poolUsed;
  std::memcpy(at, text, n);
  t.poolUsed += n;
  return at;
}

void ReleaseSlot(SpriteSlot* slot) {
  if (slot->owned) delete slot->sprite;
  *slot = SpriteSlot{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups

CSprite* Sprite_Get(int32_t index) {
  const auto& slots = Table().slots;
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(index)].sprite;
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

int32_t Sprite_Count() { return static_cast<int32_t>(Table().slots.size()); }

int32_t Sprite_Find(const char* name) {
  const auto* entry = Table().map.Find(name);
  return entry ? entry->value : -1;
}

const char* Sprite_GetName(int32_t index) {
  SpriteTable& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size() || !t.slots[static_cast<size_t>(index)].sprite)
    return "<undefined>";
  const char* name = t.names[static_cast<size_t>(index)];
  return name ? name : "<undefined>";
}

int32_t Sprite_CountUsed() {
  int32_t n = 0;
  for (const SpriteSlot& s : Table().slots) n += s.sprite ? 1 : 0;
  return n;
}

void Sprite_ListIds(std::vector<int32_t>* ids) {
  const auto& slots = Table().slots;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].sprite) ids->push_back(static_cast<int32_t>(i));
}

CSprite* Sprite_NewRecord() {
  auto* sprite = new CSprite;
  sprite->ResetToNew();
  return sprite;
}

// ---------------------------------------------------------------------------
// Slots and names

void Sprite_SetSlot(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  SpriteTable& t = Table();
  if (static_cast<size_t>(index) >= t.slots.size()) {
    t.slots.resize(static_cast<size_t>(index) + 1);
    t.names.resize(static_cast<size_t>(index) + 1);
    t.ownedNames.resize(static_cast<size_t>(index) + 1);
  }
  ReleaseSlot(&t.slots[static_cast<size_t>(index)]);
  t.slots[static_cast<size_t>(index)] = SpriteSlot{sprite, false};
}

void Sprite_ClearSlots() { Sprite_ResetTable(); }

int32_t SpriteTable_Append(CSprite* sprite, const char* name) {
  SpriteTable& t = Table();
  const auto index = static_cast<int32_t>(t.slots.size());
  t.slots.push_back(SpriteSlot{sprite, true});
  t.ownedNames.push_back(name ? CopyName(name) : nullptr);
  t.names.push_back(t.ownedNames.back().get());
  if (sprite) {
    sprite->m_index = index;
    sprite->m_pName = t.names.back();
  }
  return index;
}

void SpriteTable_DropLast() {
  SpriteTable& t = Table();
  if (t.slots.empty()) return;
  const char* name = t.names.back();
  if (name) {
    const auto* entry = t.map.Find(name);
    if (entry && entry->value == static_cast<int32_t>(t.slots.size()) - 1) t.map.Remove(name);
  }
  ReleaseSlot(&t.slots.back());
  t.slots.pop_back();
  t.names.pop_back();
  t.ownedNames.pop_back();
}

void SpriteTable_EnterName(int32_t index) {
  SpriteTable& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return;
  const char* name = t.names[static_cast<size_t>(index)];
  if (name) t.map.Insert(name, index);
}

void SpriteTable_Place(int32_t index, CSprite* sprite) {
  SpriteTable& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return;
  SpriteSlot& slot = t.slots[static_cast<size_t>(index)];
  if (slot.sprite != sprite) ReleaseSlot(&slot);
  slot = SpriteSlot{sprite, true};
  sprite->m_index = index;
  sprite->m_pName = t.names[static_cast<size_t>(index)];
}

bool SpriteTable_Remove(int32_t index) {
  SpriteTable& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size() || !t.slots[static_cast<size_t>(index)].sprite)
    return false;
  SpriteSlot& slot = t.slots[static_cast<size_t>(index)];
  if (slot.owned) slot.sprite->Free();
  ReleaseSlot(&slot);
  // The map entry goes only when it still names this slot: another sprite of
  // the same name keeps its entry.
  if (const char* name = t.names[static_cast<size_t>(index)]) {
    const auto* entry = t.map.Find(name);
    if (entry && entry->value == index) t.map.Remove(name);
  }
  t.names[static_cast<size_t>(index)] = nullptr;
  t.ownedNames[static_cast<size_t>(index)].reset();
  return true;
}

// ---------------------------------------------------------------------------
// Loading, start-up and shutdown

void Sprite_ResetTable() {
  SpriteTable& t = Table();
  t.map.Destroy();
  for (SpriteSlot& s : t.slots) ReleaseSlot(&s);
  t.slots.clear();
  t.names.clear();
  t.ownedNames.clear();
  t.pool.clear();
  t.poolUsed = t.poolSize = 0;
  t.map.Init();
}

bool Sprite_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  GameEntryReader reader(image, error);
  Sprite_ResetTable();
  if (chunk.size < 4) {
    return reader.Fail(chunk.offset, GameFile_Format("sprite chunk of %u bytes has no room for its count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    return reader.Fail(chunk.dataOffset, GameFile_Format("sprite chunk lists %u sprites but its %u bytes hold at most %u offsets",
                                                         n, chunk.size, chunk.size / 4 - 1));
  }
  SpriteTable& t = Table();
  t.slots.resize(n);
  t.names.resize(n);
  t.ownedNames.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    CSprite* sprite = Sprite_NewRecord();
    t.slots[i] = SpriteSlot{sprite, true};
    if (!sprite->LoadFromChunk(image, at, static_cast<int32_t>(i), error)) {
      Sprite_ResetTable();
      return false;
    }
    const uint32_t nameOffset = image.U32(at);
    const char* name = nameOffset ? image.StringAt(nameOffset) : nullptr;
    if (name) {
      t.names[i] = PoolName(t, name);
      t.map.Insert(t.names[i], static_cast<int32_t>(i));
    }
    sprite->m_index = static_cast<int32_t>(i);
    sprite->m_pName = t.names[i];
  }
  return true;
}

void Sprite_InitTextures() {
  for (SpriteSlot& s : Table().slots) {
    if (!s.sprite || !s.owned) continue;
    s.sprite->CreateTextures(false);
    s.sprite->BuildPageEntries();
  }
}

void Sprite_FreeAll() {
  SpriteTable& t = Table();
  for (SpriteSlot& s : t.slots) {
    if (s.sprite && s.owned) s.sprite->FreeTextures();
  }
  Sprite_ResetTable();
}
