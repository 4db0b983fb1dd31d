// Stand-ins for the Time calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Time/Time_Source.h"

// No time sources.
void TimeSource_Step() {}
void TimeSource_AddRootTime(int64_t) {}

// Resource counts: nothing of this family exists yet.
int32_t TimeSource_CountExisting() { return 0; }
