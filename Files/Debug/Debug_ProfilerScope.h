// Scope guard for a timed profiler section (Base/Base_ProfilerScope.h), with
// the frame profiler's own calls (Debug/Debug_Profiler.h).
#pragma once

#include "Base/Base_ProfilerScope.h"
#include "Debug/Debug_Profiler.h"
