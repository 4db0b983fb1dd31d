// The game's generated art serves play: each picture is checked for what a
// player must see on it, at the places the game's scripts draw it and what
// they draw over it (the dialogs' buttons, the HUD's labels, the option
// dialog's check marks, the cleared mark), with the stage grids the blocks
// stand on. The same screens are looked at in the running game by
// tests/game_e2e.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "GameArtCanvas.h"
#include "GameArtPictures.h"
#include "GameResources.h"
#include "GameSprites.h"
#include "stage/Stage_Grids.h"

namespace resources_art_test {
namespace {

using gameart::Rgb;

// The HUD labels' colours, the heroines' (set_ren_color, set_kotone_color).
constexpr uint32_t kRenLabel = Rgb(224, 123, 139), kKotoneLabel = Rgb(32, 117, 152);

// A sprite's first frame with its place on the screen.
struct Frame {
  const GameSpriteInfo* sprite = nullptr;
  std::vector<uint8_t> rgba;
  int32_t left = 0, top = 0;  // the screen position of its top-left corner

  Frame(const char* name, int32_t x = 0, int32_t y = 0, int32_t frame = 0)
      : Frame(GameSprites_Find(name), x, y, frame) {}
  Frame(const GameSpriteInfo* s, int32_t x, int32_t y, int32_t frame = 0) : sprite(s) {
    if (!sprite) return;
    rgba = GameSprites_MakeFrame(*sprite, frame);
    left = x - sprite->originX;
    top = y - sprite->originY;
  }
  bool Valid() const { return sprite != nullptr; }
  // The pixel at sprite coordinates, or null outside it.
  const uint8_t* At(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= sprite->width || y >= sprite->height) return nullptr;
    return &rgba[(static_cast<size_t>(y) * sprite->width + x) * 4];
  }
  const uint8_t* AtScreen(int32_t x, int32_t y) const { return At(x - left, y - top); }
  uint32_t Colour(int32_t x, int32_t y) const {
    const uint8_t* p = At(x, y);
    return Rgb(p[0], p[1], p[2]);
  }
};

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int k = 0; k < 3; ++k) d += std::abs(gameart::Channel(a, k) - gameart::Channel(b, k));
  return d;
}

// ---------------------------------------------------------------------------
// Dialogs

TEST(GameArtServesPlay, TheNextStageWindowIsAFrameThatShowsEveryButton) {
  const Frame window("spr_ui_game_next_window", gameart::kNextWindowX, gameart::kNextWindowY);
  ASSERT_TRUE(window.Valid());
  const std::vector<gameart::Rect> buttons = gameart::NextStageButtonRects();
  ASSERT_EQ(buttons.size(), 5u);
  // The dialog's buttons where it puts them (the three area buttons are
  // alike; those of the first dialog stand for them).
  const int32_t objects[] = {kObj_btn_game_next_kotone1, kObj_btn_game_next_ren2, kObj_btn_game_next_kotone2,
                             kObj_btn_screen_illust, kObj_btn_return_title};
  for (size_t i = 0; i < buttons.size(); ++i) {
    const int32_t sprite = GameResources_Objects()[static_cast<size_t>(objects[i])].sprite;
    const Frame button(&GameSprites_Table()[static_cast<size_t>(sprite)], 0, 0);
    const gameart::Rect& b = buttons[i];
    ASSERT_EQ(b.x1 - b.x0, button.sprite->width);
    // Wherever the button has a pixel of its own, the window has none.
    int own = 0, covered = 0;
    for (int32_t y = b.y0; y < b.y1; ++y)
      for (int32_t x = b.x0; x < b.x1; ++x) {
        if (button.At(x - b.x0, y - b.y0)[3] == 0) continue;
        ++own;
        const uint8_t* p = window.AtScreen(x, y);
        covered += p && p[3] != 0;
      }
    EXPECT_GT(own, button.sprite->width * button.sprite->height / 2) << "button " << i;
    EXPECT_EQ(covered, 0) << "button " << i << ": window pixels over it";
  }
  // Opaque around them: its edge, its title, between the area buttons.
  EXPECT_EQ(window.At(3, 360)[3], 255);
  EXPECT_EQ(window.At(600, 20)[3], 255);
  EXPECT_EQ(window.AtScreen((buttons[0].x1 + buttons[1].x0) / 2, 400)[3], 255);
  int title = 0;
  for (int32_t y = 30; y < 95; ++y)
    for (int32_t x = 300; x < 900; ++x) title += window.At(x, y)[0] > 240 && window.At(x, y)[1] > 240;
  EXPECT_GT(title, 500) << "no title";
}

