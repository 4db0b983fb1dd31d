// Value conversions, argument getters, text parsers and value hashes.
#include "Code/Code_Convert.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Base/Base_Hash.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"
#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Turns dynamically typed values into C++ numbers, bools, text, pointers and references, and
// parses and hashes text. The RValue_To conversions take one value and hand most strings to the
// String_Parse functions. The Arg getters take an argument list with a zero-based position and
// name the running function in their errors; the numeric ones accept a string, if at all, only
// when it starts like a number. Objects are first converted by JS_ToNumber into a temporary, which
// then goes through the same conversion again. A mismatch is reported through Runtime_Error and
// followed by a fallback return value, so callers must cope with that value if the call returns.
constexpr int32_t kFunctionIdScriptBase = 100000;

TCurrentFunctionNameFn g_currentFunctionNameSource = nullptr;

inline const char* TextOrEmpty(const RValue* v) {
  const char* t = TextOf(v);
  return t ? t : "";
}

// Number of the argument as the type messages print it.
void ReportArgType(const RValue* args, int32_t i, const char* ending) {
  Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", Arg_CurrentFunctionName(), i + 1,
                RValue_KindName(&args[i]), ending);
}

// A string whose first byte is a decimal digit; with minus set, "-" and a
// digit also qualify.
bool IsDigitLed(const RValue* v, bool minus) {
  // Only the start is examined: "12abc" and "0x10" qualify, while " 5", ".5" and "+5" do not. The
  // second byte is read only after a '-', so a one-character string stops at its terminator.
  const char* t = TextOf(v);
  if (!t) return false;
  if (t[0] >= '0' && t[0] <= '9') return true;
  return minus && t[0] == '-' && t[1] >= '0' && t[1] <= '9';
}

// The script conversion of a digit-led string or an object to a number,
// stored in *tmp. False when the conversion did not give a value.
bool ScriptNumber(RValue* tmp, const RValue* v, bool forceInt64) {
  // Starts tmp as a plain real 0, so it has a defined kind and value before JS_ToNumber gets it.
  tmp->kind = VALUE_REAL;
  tmp->flags = 0;
  tmp->val = 0.0;
  return JS_ToNumber(tmp, v, forceInt64) == JS_CONVERT_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
int64_t Double_TruncToInt64(double x) {
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined in C++. The upper bound is exclusive, since 2^63 is one more than INT64_MAX. NaN
  // fails both comparisons and so ends up as INT64_MIN.
  if (x >= -0x1p63 && x < 0x1p63) return int64_t(x);
  return INT64_MIN;
}

int32_t Double_TruncToInt32(double x) {
  // The bounds lie one outside the int32 range and are exclusive because the cast drops the
  // fraction: -2147483648.9 still becomes -2147483648. Anything else, such as 3e9 or NaN, gives
  // INT32_MIN.
  if (x > -2147483649.0 && x < 2147483648.0) return int32_t(x);
  return INT32_MIN;
}

int32_t Double_SaturateToInt32(double x) {
  // Only NaN differs from itself. It becomes 0 here, whereas Double_TruncToInt32 turns it into
  // INT32_MIN; 3e9 is cut to 2147483647 below.
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

int64_t Double_SaturateToInt64(double x) {
  if (!(x == x)) return 0;
  // INT64_MAX has no exact double, so the test uses 2^63, the next power of two, with >= to keep
  // the final cast in range.
  if (x >= 0x1p63) return INT64_MAX;
  if (x <= -0x1p63) return INT64_MIN;
  return int64_t(x);
}

int32_t Double_WrapToFrame(double index, int32_t frames) {
  // Rejecting frames <= 0 and non-finite indexes first keeps fmod from producing NaN, which could
  // not be cast to an int.
  if (frames <= 0 || !std::isfinite(index)) return 0;
  // fmod is exact, so the remainder lies strictly inside (-frames, frames).
  double r = std::fmod(std::trunc(index), double(frames));
  // fmod keeps the sign of its first operand, so negative indexes are shifted up by one cycle.
  // With 4 frames, -1.5 truncates to -1 and becomes 3, 9.7 becomes 1, and -0.5 truncates to zero
  // and stays 0.
  if (r < 0) r += frames;
  return int32_t(r);
}

int32_t Int64_SaturateToInt32(int64_t x) {
  return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x);
}

bool Double_IsInfOrNaN(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // In IEEE 754 an exponent field of all ones marks infinities and NaNs, whatever the sign and
  // fraction bits hold. Testing the bits avoids any floating-point comparison.
  return (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull;
}

// ---------------------------------------------------------------------------
// Conversions.

bool RValue_ToBool(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // The threshold is 0.5 rather than non-zero: 0.5 and -1 are false, 0.6 is true.
    case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
      const char* t = TextOf(v);
      if (!t) return false;
      bool b = false;
      // Numeric text follows the same 0.5 threshold and the words true and false are accepted in
      // any case. Other text is reported and counts as false, but a missing text is false without
      // an error.
      if (String_ParseBool(t, &b)) return b;
      Runtime_Error("unable to convert string \"%s\" to bool", t);
      return false;
    }
    case VALUE_INT32:
    // Negative integers are false, as is a reference whose index, held in the low 32 bits, is 0.
    case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR: return v->ptr != nullptr;
    case VALUE_ARRAY: Runtime_Error("bool argument is array"); return false;
    case VALUE_UNDEFINED: return false;
    case VALUE_OBJECT: return v->pObj != nullptr;
    case VALUE_UNSET: Runtime_Error("bool argument is unset"); return false;
    default: Runtime_Error("bool argument incorrect type %d", int(RValue_GetKind(v))); return false;
  }
}

