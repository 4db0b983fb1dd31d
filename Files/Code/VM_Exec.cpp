// The bytecode interpreter's runs, loop, stack and handlers (see VM_Exec.h).
#include "Code/VM_Exec.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Base/Base_ProfilerScope.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_FastHandlers.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Array.h"
#include "Code/Code_Exception.h"
#include "Code/Code_JS.h"
#include "Code/Code_GC.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_JS.h"
#include "Code/Code_Convert.h"
#include "Script/Script_Main.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Timing/Timing.h"

VMExec* g_pCurrentVMExec = nullptr;
RValue* g_VMArgs = nullptr;
int32_t g_VMArgCount = 0;
bool g_VMQuietMode = false;
bool g_VMEvalFailed = false;

namespace VM_Exec_cpp {
namespace {

VMFatalHook s_fatalHook = nullptr;

// Blocks of kVMStackSize bytes kept for reuse between runs.
std::vector<uint8_t*>& StackPool() {
  static auto* pool = new std::vector<uint8_t*>();
  return *pool;
}

uint8_t* TakeStackBlock() {
  auto& pool = StackPool();
  uint8_t* block;
  if (pool.empty()) {
    block = static_cast<uint8_t*>(Mem_Alloc(kVMStackSize));
  } else {
    block = pool.back();
    pool.pop_back();
  }
  std::memset(block, 0, kVMStackSize);
  return block;
}

void GiveStackBlock(uint8_t* block, bool pooled) {
  if (pooled && StackPool().size() < 8) {
    StackPool().push_back(block);
  } else {
    Mem_Release(block);
  }
}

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

RValue ValueAt(const uint8_t* p) {
  RValue v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  return v;
}

void PutValue(uint8_t* p, const RValue& v) { std::memcpy(p, &v, sizeof v); }

RValue Unset() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNSET;
  return v;
}

RValue Undefined() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  return v;
}

int32_t StackItemSize(uint32_t type) {
  static const int32_t sizes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return sizes[type & 0xf];
}

// Reals to integers: toward zero; NaN and out-of-range give the most negative value.
int32_t Trunc32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

int64_t Trunc64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Integer quotient and remainder that never trap: the most negative value by
// -1 wraps to itself with remainder 0.
int64_t Quot64(int64_t a, int64_t b) { return (b == -1) ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b; }
int64_t Rem64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }
int32_t Quot32(int32_t a, int32_t b) { return (b == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b; }
int32_t Rem32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }

void StopRun(VMExec* exec) {
  exec->pc = exec->codeLength;
  exec->callDepth = 0;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->codeLength / 4];
}

// ---------------------------------------------------------------------------
// Operands of the two-operand handlers.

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

// Reads an operand of `type` at p; a variable is resolved by its whole kind
// word, and an unusable kind reports its text.
Operand ReadOperand(uint32_t type, const uint8_t* p, const OperandTexts& texts, VMExec* exec) {
  Operand o;
  switch (type) {
    case eVMType_Double:
      o.cls = kDouble;
      o.d = Load<double>(p);
      break;
    case eVMType_Int32:
      o.cls = kInt32;
      o.i = Load<int32_t>(p);
      break;
    case eVMType_Int64:
      o.cls = kInt64;
      o.l = Load<int64_t>(p);
      break;
    case eVMType_Bool:
      o.cls = kBool;
      o.i = Load<int32_t>(p);
      break;
    case eVMType_Variable: {
      const uint32_t kind = Load<uint32_t>(p + 12);
      switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
          o.cls = kDouble;
          o.d = Load<double>(p);
          break;
        case VALUE_INT32:
          o.cls = kInt32;
          o.i = Load<int32_t>(p);
          break;
        case VALUE_INT64:
          o.cls = kInt64;
          o.l = Load<int64_t>(p);
          break;
        case VALUE_PTR:
          VM_FatalError(exec, "%s", texts.pointer);
          break;
        case VALUE_UNDEFINED:
          VM_FatalError(exec, "%s", texts.undefinedValue);
          break;
        case VALUE_ARRAY:
          VM_FatalError(exec, "%s", texts.array);
          break;
        default:
          // Strings take no part in this interpreter's arithmetic yet.
          VM_FatalError(exec, "%s", texts.malformed);
          break;
      }
      break;
    }
    default:
      break;  // float, bool and the types without a value: no operand
  }
  return o;
}

struct ArithNames {
  OperandTexts first;
  OperandTexts second;
  const char* executionError;
  const char* divideByZero;
};

const ArithNames kMulNames = {{"illegal pointer use", "undefined value", "illegal array use", "Variable is malformed"},
                              {"illegal pointer use", "undefined value", "Variable is malformed", "Variable is malformed"},
                              "DoMul :: Execution Error",
                              nullptr};
#define VM_ARITH_NAMES(NAME, ERROR, ZERO)                                                                 \
  {{NAME " :1: illegal pointer use", NAME " :1: undefined value", NAME " :1: illegal array use",          \
    NAME " :1: Malformed variable"},                                                                      \
   {NAME " :2: illegal pointer use", NAME " :2: undefined value", NAME " :2: illegal array use",          \
    NAME " :2: Malformed variable"},                                                                      \
   ERROR,                                                                                                 \
   ZERO}
const ArithNames kAddNames = VM_ARITH_NAMES("DoAdd", "DoAdd :: Execution Error", nullptr);
const ArithNames kSubNames = VM_ARITH_NAMES("DoSub", "DoSub:: Execution Error", nullptr);
const ArithNames kDivNames = VM_ARITH_NAMES("DoDiv", "DoDiv :: Execution Error", "DoDiv :: Divide by zero");
const ArithNames kRemNames = VM_ARITH_NAMES("DoRem", "DoRem :: Execution Error", "DoRem :: Divide by zero");
const ArithNames kModNames = VM_ARITH_NAMES("DoMod", "DoMod :: Execution Error", "DoMod :: Divide by zero");
#undef VM_ARITH_NAMES

enum ArithOp { kAdd, kSub, kMul, kDiv, kRem, kMod };

// Computes L op R under the engine rules; false when the handler reported an
// error (no result).
bool Compute(ArithOp op, const Operand& L, const Operand& R, Operand* out, const ArithNames& names, VMExec* exec) {
  const bool anyDouble = L.cls == kDouble || R.cls == kDouble;
  const bool anyInt64 = L.cls == kInt64 || R.cls == kInt64;
  auto divideByZero = [&]() {
    VM_FatalError(exec, "%s", names.divideByZero);
    return false;
  };
  switch (op) {
    case kAdd:
    case kSub:
    case kMul:
      if (anyDouble) {
        const double a = L.AsDouble(), b = R.AsDouble();
        out->cls = kDouble;
        out->d = op == kAdd ? a + b : op == kSub ? a - b : a * b;
      } else if (anyInt64) {
        const uint64_t a = uint64_t(L.AsInt64()), b = uint64_t(R.AsInt64());
        out->cls = kInt64;
        out->l = int64_t(op == kAdd ? a + b : op == kSub ? a - b : a * b);
      } else {
        const uint32_t a = uint32_t(L.i), b = uint32_t(R.i);
        out->cls = kInt32;
        out->i = int32_t(op == kAdd ? a + b : op == kSub ? a - b : a * b);
      }
      return true;
    case kDiv:
      if (anyDouble) {
        out->cls = kDouble;
        out->d = L.AsDouble() / R.AsDouble();
      } else if (anyInt64) {
        if (R.AsInt64() == 0) return divideByZero();
        out->cls = kInt64;
        out->l = Quot64(L.AsInt64(), R.AsInt64());
      } else {
        if (R.i == 0) return divideByZero();
        out->cls = kInt32;
        out->i = Quot32(L.i, R.i);
      }
      return true;
    case kRem:
      if (R.cls == kDouble) {
        // Zero test A: |R| below 1 (NaN and huge divisors pass).
        if (Trunc32(std::fabs(R.d)) == 0) return divideByZero();
        out->cls = kDouble;
        if (L.cls == kInt32) {
          const int32_t divisor = Trunc32(R.d);
          out->d = double(Quot32(L.i, divisor));
        } else {
          const int64_t divisor = Trunc64(R.d);
          const int64_t dividend = L.cls == kDouble ? Trunc64(L.d) : L.l;
          if (divisor == 0) return divideByZero();
          out->d = double(Quot64(dividend, divisor));
        }
        return true;
      }
      if (R.AsInt64() == 0) return divideByZero();
      if (L.cls == kDouble) {
        const int64_t q = Quot64(Trunc64(L.d), R.AsInt64());
        if (R.cls == kInt32) {
          out->cls = kDouble;
          out->d = double(q);
        } else {
          out->cls = kInt64;
          out->l = q;
        }
      } else if (anyInt64) {
        out->cls = kInt64;
        out->l = Quot64(L.AsInt64(), R.AsInt64());
      } else {
        out->cls = kInt32;
        out->i = Quot32(L.i, R.i);
      }
      return true;
    case kMod:
      if (R.cls == kDouble) {
        // Zero test B: |R| below 1e-10 (NaN passes).
        if (std::fabs(R.d) < 1e-10) return divideByZero();
        out->cls = kDouble;
        out->d = std::fmod(L.AsDouble(), R.d);
        return true;
      }
      if (R.AsInt64() == 0) return divideByZero();
      if (L.cls == kDouble) {
        out->cls = kDouble;
        out->d = std::fmod(L.d, R.AsDouble());
      } else if (anyInt64) {
        out->cls = kInt64;
        out->l = Rem64(L.AsInt64(), R.AsInt64());
      } else {
        out->cls = kInt32;
        out->i = Rem32(L.i, R.i);
      }
      return true;
  }
  return false;
}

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
bool IsStringOperand(uint32_t type, const uint8_t* p) {
  return type == eVMType_String || (type == eVMType_Variable && (Load<uint32_t>(p + 12) & KIND_MASK) == VALUE_STRING);
}

const RefString* OperandString(uint32_t type, const uint8_t* p) {
  (void)type;
  return Load<RefString*>(p);  // a string item and a string value both start with the record
}

const char* TextOf(const RefString* record) { return record && record->Text() ? record->Text() : ""; }

// The longest text a concatenation or repetition may build.
constexpr int64_t kMaxStringBytes = 0x7ffffffe;
int64_t s_maxStringBytes = kMaxStringBytes;

// add and mul with a string operand: concatenation, a number plus a parsed
// text, repetition. The operands are released, the result placed as for the
// numbers (a variable slot when either operand was a variable).
uint8_t* StringArithmetic(ArithOp op, const ArithNames& names, uint32_t t1, uint32_t t2, uint8_t* sp, VMExec* exec) {
  uint8_t* const right = sp;
  uint8_t* const left = sp + StackItemSize(t1);
  uint8_t* const end = left + StackItemSize(t2);
  const bool rightString = IsStringOperand(t1, right);
  const bool leftString = IsStringOperand(t2, left);
  RefString* made = nullptr;
  Operand number;
  bool failed = false;
  if (op == kAdd && leftString && rightString) {
    const char* a = TextOf(OperandString(t2, left));
    const char* b = TextOf(OperandString(t1, right));
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (int64_t(la) + int64_t(lb) > s_maxStringBytes) {
      Runtime_Error("DoAdd :: string too long");
      failed = true;
    } else {
      made = RefString::CreateSized(int32_t(la + lb));
      char* text = const_cast<char*>(made->Text());
      std::memcpy(text, a, la);
      std::memcpy(text + la, b, lb);
      text[la + lb] = '\0';
    }
  } else if (op == kAdd && rightString && !leftString) {
    const Operand L = ReadOperand(t2, left, names.second, exec);
    const char* text = TextOf(OperandString(t1, right));
    if (L.cls == kDouble) {
      double parsed = 0;
      if (!String_ParseNumber(text, &parsed)) Runtime_Error("unable to convert string \"%s\" to float", text);
      number.cls = kDouble;
      number.d = L.d + double(Trunc32(parsed));
    } else if (L.cls == kInt32 || L.cls == kInt64) {
      bool bad = false;
      const int64_t n = String_ToInt64(text, true, &bad);
      if (L.cls == kInt32) {
        number.cls = kInt32;
        number.i = int32_t(uint32_t(L.i) + uint32_t(n));
      } else {
        number.cls = kInt64;
        number.l = int64_t(uint64_t(L.l) + uint64_t(n));
      }
    } else {
      VM_FatalError(exec, "%s", names.executionError);
      failed = true;
    }
  } else if (op == kMul && rightString && !leftString) {
    const Operand L = ReadOperand(t2, left, names.second, exec);
    if (L.cls == kDouble || L.cls == kInt32) {
      const int64_t count = L.cls == kDouble ? Trunc32(L.d) : L.i;
      const char* text = TextOf(OperandString(t1, right));
      const int64_t length = int64_t(std::strlen(text));
      // Sized in 64 bits: a count times a length past the limit is refused.
      const int64_t total = count > 0 ? length * count : 0;
      if (total > s_maxStringBytes) {
        Runtime_Error("DoMul :: string too long");
        failed = true;
      } else {
        made = RefString::CreateSized(int32_t(total));
        char* out = const_cast<char*>(made->Text());
        // (An empty text repeated is empty at once, however large the count.)
        for (int64_t k = 0; length > 0 && k < count; ++k) std::memcpy(out + k * length, text, size_t(length));
        out[total] = '\0';
      }
    } else {
      VM_FatalError(exec, "%s", names.executionError);
      failed = true;
    }
  } else {
    VM_FatalError(exec, "%s", names.executionError);
    failed = true;
  }
  ReleaseItem(t1, right);
  ReleaseItem(t2, left);
  const bool variableSlot = t1 == eVMType_Variable || t2 == eVMType_Variable;
  const bool stringResult = made != nullptr || (failed && rightString && (leftString || op == kMul));
  if (variableSlot) {
    uint8_t* slot = end - 16;
    if (made) {
      Store<RefString*>(slot, made);
      Store<uint32_t>(slot + 8, 0);
      Store<uint32_t>(slot + 12, VALUE_STRING);
    } else if (!failed && number.cls == kDouble) {
      Store<double>(slot, number.d);
      Store<uint32_t>(slot + 8, 0);
      Store<uint32_t>(slot + 12, VALUE_REAL);
    } else if (!failed && number.cls == kInt32) {
      Store<uint64_t>(slot, uint64_t(uint32_t(number.i)));
      Store<uint32_t>(slot + 8, 0);
      Store<uint32_t>(slot + 12, VALUE_INT32);
    } else if (!failed && number.cls == kInt64) {
      Store<int64_t>(slot, number.l);
      Store<uint32_t>(slot + 8, 0);
      Store<uint32_t>(slot + 12, VALUE_INT64);
    } else {
      Store<uint64_t>(slot, 0);
      Store<uint32_t>(slot + 8, 0);
      Store<uint32_t>(slot + 12, VALUE_UNDEFINED);
    }
    return slot;
  }
  // Items without a variable: the sizes the verifier gave them.
  if (stringResult || t1 == eVMType_String) {
    if (t2 == eVMType_String || op == kMul) {
      Store<RefString*>(end - 8, made);  // null after a failure: an empty string item
      return end - 8;
    }
  }
  if (t2 == eVMType_Int32) {
    Store<int32_t>(end - 4, failed ? 0 : number.i);
    return end - 4;
  }
  if (t2 == eVMType_Int64) {
    Store<int64_t>(end - 8, failed ? 0 : number.l);
    return end - 8;
  }
  Store<double>(end - 8, failed ? 0.0 : number.d);
  return end - 8;
}

// A string operand's text parsed as a number. A text that does not parse is
// reported, then `cannot` ends the run and no usable operand is left (the
// handler's Execution Error follows). The string's reference is released.
Operand ParseStringAsNumber(uint32_t type, uint8_t* p, const char* cannot, VMExec* exec) {
  Operand o;
  const char* text = TextOf(OperandString(type, p));
  double parsed = 0;
  if (String_ParseNumber(text, &parsed)) {
    o.cls = kDouble;
    o.d = parsed;
  } else {
    Runtime_Error("unable to convert string \"%s\" to float", text);
    VM_FatalError(exec, "%s", cannot);
  }
  ReleaseItem(type, p);
  return o;
}

// A string operand of sub, div, rem or mod.
Operand ParseStringOperand(ArithOp op, uint32_t type, uint8_t* p, bool right, VMExec* exec) {
  const bool variable = right && type == eVMType_Variable;
  const char* cannot = op == kSub   ? "DoSub :: Execution Engine - Cannot operate on string type"
                       : op == kMod ? "DoMod :: Execution Engine - Cannot operate on string type"
                       : op == kDiv ? (variable ? "DoDiv :1: Execution Engine - Cannot operate on string type"
                                                : "DoDiv :: Execution Engine - Cannot operate on string type")
                                    : (variable ? "DoRem :1: Execution Engine - Cannot operate on string type"
                                                : "DoRem :: Execution Engine - Cannot operate on string type");
  return ParseStringAsNumber(type, p, cannot, exec);
}

// ECMAScript-mode arithmetic: the texts of one handler.
struct EcmaNames {
  const char* leftUnset;
  const char* rightUnset;
  const char* leftNumber;
  const char* rightNumber;
};

bool IsUnsetValue(const RValue& v) { return (v.kind & KIND_MASK) == VALUE_UNSET; }

double EcmaNumber(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_INT64: return double(v.v64);
    case VALUE_INT32: return double(v.v32);
    default: return v.val;
  }
}

