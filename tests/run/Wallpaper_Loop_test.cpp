// Live-wallpaper mode in the shell: the window over the chosen monitors as a
// desktop window, the pass's cover test, and the desktop mouse reaching the
// window's input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Desktop/Desktop.h"
#include "FakeWorld.h"
#include "Base/Base_CommandLine.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Wallpaper/Wallpaper_Main.h"
#include "Window/null/Window_Null.h"

namespace wallpaperloop {
namespace {

const std::vector<DisplayInfo> kTwoMonitors = {{0, 0, 1920, 1080, 60}, {1920, -200, 1280, 1024, 60}};

TEST(WallpaperWindow, TheAreaFollowsTheMonitorSwitch) {
  struct Case {
    int mode, index;
    DisplayInfo area;
  };
  const std::vector<Case> cases = {
      {kMonitorMode_Main, 0, kTwoMonitors[0]},
      {kMonitorMode_Index, 1, kTwoMonitors[1]},
      {kMonitorMode_Index, 5, kTwoMonitors[0]},  // no such monitor: the primary one
      {kMonitorMode_Index, -1, kTwoMonitors[0]},
      {kMonitorMode_Span, 0, {0, -200, 3200, 1280, 60}},
  };
  for (const Case& c : cases) {
    const DisplayInfo a = Window_WallpaperArea(kTwoMonitors, kTwoMonitors[0], c.mode, c.index);
    EXPECT_EQ(a.x, c.area.x) << c.mode << "/" << c.index;
    EXPECT_EQ(a.y, c.area.y) << c.mode << "/" << c.index;
    EXPECT_EQ(a.width, c.area.width) << c.mode << "/" << c.index;
    EXPECT_EQ(a.height, c.area.height) << c.mode << "/" << c.index;
  }
}

// Shown: tested every 60th pass; covered: every 10th, no frame in between.
TEST(WallpaperLoop, TheCoverTestRunsEverySixtiethPassAndEveryTenthWhileCovered) {
  static int tests = 0;
  static bool answer = false;
  auto test = [] {
    ++tests;
    return answer;
  };
  bool covered = false;
  std::vector<uint64_t> skipped;
  for (uint64_t pass = 1; pass <= 200; ++pass) {
    answer = pass >= 120 && pass < 150;  // a window sits over the desktop for a while
    if (Run_WallpaperCoverStep(pass, &covered, test)) skipped.push_back(pass);
  }
  // Found covered at 120, tested again at 130 and 140 (still covered) and
  // 150 (shown again): passes 120 to 149 ran no frame.
  std::vector<uint64_t> want;
  for (uint64_t p = 120; p < 150; ++p) want.push_back(p);
  EXPECT_EQ(skipped, want);
  EXPECT_EQ(tests, 3 + 3 + 0);  // 60, 120 (shown); 130, 140, 150 (covered); 180 shown
}

class WallpaperMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWorld();
    g_CommandLine.wallpaper = true;
    g_CommandLine.monitorMode = kMonitorMode_Index;
    g_CommandLine.monitorIndex = 1;
    Wallpaper_Reset();
    auto backend = std::make_unique<WindowNull>();
    backend->SetDisplays(kTwoMonitors, 0);
    m_null = backend.get();
    ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), 640, 480, kHeaderInfo_Resizable));
    Desktop_SetBackend(Desktop_CreateNull());
  }
  void TearDown() override {
    g_CommandLine.wallpaper = false;
    g_CommandLine.monitorMode = kMonitorMode_Main;
    g_CommandLine.monitorIndex = 0;
    Wallpaper_Reset();
    MainLoop_StopTimer();
    Desktop_SetBackend(nullptr);
    ResetWorld();
  }
  WindowNull* m_null = nullptr;
};

TEST_F(WallpaperMode, TheWindowIsABorderlessDesktopWindowOverTheChosenMonitor) {
  EXPECT_TRUE(m_null->IsDesktop());
  EXPECT_FALSE(m_null->IsBordered());
  EXPECT_FALSE(m_null->IsResizable());
  int x = 0, y = 0, w = 0, h = 0;
  m_null->GetPosition(&x, &y);
  m_null->GetClientSize(&w, &h);
  EXPECT_EQ(x, 1920);
  EXPECT_EQ(y, -200);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(Window_GetState().monitors.size(), 2u);
}

// The desktop mouse, relative to the wallpaper's origin, once subscribed;
// nothing while the desktop is covered; the wallpaper never captures it.
TEST_F(WallpaperMode, TheDesktopMouseReachesTheWindowOnceSubscribed) {
  IDesktopBackend& desktop = Desktop_Get();
  DesktopNull_SetMouse(&desktop, 2000, -100, 0);
  Wallpaper_FeedDesktopMouse(false);
  EXPECT_NE(g_PendingInput.mouseX, 80);  // not subscribed yet
  Wallpaper_HookMouse();
  Wallpaper_FeedDesktopMouse(false);
  EXPECT_EQ(g_PendingInput.mouseX, 80);
  EXPECT_EQ(g_PendingInput.mouseY, 100);
  DesktopNull_SetMouse(&desktop, 2010, -90, 1);
  Wallpaper_FeedDesktopMouse(true);
  EXPECT_EQ(g_PendingInput.mouseX, 80);
  Wallpaper_FeedDesktopMouse(false);
  EXPECT_EQ(g_PendingInput.mouseX, 90);
  EXPECT_EQ(g_PendingInput.buttonDown[0], 1);
  EXPECT_FALSE(m_null->IsMouseCaptured());
  // With the subscription the frame timer paces the loop.
  MainLoop_StartTimer();
  EXPECT_TRUE(MainLoop_TimerArmed());
  EXPECT_FALSE(Run_GetFrameState().waitEnabled);
}

}  // namespace
}  // namespace wallpaperloop
