// The X display the program's windows are shown on, watched from the first
// connection to it.
//
// The GL driver talks to the X server through xcb, beside Xlib: when the
// server goes while the driver waits for one of its replies (a window being
// made, its GL context chosen), the driver gets no reply, Xlib's handler of
// a broken connection (Window_CatchDisplayLoss) is not called, and the
// driver may crash reading the reply it did not get. So before SDL first
// connects, the program opens a connection of its own that it never uses,
// the watch: a crash (SIGSEGV, SIGBUS, SIGABRT) while the server has closed
// the watch is the display's end, and ends the process as Xlib's handler
// does (one line on standard error naming the display, exit code 1). Any
// other crash goes on to the handler that was there before.
//
// X errors: Xlib's default handler prints the error and ends the process,
// without the program's line and status. A request the server refuses while
// the window and its OpenGL context are made (an indirect OpenGL context on a
// server that allows none) is the display lacking what the game needs, which
// start-up reports itself: while a display wait is open
// (Window/Window_DisplayWait.h), and while a WindowX11ErrorTrap lives, an X
// error is kept instead, for Window_X11TakeError. Any other X error goes to
// the handler that was there before (Xlib's). Installed with
// Window_CatchDisplayLoss.
#pragma once

#include <string>

struct SDL_Window;

// Opens the watch on the X display `name` (once; later calls check that it is
// still the same display) and puts the crash guard in place, again when
// something replaced it. False when the display cannot be opened (no server,
// or one that refuses the connection); `problem` then says so, naming it.
bool Window_X11WatchDisplay(const char* name, std::string* problem);

// True when the server of the watched display has closed the watch (the
// display went), waiting at most `waitMilliseconds` for it. False without a
// watch.
bool Window_X11WatchedDisplayGone(int waitMilliseconds);

// The watched display's name, empty without a watch.
const char* Window_X11WatchedDisplayName();

// X errors are kept, not fatal, while this lives (a display's teardown after a
// start that failed, when the server's answers to the refused requests come).
class WindowX11ErrorTrap {
 public:
  WindowX11ErrorTrap();
  ~WindowX11ErrorTrap();
  WindowX11ErrorTrap(const WindowX11ErrorTrap&) = delete;
  WindowX11ErrorTrap& operator=(const WindowX11ErrorTrap&) = delete;
};

// Waits until the X server has handled every request made so far on the
// connection of `window` (an X window of SDL's; nothing happens for any
// other), so that the errors they met have arrived; then, as
// Window_X11TakeError.
bool Window_X11SyncAndTakeError(SDL_Window* window, std::string* text);

// The first X error kept since the last call, described ("BadValue (integer
// parameter out of range for operation) for request 150.3 (GLX)"); false when
// none was.
bool Window_X11TakeError(std::string* text);
