// Built-ins with a fault of each kind the sweep of the built-ins must catch,
// for the sweep's own checks (tests/sweep/SweepCatches_test.cpp), which
// register them in a game and sweep them like the engine's. Compiled as the
// engine is in each build (under the sanitizers there, their checks
// included), and linked into test_sweep alone.
#pragma once

#include <cstddef>

#include "Code/Code_Function.h"

namespace sweepfaults {

// The faulty built-ins, each with the fault its comment in SweepFaults.cpp
// describes.
const BuiltinFunctionEntry* Table(size_t* count);

}  // namespace sweepfaults
