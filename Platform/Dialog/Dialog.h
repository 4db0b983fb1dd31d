// Dialogs the engine opens for the player: a message box, a yes/no question,
// a text-input dialog, a login form (user name and password) and the open and
// save file pickers.
//
// Conventions shared by every back end:
// - A dialog is either modal (RunModal, PickFile: the call returns when the
//   player has answered, the game waiting) or non-modal (Open, then Poll from
//   the message pump until it gives the answer). At most one non-modal dialog
//   is open at a time; the engine queues the others.
// - An answer is OK (Yes for a question) or Cancel (No). A message box has
//   only OK, so any way of closing it counts as OK. Texts are UTF-8.
// - A request carries its layout (DialogLayout, pixels): the size of the
//   dialog and where its label, edit fields and buttons go, worked out by the
//   engine from the back end's font (LineHeight, TextWidth) so that the prompt
//   fits. A back end that draws its own dialogs places its widgets there.
// - A back end keeps no copy of a password once the dialog that showed it is
//   closed (its buffers are wiped).
// - All calls belong to the main thread.
//
// Back ends: sdl/ (message boxes and questions through SDL's message boxes;
// text input, login and the file pickers in a small window of our own drawn
// with Dear ImGui over SDL_Renderer), null/ (no display: every dialog is
// cancelled at once with a line on the debug console, so nothing ever waits)
// and scripted/ (demand-only: tests queue the answers). `Dialog_CreateBackend`
// picks one by the shared walk of Platform/Backend.h over the table "sdl",
// "null", "scripted": CORVID_DIALOG, when set, names the back ends to try;
// otherwise SDL (which starts only with a video driver that can show windows),
// else null, which always starts.
//
// The runtime error box (Dialog_ErrorBox.h) is drawn the same way, with Dear
// ImGui, in a window of the window layer of its own, painted through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class DialogKind : uint8_t { TextInput = 0, Question = 1, Message = 2, Login = 3 };

struct DialogRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Where a dialog's parts go, in pixels from the top-left corner of its client
// area. Rectangles a kind does not use are empty.
struct DialogLayout {
  int32_t width = 0, height = 0;
  DialogRect label;     // the prompt or message (login: the "Username" label)
  DialogRect edit;      // text input: the answer; login: the user name
  DialogRect password;  // login: the password field ("Password" label to its left)
  DialogRect ok;        // OK, or Yes
  DialogRect cancel;    // Cancel, or No; empty for a message
};

struct DialogRequest {
  DialogKind kind = DialogKind::Message;
  std::string caption;   // the title (login: "Login")
  std::string prompt;    // the prompt, question or message
  std::string text;      // the default answer (login: the default user name)
  std::string password;  // login: the default password
  DialogLayout layout;
};

struct DialogAnswer {
  bool ok = false;       // OK or Yes
  std::string text;      // text input: the answer; login: the user name
  std::string password;  // login: the password
};

struct FilePickRequest {
  bool save = false;             // the save picker (else the open picker)
  std::string filter;            // "description|pattern|description|pattern"; patterns may hold ';'
  std::string fileName;          // the proposed file name
  std::string folder;            // the start folder; empty: the working folder
  std::string title;             // empty: the back end's own title
  std::string defaultExtension;  // save: added to a name typed without one
};

class IDialogBackend {
 public:
  virtual ~IDialogBackend() = default;

  // "sdl", "null" or "scripted".
  virtual const char* Name() const = 0;
  // Why the last Start failed; empty when it did not.
  virtual const char* LastError() const = 0;
  // Makes the back end ready; false when it cannot run here.
  virtual bool Start() = 0;

  // The font the layouts are measured with: one line's height and the width
  // of a text on one line, in pixels.
  virtual int32_t LineHeight() const = 0;
  virtual int32_t TextWidth(std::string_view text) const = 0;

  // A modal dialog of any kind; the answer when the player closes it.
  virtual DialogAnswer RunModal(const DialogRequest& request) = 0;
  // Opens the non-modal dialog; false when one is already open or it cannot
  // be shown.
  virtual bool Open(const DialogRequest& request) = 0;
  virtual bool IsOpen() const = 0;
  // Serves the open non-modal dialog (its window's events, a redraw): true
  // once it has been answered, with the answer; the dialog is then closed.
  virtual bool Poll(DialogAnswer* answer) = 0;
  // Closes the open non-modal dialog without an answer.
  virtual void Close() = 0;
  // A modal file picker: true with the chosen path, false when cancelled.
  virtual bool PickFile(const FilePickRequest& request, std::string* path) = 0;
};

// Back-end choice (see the top of this file).
enum class DialogBackendKind : uint8_t { Auto, SDL, Null, Scripted };
// Null only when CORVID_DIALOG names back ends and none of them starts.
std::unique_ptr<IDialogBackend> Dialog_CreateBackend(DialogBackendKind wanted = DialogBackendKind::Auto);
template <class Interface>
struct BackendTable;
const BackendTable<IDialogBackend>& Dialog_Backends();

// The concrete back ends, not yet started; the SDL one is null where it was
// built without Dear ImGui.
std::unique_ptr<IDialogBackend> Dialog_CreateNullBackend();
std::unique_ptr<IDialogBackend> Dialog_CreateScriptedBackend();
std::unique_ptr<IDialogBackend> Dialog_CreateSDLBackend();

// Shared helpers.
// The fixed-pitch font of the null and scripted back ends, and of Dear
// ImGui's built-in font that the SDL back end draws with: 13-pixel lines, 7
// pixels per character (code point).
constexpr int32_t kDialogFixedLineHeight = 13;
constexpr int32_t kDialogFixedCharWidth = 7;
int32_t Dialog_FixedTextWidth(std::string_view text);
// The name of a kind for messages ("text input", "question", ...).
const char* Dialog_KindName(DialogKind kind);
// Overwrites a text's bytes with zeros before emptying it (passwords).
void Dialog_Wipe(std::string* text);
// The patterns of a filter "description|pattern|...": the pattern of entry n
// (0 the first), empty when there is none.
std::string Dialog_FilterPattern(std::string_view filter, int n);
// True when a file name matches one of the ';'-separated patterns ("*.txt;*.md",
// '*' and '?' wildcards, letters compared without case); an empty pattern
// and "*.*" (all files, as the dialogs of other systems read it) match every
// name.
bool Dialog_MatchesPattern(std::string_view name, std::string_view patterns);
