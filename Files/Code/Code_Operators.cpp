// Compound assignments, increments, binary arithmetic and the three-way
// comparison of script values.
#include "Code/Code_Operators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Shared.h"
#include "Code/Code_TextCursor.h"
#include "MemoryManager/MemoryManager.h"

// Tolerance that the yes/no comparisons at the end hand to RValue_Compare. The arithmetic
// operators do not read it.
double g_MathEpsilon = 0.00001;

// The test is written as a negated range so that NaN, for which both comparisons are false, is
// refused too. A refused value leaves the previous tolerance in force.
void Math_SetEpsilon(double epsilon) {
  if (!(epsilon >= 0.0 && epsilon < 1.0)) return;
  // Zero is replaced by a tiny positive tolerance. CompareReals relies on epsilon being above
  // zero, since it marks a NaN difference as twice epsilon.
  g_MathEpsilon = epsilon == 0.0 ? 1e-11 : epsilon;
}

namespace {

// R as number: the payload of a number, else the conversion.
inline double RealOf(const RValue* r) { return RValue_GetKind(r) == VALUE_REAL ? r->val : RValue_ToReal(r); }

// Integer arithmetic wraps in its width.
inline int32_t Add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// The unsigned detour is needed because signed overflow is undefined in C++. Example: -2147483648
// minus 1 gives 2147483647.
inline int32_t Sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
// Keeps the low 32 bits of the product: 65536 * 65536 gives 0.
inline int32_t Mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int64_t Add64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// The one overflowing quotient (most negative / -1) wraps to itself, and its
// remainder is 0.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Sub32(0, a) : a / b; }
// The divisor -1 is answered without dividing, because the most negative value % -1 is undefined.
// A zero divisor must be caught by the caller. The remainder takes the sign of the dividend: -7 %
// 3 is -1.
inline int32_t Mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int64_t Div64(int64_t a, int64_t b) { return b == -1 ? Sub64(0, a) : a / b; }
inline int64_t Mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// Overwrites the kind without releasing anything, so l must not hold a managed value. The callers
// reach it only from their int32 and int64 cases. The whole 64-bit payload is cleared first
// because int32_t covers only part of it.
inline void SetInt32(RValue* l, int32_t n) {
  l->v64 = 0;
  l->v32 = n;
  l->kind = VALUE_INT32;
}
inline void SetInt64(RValue* l, int64_t n) {
  l->v64 = n;
  l->kind = VALUE_INT64;
}

// A new string record of the given length for l; null when none can be made.
// The caller fills the text, then hands the record to l with SetRecord.
char* NewText(RefString** record, size_t length) {
  *record = RefString::CreateSized(int32_t(length));
  if (!*record) return nullptr;
  // A record can come back without a text block. It is released here, so the caller sees one kind
  // of failure and has nothing to clean up.
  if (!(*record)->m_thing) {
    RefString::DecRef(*record);
    return nullptr;
  }
  return const_cast<char*>((*record)->m_thing);
}

// Releases l and makes it a string value holding record.
void SetRecord(RValue* l, RefString* record) {
  // Anything still to be read from l's old text must be copied before this point, since the
  // release may free it. The new record's reference passes to l without being counted again.
  if (RValue_IsManagedKind(l->kind)) RValue_Free(l);
  l->pRefString = record;
  l->kind = VALUE_STRING;
}

// One below the largest int32_t, so that the length plus its terminating NUL still fits in 31
// bits.
constexpr size_t kMaxStringLength = 0x7ffffffe;

// The text last grown by a concatenation: its record, its length (up to its
// first NUL) and the bytes its block holds. A record that nothing else holds
// takes the next += in place while it stays here, so that a text built a piece
// at a time is copied a logarithmic number of times, not once per piece.
// Freeing the record drops it from here (RefString::DecRef, from any thread);
// the rest is read and written by the script thread only.
std::atomic<const RefString*> s_grown{nullptr};
// Length and capacity describe the record in s_grown and mean nothing once that pointer has been
// cleared or replaced.
size_t s_grownLength = 0;
size_t s_grownCapacity = 0;

// Only one text is remembered. Growing a second string replaces the first, whose next += then
// makes a new record.
void RememberGrown(const RefString* record, size_t length, size_t capacity) {
  s_grownLength = length;
  s_grownCapacity = capacity;
  s_grown.store(record, std::memory_order_release);
}

// l += r in place when l's record is the text last grown and nothing else
// holds it: the same text and length as a new record would have. False
// (nothing done) otherwise.
bool ConcatenateInPlace(RValue* l, const char* b, size_t lb) {
  RefString* record = l->pRefString;
  // Each condition guards the in-place write: the stored length and capacity belong to this record
  // alone, and a reference count above 1 means another value would see its text change.
  if (!record || record != s_grown.load(std::memory_order_acquire) || record->RefCount() != 1) return false;
  // The stored length replaces a strlen over the whole text, so an append that fits the block
  // costs only the length of the piece.
  const size_t la = s_grownLength;
  if (la + lb > kMaxStringLength) return false;  // the general path reports it
  char* text = const_cast<char*>(record->Text());
  const size_t needed = la + lb + 1;
  // Example: a text of 10 characters in an 11-byte block gains one character. 12 bytes are needed,
  // so the block grows to max(12, 22) = 22 bytes, and later pieces fit without a new block until
  // the text passes 21 characters.
  if (needed > s_grownCapacity) {
    // At least doubled, so n pieces make O(log n) blocks.
    const size_t capacity = std::min(std::max(needed, 2 * s_grownCapacity), kMaxStringLength + 1);
    char* grown = static_cast<char*>(MemoryManager_Realloc(text, capacity, __FILE__, __LINE__));
    if (!grown) return true;  // reported; l keeps its text, as when a new record cannot be made
    text = grown;
    // The reallocation may have moved the block, so the record must point at the new one before
    // anything reads its text again.
    record->m_thing = grown;
    s_grownCapacity = capacity;
  }
  // The guard keeps a null b, whose length counts as 0, away from memcpy.
  if (lb) std::memcpy(text + la, b, lb);
  text[la + lb] = '\0';
  record->m_size = static_cast<int32_t>(la + lb);
  s_grownLength = la + lb;
  // The text changed under its record: the position cursor measures it anew.
  TextCursor_Forget(record);
  return true;
}

// Both operands must be strings, which RValue_OpAddAssign checks. The in-place path is tried
// first; otherwise a new record receives both texts and replaces l's. On a failure l keeps its old
// text.
void Concatenate(RValue* l, const RValue* r) {
  const char* b = TextOf(r);
  const size_t lb = b ? std::strlen(b) : 0;
  // s += s holds the record twice through one value: never in place.
  if (r->pRefString != l->pRefString && ConcatenateInPlace(l, b, lb)) return;
  const char* a = TextOf(l);
  const size_t la = a ? std::strlen(a) : 0;
  // Measured in size_t before the narrowing to int32_t in NewText, so a sum that is too long is
  // caught here and not cut.
  if (la + lb > kMaxStringLength) {
    Runtime_Error("unable to add strings: result too long");
    return;
  }
  RefString* record = nullptr;
  char* text = NewText(&record, la + lb);
  if (!text) return;
  if (la) std::memcpy(text, a, la);
  if (lb) std::memcpy(text + la, b, lb);
  // Comes after both copies, because a points into the record that l gives up here, and for s += s
  // so does b.
  SetRecord(l, record);
  // The new block is counted as an exact fit: "ab" + "c" is remembered with length 3 and capacity
  // 4. The next non-empty piece therefore makes it double.
  RememberGrown(record, la + lb, la + lb + 1);
}

}  // namespace

