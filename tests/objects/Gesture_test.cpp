// Touch gestures on injected touches (the game-side button 1 and position of
// devices 0 to 9) with the manual clock: taps with and without counting,
// drags held and flicked, pinches and rotations, the events' maps and
// instance lists, the global events, and the settings' built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Code/Code_Builtin.h"
#include "IO/Gesture_Touch.h"
#include "IO/IO_Input.h"
#include "Object/Object_Events.h"
#include "Object/Object_Lists.h"
#include "Timing/ManualClock.h"
#include "audio/AudioTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"

namespace Gesture_test {
namespace {

using objtest::Ev;

constexpr int32_t kCoverSprite = 0;  // 1000 x 1000: an instance at (0, 0) is under every touch
constexpr int64_t kStep = 16000;     // one step, in microseconds

// Indexed by handler code, which Listen sets equal to the event subtype, so the order here must
// follow the kGesture_ values from 0 to kGesture_RotateEnd. Entry 0 also names the global tap,
// code 13.
const char* const kKindNames[] = {"tap",         "double tap", "drag start",   "dragging", "drag end",
                                  "flick",       "pinch start", "pinch in",    "pinch out", "pinch end",
                                  "rotate start", "rotating",  "rotate end"};

// One delivered event. The map is kept as text because the event's own map index reads -1 again
// once the delivery is over.
struct Seen {
  std::string what;  // kind name, " global" for the global event
  int32_t instance;  // place in creation order
  audiotest::MapText map;
};

class GestureTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    IO_ResetState();
    Input_StaticInit();
    // Gesture times are measured on this clock, so they advance by exactly what Pass adds.
    Timing_SetClockSource(&clock);
    cover.m_width = cover.m_height = 1000;
    cover.m_bboxRight = cover.m_bboxBottom = 999;
    Sprite_SetSlot(kCoverSprite, &cover);
  }
  void TearDown() override {
    Gesture_FreeAll();
    // The clock is a member of the fixture, so the timing code must let go of it before the
    // fixture is destroyed.
    Timing_SetClockSource(nullptr);
    IO_ResetState();
    InstanceTest::TearDown();
  }

  // One object listening to every instance event (codes 0..12) and the
  // global tap (code 13); `instances` of it, the first under every touch, the
  // others far away.
  void Listen(int instances = 1) {
    ObjectChunkFields f;
    ObjectEntryFields& a = f.add("o_touch");
    a.sprite = kCoverSprite;
    // Subtype k runs code k, which lets a handler turn its code straight back into a kind name.
    for (int32_t k = 0; k <= kGesture_RotateEnd; ++k) a.events.push_back(Ev(EVENT_GESTURE, k, k));
    a.events.push_back(Ev(EVENT_GESTURE, kGesture_GlobalOffset + kGesture_Tap, 13));
    LoadObjects(f);
    // The sprite covers x 0 to 999 for the first instance and starts at 5000 for the others, so a
    // touch below 1000 hits the first alone.
    for (int i = 0; i < instances; ++i) Make(0, i == 0 ? 0.0f : 5000.0f, 0);
    for (int k = 0; k <= 13; ++k) {
      On(k, [this, k](CInstance* self, CInstance*) {
        const int32_t map = Event_GetDataMapIndex();
        // Instance ids start at 100000, so the difference is the creation order: 100001 becomes
        // #1.
        seen.push_back({std::string(kKindNames[k == 13 ? 0 : k]) + (k == 13 ? " global" : ""), self->id - 100000,
                        audiotest::MapContents(map)});
      });
    }
  }

  // Changes the input state without delivering anything; the next Pass picks it up. The button
  // array is flat, with kIO_ButtonCount entries per device, so device t starts at t *
  // kIO_ButtonCount.
  void Touch(int32_t t, bool down, int32_t x, int32_t y) {
    g_IOState.buttonDown[t * kIO_ButtonCount] = down ? 1 : 0;
    g_IOState.deviceX[t] = x;
    g_IOState.deviceY[t] = y;
  }
  // One pass, `us` after the last.
  void Pass(int64_t us = kStep) {
    // The clock moves first, so a change made by Touch is processed at the new time.
    clock.Advance(us);
    Gesture_ProcessTouches();
  }
  // What the passes delivered since the last call, as "kind #instance".
  std::vector<std::string> Took() {
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.what + " #" + std::to_string(s.instance));
    // Entry i of the returned names matches last[i], whose map the tests then inspect. Each call
    // replaces last, even with an empty list, so references into it end at the next call.
    last = seen;
    seen.clear();
    return out;
  }

  ManualClock clock{1000000};
  CSprite cover;
  std::vector<Seen> seen, last;
};

