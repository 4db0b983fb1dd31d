// Text operations on NUL-terminated UTF-8: the work behind the string
// built-ins, offered to the rest of the engine as plain functions.
//
// Positions are 1-based character (code point) positions unless a name says
// "byte"; counts are characters. Nothing here decodes more than it must:
// searches compare bytes at character starts. Functions that return `char*`
// hand out a new memory-manager block (free with MemFree), null only when the
// block cannot be had.
#pragma once

#include <cstdint>

// A run of bytes within a text.
struct TextRange {
  int64_t offset;
  int64_t length;
};

// The format with every placeholder "{i}" (i written in decimal without
// leading zeros, 0 <= i < count) replaced by args[i]. Each "{" is tested once;
// substituted texts are not scanned again; placeholders without an argument
// and lone braces stay. A null format gives the empty text; a null argument
// counts as the empty text.
char* String_FormatPlaceholders(const char* format, const char* const* args, int32_t count);

// The text with the first (or, with all, every) occurrence of sub replaced by
// rep, left to right without overlaps. An empty sub gives a copy.
char* String_Replace(const char* text, const char* sub, const char* rep, bool all);

// Searches. A match is a byte comparison over sub's length at a character
// start; the result is the match's position, 0 when none.
int64_t String_Pos(const char* sub, const char* text);
int64_t String_PosExt(const char* sub, const char* text, int64_t start);
int64_t String_LastPos(const char* sub, const char* text);
int64_t String_LastPosExt(const char* sub, const char* text, int64_t start);
// Matches at every character start, overlapping ones included; an empty sub
// counts every character.
int64_t String_Count(const char* sub, const char* text);
bool String_StartsWith(const char* text, const char* prefix);
bool String_EndsWith(const char* text, const char* suffix);

// Character access. The range is empty when the position lies past the text.
TextRange String_CharAt(const char* text, int64_t pos);
// Code point at pos; 0 at the position just past the last character, -1 beyond.
int64_t String_OrdAt(const char* text, int64_t pos);
// Byte at byte position pos (clamped to the first and last bytes); 0 for the
// empty text.
int32_t String_ByteAt(const char* text, int64_t pos);

// Up to count characters from pos (empty when pos lies past the text).
TextRange String_CopyRange(const char* text, int64_t pos, int64_t count);
// The characters string_delete removes: pos 0 and 1 name the first character,
// negative positions count from the end; a negative count runs backwards from
// pos. An empty range when nothing is removed.
TextRange String_DeleteRange(const char* text, int64_t pos, int64_t count);
// Byte offset where string_insert puts its text: after pos - 1 characters, at
// the end when the text is shorter.
int64_t String_InsertOffset(const char* text, int64_t pos);

// count copies of text back to back (the empty text for count <= 0); null when
// the result would pass 2 GiB.
char* String_Repeat(const char* text, int64_t count);
// "#" becomes CR LF; a backslash before it is dropped and the "#" kept.
char* String_HashToNewline(const char* text);
// Upper- or lower-case form, character by character, with the case tables of
// the user's locale (taken per call, never set process-wide). Code points past
// U+FFFF are copied unchanged.
char* String_ChangeCase(const char* text, bool upper);

enum StringFilter : int32_t {
  STRING_FILTER_DIGITS = 0,
  STRING_FILTER_LETTERS = 1,
  STRING_FILTER_LETTERSDIGITS = 2,
};
// Only the characters whose lead byte is an ASCII digit, letter, or either.
char* String_Filter(const char* text, StringFilter filter);

// The number right-aligned in a field of total + decimals (+ 1 for the point)
// characters, rounded to the decimals; a longer number is not cut. Negative
// total and decimals count as 0; each is limited to kStringFormatMaxField.
char* String_FormatFixed(double value, int64_t total, int64_t decimals);
constexpr int64_t kStringFormatMaxField = 100000;

// Trimming. Blank-set forms: the byte offset of the first non-blank character,
// and the byte length up to the end of the last non-blank character at or
// after start.
int64_t String_TrimBlankStart(const char* text);
int64_t String_TrimBlankEnd(const char* text, int64_t start);
// Listed-string forms over bytes [start, end) of text: listed strings
// (pointers and byte lengths) are removed from the start (from the end) as long
// as one matches, the first listed that matches winning each time; empty ones
// never match. They return the new start (end).
int64_t String_TrimStartList(const char* text, int64_t start, int64_t end, const char* const* items,
                             const int64_t* lengths, int32_t count);
int64_t String_TrimEndList(const char* text, int64_t start, int64_t end, const char* const* items,
                           const int64_t* lengths, int32_t count);

// Splitting: pieces between delimiters, handed to emit in order. At each
// character start the delimiters are tried in order (only those non-empty and
// fitting in the bytes left); the first match ends a piece. The scan stops
// when no delimiter can be tried or after maxSplits splits; the rest is the
// last piece. Empty pieces are skipped with removeEmpty.
using StringPieceFn = void (*)(void* user, const char* piece, int64_t length);
void String_SplitPieces(const char* text, const char* const* delims, const int64_t* lengths, int32_t count,
                        bool removeEmpty, int64_t maxSplits, StringPieceFn emit, void* user);

// Which characters string_foreach visits: count calls starting with the
// character at 0-based index first, going forward, or backward with positions
// falling from first.
struct StringWalk {
  int64_t first;
  int64_t count;
  bool backward;
};
StringWalk String_ForeachPlan(int64_t characters, int64_t pos, int64_t length);

// The array range rule: for L elements, offset o and count c, the elements to
// visit start at index first and run forward or backward for count elements.
// A backward walk that starts one past the last element counts that step but
// visits nothing there (so first may be L with skipFirst set).
struct ArrayWalk {
  int64_t first;
  int64_t count;
  bool backward;
  bool skipFirst;
};
ArrayWalk Array_RangeWalk(int64_t length, double offset, double count);