// Must run when a record is freed. Otherwise a later record at the same address could pass for the
// remembered one and be written with a stale length and capacity.
void RValue_ForgetGrownText(const RefString* record) {
  // A plain load first: every string freed comes here, and almost none is
  // the one last grown.
  if (s_grown.load(std::memory_order_relaxed) != record) return;
  const RefString* expected = record;
  // A plain store of null could erase a newer record that the script thread remembered after the
  // load above. The exchange clears the pointer only if it still names this record.
  s_grown.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

namespace {

inline RValue MakeNumber(double x) {
  RValue v;
  v.val = x;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// Copy construction into a fresh destination.
inline void CopyConstruct(RValue* dst, const RValue* src) {
  // Whatever dst held is overwritten without a release, so a destination that still owns a managed
  // value would lose its reference.
  dst->kind = src->kind;
  dst->flags = src->flags;
  if (RValue_IsManagedKind(src->kind)) RValue_CopyRefPart(dst, src);
  else dst->v64 = src->v64;
}

}  // namespace

// Puts count copies of text into l. A count of zero or less gives an empty string, and a failure
// leaves l as it was.
void RValue_RepeatString(RValue* l, const char* text, int32_t count) {
  const size_t unit = text ? std::strlen(text) : 0;
  if (count <= 0) count = 0;
  // Dividing the limit avoids an overflowing product. For a unit of 3 bytes the largest count is
  // 2147483646 / 3 = 715827882. Testing unit first keeps the empty text from dividing by zero.
  if (unit && size_t(count) > kMaxStringLength / unit) {
    Runtime_Error("unable to repeat string: result too long");
    return;
  }
  const size_t total = unit * size_t(count);
  RefString* record = nullptr;
  char* out = NewText(&record, total);
  if (!out) return;
  // With an empty text total is 0 and the loop is not entered, which matters because a step of 0
  // would not end. For "ab" and 3 the copies start at 0, 2 and 4.
  for (size_t at = 0; at < total; at += unit) std::memcpy(out + at, text, unit);
  SetRecord(l, record);
}

// Writes both operands as text into temporary buffers for the message and frees them afterwards. A
// buffer that stayed null is printed as "", since a null %s argument is undefined. The operands
// are not changed.
void RValue_OpTypeError(const char* op, const RValue* l, const RValue* r) {
  TextBuffer left{nullptr, 0, 0};
  TextBuffer right{nullptr, 0, 0};
  TextBuffer_AppendValue(&left, l);
  TextBuffer_AppendValue(&right, r);
  Runtime_Error("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, left.data ? left.data : "",
                int(RValue_GetKind(l)), right.data ? right.data : "", int(RValue_GetKind(r)));
  TextBuffer_Free(&left);
  TextBuffer_Free(&right);
}

// ---------------------------------------------------------------------------
// Compound assignments.

RValue* RValue_OpAddAssign(RValue* l, const RValue* r) {
  // The kind of the left operand picks the rule, and the right one is converted to suit it.
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double x = RealOf(r);
      // The kind is left alone, so a bool with payload 1.0 plus 1 stays a bool and holds 2.0.
      l->val += x;
      return l;
    }
    case VALUE_STRING:
      if (RValue_GetKind(r) == VALUE_STRING) Concatenate(l, r);
      else Runtime_Error("unable to add a number to string");
      return l;
    case VALUE_INT32:
      switch (RValue_GetKind(r)) {
        // A real operand turns the integer into a number, so 5 += 0.5 gives 5.5 and not 5.
        case VALUE_REAL: SetNumber(l, double(l->v32) + r->val); return l;
        case VALUE_INT64: SetInt64(l, Add64(l->v32, r->v64)); return l;
        // Other right-hand kinds are converted to int32, so the sum stays an int32 and wraps at 32
        // bits.
        default: {
          const int32_t n = RValue_ToInt32(r);
          SetInt32(l, Add32(l->v32, n));
          return l;
        }
      }
    case VALUE_INT64:
      // The conversion to double is exact only up to 2^53 in magnitude; larger int64 values may be
      // rounded.
      if (RValue_GetKind(r) == VALUE_REAL) SetNumber(l, double(l->v64) + r->val);
      else {
        const int64_t n = RValue_ToInt64(r);
        SetInt64(l, Add64(l->v64, n));
      }
      return l;
    default: RValue_OpTypeError("+=", l, r); return l;
  }
}

