// The game's sprite art (see GameSprites.h).
#include "GameSprites.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "GameArtCanvas.h"
#include "GameArtPictures.h"

namespace gamesprites {
namespace {

using A = GameSpriteArt;
using gameart::Canvas;
using gameart::Shade;
using gameart::Text;

// Draws the game's sprites in memory from the rows of the resource table. The sprite table is
// built on first use: the rows are copied, then every frame is drawn once to measure the box
// around its visible pixels. Draw picks the shape by the row's art kind, using the shape helpers
// here or the larger pictures of gameart. The pixels are not kept, so a request for a frame draws
// it again through the same function.
constexpr uint32_t kInk = 0x202020;    // outlines
constexpr uint32_t kWhite = 0xFFFFFF;

// The credits stand in a row: one size for all of them, the largest (up to
// seven tenths of the sprite's height) at which every one fits its sprite, so
// a long name is not drawn smaller than the others.
int32_t CreditPixels() {
  static const int32_t s_pixels = [] {
    int32_t pixels = 0;
    // Reads the resource rows and not GameSprites_Table: Draw runs while that table is being
    // initialised, and entering its static again would be undefined behaviour.
    for (const GameSpriteRow& row : GameResources_Sprites()) {
      if (row.art != GameSpriteArt::Credit || !row.label) continue;
      // A row 40 pixels high starts at 28 and shrinks until the text leaves 4 pixels of the width
      // free. The search stops at 6 even when the text is still too wide.
      int32_t p = row.height * 7 / 10;
      while (p > 6 && gameart::TextWidth(row.label, p) > row.width - 4) --p;
      // Zero means no credit has been measured yet; without this test it would win every
      // comparison.
      pixels = pixels == 0 ? p : std::min(pixels, p);
    }
    return pixels;
  }();
  return s_pixels;
}

// Fills the pixels for which inside(x, y) holds, with an outline of
// `thickness` pixels where a pixel within that distance is outside.
template <typename Inside>
void FillOutlined(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Inside inside, uint32_t fill,
                  uint32_t outline, int thickness) {
  // The loops are clipped to the canvas, but inside is also asked about neighbours beyond it and
  // must answer for them. Answering false there gives a shape that touches the canvas edge its
  // outline.
  for (int32_t y = std::max(0, y0); y < std::min(c.h, y1); ++y) {
    for (int32_t x = std::max(0, x0); x < std::min(c.w, x1); ++x) {
      if (!inside(x, y)) continue;
      // Only the four straight directions are probed, at each distance up to the thickness.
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
  // The casts drop fractions, so the range is widened a little; the ellipse test below decides
  // which pixels count.
  for (int32_t y = std::max(0, static_cast<int32_t>(cy - ry) - 1); y < std::min(c.h, static_cast<int32_t>(cy + ry) + 2); ++y) {
    for (int32_t x = std::max(0, static_cast<int32_t>(cx - rx) - 1); x < std::min(c.w, static_cast<int32_t>(cx + rx) + 2);
         ++x) {
      // Measured from pixel centres, which keeps the shape symmetric: with cx = 2, columns 0 and 3
      // lie at -1.5 and 1.5.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if ((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) > 1.0) continue;
      // When a radius is no larger than the thickness there is no inside, and the whole ellipse
      // takes the outline colour. The sign tests also come before the divisions.
      const bool inner = ix > 0 && iy > 0 && (dx / ix) * (dx / ix) + (dy / iy) * (dy / iy) <= 1.0;
      c.Put(x, y, inner ? fill : outline);
    }
  }
}

// A rectangle from (x0, y0) to (x1, y1) exclusive with corners of radius r,
// its outline `thickness` pixels wide.
void RoundRect(Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, uint32_t fill, uint32_t outline,
               int thickness) {
  // Clamps the pixel to the rectangle of corner centres and measures its distance from there, so
  // only corner pixels can fail. In a 20 by 20 box with radius 5 the centres lie at 5 and 14:
  // pixel (0, 0) gives 50 > 25 and is outside, (2, 2) gives 18 and is inside.
  auto in = [](int32_t x, int32_t y, int32_t l, int32_t t, int32_t rt, int32_t b, int32_t rad) {
    if (x < l || y < t || x >= rt || y >= b) return false;
    // The max keeps the upper bound from falling below the lower one when the radius exceeds half
    // the side; std::clamp is undefined for such bounds.
    const int32_t cx = std::clamp(x, l + rad, std::max(l + rad, rt - 1 - rad)),
                  cy = std::clamp(y, t + rad, std::max(t + rad, b - 1 - rad));
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
  };
  // The inner radius shrinks with the inset, so the outline keeps its width around the corners.
  // Radius 0 gives a plain rectangle.
  const int32_t d = thickness, ir = std::max(0, r - d);
  for (int32_t y = std::max(0, y0); y < std::min(c.h, y1); ++y)
    for (int32_t x = std::max(0, x0); x < std::min(c.w, x1); ++x) {
      if (!in(x, y, x0, y0, x1, y1, r)) continue;
      c.Put(x, y, in(x, y, x0 + d, y0 + d, x1 - d, y1 - d, ir) ? fill : outline);
    }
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
      // Columns left of h / 2 must lie in a circle of radius h / 2, the rest is a plain rectangle.
      // For h = 16, pixel (0, 0) is about 10.6 from the centre (8, 8) and is left out.
      auto in = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        if (!end || x >= h / 2) return true;
        const double dx = x + 0.5 - h / 2.0, dy = y + 0.5 - h / 2.0;
        return dx * dx + dy * dy <= (h / 2.0) * (h / 2.0);
      };
      FillOutlined(c, 0, 0, w, h, in, col, dark, 1);
      // The highlight goes only where the fourth byte of a pixel, its alpha, is set, so the
      // rounded corners stay clear. Row 2 is read straight from the buffer, so the sprite must be
      // at least 3 pixels high.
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
      // A panel taller than 120 gets a line every 16 rows, and its label moves up to y = 60 at
      // most; a lower one keeps the label in the middle.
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
        // Goes from 130 in the top row to 80 in the bottom one. The max avoids dividing by zero in
        // a picture one row high.
        const uint32_t row = Shade(col, 130 - 50 * y / std::max(1, h - 1));
        for (int32_t x = 0; x < w; ++x) {
          // The pattern repeats every 80 pixels both ways. The sum of the two distances from the
          // tile's centre makes the diamond: 7 pixels to the side is in, 8 is out.
          const bool diamond = (std::abs((x % 80) - 40) + std::abs((y % 80) - 40)) < 8;
          c.Put(x, y, diamond ? Shade(col, 150) : row);
        }
      }
      Ellipse(c, w * 0.78, h * 0.3, h * 0.18, h * 0.18, Shade(col, 160), Shade(col, 80), 3);
      Ellipse(c, w * 0.12, h * 0.75, h * 0.12, h * 0.12, Shade(col, 150), Shade(col, 80), 3);
      break;
    }
    case A::Heroine: gameart::DrawHeroineCard(c, s, gameart::Pose::Stand); break;
    case A::HeroineCheer: gameart::DrawHeroineCard(c, s, gameart::Pose::Cheer); break;
    case A::HeroineReaction: gameart::DrawHeroineCard(c, s, gameart::Pose::Stand); break;
    case A::TitleHeroine: gameart::DrawTitleHeroine(c, s); break;
    case A::StageCover: gameart::DrawStagePicture(c, s, 0); break;
    case A::StageMiddle: gameart::DrawStagePicture(c, s, 1); break;
    case A::StageFinale: gameart::DrawStagePicture(c, s, 2); break;
    case A::InfoPanel: gameart::DrawInfoPanel(c, s); break;
    case A::HelpMove: gameart::DrawHelpPage(c, s, 1); break;
    case A::HelpUncover: gameart::DrawHelpPage(c, s, 2); break;
    case A::HelpItems: gameart::DrawHelpPage(c, s, 3); break;
    case A::HelpLives: gameart::DrawHelpPage(c, s, 4); break;
    case A::NextWindow: gameart::DrawNextWindow(c, s); break;
    case A::OptionWindow: gameart::DrawOptionWindow(c, s, frame); break;
    case A::RadioMark: gameart::DrawRadioMark(c, s); break;
    case A::Question: gameart::DrawQuestion(c, s); break;
    case A::ClearMark:
      gameart::Box(c, 0, 0, w, h, w / 5.0, col, dark, 2);
      // The dark pass is 3 pixels wider and must come first: the white pass then leaves it showing
      // as an outline.
      for (const auto& [width, ink] : {std::make_pair(w / 7.0 + 3, dark), std::make_pair(w / 7.0, kWhite)}) {
        gameart::Line(c, w * 0.25, h * 0.42, w * 0.43, h * 0.6, width, ink);
        gameart::Line(c, w * 0.43, h * 0.6, w * 0.76, h * 0.22, width, ink);
      }
      Text(c, s.label, w / 2.0, h * 0.83, w - 6, h / 4, kWhite, dark);
      break;
    case A::Bar:
      RoundRect(c, 0, 0, w, h, 0, col, dark, 1);
      break;
    case A::Frame:
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Distance to the nearest edge, 0 on the border itself; pixels at or beyond the band are
          // not drawn, which leaves the middle open.
          const int32_t d = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
          // A shorter side of 400 gives a band of 10. At the minimum of 2 both rings are dark and
          // the row's colour does not show.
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
      // White text gets the dark outline, text whose Shade at 100 is 0 gets a white one, and other
      // colours get the dark one.
      Text(c, s.label, w / 2.0, h / 2.0, w - 4, h * 7 / 10, col, col == kWhite ? kInk : (Shade(col, 100) == 0 ? kWhite : kInk));
      break;
    case A::Credit:
      Text(c, s.label, w / 2.0, h / 2.0, w - 4, CreditPixels(), col, col == kWhite ? kInk : (Shade(col, 100) == 0 ? kWhite : kInk));
      break;
    case A::Banner: {
      // The band is centred and at most 156 high: in a sprite of 300 it covers rows 72 to 227, and
      // the rows around it stay undrawn.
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
      // Drawn after the large disc, at half its radius, so it lies on top.
      Ellipse(c, w / 2.0, h / 2.0, w / 4.0, h / 4.0, Shade(col, 130), dark, std::max(1, std::min(w, h) / 48));
      break;
    case A::CircleField:
      // The field is filled first, so the corners outside the disc are white and not transparent.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) c.Put(x, y, kWhite);
      Ellipse(c, w / 2.0, h / 2.0, w / 2.0, h / 2.0, col, Shade(col, 90), 3);
      break;
  }
  // One marker pixel per frame past the first, so frames differ (the option
  // window's frames differ by their rings).
  if (frame > 0 && s.art != A::Empty && s.art != A::OptionWindow) c.Put(w / 2, h / 2, 0x000000);
  // A member of a local object is not moved implicitly; without std::move the pixel buffer would
  // be copied.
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
    // A std::string must not be built from a null pointer, so a row without a label gets an empty
    // one.
    s.label = r.label ? r.label : "";
    table.push_back(std::move(s));
  }
  for (GameSpriteInfo& s : table) {
    // The box starts inside out, so the first visible pixel sets all four edges. It then grows
    // over all the frames, giving the sprite one shared box.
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
    // No visible pixel was found, as in an empty sprite. The edges are inclusive: a single pixel
    // at (3, 4) would give left = right = 3 and top = bottom = 4.
    if (right < 0) left = top = right = bottom = 0;
    s.bboxLeft = left;
    s.bboxTop = top;
    s.bboxRight = right;
    s.bboxBottom = bottom;
  }
  return table;
}

}  // namespace
}  // namespace gamesprites

const std::vector<GameSpriteInfo>& GameSprites_Table() {
  // The first call draws every frame of every sprite, so it is far slower than later ones.
  static const std::vector<GameSpriteInfo> table = gamesprites::BuildTable();
  return table;
}

const GameSpriteInfo* GameSprites_Find(const std::string& name) {
  // The first match wins. The pointer refers to the static table, which does not change once
  // built, so callers may keep it and must not free it.
  for (const GameSpriteInfo& s : GameSprites_Table())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> GameSprites_MakeFrame(const GameSpriteInfo& sprite, int32_t frame) {
  // Frames count from 0, so a sprite with 3 frames accepts 0 to 2.
  if (frame < 0 || frame >= sprite.frameCount)
    throw std::out_of_range("sprite " + sprite.name + " has no frame " + std::to_string(frame));
  return gamesprites::Draw(sprite, frame);
}
