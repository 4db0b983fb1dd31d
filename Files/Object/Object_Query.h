// Instance queries: counting instances of a target, finding the n-th, the
// nearest and the furthest, and the existence test compiled scripts call
// directly.
//
// Every query sees only alive instances (none of destroyed, deactivated and
// pending destroy set). The counts and instance_find also see the changes of
// the current event phase that the room has not applied yet: an instance
// changed to another object counts for its new object (and that object's
// ancestors) and no longer for its old one, and an instance activated this
// phase counts for its object while it still sits on the deactivated list.
#pragma once

#include <cstdint>

class CInstance;

// The instance's object is the object `target` or one of its descendants.
bool Instance_IsOfObject(const CInstance* instance, int32_t target);

// The number of alive instances of a target: -3 the alive instances of the
// room's active list, an object index its (and its descendants') alive
// instances with the pending changes above, an instance id 1 or 0; 0 for
// other targets and without a current room.
int32_t Instance_Count(int32_t target);

// The n-th (from 0) alive instance of a target, in the order of the
// iteration (object lists first, then the pending object changes, then the
// pending activations); -1 self and -2 other are taken when they are alive
// instances. Null when there are not n + 1 of them.
CInstance* Instance_FindNth(int32_t target, int32_t n, CInstance* self, CInstance* other);

// The alive instance of -3 (the room's active list) or of an object index
// (its all-instances list) nearest to, or furthest from, (x, y); on a tie
// the first in list order. Null for any other target and without a room.
CInstance* Instance_Nearest(float x, float y, int32_t target);
CInstance* Instance_Furthest(float x, float y, int32_t target);

// Whether the target exists, as compiled scripts ask it: -1 and -2 give 1
// when self or other is an alive instance, else 0; other targets give
// Instance_Count (a count, not just 1).
int32_t Instance_Exists_Fast(CInstance* self, CInstance* other, int32_t target);
