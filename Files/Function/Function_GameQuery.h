// The instance built-ins of the game family that find, count and
// (de)activate instances: instance_find, instance_exists, instance_number,
// instance_position(_list), instance_nearest, instance_furthest,
// instance_place(_list), instance_id_get and the six instance_activate_* and
// instance_deactivate_* built-ins. Game_RegisterFunctions
// (Function_Game.cpp) registers them among the rest of the family, in the
// family's order.
#pragma once

#include "Function/Function_Builtin.h"

FUNCTION_BUILTIN(F_InstanceFind);
FUNCTION_BUILTIN(F_InstanceExists);
FUNCTION_BUILTIN(F_InstanceNumber);
FUNCTION_BUILTIN(F_InstancePosition);
FUNCTION_BUILTIN(F_InstancePositionList);
FUNCTION_BUILTIN(F_InstanceNearest);
FUNCTION_BUILTIN(F_InstanceFurthest);
FUNCTION_BUILTIN(F_InstancePlace);
FUNCTION_BUILTIN(F_InstancePlaceList);
FUNCTION_BUILTIN(F_InstanceIdGet);
FUNCTION_BUILTIN(F_InstanceDeactivateAll);
FUNCTION_BUILTIN(F_InstanceDeactivateObject);
FUNCTION_BUILTIN(F_InstanceDeactivateRegion);
FUNCTION_BUILTIN(F_InstanceActivateAll);
FUNCTION_BUILTIN(F_InstanceActivateObject);
FUNCTION_BUILTIN(F_InstanceActivateRegion);
