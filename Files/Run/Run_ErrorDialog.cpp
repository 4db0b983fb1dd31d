/*
 * Shows a run-time error to the player and turns the answer into whether the game ends, and puts
 * names to the event and key numbers that error texts mention. The text is laid out into one
 * shared string, a single form record points at it, and the dialog reads the form. The error box
 * on a window of its own is tried first, then the game window's button box, then a plain message.
 * The name functions at the end stand apart from the dialog; those that compose a name return a
 * static buffer that a later call overwrites.
 */
#include "Run/Run_ErrorDialog.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/Base_ErrorReport.h"
#include "Dialog/Dialog_ErrorBox.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Window/Window.h"
#include "Window/Window_QuitSignal.h"

namespace {

ErrorForm* g_pErrorForm = nullptr;
// Must stay unchanged while the form is in use: assigning a new text here can invalidate the old
// form->text, so the pointer is set again right after each layout.
std::string g_laidOut;  // the text the form record points at

}  // namespace

// The form is a function-local static, so calling this again yields the same record with its
// contents kept.
void ErrorForm_Create() {
  static ErrorForm form;
  g_pErrorForm = &form;
}

ErrorForm* ErrorForm_Get() {
  if (!g_pErrorForm) ErrorForm_Create();
  return g_pErrorForm;
}

// Puts a blank line and a rule above the text, widens each tab to seven spaces and ends lines with
// CR LF. Null is laid out as an empty text, which leaves just the heading.
std::string ErrorDialog_LayoutText(const char* text) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  // For a text of 2 characters the limit is 259, of which the heading takes 47. Tabs grow
  // sevenfold, so a text with many of them can reach it: 100 tabs allow 455 characters, and the
  // 700 spaces are cut after 408.
  const size_t limit = 2 * length + 255;  // characters the buffer can hold
  std::string out;
  // Adds only as much of the piece as still fits; once the limit is reached, further pieces are
  // dropped.
  auto append = [&](const char* piece, size_t n) {
    if (out.size() >= limit) return;
    out.append(piece, n < limit - out.size() ? n : limit - out.size());
  };
  static const char kRule[] = "___________________________________________";
  static_assert(sizeof kRule - 1 == 43, "the rule is 43 underscores");
  append("\r\n", 2);
  append(kRule, 43);
  append("\r\n", 2);
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\t') {
      line += "       ";
    } else if (c == '\r' || c == '\n') {
      line += "\r\n";
      append(line.data(), line.size());
      line.clear();
      // Skips the second character of a CR LF pair, which would otherwise add an empty line.
      if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
    } else {
      line += c;
    }
  }
  // The last line has no break to flush it in the loop, so it is added here.
  append(line.data(), line.size());
  return out;
}

// True when the game has to end: ErrorDialog_Run gives 1 for Abort, and also when nothing could be
// shown and the error can't be ignored.
bool ErrorDialog_Show(const char* text, bool canIgnore) {
  g_laidOut = ErrorDialog_LayoutText(text);
  ErrorForm* form = ErrorForm_Get();
  form->text = g_laidOut.c_str();
  form->canIgnore = canIgnore;
  return ErrorDialog_Run() == 1;
}

namespace {

// What a button does, apart from its position, because positions shift when Ignore isn't offered.
enum class ErrorButton { Abort, Ignore, Copy, Clear };

}  // namespace

