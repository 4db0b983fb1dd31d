// The table of backgrounds and the "BGND" chunk reader (see Background_Main.h).
#include "Background/Background_Main.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"

namespace {

// One index of g_Backgrounds: the record (null for an empty slot), whether
// the table made it (records of the data file) or was handed it (tests), and
// the name copied from the data file.
struct BackgroundSlot {
  CBackground* background = nullptr;
  bool owned = false;
  bool named = false;
  std::string name;
};

// The static is built at the first call, so the table is ready whichever caller comes first. A
// resize moves the slots, so a reference to a slot must not be kept across one; the records are
// separate heap objects and stay where they are.
std::vector<BackgroundSlot>& Table() {
  static std::vector<BackgroundSlot> s_backgrounds;
  return s_backgrounds;
}

// Deletes the records the table made and merely forgets those handed in through
// Background_SetSlot. Pointers that Background_Get gave out for owned records dangle afterwards.
void DestroyAll() {
  for (BackgroundSlot& s : Table()) {
    if (s.owned) delete s.background;
  }
  Table().clear();
}

// Layout of an entry.
constexpr uint64_t kEntryHeader = 24;       // name .. tileset data version
constexpr uint64_t kEntryTileFields = 40;   // tile width .. frame length
// The tile fields are ten 32-bit words at offsets 24 to 63, so the frame table starts 24 + 40 = 64
// bytes into the entry.
constexpr uint64_t kFrameTableAt = kEntryHeader + kEntryTileFields;

// Reads the entry at `at` into `b`; false with the error filled.
bool ReadEntry(GameEntryReader& r, const GameImage& image, uint64_t at, CBackground* b, std::string* name,
               bool* named) {
  // Need must come before the reads it covers, so that a cut-off entry gives an error instead of a
  // read past the image.
  if (!r.Need(at, kEntryHeader, "the entry")) return false;
  const uint32_t nameOffset = r.U32(at);
  *named = true;
  name->clear();
  if (nameOffset != 0) {
    const char* text = image.StringAt(nameOffset);
    if (!text) return r.Fail(at, GameFile_Format("the name at offset %u lies outside the file", nameOffset));
    *name = text;
  }
  b->m_transparent = r.U32(at + 4) != 0;
  b->m_smooth = r.U32(at + 8) != 0;
  b->m_preload = r.U32(at + 12) != 0;
  const uint32_t tpeOffset = r.U32(at + 16);
  // Offset 0 means no page entry: m_pTPE stays null, the size stays 0 x 0, and drawing falls back
  // to the raw texture.
  if (tpeOffset != 0) {
    const TexturePageEntry* tpe = TexturePageEntry_At(image, tpeOffset);
    if (!tpe) {
      return r.Fail(at + 16, GameFile_Format("the texture page entry at offset %u does not lie in the file "
                                             "(22 bytes at an even offset)",
                                             tpeOffset));
    }
    // Lying in the file is not enough, since an offset into other data would pass that test too.
    // The entry's size is used only after both checks.
    if (!TexturePageEntry_IsListed(image, tpeOffset)) {
      return r.Fail(at + 16, GameFile_Format("the texture page entry at offset %u is not an entry of the page-entry "
                                             "chunk", tpeOffset));
    }
    b->m_pTPE = tpe;
    b->m_width = tpe->untrimmedWidth;
    b->m_height = tpe->untrimmedHeight;
  }
  const int32_t version = r.S32(at + 20);
  // Entries below version 2 end here. Their tile fields keep the defaults, so m_tileColumns is 0
  // and TileOrigin answers false for every tile.
  if (version < 2) return true;

  if (!r.Need(at + kEntryHeader, kEntryTileFields, "the tile fields")) return false;
  b->m_tileWidth = r.S32(at + 24);
  b->m_tileHeight = r.S32(at + 28);
  b->m_tileHSeparator = r.S32(at + 32);
  b->m_tileVSeparator = r.S32(at + 36);
  b->m_tileColumns = r.S32(at + 40);
  const uint32_t frameCount = r.U32(at + 44);
  const uint32_t tileCount = r.U32(at + 48);
  constexpr uint32_t kMaxCount = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // Both counts end up in int32 fields, so a larger value would turn negative there.
  if (frameCount > kMaxCount) return r.Fail(at + 44, GameFile_Format("frame count %u is above 2147483647", frameCount));
  if (tileCount > kMaxCount) return r.Fail(at + 48, GameFile_Format("tile count %u is above 2147483647", tileCount));
  b->m_collisionSprite = r.S32(at + 52);
  // The 64-bit frame length is stored as two words, the low one first.
  b->m_frameLength = static_cast<uint64_t>(r.U32(at + 56)) | (static_cast<uint64_t>(r.U32(at + 60)) << 32);

  // Both counts fit 31 bits, so the word count fits 62 and its bytes 64.
  const uint64_t words = static_cast<uint64_t>(tileCount) * frameCount;
  const uint64_t tableAt = at + kFrameTableAt;
  // One check covers the whole table: 100 tiles of 4 frames are 400 words, so 1600 bytes must
  // follow the tile fields.
  if (!r.Need(tableAt, words * 4, GameFile_Format("the frame table of %u tiles x %u frames", tileCount, frameCount).c_str()))
    return false;
  const uint8_t* table = image.Base() + tableAt;
  // The counts are stored only once the table is known to fit, so an index below m_tileCount *
  // m_frameCount stays inside the image.
  b->m_frameCount = static_cast<int32_t>(frameCount);
  b->m_tileCount = static_cast<int32_t>(tileCount);
  // The pointer may be unaligned for uint32_t, which is why it must be read through FrameAt and
  // not dereferenced.
  b->m_pFrames = words != 0 ? reinterpret_cast<const uint32_t*>(table) : nullptr;
  return true;
}

}  // namespace

