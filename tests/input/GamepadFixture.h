// The gamepad built-ins, registered once per test program (registration also
// builds the mapping database from the back end chosen then).
#pragma once

#include "Function/Function_Families.h"

namespace gamepadtest {

inline void RegisterGamepadBuiltinsOnce() {
  static const bool registered = [] {
    Gamepad_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

}  // namespace gamepadtest
