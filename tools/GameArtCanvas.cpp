// Drawing for the game's generated art (see GameArtCanvas.h).
#include "GameArtCanvas.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "Base/Base_UTF8.h"
#include "FontRaster.h"

namespace gameart {

// ---------------------------------------------------------------------------
// Colours

uint32_t Shade(uint32_t colour, int percent) {
  // Up to 100 percent scales a channel towards black, above that it moves towards white, reached
  // at 200. A channel of 200 becomes 100 at 50 percent and 227 at 150. The bits above the three
  // channels come out as 0.
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    const int c = Channel(colour, k);
    const int v = percent <= 100 ? c * percent / 100 : c + (255 - c) * (percent - 100) / 100;
    out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * k);
  }
  return out;
}

uint32_t Mix(uint32_t a, uint32_t b, int percent) {
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    // The 50 rounds to nearest instead of down: 0 and 255 mixed at 50 percent give 128.
    const int v = (Channel(a, k) * (100 - percent) + Channel(b, k) * percent + 50) / 100;
    out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * k);
  }
  return out;
}

double Luminance(uint32_t colour) {
  // Relative luminance as for sRGB: each channel is made linear before it is weighted, with
  // channel 0 taken as red. The result runs from 0 for black to 1 for white.
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  double l = 0;
  for (int k = 0; k < 3; ++k) {
    const double s = Channel(colour, k) / 255.0;
    l += weights[k] * (s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
  }
  return l;
}

double Contrast(uint32_t a, uint32_t b) {
  // The order of the two colours does not matter: equal ones give 1, black and white 21.
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---------------------------------------------------------------------------
// The canvas

void Canvas::Put(int32_t x, int32_t y, uint32_t colour, uint8_t alpha) {
  // Replaces the pixel, alpha included, where Blend composes with what is there. Points off the
  // canvas are ignored, so callers need not clip.
  if (!Inside(x, y)) return;
  uint8_t* p = At(x, y);
  for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(Channel(colour, k));
  p[3] = alpha;
}

void Canvas::Blend(int32_t x, int32_t y, uint32_t colour, int a) {
  if (!Inside(x, y) || a <= 0) return;
  uint8_t* p = At(x, y);
  const int under = p[3];
  // Source over destination with colours not premultiplied, hence the division by the resulting
  // alpha. 128 over 128 gives 128 + 63 = 191. `a` is expected to be at most 255.
  const int outA = a + under * (255 - a) / 255;
  for (int k = 0; k < 3; ++k) {
    const int c = (Channel(colour, k) * a + p[k] * under * (255 - a) / 255) / std::max(outA, 1);
    p[k] = static_cast<uint8_t>(std::clamp(c, 0, 255));
  }
  p[3] = static_cast<uint8_t>(outA);
}

void Canvas::Cut(int32_t x, int32_t y, int a) {
  if (!Inside(x, y) || a <= 0) return;
  uint8_t* p = At(x, y);
  // Takes away a share of the alpha: 200 cut by 128 leaves 99. A pixel that ends up clear also
  // loses its colour, so erased areas are all zero.
  p[3] = static_cast<uint8_t>(p[3] * (255 - std::min(a, 255)) / 255);
  if (p[3] == 0) p[0] = p[1] = p[2] = 0;
}

// ---------------------------------------------------------------------------
// Smooth shapes

double CircleDistance(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) - r; }

// Signed distance to a rounded box, negative inside. The radius is limited to half the shorter
// side, where the ends become round. For a box from 0 to 10 each way with radius 2, the point (12,
// 5) has qx = 4 and qy = -3, which gives 4 - 2 = 2.
double BoxDistance(double x, double y, double x0, double y0, double x1, double y1, double r) {
  const double hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  r = std::min({r, hx, hy});
  const double qx = std::abs(x - (x0 + hx)) - (hx - r), qy = std::abs(y - (y0 + hy)) - (hy - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// Distance to the nearest point of the segment, less r. Clamping t to the ends makes them round,
// and the small minimum in the divisor turns a segment of no length into a disc.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by, double r) {
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / std::max(dx * dx + dy * dy, 1e-9), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy) - r;
}

// The largest signed distance to any edge's line, negative only when the point is inside all of
// them. Corners may be listed either way round, as the sign of the area corrects for it. Beyond a
// corner the value can be less than the true distance, which keeps corners sharp.
double ConvexDistance(double x, double y, const std::vector<std::pair<double, double>>& corners) {
  const size_t n = corners.size();
  double area = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& [px, py] = corners[i];
    const auto& [qx, qy] = corners[(i + 1) % n];
    area += px * qy - qx * py;
  }
  const double orient = area < 0 ? -1.0 : 1.0;
  // The inside lies on the same side of every edge.
  double d = -1e9;
  for (size_t i = 0; i < n; ++i) {
    const auto& [px, py] = corners[i];
    const auto& [qx, qy] = corners[(i + 1) % n];
    const double ex = qx - px, ey = qy - py, len = std::max(std::hypot(ex, ey), 1e-9);
    d = std::max(d, -orient * (ex * (y - py) - ey * (x - px)) / len);
  }
  return d;
}

