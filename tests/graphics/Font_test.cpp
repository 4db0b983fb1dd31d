// Fonts: the font chunk written by the data file writer and read back in
// both record layouts (fields, empty slots, glyphs in place, kerning, the
// U+25AF fallback); damaged chunks refused with the font and byte offset and
// no read past the image; measuring; sprite fonts; and the font table's
// holes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/FontChunk.h"
#include "Font/Font_Main.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Image/Image_Decode.h"
#include "Image/Image_PNGWriter.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"

namespace font_test {
namespace {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
  bytes.at(at) = static_cast<uint8_t>(v);
  bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// A written file: one page entry of 256 x 128 (in "TPAG") and the font
// chunk; where the chunk's records and glyphs landed (file offsets).
struct FontFile {
  std::vector<uint8_t> bytes;
  size_t dataAt = 0;
  std::vector<size_t> entryAt;
  std::vector<std::vector<size_t>> glyphAt;
};

FontFile Write(int32_t dataVersion, const std::function<void(FontChunkFields&, DataFileLabel)>& fill) {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = static_cast<uint8_t>(dataVersion);
  writeGameHeader(w, h);
  ChunkBuilder& t = w.addChunk("TPAG");
  const DataFileLabel entry = w.newLabel();
  t.u32(1).ref(entry).bind(entry);
  for (int16_t v : {0, 0, 256, 128, 0, 0, 256, 128, 256, 128, 0}) t.i16(v);
  FontChunkFields fields;
  fields.dataVersion = dataVersion;
  fill(fields, entry);
  FontChunkLayout layout;
  writeFontChunk(w, fields, &layout);
  w.addStringTable();
  FontFile f;
  f.dataAt = w.chunkDataOffset("FONT");
  f.bytes = w.build();
  for (size_t at : layout.entryAt) f.entryAt.push_back(at ? f.dataAt + at : 0);
  for (const auto& glyphs : layout.glyphAt) {
    f.glyphAt.emplace_back();
    for (size_t at : glyphs) f.glyphAt.back().push_back(f.dataAt + at);
  }
  return f;
}

// Slots {hud, hole, sdf}. hud: glyphs given out of order (writer sorts),
// 'V' kerned after 'A' and 'T', U+25AF present, line height 0 (tallest
// glyph); sdf: no fallback glyph, given line height, spread 4.
void ThreeSlots(FontChunkFields& f, DataFileLabel entry) {
  FontEntryFields& hud = f.add("fnt_hud");
  hud.face = "DejaVu Sans";
  hud.size = -14;
  hud.bold = true;
  hud.first = 32;
  hud.charset = 1;
  hud.antialias = 2;
  hud.last = 127;
  hud.pageEntry = entry;
  hud.scaleX = 2;
  hud.scaleY = 1.5f;
  hud.ascenderOffset = 3;
  hud.ascender = 11;
  hud.glyphs = {{'V', 10, 0, 8, 13, 9, 1, {{'T', -2}, {'A', -1}}},
                {'A', 0, 0, 8, 12, 9, 0, {}},
                {0x25AF, 20, 0, 7, 15, 8, 1, {}},
                {' ', 30, 0, 0, 0, 4, 0, {}}};
  f.addHole();
  FontEntryFields& sdf = f.add("fnt_sdf");
  sdf.italic = true;
  sdf.sdfSpread = 4;
  sdf.lineHeight = 30;
  sdf.glyphs = {{'x', 0, 0, 6, 7, 7, 0, {}}};
}

class FontChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { Font_InitSystem(); }
  void TearDown() override {
    Font_InitSystem();
    image.Free();
  }

  // Reads the file's font chunk, the image cut to `size` bytes (the chunk's
  // size cut with it). Empty text on success, else the error.
  std::string Load(const std::vector<uint8_t>& bytes, int32_t dataVersion, size_t size = SIZE_MAX,
                   uint64_t* offset = nullptr) {
    Font_InitSystem();
    image.Free();
    GameFileError error;
    if (!image.LoadBytes(bytes.data(), bytes.size(), "fonts.win", &error)) return "load: " + error.Text();
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk) && !chunk.Is("FONT")) {
    }
    if (!chunk.Is("FONT")) return "no FONT chunk";
    if (size < bytes.size()) {
      image.Free();
      if (!image.LoadBytes(bytes.data(), size, "fonts.win", &error)) return "load: " + error.Text();
      const size_t end = std::max(size, chunk.dataOffset);
      chunk.size = static_cast<uint32_t>(std::min<size_t>(chunk.size, end - chunk.dataOffset));
    }
    if (Font_ReadChunk(image, chunk, dataVersion, &error)) return "";
    if (offset) *offset = error.offset;
    return error.Text().empty() ? "(empty error)" : error.Text();
  }

  GameImage image;
};