double EcmaNaN() {
  const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The ECMAScript remainder: fmod with the language's rules for NaN,
// infinities and signed zeros.
double EcmaRemainder(double l, double r) {
  if (std::isnan(l) || std::isnan(r) || std::isinf(l) || r == 0) return EcmaNaN();
  if (std::isinf(r) || l == 0) return l;
  return std::fmod(l, r);
}

// Converts one side; false (after reporting a failure with text 1) when the
// operation is abandoned.
bool EcmaConvert(int32_t code, const char* text) {
  if (code == 1) Runtime_Error("%s", text);
  return code == 0;
}

// add (mode 1 or 2), sub, mul, div and mod (mode 1) on values: both operands
// decoded, checked, converted, and the result pushed as a variable. An
// abandoned operation still leaves an undefined variable in the result slot,
// so what follows finds the stack as the code was checked for.
uint8_t* EcmaArithmetic(ArithOp op, uint32_t mode, uint32_t t1, uint32_t t2, uint8_t* sp) {
  RValue right = Unset(), left = Unset();
  const uint8_t* afterRight = VM_ReadTypedValue(&right, t1, sp);
  uint8_t* end = const_cast<uint8_t*>(VM_ReadTypedValue(&left, t2, afterRight));
  uint8_t* slot = end - 16;
  RValue result = Undefined();
  RValue lp = Unset(), rp = Unset(), ln = Unset(), rn = Unset();
  static const EcmaNames kFull = {"could not find variable before '+' operator", "could not find variable after '+' operator",
                                  "Could not convert left-hand-side of add operator to a number",
                                  "Could not convert right-hand-side of add operator to a number"};
  static const EcmaNames kNumericAdd = {"could not find variable before '+'", "could not find variable after '+'",
                                        "Could not convert left-hand-side of add operator to a number # 2",
                                        "Could not convert right-hand-side of add operator to a number # 2"};
  static const EcmaNames kSubT = {"could not find variable before '-'", "could not find variable after '-'",
                                  "Could not convert left-hand-side of subtraction operator to a number",
                                  "Could not convert right-hand-side of subtraction operator to a number"};
  static const EcmaNames kMulT = {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                                  "Could not convert left-hand-side of '*' operator to a number",
                                  "Could not convert right-hand-side of '*' operator to a number"};
  static const EcmaNames kDivT = {"could not find lhs variable on div", "could not find lhs variable on div",
                                  "Could not convert left-hand-side of '/' operator to a number",
                                  "Could not convert right-hand-side of '/' operator to a number"};
  static const EcmaNames kModT = {"could not find lhs variable on mod", "could not find lhs variable on mod",
                                  "Could not convert left-hand-side of '%' operator to a number",
                                  "Could not convert right-hand-side of '%' operator to a number"};
  const EcmaNames& names = op == kAdd ? (mode == 1 ? kFull : kNumericAdd)
                           : op == kSub ? kSubT
                           : op == kMul ? kMulT
                           : op == kDiv ? kDivT
                                        : kModT;
  // The slot is written before anything can unwind, so that an unwinding
  // exception leaves no operand bytes that look like live references.
  PutValue(slot, Undefined());
  if (IsUnsetValue(left) || IsUnsetValue(right)) {
    RValue_Free(&left);
    RValue_Free(&right);
    JS_ThrowReferenceError(IsUnsetValue(left) ? names.leftUnset : names.rightUnset);
    return slot;
  }
  // The operands now live in left and right (their slot holds undefined):
  // a report that raises partway frees them and the conversions made so far.
  struct Release {
    RValue* values[6];
    ~Release() {
      for (RValue* v : values) RValue_Free(v);
    }
  } release{{&ln, &rn, &lp, &rp, &left, &right}};
  bool ok = true;
  const RValue* numberLeft = &left;
  const RValue* numberRight = &right;
  bool concatenate = false;
  if (op == kAdd && mode == 1) {
    ok = EcmaConvert(F_JS_ToPrimitive(&lp, &left, 0), "Could not convert left-hand-side of add operator to a primitive") &&
         EcmaConvert(F_JS_ToPrimitive(&rp, &right, 0), "Could not convert right-hand-side of add operator to a primitive");
    numberLeft = &lp;
    numberRight = &rp;
    concatenate = ok && (RValue_GetKind(&lp) == VALUE_STRING || RValue_GetKind(&rp) == VALUE_STRING);
  }
  if (ok && concatenate) {
    ok = EcmaConvert(JS_ToString(&ln, &lp), "Could not convert left-hand-side of add operator to a string") &&
         EcmaConvert(JS_ToString(&rn, &rp), "Could not convert right-hand-side of add operator to a string");
    if (ok) {
      const char* a = RValue_GetKind(&ln) == VALUE_STRING ? TextOf(ln.pRefString) : "";
      const char* b = RValue_GetKind(&rn) == VALUE_STRING ? TextOf(rn.pRefString) : "";
      const size_t la = std::strlen(a), lb = std::strlen(b);
      if (int64_t(la) + int64_t(lb) > s_maxStringBytes) {
        Runtime_Error("DoAdd :: string too long");
      } else {
        RefString* made = RefString::CreateSized(int32_t(la + lb));
        char* text = const_cast<char*>(made->Text());
        std::memcpy(text, a, la);
        std::memcpy(text + la, b, lb);
        text[la + lb] = '\0';
        result.kind = VALUE_STRING;
        result.pRefString = made;
      }
    }
  } else if (ok) {
    ok = EcmaConvert(JS_ToNumber(&ln, numberLeft, false), names.leftNumber) &&
         EcmaConvert(JS_ToNumber(&rn, numberRight, false), names.rightNumber);
    if (ok) {
      const double l = EcmaNumber(ln), r = EcmaNumber(rn);
      double d = 0;
      switch (op) {
        case kAdd: d = l + r; break;
        case kSub: d = l - r; break;
        case kMul: d = l * r; break;
        case kDiv: d = l / r; break;
        default: d = EcmaRemainder(l, r); break;
      }
      result.kind = VALUE_REAL;
      result.val = d;
    }
  }
  PutValue(slot, result);
  return slot;  // `release` frees the operands and conversions
}

uint8_t* NumberArithmetic(ArithOp op, const ArithNames& names, uint32_t t1, uint32_t t2, uint8_t* sp, VMExec* exec);

uint8_t* Arithmetic(ArithOp op, const ArithNames& names, uint32_t word, uint8_t* sp, VMExec* exec) {
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  const uint32_t mode = (word >> 8) & 0xf;
  if ((mode == 1 && op != kRem) || (mode == 2 && op == kAdd)) return EcmaArithmetic(op, mode, t1, t2, sp);
  return ReleasingOperandsOnRaise(t1, t2, sp, [&] { return NumberArithmetic(op, names, t1, t2, sp, exec); });
}

// add, sub, mul, div, rem and mod under the engine rules (the operands are
// released by the caller when a report raises).
uint8_t* NumberArithmetic(ArithOp op, const ArithNames& names, uint32_t t1, uint32_t t2, uint8_t* sp, VMExec* exec) {
  if ((op == kAdd || op == kMul) &&
      (IsStringOperand(t1, sp) || IsStringOperand(t2, sp + StackItemSize(t1)))) {
    return StringArithmetic(op, names, t1, t2, sp, exec);
  }
  // sub, div, rem and mod parse a string operand as soon as it is read,
  // the right one first.
  const bool parses = op == kSub || op == kDiv || op == kRem || op == kMod;
  const Operand R = parses && IsStringOperand(t1, sp) ? ParseStringOperand(op, t1, sp, true, exec)
                                                      : ReadOperand(t1, sp, names.first, exec);
  uint8_t* const leftAt = sp + StackItemSize(t1);
  const Operand L = parses && IsStringOperand(t2, leftAt) ? ParseStringOperand(op, t2, leftAt, false, exec)
                                                          : ReadOperand(t2, leftAt, names.second, exec);
  uint8_t* end = sp + StackItemSize(t1) + StackItemSize(t2);
  const bool variableSlot = t1 == eVMType_Variable || t2 == eVMType_Variable;
  Operand result;
  if (L.cls == kBad || R.cls == kBad || L.cls == kBool || R.cls == kBool) {
    // A variable that is no number may hold a reference: released before
    // the report (which may raise an exception), its slot left undefined.
    ReleaseItem(t1, sp);
    ReleaseItem(t2, leftAt);
    VM_FatalError(exec, "%s", names.executionError);
  } else if (!Compute(op, L, R, &result, names, exec)) {
    result.cls = kBad;
  }
  if (variableSlot) {
    uint8_t* slot = end - 16;
    // The operands' references: only numbers reach here, nothing to release.
    switch (result.cls) {
      case kDouble:
        Store<double>(slot, result.d);
        Store<uint32_t>(slot + 12, VALUE_REAL);
        break;
      case kInt32:
        // One 8-byte store: later 8-byte reads of it forward from the store.
        Store<uint64_t>(slot, uint64_t(uint32_t(result.i)));
        Store<uint32_t>(slot + 12, VALUE_INT32);
        break;
      case kInt64:
        Store<int64_t>(slot, result.l);
        Store<uint32_t>(slot + 12, VALUE_INT64);
        break;
      case kBool:
      case kBad:
        Store<int64_t>(slot, 0);
        Store<uint32_t>(slot + 12, VALUE_UNDEFINED);
        break;
    }
    return slot;
  }
  if (result.cls == kInt32) {
    Store<int32_t>(end - 4, result.i);
    return end - 4;
  }
  uint8_t* slot = end - 8;
  if (result.cls == kDouble) {
    Store<double>(slot, result.d);
  } else {
    Store<int64_t>(slot, result.cls == kInt64 ? result.l : 0);
  }
  return slot;
}

void Jump(VMExec* exec, uint32_t word) {
  exec->pc = exec->currentOffset + (int32_t(word << 9) >> 7);
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
}

// Releases what a popped item of `type` holds.
void ReleaseItem(uint32_t type, uint8_t* p) {
  if (type == eVMType_Variable) {
    // Part by part: the value was written so, and whole 16-byte copies of
    // parts just written stall the store buffer.
    const uint32_t kind = Load<uint32_t>(p + 12) & KIND_MASK;
    if (RValue_IsManagedKind(kind) || kind == VALUE_PTR) {
      RValue value;
      std::memcpy(static_cast<void*>(&value), p, sizeof value);
      RValue_Free(&value);
    }
    Store<uint64_t>(p, 0);
    Store<uint32_t>(p + 12, VALUE_UNDEFINED);
  } else if (type == eVMType_String) {
    RefString* record = Load<RefString*>(p);
    if (record) RefString::DecRef(record);
    Store<RefString*>(p, nullptr);
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

using namespace VM_Exec_cpp;

const uint8_t* VM_ReadTypedValue(RValue* value, uint32_t type, const uint8_t* p) {
  switch (type & 0xf) {
    case eVMType_Double: value->kind = VALUE_REAL; value->val = Load<double>(p); break;
    case eVMType_Float: value->kind = VALUE_REAL; value->val = double(Load<float>(p)); break;
    case eVMType_Int32: value->kind = VALUE_REAL; value->val = double(Load<int32_t>(p)); break;
    case eVMType_Int64: value->kind = VALUE_REAL; value->val = double(Load<int64_t>(p)); break;
    case eVMType_Bool: value->kind = VALUE_BOOL; value->val = double(Load<int32_t>(p)); break;
    case eVMType_Variable: std::memcpy(static_cast<void*>(value), p, sizeof *value); break;
    case eVMType_String: {
      RefString* record = Load<RefString*>(p);
      value->flags = 0;
      if (record) {
        value->kind = VALUE_STRING;
        value->pRefString = record;
      } else {
        // A null record reads as the empty text.
        RValue_InitString(value, "");
      }
      break;
    }
    case eVMType_Undefined: value->kind = VALUE_UNDEFINED; value->v64 = 0; break;
    default: break;  // no value: stays as it was (unset)
  }
  return p + StackItemSize(type);
}

// ---------------------------------------------------------------------------
// Handlers.

uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// push and pushv: a constant operand of the first type, a string of the
// data file's or the code's own table, or a variable of any scope.
uint8_t* DoPush(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint32_t type = (word >> 16) & 0xf;
  switch (type) {
    case eVMType_Variable:
      return PushVariable(word, sp, next, exec);
    case eVMType_String:
    case eVMType_DebugString: {
      // The verifier checked the number against the buffer's table.
      const VMBuffer* buffer = exec->pBuffer;
      const uint32_t number = Load<uint32_t>(next);
      const char* const* table = type == eVMType_String ? buffer->m_pStrings : buffer->m_pDebugStrings;
      const char* text = table ? table[number] : nullptr;
      sp -= 8;
      Store<RefString*>(sp, text ? RefString::CreateCopy(text) : nullptr);
      return sp;
    }
    case eVMType_Int16:
      sp -= 4;
      Store<int32_t>(sp, int16_t(word & 0xffff));
      return sp;
    default: {
      const int32_t size = StackItemSize(type);
      sp -= size;
      std::memcpy(sp, next, size_t(size));
      return sp;
    }
  }
}

// push.i: the 16-bit field, sign-extended.
uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t*, VMExec*) {
  sp -= 4;
  Store<int32_t>(sp, int16_t(word & 0xffff));
  return sp;
}

uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const uint32_t typeByte = (word >> 16) & 0xff;
  if (typeByte > 6) return sp;
  const int32_t size = StackItemSize(typeByte);
  if (word & 0x8000) {
    const int32_t a = word & 0x7ff;
    const int32_t b = (word >> 11) & 0xf;
    if (typeByte != 2 && typeByte != 5) {
      Runtime_Error("Argument type %d currently unhandled by DoDup swap mode", int(typeByte));
      return sp;
    }
    // The b items below move on top, the a items under them: a rotation in
    // place, by whole items (the stack keeps 4-byte alignment).
    if (size == 4) {
      auto* items = reinterpret_cast<uint32_t*>(sp);
      std::rotate(items, items + a, items + a + b);
    } else {
      struct Item {
        uint32_t words[4];
      };
      auto* items = reinterpret_cast<Item*>(sp);
      std::rotate(items, items + a, items + a + b);
    }
    return sp;
  }
  const int32_t bytes = (int32_t(word & 0x7fff) + 1) * size;
  // The copy may need far more than the loop's reserve.
  if (sp - exec->pStack < bytes + kVMStackReserve) sp = VM_GrowStack(sp, exec, bytes);
  uint8_t* to = sp - bytes;
  if (typeByte == 5) {
    for (int32_t k = 0; k < bytes; k += 16) {
      // Stack items are 4-byte aligned: values are copied through locals.
      RValue from, copy;
      std::memcpy(&from, sp + k, sizeof from);
      RValue_InitCopy(&copy, &from);
      std::memcpy(to + k, &copy, sizeof copy);
    }
  } else if (typeByte == 6) {
    for (int32_t k = 0; k < bytes; k += 8) {
      const RefString* record = Load<RefString*>(sp + k);
      Store<RefString*>(to + k, RefString::CreateCopy(record && record->Text() ? record->Text() : ""));
    }
  } else if (bytes == 4) {
    Store<uint32_t>(to, Load<uint32_t>(sp));
  } else {
    std::memcpy(to, sp, bytes);
  }
  return to;
}

namespace VM_Exec_cpp {
namespace {

// conv under the script-language rules (mode bit 0: ToBoolean, else
// ToNumber): the source decoded as a value, a bool item or a number variable
// pushed. Where nothing can be pushed (an unset source, a failed conversion)
// a false or undefined result still takes the slot, so that what follows
// finds the stack as the code was checked for.
uint8_t* ConvScriptRules(uint32_t word, uint8_t* sp) {
  const uint32_t source = (word >> 16) & 0xf;
  const bool toBoolean = ((word >> 8) & 1) != 0;
  RValue value = Unset();
  uint8_t* end = const_cast<uint8_t*>(VM_ReadTypedValue(&value, source, sp));
  uint8_t* slot = end - (toBoolean ? 4 : 16);
  if (toBoolean) {
    Store<int32_t>(slot, 0);
  } else {
    PutValue(slot, Undefined());
  }
  if (IsUnsetValue(value)) {
    JS_ThrowReferenceError("could not find lhs variable on conv");
    return slot;
  }
  if (toBoolean) {
    bool truth;
    try {
      truth = JS_ToBoolean(&value);
    } catch (...) {
      RValue_Free(&value);
      throw;
    }
    RValue_Free(&value);
    Store<int32_t>(slot, truth ? 1 : 0);
    return slot;
  }
  RValue number = Unset();
  int32_t code;
  try {
    code = JS_ToNumber(&number, &value, false);
  } catch (...) {
    RValue_Free(&value);
    throw;
  }
  RValue_Free(&value);
  if (code == 0) {
    RValue result = Undefined();
    result.kind = VALUE_REAL;
    result.val = EcmaNumber(number);
    PutValue(slot, result);
  }
  RValue_Free(&number);
  if (code == 1) Runtime_Error("DoConv - could not convert expr to a number");
  return slot;
}

// The text of a number or bool as conv writes it (at most 64 bytes).
RefString* ConvText(int cls, double d, float f, int64_t l, bool truth) {
  char text[64];
  switch (cls) {
    case 0: std::snprintf(text, sizeof text, "%g", d); break;
    case 1: std::snprintf(text, sizeof text, "%g", double(f)); break;
    case 2: std::snprintf(text, sizeof text, "%d", int32_t(l)); break;
    case 3: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(l)); break;
    default: std::snprintf(text, sizeof text, "%s", truth ? "true" : "false"); break;
  }
  return RefString::CreateCopy(text);
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  if ((word >> 8) & 3) return ConvScriptRules(word, sp);
  const uint32_t source = (word >> 16) & 0xf;
  const uint32_t target = (word >> 20) & 0xf;
  // The class the source converts as: double, float, int32, int64, bool, or
  // string (a reference this handler now holds).
  enum { kD, kF, kI, kL, kB, kS, kNone } cls = kNone;
  double d = 0;
  float f = 0;
  int64_t l = 0;
  uint32_t boolWord = 0;
  RefString* text = nullptr;
  switch (source) {
    case eVMType_Double:
      cls = kD;
      d = Load<double>(sp);
      break;
    case eVMType_Float:
      cls = kF;
      f = Load<float>(sp);
      break;
    case eVMType_Int32:
      cls = kI;
      l = Load<int32_t>(sp);
      break;
    case eVMType_Int64:
      cls = kL;
      l = Load<int64_t>(sp);
      break;
    case eVMType_Bool:
      cls = kB;
      boolWord = Load<uint32_t>(sp);
      break;
    case eVMType_String:
      cls = kS;
      text = Load<RefString*>(sp);
      break;
    case eVMType_Variable: {
      const uint32_t kind = Load<uint32_t>(sp + 12);
      switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
          cls = kD;
          d = Load<double>(sp);
          break;
        case VALUE_STRING:
          cls = kS;
          text = Load<RefString*>(sp);
          break;
        case VALUE_INT32:
        case VALUE_REF:
          cls = kI;
          l = Load<int32_t>(sp);
          break;
        case VALUE_PTR:
        case VALUE_OBJECT:
        case VALUE_INT64:
          cls = kL;
          l = Load<int64_t>(sp);
          break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
          if (target == 4) {
            cls = kB;
            boolWord = Load<uint32_t>(sp);
          } else {
            VM_FatalError(exec, "DoConv :1: illegal undefined/null use");
          }
          break;
        case VALUE_ARRAY:
          VM_FatalError(exec, "DoConv :1: illegal array use");
          break;
        case VALUE_UNSET:
          VM_FatalError(exec, "DoConv :1: Could not find variable");
          return sp;
        default:
          VM_FatalError(exec, "DoConv :1: Malformed variable");
          break;
      }
      // A variable the conversion cannot read is dropped (the run stops).
      if (cls == kNone) ReleaseItem(5, sp);
      break;
    }
    default:
      break;
  }
  uint8_t* end = sp + StackItemSize(source);
  uint8_t* slot = end - StackItemSize(target);
  if (cls == kNone || target > 6) {
    // The source goes: a text it held, and a variable whose reference (a
    // struct or pointer read as an int64) no target takes.
    if (text) {
      RefString::DecRef(text);
    } else if (source == 5 && cls != kNone) {
      ReleaseItem(5, sp);
    }
    VM_FatalError(exec, "DoConv :: Execution Error");
    // The slot is written all the same: a number item, or an undefined
    // variable or null string that nothing releases.
    if (target == 5) {
      PutValue(slot, Undefined());
    } else if (target == 6) {
      Store<RefString*>(slot, nullptr);
    }
    return slot;
  }
  if (cls == kS) {
    // A variable or item takes the reference as it is; a number or bool is
    // parsed from the text (failures reported, the parser's value kept) and
    // the reference dropped.
    if (target == 5) {
      RValue value = Undefined();
      if (text) {
        value.kind = VALUE_STRING;
        value.pRefString = text;
      }
      PutValue(slot, value);
      return slot;
    }
    if (target == 6) {
      Store<RefString*>(slot, text);
      return slot;
    }
    const char* chars = TextOf(text);
    bool failed = false;
    // The slot holds plain bytes before anything can unwind.
    std::memset(slot, 0, size_t(StackItemSize(target)));
    try {
      switch (target) {
        case eVMType_Double: Store<double>(slot, String_ToReal(chars, true, &failed)); break;
        case eVMType_Float: Store<float>(slot, float(String_ToReal(chars, true, &failed))); break;
        case eVMType_Int32: Store<int32_t>(slot, int32_t(String_ToInt64(chars, true, &failed))); break;
        case eVMType_Int64: Store<int64_t>(slot, String_ToInt64(chars, true, &failed)); break;
        default: Store<int32_t>(slot, String_ToBool(chars, true, &failed) ? 1 : 0); break;
      }
    } catch (...) {
      if (text) RefString::DecRef(text);
      throw;
    }
    if (text) RefString::DecRef(text);
    return slot;
  }
  // The source as a double, as the row's integer and as the row's truth.
  double asDouble = 0;
  bool truth = false;
  switch (cls) {
    case kD:
      asDouble = d;
      truth = d > 0.5;
      break;
    case kF:
      asDouble = double(f);
      truth = f > 0.5f;
      break;
    case kI:
    case kL:
      asDouble = double(l);
      truth = l > 0;
      break;
    case kB:
      asDouble = boolWord ? 1.0 : 0.0;
      truth = boolWord != 0;
      break;
    default:
      break;
  }
  const bool fromReal = cls == kD || cls == kF;
  const int64_t asInt64 = fromReal ? Trunc64(asDouble) : (cls == kB ? int64_t(truth) : l);
  const int32_t asInt32 = fromReal ? Trunc32(asDouble) : int32_t(asInt64);
  switch (target) {
    case eVMType_Double:
      Store<double>(slot, asDouble);
      break;
    case eVMType_Float:
      Store<float>(slot, cls == kF ? f : float(asDouble));
      break;
    case eVMType_Int32:
      Store<int32_t>(slot, asInt32);
      break;
    case eVMType_Int64:
      Store<int64_t>(slot, asInt64);
      break;
    case eVMType_Bool:
      Store<int32_t>(slot, truth ? 1 : 0);
      break;
    case eVMType_Variable:
      if (cls == kL) {
        Store<int64_t>(slot, l);
        Store<uint32_t>(slot + 12, VALUE_INT64);
      } else if (cls == kB) {
        Store<double>(slot, truth ? 1.0 : 0.0);
        Store<uint32_t>(slot + 12, VALUE_BOOL);
      } else {
        Store<double>(slot, asDouble);
        Store<uint32_t>(slot + 12, VALUE_REAL);
      }
      break;
    case eVMType_String:
      Store<RefString*>(slot, ConvText(int(cls), d, f, l, truth));
      break;
  }
  return slot;
}

uint8_t* DoConvIntToVarFast(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
  const double value = Load<int32_t>(sp);
  Store<uint32_t>(sp, VALUE_REAL);
  Store<double>(sp - 12, value);
  return sp - 12;
}

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kMul, kMulNames, word, sp, exec); }
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kDiv, kDivNames, word, sp, exec); }
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kRem, kRemNames, word, sp, exec); }
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kMod, kModNames, word, sp, exec); }
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kAdd, kAddNames, word, sp, exec); }
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kSub, kSubNames, word, sp, exec); }


