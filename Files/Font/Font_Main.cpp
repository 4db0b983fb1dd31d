// The font object, glyph lookup and measuring, sprite fonts and the font
// table (see Font_Main.h).
#include "Font/Font_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Base/Base_UTF8.h"
#include "Code/Code_Convert.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Internal.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

// ---------------------------------------------------------------------------
// Font object

CFontCV::CFontCV() = default;

// An invalid font takes the same path: Clear copes with a null cache, no page entry and a texture
// of -1.
CFontCV::~CFontCV() { Clear(); }

CFontCV::CFontCV(const FontBuiltinDescription& d) {
  m_name = d.face ? d.face : "";
  m_size = d.size;
  m_bold = d.bold;
  m_italic = d.italic;
  m_first = d.first & 0xFFFF;
  m_last = d.last;
  m_charset = d.charset;
  m_antialias = d.antialias;
  m_scaleX = d.scaleX;
  m_scaleY = d.scaleY;
  m_lineHeight = d.lineHeight;
  // The records first: each needs its 8 words and its pairs' 2 words each.
  m_ownedRecords.assign(d.glyphs, d.glyphs + d.glyphWords);
  // Offsets are kept rather than pointers until the whole block has been checked. A record with 3
  // kerning pairs takes 8 + 2 * 3 = 14 words, so the next one starts 14 words on.
  std::vector<size_t> starts;
  size_t at = 0;
  for (int32_t i = 0; i < d.glyphCount; ++i) {
    if (at + 8 > m_ownedRecords.size()) break;
    const auto pairs = static_cast<int16_t>(m_ownedRecords[at + 7]);
    // Word 7 is the pair count. A negative one is refused before the cast to size_t would turn it
    // into a huge number.
    if (pairs < 0 || at + 8 + 2 * static_cast<size_t>(pairs) > m_ownedRecords.size()) break;
    starts.push_back(at);
    at += 8 + 2 * static_cast<size_t>(pairs);
  }
  // All or nothing: if the walk stopped early there are fewer starts than glyphs, no texture is
  // created and the font ends up invalid.
  m_texture = static_cast<int32_t>(starts.size()) == d.glyphCount ? Texture_CreateFromImage(d.image, d.imageSize) : -1;
  if (m_texture < 0) {
    m_ownedRecords.clear();
    m_valid = false;
    return;
  }
  // The glyph pointers lead into m_ownedRecords, which must not grow or be reassigned while they
  // are in use.
  for (size_t start : starts) m_glyphs.push_back(reinterpret_cast<const FontGlyph*>(&m_ownedRecords[start]));
  // Records are indexed in stored order, so the description has to list them by ascending
  // character for the binary search to work.
  IndexGlyphs();
  const CTexture* t = g_Textures[m_texture];
  // One page entry spanning the whole texture lets the font be addressed like one that sits on a
  // shared page.
  m_ownedTPE = std::make_unique<TexturePageEntry>(TexturePageEntry{
      0, 0, t->width, t->height, 0, 0, t->width, t->height, t->width, t->height, static_cast<int16_t>(m_texture)});
  m_pTPE = m_ownedTPE.get();
  TextureEntry_Register(m_pTPE);
  m_textureWidth = t->width;
  m_textureHeight = t->height;
}

// Resetting the index makes a second call harmless, which Font_Shutdown relies on when the
// destructor follows.
void CFontCV::ReleaseTexture() {
  if (m_texture >= 0) Texture_Free(m_texture);
  m_texture = -1;
}

void CFontCV::Clear() {
  m_name.clear();
  m_size = 12;
  m_ascenderOffset = 0;
  m_ascender = 0;
  m_scaleX = m_scaleY = 1;
  m_glyphs.clear();
  m_codes.clear();
  m_asciiIndex.fill(-1);
  m_ownedGlyphs.clear();
  FontGlyphCache_Free(m_cache);
  m_cache = nullptr;
  // This pointed into the stamps owned by the cache just freed.
  m_glyphStamps = nullptr;
  m_ownedRecords.clear();
  // The entry is unregistered while it still exists; the registry holds its raw pointer.
  if (m_ownedTPE) TextureEntry_Unregister(m_ownedTPE.get());
  m_ownedTPE.reset();
  m_pTPE = nullptr;
  ReleaseTexture();
  m_lineHeight = 0;
}

// Only ever raises the line height; a value already above the tallest glyph stays.
void CFontCV::SetTallestLineHeight() {
  for (const FontGlyph* g : m_glyphs) m_lineHeight = std::max<int32_t>(m_lineHeight, g->h);
}