RValue* RValue_OpSubAssign(RValue* l, const RValue* r) {
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double x = RealOf(r);
      l->val -= x;
      return l;
    }
    // Unlike +=, subtraction accepts a string on the left and turns l into a number. Both operands
    // are read before l is overwritten, which also covers l and r being the same value.
    case VALUE_STRING: {
      const double a = RValue_ToReal(l);
      const double b = RealOf(r);
      SetNumber(l, a - b);
      return l;
    }
    case VALUE_INT32:
      switch (RValue_GetKind(r)) {
        case VALUE_REAL: SetNumber(l, double(l->v32) - r->val); return l;
        case VALUE_INT64: SetInt64(l, Sub64(l->v32, r->v64)); return l;
        default: {
          const int32_t n = RValue_ToInt32(r);
          SetInt32(l, Sub32(l->v32, n));
          return l;
        }
      }
    case VALUE_INT64:
      if (RValue_GetKind(r) == VALUE_REAL) SetNumber(l, double(l->v64) - r->val);
      else {
        const int64_t n = RValue_ToInt64(r);
        SetInt64(l, Sub64(l->v64, n));
      }
      return l;
    default: RValue_OpTypeError("-=", l, r); return l;
  }
}

// A number times a string repeats the string: 3 * "ab" gives "ababab". The order matters, because
// a string on the left has no case in the switch and ends in the type error.
RValue* RValue_OpMulAssign(RValue* l, const RValue* r) {
  if ((l->kind == VALUE_REAL || l->kind == VALUE_INT32 || l->kind == VALUE_INT64 || l->kind == VALUE_BOOL) &&
      RValue_GetKind(r) == VALUE_STRING) {
    RValue_RepeatString(l, TextOf(r), RValue_ToInt32(l));
    return l;
  }
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double x = RealOf(r);
      l->val *= x;
      return l;
    }
    case VALUE_INT32:
      switch (RValue_GetKind(r)) {
        case VALUE_INT32: SetInt32(l, Mul32(l->v32, r->v32)); return l;
        case VALUE_INT64: SetInt64(l, Mul64(l->v32, r->v64)); return l;
        // Only integer operands keep the integer kind. A bool or real factor goes through double,
        // unlike in += where a bool is converted to int32.
        default: {
          const double x = RealOf(r);
          SetNumber(l, double(l->v32) * x);
          return l;
        }
      }
    case VALUE_INT64:
      switch (RValue_GetKind(r)) {
        case VALUE_INT32: SetInt64(l, Mul64(l->v64, r->v32)); return l;
        case VALUE_INT64: SetInt64(l, Mul64(l->v64, r->v64)); return l;
        default: {
          const double x = RealOf(r);
          SetNumber(l, double(l->v64) * x);
          return l;
        }
      }
    default: RValue_OpTypeError("*=", l, r); return l;
  }
}

