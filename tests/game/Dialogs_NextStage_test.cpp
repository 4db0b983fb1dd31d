// The next-stage dialog and its area buttons: the offer for each area just
// played, the parts' places, the 16-step timing of opening and closing, the
// click queries (only the ones asked make a sound), a dialog built for an
// area with no offer, and the buttons' colours and cleared mark.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/Dialogs_Fixture.h"

namespace dialogs_next_stage_test {
namespace {

using dialogstest::DialogTest;

class NextStageTest : public DialogTest {};

TEST_F(NextStageTest, OffersTheOtherHeroinesFirstAreaOnTheLeft) {
  struct Case {
    double area;
    int32_t left, nextLeft;
  } const cases[] = {
      {0, kObj_btn_game_next_kotone1, 2},
      {2, kObj_btn_game_next_ren1, 0},
      {2.000001, kObj_btn_game_next_ren1, 0},  // matched within the comparison epsilon
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    const int32_t d = MakeDialog(kObj_modal_next_stage, -10800, k.area);
    struct Expect {
      int32_t id, object;
      double x, y, depth;
    } const parts[] = {
        {Part(d, "_fillScreen"), kObj_o_pause_fill_screen, 0, 0, -10800},
        {Part(d, "_window"), kObj_ui_game_next_window, 40, -1, -10803},
        {Part(d, "_btn", 0), k.left, 127, 180, -10802},
        {Part(d, "_btn", 1), kObj_btn_game_next_ren2, 437, 180, -10802},
        {Part(d, "_btn", 2), kObj_btn_game_next_kotone2, 747, 180, -10802},
        {Part(d, "_btn", 3), kObj_btn_screen_illust, 804, 639, -10802},
        {Part(d, "_btn", 4), kObj_btn_return_title, 1067, 639, -10802},
    };
    for (const Expect& p : parts) {
      EXPECT_EQ(Builtin(p.id, "object_index"), p.object);
      EXPECT_EQ(Builtin(p.id, "x"), p.x);
      EXPECT_EQ(Builtin(p.id, "y"), p.y);
      EXPECT_EQ(Builtin(p.id, "depth"), p.depth);
      EXPECT_FALSE(Truth(p.id, "_isDraw"));
    }
    EXPECT_EQ(game.Call(d, "get_next_index_left").Real(), k.nextLeft);
    EXPECT_EQ(game.Call(d, "get_next_index_center").Real(), 1);
    EXPECT_EQ(game.Call(d, "get_next_index_right").Real(), 3);
    EXPECT_TRUE(Ask(d, "is_disable_nextstage"));
    // The offer was fixed at creation.
    game.Builtin("variable_global_set", {"AreaSelectedIndex", 1});
    EXPECT_EQ(game.Call(d, "get_next_index_left").Real(), k.nextLeft);
  }
}

// The area buttons' 16-step fades decide when the dialog is open and when it
// has closed.
TEST_F(NextStageTest, OpensAndClosesAtTheAreaButtonsPace) {
  const int32_t d = MakeDialog(kObj_modal_next_stage, -10800, 0);
  game.Call(d, "enable_nextstage");
  EXPECT_FALSE(Ask(d, "is_disable_nextstage"));
  game.Frames(1);
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Truth(Part(d, "_btn", i), "_isDraw")) << i;
  EXPECT_TRUE(Truth(Part(d, "_window"), "_isDraw"));
  EXPECT_NEAR(Real(Part(d, "_fillScreen"), "_alpha"), 0.4 * (1 - std::cos(M_PI / 20)), 1e-6);
  game.Frames(15);
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein")) << "the area buttons end their fade-in at their 16th update";
  game.Frames(1);
  EXPECT_TRUE(InPhase(d, "phase_main"));
  EXPECT_EQ(Builtin(Part(d, "_btn", 0), "image_alpha"), 1);

