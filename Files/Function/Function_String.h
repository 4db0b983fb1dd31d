// String built-ins of the scripts (string, string_ext, string_format, chr,
// ord, ansi_char and the string_ family) and the array-taking trim helpers.
// The text work itself is in Base/Base_StringOps.h and Base/Base_UTF8.h.
#pragma once

#include <cstdint>

struct RefArray;

// Byte offset, from start, past the listed strings (elements of the array)
// trimmed from the front of text; -1 when an element is not a string.
int64_t String_TrimStartSet(const char* text, int64_t start, RefArray* list);
// Byte length of text once the listed strings are trimmed from its end,
// never reaching before start; -1 when an element is not a string.
int64_t String_TrimEndSet(const char* text, int64_t start, RefArray* list);

// Registers the string built-ins (part of the math family's registration).
void String_RegisterFunctions();
