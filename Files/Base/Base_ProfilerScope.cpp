// The profiler's switch and section calls, as the lower layers reach them.
#include "Base/Base_ProfilerScope.h"

bool g_ProfilerOn = false;

namespace {
ProfilerSectionCalls s_sectionCalls;
}  // namespace

void Profiler_SetSectionCalls(const ProfilerSectionCalls& calls) { s_sectionCalls = calls; }
const ProfilerSectionCalls& Profiler_GetSectionCalls() { return s_sectionCalls; }
