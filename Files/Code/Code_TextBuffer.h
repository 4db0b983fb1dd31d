// TextBuffer: a growable NUL-terminated text that callers build messages in.
#pragma once

#include <cstdint>

struct TextBuffer {
  char* data;
  int32_t capacity;
  int32_t length;
};

// Makes room for n more bytes (the caller's text and its NUL) and returns the
// write position (data + length), or null when the block cannot be made.
char* TextBuffer_Reserve(TextBuffer* buffer, int32_t n);
// Releases the block and clears the record.
void TextBuffer_Free(TextBuffer* buffer);
