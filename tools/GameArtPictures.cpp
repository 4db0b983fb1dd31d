// The game's composed pictures (see GameArtPictures.h).
//
// Sections:
//   Places     the script-fixed places the pictures leave room for
//   Heroines   the figure, her head, the cards
//   Stages     the stage pictures over the stage grids
//   HUD        the info panel
//   Help       the four help pages
//   Dialogs    the next-stage and option windows, the check mark, questions
#include "GameArtPictures.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "GameResources.h"
#include "stage/Stage_Grids.h"

namespace gameart {
namespace {

constexpr uint32_t kInk = Rgb(40, 32, 40);
constexpr uint32_t kWhite = Rgb(255, 255, 255);
constexpr uint32_t kPaper = Rgb(250, 247, 238);
constexpr uint32_t kNavy = Rgb(40, 62, 92);
constexpr uint32_t kNavyDark = Rgb(20, 30, 46);
constexpr uint32_t kGoldAccent = Rgb(250, 200, 60);
constexpr uint32_t kSkin = Rgb(250, 222, 196);

// The heroines' colours, as the HUD's labels use them.
constexpr uint32_t kRenColour = Rgb(224, 123, 139);
constexpr uint32_t kKotoneColour = Rgb(32, 117, 152);

const GameSpriteRow& SpriteRow(int32_t index) { return GameResources_Sprites()[static_cast<size_t>(index)]; }

}  // namespace

// ---------------------------------------------------------------------------
// Places

std::vector<Rect> NextStageButtonRects() {
  const GameRows<GameObjectRow> objects = GameResources_Objects();
  auto rect = [&](int32_t object, int32_t x, int32_t y) {
    const GameSpriteRow& s = SpriteRow(objects[static_cast<size_t>(object)].sprite);
    return Rect{x - s.originX, y - s.originY, x - s.originX + s.width, y - s.originY + s.height};
  };
  // The area buttons' pictures are alike in size: the first area's stands
  // for all three.
  std::vector<Rect> out;
  for (int32_t k = 0; k < 3; ++k) out.push_back(rect(kObj_btn_game_next_kotone1, 127 + 310 * k, 180));
  out.push_back(rect(kObj_btn_screen_illust, 804, 639));
  out.push_back(rect(kObj_btn_return_title, 1067, 639));
  return out;
}

uint32_t HudChipColour(uint32_t heroine) {
  const uint32_t light = Rgb(252, 250, 244);
  return Contrast(heroine, light) >= 4.5 ? light : Mix(Shade(heroine, 20), kInk, 40);
}

int32_t StagePictureArea(int32_t spriteIndex) {
  if (spriteIndex >= kSpr_cloth_ren_0 && spriteIndex <= kSpr_cloth_ren_2) return 0;
  if (spriteIndex >= kSpr_cloth_kotone_0 && spriteIndex <= kSpr_cloth_kotone_2) return 2;
  return -1;
}

namespace {

// ---------------------------------------------------------------------------
// Heroines

struct Style {
  uint32_t outfit, trim, hair;
  bool longHair;
  uint32_t skin = kSkin;
};

Style StyleOf(uint32_t colour) {
  if (colour == kRenColour) return {kRenColour, kWhite, Rgb(112, 48, 58), true};
  if (colour == kKotoneColour) return {kKotoneColour, Rgb(250, 210, 90), Rgb(24, 52, 70), false};
  return {colour, kWhite, Shade(colour, 40), false};
}

// The dress of her last picture, and her skin in the night's cooler light
// (so every block broken over her in the day before shows a change).
Style FinaleStyle(uint32_t colour) {
  Style s = StyleOf(colour);
  s.skin = Rgb(228, 178, 160);
  if (colour == kRenColour) {
    s.outfit = Rgb(252, 240, 204);
    s.trim = kRenColour;
  } else {
    s.outfit = Rgb(130, 210, 236);
    s.trim = kKotoneColour;
  }
  return s;
}

double Ellipse(double x, double y, double cx, double cy, double rx, double ry) {
  return (std::hypot((x - cx) / rx, (y - cy) / ry) - 1) * std::min(rx, ry);
}

void FillEllipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, int alpha = 255) {
  Fill(
      c, static_cast<int32_t>(cx - rx) - 1, static_cast<int32_t>(cy - ry) - 1, static_cast<int32_t>(cx + rx) + 2,
      static_cast<int32_t>(cy + ry) + 2, [&](double x, double y) { return Ellipse(x, y, cx, cy, rx, ry); }, colour,
      alpha);
}

// A limb: skin with an ink edge.
void Limb(Canvas& c, double ax, double ay, double bx, double by, double width, uint32_t fill) {
  Line(c, ax, ay, bx, by, width + 3, kInk);
  Line(c, ax, ay, bx, by, width, fill);
}

// Long hair falling behind her shoulders, drawn before the dress.
void HairBack(Canvas& c, const Style& st, double cx, double cy, double u) {
  if (!st.longHair) return;
  Box(c, cx - 1.0 * u, cy - 0.3 * u, cx + 1.0 * u, cy + 2.3 * u, 0.6 * u, st.hair, kInk, 2);
}

// Her head, the face's centre at (cx, cy), `u` the figure's unit.
void Head(Canvas& c, const Style& st, double cx, double cy, double u, bool cheer) {
  Disc(c, cx, cy - 0.08 * u, 0.98 * u, st.hair, kInk, 2);
  Disc(c, cx, cy + 0.1 * u, 0.78 * u, st.skin, kInk, 2);
  // The fringe over the forehead.
  FillEllipse(c, cx, cy - 0.5 * u, 0.82 * u, 0.4 * u, st.hair);
  if (!st.longHair) {
    // A hairpin in her trim colour.
    Disc(c, cx + 0.55 * u, cy - 0.55 * u, 0.16 * u, st.trim, kInk, 1.5);
  }
  for (int side : {-1, 1}) {
    FillEllipse(c, cx + side * 0.3 * u, cy + 0.1 * u, 0.1 * u, 0.15 * u, kInk);
    Disc(c, cx + side * 0.3 * u + 0.03 * u, cy + 0.04 * u, 0.035 * u, kWhite, kWhite, 0);
    FillEllipse(c, cx + side * 0.5 * u, cy + 0.34 * u, 0.13 * u, 0.08 * u, Rgb(240, 130, 140), 110);
  }
  if (cheer) {
    FillEllipse(c, cx, cy + 0.45 * u, 0.14 * u, 0.11 * u, Rgb(150, 40, 50));
  } else {
    Line(c, cx - 0.15 * u, cy + 0.4 * u, cx, cy + 0.47 * u, 0.06 * u + 1, kInk);
    Line(c, cx, cy + 0.47 * u, cx + 0.15 * u, cy + 0.4 * u, 0.06 * u + 1, kInk);
  }
}

// The whole figure from her hair's top at `top`, `u` its unit (about a
// seventh of her height), centred on cx.
void Figure(Canvas& c, const Style& st, Pose pose, double cx, double top, double u) {
  const double headY = top + 1.06 * u, shoulderY = headY + 0.95 * u, hemY = shoulderY + 2.7 * u;
  const double shoulderX = 0.55 * u, armY = shoulderY + 0.25 * u, arm = 0.32 * u;
  HairBack(c, st, cx, headY, u);
  // Legs and shoes behind the dress.
  for (int side : {-1, 1}) {
    Limb(c, cx + side * 0.35 * u, hemY - 0.2 * u, cx + side * 0.42 * u, hemY + 1.25 * u, arm, st.skin);
    FillEllipse(c, cx + side * 0.5 * u, hemY + 1.35 * u, 0.3 * u, 0.16 * u, kInk);
  }
  // Raised arms behind the head.
  auto hand = [&](int side, bool up) {
    return up ? std::make_pair(cx + side * 1.3 * u, headY - 1.1 * u)
              : std::make_pair(cx + side * 1.2 * u, hemY - 0.5 * u);
  };
  auto raised = [&](int side) { return pose == Pose::Cheer || (pose == Pose::Wave && side > 0); };
  for (int side : {-1, 1}) {
    if (!raised(side)) continue;
    const auto [hx, hy] = hand(side, true);
    Limb(c, cx + side * shoulderX, armY, hx, hy, arm, st.skin);
  }
  // The dress: a trapezoid widening down, its collar in the trim colour.
  const std::vector<std::pair<double, double>> dress = {
      {cx - 0.62 * u, shoulderY}, {cx + 0.62 * u, shoulderY}, {cx + 1.35 * u, hemY}, {cx - 1.35 * u, hemY}};
  FillOutlined(
      c, static_cast<int32_t>(cx - 1.5 * u), static_cast<int32_t>(shoulderY) - 2, static_cast<int32_t>(cx + 1.5 * u),
      static_cast<int32_t>(hemY) + 3, [&](double x, double y) { return ConvexDistance(x, y, dress); }, st.outfit, kInk,
      2);
  // A hem band and a bow.
  Line(c, cx - 1.28 * u, hemY - 0.25 * u, cx + 1.28 * u, hemY - 0.25 * u, 0.16 * u, st.trim);
  Triangle(c, cx, shoulderY + 0.25 * u, cx - 0.4 * u, shoulderY + 0.05 * u, cx - 0.4 * u, shoulderY + 0.45 * u,
           st.trim);
  Triangle(c, cx, shoulderY + 0.25 * u, cx + 0.4 * u, shoulderY + 0.05 * u, cx + 0.4 * u, shoulderY + 0.45 * u,
           st.trim);
  Disc(c, cx, shoulderY + 0.25 * u, 0.1 * u, st.trim, kInk, 1);
  // Lowered arms in front of the dress.
  for (int side : {-1, 1}) {
    if (raised(side)) continue;
    const auto [hx, hy] = hand(side, false);
    Limb(c, cx + side * shoulderX, armY, hx, hy, arm, st.skin);
  }
  Head(c, st, cx, headY, u, pose != Pose::Stand);
}

void Gradient(Canvas& c, int32_t y0, int32_t y1, uint32_t top, uint32_t bottom) {
  for (int32_t y = std::max(0, y0); y < std::min(c.h, y1); ++y) {
    const uint32_t row = Mix(top, bottom, static_cast<int>(100 * (y - y0) / std::max(1, y1 - y0 - 1)));
    for (int32_t x = 0; x < c.w; ++x) c.Put(x, y, row);
  }
}

void Border(Canvas& c, int32_t thickness, uint32_t colour) {
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; ++x)
      if (std::min({x, y, c.w - 1 - x, c.h - 1 - y}) < thickness) c.Put(x, y, colour);
}

