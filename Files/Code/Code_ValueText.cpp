// The diagnostic text form of values, built at a cursor in a growing block.
#include "Code/Code_ValueText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Arrays and structs whose text is being produced; strings are quoted while
// it is above zero.
int32_t g_nestingCount = 0;

// Sorted addresses of the arrays and structs on the current path.
const void** g_visited = nullptr;
int32_t g_visitedCount = 0;
int32_t g_visitedCapacity = 0;

int Pointer_Compare(const void* a, const void* b) {
  const auto x = uint64_t(uintptr_t(a)), y = uint64_t(uintptr_t(b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// First position whose entry is not below pointer.
int32_t VisitedLowerBound(const void* pointer) {
  int32_t lo = 0, hi = g_visitedCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (Pointer_Compare(g_visited[mid], pointer) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Makes room for n more bytes and the NUL at the cursor. False when the block
// cannot grow (the text is then left as it is).
bool CursorReserve(char** cursor, char** start, size_t* capacity, size_t n) {
  const size_t used = *start ? size_t(*cursor - *start) : 0;
  if (*start && used + n + 1 <= *capacity) return true;
  size_t grown = *capacity * 2;
  if (grown < used + n + 1) grown = used + n + 1;
  void* block = MemoryManager_Realloc(*start, grown, __FILE__, __LINE__);
  if (!block) return false;
  *start = static_cast<char*>(block);
  *cursor = *start + used;
  **cursor = '\0';
  *capacity = grown;
  return true;
}

void AppendBytes(char** cursor, char** start, size_t* capacity, const char* bytes, size_t n) {
  if (!CursorReserve(cursor, start, capacity, n)) return;
  if (n) std::memcpy(*cursor, bytes, n);
  *cursor += n;
  **cursor = '\0';
}

void AppendNumber(char** cursor, char** start, size_t* capacity, double x) {
  char text[512];
  if (std::isnan(x)) {
    std::snprintf(text, sizeof text, "NaN");
  } else if (std::isinf(x)) {
    std::snprintf(text, sizeof text, x < 0 ? "-inf" : "inf");
  } else if (x >= -0x1p63 && x < 0x1p63 && double(int64_t(x)) == x) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(int64_t(x)));
  } else {
    std::snprintf(text, sizeof text, "%.2f", x);
  }
  TextCursor_Append(cursor, start, capacity, text);
}

void AppendArray(char** cursor, char** start, size_t* capacity, const RValue* value) {
  ++g_nestingCount;
  RefArray* array = value->pRefArray;
  if (!array || VisitedSet_Contains(array)) {
    TextCursor_Append(cursor, start, capacity, "\"Warning: recursive array found\"");
  } else {
    VisitedSet_Add(array);
    TextCursor_Append(cursor, start, capacity, "[ ");
    RValue holder = *value;  // the element read may stamp the record's owner token
    for (int32_t i = 0; i < array->m_length; ++i) {
      if (i > 0) TextCursor_Append(cursor, start, capacity, ",");
      RValue element;
      element.flags = 0;
      RValue_InitUndefined(&element);
      Array_GetElement(&element, &holder, nullptr, i, false, false);
      RValue_AppendText(cursor, start, capacity, &element);
      RValue_Free(&element);
    }
    TextCursor_Append(cursor, start, capacity, " ]");
    VisitedSet_Remove(array);
  }
  --g_nestingCount;
}

// A struct's text is what its "toString" member (its own or inherited) gives
// when that member can be called and answers a string.
void AppendObject(char** cursor, char** start, size_t* capacity, const RValue* value) {
  TGObjectBase* object = value->pObj;
  if (!object) {
    TextCursor_Append(cursor, start, capacity, "null");
    return;
  }
  ++g_nestingCount;
  if (VisitedSet_Contains(object)) {
    TextCursor_Append(cursor, start, capacity, "\"Warning: recursive struct found\"");
  } else {
    VisitedSet_Add(object);
    RValue member;
    member.flags = 0;
    RValue_InitUnset(&member);
    JS_GetValue(object, &member, "toString");
    if (JS_IsCallable(&member)) {
      RValue result;
      result.flags = 0;
      RValue_InitUndefined(&result);
      Method_CallValueSelf(object, &result, &member, 0, nullptr);
      if (RValue_GetKind(&result) == VALUE_STRING && result.pRefString && result.pRefString->m_thing)
        TextCursor_Append(cursor, start, capacity, result.pRefString->m_thing);
      RValue_Free(&result);
    }
    RValue_Free(&member);
    VisitedSet_Remove(object);
  }
  --g_nestingCount;
}

}  // namespace

void TextCursor_Append(char** cursor, char** start, size_t* capacity, const char* text) {
  if (!text) {
    CursorReserve(cursor, start, capacity, 0);
    return;
  }
  AppendBytes(cursor, start, capacity, text, std::strlen(text));
}

void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value) {
  size_t capacity = 256;
  char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, true));
  if (!start) return;
  char* cursor = start;
  RValue_AppendText(&cursor, &start, &capacity, value);
  TextBuffer_Append(buffer, start);
  MemoryManager_Free(start);
}

