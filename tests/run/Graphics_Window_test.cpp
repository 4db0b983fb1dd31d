// The game window over the null back end: message handling, the window
// operations, and the window-to-room mapping with letterboxing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "FakeWorld.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Window.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Timing/ManualClock.h"
#include "Window/null/Window_Null.h"

namespace {

// Settings for an enabled application surface of appW x appH shown in a back buffer of backW x
// backH; with keep false it is stretched instead of barred. The mapping tests mostly use 1280 x
// 720 in 1280 x 1024, where each bar is (1024 - 720) / 2 = 152 rows, hence the "152 +" in their
// window points.
WindowLetterboxSettings Letterbox(int appW, int appH, int backW, int backH, bool keep = true) {
  WindowLetterboxSettings lb;
  lb.appSurfaceEnabled = true;
  lb.keepAspect = keep;
  lb.appWidth = appW;
  lb.appHeight = appH;
  lb.backWidth = backW;
  lb.backHeight = backH;
  return lb;
}

// Each test starts from a reset world with a 640 x 480 window over the null back end and a
// hand-driven clock. Tests inject events through m_null and read the effects from the window
// state, the input globals and the fake world's counters.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : m_scope(&m_clock) {
    ResetWorld();
    Create();
  }
  // The body runs before the members are destroyed, so the window and the shell state are reset
  // while the manual clock is still installed.
  ~WindowTest() override { ResetWorld(); }

  // Replaces the window's back end with a new null one. The displays are set before the window is
  // created, because creation fits the requested size to the display. A test that wants other
  // flags calls ResetWorld first and then this again.
  void Create(uint32_t infoFlags = kHeaderInfo_ShowCursor, int w = 640, int h = 480,
              std::vector<DisplayInfo> displays = {}) {
    auto backend = std::make_unique<WindowNull>();
    if (!displays.empty()) backend->SetDisplays(displays, 0);
    // Taken before the move, since the unique_ptr is empty afterwards. The window owns the back
    // end and m_null only borrows it, so the pointer is stale from the moment ResetWorld destroys
    // the window until Create sets it again.
    m_null = backend.get();
    ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), w, h, infoFlags));
  }

  // Queues the event and pumps at once, so its effects can be checked on the next line. It has to
  // run on the thread that called ResetWorld, because the pump does nothing on another one.
  void Send(const WindowEvent& e) {
    m_null->InjectEvent(e);
    ProcessMessages();
  }

  static WindowEvent Key(WindowEventKind kind, int vk, int side = 0, uint8_t mods = 0, bool repeat = false,
                         bool extended = false) {
    WindowEvent e;
    e.kind = kind;
    e.key = vk;
    e.sideKey = side;
    e.modifiers = mods;
    e.repeat = repeat;
    e.extended = extended;
    return e;
  }

  // The extra value goes into both the button and the pointer id, so the same helper builds mouse
  // events (button 1 or 2) and touch events (pointer 42).
  static WindowEvent At(WindowEventKind kind, int x, int y, int extra = 0) {
    WindowEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = extra;
    e.pointerId = extra;
    return e;
  }

  static WindowEvent Sized(int w, int h, uint8_t kind = WINDOW_SIZE_RESTORED) {
    WindowEvent e;
    e.kind = WindowEventKind::Resized;
    e.width = w;
    e.height = h;
    e.sizeKind = kind;
    return e;
  }

  // Declared before m_scope, which takes its address in the constructor: members are built in this
  // order and destroyed in reverse, so the clock outlives the scope that uses it.
  ManualClock m_clock{1000000};
  ScopedClockSource m_scope;
  WindowNull* m_null = nullptr;
};

// ---------------------------------------------------------------------------
// Keys.

TEST(WindowKeys, SplittingTable) {
  // count is how many keys one event reports: the general key first, then the left or right one. A
  // given side wins; without one, Alt and Ctrl fall back on the extended bit, while Shift reports
  // just itself. Key 0 reports nothing.
  struct Case {
    int vk, side;
    bool extended;
    int count;
    int first, second;
  } cases[] = {
      {VK_MENU, VK_LMENU, false, 2, VK_MENU, VK_LMENU},
      {VK_MENU, VK_RMENU, true, 2, VK_MENU, VK_RMENU},
      {VK_MENU, 0, true, 2, VK_MENU, VK_RMENU},  // no side given: the extended bit tells
      {VK_MENU, 0, false, 2, VK_MENU, VK_LMENU},
      {VK_CONTROL, VK_RCONTROL, true, 2, VK_CONTROL, VK_RCONTROL},
      {VK_CONTROL, 0, false, 2, VK_CONTROL, VK_LCONTROL},
      {VK_SHIFT, VK_LSHIFT, false, 2, VK_SHIFT, VK_LSHIFT},
      {VK_SHIFT, VK_RSHIFT, false, 2, VK_SHIFT, VK_RSHIFT},
      {VK_SHIFT, 0, false, 1, VK_SHIFT, 0},
      {'A', 0, false, 1, 'A', 0},
      {VK_RETURN, 0, true, 1, VK_RETURN, 0},
      {VK_LEFT, 0, true, 1, VK_LEFT, 0},
      {0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    WindowEvent e;
    e.kind = WindowEventKind::KeyDown;
    e.key = c.vk;
    e.sideKey = c.side;
    e.extended = c.extended;
    // Zeroed for each case, so a key left over from the previous row cannot satisfy a check.
    int32_t keys[2] = {0, 0};
    ASSERT_EQ(Window_SplitKey(e, keys), c.count) << c.vk << "/" << c.side;
    if (c.count > 0) {
      EXPECT_EQ(keys[0], c.first) << c.vk;
    }
    if (c.count > 1) {
      EXPECT_EQ(keys[1], c.second) << c.vk;
    }
  }
}

TEST_F(WindowTest, KeysReachTheInputLayerWithModifiersAndRepeat) {
  Send(Key(WindowEventKind::KeyDown, VK_CONTROL, VK_RCONTROL, WINDOW_MOD_CTRL, false, true));
  Send(Key(WindowEventKind::KeyDown, VK_CONTROL, VK_RCONTROL, WINDOW_MOD_CTRL, true, true));
  Send(Key(WindowEventKind::KeyUp, VK_CONTROL, VK_RCONTROL, 0, false, true));
  Send(Key(WindowEventKind::KeyDown, 'Q', 0, WINDOW_MOD_SHIFT));
  // Three Ctrl events report two keys each and Q one, 3 * 2 + 1 = 7: entries 0 and 1 are the
  // press, 2 and 3 the auto-repeat, 4 and 5 the release, and 6 is Q.
  const auto& k = World().keys;
  ASSERT_EQ(k.size(), 7u);
  EXPECT_TRUE(k[0].down && k[0].vk == VK_CONTROL && k[0].modifiers == WINDOW_MOD_CTRL && !k[0].repeat);
  EXPECT_TRUE(k[1].down && k[1].vk == VK_RCONTROL && !k[1].repeat);
  EXPECT_TRUE(k[2].repeat && k[3].repeat);
  EXPECT_TRUE(!k[4].down && k[4].vk == VK_CONTROL && !k[5].down && k[5].vk == VK_RCONTROL);
  EXPECT_TRUE(k[6].down && k[6].vk == 'Q' && k[6].modifiers == WINDOW_MOD_SHIFT);
}

TEST_F(WindowTest, AltF4IsLeftToTheWindowManagerAndAltEnterNeedsTheOption) {
  Send(Key(WindowEventKind::KeyDown, VK_F4, 0, WINDOW_MOD_ALT));
  EXPECT_TRUE(World().keys.empty());

  // With the option off, Alt+Enter is an ordinary key press and reaches the input layer, unlike
  // Alt+F4 above, which leaves the key list empty.
  Send(Key(WindowEventKind::KeyDown, VK_RETURN, 0, WINDOW_MOD_ALT));
  EXPECT_EQ(World().keys.size(), 1u);
  EXPECT_FALSE(Window_IsFullscreen());

  // The option is read when the key arrives, so setting it on the live window is enough.
  Window_GetState().optionAltEnterFullscreen = true;
  Send(Key(WindowEventKind::KeyDown, VK_RETURN, 0, WINDOW_MOD_ALT));
  EXPECT_TRUE(Window_IsFullscreen());
  Send(Key(WindowEventKind::KeyDown, VK_RETURN, 0, WINDOW_MOD_ALT, true));  // auto-repeat toggles nothing
  EXPECT_TRUE(Window_IsFullscreen());
}

// ---------------------------------------------------------------------------
// Close, quit, focus, mouse, touch.

TEST_F(WindowTest, ACloseRequestEndsTheLoop) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Console_SetStdoutStream(out);
  // Static because the hook is a plain function made from a lambda without captures, which cannot
  // reach a local variable. It is zeroed by hand because a static keeps its value if the test is
  // repeated in the same process.
  static int frames;
  frames = 0;
  Run_SetFrameHook([](void*) { ++frames; });
  Run_SetRunning(true);
  Run_ResetFrameClocks();
  WindowEvent close;
  close.kind = WindowEventKind::CloseRequested;
  // Both events are queued before the loop starts, so its first pass meets them.
  m_null->InjectEvent(close);
  m_null->InjectEvent(Key(WindowEventKind::KeyDown, 'A'));  // left in the queue: the pump stops at the close
  Run_MainLoop();
  // The console lets go of the stream before the test rewinds, reads and closes it.
  Console_SetStdoutStream(nullptr);

  // The pass that receives the close still runs its frame, hence one and not zero.
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(Run_IsRunning());
  EXPECT_TRUE(Run_WasQuitReceived());
  EXPECT_EQ(m_null->PendingEventCount(), 1);
  std::rewind(out);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  // Searched for within the captured text, so other console output around the marker does not
  // matter.
  EXPECT_NE(std::string(text, n).find("###game_end###254\n"), std::string::npos);
}

