// Script exceptions raised by script code ("@@throw@@", ReferenceErrors) and
// the try records of interpreted code.
//
// Compiled code has no try blocks: a thrown value with no interpreted try
// record to go to leaves as a C++ exception (TGCSLException, Code_Runtime.h)
// when it is an exception struct, else as a run-time error naming it. Try
// records belong to the bytecode interpreter, which resumes a level at a
// record's catch or finally offset through the resume hook it installs.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

struct TryRecord {
  TryRecord* previous;     // the next outer record
  CInstance* self;         // self and other when the block was entered
  CInstance* other;
  int32_t stackPosition;
  int32_t catchOffset;     // -1: none
  int32_t finallyOffset;   // -1: none
  int32_t reg;
  int32_t framePosition;
  int32_t containerDepth;  // the collector's container depth minus one
};

// Push and pop a try record ("@@try_hook@@", "@@try_unhook@@"). Unhook
// restores the record's self and other into *self / *other when given.
void Exception_TryHook(int32_t catchOffset, int32_t finallyOffset);
void Exception_TryUnhook();
void Exception_TryUnhook(CInstance** self, CInstance** other);
const TryRecord* Exception_InnermostTry();
int32_t Exception_TryDepth();

// The current exception becomes a copy of value, the pending flag is set and
// the exception unwinds.
void Exception_Throw(const RValue* value);
// Looks for a try record to resume at; without one the exception leaves as
// TGCSLException (exception structs) or a run-time error naming the value.
void Exception_Unwind();
// "@@finish_catch@@": clears the pending flag and the catching level.
void Exception_FinishCatch();
// "@@finish_finally@@": unwinds again while the exception is pending, then
// result receives a copy of the current exception.
void Exception_FinishFinally(RValue* result);
// True while an exception of interpreted code is pending.
bool Exception_IsInterpretedPending();
// The current exception value.
const RValue* Exception_Current();
// Clears the current exception, the pending flag and every try record.
void Exception_Reset();

// The interpreter's resume: called with the record found by the unwind and
// the offset (catch, else finally) to continue at; true when a level resumed.
using ExceptionResumeHook = bool (*)(const TryRecord* record, int32_t offset);
void Exception_SetResumeHook(ExceptionResumeHook hook);

// exception_unhandled_handler: installs the handler (a method, a function id,
// or undefined to remove it); result receives the previous handler.
void Exception_SetUnhandledHandler(RValue* result, const RValue* handler);
// Makes a "ReferenceError" with this message and throws it.
void JS_ThrowReferenceError(const char* message);

// ---------------------------------------------------------------------------
// error_last: the text of the last error shown (the error report hands it
// over through its recordLast handler), or what a script set.

// out receives a copy of the text ("" when none).
void Error_GetLast(RValue* out);
// error_last set by a script: the text becomes a copy of the value (sharing
// a string's record); the text held before is released.
void Error_SetLast(const RValue* value);
// A shown error's text becomes error_last.
void Error_SetLastText(const char* text);
void Error_FreeLast();