int32_t RValue_ToInt32(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // Out-of-range reals collapse to INT32_MIN here, while Arg_GetInt32 keeps the low 32 bits:
    // 4294967301.0 gives INT32_MIN from this function and 5 from that one.
    case VALUE_BOOL: return Double_TruncToInt32(v->val);
    case VALUE_STRING: {
      const char* t = TextOf(v);
      if (!t) return 0;
      int32_t n = 0;
      if (String_ParseInt32(t, &n)) return n;
      Runtime_Error("unable to convert string \"%s\" to integer", t);
      return 0;
    }
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
    // Going through unsigned types keeps just the low 32 bits, so the int64 0x100000005 becomes 5
    // instead of being clamped.
    case VALUE_PTR: return int32_t(uint32_t(uint64_t(v->v64)));
    case VALUE_ARRAY: Runtime_Error("I32 argument is array"); return 0;
    case VALUE_UNDEFINED: Runtime_Error("I32 argument is undefined"); return 0;
    case VALUE_OBJECT: {
      RValue tmp;
      if (!ScriptNumber(&tmp, v, false)) return 0;
      return RValue_ToInt32(&tmp);
    }
    case VALUE_UNSET: Runtime_Error("I32 argument is unset"); return 0;
    default: Runtime_Error("I32 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
  }
}

int32_t RValue_AsInt32(const RValue* v) { return RValue_ToInt32(v); }

int64_t RValue_ToInt64(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double x = v->val;
      // NaN gives 0 and large values clamp to the nearer limit, unlike Double_TruncToInt64, which
      // answers INT64_MIN for both. The NaN test comes first because NaN would pass the two range
      // tests and reach the cast.
      if (std::isnan(x)) return 0;
      if (x >= 0x1p63) return INT64_MAX;
      if (x < -0x1p63) return INT64_MIN;
      return int64_t(x);
    }
    case VALUE_STRING: {
      // A missing text is treated as "", which does not parse, so it is reported here, although
      // RValue_ToInt32 quietly returns 0 for it.
      const char* t = TextOrEmpty(v);
      int64_t n = 0;
      if (String_ParseInt64(t, &n)) return n;
      Runtime_Error("unable to convert string \"%s\" to int64", t);
      return 0;
    }
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    case VALUE_INT64:
    case VALUE_PTR: return v->v64;
    case VALUE_ARRAY: Runtime_Error("INT64 argument is array"); return 0;
    case VALUE_UNDEFINED: Runtime_Error("I64 argument is undefined"); return 0;
    case VALUE_OBJECT: {
      RValue tmp;
      if (!ScriptNumber(&tmp, v, false)) return 0;
      return RValue_ToInt64(&tmp);
    }
    case VALUE_UNSET: Runtime_Error("I64 argument is unset"); return 0;
    default: Runtime_Error("I64 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
  }
}

double RValue_ToReal(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_STRING: {
      const char* t = TextOf(v);
      if (!t) return 0.0;
      double d = 0.0;
      if (String_ParseNumber(t, &d)) return d;
      Runtime_Error("unable to convert string \"%s\" to number", t);
      return 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF: return double(v->v32);
    // A double is exact only for integers up to 2^53, so larger int64 values may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    case VALUE_INT64: return double(v->v64);
    case VALUE_OBJECT: {
      RValue tmp;
      if (!ScriptNumber(&tmp, v, false)) return 0.0;
      return RValue_ToReal(&tmp);
    }
    case VALUE_UNSET: Runtime_Error("REAL argument is unset"); return 0.0;
    // Pointers, arrays and undefined also land here; none of them has a numeric reading in this
    // conversion.
    default: Runtime_Error("REAL argument incorrect type %s", RValue_KindName(v)); return 0.0;
  }
}

