// The scenes' faders and the gallery's controls (the help dialog's buttons,
// page dots and dimmer) in the game, with injected mouse input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/UIFixture.h"

namespace scenes_gallery_test {
namespace {

using uitest::UITest;

constexpr double kPi = 3.14159265358979323846;

class ScenesGalleryTest : public UITest {
 protected:
  void PointAt(int x, int y) {
    game.MouseMove(x, y);
    game.Frames(1);
  }
  double XScale(int32_t id) { return Real(id, "image_xscale"); }
  double YScale(int32_t id) { return Real(id, "image_yscale"); }
};

// ---------------------------------------------------------------------------
// Faders

// Each fader: on from its Create at alpha 0; its fade-in reaches the peak
// after n - 1 steps and ends on the n-th; its fade-out jumps to the peak at
// once and ends at exactly 0. The second value shows the ease kind: in-sine
// 1 - cos(pi / 2n), in-out sine (1 - cos(pi / n)) / 2.
TEST_F(ScenesGalleryTest, FadersFadeToTheirPeakOverTheirOwnLengths) {
  struct Case {
    int32_t object;
    double peak;
    int in, out;
    bool inOutSine;
  } const cases[] = {
      {kObj_o_intro_fill_screen, 1, 90, 60, false},  {kObj_o_title_fill_screen, 1, 30, 60, false},
      {kObj_fill_stageselect_back, 1, 30, 60, false}, {kObj_fill_stageselect_front, 1, 15, 60, false},
      {kObj_ui_gallery_prof_fill_screen, 0.75, 10, 10, true},
  };
  auto second = [](const Case& k, int n) {
    const double f = k.inOutSine ? (1 - std::cos(kPi / n)) / 2 : 1 - std::cos(kPi / (2 * n));
    return k.peak * f;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("object " + std::to_string(k.object));
    const int32_t fader = game.Create(k.object, 0, 0);
    EXPECT_TRUE(Ask(fader, "is_update"));
    EXPECT_TRUE(Ask(fader, "is_draw"));
    EXPECT_EQ(Real(fader, "_alpha"), 0);
    EXPECT_EQ(Real(fader, "_color"), 0);

    game.Call(fader, "fadein_start");
    game.Frames(1);
    EXPECT_NEAR(Real(fader, "_alpha"), second(k, k.in), 1e-6);
    game.Frames(k.in - 2);
    EXPECT_EQ(Real(fader, "_alpha"), k.peak);
    EXPECT_FALSE(Ask(fader, "is_ended_fadein"));
    game.Frames(1);
    EXPECT_TRUE(Ask(fader, "is_ended_fadein"));
    EXPECT_FALSE(Truth(fader, "_isFadeIn"));

    game.Call(fader, "fadeout_start");
    EXPECT_EQ(Real(fader, "_alpha"), k.peak) << "the fade-out starts from the peak at once";
    game.Frames(1);
    EXPECT_NEAR(Real(fader, "_alpha"), k.peak - second(k, k.out), 1e-6);
    game.Frames(k.out - 1);
    EXPECT_EQ(Real(fader, "_alpha"), 0);
    EXPECT_TRUE(Ask(fader, "is_ended_fadeout"));
    game.Destroy(fader);
  }
}

// A disabled fader keeps its alpha and its fade's place; enabled again it
// goes on from there. A fade started again without a reset ends at once.
TEST_F(ScenesGalleryTest, ADisabledFaderFreezesAndAnUnrewoundFadeEndsAtOnce) {
  const int32_t fader = game.Create(kObj_o_title_fill_screen, 0, 0);
  game.Call(fader, "fadein_start");
  game.Frames(10);
  const double reached = Real(fader, "_alpha");
  game.Call(fader, "disable");
  game.Frames(5);
  EXPECT_EQ(Real(fader, "_alpha"), reached);
  game.Call(fader, "enable");
  game.Frames(19);
  EXPECT_FALSE(Ask(fader, "is_ended_fadein"));
  game.Frames(1);
  EXPECT_TRUE(Ask(fader, "is_ended_fadein"));

  game.Call(fader, "fadein_start");
  EXPECT_EQ(Real(fader, "_alpha"), 1);
  game.Frames(1);
  EXPECT_FALSE(Truth(fader, "_isFadeIn"));
}

// ---------------------------------------------------------------------------
// Hover growth of the back button, the arrows, the dot and the scenes'
// buttons

TEST_F(ScenesGalleryTest, ControlsGrowOnceThePointerHasLeftAndComeBack) {
  struct Case {
    int32_t object;
    double xTop, yTop;
    bool shown;  // shown by its own Create
  } const cases[] = {
      {kObj_btn_back, 1.1, 1.05, true},
      {kObj_btn_gallery_arrow, 1.1, 1.2, true},
      {kObj_btn_gallery_arrow_left, 1.1, 1.2, true},
      {kObj_btn_gallery_arrow_right, 1.1, 1.2, true},
      {kObj_ui_gallery_indicator, 1.15, 1.15, true},
      {kObj_btn_stageselect_help, 1.1, 1.05, true},  // the stage select's lower buttons
      {kObj_o_title_btn_option, 1.2, 1.1, false},     // the title's menu buttons
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("object " + std::to_string(k.object));
    game.MouseMove(204, 204);
    game.Frames(1);
    const int32_t control = game.Create(k.object, 200, 200);
    EXPECT_EQ(Ask(control, "is_update"), k.shown);
    if (!k.shown) game.Call(control, "enable");

    // Resting under the pointer from the start: no grow.
    PointAt(204, 204);
    EXPECT_TRUE(Ask(control, "is_hover"));
    EXPECT_FALSE(Truth(control, "_isScaleChange"));
    EXPECT_EQ(XScale(control), 1);

    // Away: a shrink that ends at once at the resting size.
    PointAt(600, 600);
    EXPECT_TRUE(Truth(control, "_isReverse"));
    EXPECT_FALSE(Truth(control, "_isScaleChange"));
    EXPECT_EQ(XScale(control), 1);

    // Back: the grow shows its second value at once, its top on the 14th
    // step and ends on the 15th.
    PointAt(204, 204);
    EXPECT_FLOAT_EQ(XScale(control), Entry(control, "_xScale", 1));
    EXPECT_FLOAT_EQ(YScale(control), Entry(control, "_yScale", 1));
    game.Frames(12);
    EXPECT_NE(XScale(control), k.xTop);
    game.Frames(1);
    EXPECT_FLOAT_EQ(XScale(control), k.xTop);
    EXPECT_FLOAT_EQ(YScale(control), k.yTop);
    EXPECT_TRUE(Truth(control, "_isScaleChange"));
    game.Frames(1);
    EXPECT_FALSE(Truth(control, "_isScaleChange"));

    // Leaving mid-grow shrinks from the value reached, one value a step.
    PointAt(600, 600);
    PointAt(204, 204);
    game.Frames(4);  // five steps of the grow: the cursor on value 5
    PointAt(600, 600);
    EXPECT_FLOAT_EQ(XScale(control), Entry(control, "_xScale", 4));
    game.Frames(3);
    EXPECT_FLOAT_EQ(XScale(control), Entry(control, "_xScale", 1));
    game.Frames(1);
    EXPECT_EQ(XScale(control), 1);
    EXPECT_TRUE(Ask(control, "is_ended_scale"));

    // Disabled it neither grows nor shrinks; enabled it takes up the grow.
    PointAt(204, 204);
    game.Call(control, "disable");
    game.Frames(5);
    EXPECT_FLOAT_EQ(XScale(control), Entry(control, "_xScale", 1));
    game.Call(control, "enable");
    game.Frames(1);
    EXPECT_FLOAT_EQ(XScale(control), Entry(control, "_xScale", 2));
    game.Destroy(control);
  }
}

// ---------------------------------------------------------------------------
// Fades and clicks

// n-value fade-ins: alpha 0 at the start, 1 on the (n-1)th step, ended on
// the n-th. btn_back has no fade-out: it ends at once and leaves the alpha.
TEST_F(ScenesGalleryTest, FadesOfTheControls) {
  struct Case {
    int32_t object;
    int in;
    bool fadesOut;
  } const cases[] = {
      {kObj_btn_back, 30, false},
      {kObj_btn_gallery_arrow_left, 10, true},
      {kObj_ui_gallery_indicator, 10, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("object " + std::to_string(k.object));
    const int32_t control = game.Create(k.object, 900, 500);
    EXPECT_EQ(Ask(control, "is_ended_fadeout"), !k.fadesOut);
    game.Call(control, "fadein_reset");
    game.Call(control, "fadein_start");
    EXPECT_EQ(Real(control, "image_alpha"), 0);
    game.Frames(k.in - 1);
    EXPECT_EQ(Real(control, "image_alpha"), 1);
    EXPECT_FALSE(Ask(control, "is_ended_fadein"));
    game.Frames(1);
    EXPECT_TRUE(Ask(control, "is_ended_fadein"));

    game.Call(control, "fadeout_reset");
    game.Call(control, "fadeout_start");
    EXPECT_EQ(Real(control, "image_alpha"), 1) << "a fade-out changes the alpha from its first step";
    game.Frames(1);
    EXPECT_EQ(Ask(control, "is_ended_fadeout"), !k.fadesOut);
    EXPECT_EQ(Real(control, "image_alpha") < 1, k.fadesOut);
    game.Frames(9);
    EXPECT_TRUE(Ask(control, "is_ended_fadeout"));
    EXPECT_EQ(Real(control, "image_alpha"), k.fadesOut ? 0 : 1);
    EXPECT_TRUE(Ask(control, "is_draw")) << "still drawn until its owner disables it";
    game.Destroy(control);
  }
}

// The buttons (the arrows' children included) click with the button sound,
// each only under the pointer.
TEST_F(ScenesGalleryTest, ButtonsClickWithTheirSound) {
  const int32_t back = game.Create(kObj_btn_back, 100, 100);
  const int32_t right = game.Create(kObj_btn_gallery_arrow_right, 300, 100);
  PointAt(110, 110);
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_FALSE(Ask(right, "is_click"));
  EXPECT_TRUE(Ask(back, "is_click"));
  EXPECT_EQ(Sounds(), 1);
  EXPECT_EQ(Real(system, "lastSound"), kSnd_click);
  game.MouseUp(1);
  PointAt(310, 110);
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_TRUE(Ask(right, "is_click"));
  EXPECT_EQ(Sounds(), 2);
}

// ---------------------------------------------------------------------------
// Page dots and the unlock window

// The help dialog's way: every step one dot selected, the others cleared.
TEST_F(ScenesGalleryTest, ExactlyOneDotIsMarked) {
  int32_t dots[4];
  for (int i = 0; i < 4; ++i) dots[i] = game.Create(kObj_ui_gallery_indicator, 534 + 71 * i, 685);
  for (int page : {0, 3, 1}) {
    SCOPED_TRACE("page " + std::to_string(page));
    for (int i = 0; i < 4; ++i) game.Call(dots[i], i == page ? "select" : "deselect");
    game.Frames(1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Ask(dots[i], "is_selected"), i == page);
      EXPECT_EQ(game.Get(dots[i], "_isSelected").IsBool(), true);
    }
  }
}

TEST_F(ScenesGalleryTest, TheUnlockWindowWaitsForItsOwner) {
  const int32_t window = game.Create(kObj_ui_unlock_main, 200, 200);
  game.Frames(3);
  EXPECT_FALSE(Ask(window, "is_update"));
  EXPECT_FALSE(Ask(window, "is_draw"));
  EXPECT_TRUE(game.Get(window, "_fadeIn").IsUndefined());

  game.Call(window, "setup_fadein", {5, 0});
  game.Call(window, "setup_fadeout", {5, 0});
  game.Call(window, "enable");
  game.Call(window, "fadein_start");
  game.Frames(5);
  EXPECT_EQ(Real(window, "image_alpha"), 1);
  EXPECT_TRUE(Ask(window, "is_ended_fadein"));
  game.Call(window, "fadeout_start");
  game.Frames(5);
  EXPECT_EQ(Real(window, "image_alpha"), 0);
  EXPECT_TRUE(Ask(window, "is_ended_fadeout"));
}

}  // namespace
}  // namespace scenes_gallery_test
