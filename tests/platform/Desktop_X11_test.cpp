// The X11 desktop back end on a virtual X server, with the test acting as the
// window manager: it publishes the stacking list and the windows' types and
// states the back end reads. (Compiled on its own: Xlib's macros stay here.)
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Desktop/Desktop.h"
#include "support/XvfbScreen.h"

namespace desktopx11 {
namespace {

// Plays the window manager's part on a bare X server: it maps plain windows and writes the
// properties from which the desktop back end judges whether the wallpaper is covered. The test
// changes windows and their properties first and calls Stack last, since that call alone waits
// until the server has handled everything sent before it. The back end is then asked about the new
// state. The display connection is borrowed, so the test closes it itself.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(Display* d) : m_d(d), m_root(DefaultRootWindow(d)) {}
  Window Map(int x, int y, int w, int h) {
    // The border width is 0, so the window takes up exactly the rectangle asked for.
    const Window win = XCreateSimpleWindow(m_d, m_root, x, y, unsigned(w), unsigned(h), 0, 0, 0);
    XMapWindow(m_d, win);
    return win;
  }
  void SetAtoms(Window w, const char* property, const std::vector<const char*>& values) {
    // Xlib takes property data of format 32 as an array of unsigned long, also where a long has 64
    // bits; an array of 32-bit integers would be read wrongly.
    std::vector<unsigned long> atoms;
    for (const char* v : values) atoms.push_back(XInternAtom(m_d, v, False));
    // The old value is replaced as a whole, so an empty list clears the property.
    XChangeProperty(m_d, w, XInternAtom(m_d, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
  }
  void Stack(const std::vector<Window>& bottomToTop) {
    std::vector<unsigned long> ids(bottomToTop.begin(), bottomToTop.end());
    XChangeProperty(m_d, m_root, XInternAtom(m_d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()), int(ids.size()));
    // Without this wait the requests could still sit in this connection's buffer when the back end
    // asks.
    XSync(m_d, False);
  }

 private:
  Display* m_d;
  Window m_root;
};

TEST(DesktopX11, WindowsAboveTheWallpaperCoverItUnlessHiddenOrOfTheDesktop) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty());
  const char* saved = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer from getenv; afterwards that pointer only
  // tells whether the variable was set.
  const std::string savedDisplay = saved ? saved : "";
  // Must come before the display is opened, since XOpenDisplay(nullptr) reads the variable.
  setenv("DISPLAY", server.Display().c_str(), 1);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  std::unique_ptr<IDesktopBackend> desktop = Desktop_CreateX11();
  ASSERT_NE(desktop, nullptr);

  FakeWindowManager wm(d);
  const std::vector<DesktopRect> shown = {{0, 0, 640, 480}};
  const Window wallpaper = wm.Map(0, 0, 640, 480);
  wm.SetAtoms(wallpaper, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  const Window left = wm.Map(0, 0, 320, 480);
  const Window right = wm.Map(320, 0, 320, 480);
  wm.Stack({wallpaper});
  EXPECT_FALSE(desktop->IsCovered(shown));  // the wallpaper does not cover itself
  wm.Stack({wallpaper, left});
  EXPECT_FALSE(desktop->IsCovered(shown));
  // The halves span x 0 to 319 and 320 to 639, so together they leave no column free.
  wm.Stack({wallpaper, left, right});
  EXPECT_TRUE(desktop->IsCovered(shown));
  wm.SetAtoms(right, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
  wm.Stack({wallpaper, left, right});
  EXPECT_FALSE(desktop->IsCovered(shown));  // minimised
  // The hidden state is cleared before unmapping, so the next result can only come from the window
  // being unmapped.
  wm.SetAtoms(right, "_NET_WM_STATE", {});
  XUnmapWindow(d, right);
  wm.Stack({wallpaper, left, right});
  EXPECT_FALSE(desktop->IsCovered(shown));  // not on the screen

  // Start values the pointer cannot report here, so an output left unwritten fails the checks.
  int x = -1, y = -1;
  uint32_t buttons = 99;
  // With no source window and the root as destination, the pointer moves to exactly (100, 50) on
  // the screen.
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 100, 50);
  XSync(d, False);
  ASSERT_TRUE(desktop->GetGlobalMouse(&x, &y, &buttons));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(buttons, 0u);

  desktop.reset();
  XCloseDisplay(d);
  if (saved) {
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace desktopx11