TEST_F(WindowTest, AQuitEndsTheLoopAfterTheRunningPass) {
  static int frames;
  frames = 0;
  Run_SetFrameHook([](void*) { ++frames; });
  Run_SetRunning(true);
  Run_ResetFrameClocks();
  // Three passes run by hand, then the loop makes the one that receives the quit and still
  // finishes its frame: 3 + 1 = 4.
  for (int i = 0; i < 3; ++i) Mainloop_Process();
  WindowEvent quit;
  quit.kind = WindowEventKind::Quit;
  m_null->InjectEvent(quit);
  Run_MainLoop();
  EXPECT_EQ(frames, 4);
  EXPECT_TRUE(Run_WasQuitReceived());
}

// Each running pass hands the frame a fresh copy of the touch points.
TEST_F(WindowTest, EachPassCopiesTheTouchPointsForTheFrame) {
  Run_SetFrameHook([](void*) {});
  Run_SetRunning(true);
  Run_ResetFrameClocks();
  Send(At(WindowEventKind::TouchDown, 5, 6, 42));
  // Cleared after the event was pumped, so the Began state checked below can only come from the
  // copy the pass makes.
  g_TouchSnapshot[0].state = 0;
  Mainloop_Process();
  EXPECT_EQ(g_TouchSnapshot[0].state, kTouchState_Began);
  EXPECT_EQ(g_TouchSnapshot[0].pointerId, 42);
  Send(At(WindowEventKind::TouchUp, 5, 6, 42));
  Mainloop_Process();
  EXPECT_EQ(g_TouchSnapshot[0].state, 0);
}

TEST_F(WindowTest, FocusLossResetsInputAndReleasesTouches) {
  Send(At(WindowEventKind::TouchDown, 5, 6, 42));
  Send(At(WindowEventKind::TouchDown, 7, 8, 43));
  // Leaves pointer 43 in the moved state while 42 is still in the began state, so the focus loss
  // has to release both kinds.
  Send(At(WindowEventKind::TouchMove, 9, 9, 43));
  WindowEvent lost;
  lost.kind = WindowEventKind::FocusLost;
  Send(lost);
  EXPECT_FALSE(Window_GetState().hasFocus);
  EXPECT_EQ(World().pauseEventsRegistered, 1);
  EXPECT_EQ(World().keyboardResets, 1);
  // Pointers 42 and 43 took records 0 and 1. The loss frees them (id -1, state 0) without a
  // TouchUp, which might never arrive once the window has lost the focus.
  for (int i : {0, 1}) EXPECT_EQ(g_Touches[i].pointerId, -1) << i;
  for (const TouchRecord& t : g_Touches) EXPECT_EQ(t.state, 0);
  WindowEvent gained;
  gained.kind = WindowEventKind::FocusGained;
  Send(gained);
  EXPECT_TRUE(Window_GetState().hasFocus);
  // The keyboard is reset on the loss and again on the gain, 1 + 1 = 2, so a key released while
  // the focus was elsewhere does not stay held.
  EXPECT_EQ(World().keyboardResets, 2);
}

TEST_F(WindowTest, MouseMovesWheelAndCapture) {
  Send(At(WindowEventKind::MouseMove, -20, 300));
  EXPECT_EQ(g_PendingInput.mouseX, -20);  // positions outside the window keep their sign
  EXPECT_EQ(g_PendingInput.mouseY, 300);

  WindowEvent wheel;
  wheel.kind = WindowEventKind::MouseWheel;
  wheel.wheelY = 120;
  Send(wheel);
  // The sign decides and not the amount: -240 counts as one step down, just as 120 counts as one
  // step up.
  wheel.wheelY = -240;
  Send(wheel);
  wheel.wheelY = 0;
  wheel.wheelX = 120;  // no vertical turn: nothing
  Send(wheel);
  EXPECT_EQ(World().wheelUp, 1);
  EXPECT_EQ(World().wheelDown, 1);

  // The capture is counted per held button: two presses bring the count to 2, the first release
  // leaves 1 and the mouse stays captured, the second brings 0 and lets go. A further release must
  // not take the count below 0, or the next press would fail to capture.
  Send(At(WindowEventKind::MouseButtonDown, 1, 1, 1));
  EXPECT_TRUE(m_null->IsMouseCaptured());
  Send(At(WindowEventKind::MouseButtonDown, 1, 1, 2));
  Send(At(WindowEventKind::MouseButtonUp, 1, 1, 1));
  EXPECT_TRUE(m_null->IsMouseCaptured());
  Send(At(WindowEventKind::MouseButtonUp, 1, 1, 2));
  EXPECT_FALSE(m_null->IsMouseCaptured());
  Send(At(WindowEventKind::MouseButtonUp, 1, 1, 2));  // an unmatched release
  EXPECT_EQ(Window_GetState().captureCount, 0);
}