namespace VM_Exec_cpp {
namespace {

enum BitOp { kAnd, kOr, kXor, kShl, kShr };

// Texts in the order pointer, undefined, array, malformed.
#define VM_BIT_NAMES(NAME, RIGHT)                                                                          \
  {{NAME RIGHT "illegal pointer use", NAME RIGHT "undefined value", NAME RIGHT "illegal array use",        \
    NAME RIGHT "Malformed variable"},                                                                     \
   {NAME " :2: illegal pointer use", NAME " :2: undefined value", NAME " :2: illegal array use",          \
    NAME " :2: Malformed variable"},                                                                      \
   NAME " :: Execution Error",                                                                            \
   nullptr}
const ArithNames kBitNames[] = {VM_BIT_NAMES("DoAnd", " :1: "), VM_BIT_NAMES("DoOr", " :1: "),
                                VM_BIT_NAMES("DoXor", " :1: "), VM_BIT_NAMES("DoShl", " :: "),
                                VM_BIT_NAMES("DoShr", " :1: ")};
#undef VM_BIT_NAMES

int64_t Combine(BitOp op, int64_t a, int64_t b) {
  return op == kAnd ? (a & b) : op == kOr ? (a | b) : (a ^ b);
}

// L op R under the engine rules; false for a pair without an operation.
bool ComputeBitwise(BitOp op, bool unsignedShift, const Operand& L, const Operand& R, Operand* out) {
  const auto T = [](const Operand& o) { return Trunc64(o.d); };
  if (op == kShl || op == kShr) {
    if (L.cls == kBool || L.cls == kBad || R.cls == kBool || R.cls == kBad) return false;
    const int64_t count = R.cls == kDouble ? T(R) : R.AsInt64();
    auto shift64 = [&](int64_t v) {
      const int n = int(count & 63);
      if (op == kShl) return int64_t(uint64_t(v) << n);
      const int64_t r = v >> n;
      return unsignedShift ? (r & INT64_MAX) : r;
    };
    auto shift32 = [&](int32_t v) {
      const int n = int(count & 31);
      if (op == kShl) return int32_t(uint32_t(v) << n);
      const int32_t r = v >> n;
      return unsignedShift ? (r & INT32_MAX) : r;
    };
    if (L.cls == kDouble) {
      out->cls = kDouble;
      out->d = double(shift64(T(L)));
    } else if (L.cls == kInt32 && R.cls == kDouble) {
      out->cls = kDouble;
      out->d = double(shift32(L.i));
    } else if (L.cls == kInt32 && R.cls == kInt32) {
      out->cls = kInt32;
      out->i = shift32(L.i);
    } else if (L.cls == kInt32) {
      out->cls = kInt64;
      out->l = shift64(L.i);
    } else if (R.cls == kDouble) {
      out->cls = kDouble;
      out->d = double(shift64(L.l));
    } else {
      out->cls = kInt64;
      out->l = shift64(L.l);
    }
    return true;
  }
  if (L.cls == kBad || R.cls == kBad) return false;
  if (L.cls == kBool || R.cls == kBool) {
    if (L.cls == kBool && R.cls == kBool) {
      const bool a = L.i != 0, b = R.i != 0;
      out->cls = kBool;
      out->i = op == kAnd ? (a && b) : op == kOr ? (a || b) : (a != b);
      return true;
    }
    // Only and and or combine a double with a bool.
    if (op == kXor || (L.cls != kDouble && R.cls != kDouble)) return false;
    out->cls = kDouble;
    if (op == kAnd) {
      out->d = double(L.cls == kBool ? (int64_t(L.i) & T(R)) : (T(L) & int64_t(R.i)));
    } else {
      out->d = double(L.cls == kBool ? (int64_t(L.i == 1) | T(R)) : (T(L) | int64_t(R.i == 1)));
    }
    return true;
  }
  const int64_t a = L.cls == kDouble ? T(L) : L.AsInt64();
  const int64_t b = R.cls == kDouble ? T(R) : R.AsInt64();
  if (L.cls == kDouble || R.cls == kDouble) {
    out->cls = kDouble;
    out->d = double(Combine(op, a, b));
  } else if (L.cls == kInt32 && R.cls == kInt32) {
    out->cls = kInt32;
    out->i = int32_t(Combine(op, a, b));
  } else {
    out->cls = kInt64;
    out->l = Combine(op, a, b);
  }
  return true;
}

// A string operand of and, or, xor, shl or shr (a string item, or a
// variable holding one).
Operand ParseBitwiseString(BitOp op, uint32_t type, uint8_t* p, VMExec* exec) {
  static const char* const kCannot[] = {"DoAnd :: Execution Engine - Cannot operate on string type",
                                        "DoOr :: Execution Engine - Cannot operate on string type",
                                        "DoXor :: Execution Engine - Cannot operate on string type",
                                        "DoShl :: Execution Engine - Cannot operate on string type",
                                        "DoShr :: Execution Engine - Cannot operate on string type"};
  return ParseStringAsNumber(type, p, kCannot[op], exec);
}

// and, or, xor, shl and shr under the engine rules (the operands are
// released by the caller when a report raises).
uint8_t* BitwiseEngine(BitOp op, uint32_t word, uint8_t* sp, VMExec* exec) {
  const ArithNames& names = kBitNames[op];
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  // The right operand is read (and a text parsed) before the left.
  const Operand R = IsStringOperand(t1, sp) ? ParseBitwiseString(op, t1, sp, exec) : ReadOperand(t1, sp, names.first, exec);
  uint8_t* const leftAt = sp + StackItemSize(t1);
  const Operand L =
      IsStringOperand(t2, leftAt) ? ParseBitwiseString(op, t2, leftAt, exec) : ReadOperand(t2, leftAt, names.second, exec);
  uint8_t* end = leftAt + StackItemSize(t2);
  // The slot by the types as the instruction carries them, a string item
  // counting as the double it is parsed into (also when it failed to parse:
  // the run stops then, and the stack keeps the layout the code was checked
  // for).
  const int32_t slotSize = VM_BitwiseResultSize((word >> 24) & 0x1f, t2, t1);
  Operand result;
  if (!ComputeBitwise(op, (word & 0x8000) != 0, L, R, &result)) {
    // A variable that is no number may hold a reference: released before
    // the report (which may raise an exception).
    ReleaseItem(t1, sp);
    ReleaseItem(t2, leftAt);
    VM_FatalError(exec, "%s", names.executionError);
    result.cls = kBad;
  }
  if (slotSize == 0) return end;
  uint8_t* slot = end - slotSize;
  if (slotSize == 16) {
    // A failed operation leaves a number whose payload is zero.
    Store<uint32_t>(slot + 12, result.cls == kInt32 ? VALUE_INT32 : result.cls == kInt64 ? VALUE_INT64 : VALUE_REAL);
    Store<int64_t>(slot, 0);
  } else if (result.cls == kBad) {
    std::memset(slot, 0, size_t(slotSize));
  }
  switch (result.cls) {
    case kDouble:
      Store<double>(slot, result.d);
      break;
    case kInt32:
    case kBool:
      Store<int32_t>(slot, result.i);
      break;
    case kInt64:
      Store<int64_t>(slot, result.l);
      break;
    case kBad:
      break;
  }
  return slot;
}

// and, or, xor, shl and shr under the script-language rules: both operands
// decoded as values, converted to 32-bit integers, and the result pushed as
// a number variable. Where nothing can be pushed (an unset operand, a failed
// conversion) an undefined variable still takes the slot, so that what
// follows finds the stack as the code was checked for.
uint8_t* BitwiseScript(BitOp op, uint32_t word, uint8_t* sp) {
  struct Texts {
    const char* before;
    const char* after;
    const char* left;
    const char* right;
  };
  static const Texts kTexts[] = {
      {"could not find variable before '&'", "could not find variable after '&'",
       "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"},
      {"could not find variable before '|'", "could not find variable after '|'",
       "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
      {"could not find variable before '^'", "could not find variable after '^'",
       "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
      {"could not find variable before '<<'", "could not find variable after '<<'",
       "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"},
      {"could not find variable before '>>'", "could not find variable after '>>'",
       "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"},
  };
  const Texts& texts = kTexts[op];
  const bool unsignedShift = op == kShr && (word & 0x8000) != 0;
  RValue right = Unset(), left = Unset();
  const uint8_t* afterRight = VM_ReadTypedValue(&right, (word >> 16) & 0xf, sp);
  uint8_t* end = const_cast<uint8_t*>(VM_ReadTypedValue(&left, (word >> 20) & 0xf, afterRight));
  uint8_t* slot = end - 16;
  // The slot is written before anything can unwind: no operand bytes that
  // look like live references stay behind.
  PutValue(slot, Undefined());
  RValue ln = Unset(), rn = Unset();
  struct Release {
    RValue* values[4];
    ~Release() {
      for (RValue* v : values) RValue_Free(v);
    }
  } release{{&ln, &rn, &left, &right}};
  if (IsUnsetValue(left) || IsUnsetValue(right)) {
    JS_ThrowReferenceError(IsUnsetValue(left) ? texts.before : texts.after);
    return slot;
  }
  const bool ok =
      EcmaConvert(unsignedShift ? JS_ToUint32(&ln, &left) : JS_ToInt32(&ln, &left),
                  unsignedShift ? "DoShr - could not convert lhs expr to an unsigned number" : texts.left) &&
      EcmaConvert(op == kShr ? JS_ToUint32(&rn, &right) : JS_ToInt32(&rn, &right),
                  op == kShr ? "DoShr - could not convert rhs expr to an unsigned number" : texts.right);
  if (!ok) return slot;
  // Both hold 32-bit integers as numbers (the left one unsigned for >>>).
  const double lv = EcmaNumber(ln), rv = EcmaNumber(rn);
  const uint32_t l = uint32_t(int64_t(lv)), r = uint32_t(int64_t(rv));
  double value = 0;
  switch (op) {
    case kAnd: value = double(int32_t(l & r)); break;
    case kOr: value = double(int32_t(l | r)); break;
    case kXor: value = double(int32_t(l ^ r)); break;
    case kShl: value = double(int32_t(l << (r & 31))); break;
    case kShr:
      value = unsignedShift ? double(l >> (r & 31)) : double(int32_t(l) >> (r & 31));
      break;
  }
  RValue result = Undefined();
  result.kind = VALUE_REAL;
  result.val = value;
  PutValue(slot, result);
  return slot;  // `release` frees the operands and conversions
}

uint8_t* Bitwise(BitOp op, uint32_t word, uint8_t* sp, VMExec* exec) {
  if ((word >> 8) & 0xf) return BitwiseScript(op, word, sp);
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  return ReleasingOperandsOnRaise(t1, t2, sp, [&] { return BitwiseEngine(op, word, sp, exec); });
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Bitwise(kAnd, word, sp, exec); }
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Bitwise(kOr, word, sp, exec); }
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Bitwise(kXor, word, sp, exec); }
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Bitwise(kShl, word, sp, exec); }
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Bitwise(kShr, word, sp, exec); }

namespace VM_Exec_cpp {
namespace {

// The text of a string operand of neg or not (a string item or a variable
// holding one) parsed into a double, the reference released; a text that
// does not parse is reported, and the handler goes on with what the parser
// left (0 when nothing was read).
double ParseUnaryString(uint32_t type, uint8_t* p, const char* cannot, VMExec* exec) {
  const char* text = TextOf(OperandString(type, p));
  double parsed = 0;
  try {
    if (!String_ParseNumber(text, &parsed)) {
      Runtime_Error("unable to convert string \"%s\" to float", text);
      VM_FatalError(exec, "%s", cannot);
    }
  } catch (...) {
    ReleaseItem(type, p);
    throw;
  }
  ReleaseItem(type, p);
  return parsed;
}

// A string operand of neg or not becomes a number variable holding `value`
// of its text: in place for a variable, and for a string item in a 16-byte
// variable over it (the stack grows by 8 bytes).
uint8_t* UnaryOnString(uint32_t type, uint8_t* sp, double (*apply)(double), const char* cannot, VMExec* exec) {
  const double value = apply(ParseUnaryString(type, sp, cannot, exec));
  uint8_t* slot = type == eVMType_String ? sp - 8 : sp;
  Store<double>(slot, value);
  if (type == eVMType_String) Store<uint32_t>(slot + 8, 0);
  Store<uint32_t>(slot + 12, VALUE_REAL);
  return slot;
}

double NegateBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits ^= uint64_t(1) << 63;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
double ComplementTruncated(double d) { return double(~Trunc64(d)); }

// neg (mode 1: unary minus, 2: unary plus) and not (mode 1: logical, 2:
// bitwise) under the script-language rules: the operand decoded as a value,
// and a number variable (a bool item for the logical not) pushed in its
// place. Where nothing can be pushed (an unset operand, a failed conversion)
// an undefined variable (false) still takes the slot, so that what follows
// finds the stack as the code was checked for.
uint8_t* UnaryScript(bool neg, uint32_t mode, uint32_t word, uint8_t* sp) {
  RValue value = Unset();
  uint8_t* end = const_cast<uint8_t*>(VM_ReadTypedValue(&value, (word >> 16) & 0xf, sp));
  const bool logical = !neg && mode == 1;
  uint8_t* slot = end - (logical ? 4 : 16);
  if (logical) {
    Store<int32_t>(slot, 0);
  } else {
    PutValue(slot, Undefined());
  }
  RValue number = Unset();
  struct Release {
    RValue* values[2];
    ~Release() {
      for (RValue* v : values) RValue_Free(v);
    }
  } release{{&number, &value}};
  if (IsUnsetValue(value)) {
    JS_ThrowReferenceError(neg ? (mode == 1 ? "could not find lhs variable in unary-" : "could not find lhs variable in unary - #2")
                               : (mode == 1 ? "could not find lhs variable in logical not"
                                            : "could not find lhs variable in binary not"));
    return slot;
  }
  if (logical) {
    Store<int32_t>(slot, JS_ToBoolean(&value) ? 0 : 1);
    return slot;
  }
  double result = 0;
  if (neg) {
    if (!EcmaConvert(JS_ToNumber(&number, &value, false), "Unary - could not convert expr to a number")) return slot;
    result = EcmaNumber(number);
    if (mode == 1) result = std::isnan(result) ? EcmaNaN() : -result;
  } else {
    if (!EcmaConvert(JS_ToInt32(&number, &value), "Unary ~ could not convert expr to a number")) return slot;
    result = double(~int32_t(int64_t(EcmaNumber(number))));
  }
  RValue out = Undefined();
  out.kind = VALUE_REAL;
  out.val = result;
  PutValue(slot, out);
  return slot;
}

}  // namespace
}  // namespace VM_Exec_cpp

// neg: the top operand rewritten in place.
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const uint32_t mode = (word >> 8) & 0xf;
  if (mode == 1 || mode == 2) return UnaryScript(true, mode, word, sp);
  constexpr const char* kCannot = "DoNeg :: Execution Engine - Cannot operate on string type";
  // A variable that cannot be negated is released first (the report may
  // raise an exception) and left undefined.
  auto Fail = [&](const char* text) {
    ReleaseItem(5, sp);
    VM_FatalError(exec, "%s", text);
  };
  switch ((word >> 16) & 0xf) {
    case eVMType_Double:
      Store<uint64_t>(sp, Load<uint64_t>(sp) ^ (uint64_t(1) << 63));
      break;
    case eVMType_Int64:
      Store<int64_t>(sp, int64_t(0 - Load<uint64_t>(sp)));
      break;
    case eVMType_Float:
      Store<uint32_t>(sp, Load<uint32_t>(sp) ^ 0x80000000u);
      break;
    case eVMType_Int32:
    case eVMType_Bool:
      Store<int32_t>(sp, int32_t(0u - Load<uint32_t>(sp)));
      break;
    case eVMType_String:
      return UnaryOnString(6, sp, NegateBits, kCannot, exec);
    case eVMType_Variable:
      switch (Load<uint32_t>(sp + 12)) {
        case VALUE_REAL:
        case VALUE_BOOL:
          Store<uint64_t>(sp, Load<uint64_t>(sp) ^ (uint64_t(1) << 63));
          break;
        case VALUE_INT32:
          Store<int32_t>(sp, int32_t(0u - Load<uint32_t>(sp)));
          break;
        case VALUE_INT64:
          Store<int64_t>(sp, int64_t(0 - Load<uint64_t>(sp)));
          break;
        case VALUE_STRING:
          return UnaryOnString(5, sp, NegateBits, kCannot, exec);
        case VALUE_ARRAY:
          Fail("DoNeg :1: illegal array use");
          break;
        case VALUE_PTR:
          Fail("DoNeg :1: illegal pointer use");
          break;
        case VALUE_UNDEFINED:
          Fail("DoNeg :1: undefined value");
          break;
        case VALUE_REF:
          Fail("DoNeg :1: illegal reference use");
          break;
        default:
          Fail("DoNeg :1: Malformed variable");
          break;
      }
      break;
    default:
      break;  // no operand
  }
  return sp;
}

// not: bitwise complement of integers (reals truncated first), logical not of bools.
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const uint32_t mode = (word >> 8) & 0xf;
  if (mode == 1 || mode == 2) return UnaryScript(false, mode, word, sp);
  constexpr const char* kCannot = "DoNot :: Execution Engine - Cannot operate on string type";
  // As in neg: a variable that cannot be complemented is released first.
  auto Fail = [&](const char* text) {
    ReleaseItem(5, sp);
    VM_FatalError(exec, "%s", text);
  };
  switch ((word >> 16) & 0xf) {
    case eVMType_Double:
      Store<double>(sp, double(~Trunc64(Load<double>(sp))));
      break;
    case eVMType_Float:
      Store<float>(sp, float(~Trunc32(double(Load<float>(sp)))));
      break;
    case eVMType_Int32:
      Store<int32_t>(sp, ~Load<int32_t>(sp));
      break;
    case eVMType_Int64:
      Store<int64_t>(sp, ~Load<int64_t>(sp));
      break;
    case eVMType_Bool:
      Store<int32_t>(sp, Load<int32_t>(sp) == 0 ? 1 : 0);
      break;
    case eVMType_String:
      return UnaryOnString(6, sp, ComplementTruncated, kCannot, exec);
    case eVMType_Variable:
      switch (Load<uint32_t>(sp + 12)) {
        case VALUE_REAL:
        case VALUE_BOOL:
          Store<double>(sp, double(~Trunc64(Load<double>(sp))));
          break;
        case VALUE_INT32:
          Store<int32_t>(sp, ~Load<int32_t>(sp));
          break;
        case VALUE_INT64:
          Store<int64_t>(sp, ~Load<int64_t>(sp));
          break;
        case VALUE_STRING:
          return UnaryOnString(5, sp, ComplementTruncated, kCannot, exec);
        case VALUE_ARRAY:
          Fail("DoNot :: illegal array use");
          break;
        default:
          Fail("DoNot :: Malformed variable");
          break;
      }
      break;
    default:
      break;
  }
  return sp;
}

namespace VM_Exec_cpp {
namespace {

// Comparison kinds 7-15: the object model's <, >, <=, >=, in, ==, !=, ===
// and !==. Both operands are decoded as values; a failed comparison (an
// unset operand, a failed conversion) leaves false in the result slot.
bool CompareValues(uint32_t test, RValue* left, RValue* right) {
  if (test == 11) {
    if (IsUnsetValue(*left) || IsUnsetValue(*right)) {
      JS_ThrowReferenceError(IsUnsetValue(*left) ? "could not find variable before 'in'"
                                                 : "could not find variable after 'in'");
      return false;
    }
    if (RValue_GetKind(right) != VALUE_OBJECT || !right->pObj) {
      Runtime_Error("right-hand side of in operator must be an object");
      return false;
    }
    RValue key = Unset();
    const int32_t code = JS_ToString(&key, left);
    if (code != 0) {
      if (code == 1) Runtime_Error("could not convert left-hand side of in operator to a string");
      RValue_Free(&key);
      return false;
    }
    RValue found = Undefined();
    const char* name = RValue_GetKind(&key) == VALUE_STRING ? TextOf(key.pRefString) : "";
    const bool present = (JS_GetProperty(right->pObj, &found, name) & KIND_MASK) != VALUE_UNSET;
    RValue_Free(&key);
    return present;
  }
  if (test <= 10) {
    if (IsUnsetValue(*left) || IsUnsetValue(*right)) {
      JS_ThrowReferenceError("could not find lhs variable on assignment");
      return false;
    }
    RValue outcome = Undefined();
    const bool leftFirst = test == 7 || test == 10;
    if (leftFirst) {
      JS_LessThan(&outcome, left, right, true);
    } else {
      JS_LessThan(&outcome, right, left, false);
    }
    // An undefined outcome (a NaN took part) is false for every kind.
    if (RValue_GetKind(&outcome) != VALUE_BOOL) return false;
    const bool less = outcome.val != 0;
    return (test == 7 || test == 8) ? less : !less;
  }
  if (IsUnsetValue(*left) || IsUnsetValue(*right)) {
    const bool strict = test >= 14;
    JS_ThrowReferenceError(IsUnsetValue(*left)
                               ? (strict ? "could not find variable before '==='/'!=='" : "could not find variable before comparison")
                               : (strict ? "could not find variable after '==='/'!=='" : "could not find variable after comparison"));
    return false;
  }
  if (test <= 13) {
    double equal = 0;
    JS_AbstractEquals(&equal, left, right);
    return (equal != 0) == (test == 12);
  }
  return JS_StrictEquals(left, right) == (test == 14);
}

uint8_t* DoSetValues(uint32_t test, uint32_t t1, uint32_t t2, uint8_t* sp) {
  RValue right = Unset(), left = Unset();
  const uint8_t* afterRight = VM_ReadTypedValue(&right, t1, sp);
  uint8_t* end = const_cast<uint8_t*>(VM_ReadTypedValue(&left, t2, afterRight));
  // The operands now live in left and right: the slot holds false until the
  // comparison is known, so an unwinding error leaves no stale references.
  if (end > sp) std::memset(sp, 0, size_t(end - sp));
  struct Release {
    RValue* a;
    RValue* b;
    ~Release() {
      RValue_Free(a);
      RValue_Free(b);
    }
  };
  bool result = false;
  {
    Release release{&left, &right};
    result = CompareValues(test, &left, &right);
  }
  Store<int32_t>(end - 4, result ? 1 : 0);
  return end - 4;
}

}  // namespace
}  // namespace VM_Exec_cpp

