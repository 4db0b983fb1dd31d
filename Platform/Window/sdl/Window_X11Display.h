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
#pragma once

#include <string>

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
