// Runtime support for compiled scripts: run-time errors, script exceptions,
// method values and calls of values, the call stack as scripts see it, and the
// small string helpers compiled code uses.
//
// A run-time error in compiled code is not a return code: once the game's
// data is loaded, Runtime_Error raises the C++ exception TGCSLException, which
// unwinds to the engine's outer boundaries (event dispatch, the main-loop pass,
// game end, start-up and shutdown). Each boundary hands the exception's value
// to Exception_ReportUnhandled, which ends the run (in the runner, through the
// entry's orderly shutdown: RuntimeExitRequest below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Code/Code_RValue.h"

class CInstance;
class TGObjectBase;
class CScriptRef;

// ---------------------------------------------------------------------------
// Errors.

// Formats a script run-time error into 1,024 bytes (longer text is cut at
// 1,023 characters) and hands it to the script error report. While errors are
// suppressed it only sets the pending-error flag (g_RuntimePendingError).
void Runtime_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Runtime_ErrorText(const char* text);

// The error-suppression flag. Operations that must convert or evaluate
// without raising set it and restore it afterwards (RuntimeErrorSuppressor);
// it is set for good once the game's unhandled-exception handler has run.
extern bool g_RuntimeSuppressErrors;

class RuntimeErrorSuppressor {
 public:
  RuntimeErrorSuppressor() : m_saved(g_RuntimeSuppressErrors) { g_RuntimeSuppressErrors = true; }
  ~RuntimeErrorSuppressor() { g_RuntimeSuppressErrors = m_saved; }
  RuntimeErrorSuppressor(const RuntimeErrorSuppressor&) = delete;
  RuntimeErrorSuppressor& operator=(const RuntimeErrorSuppressor&) = delete;

 private:
  bool m_saved;
};

// True once the game's data is loaded (its code link exists): from then on
// script errors are raised as TGCSLException instead of being shown at once.
bool Runtime_IsGameLoaded();
// Tests and tools: forces the answer (-1 gives back the default rule).
void Runtime_SetGameLoadedOverride(int32_t loaded);

// ---------------------------------------------------------------------------
// Script exceptions.

// What is thrown for every script run-time error once a game is loaded: one
// value holding the exception struct (class "TGCSLException") with the
// properties "message", "longMessage", "script", "line" and "stacktrace".
struct TGCSLException {
  RValue value;
};

// Builds the exception struct. A null text gives an empty string. texts[0] is
// the innermost stack-trace entry; each text is a Mem_Alloc block that is freed
// here once copied (texts may be null when count is 0).
void TGCSLException_Create(RValue* out, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** texts, int32_t count);

// The stack-trace texts of the current frame list, innermost first: "%s (line
// %d)", or the bare name for a frame without a line. Each text is a Mem_Alloc
// block; *count receives the number. Returns null when the list is empty.
char** ScriptFrame_CollectTexts(int32_t* count);

// Reports an exception that nothing caught: the script's handler runs when one
// is installed (its integer result is the exit code), else the report text
// goes to the error display as fatal (exit code 1). Then the process ends.
[[noreturn]] void Exception_ReportUnhandled(const RValue* value);
// Convenience for the outer boundaries: runs Exception_ReportUnhandled on the
// caught exception.
[[noreturn]] void Exception_ReportUnhandled(const TGCSLException& exception);

// For a catch (...) at an outer boundary: a TGCSLException in flight goes to
// Exception_ReportUnhandled; a RuntimeExitRequest (below) goes on unwinding;
// any other exception is reported as a fatal error ("Unhandled exception in
// the main loop; ending the game").
void Exception_ReportUnhandledInPass();

// The process exit code recorded by the unhandled-exception report.
extern int32_t g_RuntimeExitCode;
// How the process ends after an unhandled exception. The default calls exit();
// the runner's entry installs one that throws RuntimeExitRequest, tests one
// that throws their own. When the hook returns, exit() runs anyway.
using RuntimeExitHook = void (*)(int32_t code);
void Runtime_SetExitHook(RuntimeExitHook hook);

// What the runner's exit hook throws: the report is done and the run ends
// with this exit code. It unwinds to the program entry, which shuts every
// subsystem down in order (threads stopped before anything they use is
// freed) and returns the code. Boundaries that catch everything let it pass.
struct RuntimeExitRequest {
  int32_t code;
};

// The installed unhandled-exception handler (undefined when none).
const RValue* Exception_GetUnhandledHandler();
// Forgets the handler, taking it out of the collector's root (shutdown, tests).
void Exception_ClearUnhandledHandler();
// Stores a copy of v as the handler (the caller keeps it in the root).
void Exception_InstallUnhandledHandler(const RValue* v);

// ---------------------------------------------------------------------------
// Method values and calls.

// A new empty method object as a struct value (old content not released).
CScriptRef* RValue_InitEmptyMethod(RValue* out);
// A method for compiled function fn, bound to self when self is given; the
// script of fn supplies its static struct and whether it is a constructor.
void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self);
// A method with no bound self for a function id: a built-in index or 100000 +
// a script index. False (out untouched) when the id names nothing.
bool Method_CreateForFunctionId(RValue* out, int32_t id);
// True when n names a built-in or an existing script.
bool Method_IsValidFunctionId(int32_t n);

// Compiled code's call of a value: a method, a script reference, or a number
// naming a built-in or a script. argv is passed unchanged to compiled methods.
RValue* Method_CallDynamic(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* callee,
                           RValue** argv);
// Calls a method object; 0, or 2 when an exception of interpreted code is
// pending after the call.
int32_t Method_Call(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int32_t argc,
                    RValue* args);
// 1 without calling when the value is not a method, else Method_Call's result.
int32_t Method_CallValue(CInstance* self, CInstance* other, RValue* result, RValue* method, int32_t argc,
                         RValue* args);
int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args);
// The built-ins' form (Code_Builtin.h): self and other as objects, the
// result code dropped.
void Method_CallValue(TGObjectBase* self, TGObjectBase* other, RValue* result, RValue* method, int32_t argc,
                      RValue* args);

// ---------------------------------------------------------------------------
// Built-ins of this layer.

// debug_get_callstack([max]): the frame list as "name:line+1" texts, innermost
// first, followed by the number 0.
void F_DebugGetCallstack(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Registers debug_get_callstack with the registry.
void Runtime_RegisterFunctions();

// The console output handed to extension libraries: 1,024 bytes at most (cut),
// on the debug console.
void Extension_ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The run-time switches that debug commands change (debug_event): the
// interpreter's tracing and its tolerance of unresolvable variable targets.
struct RuntimeDebugFlags {
  bool bytecodeTrace = false;
  int32_t badRefMode = 0;  // 1 ignore bad references, 0 fail on them
  bool breakOnError = false;
};
extern RuntimeDebugFlags Runtime_DebugFlags;

// A new struct with n slots and class name "Locals".
TGObjectBase* Locals_Create(int32_t n);

// Reads a variable by target (an instance id or object index), reporting a
// failure as a run-time error. False on failure.
bool Variable_GetOrReport(int32_t target, int32_t index, int32_t arrayIndex, RValue* out);

// ---------------------------------------------------------------------------
// String helpers (memory-manager blocks).

char* String_Duplicate(const char* text);                // null gives null
char* String_Concat(const char* a, const char* b);       // null parts count as absent
size_t String_BoundedLength(const char* text, size_t n);  // first zero within n bytes, else n
void Mem_Free(void* block);
