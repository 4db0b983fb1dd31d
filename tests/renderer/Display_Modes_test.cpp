// Display-mode sequences on the null window and the recording device: to full
// screen (exclusive and borderless) and back, a pending window size, the render
// size and the viewport.
#include <gtest/gtest.h>

#include "DeviceFixture.h"
#include "Graphics/Graphics_Window.h"

namespace {

// Drives the window and graphics code through mode, size and focus changes on an 800 x 600 window,
// and checks the outcome in three places that must agree: the global back buffer size, the window
// record and the recording device. A test makes its request, calls RunCountDown where the change
// is delayed, then compares one snapshot from Now with the expected numbers. The window record is
// shared state that some tests write directly, so its value at the moment of a call matters.
class DisplayModes : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    MakeWindow(800, 600, 1920, 1080);
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 800, 600));
  }
  // The window code's count-down, run to its end as the main loop runs it.
  static void RunCountDown() {
    // One pass more than the count, so the checks that follow see the finished change and not a
    // count still running.
    for (int pass = 0; pass < kWindowResizeCountDown + 1; ++pass) Window_RunResizeCountDown();
  }

 public:
  // Public because the stream operator below is not a member. The field order matters: the tests
  // fill it by position, as back buffer, client, device.
  struct Sizes {
    int backWidth, backHeight, clientWidth, clientHeight, deviceWidth, deviceHeight;
    friend bool operator==(const Sizes&, const Sizes&) = default;
  };

 protected:
  Sizes Now() const {
    Sizes s{g_BackBufferSize.width, g_BackBufferSize.height, Window_GetState().clientWidth,
            Window_GetState().clientHeight, 0, 0};
    // The device is asked for its own size, so a swap chain that was not resized shows up even
    // when the globals are right.
    recording->GetBackBufferSize(&s.deviceWidth, &s.deviceHeight);
    return s;
  }
};

// In the same namespace as the fixture, so argument-dependent lookup finds it when gtest prints a
// failed comparison.
std::ostream& operator<<(std::ostream& out, const DisplayModes::Sizes& s) {
  return out << "back buffer " << s.backWidth << " x " << s.backHeight << ", client " << s.clientWidth << " x "
             << s.clientHeight << ", device " << s.deviceWidth << " x " << s.deviceHeight;
}

TEST_F(DisplayModes, ToFullScreenOnA1920By1080MonitorAndBack) {
  // The second pass starts from the windowed state that the first one restored, so both kinds of
  // full screen begin at 800 x 600.
  for (const bool borderless : {false, true}) {
    SCOPED_TRACE(borderless ? "borderless" : "exclusive");
    Window_SetBorderlessFullscreen(borderless);
    Window_SetFullscreen(true);
    RunCountDown();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(Now(), (Sizes{1920, 1080, 1920, 1080, 1920, 1080}));
    EXPECT_EQ(GR_Display_GetWidth(), 1920);
    EXPECT_EQ(GR_Display_GetHeight(), 1080);
    EXPECT_EQ(window->GetFullscreen(), borderless ? WindowFullscreen::Desktop : WindowFullscreen::Exclusive);
    EXPECT_EQ(Window_GetState().exclusiveActive, !borderless);
    EXPECT_TRUE(GR_D3D_GetWindowSizes().inFullScreen);
    // Starts at -1 so that a call that wrote nothing could not pass for the expected 0, 0.
    int x = -1, y = -1;
    window->GetPosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // Back to the windowed size remembered when full screen was asked for.
    Window_SetFullscreen(false);
    RunCountDown();
    EXPECT_EQ(Now(), (Sizes{800, 600, 800, 600, 800, 600}));
    EXPECT_EQ(window->GetFullscreen(), WindowFullscreen::Off);
    EXPECT_FALSE(Window_GetState().exclusiveActive);
    EXPECT_FALSE(GR_D3D_GetWindowSizes().inFullScreen);
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
  }
}

