// The desktop around a live wallpaper: whether the wallpaper can be seen at
// all (or other windows cover every part of it), and the desktop mouse.
//
// Conventions shared by every back end:
// - Rectangles are on the virtual screen, in pixels (x, y of the top-left
//   corner, width, height).
// - IsCovered answers for the parts of the screen the wallpaper shows (its
//   window cut to each monitor): true only when windows above it cover every
//   one of them. The wallpaper's own window and other desktop-type windows
//   never cover; hidden (minimised) and unmapped windows neither.
// - GetGlobalMouse gives the pointer's position on the virtual screen and the
//   buttons held (bit 0 left, 1 right, 2 middle, 3 first extra, 4 second
//   extra); false when it cannot be read.
// - Main thread only.
//
// Back ends: x11/ (Xlib: the window manager's _NET_CLIENT_LIST_STACKING and
// each window's type, state and geometry; the mouse from SDL's global state,
// or the X pointer before SDL's video is up) and null/ (never covered; the
// mouse a test puts there). `Desktop_Get` picks one on first use by the
// shared walk of Platform/Backend.h over "x11", "null" (CORVID_DESKTOP names
// the ones to try), unless a test has set one with `Desktop_SetBackend`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct DesktopRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class IDesktopBackend {
 public:
  virtual ~IDesktopBackend() = default;
  virtual const char* Name() const = 0;
  virtual const char* LastError() const = 0;
  virtual bool IsCovered(const std::vector<DesktopRect>& shown) = 0;
  virtual bool GetGlobalMouse(int* x, int* y, uint32_t* buttons) = 0;
};

std::unique_ptr<IDesktopBackend> Desktop_CreateX11();
std::unique_ptr<IDesktopBackend> Desktop_CreateNull();

IDesktopBackend& Desktop_Get();
void Desktop_SetBackend(std::unique_ptr<IDesktopBackend> backend);

// The cover rule both back ends share: true when the windows' rectangles
// leave no pixel of any shown rectangle uncovered (empty shown rectangles are
// left out; nothing shown counts as covered).
bool Desktop_AllCovered(const std::vector<DesktopRect>& shown, const std::vector<DesktopRect>& windows);

// The null back end's mouse, for tests (no effect on other back ends).
void DesktopNull_SetMouse(IDesktopBackend* backend, int x, int y, uint32_t buttons);
