// The instance built-ins of the game family that find, count and
// (de)activate instances: instance_find, instance_exists, instance_number,
// instance_position(_list), instance_nearest, instance_furthest,
// instance_place(_list), instance_id_get and the six instance_activate_* and
// instance_deactivate_* built-ins. Game_RegisterFunctions
// (Function_Game.cpp) registers them among the rest of the family, in the
// family's order.
#pragma once

#include "Code/Code_Builtin.h"

void F_InstanceFind(BUILTIN_PARAMS);
void F_InstanceExists(BUILTIN_PARAMS);
void F_InstanceNumber(BUILTIN_PARAMS);
void F_InstancePosition(BUILTIN_PARAMS);
void F_InstancePositionList(BUILTIN_PARAMS);
void F_InstanceNearest(BUILTIN_PARAMS);
void F_InstanceFurthest(BUILTIN_PARAMS);
void F_InstancePlace(BUILTIN_PARAMS);
void F_InstancePlaceList(BUILTIN_PARAMS);
void F_InstanceIdGet(BUILTIN_PARAMS);
void F_InstanceDeactivateAll(BUILTIN_PARAMS);
void F_InstanceDeactivateObject(BUILTIN_PARAMS);
void F_InstanceDeactivateRegion(BUILTIN_PARAMS);
void F_InstanceActivateAll(BUILTIN_PARAMS);
void F_InstanceActivateObject(BUILTIN_PARAMS);
void F_InstanceActivateRegion(BUILTIN_PARAMS);
