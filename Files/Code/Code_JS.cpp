// Script conversions of values and the object protocol of script structs.
#include "Code/Code_JS.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>


#include <string>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_NumberText.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"
#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The kinds F_JS_ToPrimitive passes through unchanged and JS_OrdinaryToPrimitive accepts as a
// method's result. A ref counts as a primitive; arrays, objects and unset values do not.
inline bool IsPrimitiveKind(uint32_t k) {
  switch (k) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
  }
}

// Kinds that the strict and abstract equalities treat as numbers.
inline bool IsNumericKind(uint32_t k) {
  // A bool is left out: JS_AbstractEquals must first convert it to a number, and the callers that
  // do take a bool as numeric test for it themselves.
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF;
}

// Call it for numeric kinds and bools only, because the default case reads val whatever the kind
// is. An int64 beyond 2^53 is rounded on the way: 9007199254740993 reads as 9007199254740992.
inline double NumericOf(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_INT32:
    case VALUE_REF: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

inline void SetBool(RValue* out, bool b) {
  // An old string or object is released before its payload is overwritten.
  if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
  out->val = b ? 1.0 : 0.0;
  out->kind = VALUE_BOOL;
}

// Decodes one UTF-8 code point at p (bytes that do not form one are taken one
// at a time) and sets *length to the bytes used.
uint32_t DecodeUtf8(const unsigned char* p, int* length) {
  const unsigned c = p[0];
  if (c < 0x80) {
    *length = 1;
    return c;
  }
  int n = 0;
  uint32_t cp = 0;
  // The lead byte tells the length and gives the top bits. For C3 A9, n is 2 and cp starts as 3;
  // the next byte adds 0x29, so cp becomes (3 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    *length = 1;
    return c;
  }
  for (int k = 1; k < n; ++k) {
    // The terminating zero is no continuation byte either, so a sequence cut short by the end of
    // the text stops here and nothing past the end is read.
    if ((p[k] & 0xC0) != 0x80) {
      *length = 1;
      return c;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  *length = n;
  return cp;
}

const char* SkipWhiteSpace(const char* s) {
  for (;;) {
    int n = 0;
    const uint32_t cp = DecodeUtf8(reinterpret_cast<const unsigned char*>(s), &n);
    // The terminator ends the scan, and as a decoded length is at least 1, each round moves
    // forward.
    if (cp == 0 || !Char_IsWhiteSpace(cp)) return s;
    s += n;
  }
}

// The script's reading of a text as a number.
void TextToNumber(RValue* out, const char* text, bool forceInt64) {
  if (!text) {
    SetNumber(out, 0.0);
    return;
  }
  const char* s = SkipWhiteSpace(text);
  // A blank text is 0, not NaN: "" and "   " both end here.
  if (!*s) {
    SetNumber(out, 0.0);
    return;
  }
  const double nan = std::nan("");
  const char* end = nullptr;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const char* p = s + 2;
    // "0x" without a digit after it is NaN.
    if (!Char_IsRadixDigit(uint8_t(*p), 16)) {
      SetNumber(out, nan);
      return;
    }
    // Held at the largest 64-bit integer once past it, as C's strtoll
    // reads hexadecimal: a long text is never read modulo 2^64 (which
    // would make "0xFFFFFFFFFFFFFFFF" -1).
    uint64_t n = 0;
    for (; Char_IsRadixDigit(uint8_t(*p), 16); ++p) {
      // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give 15.
      const int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
      // The limit is tested before the shift. 0x07FFFFFFFFFFFFFF may still take one digit and
      // reach INT64_MAX exactly; anything larger is held there, and since INT64_MAX is itself over
      // the limit, later digits leave it unchanged.
      n = n > (uint64_t(INT64_MAX) >> 4) ? uint64_t(INT64_MAX) : (n << 4) | uint64_t(digit);
    }
    if (*SkipWhiteSpace(p)) {
      SetNumber(out, nan);
      return;
    }
    // Only hexadecimal text can give an int64, and forceInt64 has no effect on decimal text.
    // "0x7FFFFFFF" is stored as the number 2147483647, "0x80000000" as the int64 2147483648.
    if (forceInt64 || n > uint64_t(INT32_MAX)) {
      if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
      out->v64 = int64_t(n);
      out->kind = VALUE_INT64;
    } else {
      SetNumber(out, double(n));
    }
    return;
  }
  double x = nan;
  // The spellings of infinity are matched by hand. Text that starts with any other letter, such as
  // "inf" or "nan", becomes NaN below without reaching strtod, which would accept it.
  if (std::strncmp(s, "+Infinity", 9) == 0) {
    x = INFINITY;
    end = s + 9;
  } else if (std::strncmp(s, "-Infinity", 9) == 0) {
    x = -INFINITY;
    end = s + 9;
  } else if (std::strncmp(s, "Infinity", 8) == 0) {
    x = INFINITY;
    end = s + 8;
  } else if ((*s >= '0' && *s <= '9') || *s == '.' || *s == '+' || *s == '-') {
    char* stop = nullptr;
    x = std::strtod(s, &stop);
    // Nothing could be read, as for a lone "+" or ".".
    if (stop == s) {
      SetNumber(out, nan);
      return;
    }
    end = stop;
  } else {
    SetNumber(out, nan);
    return;
  }
  // Only white space may follow the number: "12 " is 12, "12px" is NaN.
  SetNumber(out, *SkipWhiteSpace(end) ? nan : x);
}

// The text of a number as the script conversion writes it.
void NumberToText(char* buffer, size_t size, double x) {
  // NaN and the infinities are settled before the shortest-text conversion. The zero test also
  // catches -0, which is therefore written without its sign.
  if (std::isnan(x)) std::snprintf(buffer, size, "NaN");
  else if (std::isinf(x)) std::snprintf(buffer, size, x < 0 ? "-Infinity" : "Infinity");
  else if (x == 0.0) std::snprintf(buffer, size, "0");
  else if (!Number_ToShortestText(buffer, x, 0, size)) std::snprintf(buffer, size, "NaN");
}

// ECMAScript's modulo-2^32 reduction of a number.
uint32_t ToUint32Bits(const RValue* n) {
  // An int64 is cut to its low 32 bits directly. Going through a double would lose low bits of
  // large values: 2^53 + 1 gives 1 here, but would give 0 after rounding.
  if (RValue_GetKind(n) == VALUE_INT64) return uint32_t(uint64_t(n->v64));
  const double x = NumericOf(n);
  if (!std::isfinite(x) || x == 0.0) return 0;
  // fmod keeps the sign, so a negative remainder is moved up by 2^32 and the cast always gets a
  // value in range. 4294967301 gives 5; -1 gives 4294967295.
  double m = std::fmod(std::trunc(x), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return uint32_t(m);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions.

int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint) {
  // The hint matters only for objects. A null object, an array or any other kind outside the
  // primitives raises a runtime error and leaves out unwritten.
  const uint32_t k = RValue_GetKind(in);
  if (IsPrimitiveKind(k)) {
    RValue_Assign(out, in);
    return JS_CONVERT_OK;
  }
  if (k == VALUE_OBJECT && in->pObj) {
    TGObjectBase* object = in->pObj;  // out may be in
    return JS_OrdinaryToPrimitive(object, out, hint);
  }
  Runtime_Error("unhandled type for F_JS_ToPrimitive (%d)", int(k));
  return JS_CONVERT_FAILED;
}

// out may be the same value as in, which the comparisons below rely on when they convert in place.
// A failure is returned before out is written.
int32_t JS_ToNumber(RValue* out, const RValue* in, bool forceInt64) {
  switch (RValue_GetKind(in)) {
    case VALUE_REAL:
    case VALUE_BOOL: SetNumber(out, in->val); return JS_CONVERT_OK;
    case VALUE_INT32:
    case VALUE_REF: SetNumber(out, double(in->v32)); return JS_CONVERT_OK;
    case VALUE_INT64: SetNumber(out, double(in->v64)); return JS_CONVERT_OK;
    case VALUE_NULL:
    // Undefined counts as 0, as null does, where ECMAScript would give NaN.
    case VALUE_UNDEFINED: SetNumber(out, 0.0); return JS_CONVERT_OK;
    case VALUE_OBJECT: {
      TGObjectBase* object = in->pObj;
      if (!object) return JS_CONVERT_FAILED;
      // An instance converts to its id, and none of its methods is called.
      if (object->m_kind == OBJECT_KIND_INSTANCE) {
        SetNumber(out, double(Runtime_Services().InstanceId(object)));
        return JS_CONVERT_OK;
      }
      RValue primitive;
      InitUndefined(&primitive);
      const int32_t rc = F_JS_ToPrimitive(&primitive, in, JS_HINT_NUMBER);
      if (rc == JS_CONVERT_OK) {
        // The recursion below goes one level deep at most, because a conversion that still leaves
        // an object is refused here.
        if (RValue_GetKind(&primitive) == VALUE_OBJECT) {
          RValue_Free(&primitive);
          return JS_CONVERT_FAILED;
        }
        JS_ToNumber(out, &primitive, forceInt64);
      }
      RValue_Free(&primitive);
      return rc;
    }
    case VALUE_STRING: {
      // The text stays alive while out (which may be in) is rewritten.
      RValue keep;
      InitUndefined(&keep);
      RValue_Assign(&keep, in);
      TextToNumber(out, TextOf(&keep), forceInt64);
      RValue_Free(&keep);
      return JS_CONVERT_OK;
    }
    default: return JS_CONVERT_OK;
  }
}

// Kinds with a fixed or numeric form fill the local buffer and share the RValue_SetString at the
// end. A string is assigned directly, so its length is not bound by the buffer, and an object goes
// through its primitive and one recursive call.
int32_t JS_ToString(RValue* out, const RValue* in) {
  char text[256];
  switch (RValue_GetKind(in)) {
    case VALUE_REAL: NumberToText(text, sizeof text, in->val); break;
    case VALUE_INT32:
    case VALUE_REF: std::snprintf(text, sizeof text, "%d", in->v32); break;
    case VALUE_INT64: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(in->v64)); break;
    case VALUE_STRING: RValue_Assign(out, in); return JS_CONVERT_OK;
    case VALUE_UNDEFINED: std::snprintf(text, sizeof text, "undefined"); break;
    case VALUE_NULL: std::snprintf(text, sizeof text, "null"); break;
    case VALUE_BOOL: std::snprintf(text, sizeof text, "%s", in->val != 0.0 ? "true" : "false"); break;
    case VALUE_OBJECT: {
      if (!in->pObj) {
        std::snprintf(text, sizeof text, "[[unknown]]");
        break;
      }
      RValue primitive;
      InitUndefined(&primitive);
      const int32_t rc = F_JS_ToPrimitive(&primitive, in, JS_HINT_STRING);
      if (rc == JS_CONVERT_OK) {
        // The temporary is released on this path too, and out keeps its old content.
        if (RValue_GetKind(&primitive) == VALUE_OBJECT) {
          RValue_Free(&primitive);
          return JS_CONVERT_FAILED;
        }
        JS_ToString(out, &primitive);
      }
      RValue_Free(&primitive);
      return rc;
    }
    default: std::snprintf(text, sizeof text, "[[unknown]]"); break;
  }
  RValue_SetString(out, text);
  return JS_CONVERT_OK;
}

// The result is stored as a number, not as an int32 kind. 3000000000 stays the same modulo 2^32
// and then reads as -1294967296 when taken as signed.
int32_t JS_ToInt32(RValue* out, const RValue* in) {
  RValue n;
  InitUndefined(&n);
  const int32_t rc = JS_ToNumber(&n, in, false);
  if (rc != JS_CONVERT_OK) return rc;
  SetNumber(out, double(int32_t(ToUint32Bits(&n))));
  return JS_CONVERT_OK;
}

// The same reduction without the signed step: -1 gives 4294967295. When the conversion to a number
// fails, out is not written.
int32_t JS_ToUint32(RValue* out, const RValue* in) {
  RValue n;
  InitUndefined(&n);
  const int32_t rc = JS_ToNumber(&n, in, false);
  if (rc != JS_CONVERT_OK) return rc;
  SetNumber(out, double(ToUint32Bits(&n)));
  return JS_CONVERT_OK;
}

bool JS_ToBoolean(const RValue* v) {
  switch (RValue_GetKind(v)) {
    // Both zeros and NaN are false.
    case VALUE_REAL: return !(v->val == 0.0 || std::isnan(v->val));
    case VALUE_INT32: return v->v32 != 0;
    case VALUE_INT64:
    // A ref is tested on all of v64, although JS_ToNumber reads only its v32.
    case VALUE_REF: return v->v64 != 0;
    // Any object is true, and its valueOf is not asked.
    case VALUE_OBJECT: return true;
    case VALUE_STRING: {
      // Only the length decides, so the text "0" is true.
      const char* t = TextOf(v);
      return t && *t;
    }
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default: Runtime_Error("unhandled type (%d) for JS_ToBoolean", int(RValue_GetKind(v))); return false;
  }
}

// Callable means an object value holding a script reference. Primitives and unset values are
// quietly refused; any other kind is refused with a runtime error.
bool JS_IsCallable(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  if (IsPrimitiveKind(k) || k == VALUE_UNSET) return false;
  if (k == VALUE_OBJECT) return v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
  Runtime_Error("unhandled type for JS_IsCallable %d", int(k));
  return false;
}

// Kinds must match, so an int32 1 and a number 1 are not the same value. Numbers are compared with
// ==, so unlike ECMAScript's SameValue a NaN differs from itself and +0 equals -0.
// JS_DefineOwnProperty uses this to decide whether a definition changes anything.
bool JS_SameValue(const RValue* a, const RValue* b) {
  const uint32_t k = RValue_GetKind(a);
  if (k != RValue_GetKind(b)) return false;
  switch (k) {
    case VALUE_REAL: return a->val == b->val;
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64:
    case VALUE_REF: return a->v64 == b->v64;
    case VALUE_STRING: return String_Equal(TextOf(a), TextOf(b));
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
  }
}

// The interpreter's ===: decided by the left kind. Kinds that differ are
// unequal unless both are numeric (number, int32, int64, bool, ref); then a
// number or bool on the left equals a right side whose value as a double is
// its own (a NaN never). Two undefined or two null values are equal, two
// strings with the same text, two structs that are one object; every other
// left kind (int32, int64 and ref among them) is unequal to everything.
bool JS_StrictEquals(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a), kb = RValue_GetKind(b);
  const bool na = IsNumericKind(ka) || ka == VALUE_BOOL, nb = IsNumericKind(kb) || kb == VALUE_BOOL;
  if (ka != kb && !(na && nb)) return false;
  switch (ka) {
    case VALUE_REAL:
    case VALUE_BOOL: return a->val == NumericOf(b);  // a NaN never equals; +0 equals -0
    case VALUE_STRING: return String_Equal(TextOf(a), TextOf(b));
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
  }
}