TEST_F(FontChunkTest, CurrentLayoutReadsEveryFieldWithGlyphsInPlace) {
  const FontFile file = Write(17, ThreeSlots);
  ASSERT_EQ(Load(file.bytes, 17), "");

  ASSERT_EQ(Font_Count(), 3);
  EXPECT_EQ(Font_CountExisting(), 2);
  EXPECT_STREQ(Font_GetName(0), "fnt_hud");
  EXPECT_FALSE(Font_Exists(1));
  EXPECT_EQ(Font_Get(1), nullptr);
  EXPECT_STREQ(Font_GetName(1), "<undefined>");
  EXPECT_STREQ(Font_GetName(2), "fnt_sdf");
  EXPECT_STREQ(Font_GetName(3), "<undefined>");
  EXPECT_STREQ(Font_GetName(-1), "<undefined>");

  const CFontCV* hud = Font_Get(0);
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->GetName(), "DejaVu Sans");
  EXPECT_EQ(hud->GetSize(), 14.0f);  // the absolute value
  EXPECT_TRUE(hud->GetBold());
  EXPECT_FALSE(hud->GetItalic());
  EXPECT_EQ(hud->GetFirst(), 32);
  EXPECT_EQ(hud->GetLast(), 127);
  EXPECT_EQ(hud->m_charset, 1);
  EXPECT_EQ(hud->m_antialias, 2);
  EXPECT_EQ(hud->m_textureWidth, 256);
  EXPECT_EQ(hud->m_textureHeight, 128);
  EXPECT_EQ(hud->m_scaleX, 2.0f);
  EXPECT_EQ(hud->m_scaleY, 1.5f);
  EXPECT_EQ(hud->m_ascenderOffset, 3);
  EXPECT_EQ(hud->m_ascender, 11);
  EXPECT_FALSE(hud->IsSDF());
  EXPECT_EQ(hud->m_lineHeight, 15);  // the tallest glyph
  EXPECT_EQ(hud->GetLineHeight(), 22);  // 15 x 1.5, truncated
  EXPECT_EQ(hud->m_uvInset, 0.5f);
  EXPECT_NE(hud->GetPageEntry(), nullptr);

  // Sorted by the writer, and read in place from the image.
  ASSERT_EQ(hud->GlyphCount(), 4);
  const uint16_t sorted[] = {' ', 'A', 'V', 0x25AF};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hud->GlyphAt(i)->character, sorted[i]);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(hud->GlyphAt(i)), image.Base() + file.glyphAt[0][static_cast<size_t>(i)]);
  }
  const FontGlyph* v = hud->GetGlyph('V');
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->x, 10);
  EXPECT_EQ(v->w, 8);
  EXPECT_EQ(v->h, 13);
  EXPECT_EQ(v->shift, 9);
  EXPECT_EQ(v->offset, 1);

  const CFontCV* sdf = Font_Get(2);
  ASSERT_NE(sdf, nullptr);
  EXPECT_EQ(sdf->GetName(), "");  // no face name
  EXPECT_TRUE(sdf->GetItalic());
  EXPECT_TRUE(sdf->IsSDF());
  EXPECT_EQ(sdf->GetSDFSpread(), 4);
  EXPECT_EQ(sdf->m_lineHeight, 30);  // given, not computed
  EXPECT_EQ(sdf->GetPageEntry(), nullptr);
  EXPECT_EQ(sdf->m_textureWidth, 0);
  EXPECT_EQ(sdf->m_charset, 0);
  EXPECT_EQ(sdf->m_antialias, 0);  // packed bytes 0: defaults kept
}

