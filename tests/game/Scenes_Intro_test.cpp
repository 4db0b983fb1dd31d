// The intro: its pictures' animations and its controller's timeline, left
// alone and skipped by a release of the left button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ScenesFixture.h"

namespace scenes_intro_test {
namespace {

using scenestest::ScenesTest;

// What the screen shows after a step, while the intro's room lasts.
struct Look {
  double phase = -1;
  bool faderOn = false;
  double faderAlpha = 0;
  bool logoOn = false;
  int namesOn = 0;
  bool sliding = false;
};

class IntroTest : public ScenesTest {
 protected:
  void Start() { intro = game.Create(kObj_scn_intro, 0, 0); }
  Look Read() {
    Look l;
    l.phase = Real(intro, "phase");
    const int32_t fader = Member(intro, "fillScreen");
    l.faderOn = Ask(fader, "is_update");
    l.faderAlpha = Real(fader, "_alpha");
    const int32_t logo = Member(intro, "logo");
    l.logoOn = Ask(logo, "is_draw");
    for (int i = 0; i < 5; ++i) l.namesOn += Ask(Element(intro, "circleName", i), "is_draw") ? 1 : 0;
    l.sliding = Truth(logo, "_isSlideOutY");
    return l;
  }
  // Steps until the room changes (at most `limit`), each step's look kept;
  // the step of the change, or 0.
  int RunToRoomChange(int from, int limit, std::vector<Look>* looks) {
    for (int step = from; step <= limit; ++step) {
      game.Frames(1);
      if (Room() != 0) return step;
      looks->push_back(Read());
    }
    return 0;
  }
  // A release of the left button seen in the next step.
  void ReleaseNext() {
    game.MouseDown(1);
    game.Frames(1);
    game.MouseUp(1);
  }

  int32_t intro = -4;
};

// The first step at which `seen` holds, counting the looks from step 1.
template <class F>
int FirstStep(const std::vector<Look>& looks, F seen) {
  for (size_t i = 0; i < looks.size(); ++i) {
    if (seen(looks[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

TEST_F(IntroTest, UntouchedItRunsItsTimelineToTheTitle) {
  Start();
  std::vector<Look> looks;
  EXPECT_EQ(RunToRoomChange(1, 400, &looks), 345);
  EXPECT_EQ(Room(), kRoom_r_title);
  ASSERT_EQ(looks.size(), 344u);
  EXPECT_EQ(looks[0].faderAlpha, 1) << "the first frame is black";
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return !l.faderOn; }), 61);
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return l.logoOn; }), 62);
  const int starts[] = {122, 136, 150, 164, 178};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(FirstStep(looks, [k](const Look& l) { return l.namesOn >= k; }), starts[k - 1]) << "name " << k;
  }
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return l.phase == 7; }), 223);
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return l.sliding; }), 224);
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return l.phase == 10; }), 255);
  EXPECT_EQ(FirstStep(looks, [](const Look& l) { return l.faderOn && l.phase == 10; }), 255);
  EXPECT_EQ(looks[343].faderAlpha, 1) << "black in the last frame before the change";
}

// A release seen in step R closes the fader from R + 1 and changes room at
// R + 91; names not started by then never show.
TEST_F(IntroTest, AReleaseSkipsToTheClosingFade) {
  struct Case {
    int release;
    int namesShown;
  } const cases[] = {{1, 0}, {30, 0}, {130, 1}, {240, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE("release at " + std::to_string(k.release));
    game.Stop();
    ASSERT_TRUE(game.Start(scenestest::ScenesSetup())) << game.Error();
    if (k.release == 1) {
      game.MouseDown(1);
      game.Frames(1);
      Start();
      game.MouseUp(1);
    } else {
      Start();
      game.Frames(k.release - 2);
      ReleaseNext();
    }
    std::vector<Look> looks;
    EXPECT_EQ(RunToRoomChange(k.release, k.release + 100, &looks), k.release + 91);
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front().phase, 9);
    EXPECT_EQ(looks.back().namesOn, k.namesShown);
    EXPECT_EQ(looks.back().faderAlpha, 1);
    if (k.release == 1) {
      EXPECT_EQ(looks.front().faderAlpha, 0) << "the first frame is not black";
    }
  }
}

// Holding the button, or releasing another one, skips nothing.
TEST_F(IntroTest, OnlyALeftReleaseSkips) {
  Start();
  game.MouseDown(2);
  game.Frames(5);
  game.MouseUp(2);
  game.MouseDown(1);
  game.Frames(5);
  EXPECT_EQ(Real(intro, "phase"), 1);
}

// The pictures' own lengths: the background's two-value fade, the logo's
// 60-step fade and 40-pixel rise, a name's 30-step fade, height unfolding
// from 0 and 30-pixel drop (45 steps each).
TEST_F(IntroTest, PicturesAnimateOverTheirOwnLengths) {
  const int32_t bg = game.Create(kObj_o_intro_bg, 0, 0);
  const int32_t logo = game.Create(kObj_o_intro_logo, 640, 329);
  const int32_t name = game.Create(kObj_o_intro_circlename_3, 642, 516);
  EXPECT_FALSE(Ask(logo, "is_ended_fadein"));
  game.Frames(1);
  EXPECT_FALSE(Ask(name, "is_draw"));
  game.Call(bg, "fadein_start");
  EXPECT_EQ(Real(bg, "image_alpha"), 0);
  game.Frames(1);
  EXPECT_EQ(Real(bg, "image_alpha"), 1);

  for (const char* m : {"fadein_start", "scale_change_start", "enable"}) game.Call(name, m);
  EXPECT_EQ(Real(name, "image_alpha"), 0);
  EXPECT_NEAR(Real(name, "image_yscale"), 0, 1e-9);
  EXPECT_EQ(Real(name, "image_xscale"), 1);
  game.Frames(29);
  EXPECT_EQ(Real(name, "image_alpha"), 1);
  game.Frames(15);
  EXPECT_EQ(Real(name, "image_yscale"), 1);
  EXPECT_FALSE(Ask(name, "is_ended_scale"));
  game.Frames(1);
  EXPECT_TRUE(Ask(name, "is_ended_scale"));
  game.Call(name, "start_slideout");
  game.Call(logo, "enable");
  game.Call(logo, "start_slideout");
  game.Frames(44);
  EXPECT_EQ(Real(name, "y"), 546);
  EXPECT_EQ(Real(logo, "y"), 289);
}

}  // namespace
}  // namespace scenes_intro_test