void RValue_AppendText(char** cursor, char** start, size_t* capacity, const RValue* value) {
  char text[96];
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: AppendNumber(cursor, start, capacity, value->val); return;
    case VALUE_STRING: {
      const char* t = value->pRefString ? value->pRefString->m_thing : nullptr;
      if (!value->pRefString) {
        CursorReserve(cursor, start, capacity, 0);
        return;
      }
      if (g_nestingCount > 0) TextCursor_Append(cursor, start, capacity, "\"");
      TextCursor_Append(cursor, start, capacity, t);
      if (g_nestingCount > 0) TextCursor_Append(cursor, start, capacity, "\"");
      return;
    }
    case VALUE_ARRAY: AppendArray(cursor, start, capacity, value); return;
    case VALUE_OBJECT: AppendObject(cursor, start, capacity, value); return;
    case VALUE_PTR:
      if (value->ptr) std::snprintf(text, sizeof text, "%p", value->ptr);
      else std::snprintf(text, sizeof text, "null");
      break;
    case VALUE_UNDEFINED: std::snprintf(text, sizeof text, "undefined"); break;
    case VALUE_INT32: std::snprintf(text, sizeof text, "%d", value->v32); break;
    case VALUE_INT64: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64)); break;
    case VALUE_BOOL: std::snprintf(text, sizeof text, "%s", value->val != 0.0 ? "1" : "0"); break;
    case VALUE_REF:
      std::snprintf(text, sizeof text, "ref %s %d", RefType_GetName(int32_t(uint64_t(value->v64) >> 32)),
                    value->v32);
      break;
    case VALUE_UNSET:
      Runtime_Error("STRING argument is unset");
      CursorReserve(cursor, start, capacity, 0);
      return;
    default: CursorReserve(cursor, start, capacity, 0); return;
  }
  TextCursor_Append(cursor, start, capacity, text);
}

int32_t VisitedSet_Add(const void* pointer) {
  if (g_visitedCount == g_visitedCapacity) {
    const int32_t grown = g_visitedCapacity == 0 ? 10 : g_visitedCapacity * 3 / 2;
    void* block = MemoryManager_Realloc(g_visited, size_t(grown) * sizeof(void*), __FILE__, __LINE__);
    if (!block) return -1;
    g_visited = static_cast<const void**>(block);
    g_visitedCapacity = grown;
  }
  const int32_t at = VisitedLowerBound(pointer);
  std::memmove(g_visited + at + 1, g_visited + at, size_t(g_visitedCount - at) * sizeof(void*));
  g_visited[at] = pointer;
  ++g_visitedCount;
  return at;
}

bool VisitedSet_Contains(const void* pointer) {
  const int32_t at = VisitedLowerBound(pointer);
  return at < g_visitedCount && g_visited[at] == pointer;
}

void VisitedSet_Remove(const void* pointer) {
  const int32_t at = VisitedLowerBound(pointer);
  if (at >= g_visitedCount || g_visited[at] != pointer) {
    g_pDebugConsole->Output("This should not happen\n");
    return;
  }
  std::memmove(g_visited + at, g_visited + at + 1, size_t(g_visitedCount - at - 1) * sizeof(void*));
  --g_visitedCount;
}

int32_t VisitedSet_Count() { return g_visitedCount; }
int32_t ValueText_NestingDepth() { return g_nestingCount; }

void Method_ToString(RValue* result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  auto* object = reinterpret_cast<TGObjectBase*>(self);
  const char* name = nullptr;
  if (object && object->m_kind == OBJECT_KIND_SCRIPTREF) name = static_cast<CScriptRef*>(object)->m_pName;
  if (name && *name) {
    std::string text = std::string("function ") + name;
    RValue_SetString(result, text.c_str());
  } else {
    RValue_SetString(result, "function");
  }
}
