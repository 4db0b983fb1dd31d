// Script error reports: composing the report text around an error message,
// raising it as a script exception or showing it, and ending the game after a
// fatal error.
//
// The report heading depends on what was running: the event (type, number
// and object) and the room in play, which event dispatch and the rooms keep
// and the handlers below read for the report; the shader being compiled for
// shader errors; and, outside any event, the engine's own work that raised
// the error (the room's drawing, a saved game's load), which that work names
// for its duration. Without those handlers the context set through the
// setters below stands in. Names of objects and timelines come from lookups
// start-up installs.
//
// What a report needs from the layers above (the script stack, raising the
// script exception, event names, ending the game, the error dialog) comes
// through ErrorReportHandlers, which start-up installs. Without them a report
// has no stack trace, names no event, is shown rather than raised, and a fatal
// error shows no dialog and ends nothing but latches the terminating flag.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Event context.

enum : int32_t {
  ERROR_EVENT_ROOM_CREATION = -2,
  ERROR_EVENT_SHADER = -1,
  ERROR_EVENT_TIMELINE = 100000,
};

struct ErrorEventContext {
  int32_t eventType = 0;
  int32_t eventNumber = 0;
  int32_t eventObject = -1;
  const char* roomName = "";       // the current room (room creation code)
  const char* shaderName = "";     // the shader being compiled
  bool fragmentShader = false;     // the failing shader stage is the fragment stage
  // The engine's work running outside any event ("the room's drawing"), or
  // null: named by the heading in place of the event.
  const char* activity = nullptr;
};

// The context as set through the setters below (the shader being compiled;
// the event where no running-event handler is installed).
const ErrorEventContext& ErrorContext_Get();
void ErrorContext_SetEvent(int32_t type, int32_t number, int32_t object);
void ErrorContext_SetRoomName(const char* name);  // kept, not copied
void ErrorContext_SetShader(const char* name, bool fragment);  // also sets the event type -1
void ErrorContext_Reset();

// The engine's work that runs now outside any event, kept (not copied) until
// it is replaced; null names none. Event dispatch sets null for each event it
// runs, so an error inside an event names the event, and one raised by the
// work around it names the work.
void ErrorContext_SetActivity(const char* activity);

// Names the work for the scope and puts back what was named before, however
// the scope is left (a script error throws).
class ScopedErrorActivity {
 public:
  explicit ScopedErrorActivity(const char* activity) : m_saved(ErrorContext_Get().activity) {
    ErrorContext_SetActivity(activity);
  }
  ~ScopedErrorActivity() { ErrorContext_SetActivity(m_saved); }
  ScopedErrorActivity(const ScopedErrorActivity&) = delete;
  ScopedErrorActivity& operator=(const ScopedErrorActivity&) = delete;

 private:
  const char* m_saved;
};

// Saves the event context and restores it when the scope ends.
class ScopedErrorEvent {
 public:
  ScopedErrorEvent(int32_t type, int32_t number, int32_t object) : m_saved(ErrorContext_Get()) {
    ErrorContext_SetEvent(type, number, object);
  }
  ~ScopedErrorEvent() { ErrorContext_SetEvent(m_saved.eventType, m_saved.eventNumber, m_saved.eventObject); }
  ScopedErrorEvent(const ScopedErrorEvent&) = delete;
  ScopedErrorEvent& operator=(const ScopedErrorEvent&) = delete;

 private:
  ErrorEventContext m_saved;
};

// Name lookups by index; null when unknown. The report shows "<undefined>"
// for an unknown object or timeline.
using ErrorNameLookup = const char* (*)(int32_t index);
void ErrorContext_SetObjectNameLookup(ErrorNameLookup lookup);
void ErrorContext_SetTimelineNameLookup(ErrorNameLookup lookup);
const char* ErrorContext_ObjectName(int32_t index);
const char* ErrorContext_TimelineName(int32_t index);

// What the report needs from the bytecode interpreter: whether it runs code,
// whether that code has debug information, the code's name, the running
// function's name, the current line and the text of that source line.
struct ErrorInterpreterState {
  bool running = false;
  bool hasDebugInfo = false;
  const char* codeName = "";
  const char* functionName = "";
  int32_t line = 0;
  const char* sourceLine = "";
};
using ErrorInterpreterProvider = bool (*)(ErrorInterpreterState* state);
void Error_SetInterpreterProvider(ErrorInterpreterProvider provider);

