// The help pages (ui_help_frame): their orders carried out over the page's
// updating steps, the slide timing, parking, the queries, and a page updated
// before any order; and the help dialog (modal_help): opening on the first
// page, page turns with wrap-around, the dots, and closing.
#include <gtest/gtest.h>

#include <string>

#include "game/Dialogs_Fixture.h"

namespace dialogs_help_test {
namespace {

using dialogstest::DialogTest;

class HelpFrameTest : public DialogTest {
 protected:
  int32_t MakePage() { return game.Create(kObj_ui_help_frame_2, 640, 360, -9999); }
  double X(int32_t page) { return Builtin(page, "x"); }
  double Alpha(int32_t page) { return Builtin(page, "image_alpha"); }
};

TEST_F(HelpFrameTest, ANewPageIsIdleOffItsOrdersAndOneRoomWidthFromTheCentre) {
  const int32_t page = MakePage();
  EXPECT_FALSE(Truth(page, "_isDraw"));
  EXPECT_FALSE(Truth(page, "_isUpdate"));
  EXPECT_EQ(Alpha(page), 0);
  EXPECT_TRUE(PhaseUndefined(page));
  EXPECT_EQ(X(page), 640);
  EXPECT_EQ(Builtin(page, "y"), 360);
  EXPECT_EQ(Real(page, "SCREEN_CENTER"), 640);
  EXPECT_EQ(Real(page, "OUT_SCREEN_LEFT"), -640);
  EXPECT_EQ(Real(page, "OUT_SCREEN_RIGHT"), 1920);
  EXPECT_TRUE(Ask(page, "is_wait_input"));
  EXPECT_FALSE(Ask(page, "is_screen_cg"));
}

// Switched on before any order: no phase runs, the fade still does, and the
// game goes on.
TEST_F(HelpFrameTest, APageEnabledBeforeAnyOrderOnlyFades) {
  const int32_t page = MakePage();
  game.Call(page, "enable");
  game.Frames(3);
  EXPECT_TRUE(game.Running()) << game.Output();
  EXPECT_TRUE(PhaseUndefined(page));
  EXPECT_GT(Alpha(page), 0);
  EXPECT_EQ(X(page), 640);
}

// A slide in from the right: 1920 in its first step, 640 in its thirtieth,
// handed to the main phase in step 32 and waiting for input until then.
TEST_F(HelpFrameTest, ASlideInRunsThirtyValuesAndHandsOverInStep32) {
  const int32_t page = MakePage();
  game.Call(page, "deselect");
  game.Call(page, "enable");
  game.Frames(1);
  EXPECT_EQ(X(page), -640);
  EXPECT_FALSE(Truth(page, "_isUpdate")) << "parked pages switch themselves off";
  game.Call(page, "slidein_at_right");
  EXPECT_TRUE(Truth(page, "_isDraw"));
  double previous = 1921;
  for (int step = 1; step <= 33; ++step) {
    game.Frames(1);
    SCOPED_TRACE("step " + std::to_string(step));
    if (step == 1) {
      EXPECT_EQ(X(page), 1920);
    }
    if (step <= 30) {
      EXPECT_LE(X(page), previous);
      previous = X(page);
    }
    if (step >= 30) {
      EXPECT_EQ(X(page), 640);
    }
    EXPECT_EQ(Ask(page, "is_wait_input"), step <= 31);
    if (step == 32) {
      EXPECT_TRUE(InPhase(page, "phase_setup_main"));
    }
    if (step == 33) {
      EXPECT_TRUE(InPhase(page, "phase_proccess_main"));
    }
  }
}

// Slides out end parked at the left, switched off, whichever side they left by.
TEST_F(HelpFrameTest, ASlideOutParksOnTheLeft) {
  for (const char* order : {"slideout_to_right", "slideout_to_left"}) {
    SCOPED_TRACE(order);
    const int32_t page = MakePage();
    game.Call(page, "select");
    game.Call(page, "enable");
    game.Frames(1);
    game.Call(page, order);
    game.Frames(1);
    EXPECT_EQ(X(page), 640) << "a slide out starts at the centre";
    game.Frames(32);
    EXPECT_EQ(X(page), -640);
    EXPECT_FALSE(Truth(page, "_isUpdate"));
    EXPECT_FALSE(Truth(page, "_isDraw"));
    EXPECT_TRUE(InPhase(page, "phase_proccess_outscreen"));
    game.Destroy(page);
  }
}

// deselect then enable: parked in the next step, with the fade-in one value
// on and then held.
TEST_F(HelpFrameTest, AParkedPageHoldsItsFadeWhereItStopped) {
  const int32_t page = MakePage();
  game.Call(page, "deselect");
  game.Call(page, "enable");
  game.Frames(1);
  const double held = Alpha(page);
  EXPECT_GT(held, 0);
  EXPECT_LT(held, 0.1);
  game.Frames(3);
  EXPECT_EQ(Alpha(page), held);
}

// ---------------------------------------------------------------------------
// modal_help

class HelpTest : public DialogTest {
 protected:
  int32_t Open() {
    const int32_t d = game.Create(kObj_modal_help, 0, 0, -10000);
    game.Call(d, "start");
    return d;
  }
  // Frames until the dialog polls its buttons.
  void UntilInput(int32_t d) {
    for (int i = 0; i < 60 && !InPhase(d, "phase_input_main"); ++i) game.Frames(1);
    ASSERT_TRUE(InPhase(d, "phase_input_main"));
  }
  int32_t Page(int32_t d, int i) { return Part(d, "_frame", i); }
  int32_t Selected(int32_t d) { return static_cast<int32_t>(Real(d, "_selectedFrameIndex")); }
  bool DotOn(int32_t d, int i) { return Truth(Part(d, "_indicator", i), "_isSelected"); }
  void Click(int x, int y) {
    PressAt(x, y);
    game.MouseUp(1);
    game.Frames(1);
  }
  static constexpr int kPrevX = 93, kNextX = 1207, kArrowY = 366, kCloseX = 1162, kCloseY = 700;
};

TEST_F(HelpTest, ANewDialogIsClosedAndIgnoresClicks) {
  const int32_t d = game.Create(kObj_modal_help, 0, 0, -10000);
  EXPECT_TRUE(Ask(d, "is_ended"));
  EXPECT_EQ(Builtin(Part(d, "_fillScreen"), "depth"), -9100);
  EXPECT_EQ(Builtin(Part(d, "_btn", 2), "x"), 1152);
  EXPECT_EQ(Builtin(Part(d, "_indicator", 3), "x"), 534 + 3 * 71);
  EXPECT_EQ(Builtin(Page(d, 0), "depth"), -10001);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Truth(Part(d, "_btn", i), "_isDraw")) << i;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Truth(Part(d, "_indicator", i), "_isDraw")) << i;
  Click(kCloseX, kCloseY);
  EXPECT_EQ(Sounds(), 0);
  EXPECT_TRUE(Ask(d, "is_ended"));
}