RValue* RValue_OpDivAssign(RValue* l, const RValue* r) {
  const uint32_t rk = RValue_GetKind(r);
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      // Leaves the switch for the type error at the end. With other divisors this row follows
      // floating-point rules: 1.0 / 0.0 gives infinity and reports nothing.
      if (rk == VALUE_PTR) break;
      const double x = RealOf(r);
      l->val /= x;
      return l;
    }
    case VALUE_STRING: {
      const double a = RValue_ToReal(l);
      const double b = RealOf(r);
      SetNumber(l, a / b);
      return l;
    }
    case VALUE_INT32:
      switch (rk) {
        // Integer division truncates toward zero: 7 / 2 gives 3 and -7 / 2 gives -3. A zero
        // divisor is reported and l stays unchanged.
        case VALUE_INT32:
          if (r->v32 == 0) Runtime_Error("divide by zero");
          else SetInt32(l, Div32(l->v32, r->v32));
          return l;
        // An int64 divisor widens the result to int64, even for an int32 on the left.
        case VALUE_INT64:
          if (r->v64 == 0) Runtime_Error("divide by zero");
          else SetInt64(l, Div64(l->v32, r->v64));
          return l;
        default: {
          const double x = RealOf(r);
          SetNumber(l, double(l->v32) / x);
          return l;
        }
      }
    case VALUE_INT64:
      switch (rk) {
        // This break leaves only the inner switch. The one after that switch then leaves the
        // outer, which leads to the type error.
        case VALUE_PTR: break;
        case VALUE_INT32:
          if (r->v32 == 0) Runtime_Error("divide by zero");
          else SetInt64(l, Div64(l->v64, r->v32));
          return l;
        case VALUE_INT64:
          if (r->v64 == 0) Runtime_Error("divide by zero");
          else SetInt64(l, Div64(l->v64, r->v64));
          return l;
        default: {
          const double x = RealOf(r);
          SetNumber(l, double(l->v64) / x);
          return l;
        }
      }
      break;
    default: break;
  }
  RValue_OpTypeError("/=", l, r);
  return l;
}

namespace {
// The divisor of the floating-point remainder rows; zero and NaN are reported
// before fmod is taken.
double ModDivisor(const RValue* r) {
  const double d = RealOf(r);
  if (d == 0.0 || std::isnan(d)) Runtime_Error("unable to mod by 0");
  // The divisor is returned even after a report. If Runtime_Error returns, std::fmod makes NaN of
  // a zero divisor, whereas the integer rows leave l unchanged.
  return d;
}
}  // namespace

