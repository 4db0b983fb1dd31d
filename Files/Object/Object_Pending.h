// The pending instance lists: changes made during an event phase that the
// room applies between phases (UpdateActiveLists): activation changes, object
// changes and layer moves, each holding an instance at most once; and the
// particle systems whose depth changed.
#pragma once

#include <cstdint>

#include "List/List.h"

class CInstance;

// Instances activated or deactivated in the current phase.
extern PtrList<CInstance> g_PendingActivationList;
// Instances changed to another object whose object lists are not updated yet.
extern PtrList<CInstance> g_PendingObjectChangeList;
// Instances whose depth changed and that must move to another layer.
extern PtrList<CInstance> g_PendingLayerMoves;

// Appends the instance unless it is already listed.
void Run_AddPendingActivation(CInstance* instance);
void Run_AddPendingObjectChange(CInstance* instance);
void Run_AddPendingLayerMove(CInstance* instance);
// Takes the instance off the three lists and out of the current room's lists.
void Run_RemoveFromPendingLists(CInstance* instance);
// Start state: room for 32 entries in each of the four lists.
void Run_StartPendingLists();
// Frees the four lists' storage (exit).
void Run_FreePendingLists();
// Empties the pending object-change and layer-move lists (start-up).
void Run_ClearPendingLists();
// True when the list holds the instance.
bool Run_PendingListContains(const PtrList<CInstance>& list, const CInstance* instance);

// Particle systems whose depth changed, moved to their layer's depth when the
// lists are applied; each is listed once.
void Run_AddPendingDepthChange(int32_t particleSystem);
int32_t Run_GetPendingDepthChangeCount();
int32_t Run_GetPendingDepthChange(int32_t index);
void Run_ClearPendingDepthChanges();
