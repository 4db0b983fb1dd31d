// Text routines shared by the digests, the messages and the platform layer.
#include "Base/Base_Text.h"

#include <cstdio>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

namespace {
constexpr const char* kTag = "Files/Base/Common.cpp";

// Bytes in the character that starts with lead byte b.
int CharLength(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xF8) == 0xF0) return 4;
  if (b & 0x20) return 3;
  return 2;
}
}  // namespace

TextBuffer* TextBuffer_AppendInt(TextBuffer* buffer, int32_t value) {
  char digits[16];
  const int len = std::snprintf(digits, sizeof digits, "%d", value);
  char* at = TextBuffer_Reserve(buffer, len + 1);
  if (!at) return buffer;
  std::memcpy(at, digits, size_t(len) + 1);
  buffer->length += len;
  return buffer;
}

char* Text_WideToNarrow(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  char* out = static_cast<char*>(MemoryManager_Alloc(n + 1, kTag, __LINE__, true));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = char(text[i] & 0xFF);
  out[n] = '\0';
  return out;
}

uint8_t* Text_UTF8ToUnicodeBytes(const char* text, int32_t* byteCount) {
  if (byteCount) *byteCount = 0;
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  // At most one unit per byte, plus one for a 4-byte character cut short by
  // the end of the text (its lead byte alone can give two units).
  uint8_t* out = static_cast<uint8_t*>(MemoryManager_Alloc(2 * length + 2, kTag, __LINE__, true));
  if (!out) return nullptr;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t written = 0;
  auto putUnit = [&](uint32_t unit) {
    out[written++] = uint8_t(unit);
    out[written++] = uint8_t(unit >> 8);
  };
  while (*p) {
    const int len = CharLength(*p);
    uint8_t b[4] = {p[0], 0, 0, 0};
    int got = 1;
    // Continuation bytes are taken as they come, but never past the NUL.
    while (got < len && p[got]) {
      b[got] = p[got];
      ++got;
    }
    uint32_t cp;
    switch (len) {
      case 1: cp = b[0]; break;
      case 2: cp = (uint32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F); break;
      case 3: cp = (uint32_t(b[0] & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F); break;
      default:
        cp = (uint32_t(b[0] & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) | (uint32_t(b[2] & 0x3F) << 6) |
             (b[3] & 0x3F);
        break;
    }
    if (cp > 0xFFFF) {
      putUnit(cp & 0xFFFF);
      putUnit(cp >> 16);
    } else {
      putUnit(cp);
    }
    p += got;
  }
  if (byteCount) *byteCount = int32_t(written);
  return out;
}