void* RValue_ToPointer(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return reinterpret_cast<void*>(intptr_t(Double_TruncToInt64(v->val)));
    case VALUE_STRING: {
      const char* t = TextOf(v);
      if (!t) return nullptr;
      // The text is read as hexadecimal with or without a "0x" prefix, so "1F" gives address 31.
      // Text with no hex digits at its start gives a null pointer and no error.
      return reinterpret_cast<void*>(intptr_t(std::strtoll(t, nullptr, 16)));
    }
    case VALUE_INT32:
    case VALUE_REF: return reinterpret_cast<void*>(intptr_t(v->v32));
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_ARRAY:
    // Hands out the stored address as it is and takes no reference, so the value must keep its
    // array or object alive while the pointer is used.
    case VALUE_OBJECT: return v->ptr;
    case VALUE_UNDEFINED: Runtime_Error("PTR argument is undefined"); return nullptr;
    case VALUE_UNSET: Runtime_Error("PTR argument is unset"); return nullptr;
    default: Runtime_Error("PTR argument incorrect type %d", int(RValue_GetKind(v))); return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Argument getters.

const char* Function_GetName(const BuiltinFunctionEntry* entry) {
  return entry && entry->name ? entry->name : "Unknown Function";
}

const char* Arg_CurrentFunctionName() {
  // The running builtin is consulted only while no source is installed. Once there is one, a null
  // answer from it yields "Unknown Function" and does not fall back to the builtin.
  if (!g_currentFunctionNameSource) return Function_GetName(g_pCurrentBuiltin);
  const char* name = g_currentFunctionNameSource();
  return name ? name : "Unknown Function";
}

void Arg_SetCurrentFunctionNameSource(TCurrentFunctionNameFn source) { g_currentFunctionNameSource = source; }

bool Arg_GetBool(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    // Reals use the 0.5 threshold while bools test for non-zero, so a stored 0.3 is false as a
    // real and true as a bool. Strings are not parsed here: even "true" ends in the type error.
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;  // NaN counts as true
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNDEFINED: return false;
    default: ReportArgType(args, i, "Boolean (TGGB)"); return false;
  }
}

float Arg_GetFloat(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return float(v->val);
    case VALUE_INT32:
    case VALUE_REF: return float(v->v32);
    case VALUE_INT64: return float(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      // A string must be digit-led, optionally after a minus, while an object is always tried. The
      // converted temporary is then passed back in as a one-element argument list, hence position
      // 0. The other getters repeat this pattern.
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, true)) && ScriptNumber(&tmp, v, false))
        return Arg_GetFloat(&tmp, 0);
      break;
    }
    default: break;
  }
  ReportArgType(args, i, "Number (TGGF)");
  return 0.0f;
}

double Arg_GetReal(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32:
    case VALUE_REF: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      // With minus false, "-5" is refused and reported here, although Arg_GetFloat accepts it.
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, false)) && ScriptNumber(&tmp, v, false))
        return Arg_GetReal(&tmp, 0);
      break;
    }
    default: break;
  }
  ReportArgType(args, i, "Number (TGGR)");
  return 0.0;
}

int32_t Arg_GetInt32(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // Truncates to 64 bits first and then keeps the low 32, so large unsigned values wrap:
    // 4294967295.0 gives -1. NaN passes through INT64_MIN, whose low half is 0.
    case VALUE_BOOL: return int32_t(uint32_t(uint64_t(Double_TruncToInt64(v->val))));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return int32_t(uint32_t(uint64_t(v->v64)));
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, false)) && ScriptNumber(&tmp, v, false))
        return Arg_GetInt32(&tmp, 0);
      break;
    }
    default: break;
  }
  ReportArgType(args, i, "Number (TGGI32)");
  return 0;
}

uint32_t Arg_GetUInt32(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Negative reals are truncated as int32 and then reinterpreted: -1 gives 0xFFFFFFFF and -3e9
      // gives 0x80000000. Other values use the 64-bit route, which keeps 3e9 intact and wraps
      // 4294967301.0 to 5.
      if (v->val < 0.0) return uint32_t(Double_TruncToInt32(v->val));
      return uint32_t(uint64_t(Double_TruncToInt64(v->val)));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return uint32_t(uint64_t(v->v64));
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, false)) && ScriptNumber(&tmp, v, false))
        return Arg_GetUInt32(&tmp, 0);
      break;
    }
    default: break;
  }
  ReportArgType(args, i, "Number (TGGU32)");
  return 0;
}

// Works without reporting errors; on false, out has not been written, so a caller can keep a
// default in it.
bool Arg_ConvertToNumber(const RValue* v, bool minus, RValue* out) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    // The value is copied with its kind, so an int64 or a reference stays one and is not turned
    // into a real.
    case VALUE_REF: *out = *v; return true;
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, minus)) && ScriptNumber(&tmp, v, false)) {
        const int32_t kind = RValue_GetKind(&tmp);
        // The script conversion may succeed with some other kind; only reals and int64 values are
        // passed on as numbers.
        if (kind != VALUE_REAL && kind != VALUE_INT64) return false;
        *out = tmp;
        return true;
      }
      return false;
    }
    default: return false;
  }
}

