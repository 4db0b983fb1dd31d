// The instance side of the collision machinery: the moved list (instances
// whose collision-tree entry must be refreshed) and the candidate list
// (instances that must look for partners in the next collision pass), and
// taking an instance out of both and out of the tree.
//
// The R-tree itself belongs to the collision tree; until it is built here an
// instance's tree membership is only its in-collision-tree flag.
#pragma once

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

// Takes the instance out of the collision tree (clearing its flag) and off
// the moved and candidate lists.
void CollisionTree_RemoveInstance(CInstance* instance);

// ---------------------------------------------------------------------------
// The collision tree (stand-ins in Object_Stubs.cpp until it lands).
void CollisionTree_Reset();

// Builds the collision tree when none exists.
void CollisionTree_EnsureBuilt();

// The collision tree.
void CollisionTree_AddInstance(CInstance* instance);

// Deletes and rebuilds the tree for the current room; with `resetObjectFlags`
// the objects' collision-target flags are reset first.
void CollisionTree_Rebuild(bool resetObjectFlags);
