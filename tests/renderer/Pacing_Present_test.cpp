// Present and frame pacing on the recording device and a manual clock.
#include <gtest/gtest.h>

#include "DeviceFixture.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Timing/ManualClock.h"

namespace {

constexpr int64_t kPacingStart = 5'000'000;

class Pacing : public devicefixture::Renderer {
 protected:
  Pacing() : m_scope(&m_clock) {}
  void SetUp() override {
    MakeWindow(64, 32);
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 32, kDisplay_VSync));
    GR_D3D_ResetPacing();
    GRPacingState& p = GR_GetPacingState();
    p.timingMethod = kTiming_VBlank;
    p.gameSpeed = 60;
    p.intervalCount = 1;
    recording->ClearRecording();
  }
  void TearDown() override {
    Window_GetState().resizeCountDown = 0;
    GR_GetPacingState().timingMethod = kTiming_VBlank;
    Renderer::TearDown();
  }
  // One End_Frame; returns the microseconds it slept.
  int64_t EndFrame(bool present) {
    const int64_t before = m_clock.SleptMicroseconds();
    EXPECT_TRUE(End_Frame(present));
    return m_clock.SleptMicroseconds() - before;
  }
  size_t Presents() const { return recording->CallsOf(GPUCall::Present).size(); }

  ManualClock m_clock{kPacingStart};
  ScopedClockSource m_scope;
};

// The layer has no wait for one output's vertical blank: the first such wait
// sleeps to 1.5 ms before the frame is due, says so and falls back to
// sleeping; from then on the present does not wait and its interval follows
// the vertical-sync flag.
TEST_F(Pacing, TheFirstVerticalBlankWaitFallsBackToSleeping) {
  EXPECT_TRUE(GR_D3D_VBlankPacing());
  EXPECT_EQ(EndFrame(true), 16666 - 1500);
  EXPECT_TRUE(GR_GetPacingState().sleepFallback);
  EXPECT_FALSE(GR_D3D_VBlankPacing());
  ASSERT_EQ(Presents(), 1u);
  EXPECT_EQ(recording->LastSyncInterval(), 1);
  EXPECT_EQ(GR_GetPacingState().vblankWait, 16666 - 1500);

  struct Case {
    bool vsync;
    int interval;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}, Case{true, 1}}) {
    GR_D3D_SetVSync(c.vsync);
    m_clock.Advance(3000);
    EXPECT_EQ(EndFrame(true), 0);
    EXPECT_EQ(recording->LastSyncInterval(), c.interval) << "vsync " << c.vsync;
    EXPECT_EQ(GR_GetPacingState().vblankWait, 0);
  }
  EXPECT_EQ(Presents(), 4u);
}

TEST_F(Pacing, WhenTheFrameNeedsNoWait) {
  struct Case {
    const char* what;
    int32_t method;
    int32_t intervalCount;
    int64_t late;  // microseconds since the last frame ended
    bool present;
    int64_t slept;
    int interval;  // -1: no present
  };
  const Case cases[] = {
      {"an overdue frame presents at once", kTiming_VBlank, 1, 20000, true, 0, 1},
      {"interval count 0 does not sync", kTiming_VBlank, 0, 1000, true, 0, 0},
      {"method 2 never waits", kTiming_NoWait, 1, 1000, true, 0, 1},
      {"method 0 leaves the pacing to the sleep", kTiming_Sleep, 1, 1000, true, 0, 1},
      {"no present and method 2: no wait at all", kTiming_NoWait, 1, 1000, false, 0, -1},
  };
  for (const Case& c : cases) {
    GR_D3D_ResetPacing();
    GRPacingState& p = GR_GetPacingState();
    p.timingMethod = c.method;
    p.intervalCount = c.intervalCount;
    p.lastEndTime = m_clock.Peek();
    m_clock.Advance(c.late);
    recording->ClearRecording();
    EXPECT_EQ(EndFrame(c.present), c.slept) << c.what;
    EXPECT_EQ(Presents(), c.interval < 0 ? 0u : 1u) << c.what;
    if (c.interval >= 0) {
      EXPECT_EQ(recording->LastSyncInterval(), c.interval) << c.what;
    }
    EXPECT_FALSE(p.sleepFallback) << c.what;
  }
}

TEST_F(Pacing, AFrameWithoutPresentStillRunsTheWait) {
  EXPECT_EQ(EndFrame(false), 16666 - 1500);
  EXPECT_EQ(Presents(), 0u);
  EXPECT_TRUE(GR_GetPacingState().sleepFallback);
}

TEST_F(Pacing, NoPresentWhileTheResizeCountDownIsOne) {
  Window_GetState().resizeCountDown = 1;
  EXPECT_EQ(EndFrame(true), 0);
  EXPECT_EQ(Presents(), 0u);
  EXPECT_FALSE(GR_GetPacingState().sleepFallback);
  Window_GetState().resizeCountDown = 0;
  EndFrame(true);
  EXPECT_EQ(Presents(), 1u);
}

// The accumulated error keeps the average frame at the game speed: a frame
// that ended early is paid back by the next wait, never by more than one
// refresh period.
TEST_F(Pacing, TheTimingErrorIsClampedToOneRefreshPeriod) {
  GRPacingState& p = GR_GetPacingState();
  struct Case {
    int64_t frame;  // time since the previous end
    int64_t error;
  };
  p.lastEndTime = m_clock.Peek();
  p.timingMethod = kTiming_VBlank;
  p.intervalCount = 0;  // no sync: the error is still kept
  // error = clamp(error + 16666 - frame, -16666, 16666)
  const Case cases[] = {{16000, 666},  {16666, 666},  {40000, -16666}, {1000, -1000},
                        {1000, 14666}, {1000, 16666}, {16666, 16666}};
  for (const Case& c : cases) {
    m_clock.Advance(c.frame);
    GR_D3D_WaitForFrame();
    EXPECT_EQ(p.timingError, c.error) << c.frame;
  }
}

}  // namespace
