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
// - A watchdog thread ends the process when the display has answered
//   nothing for kDisplayAnswerSeconds. The display answers when the program's
//   own round trip on a connection of its own (the X display's watch,
//   sdl/Window_X11Display.h) gets its reply: a request is sent at each look,
//   once the last one was answered. Where there is no such connection yet (the
//   first connection to the display, a Wayland display), the thread that
//   opened the wait making progress counts as an answer: it used
//   kDisplayProgressMilliseconds of processor time (a thread waiting for the
//   server's reply uses none; one making an OpenGL context keeps using some).
//   So a slow display, a remote one whose every reply comes half a second
//   late or a local one on a machine so busy that the program hardly runs,
//   keeps start-up going; a silent one ends it. The watchdog prints one line
//   on standard output, "Failed to create mainwindow: <the display> did not
//   answer within 5 s", removes the process's folders
//   (FileSystem_RemoveProcessFolders) and ends the process with exit code 1.
//   A display that keeps answering while the wait never ends (a driver that
//   loops) is given kDisplayTotalSeconds in all, after which the same end
//   comes with the line "Failed to create mainwindow: <the display> answered,
//   but the window was not made within 300 s".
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
constexpr int kDisplayTotalSeconds = 300;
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

// The round trip of the watchdog: called on its thread at each look while a
// wait is open, it answers 1 when the display answered since the last call
// (and asks again), 0 when a question is out and no answer came yet, -1 when
// it cannot ask (no connection). Set by the display's back end when it has a
// connection to ask on; null: none.
using WindowDisplayProbe = int (*)();
void Window_SetDisplayProbe(WindowDisplayProbe probe);

// True while a wait is open on some thread.
bool Window_DisplayWaitOpen();
