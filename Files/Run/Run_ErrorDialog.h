// The runtime error dialog and the names of events, keys and mouse buttons
// that error texts use.
#pragma once

#include <cstdint>
#include <string>

// The error form record: made once at start-up, read by the dialog.
struct ErrorForm {
  const char* text = nullptr;  // the laid-out text (not owned); null after "Clear"
  bool canIgnore = false;
};
void ErrorForm_Create();
ErrorForm* ErrorForm_Get();

// Lays a text out for the dialog's multi-line box: a rule of 43 underscores
// between CR LF pairs, tabs as seven blanks, every CR, LF, CR LF, LF CR or
// LF LF as one CR LF. The result is cut at 2 x the text's length + 255
// characters.
std::string ErrorDialog_LayoutText(const char* text);
// Lays the text out, shows it and answers true when the user chose Abort.
bool ErrorDialog_Show(const char* text, bool canIgnore);
// Runs the dialog over the form record: the error box "Code Error" of
// Platform/Dialog/Dialog_ErrorBox.h (Abort, Ignore only when the error may be
// ignored, Copy and Clear) in a window of its own. Gives 1 for Abort, 0 for
// Ignore. Where that box cannot be painted, the window layer's button box
// with the same buttons (Copy and Clear do their work and show it again);
// where no box can be shown at all (no display, no window layer) the text
// goes to a plain message box, which prints it, and the answer is Abort
// unless the error may be ignored.
int32_t ErrorDialog_Run();
// The error box alone: its answer, or NotShown where there is no display to
// show it on (nothing is printed then).
enum class ErrorDialogAnswer : uint8_t { Abort, Ignore, NotShown };
ErrorDialogAnswer ErrorDialog_RunBox();
// Lays a fatal error's text out and shows it in the error box (Abort only)
// where there is a display; false when it was not shown.
bool ErrorDialog_ShowBox(const char* text);
// Lets go of the box's window at the end of the run (its clipboard text goes
// to the desktop's clipboard manager, where there is one).
void ErrorDialog_Shutdown();
// Tests: the box is made on this window (not owned; null: the box's own)
// and, after `turnLimit` turns still open (0: no limit), answers Abort.
class IWindowBackend;
void ErrorDialog_SetTestWindow(IWindowBackend* window, int turnLimit);
// "Clear" and "Copy" of the dialog: Clear forgets the text; Copy puts the
// text on the clipboard when there is one (false otherwise).
void ErrorDialog_Clear();
bool ErrorDialog_Copy();

// Names for error texts. The texts of Event_GetName and Key_GetName live in
// static buffers (512 and 64 bytes), valid until the next call.
const char* Event_GetName(int32_t type, int32_t number);
const char* Key_GetName(int32_t code);
const char* MouseEvent_GetName(int32_t number);
const char* OtherEvent_GetName(int32_t number);
const char* AsyncEvent_GetName(int32_t number);
