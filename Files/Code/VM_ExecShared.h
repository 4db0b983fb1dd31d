// What the executor's files share: the operand stack's item access, the
// operands of the two-operand handlers, the try records of interpreted code,
// and the pieces one file's handlers take from another's. The executor is
// VM_Operands.cpp (operands and conversions, the arithmetic handlers),
// VM_Handlers.cpp (the instruction handlers and their table),
// VM_Variables.cpp (variable access), VM_With.cpp (with statements) and
// VM_Run.cpp (runs, try records, the stack and its overflow); VM_Exec.h is
// its interface. Included by those files only.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Code/Code_Exception.h"
#include "Code/Code_RValue.h"
#include "Code/VM_Exec.h"

class CCode;

namespace VM_Exec_cpp {

// ---------------------------------------------------------------------------
// Items of the operand stack.

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

inline RValue ValueAt(const uint8_t* p) {
  RValue v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  return v;
}

inline void PutValue(uint8_t* p, const RValue& v) { std::memcpy(p, &v, sizeof v); }

inline RValue Unset() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNSET;
  return v;
}

inline RValue Undefined() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  return v;
}

inline int32_t StackItemSize(uint32_t type) {
  static const int32_t sizes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return sizes[type & 0xf];
}

// Reals to integers: toward zero; NaN and out-of-range give the most negative value.
inline int32_t Trunc32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

inline int64_t Trunc64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

inline void StopRun(VMExec* exec) {
  exec->pc = exec->codeLength;
  exec->callDepth = 0;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->codeLength / 4];
}

// ---------------------------------------------------------------------------
// Operands and conversions (VM_Operands.cpp).

enum OperandClass { kDouble, kInt32, kInt64, kBool, kBad };

struct Operand {
  OperandClass cls = kBad;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  double AsDouble() const { return cls == kDouble ? d : cls == kInt32 ? double(i) : double(l); }
  int64_t AsInt64() const { return cls == kInt32 ? int64_t(i) : l; }
};

// Texts a variable operand's kind can report, by handler.
struct OperandTexts {
  const char* pointer;
  const char* undefinedValue;
  const char* array;
  const char* malformed;
};

struct ArithNames {
  OperandTexts first;
  OperandTexts second;
  const char* executionError;
  const char* divideByZero;
};

Operand ReadOperand(uint32_t type, const uint8_t* p, const OperandTexts& texts, VMExec* exec);
// Releases what a popped item of `type` holds.
void ReleaseItem(uint32_t type, uint8_t* p);
// Runs a two-operand handler's `body`. A report inside it may raise a script
// exception partway (a text that does not parse, a value that is no number):
// the operands of types t1 (on top, at sp) and t2 beneath it are then
// released before the exception goes on, since the unwinder releases only
// what lies beneath the failing instruction. Releasing leaves an item empty,
// so one the body already released is not released again.
template <class Body>
uint8_t* ReleasingOperandsOnRaise(uint32_t t1, uint32_t t2, uint8_t* sp, Body body) {
  try {
    return body();
  } catch (...) {
    ReleaseItem(t1, sp);
    ReleaseItem(t2, sp + StackItemSize(t1));
    throw;
  }
}

// A string operand: a string item, or a variable holding a string.
bool IsStringOperand(uint32_t type, const uint8_t* p);
const RefString* OperandString(uint32_t type, const uint8_t* p);
const char* TextOf(const RefString* record);
// A string operand's text parsed as a number. A text that does not parse is
// reported, then `cannot` ends the run and no usable operand is left (the
// handler's Execution Error follows). The string's reference is released.
Operand ParseStringAsNumber(uint32_t type, uint8_t* p, const char* cannot, VMExec* exec);
bool IsUnsetValue(const RValue& v);
double EcmaNumber(const RValue& v);
double EcmaNaN();
// Converts one side; false (after reporting a failure with text 1) when the
// operation is abandoned.
bool EcmaConvert(int32_t code, const char* text);
void Jump(VMExec* exec, uint32_t word);

// ---------------------------------------------------------------------------
// Try records of interpreted code (VM_Run.cpp).

uint8_t* StackTop(VMExec* exec);
// Try records of interpreted code: the run that entered each one. A record
// is stamped with the run's positions (distances from the stack block's top)
// when the try-hook built-in pushes it from bytecode.
struct TryOwner {
  VMExec* exec;
  int32_t containerDepth;
  VMBuffer* buffer;           // the code the block was entered in
  int32_t afterHook;          // the offset after the hook's call there
};
std::unordered_map<const TryRecord*, TryOwner>& TryOwners();

// The unwind the resume hook chose: the run to resume, where, and with which
// positions.
struct PendingUnwind {
  bool pending = false;
  VMExec* target = nullptr;
  int32_t pc = 0;
  uint32_t stackPosition = 0;
  uint32_t framePosition = 0;
  int32_t containerDepth = 0;
  CInstance* self = nullptr;  // self and other when the block was entered
  CInstance* other = nullptr;
  // The verified layout the block was entered with: what lies above it in
  // its frame goes with the unwind.
  std::vector<uint8_t> block;
  const TryRecord* record = nullptr;  // the block's; those above it are left
};
extern PendingUnwind s_unwind;

// ---------------------------------------------------------------------------
// The extended operations' state (VM_Handlers.cpp).

void ForgetArrayElements();
// The code object's static struct, made on first use.
TGObjectBase* StaticStruct(CCode* code);
bool BreakpointsArmed();

}  // namespace VM_Exec_cpp

// The handlers of the other files that the handler table (VM_Handlers.cpp)
// names.
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec);