TEST_F(FontChunkTest, OldLayoutReadsIntegerSizeAndGlyphListAt44) {
  const FontFile file = Write(16, [](FontChunkFields& f, DataFileLabel entry) {
    ThreeSlots(f, entry);
    f.entries[0]->size = 14;
  });
  // The old record is 44 bytes up to its glyph list.
  EXPECT_EQ(file.glyphAt[0][0] - file.entryAt[0], 44u + 4u * 4u);
  ASSERT_EQ(Load(file.bytes, 16), "");
  const CFontCV* hud = Font_Get(0);
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->GetSize(), 14.0f);
  EXPECT_EQ(hud->GlyphCount(), 4);
  EXPECT_EQ(hud->m_ascender, 0);
  EXPECT_EQ(hud->m_lineHeight, 15);
  const CFontCV* sdf = Font_Get(2);
  ASSERT_NE(sdf, nullptr);
  EXPECT_FALSE(sdf->IsSDF());          // no spread in the old layout
  EXPECT_EQ(sdf->GetSDFSpread(), 8);   // the default
  EXPECT_EQ(sdf->m_lineHeight, 7);     // always computed
}

TEST_F(FontChunkTest, GlyphLookupFallsBackToTheRectangleGlyphThenNull) {
  ASSERT_EQ(Load(Write(17, ThreeSlots).bytes, 17), "");
  const CFontCV* hud = Font_Get(0);
  const CFontCV* sdf = Font_Get(2);
  ASSERT_TRUE(hud && sdf);
  struct Case {
    const CFontCV* font;
    int32_t character;
    int32_t expected;  // character of the glyph found, -1 for none
  };
  const Case cases[] = {
      {hud, 'A', 'A'},       {hud, ' ', ' '},          {hud, 0x25AF, 0x25AF}, {hud, 'B', 0x25AF},
      {hud, 0x1F600, 0x25AF}, {hud, 0x10041, 0x25AF},  {hud, -1, 0x25AF},     {sdf, 'x', 'x'},
      {sdf, 'y', -1},        {sdf, 0x1F600, -1},
  };
  for (const Case& c : cases) {
    const FontGlyph* g = c.font->GetGlyph(c.character);
    if (c.expected < 0) {
      EXPECT_EQ(g, nullptr) << c.character;
      EXPECT_EQ(c.font->GetAdvance(c.character), 0) << c.character;
    } else {
      ASSERT_NE(g, nullptr) << c.character;
      EXPECT_EQ(g->character, c.expected) << c.character;
      EXPECT_EQ(c.font->GetAdvance(c.character), g->shift) << c.character;
    }
  }
}

TEST_F(FontChunkTest, KerningPairsAreFoundByPreviousCharacter) {
  ASSERT_EQ(Load(Write(17, ThreeSlots).bytes, 17), "");
  const CFontCV* hud = Font_Get(0);
  ASSERT_NE(hud, nullptr);
  const FontGlyph* v = hud->GetGlyph('V');
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->kerningCount, 2);
  EXPECT_EQ(v->Kerning()[0].character, 'A');  // sorted by the writer
  const FontKerning* afterA = Font_FindKerning(hud, 'A', v);
  const FontKerning* afterT = Font_FindKerning(hud, 'T', v);
  ASSERT_TRUE(afterA && afterT);
  EXPECT_EQ(afterA->amount, -1);
  EXPECT_EQ(afterT->amount, -2);
  EXPECT_EQ(Font_FindKerning(hud, 'V', v), nullptr);
  EXPECT_EQ(Font_FindKerning(hud, 'A', hud->GetGlyph('A')), nullptr);  // no pairs
  EXPECT_EQ(Font_FindKerning(hud, 'A', nullptr), nullptr);
}

TEST_F(FontChunkTest, SameNameFindsTheLowerIndexAndIdsSkipHoles) {
  const FontFile file = Write(17, [](FontChunkFields& f, DataFileLabel) {
    f.addHole();
    f.add("fnt_twice");
    f.add("fnt_twice").size = 20;
  });
  ASSERT_EQ(Load(file.bytes, 17), "");
  EXPECT_EQ(Font_FindByName("fnt_twice"), 1);
  EXPECT_EQ(Font_FindByName("fnt_Twice"), -1);
  EXPECT_EQ(Font_FindByName(nullptr), -1);
  std::vector<int32_t> ids{99};
  Font_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{99, 1, 2}));
  // A record with no glyphs has line height 0 and finds nothing.
  EXPECT_EQ(Font_Get(1)->GetGlyph('a'), nullptr);
  EXPECT_EQ(Font_Get(1)->m_lineHeight, 0);
}

