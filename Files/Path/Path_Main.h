// Paths and motion-planning grids as start-up and shutdown reach them.
// Stand-ins (Path_Stubs.cpp) until paths land.
#pragma once

void Path_ResetAll();
void Path_FreeAll();
void MotionGrid_FreeAll();
