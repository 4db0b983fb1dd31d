// Text operations behind the string built-ins.
#include "Base/Base_StringOps.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Base/Base_UTF8.h"
#include "Base/Base_TextBuffer.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Largest text a script string can hold (its length is a signed 32-bit count).
constexpr int64_t kTextMax = 0x7FFFFFFE;

// Zero or fewer bytes succeed without touching the buffer, so out->data may still be null
// afterwards; Finish handles that. The sum is made in 64 bits so that the limit check cannot
// overflow.
bool Append(TextBuffer* out, const char* bytes, int64_t n) {
  if (n <= 0) return true;
  if (int64_t(out->length) + n > kTextMax) return false;
  char* at = TextBuffer_Reserve(out, int32_t(n));
  if (!at) return false;
  std::memcpy(at, bytes, size_t(n));
  out->length += int32_t(n);
  at[n] = '\0';
  return true;
}

bool Reserve(TextBuffer* out, int64_t n) {
  if (n < 0 || n > kTextMax) return false;
  return TextBuffer_Reserve(out, int32_t(n)) != nullptr;
}

// The finished text as a block of exactly its size, or null after a failure.
char* Finish(TextBuffer* out, bool ok) {
  if (!ok) {
    TextBuffer_Free(out);
    return nullptr;
  }
  const size_t size = size_t(out->length) + 1;
  if (!out->data) {
    char* empty = static_cast<char*>(MemAlloc(1));
    if (empty) empty[0] = '\0';
    return empty;
  }
  if (size_t(out->capacity) != size) {
    // A failed shrink is no error: the larger block still holds the text.
    char* shrunk = static_cast<char*>(MemRealloc(out->data, size));
    if (shrunk) out->data = shrunk;
  }
  // Needed when space was reserved but nothing appended, as when String_Filter keeps no character:
  // Append has written no terminator by then.
  out->data[out->length] = '\0';
  return out->data;
}

inline int64_t ByteLength(const char* text) { return text ? int64_t(std::strlen(text)) : 0; }

