// Glyph sheets rasterised from font files (see FontRaster.h).
#include "FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// 26.6 to whole pixels, rounding up (as the engine's glyph cache does).
int32_t Ceil64(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// Owns the library and the face for the length of one rendering.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face belongs to the library and has to go first. The null checks cover a rendering that
  // throws before either one is open.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// One glyph's pixels, a byte each, rows top first without gaps between them.
struct Bitmap {
  int32_t width = 0, rows = 0, left = 0, top = 0;
  std::vector<uint8_t> coverage;
};

}  // namespace

void FontRaster_AddCharacters(const char* utf8, std::vector<uint32_t>* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
  // E2 82 AC: two extra, 0xE2 & 0x0F = 2, then 0x82, then 0x20AC. A sequence cut short ends at the
  // first byte that is no continuation, the closing zero included, so nothing past the end is
  // read.
  while (*p) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
    out->push_back(c);
  }
  // Covers what `out` already held too, so calls for several texts add up to one sorted set.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

RasterSheet FontRaster_Render(const std::string& fontPath, std::vector<uint32_t> characters,
                              const RasterOptions& options) {
  // The glyphs keep this order, and so do the kerning pairs.
  std::sort(characters.begin(), characters.end());
  characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  Face f;
  if (FT_Init_FreeType(&f.library) != 0) throw std::runtime_error("FreeType does not start");
  if (FT_New_Face(f.library, fontPath.c_str(), 0, &f.face) != 0)
    throw std::runtime_error("cannot open font file " + fontPath);
  // The size is in 1/64 points and the width of 0 means the same as the height. At 96 dots per
  // inch, 12 points make 16 pixels.
  FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(std::lround(options.points * 64)), 96, 96);
  FT_Select_Charmap(f.face, FT_ENCODING_UNICODE);

  RasterSheet sheet;
  const FT_Size_Metrics& m = f.face->size->metrics;
  sheet.ascender = Ceil64(m.ascender);
  sheet.lineHeight = Ceil64(m.height);

  // Render every glyph first: the shelves need the heights.
  std::vector<Bitmap> bitmaps;
  for (uint32_t c : characters) {
    RasterGlyph g;
    g.character = c;
    Bitmap b;
    const FT_UInt index = FT_Get_Char_Index(f.face, c);
    // Index 0 is the face's missing-glyph box. Unless glyphs are required, it is rendered like any
    // other.
    if (index == 0 && options.requireGlyphs) throw std::runtime_error(fontPath + " has no glyph for U+" + std::to_string(c));
    // A glyph that fails to load keeps an empty bitmap but is still added below, so that
    // sheet.glyphs and bitmaps stay parallel.
    if (FT_Load_Glyph(f.face, index, FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = f.face->glyph;
      b.width = static_cast<int32_t>(slot->bitmap.width);
      b.rows = static_cast<int32_t>(slot->bitmap.rows);
      b.left = slot->bitmap_left;
      b.top = slot->bitmap_top;
      for (int32_t r = 0; r < b.rows; ++r) {
        // The pitch is the distance between rows in the buffer and can exceed the width, so each
        // row is copied by itself.
        const unsigned char* row = slot->bitmap.buffer + static_cast<ptrdiff_t>(r) * slot->bitmap.pitch;
        b.coverage.insert(b.coverage.end(), row, row + b.width);
      }
      g.shift = Ceil64(slot->advance.x);
    }
    if (options.fixedAdvance > 0) g.shift = options.fixedAdvance;
    g.offset = b.left;
    // From the line top: a glyph reaching above the ascender moves down.
    const int32_t top = std::max(0, sheet.ascender - b.top);
    g.w = b.width;
    g.h = b.rows > 0 ? top + b.rows : 0;
    b.top = top;  // now: rows of clear space above the bitmap in the rectangle
    sheet.glyphs.push_back(g);
    bitmaps.push_back(std::move(b));
  }

  // Kerning pairs among the sheet's characters.
  if (options.kerning && FT_HAS_KERNING(f.face)) {
    // A pair is stored with its right-hand glyph, under the character before it.
    for (RasterGlyph& g : sheet.glyphs) {
      for (uint32_t previous : characters) {
        if (previous > 0x7FFF) continue;  // pairs store 16-bit signed characters
        FT_Vector k{};
        if (FT_Get_Kerning(f.face, FT_Get_Char_Index(f.face, previous), FT_Get_Char_Index(f.face, g.character),
                           FT_KERNING_DEFAULT, &k) == 0 &&
            k.x != 0) {
          // Kerning comes in 1/64 pixels: -64 is stored as -1, and amounts that round to 0 are
          // left out.
          const auto amount = static_cast<int16_t>(std::lround(static_cast<double>(k.x) / 64.0));
          if (amount != 0) g.kerning.push_back({static_cast<int16_t>(previous), amount});
        }
      }
    }
  }

  // Shelves.
  const int32_t pad = options.padding;
  // x and y are where the next rectangle starts and shelf is the tallest height on the current
  // row. With a padding of 2, a first glyph 10 wide sits at 2 and the next one at 16.
  int32_t x = pad, y = pad, shelf = 0;
  for (RasterGlyph& g : sheet.glyphs) {
    // Checked first, since a new shelf would not help such a glyph.
    if (g.w + 2 * pad > options.sheetWidth) throw std::runtime_error("a glyph is wider than the sheet");
    if (x + g.w + pad > options.sheetWidth) {
      x = pad;
      y += shelf + 2 * pad;
      shelf = 0;
    }
    g.x = x;
    g.y = y;
    x += g.w + 2 * pad;
    shelf = std::max(shelf, g.h);
  }
  const int32_t used = y + shelf + pad;
  sheet.width = options.sheetWidth;
  sheet.height = options.sheetHeight > 0 ? options.sheetHeight : used;
  // Only a fixed height can fail here; an automatic one equals what was used.
  if (used > sheet.height) throw std::runtime_error("the glyphs do not fit the sheet");

  sheet.rgba.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height) * 4, 0);
  // White everywhere, clear pixels included, so that only alpha varies across the sheet.
  for (size_t i = 0; i < sheet.rgba.size(); i += 4) sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 0xFF;
  for (size_t i = 0; i < sheet.glyphs.size(); ++i) {
    const RasterGlyph& g = sheet.glyphs[i];
    const Bitmap& b = bitmaps[i];
    // Skips the b.top clear rows, which stay transparent.
    for (int32_t r = 0; r < b.rows; ++r)
      for (int32_t c = 0; c < b.width; ++c)
        sheet.rgba[((static_cast<size_t>(g.y + b.top + r) * sheet.width) + g.x + c) * 4 + 3] =
            b.coverage[static_cast<size_t>(r) * b.width + c];
  }
  return sheet;
}

std::vector<uint8_t> FontRaster_EncodePNG(const std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng does not start");
  }
  // libpng reports errors by jumping back to this point, so a failure in any later call frees both
  // structs here and turns into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  // Appends to `out` in memory, so there is nothing to flush.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // Expects width * height * 4 bytes, rows top first without gaps.
  for (int32_t r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(r) * static_cast<size_t>(width) * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
