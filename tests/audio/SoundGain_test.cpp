// Gain ramps and the fade list on a clock the test drives, and the tracker
// that reports each play's end exactly once.
#include <gtest/gtest.h>

#include "Sound/Sound_Internal.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"

namespace {

class GainRampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_SetClockSource(&m_clock);
    FadeList_Clear();
  }
  void TearDown() override {
    FadeList_Clear();
    Timing_SetClockSource(nullptr);
  }
  void AtMs(int64_t ms) { m_clock.Set(1000000 + ms * 1000); }

  ManualClock m_clock{1000000};
};

TEST_F(GainRampTest, FadeIsLinearAndLandsExactlyOnItsTarget) {
  GainRamp ramp(1.0f);
  AtMs(0);
  ramp.Set(0.0f, 1000);
  EXPECT_EQ(FadeList_Count(), 1);
  struct Step {
    int64_t ms;
    float value;
    bool fading;
  };
  const Step steps[] = {{0, 1.0f, true}, {250, 0.75f, true}, {500, 0.5f, true}, {999, 0.001f, true},
                        {1000, 0.0f, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    AtMs(s.ms);
    EXPECT_EQ(ramp.Update(), s.fading);
    EXPECT_NEAR(ramp.current, s.value, 1e-4);
  }
  EXPECT_EQ(ramp.current, 0.0f);
}

TEST_F(GainRampTest, FadeListAdvancesAndDropsFinishedRamps) {
  GainRamp a(1.0f), b(0.0f);
  AtMs(0);
  a.Set(0.0f, 100);
  b.Set(1.0f, 300);
  EXPECT_EQ(FadeList_Count(), 2);
  AtMs(150);
  FadeList_Update();
  EXPECT_EQ(a.current, 0.0f);
  EXPECT_NEAR(b.current, 0.5f, 1e-4);
  EXPECT_EQ(FadeList_Count(), 1);
  AtMs(300);
  FadeList_Update();
  EXPECT_EQ(b.current, 1.0f);
  EXPECT_EQ(FadeList_Count(), 0);
}

TEST_F(GainRampTest, SettingWithoutTimeEndsAFadeAtOnce) {
  GainRamp ramp(1.0f);
  AtMs(0);
  ramp.Set(0.0f, 1000);
  AtMs(400);
  FadeList_Update();
  // Set again at once, zero or negative time alike: the value jumps and the
  // next update finds the fade over.
  for (int32_t time : {0, -5}) {
    ramp.Set(0.8f, time);
    EXPECT_EQ(ramp.current, 0.8f);
    FadeList_Update();
    EXPECT_EQ(ramp.current, 0.8f);
    EXPECT_EQ(FadeList_Count(), 0);
    ramp.Set(0.0f, 1000);
  }
  // A removed ramp leaves every entry of the list.
  ramp.Set(0.5f, 10);
  FadeList_Remove(&ramp);
  EXPECT_EQ(FadeList_Count(), 0);
}

// The tracker: sources are mixer names; each play ends once.
TEST(AudioPlayTrackerTest, EachPlayIsReportedOnce) {
  AudioPlayTracker t;
  AudioPlayRecord r;
  t.Register(7, 400001, 3);
  t.Register(8, 400002, 4);
  // The mixer reports source 7 twice before the tick, and source 9 it never played.
  const uint32_t ended[] = {7, 7, 9};
  t.Ended(ended, 3);
  EXPECT_FALSE(t.PopEnded(&r));  // nothing before the tick
  t.Tick();
  ASSERT_TRUE(t.PopEnded(&r));
  EXPECT_EQ(r.voiceId, 400001);
  EXPECT_EQ(r.soundId, 3);
  EXPECT_FALSE(r.wasStopped);
  EXPECT_FALSE(t.PopEnded(&r));

  // A soft stop, then the hard stop of its countdown: one record, stopped.
  t.Stopped(8);
  t.Stopped(8);
  t.Tick();
  ASSERT_TRUE(t.PopEnded(&r));
  EXPECT_EQ(r.voiceId, 400002);
  EXPECT_TRUE(r.wasStopped);
  EXPECT_FALSE(t.PopEnded(&r));
}

TEST(AudioPlayTrackerTest, SourceReusedBeforeTheTickKeepsPlaysApart) {
  AudioPlayTracker t;
  AudioPlayRecord r;
  t.Register(5, 400010, 1);
  t.Stopped(5);             // stolen ...
  t.Register(5, 400011, 2);  // ... and played again before the tick
  const uint32_t ended[] = {5};
  t.Ended(ended, 1);  // the new play runs out
  t.Tick();
  ASSERT_TRUE(t.PopEnded(&r));
  EXPECT_EQ(r.voiceId, 400010);
  EXPECT_TRUE(r.wasStopped);
  ASSERT_TRUE(t.PopEnded(&r));
  EXPECT_EQ(r.voiceId, 400011);
  EXPECT_FALSE(r.wasStopped);
}

TEST(AudioPlayTrackerTest, FlushReportsEveryTrackedPlayAsStopped) {
  AudioPlayTracker t;
  AudioPlayRecord r;
  t.Register(2, 400020, 1);
  t.Register(1, 400021, 1);
  t.Register(2, 400022, 1);
  t.Flush();
  int32_t ids[3];
  for (int32_t& id : ids) {
    ASSERT_TRUE(t.PopEnded(&r));
    EXPECT_TRUE(r.wasStopped);
    id = r.voiceId;
  }
  // Source-name order, each source's plays oldest first.
  EXPECT_EQ(ids[0], 400021);
  EXPECT_EQ(ids[1], 400020);
  EXPECT_EQ(ids[2], 400022);
  t.Tick();
  EXPECT_FALSE(t.PopEnded(&r));
}

}  // namespace