  game.Call(d, "disable_nextstage");
  game.Frames(16);
  EXPECT_FALSE(Ask(d, "is_disable_nextstage"));
  game.Frames(1);
  EXPECT_TRUE(Ask(d, "is_disable_nextstage"));
  EXPECT_FALSE(Truth(d, "_isUpdate"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Truth(Part(d, "_btn", i), "_isDraw")) << i;
  EXPECT_FALSE(Truth(Part(d, "_window"), "_isDraw"));
  EXPECT_FALSE(Truth(Part(d, "_fillScreen"), "_isDraw"));
}

// Only the queries asked play the click; the scene asks about the left and
// the two lower buttons, never the centre or right ones.
TEST_F(NextStageTest, ClicksAreAnsweredOnlyWhenAsked) {
  const int32_t d = MakeDialog(kObj_modal_next_stage, -10800, 2);
  game.Call(d, "enable_nextstage");
  struct Case {
    int x, y;
    const char* query;
  } const cases[] = {
      {137, 190, "is_click_left"},
      {814, 649, "is_click_screen_illust"},
      {1077, 649, "is_click_return_title"},
      {447, 190, "is_click_center"},
      {757, 190, "is_click_right"},
  };
  int sounds = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    PressAt(k.x, k.y);
    EXPECT_EQ(Sounds(), sounds) << "a press the dialog is not asked about is silent";
    for (const Case& other : cases) EXPECT_EQ(Ask(d, other.query), &other == &k) << other.query;
    EXPECT_EQ(Sounds(), ++sounds);
    game.Frames(1);
  }
}

// Built after an area with no offer: no area buttons, the rest works and the
// area queries answer false.
TEST_F(NextStageTest, AnAreaWithoutAnOfferHasNoAreaButtonsAndStillWorks) {
  for (double area : {1.0, -1.0}) {
    SCOPED_TRACE(area);
    const int32_t d = MakeDialog(kObj_modal_next_stage, -10800, area);
    EXPECT_EQ(game.Builtin("array_length", {game.Get(d, "next_index")}).Real(), 0);
    EXPECT_EQ(Builtin(Part(d, "_btn", 3), "object_index"), kObj_btn_screen_illust);
    game.Call(d, "enable_nextstage");
    PressAt(137, 190);
    EXPECT_FALSE(Ask(d, "is_click_left"));
    EXPECT_FALSE(Ask(d, "is_click_center"));
    EXPECT_FALSE(Ask(d, "is_click_right"));
    game.Frames(20);
    EXPECT_TRUE(InPhase(d, "phase_main"));
    game.Call(d, "disable_nextstage");
    game.Frames(20);
    EXPECT_TRUE(Ask(d, "is_disable_nextstage"));
    EXPECT_TRUE(game.Running()) << game.Output();
  }
}

// ---------------------------------------------------------------------------
// Area buttons

TEST_F(NextStageTest, AreaButtonsTakeTheirColourFromTheirStepAndTheirMarkFromTheClearState) {
  game.Builtin("array_set", {game.Get(system, "clear"), 0, 1});
  game.Builtin("array_set", {game.Get(system, "clear"), 2, 0});
  struct Case {
    int32_t object;
    double area;
    bool cleared;
    double away, over;  // colour with the pointer away and over it, once enabled
  } const cases[] = {
      {kObj_btn_game_next_ren1, 0, true, 12632256, 16777215},
      {kObj_btn_game_next_kotone1, 2, false, 12632256, 16777215},  // only stage 1 cleared: no mark
      {kObj_btn_game_next_ren2, 1, false, 4210752, 4210752},
      {kObj_btn_game_next_kotone2, 3, false, 4210752, 4210752},
      {kObj_btn_game_next_stageselect, -1, false, 12632256, 16777215},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.object);
    const int32_t b = game.Create(k.object, 300, 300, 0);
    if (k.area >= 0) {
      EXPECT_EQ(Real(b, "_areaIndex"), k.area);
    } else {
      EXPECT_TRUE(game.Get(b, "_areaIndex").IsUndefined());
    }
    EXPECT_EQ(Truth(b, "_isCleared"), k.cleared);
    const double created = Real(b, "_color");
    game.MouseMove(600, 600);
    game.Frames(1);
    EXPECT_EQ(Real(b, "_color"), created) << "a disabled button keeps its colour";
    game.Call(b, "enable");
    game.Frames(1);
    EXPECT_EQ(Real(b, "_color"), k.away);
    game.MouseMove(310, 310);
    game.Frames(1);
    EXPECT_EQ(Real(b, "_color"), k.over);
    game.Destroy(b);
  }
}

// ---------------------------------------------------------------------------
// o_option_btn: widens while the pointer is over it.

TEST_F(NextStageTest, AnOptionButtonWidensUnderThePointerAndShrinksBack) {
  const int32_t b = game.Create(kObj_btn_return_title, 300, 300, 0);
  game.Call(b, "enable");
  game.MouseMove(600, 600);
  game.Frames(1);
  EXPECT_EQ(Builtin(b, "image_xscale"), 1);
  game.MouseMove(310, 310);
  game.Frames(15);
  EXPECT_NEAR(Builtin(b, "image_xscale"), 1.2, 1e-6);
  EXPECT_EQ(Builtin(b, "image_yscale"), 1);
  game.MouseMove(600, 600);
  game.Frames(5);
  const double shrinking = Builtin(b, "image_xscale");
  EXPECT_LT(shrinking, 1.2);
  game.Frames(15);
  EXPECT_NEAR(Builtin(b, "image_xscale"), 1, 1e-6);
}

}  // namespace
}  // namespace dialogs_next_stage_test