double TriangleDistance(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  return ConvexDistance(x, y, {{ax, ay}, {bx, by}, {cx, cy}});
}

// Handles concave outlines too: the size is the distance to the nearest side, the sign comes from
// counting the sides that a ray towards larger x crosses.
double PolygonDistance(double x, double y, const std::vector<std::pair<double, double>>& corners) {
  const size_t n = corners.size();
  double nearest = 1e9;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const auto& [ax, ay] = corners[j];
    const auto& [bx, by] = corners[i];
    nearest = std::min(nearest, SegmentDistance(x, y, ax, ay, bx, by, 0));
    // A side counts when just one of its ends is above y. So by - ay is not 0 in the division, and
    // a corner shared by two sides is not counted twice.
    if ((ay > y) != (by > y) && x < ax + (y - ay) * (bx - ax) / (by - ay)) inside = !inside;
  }
  return inside ? -nearest : nearest;
}

namespace {

// The edge fades over one pixel: a distance of -0.5 gives 255, 0 gives 128 and 0.5 gives 0.
int Coverage(double distance) { return static_cast<int>(std::lround(std::clamp(0.5 - distance, 0.0, 1.0) * 255)); }

// Walks the pixel box in tiles of 8 x 8. A shape's distance changes by at
// most one per pixel moved, so its value at a tile's middle tells a tile
// wholly outside (skipped) or wholly inside by more than `depth` (each pixel
// to `inside`) from one the edge crosses (each pixel with its distance to
// `edge`): the same pixels as one distance a pixel, for a fraction of the
// work on the large panels.
template <typename Inside, typename Edge>
void ForShape(const Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape, double depth,
              Inside inside, Edge edge) {
  constexpr int32_t kTile = 8;
  const double reach = kTile * 0.7072 + 0.5;  // half the tile's diagonal, and the edge's half pixel
  // Callers may pass a box that reaches past the canvas.
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  x1 = std::min(c.w, x1);
  y1 = std::min(c.h, y1);
  for (int32_t ty = y0; ty < y1; ty += kTile)
    for (int32_t tx = x0; tx < x1; tx += kTile) {
      const int32_t ex = std::min(x1, tx + kTile), ey = std::min(y1, ty + kTile);
      // Tiles cut short at the box's end are still measured at the full tile's middle; their
      // pixels are no farther from it, so `reach` holds for them as well.
      const double middle = shape(tx + kTile / 2.0, ty + kTile / 2.0);
      if (middle > reach) continue;
      // With a depth of 2 this needs a middle below about -8.16, so each pixel in the tile is
      // deeper than the outline and its soft edge.
      const bool whole = middle < -(reach + depth);
      for (int32_t y = ty; y < ey; ++y)
        for (int32_t x = tx; x < ex; ++x) {
          if (whole) {
            inside(x, y);
          } else {
            // Pixels are measured at their centres.
            edge(x, y, shape(x + 0.5, y + 0.5));
          }
        }
    }
}

}  // namespace