int64_t Arg_GetInt64(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_STRING:
    case VALUE_OBJECT: {
      RValue tmp;
      // The last argument asks the script conversion for a 64-bit integer, as a real cannot hold
      // every integer beyond 2^53. No other getter sets it.
      if ((RValue_GetKind(v) == VALUE_OBJECT || IsDigitLed(v, false)) && ScriptNumber(&tmp, v, true))
        return Arg_GetInt64(&tmp, 0);
      break;
    }
    default: break;
  }
  ReportArgType(args, i, "Number");
  return 0;
}

void* Arg_GetPointer(const RValue* args, int32_t i) {
  if (RValue_GetKind(&args[i]) == VALUE_PTR) return args[i].ptr;
  ReportArgType(args, i, "Pointer");
  return nullptr;
}

int64_t Arg_GetPtrOrNumber(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return Double_TruncToInt64(v->val);
    case VALUE_PTR:
    case VALUE_INT64: return v->v64;
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    // The fallback is -1, which is also a possible valid number, so the return value alone does
    // not reveal a failure. Bools are refused too.
    default: ReportArgType(args, i, "Number or Pointer"); return -1;
  }
}

const char* Arg_GetString(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    // A string argument is returned without a copy being made here, so the pointer should not be
    // kept longer than the argument's text.
    case VALUE_STRING: return TextOrEmpty(v);
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      // The text is built in a growable heap buffer because its length is not known beforehand.
      // RValue_AppendText gets the addresses of cursor, start and capacity so that it can move and
      // enlarge the buffer; all three must be read again afterwards.
      size_t capacity = 16;
      char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, true));
      if (!start) return "";
      char* cursor = start;
      RValue_AppendText(&cursor, &start, &capacity, v);
      char* text = static_cast<char*>(Nursery_Alloc(capacity));
      // Copies the characters written plus the terminator. The heap buffer is then freed on both
      // outcomes, and the caller is left with the nursery copy or, if that allocation failed, "".
      if (text) std::memcpy(text, start, size_t(cursor - start) + 1);
      MemoryManager_Free(start);
      return text ? text : "";
    }
    default: ReportArgType(args, i, "String (TGGS)"); return "";
  }
}

namespace {

// The kind name of the strict getters' messages.
const char* StrictKindName(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_UNSET ? "unset" : RValue_KindNameOf(kind);
}

void ReportStrictArgType(const RValue* args, int32_t i, const char* ending) {
  Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", Arg_CurrentFunctionName(), i + 1,
                StrictKindName(&args[i]), ending);
}

// Reals truncated to 64 bits and cut to their low 32 bits; NaN and values
// beyond the 64-bit range give 0.
int32_t TruncatedLow32(double d) {
  // The limits sit just inside 2^63, about 9.22e18, which keeps the cast defined, and NaN fails
  // the comparison. For example, 4294967297.5 truncates to 4294967297 and returns 1.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return int32_t(uint32_t(uint64_t(int64_t(d))));
}

}  // namespace

int32_t Arg_GetStrictInt32(const RValue* args, int32_t argc, int32_t i) {
  // The strict getters take the argument count and treat a position past the end as an absent
  // argument, giving a default without an error. This must come before args[i] is touched. Strings
  // and objects are reported, never converted.
  if (i >= argc) return 0;
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncatedLow32(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64:
    case VALUE_REF: return int32_t(uint32_t(uint64_t(v->v64)));
    default: ReportStrictArgType(args, i, "Number (TGGI32)"); return 0;
  }
}

uint32_t Arg_GetStrictUInt32(const RValue* args, int32_t argc, int32_t i) {
  if (i >= argc) return 0;
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Values below the int32 range stop at INT32_MIN so the cast stays defined; -1.5 becomes -1
      // and then 0xFFFFFFFF. NaN is not below 0, so it goes to TruncatedLow32 and gives 0.
      if (v->val < 0) return uint32_t(v->val >= -2147483648.0 ? int32_t(v->val) : INT32_MIN);
      return uint32_t(TruncatedLow32(v->val));
    case VALUE_INT32:
    case VALUE_INT64:
    // The kind is already known to be an integer or reference, so this call cannot raise the
    // signed getter's type error.
    case VALUE_REF: return uint32_t(Arg_GetStrictInt32(args, argc, i));
    default: ReportStrictArgType(args, i, "Number (TGGU32)"); return 0;
  }
}

bool Arg_GetStrictBool(const RValue* args, int32_t argc, int32_t i) {
  if (i >= argc) return false;
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return !(v->val == 0.0);
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64:
    // Tests the whole 64-bit word, so for a reference the type code in the upper half counts as
    // well as the index.
    case VALUE_REF: return v->v64 > 0;
    case VALUE_UNDEFINED: return false;
    default: ReportStrictArgType(args, i, "Boolean (TGGB)"); return false;
  }
}