TEST_F(WindowTest, TouchPointsFillTheRecordsAndTheFirstTenDriveMouseDevices) {
  // Point i has x = i and pointer id 100 + i, so the record and the device it landed in can be
  // told from the values. The ids run from 100 to 228, one point more than there are records.
  for (int i = 0; i < 129; ++i) Send(At(WindowEventKind::TouchDown, i, 1000 + i, 100 + i));
  for (int i = 0; i < kIO_TouchCount; ++i) {
    EXPECT_EQ(g_Touches[i].pointerId, 100 + i);
    EXPECT_EQ(g_Touches[i].state, kTouchState_Began);
  }
  // The 129th point found no record.
  Send(At(WindowEventKind::TouchMove, 5, 5, 228));
  // Id 228 owns no record, so its move to x 5 must change nothing; the last record still has the x
  // of its own point, 127.
  EXPECT_EQ(g_Touches[127].x, 127);

  EXPECT_EQ(g_IOState.deviceX[9], 9);
  EXPECT_EQ(g_TouchDown[9] & 1, 1);  // bit 0: down
  Send(At(WindowEventKind::TouchMove, 50, 60, 110));  // the 11th point: its record only
  EXPECT_EQ(g_Touches[10].x, 50);
  EXPECT_EQ(g_Touches[10].state, kTouchState_Moved);
  // Id 103 is the fourth point down, so it holds record 3 and drives mouse device 3; moves and the
  // release have to reach both.
  Send(At(WindowEventKind::TouchMove, 70, 80, 103));
  EXPECT_EQ(g_IOState.deviceX[3], 70);
  EXPECT_EQ(g_IOState.deviceY[3], 80);
  Send(At(WindowEventKind::TouchUp, 71, 81, 103));
  EXPECT_EQ(g_Touches[3].pointerId, -1);
  EXPECT_EQ(g_Touches[3].state, 0);
  EXPECT_EQ(g_TouchDown[3] & 1, 0);
  // The freed record is the first free one again.
  Send(At(WindowEventKind::TouchDown, 1, 2, 500));
  EXPECT_EQ(g_Touches[3].pointerId, 500);
}

// ---------------------------------------------------------------------------
// Resizes and the count-down.

TEST_F(WindowTest, AResizeIsSpreadOverTheCountDownAndFiresTheResizeEvent) {
  // A resize report becomes a request, and the request is applied when the count-down started at
  // 10 runs out. Reports of the current size, reports of a minimized window and reports during a
  // count-down start nothing.
  Send(Sized(640, 480));  // the size it has: no request
  EXPECT_EQ(Window_GetState().resizeCountDown, 0);
  Send(Sized(800, 600, WINDOW_SIZE_MINIMIZED));
  EXPECT_EQ(Window_GetState().resizeCountDown, 0);

  Send(Sized(800, 600));
  EXPECT_EQ(Window_GetState().resizeCountDown, 10);
  EXPECT_EQ(Window_GetState().requestedWidth, 800);
  Send(Sized(1024, 768));  // ignored while counting down
  EXPECT_EQ(Window_GetState().requestedWidth, 800);

  // Nine of the ten runs bring the count from 10 to 1 without raising the event; the tenth reaches
  // 0, raises it and leaves the client width at the requested 800. A game thus gets one resize
  // event per count-down.
  for (int i = 0; i < 9; ++i) {
    Window_RunResizeCountDown();
    EXPECT_FALSE(Window_IsResizeEventPending());
  }
  EXPECT_EQ(Window_GetState().resizeCountDown, 1);
  Window_RunResizeCountDown();
  EXPECT_EQ(Window_GetState().resizeCountDown, 0);
  EXPECT_TRUE(Window_IsResizeEventPending());
  EXPECT_EQ(Window_GetClientWidth(), 800);

  // An empty size is recorded as -1 x -1, not as 0 x 0.
  Send(Sized(0, 0));
  EXPECT_EQ(Window_GetState().requestedWidth, -1);
  EXPECT_EQ(Window_GetState().requestedHeight, -1);
}

TEST(WindowFit, FitToScreenTable) {
  // allowance is the height kept free for the caption. With keep, both sides shrink by one factor:
  // 1920 x 1080 on a 1280 wide screen gives 1080 * 1280 / 1920 = 720 rows. 1000 x 1200 is limited
  // by the 1049 rows left of 1080, so its width becomes 1000 * 1049 / 1200 = 874. A window that
  // already fits is not enlarged.
  struct Case {
    int w, h, sw, sh;
    bool keep;
    int allowance;
    int wantW, wantH;
  } cases[] = {
      {1920, 1080, 1280, 1024, true, kWindowCaptionAllowance, 1280, 720},
      {1920, 1080, 1280, 1024, false, kWindowCaptionAllowance, 1280, 1024 - kWindowCaptionAllowance},
      {1920, 1080, 1280, 1024, false, 0, 1280, 1024},  // borderless: no caption to leave room for
      {640, 480, 1920, 1080, true, kWindowCaptionAllowance, 640, 480},
      {1000, 1200, 1920, 1080, true, kWindowCaptionAllowance, 1000 * 1049 / 1200, 1049},
  };
  for (const Case& c : cases) {
    // Copies, because the function rewrites the size in place and the failure messages print the
    // size that went in.
    int32_t w = c.w, h = c.h;
    Window_FitToScreen(c.sw, c.sh, c.keep, c.allowance, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " on " << c.sw << "x" << c.sh;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " on " << c.sw << "x" << c.sh;
  }
}

TEST_F(WindowTest, CreationFollowsTheHeaderFlags) {
  ResetWorld();
  // Borderless, so no rows are kept for a caption, and the aspect is not kept either: 1920 is cut
  // to 1280 and 1080 to 1024, each on its own. The base width keeps the requested 1920.
  Create(kHeaderInfo_Resizable | kHeaderInfo_Borderless, 1920, 1080, {{0, 0, 1280, 1024, 60}});
  EXPECT_TRUE(m_null->IsResizable());
  EXPECT_FALSE(m_null->IsBordered());
  EXPECT_FALSE(Window_GetShowBorder());
  EXPECT_EQ(Window_GetClientWidth(), 1280);
  EXPECT_EQ(Window_GetClientHeight(), 1024);
  EXPECT_EQ(Window_GetBaseWidth(), 1920);
  EXPECT_EQ(Window_GetCursor(), -1);  // the header does not show the cursor
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::None);

  ResetWorld();
  Create(kHeaderInfo_FullScreen | kHeaderInfo_ShowCursor);
  EXPECT_TRUE(Window_IsFullscreen());
  EXPECT_EQ(m_null->GetFullscreen(), WindowFullscreen::Exclusive);
  EXPECT_EQ(Window_GetCursor(), 0);
}