// Rebuilds both lookup tables from m_glyphs, which must already be sorted by character. Positions
// in m_codes match those in m_glyphs, so an index found in one serves for the other.
void CFontCV::IndexGlyphs() {
  m_codes.clear();
  m_codes.reserve(m_glyphs.size());
  for (const FontGlyph* g : m_glyphs) m_codes.push_back(g->character);
  m_asciiIndex.fill(-1);
  // Walking backwards lets the lowest position win for duplicates: with codes 32, 65, 65, entry 65
  // is set to 2 and then to 1, the same answer lower_bound gives.
  for (size_t i = m_codes.size(); i-- > 0;) {
    if (m_codes[i] < m_asciiIndex.size()) m_asciiIndex[m_codes[i]] = static_cast<int32_t>(i);
  }
}

int32_t CFontCV::FindGlyph(int32_t character) const {
  // Characters past the Basic Multilingual Plane are never in the table.
  if (character < 0 || character > 0xFFFF || m_codes.empty()) return -1;
  const auto at = std::lower_bound(m_codes.begin(), m_codes.end(), static_cast<uint16_t>(character));
  // lower_bound stops at the first code not below the one sought, so equality still has to be
  // tested.
  return at != m_codes.end() && *at == character ? static_cast<int32_t>(at - m_codes.begin()) : -1;
}

// Although const, this can render into the cache texture and flush pending quads. Null comes back
// only when neither the character nor the fallback has a glyph.
const FontGlyph* CFontCV::GetGlyph(int32_t character) const {
  // The common case, a character of the table, searched here in line.
  int32_t i = -1;
  if (character >= 0 && character < static_cast<int32_t>(m_asciiIndex.size())) {
    i = m_asciiIndex[static_cast<size_t>(character)];
  } else if (character >= 0 && character <= 0xFFFF) {
    const auto at = std::lower_bound(m_codes.begin(), m_codes.end(), static_cast<uint16_t>(character));
    if (at != m_codes.end() && *at == character) i = static_cast<int32_t>(at - m_codes.begin());
  }
  // Characters missing from the table and values outside 0 to 0xFFFF both arrive here as -1.
  if (i < 0) i = FindGlyph(kFontFallbackCharacter);
  if (i < 0) return nullptr;
  const FontGlyph* g = m_glyphs[static_cast<size_t>(i)];
  // A FreeType font renders the glyph on first use (the fallback under its
  // own entry) and stamps it with the frame number: a cached glyph only
  // takes the stamp, here in line.
  if (m_cache && g->w > 0 && g->h > 0) {
    // A glyph that could not be placed keeps -1, so each later lookup tries again. The cache
    // writes the position into this same record, and the caller sees it through g.
    if (g->x == -1 && g->y == -1) {
      FontGlyphCache_Use(m_cache, i);
    } else {
      // The stamp tells the cache that this frame may have pending quads using the cell, so it
      // flushes before overwriting it. It does not change which cell is reused next.
      m_glyphStamps[i] = static_cast<int64_t>(VertexBuilder_FrameCounter());
    }
  }
  return g;
}

// Measuring goes through GetGlyph too, so it brings FreeType glyphs into the cache just as drawing
// does.
int32_t CFontCV::GetAdvance(int32_t character) const {
  const FontGlyph* g = GetGlyph(character);
  return g ? g->shift : 0;
}

// Truncations go through Double_TruncToInt32: a scale from the data file may
// make any float, and out of range gives the processor's answer, not a fault.
int32_t CFontCV::GetLineHeight() const { return Double_TruncToInt32(static_cast<float>(m_lineHeight) * m_scaleY); }

// The width is truncated after every step, so fractions are lost along the way: two advances of 5
// at scale 0.5 give 2, then 4, where MeasureSpan gives 5.
int32_t CFontCV::MeasureLine(const uint32_t* text, float extraSpacing) const {
  if (!text) return 0;
  int32_t w = 0;
  for (const uint32_t* p = text; *p != 0; ++p) {
    const float advance = static_cast<float>(GetAdvance(static_cast<int32_t>(*p))) * m_scaleX;
    w = Double_TruncToInt32(advance + static_cast<float>(w));
    if (p[1] != 0) w = Double_TruncToInt32(static_cast<float>(w) + extraSpacing);
  }
  return w;
}

