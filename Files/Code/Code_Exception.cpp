/*
 * Holds the script exception in flight, the stack of interpreted try records and the error_last
 * text, all in file-level state with no locking. A throw stores its value, marks it pending and
 * unwinds, which offers the records from the innermost outward to the interpreter's resume hook.
 * If no record resumes, the value leaves as a C++ exception or a run-time error. After a resume,
 * the finish calls decide whether the exception ends there or travels on outward.
 */
#include "Code/Code_Exception.h"

#include <string>

#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"

namespace {

RValue g_current{{0.0}, 0, VALUE_UNDEFINED};
// Stays true after a record resumes; Exception_FinishCatch clears it, so a finally block entered
// without a catch still sees the exception as pending.
bool g_pending = false;
TryRecord* g_pTry = nullptr;
int32_t g_tryDepth = 0;
const TryRecord* g_pCatching = nullptr;
ExceptionResumeHook g_resume = nullptr;

// Decided by the class name text alone; an object without a class name does not count.
bool IsExceptionStruct(const RValue* v) {
  TGObjectBase* object = RValue_GetObject(v);
  if (!object || !object->m_pClassName) return false;
  return std::string(object->m_pClassName) == "TGCSLException";
}

}  // namespace

// The record is heap-allocated and owned by the list, so a pointer from Exception_InnermostTry is
// good only until the matching unhook deletes it.
void Exception_TryHook(int32_t catchOffset, int32_t finallyOffset) {
  auto* record = new TryRecord{};
  record->previous = g_pTry;
  record->catchOffset = catchOffset;
  record->finallyOffset = finallyOffset;
  record->containerDepth = GC_ContainerDepth() - 1;
  g_pTry = record;
  ++g_tryDepth;
}

// With no record on the stack, *self and *other are left untouched.
void Exception_TryUnhook(CInstance** self, CInstance** other) {
  TryRecord* record = g_pTry;
  if (!record) return;
  if (self) *self = record->self;
  if (other) *other = record->other;
  g_pTry = record->previous;
  --g_tryDepth;
  // Cleared before the delete so that g_pCatching never points at a freed record.
  if (g_pCatching == record) g_pCatching = nullptr;
  delete record;
}

void Exception_TryUnhook() { Exception_TryUnhook(nullptr, nullptr); }

const TryRecord* Exception_InnermostTry() { return g_pTry; }
int32_t Exception_TryDepth() { return g_tryDepth; }

void Exception_SetResumeHook(ExceptionResumeHook hook) { g_resume = hook; }

bool Exception_IsInterpretedPending() { return g_pending; }
const RValue* Exception_Current() { return &g_current; }

void Exception_Reset() {
  while (g_pTry) Exception_TryUnhook();
  RValue_Free(&g_current);
  g_current.flags = 0;
  RValue_InitUndefined(&g_current);
  g_pending = false;
  g_pCatching = nullptr;
}

// Can return normally: after a resume, control comes back to the caller with the exception still
// pending.
void Exception_Throw(const RValue* value) {
  RValue_Assign(&g_current, value);
  g_pending = true;
  Exception_Unwind();
}