TEST(GameArtServesPlay, TheConfirmationBandsHoldTheirYesAndNoButtons) {
  // The continue and pause dialogs stand their window at y 282 and 153 and
  // their buttons at (520, 442) and (760, 442); a button grows by a tenth
  // under the pointer.
  const struct {
    const char* window;
    int32_t y;
  } dialogs[] = {{"spr_ui_continue_main", 282}, {"spr_o_pause_main", 153}};
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.window);
    const Frame window(d.window, 0, d.y);
    ASSERT_TRUE(window.Valid());
    for (const auto& [name, x] :
         {std::make_pair("spr_btn_dialog_yes", 520), std::make_pair("spr_btn_dialog_no", 760)}) {
      const Frame button(name, x, 442);
      ASSERT_TRUE(button.Valid());
      const int32_t growX = button.sprite->width / 20 + 8, growY = button.sprite->height / 40 + 8;
      int open = 0;
      for (int32_t y = button.top - growY; y < button.top + button.sprite->height + growY; ++y)
        for (int32_t x = button.left - growX; x < button.left + button.sprite->width + growX; ++x) {
          const uint8_t* p = window.AtScreen(x, y);
          open += !p || p[3] != 255;
        }
      EXPECT_EQ(open, 0) << name << ": the band does not reach round it";
    }
  }
}

// Frame k of the option window (the dialog shows the frame of the rows its
// display offers) rings the two screen modes and the first k + 1
// resolutions, one ring under each check mark, and nothing where no choice
// is offered.
TEST(GameArtServesPlay, TheOptionWindowRingsEveryOfferedChoiceUnderItsCheckMark) {
  const Frame mark("spr_uc_check_button");
  ASSERT_TRUE(mark.Valid());
  ASSERT_EQ(mark.sprite->width, gameart::kCheckSize);
  const int rows = static_cast<int>(std::size(gameart::kOptionResolutionChecks));
  ASSERT_EQ(GameSprites_Find("spr_o_option_main")->frameCount, rows);
  for (int frame = 0; frame < rows; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Frame window("spr_o_option_main", gameart::kOptionWindowX, gameart::kOptionWindowY, frame);
    ASSERT_TRUE(window.Valid());
    const uint32_t fill = window.Colour(40, 40);
    std::vector<std::pair<gameart::Point, bool>> places;
    for (const gameart::Point& p : gameart::kOptionModeChecks) places.emplace_back(p, true);
    for (int k = 0; k < rows; ++k) places.emplace_back(gameart::kOptionResolutionChecks[k], k <= frame);
    int ringed = 0;
    for (const auto& [p, offered] : places) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      const int32_t cx = p.x + gameart::kCheckSize / 2, cy = p.y + gameart::kCheckSize / 2;
      // On the ring (a pixel inside its edge, each side) the window is light
      // where the choice is offered, plain elsewhere; in the middle, where
      // the mark's dot goes, it is never light.
      int light = 0;
      for (const auto& [dx, dy] :
           {std::make_pair(-12, 0), std::make_pair(11, 0), std::make_pair(0, -12), std::make_pair(0, 11)}) {
        const uint8_t* ring = window.AtScreen(cx + dx, cy + dy);
        light += gameart::Contrast(Rgb(ring[0], ring[1], ring[2]), fill) > 3.0;
      }
      EXPECT_EQ(light, offered ? 4 : 0);
      ringed += light == 4;
      const uint8_t* middle = window.AtScreen(cx, cy);
      EXPECT_LT(gameart::Contrast(Rgb(middle[0], middle[1], middle[2]), fill), 1.5);
    }
    EXPECT_EQ(ringed, 2 + frame + 1);
  }
}

