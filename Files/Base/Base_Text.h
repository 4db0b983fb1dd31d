// Small text routines: decimal integers into a TextBuffer, narrow copies of
// wide texts, and the 16-bit form of a UTF-8 text that the "unicode" digests
// are taken over.
#pragma once

#include <cstdint>

#include "Base/Base_TextBuffer.h"

// Appends the decimal text of value (a leading "-" for negatives).
TextBuffer* TextBuffer_AppendInt(TextBuffer* buffer, int32_t value);

// A new NUL-terminated text (free with MemFree) holding the low byte of each
// 16-bit unit of the NUL-terminated wide text; null for a null text.
char* Text_WideToNarrow(const char16_t* text);

// The 16-bit units of a UTF-8 text, two bytes each, low byte first: a code
// point up to 0xFFFF is one unit, a larger one two units (its low 16 bits,
// then its high 16 bits). Characters are read by their lead byte alone and a
// character cut short by the end of the text ends there. Returns a new block
// (free with MemFree; null for a null text) and its byte count in *byteCount.
uint8_t* Text_UTF8ToUnicodeBytes(const char* text, int32_t* byteCount);
