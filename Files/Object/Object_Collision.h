// The instance side of the collision machinery: the moved list (instances
// whose collision-tree entry must be refreshed) and the candidate list
// (instances that must look for partners in the next collision pass), and
// taking an instance out of both and out of the tree.
#pragma once

#include <cstdint>
#include <vector>

#include "Object/Object_Instance.h"

extern InstanceLinkList g_CollisionMovedList;
extern InstanceLinkList g_CollisionCandidates;
// Set once a collision query has been made against all instances: from then
// on every instance with an eligible object is kept in the tree.
extern bool g_CollisionAllInTree;
// The runtime core's name for the same flag.
inline bool& CollisionTree_WholeRoom = g_CollisionAllInTree;

// An unlinked membership: both links point at the instance, no list.
void InstanceLink_Init(InstanceLink* link, CInstance* self);
// Links the instance at the head of the list (unlinking it first when it is
// on a list already).
void InstanceLinkList_PushHead(InstanceLinkList* list, CInstance* instance, InstanceLink CInstance::*link);
// Unlinks the instance when it is on a list.
void InstanceLinkList_Unlink(CInstance* instance, InstanceLink CInstance::*link);

// ---------------------------------------------------------------------------
// The collision tree (Object_CollisionTree.cpp): an R-tree (Object_RTree.h)
// of the boxes of the room's instances that can take part in collisions.

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES>
class RTree;
using CollisionRTree = RTree<CInstance*, float, float, 6, 2>;
struct CollisionBox;

// The tree, or null before the first use.
extern CollisionRTree* Run_CollisionTree;
constexpr int32_t kCollisionTreeNodesPerBlock = 1024;

// Instance flags that keep an instance out of a rebuild and out of
// query-driven insertion: destroyed, deactivated, in tree and pending destroy;
// the managed flag is added while a rollback game runs.
constexpr uint32_t kCollisionTreeDefaultExcludeMask = 0x00108003;
extern uint32_t g_CollisionTreeExcludeMask;

// Creates the tree when absent, computes the box with tree update, then marks
// the instance as a collision candidate.
void CollisionTree_AddInstance(CInstance* instance);
// Called by Compute_BoundingBox: applies the membership rule and moves the
// instance's entry from `oldBox` to its current box. A box with a NaN or
// infinite edge is kept out of the tree (the instance leaves it).
void CollisionTree_UpdateInstance(CInstance* instance, const CollisionBox& oldBox);
// Takes the instance out of the tree (clearing its flag) and off the moved
// and candidate lists. An entry is found by its box, else under the root's
// cover, else by a walk over every leaf: none may outlive its instance.
void CollisionTree_RemoveInstance(CInstance* instance);
// Inserts the instance's current box for a query (the box recomputed without
// tree update when dirty), creating the tree when missing; sets in-tree.
void CollisionTree_InsertForQuery(CInstance* instance);
// The instances kept out of the tree for a box with a NaN or infinite edge
// that would be in it otherwise (emptied with the tree).
const std::vector<CInstance*>& CollisionTree_OutOfTree();
// Recomputes the box (with tree update) of every alive instance on the moved
// list and empties the list.
void CollisionTree_ProcessMoved();
// A new empty tree and both lists emptied (room end, game end).
void CollisionTree_Reset();
// The tree deleted (none left) and both lists emptied (shutdown).
void CollisionTree_Free();
// Builds the collision tree when none exists.
void CollisionTree_EnsureBuilt();
// Replaces the tree and re-inserts the current room's instances; with
// `resetTargets` the objects' collision-target flags are cleared first.
void CollisionTree_Rebuild(bool resetTargets);
// Rollback start and end: the managed flag joins or leaves the exclude mask
// and the tree is rebuilt.
void CollisionTree_ExcludeManaged();
void CollisionTree_IncludeManaged();