void Fill(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape, uint32_t colour, int alpha) {
  ForShape(
      c, x0, y0, x1, y1, shape, 0, [&](int32_t x, int32_t y) { c.Blend(x, y, colour, alpha); },
      [&](int32_t x, int32_t y, double d) {
        // The coverage scales the alpha: an edge pixel of 128 in a fill of alpha 128 blends with
        // 64.
        const int a = Coverage(d) * alpha / 255;
        if (a > 0) c.Blend(x, y, colour, a);
      });
}

void FillOutlined(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape, uint32_t fill,
                  uint32_t outline, double thickness) {
  // The outline lies inside the shape's edge. Tiles deep within are overwritten with the fill,
  // whatever was there; the others get the outline and then the fill, its edge moved inward by the
  // thickness. With a thickness of 2, a distance of -1 shows outline alone, -2 is half fill and -3
  // is all fill.
  ForShape(
      c, x0, y0, x1, y1, shape, thickness, [&](int32_t x, int32_t y) { c.Put(x, y, fill); },
      [&](int32_t x, int32_t y, double d) {
        const int outer = Coverage(d);
        if (outer <= 0) return;
        c.Blend(x, y, outline, outer);
        c.Blend(x, y, fill, Coverage(d + thickness));
      });
}

void CutOut(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape) {
  // Uses the distances of Fill, but takes alpha away, so the cut has an equally smooth edge.
  ForShape(
      c, x0, y0, x1, y1, shape, 0, [&](int32_t x, int32_t y) { c.Cut(x, y, 255); },
      [&](int32_t x, int32_t y, double d) { c.Cut(x, y, Coverage(d)); });
}

namespace {

// The pixel box around a shape's extent, one pixel larger each way.
struct Bounds {
  int32_t x0, y0, x1, y1;
};
// The margin leaves room for the soft edge, which reaches half a pixel beyond the shape. x1 and y1
// are exclusive.
Bounds Around(double x0, double y0, double x1, double y1) {
  return {static_cast<int32_t>(std::floor(x0)) - 1, static_cast<int32_t>(std::floor(y0)) - 1,
          static_cast<int32_t>(std::ceil(x1)) + 1, static_cast<int32_t>(std::ceil(y1)) + 1};
}

}  // namespace

void Disc(Canvas& c, double cx, double cy, double r, uint32_t fill, uint32_t outline, double thickness) {
  const Bounds b = Around(cx - r, cy - r, cx + r, cy + r);
  FillOutlined(
      c, b.x0, b.y0, b.x1, b.y1, [&](double x, double y) { return CircleDistance(x, y, cx, cy, r); }, fill, outline,
      thickness);
}

// `r` is the outer radius and the band grows inward: with r = 10 and a thickness of 2 it runs from
// 8 to 10.
void Ring(Canvas& c, double cx, double cy, double r, double thickness, uint32_t colour) {
  const Bounds b = Around(cx - r, cy - r, cx + r, cy + r);
  Fill(
      c, b.x0, b.y0, b.x1, b.y1,
      [&](double x, double y) { return std::abs(CircleDistance(x, y, cx, cy, r - thickness / 2)) - thickness / 2; },
      colour);
}

void Box(Canvas& c, double x0, double y0, double x1, double y1, double radius, uint32_t fill, uint32_t outline,
         double thickness) {
  const Bounds b = Around(x0, y0, x1, y1);
  FillOutlined(
      c, b.x0, b.y0, b.x1, b.y1, [&](double x, double y) { return BoxDistance(x, y, x0, y0, x1, y1, radius); }, fill,
      outline, thickness);
}

void Line(Canvas& c, double ax, double ay, double bx, double by, double width, uint32_t colour) {
  const double r = width / 2;
  // Widened by half the width, since the stroke and its round ends reach that far past the end
  // points.
  const Bounds b = Around(std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r, std::max(ay, by) + r);
  Fill(
      c, b.x0, b.y0, b.x1, b.y1, [&](double x, double y) { return SegmentDistance(x, y, ax, ay, bx, by, r); }, colour);
}

