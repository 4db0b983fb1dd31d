// Stand-ins for the TimeLine calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "TimeLine/TimeLine_Main.h"

// No timelines; PrepareGame goes on.
void Timeline_Step() {}
void TimeLine_ResetAll() {}
bool TimeLine_Prepare() { return true; }
void TimeLine_FreeAll() {}

// Resource counts: nothing of this family exists yet.
int32_t TimeLine_CountExisting() { return 0; }

// The asset lookups find no timeline.
bool TimeLine_Exists(int32_t) { return false; }
const char* TimeLine_GetName(int32_t) { return nullptr; }
int32_t TimeLine_FindByName(const char*) { return -1; }
void TimeLine_ListIds(std::vector<int32_t>*) {}
