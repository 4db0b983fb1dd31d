// The option dialog: its parts for the display's width, the stored settings
// loaded when it opens (rounded to whole per cent; a resolution beyond the
// display's rows clamped), the main phase's live settings, the one save per
// closing, and the volume bars' input.
#include <gtest/gtest.h>

#include <string>

#include "game/Dialogs_Fixture.h"

namespace dialogs_option_test {
namespace {

using dialogstest::DialogTest;

class OptionTest : public DialogTest {
 protected:
  int32_t MakeOption(int width = 1920, double depth = -7100) {
    SetDisplayWidth(width);
    return MakeDialog(kObj_modal_option, depth);
  }
  int32_t Member(int32_t d, const char* name) { return Part(d, name); }
  // The text a text part draws.
  std::string Text(int32_t d, const char* name) { return Unquote(game.Get(Member(d, name), "_text").Text()); }
  static std::string Unquote(const std::string& s) {
    return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
  }
  double Sys(const char* name) { return Real(system, name); }
  int ArrayLength(int32_t id, const char* name) {
    return static_cast<int>(game.Builtin("array_length", {game.Get(id, name)}).Real());
  }
};

TEST_F(OptionTest, OffersTheResolutionsTheDisplayCanTake) {
  struct Case {
    int width, rows;
  } const cases[] = {{1599, 1}, {1600, 2}, {1920, 3}, {2559, 3}, {3840, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    const int32_t d = MakeOption(k.width);
    EXPECT_EQ(ArrayLength(d, "contextResolution"), k.rows);
    EXPECT_EQ(ArrayLength(Member(d, "rBtnResolution"), "_btn"), k.rows) << "label i and button i exist together";
    EXPECT_EQ(ArrayLength(d, "contextScreenMode"), 2);
    // The window's picture rings the rows offered and no others.
    EXPECT_EQ(Real(Member(d, "imgWindow"), "_animationIndex"), k.rows - 1);
  }
}

TEST_F(OptionTest, PlacesItsPartsInFrontOfItself) {
  const int32_t d = MakeOption(3840, -7100);
  struct Expect {
    const char* member;
    int32_t object;
    double x, y, depth;
  } const parts[] = {
      {"fillScreen", kObj_o_option_fill_screen, 0, 0, -7100},
      {"titleMain", kObj_ui_text_option_title_main, 554, 103, -7150},
      {"titleMaster", kObj_ui_text_option_title_master, 347, 184, -7150},
      {"valueSSE", kObj_ui_text_option_value_sse, 883, 287, -7150},
      {"barMaster", kObj_bar_option_vol_master, 460, 189, -7150},
      {"barSSE", kObj_bar_option_vol_sse, 460, 291, -7150},
      {"rBtnResolution", kObj_uc_radio_button, 0, 0, -7140},
      {"imgWindow", kObj_o_option_main, 232, 71, -7110},
  };
  for (const Expect& p : parts) {
    SCOPED_TRACE(p.member);
    const int32_t id = Member(d, p.member);
    EXPECT_EQ(Builtin(id, "object_index"), p.object);
    EXPECT_EQ(Builtin(id, "x"), p.x);
    EXPECT_EQ(Builtin(id, "y"), p.y);
    EXPECT_EQ(Builtin(id, "depth"), p.depth);
    EXPECT_FALSE(Truth(id, "_isDraw"));
  }
  const int32_t last = static_cast<int32_t>(Element(d, "contextResolution", 4).Real());
  EXPECT_EQ(Builtin(last, "object_index"), kObj_ui_text_option_context_2160p);
  EXPECT_EQ(Builtin(last, "y"), 533);
  const int32_t button = static_cast<int32_t>(Element(Member(d, "rBtnResolution"), "_btn", 3).Real());
  EXPECT_EQ(Builtin(button, "x"), 738);
  EXPECT_EQ(Builtin(button, "depth"), -7140);
  EXPECT_EQ(Text(d, "titleMain"), "オプション");
  EXPECT_EQ(Real(Member(d, "titleMain"), "_widthBorder"), 3);
  EXPECT_EQ(Real(Member(d, "titleMaster"), "_widthBorder"), 2);
  EXPECT_EQ(Real(last, "_widthBorder"), 1);
}

// The values read "80" until the main phase, 11 steps after its setup,
// writes them with "%"; every main step pushes the volumes, and the window
// settings only once per new dialog.
TEST_F(OptionTest, TheMainPhaseAppliesTheSettingsLive) {
  const int32_t d = MakeOption();
  game.Call(d, "enable_option");
  game.Frames(1);  // phase_setup_fadein
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein"));
  game.Frames(9);
  EXPECT_EQ(Text(d, "valueMaster"), "80");
  EXPECT_EQ(Sys("volumeSets"), 0);
  game.Frames(1);
  EXPECT_TRUE(InPhase(d, "phase_main"));
  game.Frames(1);
  EXPECT_EQ(Text(d, "valueMaster"), "80%");
  EXPECT_EQ(Text(d, "valueSSE"), "80%");
  EXPECT_EQ(Sys("volumeSets"), 3);
  EXPECT_EQ(Sys("bgmChanges"), 1);
  EXPECT_EQ(Sys("modeSets"), 1);
  EXPECT_EQ(Sys("resolutionSets"), 1);
  game.Frames(3);
  EXPECT_EQ(Sys("volumeSets"), 12);
  EXPECT_EQ(Sys("modeSets"), 1);
  EXPECT_EQ(Sys("resolutionSets"), 1);

  // Choosing the borderless mode applies it once.
  PressAt(514 + 238, 364 + 10);
  game.Frames(2);
  EXPECT_EQ(Sys("screenMode"), 1);
  EXPECT_EQ(Sys("modeSets"), 2);

  // Closing saves once, before anything starts fading out, and the dialog
  // sleeps in the tenth step after that.
  game.Builtin("variable_instance_set", {system, "probe", Member(d, "imgWindow")});
  game.Call(d, "disable_option");
  game.Frames(1);
  EXPECT_EQ(Sys("saves"), 1);
  EXPECT_FALSE(game.Get(system, "fadingAtSave").Truth());
  game.Frames(9);
  EXPECT_FALSE(PhaseUndefined(d));
  game.Frames(1);
  EXPECT_TRUE(PhaseUndefined(d));
  EXPECT_EQ(Sys("saves"), 1);
  EXPECT_FALSE(Truth(Member(d, "barMaster"), "_isDraw"));

  // Opened again with nothing changed: no window settings are applied.
  game.Call(d, "enable_option");
  game.Frames(15);
  EXPECT_EQ(Sys("modeSets"), 2);
  EXPECT_EQ(Sys("resolutionSets"), 1);
}

// Stored volumes that are not whole per cent times 100 in floating point
// load as the per cent the player set; a stored resolution beyond this
// display's rows selects the last row.
TEST_F(OptionTest, OpeningLoadsTheStoredSettingsWithoutChangingThem) {
  game.Builtin("variable_instance_set", {system, "volumeMaster", 0.29});
  game.Builtin("variable_instance_set", {system, "volumeBgm", 0.57});
  game.Builtin("variable_instance_set", {system, "volumeSe", 0.58});
  game.Builtin("variable_instance_set", {system, "screenResolution", 4});
  const int32_t d = MakeOption(1920);
  const int32_t lone = game.Create(kObj_bar_option_vol_master, 0, 0, 0);
  EXPECT_EQ(Real(lone, "_value"), 29) << "a leaf rounds what it loads too";
  game.Call(d, "enable_option");
  game.Frames(13);
  EXPECT_TRUE(InPhase(d, "phase_main"));
  EXPECT_EQ(Text(d, "valueMaster"), "29%");
  EXPECT_EQ(Text(d, "valueMusic"), "57%");
  EXPECT_EQ(Text(d, "valueSSE"), "58%");
  EXPECT_NEAR(Sys("volumeMaster"), 0.29, 1e-12);
  EXPECT_NEAR(Sys("volumeBgm"), 0.57, 1e-12);
  EXPECT_EQ(Sys("screenResolution"), 2) << "the last row a 1920-wide display offers";
}

// Held controls (another dialog is open over this one) stay drawn and read
// neither a press on a choice nor the wheel over a bar; let go, they read
// again. A closing lets them go, so the dialog still closes; a closed
// dialog's controls stay idle when let go.
TEST_F(OptionTest, HeldControlsReadNoInputUntilLetGo) {
  const int32_t d = MakeOption();
  const int32_t bar = Member(d, "barSSE");
  const int32_t modes = Member(d, "rBtnScreenMode");
  auto wheelDownOnTheBar = [&] {
    game.MouseMove(600, 303);
    game.Wheel(-1);
    game.Frames(2);
  };
  game.Call(d, "enable_option");
  game.Frames(12);
  ASSERT_TRUE(InPhase(d, "phase_main"));

  game.Call(d, "disable_controls");
  PressAt(752, 374);  // the borderless choice
  wheelDownOnTheBar();
  EXPECT_EQ(game.Call(modes, "get_selected_index").Real(), 0);
  EXPECT_EQ(Sys("screenMode"), 0);
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 80);
  EXPECT_TRUE(Truth(bar, "_isDraw"));
  EXPECT_TRUE(InPhase(d, "phase_main"));

  game.Call(d, "enable_controls");
  PressAt(752, 374);
  game.Frames(2);
  EXPECT_EQ(Sys("screenMode"), 1);
  wheelDownOnTheBar();
  EXPECT_EQ(game.Call(bar, "get_value").Real(), 75);

  game.Call(d, "disable_controls");
  game.Call(d, "disable_option");
  game.Frames(11);
  EXPECT_TRUE(PhaseUndefined(d)) << "closed with the controls held";
  game.Call(d, "enable_controls");
  EXPECT_FALSE(Truth(bar, "_isUpdate"));
  EXPECT_FALSE(Truth(modes, "_isUpdate"));
}

// ---------------------------------------------------------------------------
// Volume bars

class VolumeBarTest : public OptionTest {
 protected:
  void SetUp() override {
    OptionTest::SetUp();
    bar = game.Create(kObj_bar_option_vol_music, 460, 239, 0);
    game.Call(bar, "enable");
    w = static_cast<int>(Builtin(bar, "sprite_width"));
    h = static_cast<int>(Builtin(bar, "sprite_height"));
  }
  int32_t bar = -4;
  int w = 0, h = 0;
};

TEST_F(VolumeBarTest, SetValueClampsAndTheStepFloors) {
  struct Case {
    double set, before, after;
  } const cases[] = {{120, 100, 100}, {-3, 0, 0}, {42.7, 42.7, 42}, {99.9, 99.9, 99}};
  game.MouseMove(0, 0);
  for (const Case& k : cases) {
    game.Call(bar, "set_value", {k.set});
    EXPECT_DOUBLE_EQ(game.Call(bar, "get_value").Real(), k.before) << k.set;
    game.Frames(1);
    EXPECT_DOUBLE_EQ(game.Call(bar, "get_value").Real(), k.after) << k.set;
  }
}

TEST_F(VolumeBarTest, WheelAndDragMoveTheValue) {
  const int left = 460, top = 239, mid = top + h / 2;
  struct Case {
    const char* what;
    int x, y;
    int wheel;
    bool held;
    double start, want;
  } const cases[] = {
      {"wheel up clamps", left + 5, mid, 1, false, 97, 100},
      {"wheel down clamps", left + 5, mid, -1, false, 3, 0},
      {"wheel off the bar", left - 20, mid, 1, false, 50, 50},
      {"drag to the middle", left + w / 2, mid, 0, true, 10, 50},
      {"left end zone", left - 7, mid, 0, true, 60, 0},
      {"past the left end zone", left - 8, mid, 0, true, 60, 60},
      {"right end zone", left + w + 3, mid, 0, true, 60, 100},
      {"past the right end zone", left + w + 4, mid, 0, true, 60, 60},
      {"top edge row", left - 3, top, 0, true, 60, 60},
      {"bottom edge row", left + w + 2, top + h, 0, true, 60, 60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    game.MouseUp(1);
    game.MouseMove(k.x, k.y);
    game.Frames(1);
    game.Call(bar, "set_value", {k.start});
    if (k.wheel) game.Wheel(k.wheel);
    if (k.held) game.MouseDown(1);
    game.Frames(1);
    EXPECT_EQ(game.Call(bar, "get_value").Real(), k.want);
  }
}

}  // namespace
}  // namespace dialogs_option_test
