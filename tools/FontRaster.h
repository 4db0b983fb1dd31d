// Glyph sheets rasterised from font files with FreeType, for the build-time
// tools (the built-in default font, the game's fonts). It uses FreeType and
// nothing of the engine.
//
// Each glyph's rectangle starts at the top of the line: it is the glyph's
// bitmap width wide and reaches from the line top (the face's ascender above
// the baseline) to the bitmap's last row, so text drawing places every
// rectangle at the pen's line top. Rectangles sit on shelves, left to right,
// with `padding` clear pixels on every side, in the order of the characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RasterKerning {
  int16_t previous = 0;
  int16_t amount = 0;
};

struct RasterGlyph {
  uint32_t character = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;  // on the sheet
  int32_t shift = 0;                   // advance
  int32_t offset = 0;                  // of the rectangle from the pen
  std::vector<RasterKerning> kerning;  // sorted by previous character
};

struct RasterOptions {
  double points = 12;     // size in points at 96 dots per inch
  int32_t sheetWidth = 256;
  int32_t sheetHeight = 0;  // 0: as tall as the shelves need
  int32_t padding = 2;
  int32_t fixedAdvance = 0;  // above 0: every glyph's advance
  bool kerning = true;       // pairs among the sheet's characters
  bool requireGlyphs = true;  // a character the face lacks: an error, else its missing-glyph box
};

struct RasterSheet {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // white, coverage in alpha; rows top first
  std::vector<RasterGlyph> glyphs;  // sorted by character, no duplicates
  int32_t lineHeight = 0;  // the face's line spacing in pixels
  int32_t ascender = 0;    // pixels above the baseline
};

// Throws std::runtime_error when the font file does not open or the glyphs
// do not fit a sheet of the given height.
RasterSheet FontRaster_Render(const std::string& fontPath, std::vector<uint32_t> characters,
                              const RasterOptions& options);

// The characters of UTF-8 texts, each once, ascending, added to `out`.
void FontRaster_AddCharacters(const char* utf8, std::vector<uint32_t>* out);

// A deterministic PNG of RGBA pixels (no time or text chunks).
std::vector<uint8_t> FontRaster_EncodePNG(const std::vector<uint8_t>& rgba, int32_t width, int32_t height);
