// The X11 desktop: the window manager's stacking list tells which windows lie
// above the wallpaper (a desktop-type window sits below all others), each
// window's type and state tell whether it can cover, its geometry where.
#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

#include "Desktop/Desktop.h"

namespace {

// Judges whether other windows hide the wallpaper, and reads the mouse, over one X connection held
// from constructor to destructor. IsCovered fetches the root window's stacking list through Atoms,
// drops windows by type, state and visibility, and passes the remaining rectangles to
// Desktop_AllCovered. GetGlobalMouse asks SDL first and needs the connection only while SDL's
// video is down.
class DesktopX11 final : public IDesktopBackend {
 public:
  DesktopX11() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
      m_error = "no X display";
      return;
    }
    // With False the server creates a name it does not know yet, so these atoms are usable even
    // before a window manager has set such a property.
    m_stacking = XInternAtom(m_display, "_NET_CLIENT_LIST_STACKING", False);
    m_type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
    m_typeDesktop = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    m_state = XInternAtom(m_display, "_NET_WM_STATE", False);
    m_stateHidden = XInternAtom(m_display, "_NET_WM_STATE_HIDDEN", False);
  }
  ~DesktopX11() override {
    if (m_display) XCloseDisplay(m_display);
  }
  bool Opened() const { return m_display != nullptr; }

  const char* Name() const override { return "x11"; }
  const char* LastError() const override { return m_error.c_str(); }

  bool IsCovered(const std::vector<DesktopRect>& shown) override {
    if (!m_display) return false;
    const Window root = DefaultRootWindow(m_display);
    std::vector<Window> stack = Atoms(root, m_stacking, XA_WINDOW);
    std::vector<DesktopRect> above;
    for (Window w : stack) {
      // A window without the property gives an empty list in HasAtom, so it counts as an ordinary
      // window that can cover.
      if (HasAtom(w, m_type, m_typeDesktop) || HasAtom(w, m_state, m_stateHidden)) continue;
      XWindowAttributes a;
      // IsViewable also requires every ancestor to be mapped, so a window inside an unmapped frame
      // is left out.
      if (!XGetWindowAttributes(m_display, w, &a) || a.map_state != IsViewable) continue;
      int x = 0, y = 0;
      Window child;
      // The attributes' x and y are relative to the parent, often a window manager's frame, so the
      // corner is translated to the root: a client at 4,24 in a borderless frame at 100,100 gives
      // 104,124.
      XTranslateCoordinates(m_display, w, root, 0, 0, &x, &y, &child);
      above.push_back({x, y, a.width, a.height});
    }
    return Desktop_AllCovered(shown, above);
  }

  bool GetGlobalMouse(int* x, int* y, uint32_t* buttons) override {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
      // SDL numbers the middle button before the right one, hence the remapping: right alone is
      // mask 4 in SDL and becomes 2 here.
      const Uint32 state = SDL_GetGlobalMouseState(x, y);
      *buttons = (state & SDL_BUTTON_LMASK ? 1u : 0u) | (state & SDL_BUTTON_RMASK ? 2u : 0u) |
                 (state & SDL_BUTTON_MMASK ? 4u : 0u) | (state & SDL_BUTTON_X1MASK ? 8u : 0u) |
                 (state & SDL_BUTTON_X2MASK ? 16u : 0u);
      return true;
    }
    if (!m_display) return false;
    Window root, child;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    // False when the pointer is on another X screen. X has the middle as button 2 and the right as
    // button 3; the core mask has no bits for the extra buttons, so bits 3 and 4 stay clear on
    // this path.
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, x, y, &wx, &wy, &mask)) return false;
    *buttons = (mask & Button1Mask ? 1u : 0u) | (mask & Button3Mask ? 2u : 0u) | (mask & Button2Mask ? 4u : 0u);
    return true;
  }

 private:
  // The list of 32-bit items of a property (windows or atoms).
  std::vector<Window> Atoms(Window w, Atom property, Atom type) {
    std::vector<Window> items;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      // Xlib returns format-32 items as C longs, even where a long is 64 bits, so they must not be
      // read as uint32_t.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
  }
  bool HasAtom(Window w, Atom property, Atom value) {
    for (Window a : Atoms(w, property, XA_ATOM))
      if (a == value) return true;
    return false;
  }

  Display* m_display = nullptr;
  std::string m_error;
  Atom m_stacking = None, m_type = None, m_typeDesktop = None, m_state = None, m_stateHidden = None;
};

}  // namespace

std::unique_ptr<IDesktopBackend> Desktop_CreateX11() {
  auto backend = std::make_unique<DesktopX11>();
  if (!backend->Opened()) return nullptr;
  return backend;
}
