// UTF-8 walking, decoding and encoding.
#include "Base/Base_UTF8.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>

int UTF8_CharBytes(const char* p) {
  const uint8_t lead = uint8_t(p[0]);
  if (lead == 0) return 0;
  const int n = UTF8_CharLength(lead);
  // Stop at a NUL inside the character rather than run past the text.
  for (int i = 1; i < n; ++i) {
    if (p[i] == '\0') return i;
  }
  return n;
}

const char* UTF8_Skip(const char* p, int64_t n, bool* reachedEnd) {
  bool ended = false;
  for (int64_t i = 0; i < n; ++i) {
    if (*p == '\0') {
      ended = true;
      break;
    }
    p += UTF8_CharBytes(p);
  }
  if (reachedEnd) *reachedEnd = ended;
  return p;
}

uint32_t UTF8_ReadChar(const char** cursor) {
  const char* p = *cursor;
  const uint8_t b0 = uint8_t(p[0]);
  if (b0 == 0) return 0;
  const int len = UTF8_CharBytes(p);
  *cursor = p + len;
  if (b0 < 0x80) return b0;
  const int full = UTF8_CharLength(b0);
  uint32_t b[4] = {b0, 0, 0, 0};
  for (int i = 1; i < len; ++i) b[i] = uint8_t(p[i]);
  switch (full) {
    case 2:
      return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    case 3:
      return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    default:
      return (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
  }
}

uint32_t UTF8_PeekChar(const char* text) {
  if (!text) return 0;
  return UTF8_ReadChar(&text);
}

void UTF8_WriteChar(char** cursor, uint32_t cp) {
  uint8_t* p = reinterpret_cast<uint8_t*>(*cursor);
  if (cp < 0x80) {
    *p++ = uint8_t(cp);
  } else if (cp < 0x800) {
    *p++ = uint8_t(0xC0 | ((cp >> 6) & 0x1F));
    *p++ = uint8_t(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = uint8_t(0xE0 | ((cp >> 12) & 0x0F));
    *p++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    *p++ = uint8_t(0x80 | (cp & 0x3F));
  } else {
    *p++ = uint8_t(0xF0 | ((cp >> 18) & 0x07));
    *p++ = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    *p++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    *p++ = uint8_t(0x80 | (cp & 0x3F));
  }
  *cursor = reinterpret_cast<char*>(p);
}

namespace {

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whole aligned words are read, so the last one may hold bytes past the NUL.
// They lie in the same aligned word as the NUL, hence on the same page; only
// the address sanitizer's byte-exact view objects, so it is kept out of here.
__attribute__((no_sanitize("address"))) uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

__attribute__((no_sanitize("address"))) int64_t UTF8_Length(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int64_t bytes = 0;
  int64_t continuations = 0;
  // Byte by byte up to a word boundary.
  while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    const uint8_t b = uint8_t(*p);
    if (b == 0) return bytes - continuations;
    continuations += IsContinuation(b);
    ++bytes;
    ++p;
  }
  // Whole words while none holds a zero byte.
  for (;;) {
    const uint64_t w = LoadWord(p);
    if (((w - kOnes) & ~w & kHighs) != 0) break;
    // Continuation bytes have bit 7 set and bit 6 clear.
    const uint64_t marks = (w & ~(w << 1) & kHighs) >> 7;
    continuations += int64_t((marks * kOnes) >> 56);
    bytes += 8;
    p += 8;
  }
  // The word with the NUL.
  for (;; ++p, ++bytes) {
    const uint8_t b = uint8_t(*p);
    if (b == 0) break;
    continuations += IsContinuation(b);
  }
  return bytes - continuations;
}

int32_t UTF8_CompareN(const char* a, const char* b, int32_t n) {
  if (n <= 0) n = 1;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t ca = UTF8_ReadChar(&a);
    const uint32_t cb = UTF8_ReadChar(&b);
    if (ca != cb) return int32_t(ca - cb);
    if (ca == 0) return 0;
  }
  return 0;
}

namespace {

// Case folding for comparisons follows the full Unicode tables of the C.UTF-8
// locale (the "C" locale's tables only know ASCII), independent of the
// process locale and of the user's.
locale_t FoldLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    return l;
  }();
  return locale;
}

uint32_t FoldChar(uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  const locale_t l = FoldLocale();
  return l ? uint32_t(towlower_l(wint_t(cp), l)) : (cp < 0x80 && cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
}

}  // namespace

int32_t UTF8_CompareNoCase(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = UTF8_ReadChar(&a);
    const uint32_t cb = UTF8_ReadChar(&b);
    if (ca == 0 || FoldChar(ca) != FoldChar(cb)) return int32_t(ca - cb);
  }
}

const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2) {
  if (!text) return nullptr;
  // Walking forward from the start keeps to character boundaries the way every
  // other walk sees them; a byte inside a character is never taken for one.
  const char* found = nullptr;
  const char* p = text;
  while (*p) {
    const char* start = p;
    const uint32_t cp = UTF8_ReadChar(&p);
    if (cp == c1 || cp == c2) found = start;
  }
  return found;
}

bool UTF8_IsBlankCode(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200D;
  }
}

bool UTF8_IsBlank(const char* text) { return text && UTF8_IsBlankCode(UTF8_PeekChar(text)); }

size_t UTF8_WholeCharactersLength(const char* text, size_t length) {
  if (!text) return 0;
  // The last character's lead byte: at most three continuation bytes back.
  size_t lead = length;
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const auto b = static_cast<uint8_t>(text[--lead]);
    if ((b & 0xC0) != 0x80) {
      if (b < 0xC0) return length;  // ASCII ends the text whole
      return static_cast<size_t>(UTF8_CharLength(b)) > length - lead ? lead : length;
    }
  }
  return length;  // continuation bytes only: no character to cut here
}