using Events = std::vector<std::string>;

TEST_F(GestureTest, AQuickPressIsOneTapAtOnceWhenCounting) {
  Listen(2);
  Touch(0, true, 100, 120);
  Pass();
  Pass();
  EXPECT_EQ(Took(), Events{});
  Touch(0, false, 100, 120);
  Pass();
  // The instance event under the touch, then the global one to every instance.
  ASSERT_EQ(Took(), (Events{"tap #0", "tap global #0", "tap global #1"}));
  const audiotest::MapText& map = last[0].map;
  EXPECT_EQ(map.size(), 21u);
  EXPECT_EQ(map.at("tapcount"), "1");
  EXPECT_EQ(map.at("rawposX"), "100");
  EXPECT_EQ(map.at("rawposY"), "120");
  EXPECT_EQ(map.count("posX"), 1u);
  EXPECT_EQ(map.at("touch"), "0");
  EXPECT_EQ(Event_GetDataMapIndex(), -1) << "reset after the delivery";
  // Another 160 ms shows that no late tap follows and that the finished touch leaves neither
  // recogniser nor history behind.
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_EQ(Took(), Events{});
  EXPECT_EQ(Gesture_RecogniserCount(), 0);
  EXPECT_EQ(Gesture_HistoryCount(), 0);
}

TEST_F(GestureTest, WithoutCountingATapWaitsForTheDoubleTapTime) {
  Listen();
  g_GestureSettings.tap_count = false;
  Touch(0, true, 50, 50);
  Pass();
  Touch(0, false, 50, 50);
  Pass();
  // Still silent 50 ms after the release pass; the next pass brings that to 110 ms, past the
  // double tap time, and the single tap is let out.
  Pass(50000);
  EXPECT_EQ(Took(), Events{});
  Pass(60000);
  ASSERT_EQ(Took(), (Events{"tap #0", "tap global #0"}));
  EXPECT_EQ(last[0].map.at("tapcount"), "1");
}

TEST_F(GestureTest, TwoQuickTapsCountAndEndInADoubleTap) {
  for (bool counting : {true, false}) {
    SCOPED_TRACE(counting ? "counting" : "not counting");
    // Drops the touches of the previous round, so its last tap cannot pair with the first tap of
    // this one.
    Gesture_FreeAll();
    g_GestureSettings.tap_count = counting;
    if (!counting) {
      // The object, instance and handlers from the first round are still loaded; calling Listen
      // again would add a second instance.
      seen.clear();
    } else {
      Listen();
    }
    Touch(0, true, 200, 200);
    Pass();
    Touch(0, false, 200, 200);
    Pass();
    const Events first = Took();
    Touch(0, true, 202, 201);
    // The second press comes 30 ms after the release and 2 by 1 pixels away, close enough in time
    // and place to belong to the first tap.
    Pass(30000);
    Touch(0, false, 202, 201);
    Pass();
    const Events second = Took();
    // A copy, because the Took after the waiting passes overwrites last.
    const std::vector<Seen> secondSeen = last;
    // Waits 320 ms, longer than a held back single tap needs, so a stray one would show up in
    // after.
    for (int i = 0; i < 20; ++i) Pass();
    const Events after = Took();
    if (counting) {
      EXPECT_EQ(first, (Events{"tap #0", "tap global #0"}));
      ASSERT_EQ(second, (Events{"tap #0", "tap global #0", "double tap #0"}));
      EXPECT_EQ(secondSeen[0].map.at("tapcount"), "2");
      EXPECT_EQ(secondSeen[2].map.size(), 20u);
    } else {
      // Without counting, the first tap is held back and then absorbed: the pair yields one double
      // tap and no single taps.
      EXPECT_EQ(first, Events{});
      EXPECT_EQ(second, Events{"double tap #0"});
    }
    EXPECT_EQ(after, Events{});
  }
}

TEST_F(GestureTest, AHeldFingerStartsADragThatMovesOnlyWhenItMoves) {
  Listen();
  Touch(0, true, 300, 300);
  Pass();
  for (int i = 0; i < 10; ++i) Pass();  // 160 ms still
  EXPECT_EQ(Took(), Events{});
  // The eleventh still pass makes 176 ms since the press was first processed; at 160 ms the drag
  // had not started.
  Pass();
  ASSERT_EQ(Took(), Events{"drag start #0"});
  const audiotest::MapText& start = last[0].map;
  EXPECT_EQ(start.size(), 20u);
  EXPECT_EQ(start.at("rawdiffX"), "0");
  EXPECT_EQ(start.at("diffY"), "0");
  EXPECT_EQ(start.at("rawposX"), start.at("rawstartposX"));
  for (int i = 0; i < 5; ++i) Pass();
  EXPECT_EQ(Took(), Events{});
  Touch(0, true, 305, 302);
  Pass();
  ASSERT_EQ(Took(), Events{"dragging #0"});
  EXPECT_EQ(last[0].map.at("rawdiffX"), "5");
  EXPECT_EQ(last[0].map.at("rawdiffY"), "2");
  EXPECT_EQ(last[0].map.size(), 20u);
  // A slow release: drag end, no flick.
  Touch(0, false, 305, 302);
  // The 200 ms pass puts the last movement far enough back that the release no longer counts as
  // fast.
  Pass(200000);
  ASSERT_EQ(Took(), Events{"drag end #0"});
  EXPECT_EQ(last[0].map.at("isflick"), "0");
  EXPECT_EQ(last[0].map.size(), 21u);
}