TEST(WindowBackendChoice, HeadlessAndDisplaylessRunsGetTheNullWindow) {
  EXPECT_EQ(Window_ChooseBackendKind(true), WindowBackendKind::Null);
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = driver ? driver : "";
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(Window_ChooseBackendKind(false), WindowBackendKind::Null);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_EQ(Window_ChooseBackendKind(false), WindowBackendKind::Null);
  // A variable that was not set is removed again rather than set to an empty text, since the tests
  // after this one see the same environment. The checks above are EXPECTs, which do not leave the
  // function, so this part is reached even when one fails.
  if (driver) {
    ::setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  } else {
    ::unsetenv("SDL_VIDEODRIVER");
  }
}

TEST_F(WindowTest, MessagesArePumpedOnTheMainThreadOnly) {
  m_null->InjectEvent(Key(WindowEventKind::KeyDown, 'B'));
  // The world's reset made the test's own thread the main thread, so this call must leave the
  // event queued. The join comes before the count is read, so the two threads do not touch the
  // queue at once.
  std::thread other([] { ProcessMessages(); });
  other.join();
  EXPECT_EQ(m_null->PendingEventCount(), 1);
  ProcessMessages();
  EXPECT_EQ(m_null->PendingEventCount(), 0);
}

// ---------------------------------------------------------------------------
// Window operations.

TEST_F(WindowTest, SetSize) {
  // A width or height of zero or less is refused as a whole: the 300 of the first call is not
  // taken either, and the request stays at 640.
  Window_SetSize(0, 300);
  Window_SetSize(-5, -5);
  EXPECT_EQ(Window_GetState().requestedWidth, 640);
  EXPECT_EQ(Window_GetState().resizeCountDown, 0);

  Window_SetSize(640, 480);  // the size it has: only the request is recorded
  EXPECT_EQ(Window_GetState().resizeCountDown, 0);
  EXPECT_FALSE(Window_GetState().sizeChanged);

  // A new size reaches the window at once. The count-down of 10 that it starts is for what follows
  // the resize.
  Window_SetSize(800, 500);
  EXPECT_EQ(Window_GetClientWidth(), 800);
  EXPECT_EQ(Window_GetClientHeight(), 500);
  EXPECT_EQ(Window_GetState().resizeCountDown, 10);
  EXPECT_TRUE(Window_GetState().sizeChanged);

  Window_GetState().resizeCountDown = 1;  // about to switch the mode: kept
  Window_SetSize(900, 500);
  EXPECT_EQ(Window_GetState().resizeCountDown, 1);

  // Ten runs complete the switch. From then on the client width is that of the 1920 wide display,
  // and a size set by the game waits in the request until the window is windowed again.
  Window_SetFullscreen(true);
  for (int i = 0; i < 10; ++i) Window_RunResizeCountDown();
  Window_SetSize(1000, 700);  // in full screen: remembered only
  EXPECT_EQ(Window_GetState().requestedWidth, 1000);
  EXPECT_EQ(Window_GetClientWidth(), 1920);
}

TEST_F(WindowTest, PositionIsTheClientCornerAndIgnoredInFullScreen) {
  Window_SetPosition(100, 50);
  EXPECT_EQ(Window_GetX(), 100);
  EXPECT_EQ(Window_GetY(), 50);
  Window_SetRectangle(10, 20, 320, 200);
  EXPECT_EQ(Window_GetX(), 10);
  EXPECT_EQ(Window_GetClientHeight(), 200);
  Window_Center();
  // The window is 320 x 200 after the rectangle call, so its centred corner on a 1920 x 1080
  // display is (800, 440).
  EXPECT_EQ(Window_GetX(), (1920 - 320) / 2);
  EXPECT_EQ(Window_GetY(), (1080 - 200) / 2);

  // The count-down has not run, so the back end is still windowed; asking for full screen is
  // already enough for moves and centring to be ignored.
  Window_SetFullscreen(true);
  Window_SetPosition(1, 1);
  Window_Center();
  EXPECT_EQ(Window_GetX(), (1920 - 320) / 2);
}

TEST_F(WindowTest, FullScreenSwitchesWhenTheCountDownEnds) {
  // The call records the wish and saves the windowed size; the back end changes mode when the
  // count-down ends. Until then Window_IsFullscreen and the back end's own mode differ.
  Window_SetFullscreen(true);
  EXPECT_TRUE(Window_IsFullscreen());
  EXPECT_EQ(Window_GetState().savedWindowedWidth, 640);
  EXPECT_EQ(m_null->GetFullscreen(), WindowFullscreen::Off);
  for (int i = 0; i < 10; ++i) Window_RunResizeCountDown();
  EXPECT_EQ(m_null->GetFullscreen(), WindowFullscreen::Exclusive);
  EXPECT_TRUE(Window_GetState().exclusiveActive);

  Window_SetFullscreen(false);
  for (int i = 0; i < 10; ++i) Window_RunResizeCountDown();
  EXPECT_EQ(m_null->GetFullscreen(), WindowFullscreen::Off);
  EXPECT_EQ(Window_GetClientWidth(), 640);

  // Chooses which full screen the next switch uses: the desktop kind here, exclusive without it.
  // It is set while windowed and does not enter full screen by itself.
  Window_SetBorderlessFullscreen(true);
  EXPECT_TRUE(Window_GetBorderlessFullscreen());
  Window_SetFullscreen(true);
  for (int i = 0; i < 10; ++i) Window_RunResizeCountDown();
  EXPECT_EQ(m_null->GetFullscreen(), WindowFullscreen::Desktop);
  EXPECT_FALSE(Window_GetState().exclusiveActive);
}

TEST_F(WindowTest, ShowBorderAndSizeLimits) {
  EXPECT_TRUE(Window_GetShowBorder());
  Window_SetShowBorder(false);
  EXPECT_FALSE(m_null->IsBordered());
  EXPECT_FALSE(Window_GetShowBorder());
  Window_SetShowBorder(true);
  EXPECT_TRUE(m_null->IsBordered());

  // Each limit is set alone; a minimum that was not set reaches the back end as 0.
  Window_SetMinWidth(300);
  Window_SetMaxHeight(900);
  int minW, minH, maxW, maxH;
  m_null->GetSizeLimits(&minW, &minH, &maxW, &maxH);
  EXPECT_EQ(minW, 300);
  EXPECT_EQ(minH, 0);
  EXPECT_EQ(maxH, 900);
}

