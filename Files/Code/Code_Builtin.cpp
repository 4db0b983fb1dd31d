// Result texts of the built-in bodies.
#include "Code/Code_Builtin.h"

#include <cstring>

#include "MemoryManager/MemoryManager.h"

namespace {

// The empty text and every one-byte text but NUL as shared constant records,
// each keeping one reference of its own that is never given back: the
// commonest results of the string built-ins (a character of a text, chr of
// a code) then need no allocation. Made once, on first use, from any thread.
class ShortTexts {
 public:
  ShortTexts() {
    m_records[0] = RefString::CreateConstant("");
    for (int32_t b = 1; b < 256; ++b) {
      m_bytes[b][0] = static_cast<char>(b);
      m_bytes[b][1] = '\0';
      m_records[b] = RefString::CreateConstant(m_bytes[b]);
    }
  }
  // Null for a text this table does not hold (or a record it could not make).
  RefString* Find(const char* text, int64_t n) const {
    if (n == 0) return m_records[0];
    if (n == 1 && text[0] != '\0') return m_records[static_cast<uint8_t>(text[0])];
    return nullptr;
  }

 private:
  char m_bytes[256][2] = {};
  RefString* m_records[256] = {};
};

const ShortTexts& Short() {
  static const ShortTexts* s_table = new ShortTexts();  // kept for the process's life
  return *s_table;
}

}  // namespace

void Builtin_SetText(RValue* result, const char* text, int64_t n) {
  if (n < 0 || !text) n = 0;
  if (n > 0x7FFFFFFE) n = 0x7FFFFFFE;
  if (n <= 1) {
    if (RefString* shared = Short().Find(text, n)) {
      RValue_SetStringFromRecord(result, shared);
      return;
    }
  }
  RefString* record = RefString::CreateSized(int32_t(n));
  if (!record) {
    RValue_SetString(result, "");
    return;
  }
  char* bytes = const_cast<char*>(record->m_thing);
  if (n > 0) std::memcpy(bytes, text, size_t(n));
  bytes[n] = '\0';
  RValue_SetStringFromRecord(result, record);
  RefString::DecRef(record);
}

void Builtin_TakeText(RValue* result, char* block) {
  RValue_SetString(result, block ? block : "");
  MemFree(block);
}

const char* Builtin_StringText(const RValue* value) {
  const char* text = RValue_GetCString(value);
  return text ? text : "";
}