namespace VM_Exec_cpp {
namespace {

// A comparison operand reduced to its code: 0 double, 1 float, 2 int32,
// 3 int64, 4 bool, 6 string, 10 identity (pointer, struct, array),
// 15 undefined, 5 malformed.
struct CompareOperand {
  uint32_t code = 5;
  double d = 0;
  int64_t l = 0;
  bool array = false;
  const RefString* string = nullptr;  // code 6 (null: no record)
};

// A string side of a typed comparison converted to the other side's code:
// false when the conversion failed (reported for the ordering tests only).
bool ConvertCompareString(const CompareOperand& side, uint32_t to, bool report, CompareOperand* out) {
  const char* text = side.string ? side.string->Text() : nullptr;
  if (!text) text = "";
  bool failed = false;
  out->code = to;
  switch (to) {
    case eVMType_Int32:
    case eVMType_Int64:
      out->l = String_ToInt64(text, report, &failed);
      break;
    case eVMType_Bool:
      out->l = String_ToBool(text, report, &failed) ? 1 : 0;
      break;
    default: {  // 0 and 1: a double
      double parsed = 0;
      if (!String_ParseNumber(text, &parsed)) {
        failed = true;
        parsed = 0;
        if (report) Runtime_Error("unable to convert string \"%s\" to float", text);
      }
      out->d = parsed;
      break;
    }
  }
  return !failed;
}

// Pair 66: unsigned bytes up to the first difference; a null record or text
// is empty, except that null against a non-empty text orders after it.
int32_t CompareTexts(const RefString* a, const RefString* b) {
  const char* x = a ? a->Text() : nullptr;
  const char* y = b ? b->Text() : nullptr;
  if (!x || !y) {
    const char* other = x ? x : y;
    if (!other || !*other) return 0;
    return 1;
  }
  const int c = std::strcmp(x, y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

CompareOperand ReadCompareOperand(uint32_t type, const uint8_t* p, const char* malformedText, VMExec* exec) {
  CompareOperand o;
  o.code = type;
  switch (type) {
    case eVMType_Double:
      o.d = Load<double>(p);
      break;
    case eVMType_Float:
      o.d = Load<float>(p);
      break;
    case eVMType_Int32:
    case eVMType_Bool:
      o.l = Load<int32_t>(p);
      break;
    case eVMType_Int64:
      o.l = Load<int64_t>(p);
      break;
    case eVMType_Variable: {
      const uint32_t kind = Load<uint32_t>(p + 12);
      switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
          o.code = 0;
          o.d = Load<double>(p);
          break;
        case VALUE_INT32:
        case VALUE_REF:
          o.code = 2;
          o.l = Load<int32_t>(p);
          break;
        case VALUE_INT64:
          o.code = 3;
          o.l = Load<int64_t>(p);
          break;
        case VALUE_ARRAY:
          o.array = true;
          [[fallthrough]];
        case VALUE_PTR:
        case VALUE_OBJECT:
          o.code = 10;
          o.l = Load<int64_t>(p);
          break;
        case VALUE_UNDEFINED:
          o.code = 15;
          o.l = Load<int32_t>(p);
          break;
        case VALUE_STRING:
          o.code = 6;
          o.string = Load<const RefString*>(p);
          break;
        default:
          o.code = 5;
          VM_FatalError(exec, "%s", malformedText);
          break;
      }
      break;
    }
    case eVMType_String:
      o.string = Load<const RefString*>(p);
      break;
    default:
      break;
  }
  return o;
}

}  // namespace
}  // namespace VM_Exec_cpp

namespace VM_Exec_cpp {
namespace {
uint8_t* CompareTyped(uint32_t test, uint32_t t1, uint32_t t2, uint8_t* sp, VMExec* exec);
}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  const uint32_t test = (word >> 8) & 0xf;
  if (test >= 7) return DoSetValues(test, t1, t2, sp);
  return ReleasingOperandsOnRaise(t1, t2, sp, [&] { return CompareTyped(test, t1, t2, sp, exec); });
}

namespace VM_Exec_cpp {
namespace {

// Comparison kinds 0-6 on typed operands (released by the caller when a
// report raises).
uint8_t* CompareTyped(uint32_t test, uint32_t t1, uint32_t t2, uint8_t* sp, VMExec* exec) {
  const CompareOperand R = ReadCompareOperand(t1, sp, "DoSet :1: Malformed variable", exec);
  const CompareOperand L = ReadCompareOperand(t2, sp + StackItemSize(t1), "DoSet :2: Malformed variable", exec);
  uint8_t* end = sp + StackItemSize(t1) + StackItemSize(t2);
  const bool ordering = test == 1 || test == 2 || test == 5 || test == 6;
  bool result = false;
  if ((L.array && !(R.array || R.code == 15 || !ordering)) ||
      (R.array && ordering && !(L.array || L.code == 15))) {
    VM_FatalError(exec, "illegal array use");
  } else if (test != 0) {
    const double e = g_MathEpsilon;
    uint32_t pair = (L.code << 4) | R.code;
    CompareOperand left = L, right = R;
    bool decided = false;
    if (pair != 0x66 && (L.code == 6 || R.code == 6)) {
      // A string against a number: the text converted to the number's kind.
      const uint32_t to = L.code == 6 ? R.code : L.code;
      if (to <= 4) {
        const bool converted = L.code == 6 ? ConvertCompareString(L, to, ordering, &left)
                                           : ConvertCompareString(R, to, ordering, &right);
        if (!converted && !ordering) {
          // Equality tests take a failed conversion as unequal.
          result = test == 4;
          decided = true;
        }
        if (to == 1) {
          // Float against text: the float widened, pair 00.
          left.code = right.code = 0;
        } else if (to == 4) {
          // Bool against text: a 32-bit difference, pair 22.
          left.code = right.code = 2;
          left.l = int32_t(left.l);
          right.l = int32_t(right.l);
        }
        pair = (left.code << 4) | right.code;
      }
    }
    bool numeric = true;
    bool compared = true;
    double d = 0;
    int64_t c = 0;
    switch (pair) {
      case 0x00:
        d = left.d - right.d;
        if (std::isnan(d)) {
          if (std::isinf(left.d) && std::isinf(right.d)) {
            d = 0;
          } else if (std::isnan(left.d) && std::isnan(right.d)) {
            d = 2 * e;
          }
        }
        break;
      case 0x02:
      case 0x03:
        d = left.d - double(right.l);
        break;
      case 0x20:
      case 0x30:
        d = double(left.l) - right.d;
        break;
      case 0x04:
      case 0x40:
        d = (pair == 0x04 ? left.d - double(right.l) : double(left.l) - right.d);
        if (std::isnan(d)) d = 2 * e;
        break;
      case 0x22:
      case 0x24:
      case 0x42:
      case 0x44:
      case 0x23:
      case 0x32:
      case 0x33:
      case 0x34:
      case 0x43:
        d = double(int64_t(uint64_t(left.l) - uint64_t(right.l)));
        break;
      case 0x66:
        numeric = false;
        c = CompareTexts(left.string, right.string);
        break;
      case 0xaa:
        numeric = false;
        c = int64_t(uint64_t(left.l) - uint64_t(right.l));
        break;
      case 0xff:
        d = double(int64_t(int32_t(left.l)) - int64_t(int32_t(right.l)));
        break;
      default:
        compared = false;
        break;
    }
    if (decided) {
      // set by the failed conversion
    } else if (!compared) {
      result = test == 4;
    } else if (!numeric) {
      switch (test) {
        case eVMCmp_Less: result = c < 0; break;
        case eVMCmp_LessEqual: result = c <= 0; break;
        case eVMCmp_Equal: result = c == 0; break;
        case eVMCmp_NotEqual: result = c != 0; break;
        case eVMCmp_GreaterEqual: result = c >= 0; break;
        case eVMCmp_Greater: result = c > 0; break;
      }
    } else {
      switch (test) {
        case eVMCmp_Less: result = d < -e; break;
        case eVMCmp_LessEqual: result = d <= e; break;
        case eVMCmp_Equal: result = d >= -e && d <= e; break;
        case eVMCmp_NotEqual: result = d < -e || d > e; break;
        case eVMCmp_GreaterEqual: result = d >= -e; break;
        case eVMCmp_Greater: result = d > e; break;
      }
    }
  }
  // Kind 0 tests nothing: false, like every failed comparison.
  ReleaseItem(t1, sp);
  ReleaseItem(t2, sp + StackItemSize(t1));
  Store<int32_t>(end - 4, result ? 1 : 0);
  return end - 4;
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoB(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  VM_CountBranch(exec);
  Jump(exec, word);
  return sp;
}

uint8_t* DoBT(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  VM_CountBranch(exec);
  if (Load<int32_t>(sp) != 0) Jump(exec, word);
  return sp + 4;
}

uint8_t* DoBF(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  VM_CountBranch(exec);
  if (Load<int32_t>(sp) == 0) Jump(exec, word);
  return sp + 4;
}

namespace VM_Exec_cpp {
namespace {

uint8_t* StackTop(VMExec* exec) { return exec->pStack + exec->stackSize; }

// Try records of interpreted code: the run that entered each one. A record
// is stamped with the run's positions (distances from the stack block's top)
// when the try-hook built-in pushes it from bytecode.
struct TryOwner {
  VMExec* exec;
  int32_t containerDepth;
  VMBuffer* buffer;           // the code the block was entered in
  int32_t afterHook;          // the offset after the hook's call there
};
std::unordered_map<const TryRecord*, TryOwner>& TryOwners() {
  static auto* owners = new std::unordered_map<const TryRecord*, TryOwner>();
  return *owners;
}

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
PendingUnwind s_unwind;

bool InChain(const VMExec* exec) {
  for (const VMExec* run = g_pCurrentVMExec; run; run = run->pPrevious) {
    if (run == exec) return true;
  }
  return false;
}

// Releases what the items of a frame's operand stack hold, laid out as
// `cells` from the frame header down, from cell `from` on (the deeper ones
// stay). A with statement's record shows its size at its deep end: saved
// self, saved other, then 0 (a single record), 1 (a pair) or its list (a
// list record, whose list is freed).
void ReleaseCells(uint8_t* frame, const std::vector<uint8_t>& cells, size_t from) {
  uint8_t* p = frame;  // just above the next item
  for (size_t i = 0; i < cells.size();) {
    switch (cells[i]) {
      case kVMCellValue:
        p -= 16;
        if (i >= from) {
          ReleaseItem(5, p);
          PutValue(p, Undefined());
        }
        i += 4;
        break;
      case kVMCellString:
        p -= 8;
        if (i >= from) {
          ReleaseItem(6, p);
          Store<RefString*>(p, nullptr);
        }
        i += 2;
        break;
      case kVMCellWith: {
        const int64_t third = Load<int64_t>(p - 24);
        const int32_t size = third == 0 ? 24 : third == 1 ? 32 : 40;
        if (i >= from && size == 40) Mem_Release(Load<void*>(p - 24));
        p -= size;
        i += 6;
        break;
      }
      default:
        p -= 4;
        i += 1;
        break;
    }
  }
}

// Where a frame stands: the instruction at `offset` (the innermost frame's,
// which failed or threw), or the call that ends at `offset` (a caller's).
struct FramePoint {
  int32_t offset;
  bool endingAt;
};

// Releases the operand stack of the innermost frame, standing at `point`,
// from cell `from` on: the items beneath what its instruction reaches (that
// instruction releases its own when it fails).
void ReleaseFrameOperands(VMExec* exec, FramePoint point, size_t from) {
  if (!exec->pBuffer || !exec->pFrame) return;
  std::vector<uint8_t> cells;
  if (exec->pBuffer->CellsBeneath(point.offset, point.endingAt, &cells)) ReleaseCells(exec->pFrame, cells, from);
}

// Leaves the frames above `target` (null: every called frame), releasing
// their operand stacks and arguments; where the frame left on top stands.
FramePoint LeaveFramesReleasing(VMExec* exec, const uint8_t* target) {
  FramePoint point{exec->currentOffset, false};
  while (exec->pFrame && exec->pFrame != target) {
    const auto* header = reinterpret_cast<const VMFrame*>(exec->pFrame);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) break;
    ReleaseFrameOperands(exec, point, 0);
    VM_ExitFrame(exec->pFrame, exec);
    point = FramePoint{exec->pc, true};
  }
  return point;
}

// The cells beneath the reach of the frame at `frame` in `exec`, found by
// walking from the innermost frame; false when the frame is not there.
bool CellsOfFrame(VMExec* exec, const uint8_t* frame, std::vector<uint8_t>* cells) {
  uint8_t* const top = exec->pStack + exec->stackSize;
  const uint8_t* at = exec->pFrame;
  VMBuffer* buffer = exec->pBuffer;
  FramePoint point{exec->currentOffset, false};
  while (at && at != frame) {
    const auto* header = reinterpret_cast<const VMFrame*>(at);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) return false;
    buffer = header->callerBuffer;
    point = FramePoint{int32_t(header->callerPC), true};
    at = header->callerFramePos == 0xffffffffu ? nullptr : top - header->callerFramePos;
  }
  return at && buffer && buffer->CellsBeneath(point.offset, point.endingAt, cells);
}

// The runtime's unwinder asks whether a run can resume at `record`.
bool ResumeAtRecord(const TryRecord* record, int32_t offset) {
  auto found = TryOwners().find(record);
  if (found == TryOwners().end() || !InChain(found->second.exec)) return false;
  VMExec* exec = found->second.exec;
  const TryOwner& owner = found->second;
  // Only where the verified layout is the block's, plus the exception value
  // in place of the hook's result: anywhere else the code was not checked
  // for what the stack holds.
  if (!owner.buffer || !owner.buffer->ApproveResume(owner.afterHook, offset)) return false;
  // And only while the block's frame still holds the block's items beneath
  // what it is doing: then what lies above them is known and released.
  std::vector<uint8_t> block, current;
  if (!owner.buffer->TryBlockCells(owner.afterHook, &block) ||
      !CellsOfFrame(exec, exec->pStack + exec->stackSize - record->framePosition, &current) ||
      current.size() < block.size() || !std::equal(block.begin(), block.end(), current.begin())) {
    return false;
  }
  s_unwind.block = std::move(block);
  s_unwind.record = record;
  s_unwind.pending = true;
  s_unwind.target = exec;
  s_unwind.pc = offset;
  s_unwind.stackPosition = uint32_t(record->stackPosition);
  s_unwind.framePosition = uint32_t(record->framePosition);
  s_unwind.containerDepth = found->second.containerDepth;
  s_unwind.self = record->self;
  s_unwind.other = record->other;
  return true;
}

// Leaves the try blocks entered after `keep` (null: every one `exec`
// entered) that `exec` still has open: a run that stops or is unwound does
// not reach their unhooks, and a later unhook must find its own block on top.
void LeaveTryBlocksAbove(const VMExec* exec, const TryRecord* keep) {
  auto& owners = TryOwners();
  for (const TryRecord* record = Exception_InnermostTry(); record && record != keep;
       record = Exception_InnermostTry()) {
    auto found = owners.find(record);
    if (found == owners.end() || found->second.exec != exec) break;
    owners.erase(found);
    Exception_TryUnhook();
  }
}

void ForgetTryRecordsOf(const VMExec* exec) {
  auto& owners = TryOwners();
  for (auto it = owners.begin(); it != owners.end();) {
    it = it->second.exec == exec ? owners.erase(it) : std::next(it);
  }
}

// What the error report shows of the running code: its name, and with a
// line table and source its line number, the "#line" name in force and the
// line's text.
bool ProvideInterpreterState(ErrorInterpreterState* state) {
  const VMExec* exec = g_pCurrentVMExec;
  if (!exec) return false;
  static std::string s_lineName;
  state->running = true;
  state->codeName = exec->pName ? exec->pName : "";
  state->functionName = state->codeName;
  state->hasDebugInfo = exec->pLineTable && exec->pSource;
  if (state->hasDebugInfo) {
    const LineTableEntry* entry = LineTable_Find(exec->pLineTable, exec->currentOffset);
    char* name = nullptr;
    state->line = Source_GetLineNumber(entry, exec->pSource, &name);
    if (name) {
      s_lineName = name;
      delete[] name;
      state->functionName = s_lineName.c_str();
    }
    state->sourceLine = Source_GetLineText(entry, exec->pSource);
  }
  return true;
}

void InstallResumeHook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Exception_SetResumeHook(ResumeAtRecord);
  Error_SetInterpreterProvider(ProvideInterpreterState);
}

// Releases, undefines and pops the n arguments at sp; the result takes the
// last argument's slot (or a new one when there were none).
uint8_t* ReplaceArguments(uint8_t* sp, int32_t argc, const RValue& result) {
  for (int32_t k = 0; k < argc; ++k) ReleaseItem(5, sp + 16 * k);
  uint8_t* slot = sp + 16 * argc - 16;
  Store<uint64_t>(slot, result.v64);
  Store<int32_t>(slot + 8, result.flags);
  Store<uint32_t>(slot + 12, result.kind);
  return slot;
}

// A built-in by id with n arguments on the stack, argument 0 on top. The
// prepared form pushes an empty collector container around the call.
uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMExec* exec, bool prepared) {
  const char* name = nullptr;
  TBuiltinFunction function = nullptr;
  int32_t declared = 0;
  Function_GetInfo(id, &name, &function, &declared);
  if (!function) {
    // The arguments go first: the report may raise an exception.
    sp = ReplaceArguments(sp, argc, Undefined());
    VM_FatalError(exec, "Unable to find built-in function %d", id);
    return sp;
  }
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // A section of category 0 (a built-in) while the frame profiler is on.
  const bool profiled = ProfilerHooks::IsOn();
  if (profiled) ProfilerHooks::Push(0, id);
  ScriptFrame frame;
  ScriptFrame_Push(&frame, name, -1);
  // The operand stack keeps values 16-byte aligned while it holds only
  // values; otherwise the built-in sees aligned copies.
  RValue local[8];
  std::vector<RValue> heap;
  RValue* args = reinterpret_cast<RValue*>(sp);
  const bool aligned = (reinterpret_cast<uintptr_t>(sp) & (alignof(RValue) - 1)) == 0;
  if (!aligned && argc > 0) {
    if (argc <= 8) {
      args = local;
    } else {
      heap.resize(size_t(argc));
      args = heap.data();
    }
    std::memcpy(static_cast<void*>(args), sp, size_t(argc) * sizeof(RValue));
  }
  if (prepared) GC_PushContainer(nullptr);
  const TryRecord* const tryBefore = Exception_InnermostTry();
  const int32_t tryDepthBefore = Exception_TryDepth();
  try {
    function(&result, exec->pSelf, exec->pOther, argc, argc > 0 ? args : nullptr);
  } catch (...) {
    if (prepared) GC_PopContainers(1);
    ScriptFrame_Pop(&frame);
    g_pCurrentVMExec = exec;
    if (profiled && ProfilerHooks::IsOn()) ProfilerHooks::Pop();
    // The arguments go with the exception; the stack beneath them is the
    // unwind's.
    if (args != reinterpret_cast<RValue*>(sp) && argc > 0) {
      std::memcpy(sp, static_cast<void*>(args), size_t(argc) * sizeof(RValue));
    }
    ReplaceArguments(sp, argc, Undefined());
    RValue_Free(&result);
    throw;
  }
  if (prepared) GC_PopContainers(1);
  ScriptFrame_Pop(&frame);
  g_pCurrentVMExec = exec;
  if (profiled && ProfilerHooks::IsOn()) ProfilerHooks::Pop();
  if (const TryRecord* record = Exception_InnermostTry();
      record && (record != tryBefore || Exception_TryDepth() > tryDepthBefore)) {
    // The try hook: the block's positions are this run's, above the call's
    // arguments, in this frame.
    auto* stamped = const_cast<TryRecord*>(record);
    uint8_t* top = StackTop(exec);
    stamped->self = exec->pSelf;
    stamped->other = exec->pOther;
    stamped->stackPosition = int32_t(top - (sp + 16 * argc));
    stamped->framePosition = int32_t(top - exec->pFrame);
    stamped->reg = g_VMArgCount;
    TryOwners()[record] = TryOwner{exec, GC_ContainerDepth(), exec->pBuffer, exec->pc};
  }
  if (args != reinterpret_cast<RValue*>(sp) && argc > 0) {
    std::memcpy(sp, static_cast<void*>(args), size_t(argc) * sizeof(RValue));
  }
  if (s_unwind.pending) {
    // The arguments and the result go with the unwind.
    RValue_Free(&result);
    return ReplaceArguments(sp, argc, Undefined());
  }
  return ReplaceArguments(sp, argc, result);
}

bool Tracing() { return g_CommandLine.trace || Runtime_DebugFlags.bytecodeTrace; }

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMExec* exec, TGObjectBase* locals) {
  if (!script) {
    // The arguments go first: the report may raise an exception.
    sp = ReplaceArguments(sp, argc, Undefined());
    VM_FatalError(exec, "call to non-existent script\n");
    return sp;
  }
  CCode* code = script->m_pCode;
  if (!code || !code->m_pVMBuffer) {
    // A script compiled into the program: its value is undefined here.
    RValue undefinedValue = Undefined();
    return ReplaceArguments(sp, argc, undefinedValue);
  }
  VMBuffer* buffer = code->m_pVMBuffer;
  buffer->PrepareCode();
  if (buffer->m_refused) {
    sp = ReplaceArguments(sp, argc, Undefined());
    VM_FatalError(exec, "Invalid bytecode in %s: %s", code->m_pName ? code->m_pName : "", buffer->m_refusal.c_str());
    return sp;
  }
  if (Tracing() && g_pDebugConsole) g_pDebugConsole->Output("script call = %s\n", script->m_pName ? script->m_pName : "");
  const int32_t declared = code->m_argCount > argc ? code->m_argCount : argc;
  const int32_t missing = declared - argc;
  // Room for the padding, the alignment gap, the header and the reserve below
  // the arguments.
  sp = VM_GrowStack(sp, exec, missing * 16 + 16 + int32_t(sizeof(VMFrame)));
  // The area ends where the caller's last argument ended, less the gap that
  // puts it on the block's 16-byte grid (counted from the top end, which
  // growth keeps, so that items stay aligned wherever the block moves).
  uint8_t* const top = StackTop(exec);
  const uint32_t gap = uint32_t(top - sp) & 15u;
  uint8_t* const area = sp - 16 * missing - gap;
  if (area != sp) std::memmove(area, sp, size_t(argc) * 16);
  for (int32_t k = argc; k < declared; ++k) {
    Store<uint64_t>(area + 16 * k, 0);
    Store<uint32_t>(area + 16 * k + 8, 0);
    Store<uint32_t>(area + 16 * k + 12, VALUE_UNDEFINED);
  }
  sp = area;
  auto* header = reinterpret_cast<VMFrame*>(sp - sizeof(VMFrame));
  header->marker = kVMFrameMarker;
  header->callerPC = uint32_t(exec->pc);
  header->callerArgCount = uint32_t(g_VMArgCount);
  header->callerFramePos = exec->pFrame ? uint32_t(top - exec->pFrame) : 0xffffffffu;
  header->callerLocalsBorrowed = uint32_t(exec->localsBorrowed);
  header->callerArgs = uint32_t(top - reinterpret_cast<uint8_t*>(g_VMArgs ? g_VMArgs : exec->pArgs));
  header->callerSelf = exec->pSelf;
  header->callerOther = exec->pOther;
  header->callerCode = exec->pCCode;
  header->callerBuffer = exec->pBuffer;
  header->callerLineTable = exec->pLineTable;
  header->callerSource = exec->pSource;
  header->callerName = exec->pName;
  header->tryRecord = nullptr;
  header->callerLocals = exec->pLocals;
  header->savedPrototype = exec->pSelf ? AsObject(exec->pSelf)->m_pPrototype : nullptr;
  header->callerLocalsHaveSlots = uint32_t(exec->localsHasSlots);
  header->argumentGap = gap;

  exec->pc = 0;
  // The callee stands before its first instruction (its operand stack empty)
  // until the loop fetches it.
  exec->currentOffset = 0;
  exec->pCCode = code;
  exec->pBuffer = buffer;
  exec->pCode = buffer->m_pCode;
  exec->codeLength = buffer->m_size;
  exec->pLineTable = code->m_pLineTable;
  exec->pSource = code->m_pSource;
  exec->pName = code->m_pName ? code->m_pName : "";
  exec->pFrame = reinterpret_cast<uint8_t*>(header);
  exec->pArgs = reinterpret_cast<RValue*>(sp);
  exec->argCount = declared;
  if (exec->pSelf && AsObject(exec->pSelf) != g_GlobalObject && script->IsConstructor()) {
    TGObjectBase* prototype = code->GetPrototype();
    prototype->m_pClassName = code->m_pName;
    AsObject(exec->pSelf)->m_pPrototype = prototype;
  }
  exec->pHandlers = buffer->m_pHandlers;
  exec->pOffsetIndex = buffer->m_pOffsetIndex;
  exec->instruction = 0;
  g_VMArgs = exec->pArgs;
  g_VMArgCount = declared;
  g_ArrayOwner = reinterpret_cast<int64_t>(exec->pSelf);
  if (locals) {
    exec->pLocals = locals;
    exec->localsBorrowed = 1;
    exec->localsHasSlots = true;
  } else {
    exec->pLocals = Locals_Create(code->m_localCount);
    exec->pLocals->m_pPrototype = nullptr;
    exec->localsBorrowed = 0;
    exec->localsHasSlots = code->m_localCount > 0;
  }
  ++exec->callDepth;
  if (ProfilerHooks::IsOn()) ProfilerHooks::Push(1, code->m_index);
  return exec->pFrame;
}

uint8_t* VM_ExitFrame(uint8_t* sp, VMExec* exec) {
  (void)sp;
  auto* header = reinterpret_cast<VMFrame*>(exec->pFrame);
  if (header->marker != kVMFrameMarker) {
    // The stack no longer holds what the calls built: nothing can go on.
    std::fprintf(stderr, "VM_ExitFrame: frame marker %08x where a frame was expected\n", header->marker);
    std::abort();
  }
  if (!header->callerBuffer) return exec->pFrame + sizeof(VMFrame);
  if (ProfilerHooks::IsOn()) ProfilerHooks::Pop();
  --exec->callDepth;
  uint8_t* top = StackTop(exec);
  uint8_t* const area = reinterpret_cast<uint8_t*>(exec->pArgs);
  // The frame's own count: g_VMArgCount is the caller's again once a stopped
  // run's loop has returned.
  const int32_t calleeArgs = exec->argCount;
  // A constructor's self gets its earlier prototype back.
  if (exec->pSelf && exec->pCCode && exec->pCCode->m_pPrototype &&
      AsObject(exec->pSelf)->m_pPrototype == exec->pCCode->m_pPrototype) {
    AsObject(exec->pSelf)->m_pPrototype = header->savedPrototype;
  }
  if (exec->localsBorrowed == 0 && exec->pLocals) {
    if (g_GCActive) GC_ForgetObject(exec->pLocals);
    exec->pLocals->Release();
  }
  exec->pLocals = header->callerLocals;
  exec->localsBorrowed = int32_t(header->callerLocalsBorrowed);
  exec->localsHasSlots = header->callerLocalsHaveSlots != 0;
  exec->pSelf = header->callerSelf;
  exec->pOther = header->callerOther;
  exec->pCCode = header->callerCode;
  exec->pc = int32_t(header->callerPC);
  exec->pBuffer = header->callerBuffer;
  exec->pLineTable = header->callerLineTable;
  exec->pSource = header->callerSource;
  exec->pName = header->callerName;
  exec->pFrame = header->callerFramePos == 0xffffffffu ? nullptr : top - header->callerFramePos;
  exec->pCode = exec->pBuffer->m_pCode;
  exec->codeLength = exec->pBuffer->m_size;
  exec->pBuffer->PrepareCode();
  exec->pHandlers = exec->pBuffer->m_pHandlers;
  exec->pOffsetIndex = exec->pBuffer->m_pOffsetIndex;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  if (header->tryRecord) {
    Mem_Release(header->tryRecord);
    header->tryRecord = nullptr;
  }
  for (int32_t k = 0; k < calleeArgs; ++k) ReleaseItem(5, area + 16 * k);
  exec->pArgs = reinterpret_cast<RValue*>(top - header->callerArgs);
  g_VMArgs = exec->pArgs;
  g_VMArgCount = int32_t(header->callerArgCount);
  exec->argCount = g_VMArgCount;
  g_ArrayOwner = reinterpret_cast<int64_t>(exec->pSelf);
  return area + 16 * calleeArgs + header->argumentGap;
}

void VM_ReleaseLeftValue(uint8_t* sp, VMExec* exec) {
  // Verified code leaves nothing holding a reference beneath the top item at
  // a way out, and its top item is a value exactly when the code ends with
  // values (or nothing) on every way out.
  if (exec->pBuffer && exec->pBuffer->m_endsWithValue && sp < exec->pFrame) ReleaseItem(5, sp);
}

namespace VM_Exec_cpp {
namespace {

// The self a call through a value runs with, by the self value's kind.
// `script`: a script function (other kinds give no self; a reference that
// addresses nothing gives the current self) or a native one (other kinds give
// the current self; a reference that addresses nothing is an error).
bool SelfForCall(const RValue* selfValue, bool script, VMExec* exec, CInstance** self) {
  switch (RValue_GetKind(selfValue)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      *self = exec->pSelf;
      return true;
    case VALUE_PTR:
    case VALUE_OBJECT:
      *self = AsInstance(static_cast<TGObjectBase*>(selfValue->ptr));
      return true;
    case VALUE_REF: {
      const int32_t index = int32_t(selfValue->v64 & 0xffffffff);
      TGObjectBase* first = Runtime_Services().FirstInstanceOfTarget(index, exec->pSelf, exec->pOther);
      if (first) {
        *self = AsInstance(first);
        return true;
      }
      if (script) {
        *self = exec->pSelf;
        return true;
      }
      Runtime_Error("Unable to get object for index %d\n", index);
      return false;
    }
    default:
      *self = script ? nullptr : exec->pSelf;
      return true;
  }
}

// The arguments a bound method puts before a call's own: the array its
// "[[BoundArgs]]" property holds (none when the method is not bound).
const RefArray* BoundArguments(CScriptRef* method) {
  if (!RValue_GetObject(&method->m_boundSelf)) return nullptr;
  const int32_t id = Variable_FindInstanceName("[[BoundArgs]]");
  if (id < 0) return nullptr;
  const RValue* slot = method->FindOwnVar(id);
  if (!slot || RValue_GetKind(slot) != VALUE_ARRAY || !slot->pRefArray) return nullptr;
  const RefArray* array = slot->pRefArray;
  return array->Length() > 0 && array->m_pElements ? array : nullptr;
}

// call through a value: the function value on top, the self value below it,
// the n arguments below that. The callee runs to its end before the caller
// goes on (a run of its own for bytecode); its result replaces the arguments.
uint8_t* CallThroughValue(uint32_t word, uint8_t* sp, VMExec* exec) {
  const int32_t argc = int32_t(word & 0xffff);
  RValue function = ValueAt(sp);
  const RValue selfValue = ValueAt(sp + 16);
  const uint32_t kind = RValue_GetKind(&function);
  const bool numeric = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
  const bool scriptRef = kind == VALUE_REF && (function.v64 >> 32) == 0x1000006;
  uint8_t* const area = sp + 32;
  if (numeric || scriptRef) {
    // An id: a built-in runs here with the chosen self, a script in a frame
    // of this run whose self is the chosen one.
    const int32_t id = scriptRef ? int32_t(function.v64 & 0xffffffff) : RValue_ToInt32(&function);
    const bool builtin = id >= 0 && id < Function_GetCount();
    CScript* script = id >= 100000 && id < 499999 ? Script_Get(id - 100000) : nullptr;
    if (!builtin && !script) {
      // The call's items go first: the report may raise an exception.
      sp = ReplaceArguments(sp, argc + 2, Undefined());
      Runtime_Error("attempting to call invalid function with script index %d", id);
      return sp;
    }
    CInstance* self = nullptr;
    if (!SelfForCall(&selfValue, !builtin, exec, &self)) return ReplaceArguments(sp, argc + 2, Undefined());
    ReleaseItem(5, sp);
    ReleaseItem(5, sp + 16);
    if (builtin) {
      CInstance* const callerSelf = exec->pSelf;
      exec->pSelf = self;
      try {
        sp = CallBuiltin(id, argc, area, exec, true);
      } catch (...) {
        exec->pSelf = callerSelf;
        throw;
      }
      exec->pSelf = callerSelf;
      return sp;
    }
    CCode* const code = script->m_pCode;
    sp = VM_CallScript(script, argc, area, exec, nullptr);
    if (code && exec->pCCode == code && exec->pFrame == sp) {
      exec->pSelf = self;
      g_ArrayOwner = reinterpret_cast<int64_t>(self);
    }
    return sp;
  }
  CScriptRef* method = AsMethod(&function);
  if (!method) {
    // The call's items go first: the report may raise an exception.
    sp = ReplaceArguments(sp, argc + 2, Undefined());
    if (kind == VALUE_UNSET) {
      JS_ThrowReferenceError("Invalid callv target");
    } else if (Runtime_DebugFlags.badRefMode != 1) {
      Runtime_Error("Invalid callv target #2");
    }
    return sp;
  }
  const bool script = !method->m_builtin && (method->m_pScript || method->m_function);
  if (!script && !method->m_builtin) {
    sp = ReplaceArguments(sp, argc + 2, Undefined());
    Runtime_Error("Invalid callv target #1");
    return sp;
  }
  CInstance* self = nullptr;
  // SelfForCall may raise: the method is kept alive through it by its item.
  try {
    if (!SelfForCall(&selfValue, script, exec, &self)) return ReplaceArguments(sp, argc + 2, Undefined());
  } catch (...) {
    ReplaceArguments(sp, argc + 2, Undefined());
    throw;
  }
  // The function and self values leave the stack; the arguments are handed
  // over as aligned copies and written back (a bytecode callee pads and
  // updates them). A bound method's "[[BoundArgs]]" go first, each a copy
  // of its own, released after the call.
  const RefArray* bound = BoundArguments(method);
  const int32_t boundCount = bound ? bound->Length() : 0;
  const int32_t total = boundCount + argc;
  std::vector<RValue> args(static_cast<size_t>(total));
  for (int32_t k = 0; k < boundCount; ++k) {
    args[size_t(k)].flags = 0;
    RValue_InitCopy(&args[size_t(k)], &bound->m_pElements[k]);
  }
  if (argc > 0) std::memcpy(static_cast<void*>(args.data() + boundCount), area, size_t(argc) * 16);
  auto releaseBound = [&]() {
    for (int32_t k = 0; k < boundCount; ++k) RValue_Free(&args[size_t(k)]);
  };
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  if (!script) GC_PushContainer(nullptr);
  try {
    Method_Call(self, exec->pOther, &result, method, total, total > 0 ? args.data() : nullptr);
  } catch (...) {
    if (!script) GC_PopContainers(1);
    g_pCurrentVMExec = exec;
    RValue_Free(&result);
    releaseBound();
    // The call's items go with the exception, the arguments as the callee
    // left them.
    if (argc > 0) std::memcpy(area, static_cast<void*>(args.data() + boundCount), size_t(argc) * 16);
    ReplaceArguments(sp, argc + 2, Undefined());
    throw;
  }
  if (!script) GC_PopContainers(1);
  g_pCurrentVMExec = exec;
  releaseBound();
  if (argc > 0) std::memcpy(area, static_cast<void*>(args.data() + boundCount), size_t(argc) * 16);
  ReleaseItem(5, sp);
  ReleaseItem(5, sp + 16);
  if (s_unwind.pending) {
    RValue_Free(&result);
    return ReplaceArguments(area, argc, Undefined());
  }
  return ReplaceArguments(area, argc, result);
}

}  // namespace
}  // namespace VM_Exec_cpp

// call: a built-in, a script, a script named by argument 0 or an extension
// function, by the id that follows the word; type 5: through a function value
// on the stack.
uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (((word >> 16) & 0xf) == 5 && !(word & 0x40000000u)) return CallThroughValue(word, sp, exec);
  if (((word >> 16) & 0xf) != 2) {
    VM_FatalError(exec, "DoCall :: Execution Engine type error");
    return sp;
  }
  const int32_t id = Load<int32_t>(next);
  int32_t argc = int32_t(word & 0xffff);
  if (id < 100000) return CallBuiltin(id, argc, sp, exec, false);
  if (id < 499999) return VM_CallScript(Script_Get(id - 100000), argc, sp, exec, nullptr);
  if (id == 499999) {
    if (argc == 0) {
      VM_FatalError(exec, "call to non-existent script\n");
      return sp;
    }
    RValue first = ValueAt(sp);
    const int32_t scriptId = Arg_GetInt32(&first, 0);
    ReleaseItem(5, sp);
    return VM_CallScript(Script_Get(scriptId - 100000), argc - 1, sp + 16, exec, nullptr);
  }
  RValue result = Undefined();
  RValue* args = reinterpret_cast<RValue*>(sp);
  std::vector<RValue> copies;
  if ((reinterpret_cast<uintptr_t>(sp) & 15) != 0 && argc > 0) {
    copies.resize(size_t(argc));
    std::memcpy(static_cast<void*>(copies.data()), sp, size_t(argc) * 16);
    args = copies.data();
  }
  Runtime_Services().CallExtension(exec->pSelf, exec->pOther, id - 500000, argc, args, &result);
  g_pCurrentVMExec = exec;
  if (!copies.empty()) std::memcpy(sp, static_cast<void*>(copies.data()), size_t(argc) * 16);
  return ReplaceArguments(sp, argc, result);
}