namespace {

// Borrowed, not owned: it has to outlive its use here, or be replaced by null through
// ErrorDialog_SetTestWindow.
IWindowBackend* g_testWindow = nullptr;
int g_testTurnLimit = 0;
std::unique_ptr<IWindowBackend> g_boxWindow;

// The window the error box is made on: a back end of its own, of the game
// window's kind (before there is a game window, the kind the game window
// would get). It lives until the runner ends (ErrorDialog_Shutdown), so that
// the text Copy put on the clipboard is still served after the box has
// closed, and is then handed to the desktop's clipboard manager. Null where
// there is no display to show the box on.
IWindowBackend* BoxWindow() {
  // The test window comes before everything else, so a test never creates a real one, even if a
  // box window already exists.
  if (g_testWindow) return g_testWindow;
  if (g_boxWindow) return g_boxWindow.get();
  // The kind is taken from the game window's back end by name; any name but "sdl" counts as no
  // display.
  const IWindowBackend* game = Window_GetBackend();
  const WindowBackendKind kind = game ? (std::strcmp(game->Name(), "sdl") == 0 ? WindowBackendKind::SDL
                                                                               : WindowBackendKind::Null)
                                      : Window_ChooseBackendKind(Error_IsHeadless());
  // This result isn't remembered, so a later error chooses again and can get a window once the
  // game has one.
  if (kind == WindowBackendKind::Null) return nullptr;
  g_boxWindow = Window_CreateBackend(kind);
  return g_boxWindow.get();
}

}  // namespace

// A box shown after this would make a new window, as BoxWindow finds none kept.
void ErrorDialog_Shutdown() { g_boxWindow.reset(); }

void ErrorDialog_SetTestWindow(IWindowBackend* window, int turnLimit) {
  g_testWindow = window;
  g_testTurnLimit = turnLimit;
}

// Shows whatever the form holds, so text and canIgnore must be set first. ErrorDialog_Clear is
// handed over as a callback, and a cleared text is shown as a single space.
ErrorDialogAnswer ErrorDialog_RunBox() {
  ErrorForm* form = ErrorForm_Get();
  IWindowBackend* window = BoxWindow();
  if (!window) return ErrorDialogAnswer::NotShown;
  const ErrorBoxAnswer answer = ErrorBox_Run(window, "Code Error", form->text ? form->text : " ", form->canIgnore,
                                             ErrorDialog_Clear, g_testTurnLimit);
  switch (answer) {
    case ErrorBoxAnswer::Abort: return ErrorDialogAnswer::Abort;
    case ErrorBoxAnswer::Ignore: return ErrorDialogAnswer::Ignore;
    // Any answer but Abort and Ignore counts as not shown, which sends ErrorDialog_Run on to the
    // button box.
    default: return ErrorDialogAnswer::NotShown;
  }
}

// Only tries the box and never falls back to the button box or a plain message; the caller learns
// from false that the text still has to be reported in another way. Ignore isn't allowed here.
bool ErrorDialog_ShowBox(const char* text) {
  g_laidOut = ErrorDialog_LayoutText(text);
  ErrorForm* form = ErrorForm_Get();
  form->text = g_laidOut.c_str();
  form->canIgnore = false;
  return ErrorDialog_RunBox() != ErrorDialogAnswer::NotShown;
}

// Returns 1 to end the game and 0 to go on. It blocks until there is an answer.
int32_t ErrorDialog_Run() {
  ErrorForm* form = ErrorForm_Get();
  switch (ErrorDialog_RunBox()) {
    case ErrorDialogAnswer::Abort: return 1;
    case ErrorDialogAnswer::Ignore: return 0;
    case ErrorDialogAnswer::NotShown: break;
  }
  // No box of our own (no display to paint it on): the window layer's button
  // box, where it can show one.
  IWindowBackend* window = Window_GetBackend();
  // Copy and Clear keep the box open, and it has no way to be closed but
  // Abort and Ignore: every other answer shows it again.
  for (;;) {
    // The buttons and text are set up anew on every turn, since Clear changes the text between
    // turns. Without Ignore the list is Abort, Copy, Clear, so index 1 means Copy; with it, index
    // 1 means Ignore.
    const char* labels[4];
    ErrorButton kinds[4];
    int count = 0;
    auto offer = [&](const char* label, ErrorButton kind) {
      labels[count] = label;
      kinds[count++] = kind;
    };
    offer("Abort", ErrorButton::Abort);
    if (form->canIgnore) offer("Ignore", ErrorButton::Ignore);
    offer("Copy", ErrorButton::Copy);
    offer("Clear", ErrorButton::Clear);
    const char* text = form->text ? form->text : " ";
    // Without a game window the answer is the same as from a window that can't show the box, so
    // both end in the branch below.
    const int chosen = window ? window->ShowButtonBox("Code Error", text, labels, count)
                              : IWindowBackend::kButtonBoxNotShown;
    if (chosen == IWindowBackend::kButtonBoxNotShown) {
      // No display: the text is reported as a plain message, and the error
      // ends the game unless it may be ignored.
      if (window) window->ShowMessageBox("Code Error", text);
      return form->canIgnore ? 0 : 1;
    }
    // Closed by a quit (a SIGTERM): as Abort, and the quit is left for the
    // pump. Closed otherwise: shown again.
    if (chosen == IWindowBackend::kButtonBoxClosed && Window_QuitSignalWaiting()) return 1;
    // Keeps an answer that names no button from indexing kinds, and shows the box again.
    if (chosen < 0 || chosen >= count) continue;
    switch (kinds[chosen]) {
      case ErrorButton::Abort: return 1;
      case ErrorButton::Ignore: return 0;
      case ErrorButton::Copy: ErrorDialog_Copy(); break;
      case ErrorButton::Clear: ErrorDialog_Clear(); break;
    }
  }
}