void Triangle(Canvas& c, double ax, double ay, double bx, double by, double cx, double cy, uint32_t colour) {
  const Bounds b =
      Around(std::min({ax, bx, cx}), std::min({ay, by, cy}), std::max({ax, bx, cx}), std::max({ay, by, cy}));
  Fill(
      c, b.x0, b.y0, b.x1, b.y1, [&](double x, double y) { return TriangleDistance(x, y, ax, ay, bx, by, cx, cy); },
      colour);
}

// ---------------------------------------------------------------------------
// Text

namespace {

const char* FaceFile(Face face) {
  return face == Face::Bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                            : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// Keeps order and repeats, as needed for drawing; the sheet holds each character just once.
std::vector<uint32_t> Characters(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (const char* p = utf8.c_str(); *p != 0;) out.push_back(UTF8_ReadChar(&p));
  return out;
}

// The text's glyphs at one size and face, rendered once per process.
const RasterSheet& Sheet(const std::string& text, int32_t pixels, Face face) {
  // Entries are never removed and a map does not move its elements, so a returned reference stays
  // valid while later calls add sheets. Text relies on this for its pointer.
  static std::map<std::tuple<std::string, int32_t, Face>, RasterSheet> s_sheets;
  const auto key = std::make_tuple(text, pixels, face);
  auto it = s_sheets.find(key);
  if (it != s_sheets.end()) return it->second;
  std::vector<uint32_t> characters;
  FontRaster_AddCharacters(text.c_str(), &characters);
  RasterOptions options;
  // Turns pixels into points at 96 dots per inch: 16 pixels are 12 points.
  options.points = pixels * 72.0 / 96.0;
  options.sheetWidth = 1024;
  // Width and Glyphs advance by the shift alone, so pairs would go unused.
  options.kerning = false;
  return s_sheets.emplace(key, FontRaster_Render(FaceFile(face), characters, options)).first->second;
}

const RasterGlyph* Glyph(const RasterSheet& sheet, uint32_t ch) {
  for (const RasterGlyph& g : sheet.glyphs)
    if (g.character == ch) return &g;
  return nullptr;
}

// Sums the advances and not the visible pixels, skipping missing characters just as Glyphs does,
// so that measuring and drawing agree.
int32_t Width(const RasterSheet& sheet, const std::vector<uint32_t>& chars) {
  int32_t width = 0;
  for (uint32_t ch : chars)
    if (const RasterGlyph* g = Glyph(sheet, ch)) width += g->shift;
  return width;
}

// Draws the characters from the pen at x with the line's top at `top`; each
// glyph pixel goes to `put` with its coverage.
template <typename Put>
void Glyphs(const RasterSheet& sheet, const std::vector<uint32_t>& chars, int32_t x, int32_t top, Put put) {
  int32_t pen = x;
  for (uint32_t ch : chars) {
    const RasterGlyph* glyph = Glyph(sheet, ch);
    if (!glyph) continue;
    for (int32_t y = 0; y < glyph->h; ++y)
      for (int32_t gx = 0; gx < glyph->w; ++gx) {
        const int a = sheet.rgba[((static_cast<size_t>(glyph->y + y) * sheet.width) + glyph->x + gx) * 4 + 3];
        // The offset moves the rectangle from the pen and may be negative. Rectangles start at the
        // line's top, so `top` serves every glyph.
        if (a != 0) put(pen + glyph->offset + gx, top + y, a);
      }
    pen += glyph->shift;
  }
}

}  // namespace

int32_t TextWidth(const std::string& utf8, int32_t pixels, Face face) {
  if (utf8.empty()) return 0;
  return Width(Sheet(utf8, pixels, face), Characters(utf8));
}

void Text(Canvas& c, const std::string& utf8, double cx, double cy, int32_t maxWidth, int32_t pixels, uint32_t colour,
          uint32_t outline, Face face) {
  if (utf8.empty() || pixels < 4) return;
  const std::vector<uint32_t> chars = Characters(utf8);
  int32_t size = pixels;
  const RasterSheet* sheet = &Sheet(utf8, size, face);
  // Shrinks in proportion until the text fits: size 20 at 200 pixels for a limit of 100 tries size
  // 10. Advances are rounded up to whole pixels, so widths do not scale exactly and one step may
  // not do. At size 6 or after eight tries the text is drawn even if it is still too wide.
  for (int tries = 0; tries < 8 && Width(*sheet, chars) > maxWidth && size > 6; ++tries) {
    size = std::max(6, size * maxWidth / std::max(1, Width(*sheet, chars)));
    sheet = &Sheet(utf8, size, face);
  }
  const int32_t x = static_cast<int32_t>(std::lround(cx - Width(*sheet, chars) / 2.0));
  const int32_t top = static_cast<int32_t>(std::lround(cy - sheet->lineHeight / 2.0));
  // Each glyph pixel is stamped on its 3 x 3 neighbourhood. The whole outline is drawn before any
  // letter, or a glyph's outline would cover its left neighbour. Passing the text colour as
  // outline turns this off.
  if (outline != colour) {
    Glyphs(*sheet, chars, x, top, [&](int32_t px, int32_t py, int a) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) c.Blend(px + dx, py + dy, outline, a);
    });
  }
  Glyphs(*sheet, chars, x, top, [&](int32_t px, int32_t py, int a) { c.Blend(px, py, colour, a); });
}