TEST_F(WindowTest, CursorKinds) {
  struct Case {
    int32_t kind;
    WindowCursor cursor;
  } cases[] = {
      {0, WindowCursor::Arrow},      {-2, WindowCursor::Arrow},      {-1, WindowCursor::None},
      {-5, WindowCursor::None},      {-3, WindowCursor::Cross},      {-4, WindowCursor::IBeam},
      {-6, WindowCursor::SizeNESW},  {-7, WindowCursor::SizeNS},     {-8, WindowCursor::SizeNWSE},
      {-9, WindowCursor::SizeWE},    {-10, WindowCursor::UpArrow},   {-11, WindowCursor::Wait},
      {-12, WindowCursor::Hand},     {-21, WindowCursor::Hand},      {-13, WindowCursor::No},
      {-18, WindowCursor::No},       {-19, WindowCursor::AppStarting}, {-22, WindowCursor::SizeAll},
  };
  for (const Case& c : cases) {
    Window_SetCursor(c.kind);
    EXPECT_EQ(Window_GetCursor(), c.kind);
    EXPECT_EQ(m_null->GetCursor(), c.cursor) << c.kind;
  }
  // Gives the back end a known cursor, Cross, so the unknown kinds -20 and 5 below can be seen to
  // leave it alone.
  Window_SetCursor(-3);
  Window_SetCursor(-20);  // no such cursor: the kind is recorded, the cursor stays
  EXPECT_EQ(Window_GetCursor(), -20);
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::Cross);
  Window_SetCursor(5);
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::Cross);

  Window_SetCursor(-4);
  Window_SetMouseLocked(true);  // a locked mouse shows no cursor
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::None);
  // While the mouse is locked the new kind is just remembered. Unlocking applies the latest one,
  // so Cross appears and not the IBeam that was set before the lock.
  Window_SetCursor(-3);
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::None);
  Window_SetMouseLocked(false);
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::Cross);

  Window_GetState().optionShowCursor = false;  // the game hides the cursor: only the kind changes
  Window_SetCursor(-11);
  EXPECT_EQ(Window_GetCursor(), -11);
  EXPECT_EQ(m_null->GetCursor(), WindowCursor::Cross);
}

TEST_F(WindowTest, CaptionColourClipboardAndMessageBox) {
  Window_SetCaption("Block Breaker");
  EXPECT_STREQ(Window_GetCaption(), "Block Breaker");
  EXPECT_EQ(m_null->GetCaption(), "Block Breaker");
  // A null caption is taken as an empty one, so the getter always has a text to return here.
  Window_SetCaption(nullptr);
  EXPECT_STREQ(Window_GetCaption(), "");

  // The state holds the colour with the top byte set to 0xFF, and the getter strips it: 0xFF123456
  // comes back as 0x123456.
  Window_SetColour(0x123456);
  EXPECT_EQ(Window_GetColour(), 0x123456u);
  EXPECT_EQ(Window_GetState().colour, 0xFF123456u);

  EXPECT_FALSE(Clipboard_HasText());
  EXPECT_TRUE(Clipboard_SetText("copied"));
  EXPECT_TRUE(Clipboard_HasText());
  EXPECT_EQ(Clipboard_GetText(), "copied");
  EXPECT_TRUE(Clipboard_SetText(""));  // empties the clipboard
  EXPECT_FALSE(Clipboard_HasText());
  EXPECT_EQ(Clipboard_GetText(), "");
  EXPECT_FALSE(Clipboard_SetText(nullptr));

  // The message box takes its title from the window's current caption, so that is set first.
  Window_SetCaption("Title");
  ShowMessageBox("Failed to compile the scripts.");
  EXPECT_EQ(m_null->MessageBoxCount(), 1);
  EXPECT_EQ(m_null->LastMessageBoxCaption(), "Title");
  EXPECT_EQ(m_null->LastMessageBoxText(), "Failed to compile the scripts.");
}

TEST_F(WindowTest, MousePositionsThroughTheInputUpdate) {
  Send(At(WindowEventKind::MouseMove, 300, 200));
  // A mouse move fills the pending input only; the getters read what the input update took over
  // from it. Without this call they would still answer the old position.
  IO_Update();
  EXPECT_EQ(Window_GetMouseX(), 300);
  EXPECT_EQ(Window_GetMouseY(), 200);
  EXPECT_EQ(Mouse_GetRoomX(0), 300);  // no room: window pixels
  EXPECT_EQ(Mouse_GetRoomX(10), 0);   // no such device
  EXPECT_EQ(Mouse_GetRoomY(-1), 0);
  // A position set by the game takes the same way as a real move: pump, then input update, then
  // read.
  Window_SetMousePos(10, 20);
  ProcessMessages();
  IO_Update();
  EXPECT_EQ(Window_GetMouseX(), 10);
}

TEST_F(WindowTest, MouseRoomPositionOfTheRunningGameIsLetterboxed) {
  ResetWorld();
  Create(kHeaderInfo_ShowCursor, 1280, 1024, {{0, 0, 1920, 1200, 60}});
  // Set before the mouse is read: the room position goes through these bars. The surface and the
  // fake rooms are both 1280 x 720, so after taking off the 152 rows no scaling is left, and
  // window row 512 is room row 360.
  Window_GetLetterboxSettings() = Letterbox(1280, 720, 1280, 1024);
  Run_SetRunning(true);
  Run_StartGame();  // the fake rooms are 1280 x 720
  ASSERT_NE(g_CurrentRoom, nullptr);
  Send(At(WindowEventKind::MouseMove, 640, 152 + 360));
  IO_Update();
  EXPECT_EQ(Mouse_GetRoomX(0), 640);
  EXPECT_EQ(Mouse_GetRoomY(0), 360);
  Send(At(WindowEventKind::MouseMove, 0, 100));  // on the bar above the surface
  IO_Update();
  // Row 100 lies 52 rows above the surface's top at 152. The position is not clamped to the room,
  // so games see negative values over the bars.
  EXPECT_EQ(Mouse_GetRoomY(0), -52);
}

// ---------------------------------------------------------------------------
// Displays.

TEST_F(WindowTest, DisplaysAndTheirVisibleParts) {
  m_null->SetDisplays({{0, 0, 1920, 1080, 60}, {1920, 0, 1280, 1024, 75}}, 0);
  // The rectangle spans both displays: columns 1800 to 1920 on the first and 1920 to 2100 on the
  // second. Each row pairs the visible part with the whole display it lies on.
  const auto rows = Display_GetVisibleRects(1800, 100, 2100, 300);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].visible.left, 1800);
  EXPECT_EQ(rows[0].visible.right, 1920);
  EXPECT_EQ(rows[1].visible.left, 1920);
  EXPECT_EQ(rows[1].visible.right, 2100);
  EXPECT_EQ(rows[1].display.right, 3200);
  // The larger overlap wins.
  EXPECT_EQ(Display_ChooseMonitor(1800, 100, 300, 200, rows, false), 1);
  // From 1700 to 2000 the window has 220 columns on the first display and 80 on the second;
  // starting at 1800 it has 120 and 180, which is why the answer there was 1.
  EXPECT_EQ(Display_ChooseMonitor(1700, 100, 300, 200, rows, false), 0);
  // Equal overlaps: the first.
  EXPECT_EQ(Display_ChooseMonitor(1820, 100, 200, 200, rows, false), 0);
  // None overlapping: the nearest, when allowed.
  EXPECT_EQ(Display_ChooseMonitor(3300, 50, 100, 100, rows, false), -1);
  EXPECT_EQ(Display_ChooseMonitor(3300, 50, 100, 100, rows, true), 1);
  EXPECT_EQ(Display_ChooseMonitor(-500, 2000, 100, 100, rows, true), 0);

  // A rectangle that meets no display still yields a row, with an empty visible part, so reading
  // the first row is valid.
  const auto none = Display_GetVisibleRects(5000, 5000, 5100, 5100);
  EXPECT_EQ(none[0].visible.right, 0);
}