float CFontCV::MeasureSpan(const uint32_t* text, int32_t count, float extraSpacing) const {
  float w = 0;
  if (!text) return w;
  for (int32_t i = 0; i < count && text[i] != 0; ++i) {
    w += static_cast<float>(GetAdvance(static_cast<int32_t>(text[i]))) * m_scaleX;
    // Looks at the character after the current one even at the end of the span: for "abc" with
    // count 2, spacing is added twice. The text must therefore be readable one element past the
    // span.
    if (text[i + 1] != 0) w += extraSpacing;
  }
  return w;
}

// The pairs belong to the right-hand glyph and are keyed by the character before it. They must be
// in ascending order for this binary search.
const FontKerning* Font_FindKerning(const CFontCV*, int32_t previous, const FontGlyph* glyph) {
  if (!glyph || glyph->kerningCount <= 0) return nullptr;
  const FontKerning* pairs = glyph->Kerning();
  int32_t lo = 0, hi = glyph->kerningCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (pairs[mid].character == previous) return &pairs[mid];
    if (previous < pairs[mid].character) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

int32_t UTF32_Length(const uint32_t* text) {
  int32_t n = 0;
  if (text)
    while (text[n] != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Sprite fonts

CFontCV::CFontCV(int32_t sprite, const char* map, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Get(sprite);
  if (!s || s->m_numb <= 0) {
    m_valid = false;
    return;
  }
  const char* spriteName = Sprite_GetName(sprite);
  m_name = spriteName ? spriteName : "";
  m_sprite = sprite;

  std::vector<uint16_t> chars;
  bool hasSpace = false;
  for (const char* p = map ? map : ""; *p != 0;) {
    const auto c = static_cast<uint16_t>(UTF8_ReadChar(&p));
    hasSpace = hasSpace || c == 0x20;
    chars.push_back(c);
  }
  // Frames without a character, or characters without a frame, are left out.
  size_t n = std::min(static_cast<size_t>(s->m_numb), chars.size());
  const bool addSpace = !hasSpace;
  if (addSpace) {
    // Makes room for the added space: 3 frames with map "ab" give 3 glyphs, while "abcde" gives 4,
    // the space replacing the unused "d".
    chars.resize(std::max(chars.size(), n + 1));
    chars[n++] = 0x20;
  }

  const size_t frames = static_cast<size_t>(s->m_numb);
  m_ownedGlyphs.resize(n);
  int32_t widest = -999;
  for (size_t j = 0; j < n; ++j) {
    float left = 0, right = static_cast<float>(s->m_width);
    // The added space can have an index one past the last frame, so the frame lookup is guarded.
    if (j < frames && proportional) {
      if (const TexturePageEntry* e = s->GetFramePageEntry(static_cast<int32_t>(j))) {
        left = e->xOffset;
        // With an xOffset of 3, a cropWidth of 10 and a separation of 2, the advance becomes 13 -
        // 3 + 2 = 12 and the offset -3, which cancels the blank left margin.
        right = static_cast<float>(e->xOffset + e->cropWidth);
      } else {
        left = s->m_bboxLeft;
        right = s->m_bboxRight;
      }
    }
    FontGlyph& g = m_ownedGlyphs[j];
    // In a sprite font the w field holds the frame number, so a glyph still knows its frame after
    // the sort below.
    g = FontGlyph{chars[j], 0, 0, static_cast<int16_t>(j), static_cast<int16_t>(s->m_height),
                  static_cast<int16_t>(Double_TruncToInt32(right - left + static_cast<float>(separation))),
                  static_cast<int16_t>(Double_TruncToInt32(-left)), 0};
    if (!(addSpace && j == n - 1)) widest = std::max<int32_t>(widest, g.shift);
  }
  // The added space has no image to measure and takes the widest advance of the others.
  if (addSpace) m_ownedGlyphs[n - 1].shift = static_cast<int16_t>(widest);
  m_lineHeight = n > 0 ? s->m_height : 0;

  // Lookup needs ascending characters; being stable, the sort keeps the earliest frame first when
  // the map repeats a character. Pointers are taken only afterwards, since sorting moves the
  // glyphs.
  std::stable_sort(m_ownedGlyphs.begin(), m_ownedGlyphs.end(),
                   [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
  for (const FontGlyph& g : m_ownedGlyphs) m_glyphs.push_back(&g);
  IndexGlyphs();
  m_first = m_glyphs.empty() ? 0 : m_glyphs.front()->character;
  m_last = m_first + static_cast<int32_t>(m_glyphs.size());
}

// ---------------------------------------------------------------------------
// The font table

namespace {

// A deleted font leaves its slot behind, so the indices of the other fonts do not shift.
struct FontSlot {
  std::unique_ptr<CFontCV> font;  // null: an empty slot
  std::string name;
};

std::vector<FontSlot>& Table() {
  static std::vector<FontSlot> s_fonts;
  return s_fonts;
}

bool InTable(int32_t index) { return index >= 0 && static_cast<size_t>(index) < Table().size(); }

// The characters first, first + 1, ... for each frame of the sprite, as UTF-8.
std::string SequenceMap(int32_t sprite, int32_t first) {
  const CSprite* s = Sprite_Get(sprite);
  std::string map;
  const int32_t frames = s ? s->m_numb : 0;
  for (int32_t i = 0; i < frames; ++i) {
    // Four bytes hold the longest UTF-8 sequence; the cursor shows how many were written.
    char buffer[4];
    char* cursor = buffer;
    UTF8_WriteChar(&cursor, static_cast<uint32_t>(first + i));
    map.append(buffer, static_cast<size_t>(cursor - buffer));
  }
  return map;
}

// On failure the new font is destroyed and the old one stays. An empty slot can be filled too, and
// the slot's name is left alone.
bool ReplaceWith(int32_t index, std::unique_ptr<CFontCV> font) {
  if (!InTable(index) || !font->IsValid()) return false;
  Table()[static_cast<size_t>(index)].font = std::move(font);
  return true;
}

}  // namespace

CFontCV* Font_Get(int32_t index) { return InTable(index) ? Table()[static_cast<size_t>(index)].font.get() : nullptr; }

bool Font_Exists(int32_t index) { return Font_Get(index) != nullptr; }

// The pointer is borrowed from the slot and may dangle once the table changes.
const char* Font_GetName(int32_t index) {
  if (!Font_Exists(index)) return "<undefined>";
  return Table()[static_cast<size_t>(index)].name.c_str();
}

// Counts empty slots as well, so it is the upper bound for indices.
int32_t Font_Count() { return static_cast<int32_t>(Table().size()); }

int32_t Font_CountExisting() {
  int32_t n = 0;
  for (const FontSlot& s : Table()) n += s.font ? 1 : 0;
  return n;
}

int32_t Font_FindByName(const char* name) {
  if (!name) return -1;
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].font && t[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

void Font_ListIds(std::vector<int32_t>* ids) {
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].font) ids->push_back(static_cast<int32_t>(i));
}

// Takes ownership even when it fails: an invalid font is deleted here. New fonts go at the end,
// never into an empty slot, and index 3 is named "__newfont3".
int32_t Font_AddFont(CFontCV* font) {
  std::unique_ptr<CFontCV> owned(font);
  if (!owned || !owned->IsValid()) return -1;
  auto& t = Table();
  const auto index = static_cast<int32_t>(t.size());
  char name[256];
  std::snprintf(name, sizeof name, "__newfont%d", index);
  t.push_back(FontSlot{std::move(owned), name});
  return index;
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation) {
  return Font_AddFont(new CFontCV(sprite, map, proportional, separation));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  // The temporary map lives until the end of this full expression, long enough for the constructor
  // to read it.
  return Font_AddSpriteExt(sprite, SequenceMap(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation) {
  if (!InTable(index)) return false;
  return ReplaceWith(index, std::make_unique<CFontCV>(sprite, map, proportional, separation));
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  if (!InTable(index)) return false;
  return Font_ReplaceSpriteExt(index, sprite, SequenceMap(sprite, first).c_str(), proportional, separation);
}

bool Font_Delete(int32_t index) {
  if (!Font_Exists(index)) return false;
  FontSlot& s = Table()[static_cast<size_t>(index)];
  s.font.reset();
  s.name.clear();
  return true;
}

void Font_InitSystem() {
  // The result is not needed: if FreeType fails to start, other kinds of font still work and a
  // later font_add tries again.
  Font_FreeTypeStart();
  Table().clear();
  Table().shrink_to_fit();
}

void Font_Shutdown() {
  for (FontSlot& s : Table())
    if (s.font) s.font->ReleaseTexture();
  Table().clear();
  Table().shrink_to_fit();
  // Must follow the clearing of the table, because the library is not closed while a face is open.
  Font_FreeTypeStop();
}

// The chunk reader's fonts (Font_Chunk.cpp).
void Font_SetTableFromChunk(std::vector<std::unique_ptr<CFontCV>>* fonts, std::vector<std::string>* names) {
  auto& t = Table();
  t.clear();
  t.resize(fonts->size());
  for (size_t i = 0; i < t.size(); ++i) {
    t[i].font = std::move((*fonts)[i]);
    if (t[i].font) t[i].name = std::move((*names)[i]);
  }
}
