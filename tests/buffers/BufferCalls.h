// Test support: the buffer built-ins called by name, registered once.
#pragma once

#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "functions/BuiltinFixture.h"

namespace buffertest {

inline void RegisterOnce() {
  static const bool registered = [] {
    Buffer_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

// A buffer built-in's result and what it reported.
inline builtintest::CallResult Call(const char* name, const std::vector<builtintest::Value>& args) {
  RegisterOnce();
  return builtintest::Call(name, args);
}

// A buffer built-in's result; what it reports lands in the caller's consoles.
inline builtintest::Value CallUncaptured(const char* name, const std::vector<builtintest::Value>& args) {
  RegisterOnce();
  builtintest::Value result;
  builtintest::CallInto(name, args, &result);
  return result;
}

}  // namespace buffertest
