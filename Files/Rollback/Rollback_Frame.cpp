// The rollback session's frame counters (see Rollback_Frame.h).
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"

namespace {

// The three counters start at -1 and the flag at false. Each setter stores its argument unchecked,
// so nothing here keeps the counters in order relative to one another, and a getter returns the
// last value set.
int64_t s_rollbackFrame = -1;
int64_t s_syncFrame = -1;
bool s_rollbackActive = false;
int64_t s_confirmedFrame = -1;

}  // namespace

void Run_SetRollbackFrame(int64_t frame) { s_rollbackFrame = frame; }
int64_t Run_GetRollbackFrame() { return s_rollbackFrame; }
void Run_SetSyncFrame(int64_t frame) { s_syncFrame = frame; }
int64_t Run_GetSyncFrame() { return s_syncFrame; }
void Run_SetRollbackActive(bool active) { s_rollbackActive = active; }
bool Run_IsRollbackActive() { return s_rollbackActive; }
void Run_SetRollbackConfirmedFrame(int64_t frame) { s_confirmedFrame = frame; }
int64_t Run_GetConfirmedFrame() { return s_confirmedFrame; }