// Works on its own copies, so the conversions leave a and b as they were. For true == "1", the
// first round turns the bool into 1, the second turns the text into 1, and the third compares two
// numbers.
void JS_AbstractEquals(double* out, const RValue* a, const RValue* b) {
  RValue x, y;
  InitUndefined(&x);
  InitUndefined(&y);
  RValue_Assign(&x, a);
  RValue_Assign(&y, b);
  bool equal = false;
  // Each round converts one side closer to the other; four rounds reach a
  // verdict for every pair.
  for (int round = 0; round < 8; ++round) {
    const uint32_t kx = RValue_GetKind(&x), ky = RValue_GetKind(&y);
    if (kx == ky) {
      switch (kx) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: equal = NumericOf(&x) == NumericOf(&y); break;
        case VALUE_STRING: equal = String_Equal(TextOf(&x), TextOf(&y)); break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: equal = true; break;
        case VALUE_OBJECT: equal = x.pObj == y.pObj; break;
        case VALUE_BOOL: equal = x.val == y.val; break;
        default: equal = false; break;
      }
      break;
    }
    // Null and undefined equal each other and nothing else: against a number no branch below
    // applies and the loop ends unequal, so undefined == 0 is false although JS_ToNumber gives 0
    // for undefined.
    if ((kx == VALUE_UNDEFINED || kx == VALUE_NULL) && (ky == VALUE_UNDEFINED || ky == VALUE_NULL)) {
      equal = true;
      break;
    }
    if (IsNumericKind(kx) && IsNumericKind(ky)) {
      equal = NumericOf(&x) == NumericOf(&y);
      break;
    }
    if (IsNumericKind(kx) && ky == VALUE_STRING) {
      if (JS_ToNumber(&y, &y, false) != JS_CONVERT_OK) {
        Runtime_Error("Failed to convert right-hand-side of == to a number.");
        break;
      }
      continue;
    }
    if (kx == VALUE_STRING && IsNumericKind(ky)) {
      if (JS_ToNumber(&x, &x, false) != JS_CONVERT_OK) {
        Runtime_Error("Failed to convert left-hand-side of == to a number.");
        break;
      }
      continue;
    }
    // A bool becomes a number before the other side's kind is looked at, so an object on the other
    // side is next compared with a number.
    if (kx == VALUE_BOOL) {
      JS_ToNumber(&x, &x, false);
      continue;
    }
    if (ky == VALUE_BOOL) {
      JS_ToNumber(&y, &y, false);
      continue;
    }
    // The object is replaced by its primitive, and the next round compares that with the unchanged
    // other side.
    if (kx == VALUE_OBJECT && (IsNumericKind(ky) || ky == VALUE_STRING)) {
      if (F_JS_ToPrimitive(&x, &x, JS_HINT_DEFAULT) != JS_CONVERT_OK) {
        Runtime_Error("Failed to convert left-hand-side of == to a primitive.");
        break;
      }
      continue;
    }
    if (ky == VALUE_OBJECT && (IsNumericKind(kx) || kx == VALUE_STRING)) {
      if (F_JS_ToPrimitive(&y, &y, JS_HINT_DEFAULT) != JS_CONVERT_OK) {
        Runtime_Error("Failed to convert right-hand-side of == to a primitive.");
        break;
      }
      continue;
    }
    // No conversion applies to this pair, so it is unequal.
    break;
  }
  RValue_Free(&x);
  RValue_Free(&y);
  *out = equal ? 1.0 : 0.0;
}

