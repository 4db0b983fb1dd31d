// Full screen without a window manager, through the SDL window back end on a
// bare virtual X server (nothing answers _NET_WM_STATE): the game's window,
// made as the engine makes it (the game's size fitted to the display less the
// frame's allowance, centred), covers the whole display when it goes full
// screen, the size the picture is drawn for is the window's own, and the
// pointer's position in the window is its place on the screen. Coming back
// gives the size last asked for, wholly on the display, also when that is
// taller than the window was. Displays as large as and larger than the
// game's window; each runs in a child process on an X server of that size
// with DISPLAY set, so that this program's other tests keep their dummy
// driver. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Window/Window.h"
#include "support/XvfbScreen.h"

// After the window layer's headers: Xlib's macros (None) would rename its
// names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace windowx11fullscreentest {
namespace {

constexpr const char* kChildVariable = "CORVID_X11_FULLSCREEN_CHILD";
// The game's window and the allowance the engine keeps for a frame and
// caption when it fits the window to a smaller display.
constexpr int kGameWidth = 1280, kGameHeight = 720, kCaptionAllowance = 31;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::string Text(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

// Where the X server has the window: its size and its place on the screen,
// read on a connection of the test's own once it has `want` (at most about
// two seconds later).
Geometry WaitForGeometry(Display* display, ::Window window, const Geometry& want) {
  Geometry g;
  for (int i = 0; i < 200; ++i) {
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(display, window, root, 0, 0, &g.x, &g.y, &child);
    g.width = static_cast<int>(width);
    g.height = static_cast<int>(height);
    if (g.x == want.x && g.y == want.y && g.width == want.width && g.height == want.height) break;
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  return g;
}

// The pointer put at a place on the screen, as the window reports it: the
// last move event once the moves have stopped coming (the events already
// queued are taken first).
bool PointerAt(IWindowBackend& window, Display* display, int screenX, int screenY, int* x, int* y) {
  WindowEvent e;
  for (int i = 0; i < 5; ++i) {
    while (window.PollEvent(&e)) {
    }
    SDL_Delay(10);
  }
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, screenX, screenY);
  XSync(display, False);
  bool moved = false;
  for (int i = 0, quiet = 0; i < 300 && quiet < 10; ++i) {
    bool any = false;
    while (window.PollEvent(&e)) {
      any = true;
      if (e.kind != WindowEventKind::MouseMove) continue;
      moved = true;
      *x = e.x;
      *y = e.y;
    }
    quiet = moved && !any ? quiet + 1 : 0;
    SDL_Delay(10);
  }
  return moved;
}

TEST(FullscreenWithoutAWindowManagerChild, CoversTheDisplayAndComesBackOnIt) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child of FullscreenWithoutAWindowManager.*";
  std::unique_ptr<IWindowBackend> window = Window_CreateBackend(WindowBackendKind::SDL);
  ASSERT_NE(window, nullptr);
  DisplayInfo screen;
  ASSERT_TRUE(window->GetDisplayInfo(0, &screen));
  // The window as the engine makes it for this display.
  WindowDesc desc;
  desc.clientWidth = std::min(kGameWidth, screen.width);
  desc.clientHeight = std::min(kGameHeight, screen.height - kCaptionAllowance);
  desc.caption = "Corvid";
  ASSERT_TRUE(window->Create(desc));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window->NativeHandle()), &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  const ::Window xWindow = info.info.x11.window;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Geometry windowed{(screen.width - desc.clientWidth) / 2, (screen.height - desc.clientHeight) / 2,
                          desc.clientWidth, desc.clientHeight};
  EXPECT_EQ(Text(WaitForGeometry(display, xWindow, windowed)), Text(windowed));

  // Full screen: the whole display, and the window's own size is the one it
  // reports (the picture is drawn for it and the pointer mapped with it).
  ASSERT_TRUE(window->SetFullscreen(WindowFullscreen::Desktop));
  EXPECT_EQ(window->GetFullscreen(), WindowFullscreen::Desktop);
  const Geometry full{0, 0, screen.width, screen.height};
  EXPECT_EQ(Text(WaitForGeometry(display, xWindow, full)), Text(full));
  int width = 0, height = 0;
  window->GetClientSize(&width, &height);
  EXPECT_EQ(width, screen.width);
  EXPECT_EQ(height, screen.height);
  for (const auto& [sx, sy] : {std::make_pair(screen.width / 2, screen.height - 20), std::make_pair(30, 10)}) {
    int x = -1, y = -1;
    ASSERT_TRUE(PointerAt(*window, display, sx, sy, &x, &y)) << "no pointer move at " << sx << "," << sy;
    EXPECT_EQ(x, sx);
    EXPECT_EQ(y, sy);
  }
  // While full screen the game asks for its own size, as much of it as the
  // display holds (kept for later): taller than the window it had.
  const int backWidth = std::min(kGameWidth, screen.width), backHeight = std::min(kGameHeight, screen.height);
  EXPECT_TRUE(window->SetClientSize(backWidth, backHeight));

  // Back to a window: the size last asked for, wholly on the display.
  ASSERT_TRUE(window->SetFullscreen(WindowFullscreen::Off));
  EXPECT_EQ(window->GetFullscreen(), WindowFullscreen::Off);
  Geometry back{std::min(windowed.x, screen.width - backWidth), std::min(windowed.y, screen.height - backHeight),
                backWidth, backHeight};
  const Geometry got = WaitForGeometry(display, xWindow, back);
  EXPECT_EQ(Text(got), Text(back));
  EXPECT_GE(got.x, 0);
  EXPECT_GE(got.y, 0);
  EXPECT_LE(got.x + got.width, screen.width);
  EXPECT_LE(got.y + got.height, screen.height);
  window->GetClientSize(&width, &height);
  EXPECT_EQ(width, got.width);
  EXPECT_EQ(height, got.height);

  XCloseDisplay(display);
  window.reset();
  SDL_Quit();
}

TEST(FullscreenWithoutAWindowManager, OnBareDisplaysOfSeveralSizes) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child runs the window";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  // As large as the game's window (the frame's allowance makes the window
  // shorter than the display) and larger.
  const std::pair<int, int> displays[] = {{1280, 720}, {1920, 1080}};
  for (const auto& [width, height] : displays) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const xvfb::Server& server = xvfb::SharedServer(width, height);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    const pid_t child =
        xvfb::StartChildCases(server, kChildVariable, "FullscreenWithoutAWindowManagerChild.*", true);
    ASSERT_GT(child, 0);
    EXPECT_EQ(xvfb::WaitForChildCases(child), 0) << "the child's case failed (its output is above)";
  }
}

}  // namespace
}  // namespace windowx11fullscreentest
