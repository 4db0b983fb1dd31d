// Stand-ins for the Path calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Path/Path_Main.h"

// No motion-planning grids.
void MotionGrid_FreeAll() {}

// Resource counts: no grid exists yet.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}
