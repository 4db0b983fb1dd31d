// Whether an X11 window manager makes windows full screen (see
// Window_X11Fullscreen.h).
#include "Window/sdl/Window_X11Fullscreen.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Errors while asking (a window manager that has gone leaves its check
// window's id behind, and asking about that window fails) are expected:
// they are caught here instead of reaching the process's handler, which
// would end the program.
bool s_failed = false;
int CatchError(Display*, XErrorEvent*) {
  s_failed = true;
  return 0;
}

// The first `count` values of a property of 32-bit items (XIDs and atoms come
// back as longs).
bool ReadLongs(Display* display, Window window, Atom property, Atom type, unsigned long* out, unsigned long* count) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, static_cast<long>(*count), False, type,
                                        &actualType, &format, &items, &left, &data);
  const bool ok = status == Success && !s_failed && data && actualType == type && format == 32 && items > 0;
  if (ok) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < items; ++i) out[i] = values[i];
    *count = items;
  }
  if (data) XFree(data);
  return ok;
}

bool AskWindowManager(Display* display, Window root) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
  // Atoms nobody ever made: no window manager of this kind ever ran here.
  if (check == None || supported == None || fullscreen == None) return false;
  unsigned long manager = 0, count = 1;
  if (!ReadLongs(display, root, check, XA_WINDOW, &manager, &count)) return false;
  unsigned long self = 0;
  count = 1;
  if (!ReadLongs(display, static_cast<Window>(manager), check, XA_WINDOW, &self, &count)) return false;
  if (self != manager) return false;
  // The list of what it supports: a few hundred atoms at most.
  unsigned long atoms[1024];
  count = sizeof atoms / sizeof atoms[0];
  if (!ReadLongs(display, root, supported, XA_ATOM, atoms, &count)) return false;
  for (unsigned long i = 0; i < count; ++i) {
    if (atoms[i] == fullscreen) return true;
  }
  return false;
}

}  // namespace

bool Window_X11NoFullscreenManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XWindowAttributes attributes;
  if (!display || !XGetWindowAttributes(display, info.info.x11.window, &attributes)) return false;
  XSync(display, False);
  s_failed = false;
  XErrorHandler previous = XSetErrorHandler(CatchError);
  const bool managed = AskWindowManager(display, attributes.root);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !managed;
}
