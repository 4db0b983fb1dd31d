// The stage select: its opening, the areas it lets the player choose and
// the ones it does not, the pictures' tints and cleared marks, and its way
// back to the title.
#include <gtest/gtest.h>

#include <string>

#include "game/ScenesFixture.h"

namespace scenes_stageselect_test {
namespace {

using scenestest::ScenesTest;

class StageSelectTest : public ScenesTest {
 protected:
  void Open() { scene = game.Create(kObj_scn_stageselect, 0, 0, -1000); }
  int32_t Button(int i) { return Element(scene, "btn", i); }
  void PointAt(int32_t id) {
    game.MouseMove(static_cast<int>(Real(id, "x")) + 10, static_cast<int>(Real(id, "y")) + 10);
  }
  // A left press over a button, seen in the next step.
  void PressOn(int32_t id) {
    PointAt(id);
    game.MouseDown(1);
    game.Frames(1);
    game.MouseUp(1);
  }
  template <class F>
  int StepsUntil(int limit, F seen) {
    for (int step = 1; step <= limit; ++step) {
      game.Frames(1);
      if (seen()) return step;
    }
    return 0;
  }

  int32_t scene = -4;
};

// The first frame is black; a press in step 61, while the faders still
// clear, does nothing, one in step 63 is answered; a chosen area is written
// in the step of the click and the game room follows 16 steps later (the
// title when going back); areas 1 and 3 do nothing and sound nothing.
TEST_F(StageSelectTest, TheMenuChoosesAreaZeroOrTwoOrGoesBack) {
  struct Case {
    int button;
    double area;    // AreaSelectedIndex afterwards (-1: untouched)
    double room;    // the room changed to (0: none)
    int sounds;
  } const cases[] = {
      {0, 0, kRoom_r_game, 1}, {2, 2, kRoom_r_game, 1}, {6, -1, kRoom_r_title, 1}, {1, -1, 0, 0}, {3, -1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("button " + std::to_string(k.button));
    game.Stop();
    ASSERT_TRUE(game.Start(scenestest::ScenesSetup())) << game.Error();
    system = game.Create(game.TestObject(0), 0, 0);
    game.Builtin("variable_global_set", {"System", system});
    game.Builtin("variable_global_set", {"AreaSelectedIndex", -1});
    Open();
    EXPECT_EQ(Real(system, "bgmStops"), 1);
    EXPECT_EQ(Real(system, "bgm"), kSnd_bgm_stageselect);
    game.Frames(1);
    EXPECT_EQ(Real(Member(scene, "fillFront"), "_alpha"), 1) << "the first frame is black";
    game.Frames(59);
    PressOn(Button(k.button));  // step 61: still fading in
    EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), -1);
    game.Frames(1);  // 62
    EXPECT_EQ(Sounds(), 0);
    PressOn(Button(k.button));  // 63: the menu is live
    EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), k.area);
    EXPECT_EQ(Sounds(), k.sounds);
    EXPECT_EQ(StepsUntil(30, [&] { return Room() != 0; }), k.room != 0 ? 16 : 0);
    if (k.room != 0) {
      EXPECT_EQ(Room(), k.room);
    }
  }
}

// Selectable pictures are white until their updates start, then grey away
// from the pointer and white under it; the second areas stay dark. The
// cleared mark shows only for clear state 1, centred on the picture's
// middle, its own height and 3 pixels above the bottom.
TEST_F(StageSelectTest, PicturesTintAndMarkTheirAreas) {
  game.Stop();
  gameharness::GameSetup setup = scenestest::ScenesSetup(true);
  ASSERT_TRUE(game.Start(setup)) << game.Error();
  system = game.Create(game.TestObject(0), 0, 0);
  game.Builtin("variable_global_set", {"System", system});
  SetClearState(0, 1);
  SetClearState(2, 0);
  SetClearState(1, 1);
  Open();
  game.MouseMove(5, 5);
  game.Frames(1);
  EXPECT_EQ(Real(Button(0), "_color"), 16777215);
  EXPECT_EQ(Real(Button(1), "_color"), 4210752);
  game.Frames(61);  // 62: updating
  EXPECT_EQ(Real(Button(0), "_color"), 12632256);
  EXPECT_EQ(Real(Button(2), "_color"), 12632256);
  PointAt(Button(0));
  game.Frames(1);
  EXPECT_EQ(Real(Button(0), "_color"), 16777215);
  PointAt(Button(1));
  game.Frames(1);
  EXPECT_EQ(Real(Button(1), "_color"), 4210752);
  EXPECT_EQ(Real(Button(0), "_color"), 12632256);

  // The mark: a 48 x 48 quad at (x + w / 2, y + h - 48 - 3).
  game.ClearDraws();
  game.Frames(1);
  auto markAt = [&](int32_t id) {
    const float left = static_cast<float>(Real(id, "x") + Real(id, "sprite_width") / 2);
    const float top = static_cast<float>(Real(id, "y") + Real(id, "sprite_height") - 48 - 3);
    for (const gameharness::DrawnQuad& q : game.DrawnQuads()) {
      if (q.left == left && q.top == top && q.right - q.left == 48) return true;
    }
    return false;
  };
  EXPECT_TRUE(markAt(Button(0)));
  EXPECT_FALSE(markAt(Button(1))) << "the second areas never show the mark";
  EXPECT_FALSE(markAt(Button(2))) << "clear state 0 is not cleared";
  EXPECT_FALSE(markAt(Button(3)));
}

// Help keeps the buttons updating; the option dialog freezes them until its
// close button is clicked.
TEST_F(StageSelectTest, DialogsReturnToTheMenu) {
  Open();
  game.Frames(62);
  PressOn(Button(4));
  game.Frames(1);
  const int32_t help = Member(scene, "help");
  EXPECT_FALSE(Ask(help, "is_ended"));
  EXPECT_TRUE(Ask(Button(0), "is_update"));
  game.Set(help, "phase_func", gameharness::Value());
  game.Frames(2);

  PressOn(Button(5));
  game.Frames(1);
  const int32_t option = Member(scene, "option"), close = Member(scene, "btnCloseOption");
  EXPECT_TRUE(Ask(option, "is_draw"));
  EXPECT_FALSE(Ask(Button(0), "is_update"));
  PressOn(close);
  game.Frames(2);  // the dialog saves in the step after its close
  EXPECT_EQ(Real(system, "saves"), 1);
  EXPECT_TRUE(Ask(Button(0), "is_update"));
  game.Builtin("variable_global_set", {"AreaSelectedIndex", -1});
  PressOn(Button(2));
  EXPECT_EQ(game.Global("AreaSelectedIndex").Real(), 2);
}

}  // namespace
}  // namespace scenes_stageselect_test
