// The executor's instruction handlers (see VM_Exec.h): push, dup and conv,
// the bitwise, unary and comparison handlers, the branches, the calls and
// returns, the extended operations and the break, and the handler table.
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

using namespace VM_Exec_cpp;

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
  if (index >= array->m_length && int64_t(index) + 1 > Array_GetMaxLength()) {
    // Past the largest array: the script's error, with nothing grown.
    RValue_Free(value);
    PutValue(sp, Undefined());
    Array_ReportTooLong(int64_t(index) + 1);
    return sp;
  }
  if (index >= array->m_length && !array->Resize(int64_t(index) + 1)) {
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
