// Glyphs from the system's fonts for the engine's own dialogs drawn with Dear
// ImGui, whose built-in font holds only ASCII and Latin-1: a report may name a
// path in any script or quote a game's text in Japanese, with emoji.
//
// Only the glyphs a text needs are made: for each code point the fonts are
// tried in the order fontconfig ranks them for "sans-serif" (the user's
// settings and language first; Debian's fonts-noto-cjk and fonts-symbola
// cover Chinese, Japanese, Korean, symbols and emoji), and the first outline
// font that has it draws it. Fonts whose glyphs are colour tables or bitmaps
// of fixed sizes (a colour emoji font) are passed over: Dear ImGui draws
// coverage only. A code point no font has is left out; the caller shows the
// replacement character for it. Without fontconfig's fonts (a bare system)
// nothing is made and nothing is said.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// One glyph's coverage, 0 to 255, rows top to bottom.
struct DialogGlyph {
  uint32_t codePoint = 0;
  int width = 0, height = 0;
  // From the pen's place on the baseline to the bitmap's top-left corner:
  // `left` to the right, `top` upwards.
  int left = 0, top = 0;
  int advance = 0;
  std::vector<uint8_t> coverage;
};

// The glyphs of `codePoints` at `pixelHeight` (the em's height in pixels),
// in the order asked; those no font has are missing from the result.
std::vector<DialogGlyph> Dialog_RenderSystemGlyphs(const std::vector<uint32_t>& codePoints, int pixelHeight);

// Whether a line holds right-to-left letters (Hebrew, Arabic, Syriac,
// Thaana, N'Ko, ...): the lines Dialog_ShapeLines lays out.
bool Dialog_HasRightToLeft(const std::vector<uint32_t>& line);

// A line laid out as shown, left to right: each piece a character the
// caller's own font draws (`glyph` < 0), or a glyph of DialogShaping::glyphs.
struct DialogPiece {
  uint32_t codePoint = 0;
  int glyph = -1;
};
struct DialogShaping {
  std::vector<std::vector<DialogPiece>> lines;
  // Shaped glyphs (codePoint 0), each glyph of a font at one offset once;
  // `left` and `top` hold the shaper's offset, `advance` its advance.
  std::vector<DialogGlyph> glyphs;
};

// Lays out lines of right-to-left text: the Unicode bidirectional algorithm
// (FriBidi) orders each line as a paragraph of its own, its direction that of
// its first strong letter, and HarfBuzz shapes each run of one direction and
// one font, so that Arabic letters take their joined forms and marks sit on
// their letters. A character `own` accepts stays a character (mirrored in a
// right-to-left run: "(" shows as ")"); the others take the first font of
// fontconfig's ranking that has them, as Dialog_RenderSystemGlyphs does (a
// mark or joiner the font of the character before it); one no font has stays
// a character for the caller to replace. A line of more than 2^20
// characters is left in logical order, character by character.
DialogShaping Dialog_ShapeLines(const std::vector<std::vector<uint32_t>>& lines, int pixelHeight,
                                const std::function<bool(uint32_t)>& own);

// The UTF-8 character at byte `at` of `text`: its code point in `codePoint`
// and the byte after it. A byte that starts no well-formed character (a
// stray continuation byte, an overlong or cut sequence, a surrogate, past
// U+10FFFF) is one character, U+FFFD.
size_t Dialog_NextCodePoint(std::string_view text, size_t at, uint32_t* codePoint);
