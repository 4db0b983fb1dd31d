// The debug overlay's bitmap font: built-in image 15 (256 x 128, white with the
// glyphs in alpha) and the cell of each character code 32 to 136 in it. A
// cell's width is also the character's advance; every cell is the same height,
// and the debug line height is that height + 2. Both are made at build time
// (tools/make_embedded_images.cpp) from DejaVu Sans Bold.
#pragma once

#include <cstdint>

struct DebugFontGlyph {
  uint8_t x, y, w, h;  // in texture pixels
};

constexpr int32_t kDebugFontFirst = 32, kDebugFontLast = 136;
constexpr int32_t kDebugFontImage = 15;  // its index in the built-in image table
constexpr int32_t kDebugFontWidth = 256, kDebugFontHeight = 128;
extern const DebugFontGlyph g_DebugFontGlyphs[kDebugFontLast - kDebugFontFirst + 1];
