// Stand-ins for the Path calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Object/Object_Instance.h"
#include "Path/Path_Main.h"

// No paths or grids.
void Path_ResetAll() {}
void Path_FreeAll() {}

// Path following: no instance moves along a path, so no path ever ends.
bool CInstance::AdvancePath() { return false; }

// Motion: no friction or gravity is applied.
void CInstance::ApplyFrictionGravity() {}

// Resource counts: nothing of this family exists yet.
int32_t Path_CountExisting() { return 0; }
