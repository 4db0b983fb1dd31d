// The "FONT" chunk writer, mirroring the runner's font reader
// (Files/Font/Font_Chunk.cpp). Records take the layout of the data version
// (below 17: integer size, glyph list at 44; 17 and up: float size,
// ascender, SDF spread and line height, glyph list at 60). Glyphs and their
// kerning pairs are written sorted by character, each record 2-byte aligned.
//
//   FontChunkFields fonts;
//   FontEntryFields& f = fonts.add("fnt_hud");
//   f.face = "DejaVu Sans"; f.pageEntry = pageEntryLabel;
//   f.glyphs.push_back({'A', 0, 0, 8, 12, 9, 0, {{'V', -1}}});
//   writeFontChunk(writer, fonts);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct FontKerningFields {
  int16_t previous = 0;
  int16_t amount = 0;
};

struct FontGlyphFields {
  uint16_t character = 0;
  int16_t x = 0, y = 0, w = 0, h = 0;
  int16_t shift = 0;
  int16_t offset = 0;
  std::vector<FontKerningFields> kerning;
};

struct FontEntryFields {
  std::optional<std::string> name;  // none: offset 0
  std::optional<std::string> face;  // none: offset 0
  float size = 12;                  // written as an integer below version 17
  bool bold = false;
  bool italic = false;
  uint16_t first = 32;
  uint8_t charset = 0;               // 0: not given
  std::optional<uint8_t> antialias;  // stored plus one; none: 0
  uint32_t last = 127;
  std::optional<DataFileLabel> pageEntry;  // none: offset 0
  float scaleX = 1, scaleY = 1;
  // Version 17 and up.
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 0;
  int32_t lineHeight = 0;  // 0: the tallest glyph
  std::vector<FontGlyphFields> glyphs;
};

struct FontChunkFields {
  int32_t dataVersion = 17;
  // Index i of the chunk; none leaves an empty slot (offset 0).
  std::vector<std::optional<FontEntryFields>> entries;

  FontEntryFields& add(std::string name) {
    entries.emplace_back(FontEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Chunk-relative offsets of each record and of each of its glyph records (in
// sorted order), 0 for holes, for tests that break a chunk on purpose.
struct FontChunkLayout {
  std::vector<size_t> entryAt;
  std::vector<std::vector<size_t>> glyphAt;
};

// Appends the "FONT" chunk.
ChunkBuilder& writeFontChunk(DataFileWriter& writer, const FontChunkFields& fields, FontChunkLayout* layout = nullptr);