void TextLeft(Canvas& c, const std::string& utf8, double x, double cy, int32_t pixels, uint32_t colour, Face face) {
  if (utf8.empty()) return;
  const RasterSheet& sheet = Sheet(utf8, pixels, face);
  // `cy` is the middle of the line, not the baseline; unlike Text, this neither shrinks nor limits
  // the width.
  const int32_t top = static_cast<int32_t>(std::lround(cy - sheet.lineHeight / 2.0));
  Glyphs(sheet, Characters(utf8), static_cast<int32_t>(std::lround(x)), top,
         [&](int32_t px, int32_t py, int a) { c.Blend(px, py, colour, a); });
}

// Wraps at spaces and returns the y below the last line, so blocks can be stacked: three lines of
// height 19 from a top of 10 return 67.
double Paragraph(Canvas& c, const std::string& utf8, double x, double top, int32_t width, int32_t pixels,
                 uint32_t colour, Face face) {
  // One sheet for the whole paragraph: every line's glyphs come from it.
  const RasterSheet& sheet = Sheet(utf8, pixels, face);
  const std::vector<uint32_t> chars = Characters(utf8);
  const double lineHeight = sheet.lineHeight;
  double y = top;
  std::vector<uint32_t> line, word;
  // Moves down even when the line is empty, so two newlines in a row leave a blank line.
  auto flush = [&] {
    Glyphs(sheet, line, static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)),
           [&](int32_t px, int32_t py, int a) { c.Blend(px, py, colour, a); });
    line.clear();
    y += lineHeight;
  };
  // Adds the finished word to the line, starting a new line first if it would not fit. The first
  // word of a line is taken whatever its width, so an overlong word sticks out and is not split.
  // An empty word is ignored, which makes several spaces count as one.
  auto place = [&] {
    if (word.empty()) return;
    std::vector<uint32_t> joined = line;
    if (!joined.empty()) joined.push_back(' ');
    joined.insert(joined.end(), word.begin(), word.end());
    if (!line.empty() && Width(sheet, joined) > width) {
      flush();
      line = word;
    } else {
      line = joined;
    }
    word.clear();
  };
  for (uint32_t ch : chars) {
    if (ch == ' ') {
      place();
    } else if (ch == '\n') {
      // The pending word still belongs to the line being ended, so it is placed before the flush.
      place();
      flush();
    } else {
      word.push_back(ch);
    }
  }
  // The text may end without a space or newline. After a closing newline the line is empty, and no
  // extra height is added.
  place();
  if (!line.empty()) flush();
  return y;
}

}  // namespace gameart
