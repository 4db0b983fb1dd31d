// The window and display built-ins: thin wrappers that convert their
// arguments and call the window operations one to one.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers every window, display and clipboard built-in with the built-in
// function registry.
void Window_RegisterFunctions();

// The registered built-ins, by name, for callers that want them directly.
struct WindowBuiltin {
  const char* name;
  void (*fn)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
  int32_t argc;
};
// The table Window_RegisterFunctions registers; `count` receives its size.
const WindowBuiltin* Window_GetBuiltins(int32_t* count);
