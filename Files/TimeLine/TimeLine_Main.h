// Timelines as loading, PrepareGame, the frame update and shutdown reach them.
// Stand-ins (TimeLine_Stubs.cpp) until timelines land.
#pragma once

#include <cstdint>
#include <vector>

void Timeline_Step();
void TimeLine_ResetAll();
bool TimeLine_Prepare();
void TimeLine_FreeAll();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t TimeLine_CountExisting();

// The timeline table as the asset lookups see it (as Path_Exists and the
// rest in Path_Main.h).
bool TimeLine_Exists(int32_t index);
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_FindByName(const char* name);
void TimeLine_ListIds(std::vector<int32_t>* ids);
