// Benchmark set-up: a one-player sync-test rollback session over the room
// already made, running, three frames in.
#pragma once

#include <cstdint>

#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_Session.h"
#include "Run/Run_MainLoop.h"

// Fills in the global rollback state by hand, then creates and starts the global session,
// registers its single player, and only then switches rollback on and steps it.
inline void StartBenchSyncTest() {
  Rollback_StaticInit();
  RollbackState.sessionKind = SessionKind::SyncTest;
  RollbackState.sessionCreated = true;
  RollbackState.numPlayers = 1;
  RollbackState.localPlayerId = 0;
  // Comes before the session starts, since the start below is passed what Rollback_GetInputBytes
  // returns.
  Rollback_DefineDefaultInput();
  g_RollbackSession = new SessionHandle;
  SessionHandle_Init(g_RollbackSession);
  SessionHandle_StartSyncTest(g_RollbackSession, Rollback_GetListener(), "bench", 1, Rollback_GetInputBytes(), false,
                              false);
  int32_t handle = -1;
  SessionHandle_RegisterPlayer(g_RollbackSession, BackendPlayer{0, 1}, &handle);
  Run_SetRollbackActive(true);
  // Calls the hook directly, without the main loop, so these frames have run before the caller
  // measures anything.
  for (int i = 0; i < 3; ++i) Rollback_FrameHook(Run_GetFrameHookContext());
}