void CBackground::FreeTexture() {
  // Setting the slot to -1 afterwards makes a second call harmless.
  if (m_texture >= 0) Texture_Free(m_texture);
  m_texture = -1;
}

void CBackground::Clear() {
  // The texture goes first, because the assignment below overwrites m_texture and the slot number
  // would be lost.
  FreeTexture();
  *this = CBackground();
}

bool CBackground::TileOrigin(uint32_t tile, int32_t* x, int32_t* y) const {
  // Also guards the modulo and the division below against zero.
  if (m_tileColumns <= 0) return false;
  const int64_t column = tile % static_cast<uint32_t>(m_tileColumns);
  const int64_t row = tile / static_cast<uint32_t>(m_tileColumns);
  // Each tile takes its width plus a separator on both sides. With 16 x 16 tiles, separators of 2
  // and 8 columns, tile 10 is column 2, row 1: x = 2 * 20 + 2 = 42 and y = 1 * 20 + 2 = 22.
  const int64_t px = column * (static_cast<int64_t>(m_tileWidth) + 2 * static_cast<int64_t>(m_tileHSeparator)) + m_tileHSeparator;
  const int64_t py = row * (static_cast<int64_t>(m_tileHeight) + 2 * static_cast<int64_t>(m_tileVSeparator)) + m_tileVSeparator;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  // Tested in 64 bits before narrowing; on false, *x and *y are left as they were.
  if (px < kMin || px > kMax || py < kMin || py > kMax) return false;
  *x = static_cast<int32_t>(px);
  *y = static_cast<int32_t>(py);
  return true;
}

void CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale,
                              float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              float alpha) const {
  // The draw calls take radians: 90 degrees become about 1.5708.
  const float radians = angle * 3.1415927f / 180.0f;
  if (m_pTPE) {
    TPE_DrawGeneral(m_pTPE, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
  } else {
    Texture_DrawGeneral(m_texture, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
  }
}

int64_t CBackground::GetTexture() const {
  if (m_pTPE) return TextureEntry_Register(m_pTPE);
  return m_texture;
}

CBackground* Background_Get(int32_t index) {
  const auto& t = Table();
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return t[static_cast<size_t>(index)].background;
}

bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }

int32_t Background_GetWidth(int32_t index) {
  const CBackground* background = Background_Get(index);
  return background ? background->GetWidth() : 0;
}

int32_t Background_GetHeight(int32_t index) {
  const CBackground* background = Background_Get(index);
  return background ? background->GetHeight() : 0;
}

const char* Background_GetName(int32_t index) {
  if (!Background_Exists(index)) return "<undefined>";
  const BackgroundSlot& s = Table()[static_cast<size_t>(index)];
  // The pointer belongs to the slot's string, so it lasts only until the slot is changed or the
  // table is emptied.
  return s.named ? s.name.c_str() : "";
}

int32_t Background_FindByName(const char* name) {
  if (!name) return -1;
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i) {
    // Slots filled through Background_SetSlot have no name and are never found, not even by an
    // empty one.
    if (t[i].background && t[i].named && t[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

void Background_GetIds(std::vector<int32_t>* ids) {
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].background) ids->push_back(static_cast<int32_t>(i));
  }
}

void Background_SetSlot(int32_t index, CBackground* background) {
  if (index < 0) return;
  auto& t = Table();
  // Grows the table to reach the index, leaving any slots in between empty. The reference below is
  // taken after this, since growing can move the slots.
  if (static_cast<size_t>(index) >= t.size()) t.resize(static_cast<size_t>(index) + 1);
  BackgroundSlot& s = t[static_cast<size_t>(index)];
  // An owned record is deleted before the slot is overwritten, so the caller must not pass in the
  // very record this slot owns.
  if (s.owned) delete s.background;
  s = BackgroundSlot{background, false, false, {}};
}

void Background_ClearSlots() { DestroyAll(); }

bool Background_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  DestroyAll();
  GameEntryReader chunkReader(image, error, "tileset chunk: ");
  if (chunk.size < 4) {
    return chunkReader.Fail(chunk.offset, GameFile_Format("%u bytes have no room for the count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  // The chunk holds the count and then n offsets, so n = 3 needs 16 bytes. The sum is done in 64
  // bits because n + 1 would wrap to 0 for the largest n.
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    return chunkReader.Fail(chunk.dataOffset, GameFile_Format("lists %u tilesets but its %u bytes hold at most %u offsets",
                                                              n, chunk.size, chunk.size / 4 - 1));
  }
  auto& t = Table();
  // Sized once before the loop, so the slot references taken inside it stay valid.
  t.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    // A zero offset leaves its slot empty but still uses up the index, so later tilesets keep
    // their numbers.
    if (at == 0) continue;
    GameEntryReader r(image, error, GameFile_Format("tileset %u: ", i));
    auto* b = new CBackground();
    BackgroundSlot& s = t[i];
    if (!ReadEntry(r, image, at, b, &s.name, &s.named)) {
      // The slot does not hold the record yet, so it is deleted by hand; DestroyAll then removes
      // the tilesets read before it.
      delete b;
      DestroyAll();
      return false;
    }
    s.background = b;
    s.owned = true;
  }
  return true;
}

void Background_InitTextures() {
  // A background of the game data draws through its page entry; there is no
  // raw texture to make.
  for (BackgroundSlot& s : Table()) {
    if (s.owned && s.background) s.background->m_texture = -1;
  }
}

void Background_FreeAll() { DestroyAll(); }

void Background_ResetAll() { DestroyAll(); }

void Background_Shutdown() {
  // CBackground has no destructor that frees its texture, so the textures must go before
  // DestroyAll deletes the records.
  for (BackgroundSlot& s : Table()) {
    if (s.owned && s.background) s.background->FreeTexture();
  }
  DestroyAll();
  // Clearing a vector keeps its capacity; this asks for the memory back as well.
  Table().shrink_to_fit();
}
