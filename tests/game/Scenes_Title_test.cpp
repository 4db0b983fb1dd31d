// The title: the opening sequence step by step, its skip, and the menu's
// actions (the dialogs are the fixture's stand-ins until the game has its
// own).
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>

#include "game/ScenesFixture.h"

namespace scenes_title_test {
namespace {

using scenestest::ScenesTest;

gameharness::Game* s_game = nullptr;

class TitleTest : public ScenesTest {
 protected:
  void SetUp() override {
    ScenesTest::SetUp();
    s_game = &game;
    title = game.Create(kObj_scn_title, 0, 0);
  }
  void TearDown() override {
    s_game = nullptr;
    ScenesTest::TearDown();
  }
  // The name of the phase method `phase_func` holds.
  std::string Phase() {
    const gameharness::Value held = game.Get(title, "phase_func");
    for (const char* name : {"phase_setup_fadein", "phase_proccess_fadein", "phase_setup_bg_kotone",
                             "phase_proccess_bg_kotone", "phase_setup_bg_ren", "phase_proccess_bg_ren",
                             "phase_setup_logo", "phase_proccess_logo", "phase_setup_btn",
                             "phase_setup_skip_perfome", "phase_main", "phase_setup_game_start",
                             "phase_proccess_game_start", "phase_setup_help", "phase_proccess_help",
                             "phase_setup_option", "phase_proccess_option", "phase_setup_close_option",
                             "phase_setup_exit_game", "phase_proccess_exit_game"}) {
      if (RValue_GetObject(&game.Get(title, name).Raw()) == RValue_GetObject(&held.Raw())) return name;
    }
    return "?";
  }
  // Steps until `seen` first holds (at most `limit`); the step, or 0.
  template <class F>
  int StepsUntil(int limit, F seen) {
    for (int step = 1; step <= limit; ++step) {
      game.Frames(1);
      if (seen()) return step;
    }
    return 0;
  }
  int32_t Button(int i) { return Element(title, "btn", i); }
  // A left press over a button, seen in the next step.
  void PressOn(int32_t id, int button = 1) {
    game.MouseMove(static_cast<int>(Real(id, "x")) + 10, static_cast<int>(Real(id, "y")) + 10);
    game.MouseDown(button);
    game.Frames(1);
    game.MouseUp(button);
  }
  void SkipToMenu() {
    game.MouseDown(1);
    game.Frames(1);
    game.MouseUp(1);
    game.Frames(2);
    ASSERT_EQ(Phase(), "phase_main");
  }

  int32_t title = -4;
};

TEST_F(TitleTest, TheOpeningBringsItsPicturesInOneAfterAnother) {
  EXPECT_EQ(Real(system, "bgmStops"), 1);
  EXPECT_EQ(Real(system, "bgm"), kSnd_bgm_title);
  const int32_t kotone = Member(title, "bg_kotone"), ren = Member(title, "bg_ren"), logo = Member(title, "logo");
  int step = 0;
  auto at = [&](auto seen) {
    const int more = StepsUntil(300, seen);
    step += more;
    return more ? step : 0;
  };
  EXPECT_EQ(at([&] { return Ask(kotone, "is_draw"); }), 62);
  EXPECT_EQ(at([&] { return Ask(ren, "is_draw"); }), 93);
  EXPECT_EQ(at([&] { return Ask(logo, "is_draw"); }), 124);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(at([&] { return Ask(Button(i), "is_draw"); }), 164 + 10 * i) << "button " << i;
  }
  EXPECT_EQ(at([&] { return Phase() == "phase_main"; }), 205);
  EXPECT_FALSE(Ask(Member(title, "fillScreen"), "is_draw"));
}

// A left press in the first step: the skip runs in the second, the menu
// from the third, and every element shows its final look.
TEST_F(TitleTest, ALeftPressFinishesTheOpeningAtOnce) {
  game.MouseDown(1);
  game.Frames(1);
  game.MouseUp(1);
  EXPECT_EQ(Phase(), "phase_setup_skip_perfome");
  EXPECT_EQ(Real(Member(title, "fillScreen"), "_alpha"), 0) << "the screen is never covered";
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_main");
  game.Frames(1);
  const int32_t logo = Member(title, "logo");
  for (int32_t id : {Member(title, "bg_kotone"), Member(title, "bg_ren"), logo}) {
    EXPECT_EQ(Real(id, "image_alpha"), 1);
  }
  EXPECT_EQ(Real(logo, "image_xscale"), 1);
  EXPECT_EQ(Real(logo, "image_yscale"), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Real(Button(i), "image_alpha"), 1) << i;
    EXPECT_EQ(Real(Button(i), "x"), 640) << i;
  }
}

