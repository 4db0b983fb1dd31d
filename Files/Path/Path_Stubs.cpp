// Stand-ins for the Path calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Object/Object_Instance.h"
#include "Path/Path_Main.h"

// No paths or grids.
void Path_ResetAll() {}
void Path_FreeAll() {}
void MotionGrid_FreeAll() {}

// Path following: no instance moves along a path, so no path ever ends.
bool CInstance::AdvancePath() { return false; }

// Motion: no friction or gravity is applied.
void CInstance::ApplyFrictionGravity() {}

// Resource counts: nothing of this family exists yet.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}
int32_t Path_CountExisting() { return 0; }

// The asset lookups find no path.
bool Path_Exists(int32_t) { return false; }
const char* Path_GetName(int32_t) { return "<undefined>"; }
int32_t Path_Find(const char*) { return -1; }
void Path_ListIndices(std::vector<int32_t>*) {}