// A heart, for lives.
void Heart(Canvas& c, double cx, double cy, double r, uint32_t colour) {
  Disc(c, cx - r * 0.5, cy - r * 0.2, r * 0.55, colour, colour, 0);
  Disc(c, cx + r * 0.5, cy - r * 0.2, r * 0.55, colour, colour, 0);
  Triangle(c, cx - r * 1.02, cy - r * 0.05, cx + r * 1.02, cy - r * 0.05, cx, cy + r * 1.05, colour);
}

// The figure's unit that fits a box of w x h with her at full height.
double UnitFor(double w, double h) { return std::min(h / 7.2, w * 0.3); }

}  // namespace

void DrawHeroineCard(Canvas& c, const GameSpriteInfo& s, Pose pose) {
  Gradient(c, 0, c.h, Shade(s.colour, 168), Shade(s.colour, 145));
  Border(c, 2, Shade(s.colour, 40));
  // The name stands at the top, clear of the cleared mark the stage select
  // and the next-stage dialog draw over the bottom middle; on a clean hit's
  // card at the bottom, clear of the balloon that rises at her head.
  const double band = std::max(26.0, c.h * 0.085);
  const bool nameBelow = s.art == GameSpriteArt::HeroineReaction;
  const double nameY = nameBelow ? c.h - band / 2 - 4 : band / 2 + 4;
  Text(c, s.label, c.w / 2.0, nameY, c.w - 12, static_cast<int32_t>(band * 0.8), kWhite, kInk);
  const double u = UnitFor(c.w, c.h - band - 8);
  Figure(c, StyleOf(s.colour), pose, c.w / 2.0, nameBelow ? 8 : band + 8, u);
}