RValue* RValue_OpModAssign(RValue* l, const RValue* r) {
  const uint32_t rk = RValue_GetKind(r);
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      if (rk == VALUE_PTR) break;
      const double d = ModDivisor(r);
      // std::fmod keeps the sign of the dividend: -7.5 mod 2 gives -1.5, in line with the integer
      // remainder.
      l->val = std::fmod(l->val, d);
      return l;
    }
    case VALUE_STRING: {
      const double a = RValue_ToReal(l);
      const double d = ModDivisor(r);
      SetNumber(l, std::fmod(a, d));
      return l;
    }
    case VALUE_INT32:
      switch (rk) {
        case VALUE_PTR: break;
        case VALUE_INT32:
          if (r->v32 == 0) Runtime_Error("unable to mod by 0");
          else SetInt32(l, Mod32(l->v32, r->v32));
          return l;
        case VALUE_INT64:
          if (r->v64 == 0) Runtime_Error("unable to mod by 0");
          else SetInt64(l, Mod64(l->v32, r->v64));
          return l;
        default: {
          const double d = ModDivisor(r);
          SetNumber(l, std::fmod(double(l->v32), d));
          return l;
        }
      }
      break;
    case VALUE_INT64:
      switch (rk) {
        case VALUE_PTR: break;
        case VALUE_INT32:
          if (r->v32 == 0) Runtime_Error("unable to mod by 0");
          else SetInt64(l, Mod64(l->v64, r->v32));
          return l;
        case VALUE_INT64:
          if (r->v64 == 0) Runtime_Error("unable to mod by 0");
          else SetInt64(l, Mod64(l->v64, r->v64));
          return l;
        default: {
          const double d = ModDivisor(r);
          SetNumber(l, std::fmod(double(l->v64), d));
          return l;
        }
      }
      break;
    default: break;
  }
  RValue_OpTypeError("%=", l, r);
  return l;
}

// The += for a plain double, with no script value to build. An int32 or int64 on the left becomes
// a number even when x is whole.
RValue* RValue_OpAddAssignReal(RValue* l, double x) {
  switch (l->kind) {
    case VALUE_REAL:
    case VALUE_BOOL: l->val += x; return l;
    case VALUE_STRING: Runtime_Error("unable to add a number to string"); return l;
    case VALUE_INT32: SetNumber(l, double(l->v32) + x); return l;
    case VALUE_INT64: SetNumber(l, double(l->v64) + x); return l;
    default: {
      // The number is wrapped as a value only for the error message, which prints both operands.
      const RValue r = MakeNumber(x);
      RValue_OpTypeError("+=", l, &r);
      return l;
    }
  }
}

// Counterpart of RValue_OpAddAssignReal that keeps an integer left side an integer, wrapping in
// its own width: an int32 2147483647 plus 1 gives -2147483648.
RValue* RValue_OpAddAssignInt(RValue* l, int32_t n) {
  switch (l->kind) {
    case VALUE_REAL:
    case VALUE_BOOL: l->val += n; return l;
    case VALUE_STRING: Runtime_Error("unable to add a number to string"); return l;
    case VALUE_INT32: SetInt32(l, Add32(l->v32, n)); return l;
    case VALUE_INT64: SetInt64(l, Add64(l->v64, n)); return l;
    default: {
      const RValue r = MakeNumber(n);
      RValue_OpTypeError("+=", l, &r);
      return l;
    }
  }
}

RValue* RValue_OpIncrement(RValue* l) {
  switch (RValue_GetKind(l)) {
    case VALUE_REAL: l->val += 1.0; return l;
    case VALUE_BOOL: SetNumber(l, l->val + 1.0); return l;
    // A string is converted and becomes a number, where += with a number reports an error.
    case VALUE_STRING: SetNumber(l, RValue_ToReal(l) + 1.0); return l;
    case VALUE_INT32: SetInt32(l, Add32(l->v32, 1)); return l;
    case VALUE_INT64: SetInt64(l, Add64(l->v64, 1)); return l;
    // There is no right operand, so l is passed twice and the message shows it on both sides.
    default: RValue_OpTypeError("++", l, l); return l;
  }
}

RValue* RValue_OpDecrement(RValue* l) {
  switch (RValue_GetKind(l)) {
    case VALUE_REAL:
    case VALUE_BOOL: l->val -= 1.0; return l;
    case VALUE_STRING: SetNumber(l, RValue_ToReal(l) - 1.0); return l;
    case VALUE_INT32: SetInt32(l, Sub32(l->v32, 1)); return l;
    case VALUE_INT64: SetInt64(l, Sub64(l->v64, 1)); return l;
    default: RValue_OpTypeError("--", l, l); return l;
  }
}

// ---------------------------------------------------------------------------
// Binary forms.

RValue* RValue_Add(RValue* result, const RValue* a, const RValue* b) {
  // The binary forms copy a into result and then apply the compound assignment. The copy is
  // written before b is read, so result must not be the same value as b.
  CopyConstruct(result, a);
  return RValue_OpAddAssign(result, b);
}

RValue* RValue_Sub(RValue* result, const RValue* a, const RValue* b) {
  CopyConstruct(result, a);
  return RValue_OpSubAssign(result, b);
}