namespace {
// Code point order of two UTF-8 texts: -1, 0 or 1.
int CompareCodePoints(const char* a, const char* b) {
  // A null text is ordered as an empty one.
  const auto* p = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* q = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;;) {
    // A text that is a prefix of the other comes first: "ab" is less than "abc", and two texts
    // that end together are equal.
    if (!*p) return *q ? -1 : 0;
    if (!*q) return 1;
    int n = 0, m = 0;
    const uint32_t cp = DecodeUtf8(p, &n), cq = DecodeUtf8(q, &m);
    if (cp != cq) return cp < cq ? -1 : 1;
    p += n;
    q += m;
  }
}
}  // namespace

// out receives a bool, or undefined when a side is NaN. leftFirst chooses which operand is
// converted first, which a script can observe because the conversion may run its valueOf.
void JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst) {
  RValue pa, pb;
  InitUndefined(&pa);
  InitUndefined(&pb);
  int32_t ra, rb;
  if (leftFirst) {
    ra = F_JS_ToPrimitive(&pa, a, JS_HINT_NUMBER);
    // After a failure the other operand is not converted; it takes over the failed code so that
    // the check below sees it.
    rb = ra == JS_CONVERT_OK ? F_JS_ToPrimitive(&pb, b, JS_HINT_NUMBER) : ra;
  } else {
    rb = F_JS_ToPrimitive(&pb, b, JS_HINT_NUMBER);
    ra = rb == JS_CONVERT_OK ? F_JS_ToPrimitive(&pa, a, JS_HINT_NUMBER) : rb;
  }
  if (ra != JS_CONVERT_OK || rb != JS_CONVERT_OK) {
    Runtime_Error("Comparison failed to convert left argument to primitive value.");
    RValue_Free(&pa);
    RValue_Free(&pb);
    SetBool(out, false);
    return;
  }
  // Two strings are ordered as text, any other pair as numbers. "10" < "9" is therefore true,
  // because '1' comes before '9', while "10" < 9 compares 10 with 9 and is false.
  if (RValue_GetKind(&pa) == VALUE_STRING && RValue_GetKind(&pb) == VALUE_STRING) {
    const bool less = CompareCodePoints(TextOf(&pa), TextOf(&pb)) < 0;
    RValue_Free(&pa);
    RValue_Free(&pb);
    SetBool(out, less);
    return;
  }
  JS_ToNumber(&pa, &pa, false);
  JS_ToNumber(&pb, &pb, false);
  const uint32_t ka = RValue_GetKind(&pa), kb = RValue_GetKind(&pb);
  RValue_Free(&pa);
  RValue_Free(&pb);
  if (!(IsNumericKind(ka) || ka == VALUE_BOOL) || !(IsNumericKind(kb) || kb == VALUE_BOOL)) {
    if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
    InitUndefined(out);
    return;
  }
  const double x = NumericOf(&pa), y = NumericOf(&pb);
  // With a NaN there is no order, and undefined lets the caller tell this from a plain false. A
  // string that is no number ends here, as "abc" < 1 does.
  if (std::isnan(x) || std::isnan(y)) {
    if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
    InitUndefined(out);
    return;
  }
  bool less;
  // Equality is settled first, so an infinity is not less than itself.
  if (x == y) less = false;  // +0 and -0 included
  else if (x == INFINITY) less = false;
  else if (y == INFINITY) less = true;
  else if (y == -INFINITY) less = false;
  else if (x == -INFINITY) less = true;
  else less = x < y;
  SetBool(out, less);
}

