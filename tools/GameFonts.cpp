// The game's fonts (see GameFonts.h).
#include "GameFonts.h"

#include <stdexcept>

#include "GameResources.h"
#include "GameTexts.h"

namespace {

// Turns the font rows of the resource table into rasterised glyph sheets. Each row is first paired
// with a system font file, then its character list is rendered at the row's size. Both results are
// function-local statics, built on first use and shared by later callers, and a sheet has the same
// index as its row.
const char* const kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kIPAGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// The font file of a face of the resource table.
const char* FileOf(const GameFontRow& row) {
  const std::string face = row.face;
  // A DejaVu Sans row that is not bold matches neither test and ends in the throw.
  if (face == "DejaVu Sans" && row.bold) return kDejaVuSansBold;
  if (face == "IPAGothic") return kIPAGothic;
  throw std::logic_error(std::string("no font file for the face ") + row.face);
}

}  // namespace

const std::vector<GameFontInfo>& GameFonts_Table() {
  static const std::vector<GameFontInfo> table = [] {
    std::vector<GameFontInfo> out;
    for (const GameFontRow& row : GameResources_Fonts())
      out.push_back({row.name, row.face, FileOf(row), row.bold, row.pixels, row.optionTexts});
    return out;
  }();
  return table;
}

const std::vector<RasterSheet>& GameFonts_Sheets() {
  static const std::vector<RasterSheet> sheets = [] {
    std::vector<RasterSheet> out;
    for (const GameFontInfo& f : GameFonts_Table()) {
      std::vector<uint32_t> characters;
      for (uint32_t c = 32; c <= 127; ++c) characters.push_back(c);
      if (f.optionTexts)
        for (const char* text : kGameOptionTexts) FontRaster_AddCharacters(text, &characters);
      RasterOptions options;
      // A point is 1/72 inch, so 24 px becomes 18 points and 32 px becomes 24.
      options.points = f.pixels * 72.0 / 96.0;
      options.sheetWidth = 512;
      options.requireGlyphs = false;  // U+007F: the face's missing-glyph box
      out.push_back(FontRaster_Render(f.file, characters, options));
      // Every character of the option texts must be the face's own glyph.
      if (f.optionTexts) {
        // The sheet of this second render is dropped; the call matters only for the exception it
        // raises.
        std::vector<uint32_t> texts;
        for (const char* text : kGameOptionTexts) FontRaster_AddCharacters(text, &texts);
        options.sheetHeight = 0;
        options.requireGlyphs = true;
        FontRaster_Render(f.file, texts, options);
      }
    }
    return out;
  }();
  return sheets;
}
