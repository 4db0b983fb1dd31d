// Result texts of the built-in bodies.
#include "Function/Function_Builtin.h"

#include <cstring>

#include "MemoryManager/MemoryManager.h"

// Turns byte ranges and memory-manager blocks into string results, and string values into C text,
// with "" standing in for missing text.
void Builtin_SetText(RValue* result, const char* text, int64_t n) {
  if (n < 0 || !text) n = 0;
  // Keeps n plus the terminator within int32_t: 0x7FFFFFFE + 1 is its maximum.
  if (n > 0x7FFFFFFE) n = 0x7FFFFFFE;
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
  // Freed only after the result is set, which reads from this block.
  MemFree(block);
}

const char* Builtin_StringText(const RValue* value) {
  const char* text = RValue_GetCString(value);
  return text ? text : "";
}
