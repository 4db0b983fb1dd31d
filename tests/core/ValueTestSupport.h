// Helpers for the value-operation tests: values that release themselves, and
// a captured output console through which run-time errors are observed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "support/CaptureConsoles.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RValue.h"

namespace valuetest {

// A value that releases what it holds when it goes out of scope.
struct Value {
  RValue v;
  Value() {
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
  }
  Value(const Value& other) : Value() { RValue_Assign(&v, &other.v); }
  Value& operator=(const Value& other) {
    RValue_Assign(&v, &other.v);
    return *this;
  }
  ~Value() { RValue_Free(&v); }
  RValue* get() { return &v; }
  const RValue* get() const { return &v; }
  uint32_t kind() const { return RValue_GetKind(&v); }
  std::string text() const {
    const char* t = RValue_GetCString(&v);
    return t ? t : "<null>";
  }
};

inline Value Num(double x) {
  Value r;
  r.v.val = x;
  r.v.kind = VALUE_REAL;
  return r;
}
inline Value Bool(double payload) {
  Value r;
  r.v.val = payload;
  r.v.kind = VALUE_BOOL;
  return r;
}
inline Value I32(int32_t n) {
  Value r;
  r.v.v32 = n;
  r.v.kind = VALUE_INT32;
  return r;
}
inline Value I64(int64_t n) {
  Value r;
  r.v.v64 = n;
  r.v.kind = VALUE_INT64;
  return r;
}
inline Value Str(const char* text) {
  Value r;
  RValue_SetString(&r.v, text);
  return r;
}
// A string value without a record.
inline Value MissingStr() {
  Value r;
  r.v.pRefString = nullptr;
  r.v.kind = VALUE_STRING;
  return r;
}
inline Value Undef() { return Value(); }
inline Value Unset() {
  Value r;
  r.v.kind = VALUE_UNSET;
  return r;
}
inline Value Null() {
  Value r;
  r.v.kind = VALUE_NULL;
  return r;
}
inline Value Ptr(void* p) {
  Value r;
  r.v.ptr = p;
  r.v.kind = VALUE_PTR;
  return r;
}
inline Value Ref(int32_t type, int32_t index) {
  Value r;
  r.v.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
  r.v.kind = VALUE_REF;
  return r;
}
// A value of kind array with no record.
inline Value NoRecordArray() {
  Value r;
  r.v.pRefArray = nullptr;
  r.v.kind = VALUE_ARRAY;
  return r;
}
// An array value holding copies of the elements (needs a collector, as the
// RuntimeTest fixture sets up).
inline Value ArrayOf(std::initializer_list<Value> elements) {
  Value r;
  RefArray* record = RValue_InitArray(&r.v);
  record->Resize(int32_t(elements.size()));
  GC_PushContainer(record->m_pOwnerObject);
  int32_t i = 0;
  for (const Value& e : elements) RValue_Assign(&record->m_pElements[i++], e.get());
  GC_PopContainers(1);
  return r;
}
// An object value.
inline Value ObjectValue(TGObjectBase* object) {
  Value r;
  RValue_InitObject(&r.v, object);
  r.v.flags = 0;
  return r;
}
inline Value Kind(uint32_t kind) {
  Value r;
  r.v.kind = kind;
  return r;
}

// Same kind and payload (numbers to the bit, NaN equal to NaN; strings by text).
inline ::testing::AssertionResult SameValue(const RValue* got, const Value& want) {
  if (RValue_GetKind(got) != want.kind())
    return ::testing::AssertionFailure() << "kind " << RValue_GetKind(got) << ", expected " << want.kind();
  switch (want.kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if ((got->val != got->val && want.v.val != want.v.val) || got->val == want.v.val) break;
      return ::testing::AssertionFailure() << "payload " << got->val << ", expected " << want.v.val;
    case VALUE_INT32:
      if (got->v32 == want.v.v32) break;
      return ::testing::AssertionFailure() << "int32 " << got->v32 << ", expected " << want.v.v32;
    case VALUE_STRING: {
      const char* t = RValue_GetCString(got);
      const std::string g = t ? t : "<null>";
      if (g == want.text()) break;
      return ::testing::AssertionFailure() << "text \"" << g << "\", expected \"" << want.text() << "\"";
    }
    default:
      if (got->v64 == want.v.v64) break;
      return ::testing::AssertionFailure() << "payload " << got->v64 << ", expected " << want.v.v64;
  }
  return ::testing::AssertionSuccess();
}

// Collects every line written to the output console, where run-time errors
// are reported, while it exists.
class CapturedErrors : public TextConsole {
 public:
  CapturedErrors() : m_previous(g_pOutputConsole) { g_pOutputConsole = this; }
  ~CapturedErrors() override { g_pOutputConsole = m_previous; }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  const std::vector<std::string>& lines() const { return m_lines; }
  // All errors joined by " | " (empty when none).
  std::string all() const {
    std::string s;
    for (const std::string& l : m_lines) s += (s.empty() ? "" : " | ") + l;
    return s;
  }
  void clear() { m_lines.clear(); }

 protected:
  void Add(const char* added) override {
    std::string line = added;
    static const char kPrefix[] = "ERROR!!! :: ";
    if (line.rfind(kPrefix, 0) == 0) line.erase(0, sizeof kPrefix - 1);
    // The error report puts a heading ("ERROR in ... :\n\n\n") before the message.
    if (line.rfind("ERROR in\n", 0) == 0) {
      const size_t body = line.find("\n\n\n");
      if (body != std::string::npos) line.erase(0, body + 3);
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    m_lines.push_back(line);
  }

 private:
  tagIConsole* m_previous;
  std::vector<std::string> m_lines;
};

}  // namespace valuetest
