// Bounded waits on the display while the game window is made.
//
// Connecting to a display, making a window and its OpenGL context on it and
// showing the window the first time all wait for the display server's
// answers, in calls (Xlib's, xcb's, libwayland's, the GL driver's) that
// neither time out nor return on a signal. A server that takes the
// connection and never answers (a hung X server, a dead SSH forward) would
// hold the program there for ever, and the quit signals, which only leave a
// request for the message pump, would never be acted on. So each such step
// runs inside a WindowDisplayWait. While one is open:
// - A watchdog thread ends the process when the thread that opened it has
//   made no progress for kDisplayAnswerSeconds: it used less than
//   kDisplayProgressMilliseconds of processor time in that while (a thread
//   waiting for the server's reply uses none; one making an OpenGL context
//   on a loaded machine keeps using some). It prints one line on standard
//   output, "Failed to create mainwindow: <the display> did not answer within
//   5 s", removes the process's folders (FileSystem_RemoveProcessFolders) and
//   ends the process with exit code 1.
// - A quit request (SIGTERM, SIGINT) that the message pump has not taken
//   kDisplayQuitMilliseconds after it came (the thread is held in the wait;
//   one already waiting when the wait opens counts from then) ends the
//   process as a quit during the rest of start-up ends it: the line "Quit
//   during start-up", the process's folders removed, exit code 0. A wait that
//   ends sooner leaves the request to the pump, and the game ends as after
//   any quit.
// - X errors do not end the process (Window_X11ErrorsCaught,
//   sdl/Window_X11Display.h): Xlib's default handler would end it without
//   the program's line.
// Waits nest; the display they name is the one given last.
#pragma once

constexpr int kDisplayAnswerSeconds = 5;
constexpr int kDisplayProgressMilliseconds = 20;
constexpr int kDisplayQuitMilliseconds = 500;
constexpr int kDisplayWatchMilliseconds = 100;  // how often the watchdog looks

class WindowDisplayWait {
 public:
  // `display` names what is waited for, as the line says it ("the X display
  // \":1\""); null: the one named last (the display the window is on).
  explicit WindowDisplayWait(const char* display = nullptr);
  ~WindowDisplayWait();
  WindowDisplayWait(const WindowDisplayWait&) = delete;
  WindowDisplayWait& operator=(const WindowDisplayWait&) = delete;
};

// True while a wait is open on some thread.
bool Window_DisplayWaitOpen();
