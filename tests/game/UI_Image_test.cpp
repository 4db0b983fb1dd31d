// base_ui_image's animation kit: which starts write at once and which wait
// for the first update, the update that writes the end value and the one
// that ends the run, reversed scale runs, runs that were never set up, and
// the picture's drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/UIFixture.h"

namespace ui_image_test {
namespace {

using gameharness::Value;
using uitest::UITest;

class ImageTest : public UITest {
 protected:
  int32_t Picture() {
    const int32_t id = Make(uitest::kPicture, 100, 100);
    game.Call(id, "enable");
    return id;
  }
};

constexpr int kCount = 30;  // entries of every curve below
constexpr int kEase = 4;    // any kind: the timing does not depend on the curve

// One forward run per case: after the setup and the start calls, `target`
// holds entry 0 at once when the start writes, else what it held before;
// update k writes entry k, the end value arrives on update kCount - 1 and the
// run ends (flag down, query true) on update kCount.
TEST_F(ImageTest, AForwardRunWritesEntryKOnUpdateKAndEndsOneUpdateAfterTheEndValue) {
  struct Case {
    const char* what;
    const char* setup;
    std::vector<Value> args;
    const char* curve;
    std::vector<const char*> start;
    bool writesAtStart;
    const char* target;
    const char* flag;
    const char* ended;
    const char* otherFlag;  // the axis not set up: its flag stays up
  } const cases[] = {
      {"fade-in", "setup_fadein", {kCount, kEase}, "_fadeIn", {"fadein_reset", "fadein_start"}, true,
       "image_alpha", "_isFadeIn", "is_ended_fadein", nullptr},
      {"fade-out", "setup_fadeout", {kCount, kEase}, "_fadeOut", {"fadeout_reset", "fadeout_start"}, false,
       "image_alpha", "_isFadeOut", "is_ended_fadeout", nullptr},
      {"slide-in x", "setup_slidein_x", {-200, 400, kCount, kEase}, "_slideInX", {"start_slidein"}, false, "x",
       "_isSlideInX", "is_ended_slidein", "_isSlideInY"},
      {"slide-in y", "setup_slidein_y", {800, 300, kCount, kEase}, "_slideInY", {"start_slidein"}, false, "y",
       "_isSlideInY", "is_ended_slidein", "_isSlideInX"},
      {"slide-out x", "setup_slideout_x", {400, 1500, kCount, kEase}, "_slideOutX", {"start_slideout"}, false, "x",
       "_isSlideOutX", "is_ended_slideout", "_isSlideOutY"},
      {"slide-out y", "setup_slideout_y", {300, -100, kCount, kEase}, "_slideOutY", {"start_slideout"}, false, "y",
       "_isSlideOutY", "is_ended_slideout", "_isSlideOutX"},
      {"scale", "setup_scale", {1, 1.5, kCount, kEase}, "_xScale", {"scale_change_reset", "scale_change_start"}, true,
       "image_xscale", "_isScaleChange", "is_ended_scale", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t id = Picture();
    game.Set(id, k.target, 0.25);
    game.Call(id, k.setup, k.args);
    EXPECT_FALSE(Ask(id, k.ended)) << "set up, not run";
    EXPECT_EQ(Real(id, k.target), 0.25) << "a setup writes nothing";
    for (const char* call : k.start) game.Call(id, call);
    EXPECT_FLOAT_EQ(Real(id, k.target), k.writesAtStart ? Entry(id, k.curve, 0) : 0.25);
    const double last = Entry(id, k.curve, kCount - 1);
    for (int update = 1; update <= kCount; ++update) {
      game.Frames(1);
      SCOPED_TRACE("update " + std::to_string(update));
      const bool ended = update == kCount;
      ASSERT_FLOAT_EQ(Real(id, k.target), Entry(id, k.curve, std::min(update, kCount - 1)));
      ASSERT_EQ(float(Real(id, k.target)) == float(last), update >= kCount - 1);
      ASSERT_EQ(Truth(id, k.flag), !ended);
      ASSERT_EQ(Ask(id, k.ended), ended);
      if (k.otherFlag) {
        ASSERT_TRUE(Truth(id, k.otherFlag));
      }
    }
    game.Destroy(id);
  }
}

// The fade-in of 30 entries as the game uses it: 0 at once, 1 on the 29th
// update, ended after the 30th; started again without a reset it shows 1 at
// once and ends at the next update.
TEST_F(ImageTest, AFadeInStartedAgainWithoutAResetShowsItsEndAndStopsAtTheNextUpdate) {
  const int32_t id = Picture();
  game.Call(id, "setup_fadein", {30, 7});
  game.Call(id, "fadein_reset");
  game.Call(id, "fadein_start");
  EXPECT_EQ(Real(id, "image_alpha"), 0);
  game.Frames(28);
  EXPECT_LT(Real(id, "image_alpha"), 1);
  game.Frames(1);
  EXPECT_EQ(Real(id, "image_alpha"), 1);
  EXPECT_FALSE(Ask(id, "is_ended_fadein"));
  game.Frames(1);
  EXPECT_TRUE(Ask(id, "is_ended_fadein"));
  game.Call(id, "set_alpha", {0.3});
  game.Call(id, "fadein_start");
  EXPECT_EQ(Real(id, "image_alpha"), 1);
  EXPECT_TRUE(Truth(id, "_isFadeIn"));
  game.Frames(1);
  EXPECT_FALSE(Truth(id, "_isFadeIn"));
  EXPECT_EQ(Real(id, "image_alpha"), 1);
}

// The hover grow of a button, reversed after five of fifteen updates: the
// current value at once, back at 1 five updates later; the y scale is never
// written.
TEST_F(ImageTest, AScaleRunReversedMidwayReturnsToItsFirstEntryAndEndsThere) {
  const int32_t id = Picture();
  game.Set(id, "image_yscale", 0.5);
  game.Call(id, "setup_scale", {1, 1.1, 15, 4});
  EXPECT_TRUE(game.Get(id, "_yScale").IsUndefined());
  game.Call(id, "scale_change_reset");
  game.Call(id, "scale_change_start");
  game.Frames(5);
  EXPECT_FLOAT_EQ(Real(id, "image_xscale"), Entry(id, "_xScale", 5));
  game.Call(id, "set_xscale", {3});
  game.Call(id, "scale_change_reverse");
  EXPECT_FLOAT_EQ(Real(id, "image_xscale"), Entry(id, "_xScale", 5)) << "the entry under the cursor, at once";
  EXPECT_TRUE(Truth(id, "_isReverse"));
  for (int update = 1; update <= 5; ++update) {
    game.Frames(1);
    EXPECT_FLOAT_EQ(Real(id, "image_xscale"), Entry(id, "_xScale", 5 - update)) << update;
    EXPECT_EQ(Ask(id, "is_ended_scale"), update == 5) << update;
    EXPECT_EQ(Truth(id, "_isScaleChange"), update < 5) << update;
  }
  EXPECT_EQ(Real(id, "image_xscale"), 1);
  EXPECT_EQ(Real(id, "image_yscale"), 0.5);
}

// A completed grow, a completed shrink, then a forward start without a
// reset: the grow's end flag is still set, so the run stays on the first
// value and ends at its first update.
TEST_F(ImageTest, AForwardStartAfterACompletedBackwardRunWithoutAResetEndsAtOnce) {
  const int32_t id = Picture();
  game.Call(id, "setup_scale", {1, 1.1, 15, 4});
  game.Call(id, "scale_change_start");
  game.Frames(15);
  ASSERT_TRUE(Ask(id, "is_ended_scale"));
  game.Call(id, "scale_change_reverse");
  game.Frames(14);
  ASSERT_TRUE(Ask(id, "is_ended_scale"));
  ASSERT_EQ(Real(id, "image_xscale"), 1);
  game.Call(id, "scale_change_start");
  EXPECT_FALSE(Truth(id, "_isReverse"));
  EXPECT_TRUE(Truth(id, "_isScaleChange"));
  game.Frames(1);
  EXPECT_EQ(Real(id, "image_xscale"), 1);
  EXPECT_FALSE(Truth(id, "_isScaleChange"));
  EXPECT_TRUE(Ask(id, "is_ended_scale"));
  // With the reset first the grow runs again.
  game.Call(id, "scale_change_reset");
  game.Call(id, "scale_change_start");
  game.Frames(1);
  EXPECT_FLOAT_EQ(Real(id, "image_xscale"), Entry(id, "_xScale", 1));
}

TEST_F(ImageTest, AFreshScaleCurveHasNotEndedInEitherDirection) {
  for (const char* direction : {"disable_reverse", "enable_reverse"}) {
    SCOPED_TRACE(direction);
    const int32_t id = Picture();
    game.Call(id, direction);
    game.Call(id, "setup_scale", {1, 1, 10, 0, 2, 0.5, 10, 0});
    EXPECT_TRUE(game.Get(id, "_xScale").IsUndefined()) << "1 to 1 makes no curve";
    EXPECT_FALSE(Ask(id, "is_ended_scale"));
    game.Destroy(id);
  }
}

// Nothing set up: every end query answers true, starts only raise their
// flags, and updates write nothing; a scale flag is dropped by the first
// update.
TEST_F(ImageTest, AnimationsNeverSetUpHaveEndedAndTheirUpdatesWriteNothing) {
  const int32_t id = Picture();
  for (const char* query : {"is_ended_slidein", "is_ended_slideout", "is_ended_fadein", "is_ended_fadeout",
                            "is_ended_scale"}) {
    EXPECT_TRUE(Ask(id, query)) << query;
  }
  game.Call(id, "setup_scale");  // no arguments: no curve on either axis
  game.Set(id, "image_alpha", 0.5);
  for (const char* start : {"start_slidein", "start_slideout", "fadein_start", "fadeout_start", "scale_change_start",
                            "fadein_reset", "slidein_last", "scale_change_last", "fadein_last"}) {
    game.Call(id, start);
  }
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
  EXPECT_TRUE(Truth(id, "_isFadeIn"));
  EXPECT_TRUE(Truth(id, "_isScaleChange"));
  game.Frames(2);
  EXPECT_EQ(Real(id, "x"), 100);
  EXPECT_EQ(Real(id, "y"), 100);
  EXPECT_EQ(Real(id, "image_alpha"), 0.5);
  EXPECT_EQ(Real(id, "image_xscale"), 1);
  EXPECT_TRUE(Truth(id, "_isSlideInX"));
  EXPECT_TRUE(Truth(id, "_isFadeIn"));
  EXPECT_FALSE(Truth(id, "_isScaleChange"));
}

// Skipping an introduction: started, then moved to the end; the next update
// writes the end values and ends the runs.
TEST_F(ImageTest, TheLastMethodsMakeTheNextUpdateWriteTheEndAndStop) {
  const int32_t id = Picture();
  game.Call(id, "setup_slidein_x", {-300, 640, 20, 3});
  game.Call(id, "setup_slidein_y", {0, 360, 20, 3});
  game.Call(id, "setup_fadein", {20, 3});
  game.Call(id, "start_slidein");
  game.Call(id, "fadein_start");
  game.Call(id, "slidein_last");
  game.Call(id, "fadein_last");
  EXPECT_EQ(Real(id, "x"), 100) << "a stopped or just-started run writes nothing at its last";
  game.Frames(1);
  EXPECT_EQ(Real(id, "x"), 640);
  EXPECT_EQ(Real(id, "y"), 360);
  EXPECT_EQ(Real(id, "image_alpha"), 1);
  EXPECT_TRUE(Ask(id, "is_ended_slidein"));
  EXPECT_FALSE(Truth(id, "_isSlideInX"));
  EXPECT_FALSE(Truth(id, "_isFadeIn"));
}

// A reset puts a running curve back to its start without writing; a new
// setup during a run goes on with the new curve.
TEST_F(ImageTest, AResetWritesNothingAndANewSetupKeepsTheRunGoing) {
  const int32_t id = Picture();
  game.Call(id, "setup_slidein_x", {0, 300, 10, 2});
  game.Call(id, "start_slidein");
  game.Frames(4);
  const double at4 = Real(id, "x");
  game.Call(id, "slidein_reset");
  EXPECT_EQ(Real(id, "x"), at4);
  game.Frames(1);
  EXPECT_FLOAT_EQ(Real(id, "x"), Entry(id, "_slideInX", 1));
  game.Call(id, "setup_slidein_x", {500, 600, 3, 2});
  EXPECT_TRUE(Truth(id, "_isSlideInX"));
  game.Frames(3);
  EXPECT_EQ(Real(id, "x"), 600);
  EXPECT_TRUE(Ask(id, "is_ended_slidein"));
}

class ImageDrawTest : public ImageTest {
  bool RecordsDraws() const override { return true; }
};

// The picture's Draw event draws through `draw` while drawn: its sprite at
// the position, scaled, at its alpha; hidden, nothing.
TEST_F(ImageDrawTest, DrawShowsTheSpriteScaledAtItsAlphaWhileTheDrawSwitchIsOn) {
  const int32_t id = Picture();
  game.Call(id, "set_xscale", {2});
  game.Call(id, "set_yscale", {0.5});
  game.Call(id, "set_alpha", {0.5});
  game.ClearDraws();
  game.Frames(1);
  std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].left, 100.0f);
  EXPECT_EQ(quads[0].top, 100.0f);
  EXPECT_EQ(quads[0].right, 100.0f + 2 * 48);
  EXPECT_EQ(quads[0].bottom, 100.0f + 0.5f * 48);
  EXPECT_NEAR(quads[0].a, 0.5f, 1.0f / 255);
  game.Call(id, "disable_draw");
  game.ClearDraws();
  game.Frames(1);
  EXPECT_TRUE(game.DrawnQuads().empty());
}

}  // namespace
}  // namespace ui_image_test
