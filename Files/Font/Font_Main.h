// Fonts: the font object with its sorted glyph table, the global font table
// (indices never reused: deleted fonts and empty data-file records leave
// holes), sprite and data-file fonts, and the "FONT" chunk reader.
//
// A glyph record is 16 bytes of 16-bit fields followed by its kerning pairs;
// data-file fonts point straight at the records inside the loaded image, so
// the image must outlive the font table's contents (the table is emptied at
// the start of each chunk pass and at shutdown).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Font/Font_SDF.h"

struct TexturePageEntry;
class FontGlyphCache;
class GameImage;
struct GameChunk;
struct GameFileError;
class GameEntryReader;

// One kerning pair of a glyph: when the glyph is drawn directly after
// `character`, the pen moves `amount` pixels (times scale x) first.
struct FontKerning {
  int16_t character;
  int16_t amount;
};

// One character of a font, followed in memory by its kerning pairs, sorted
// by character. For sprite fonts w is the sprite frame that draws the
// character and h the sprite height; x = y = -1 marks a glyph not yet in a
// glyph cache.
struct FontGlyph {
  uint16_t character;
  int16_t x;
  int16_t y;
  int16_t w;
  int16_t h;
  int16_t shift;   // advance in pixels
  int16_t offset;  // of the rectangle from the pen position
  int16_t kerningCount;

  const FontKerning* Kerning() const { return reinterpret_cast<const FontKerning*>(this + 1); }
};
static_assert(sizeof(FontGlyph) == 16, "a glyph record is 16 bytes as stored");
static_assert(sizeof(FontKerning) == 4, "a kerning pair is 4 bytes as stored");

// The character drawn for one the font lacks.
constexpr int32_t kFontFallbackCharacter = 0x25AF;

// The description of a font held in the program (the built-in default
// font): its settings, one encoded image and the glyph records packed as
// they are stored (16 bytes each, then the kerning pairs).
struct FontBuiltinDescription {
  const char* face;
  float size;
  bool bold;
  bool italic;
  int32_t first, last;
  int32_t charset, antialias;
  float scaleX, scaleY;
  int32_t lineHeight;
  const uint8_t* image;
  uint32_t imageSize;
  const uint16_t* glyphs;
  uint32_t glyphWords;  // 16-bit words of the packed records
  int32_t glyphCount;
};

// A font file to render through FreeType (Font_FreeType.h).
struct FontFreeTypeRequest {
  const char* file;
  float size;  // points
  bool bold;
  bool italic;
  int32_t first, last;
};

class CFontCV {
 public:
  CFontCV();
  // A sprite font: one glyph per character of the UTF-8 map, drawn by the
  // sprite frame of the same position; a space is added when the map has
  // none. Not valid when the sprite is missing or has no frames.
  CFontCV(int32_t sprite, const char* map, bool proportional, int32_t separation);
  // A font held in the program: its image becomes a new texture with a page
  // entry covering it; the glyph records are copied. Not valid when the
  // image does not decode or the records run past their words.
  explicit CFontCV(const FontBuiltinDescription& description);
  // A font file rendered through FreeType, glyph by glyph into the font's
  // glyph cache. Not valid (reason on the debug console) when the file is
  // missing or FreeType cannot open it.
  explicit CFontCV(const FontFreeTypeRequest& request);
  CFontCV(const CFontCV&) = delete;
  CFontCV& operator=(const CFontCV&) = delete;
  virtual ~CFontCV();

  // Reads the font record at file offset `at` (checked against the image);
  // false with the reader's error filled. `name` receives the resource name.
  bool ReadRecord(GameEntryReader& r, const GameImage& image, uint32_t at, int32_t dataVersion, std::string* name);

  // The glyph of a character, else that of U+25AF, else null.
  const FontGlyph* GetGlyph(int32_t character) const;
  // The glyph's shift for the character (unscaled); 0 without a glyph.
  int32_t GetAdvance(int32_t character) const;
  // Line height times scale y, truncated.
  int32_t GetLineHeight() const;
  // Width of a 0-terminated line: the scaled advances, each step truncated,
  // plus the extra spacing between characters. Kerning is not counted.
  int32_t MeasureLine(const uint32_t* text, float extraSpacing) const;
  // The scaled advances of at most `count` characters (stopping at a 0), plus
  // the extra spacing after each one followed by another.
  float MeasureSpan(const uint32_t* text, int32_t count, float extraSpacing) const;

  // Distance-field rendering of a FreeType font's glyphs; nothing for other
  // fonts. A change of mode (or of spread while in that mode) empties the
  // glyph cache, so every glyph is rendered again on its next use.
  void SetSDF(bool on);
  void SetSDFSpread(int32_t spread);

