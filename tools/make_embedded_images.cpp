// make-embedded-images: writes the C++ source of the runner's built-in image
// table and the debug font's glyph table.
//
//   make-embedded-images <font file> <output .cpp>
//
// The table (EmbeddedImageTable) starts with the count n, then n pairs (size
// in bytes, offset from the table start), each a 32-bit little-endian word;
// every image starts at a multiple of 128. Its 17 images:
//   0       a raw white 64 x 64 image
//   1 - 14  the particle shapes, raw 64 x 64, white with the shape in alpha
//   15      the debug font, raw 256 x 128, white with the glyphs in alpha
//   16      a white 64 x 64 PNG
// A raw image is "RAW ", width, height and format 0 (32-bit words), then
// width x height RGBA pixels, rows top first.
//
// The debug font holds character codes 32 to 136 (128 to 136 as Windows-1252
// reads them) of the given face, each in a cell as wide as its advance and
// kDebugCellHeight high; g_DebugFontGlyphs gives each cell's x, y, width and
// height. Everything is computed from the font file and fixed formulas, so
// rebuilding writes the same bytes. Uses FreeType and libpng, not the engine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FontRaster.h"

namespace {

constexpr int32_t kShapeSide = 64;
constexpr int32_t kFontWidth = 256, kFontHeight = 128;
constexpr uint32_t kFirstCode = 32, kLastCode = 136;
constexpr int32_t kDebugCellHeight = 13;  // the line height less 2
constexpr int32_t kDebugRowStep = 16;
constexpr double kDebugPoints = 8;
constexpr size_t kAlign = 128;

// Codes 128 to 136 as Windows-1252 maps them (129 has no character there: the
// replacement character stands in).
constexpr uint32_t kHighCodes[] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6};

uint32_t UnicodeOf(uint32_t code) { return code < 128 ? code : kHighCodes[code - 128]; }

void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A raw image from alpha values (white pixels).
std::vector<uint8_t> RawImage(int32_t width, int32_t height, const std::vector<uint8_t>& alpha) {
  std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
  PutWord(&out, uint32_t(width));
  PutWord(&out, uint32_t(height));
  PutWord(&out, 0);
  for (uint8_t a : alpha) out.insert(out.end(), {0xFF, 0xFF, 0xFF, a});
  return out;
}

