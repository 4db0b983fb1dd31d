// Stand-in for the collision tree's entry update, which the box computation
// calls; it goes when the collision tree lands, in the same change.
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Collision.h"

// No tree yet: nothing to move.
void CollisionTree_UpdateInstance(CInstance*, const CollisionBox&) {}
