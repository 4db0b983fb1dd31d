// ui_fill_screen: the cover's two fades (both starts write at once), their
// ends, the two running together, starts while disabled, the kept set_alpha
// quirk, and the cover drawn over the room.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/UIFixture.h"

namespace ui_fill_screen_test {
namespace {

using gameharness::Value;
using uitest::UITest;

class FillScreenTest : public UITest {
 protected:
  int32_t Cover() { return game.Create(kObj_ui_fill_screen, 0, 0, -100); }
};

TEST_F(FillScreenTest, AFreshCoverIsClearBlackIdleAndHasNoFades) {
  const int32_t id = Cover();
  EXPECT_EQ(Real(id, "_alpha"), 0);
  EXPECT_EQ(Real(id, "_color"), 0);
  EXPECT_FALSE(Ask(id, "is_update"));
  EXPECT_FALSE(Ask(id, "is_draw"));
  EXPECT_TRUE(Ask(id, "is_ended_fadein"));
  EXPECT_TRUE(Ask(id, "is_ended_fadeout"));
  game.Call(id, "enable");
  game.Call(id, "fadein_reset");
  game.Call(id, "fadeout_reset");
  game.Frames(3);
  EXPECT_EQ(Real(id, "_alpha"), 0);
}

// Each fade after reset and start: the first entry at once, entry k after
// step k, the end opacity on step n - 1, ended on step n.
TEST_F(FillScreenTest, EachFadeShowsItsFirstEntryAtOnceAndEndsOneStepAfterItsEnd) {
  struct Case {
    const char* what;
    const char* setup;
    std::vector<Value> args;
    const char* curve;
    const char* reset;
    const char* start;
    const char* flag;
    const char* ended;
    int count;
    double first, end;
  } const cases[] = {
      {"fade-in to 1", "setup_fadein", {1, 30, 2}, "_fadeIn", "fadein_reset", "fadein_start", "_isFadeIn",
       "is_ended_fadein", 30, 0, 1},
      {"dimmer fade-in to 0.4", "setup_fadein", {0.4, 12, 5}, "_fadeIn", "fadein_reset", "fadein_start", "_isFadeIn",
       "is_ended_fadein", 12, 0, 0.4},
      {"fade-out from 0.3", "setup_fadeout", {0.3, 20, 5}, "_fadeOut", "fadeout_reset", "fadeout_start",
       "_isFadeOut", "is_ended_fadeout", 20, 0.3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t id = Cover();
    game.Call(id, k.setup, k.args);
    EXPECT_FALSE(Ask(id, k.ended));
    game.Call(id, k.reset);
    game.Call(id, k.start);
    EXPECT_EQ(Real(id, "_alpha"), k.first);
    // Started while disabled: nothing advances until the cover is enabled.
    game.Frames(2);
    EXPECT_EQ(Real(id, "_alpha"), k.first);
    game.Call(id, "enable");
    for (int step = 1; step <= k.count; ++step) {
      game.Frames(1);
      SCOPED_TRACE("step " + std::to_string(step));
      ASSERT_EQ(Real(id, "_alpha"), Entry(id, k.curve, std::min(step, k.count - 1)));
      ASSERT_EQ(Real(id, "_alpha") == k.end, step >= k.count - 1);
      ASSERT_EQ(Truth(id, k.flag), step < k.count);
      ASSERT_EQ(Ask(id, k.ended), step == k.count);
    }
    game.Destroy(id);
  }
}

// The title's skip: an end during a run stops it where it is.
TEST_F(FillScreenTest, AnEndDuringAFadeLeavesTheOpacityAndEndsTheFadeAtOnce) {
  for (const char* fade : {"fadein", "fadeout"}) {
    SCOPED_TRACE(fade);
    const std::string f = fade;
    const int32_t id = Cover();
    game.Call(id, ("setup_" + f).c_str(), {0.8, 30, 1});
    game.Call(id, (f + "_start").c_str());
    game.Call(id, "enable");
    game.Frames(10);
    const double at = Real(id, "_alpha");
    game.Call(id, (f + "_ended").c_str());
    EXPECT_EQ(Real(id, "_alpha"), at);
    EXPECT_TRUE(Ask(id, ("is_ended_" + f).c_str()));
    EXPECT_FALSE(Truth(id, f == "fadein" ? "_isFadeIn" : "_isFadeOut"));
    game.Frames(1);
    EXPECT_EQ(Real(id, "_alpha"), at);
    game.Destroy(id);
  }
}

TEST_F(FillScreenTest, WithBothFadesRunningTheFadeOutsValueIsTheOneLeft) {
  const int32_t id = Cover();
  game.Call(id, "setup_fadein", {1, 10, 1});
  game.Call(id, "setup_fadeout", {1, 10, 1});
  game.Call(id, "fadein_start");
  game.Call(id, "fadeout_start");
  game.Call(id, "enable");
  game.Frames(3);
  EXPECT_EQ(Real(id, "_alpha"), Entry(id, "_fadeOut", 3));
  EXPECT_NE(Real(id, "_alpha"), Entry(id, "_fadeIn", 3));
}

// Kept as the game has it: set_alpha makes the cover opaque whatever it is
// given. Starts and ends of a fade never set up only move their flags.
TEST_F(FillScreenTest, SetAlphaStoresOneAndFadesNeverSetUpOnlyMoveTheirFlags) {
  const int32_t id = Cover();
  game.Call(id, "set_alpha", {0.3});
  EXPECT_EQ(Real(id, "_alpha"), 1);
  game.Call(id, "set_color", {0x00FF00});
  EXPECT_EQ(Real(id, "_color"), 0x00FF00);
  game.Call(id, "fadein_start");
  game.Call(id, "fadeout_start");
  EXPECT_TRUE(Truth(id, "_isFadeIn"));
  EXPECT_TRUE(Truth(id, "_isFadeOut"));
  game.Call(id, "enable");
  game.Frames(2);
  EXPECT_EQ(Real(id, "_alpha"), 1);
  game.Call(id, "fadein_ended");
  game.Call(id, "fadeout_ended");
  EXPECT_FALSE(Truth(id, "_isFadeIn"));
  EXPECT_FALSE(Truth(id, "_isFadeOut"));
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

class FillScreenDrawTest : public FillScreenTest {
  bool RecordsDraws() const override { return true; }
};

// Drawn: one rectangle over the whole room in the cover's colour at its
// opacity; idle: nothing, whatever the opacity.
TEST_F(FillScreenDrawTest, TheCoverFillsTheRoomInItsColourAtItsOpacityWhileDrawn) {
  const int32_t id = Cover();
  game.Call(id, "set_color", {0x0000FF});
  game.Call(id, "setup_fadein", {0.5, 1, 0});  // one entry: the target
  game.Call(id, "fadein_start");
  game.Call(id, "enable");
  game.ClearDraws();
  game.Frames(1);
  std::vector<gameharness::DrawnVertex> cover;
  for (const gameharness::DrawnVertex& v : game.DrawnVertices()) {
    if (!v.textured) cover.push_back(v);
  }
  ASSERT_FALSE(cover.empty());
  float right = 0, bottom = 0;
  for (const gameharness::DrawnVertex& v : cover) {
    EXPECT_EQ(v.r, 1.0f);
    EXPECT_EQ(v.b, 0.0f);
    EXPECT_NEAR(v.a, 0.5f, 1.0f / 255);
    right = std::max(right, v.x);
    bottom = std::max(bottom, v.y);
  }
  EXPECT_GE(right, 1280.0f);
  EXPECT_GE(bottom, 720.0f);
  game.Call(id, "disable");
  game.ClearDraws();
  game.Frames(1);
  EXPECT_TRUE(game.DrawnVertices().empty());
}

}  // namespace
}  // namespace ui_fill_screen_test
