// Paths and motion-planning grids as start-up and shutdown reach them.
// Stand-ins (Path_Stubs.cpp) until paths land.
#pragma once

#include <cstdint>

void Path_ResetAll();
void Path_FreeAll();
void MotionGrid_FreeAll();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated);
int32_t Path_CountExisting();