namespace {

// The title's figure: its middle, top and unit. The sprite is drawn about
// its origin at the screen's middle: a sprite reaching left of its origin
// shows on the left half, so her figure goes to its left end, and the other
// way round, both clear of the logo above the menu.
struct TitleLayout {
  bool left;
  double cx, top, u;
};
TitleLayout TitleLayoutOf(const GameSpriteInfo& s) {
  const bool left = s.originX > s.width / 2;
  return {left, left ? 120.0 : s.width - 120.0, 128, 78};
}

}  // namespace

Circle TitleHeroineFace(const GameSpriteInfo& s) {
  const TitleLayout t = TitleLayoutOf(s);
  return {t.cx, t.top + 1.06 * t.u - 0.08 * t.u, 0.98 * t.u};
}

void DrawTitleHeroine(Canvas& c, const GameSpriteInfo& s) {
  Gradient(c, 0, c.h, Shade(s.colour, 168), Shade(s.colour, 145));
  Border(c, 2, Shade(s.colour, 40));
  const TitleLayout t = TitleLayoutOf(s);
  Text(c, s.label, t.cx, 56, 220, 56, kWhite, kInk);
  Figure(c, StyleOf(s.colour), t.left ? Pose::Wave : Pose::Cheer, t.cx, t.top, t.u);
}

// ---------------------------------------------------------------------------
// Stages

namespace {

// The block cells of a grid as tiles of woven cloth: every cell a 12-pixel
// tile with a light top-left edge and a dark bottom-right one, so each block
// reads as one.
void Tiles(Canvas& c, const char* cells, uint32_t cloth) {
  const uint32_t light = Shade(cloth, 150), dark = Shade(cloth, 55), warp = Shade(cloth, 108), weft = Shade(cloth, 92);
  for (int32_t k = 0; k < kStageCells; ++k) {
    if (cells[k] != '1') continue;
    const int32_t x0 = (k % kStageColumns) * 12, y0 = (k / kStageColumns) * 12;
    for (int32_t j = 0; j < 12; ++j)
      for (int32_t i = 0; i < 12; ++i) {
        uint32_t v = ((i / 3 + j / 3) % 2 == 0) ? warp : weft;
        if (i == 0 || j == 0) v = light;
        if (i == 11 || j == 11) v = dark;
        c.Put(x0 + i, y0 + j, v);
      }
  }
}

// A deterministic scatter: the n-th point of a simple integer hash.
uint32_t Hash(uint32_t n) {
  n = (n ^ 61u) ^ (n >> 16);
  n *= 9u;
  n ^= n >> 4;
  n *= 0x27d4eb2du;
  n ^= n >> 15;
  return n;
}

}  // namespace

