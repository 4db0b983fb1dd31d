// The end of the X display (see Window_CatchDisplayLoss in
// Window/Window_QuitSignal.h).
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Window/Window_QuitSignal.h"

namespace {

// Xlib calls this on whichever thread met the broken connection, and takes
// the process down itself when it returns: it does not return. Only the
// line goes out, by one write; the program's streams are not flushed, since
// a stream another thread is filling would be written half way.
int OnDisplayLost(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  char line[512];
  const int length = std::snprintf(line, sizeof line,
                                   "The connection to the X display %s is lost: the runner ends at once (exit code 1)\n",
                                   name && *name ? name : "(unnamed)");
  if (length > 0) {
    const size_t bytes = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    [[maybe_unused]] const ssize_t written = ::write(2, line, bytes);
  }
  ::_exit(1);
}

}  // namespace

void Window_CatchDisplayLoss() { XSetIOErrorHandler(OnDisplayLost); }
