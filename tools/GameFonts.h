// The game's four fonts (the font rows of game/GameResources.h), rasterised
// from system font files with FreeType (tools/FontRaster.h) when the data
// file is written:
//
//   0 fnt_hud           DejaVu Sans Bold, 24 px, 32-127
//   1 fnt_option_title  IPAGothic, 32 px, 32-127 and the option texts
//   2 fnt_option_text   IPAGothic, 24 px, 32-127 and the option texts
//   3 fnt_timer         DejaVu Sans Bold, 48 px, 32-127
//
// The option texts are game/GameResources.h's, the list the game's dialogs
// draw. Sizes are pixel heights of the em at 96 dots per inch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FontRaster.h"

struct GameFontInfo {
  std::string name;
  std::string face;
  std::string file;
  bool bold = false;
  int32_t pixels = 24;
  bool optionTexts = false;  // also every character of kGameOptionTexts
};

const std::vector<GameFontInfo>& GameFonts_Table();
// The sheets of every font, in table order (rendered once per process).
// Throws std::runtime_error when a font file is missing or lacks a character.
const std::vector<RasterSheet>& GameFonts_Sheets();
