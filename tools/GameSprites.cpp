// The game's placeholder sprite art (see GameSprites.h).
#include "GameSprites.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "FontRaster.h"

const char* const kGameLabelFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

namespace {

using A = GameSpriteArt;

constexpr uint32_t kInk = 0x202020;    // outlines
constexpr uint32_t kWhite = 0xFFFFFF;

uint8_t Channel(uint32_t colour, int k) { return static_cast<uint8_t>(colour >> (8 * k)); }

// A colour scaled by percent (0 black, 100 itself, above 100 lighter).
uint32_t Shade(uint32_t colour, int percent) {
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    const int c = Channel(colour, k);
    const int v = percent <= 100 ? c * percent / 100 : c + (255 - c) * (percent - 100) / 100;
    out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * k);
  }
  return out;
}

// A frame being drawn: RGBA rows, top first.
struct Canvas {
  int32_t w, h;
  std::vector<uint8_t> px;
  Canvas(int32_t width, int32_t height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}

  void Put(int32_t x, int32_t y, uint32_t colour, uint8_t alpha = 255) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    for (int k = 0; k < 3; ++k) p[k] = Channel(colour, k);
    p[3] = alpha;
  }
  // Coverage `a` (0-255) of `colour` over what is there.
  void Blend(int32_t x, int32_t y, uint32_t colour, int a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    const int under = p[3];
    const int outA = a + under * (255 - a) / 255;
    for (int k = 0; k < 3; ++k) {
      const int c = (Channel(colour, k) * a + p[k] * under * (255 - a) / 255) / std::max(outA, 1);
      p[k] = static_cast<uint8_t>(std::clamp(c, 0, 255));
    }
    p[3] = static_cast<uint8_t>(outA);
  }
};

// Fills the pixels for which inside(x, y) holds, with an outline of
// `thickness` pixels where a pixel within that distance is outside.
template <typename Inside>
void FillOutlined(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Inside inside, uint32_t fill,
                  uint32_t outline, int thickness) {
  for (int32_t y = std::max(0, y0); y < std::min(c.h, y1); ++y) {
    for (int32_t x = std::max(0, x0); x < std::min(c.w, x1); ++x) {
      if (!inside(x, y)) continue;
      bool edge = false;
      for (int d = 1; d <= thickness && !edge; ++d)
        edge = !inside(x - d, y) || !inside(x + d, y) || !inside(x, y - d) || !inside(x, y + d);
      c.Put(x, y, edge ? outline : fill);
    }
  }
}

// An ellipse with an outline `thickness` pixels wide: the ring between it and
// the ellipse that much smaller.
void Ellipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t fill, uint32_t outline, int thickness) {
  const double ix = rx - thickness, iy = ry - thickness;
  for (int32_t y = std::max(0, static_cast<int32_t>(cy - ry) - 1); y < std::min(c.h, static_cast<int32_t>(cy + ry) + 2); ++y) {
    for (int32_t x = std::max(0, static_cast<int32_t>(cx - rx) - 1); x < std::min(c.w, static_cast<int32_t>(cx + rx) + 2);
         ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if ((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) > 1.0) continue;
      const bool inner = ix > 0 && iy > 0 && (dx / ix) * (dx / ix) + (dy / iy) * (dy / iy) <= 1.0;
      c.Put(x, y, inner ? fill : outline);
    }
  }
}

// A rectangle from (x0, y0) to (x1, y1) exclusive with corners of radius r,
// its outline `thickness` pixels wide.
void RoundRect(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, uint32_t fill, uint32_t outline,
               int thickness) {
  auto in = [](int32_t x, int32_t y, int32_t l, int32_t t, int32_t rt, int32_t b, int32_t rad) {
    if (x < l || y < t || x >= rt || y >= b) return false;
    const int32_t cx = std::clamp(x, l + rad, std::max(l + rad, rt - 1 - rad)),
                  cy = std::clamp(y, t + rad, std::max(t + rad, b - 1 - rad));
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
  };
  const int32_t d = thickness, ir = std::max(0, r - d);
  for (int32_t y = std::max(0, y0); y < std::min(c.h, y1); ++y)
    for (int32_t x = std::max(0, x0); x < std::min(c.w, x1); ++x) {
      if (!in(x, y, x0, y0, x1, y1, r)) continue;
      c.Put(x, y, in(x, y, x0 + d, y0 + d, x1 - d, y1 - d, ir) ? fill : outline);
    }
}