// Only drops the form's pointer; the string in g_laidOut stays. The button box then shows a space,
// and ErrorDialog_Copy has nothing to copy.
void ErrorDialog_Clear() { ErrorForm_Get()->text = nullptr; }

// Copies through the game window's back end, not the error box's own window. False when the text
// was cleared, when there is no game window or when the clipboard refuses the text.
bool ErrorDialog_Copy() {
  ErrorForm* form = ErrorForm_Get();
  if (!form->text) return false;
  IWindowBackend* window = Window_GetBackend();
  return window && window->SetClipboardText(form->text);
}

// ---------------------------------------------------------------------------
// Names.

const char* Key_GetName(int32_t code) {
  // Shared by all composed names: the next one overwrites it, so a caller that needs two names at
  // once must copy the first. The fixed names are literals and stay valid.
  static char buffer[64];
  switch (code) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  // In these ranges the code equals the ASCII character, so it can be printed directly: 65 gives
  // "A-key" and 48 gives "0-key".
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) {
    std::snprintf(buffer, sizeof buffer, "%c-key", static_cast<char>(code));
  } else if (code >= 96 && code <= 105) {
    // Codes 96 to 105 give "Keypad-0" to "Keypad-9".
    std::snprintf(buffer, sizeof buffer, "Keypad-%d", code - 96);
  } else if (code >= 112 && code <= 123) {
    // Code 112 gives "F1" and 123 gives "F12".
    std::snprintf(buffer, sizeof buffer, "F%d", code - 111);
  } else {
    return "<unknown>";
  }
  return buffer;
}

const char* MouseEvent_GetName(int32_t number) {
  static const char* const kJoystick1Buttons[] = {"Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3",
                                                  "Joystick 1 Button 4", "Joystick 1 Button 5", "Joystick 1 Button 6",
                                                  "Joystick 1 Button 7", "Joystick 1 Button 8"};
  static const char* const kJoystick2Buttons[] = {"Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3",
                                                  "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6",
                                                  "Joystick 2 Button 7", "Joystick 2 Button 8"};
  switch (number) {
    case 0: return "Left Button";
    case 1: return "Right Button";
    case 2: return "Middle Button";
    case 3: return "No Button";
    case 4: return "Left Pressed";
    case 5: return "Right Pressed";
    case 6: return "Middle Pressed";
    case 7: return "Left Released";
    case 8: return "Right Released";
    case 9: return "Middle Released";
    case 10: return "Mouse Enter";
    case 11: return "Mouse Leave";
    case 16: return "Joystick 1 Left";
    case 17: return "Joystick 1 Right";
    case 18: return "Joystick 1 Up";
    case 19: return "Joystick 1 Down";
    case 31: return "Joystick 2 Left";
    case 32: return "Joystick 2 Right";
    case 33: return "Joystick 2 Up";
    case 34: return "Joystick 2 Down";
    case 50: return "Glob Left Button";
    case 51: return "Glob Right Button";
    case 52: return "Glob Middle Button";
    case 53: return "Glob Left Pressed";
    case 54: return "Glob Right Pressed";
    case 55: return "Glob Middle Pressed";
    case 56: return "Glob Left Released";
    case 57: return "Glob Right Released";
    case 58: return "Glob Middle Released";
    case 60: return "Mouse Wheel Up";
    case 61: return "Mouse Wheel Down";
    default: break;
  }
  // Number 21 is button 1 and 28 is button 8. The bounds match the eight entries of the table, so
  // widening a range needs more entries.
  if (number >= 21 && number <= 28) return kJoystick1Buttons[number - 21];
  if (number >= 36 && number <= 43) return kJoystick2Buttons[number - 36];
  return "<unknown>";
}

