// The "FONT" chunk reader: a count, an offset per font record (0 = empty
// slot), records in one of two layouts by data version, glyph records used
// in place. Every offset and count is checked against the image before use.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "Font/Font_Internal.h"
#include "Font/Font_Main.h"
#include "Draw/Draw_Texture.h"

namespace {

// Record layouts: the glyph list starts at 44 before data version 17, at 60
// from it on (the size becomes a float and four words are added).
constexpr int32_t kLayoutVersion = 17;
// The count is the word just before the glyph list: 40 + 4 = 44 and 56 + 4 = 60. The four added
// words fill bytes 40 to 55.
constexpr uint64_t kOldGlyphCountAt = 40;
constexpr uint64_t kNewGlyphCountAt = 56;
// Kerning pairs are taken to start right after this many bytes, so FontGlyph must match the stored
// record exactly.
constexpr uint64_t kGlyphHeader = sizeof(FontGlyph);

// The glyph record at `at`: 2-byte aligned (read in place as 16-bit values)
// with its kerning pairs inside the image.
const FontGlyph* CheckedGlyph(GameEntryReader& r, const GameImage& image, uint32_t at, uint32_t index) {
  // Unlike a font offset, a glyph offset of 0 is an error: the glyph list has no empty slots.
  if (at == 0 || at % 2 != 0) {
    r.Fail(at, GameFile_Format("glyph %u: record offset %u is not a non-zero even offset", index, at));
    return nullptr;
  }
  // The header must be known to fit before kerningCount is read from it.
  if (!r.Need(at, kGlyphHeader, GameFile_Format("glyph %u", index).c_str())) return nullptr;
  const auto* g = reinterpret_cast<const FontGlyph*>(image.Base() + at);
  // Must precede the size check below, where a negative count converted to unsigned would become a
  // huge number.
  if (g->kerningCount < 0) {
    r.Fail(at + 14, GameFile_Format("glyph %u: kerning count %d is negative", index, g->kerningCount));
    return nullptr;
  }
  if (!r.Need(uint64_t{at} + kGlyphHeader, uint64_t(g->kerningCount) * sizeof(FontKerning),
              GameFile_Format("glyph %u: %d kerning pairs", index, g->kerningCount).c_str()))
    return nullptr;
  const FontKerning* pairs = g->Kerning();
  // Starts at the second pair, so lists of 0 or 1 pass. Equal neighbours fail too: 65, 65 is
  // refused.
  for (int32_t k = 1; k < g->kerningCount; ++k) {
    if (pairs[k].character <= pairs[k - 1].character) {
      r.Fail(uint64_t{at} + kGlyphHeader + 4u * static_cast<uint64_t>(k),
             GameFile_Format("glyph %u: kerning pairs are not sorted by character", index));
      return nullptr;
    }
  }
  // Points into the image, not to a copy, so the image must outlive the font.
  return g;
}

}  // namespace