// A thick line segment with round ends.
void Stroke(Canvas& c, double ax, double ay, double bx, double by, double radius, uint32_t fill) {
  auto in = [&](int32_t x, int32_t y) {
    const double px = x + 0.5 - ax, py = y + 0.5 - ay, dx = bx - ax, dy = by - ay;
    const double t = std::clamp((px * dx + py * dy) / std::max(dx * dx + dy * dy, 1e-9), 0.0, 1.0);
    const double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey <= radius * radius;
  };
  FillOutlined(c, static_cast<int32_t>(std::min(ax, bx) - radius) - 1, static_cast<int32_t>(std::min(ay, by) - radius) - 1,
               static_cast<int32_t>(std::max(ax, bx) + radius) + 2, static_cast<int32_t>(std::max(ay, by) + radius) + 2,
               in, fill, kInk, 1);
}

// ---------------------------------------------------------------------------
// Labels

// The label's glyphs at one size, rendered once per process.
const RasterSheet& LabelSheet(const std::string& text, int32_t pixels) {
  static std::map<std::pair<std::string, int32_t>, RasterSheet> s_sheets;
  const auto key = std::make_pair(text, pixels);
  auto it = s_sheets.find(key);
  if (it != s_sheets.end()) return it->second;
  std::vector<uint32_t> characters;
  FontRaster_AddCharacters(text.c_str(), &characters);
  RasterOptions options;
  options.points = pixels * 72.0 / 96.0;
  options.sheetWidth = 1024;
  options.kerning = false;
  return s_sheets.emplace(key, FontRaster_Render(kGameLabelFontFile, characters, options)).first->second;
}

int32_t TextWidth(const RasterSheet& sheet, const std::vector<uint32_t>& chars) {
  int32_t width = 0;
  for (uint32_t ch : chars)
    for (const RasterGlyph& g : sheet.glyphs)
      if (g.character == ch) width += g.shift;
  return width;
}

std::vector<uint32_t> Characters(const std::string& utf8) {
  // The label texts are ASCII.
  return std::vector<uint32_t>(utf8.begin(), utf8.end());
}

// The text centred on (cx, cy), at most maxWidth wide and `pixels` high, in
// `colour`, with a one-pixel outline in `outline` unless it equals colour.
void Text(Canvas& c, const std::string& text, double cx, double cy, int32_t maxWidth, int32_t pixels, uint32_t colour,
          uint32_t outline) {
  if (text.empty() || pixels < 4) return;
  const std::vector<uint32_t> chars = Characters(text);
  int32_t size = pixels;
  const RasterSheet* sheet = &LabelSheet(text, size);
  for (int tries = 0; tries < 8 && TextWidth(*sheet, chars) > maxWidth && size > 6; ++tries) {
    size = std::max(6, size * maxWidth / std::max(1, TextWidth(*sheet, chars)));
    sheet = &LabelSheet(text, size);
  }
  const int32_t width = TextWidth(*sheet, chars);
  const int32_t top = static_cast<int32_t>(std::lround(cy - sheet->lineHeight / 2.0));
  const bool outlined = outline != colour;
  for (int pass = outlined ? 0 : 1; pass < 2; ++pass) {
    int32_t pen = static_cast<int32_t>(std::lround(cx - width / 2.0));
    for (uint32_t ch : chars) {
      const RasterGlyph* glyph = nullptr;
      for (const RasterGlyph& g : sheet->glyphs)
        if (g.character == ch) glyph = &g;
      if (!glyph) continue;
      for (int32_t y = 0; y < glyph->h; ++y)
        for (int32_t x = 0; x < glyph->w; ++x) {
          const int a = sheet->rgba[((static_cast<size_t>(glyph->y + y) * sheet->width) + glyph->x + x) * 4 + 3];
          if (a == 0) continue;
          const int32_t tx = pen + glyph->offset + x, ty = top + y;
          if (pass == 0) {
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) c.Blend(tx + dx, ty + dy, outline, a);
          } else {
            c.Blend(tx, ty, colour, a);
          }
        }
      pen += glyph->shift;
    }
  }
}

// ---------------------------------------------------------------------------
// Figures