TEST(GameArtServesPlay, TheAnnouncementsStandOnTheScreenWhereTheScriptsRestThem) {
  // Each picture at scale 1 at the place its script leaves it: every pixel
  // on the screen, the banners across its middle.
  const struct {
    const char* name;
    int32_t x, y;
    bool centred;
  } announcements[] = {{"spr_ui_game_miss", 493, 308, true},
                       {"spr_ui_game_gameover", 295, 308, true},
                       {"spr_ui_game_perfome_stagestart", 640, 201, true},
                       {"spr_ui_game_perfome_stageclear", 640, 201, true},
                       {"spr_perfome_cleanhit_left", -239, 43, false},
                       {"spr_perfome_cleanhit_right", 889, 17, false}};
  for (const auto& a : announcements) {
    SCOPED_TRACE(a.name);
    const Frame picture(a.name, a.x, a.y);
    ASSERT_TRUE(picture.Valid());
    const GameSpriteInfo& s = *picture.sprite;
    const int32_t left = picture.left + s.bboxLeft, right = picture.left + s.bboxRight;
    const int32_t top = picture.top + s.bboxTop, bottom = picture.top + s.bboxBottom;
    EXPECT_GE(left, 0);
    EXPECT_LT(right, 1280);
    EXPECT_GE(top, 0);
    EXPECT_LT(bottom, 720);
    if (a.centred) {
      EXPECT_NEAR((left + right) / 2.0, 640, 2);
    }
  }
}

// ---------------------------------------------------------------------------
// Help

TEST(GameArtServesPlay, EveryHelpPageTeachesBelowItsTitle) {
  // Text in the page's two inks, below the title band.
  const uint32_t inks[] = {Rgb(20, 30, 46), Rgb(60, 60, 70)};
  std::vector<std::vector<uint8_t>> pages;
  for (const char* name :
       {"spr_ui_help_frame_1", "spr_ui_help_frame_2", "spr_ui_help_frame_3", "spr_ui_help_frame_4"}) {
    SCOPED_TRACE(name);
    const Frame page(name);
    ASSERT_TRUE(page.Valid());
    int text = 0;
    for (int32_t y = 100; y < 650; ++y)
      for (int32_t x = 140; x < 1140; ++x) {
        const uint32_t c = page.Colour(x, y);
        text += Distance(c, inks[0]) < 30 || Distance(c, inks[1]) < 30;
      }
    EXPECT_GT(text, 4000);
    for (const auto& other : pages) EXPECT_NE(other, page.rgba);
    pages.push_back(page.rgba);
  }
}

// The pictures of play on help pages 1 and 2: their block grids stay inside
// the field's frame (its 2-pixel border and what lies round it show no block).
TEST(GameArtServesPlay, TheHelpPagesBlockGridsStayInsideTheirFrames) {
  const uint32_t block = Rgb(224, 123, 139);  // Ren's colour, the blocks' fill
  const struct {
    const char* name;
    int32_t x0, y0, x1, y1;  // the frame, outside edges
  } fields[] = {{"spr_ui_help_frame_1", 196, 146, 576, 468}, {"spr_ui_help_frame_2", 196, 150, 576, 470}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    const Frame page(f.name, 0, 0);
    ASSERT_TRUE(page.Valid());
    int outside = 0;
    for (int32_t y = f.y0 - 6; y < f.y1 + 6; ++y)
      for (int32_t x = f.x0 - 6; x < f.x1 + 6; ++x) {
        const bool inside = x >= f.x0 + 2 && x < f.x1 - 2 && y >= f.y0 + 2 && y < f.y1 - 2;
        if (!inside && Distance(page.Colour(x, y), block) < 40) ++outside;
      }
    EXPECT_EQ(outside, 0);
  }
}

