// Growth of TextBuffer: by half again, or to one and a half times what is
// needed when that is still not enough.
#include "Base/Base_TextBuffer.h"

#include <cstring>

#include "MemoryManager/MemoryManager.h"

char* TextBuffer_Reserve(TextBuffer* buffer, int32_t n) {
  if (!buffer || n < 0 || buffer->length < 0 || buffer->capacity < 0 || buffer->length > buffer->capacity) return nullptr;
  if (int64_t(buffer->capacity) - buffer->length - 1 < n || !buffer->data) {
    const int64_t needed = int64_t(n) + buffer->length;
    int64_t grown = buffer->capacity == 0 ? int64_t(n) * 3 / 2 : int64_t(buffer->capacity) * 3 / 2;
    if (grown < needed) grown = needed * 3 / 2;
    // The text, the n new bytes and the NUL always fit (small requests would
    // otherwise leave no room for the NUL).
    if (grown < needed + 1) grown = needed + 1;
    if (grown > INT32_MAX) grown = needed + 1;
    if (grown > INT32_MAX) return nullptr;
    char* block = static_cast<char*>(MemoryManager_Alloc(size_t(grown), __FILE__, __LINE__, true));
    if (!block) return nullptr;
    if (buffer->data) {
      std::memcpy(block, buffer->data, size_t(buffer->capacity));
      MemoryManager_Free(buffer->data);
    }
    buffer->data = block;
    buffer->capacity = int32_t(grown);
  }
  return buffer->data + buffer->length;
}

void TextBuffer_Append(TextBuffer* buffer, const char* text) {
  if (!text) return;
  const size_t length = std::strlen(text);
  if (length > size_t(INT32_MAX)) return;
  char* at = TextBuffer_Reserve(buffer, int32_t(length));
  if (!at) return;
  std::memcpy(at, text, length + 1);
  buffer->length += int32_t(length);
}

void TextBuffer_Free(TextBuffer* buffer) {
  if (!buffer) return;
  MemoryManager_Free(buffer->data);
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}