// Damaged chunks: each case breaks one field of a good file; the load fails
// naming the font and the fault at the byte offset, and the table is empty.
TEST_F(FontChunkTest, DamagedChunksAreRefusedWithFontAndOffset) {
  const FontFile good = Write(17, ThreeSlots);
  const size_t hud = good.entryAt[0];
  const size_t glyphA = good.glyphAt[0][1];
  const size_t glyphV = good.glyphAt[0][2];
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
    size_t offset;
  };
  const Case cases[] = {
      {"count past the chunk", [&](auto& b) { Put32(b, good.dataAt, 1000000); },
       "font chunk: lists 1000000 fonts", good.dataAt},
      {"record past the file", [&](auto& b) { Put32(b, good.dataAt + 4, 0xFFFFFF00u); },
       "font 0: the record", 0xFFFFFF00u},
      {"name outside the file", [&](auto& b) { Put32(b, hud, 0xFFFFFF00u); },
       "font 0: the name at offset 4294967040 lies outside the file", hud},
      {"face outside the file", [&](auto& b) { Put32(b, hud + 4, 0xFFFFFF00u); },
       "font 0: the face name at offset", hud + 4},
      {"odd page entry", [&](auto& b) { Put32(b, hud + 28, 3); },
       "font 0: the texture page entry at offset 3 does not lie in the file", hud + 28},
      {"page entry between listed entries",
       [&](auto& b) {
         const uint32_t listed = uint32_t(b[hud + 28]) | uint32_t(b[hud + 29]) << 8 | uint32_t(b[hud + 30]) << 16 |
                                 uint32_t(b[hud + 31]) << 24;
         Put32(b, hud + 28, listed + 2);
       },
       "font 0: the texture page entry at offset", hud + 28},
      {"glyph list past the file", [&](auto& b) { Put32(b, hud + 56, 0x40000000u); },
       "font 0: the list of 1073741824 glyphs", hud + 60},
      {"odd glyph offset", [&](auto& b) { Put32(b, hud + 60, static_cast<uint32_t>(glyphA + 1)); },
       "font 0: glyph 0: record offset", glyphA + 1},
      {"glyph past the file", [&](auto& b) { Put32(b, hud + 60, static_cast<uint32_t>(b.size() - 8)); },
       "font 0: glyph 0", good.bytes.size() - 8},
      {"negative kerning count", [&](auto& b) { Put16(b, glyphV + 14, 0x8000); },
       "font 0: glyph 2: kerning count -32768 is negative", glyphV + 14},
      {"kerning past the file", [&](auto& b) { Put16(b, glyphV + 14, 0x7FFF); },
       "font 0: glyph 2: 32767 kerning pairs", glyphV + 16},
      {"kerning unsorted", [&](auto& b) { Put16(b, glyphV + 20, 'A'); },
       "font 0: glyph 2: kerning pairs are not sorted", glyphV + 20},
      {"glyphs unsorted", [&](auto& b) { Put16(b, glyphV, 'A'); },
       "font 0: glyph 2: character 65 does not follow 65", glyphV},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good.bytes;
    c.damage(bytes);
    ASSERT_EQ(Load(good.bytes, 17), "");  // a full table first
    uint64_t offset = 0;
    const std::string error = Load(bytes, 17, SIZE_MAX, &offset);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.rfind("fonts.win: ", 0), 0u) << c.what << ": " << error;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(Font_Count(), 0) << c.what;
  }
}

