// Stand-ins for the Rollback calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_SavedState.h"

// Outside a session: no confirmed frame (-1).
int64_t Run_GetConfirmedFrame() { return -1; }
void Rollback_StaticInit() {}
void Rollback_StaticRelease() {}
// No session: no inputs.
RollbackInputBlock Rollback_GetLastFrameInputs() { return RollbackInputBlock{nullptr, 0}; }
// No rollback variables yet.
void Rollback_RegisterVariables() {}
