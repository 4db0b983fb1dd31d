// UTF-8 walking for the whole engine: text layout, keyboard text, the file
// sandbox, path functions and the string built-ins all step through text with
// these.
//
// Texts are NUL-terminated and never validated. A character's length comes
// from its lead byte alone (UTF8_CharLength); continuation bytes are taken as
// they come. No walk here ever passes the terminating NUL: a character whose
// lead byte promises more bytes than remain before the NUL ends at the NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes in the character that starts with lead byte b: below 0x80 one byte;
// 11110xxx four; otherwise bit 5 set three; any other byte of 0x80 or more two
// (so a stray continuation byte leads a 2- or 3-byte character and 0xF8..0xFF
// lead 3-byte characters).
constexpr int UTF8_CharLength(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xF8) == 0xF0) return 4;
  if (b & 0x20) return 3;
  return 2;
}

// Bytes of the character at p, cut short at the NUL; 0 when p is at the NUL.
int UTF8_CharBytes(const char* p);

// The start of the character after the one at p; p itself at the NUL.
inline const char* UTF8_NextChar(const char* p) { return p + UTF8_CharBytes(p); }

// Walks n characters from p (none for n <= 0). *reachedEnd (when given) tells
// whether the NUL was met at the start of one of the n steps, that is when the
// text holds fewer than n characters; the cursor then stays at the NUL.
const char* UTF8_Skip(const char* p, int64_t n, bool* reachedEnd = nullptr);

// Decodes the character at the cursor and moves the cursor past it. At the NUL
// it returns 0 and leaves the cursor there; a character cut short by the NUL
// decodes with zero bits for its missing bytes and leaves the cursor at the NUL.
uint32_t UTF8_ReadChar(const char** cursor);
inline uint32_t UTF8_ReadChar(char** cursor) { return UTF8_ReadChar(const_cast<const char**>(cursor)); }

// The code point of the first character; 0 for the empty text.
uint32_t UTF8_PeekChar(const char* text);

// The length of the text at `text` (`length` bytes) without a character cut
// short at its end (a lead byte whose character needs more bytes than follow
// it, with the continuation bytes after it): where a text cut at a byte count
// is cut again so that no part of a character is left.
size_t UTF8_WholeCharactersLength(const char* text, size_t length);

// Bytes the encoding of cp takes (1 to 4).
constexpr int UTF8_EncodedLength(uint32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the 1 to 4 bytes of cp at the cursor and advances it; no NUL is
// written. Values past U+10FFFF and surrogates use the same masks unchecked.
void UTF8_WriteChar(char** cursor, uint32_t cp);

// Number of code points: the bytes before the NUL that are not continuation
// bytes (0x80..0xBF). Reads a machine word at a time.
int64_t UTF8_Length(const char* text);

// Compares up to n code-point pairs (one pair when n <= 0) and returns a - b of
// the first pair that differs; 0 when all compared pairs are equal or both
// texts end.
int32_t UTF8_CompareN(const char* a, const char* b, int32_t n);

// Walks both texts until a pair whose lower-case forms differ, or until a ends;
// returns the difference of the code points read there (0 only when the texts
// are equal apart from case).
int32_t UTF8_CompareNoCase(const char* a, const char* b);

// The start of the last character equal to c1 or c2 (path separators, in the
// callers), walking back character by character from the end; null when none.
const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2);

// Blank code points: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+180E,
// U+2000..U+200D, U+2028, U+2029, U+202F, U+205F, U+2060, U+3000, U+FEFF.
bool UTF8_IsBlankCode(uint32_t cp);
// True when the first character of text is blank.
bool UTF8_IsBlank(const char* text);
