// Stand-ins for the Path calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Path/Path_Main.h"

// No paths or grids.
void Path_ResetAll() {}
void Path_FreeAll() {}
void MotionGrid_FreeAll() {}