TEST_F(DisplayModes, AModeChangeWithNothingToChangeKeepsSizeAndPlace) {
  // A corner away from 0, 0 and from the centred place, which would be 560, 240 on this monitor,
  // so any move shows.
  window->SetPosition(100, 50);
  ASSERT_TRUE(GR_D3D_ChangeWindowMode());
  EXPECT_EQ(Now(), (Sizes{800, 600, 800, 600, 800, 600}));
  int x = -1, y = -1;
  window->GetPosition(&x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST_F(DisplayModes, APendingWindowSizeBecomesTheBackBufferAtTheEndOfTheCountDown) {
  window->SetPosition(100, 50);
  Window_SetSize(1024, 768);
  EXPECT_EQ(g_BackBufferSize.width, 800) << "the swap chain waits for the mode change";
  RunCountDown();
  EXPECT_EQ(Now(), (Sizes{1024, 768, 1024, 768, 1024, 768}));
  int x = -1, y = -1;
  window->GetPosition(&x, &y);
  EXPECT_EQ(x, 100) << "a size request keeps the window's corner";
  EXPECT_EQ(y, 50);
  // -1 stands for no size waiting: the request has been used up and will not be applied again.
  EXPECT_EQ(GR_D3D_GetWindowSizes().pendingWidth, -1);
  EXPECT_EQ(GR_D3D_GetWindowSizes().lastWindowedWidth, 1024);
}

TEST_F(DisplayModes, TheRenderSizeIsCutToTheWindowAndSetOnlyWhenItChanges) {
  struct Case {
    int32_t w, h, renderWidth, renderHeight;
    bool viewportSet;
  };
  // The cases run in order and each depends on the render size left by the one before. The last
  // asks for 800 x 9000, which is cut to 800 x 600; that is already set after the third case, so
  // no viewport call follows. The comparison is thus with the cut size, not the requested one.
  const Case cases[] = {
      {640, 480, 640, 480, true},
      {640, 480, 640, 480, false},  // the same again: nothing
      {5000, 5000, 800, 600, true},
      {800, 9000, 800, 600, false},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the count covers this call alone.
    recording->ClearRecording();
    GR_D3D_SetRenderSize(c.w, c.h);
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, c.renderWidth) << c.w << " x " << c.h;
    EXPECT_EQ(h, c.renderHeight) << c.w << " x " << c.h;
    EXPECT_EQ(recording->CallsOf(GPUCall::SetViewport).size(), c.viewportSet ? 1u : 0u) << c.w << " x " << c.h;
    if (c.viewportSet) {
      EXPECT_EQ(g_Viewport.width, c.renderWidth);
      EXPECT_EQ(g_DeviceViewport.height, c.renderHeight);
    }
  }
}

TEST_F(DisplayModes, TheMouseIsNotMovedWhileTheWindowHasNoFocus) {
  window->SetPosition(100, 50);
  Window_GetState().hasFocus = false;
  GR_Display_SetMouse(300, 200);
  // The reading stays at the window's corner set above instead of following the requested 300,
  // 200.
  EXPECT_EQ(GR_Display_GetMouseX(), 100);
  EXPECT_EQ(GR_Display_GetMouseY(), 50);
}

}  // namespace

namespace {

// After the first start of the process, full screen comes from the window
// record, not from the display flags (a game change starts graphics again).
TEST_F(DisplayModes, ALaterInitTakesFullScreenFromTheWindowRecord) {
  struct Case {
    bool recordFullScreen;
    uint32_t flags;
    int backWidth, backHeight;
  };
  // Record and flags disagree in both cases, so the resulting size tells which one was obeyed.
  // SetUp has already started graphics once, so these are later starts.
  const Case cases[] = {{false, kDisplay_FullScreen, 800, 600}, {true, 0, 1920, 1080}};
  for (const Case& c : cases) {
    // Written before Start, which reads it to choose the mode.
    Window_GetState().fullscreen = c.recordFullScreen;
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 800, 600, c.flags));
    EXPECT_EQ(g_BackBufferSize.width, c.backWidth) << c.recordFullScreen;
    EXPECT_EQ(g_BackBufferSize.height, c.backHeight) << c.recordFullScreen;
    EXPECT_EQ(GR_D3D_IsFullScreenInEffect(), c.recordFullScreen);
  }
  // The last case leaves the record asking for full screen, which a later start in this process
  // would follow.
  Window_GetState().fullscreen = false;
}

}  // namespace
