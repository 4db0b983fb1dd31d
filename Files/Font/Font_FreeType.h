// Fonts read from font files through FreeType (font_add) and their glyph
// cache.
//
// A font file becomes a CFontCV whose glyph records carry the face's metrics
// and kerning; the glyph images are rendered only when a glyph is first
// looked up. They live in one square RGBA texture divided into equal cells;
// when every cell is taken, the cell taken least recently is reused.
//
// - Text drawing needs nothing special: CFontCV::GetGlyph brings a glyph of a
//   FreeType font (w > 0, h > 0) into the cache and stamps its cell with the
//   frame number (VertexBuilder_FrameCounter). The font's texture index is the
//   cache texture, its UV inset 0; a glyph that could not be placed keeps
//   x = y = -1.
// - The vertex builder is flushed before a cell stamped in the current frame
//   is overwritten and before a full re-layout, so quads still pending show
//   the old contents.
// - The cache texture's side is the texture page size (1024 at start; see
//   Font_SetTexturePageSize), halved while the cells would outnumber four
//   times the face's characters.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// The index of a new font made from a font file (looked up in the save area,
// then the bundle, then the system font folders), or -1 with the reason on
// the debug console. `size` is in points at 96 dots per inch; kerning is
// kept for pairs inside first .. last (clamped to 0 .. 255).
int32_t Font_AddFreeType(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);

// font_add's anti-aliasing setting (on at start): off renders glyphs with
// coverage 0 or 255 only.
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();

// The FreeType library, started by Font_InitSystem and closed by
// Font_Shutdown; false (with "Error while initialising FreeType %d") when it
// does not start.
bool Font_FreeTypeStart();
void Font_FreeTypeStop();
// The spread FreeType's bitmap-to-distance-field renderer uses now: the
// default spread of new fonts (8 until FreeType reports its own).
int32_t Font_GetFreeTypeSpread();
// Sets that spread; false (and the spread kept) when FreeType refuses.
bool Font_SetFreeTypeSpread(int32_t spread);

// System fonts: a file in one of the fontconfig font folders whose base name
// equals `name` ignoring case, else `name` + ".ttf". Names holding a folder
// separator or ".." are refused.
bool Font_FindSystemFont(const char* name);
// The whole file, or false when there is none.
bool Font_ReadSystemFont(const char* name, std::vector<uint8_t>* bytes);