// A heroine: head, body, arms (down, or up in the cheering pose), with her
// name below, centred in the box (x0, y0, w, h).
void Figure(Canvas& c, const GameSpriteInfo& s, bool cheer, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  const double cx = x0 + w / 2.0, unit = std::min(w / 4.0, h / 7.0);
  const double headY = y0 + h * 0.22, bodyTop = headY + unit * 0.9, bodyBottom = bodyTop + unit * 2.6;
  const uint32_t skin = 0xB0D0F0, cloth = s.colour, hair = Shade(s.colour, 45);
  const double arm = unit * 0.28;
  // Arms behind the body.
  const double shoulderY = bodyTop + unit * 0.3;
  for (int side : {-1, 1}) {
    const double sx = cx + side * unit * 0.7;
    const double hx = cx + side * unit * (cheer ? 1.3 : 1.1);
    const double hy = cheer ? headY - unit * 1.0 : bodyBottom - unit * 0.3;
    Stroke(c, sx, shoulderY, hx, hy, arm, skin);
  }
  // Body: a dress widening downwards.
  auto body = [&](int32_t x, int32_t y) {
    if (y < bodyTop || y > bodyBottom) return false;
    const double t = (y - bodyTop) / (bodyBottom - bodyTop);
    const double half = unit * (0.7 + 0.6 * t);
    return std::abs(x + 0.5 - cx) <= half;
  };
  FillOutlined(c, x0, static_cast<int32_t>(bodyTop), x0 + w, static_cast<int32_t>(bodyBottom) + 1, body, cloth, kInk, 2);
  // Legs.
  for (int side : {-1, 1}) Stroke(c, cx + side * unit * 0.35, bodyBottom, cx + side * unit * 0.45, bodyBottom + unit * 1.3, arm, skin);
  // Head with hair.
  Ellipse(c, cx, headY - unit * 0.1, unit * 0.95, unit * 0.95, hair, kInk, 2);
  Ellipse(c, cx, headY + unit * 0.1, unit * 0.75, unit * 0.75, skin, kInk, 2);
  for (int side : {-1, 1}) Ellipse(c, cx + side * unit * 0.28, headY + unit * 0.05, unit * 0.09, unit * 0.14, kInk, kInk, 0);
  Text(c, s.label, cx, y0 + h * 0.9, w - 8, std::max<int32_t>(12, static_cast<int32_t>(unit * 0.8)), kWhite, kInk);
}

// ---------------------------------------------------------------------------
// The frames

std::vector<uint8_t> Draw(const GameSpriteInfo& s, int32_t frame) {
  const int32_t w = s.width, h = s.height;
  Canvas c(w, h);
  const uint32_t col = s.colour, dark = Shade(s.colour, 40);
  switch (s.art) {
    case A::Empty: break;
    case A::Block:
      RoundRect(c, 0, 0, w, h, 0, col, dark, 1);
      break;
    case A::PaddlePart: {
      // The end parts are rounded on their outer side (the left; the right
      // end uses the same sprite, mirrored by nothing: the shape reads well
      // either way).
      const bool end = s.collisionKind == kGameSpriteCollisionPrecise;
      auto in = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        if (!end || x >= h / 2) return true;
        const double dx = x + 0.5 - h / 2.0, dy = y + 0.5 - h / 2.0;
        return dx * dx + dy * dy <= (h / 2.0) * (h / 2.0);
      };
      FillOutlined(c, 0, 0, w, h, in, col, dark, 1);
      for (int32_t x = 0; x < w; ++x)
        if (c.px[(static_cast<size_t>(2) * w + x) * 4 + 3]) c.Put(x, 2, Shade(col, 140));
      break;
    }
    case A::Paddle:
      RoundRect(c, 0, 0, w, h, h / 2, col, dark, 1);
      break;
    case A::Ball:
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, col, dark, 1);
      if (w >= 8) c.Put(w / 3, h / 3, Shade(col, 160));
      break;
    case A::Item:
      RoundRect(c, 0, 0, w, h, h / 2, col, dark, 1);
      Text(c, s.label, w / 2.0, h / 2.0, w - 4, h - 2, kWhite, dark);
      break;
    case A::Panel:
      RoundRect(c, 0, 0, w, h, std::min(12, std::min(w, h) / 4), col, dark, 2);
      if (h > 120) {
        for (int32_t y = 8; y < h - 8; y += 16)
          for (int32_t x = 8; x < w - 8; ++x) c.Put(x, y, Shade(col, 92));
      }
      Text(c, s.label, w / 2.0, h > 120 ? std::min(h / 2.0, 60.0) : h / 2.0, w - 16, std::min<int32_t>(40, h * 5 / 10),
           kWhite, dark);
      break;
    case A::Picture: {
      // A vertical gradient with soft circles and a row of diamonds.
      for (int32_t y = 0; y < h; ++y) {
        const uint32_t row = Shade(col, 130 - 50 * y / std::max(1, h - 1));
        for (int32_t x = 0; x < w; ++x) {
          const bool diamond = (std::abs((x % 80) - 40) + std::abs((y % 80) - 40)) < 8;
          c.Put(x, y, diamond ? Shade(col, 150) : row);
        }
      }
      Ellipse(c, w * 0.78, h * 0.3, h * 0.18, h * 0.18, Shade(col, 160), Shade(col, 80), 3);
      Ellipse(c, w * 0.12, h * 0.75, h * 0.12, h * 0.12, Shade(col, 150), Shade(col, 80), 3);
      break;
    }
    case A::Heroine:
    case A::HeroineCheer:
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) c.Put(x, y, Shade(col, 165 - 20 * y / std::max(1, h - 1)));
      for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < 2; ++y) {
          c.Put(x, y, dark);
          c.Put(x, h - 1 - y, dark);
        }
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 2; ++x) {
          c.Put(x, y, dark);
          c.Put(w - 1 - x, y, dark);
        }
      Figure(c, s, s.art == A::HeroineCheer, 0, 0, w, h);
      break;
    case A::Cloth:
      // Woven cloth: crossing bands of two shades, a dotted seam every 96 px.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const bool warp = (x / 12) % 2 == 0, weft = (y / 12) % 2 == 0;
          uint32_t v = Shade(col, warp == weft ? 110 : 85);
          if ((x % 96 == 0 || y % 96 == 0) && ((x + y) / 4) % 2 == 0) v = Shade(col, 150);
          c.Put(x, y, v);
        }
      break;
    case A::Bar:
      RoundRect(c, 0, 0, w, h, 0, col, dark, 1);
      break;
    case A::Frame:
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t d = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
          const int32_t band = std::max(2, std::min(w, h) / 40);
          if (d < band) c.Put(x, y, d == 0 || d == band - 1 ? dark : col);
        }
      break;
    case A::Dot: {
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, frame == 1 ? 0x2020F0 : col, dark, 1);
      break;
    }
    case A::Button:
      RoundRect(c, 0, 0, w, h, std::min(10, h / 3), col, Shade(col, 160), 2);
      Text(c, s.label, w / 2.0, h / 2.0, w - 12, h * 6 / 10, kWhite, dark);
      break;
    case A::Label:
      Text(c, s.label, w / 2.0, h / 2.0, w - 4, h * 7 / 10, col, col == kWhite ? kInk : (Shade(col, 100) == 0 ? kWhite : kInk));
      break;
    case A::Banner: {
      const int32_t band = std::min(h, 156);
      const int32_t y0 = (h - band) / 2;
      RoundRect(c, 0, y0, w, y0 + band, 0, col, dark, 3);
      Text(c, s.label, w / 2.0, h / 2.0, w - 40, band * 6 / 10, kWhite, dark);
      break;
    }
    case A::Digit:
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, Shade(col, 40), col, 4);
      Text(c, s.label, w / 2.0, h / 2.0, w - 20, h * 8 / 10, col, kInk);
      break;
    case A::Circle:
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, col, dark, std::max(2, std::min(w, h) / 32));
      Ellipse(c, w / 2.0, h / 2.0, w / 4.0, h / 4.0, Shade(col, 130), dark, std::max(1, std::min(w, h) / 48));
      break;
    case A::CircleField:
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) c.Put(x, y, kWhite);
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, col, Shade(col, 90), 3);
      break;
  }
  // One marker pixel per frame past the first, so frames differ.
  if (frame > 0 && s.art != A::Empty) c.Put(w / 2, h / 2, 0x000000);
  return std::move(c.px);
}

