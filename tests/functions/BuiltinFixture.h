// Calls registered built-ins by name the way compiled code does, with values
// built from plain C++ and the run-time errors they raise collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "support/CaptureConsoles.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Math.h"
#include "Function/Function_Misc.h"

namespace builtintest {

// A value the test owns: released when it goes.
class Value {
 public:
  Value() { RValue_InitUndefined(&m_v), m_v.flags = 0; }
  Value(double x) : Value() { RValue_InitReal(&m_v, x); }
  Value(int x) : Value(double(x)) {}
  Value(const char* text) : Value() { RValue_InitString(&m_v, text); }
  Value(const std::string& text) : Value(text.c_str()) {}
  Value(const Value& other) : Value() { RValue_InitCopy(&m_v, &other.m_v); }
  Value& operator=(const Value& other) {
    RValue_Assign(&m_v, &other.m_v);
    return *this;
  }
  ~Value() { RValue_Free(&m_v); }

  static Value Bool(bool b) {
    Value v;
    RValue_InitBool(&v.m_v, b);
    return v;
  }
  static Value Int64(int64_t n) {
    Value v;
    v.m_v.v64 = n;
    v.m_v.kind = VALUE_INT64;
    return v;
  }
  static Value Array(const std::vector<Value>& elements) {
    Value v;
    RefArray* array = RValue_InitArray(&v.m_v);
    if (!elements.empty()) {
      array->Resize(int32_t(elements.size()));
      for (size_t i = 0; i < elements.size(); ++i) RValue_Assign(array->ElementAt(int32_t(i)), elements[i].Raw());
    }
    return v;
  }

  RValue* Raw() { return &m_v; }
  const RValue* Raw() const { return &m_v; }
  uint32_t Kind() const { return RValue_GetKind(&m_v); }
  double Number() const { return m_v.val; }
  std::string Text() const {
    const char* t = RValue_GetCString(&m_v);
    return t ? t : "";
  }
  // The texts of an array of strings.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    if (Kind() != VALUE_ARRAY || !m_v.pRefArray) return out;
    for (int32_t i = 0; i < m_v.pRefArray->Length(); ++i) {
      const char* t = RValue_GetCString(m_v.pRefArray->ElementAt(i));
      out.push_back(t ? t : "");
    }
    return out;
  }

 private:
  RValue m_v;
};

// Collects what run-time errors print on the output console.
using ErrorCapture = CaptureConsoles;

// Sets TZ for its lifetime and puts back what was there.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* tz = std::getenv("TZ");
    m_had = tz != nullptr;
    if (tz) m_saved = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (m_had) {
      setenv("TZ", m_saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  bool m_had = false;
  std::string m_saved;
};

// Registers the families once per test program.
inline void RegisterOnce() {
  static const bool registered = [] {
    Math_RegisterFunctions();
    Misc_RegisterFunctions(false);
    return true;
  }();
  (void)registered;
}

// The result of a call and what it printed.
struct CallResult {
  Value result;
  std::string errors;
};

// Calls a built-in into `result`; what it prints goes to whatever consoles are
// in place (a fixture that captures them itself). False for an unknown name,
// which also fails the test.
inline bool CallInto(const char* name, const std::vector<Value>& args, Value* result) {
  RegisterOnce();
  int32_t id = -1;
  if (!Function_Find(name, &id) || id < 0 || id >= kFunctionId_ScriptBase) {
    ADD_FAILURE() << "no built-in named " << name;
    return false;
  }
  std::vector<Value> copies = args;
  std::vector<RValue*> argv;
  for (Value& v : copies) argv.push_back(v.Raw());
  Function_CallByIndex(nullptr, nullptr, result->Raw(), int32_t(argv.size()), id, argv.data());
  return true;
}

inline CallResult Call(const char* name, const std::vector<Value>& args) {
  CallResult out;
  ErrorCapture capture;
  if (CallInto(name, args, &out.result)) out.errors = capture.text;
  return out;
}

// A call with the run-time errors (output console) and the debug console's
// lines kept apart.
struct CallOutcome {
  Value result;
  std::string errors;
  std::string console;
};
inline CallOutcome CallWithConsoles(const char* name, const std::vector<Value>& args) {
  CallOutcome out;
  TextConsole errors;
  TextConsole console;
  tagIConsole* savedOutput = g_pOutputConsole;
  tagIConsole* savedDebug = g_pDebugConsole;
  g_pOutputConsole = &errors;
  g_pDebugConsole = &console;
  CallInto(name, args, &out.result);
  g_pOutputConsole = savedOutput;
  g_pDebugConsole = savedDebug;
  out.errors = errors.text;
  out.console = console.text;
  return out;
}

}  // namespace builtintest
