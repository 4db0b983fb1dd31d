// Drawing for the game's generated art (tools/GameSprites.h): an RGBA canvas,
// colours, smooth (antialiased) shapes from signed distances, and text set
// from the installed DejaVu Sans faces with FreeType (tools/FontRaster.h).
//
// Everything here is deterministic: the same calls give the same pixels on
// every build. Colours are 0xBBGGRR, as in the game's resource table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gameart {

// ---------------------------------------------------------------------------
// Colours

constexpr uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}
inline int Channel(uint32_t colour, int k) { return static_cast<int>(colour >> (8 * k) & 0xFF); }
// The colour scaled by percent: 0 black, 100 itself, 200 white.
uint32_t Shade(uint32_t colour, int percent);
// `percent` of b over a.
uint32_t Mix(uint32_t a, uint32_t b, int percent);
// Relative luminance (0 black to 1 white) and the contrast ratio of two
// colours (1 to 21), as the web's accessibility guidelines define them.
double Luminance(uint32_t colour);
double Contrast(uint32_t a, uint32_t b);

// ---------------------------------------------------------------------------
// The canvas

// A frame being drawn: RGBA rows, top first, transparent at the start.
struct Canvas {
  int32_t w, h;
  std::vector<uint8_t> px;
  Canvas(int32_t width, int32_t height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}

  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  uint8_t* At(int32_t x, int32_t y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  // Sets the pixel, replacing what is there.
  void Put(int32_t x, int32_t y, uint32_t colour, uint8_t alpha = 255);
  // Coverage `a` (0-255) of `colour` over what is there.
  void Blend(int32_t x, int32_t y, uint32_t colour, int a);
  // Takes `a` (0-255) of the pixel's opacity away: a hole cut through.
  void Cut(int32_t x, int32_t y, int a);
};

// ---------------------------------------------------------------------------
// Smooth shapes
//
// A shape is a signed distance: negative inside, in pixels. Its pixels are
// covered by 0.5 minus the distance at their centres, clamped to 0..1.

using Shape = std::function<double(double x, double y)>;

double CircleDistance(double x, double y, double cx, double cy, double r);
// The rectangle (x0, y0)-(x1, y1) with corners of radius r.
double BoxDistance(double x, double y, double x0, double y0, double x1, double y1, double r);
// The segment from a to b, `r` wide on each side, with round ends.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by, double r);
// A convex polygon, its corners in order (either winding): the largest of
// its edges' signed distances, exact inside and close enough outside for a
// one-pixel edge.
double ConvexDistance(double x, double y, const std::vector<std::pair<double, double>>& corners);
double TriangleDistance(double x, double y, double ax, double ay, double bx, double by, double cx, double cy);
// Any simple polygon: the distance to its nearest edge, negative inside.
double PolygonDistance(double x, double y, const std::vector<std::pair<double, double>>& corners);

// Fills the shape within the pixel box [x0, x1) x [y0, y1) with `colour` at
// `alpha`.
void Fill(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape, uint32_t colour,
          int alpha = 255);
// The shape with a band of `thickness` pixels along its edge in `outline`.
void FillOutlined(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape, uint32_t fill,
                  uint32_t outline, double thickness);
// Makes the shape transparent (its edge partly).
void CutOut(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape& shape);

void Disc(Canvas& c, double cx, double cy, double r, uint32_t fill, uint32_t outline, double thickness);
void Ring(Canvas& c, double cx, double cy, double r, double thickness, uint32_t colour);
void Box(Canvas& c, double x0, double y0, double x1, double y1, double radius, uint32_t fill, uint32_t outline,
         double thickness);
void Line(Canvas& c, double ax, double ay, double bx, double by, double width, uint32_t colour);
void Triangle(Canvas& c, double ax, double ay, double bx, double by, double cx, double cy, uint32_t colour);

// ---------------------------------------------------------------------------
// Text

enum class Face { Bold, Book };

// The width of the text set at `pixels` (its em height).
int32_t TextWidth(const std::string& utf8, int32_t pixels, Face face = Face::Bold);
// The text centred on (cx, cy), shrunk until it fits maxWidth, in `colour`;
// with a one-pixel outline in `outline` unless it equals `colour`.
void Text(Canvas& c, const std::string& utf8, double cx, double cy, int32_t maxWidth, int32_t pixels, uint32_t colour,
          uint32_t outline, Face face = Face::Bold);
// The text from x, its line centred on cy, without outline.
void TextLeft(Canvas& c, const std::string& utf8, double x, double cy, int32_t pixels, uint32_t colour,
              Face face = Face::Book);
// The text from x, broken at spaces into lines of at most `width` pixels,
// the first line's top at `top`; "\n" starts a new line. Returns the bottom
// of the last line.
double Paragraph(Canvas& c, const std::string& utf8, double x, double top, int32_t width, int32_t pixels,
                 uint32_t colour, Face face = Face::Book);

}  // namespace gameart
