// Full screen on X11 with no window manager. SDL makes a window full screen on
// X11 by asking the window manager (_NET_WM_STATE_FULLSCREEN); on a bare X
// server (no desktop, a kiosk, a virtual screen) nobody answers, the window
// keeps its size and place, and SDL still takes it to have the display's size:
// the picture is drawn for a size the window does not have and the pointer is
// mapped for it. The window back end then covers the display itself.
// Compiled on its own: Xlib's macros (None, Bool, Status) would clash with the
// window layer's names in a unity batch.
#pragma once

struct SDL_Window;

// True when the window is on an X11 display where no window manager makes
// windows full screen: none announces itself (_NET_SUPPORTING_WM_CHECK on the
// root window, naming a live window that names itself), or the one that does
// does not list _NET_WM_STATE_FULLSCREEN among what it supports. False on
// other video drivers and when the window's display cannot be asked.
bool Window_X11NoFullscreenManager(SDL_Window* window);