const char* Arg_GetStrictText(const RValue* args, int32_t argc, int32_t i) {
  // An absent argument gives null silently and a wrong kind gives null after an error, so callers
  // need to check for null in either case.
  if (i >= argc) return nullptr;
  const RValue* v = &args[i];
  if (RValue_GetKind(v) != VALUE_STRING) {
    ReportStrictArgType(args, i, "String (TGGS)");
    return nullptr;
  }
  return TextOf(v);
}

TGObjectBase* Arg_GetStruct(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  // Instances are objects as well, so the object's own kind is checked to keep them out. A null
  // object is refused by the same test, before m_kind is read.
  if (v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_kind != OBJECT_KIND_INSTANCE) return v->pObj;
  Runtime_Error("%s argument %d incorrect type (%s) needs to be a struct", Arg_CurrentFunctionName(), i + 1,
                RValue_KindName(v));
  return nullptr;
}

RefArray* Arg_GetArray(const RValue* args, int32_t i, bool forWrite) {
  const RValue* v = &args[i];
  if (RValue_GetKind(v) != VALUE_ARRAY) {
    Runtime_Error("%s :: argument %d is not an array", Arg_CurrentFunctionName(), i);
    return nullptr;
  }
  RefArray* record = v->pRefArray;
  if (forWrite && record && record->IsImmutable()) {
    Runtime_Error("%s :: argument %d cannot be an immutable array", Arg_CurrentFunctionName(), i);
    return nullptr;
  }
  // This can still be null without any error when the array value has no record, so callers have
  // to check the result.
  return record;
}

static TMethodForIndexFn g_methodForIndexSource = nullptr;

void Arg_SetMethodForIndexSource(TMethodForIndexFn source) { g_methodForIndexSource = source; }

RValue* Arg_GetMethod(RValue* args, int32_t i, TGObjectBase* /*self*/, TGObjectBase* /*other*/) {
  RValue* v = &args[i];
  if (!RValue_IsMethod(v)) {
    Runtime_Error("%s :: argument %d is neither a method or a function", Arg_CurrentFunctionName(), i);
    return nullptr;
  }
  // A method object is returned in place, so the result is the caller's own argument and not a
  // copy.
  if (RValue_GetKind(v) == VALUE_OBJECT) return v;
  // A function index becomes a method value with an undefined self: the
  // index's shared method when the cache is installed.
  const int32_t index = RValue_ToInt32(v);
  auto* method = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
  if (!method) return nullptr;
  method->flags = 0;
  if (g_methodForIndexSource) {
    TGObjectBase* cached = g_methodForIndexSource(index);
    // With a source installed its answer is final: a null one ends the call and no new method is
    // built in its place.
    if (!cached) return nullptr;
    RValue_InitObject(method, cached);
    return method;
  }
  auto* ref = new CScriptRef(0, VALUE_UNSET);
  // Indexes below 100000 name builtin functions; the rest are scripts offset by that base, so
  // 100007 becomes script 7.
  if (index < kFunctionIdScriptBase) {
    const char* name = nullptr;
    BuiltinFunction function = nullptr;
    int32_t argc = 0;
    Function_GetInfo(index, &name, &function, &argc);
    ref->m_builtin = function;
    ref->m_pName = name;
  } else {
    ref->m_pScript = Script_Get(index - kFunctionIdScriptBase);
  }
  // The fresh method is bound to undefined, so no particular self is attached to it.
  RValue_InitUndefined(&ref->m_boundSelf);
  RValue_InitObject(method, ref);
  return method;
}

void Function_RequireInstance(TGObjectBase* self) {
  // The function returns nothing, so if Runtime_Error returns, the caller carries on without an
  // instance.
  if (self && self->m_kind == OBJECT_KIND_INSTANCE) return;
  Runtime_Error("%s() must be called in an instance context", Arg_CurrentFunctionName());
}

int32_t Arg_GetRef(const RValue* args, int32_t i, int32_t typeCode, bool quiet) {
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_REF: {
      // A reference packs its type code in the upper 32 bits and its index in the lower 32:
      // 0x0000000300000007 is type 3, index 7. The index is handed out only when the type matches.
      const int32_t code = int32_t(uint64_t(v->v64) >> 32);
      if (code == typeCode) return v->v32;
      if (!quiet)
        Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", Arg_CurrentFunctionName(), i + 1,
                      RefType_GetName(code), RefType_GetName(typeCode));
      return -1;
    }
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
      if (!quiet)
        Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", Arg_CurrentFunctionName(), i + 1,
                      RValue_KindName(v), RefType_GetName(typeCode));
      return -1;
    // Plain numbers are accepted as bare indexes with no type check. The quiet flag is not passed
    // on, so kinds that Arg_GetInt32 refuses are still reported.
    default: return Arg_GetInt32(args, i);
  }
}