// The game data load reads the chunk in the layout of the header's data
// version and fails on a damaged one, naming the font.
TEST_F(FontChunkTest, TheGameDataLoadReadsTheLayoutOfTheHeaderVersion) {
  for (int32_t version : {16, 17}) {
    FontFile file = Write(version, ThreeSlots);
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
    ASSERT_TRUE(LoadGameChunks(image)) << Runner_GetLoadError();
    EXPECT_EQ(Font_FindByName("fnt_sdf"), 2) << version;
    ASSERT_NE(Font_Get(0), nullptr);
    EXPECT_EQ(Font_Get(0)->GlyphCount(), 4) << version;
    EXPECT_EQ(Font_Get(2)->IsSDF(), version >= 17);

    Put32(file.bytes, file.entryAt[2] + (version >= 17 ? 56 : 40), 0x7FFFFFFFu);  // the glyph count
    GameImage damaged;
    ASSERT_TRUE(damaged.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
    EXPECT_FALSE(LoadGameChunks(damaged));
    EXPECT_NE(Runner_GetLoadError().find("game.win: font 2: the list of 2147483647 glyphs"), std::string::npos)
        << Runner_GetLoadError();
    EXPECT_EQ(Font_Count(), 0);
    image.Free();
  }
}

// Every cut of the file inside the chunk fails cleanly or reads a prefix
// that holds whole records; none reads past the image (ASan build).
TEST_F(FontChunkTest, FilesCutShortNeverReadPastTheImage) {
  for (int32_t version : {16, 17}) {
    const FontFile file = Write(version, ThreeSlots);
    for (size_t size = file.dataAt; size < file.bytes.size(); ++size) {
      const std::string error = Load(file.bytes, version, size);
      if (!error.empty()) {
        EXPECT_EQ(error.rfind("fonts.win: ", 0), 0u) << size << ": " << error;
        EXPECT_EQ(Font_Count(), 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Measuring

TEST_F(FontChunkTest, MeasuringTruncatesEachScaledStep) {
  ASSERT_EQ(Load(Write(17, [](FontChunkFields& f, DataFileLabel) {
                   FontEntryFields& e = f.add("fnt");
                   e.scaleX = 1.5f;
                   e.glyphs = {{'a', 0, 0, 5, 5, 5, 0, {}}, {'b', 0, 0, 5, 5, 3, 0, {}}};
                 }).bytes,
                 17),
            "");
  const CFontCV* font = Font_Get(0);
  ASSERT_NE(font, nullptr);
  const std::vector<uint32_t> ab{'a', 'b', 0}, aba{'a', 'b', 'a', 0}, missing{'a', 'z', 0}, empty{0};
  struct Case {
    const std::vector<uint32_t>* text;
    float extra;
    int32_t line;
    float span;
  };
  // a: 7.5, b: 4.5. Line steps: trunc(7.5) = 7, +extra, trunc(4.5 + w).
  const Case cases[] = {
      {&ab, 0, 11, 12.0f},        {&ab, 0.5f, 11, 12.5f},    {&aba, 1, 20, 21.5f},
      {&missing, 0, 7, 7.5f},     {&ab, -10, 1, 2.0f},       {&empty, 3, 0, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font->MeasureLine(c.text->data(), c.extra), c.line) << c.text->size() << " " << c.extra;
    EXPECT_FLOAT_EQ(font->MeasureSpan(c.text->data(), 100, c.extra), c.span) << c.text->size() << " " << c.extra;
  }
  EXPECT_EQ(font->MeasureLine(nullptr, 1), 0);
  EXPECT_FLOAT_EQ(font->MeasureSpan(aba.data(), 2, 1), 14.0f);  // a, extra, b, extra (a follows)
  EXPECT_EQ(UTF32_Length(aba.data()), 3);
  EXPECT_EQ(UTF32_Length(nullptr), 0);
  // A scale from the data file past the integer range measures as the
  // processor truncates it, never undefined.
  Font_Get(0)->m_scaleX = 1e30f;
  EXPECT_EQ(font->MeasureLine(ab.data(), 0), INT32_MIN);
  Font_Get(0)->m_scaleY = std::nanf("");
  EXPECT_EQ(font->GetLineHeight(), INT32_MIN);
}

// ---------------------------------------------------------------------------
// Sprite fonts and the table

// Sprites in slots 0 (four frames of 10 x 20 with trimmed page entries),
// 1 (96 frames, no entries, box 2..9) and 2 (no frames); the table does not
// own them.
class SpriteFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Font_InitSystem();
    Sprite_ClearSlots();
    entries[0] = TexturePageEntry{0, 0, 10, 20, 3, 0, 10, 20, 10, 20, 0};
    entries[1] = TexturePageEntry{0, 0, 10, 20, 0, 0, 5, 20, 10, 20, 0};
    entries[2] = TexturePageEntry{0, 0, 10, 20, 1, 0, 14, 20, 10, 20, 0};
    entries[3] = TexturePageEntry{0, 0, 10, 20, 0, 0, 1, 20, 10, 20, 0};
    four.m_numb = 4;
    four.m_width = 10;
    four.m_height = 20;
    for (TexturePageEntry& e : entries) four.m_ppTPE.push_back(&e);
    many.m_numb = 96;
    many.m_width = 8;
    many.m_height = 11;
    many.m_bboxLeft = 2;
    many.m_bboxRight = 9;
    none.m_numb = 0;
    Sprite_SetSlot(0, &four);
    Sprite_SetSlot(1, &many);
    Sprite_SetSlot(2, &none);
  }
  void TearDown() override {
    Font_InitSystem();
    Sprite_ClearSlots();
  }

  TexturePageEntry entries[4];
  CSprite four, many, none;
};

std::string Characters(const CFontCV* font) {
  std::string s;
  for (int32_t i = 0; i < font->GlyphCount(); ++i) s += static_cast<char>(font->GlyphAt(i)->character);
  return s;
}

TEST_F(SpriteFontTest, MapOfThreeLettersGetsASpaceAsWideAsTheWidest) {
  struct Case {
    const char* what;
    int32_t sprite;
    bool proportional;
    int32_t separation;
    int16_t shiftA, offsetA, shiftB, shiftC, shiftSpace;
  };
  const Case cases[] = {
      // Trimmed entries by frame: B x offset 3 width 10, C 0/5, A 1/14.
      {"proportional entries", 0, true, 2, 16, -1, 12, 7, 16},
      {"fixed width", 0, false, 2, 12, 0, 12, 12, 12},
      // No entries: the sprite's box 2..9.
      {"proportional box", 1, true, 0, 7, -2, 7, 7, 7},
  };
  for (const Case& c : cases) {
    const int32_t index = Font_AddSpriteExt(c.sprite, "BCA", c.proportional, c.separation);
    const CFontCV* font = Font_Get(index);
    ASSERT_NE(font, nullptr) << c.what;
    EXPECT_EQ(Characters(font), " ABC") << c.what;
    EXPECT_EQ(font->GetFirst(), 32) << c.what;
    EXPECT_EQ(font->GetLast(), 36) << c.what;
    EXPECT_EQ(font->m_sprite, c.sprite) << c.what;
    EXPECT_EQ(font->m_lineHeight, c.sprite == 0 ? 20 : 11) << c.what;
    const FontGlyph* a = font->GetGlyph('A');
    ASSERT_NE(a, nullptr) << c.what;
    EXPECT_EQ(a->w, 2) << c.what;  // the third frame draws 'A'
    EXPECT_EQ(a->h, font->m_lineHeight) << c.what;
    EXPECT_EQ(a->shift, c.shiftA) << c.what;
    EXPECT_EQ(a->offset, c.offsetA) << c.what;
    EXPECT_EQ(font->GetGlyph('B')->shift, c.shiftB) << c.what;
    EXPECT_EQ(font->GetGlyph('C')->shift, c.shiftC) << c.what;
    EXPECT_EQ(font->GetGlyph(' ')->shift, c.shiftSpace) << c.what;
    EXPECT_EQ(font->GetGlyph(' ')->w, 3) << c.what;
    EXPECT_EQ(font->GetGlyph('Z'), nullptr) << c.what;  // no U+25AF
  }
}

TEST_F(SpriteFontTest, FramesFromAFirstCharacterAndLongerMaps) {
  const CFontCV* run = Font_Get(Font_AddSprite(1, 32, false, 0));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->GlyphCount(), 96);  // the map holds a space: none added
  EXPECT_EQ(run->GetFirst(), 32);
  EXPECT_EQ(run->GetLast(), 128);
  EXPECT_EQ(run->GetGlyph(127)->w, 95);

  // A map longer than the frames uses one character per frame, then a space.
  const CFontCV* cut = Font_Get(Font_AddSpriteExt(0, "abcdefgh", false, 0));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Characters(cut), " abcd");
  // Characters past U+007F come from UTF-8.
  const CFontCV* kana = Font_Get(Font_AddSprite(0, 0x3042, false, 0));
  ASSERT_NE(kana, nullptr);
  EXPECT_EQ(kana->GlyphCount(), 5);
  EXPECT_NE(kana->GetGlyph(0x3045), nullptr);
  EXPECT_EQ(kana->GetFirst(), 32);
}

TEST_F(SpriteFontTest, TableKeepsHolesAndNeverReusesAnIndex) {
  EXPECT_EQ(Font_AddSprite(2, 32, false, 0), -1);   // no frames
  EXPECT_EQ(Font_AddSprite(7, 32, false, 0), -1);   // no sprite
  EXPECT_EQ(Font_Count(), 0);
  ASSERT_EQ(Font_AddSprite(0, 'a', false, 0), 0);
  ASSERT_EQ(Font_AddSprite(0, 'A', false, 0), 1);
  EXPECT_STREQ(Font_GetName(1), "__newfont1");

  EXPECT_TRUE(Font_Delete(0));
  EXPECT_FALSE(Font_Delete(0));
  EXPECT_FALSE(Font_Delete(5));
  EXPECT_FALSE(Font_Exists(0));
  EXPECT_STREQ(Font_GetName(0), "<undefined>");
  EXPECT_EQ(Font_Count(), 2);
  EXPECT_EQ(Font_CountExisting(), 1);
  EXPECT_EQ(Font_AddSprite(0, 'a', false, 0), 2);
  EXPECT_EQ(Font_FindByName("__newfont2"), 2);

  // Replacing keeps the slot's name; a sprite without frames keeps the old font.
  EXPECT_TRUE(Font_ReplaceSprite(1, 1, 32, false, 0));
  EXPECT_STREQ(Font_GetName(1), "__newfont1");
  EXPECT_EQ(Font_Get(1)->GlyphCount(), 96);
  EXPECT_FALSE(Font_ReplaceSpriteExt(1, 2, "abc", false, 0));
  EXPECT_EQ(Font_Get(1)->GlyphCount(), 96);
  EXPECT_FALSE(Font_ReplaceSprite(3, 0, 32, false, 0));
  EXPECT_FALSE(Font_ReplaceSprite(-1, 0, 32, false, 0));
  // A hole can be filled by replacing; it keeps its empty name.
  EXPECT_TRUE(Font_ReplaceSpriteExt(0, 0, "xyz", false, 0));
  EXPECT_TRUE(Font_Exists(0));
  std::vector<int32_t> ids;
  Font_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));

  Font_Shutdown();
  EXPECT_EQ(Font_Count(), 0);
  EXPECT_EQ(Font_AddSprite(0, 'a', false, 0), 0);
}

