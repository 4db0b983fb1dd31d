// The mouse-aware widgets with injected mouse input: hover and button
// queries and the click (with its sound), the check button, the radio group
// and the slider bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/UIFixture.h"

namespace ui_controls_test {
namespace {

using gameharness::Value;
using uitest::UITest;

class ControlsTest : public UITest {
 protected:
  // One frame with the pointer at (x, y).
  void PointAt(int x, int y) {
    game.MouseMove(x, y);
    game.Frames(1);
  }
};

// ---------------------------------------------------------------------------
// base_usercontrols and uc_button

TEST_F(ControlsTest, HoverIsThePointerOnTheControlsOwnBox) {
  const int32_t first = Make(uitest::kButton, 200, 100);
  const int w = int(Real(first, "sprite_width")), h = int(Real(first, "sprite_height"));
  const int32_t second = Make(uitest::kButton, 200 + w / 2, 100 + h / 2);
  struct Case {
    int x, y;
    bool onFirst, onSecond;
  } const cases[] = {
      {200, 100, true, false},                  // the top-left pixel belongs to it
      {200 + w - 1, 100 + h - 1, true, true},   // so does the bottom-right one, inside the second
      {200 + w, 100 + h / 2, false, true},      // just past the first's right edge
      {199, 100 + h / 2, false, false},
      {200 + w / 2 + 2, 100 + h / 2 + 2, true, true},  // where they overlap each looks at itself
      {200 + w / 4, 100 + h, false, false},     // just below the first, left of the second
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + ", " + std::to_string(k.y));
    PointAt(k.x, k.y);
    EXPECT_EQ(Ask(first, "is_hover"), k.onFirst);
    EXPECT_EQ(Ask(second, "is_hover"), k.onSecond);
  }
}

// Frame by frame: pressed only in the frame the button went down over the
// control, held while it stays down over it, released in the frame it went
// up. Pressing outside and moving on never counts as a press.
TEST_F(ControlsTest, APressCountsOnlyInItsFrameAndOnlyOverTheControl) {
  const int32_t button = Make(uitest::kButton, 200, 100);
  enum Input { kMoveIn, kMoveOut, kDown, kUp, kNothing };
  struct Frame {
    std::vector<Input> inputs;
    bool pressed, press, released;
  } const frames[] = {
      {{kMoveIn}, false, false, false},
      {{kDown}, true, true, false},
      {{kNothing}, false, true, false},  // held: no second press
      {{kUp}, false, false, true},
      {{kMoveOut, kDown}, false, false, false},  // pressed outside
      {{kMoveIn}, false, true, false},           // slid in holding: held, never pressed
      {{kNothing}, false, true, false},
      {{kMoveOut, kUp}, false, false, false},    // released outside
      {{kDown}, false, false, false},
  };
  const int in = int(Real(button, "x")) + 10, at = int(Real(button, "y")) + 10;
  int step = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(++step));
    for (Input i : f.inputs) {
      switch (i) {
        case kMoveIn: game.MouseMove(in, at); break;
        case kMoveOut: game.MouseMove(600, 600); break;
        case kDown: game.MouseDown(1); break;
        case kUp: game.MouseUp(1); break;
        case kNothing: break;
      }
    }
    game.Frames(1);
    EXPECT_EQ(Ask(button, "is_pressed", {1}), f.pressed);
    EXPECT_EQ(Ask(button, "is_press", {1}), f.press);
    EXPECT_EQ(Ask(button, "is_released", {1}), f.released);
    EXPECT_FALSE(Ask(button, "is_pressed", {2})) << "the right button never went down";
  }
}

// is_click plays the click (sound 6) once, in the frame of the press, and
// only when it answers true; a disabled button still answers and clicks.
TEST_F(ControlsTest, AClickPlaysTheClickSoundOnceEvenOnADisabledButton) {
  const int32_t button = Make(uitest::kButton, 200, 100);
  game.Call(button, "disable");
  PointAt(210, 110);
  EXPECT_FALSE(Ask(button, "is_click"));
  EXPECT_EQ(Sounds(), 0);
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_TRUE(Ask(button, "is_click"));
  EXPECT_EQ(Sounds(), 1);
  EXPECT_EQ(Real(system, "lastSound"), kSnd_click);
  game.Frames(1);
  EXPECT_FALSE(Ask(button, "is_click"));
  EXPECT_EQ(Sounds(), 1);
  // A press outside plays nothing.
  game.MouseUp(1);
  PointAt(700, 500);
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_FALSE(Ask(button, "is_click"));
  EXPECT_EQ(Sounds(), 1);
}

