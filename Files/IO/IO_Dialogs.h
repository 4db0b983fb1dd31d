// Message boxes and dialogs as the dialog built-ins use them, over the dialog
// layer (Platform/Dialog).
//
// Blocking dialogs run modally and give their answer. Asynchronous dialogs
// are requests: each is a DIALOG_REQ_CONTEXT in the asynchronous request list
// (Network_Main.h) and in the dialog queue, newest at the head. Only the
// oldest has its dialog on screen; the message pump (InputQuery_Pump) serves
// it, and its answer finishes the request. At the next asynchronous pump the
// request's event fires (kind 63, a ds_map of the answer); the request leaves
// the queue and the next one's dialog opens.
//
// Every dialog keeps its own caption, prompt and answer: a blocking dialog
// opened while an asynchronous one is on screen answers only itself.
//
// Answers: at most 4096 typed characters (UTF-16 units), and at most 8193
// bytes of UTF-8, cut on a character boundary. A login's password is wiped
// from memory once its event map is made.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Network/Network_Main.h"
#include "Platform/Dialog/Dialog.h"

constexpr int32_t kAsyncEvent_Dialog = 63;
constexpr size_t kInputQuery_AnswerBytes = 8194;  // with its terminator
constexpr size_t kInputQuery_TypedUnits = 4096;
// The four templates' texts the engine sets.
constexpr const char* kInputQuery_LoginCaption = "Login";

// The dialog back end, made by the back-end walk at first use.
IDialogBackend* InputQuery_Backend();
// Replaces the back end (tests); null makes the walk run again at next use.
// An open asynchronous dialog is closed first and shows again on the new one.
void InputQuery_SetBackend(std::unique_ptr<IDialogBackend> backend);
// Closes the open dialog and drops the back end (shutdown). Requests still
// queued go with the request list.
void InputQuery_Shutdown();

// ---------------------------------------------------------------------------
// Blocking dialogs (each calls the renderer's modal-dialog hook first).

void InputQuery_ShowMessage(const char* caption, const char* text);
// True for Yes.
bool InputQuery_ShowQuestion(const char* caption, const char* text);
// True for OK with the answer in `answer`; false for Cancel (answer empty).
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer);
// The open or save picker, the working folder kept. True with the chosen
// path (whole, however long); false when cancelled.
bool InputQuery_PickFile(bool save, const char* filter, const char* fileName, const char* folder, const char* title,
                         std::string* path);

// ---------------------------------------------------------------------------
// Asynchronous dialogs.

// One asynchronous dialog request.
struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  // Joins the request list (taking the next request id) and the head of the
  // dialog queue.
  DIALOG_REQ_CONTEXT(DialogKind kind, const char* caption, const char* prompt, const char* text,
                     const char* password);
  // Leaves the dialog queue (its dialog closes when it is on screen) and
  // wipes the password.
  ~DIALOG_REQ_CONTEXT() override;

  DIALOG_REQ_CONTEXT* m_pOlder = nullptr;  // the next older request in the dialog queue
  DialogKind m_kind;
  std::string m_caption;
  std::string m_prompt;
  std::string m_text;      // the default answer; login: the default user name
  std::string m_password;  // login: the default password
  size_t m_resultBytes = 0;  // login: bytes of "user#password" in the result data (wiped after use)
};

// Queues a request (kinds: text input with caption, prompt and default;
// question and message with caption and text; login with the default user
// name and password) and returns its id. The first request in an empty queue
// opens its dialog at once.
int32_t InputQuery_Request(DialogKind kind, const char* caption, const char* prompt, const char* text,
                           const char* password);
// Serves the dialog on screen; its answer finishes its request. Called by the
// message pump.
void InputQuery_Pump();
// Requests in the dialog queue, and the id of the one on screen (-1 none).
int32_t InputQuery_QueueLength();
int32_t InputQuery_ShownId();

// ---------------------------------------------------------------------------
// Text fitting and answers.

// The number of lines a text takes in a label `width` pixels wide in the
// back end's font: each line (split at line feeds) counts its word-wrapped
// height, and the last line one more.
int32_t InputQuery_CountLines(std::string_view text, int32_t width, const IDialogBackend& font);
// The dialog of a kind laid out from its template in the back end's font, its
// label made tall enough for `text` and the dialog and the controls below the
// label moved down by as much (the login form is not fitted).
DialogLayout InputQuery_Layout(DialogKind kind, std::string_view text, const IDialogBackend& font);
// A typed answer cut to kInputQuery_TypedUnits UTF-16 units and to
// kInputQuery_AnswerBytes - 1 bytes, on a character boundary.
std::string InputQuery_FitAnswer(std::string_view typed);
// The save picker's default extension: the text after the first '.' that
// follows the first '|' of the filter, up to the next '|' or ';'; empty when
// there is none or it holds a wildcard.
std::string InputQuery_DefaultExtension(std::string_view filter);
// The number a text starts with, as the C library reads it (0 for none).
double InputQuery_TextNumber(const char* text);
