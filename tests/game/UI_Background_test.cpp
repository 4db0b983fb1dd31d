// The title's backdrop: the colour cycle of common_ui_bg (pauses, changes
// bounded by the runtime's comparisons, the circles recoloured) and the
// pulse of common_ui_bg_circle (grow, hold, shrink, hold), step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/UIFixture.h"

namespace ui_background_test {
namespace {

using gameharness::Value;
using uitest::UITest;

constexpr double kPink1 = 234 + 184 * 256 + 187 * 65536;  // 12302570
constexpr double kBlue1 = 176 + 209 * 256 + 218 * 65536;  // 14340528
constexpr double kPink2 = 225 + 156 * 256 + 160 * 65536;
constexpr double kBlue2 = 156 + 193 * 256 + 205 * 65536;

class BackgroundTest : public UITest {
 protected:
  // A backdrop with the pause and the step, and one circle of its own.
  int32_t Backdrop(double waitMax, double step) {
    const int32_t bg = game.Create(kObj_common_ui_bg, 0, 0, 100);
    game.Call(bg, "initialize", {waitMax, 100, 50, 80, 0, 40, 70, step});
    circle = game.Create(kObj_common_ui_bg_circle, 300, 200, 90);
    game.Call(circle, "initialize", {10, 30, 8, 1, 3});
    return bg;
  }
  void GiveCircles(int32_t bg) { game.Set(bg, "_colorCircle", game.Builtin("array_create", {1, circle})); }