uint8_t* DoCallBuiltinFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  return CallBuiltin(Load<int32_t>(next), int32_t(word & 0xffff), sp, exec, true);
}

uint8_t* DoCallScriptFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  return VM_CallScript(Script_Get(Load<int32_t>(next) - 100000), int32_t(word & 0xffff), sp, exec, nullptr);
}

// ret: at the outermost level the run ends with its value on top; in a
// called script the frame is left and the value stands where the caller's
// last argument stood, always as a whole value (a number item becomes a
// number, a string item a string), since the caller's code takes a value.
uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const uint32_t type = (word >> 16) & 0xff;
  if (type == 0x0f) {
    sp -= 16;
    Store<uint64_t>(sp, 0);
    Store<uint32_t>(sp + 8, 0);
    Store<uint32_t>(sp + 12, VALUE_UNDEFINED);
  }
  if (exec->callDepth == 0) {
    StopRun(exec);
    if (type == eVMType_String) {
      // A string item leaves the run as a string value, as it would reach a
      // caller: the run's result is never a bare record pointer.
      RefString* record = Load<RefString*>(sp);
      RValue value = Undefined();
      if (record) {
        value.kind = VALUE_STRING;
        value.pRefString = record;
      }
      sp -= 8;
      PutValue(sp, value);
    }
    return sp;
  }
  RValue value = Undefined();
  switch (type) {
    case eVMType_Double: value.kind = VALUE_REAL; value.val = Load<double>(sp); break;
    case eVMType_Float: value.kind = VALUE_REAL; value.val = double(Load<float>(sp)); break;
    case eVMType_Int32: value.kind = VALUE_REAL; value.val = double(Load<int32_t>(sp)); break;
    case eVMType_Int64: value.kind = VALUE_INT64; value.v64 = Load<int64_t>(sp); break;
    case eVMType_Bool: value.kind = VALUE_BOOL; value.val = Load<int32_t>(sp) != 0 ? 1.0 : 0.0; break;
    case eVMType_Variable:
    case 0x0f:
      value = ValueAt(sp);
      break;
    case eVMType_String: {
      RefString* record = Load<RefString*>(sp);
      if (record) {
        value.kind = VALUE_STRING;
        value.pRefString = record;
      }
      break;
    }
    default:
      break;
  }
  // The returned item is moved, not copied: nothing of it is released here.
  uint8_t* above = VM_ExitFrame(sp, exec);
  uint8_t* slot = above - 16;
  Store<uint64_t>(slot, value.v64);
  Store<int32_t>(slot + 8, value.flags);
  Store<uint32_t>(slot + 12, value.kind);
  return slot;
}

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
  if (exec->callDepth == 0) {
    StopRun(exec);
    return sp;
  }
  VM_ReleaseLeftValue(sp, exec);
  uint8_t* slot = VM_ExitFrame(sp, exec) - 16;
  Store<uint64_t>(slot, 0);
  Store<uint32_t>(slot + 8, 0);
  Store<uint32_t>(slot + 12, VALUE_UNDEFINED);
  return slot;
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// popz: drops the top item, releasing what it holds. The extended words
// (0xFF000000 and above) go on to DoBreak.
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (word >= 0xFF000000u) return DoBreak(word, sp, next, exec);
  const uint32_t type = (word >> 16) & 0xf;
  ReleaseItem(type, sp);
  return sp + StackItemSize(type);
}

// ---------------------------------------------------------------------------
// The extended operations and the break.

namespace VM_Exec_cpp {
namespace {

// The array that contains the element the next nested-array store writes,
// and its saved copy.
TGObjectBase* s_arrayContainer = nullptr;
TGObjectBase* s_arrayContainerSaved = nullptr;
// The element pushac last handed out, as its array and index (and the saved
// copy): popaf stores only through that element, found again in case the
// array moved, never through a pointer value it did not make.
struct ArrayElementRef {
  RefArray* array = nullptr;
  int32_t index = 0;
};
ArrayElementRef s_arrayElement;
ArrayElementRef s_arrayElementSaved;

void ForgetArrayElements() {
  s_arrayContainer = nullptr;
  s_arrayContainerSaved = nullptr;
  s_arrayElement = ArrayElementRef();
  s_arrayElementSaved = ArrayElementRef();
}

// The array value a stack value stands for: itself, or the element slot a
// pointer value (kind 3) points at.
RValue* ArrayHolder(RValue* value) {
  if (RValue_GetKind(value) == VALUE_PTR) return static_cast<RValue*>(value->ptr);
  return value;
}

// The items of pushaf and pushac: the index on top, read into `index`, over
// a value. Stack items sit at 4-byte steps, so the value is worked on in an
// aligned copy. Returns the value's address on the stack.
uint8_t* ReadIndexedValue(uint8_t* sp, int32_t* index, RValue* copy) {
  *index = Load<int32_t>(sp);
  std::memcpy(static_cast<void*>(copy), sp + 4, sizeof *copy);
  return sp + 4;
}

// pushaf: [value, index] -> [element index of the value's array].
uint8_t* NestedArrayRead(uint8_t* sp) {
  int32_t index = 0;
  RValue copy;
  sp = ReadIndexedValue(sp, &index, &copy);
  RValue* value = &copy;
  RValue* holder = ArrayHolder(value);
  RValue element;
  element.val = 0.0;
  element.flags = 0;
  element.kind = VALUE_UNDEFINED;
  Array_ClearRangeError();
  if (holder) Array_GetElement(&element, holder, nullptr, index, false, false);
  const bool outOfRange = g_ArrayRangeError.m_flag != 0;
  const int32_t length = g_ArrayRangeError.m_length;
  // The element is a counted copy: the stack's own reference goes only after it.
  RValue_Free(value);
  std::memcpy(sp, static_cast<const void*>(&element), sizeof element);
  if (outOfRange) {
    Array_ClearRangeError();
    Runtime_Error("Variable Index [%d] out of range [%d]", index, length);
  }
  return sp;
}

// pushac: [array value, index] -> [pointer to element index], the element
// made an array, the array grown to reach it.
uint8_t* NestedArrayEnter(uint8_t* sp) {
  int32_t index = 0;
  RValue copy;
  sp = ReadIndexedValue(sp, &index, &copy);
  RValue* value = &copy;
  RValue* holder = ArrayHolder(value);
  // A failure releases the value and leaves its slot undefined before the
  // report, which may raise: the unwinder does not reach this operand.
  auto fail = [&](const char* format, int32_t a, int32_t b) {
    RValue_Free(value);
    PutValue(sp, Undefined());
    Runtime_Error(format, a, b);
    return sp;
  };
  if (!holder || RValue_GetKind(holder) != VALUE_ARRAY) return fail("variable is not an array", 0, 0);
  RefArray* array = holder->pRefArray;
  if (array && array->m_ownerToken == 0) array->m_ownerToken = g_ArrayOwner;
  if (index < 0 || !array) {
    return fail("Variable Index [%d] out of range [%d]", index, array ? array->m_length : 0);
  }
  if (index >= array->m_length && !array->Resize(index + 1)) {
    // Past the largest array: nothing is grown.
    return fail("Variable Index [%d] out of range [%d]", index, array->m_length);
  }
  RValue* element = array->ElementAt(index);
  if (RValue_GetKind(element) != VALUE_ARRAY) {
    RefArray* inner = RValue_InitArray(element);
    GC_WriteBarrier(array->m_pOwnerObject, inner->m_pOwnerObject);
  }
  s_arrayContainer = array->m_pOwnerObject;
  s_arrayElement = {array, index};
  // The collector keeps the array alive; the stack's counted reference goes.
  if (value != holder) {
    value->ptr = element;
  } else {
    RValue_Free(value);
    value->ptr = element;
  }
  value->flags = 0;
  value->kind = VALUE_PTR;
  std::memcpy(sp, static_cast<const void*>(value), sizeof copy);
  return sp;
}

// popaf: [value, pointer to an element slot, index] -> [], the value stored
// into element index of the array in that slot.
uint8_t* NestedArrayStore(uint8_t* sp) {
  const int32_t index = Load<int32_t>(sp);
  RValue slotCopy, valueCopy;
  std::memcpy(static_cast<void*>(&slotCopy), sp + 4, sizeof slotCopy);
  std::memcpy(static_cast<void*>(&valueCopy), sp + 20, sizeof valueCopy);
  RValue* slotValue = &slotCopy;
  RValue* value = &valueCopy;
  const ArrayElementRef made = s_arrayElement;
  s_arrayElement = ArrayElementRef();
  const bool madeHere = made.array && made.index < made.array->m_length && slotValue->ptr == made.array->ElementAt(made.index);
  if (RValue_GetKind(slotValue) != VALUE_PTR || !madeHere) {
    s_arrayContainer = nullptr;
    RValue_Free(value);
    Runtime_Error("Array setup incorrect");
    return sp + 36;
  }
  TGObjectBase* container = s_arrayContainer;
  if (container) GC_PushContainer(container);
  Array_ClearRangeError();
  Array_SetElement(static_cast<RValue*>(slotValue->ptr), value, nullptr, index);
  if (container) GC_PopContainers(1);
  s_arrayContainer = nullptr;
  const bool outOfRange = g_ArrayRangeError.m_flag != 0;
  const int32_t length = g_ArrayRangeError.m_length;
  RValue_Free(value);
  if (outOfRange) {
    Array_ClearRangeError();
    Runtime_Error("Variable Index [%d] out of range [%d]", index, length);
  }
  return sp + 36;
}

constexpr int32_t kStaticMarkerId = 99999;

// The code object's static struct, made on first use.
TGObjectBase* StaticStruct(CCode* code) {
  if (!code->m_pStatic) {
    code->m_pStatic = Method_NewObject();
    code->m_pStatic->m_pClassName = code->m_pName;
  }
  return code->m_pStatic;
}

uint8_t* PushInt32(uint8_t* sp, int32_t v) {
  sp -= 4;
  Store<int32_t>(sp, v);
  return sp;
}

// Lifts every armed breakpoint (its saved word back in the code).
void LiftBreakpoints() {
  for (Breakpoint& entry : g_Breakpoints) {
    if (entry.address != kBreakpointNoAddress && entry.address) Store<uint32_t>(reinterpret_cast<uint8_t*>(entry.address), entry.savedWord);
  }
}

bool BreakpointsArmed() {
  for (const Breakpoint& entry : g_Breakpoints) {
    if (entry.address != kBreakpointNoAddress && entry.address) return true;
  }
  return false;
}

void ArmBreakpoints() {
  for (Breakpoint& entry : g_Breakpoints) {
    if (entry.address != kBreakpointNoAddress && entry.address) Store<uint32_t>(reinterpret_cast<uint8_t*>(entry.address), kVMBreakWord);
  }
}

// break: the breakpoint word or the step trap. Decides whether to stop
// (evaluating the entry's condition), waits in the debugger while stopped,
// then runs the instruction the word covers with the breakpoints lifted.
uint8_t* BreakAndRun(uint32_t word, uint8_t* sp, VMExec* exec) {
  const VMDebugHooks& hooks = VM_DebugHooks();
  const uint8_t* address = exec->pCode + exec->pc - 4;
  const Breakpoint* match = nullptr;
  for (int k = 0; k < kBreakpointCount - 1; ++k) {
    if (reinterpret_cast<const uint8_t*>(g_Breakpoints[k].address) == address) {
      match = &g_Breakpoints[k];
      break;
    }
  }
  bool stop = true;
  if (word == kVMBreakWord && match && match->condition) {
    RValue value;
    value.flags = 0;
    RValue_InitUndefined(&value);
    g_VMEvalFailed = false;
    hooks.EvaluateCondition(match->condition, match->conditionLength, &value);
    g_pCurrentVMExec = exec;
    const uint32_t kind = value.kind & KIND_MASK;
    const bool numeric = kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64;
    const double number = kind == VALUE_INT32 ? double(value.v32) : kind == VALUE_INT64 ? double(value.v64) : value.val;
    stop = g_VMEvalFailed || (numeric && number > 0.5);
    RValue_Free(&value);
    g_VMEvalFailed = false;
  }
  if (stop) hooks.SetPaused(true);
  exec->pc -= 4;
  LiftBreakpoints();
  if (stop && hooks.ServerExists()) hooks.BreakLoop();
  g_pCurrentVMExec = exec;
  // The covered instruction. A break word still there is one no entry holds:
  // running it again would never end.
  const uint32_t restored = Load<uint32_t>(exec->pCode + exec->pc);
  if ((restored >> 24) == 0xFF && int16_t(restored & 0xffff) == 0) {
    VM_FatalError(exec, "Unhandled break instruction %08x", restored);
    return sp;
  }
  exec->pc += 4;
  const uint8_t* next = exec->pCode + exec->pc;
  if (restored & 0x40000000u) exec->pc += g_VMOperandSizes[(restored >> 16) & 0xf];
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->currentOffset / 4] + 1;
  sp = g_VMHandlers[(restored >> 24) & 0x1f](restored, sp, next, exec);
  g_pCurrentVMExec = exec;
  if (!hooks.Restarting()) ArmBreakpoints();
  return sp;
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int16_t operation = int16_t(word & 0xffff);
  switch (operation) {
    case eVMExt_Break:
      return BreakAndRun(word, sp, exec);
    case eVMExt_ChkIndex: {  // chkindex: the index on top stays
      const int32_t index = Load<int32_t>(sp);
      if (index < 0) {
        VM_FatalError(exec, "Array index must be positive");
      } else if (index >= 32000) {
        VM_FatalError(exec, "Array index must be < %d", 32000);
      }
      return sp;
    }
    case eVMExt_PushAF:  // pushaf
      return NestedArrayRead(sp);
    case eVMExt_PopAF:  // popaf
      return NestedArrayStore(sp);
    case eVMExt_PushAC:  // pushac
      return NestedArrayEnter(sp);
    case eVMExt_SetOwner:  // setowner
      g_ArrayOwner = int64_t(Load<int32_t>(sp));
      return sp + 4;
    case eVMExt_IsStaticOK: {  // isstaticok
      bool ok = false;
      if (exec->pCCode) ok = StaticStruct(exec->pCCode)->FindOwnVar(kStaticMarkerId) != nullptr;
      return PushInt32(sp, ok ? 1 : 0);
    }
    case eVMExt_SetStatic:  // setstatic
      if (exec->pCCode) {
        RValue* slot = StaticStruct(exec->pCCode)->FindOrAllocVar(kStaticMarkerId);
        if (slot) {
          RValue_Free(slot);
          slot->flags = 0;
          slot->kind = VALUE_REAL;
          slot->val = 1.0;
        }
      }
      return sp;
    case eVMExt_SaveARef:  // savearef
      s_arrayContainerSaved = s_arrayContainer;
      s_arrayElementSaved = s_arrayElement;
      return sp;
    case eVMExt_RestoreARef:  // restorearef
      s_arrayContainer = s_arrayContainerSaved;
      s_arrayContainerSaved = nullptr;
      s_arrayElement = s_arrayElementSaved;
      s_arrayElementSaved = ArrayElementRef();
      return sp;
    case eVMExt_IsNullish: {  // isnullish: the value stays below the answer
      const uint32_t kind = Load<uint32_t>(sp + 12) & KIND_MASK;
      const bool nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && Load<void*>(sp) == nullptr);
      return PushInt32(sp, nullish ? 1 : 0);
    }
    case eVMExt_PushRef: {  // pushref: asset kind in the top 8 bits, index in the low 24
      const uint32_t operand = Load<uint32_t>(next);
      const uint32_t assetKind = operand >> 24;
      const uint64_t typeCode = assetKind == 14 ? 0x4000001u : (0x1000000u | assetKind);
      sp -= 16;
      Store<uint64_t>(sp, (typeCode << 32) | (operand & 0xffffff));
      // The flags word is written too: an old word could claim an owned pointer.
      Store<uint32_t>(sp + 8, 0);
      Store<uint32_t>(sp + 12, VALUE_REF);
      return sp;
    }
    default:
      VM_FatalError(exec, "Unhandled break instruction %08x", uint32_t(word & 0xffff));
      return sp;
  }
}

