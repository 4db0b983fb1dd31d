// Time sources as the frame update and the main loop reach them.
// Stand-ins (Time_Stubs.cpp) until time sources land.
#pragma once

#include <cstdint>

void TimeSource_Step();

// Adds elapsed microseconds to the two root time sources (CTimeSource::AddTime).
void TimeSource_AddRootTime(int64_t elapsedMicroseconds);

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t TimeSource_CountExisting();