// ---------------------------------------------------------------------------
// uc_check_button

TEST_F(ControlsTest, ACheckButtonStartsUncheckedAndIdleAndTurnsOnAndOff) {
  const int32_t check = Make(uitest::kCheck, 100, 100);
  EXPECT_FALSE(Ask(check, "is_checked"));
  EXPECT_FALSE(Ask(check, "is_update"));
  EXPECT_FALSE(Ask(check, "is_draw"));
  game.Call(check, "turn_on");
  EXPECT_TRUE(Ask(check, "is_checked"));
  game.Call(check, "turn_off");
  EXPECT_FALSE(Ask(check, "is_checked"));
  // Its Step runs the fades once enabled.
  game.Call(check, "setup_fadein", {5, 0});
  game.Call(check, "fadein_start");
  game.Frames(2);
  EXPECT_EQ(Real(check, "image_alpha"), 0);
  game.Call(check, "enable");
  game.Frames(5);
  EXPECT_EQ(Real(check, "image_alpha"), 1);
  EXPECT_TRUE(Ask(check, "is_ended_fadein"));
}

class ControlsDrawTest : public ControlsTest {
  bool RecordsDraws() const override { return true; }
};

// The mark of the selected state: an enabled, unchecked button shows
// nothing; checked, it shows its image at the alpha its fade has reached.
TEST_F(ControlsDrawTest, ACheckButtonIsDrawnOnlyWhileChecked) {
  const int32_t check = Make(uitest::kCheck, 100, 100);
  game.Call(check, "setup_fadein", {5, 0});
  game.Call(check, "fadein_start");
  game.Call(check, "enable");
  game.ClearDraws();
  game.Frames(2);
  EXPECT_TRUE(game.DrawnQuads().empty());
  game.Call(check, "turn_on");
  game.ClearDraws();
  game.Frames(1);
  const std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].left, 100.0f);
  EXPECT_NEAR(quads[0].a, Real(check, "image_alpha"), 1.0 / 255);
  EXPECT_LT(quads[0].a, 1.0f);
}

// ---------------------------------------------------------------------------
// uc_radio_button

class RadioTest : public ControlsTest {
 protected:
  // A group at depth -20 with three check buttons 60 pixels apart, enabled
  // with its buttons.
  int32_t Group(int count = 3) {
    const int32_t group = game.Create(kObj_uc_radio_button, 0, 0, -20);
    for (int i = 0; i < count; ++i) game.Call(group, "add_button", {int(game.TestObject(uitest::kCheck)), 100 + 60 * i, 300});
    game.Call(group, "enable");
    game.Call(group, "enable_btn");
    return group;
  }
  int32_t Button(int32_t group, int i) {
    return int32_t(game.Builtin("array_get", {game.Get(group, "_btn"), i}).Real());
  }
  std::string Checks(int32_t group, int count = 3) {
    std::string out;
    for (int i = 0; i < count; ++i) out += Ask(Button(group, i), "is_checked") ? '1' : '0';
    return out;
  }
  void ClickAt(int x, int y) {
    game.MouseMove(x, y);
    game.MouseDown(1);
    game.Frames(1);
    game.MouseUp(1);
    game.Frames(1);
  }
};

TEST_F(RadioTest, AGroupWithoutButtonsIsHarmless) {
  const int32_t group = game.Create(kObj_uc_radio_button, 0, 0, 0);
  EXPECT_FALSE(game.Get(group, "_btn").IsReal());
  for (const char* call : {"start_fadein", "start_fadeout", "enable_btn", "disable_btn"}) game.Call(group, call);
  game.Call(group, "setup_btn_fadein", {10, 0});
  game.Call(group, "enable");
  game.Frames(2);
  EXPECT_TRUE(game.Call(group, "get_selected_index").IsUndefined());
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

TEST_F(RadioTest, ButtonsAreMadeAtTheGroupsDepthUncheckedAndIdle) {
  const int32_t group = game.Create(kObj_uc_radio_button, 0, 0, -20);
  game.Call(group, "add_button", {int(game.TestObject(uitest::kCheck)), 100, 300});
  game.Call(group, "add_button", {int(game.TestObject(uitest::kCheck)), 160, 300});
  EXPECT_EQ(game.Builtin("array_length", {game.Get(group, "_btn")}).Real(), 2);
  for (int i = 0; i < 2; ++i) {
    const int32_t b = Button(group, i);
    EXPECT_EQ(Real(b, "depth"), -20);
    EXPECT_EQ(Real(b, "x"), 100 + 60 * i);
    EXPECT_FALSE(Ask(b, "is_checked"));
    EXPECT_FALSE(Ask(b, "is_update"));
  }
  // The group's fades and switches reach every button.
  game.Call(group, "setup_btn_fadein", {4, 0});
  game.Call(group, "setup_btn_fadeout", {4, 0});
  game.Call(group, "start_fadein");
  game.Call(group, "enable_btn");
  game.Frames(4);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Real(Button(group, i), "image_alpha"), 1);
  game.Call(group, "start_fadeout");
  game.Frames(4);
  game.Call(group, "disable_btn");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Real(Button(group, i), "image_alpha"), 0);
    EXPECT_FALSE(Ask(Button(group, i), "is_draw"));
  }
}

