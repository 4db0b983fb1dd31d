// Stand-ins for the Sequence calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sequence/Sequence_Main.h"

// No sequence instances: nothing to step; PrepareGame goes on.
void SequenceManager_PerformRoomEvent(CRoom*, int32_t) {}
void SequenceManager_UpdateAll(CRoom*) {}
void SequenceManager_AddRoomSequences(CRoom*, const std::vector<int32_t>&) {}
bool Sequence_Prepare() { return true; }
void AnimCurve_FreeAll() {}
void Sequences_StaticInit() {}
void Sequences_StaticRelease() {}
