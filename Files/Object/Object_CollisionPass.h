// The collision pass of one step (HandleCollision, declared with the event
// passes): refreshes the tree entries of the instances that moved, lets each
// collision candidate search the tree for partners whose objects have a
// Collision event between them, collects those pairs, then fires the
// Collision events of each pair that really collides, with the solid rule
// (both instances put back to their previous positions).
#pragma once

#include <cstdint>

class CInstance;

struct CollisionPair {
  CInstance* self;
  CInstance* other;
};

// The pairs of the current pass; emptied at the start of each pass, storage
// kept. Full, the capacity becomes 2 * max(capacity, 32).
struct CollisionPairArray {
  int32_t count = 0;
  int32_t capacity = 0;
  CollisionPair* pairs = nullptr;
};
extern CollisionPairArray g_CollisionPairs;

// Incremented once at the end of every pass's search phase.
extern int32_t g_CollisionPassStamp;

// Fires the events of one collected pair.
void CollisionPair_Dispatch(const CollisionPair& pair);
// The tree-search callback that appends {searching, found}; always true.
bool CollisionPair_Collect(CInstance* found, void* searching);
// Frees the pair array's storage (shutdown).
void CollisionPairs_Free();