// True when the n bytes of sub stand at p (p's text ends no earlier than n
// bytes on: a NUL in p ends the comparison as a mismatch).
inline bool MatchAt(const char* p, const char* sub, int64_t n) { return std::strncmp(p, sub, size_t(n)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Placeholders

namespace {

// Length of the placeholder "{i}" at p for some i < count, 0 when there is none.
int64_t PlaceholderAt(const char* p, int32_t count, int32_t* index) {
  if (p[0] != '{') return 0;
  const char* q = p + 1;
  if (*q < '0' || *q > '9') return 0;
  int64_t value = 0;
  if (*q == '0') {
    ++q;  // "0" alone: a longer number never starts with a zero
  } else {
    while (*q >= '0' && *q <= '9') {
      value = value * 10 + (*q - '0');
      // Leaving at the first value out of range also keeps a long run of digits from overflowing
      // value. With count 12, "{10}" passes and gives length 4, while "{12}" stops here.
      if (value >= count) return 0;
      ++q;
    }
  }
  if (*q != '}' || value >= count) return 0;
  *index = int32_t(value);
  return (q + 1) - p;
}

}  // namespace

char* String_FormatPlaceholders(const char* format, const char* const* args, int32_t count) {
  TextBuffer out{};
  if (!format) return Finish(&out, true);
  if (count <= 0 || !args) return Finish(&out, Append(&out, format, ByteLength(format)));
  bool ok = Reserve(&out, 128);
  const char* q = format;
  // mark is the start of literal text not yet copied. For "a{0}b" with args[0] "xy", the stop at
  // the brace copies "a" and "xy" and moves mark to "b", which the last Append adds to give
  // "axyb".
  const char* mark = format;
  while (ok && *q) {
    // A stop: the start of the format or a "{".
    int32_t index = 0;
    const int64_t length = PlaceholderAt(q, count, &index);
    if (length > 0) {
      const char* arg = args[index] ? args[index] : "";
      ok = Append(&out, mark, q - mark) && Append(&out, arg, ByteLength(arg));
      q += length;
      mark = q;
    } else {
      // Steps over a brace that opens no placeholder, so that "{{0}" keeps its first brace and
      // still replaces the rest.
      q = UTF8_NextChar(q);
    }
    while (*q && *q != '{') q = UTF8_NextChar(q);
  }
  if (ok) ok = Append(&out, mark, ByteLength(mark));
  return Finish(&out, ok);
}

// ---------------------------------------------------------------------------
// Replace

char* String_Replace(const char* text, const char* sub, const char* rep, bool all) {
  TextBuffer out{};
  if (!text) text = "";
  if (!rep) rep = "";
  const int64_t subLength = ByteLength(sub);
  if (subLength == 0) return Finish(&out, Append(&out, text, ByteLength(text)));
  const int64_t repLength = ByteLength(rep);
  bool ok = Reserve(&out, 256);
  const char* mark = text;
  const char* p = text;
  while (ok) {
    while (*p && *p != sub[0]) p = UTF8_NextChar(p);
    if (!*p) break;
    if (MatchAt(p, sub, subLength)) {
      ok = Append(&out, mark, p - mark) && Append(&out, rep, repLength);
      // The search resumes behind the match in the source, never in the replacement: "aa" to "b"
      // in "aaa" gives "ba", and a rep that contains sub cannot loop.
      p += subLength;
      mark = p;
      if (!all) break;
    } else {
      p = UTF8_NextChar(p);
    }
  }
  if (ok) ok = Append(&out, mark, ByteLength(mark));
  return Finish(&out, ok);
}

// ---------------------------------------------------------------------------
// Searches

int64_t String_Pos(const char* sub, const char* text) { return String_PosExt(sub, text, 1); }

int64_t String_PosExt(const char* sub, const char* text, int64_t start) {
  if (start < 0 || !text) return 0;
  if (!sub) sub = "";
  const int64_t subLength = ByteLength(sub);
  const int64_t textLength = ByteLength(text);
  if (textLength < subLength) return 0;
  const char* p = text;
  int64_t pos = 1;
  // Stops at the terminator, so a start far past the end becomes the position just after the last
  // character. An empty sub matches there: "abc" with start 10 gives 4.
  for (; pos < start && *p; ++pos) p = UTF8_NextChar(p);
  const char* end = text + textLength;
  for (;;) {
    if (end - p < subLength) return 0;
    if ((subLength == 0 || *p == *sub) && std::memcmp(p, sub, size_t(subLength)) == 0) return pos;
    if (!*p) return 0;
    p = UTF8_NextChar(p);
    ++pos;
  }
}

int64_t String_LastPos(const char* sub, const char* text) {
  if (!text || !*text) return 0;
  return String_LastPosExt(sub, text, UTF8_Length(text));
}

int64_t String_LastPosExt(const char* sub, const char* text, int64_t start) {
  if (start <= 0 || !text) return 0;
  if (!sub) sub = "";
  const int64_t subLength = ByteLength(sub);
  const int64_t textLength = ByteLength(text);
  if (textLength < subLength) return 0;
  // The last match at or before the start position, found walking forward.
  const char* end = text + textLength;
  const char* p = text;
  int64_t found = 0;
  // For "ab" in "ababab" with start 4, positions 1 and 3 match and 5 is never reached, so the
  // result is 3. A match may extend beyond start.
  for (int64_t pos = 1; pos <= start; ++pos) {
    if (end - p < subLength) break;
    if ((subLength == 0 || *p == *sub) && std::memcmp(p, sub, size_t(subLength)) == 0) found = pos;
    if (!*p) break;
    p = UTF8_NextChar(p);
  }
  return found;
}

int64_t String_Count(const char* sub, const char* text) {
  if (!text) return 0;
  if (!sub) sub = "";
  const int64_t subLength = ByteLength(sub);
  int64_t count = 0;
  for (const char* p = text; *p; p = UTF8_NextChar(p)) {
    // p moves one character even after a match, so "aa" is counted 3 times in "aaaa". MatchAt
    // stops at the terminator, so no length check is needed near the end.
    if ((subLength == 0 || *p == *sub) && MatchAt(p, sub, subLength)) ++count;
  }
  return count;
}

bool String_StartsWith(const char* text, const char* prefix) {
  const int64_t n = ByteLength(prefix);
  if (n == 0) return true;
  if (ByteLength(text) < n) return false;
  return std::memcmp(text, prefix, size_t(n)) == 0;
}

bool String_EndsWith(const char* text, const char* suffix) {
  const int64_t n = ByteLength(suffix);
  if (n == 0) return true;
  const int64_t length = ByteLength(text);
  if (length < n) return false;
  return std::memcmp(text + length - n, suffix, size_t(n)) == 0;
}

// ---------------------------------------------------------------------------
// Character access and editing

TextRange String_CharAt(const char* text, int64_t pos) {
  if (!text) return {0, 0};
  bool ended = false;
  const char* p = UTF8_Skip(text, pos - 1, &ended);
  if (ended) return {p - text, 0};
  return {p - text, UTF8_CharBytes(p)};
}

int64_t String_OrdAt(const char* text, int64_t pos) {
  if (!text) return -1;
  bool ended = false;
  const char* p = UTF8_Skip(text, pos - 1, &ended);
  if (ended) return -1;
  return UTF8_PeekChar(p);
}

int32_t String_ByteAt(const char* text, int64_t pos) {
  const int64_t length = ByteLength(text);
  if (length == 0) return 0;
  int64_t index = pos - 1;
  // For "abc", position 0 gives index -1 and so the first byte, position 9 gives index 8 and so
  // the last.
  if (index < 0) index = 0;
  if (index > length - 1) index = length - 1;
  return uint8_t(text[index]);
}

TextRange String_CopyRange(const char* text, int64_t pos, int64_t count) {
  if (!text) return {0, 0};
  bool ended = false;
  const char* start = UTF8_Skip(text, pos - 1, &ended);
  if (ended) return {start - text, 0};
  const char* end = UTF8_Skip(start, count);
  return {start - text, end - start};
}

TextRange String_DeleteRange(const char* text, int64_t pos, int64_t count) {
  if (!text) return {0, 0};
  const int64_t length = UTF8_Length(text);
  // Turns the position into a 0-based character index; 0 and 1 both become 0, and negative ones
  // are resolved against the length below. In "hello", -2 gives index 3.
  const int64_t index = pos > 0 ? pos - 1 : pos;
  int64_t s;
  if (index >= 0) {
    s = index < length ? index : length;
  } else {
    s = index + length > 0 ? index + length : 0;
  }
  int64_t first;
  int64_t k;
  if (count >= 0) {
    // Forward: position 2 with count 3 in "hello" gives s = 1 and k = 3, the bytes of "ell".
    // Comparing with length - s instead of adding count to s avoids overflow.
    k = count < length - s ? count : length - s;
    first = s;
  } else {
    // -count without overflow for the most negative count.
    const uint64_t back = uint64_t(0) - uint64_t(count);
    // Backward, the character at s is included, so at most s + 1 can go. Position 4 with count -2
    // gives s = 3, k = 2 and first = 2, the "ll" of "hello".
    k = back < uint64_t(s + 1) ? int64_t(back) : s + 1;
    first = s - k + 1;
  }
  if (k <= 0) return {0, 0};
  bool ended = false;
  const char* start = UTF8_Skip(text, first, &ended);
  if (ended) return {0, 0};
  const char* end = UTF8_Skip(start, k);
  return {start - text, end - start};
}

int64_t String_InsertOffset(const char* text, int64_t pos) {
  if (!text) return 0;
  return UTF8_Skip(text, pos - 1) - text;
}

char* String_Repeat(const char* text, int64_t count) {
  TextBuffer out{};
  if (!text || count <= 0) return Finish(&out, true);
  const int64_t length = ByteLength(text);
  if (length == 0) return Finish(&out, true);
  // Dividing avoids overflow in length * count: for 3 bytes the largest count is 715827882.
  // Nothing has been allocated yet, so null can be returned without Finish.
  if (count > kTextMax / length) return nullptr;
  bool ok = Reserve(&out, length * count);
  for (int64_t i = 0; ok && i < count; ++i) ok = Append(&out, text, length);
  return Finish(&out, ok);
}

char* String_HashToNewline(const char* text) {
  TextBuffer out{};
  if (!text) return Finish(&out, true);
  // Leaves room for one "#" to become two bytes; further ones make Append grow the buffer.
  bool ok = Reserve(&out, ByteLength(text) + 1);
  bool escaped = false;
  for (const char* p = text; ok && *p;) {
    const int n = UTF8_CharBytes(p);
    if (*p == '#') {
      if (escaped) {
        // escaped guarantees that the last byte in out is that backslash, so shortening by one is
        // valid, and the Append writes over it. Two backslashes before "#" leave one, since they
        // do not form a pair.
        --out.length;  // the backslash copied just before
        ok = Append(&out, "#", 1);
      } else {
        ok = Append(&out, "\r\n", 2);
      }
      // Without this reset the second "#" of a backslash and "##" would take off a character
      // instead of becoming a line break.
      escaped = false;
    } else {
      ok = Append(&out, p, n);
      escaped = *p == '\\';
    }
    p += n;
  }
  return Finish(&out, ok);
}

namespace {

// The user's locale for case tables, made once (it does not change while the
// game runs). When its character set is not UTF-8 its wide-character tables
// do not cover the scripts' texts, and C.UTF-8 stands in.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
    if (l && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
      freelocale(l);
      l = locale_t(0);
    }
    if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    // Last resort; if this fails too the result is null, and String_ChangeCase then copies the
    // text unchanged.
    if (!l) l = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return l;
  }();
  return locale;
}

}  // namespace

