// Stand-in for the frame profiler until it is built: the switch stays off and
// sections are not recorded. Remove this file when the profiler lands.
#include "Platform/ProfilerScope.h"

bool g_ProfilerOn = false;

void Profiler_Push(int, int) {}

void Profiler_Pop() {}
