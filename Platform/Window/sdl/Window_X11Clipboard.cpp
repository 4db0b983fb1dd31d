// The clipboard hand-over on X11 (see Window_X11Clipboard.h).
#include "Window/sdl/Window_X11Clipboard.h"

#include <X11/Xlib.h>
#include <unistd.h>

// Over an X connection of its own, closed again before returning, this asks the clipboard manager
// to save and then alternates between pumping the owner and polling for the manager's reply.
bool Window_X11SaveClipboard(void (*pump)(), int waitMs) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  bool saved = false;
  if (XGetSelectionOwner(display, manager) != None && XGetSelectionOwner(display, clipboard) != None) {
    const Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, manager, XInternAtom(display, "SAVE_TARGETS", False),
                      XInternAtom(display, "CORVID_CLIPBOARD_SAVED", False), requestor, CurrentTime);
    // Sends the buffered request out before the first pump.
    XFlush(display);
    bool answered = false;
    // Counts in sleep steps: a waitMs of 20 gives up to five rounds (0, 5, 10, 15, 20), and 0
    // still gives one.
    for (int waited = 0; !answered && waited <= waitMs; waited += 5) {
      if (pump) pump();
      while (!answered && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionNotify && event.xselection.requestor == requestor) {
          answered = true;
          // A reply without a property is a refusal: the wait ends, but the result stays false.
          saved = event.xselection.property != None;
        }
      }
      if (!answered) ::usleep(5000);
    }
    XDestroyWindow(display, requestor);
  }
  XCloseDisplay(display);
  return saved;
}
