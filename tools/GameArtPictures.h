// The game's composed pictures (tools/GameSprites.h draws the simple kinds):
// the heroines, the stage pictures that follow the stage grids, the HUD's
// info panel, the help pages, the next-stage and option windows and the
// confirmation banners. Each draws one sprite's frame on a canvas of the
// sprite's size.
//
// Several pictures leave room for what the game draws over them at places
// its scripts fix (the dialogs' buttons, the HUD's labels, the option
// dialog's check marks): those places are written here as the scripts use
// them, in room coordinates, and the game's end-to-end test looks at them on
// the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "GameArtCanvas.h"
#include "GameSprites.h"

namespace gameart {

// A rectangle in pixels, [x0, x1) x [y0, y1).
struct Rect {
  int32_t x0, y0, x1, y1;
};

// ---------------------------------------------------------------------------
// Places the game's scripts fix

// The next-stage dialog's window stands at (40, -1); its three area buttons
// have their top-left corners at (127 + 310 k, 180), its two lower buttons
// their centres at (804, 639) and (1067, 639). The rectangles each button
// covers on the screen, at rest, the area buttons first.
constexpr int32_t kNextWindowX = 40, kNextWindowY = -1;
std::vector<Rect> NextStageButtonRects();

// The HUD's labels (stage, balls, lives) are centred on these points.
struct Point {
  int32_t x, y;
};
constexpr Point kHudStageLabel = {266, 37}, kHudBallLabel = {136, 108}, kHudLifeLabel = {310, 108};
// The label's text colour is the heroine's colour; the panel puts a chip
// behind each label in this colour, which keeps a contrast of at least 4.5
// with it.
uint32_t HudChipColour(uint32_t heroine);

// The option dialog's window stands at (232, 71); its check buttons (28 x
// 28, from their top-left corners) at these places: the two screen modes,
// then the resolutions' rows, the smallest first. A display offers the
// first rows only (the first alone below 1600 pixels wide); the window's
// frame k rings the screen modes and the first k + 1 resolutions, and the
// dialog shows the frame of the rows it offers.
constexpr int32_t kOptionWindowX = 232, kOptionWindowY = 71, kCheckSize = 28;
constexpr Point kOptionModeChecks[] = {{514, 364}, {738, 364}};
constexpr Point kOptionResolutionChecks[] = {{514, 438}, {738, 438}, {514, 486}, {738, 486}, {514, 533}};

// The face of the title's picture of a heroine, in the sprite: the centre
// and radius of her head (hair included).
struct Circle {
  double x, y, r;
};
Circle TitleHeroineFace(const GameSpriteInfo& s);

// Ren's stage pictures follow the grids of area 0 and Kotone's those of area
// 2: the areas play leads to (areas 1 and 3 share the pictures, but no road
// of the game reaches them). -1 for a sprite that is no stage picture.
int32_t StagePictureArea(int32_t spriteIndex);

// ---------------------------------------------------------------------------
// The pictures

enum class Pose { Stand, Cheer, Wave };

// A heroine's card: a soft gradient, the figure and her name at the top (at
// the bottom on a clean hit's reaction card, GameSpriteArt::HeroineReaction).
void DrawHeroineCard(Canvas& c, const GameSpriteInfo& s, Pose pose);
// The title's picture of a heroine: her figure on the card's outer side,
// away from the logo in the middle of the screen.
void DrawTitleHeroine(Canvas& c, const GameSpriteInfo& s);
// A stage picture: image 0 the cover of the first stage, its block cells as
// woven tiles on a dark ground; image 1 the heroine (the first stage's
// reward and the second stage's cover); image 2 the heroine in another pose
// and dress on a contrasting ground. The two pictures a stage uncovers show
// no block grid.
void DrawStagePicture(Canvas& c, const GameSpriteInfo& s, int image);
void DrawInfoPanel(Canvas& c, const GameSpriteInfo& s);
void DrawHelpPage(Canvas& c, const GameSpriteInfo& s, int page);
void DrawNextWindow(Canvas& c, const GameSpriteInfo& s);
void DrawOptionWindow(Canvas& c, const GameSpriteInfo& s, int frame);
// The check mark: a ring with a dot, over the option window's empty ring.
void DrawRadioMark(Canvas& c, const GameSpriteInfo& s);
// A question across the screen, in a band at the bottom of the sprite tall
// enough for the dialog's Yes and No buttons under the text.
void DrawQuestion(Canvas& c, const GameSpriteInfo& s);

}  // namespace gameart
