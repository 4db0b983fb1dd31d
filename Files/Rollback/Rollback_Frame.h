// The rollback session's frame counters as the frame, the rooms and instance
// creation read them: the frame being run, the last synchronised frame, and
// whether a session runs its frames.
#pragma once

#include <cstdint>

void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetSyncFrame(int64_t frame);
int64_t Run_GetSyncFrame();
void Run_SetRollbackActive(bool active);
bool Run_IsRollbackActive();
// The last frame every player has confirmed (-1 outside a session): the
// room finally destroys deferred managed instances stamped below it.
void Run_SetRollbackConfirmedFrame(int64_t frame);