// Clicks on a group of three, starting with the second selected.
TEST_F(RadioTest, AClickSelectsAnUncheckedButtonAndAClickOnTheCheckedOneChangesNothing) {
  const int32_t group = Group();
  game.Call(group, "set_selected_index", {1});
  ASSERT_EQ(Checks(group), "010");
  struct Case {
    int x;
    const char* checks;
    double selected;
  } const cases[] = {
      {110, "100", 0},  // the first: selected in the same step
      {110, "100", 0},  // again: the click plays, nothing changes
      {230, "001", 2},
      {500, "001", 2},  // between buttons
  };
  int sounds = Sounds();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    game.MouseMove(k.x, 310);
    game.MouseDown(1);
    game.Frames(1);
    EXPECT_EQ(Checks(group), k.checks);
    EXPECT_EQ(game.Call(group, "get_selected_index").Real(), k.selected);
    if (k.x != 500) ++sounds;
    EXPECT_EQ(Sounds(), sounds);
    game.MouseUp(1);
    game.Frames(1);
  }
}

// Where two buttons overlap only the one added first is asked: it is
// selected when unchecked, and when checked nothing changes.
TEST_F(RadioTest, OverlappingButtonsActOnlyOnTheFirstAdded) {
  const int32_t group = game.Create(kObj_uc_radio_button, 0, 0, 0);
  game.Call(group, "add_button", {int(game.TestObject(uitest::kCheck)), 100, 300});
  game.Call(group, "add_button", {int(game.TestObject(uitest::kCheck)), 120, 300});
  game.Call(group, "enable");
  ClickAt(130, 310);
  EXPECT_EQ(Checks(group, 2), "10");
  EXPECT_EQ(Sounds(), 1);
  ClickAt(130, 310);
  EXPECT_EQ(Checks(group, 2), "10");
  EXPECT_EQ(Sounds(), 2) << "the second button is not asked, so it does not click";
}

TEST_F(RadioTest, AnIndexOfNoButtonUnchecksThemAllAndIsKept) {
  const int32_t group = Group();
  game.Call(group, "set_selected_index", {2});
  EXPECT_EQ(Checks(group), "001");
  game.Call(group, "set_selected_index", {7});
  EXPECT_EQ(Checks(group), "000");
  EXPECT_EQ(game.Call(group, "get_selected_index").Real(), 7);
}

TEST_F(RadioTest, ADisabledGroupIgnoresClicksOnItsEnabledButtons) {
  const int32_t group = Group();
  game.Call(group, "set_selected_index", {0});
  game.Call(group, "disable");
  ClickAt(170, 310);
  EXPECT_EQ(Checks(group), "100");
  EXPECT_EQ(Sounds(), 0) << "nobody asked the buttons";
  game.Call(group, "enable_update");
  ClickAt(170, 310);
  EXPECT_EQ(Checks(group), "010");
}

// ---------------------------------------------------------------------------
// uc_bar

class BarTest : public ControlsTest {
 protected:
  // A bar at (400, 300) with the bounds and the value, enabled.
  int32_t Bar(double max, double min, double value) {
    const int32_t bar = Make(uitest::kBar, 400, 300);
    game.Call(bar, "setup_bar", {max, min});
    game.Call(bar, "set_value", {value});
    game.Call(bar, "enable");
    return bar;
  }
};

