// The runtime error box: a fixed-size window of its own with a read-only
// multi-line text field that scrolls both ways and the buttons Abort, Ignore
// (only when the error may be ignored), Copy and Clear along its bottom edge,
// drawn with Dear ImGui and painted through the window layer
// (IWindowBackend::Paint), like the SDL dialog back end's pickers.
//
// The box runs its own loop on the window it is given: it takes that
// window's events (which also serves the desktop's clipboard requests while
// it is open: SDL answers them as its events are pumped), paints a frame and
// waits a little when nothing happens. Copy puts the text on the clipboard
// through the same window.
//
// Answers: a click on Abort or Ignore; Enter answers Abort; Escape and the
// window's close box answer Ignore when the error may be ignored, else Abort;
// Ctrl+C copies. The arrow keys, Page Up and Page Down, Home and End and the
// mouse wheel (Shift or a sideways wheel: across) scroll the text. A quit
// request (the operating system's SIGINT or SIGTERM, or the desktop's quit)
// answers Abort.
//
// The text is UTF-8 in any script: the characters Dear ImGui's built-in font
// lacks are drawn with glyphs from the system's fonts (Dialog_Fonts.h), a
// character no font has, or a byte that is no UTF-8, with the replacement
// glyph; a line in a right-to-left script (Arabic, Hebrew) is shown in its
// reading order with its letters' joined forms (Dialog_ShapeLines); Copy
// gives the text as it came.
//
// Where the window cannot be painted (no display, or built without Dear
// ImGui), or while boxes are held back (Window/Window_QuitSignal.h), nothing
// is shown and the answer is NotShown.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Window/Window.h"

enum class ErrorBoxAnswer : uint8_t { Open, Abort, Ignore, NotShown };
enum class ErrorBoxButton : uint8_t { Abort, Ignore, Copy, Clear };

struct ErrorBoxRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the parts are and how far the text is scrolled, as last drawn.
struct ErrorBoxLayout {
  int clientWidth = 0, clientHeight = 0;
  ErrorBoxRect text;        // the text field
  ErrorBoxRect buttons[4];  // by ErrorBoxButton; empty for a button not shown
  float scrollX = 0, scrollY = 0, scrollMaxX = 0, scrollMaxY = 0;
};

// The box's client size: 399 x 307 dialog units of a font with 13-pixel lines
// and 7-pixel characters, made smaller to fit a smaller display.
constexpr int kErrorBoxWidth = 698;
constexpr int kErrorBoxHeight = 499;

// The parts' places in a client area of that size.
ErrorBoxLayout ErrorBox_PlaceParts(int width, int height, bool canIgnore);

class ErrorBox {
 public:
  ErrorBox();
  ~ErrorBox();
  ErrorBox(const ErrorBox&) = delete;
  ErrorBox& operator=(const ErrorBox&) = delete;

  // Makes the box's window on `window` (a back end without a window; the
  // caller keeps it for the box's life); Step paints it. False when
  // it cannot be shown (no display); the window is then gone again.
  // `onClear` runs when Clear is chosen.
  bool Open(IWindowBackend* window, const char* caption, const char* text, bool canIgnore,
            std::function<void()> onClear = nullptr);
  // One turn: the window's events, then a frame. Open until answered.
  ErrorBoxAnswer Step();
  // Closes the window (the clipboard keeps what Copy put there).
  void Close();
  bool IsOpen() const;

  const ErrorBoxLayout& Layout() const;
  // Turns in a row that had no event to take (none came, none was held).
  int IdleTurns() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Opens the box on `window`, runs it to its answer and closes it. Between
// turns without events it sleeps 15 ms. `turnLimit` (for tests: 0 is none)
// ends a box still open after that many turns with Abort.
ErrorBoxAnswer ErrorBox_Run(IWindowBackend* window, const char* caption, const char* text, bool canIgnore,
                            std::function<void()> onClear = nullptr, int turnLimit = 0);
