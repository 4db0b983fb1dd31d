// The executor's operands and conversions (see VM_Exec.h): the operands of
// the two-operand handlers, the engine's and the object model's arithmetic,
// the string operands, the arithmetic handlers and the typed values the
// other handlers read.
#include "Code/VM_ExecShared.h"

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

namespace VM_Exec_cpp {

// Integer quotient and remainder that never trap: the most negative value by
// -1 wraps to itself with remainder 0.
inline int64_t Quot64(int64_t a, int64_t b) { return (b == -1) ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b; }
inline int64_t Rem64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }
inline int32_t Quot32(int32_t a, int32_t b) { return (b == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b; }
inline int32_t Rem32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }

// ---------------------------------------------------------------------------
// Operands of the two-operand handlers.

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

// The arithmetic handlers.
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kMul, kMulNames, word, sp, exec); }
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kDiv, kDivNames, word, sp, exec); }
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kRem, kRemNames, word, sp, exec); }
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kMod, kModNames, word, sp, exec); }
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kAdd, kAddNames, word, sp, exec); }
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) { return Arithmetic(kSub, kSubNames, word, sp, exec); }

void VM_SetMaxStringBytes(int64_t bytes) {
  VM_Exec_cpp::s_maxStringBytes = bytes > 0 && bytes < VM_Exec_cpp::kMaxStringBytes ? bytes : VM_Exec_cpp::kMaxStringBytes;
}
