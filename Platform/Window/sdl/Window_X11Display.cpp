// The end of the X display (see Window_CatchDisplayLoss in
// Window/Window_QuitSignal.h, and the watch in Window_X11Display.h).
#include "Window/sdl/Window_X11Display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FileSystem/FileSystem_ProcessFolder.h"
#include "Window/Window_DisplayWait.h"
#include "Window/Window_QuitSignal.h"

namespace {

// Appends `text` to the line at `*used`, as far as it fits (the terminating
// zero always does).
void Append(char* line, size_t size, size_t* used, const char* text) {
  while (*text && *used + 1 < size) line[(*used)++] = *text++;
  line[*used] = '\0';
}

// The line naming the display, by one write, then the end. Called inside a
// signal handler or Xlib's handler: only async-signal-safe calls. The
// program's streams are not flushed, since a stream another thread is
// filling would be written half way.
[[noreturn]] void EndForLostDisplay(const char* name) {
  char line[512];
  size_t used = 0;
  Append(line, sizeof line, &used, "The connection to the X display ");
  Append(line, sizeof line, &used, name && *name ? name : "(unnamed)");
  Append(line, sizeof line, &used, " is lost: the runner ends at once (exit code 1)\n");
  [[maybe_unused]] const ssize_t written = ::write(2, line, used);
  FileSystem_RemoveProcessFolders();
  ::_exit(1);
}

// Xlib calls this on whichever thread met the broken connection, and takes
// the process down itself when it returns: it does not return.
int OnDisplayLost(Display* display) { EndForLostDisplay(display ? DisplayString(display) : nullptr); }

// A write to a connection whose peer has gone then fails with EPIPE, which
// the writer handles (Xlib's own handler above, for the display), instead of
// SIGPIPE's default action ending the process on the spot: a thread writing
// to the display's connection while another holds its read meets the dead
// server by a write. A handler, unlike SIG_IGN, is not passed on to the
// programs the runner starts.
void OnBrokenPipe(int) {}

// ---------------------------------------------------------------------------
// X errors kept while the window is made.

std::atomic<int> s_trapDepth{0};
XErrorHandler s_previousErrorHandler = nullptr;
// The first error kept since the last take (Xlib calls its handler on the
// thread that reads the connection, one error at a time).
std::atomic<bool> s_errorKept{false};
char s_errorText[512];
int s_errorRequest = 0;

int OnXError(Display* display, XErrorEvent* event) {
  if (s_trapDepth.load() > 0 || Window_DisplayWaitOpen()) {
    if (!s_errorKept.load()) {
      char name[256] = {};
      XGetErrorText(display, event->error_code, name, sizeof name);
      std::snprintf(s_errorText, sizeof s_errorText, "%s for request %d.%d", name, event->request_code,
                    event->minor_code);
      s_errorRequest = event->request_code;
      s_errorKept.store(true);
    }
    return 0;
  }
  return s_previousErrorHandler ? s_previousErrorHandler(display, event) : 0;
}

// ---------------------------------------------------------------------------
// The watch and the crash guard.

// The watch's socket and the display's name, read by the guard.
int s_watchFd = -1;
char s_watchName[256] = {};
Display* s_watch = nullptr;

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr size_t kGuardedCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];
struct sigaction s_previous[kGuardedCount];

// How long a crash waits for the watch to be closed: the server closes its
// clients one after the other as it ends, so the connection the driver
// crashed on may have been closed a moment before the watch.
constexpr int kCrashWaitMilliseconds = 1000;