// Fills the font member by member and stops at the first failure, which can leave it half set; the
// caller then discards it.
bool CFontCV::ReadRecord(GameEntryReader& r, const GameImage& image, uint32_t at, int32_t dataVersion,
                         std::string* name) {
  const bool newLayout = dataVersion >= kLayoutVersion;
  const uint64_t countAt = at + (newLayout ? kNewGlyphCountAt : kOldGlyphCountAt);
  // One check of 44 or 60 bytes covers all the fixed fields, which are then read without further
  // checks.
  if (!r.Need(at, countAt + 4 - at, "the record")) return false;

  const uint32_t nameOffset = r.U32(at);
  const uint32_t faceOffset = r.U32(at + 4);
  const char* text = nameOffset ? image.StringAt(nameOffset) : "";
  if (!text) return r.Fail(at, GameFile_Format("the name at offset %u lies outside the file", nameOffset));
  *name = text;
  const char* face = faceOffset ? image.StringAt(faceOffset) : "";
  if (!face) return r.Fail(at + 4, GameFile_Format("the face name at offset %u lies outside the file", faceOffset));
  m_name = face;

  // The sign is dropped in both layouts: a stored -12 becomes 12.0.
  m_size = newLayout ? std::fabs(r.F32(at + 8)) : std::fabs(static_cast<float>(r.S32(at + 8)));
  m_bold = r.U32(at + 12) != 0;
  m_italic = r.U32(at + 16) != 0;
  // Three fields share this word. 0x02010020 gives first character 32, charset 1 and antialias 2 -
  // 1 = 1; a zero charset or antialias byte leaves the member as it was.
  const uint32_t packed = r.U32(at + 20);
  m_first = static_cast<int32_t>(packed & 0xFFFF);
  if (const uint32_t charset = (packed >> 16) & 0xFF) m_charset = static_cast<int32_t>(charset);
  if (const uint32_t antialias = packed >> 24) m_antialias = static_cast<int32_t>(antialias) - 1;
  m_last = r.S32(at + 24);
  const uint32_t tpeOffset = r.U32(at + 28);
  if (tpeOffset != 0) {
    m_pTPE = TexturePageEntry_At(image, tpeOffset);
    if (!m_pTPE) {
      return r.Fail(at + 28, GameFile_Format("the texture page entry at offset %u does not lie in the file "
                                             "(22 bytes at an even offset)",
                                             tpeOffset));
    }
    // Lying inside the file is not enough, as any even offset with 22 bytes would do; it must also
    // be a listed entry.
    if (!TexturePageEntry_IsListed(image, tpeOffset)) {
      return r.Fail(at + 28, GameFile_Format("the texture page entry at offset %u is not an entry of the page-entry "
                                             "chunk", tpeOffset));
    }
    m_textureWidth = m_pTPE->width;
    m_textureHeight = m_pTPE->height;
  }
  m_scaleX = r.F32(at + 32);
  m_scaleY = r.F32(at + 36);
  // In the old layout byte 40 holds the glyph count, so reading these fields there would take the
  // count for an ascender offset.
  if (newLayout) {
    m_ascenderOffset = r.S32(at + 40);
    m_ascender = r.S32(at + 44);
    const int32_t spread = r.S32(at + 48);
    m_sdfSpread = spread;
    m_sdfEnabled = spread > 0;
    m_lineHeight = r.S32(at + 52);
  }

  const uint32_t count = r.U32(countAt);
  // Comes before the reserve, so a corrupt count cannot ask for a huge allocation. The product is
  // 64-bit and does not wrap.
  if (!r.Need(countAt + 4, uint64_t{count} * 4, GameFile_Format("the list of %u glyphs", count).c_str())) return false;
  m_glyphs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // For a new-layout record at 1000, the count is at 1056 and glyph 2's offset at 1060 + 8 =
    // 1068.
    const uint32_t glyphAt = r.U32(countAt + 4 + 4 * uint64_t{i});
    const FontGlyph* g = CheckedGlyph(r, image, glyphAt, i);
    if (!g) return false;
    // The table is searched as stored: an unsorted list would hide glyphs.
    if (!m_glyphs.empty() && g->character <= m_glyphs.back()->character) {
      return r.Fail(glyphAt, GameFile_Format("glyph %u: character %u does not follow %u (glyphs must be sorted)", i,
                                             g->character, m_glyphs.back()->character));
    }
    m_glyphs.push_back(g);
  }
  // Runs only once the whole list is in and known to be sorted.
  IndexGlyphs();
  if (m_lineHeight == 0) SetTallestLineHeight();
  return true;
}

// Fonts are built in local vectors and installed only when all have been read, so one bad record
// rejects the whole chunk.
bool Font_ReadChunk(const GameImage& image, const GameChunk& chunk, int32_t dataVersion, GameFileError* error) {
  std::vector<std::unique_ptr<CFontCV>> fonts;
  std::vector<std::string> names;
  Font_SetTableFromChunk(&fonts, &names);  // empties the table first
  GameEntryReader chunkReader(image, error, "font chunk: ");
  if (chunk.size < 4) {
    return chunkReader.Fail(chunk.offset, GameFile_Format("%u bytes have no room for the count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  // The + 1 is the count word itself: 12 bytes hold 2 offsets, and n = 3 needs 16 and fails.
  if ((uint64_t{n} + 1) * 4 > chunk.size) {
    return chunkReader.Fail(chunk.dataOffset, GameFile_Format("lists %u fonts but its %u bytes hold at most %u offsets",
                                                              n, chunk.size, chunk.size / 4 - 1));
  }
  fonts.resize(n);
  names.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * size_t{i});
    // The slot keeps its null font and empty name, so later fonts keep their index.
    if (at == 0) continue;
    GameEntryReader r(image, error, GameFile_Format("font %u: ", i));
    auto font = std::make_unique<CFontCV>();
    if (!font->ReadRecord(r, image, at, dataVersion, &names[i])) return false;
    fonts[i] = std::move(font);
  }
  Font_SetTableFromChunk(&fonts, &names);
  return true;
}