int32_t Arg_GetRefInRange(const RValue* args, int32_t i, int32_t typeCode, int32_t count, void* const* table,
                          bool allowInvalid, bool quiet) {
  const int32_t index = Arg_GetRef(args, i, typeCode, quiet);
  // The range test comes first so that table is never indexed out of bounds. With a count of 10,
  // index 10 is reported, as is an in-range index whose table slot is null. The index is returned
  // even after the error.
  if (!allowInvalid && (index < 0 || index >= count || (table && !table[index])))
    Runtime_Error("%s argument %d invalid reference to (%s) - requested %d max is %d", Arg_CurrentFunctionName(),
                  i + 1, RefType_GetName(typeCode), index, count);
  return index;
}

int32_t Arg_GetRefValidated(const RValue* args, int32_t i, int32_t typeCode, TRefValidator validator,
                            bool allowInvalid, bool quiet) {
  const int32_t index = Arg_GetRef(args, i, typeCode, quiet);
  // Without a validator no check is made. As in Arg_GetRefInRange, a rejected index is still
  // returned after the error.
  if (!allowInvalid && validator && !validator(index))
    Runtime_Error("%s argument %d invalid reference to (%s) - requested %d", Arg_CurrentFunctionName(), i + 1,
                  RefType_GetName(typeCode), index);
  return index;
}

// ---------------------------------------------------------------------------
// Parsers.

bool String_ParseNumber(const char* text, double* out) {
  if (!text) text = "";
  char* end = nullptr;
  // The binary marker has to be handled before strtod, which would read "0b101" as 0 and stop at
  // the b; here it gives 5. A bare "0b" fails outright.
  if (text[0] == '0' && text[1] == 'b') {
    const long long n = std::strtoll(text + 2, &end, 2);
    if (end == text + 2) {
      *out = 0.0;
      return false;
    }
    *out = double(n);
    return true;
  }
  double d = std::strtod(text, &end);
  // Success means that some leading part was a number, not that all the text was: "12abc" gives
  // 12.
  if (end != text) {
    *out = d;
    return true;
  }
  // Accepts text with a "ref " prefix directly before the number, so "ref 5" gives 5. A further
  // word in between makes the parse fail.
  if (std::strncmp(text, "ref ", 4) == 0) {
    d = std::strtod(text + 4, &end);
    if (end != text + 4) {
      *out = d;
      return true;
    }
  }
  *out = 0.0;
  return false;
}

