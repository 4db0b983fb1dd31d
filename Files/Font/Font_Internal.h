// Shared by the font sources: the chunk reader hands its fonts to the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFontCV;

// Replaces the table with these slots (null fonts are holes).
void Font_SetTableFromChunk(std::vector<std::unique_ptr<CFontCV>>* fonts, std::vector<std::string>* names);

class FontGlyphCache;
// The glyph cache of a FreeType font (Font_FreeType.cpp): brings the glyph at
// a table position into the cache when it is not there and stamps its cell.
void FontGlyphCache_Use(FontGlyphCache* cache, int32_t index);
void FontGlyphCache_Free(FontGlyphCache* cache);