TEST_F(GestureTest, AFastReleaseIsAFlick) {
  Listen();
  Touch(0, true, 100, 100);
  Pass();
  // 40 pixels in 16 ms is 2500 pixels per second. The distance starts the drag without the hold
  // time the still finger needed.
  Touch(0, true, 140, 100);  // 40 px in a step: a drag at once
  Pass();
  ASSERT_EQ(Took(), Events{"drag start #0"});
  Touch(0, true, 180, 100);
  Pass();
  ASSERT_EQ(Took(), Events{"dragging #0"});
  // The finger lifts where it last was, so the flick speed has to come from the movement in the
  // earlier passes.
  Touch(0, false, 180, 100);
  Pass();
  ASSERT_EQ(Took(), (Events{"drag end #0", "flick #0"}));
  EXPECT_EQ(last[0].map.at("isflick"), "1");
  EXPECT_EQ(last[1].map.size(), 20u);
}

TEST_F(GestureTest, FingersMovingApartPinchOutAndEndWithScaleOne) {
  Listen();
  Touch(0, true, 400, 300);
  Touch(1, true, 500, 300);
  Pass();
  Events all;
  // Each finger moves 10 pixels outwards per pass, so the gap grows from 100 to 120, 140, 160 and
  // 180 while the midpoint stays at x 450.
  for (int i = 1; i <= 4; ++i) {
    Touch(0, true, 400 - 10 * i, 300);
    Touch(1, true, 500 + 10 * i, 300);
    Pass();
    for (const std::string& e : Took()) {
      // Keeps the pinch events alone, since moving fingers may set off other gestures in the same
      // pass.
      if (e.find("pinch") != std::string::npos) all.push_back(e);
    }
    for (const Seen& s : last) {
      if (s.what == "pinch out") {
        EXPECT_GT(std::stod(s.map.at("relativescale")), 1.0);
      }
    }
  }
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "pinch start #0");
  EXPECT_EQ(all.back(), "pinch out #0");
  // Refers to the last event of the fourth pass, so this relies on the pinch out being delivered
  // after anything else in that pass.
  const audiotest::MapText& out = last.back().map;
  EXPECT_EQ(out.size(), 23u);
  EXPECT_EQ(out.at("rawmidpointX"), "450");
  Touch(1, false, 540, 300);
  Pass();
  Events end;
  for (const std::string& e : Took()) {
    if (e.find("pinch") != std::string::npos) end.push_back(e);
  }
  EXPECT_EQ(end, Events{"pinch end #0"});
  for (const Seen& s : last) {
    if (s.what != "pinch end") continue;
    // The end event reports a neutral scale of 1, although the fingers finished 1.8 times as far
    // apart as they began.
    EXPECT_EQ(s.map.at("relativescale"), "1");
    EXPECT_EQ(s.map.at("absolutescale"), "1");
  }
}