void DrawStagePicture(Canvas& c, const GameSpriteInfo& s, int image) {
  const int32_t area = std::max(0, StagePictureArea(s.index));
  const bool ren = s.colour == kRenColour;
  const double u = UnitFor(c.w, 620);
  // The picture covers the play area up to its right wall; the heroine
  // stands in the middle of the block field, which ends 4 pixels before it.
  const double middle = kStageColumns * 12 / 2.0;
  if (image == 0) {
    // The empty field: a dark ground with a faint diagonal weave, so the
    // cells that hold blocks stand out. The blocks' cloth is in a colour
    // found nowhere in the picture beneath, so every block broken shows.
    const uint32_t ground = Mix(Shade(s.colour, 22), kInk, 30), thread = Shade(ground, 135);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) c.Put(x, y, (x + y) % 8 == 0 ? thread : ground);
    Tiles(c, StageGrid_Cells(area, 0), ren ? Rgb(230, 168, 60) : Rgb(170, 84, 170));
    return;
  }
  if (image == 1) {
    // Day: a pale sky, a meadow, the heroine standing. The first stage's
    // reward, whole once it is cleared, so no block grid crosses her; as the
    // second stage's cover it differs from the night beneath wherever a
    // block breaks.
    Gradient(c, 0, 560, ren ? Rgb(176, 214, 246) : Rgb(255, 214, 170), ren ? Rgb(232, 244, 255) : Rgb(255, 244, 222));
    Gradient(c, 560, c.h, ren ? Rgb(140, 196, 120) : Rgb(214, 172, 120), ren ? Rgb(100, 160, 90) : Rgb(170, 126, 84));
    Disc(c, ren ? 420 : 84, 110, 52, ren ? Rgb(255, 250, 220) : Rgb(255, 250, 236), Rgb(255, 230, 150), 6);
    Figure(c, StyleOf(s.colour), Pose::Stand, middle, 80, u);
    return;
  }
  // Night: a dark ground under the bright dress of her last picture, so
  // every uncovered block shows a change.
  Gradient(c, 0, c.h, ren ? Rgb(22, 26, 72) : Rgb(8, 36, 56), ren ? Rgb(70, 48, 120) : Rgb(24, 96, 104));
  for (uint32_t n = 0; n < 140; ++n) {
    const uint32_t h = Hash(n + 7u * static_cast<uint32_t>(s.index));
    const double x = h % 504, y = (h >> 9) % 560, r = 1.0 + (h >> 20) % 3 * 0.6;
    Disc(c, x, y, r, Rgb(255, 250, 230), Rgb(255, 250, 230), 0);
  }
  if (ren) {
    Disc(c, 400, 110, 56, Rgb(255, 246, 200), Rgb(255, 246, 200), 0);
    Disc(c, 424, 96, 50, Rgb(22, 26, 72), Rgb(22, 26, 72), 0);  // a crescent
  } else {
    // Fireworks.
    const double bursts[][3] = {{96, 120, 60}, {400, 180, 70}, {150, 470, 50}};
    const uint32_t colours[] = {Rgb(255, 120, 150), Rgb(120, 230, 255), Rgb(255, 230, 120)};
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 16; ++k) {
        const double a = k * 3.14159265 / 8, r = bursts[b][2];
        Line(c, bursts[b][0] + 0.35 * r * std::cos(a), bursts[b][1] + 0.35 * r * std::sin(a),
             bursts[b][0] + r * std::cos(a), bursts[b][1] + r * std::sin(a), 3, colours[b]);
      }
  }
  Figure(c, FinaleStyle(s.colour), Pose::Cheer, middle, 120, u * 0.95);
}

// ---------------------------------------------------------------------------
// HUD