// ---------------------------------------------------------------------------
// HUD

TEST(GameArtServesPlay, TheHudPanelsLetTheHeroinesLabelsReadBesideTheirWords) {
  const struct {
    const char* panel;
    uint32_t label;
  } panels[] = {{"spr_game_info_ren", kRenLabel}, {"spr_game_info_kotone", kKotoneLabel}};
  for (const auto& k : panels) {
    SCOPED_TRACE(k.panel);
    // The controller moves the panel to (0, 0).
    const Frame panel(k.panel);
    ASSERT_TRUE(panel.Valid());
    const gameart::Point labels[] = {gameart::kHudStageLabel, gameart::kHudBallLabel, gameart::kHudLifeLabel};
    for (const gameart::Point& at : labels) {
      // Behind the label and a little round it: one colour, of contrast at
      // least 3 with the label's text; nothing else (no name) in it.
      const uint32_t chip = panel.Colour(at.x, at.y);
      EXPECT_GE(gameart::Contrast(chip, k.label), 3.0) << at.x << "," << at.y;
      for (int32_t y = at.y - 14; y <= at.y + 14; ++y)
        for (int32_t x = at.x - 20; x <= at.x + 20; ++x) ASSERT_EQ(panel.Colour(x, y), chip) << x << "," << y;
      // A word in the panel's ink on the left of the chip.
      int ink = 0;
      for (int32_t y = at.y - 10; y <= at.y + 10; ++y)
        for (int32_t x = std::max(0, at.x - 130); x < at.x - 40; ++x)
          ink += Distance(panel.Colour(x, y), Rgb(40, 32, 40)) < 60;
      EXPECT_GT(ink, 40) << "no word beside the label at " << at.x << "," << at.y;
    }
  }
}

// ---------------------------------------------------------------------------
// Stages

// The centre pixels of the grid's cells, block cells and the others apart.
struct Cells {
  std::vector<uint32_t> blocks, empty;
};
Cells CellColours(const Frame& picture, const char* grid) {
  Cells out;
  for (int32_t k = 0; k < kStageCells; ++k) {
    const uint32_t c = picture.Colour((k % kStageColumns) * 12 + 6, (k / kStageColumns) * 12 + 6);
    (grid[k] == '1' ? out.blocks : out.empty).push_back(c);
  }
  return out;
}

