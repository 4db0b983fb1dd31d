// The update phase of a frame: the instances' event passes in their fixed
// order, with the pending list changes applied after every pass and an early
// return as soon as a room change is requested.
//
// Main thread only.
#pragma once

#include "Object/Object_Activation.h"
#include "Object/Object_Pending.h"

#include <cstdint>

class CInstance;

// One update: see Run_Update.cpp for the order.
void Run_Update();

// Empties every pending list and queue without applying them.
void Run_ClearUpdateQueues();
// The lists themselves (add, remove, clear) are Object/Object_Pending.h, and
// their application between passes (UpdateActiveLists) Object/Object_Activation.h.

int32_t Run_GetPendingActivationCount();
int32_t Run_GetPendingObjectChangeCount();
int32_t Run_GetPendingLayerMoveCount();