// ---------------------------------------------------------------------------
// Particle shapes: alpha from the pixel centre's offset (dx, dy) from the
// image centre, as a coverage in [0, 1] scaled to 255.

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double Smooth(double edge0, double edge1, double v) {
  const double t = Clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// A fixed lattice value in [0, 1) from integer coordinates (for the cloud).
double Lattice(int32_t x, int32_t y) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return double((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

// Smoothly interpolated lattice noise with cells of `cell` pixels.
double Noise(double x, double y, double cell) {
  const double fx = x / cell, fy = y / cell;
  const int32_t ix = int32_t(std::floor(fx)), iy = int32_t(std::floor(fy));
  const double tx = Smooth(0, 1, fx - ix), ty = Smooth(0, 1, fy - iy);
  const double top = Lattice(ix, iy) + (Lattice(ix + 1, iy) - Lattice(ix, iy)) * tx;
  const double bottom = Lattice(ix, iy + 1) + (Lattice(ix + 1, iy + 1) - Lattice(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

using ShapeFn = std::function<double(double dx, double dy, double r)>;

const std::vector<ShapeFn>& Shapes() {
  static const std::vector<ShapeFn> shapes = {
      // pixel: a soft dot of about 3 x 3
      [](double, double, double r) { return Clamp01((2.0 - r) / 1.3); },
      // disk: radius 27, a 2-pixel soft edge
      [](double, double, double r) { return Clamp01((28.0 - r) / 2.0); },
      // square: 58 x 58
      [](double dx, double dy, double) { return std::fabs(dx) < 29 && std::fabs(dy) < 29 ? 1.0 : 0.0; },
      // line: 56 x 11, brightest on its centre line, fading toward both ends
      [](double dx, double dy, double) {
        if (std::fabs(dx) >= 28 || std::fabs(dy) >= 5.5) return 0.0;
        return (1.0 - std::fabs(dy) / 5.5) * Smooth(28, 14, std::fabs(dx));
      },
      // star: five points, about 51 across, soft edge, at most 222
      [](double dx, double dy, double r) {
        const double angle = std::atan2(dx, -dy);  // 0 pointing up
        const double reach = 9.5 + 16.0 * std::pow(std::fabs(std::cos(2.5 * angle)), 3.0);
        return Clamp01((reach - r) / 1.5 + 0.5) * (222.0 / 255.0);
      },
      // circle: a thin outline of radius 25, at most 206
      [](double, double, double r) { return Clamp01(1.0 - std::fabs(r - 25.0) / 1.5) * (206.0 / 255.0); },
      // ring: rising from the centre to a sharp outer edge at 26
      [](double, double, double r) { return Clamp01(r / 26.0) * Clamp01(r / 26.0) * Clamp01(26.5 - r); },
      // sphere: about 238 at the centre, smoothly to 0 at 30
      [](double, double, double r) {
        const double t = Clamp01(1.0 - (r / 30.0) * (r / 30.0));
        return t * t * (238.0 / 255.0);
      },
      // flare: a bright core and a faint glow out to the edges
      [](double, double, double r) {
        return Clamp01(std::exp(-(r / 4.0) * (r / 4.0)) + 0.3 * Clamp01(1.0 - r / 46.0));
      },
      // spark: a bright core with a fast falloff, gone by 26
      [](double, double, double r) { return std::pow(Clamp01(1.0 - r / 26.0), 4.0); },
      // explosion: a large soft blob, 200 falling to 150, out to 28
      [](double, double, double r) { return (200.0 - 50.0 * Clamp01(r / 28.0)) / 255.0 * Clamp01((30.0 - r) / 3.0); },
      // cloud: a faint irregular blob, at most 92
      [](double dx, double dy, double r) {
        const double bumps = 0.55 * Noise(dx + 64, dy + 64, 9) + 0.45 * Noise(dx + 64, dy + 64, 4.5);
        return Clamp01((1.0 - Smooth(10, 30, r)) * (0.45 + 0.55 * bumps)) * (92.0 / 255.0);
      },
      // smoke: about 205 at the centre to 0 at 31
      [](double, double, double r) { return (1.0 - Smooth(0, 31, r)) * (205.0 / 255.0); },
      // snow: a solid core of radius 14, a soft edge out to 26
      [](double, double, double r) { return 1.0 - Smooth(14, 26, r); },
  };
  return shapes;
}

std::vector<uint8_t> ShapeAlpha(const ShapeFn& shape) {
  std::vector<uint8_t> alpha(size_t(kShapeSide) * kShapeSide);
  for (int32_t y = 0; y < kShapeSide; ++y)
    for (int32_t x = 0; x < kShapeSide; ++x) {
      const double dx = x + 0.5 - kShapeSide / 2, dy = y + 0.5 - kShapeSide / 2;
      const double a = Clamp01(shape(dx, dy, std::sqrt(dx * dx + dy * dy)));
      alpha[size_t(y) * kShapeSide + x] = uint8_t(std::lround(a * 255.0));
    }
  return alpha;
}

// ---------------------------------------------------------------------------
// The debug font.

struct Cell {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

std::vector<uint8_t> DebugFont(const std::string& fontPath, std::vector<Cell>* cells) {
  std::vector<uint32_t> characters;
  for (uint32_t code = kFirstCode; code <= kLastCode; ++code) characters.push_back(UnicodeOf(code));
  RasterOptions options;
  options.points = kDebugPoints;
  options.sheetWidth = 1024;
  options.kerning = false;
  options.requireGlyphs = false;  // code 127 draws the face's missing-glyph box
  const RasterSheet sheet = FontRaster_Render(fontPath, characters, options);

  std::vector<uint8_t> alpha(size_t(kFontWidth) * kFontHeight, 0);
  int32_t x = 1, y = 1;
  for (uint32_t code = kFirstCode; code <= kLastCode; ++code) {
    const uint32_t c = UnicodeOf(code);
    const auto g = std::lower_bound(sheet.glyphs.begin(), sheet.glyphs.end(), c,
                                    [](const RasterGlyph& a, uint32_t b) { return a.character < b; });
    if (g == sheet.glyphs.end() || g->character != c) throw std::runtime_error("a glyph is missing from the sheet");
    const int32_t width = std::max(1, g->shift);
    if (x + width + 1 > kFontWidth) {
      x = 1;
      y += kDebugRowStep;
    }
    if (y + kDebugCellHeight > kFontHeight) throw std::runtime_error("the debug font does not fit 256 x 128");
    cells->push_back({x, y, width, kDebugCellHeight});
    // The glyph's rectangle starts at the line top, `offset` right of the pen:
    // what falls outside the cell is cut.
    for (int32_t r = 0; r < std::min(g->h, kDebugCellHeight); ++r)
      for (int32_t col = 0; col < g->w; ++col) {
        const int32_t cx = g->offset + col;
        if (cx < 0 || cx >= width) continue;
        const uint8_t a = sheet.rgba[(size_t(g->y + r) * sheet.width + g->x + col) * 4 + 3];
        uint8_t& out = alpha[size_t(y + r) * kFontWidth + x + cx];
        out = std::max(out, a);
      }
    x += width + 1;
  }
  return alpha;
}

// ---------------------------------------------------------------------------
// The table and the source.

std::vector<uint8_t> Table(const std::vector<std::vector<uint8_t>>& images) {
  std::vector<uint8_t> table;
  PutWord(&table, uint32_t(images.size()));
  size_t offset = 4 + 8 * images.size();
  std::vector<size_t> offsets;
  for (const std::vector<uint8_t>& image : images) {
    offset = (offset + kAlign - 1) / kAlign * kAlign;
    offsets.push_back(offset);
    PutWord(&table, uint32_t(image.size()));
    PutWord(&table, uint32_t(offset));
    offset += image.size();
  }
  for (size_t i = 0; i < images.size(); ++i) {
    table.resize(offsets[i], 0);
    table.insert(table.end(), images[i].begin(), images[i].end());
  }
  return table;
}

std::string Source(const std::vector<uint8_t>& table, const std::vector<Cell>& cells) {
  std::ostringstream s;
  s << "// Generated by make-embedded-images: do not edit.\n"
       "#include <cstddef>\n#include <cstdint>\n\n#include \"Debug/Debug_Font.h\"\n"
       "#include \"Draw/Draw_EmbeddedImage.h\"\n\n"
       "// The bytes as one string literal (the terminating zero is not part of the table).\n"
       "alignas(128) extern const unsigned char EmbeddedImageTable[] =";
  char escape[8];
  for (size_t i = 0; i < table.size(); ++i) {
    if (i % 32 == 0) s << "\n    \"";
    std::snprintf(escape, sizeof escape, "\\%03o", unsigned(table[i]));
    s << escape;
    if (i % 32 == 31 || i + 1 == table.size()) s << "\"";
  }
  s << ";\nextern const size_t EmbeddedImageTableSize = " << table.size() << ";\n\n"
    << "const DebugFontGlyph g_DebugFontGlyphs[kDebugFontLast - kDebugFontFirst + 1] = {";
  for (size_t i = 0; i < cells.size(); ++i)
    s << (i % 6 == 0 ? "\n    " : " ") << "{" << cells[i].x << ", " << cells[i].y << ", " << cells[i].w << ", "
      << cells[i].h << "},";
  s << "\n};\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-embedded-images <font file> <output .cpp>\n");
    return 2;
  }
  try {
    std::vector<std::vector<uint8_t>> images;
    const std::vector<uint8_t> white(size_t(kShapeSide) * kShapeSide, 0xFF);
    images.push_back(RawImage(kShapeSide, kShapeSide, white));
    for (const ShapeFn& shape : Shapes()) images.push_back(RawImage(kShapeSide, kShapeSide, ShapeAlpha(shape)));
    std::vector<Cell> cells;
    images.push_back(RawImage(kFontWidth, kFontHeight, DebugFont(argv[1], &cells)));
    images.push_back(FontRaster_EncodePNG(std::vector<uint8_t>(white.size() * 4, 0xFF), kShapeSide, kShapeSide));

    const std::string text = Source(Table(images), cells);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-embedded-images: %s\n", e.what());
    return 1;
  }
  return 0;
}