// ---------------------------------------------------------------------------
// The object protocol.

namespace {

// A slot holding undefined counts as absent, just like an unset one. The property lookups are
// stricter and treat only unset as not found.
inline bool IsAbsent(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  return k == VALUE_UNSET || k == VALUE_UNDEFINED;
}

// Slot n of an object: its flat slot when it has one, else property id n.
RValue* ObjectSlot(TGObjectBase* object, int32_t n) {
  // Only the upper bound is tested, so n must not be negative. The result may be null when
  // FindOwnVar finds nothing.
  if (object->m_pFlatSlots && n < object->m_numFlatSlots) return &object->m_pFlatSlots[n];
  return object->FindOwnVar(n);
}

// An accessor-property object (the getter and setter pair of a property).
inline bool IsPropertyPair(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_PROPERTY_PAIR;
}

inline bool IsMethodObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

GetOwnPropertyHook EffectiveGetHook(TGObjectBase* object) {
  // An object's own hook wins; without one, the nearest on its prototype chain is used.
  for (TGObjectBase* o = object; o; o = o->m_pPrototype)
    if (o->m_getOwnProperty) return o->m_getOwnProperty;
  return nullptr;
}

DefineOwnPropertyHook EffectiveDefineHook(TGObjectBase* object) {
  // Searched in the same way. JS_PutValue stores nothing when the whole chain has no hook.
  for (TGObjectBase* o = object; o; o = o->m_pPrototype)
    if (o->m_defineOwnProperty) return o->m_defineOwnProperty;
  return nullptr;
}

bool IsDigits(const char* name) {
  // Null and empty names are no index. Leading zeros pass, so "007" addresses element 7 in
  // JS_DeleteProperty.
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool HasClass(const TGObjectBase* object, const char* className) {
  return object->m_pClassName && std::strcmp(object->m_pClassName, className) == 0;
}

// A native function carried by a getter or setter: (self, argc, value).
using NativePropertyFunction = void (*)(TGObjectBase* self, int32_t argc, RValue* value);

// Calls the getter (slot 0) or setter (slot 1) of a property pair. The pair
// holds its functions as accessor values (kind 11) over the function objects;
// a method runs through Method_Call, so that one whose script carries bytecode
// runs in the interpreter.
void CallPairFunction(TGObjectBase* self, RValue* result, const RValue* accessor, int32_t n, RValue* argument) {
  RValue* slot = accessor->pObj ? ObjectSlot(accessor->pObj, n) : nullptr;
  if (!slot || IsAbsent(slot)) {
    // A property without a getter reads as undefined; a missing setter changes nothing.
    if (n == 0) {
      RValue_Free(result);
      InitUndefined(result);
    }
    return;
  }
  // The function object as an object value (no reference taken: the pair
  // keeps it alive while it runs).
  RValue functionValue = *slot;
  if (RValue_GetKind(&functionValue) == VALUE_ACCESSOR) functionValue.kind = VALUE_OBJECT;
  RValue* const function = &functionValue;
  ContainerScope container(self);  // also left when the function throws
  auto* selfInstance = reinterpret_cast<CInstance*>(self);
  // A built-in is called directly, with the owner as both self and other. The argument count is 1
  // for a setter and 0 for a getter.
  if (IsMethodObject(function) && static_cast<CScriptRef*>(function->pObj)->m_builtin) {
    static_cast<CScriptRef*>(function->pObj)->m_builtin(result, selfInstance, selfInstance, argument ? 1 : 0, argument);
  } else if (RValue_GetKind(function) == VALUE_OBJECT && function->pObj) {
    RValue native;
    native.flags = 0;
    RValue_InitUnset(&native);
    // A function object that is no built-in method may carry a native pointer under this name.
    // Without one it is called as a script function.
    JS_GetOwnProperty(function->pObj, &native, "[[Call_Cpp_Builtin]]");
    if (RValue_GetKind(&native) == VALUE_PTR && native.ptr) {
      // The last parameter serves both directions: a setter reads the new value from it, a getter
      // writes its result to it.
      reinterpret_cast<NativePropertyFunction>(native.ptr)(self, 0, argument ? argument : result);
    } else {
      Method_CallValueSelf(self, result, function, argument ? 1 : 0, argument);
    }
  }
}

}  // namespace

void JS_NewObject(RValue* out) {
  TGObjectBase* prototype = JS_CreateObjectPrototype();
  TGObjectBase* object = RValue_InitStruct(out);
  object->m_flags |= OBJFLAG_EXTENSIBLE;
  object->m_pClassName = "Object";
  SetStandardHooks(object);
  object->m_pPrototype = prototype;
  // The collector is told of the new link once the pointer has been stored.
  GC_WriteBarrier(object, prototype);
}

void JS_ConstructObject(TGObjectBase* constructor, RValue* out) {
  JS_NewObject(out);
  TGObjectBase* object = out->pObj;
  const RValue* slot = constructor ? ObjectSlot(constructor, 0) : nullptr;
  if (!object || !slot || RValue_GetKind(slot) != VALUE_OBJECT || !slot->pObj) return;
  // Slot 0 of the constructor replaces the default prototype, and JS_HasInstance later looks for
  // this same object. If the constructor has no object there, the new struct stays on the "Object"
  // prototype.
  object->m_pPrototype = slot->pObj;
  GC_WriteBarrier(object, slot->pObj);
}

TGObjectBase* JS_CreateBuiltinFunction(BuiltinFunction function, int32_t argc, bool constructor) {
  auto* ref = new CScriptRef(0, VALUE_UNSET);
  ref->m_flags |= OBJFLAG_EXTENSIBLE | (constructor ? OBJFLAG_CONSTRUCTOR : 0);
  ref->m_pClassName = "Function";
  SetStandardHooks(ref);
  ref->m_builtin = function;
  // Set for plain functions too; JS_HasInstance answers 0 for them because they lack
  // OBJFLAG_CONSTRUCTOR.
  ref->m_hasInstanceHook = JS_HasInstance;
  if (constructor) {
    ref->m_constructHook = JS_ConstructObject;
    // Slot 0 is the prototype `instanceof` tests against: that of the objects
    // the construct hook makes, a plain struct of this constructor's own (on
    // the "Object" prototype), so that what one constructor makes is no
    // instance of another.
    ContainerScope keep(ref);
    RValue prototype;
    prototype.flags = 0;
    JS_NewObject(&prototype);
    if (RValue* slot = prototype.pObj ? ref->FindOrAllocSlot(0) : nullptr) {
      // The slot may already hold a value, which is released before the prototype is put in.
      RValue_Free(slot);
      RValue_InitObject(slot, prototype.pObj);
      slot->flags = 6;
      GC_WriteBarrier(ref, prototype.pObj);
    }
  }
  ref->SetPropReal("length", double(argc), 0);
  return ref;
}

void JS_DefaultGetOwnProperty(TGObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  if (!object || !object->m_pPropertyMap) return;
  const int32_t id = Variable_FindOrAddInstanceName(name);
  if (id < 0) return;
  // The slot is copied with its flags, which JS_CanPut and JS_DefineOwnProperty read. No counted
  // copy is made, so a caller that wants to free the value must first take one, as
  // JS_OrdinaryToPrimitive does.
  if (const RValue* slot = object->m_pPropertyMap->Find(id)) *out = *slot;
}

void JS_GetOwnProperty(TGObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  if (!object) return;
  // The hook may come from a prototype, but it is asked about object itself, so the answer still
  // concerns only its own properties.
  if (GetOwnPropertyHook hook = EffectiveGetHook(object)) hook(object, out, name);
}

uint32_t JS_GetProperty(TGObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  for (TGObjectBase* o = object; o; o = o->m_pPrototype) {
    JS_GetOwnProperty(o, out, name);
    // Only unset continues the walk. A property that holds undefined is found and hides one of the
    // same name further up.
    if (RValue_GetKind(out) != VALUE_UNSET) return RValue_GetKind(out);
  }
  return VALUE_UNSET;
}

bool JS_HasProperty(TGObjectBase* object, const char* name) {
  RValue v;
  v.flags = 0;
  JS_GetOwnProperty(object, &v, name);
  if (RValue_GetKind(&v) != VALUE_UNSET) return true;
  return object && JS_GetProperty(object->m_pPrototype, &v, name) != VALUE_UNSET;
}

void JS_GetValue(TGObjectBase* object, RValue* out, const char* name) {
  JS_GetProperty(object, out, name);
  // The getter runs with the original object as self, even when the pair was found on a prototype.
  if (IsPropertyPair(out)) {
    // The pair is copied aside because out is about to be overwritten with the getter's result.
    const RValue accessor = *out;
    InitUndefined(out);
    JS_CallGetter(object, out, &accessor);
  }
}

void JS_CallGetter(TGObjectBase* self, RValue* out, const RValue* accessor) {
  CallPairFunction(self, out, accessor, 0, nullptr);
}

void JS_CallSetter(TGObjectBase* self, RValue* value, const RValue* accessor) {
  // Whatever the setter returns lands in this scratch value and is dropped.
  RValue scratch;
  scratch.flags = 0;
  RValue_InitUndefined(&scratch);
  CallPairFunction(self, &scratch, accessor, 1, value);
  RValue_Free(&scratch);
}

// Returns 1 when the property was defined. A refusal gives 0, or 2 in strict mode, and leaves the
// property as it was. The new property's flags are taken from value->flags.
int32_t JS_DefineOwnProperty(TGObjectBase* object, const char* name, RValue* value, int32_t strict) {
  if (!object || !value) return strict ? 2 : 0;
  // Each return from here on must pop this container again.
  GC_PushContainer(object);
  RValue current;
  current.flags = 0;
  JS_GetOwnProperty(object, &current, name);
  const int32_t failure = strict ? 2 : 0;
  int32_t flags = value->flags;
  if (IsAbsent(&current)) {
    // A new property needs an extensible object. A property that holds undefined also takes this
    // path, so the flag checks below do not apply to it.
    if (!object->IsExtensible()) {
      GC_PopContainers(1);
      return failure;
    }
  } else if (RValue_GetKind(value) != VALUE_UNSET && (!JS_SameValue(&current, value) || current.flags != value->flags)) {
    // Reached only when an existing property would get another value or other flags.
    const bool configurable = (current.flags & JS_PROP_CONFIGURABLE) != 0;
    // A non-configurable property can be made neither configurable nor enumerable again.
    if (!configurable && ((flags & JS_PROP_CONFIGURABLE) ||
                          ((flags & JS_PROP_ENUMERABLE) && !(current.flags & JS_PROP_ENUMERABLE)))) {
      GC_PopContainers(1);
      return failure;
    }
    const bool currentPair = IsPropertyPair(&current), valuePair = IsPropertyPair(value);
    // A change between a plain value and a getter/setter pair needs a configurable property.
    if (currentPair != valuePair) {
      if (!configurable) {
        GC_PopContainers(1);
        return failure;
      }
      // Clears the enumerable and configurable bits the current property lacks. As it is
      // configurable here, only the first can go: a hidden property stays hidden even when the new
      // flags ask for enumerable.
      flags &= ~(~current.flags & (JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE));
    } else if (currentPair) {
      Runtime_Error("these are both accessors i guess??");
    } else if (!configurable && !(current.flags & JS_PROP_WRITABLE) &&
               ((flags & JS_PROP_WRITABLE) || !JS_SameValue(&current, value))) {
      // A read-only, non-configurable property can neither become writable nor take another value.
      GC_PopContainers(1);
      return failure;
    }
  }
  const int32_t id = Variable_FindOrAddInstanceName(name);
  RValue* slot = id >= 0 ? object->FindOwnVar(id) : nullptr;
  // A slot that JS_DeleteProperty has emptied can be found and filled again here.
  if (!slot) {
    object->SetProp(name, value, flags);
  } else {
    RValue_Assign(slot, value);
    // Written after the assignment, so that the flags worked out above stand and not those value
    // carries.
    slot->flags = flags;
  }
  GC_PopContainers(1);
  return 1;
}

void JS_DeleteProperty(TGObjectBase* object, RValue* out, const char* name, bool strict) {
  RValue_FreeChecked(out);
  // Deleting something that does not exist also succeeds, so true is the starting answer and only
  // a refusal changes it.
  RValue_InitBool(out, true);
  if (!object) return;
  if (IsDigits(name) && (HasClass(object, "Array") || HasClass(object, "Arguments"))) {
    // The elements of an array are the flat slots of a separate object held in slot 1, so a digit
    // name is looked up there and not by property id.
    RValue* elementsSlot = ObjectSlot(object, 1);
    TGObjectBase* elements = elementsSlot ? RValue_GetObject(elementsSlot) : nullptr;
    const long n = std::strtol(name, nullptr, 10);
    if (!elements || n < 0 || n >= elements->m_numFlatSlots || !elements->m_pFlatSlots) {
      RValue_InitBool(out, false);
      return;
    }
    RValue* element = &elements->m_pFlatSlots[n];
    RValue_Free(element);
    // The element becomes undefined and keeps its place; later elements do not move and the slot
    // count stays the same.
    RValue_InitUndefined(element);
    return;
  }
  const int32_t id = Variable_FindInstanceName(name);
  RValue* slot = id >= 0 ? object->FindOwnVar(id) : nullptr;
  if (!slot || RValue_GetKind(slot) == VALUE_UNSET) return;
  if (!(slot->flags & JS_PROP_CONFIGURABLE)) {
    RValue_InitBool(out, false);
    if (strict) Runtime_Error("Trying to delete a non-configurable variable in a strict mode script.");
    return;
  }
  RValue_Free(slot);
  RValue_InitUndefined(slot);
  // The slot must end up unset, not undefined, because lookups go on to the prototype only for an
  // unset one.
  RValue_InitUnset(slot);
}

bool JS_CanPut(TGObjectBase* object, const char* name) {
  if (!object) return false;
  RValue own;
  own.flags = 0;
  JS_GetOwnProperty(object, &own, name);
  // An own accessor can be written only through a setter; the object's extensibility plays no
  // part.
  if (IsPropertyPair(&own)) {
    const RValue* setter = ObjectSlot(own.pObj, 1);
    return setter && !IsAbsent(setter);
  }
  if (RValue_GetKind(&own) != VALUE_UNSET) return (own.flags & JS_PROP_WRITABLE) != 0;
  RValue inherited;
  inherited.flags = 0;
  // A read-only value on a prototype blocks creating an own property of that name. An inherited
  // accessor does not decide here and falls through to the extensibility test.
  if (JS_GetProperty(object->m_pPrototype, &inherited, name) != VALUE_UNSET && !IsPropertyPair(&inherited))
    return (inherited.flags & JS_PROP_WRITABLE) != 0;
  return object->IsExtensible();
}

void JS_PutValue(TGObjectBase* object, RValue* value, const char* name, bool strict) {
  if (!object || !value) return;
  if (!JS_CanPut(object, name)) {
    // Outside strict mode a refused write is silently ignored.
    if (strict) Runtime_Error("NoMessage");
    return;
  }
  RValue own;
  own.flags = 0;
  JS_GetOwnProperty(object, &own, name);
  DefineOwnPropertyHook define = EffectiveDefineHook(object);
  // With no plain own value, the whole chain is searched for an accessor; if there is one, its
  // setter takes the value and no property is created.
  if (RValue_GetKind(&own) == VALUE_UNSET || IsPropertyPair(&own)) {
    RValue found;
    found.flags = 0;
    JS_GetProperty(object, &found, name);
    if (IsPropertyPair(&found)) {
      JS_CallSetter(object, value, &found);
      return;
    }
    const int32_t saved = value->flags;
    // The define hook reads the property's flags from the value, so they are lent to it for the
    // call and restored, leaving the caller's value as it was.
    value->flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE;
    if (define) define(object, name, value, strict);
    value->flags = saved;
    return;
  }
  const int32_t saved = value->flags;
  // Overwriting passes the property's present flags, so the hook sees only a change of value and
  // the attributes survive.
  value->flags = own.flags;
  if (define) define(object, name, value, strict);
  value->flags = saved;
}

// Returns 1 for an instance, 0 for none, and 2 when the constructor has no prototype object in
// slot 0 to test against.
int32_t JS_HasInstance(TGObjectBase* constructor, const RValue* value) {
  if (RValue_GetKind(value) != VALUE_OBJECT || !value->pObj) return 0;
  // A function that constructs nothing has no instances.
  if (constructor && constructor->m_kind == OBJECT_KIND_SCRIPTREF && !(constructor->m_flags & OBJFLAG_CONSTRUCTOR))
    return 0;
  const RValue* slot = constructor ? ObjectSlot(constructor, 0) : nullptr;
  if (!slot || RValue_GetKind(slot) != VALUE_OBJECT || !slot->pObj) return 2;
  // The walk starts above the value, so the prototype object is not itself an instance of its
  // constructor.
  for (TGObjectBase* p = value->pObj->m_pPrototype; p; p = p->m_pPrototype)
    if (p == slot->pObj) return 1;
  return 0;
}

int32_t JS_OrdinaryToPrimitive(TGObjectBase* object, RValue* out, int32_t hint) {
  const bool defaultHint = hint != 0 && hint != 1 && hint != 7 && hint != 10;
  // With the default hint a "Date" prefers its text; other objects start with valueOf.
  const bool stringFirst = hint == JS_HINT_STRING || (defaultHint && HasClass(object, "Date"));
  // Only the text order has a second method. When valueOf comes first, toString is not tried, and
  // a struct without a usable valueOf becomes NaN below.
  const char* const order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : nullptr};
  for (const char* name : order) {
    if (!name) break;
    RValue member;
    member.flags = 0;
    JS_GetProperty(object, &member, name);
    if (RValue_GetKind(&member) == VALUE_UNSET) continue;
    if (IsPropertyPair(&member)) {
      const RValue accessor = member;
      InitUndefined(&member);
      JS_CallGetter(object, &member, &accessor);
    } else {
      // The property lookup hands out an uncounted copy, while a getter's result is already owned.
      // Taking a counted copy here lets both cases be freed in the same way.
      RValue copy;
      copy.flags = 0;
      RValue_InitCopy(&copy, &member);
      member = copy;
    }
    if (IsMethodObject(&member)) {
      RValue result;
      InitUndefined(&result);
      GC_PushContainer(object);
      Method_CallValueSelf(object, &result, &member, 0, nullptr);
      GC_PopContainers(1);
      RValue_Free(&member);
      // A method that returns an object is passed over and the next name is tried.
      if (IsPrimitiveKind(RValue_GetKind(&result))) {
        // out is written only now, after the call, because it may be the very value that holds
        // object.
        RValue_Assign(out, &result);
        RValue_Free(&result);
        return JS_CONVERT_OK;
      }
      RValue_Free(&result);
      continue;
    }
    const uint32_t k = RValue_GetKind(&member);
    if (!IsPrimitiveKind(k) && k != VALUE_OBJECT && k != VALUE_UNSET)
      Runtime_Error("unhandled type for JS_IsCallable %d", int(k));
    RValue_Free(&member);
  }
  if (!stringFirst) {
    // In this order the conversion never fails: NaN is a successful result. Only the text order
    // can return JS_CONVERT_FAILED.
    SetNumber(out, std::nan(""));
    return JS_CONVERT_OK;
  }
  return JS_CONVERT_FAILED;
}