// ---------------------------------------------------------------------------
// Variables: the reference word, the scopes, and the push and pop handlers.

namespace VM_Exec_cpp {
namespace {

constexpr uint32_t kRefIdMask = 0x7FFFFFF;

// A decoded variable reference.
struct VarRef {
  int32_t scope = 0;
  int32_t id = -1;
  int32_t index = ARRAY_INDEX_NO_INDEX;
  bool forWrite = false;
  bool grow = false;
  bool keepFlag = false;  // a pop's bit 28: clear bit 1 of the stored value's flags
};

// Takes the index and scope items a reference word asks for off the stack
// (the index lies on top) and fills `ref`; the stack pointer past them.
uint8_t* DecodeRef(uint32_t word, const uint8_t* next, bool push, uint8_t* sp, VarRef* ref) {
  ref->scope = int16_t(word & 0xffff);
  if (!(word & 0x40000000u)) return sp;
  const uint32_t w = Load<uint32_t>(next);
  ref->id = int32_t(w & kRefIdMask);
  if (push) {
    ref->forWrite = (w & 0x10000000u) != 0;
    ref->grow = (w & 0x80000000u) && (w & 0x10000000u);
  } else {
    ref->keepFlag = (w & 0x10000000u) != 0;
  }
  if (!(w & 0x80000000u) || ref->grow) {
    ref->index = Load<int32_t>(sp);
    sp += 4;
  }
  if (!(w & 0x20000000u)) {
    ref->scope = Load<int32_t>(sp);
    sp += 4;
  }
  // An object index becomes an instance id; a scope from the stack near the
  // top of the range wraps (to a scope that names nothing).
  if (w & 0x40000000u) ref->scope = int32_t(uint32_t(ref->scope) + 100000u);
  return sp;
}

// Items of the value the verifier allowed for a stack-top or array-style
// scope: only a scope named in the instruction itself.
bool FixedScope(uint32_t word, const uint8_t* next) {
  return !(word & 0x40000000u) || (Load<uint32_t>(next) & 0x60000000u) == 0x20000000u;
}


const char* VarName(int32_t id) { return Variable_GetName(id); }

// The first global built-in variable's index (argument_relative's).
int32_t FirstGlobalBuiltin() { return g_BuiltinInstanceVariableCount; }

const char* TargetName(VMExec* exec, int32_t scope) {
  RValue target;
  target.flags = 0;
  target.v64 = 0;
  target.kind = VALUE_REAL;
  TGObjectBase* object = nullptr;
  if (scope == -1) object = AsObject(exec->pSelf);
  if (scope == -2) object = AsObject(exec->pOther);
  if (object) {
    RValue_InitObject(&target, object);
  } else {
    target.val = double(scope);
  }
  return Variable_GetTargetName(&target, exec->pSelf, exec->pOther);
}

// The last slot found for each local id (by its low 8 bits): a locals
// object's map slots stay put until a member goes or the object is renewed,
// and the cache checks both (VariableSlotCache).
RValue* FindLocal(TGObjectBase* locals, int32_t id) {
  return Variable_FindOwnSlotCached(locals, id, &g_VMLocalSlots[id & 255]);
}

// The locals slot for id, created when missing; null without a locals object.
RValue* LocalSlot(VMExec* exec, int32_t id) {
  if (!exec->pLocals || !exec->localsHasSlots) return nullptr;
  if (RValue* slot = FindLocal(exec->pLocals, id)) return slot;
  return exec->pLocals->FindOrAllocVar(id);
}

// Argument `number` of the frame `depth` calls out (0: the current one):
// depth n walks the enclosing links of the locals objects.
RValue* ArgumentSlot(VMExec* exec, int32_t number, int32_t depth) {
  if (depth == 0) return (g_VMArgs && number < g_VMArgCount) ? &g_VMArgs[number] : nullptr;
  TGObjectBase* scope = exec->pLocals;
  for (int32_t k = 0; k < depth && scope; ++k) scope = scope->m_pPrototype;
  if (!scope) return nullptr;
  RValue* first = Variable_FindOwnSlot(scope, 0);
  TGObjectBase* holder = first ? RValue_GetObject(first) : nullptr;
  RValue* second = holder ? Variable_FindOwnSlot(holder, 1) : nullptr;
  TGObjectBase* arguments = second ? RValue_GetObject(second) : nullptr;
  return arguments ? Variable_FindOwnSlot(arguments, number) : nullptr;
}

TGObjectBase* InstanceOfTarget(VMExec* exec, int32_t target) {
  return Runtime_Services().FirstInstanceOfTarget(target, exec->pSelf, exec->pOther);
}

bool IsTargetNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
         kind == VALUE_BOOL || kind == VALUE_REF;
}

// Reads the variable `ref` names into *result (unset at the start); -9 and
// -10 read `target` (and `key`). False when the read failed; *handled when
// the handler already reported and must stop.
bool ReadVariable(VMExec* exec, const VarRef& ref, RValue* target, RValue* key, RValue* result, bool* handled) {
  const int32_t scope = ref.scope, id = ref.id, index = ref.index;
  switch (scope) {
    case -1:
    case -2: {
      TGObjectBase* object = AsObject(scope == -1 ? exec->pSelf : exec->pOther);
      return object && Variable_GetFromObject(object, id, index, result, ref.forWrite, ref.grow);
    }
    case -4:
      g_VariableNotFound = true;
      return false;
    case -5:
      return Variable_Global_Get(id, index, result, ref.forWrite, ref.grow);
    case -6:
      if (Variable_IsGlobalVar(id)) return Variable_Global_Get(id, index, result, ref.forWrite, ref.grow);
      if (id >= FirstGlobalBuiltin() && id <= kBuiltinVariableIdLimit) {
        return id < g_BuiltinVariableCount && g_BuiltinVariables[id].getter(exec->pSelf, index, result);
      }
      return exec->pSelf && Variable_GetFromObject(AsObject(exec->pSelf), id, index, result, ref.forWrite, ref.grow);
    case -7: {
      RValue* slot = LocalSlot(exec, id);
      if (!slot) return false;
      if (ref.forWrite && RValue_GetKind(slot) != VALUE_ARRAY) {
        RValue_Free(slot);
        RValue_InitArray(slot);
        GC_WriteBarrier(exec->pLocals, slot->pRefArray->m_pOwnerObject);
      }
      return Array_GetElement(result, slot, exec->pLocals, index, ref.forWrite, ref.grow);
    }
    case -8:
      if (id >= kVariableIdBase && exec->pLocals && exec->localsHasSlots) {
        RValue* slot = exec->pLocals->FindOwnVar(id);
        if (slot && Array_GetElement(result, slot, exec->pLocals, index, false, false)) return true;
      }
      return exec->pSelf && Variable_GetFromObject(AsObject(exec->pSelf), id, index, result, ref.forWrite, ref.grow);
    case -9: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_PTR || kind == VALUE_OBJECT) {
        TGObjectBase* object = RValue_GetKind(target) == VALUE_OBJECT ? target->pObj : static_cast<TGObjectBase*>(target->ptr);
        return !object || Variable_GetFromObject(object, id, index, result, ref.forWrite, ref.grow);
      }
      if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        if ((Runtime_DebugFlags.badRefMode != 0)) {
          *result = Undefined();
          return true;
        }
        char text[2048];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope),
                      VarName(id), id, index);
        *handled = true;
        if (kind == VALUE_UNSET) {
          JS_ThrowReferenceError(text);
        } else {
          Runtime_Error("%s", text);
        }
        return false;
      }
      const int32_t targetId = RValue_ToInt32(target);
      TGObjectBase* instance = InstanceOfTarget(exec, targetId);
      if (!instance) {
        Runtime_Error(IsTargetNumberKind(kind) ? "Unable to find instance for object index %d"
                                               : "Unable to get object for index %d\n",
                      targetId);
        return false;
      }
      return Variable_GetFromObject(instance, id, index, result, ref.forWrite, ref.grow);
    }
    case -10: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_ARRAY) {
        const bool ok = Array_GetElement(result, target, nullptr, Trunc32(RValue_ToReal(key)), false, false);
        if (RValue_GetKind(result) == VALUE_UNSET) *result = Undefined();
        return ok;
      }
      if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        char text[2048];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope),
                      VarName(id), id, index);
        *handled = true;
        if (kind == VALUE_UNSET) {
          *result = Undefined();
          JS_ThrowReferenceError(text);
        } else {
          Runtime_Error("%s", text);
        }
        return false;
      }
      TGObjectBase* object = nullptr;
      if (kind == VALUE_OBJECT) {
        object = target->pObj;
      } else if (kind == VALUE_PTR) {
        object = static_cast<TGObjectBase*>(target->ptr);
      } else {
        const int32_t targetId = RValue_ToInt32(target);
        object = InstanceOfTarget(exec, targetId);
        if (!object) {
          Runtime_Error("Unable to get object for index %d\n", targetId);
          return false;
        }
      }
      RValue keyText;
      keyText.flags = 0;
      RValue_InitUndefined(&keyText);
      JS_ToString(&keyText, key);
      const char* name = RValue_GetKind(&keyText) == VALUE_STRING && keyText.pRefString ? keyText.pRefString->Text() : "";
      const int32_t member = Variable_FindInstanceName(name ? name : "");
      // A member the object lacks reads as undefined.
      const bool ok = true;
      if (object && member >= 0) Variable_GetFromObject(object, member, ARRAY_INDEX_NO_INDEX, result, false, false);
      RValue_Free(&keyText);
      if (RValue_GetKind(result) == VALUE_UNSET) *result = Undefined();
      return ok;
    }
    case -13: {
      RValue* slot = ArgumentSlot(exec, id & 0xff, (id >> 8) & 0xff);
      if (!slot) {
        // Past the frame's count: undefined, as the argument scope reads it.
        if (((id >> 8) & 0xff) == 0) {
          *result = Undefined();
          return true;
        }
        return false;
      }
      RValue_InitCopy(result, slot);
      return true;
    }
    case -14:
      return true;
    case -15: {
      const int32_t first = FirstGlobalBuiltin();
      if (id < first + 1) return false;
      int32_t number = id - first - 2;
      int32_t element = index;
      if (id == first + 1) {
        number = index;
        element = ARRAY_INDEX_NO_INDEX;
      }
      if (number < 0 || number >= g_VMArgCount || !g_VMArgs) {
        *result = Undefined();
        return true;
      }
      return Array_GetElement(result, &g_VMArgs[number], nullptr, element, ref.forWrite, ref.grow);
    }
    case -16:
      if (!exec->pCCode) return false;
      return Variable_GetFromObject(StaticStruct(exec->pCCode), id, index, result, ref.forWrite, ref.grow);
    default:  // object indices, instance ids and the scopes without a target
      if (Variable_GetOnId(scope, id, index, result, ref.forWrite, ref.grow)) return true;
      if (!g_ArrayRangeError.m_flag && g_VariableNotFound) {
        const char* name = Runtime_Services().ObjectName(scope);
        VM_FatalError(exec, "Unable to find any instance for object index '%d' name '%s'", scope, name ? name : "<undefined>");
        *handled = true;
      }
      return false;
  }
}

// The checks after a read, in their order.
void CheckRead(VMExec* exec, const VarRef& ref, const RValue& result, bool ok) {
  if (RValue_GetKind(&result) == VALUE_UNSET) {
    VM_FatalError(exec, "Variable %s.%s(%d, %d) not set before reading it.", TargetName(exec, ref.scope), VarName(ref.id),
                  ref.id, ref.index);
    return;
  }
  if (ok) return;
  if (g_ArrayRangeError.m_flag) {
    VM_FatalError(exec, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                  g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, ref.scope, VarName(ref.id), ref.id, ref.index);
  } else if (g_VariableNotFound) {
    const char* name = Runtime_Services().ObjectName(ref.scope);
    VM_FatalError(exec, "Unable to find any instance for object index '%d' name '%s'", ref.scope,
                  name ? name : "<undefined>");
  } else {
    int32_t shown = ref.scope;
    if (shown == -1 && exec->pSelf) shown = Runtime_Services().IdOf(AsObject(exec->pSelf));
    VM_FatalError(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", shown, VarName(ref.id), ref.id,
                  ref.index);
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

// A variable read: the result slot, pushed or in place of the stack-top
// target or the array-style key.
uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  ContainerScope noContainer(nullptr);
  VarRef ref;
  sp = DecodeRef(word, next, true, sp, &ref);
  RValue target = Unset(), key = Unset();
  uint8_t* slot;
  const bool stackScope = ref.scope == -9 || ref.scope == -10;
  if (stackScope && !FixedScope(word, next)) {
    // A stack-top or array-style scope read from the stack: its value items
    // were never laid out for it.
    VM_FatalError(exec, "Push :: Execution Error - Variable references invalid object (%d).%s", ref.scope,
                  VarName(ref.id));
    slot = sp - 16;
    PutValue(slot, Undefined());
    return slot;
  }
  if (ref.scope == -9) {
    target = ValueAt(sp);
    slot = sp;
  } else if (ref.scope == -10) {
    target = ValueAt(sp);
    key = ValueAt(sp + 16);
    slot = sp + 16;
  } else {
    slot = sp - 16;
  }
  RValue result = Unset();
  g_VariableNotFound = false;
  Array_ClearRangeError();
  bool handled = false;
  bool ok = false;
  // The target and key taken from the stack are this instruction's own: the
  // unwinder releases only what lies beneath it, so they go here on every
  // way out, and their stack items are left empty.
  auto releaseStackTargets = [&]() {
    if (ref.scope == -9) {
      RValue_Free(&target);
      PutValue(sp, Undefined());
    }
    if (ref.scope == -10) {
      RValue_Free(&target);
      RValue_Free(&key);
      PutValue(sp, Undefined());
      PutValue(sp + 16, Undefined());
    }
  };
  try {
    ok = ReadVariable(exec, ref, &target, &key, &result, &handled);
  } catch (...) {
    RValue_Free(&result);
    releaseStackTargets();
    throw;
  }
  releaseStackTargets();
  if (!handled) {
    try {
      CheckRead(exec, ref, result, ok);
    } catch (...) {
      RValue_Free(&result);
      throw;
    }
  }
  PutValue(slot, result);
  return slot;
}

namespace VM_Exec_cpp {
namespace {

// Stores `value` (consumed) to the variable `ref` names; false when the store
// failed and the caller reports it.
bool WriteVariable(VMExec* exec, const VarRef& ref, RValue* target, RValue* key, RValue* value, bool* handled) {
  const int32_t scope = ref.scope, id = ref.id, index = ref.index;
  switch (scope) {
    case -1:
    case -2: {
      TGObjectBase* object = AsObject(scope == -1 ? exec->pSelf : exec->pOther);
      return object && Variable_SetOnObject(object, id, index, value);
    }
    case -5:
      Variable_Global_Set(id, index, value);
      return true;
    case -6:
      if (Variable_IsGlobalVar(id)) {
        Variable_Global_Set(id, index, value);
        return true;
      }
      if (id >= FirstGlobalBuiltin() && id <= kBuiltinVariableIdLimit) {
        if (id >= g_BuiltinVariableCount) return false;
        const BuiltinVariableEntry& entry = g_BuiltinVariables[id];
        if (entry.canSet && entry.setter) return entry.setter(exec->pSelf, index, value);
        Runtime_Error("unable to set built in variable %s\n", entry.name ? entry.name : "");
        *handled = true;
        return false;
      }
      return exec->pSelf && Variable_SetOnObject(AsObject(exec->pSelf), id, index, value);
    case -7: {
      RValue* slot = LocalSlot(exec, id);
      if (!slot) return true;  // no locals: the store is dropped
      ContainerScope container(exec->pLocals);
      Array_SetElement(slot, value, exec->pLocals, index);
      return true;
    }
    case -8:
      if (Variable_IsGlobalVar(id)) {
        Variable_Global_Set(id, index, value);
        return true;
      }
      return exec->pSelf && Variable_SetOnObject(AsObject(exec->pSelf), id, index, value);
    case -9: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
        return Variable_SetOnId(RValue_ToInt32(target), id, index, value);
      }
      if (kind == VALUE_PTR || kind == VALUE_OBJECT) {
        TGObjectBase* object = kind == VALUE_OBJECT ? target->pObj : static_cast<TGObjectBase*>(target->ptr);
        return !object || Variable_SetOnObject(object, id, index, value);
      }
      *handled = true;
      if (!(Runtime_DebugFlags.badRefMode != 0)) {
        Runtime_Error("Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope), VarName(id), id, index);
      }
      return true;
    }
    case -10: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_ARRAY) {
        Array_SetElement(target, value, nullptr, Trunc32(RValue_ToReal(key)));
        return true;
      }
      if (kind == VALUE_OBJECT && target->pObj) {
        RValue keyText;
        keyText.flags = 0;
        RValue_InitUndefined(&keyText);
        JS_ToString(&keyText, key);
        const char* name =
            RValue_GetKind(&keyText) == VALUE_STRING && keyText.pRefString ? keyText.pRefString->Text() : nullptr;
        const int32_t member = name ? Variable_FindOrAddInstanceName(name) : -1;
        RValue_Free(&keyText);
        if (member < 0) {
          Runtime_Error("could not convert array-style access key to a string");
          *handled = true;
          return true;
        }
        return Variable_SetOnObject(target->pObj, member, ARRAY_INDEX_NO_INDEX, value);
      }
      *handled = true;
      if (!(Runtime_DebugFlags.badRefMode != 0)) {
        Runtime_Error("Variable %s[%s](%d, %d) cannot be resolved.", TargetName(exec, scope), VarName(id), id, index);
      }
      return true;
    }
    case -13: {
      RValue* slot = ArgumentSlot(exec, id & 0xff, (id >> 8) & 0xff);
      if (!slot) {
        if (((id >> 8) & 0xff) != 0) {
          VM_FatalError(exec, "Unable to find any instance for argument scope '%d / %d'", id & 0xff, (id >> 8) & 0xff);
          *handled = true;
        }
        return false;  // past the frame's count: a failed store
      }
      RValue_Assign(slot, value);
      return true;
    }
    case -15: {
      const int32_t first = FirstGlobalBuiltin();
      if (id < first + 1) return false;
      int32_t number = id - first - 2;
      int32_t element = index;
      if (id == first + 1) {
        number = index;
        element = ARRAY_INDEX_NO_INDEX;
      }
      if (number < 0 || number >= g_VMArgCount || !g_VMArgs) return false;
      Array_SetElement(&g_VMArgs[number], value, nullptr, element);
      return true;
    }
    case -16: {
      if (!exec->pCCode) return true;
      TGObjectBase* statics = StaticStruct(exec->pCCode);
      if (RValue* slot = statics->FindOwnVar(id)) {
        ContainerScope container(statics);
        Array_SetElement(slot, value, statics, index);
        return true;
      }
      return Variable_SetOnObject(statics, id, index, value);
    }
    case -3:
    case -4:
    case -11:
    case -12:
    case -14:
      break;
    default:
      if (scope >= 0) return Variable_SetOnId(scope, id, index, value);
      break;
  }
  VM_FatalError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", scope, VarName(id));
  *handled = true;
  return true;
}