void DrawInfoPanel(Canvas& c, const GameSpriteInfo& s) {
  const uint32_t body = Mix(kWhite, s.colour, 16), edge = Shade(s.colour, 60), chip = HudChipColour(s.colour);
  Box(c, 0, 0, c.w, c.h, 16, body, edge, 3);
  // The chips behind the three labels, and the words beside them.
  const struct {
    Point at;
    int32_t halfWidth;
  } chips[] = {{kHudStageLabel, 44}, {kHudBallLabel, 28}, {kHudLifeLabel, 28}};
  for (const auto& k : chips) {
    Box(c, k.at.x - k.halfWidth, k.at.y - 21, k.at.x + k.halfWidth, k.at.y + 21, 10, chip, edge, 2);
  }
  const uint32_t words = kInk;
  const int32_t stageRight = kHudStageLabel.x - 44 - 10;
  TextLeft(c, "STAGE", stageRight - TextWidth("STAGE", 22, Face::Bold), kHudStageLabel.y, 22, words, Face::Bold);
  // Balls: a ball; lives: a heart.
  const int32_t ballLeft = 16;
  Disc(c, ballLeft + 9, kHudBallLabel.y, 8, kWhite, kInk, 2);
  TextLeft(c, "BALLS", ballLeft + 22, kHudBallLabel.y, 18, words, Face::Bold);
  const double hx = kHudLifeLabel.x - 28 - 92, hy = kHudLifeLabel.y;
  Heart(c, hx + 8, hy - 1, 9, Rgb(220, 50, 70));
  TextLeft(c, "LIVES", hx + 24, hy, 18, words, Face::Bold);
  // A rule, then her portrait and name, below the labels.
  Line(c, 18, 150, c.w - 18, 150, 2, Mix(body, edge, 50));
  const Style st = StyleOf(s.colour);
  Box(c, 22, 172, 142, 344, 14, Mix(kWhite, s.colour, 35), edge, 2);
  Head(c, st, 82, 262, 52, false);
  Text(c, s.label, 244, 236, c.w - 160, 40, Shade(s.colour, 70), Shade(s.colour, 70), Face::Bold);
  Text(c, "BREAK THE BLOCKS!", 244, 290, c.w - 164, 16, words, words, Face::Bold);
}

// ---------------------------------------------------------------------------
// Help

namespace {

constexpr int32_t kPaperX0 = 136, kPaperY0 = 92, kPaperX1 = 1144, kPaperY1 = 652;

void HelpFrame(Canvas& c, const std::string& title, int page) {
  Box(c, 0, 0, c.w, c.h, 18, kNavy, kNavyDark, 3);
  Box(c, kPaperX0, kPaperY0, kPaperX1, kPaperY1, 16, kPaper, Rgb(200, 190, 170), 2);
  Text(c, title, 640, 48, 860, 40, kWhite, kNavyDark);
  Text(c, std::to_string(page) + " / 4", 1190, 48, 120, 24, Rgb(190, 204, 224), Rgb(190, 204, 224));
}

// Points of text from (x, top): a bold lead, then its explanation.
struct Lesson {
  const char* lead;
  const char* text;
};
double Points(Canvas& c, double x, double top, int32_t width, std::initializer_list<Lesson> points) {
  double y = top;
  for (const Lesson& p : points) {
    y = Paragraph(c, p.lead, x, y, width, 26, kNavyDark, Face::Bold);
    y = Paragraph(c, p.text, x, y + 2, width, 22, Rgb(60, 60, 70), Face::Book) + 16;
  }
  return y;
}

void PictureBox(Canvas& c, uint32_t fill) { Box(c, 166, 122, 606, 622, 14, fill, Rgb(200, 190, 170), 2); }

void Capsule(Canvas& c, double x, double y, double w, double h, uint32_t colour, const char* letter) {
  Box(c, x, y, x + w, y + h, h / 2, colour, Shade(colour, 40), 2);
  Text(c, letter, x + w / 2, y + h / 2, static_cast<int32_t>(w) - 8, static_cast<int32_t>(h * 0.8), kWhite,
       Shade(colour, 40));
}

void Paddle(Canvas& c, double cx, double y, double w, uint32_t colour) {
  Box(c, cx - w / 2, y, cx + w / 2, y + 14, 7, colour, Shade(colour, 40), 2);
}

void Ball(Canvas& c, double cx, double cy, double r, uint32_t colour = Rgb(240, 240, 240)) {
  Disc(c, cx, cy, r, colour, Shade(colour, 40), 2);
}

void Arrow(Canvas& c, double x, double y, int direction, uint32_t colour) {
  Line(c, x, y, x + direction * 40, y, 8, colour);
  Triangle(c, x + direction * 58, y, x + direction * 36, y - 16, x + direction * 36, y + 16, colour);
}


// The paddle's colour and the item capsules come from the game's sprites.
uint32_t PaddleColour() { return SpriteRow(kSpr_paddle_normal).colour; }

void PageMove(Canvas& c) {
  PictureBox(c, Rgb(236, 232, 222));
  // A field with a row of blocks, the ball waiting on the paddle and its
  // launch guide.
  Box(c, 196, 146, 576, 468, 6, Rgb(52, 30, 44), kInk, 2);
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 14; ++col) {
      const double x = 218 + col * 24, y = 170 + row * 24;
      Box(c, x, y, x + 24, y + 24, 2, kRenColour, Shade(kRenColour, 55), 2);
    }
  for (int k = 0; k < 9; ++k) Disc(c, 340 + k * 9, 408 - k * 22, 2.5, kWhite, kWhite, 0);
  Ball(c, 336, 422, 9);
  Paddle(c, 336, 432, 120, PaddleColour());
  // The mouse: moved left and right, its left button clicked.
  Box(c, 346, 494, 426, 604, 38, kWhite, kInk, 3);
  Line(c, 386, 494, 386, 540, 3, kInk);
  Line(c, 346, 540, 426, 540, 3, kInk);
  Fill(
      c, 346, 494, 387, 541,
      [](double x, double y) {
        return std::max(BoxDistance(x, y, 346, 494, 426, 604, 38), BoxDistance(x, y, 349, 497, 384, 538, 0));
      },
      kGoldAccent);
  Arrow(c, 318, 560, -1, kNavy);
  Arrow(c, 454, 560, 1, kNavy);
  Text(c, "CLICK", 300, 508, 120, 22, Rgb(200, 120, 20), Rgb(200, 120, 20));
}