RValue* RValue_Mul(RValue* result, const RValue* a, const RValue* b) {
  CopyConstruct(result, a);
  return RValue_OpMulAssign(result, b);
}

RValue* RValue_AddInt(RValue* result, const RValue* a, int32_t n) {
  CopyConstruct(result, a);
  return RValue_OpAddAssignInt(result, n);
}

// n is wrapped as a real, so an int32 or int64 a yields a number: int32 5 minus 2 gives 3.0.
// RValue_AddInt keeps the integer kind instead.
RValue* RValue_SubInt(RValue* result, const RValue* a, int32_t n) {
  CopyConstruct(result, a);
  const RValue r = MakeNumber(n);
  return RValue_OpSubAssign(result, &r);
}

RValue* RValue_MulInt(RValue* result, const RValue* a, int32_t n) {
  CopyConstruct(result, a);
  const RValue r = MakeNumber(n);
  return RValue_OpMulAssign(result, &r);
}

// n goes on the left, so a string b is repeated n times. RValue_MulInt puts the value on the left,
// where a string is a type error.
RValue* RValue_IntMul(RValue* result, int32_t n, const RValue* b) {
  *result = MakeNumber(n);
  return RValue_OpMulAssign(result, b);
}

// ---------------------------------------------------------------------------
// Three-way comparison: one switch on the pair of kinds, through a table that
// maps (left class, right class) to the rule that applies first.

