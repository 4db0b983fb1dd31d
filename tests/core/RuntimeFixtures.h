// Helpers shared by the registry, variable and script tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "support/CaptureConsoles.h"

namespace runtimefixtures {

using CaptureConsoles = ::CaptureConsoles;

}  // namespace runtimefixtures
