// The instance built-ins of the game family that make, copy, change and
// destroy instances: instance_create_depth, instance_create_layer,
// instance_copy, instance_change, instance_destroy, position_destroy and
// position_change. Game_RegisterFunctions (Function_Game.cpp) registers them
// among the rest of the family, in the family's order.
#pragma once

#include "Code/Code_Builtin.h"

void F_InstanceCreateDepth(BUILTIN_PARAMS);
void F_InstanceCreateLayer(BUILTIN_PARAMS);
void F_InstanceCopy(BUILTIN_PARAMS);
void F_InstanceChange(BUILTIN_PARAMS);
void F_InstanceDestroy(BUILTIN_PARAMS);
void F_PositionDestroy(BUILTIN_PARAMS);
void F_PositionChange(BUILTIN_PARAMS);

// The direct call compiled scripts make instead of instance_destroy: the same
// arguments (target, execute_event; both optional), read with the plain value
// conversions.
void Instance_Destroy_Fast(CInstance* self, CInstance* other, int32_t argc, RValue** args);
