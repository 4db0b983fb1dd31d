// The profiler's switch (see Debug_Profiler.h).
#include "Debug/Debug_Profiler.h"

bool g_ProfilerOn = false;
