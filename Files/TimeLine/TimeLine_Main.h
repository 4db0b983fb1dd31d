// Timelines as loading, PrepareGame, the frame update and shutdown reach them.
// Stand-ins (TimeLine_Stubs.cpp) until timelines land.
#pragma once

#include <cstdint>

void Timeline_Step();
void TimeLine_ResetAll();
bool TimeLine_Prepare();
void TimeLine_FreeAll();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t TimeLine_CountExisting();
