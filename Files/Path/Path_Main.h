// Paths and motion-planning grids as start-up and shutdown reach them.
// Stand-ins (Path_Stubs.cpp) until paths land.
#pragma once

#include <cstdint>
#include <vector>

void Path_ResetAll();
void Path_FreeAll();
void MotionGrid_FreeAll();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated);
int32_t Path_CountExisting();

// The path table as the asset lookups see it: a path at the index, its name
// (asked only for one that exists), the first index of a name (-1 none) and
// every path's index in order.
bool Path_Exists(int32_t index);
const char* Path_GetName(int32_t index);
int32_t Path_FindByName(const char* name);
void Path_ListIds(std::vector<int32_t>* ids);
