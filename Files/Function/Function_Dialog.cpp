// The dialog built-ins (see Function_Dialog.h). The blocking ones clear the
// input afterwards, so that keys and buttons let go while a dialog had the
// focus do not stay down in the game.
#include "Function/Function_Dialog.h"

#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "IO/IO_Dialogs.h"
#include "Code/Code_Builtin.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Room/Room_Current.h"

namespace {

// Debugger message kind of dialogs and errors.
constexpr int32_t kDialogDebugMessageKind = 1;

// The data file's header may silence debugger messages.
bool DebuggerMessagesSilenced() { return g_QuietMode; }

// While a modal dialog holds the main thread, the debugger thread serves the
// link (only when one is connected).
class DebuggerServedScope {
 public:
  explicit DebuggerServedScope(bool announce) : m_connected(Debug_IsConnected()) {
    if (!m_connected) return;
    if (announce && !DebuggerMessagesSilenced()) Debug_AddMessage(kDialogDebugMessageKind, "%s", "Show modal dialog");
    Debug_StartThread();
  }
  ~DebuggerServedScope() {
    if (m_connected) Debug_StopThread();
  }
  DebuggerServedScope(const DebuggerServedScope&) = delete;
  DebuggerServedScope& operator=(const DebuggerServedScope&) = delete;

 private:
  bool m_connected;
};

void F_ShowMessage(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const std::string text = Arg_GetString(args, 0);
  {
    DebuggerServedScope served(true);
    InputQuery_ShowMessage(Window_GetCaption(), text.c_str());
  }
  IO_Clear();
}

void F_ShowQuestion(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const std::string text = Arg_GetString(args, 0);
  bool yes;
  {
    DebuggerServedScope served(true);
    yes = InputQuery_ShowQuestion(Window_GetCaption(), text.c_str());
  }
  IO_Clear();
  RValue_SetReal(result, yes ? 1 : 0);
}

// The text dialog's answer; false when cancelled.
bool AskString(RValue* args, std::string* answer) {
  const std::string prompt = Arg_GetString(args, 0);
  const std::string defaultText = Arg_GetString(args, 1);
  DebuggerServedScope served(false);
  return InputQuery_GetString(Window_GetCaption(), prompt.c_str(), defaultText.c_str(), answer);
}

void F_GetString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  std::string answer;
  AskString(args, &answer);
  IO_Clear();
  RValue_SetString(result, answer.c_str());
}

// The number the answer starts with (0 for none); undefined when cancelled.
void F_GetInteger(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  std::string answer;
  const bool ok = AskString(args, &answer);
  IO_Clear();
  if (ok) RValue_SetReal(result, InputQuery_TextNumber(answer.c_str()));
}

// A picker's answer; the chosen file joins the read (open) or write (save)
// allow-list of the file sandbox.
void PickFile(RValue* result, RValue* args, bool save, bool extended) {
  const std::string filter = Arg_GetString(args, 0);
  const std::string name = Arg_GetString(args, 1);
  const std::string folder = extended ? Arg_GetString(args, 2) : "";
  const std::string title = extended ? Arg_GetString(args, 3) : "";
  std::string path;
  if (InputQuery_PickFile(save, filter.c_str(), name.c_str(), folder.c_str(), title.c_str(), &path)) {
    FileSandbox_AddPath(save ? &FileSandbox_SaveList : &FileSandbox_BundleList, path.c_str(), false);
  }
  IO_Clear();
  RValue_SetString(result, path.c_str());
}

void F_GetOpenFilename(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  PickFile(result, args, false, false);
}
void F_GetOpenFilenameExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  PickFile(result, args, false, true);
}
void F_GetSaveFilename(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  PickFile(result, args, true, false);
}
void F_GetSaveFilenameExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  PickFile(result, args, true, true);
}

// The error is raised either way; the Boolean says whether it is fatal (true)
// or one the player may go on from (false) when it is shown rather than
// raised. The text is a message, never a format.
void F_ShowError(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const std::string text = Arg_GetString(args, 0);
  const bool abort = Arg_GetBool(args, 1);
  if (abort || g_RuntimeSuppressErrors) {
    Runtime_ErrorText(text.c_str());
  } else {
    Error_RaiseScriptError(text.c_str(), false, false);
  }
  // Reached when the error did not end the call.
  if (!DebuggerMessagesSilenced()) Debug_AddMessage(kDialogDebugMessageKind, "%s", "Show error");
}

void F_ShowInfo(BUILTIN_PARAMS) {
  g_pDebugConsole->Output("show_info(str) not supported\n");
  IO_Clear();
}

void F_LoadInfo(BUILTIN_PARAMS) {
  g_pDebugConsole->Output("load_info(str) not supported\n");
  RValue_SetReal(result, 0);
}

// The asynchronous forms answer the request id at once.
void F_ShowMessageAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const std::string text = Arg_GetString(args, 0);
  const int32_t id = InputQuery_Request(DialogKind::Message, Window_GetCaption(), text.c_str(), "", "");
  IO_Clear();
  RValue_SetReal(result, id);
}

void F_ShowQuestionAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const std::string text = Arg_GetString(args, 0);
  const int32_t id = InputQuery_Request(DialogKind::Question, Window_GetCaption(), text.c_str(), "", "");
  IO_Clear();
  RValue_SetReal(result, id);
}

// get_string_async and get_integer_async: the event carries the text and its
// number alike.
void F_GetStringAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const std::string prompt = Arg_GetString(args, 0);
  const std::string defaultText = Arg_GetString(args, 1);
  RValue_SetReal(result,
                 InputQuery_Request(DialogKind::TextInput, Window_GetCaption(), prompt.c_str(), defaultText.c_str(), ""));
}

void F_GetLoginAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const std::string user = Arg_GetString(args, 0);
  std::string password = Arg_GetString(args, 1);
  const int32_t id =
      InputQuery_Request(DialogKind::Login, kInputQuery_LoginCaption, "", user.c_str(), password.c_str());
  Dialog_Wipe(&password);
  RValue_SetReal(result, id);
}

}  // namespace

static const BuiltinFunctionEntry kDialogBuiltins[] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"get_string", F_GetString, 2},
    {"get_integer", F_GetInteger, 2},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_integer_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
};

void Dialog_RegisterFunctions() { Function_AddTable(kDialogBuiltins); }