char* String_ChangeCase(const char* text, bool upper) {
  TextBuffer out{};
  if (!text) return Finish(&out, true);
  const locale_t locale = CaseLocale();
  bool ok = Reserve(&out, ByteLength(text) + 4);
  const char* p = text;
  while (ok && *p) {
    uint32_t cp = UTF8_ReadChar(&p);
    if (cp <= 0xFFFF && locale) {
      if (upper && iswlower_l(wint_t(cp), locale)) {
        cp = uint32_t(towupper_l(wint_t(cp), locale));
      } else if (!upper && iswupper_l(wint_t(cp), locale)) {
        cp = uint32_t(towlower_l(wint_t(cp), locale));
      }
    }
    char bytes[4];
    char* w = bytes;
    UTF8_WriteChar(&w, cp);
    // A case change can alter the encoded size, so the size comes from how far w moved, not from
    // the source character.
    ok = Append(&out, bytes, w - bytes);
  }
  return Finish(&out, ok);
}

char* String_Filter(const char* text, StringFilter filter) {
  TextBuffer out{};
  if (!text) return Finish(&out, true);
  bool ok = Reserve(&out, ByteLength(text) + 1);
  for (const char* p = text; ok && *p;) {
    const int n = UTF8_CharBytes(p);
    const unsigned char c = uint8_t(*p);
    const bool digit = c >= '0' && c <= '9';
    // Plain ASCII ranges, independent of the locale. The lead byte of a multi-byte character is
    // 0x80 or more and matches neither, so the whole character is dropped.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool keep = false;
    switch (filter) {
      case STRING_FILTER_DIGITS:
        keep = digit;
        break;
      case STRING_FILTER_LETTERS:
        keep = letter;
        break;
      case STRING_FILTER_LETTERSDIGITS:
        keep = digit || letter;
        break;
    }
    if (keep) ok = Append(&out, p, n);
    p += n;
  }
  return Finish(&out, ok);
}

