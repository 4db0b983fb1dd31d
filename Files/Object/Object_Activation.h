// Activation and deactivation of instances.
//
// A deactivated instance keeps its state but takes no part in the game. The
// change is seen at once by every pass, iterator and query, because they
// look at the instance's deactivated flag; the room moves the instance
// between its active and deactivated lists only when the pending changes are
// applied between event phases (UpdateActiveLists, CRoom::ApplyActivation).
// Until then an instance may be deactivated but still on the active list,
// or activated but still on the deactivated list, and g_PendingActivationList
// is not empty: the cached lists below then look at both room lists.
//
// Main thread only; nothing here runs an event.
#pragma once

#include <cstdint>

#include "List/List.h"

class CInstance;

// Called for each instance a cached-list walk selects.
using InstanceListAction = void (*)(CInstance* instance, void* context);

// The alive instances of the current room: those on its active list, then,
// while activation changes are pending, the alive ones still on its
// deactivated list. Rebuilt when g_ActiveListStale is set; kept otherwise.
// With an action, the action gets each instance instead and the list is left
// empty and stale.
const PtrList<CInstance>& Instance_GetActiveList(InstanceListAction action = nullptr, void* context = nullptr);
// Its mirror: the instances that are deactivated and neither destroyed nor
// pending destroy, first (while activation changes are pending) those still
// on the room's active list, then those on its deactivated list; rebuilt
// when g_DeactivatedListStale is set.
const PtrList<CInstance>& Instance_GetDeactivatedList(InstanceListAction action = nullptr, void* context = nullptr);

// The activation cores of the instance_(de)activate_* built-ins. `self` and
// `other` may be any script object; only instances are (de)activated.
// Every alive instance; with notme, self stays active.
void Instance_DeactivateAll(CInstance* self, bool notme);
// Every alive instance of the target (-1, -2, -3, an object with its
// descendants, an instance id).
void Instance_DeactivateObject(CInstance* self, CInstance* other, int32_t target);
// The alive instances whose box overlaps the region (inside) or lies wholly
// outside it (not inside); touching edges count as overlapping. With notme,
// self stays active.
void Instance_DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                               bool notme);
// Every deactivated instance that is neither destroyed nor pending destroy.
void Instance_ActivateAll();
// The deactivated instances of the target (-1, -2, -3, an object with its
// descendants, an instance id).
void Instance_ActivateObject(CInstance* self, CInstance* other, int32_t target);
// The deactivated instances selected by the region as above; an instance
// without a sprite and without a mask is tested by its position.
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);

// Applies the pending lists (Object/Object_Pending.h), in this order:
// activation changes (the current room moves instances between its active and
// deactivated lists), object changes, layer moves, particle depth changes;
// then the audio engine's pending command batch. Entries added while a list
// is applied are applied in the same pass.
void UpdateActiveLists();
// The activation part of UpdateActiveLists alone.
void Run_ApplyActivationChanges();
// Empties the activation list without applying it (room end).
void Run_ClearActivationList();
