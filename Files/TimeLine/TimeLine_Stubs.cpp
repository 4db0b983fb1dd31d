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
