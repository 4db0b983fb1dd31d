// The update phase of a frame: the instances' event passes in their fixed
// order, with the pending list changes applied after every pass and an early
// return as soon as a room change is requested; and the pending lists that the
// event passes fill (activation changes, object changes, layer moves, particle
// systems whose depth changed).
//
// Main thread only.
#pragma once

#include "Object/Object_Pending.h"

#include <cstdint>

class CInstance;

// One update: see Run_Update.cpp for the order.
void Run_Update();

// Applies the pending lists, in this order: activation changes (the current
// room moves instances between its active and deactivated lists), object
// changes, layer moves, particle depth changes; then the audio engine's
// pending command batch.
void UpdateActiveLists();
// The activation part of UpdateActiveLists alone.
void Run_ApplyActivationChanges();
// Empties the activation list without applying it (room end).
void Run_ClearActivationList();
// Empties every pending list and queue without applying them.
void Run_ClearUpdateQueues();
// The instance lists themselves (add, remove, clear) are Object/Object_Pending.h.

void Run_AddPendingDepthChange(int32_t particleSystem);
int32_t Run_GetPendingActivationCount();
int32_t Run_GetPendingObjectChangeCount();
int32_t Run_GetPendingLayerMoveCount();
int32_t Run_GetPendingDepthChangeCount();

// A window-resize event (Draw 65) is fired at the start of the next update.
void Run_SetWindowResizeEventPending();
bool Run_IsWindowResizeEventPending();