namespace {

enum CompareRule : uint8_t {
  // Has to stay the zero value: the table starts zeroed, and the builder takes this rule to mean
  // that a pair is still free.
  CMP_NONE,
  CMP_NUM_NUM,      // number or bool against number or bool
  CMP_NUM_I32,      // number against int32 or ref, single precision
  CMP_I32_NUM,
  CMP_NUM_I64,
  CMP_I64_NUM,
  CMP_NUM_STR,
  CMP_STR_NUM,
  CMP_INTS,         // int32, int64, bool, ref by value
  CMP_STR_INT,
  CMP_INT_STR,
  CMP_STR_BOOL,
  CMP_BOOL_STR,
  CMP_STR_STR,
  CMP_PTR_PTR,      // ptr against ptr, object against object
  CMP_ARR_ARR,
  CMP_ARR_UNDEF,
  CMP_UNDEF_ARR,
  CMP_UNDEF_UNDEF,
  CMP_UNDEF_OTHER,
  CMP_ARRAY_ILLEGAL,
  CMP_UNSET,
  CMP_DEFAULT,
};

// Kinds below 16 are their own class. These two rows follow them, one for the unset kind and one
// for whatever else remains.
constexpr int kClassUnset = 16;
constexpr int kClassOther = 17;
constexpr int kClasses = 18;

// Returns 0 to 17 for any kind, which keeps both table indices in RValue_Compare within bounds.
inline int KindClass(uint32_t kind) {
  const uint32_t k = kind & KIND_MASK;
  return k < 16 ? int(k) : (k == VALUE_UNSET ? kClassUnset : kClassOther);
}

// The array is wrapped in a struct because a function cannot return a bare array.
struct CompareTable {
  uint8_t rule[kClasses][kClasses];
};

constexpr CompareTable BuildCompareTable() {
  CompareTable t{};
  // Fills each pair of the two lists that is still free, so the order of the calls matters. Bool
  // against bool is taken by CMP_NUM_NUM first, and the later CMP_INTS call leaves it alone.
  auto set = [&t](std::initializer_list<int> as, std::initializer_list<int> bs, CompareRule rule) {
    for (int a : as)
      for (int b : bs)
        if (t.rule[a][b] == CMP_NONE) t.rule[a][b] = rule;
  };
  constexpr int N = VALUE_REAL, S = VALUE_STRING, A = VALUE_ARRAY, P = VALUE_PTR, U = VALUE_UNDEFINED,
                O = VALUE_OBJECT, I = VALUE_INT32, L = VALUE_INT64, B = VALUE_BOOL, R = VALUE_REF, X = kClassUnset;
  set({N, B}, {N, B}, CMP_NUM_NUM);
  set({N}, {I, R}, CMP_NUM_I32);
  set({I, R}, {N}, CMP_I32_NUM);
  set({N}, {L}, CMP_NUM_I64);
  set({L}, {N}, CMP_I64_NUM);
  set({N}, {S}, CMP_NUM_STR);
  set({S}, {N}, CMP_STR_NUM);
  set({I, L, B, R}, {I, L, B, R}, CMP_INTS);
  set({S}, {I, R, L}, CMP_STR_INT);
  set({I, R, L}, {S}, CMP_INT_STR);
  set({S}, {B}, CMP_STR_BOOL);
  set({B}, {S}, CMP_BOOL_STR);
  set({S}, {S}, CMP_STR_STR);
  set({P}, {P}, CMP_PTR_PTR);
  set({O}, {O}, CMP_PTR_PTR);
  set({A}, {A}, CMP_ARR_ARR);
  set({A}, {U}, CMP_ARR_UNDEF);
  set({U}, {A}, CMP_UNDEF_ARR);
  set({U}, {U}, CMP_UNDEF_UNDEF);
  set({U}, {N, O, I, L, B, R}, CMP_UNDEF_OTHER);
  set({N, O, I, L, B, R}, {U}, CMP_UNDEF_OTHER);
  set({A}, {N, O, I, L, B, R}, CMP_ARRAY_ILLEGAL);
  set({N, O, I, L, B, R}, {A}, CMP_ARRAY_ILLEGAL);
  set({X}, {N, A, O, I, L, B, R, X}, CMP_UNSET);
  set({N, A, O, I, L, B, R, X}, {X}, CMP_UNSET);
  // Pairs that no call named, such as a string against undefined, get the default rule, so
  // CMP_NONE does not remain in the finished table.
  for (int a = 0; a < kClasses; ++a)
    for (int b = 0; b < kClasses; ++b)
      if (t.rule[a][b] == CMP_NONE) t.rule[a][b] = CMP_DEFAULT;
  return t;
}

constexpr CompareTable kCompareTable = BuildCompareTable();

// Two doubles; a NaN difference is 0 for two infinities, else twice epsilon.
inline int32_t CompareReals(double a, double b, double epsilon) {
  double d = a - b;
  // Two infinities of the same sign subtract to NaN and count as equal. Any other NaN becomes a
  // difference above the tolerance, so a positive epsilon gives 1 whichever side the NaN is on.
  if (std::isnan(d)) d = (std::isinf(a) && std::isinf(b)) ? 0.0 : 2.0 * epsilon;
  // With a tolerance of 0.00001, 1.0 and 1.000001 compare as equal.
  if (std::fabs(d) <= epsilon) return 0;
  return d < 0 ? -1 : 1;
}

// A difference without the NaN rule: NaN gives 1.
inline int32_t DifferenceResult(double d, double epsilon) {
  if (std::fabs(d) <= epsilon) return 0;
  if (d < 0) return -1;
  return 1;
}

// Both sides are already rounded to float, which hides small differences between large values:
// 16777217 becomes 16777216.0f and equals 16777216.
inline int32_t CompareSingle(float a, float b, double epsilon) {
  const float d = a - b;
  return DifferenceResult(double(d), epsilon);
}

// Compares instead of subtracting, since the difference of two int64 values can overflow.
inline int32_t Order(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The integer value of an int32, int64, bool (truncated) or ref (its index).
inline int64_t IntegerOf(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_INT64: return v->v64;
    case VALUE_BOOL: return Double_TruncToInt64(v->val);
    default: return v->v32;
  }
}

int32_t CompareIntegers(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a), kb = RValue_GetKind(b);
  // An int32 and a ref are unequal in both orders, even when the index matches the number. A ref
  // against an int64 or bool does go by its index.
  if ((ka == VALUE_INT32 && kb == VALUE_REF) || (ka == VALUE_REF && kb == VALUE_INT32)) return 1;
  // Two refs are ordered by the whole 64-bit payload, not by the index alone.
  if (ka == VALUE_REF && kb == VALUE_REF) return Order(a->v64, b->v64);
  return Order(IntegerOf(a), IntegerOf(b));
}