// The single numbers are matched first, then three ranges index their tables. Number 58 has a name
// of its own and lies just past the boundary range, which ends at 57.
const char* OtherEvent_GetName(int32_t number) {
  static const char* const kUser[] = {"User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
                                      "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
                                      "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
                                      "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15"};
  static const char* const kOutside[] = {"Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3",
                                         "Outside View 4", "Outside View 5", "Outside View 6", "Outside View 7"};
  static const char* const kBoundary[] = {"Boundary View 0", "Boundary View 1", "Boundary View 2", "Boundary View 3",
                                          "Boundary View 4", "Boundary View 5", "Boundary View 6", "Boundary View 7"};
  switch (number) {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 6: return "No More Lives";
    case 7: return "Animation End";
    case 8: return "End Of Path";
    case 9: return "No More Health";
    case 30: return "Close Button";
    case 58: return "Animation Update";
    default: break;
  }
  // Number 10 is "User Defined 0" and 25 is "User Defined 15".
  if (number >= 10 && number <= 25) return kUser[number - 10];
  if (number >= 40 && number <= 47) return kOutside[number - 40];
  if (number >= 50 && number <= 57) return kBoundary[number - 50];
  return "<unknown>";
}

// Names the numbers from 60 up of event type 7; Event_GetName sends the lower ones to
// OtherEvent_GetName.
const char* AsyncEvent_GetName(int32_t number) {
  switch (number) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}

const char* Event_GetName(int32_t type, int32_t number) {
  // Separate from the buffer of Key_GetName, whose result is formatted into this one. A composed
  // name holds until the next call that composes one, so it must be copied to be kept.
  static char buffer[512];
  switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", number); break;
    case 3: std::snprintf(buffer, sizeof buffer, " Step Event%d", number); break;
    case 4: std::snprintf(buffer, sizeof buffer, " Step Event%s", ErrorContext_ObjectName(number)); break;
    case 5: std::snprintf(buffer, sizeof buffer, "%s%s%s", "Keyboard Event for ", Key_GetName(number), " Key"); break;
    // The key's name goes in as it is: code 13 gives "Keyboard Event for <Enter> Key".
    case 6: std::snprintf(buffer, sizeof buffer, "Mouse Event for %s", MouseEvent_GetName(number)); break;
    case 7:
      // Type 7 covers two families split at 60: number 10 gives "Other Event: User Defined 0",
      // number 62 "Async Event: HTTP".
      if (number < 60) {
        std::snprintf(buffer, sizeof buffer, "Other Event: %s", OtherEvent_GetName(number));
      } else {
        std::snprintf(buffer, sizeof buffer, "Async Event: %s", AsyncEvent_GetName(number));
      }
      break;
    case 8: return "Draw Event";
    case 9: std::snprintf(buffer, sizeof buffer, "%s%s%s", "Key Press Event for ", Key_GetName(number), " Key"); break;
    case 10:
      std::snprintf(buffer, sizeof buffer, "%s%s%s", "Key Release Event for ", Key_GetName(number), " Key");
      break;
    case 14: return "PreCreate Event";
    // Types without a case, such as 11 to 13, end here whatever their number.
    default: return "<Unknown Event>";
  }
  return buffer;
}