bool String_ParseBool(const char* text, bool* out) {
  if (!text) text = "";
  double d = 0.0;
  // Numbers are tried first and may have trailing text, so "1x" is true. The words must match in
  // full: "true " with a trailing space fails.
  if (String_ParseNumber(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (strcasecmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  if (strcasecmp(text, "false") == 0) {
    *out = false;
    return true;
  }
  *out = false;
  return false;
}

namespace {
// "0b" binary and "0x" hexadecimal (lower-case markers only), else decimal;
// C's strtoll rules after the marker. Success when a digit was read.
bool ParseInteger(const char* text, long long* out) {
  if (!text) text = "";
  int base = 10;
  const char* p = text;
  // The markers are looked for only at the very start, so "-0x10" is read as decimal, stops at the
  // x and gives 0.
  if (p[0] == '0' && p[1] == 'b') {
    base = 2;
    p += 2;
  } else if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  char* end = nullptr;
  const long long n = std::strtoll(p, &end, base);
  if (end == p) {
    *out = 0;
    return false;
  }
  *out = n;
  return true;
}
}  // namespace

bool String_ParseInt32(const char* text, int32_t* out) {
  long long n = 0;
  // The result tells whether digits were found, not whether the number fitted: "3000000000"
  // succeeds and is stored as 2147483647.
  const bool ok = ParseInteger(text, &n);
  *out = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : int32_t(n);
  return ok;
}

bool String_ParseInt64(const char* text, int64_t* out) {
  long long n = 0;
  const bool ok = ParseInteger(text, &n);
  *out = n;
  return ok;
}

bool String_ToBool(const char* text, bool report, bool* failed) {
  bool b = false;
  *failed = !String_ParseBool(text, &b);
  // The failed flag is set whether or not report is on, so a quiet caller can still tell a parsed
  // false from unusable text. The two functions below work alike.
  if (*failed && report) Runtime_Error("unable to convert string \"%s\" to bool", text ? text : "");
  return b;
}

double String_ToReal(const char* text, bool report, bool* failed) {
  double d = 0.0;
  *failed = !String_ParseNumber(text, &d);
  if (*failed && report) Runtime_Error("unable to convert string \"%s\" to float", text ? text : "");
  return d;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed) {
  int64_t n = 0;
  *failed = !String_ParseInt64(text, &n);
  if (*failed && report) Runtime_Error("unable to convert string \"%s\" to int64", text ? text : "");
  return n;
}

bool Char_IsRadixDigit(uint32_t c, int32_t n) {
  static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Capping at 36 keeps the loop off the tables' terminators, where c = 0 would otherwise match.
  // With n = 16, 'f' and 'F' pass and 'g' does not.
  if (n > 36) n = 36;
  for (int32_t k = 0; k < n; ++k)
    if (c == uint32_t(uint8_t(kLower[k])) || c == uint32_t(uint8_t(kUpper[k]))) return true;
  return false;
}

namespace {
// Both ends are inclusive. Entries must stay in ascending order without overlaps, because
// Char_IsWhiteSpace does a binary search over them.
struct CodeRange {
  uint32_t first, last;
};
// Code points above 160 of general categories Mc, Zs, Zl, Zp, Cc, Cf, Cs and Co
// (Unicode 14.0).
const CodeRange kWhiteSpaceRanges[] = {
    {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891},
    {0x08E2, 0x08E2}, {0x0903, 0x0903}, {0x093B, 0x093B}, {0x093E, 0x0940}, {0x0949, 0x094C}, {0x094E, 0x094F},
    {0x0982, 0x0983}, {0x09BE, 0x09C0}, {0x09C7, 0x09C8}, {0x09CB, 0x09CC}, {0x09D7, 0x09D7}, {0x0A03, 0x0A03},
    {0x0A3E, 0x0A40}, {0x0A83, 0x0A83}, {0x0ABE, 0x0AC0}, {0x0AC9, 0x0AC9}, {0x0ACB, 0x0ACC}, {0x0B02, 0x0B03},
    {0x0B3E, 0x0B3E}, {0x0B40, 0x0B40}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4C}, {0x0B57, 0x0B57}, {0x0BBE, 0x0BBF},
    {0x0BC1, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCC}, {0x0BD7, 0x0BD7}, {0x0C01, 0x0C03}, {0x0C41, 0x0C44},
    {0x0C82, 0x0C83}, {0x0CBE, 0x0CBE}, {0x0CC0, 0x0CC4}, {0x0CC7, 0x0CC8}, {0x0CCA, 0x0CCB}, {0x0CD5, 0x0CD6},
    {0x0D02, 0x0D03}, {0x0D3E, 0x0D40}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4C}, {0x0D57, 0x0D57}, {0x0D82, 0x0D83},
    {0x0DCF, 0x0DD1}, {0x0DD8, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0F3E, 0x0F3F}, {0x0F7F, 0x0F7F}, {0x102B, 0x102C},
    {0x1031, 0x1031}, {0x1038, 0x1038}, {0x103B, 0x103C}, {0x1056, 0x1057}, {0x1062, 0x1064}, {0x1067, 0x106D},
    {0x1083, 0x1084}, {0x1087, 0x108C}, {0x108F, 0x108F}, {0x109A, 0x109C}, {0x1680, 0x1680}, {0x1715, 0x1715},
    {0x1734, 0x1734}, {0x17B6, 0x17B6}, {0x17BE, 0x17C5}, {0x17C7, 0x17C8}, {0x180E, 0x180E}, {0x1923, 0x1926},
    {0x1929, 0x192B}, {0x1930, 0x1931}, {0x1933, 0x1938}, {0x1A19, 0x1A1A}, {0x1A55, 0x1A55}, {0x1A57, 0x1A57},
    {0x1A61, 0x1A61}, {0x1A63, 0x1A64}, {0x1A6D, 0x1A72}, {0x1B04, 0x1B04}, {0x1B35, 0x1B35}, {0x1B3B, 0x1B3B},
    {0x1B3D, 0x1B41}, {0x1B43, 0x1B44}, {0x1B82, 0x1B82}, {0x1BA1, 0x1BA1}, {0x1BA6, 0x1BA7}, {0x1BAA, 0x1BAA},
    {0x1BE7, 0x1BE7}, {0x1BEA, 0x1BEC}, {0x1BEE, 0x1BEE}, {0x1BF2, 0x1BF3}, {0x1C24, 0x1C2B}, {0x1C34, 0x1C35},
    {0x1CE1, 0x1CE1}, {0x1CF7, 0x1CF7}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x3000, 0x3000}, {0x302E, 0x302F}, {0xA823, 0xA824}, {0xA827, 0xA827}, {0xA880, 0xA881}, {0xA8B4, 0xA8C3},
    {0xA952, 0xA953}, {0xA983, 0xA983}, {0xA9B4, 0xA9B5}, {0xA9BA, 0xA9BB}, {0xA9BE, 0xA9C0}, {0xAA2F, 0xAA30},
    {0xAA33, 0xAA34}, {0xAA4D, 0xAA4D}, {0xAA7B, 0xAA7B}, {0xAA7D, 0xAA7D}, {0xAAEB, 0xAAEB}, {0xAAEE, 0xAAEF},
    {0xAAF5, 0xAAF5}, {0xABE3, 0xABE4}, {0xABE6, 0xABE7}, {0xABE9, 0xABEA}, {0xABEC, 0xABEC}, {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x11000, 0x11000}, {0x11002, 0x11002}, {0x11082, 0x11082},
    {0x110B0, 0x110B2}, {0x110B7, 0x110B8}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x1112C, 0x1112C},
    {0x11145, 0x11146}, {0x11182, 0x11182}, {0x111B3, 0x111B5}, {0x111BF, 0x111C0}, {0x111CE, 0x111CE},
    {0x1122C, 0x1122E}, {0x11232, 0x11233}, {0x11235, 0x11235}, {0x112E0, 0x112E2}, {0x11302, 0x11303},
    {0x1133E, 0x1133F}, {0x11341, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11357, 0x11357},
    {0x11362, 0x11363}, {0x11435, 0x11437}, {0x11440, 0x11441}, {0x11445, 0x11445}, {0x114B0, 0x114B2},
    {0x114B9, 0x114B9}, {0x114BB, 0x114BE}, {0x114C1, 0x114C1}, {0x115AF, 0x115B1}, {0x115B8, 0x115BB},
    {0x115BE, 0x115BE}, {0x11630, 0x11632}, {0x1163B, 0x1163C}, {0x1163E, 0x1163E}, {0x116AC, 0x116AC},
    {0x116AE, 0x116AF}, {0x116B6, 0x116B6}, {0x11720, 0x11721}, {0x11726, 0x11726}, {0x1182C, 0x1182E},
    {0x11838, 0x11838}, {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193D, 0x1193D}, {0x11940, 0x11940},
    {0x11942, 0x11942}, {0x119D1, 0x119D3}, {0x119DC, 0x119DF}, {0x119E4, 0x119E4}, {0x11A39, 0x11A39},
    {0x11A57, 0x11A58}, {0x11A97, 0x11A97}, {0x11C2F, 0x11C2F}, {0x11C3E, 0x11C3E}, {0x11CA9, 0x11CA9},
    {0x11CB1, 0x11CB1}, {0x11CB4, 0x11CB4}, {0x11D8A, 0x11D8E}, {0x11D93, 0x11D94}, {0x11D96, 0x11D96},
    {0x11EF5, 0x11EF6}, {0x13430, 0x13438}, {0x16F51, 0x16F87}, {0x16FF0, 0x16FF1}, {0x1BCA0, 0x1BCA3},
    {0x1D165, 0x1D166}, {0x1D16D, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
};
}  // namespace