// ---------------------------------------------------------------------------
// Settings and state.

void Error_SetShowErrors(bool on);  // "-noerrors" and the debugger turn it off
bool Error_GetShowErrors();
void Error_SetHeadless(bool on);
bool Error_IsHeadless();
void Error_SetAbortOnAllErrors(bool on);  // the game option
bool Error_IsTerminating();
void Error_ClearTerminating();  // a relaunch starts afresh
// Whether a fatal error latches the terminating flag (on by default). Test
// programs that raise many errors in one process switch it off.
void Error_SetTerminatingLatch(bool on);
// error_occurred.
extern bool g_ErrorOccurred;
// error_last is the script runtime's (Code/Code_Exception.h); a shown error
// reaches it through the handlers' recordLast.

// How a fatal error ends the game after the handlers' endGame: by default
// the handlers' quit (the quit request to the game window). Tests install
// their own; null gives back the default.
using ErrorQuitHook = void (*)();
void Error_SetQuitHook(ErrorQuitHook hook);

// How the error dialog is shown: by default the handlers' dialog. Answers
// true for Abort. Tests install their own; null gives back the default.
using ErrorDialogHook = bool (*)(const char* text, bool canIgnore);
void Error_SetDialogHook(ErrorDialogHook hook);

// What the report reaches above Base through, installed at start-up. Every
// member may be null.
struct ErrorReportHandlers {
  // Whether script errors are being suppressed: the "ERROR!!!" line is then
  // left out.
  bool (*suppressed)() = nullptr;
  // The stack-trace texts of the running scripts, innermost first (each text
  // and the array are MemoryManager blocks the report frees; null when none),
  // their number in *count, and the innermost script's name in *script (null
  // when none).
  char** (*collectStack)(int32_t* count, const char** script) = nullptr;
  // Whether a script error is raised as the script exception now (once the
  // game's data is loaded) rather than shown.
  bool (*canRaise)() = nullptr;
  // Raises the script exception; does not return. Takes the stack texts.
  void (*raise)(const char* message, const char* longText, const char* script, int32_t line, char** texts,
                int32_t count) = nullptr;
  // The name of an event for the report heading.
  const char* (*eventName)(int32_t type, int32_t number) = nullptr;
  // The event running now, as event dispatch keeps it: its type, number and
  // object (-1 outside any event). When installed, the heading names it
  // rather than the context set through ErrorContext_SetEvent; a shader
  // error's context still takes precedence while it stands.
  void (*runningEvent)(int32_t* type, int32_t* number, int32_t* object) = nullptr;
  // The name of the room in play (room creation code); null when none.
  const char* (*roomName)() = nullptr;
  // A fatal error ends the game: the next room becomes "end after error".
  void (*endGame)() = nullptr;
  // Forgets the input state after an error is shown (keys held while the
  // dialog was up must not stay pressed).
  void (*clearInput)() = nullptr;
  // Keeps the shown error's text as error_last.
  void (*recordLast)(const char* text) = nullptr;
  // A connected debugger takes the error instead of the dialog: true when it
  // held the game (the dialog then counts as not confirmed).
  bool (*debuggerHold)(const char* text) = nullptr;
  // The defaults of the quit and dialog hooks above.
  ErrorQuitHook quit = nullptr;
  ErrorDialogHook dialog = nullptr;
};
void Error_SetReportHandlers(const ErrorReportHandlers& handlers);

// ---------------------------------------------------------------------------
// Reports.

// Composes the report of a script error. With noThrow clear and the
// handlers' canRaise true (the game's data is loaded) it raises the script
// exception through the handlers' raise and does not return; otherwise it
// shows the report (Error_Show with fatal).
void Error_RaiseScriptError(const char* message, bool fatal, bool noThrow);
// The heading of a report for the current context (what Error_RaiseScriptError
// puts before the message lines), for a message. At most 32,766 characters.
void Error_FormatHeading(char* out, int32_t size, const char* message, int32_t actionNumber);
// Shows a finished error text: the dialog (unless headless or errors are not
// shown), "ERROR!!! :: %s\n" on the output console, error_last and
// error_occurred; a fatal error (or any error with the abort option) ends
// the game with New_Room -400.
void Error_Show(const char* text, bool fatal);