TEST_F(TitleTest, OnlyTheLeftButtonSkips) {
  for (int button : {2, 3}) {
    game.MouseDown(button);
    game.Frames(1);
    game.MouseUp(button);
    game.Frames(1);
  }
  EXPECT_EQ(Phase(), "phase_proccess_fadein");
  game.MouseDown(1);
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_setup_skip_perfome");
  game.Frames(3);  // held, not pressed again
  EXPECT_EQ(Phase(), "phase_main");
  game.MouseUp(1);
}

// Game start: two click voices, the fade to black, and the stage select in
// the step 31 after the click.
TEST_F(TitleTest, GameStartFadesOutToTheStageSelect) {
  SkipToMenu();
  const int before = Sounds();
  PressOn(Button(0));
  EXPECT_EQ(Sounds(), before + 2);
  EXPECT_EQ(Phase(), "phase_setup_game_start");
  const int change = StepsUntil(60, [&] { return Room() != 0; });
  EXPECT_EQ(change, 31);
  EXPECT_EQ(Room(), kRoom_r_stageselect);
}

// The gallery entry is silent and inert; help and option return to the
// menu.
TEST_F(TitleTest, GalleryDoesNothingHelpAndOptionReturnToTheMenu) {
  SkipToMenu();
  PressOn(Button(2));
  EXPECT_EQ(Sounds(), 0);
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_main");

  const int32_t help = Member(title, "help");
  PressOn(Button(1));
  game.Frames(2);
  EXPECT_EQ(Phase(), "phase_proccess_help");
  PressOn(Button(0));  // the menu is not polled while help is open
  EXPECT_EQ(Phase(), "phase_proccess_help");
  game.Set(help, "phase_func", gameharness::Value());  // ended, as its close leaves it
  game.Frames(2);
  EXPECT_EQ(Phase(), "phase_main");

  const int32_t option = Member(title, "option"), close = Member(title, "btnCloseOption");
  PressOn(Button(3));
  game.Frames(1);
  EXPECT_TRUE(Ask(option, "is_draw"));
  EXPECT_TRUE(Ask(close, "is_draw"));
  EXPECT_EQ(Phase(), "phase_proccess_option");
  PressOn(close);
  EXPECT_EQ(Phase(), "phase_setup_close_option");
  game.Frames(2);  // the dialog saves in the step after its close
  EXPECT_EQ(Real(system, "saves"), 1);
  EXPECT_EQ(Phase(), "phase_main");
}

// Exit: black after 30 steps, then 30 more, and the end in the 61st step.
TEST_F(TitleTest, ExitFadesOutWaitsAndEndsTheGame) {
  SkipToMenu();
  PressOn(Button(4));
  EXPECT_EQ(Phase(), "phase_setup_exit_game");
  game.Frames(60);
  EXPECT_EQ(Real(title, "wait_frame"), 0);
  EXPECT_TRUE(game.Running());
  EXPECT_NONFATAL_FAILURE(s_game->Frames(1), "###game_end###0");
}

}  // namespace
}  // namespace scenes_title_test