void PageUncover(Canvas& c) {
  PictureBox(c, Rgb(236, 232, 222));
  // Beneath: her face; above: the cloth of blocks, three holes already
  // broken open; below: how far the stage is.
  Canvas beneath(c.w, c.h);
  Gradient(beneath, 150, 470, Rgb(176, 214, 246), Rgb(232, 244, 255));
  Head(beneath, StyleOf(kRenColour), 386, 320, 110, true);
  const double holes[][3] = {{330, 250, 52}, {440, 300, 64}, {360, 400, 46}};
  Box(c, 196, 150, 576, 470, 6, Rgb(52, 30, 44), kInk, 2);
  // Inside the field's frame (its border 2 pixels wide), 10 pixels in at the
  // sides and 16 at the top and bottom.
  for (int32_t row = 0; row < 12; ++row)
    for (int32_t col = 0; col < 15; ++col) {
      const double x = 206 + col * 24, y = 166 + row * 24;
      Box(c, x, y, x + 24, y + 24, 2, kRenColour, Shade(kRenColour, 55), 2);
    }
  for (const auto& h : holes) {
    for (int32_t y = static_cast<int32_t>(h[1] - h[2]); y < h[1] + h[2]; ++y)
      for (int32_t x = static_cast<int32_t>(h[0] - h[2]); x < h[0] + h[2]; ++x) {
        const int a =
            static_cast<int>(std::clamp(0.5 - CircleDistance(x + 0.5, y + 0.5, h[0], h[1], h[2]), 0.0, 1.0) * 255);
        if (a > 0 && beneath.Inside(x, y) && beneath.At(x, y)[3] > 0) {
          const uint8_t* p = beneath.At(x, y);
          c.Blend(x, y, Rgb(p[0], p[1], p[2]), a);
        }
      }
  }
  // The bar: broken so far, and the 92 % to pass.
  Box(c, 200, 530, 572, 566, 18, Rgb(210, 204, 194), kInk, 2);
  Box(c, 203, 533, 203 + 366 * 0.7, 563, 15, Rgb(110, 190, 100), Rgb(110, 190, 100), 0);
  const double mark = 200 + 372 * 0.92;
  Line(c, mark, 520, mark, 576, 4, Rgb(200, 40, 60));
  Text(c, "92%", mark, 596, 120, 26, Rgb(200, 40, 60), Rgb(200, 40, 60));
  Text(c, "70%", 200 + 372 * 0.35, 548, 100, 20, kWhite, Rgb(60, 110, 60));
}

void PageItems(Canvas& c) {
  Paragraph(c, "Items fall as blocks break. Catch a capsule with the paddle to use it.", 180, 118, 920, 24, kNavyDark,
            Face::Bold);
  struct Row {
    int32_t sprite;
    const char* name;
    const char* text;
  };
  const Row rows[] = {
      {kSpr_item_short, "Short paddle", "The paddle shrinks: harder to catch the ball."},
      {kSpr_item_long, "Long paddle", "The paddle grows: easier to catch the ball."},
      {kSpr_item_shot, "Shooter paddle", "Click to fire two shots up into the blocks."},
      {kSpr_item_divball, "Division ball", "Every ball in play splits into more balls."},
      {kSpr_item_fireworks, "Fireworks ball", "A rocket ball flies up and bursts among the blocks."},
  };
  const uint32_t paddle = PaddleColour();
  for (size_t i = 0; i < 5; ++i) {
    const double y = 178 + 92 * static_cast<double>(i);
    const GameSpriteRow& item = SpriteRow(rows[i].sprite);
    Capsule(c, 184, y + 10, 96, 48, item.colour, item.label ? item.label : "");
    TextLeft(c, rows[i].name, 310, y + 20, 26, kNavyDark, Face::Bold);
    TextLeft(c, rows[i].text, 310, y + 52, 21, Rgb(60, 60, 70), Face::Book);
    // What it does, drawn at the right.
    const double px = 1040, py = y + 40;
    switch (i) {
      case 0:
        Paddle(c, px, py, 56, paddle);
        break;
      case 1:
        Paddle(c, px, py, 150, paddle);
        break;
      case 2:
        Paddle(c, px, py, 100, paddle);
        for (int side : {-1, 1})
          Box(c, px + side * 20 - 3, py - 40, px + side * 20 + 3, py - 14, 2, SpriteRow(65).colour, kInk, 1);
        break;
      case 3:
        for (int k = -1; k <= 1; ++k) Ball(c, px + k * 30, py - 8 - std::abs(k) * 12, 10);
        break;
      default:
        for (int k = 0; k < 8; ++k) {
          const double a = k * 3.14159265 / 4;
          Line(c, px + 12 * std::cos(a), py - 10 + 12 * std::sin(a), px + 34 * std::cos(a), py - 10 + 34 * std::sin(a),
               5, SpriteRow(kSpr_ball_fireworks).colour);
        }
        Ball(c, px, py - 10, 10, SpriteRow(kSpr_ball_fireworks).colour);
        break;
    }
  }
}

