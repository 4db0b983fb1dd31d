// The "FONT" chunk writer (see FontChunk.h).
#include "DataFile/FontChunk.h"

#include <algorithm>
#include <cmath>

#include "DataFile/OffsetTable.h"

// Writes each font as a fixed record, a glyph offset list and the glyph records with their kerning
// pairs. The data version picks the record's shape, and the caller's fields stay unchanged because
// glyphs and kerning are sorted in copies.
ChunkBuilder& writeFontChunk(DataFileWriter& writer, const FontChunkFields& fields, FontChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("FONT");
  const bool newLayout = fields.dataVersion >= 17;
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  if (layout) {
    layout->entryAt.assign(n, 0);
    layout->glyphAt.assign(n, {});
  }
  for (size_t i = 0; i < n; ++i) {
    if (!fields.entries[i]) continue;
    const FontEntryFields& e = *fields.entries[i];
    std::vector<FontGlyphFields> glyphs = e.glyphs;
    // Sorting comes before the labels are made, so the offset list is in character order too;
    // glyphs with equal characters keep the caller's order.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyphFields& a, const FontGlyphFields& b) { return a.character < b.character; });
    c.align(4);
    if (layout) layout->entryAt[i] = c.size();
    c.bind(at[i]);
    c.stringRefOrNull(e.name).stringRefOrNull(e.face);
    if (newLayout) {
      c.f32(e.size);
    } else {
      c.i32(static_cast<int32_t>(std::lround(e.size)));
    }
    c.u32(e.bold ? 1 : 0).u32(e.italic ? 1 : 0);
    // The shift by one keeps a given level of 0 apart from no level. With first 32, charset 0 and
    // level 1 the packed word is 0x02000020.
    const uint32_t antialias = e.antialias ? uint32_t{*e.antialias} + 1 : 0;
    c.u32(e.first | (uint32_t{e.charset} << 16) | (antialias << 24)).u32(e.last);
    if (e.pageEntry) {
      c.ref(*e.pageEntry);
    } else {
      c.u32(0);
    }
    c.f32(e.scaleX).f32(e.scaleY);
    // Ten words precede this point, so the glyph count sits at byte 40, or at 56 once these four
    // are added.
    if (newLayout) c.i32(e.ascenderOffset).i32(e.ascender).i32(e.sdfSpread).i32(e.lineHeight);
    std::vector<DataFileLabel> glyphAt;
    c.u32(static_cast<uint32_t>(glyphs.size()));
    for (size_t g = 0; g < glyphs.size(); ++g) {
      glyphAt.push_back(writer.newLabel());
      c.ref(glyphAt.back());
    }
    for (size_t g = 0; g < glyphs.size(); ++g) {
      const FontGlyphFields& gl = glyphs[g];
      // Padding has to come before the bind, or the offset would point at the padding.
      c.align(2);
      if (layout) layout->glyphAt[i].push_back(c.size());
      c.bind(glyphAt[g]);
      c.u16(gl.character).i16(gl.x).i16(gl.y).i16(gl.w).i16(gl.h).i16(gl.shift).i16(gl.offset);
      std::vector<FontKerningFields> kerning = gl.kerning;
      std::stable_sort(kerning.begin(), kerning.end(),
                       [](const FontKerningFields& a, const FontKerningFields& b) { return a.previous < b.previous; });
      c.i16(static_cast<int16_t>(kerning.size()));
      for (const FontKerningFields& k : kerning) c.i16(k.previous).i16(k.amount);
    }
  }
  return c;
}
