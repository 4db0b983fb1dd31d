// The end of the X display (see Window_CatchDisplayLoss in
// Window/Window_QuitSignal.h).
#include <X11/Xlib.h>
#include <signal.h>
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

// A write to a connection whose peer has gone then fails with EPIPE, which
// the writer handles (Xlib's own handler above, for the display), instead of
// SIGPIPE's default action ending the process on the spot: a thread writing
// to the display's connection while another holds its read meets the dead
// server by a write. A handler, unlike SIG_IGN, is not passed on to the
// programs the runner starts.
void OnBrokenPipe(int) {}

}  // namespace

void Window_CatchDisplayLoss() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
  }
  XSetIOErrorHandler(OnDisplayLost);
}