void PageLives(Canvas& c) {
  PictureBox(c, Rgb(236, 232, 222));
  // Lives.
  TextLeft(c, "LIVES", 196, 166, 26, kNavyDark, Face::Bold);
  for (int k = 0; k < 3; ++k) Heart(c, 318 + k * 44, 166, 16, Rgb(220, 50, 70));
  // A miss.
  Box(c, 186, 206, 586, 276, 6, Rgb(192, 48, 48), Shade(Rgb(192, 48, 48), 40), 3);
  Text(c, "MISS", 386, 241, 380, 48, kWhite, Shade(Rgb(192, 48, 48), 40));
  // The continue question.
  Box(c, 186, 300, 586, 450, 6, kNavy, kNavyDark, 3);
  Text(c, "CONTINUE?", 386, 336, 380, 36, kWhite, kNavyDark);
  for (int k = 0; k < 2; ++k) {
    const double x = 226 + k * 170;
    Box(c, x, 380, x + 150, 428, 10, Rgb(48, 80, 112), Rgb(200, 214, 232), 2);
    Text(c, k == 0 ? "YES" : "NO", x + 75, 404, 130, 26, kWhite, kNavyDark);
  }
  // Escape.
  Box(c, 206, 490, 316, 580, 12, kWhite, kInk, 3);
  Text(c, "Esc", 261, 535, 90, 36, kInk, kInk);
  TextLeft(c, "PAUSE", 340, 535, 34, kNavyDark, Face::Bold);
}

}  // namespace

void DrawHelpPage(Canvas& c, const GameSpriteInfo& s, int page) {
  HelpFrame(c, s.label, page);
  const double x = 640, top = 132;
  const int32_t width = 470;
  switch (page) {
    case 1:
      PageMove(c);
      Points(c, x, top, width,
             {{"Move the mouse", "The paddle follows the pointer left and right along the bottom."},
              {"Click to launch", "The ball waits on the paddle; a click sends it off along the dotted line."},
              {"Keep it up",
               "Bounce the ball back up. Where it meets the paddle sets its angle; the middle of the "
               "paddle makes it pierce through blocks."}});
      break;
    case 2:
      PageUncover(c);
      Points(c, x, top, width,
             {{"Blocks hide a picture",
               "Every block the ball breaks uncovers a piece of the picture beneath; a "
               "cracked block lets a glimpse through."},
              {"Clear at 92 %", "Break more than 92 % of the blocks to clear the stage."},
              {"Two stages an area", "The second stage covers another picture, with tougher blocks."}});
      break;
    case 3:
      PageItems(c);
      break;
    default:
      PageLives(c);
      Points(c, x, top, width,
             {{"Three lives", "When the last ball in play falls past the paddle, you lose a life: MISS."},
              {"Continue",
               "With no life left the game is over. CONTINUE? YES plays the stage again with three "
               "lives; NO returns to the title."},
              {"Pause with Escape", "Change the options, or return to the title. Each cleared stage is saved."}});
      break;
  }
}

// ---------------------------------------------------------------------------
// Dialogs