TEST_F(HelpTest, PageIndicesWrapBothWays) {
  const int32_t d = game.Create(kObj_modal_help, 0, 0, -10000);
  struct Case {
    int at, next, prev;
  } const cases[] = {{3, 0, 2}, {0, 1, 3}, {1, 2, 0}};
  for (const Case& k : cases) {
    game.Set(d, "_selectedFrameIndex", k.at);
    EXPECT_EQ(game.Call(d, "_get_next_selected_frame_index").Real(), k.next) << k.at;
    EXPECT_EQ(game.Call(d, "_get_prev_selected_frame_index").Real(), k.prev) << k.at;
    EXPECT_EQ(Selected(d), k.at) << "neither changes the page";
  }
}

// The previous arrow on page 0 brings page 3 in from the right (1920 to 640
// over 30 steps); the dot follows one step late; clicks during the opening
// are not read.
TEST_F(HelpTest, TurnsPagesWithTheArrowsAndTheDotsFollowAStepLate) {
  const int32_t d = Open();
  game.Frames(2);
  EXPECT_EQ(Builtin(Page(d, 0), "x"), 640);
  EXPECT_EQ(Builtin(Page(d, 3), "x"), -640);
  Click(kPrevX, kArrowY);  // still opening
  EXPECT_EQ(Selected(d), 0);
  EXPECT_EQ(Sounds(), 0);
  UntilInput(d);

  game.MouseMove(kPrevX, kArrowY);
  game.Frames(1);
  game.MouseDown(1);
  game.Frames(1);  // the click: page 3 is ordered in from the right and, stepping after the
                   // dialog, takes its first slide step in the same frame
  EXPECT_EQ(Selected(d), 3);
  EXPECT_EQ(Sounds(), 1);
  EXPECT_TRUE(DotOn(d, 0)) << "the dots were refreshed before the click was read";
  EXPECT_EQ(Builtin(Page(d, 3), "x"), 1920);
  game.MouseUp(1);
  game.Frames(1);
  EXPECT_TRUE(DotOn(d, 3));
  EXPECT_FALSE(DotOn(d, 0));
  game.Frames(28);  // slide step 30
  EXPECT_EQ(Builtin(Page(d, 3), "x"), 640);
  EXPECT_EQ(Builtin(Page(d, 0), "x"), -640);
  EXPECT_TRUE(Ask(Page(d, 3), "is_wait_input"));
  game.Frames(2);
  EXPECT_TRUE(InPhase(Page(d, 3), "phase_setup_main")) << "handed over in step 32";
  game.Frames(1);
  EXPECT_TRUE(InPhase(Page(d, 3), "phase_proccess_main"));
  EXPECT_FALSE(Truth(Page(d, 0), "_isUpdate")) << "the page sent out parks in step 33";

  Click(kNextX, kArrowY);  // page 3 to page 0, wrapping
  EXPECT_EQ(Selected(d), 0);
}

// Closing while the pages slide; every opening starts again on page 0.
TEST_F(HelpTest, ClosesWhileSlidingAndReopensOnTheFirstPage) {
  const int32_t d = Open();
  UntilInput(d);
  Click(kNextX, kArrowY);
  EXPECT_EQ(Selected(d), 1);
  Click(kCloseX, kCloseY);
  EXPECT_FALSE(Ask(d, "is_ended"));
  for (int i = 0; i < 40 && !Ask(d, "is_ended"); ++i) game.Frames(1);
  EXPECT_TRUE(Ask(d, "is_ended"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Truth(Page(d, i), "_isDraw")) << i;
    EXPECT_FALSE(Truth(Part(d, "_indicator", i), "_isDraw")) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Truth(Part(d, "_btn", i), "_isDraw")) << i;
  EXPECT_TRUE(Truth(Part(d, "_fillScreen"), "_isDraw")) << "the dimmer stays on, clear";
  EXPECT_NEAR(Real(Part(d, "_fillScreen"), "_alpha"), 0, 1e-9);

  game.Call(d, "start");
  game.Frames(2);
  EXPECT_EQ(Selected(d), 0);
  EXPECT_EQ(Builtin(Page(d, 0), "x"), 640);
  EXPECT_EQ(Builtin(Page(d, 1), "x"), -640);
  EXPECT_TRUE(DotOn(d, 0));
  EXPECT_TRUE(game.Running()) << game.Output();
}

}  // namespace
}  // namespace dialogs_help_test