TEST(GameArtServesPlay, TheCoverMarksEveryBlockCellAndEachPictureDiffersWhereBlocksStand) {
  const struct {
    const char* pictures[3];
    int32_t area;
  } heroines[] = {{{"spr_cloth_ren_0", "spr_cloth_ren_1", "spr_cloth_ren_2"}, 0},
                  {{"spr_cloth_kotone_0", "spr_cloth_kotone_1", "spr_cloth_kotone_2"}, 2}};
  for (const auto& h : heroines) {
    SCOPED_TRACE(h.pictures[0]);
    const Frame cover(h.pictures[0]), middle(h.pictures[1]), finale(h.pictures[2]);
    ASSERT_TRUE(cover.Valid() && middle.Valid() && finale.Valid());
    EXPECT_EQ(gameart::StagePictureArea(cover.sprite->index), h.area);
    // The first stage's cover: no empty cell looks like a block cell.
    const Cells first = CellColours(cover, StageGrid_Cells(h.area, 0));
    std::vector<uint32_t> blockColours = first.blocks, emptyColours = first.empty;
    for (auto* v : {&blockColours, &emptyColours}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    for (uint32_t b : blockColours)
      for (uint32_t e : emptyColours) EXPECT_GE(Distance(b, e), 90) << std::hex << b << " " << e;
    // Each stage's picture against its cover, at the stage's block cells.
    const struct {
      const Frame* cover;
      const Frame* picture;
      int32_t stage;
    } stages[] = {{&cover, &middle, 0}, {&middle, &finale, 1}};
    for (const auto& s : stages) {
      const char* grid = StageGrid_Cells(h.area, s.stage);
      const Cells under = CellColours(*s.cover, grid), over = CellColours(*s.picture, grid);
      size_t differ = 0;
      for (size_t i = 0; i < under.blocks.size(); ++i) differ += Distance(under.blocks[i], over.blocks[i]) >= 90;
      EXPECT_GE(differ * 10, under.blocks.size() * 9)
          << "stage " << s.stage << ": " << differ << " of " << under.blocks.size();
    }
  }
}

// The pictures a stage uncovers are finished pictures: no block grid crosses
// them. A grid shows as a sharp step on the edge between two neighbouring
// cells where the cells themselves are smooth; over the second stage's
// block cells (the grid the middle picture used to carry) such steps are
// rare, as on any picture's outlines.
TEST(GameArtServesPlay, TheUncoveredPicturesShowNoBlockGrid) {
  const struct {
    const char* name;
    int32_t area;
  } pictures[] = {{"spr_cloth_ren_1", 0}, {"spr_cloth_ren_2", 0}, {"spr_cloth_kotone_1", 2}, {"spr_cloth_kotone_2", 2}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    const Frame picture(p.name);
    ASSERT_TRUE(picture.Valid());
    for (int32_t stage : {0, 1}) {
      const char* grid = StageGrid_Cells(p.area, stage);
      int pairs = 0, steps = 0;
      for (int32_t k = 0; k < kStageCells; ++k) {
        const int32_t col = k % kStageColumns, row = k / kStageColumns;
        if (grid[k] != '1') continue;
        const int32_t x0 = col * 12, y0 = row * 12;
        // To the right and below: a neighbouring block cell.
        if (col + 1 < kStageColumns && grid[k + 1] == '1') {
          ++pairs;
          const bool edge = Distance(picture.Colour(x0 + 11, y0 + 6), picture.Colour(x0 + 12, y0 + 6)) >= 90;
          const bool smooth = Distance(picture.Colour(x0 + 5, y0 + 6), picture.Colour(x0 + 6, y0 + 6)) < 30;
          steps += edge && smooth;
        }
        if (k + kStageColumns < kStageCells && grid[k + kStageColumns] == '1') {
          ++pairs;
          const bool edge = Distance(picture.Colour(x0 + 6, y0 + 11), picture.Colour(x0 + 6, y0 + 12)) >= 90;
          const bool smooth = Distance(picture.Colour(x0 + 6, y0 + 5), picture.Colour(x0 + 6, y0 + 6)) < 30;
          steps += edge && smooth;
        }
      }
      ASSERT_GT(pairs, 100);
      EXPECT_LT(steps * 20, pairs) << "stage " << stage << ": " << steps << " grid steps of " << pairs;
    }
  }
}

// ---------------------------------------------------------------------------
// Names and faces

TEST(GameArtServesPlay, TheAreasNamesStandClearOfTheClearedMark) {
  // The cleared mark's corner lands on the picture's middle, its height and
  // 3 pixels above the picture's bottom.
  const GameSpriteInfo* mark = GameSprites_Find("spr_stage_cleared_mark");
  ASSERT_NE(mark, nullptr);
  for (const char* name : {"spr_btn_stageselect_ren1", "spr_btn_stageselect_ren2", "spr_btn_stageselect_kotone1",
                           "spr_btn_stageselect_kotone2", "spr_btn_game_next_ren1", "spr_btn_game_next_ren2",
                           "spr_btn_game_next_kotone1", "spr_btn_game_next_kotone2"}) {
    SCOPED_TRACE(name);
    const GameSpriteInfo* card = GameSprites_Find(name);
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(card->label.empty());
    GameSpriteInfo unnamed = *card;
    unnamed.label.clear();
    const std::vector<uint8_t> named = GameSprites_MakeFrame(*card, 0), bare = GameSprites_MakeFrame(unnamed, 0);
    const int32_t x0 = card->width / 2 - mark->originX, y0 = card->height - mark->height - 3 - mark->originY;
    int name_pixels = 0, under_mark = 0;
    for (int32_t y = 0; y < card->height; ++y)
      for (int32_t x = 0; x < card->width; ++x) {
        const size_t i = (static_cast<size_t>(y) * card->width + x) * 4;
        if (std::equal(&named[i], &named[i] + 4, &bare[i])) continue;
        ++name_pixels;
        under_mark += x >= x0 && x < x0 + mark->width && y >= y0 && y < y0 + mark->height;
      }
    EXPECT_GT(name_pixels, 100);
    EXPECT_EQ(under_mark, 0);
  }
}

TEST(GameArtServesPlay, TheTitleLogoLeavesBothFacesClear) {
  // The pictures stand at (640, 360), the logo at (640, 172), at rest at
  // scale 1.
  const Frame logo("spr_o_title_logo", 640, 172);
  ASSERT_TRUE(logo.Valid());
  for (const char* name : {"spr_o_title_bg_ren", "spr_o_title_bg_kotone"}) {
    SCOPED_TRACE(name);
    const Frame picture(name, 640, 360);
    ASSERT_TRUE(picture.Valid());
    const gameart::Circle face = gameart::TitleHeroineFace(*picture.sprite);
    const double fx = picture.left + face.x, fy = picture.top + face.y;
    int over = 0;
    for (int32_t y = 0; y < logo.sprite->height; ++y)
      for (int32_t x = 0; x < logo.sprite->width; ++x) {
        const double dx = logo.left + x + 0.5 - fx, dy = logo.top + y + 0.5 - fy;
        over += logo.At(x, y)[3] != 0 && dx * dx + dy * dy < face.r * face.r;
      }
    EXPECT_EQ(over, 0);
    // The face is the heroine's: skin at its middle.
    const uint32_t middle = picture.Colour(static_cast<int32_t>(face.x), static_cast<int32_t>(face.y + face.r * 0.3));
    EXPECT_LT(Distance(middle, Rgb(250, 222, 196)), 30) << std::hex << middle;
  }
}

TEST(GameArtServesPlay, TheIntroCreditsTheGamesOwnMakers) {
  // The five names, left to right.
  std::vector<std::string> names;
  for (int i = 1; i <= 5; ++i) {
    const GameSpriteInfo* name = GameSprites_Find("spr_o_intro_circlename_" + std::to_string(i));
    ASSERT_NE(name, nullptr) << i;
    names.push_back(name->label);
  }
  EXPECT_EQ(names[0], "CORVID");
  for (const std::string& n : names) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.rfind("NAME", 0), std::string::npos) << n;
  }
}

// The credits stand in a row on the intro: all five in one size (their
// capitals as tall as each other's), none cut by its sprite's edges.
TEST(GameArtServesPlay, TheIntroCreditsStandInOneSize) {
  int32_t height = -1;
  for (int i = 1; i <= 5; ++i) {
    const GameSpriteInfo* name = GameSprites_Find("spr_o_intro_circlename_" + std::to_string(i));
    ASSERT_NE(name, nullptr) << i;
    SCOPED_TRACE(name->label);
    const int32_t h = name->bboxBottom - name->bboxTop + 1;
    if (height < 0) height = h;
    EXPECT_NEAR(h, height, 1);
    EXPECT_GT(name->bboxLeft, 0);
    EXPECT_LT(name->bboxRight, name->width - 1);
    EXPECT_GT(name->bboxTop, 0);
    EXPECT_LT(name->bboxBottom, name->height - 1);
  }
}

}  // namespace
}  // namespace resources_art_test