TEST_F(BarTest, SetValueClampsToTheBoundsOnceTheyAreSet) {
  const int32_t bar = Make(uitest::kBar, 400, 300);
  game.Call(bar, "set_value", {250});
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 250) << "no bounds yet: stored as given";
  game.Call(bar, "setup_bar", {100, 20});
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 250) << "setup_bar leaves the value";
  struct Case {
    double in, out;
  } const cases[] = {{150, 100}, {-3, 20}, {57.25, 57.25}, {100, 100}, {20, 20}};
  for (const Case& k : cases) {
    game.Call(bar, "set_value", {k.in});
    EXPECT_EQ(game.Call(bar, "get_value").Real(), k.out) << k.in;
  }
}

// One notch per case with the pointer over the bar (or not): 5 % of the
// maximum, clamped; up wins when both turn in one step.
TEST_F(BarTest, TheWheelStepsFivePercentOfTheMaximumOverTheBarOnly) {
  struct Case {
    const char* what;
    double max, min, value;
    std::vector<int> notches;
    bool over;
    double out;
  } const cases[] = {
      {"up", 100, 0, 50, {1}, true, 55},
      {"up to the top", 100, 0, 97, {1}, true, 100},
      {"down to the bottom", 100, 0, 3, {-1}, true, 0},
      {"off the bar", 100, 0, 50, {1}, false, 50},
      {"up and down in one step", 100, 0, 50, {-1, 1}, true, 55},
      {"the step of a bar from 20", 100, 20, 50, {-1}, true, 45},
      {"an unrounded value stays unrounded", 100, 0, 0.57 * 100, {-1}, true, 0.57 * 100 - 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t bar = Bar(k.max, k.min, k.value);
    game.MouseMove(k.over ? 500 : 500, k.over ? 310 : 200);
    for (int n : k.notches) game.Wheel(n);
    game.Frames(1);
    EXPECT_EQ(game.Call(bar, "get_value").Real(), k.out);
    game.Destroy(bar);
  }
}

// Holding the left button: over the bar the value follows the pointer from
// 0 at the left edge to the maximum at the right (then clamped); just past
// either end (1 to 3 pixels right, 1 to 7 left, strictly inside the bar's
// height) the maximum or minimum; the zones' borders are neither.
TEST_F(BarTest, HoldingTheButtonDragsOrHitsTheEndZones) {
  const int32_t probe = Bar(100, 0, 0);
  const int w = int(Real(probe, "sprite_width")), h = int(Real(probe, "sprite_height"));
  game.Destroy(probe);
  const int x = 400, y = 300, right = x + w;
  struct Case {
    const char* what;
    double min;
    int px, py;
    double out;
  } const cases[] = {
      {"a quarter across", 0, x + w / 4, y + h / 2, 25},
      {"the left edge", 0, x, y + h / 2, 0},
      {"the left fifth of a bar from 20", 20, x + w / 10, y + h / 2, 20},
      {"1 px right", 0, right + 1, y + h / 2, 100},
      {"3 px right", 0, right + 3, y + 1, 100},
      {"1 px left", 0, x - 1, y + h / 2, 0},
      {"7 px left", 0, x - 7, y + h - 1, 0},
      {"7 px left, bar from 20", 20, x - 7, y + h / 2, 20},
      {"the right border", 0, right, y + h / 2, 50},
      {"4 px right", 0, right + 4, y + h / 2, 50},
      {"8 px left", 0, x - 8, y + h / 2, 50},
      {"right zone at the top border", 0, right + 2, y, 50},
      {"right zone at the bottom border", 0, right + 2, y + h, 50},
      {"left zone at the top border", 0, x - 4, y, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t bar = Bar(100, k.min, 50);
    game.MouseMove(k.px, k.py);
    game.MouseDown(1);
    game.Frames(1);
    EXPECT_EQ(game.Call(bar, "get_value").Real(), k.out);
    game.MouseUp(1);
    game.Frames(1);
    game.Destroy(bar);
  }
}

TEST_F(BarTest, TheValueFollowsThePointerWhileTheButtonStaysDownAndOnlyWhileEnabled) {
  const int32_t bar = Bar(100, 0, 50);
  const int w = int(Real(bar, "sprite_width"));
  game.MouseMove(400 + w / 4, 310);
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 25);
  game.MouseMove(400 + w * 3 / 4, 310);
  game.Frames(1);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 75);
  game.Call(bar, "disable");
  game.MouseMove(400 + w / 2, 310);
  game.Frames(1);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 75);
}

}  // namespace
}  // namespace ui_controls_test