void Exception_Unwind() {
  // Only the interpreter can resume at a record: without its hook no level
  // has one. A record with neither a catch nor a finally block is skipped.
  if (g_resume) {
    // The walk pops nothing. A later unwind starts again at g_pTry, so a record still on the stack
    // is offered again.
    for (const TryRecord* record = g_pTry; record; record = record->previous) {
      // Catch wins over finally: offsets 12 and 40 resume at 12, -1 and 40 at 40.
      const int32_t offset = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
      if (offset == -1) continue;
      if (g_resume(record, offset)) {
        g_pCatching = record;
        return;
      }
    }
  }
  // Cleared before leaving, so a later Exception_FinishFinally does not unwind this exception
  // again.
  g_pending = false;
  RValue value;
  RValue_InitCopy(&value, &g_current);
  if (IsExceptionStruct(&value)) {
    TGCSLException exception{value};
    throw exception;
  }
  RValue text;
  text.flags = 0;
  RValue_InitUndefined(&text);
  const int32_t status = JS_ToString(&text, &value);
  if (status == JS_CONVERT_OK) {
    const char* s = RValue_GetCString(&text);
    // Copied because s points into text, which is released before the report.
    std::string message = s ? s : "";
    RValue_Free(&text);
    std::string callstack;
    bool hasCallstack = false;
    if (TGObjectBase* object = RValue_GetObject(&value)) {
      RValue stack;
      stack.flags = 0;
      RValue_InitUnset(&stack);
      // An existing callstack that does not convert to text still selects the two-line message,
      // with its second line empty.
      if (JS_GetProperty(object, &stack, "callstack") != VALUE_UNSET) {
        hasCallstack = true;
        RValue stackText;
        stackText.flags = 0;
        RValue_InitUndefined(&stackText);
        if (JS_ToString(&stackText, &stack) == JS_CONVERT_OK && RValue_GetCString(&stackText)) {
          callstack = RValue_GetCString(&stackText);
        }
        RValue_Free(&stackText);
      }
    }
    RValue_Free(&value);
    if (hasCallstack) {
      Runtime_Error("Unable to find a handler for exception %s\n%s\n", message.c_str(), callstack.c_str());
    } else {
      Runtime_Error("Unable to find a handler for exception %s\n", message.c_str());
    }
    return;
  }
  RValue_Free(&text);
  RValue_Free(&value);
}

// The value itself stays in g_current, so Exception_Current still returns it after the catch.
void Exception_FinishCatch() {
  g_pending = false;
  g_pCatching = nullptr;
}

// If the unwind leaves by a C++ exception, result is not written.
void Exception_FinishFinally(RValue* result) {
  if (g_pending) Exception_Unwind();
  if (result) RValue_Assign(result, &g_current);
}

// A refused handler returns early, with result untouched and the previous handler still installed.
void Exception_SetUnhandledHandler(RValue* result, const RValue* handler) {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  const uint32_t kind = RValue_GetKind(handler);
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
    const int32_t n = RValue_ToInt32(handler);
    if (!Method_CreateForFunctionId(&v, n)) {
      Runtime_Error("attempting to call invalid function with script index %d", n);
      return;
    }
  } else {
    if (kind != VALUE_UNDEFINED && !JS_IsCallable(handler)) {
      Runtime_Error("argument needs to be callable");
      return;
    }
    RValue_InitCopy(&v, handler);
  }
  const RValue* previous = Exception_GetUnhandledHandler();
  // The new handler is already held in v, so result may be the same RValue as handler. The
  // previous one must be copied out before the clear below.
  RValue_Free(result);
  RValue_InitCopy(result, previous);
  // The handler is kept alive by the collector's root while installed.
  Exception_ClearUnhandledHandler();
  if (TGObjectBase* object = RValue_GetObject(&v)) GC_AddToRoot(object);
  Exception_InstallUnhandledHandler(&v);
  RValue_Free(&v);
}

void JS_ThrowReferenceError(const char* message) {
  RValue text;
  text.flags = 0;
  RValue_InitUndefined(&text);
  RValue_InitString(&text, message ? message : "");
  RValue error;
  error.flags = 0;
  RValue_InitUndefined(&error);
  JS_CreateError("ReferenceError", JS_CreateObjectPrototype(), &error, 1, &text);
  RValue_Free(&text);
  // Throwing may leave by a C++ exception: release the local first.
  RValue thrown = error;
  Exception_Throw(&thrown);
  RValue_Free(&error);
}

// ---------------------------------------------------------------------------
// error_last

namespace {
RValue g_lastError{{0.0}, 0, VALUE_UNDEFINED};
}  // namespace

// Overwrites out without releasing it, so out must own nothing. A value that is not a string reads
// as empty text: after Error_SetLast with the number 5, the result is "".
void Error_GetLast(RValue* out) {
  out->flags = 0;
  if (RValue_GetKind(&g_lastError) == VALUE_STRING) {
    RValue_InitCopy(out, &g_lastError);
  } else {
    RValue_InitString(out, "");
  }
}

void Error_SetLast(const RValue* value) { RValue_Assign(&g_lastError, value); }

void Error_SetLastText(const char* text) { RValue_SetString(&g_lastError, text ? text : ""); }

void Error_FreeLast() {
  RValue_Free(&g_lastError);
  g_lastError.flags = 0;
  RValue_InitUndefined(&g_lastError);
}