TEST_F(GestureTest, ARotationThroughPlusYTurnsWithoutAJump) {
  Listen();
  g_GestureSettings.pinch_distance = 100.0f;  // no pinch: only the turn
  // The second finger circles the first's opposite point around (500, 500),
  // the vector between them passing through +y (angle 0 / 2π) half way.
  auto place = [&](double degrees) {
    const double r = degrees * 3.14159265358979 / 180.0;
    // Both fingers sit 100 pixels from the centre on opposite sides, so the gap stays near 200.
    // Rounding to whole pixels shifts each angle by up to about 0.4 degrees.
    const int32_t dx = int32_t(std::lround(100 * std::sin(r))), dy = int32_t(std::lround(100 * std::cos(r)));
    Touch(0, true, 500 - dx, 500 - dy);
    Touch(1, true, 500 + dx, 500 + dy);
  };
  double angle = -30;
  place(angle);
  Pass();
  std::vector<double> absolute;
  bool started = false;
  // Thirty turns of 2 degrees go from -30 to 30, crossing 0 at the fifteenth.
  for (int i = 0; i < 30; ++i) {
    angle += 2;
    place(angle);
    Pass();
    // Called to move the pass's events into last; the names it returns are not needed.
    Took();
    for (const Seen& s : last) {
      if (s.what == "rotate start") started = true;
      if (s.what == "rotating") absolute.push_back(std::stod(s.map.at("absoluteangle")));
      // A prefix test that matches the start, moving and end kinds of rotation alike.
      if (s.what.rfind("rotat", 0) == 0) {
        EXPECT_EQ(s.map.size(), 23u);
      }
    }
  }
  EXPECT_TRUE(started);
  ASSERT_GE(absolute.size(), 10u);
  for (size_t i = 1; i < absolute.size(); ++i) {
    // Two neighbouring angles can each be about 0.4 degrees off, hence the 0.8 tolerance. A wrap
    // at 0 / 2π would show as a difference near 360. The sign is dropped, so the direction of
    // turning is not fixed here.
    EXPECT_NEAR(std::fabs(absolute[i] - absolute[i - 1]), 2.0, 0.8) << i;
  }
  // The lifted finger also jumps to (0, 0), yet the end event must repeat the last reported angle
  // and ignore that position.
  Touch(0, false, 0, 0);
  Pass();
  Took();
  bool ended = false;
  for (const Seen& s : last) {
    if (s.what == "rotate end") {
      ended = true;
      EXPECT_NEAR(std::fabs(std::stod(s.map.at("absoluteangle"))), std::fabs(absolute.back()), 1e-3);
    }
  }
  EXPECT_TRUE(ended);
}

TEST_F(GestureTest, AGameWithoutGestureEventsKeepsNoHistories) {
  ObjectChunkFields f;
  // The object listens to a step event and to no gesture, so a held touch over two passes must
  // record nothing.
  f.add("o_plain").events = {Ev(EVENT_STEP, EVENT_STEP_NORMAL, 0)};
  LoadObjects(f);
  Make(0);
  Touch(0, true, 10, 10);
  Pass();
  Pass();
  EXPECT_EQ(Gesture_HistoryCount(), 0);
  EXPECT_EQ(Gesture_RecogniserCount(), 0);
}

TEST(GestureSettingsBuiltins, SettersRoundTrip) {
  // The static initialiser keeps registration to one run per process, even if the test is
  // repeated.
  static const bool registered = [] {
    Gesture_RegisterFunctions();
    return true;
  }();
  (void)registered;
  // The settings are global, so the test starts from the defaults and puts them back at the end
  // for whatever runs next.
  g_GestureSettings = GestureSettings{};
  using builtintest::Call;
  Call("gesture_drag_time", {0.25});
  EXPECT_EQ(Call("gesture_get_drag_time", {}).result.Number(), 0.25);
  // Seconds are stored as whole microseconds and cut off, not rounded: 1.5 becomes 1, which reads
  // back as 0.000001.
  Call("gesture_double_tap_time", {0.0000015});
  EXPECT_EQ(g_GestureSettings.double_tap_time, 1);
  EXPECT_EQ(Call("gesture_get_double_tap_time", {}).result.Number(), 0.000001);
  EXPECT_EQ(Call("gesture_get_tap_count", {}).result.Number(), 1);
  Call("gesture_tap_count", {builtintest::Value::Bool(false)});
  EXPECT_EQ(Call("gesture_get_tap_count", {}).result.Number(), 0);
  // Negative angles are kept as given, without clamping.
  Call("gesture_rotate_angle", {-3});
  EXPECT_EQ(Call("gesture_get_rotate_angle", {}).result.Number(), -3);
  Call("gesture_pinch_angle_away", {30});
  EXPECT_EQ(Call("gesture_get_pinch_angle_away", {}).result.Number(), 30);
  // Times past int64 saturate; NaN is 0.
  Call("gesture_rotate_time", {1e300});
  EXPECT_EQ(g_GestureSettings.rotate_time, std::numeric_limits<int64_t>::max());
  Call("gesture_rotate_time", {-1e300});
  EXPECT_EQ(g_GestureSettings.rotate_time, std::numeric_limits<int64_t>::min());
  Call("gesture_drag_time", {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(g_GestureSettings.drag_time, 0);
  // A global subtype is the kind plus 64, so 3 gives 67. Kinds end at 12, so 13 has no subtype and
  // gives -1.
  EXPECT_EQ(Gesture_EventSubtype(3, true), 67);
  EXPECT_EQ(Gesture_EventSubtype(13, false), -1);
  g_GestureSettings = GestureSettings{};
}

}  // namespace
}  // namespace Gesture_test
