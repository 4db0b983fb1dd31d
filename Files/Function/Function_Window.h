// The window and display built-ins: thin wrappers that convert their
// arguments and call the window operations one to one.
#pragma once

#include <cstdint>

#include "Code/Code_Function.h"

// Registers every window, display and clipboard built-in with the built-in
// function registry.
void Window_RegisterFunctions();

// The table Window_RegisterFunctions registers, for callers that want the
// built-ins directly; `count` receives its size.
const BuiltinFunctionEntry* Window_GetBuiltins(int32_t* count);