TEST_F(WindowTest, KeepOnScreenBringsALostWindowBack) {
  m_null->SetDisplays({{0, 0, 1920, 1080, 60}}, 0);
  Window_SetPosition(2500, 400);
  Window_KeepOnScreen();
  // Moved just far enough to be whole: the right edge meets the display's, 1920 - 640 = 1280. The
  // row stays at 400, since 400 + 480 = 880 still fits in 1080.
  EXPECT_EQ(Window_GetX(), 1920 - 640);
  EXPECT_EQ(Window_GetY(), 400);
  Window_SetPosition(-900, -700);
  Window_KeepOnScreen();
  EXPECT_EQ(Window_GetX(), 0);
  EXPECT_EQ(Window_GetY(), 0);
  Window_SetPosition(100, 100);  // partly visible windows stay
  Window_KeepOnScreen();
  EXPECT_EQ(Window_GetX(), 100);
}

// ---------------------------------------------------------------------------
// Letterboxing and the window-to-room mapping.

TEST(WindowMapping, LetterboxOffsetsAndSurfaceRectangle) {
  // ox and oy are the bar sizes and the last four the surface's edges in the window. For 800 x 600
  // in 1920 x 1080 the height limits: the width becomes 800 * 1080 / 600 = 1440, each side bar
  // (1920 - 1440) / 2 = 240, and the right edge 240 + 1440 = 1680.
  struct Case {
    int appW, appH, backW, backH;
    bool keep;
    int ox, oy;
    int left, top, right, bottom;
  } cases[] = {
      {1280, 720, 1280, 1024, true, 0, 152, 0, 152, 1280, 872},  // bars above and below
      {800, 600, 1920, 1080, true, 240, 0, 240, 0, 1680, 1080},  // bars at the sides
      {1280, 720, 1920, 1080, true, 0, 0, 0, 0, 1920, 1080},     // same aspect
      {1280, 720, 1280, 1024, false, 0, 0, 0, 0, 1280, 1024},    // stretched
  };
  for (const Case& c : cases) {
    const WindowLetterboxSettings lb = Letterbox(c.appW, c.appH, c.backW, c.backH, c.keep);
    int32_t ox, oy, l, t, r, b;
    Window_LetterboxOffsets(lb, &ox, &oy);
    Window_GetAppSurfaceRect(lb, &l, &t, &r, &b);
    EXPECT_EQ(ox, c.ox) << c.appW << "x" << c.appH << " in " << c.backW << "x" << c.backH;
    EXPECT_EQ(oy, c.oy) << c.appW << "x" << c.appH << " in " << c.backW << "x" << c.backH;
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(t, c.top);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.bottom);
  }
  // Without an application surface there are no bars, even for sizes that gave an offset of 152 in
  // the first row above.
  WindowLetterboxSettings off = Letterbox(1280, 720, 1280, 1024);
  off.appSurfaceEnabled = false;
  int32_t ox, oy;
  Window_LetterboxOffsets(off, &ox, &oy);
  EXPECT_EQ(oy, 0);
}

// A mapping built by hand, without a window: a 1280 x 1024 client with 152 row bars and no ports
// in use until Port is called. m.ports points at the fixture's own member, so a copy of the
// fixture would still refer to the first one's ports.
struct MappingFixture {
  MappingFixture() {
    m.letterbox = Letterbox(1280, 720, 1280, 1024);
    m.clientWidth = 1280;
    m.clientHeight = 1024;
    m.ports = &ports;
  }
  // The area gets the port's size, so without a camera a view maps one to one, and a point is
  // simply its distance from the port's corner. The index is not checked here, so it must be a
  // valid entry.
  void Port(int view, float x, float y, float w, float h, int camera = -1) {
    ViewPortEntry& e = ports.entries[view];
    e.inUse = true;
    e.portX = x;
    e.portY = y;
    e.portWidth = w;
    e.portHeight = h;
    e.areaWidth = w;
    e.areaHeight = h;
    e.cameraId = camera;
    // The on-screen flags exist for the room views alone, so a higher entry such as 9 gets a port
    // but no flag.
    if (view < kRoomViewCount) m.viewOnScreen[view] = true;
  }
  ViewPortMap ports;
  WindowMapping m;
};

TEST(WindowMapping, WithoutViewsTheRoomIsScaledIntoTheSurface) {
  MappingFixture f;
  struct Case {
    bool room;
    int roomW, roomH;
    int wx, wy;
    int x, y;
  } cases[] = {
      {false, 0, 0, 100, 152, 100, 0},  // the top bar's edge is surface row 0
      {false, 0, 0, 100, 100, 100, -52},  // inside the bar: above the surface
      {true, 1280, 720, 640, 512, 640, 360},
      {true, 640, 360, 640, 512, 320, 180},  // a room half the surface's size
  };
  // In the last case window row 512 is surface row 360, and a 640 x 360 room on a 1280 x 720
  // surface halves both numbers: (640, 360) becomes (320, 180).
  for (const Case& c : cases) {
    f.m.hasRoom = c.room;
    f.m.roomWidth = c.roomW;
    f.m.roomHeight = c.roomH;
    int32_t x, y;
    Window_ToRoomCoords(f.m, c.wx, c.wy, &x, &y);
    EXPECT_EQ(x, c.x) << c.wx << "," << c.wy;
    EXPECT_EQ(y, c.y) << c.wx << "," << c.wy;
  }
}

TEST(WindowMapping, ThroughTheViewWhosePortHoldsThePoint) {
  MappingFixture f;
  f.m.hasRoom = true;
  f.m.roomWidth = 4000;
  f.m.roomHeight = 4000;
  f.Port(0, 0, 0, 640, 720);
  f.Port(1, 640, 0, 640, 720);
  f.Port(2, 600, 0, 100, 100);  // overlaps both: the highest index wins
  f.Port(9, 0, 0, 1280, 720);   // not a room view: never a candidate
  // The expected x and y are measured from the chosen port's corner: 700 - 640 = 60 in view 1, and
  // 650 - 600 = 50 in view 2, which lies over view 1 at that point.
  struct Case {
    int wx, wy;
    int view, x, y;
  } cases[] = {
      {100, 152 + 48, 0, 100, 48},
      {700, 152 + 300, 1, 60, 300},
      {650, 152 + 50, 2, 50, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Window_ViewAtPoint(f.m, c.wx, c.wy), c.view) << c.wx << "," << c.wy;
    int32_t x, y;
    Window_ToRoomCoords(f.m, c.wx, c.wy, &x, &y);
    EXPECT_EQ(x, c.x) << c.wx << "," << c.wy;
    EXPECT_EQ(y, c.y) << c.wx << "," << c.wy;
  }
  // A view drawn to a surface takes no part.
  f.m.viewOnScreen[2] = false;
  // The same point as in the third case: with view 2 out of play it falls to view 1 underneath.
  EXPECT_EQ(Window_ViewAtPoint(f.m, 650, 202), 1);
}