bool Char_IsWhiteSpace(uint32_t cp) {
  if (cp == 32 || (cp >= 9 && cp <= 13) || cp == 160 || cp == 0x2028) return true;
  // The table starts above 160, so lower code points not accepted by the line above, such as 0x1C,
  // are settled here without a search.
  if (cp <= 160 || cp > 0x10FFFF) return false;
  size_t lo = 0, hi = sizeof kWhiteSpaceRanges / sizeof kWhiteSpaceRanges[0];
  // Searches the half-open span from lo to hi. 0x0941 falls between the ranges ending at 0x0940
  // and starting at 0x0949, so the span shrinks to nothing and the answer is false.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (cp < kWhiteSpaceRanges[mid].first) hi = mid;
    else if (cp > kWhiteSpaceRanges[mid].last) lo = mid + 1;
    else return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Hashes.

int64_t RValue_Hash(const RValue* v) {
  switch (RValue_GetKind(v)) {
    // Strings hash by their text, so equal texts in separate records get the same hash.
    case VALUE_STRING: return v->pRefString ? int64_t(Hash_CRC32String(v->pRefString->m_thing)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_INT32: return v->v32;
    case VALUE_UNSET: Runtime_Error("HASH argument is unset"); return 0;
    // Other kinds use their raw 64 bits, so the real 1.0 and the int32 1 hash differently here.
    default: return v->v64;
  }
}

int32_t RValue_Hash32(const RValue* v) {
  switch (RValue_GetKind(v)) {
    // Reals hash by their truncated value, so 1.0 agrees with the integer 1, but 2.2 and 2.9
    // collide. Equal hashes therefore still need a comparison of the values.
    case VALUE_REAL: return Double_TruncToInt32(v->val);
    case VALUE_STRING: return v->pRefString ? int32_t(Hash_CRC32String(v->pRefString->m_thing)) : 0;
    case VALUE_ARRAY:
      // Uses the address of the element block and not the contents, so the hash changes if the
      // array's elements move to another block.
      return v->pRefArray ? int32_t(uint32_t(uintptr_t(v->pRefArray->m_pElements))) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: Runtime_Error("HASH argument is unset"); return 0;
    default: return int32_t(uint32_t(uint64_t(v->v64)));
  }
}

uint32_t Hash_String(const char* text) {
  if (!text) text = "";
  // This is a different hash from the CRC that RValue_Hash applies to strings, so the two results
  // cannot be mixed in one table.
  return Hash_MurmurHash3(text, int32_t(std::strlen(text)), 0);
}

// A null text equals another null and also "", in line with Hash_String, which hashes both the
// same.
bool String_Equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }
