// Character positions in the text of a string record, for the built-ins
// that walk a text by position (string_char_at, string_byte_at): a script
// that reads a text character by character would otherwise walk it from
// its start on every call.
//
// One cursor is kept, for the record last asked about: whether its text is
// all ASCII, its byte length up to the NUL, and the last character start
// reached. An ASCII text answers any position at once; another text is
// walked on from the cursor when the position lies at or after it. Answers
// are those of UTF8_Skip and strlen on the record's text. A record's text
// changes only when += grows it in place, which forgets the cursor; freeing
// the record forgets it too (RefString::DecRef calls TextCursor_Forget), so
// an address used again by a new record starts afresh. Script thread only.
#pragma once

#include <cstdint>

struct RefString;

// UTF8_Skip(record's text, n, reachedEnd).
const char* TextCursor_Skip(const RefString* record, int64_t n, bool* reachedEnd);
// strlen(record's text).
int64_t TextCursor_ByteLength(const RefString* record);
// Drops the cursor when it is on record (any thread, as the record is freed).
void TextCursor_Forget(const RefString* record);
