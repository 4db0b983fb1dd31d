// Script error reports.
#include "Base/Base_ErrorReport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"

// Set by Error_Show for each error it reports, including those after which the game goes on.
bool g_ErrorOccurred = false;

namespace {

ErrorEventContext g_context;
ErrorNameLookup g_objectNames = nullptr;
ErrorNameLookup g_timelineNames = nullptr;
ErrorInterpreterProvider g_interpreter = nullptr;

bool g_showErrors = true;
bool g_headless = false;
bool g_abortOnAll = false;
bool g_terminating = false;
// While false, an aborting error ends the game without setting g_terminating, so later errors are
// still reported in full.
bool g_terminatingLatch = true;

// When set, this hook and the dialog hook below take the place of the quit and dialog entries in
// g_handlers.
ErrorQuitHook g_quitHook = nullptr;
ErrorDialogHook g_dialogHook = nullptr;
ErrorReportHandlers g_handlers;

constexpr int32_t kHeadingSize = 32768;

// Passing null to a %s conversion is undefined, so a missing name becomes printable text here.
const char* OrUndefined(const char* name) { return name ? name : "<undefined>"; }

// The decimal number that ends a name ("csl_Object_o_ball_Step_2" gives 2), or
// -1 when the name does not end in a digit.
int32_t TrailingNumber(const char* name) {
  const size_t n = std::strlen(name);
  // Walks back over the digits at the end: "Step_12" stops after the underscore and gives 12,
  // while in "Step" start never moves and the result is -1. The cast is needed because isdigit is
  // undefined for negative char values.
  size_t start = n;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  if (start == n) return -1;
  return static_cast<int32_t>(std::strtol(name + start, nullptr, 10));
}

}  // namespace

// ---------------------------------------------------------------------------
// Event context.

const ErrorEventContext& ErrorContext_Get() { return g_context; }

// Leaves the room, shader and activity fields alone; setting another event type is also what ends
// a shader context, short of a full reset.
void ErrorContext_SetEvent(int32_t type, int32_t number, int32_t object) {
  g_context.eventType = type;
  g_context.eventNumber = number;
  g_context.eventObject = object;
}

// Keeps the pointer and not a copy, so the text must outlive its use in reports. The shader name
// and the activity are held the same way.
void ErrorContext_SetRoomName(const char* name) { g_context.roomName = name ? name : ""; }

void ErrorContext_SetShader(const char* name, bool fragment) {
  g_context.eventType = ERROR_EVENT_SHADER;
  g_context.shaderName = name ? name : "";
  g_context.fragmentShader = fragment;
}

void ErrorContext_Reset() { g_context = ErrorEventContext{}; }

// Null ends the activity, and headings go back to naming the timeline or object event.
void ErrorContext_SetActivity(const char* activity) { g_context.activity = activity; }

void ErrorContext_SetObjectNameLookup(ErrorNameLookup lookup) { g_objectNames = lookup; }
void ErrorContext_SetTimelineNameLookup(ErrorNameLookup lookup) { g_timelineNames = lookup; }

const char* ErrorContext_ObjectName(int32_t index) { return OrUndefined(g_objectNames ? g_objectNames(index) : nullptr); }

const char* ErrorContext_TimelineName(int32_t index) {
  return OrUndefined(g_timelineNames ? g_timelineNames(index) : nullptr);
}

void Error_SetInterpreterProvider(ErrorInterpreterProvider provider) { g_interpreter = provider; }

// ---------------------------------------------------------------------------
// Settings.

void Error_SetShowErrors(bool on) { g_showErrors = on; }
bool Error_GetShowErrors() { return g_showErrors; }
void Error_SetHeadless(bool on) { g_headless = on; }
bool Error_IsHeadless() { return g_headless; }
void Error_SetAbortOnAllErrors(bool on) { g_abortOnAll = on; }
bool Error_IsTerminating() { return g_terminating; }
void Error_ClearTerminating() { g_terminating = false; }
void Error_SetTerminatingLatch(bool on) { g_terminatingLatch = on; }


void Error_SetQuitHook(ErrorQuitHook hook) { g_quitHook = hook; }
void Error_SetDialogHook(ErrorDialogHook hook) { g_dialogHook = hook; }
// Replaces the whole set. Each handler is optional, as it is tested for null before use.
void Error_SetReportHandlers(const ErrorReportHandlers& handlers) { g_handlers = handlers; }

// ---------------------------------------------------------------------------
// Reports.

namespace {

// The context a report names: the running event and room from the handlers
// when installed, unless a shader error's context stands.
ErrorEventContext ReportContext() {
  ErrorEventContext c = g_context;
  // The running event would overwrite the shader type, and the report would then name an object
  // event instead of the failed shader.
  if (c.eventType != ERROR_EVENT_SHADER && g_handlers.runningEvent) {
    g_handlers.runningEvent(&c.eventType, &c.eventNumber, &c.eventObject);
  }
  // Applies to shader errors too; a null answer keeps the room name that was stored earlier.
  if (const char* room = g_handlers.roomName ? g_handlers.roomName() : nullptr) c.roomName = room;
  return c;
}

}  // namespace