// The value of a pop, from `size` bytes of the second operand type at p.
RValue PopValue(uint32_t type, const uint8_t* p, bool valueLast, VMExec* exec, bool* deleteMarker) {
  RValue v = Unset();
  switch (type) {
    case eVMType_Double:
      v.kind = VALUE_REAL;
      v.val = Load<double>(p);
      break;
    case eVMType_Int32:
      v.kind = VALUE_REAL;
      v.val = double(Load<int32_t>(p));
      break;
    case eVMType_Int64:
      if (valueLast) {
        v.kind = VALUE_INT64;
        v.v64 = Load<int64_t>(p);
      } else {
        v.kind = VALUE_REAL;
        v.val = double(Load<int64_t>(p));
      }
      break;
    case eVMType_Bool:
      v.kind = VALUE_BOOL;
      v.val = Load<int32_t>(p) != 0 ? 1.0 : 0.0;
      break;
    case eVMType_Variable:
      v = ValueAt(p);
      break;
    case eVMType_String:
      v.kind = VALUE_STRING;
      v.pRefString = Load<RefString*>(p);
      if (!v.pRefString) v = Undefined();
      break;
    case eVMType_Delete:
      if (valueLast) {
        *deleteMarker = true;
        break;
      }
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
    case eVMType_Undefined:
      if (valueLast) break;
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
    default:
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
  }
  return v;
}

// Kinds that hold no reference and no pointer.
inline bool PlainKind(uint32_t kind) {
  kind &= KIND_MASK;
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_UNDEFINED || kind == VALUE_UNSET;
}

uint8_t* PopSwap(uint32_t word, uint8_t* sp) {
  const int32_t s = StackItemSize((word >> 20) & 0xf);
  const int32_t d = int32_t(int8_t(word & 0xff)) * 4;
  uint8_t saved[16];
  std::memcpy(saved, sp, size_t(s));
  // The verifier lets through only moves that keep every value whole and
  // in one place (d = s: the two items exchange places).
  std::memmove(sp + d - s, sp + d, size_t(d));
  std::memcpy(sp + d, saved, size_t(s));
  return sp + int32_t(int8_t((word >> 8) & 0xff)) * 4;
}

}  // namespace
}  // namespace VM_Exec_cpp

