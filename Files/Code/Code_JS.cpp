// Script conversions of values and the object protocol of script structs.
#include "Code/Code_JS.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_NumberText.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RValue.h"

namespace {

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
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF;
}

inline double NumericOf(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_INT32:
    case VALUE_REF: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

inline const char* TextOf(const RValue* v) { return v->pRefString ? v->pRefString->m_thing : nullptr; }

inline void InitUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

inline void SetNumber(RValue* out, double x) {
  if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
  out->val = x;
  out->kind = VALUE_REAL;
}

inline void SetBool(RValue* out, bool b) {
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
  if (!*s) {
    SetNumber(out, 0.0);
    return;
  }
  const double nan = std::nan("");
  const char* end = nullptr;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const char* p = s + 2;
    if (!Char_IsRadixDigit(uint8_t(*p), 16)) {
      SetNumber(out, nan);
      return;
    }
    uint64_t n = 0;
    for (; Char_IsRadixDigit(uint8_t(*p), 16); ++p) {
      const int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
      n = (n << 4) | uint64_t(digit);
    }
    if (*SkipWhiteSpace(p)) {
      SetNumber(out, nan);
      return;
    }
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
    if (stop == s) {
      SetNumber(out, nan);
      return;
    }
    end = stop;
  } else {
    SetNumber(out, nan);
    return;
  }
  SetNumber(out, *SkipWhiteSpace(end) ? nan : x);
}

// The text of a number as the script conversion writes it.
void NumberToText(char* buffer, size_t size, double x) {
  if (std::isnan(x)) std::snprintf(buffer, size, "NaN");
  else if (std::isinf(x)) std::snprintf(buffer, size, x < 0 ? "-Infinity" : "Infinity");
  else if (x == 0.0) std::snprintf(buffer, size, "0");
  else if (!Number_ToShortestText(buffer, x, 0, size)) std::snprintf(buffer, size, "NaN");
}

// ECMAScript's modulo-2^32 reduction of a number.
uint32_t ToUint32Bits(const RValue* n) {
  if (RValue_GetKind(n) == VALUE_INT64) return uint32_t(uint64_t(n->v64));
  const double x = NumericOf(n);
  if (!std::isfinite(x) || x == 0.0) return 0;
  double m = std::fmod(std::trunc(x), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return uint32_t(m);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions.

int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint) {
  (void)hint;
  const uint32_t k = RValue_GetKind(in);
  if (IsPrimitiveKind(k)) {
    RValue_Assign(out, in);
    return JS_CONVERT_OK;
  }
  Runtime_Error("unhandled type for F_JS_ToPrimitive (%d)", int(k));
  return JS_CONVERT_FAILED;
}

int32_t JS_ToNumber(RValue* out, const RValue* in, bool forceInt64) {
  switch (RValue_GetKind(in)) {
    case VALUE_REAL:
    case VALUE_BOOL: SetNumber(out, in->val); return JS_CONVERT_OK;
    case VALUE_INT32:
    case VALUE_REF: SetNumber(out, double(in->v32)); return JS_CONVERT_OK;
    case VALUE_INT64: SetNumber(out, double(in->v64)); return JS_CONVERT_OK;
    case VALUE_NULL:
    case VALUE_UNDEFINED: SetNumber(out, 0.0); return JS_CONVERT_OK;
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
    default: std::snprintf(text, sizeof text, "[[unknown]]"); break;
  }
  RValue_SetString(out, text);
  return JS_CONVERT_OK;
}

int32_t JS_ToInt32(RValue* out, const RValue* in) {
  RValue n;
  InitUndefined(&n);
  const int32_t rc = JS_ToNumber(&n, in, false);
  if (rc != JS_CONVERT_OK) return rc;
  SetNumber(out, double(int32_t(ToUint32Bits(&n))));
  return JS_CONVERT_OK;
}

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
    case VALUE_REAL: return !(v->val == 0.0 || std::isnan(v->val));
    case VALUE_INT32: return v->v32 != 0;
    case VALUE_INT64:
    case VALUE_REF: return v->v64 != 0;
    case VALUE_OBJECT: return true;
    case VALUE_STRING: {
      const char* t = TextOf(v);
      return t && *t;
    }
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default: Runtime_Error("unhandled type (%d) for JS_ToBoolean", int(RValue_GetKind(v))); return false;
  }
}

bool JS_IsCallable(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  if (IsPrimitiveKind(k) || k == VALUE_UNSET) return false;
  Runtime_Error("unhandled type for JS_IsCallable %d", int(k));
  return false;
}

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

bool JS_StrictEquals(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a), kb = RValue_GetKind(b);
  const bool na = IsNumericKind(ka) || ka == VALUE_BOOL, nb = IsNumericKind(kb) || kb == VALUE_BOOL;
  if (ka != kb) {
    if (!(na && nb)) return false;
    return NumericOf(a) == NumericOf(b);  // a NaN never equals; +0 equals -0
  }
  switch (ka) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
    case VALUE_BOOL: return NumericOf(a) == NumericOf(b);
    case VALUE_STRING: return String_Equal(TextOf(a), TextOf(b));
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    default: return a->v64 == b->v64;
  }
}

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
    if (kx == VALUE_BOOL) {
      JS_ToNumber(&x, &x, false);
      continue;
    }
    if (ky == VALUE_BOOL) {
      JS_ToNumber(&y, &y, false);
      continue;
    }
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
    break;
  }
  RValue_Free(&x);
  RValue_Free(&y);
  *out = equal ? 1.0 : 0.0;
}

namespace {
// Code point order of two UTF-8 texts: -1, 0 or 1.
int CompareCodePoints(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* q = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;;) {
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

void JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst) {
  RValue pa, pb;
  InitUndefined(&pa);
  InitUndefined(&pb);
  int32_t ra, rb;
  if (leftFirst) {
    ra = F_JS_ToPrimitive(&pa, a, JS_HINT_NUMBER);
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
  if (std::isnan(x) || std::isnan(y)) {
    if (RValue_IsManagedKind(out->kind)) RValue_Free(out);
    InitUndefined(out);
    return;
  }
  bool less;
  if (x == y) less = false;  // +0 and -0 included
  else if (x == INFINITY) less = false;
  else if (y == INFINITY) less = true;
  else if (y == -INFINITY) less = false;
  else if (x == -INFINITY) less = true;
  else less = x < y;
  SetBool(out, less);
}