  // Line emitters of text drawing (Graphics/Graphics_Text.cpp): one line of
  // 32-bit characters ending at a 0, pen at (x, y) on the line's top less the
  // ascender offset; colours 0xBBGGRR, alpha 0 .. 1, angle in degrees.
  // DrawLine and DrawLineTransformed write six vertices a glyph; the colour
  // variants draw each glyph as a general texture part with its corner
  // colours merged along the line.
  void DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha) const;
  void DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                      float alpha) const;
  void DrawLineTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                           uint32_t colour, float alpha) const;
  void DrawLineTransformedColour(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                 uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
  // DrawLine for text blocks: y is the line's top in the block; the pen also
  // moves by charSpacing after every character and by wordSpacing after a
  // space.
  void DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                      float wordSpacing) const;

  // The effect settings as a new struct (Font_GetEffectParams).
  void GetEffectParams(RValue* out) const;

  void ReleaseTexture();
  // Back to an empty font: no name, no glyphs, no texture; size 12, scale 1.
  void Clear();

  const std::string& GetName() const { return m_name; }
  float GetSize() const { return m_size; }
  bool GetBold() const { return m_bold; }
  bool GetItalic() const { return m_italic; }
  int32_t GetFirst() const { return m_first; }
  int32_t GetLast() const { return m_last; }
  int32_t GetSDFSpread() const { return m_sdfSpread; }
  bool IsSDF() const { return m_sdfEnabled; }
  bool IsFreeType() const { return m_freeType; }
  const TexturePageEntry* GetPageEntry() const { return m_pTPE; }
  int32_t GetTexture() const { return m_texture; }
  int32_t GlyphCount() const { return static_cast<int32_t>(m_glyphs.size()); }
  const FontGlyph* GlyphAt(int32_t i) const { return m_glyphs[static_cast<size_t>(i)]; }
  bool IsValid() const { return m_valid; }

  // Settings read by text drawing.
  float m_size = 12;
  int32_t m_ascenderOffset = 0;
  int32_t m_ascender = 0;
  int32_t m_sdfSpread = 8;
  bool m_sdfEnabled = false;
  int32_t m_charset = 0;    // stored, not used by drawing
  int32_t m_antialias = 0;  // 0 = off
  int32_t m_first = 32;     // low 16 bits only
  int32_t m_last = 128;
  int32_t m_sprite = -1;
  int32_t m_textureWidth = 0;
  int32_t m_textureHeight = 0;
  int32_t m_lineHeight = 0;
  int32_t m_texture = -1;
  float m_scaleX = 1;
  float m_scaleY = 1;
  float m_uvInset = 0.5f;  // 0 for glyph-cache fonts
  bool m_bold = false;
  bool m_italic = false;
  bool m_valid = true;
  bool m_freeType = false;
  // SDF effect settings (Font_SDF.h); read only for SDF fonts.
  FontEffectSettings m_effects;

 private:
  void SetTallestLineHeight();
  // Binary search of the glyph table: the position of the character, or -1.
  int32_t FindGlyph(int32_t character) const;
  // Copies the glyph table's character codes into m_codes (after the table
  // is filled).
  void IndexGlyphs();

  std::string m_name;
  const TexturePageEntry* m_pTPE = nullptr;
  std::vector<const FontGlyph*> m_glyphs;  // sorted by character
  // The codes of m_glyphs, in the same order: the search reads one compact
  // array instead of following a pointer at every step.
  std::vector<uint16_t> m_codes;
  // The table position of each ASCII character (the first, when a sprite
  // font lists one twice), -1 for none: most text needs no search at all.
  static constexpr std::array<int32_t, 128> NoAsciiIndex() {
    std::array<int32_t, 128> none{};
    none.fill(-1);
    return none;
  }
  std::array<int32_t, 128> m_asciiIndex = NoAsciiIndex();
  std::vector<FontGlyph> m_ownedGlyphs;    // sprite fonts: records without kerning
  std::vector<uint16_t> m_ownedRecords;    // built-in and FreeType fonts: records with kerning
  std::unique_ptr<TexturePageEntry> m_ownedTPE;  // built-in fonts: the whole image
  // FreeType fonts: the face, its file bytes and the glyph cache (owned;
  // freed by Clear). m_ownedRecords then holds the glyph records.
  FontGlyphCache* m_cache = nullptr;
  int64_t* m_glyphStamps = nullptr;  // the cache's stamp of each table position
};

// The built-in default font (DejaVu Sans Mono Bold, 11 pt, 32 .. 127, advance
// 9, line height 21, one 256 x 128 RGBA PNG), made at build time: text drawing
// makes it with CFontCV(Font_DefaultDescription()) when no font is selected.
const FontBuiltinDescription& Font_DefaultDescription();

// The kerning pair of `glyph` for the previous character, or null.
const FontKerning* Font_FindKerning(const CFontCV* font, int32_t previous, const FontGlyph* glyph);
// Characters before the terminating 0.
int32_t UTF32_Length(const uint32_t* text);

// ---------------------------------------------------------------------------
// The font table

CFontCV* Font_Get(int32_t index);
bool Font_Exists(int32_t index);
// The slot's name, "<undefined>" outside the table or for an empty slot.
const char* Font_GetName(int32_t index);
int32_t Font_Count();  // empty slots included
int32_t Font_CountExisting();
// The first non-empty slot with exactly this name, else -1.
int32_t Font_FindByName(const char* name);
// Appends the index of every non-empty slot, ascending.
void Font_ListIds(std::vector<int32_t>* ids);

// Sprite fonts; the index (named "__newfont<index>") or -1.
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
// Puts a new sprite font into an existing slot (its name kept); false when
// the index is outside the table or the sprite makes no font.
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation);
// Frees the slot; the count stays. False outside the table or for a hole.
bool Font_Delete(int32_t index);
// Adds a font made elsewhere (glyph-cache fonts); the index or -1 when it is
// not valid (it is then destroyed).
int32_t Font_AddFont(CFontCV* font);

// Reads the "FONT" chunk into an emptied table: one slot per record, a hole
// for offset 0. Every offset and count is checked against the image; a
// damaged chunk fails with the error filled and leaves the table empty.
bool Font_ReadChunk(const GameImage& image, const GameChunk& chunk, int32_t dataVersion, GameFileError* error);
// Empties the table (start of the chunk pass).
void Font_InitSystem();
// Releases every font's texture, then empties the table.
void Font_Shutdown();