void Error_FormatHeading(char* out, int32_t size, const char* message, int32_t actionNumber) {
  const ErrorEventContext c = ReportContext();
  const size_t n = static_cast<size_t>(size > 0 ? size : 0);
  if (n == 0) return;
  // The order of the cases matters: room creation and shader errors win over an activity, and an
  // activity wins over timeline and object events.
  if (c.eventType == ERROR_EVENT_ROOM_CREATION) {
    std::snprintf(out, n, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "", c.roomName, message);
  } else if (c.eventType == ERROR_EVENT_SHADER) {
    std::snprintf(out, n, "%s%s\n\n\n%s\n",
                  c.fragmentShader ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                   : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                  c.shaderName, message);
  } else if (c.activity) {
    std::snprintf(out, n, "%sERROR in\n%s\nfor room %s:\n\n\n%s", "", c.activity, c.roomName, message);
  } else if (c.eventType == ERROR_EVENT_TIMELINE) {
    // For a timeline the event number is the time step and the event object is the timeline's
    // index.
    std::snprintf(out, n, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "", actionNumber,
                  c.eventNumber, ErrorContext_TimelineName(c.eventObject), message);
  } else {
    // Event_GetName's text lives in a buffer the object-name lookup does not
    // touch, but copy it first all the same.
    const char* name = g_handlers.eventName ? g_handlers.eventName(c.eventType, c.eventNumber) : nullptr;
    const std::string eventName = name ? name : "";
    std::snprintf(out, n, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", actionNumber,
                  eventName.c_str(), ErrorContext_ObjectName(c.eventObject), message);
  }
}

// Gathers the position and the stack, builds the long text, offers it to the script's own error
// handling and, if that returns or isn't available, passes it to Error_Show.
void Error_RaiseScriptError(const char* message, bool fatal, bool noThrow) {
  if (!message) message = "";
  int32_t action = 0 + 1;  // event_action stays 0

  ErrorInterpreterState interp;
  // The provider fills in `interp`, and its fields are read below only when this is true.
  const bool running = g_interpreter && g_interpreter(&interp) && interp.running;
  int32_t line = 0;
  if (running && interp.hasDebugInfo) {
    line = interp.line;
    const char* fn = interp.functionName ? interp.functionName : "";
    // Only object event code carries an action number in its name: "csl_Object_o_ball_Step_2"
    // gives 2. Other functions, and names without a final digit, keep action 1.
    if (std::strncmp(fn, "csl_Object", 10) == 0) {
      const int32_t number = TrailingNumber(fn);
      if (number >= 0) action = number;
    }
  }

  int32_t count = 0;
  const char* frameScript = nullptr;
  char** texts = g_handlers.collectStack ? g_handlers.collectStack(&count, &frameScript) : nullptr;
  // Without a list the count must be zero, or the freeing loop below would index a null pointer.
  if (!texts) count = 0;

  std::string longText;
  {
    // A zeroed heap buffer, with one byte less offered to the formatter. Copying through c_str
    // stops at the first terminator, so longText gets the message without the padding, and the
    // block releases the buffer early.
    std::string heading(kHeadingSize, '\0');
    Error_FormatHeading(heading.data(), kHeadingSize - 1, message, action);
    longText = heading.c_str();
  }
  longText += "\n";
  if (running) {
    const char* codeName = interp.codeName ? interp.codeName : "";
    char tail[2048];
    if (interp.hasDebugInfo) {
      std::snprintf(tail, sizeof tail, " at %s (line %d) - %s\n", frameScript ? frameScript : codeName, line,
                    interp.sourceLine ? interp.sourceLine : "");
    } else {
      std::snprintf(tail, sizeof tail, "at %s\n", codeName);
    }
    longText += tail;
  }

  if (!noThrow && g_handlers.raise && g_handlers.canRaise && g_handlers.canRaise()) {
    // The collected frame's script is the first choice, then the interpreter's code name, then
    // "unknown".
    const char* script = frameScript ? frameScript : (running && interp.codeName ? interp.codeName : "unknown");
    g_handlers.raise(message, longText.c_str(), script, line, texts, count);
  }
  // Must come after raise, which is handed these texts. The entries are freed before the array
  // that holds them.
  for (int32_t i = 0; i < count; ++i) MemoryManager_Free(texts[i]);
  MemoryManager_Free(texts);
  Error_Show(longText.c_str(), fatal);
}

void Error_Show(const char* text, bool fatal) {
  // Errors raised while the game is already ending are dropped, so they open no further dialog.
  if (g_terminating) return;
  if (!text) text = "";
  bool abort = fatal || g_abortOnAll;
  // A debugger that holds the error replaces the dialog, but a fatal error still ends the game
  // afterwards.
  if (g_handlers.debuggerHold && g_handlers.debuggerHold(text)) {
    // Held by the debugger: as a dialog that was not confirmed.
  } else if (!g_headless && g_showErrors) {
    if (ErrorDialogHook dialog = g_dialogHook ? g_dialogHook : g_handlers.dialog) {
      // When the abort is already decided, the dialog only informs and its answer is ignored.
      // Otherwise the answer decides; with no dialog at all a non-fatal error lets the game go on.
      if (abort) {
        dialog(text, false);
      } else {
        abort = dialog(text, true);
      }
    }
  }
  if (g_handlers.clearInput) g_handlers.clearInput();
  if (g_handlers.recordLast) g_handlers.recordLast(text);
  // Suppression silences only this console line; the error is still recorded and flagged.
  if (!(g_handlers.suppressed && g_handlers.suppressed())) g_pOutputConsole->Output("ERROR!!! :: %s\n", text);
  g_ErrorOccurred = true;
  if (abort) {
    // Set before endGame and quit are called, so with the latch on an error raised by either of
    // them returns at the top of this function.
    g_terminating = g_terminatingLatch;
    if (g_handlers.endGame) g_handlers.endGame();
    if (ErrorQuitHook quit = g_quitHook ? g_quitHook : g_handlers.quit) quit();
  }
}