std::vector<GameSpriteInfo> BuildTable() {
  std::vector<GameSpriteInfo> table;
  for (const GameSpriteRow& r : GameResources_Sprites()) {
    GameSpriteInfo s;
    s.index = r.index;
    s.name = r.name;
    s.width = r.width;
    s.height = r.height;
    s.originX = r.originX;
    s.originY = r.originY;
    s.frameCount = r.frames;
    s.collisionKind = r.collision;
    s.art = r.art;
    s.colour = r.colour;
    s.label = r.label ? r.label : "";
    table.push_back(std::move(s));
  }
  for (GameSpriteInfo& s : table) {
    int32_t left = s.width, top = s.height, right = -1, bottom = -1;
    for (int32_t f = 0; f < s.frameCount; ++f) {
      const std::vector<uint8_t> pixels = Draw(s, f);
      for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
          if (pixels[(static_cast<size_t>(y) * s.width + x) * 4 + 3] != 0) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
    }
    if (right < 0) left = top = right = bottom = 0;
    s.bboxLeft = left;
    s.bboxTop = top;
    s.bboxRight = right;
    s.bboxBottom = bottom;
  }
  return table;
}

}  // namespace

const std::vector<GameSpriteInfo>& GameSprites_Table() {
  static const std::vector<GameSpriteInfo> table = BuildTable();
  return table;
}

const GameSpriteInfo* GameSprites_Find(const std::string& name) {
  for (const GameSpriteInfo& s : GameSprites_Table())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> GameSprites_MakeFrame(const GameSpriteInfo& sprite, int32_t frame) {
  if (frame < 0 || frame >= sprite.frameCount)
    throw std::out_of_range("sprite " + sprite.name + " has no frame " + std::to_string(frame));
  return Draw(sprite, frame);
}