// A null text equals an empty one. Against a non-empty text it gives 1 from either side, so
// swapping the operands does not flip the sign here.
int32_t CompareTexts(const char* a, const char* b) {
  if (!a) return (!b || !*b) ? 0 : 1;
  if (!b) return *a ? 1 : 0;
  const int c = std::strcmp(a, b);  // compares as unsigned bytes
  // strcmp promises only a sign, while the callers test for exactly 1 or -1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Returns -1, 0 or 1, or -2 for undefined against a number, integer, bool, ref or object. 1 also
// stands for plain inequality and failed conversions, so it does not prove that a is larger.
// report controls conversion and array errors, but comparing unset values is reported regardless.
int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool report) {
  bool failed = false;
  switch (kCompareTable.rule[KindClass(a->kind)][KindClass(b->kind)]) {
    case CMP_NUM_NUM: return CompareReals(a->val, b->val, epsilon);
    case CMP_NUM_I32: return CompareSingle(float(a->val), float(b->v32), epsilon);
    case CMP_I32_NUM: return CompareSingle(float(a->v32), float(b->val), epsilon);
    case CMP_NUM_I64: return DifferenceResult(a->val - double(b->v64), epsilon);
    case CMP_I64_NUM: return DifferenceResult(double(a->v64) - b->val, epsilon);
    // The string side is converted to the other side's type. Text that cannot be converted gives
    // 1, whichever operand it is.
    case CMP_NUM_STR: {
      const double x = String_ToReal(TextOf(b), report, &failed);
      return failed ? 1 : CompareReals(a->val, x, epsilon);
    }
    case CMP_STR_NUM: {
      const double x = String_ToReal(TextOf(a), report, &failed);
      return failed ? 1 : CompareReals(x, b->val, epsilon);
    }
    case CMP_INTS: return CompareIntegers(a, b);
    case CMP_STR_INT: {
      const int64_t n = String_ToInt64(TextOf(a), report, &failed);
      return failed ? 1 : Order(n, IntegerOf(b));
    }
    case CMP_INT_STR: {
      const int64_t n = String_ToInt64(TextOf(b), report, &failed);
      return failed ? 1 : Order(IntegerOf(a), n);
    }
    case CMP_STR_BOOL: {
      const bool t = String_ToBool(TextOf(a), report, &failed);
      return failed ? 1 : Order(t ? 1 : 0, IntegerOf(b));
    }
    case CMP_BOOL_STR: {
      const bool t = String_ToBool(TextOf(b), report, &failed);
      return failed ? 1 : Order(IntegerOf(a), t ? 1 : 0);
    }
    case CMP_STR_STR: return CompareTexts(TextOf(a), TextOf(b));
    case CMP_PTR_PTR:
      if (a->ptr == b->ptr) return 0;
      // The lower address counts as the greater: 0x1000 against 0x2000 gives 1.
      return uintptr_t(a->ptr) < uintptr_t(b->ptr) ? 1 : -1;
    // Arrays are equal only when they share one non-null record; their elements are not looked at.
    case CMP_ARR_ARR: return (a->pRefArray && a->pRefArray == b->pRefArray) ? 0 : 1;
    // An array value without a record counts as equal to undefined.
    case CMP_ARR_UNDEF: return a->pRefArray ? 1 : 0;
    case CMP_UNDEF_ARR: return b->pRefArray ? 1 : 0;
    case CMP_UNDEF_UNDEF: return 0;
    case CMP_UNDEF_OTHER: return -2;
    case CMP_ARRAY_ILLEGAL:
      if (report) Runtime_Error("Illegal array use");
      return 1;
    case CMP_UNSET: Runtime_Error("Cannot compare unset variables"); return 0;
    // Pairs without a rule are unequal: a number on the left, for instance against a ptr, gives
    // -1, and other left kinds give 1.
    default: return RValue_GetKind(a) == VALUE_REAL ? -1 : 1;
  }
}

bool RValue_Greater(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_MathEpsilon, true) == 1; }

bool RValue_IntLessEqual(int32_t n, const RValue* v) {
  const RValue a = MakeNumber(n);
  const int32_t c = RValue_Compare(&a, v, g_MathEpsilon, true);
  // Lists the accepted results because a test for c <= 0 would also let -2 through and make
  // undefined pass.
  return c == -1 || c == 0;
}

// Zero is the left operand, so 1 means that v lies below zero. Values within the tolerance count
// as zero and pass.
bool RValue_IsNonPositive(const RValue* v) {
  const RValue zero = MakeNumber(0.0);
  const int32_t c = RValue_Compare(&zero, v, g_MathEpsilon, true);
  return c == 0 || c == 1;
}

// Not the negation of RValue_IsNonPositive: for undefined the comparison gives -2 and both return
// false.
bool RValue_IsPositive(const RValue* v) {
  const RValue zero = MakeNumber(0.0);
  return RValue_Compare(v, &zero, g_MathEpsilon, true) == 1;
}

float Math_WrapFloat(float a, float b) {
  if (b <= 0.0f || (a >= 0.0f && a < b)) return a;
  // The inner remainder may be negative, so b is added, and the outer one brings sums of b or more
  // back into range. With b = 360, -1 becomes -1, 359, 359, and 370 becomes 10, 370, 10.
  return std::fmod(std::fmod(a, b) + b, b);
}