// ---------------------------------------------------------------------------
// Text and JSON forms of structs.

void JS_ResolvedValue(TGObjectBase* self, RValue* out, const RValue* slot) {
  // Gives the value a reader would see: a pair is read through its getter with self as owner, an
  // accessor object through an array read without an index, and anything else is copied.
  if (IsPropertyPair(slot)) {
    JS_CallGetter(self, out, slot);
  } else if (RValue_IsAccessorObject(slot)) {
    RValue holder = *slot;
    Array_GetElement(out, &holder, self, ARRAY_INDEX_NO_INDEX, false, false);
  } else {
    RValue_Assign(out, slot);
  }
}

void JS_StructToString(RValue* result, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
  // Fits the built-in signature, so the struct to print arrives as self; the other parameters are
  // not needed.
  ValueText_StructToString(result, reinterpret_cast<TGObjectBase*>(selfInstance));
}

// ---------------------------------------------------------------------------
// Errors.

void JS_CreateError(const char* name, TGObjectBase* prototype, RValue* out, int32_t argc, const RValue* message) {
  TGObjectBase* error = RValue_InitStruct(out);
  error->m_flags |= OBJFLAG_EXTENSIBLE;
  error->m_pClassName = "Error";
  SetStandardHooks(error);
  error->m_pPrototype = prototype;
  GC_WriteBarrier(error, prototype);
  RValue text;
  InitUndefined(&text);
  // Without a message, or when its conversion fails, text stays undefined and the error gets an
  // empty message.
  if (argc > 0 && message) JS_ToString(&text, message);
  const char* messageText = RValue_GetKind(&text) == VALUE_STRING ? RValue_GetCString(&text) : "";
  // messageText points into text, so the property must be set before text is released.
  error->SetPropString("message", messageText ? messageText : "", 7);
  RValue_Free(&text);
  error->SetPropString("name", name ? name : "", 7);
  error->SetPropString("callstack", "", 7);

  RValue holder;
  holder.flags = 0;
  TGObjectBase* constructorHolder = RValue_InitStruct(&holder);
  constructorHolder->m_flags |= OBJFLAG_EXTENSIBLE;
  SetStandardHooks(constructorHolder);
  constructorHolder->m_pPrototype = JS_CreateObjectPrototype();
  GC_WriteBarrier(constructorHolder, constructorHolder->m_pPrototype);
  // The links form a ring: slot 0 of the error holds this struct, whose "constructor" is the error
  // itself. Slot 0 is also where JS_HasInstance looks, so the error can stand on the right of an
  // instance test.
  constructorHolder->SetPropObject("constructor", error, 6);
  if (RValue* slot = error->FindOrAllocSlot(0)) {
    RValue_Free(slot);
    RValue_InitObject(slot, constructorHolder);
    slot->flags = 6;
    GC_WriteBarrier(error, constructorHolder);
  }
}