char* String_FormatFixed(double value, int64_t total, int64_t decimals) {
  const int64_t t = total < 0 ? 0 : total > kStringFormatMaxField ? kStringFormatMaxField : total;
  const int64_t d = decimals < 0 ? 0 : decimals > kStringFormatMaxField ? kStringFormatMaxField : decimals;
  // For 3.14159 with total 5 and decimals 2 the width is 5 + 2 + 1 = 8, giving four spaces and
  // "3.14". The limits above keep it at 200001 or less.
  const int width = int(t + d + (d > 0 ? 1 : 0));
  const int length = std::snprintf(nullptr, 0, "%*.*f", width, int(d), value);
  if (length < 0) return nullptr;
  char* block = static_cast<char*>(MemAllocNoClear(size_t(length) + 1));
  if (!block) return nullptr;
  std::snprintf(block, size_t(length) + 1, "%*.*f", width, int(d), value);
  return block;
}

// ---------------------------------------------------------------------------
// Trimming

int64_t String_TrimBlankStart(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p && UTF8_IsBlank(p)) p = UTF8_NextChar(p);
  return p - text;
}

int64_t String_TrimBlankEnd(const char* text, int64_t start) {
  if (!text) return 0;
  const char* p = text + start;
  const char* keep = p;
  while (*p) {
    const bool blank = UTF8_IsBlank(p);
    p = UTF8_NextChar(p);
    // keep follows each non-blank character, so blanks inside the text survive and only the
    // trailing run is cut; "  ab c  " with start 2 gives 6. If only blanks follow, start comes
    // back.
    if (!blank) keep = p;
  }
  return keep - text;
}