  int32_t circle = -4;
};

TEST_F(BackgroundTest, WithoutItsCirclesTheBackdropNeitherChangesNorDraws) {
  const int32_t bg = Backdrop(2, 0.5);
  EXPECT_EQ(Real(bg, "_currentColor"), kPink1);
  EXPECT_EQ(Real(bg, "_xMake"), 100);
  EXPECT_EQ(Real(bg, "_yMake"), 50);
  game.Frames(40);
  EXPECT_EQ(Real(bg, "_colorChangeWaitFrame"), 2);
  EXPECT_FALSE(Truth(bg, "_isChangeColor"));
  EXPECT_EQ(Real(bg, "_colorMergeValue"), 0);
}

// Pause 300, step 0.01: 301 waiting steps, then 101 change steps applying
// 0, 0.01, ... 1 (the hundredth sum lies within the epsilon of 1, so it does
// not end the change), and back: a period of 804 steps, where comparing the
// sums exactly would give 802.
TEST_F(BackgroundTest, TheColourCyclesThroughPausesOf301AndChangesOf101Steps) {
  const int32_t bg = Backdrop(300, 0.01);
  GiveCircles(bg);
  std::vector<int> changeStarts, changeEnds;
  bool changing = false;
  for (int step = 1; step <= 1106; ++step) {
    game.Frames(1);
    const bool now = Truth(bg, "_isChangeColor");
    if (now && !changing) changeStarts.push_back(step + 1);  // the next step is the first change step
    if (!now && changing) changeEnds.push_back(step);
    changing = now;
    if (step == 302) {
      EXPECT_EQ(Real(bg, "_currentColor"), kPink1) << "the first change step applies merge value 0";
      EXPECT_EQ(Real(circle, "_color"), kPink2);
    }
    if (step == 402) {
      EXPECT_EQ(Real(bg, "_currentColor"), kBlue1) << "the last applies 1";
      EXPECT_EQ(Real(circle, "_color"), kBlue2);
      EXPECT_EQ(Real(bg, "_colorMergeValue"), 1);
      EXPECT_TRUE(Truth(bg, "_isReverse"));
    }
    if (step == 804) {
      EXPECT_EQ(Real(bg, "_currentColor"), kPink1);
      EXPECT_EQ(Real(bg, "_colorMergeValue"), 0);
      EXPECT_FALSE(Truth(bg, "_isReverse"));
    }
  }
  EXPECT_EQ(changeStarts, (std::vector<int>{302, 704, 1106}));
  EXPECT_EQ(changeEnds, (std::vector<int>{402, 804}));
}

// A step that does not land on the bound: the change ends through the
// clamp, its last colours are those of the last value before the bound, and
// the next change's first step applies the exact end.
TEST_F(BackgroundTest, AStepThatMissesTheBoundEndsThroughTheClamp) {
  const int32_t bg = Backdrop(0, 0.3);
  GiveCircles(bg);
  game.Frames(1);  // the pause of 0 lasts one step
  ASSERT_TRUE(Truth(bg, "_isChangeColor"));
  game.Frames(4);  // applies 0, 0.3, 0.6, 0.9; the fourth sum passes 1
  EXPECT_FALSE(Truth(bg, "_isChangeColor"));
  EXPECT_EQ(Real(bg, "_colorMergeValue"), 1);
  EXPECT_EQ(Real(bg, "_currentColor"), game.Builtin("merge_color", {kPink1, kBlue1, 0.3 + 0.3 + 0.3}).Real());
  game.Frames(2);  // the pause, then the first step back
  EXPECT_EQ(Real(bg, "_currentColor"), kBlue1);
}

// A circle of 8 entries started at entry 3 with holds of 3: growth 8 - 3
// steps (its last repeats the largest radius), holds of 4, a shrink of 7,
// then growths of 8.
TEST_F(BackgroundTest, ACirclesPhasesLastNMinusKThenWPlusOneNMinusOneAndN) {
  const int32_t bg = Backdrop(1000, 0.01);
  (void)bg;
  game.Call(circle, "set_anim_index", {3});
  EXPECT_EQ(Real(circle, "_radius"), Entry(circle, "_ease_radius", 3));
  EXPECT_EQ(Real(circle, "phase"), 0);
  std::vector<std::pair<int, int>> runs;  // (phase, steps)
  for (int step = 0; step < 40; ++step) {
    const int phase = int(Real(circle, "phase"));
    if (runs.empty() || runs.back().first != phase) runs.push_back({phase, 0});
    ++runs.back().second;
    game.Frames(1);
    if (phase == 0 && Real(circle, "phase") == 1) {
      EXPECT_EQ(Real(circle, "_radius"), 30) << "the growth's last step repeats the largest radius";
    }
  }
  const std::vector<std::pair<int, int>> want = {{0, 5}, {1, 4}, {2, 7}, {3, 4}, {0, 8}, {1, 4}, {2, 7}};
  ASSERT_GE(runs.size(), want.size());
  const std::vector<std::pair<int, int>> got(runs.begin(), runs.begin() + long(want.size()));
  EXPECT_EQ(got, want);
}

// (On a curve that no cursor method has touched yet, Easing's set_index
// compares with a last index not yet filled in; the circle is first stepped.)
TEST_F(BackgroundTest, SetAnimIndexPastTheEndHoldsAtOnceAndNeedsACurve) {
  Backdrop(1000, 0.01);
  game.Frames(1);
  ASSERT_EQ(Real(circle, "phase"), 0);
  game.Call(circle, "set_anim_index", {50});
  EXPECT_EQ(Real(circle, "_radius"), 30);
  game.Frames(1);
  EXPECT_EQ(Real(circle, "phase"), 1);
  // Not initialised: nothing moves, nothing is drawn.
  const int32_t bare = game.Create(kObj_common_ui_bg_circle, 0, 0, 0);
  game.Call(bare, "set_anim_index", {2});
  EXPECT_TRUE(game.Get(bare, "_radius").IsUndefined());
  // A phase outside 0 to 3 freezes the circle.
  game.Set(circle, "phase", 7);
  const double radius = Real(circle, "_radius");
  game.Frames(10);
  EXPECT_EQ(Real(circle, "_radius"), radius);
  EXPECT_EQ(Real(circle, "phase"), 7);
}

class BackgroundDrawTest : public BackgroundTest {
  bool RecordsDraws() const override { return true; }
};

// The backdrop fills the room in its current colour (only once it has
// circles); a circle is an opaque disc in its colour.
TEST_F(BackgroundDrawTest, TheBackdropFillsTheRoomAndTheCirclesAreDiscsInTheirColours) {
  const int32_t bg = Backdrop(300, 0.01);
  game.ClearDraws();
  game.Frames(1);
  auto colours = [&] {
    std::vector<std::string> seen;
    for (const gameharness::DrawnVertex& v : game.DrawnVertices()) {
      const std::string c = std::to_string(int(v.r * 255 + 0.5)) + "," + std::to_string(int(v.g * 255 + 0.5)) + "," +
                            std::to_string(int(v.b * 255 + 0.5)) + "," + std::to_string(int(v.a * 255 + 0.5));
      if (seen.empty() || seen.back() != c) seen.push_back(c);
    }
    return seen;
  };
  EXPECT_EQ(colours(), (std::vector<std::string>{"128,128,128,255"})) << "only the grey circle";
  GiveCircles(bg);
  game.Call(circle, "set_color", {0x0000FF});
  game.ClearDraws();
  game.Frames(1);
  EXPECT_EQ(colours(), (std::vector<std::string>{"234,184,187,255", "255,0,0,255"}));
  float left = 1e9f, right = -1e9f;
  for (const gameharness::DrawnVertex& v : game.DrawnVertices()) {
    if (v.r == 1.0f && v.g == 0.0f) {
      left = std::min(left, v.x);
      right = std::max(right, v.x);
    }
  }
  EXPECT_NEAR(right - left, 2 * Real(circle, "_radius"), 1.5);
}

}  // namespace
}  // namespace ui_background_test
