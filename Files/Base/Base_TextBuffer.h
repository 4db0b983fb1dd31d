// TextBuffer: a growable NUL-terminated text that callers build messages in.
//
// Growth: making room for n more bytes when capacity - length - 1 < n gives a
// new block of capacity x 3 / 2 bytes (n x 3 / 2 for an empty buffer), raised
// to (n + length) x 3 / 2 when that is still too small, and never below the
// text, the n bytes and the NUL; the old bytes are copied and the old block
// released.
#pragma once

#include <cstdint>

struct TextBuffer {
  char* data;
  int32_t capacity;
  int32_t length;
};

// Makes room for n more bytes and their NUL and returns the write position
// (data + length), or null when the block cannot be made. The caller writes
// its bytes there and adds their count to length.
char* TextBuffer_Reserve(TextBuffer* buffer, int32_t n);
// Appends a NUL-terminated text (null appends nothing).
void TextBuffer_Append(TextBuffer* buffer, const char* text);
// Releases the block and clears the record.
void TextBuffer_Free(TextBuffer* buffer);