int64_t String_TrimStartList(const char* text, int64_t start, int64_t end, const char* const* items,
                             const int64_t* lengths, int32_t count) {
  bool removed = true;
  while (removed && start < end) {
    removed = false;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t n = lengths[i];
      // An empty item would match without moving start and keep the loop running forever; one that
      // is too long would read past end.
      if (n <= 0 || n > end - start) continue;
      if (std::memcmp(text + start, items[i], size_t(n)) == 0) {
        start += n;
        removed = true;
        // Starts over from the first item, so order matters: on "ababc", the list "a", "ab"
        // removes one byte and stops, while "ab", "a" removes four.
        break;
      }
    }
  }
  return start;
}

int64_t String_TrimEndList(const char* text, int64_t start, int64_t end, const char* const* items,
                           const int64_t* lengths, int32_t count) {
  bool removed = true;
  // Mirror of String_TrimStartList: on "x--" the item "-" moves end from 3 to 2 to 1. Passing the
  // already trimmed start keeps the two cuts from overlapping.
  while (removed && end > start) {
    removed = false;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t n = lengths[i];
      if (n <= 0 || n > end - start) continue;
      if (std::memcmp(text + end - n, items[i], size_t(n)) == 0) {
        end -= n;
        removed = true;
        break;
      }
    }
  }
  return end;
}

// ---------------------------------------------------------------------------
// Splitting

void String_SplitPieces(const char* text, const char* const* delims, const int64_t* lengths, int32_t count,
                        bool removeEmpty, int64_t maxSplits, StringPieceFn emit, void* user) {
  if (!text) text = "";
  const char* end = text + ByteLength(text);
  const char* mark = text;
  const char* p = text;
  int64_t splits = 0;
  // Pieces point into text and have no terminator of their own, so emit must go by the length.
  auto piece = [&](const char* from, const char* to) {
    if (to > from || !removeEmpty) emit(user, from, to - from);
  };
  while (splits < maxSplits) {
    bool tried = false;
    int64_t matched = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t n = lengths[i];
      if (n <= 0 || n > end - p) continue;
      tried = true;
      if (std::memcmp(p, delims[i], size_t(n)) == 0) {
        matched = n;
        break;
      }
    }
    // This also ends the scan at the terminator, where no bytes are left for any delimiter to fit.
    if (!tried) break;
    if (matched > 0) {
      piece(mark, p);
      p += matched;
      mark = p;
      // Counts even when removeEmpty drops the piece. With "," and maxSplits 2, "a,b,,c" gives
      // "a", "b" and the rest ",c".
      ++splits;
    } else {
      p = UTF8_NextChar(p);
    }
  }
  piece(mark, end);
}

// ---------------------------------------------------------------------------
// Walk plans

StringWalk String_ForeachPlan(int64_t characters, int64_t pos, int64_t length) {
  // Same position rule as in String_DeleteRange. With 5 characters, pos -1 and length -3, s is 4
  // and count 3, so the indexes are 4, 3 and 2.
  const int64_t p = pos > 0 ? pos - 1 : pos;
  int64_t s;
  if (p >= 0) {
    s = p < characters ? p : characters;
  } else {
    s = p + characters > 0 ? p + characters : 0;
  }
  StringWalk walk{s, 0, false};
  if (length >= 0) {
    walk.count = length < characters - s ? length : characters - s;
  } else {
    const uint64_t back = uint64_t(0) - uint64_t(length);
    walk.count = back < uint64_t(s + 1) ? int64_t(back) : s + 1;
    walk.backward = true;
  }
  return walk;
}

ArrayWalk Array_RangeWalk(int64_t length, double offset, double count) {
  const double L = double(length);
  if (std::isnan(offset)) offset = 0;
  // Comparisons with NaN are false, so without this a NaN count would be taken for a backward walk
  // of first + 1 steps.
  if (std::isnan(count)) count = 0;
  // Clamped while still a double, so infinities also land in 0 to L and the conversion below is
  // valid. Fractions are cut afterwards: for L = 5, offset -1.5 gives 3.5 and then index 3.
  double s = offset >= 0 ? (offset < L ? offset : L) : (offset + L > 0 ? offset + L : 0);
  const int64_t first = int64_t(std::trunc(s));
  ArrayWalk walk{first, 0, false, false};
  if (count >= 0) {
    const double n = count < double(length - first) ? count : double(length - first);
    walk.count = int64_t(n);
  } else {
    const double n = -count < double(first + 1) ? -count : double(first + 1);
    walk.count = int64_t(n);
    walk.backward = true;
    // With L = 5, offset 9 and count -3, first is 5 and the steps are 5, 4 and 3, of which only 4
    // and 3 name elements.
    walk.skipFirst = first == length;
  }
  return walk;
}