TEST(WindowMapping, APointOutsideEveryPortGoesThroughTheLowestView) {
  MappingFixture f;
  f.m.hasRoom = true;
  f.Port(3, 0, 0, 100, 100);
  f.Port(5, 200, 0, 100, 100);
  int32_t x, y;
  // Column 150 lies in the gap between the ports, which cover 0 to 100 and 200 to 300. It is then
  // measured from view 3's corner and may lie beyond the port: 150 and not the -50 that view 5
  // would give.
  EXPECT_EQ(Window_ViewAtPoint(f.m, 150, 152 + 50), -1);
  Window_ToRoomCoords(f.m, 150, 152 + 50, &x, &y);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 50);
}

// Ports anywhere in the float range a view's port can reach (a script may
// set it to any integer; NaN and the infinities are stored as the bottom):
// the offsets are worked out wide and held to the integer range.
TEST(WindowMapping, PortsAtTheEndsOfTheRangeMapWithoutOverflow) {
  // Each result is the surface point minus the port's corner, held to 32 bits. 640 + 2147483648 is
  // too large and becomes INT32_MAX. A port at 2147483648 is first held to 2147483647, so column 0
  // gives -2147483647, while row 0 is surface row -152 and drops below the range to INT32_MIN. A
  // NaN port counts as 0.
  struct Case {
    float portX, portY;
    int32_t wx, wy;  // a window point (y 152: the top of the letterboxed surface)
    int32_t x, y;
  } const cases[] = {
      {-2147483648.0f, -2147483648.0f, 640, 152 + 360, INT32_MAX, INT32_MAX},
      {2147483648.0f, 2147483648.0f, 0, 0, -2147483647, INT32_MIN},
      {NAN, INFINITY, 640, 152 + 360, 640, 360 - INT32_MAX},
      {-INFINITY, 0, 0, 152, INT32_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.portX) + ", " + std::to_string(c.portY));
    MappingFixture f;
    f.m.hasRoom = true;
    f.Port(0, c.portX, c.portY, 100, 100);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Window_ToViewCoords(f.m, 0, c.wx, c.wy, &x, &y));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    // The result is not checked; the call sends the same extreme ports through the room mapping as
    // well.
    Window_ToRoomCoords(f.m, c.wx, c.wy, &x, &y);
  }
}

TEST(WindowMapping, ViewCoordinatesThroughTheCamera) {
  MappingFixture f;
  f.m.hasRoom = true;
  f.Port(0, 0, 0, 1280, 720, 0);
  // A camera showing 640 x 360 of the room around (1000, 500).
  static const float inverse[16] = {320, 0, 0, 0, 0, 180, 0, 0, 0, 0, 1, 0, 1000, 500, 0, 1};
  // The lambda captures nothing, so it converts to a plain function pointer; that is why the
  // matrix it copies is static. Returning false stands for a camera that does not exist.
  f.m.getInvViewProj = [](int32_t camera, float out[16]) {
    if (camera != 0) return false;
    for (int i = 0; i < 16; ++i) out[i] = inverse[i];
    return true;
  };
  int32_t x, y;
  // The middle of the port is (0, 0) for the matrix, which leaves its translation (1000, 500). The
  // bottom right corner checked next is (1, 1) and adds the scales: 1000 + 320 = 1320 and 500 +
  // 180 = 680.
  ASSERT_TRUE(Window_ToViewCoords(f.m, 0, 640, 152 + 360, &x, &y));
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 500);
  ASSERT_TRUE(Window_ToViewCoords(f.m, 0, 1280, 152 + 720, &x, &y));
  EXPECT_EQ(x, 1320);
  EXPECT_EQ(y, 680);

  EXPECT_FALSE(Window_ToViewCoords(f.m, 32, 0, 0, &x, &y));
  EXPECT_FALSE(Window_ToViewCoords(f.m, 1, 0, 0, &x, &y));  // free entry
  f.Port(4, 0, 0, 0, 100);
  EXPECT_FALSE(Window_ToViewCoords(f.m, 4, 0, 0, &x, &y));  // empty port
  // View 0 mapped fine above, so the refusal below comes from the empty client area alone.
  f.m.clientWidth = 0;  // nothing to scale by
  EXPECT_FALSE(Window_ToViewCoords(f.m, 0, 10, 10, &x, &y));
}

TEST(WindowMapping, RoomToWindowThroughTheCamera) {
  MappingFixture f;
  f.Port(0, 100, 50, 1280, 720, 0);
  static const float forward[16] = {1.0f / 320, 0, 0, 0, 0, 1.0f / 180, 0, 0, 0, 0, 1, 0, -1000.0f / 320,
                                    -500.0f / 180, 0, 1};
  int32_t x, y;
  Window_RoomToWindow(f.m, 0, 12.4, 7.6, &x, &y);  // no camera: the rounded room point
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 8);
  f.m.getViewProj = [](int32_t, float out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = forward[i];
    return true;
  };
  // The camera's centre lands in the middle of the port, (640, 360), and the port's corner (100,
  // 50) is added. The 152 row bar is not part of the answer.
  Window_RoomToWindow(f.m, 0, 1000, 500, &x, &y);
  EXPECT_EQ(x, 100 + 640);
  EXPECT_EQ(y, 50 + 360);

  // A camera doubling the 16 x 24 area at (8, 16) onto a 32 x 48 port, its
  // single-precision matrix as the camera builds it: the edge of the room
  // pixel at row 39 lands a hair above window row 46 and still maps to it.
  f.Port(1, 32, 0, 32, 48, 1);
  // Written in hexadecimal to fix the exact single-precision bits, since the case depends on their
  // rounding: the values are about 1/8, 1/12, -2 and -2.3333.
  static const float zoomed[16] = {0x1p-3f, 0, 0, 0, 0, 0x1.555556p-4f, 0, 0, 0, 0, 1, 0, -0x1p+1f, -0x1.2aaaacp+1f,
                                   0, 1};
  f.m.getViewProj = [](int32_t, float out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = zoomed[i];
    return true;
  };
  // With a camera the window position is cut down to its pixel, not rounded: 39.99 lands at about
  // 47.98 and gives 47. Row 39 is (39 / 12 - 28 / 12 + 1) / 2 * 48 = 46 in exact numbers, so a
  // result a hair off must not slip to the neighbouring row.
  const struct {
    double roomX, roomY;
    int32_t x, y;
  } cases[] = {{8, 16, 32, 0}, {23, 39, 62, 46}, {15.5, 20.5, 47, 9}, {23.99, 39.99, 63, 47}};
  for (const auto& c : cases) {
    Window_RoomToWindow(f.m, 1, c.roomX, c.roomY, &x, &y);
    EXPECT_EQ(x, c.x) << c.roomX << ", " << c.roomY;
    EXPECT_EQ(y, c.y) << c.roomX << ", " << c.roomY;
  }
}

