// Paths and motion-planning grids as start-up and shutdown reach them.
#pragma once

void Path_ResetAll();
void Path_FreeAll();
void MotionGrid_FreeAll();