// ---------------------------------------------------------------------------
// Fonts held in the program

class BuiltinFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    Texture_ResetTable();
    TextureEntry_ClearRegistry();
    const std::vector<uint8_t> pixels(16 * 8 * 4, 0xFF);
    ASSERT_TRUE(PNG_EncodeToMemory(pixels.data(), 16, 8, &png));
  }
  void TearDown() override {
    Texture_FreeAll();
    TextureEntry_ClearRegistry();
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  }

  FontBuiltinDescription Description(const std::vector<uint16_t>& records, int32_t count) const {
    return FontBuiltinDescription{"Mono", 11, true, false, 32, 127, 1, 2, 1, 1, 21, png.data(),
                                  static_cast<uint32_t>(png.size()), records.data(),
                                  static_cast<uint32_t>(records.size()), count};
  }

  std::vector<uint8_t> png;
};

TEST_F(BuiltinFontTest, ImageBecomesATextureWithAWholePageEntryAndRecordsAreCopied) {
  // 'A' kerned after 'V' by -1, then 'B'.
  const std::vector<uint16_t> records = {'A', 0, 0, 7, 8, 9, 0, 1, 'V', 0xFFFF, 'B', 8, 0, 7, 8, 9, 0, 0};
  const std::vector<uint16_t> kept = records;
  auto font = std::make_unique<CFontCV>(Description(records, 2));
  ASSERT_TRUE(font->IsValid());
  EXPECT_EQ(font->GetName(), "Mono");
  EXPECT_TRUE(font->GetBold());
  EXPECT_EQ(font->m_antialias, 2);
  EXPECT_EQ(font->m_charset, 1);
  EXPECT_EQ(font->m_lineHeight, 21);
  EXPECT_EQ(font->m_textureWidth, 16);
  EXPECT_EQ(font->m_textureHeight, 8);
  ASSERT_GE(font->GetTexture(), 0);
  const TexturePageEntry* e = font->GetPageEntry();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->texture, font->GetTexture());
  EXPECT_EQ(e->untrimmedWidth, 16);
  EXPECT_NE(TextureEntry_HandleOf(e), kNoTexture);
  ASSERT_EQ(font->GlyphCount(), 2);
  const FontGlyph* a = font->GetGlyph('A');
  ASSERT_NE(a, nullptr);
  EXPECT_NE(static_cast<const void*>(a), static_cast<const void*>(records.data()));  // a copy
  const FontKerning* k = Font_FindKerning(font.get(), 'V', a);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->amount, -1);
  EXPECT_EQ(font->GetGlyph('B')->x, 8);

  const int32_t texture = font->GetTexture();
  font.reset();
  EXPECT_EQ(TextureEntry_RegisteredCount(), 0);
  EXPECT_FALSE(g_Textures[texture]->inUse);
}