TEST_F(WindowTest, ViewPortMapCountsEntriesInUse) {
  ViewPortMap_Set(3, 0, 0, 10, 10, 0, 0, 10, 10, 0, 0, -1);
  ViewPortMap_Set(3, 0, 0, 20, 20, 0, 0, 20, 20, 0, 0, -1);
  ViewPortMap_Set(31, 0, 0, 20, 20, 0, 0, 20, 20, 0, 0, -1);
  ViewPortMap_Set(32, 0, 0, 20, 20, 0, 0, 20, 20, 0, 0, -1);  // ignored
  // Entries 3 and 31. Setting entry 3 twice replaces its contents, but counts it once.
  EXPECT_EQ(ViewPortMap_Get().count, 2);
  EXPECT_EQ(ViewPortMap_Get().entries[3].portWidth, 20);
  ViewPortMap_Clear(3);
  // A second clear of a free entry must not lower the count again, and index -1 is ignored: 2 - 1
  // = 1.
  ViewPortMap_Clear(3);
  ViewPortMap_Clear(-1);
  EXPECT_EQ(ViewPortMap_Get().count, 1);
}

// ---------------------------------------------------------------------------
// Built-ins.

RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// The window family with the handle and clipboard built-ins, registered
// alone for the call and freed after it.
RValue Call(const char* name, std::vector<RValue> args) {
  // Starts from an empty table, so a built-in that another test left registered cannot be found by
  // mistake.
  Function_Free();
  GraphicsWindow_RegisterFunctions();
  WindowHandle_RegisterFunctions();
  Clipboard_RegisterFunctions();
  RValue result;
  // Undefined and zeroed, so a built-in that sets no result, or a name that is not found, still
  // gives the caller a defined value. A caller that gets a string or an array frees it with
  // RValue_Free.
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_UNDEFINED;
  int32_t id = -1;
  if (Function_Find(name, &id)) {
    std::vector<RValue*> argv;
    // By reference: argv must hold the addresses of the elements in args, which stay put because
    // the vector no longer grows.
    for (RValue& a : args) argv.push_back(&a);
    Function_CallByIndex(nullptr, nullptr, &result, static_cast<int32_t>(args.size()), id, argv.data());
  } else {
    // A fatal ASSERT needs a function returning void, so the failure is recorded and the undefined
    // result is returned.
    ADD_FAILURE() << "no built-in " << name;
  }
  Function_Free();
  return result;
}

TEST_F(WindowTest, BuiltinsAreRegisteredOnceEach) {
  int32_t count = 0;
  const BuiltinFunctionEntry* table = Window_GetBuiltins(&count);
  std::set<std::string> unique;
  for (int32_t i = 0; i < count; ++i) unique.insert(table[i].name);
  // The set drops repeated names, so equal sizes mean that no name occurs twice in the table.
  EXPECT_EQ(static_cast<int32_t>(unique.size()), count);

  Function_Free();
  GraphicsWindow_RegisterFunctions();
  // Checked before the handle and clipboard families are added, so the count is that of the window
  // table alone.
  EXPECT_EQ(Function_GetCount(), count);
  WindowHandle_RegisterFunctions();
  Clipboard_RegisterFunctions();
  for (const char* name : {"window_set_size", "window_get_color", "window_set_color", "window_get_visible_rects",
                           "clipboard_set_text", "window_views_mouse_get_x", "window_device"}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* found = nullptr;
    Function_GetInfo(id, &found, nullptr, nullptr);
    EXPECT_STREQ(found, name);
  }
  Function_Free();
}

TEST_F(WindowTest, BuiltinsReturnTextAndArrays) {
  Window_SetCaption("Kotone");
  RValue caption = Call("window_get_caption", {});
  ASSERT_EQ(RValue_GetKind(&caption), static_cast<uint32_t>(VALUE_STRING));
  EXPECT_STREQ(RValue_GetCString(&caption), "Kotone");
  RValue_Free(&caption);

  Clipboard_SetText("Ren");
  RValue text = Call("clipboard_get_text", {});
  EXPECT_STREQ(RValue_GetCString(&text), "Ren");
  RValue_Free(&text);

  m_null->SetDisplays({{0, 0, 1920, 1080, 60}, {1920, 0, 1280, 1024, 60}}, 0);
  RValue rects = Call("window_get_visible_rects", {Real(1800), Real(0), Real(2000), Real(100)});
  ASSERT_EQ(RValue_GetKind(&rects), static_cast<uint32_t>(VALUE_ARRAY));
  // Eight numbers for each of the two displays: the visible part's left, top, right and bottom,
  // then the same four edges of the whole display.
  ASSERT_EQ(rects.pRefArray->Length(), 16);
  const double want[16] = {1800, 0, 1920, 100, 0, 0, 1920, 1080, 1920, 0, 2000, 100, 1920, 0, 3200, 1024};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rects.pRefArray->ElementAt(i)->val, want[i]) << i;
  RValue_Free(&rects);
}

TEST_F(WindowTest, BuiltinsConvertTheirArguments) {
  Call("window_set_size", {Real(800.9), Real(600)});  // numbers are truncated
  RValue w = Call("window_get_width", {});
  EXPECT_EQ(w.kind, static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(w.val, 800);

  Call("window_set_fullscreen", {Real(0.7)});  // more than 0.5: true
  RValue full = Call("window_get_fullscreen", {});
  EXPECT_EQ(full.kind, static_cast<uint32_t>(VALUE_REAL));  // a flag answered as the number 1 or 0
  EXPECT_EQ(full.val, 1.0);
  EXPECT_EQ(Call("window_mouse_get_locked", {}).kind, static_cast<uint32_t>(VALUE_BOOL));

  Call("window_set_colour", {Real(-1)});  // read as unsigned 32 bits
  // -1 becomes 0xFFFFFFFF when read as 32 bits, and the getter returns the lower 24 of them,
  // 0xFFFFFF.
  EXPECT_EQ(Call("window_get_color", {}).val, static_cast<double>(0xFFFFFF));

  Call("window_set_cursor", {Real(-3)});
  EXPECT_EQ(Call("window_get_cursor", {}).val, -3);

  RValue nan = Real(std::nan(""));
  Call("window_set_min_width", {nan});  // NaN converts to 0, not undefined behaviour
  EXPECT_EQ(Window_GetState().minWidth, 0);

  // An undefined value, which the built-in cannot turn into a number.
  RValue wrong;
  wrong.v64 = 0;
  wrong.flags = 0;
  wrong.kind = VALUE_UNDEFINED;
  Call("window_set_position", {wrong, Real(5)});  // refused: reported, read as 0
  // Still in full screen from the call with 0.7 above.
  EXPECT_EQ(Window_GetState().fullscreen, true);  // in full screen the move is ignored anyway

  RValue handle = Call("window_handle", {});
  EXPECT_EQ(handle.kind, static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(Call("clipboard_has_text", {}).val, 0.0);
  EXPECT_EQ(Call("clipboard_set_text", {Real(1)}).val, 0.0);  // not a string
}

}  // namespace