void DrawNextWindow(Canvas& c, const GameSpriteInfo& s) {
  Box(c, 0, 0, c.w, c.h, 24, kNavy, Rgb(220, 228, 240), 4);
  Text(c, s.label, c.w / 2.0, 62, c.w - 80, 56, kWhite, kNavyDark);
  Text(c, "Area cleared! Choose where to go next.", c.w / 2.0, 122, c.w - 80, 24, Rgb(210, 222, 238),
       Rgb(210, 222, 238), Face::Book);
  // Each button shows through a hole in the window, as large as the button
  // at rest, with a rim around it. (A lower button that grows under the
  // pointer shows its middle; the window hides its grown edges.)
  const std::vector<Rect> buttons = NextStageButtonRects();
  for (size_t i = 0; i < buttons.size(); ++i) {
    const Rect& b = buttons[i];
    const double x0 = b.x0 - kNextWindowX, y0 = b.y0 - kNextWindowY;
    const double x1 = b.x1 - kNextWindowX, y1 = b.y1 - kNextWindowY;
    const double corner = i < 3 ? 0 : 10;
    const uint32_t rim = i == 0 ? kGoldAccent : Rgb(150, 164, 186);
    Box(c, x0 - 6, y0 - 6, x1 + 6, y1 + 6, corner + 6, rim, rim, 0);
    CutOut(c, static_cast<int32_t>(x0) - 1, static_cast<int32_t>(y0) - 1, static_cast<int32_t>(x1) + 2,
           static_cast<int32_t>(y1) + 2, [&](double x, double y) { return BoxDistance(x, y, x0, y0, x1, y1, corner); });
    if (i < 3) {
      Text(c, i == 0 ? "NEXT AREA" : "LOCKED", (x0 + x1) / 2, y0 - 24, static_cast<int32_t>(x1 - x0), 22,
           i == 0 ? kGoldAccent : Rgb(170, 182, 200), kNavyDark);
    }
  }
  // A star for the cleared area in the free column at the right.
  const Rect& last = buttons[2];
  const double sx = (last.x1 - kNextWindowX + c.w) / 2.0 + 4, sy = (last.y0 + last.y1) / 2.0 - kNextWindowY - 30;
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < 10; ++k) {
    const double a = -3.14159265 / 2 + k * 3.14159265 / 5, r = k % 2 == 0 ? 70 : 30;
    points.emplace_back(sx + r * std::cos(a), sy + r * std::sin(a));
  }
  Fill(
      c, static_cast<int32_t>(sx - 72), static_cast<int32_t>(sy - 72), static_cast<int32_t>(sx + 72),
      static_cast<int32_t>(sy + 72), [&](double x, double y) { return PolygonDistance(x, y, points); }, kGoldAccent);
  Text(c, "CLEAR!", sx, sy + 100, 160, 32, kGoldAccent, kNavyDark);
  const Rect& view = buttons[3];
  Paragraph(c, "Look at the picture you uncovered, or return to the title.", 60,
            (view.y0 + view.y1) / 2.0 - kNextWindowY - 26, view.x0 - kNextWindowX - 100, 22, Rgb(210, 222, 238));
}

void DrawOptionWindow(Canvas& c, const GameSpriteInfo& s, int frame) {
  Box(c, 0, 0, c.w, c.h, 14, s.colour, Shade(s.colour, 40), 2);
  for (int32_t y = 8; y < c.h - 8; y += 16) Line(c, 10, y + 0.5, c.w - 10, y + 0.5, 1, Shade(s.colour, 92));
  // An empty ring under every choice offered; the check mark the dialog
  // draws over the chosen one fills it.
  std::vector<Point> rings(std::begin(kOptionModeChecks), std::end(kOptionModeChecks));
  const int resolutions = static_cast<int>(std::size(kOptionResolutionChecks));
  for (int k = 0; k <= frame && k < resolutions; ++k) rings.push_back(kOptionResolutionChecks[k]);
  for (const Point& p : rings) {
    const double cx = p.x - kOptionWindowX + kCheckSize / 2.0, cy = p.y - kOptionWindowY + kCheckSize / 2.0;
    Disc(c, cx, cy, kCheckSize / 2.0, Shade(s.colour, 70), Shade(s.colour, 70), 0);
    Ring(c, cx, cy, kCheckSize / 2.0 - 1, 3, Rgb(214, 222, 236));
  }
}

void DrawRadioMark(Canvas& c, const GameSpriteInfo& s) {
  const double r = c.w / 2.0;
  Ring(c, r, r, r, 4, s.colour);
  Disc(c, r, r, r * 0.5, s.colour, Shade(s.colour, 60), 1.5);
}

void DrawQuestion(Canvas& c, const GameSpriteInfo& s) {
  // The band: its last 212 rows (the text, then the buttons' row 132 to 188
  // below its top), transparent above.
  // Darker than the buttons (the dialogs' colour), so they stand out on it.
  const int32_t band = std::min(c.h, 212), top = c.h - band;
  Box(c, -8, top, c.w + 8, c.h, 0, Mix(s.colour, kNavyDark, 55), Rgb(214, 224, 238), 3);
  const std::string label = s.label;
  const size_t br = label.find('\n');
  Text(c, label.substr(0, br), c.w / 2.0, top + 48, c.w - 80, 56, kWhite, Shade(s.colour, 40));
  if (br != std::string::npos) {
    Text(c, label.substr(br + 1), c.w / 2.0, top + 102, c.w - 80, 24, Rgb(214, 224, 238), Rgb(214, 224, 238),
         Face::Book);
  }
}

}  // namespace gameart