TEST_F(BuiltinFontTest, RecordsPastTheirWordsOrNoImageMakeNoFont) {
  const std::vector<uint16_t> cut = {'A', 0, 0, 7, 8, 9, 0, 3, 'V', 1};  // 3 pairs, 1 given
  EXPECT_FALSE(CFontCV(Description(cut, 1)).IsValid());
  const std::vector<uint16_t> one = {'A', 0, 0, 7, 8, 9, 0, 0};
  EXPECT_FALSE(CFontCV(Description(one, 2)).IsValid());
  FontBuiltinDescription broken = Description(one, 1);
  broken.imageSize = 0;
  EXPECT_FALSE(CFontCV(broken).IsValid());
  EXPECT_TRUE(CFontCV(Description(one, 1)).IsValid());
}

// The built-in default font made at build time: 96 characters of advance 9
// on one 256 x 128 image, each rectangle inside the image with clear pixels
// around it (no glyph bleeds into its neighbour when drawn filtered).
TEST_F(BuiltinFontTest, TheDefaultFontHoldsItsCharactersOnOneImage) {
  const FontBuiltinDescription& d = Font_DefaultDescription();
  CFontCV font(d);
  ASSERT_TRUE(font.IsValid());
  EXPECT_EQ(font.m_textureWidth, 256);
  EXPECT_EQ(font.m_textureHeight, 128);
  EXPECT_EQ(font.GetLineHeight(), 21);
  ASSERT_EQ(font.GlyphCount(), 96);
  int32_t w = 0, h = 0;
  uint8_t* decoded = PNG_DecodeImage(d.image, static_cast<int32_t>(d.imageSize), &w, &h, false);
  ASSERT_NE(decoded, nullptr);
  const std::vector<uint8_t> pixels(decoded, decoded + static_cast<size_t>(w) * h * 4);
  PNG_FreeImage(decoded);
  auto alpha = [&](int32_t x, int32_t y) { return pixels[(static_cast<size_t>(y) * w + x) * 4 + 3]; };
  for (int32_t i = 0; i < font.GlyphCount(); ++i) {
    const FontGlyph* g = font.GlyphAt(i);
    SCOPED_TRACE(static_cast<char>(g->character));
    EXPECT_EQ(g->character, 32 + i);
    EXPECT_EQ(g->shift, 9);
    EXPECT_LE(g->h, 21);
    ASSERT_GE(g->x, 2);
    ASSERT_GE(g->y, 2);
    ASSERT_LE(g->x + g->w + 2, w);
    ASSERT_LE(g->y + g->h + 2, h);
    int32_t inside = 0;
    for (int32_t y = g->y - 2; y < g->y + g->h + 2; ++y) {
      for (int32_t x = g->x - 2; x < g->x + g->w + 2; ++x) {
        const bool rect = x >= g->x && x < g->x + g->w && y >= g->y && y < g->y + g->h;
        if (rect) {
          inside += alpha(x, y) != 0;
        } else {
          ASSERT_EQ(alpha(x, y), 0) << "margin pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(inside > 0, g->character != 32);  // U+007F: the face's missing-glyph box
  }
}

}  // namespace
}  // namespace font_test
