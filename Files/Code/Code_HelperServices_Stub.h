// What the helper built-ins need from the script runtime's exception and call
// machinery, the object protocol, the instance iterator and the value-to-text
// operation. Stand-ins until those land: no interpreted code runs (so try
// records have nowhere to go), a thrown value is reported as an error, and
// text forms cover strings, numbers and booleans.
#pragma once

#include <cstdint>
#include <string>

class CInstance;
class TGObjectBase;
struct RValue;

// Interpreter try blocks: push and pop a try record on the running
// interpreter frame; nothing when no interpreted code runs.
void Exception_TryHook(int32_t catchOffset, int32_t finallyOffset);
void Exception_TryUnhook();
// The current exception becomes a copy of value and unwinds.
void Exception_Throw(const RValue* value);
// Clears the pending-exception flag and the catching frame.
void Exception_FinishCatch();
// Unwinds a still pending exception; result receives a copy of the current one.
void Exception_FinishFinally(RValue* result);
// Installs the unhandled-exception handler; result receives the previous one.
void Exception_SetUnhandledHandler(RValue* result, const RValue* handler);
// Raises a "ReferenceError" with this message.
void JS_ThrowReferenceError(const char* message);
// Calls a value as a function (a method, a script reference or a function index).
RValue* Method_CallDynamic(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* callee,
                           RValue** argv);
// The first instance a target addresses (-1 self, -2 other, -3 all, an object
// index or an instance id), or null.
TGObjectBase* InstanceIterator_First(int32_t target, CInstance* self, CInstance* other);
// The has-instance hook of a method object, or null when it has none.
using HasInstanceHook = int32_t (*)(TGObjectBase* constructor, const RValue* value);
HasInstanceHook Method_GetHasInstanceHook(TGObjectBase* method);
// The text of a value, as printing shows it.
std::string RValue_ToText(const RValue* value);
