// The game's art in its data file: the sprites of the game's sprite table
// (tools/GameSprites.h) with their generated frames and the glyph sheets of
// the game's fonts (tools/GameFonts.h) packed into texture pages
// (tools/PagePacker.h) stored as "fioq" page images, one default texture
// group holding every page, sprite and font, the embedded "fallbacktexture"
// image drawn in place of a page that is not resident, and the fonts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct GameArtLayout {
  int32_t spriteCount = 0;
  int32_t frameCount = 0;  // page entries of the sprites' frames
  int32_t pageCount = 0;
  int32_t fontCount = 0;
  // Every page entry: the sprites' frames, one per font sheet, the fallback
  // image's last.
  std::vector<DataFileLabel> entries;
};

// The fallback image: a checker of magenta and black, 16 x 16.
std::vector<uint8_t> gameArtFallbackImage(int32_t* width, int32_t* height);

// Appends "TPAG", "SPRT", "EMBI" and "TGIN"; the pages ("TXTR") come with
// writeGameArtPages, which must be called after it (the loader rewrites the
// page entries it has met when it reads the pages).
// `editSprites`, when given, may change the sprite chunk's fields before they
// are written (the data-file checker's tests break one sprite this way).
struct SpriteChunkFields;
struct FontChunkFields;
GameArtLayout writeGameArt(DataFileWriter& writer, const std::function<void(SpriteChunkFields&)>& editSprites = {});
void writeGameArtPages(DataFileWriter& writer);
// Appends "FONT": the game's fonts on their sheets' page entries (data
// version 17 records).
void writeGameFonts(DataFileWriter& writer, const GameArtLayout& layout,
                    const std::function<void(FontChunkFields&)>& editFonts = {});
