// The buffer and network built-ins called by name, as a script calls them,
// for the networking benchmarks: registered once, each call given values it
// frees when done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"

namespace benchnetwork {

inline void RegisterOnce() {
  static const bool registered = [] {
    Buffer_RegisterFunctions();
    Network_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

// The built-in's result as a number (-1 when there is no such built-in).
inline double Call(const char* name, std::vector<RValue> args) {
  RegisterOnce();
  int32_t id = -1;
  double value = -1;
  if (Function_Find(name, &id)) {
    std::vector<RValue*> argv;
    for (RValue& a : args) argv.push_back(&a);
    RValue result;
    result.flags = 0;
    RValue_InitReal(&result, 0);
    Function_CallByIndex(nullptr, nullptr, &result, int32_t(argv.size()), id, argv.data());
    value = result.val;
    RValue_Free(&result);
  }
  for (RValue& a : args) RValue_Free(&a);
  return value;
}

inline RValue Number(double n) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, n);
  return v;
}

inline RValue Text(const std::string& text) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, text.c_str());
  return v;
}

inline RValue BufferRef(int32_t index) {
  RValue v;
  v.flags = 0;
  RValue_InitRef(&v, REFTYPE_BUFFER, index);
  return v;
}

}  // namespace benchnetwork
