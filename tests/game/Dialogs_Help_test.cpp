// The help pages (ui_help_frame): their orders carried out over the page's
// updating steps, the slide timing, parking, the queries, and a page updated
// before any order.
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

}  // namespace
}  // namespace dialogs_help_test