// Whether the peer of `fd` closed its end within the wait. Only the hang-up
// is asked for: data the server sent unasked (a keyboard mapping's change
// goes to every client) neither wakes the wait nor hides the hang-up.
bool PeerClosed(int fd, int waitMilliseconds) {
  if (fd < 0) return false;
  pollfd watch{fd, POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, waitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void OnCrash(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (PeerClosed(s_watchFd, kCrashWaitMilliseconds)) EndForLostDisplay(s_watchName);
  // The display is there: a crash of its own, for the handler that was in
  // place before. A fault happens again when the faulting instruction runs
  // again on return; a signal that was sent (abort's, a kill) is sent again,
  // and arrives once this handler has returned.
  for (size_t i = 0; i < kGuardedCount; ++i) {
    if (kGuardedSignals[i] != signal) continue;
    // The default action ends the process on the spot: the temporary folder
    // goes first. A handler of its own decides that itself.
    const struct sigaction& previous = s_previous[i];
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) FileSystem_RemoveProcessFolders();
    sigaction(signal, &previous, nullptr);
  }
  errno = savedErrno;
  if (!info || info->si_code <= 0) ::raise(signal);
}

void PutGuardInPlace() {
  for (size_t i = 0; i < kGuardedCount; ++i) {
    struct sigaction current {};
    if (sigaction(kGuardedSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnCrash) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(kGuardedSignals[i], &action, &s_previous[i]);
  }
}

// ---------------------------------------------------------------------------
// The display wait's round trip on the watch. Nothing else reads or writes
// the watch once it is open (Xlib is never called on it again), so the
// watchdog speaks the protocol on its socket itself, without Xlib, which
// has no call that waits a bounded time for a reply: a GetInputFocus request
// (the smallest with a reply), in the byte order Xlib chose for the
// connection (the machine's own), and any bytes that come back are the
// server answering (the reply, or an event it sends unasked).

std::mutex s_probeMutex;
int s_probeFd = -1;          // the watch's socket, the one the questions go on
bool s_questionOut = false;  // a question waits for its answer

int ProbeWatch() {
  std::lock_guard<std::mutex> lock(s_probeMutex);
  if (s_probeFd < 0) return -1;
  bool answered = false;
  unsigned char reply[256];
  for (;;) {
    const ssize_t n = ::recv(s_probeFd, reply, sizeof reply, MSG_DONTWAIT);
    if (n > 0) {
      answered = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // nothing more now, or the server closed the watch (the crash guard's sign)
  }
  if (answered) s_questionOut = false;
  if (!s_questionOut) {
    const uint16_t length = 1;  // in 4-byte units
    unsigned char request[4] = {43, 0, 0, 0};  // GetInputFocus
    std::memcpy(request + 2, &length, sizeof length);
    if (::send(s_probeFd, request, sizeof request, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request))
      s_questionOut = true;
  }
  return answered ? 1 : 0;
}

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
  const XErrorHandler previous = XSetErrorHandler(OnXError);
  if (previous != OnXError) s_previousErrorHandler = previous;
}

WindowX11ErrorTrap::WindowX11ErrorTrap() { s_trapDepth.fetch_add(1); }
WindowX11ErrorTrap::~WindowX11ErrorTrap() { s_trapDepth.fetch_sub(1); }

bool Window_X11TakeError(std::string* text) {
  if (!s_errorKept.load()) return false;
  if (text) *text = s_errorText;
  s_errorKept.store(false);
  return true;
}

bool Window_X11SyncAndTakeError(SDL_Window* window, std::string* text) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
      info.info.x11.display) {
    Display* display = info.info.x11.display;
    XSync(display, False);
    if (!s_errorKept.load()) return false;
    // The request's extension by its number, for the reader.
    std::string described = s_errorText;
    int major = 0, event = 0, error = 0;
    if (XQueryExtension(display, "GLX", &major, &event, &error) && major == s_errorRequest) described += " (GLX)";
    Window_X11TakeError(nullptr);
    if (text) *text = described;
    return true;
  }
  return Window_X11TakeError(text);
}

bool Window_X11WatchDisplay(const char* name, std::string* problem) {
  if (!name) name = "";
  if (!s_watch || std::strcmp(name, s_watchName) != 0 || PeerClosed(s_watchFd, 0)) {
    Display* display = XOpenDisplay(name);
    if (!display) {
      if (problem) *problem = std::string("cannot open the X display \"") + name + "\"";
      return false;
    }
    // A watch of another display, or one whose server went, is left as it
    // is: closing it would talk to that server.
    s_watchFd = -1;
    {
      std::lock_guard<std::mutex> lock(s_probeMutex);
      s_probeFd = -1;
    }
    std::strncpy(s_watchName, name, sizeof s_watchName - 1);
    s_watchName[sizeof s_watchName - 1] = '\0';
    s_watch = display;
    s_watchFd = ConnectionNumber(display);
    {
      std::lock_guard<std::mutex> lock(s_probeMutex);
      s_probeFd = s_watchFd;
      s_questionOut = false;
    }
    Window_SetDisplayProbe(ProbeWatch);
  }
  PutGuardInPlace();
  return true;
}

bool Window_X11WatchedDisplayGone(int waitMilliseconds) { return PeerClosed(s_watchFd, waitMilliseconds); }

const char* Window_X11WatchedDisplayName() { return s_watch ? s_watchName : ""; }