// push.l and push.g: an own slot of the locals or the global object.
namespace VM_Exec_cpp {
namespace {

// Pushes a copy of the slot's value (unset when there is none). Values are
// moved in their 8- and 4-byte parts: the next handler reads them so, and a
// whole 16-byte copy of parts just written stalls the store buffer.
uint8_t* PushSlotCopy(const RValue* slot, uint8_t* sp) {
  sp -= 16;
  if (!slot || (slot->kind & KIND_MASK) == VALUE_UNSET) {
    Store<uint64_t>(sp, 0);
    Store<uint32_t>(sp + 8, 0);
    Store<uint32_t>(sp + 12, VALUE_UNSET);
    return sp;
  }
  if (PlainKind(slot->kind)) {
    Store<uint64_t>(sp, slot->v64);
    Store<int32_t>(sp + 8, slot->flags);
    Store<uint32_t>(sp + 12, slot->kind);
    return sp;
  }
  RValue copy;
  RValue_InitCopy(&copy, slot);
  Store<uint64_t>(sp, copy.v64);
  Store<int32_t>(sp + 8, copy.flags);
  Store<uint32_t>(sp + 12, copy.kind);
  return sp;
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t id = int32_t(Load<uint32_t>(next) & kRefIdMask);
  sp = PushSlotCopy(exec->pLocals ? FindLocal(exec->pLocals, id) : nullptr, sp);
  if ((Load<uint32_t>(sp + 12) & KIND_MASK) == VALUE_UNSET) {
    VM_FatalError(exec, "local variable %s(%d) not set before reading it.", VarName(id), id);
  }
  return sp;
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t id = int32_t(Load<uint32_t>(next) & kRefIdMask);
  sp = PushSlotCopy(g_GlobalObject ? g_GlobalObject->FindOwnVar(id) : nullptr, sp);
  if ((Load<uint32_t>(sp + 12) & KIND_MASK) == VALUE_UNSET) {
    VM_FatalError(exec, "global variable name '%s' index (%d) not set before reading it.", VarName(id), id);
  }
  return sp;
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t index = int32_t(Load<uint32_t>(next) & kRefIdMask);
  RValue value;
  value.v64 = 0;
  value.flags = 0;
  value.kind = VALUE_REAL;
  if (index < g_BuiltinVariableCount) {
    g_BuiltinVariables[index].getter(nullptr, ARRAY_INDEX_NO_INDEX, &value);
  } else {
    VM_FatalError(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", index, g_BuiltinVariableCount);
  }
  sp -= 16;
  PutValue(sp, value);
  return sp;
}

uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  if (t1 == eVMType_Int16) return PopSwap(word, sp);
  if (t1 != eVMType_Int32 && t1 != eVMType_Variable) {
    VM_FatalError(exec, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  const bool valueLast = t1 == eVMType_Variable;
  bool deleteMarker = false;
  RValue value = Unset();
  VarRef ref;
  if (!valueLast) {
    value = PopValue(t2, sp, false, exec, &deleteMarker);
    sp += StackItemSize(t2);
  }
  sp = DecodeRef(word, next, false, sp, &ref);
  RValue target = Unset(), key = Unset();
  if (ref.scope == -9 || ref.scope == -10) {
    if (!FixedScope(word, next)) {
      // The value first: the report may raise.
      RValue_Free(&value);
      VM_FatalError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.scope,
                    VarName(ref.id));
      return sp;
    }
    target = ValueAt(sp);
    sp += 16;
    if (ref.scope == -10) {
      key = ValueAt(sp);
      sp += 16;
    }
  }
  if (valueLast) {
    value = PopValue(t2, sp, true, exec, &deleteMarker);
    sp += StackItemSize(t2);
  }
  if (ref.keepFlag) value.flags &= ~2;
  auto releaseStackTargets = [&]() {
    if (ref.scope == -9 || ref.scope == -10) RValue_Free(&target);
    if (ref.scope == -10) RValue_Free(&key);
  };
  if (deleteMarker) {
    // Deleting: a local answers whether it was undefined; anything else false.
    bool answer = false;
    if (ref.scope == -7) {
      RValue* slot = LocalSlot(exec, ref.id);
      answer = slot && RValue_GetKind(slot) == VALUE_UNDEFINED;
    } else if ((ref.scope == -9 || ref.scope == -10) && RValue_GetKind(&target) == VALUE_UNSET) {
      releaseStackTargets();
      JS_ThrowReferenceError("Cannot find variable to delete");
    }
    releaseStackTargets();
    sp -= 16;
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    result.val = answer ? 1.0 : 0.0;
    PutValue(sp, result);
    return sp;
  }
  Array_ClearRangeError();
  bool handled = false;
  bool ok = false;
  try {
    ok = WriteVariable(exec, ref, &target, &key, &value, &handled);
  } catch (...) {
    RValue_Free(&value);
    releaseStackTargets();
    throw;
  }
  releaseStackTargets();
  // What the store did not take goes before a report, which may raise.
  RValue_Free(&value);
  if (!handled && (!ok || g_ArrayRangeError.m_flag)) {
    if (g_ArrayRangeError.m_flag) {
      VM_FatalError(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, ref.scope, VarName(ref.id), ref.id,
                    ref.index);
    } else {
      VM_FatalError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(ref.id));
    }
  }
  return sp;
}

// pop of a local with the value beneath its reference (prepared form).
uint8_t* DoPopLocalFast(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint32_t w = Load<uint32_t>(next);
  int32_t index = ARRAY_INDEX_NO_INDEX;
  if (!(w & 0x80000000u)) {
    index = Load<int32_t>(sp);
    sp += 4;
  }
  if (!(w & 0x20000000u)) sp += 4;
  RValue* slot = LocalSlot(exec, int32_t(w & kRefIdMask));
  // A whole number over a slot that holds no reference (so no accessor
  // either): the element store comes down to a copy, part by part as the
  // value was written.
  const uint32_t kind = Load<uint32_t>(sp + 12);
  if (slot && index == ARRAY_INDEX_NO_INDEX && PlainKind(kind) && PlainKind(slot->kind)) {
    slot->v64 = Load<uint64_t>(sp);
    slot->flags = Load<int32_t>(sp + 8) & ((w & 0x10000000u) ? ~2 : ~0);
    slot->kind = kind;
    return sp + 16;
  }
  RValue value = ValueAt(sp);
  if (w & 0x10000000u) value.flags &= ~2;
  if (slot) {
    ContainerScope container(exec->pLocals);
    Array_ClearRangeError();
    Array_SetElement(slot, &value, exec->pLocals, index);
  }
  RValue_Free(&value);
  return sp + 16;
}

// ---------------------------------------------------------------------------
// with statements: environment records of 8-byte items on the operand stack
// (from the top) single {0, saved other, saved self}, pair {second target,
// 1, saved other, saved self} and list {-1, cursor, list, saved other, saved
// self}: the third item from the deep end tells the size.

namespace VM_Exec_cpp {
namespace {

uint8_t* PushSingle(uint8_t* sp, VMExec* exec) {
  sp -= 24;
  Store<uint64_t>(sp, 0);
  Store<CInstance*>(sp + 8, exec->pOther);
  Store<CInstance*>(sp + 16, exec->pSelf);
  return sp;
}

void JumpPastBody(VMExec* exec, uint32_t word) { Jump(exec, word); }

struct Gathered {
  std::vector<TGObjectBase*> targets;
  std::unordered_set<TGObjectBase*> seen;
};

void Gather(TGObjectBase* instance, void* context) {
  auto* gathered = static_cast<Gathered*>(context);
  if (gathered->seen.insert(instance).second) gathered->targets.push_back(instance);
}

// The record saves self and other as they were; other becomes the old self
// and self the first target to visit, the record keeping the rest.
uint8_t* PushTargets(uint8_t* sp, VMExec* exec, uint32_t word, const std::vector<TGObjectBase*>& targets) {
  const size_t k = targets.size();
  sp = PushSingle(sp, exec);
  if (k == 0) {
    JumpPastBody(exec, word);
    return sp;
  }
  exec->pOther = exec->pSelf;
  if (k == 1) {
    exec->pSelf = reinterpret_cast<CInstance*>(targets[0]);
    return sp;
  }
  if (k == 2) {
    // The single record's 0 becomes 1 while the second target lies above it,
    // so that the pair's size shows from its deep end too.
    Store<int64_t>(sp, 1);
    sp -= 8;
    Store<TGObjectBase*>(sp, targets[1]);
    exec->pSelf = reinterpret_cast<CInstance*>(targets[0]);
    return sp;
  }
  // Element 0 stays null, elements 1 to k-1 hold the first k-1 targets; the
  // last one gathered goes first and the rest follow from the end.
  auto** list = static_cast<TGObjectBase**>(Mem_Alloc(k * sizeof(TGObjectBase*)));
  list[0] = nullptr;
  for (size_t n = 1; n < k; ++n) list[n] = targets[n - 1];
  // The single record becomes a list record: {-1, cursor, list} above it.
  sp += 8;  // over the single record's 0
  sp -= 24;
  Store<int64_t>(sp, -1);
  Store<TGObjectBase**>(sp + 8, list + k);
  Store<TGObjectBase**>(sp + 16, list);
  exec->pSelf = reinterpret_cast<CInstance*>(targets[k - 1]);
  return sp;
}

}  // namespace
}  // namespace VM_Exec_cpp

namespace VM_Exec_cpp {
namespace {

// The with statement over a struct: a single record, other = self, self = the
// struct.
uint8_t* EnterStruct(uint8_t* sp, VMExec* exec, TGObjectBase* object) {
  sp = PushSingle(sp, exec);
  exec->pOther = exec->pSelf;
  exec->pSelf = reinterpret_cast<CInstance*>(object);
  return sp;
}

// The with statement over a target number (or the number the stack-top form's
// value converts to, where -9 is one more negative number naming nothing).
uint8_t* EnterTarget(int32_t target, uint8_t* sp, VMExec* exec, uint32_t word) {
  const RuntimeServices& services = Runtime_Services();
  switch (target) {
    case -1:
    case -6:
      sp = PushSingle(sp, exec);
      exec->pOther = exec->pSelf;
      return sp;
    case -2: {
      sp = PushSingle(sp, exec);
      std::swap(exec->pSelf, exec->pOther);
      return sp;
    }
    case -3: {
      Gathered gathered;
      services.ForEachActive(Gather, &gathered);
      return PushTargets(sp, exec, word, gathered.targets);
    }
    case -5:
      VM_FatalError(exec, "Cannot use global in with statement");
      return sp;
    case -7:
      VM_FatalError(exec, "Cannot use local in with statement");
      return sp;
    default:
      break;
  }
  if (target >= 100000) {
    sp = PushSingle(sp, exec);
    TGObjectBase* instance = services.FindInstance(target);
    // (A destroyed or deactivated instance is not found.)
    if (!instance) {
      JumpPastBody(exec, word);
      return sp;
    }
    exec->pOther = exec->pSelf;
    exec->pSelf = reinterpret_cast<CInstance*>(instance);
    return sp;
  }
  if (target >= 0) {
    if (!services.ObjectName(target)) {
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    }
    Gathered gathered;
    services.ForEachOfObject(target, true, Gather, &gathered);
    return PushTargets(sp, exec, word, gathered.targets);
  }
  // noone and the other negative targets: nothing to visit.
  sp = PushSingle(sp, exec);
  JumpPastBody(exec, word);
  return sp;
}

// The stack-top form (-9): the target is the value at sp, which is popped.
uint8_t* EnterValue(uint8_t* sp, VMExec* exec, uint32_t word) {
  RValue value = ValueAt(sp);
  sp += 16;
  switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      int32_t target;
      try {
        target = RValue_ToInt32(&value);
      } catch (...) {
        RValue_Free(&value);
        throw;
      }
      RValue_Free(&value);
      return EnterTarget(target, sp, exec, word);
    }
    case VALUE_UNDEFINED:
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    case VALUE_OBJECT: {
      TGObjectBase* object = value.pObj;
      RValue_Free(&value);
      if (object) return EnterStruct(sp, exec, object);
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    }
    default:
      // Any other kind (an array, a pointer, null, unset) names no target:
      // reported, and the body is skipped rather than run with its payload
      // taken for a struct.
      RValue_Free(&value);
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      Runtime_Error("invalid with reference");
      return sp;
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  if (word & 0x800000u) {
    // The struct form: the value on top is the target.
    const uint32_t kind = Load<uint32_t>(sp + 12) & KIND_MASK;
    TGObjectBase* object = Load<TGObjectBase*>(sp);
    ReleaseItem(5, sp);
    sp += 16;
    if (kind != VALUE_OBJECT || !object) {
      VM_FatalError(exec, "FOo");
      return sp;
    }
    return EnterStruct(sp, exec, object);
  }
  const int32_t target = Load<int32_t>(sp);
  sp += 4;
  // The stack-top form: verification let -9 through only as the constant
  // pushed right before this instruction, over the target value.
  if (target == -9) return EnterValue(sp, exec, word);
  return EnterTarget(target, sp, exec, word);
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const int64_t first = Load<int64_t>(sp);
  auto restore = [&](uint8_t* record) {
    exec->pOther = Load<CInstance*>(record);
    exec->pSelf = Load<CInstance*>(record + 8);
    return record + 16;
  };
  if (((word >> 16) & 0xff) == 0xF0) {
    // The drop form: leave the with loop at once.
    if (first == -1) {
      Mem_Release(Load<void*>(sp + 16));
      return restore(sp + 24);
    }
    return restore(sp + (first == 0 ? 8 : 16));
  }
  if (first == -1) {
    auto** cursor = Load<TGObjectBase**>(sp + 8) - 1;
    Store<TGObjectBase**>(sp + 8, cursor);
    if (*cursor) {
      exec->pSelf = reinterpret_cast<CInstance*>(*cursor);
      Jump(exec, word);
      return sp;
    }
    Mem_Release(Load<void*>(sp + 16));
    return restore(sp + 24);
  }
  if (first != 0) {
    exec->pSelf = reinterpret_cast<CInstance*>(first);
    Jump(exec, word);
    Store<int64_t>(sp + 8, 0);  // a single record again
    return sp + 8;
  }
  return restore(sp + 8);
}

// A handler class this interpreter does not run yet; verification refuses
// such code before it gets here.
uint8_t* DoUnhandled(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  VM_FatalError(exec, "Unhandled instruction %08x", word);
  return sp;
}

VMHandler g_VMHandlers[32] = {
    DoPush,      DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushI, DoPop,      DoDup,       DoConv,
    DoMul,       DoDiv,       DoRem,       DoMod,       DoAdd,     DoSub,       DoAnd,       DoOr,
    DoXor,       DoNeg,       DoNot,       DoShl,       DoShr,     DoSet,       DoB,         DoBT,
    DoBF,        DoCall,      DoPushEnv,   DoPopEnv,    DoRet,     DoExit,      DoPopNull,   DoPopNull,
};

// ---------------------------------------------------------------------------
// Runs.

void VM_SetFatalHook(VMFatalHook hook) { s_fatalHook = hook; }

void VM_SetMaxStringBytes(int64_t bytes) {
  VM_Exec_cpp::s_maxStringBytes = bytes > 0 && bytes < VM_Exec_cpp::kMaxStringBytes ? bytes : VM_Exec_cpp::kMaxStringBytes;
}

void VM_FatalError(VMExec* exec, const char* format, ...) {
  g_VMEvalFailed = true;
  if (g_VMQuietMode) {
    if (exec) {
      StopRun(exec);
      exec->faulted = true;
    }
    return;
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (s_fatalHook) {
    s_fatalHook(text);
    if (exec) {
      StopRun(exec);
      exec->faulted = true;
    }
    return;
  }
  Runtime_Error("%s", text);
  std::exit(-1);
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExec* exec, int32_t need) {
  const int64_t free = sp - exec->pStack;
  if (free >= int64_t(need) + kVMStackReserve) return sp;
  int64_t grow = kVMStackGrowth;
  while (free + grow < int64_t(need) + kVMStackReserve) grow += kVMStackGrowth;
  const int64_t newSize = exec->stackSize + grow;
  auto* block = static_cast<uint8_t*>(Mem_Alloc(size_t(newSize)));
  std::memset(block, 0, size_t(grow));
  std::memcpy(block + grow, exec->pStack, size_t(exec->stackSize));
  uint8_t* old = exec->pStack;
  const ptrdiff_t d = (block + grow) - old;
  auto move = [d](auto* p) { return p ? reinterpret_cast<decltype(p)>(reinterpret_cast<uint8_t*>(p) + d) : p; };
  if (g_VMArgs == exec->pArgs) g_VMArgs = move(g_VMArgs);
  exec->pArgs = move(exec->pArgs);
  exec->pFrame = move(exec->pFrame);
  GiveStackBlock(old, exec->stackPooled);
  exec->stackPooled = false;
  exec->pStack = block;
  exec->stackSize = int32_t(newSize);
  return sp + d;
}

bool VM_HasTryHandler() {
  for (const TryRecord* record = Exception_InnermostTry(); record; record = record->previous) {
    if (record->catchOffset == -1 && record->finallyOffset == -1) continue;
    auto found = TryOwners().find(record);
    if (found != TryOwners().end() && InChain(found->second.exec)) return true;
  }
  return false;
}

namespace VM_Exec_cpp {
namespace {

// Resumes the run at the try block the unwinder chose: frames above the
// block's go, the exception value lands above the block's stack position.
uint8_t* ResumeAtTry(VMExec* exec) {
  uint8_t* top = StackTop(exec);
  uint8_t* frame = top - s_unwind.framePosition;
  const FramePoint point = LeaveFramesReleasing(exec, frame);
  if (exec->pFrame == frame) ReleaseFrameOperands(exec, point, s_unwind.block.size());
  LeaveTryBlocksAbove(exec, s_unwind.record);
  uint8_t* sp = top - s_unwind.stackPosition - 16;
  RValue value;
  RValue_InitCopy(&value, Exception_Current());
  Store<uint64_t>(sp, value.v64);
  Store<int32_t>(sp + 8, value.flags);
  Store<uint32_t>(sp + 12, value.kind);
  exec->pc = s_unwind.pc;
  exec->pSelf = s_unwind.self;
  exec->pOther = s_unwind.other;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  const int32_t depth = GC_ContainerDepth();
  if (depth > s_unwind.containerDepth) GC_PopContainers(depth - s_unwind.containerDepth);
  s_unwind.pending = false;
  s_unwind.target = nullptr;
  return sp;
}

// After a handler: an unwind for this run resumes it; one for an outer run
// ends this run's loop (true).
inline bool UnwindLeaves(VMExec* exec, uint8_t** sp) {
  if (!s_unwind.pending) return false;
  if (s_unwind.target == exec) {
    *sp = ResumeAtTry(exec);
    return false;
  }
  return true;
}

// A called script ran off the end of its code: the frame goes and the
// caller receives the number 0.
uint8_t* LeaveOffTheEnd(uint8_t* sp, VMExec* exec) {
  VM_ReleaseLeftValue(sp, exec);
  uint8_t* slot = VM_ExitFrame(sp, exec) - 16;
  Store<uint64_t>(slot, 0);
  Store<uint32_t>(slot + 8, 0);
  Store<uint32_t>(slot + 12, VALUE_REAL);
  return slot;
}

// A run that stopped (a fatal error) or is unwound past: every frame's
// operand stack, arguments and own locals are released.
void ReleaseStoppedRun(VMExec* exec) {
  const FramePoint point = LeaveFramesReleasing(exec, nullptr);
  ReleaseFrameOperands(exec, point, 0);
  exec->callDepth = 0;
}

// Frames a run left behind (a quiet fatal error or an uncaught exception
// stops it mid-call): their arguments and own locals are released.
void ReleaseLeftFrames(VMExec* exec) {
  while (exec->pFrame) {
    const auto* header = reinterpret_cast<const VMFrame*>(exec->pFrame);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) break;
    VM_ExitFrame(exec->pFrame, exec);
  }
  exec->callDepth = 0;
}

}  // namespace
}  // namespace VM_Exec_cpp

void VM_Run(VMExec* exec, RValue* result) {
  uint8_t* sp = exec->pResumeSp ? exec->pResumeSp : exec->pFrame;
  exec->pResumeSp = nullptr;
  const int32_t savedArgCount = g_VMArgCount;
  g_pCurrentVMExec = exec;
  exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  bool leaving = false;
  for (;;) {
    // The code, its handlers and the position live here. Before each handler
    // the record gets the prepared position after it (after a fused
    // handler's whole sequence); a handler that moves the run (a branch, a
    // call, a return, a stopped run, a fused handler that ran only its first
    // instruction) or switches the code leaves the record different, and the
    // loop takes the record's state again (all of it when the code changed).
    // Otherwise the next instruction follows from the prepared step, so that
    // the fetch waits neither on the record's stores nor on decoding.
    const uint8_t* code = exec->pCode;
    VMHandler* handlers = exec->pHandlers;
    const VMStep* steps = exec->pBuffer->m_pSteps;
    const int32_t length = exec->codeLength;
    int32_t pc = exec->pc;
    int32_t instruction = exec->instruction;
    while (pc < length) {
      if (sp - exec->pStack < kVMStackReserve) sp = VM_GrowStack(sp, exec);
      // The step as one integer: its halves go to the record and the next
      // round from general registers.
      const uint64_t stepBits = Load<uint64_t>(reinterpret_cast<const uint8_t*>(steps + instruction));
      const VMStep step{int32_t(uint32_t(stepBits)), int32_t(uint32_t(stepBits >> 32))};
      exec->currentOffset = pc;
      exec->pc = step.offset;
      exec->instruction = step.instruction;
      sp = handlers[instruction](Load<uint32_t>(code + pc), sp, code + pc + 4, exec);
      if (s_unwind.pending) {
        if (UnwindLeaves(exec, &sp)) {
          leaving = true;
          break;
        }
        break;  // resumed: the record holds the catch's position
      }
      if (exec->pHandlers != handlers) break;
      if (exec->pc == step.offset) {
        pc = step.offset;
        instruction = step.instruction;
        // Equal values, but the next fetch must use the step's register and
        // not the record's (just stored) word: hide the equality.
        asm("" : "+r"(pc));
      } else {
        pc = exec->pc;
        instruction = exec->instruction;
      }
    }
    if (leaving) break;
    if (exec->pc < exec->codeLength) continue;
    if (exec->callDepth <= 0) break;
    sp = LeaveOffTheEnd(sp, exec);
  }
  g_VMArgCount = savedArgCount;
  if (!leaving && !exec->faulted && result && sp < exec->pFrame) {
    std::memcpy(static_cast<void*>(result), sp, sizeof(RValue));
  }
}

void VM_RunDebug(VMExec* exec, RValue* result, bool releaseLocals) {
  (void)releaseLocals;  // runs release no locals object of their own yet
  const VMDebugHooks& hooks = VM_DebugHooks();
  uint8_t* sp = exec->pResumeSp ? exec->pResumeSp : exec->pFrame;
  exec->pResumeSp = nullptr;
  const int32_t savedArgCount = g_VMArgCount;
  g_pCurrentVMExec = exec;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  bool leaving = false;
  for (;;) {
  while (exec->pc < exec->codeLength) {
    if (sp - exec->pStack < kVMStackReserve) sp = VM_GrowStack(sp, exec);
    exec->currentOffset = exec->pc;
    uint32_t word = Load<uint32_t>(exec->pCode + exec->pc);
    exec->pc += 4;
    // Pacing: the debugger is serviced every 20,001st instruction at most,
    // and only when half a second has passed since its last service.
    if (hooks.ServerExists() && hooks.MainLoopRunning() && ++g_VMInstructionCounter > 20000) {
      g_VMInstructionCounter = 0;
      if (Clock_GetMicroseconds() - g_DebugLastTickTime > 500000) {
        hooks.Tick();
        g_pCurrentVMExec = exec;
      }
    }
    if (g_DebugStep.kind >= 0 || g_DebugBreakRequest) {
      bool stop = g_DebugBreakRequest;
      if (!stop && exec->pSource) {
        const int32_t line = Source_GetLineNumber(LineTable_Find(exec->pLineTable, exec->currentOffset), exec->pSource);
        if (exec->pSource != g_DebugStep.source || line != g_DebugStep.line) {
          int32_t depth = 0;
          for (const VMExec* run = exec; run; run = run->pPrevious) depth += run->callDepth + 1;
          const bool notDeeper = depth <= g_DebugStep.depth;
          stop = g_DebugStep.kind == 0 || (g_DebugStep.kind == 1 && notDeeper) ||
                 (g_DebugStep.kind == 2 && notDeeper && exec->pSource != g_DebugStep.source);
        }
      }
      if (stop) {
        g_DebugBreakRequest = false;
        g_DebugStep.kind = -1;
        word = kVMStepTrapWord;
      }
    }
    g_pCurrentVMExec = exec;
    const uint8_t* next = exec->pCode + exec->pc;
    if (word & 0x40000000u) exec->pc += g_VMOperandSizes[(word >> 16) & 0xf];
    if (exec->pOffsetIndex) ++exec->instruction;
    sp = g_VMHandlers[(word >> 24) & 0x1f](word, sp, next, exec);
    g_pCurrentVMExec = exec;
    if (UnwindLeaves(exec, &sp)) {
      leaving = true;
      break;
    }
    // Words patched in after verification must not take the stack past the
    // frame.
    if (sp > exec->pFrame) {
      VM_FatalError(exec, "Operand stack underflow at offset %d in %s", exec->currentOffset, exec->pName);
      StopRun(exec);
      sp = exec->pFrame;
    }
  }
    if (leaving || exec->callDepth <= 0) break;
    sp = LeaveOffTheEnd(sp, exec);
  }
  g_VMArgCount = savedArgCount;
  if (!leaving && !exec->faulted && result && sp < exec->pFrame) {
    std::memcpy(static_cast<void*>(result), sp, sizeof(RValue));
  }
}

// ---------------------------------------------------------------------------
// Stack overflow: deep native recursion through built-ins and nested runs
// ends in a fault on the thread stack's guard. While a run is active the
// interpreter's handler (on a stack of its own) recognises a fault near the
// stack's low end and reports it; any other fault goes to the handler that was
// there before.
//
// A signal handler may only do async-signal-safe work: it writes the two
// fixed lines with write(2) and copies the script's name, then jumps back to
// the entry of the outermost run (armed by RunOutermost), which lies in the
// stack the run's caller had. There, outside the signal and with the stack
// free again, the report (a script error report or the message box) is made
// and the process ends with _exit(1): the frames jumped over are abandoned,
// none of their destructors run, and nothing of the process's state is used
// again but the report's. When the outermost entry itself has too little stack
// left to report from, the handler ends the process after the two lines.
// The fault may strike inside code that holds a lock the report needs (an
// allocator's): nested runs therefore check the stack left at their entry and
// take the same way out before the fault, and a headless report that still
// hangs ends the process after 10 seconds.

namespace VM_Exec_cpp {
namespace {

struct sigaction s_previousSegv;
bool s_overflowGuardInstalled = false;
uintptr_t s_stackLow = 0;   // lowest address of the main thread's stack
alignas(16) uint8_t s_altStack[64 * 1024];

VMMessageBoxHook s_overflowBox = nullptr;

// Stack the report needs below the outermost run's entry (the error report
// formats texts of several kilobytes; a message box goes through the window
// system's libraries).
constexpr uintptr_t kOverflowReportStack = 256 * 1024;

// The outermost run's entry, where the handler's jump lands, and the state of
// the interpreter and the script runtime there.
struct OverflowReturn {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  uintptr_t stack = 0;  // the entry's stack position
  VMExec* exec = nullptr;
  RValue* args = nullptr;
  int32_t argCount = 0;
  ScriptFrame* frameHead = nullptr;
  int32_t containerDepth = 0;
  char name[256] = {};  // the faulting run's script name, copied by the handler
};
OverflowReturn s_overflowReturn;

// Headless runs end by themselves when the report cannot finish (the fault
// may have struck inside code that holds a lock the report needs).
constexpr unsigned kOverflowReportSeconds = 10;
void OverflowReportTimeout(int) { _exit(1); }

// Reports the overflow from the outermost run's entry and ends the process.
[[noreturn]] void ReportStackOverflow() {
  OverflowReturn& r = s_overflowReturn;
  r.armed = 0;
  // The jump left the handler without returning: SIGSEGV is still blocked.
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
  // The records, script frames and containers of the abandoned runs lived in
  // the stack that the report now reuses.
  g_pCurrentVMExec = r.exec;
  if (r.exec) r.exec->pNewer = nullptr;
  g_VMArgs = r.args;
  g_VMArgCount = r.argCount;
  g_pScriptFrameHead = r.frameHead;
  s_unwind.pending = false;
  s_unwind.target = nullptr;
  const int32_t depth = GC_ContainerDepth();
  if (depth > r.containerDepth) GC_PopContainers(depth - r.containerDepth);
  if (g_CommandLine.headless) {
    signal(SIGALRM, OverflowReportTimeout);
    alarm(kOverflowReportSeconds);
    // Reported, not raised: no try block of the abandoned runs can take it.
    char text[320];
    std::snprintf(text, sizeof text, "Stack overflow detected - %s", r.name);
    try {
      Error_RaiseScriptError(text, true, true);
    } catch (...) {
    }
  } else if (s_overflowBox) {
    try {
      s_overflowBox("Stack overflow...", r.name);
    } catch (...) {
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

// Runs `body` as the outermost run, with the overflow handler's jump aimed
// here. Nested runs inside it run plainly.
template <typename Body>
void RunOutermost(const Body& body) {
  OverflowReturn& r = s_overflowReturn;
  r.stack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  r.exec = g_pCurrentVMExec;
  r.args = g_VMArgs;
  r.argCount = g_VMArgCount;
  r.frameHead = g_pScriptFrameHead;
  r.containerDepth = GC_ContainerDepth();
  // The mask is not saved (that would cost a system call per run): the
  // report unblocks SIGSEGV itself.
  if (sigsetjmp(r.jump, 0) != 0) ReportStackOverflow();
  r.armed = 1;
  try {
    body();
  } catch (...) {
    r.armed = 0;
    throw;
  }
  r.armed = 0;
}

void WriteAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

// The overflow's first report and the way out, for the signal handler (only
// async-signal-safe calls) and for the check at a nested run's entry: the two
// lines, then the jump to the outermost run's entry when one is armed with
// stack enough to report from, else the end of the process.
[[noreturn]] void LeaveForOverflowReport() {
  const char* name = g_pCurrentVMExec && g_pCurrentVMExec->pName ? g_pCurrentVMExec->pName : "";
  WriteAll(STDOUT_FILENO, "Stack Overflow detected!!! exiting...\n");
  WriteAll(STDERR_FILENO, "Stack overflow detected - ");
  WriteAll(STDERR_FILENO, name);
  WriteAll(STDERR_FILENO, "\n");
  OverflowReturn& r = s_overflowReturn;
  if (r.armed && r.stack > s_stackLow && r.stack - s_stackLow >= kOverflowReportStack) {
    size_t n = 0;
    for (; name[n] && n + 1 < sizeof r.name; ++n) r.name[n] = name[n];
    r.name[n] = '\0';
    siglongjmp(r.jump, 1);
  }
  _exit(1);
}

// A nested run that would start this close to the stack's guard counts as
// the overflow: the report then starts from a known place, not from a fault
// that may strike inside code holding a lock the report needs (an allocator's).
constexpr uintptr_t kOverflowEntryLimit = 128 * 1024;
inline bool NearStackGuard() {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return s_stackLow != 0 && here > s_stackLow && here - s_stackLow < kOverflowEntryLimit;
}

void OverflowHandler(int sig, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  // The guard lies just below the stack's low end; a fault within 1 MB of it
  // counts.
  const bool nearGuard = s_stackLow != 0 && address + (uintptr_t(1) << 20) >= s_stackLow &&
                         address < s_stackLow + (uintptr_t(64) << 10);
  if (g_pCurrentVMExec && nearGuard) LeaveForOverflowReport();
  // Not ours: the previous handler, or the default action.
  if (s_previousSegv.sa_flags & SA_SIGINFO) {
    if (s_previousSegv.sa_sigaction) {
      s_previousSegv.sa_sigaction(sig, info, context);
      return;
    }
  } else if (s_previousSegv.sa_handler != SIG_DFL && s_previousSegv.sa_handler != SIG_IGN &&
             s_previousSegv.sa_handler) {
    s_previousSegv.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installed by the first run on the main thread.
void InstallOverflowGuard() {
  if (s_overflowGuardInstalled) return;
  s_overflowGuardInstalled = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      s_stackLow = reinterpret_cast<uintptr_t>(low);
    }
    pthread_attr_destroy(&attr);
  }
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t alt{};
    alt.ss_sp = s_altStack;
    alt.ss_size = sizeof s_altStack;
    sigaltstack(&alt, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OverflowHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &s_previousSegv);
}

}  // namespace
}  // namespace VM_Exec_cpp

void VM_SetStackOverflowHook(VMMessageBoxHook hook) { s_overflowBox = hook; }

void VM_ExecuteBuffer(VMBuffer* buffer, const char* name, CInstance* self, CInstance* other, RValue* result,
                      TGObjectBase* locals, int32_t argc, RValue* args, int32_t declaredArgs, CCode* code) {
  InstallOverflowGuard();
  if (!s_overflowReturn.armed) {
    RunOutermost([&] { VM_ExecuteBuffer(buffer, name, self, other, result, locals, argc, args, declaredArgs, code); });
    return;
  }
  if (g_pCurrentVMExec && NearStackGuard()) LeaveForOverflowReport();
  VMExec exec;
  exec.pCCode = code;
  buffer->PrepareCode();
  if (buffer->m_refused) {
    VM_FatalError(nullptr, "Invalid bytecode in %s: %s", name ? name : "", buffer->m_refusal.c_str());
    return;
  }
  if (VM_IsListing()) VM_Disassemble(name, buffer, g_pDebugConsole);
  if (argc < 0) argc = 0;
  const int32_t n = argc > declaredArgs ? argc : declaredArgs;
  exec.pStack = TakeStackBlock();
  exec.stackSize = kVMStackSize;
  exec.stackPooled = true;
  // A call with more arguments than one block holds starts in a larger one.
  const int64_t argBytes = int64_t(n) * 16;
  if (argBytes + int64_t(sizeof(VMFrame)) + kVMStackReserve > exec.stackSize) {
    exec.pFrame = exec.pStack + exec.stackSize;
    VM_GrowStack(exec.pStack, &exec, int32_t(argBytes + sizeof(VMFrame)));
  }
  uint8_t* top = exec.pStack + exec.stackSize;
  auto* area = reinterpret_cast<RValue*>(top - argBytes);
  if (argc > 0) std::memcpy(static_cast<void*>(area), args, size_t(argc) * sizeof(RValue));
  for (int32_t k = argc; k < n; ++k) {
    area[k].v64 = 0;
    area[k].flags = 0;
    area[k].kind = VALUE_UNDEFINED;
  }
  RValue* const savedArgs = g_VMArgs;
  const int32_t savedArgCount = g_VMArgCount;
  g_VMArgs = area;
  g_VMArgCount = n;
  g_ArrayOwner = reinterpret_cast<int64_t>(self);

  auto* header = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(area) - sizeof(VMFrame));
  std::memset(static_cast<void*>(header), 0, sizeof(VMFrame));
  header->marker = kVMFrameMarker;
  header->callerArgCount = uint32_t(n);
  header->callerFramePos = 0xffffffffu;

  exec.pSelf = self;
  exec.pOther = other;
  exec.pArgs = area;
  exec.argCount = n;
  exec.pCode = buffer->m_pCode;
  exec.codeLength = buffer->m_size;
  exec.pBuffer = buffer;
  exec.pName = name ? name : "";
  if (code) {
    exec.pLineTable = code->m_pLineTable;
    exec.pSource = code->m_pSource;
  }
  exec.pFrame = reinterpret_cast<uint8_t*>(header);
  exec.pHandlers = buffer->m_pHandlers;
  exec.pOffsetIndex = buffer->m_pOffsetIndex;
  exec.pLocals = locals;
  exec.localsBorrowed = 1;
  if (!locals) {
    // The run's own locals object, with the code's local count (a run without
    // a code object has no count to follow and takes stores).
    const int32_t slots = code ? code->m_localCount : 1;
    exec.pLocals = Locals_Create(slots);
    exec.pLocals->m_pPrototype = nullptr;
    exec.localsBorrowed = 0;
    exec.localsHasSlots = slots > 0;
  }

  VMExec* const previous = g_pCurrentVMExec;
  exec.pPrevious = previous;
  if (previous) previous->pNewer = &exec;

  // `stopped`: the run did not reach a way out (an exception or an unwind
  // passes it): what its stacks hold is released, as after a fatal error.
  // The arguments go back to the caller's array however the run ends, so
  // that the array holds what the run left in them (a store to an argument
  // released the value it replaced); the padding is the run's own.
  auto finish = [&](bool stopped) {
    if (stopped || exec.faulted) ReleaseStoppedRun(&exec);
    ReleaseLeftFrames(&exec);
    LeaveTryBlocksAbove(&exec, nullptr);
    ForgetTryRecordsOf(&exec);
    if (previous) previous->pNewer = nullptr;
    g_pCurrentVMExec = previous;
    // The outermost run ends: no element handed out may outlive it.
    if (!previous) VM_Exec_cpp::ForgetArrayElements();
    if (argc > 0) std::memcpy(static_cast<void*>(args), exec.pArgs, size_t(argc) * sizeof(RValue));
    for (int32_t k = argc; k < n; ++k) ReleaseItem(5, reinterpret_cast<uint8_t*>(exec.pArgs + k));
    g_VMArgs = savedArgs;
    g_VMArgCount = savedArgCount;
    GiveStackBlock(exec.pStack, exec.stackPooled);
    exec.pStack = nullptr;
    if (exec.localsBorrowed == 0 && exec.pLocals) {
      if (g_GCActive) GC_ForgetObject(exec.pLocals);
      exec.pLocals->Release();
      exec.pLocals = nullptr;
    }
  };
  // A value the code leaves for no one is released here (a run a fatal
  // error stopped hands over no top item).
  RValue unwanted = Undefined();
  if (!result && buffer->m_endsWithValue) result = &unwanted;
  struct ReleaseUnwanted {
    RValue* value;
    ~ReleaseUnwanted() { RValue_Free(value); }
  } releaseUnwanted{&unwanted};
  InstallResumeHook();
  const bool debugLoop = VM_DebugHooks().ServerExists() || BreakpointsArmed();
  for (;;) {
    try {
      if (debugLoop) {
        VM_RunDebug(&exec, result, false);
      } else {
        VM_Run(&exec, result);
      }
      break;
    } catch (TGCSLException& thrownException) {
      // A script exception no try record catches reaches the caller
      // unchanged, the stack block given back first.
      if (!VM_HasTryHandler()) {
        finish(true);
        throw;
      }
      RValue thrown;
      RValue_InitCopy(&thrown, &thrownException.value);
      try {
        Exception_Throw(&thrown);
      } catch (...) {
        RValue_Free(&thrown);
        finish(true);
        throw;
      }
      RValue_Free(&thrown);
      if (s_unwind.pending && s_unwind.target == &exec) {
        exec.pResumeSp = ResumeAtTry(&exec);
        continue;
      }
      // An outer run resumes (its loop sees the pending unwind), or the
      // error was tolerated: this run ends here.
      finish(true);
      return;
    } catch (...) {
      finish(true);
      throw;
    }
  }
  // Left for an unwind that an outer run resumes: stopped here.
  finish(s_unwind.pending);
}
